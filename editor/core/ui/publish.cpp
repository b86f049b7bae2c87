#include "publish.h"

#include "modal.h"
#include "named.h"
#include "settings.h"
#include "startup.h"

#include "platform/ui/prompt.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProgressDialog>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

}  // namespace

int PublishFiles(QWidget* owner, const QStringList& files) {
    if (files.isEmpty()) {
        ui::inform(kAppTitle, s("No files passed."), owner);
        return -1;
    }
    // Looked up anew each time: nothing is remembered between calls.
    const QString program = RegGetString(kRootKey, s("PublishProgram"), "");
    const QFileInfo info(program);
    if (program.isEmpty() || !info.isFile() || !info.isExecutable()) {
        Warn(
            s("This feature requires the Microsoft Web Publishing Wizard, which could not be located on your "
              "system. If you haven't installed it yet, you can download it from ") +
                RegGetString(kRootKey, s("PublishDownloadAddress"), "https://www.microsoft.com/") +
                s(".\r\n\r\nIf you've already installed the Web Publishing Wizard, make sure that the file "
                  "\"WebPost.dll\" is in your path."),
            owner);
        return -1;
    }
    QProcess process;
    process.setProgram(info.absoluteFilePath());
    process.setArguments(files);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    QProgressDialog progress(s("Publishing..."), s("Cancel"), 0, 0, owner);
    progress.setObjectName(s("dlgPublishing"));
    progress.setWindowTitle(kAppTitle);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    bool ended = false;
    QObject::connect(&process, &QProcess::finished, &progress, [&] {
        ended = true;
        progress.accept();
    });
    QObject::connect(&process, &QProcess::errorOccurred, &progress, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            ended = true;
            progress.reject();
        }
    });
    process.start();
    if (!ended && process.state() != QProcess::NotRunning) RunModal(progress);
    if (process.state() != QProcess::NotRunning) {
        // Cancelled: the back end is stopped before the call returns.
        process.kill();
        process.waitForFinished(10000);
        return -1;
    }
    if (process.error() == QProcess::FailedToStart || process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
}

}  // namespace pennwick
