// Network drives against a real share: the suite's sshd on 127.0.0.1 and a
// desktop session (bus, GVfs) of the test's own, without windows.
#include "editor/core/core/network_drives.h"
#include "editor/core/tests/desktop_session.h"
#include "editor/core/ui/drive_dialogs.h"
#include "platform/publish/tests/peer.h"
#include "platform/publish/tests/sshd_peer.h"
#include "platform/testsupport/loopback.h"
#include "platform/testsupport/run.h"
#include "platform/testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <iostream>
#include <memory>

using namespace pennwick;
using pennwick_test::DesktopSession;
using publish_test::SshdPeer;

namespace {

// The test helpers hand out std::string and the code under test takes QString; the bytes are read
// as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

// The drive tests' ports: the sshd's, then the FTP server's.
constexpr int kPortLow = 35000, kPortHigh = 35099, kFtpLow = 35100, kFtpHigh = 35499;

TEST(NetworkDrives, AddressesOfTheFourKindsWithAServerAreTaken) {
    const struct {
        const char* address;
        bool taken;
    } cases[] = {
        {"sftp://server/folder", true}, {"SMB://server/share", true}, {"ftp://user@server:2121/", true},
        {"dav://server/dav/", true},    {"  sftp://server  ", true},  {"http://server/", false},
        {"file:///home", false},        {"sftp://", false},           {"sftp:///folder", false},
        {"/home/someone", false},       {"server/folder", false},     {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetworkDriveAddress(QString::fromUtf8(c.address)), c.taken) << c.address;
}

TEST(NetworkDrives, ShareOfPathIsTheShareWhoseFolderHoldsIt) {
    // The second share has no local folder. Its empty path must not count as the start of every
    // path, or "/home/y.htm" below would be found in it.
    const QList<NetworkShare> shares = {{"a", "sftp://a/", "/run/user/0/gvfs/sftp:host=a"},
                                        {"b", "ftp://b/", ""}};
    // The result points into the list passed in, so it is good only as long as that list is.
    EXPECT_EQ(ShareOfPath(shares, "/run/user/0/gvfs/sftp:host=a/x/y.htm"), &shares[0]);
    EXPECT_EQ(ShareOfPath(shares, "/run/user/0/gvfs/sftp:host=a"), &shares[0]);
    // "sftp:host=ab" begins with the text "sftp:host=a" but is another folder, so a match has to
    // end where a path part ends.
    EXPECT_EQ(ShareOfPath(shares, "/run/user/0/gvfs/sftp:host=ab/y.htm"), nullptr);
    EXPECT_EQ(ShareOfPath(shares, "/home/y.htm"), nullptr);
}

TEST(NetworkDrives, FailuresAreWordedByWhatHappened) {
    const QString address = QStringLiteral("sftp://publisher@example.test/site");
    // The address has a user and a folder, yet the messages name just the server. A detail from
    // the desktop follows on a second line, which is left out when the detail is empty.
    EXPECT_EQ(DriveResultText({DriveOutcome::refused, "Permission denied"}, address),
              "The server example.test refused the user name or password.\nError (Permission denied)");
    EXPECT_EQ(DriveResultText({DriveOutcome::unreachable, {}}, address),
              "The server example.test could not be reached.");
    // An empty text means there is nothing to tell the user, which holds for a cancelled job as
    // well as for one that worked.
    EXPECT_TRUE(DriveResultText({DriveOutcome::cancelled, {}}, address).isEmpty());
    EXPECT_TRUE(DriveResultText({DriveOutcome::done, {}}, address).isEmpty());
}

// One connection or disconnection, its questions answered as set here.
struct Attempt {
    int keyAnswer = 0;      // to an unknown host key: 0 trusts it, -1 declines
    QStringList passwords;  // given in turn; when none is left, declined
    int answerAfterMs = 0;  // how long the password takes to come
    QStringList hostKeys;   // the fingerprints shown
    QStringList users;      // the user names offered with each password question
    DriveResult result;

    // Runs one job to its end and returns whether it finished within 60 seconds. How it ended is
    // in result, so a refusal still returns true. The questions are answered by the handlers below
    // while the wait runs the event loop, and they are recorded for the test to count.
    bool run(const QString& address, bool connect = true) {
        NetworkDriveJob job;
        QObject::connect(&job, &NetworkDriveJob::HostKeyUnknown, &job,
                         [&](const QString& host, const QString& key) {
                             EXPECT_EQ(host, "127.0.0.1");
                             hostKeys << key;
                             job.AnswerQuestion(keyAnswer);
                         });
        QObject::connect(&job, &NetworkDriveJob::PasswordWanted, &job,
                         [&](const QString& user, const QString& host, const QString&, bool, bool) {
                             EXPECT_EQ(host, "127.0.0.1");
                             // Noted before the answer is given, so a question that is then
                             // declined counts too.
                             users << user;
                             // A person takes a moment to type: the desktop waits for the answer.
                             QTimer::singleShot(answerAfterMs, &job, [&, user] {
                                 // The job is the timer's context, so a job that is gone before
                                 // the delay is over gets no answer. The user name is captured by
                                 // value because the signal's argument is a reference that has
                                 // ended by then.
                                 if (passwords.isEmpty())
                                     job.DeclinePassword();
                                 else
                                     job.GivePassword(user, {}, passwords.takeFirst());
                             });
                         });
        QObject::connect(&job, &NetworkDriveJob::QuestionAsked, &job,
                         [&](const QString& message, const QStringList&) {
                             ADD_FAILURE() << "unexpected question: " << message.toStdString();
                             // The answer lets the job end at once. Without it the test would fail
                             // only after the whole wait.
                             job.AnswerQuestion(-1);
                         });
        QSignalSpy finished(&job, &NetworkDriveJob::Finished);
        if (connect)
            job.Connect(address);
        else
            job.Disconnect(address);
        // QSignalSpy::wait counts signals that arrive after it starts. Finished therefore has to
        // come through the event loop and not from inside Connect or Disconnect.
        if (!finished.wait(60000)) return false;
        result = finished.at(0).at(0).value<DriveResult>();
        return true;
    }
};

// One folder, one sshd and one desktop session serve all tests of the suite, since they are made
// once in SetUpTestSuite. What a test mounts stays in that session for the next one, so a test
// that connects also has to disconnect. SetUp decides for each test whether it can run and forgets
// the server's key.
class DriveSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaving here keeps the pointers null, and SetUp takes a null session as the sign that
        // the programs are not installed.
        if (!SshdPeer::Installed() || !DesktopSession::Installed()) return;
        dir = new talvern::test::TempDir("drv");
        std::filesystem::create_directories(dir->file("s"));
        sshd = new SshdPeer(dir->path(), kPortLow, kPortHigh);
        session = new DesktopSession(dir->file("s"));
        // This process's GIO meets that session's bus, and no other.
        for (const auto& [k, v] : session->clientEnv()) qputenv(k.c_str(), QByteArray::fromStdString(v));
    }
    static void TearDownTestSuite() {
        // The reverse of the order they were made in: the session and the sshd work in folders
        // under dir, which therefore goes last.
        delete session;
        delete sshd;
        delete dir;
        session = nullptr;
        sshd = nullptr;
        dir = nullptr;
    }
    void SetUp() override {
        if (!session) {
            // Where the peers are required, their absence is a failure; elsewhere the test is
            // skipped. Both leave SetUp here, before sshd is used, which would be null.
            if (pennwick_test::PeersRequired()) FAIL() << pennwick_test::kDriveTestNeeds;
            GTEST_SKIP() << pennwick_test::kDriveTestNeeds;
        }
        ASSERT_TRUE(sshd->ready()) << sshd->output();
        // An sshd that runs but has no account of its own cannot take the publisher's password, so
        // this is a skip and not a failure.
        if (!sshd->wrapped()) GTEST_SKIP() << "needs root and libpam-wrapper for an account of its own";
        ASSERT_TRUE(session->ready()) << "gvfsd did not start on the test's bus";
        // Each test meets the server's key as new.
        std::filesystem::remove(session->home() + "/.ssh/known_hosts");
    }
    static QString address() {
        // The home folder is an absolute path, so its leading slash also ends the port number.
        return q("sftp://publisher@127.0.0.1:" + std::to_string(sshd->port()) + sshd->home());
    }
    static QString fingerprint() {
        const auto r = talvern::test::Run({"ssh-keygen", "-l", "-E", "sha256", "-f", dir->file("host.pub")});
        // ssh-keygen -l prints the key's length, the fingerprint and then a comment, with blanks
        // between them. Field 1, counted from zero, is the fingerprint in the form the host key
        // question shows.
        return q(r.out).section(' ', 1, 1);
    }
    // Finds the suite's sshd among the mounted shares by the start of the address, as the folder
    // part need not be the same. The result points into the list passed in: keep that list if the
    // share is to be used, and pass a temporary only to compare with null.
    static const NetworkShare* share(const QList<NetworkShare>& shares) {
        for (const NetworkShare& s : shares)
            if (s.address.startsWith(q("sftp://publisher@127.0.0.1:" + std::to_string(sshd->port()))))
                return &s;
        return nullptr;
    }

    static inline talvern::test::TempDir* dir = nullptr;
    static inline SshdPeer* sshd = nullptr;
    static inline DesktopSession* session = nullptr;
};

TEST_F(DriveSession, ConnectAsksTheKeyAndPasswordListsTheShareWithLocalFilesAndDisconnects) {
    DesktopSession::write(sshd->home() + "/page.htm", "<p>on the share</p>\n");
    Attempt first;
    first.passwords = {"pub-pass"};
    first.answerAfterMs = 1500;
    ASSERT_TRUE(first.run(address()));
    EXPECT_EQ(first.result.outcome, DriveOutcome::done) << first.result.detail.toStdString();
    // Equal to a list of one, so the key was asked about exactly once, and so was the password in
    // the next line.
    EXPECT_EQ(first.hostKeys, QStringList{fingerprint()});
    EXPECT_EQ(first.users, QStringList{"publisher"});
    // The trusted key is known from now on.
    EXPECT_NE(DesktopSession::read(session->home() + "/.ssh/known_hosts")
                  .find(sshd->publicKey("host").substr(0, 40)),
              std::string::npos);

    // Kept in a variable because s points into it until the end of the test.
    const QList<NetworkShare> shares = MountedShares();
    const NetworkShare* s = share(shares);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->name.isEmpty());
    // The connection names the share's local folder, as the list does.
    EXPECT_EQ(first.result.path, s->path);
    if (session->fuse()) {
        ASSERT_TRUE(s->path.startsWith(q(session->run() + "/gvfs/"))) << s->path.toStdString();
        // Below the share's local folder the server's own absolute paths go on, so the page is
        // found at the share's path followed by the server's home.
        EXPECT_EQ(ShareOfPath(shares, s->path + q(sshd->home()) + "/page.htm"), s);
        // The share's files are local files: read one and write one.
        QFile page(s->path + q(sshd->home()) + "/page.htm");
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        EXPECT_EQ(page.readAll(), "<p>on the share</p>\n");
        QFile saved(s->path + q(sshd->home()) + "/saved.htm");
        ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
        saved.write("written through the drive\n");
        // Closing hands the data over to the share; the server's copy is read right after.
        saved.close();
        EXPECT_EQ(DesktopSession::read(sshd->home() + "/saved.htm"), "written through the drive\n");
    } else {
        // Printed by hand because GTEST_SKIP would leave the test here, and the checks after this
        // block hold without FUSE too.
        std::cout
            << "[ SKIPPED  ] no FUSE here (/dev/fuse): the share's files were not opened as local files\n";
    }

    // Connecting again to a connected share asks nothing.
    Attempt again;
    ASSERT_TRUE(again.run(address()));
    EXPECT_EQ(again.result.outcome, DriveOutcome::done) << again.result.detail.toStdString();
    EXPECT_TRUE(again.hostKeys.isEmpty());
    EXPECT_TRUE(again.users.isEmpty());

    Attempt end;
    // Disconnects by the address the list gives, not by the one that was typed.
    ASSERT_TRUE(end.run(s->address, false));
    EXPECT_EQ(end.result.outcome, DriveOutcome::done) << end.result.detail.toStdString();
    EXPECT_EQ(share(MountedShares()), nullptr);
    // Disconnecting what is not connected fails.
    Attempt none;
    // Run returns true because the job did finish; the failure is in the outcome.
    ASSERT_TRUE(none.run(address(), false));
    EXPECT_EQ(none.result.outcome, DriveOutcome::failed);
}

TEST_F(DriveSession, ARefusedPasswordAnUntrustedKeyAndNoServerConnectNothing) {
    // A free port in the sshd's range, with nothing listening on it, stands for the missing
    // server.
    const int closed = publish_test::FreePortIn(kPortLow, kPortHigh);
    const struct {
        const char* name;
        int keyAnswer;
        QStringList passwords;
        bool noServer;
        bool changedKey;
        DriveOutcome outcome;
        // How often the password is asked for. In the first case the right password comes second
        // in the list, and the count of 1 shows that a refusal ends the job without another
        // question.
        int passwordQuestions;
    } cases[] = {
        {"wrong password", 0, {"not-it", "pub-pass"}, false, false, DriveOutcome::refused, 1},
        {"key not trusted", -1, {"pub-pass"}, false, false, DriveOutcome::cancelled, 0},
        {"key changed", 0, {"pub-pass"}, false, true, DriveOutcome::untrusted, 0},
        {"password not given", 0, {}, false, false, DriveOutcome::cancelled, 1},
        {"no server", 0, {"pub-pass"}, true, false, DriveOutcome::unreachable, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case trusts the key, which would then be known in the second, where the
        // question has to come up again to be declined.
        std::filesystem::remove(session->home() + "/.ssh/known_hosts");
        // A different key is on file before the connection. The entry is under the name
        // drive-test-server and not the address, so this case depends on the session's ssh looking
        // the server up by that name.
        if (c.changedKey)
            DesktopSession::write(session->home() + "/.ssh/known_hosts",
                                  "drive-test-server " + sshd->publicKey("other"));
        Attempt a;
        a.keyAnswer = c.keyAnswer;
        a.passwords = c.passwords;
        const QString where =
            c.noServer ? q("sftp://publisher@127.0.0.1:" + std::to_string(closed) + "/") : address();
        ASSERT_TRUE(a.run(where));
        EXPECT_EQ(a.result.outcome, c.outcome) << a.result.detail.toStdString();
        EXPECT_EQ(a.users.size(), c.passwordQuestions);
        EXPECT_EQ(share(MountedShares()), nullptr);
        // A key that was declined must not be written down as known.
        if (c.keyAnswer < 0) {
            EXPECT_EQ(DesktopSession::read(session->home() + "/.ssh/known_hosts"), "");
        }
    }
}

// A server on 127.0.0.1 that takes connections and never says a word.
class SilentServer {
public:
    // Nothing here accepts a connection. The system completes it for a listening socket, so the
    // client gets through and then waits for a greeting that does not come.
    SilentServer() : fd_(talvern::test::ListenOnLoopback(&port_)) {}
    ~SilentServer() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor a second time.
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    QString address() const { return q("sftp://publisher@127.0.0.1:" + std::to_string(port_) + "/"); }
    int port() const { return port_; }

private:
    int port_ = 0;  // before fd_, which sets it
    int fd_;
};

// A server that takes the connection and then says nothing is given up on
// at the job's time limit, as unreachable, and leaves nothing mounted.
TEST_F(DriveSession, AServerThatNeverAnswersIsGivenUpOnAtTheLimit) {
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    NetworkDriveJob job;
    // Set before Connect, so that the limit holds for this connection.
    job.SetTimeLimit(1500);
    QSignalSpy finished(&job, &NetworkDriveJob::Finished);
    QElapsedTimer took;
    took.start();
    job.Connect(silent.address());
    ASSERT_TRUE(finished.wait(30000));
    // Far above the limit of 1.5 seconds to allow for a slow machine, yet half of the wait above.
    EXPECT_LT(took.elapsed(), 15000);
    const DriveResult r = finished.at(0).at(0).value<DriveResult>();
    EXPECT_EQ(r.outcome, DriveOutcome::unreachable) << r.detail.toStdString();
    // The limit of 1500 ms is worded in whole seconds, as 2 s.
    EXPECT_EQ(DriveResultText(r, silent.address()),
              "The server 127.0.0.1 could not be reached.\nError (no answer within 2 s)");
    EXPECT_EQ(share(MountedShares()), nullptr);
}

// The connect dialog keeps answering while the desktop works, and Escape ends
// the wait and the dialog with it at once, connecting nothing.
TEST_F(DriveSession, EscapeEndsAConnectionThatWaitsAndTheDialogWithIt) {
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    TfConnectDrive dialog;
    // The dialog's controls are found by object name, so renaming one there breaks this test.
    auto* address = dialog.findChild<QLineEdit*>("edtAddress");
    ASSERT_NE(address, nullptr);
    address->setText(silent.address());
    QSignalSpy closed(&dialog, &QDialog::finished);
    // open() returns at once, where exec() would hold the test until the dialog closed.
    dialog.open();
    QTest::keyClick(address, Qt::Key_Return);
    ASSERT_TRUE(dialog.Job().Running());
    EXPECT_EQ(dialog.findChild<QLabel*>("lblStatus")->text(), "Connecting to 127.0.0.1...");
    // With the button disabled, a second connection cannot be started from it while the first one
    // runs.
    EXPECT_FALSE(dialog.findChild<QPushButton*>("btnOK")->isEnabled());
    QTimer tick;
    QSignalSpy ticks(&tick, &QTimer::timeout);
    tick.start(50);
    // The timer can fire only if the event loop turns, which shows that the waiting connection
    // does not block the dialog.
    ASSERT_TRUE(ticks.wait(5000));
    EXPECT_TRUE(dialog.isVisible());
    QElapsedTimer took;
    took.start();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // The dialog may close within keyClick itself. wait() would miss that signal, so the count is
    // looked at first.
    ASSERT_TRUE(closed.count() > 0 || closed.wait(10000));
    EXPECT_LT(took.elapsed(), 5000);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.Result().outcome, DriveOutcome::cancelled);
    EXPECT_EQ(share(MountedShares()), nullptr);
}

// The same for ftp://, against the publishing tests' FTP server.
TEST_F(DriveSession, AnFtpShareTakesItsPasswordAndNotAWrongOne) {
    const std::string root = dir->file("ftp-root");
    std::filesystem::create_directories(root);
    DesktopSession::write(root + "/page.htm", "<p>by ftp</p>\n");
    publish_test::Peer ftp({publish_test::Python(), FTP_PEER_PY, root, "author", "ftp-pass",
                            std::to_string(kFtpLow), std::to_string(kFtpHigh)});
    ASSERT_NE(ftp.port(), 0);
    const QString address = q("ftp://author@127.0.0.1:" + std::to_string(ftp.port()) + "/");

    Attempt wrong;
    // As with sftp, the right password comes second and must not be asked for after the refusal.
    wrong.passwords = {"not-it", "ftp-pass"};
    ASSERT_TRUE(wrong.run(address));
    EXPECT_EQ(wrong.result.outcome, DriveOutcome::refused) << wrong.result.detail.toStdString();

    Attempt right;
    right.passwords = {"ftp-pass"};
    ASSERT_TRUE(right.run(address));
    EXPECT_EQ(right.result.outcome, DriveOutcome::done) << right.result.detail.toStdString();
    EXPECT_TRUE(right.hostKeys.isEmpty());
    const QList<NetworkShare> shares = MountedShares();
    const NetworkShare* s = nullptr;
    // share() looks for the sshd's address, so the FTP share is searched for here.
    for (const NetworkShare& one : shares)
        if (one.address.startsWith(q("ftp://author@127.0.0.1:" + std::to_string(ftp.port())))) s = &one;
    ASSERT_NE(s, nullptr);
    if (session->fuse()) {
        // The FTP server's root is the share's root, so no home folder comes between, unlike with
        // sftp.
        QFile page(s->path + "/page.htm");
        ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << s->path.toStdString();
        EXPECT_EQ(page.readAll(), "<p>by ftp</p>\n");
    }
    Attempt end;
    // The session outlives this test, so the share is taken down before the FTP server goes.
    ASSERT_TRUE(end.run(s->address, false));
    EXPECT_EQ(end.result.outcome, DriveOutcome::done) << end.result.detail.toStdString();
}

}  // namespace
