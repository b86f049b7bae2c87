// The report scans over a log the suite's own server wrote.
#include <gtest/gtest.h>

#include "platform/testsupport/registry_sandbox.h"
#include "server/tests/support/fixture.h"
#include "sitemap/core/identities.h"
#include "sitemap/core/log_scan.h"
#include "sitemap/core/startup.h"

using namespace lorvish;
using testsupport::QuendorServer;

namespace {

// The server names itself in the identity field, so a link reached by
// address and another port still counts its requests.
TEST(QuendorLog, RequestsOfALinkOnAnotherPort) {
    std::string why;
    if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    QuendorServer server;
    ASSERT_TRUE(server.start(&why)) << why;
    server.put("docs/a.html", "<p>a</p>");
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    for (const char* path : {"/a.html", "/a.html", "/other.html", "/a.html?q"})
        ASSERT_EQ(testsupport::run_curl({"-s", "-o", "/dev/null", base + path}).exit_code, 0);
    ASSERT_TRUE(server.wait_for_text("logs/access.log", "/a.html?q")) << server.file("logs/access.log");

    ASSERT_EQ(server.regtool({"import", SITEMAP_SETTINGS}).exit_code, 0);
    talvern::test::ScopedEnv env("TALVERN_REGISTRY", server.registry());
    Registry registry;
    Settings settings;
    ASSERT_EQ(LoadSettings(registry, settings), 0);
    const ScanTarget target = TargetOf(base + "/a.html", registry.server.get());
    ActivitySummary s;
    ASSERT_EQ(ScanForActivity(target, 7, {}, s), ScanResult::ok) << target.logPath;
    EXPECT_EQ(s.totalRequests, 2u);
    EXPECT_EQ(s.recentRequests, 2u);
    EXPECT_EQ(s.totalHosts, 1u);
    ASSERT_GE(s.start, 0);
    std::vector<DomainCount> domains;
    ASSERT_EQ(ScanForDomains(target, s.start, {}, domains), ScanResult::ok);
    ASSERT_EQ(domains.size(), 1u);
    EXPECT_EQ(domains[0].count, 2u);
}

}  // namespace
