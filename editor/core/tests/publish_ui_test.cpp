// Publishing from the editor's commands, under Qt's offscreen platform, to
// the suite's own server (PUT into a folder with publishing rights) and to
// an FTP server on loopback; the site dialog and the progress window are the
// real ones, run modally.
#include "editor/core/controls/modal.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/file_view.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/publish.h"
#include "platform/testsupport/child.h"

#include "editor/dialogs/tests/ui_helpers.h"
#include "platform/crypto/secret.h"
#include "platform/publish/tests/peer.h"
#include "platform/ui/prompt.h"
#include "server/tests/support/fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace pennwick;
using pennwick_test::Boxes;
using pennwick_test::Sandbox;

namespace {

using pennwick_test::q;
// Overloads the q brought in above, for the paths and addresses the server and peer helpers keep
// as std::string. The text is read as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

const QString kPublishKey = kRootKey + q("\\Publish");

// Fills the site dialog and presses OK, then runs the progress window for
// real; `during` runs on the window thread while the transfer goes on.
struct PublishRun {
    // The runner keeps a pointer to this object and copies of the arguments, so a run must stay
    // where it was declared. It answers dialogs until its block ends, which is why each case below
    // opens a block of its own.
    PublishRun(QString url, QString user, QString password,
               std::function<void(TfPublishProgress&)> during = {})
        : scope([this, url, user, password, during](QDialog& d) -> int {
              shown << d.objectName();
              if (auto* site = qobject_cast<TfPublish*>(&d)) {
                  // The fields are read before they are overwritten, so these hold what the dialog
                  // filled in by itself from the settings.
                  seenURL = site->URL();
                  seenUser = site->User();
                  seenPassword = site->Password();
                  site->findChild<QLineEdit*>(q("edtURL"))->setText(url);
                  site->findChild<QLineEdit*>(q("edtUser"))->setText(user);
                  site->findChild<QLineEdit*>(q("edtPassword"))->setText(password);
                  site->findChild<QPushButton*>(q("btnOK"))->click();
                  // The dialog is never executed: the click runs its checks, and the result tells
                  // whether it accepted. A refused address leaves the result at 0, which is
                  // Rejected.
                  return site->result();
              }
              if (auto* progress = qobject_cast<TfPublishProgress*>(&d)) {
                  // The call is queued now and runs once the event loop of exec below has started,
                  // so `during` finds the window at work. With the window as context, the call is
                  // dropped if the window dies first.
                  if (during) QTimer::singleShot(0, progress, [progress, during] { during(*progress); });
                  return d.exec();
              }
              return int(QDialog::Rejected);
          }) {}
    QStringList shown;
    QString seenURL, seenUser, seenPassword;
    // Declared last, so it is built after the strings the runner writes to and destroyed before
    // them.
    ModalRunnerScope scope;
};

class PublishFixture : public ::testing::Test {
protected:
    // Not part of SetUp: a test calls it when its servers, files and settings are in place.
    void start() {
        w = std::make_unique<TfMain>();
        w->InterpretCommandLine({});
        w->AfterCreate();
    }
    Sandbox box;
    // Declared after the sandbox, so the window is destroyed while the sandbox's files and
    // settings still exist.
    std::unique_ptr<TfMain> w;
};

// Builds a section header of the server's configuration text. The key is relative to the server's
// own root, and the line breaks around it let sections and values be joined by plain
// concatenation.
std::string Section(const std::string& key) {
    return std::string("\n[") + testsupport::kConfigKey + "\\" + key + "]\n";
}

}  // namespace

TEST_F(PublishFixture, TheCurrentDocumentGoesToTheSuitesServerByPut) {
    std::string why;
    if (!testsupport::QuendorServer::available(&why)) GTEST_SKIP() << why;
    testsupport::QuendorServer server;
    // Publishing rights are set up for /pub only and go to Staff, whose one user is des with the
    // password d-pass, given to the server as a hash. The root folder gets no such rights, which
    // the third case below relies on.
    server.add_reg(Section("Access\\Publish\\/pub") + testsupport::reg_dword("Access Options", 0) +
                   Section("Access\\Publish\\/pub\\Staff") + testsupport::reg_sz("0000", "user des") +
                   Section("Authentication\\Basic\\Staff\\Users") +
                   testsupport::reg_sz("des", testsupport::password_hash("d-pass", "xy")));
    // An older page is there first, so that a refused transfer can be told from one that replaced
    // it.
    server.put("docs/pub/page.htm", "old");
    ASSERT_TRUE(server.start(&why)) << why;
    const QString site = q("http://127.0.0.1:") + QString::number(server.port()) + q("/pub/");
    start();
    const QString page = box.write(q("page.htm"), "<P>new page</P>\r\n");
    w->OpenDocument(page);
    {
        // A wrong password: a failure that says why, and the old page stays.
        Boxes boxes;
        PublishRun run(site, q("des"), q("wrong-pass"));
        w->PublishActiveDocument();
        // Both windows ran, so the refusal came from the transfer itself and not from the checks
        // in the site dialog.
        EXPECT_EQ(run.shown, QStringList({q("TfPublish"), q("dlgPublishing")}));
        ASSERT_EQ(boxes.texts().size(), 1);
        EXPECT_TRUE(boxes.texts()[0].startsWith(q("The site ") + site +
                                                q(" refused page.htm: the user name or "
                                                  "password was not accepted (401")))
            << boxes.texts()[0].toStdString();
        EXPECT_FALSE(boxes.texts()[0].contains(q("wrong-pass")));
        EXPECT_EQ(server.file("docs/pub/page.htm"), "old");
    }
    {
        Boxes boxes;
        PublishRun run(site, q("des"), q("d-pass"));
        w->PublishActiveDocument();
        EXPECT_EQ(boxes.texts(), QStringList({q("1 file was published to ") + site + q(".")}));
        // The comparison is byte for byte: the CR LF at the end has to arrive unchanged.
        EXPECT_EQ(server.file("docs/pub/page.htm"), "<P>new page</P>\r\n");
        // The dialog opened with what was typed last time.
        EXPECT_EQ(run.seenURL, site);
        EXPECT_EQ(run.seenUser, q("des"));
        // The entries are stored even when the transfer fails, so the rejected password comes back
        // here and the run replaces it with the right one.
        EXPECT_EQ(run.seenPassword, q("wrong-pass"));
    }
    // The address and user are settings; the password is kept sealed only.
    EXPECT_EQ(RegGetString(kPublishKey, q("URL"), ""), site);
    EXPECT_EQ(RegGetString(kPublishKey, q("User"), ""), q("des"));
    const std::string stored = RegGetString(kPublishKey, q("Password"), "").toStdString();
    // Three checks belong together: the stored value has the sealed form, does not contain the
    // password as typed, and still opens to exactly that password, so a later run can use it.
    EXPECT_TRUE(talvern::IsProtectedSecret(stored)) << stored;
    EXPECT_EQ(stored.find("d-pass"), std::string::npos);
    EXPECT_EQ(talvern::RevealSecret(stored), "d-pass");
    {
        // Outside the folder with publishing rights the server says no.
        Boxes boxes;
        // The same server, user and password as in the run that succeeded; only the folder
        // differs, so the refusal can only be about the address.
        PublishRun run(q("http://127.0.0.1:") + QString::number(server.port()) + q("/"), q("des"),
                       q("d-pass"));
        w->PublishActiveDocument();
        ASSERT_EQ(boxes.texts().size(), 1);
        EXPECT_TRUE(boxes.texts()[0].contains(q("refused page.htm"))) << boxes.texts()[0].toStdString();
        EXPECT_FALSE(QFile::exists(q(server.docs() + "/page.htm")));
    }
    server.stop();
    {
        // The server gone: the warning names the site and what failed.
        Boxes boxes;
        PublishRun run(site, q("des"), q("d-pass"));
        w->PublishActiveDocument();
        ASSERT_EQ(boxes.texts().size(), 1);
        EXPECT_TRUE(boxes.texts()[0].startsWith(q("The site ") + site + q(" could not be reached: ")))
            << boxes.texts()[0].toStdString();
        EXPECT_TRUE(boxes.texts()[0].contains(q("127.0.0.1")));
    }
}

TEST_F(PublishFixture, TheSiteDialogRefusesAddressesItCannotUseAndCancelPublishesNothing) {
    start();
    const QString page = box.write(q("page.htm"), "x");
    w->OpenDocument(page);
    {
        Boxes boxes;
        int checked = 0;
        // The runner refuses whatever is not the site dialog. In the site dialog it presses OK
        // once for each bad address, in the same open dialog, and cancels at the end.
        ModalRunnerScope scope([&](QDialog& d) {
            auto* site = qobject_cast<TfPublish*>(&d);
            if (!site) return int(QDialog::Rejected);
            EXPECT_EQ(QApplication::focusWidget(), nullptr);  // offscreen: not shown yet
            EXPECT_EQ(site->FileList()->model()->rowCount(), 1);
            EXPECT_EQ(site->FileList()->model()->index(0, 0).data().toString(), page);
            auto* password = site->findChild<QLineEdit*>(q("edtPassword"));
            EXPECT_EQ(password->echoMode(), QLineEdit::Password);
            // In order: no scheme, a scheme that cannot publish, a user name and password inside
            // the address, and nothing at all. Each has to bring up one box and leave the dialog
            // unaccepted.
            for (const char* url : {"www.example.com/", "file:///etc/", "http://user:pw@example.com/", ""}) {
                site->SetURL(q(url));
                site->findChild<QPushButton*>(q("btnOK"))->click();
                EXPECT_EQ(site->result(), 0) << url;
                ++checked;
            }
            return int(QDialog::Rejected);
        });
        // -1 says that no transfer was begun. One that was begun and then cancelled returns 1, as
        // the FTP test below shows.
        EXPECT_EQ(PublishFiles(w.get(), {page}), -1);
        EXPECT_EQ(checked, 4);
        ASSERT_EQ(boxes.texts().size(), 4);
        EXPECT_EQ(boxes.texts()[0],
                  q("The site address is not a valid URL (such as http://www.example.com/folder/)."));
        EXPECT_EQ(boxes.texts()[1],
                  q("The site address must begin with http://, https://, ftp:// or sftp://."));
        EXPECT_EQ(boxes.texts()[2],
                  q("Put the user name and password in their own fields, not in the site address."));
        // Neither a refused address nor a cancelled dialog may leave an address in the settings.
        EXPECT_TRUE(RegGetString(kPublishKey, q("URL"), "").isEmpty());
    }
    {
        Boxes boxes;
        // No runner is set in this block: an empty list is answered with the notice alone, before
        // the site would be asked for.
        EXPECT_EQ(PublishFiles(w.get(), {}), -1);
        EXPECT_EQ(boxes.texts(), QStringList({q("No files passed.")}));
    }
    {
        Boxes boxes;
        w->NewDocument();
        w->PublishActiveDocument();
        EXPECT_EQ(boxes.texts(),
                  QStringList({q("This document has not been saved.  In order to publish it, you "
                                 "must save it first.")}));
    }
}

TEST_F(PublishFixture, TheSiteDialogTakesTypingTabAltKeysAndEnter) {
    start();
    const QString page = box.write(q("page.htm"), "x");
    const QString typed =
        q("ftp://127.0.0.1:") +
        QString::number(publish_test::FreePortIn(publish_test::kServerLow, publish_test::kServerHigh)) +
        q("/site/");
    QString url, user, password;
    ModalRunnerScope scope([&](QDialog& d) {
        auto* site = qobject_cast<TfPublish*>(&d);
        // The progress window is turned away here, so this test is about the site dialog and its
        // keys only.
        if (!site) return int(QDialog::Rejected);
        // Focus exists only in a shown and active window, so the dialog is really shown before the
        // first key is sent.
        d.show();
        d.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
        auto* urlEdit = d.findChild<QLineEdit*>(q("edtURL"));
        EXPECT_EQ(QApplication::focusWidget(), urlEdit);
        // The keys go to whatever has the focus, not to a named field. The three texts end up in
        // the right places only if the dialog starts in the address and Tab leads on to the user
        // and then the password.
        QTest::keyClicks(QApplication::focusWidget(), typed);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), q("author"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), q("typed pw"));
        // The Alt keys are sent to the dialog, which passes the focus to the field that belongs to
        // the letter: U for the user, S for the site address, P for the password.
        QTest::keyClick(&d, Qt::Key_U, Qt::AltModifier);
        EXPECT_EQ(QApplication::focusWidget(), d.findChild<QLineEdit*>(q("edtUser")));
        QTest::keyClick(&d, Qt::Key_S, Qt::AltModifier);
        EXPECT_EQ(QApplication::focusWidget(), urlEdit);
        QTest::keyClick(&d, Qt::Key_P, Qt::AltModifier);
        EXPECT_EQ(QApplication::focusWidget(), d.findChild<QLineEdit*>(q("edtPassword")));
        // Copied out now, because the dialog may be gone by the time PublishFiles returns and the
        // values are compared.
        url = site->URL();
        user = site->User();
        password = site->Password();
        // Enter is OK; the transfer's window is not run here.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        return d.result();
    });
    Boxes boxes;
    PublishFiles(w.get(), {page});
    EXPECT_EQ(url, typed);
    EXPECT_EQ(user, q("author"));
    EXPECT_EQ(password, q("typed pw"));
    // The address is kept once OK was accepted, although the progress window was turned away.
    EXPECT_EQ(RegGetString(kPublishKey, q("URL"), ""), url);
}

TEST_F(PublishFixture, SelectedFilesGoToAnFtpSiteAndCancelKeepsTheWindowAlive) {
    const QString remote = box.file(q("remote"));
    // Writing this file also creates the site folder, which the peer serves as /site/ below its
    // root.
    box.write(q("remote/site/.keep"), "");
    auto ftp = std::make_unique<publish_test::Peer>(std::vector<std::string>{
        publish_test::Python(), FTP_PEER_PY, remote.toStdString(), "author", "ftp-pass",
        std::to_string(publish_test::kFtpLow), std::to_string(publish_test::kFtpHigh)});
    ASSERT_NE(ftp->port(), 0);
    const QString site = q("ftp://127.0.0.1:") + QString::number(ftp->port()) + q("/site/");
    start();
    const QString folder = box.file(q("local"));
    // A space and a semicolon in the names must survive the trip to the server. Each file holds
    // its own name, so files swapped on the way would show up in the comparison.
    for (const char* name : {"a b.htm", "c;d.htm", "e.gif"}) box.write(q("local/") + q(name), name);
    w->FillFileList(folder);
    // The folder is scanned in the background, so the selection has to wait until the scan has
    // ended and all three rows are there.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !w->FileList()->Scanning() && w->FileList()->Model()->rowCount() == 3; }, 30000));
    {
        Boxes boxes;
        w->FileList()->clearSelection();
        w->action(q("mnuPF_ToolsPublish"))->trigger();
        EXPECT_EQ(boxes.texts(), QStringList({q("No files selected.")}));
    }
    w->FileList()->selectAll();
    {
        Boxes boxes;
        PublishRun run(site, q("author"), q("ftp-pass"));
        w->action(q("mnuPF_ToolsPublish"))->trigger();
        EXPECT_EQ(boxes.texts(), QStringList({q("3 files were published to ") + site + q(".")}));
        for (const char* name : {"a b.htm", "c;d.htm", "e.gif"})
            EXPECT_EQ(pennwick_test::ReadAll(remote + q("/site/") + q(name)), QByteArray(name)) << name;
    }
    {
        Boxes boxes;
        // The three files are still selected. A refused login concerns them all, so it gives one
        // box with the count 0 of 3 and not a box for each file.
        PublishRun run(site, q("author"), q("not-the-pass"));
        w->action(q("mnuPF_ToolsPublish"))->trigger();
        ASSERT_EQ(boxes.texts().size(), 1);
        EXPECT_TRUE(boxes.texts()[0].contains(q("password was not accepted")))
            << boxes.texts()[0].toStdString();
        EXPECT_TRUE(boxes.texts()[0].contains(q("0 of 3 files were published")));
    }
    // A slow server: the window keeps running (a timer ticks) while the file
    // goes, the bar never claims more than the server has, Cancel ends the
    // transfer within a second, and the site keeps its old file.
    ftp.reset();
    ftp = std::make_unique<publish_test::Peer>(std::vector<std::string>{
        publish_test::Python(), FTP_PEER_PY, remote.toStdString(), "author", "ftp-pass",
        std::to_string(publish_test::kFtpLow), std::to_string(publish_test::kFtpHigh), "65536"});
    ASSERT_NE(ftp->port(), 0);
    const QString slow = q("ftp://127.0.0.1:") + QString::number(ftp->port()) + q("/site/");
    // 1 << 20 is 1048576 bytes; at the 65536 bytes a second given to the server, the whole file
    // would take 16 seconds. A cancel after about one second therefore falls well inside the
    // transfer.
    const QString big = box.write(q("big.bin"), QByteArray(1 << 20, 'b'));
    box.write(q("remote/site/big.bin"), "the old file");
    Boxes boxes;
    int ticks = 0;
    int cancelledAt = 0;
    int highest = 0;
    bool sawProgress = false;
    QElapsedTimer sinceCancel;
    PublishRun run(slow, q("author"), q("ftp-pass"), [&](TfPublishProgress& p) {
        // The timer is a child of the progress window and stops with it. It is captured by value
        // because this variable ends when the function returns, while the counters outside live
        // until PublishFiles is done.
        auto* timer = new QTimer(&p);
        QObject::connect(timer, &QTimer::timeout, &p, [&, timer] {
            ++ticks;
            highest = std::max(highest, p.Bar()->value());
            // Fifty ticks of 20 ms are at least one second. The bar must have moved, so the cancel
            // interrupts a file that is under way, and the last condition makes it happen only
            // once.
            if (ticks >= 50 && p.Bar()->value() > 0 && !p.Cancelling()) {
                sawProgress = p.Label()->text().startsWith(q("Sending big.bin to ")) &&
                              p.findChild<QLabel*>(q("lblCount"))->text() == q("File 1 of 1");
                QTest::keyClick(&p, Qt::Key_Escape);  // as Cancel
                sinceCancel.start();
                // Cancelling only asks for the end: the window stays up until the transfer has
                // stopped, with its button disabled so that it cannot be asked twice.
                EXPECT_TRUE(p.isVisible());
                EXPECT_FALSE(p.CancelButton()->isEnabled());
                cancelledAt = ticks;
            }
        });
        timer->start(20);
    });
    EXPECT_EQ(PublishFiles(w.get(), {big}), 1);
    EXPECT_LT(sinceCancel.elapsed(), 1000);
    EXPECT_TRUE(sawProgress);
    EXPECT_GE(cancelledAt, 50);
    // A second at 64 KB a second: a fraction of the megabyte has arrived.
    EXPECT_LT(highest, 800);
    EXPECT_EQ(boxes.texts(), QStringList({q("Publishing was cancelled; 0 of 1 files were published.")}));
    // The part that had arrived must not have taken the place of the site's file.
    EXPECT_EQ(pennwick_test::ReadAll(remote + q("/site/big.bin")), QByteArray("the old file"));
    // Any busy cursor set for the transfer has been taken back, after a cancel as well.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

namespace {

// Runs the program with `env` over the test's environment, its output to
// `log`; the exit status, or -1 when it did not end within two minutes (it
// is then stopped).
int RunProgram(const std::vector<std::string>& argv, const talvern::test::Env& env, const std::string& log) {
    // Output and errors of the child go to this one file, which is emptied first. The descriptor
    // is not inherited under its own number, and the parent closes its copy once the child has
    // been started.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = talvern::test::StartChild(argv, env, out, out);
    if (out >= 0) close(out);
    if (pid < 0) return -1;
    const int status = talvern::test::WaitChild(pid, 120000);
    // A program that hangs is stopped here, so that it does not outlive the sandbox it works in.
    if (status < 0) talvern::test::StopChild(pid);
    return status;
}

}  // namespace

// Runs the real program as a separate process: it opens the page named on its command line,
// follows the script and quits. The result is then judged from outside, by the site's folder, the
// logged boxes, the output and the stored settings.
TEST_F(PublishFixture, TheProgramPublishesWhatItsScriptTypes) {
    const QString remote = box.file(q("remote"));
    box.write(q("remote/site/.keep"), "");
    publish_test::Peer ftp({publish_test::Python(), FTP_PEER_PY, remote.toStdString(), "author", "ftp-pass",
                            std::to_string(publish_test::kFtpLow), std::to_string(publish_test::kFtpHigh)});
    ASSERT_NE(ftp.port(), 0);
    const QString site = q("ftp://127.0.0.1:") + QString::number(ftp.port()) + q("/site/");
    const QString page = box.write(q("page.htm"), "<P>scripted</P>\n");
    // Written to the settings before the program starts, so that no tip window comes before the
    // script's first step.
    RegPutString(kRootKey, q("ShowTips"), "0");
    QDir().mkpath(box.file(q("run")));
    // Only the owner may have access to a runtime directory, as the XDG rules ask and Qt checks.
    QFile::setPermissions(box.file(q("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The script takes the same way as a user: the menu command, the three fields, then OK.
    // Without the exit at its end the program would keep running until RunProgram gives up on it
    // and returns -1.
    const QString script = box.write(q("publish.script"), ("menu \"Tools/Publish Document...\"\n"
                                                           "set \"Site address\" " +
                                                           site +
                                                           "\n"
                                                           "set \"User name\" author\n"
                                                           "set Password ftp-pass\n"
                                                           "click OK\n"
                                                           "menu \"File/Exit\"\n")
                                                              .toUtf8());
    const std::string log = box.file(q("program.log")).toStdString();
    const int status = RunProgram({PENNWICK_BIN, page.toStdString()},
                                  {{"QT_QPA_PLATFORM", "offscreen"},
                                   {"XDG_RUNTIME_DIR", box.file(q("run")).toStdString()},
                                   {"PENNWICK_SCRIPT", script.toStdString()},
                                   {"PENNWICK_PROMPT_LOG", box.file(q("prompts.log")).toStdString()}},
                                  log);
    const QByteArray output = pennwick_test::ReadAll(q(log));
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_EQ(pennwick_test::ReadAll(remote + q("/site/page.htm")), QByteArray("<P>scripted</P>\n"));
    const QByteArray prompts = pennwick_test::ReadAll(box.file(q("prompts.log")));
    EXPECT_TRUE(prompts.contains(("1 file was published to " + site + ".").toUtf8()))
        << prompts.toStdString();
    // The password is in no box, no output and no setting in the clear.
    EXPECT_FALSE(prompts.contains("ftp-pass"));
    EXPECT_FALSE(output.contains("ftp-pass"));
    const QByteArray settings = pennwick_test::Regtool({q("export"), q("HKCU\\Software\\Pennwick")});
    // Finding the address proves that the export covers the publishing settings; only then does
    // the missing password in the next check mean anything.
    EXPECT_TRUE(settings.contains(("\"URL\"=\"" + site + "\"").toUtf8())) << settings.toStdString();
    EXPECT_FALSE(settings.contains("ftp-pass"));
}
