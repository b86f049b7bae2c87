/*
 * Builds a desktop entry as text, with the program path escaped for its Exec line, and saves it as
 * a whole to the path that RestartEntryPath gives to both the writer and the remover.
 */
#include "editor/core/core/restart.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace pennwick {

namespace {

// The program as one quoted argument of a desktop entry's Exec key.
QString ExecArgument(const QString& program) {
    QString out = QStringLiteral("\"");
    for (QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");  // the key's own escape, then the argument's
        // The Exec key reads a percent sign as the start of a field code, so "50%" goes out as
        // "50%%".
        if (c == QLatin1Char('%')) out += QLatin1Char('%');
        out += c;
    }
    return out + QLatin1Char('"');
}

}  // namespace

QString RestartEntryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/pennwick-restart.desktop");
}

bool WriteRestartEntry(const QString& program) {
    // A line break in the path would end the Exec line and start another key.
    if (program.contains(QLatin1Char('\n')) || program.contains(QLatin1Char('\r'))) return false;
    QDir().mkpath(QFileInfo(RestartEntryPath()).path());
    QSaveFile out(RestartEntryPath());
    if (!out.open(QIODevice::WriteOnly)) return false;
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Pennwick\nExec=") +
                          ExecArgument(program) + QStringLiteral("\nX-GNOME-Autostart-enabled=true\n");
    out.write(entry.toUtf8());
    // Fails after a failed write too, and an older entry then stays as it was.
    return out.commit();
}

void RemoveRestartEntry() { QFile::remove(RestartEntryPath()); }

}  // namespace pennwick
