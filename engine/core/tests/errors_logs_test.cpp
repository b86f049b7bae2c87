/*
 * Checks how errors are recorded in the store and how the diagnostic, boot and error logs write
 * their lines. Each test writes its logs into a temporary directory, with the paths set by scoped
 * settings or, for the boot log, by a call that has to be undone by hand. Most texts are compared
 * after normalising, where the changing stamps read as (T) or (T @ S).
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/block.h"
#include "engine/core/errors.h"
#include "engine/core/logs.h"
#include "engine/core/system.h"
#include "engine/core/tests/support.h"

namespace vexil {
namespace {

using test::Store;

TEST(SetError, RecordsCodeTextAndAdvice) {
    test::ErrorTables tables;
    Store s;
    struct Case {
        int code;
        const char* text;
        const char* hint;
    } cases[] = {
        {110, "Low Server Resources", "Try Running Less Processes on the Server"},
        {1911, "", ""},
        {2500, "Pipe I/O Redirection Error.",
         "There was a problem creating the environment for a CGI "
         "application, try reducing server loading"},
        {1700, "Flow Affecting Tag at other than top level", ""},  // a message without advice
        {4620, "", ""},
    };
    // The cases share one store, so a code without texts must overwrite those of the code before
    // it: 1911 has to clear what 110 left.
    for (const Case& c : cases) {
        EXPECT_EQ(SetError(s, c.code), 1);
        EXPECT_STREQ(block_find(s, "i_error"), std::to_string(c.code).c_str());
        EXPECT_STREQ(block_find(s, "i_errortext"), c.text) << c.code;
        EXPECT_STREQ(block_find(s, "i_hinttext"), c.hint) << c.code;
    }
    EXPECT_EQ(SetError(nullptr, 110), 1);
}

// The code is recorded even when no tables are loaded; only its texts are empty.
TEST(SetError, WithoutTablesTextsAreEmpty) {
    Store s;
    SetError(s, 110);
    EXPECT_STREQ(block_find(s, "i_error"), "110");
    EXPECT_STREQ(block_find(s, "i_errortext"), "");
}

TEST(SetError, TracesToTheDiagnosticLog) {
    test::TempDir dir;
    std::string log = dir.file("diag.log");
    test::ScopedSettings on([&](EngineSettings& e) {
        e.diaglog = true;
        e.diaglogpath = log;
    });
    // The trace does not depend on a store, so a null one is enough here.
    SetError(nullptr, 340);
    EXPECT_EQ(test::Normalise(test::ReadFile(log)), "(T @ S)Entering SetError(T)340\r\n");
}

TEST(DiagLog, OffEmptyPathAndNull) {
    test::TempDir dir;
    EXPECT_EQ(DiagLog("x", true), 1) << "off by default";
    {
        test::ScopedSettings s([](EngineSettings& e) { e.diaglog = true; });
        EXPECT_EQ(DiagLog("x", true), 1) << "on without a path writes nothing";
    }
    test::ScopedSettings s([&](EngineSettings& e) {
        e.diaglog = true;
        e.diaglogpath = dir.file("d.log");
    });
    // Once the log is on with a path, a null or empty text returns 0 and adds nothing to the file,
    // whereas a log that is off returns 1.
    EXPECT_EQ(DiagLog(nullptr, true), 0);
    EXPECT_EQ(DiagLog("", true), 0);
    // The second argument closes the line. With false the line stays open, so "two" lands right
    // behind "one"; the plain form writes the shorter stamp.
    EXPECT_EQ(DiagLog("one", false), 1);
    EXPECT_EQ(DiagLogPlain("two", true), 1);
    EXPECT_EQ(test::Normalise(test::ReadFile(dir.file("d.log"))), "(T @ S)one(T)two\r\n");
}

TEST(BootLog, HeaderAndRecords) {
    test::TempDir dir;
    SetBootLogPath(dir.file("Vexil.log"));
    ASSERT_EQ(OpenBootLog(), 1);
    EXPECT_EQ(BootLog(nullptr, true), 1);
    EXPECT_EQ(BootLogStamp(), 1);
    std::string text = test::ReadFile(dir.file("Vexil.log"));
    // Undone before the text is checked, because a failed ASSERT leaves the test at once and the
    // path would stay set for later tests.
    SetBootLogPath("");
    const char* head = "Dravikware\r\nVexil Version 2.15    BOOT Record\r\n\r\nVexil.dll TimeStamp = ";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    std::size_t stampEnd = text.find("\r\n", std::strlen(head));
    EXPECT_EQ(stampEnd - std::strlen(head), 24u) << "a time stamp as \"Tue Jun 30 03:15:48 1998\"";
    int major = -1, minor = -1, build = -1;
    // A result of 3 means that the fixed words matched up to the last number.
    EXPECT_EQ(std::sscanf(text.c_str() + stampEnd, "\r\nOS Platform = Windows NT Version %d.%d Build %d",
                          &major, &minor, &build),
              3);
    // The header ends at the first blank line after the stamp; the 4 skips its two line breaks.
    std::string rest = test::Normalise(text.substr(text.find("\r\n\r\n", stampEnd) + 4));
    EXPECT_EQ(rest.rfind("(T)(NULL)\r\n(T)- ", 0), 0u) << rest;
    // A stamp record leaves its line open, ready for the text that follows.
    EXPECT_EQ(rest.back(), '-');
    // Opening again starts the file anew.
    SetBootLogPath(dir.file("Vexil.log"));
    // The earlier "(NULL)" record must be gone, which shows that opening truncates the file and
    // does not append.
    OpenBootLog();
    EXPECT_EQ(test::ReadFile(dir.file("Vexil.log")).find("(NULL)"), std::string::npos);
    SetBootLogPath("");
}

TEST(BootLog, SitsBesideTheModule) {
    // The address of an engine function finds the module that contains it, whatever file the test
    // is linked into.
    std::string self = ModulePathOf(reinterpret_cast<const void*>(&OpenBootLog));
    ASSERT_FALSE(self.empty());
    std::string folder = self.substr(0, self.rfind('/') + 1);
    EXPECT_EQ(BootLogPath().rfind(folder, 0), 0u);
    EXPECT_EQ(BootLogPath().substr(BootLogPath().size() - 4), ".log");
    // Only a dot in the file name counts as the start of an extension. The one in "web.d" must
    // survive, also when the name itself has none.
    EXPECT_EQ(BootLogPathFor("/srv/web.d/Vexil.so"), "/srv/web.d/Vexil.log");
    EXPECT_EQ(BootLogPathFor("/srv/web.d/Vexil"), "/srv/web.d/Vexil.log");
}

TEST(ErrorLog, WritesOnlyWithAPath) {
    test::TempDir dir;
    // With no path the error log reports 0, unlike the diagnostic log, which returns 1 when it has
    // nowhere to write.
    EXPECT_EQ(ErrorLogLine("lost", true), 0);
    test::ScopedSettings s([&](EngineSettings& e) { e.errorLogPath = dir.file("err.log"); });
    EXPECT_EQ(ErrorLogStamp(), 1);
    EXPECT_EQ(ErrorLogLine(nullptr, true), 1);
    EXPECT_EQ(ErrorLogNumber(740, true), 1);
    std::string logged = test::Normalise(test::ReadFile(dir.file("err.log")));
    EXPECT_EQ(logged.rfind("(T)- ", 0), 0u) << logged;
    // The stamp ended without a line break, so the first entry continues its line.
    EXPECT_EQ(logged.substr(logged.find(" -(T @ S)")), " -(T @ S)(NULL)\r\n(T)740\r\n");
}

// A value's line breaks never start an entry of their own, in the error log
// or the trace; a text's own closing breaks stay.
TEST(ErrorLog, AValuesLineBreaksForgeNoEntry) {
    test::TempDir dir;
    test::ScopedSettings s([&](EngineSettings& e) {
        e.errorLogPath = dir.file("err.log");
        e.diaglog = true;
        e.diaglogpath = dir.file("diag.log");
    });
    // The text imitates the start of a real entry after a line break, with both kinds of break
    // inside it and one pair at its end.
    const char* forged = "/page.vx?q=1\r\n(1)- 01/01/99 00:00:00 -admin logged in\nend\r\n";
    EXPECT_EQ(ErrorLogLine(forged, true), 1);
    EXPECT_EQ(DiagLog(forged, true), 1);
    // Inner breaks turn into visible backslash letters. The closing pair stays and the logger adds
    // its own, hence two at the end.
    const std::string want = "/page.vx?q=1\\r\\n(1)- 01/01/99 00:00:00 -admin logged in\\nend\r\n\r\n";
    for (const char* log : {"err.log", "diag.log"}) {
        std::string logged = test::ReadFile(dir.file(log));
        // A shorter file would make the subtraction below wrap around.
        ASSERT_GE(logged.size(), want.size()) << log;
        EXPECT_EQ(logged.substr(logged.size() - want.size()), want) << log;
        // The file ends in two break pairs, so its first line feed must be the third byte from the
        // end; an earlier one would mean that a break got through.
        EXPECT_EQ(logged.find('\n'), logged.size() - 3) << log << logged;
    }
}

}  // namespace
}  // namespace vexil
