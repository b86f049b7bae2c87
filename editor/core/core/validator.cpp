/*
 * Turns tidy's report into blocks of KEY=value lines, reads such lines back into rows, and
 * prepares the folder for the files. ValidatorResultsFromTidy writes the type in capitals because
 * ReadValidatorResults looks for ERROR and WARNING in that form. An error's or warning's caption
 * carries the line number as text, which ValidatorRowLine turns back into a number.
 */
#include "editor/core/core/validator.h"

#include "editor/core/core/startup.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace pennwick {

QString ValidatorResultsFromTidy(const QString& report) {
    static const QRegularExpression finding(
        QStringLiteral("^(?:line (\\d+) column \\d+ - )?(Warning|Error|Info): (.*)$"));
    QString out;
    for (const QString& raw : report.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = finding.match(raw.trimmed());
        if (!m.hasMatch()) continue;
        out += QStringLiteral("MESSAGETYPE=") + m.captured(2).toUpper() + QLatin1Char('\n');
        if (!m.captured(1).isEmpty())
            out += QStringLiteral("LINENUMBER=") + m.captured(1) + QLatin1Char('\n');
        out += QStringLiteral("MESSAGE=") + m.captured(3) + QLatin1Char('\n');
    }
    return out + QStringLiteral("ENDOFFILE=YES\n");
}

QList<ValidatorRow> ReadValidatorResults(const QStringList& lines) {
    const QString type = QStringLiteral("MESSAGETYPE=");
    QList<ValidatorRow> rows;
    const qsizetype n = lines.size();
    qsizetype i = 0;
    while (i < n - 1) {
        const QString line = lines[i++];
        if (line.contains(type)) {
            const QString kind = line.mid(12);
            QString number, message;
            if (i >= n) break;
            // Stops at the next MESSAGETYPE line without taking it, so the outer loop opens the
            // next block there.
            for (; i < n && !lines[i].contains(type); ++i) {
                if (lines[i].contains(QLatin1String("LINENUMBER=")))
                    number = lines[i].mid(11);
                else if (lines[i].contains(QLatin1String("MESSAGE=")))
                    message = lines[i].mid(8);
            }
            // A block of a kind not tested here, such as INFO, adds no row.
            if (kind.contains(QLatin1String("ERROR")))
                rows.append({1, QLatin1Char(' ') + number, message});
            else if (kind.contains(QLatin1String("WARNING")))
                rows.append({2, QLatin1Char(' ') + number, message});
            else if (kind.contains(QLatin1String("COMMENT")))
                rows.append({0, QStringLiteral(" Comment"), message});
        } else if (i >= n || lines[i].contains(QLatin1String("ENDOFFILE=YES"))) {
            break;
        }
    }
    if (rows.isEmpty()) rows.append({0, QString(), QStringLiteral("No errors or warnings.")});
    return rows;
}

int ValidatorRowLine(const QString& caption) {
    qsizetype at = 0;
    while (at < caption.size() && caption[at] == QLatin1Char(' ')) ++at;
    const QString rest = caption.mid(at);
    if (rest.isEmpty()) return 0;
    // toInt would accept a sign, so "-5" is turned away here; digits too large for an int fail in
    // toInt and give 0 as well.
    for (QChar c : rest)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 0;
    bool ok = false;
    const int n = rest.toInt(&ok);
    return ok ? n : 0;
}

QString ValidatorFolder() {
    const QString folder = CacheFolder() + QStringLiteral("/validate");
    // mkdir makes only the last part of a path, so the parent has to exist first. Its result is
    // not tested, as it fails whenever the folder is already there; lstat decides instead.
    QDir().mkpath(CacheFolder());
    const QByteArray path = QFile::encodeName(folder);
    ::mkdir(path.constData(), 0700);
    struct stat st {};
    // Copies of documents go nowhere another user could read or replace.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return QString();
    // Reached only for a real folder of this user, since lstat does not follow a link; chmod then
    // corrects any other permissions.
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0) return QString();
    return folder;
}

bool ValidatorPresent() { return !QStandardPaths::findExecutable(QStringLiteral("tidy")).isEmpty(); }

}  // namespace pennwick
