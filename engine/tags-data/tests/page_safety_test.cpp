// Pages written to break the engine: handlers that change themselves while
// they run, and values that try to climb out of what a tag may touch.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/globals.h"
#include "engine/core/memory.h"
#include "engine/core/settings.h"
#include "engine/core/tests/page_support.h"
#include "engine/core/tests/support.h"
#include "engine/tags-data/register.h"

namespace vexil::data {
namespace {

class PageSafety : public ::testing::Test {
protected:
    vexil::test::CoreTags core;
    vexil::test::TempDir dir;
    vexil::test::Store store;

    PageSafety() {
        InitOperatorTable();
        RegisterDataTags();
        GlobalVarsCreate();
        block_add(store, "i_path", (dir.path + "/page.vx").c_str());
    }
    ~PageSafety() override { GlobalVarsFree(); }
};

// The handler's own text is read while its tags run; tags that replace or
// remove it must not pull it from under the reader (AddressSanitizer shows
// the read of freed memory).
TEST_F(PageSafety, HandlersThatReplaceThemselves) {
    struct Case {
        const char* page;
        const char* error;  // the handler's output left as the page's error text
    } const cases[] = {
        {"<!vexil><iError>X<iError>Y</iError><iMath A=1 B=0 O=/>", "X"},
        {"<!vexil><iError>X<iundefine i_priv_evexil>Y</iError><iMath A=1 B=0 O=/>", "XY"},
        {"<!vexil><iError>X<iEQ NAME=i_priv_evexil VALUE=zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz>Y</iError>"
         "<iMath A=1 B=0 O=/>",
         "XY"},
    };
    for (const Case& c : cases) {
        vexil::test::Store s;
        block_add(s, "i_path", (dir.path + "/page.vx").c_str());
        vexil::test::PageRun run = vexil::test::Resolve(s, c.page);
        EXPECT_EQ(run.ok, 0) << c.page;
        EXPECT_EQ(std::string(block_find(s, "i_priv_error")).substr(0, std::strlen(c.error)), c.error)
            << c.page;
    }
}

// A figure of this process's memory from /proc (VmRSS, VmHWM), in KiB.
long StatusKib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Tags that repeat or pad build texts many times larger than what the page
// wrote: each fails with 110 at the request's budget (or refuses the count
// with its own error) before it builds more than the budget holds.
TEST_F(PageSafety, TextsThatRepeatOrPadStopAtTheBudget) {
    // What the cases add is measured, not the test program itself, whose
    // size moves with what it links.
    const long before = StatusKib("VmRSS");
    vexil::test::ScopedSettings budget([](EngineSettings& e) { e.requestMemory = 4 << 20; });
    std::string widths;
    for (int i = 0; i < 2000; ++i) widths += "%4000Y";
    struct Case {
        std::string page;
        const char* error;
    } const cases[] = {
        // Padding and justifying.
        {"<iStrRPad SRC=a NUM=100000000>", "110"},
        {"<iStrRPad SRC=a NUM=4294967297>", "110"},
        {"<iStrLPad SRC=a NUM=4294967297>", "110"},
        {"<iStrLPad SRC=a NUM=18446744073709551617>", "110"},
        {"<iStrJust SRC=a LEN=100000000 TYPE=right>", "110"},
        {"<iStrJust SRC=a LEN=4294967297>", "110"},
        // Replacing: each hit grows by the new text.
        {"<iReplace VAR=many SRC=a DST=:wide>", "110"},
        {"<iClean SRC=:many a=:wide>", "110"},
        {"<iregexreplace SRC=:many REGEX=a NEWTEXT=:wide MAX=4294967297>", "110"},
        // A match a byte: the list of matches outgrows the text.
        {"<iregexreplace SRC=:huge REGEX=a NEWTEXT=b MAX=99999999999>", "110"},
        // Loops append a pass of the body each time.
        {"<iLoop INITIAL=1 FINAL=1000>:wide</iLoop>", "110"},
        {"<iEQ NAME=go VALUE=true><iWhile ALIAS=go>:wide</iWhile ALIAS=go>", "110"},
        // A separator repeated once an item.
        {"<ilistcreate NAME=l><iLoop INITIAL=1 FINAL=200><ilistinsert NAME=l ITEM=x></iLoop>"
         "<ilistget NAME=l OP=all SEP=:wide>",
         "110"},
        // Field widths of the date's format.
        {"<iDate FMT=\"" + widths + "\">", "110"},
        // Escaping and linking grow each bracket and each address.
        {"<vexildecode SRC=:brackets>", "110"},
        {"<iLink SRC=\":addresses\">", "110"},
        // A printf field wider than any value needs is refused as a format.
        {"<iPrintf FMT=4294967297d VAR=1>", "1500"},
        {"<iPrintf FMT=.4294967297f VAR=1>", "1500"},
        {"<iPrintf FMT=-4294967297s VAR=x>", "1500"},
    };
    for (const Case& c : cases) {
        // The page's values are there before its request: the budget is the
        // tags' alone.
        vexil::test::Store s;
        block_add(s, "i_path", (dir.path + "/page.vx").c_str());
        block_add(s, "wide", std::string(1 << 20, 'w').c_str());
        block_add(s, "many", std::string(1000, 'a').c_str());
        block_add(s, "huge", std::string(1 << 20, 'a').c_str());
        block_add(s, "brackets", std::string(1 << 20, '<').c_str());
        std::string addresses;
        while (addresses.size() < (1u << 20)) addresses += "http://a ";
        block_add(s, "addresses", addresses.c_str());
        RequestBudget request;
        vexil::test::PageRun run = vexil::test::Resolve(s, c.page + "done");
        EXPECT_EQ(run.ok, 0) << c.page;
        EXPECT_STREQ(block_find(s, "i_error"), c.error) << c.page;
        EXPECT_EQ(run.output.find("done"), std::string::npos) << c.page << ": " << run.output.substr(0, 80);
    }
    // None of them built its text first: the process stayed small.
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kPeakKib = (256 + 320) * 1024;
#else
    constexpr long kPeakKib = 256 * 1024;
#endif
    EXPECT_LT(StatusKib("VmHWM") - before, kPeakKib);
}

// A download's bytes have no text end of their own: every reader of the
// variable keeps to its length (AddressSanitizer shows a read past it).
TEST_F(PageSafety, ReadersOfBytesKeepToTheirLength) {
    for (std::size_t size : {1u, 5u, 64u, 4096u}) {
        vexil::test::Store s;
        block_add(s, "i_path", (dir.path + "/page.vx").c_str());
        char* bytes = MemAlloc(size);
        std::memset(bytes, 'z', size);
        ASSERT_EQ(block_revise_data(s, "i_priv_download", bytes), 1);
        MemFree(bytes);
        EXPECT_EQ(block_data(s, "i_priv_download"), std::string(size, 'z'));
        vexil::test::PageRun run = vexil::test::Resolve(s, "[:i_priv_download]<iHeapDump>");
        EXPECT_EQ(run.ok, 1);
        EXPECT_EQ(run.output.substr(0, size + 2), "[" + std::string(size, 'z') + "]") << size;
        EXPECT_NE(run.output.find("i_priv_download : (" + std::to_string(size) + " bytes)<br>"),
                  std::string::npos)
            << run.output;
    }
}

// A failing tag logs its resolved text, and the detail a page may show
// holds it too: neither holds a secret.
TEST_F(PageSafety, AFailingTagLogsNoSecret) {
    vexil::test::ScopedSettings s([&](EngineSettings& e) {
        e.errorLog = true;
        e.errorLogPath = dir.file("error.log");
    });
    block_add(store, "card", "4999888877776666");
    block_add(store, "login", "shop/dbsecret");
    vexil::test::PageRun run = vexil::test::Resolve(
        store, "<iError>x</iError><iMath A=1 B=0 O=/ CCNUM=:card SECRET=\"merchsecret\" LOGIN=:login>");
    EXPECT_EQ(run.ok, 0);
    std::string log = vexil::test::ReadFile(dir.file("error.log"));
    EXPECT_NE(log.find("CCNUM=(hidden) SECRET=\"(hidden)\" LOGIN=shop/(hidden)"), std::string::npos) << log;
    for (const std::string& text : {log, std::string(block_find(store, "i_errordetail"))})
        for (const char* secret : {"7776666", "merchsecret", "dbsecret"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
}

}  // namespace
}  // namespace vexil::data
