/*
 * Runs the registry, refresh, error and schedule tags from their tag text and checks the output or
 * the error code. What a tag wrote is then read back by another route: the registry tool, the
 * registry layer or an SQL query. The registry folder is shared by the whole process, so values
 * outlive a test and each registry test works with keys or value names of its own. Steps within a
 * test build on the ones before and cannot be reordered.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

#include "engine/tags-data/tests/odbc_support.h"
#include "engine/tags-net/sys/tests/sys_support.h"
#include "platform/testsupport/run.h"

namespace vexil::sys {
namespace {

using namespace vexil::sys::test;

// The tool is a process of its own, so it is pointed at the test registry through its environment.
// Trailing newlines are dropped to let a printed value compare equal to plain text such as 42.
std::string Regtool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), REGTOOL_BIN);
    std::string out = talvern::test::Run(arguments, true, {"TALVERN_REGISTRY=" + RegistryFolder()}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST_F(SysTest, SubkeysByPositionAndDeletes) {
    // Made in the order C, a, B but listed without regard to case as a, B, C. Positions count from
    // zero, so ORD=0 is a, and a tag without ORD gives B, the one at position 1.
    for (const char* name : {"C", "a", "B"})
        SetMachineValue(std::string("SOFTWARE\\Tags\\Keys\\") + name, "x", "1");
    EXPECT_EQ(Output(RegKeyTag, "iregkey KEY=SOFTWARE\\Tags\\Keys"), "B");
    EXPECT_EQ(Output(RegKeyTag, "iregkey KEY=SOFTWARE\\Tags\\Keys ORD=0"), "a");
    // A position past the end or below zero is an empty answer, not an error.
    EXPECT_EQ(Output(RegKeyTag, "iregkey KEY=SOFTWARE\\Tags\\Keys ORD=5"), "");
    EXPECT_EQ(Output(RegKeyTag, "iregkey KEY=SOFTWARE\\Tags\\Keys ORD=-1"), "");
    // A key is made when it is missing, even by a read.
    EXPECT_EQ(Output(RegKeyTag, "iregkey KEY=SOFTWARE\\Tags\\Made SECTION=HKEY_CLASSES_ROOT"), "");
    // Opened, not created: success shows that the tag itself made the key.
    winreg::Key made;
    EXPECT_EQ(made.open(winreg::HKEY_CLASSES_ROOT, "SOFTWARE\\Tags\\Made"), winreg::ERROR_SUCCESS);
    EXPECT_EQ(Output(RegKeyTag, "iregkey KEY=SOFTWARE\\Tags\\Keys DELETE=a"), "");
    // With a gone the later keys move up, so position 0 is now B.
    EXPECT_EQ(Output(RegKeyTag, "iregkey KEY=SOFTWARE\\Tags\\Keys ORD=0"), "B");
    EXPECT_EQ(Fails(RegKeyTag, "iregkey KEY=SOFTWARE\\Tags\\Keys DELETE=nothing"), "5231");
    // Keys still holds B and C, and a key with subkeys is not deleted.
    EXPECT_EQ(Fails(RegKeyTag, "iregkey KEY=SOFTWARE\\Tags DELETE=Keys"), "5231");
    EXPECT_EQ(Fails(RegKeyTag, "iregkey ORD=0"), "710");
    EXPECT_EQ(Fails(RegKeyTag, "iregkey KEY=S SECTION=hkey_users"), "5241");
}

TEST_F(SysTest, ValuesWrittenReadAndDeleted) {
    EXPECT_EQ(Output(RegValueTag, "iRegVal KEY=SOFTWARE\\Tags\\Vals NAME=n TYPE=REG_DWORD VALUE=42"), "42");
    EXPECT_EQ(Regtool({"get", "HKLM\\SOFTWARE\\Tags\\Vals", "n"}), "42");
    // The type name is matched without case, and a negative number comes back with its sign.
    EXPECT_EQ(Output(RegValueTag, "iRegVal KEY=SOFTWARE\\Tags\\Vals NAME=m TYPE=reg_dword VALUE=-7"), "-7");
    EXPECT_EQ(Output(RegValueTag, "iRegVal KEY=SOFTWARE\\Tags\\Vals NAME=s VALUE=\"two words\""),
              "two words");
    // Value names ignore case: S finds s.
    EXPECT_EQ(Output(RegValueTag, "iRegVal KEY=SOFTWARE\\Tags\\Vals NAME=S"), "two words");
    // A VALUE of this form is not stored; the tag answers with the text already there.
    EXPECT_EQ(Output(RegValueTag, "iRegVal KEY=SOFTWARE\\Tags\\Vals NAME=s VALUE=-*-*abc"), "two words");
    // ORD takes precedence over NAME, as no value x exists. Values count from zero in the order
    // they were written, n, m, s, so position 1 is m with -7.
    EXPECT_EQ(Output(RegValueTag, "iRegVal KEY=SOFTWARE\\Tags\\Vals NAME=x ORD=1"), "-7");
    EXPECT_EQ(Output(RegValueTag, "iRegVal KEY=SOFTWARE\\Tags\\Vals NAME=x ORD=9"), "");
    // A delete still outputs the value it removes; only the next read is empty.
    EXPECT_EQ(Output(RegValueTag, "iRegVal KEY=SOFTWARE\\Tags\\Vals NAME=s DEL=true"), "two words");
    EXPECT_EQ(Output(RegValueTag, "iRegVal KEY=SOFTWARE\\Tags\\Vals NAME=s"), "");
    EXPECT_NE(Regtool({"get", "HKLM\\SOFTWARE\\Tags\\Vals", "s"}).find("not found"), std::string::npos);
    EXPECT_EQ(Fails(RegValueTag, "iRegVal KEY=SOFTWARE\\Tags\\Vals"), "710");
    EXPECT_EQ(Fails(RegValueTag, "iRegVal NAME=n"), "710");
    EXPECT_EQ(Fails(RegValueTag, "iRegVal KEY=S NAME=n SECTION=HKEY_USERS"), "5221");
    // A value name the store cannot hold is a failed write, reported.
    block_revise(store, "bad", "line\nbreak");
    // The line break is passed through a store variable, which the tag text names as :bad.
    EXPECT_EQ(Fails(RegValueTag, "iRegVal KEY=SOFTWARE\\Tags\\Vals NAME=\":bad\" VALUE=1"), "5241");
}

TEST_F(SysTest, TheEnginesSecretsReadEmpty) {
    SetMachineValue(SettingsKey(), "PWord", "hunter2");
    SetMachineValue(SettingsKey() + "\\cybercash", "CreditSecret", "s3");
    SetMachineValue(SettingsKey(), "DSN", "shop");
    // A hidden value reads as empty with the tag succeeding, so a page sees no error. The name is
    // matched without case, also in the subkey below, while DSN shows that the rest of the key
    // stays readable.
    EXPECT_EQ(Output(RegValueTag, "iRegVal KEY=\"" + SettingsKey() + "\" NAME=PWord"), "");
    EXPECT_EQ(Output(RegValueTag, "iRegVal KEY=\"" + SettingsKey() + "\\cybercash\" NAME=creditsecret"), "");
    EXPECT_EQ(Output(RegValueTag, "iRegVal KEY=\"" + SettingsKey() + "\" NAME=DSN"), "shop");
}

TEST_F(SysTest, RefreshPublishesNewSettings) {
    SetMachineValue(SettingsKey(), "API", "ISAPI");
    SetMachineValue(SettingsKey(), "MailHost", "before.example");
    LoadRegSettings();
    // Must be taken between the load and the refresh, or there would be no old snapshot to
    // compare.
    auto held = CurrentSettings();
    SetMachineValue(SettingsKey(), "MailHost", "after.example");
    EXPECT_EQ(Output(RefreshTag, "irefresh"), "");
    EXPECT_EQ(CurrentSettings()->mailHost, "after.example");
    // A request holding the old snapshot still reads it whole.
    EXPECT_EQ(held->mailHost, "before.example");
}

TEST_F(SysTest, RaisedErrors) {
    struct Case {
        // A code without a text in the error tables, such as 12345, is raised all the same with an
        // empty message. A tag without ERROR fails with 710 for its own missing attribute.
        const char* tag;
        const char* code;
        const char* message;
    } const cases[] = {
        {"iSetError ERROR=3420", "3420", "Invalid or Missing Payment Parameters"},
        {"iSetError ERROR=12345", "12345", ""},
        {"iSetError", "710", "Required Directive Not Found"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fails(SetErrorTag, c.tag), c.code) << c.tag;
        EXPECT_EQ(Var(store, "i_errortext"), c.message) << c.tag;
    }
}

// The table is dropped and made again before each test, so the first row added gets id 1, which
// the tests use as INDEX=1.
struct Schedule : data::test::OdbcTest {
    void SetUp() override {
        OdbcTest::SetUp();
        RegisterSysTags();
        data::test::Sqlite(
            "drop table if exists schedule; create table schedule(id integer primary key, host text,"
            " object text, start text, stop text, interval integer, timeout integer, port integer,"
            " user text, pass text);");
    }
};

TEST_F(Schedule, RowsAddedChangedAndDeleted) {
    // The quote in the password must reach the table as data and not end the SQL text. Attributes
    // left out take the defaults seen in the row below.
    EXPECT_EQ(Out(ScheduleTag, "ischedule DBNAME=shop OP=add PASS=\"o'k\" USER=u"), "");
    EXPECT_EQ(data::test::Sqlite(
                  "select host, object, start, stop, interval, timeout, port, user, pass from schedule"),
              "localhost|index.htm|0:0:0|23:59:59|300|30000|80|u|o'k");
    EXPECT_EQ(Out(ScheduleTag, "ischedule DBNAME=shop OP=list HOST=x"), "");
    // INDEX without OP changes that row; with neither of them the tag fails with 350, as checked
    // below.
    EXPECT_EQ(Out(ScheduleTag, "ischedule DBNAME=shop INDEX=1 HOST=h2 PORT=8080 OBJECT=\"a b\""), "");
    EXPECT_EQ(data::test::Sqlite("select id, host, object, port from schedule"), "1|h2|a b|8080");
    EXPECT_EQ(Err(ScheduleTag, "ischedule DBNAME=shop"), "350");
    EXPECT_EQ(Err(ScheduleTag, "ischedule DBNAME=shop OP=add PORT=80x"), "350");
    EXPECT_EQ(Err(ScheduleTag, "ischedule DBNAME=nosuch OP=list"), "350");
    EXPECT_EQ(Out(ScheduleTag, "ischedule DBNAME=shop OP=DELETE INDEX=1"), "");
    // Zero rows also shows that the refused add with PORT=80x left nothing behind.
    EXPECT_EQ(data::test::Sqlite("select count(*) from schedule"), "0");
}

}  // namespace
}  // namespace vexil::sys
