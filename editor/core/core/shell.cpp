/*
 * Launches other programs without waiting for them: a named one with its arguments, or xdg-open
 * with a file or address. ShellOpenFile creates one QProcess per call, and its two signal handlers
 * settle the outcome later, turning an exit status into a message and then deleting the process.
 * The callback hears only of failures that have a message.
 */
#include "editor/core/core/shell.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace pennwick {

bool RunCommandLine(const QString& program, const QStringList& arguments) {
    if (program.isEmpty()) return false;
    return QProcess::startDetached(program, arguments, QDir::currentPath());
}

QString ShellOpenFailureText(int exitStatus, const QString& file) {
    Q_UNUSED(file);
    switch (exitStatus) {
        case 2:
            return QStringLiteral("File not found");
        case 3:
        case 4:
            return QStringLiteral(
                "No association exists for this type of file.  To create an association, open the Windows 95 "
                "Explorer, double-click on this file, and select the program used to open this type of "
                "file.");
        default:
            return QString();
    }
}

bool ShellOpenFile(const QString& file, std::function<void(const QString& message)> failed, QObject* owner) {
    auto* process = new QProcess(owner);
    process->setProgram(QStringLiteral("xdg-open"));
    // A local name goes as an absolute path, so that one starting with "-"
    // is never taken for an option.
    const bool url = file.contains(QLatin1String("://"));
    process->setArguments({url ? file : QFileInfo(file).absoluteFilePath()});
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process, file, failed](int code, QProcess::ExitStatus status) {
                         // The exit code has a meaning only after a normal exit, so an xdg-open
                         // that crashed reports nothing.
                         QString message =
                             status == QProcess::NormalExit ? ShellOpenFailureText(code, file) : QString();
                         if (!message.isEmpty() && failed) failed(message);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, file, failed](QProcess::ProcessError e) {
                         // A process that never started sends no finished signal, so this handler
                         // has to report and delete it itself. After other errors that is left to
                         // the finished handler.
                         if (e != QProcess::FailedToStart) return;
                         // No xdg-open at all: no program can open anything.
                         if (failed) failed(ShellOpenFailureText(3, file));
                         process->deleteLater();
                     });
    process->start();
    // The outcome arrives through the signals, so true says only that the start was asked for.
    return true;
}

}  // namespace pennwick
