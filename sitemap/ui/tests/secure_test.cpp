// The link sheet's Secure HTTP page, its style and Advanced dialogs and the
// New Secured Path dialog, over a registry sandbox of the test's own.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>

#include "sitemap/core/node.h"
#include "sitemap/core/startup.h"
#include "sitemap/ui/link_properties.h"
#include "sitemap/ui/secure_page.h"
#include "sitemap/ui/secure_style.h"
#include "sitemap/ui/tests/fixture.h"

using namespace lorvish;
using lorvish::test::Site;
using talvern::test::SafeAnswers;
using winreg::HKEY_LOCAL_MACHINE;
using winreg::Key;

namespace {

using Strings = std::vector<std::string>;

// Each test fills a registry sandbox, opens a link sheet over it and works the page and its
// dialogs as a person would, then reads the store back to see what was written. SecureSite holds
// the sandbox, the mapper, the link and the sheet; its onDialogs hook stands in for modal dialogs,
// and SafeAnswers records the message boxes and answers them. Store work runs beside the window
// thread, so a test has to let the page or dialog settle before it checks a result. The last tests
// use a store that is slow or silent.
Strings texts(const QStringListModel& m) {
    Strings out;
    for (const QString& s : m.stringList()) out.push_back(s.toStdString());
    return out;
}

// The site's server tree with a Sefrane key, and the program's state over it.
struct SecureSite {
    // The keys that are not asked for stay unopened, which gives the tests a site without any
    // Secure HTTP settings, or one whose styles cannot be saved. Checks here are EXPECT, since
    // gtest's ASSERT returns from the function and cannot be used in a constructor.
    explicit SecureSite(bool withSefrane = true, bool withStyles = true) {
        if (withSefrane) {
            EXPECT_EQ(sefrane.create(HKEY_LOCAL_MACHINE, kSecureKey), 0);
            EXPECT_EQ(settings.create(sefrane.get(), "CryptSettings"), 0);
            if (withStyles) {
                EXPECT_EQ(styles.create(sefrane.get(), "CryptStyles"), 0);
            }
            Key keldor;
            EXPECT_EQ(keldor.create(HKEY_LOCAL_MACHINE, kKeldorKey), 0);
            // A multi-string value needs a NUL after each string and one more at the end. The
            // literal spells out the first two and the compiler adds the third, so sizeof gives 5
            // + 5 + 1 = 11 bytes. The names are out of order so that a test can see the list being
            // sorted.
            const char list[] = "CN=b\0CN=a\0";
            keldor.set("DNShadow", winreg::REG_MULTI_SZ, list, sizeof list);
        }
    }
    // Writes one number for each direction and no Identity or Extra value; a test that needs those
    // sets them on the subkeys itself. Needs the styles key, so it is of use only on a site built
    // with both flags on.
    void style(const std::string& name, std::uint32_t request, std::uint32_t response) {
        Key r, s;
        r.create(styles.get(), name + "\\Request");
        s.create(styles.get(), name + "\\Response");
        WriteNumber(r.get(), "PrivEnh", request);
        WriteNumber(s.get(), "PrivEnh", response);
    }
    std::string entry(const std::string& path) const { return PathStyle(sefrane.get(), path); }
    // The program's state, opened as at start, and a link of the site.
    void open(const std::string& url = "http://localhost:8080/docs/a.html", std::uint32_t flags = 0) {
        Registry r;
        Settings s;
        LoadSettings(r, s);
        // The mapper takes the registry over, so every open() makes a new mapper and destroys the
        // old one. A sheet still holding the old pointer has to be reset first.
        mapper = std::make_unique<Mapper>(std::move(r), std::nullopt);
        node.SetUrl(url, nullptr);
        node.setFlags(flags);
    }
    // The sheet shown on its Secure HTTP page, once the page has read the store.
    SecurePage* page() {
        sheet = std::make_unique<LinkProperties>(node, mapper.get());
        SecurePage* p = sheet->secure();
        // Null stands for two cases, a link that has no such page and a page that did not settle
        // in time, so one ASSERT_TRUE in the caller covers both.
        if (!p) return nullptr;
        sheet->show();
        sheet->tabs()->setCurrentWidget(p);
        return settle(p) ? p : nullptr;
    }
    // Works for the page and for the style dialog, as both have settled(). The wait runs the event
    // loop, which lets finished store work reach the widget; a timeout gives false, so callers
    // assert the result.
    template <class T>
    static bool settle(T* w) {
        return QTest::qWaitFor([w] { return w->settled(); }, 30000);
    }
    // The next dialogs the program runs are filled in by `act`, which closes them.
    void onDialogs(std::function<void(QDialog&)> act) {
        // `act` is copied into the hook because it runs long after onDialogs has returned. The
        // hook stays in place until the next onDialogs call, so it also serves a dialog opened
        // from inside another one.
        mapper->execDialog = [act](QDialog& d) {
            d.show();
            act(d);
            // OK may close the dialog only after its store work is done, so the hook waits for it
            // to hide before it reads the result.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !d.isVisible(); }, 30000));
            return d.result();
        };
    }

    // Members are destroyed from the last to the first: the sheet goes before the link and the
    // mapper it points to, and the keys are closed before the sandbox goes. Keep this order when
    // adding a member.
    Site site;
    Key sefrane, settings, styles;
    std::unique_ptr<Mapper> mapper;
    CNode node;
    std::unique_ptr<LinkProperties> sheet;
};

template <class T>
T* child(QWidget* w, const char* name) {
    // A missing widget is reported by name here, but null is still returned, as EXPECT does not
    // stop the test.
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(c) << name;
    return c;
}

QPushButton* button(QWidget* w, const char* name) { return child<QPushButton>(w, name); }

void choose(QComboBox* combo, const QString& text) {
    const int i = combo->findText(text, Qt::MatchExactly);
    // ASSERT leaves only this helper, so the calling test runs on with the old choice and the
    // failure recorded.
    ASSERT_GE(i, 0) << text.toStdString();
    combo->setCurrentIndex(i);
    // Qt emits activated() only for a choice made by the user, not for setCurrentIndex, so the
    // signal is sent by hand to make this count as a person's pick.
    emit combo->activated(i);
}

// A placeholder such as %1 that was never filled in would show up as a percent sign in a message
// or its caption.
bool noPercent(const SafeAnswers& boxes) {
    for (const auto& p : boxes.seen)
        if (p.text.contains(QLatin1Char('%')) || p.caption.contains(QLatin1Char('%'))) return false;
    return true;
}

TEST(SecurePage, ListsTheEntriesThatCoverTheLinkAndSelectsTheLongest) {
    struct Case {
        Strings entries, listed;
        std::string selected, style;
    };
    // The link is /docs/a.html. In the first case /other/ is no prefix of it, and /docs/a.htmlx is
    // one character longer than the link's path, so only / and /docs/ cover it and the longer of
    // the two is selected.
    const std::vector<Case> cases = {
        {{"/", "/docs/", "/other/", "/docs/a.htmlx"}, {"/", "/docs/"}, "/docs/", "S/docs/"},
        // Case does not count in the test, and the entry is shown as written.
        {{"/", "/Docs/"}, {"/", "/Docs/"}, "/Docs/", "S/Docs/"},
        {{"/"}, {"/"}, "/", "S/"},
        {{}, {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        SecureSite s;
        for (const std::string& e : c.entries) {
            // Each style is named after its entry, S/docs/ for /docs/, so the style shown proves
            // which entry it was read from.
            s.style("S" + e, 0x700, 0x700);
            s.settings.setString(e, "S" + e);
        }
        s.open();
        SafeAnswers boxes;
        SecurePage* page = s.page();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->pagePath().toStdString(), "/docs/a.html");
        EXPECT_EQ(texts(page->paths()), c.listed);
        EXPECT_EQ(page->path().toStdString(), c.selected);
        EXPECT_EQ(page->style().toStdString(), c.style);
        // With no entry covering the link there is nothing to delete and no style to edit, so both
        // buttons follow the selection.
        EXPECT_EQ(button(page, "Path/Delete")->isEnabled(), !c.selected.empty());
        EXPECT_EQ(button(page, "Style/Edit...")->isEnabled(), !c.style.empty());
        // Removing a style is not offered.
        EXPECT_FALSE(button(page, "Style/Delete")->isEnabled());
        EXPECT_TRUE(boxes.seen.empty());
    }
}

TEST(SecurePage, ThePathCarriesTheIdentitysPrefixOnlyWithIdentities) {
    struct Case {
        const char* url;
        const char* prefix;
        bool identities;
        const char* path;
    };
    for (const Case c : {Case{"http://h/docs/a.html", "/nick", true, "/nick/docs/a.html"},
                         Case{"http://h/docs/a.html", "/nick", false, "/docs/a.html"},
                         Case{"http://h/docs/", "", true, "/docs/"}, Case{"http://h/", nullptr, true, "/"}}) {
        CNode node;
        node.SetUrl(c.url, nullptr);
        // A null prefix leaves the node as SetUrl made it, while an empty one is set explicitly;
        // both must give the bare path.
        if (c.prefix) node.setIdentityPrefix(c.prefix);
        EXPECT_EQ(SecurePagePathOf(node, c.identities), c.path) << c.url;
    }
}

TEST(SecurePage, OpensCleanOnTheShippedTreeAndOnlyForLocalLinks) {
    // The shipped tree has no Secure HTTP settings at all.
    SecureSite s(false);
    s.open();
    SafeAnswers boxes;
    SecurePage* page = s.page();
    ASSERT_TRUE(page);
    EXPECT_TRUE(texts(page->paths()).empty());
    EXPECT_TRUE(texts(page->styles()).empty());
    EXPECT_TRUE(boxes.seen.empty());
    // The tab sits after General and Access.
    EXPECT_EQ(s.sheet->tabs()->tabText(2).toStdString(), "Secure HTTP");

    // open() replaces the mapper this sheet points to, so the sheet has to go first.
    s.sheet.reset();
    s.open("http://far.example/a.html", kExternal);
    // The link is external in both calls, and the second also leaves the mapper out; neither sheet
    // may have the page.
    EXPECT_FALSE(LinkProperties(s.node, s.mapper.get()).secure());
    EXPECT_FALSE(LinkProperties(s.node).secure());
}

TEST(SecurePage, ChoosingAndDeletingWriteAtOnce) {
    SecureSite s;
    s.style("A", 0x700, 0x700);
    s.style("B", 0x700, 0x700);
    s.settings.setString("/", "A");
    s.settings.setString("/docs/", "A");
    s.open();
    SecurePage* page = s.page();
    ASSERT_TRUE(page);
    auto* styles = child<QComboBox>(page, "This path's style");
    auto* paths = child<QComboBox>(page, "Relevant URL paths");
    ASSERT_EQ(texts(page->styles()), (Strings{"A", "B"}));

    choose(styles, QStringLiteral("B"));
    ASSERT_TRUE(SecureSite::settle(page));
    // The sheet opened on /docs/, the longest entry, so only that one takes style B and the entry
    // for / keeps A.
    EXPECT_EQ(s.entry("/docs/"), "B");
    EXPECT_EQ(s.entry("/"), "A");

    // The path's own style shows when another path is chosen.
    paths->setCurrentIndex(0);
    ASSERT_TRUE(SecureSite::settle(page));
    EXPECT_EQ(page->style().toStdString(), "A");

    // Deleting the first leaves the next one selected and shown.
    button(page, "Path/Delete")->click();
    ASSERT_TRUE(SecureSite::settle(page));
    EXPECT_EQ(s.entry("/"), "");
    EXPECT_EQ(texts(page->paths()), Strings{"/docs/"});
    EXPECT_EQ(page->path().toStdString(), "/docs/");
    EXPECT_EQ(page->style().toStdString(), "B");

    // Deleting the last empties the page; a style chosen then writes nothing.
    button(page, "Path/Delete")->click();
    ASSERT_TRUE(SecureSite::settle(page));
    // Both entries are gone from the store itself, not just from the list on the page.
    EXPECT_TRUE(s.settings.valueNames().empty());
    EXPECT_EQ(page->path().toStdString(), "");
    EXPECT_FALSE(button(page, "Path/Delete")->isEnabled());
    // No path is selected now, so the choice has no entry to go to and the store must stay empty.
    choose(styles, QStringLiteral("A"));
    ASSERT_TRUE(SecureSite::settle(page));
    EXPECT_TRUE(s.settings.valueNames().empty());
}

TEST(SecurePage, ANewPathIsWrittenOnceItHasAStyle) {
    SecureSite s;
    s.style("A", 0x700, 0x700);
    s.settings.setString("/", "A");
    s.open();
    SecurePage* page = s.page();
    ASSERT_TRUE(page);

    Strings offered;
    // Makes the action for one dialog run. It returns a lambda that holds `ok` by value, since the
    // parameter is gone when the dialog opens, and `offered` by reference, so that the test can
    // read what was listed.
    const auto pick = [&](bool ok) {
        return [&offered, ok](NewSecuredPathDialog& d) {
            offered = texts(d.candidates());
            // The link's path and its folders not listed yet, the longest selected.
            EXPECT_EQ(d.list()->currentText().toStdString(), offered.empty() ? "" : offered.back());
            QTest::keyClick(d.list(), ok ? Qt::Key_Return : Qt::Key_Escape);
        };
    };
    // Cancel adds nothing.
    offered.clear();
    s.onDialogs([&](QDialog& d) { pick(false)(*qobject_cast<NewSecuredPathDialog*>(&d)); });
    button(page, "Path/New...")->click();
    // The link's path and folders are /, /docs/ and /docs/a.html. The first is already on the
    // page, which leaves two to offer.
    EXPECT_EQ(offered, (Strings{"/docs/", "/docs/a.html"}));
    EXPECT_EQ(texts(page->paths()), Strings{"/"});

    // OK adds the selected one, with no style and no entry yet.
    s.onDialogs([&](QDialog& d) { pick(true)(*qobject_cast<NewSecuredPathDialog*>(&d)); });
    button(page, "Path/New...")->click();
    EXPECT_EQ(texts(page->paths()), (Strings{"/", "/docs/a.html"}));
    EXPECT_EQ(page->path().toStdString(), "/docs/a.html");
    EXPECT_EQ(page->style().toStdString(), "");
    // The path is on the page only. Its entry is written when a style is chosen for it, a few
    // lines down.
    EXPECT_EQ(s.entry("/docs/a.html"), "");
    choose(child<QComboBox>(page, "This path's style"), QStringLiteral("A"));
    ASSERT_TRUE(SecureSite::settle(page));
    EXPECT_EQ(s.entry("/docs/a.html"), "A");

    // The hook set for the last run is still in place and presses Return again. Only /docs/ is
    // left to offer, and it is listed between the other two, not at the end.
    button(page, "Path/New...")->click();
    EXPECT_EQ(offered, Strings{"/docs/"});
    EXPECT_EQ(texts(page->paths()), (Strings{"/", "/docs/", "/docs/a.html"}));
    // Every candidate listed: the dialog's list is empty and OK adds nothing.
    button(page, "Path/New...")->click();
    EXPECT_TRUE(offered.empty());
    EXPECT_EQ(texts(page->paths()), (Strings{"/", "/docs/", "/docs/a.html"}));
}

TEST(SecureStyle, ANewStyleWithEveryChoiceCanIsWrittenBothWaysAndGivenToThePath) {
    SecureSite s;
    s.settings.setString("/docs/", "Gone");
    s.open();
    SafeAnswers boxes;
    SecurePage* page = s.page();
    ASSERT_TRUE(page);
    // An entry naming a style that does not exist selects none.
    EXPECT_EQ(page->style().toStdString(), "");

    // These outlive the single dialog runs: `cancelled` sends the first run down the Escape branch
    // and the second down the OK branch, and `refused` turns true if OK was ever enabled for a bad
    // name.
    bool refused = false, cancelled = false;
    s.onDialogs([&](QDialog& d) {
        auto* style = qobject_cast<SecureStyleDialog*>(&d);
        ASSERT_TRUE(style);
        // The identities come from the store, so the dialog has to settle before its lists and
        // focus are checked.
        ASSERT_TRUE(SecureSite::settle(style));
        auto* name = child<QLineEdit>(style, "Name");
        auto* ok = button(style, "OK");
        EXPECT_TRUE(name->isEnabled());
        EXPECT_EQ(style->focusWidget(), name);
        EXPECT_TRUE(ok->isDefault());
        // The first identity of the sorted list.
        EXPECT_EQ(texts(style->identities()), (Strings{"CN=a", "CN=b"}));
        EXPECT_EQ(child<QComboBox>(style, "Identity")->currentText().toStdString(), "CN=a");
        // The first run types a good name and then leaves with Escape, so the checks after it show
        // that Cancel drops even a style that could have been saved.
        if (!cancelled) {
            QTest::keyClicks(name, QStringLiteral("Open"));
            QTest::keyClick(name, Qt::Key_Escape);
            cancelled = true;
            return;
        }
        // OK stays off while the name is empty or holds a backslash.
        for (const char* bad : {"", "a\\b"}) {
            name->setText(QString::fromLatin1(bad));
            refused = refused || ok->isEnabled();
        }
        name->clear();
        QTest::keyClicks(name, QStringLiteral("Open"));
        EXPECT_TRUE(ok->isEnabled());
        // Two directions with three choices each make six buttons, named like Request Encrypt Can.
        // All start on Can, and none is touched before saving.
        for (const char* dir : {"Request", "Response"})
            for (const char* what : {"Encrypt", "Authenticate", "Sign"})
                EXPECT_TRUE(child<QRadioButton>(style, (std::string(dir) + " " + what + " Can").c_str())
                                ->isChecked());
        QTest::keyClick(name, Qt::Key_Return);
    });

    // Cancel writes nothing.
    button(page, "Style/New...")->click();
    ASSERT_TRUE(SecureSite::settle(page));
    EXPECT_TRUE(s.styles.subkeys().empty());
    EXPECT_EQ(s.entry("/docs/"), "Gone");

    button(page, "Style/New...")->click();
    ASSERT_TRUE(SecureSite::settle(page));
    EXPECT_FALSE(refused);
    // All three choices on Can give 0x700, and the same number is written for both directions. The
    // one identity shown in the dialog is stored under both as well.
    EXPECT_EQ(ReadSecureStyle("Open", "Request", s.sefrane.get()), 0x700u);
    EXPECT_EQ(ReadSecureStyle("Open", "Response", s.sefrane.get()), 0x700u);
    EXPECT_EQ(ReadStyleIdentity("Open", "Request", s.sefrane.get()).value_or(""), "CN=a");
    EXPECT_EQ(ReadStyleIdentity("Open", "Response", s.sefrane.get()).value_or(""), "CN=a");
    EXPECT_EQ(texts(page->styles()), Strings{"Open"});
    EXPECT_EQ(page->style().toStdString(), "Open");
    // Saving a new style also gives it to the selected path, so the entry that named the absent
    // style Gone now names Open.
    EXPECT_EQ(s.entry("/docs/"), "Open");
    EXPECT_TRUE(boxes.seen.empty());
}

TEST(SecureStyle, ATakenNameAsksAndNoKeepsTheDialog) {
    SecureSite s;
    s.style("Open", 0x700, 0x700);
    s.settings.setString("/docs/", "Open");
    s.open();
    SafeAnswers boxes;
    SecurePage* page = s.page();
    ASSERT_TRUE(page);
    bool stayed = false;
    s.onDialogs([&](QDialog& d) {
        auto* style = qobject_cast<SecureStyleDialog*>(&d);
        ASSERT_TRUE(SecureSite::settle(style));
        QTest::keyClicks(child<QLineEdit>(style, "Name"), QStringLiteral("Open"));
        child<QRadioButton>(style, "Request Encrypt Must")->click();
        // The answer has to be set before OK is pressed, as the question comes up while the save
        // is under way.
        boxes.answer = talvern::ui::Answer::no;
        button(style, "OK")->click();
        ASSERT_TRUE(SecureSite::settle(style));
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].caption.toStdString(), "Saving SHTTP Style");
        EXPECT_EQ(boxes.seen[0].text.toStdString(),
                  "There is already an SHTTP style with this name. Overwrite it?");
        EXPECT_EQ(boxes.seen[0].icon, talvern::ui::Icon::warning);
        stayed = style->isVisible() && button(style, "OK")->isEnabled();
        // After No the stored number is still the old one, though Encrypt Must is already chosen
        // in the dialog.
        EXPECT_EQ(ReadSecureStyle("Open", "Request", s.sefrane.get()), 0x700u);
        boxes.answer = talvern::ui::Answer::yes;
        button(style, "OK")->click();
    });
    button(page, "Style/New...")->click();
    ASSERT_TRUE(SecureSite::settle(page));
    EXPECT_TRUE(stayed);
    // One question for each press of OK: the No is not remembered, and the second press asks
    // again.
    EXPECT_EQ(boxes.seen.size(), 2u);
    // Encrypt went from Can to Must, which clears 0x100 and sets 0x001; the two choices left on
    // Can keep 0x600, so the sum is 0x601.
    EXPECT_EQ(ReadSecureStyle("Open", "Request", s.sefrane.get()), 0x601u);
    EXPECT_EQ(texts(page->styles()), Strings{"Open"});
    EXPECT_TRUE(noPercent(boxes));
}

TEST(SecureStyle, EditingKeepsTheNameAndCarriesTheHeaderLines) {
    SecureSite s;
    // Request: encrypt Must, sign Can without its bit; response: authenticate Cannot.
    s.style("Signed", 0x00201, 0x40000);
    Key request;
    request.open(s.styles.get(), "Signed\\Request", winreg::KEY_ALL_ACCESS);
    // Only the request side gets an identity. The check on the response side at the end shows that
    // saving writes the dialog's identity to both.
    request.setString("Identity", "CN=b");
    request.setString("Extra", "X-A: 1\r\nX-B: 2");
    s.settings.setString("/docs/", "Signed");
    s.open();
    SafeAnswers boxes;
    SecurePage* page = s.page();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->style().toStdString(), "Signed");

    int advancedRuns = 0;
    s.onDialogs([&](QDialog& d) {
        // The Advanced dialog runs while the style dialog's own run is still on the stack, because
        // its button is clicked from this same action. The type of the dialog tells the two apart.
        if (auto* advanced = qobject_cast<SecureAdvancedDialog*>(&d)) {
            // The store keeps CRLF between header lines and the editor shows a plain newline. This
            // check runs in both rounds, so the second also proves that the text typed before
            // Cancel was dropped.
            EXPECT_EQ(advanced->requestEdit()->toPlainText().toStdString(), "X-A: 1\nX-B: 2");
            EXPECT_EQ(advanced->focusWidget(), advanced->requestEdit());
            QTest::keyClicks(advanced->requestEdit(), QStringLiteral("ignored"));
            if (++advancedRuns == 1) {
                // Cancel keeps the texts as they were.
                advanced->reject();
                return;
            }
            advanced->requestEdit()->setPlainText(QStringLiteral("X-A: 1\nX-B: 2"));
            // setPlainText leaves the cursor at the start, so without this move the new line would
            // go in before X-A.
            advanced->requestEdit()->moveCursor(QTextCursor::End);
            // Enter makes a new line.
            QTest::keyClick(advanced->requestEdit(), Qt::Key_Return);
            QTest::keyClicks(advanced->requestEdit(), QStringLiteral("X-C: 3"));
            QTest::keyClicks(advanced->responseEdit(), QStringLiteral("X-R: 9"));
            // Past what the readers take: refused at OK, the dialog stays.
            const QString kept = advanced->responseEdit()->toPlainText();
            // One byte more than the 1023 that can be kept. The refusal must leave the dialog open
            // with its text in place, so that it can be shortened and accepted.
            advanced->responseEdit()->setPlainText(QString(1024, QLatin1Char('x')));
            button(advanced, "OK")->click();
            EXPECT_TRUE(advanced->isVisible());
            ASSERT_EQ(boxes.seen.size(), 1u);
            EXPECT_EQ(boxes.seen[0].text.toStdString(),
                      "The Response header lines take 1024 bytes; at most 1023 can be kept.");
            advanced->responseEdit()->setPlainText(kept);
            button(advanced, "OK")->click();
            return;
        }
        auto* style = qobject_cast<SecureStyleDialog*>(&d);
        ASSERT_TRUE(style);
        ASSERT_TRUE(SecureSite::settle(style));
        EXPECT_FALSE(style->isNew());
        auto* name = child<QLineEdit>(style, "Name");
        EXPECT_EQ(name->text().toStdString(), "Signed");
        EXPECT_FALSE(name->isEnabled());
        EXPECT_EQ(child<QComboBox>(style, "Identity")->currentText().toStdString(), "CN=b");
        const struct {
            const char* radio;
        } on[] = {{"Request Encrypt Must"}, {"Request Authenticate Can"},     {"Request Sign Can"},
                  {"Response Encrypt Can"}, {"Response Authenticate Cannot"}, {"Response Sign Can"}};
        // A choice with no bit stored is shown as Can. The response number holds only 0x40000, for
        // Authenticate Cannot, so its other two choices come up as Can.
        for (const auto& o : on) EXPECT_TRUE(child<QRadioButton>(style, o.radio)->isChecked()) << o.radio;
        button(style, "Advanced")->click();
        // The first click ends in Cancel and the second in OK, as advancedRuns counts them.
        button(style, "Advanced")->click();
        child<QRadioButton>(style, "Response Sign Must")->click();
        button(style, "OK")->click();
    });
    button(page, "Style/Edit...")->click();
    ASSERT_TRUE(SecureSite::settle(page));
    EXPECT_EQ(advancedRuns, 2);
    const SecureStyle back = LoadStyle(s.sefrane.get(), "Signed");
    EXPECT_EQ(back.requestExtra, "X-A: 1\r\nX-B: 2\r\nX-C: 3");
    EXPECT_EQ(back.responseExtra, "X-R: 9");
    EXPECT_EQ(ReadStyleIdentity("Signed", "Response", s.sefrane.get()).value_or(""), "CN=b");
    // The request was stored as 0x201. The choice that had no bit was shown as Can and is now
    // written out as such, which adds 0x400.
    EXPECT_EQ(ReadSecureStyle("Signed", "Request", s.sefrane.get()), 0x00601u);
    // Authenticate Cannot keeps 0x40000, Encrypt Can is now written as 0x100, and Sign Must,
    // clicked above, adds 0x002.
    EXPECT_EQ(ReadSecureStyle("Signed", "Response", s.sefrane.get()), 0x40102u);
    EXPECT_EQ(page->style().toStdString(), "Signed");
    // The only box is the one about the header lines: saving an edited style under its own name
    // does not ask about overwriting.
    EXPECT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(noPercent(boxes));
}

TEST(SecureStyle, AStyleThatCouldNotBeSavedIsNotGivenToThePath) {
    // No CryptStyles key.
    SecureSite s(true, false);
    s.settings.setString("/docs/", "Old");
    s.open();
    SafeAnswers boxes;
    SecurePage* page = s.page();
    ASSERT_TRUE(page);
    s.onDialogs([&](QDialog& d) {
        auto* style = qobject_cast<SecureStyleDialog*>(&d);
        ASSERT_TRUE(SecureSite::settle(style));
        QTest::keyClicks(child<QLineEdit>(style, "Name"), QStringLiteral("New"));
        // The dialog closes even though nothing can be saved, as the hook waits for it to hide.
        // The failure is told in a message box instead.
        button(style, "OK")->click();
    });
    button(page, "Style/New...")->click();
    ASSERT_TRUE(SecureSite::settle(page));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].caption.toStdString(), "Saving SHTTP Style");
    EXPECT_EQ(boxes.seen[0].text.toStdString(), "Could not open SHTTP CryptStyles");
    // The path keeps its old entry, so it is never made to name a style that was not written.
    EXPECT_EQ(s.entry("/docs/"), "Old");
    EXPECT_TRUE(texts(page->styles()).empty());
}

// The sheet over another machine's store that is slow, and silent while `hold` exists.
struct SlowSecureSite : SecureSite {
    // Declared before `hold`, whose initialiser asks this folder for a file name.
    talvern::test::TempDir dir{"lorvish-secure-slow"};
    const std::string hold = dir.file("hold");
    void openSlow() {
        // Takes the place of open() and sets `mapper` directly. The test's own writes still go
        // through the base's keys, so filling the store is not slowed.
        mapper = lorvish::test::SlowMapper(hold);
        node.SetUrl("http://localhost:8080/docs/a.html", nullptr);
    }
};

TEST(SecurePage, TheSheetAnswersWhileASlowOrSilentStoreIsRead) {
    SlowSecureSite s;
    s.style("A", 0x700, 0x700);
    s.settings.setString("/docs/", "A");
    s.openSlow();
    SafeAnswers boxes;
    boxes.answer = talvern::ui::Answer::no;
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "slow");
        // The file is made before the sheet is, so in the second round the page's read is silent
        // from its start.
        if (silent) std::ofstream(s.hold) << "";
        s.sheet = std::make_unique<LinkProperties>(s.node, s.mapper.get());
        SecurePage* page = s.sheet->secure();
        ASSERT_TRUE(page);
        // One second is enough to reach the question in the silent round, and the number also
        // appears in the message checked below. The slow round keeps the normal limit so that the
        // read can finish.
        page->jobs().limit = silent ? 1 : StoreJobs::kLimit;
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        // A timer on the window thread fires only while its event loop runs, so five ticks show
        // that the read is not blocking it.
        timer.start(10);
        s.sheet->show();
        s.sheet->tabs()->setCurrentWidget(page);
        // Checked before any events are run, so the read started by showing the page cannot have
        // been delivered yet. Without this the tab changes below might happen after the read and
        // prove nothing.
        ASSERT_TRUE(page->jobs().busy());
        // The window thread ticks and the sheet's tabs still change while the store is read.
        s.sheet->tabs()->setCurrentIndex(0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, 30000));
        s.sheet->tabs()->setCurrentWidget(page);
        if (!silent) {
            ASSERT_TRUE(SecureSite::settle(page));
            EXPECT_EQ(page->style().toStdString(), "A");
            EXPECT_TRUE(boxes.seen.empty());
            continue;
        }
        // Past the limit the person is asked; No gives up and the page says so.
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->jobs().gaveUp(); }, 30000));
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text.toStdString(),
                  "The registry has not answered for 1 seconds. Wait for it?");
        // Once the read is given up, the page explains itself in its State label and turns off the
        // controls that would need the store.
        EXPECT_TRUE(child<QLabel>(page, "State")->text().contains(QStringLiteral("did not answer")));
        EXPECT_FALSE(button(page, "Style/New...")->isEnabled());
        EXPECT_FALSE(child<QComboBox>(page, "Relevant URL paths")->isEnabled());
        // Escape closes the sheet though the read is stuck.
        QTest::keyClick(s.sheet.get(), Qt::Key_Escape);
        EXPECT_FALSE(s.sheet->isVisible());
    }
    // The read left behind ends when the store answers, and touches nothing.
    s.sheet.reset();
    std::filesystem::remove(s.hold);
    // anyRunning() covers the jobs of all pages. Waiting for it keeps a read from outliving the
    // mapper and the temporary folder, which go at the end of the test.
    EXPECT_TRUE(QTest::qWaitFor([] { return !StoreJobs::anyRunning(); }, 60000));
}

}  // namespace

namespace {

// A picture for a person to look at: the page once a silent store was given up.
TEST(Pictures, SecurePageOverASilentStore) {
    const char* dir = std::getenv("LORVISH_PICTURES");
    // Without the variable there is nowhere to save a picture, so an ordinary run skips this test.
    if (!dir) GTEST_SKIP() << "LORVISH_PICTURES names no folder";
    SlowSecureSite s;
    s.openSlow();
    std::ofstream(s.hold) << "";
    SafeAnswers boxes;
    s.sheet = std::make_unique<LinkProperties>(s.node, s.mapper.get());
    SecurePage* page = s.sheet->secure();
    // Set before the sheet is shown, because choosing the page's tab is what starts the read.
    page->jobs().limit = 1;
    s.sheet->show();
    s.sheet->tabs()->setCurrentWidget(page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->jobs().gaveUp(); }, 30000));
    // Qt picks the image format from the .png ending, and save() gives false when the file cannot
    // be written, for example when the folder does not exist.
    EXPECT_TRUE(s.sheet->grab().save(QString::fromLatin1(dir) + QStringLiteral("/secure-unanswered.png")));
    // The same order as in the test above: sheet first, then the hold file, then the wait for the
    // read left behind.
    s.sheet.reset();
    std::filesystem::remove(s.hold);
    EXPECT_TRUE(QTest::qWaitFor([] { return !StoreJobs::anyRunning(); }, 60000));
}

}  // namespace
