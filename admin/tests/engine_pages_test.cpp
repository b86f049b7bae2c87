// The Java and ASP pages in a sheet under the offscreen platform, on a
// temporary store with the server's default tree, the engines' settings
// seeded where a test needs them; and the listing settings' save through a
// registry agent that dies half way.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <memory>

#include "admin/core/dirlist.h"
#include "admin/core/reglayer.h"
#include "admin/pages/engine_pages.h"
#include "admin/pages/logging_page.h"
#include "admin/pages/sheet.h"
#include "admin/tests/sheet_helpers.h"
#include "admin/tests/test_store.h"
#include "platform/ui/prompt.h"

using namespace pelgrant;
using namespace winreg;
using pelgrant_test::Prompts;
using pelgrant_test::Store;
namespace ui = talvern::ui;

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// The text values of a key below the server root, in their stored order.
Values Stored(const Store& s, const char* key) {
    // A key that cannot be opened comes back as the single pair {"missing", ""}, while a key
    // without values gives an empty list, so a comparison can tell the two apart.
    Key k;
    if (k.open(s.root(), key) != ERROR_SUCCESS) return {{"missing", ""}};
    Values out;
    for (const std::string& name : k.valueNames()) {
        std::string text;
        k.queryString(name, text);
        out.emplace_back(name, text);
    }
    return out;
}

// Writes below HKEY_LOCAL_MACHINE, not below the server root, and AspNumber reads there too. The
// time-outs 25 and 95 differ from the 20 and 90 shown without the engine, so a stored number
// cannot pass for a default. A failed ASSERT leaves only this helper; the caller goes on.
void SeedAsp(const char* language = "PerlScript") {
    Key k;
    ASSERT_EQ(ERROR_SUCCESS, k.create(HKEY_LOCAL_MACHINE, kAspParameters));
    ASSERT_EQ(ERROR_SUCCESS, k.setString("DefaultScriptLanguage", language));
    for (const auto& [name, value] :
         std::vector<std::pair<const char*, DWORD>>{{"AllowSessionState", 1},
                                                    {"BufferingOn", 0},
                                                    {"EnableParentPaths", 1},
                                                    {"ScriptErrorsSentToBrowser", 1},
                                                    {"SessionTimeout", 25},
                                                    {"ScriptTimeout", 95}})
        ASSERT_EQ(ERROR_SUCCESS, k.setDword(name, value));
    ASSERT_EQ(ERROR_SUCCESS, k.setString("ScriptErrorMessage", "Something went wrong."));
}

DWORD AspNumber(const char* name, DWORD* type = nullptr) {
    Key k;
    std::vector<BYTE> data;
    // EXPECT, because an ASSERT does not compile in a function that returns a number. If nothing
    // is read, the result is 0.
    EXPECT_EQ(ERROR_SUCCESS, k.open(HKEY_LOCAL_MACHINE, kAspParameters));
    EXPECT_EQ(ERROR_SUCCESS, k.query(name, data, type));
    DWORD n = 0;
    // Goes from the last byte to the first, as the lowest byte is stored first: the bytes 19 00 00
    // 00 (hex) give 0, 0, 0 and then 25. Empty data skips the loop.
    for (std::size_t i = data.size(); i-- > 0;) n = n << 8 | data[i];
    return n;
}

// A sheet of the two pages and the Logging page, to leave them for.
struct Sheet : pelgrant_test::SheetFixture {
    // Seeds run before the sheet reads anything.
    explicit Sheet(const std::function<void(const Store&)>& seed = {}, bool asp = false,
                   bool remote = false) {
        // Calling an empty std::function throws, so a sheet without a seed skips the call. The
        // session's fields, too, are set before open.
        if (seed) seed(store);
        session.remote = remote;
        session.machineName = "peer";
        session.aspPresent = asp;
        open<AspPage, JavaPage, LoggingPage>(2);
    }
    bool checked(const char* name) { return control<QAbstractButton>(name)->isChecked(); }
    bool enabled(const char* name) { return control(name)->isEnabled(); }
    // OK with the reload left to when the server is idle.
    void ok(Prompts& prompts) {
        prompts.answer = ui::Answer::no;
        pelgrant_test::Ok(*sheet);
        ASSERT_FALSE(sheet->isVisible()) << prompts.texts().join('|').toStdString();
    }
};

// A registry agent that is killed when the save writes the second pattern.
TEST(DirListModel, AgentKilledMidSaveKeepsTheOldPatterns) {
    Store s;
    const std::string agent =
        pelgrant_test::DyingAgent(s, "line.startswith(b'SET ') and b' =30303032 ' in line", REGTOOL_BIN);
    HKEY machine = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegConnectRegistry(agent.c_str(), HKEY_LOCAL_MACHINE, &machine));
    Key remote(machine);
    Key server = OpenKeyOrThrow(machine, kServerRootPath);
    // Read from the store itself, not through the agent, so the same reading can be repeated once
    // the agent is dead.
    const Values before = Stored(s, "DirIndex\\Ignore");

    DirListModel m;
    m.load(server.get());
    // write takes both the edited model and the model as read, so the copy has to be made before
    // the edits.
    const DirListModel read = m;
    m.features[0] = false;  // listings off
    // With three patterns the kill falls in the middle, one before it and one after. The listings
    // flag changes as well, and the last check shows that it did not stay changed either.
    m.patterns = {"*.a", "*.b", "*.c"};
    EXPECT_THROW(m.write(server.get(), read), RegError);
    EXPECT_EQ(before, Stored(s, "DirIndex\\Ignore"));
    EXPECT_EQ(1u, s.number(OpenKeyOrThrow(s.root(), "DirIndex").get(), "EnableIndexing"));
}

// The debug module stands in both LoadLibrary and the .servlet entry. LoadLibrary has another
// library before it, so a save that rewrote the list would show. AssocMap is opened, not created:
// it must be in the default tree already, or the seed fails.
void SeedJava(const Store& s) {
    Key java;
    ASSERT_EQ(ERROR_SUCCESS, java.create(s.root(), "Java"));
    ASSERT_EQ(ERROR_SUCCESS, java.setString("ClassPath", "/opt/classes"));
    ASSERT_EQ(ERROR_SUCCESS, java.setString("DebugClassPath", "/opt/classes_g"));
    ASSERT_EQ(ERROR_SUCCESS, java.setString("SecurityManager", "ServletSecurity"));
    ASSERT_EQ(ERROR_SUCCESS, java.setString("JDKRoot", "/opt/jdk1.1"));
    for (const char* size : {"MaxNativeStack", "MaxJavaStack", "MaxJavaHeap"})
        s.setNumber(java.get(), size, 65536);
    WriteStringOrThrow(s.root(), "LoadLibrary", "/srv/x.so;/srv/java/bin/tvjava_g.dll");
    Key assoc;
    ASSERT_EQ(ERROR_SUCCESS, assoc.open(s.root(), "AssocMap", KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, assoc.setString(".servlet", "/srv/java/bin/tvjava_g.dll"));
}

TEST(JavaPage, WithoutItsKeyEverythingIsDisabledAndNothingWritten) {
    struct Case {
        bool key;  // the key, without JDKRoot
    } cases[] = {{false}, {true}};
    // Each case builds its own sheet. A key without JDKRoot has to leave the page as disabled as
    // no key at all, though ClassPath is there.
    for (const Case& c : cases) {
        Sheet f([&](const Store& s) {
            if (!c.key) return;
            Key java;
            ASSERT_EQ(ERROR_SUCCESS, java.create(s.root(), "Java"));
            ASSERT_EQ(ERROR_SUCCESS, java.setString("ClassPath", "/opt/classes"));
        });
        Prompts prompts;
        f.page("Java");
        for (const char* name :
             {"Normal Class Path", "Debug Class Path", "Sec Mgr", "JDK Root", "...", "Max Native Stack",
              "Max Java Stack", "Max Java Heap", "Normal (javai)", "Debug (javai_g)", "Advanced..."})
            EXPECT_FALSE(f.enabled(name)) << name << c.key;
        f.ok(prompts);
        // In the first case the pair is what Stored gives for an absent key, so OK must not create
        // it. In the second, ClassPath must still be the only value: nothing from the disabled
        // fields may be added.
        const Values kept = c.key ? Values{{"ClassPath", "/opt/classes"}} : Values{{"missing", ""}};
        EXPECT_EQ(kept, Stored(f.store, "Java"));
        EXPECT_TRUE(prompts.texts().filter(QStringLiteral("positive")).isEmpty());
    }
}

TEST(JavaPage, EditsAreWrittenAndTheModulesStay) {
    Sheet f(SeedJava);
    Prompts prompts;
    f.page("Java");
    // The seeded path ends in tvjava_g.dll, so the debug choice is checked. It is for show: the
    // button is disabled, and the save leaves the modules alone.
    EXPECT_TRUE(f.checked("Debug (javai_g)"));
    EXPECT_FALSE(f.enabled("Debug (javai_g)"));
    EXPECT_FALSE(f.enabled("Advanced..."));
    EXPECT_EQ(QStringLiteral("65536"), f.control<QLineEdit>("Max Java Heap")->text());

    std::vector<QString> captions;
    // Stands in for the file dialog and notes each caption, so the comparison with a one-element
    // list also proves that the button asked just once.
    ui::FileChooserScope chooser([&](const ui::FileRequest& r) -> std::optional<QString> {
        captions.push_back(r.caption);
        return QStringLiteral("/usr/lib/jvm/jdk/");
    });
    f.control<QPushButton>("...")->click();
    EXPECT_EQ(std::vector<QString>{QString::fromLatin1(kJdkRootTitle)}, captions);
    // The chooser's answer ends in a slash and the field drops it; the store later holds the same
    // form without the slash.
    EXPECT_EQ(QStringLiteral("/usr/lib/jvm/jdk"), f.control<QLineEdit>("JDK Root")->text());
    EXPECT_TRUE(f.control("Apply Now")->isEnabled());

    // A size that is no number keeps the page, with the focus on it.
    f.set("Max Java Heap", "x");
    f.page("Logging");
    EXPECT_EQ(QStringLiteral("Java"), f.active());
    EXPECT_EQ(QStringList{QString::fromLatin1(kNotPositive)}, prompts.texts());
    EXPECT_EQ(QStringLiteral("Max Java Heap"), f.sheet->focusWidget()->objectName());

    // The page needs a valid size again, or the bad one would hold up OK as it held up the change
    // of page, and ok() would fail.
    f.set("Max Java Heap", "1048576");
    f.set("Normal Class Path", "/srv/classes");
    f.ok(prompts);
    Key java = OpenKeyOrThrow(f.store.root(), "Java");
    DWORD type = 0;
    // The size has to be written as REG_BINARY, unlike the ASP numbers, which are REG_DWORD.
    EXPECT_EQ(1048576u, f.store.number(java.get(), "MaxJavaHeap", &type));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    EXPECT_EQ("/srv/classes", f.store.text(java.get(), "ClassPath"));
    EXPECT_EQ("/usr/lib/jvm/jdk", f.store.text(java.get(), "JDKRoot"));
    EXPECT_EQ("/srv/x.so;/srv/java/bin/tvjava_g.dll", f.store.text(f.store.root(), "LoadLibrary"));
    EXPECT_EQ("/srv/java/bin/tvjava_g.dll",
              f.store.text(OpenKeyOrThrow(f.store.root(), "AssocMap").get(), ".servlet"));
}

TEST(JavaPage, AnotherMachinesJdkRootIsTypedNotBrowsed) {
    Sheet f(SeedJava, false, true);
    f.page("Java");
    EXPECT_TRUE(f.enabled("JDK Root"));
    EXPECT_FALSE(f.enabled("..."));
}

TEST(AspPage, TimeoutChecksComeInTheirOrder) {
    // The session time-out is checked first: 9 and 10 are both too short, yet only the session's
    // message may come. With 10 minutes the script's 29 is refused in its turn, and 10 with 30 are
    // the lowest pair that is written. Text that is no number gets its own message.
    struct Case {
        const char *session, *script;
        const char* refused;  // null: written
    } cases[] = {
        {"9", "10", kSessionTooShort},
        {"10", "29", kScriptTooShort},
        {"x", "30", kNotPositive},
        {"10", "30", nullptr},
    };
    for (const Case& c : cases) {
        Sheet f([](const Store&) { SeedAsp(); }, true);
        Prompts prompts;
        f.page("ASP");
        f.set("Session Timeout (min)", c.session);
        f.set("Script Timeout (sec)", c.script);
        prompts.answer = ui::Answer::no;
        // Ok is called directly, since f.ok asserts that the sheet closes and a refused case keeps
        // it open.
        pelgrant_test::Ok(*f.sheet);
        if (c.refused) {
            EXPECT_EQ(QStringList{QString::fromLatin1(c.refused)}, prompts.texts()) << c.session << c.script;
            EXPECT_TRUE(f.sheet->isVisible());
            EXPECT_EQ(25u, AspNumber("SessionTimeout"));
            f.sheet->reject();
            continue;
        }
        EXPECT_FALSE(f.sheet->isVisible()) << prompts.texts().join('|').toStdString();
        DWORD type = 0;
        EXPECT_EQ(10u, AspNumber("SessionTimeout", &type));
        EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
        EXPECT_EQ(30u, AspNumber("ScriptTimeout"));
    }
}

TEST(AspPage, LanguagesGenericMessageAndApplyNow) {
    // The list shows its own names for the stored ones: Perl for PerlScript, Python for
    // PythonScript. Tcl has no entry, so the box is blank, and unless the user chooses a language
    // the save must keep Tcl and not write the blank.
    struct Case {
        const char* stored;
        const char* shown;   // "" no entry
        const char* chosen;  // null: none chosen
        const char* written;
    } cases[] = {
        {"PerlScript", "Perl", nullptr, "PerlScript"},
        {"Tcl", "", nullptr, "Tcl"},
        {"Tcl", "", "Python", "PythonScript"},
    };
    for (const Case& c : cases) {
        Sheet f([&](const Store&) { SeedAsp(c.stored); }, true);
        Prompts prompts;
        f.page("ASP");
        EXPECT_EQ(QString::fromLatin1(c.shown), f.control<QComboBox>("Default Language")->currentText());
        // The box is ScriptErrorsSentToBrowser turned round: the seeded 1 leaves it clear and the
        // message field disabled, and the click below has to write 0.
        EXPECT_FALSE(f.checked("Generic Message"));
        EXPECT_FALSE(f.enabled("Script Error Message"));
        EXPECT_FALSE(f.control("Apply Now")->isEnabled());
        // Only the script time-out: Apply Now follows.
        f.set("Script Timeout (sec)", "120");
        EXPECT_TRUE(f.control("Apply Now")->isEnabled());
        f.control<QCheckBox>("Generic Message")->click();
        EXPECT_TRUE(f.enabled("Script Error Message"));
        if (c.chosen) {
            auto* list = f.control<QComboBox>("Default Language");
            list->setCurrentIndex(list->findText(QString::fromLatin1(c.chosen)));
            // setCurrentIndex does not send activated, which Qt keeps for a choice by the user, so
            // the test sends it itself.
            emit list->activated(list->currentIndex());
        }
        f.ok(prompts);
        Key k = OpenKeyOrThrow(HKEY_LOCAL_MACHINE, kAspParameters);
        EXPECT_EQ(c.written, f.store.text(k.get(), "DefaultScriptLanguage"));
        EXPECT_EQ(0u, AspNumber("ScriptErrorsSentToBrowser"));
        EXPECT_EQ(120u, AspNumber("ScriptTimeout"));
        EXPECT_EQ(1u, AspNumber("AllowSessionState"));
        EXPECT_EQ("Something went wrong.", f.store.text(k.get(), "ScriptErrorMessage"));
    }
}

TEST(AspPage, WithoutTheEngineTheDefaultsShowDisabled) {
    Sheet f;
    Prompts prompts;
    f.page("ASP");
    EXPECT_EQ(QStringLiteral("20"), f.control<QLineEdit>("Session Timeout (min)")->text());
    EXPECT_EQ(QStringLiteral("90"), f.control<QLineEdit>("Script Timeout (sec)")->text());
    EXPECT_EQ(QStringLiteral("VBScript"), f.control<QComboBox>("Default Language")->currentText());
    for (const char* name :
         {"Allow Session State", "Always Buffer Output", "Enable Parent Paths", "Session Timeout (min)",
          "Script Timeout (sec)", "Default Language", "Generic Message", "Script Error Message"})
        EXPECT_FALSE(f.enabled(name)) << name;
    f.ok(prompts);
    Key k;
    // Showing the defaults must not write them: after OK the key is still absent. AspPresent
    // follows the key and turns true once the seed has run.
    EXPECT_NE(ERROR_SUCCESS, k.open(HKEY_LOCAL_MACHINE, kAspParameters));
    EXPECT_FALSE(AspPresent(HKEY_LOCAL_MACHINE));
    SeedAsp();
    EXPECT_TRUE(AspPresent(HKEY_LOCAL_MACHINE));
}

}  // namespace
