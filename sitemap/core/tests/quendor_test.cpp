// The link check against the suite's own server on loopback.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/tests/support/fixture.h"
#include "sitemap/core/fetch.h"
#include "sitemap/core/links.h"

using namespace lorvish;
using testsupport::QuendorServer;

namespace {

TEST(QuendorPeer, PagesMissingPagesAndFolders) {
    std::string why;
    // Where the server cannot run, the test is skipped with the reason and does not fail.
    if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    QuendorServer server;
    ASSERT_TRUE(server.start(&why)) << why;
    // The link and the image make the two children expected below. The image also has an unquoted
    // value and an attribute without one.
    server.put("docs/page.html", "<title>P</title><a href=\"other.html\">o</a><img src=pic.gif ismap>");
    std::filesystem::create_directories(server.docs() + "/sub");
    server.put("docs/sub/index.html", "<a href=x.html>x</a>");

    FetchSettings settings;
    settings.tempDir = server.temp();
    std::atomic<bool> stop{false};
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    struct Case {
        const char* path;
        std::uint32_t flags;
        const char* status;
        int children;
    };
    const Case cases[] = {
        {"/page.html", 0, "", 2},
        {"/missing.html", kError, "Server returned a 404 status response", 0},
        {"/sub", 0, "", 1},  // redirected to the folder's own URL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CNode n;
        n.SetUrl(base + c.path, nullptr);
        // A 404 still counts as a completed fetch and returns true; the failure shows in the flags
        // and the status text.
        ASSERT_TRUE(HttpFetch(n, settings, stop));
        EXPECT_EQ(n.flags(), c.flags);
        EXPECT_EQ(n.statusText(), c.status);
        // Parsing needs the body that HttpFetch brought, so it comes second. It is run on the
        // missing page too and must add no children there.
        ParseHtml(n, {});
        EXPECT_EQ(n.childCount(), c.children);
    }
}

}  // namespace
