/*
 * Checks that pages of tags and colon variables resolve to the expected output, return value and
 * store contents, both when read afresh and when run through a plan. The fixture puts small stub
 * handlers on existing tag names, so a test can make a tag echo, fail, fault or assign at a chosen
 * point and read the effect from the output and the store. The plan tests resolve the same source
 * from equal stores both ways and compare what is written and left behind. At the end, the
 * functions that scan for tag text, tag names and aliases are called directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/core/block.h"
#include "engine/core/directives.h"
#include "engine/core/execute.h"
#include "engine/core/memory.h"
#include "engine/core/resolver.h"
#include "engine/core/settings.h"
#include "engine/core/tags.h"
#include "engine/core/tests/page_support.h"

namespace vexil {
namespace {

using test::IndexOf;
using test::Store;

// Shows the text the executor handed over after nested tags and colons were resolved: with b set
// to x, "<iforth :b>" gives "[iforth x]".
int Echo(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    // The old buffer is released and the handle nulled first, so BufSet starts from an empty
    // handle and not from a pointer to freed memory.
    MemFree(*output);
    *output = nullptr;
    return BufSet(store, output, (std::string("[") + text + "]").c_str());
}

// Fails with the code of its CODE attribute after producing some output.
int Fail(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    char* code = nullptr;
    // Without CODE the tag fails with 500; a CODE that is no number, such as the x that :b expands
    // to, becomes error 0.
    GetDirectiveResolved(text, store, "CODE", &code, "500");
    SetError(store, static_cast<int>(DecimalValue(code)));
    MemFree(code);
    // Text is written although the handler returns 0, so tests can see whether a failed tag's
    // output is kept, as in "apartial", or dropped, as under EHANDLE=inline.
    BufSet(store, output, "partial");
    return 0;
}

// Faults instead of returning; the tests expect the executor to turn this into error 90.
int Crash(const char*, Block*, char**, const char*, std::size_t*, std::size_t*) {
    return test::ReadUnmapped();
}

// Writes VALUE into the variable NAME.
int Assign(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    char* name = nullptr;
    char* value = nullptr;
    GetDirectiveResolved(text, store, "NAME", &name, "");
    GetDirectiveResolved(text, store, "VALUE", &value, "");
    // The result is held until both strings are released, then joined with that of BufSet, so a
    // failure of either fails the tag.
    int ok = block_revise(store, name, value);
    MemFree(name);
    MemFree(value);
    return BufSet(store, output, "") && ok;
}

// Copies what the page had written before the tag, which the executor offers in i_priv_pushdata;
// "ab<iclear>" therefore gives "abab".
int ShowPushData(const char*, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    return BufSet(store, output, block_find(store, "i_priv_pushdata"));
}

// Rebinds tag names to the stubs before each test: iforth echoes, ival fails, ibeep faults, iclear
// shows the pushed data and iset assigns. The handlers of iError, iResume and istop are not
// replaced.
struct Executor : ::testing::Test {
    test::CoreTags tags;
    Store s;
    void SetUp() override {
        SetTagHandler(IndexOf("iforth"), Echo);
        SetTagHandler(IndexOf("ival"), Fail);
        SetTagHandler(IndexOf("ibeep"), Crash);
        SetTagHandler(IndexOf("iclear"), ShowPushData);
        SetTagHandler(IndexOf("iset"), Assign);
        // Closers and markers, as the tag families register them.
        for (const char* marker : {"/iloop", "ielse", "irem"}) {
            // A plain tag such as <p> counts as index 0, so a marker must have an index above that
            // before a handler is put there.
            ASSERT_GT(IndexOf(marker), 0) << marker;
            SetTagHandler(IndexOf(marker), EmptyTagHandler);
        }
        // Tests that use s find x in :b; those that make a Store of their own must add b
        // themselves.
        block_add(s, "b", "x");
    }
    // Resolves in the shared store, so variables left by one run are still there for the next run
    // of the same test.
    test::PageRun run(const std::string& source) { return test::Resolve(s, source); }
    // Reads an absent variable as an empty string, so a test of absence has to use IsBlock.
    std::string var(const char* name) { return block_find(s, name); }
};

// A tag without a handler is written back with its colons expanded, also inside quotes, while a
// handled tag keeps a quoted colon: the href becomes "x", but iforth still gets ":b". Nested tags
// resolve from the inside out, and a ">" inside quotes does not close a tag.
TEST_F(Executor, PlainTagsPassThroughWithColonsExpanded) {
    struct Case {
        const char* source;
        const char* output;
    } cases[] = {
        {"<p class=:b>", "<p class=x>"},
        {"<a href=\":b\">", "<a href=\"x\">"},
        {"<!-- :b -->", "<!-- x -->"},
        {"</TABLE>", "</TABLE>"},
        {"<abcdefghijabcdefghijabcdefghijabc x>", "<abcdefghijabcdefghijabcdefghijabc x>"},
        {"<iforth x=\"a>b\">", "[iforth x=\"a>b\"]"},
        {"<iforth x=<iforth y>>", "[iforth x=[iforth y]]"},
        {"<iforth :b \":b\">", "[iforth x \":b\"]"},
    };
    for (const Case& c : cases) {
        test::PageRun r = run(c.source);
        EXPECT_EQ(r.ok, 1) << c.source;
        EXPECT_EQ(r.output, c.output) << c.source;
    }
}

// A template planned once writes, row after row, what resolving it anew
// writes, and leaves the store as that would, whatever the rows hold and
// whatever changes between them.
TEST_F(Executor, PlannedTemplatesFollowEachRowsStore) {
    const std::string templates[] = {
        "<tr><td>:a</td><td><iforth X=:a Y=\":a\"></td></tr>\n",
        "<b>\"</b>:a\"<i>:a</i><br> <hr>",
        "<iforth :a:b :missing :a. :c-d>",
        "<iforth V=:a><p>:out</p>",
        "<iforth X='a>b' :a><p>:i_priv_tcall<br>:i_priv_tcall",
        "<p><ival CODE=:b EHANDLE=inline><i>:i_error</i>",
        "<IFORTH :a><Irem :a>x</p>",
        "<iforth X=:b OUTVAR=out>:out<iforth X=:b>",
        "<iforth X=:b OUTVAR:b>",
        // Names' ends, case, quotes and colons without a name, in the text and in a tag.
        ":a_ :A. :a-:b\"x:a\"::b:",
        "<iforth X=:A_ Y=:b->:B.:",
        "<p>:" + std::string(600, 'n') + "</p>:a:" + std::string(511, 'm') + ":b",
        // The plain tags' marker read by any name's case; a value that ends an OUTVAR name.
        "<p>:I_PRIV_TCALL<iforth :b>:i_priv_tcall</p>:b<br>",
        "<iforth OUT:a><iforth X=:b><p>",
        // A tag between plain runs changes what they must check and how colons expand.
        "<p>:a<iset NAME=i_priv_author VALUE=true><p>:a</p>",
        "<p>:a<iset NAME=i_priv_escq VALUE=1><p>:a<iforth :a>",
        "<p>x<",
        // A handler's fault in a planned tag fails it as in any other.
        "<p>:a<ibeep X=:b><i>:i_error</i>",
        // Loop bodies and clauses: a closer or marker that does nothing
        // leaves its marks, read before and after it, after text or a tag.
        "<p>:a :b</p>\n</iLoop>",
        "x:i_priv_tcall</iLoop>:i_priv_tcall<p>:i_priv_tcall|:VEXIL_PRIV_RECURSE",
        "<iElse></iloop ALIAS=x>:i_priv_tcall<iRem note \"q\">:VEXIL_PRIV_RECURSE",
        "<iforth :a><iElse>:i_priv_tcall<p>:a<iset NAME=i_priv_author VALUE=true></iLoop><p>",
        "</iLoop OUTVAR=out>:out<iElse :a>:i_priv_tcall</iLoop outvar=:b>:x",
        ":a</iLoop><iset NAME=i_priv_escq VALUE=1></iLoop>:a<iRem :a>",
        // A link that carries a row's value: the pass-through writes it with
        // its values, expands a colon in the text it got once more, and may
        // find an OUTVAR there; its marker is read after it.
        "<li><a href=item?id=:a>:b</a> <p class=:b>:i_priv_tcall</li>",
        "<a title=\"x:b\" href=:a>|<a href=:b>",
        "<a href=:a id=:b x=:a y=:b z=:a>:b",
        "<a href=:missing>:b<a id=:b>",
        "<a href=:i_priv_tcall><a id=:b>:VEXIL_PRIV_RECURSE",
        "<iforth :b><a href=:a>:i_priv_tcall<a href=:b><iforth :a>",
        "<a href=:b><iset NAME=i_priv_author VALUE=true><a href=:b>",
        "<a href=:b><iset NAME=i_priv_escq VALUE=1><a href=:a>",
    };
    // Several values change what a tag means once expanded: "VAR=dest" turns "<iforth OUT:a>" into
    // "<iforth OUTVAR=dest>", "1 OUTVAR=out" adds an attribute the source lacks, and "id=:b"
    // brings in a further colon. "truer" and "false" probe whether a recurse mark is mistaken for
    // "true" by its start or its mere presence.
    struct Row {
        const char* a;
        const char* b;
        bool author;
        bool escape;
        const char* recurse;  // VEXIL_PRIV_RECURSE before the row; null: absent
    } rows[] = {
        {"x", "7", false, false, nullptr},       {"1 OUTVAR=out", "8", false, false, "true"},
        {"it's", "9", false, true, "false"},     {"\"q\" OUTVAR=out", "0", false, false, nullptr},
        {"y", "1", true, false, "true"},         {"z", "2", false, false, "truer"},
        {"VAR=dest", "3", false, false, "true"}, {"id=:b", "4", false, false, "true"},
        {"x", ":a:b", false, false, nullptr},
    };
    // Joins the variables a run may write, OUTVAR targets included, in a fixed order, so one
    // comparison covers them and a failure prints them together.
    auto state = [&] {
        return var("i_priv_tcall") + "|" + var("VEXIL_PRIV_RECURSE") + "|" + var("out") + "|" + var("dest") +
               "|" + var("i_error") + "|" + var("i_priv_author") + var("i_priv_escq") + "|" +
               var("i_priv_error");
    };
    // Brings s back to the row's starting point before each of the two runs. The deletes come
    // first, so a null recurse or a false flag leaves its variable absent and nothing from the
    // previous run remains.
    auto reset = [&](const Row& row) {
        for (const char* name : {"i_priv_tcall", "VEXIL_PRIV_RECURSE", "out", "dest", "i_error",
                                 "i_priv_author", "i_priv_escq", "i_priv_error"})
            block_delete(s, name);
        if (row.recurse) block_add(s, "VEXIL_PRIV_RECURSE", row.recurse);
        if (row.author) block_add(s, "i_priv_author", "true");
        if (row.escape) block_add(s, "i_priv_escq", "true");
    };
    for (const std::string& source : templates) {
        // One plan serves all nine rows, so a value of one row fixed into the plan would show as
        // wrong output in a later row.
        const TemplatePlan plan = PlanTemplate(source.c_str());
        for (const Row& row : rows) {
            block_revise(s, "a", row.a);
            block_revise(s, "b", row.b);
            reset(row);
            test::PageRun fresh = run(source);
            // Saved now because both runs share s and the next reset wipes these variables.
            const std::string freshState = state();
            reset(row);
            char* output = nullptr;
            int ok = ResolvePlanned(s, plan, &output);
            EXPECT_EQ(ok, fresh.ok) << source << " / " << row.a;
            // A handle that is still null counts as empty output.
            EXPECT_EQ(output ? output : "", fresh.output) << source << " / " << row.a;
            EXPECT_EQ(state(), freshState) << source << " / " << row.a;
            MemFree(output);
        }
    }
}

// A closer planned as one that does nothing still fails as any tag when
// the engine turned it off.
TEST_F(Executor, PlannedClosersFailWhenTurnedOff) {
    char name[] = "/iloop";
    DisableTag(name);
    // The closer was turned off as "/iloop" and is spelled "/iLoop" here, since tag names match
    // without regard to case.
    const std::string source = "<p>:b</p></iLoop>after";
    test::PageRun fresh = run(source);
    const std::string freshError = var("i_error");
    // The fresh run's errors are removed; otherwise the planned run could pass on values it never
    // set.
    block_delete(s, "i_error");
    block_delete(s, "i_priv_error");
    const TemplatePlan plan = PlanTemplate(source.c_str());
    char* output = nullptr;
    EXPECT_EQ(ResolvePlanned(s, plan, &output), fresh.ok);
    EXPECT_EQ(output ? output : "", fresh.output);
    EXPECT_EQ(var("i_error"), freshError);
    // Pins the code for a tag that is turned off, since the comparison above would also hold if
    // both runs agreed on a wrong value.
    EXPECT_EQ(freshError, "140");
    MemFree(output);
}

TEST_F(Executor, TagBookkeeping) {
    run("<iforth>");
    // The mark is twice the tag's index plus one; a plain tag counts as index 0 and so leaves 1,
    // as the check after "<p>" shows.
    EXPECT_EQ(var("i_priv_tcall"), std::to_string(2 * IndexOf("iforth") + 1));
    EXPECT_EQ(var("VEXIL_PRIV_RECURSE"), "true");
    // s still holds the first run's mark, which must go before the test can show that a plain tag
    // does not set it.
    block_delete(s, "VEXIL_PRIV_RECURSE");
    run("<p>");
    EXPECT_EQ(var("i_priv_tcall"), "1");
    EXPECT_FALSE(IsBlock(s, "VEXIL_PRIV_RECURSE"));
    EXPECT_EQ(run("ab<iclear>").output, "abab");
}

TEST_F(Executor, OutvarAndAuthorMode) {
    // OUTVAR sends the output to v and leaves nothing in the tag's place; the text after the bar
    // shows that v can be read at once.
    EXPECT_EQ(run("<iforth OUTVAR=v>|:v").output, "|[iforth OUTVAR=v]");
    block_add(s, "i_priv_author", "true");
    // In author mode a handled tag is written out with its colons expanded and then followed by
    // its output.
    EXPECT_EQ(run("<iforth :b></iAuthor>").output, "<iforth x>[iforth x]</iAuthor>");
}

TEST_F(Executor, UntrappedErrorsLeaveTheBuiltInPage) {
    // A named tag left open gives error 720 and keeps the text before it; the error page goes to
    // i_priv_error, apart from the output.
    test::PageRun r = run("x<foo");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.output, "x");
    EXPECT_EQ(var("i_error"), "720");
    EXPECT_EQ(var("i_priv_error"), BuiltInErrorPage());
    // A backward search from position 0 can match only at the start, so a result of 0 means the
    // page begins with this text.
    EXPECT_EQ(std::string(BuiltInErrorPage())
                  .rfind("<HTML><BODY BGCOLOR=WHITE TEXT=BLACK><FONT SIZE=+3><CENTER>"
                         "Error Ocurred - No Error Handling Specified.  </CENTER>",
                         0),
              0u);
    EXPECT_FALSE(IsBlock(s, "i_priv_redir"));

    Store other;
    // A "<" that ends the page also makes the result 0, but no error is recorded, unlike "<foo",
    // where a name follows.
    r = test::Resolve(other, "abc<");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.output, "abc");
    EXPECT_FALSE(IsBlock(other, "i_error"));
    EXPECT_FALSE(IsBlock(other, "i_priv_error"));
}

TEST_F(Executor, FailedTagDetailAndInlineHandling) {
    block_add(s, "i_path", "/w/p.vx");
    // CODE=:b expands to CODE=x, whose number is 0, so i_error reads 0. Inline handling drops
    // "partial" and goes on with the page, which ends in success.
    test::PageRun r = run("<ival CODE=:b EHANDLE=inline>after :i_error");
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.output, "after 0");
    EXPECT_EQ(var("i_errordetail"), "Error Code : 0<br>/w/p.vx<br>ival CODE=x EHANDLE=inline<br>");
    // The EHANDLE value is matched without regard to case, and a stop handled inline, whose code
    // is 10, no longer ends the page.
    EXPECT_EQ(run("<istop EHANDLE=INLINE>after :i_error").output, "after 10");
    EXPECT_FALSE(IsBlock(s, "i_priv_error"));
}

TEST_F(Executor, StopsAndBreaksEndQuietly) {
    // These codes end the page with result 0 and keep the failed tag's output, yet put no error
    // page in the store.
    for (const char* code : {"10", "360", "370", "3210"}) {
        Store own;
        test::PageRun r = test::Resolve(own, std::string("a<ival CODE=") + code + ">b");
        EXPECT_EQ(r.ok, 0) << code;
        EXPECT_EQ(r.output, "apartial") << code;
        EXPECT_STREQ(block_find(own, "i_priv_error"), "") << code;
    }
    EXPECT_EQ(run("a<istop>b").output, "a");
    Store loop;
    // Code 770 gets a stricter check: the variable must not exist at all, which an empty string
    // from block_find could not prove.
    test::PageRun r = test::Resolve(loop, "a<ival CODE=770>b");
    EXPECT_EQ(r.ok, 0);
    EXPECT_FALSE(IsBlock(loop, "i_priv_error"));
}

TEST_F(Executor, ErrorHandlerRunsOnce) {
    // The page's output is "a" and the handler's text "H720" stands in i_priv_error; the two are
    // joined only for this comparison.
    test::PageRun r = run("<iError>H:i_error</iError>a<x");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.output + var("i_priv_error"), "aH720");

    Store resumed;
    // iResume goes on after the failed tag: "partial" stays, the handler's R is discarded and the
    // result is 1. i_priv_resume must be gone afterwards.
    r = test::Resolve(resumed, "<iError>R<iResume></iError>a<ival>b<iforth>");
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.output, "apartialb[iforth]");
    EXPECT_STREQ(block_find(resumed, "i_priv_error"), "");
    EXPECT_FALSE(IsBlock(resumed, "i_priv_resume"));

    Store block;
    // ABORT=Block ends the page at the failed tag, so b is missing, yet the result is success.
    r = test::Resolve(block, "<iError><iResume ABORT=Block></iError>a<ival>b");
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.output, "apartial");

    Store twice;
    // The first error uses up the handler; the second, 501, is not resumed, so c is never written.
    r = test::Resolve(twice, "<iError>H<iResume></iError>a<ival>b<ival CODE=501>c");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.output, "apartialbpartial");

    Store stopped;
    // The stop inside the handler overrides the iResume before it, so the page fails and H remains
    // as the error text.
    r = test::Resolve(stopped, "<iError>H<iResume><istop></iError>a<ival>b");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.output, "apartial");
    EXPECT_STREQ(block_find(stopped, "i_priv_error"), "H");

    Store unclosed;
    // An iError without its closer fails the page, and no handler text is stored.
    r = test::Resolve(unclosed, "a<iError>H");
    EXPECT_EQ(r.ok, 0);
    EXPECT_FALSE(IsBlock(unclosed, "i_priv_evexil"));
}

TEST_F(Executor, ResumeReadsItsQuotedAttribute) {
    // i_priv_resume takes the ABORT value, or "tag" when there is none; the quoted ">" is part of
    // the value.
    EXPECT_EQ(run("<iResume ABORT=\"a>b\">:i_priv_resume").output, "a>b");
    EXPECT_EQ(run("<iResume>:i_priv_resume").output, "tag");
}

TEST_F(Executor, ClearedOutputIsDiscardedOnError) {
    // With i_priv_clear set, an error throws away what was written, so both "abc" and "partial"
    // vanish. The text in i_priv_evexil serves as the error handler.
    block_add(s, "i_priv_clear", "true");
    block_add(s, "i_priv_evexil", "E");
    test::PageRun r = run("abc<ival>def");
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(var("i_priv_error"), "E");
}

TEST_F(Executor, RedirectToTheErrorPage) {
    // With noErrorPage set, an error that the page does not handle also leaves a redirect to that
    // address; the built-in page is still stored beside it.
    test::ScopedSettings settings([](EngineSettings& e) { e.noErrorPage = "/err.vx"; });
    block_add(s, "i_path", "/w/a b.vx");
    run("x<foo");
    EXPECT_EQ(var("i_priv_protocol_status"), "302");
    // Values are percent-encoded, a slash as %2F and a space as %20, and i_sqlerrortext is sent
    // even when it is empty.
    EXPECT_EQ(
        var("i_priv_redir"),
        "/err.vx?i_error=720&i_errortext=Tag%20Not%20Closed&i_prevpage=%2Fw%2Fa%20b.vx&i_sqlerrortext=");
    EXPECT_EQ(var("i_priv_error"), BuiltInErrorPage());

    Store longer;
    // A path of 2001 characters alone exceeds the limit, so the redirect must be cut to 1024.
    block_add(longer, "i_path", ("/" + std::string(2000, 'p')).c_str());
    test::Resolve(longer, "<ival>");
    EXPECT_EQ(std::strlen(block_find(longer, "i_priv_redir")), 1024u);
}

TEST_F(Executor, FaultsAndDisabledTagsFailTheTag) {
    EXPECT_EQ(run("<ibeep EHANDLE=inline>after :i_error").output, "after 90");
    test::PageRun r = run("<ibeep>");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(var("i_priv_error"), BuiltInErrorPage());
    char name[] = "iforth";
    DisableTag(name);
    EXPECT_EQ(run("<iforth EHANDLE=inline>:i_error").output, "140");
}

TEST_F(Executor, NestingIsBounded) {
    std::string deep;
    // Each tag opens inside the attribute of the one before. The whole nest yields nothing, and
    // only the x ahead of it is kept.
    for (int i = 0; i < 5000; ++i) deep += "<b x=";
    deep += std::string(5000, '>');
    test::PageRun r = run("x" + deep + "y");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.output, "x");
    EXPECT_EQ(var("i_error"), "830");
    EXPECT_EQ(var("i_priv_error"), BuiltInErrorPage());

    // The MaxNesting default is 64 levels.
    Store fine;
    std::string sixty;
    // Sixty levels stay within the bound, and since the tags are plain, the nest must come back
    // unchanged.
    for (int i = 0; i < 60; ++i) sixty += "<b x=";
    sixty += std::string(60, '>');
    r = test::Resolve(fine, sixty);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.output, sixty);
}

TEST_F(Executor, ErrorLogHidesSecretsInTheDump) {
    test::TempDir dir;
    std::string log = dir.file("errors.log");
    test::ScopedSettings settings([&](EngineSettings& e) {
        e.errorLog = true;
        e.errorLogPath = log;
    });
    block_add(s, "i_path", "/w/p.vx");
    block_add(s, "i_priv_post", "password=hunter2");
    block_add(s, "i_http_HTTP_AUTHORIZATION", "Basic c2VjcmV0");
    // Variables named like a cookie must be hidden, here sid and token. The second is written
    // %74oken, where %74 encodes the letter t, so cookie names have to be decoded before they are
    // compared.
    block_add(s, "i_http_HTTP_COOKIE", "sid=abc123; %74oken=t0k3n");
    block_add(s, "sid", "abc123");
    block_add(s, "token", "t0k3n");
    // An ordinary variable must still appear in full, or a dump that hid everything would pass.
    block_add(s, "visible", "shown");
    run("<ibeep>");
    std::string text = test::ReadFile(log);
    EXPECT_NE(text.find("Error Code : 90\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/w/p.vx\r\n"), std::string::npos);
    EXPECT_NE(text.find("visible shown\r\n"), std::string::npos);
    EXPECT_NE(text.find("i_priv_post (hidden)\r\n"), std::string::npos);
    EXPECT_NE(text.find("i_http_HTTP_AUTHORIZATION (hidden)"), std::string::npos);
    EXPECT_NE(text.find("sid (hidden)\r\n"), std::string::npos);
    EXPECT_NE(text.find("token (hidden)\r\n"), std::string::npos);
    // Searches the whole log for the values, so one that leaks through another line is found too.
    for (const char* secret : {"hunter2", "c2VjcmV0", "abc123", "t0k3n"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// Pages of up to 23 pieces, drawn from the seed on.
struct RandomPages {
    template <std::size_t N>
    RandomPages(const char* const (&pieces)[N], unsigned seed) : pieces(pieces), count(N), seed(seed) {}
    // Points into the caller's array without copying it, so the array must outlive this object;
    // the tests pass static ones.
    const char* const* pieces;
    std::size_t count;
    unsigned seed;
    // A linear congruential generator that wraps modulo 2^32. It returns bits 16 to 30, a value
    // from 0 to 32767, because the low bits of such a generator repeat after short periods.
    unsigned draw() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; }
    std::string next() {
        std::string page;
        // The length is drawn once, before the pieces, and may be 0. From seed 18 the first draw
        // is 8177, and 8177 % 24 gives 17 pieces.
        for (int n = static_cast<int>(draw() % 24); n > 0; --n) page += pieces[draw() % count];
        return page;
    }
};

// Pages made of the characters the resolver and executor treat specially.
TEST_F(Executor, RandomPagesResolveWithoutFaults) {
    static const char* const kPieces[] = {"<",     ">",     ":",      "\"",        "'",
                                          "`",     "b",     "i$",     "i_",        "iforth",
                                          "ival ", "ibeep", "iError", "/iError",   "iResume ABORT=block",
                                          "istop", " ",     "=",      "OUTVAR=v ", "EHANDLE=inline ",
                                          "-",     "!--",   "\r\n"};
    // The fixed seed yields the same pages on each run, so a page that fails can be reproduced.
    RandomPages pages(kPieces, 18);
    for (int round = 0; round < 3000; ++round) {
        const std::string page = pages.next();
        Store own;
        // The value holds both a colon name and a "<", to show what happens if expanded text is
        // read again as page text.
        block_add(own, "b", "x:b<");
        char* output = nullptr;
        ResolveVexil(own, page.c_str(), &output);
        // The result is not checked, since a random page may rightly fail; an output must be set
        // even for an empty page.
        ASSERT_NE(output, nullptr) << page;
        MemFree(output);
    }
}

// What a resolution leaves that a page or the request reads afterwards.
std::string Marks(Block* store) {
    // An absent variable is written as "(none)", so it differs from one that is present but empty.
    std::string marks;
    for (const char* name :
         {"i_error", "i_priv_error", "i_priv_tcall", "VEXIL_PRIV_RECURSE", "i_priv_dorecurse", "i_priv_cache",
          "i_priv_resume", "i_errordetail", "v", "i_priv_author"})
        marks += std::string(name) + "=" + (IsBlock(store, name) ? block_find(store, name) : "(none)") + "|";
    return marks;
}

// A page resolved through the plan the thread keeps of it writes, fails and
// leaves the store as its fresh resolution does, request after request.
TEST_F(Executor, AKeptPagePlanResolvesAsThePageDoesAfresh) {
    // Seventy levels pass the default bound of 64, so the plan must fail on this page just as
    // fresh resolving does.
    std::string deep;
    for (int i = 0; i < 70; ++i) deep += "<b x=";
    deep += std::string(70, '>');
    const std::string pages[] = {
        "<!vexil><p>1 :b</p>\n<p>2 :b</p>\n<p>3 :b</p>\n",
        "<!VEXIL CACHE=true RECURSE=true><table><tr><td>:b</td></tr></table>",
        // Case, unknown names, a name longer than any tag's.
        "<P>:b</P><Br/><IFORTH :b><iForth><abcdefghijabcdefghijabcdefghijabc x><i_b>",
        // "<" in text, at the end, and a tag left open.
        "<p>a < b <= c</p>1<2 and 3>2 x<",
        "<p>:b</p>x<foo",
        // Comments, quotes across tags, and tags inside quoted values.
        "<!-- :b <iforth> --><!--x--><p>",
        "<p>\"<iforth>\"</p>\"<b>:b\"<iforth :b><a href=\"x:b\">:b</a>",
        "<p \"a>b\">:b</p><iforth X=\"a>b\" Y=<p>>\"<p>\"<iforth>\"",
        // Errors: handled, inline, the built-in page, a fault, a stop.
        "<iError>H:i_error</iError><p>a<x",
        "<p><ival CODE=:b EHANDLE=inline>after :i_error</p><br>",
        "<p>a<ival>b</p>",
        "<iError>R<iResume></iError><p>a<ival>b</p><iforth>",
        "<p><ibeep></p>",
        "<p>a<istop></p>b",
        // A clear, OUTVAR, the author mode turned on midway, closers.
        "ab<p><iclear></p>",
        "<p><iforth OUTVAR=v>:v</p>",
        "<p>:b<iset NAME=i_priv_author VALUE=true><p>:b</p></iAuthor><p>",
        "<p></iLoop>:i_priv_tcall</p><iElse>:VEXIL_PRIV_RECURSE",
        // Past the nesting bound.
        "<p>" + deep + "</p>",
        // Tags of no known name carrying variables: in and out of quotes,
        // one not found, OUTVAR, a value that holds a colon, author mode.
        "<ul><li><a href=item?id=:b>:b</a> <b title=:b class=\"c:b\" x=:b:b>y</b></li></ul>",
        "<a href=:nosuch>:nosuch<a x=:b\"y\"z=:b>",
        "<a OUTVAR=v href=:b>[:v]<a x=:b OUTVAR=:b>",
        "<iset NAME=c VALUE=\":b:i_priv_tcall\"><a href=:c>",
        "<a href=:b><iset NAME=i_priv_author VALUE=true><a href=:b></iAuthor><a href=:b>",
    };
    for (const std::string& page : pages) {
        Store fresh;
        block_add(fresh, "b", "x");
        test::PageRun expected = test::Resolve(fresh, page);
        for (int request = 1; request <= 3; ++request) {
            Store own;
            block_add(own, "b", "x");
            // ResolvePage takes a writable buffer, so each request gets its own copy and the page
            // used for lookups and messages stays unchanged.
            std::string text = page;
            char* output = nullptr;
            int ok = ResolvePage(own, text.data(), &output);
            EXPECT_EQ(ok, expected.ok) << page << " / " << request;
            EXPECT_EQ(output ? output : "", expected.output) << page << " / " << request;
            EXPECT_EQ(Marks(own), Marks(fresh)) << page << " / " << request;
            MemFree(output);
        }
        // Each request ran through the plan, the later ones through the one kept.
        EXPECT_FALSE(KeptPagePlan(page)->rewritesItself) << page;
        // Two lookups must give the same plan object; one built anew for each call would compare
        // unequal.
        EXPECT_EQ(KeptPagePlan(page), KeptPagePlan(page)) << page;
    }
}

// A page's kept plan records which names are no tags: once the tag table
// names one, the page runs it.
TEST_F(Executor, AKeptPagePlanFollowsTheTagTable) {
    std::string page = "<p><inewtag :b></p>";
    auto resolve = [&] {
        char* output = nullptr;
        ResolvePage(s, page.data(), &output);
        std::string written = output ? output : "";
        MemFree(output);
        return written;
    };
    EXPECT_EQ(resolve(), "<p><inewtag x></p>");
    // The repeat runs on the kept plan, so the registration below meets a plan that already treats
    // the name as no tag.
    EXPECT_EQ(resolve(), "<p><inewtag x></p>");
    char name[] = "inewtag";
    ASSERT_EQ(RegisterTag(name, IndexOf("iforth"), Echo), 1);
    EXPECT_EQ(resolve(), "<p>[inewtag x]</p>");
}

// Pages made of the characters the resolver and executor treat specially
// resolve through a plan as they do afresh.
TEST_F(Executor, RandomPagesResolveThroughAPlanAsAfresh) {
    static const char* const kPieces[] = {
        "<",         ">",
        ":b",        ":",
        "\"",        "'",
        "`",         "b",
        "i_",        "p",
        "/p",        "iforth",
        "ival ",     "ibeep",
        "iError",    "/iError",
        "iResume",   "istop",
        " ",         "=",
        "OUTVAR=v ", "EHANDLE=inline ",
        "-",         "!--",
        "\r\n",      "/iLoop",
        "iElse",     "iset NAME=i_priv_author VALUE=1 ",
        "iclear",    ":i_priv_tcall",
        "a href=:b", "x=:b:b ",
    };
    RandomPages pages(kPieces, 29);
    for (int round = 0; round < 3000; ++round) {
        const std::string page = pages.next();
        Store fresh;
        block_add(fresh, "b", "x:b<");
        test::PageRun expected = test::Resolve(fresh, page);
        Store planned;
        block_add(planned, "b", "x:b<");
        const TemplatePlan plan = PlanTemplate(page);
        char* output = nullptr;
        int ok = ResolvePlanned(planned, plan, &output);
        // Stops at the first page that differs, since one mismatch is enough to name the page.
        ASSERT_EQ(ok, expected.ok) << page;
        ASSERT_EQ(output ? output : "", expected.output) << page;
        ASSERT_EQ(Marks(planned), Marks(fresh)) << page;
        MemFree(output);
    }
}

TEST(Scanners, TagTextQuotesAndDepth) {
    test::ErrorTables tables;
    Store s;
    struct Case {
        const char* page;
        bool quotes;
        const char* text;
        std::size_t next;
    } cases[] = {
        {"<a b>c", true, "a b", 5},        {"<a x='>'>c", true, "a x='>'", 9},
        {"<a x='>'>c", false, "a x='", 7}, {"<a <b> c>d", false, "a <b> c", 9},
        {"<a \"'\">", true, "a \"'\"", 7},
    };
    for (const Case& c : cases) {
        char* text = nullptr;
        // Goes in as the position of "<" and comes back just past the closing ">". In "<a x='>'>c"
        // that is 9 with quotes respected, but 7 without, where the quoted ">" at 6 closes the
        // tag.
        std::size_t at = 0;
        ASSERT_EQ(GetTagText(s, c.page, &text, &at, c.quotes), 1) << c.page;
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(at, c.next) << c.page;
        MemFree(text);
    }
    char* text = nullptr;
    std::size_t at = 0;
    // The open quote hides the ">", so the tag counts as unclosed and the position must stay where
    // it was.
    EXPECT_EQ(GetTagText(s, "<a \"b>", &text, &at, true), 0);
    EXPECT_STREQ(block_find(s, "i_error"), "720");
    EXPECT_EQ(at, 0u);
    MemFree(text);
}

TEST(Scanners, FindTagsAndAliases) {
    test::CoreTags tags;
    Store s;
    const char* page = "<iloopx><ILOOP><iloop ALIAS=b>x</iloop> <iloop\tALIAS=\"B\" >";
    std::size_t at = 0, end = 0;
    // "<iloopx>" is passed over because the name must end where the tag's name ends. The first
    // position is that of the name, after the "<", and the second that of the closing ">".
    ASSERT_EQ(FindTagInPage(s, page, "iloop", &at, &end), 1);
    EXPECT_EQ(at, 9u);
    EXPECT_EQ(end, 14u);
    at = 0;
    ASSERT_EQ(FindAliasedTag(s, page, "iloop", "B", &at, &end), 1);
    EXPECT_EQ(at, 16u);
    // Searching on from the last match's end finds the next tag; the alias matches whatever its
    // case or quotes, and a tab may follow the name.
    at = end;
    ASSERT_EQ(FindAliasedTag(s, page, "iloop", "b", &at, &end), 1);
    EXPECT_EQ(page[end], '>');
    EXPECT_EQ(page[at + 5], '\t');
    at = end;
    EXPECT_EQ(FindAliasedTag(s, page, "iloop", "b", &at, &end), 0);
    at = 0;
    // A page that ends right after the name holds no tag and records no error; with a space after
    // the name it is an unclosed tag, error 720.
    EXPECT_EQ(FindTagInPage(s, "x <iwhile", "iwhile", &at, &end), 0);
    EXPECT_FALSE(IsBlock(s, "i_error"));
    EXPECT_EQ(FindTagInPage(s, "x <iwhile a", "iwhile", &at, &end), 0);
    EXPECT_STREQ(block_find(s, "i_error"), "720");
}

}  // namespace
}  // namespace vexil
