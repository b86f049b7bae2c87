// pelgrant: the web server's administration program.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <QApplication>
#include <QPointer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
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

void close(Session& s) {
    if (s.serverRoot) winreg::RegCloseKey(s.serverRoot);
    if (s.remote && s.machineRoot != winreg::HKEY_LOCAL_MACHINE) winreg::RegCloseKey(s.machineRoot);
    s.serverRoot = nullptr;
}

// What the pages share, read on the sheet's worker like their own values.
struct Shared {
    std::string rootPath, identityName, identityPrefix, ntRealm;
    bool identityFound = true;
    bool aspPresent = false;
};

// The property sheet's run, one step after another: what the pages share,
// the key ring, the pages, the sheet itself, and the server's reload. A
// step that waits on the store goes on in the wait's continuation; the
// event loop runs until the last step ends it with the program's status.
class SheetRun {
public:
    SheetRun(Session& s, ui::SingleInstance& channel);
    ~SheetRun();
    int exec();
    // A job was left running: the store may never answer again.
    bool stalled() const { return sheet_.stalled(); }

private:
    // The continuation of a wait: `step` with the job's result; a failure
    // (a box says which) or a wait given up ends the run.
    template <class R, class F>
    auto next(F step) {
        return [this, step = std::move(step)](Outcome<R> outcome) mutable {
            const bool ok = guarded([&] {
                if constexpr (std::is_void_v<R>) {
                    outcome.get();
                    step();
                } else {
                    step(outcome.get());
                }
            });
            if (!ok) end(1);
        };
    }

    void sharedRead(const Shared& shared);
    // The key ring of the whole local configuration is opened into the
    // session's kit, or left closed, before the pages are added.
    void ringSettingsRead(RingSettings settings);
    void makeRing();
    void ringMade(bool made, bool save);
    void askRingPassword();
    void ringOpened(keyring::Status status, bool save);
    void ringPasswordForgotten(std::function<void()> then);
    void showPages();
    // Its first page is read: the sheet is shown, or closed when nobody is there.
    void sheetBegun();
    void closed();
    void end(int status);

    Session& s_;
    AdminSheet sheet_;
    QMetaObject::Connection raise_;
    std::string ringPath_;
    std::string ringPassword_;
    std::shared_ptr<keyring::Kit> kit_ = std::make_shared<keyring::Kit>();
    bool ended_ = false;
};

SheetRun::SheetRun(Session& s, ui::SingleInstance& channel) : s_(s), sheet_(s) {
    // Shown once its pages are laid out; a read that takes a while shows it
    // before (the waiter does), and the pages then place it again.
    sheet_.setWindowModality(Qt::ApplicationModal);
    // Where the boxes and dialogs of the start centre themselves meanwhile.
    sheet_.place();
    raise_ = QObject::connect(&channel, &ui::SingleInstance::received, &sheet_,
                              [this](quint32 kind, const QString&) {
                                  if (kind != kRaise || !sheet_.isVisible()) return;
                                  sheet_.showNormal();
                                  sheet_.raise();
                                  sheet_.activateWindow();
                              });
}

SheetRun::~SheetRun() {
    QObject::disconnect(raise_);
    talvern::Cleanse(ringPassword_);
}

int SheetRun::exec() {
    sheet_.store(
        kReadingStatus,
        [root = s_.serverRoot, machine = s_.machineRoot, host = s_.identityHost] {
            Shared r;
            r.rootPath = serverRootPath(root);
            if (host && !findIdentity(root, *host, r.identityName, r.identityPrefix)) {
                r.identityFound = false;
                return r;
            }
            r.aspPresent = AspPresent(machine);
            r.ntRealm = ntRealmName(root);
            LoadUrlPrefixes(root);
            return r;
        },
        next<Shared>([this](const Shared& shared) { sharedRead(shared); }));
    // The boxes of the start close while no other window is shown: the run ends only at its last step.
    const bool quitOnClose = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    const int status = QApplication::exec();
    QApplication::setQuitOnLastWindowClosed(quitOnClose);
    return status;
}

void SheetRun::sharedRead(const Shared& shared) {
    if (!shared.identityFound) {
        stop("Invalid hostname given in -i option. Cannot continue.");
        end(1);
        return;
    }
    s_.serverRootPath = shared.rootPath;
    s_.identityName = shared.identityName;
    s_.identityPrefix = shared.identityPrefix;
    s_.ntRealm = shared.ntRealm;
    s_.aspPresent = shared.aspPresent;
    if (s_.identityHost || s_.start != Options::Start::none || s_.remote) {
        showPages();
        return;
    }
    sheet_.store(
        kReadingStatus,
        [machine = s_.machineRoot, root = s_.serverRootPath] { return ReadRingSettings(machine, root); },
        next<RingSettings>([this](RingSettings settings) { ringSettingsRead(std::move(settings)); }));
}

void SheetRun::ringSettingsRead(RingSettings settings) {
    ringPath_ = settings.path;
    ringPassword_ = std::move(settings.password);
    talvern::Cleanse(settings.password);
    struct stat st {};
    if (::stat(ringPath_.c_str(), &st) != 0 && errno == ENOENT) {
        // Only a ring that is not there is made: one that cannot be read is
        // never replaced, as it may hold the only copy of the keys.
        talvern::Cleanse(ringPassword_);
        ringPasswordForgotten([this] { makeRing(); });
        return;
    }
    askRingPassword();
}

void SheetRun::makeRing() {
    ui::inform(kTitle,
               QStringLiteral("No key ring exists. We will create one for you now.\n\nNOTE: You must set a "
                              "password in the following dialog."),
               &sheet_);
    NewRingPasswordDlg dialog(QStringLiteral("New Talvern Key Ring"),
                              QStringLiteral("Enter password for new key ring (twice):"), false, &sheet_);
    // Closed without a password: nothing is made, and the sheet runs without the page.
    if (ui::execDialog(dialog) != QDialog::Accepted || dialog.password().empty()) {
        showPages();
        return;
    }
    const bool save = dialog.savePassword();
    sheet_.store(
        kWritingStatus,
        [kit = kit_, path = ringPath_, password = dialog.password(), save,
         machine = s_.machineRoot]() mutable {
            bool made = kit->create(path, password);
            if (made && save) SaveRingPassword(machine, password);
            talvern::Cleanse(password);
            return made;
        },
        next<bool>([this, save](bool made) { ringMade(made, save); }));
}

void SheetRun::ringMade(bool made, bool save) {
    if (!made) {
        stop("Failed to set new password on key ring");
        end(1);
        return;
    }
    s_.kit = kit_;
    if (save) {
        s_.configChanged = true;
        sheet_.cancelToClose();
    }
    showPages();
}

void SheetRun::askRingPassword() {
    bool save = false;
    if (ringPassword_.empty()) {
        RingPasswordDlg dialog(&sheet_);
        ui::execDialog(dialog);
        ringPassword_ = dialog.password();
        save = dialog.savePassword();
        if (ringPassword_.empty()) {
            ringPasswordForgotten([this] { showPages(); });
            return;
        }
    }
    sheet_.store(
        kReadingStatus,
        [kit = kit_, path = ringPath_, password = ringPassword_] { return kit->open(path, password); },
        next<keyring::Status>([this, save](keyring::Status status) { ringOpened(status, save); }));
}

void SheetRun::ringOpened(keyring::Status status, bool save) {
    if (status == keyring::Status::kOk) {
        s_.kit = kit_;
        if (!save) {
            talvern::Cleanse(ringPassword_);
            showPages();
            return;
        }
        sheet_.store(
            kWritingStatus,
            [machine = s_.machineRoot, password = ringPassword_] { SaveRingPassword(machine, password); },
            next<void>([this] {
                // The server opens the ring only with a saved password: it is to reload for it.
                s_.configChanged = true;
                sheet_.cancelToClose();
                showPages();
            }));
        talvern::Cleanse(ringPassword_);
        return;
    }
    talvern::Cleanse(ringPassword_);
    ringPassword_.clear();
    // A wrong password is said as such: it is the one cause the operator can mend here.
    stop("Unable to open key ring " + ringPath_ +
         (status == keyring::Status::kBadPassword ? ": the password is wrong." : ""));
    // A ring that cannot be read stays as it is, and the sheet runs without the page.
    if (status != keyring::Status::kBadPassword) {
        showPages();
        return;
    }
    ringPasswordForgotten([this] { askRingPassword(); });
}

void SheetRun::ringPasswordForgotten(std::function<void()> then) {
    sheet_.store(
        kWritingStatus, [machine = s_.machineRoot] { DeleteRingPassword(machine); },
        next<void>(std::move(then)));
}

void SheetRun::showPages() {
    const bool whole = !s_.identityHost && s_.start == Options::Start::none;
    AdminSheet& sheet = sheet_;
    if (whole) sheet.addPage(new ServerPage(sheet));
    if (whole && !s_.remote) sheet.addPage(new IdentityPage(sheet));
    if (s_.start == Options::Start::none) sheet.addPage(new MappingPage(sheet));
    sheet.addPage(new UsersPage(sheet));
    sheet.addPage(new GroupsPage(sheet));
    sheet.addPage(new AccessPage(sheet));
    sheet.addPage(new PublishPage(sheet));
    if (whole && !s_.remote && s_.kit) sheet.addPage(new KeyRingPage(sheet));
    if (whole) {
        sheet.addPage(new AspPage(sheet));
        sheet.addPage(new JavaPage(sheet));
        sheet.addPage(new DirListPage(sheet));
        sheet.addPage(new LoggingPage(sheet));
    }
    // A start path leaves Users, Groups, Access Control and Publishing Control.
    sheet.begin(s_.start == Options::Start::access    ? 2
                : s_.start == Options::Start::publish ? 3
                                                      : 0,
                [this] { sheetBegun(); });
}

void SheetRun::sheetBegun() {
    AdminSheet& sheet = sheet_;
    ui::ScriptHooks hooks;
    hooks.busy = [this] { return sheet_.waiting(); };
    ui::setScriptHooks(hooks);
    QObject::connect(&sheet_, &QDialog::finished, &sheet_, [this] { closed(); });
    // Nobody to answer: the sheet closes as its Cancel would, writing nothing.
    if (ui::unattended()) {
        sheet.cancel([this](bool closes) {
            if (!closes) closed();
        });
        return;
    }
    sheet.show();
}

void SheetRun::closed() {
    if (!s_.configChanged) {
        end(0);
        return;
    }
    sheet_.store(
        QStringLiteral("Telling the server\u2026"),
        [root = s_.serverRoot, now = s_.resetNow] { signalReload(root, now); },
        [this](Outcome<void> told) { end(guarded([&] { told.get(); }) ? 0 : 1); });
}

void SheetRun::end(int status) {
    if (std::exchange(ended_, true)) return;
    QCoreApplication::exit(status);
}

// The options and the machine's name and profile; false when the program must end.
bool prepare(const std::vector<std::string>& args, Session& s, Options& o) {
    char host[128] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        stop("Failed to get local host name. Check your network setup.");
        return false;
    }
    struct utsname u {};
    if (uname(&u) == 0) s.vendorInfo = std::string(u.sysname) + " " + u.release;
    if (std::string failure = loadProfile(s.profile); !failure.empty()) {
        stop(failure);
        return false;
    }
    std::string message;
    if (!parseOptions(args, o, message)) {
        // Before the box, which waits: a terminal shows what the program takes meanwhile.
        std::fputs(kUsage, stderr);
        if (!message.empty()) stop(message);
        return false;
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
    return true;
}

int run(const std::vector<std::string>& args, ui::SingleInstance& channel) {
    Session s;
    Options o;
    if (!prepare(args, s, o) || !connect(s)) return 1;
    int status = 1;
    bool stalled = false;
    if (o.wizard) {
        // Its own changes reach the server when it next reloads or starts.
        guarded([&] {
            IdentityWizard wizard(s.serverRoot, s.profile);
            status = ui::execDialog(wizard) == QDialog::Accepted ? 0 : 1;
        });
    } else {
        SheetRun sheet(s, channel);
        status = sheet.exec();
        stalled = sheet.stalled();
    }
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
    // Options that do not parse are told by run(), even while another copy runs.
    Options options;
    std::string ignored;
    const bool parsed = parseOptions(args, options, ignored);
    ui::SingleInstance channel(
        QString::fromStdString(InstanceName(options, std::getenv("TALVERN_REGISTRY"))));
    if (parsed && channel.start() == ui::SingleInstance::Role::second)
        return channel.send(kRaise, QString()) ? 0 : 1;
    ui::startProgram(QStringLiteral("PELGRANT"));
    // Told to stop, even while it connects: no agent, nor its ssh session, is left behind.
    ui::endOnTerminate([] { winreg::RegEndAgents(); });
    const int status = run(args, channel);
    // No agent, nor an ssh session of one, outlives the program.
    winreg::RegEndAgents();
    return status;
}
