// Lorvish: the site mapper. Start-up: the command line, the server's
// registry (here or on another machine) and the program's own settings.
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QTimer>
#include <string>
#include <vector>

#include "platform/ui/connect.h"
#include "platform/ui/prompt.h"
#include "platform/ui/script.h"
#include "platform/ui/session.h"
#include "sitemap/core/identities.h"
#include "sitemap/core/startup.h"
#include "sitemap/ui/find_dialogs.h"
#include "sitemap/ui/link_view.h"
#include "sitemap/ui/main_frame.h"
#include "sitemap/ui/mapper.h"
#include "sitemap/ui/server_pane.h"

using namespace lorvish;

namespace {

int fatal(const char* text) {
    talvern::ui::error(QString::fromLatin1(kFatalCaption), QString::fromLatin1(text));
    return 1;
}

// The Remote Administration dialog; none when it was cancelled.
std::optional<std::string> askMachine() {
    // Nobody to name a machine: as Cancel, not as OK on an empty name.
    if (talvern::ui::unattended()) return std::nullopt;
    QInputDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Remote Administration"));
    dialog.setLabelText(QStringLiteral("Computer name:"));
    dialog.setObjectName(QStringLiteral("Remote Administration"));
    dialog.setInputMode(QInputDialog::TextInput);
    if (auto* edit = dialog.findChild<QLineEdit*>()) {
        edit->setMaxLength(256);
        talvern::ui::nameControl(edit, QStringLiteral("Computer name"));
    }
    if (talvern::ui::execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.textValue().toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    // Every argument is the program's own: Qt is given none of them.
    const std::vector<std::string> args(argv + 1, argv + argc);
    talvern::ui::prepareDisplay();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    talvern::ui::startProgram(QStringLiteral("LORVISH"));

    CommandLine cl = ParseCommandLine(args);
    if (!cl.error.empty()) return fatal(cl.error.c_str());
    if (cl.askMachine) {
        auto name = askMachine();
        if (!name) return 0;
        if (name->empty()) return fatal(kNoMachineAsked);
        cl.machine = *name;
    }
    Registry registry;
    if (cl.machine) {
        winreg::HKEY root = nullptr;
        if (talvern::ui::connectRegistry(QString::fromStdString(*cl.machine), winreg::HKEY_LOCAL_MACHINE,
                                         &root) != winreg::ERROR_SUCCESS ||
            !root)
            return fatal(kNoRemote);
        registry.machine = root;
    }
    Settings settings;
    if (LoadSettings(registry, settings) != 0) return fatal(kNotInstalled);

    Mapper mapper(std::move(registry), cl.machine);
    MainFrame frame(mapper);
    frame.show();
    frame.showSplash();
    // The pane and row steps of the scripted driver, and its idea of busy.
    talvern::ui::ScriptHooks hooks;
    hooks.busy = [&frame] { return frame.working(); };
    hooks.finish = [&frame, &app] {
        frame.close();
        // A close refused while busy still ends the script's run.
        app.quit();
    };
    hooks.step = [&frame](const QStringList& words, QString* why) {
        if (words.value(0) != QLatin1String("pane")) return -1;
        const QString which = words.value(1);
        QWidget* pane = which == QLatin1String("links")    ? static_cast<QWidget*>(frame.links())
                        : which == QLatin1String("server") ? static_cast<QWidget*>(frame.server())
                                                           : nullptr;
        if (!pane) {
            *why = QStringLiteral("no pane named \"%1\"").arg(which);
            return 0;
        }
        pane->setFocus(Qt::OtherFocusReason);
        return 1;
    };
    talvern::ui::setScriptHooks(hooks);
    frame.openStartTree(cl.startUrl);
    // Nobody to use the window: it closes once its start-up work is done.
    QTimer unattended;
    if (talvern::ui::unattended()) {
        QObject::connect(&unattended, &QTimer::timeout, &frame, [&frame, &app] {
            if (frame.working()) return;
            frame.close();
            app.quit();
        });
        unattended.start(50);
    }
    return app.exec();
}
