// The link property sheet's Access page and its three dialogs, over the
// test's own registry, and over a store that is slow or stops answering.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "platform/config/server_edits.h"
#include "platform/testsupport/temp_dir.h"
#include "sitemap/core/node.h"
#include "sitemap/core/startup.h"
#include "sitemap/ui/access_page.h"
#include "sitemap/ui/link_properties.h"
#include "sitemap/ui/tests/fixture.h"

using namespace lorvish;
using lorvish::test::Program;
using lorvish::test::Site;
using talvern::test::SafeAnswers;

namespace {

// The static key owns the handle, and each call closes it and opens it again, so a handle kept
// from an earlier call is dead after the next one. Use the result within the same expression, as
// the callers below do.
winreg::HKEY serverKey() {
    static winreg::Key k;
    k.close();
    k.open(winreg::HKEY_LOCAL_MACHINE, kServerKey, winreg::KEY_ALL_ACCESS);
    return k.get();
}

// "name=text" for each value of a rule's list, in stored order.
std::vector<std::string> entries(const std::string& rule, const std::string& list) {
    std::vector<std::string> out;
    winreg::Key k;
    // A missing key gives "(no key)" and not an empty vector, so a test can tell a removed rule
    // from a rule whose list exists but holds nothing.
    if (k.open(serverKey(), std::string(kAccessBasic) + "\\" + rule + "\\" + list) != winreg::ERROR_SUCCESS)
        return {"(no key)"};
    for (const std::string& n : k.valueNames()) {
        std::string v;
        k.queryString(n, v);
        out.push_back(n + "=" + v);
    }
    return out;
}

std::uint32_t number(const std::string& rule, const char* name) {
    winreg::Key k;
    // The odd start value is what comes back when the rule's key does not open. Zero would not do,
    // since 0 is a real answer: it is the "Order" written for deny first.
    std::uint32_t n = 0xdeadbeef;
    if (k.open(serverKey(), std::string(kAccessBasic) + "\\" + rule) == winreg::ERROR_SUCCESS)
        ReadNumber(k.get(), name, n);
    return n;
}

std::uint32_t revNumber() {
    std::uint32_t n = 0;
    ReadNumber(serverKey(), "RevNumber", n);
    return n;
}

std::unique_ptr<CNode> link(const std::string& url) {
    auto n = std::make_unique<CNode>();
    n->SetUrl(url, nullptr);
    return n;
}

// The sheet on a link, shown, with its Access page active and read.
struct Sheet {
    // The page stays null when the sheet has no Access page, so a test checks `page` before it
    // uses the helpers below. The checks here are EXPECT and not ASSERT because ASSERT contains a
    // return that a constructor does not allow.
    Sheet(Mapper* app, const std::string& url) : node(link(url)), sheet(*node, app) {
        sheet.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        page = sheet.access();
        if (!page) return;
        sheet.tabs()->setCurrentWidget(page);
        EXPECT_TRUE(idle());
    }
    // qWaitFor runs the event loop while it polls, so answers sent to the window thread can
    // arrive. After 30 seconds it gives false, and the caller reports the failure. The page must
    // not be null.
    bool idle() {
        return QTest::qWaitFor([&] { return !page->waiting(); }, 30000);
    }
    template <class T>
    T* get(const char* name) {
        // The page's own first: the sheet's other pages reuse some names.
        T* w = page ? page->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        if (!w) w = sheet.findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    // Waits until the page is idle, so the test can read the registry straight after. Qt ignores a
    // click on a disabled button, so a test that needs the effect should check the effect and not
    // just that this returned.
    void click(const char* name) {
        get<QAbstractButton>(name)->click();
        EXPECT_TRUE(idle()) << name;
    }
    // Focus moves only in the active window.
    void focus(const char* name) {
        sheet.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&sheet));
        get<QWidget>(name)->setFocus();
    }
    // Setting the index from code does not send `activated`, which Qt keeps for a person's choice,
    // so it is sent by hand. This also works for the path already shown, which makes the page read
    // its rule again. Pass false for `wait` when the store is silent, as the page would not become
    // idle.
    void choosePath(const QString& path, bool wait = true) {
        auto* box = get<QComboBox>("URL Path");
        const int i = box->findText(path);
        ASSERT_GE(i, 0) << path.toStdString();
        box->setCurrentIndex(i);
        emit box->activated(i);
        if (wait) {
            ASSERT_TRUE(idle());
        }
    }
    // The list gets the focus first because the page takes its active list from it. When no row
    // has the text, the selection stays as it was.
    void selectIn(const char* list, const QString& text) {
        auto* view = get<QListView>(list);
        focus(list);
        QAbstractItemModel* m = view->model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 0).data().toString() == text) view->setCurrentIndex(m->index(r, 0));
    }
    // Must stay declared before `sheet`: the sheet is built on this node, and members are
    // destroyed in reverse order, so the node outlives it.
    std::unique_ptr<CNode> node;
    LinkProperties sheet;
    AccessPage* page = nullptr;
};

// Each dialog the page runs, as a person would fill it in: `act` gets the
// dialog once shown, and its result is the dialog's.
template <class T>
void onPageDialog(Program& p, std::function<void(T*)> act, std::vector<QString>* seen = nullptr) {
    // The handler stays in place until the next call replaces it, so it copies `act` and the
    // `seen` pointer. Whatever those refer to must live as long as the page can still open a
    // dialog. No dialog loop runs here: `act` has to accept or reject the dialog itself before it
    // returns.
    p.mapper->execDialog = [act, seen](QDialog& d) {
        if (auto* t = qobject_cast<T*>(&d)) {
            d.show();
            if (seen) seen->push_back(d.windowTitle());
            act(t);
            return d.result();
        }
        // A dialog of another type fails the test but is still answered with Rejected, so the
        // page's code goes on and the test does not hang.
        ADD_FAILURE() << "unexpected dialog " << d.windowTitle().toStdString();
        return int(QDialog::Rejected);
    };
}

// A percent sign left in a shown text would be a placeholder such as %1 that was never filled in.
void noPercentIn(const SafeAnswers& boxes) {
    for (const auto& b : boxes.seen) {
        EXPECT_FALSE(b.text.contains(QLatin1Char('%'))) << b.text.toStdString();
        EXPECT_FALSE(b.caption.isEmpty());
    }
}

// Follows one link through its covering rules: what is shown, what each control writes, how a rule
// is removed, and the single reload when the sheet closes. The steps build on each other, so their
// order matters.
TEST(AccessPage, CoveringRulesOrderOptionsAndRemoval) {
    Site site;
    Program p;
    SafeAnswers boxes;
    for (const char* rule : {"/", "/docs", "/other"})
        ASSERT_TRUE(CreateRule(serverKey(), rule, "Web Server"));
    {
        winreg::Key k;
        ASSERT_EQ(k.open(serverKey(), std::string(kAccessBasic) + "\\/docs", winreg::KEY_ALL_ACCESS), 0);
        // 8 and 16 are bits without a check box on the page. They are set so that the test can see
        // whether toggling another option keeps them.
        WriteNumber(k.get(), "Access Options", kRequireSsl | kNoListings | kOrUsersAndClasses | 8 | 16);
        ASSERT_EQ(k.open(serverKey(), std::string(kAccessBasic) + "\\/", winreg::KEY_ALL_ACCESS), 0);
        // Leaves "/" with no options value at all, which is a different case from a stored 0. It
        // is used below, where choosing "/" has to clear the three boxes.
        winreg::RegDeleteValue(k.get(), "Access Options");
    }
    ASSERT_TRUE(AppendRuleEntry(serverKey(), "/docs", "*deny", "10.9.9.9", {}));
    Sheet s(p.mapper.get(), ("http://localhost:8080/docs/sub/page.html"));
    ASSERT_TRUE(s.page);
    AccessPage& page = *s.page;

    // The rules that cover the link, the most specific chosen.
    EXPECT_EQ(page.paths().stringList(), QStringList({"/", "/docs"}));
    EXPECT_EQ(s.get<QComboBox>("URL Path")->currentText(), QStringLiteral("/docs"));
    EXPECT_EQ(page.realmText(), QStringLiteral("Realm: Web Server"));
    EXPECT_TRUE(s.get<QPushButton>("Path/Delete")->isEnabled());
    for (const char* box :
         {"Disable Directory listings", "Logical OR users and classes", "Require SSL connection"})
        EXPECT_TRUE(s.get<QCheckBox>(box)->isChecked()) << box;
    EXPECT_EQ(page.firstLabel(), QStringLiteral("Allow classes:"));
    EXPECT_EQ(page.firstClasses().stringList(), QStringList({"all"}));
    EXPECT_EQ(page.secondClasses().stringList(), QStringList({"10.9.9.9"}));
    EXPECT_EQ(s.sheet.findChild<QPushButton*>(QStringLiteral("Cancel"))->text(), QStringLiteral("Cancel"));

    // Require SSL toggles its bit alone; the bits the page does not show stay.
    s.click("Require SSL connection");
    EXPECT_EQ(number("/docs", "Access Options"), kNoListings | kOrUsersAndClasses | 8u | 16u);
    EXPECT_FALSE(s.get<QCheckBox>("Require SSL connection")->isChecked());
    s.click("Require SSL connection");
    EXPECT_EQ(number("/docs", "Access Options"), kRequireSsl | kNoListings | kOrUsersAndClasses | 8u | 16u);
    // The first edit turns Cancel into Close.
    EXPECT_EQ(s.sheet.findChild<QPushButton*>(QStringLiteral("Cancel"))->text(), QStringLiteral("Close"));

    // The order relabels and refills both lists and is written.
    s.click("Deny, then Allow");
    // 0 stands for deny first, while a new rule has 1 for allow first. The two lists therefore
    // change places on the page, though their stored entries are untouched.
    EXPECT_EQ(number("/docs", "Order"), 0u);
    EXPECT_EQ(page.firstLabel(), QStringLiteral("Deny classes:"));
    EXPECT_EQ(s.get<QLabel>("Second Classes Label")->text(), QStringLiteral("... then Allow classes:"));
    EXPECT_EQ(page.firstClasses().stringList(), QStringList({"10.9.9.9"}));
    EXPECT_EQ(page.secondClasses().stringList(), QStringList({"all"}));

    // A rule without options clears the boxes; "/" keeps its rule.
    s.choosePath(QStringLiteral("/"));
    for (const char* box :
         {"Disable Directory listings", "Logical OR users and classes", "Require SSL connection"})
        EXPECT_FALSE(s.get<QCheckBox>(box)->isChecked()) << box;
    EXPECT_FALSE(s.get<QPushButton>("Path/Delete")->isEnabled());

    // Removing a rule asks; No keeps it, Yes removes it and shows "/".
    s.choosePath(QStringLiteral("/docs"));
    // The answer given here is used for each question until it is changed, so it must be set
    // before the click that asks.
    boxes.answer = talvern::ui::Answer::no;
    s.click("Path/Delete");
    // "Order" still reads 0 from the step above, so the rule's key is there. Had No removed it,
    // `number` would return 0xdeadbeef.
    EXPECT_EQ(number("/docs", "Order"), 0u);
    boxes.answer = talvern::ui::Answer::yes;
    s.click("Path/Delete");
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text.toStdString(), kRemoveRuleQuestion);
    EXPECT_EQ(boxes.seen[1].caption, QStringLiteral("Lorvish"));
    EXPECT_EQ(entries("/docs", "*allow"), std::vector<std::string>{"(no key)"});
    EXPECT_EQ(page.paths().stringList(), QStringList({"/"}));
    EXPECT_EQ(s.get<QComboBox>("URL Path")->currentText(), QStringLiteral("/"));
    noPercentIn(boxes);

    // The sheet closes: the server is told to reload, once.
    const std::uint32_t rev = revNumber();
    s.sheet.reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return revNumber() != rev; }, 30000));
    // Exactly one step, although several edits were made. The count stays within 31 bits: after
    // 0x7fffffff comes 0, since 0x80000000 masked with 0x7fffffff is 0.
    EXPECT_EQ(revNumber(), (rev + 1) & 0x7fffffffu);
}

// Covers which list a new class goes to, what the dialog refuses, and how entries are numbered
// when added or deleted.
TEST(AccessPage, ClassesAndTheirDialog) {
    Site site;
    Program p;
    SafeAnswers boxes;
    ASSERT_TRUE(CreateRule(serverKey(), "/docs", "Web Server"));
    Sheet s(p.mapper.get(), ("http://localhost:8080/docs/a.html"));
    ASSERT_TRUE(s.page);
    AccessPage& page = *s.page;

    // Without an active list no class can be added.
    EXPECT_FALSE(s.get<QPushButton>("Class/New...")->isEnabled());
    s.focus("First Classes");
    EXPECT_EQ(page.activeList(), 1);
    EXPECT_TRUE(s.get<QPushButton>("Class/New...")->isEnabled());

    // Cancel adds nothing; a range is refused at the field and the dialog stays.
    std::vector<QString> titles;
    // Each flag starts at the opposite of what is expected, so the checks fail if the dialog never
    // ran.
    bool focused = false, okDefault = false, okWhileEmpty = true;
    onPageDialog<NewClassDialog>(
        p,
        [&](NewClassDialog* d) {
            focused = d->focusWidget() == d->findChild<QLineEdit*>(QStringLiteral("Class"));
            okDefault = d->findChild<QPushButton*>(QStringLiteral("OK"))->isDefault();
            okWhileEmpty = d->findChild<QPushButton*>(QStringLiteral("OK"))->isEnabled();
            QTest::keyClicks(d->focusWidget(), QStringLiteral("10.0.0.0/8"));
            d->reject();
        },
        &titles);
    s.click("Class/New...");
    EXPECT_EQ(entries("/docs", "*allow"), std::vector<std::string>{"0001=all"});
    // After Cancel the list is still the active one. After a class has been added none is, as
    // checked further down.
    EXPECT_EQ(page.activeList(), 1);
    EXPECT_TRUE(focused);
    EXPECT_TRUE(okDefault);
    EXPECT_FALSE(okWhileEmpty);
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0], QStringLiteral("New Allow Class"));

    bool stayed = false;
    // Installs the handler first, then moves the focus and clicks, because the click is what opens
    // the dialog. `cls` is copied into the handler, which stays installed after this call has
    // returned.
    const auto typeClass = [&](const QString& cls, const char* list = "First Classes") {
        onPageDialog<NewClassDialog>(p, [&, cls](NewClassDialog* d) {
            titles.push_back(d->windowTitle());
            if (cls == QStringLiteral("10.0.0.0/8")) {
                QTest::keyClicks(d->focusWidget(), cls);
                QTest::keyClick(d->focusWidget(), Qt::Key_Return);
                // Both halves are needed: a refused class must leave the dialog open and must not
                // have set its result to Accepted.
                stayed = d->isVisible() && d->result() != QDialog::Accepted;
                d->reject();
                return;
            }
            QTest::keyClicks(d->focusWidget(), cls);
            QTest::keyClick(d->focusWidget(), Qt::Key_Return);
        });
        // As a person moves into the list from elsewhere.
        s.focus("Path/New...");
        s.focus(list);
        s.click("Class/New...");
    };
    typeClass(QStringLiteral("10.0.0.0/8"));
    EXPECT_TRUE(stayed);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), servertree::kClassForms);

    // An address class leaves reverse lookup off; a host-name class turns it
    // on after the notice.
    typeClass(QStringLiteral("192.168.*"));
    // Still the one box from the refused range, so an address class brings up no notice.
    EXPECT_EQ(boxes.seen.size(), 1u);
    typeClass(QStringLiteral("*.sales"));
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text.toStdString(), kDnsNotice);
    std::uint32_t dns = 0;
    {
        winreg::Key logs;
        logs.open(serverKey(), "Logs");
        ReadNumber(logs.get(), "DNSRevLookup", dns);
    }
    EXPECT_EQ(dns, 1u);
    EXPECT_EQ(entries("/docs", "*allow"),
              (std::vector<std::string>{"0001=all", "0002=192.168.*", "0003=*.sales"}));
    // The page shows the classes sorted, '*' before '1' before 'a', while the registry keeps them
    // in the order they were added. Compare the stored entries by number and the shown ones by
    // position.
    EXPECT_EQ(page.firstClasses().stringList(), QStringList({"*.sales", "192.168.*", "all"}));
    EXPECT_EQ(page.activeList(), 0);

    // Deleting one of three rewrites the others as 0001 and 0002, in the list's order.
    s.selectIn("First Classes", QStringLiteral("192.168.*"));
    ASSERT_TRUE(s.get<QPushButton>("Class/Delete")->isEnabled());
    s.click("Class/Delete");
    EXPECT_EQ(entries("/docs", "*allow"), (std::vector<std::string>{"0001=*.sales", "0002=all"}));

    // With 0001 and 0003 present, a new class takes 0004.
    {
        winreg::Key deny;
        ASSERT_EQ(
            deny.open(serverKey(), std::string(kAccessBasic) + "\\/docs\\*deny", winreg::KEY_ALL_ACCESS), 0);
        deny.setString("0001", "10.1.1.1");
        deny.setString("0003", "10.3.3.3");
    }
    // The entries were written behind the page's back, so the rule is chosen again to make the
    // page read them.
    s.choosePath(QStringLiteral("/docs"));
    EXPECT_EQ(page.secondClasses().stringList(), QStringList({"10.1.1.1", "10.3.3.3"}));
    typeClass(QStringLiteral("10.4.4.4"), "Second Classes");
    EXPECT_EQ(titles.back(), QStringLiteral("New Deny Class"));
    EXPECT_EQ(entries("/docs", "*deny"),
              (std::vector<std::string>{"0001=10.1.1.1", "0003=10.3.3.3", "0004=10.4.4.4"}));
    noPercentIn(boxes);
}

// Takes a new rule from the dialog to its defaults, then adds and removes its users and groups,
// comparing the stored text with the shown text at each step.
TEST(AccessPage, NewRulesAndTheirMembers) {
    Site site;
    Program p;
    SafeAnswers boxes;
    {
        winreg::Key users;
        ASSERT_EQ(users.create(serverKey(), "Authentication\\Basic\\Web Server\\Users"), 0);
        // "zoe" is stored before "adam" on purpose: the chooser has to list them in this order,
        // which a sorted list would not.
        users.setString("zoe", "");
        users.setString("adam", "");
        winreg::Key other;
        ASSERT_EQ(other.create(serverKey(), "Authentication\\Basic\\Other Realm"), 0);
    }
    ASSERT_TRUE(CreateRule(serverKey(), "/docs", "Web Server"));
    Sheet s(p.mapper.get(), "http://localhost:8080/docs/sub/deep/page.html");
    ASSERT_TRUE(s.page);
    AccessPage& page = *s.page;

    // The dialog offers the parents that have no rule yet, the deepest
    // chosen, and the default realm; Cancel creates nothing.
    QStringList offered, realms;
    QString realm;
    bool focused = false;
    onPageDialog<NewPathDialog>(p, [&](NewPathDialog* d) {
        auto* paths = d->findChild<QComboBox*>(QStringLiteral("URL Path"));
        auto* r = d->findChild<QComboBox*>(QStringLiteral("Realm"));
        for (int i = 0; i < paths->count(); ++i) offered << paths->itemText(i);
        for (int i = 0; i < r->count(); ++i) realms << r->itemText(i);
        realm = d->realm();
        focused = d->focusWidget() == paths;
        QTest::keyClick(d->focusWidget(), Qt::Key_Escape);
    });
    s.click("Path/New...");
    // "/docs" is missing because it already has a rule. Neither "/" nor the page itself is
    // offered.
    EXPECT_EQ(offered, QStringList({"/docs/sub", "/docs/sub/deep"}));
    EXPECT_EQ(realms, QStringList({"Other Realm", "Web Server"}));
    EXPECT_EQ(realm, QStringLiteral("Web Server"));
    EXPECT_TRUE(focused);
    EXPECT_EQ(page.paths().stringList(), QStringList({"/docs"}));
    // Escape was sent to the dialog and must close that alone, not the sheet under it.
    EXPECT_FALSE(s.sheet.isHidden());

    // OK: the rule with its defaults, listed and shown.
    onPageDialog<NewPathDialog>(p, [&](NewPathDialog* d) {
        auto* paths = d->findChild<QComboBox*>(QStringLiteral("URL Path"));
        // Picks the shallower path, not the one chosen beforehand, so the test shows that the
        // person's choice is what gets created.
        paths->setCurrentIndex(paths->findText(QStringLiteral("/docs/sub")));
        QTest::keyClick(d->focusWidget(), Qt::Key_Return);
    });
    s.click("Path/New...");
    EXPECT_EQ(page.paths().stringList(), QStringList({"/docs", "/docs/sub"}));
    EXPECT_EQ(s.get<QComboBox>("URL Path")->currentText(), QStringLiteral("/docs/sub"));
    EXPECT_EQ(number("/docs/sub", "Access Options"), 0u);
    EXPECT_EQ(number("/docs/sub", "Order"), 1u);
    // An empty list here means that the key exists without values. A missing key would read "(no
    // key)" and fail the check.
    EXPECT_EQ(entries("/docs/sub", "*deny"), std::vector<std::string>{});
    EXPECT_EQ(entries("/docs/sub", "*allow"), std::vector<std::string>{"0001=all"});
    EXPECT_EQ(entries("/docs/sub", "Web Server"), std::vector<std::string>{});
    EXPECT_EQ(page.realmText(), QStringLiteral("Realm: Web Server"));
    EXPECT_EQ(page.firstClasses().stringList(), QStringList({"all"}));

    // The realm's users in stored order, then its groups; Cancel adds nothing.
    QStringList listed;
    onPageDialog<UserChooserDialog>(p, [&](UserChooserDialog* d) {
        QAbstractItemModel* m = d->list()->model();
        for (int r = 0; r < m->rowCount(); ++r) listed << m->index(r, 0).data().toString();
        d->reject();
    });
    s.click("Add...");
    EXPECT_EQ(listed, QStringList({"zoe", "adam", "[Administrators]", "[Users]"}));
    EXPECT_EQ(entries("/docs/sub", "Web Server"), std::vector<std::string>{});
    // A double click adds the name, and so does Enter on the chosen one.
    bool addEnabled = false;
    // `who` and `doubleClick` are copied because the handler stays installed after this call.
    // `addEnabled` is shared by reference and holds what the latest dialog showed.
    const auto add = [&](const QString& who, bool doubleClick) {
        onPageDialog<UserChooserDialog>(p, [&, who, doubleClick](UserChooserDialog* d) {
            QAbstractItemModel* m = d->list()->model();
            for (int r = 0; r < m->rowCount(); ++r)
                if (m->index(r, 0).data().toString() == who) {
                    d->list()->setCurrentIndex(m->index(r, 0));
                    if (doubleClick) emit d->list()->doubleClicked(m->index(r, 0));
                }
            addEnabled = d->findChild<QPushButton*>(QStringLiteral("Add"))->isEnabled();
            // Skipped after a double click, which has already accepted the dialog. A second key
            // would go to a dialog that is done.
            if (!doubleClick) QTest::keyClick(d->focusWidget(), Qt::Key_Return);
        });
        s.click("Add...");
    };
    add(QStringLiteral("[Administrators]"), true);
    add(QStringLiteral("zoe"), false);
    EXPECT_TRUE(addEnabled);
    // A group is stored as "group Administrators" and shown as "[Administrators]". A user is
    // stored as "user zoe" and shown by the bare name.
    EXPECT_EQ(entries("/docs/sub", "Web Server"),
              (std::vector<std::string>{"0001=group Administrators", "0002=user zoe"}));
    EXPECT_EQ(page.members().stringList(), QStringList({"[Administrators]", "zoe"}));

    // Remove rewrites what is left.
    EXPECT_FALSE(s.get<QPushButton>("Remove")->isEnabled());
    s.selectIn("Users and Groups", QStringLiteral("[Administrators]"));
    s.click("Remove");
    // The numbers start again at 0001, so zoe's entry moves from 0002 to 0001.
    EXPECT_EQ(entries("/docs/sub", "Web Server"), std::vector<std::string>{"0001=user zoe"});
    EXPECT_EQ(page.members().stringList(), QStringList({"zoe"}));
    noPercentIn(boxes);
    EXPECT_TRUE(boxes.seen.empty());
}

// Covers a link that no rule covers, a special URL whose rule is already in the registry, and a
// link outside the server, which gets no Access page.
TEST(AccessPage, TheShippedTreeAndOutsideLinks) {
    Site site;
    Program p;
    SafeAnswers boxes;
    // No rule covers the link: the page is empty and only New... acts.
    Sheet s(p.mapper.get(), "http://localhost:8080/docs/a.html");
    ASSERT_TRUE(s.page);
    EXPECT_TRUE(s.page->paths().stringList().isEmpty());
    EXPECT_EQ(s.page->realmText(), QStringLiteral("Realm: "));
    EXPECT_TRUE(s.get<QPushButton>("Path/New...")->isEnabled());
    for (const char* name : {"Path/Delete", "Add...", "Remove", "Class/New...", "Class/Delete",
                             "Deny, then Allow", "Require SSL connection"})
        EXPECT_FALSE(s.get<QWidget>(name)->isEnabled()) << name;
    // A special URL's rule is listed and kept.
    Sheet stats(p.mapper.get(), "http://localhost:8080/~stats/page");
    EXPECT_EQ(stats.page->paths().stringList(), QStringList({"/~stats"}));
    EXPECT_FALSE(stats.get<QPushButton>("Path/Delete")->isEnabled());
    // The two sizes are added so that the check holds whichever list comes first in this rule's
    // order.
    EXPECT_EQ(
        stats.page->firstClasses().stringList().size() + stats.page->secondClasses().stringList().size(), 1);
    EXPECT_TRUE(boxes.seen.empty());

    // Closing without a change leaves RevNumber alone.
    const std::uint32_t rev = revNumber();
    // One sheet is closed with accept and the other with reject, so both ways out are seen to
    // leave the number alone.
    s.sheet.accept();
    stats.sheet.reject();
    EXPECT_FALSE(s.page->waiting());
    EXPECT_EQ(revNumber(), rev);

    auto outside = link("http://far.example/x.html");
    // The flag is set by hand because `link` sets nothing but the URL. The sheet is built
    // directly, not through `Sheet`, as there is no page to activate or wait for.
    outside->setFlags(kExternal);
    LinkProperties sheet(*outside, p.mapper.get());
    EXPECT_EQ(sheet.access(), nullptr);
    for (int i = 0; i < sheet.tabs()->count(); ++i)
        EXPECT_NE(sheet.tabs()->tabText(i), QStringLiteral("Access"));
}

// Another machine's store that is slow, then silent.
TEST(AccessPage, ASlowOrSilentStoreLeavesTheSheetLive) {
    Site site;
    ASSERT_TRUE(CreateRule(serverKey(), "/docs", "Web Server"));
    talvern::test::TempDir dir{"lorvish-access-slow"};
    const std::string hold = dir.file("hold");
    const std::unique_ptr<Mapper> slow = lorvish::test::SlowMapper(hold);
    Mapper& mapper = *slow;
    SafeAnswers boxes;
    // Set ahead because the question comes up by itself once the time limit has passed, while the
    // test is waiting.
    boxes.answer = talvern::ui::Answer::no;
    const auto silence = [&] { std::ofstream(hold) << ""; };
    const auto answer = [&] { std::filesystem::remove(hold); };
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // The timer fires on the window thread, so the count grows only while that thread runs its
    // event loop. A blocked window would stop it.
    timer.start(10);

    // Slow: the rules arrive while the window ticks on.
    auto s = std::make_unique<Sheet>(&mapper, "http://localhost:8080/docs/a.html");
    ASSERT_TRUE(s->page);
    AccessPage& page = *s->page;
    EXPECT_EQ(page.paths().stringList(), QStringList({"/docs"}));
    EXPECT_EQ(page.firstClasses().stringList(), QStringList({"all"}));

    // Silent: a read waits, the window still ticks and changes tabs; Escape ends the wait.
    silence();
    // Does not wait for the page to become idle, which cannot happen while the store is silent.
    s->choosePath(QStringLiteral("/docs"), false);
    ASSERT_TRUE(page.waiting());
    int before = ticks;
    // Twenty more ticks at 10 ms each is about 200 ms of live window while the read is still
    // waiting.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= before + 20; }, 30000));
    s->sheet.tabs()->setCurrentIndex(0);
    s->sheet.tabs()->setCurrentWidget(&page);
    EXPECT_TRUE(page.waiting());
    // Sent to the widget with the focus, as a real key would be, or to the sheet when none has it.
    // Escape would normally close a dialog; during a wait it must end the wait and leave the sheet
    // open.
    QTest::keyClick(s->sheet.focusWidget() ? s->sheet.focusWidget() : &s->sheet, Qt::Key_Escape);
    EXPECT_FALSE(page.waiting());
    EXPECT_TRUE(page.unread());
    EXPECT_TRUE(s->sheet.isVisible());
    EXPECT_TRUE(page.paths().stringList().isEmpty());
    EXPECT_EQ(s->get<QLabel>("Store Status")->text(),
              QStringLiteral("The registry did not answer: the access rules were not read."));
    EXPECT_TRUE(boxes.seen.empty());

    // Past the time limit the person is asked; No ends the wait.
    page.storeLimit = 1;
    s->sheet.tabs()->setCurrentIndex(0);
    s->sheet.tabs()->setCurrentWidget(&page);
    ASSERT_TRUE(page.waiting());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.waiting(); }, 30000));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text,
              QStringLiteral("The registry has not answered for 1 seconds. Wait for it?"));
    EXPECT_TRUE(page.unread());

    // The store answers again: the page reads it at its next activation; a
    // write that is stuck when the sheet closes is followed by one reload.
    answer();
    // The normal limit is put back before the next read, so that an answer that is merely slow
    // does not bring up the question.
    page.storeLimit = AccessPage::kStoreLimit;
    s->sheet.tabs()->setCurrentIndex(0);
    s->sheet.tabs()->setCurrentWidget(&page);
    ASSERT_TRUE(s->idle());
    EXPECT_FALSE(page.unread());
    EXPECT_EQ(page.paths().stringList(), QStringList({"/docs"}));
    const std::uint32_t rev = revNumber();
    silence();
    // Clicks the box directly, because the helper would wait for the page to become idle and fail
    // after 30 seconds.
    s->get<QCheckBox>("Require SSL connection")->click();
    ASSERT_TRUE(page.waiting());
    // Unlike Escape, closing does not give up the change: the sheet goes at once and the stuck
    // write is still carried out later.
    s->sheet.reject();
    EXPECT_FALSE(s->sheet.isVisible());
    // `page` refers to the sheet's page and must not be used from here on.
    s.reset();
    // Nothing may be announced yet, because the server would reload before the change is stored.
    EXPECT_EQ(revNumber(), rev);
    answer();
    EXPECT_TRUE(QTest::qWaitFor([&] { return revNumber() != rev; }, 30000));
    // Checked straight after the number moved, without another wait: the write must already be
    // there when the reload is announced. The new rule's options were 0, so this bit stands alone.
    EXPECT_EQ(number("/docs", "Access Options"), kRequireSsl);
    EXPECT_EQ(boxes.seen.size(), 1u);
}

}  // namespace
