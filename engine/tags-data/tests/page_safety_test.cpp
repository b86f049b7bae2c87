// Pages written to break the engine: handlers that change themselves while
// they run, and values that try to climb out of what a tag may touch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "block.h"
#include "globals.h"
#include "memory.h"
#include "page_support.h"
#include "register.h"
#include "settings.h"
#include "support.h"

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
