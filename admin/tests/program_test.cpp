// The real program, driven by its script under the offscreen platform, on a
// temporary store with the server's default tree.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "admin/core/identity.h"
#include "admin/core/keyring_store.h"
#include "admin/core/reglayer.h"
#include "admin/core/startup.h"
#include "admin/tests/test_store.h"
#include "platform/crypto/kit.h"
#include "platform/crypto/secret.h"
#include "platform/testsupport/files.h"
#include "platform/testsupport/run.h"
#include "platform/testsupport/xvfb.h"
#include "platform/ui/instance.h"

using namespace winreg;
using pelgrant_test::Store;

namespace {

// What one run leaves behind. `status` is the exit code, or -1 when a signal ended the program; a
// line break inside a box's text stands in `prompts` as a backslash and "n", so that each box
// stays one line.
struct Outcome {
    int status = -1;
    QStringList prompts;  // "caption<TAB>text"
    QString errors;
};

// The program's environment over `s`: offscreen, or on the X server `x`.
QProcessEnvironment Environment(const Store& s, const talvern::test::Xvfb* x = nullptr) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A runtime folder inside the store's own folder, open to its owner alone as the XDG rules
    // ask. SecondCopyHandsOverAndEnds points its own process at this same folder so that the copy
    // it starts can find it.
    QString run = QString::fromStdString(s.folder()) + QStringLiteral("/run");
    QDir().mkpath(run);
    QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
    env.insert(QStringLiteral("TALVERN_REGISTRY"), QString::fromStdString(s.registry()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), x ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
    if (x) env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x->display()));
    return env;
}

// Starts the program on `script`, its boxes going to the prompt log; returns the log's path.
QString Start(QProcess& p, const Store& s, const QStringList& args, const QStringList& script,
              QProcessEnvironment env = {}) {
    // A default-made environment is empty and stands for the plain offscreen one. A caller that
    // passes its own must build it on Environment(s), or the program would not be pointed at the
    // test's store.
    if (env.isEmpty()) env = Environment(s);
    QString dir = QString::fromStdString(s.folder());
    QString scriptFile = dir + QStringLiteral("/script");
    QString log = dir + QStringLiteral("/prompts");
    // An earlier run on the same store leaves its log here. With it gone, a run that shows no box
    // has no log file, and the boxes of a first run are not taken for those of a second.
    QFile::remove(log);
    QFile f(scriptFile);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // One step to a line, the last one ended too. An empty script still makes a file, with one
    // empty line in it.
    f.write(script.join(QLatin1Char('\n')).toUtf8() + "\n");
    // Closed before the program starts, so that the whole script is on disk when it is read.
    f.close();
    env.insert(QStringLiteral("PELGRANT_SCRIPT"), scriptFile);
    env.insert(QStringLiteral("PELGRANT_PROMPT_LOG"), log);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PELGRANT_BIN), args);
    // The program may still be starting here: waiting for it, or ending it, is left to the caller.
    // Pelgrant() waits for the end, while the tests that look at a running sheet poll the log and
    // then terminate it.
    return log;
}

// Runs the program on `script` until it ends and collects the outcome. A script has to lead to an
// end by itself, by closing the sheet or by a step that cannot be done; otherwise the time limit
// fails the test.
Outcome Pelgrant(const Store& s, const QStringList& args, const QStringList& script,
                 QProcessEnvironment env = {}) {
    QProcess p;
    const QString log = Start(p, s, args, script, env);
    Outcome r;
    // A run that hangs is killed after two minutes, and the second wait collects the dead process.
    // ADD_FAILURE is used because the ASSERT macros cannot return from a function that has a
    // result; the outcome then carries the status -1.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "pelgrant did not end";
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.errors = QString::fromUtf8(p.readAllStandardError());
    QFile l(log);
    // No log file means that no box came up, so `prompts` stays empty.
    if (l.open(QIODevice::ReadOnly))
        r.prompts = QString::fromUtf8(l.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Every box shows its values.
    for (const QString& line : r.prompts) EXPECT_FALSE(line.contains(QLatin1Char('%'))) << line.toStdString();
    return r;
}

// An identity of the tree: its host name and, when given, its URL prefix.
void AddIdentity(const Store& s, const std::string& name, const std::string& host,
                 const char* prefix = nullptr) {
    pelgrant::WriteStringOrThrow(pelgrant::CreateKeyOrThrow(s.root(), "MultiHome\\HostName").get(), name,
                                 host);
    if (prefix)
        pelgrant::WriteStringOrThrow(pelgrant::CreateKeyOrThrow(s.root(), "MultiHome\\URLPrefix").get(), name,
                                     prefix);
}

// Caption, tab and text exactly as a line of the prompt log has them. The tests compare whole
// lines, so a change of wording in the program has to be made here too.
const char* kExitQuestion =
    "Talvern Server Properties\tNo changes have been made to the server's configuration. Are you sure you "
    "want to exit?";

// The box of the pages that write at once. Besides its wording, tests use it as a sign that such a
// page has been opened, as in WaitForPrompt.
const char* kNotice =
    "Talvern Server Properties\tChanges made on this page are applied to the registry immediately. As usual, "
    "the running server will pick up these changes when you close the property sheet.";

// Waits past the Connecting window for the Remote Server dialog.
const char* kBackToTheMachine = "set \"Computer name\" \"\"";

// Each command line runs on a fresh store and is judged by its exit code, its first box and the
// usage text. In the refused combinations the script is empty: the program must end without any
// window being served.
TEST(Program, OptionsEndOrStart) {
    struct Case {
        QStringList args;
        QStringList script;
        int status;
        const char* prompt;  // the first box, or null for none
        bool usage = false;  // the usage text on standard error
    } cases[] = {
        {{"-x"}, {}, 1, "Talvern Server Properties\tUnknown command line option: \"x\"\\n", true},
        {{"-z", "-i"},
         {},
         1,
         "Talvern Server Properties\tCommand line option requires an argument: \"i\"\\n",
         true},
        {{"-a", "/x", "-n"}, {}, 1, "Talvern Server Properties\tBad option combination.", true},
        {{"-p", "/x", "-n"}, {}, 1, "Talvern Server Properties\tBad option combination.", true},
        {{"-a", "/x", "-p", "/y"}, {}, 1, "Talvern Server Properties\tBad option combination.", true},
        {{"-n", "-i", "h"}, {}, 1, "Talvern Server Properties\tBad option combination.", true},
        {{"-n", "-r", "h"}, {}, 1, "Talvern Server Properties\tBad option combination.", true},
        // A machine without -r: refused, not the local store opened in its place.
        {{"peer"}, {}, 1, "Talvern Server Properties\tUnexpected command line argument: \"peer\"", true},
        {{"-z", "--", "peer"},
         {},
         1,
         "Talvern Server Properties\tUnexpected command line argument: \"peer\"",
         true},
        {{"-i", "nowhere.example"},
         {},
         1,
         "Talvern Server Properties\tInvalid hostname given in -i option. Cannot continue."},
        // -a with -i starts: a sheet without the whole-server pages.
        {{"-a", "/x", "-i", "WWW.Example.ORG"}, {"click Cancel", "answer yes"}, 0, kNotice},
        {{"-r", "-oProxyCommand=x"},
         {kBackToTheMachine, "click Cancel"},
         1,
         "Talvern Server Properties\tFailed to connect to registry on \"-oProxyCommand=x\"."},
        {{"-r", "exec:false"},
         {kBackToTheMachine, "click Cancel"},
         1,
         "Talvern Server Properties\tFailed to connect to registry on \"exec:false\"."},
        {{"-r", "-"}, {"click Cancel"}, 1, nullptr},
    };
    for (const auto& c : cases) {
        Store s;
        AddIdentity(s, "10.0.0.1", "www.example.org", "/www");
        Outcome r = Pelgrant(s, c.args, c.script);
        QString what = c.args.join(QLatin1Char(' '));
        EXPECT_EQ(c.status, r.status) << what.toStdString() << "\n" << r.errors.toStdString();
        // Only the first box is compared, since a sheet that opens goes on to show others, such as
        // the exit question. A null prompt is stricter: no box at all may have come.
        if (c.prompt) {
            ASSERT_FALSE(r.prompts.isEmpty()) << what.toStdString();
            EXPECT_EQ(QString::fromUtf8(c.prompt), r.prompts.first()) << what.toStdString();
        } else {
            EXPECT_TRUE(r.prompts.isEmpty()) << what.toStdString() << r.prompts.join("|").toStdString();
        }
        // Checked both ways: the usage text must be there for a malformed command line and must be
        // absent for an unknown host or a failed connection.
        EXPECT_EQ(c.usage, r.errors.contains(QString::fromLatin1(pelgrant::kUsage)))
            << what.toStdString() << "\n"
            << r.errors.toStdString();
    }
}

TEST(Program, NoServerTreeAsksForTheMachine) {
    Store s;
    // Takes away the server's tree that the store came with, so that the program finds nothing to
    // edit on this machine.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Falmer\\WebServer"));
    // The command "false" ends at once without answering, so the connection fails and the dialog
    // comes back. The empty computer name is set on that second dialog, and its Cancel gives the
    // exit code 1.
    Outcome r =
        Pelgrant(s, {}, {"set \"Computer name\" exec:false", "click OK", kBackToTheMachine, "click Cancel"});
    EXPECT_EQ(1, r.status) << r.errors.toStdString();
    // Straight to the dialog without a message; the failed connect is told.
    ASSERT_EQ(1, r.prompts.size()) << r.prompts.join("|").toStdString();
    EXPECT_EQ(QStringLiteral("Talvern Server Properties\tFailed to connect to registry on \"exec:false\"."),
              r.prompts.first());
}

// One row of ReloadAtExit: RevNumber and its registry type before the run, the steps, RevNumber
// after it, and whether the exit question must have come up.
struct RevCase {
    DWORD stored;
    DWORD storedType;
    QStringList script;
    DWORD next;
    bool exitQuestion;
};

// RevNumber tells the server to reload. The low 31 bits count up and wrap, and bit 31 is set only
// when the question at OK is answered yes. From 0x7FFFFFFF a no gives 0 and a yes 0x80000000; from
// 0x80000005 a no gives 6, so an old bit 31 is not carried over.
TEST(Program, ReloadAtExit) {
    // Both scripts press OK on a sheet with no value changed; a page that writes at once has been
    // opened, and that is enough for the number to move.
    const QStringList okYes{"page Logging", "click OK", "answer yes"};
    const QStringList okNo{"page Logging", "click OK", "answer no"};
    RevCase cases[] = {
        {0x7FFFFFFF, REG_BINARY, okNo, 0, false},
        {0x7FFFFFFF, REG_BINARY, okYes, 0x80000000, false},
        {0x80000005, REG_BINARY, okNo, 6, false},
        {0x80000005, REG_BINARY, okYes, 0x80000006, false},
        {41, REG_DWORD, okNo, 42, false},
        // Apply Now, then Close: a signal without bit 31, no exit question.
        {7, REG_BINARY, {"set Recv 61", "click \"Apply Now\"", "click Close"}, 8, false},
        // An untouched Cancel asks, and nothing is signalled.
        {7, REG_BINARY, {"click Cancel", "answer yes"}, 7, true},
        // A refused OK (Immediate Reset cancelled) writes nothing.
        {7, REG_BINARY, {"click OK", "answer cancel", "click Cancel", "answer yes"}, 7, true},
    };
    for (const auto& c : cases) {
        Store s;
        s.setNumber(s.root(), "RevNumber", c.stored, c.storedType);
        Outcome r = Pelgrant(s, {}, c.script);
        std::string what = c.script.join(" / ").toStdString();
        EXPECT_EQ(0, r.status) << what << r.errors.toStdString();
        DWORD type = 0;
        EXPECT_EQ(c.next, s.number(s.root(), "RevNumber", &type)) << what;
        // A number that was written is REG_BINARY whatever it was before, so 41 as REG_DWORD
        // becomes 42 as REG_BINARY. Where nothing was signalled, the old type must stand as well.
        EXPECT_EQ(c.next == c.stored ? c.storedType : REG_BINARY, type) << what;
        // Compared both ways: a run that changed something must not ask whether to leave without
        // changes.
        EXPECT_EQ(c.exitQuestion, r.prompts.contains(QString::fromUtf8(kExitQuestion))) << what;
    }
}

TEST(Program, UnattendedRunChangesNothing) {
    Store s;
    QProcessEnvironment env = Environment(s);
    QProcess p;
    // Start() is passed by on purpose: it would name a script and a prompt log. Here the program
    // has neither, and nobody at its offscreen windows, yet it must come to an end by itself.
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PELGRANT_BIN), {});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(0, p.exitCode());
    // Without a prompt log the boxes go to standard error, with "|" where the log has a tab.
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError())
                    .contains(QString::fromUtf8(kExitQuestion).replace('\t', '|')));
    // The values of the default tree: no reload was signalled and no setting was written back.
    EXPECT_EQ(0u, s.number(s.root(), "RevNumber"));
    EXPECT_EQ(3u, s.number(s.root(), "KeepAlive"));
}

TEST(Program, ExitQuestionCanBeTurnedOff) {
    Store s;
    // Ticked once, never asked again.
    Outcome first = Pelgrant(s, {}, {"click Cancel", "answer yes checked"});
    EXPECT_EQ(0, first.status);
    EXPECT_TRUE(first.prompts.contains(QString::fromUtf8(kExitQuestion)));
    // The second script has no answer step. Its log starts empty because Start() removes the first
    // run's, so an empty list here means that nothing was asked.
    Outcome second = Pelgrant(s, {}, {"click Cancel"});
    EXPECT_EQ(0, second.status);
    EXPECT_TRUE(second.prompts.isEmpty()) << second.prompts.join("|").toStdString();
    Key profile;
    ASSERT_EQ(ERROR_SUCCESS, profile.open(HKEY_LOCAL_MACHINE, pelgrant::kProfilePath));
    // The tick is kept in the program's profile in the registry. The whole value is compared, so
    // no other notice was turned off along with the exit question.
    EXPECT_EQ(pelgrant::kFlagNoExitConfirm, pelgrant::ReadDwordOrThrow(profile.get(), "Flags"));
}

// A second store with the default tree, as another machine holds it. While
// the test reads it, it is the test's registry.
class OtherMachine {
public:
    OtherMachine() {
        // The import goes to the registry that the environment names at the moment, so the switch
        // must stand before it and last until the constructor ends.
        Switch to(path());
        pelgrant_test::importDefaultTree();
        // The server's root lies inside this store and has the folders "temp" and "logs", so that
        // names given relative to it lead to folders that exist.
        const std::string server = path().toStdString() + "/server";
        for (const char* sub : {"temp", "logs"}) std::filesystem::create_directories(server + "/" + sub);
        Key root = pelgrant::OpenKeyOrThrow(HKEY_LOCAL_MACHINE, pelgrant::kServerRootPath);
        root.setString("ServerRoot", server);
    }
    QString path() const { return dir_.path(); }
    // `key` is added to the server's root path as it is, so it is "" for the root itself or begins
    // with a backslash, as "\\Logs" does. A missing key or value throws and fails the test.
    DWORD number(const char* key, const char* name) const {
        Switch to(path());
        Key root = pelgrant::OpenKeyOrThrow(HKEY_LOCAL_MACHINE, std::string(pelgrant::kServerRootPath) + key);
        return pelgrant::ReadDwordOrThrow(root.get(), name);
    }
    std::string text(const char* key, const char* name) const {
        Switch to(path());
        Key root = pelgrant::OpenKeyOrThrow(HKEY_LOCAL_MACHINE, std::string(pelgrant::kServerRootPath) + key);
        return pelgrant::ReadStringOrThrow(root.get(), name);
    }

private:
    // Points this process at another registry for the length of a scope and puts the former one
    // back at its end, also when a read throws. The environment belongs to the whole process, so
    // no other thread may use the registry meanwhile.
    struct Switch {
        explicit Switch(const QString& to) : saved(qgetenv("TALVERN_REGISTRY")) {
            qputenv("TALVERN_REGISTRY", to.toUtf8());
        }
        ~Switch() { qputenv("TALVERN_REGISTRY", saved); }
        QByteArray saved;
    };
    // Removed together with the object, so an OtherMachine has to outlive every run whose agent
    // works on it.
    QTemporaryDir dir_;
};

TEST(Program, RemoteAgentChangesOnlyItsStore) {
    Store local;
    OtherMachine other;
    // After "exec:" comes the command to run as the agent: regtool on its standard input and
    // output, with the other store set in its environment alone. The program itself keeps the
    // local store, which is what lets the two be told apart.
    QString agent = QStringLiteral("exec:env TALVERN_REGISTRY=%1 %2 --stdio")
                        .arg(other.path(), QStringLiteral(REGTOOL_BIN));
    Outcome r = Pelgrant(local, {"-r", agent},
                         {"set Send 77", "page Logging", "set Master remote.log", "click OK", "answer no"});
    EXPECT_EQ(0, r.status) << r.errors.toStdString();
    // The local store keeps its defaults, 60 and 0. Had a write gone astray, one of the two would
    // show it.
    EXPECT_EQ(60u, local.number(local.root(), "SendTimeout"));
    EXPECT_EQ(0u, local.number(local.root(), "RevNumber"));

    EXPECT_EQ(77u, other.number("", "SendTimeout"));
    // The reload is signalled on the other machine as well: from 0, with the question answered no,
    // the number becomes 1 without bit 31.
    EXPECT_EQ(1u, other.number("", "RevNumber"));
    EXPECT_EQ("remote.log", other.text("\\Logs", "TransferLog"));
}

// The folder checks of another machine are its agent's: they speak of the
// account that owns that machine's store.
TEST(Program, RemoteFoldersAreCheckedByTheAgent) {
    // Only root may give files away, so under any other account the test cannot be set up and is
    // skipped.
    if (geteuid() != 0) GTEST_SKIP() << "needs to give the other store to another account";
    Store local;
    OtherMachine other;
    const std::string theirs = other.path().toStdString();
    // The account 65534, which the expected text calls "nobody", gets the store and the folders
    // the server uses. The agent has to judge folders by this owner, not by root, under which the
    // test and the agent run.
    for (const std::string& d :
         {theirs, theirs + "/server", theirs + "/server/temp", theirs + "/server/logs"})
        ASSERT_EQ(0, ::chown(d.c_str(), 65534, 65534));
    // This folder stays root's, and mode 0755 lets others enter but make no files. The mode is set
    // by a call of its own because the umask may have taken bits from the one it was created with.
    const std::string closed = theirs + "/closed";
    std::filesystem::create_directories(closed);
    ::chmod(closed.c_str(), 0755);
    QString agent = QStringLiteral("exec:env TALVERN_REGISTRY=%1 %2 --stdio")
                        .arg(other.path(), QStringLiteral(REGTOOL_BIN));
    // Each refused OK leaves the sheet open on the field, so one run goes through all four
    // refusals in turn and ends with values that are accepted. The folders of the first two and
    // the last refusal differ only in how they fail: closed, absent, absent above a file name.
    Outcome r = Pelgrant(local, {"-r", agent},
                         {"set \"Temp Dir\" " + QString::fromStdString(closed), "click OK",
                          "set \"Temp Dir\" " + QString::fromStdString(theirs + "/none"), "click OK",
                          "set \"Temp Dir\" temp", "page Logging", "set Master ../up.log", "click OK",
                          "set Master " + QString::fromStdString(theirs + "/nowhere/x.log"), "click OK",
                          "set Master remote.log", "click OK", "answer no"});
    EXPECT_EQ(0, r.status) << r.errors.toStdString() << r.prompts.join("\n").toStdString();
    const QString title = QStringLiteral("Talvern Server Properties\t");
    const QStringList boxes{
        title + "Temp Dir: the server's account nobody cannot make files in the folder " +
            QString::fromStdString(closed) + ".",
        title + "Temp Dir: the folder " + QString::fromStdString(theirs) +
            "/none does not exist on the server's machine.",
        title +
            "Master: give a file name alone (it is kept in the log folder) or a full path beginning with "
            "\"/\", without \"..\".",
        title + "Master: the folder " + QString::fromStdString(theirs) +
            "/nowhere does not exist on the server's machine."};
    for (const QString& b : boxes)
        EXPECT_TRUE(r.prompts.contains(b)) << b.toStdString() << "\n" << r.prompts.join("\n").toStdString();
    // Only the last values reached the store; none of the refused ones did.
    EXPECT_EQ("temp", other.text("", "TempDir"));
    EXPECT_EQ("remote.log", other.text("\\Logs", "TransferLog"));
}

// An sshd of the test's own on 127.0.0.1 whose one command is the agent
// over `registry`; ssh reaches it through a client configuration of its own.
class Sshd {
public:
    explicit Sshd(const QString& registry) {
        QString d = dir_.path();
        // Two key pairs: one by which the server proves itself to ssh, one by which the client
        // proves itself to the server.
        for (const char* key : {"host", "client"}) keygen(d + "/" + key);
        // Port 0 has the system choose a free port. The probe is closed before sshd starts, since
        // sshd could not bind the port while it is held.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port_ = probe.serverPort();
        probe.close();
        write(d + "/auth", read(d + "/client.pub"));
        // The client configuration checks host keys strictly, and nobody could answer ssh's
        // question about an unknown host. So the server's key is entered here beforehand.
        write(d + "/known", "127.0.0.1 " + read(d + "/host.pub"));
        // ForceCommand runs the agent whatever command the client asks for. The number is filled
        // in first: arg() replaces the lowest marker, so the port takes %1 and the next call fills
        // %2, %3 and %4 with the folder, the registry and regtool. StrictModes is off because the
        // key file lies in a temporary folder, not in a home with the permissions sshd expects.
        write(d + "/sshd_config",
              QStringLiteral("ListenAddress 127.0.0.1\nPort %1\nHostKey %2/host\n"
                             "AuthorizedKeysFile %2/auth\nStrictModes no\nUsePAM no\n"
                             "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                             "PidFile none\nForceCommand env TALVERN_REGISTRY=%3 %4 --stdio\n")
                  .arg(port_)
                  .arg(d, registry, QStringLiteral(REGTOOL_BIN))
                  .toUtf8());
        write(d + "/ssh_config",
              QStringLiteral("Host *\n  Port %1\n  IdentityFile %2/client\n"
                             "  UserKnownHostsFile %2/known\n  StrictHostKeyChecking yes\n")
                  .arg(port_)
                  .arg(d)
                  .toUtf8());
        // ssh reads no configuration named in the environment: a program of
        // the same name ahead on PATH hands it over.
        QDir().mkpath(d + "/bin");
        // The real ssh is named by its full path, as this script comes first on PATH and would
        // otherwise call itself. "$@" hands the program's arguments on unchanged, each as one
        // word.
        write(d + "/bin/ssh",
              QStringLiteral("#!/bin/sh\nexec /usr/bin/ssh -F %1/ssh_config \"$@\"\n").arg(d).toUtf8());
        QFile::setPermissions(d + "/bin/ssh", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // As root, sshd wants its privilege-separation folder, which the
        // package's service would make.
        if (geteuid() == 0) QDir().mkpath(QStringLiteral("/run/sshd"));
        // With -e sshd writes its log to standard error; the channels are merged so that the loop
        // below can read it as ordinary output.
        sshd_.setProcessChannelMode(QProcess::MergedChannels);
        // -D keeps sshd in the foreground. Otherwise it would go into the background as another
        // process, which this object could neither watch nor end.
        sshd_.start(QStringLiteral("/usr/sbin/sshd"), {"-D", "-e", "-f", d + "/sshd_config"});
        QByteArray log;
        // Ends with ok_ set once the server listens. When sshd ends early or says nothing for ten
        // seconds the wait fails, and the log so far becomes the reason that why() gives.
        while (sshd_.waitForReadyRead(10000)) {
            log += sshd_.readAll();
            if (log.contains("Server listening on")) {
                ok_ = true;
                break;
            }
        }
        if (!ok_) why_ = QString::fromUtf8(log);
    }
    ~Sshd() {
        // Ended before the members are destroyed, so that sshd no longer uses the keys and
        // settings when their folder is removed.
        sshd_.terminate();
        sshd_.waitForFinished();
    }
    bool ok() const { return ok_; }
    QString why() const { return why_; }
    QString bin() const { return dir_.path() + "/bin"; }

private:
    static void keygen(const QString& file) {
        // execute() waits until ssh-keygen is done, so both files, `file` and `file` with ".pub",
        // are there when the constructor reads them.
        QProcess::execute(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", file});
    }
    static QByteArray read(const QString& file) {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    static void write(const QString& file, const QByteArray& data) {
        QFile f(file);
        // The file is written out and closed when `f` goes out of scope, before sshd or ssh can
        // look at it.
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(data);
    }
    QTemporaryDir dir_;
    QProcess sshd_;
    int port_ = 0;
    bool ok_ = false;
    QString why_;
};

TEST(Program, OverSsh) {
    if (!QFile::exists(QStringLiteral("/usr/sbin/sshd"))) GTEST_SKIP() << "no sshd (openssh-server)";
    Store local;
    OtherMachine other;
    Sshd sshd(other.path());
    ASSERT_TRUE(sshd.ok()) << sshd.why().toStdString();

    QProcessEnvironment env = Environment(local);
    // Puts the wrapper ahead of the system's ssh. The rest of PATH is kept, since the wrapper's
    // shell and the program may need it.
    env.insert(QStringLiteral("PATH"), sshd.bin() + ":" + env.value(QStringLiteral("PATH")));
    // A bare machine name, without "exec:", makes the program go through ssh. From there on
    // everything must be as with a local agent.
    Outcome r = Pelgrant(local, {"-r", "127.0.0.1"}, {"set Recv 66", "click OK", "answer yes"}, env);
    EXPECT_EQ(0, r.status) << r.errors.toStdString();
    EXPECT_EQ(60u, local.number(local.root(), "RecvTimeout"));

    EXPECT_EQ(66u, other.number("", "RecvTimeout"));
    // From 0, with the question answered yes: the count 1 with bit 31 set.
    EXPECT_EQ(0x80000001u, other.number("", "RevNumber"));
}

// An agent that takes requests and never answers; it ends with the connection.
// An agent that never answers, with a child of its own; each writes its
// process number beside the script.
QString SilentAgent(const Store& s) {
    // The script goes to its own folder first, so the process numbers land in the store's folder,
    // where the tests look for them.
    const QString path = QString::fromStdString(s.folder()) + QStringLiteral("/silent.sh");
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Each number is written under another name and then moved, so a reader finds either no file
    // or a whole number. The shell becomes cat by exec and so keeps the number it wrote; cat
    // swallows the requests until its input closes. The sleep would last ten minutes and ends in
    // time only if the program ends the agent's children too.
    f.write(
        "#!/bin/sh\ncd \"$(dirname \"$0\")\"\necho $$ >agent.pid.new && mv agent.pid.new agent.pid\n"
        "sleep 600 &\necho $! >child.pid.new && mv child.pid.new child.pid\nexec cat >/dev/null\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return QStringLiteral("exec:") + path;
}

// Whether the process has ended (gone, or a zombie nobody reaps yet) within the time.
bool Ended(pid_t pid, int timeoutMs = 30000) {
    // The state is looked at before the deadline, so a time limit of 0 still gives one look; the
    // callers use that to ask whether a process is left over.
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        if (!status.is_open()) return true;
        // A zombie keeps its entry in /proc, with a line such as "State: Z (zombie)", until its
        // parent collects it. It counts as ended, because who collects an orphan, and when, is not
        // up to the program.
        for (std::string line; std::getline(status, line);)
            if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) return true;
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
}

pid_t PidIn(const std::string& path) {
    // Gives 0 when the file is not there or holds no number, which no agent can have; the callers
    // take it for "not started yet".
    std::ifstream in(path);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// Two ways out of a connection that never comes about. In the first case Cancel closes the
// Connecting window, then the machine dialog returns and is cancelled too; in the second the
// program gives up by itself after one second. Both end with the exit code 1.
TEST(Program, ConnectingEndsOnCancelOrAtTheLimit) {
    struct Case {
        const char* what;
        std::uint32_t limit;  // seconds; 0 leaves the default
        QStringList script;
        bool failureBox;
    } cases[] = {
        {"cancelled", 0, {"click Cancel", kBackToTheMachine, "click Cancel"}, false},
        {"time limit", 1, {kBackToTheMachine, "click Cancel"}, true},
    };
    for (const auto& c : cases) {
        Store s;
        // The limit is read from the program's profile, which has to be created first. With 0 no
        // value is written and the default stays in force, long enough for the cancel to come
        // before it.
        if (c.limit) {
            Key profile;
            ASSERT_EQ(ERROR_SUCCESS, profile.create(HKEY_LOCAL_MACHINE, pelgrant::kProfilePath));
            s.setNumber(profile.get(), "StoreTimeout", c.limit);
        }
        const QString agent = SilentAgent(s);
        Outcome r = Pelgrant(s, {"-r", agent}, c.script);
        EXPECT_EQ(1, r.status) << c.what << "\n" << r.errors.toStdString();
        const QStringList failed = {
            QStringLiteral("Talvern Server Properties\tFailed to connect to registry on \"") + agent +
            QStringLiteral("\".")};
        // The whole list is compared: a cancel is the operator's own doing and must bring no box,
        // while the time limit brings exactly one.
        EXPECT_EQ(c.failureBox ? failed : QStringList(), r.prompts) << c.what;
        // The agent given up ended with all it started (a cancel may come
        // before it started anything).
        for (const char* file : {"/agent.pid", "/child.pid"}) {
            const pid_t pid = PidIn(s.folder() + file);
            if (pid <= 0) continue;
            EXPECT_TRUE(Ended(pid, 10000)) << c.what << file;
            // Asked again without waiting, only to remove a process that outlived the check, so
            // that a failed test leaves none running.
            if (!Ended(pid, 0)) kill(pid, SIGKILL);
        }
    }
}

// Told to stop while it connects, the program ends its agent and all the
// agent started.
TEST(Program, TerminatedWhileConnectingEndsTheAgent) {
    Store s;
    const QString agent = SilentAgent(s);
    QProcess p;
    // The step waits for the machine dialog, which does not come while the agent stays silent, so
    // the program is held at its Connecting window until the signal.
    Start(p, s, {"-r", agent}, {kBackToTheMachine});
    ASSERT_TRUE(p.waitForStarted());
    QDeadlineTimer deadline(30000);
    while (PidIn(s.folder() + "/child.pid") <= 0 && !deadline.hasExpired()) QThread::msleep(20);
    // The agent writes its own number before its child's, so once child.pid can be read agent.pid
    // can be read too.
    const pid_t agentPid = PidIn(s.folder() + "/agent.pid"), child = PidIn(s.folder() + "/child.pid");
    ASSERT_GT(child, 0);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(30000));
    // 128 + 15 = 143 as an exit code of its own. The program must catch the signal and clean up; a
    // process that died of it would leave the agent's child running.
    EXPECT_EQ(128 + SIGTERM, p.exitCode());
    for (pid_t pid : {agentPid, child}) {
        EXPECT_TRUE(Ended(pid, 10000)) << pid;
        if (!Ended(pid, 0)) kill(pid, SIGKILL);
    }
}

TEST(Program, DefaultTreeOpensEveryPageWithoutABox) {
    Store s;
    // Goes to every page and, on Access Control, to each path of the default tree, since showing
    // an entry could bring up a box as well. A page or path that cannot be found stops the script,
    // and the exit code shows it.
    QStringList script = {"page Identity", "page Mapping", "page Users", "page Groups",
                          "page \"Access Control\""};
    for (const char* path :
         {"/~cycle-acc", "/~cycle-both", "/~cycle-err", "/~imagemap", "/~stats", "/~zero-ctrs"})
        script << QStringLiteral("select Path %1").arg(QLatin1String(path));
    script << "page \"Publishing Control\""
           << "page \"Key Ring\""
           << "page ASP"
           << "page Java"
           << "page \"Dir Listing\""
           << "page Logging"
           << "page Server"
           << "click Cancel"
           << "answer yes";
    Outcome r = Pelgrant(s, {}, script);
    EXPECT_EQ(0, r.status) << r.errors.toStdString();
    // Only the notices of the pages written at once, and the exit question.
    for (const QString& line : r.prompts)
        EXPECT_TRUE(line == QLatin1String(kNotice) || line == QLatin1String(kExitQuestion))
            << line.toStdString();
    // The loop above lets only two texts through. With one exit question for the one Cancel, six
    // notices remain, each shown once.
    EXPECT_EQ(7, r.prompts.size()) << r.prompts.join("\n").toStdString();
}

TEST(Program, RemoteTitle) {
    Store s;
    // No registry is named here: the agent inherits the environment and so works on the same
    // store, which is enough to see the title.
    QString agent = QStringLiteral("exec:%1 --stdio").arg(QStringLiteral(REGTOOL_BIN));
    // A script that ends with the sheet open names it.
    Outcome r = Pelgrant(s, {"-r", agent}, {"page Logging"});
    // 3 is the exit code for a script that ran out while a window was still open; that window's
    // title is then on standard error.
    EXPECT_EQ(3, r.status) << r.errors.toStdString();
    EXPECT_TRUE(r.errors.contains(QStringLiteral("\"Talvern Properties on ") + agent + "\""))
        << r.errors.toStdString();
}

TEST(Program, IdentityMappingChangesOnlyItsEntries) {
    Store s;
    // The identity is found by its host name, again without regard to capitals, and limits the
    // sheet to the entries under "/sales".
    AddIdentity(s, "V_00000001", "sales.example", "/sales");
    Key docs;
    // The key stays open through the run, and the values are read through it afterwards.
    ASSERT_EQ(ERROR_SUCCESS, docs.open(s.root(), "DocMap", KEY_ALL_ACCESS));
    docs.setString("/sales/x", "/srv/x");
    docs.setString("/other", "/srv/other");
    // On an identity's sheet the prefix is taken off: the stored "/sales/x" is listed as "/x".
    // Replace must put the prefix back, or the value would land at "/x" of the whole server.
    Outcome r = Pelgrant(s, {"-i", "SALES.example"},
                         {"page Mapping", "select Entries /x", "set \"Directory (Full local path)\" /srv/x2/",
                          "answer yes", "click Replace", "click OK", "answer no"});
    EXPECT_EQ(0, r.status) << r.errors.toStdString();
    std::string x, other, root;
    docs.queryString("/sales/x", x);
    docs.queryString("/other", other);
    docs.queryString("/", root);
    EXPECT_EQ("/srv/x2/", x);
    EXPECT_EQ("/srv/other", other);
    EXPECT_EQ("docroot", root);
}

// The log's lines once one of them is `line`, or all of them at the deadline.
QStringList WaitForPrompt(const QString& log, const QString& line, int timeoutMs = 60000) {
    // Opens the log afresh in each round, as it does not exist until the first box and grows while
    // the program runs. At the deadline it returns what there is, so callers have to check for the
    // line themselves; the lines then serve as the failure's text.
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QFile f(log);
        QStringList lines;
        if (f.open(QIODevice::ReadOnly))
            lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (lines.contains(line) || deadline.hasExpired()) return lines;
        QThread::msleep(20);
    }
}

// Under a real X server of each size, without a window manager: once its
// pages are there, the whole sheet lies on the screen.
TEST(Program, SheetOpensWholeOnTheScreen) {
    // Names a folder for pictures of the sheet. When the variable is not set, none are taken.
    const QString shots = qEnvironmentVariable("PELGRANT_SHOTS");
    for (const auto& [width, height] : {std::pair{800, 600}, std::pair{1600, 1000}}) {
        Store s;
        // Made before the process object and so destroyed after it: the X server outlives the
        // program that draws on it.
        talvern::test::Xvfb x(width, height);
        ASSERT_FALSE(x.display().empty()) << "no Xvfb";
        const QProcessEnvironment env = Environment(s, &x);
        QProcess p;
        // The Users page's notice comes once the sheet has all its pages;
        // the last step then waits for a control that never comes.
        const QString log = Start(p, s, {}, {"page Users", "focus \"No such control\""}, env);
        const QStringList seen = WaitForPrompt(log, QString::fromLatin1(kNotice));
        ASSERT_TRUE(seen.contains(QString::fromLatin1(kNotice))) << seen.join("\n").toStdString();
        const auto frame = x.window("^Talvern Server Properties$");
        ASSERT_TRUE(frame.has_value()) << width;
        EXPECT_GE(frame->x, 0) << width;
        EXPECT_GE(frame->y, 0) << width;
        EXPECT_LE(frame->x + frame->width, width) << width << " " << frame->width;
        EXPECT_LE(frame->y + frame->height, height) << width << " " << frame->y << "+" << frame->height;
        // Not a corner of the screen: the sheet is centred.
        EXPECT_LE(std::abs(2 * frame->x + frame->width - width), 2) << width;
        // A centred sheet has x + x + width equal to the screen's width. Halving an odd rest loses
        // a pixel: 801 on 1600 gives x = 399 and 2 * 399 + 801 = 1599. A difference of 2 allows
        // for being one pixel off.
        EXPECT_LE(std::abs(2 * frame->y + frame->height - height), 2) << width;
        if (!shots.isEmpty())
            x.shoot(
                QStringLiteral("%1/sheet-users-%2x%3.png").arg(shots).arg(width).arg(height).toStdString());
        // The script never gets past its last step, so the program is ended from here and its exit
        // code means nothing.
        p.terminate();
        p.waitForFinished(30000);
    }
}

// The shown windows named exactly `name` on `x`'s screen.
std::vector<std::string> Windows(const talvern::test::Xvfb& x, const std::string& name) {
    // xdotool takes the name as a regular expression. The anchors make it match the whole title,
    // but a character with a meaning of its own in `name` would not stand for itself. No match
    // gives an empty list.
    std::istringstream ids(
        talvern::test::Run({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, false,
                           {"DISPLAY=" + x.display()})
            .out);
    std::vector<std::string> out;
    for (std::string id; ids >> id;) out.push_back(id);
    return out;
}

// Waits until `count` windows named `name` are shown and the keyboard is in
// one of them other than `other`: a window is mapped before it is given the
// keyboard, and a key sent in between is lost. Returns that window, or ""
// at the time limit.
std::string WaitForKeyboard(const talvern::test::Xvfb& x, const std::string& name, int count,
                            const std::string& other = {}) {
    QDeadlineTimer deadline(30000);
    for (;;) {
        const std::vector<std::string> shown = Windows(x, name);
        // The window that has the keyboard, as xdotool prints it. The newline at its end is cut
        // off, or it would never equal one of the identifiers in `shown`.
        std::string focus =
            talvern::test::Run({"xdotool", "getwindowfocus"}, false, {"DISPLAY=" + x.display()}).out;
        while (!focus.empty() && std::isspace(static_cast<unsigned char>(focus.back()))) focus.pop_back();
        // The exact count matters as much as the focus: with 1 it also says that the box has gone,
        // with 2 that it has come up beside the sheet, which has the same title.
        if (static_cast<int>(shown.size()) == count && focus != other &&
            std::find(shown.begin(), shown.end(), focus) != shown.end())
            return focus;
        if (deadline.hasExpired()) return {};
        QThread::msleep(50);
    }
}

// With no window manager to hand it back, the keyboard returns to the sheet
// once a box over it is answered: its letters, typing and Apply Now work.
TEST(Program, KeyboardComesBackAfterABox) {
    Store s;
    talvern::test::Xvfb x(800, 600);
    ASSERT_FALSE(x.display().empty()) << "no Xvfb";
    const QProcessEnvironment env = Environment(s, &x);
    QProcess p;
    // Neither a script nor a prompt log is set, so the boxes are real windows and all input comes
    // through the X server, as from a person.
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PELGRANT_BIN), {});
    const std::string title = "Talvern Server Properties";
    // Sends the keys with a short pause between them to whichever window has the keyboard. That is
    // why each use follows a WaitForKeyboard that found the right one.
    const auto keys = [&x](std::vector<std::string> args) {
        args.insert(args.begin(), {"xdotool", "key", "--delay", "50"});
        talvern::test::Run(args, true, {"DISPLAY=" + x.display()});
    };
    const std::string sheet = WaitForKeyboard(x, title, 1);
    ASSERT_FALSE(sheet.empty());
    // The Identity page's notice, answered with Enter.
    keys({"ctrl+Tab"});
    // The box has the sheet's title, so it is recognised as the second window whose identifier is
    // not the sheet's.
    ASSERT_FALSE(WaitForKeyboard(x, title, 2, sheet).empty());
    keys({"Return"});
    // One window left, and the keyboard in the very window that had it at the start.
    ASSERT_EQ(sheet, WaitForKeyboard(x, title, 1));
    keys({"alt+s", "ctrl+a", "w", "w", "w", "period", "x", "alt+y"});
    // The keys are handled some time after xdotool has returned, so the store is polled instead of
    // read once.
    QDeadlineTimer deadline(20000);
    while (s.text(s.root(), "ServerName") != "www.x" && !deadline.hasExpired()) QThread::msleep(50);
    EXPECT_EQ("www.x", s.text(s.root(), "ServerName"));
    p.terminate();
    p.waitForFinished(30000);
}

// With a window manager, that frames the sheet only once it is shown, the
// title bar and borders lie on the screen too.
TEST(Program, SheetOpensWholeInAWindowManagersFrame) {
    if (!talvern::test::Openbox::installed()) GTEST_SKIP() << "no openbox or xprop";
    for (const auto& [width, height] : {std::pair{800, 600}, std::pair{1600, 1000}}) {
        Store s;
        talvern::test::Xvfb x(width, height);
        ASSERT_FALSE(x.display().empty()) << "no Xvfb";
        const QProcessEnvironment env = Environment(s, &x);
        // Started before the program, so that it is there to frame the sheet when that is shown.
        talvern::test::Openbox wm(x);
        ASSERT_TRUE(wm.running()) << width;
        QProcess p;
        const QString log = Start(p, s, {}, {"page Users", "focus \"No such control\""}, env);
        const QStringList seen = WaitForPrompt(log, QString::fromLatin1(kNotice));
        ASSERT_TRUE(seen.contains(QString::fromLatin1(kNotice))) << seen.join("\n").toStdString();
        const auto inside = [&](const talvern::test::Xvfb::Rect& f) {
            return f.x >= 0 && f.y >= 0 && f.x + f.width <= width && f.y + f.height <= height;
        };
        std::optional<talvern::test::Xvfb::Rect> frame;
        // The frame is added, and the sheet moved to suit it, only after the sheet is shown. So
        // the position is polled until it fits or ten seconds are over; the last one seen is kept
        // for the failure's text.
        QDeadlineTimer deadline(10000);
        do {
            frame = x.framed("^Talvern Server Properties$");
            if (frame && inside(*frame)) break;
            QThread::msleep(50);
        } while (!deadline.hasExpired());
        ASSERT_TRUE(frame.has_value()) << width;
        EXPECT_TRUE(inside(*frame)) << width << ": " << frame->x << "," << frame->y << " " << frame->width
                                    << "x" << frame->height;
        p.terminate();
        p.waitForFinished(30000);
    }
}

// A second start hands over to a copy editing the same store, and only to
// such a copy: pointed at another machine it runs on its own.
TEST(Program, SecondCopyHandsOverAndEnds) {
    // `raised` counts the requests to come forward that the first copy gets. Handing over gives 1
    // and exit code 0; in the other cases the copy runs by itself, gets nowhere and ends with 1.
    struct Case {
        QStringList args;
        int raised;
        int status;
    } cases[] = {
        {{}, 1, 0},
        {{"-r", "exec:false"}, 0, 1},
        // A command line it refuses is told, not handed over.
        {{"peer"}, 0, 1},
        {{"-x"}, 0, 1},
    };
    for (const auto& c : cases) {
        Store s;
        QProcessEnvironment env = Environment(s);
        // This process plays the first copy, so it has to look for its partner in the same runtime
        // folder as the program it starts.
        qputenv("XDG_RUNTIME_DIR", env.value(QStringLiteral("XDG_RUNTIME_DIR")).toUtf8());
        const std::string registry = env.value(QStringLiteral("TALVERN_REGISTRY")).toStdString();
        // The name is built from default options and this store's registry. Only a program started
        // without arguments on the same store arrives at the same name and finds this copy.
        talvern::ui::SingleInstance first(
            QString::fromStdString(pelgrant::InstanceName(pelgrant::Options(), registry.c_str())));
        ASSERT_EQ(talvern::ui::SingleInstance::Role::first, first.start());
        int raised = 0;
        QObject::connect(&first, &talvern::ui::SingleInstance::received, [&](quint32 kind, const QString&) {
            if (kind == 1) ++raised;
        });
        // The second copy waits for the first to have handled the message, so
        // this process answers it on its own event loop while the copy runs.
        QProcess p;
        // Only the log is set, not a script, so that the file's existence tells whether the copy
        // showed a box of its own.
        env.insert(QStringLiteral("PELGRANT_PROMPT_LOG"), QString::fromStdString(s.folder()) + "/prompts");
        p.setProcessEnvironment(env);
        QEventLoop loop;
        // Connected before the start, so that the end of a very short run still stops the loop.
        QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
        p.start(QStringLiteral(PELGRANT_BIN), c.args);
        loop.exec();
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(c.status, p.exitCode()) << what << p.readAllStandardError().toStdString();
        EXPECT_EQ(c.raised, raised) << what;
        // Handed over: it showed nothing of its own.
        EXPECT_EQ(c.raised == 0, QFile::exists(QString::fromStdString(s.folder()) + "/prompts")) << what;
    }
}

}  // namespace

#include "admin/core/access.h"
#include "admin/core/users.h"

namespace {

// Compares the whole text under the main window's caption; part of a text is not enough, and boxes
// of the wizard do not count.
bool Has(const Outcome& r, const QString& text) {
    return r.prompts.contains(QStringLiteral("Talvern Server Properties\t") + text);
}

TEST(Program, RealmsAndUsersThroughTheirDialogs) {
    Store s;
    // A refused OK leaves its dialog open, so the next "set Name" goes to the same dialog and a
    // Cancel closes it at the end. "staff" and "Alice" differ from existing names only in capitals
    // and must still be refused. A button that occurs in several groups is named with its group,
    // as in "Realm/New...".
    Outcome r = Pelgrant(s, {},
                         {"page Users",
                          "click Realm/New...",
                          "set Name Staff",
                          "click OK",
                          "click Realm/New...",
                          "set Name staff",
                          "click OK",
                          "set Name \"system accounts\"",
                          "click OK",
                          "click Cancel",
                          "select Realm \"Web Server\"",
                          "click User/New...",
                          "set Name alice",
                          "set Password secret1",
                          "set (again) secret1",
                          "click OK",
                          "click User/New...",
                          "set Name Alice",
                          "click OK",
                          "set Name bob",
                          "set Password a",
                          "set (again) b",
                          "click OK",
                          "click Cancel",
                          "click Close"});
    EXPECT_EQ(0, r.status) << r.errors.toStdString();
    for (const char* text : {"That realm already exists.", "That name is assigned to the NT native realm.",
                             "That user already exists.", "The two new passwords don't match."})
        EXPECT_TRUE(Has(r, QString::fromLatin1(text))) << text << "\n" << r.prompts.join("\n").toStdString();
    Key staff;
    // A new realm comes with its Administrators group, and the name keeps the capitals it was
    // typed with.
    EXPECT_EQ(ERROR_SUCCESS, staff.open(s.root(), "Authentication\\Basic\\Staff\\Groups\\Administrators"));
    // Neither the refused "Alice" nor "bob", whose passwords differ, was created.
    EXPECT_EQ((std::vector<std::string>{"alice"}), pelgrant::RealmUsers(s.root(), "Web Server"));
    // The password is checked through the function that compares a typed one with the stored form,
    // not by reading it.
    const std::string stored = pelgrant::StoredPassword(s.root(), "Web Server", "alice");
    EXPECT_TRUE(pelgrant::OldPasswordMatches(stored, "secret1")) << stored;
    // Written at once, so the server is told at exit.
    EXPECT_EQ(1u, s.number(s.root(), "RevNumber"));
}

// Keys as a person types them: each character its own key.
QStringList Keys(const char* text) {
    // Keys("ab") gives the two steps `key "a"` and `key "b"`. QLatin1Char takes one byte as one
    // character, so the text has to be Latin-1.
    QStringList out;
    for (const char* c = text; *c; ++c) out << QStringLiteral("key \"%1\"").arg(QLatin1Char(*c));
    return out;
}

TEST(Program, DialogsTakeTypingAndEnter) {
    Store s;
    pelgrant::CreateUser(s.root(), "Web Server", "carol", "");
    // No step sets a field or presses a button inside the dialogs. The keyboard must therefore
    // start in the first field of each, Tab must lead through the others in order, and Enter must
    // press the default button; if one of these failed, its entry would be missing below.
    QStringList script = {"page Users", "click Realm/New..."};
    script << Keys("Staff") << "key Return"
           << "select Realm \"Web Server\""
           << "click User/New..." << Keys("dave") << "key Return"
           << "select User carol"
           << "click Password..." << Keys("x") << "key Tab" << Keys("new1") << "key Tab" << Keys("new1")
           << "key Return"
           << "page Groups"
           << "click Group/New..." << Keys("crew") << "key Return"
           << "page \"Access Control\""
           << "click Path/New..." << Keys("/priv") << "key Return"
           << "focus \"First Classes\""
           << "click Class/New..." << Keys("10.*") << "key Return"
           << "click Close";
    Outcome r = Pelgrant(s, {}, script);
    EXPECT_EQ(0, r.status) << r.errors.toStdString();
    Key staff, crew, deny;
    EXPECT_EQ(ERROR_SUCCESS, staff.open(s.root(), "Authentication\\Basic\\Staff"));
    EXPECT_EQ(ERROR_SUCCESS, crew.open(s.root(), "Authentication\\Basic\\Web Server\\Groups\\crew"));
    // "dave" came in with his name alone, as Enter was pressed straight after it; carol was there
    // before the run.
    EXPECT_EQ((std::vector<std::string>{"carol", "dave"}), pelgrant::RealmUsers(s.root(), "Web Server"));
    EXPECT_TRUE(
        pelgrant::OldPasswordMatches(pelgrant::StoredPassword(s.root(), "Web Server", "carol"), "new1"));
    // A new path allows all: its first list (allow, then deny) gets the class.
    EXPECT_EQ((std::vector<std::string>{"all", "10.*"}),
              pelgrant::FillEntryList(s.root(), "Access\\Basic\\/priv", "*allow"));
    EXPECT_TRUE(
        Has(r, QStringLiteral("/priv has no users or groups yet: it is open to every client its classes "
                              "allow until you add some.")))
        << r.prompts.join("\n").toStdString();
}

TEST(Program, AccessControlFromAStartPath) {
    Store s;
    for (const char* p : {"/docs", "/docs/private"})
        pelgrant::CreateAccessPath(s.root(), std::string("Access\\Basic\\") + p, "Web Server");
    Key deny;
    // Only backslashes divide a registry path, so "/docs/private" with its slashes is the name of
    // a single key, and "*deny" is a list below it.
    ASSERT_EQ(ERROR_SUCCESS, deny.open(s.root(), "Access\\Basic\\/docs/private\\*deny", KEY_ALL_ACCESS));
    deny.setString("0001", "10.*");
    // The start path "/docs/private/x" has no entry, so the sheet shows "/docs/private", the
    // nearest one above, and the classes go there. Denying ALL after an allow list brings a
    // question; the answer no leaves that class out. At the end Path/New is accepted with the path
    // it offers.
    Outcome r =
        Pelgrant(s, {"-a", "/docs/private/x"},
                 {"select \"First Classes\" all", "click Class/New...", "set Class 192.168.*", "click OK",
                  "select \"First Classes\" all", "click Class/New...", "set Class *.sales", "click OK",
                  "select \"Second Classes\" 10.*", "click Class/New...", "set Class ALL", "click OK",
                  "answer no", "click Path/New...", "click OK", "click Close"});
    EXPECT_EQ(0, r.status) << r.errors.toStdString();
    EXPECT_TRUE(Has(r, QString::fromLatin1(pelgrant::kDnsNotice))) << r.prompts.join("\n").toStdString();
    EXPECT_TRUE(
        Has(r, QStringLiteral("Allow, then deny \"all\" would cause all access to be denied. Is this what "
                              "you want?")));
    // A class by name, "*.sales", can be matched only if the server looks up the names of its
    // clients, so adding it turns the lookup on and tells the operator.
    EXPECT_EQ(1u, s.number(s.logs(), "DNSRevLookup"));
    // Both classes were added while "all" was selected, yet they stand at the end in the order
    // they came: a new class does not go in behind the selected one.
    EXPECT_EQ((std::vector<std::string>{"all", "192.168.*", "*.sales"}),
              pelgrant::FillEntryList(s.root(), "Access\\Basic\\/docs/private", "*allow"));
    // The refused ALL is not here, and the entry made before the run is unchanged.
    EXPECT_EQ((std::vector<std::string>{"10.*"}),
              pelgrant::FillEntryList(s.root(), "Access\\Basic\\/docs/private", "*deny"));
    // The dialog offered the start path.
    EXPECT_EQ("Web Server", pelgrant::PathRealm(s.root(), "Access\\Basic\\/docs/private/x"));
}

TEST(Program, PublishingStartOpensOnItsPage) {
    Store s;
    Key profile;
    ASSERT_EQ(ERROR_SUCCESS, profile.create(HKEY_LOCAL_MACHINE, pelgrant::kProfilePath));
    // Every notice but the Publishing Control page's is turned off.
    pelgrant::WriteBinaryOrThrow(profile.get(), "Flags", 0x0B);
    // With the other notices off, the first box can only come from the Publishing Control page.
    // That shows which page the sheet opened on, without a step that asks for it.
    Outcome r = Pelgrant(s, {"-p", "/up"}, {"click Cancel", "answer yes"});
    EXPECT_EQ(0, r.status) << r.errors.toStdString();
    ASSERT_FALSE(r.prompts.isEmpty());
    EXPECT_EQ(QString::fromLatin1(kNotice), r.prompts.first());
}

std::string Text(HKEY root, const std::string& key, const std::string& name) {
    Key k;
    std::string v;
    if (k.open(root, key) != ERROR_SUCCESS || k.queryString(name, v) != ERROR_SUCCESS) return "<none>";
    return v;
}

// The wizard's pages from the host test to the report, for one new identity.
QStringList WizardRun(const QString& host, const QString& nickname, const QString& root,
                      const QStringList& cgi = {"check \"Share CGI programs with other identities.\" on"}) {
    // The callers count on this order: one inserts a step at index 3, after the Next that leaves
    // the host page, and another takes off the last step, Done.
    QStringList script = {QStringLiteral("set \"Host name\" %1").arg(host),
                          "click Test",
                          "click Next",
                          "click Next",
                          QStringLiteral("set \"Identity nickname (URL prefix)\" %1").arg(nickname),
                          "click Next",
                          QStringLiteral("set \"Identity root\" %1").arg(root),
                          "click Next"};
    script << cgi << "click Next"
           << "click Next"
           << "set \"Anonymous account\" nobody"
           << "click Next"
           << "click Next"
           << "click Done";
    return script;
}

TEST(Wizard, NewIdentityWithPrivateAndSharedCgi) {
    Store s;
    const std::string t = s.folder() + "/T";
    Outcome r = Pelgrant(s, {"-n"}, WizardRun("127.0.0.2", "sales", QString::fromStdString(t + "/sales")));
    ASSERT_EQ(0, r.status) << r.errors.toStdString() << r.prompts.join("\n").toStdString();
    EXPECT_TRUE(r.prompts.contains(QStringLiteral("New Identity Wizard\t") +
                                   QString::fromLatin1(pelgrant::kHostValid)))
        << r.prompts.join("\n").toStdString();
    for (const char* d : {"htdocs", "cgi-src", "cgi-shl", "cgi-shl-prot", "cgi-win"})
        EXPECT_TRUE(std::filesystem::is_directory(t + "/sales/" + d)) << d;
    HKEY root = s.root();
    EXPECT_EQ(t + "/sales/htdocs/", Text(root, "DocMap", "/sales/"));
    // The identity has script folders of its own and, through the "shr-" mappings, those shared
    // with others, because the script ticked the box for sharing.
    for (const char* p : {"/sales/cgi-shl/", "/sales/cgi-bin/", "/sales/auth/", "/sales/shr-cgi-shl/",
                          "/sales/shr-cgi-bin/", "/sales/shr-auth/"})
        EXPECT_NE("<none>", Text(root, "ShellExeMap", p)) << p;
    for (const char* p : {"/sales/cgi-win/", "/sales/shr-cgi-win/"})
        EXPECT_NE("<none>", Text(root, "WinExeMap", p)) << p;
    // The site is open to all, while its "auth" part is for the Administrators group alone.
    EXPECT_EQ("all", Text(root, "Access\\Basic\\/sales\\*allow", "0001"));
    EXPECT_EQ("group Administrators", Text(root, "Access\\Basic\\/sales/auth\\Web Server", "0001"));
    Key publish;
    EXPECT_EQ(ERROR_SUCCESS, publish.open(root, "Access\\Publish\\/sales"));
    // An identity with an address of its own is filed under that address in each MultiHome list.
    EXPECT_EQ("127.0.0.2", Text(root, "MultiHome\\HostName", "127.0.0.2"));
    EXPECT_EQ("/sales", Text(root, "MultiHome\\URLPrefix", "127.0.0.2"));
    EXPECT_EQ("", Text(root, "MultiHome\\TransferLog", "127.0.0.2"));
    EXPECT_NE("<none>", Text(root, "MultiHome\\AdminEmail", "127.0.0.2"));
    EXPECT_EQ("nobody", Text(root, "MultiHome\\AnonAccount", "127.0.0.2"));
    const std::string report = talvern::test::ReadFile(t + "/sales/" + pelgrant::kReportName);
    // rfind gives the last occurrence, so 0 says both that the report begins with its title and
    // that the title is not repeated further down.
    EXPECT_EQ(0u, report.rfind("Talvern Identity Wizard - Setup Transcript and Report\n"));
    EXPECT_NE(std::string::npos, report.find("\n-- end of report --\n"));
    // The wizard alone does not have the server reload.
    EXPECT_EQ(0u, s.number(s.root(), "RevNumber"));
}

TEST(Wizard, RefusalsAndTheIplessChoice) {
    struct Case {
        const char* what;
        QStringList script;
        const char* prompt;  // a box the run shows
        int status;
    } cases[] = {
        {"nickname",
         {"set \"Host name\" 127.0.0.2", "click Test", "click Next", "click Next",
          "set \"Identity nickname (URL prefix)\" sa-les", "click Cancel"},
         "New Identity Wizard\tLetters and numbers only, please.",
         1},
        {"host in use",
         {"set \"Host name\" SHOP.example", "click Test", "click Cancel"},
         "New Identity Wizard\tThis host name is already in use as an identity.",
         1},
        {"not this machine",
         {"set \"Host name\" 192.0.2.1", "click Test", "click Cancel"},
         "New Identity Wizard\tThe hostname resolves to an IP address not answered by this system.",
         1},
    };
    for (const auto& c : cases) {
        Store s;
        AddIdentity(s, "10.9.9.9", "shop.example");
        Outcome r = Pelgrant(s, {"-n"}, c.script);
        EXPECT_EQ(c.status, r.status) << c.what << r.errors.toStdString();
        EXPECT_TRUE(r.prompts.contains(QString::fromUtf8(c.prompt))) << c.what << "\n"
                                                                     << r.prompts.join("\n").toStdString();
    }
    // The address of an identity forces the IP-less choice: its box cannot be cleared.
    Store s;
    AddIdentity(s, "127.0.0.1", "localhost");
    const std::string t = s.folder() + "/T";
    QStringList script = WizardRun("127.0.0.1", "loc", QString::fromStdString(t + "/loc"));
    // Index 3 lies between the two Next steps: the host page has been left and the page with this
    // box is open.
    script.insert(3, "check \"IP-less identity (requires browsers to send hostname)\" off");
    Outcome refused = Pelgrant(s, {"-n"}, script);
    // 4 is the exit code for a script step that cannot be done: here, clearing a box that the
    // program holds ticked.
    EXPECT_EQ(4, refused.status);
    // Runs on the same store as the refused attempt, so it also shows that the attempt left
    // nothing behind that stands in the way.
    Outcome r = Pelgrant(s, {"-n"}, WizardRun("127.0.0.1", "loc", QString::fromStdString(t + "/loc")));
    ASSERT_EQ(0, r.status) << r.errors.toStdString();
    // An identity without an address of its own is named "V_" and eight digits taken from
    // NextVirtIndex. The first gets 0, and the counter then stands at 1.
    EXPECT_EQ("127.0.0.1", Text(s.root(), "MultiHome\\HostName", "V_00000000"));
    EXPECT_EQ(1u, s.number(pelgrant::OpenKeyOrThrow(s.root(), "MultiHome").get(), "NextVirtIndex"));
}

TEST(Wizard, SharedNicknameSkipsToTheLogAndBack) {
    Store s;
    const std::string t = s.folder() + "/T";
    std::filesystem::create_directories(t + "/x");
    // An identity that already uses "/sales", with its documents mapped below to a folder that
    // exists. A new identity with the same nickname may share all this if the operator agrees.
    AddIdentity(s, "10.9.9.9", "shop.example", "/sales");
    Key docs;
    ASSERT_EQ(ERROR_SUCCESS, docs.open(s.root(), "DocMap", KEY_ALL_ACCESS));
    docs.setString("/sales/", t + "/x/");
    // Agreeing to share jumps from the nickname to the log page, as root and CGI are already
    // settled. Back must return over the same gap, and the question comes again for the nickname
    // set there.
    Outcome r =
        Pelgrant(s, {"-n"},
                 {"set \"Host name\" 127.0.0.2", "click Test", "click Next", "click Next",
                  "set \"Identity nickname (URL prefix)\" Sales", "answer yes", "click Next",
                  // The log page, then back to the nickname.
                  "check \"Log accesses in a separate log file\" off", "click Back",
                  "set \"Identity nickname (URL prefix)\" sales", "answer yes", "click Next", "click Next",
                  "set \"Anonymous account\" nobody", "click Next", "click Next", "click Done"});
    ASSERT_EQ(0, r.status) << r.errors.toStdString() << r.prompts.join("\n").toStdString();
    // With no identity root entered, the report goes into the folder that the shared mapping leads
    // to.
    const std::string report = talvern::test::ReadFile(t + "/x/" + pelgrant::kReportName);
    for (const char* text :
         {"Talvern Identity Wizard - Setup Transcript and Report", "This identity shares the same mappings",
          "STEP 1: IDENTITY ASSIGNMENTS", "NOTES"})
        EXPECT_NE(std::string::npos, report.find(text)) << text << report;
    // Sharing makes no mappings of its own, and the prefix is stored as the existing identity has
    // it, not as "Sales" was typed.
    EXPECT_EQ("<none>", Text(s.root(), "DocMap", "/sales/cgi-shl/"));
    EXPECT_EQ("/sales", Text(s.root(), "MultiHome\\URLPrefix", "127.0.0.2"));
}

TEST(Wizard, HtdocsThatIsAFileStopsTheRunAndLeavesNothingMade) {
    Store s;
    const std::string t = s.folder() + "/T";
    std::filesystem::create_directories(t + "/sales");
    // A file where the wizard needs a folder, so creating the folder fails in the middle of the
    // run, after other things may have been made.
    std::ofstream(t + "/sales/htdocs") << "a file";
    QStringList script = WizardRun("127.0.0.2", "sales", QString::fromStdString(t + "/sales"));
    script.removeLast();  // Done: the run stays on its page
    script << "click Cancel";
    Outcome r = Pelgrant(s, {"-n"}, script);
    EXPECT_EQ(1, r.status);
    bool shown = false;
    // Only the beginning and the end of the message are compared; the reason between them comes
    // from elsewhere and is left open.
    for (const QString& p : r.prompts)
        shown = shown || (p.startsWith(QStringLiteral("New Identity Wizard\tFailed to create directory ") +
                                       QString::fromStdString(t + "/sales/htdocs")) &&
                          p.endsWith(QStringLiteral("\\n\\nThe wizard took back what it had made.")));
    EXPECT_TRUE(shown) << r.prompts.join("\n").toStdString();
    // The folder and the file that were there stay; the run's transcript does not.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(t + "/sales"))
        names.push_back(e.path().filename());
    // Exactly the file made above: no CGI folder and no transcript is left beside it.
    EXPECT_EQ(std::vector<std::string>{"htdocs"}, names);
    EXPECT_EQ("<none>", Text(s.root(), "MultiHome\\HostName", "127.0.0.2"));
}

// The key ring at start: made when missing, asked for when its saved
// password fails, left alone when it cannot be read.
struct RingStart {
    Store s;
    // Set from `s`, which is declared before it and so already exists. It is the ring that the
    // store comes with, at the place where the program looks for it.
    std::string ring = s.folder() + "/Talvern.Key";
    Key crypt;
    RingStart() { crypt.open(HKEY_LOCAL_MACHINE, pelgrant::kCryptParamsPath, KEY_ALL_ACCESS); }
    std::string saved() {
        std::string v;
        return crypt.queryString("KeyPassword", v) == ERROR_SUCCESS ? v : "<none>";
    }
};

const char* kNoRing =
    "Talvern Server Properties\tNo key ring exists. We will create one for you now.\\n\\nNOTE: You must set "
    "a "
    "password in the following dialog.";

TEST(Program, MissingKeyRingIsMadeWithTheOperatorsPassword) {
    RingStart r;
    std::filesystem::remove(r.ring);
    // The first steps belong to the password dialog, which comes before the sheet. Opening the Key
    // Ring page afterwards shows that the new ring is in use at once.
    Outcome o = Pelgrant(r.s, {},
                         {"set Password \"P w\"", "set Again \"P w\"", "check \"Save Password\" on",
                          "click OK", "page \"Key Ring\"", "click Close"});
    EXPECT_EQ(0, o.status) << o.errors.toStdString();
    // A saved password is a change: the server reloads and opens the ring with it.
    EXPECT_EQ(1u, r.s.number(r.s.root(), "RevNumber") & 0x7FFFFFFFu);
    ASSERT_FALSE(o.prompts.isEmpty());
    EXPECT_EQ(kNoRing, o.prompts[0].toStdString());
    // Another program opens the ring with the typed password, blank included. So the file is real
    // PKCS #12 and does not depend on this program to be read.
    const auto info =
        talvern::test::Run({"openssl", "pkcs12", "-info", "-nokeys", "-in", r.ring, "-passin", "pass:P w"});
    EXPECT_EQ(0, info.status) << info.out;
    // The password must not stand in the registry as typed, but has to come back whole from its
    // protected form.
    EXPECT_EQ(std::string::npos, r.saved().find("P w"));
    EXPECT_TRUE(talvern::IsProtectedSecret(r.saved())) << r.saved();
    EXPECT_EQ("P w", talvern::RevealSecret(r.saved()));
}

TEST(Program, WrongSavedPasswordIsAskedForAndNoKeyRingLeavesThePageOut) {
    RingStart r;
    // Protected in the proper way but the wrong password, so it can be read and still does not
    // open the ring.
    r.crypt.setString("KeyPassword", talvern::ProtectSecret("wrong"));
    // The right one typed, not saved: the page is there and the wrong one is gone.
    Outcome o = Pelgrant(r.s, {},
                         {"set Password \"" + QString::fromLatin1(pelgrant_test::kRingPassword) + "\"",
                          "click OK", "page \"Key Ring\"", "click Cancel", "answer yes"});
    EXPECT_EQ(0, o.status) << o.errors.toStdString();
    ASSERT_FALSE(o.prompts.isEmpty());
    EXPECT_EQ("Talvern Server Properties\tUnable to open key ring " + r.ring + ": the password is wrong.",
              o.prompts[0].toStdString());
    // The typed password was not to be saved, and the one that failed is removed instead of being
    // tried again at the next start.
    EXPECT_EQ("<none>", r.saved());

    // Nothing is saved any more, so the program asks again. "No Key Ring" goes on without the
    // ring: the sheet opens, but the step to the page fails with 4 and names it.
    o = Pelgrant(r.s, {}, {"click \"No Key Ring\"", "page \"Key Ring\""});
    EXPECT_EQ(4, o.status) << o.errors.toStdString();
    EXPECT_TRUE(o.errors.contains("Key Ring")) << o.errors.toStdString();
}

// A key pair for www.example in the store's ring, certified by an
// authority of the test's own.
void CertifyRing(const RingStart& r) {
    // The ASSERT macros only leave this function, not the test that calls it. A caller has to wrap
    // the call in ASSERT_NO_FATAL_FAILURE, or it would go on with half a ring.
    keyring::Kit kit;
    ASSERT_EQ(keyring::Status::kOk, kit.open(r.ring, pelgrant_test::kRingPassword));
    keyring::Bytes request;
    ASSERT_TRUE(kit.generateKeyPair(
        pelgrant::NewKeyPairName("www.example", "Web", "Org", "Town", "Kent", "GB"), 2048, request));
    const std::string d = r.s.folder() + "/";
    std::FILE* out = std::fopen((d + "req.pem").c_str(), "w");
    ASSERT_NE(nullptr, out);
    pelgrant::WriteRequestFile(out, 0, "Ann", "ann@x", {}, request);
    // Closed here so that the whole request is on disk before openssl reads it.
    std::fclose(out);
    using talvern::test::Run;
    // The authority is a self-signed certificate with a key of its own; the next command signs the
    // request with it. Everything lies in the store's folder and goes with it.
    ASSERT_EQ(
        0, Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-subj", "/O=Test Authority", "-days", "30", "-keyout", d + "ca.key", "-out", d + "ca.pem"})
               .status);
    ASSERT_EQ(
        0, Run({"openssl", "x509", "-req", "-in", d + "req.pem", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                "-CAcreateserial", "-days", "5", "-outform", "DER", "-out", d + "www.der"})
               .status);
    std::ifstream in(d + "www.der", std::ios::binary);
    // The extra parentheses round the first iterator keep the line from being read as the
    // declaration of a function.
    const keyring::Bytes der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Done before the import, with the certificate in hand, so that the pair's name agrees with
    // the certificate that is to be joined to it.
    pelgrant::AlignKeyPairName(kit, der);
    ASSERT_TRUE(kit.importCertificates(pelgrant::CertificateWrapper(der)));
}

// The server opens the ring only with the saved password: with a certified
// pair and none saved, the page and the password dialog say so.
TEST(Program, KeyRingSaysWhenTheServerCannotOpenIt) {
    RingStart r;
    ASSERT_NO_FATAL_FAILURE(CertifyRing(r));
    // Takes away the password that the store came with. From here on the program can open the ring
    // with a typed one, but the server has none to use.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValue(r.crypt.get(), "KeyPassword"));
    // The "focus" steps are the real checks: a control that is not shown would stop the script.
    // The warning is looked for on the page and again in the dialog while "Save Password" is not
    // yet ticked.
    Outcome o =
        Pelgrant(r.s, {},
                 {"set Password \"" + QString::fromLatin1(pelgrant_test::kRingPassword) + "\"", "click OK",
                  "page \"Key Ring\"", "focus \"Password not saved\"", "click \"Key Ring Password...\"",
                  "set Password \"n w\"", "set Again \"n w\"", "focus \"Password not saved\"",
                  "check \"Save Password\" on", "click OK", "click Close"});
    EXPECT_EQ(0, o.status) << o.errors.toStdString();
    EXPECT_EQ(QStringList{QString::fromLatin1(kNotice)}, o.prompts);
    EXPECT_EQ("n w", talvern::RevealSecret(r.saved()));
}

// Through the windows: the wizard refuses the ring as its request file and
// keeps the page; another file then gets the request and the ring one pair.
TEST(Program, KeyPairWizardNeverWritesOverTheRing) {
    RingStart r;
    r.s.setNumber(r.s.root(), "RevNumber", 0);
    Key root;
    ASSERT_EQ(ERROR_SUCCESS, root.open(r.s.root(), "", KEY_ALL_ACCESS));
    // Gives the wizard's list of names the entry that the script selects.
    ASSERT_EQ(ERROR_SUCCESS, root.setString("ServerName", "www.example"));
    const QString ring = QString::fromStdString(r.ring),
                  req = QString::fromStdString(r.s.folder() + "/req.pem");
    // The ring's bytes before the run, to be compared with the backup afterwards.
    std::ifstream in(r.ring, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The refused file name leaves the wizard on the same page, so the second "set" finds the same
    // field. Without that the steps after it would no longer fit the pages.
    Outcome o = Pelgrant(r.s, {},
                         {"page \"Key Ring\"",
                          "click \"New Key Pair...\"",
                          "click Next",
                          "select \"Select CN\" www.example",
                          "click Next",
                          "set \"Organization or Company\" Org",
                          "click Next",
                          "set \"Locality (City)\" Town",
                          "set \"State or Province\" Kent",
                          "set \"Country (abbrev.)\" GB",
                          "click Next",
                          "set \"Requestor's Name\" Ann",
                          "set \"Requestor's email\" ann@x",
                          "click Next",
                          "set \"Specify the file for the request\" \"" + ring + "\"",
                          "click Next",
                          "set \"Specify the file for the request\" \"" + req + "\"",
                          "click Next",
                          "click Next",
                          "click Done",
                          "click Close"});
    EXPECT_EQ(0, o.status) << o.errors.toStdString();
    EXPECT_TRUE(o.prompts.contains("Key Generation Failed\t" + ring +
                                   " is the server's key ring. Choose another file."))
        << o.prompts.join("\n").toStdString();
    // Position 0: the request file begins with a rule of 48 "=" signs, so it was written from its
    // start.
    EXPECT_EQ(0u, talvern::test::ReadFile(req.toStdString()).find(std::string(48, '=')));
    keyring::Kit kit;
    ASSERT_EQ(keyring::Status::kOk, kit.open(r.ring, pelgrant_test::kRingPassword));
    // One pair, not two: the attempt with the refused file left nothing in the ring.
    EXPECT_EQ(1u, kit.ring().pairs.size());
    std::ifstream bak(r.ring + ".bak", std::ios::binary);
    // The backup holds the ring as it was before the pair was added, byte for byte.
    EXPECT_EQ(before, std::string((std::istreambuf_iterator<char>(bak)), std::istreambuf_iterator<char>()));
}

TEST(Program, UnreadableKeyRingIsNeverReplaced) {
    RingStart r;
    { std::ofstream(r.ring, std::ios::trunc) << "not a key ring"; }
    // Noted after the damage is done, so that any later write to the file shows, even one with the
    // same content.
    const auto before = std::filesystem::last_write_time(r.ring);
    Outcome o = Pelgrant(r.s, {}, {"page \"Key Ring\""});
    // The ring cannot be opened, so its page is left out and the step to it fails.
    EXPECT_EQ(4, o.status) << o.errors.toStdString();
    ASSERT_FALSE(o.prompts.isEmpty());
    EXPECT_EQ("Talvern Server Properties\tUnable to open key ring " + r.ring, o.prompts[0].toStdString());
    std::ifstream in(r.ring);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ("not a key ring", text);
    EXPECT_EQ(before, std::filesystem::last_write_time(r.ring));
    // A backup is a sign that the ring was about to be rewritten, so there must be none.
    EXPECT_FALSE(std::filesystem::exists(r.ring + ".bak"));
    // A ring of mode 0 that this account cannot read stays as it is too.
    if (geteuid() != 0) {
        // Left out for root, who may read a file whatever its mode. The ring made here is a proper
        // one, so that the mode alone keeps the program from it.
        keyring::Kit kit;
        ASSERT_TRUE(kit.create(r.ring, "pw"));
        chmod(r.ring.c_str(), 0);
        o = Pelgrant(r.s, {}, {"page \"Key Ring\""});
        EXPECT_EQ(4, o.status);
        struct stat st {};
        // stat needs no right to the file itself, so it works on mode 0. A ring made anew or
        // opened up by the program would show another mode.
        ASSERT_EQ(0, stat(r.ring.c_str(), &st));
        EXPECT_EQ(0u, st.st_mode & 0777);
    }
}

}  // namespace
