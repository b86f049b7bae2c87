// The keyboard over every page and dialog of the program, in this process
// under the offscreen platform: each "&" letter is used once where it is
// offered, and a label's letter leads to its control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QWizard>
#include <memory>

#include "admin/core/users.h"
#include "admin/pages/access_page.h"
#include "admin/pages/dirlist_page.h"
#include "admin/pages/engine_pages.h"
#include "admin/pages/identity_page.h"
#include "admin/pages/identity_wizard.h"
#include "admin/pages/keypair_wizard.h"
#include "admin/pages/keyring_dialogs.h"
#include "admin/pages/keyring_page.h"
#include "admin/pages/logging_page.h"
#include "admin/pages/mapping_page.h"
#include "admin/pages/remote_dlg.h"
#include "admin/pages/server_page.h"
#include "admin/pages/sheet.h"
#include "admin/pages/users_page.h"
#include "admin/tests/mnemonics.h"
#include "admin/tests/sheet_helpers.h"
#include "admin/tests/test_store.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"

using namespace pelgrant;
using pelgrant_test::MnemonicFaults;
using pelgrant_test::Prompts;
using pelgrant_test::Store;
using pelgrant_test::UnletteredControls;
namespace ui = talvern::ui;

namespace {

// Every dialog that shows is checked, then closed unanswered.
class DialogCheck : public QObject {
public:
    // The filter is set on the application, so dialogs that pages open later are met without a
    // hook in the pages. The sheet itself is left out here, because the test checks it tab by tab.
    explicit DialogCheck(QWidget* sheet) : sheet_(sheet) { qApp->installEventFilter(this); }
    ~DialogCheck() override { qApp->removeEventFilter(this); }
    QStringList faults;
    QStringList seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* d = qobject_cast<QDialog*>(watched);
        // A dialog placed inside another window is no dialog box of its own, so it is passed over.
        // Its controls are already covered by the check of the window around it.
        if (event->type() != QEvent::Show || !d || d == sheet_ || !d->isWindow()) return false;
        // The title is noted before the checks, so `seen` tells which dialogs came up even when
        // they have no faults.
        seen.append(d->windowTitle());
        // A wizard shows one page at a time but comes through here when it is shown, so its pages
        // are all checked now, unshown ones too.
        if (auto* w = qobject_cast<QWizard*>(d)) {
            for (int id : w->pageIds())
                for (const QString& f : WizardPage(*w, id)) faults.append(d->windowTitle() + ": " + f);
        } else {
            for (const QString& f : MnemonicFaults({d})) faults.append(d->windowTitle() + ": " + f);
            // Dialogs where every labelled control has its letter.
            // (OK and Cancel are Enter and Escape.)
            if (d->windowTitle() == QLatin1String("New User"))
                for (const QString& f : UnletteredControls(d))
                    if (!f.endsWith(QLatin1String(": OK")) && !f.endsWith(QLatin1String(": Cancel")))
                        faults.append(d->windowTitle() + ": " + f);
        }
        // Nothing takes the default button: the dialog ends as Cancel would.
        for (QPushButton* b : d->findChildren<QPushButton*>()) {
            // Both flags have to go: a QDialog without a default button picks an auto-default one
            // for itself, and Enter would then press it.
            b->setDefault(false);
            b->setAutoDefault(false);
        }
        // False lets the event go on to the dialog; the filter watches and holds nothing back.
        return false;
    }

public:
    // A wizard's page with the buttons it is shown with.
    static QStringList WizardPage(QWizard& w, int id) {
        QWizardPage* page = w.page(id);
        // A page with the highest id counts as last even when its own isFinalPage() says no: with
        // pages 0 to 7, page 7 is checked with Finish, page 3 with Next.
        const bool last = page->isFinalPage() || w.pageIds().last() == id;
        // The page and its buttons are passed as separate roots instead of the whole wizard. The
        // wizard holds all its pages at once, and letters used on two different pages would look
        // like clashes though they are never offered together.
        std::vector<QWidget*> roots{page, w.button(QWizard::BackButton), w.button(QWizard::CancelButton),
                                    w.button(last ? QWizard::FinishButton : QWizard::NextButton)};
        QStringList out;
        for (const QString& f : MnemonicFaults(roots)) out.append(QStringLiteral("page %1: ").arg(id) + f);
        return out;
    }

private:
    // Compared by address in eventFilter and nothing more; it is neither owned nor followed.
    QWidget* sheet_;
};

// The session is filled, the ring opened and the user made before open() builds the pages, so that
// they find these when they first read their data.
struct WholeSheet : pelgrant_test::SheetFixture {
    WholeSheet() {
        session.machineRoot = winreg::HKEY_LOCAL_MACHINE;
        session.serverRootPath = store.folder();
        session.ntRealm = "NT Native";
        session.kit = std::make_shared<keyring::Kit>();
        EXPECT_EQ(keyring::Status::kOk,
                  session.kit->open(store.folder() + "/Talvern.Key", pelgrant_test::kRingPassword));
        // A user, so that Password... opens its dialog, and a key pair for
        // its properties.
        CreateUser(store.root(), "Web Server", "alice", "secret1");
        // The request that comes with the pair is not used here; the pair alone gives the Key Ring
        // page its row.
        keyring::Bytes request;
        EXPECT_TRUE(session.kit->generateKeyPair(
            NewKeyPairName("www.example", "Web", "Org", "Town", "Kent", "GB"), 2048, request));
        // The order of these types is the order of the tabs. The test below relies on it: index 1
        // is Identity and index 7 is Key Ring, counted from 0.
        open<ServerPage, IdentityPage, MappingPage, UsersPage, GroupsPage, AccessPage, PublishPage,
             KeyRingPage, AspPage, JavaPage, DirListPage, LoggingPage>();
    }
};

TEST(Keyboard, EveryPageAndItsDialogsUseEachLetterOnce) {
    WholeSheet f;
    Prompts prompts;
    // No file is ever chosen, so a button that asks for one goes on as if the user had cancelled.
    ui::FileChooserScope chooser{[](const ui::FileRequest&) { return std::optional<QString>(); }};
    // Declared after the sheet, whose address it needs, and so destroyed before it: the filter is
    // off the application by the time the sheet goes.
    DialogCheck dialogs(f.sheet.get());
    auto* tabs = f.sheet->findChild<QTabWidget*>();
    ASSERT_EQ(12, tabs->count());
    // Pages where every labelled control has its letter, not only no clash.
    const QStringList lettered = {"Mapping", "Users",      "Groups", "Access Control", "Publishing Control",
                                  "Logging", "Dir Listing"};
    QStringList faults;
    // Clashes are looked for over the whole sheet, since its own buttons are offered together with
    // the page's. Missing letters are looked for on the active page alone, and there only for the
    // titles in `lettered`.
    const auto check = [&](const QString& where) {
        for (const QString& fault : MnemonicFaults({f.sheet.get()})) faults.append(where + ": " + fault);
        if (lettered.contains(f.sheet->activePage()->title()))
            for (const QString& fault : UnletteredControls(f.sheet->activePage()))
                faults.append(where + ": " + fault);
    };
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
        ASSERT_EQ(tabs->tabText(i), f.sheet->activePage()->title());
        check(tabs->tabText(i));
        // Every map, since each brings its own field labels.
        if (tabs->tabText(i) == QLatin1String("Mapping")) {
            const QList<QRadioButton*> maps = f.sheet->activePage()->findChildren<QRadioButton*>();
            for (QRadioButton* map : maps) {
                map->click();
                ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
                check(QStringLiteral("Mapping, ") + ui::controlName(map->text()));
            }
            // The first map is chosen again, so the dialogs below open from that state and not
            // from whichever map came last.
            maps.first()->click();
            ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
        }
        // Each dialog the page opens.
        for (QPushButton* b : f.sheet->activePage()->findChildren<QPushButton*>())
            if (b->isVisible() && b->isEnabled() && b->text().endsWith(QLatin1String("..."))) {
                // Visibility and state are read as the loop reaches each button, so one that an
                // earlier click has disabled or hidden is skipped.
                b->click();
                ASSERT_TRUE(pelgrant_test::Settled(*f.sheet)) << b->objectName().toStdString();
            }
    }
    // The Identity page's New... once there are several identities.
    tabs->setCurrentIndex(1);
    ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
    pelgrant_test::Control<QCheckBox>(f.sheet.get(), "Multiple Identities")->click();
    ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
    pelgrant_test::Control<QPushButton>(f.sheet.get(), "New...")->click();
    ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
    // The key pair's properties, as a double-click opens them.
    tabs->setCurrentIndex(7);
    ASSERT_TRUE(pelgrant_test::Settled(*f.sheet));
    auto* ring = f.sheet->activePage()->findChild<QListView*>();
    ASSERT_NE(nullptr, ring);
    ASSERT_GE(ring->model()->rowCount(), 1);
    ring->setCurrentIndex(ring->model()->index(0, 0));
    // The signal is emitted by hand, which needs no mouse position. The current index is set
    // first, as a real double-click would do.
    emit ring->doubleClicked(ring->model()->index(0, 0));
    for (QPushButton* b : f.sheet->findChildren<QPushButton*>(QStringLiteral("About"))) b->click();
    // The filter has gathered these during the walk. They join the pages' faults so that one
    // failure lists everything at once.
    faults += dialogs.faults;
    EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
    // The walk reached the dialogs, a wizard among them.
    for (const char* title :
         {"New Key Pair Wizard", "Change Talvern Key Ring Password", "About Talvern Server Properties",
          "New User", "Change password for alice", "New Authentication Realm", "New Group",
          "New Identity Wizard", "Key Ring Item Properties"})
        EXPECT_TRUE(dialogs.seen.contains(QLatin1String(title))) << title << "\n"
                                                                 << dialogs.seen.join("\n").toStdString();
}

TEST(Keyboard, StartDialogsUseEachLetterOnce) {
    RingPasswordDlg ring;
    NewRingPasswordDlg fresh(QStringLiteral("New Talvern Key Ring"),
                             QStringLiteral("Enter password for new key ring (twice):"), false);
    // With a certified server and the password not saved, the dialog has its warning as well, so
    // it is checked with the most text it can have.
    fresh.setServerCertified(true);
    RequestorDlg requestor;
    RemoteServerDlg remote;
    // Declared before the dialog that refers to it, so that it outlives the dialog.
    entropy::Pool pool;
    KeystrokeDlg keys(pool, 64);
    for (QDialog* d : std::initializer_list<QDialog*>{&ring, &fresh, &requestor, &remote, &keys})
        EXPECT_EQ("", MnemonicFaults({d}).join("\n").toStdString()) << d->windowTitle().toStdString();
}

TEST(Keyboard, EveryWizardPageUsesEachLetterOnce) {
    Store store;
    Session session;
    session.serverRoot = store.root();
    session.serverRootPath = store.folder();
    session.kit = std::make_shared<keyring::Kit>();
    ASSERT_EQ(keyring::Status::kOk,
              session.kit->open(store.folder() + "/Talvern.Key", pelgrant_test::kRingPassword));
    IdentityWizard identity(store.root(), session.profile);
    KeyPairWizard keys(store.root(), session.kit, session);
    for (QWizard* w : std::initializer_list<QWizard*>{&identity, &keys}) {
        // Guards the loop below, which would pass without checking anything if a wizard came up
        // with no pages.
        ASSERT_GE(w->pageIds().size(), 8);
        for (int id : w->pageIds())
            EXPECT_EQ("", DialogCheck::WizardPage(*w, id).join("\n").toStdString())
                << w->windowTitle().toStdString();
    }
}

// Enter in the host name tests it and, when it passes, goes on; a name
// that fails keeps the page.
TEST(Keyboard, EnterOnTheIdentityWizardsFirstPageGoesOn) {
    // The first address is a loopback one, which this machine answers for; the second is from a
    // block set aside for documentation, so the test of it fails.
    struct Case {
        const char* host;
        bool on;
    } cases[] = {{"127.0.0.2", true}, {"192.0.2.1", false}};
    for (const auto& c : cases) {
        Store store;
        Profile profile;
        Prompts prompts;
        prompts.answer = ui::Answer::ok;
        IdentityWizard w(store.root(), profile);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        pelgrant_test::Type(&w, "Host name", c.host);
        QTest::keyClick(pelgrant_test::Control<QLineEdit>(&w, "Host name"), Qt::Key_Return);
        // Enter only starts the test of the host. The current page means something once the
        // wizard's waiter has settled.
        EXPECT_TRUE(pelgrant_test::Settled(w.waiter()));
        EXPECT_EQ(c.on ? IdentityWizard::ipless : IdentityWizard::host, w.currentId()) << c.host;
        // One box in both cases, so the user is told of success as well as failure; the answer OK
        // set above closes it.
        EXPECT_EQ(1, prompts.texts().size()) << c.host;
        w.reject();
    }
}

}  // namespace
