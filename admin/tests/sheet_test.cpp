// The sheet and its pages in this process under the offscreen platform, on
// a temporary store with the server's default tree.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "admin/pages/logging_page.h"
#include "admin/pages/server_page.h"
#include "admin/pages/sheet.h"
#include "admin/tests/sheet_helpers.h"
#include "admin/tests/test_store.h"
#include "platform/ui/prompt.h"
#include "platform/ui/script.h"

using namespace pelgrant;
using pelgrant_test::Prompts;
using pelgrant_test::Store;
namespace ui = talvern::ui;

namespace {

// Opens a sheet on the Server and Logging pages in that order, so index 0 is Server and 1 is
// Logging. The session's fields are set before open() because the sheet is built from the session
// there. A page that is not `first` stays unread until a test goes to it, which several tests
// below rely on.
struct Fixture : pelgrant_test::SheetFixture {
    explicit Fixture(bool remote = false, int first = 0) {
        session.remote = remote;
        session.machineName = "peer";
        open<ServerPage, LoggingPage>(first);
    }
    // QWidget::focusWidget() gives the child of this window that was last given the focus, even
    // when the window itself is not active, so the checks do not depend on window activation. With
    // no such child the name is empty, and a comparison fails instead of a null pointer being
    // followed.
    QString focused() const { return sheet->focusWidget() ? sheet->focusWidget()->objectName() : QString(); }
};

// Types the fields of a case, presses OK and expects one box, the focus on the field to mend and
// the sheet still open on the Server page. The stored numbers are read back at the end, so a check
// that refuses after writing would be caught too.
TEST(Sheet, ServerChecksKeepThePage) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> fields;
        const char* message;
        // Kept apart from `fields` because the two can differ: 65536 typed into SSL Port sends the
        // focus to Normal Port, as one check covers both ports.
        const char* focus;
    } cases[] = {
        {{{"Normal Port", "79"}, {"Send", "700"}}, "Send timeout over 600 sec. is not a good idea.", "Send"},
        {{{"SSL Port", "442"}}, "Port number below 443 is probably wrong.", "SSL Port"},
        {{{"SSL Port", "65536"}}, "Port number must be less than 65536.", "Normal Port"},
        {{{"Max Simultaneous Connects", "0"}},
         "Please enter an integer between 1 and 1024.",
         "Max Simultaneous Connects"},
        {{{"Max Simultaneous Connects", "2000"}},
         "Please enter an integer between 1 and 1024.",
         "Max Simultaneous Connects"},
    };
    // A fresh store and sheet for each case, so a value refused in one cannot change what the next
    // one reports.
    for (const auto& c : cases) {
        Fixture f;
        Prompts prompts;
        for (const auto& [name, text] : c.fields) f.set(name, text);
        pelgrant_test::Ok(*f.sheet);
        // The whole list is compared, so a second box fails the case as a wrong text does. The
        // first case types 79 as well as 700, and still just the Send message may come up.
        ASSERT_EQ(QStringList{QString::fromLatin1(c.message)}, prompts.texts()) << c.message;
        EXPECT_EQ(QString::fromLatin1(c.focus), f.focused()) << c.message;
        // The refused text is selected, so typing replaces it at once.
        EXPECT_TRUE(f.control<QLineEdit>(c.focus)->hasSelectedText()) << c.message;
        // Neither another page nor OK gets past it, and nothing is written.
        f.page("Logging");
        // page() has set the tab to Logging and waited; the refused check must have put Server
        // back by then.
        EXPECT_EQ(QStringLiteral("Server"), f.active());
        EXPECT_TRUE(f.sheet->isVisible());
        EXPECT_FALSE(f.session.configChanged);
        // 8080 and 1024 are what the default tree holds. The cases type other values for the ports
        // and connects, so finding these two again shows that no part of the page went to the
        // store.
        EXPECT_EQ(8080u, f.store.number(f.store.root(), "TCP Port"));
        EXPECT_EQ(1024u, f.store.number(f.store.root(), "MaxConnects"));
    }
}

// A folder the server could not use is refused where it is typed, on OK
// and on leaving the page, with the field named and focused; so are equal
// ports and a log name that climbs out of the log folder.
TEST(Sheet, FoldersAndPortsTheServerCannotUseAreRefused) {
    // "@" stands for the fixture's server root.
    const struct {
        // The field's label, which is also the name its control is found by.
        const char* field;
        std::string text;
        // The full text of the box. A relative folder is reported with the server's root before
        // it: "nosuch" comes back as "@/nosuch".
        std::string message;
        const char* focus;
    } cases[] = {
        {"Working Dir", "@/gone", "Working Dir: the folder @/gone does not exist on the server's machine.",
         "Working Dir"},
        {"Temp Dir", "nosuch", "Temp Dir: the folder @/nosuch does not exist on the server's machine.",
         "Temp Dir"},
        {"Temp Dir", "@/plain", "Temp Dir: @/plain is not a folder.", "Temp Dir"},
        {"SSL Port", "8080", "The Normal Port and the SSL Port must differ.", "SSL Port"},
        {"Master", "../escape.log",
         "Master: give a file name alone (it is kept in the log folder) or a full path beginning with \"/\", "
         "without \"..\".",
         "Master"},
        {"Master", "sub/x.log",
         "Master: give a file name alone (it is kept in the log folder) or a full path beginning with \"/\", "
         "without \"..\".",
         "Master"},
        {"Master", "/nonexistent-folder/x.log",
         "Master: the folder /nonexistent-folder does not exist on the server's machine.", "Master"},
    };
    for (const auto& c : cases) {
        // Master is on the Logging page and the other fields are on the Server page; the sheet
        // opens on the page that has the field, so nothing has to be left before the check under
        // test.
        const bool logging = std::string(c.field) == "Master";
        Fixture f(false, logging ? 1 : 0);
        Prompts prompts;
        const std::string server = f.store.folder() + "/server";
        // An ordinary file, for the case that names something which exists but is not a folder.
        // The stream is a temporary, so the file is written and closed before the next statement.
        std::ofstream(server + "/plain") << "x";
        // Puts the server's folder in place of every "@". With the folder /tmp/s/server, "@/gone"
        // becomes /tmp/s/server/gone. The search starts over after each replacement, so the
        // folder's own path must hold no "@", or the loop would not end.
        const auto at = [&server](std::string t) {
            for (std::size_t i; (i = t.find('@')) != std::string::npos;) t.replace(i, 1, server);
            return t;
        };
        const std::string message = at(c.message);
        f.set(c.field, at(c.text).c_str());
        pelgrant_test::Ok(*f.sheet);
        EXPECT_EQ(QStringList{QString::fromStdString(message)}, prompts.texts()) << c.text;
        EXPECT_EQ(QString::fromLatin1(c.focus), f.focused()) << c.text;
        EXPECT_TRUE(f.sheet->isVisible());
        // Leaving the page is refused the same way, and it stays shown.
        prompts.clear();
        // Goes to the other of the two pages. The boxes were cleared just before, so the list
        // compared next holds what leaving brought up and not the box from OK.
        f.page(logging ? "Server" : "Logging");
        EXPECT_EQ(QStringList{QString::fromStdString(message)}, prompts.texts()) << c.text;
        EXPECT_EQ(QString::fromLatin1(logging ? "Logging" : "Server"), f.active());
        EXPECT_EQ(QString::fromLatin1(c.focus), f.focused()) << c.text;
    }
    // A folder of the tree that the server's account may not write: the
    // store's owner is that account.
    if (geteuid() == 0) {
        // Giving files to another account needs root, so this part runs for that user alone; for
        // others the test ends with the table above.
        Fixture f;
        Prompts prompts;
        // The store's file is handed to uid 65534, which makes nobody the account whose rights are
        // checked. The message expected below names that account.
        ASSERT_EQ(0, ::chown(f.store.registry().c_str(), 65534, 65534));
        const std::string server = f.store.folder() + "/server", closed = server + "/closed";
        // The server's folder and its temp and logs folders go to the same account, so the folder
        // made next is the one it cannot write to.
        for (const std::string& d : {server, server + "/temp", server + "/logs"})
            ASSERT_EQ(0, ::chown(d.c_str(), 65534, 65534));
        ::chmod(f.store.folder().c_str(), 0755);
        // Made after the chown calls, so it belongs to root; with mode 0755 nobody may enter and
        // read it but not create files. This process runs as root and could write there, so the
        // case passes only if the check is made for the server's account.
        std::filesystem::create_directories(closed);
        ::chmod(closed.c_str(), 0755);
        // The folder exists and is a folder, so the two checks of the table above let it through
        // and the one on writing has to refuse it.
        f.set("Temp Dir", closed.c_str());
        pelgrant_test::Ok(*f.sheet);
        EXPECT_EQ(
            QStringList{QString::fromStdString(
                "Temp Dir: the server's account nobody cannot make files in the folder " + closed + ".")},
            prompts.texts());
        ::chown(f.store.registry().c_str(), 0, 0);
    }
}

// Ctrl+Tab off a page whose check fails keeps that page, with the focus in
// the field, as a click on another tab does; a good page lets it go.
TEST(Sheet, CtrlTabOffAFailingPageStaysOnIt) {
    // Runs once from each page, because Server and Logging have checks of their own: 700 seconds
    // in Send on one, a path that climbs in Master on the other.
    for (const bool logging : {false, true}) {
        Fixture f(false, logging ? 1 : 0);
        Prompts prompts;
        const char* field = logging ? "Master" : "Send";
        f.set(field, logging ? "../x.log" : "700");
        auto* edit = f.control<QLineEdit>(field);
        // The key is sent to the field itself, as when someone presses Ctrl+Tab right after
        // typing; the tab widget around it then turns the page.
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_TRUE(pelgrant_test::Settled(*f.sheet));
        // One box, not two: the change of tab and the return to the failing page must not both run
        // the check and report it.
        EXPECT_EQ(1, prompts.texts().size()) << field;
        EXPECT_EQ(QString::fromLatin1(logging ? "Logging" : "Server"), f.active());
        // The tab bar is looked at as well as the sheet's active page. The two are separate
        // states, and a refusal that restored one without the other would leave a tab marked over
        // a page that is not its own.
        EXPECT_EQ(
            QString::fromLatin1(logging ? "Logging" : "Server"),
            f.sheet->findChild<QTabWidget*>()->tabText(f.sheet->findChild<QTabWidget*>()->currentIndex()));
        EXPECT_EQ(QString::fromLatin1(field), f.focused());
        f.set(field, logging ? "x.log" : "70");
        prompts.clear();
        // Ctrl+Shift+Tab goes backwards. With two tabs that wraps to the same neighbour as
        // Ctrl+Tab: from index 0 it lands on 1, and from 1 on 0.
        QTest::keyClick(edit, Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_TRUE(pelgrant_test::Settled(*f.sheet));
        EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join("\n").toStdString();
        EXPECT_EQ(QString::fromLatin1(logging ? "Server" : "Logging"), f.active());
    }
}

// Escape with edits not written asks to save them, Cancel (staying) first;
// No leaves them unwritten, Yes writes them as OK does.
TEST(Sheet, EscapeWithUnsavedEditsOffersToSaveThem) {
    // `open` tells whether the sheet is still shown after the answer, and `send` what SendTimeout
    // then holds. The default tree has 60 and the test types 70, so 70 in the store means the edit
    // was written.
    const struct {
        ui::Answer answer;
        bool open;
        std::uint32_t send;
    } cases[] = {{ui::Answer::cancel, true, 60}, {ui::Answer::no, false, 60}, {ui::Answer::yes, false, 70}};
    for (const auto& c : cases) {
        Fixture f;
        Prompts prompts;
        prompts.answer = c.answer;
        const std::vector<ui::Prompt>& boxes = prompts.seen;
        f.set("Send", "70");
        f.control<QLineEdit>("Send")->setFocus();
        QTest::keyClick(f.control<QLineEdit>("Send"), Qt::Key_Escape);
        EXPECT_TRUE(pelgrant_test::Settled(*f.sheet));
        // The check ends the test here when no box came up, before boxes[0] is read.
        ASSERT_FALSE(boxes.empty());
        EXPECT_TRUE(boxes[0].text.startsWith(QLatin1String("You have made changes that are not saved yet.")))
            << boxes[0].text.toStdString();
        // Pressing Return without reading must keep the edits and the sheet, so the default is the
        // answer that changes nothing.
        EXPECT_EQ(ui::Answer::cancel, ui::defaultAnswer(boxes[0]));
        EXPECT_EQ(c.open, f.sheet->isVisible()) << int(c.answer);
        EXPECT_EQ(c.send, f.store.number(f.store.root(), "SendTimeout")) << int(c.answer);
    }
}

// Writes one field with Apply and looks for the notice about ports. Recv is the control case: the
// value is stored and the configuration marked as changed just the same, but no notice may appear.
TEST(Sheet, PortNoticeOnlyAfterAPortEdit) {
    struct Case {
        // `field` is the control's name and `value` the name in the store. They need not agree:
        // Normal Port is kept as "TCP Port", Recv as "RecvTimeout".
        const char* field;
        const char* value;
        std::uint32_t number;
        bool notice;
    } cases[] = {{"Recv", "RecvTimeout", 90, false},
                 {"Normal Port", "TCP Port", 90, true},
                 {"SSL Port", "SSL Port", 990, true}};
    for (const auto& c : cases) {
        Fixture f;
        Prompts prompts;
        f.set(c.field, std::to_string(c.number).c_str());
        pelgrant_test::Apply(*f.sheet);
        // QStringList::contains matches a whole entry, so in the two port cases the notice has to
        // come as it is, with no question about a restart added to it.
        EXPECT_EQ(c.notice, prompts.texts().contains(QString::fromLatin1(kPortNotice))) << c.field;
        EXPECT_EQ(c.number, f.store.number(f.store.root(), c.value)) << c.field;
        EXPECT_TRUE(f.session.configChanged);
        // Looked up by its name after Apply: with the changes written, the sheet must have a
        // button called Close.
        EXPECT_NE(nullptr, f.sheet->findChild<QPushButton*>(QStringLiteral("Close"))) << c.field;
    }
}

// About names the version the build gives, the one the server's token carries.
TEST(Sheet, AboutNamesTheBuildsVersion) {
    Fixture f;
    // Watches for the About dialog by its title and copies the texts of its labels at its Show
    // event, while the dialog certainly exists. By the time the click has returned it may be gone,
    // so the texts are kept here and checked afterwards.
    struct Peek : QObject {
        QStringList texts;
        bool eventFilter(QObject* o, QEvent* e) override {
            auto* d = qobject_cast<QDialog*>(o);
            if (e->type() == QEvent::Show && d &&
                d->windowTitle() == QLatin1String("About Talvern Server Properties"))
                for (QLabel* l : d->findChildren<QLabel*>()) texts.append(l->text());
            // False lets the event go on to its receiver; true would swallow events for the whole
            // program while the filter is in place.
            return false;
        }
    } peek;
    // Installed on the application, the filter sees the events of every object in this thread, so
    // the dialog need not be known before the click makes it.
    qApp->installEventFilter(&peek);
    f.control<QPushButton>("About")->click();
    qApp->removeEventFilter(&peek);
    EXPECT_TRUE(peek.texts.contains(QStringLiteral("Talvern Properties (" TALVERN_VERSION " export grade)")))
        << peek.texts.join("|").toStdString();
}

// On a remote session the fields of the first list are off and those of the second stay on. The
// title takes the machine's name from the session, where the fixture put "peer" before opening the
// sheet.
TEST(Sheet, RemoteDisablesThisMachinesFields) {
    Fixture f(true);
    for (const char* name : {"Working Dir", "Run mode", "Normal Port", "SSL Port"})
        EXPECT_FALSE(f.control(name)->isEnabled()) << name;
    for (const char* name : {"Temp Dir", "Recv", "Send", "Max Simultaneous Connects"})
        EXPECT_TRUE(f.control(name)->isEnabled()) << name;
    EXPECT_EQ(QStringLiteral("Talvern Properties on peer"), f.sheet->windowTitle());
}

// Opens on Logging and never visits Server, then changes a Server value behind the sheet. If OK
// wrote pages that were never read, the 7 would be overwritten with something the page never had
// from the store.
TEST(Sheet, PageNeverShownIsNotWritten) {
    Fixture f(false, 1);
    f.store.setNumber(f.store.root(), "KeepAlive", 7);
    Prompts prompts;
    pelgrant_test::Ok(*f.sheet);
    EXPECT_FALSE(f.sheet->isVisible());
    EXPECT_EQ(7u, f.store.number(f.store.root(), "KeepAlive"));
    // Nothing was typed, yet OK on a page that was read counts as a change of the configuration.
    // The reset flag stays down.
    EXPECT_TRUE(f.session.configChanged);
    EXPECT_FALSE(f.session.resetNow);
}

// Follows the Logging page through its format buttons, its tracing boxes and a refused size. The
// boxes are never cleared on the way, so the check on `prompts` further down covers all of it.
TEST(Sheet, LoggingFormatTracingAndDns) {
    Fixture f(false, 1);
    Prompts prompts;
    f.store.setNumber(f.store.logs(), "TraceFlags", 0x10);
    // The query box goes with the Common format and is hidden for Combined. isHidden() asks
    // whether the box itself was hidden, whatever the state of the windows around it.
    auto* query = f.control<QCheckBox>("Include query string in URL");
    EXPECT_FALSE(query->isHidden());
    f.control<QAbstractButton>("Combined (W3C/NCSA)")->click();
    EXPECT_TRUE(query->isHidden());
    f.control<QAbstractButton>("Common (older NCSA/CERN)")->click();
    EXPECT_FALSE(query->isHidden());

    // Ticks one tracing box and the DNS box, then clears tracing. Image Maps must go and DNS
    // Reverse Lookup must stay, since the latter is no tracing flag even though it is on the same
    // page.
    f.control<QAbstractButton>("Image Maps")->click();
    f.control<QAbstractButton>("DNS Reverse Lookup")->click();
    f.control<QAbstractButton>("Clear All Tracing")->click();
    EXPECT_FALSE(f.control<QCheckBox>("Image Maps")->isChecked());
    EXPECT_TRUE(f.control<QCheckBox>("DNS Reverse Lookup")->isChecked());

    // A refused size keeps the page; once it passes, leaving writes DNS at once.
    f.set("Cycle at size", "31");
    f.page("Server");
    EXPECT_EQ(QStringLiteral("Logging"), f.active());
    EXPECT_EQ(QStringLiteral("Cycle at size"), f.focused());
    // The refused size has held back the DNS setting too: the box is ticked but the store still
    // has 0.
    EXPECT_EQ(0u, f.store.number(f.store.logs(), "DNSRevLookup"));
    f.set("Cycle at size", "0x20");
    f.page("Server");
    EXPECT_EQ(QStringLiteral("Server"), f.active());
    EXPECT_EQ(1u, f.store.number(f.store.logs(), "DNSRevLookup"));
    // Of the two edits, leaving the page has stored DNS alone. The accepted size is still waiting
    // for OK or Apply Now.
    EXPECT_EQ(0u, f.store.number(f.store.logs(), "CycleSize"));
    EXPECT_TRUE(f.session.configChanged);
    EXPECT_EQ(QStringList{QStringLiteral("Cycle size must be greater than 32 Kbytes")}, prompts.texts());

    // Shown again, the page reads DNSRevLookup as another page left it.
    f.store.setNumber(f.store.logs(), "DNSRevLookup", 0);
    f.page("Logging");
    EXPECT_FALSE(f.control<QCheckBox>("DNS Reverse Lookup")->isChecked());
}

// Built by hand and not with Fixture, because the Logs key has to be gone before the sheet opens
// and Fixture opens it in its constructor. The boxes are recorded from before begin(), where the
// failure is reported.
TEST(Sheet, MissingLogsLeavesThePageUnwritten) {
    Store store;
    ASSERT_EQ(winreg::ERROR_SUCCESS, winreg::RegDeleteTree(store.root(), "Logs"));
    Session session;
    session.serverRoot = store.root();
    Prompts prompts;
    AdminSheet sheet(session);
    sheet.addPage(new LoggingPage(sheet));
    sheet.begin();
    EXPECT_TRUE(pelgrant_test::Settled(sheet));
    EXPECT_EQ(QStringList{QStringLiteral("Failed to open key Logs")}, prompts.texts());
    // A page that could not be read stays uninitialised, and Apply Now then passes it by: the
    // configuration is not marked as changed, as it would be for a page that had been read.
    EXPECT_FALSE(sheet.activePage()->initialised());
    pelgrant_test::Apply(sheet);
    EXPECT_FALSE(session.configChanged);
}

}  // namespace

namespace {

TEST(Sheet, HelpButtonOnlyWithItsDocument) {
    // Documents beside the program: here the test's own.
    QString folder = AdminSheet::helpFolder();
    QDir().mkpath(folder);
    QFile doc(folder + QStringLiteral("Logging.html"));
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.close();
    // Takes away a document that may be there already, so that the Server page surely has none.
    QFile::remove(folder + QStringLiteral("Server.html"));
    {
        // In a block of its own, so the sheet is gone before the document is removed.
        Fixture f;
        auto* help = f.control<QPushButton>("Help");
        EXPECT_TRUE(help->isHidden());
        f.page("Logging");
        EXPECT_FALSE(help->isHidden());
        EXPECT_EQ(folder + QStringLiteral("Logging.html"), f.sheet->activePage()->helpPath());
    }
    doc.remove();
}

}  // namespace

namespace {

// Makes the second of two writes fail. The Server page comes first and its value goes in; Logging
// then finds its key deleted. The sheet stays open with the error shown, and what Server wrote is
// not taken back.
TEST(Sheet, FailingWriteKeepsTheSheetAndEarlierWrites) {
    // Starting on Logging makes sure that page has been read. One never shown would be left out of
    // the write, and nothing would fail.
    Fixture f(false, 1);
    Prompts prompts;
    f.page("Server");
    f.set("Recv", "45");
    // Deleted after both pages were read, so the failure comes at the write and not while a page
    // opens.
    ASSERT_EQ(winreg::ERROR_SUCCESS, winreg::RegDeleteTree(f.store.root(), "Logs"));
    pelgrant_test::Ok(*f.sheet);
    EXPECT_TRUE(f.sheet->isVisible());
    EXPECT_TRUE(prompts.texts().contains(QStringLiteral("Failed to open key Logs")));
    EXPECT_EQ(45u, f.store.number(f.store.root(), "RecvTimeout"));
}

}  // namespace

#include <QComboBox>

#include "admin/core/users.h"
#include "admin/pages/lists.h"
#include "admin/pages/users_page.h"

namespace {

// Both pages have controls of the same names: each is found on the page shown.
struct UserFixture : pelgrant_test::SheetFixture {
    // A member is made before the constructor's body runs, so the boxes that come up while the
    // sheet opens are recorded too. It also goes before the sheet does.
    Prompts prompts;

    // The user is created before the sheet is opened, so the page finds alice at its first read.
    UserFixture() {
        session.ntRealm = "System Accounts";
        CreateUser(store.root(), "Web Server", "alice", "secret1");
        open<UsersPage, GroupsPage>();
    }
    // Hides the lookup of SheetFixture, which searches the whole sheet and could return the
    // control of the page not shown. If the page has several of the name, the last one found is
    // used.
    template <class W = QWidget>
    W* control(const QString& name) {
        W* w = nullptr;
        for (W* c : sheet->activePage()->findChildren<W*>(name)) w = c;
        EXPECT_NE(nullptr, w) << name.toStdString();
        return w;
    }
    // setCurrentIndex alone does not send activated(), which Qt keeps for a choice made by a
    // person, so the signal is sent by hand. A missing item gives index -1; the ASSERT then leaves
    // this helper but not the test that called it.
    void choose(const QString& combo, const QString& item) {
        auto* c = control<QComboBox>(combo);
        int i = c->findText(item);
        ASSERT_LE(0, i) << item.toStdString();
        c->setCurrentIndex(i);
        emit c->activated(i);
        EXPECT_TRUE(pelgrant_test::Settled(*sheet));
    }
    // Clicks a page button and waits for what it starts.
    void click(const QString& name) {
        control<QPushButton>(name)->click();
        EXPECT_TRUE(pelgrant_test::Settled(*sheet));
    }
    // Makes the row with exactly this text both the current one and the only selected one, so
    // buttons that follow either will react. It does not wait for the store, unlike choose() and
    // click().
    void pick(const QString& list, const QString& item) {
        auto* v = control<QListView>(list);
        auto rows = v->model()->match(v->model()->index(0, 0), Qt::DisplayRole, item, 1, Qt::MatchExactly);
        ASSERT_FALSE(rows.isEmpty()) << item.toStdString();
        v->selectionModel()->setCurrentIndex(rows.first(), QItemSelectionModel::ClearAndSelect);
    }
    bool enabled(const QString& name) { return control(name)->isEnabled(); }
};

// Checks which entries may not be removed: the default realm, membership in Users, and the groups
// Users and Administrators. It also shows that Add takes effect at once, as the store is read
// right after the click without OK.
TEST(UsersPages, BuiltInsAndTheDefaultRealmStay) {
    UserFixture f;
    // This box came up while the fixture opened the sheet, before the test's own first step.
    EXPECT_TRUE(f.prompts.texts().first().startsWith(QStringLiteral("Changes made on this page")));
    EXPECT_EQ(QStringLiteral("Web Server"), f.control<QComboBox>(QStringLiteral("Realm"))->currentText());
    EXPECT_FALSE(f.enabled(QStringLiteral("Realm/Delete")));
    f.choose(QStringLiteral("User"), QStringLiteral("alice"));
    EXPECT_TRUE(f.enabled(QStringLiteral("User/Delete")));
    f.pick(QStringLiteral("Member Of"), QStringLiteral("Users"));
    EXPECT_FALSE(f.enabled(QStringLiteral("<< Remove")));
    f.pick(QStringLiteral("Available Groups"), QStringLiteral("Administrators"));
    ASSERT_TRUE(f.enabled(QStringLiteral("Add >>")));
    f.click(QStringLiteral("Add >>"));
    f.pick(QStringLiteral("Member Of"), QStringLiteral("Administrators"));
    EXPECT_TRUE(f.enabled(QStringLiteral("<< Remove")));
    winreg::Key admins;
    ASSERT_EQ(winreg::ERROR_SUCCESS,
              admins.open(f.store.root(), "Authentication\\Basic\\Web Server\\Groups\\Administrators"));
    // A group keeps its members as the names of the values under its key, so adding alice is one
    // new value name.
    EXPECT_EQ((std::vector<std::string>{"alice"}), admins.valueNames());
    EXPECT_TRUE(f.session.configChanged);

    f.page("Groups");
    for (const char* group : {"Users", "Administrators"}) {
        f.choose(QStringLiteral("Group"), QString::fromLatin1(group));
        EXPECT_FALSE(f.enabled(QStringLiteral("Group/Delete"))) << group;
    }
    // For Users both arrows stay off; a double click still adds.
    winreg::Key nt;
    ASSERT_EQ(winreg::ERROR_SUCCESS, nt.create(f.store.root(), "Authentication\\Basic\\Web Server\\Users"));
    // Bob is put into the realm directly and belongs to no group. Choosing the group again makes
    // the page read the names anew, and he turns up among the non-members.
    nt.setString("bob", "");
    f.choose(QStringLiteral("Group"), QStringLiteral("Users"));
    f.pick(QStringLiteral("Non-Members"), QStringLiteral("bob"));
    EXPECT_FALSE(f.enabled(QStringLiteral("Add >>")));
    auto* others = f.control<QListView>(QStringLiteral("Non-Members"));
    // The signal is sent by hand for the row that pick() made current. The button for the same
    // step is off here, so this is a way of its own to add a member.
    emit others->doubleClicked(others->currentIndex());
    EXPECT_TRUE(pelgrant_test::Settled(*f.sheet));
    EXPECT_TRUE(f.control<NameList>(QStringLiteral("Members"))->hasName(QStringLiteral("bob")));
}

}  // namespace

#include "admin/core/access.h"
#include "admin/core/logon.h"
#include "admin/core/reglayer.h"
#include "admin/pages/access_page.h"

namespace {

// Seeds two protected paths before the sheet opens: /docs in the realm Web Server with alice as
// its one entry, and /nt in the system accounts' realm with none. The realm's name in the session
// has to equal the one given to /nt.
struct AccessFixture : pelgrant_test::SheetFixture {
    Prompts prompts;

    explicit AccessFixture(bool remote = false) {
        session.ntRealm = "System Accounts";
        session.remote = remote;
        CreateAccessPath(store.root(), "Access\\Basic\\/docs", "Web Server");
        AddListEntry(store.root(), "Access\\Basic\\/docs", "Web Server", "alice", {});
        CreateAccessPath(store.root(), "Access\\Basic\\/nt", "System Accounts");
        open<AccessPage>();
    }
    // Hides the two-argument choose() of the base, so tests on this page give the path alone.
    void choose(const char* path) { SheetFixture::choose("Path", QString::fromLatin1(path)); }
};

// Goes through the controls whose state depends on the chosen path: Delete, the NTLM box, and
// Remove on the last entry. Changes here reach the store at the click, so the test reads the store
// back without pressing OK.
TEST(AccessPage, LastMemberRemovalAsksAndNtlmFollowsTheRealm) {
    AccessFixture f;
    // The first of the sorted paths; the server's own cannot be deleted.
    EXPECT_EQ(QStringLiteral("/docs"), f.control<QComboBox>("Path")->currentText());
    EXPECT_TRUE(f.control("Path/Delete")->isEnabled());
    f.choose("/~stats");
    EXPECT_FALSE(f.control("Path/Delete")->isEnabled());
    // The stored NTLM bit shows, greyed outside the system accounts' realm.
    WriteOptions(f.store.root(), Area::basic, "Access\\Basic\\/docs", 0x3F, kNtlm);
    // The bit was written while /~stats was shown; coming back to /docs makes the page read its
    // options again.
    f.choose("/docs");
    auto* ntlm = f.control<QCheckBox>("Enable NTLM authentication");
    EXPECT_TRUE(ntlm->isChecked());
    EXPECT_FALSE(ntlm->isEnabled());

    auto* list = f.control<QListView>("Authorized");
    // Row 0 is alice, the only entry of /docs, so Remove would empty the list and has to ask
    // first.
    list->selectionModel()->setCurrentIndex(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    f.prompts.clear();
    f.prompts.answer = ui::Answer::no;
    f.click("Remove");
    EXPECT_EQ(QStringList{QStringLiteral(
                  "Without users or groups, /docs is open to every client its classes allow. "
                  "Remove the last one?")},
              f.prompts.texts());
    // No must leave the entry in the store. The same click is repeated below with Yes, and then
    // the list is empty.
    EXPECT_EQ((std::vector<std::string>{"alice"}),
              FillEntryList(f.store.root(), "Access\\Basic\\/docs", "Web Server"));
    f.prompts.answer = ui::Answer::yes;
    f.click("Remove");
    EXPECT_TRUE(FillEntryList(f.store.root(), "Access\\Basic\\/docs", "Web Server").empty());

    f.choose("/nt");
    // The realm of /nt is the one named in session.ntRealm, so the same box that was greyed for
    // /docs can be used here.
    EXPECT_TRUE(f.control("Enable NTLM authentication")->isEnabled());

    // The user-context warning comes before the bit is written, until its box is ticked.
    f.prompts.clear();
    f.click("Run in NT user contexts");
    ASSERT_EQ(1, f.prompts.texts().size());
    EXPECT_TRUE(
        f.prompts.texts().first().startsWith(QStringLiteral("This causes the server to run in the context")));
    // The stored options are exactly 0x10 straight after the click, with neither OK nor Apply Now
    // in between.
    EXPECT_EQ(0x10u,
              f.store.number(OpenKeyOrThrow(f.store.root(), "Access\\Basic\\/nt").get(), "Access Options"));
    EXPECT_TRUE(f.session.configChanged);
}

// On a remote session the accounts of the system realm cannot be offered for choice: Add brings up
// the explanation and nothing else, and the list of /nt stays empty.
TEST(AccessPage, RemoteSystemAccountsCannotBeListed) {
    AccessFixture f(true);
    f.choose("/nt");
    f.prompts.clear();
    f.click("Add...");
    EXPECT_EQ(QStringList{QString::fromLatin1(kNoRemoteAccounts)}, f.prompts.texts());
    EXPECT_TRUE(FillEntryList(f.store.root(), "Access\\Basic\\/nt", "System Accounts").empty());
}

// With no publishing path there is nothing to read or write the options,
// members or realm of: those controls are off, and no box comes up; they
// come back once a path is there.
TEST(PublishPage, NoPathLeavesThePathsControlsOff) {
    Store store;
    // The list of paths is made once, before the first delete, so removing paths does not disturb
    // the loop. The realm is looked up from the path's key while the path is still there, as the
    // arguments are worked out before the call.
    for (ShownPath p : ListPaths(store.root(), Area::publish, {}))
        DeletePath(store.root(), Area::publish, PathKey(Area::publish, p.shown, p.marked, {}),
                   PathRealm(store.root(), PathKey(Area::publish, p.shown, p.marked, {})));
    // The rest of the test means nothing if a path is left, for example one whose key was built
    // wrongly, so it stops here in that case.
    ASSERT_TRUE(ListPaths(store.root(), Area::publish, {}).empty());
    Session session;
    session.serverRoot = store.root();
    session.ntRealm = "System Accounts";
    session.profile.flags = 0x28;  // the one-time notices seen
    Prompts prompts;
    AdminSheet sheet(session);
    sheet.addPage(new AccessPage(sheet));
    // Kept by pointer because both pages have a "Path" box and an "Add..." button; searching below
    // `publish` finds the right ones.
    auto* publish = new PublishPage(sheet);
    sheet.addPage(publish);
    sheet.begin(1);
    EXPECT_TRUE(pelgrant_test::Settled(sheet));
    sheet.show();
    auto* paths = pelgrant_test::Control<QComboBox>(publish, "Path");
    ASSERT_EQ(0, paths->count());
    // New stays on, as it is the way out of having no path.
    EXPECT_TRUE(pelgrant_test::Control(publish, "Path/New...")->isEnabled());
    const QList<QCheckBox*> boxes = publish->findChildren<QCheckBox*>();
    ASSERT_FALSE(boxes.isEmpty());
    for (QCheckBox* b : boxes) {
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
        // Qt ignores click() on a disabled button. The clicks are made all the same, so that a
        // control wrongly left on would show itself through a box or a changed configuration in
        // the checks below.
        b->click();
        EXPECT_TRUE(pelgrant_test::Settled(sheet));
    }
    for (const char* name : {"Add...", "Remove", "Path/Delete"}) {
        auto* b = publish->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(nullptr, b) << name;
        EXPECT_FALSE(b->isEnabled()) << name;
        b->click();
        EXPECT_TRUE(pelgrant_test::Settled(sheet));
    }
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join('|').toStdString();
    EXPECT_FALSE(session.configChanged);

    // Created behind the sheet, so the page learns of it only when it is shown again. The two
    // changes of tab that follow bring that about.
    CreatePublishPath(store.root(), "Access\\Publish\\/up", "Web Server");
    auto* tabs = sheet.findChild<QTabWidget*>();
    tabs->setCurrentIndex(0);
    EXPECT_TRUE(pelgrant_test::Settled(sheet));
    tabs->setCurrentIndex(1);
    EXPECT_TRUE(pelgrant_test::Settled(sheet));
    ASSERT_EQ(QStringLiteral("/up"), paths->currentText());
    for (QCheckBox* b : boxes) {
        // The NTLM box is left out because it depends on the realm as well: this path is in Web
        // Server, not in the system accounts' realm.
        if (b->property("bit").toUInt() != kNtlm) {
            EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        }
    }
    EXPECT_TRUE(pelgrant_test::Control(publish, "Add...")->isEnabled());
    // One click stores the bit of that box. The options read back equal this bit alone, so a new
    // publishing path starts with none set and the page adds no others.
    boxes.first()->click();
    EXPECT_TRUE(pelgrant_test::Settled(sheet));
    EXPECT_EQ(boxes.first()->property("bit").toUInt(),
              store.number(OpenKeyOrThrow(store.root(), "Access\\Publish\\/up").get(), "Access Options"));
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join('|').toStdString();
}

}  // namespace

#include <QLabel>
#include <QLayout>
#include <QListView>

#include "admin/core/service.h"

namespace {

// Each page opens on its first name (in the combo's order), its lists
// filled, and so does a realm chosen later; a realm without users has none.
TEST(UsersPages, FirstUserAndGroupAreShownAtOnce) {
    UserFixture f;
    // Added after the fixture has opened the sheet. Groups, read later, has Bob at once; Users was
    // already read and must have its realm chosen again.
    CreateUser(f.store.root(), "Web Server", "Bob", "secret2");
    CreateRealm(f.store.root(), "Empty");
    // Joins the names of a list on the page shown. The lookup goes through the active page at each
    // call, so the same helper serves Groups and then Users.
    const auto names = [&](const char* list) {
        return f.control<NameList>(QString::fromLatin1(list))->names().join(QLatin1Char(','));
    };
    f.page("Groups");
    EXPECT_EQ(QStringLiteral("Administrators"), f.control<QComboBox>(QStringLiteral("Group"))->currentText());
    // Sorted without regard to case: in plain byte order the capital B of Bob would come before
    // alice.
    EXPECT_EQ(QStringLiteral("alice,Bob"), names("Non-Members"));
    f.page("Users");
    // Bob came after the page was read: the realm is shown again.
    f.choose(QStringLiteral("Realm"), QStringLiteral("Web Server"));
    EXPECT_EQ(QStringLiteral("alice"), f.control<QComboBox>(QStringLiteral("User"))->currentText());
    EXPECT_EQ(QStringLiteral("Users"), names("Member Of"));
    EXPECT_EQ(QStringLiteral("Administrators"), names("Available Groups"));
    EXPECT_TRUE(f.enabled(QStringLiteral("Password...")));
    f.choose(QStringLiteral("Realm"), QStringLiteral("Empty"));
    EXPECT_EQ(QString(), f.control<QComboBox>(QStringLiteral("User"))->currentText());
    EXPECT_EQ(QString(), names("Member Of"));
    EXPECT_FALSE(f.enabled(QStringLiteral("Password...")));
}

// Measures the group list at two window sizes. It has to take more than half the page's height at
// both, with its label close above it, and gain most of the height that the larger window adds.
TEST(UsersPages, ListsTakeTheHeightWithTheirLabelsOnThem) {
    UserFixture f;
    f.choose(QStringLiteral("User"), QStringLiteral("alice"));
    int heights[2] = {};
    const QSize sizes[] = {{800, 600}, {1600, 1000}};
    for (int i = 0; i < 2; ++i) {
        f.sheet->resize(sizes[i]);
        // Lays out the sheet and then the page now, so the heights read next belong to the new
        // size and do not wait for the event loop.
        f.sheet->layout()->activate();
        f.sheet->activePage()->layout()->activate();
        auto* list = f.control<QListView>(QStringLiteral("Available Groups"));
        heights[i] = list->height();
        // Most of the page below the rows of combos, its label right above it.
        EXPECT_GT(list->height(), f.sheet->activePage()->height() / 2) << sizes[i].width();
        for (QLabel* l : f.sheet->activePage()->findChildren<QLabel*>()) {
            if (l->text() != QLatin1String("Available Groups:")) continue;
            // Both rectangles are in the coordinates of the parent, so the difference is the gap
            // in pixels between the label's bottom and the list's top.
            EXPECT_LE(list->geometry().top() - l->geometry().bottom(), 12) << sizes[i].width();
        }
    }
    // The window grows from 600 to 1000, by 400; more than 300 of that must go to the list and not
    // to the rows above it.
    EXPECT_GT(heights[1], heights[0] + 300);
}

TEST(UsersPages, RealmNewComesBeforeDeleteAndNamesTheServerCannotUseAreRefused) {
    UserFixture f;
    // Follows the focus chain, which is a ring, from the page round to the page again and notes
    // the names in order. New has to come before Delete, so tabbing does not reach the destructive
    // button first.
    QStringList chain;
    for (QWidget* w = f.sheet->activePage()->nextInFocusChain(); w != f.sheet->activePage();
         w = w->nextInFocusChain())
        chain << w->objectName();
    EXPECT_LT(chain.indexOf(QStringLiteral("Realm/New...")), chain.indexOf(QStringLiteral("Realm/Delete")));

    // A name stored by other means still shows and can be deleted.
    winreg::Key users;
    ASSERT_EQ(winreg::ERROR_SUCCESS,
              users.open(f.store.root(), "Authentication\\Basic\\Web Server\\Users", winreg::KEY_ALL_ACCESS));
    // Written straight into the store, past the page's own check of new names.
    users.setString("bo:b", "");
    // Leaving Users and coming back makes it read the names again, so that the one just added is
    // offered.
    f.page("Groups");
    f.page("Users");
    f.choose(QStringLiteral("User"), QStringLiteral("bo:b"));
    f.prompts.answer = ui::Answer::yes;
    f.click(QStringLiteral("User/Delete"));
    EXPECT_EQ((std::vector<std::string>{"alice"}), RealmUsers(f.store.root(), "Web Server"));
}

// Alice is the only entry of /a. Deleting her leaves that path to the group Administrators, and
// the notice must say so and name the path. Yes is set beforehand so that the question about the
// delete is confirmed.
TEST(UsersPages, NoticeOfPathsLeftToAdministratorsNamesThem) {
    UserFixture f;
    CreateAccessPath(f.store.root(), "Access\\Basic\\/a", "Web Server");
    AddListEntry(f.store.root(), "Access\\Basic\\/a", "Web Server", "alice", {});
    f.choose(QStringLiteral("User"), QStringLiteral("alice"));
    f.prompts.answer = ui::Answer::yes;
    f.prompts.clear();
    f.click(QStringLiteral("User/Delete"));
    EXPECT_TRUE(f.prompts.texts().contains(
        QStringLiteral("These protected paths now admit only the group Administrators: /a")))
        << f.prompts.texts().join('|').toStdString();
}

TEST(Sheet, IconAndCaptionsThatFit) {
    EXPECT_FALSE(programIcon().isNull());
    EXPECT_FALSE(programIcon().pixmap(32, 32).isNull());
    FieldDialog dialog(nullptr, QStringLiteral("New Authentication Realm"));
    dialog.addField(QStringLiteral("Name:"));
    dialog.show();
    // The title is measured in bold, which is wider than the dialog's own font, so a caption drawn
    // bold still fits the width.
    QFont bold = dialog.font();
    bold.setBold(true);
    EXPECT_GT(dialog.width(), QFontMetrics(bold).horizontalAdvance(dialog.windowTitle()));
    // The field takes its name from its label without the colon, "Name:" giving "Name", and has
    // the focus when the dialog opens.
    EXPECT_EQ(QStringLiteral("Name"), dialog.focusWidget() ? dialog.focusWidget()->objectName() : QString());
}

// The question about a restart appears only if the service manager runs the server, and a restart
// follows only on Yes. The port is stored in all three cases, so the answer decides about the
// restart and not about the write.
TEST(Sheet, PortChangeOffersTheRestartOnlyUnderTheServiceManager) {
    struct Case {
        bool managed;
        ui::Answer answer;
        int restarts;
    } cases[] = {{false, ui::Answer::yes, 0}, {true, ui::Answer::no, 0}, {true, ui::Answer::yes, 1}};
    for (const auto& c : cases) {
        // The service is reached through functions shared by the whole program. They are copied
        // here and put back at the end of each round, or later tests would call functions that
        // refer to variables long gone.
        const ServerService saved = serverService();
        int restarts = 0;
        serverService().running = [&] { return c.managed; };
        // Counts the call and then reports success; the comma operator makes true the value
        // returned.
        serverService().restart = [&](std::string&) { return ++restarts, true; };
        {
            // The sheet lives in this block, so it is gone before the count is compared and the
            // saved functions are put back.
            Fixture f;
            Prompts prompts;
            prompts.answer = c.answer;
            f.set("Normal Port", "8081");
            pelgrant_test::Apply(*f.sheet);
            ASSERT_EQ(1, prompts.texts().size());
            EXPECT_TRUE(prompts.texts()[0].startsWith(QString::fromLatin1(kPortNotice)));
            EXPECT_EQ(c.managed, prompts.texts()[0].contains(QStringLiteral("Restart it now?")));
            EXPECT_EQ(8081u, f.store.number(f.store.root(), "TCP Port"));
        }
        EXPECT_EQ(c.restarts, restarts) << c.managed;
        serverService() = saved;
    }
}

// Shows each path of the default tree in turn and reads its two class lists together. Any box on
// the way fails the test, so every shipped path must be readable without a complaint.
TEST(AccessPage, ShippedPathsShowTheirClassesWithoutABox) {
    Store store;
    Session session;
    session.serverRoot = store.root();
    session.profile.flags = 0x8;  // the one-time notice seen
    Prompts prompts;
    AdminSheet sheet(session);
    sheet.addPage(new AccessPage(sheet));
    sheet.begin();
    EXPECT_TRUE(pelgrant_test::Settled(sheet));
    auto* paths = pelgrant_test::Control<QComboBox>(&sheet, "Path");
    ASSERT_EQ(6, paths->count());
    for (int i = 0; i < paths->count(); ++i) {
        paths->setCurrentIndex(i);
        emit paths->activated(i);
        EXPECT_TRUE(pelgrant_test::Settled(sheet));
        // The two lists are joined and compared with a single name, so that class may be in either
        // list but nothing may stand beside it.
        QStringList shown = pelgrant_test::Control<NameList>(&sheet, "First Classes")->names() +
                            pelgrant_test::Control<NameList>(&sheet, "Second Classes")->names();
        const QString path = paths->itemText(i);
        EXPECT_EQ(QStringList{path == QLatin1String("/~imagemap") ? QStringLiteral("all")
                                                                  : QStringLiteral("127.0.0.1")},
                  shown)
            << path.toStdString();
    }
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join('|').toStdString();
}

}  // namespace

#include <QWizard>

#include "admin/pages/identity_wizard.h"

namespace {

// Types accounts into the wizard's field and watches Next. A name alone will do; with a colon, a
// password of 8 to 14 characters has to follow. The cases sit on both edges: 7 and 15 characters
// are refused, 8 and 14 accepted.
TEST(IdentityWizardPages, AccountPasswordIsMaskedAndItsLengthGatesNext) {
    Store store;
    Prompts prompts;
    Profile profile;
    IdentityWizard wizard(store.root(), profile);
    // Starts the wizard on the page under test, so no earlier page has to be filled in.
    wizard.setStartId(IdentityWizard::anon);
    wizard.show();
    auto* field = pelgrant_test::Control<AccountField>(&wizard, "Anonymous account");
    ASSERT_NE(nullptr, field);
    // The server's account, read as the page opens, is taken as it arrives.
    ASSERT_TRUE(pelgrant_test::Settled(wizard.waiter()));
    EXPECT_EQ("nobody", field->value());
    EXPECT_TRUE(wizard.button(QWizard::NextButton)->isEnabled());
    struct Case {
        const char* typed;
        bool next;
    } cases[] = {{"guest:1234567", false},
                 {"guest:12345678", true},
                 {"guest:12345678901234", true},
                 {"guest:123456789012345", false},
                 {"guest", true},
                 {"", false},
                 {":12345678", false},
                 {"guest:", false}};
    for (const auto& c : cases) {
        field->selectAll();
        field->insert(QString::fromLatin1(c.typed));
        EXPECT_EQ(c.next, wizard.button(QWizard::NextButton)->isEnabled()) << c.typed;
        // value() gives what was typed, while text() gives what the screen shows. The password may
        // appear in the first and not in the second.
        EXPECT_EQ(c.typed, field->value());
        const std::string typed = c.typed;
        const std::size_t colon = typed.find(':');
        // Without a colon, or with nothing after it, there is no password to look for. An empty
        // one would count as contained in any text and fail the next check.
        if (colon == std::string::npos || colon + 1 == typed.size()) continue;
        EXPECT_FALSE(field->text().contains(QString::fromStdString(typed.substr(colon + 1)))) << c.typed;
    }
    // Typing on after the mask keeps what was there.
    field->setValue("guest:secret12");
    // Moves the cursor behind the mask without selecting anything, so the character is added and
    // does not replace the text. The real value must grow by it, although the field shows only a
    // mask.
    field->end(false);
    field->insert(QStringLiteral("3"));
    EXPECT_EQ("guest:secret123", field->value());
}

// Holds the write lock of a store as another writer would, until it ends.
class StoreLock {
public:
    // A child process opens the store's database and takes SQLite's write lock with BEGIN
    // IMMEDIATE. It then prints a word and waits on its input, holding the lock. The constructor
    // returns once that word has arrived, or without the lock if the child ends or is silent for
    // 10 seconds, so callers must ask locked().
    explicit StoreLock(const std::string& folder) {
        locker_.start(QStringLiteral("python3"), {"-c",
                                                  "import sqlite3, sys\n"
                                                  "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                                  "c.execute('BEGIN IMMEDIATE')\n"
                                                  "print('locked', flush=True)\n"
                                                  "sys.stdin.read()\n",
                                                  QString::fromStdString(folder + "/machine.db")});
        while (!locked_ && locker_.waitForReadyRead(10000)) locked_ = locker_.readAll().contains("locked");
    }
    // Closing the child's input ends its read and so the program; its unfinished transaction is
    // dropped and the lock with it. Waiting for the end makes sure the lock is gone when the
    // destructor returns.
    ~StoreLock() {
        locker_.closeWriteChannel();
        locker_.waitForFinished();
    }
    bool locked() const { return locked_; }

private:
    QProcess locker_;
    bool locked_ = false;
};

// Runs the steps of the scripted driver on the windows shown; what failed, or "".
QString Drive(const QStringList& steps) {
    QString failed;
    ui::ScriptHooks hooks;
    // The end of the script does nothing by itself; the wait below notices it and the test goes
    // on.
    hooks.finish = [] {};
    hooks.fail = [&failed](int, const QString& why) { failed = why; };
    ui::startScriptLines(steps, hooks);
    // The steps run from the event loop, which this wait keeps turning, for at most two minutes.
    if (!QTest::qWaitFor([] { return !ui::scriptRunning(); }, 120000))
        return QStringLiteral("steps still running");
    return failed;
}

// A store that cannot take the new identity, because another writer holds it
// or its agent refuses the values: the run says why, in the store's words,
// and leaves nothing it made; what was there before stays as it was.
TEST(IdentityWizardPages, StoreThatCannotTakeTheIdentityLeavesNothingMade) {
    // The two endings of the message tell the cases apart. With the store locked nothing was made
    // yet, while a refusal at the commit comes after the wizard has made things, which it then has
    // to remove again.
    const struct {
        const char* what;
        bool locked;  // else the agent refuses the values at their commit
        bool rootThere;
        const char* box;
    } cases[] = {
        {"locked", true, false,
         "The new identity cannot be written: the store is locked by another writer.\n\nNothing was made."},
        {"refused", false, false,
         "The new identity cannot be written: cannot write the store.\n\nThe wizard took back what it had "
         "made."},
        {"refused, root there", false, true,
         "The new identity cannot be written: cannot write the store.\n\nThe wizard took back what it had "
         "made."},
    };
    for (const auto& c : cases) {
        Store store;
        Profile profile;
        // Three levels deep, of which none exists unless the case makes them, so taking back the
        // identity has to remove T and new as well as sales.
        const std::string root = store.folder() + "/T/new/sales";
        if (c.rootThere) {
            // The folder was there before the run with a report from an older one. Cleaning up
            // must leave both the folder and the old file's text alone.
            std::filesystem::create_directories(root);
            std::ofstream(root + "/" + kReportName) << "an older run";
        }
        // Declared before the wizard and so destroyed after it: the wizard works on a handle that
        // these two own in the refused cases.
        winreg::Key machine, remoteRoot;
        winreg::HKEY serverRoot = store.root();
        if (!c.locked) {
            // An agent in front of the same store that refuses lines beginning with COMMIT.
            // Reading works as usual, so the wizard gets through all its pages and fails at the
            // very end of its writing.
            const std::string agent = pelgrant_test::RefusingAgent(store, "line.startswith(b'COMMIT ')", 1013,
                                                                   REGTOOL_BIN, store.registry());
            winreg::HKEY h = nullptr;
            ASSERT_EQ(winreg::ERROR_SUCCESS,
                      winreg::RegConnectRegistry(agent.c_str(), winreg::HKEY_LOCAL_MACHINE, &h));
            machine = winreg::Key(h);
            remoteRoot = OpenKeyOrThrow(machine.get(), kServerRootPath);
            serverRoot = remoteRoot.get();
        }
        Prompts prompts;
        IdentityWizard wizard(serverRoot, profile);
        wizard.show();
        // Walks the wizard up to its last step. The nickname "sales" gives the prefix /sales, the
        // name looked for in the store at the end.
        ASSERT_EQ("", Drive({"set \"Host name\" 127.0.0.2", "click Test", "click Next", "click Next",
                             "set \"Identity nickname (URL prefix)\" sales", "click Next",
                             "set \"Identity root\" " + QString::fromStdString(root), "click Next",
                             "click Next", "click Next", "set \"Anonymous account\" nobody", "click Next"})
                          .toStdString())
            << c.what;
        ASSERT_EQ(IdentityWizard::progress, wizard.currentId()) << c.what;
        prompts.clear();
        // Taken after the walk, so the other writer is in the way of the final writing and not of
        // the pages before it. The lock is made in place because it holds a QProcess, which cannot
        // be moved or copied.
        std::optional<StoreLock> lock;
        if (c.locked) {
            lock.emplace(store.registry());
            ASSERT_TRUE(lock->locked()) << c.what;
        }
        // While the store holds it back, the wait says so on the page, whole.
        bool statusShown = false;
        // The status is on show only while the store is being waited for, and the test itself is
        // inside Drive() at that time. A timer looks every 50 ms from the event loop that Drive()
        // runs, and one good sighting is enough.
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* status = pelgrant_test::Control<QLabel>(&wizard, "Status");
            // The label's rectangle in the wizard's coordinates. It must lie wholly within the
            // window and be at least as wide as its text asks for, or the message would be cut
            // off.
            const QRect at(status->mapTo(&wizard, QPoint(0, 0)), status->size());
            statusShown =
                statusShown || (status->isVisible() && status->text() == kWritingStatus &&
                                wizard.currentPage()->isAncestorOf(status) && wizard.rect().contains(at) &&
                                status->width() >= status->sizeHint().width());
        });
        look.start(50);
        EXPECT_EQ("", Drive({"click Next"}).toStdString()) << c.what;
        look.stop();
        if (c.locked) {
            EXPECT_TRUE(statusShown) << c.what;
        }
        // Ends the other writer before the store and the folders are examined.
        lock.reset();
        // Joining the texts makes the comparison cover the number of boxes too: a second one would
        // add a "|" and its text.
        EXPECT_EQ(QString::fromLatin1(c.box).toStdString(), prompts.texts().join('|').toStdString())
            << c.what;
        EXPECT_EQ(IdentityWizard::progress, wizard.currentId()) << c.what;
        // The bar is back at 0 and the page still the same, so the run can be started again from
        // here.
        EXPECT_EQ(0, pelgrant_test::Control<QProgressBar>(&wizard, "Progress")->value()) << c.what;
        if (c.rootThere) {
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(root))
                names.push_back(e.path().filename().string());
            // The older report is the only file in the folder, so the failed run has left none of
            // its own there.
            EXPECT_EQ(std::vector<std::string>{kReportName}, names) << c.what;
            std::ifstream in(root + "/" + kReportName);
            EXPECT_EQ("an older run", std::string(std::istreambuf_iterator<char>(in), {})) << c.what;
        } else {
            // The topmost folder is looked for: if it is gone, so is everything made below it.
            EXPECT_FALSE(std::filesystem::exists(store.folder() + "/T")) << c.what;
        }
        std::string doc, host;
        EXPECT_NE(winreg::ERROR_SUCCESS, OpenListOrThrow(store.root(), "DocMap").queryString("/sales/", doc))
            << c.what;
        winreg::Key hosts, control;
        // The list of host names may be absent altogether or be there without this address. Either
        // way no identity was left behind.
        EXPECT_TRUE(hosts.open(store.root(), "MultiHome\\HostName") != winreg::ERROR_SUCCESS ||
                    hosts.queryString("127.0.0.2", host) != winreg::ERROR_SUCCESS)
            << c.what;
        EXPECT_NE(winreg::ERROR_SUCCESS, control.open(store.root(), "Access\\Basic\\/sales")) << c.what;
    }
}

// The separate log's folder is checked as the Logging page checks its log:
// it must be on the server's machine and writable by the server's account.
TEST(IdentityWizardPages, LogFileMustBeInAFolderTheServerCanWrite) {
    // One store serves all cases, with a new wizard for each. A plain file stands in the server's
    // folder for the case where part of the log's path is not a folder.
    Store store;
    Profile profile;
    const std::string server = store.folder() + "/server";
    std::ofstream(server + "/plain") << "x";
    const struct {
        std::string name;
        std::string message;  // empty: Next goes on
    } cases[] = {
        {"/nonexistent-folder/x.log",
         "Log file: the folder /nonexistent-folder does not exist on the server's machine."},
        {server + "/plain/x.log", "Log file: " + server + "/plain is not a folder."},
        {"sub/x.log",
         "Log file: give a file name alone (it is kept in the log folder) or a full path beginning with "
         "\"/\", without \"..\"."},
        {"sales.log", ""},
        {server + "/temp/sales.log", ""},
    };
    for (const auto& c : cases) {
        Prompts prompts;
        IdentityWizard wizard(store.root(), profile);
        wizard.setStartId(IdentityWizard::log);
        wizard.show();
        pelgrant_test::Control<QCheckBox>(&wizard, "Log accesses in a separate log file")->setChecked(true);
        pelgrant_test::Type(&wizard, "Log file", c.name.c_str());
        // Called directly and not through the Next() helper, which would wait for the end: the two
        // checks that follow look at the wizard while the answer from the store is still out.
        wizard.next();
        // Next came back to the event loop before the check: the page waits for it.
        EXPECT_TRUE(wizard.waiter().waiting()) << c.name;
        EXPECT_EQ(IdentityWizard::log, wizard.currentId()) << c.name;
        ASSERT_TRUE(pelgrant_test::Settled(wizard.waiter())) << c.name;
        // An accepted name brings up no box and the wizard is on its next page, that of the
        // anonymous account. The rest of the loop is for refusals.
        if (c.message.empty()) {
            EXPECT_TRUE(prompts.texts().isEmpty()) << c.name << prompts.texts().join('|').toStdString();
            EXPECT_EQ(IdentityWizard::anon, wizard.currentId()) << c.name;
            continue;
        }
        EXPECT_EQ(QStringList{QString::fromStdString(c.message)}, prompts.texts()) << c.name;
        EXPECT_EQ(IdentityWizard::log, wizard.currentId()) << c.name;
        ASSERT_NE(nullptr, wizard.focusWidget()) << c.name;
        EXPECT_EQ(QStringLiteral("Log file"), wizard.focusWidget()->objectName()) << c.name;
    }
}

}  // namespace

#include "admin/core/cascade.h"
#include "admin/pages/identity_page.h"

namespace {

// Unlike the other fixtures it opens nothing in its constructor: identities have to be in the
// store before the page reads them, so a test calls seed() as needed and then open().
struct IdentityFixture : pelgrant_test::SheetFixture {
    Prompts prompts;

    // `withServer`: the Server page follows, for a page to leave to.
    void open(bool withServer = false) {
        if (withServer)
            SheetFixture::open<IdentityPage, ServerPage>();
        else
            SheetFixture::open<IdentityPage>();
    }
    void choose(const char* host) { SheetFixture::choose("Identity", QString::fromLatin1(host)); }
    std::string value(const char* list, const std::string& name) {
        winreg::Key k;
        std::string v;
        if (k.open(store.root(), std::string("MultiHome\\") + list) || k.queryString(name, v))
            return "<none>";
        return v;
    }
    void seed(const std::string& name, const std::string& host, const std::string& prefix) {
        for (const char* list : kIdentityLists) {
            winreg::Key k;
            ASSERT_EQ(winreg::ERROR_SUCCESS, k.create(store.root(), std::string("MultiHome\\") + list));
            k.setString(name, std::string(list) == "HostName"    ? host
                              : std::string(list) == "URLPrefix" ? prefix
                                                                 : "");
        }
    }
};

TEST(IdentityPage, SingleModeAndTheConversionOfAnUnresolvableName) {
    IdentityFixture f;
    winreg::Key root;
    ASSERT_EQ(winreg::ERROR_SUCCESS, root.open(f.store.root(), "", winreg::KEY_ALL_ACCESS));
    root.setString("ServerName", "");  // a name with no address, found without asking any resolver
    f.open();
    // With a single identity the server answers on any address, so there is none to edit and no
    // identity to add.
    EXPECT_EQ(QStringLiteral("any"), f.control<QLineEdit>("IP address")->text());
    EXPECT_FALSE(f.control("IP address")->isEnabled());
    EXPECT_FALSE(f.control("New...")->isEnabled());
    f.prompts.clear();
    f.click("Multiple Identities");
    ASSERT_EQ(1, f.prompts.texts().size());
    EXPECT_TRUE(f.prompts.texts()[0].startsWith(
        QStringLiteral("Failed to determine IP address for  (DNS failure).")));
    EXPECT_EQ("localhost", f.value("HostName", "127.0.0.1"));
    EXPECT_EQ("", f.value("HostName", "V_00000000"));
    EXPECT_EQ("webmaster@localhost", f.value("AdminEmail", "V_00000000"));
    EXPECT_TRUE(f.control("New...")->isEnabled());
    // The local identity keeps its address and cannot go.
    f.choose("localhost");
    EXPECT_FALSE(f.control("IP address")->isEnabled());
    EXPECT_FALSE(f.control("Delete...")->isEnabled());
    EXPECT_TRUE(f.session.configChanged);
}

// The page takes the anonymous account by the wizard's rule: a password
// the wizard refuses is refused at Update, named, with the focus on it.
TEST(IdentityPage, AnonymousAccountFollowsTheWizardsRule) {
    IdentityFixture f;
    f.open();
    // Reads the stored account afresh at each call, so the value before the refused attempts can
    // be compared with that after each of them.
    const auto stored = [&f] { return ReadRowText(f.store.root(), servertree::row("", "AnonUserName")); };
    const std::string before = stored();
    for (const char* typed : {"guest:1234567", "guest:123456789012345", ":12345678", "guest:"}) {
        f.prompts.clear();
        f.set("Anonymous account", typed);
        // Unlike a bad address, a bad account does not turn Update off; it is refused when the
        // button is pressed.
        ASSERT_TRUE(f.control("Update")->isEnabled()) << typed;
        f.click("Update");
        EXPECT_EQ(
            QStringList{QStringLiteral("Anonymous account: give a user name, or a user name, a colon and "
                                       "a password of 8 to 14 characters.")},
            f.prompts.texts())
            << typed;
        ASSERT_NE(nullptr, f.sheet->focusWidget());
        EXPECT_EQ(QStringLiteral("Anonymous account"), f.sheet->focusWidget()->objectName()) << typed;
        EXPECT_EQ(before, stored()) << typed;
    }
    f.prompts.clear();
    f.set("Anonymous account", "guest:12345678");
    f.click("Update");
    EXPECT_TRUE(f.prompts.texts().isEmpty()) << f.prompts.texts().join('|').toStdString();
    EXPECT_EQ("guest", AnonUserPart(stored()));
    // The password was accepted, but it must not be readable in the store as it was typed.
    EXPECT_EQ(std::string::npos, stored().find("12345678"));
}

// An address that is not one keeps Update off and says why.
TEST(IdentityPage, InvalidAddressSaysWhyUpdateIsOff) {
    IdentityFixture f;
    f.seed("127.0.0.1", "localhost", "");
    f.seed("10.0.0.2", "sales.example", "/sales");
    f.open();
    f.choose("sales.example");
    auto* note = f.control<QLabel>("Address note");
    EXPECT_FALSE(note->isVisible());
    // No button is pressed here: typing alone turns Update off and shows the note, because 300 is
    // over the 255 that a part of an address may have. A good address below turns both round
    // again.
    f.set("IP address", "300.1.1.1");
    EXPECT_FALSE(f.control("Update")->isEnabled());
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().startsWith(QLatin1String("Not an IP address")));
    f.set("IP address", "10.0.0.9");
    EXPECT_TRUE(f.control("Update")->isEnabled());
    EXPECT_FALSE(note->isVisible());
}

// Edits not yet taken by Update are checked as Update checks them when the
// page is left or OK is pressed: refused, named, the focus in the field,
// the page kept and nothing written.
TEST(IdentityPage, EditsAreCheckedWhenThePageIsLeftOrOkIsPressed) {
    const char* kLogRule =
        "Access log: give a file name alone (it is kept in the log folder) or a full path beginning with "
        "\"/\", without \"..\".";
    const struct {
        const char* field;
        const char* text;
        const char* message;
    } cases[] = {
        {"Access log", "/nonexistent-folder/x.log",
         "Access log: the folder /nonexistent-folder does not exist on the server's machine."},
        {"Access log", "../x.log", kLogRule},
        {"Anonymous account", "guest:1234567",
         "Anonymous account: give a user name, or a user name, a colon and a password of 8 to 14 "
         "characters."},
        {"IP address", "300.1.1.1",
         "IP address: give four numbers from 0 to 255 with dots between them, or leave it empty for an "
         "IP-less identity."},
    };
    // Every case runs twice, once by changing the tab and once by OK, as both ways must apply the
    // same checks and give the same message.
    for (const bool byOk : {false, true})
        for (const auto& c : cases) {
            const std::string what = std::string(byOk ? "OK, " : "leaving, ") + c.field + " " + c.text;
            IdentityFixture f;
            f.seed("127.0.0.1", "localhost", "");
            f.seed("10.0.0.2", "sales.example", "/sales");
            // The Server page is added at index 1, so there is somewhere to go when the page is
            // left.
            f.open(true);
            f.choose("sales.example");
            f.set(c.field, c.text);
            f.prompts.clear();
            if (byOk)
                pelgrant_test::Ok(*f.sheet);
            else
                f.sheet->findChild<QTabWidget*>()->setCurrentIndex(1);
            EXPECT_TRUE(pelgrant_test::Settled(*f.sheet));
            EXPECT_EQ(QStringList{QString::fromLatin1(c.message)}, f.prompts.texts()) << what;
            EXPECT_TRUE(f.sheet->isVisible()) << what;
            EXPECT_EQ(QStringLiteral("Identity"), f.sheet->activePage()->title()) << what;
            ASSERT_NE(nullptr, f.sheet->focusWidget()) << what;
            EXPECT_EQ(QString::fromLatin1(c.field), f.sheet->focusWidget()->objectName()) << what;
            EXPECT_EQ("", f.value("TransferLog", "10.0.0.2")) << what;
            EXPECT_EQ("", f.value("AnonAccount", "10.0.0.2")) << what;
        }
    // A log the server can write lets the page go, and OK writes it.
    IdentityFixture f;
    f.seed("127.0.0.1", "localhost", "");
    f.seed("10.0.0.2", "sales.example", "/sales");
    f.open(true);
    f.choose("sales.example");
    f.set("Access log", "sales.log");
    f.prompts.clear();
    // Update was not pressed. Leaving the page is let through because the name passes the check,
    // and the edit is kept until OK writes it.
    f.sheet->findChild<QTabWidget*>()->setCurrentIndex(1);
    EXPECT_TRUE(pelgrant_test::Settled(*f.sheet));
    EXPECT_TRUE(f.prompts.texts().isEmpty()) << f.prompts.texts().join('|').toStdString();
    EXPECT_EQ(QStringLiteral("Server"), f.sheet->activePage()->title());
    pelgrant_test::Ok(*f.sheet);
    EXPECT_EQ("sales.log", f.value("TransferLog", "10.0.0.2"));
}

// Two identities share the prefix /sales. One is moved from its address to a V_ name and then
// deleted, while what belongs to the prefix must last as long as the other uses it. Turning
// identities off at the end removes it.
TEST(IdentityPage, UpdateMovesAnIdentityAndDeleteKeepsASharedPrefix) {
    IdentityFixture f;
    f.seed("127.0.0.1", "localhost", "");
    f.seed("10.0.0.2", "sales.example", "/sales");
    f.seed("10.0.0.3", "shop.example", "/sales");
    CreateAccessPath(f.store.root(), "Access\\Basic\\/sales", "Web Server");
    winreg::Key docs;
    ASSERT_EQ(winreg::ERROR_SUCCESS, docs.open(f.store.root(), "DocMap", winreg::KEY_ALL_ACCESS));
    docs.setString("/sales/", "/srv/sales/");
    f.open();
    f.choose("sales.example");
    // Another identity's address is refused; an empty one makes it IP-less.
    f.set("IP address", "10.0.0.3");
    f.prompts.clear();
    f.click("Update");
    EXPECT_EQ(
        QStringList{QStringLiteral("The IP address you entered is already assigned to identity shop.example. "
                                   "Identity sales.example must be assigned to an unused IP address, or set "
                                   "up IP-less.")},
        f.prompts.texts());
    // The refused Update has left the identity under its old address.
    EXPECT_EQ("sales.example", f.value("HostName", "10.0.0.2"));
    f.set("IP address", "");
    f.set("Access log", "sales.log");
    f.click("Update");
    // A move has to cover all the lists: a value left behind in one of them would be half an
    // identity under the old address.
    for (const char* list : kIdentityLists) EXPECT_EQ("<none>", f.value(list, "10.0.0.2")) << list;
    EXPECT_EQ("sales.example", f.value("HostName", "V_00000000"));
    EXPECT_EQ("/sales", f.value("URLPrefix", "V_00000000"));
    EXPECT_EQ("sales.log", f.value("TransferLog", "V_00000000"));
    // V_00000000 is now taken, so the number kept for the next such name has gone to 1.
    EXPECT_EQ(1u, f.store.number(OpenKeyOrThrow(f.store.root(), "MultiHome").get(), "NextVirtIndex"));

    // OK without a delete says nothing of a restart.
    f.prompts.clear();
    // From here on questions are answered with Yes, which the delete further down needs.
    f.prompts.answer = ui::Answer::yes;
    pelgrant_test::Apply(*f.sheet);
    EXPECT_TRUE(f.prompts.texts().isEmpty()) << f.prompts.texts().join('|').toStdString();
    // shop.example still uses /sales: its mappings and controls stay.
    f.choose("sales.example");
    f.click("Delete...");
    EXPECT_EQ("<none>", f.value("HostName", "V_00000000"));
    EXPECT_EQ("/srv/sales/", f.store.text(docs.get(), "/sales/"));
    // The server takes the delete at its reload: no restart is asked for.
    f.prompts.clear();
    pelgrant_test::Apply(*f.sheet);
    EXPECT_TRUE(f.prompts.texts().isEmpty()) << f.prompts.texts().join('|').toStdString();
    EXPECT_TRUE(f.session.configChanged);
    // Turning identities off takes every prefix's mappings and controls with them.
    f.click("Multiple Identities");
    EXPECT_FALSE(MultipleIdentities(f.store.root()));
    std::string gone;
    // With identities off nobody uses /sales any more, so the mapping that outlived the delete is
    // gone, and the access path with it.
    EXPECT_NE(winreg::ERROR_SUCCESS, docs.queryString("/sales/", gone));
    winreg::Key path;
    EXPECT_NE(winreg::ERROR_SUCCESS, path.open(f.store.root(), "Access\\Basic\\/sales"));
    EXPECT_EQ(QStringLiteral("any"), f.control<QLineEdit>("IP address")->text());
}

}  // namespace

#include "admin/pages/dirlist_page.h"

namespace {

// With `show` false the sheet opens on the Server page and the listing page is never read, which
// the last test below needs.
struct DirFixture : pelgrant_test::SheetFixture {
    Prompts prompts;
    explicit DirFixture(bool show = true) { open<ServerPage, DirListPage>(show ? 1 : 0); }
    // The stored patterns as pairs of value name and text. It reads the store, not the list on the
    // page, and the key itself has to exist.
    std::vector<std::pair<std::string, std::string>> ignore() {
        return TextValues(OpenKeyOrThrow(store.root(), "DirIndex\\Ignore").get());
    }
    void select(const char* pattern) {
        auto* list = control<NameList>("Ignore Patterns");
        const int row = static_cast<int>(list->names().indexOf(QString::fromLatin1(pattern)));
        ASSERT_LE(0, row) << pattern;
        list->selectionModel()->setCurrentIndex(list->model()->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect);
    }
};

// Turning listings off clears and disables the boxes that depend on them. Turning them on again
// gives the extended format back for use but does not tick it, so the old choice is not restored,
// and Apply stores 0 for it.
TEST(DirListPage, ListingsOffTakesTheExtendedFormatAndItsBoxes) {
    DirFixture f;
    auto* listings = f.control<QCheckBox>("Enable directory listings");
    auto* fancy = f.control<QCheckBox>("Extended format");
    auto* html = f.control<QCheckBox>("Description from HTML");
    ASSERT_TRUE(fancy->isChecked());
    ASSERT_TRUE(html->isChecked());
    listings->click();
    EXPECT_FALSE(fancy->isChecked());
    EXPECT_FALSE(fancy->isEnabled());
    EXPECT_FALSE(html->isChecked());
    EXPECT_FALSE(html->isEnabled());
    EXPECT_FALSE(f.control("Header")->isEnabled());
    // Not everything on the page depends on listings: the default document can still be edited
    // while they are off.
    EXPECT_TRUE(f.control("Default")->isEnabled());
    listings->click();
    EXPECT_TRUE(fancy->isEnabled());
    EXPECT_FALSE(fancy->isChecked());
    EXPECT_FALSE(html->isChecked());
    pelgrant_test::Apply(*f.sheet);
    EXPECT_EQ(0u, f.store.number(OpenKeyOrThrow(f.store.root(), "DirIndex").get(), "FancyIndexing"));
}

// The field doubles as a search in the list: a typed pattern that is already there is selected,
// which turns Delete on and Add off, so the same pattern cannot be added twice. Case counts, so
// *.bak is not *.BAK.
TEST(DirListPage, PatternsSelectOnlyWhenTypedExactlyAndAreStoredInOrder) {
    DirFixture f;
    auto* field = f.control<QLineEdit>("Pattern");
    auto type = [&](const char* text) {
        field->selectAll();
        field->insert(QString::fromLatin1(text));
    };
    type("*.BAK");
    f.control<QPushButton>("Add")->click();
    type("*.bak");
    EXPECT_TRUE(f.control<NameList>("Ignore Patterns")->selected().isEmpty());
    EXPECT_TRUE(f.control("Add")->isEnabled());
    type("*.BAK");
    EXPECT_EQ(QStringLiteral("*.BAK"), f.control<NameList>("Ignore Patterns")->selected());
    EXPECT_TRUE(f.control("Delete")->isEnabled());
    EXPECT_FALSE(f.control("Add")->isEnabled());
    pelgrant_test::Apply(*f.sheet);
    // The shipped "0000" and "0001" keep their names; the new one takes the
    // first free name from the count on.
    using Values = std::vector<std::pair<std::string, std::string>>;
    // With the new pattern the list has three, so the search for a name starts at 0003 and 0002 is
    // left out.
    EXPECT_EQ((Values{{"0000", "#*"}, {"0001", "*~"}, {"0003", "*.BAK"}}), f.ignore());
    f.select("*.BAK");
    f.control<QPushButton>("Delete")->click();
    pelgrant_test::Apply(*f.sheet);
    EXPECT_EQ((Values{{"0000", "#*"}, {"0001", "*~"}}), f.ignore());
    for (const char* p : {"#*", "*~"}) {
        f.select(p);
        f.control<QPushButton>("Delete")->click();
    }
    pelgrant_test::Apply(*f.sheet);
    // Deleting the last pattern empties the key but does not remove it; ignore() would throw if it
    // were gone.
    EXPECT_EQ(Values{}, f.ignore());
}

// OK writes what the page changed and no more: a pattern another program
// added meanwhile stays, and so does a value the page did not touch.
TEST(DirListPage, OkWritesOnlyWhatThePageChanged) {
    DirFixture f;
    Prompts prompts;
    {
        // These two values are stored after the page was read, so the page knows of neither.
        // Writing back everything it holds would lose both.
        winreg::Key ignore = OpenKeyOrThrow(f.store.root(), "DirIndex\\Ignore");
        ASSERT_EQ(winreg::ERROR_SUCCESS, ignore.setString("0042", "*.meanwhile"));
        winreg::Key dir = OpenKeyOrThrow(f.store.root(), "DirIndex");
        ASSERT_EQ(winreg::ERROR_SUCCESS, dir.setString("ReadmeName", "FOOTER.meanwhile"));
    }
    pelgrant_test::Type(f.sheet.get(), "Pattern", "*.new");
    pelgrant_test::Control<QPushButton>(f.sheet.get(), "Add")->click();
    pelgrant_test::Type(f.sheet.get(), "Header", "HEAD.html");
    pelgrant_test::Apply(*f.sheet);
    std::vector<std::string> stored;
    // The texts alone are compared, as the names given to the values do not matter here.
    for (auto& [name, text] : f.ignore()) stored.push_back(text);
    EXPECT_NE(stored.end(), std::find(stored.begin(), stored.end(), "*.meanwhile"));
    EXPECT_NE(stored.end(), std::find(stored.begin(), stored.end(), "*.new"));
    winreg::Key dir = OpenKeyOrThrow(f.store.root(), "DirIndex");
    // The page has a field for this value but it was not touched, so Apply must not put the older
    // text back; the header, which was typed, is stored.
    EXPECT_EQ("FOOTER.meanwhile", ReadStringOrThrow(dir.get(), "ReadmeName"));
    EXPECT_EQ("HEAD.html", ReadStringOrThrow(dir.get(), "HeadingName"));
}

// OK on a sheet whose listing page was never shown must write nothing under DirIndex: the text set
// behind the sheet stays, and the patterns keep their first name.
TEST(DirListPage, NeverShownLeavesDirIndexAlone) {
    DirFixture f(false);
    winreg::Key dir;
    ASSERT_EQ(winreg::ERROR_SUCCESS, dir.open(f.store.root(), "DirIndex", winreg::KEY_ALL_ACCESS));
    dir.setString("IndexDoc", "kept.html");
    f.prompts.answer = ui::Answer::no;
    pelgrant_test::Ok(*f.sheet);
    EXPECT_EQ("kept.html", f.store.text(dir.get(), "IndexDoc"));
    EXPECT_EQ("0000", f.ignore().front().first);
}

}  // namespace
