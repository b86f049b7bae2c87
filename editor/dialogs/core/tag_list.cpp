/*
 * Finds the tag list's data files, reads them into sorted entries and splits an entry into its two
 * texts. LoadTagLists drives the path: it looks up each name in turn, reads the file and has its
 * text cut into lines. Nothing is kept between calls, so every load goes back to the disk.
 */
#include "editor/dialogs/core/tag_list.h"

#include "editor/core/core/files.h"
#include "editor/core/core/startup.h"

#include "platform/text/ascii.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace pennwick {

// LoadTagLists puts file i into list i, so the order here must stay in step with TagListPages.
QStringList TagListFiles() {
    return {QStringLiteral("Tags.dat"), QStringLiteral("Attributes.dat"), QStringLiteral("Tessaline.dat"),
            QStringLiteral("ASP.dat")};
}

QStringList TagListPages() {
    return {QStringLiteral("Tags"), QStringLiteral("Attributes"), QStringLiteral("Tessaline"),
            QStringLiteral("ASP")};
}

namespace {

QString findNoCase(const QString& folder, const QString& name, QDir::Filters kind) {
    const QString exact = QDir(folder).filePath(name);
    const QFileInfo info(exact);
    // An exact match wins; the folder is listed only when there is none of the wanted kind.
    if (kind == QDir::Files ? info.isFile() : info.isDir()) return exact;
    // Names are compared the ASCII way, whatever the locale.
    for (const QString& entry : QDir(folder).entryList(kind | QDir::NoDotAndDotDot))
        if (ascii::equalsNoCase(QFile::encodeName(entry).toStdString(),
                                QFile::encodeName(name).toStdString()))
            return QDir(folder).filePath(entry);
    return {};
}

}  // namespace

QString FindDataFile(const QString& folder, const QString& name) {
    return findNoCase(folder, name, QDir::Files);
}

QString FindDataFolder(const QString& folder, const QString& name) {
    return findNoCase(folder, name, QDir::Dirs);
}

QString EditorDataFolder() {
    const QString beside = ProgramFolder();
    // The first file alone, Tags.dat, decides for the whole folder.
    if (!FindDataFile(beside, TagListFiles().first()).isEmpty()) return beside;
    return QDir::cleanPath(beside + QStringLiteral("/../share/talvern/pennwick"));
}

bool ReadTagListFile(const QString& path, QStringList& entries) {
    entries.clear();
    QByteArray bytes;
    // An empty path is FindDataFile's "not found", so it fails here with the entries already
    // cleared.
    if (path.isEmpty() || !ReadFileText(path, bytes)) return false;
    entries = TagListEntries(QString::fromUtf8(bytes));
    return true;
}

QStringList TagListEntries(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (text.isEmpty()) return {};
    // Just one final line end is dropped: "a\n\n" gives "a" and an empty entry.
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text.split(QLatin1Char('\n'));
}

QList<QStringList> LoadTagLists(const QString& folder) {
    QList<QStringList> lists(TagListFiles().size());
    for (int i = 0; i < lists.size(); ++i) {
        if (!ReadTagListFile(FindDataFile(folder, TagListFiles()[i]), lists[i])) break;
        std::sort(lists[i].begin(), lists[i].end());
    }
    return lists;
}

QPair<QString, QString> SplitTagEntry(const QString& entry) {
    // Later dots stay in the end text: "a..b..c" gives "a" and "b..c".
    const qsizetype at = entry.indexOf(QLatin1String(".."));
    if (at < 0) return {entry, QString()};
    return {entry.left(at), entry.mid(at + 2)};
}

}  // namespace pennwick
