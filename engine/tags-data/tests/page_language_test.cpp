// The page language through the resolver: conditions, switches, loops,
// variables and cookies, includes, functions, macros, formatting and forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/directives.h"
#include "engine/core/execute.h"
#include "engine/core/globals.h"
#include "engine/core/heads.h"
#include "engine/core/memory.h"
#include "engine/core/resolver.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/tags.h"
#include "engine/core/tests/page_support.h"
#include "engine/core/tests/support.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/register.h"
#include "engine/tags-data/wpc.h"
#include "platform/registry/registry.h"
#include "platform/testsupport/registry_sandbox.h"
#include "platform/text/ascii.h"

namespace vexil::data {
namespace {

using vexil::test::ScopedSettings;

// One run's outcome. A non-empty error does not mean that ok is 0: a loop left by ibreak succeeds
// and still leaves 770 in the store.
struct PageResult {
    int ok;
    std::string output;
    std::string error;
};

// gtest builds a new fixture for each test, so no test sees another's store or folder. A test sets
// variables with Set, runs page text through Out or Err, and then looks into the store for what
// the page left there.
class PageLanguage : public ::testing::Test {
protected:
    // Members are built in the order they stand and before the constructor's body, so core is
    // there when the data tags are registered and goes only after the destructor's body has freed
    // the store.
    vexil::test::CoreTags core;
    vexil::test::TempDir dir;
    // Owned by the fixture and used by Page when no other store is given. A test that plays a
    // second request makes its own with NewStore and frees it itself.
    Block* store = nullptr;

    PageLanguage() {
        InitOperatorTable();
        RegisterDataTags();
        GlobalVarsCreate();
        // The store comes last because NewStore reads dir.path; the global variables stand ready
        // before a first page can set one.
        store = NewStore();
    }
    ~PageLanguage() override {
        block_free(store);
        GlobalVarsFree();
    }
    // The caller owns the block. No test writes shop/page.vx itself: the path only tells the
    // engine which folder the page is in, so that an include of a.vx finds the file a test wrote
    // as shop/a.vx.
    Block* NewStore() {
        Block* s = block_create();
        block_add(s, "i_path", (dir.path + "/shop/page.vx").c_str());
        return s;
    }
    // Names are relative to the test's folder, so a file a page is to include by its bare name
    // must be written under shop/. Missing folders are made on the way, and binary mode keeps the
    // bytes as given. The stream is a temporary, closed at the end of its statement, so the file
    // is complete before a page reads it.
    void Write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
        std::ofstream(dir.file(name), std::ios::binary) << text;
    }
    // The page's output, and the error text the request entry would add.
    PageResult Page(const std::string& text, Block* s = nullptr) {
        // A null store means the fixture's own. What the page sets stays there, so a later page in
        // the same test can read it.
        if (!s) s = store;
        // Errors of an earlier page are taken out first; otherwise a page that succeeds would
        // report the code of one that failed before it.
        block_delete(s, "i_error");
        block_delete(s, "i_priv_error");
        vexil::test::PageRun run = vexil::test::Resolve(s, text);
        // The error is copied into a string here, so the result stays good after the store is
        // changed or freed.
        return {run.ok, run.output, block_find(s, "i_error")};
    }
    // For a page that must succeed. It uses EXPECT, as gtest's ASSERT forms cannot stand in a
    // function that returns a value; a failed page is reported and its partial output still
    // returned. It does not look at the error, so a test that expects one beside a success reads
    // i_error itself.
    std::string Out(const std::string& text) {
        PageResult r = Page(text);
        EXPECT_EQ(r.ok, 1) << text << " failed with " << r.error;
        return r.output;
    }
    // For a page that must fail: hands back the code as text, such as 760, and drops the output.
    // Calling it on a page that succeeds reports a failure.
    std::string Err(const std::string& text) {
        PageResult r = Page(text);
        EXPECT_EQ(r.ok, 0) << text;
        return r.error;
    }
    void Set(const char* name, const char* value) { block_revise(store, name, value); }
};

// --- conditions -------------------------------------------------------------

TEST_F(PageLanguage, ConditionsChooseOneClause) {
    // The full stop stands outside the block, so each expected text also shows that the page goes
    // on after the closer.
    const char* chain = "<iif COND=:a>A<iElseIf COND=:b>B<iElse>C</iif>.";
    // The value of b matters only where a is false. With a=0 and b=yes the first clause is passed
    // over and the second writes B; with a=0 and b=no neither holds and iElse writes C. The rows
    // also fix which words count as true: Si, -1, T and 2 do, while no, false and 0 do not.
    struct Case {
        const char* a;
        const char* b;
        const char* out;
    } cases[] = {{"1", "no", "A."}, {"0", "yes", "B."}, {"0", "no", "C."},   {"Si", "0", "A."},
                 {"-1", "0", "A."}, {"no", "T", "B."},  {"false", "2", "B."}};
    for (const Case& c : cases) {
        Set("a", c.a);
        Set("b", c.b);
        EXPECT_EQ(Out(chain), c.out) << c.a << " " << c.b;
    }
    // The marker a running condition keeps in the store must not outlive it, or a later part of
    // the page would read it.
    EXPECT_FALSE(IsBlock(store, "i_priv_if"));
    EXPECT_EQ(Out("<iif NOTCOND=no>yes</iif>"), "yes");
    EXPECT_EQ(Out("<iif EXPR=\"2 > 1\">big</iif>"), "big");
    // An iif with no condition at all counts as false: the iElse clause is written, or nothing
    // where there is none.
    EXPECT_EQ(Out("<iif>T<iElse>F</iif>"), "F");
    EXPECT_EQ(Out("<iif>T</iif>x"), "x");
    // A chain of two false markers and a true one.
    EXPECT_EQ(Out("<iif COND=0>1<iElseIf COND=0>2<iElseIf COND=1>3<iElse>4</iif>"), "3");
}

// A condition's closer and markers are found once for a text and then
// known: each later run writes what a first run of that text writes.
TEST_F(PageLanguage, ConditionsWriteTheSameOnceTheirMarkersAreKnown) {
    // The texts vary what the search for markers must get right: an iElseIf without a condition, a
    // blank or tab inside a marker, odd letter case, nesting with and without aliases, an
    // attribute that holds a variable, and a tag that merely begins like iElse.
    const std::string pages[] = {
        "<iif COND=:v>yes<iElse>no</iif>",
        "<iif COND=:v>a<iElseIf COND=:w>b<iElse>c</iif>",
        "<iif COND=:v>a<iElseIf>b<iElse >c</IIF>",
        "<iif COND=:v>x<iif COND=:w>y<iElse>z</iif><iElse>n</iif>.",
        "<iif COND=:v ALIAS=o>x<iif COND=:w>y<iElse>z</iif><iElse ALIAS=o>n</iif ALIAS=o>.",
        "<iif NOTCOND=:v>:w<IELSE\t>-</iif><iif COND=:w>2<iElse ALIAS=:v>3</iif>",
        "<iif COND=:v><b>b</b><iElse><i>:w</i></iif><iElsewhere></iif>",
    };
    // Counts up over all pages and values and never goes back, so no padded text comes twice and
    // each one is new to whatever the engine keeps by text.
    std::size_t fresh = 1;
    for (const std::string& page : pages)
        for (const char* v : {"yes", "no"})
            for (const char* w : {"no", "yes"}) {
                Set("v", v);
                Set("w", w);
                // Trailing spaces no earlier run had: a text seen the first time.
                PageResult first = Page(page + std::string(fresh, ' '));
                if (first.ok) {
                    // The padding lies after the block and is written as it stands, so exactly
                    // that many characters are cut off before comparing. A failed run's output is
                    // not compared and needs no cutting.
                    ASSERT_GE(first.output.size(), fresh) << page;
                    first.output.resize(first.output.size() - fresh);
                }
                ++fresh;
                // The unpadded text runs twice for each of the four pairs of v and w. From its
                // second run on, its markers were found under other values or the same ones, and
                // the clause must still be chosen by the present values.
                for (int run = 0; run < 2; ++run) {
                    PageResult again = Page(page);
                    EXPECT_EQ(again.ok, first.ok) << page << " v=" << v << " w=" << w;
                    EXPECT_EQ(again.error, first.error) << page << " v=" << v << " w=" << w;
                    if (first.ok) {
                        EXPECT_EQ(again.output, first.output) << page << " v=" << v << " w=" << w;
                    }
                }
            }
}

// The condition's marker is there for its clause to read, on every run (its
// node then serves the next write), and gone after the condition.
TEST_F(PageLanguage, TheConditionsMarkerIsSetOnlyWhileItRuns) {
    // With the check of names off, a reference to an undefined variable writes nothing. That is
    // how the empty places in the expected texts below show that the marker is gone.
    ScopedSettings off([](EngineSettings& s) { s.checkVarNames = false; });
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(Out("<iif COND=1>[:i_priv_if]</iif>"), "[true]");
        EXPECT_EQ(Out("<iif COND=0>x<iElse>[:i_priv_if]</iif>"), "[true]");
        EXPECT_FALSE(IsBlock(store, "i_priv_if"));
        Set("after", "a");
        EXPECT_EQ(Out("<iif COND=1><iif COND=1>:i_priv_if</iif>-:after</iif>"), "true-a");
        EXPECT_FALSE(IsBlock(store, "i_priv_if"));
        block_delete(store, "after");
        // A clause of plain text, the block's markers known after the first run:
        // the marker is gone after the block as before, an outer one's too.
        for (const char* plain : {"<iif COND=1>a<iElse>b</iif>", "<iif COND=0>a</iif>"}) {
            // Planted before each plain clause, so that its absence afterwards proves the block
            // removed it, even where the clause had no reference to read it by.
            Set("i_priv_if", "mine");
            Out(plain);
            EXPECT_FALSE(IsBlock(store, "i_priv_if")) << plain << " run " << run;
        }
        // There is one marker, not one for each level: the inner condition takes it away as it
        // ends, so the outer clause reads nothing after it and the text is [x|].
        EXPECT_EQ(Out("<iif COND=1 ALIAS=o>[<iif COND=1>x<iElse>y</iif>|:i_priv_if]</iif ALIAS=o>"), "[x|]");
        // The same seen from both sides: the first read gives true, the inner condition writes
        // nothing and removes the marker, and the last read is empty, giving [true||].
        EXPECT_EQ(Out("<iif COND=1 ALIAS=o>[:i_priv_if|<iif COND=0>x</iif>|:i_priv_if]</iif ALIAS=o>"),
                  "[true||]");
    }
    // A marker the page set itself is the condition's while it runs, then gone.
    Set("i_priv_if", "mine");
    EXPECT_EQ(Out("<iif COND=1>:i_priv_if</iif>"), "true");
    EXPECT_FALSE(IsBlock(store, "i_priv_if"));
}

// An attribute read as one most tags leave out reads as the core's reader
// reads it with an empty default, with the same result code.
TEST(Attributes, RareOnesReadAsTheCoresReaderReadsThem) {
    vexil::test::ErrorTables tables;
    vexil::test::Store store;
    block_add(store, "v", "value");
    struct Case {
        const char* text;
        const char* name;
    };
    // The forms that a quick search for the name could get wrong: the name inside a quoted string
    // or as another attribute's value, a longer name that begins with it, blanks and tabs round
    // the equals sign, a quote left open, a name without a value, and an empty text.
    const Case cases[] = {
        {"iif COND=5", "COND"},
        {"iif COND=5", "ALIAS"},
        {"iif cond=alias", "ALIAS"},
        {"iif Alias=a1 COND=1", "ALIAS"},
        {"iif ALIAS = b", "alias"},
        {"iif 'x alias=q'", "ALIAS"},
        {"iif ALIAS", "ALIAS"},
        {"iif ALIAS=:v", "ALIAS"},
        {"iif ALIAS==:v", "ALIAS"},
        {"iif ALIAS=\"open", "ALIAS"},
        {"iif\tALIAS\t=x", "ALIAS"},
        {"iif ALIASX=1", "ALIAS"},
        {"iif", "A"},
        {"", "ALIAS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " " << c.name);
        block_delete(store, "i_error");
        char* expected = nullptr;
        // The core's reader runs first and its answer is the measure; nothing in the table says
        // what the right value is. Its error is saved and then deleted, so that the second
        // reader's error cannot be mistaken for it.
        int expectedOk = GetDirectiveResolved(c.text, store, c.name, &expected, "");
        std::string expectedError = block_find(store, "i_error");
        block_delete(store, "i_error");
        Attr attr;
        EXPECT_EQ(attr.ReadRare(c.text, store, c.name), expectedOk);
        // The reader may leave the pointer null, which is compared as an empty value.
        EXPECT_EQ(attr.str(), expected ? expected : "");
        EXPECT_EQ(block_find(store, "i_error"), expectedError);
        // Read over an earlier value, as a tag that reads one attribute twice does.
        Attr again;
        // The object already holds a value here, so the second read must replace it and not add to
        // it or keep it. Only readings that succeed are repeated.
        ASSERT_EQ(again.Read("iif X=earlier", store, "X", ""), 1);
        if (expectedOk) {
            EXPECT_EQ(again.ReadRare(c.text, store, c.name), 1);
            EXPECT_EQ(again.str(), attr.str());
        }
        MemFree(expected);
    }
}

// Every read of an attribute gives what the core's reader gives: value,
// result, error and, while the value is held, the request's memory count.
TEST(Attributes, ReadAsTheCoresReaderReadsThem) {
    vexil::test::ErrorTables tables;
    vexil::test::Store store;
    block_add(store, "v", "value");
    const std::string longValue(70, 'w');
    const std::string longText = "t B=" + longValue;
    // More name places than a tag's index keeps.
    std::string manyFirst = "t B=first", manyLast = "t";
    // After the loop manyFirst has B at both ends with forty other names between, 42 places in
    // all, and manyLast has its one B in the 41st place. A lookup by index must therefore give the
    // right answer for names beyond the part it keeps.
    for (int i = 0; i < 40; ++i) {
        manyFirst += " A" + std::to_string(i) + "=x";
        manyLast += " A" + std::to_string(i) + "='y z'";
    }
    manyFirst += " B=last";
    manyLast += " B=last";
    const char* texts[] = {"t A=1",
                           "t a=x B=2",
                           "t B=:v",
                           "t B==:v",
                           "t B='q r'",
                           "t B=\"p:q\"",
                           "t B=`x y`",
                           "t B=",
                           "t B= ",
                           "t B=\v",
                           "t B",
                           "t B='open",
                           "t B=='open",
                           "t A='B=1' B=2",
                           "t AB=1 B=3",
                           "t\tB\t=\tz",
                           "t b=lower",
                           "B=1",
                           "",
                           "t A=\"x\"B=y",
                           "t B==plain",
                           "t X=1 B=2 B=3",
                           "t B=a:b",
                           longText.c_str(),
                           "t 'x",
                           manyFirst.c_str(),
                           manyLast.c_str()};
    const char* names[] = {"B", "A", "b", "X"};
    const std::string longDefault(60, 'd');
    // The defaults cover an empty one, a plain one, one that holds a reference to v, and one of
    // sixty characters, since a default goes through the readers too when the attribute is absent.
    const char* defaults[] = {"", "dflt", "d:v", longDefault.c_str()};
    // The budget gives RequestMemoryLeft a figure to count down from, 1 << 20 or 1048576.
    // Differences between two calls then show what a value holds.
    test::ScopedSettings budget([](EngineSettings& s) { s.requestMemory = 1 << 20; });
    RequestBudget request;
    for (const char* text : texts)
        for (const char* name : names)
            for (const char* dflt : defaults)
                for (int way = 0; way < 4; ++way) {
                    // Raw or resolved, by the text or by the tag's index of it.
                    bool raw = way & 1, indexed = way & 2;
                    SCOPED_TRACE(testing::Message()
                                 << text << " / " << name << " / " << dflt << " / " << way);
                    const DirectiveStarts tag(text);
                    block_delete(store, "i_error");
                    std::size_t before = RequestMemoryLeft();
                    char* expected = nullptr;
                    // Both readers start from the same arbitrary 7, so a reader that leaves the
                    // flag alone where the other writes it is noticed.
                    unsigned expectedFull = 7;
                    int expectedOk = raw ? GetDirective(text, store, name, &expected, dflt, &expectedFull)
                                         : GetDirectiveResolved(text, store, name, &expected, dflt);
                    std::string expectedError = block_find(store, "i_error");
                    // Taken while the core's value is still allocated; measured after the MemFree
                    // below it would no longer count that value.
                    std::size_t held = before - RequestMemoryLeft();
                    std::string expectedValue = expected ? expected : "";
                    MemFree(expected);
                    block_delete(store, "i_error");
                    // Measured anew once the first value and its error are gone, so the second
                    // reading starts from its own base and not from the first one's.
                    before = RequestMemoryLeft();
                    {
                        // The inner scope ends the life of attr before the last check, which asks
                        // whether the memory count is back where it was.
                        Attr attr;
                        unsigned full = 7;
                        int ok = indexed ? (raw ? attr.ReadRaw(tag, store, name, dflt, &full)
                                                : attr.Read(tag, store, name, dflt))
                                         : (raw ? attr.ReadRaw(text, store, name, dflt, &full)
                                                : attr.Read(text, store, name, dflt));
                        EXPECT_EQ(ok, expectedOk);
                        EXPECT_EQ(block_find(store, "i_error"), expectedError);
                        if (expectedOk) {
                            EXPECT_EQ(attr.str(), expectedValue);
                            if (raw) {
                                EXPECT_EQ(full, expectedFull);
                            }
                            // A reading with an error also puts text into the store, so memory is
                            // compared only where no error was written.
                            if (expectedError.empty()) {
                                EXPECT_EQ(before - RequestMemoryLeft(), held);
                            }
                        }
                        // Read again over the value, as a tag reading one attribute twice does.
                        if (expectedOk && !raw) {
                            // Reads an unrelated value into the same object first. An attribute
                            // that is absent or empty in the text must then give its default or
                            // nothing, not what was left from before.
                            ASSERT_EQ(attr.Read("t Q=other", store, "Q", ""), 1);
                            EXPECT_EQ(attr.Read(text, store, name, dflt), 1);
                            EXPECT_EQ(attr.str(), expectedValue);
                        }
                    }
                    // The count must return to its starting figure after two more readings into
                    // the same object as well, so replacing a value has to give back the one it
                    // replaces.
                    if (expectedError.empty()) {
                        EXPECT_EQ(RequestMemoryLeft(), before) << "given back";
                    }
                }
}

// While names are checked, the reference to the missing a fails the page with 760 before any
// clause is chosen. With the check off the same reference counts as false, b is no, and the chain
// falls through to C.
TEST_F(PageLanguage, AnUndefinedConditionIsRefusedWhileNamesAreChecked) {
    block_delete(store, "a");
    Set("b", "no");
    const char* chain = "<iif COND=:a>A<iElseIf COND=:b>B<iElse>C</iif>";
    EXPECT_EQ(Err(chain), "760");
    ScopedSettings off([](EngineSettings& s) { s.checkVarNames = false; });
    EXPECT_EQ(Out(chain), "C");
}

TEST_F(PageLanguage, BlocksNestOnlyUnderDistinctAliases) {
    // With aliases each closer ends the block of its own name: a is written, the inner condition
    // is false and gives c, and then d follows. The iElse needs the alias too, or it could not be
    // told whose marker it is.
    EXPECT_EQ(Out("<iif COND=1 ALIAS=o>a<iif COND=0 ALIAS=i>b<iElse ALIAS=i>c</iif ALIAS=i>d</iif ALIAS=o>"),
              "acd");
    // Without aliases the inner closer ends the outer block.
    EXPECT_EQ(Out("<iif COND=1>a<iif COND=1>b</iif>c</iif>"), "abc");
    // A later block's markers are not taken.
    EXPECT_EQ(Out("<iif COND=0>x</iif>-<iif COND=0>y<iElse>z</iif>"), "-z");
    // A block without its closer fails with 730; iCase, iWhile and iFormat left open are expected
    // to give the same code further down.
    EXPECT_EQ(Err("<iif COND=1>never closed"), "730");
}

// The alias names the variable that is compared, here color, and the comparison ignores letter
// case, so RED finds the case for red.
TEST_F(PageLanguage, SwitchRunsMatchingCasesAndTheDefault) {
    const std::string sw =
        "<iSwitch ALIAS=color><iCase ALIAS=color VALUE=red>R</iCase ALIAS=color>"
        "<iCase ALIAS=color VALUE=DEFAULT>D</iCase ALIAS=color></iSwitch ALIAS=color>";
    Set("color", "RED");
    // The default follows the matching case here and stays silent, because a match has already
    // been made.
    EXPECT_EQ(Out(sw), "R");
    Set("color", "blue");
    // No case matches blue, so the default runs. The word DEFAULT is taken in either letter case,
    // as the lower-case one below shows.
    EXPECT_EQ(Out(sw), "D");
    EXPECT_FALSE(IsBlock(store, "i_priv_case_color"));
    // A default before the match runs too, and so do two matching cases.
    Set("color", "red");
    // Cases run in the order they stand and a match does not end the switch. When the default is
    // reached nothing has matched yet, so D is written, and then both red cases add 1 and 2.
    EXPECT_EQ(Out("<iSwitch ALIAS=color><iCase ALIAS=color VALUE=default>D</iCase ALIAS=color>"
                  "<iCase ALIAS=color VALUE=red>1</iCase ALIAS=color>"
                  "<iCase ALIAS=color VALUE=Red>2</iCase ALIAS=color></iSwitch ALIAS=color>"),
              "D12");
    // The closer lacks the alias that its opener carries, so it does not count and the block is
    // taken as open.
    EXPECT_EQ(Err("<iCase ALIAS=color VALUE=red>R</iCase>"), "730");
    // 710 is the code for a needed attribute left out; the loop, server variable, include, macro
    // and iPrintf tests expect it for their own tags.
    EXPECT_EQ(Err("<iSwitch>"), "710");
}

// --- loops ------------------------------------------------------------------

TEST_F(PageLanguage, CountingLoops) {
    // Without an alias the counter is i_loop. Both ends are included, and the variable is taken
    // out of the store once the loop is over.
    EXPECT_EQ(Out("<iLoop INITIAL=1 FINAL=3>:i_loop,</iLoop>"), "1,2,3,");
    EXPECT_FALSE(IsBlock(store, "i_loop"));
    // FROM and TO do the work of INITIAL and FINAL. A negative step counts down, while without one
    // a start above the end gives no pass at all.
    EXPECT_EQ(Out("<iLoop FROM=3 TO=1 STEP=-1>:i_loop,</iLoop>"), "3,2,1,");
    EXPECT_EQ(Out("<iLoop INITIAL=3 FINAL=1>:i_loop,</iLoop>x"), "x");
    // The body may move the loop variable.
    EXPECT_EQ(Out("<iLoop INITIAL=1 FINAL=9>:i_loop<iEQ NAME=i_loop VALUE=9></iLoop>"), "1");
    // Nested loops need counters of different names. The inner loop runs through for each value of
    // the outer one, and its closer is told apart by its alias.
    EXPECT_EQ(Out("<iLoop INITIAL=1 FINAL=2 ALIAS=i><iLoop INITIAL=1 FINAL=2 ALIAS=j>:i:j </iLoop ALIAS=j>"
                  "</iLoop ALIAS=i>"),
              "11 12 21 22 ");
    // Two nested loops on the same counter are refused with 1700 instead of sharing it.
    EXPECT_EQ(Err("<iLoop INITIAL=1 FINAL=2><iLoop INITIAL=1 FINAL=2>x</iLoop></iLoop>"), "1700");
    // A loop that fails may leave its counter behind, so it is removed before the next one is
    // tried; otherwise the check for a missing FINAL could meet the wrong error.
    block_delete(store, "i_loop");
    EXPECT_EQ(Err("<iLoop INITIAL=1>x</iLoop>"), "710");
    // Near the end of the 32-bit range the step does not wrap round.
    EXPECT_EQ(Out("<iLoop INITIAL=2147483646 FINAL=2147483647>:i_loop </iLoop>"), "2147483646 2147483647 ");
}

TEST_F(PageLanguage, LoopsStopAtThePassLimit) {
    // Small enough to count the passes by hand. The body appends one plus sign a pass to n, so the
    // length of n tells how many passes ran before the limit struck.
    ScopedSettings five([](EngineSettings& s) { s.maxIteration = 5; });
    // Each pass adds one "+": six passes run, then the limit fails the tag.
    Set("n", "");
    // A step of 0 never brings the counter from 1 to 2, so only the limit can end this loop.
    EXPECT_EQ(Err("<iLoop INITIAL=1 FINAL=2 STEP=0><iEQ NAME=n VALUE=\":n+\"></iLoop>"), "1710");
    EXPECT_EQ(block_find(store, "n"), std::string("++++++"));
    block_delete(store, "i_loop");
    // iWhile runs at most MaxIteration passes.
    Set("n", "");
    // The body does not touch more, so the condition stays true and, here too, only the limit ends
    // the loop. It stops one pass sooner than iLoop does.
    Set("more", "yes");
    EXPECT_EQ(Err("<iWhile ALIAS=more><iEQ NAME=n VALUE=\":n+\"></iWhile ALIAS=more>"), "1710");
    EXPECT_EQ(block_find(store, "n"), std::string("+++++"));
}

TEST_F(PageLanguage, BreakEndsTheLoopAfterItsText) {
    // In the third pass a3 is already written when the break comes; the b after it is dropped, no
    // fourth pass follows, and the page goes on with the full stop.
    EXPECT_EQ(Out("<iLoop INITIAL=1 FINAL=10>a:i_loop<iif EXPR=\":i_loop == 3\"><ibreak></iif>b </iLoop>."),
              "a1b a2b a3.");
    // The break leaves its code in the store although the page succeeds, so an i_error after a
    // loop does not by itself mean that the page failed.
    EXPECT_EQ(block_find(store, "i_error"), std::string("770"));
    EXPECT_FALSE(IsBlock(store, "i_loop"));
}

TEST_F(PageLanguage, WhileLoops) {
    Set("more", "yes");
    // The condition is read again before each pass: the body sets more to no, so w is written
    // once.
    EXPECT_EQ(Out("<iWhile ALIAS=more>w<iEQ NAME=more VALUE=no></iWhile ALIAS=more>"), "w");
    Set("k", "");
    // NOTALIAS runs the body while done is not true, and a variable not yet set counts as that.
    // The passes make k one, two and three plus signs long; at three the comparison sets done, and
    // the loop ends after writing that pass.
    EXPECT_EQ(Out("<iWhile NOTALIAS=done><iEQ NAME=k VALUE=\":k+\">:k "
                  "<iif COND=<iStrcmp SRC=:k DST=+++>><iEQ NAME=done VALUE=true></iif></iWhile ALIAS=done>"),
              "+ ++ +++ ");
    Set("k", "1");
    // The expression stays true for good, so the break alone ends this loop, and the y after it is
    // not written.
    EXPECT_EQ(Out("<iWhile EXPR=\"2 > 1\">x<ibreak>y</iWhile>."), "x.");
    EXPECT_EQ(Out("<iWhile EXPR=\"1 > 2\">x</iWhile>."), ".");
    // Without a condition the body does not run at all, like an iif that has none.
    EXPECT_EQ(Out("<iWhile>never</iWhile>x"), "x");
    EXPECT_EQ(Err("<iWhile ALIAS=more>open"), "730");
}

// Loop bodies and chosen clauses are planned once and kept by their text:
// each pass writes, and leaves in the store, what the same text resolved
// afresh writes and leaves, whatever the pass before it changed; a pass that
// fails ends the tag with the fresh text's error.
TEST_F(PageLanguage, KeptBodiesWriteWhatAFreshResolutionWrites) {
    // The first three have one length and differ, so that no plan serves another's text.
    std::vector<std::string> bodies = {
        "<p>:i_loop :q</p>\n",
        "<b>:i_loop :q</b>\n",
        "<p>:q :i_loop</p>\n",
        "<p>:i_loop<iEQ NAME=q VALUE=\":q+\"></p>",
        "[:i_loop<iif COND=:q>y<iElse>n:i_priv_if</iif>]",
        "<iif COND=:q><p>:i_loop</p><iElse><i>:q</i></iif>",
        ":i_priv_tcall|<td>:missing:i_loop</td>:VEXIL_PRIV_RECURSE",
        "<iLoop INITIAL=1 FINAL=2 ALIAS=j>:i_loop.:j </iLoop ALIAS=j>:i_priv_tcall",
        "<iElseIf COND=1 OUTVAR=o>:o|<iRem note>:i_priv_tcall<iEQ NAME=i_loop VALUE=3>",
        "a\"<iRem>\":i_priv_tcall<iRem x=\":q\">:i_priv_tcall</p>",
    };
    // And bodies drawn from pieces that each touch what a pass carries to
    // the next: the loop variable, quotes, escaping, OUTVAR, markers, closers.
    const char* pieces[] = {"<p>",
                            "</p>",
                            ":i_loop",
                            ":q",
                            ":missing",
                            "<iEQ NAME=q VALUE=\":q+\">",
                            "<iRem x>",
                            "<iElse>",
                            "\"",
                            "'",
                            "x",
                            " ",
                            "\n",
                            "::",
                            ":i_priv_tcall",
                            ":VEXIL_PRIV_RECURSE",
                            "<iElseIf COND=1>",
                            "<iif COND=:q>",
                            "</iif>",
                            "<iStrLen SRC=:q>",
                            "<b OUTVAR=o>",
                            ":o",
                            "<iRem :q>",
                            "</iWhile>",
                            "<iElse OUTVAR=o>",
                            "<iEQ NAME=i_priv_escq VALUE=1>",
                            "<iundefine NAME=i_priv_escq>",
                            "<iEQ NAME=i_loop VALUE=4>",
                            "<iCase ALIAS=q VALUE=yes>c</iCase ALIAS=q>"};
    // The seed is fixed and the generator's sequence is set by the C++ standard, so the same
    // bodies are drawn in each run and a failure can be repeated.
    std::mt19937 random(7);
    for (int k = 0; k < 300; ++k) {
        std::string body;
        // One to eight pieces. They are joined without regard to whether tags close, as an error
        // must come out the same on both ways too.
        for (int n = 1 + static_cast<int>(random() % 8); n > 0; --n)
            body += pieces[random() % std::size(pieces)];
        bodies.push_back(body);
    }
    // The value the tag's own run keeps in i_priv_tcall, twice its place in the tag table plus
    // one: place 4 would give 9. The fresh runs set it by hand, as no loop or condition tag is
    // there to do so.
    const std::string loopMark = std::to_string(2 * vexil::test::IndexOf("iloop") + 1);
    const std::string ifMark = std::to_string(2 * vexil::test::IndexOf("iif") + 1);
    // Writes down what the runs left in the store. A variable that is absent shows as (none), so
    // it differs from one that is there but empty.
    auto state = [&] {
        std::string all;
        for (const char* name :
             {"q", "i_loop", "o", "i_priv_if", "i_priv_escq", "i_priv_tcall", "VEXIL_PRIV_RECURSE"})
            all +=
                std::string(name) + "=" + (IsBlock(store, name) ? block_find(store, name) : "(none)") + " ";
        return all;
    };
    // Each run starts from the same store: what a body may set is taken out.
    auto reset = [&](const char* q) {
        Set("q", q);
        // Of the names state lists, i_priv_tcall and VEXIL_PRIV_RECURSE are not taken out here,
        // because the fresh runs set both themselves before they resolve anything.
        for (const char* name : {"i_loop", "o", "i_priv_escq"}) block_delete(store, name);
    };
    // What the tags do, each text resolved on its own, without a plan; the
    // error of the first that fails, or empty.
    auto freshLoop = [&](const std::string& body, std::string* error) {
        // Set once, before the first pass and not before each one: what a pass does to them must
        // be there for the next, as it is within the tag.
        Set("i_priv_tcall", loopMark.c_str());
        Set("VEXIL_PRIV_RECURSE", "true");
        std::string out;
        for (long current = 1; current <= 3; ++current) {
            Set("i_loop", std::to_string(current).c_str());
            // The closer belongs to the text, since the tag resolves its body with the closer
            // still at the end. Without it, a quote or tag left open in the body would run to a
            // different end.
            PageResult pass = Page(body + "</iLoop>");
            if (!pass.ok) {
                *error = pass.error;
                // Leaves the counter in the store, which does no harm to the comparison: after an
                // error only the codes are compared.
                return out;
            }
            out += pass.output;
            // The body may have moved the counter, so the loop goes on from what the store holds:
            // a body that sets 3 in the first pass makes the next value 4, and the loop ends.
            current = Number(block_find(store, "i_loop"));
        }
        block_delete(store, "i_loop");
        return out;
    };
    auto freshClause = [&](const std::string& clause, std::string* error) {
        Set("i_priv_tcall", ifMark.c_str());
        Set("VEXIL_PRIV_RECURSE", "true");
        // Stands in for the marker that a running condition sets, so a clause that reads i_priv_if
        // sees true on this way as well.
        Set("i_priv_if", "true");
        PageResult chosen = Page(clause);
        if (!chosen.ok) *error = chosen.error;
        block_delete(store, "i_priv_if");
        return chosen.output;
    };
    // The tag's run against the fresh texts': their output and store, or their error.
    auto expectFresh = [&](const PageResult& got, const std::string& output, const std::string& after,
                           const std::string& error, const std::string& where) {
        // An empty error text stands for success. After a failure the output and the store are
        // left out of the comparison.
        EXPECT_EQ(got.ok, error.empty() ? 1 : 0) << where;
        if (!error.empty()) {
            EXPECT_EQ(got.error, error) << where;
            return;
        }
        EXPECT_EQ(got.output, output) << where;
        EXPECT_EQ(state(), after) << where;
    };
    // Each body runs with a true and a false q, and twice with each, so that the second run meets
    // a body already kept from the first.
    for (const std::string& body : bodies)
        for (const char* q : {"yes", "0"})
            for (int run = 0; run < 2; ++run) {
                const std::string where = body + " q=" + q + " run " + std::to_string(run);
                std::string error;
                reset(q);
                // The order matters: the fresh run and its state are taken first, the store is put
                // back, and then the tag runs on the same start. The state to compare is read
                // inside expectFresh, after the page given as its argument has run.
                const std::string fresh = freshLoop(body, &error);
                const std::string freshState = state();
                reset(q);
                expectFresh(Page("<iLoop INITIAL=1 FINAL=3>" + body + "</iLoop>"), fresh, freshState, error,
                            where);

                // A clause holding a condition's tag of its own would end the block elsewhere.
                if (body.find("<iif") != std::string::npos || body.find("<iElse") != std::string::npos ||
                    body.find("</iif") != std::string::npos)
                    continue;
                // q is either yes or 0, so this one test tells which clause the condition below
                // will choose.
                const bool yes = std::string(q) == "yes";
                // The loop part may have left its code here, and the clause is judged on its own.
                error.clear();
                reset(q);
                // The first clause ends at the iElse marker and so has no closer, while the second
                // runs on to the closer and holds it. The dash shows in the output which of the
                // two was written.
                const std::string clause = freshClause(yes ? body : "-" + body + "</iif>", &error);
                const std::string clauseState = state();
                reset(q);
                expectFresh(Page("<iif COND=:q>" + body + "<iElse>-" + body + "</iif>"), clause, clauseState,
                            error, where);
            }
}

// A page directive in a loop's body unscrambles the copy of the body that
// its pass resolves, each pass anew: the kept plan of the body, made of its
// scrambled bytes and shared with the passes and requests after, is neither
// followed nor written. (The body ends with its closer, which the directive
// turns too.)
TEST_F(PageLanguage, ADirectiveInAKeptBodyUnscramblesEachPassAnew) {
    // Made before the mask is added, so that the entry goes into the sandbox.
    talvern::test::RegistrySandbox registry("masked-body");
    vexil::test::AddMask("mask", "k3y");
    // Only the body is scrambled; the loop's own closer must stay readable, or the loop could not
    // find its end.
    const std::string scrambled = vexil::test::Scrambled("[:i_loop]", "k3y");
    // What the plain closer turns into when the directive runs over it. How a byte is turned
    // depends on where it stands against the key, so body and closer are scrambled as one text and
    // the body's part is then cut off.
    const std::string closer = vexil::test::Scrambled("[:i_loop]</iLoop>", "k3y").substr(scrambled.size());
    const std::string loop = "<iLoop INITIAL=1 FINAL=3><!vexil D=mask><b>" + scrambled + "</iLoop>";
    // Run twice, so that the second round starts with whatever the first one kept for this body.
    // The counter inside the scrambled part must still move from 1 to 3.
    for (int request = 0; request < 2; ++request)
        EXPECT_EQ(Out(loop), "<b>[1]" + closer + "<b>[2]" + closer + "<b>[3]" + closer) << request;
}

TEST_F(PageLanguage, LoopQueryNeedsTheQueryCore) {
    EXPECT_EQ(Err("<iLoop INITIAL=1 FINAL=1 QUERY=q>x</iLoop>"), "380");
}

// --- variables and cookies ---------------------------------------------------

TEST_F(PageLanguage, SettingAndTestingVariables) {
    // QUOTE and QUOTES are the same wish, and the double quotes become part of the stored value.
    EXPECT_EQ(Out("<iEQ NAME=x VALUE=5 QUOTE=true>:x"), "\"5\"");
    EXPECT_EQ(Out("<iEQ NAME=y VALUE=6 QUOTES=true>:y"), "\"6\"");
    // A session variable does not enter the page's own store here. A reference to a name the store
    // lacks is written as it stands, which the tests below use to show that a variable is gone.
    EXPECT_EQ(Out("<iEQ NAME=s VALUE=a SESSION=true>:s"), ":s");
    // With EVAL the value is resolved before it is stored, so e holds the length 3 and not the
    // text of the tag.
    EXPECT_EQ(Out("<iEQ NAME=e VALUE=\"<iStrLen SRC=abc>\" EVAL=true>:e"), "3");
    EXPECT_EQ(Err("<iEQ NAME=\" x\" VALUE=1>"), "760");
    EXPECT_EQ(Out("<iset a=1 b=two>:a:b"), "1two");
    struct Case {
        const char* page;
        const char* out;
    } isdef[] = {
        {"<iisdef VAR=i_browser>", "true"},   {"<iisdef VAR=i_sql_name>", "false"},
        {"<iisdef VAR=a>", "true"},           {"<iisdef VAR=nope GLOBAL=true>", "false"},
        {"<iisdef VAR=n EVAL=true>", "true"},
    };
    // n holds the name of another variable. With EVAL the question is put to that one, a, which
    // the iset above has set, so the answer is true.
    Set("n", "a");
    for (const Case& c : isdef) EXPECT_EQ(Out(c.page), c.out) << c.page;
    // A variable that holds nothing but a reference to itself, in whatever letter case, counts as
    // not defined.
    Set("self", ":SELF");
    EXPECT_EQ(Out("<iisdef VAR=self>"), "false");
    EXPECT_EQ(Err("<idefault NAME=q>"), "780");
    // A default fills only a gap: the first one sets q to 1, and the second finds it set and
    // leaves it.
    EXPECT_EQ(Out("<idefault NAME=q VALUE=1><idefault NAME=q VALUE=2>:q"), "1");
    EXPECT_EQ(Out("<iundefine a b>:a:b"), ":a:b");
    // The prefix is compared without regard to letter case, so Q1_ takes out both variables.
    Set("q1_a", "1");
    Set("q1_b", "2");
    EXPECT_EQ(Out("<iundefineset PREFIX=Q1_>:q1_a:q1_b"), ":q1_a:q1_b");
}

TEST_F(PageLanguage, GlobalVariablesReachTheNextRequest) {
    // Three globals are set in the first store. What follows uses a second store to stand for a
    // later request, which shares nothing with the first but the globals.
    Out("<iEQ NAME=x VALUE=a GLOBAL=true><iAssign g1=1 g2=2>");
    Block* next = NewStore();
    EXPECT_EQ(Page(":x:g1:g2", next).output, "a12");
    EXPECT_EQ(Page("<iisdef VAR=x GLOBAL=true>", next).output, "true");
    // A value of the request's own hides the global of the same name.
    block_revise(next, "x", "own");
    EXPECT_EQ(Page(":x", next).output, "own");
    Page("<iundefine x>", next);
    // The undefine has removed the request's own x and the global one too; had only the first
    // gone, the global a would show again here.
    EXPECT_EQ(Page(":x", next).output, ":x");
    block_free(next);
    // Asked from the first store, and g1 and g2 are what is left: the x removed by the other
    // request is gone for this one as well.
    EXPECT_EQ(Out("<iHeapDump HEAP=GLOBAL>"), "Global Variable Heap Dump<br><br>g1 : 1<br>g2 : 2<br>");
}

// The date a cookie should carry so many seconds from now, in GMT with hyphens in the date part.
// The time 0 would give Thu, 01-Jan-1970 00:00:00 GMT, 29 characters, so the buffer has room to
// spare.
std::string DateIn(long seconds) {
    std::time_t when = std::time(nullptr) + seconds;
    std::tm tm{};
    ::gmtime_r(&when, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d-%b-%Y %H:%M:%S GMT", &tm);
    return text;
}

TEST_F(PageLanguage, CookiesAddOneHeaderLine) {
    // Taken before the page runs. The clock may tick in between, so the cookie's date may equal
    // this one or the one worked out afterwards. 15552000 seconds are 180 days, what a cookie gets
    // when no expiry is given.
    std::string before = DateIn(15552000);
    // The new cookie can be read in the same page at once, and its name is found without regard to
    // letter case; the header writes it in lower case.
    EXPECT_EQ(Out("<iCookie NAME=ID VALUE=42>:id"), "42");
    std::string header = block_find(store, "i_priv_exthd");
    std::string head = "Set-Cookie: id=42; Max-Age=15552000; expires=";
    ASSERT_EQ(header.compare(0, head.size(), head), 0) << header;
    // Cuts out the date alone: what stands before it is known text, and the 2 is the line end
    // behind it.
    std::string date = header.substr(head.size(), header.size() - head.size() - 2);
    EXPECT_TRUE(date == before || date == DateIn(15552000)) << date;
    EXPECT_EQ(header.substr(header.size() - 2), "\r\n");
    // The rows show which characters are encoded: line ends, semicolons, commas and blanks in a
    // value, and the equals sign in a name, though not in a value. An empty Expires leaves out
    // both age and date. The attributes come out in a fixed order, whatever their order in the
    // tag.
    struct Case {
        const char* tag;
        const char* line;
    } cases[] = {
        {"<iCookie NAME=a VALUE=1 Expires=\"\">", "Set-Cookie: a=1\r\n"},
        {"<iCookie NAME=a VALUE=\"1\r\nX-Evil: 2\" Expires=\"\">", "Set-Cookie: a=1%0D%0AX-Evil:%202\r\n"},
        // No value adds an attribute of its own, as a persistent variable's cookie has none.
        {"<iCookie NAME=a VALUE=\"1; Domain=evil.example;Max-Age=0,b=2\" Expires=\"\">",
         "Set-Cookie: a=1%3B%20Domain=evil.example%3BMax-Age=0%2Cb=2\r\n"},
        {"<iCookie NAME=\"a=b;c\" VALUE=1 Expires=\"1;Domain=x\" PATH=\"/;Domain=x\">",
         "Set-Cookie: a%3Db%3Bc=1; Max-Age=1; expires=@; path=/%3BDomain=x\r\n"},
        {"<iCookie NAME=a VALUE=1 Expires=NEVER>",
         "Set-Cookie: a=1; Max-Age=8589934590; expires=Fri, 31-Dec-9999 23:59:59 GMT\r\n"},
        {"<iCookie NAME=a VALUE=1 Expires=\"\" SECURE=TRUE DISCARD=yes PATH=/ DOMAIN=x.org VERSION=1>",
         "Set-Cookie: a=1; secure; domain=x.org; path=/; version=1\r\n"},
    };
    for (const Case& c : cases) {
        // Each case starts without a header, so that the line found afterwards is its own.
        block_delete(store, "i_priv_exthd");
        Out(c.tag);
        // "@" stands for the expiry date, which moves.
        auto dated = [](std::string line) {
            std::size_t at = line.find("expires=");
            std::size_t end = at == std::string::npos ? at : line.find(" GMT", at);
            // The 8 is the length of expires= and the 4 that of the blank and GMT, so exactly the
            // date is replaced. A line without an expiry, or one that already has the @, has no
            // such end and passes unchanged.
            if (end != std::string::npos) line.replace(at + 8, end + 4 - at - 8, "@");
            return line;
        };
        std::string got = dated(block_find(store, "i_priv_exthd"));
        // The expected line goes through the same change, since the row for NEVER spells out a
        // date of its own.
        std::string want = dated(c.line);
        EXPECT_EQ(got, want) << c.tag;
    }
    // The cookie a persistent variable makes of the same value.
    block_delete(store, "i_priv_exthd");
    block_revise(store, "v", "1;Domain=evil.example");
    Out("<iEQ NAME=p VALUE=\":v\" COOKIE=true>");
    char* persisted = nullptr;
    // The variable was only marked by the tag above; its header line is made here. The text
    // belongs to the caller and is given back with MemFree once copied.
    ASSERT_EQ(AddPersistentCookies(store, &persisted), 1);
    const std::string written = persisted ? persisted : "";
    MemFree(persisted);
    // Searching backwards from place 0 can only match at the start, so this asks whether the line
    // begins with the text. The semicolon in the value is encoded as iCookie does it.
    EXPECT_EQ(written.rfind("Set-Cookie: P=1%3BDomain=evil.example; expires=", 0), 0u) << written;
    block_delete(store, "i_priv_exthd");
    Out("<iCookie NAME=a VALUE=1 Expires=NOW>");
    // Set-Cookie: a=1; with its blank is 17 characters long, so the age must follow the value
    // directly, and NOW makes it 0.
    EXPECT_EQ(std::string(block_find(store, "i_priv_exthd")).find("Max-Age=0; expires="), 17u);
    // With this setting the name keeps the capitals it has in the tag, where the first cookie of
    // this test came out as id.
    ScopedSettings keepCase([](EngineSettings& s) { s.cookieCase = true; });
    block_delete(store, "i_priv_exthd");
    Out("<iCookie NAME=ID VALUE=42 Expires=\"\">");
    EXPECT_EQ(block_find(store, "i_priv_exthd"), std::string("Set-Cookie: ID=42\r\n"));
}

TEST_F(PageLanguage, ServerVariablesAndTheBody) {
    block_revise(store, "i_priv_post", "a=1&b=2");
    EXPECT_EQ(Out("<isrvr NAME=POST>"), "a=1&b=2");
    EXPECT_EQ(Err("<isrvr>"), "710");
}

// --- includes, functions, macros, comments -----------------------------------

TEST_F(PageLanguage, IncludesResolveAgainstThePageBeingRun) {
    // The chain goes from a.vx to sub/b.vx to c.vx. The last name is looked up from the folder of
    // the page being run, not from that of the file that names it, so shop/c.vx is found. Taken
    // from sub/, the text would end in wrong instead of c.
    Write("shop/a.vx", "a<iinclude NAME=sub/b.vx>");
    Write("shop/sub/b.vx", "b<iinclude NAME=c.vx>");
    Write("shop/c.vx", "c<iEQ NAME=seen VALUE=yes>");
    Write("shop/sub/c.vx", "wrong");
    EXPECT_EQ(Out("<iinclude NAME=a.vx>:seen"), "abcyes");
    // Holds the full path of the file included last, at the deepest level.
    EXPECT_EQ(block_find(store, "i_priv_included"), dir.file("shop/c.vx"));
    // TEMPLATE does the work of NAME. Without parsing, the file's tags come out as text and are
    // not run.
    EXPECT_EQ(Out("<iinclude TEMPLATE=c.vx PARSE=false>"), "c<iEQ NAME=seen VALUE=yes>");
    // The ways to fail have codes of their own: 915 for a wildcard, 710 for no name, and 900 for a
    // file that is not there.
    EXPECT_EQ(Err("<iinclude NAME=*.vx>"), "915");
    EXPECT_EQ(Err("<iinclude>"), "710");
    EXPECT_EQ(Err("<iinclude NAME=missing.vx>"), "900");
}

TEST_F(PageLanguage, IncludesStayInsideTheFileRoots) {
    // Lies beside the page's folder, not under it, so that the engine refuses it at first and
    // gives it once the roots are widened.
    Write("data/x", "secret");
    for (const char* name : {"../../../etc/passwd", "/etc/passwd", "../data/x"}) {
        PageResult r = Page(std::string("<iinclude NAME=") + name + ">");
        EXPECT_EQ(r.error, "940") << name;
        // The code alone would not show that no part of the file was written before the refusal,
        // so the output is searched as well.
        EXPECT_EQ(r.output.find("root"), std::string::npos) << name;
    }
    EXPECT_EQ(Err("<ifunction ALIAS=f FILE=/etc/passwd>"), "940");
    // iViewFile refuses in its own way: it writes nothing, leaves the code in the store and lets
    // the page succeed.
    EXPECT_EQ(Out("<iViewFile NAME=/etc/passwd>"), "");
    EXPECT_EQ(block_find(store, "i_error"), std::string("940"));
    // Widens the root to the whole test folder, which takes in data/ but still not /etc.
    ScopedSettings roots([&](EngineSettings& s) { s.fileRoots = {dir.path}; });
    EXPECT_EQ(Out("<iinclude NAME=../data/x>"), "secret");
    EXPECT_EQ(Err("<iinclude NAME=/etc/passwd>"), "940");
}

TEST_F(PageLanguage, LinksLeadOutOfTheRootsOnlyWhenTheSettingSaysSo) {
    Write("data/x", "secret");
    Write("shop/in.vx", "inside");
    // Three links: to a folder and to a file outside the root, and to a file inside it. Their own
    // paths lie in shop/, so only a look at where they lead can tell them apart.
    std::filesystem::create_directory_symlink(dir.file("data"), dir.file("shop/out"));
    std::filesystem::create_symlink("/etc/passwd", dir.file("shop/pw"));
    std::filesystem::create_symlink(dir.file("shop/in.vx"), dir.file("shop/alias.vx"));
    // One page and its outcome under each setting. With the setting off, a missing file behind the
    // link gives 940 just as a present one does, so the refusal does not tell whether it exists;
    // with it on, the missing one gives 900.
    struct Case {
        const char* page;
        const char* off;  // the output, or "error NNN", with the setting off
        const char* on;
    } const cases[] = {
        {"<iinclude NAME=out/x>", "error 940", "secret"},
        {"<iinclude NAME=out/new PARSE=false>", "error 940", "error 900"},
        {"<iinclude NAME=pw PARSE=false>", "error 940", ""},
        {"<ifunction ALIAS=f FILE=out/x><ifunccall ALIAS=f>", "error 940", "secret"},
        // A link that stays inside the roots is followed either way.
        {"<iinclude NAME=alias.vx>", "inside", "inside"},
    };
    for (bool follow : {false, true}) {
        ScopedSettings links([&](EngineSettings& s) { s.followLinksOutOfRoots = follow; });
        for (const Case& c : cases) {
            PageResult r = Page(c.page);
            std::string outcome = r.ok ? r.output : "error " + r.error;
            std::string expected = follow ? c.on : c.off;
            // An empty expectation marks the page that shows a file of the system, whose contents
            // differ between machines; only a piece it is sure to hold is looked for.
            if (expected.empty())
                EXPECT_NE(outcome.find("root:"), std::string::npos) << c.page;
            else
                EXPECT_EQ(outcome, expected) << c.page << " follow=" << follow;
        }
    }
}

TEST_F(PageLanguage, FunctionsRunInAStoreOfTheirOwn) {
    // who exists on both sides and mine only with the caller. The function sees the who given in
    // the call and not mine, which is therefore written as it stands.
    Set("who", "Caller");
    Set("mine", "kept");
    EXPECT_EQ(Out("<ifunction ALIAS=f>Hello :who:mine<iEQ NAME=inner VALUE=1></ifunction>"
                  "<ifunccall ALIAS=f who=World>."),
              "Hello World:mine.");
    // What the function sets goes with its store, and the caller's who keeps its value after the
    // call passed another.
    EXPECT_FALSE(IsBlock(store, "inner"));
    EXPECT_EQ(block_find(store, "who"), std::string("Caller"));
    // The first pair is taken for ALIAS, wherever ALIAS stands.
    Out("<ifunction ALIAS=g>:alias/:who</ifunction>");
    EXPECT_EQ(Out("<ifunccall who=World ALIAS=g>"), "g/:who");
    EXPECT_EQ(Err("<ifunccall ALIAS=nothing>"), "750");
    // A function taken from a file has no body in the page and so needs no closer.
    Write("shop/f.vx", "from :who");
    EXPECT_EQ(Out("<ifunction ALIAS=h FILE=f.vx><ifunccall ALIAS=h who=file>"), "from file");
    // A failure inside the function ends the caller's text with its error output.
    Out("<ifunction ALIAS=bad>x<idefault NAME=none></ifunction>");
    // The failure is passed up: the caller's text ends at the call, so the b after it must not
    // appear.
    PageResult r = Page("a<ifunccall ALIAS=bad>b");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.output.find('b'), std::string::npos);
    EXPECT_NE(std::string(block_find(store, "i_priv_error")), "");
}

TEST_F(PageLanguage, RecursionEndsAtTheNestingBound) {
    struct Case {
        const char* page;
        bool failed;  // the request answers 500
    } const cases[] = {
        // A handler that fails inside itself is not run again.
        {"<iError>handled</iError><iMath A=1 B=0 O=/>", false},
        {"<iError>h<ifunction ALIAS=f><iMath A=1 B=0 O=/></ifunction><ifunccall ALIAS=f></iError>"
         "<iMath A=1 B=0 O=/>",
         true},
        // Past the bound no handler runs: it would only go deeper.
        {"<iError>handled</iError><iinclude NAME=self.vx>", true},
        {"<iError><iinclude NAME=self.vx></iError><iMath A=1 B=0 O=/>", true},
    };
    // Includes itself without a condition, so only the nesting bound can stop it.
    Write("shop/self.vx", "<iinclude NAME=self.vx>");
    for (const Case& c : cases) {
        // Each case has a store and a budget of its own, so that a handler set by one page cannot
        // run for the next and the answer of RequestFailed belongs to this page alone.
        Block* s = NewStore();
        RequestBudget budget;
        PageResult r = Page(c.page, s);
        // The page fails in each case, whether or not a handler ran. What differs is the answer of
        // the request as a whole, checked next.
        EXPECT_EQ(r.ok, 0) << c.page;
        EXPECT_EQ(RequestFailed(), c.failed) << c.page;
        // The handler's text may stand in the output or in the error text kept in the store, so
        // both are searched.
        std::string shown = r.output + block_find(s, "i_priv_error");
        EXPECT_EQ(shown.find("handled") != std::string::npos, !c.failed) << c.page << shown;
        // The depth must be counted back on each way out, the failing ones included; a remainder
        // would bring a later request to the bound too early.
        EXPECT_EQ(TagNesting(), 0) << c.page;
        block_free(s);
    }
}

TEST_F(PageLanguage, CommentsAndPauses) {
    // The text in the block is skipped and its tags are not run, so z is still undefined and
    // written as it stands.
    EXPECT_EQ(Out("a<iRem a note>b<iremblock><iEQ NAME=z VALUE=1>hidden</iremblock>c:z"), "abc:z");
    // A negative time is no error, and neither pause writes anything.
    EXPECT_EQ(Out("<inap TIME=-5><inap TIME=1>x"), "x");
}

TEST_F(PageLanguage, MacroLibrariesComeOnlyFromTheExtensionFolder) {
    talvern::test::RegistrySandbox registry("macro");
    winreg::Key key;
    ASSERT_EQ(key.create(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Dravik\\Vexil\\CurrentVersion"),
              winreg::ERROR_SUCCESS);
    // The test's libraries lie together in one folder, which is made the extension folder. A macro
    // then names its library by file name alone.
    std::string folder = std::filesystem::path(MACRO_LIBRARY).parent_path().string();
    ASSERT_EQ(key.setString("ExtensionDir", folder), winreg::ERROR_SUCCESS);
    // The library's constructor creates this file as it is loaded, so the file's presence tells
    // whether a load happened, whatever the tag reported.
    talvern::test::ScopedEnv mark("VEXIL_MACRO_MARK", dir.file("loaded"));
    // A library a visitor uploaded into the site: neither its name, its path
    // nor a climb out of the folder loads it, so its constructor never runs.
    std::filesystem::create_directories(dir.file("shop"));
    std::filesystem::copy_file(MACRO_LIBRARY, dir.file("shop/up.so"));
    // Both folders are made file roots, so the refusals below cannot come from the roots; they
    // show that a macro library is held to the extension folder alone.
    ScopedSettings roots([&](EngineSettings& s) { s.fileRoots = {folder, dir.path}; });
    for (std::string name :
         {std::string("up.so"), dir.file("shop/up.so"), std::string("../up.so"), std::string(MACRO_LIBRARY)})
        EXPECT_EQ(Err("<iMacro FILE=" + name + " PAGE=greeting>"), "1300") << name;
    // Must be asked before the first good load below, which creates the file for the rest of the
    // test.
    EXPECT_FALSE(std::filesystem::exists(dir.file("loaded")));

    Set("who", "there");
    // The library's text is Hi :who after its Decrypt, and it is then resolved like page text,
    // which puts in the value of who.
    EXPECT_EQ(Out("<iMacro FILE=macro_library.so PAGE=greeting>"), "Hi there");
    EXPECT_TRUE(std::filesystem::exists(dir.file("loaded")));
    EXPECT_EQ(Err("<iMacro FILE=none.so PAGE=greeting>"), "1300");
    // The steps fail with codes of their own: 160 when the library has no such page, 1320 when it
    // has no Decrypt, and 1330 when Decrypt throws. With refuse the library's own code, 170, is
    // passed on as the error.
    EXPECT_EQ(Err("<iMacro FILE=macro_library.so PAGE=nope>"), "160");
    EXPECT_EQ(Err("<iMacro FILE=macro_library_nodecrypt.so PAGE=greeting>"), "1320");
    EXPECT_EQ(Err("<iMacro FILE=macro_library.so PAGE=throw>"), "1330");
    EXPECT_EQ(Err("<iMacro FILE=macro_library.so PAGE=refuse>"), "170");
    EXPECT_EQ(Err("<iMacro PAGE=greeting>"), "710");
}

// --- formatting --------------------------------------------------------------

TEST_F(PageLanguage, PrintfFormatsOneValue) {
    // FMT is a printf format without its percent sign. The letter decides how the value is read: c
    // takes 65 as the character A, and 0 gives an empty text. The ld row goes past 32 bits, and
    // 2.25 to one place gives 2.2, as the tie goes to the even digit.
    struct Case {
        const char* fmt;
        const char* var;
        const char* out;
    } cases[] = {
        {"5.2f", "3.14159", " 3.14"}, {"05d", "42", "00042"}, {"x", "255", "ff"},
        {"-6s", "ab", "ab    "},      {"c", "65", "A"},       {"ld", "-9000000000", "-9000000000"},
        {"e", "1e3", "1.000000e+03"}, {"c", "0", ""},         {"+.1lf", "2.25", "+2.2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Out(std::string("<iPrintf FMT=") + c.fmt + " VAR=" + c.var + ">"), c.out) << c.fmt;
    // A width far above the usual: 299 blanks and then the digit must come out whole.
    EXPECT_EQ(Out("<iPrintf FMT=300d VAR=7>"), std::string(299, ' ') + "7") << "longer than a short result";
    // Refused before anything is formatted: no letter, more than one conversion, a percent sign of
    // its own, parts out of order, and very large widths or precisions. The ls form is refused
    // too; printf would take its argument for a pointer to wide characters.
    for (const char* bad : {"5.2", "%d", "ds", "ls", "df", "99999d", "5.99999f", "d5", ".2.3f", "lls"})
        EXPECT_EQ(Err(std::string("<iPrintf FMT=\"") + bad + "\" VAR=1>"), "1500") << bad;
    EXPECT_EQ(Err("<iPrintf VAR=1>"), "710");
}

// The fixed-point forms take a shorter way than printf: they write what
// printf writes, ties and extremes included.
TEST_F(PageLanguage, PrintfFixedPointWritesWhatPrintfWrites) {
    // Some values are ties that a double holds exactly, such as 0.125, and some only look like
    // ties: 2.675 is stored a little below and gives 2.67. Others are very large or tiny, have
    // signs on zero, spare zeros or a missing part, or are no plain decimals at all.
    const char* values[] = {"0.125",
                            "0.375",
                            "2.675",
                            "1.005",
                            "0.5",
                            "1.5",
                            "2.5",
                            "-0.0",
                            "-1.125",
                            "1e22",
                            "1e300",
                            "5e-324",
                            "123456.785",
                            "0.045",
                            "9.995",
                            "-7",
                            "abc",
                            "",
                            "3.14159",
                            "1e-7",
                            "99999999999999999999.5",
                            "12.5",
                            "007.50",
                            "-000.5",
                            "0",
                            "-0",
                            "5.",
                            "1234567890123.45",
                            "12345678901234.5",
                            "999999999999999",
                            "0.1",
                            " 12.5",
                            "+12.5",
                            "12.5x",
                            "1.25e1",
                            ".5",
                            "-.5",
                            "-",
                            "0.10",
                            "1.",
                            "00",
                            "-0.00"};
    // The precisions go from none up to 21 places, and one form has a width, so that short and
    // long results are both compared.
    for (const char* fmt : {".0f", ".1f", ".2f", ".3f", ".6f", ".17f", ".20f", ".21f", ".2lf", "8.2f"})
        for (const char* v : values) {
            // The longest result is 1e300 with 21 places: 301 digits, the point and the 21, 323
            // characters in all.
            char expected[512];
            // printf itself makes the expected text, from the number the value begins with, so no
            // rounding is written down by hand.
            std::snprintf(expected, sizeof expected, (std::string("%") + fmt).c_str(),
                          ascii::leadingDecimal(v));
            EXPECT_EQ(Out(std::string("<iPrintf FMT=") + fmt + " VAR=\"" + v + "\">"), expected)
                << fmt << " " << v;
        }
    // Plain decimals of up to 16 significant digits, as a database writes them.
    std::mt19937 random(7);
    for (int n = 0; n < 3000; ++n) {
        std::string v = random() % 4 == 0 ? "-" : "";
        int whole = static_cast<int>(random() % 14), fraction = static_cast<int>(random() % 5);
        // Runs up to whole itself, so even a 0 there gives one digit before the point. The first
        // digit may be 0, which adds values with leading zeros.
        for (int i = 0; i <= whole; ++i) v += static_cast<char>('0' + random() % 10);
        if (fraction) v += '.';
        for (int i = 0; i < fraction; ++i) v += static_cast<char>('0' + random() % 10);
        // The three precisions take turns, so each is met by a thousand of the values.
        const char* fmt = n % 3 == 0 ? ".2f" : n % 3 == 1 ? ".4f" : ".1f";
        char expected[512];
        std::snprintf(expected, sizeof expected, (std::string("%") + fmt).c_str(), ascii::leadingDecimal(v));
        EXPECT_EQ(Out(std::string("<iPrintf FMT=") + fmt + " VAR=" + v + ">"), expected) << fmt << " " << v;
    }
}

// A row template's iPrintf of a fixed-point form and an iif that chooses
// plain text are written without the executor: each row writes, and leaves
// in the store, what the tags run the usual way do, whatever the value
// holds and whatever the row's state.
TEST_F(PageLanguage, PlannedFormatsAndConditionsWriteWhatTheTagRunWrites) {
    // Beside the plain forms stand ones that differ in some small way: quotes, a width, a missing
    // format or variable, OUTVAR, an alias, nested or spare closers, a marker with a blank.
    // Several change the escaping or author state between two tags of one row, and several read
    // i_priv_tcall afterwards to show which tag ran last.
    const std::string templates[] = {
        "<td><iPrintf FMT=.2f VAR=:p></td>",
        "<iPrintf FMT=.0f VAR=:p>:i_priv_tcall|:VEXIL_PRIV_RECURSE<p>:i_priv_tcall",
        "<IPRINTF fmt=.3f var=:p><p>:p</p><iPrintf FMT=.1f VAR=:p>",
        "<iPrintf FMT=.2f VAR=:p OUTVAR=out>:out",
        "<iPrintf FMT=8.2f VAR=:p>|<iPrintf FMT=.25f VAR=:p>|<iPrintf FMT=.2f VAR=:missing>",
        "<iPrintf FMT=\".2f\" VAR=:p>|<iPrintf FMT=.2f VAR=\":p\">|<iPrintf VAR=:p>",
        "<iPrintf FMT=.2f VAR=:p><iset i_priv_author=true><iPrintf FMT=.2f VAR=:p>",
        "<iPrintf FMT=.2f VAR=:p><iset i_priv_escq=true><iPrintf FMT=.2f VAR=:p>",
        "<li><iif COND=:p><iElse> sold out</iif></li>|:i_priv_tcall|:i_priv_if",
        "<td><iif COND=:p>in stock<iElse>sold out</iif></td>:i_priv_tcall",
        "<iif COND=:p>yes</iif>:i_priv_tcall|<IIF cond=:p><iElse>no</IIF>",
        "<iif COND=:p>a<iElseIf COND=:q>b<iElse>c</iif>|<iif COND=:p>x:p<iElse>y</iif>",
        "<iif COND=:p>a<iElseIf COND=:q>b</iif>|<iif COND=:p>a<iElseIf>b</iif>|<iif "
        "COND=:p>a<iElseIf>b<iElse>c</iif>",
        "<iif COND=:p ALIAS=a>1<iElse ALIAS=a>2</iif ALIAS=a>|<iif COND=:p NOTCOND=1>n</iif>",
        "<iset i_priv_if=outer><iif COND=:p>t<iElse>f</iif>[:i_priv_if]",
        "<iif COND=:p>a\"b<iElse>c\"d</iif>|<iif COND=:p><iElse>x</IIF >:i_priv_tcall|:VEXIL_PRIV_RECURSE",
        "<iif COND=:p>t<iElse>:i_priv_if</iif>|<iif COND=:p>t<iElse>f<br></iif>|<iif COND=:p>t</iif></iif>",
        "<iif COND=:p><iElse></iif><iset i_priv_author=true><iif COND=:p>t<iElse>f</iif>",
    };
    // One row's start. Some values could be taken for part of the tag once put into its text: one
    // has a blank and an OUTVAR behind it, one is a reference, and one has alias within it. Others
    // are long, no number, or on the edge between true and false.
    struct Row {
        const char* p;
        bool author;
        bool escape;
        const char* recurse;  // VEXIL_PRIV_RECURSE before the row; null: absent
    } rows[] = {
        {"15", false, false, nullptr},
        {"2.675", false, false, "true"},
        {"-0.5", false, false, "false"},
        {"abc", false, false, "true"},
        {"", false, false, "true"},
        {"1 OUTVAR=out", false, false, "true"},
        {":q", false, false, "true"},
        {"1e300", false, false, "true"},
        {"oo", false, false, "true"},
        {"123456789012345678901234567890123456789012345678901234567890", false, false, nullptr},
        {"12.5", true, false, "true"},
        {"12.5", false, true, "true"},
        {"0", false, false, "true"},
        {"true", false, false, "true"},
        {"no", false, false, "true"},
        {"+1", false, false, "true"},
        {"xaliasx", false, false, "true"},
        {"-0", false, false, "true"},
        {"1", true, false, "true"},
    };
    // Both ways must leave the same in the store, the error variables included, so that a
    // template's later text reads the same whichever way was taken.
    auto state = [&] {
        std::string all;
        for (const char* name : {"i_priv_tcall", "VEXIL_PRIV_RECURSE", "out", "i_error", "i_priv_author",
                                 "i_priv_escq", "i_priv_error", "i_priv_if"})
            all += std::string(block_find(store, name)) + "|";
        return all;
    };
    auto reset = [&](const Row& row) {
        for (const char* name : {"i_priv_tcall", "VEXIL_PRIV_RECURSE", "out", "i_error", "i_priv_author",
                                 "i_priv_escq", "i_priv_error", "i_priv_if"})
            block_delete(store, name);
        // q stays 7 throughout: it serves the iElseIf conditions, and it is what the value :q
        // would become if it were resolved a second time.
        block_revise(store, "p", row.p);
        block_revise(store, "q", "7");
        // Added only when the row asks for it, since an absent variable is one of the starts to be
        // tried.
        if (row.recurse) block_add(store, "VEXIL_PRIV_RECURSE", row.recurse);
        if (row.author) block_add(store, "i_priv_author", "true");
        if (row.escape) block_add(store, "i_priv_escq", "true");
    };
    for (const std::string& source : templates) {
        // One plan serves all rows of its template, so it may keep nothing that belongs to a
        // single row.
        const TemplatePlan plan = PlanTemplate(source);
        for (const Row& row : rows) {
            // Both ways start from the same store: the usual one runs first and its state is
            // noted, then the row is set up again for the plan. Without the second reset the plan
            // would start from what the first way left.
            reset(row);
            vexil::test::PageRun fresh = vexil::test::Resolve(store, source);
            const std::string freshState = state();
            reset(row);
            char* output = nullptr;
            int ok = ResolvePlanned(store, plan, &output);
            EXPECT_EQ(ok, fresh.ok) << source << " / " << row.p;
            // The output may be left null and is then compared as empty text.
            EXPECT_EQ(output ? output : "", fresh.output) << source << " / " << row.p;
            EXPECT_EQ(state(), freshState) << source << " / " << row.p;
            MemFree(output);
        }
    }
}

TEST_F(PageLanguage, FormatFiltersABlock) {
    // Without a filter named, the tag takes out line ends and tabs and keeps the rest.
    EXPECT_EQ(Out("<iFormat>a\r\n\tb\nc</iFormat>."), "abc.");
    // The filter is known only after the block ran; the page moves past it.
    EXPECT_EQ(Err("<iFormat FILT=upper><iEQ NAME=ran VALUE=1>x</iFormat>"), "820");
    // Shows that the block was run before the filter was refused: its variable is set although the
    // tag failed.
    EXPECT_EQ(block_find(store, "ran"), std::string("1"));
    // The two conversions undo each other for letters both character sets have. A byte without a
    // counterpart becomes a question mark.
    EXPECT_EQ(Out("<iFormat FILT=tooem>\xC4\xE9\x80</iFormat>"), "\x8E\x82?");
    EXPECT_EQ(Out("<iFormat FILT=toansi>\x8E\x82\xB0</iFormat>"), "\xC4\xE9?");
    EXPECT_EQ(Err("<iFormat>open"), "730");
}

TEST_F(PageLanguage, SmallTextTags) {
    // Several rows fix results that are easy to break: ival stops at a small e but passes a
    // capital E through, and iisformat finds jp within jpg and says true when nothing is given.
    // Without CHR, istripchr returns its text unchanged.
    struct Case {
        const char* page;
        const char* out;
    } cases[] = {
        {"<ival SRC=12.5kg>", "12.5"},
        {"<ival SRC=abc>", "0"},
        {"<ival SRC=1e5>", "1"},
        {"<ival SRC=1E5>", "1E5"},
        {"<iisformat SRC=JPG FMT=gif,jpg,png>", "true"},
        {"<iisformat SRC=jp FMT=gif,jpg>", "true"},
        {"<iisformat SRC=bmp FMT=gif,jpg>", "false"},
        {"<iisformat>", "true"},
        {"<istripchr SRC=1,234,567 CHR=,>", "1234567"},
        {"<istripchr SRC=1,2>", "1,2"},
        {"<iFilt SRC=x>", ""},
        {"<irasconnection>", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Out(c.page), c.out) << c.page;
}

// Takes ints because a value such as 0xFF in braces would not convert to char without a narrowing
// error. The length comes from the list, so zero bytes are kept.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out += static_cast<char>(b);
    return out;
}

// A heading in large type, a hard return, a soft hyphen, a skipped
// variable-length code and bold text.
std::string WpcFixture() {
    // The first eight bytes end in a number stored low byte first, 16, the place where the text
    // starts; the eight zeros fill the gap up to it.
    std::string doc = Bytes({0xFF, 'W', 'P', 'C', 16, 0, 0, 0}) + std::string(8, '\0');
    doc += Bytes({0xC3, 0x00, 0xC3}) + "Title" + Bytes({0xC4, 0x00, 0xC4}) + "\n";
    doc += "one" + Bytes({0xA9}) + "two\n";
    // The skipped code carries its length, 2, low byte first, and then two letters that must not
    // show up in the result.
    doc += Bytes({0xD4, 0x00, 0x02, 0x00, 'a', 'b'}) + Bytes({0xC3, 0x0C, 0xC3}) + "bold" +
           Bytes({0xC4, 0x0C, 0xC4});
    return doc;
}

TEST_F(PageLanguage, ViewFileShowsAWordProcessorDocument) {
    Write("shop/doc.wp", WpcFixture());
    // Each piece of the fixture can be found again: the heading, a break for each line end, the
    // soft hyphen as a plain one, and the bold text. The letters a and b of the skipped code are
    // absent.
    EXPECT_EQ(Out("<iViewFile NAME=doc.wp>"), "<h1>Title</h1><br>one-two<br><b>bold</b>");
    Write("shop/plain.txt", "just text, long enough");
    // A file the tag cannot show does not fail the page. The output is empty and the store has the
    // reason: 2700 for a file of another kind, 2720 for this TYPE, and 920 for a missing file.
    EXPECT_EQ(Out("<iViewFile NAME=plain.txt>"), "");
    EXPECT_EQ(block_find(store, "i_error"), std::string("2700"));
    EXPECT_EQ(Out("<iViewFile NAME=doc.wp TYPE=DOC>"), "");
    EXPECT_EQ(block_find(store, "i_error"), std::string("2720"));
    EXPECT_EQ(Out("<iViewFile NAME=none.wp>x"), "x");
    EXPECT_EQ(block_find(store, "i_error"), std::string("920"));
}

TEST(WpcConverter, TruncatedDocumentsEndCleanly) {
    std::string doc = WpcFixture();
    std::string html;
    // Goes up to the full length, so the whole document is tried as well as each shorter beginning
    // of it.
    for (std::size_t cut = 0; cut <= doc.size(); ++cut) {
        // Exactly `cut` bytes, so that the sanitizer sees a read past them.
        std::vector<unsigned char> part(doc.begin(), doc.begin() + static_cast<long>(cut));
        WpcResult result = WpcToHtml(part.data(), part.size(), &html);
        // Eight bytes are enough to be known as such a document. With fewer it is refused; from
        // there on a cut, even in the middle of a code, only ends the text early.
        EXPECT_EQ(result, cut < 8 ? WpcResult::NotWpc : WpcResult::Converted) << cut;
    }
    // An offset or a skip beyond the end stops the text.
    std::string far = Bytes({0xFF, 'W', 'P', 'C', 0xFF, 0xFF, 0xFF, 0x7F}) + "text";
    EXPECT_EQ(WpcToHtml(reinterpret_cast<const unsigned char*>(far.data()), far.size(), &html),
              WpcResult::Converted);
    // The same string held text from the loop above, so this also shows that a conversion replaces
    // what was there.
    EXPECT_EQ(html, "");
    // The text starts right after the eight bytes. After a comes a code with the length 65535, far
    // past the end, so the b behind it is not reached.
    std::string skip = Bytes({0xFF, 'W', 'P', 'C', 8, 0, 0, 0}) + "a" + Bytes({0xD0, 0x00, 0xFF, 0xFF}) + "b";
    WpcToHtml(reinterpret_cast<const unsigned char*>(skip.data()), skip.size(), &html);
    EXPECT_EQ(html, "a");
}

// --- forms ------------------------------------------------------------------

TEST_F(PageLanguage, FormsBecomePostForms) {
    // A form without a method is written anew as a POST form, and an attribute the tag does not
    // know, such as class, is lost. A form that names POST itself passes through unchanged.
    EXPECT_EQ(Out("<form action=save.htm class=big>"), "<fOrM METHOD=\"POST\" ACTION=\"save.htm\" >");
    EXPECT_EQ(Out("<form METHOD=post action=x>"), "<form METHOD=post action=x>");
    EXPECT_EQ(Out("<FORM METHOD=POST>"), "<FORM METHOD=POST>");
    // With validate the given handler gives way to the engine's check. Without it, in the next
    // form, the handler is kept, and the attributes follow in a fixed order.
    EXPECT_EQ(Out("<form action=x onsubmit=check() validate=yes>"),
              "<fOrM METHOD=\"POST\" ACTION=\"x\" onSubmit=\"iv(this)\" >");
    EXPECT_EQ(Out("<form action=x onsubmit=check() name=f target=t>"),
              "<fOrM METHOD=\"POST\" ACTION=\"x\" TARGET=\"t\" NAME=\"f\" onSubmit=\"check()\" >");
    Block* scripts = block_create();
    // The stored text is put in front of the form that asks for validation; with no script store
    // set, as above, the form comes alone.
    block_add(scripts, "validate", "<s>");
    SetJavascriptStore(scripts);
    EXPECT_EQ(Out("<form action=x onsubmit=check() validate=yes>"),
              "<s><fOrM METHOD=\"POST\" ACTION=\"x\" onSubmit=\"iv(this)\" >");
    // Taken back before the block is freed, so that the engine is not left with a pointer to it.
    SetJavascriptStore(nullptr);
    block_free(scripts);
    Set("i_priv_leaveget", "true");
    EXPECT_EQ(Out("<form action=x>"), "<form action=x>");
    // Removed so that the form left alone below is the work of the setting and not of this
    // variable.
    block_delete(store, "i_priv_leaveget");
    ScopedSettings leave([](EngineSettings& s) { s.leaveGet = true; });
    EXPECT_EQ(Out("<form action=x>"), "<form action=x>");
    EXPECT_EQ(Out("<iInput NAME=a>"), "");
}

}  // namespace
}  // namespace vexil::data
