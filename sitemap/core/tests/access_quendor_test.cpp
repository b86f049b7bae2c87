// A rule written as the Access page writes it, against the suite's own server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/testsupport/registry_sandbox.h"
#include "server/tests/support/fixture.h"
#include "sitemap/core/access_rules.h"
#include "sitemap/core/startup.h"
#include "sitemap/core/tools.h"

using namespace lorvish;
using testsupport::QuendorServer;

namespace {

// Gives 0 when the value is missing, so the test compares two readings instead of expecting a
// fixed number.
std::uint32_t configDone(winreg::HKEY server) {
    std::uint32_t n = 0;
    ReadNumber(server, "ConfigDone", n);
    return n;
}

TEST(QuendorAccess, ANewRuleProtectsOnceTheSheetCloses) {
    std::string why;
    if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    QuendorServer server;
    ASSERT_TRUE(server.start(&why)) << why;
    server.put("docs/secret/page.html", "<p>s</p>");
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/secret/page.html";
    // Discards the page and returns just the HTTP status code, as text.
    const auto status = [&url] {
        return testsupport::run_curl({"-s", "-o", "/dev/null", "-w", "%{http_code}", url}).out;
    };
    // The page must be served without a login first; otherwise the 401 at the end would not show
    // that the rule caused it.
    ASSERT_EQ(status(), "200");

    ASSERT_EQ(server.regtool({"import", SITEMAP_SETTINGS}).exit_code, 0);
    // Has to come before the keys are opened, so that this process works on the registry the
    // running server uses.
    talvern::test::ScopedEnv env("TALVERN_REGISTRY", server.registry());
    winreg::Key root, own;
    ASSERT_EQ(root.open(winreg::HKEY_LOCAL_MACHINE, kServerKey, winreg::KEY_ALL_ACCESS), 0);
    ASSERT_EQ(own.open(winreg::HKEY_LOCAL_MACHINE, kOwnKey), 0);
    ASSERT_TRUE(CreateRule(root.get(), "/secret", "Web Server"));
    ASSERT_TRUE(AppendRuleEntry(root.get(), "/secret", "Web Server", "[Administrators]", {}));
    // Read before the bump; a server that reacted sooner would otherwise leave the loop waiting
    // for a second change.
    const std::uint32_t before = configDone(root.get());
    // What the sheet does as it closes after an Access change.
    BumpRevNumber(root.get(), own.get());
    // The server looks at RevNumber every few seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (configDone(root.get()) == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Tells a change from a timeout, as the loop ends on either, and keeps the last check from
    // running against the old rules.
    ASSERT_GT(configDone(root.get()), before) << server.output();
    EXPECT_EQ(status(), "401");
}

}  // namespace
