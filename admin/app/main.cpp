// pelgrant: the web server's administration program.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <QApplication>
#include <QPointer>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/core/engines.h"
#include "admin/core/keyring_store.h"
#include "admin/core/random_source.h"
#include "admin/core/reglayer.h"
#include "admin/core/startup.h"
#include "admin/pages/access_page.h"
#include "admin/pages/dirlist_page.h"
#include "admin/pages/engine_pages.h"
#include "admin/pages/identity_page.h"
#include "admin/pages/identity_wizard.h"
#include "admin/pages/keyring_dialogs.h"
#include "admin/pages/keyring_page.h"
#include "admin/pages/logging_page.h"
#include "admin/pages/mapping_page.h"
#include "admin/pages/remote_dlg.h"
#include "admin/pages/server_page.h"
#include "admin/pages/sheet.h"
#include "admin/pages/users_page.h"
#include "platform/crypto/secret.h"
#include "platform/ui/connect.h"
#include "platform/ui/instance.h"
#include "platform/ui/prompt.h"
#include "platform/ui/script.h"
#include "platform/ui/session.h"

using namespace pelgrant;
namespace ui = talvern::ui;

namespace {

constexpr quint32 kRaise = 1;
const QString kTitle = QString::fromLatin1(kAppTitle);

void stop(const std::string& text) { ui::error(kTitle, QString::fromStdString(text)); }

// Connects to the machine and opens the server's tree there; false when
// the operator gives up.
bool connect(Session& s) {
    for (;;) {
        s.machineRoot = winreg::HKEY_LOCAL_MACHINE;
        if (s.remote) {
            if (s.machineName == "-") {
                RemoteServerDlg dialog;
                if (ui::execDialog(dialog) != QDialog::Accepted) return false;
                s.machineName = dialog.machine().toStdString();
            }
            winreg::HKEY root = nullptr;
            const winreg::LONG rc =
                ui::connectRegistry(QString::fromStdString(s.machineName), winreg::HKEY_LOCAL_MACHINE, &root,
                                    nullptr, static_cast<int>(s.profile.storeTimeout) * 1000);
            if (rc != winreg::ERROR_SUCCESS) {
                // Cancelled: back to the choice of machine without a box.
                if (rc != ui::kConnectCancelled)
                    stop("Failed to connect to registry on \"" + s.machineName + "\".");
                s.machineName = "-";
                continue;
            }
            s.machineRoot = root;
        }
        winreg::HKEY server = nullptr;
        if (winreg::RegOpenKeyEx(s.machineRoot, kServerRootPath, 0, winreg::KEY_ALL_ACCESS, &server) ==
            winreg::ERROR_SUCCESS) {
            s.serverRoot = server;
            return true;
        }
        if (s.remote) {
            ui::inform(kTitle, QStringLiteral(
                                   "The remote system doesn't appear to have a Talvern server installed."));
            winreg::RegCloseKey(s.machineRoot);
        }
        s.remote = true;
        s.machineName = "-";
    }
}

// Opens the key ring of the whole local configuration into `s.kit`, or
// leaves it closed; false when the program must end.
bool openKeyRing(AdminSheet& sheet, Session& s) {
    RingSettings settings;
    try {
        settings = sheet.store(kReadingStatus, [machine = s.machineRoot, root = s.serverRootPath] {
            return ReadRingSettings(machine, root);
        });
    } catch (const StrError& e) {
        stop(e.text());
        return false;
    }
    const std::string path = settings.path;
    std::string password = std::move(settings.password);
    talvern::Cleanse(settings.password);
    auto kit = std::make_shared<keyring::Kit>();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        // Only a ring that is not there is made: one that cannot be read is
        // never replaced, as it may hold the only copy of the keys.
        talvern::Cleanse(password);
        sheet.store(kWritingStatus, [machine = s.machineRoot] { DeleteRingPassword(machine); });
        ui::inform(
            kTitle,
            QStringLiteral("No key ring exists. We will create one for you now.\n\nNOTE: You must set a "
                           "password in the following dialog."),
            &sheet);
        NewRingPasswordDlg dialog(QStringLiteral("New Talvern Key Ring"),
                                  QStringLiteral("Enter password for new key ring (twice):"), false, &sheet);
        // Closed without a password: nothing is made, and the sheet runs without the page.
        if (ui::execDialog(dialog) != QDialog::Accepted || dialog.password().empty()) return true;
        password = dialog.password();
        const bool save = dialog.savePassword();
        const bool made = sheet.store(kWritingStatus, [kit, path, password, save, machine = s.machineRoot] {
            if (!kit->create(path, password)) return false;
            if (save) SaveRingPassword(machine, password);
            return true;
        });
        talvern::Cleanse(password);
        if (!made) {
            stop("Failed to set new password on key ring");
            return false;
        }
        s.kit = kit;
        if (save) {
            s.configChanged = true;
            sheet.cancelToClose();
        }
        return true;
    }
    for (;;) {
        bool save = false;
        if (password.empty()) {
            RingPasswordDlg dialog(&sheet);
            ui::execDialog(dialog);
            password = dialog.password();
            save = dialog.savePassword();
            if (password.empty()) {
                sheet.store(kWritingStatus, [machine = s.machineRoot] { DeleteRingPassword(machine); });
                return true;
            }
        }
        const keyring::Status status =
            sheet.store(kReadingStatus, [kit, path, password] { return kit->open(path, password); });
        if (status == keyring::Status::kOk) {
            if (save) {
                sheet.store(kWritingStatus,
                            [machine = s.machineRoot, password] { SaveRingPassword(machine, password); });
                // The server opens the ring only with a saved password: it is to reload for it.
                s.configChanged = true;
                sheet.cancelToClose();
            }
            talvern::Cleanse(password);
            s.kit = kit;
            return true;
        }
        talvern::Cleanse(password);
        password.clear();
        // A wrong password is said as such: it is the one cause the operator can mend here.
        stop("Unable to open key ring " + path +
             (status == keyring::Status::kBadPassword ? ": the password is wrong." : ""));
        // A ring that cannot be read stays as it is, and the sheet runs without the page.
        if (status != keyring::Status::kBadPassword) return true;
        sheet.store(kWritingStatus, [machine = s.machineRoot] { DeleteRingPassword(machine); });
    }
}

void close(Session& s) {
    if (s.serverRoot) winreg::RegCloseKey(s.serverRoot);
    if (s.remote && s.machineRoot != winreg::HKEY_LOCAL_MACHINE) winreg::RegCloseKey(s.machineRoot);
    s.serverRoot = nullptr;
}

int run(const std::vector<std::string>& args, ui::SingleInstance& channel) {
    Session s;
    char host[128] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        stop("Failed to get local host name. Check your network setup.");
        return 1;
    }
    struct utsname u {};
    if (uname(&u) == 0) s.vendorInfo = std::string(u.sysname) + " " + u.release;

    if (std::string failure = loadProfile(s.profile); !failure.empty()) {
        stop(failure);
        return 1;
    }
    Options o;
    std::string message;
    if (!parseOptions(args, o, message)) {
        if (!message.empty()) stop(message);
        return 1;
    }
    if (o.debug) s.profile.flags |= kFlagDebug;
    s.remote = o.remote;
    s.machineName = o.machine;
    s.identityHost = o.identityHost;
    s.start = o.start;
    s.startPath = o.startPath;
    SetNoSoundNoise(o.noSound, [](entropy::Pool& pool, int needBits) {
        KeystrokeDlg dialog(pool, needBits, QApplication::activeWindow());
        ui::execDialog(dialog);
    });

    if (!connect(s)) return 1;
    int status = 0;
    QPointer<AdminSheet> shown;
    // Dropped before `shown` ends, as the channel outlives this function.
    QMetaObject::Connection raise =
        QObject::connect(&channel, &ui::SingleInstance::received, [&shown](quint32 kind, const QString&) {
            if (kind != kRaise || !shown) return;
            shown->showNormal();
            shown->raise();
            shown->activateWindow();
        });
    bool stalled = false;
    bool ran = guarded([&] {
        if (o.wizard) {
            IdentityWizard wizard(s.serverRoot, s.profile);
            status = ui::execDialog(wizard) == QDialog::Accepted ? 0 : 1;
            // Its own changes reach the server when it next reloads or starts.
            return;
        }
        AdminSheet sheet(s);
        struct NoteStall {
            AdminSheet& sheet;
            bool& stalled;
            ~NoteStall() { stalled = sheet.stalled(); }
        } noteStall{sheet, stalled};
        // Shown once its pages are laid out; a read below that takes a while
        // shows it before (the waiter does), and the pages then place it again.
        sheet.setWindowModality(Qt::ApplicationModal);
        // Where the boxes and dialogs of the start centre themselves meanwhile.
        sheet.place();
        // What the pages share, read on the sheet's worker like their own values.
        struct Start {
            std::string rootPath, identityName, identityPrefix, ntRealm;
            bool identityFound = true;
            bool aspPresent = false;
        };
        const Start start = sheet.store(
            kReadingStatus, [root = s.serverRoot, machine = s.machineRoot, host = s.identityHost] {
                Start r;
                r.rootPath = serverRootPath(root);
                if (host && !findIdentity(root, *host, r.identityName, r.identityPrefix)) {
                    r.identityFound = false;
                    return r;
                }
                r.aspPresent = AspPresent(machine);
                r.ntRealm = ntRealmName(root);
                LoadUrlPrefixes(root);
                return r;
            });
        if (!start.identityFound) {
            stop("Invalid hostname given in -i option. Cannot continue.");
            status = 1;
            return;
        }
        s.serverRootPath = start.rootPath;
        s.identityName = start.identityName;
        s.identityPrefix = start.identityPrefix;
        s.ntRealm = start.ntRealm;
        s.aspPresent = start.aspPresent;

        const bool whole = !s.identityHost && s.start == Options::Start::none;
        if (whole && !s.remote && !openKeyRing(sheet, s)) {
            status = 1;
            return;
        }
        if (whole) sheet.addPage(new ServerPage(sheet));
        if (whole && !s.remote) sheet.addPage(new IdentityPage(sheet));
        if (s.start == Options::Start::none) sheet.addPage(new MappingPage(sheet));
        sheet.addPage(new UsersPage(sheet));
        sheet.addPage(new GroupsPage(sheet));
        sheet.addPage(new AccessPage(sheet));
        sheet.addPage(new PublishPage(sheet));
        if (whole && !s.remote && s.kit) sheet.addPage(new KeyRingPage(sheet));
        if (whole) {
            sheet.addPage(new AspPage(sheet));
            sheet.addPage(new JavaPage(sheet));
            sheet.addPage(new DirListPage(sheet));
            sheet.addPage(new LoggingPage(sheet));
        }
        // A start path leaves Users, Groups, Access Control and Publishing Control.
        sheet.begin(s.start == Options::Start::access ? 2 : s.start == Options::Start::publish ? 3 : 0);
        shown = &sheet;
        ui::ScriptHooks hooks;
        hooks.busy = [&sheet] { return sheet.waiting(); };
        ui::setScriptHooks(hooks);
        // Nobody to answer: the sheet closes as its Cancel would, writing nothing.
        if (ui::unattended()) {
            sheet.cancel();
        } else {
            sheet.exec();
        }
        shown = nullptr;
        if (s.configChanged)
            guarded([&] {
                sheet.store(QStringLiteral("Telling the server\u2026"),
                            [root = s.serverRoot, now = s.resetNow] { signalReload(root, now); });
            });
    });
    QObject::disconnect(raise);
    if (!ran) status = 1;
    // A store that stopped answering may still use the keys: they end with the process.
    if (!stalled) close(s);
    saveProfile(s.profile);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // The options are the program's own: Qt is given none of them.
    std::vector<std::string> args(argv, argv + argc);
    ui::prepareDisplay();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setWindowIcon(programIcon());
    // Options that do not parse are told by run(); such a start edits the local store.
    Options options;
    std::string ignored;
    if (!parseOptions(args, options, ignored)) options = Options();
    ui::SingleInstance channel(
        QString::fromStdString(InstanceName(options, std::getenv("TALVERN_REGISTRY"))));
    if (channel.start() == ui::SingleInstance::Role::second) return channel.send(kRaise, QString()) ? 0 : 1;
    ui::startProgram(QStringLiteral("PELGRANT"));
    // Told to stop, even while it connects: no agent, nor its ssh session, is left behind.
    ui::endOnTerminate([] { winreg::RegEndAgents(); });
    const int status = run(args, channel);
    // No agent, nor an ssh session of one, outlives the program.
    winreg::RegEndAgents();
    return status;
}
