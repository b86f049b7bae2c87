/*
 * Turns a tag's text into the URL of a local reference page. The keyword cut from the tag is
 * looked up among the topic lines, and the page named there is then resolved against the files on
 * disk. Nothing is kept between calls, so the topic lines are passed in each time, and a step that
 * finds nothing gives an empty or missing result.
 */
#include "editor/core/core/help_topics.h"

#include "editor/core/core/selection_commands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pennwick {

namespace {

bool sameNoCase(const QString& a, const QString& b) { return AsciiCase(a, true) == AsciiCase(b, true); }

}  // namespace

QString HelpKeywordOfTag(const QString& tagText) {
    QString k = AsciiCase(tagText, true);
    // Dropping the slash lets a closing tag find the topic of its opening tag: "</TABLE>" becomes
    // "<TABLE>" here and "<TABLE" once the ">" is cut.
    if (k.contains(QLatin1String("</"))) {
        const qsizetype at = k.indexOf(QLatin1Char('<'));
        if (at + 1 < k.size() && k[at + 1] == QLatin1Char('/')) k.remove(at + 1, 1);
    }
    // A tag may break its line before its attributes.
    for (qsizetype i = 0; i < k.size(); ++i)
        if (k[i] == QLatin1Char(' ') || k[i] == QLatin1Char('\t') || k[i] == QLatin1Char('\r') ||
            k[i] == QLatin1Char('\n')) {
            k.truncate(i);
            break;
        }
    if (const qsizetype end = k.indexOf(QLatin1Char('>')); end >= 0) k.truncate(end);
    return k.trimmed();
}

QStringList HelpTopicsOfText(const QByteArray& text) {
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (QString& l : lines)
        if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
    // A final line break leaves one empty entry after the split; only that one goes, and other
    // empty lines stay.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

std::optional<QStringList> LoadHelpTopics(const QString& topicFile) {
    QFile in(topicFile);
    if (!QFileInfo(topicFile).isFile() || !in.open(QIODevice::ReadOnly)) return std::nullopt;
    return HelpTopicsOfText(in.readAll());
}

QString FindHelpPage(const QStringList& topics, const QString& keyword) {
    for (const QString& line : topics) {
        // Only the first comma separates, so a page may itself hold commas; a line without one is
        // passed over.
        const qsizetype comma = line.indexOf(QLatin1Char(','));
        if (comma >= 0 && sameNoCase(line.left(comma), keyword)) return line.mid(comma + 1);
    }
    return {};
}

QUrl ResolveHelpPage(const QString& folder, const QString& page) {
    QString name = page.trimmed();
    QString anchor;
    bool hasAnchor = false;
    if (const qsizetype hash = name.indexOf(QLatin1Char('#')); hash >= 0) {
        anchor = name.mid(hash + 1);
        hasAnchor = true;
        name.truncate(hash);
    }
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A page lies in the topic folder or below it.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/'))) return QUrl();
    QString at = QDir::cleanPath(folder);
    for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        // Refused outright, even where the path would stay inside the folder, as in "a/../b.htm".
        if (part == QLatin1String("..")) return QUrl();
        QString found;
        if (QFileInfo::exists(at + QLatin1Char('/') + part)) {
            found = part;
        } else {
            const QStringList entries =
                QDir(at).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            for (const QString& e : entries)
                if (sameNoCase(e, part)) {
                    found = e;
                    break;
                }
        }
        if (found.isEmpty()) return QUrl();
        at += QLatin1Char('/') + found;
    }
    // This also turns away a page such as "." or one that names a folder.
    if (!QFileInfo(at).isFile()) return QUrl();
    QUrl url = QUrl::fromLocalFile(at);
    if (hasAnchor) url.setFragment(anchor);
    return url;
}

}  // namespace pennwick
