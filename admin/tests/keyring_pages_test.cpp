// The New Key Pair Wizard, the Key Ring page and the key ring's dialogs in
// this process under the offscreen platform, with a ring beside the store
// and certificates of a test authority made with the openssl command.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin/core/keyring_store.h"
#include "admin/pages/keypair_wizard.h"
#include "admin/pages/keyring_dialogs.h"
#include "admin/pages/keyring_page.h"
#include "admin/pages/sheet.h"
#include "admin/tests/sheet_helpers.h"
#include "admin/tests/test_store.h"
#include "platform/testsupport/files.h"
#include "platform/testsupport/run.h"
#include "platform/ui/prompt.h"
#include "platform/ui/script.h"

using namespace pelgrant;
using pelgrant_test::Prompts;
using pelgrant_test::Store;
namespace fs = std::filesystem;
namespace ui = talvern::ui;

namespace {

// Takes the arguments by value, so putting the program's name in front leaves the caller's list
// alone. Callers check the status or the output themselves.
talvern::test::RunResult openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    return talvern::test::Run(args);
}

// Adds an open key ring and a work folder to the sheet fixture. `dir` is built from the base's
// store, which exists by then because a base is constructed before its derived members.
struct Ring : pelgrant_test::SheetFixture {
    fs::path dir = fs::path(store.folder()) / "work";
    Ring() {
        fs::create_directories(dir);
        session.serverRootPath = store.folder();
        session.kit = std::make_shared<keyring::Kit>();
        EXPECT_EQ(keyring::Status::kOk,
                  session.kit->open(store.folder() + "/Talvern.Key", pelgrant_test::kRingPassword));
        // This is the host name the wizard offers: with no other hosts set, the Select CN list has
        // exactly this one entry.
        WriteRow(store.root(), servertree::row("", "ServerName"), "www.example");
    }
    // Only joins the path. Nothing is created, so a test can also name files that are meant to be
    // missing.
    std::string p(const std::string& name) const { return (dir / name).string(); }
};

QPushButton* next(QWizard& w) { return qobject_cast<QPushButton*>(w.button(QWizard::NextButton)); }

TEST(KeyPairWizard, ChecksEachPageAndGeneratesOnce) {
    Ring r;
    Prompts prompts;
    KeyPairWizard w(r.store.root(), r.session.kit, r.session);
    w.show();
    EXPECT_TRUE(next(w)->isEnabled());
    pelgrant_test::Next(w);
    auto* cn = pelgrant_test::Control<QComboBox>(&w, "Select CN");
    // The single host is already chosen when the page opens, which is why Next is enabled without
    // touching the list.
    ASSERT_EQ(1, cn->count());
    EXPECT_EQ(0, cn->currentIndex());
    EXPECT_TRUE(next(w)->isEnabled());
    pelgrant_test::Next(w);

    // The steps run on one page and build on each other. The third clears the unit while the
    // organization from the second still stands, which shows that the unit may be empty.
    const struct {
        const char* field;
        const char* text;
        bool next;
    } steps[] = {
        {"Organization or Company", "Example;", false},  // a semicolon is refused
        {"Organization or Company", "Example, (Ltd.)", true},
        {"Organizational Unit or Department", "", true},
    };
    for (const auto& s : steps) {
        pelgrant_test::Type(&w, s.field, s.text);
        EXPECT_EQ(s.next, next(w)->isEnabled()) << s.field << " " << s.text;
    }
    pelgrant_test::Next(w);
    pelgrant_test::Type(&w, "Locality (City)", "Town");
    // The state is left too short on purpose while the country below becomes valid, so that the
    // state alone is what holds Next back.
    pelgrant_test::Type(&w, "State or Province", "Ken");
    auto* country = pelgrant_test::Control<QLineEdit>(&w, "Country (abbrev.)");
    // Three keys give two capitals: the letters are turned to upper case as they are typed, and
    // the third one is not taken.
    QTest::keyClicks(country, "gbx");
    EXPECT_EQ("GB", country->text());
    EXPECT_FALSE(next(w)->isEnabled());  // three letters of state
    pelgrant_test::Type(&w, "State or Province", "Kent");
    EXPECT_TRUE(next(w)->isEnabled());
    pelgrant_test::Next(w);
    pelgrant_test::Type(&w, "Requestor's Name", "Ann Operator");
    // The name is already filled in, so an address without an @ is the one thing that keeps Next
    // disabled.
    pelgrant_test::Type(&w, "Requestor's email", "ann");
    EXPECT_FALSE(next(w)->isEnabled());
    pelgrant_test::Type(&w, "Requestor's email", "ann@example.test");
    EXPECT_TRUE(next(w)->isEnabled());
    pelgrant_test::Next(w);
    auto* file = pelgrant_test::Control<QLineEdit>(&w, "Specify the file for the request");
    EXPECT_EQ("cert-request.pem", file->text());
    // The default is a bare file name, which would land in the process's current folder; a full
    // path keeps the request in the work folder.
    pelgrant_test::Type(&w, "Specify the file for the request", r.p("req.pem").c_str());
    pelgrant_test::Next(w);
    ASSERT_EQ(KeyPairWizard::generate, w.currentId());
    // Back from the generating page makes nothing; Next then makes one pair.
    w.back();
    // This Next goes from the file page to the generating page again. The ring is still empty
    // there, and the Next after it is the one that makes the pair.
    pelgrant_test::Next(w);
    EXPECT_TRUE(r.session.kit->ring().pairs.empty());
    pelgrant_test::Next(w);
    ASSERT_EQ(KeyPairWizard::done, w.currentId()) << prompts.texts().join("\n").toStdString();
    EXPECT_EQ(1, w.generated);
    ASSERT_EQ(1u, r.session.kit->ring().pairs.size());
    // The empty unit leaves no OU part in the name at all, and each value is quoted, so the comma
    // in the organization does not split it.
    EXPECT_EQ(R"x(CN="www.example",O="Example, (Ltd.)",L="Town",ST="Kent",C="GB")x",
              r.session.kit->ring().pairs[0].name);
    // The pair is in the ring and the request is written by now, so there is nothing left for
    // Cancel to undo.
    EXPECT_FALSE(w.button(QWizard::CancelButton)->isEnabled());
    EXPECT_EQ("Done", w.buttonText(QWizard::FinishButton));
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join("\n").toStdString();
    // The last page says what the server needs to use the certificate.
    QStringList said;
    // Labels that are hidden in this state are skipped, so the text has to be one the user really
    // sees.
    for (const QLabel* l : w.currentPage()->findChildren<QLabel*>())
        if (l->isVisible()) said.append(l->text());
    EXPECT_TRUE(said.join(QLatin1Char(' '))
                    .contains(QLatin1String("opens the key ring only with its saved password")))
        << said.join("\n").toStdString();

    const std::string req = talvern::test::ReadFile(r.p("req.pem"));
    const std::string rule(48, '=');
    // Found at position 0, so the heading is the very start of the file, between two rules of 48
    // equals signs.
    EXPECT_EQ(0u, req.find(rule + "\nTalvern Professional Certificate Signing Request\n" + rule + "\n"));
    EXPECT_EQ(std::string::npos, req.find("Organization-Unit:"));
    EXPECT_NE(std::string::npos, req.find("Organization:       Example, (Ltd.)\n"));
    // openssl skips the readable heading and checks the request's signature against the public key
    // inside it, so this shows that the file holds a working request for the new key.
    const auto v = openssl({"req", "-in", r.p("req.pem"), "-verify", "-noout", "-text"});
    EXPECT_NE(std::string::npos, v.out.find("verify OK")) << v.out;
    EXPECT_NE(std::string::npos, v.out.find("(2048 bit)")) << v.out;

    // The host now has a key pair: a second run offers none.
    KeyPairWizard again(r.store.root(), r.session.kit, r.session);
    again.show();
    pelgrant_test::Next(again);
    // Hosts that already have a pair are left out of the list. Without a host to choose, Next
    // stays disabled.
    EXPECT_EQ(0, pelgrant_test::Control<QComboBox>(&again, "Select CN")->count());
    EXPECT_FALSE(next(again)->isEnabled());
}

// The host list opens on its first host, so Enter alone goes on with it; the
// arrow keys choose another.
TEST(KeyPairWizard, HostListTakesTheKeyboardAlone) {
    const struct {
        std::vector<Qt::Key> keys;  // on the host list, before Enter
        const char* cn;
    } cases[] = {{{}, "alpha.example"}, {{Qt::Key_Down}, "beta.example"}, {{Qt::Key_End}, "Gamma.example"}};
    for (const auto& c : cases) {
        Ring r;
        Prompts prompts;
        winreg::Key names = CreateKeyOrThrow(r.store.root(), "MultiHome\\HostName");
        // The names are stored in reverse order, so the list must sort them to open on alpha.
        // Capitals do not come first here: Gamma is last, which is why End reaches it and one Down
        // gives beta.
        WriteStringOrThrow(names.get(), "127.0.0.2", "Gamma.example");
        WriteStringOrThrow(names.get(), "127.0.0.3", "beta.example");
        WriteStringOrThrow(names.get(), "127.0.0.4", "alpha.example");
        KeyPairWizard w(r.store.root(), r.session.kit, r.session);
        w.show();
        // Focus and key handling depend on the window being active; without this wait the keys
        // below could be sent before the page has its focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(w.focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(pelgrant_test::Settled(w.waiter()));
        auto* cn = pelgrant_test::Control<QComboBox>(&w, "Select CN");
        ASSERT_EQ(KeyPairWizard::name, w.currentId());
        ASSERT_EQ(cn, w.focusWidget());
        // Three and not four: the server name that Ring wrote is not offered beside the names
        // under MultiHome.
        ASSERT_EQ(3, cn->count());
        for (Qt::Key k : c.keys) QTest::keyClick(cn, k);
        // The list itself has the focus, so this also shows that the combo box does not keep Enter
        // for itself.
        QTest::keyClick(cn, Qt::Key_Return);
        EXPECT_EQ(KeyPairWizard::org, w.currentId()) << c.cn;
        EXPECT_EQ(c.cn, w.field(QStringLiteral("cn")).toString().toStdString());
        EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join("\n").toStdString();
    }
}

// Fills every page up to the request file with good values.
void ToFilePage(KeyPairWizard& w) {
    w.show();
    pelgrant_test::Next(w);
    // Sets the host outright, so the tests that use this helper do not depend on which entry the
    // list opens on.
    pelgrant_test::Control<QComboBox>(&w, "Select CN")->setCurrentIndex(0);
    pelgrant_test::Next(w);
    pelgrant_test::Type(&w, "Organization or Company", "Org");
    pelgrant_test::Next(w);
    pelgrant_test::Type(&w, "Locality (City)", "Town");
    pelgrant_test::Type(&w, "State or Province", "Kent");
    pelgrant_test::Type(&w, "Country (abbrev.)", "GB");
    pelgrant_test::Next(w);
    pelgrant_test::Type(&w, "Requestor's Name", "Ann");
    pelgrant_test::Type(&w, "Requestor's email", "ann@x");
    pelgrant_test::Next(w);
    // A failed assertion leaves this helper only and not the test that called it, so callers wrap
    // the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(KeyPairWizard::file, w.currentId());
}

// The request file may be no file the server reads, by any name: the file
// page refuses it, names it and keeps the focus in the field; the ring is
// untouched and no key pair is made.
TEST(KeyPairWizard, RequestFileIsNeverOneTheServerReads) {
    Ring r;
    const std::string ring = r.session.kit->path();
    {
        keyring::Kit touch;  // a .bak beside the ring, as after any change
        ASSERT_EQ(keyring::Status::kOk, touch.open(ring, pelgrant_test::kRingPassword));
        // Setting the same password again rewrites the ring and leaves its backup, while the known
        // password still opens it.
        ASSERT_TRUE(touch.changePassword(pelgrant_test::kRingPassword));
    }
    // The file was rewritten through another Kit, so the session's own Kit reads it again before
    // it is used.
    ASSERT_EQ(keyring::Status::kOk, r.session.kit->open(ring, pelgrant_test::kRingPassword));
    fs::create_symlink(ring, r.p("link.pem"));
    // A hard link has a path of its own that resolves to nothing else, so comparing paths cannot
    // find it out. It has to be recognized as the same file on disk.
    fs::create_hard_link(ring, r.p("hard.pem"));
    const std::string before = talvern::test::ReadFile(ring);
    // Leads into the work folder and straight out again, so the text differs from the ring's path
    // though the file is the same. It needs the work folder, which Ring has made.
    const std::string dotted =
        (fs::path(ring).parent_path() / "work" / ".." / fs::path(ring).filename()).string();
    // `says` is the part of the box that follows the path. In the last case the folder itself is
    // missing, and the system's own error text is shown.
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {ring, " is the server's key ring."},
        {dotted, " is the server's key ring."},
        {r.p("link.pem"), " is the server's key ring."},
        {r.p("hard.pem"), " is the server's key ring."},
        {ring + ".bak", " is the backup of the server's key ring."},
        {ring + ".new", " is the file the key ring is written by."},
        {r.store.registry() + "/machine.db", " is in the folder of the server's settings."},
        {r.p("missing/req.pem"), ": No such file or directory"},
    };
    for (const auto& c : cases) {
        Prompts prompts;
        // A new wizard for each case over the same Kit. That works because no case makes a pair,
        // so the host is still offered the next time.
        KeyPairWizard w(r.store.root(), r.session.kit, r.session);
        ASSERT_NO_FATAL_FAILURE(ToFilePage(w));
        pelgrant_test::Type(&w, "Specify the file for the request", c.path.c_str());
        pelgrant_test::Next(w);
        EXPECT_EQ(KeyPairWizard::file, w.currentId()) << c.path;
        ASSERT_EQ(1, prompts.texts().size()) << c.path;
        // The box shows the path as it was typed, even where a link or a dotted path leads to the
        // ring.
        EXPECT_TRUE(prompts.texts()[0].contains(QString::fromStdString(c.path)))
            << prompts.texts()[0].toStdString();
        EXPECT_TRUE(prompts.texts()[0].contains(QLatin1String(c.says))) << prompts.texts()[0].toStdString();
        EXPECT_EQ(pelgrant_test::Control<QLineEdit>(&w, "Specify the file for the request"), w.focusWidget());
        EXPECT_TRUE(r.session.kit->ring().pairs.empty());
    }
    // Compared byte for byte, so writing the ring again with equal contents but other bytes would
    // fail here too.
    EXPECT_EQ(before, talvern::test::ReadFile(ring));
}

// A request file that cannot be written once the pair is made: the box names
// the file, the pair leaves the ring again (its host is offered again), and
// an old file of that name is still whole.
TEST(KeyPairWizard, FailedRequestFileTakesTheNewPairOut) {
    Ring r;
    Prompts prompts;
    KeyPairWizard w(r.store.root(), r.session.kit, r.session);
    ASSERT_NO_FATAL_FAILURE(ToFilePage(w));
    const std::string target = r.p("req.pem");
    pelgrant_test::Type(&w, "Specify the file for the request", target.c_str());
    pelgrant_test::Next(w);
    ASSERT_EQ(KeyPairWizard::generate, w.currentId());
    // The file page has already accepted the name, so the write is what fails here: a folder
    // cannot be opened or replaced as a file.
    fs::create_directory(target);  // comes between the check and the write
    pelgrant_test::Next(w);
    // The wizard stays on this page, so that Next can simply be pressed again once the cause is
    // gone.
    EXPECT_EQ(KeyPairWizard::generate, w.currentId());
    ASSERT_EQ(1, prompts.texts().size());
    EXPECT_EQ(
        QString::fromStdString("cert req output file " + target +
                               ": Is a directory\nThe new key pair was taken out of the key ring again."),
        prompts.texts()[0]);
    EXPECT_TRUE(r.session.kit->ring().pairs.empty());
    EXPECT_EQ(0, w.generated);
    // A second Kit reads the file from disk, which shows that the pair was taken out there too and
    // not just in the session's memory.
    keyring::Kit reread;
    ASSERT_EQ(keyring::Status::kOk, reread.open(r.session.kit->path(), pelgrant_test::kRingPassword));
    EXPECT_TRUE(reread.ring().pairs.empty());

    // Next again, with the folder gone, writes the file and keeps one pair.
    fs::remove(target);
    // An old request stands under the name this time. The new file must begin with its rule of 48
    // equals signs, so nothing of the old text may be left in front.
    std::ofstream(target) << "old request\n";
    prompts.clear();
    pelgrant_test::Next(w);
    EXPECT_EQ(KeyPairWizard::done, w.currentId()) << prompts.texts().join("\n").toStdString();
    EXPECT_EQ(1u, r.session.kit->ring().pairs.size());
    EXPECT_EQ(0u, talvern::test::ReadFile(target).find(std::string(48, '=')));
    // Nothing but the file and the folder's other entries is left beside it.
    for (const auto& e : fs::directory_iterator(r.dir))
        EXPECT_EQ(std::string::npos, e.path().filename().string().find(".req.pem.")) << e.path();
}

TEST(KeyRingDialogs, OkOnlyWithAPasswordAndCancelAsAsked) {
    RingPasswordDlg ask;
    auto* ok = pelgrant_test::Control<QPushButton>(&ask, "OK");
    EXPECT_FALSE(ok->isEnabled());
    pelgrant_test::Type(&ask, "Password", "pw");
    EXPECT_TRUE(ok->isEnabled());
    // Being the default button, OK is what Enter presses once there is a password.
    EXPECT_TRUE(ok->isDefault());
    // "pw" is still in the field at this point. Going on without a ring must give an empty
    // password all the same.
    pelgrant_test::Control<QPushButton>(&ask, "No Key Ring")->click();
    EXPECT_EQ("", ask.password());

    // The Cancel button is there in both runs; the flag decides whether it is enabled.
    for (bool cancel : {false, true}) {
        NewRingPasswordDlg twice(QStringLiteral("New Talvern Key Ring"),
                                 QStringLiteral("Enter password for new key ring (twice):"), cancel);
        EXPECT_EQ(cancel, pelgrant_test::Control<QPushButton>(&twice, "Cancel")->isEnabled());
        auto* done = pelgrant_test::Control<QPushButton>(&twice, "OK");
        // One field alone is not enough: OK waits until the second holds the same text.
        pelgrant_test::Type(&twice, "Password", "one");
        EXPECT_FALSE(done->isEnabled());
        pelgrant_test::Type(&twice, "Again", "one");
        EXPECT_TRUE(done->isEnabled());
        EXPECT_TRUE(pelgrant_test::Control<QCheckBox>(&twice, "Save Password")->isEnabled());
    }
}

// Where the ring holds the server's certificates, an unticked Save Password
// is said to leave secure connections off; Alt+S ticks it.
TEST(KeyRingDialogs, UnsavedPasswordIsSaidToStopTheServersCertificates) {
    // The warning needs both conditions, certificates in the ring and the box not ticked. The
    // three rows show it on, then switched off by each condition in turn.
    struct Case {
        bool certified;
        bool ticked;
        bool warned;
    } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        NewRingPasswordDlg d(QStringLiteral("Change Talvern Key Ring Password"),
                             QStringLiteral("Enter new password for key ring (twice):"), true);
        d.setServerCertified(c.certified);
        // A label in a dialog that is not shown is never visible, so the check at the end would
        // mean nothing without this.
        d.show();
        pelgrant_test::Type(&d, "Password", "one");
        pelgrant_test::Type(&d, "Again", "one");
        d.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        // The focus is put in a text field, so the shortcut has to work from where a person has
        // just finished typing.
        pelgrant_test::Control<QLineEdit>(&d, "Again")->setFocus();
        // The box ticks when its click ends, a moment after the key.
        if (c.ticked) {
            QTest::keyClick(d.focusWidget(), Qt::Key_S, Qt::AltModifier);
            EXPECT_TRUE(QTest::qWaitFor([&] { return d.savePassword(); }, 5000)) << c.certified;
        }
        EXPECT_EQ(c.ticked, d.savePassword()) << c.certified;
        EXPECT_EQ(c.warned, pelgrant_test::Control<QLabel>(&d, "Password not saved")->isVisible())
            << c.certified << c.ticked;
    }
}

// Without sound noise the pool's gathering asks for keystrokes: the dialog
// counts down and ends itself when enough timing has come.
TEST(KeyRingDialogs, KeystrokesGatherUntilTheCounterEnds) {
    entropy::Options o;
    o.poolBytes = 512;
    o.cap = 65536;
    o.gatherWords = 128;
    QString first;
    // The pool calls this when it needs entropy, and the dialog feeds that same pool. `first` is
    // captured by reference, so it has to outlive the pool, and it is declared ahead of it.
    o.gather = [&first](entropy::Pool& pool) {
        // The dialog asks for 4096 bits, which is 512 bytes times 8, the size given to the pool
        // above.
        KeystrokeDlg dialog(pool, 4096);
        first = pelgrant_test::Control<QLabel>(&dialog, "Still need")->text();
        // The timer belongs to the dialog and ends with it. It fires inside the event loop of
        // exec(), which is how keys can arrive while that call is blocking.
        auto* typing = new QTimer(&dialog);
        QObject::connect(typing, &QTimer::timeout, [&dialog] {
            QTest::keyClick(pelgrant_test::Control<QPlainTextEdit>(&dialog, "Keystrokes"), Qt::Key_A);
        });
        typing->start(1);
        // Nobody presses a button: the dialog accepts by itself once the counter has run down.
        EXPECT_EQ(QDialog::Accepted, dialog.exec());
    };
    entropy::Pool pool(o);
    unsigned char bytes[16];
    // Asking for bytes is what makes the pool gather, so the dialog above runs within this call.
    pool.getBytes(bytes, sizeof bytes);
    EXPECT_EQ("Still need 4096 bits\nof entropy...", first);
}

// The page over a sheet of its own, its boxes answered Yes and recorded.
struct PageFixture : Ring {
    Prompts prompts;
    KeyRingPage* page = nullptr;
    std::optional<QString> chosen;
    // `chosen` is read each time a file is asked for, so a test sets it before each command. Left
    // empty, it stands for a cancelled chooser.
    ui::FileChooserScope chooser{[this](const ui::FileRequest&) { return chosen; }};

    PageFixture() {
        // The answer is set before the page opens, because the page shows a notice then. That
        // notice is cleared below, so each test counts only its own boxes.
        prompts.answer = ui::Answer::yes;
        open<KeyRingPage>();
        page = sheet->findChild<KeyRingPage*>();
        prompts.clear();  // the page's notice
        ASSERT_CA();
    }
    // A key pair for www.example, without its certificate; its request.
    Bytes addPair() {
        Bytes request;
        EXPECT_TRUE(session.kit->generateKeyPair(
            NewKeyPairName("www.example", "Web", "Org", "Town", "Kent", "GB"), 2048, request));
        // The caller gets the request so that it can write it to req.pem and have it signed; tests
        // that need no certificate ignore it.
        return request;
    }
    // A method of its own because the ASSERT macros return from the function they stand in, which
    // a constructor does not allow. It makes a self-signed authority whose key has no password, so
    // that certify can sign without being asked.
    void ASSERT_CA() {
        ASSERT_EQ(
            0, openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-subj", "/O=Example Trust, Inc./OU=Secure Server Certification Authority", "-days",
                        "30", "-keyout", p("ca.key"), "-out", p("ca.pem")})
                   .status);
    }
    QListView* list() { return pelgrant_test::Control<QListView>(sheet.get(), "Key ring"); }
    // The row showing `label`, read from the list's model; invalid when none does.
    QModelIndex item(const QString& label) {
        // The search begins at row 0 and does not wrap, so it covers the whole list once. The
        // label must match exactly.
        QAbstractItemModel* m = list()->model();
        const auto found = m->match(m->index(0, 0), Qt::DisplayRole, label, 1, Qt::MatchExactly);
        return found.isEmpty() ? QModelIndex() : found.first();
    }
    // A label that is not in the list also gives 0, which is the image of a root as well. Tests
    // check that the item is valid before they rely on the number.
    int image(const QString& label) { return item(label).data(RingModel::ImageRole).toInt(); }
    // The shortcut menu of `label` (or of no item): each command's state, and
    // `run` taken if given.
    std::map<QString, bool> menu(const QString& label, const QString& run = {}) {
        std::map<QString, bool> states;
        const QModelIndex it = label.isEmpty() ? QModelIndex() : item(label);
        if (it.isValid()) list()->setCurrentIndex(it);
        QWidget* port = list()->viewport();
        // Without an item, the point is two pixels in from the bottom right corner, where a short
        // list has no row.
        const QPoint at =
            it.isValid() ? list()->visualRect(it).center() : QPoint(port->width() - 2, port->height() - 2);
        // The menu blocks in its own event loop while it is open. The timer is therefore set
        // before the event is sent, and fires inside that loop to read the menu and end it.
        QTimer::singleShot(0, [&] {
            auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(nullptr, m);
            QAction* take = nullptr;
            for (QAction* a : m->actions()) {
                states[a->text()] = a->isEnabled();
                // The text is compared whole, with its "&": a key pair's command is "&Delete" and
                // a root's is "Delete". A text that matches no action runs nothing, and the menu
                // is just closed.
                if (a->text() == run) take = a;
            }
            if (take) {
                // The command is taken with Enter, as a user would, so the menu closes in the
                // normal way before the command's result is looked at.
                m->setActiveAction(take);
                QTest::keyClick(m, Qt::Key_Return);
            } else {
                m->close();
            }
        });
        // The event goes to the viewport and not to the list, because that is where a scroll area
        // receives its mouse events.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, port->mapToGlobal(at));
        QApplication::sendEvent(port, &event);
        EXPECT_TRUE(pelgrant_test::Settled(*sheet));
        return states;
    }
    // Clicks a page button and waits for what it starts.
    void click(const char* button) {
        page->findChild<QPushButton*>(button)->click();
        EXPECT_TRUE(pelgrant_test::Settled(*sheet));
    }
    // Signs req.pem with the test authority, so that file has to be written first. Extra arguments
    // go last; a -subj among them gives a certificate for the same key under another name.
    void certify(const std::string& stem, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"x509",      "-req",   "-in",       p("req.pem"),      "-CA",
                                      p("ca.pem"), "-CAkey", p("ca.key"), "-CAcreateserial", "-days",
                                      "5",         "-out",   p(stem)};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = openssl(args);
        EXPECT_EQ(0, r.status) << r.out;
    }
};

TEST(KeyRingPage, UncertifiedAttachExportAndRoots) {
    PageFixture f;
    // A pair and its request, as the wizard leaves them.
    Bytes request;
    const std::string name = NewKeyPairName("www.example", "Web", "Org", "Town", "Kent", "GB");
    ASSERT_TRUE(f.session.kit->generateKeyPair(name, 2048, request));
    std::FILE* out = std::fopen(f.p("req.pem").c_str(), "w");
    WriteRequestFile(out, 0, "Ann", "ann@x", {}, request);
    // Closed before openssl reads the file, since part of the text may still be in the stream's
    // buffer until then.
    std::fclose(out);
    // The check box fills the list again, with the new pair.
    f.page->findChild<QCheckBox*>("Trusted roots")->setChecked(true);
    f.page->findChild<QCheckBox*>("Trusted roots")->setChecked(false);
    ASSERT_TRUE(f.item("www.example").isValid());
    // The image tells the state of a row: 2 is a pair without its certificate, 1 a pair that has
    // one, and 0 a trusted root, as the checks further down show.
    EXPECT_EQ(2, f.image("www.example"));
    auto states = f.menu("www.example");
    EXPECT_FALSE(states.at("Export Certificate..."));
    EXPECT_TRUE(states.at("Attach Certificate..."));
    EXPECT_EQ((std::map<QString, bool>{{"New &Key Pair...", true}, {"Add Trusted Root...", true}}),
              f.menu(""));

    // A certificate lacking the OU is refused and changes nothing.
    f.certify("no-ou.pem", {"-subj", "/CN=www.example/O=Org/L=Town/ST=Kent/C=GB"});
    f.chosen = QString::fromStdString(f.p("no-ou.pem"));
    f.prompts.clear();
    f.menu("www.example", "Attach Certificate...");
    ASSERT_EQ(1, f.prompts.texts().size());
    EXPECT_TRUE(
        f.prompts.texts()[0].startsWith("Failed to find a keypair whose DN matches CN=\"www.example\""))
        << f.prompts.texts()[0].toStdString();
    EXPECT_FALSE(f.session.kit->ring().pairs[0].cert);

    f.certify("www.pem");
    f.chosen = QString::fromStdString(f.p("www.pem"));
    // A ring that cannot be written: the box names the real file and its backup.
    const std::string ring = f.session.kit->path();
    // The ring is first written to the .new name, so a folder standing there makes the write fail
    // without touching the ring itself.
    fs::create_directory(ring + ".new");
    f.prompts.clear();
    f.menu("www.example", "Attach Certificate...");
    ASSERT_EQ(1, f.prompts.texts().size());
    EXPECT_TRUE(f.prompts.texts()[0].startsWith("Failed to import certificate: cannot write " +
                                                QString::fromStdString(ring)))
        << f.prompts.texts()[0].toStdString();
    EXPECT_TRUE(f.prompts.texts()[0].endsWith(
        ". IMMEDIATELY close the property sheet and copy " + QString::fromStdString(ring) + ".bak to " +
        QString::fromStdString(ring) + " to restore your previous state."))
        << f.prompts.texts()[0].toStdString();
    // With the folder gone, the same command succeeds, so the failed attempt left the pair ready
    // for another try.
    fs::remove(ring + ".new");
    f.prompts.clear();
    f.menu("www.example", "Attach Certificate...");
    EXPECT_TRUE(f.prompts.texts().isEmpty()) << f.prompts.texts().join("\n").toStdString();
    ASSERT_TRUE(f.item("www.example").isValid());
    EXPECT_EQ(1, f.image("www.example"));
    EXPECT_TRUE(f.menu("www.example").at("Export Certificate..."));

    f.chosen = QString::fromStdString(f.p("export.pem"));
    f.menu("www.example", "Export Certificate...");
    // The serial numbers are compared and not the files, because the exported file also has
    // readable lines ahead of the certificate.
    EXPECT_EQ(openssl({"x509", "-in", f.p("www.pem"), "-noout", "-serial"}).out,
              openssl({"x509", "-in", f.p("export.pem"), "-noout", "-serial"}).out);
    EXPECT_NE(std::string::npos, talvern::test::ReadFile(f.p("export.pem")).find("\nSerial:   "));

    // A root, labelled from its O and OU; a second change wants the sheet reopened.
    f.page->findChild<QCheckBox*>("Trusted roots")->setChecked(true);
    f.chosen = QString::fromStdString(f.p("ca.pem"));
    f.prompts.clear();
    f.click("Add Trusted Root...");
    EXPECT_TRUE(f.prompts.texts().isEmpty()) << f.prompts.texts().join("\n").toStdString();
    // The authority's subject has the organization "Example Trust, Inc." and the unit "Secure
    // Server Certification Authority". In the label the ", Inc." is dropped and "Certification
    // Authority" is shortened to "CA".
    ASSERT_TRUE(f.item("Example Trust Secure Server CA").isValid());
    EXPECT_EQ(0, f.image("Example Trust Secure Server CA"));
    // One root has already been added in this sheet, so the delete is turned down. The prompts
    // answer Yes, so it is not the answer that stops it, and the root is still there afterwards.
    f.menu("Example Trust Secure Server CA", "Delete");
    EXPECT_EQ(
        QStringList{"Please close and reopen the property sheet before adding or deleting another trusted "
                    "root"},
        f.prompts.texts());
    EXPECT_EQ(1u, f.session.kit->ring().roots.size());
    EXPECT_TRUE(f.session.configChanged);
}

// Renewal Request and Export Certificate refuse the ring and its backup
// and ask for another file; what they write replaces an old file whole.
TEST(KeyRingPage, OutputsAreNeverWrittenOverTheRing) {
    PageFixture f;
    const Bytes request = f.addPair();
    std::FILE* out = std::fopen(f.p("req.pem").c_str(), "w");
    WriteRequestFile(out, 0, "Ann", "ann@x", {}, request);
    std::fclose(out);
    f.page->findChild<QCheckBox*>("Trusted roots")->setChecked(true);  // the list again
    f.page->findChild<QCheckBox*>("Trusted roots")->setChecked(false);
    f.certify("www.pem");
    f.chosen = QString::fromStdString(f.p("www.pem"));
    // Both commands below need a pair with its certificate. Attaching it also leaves the .bak
    // file, which is read here to be compared at the end.
    f.menu("www.example", "Attach Certificate...");
    ASSERT_TRUE(f.session.kit->ring().pairs[0].cert);
    const std::string ring = f.session.kit->path();
    const std::string before = talvern::test::ReadFile(ring), backup = talvern::test::ReadFile(ring + ".bak");
    for (const QString& command :
         {QStringLiteral("Certificate Renewal Request..."), QStringLiteral("Export Certificate...")}) {
        const std::string target = f.p("out.pem");
        // The old text is written anew for each command, so the second cannot pass on what the
        // first left behind.
        std::ofstream(target) << "old\n";
        f.prompts.answer = ui::Answer::ok;
        for (const std::string& refused : {ring, ring + ".bak"}) {
            f.prompts.clear();
            f.chosen = QString::fromStdString(refused);
            f.menu("www.example", command);
            ASSERT_EQ(1, f.prompts.texts().size()) << command.toStdString();
            EXPECT_TRUE(f.prompts.texts()[0].startsWith(QString::fromStdString(refused + " is the ")))
                << f.prompts.texts()[0].toStdString();
            // The beginning and the end are checked apart, since the words between them differ for
            // the ring and its backup.
            EXPECT_TRUE(f.prompts.texts()[0].endsWith(QLatin1String("key ring. Choose another file.")))
                << f.prompts.texts()[0].toStdString();
        }
        f.prompts.clear();
        f.chosen = QString::fromStdString(target);
        f.menu("www.example", command);
        EXPECT_TRUE(f.prompts.texts().isEmpty()) << f.prompts.texts().join("\n").toStdString();
        EXPECT_NE("old\n", talvern::test::ReadFile(target)) << command.toStdString();
        // The text stops short of the closing dashes on purpose: it fits the certificate that
        // Export writes as well as the certificate request of a renewal.
        EXPECT_NE(std::string::npos, talvern::test::ReadFile(target).find("-----BEGIN CERTIFICATE"))
            << command.toStdString();
    }
    EXPECT_EQ(before, talvern::test::ReadFile(ring));
    EXPECT_EQ(backup, talvern::test::ReadFile(ring + ".bak"));
}

// Deleting a key pair is asked with No as the answer Enter gives.
TEST(KeyRingPage, DeleteKeyPairDefaultsToNo) {
    PageFixture f;
    f.addPair();
    f.page->findChild<QCheckBox*>("Trusted roots")->setChecked(true);
    f.page->findChild<QCheckBox*>("Trusted roots")->setChecked(false);
    f.prompts.answer = std::nullopt;  // Enter
    f.prompts.clear();
    // A reference, so it shows the boxes that come up later. Each entry is the whole prompt, from
    // which the default answer can be worked out.
    const std::vector<ui::Prompt>& boxes = f.prompts.seen;
    f.menu("www.example", "&Delete");
    ASSERT_EQ(1u, boxes.size());
    EXPECT_TRUE(
        boxes[0].text.startsWith(QLatin1String("This will delete both the public and the private key.")));
    EXPECT_EQ(ui::Answer::no, ui::defaultAnswer(boxes[0]));
    EXPECT_EQ(1u, f.session.kit->ring().pairs.size());
}

// A root or a certificate from a file that does not give one: each box as it
// has always been (its icon and caption too), and the ring unchanged.
TEST(KeyRingPage, UnreadableFilesAreRefusedWithTheirBoxes) {
    PageFixture f;
    // Attach Certificate is on a pair's shortcut menu, so the list needs one row to open it on.
    f.addPair();
    f.page->findChild<QCheckBox*>("Trusted roots")->setChecked(true);
    std::ofstream(f.p("junk.pem")) << "hello\n";
    // A well-formed block of the wrong kind: unlike the junk file it does have a BEGIN line, so it
    // gets a different text.
    std::ofstream(f.p("crl.pem")) << "-----BEGIN X509 CRL-----\nQUJD\n-----END X509 CRL-----\n";
    const QString title = QString::fromLatin1(kAppTitle);
    const QString missing = QString::fromStdString(f.p("missing.pem"));
    // `root` chooses the way in: the Add Trusted Root button or the pair's Attach command. The
    // same file can give another icon, caption or text on each way.
    const struct {
        bool root;
        const char* file;
        ui::Icon icon;
        QString caption;  // empty: the file's path
        QString text;
    } cases[] = {
        {true, "junk.pem", ui::Icon::warning, {}, "No PEM start line in file"},
        {false, "junk.pem", ui::Icon::error, title, "No PEM start line in file"},
        {true, "crl.pem", ui::Icon::warning, title,
         "File does not appear to contain an X.509/PEM certificate. No -----BEGIN [ROOT] CERTIFICATE----- "
         "line."},
        {false, "crl.pem", ui::Icon::error, title, "No -----BEGIN CERTIFICATE-----"},
        {true, "missing.pem", ui::Icon::warning, title, missing + ": No such file or directory"},
        {false, "missing.pem", ui::Icon::warning, title, missing + ": No such file or directory"},
    };
    f.prompts.answer = std::nullopt;
    const std::vector<ui::Prompt>& boxes = f.prompts.seen;
    for (const auto& c : cases) {
        f.prompts.clear();
        const QString path = QString::fromStdString(f.p(c.file));
        f.chosen = path;
        if (c.root)
            f.click("Add Trusted Root...");
        else
            f.menu("www.example", "Attach Certificate...");
        ASSERT_EQ(1u, boxes.size()) << c.file;
        EXPECT_EQ(c.text, boxes[0].text) << c.file;
        EXPECT_EQ(c.caption.isEmpty() ? path : c.caption, boxes[0].caption) << c.file;
        EXPECT_EQ(c.icon, boxes[0].icon) << c.file;
    }
    EXPECT_TRUE(f.session.kit->ring().roots.empty());
    EXPECT_FALSE(f.session.kit->ring().pairs[0].cert);
    EXPECT_FALSE(f.session.configChanged);
}

// The list's order: by character codes (capitals first), and labels that
// tie with the later entry first, as the list has always shown them.
TEST(KeyRingPage, ModelSortsByLabel) {
    RingModel model(nullptr);
    RingSort sorted(nullptr);
    sorted.setSourceModel(&model);
    // The sort is asked for while the model is still empty, so the entries set below have to be
    // sorted as they arrive.
    sorted.sort(0);
    std::vector<KeyRingEntry> entries;
    for (const char* label : {"b", "a", "B", "a", "b", "A", "a"}) {
        KeyRingEntry e;
        e.label = label;
        // The numbers differ between neighbours, so a row that showed another entry's image would
        // be noticed.
        e.image = static_cast<int>(entries.size() % 5);
        entries.push_back(e);
    }
    model.setEntries(entries);
    QStringList shown;
    for (int row = 0; row < sorted.rowCount(); ++row) {
        const QModelIndex i = sorted.index(row, 0);
        // The index comes from the sorted view, where row 0 is entry 5. The entry must be found
        // through the index's data and not by its row number.
        const KeyRingEntry* e = model.entry(i);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(e->image, i.data(RingModel::ImageRole).toInt());
        EXPECT_FALSE(i.data(Qt::DecorationRole).value<QIcon>().isNull());
        shown << i.data().toString() + QString::number(i.data(RingModel::EntryRole).toInt());
    }
    // The digit is the entry's place in the input, b0 a1 B2 a3 b4 A5 a6. Capitals have the lower
    // codes, so A and B lead; the three a's then come as 6, 3, 1 and the two b's as 4, 0.
    EXPECT_EQ(QStringList({"A5", "B2", "a6", "a3", "a1", "b4", "b0"}), shown);
    EXPECT_EQ(nullptr, model.entry(QModelIndex()));
}

TEST(KeyRingPage, PasswordChangeOpensOnlyWithTheNewOne) {
    PageFixture f;
    // The dialog is driven as a person would, by the scripted driver.
    QString failed;
    ui::ScriptHooks hooks;
    // The end of the script must not end the process, since the test goes on after it.
    hooks.finish = [] {};
    hooks.fail = [&failed](int, const QString& why) { failed = why; };
    // Started before the button is clicked, so that the script is ready to answer the dialog which
    // the click brings up.
    ui::startScriptLines(
        {"set Password \"brand new\"", "set Again \"brand new\"", "check \"Save Password\" on", "click OK"},
        hooks);
    f.click("Key Ring Password...");
    EXPECT_EQ("", failed.toStdString());
    EXPECT_TRUE(f.prompts.texts().isEmpty()) << f.prompts.texts().join("\n").toStdString();
    keyring::Kit kit;
    // A Kit of its own reads the file from disk, so this tests what was written and not what the
    // session still remembers.
    EXPECT_EQ(keyring::Status::kBadPassword, kit.open(f.session.kit->path(), pelgrant_test::kRingPassword));
    EXPECT_EQ(keyring::Status::kOk, kit.open(f.session.kit->path(), "brand new"));
    // Save Password was ticked in the script, so the settings must hold the new password too; with
    // the old one there, the ring could not be opened from them.
    EXPECT_EQ("brand new", ReadRingSettings(winreg::HKEY_LOCAL_MACHINE, "/").password);
}

}  // namespace
