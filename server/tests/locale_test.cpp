// The server under Turkish and German locales: names from the network and
// the registry fold case the ASCII way whatever LANG says ("i" and "I" are
// one letter in an HTTP header even where the locale says otherwise).
#include <gtest/gtest.h>
#include <locale.h>
#include <clocale>

#include <string>

#include "platform/registry/registry.h"
#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;

namespace {

class LocaleTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        std::string why;
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    }
};

bool have_locale(const char* name) {
    locale_t l = newlocale(LC_ALL_MASK, name, nullptr);
    if (l) freelocale(l);
    return l != nullptr;
}

// Whether the registry finds the server's key by a name in other case while
// the locale is `name` (its own folding is the platform's business).
bool registry_folds_ascii(const std::string& registry, const char* name) {
    setenv("TALVERN_REGISTRY", registry.c_str(), 1);
    std::string before = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, name);
    winreg::HKEY h = nullptr;
    const bool ok =
        winreg::RegOpenKeyEx(winreg::HKEY_LOCAL_MACHINE, "software\\falmer\\webserver\\currentversion", 0,
                             winreg::KEY_READ, &h) == winreg::ERROR_SUCCESS;
    if (ok) winreg::RegCloseKey(h);
    setlocale(LC_ALL, before.c_str());
    return ok;
}

TEST_P(LocaleTest, StartsAndFoldsCaseTheAsciiWay) {
    const std::string name = GetParam();
    if (!have_locale(name.c_str())) GTEST_SKIP() << "locale " << name << " is not installed";

    QuendorServer server;
    server.set_env("LANG", name);
    server.set_env("LC_ALL", name);
    server.put("docs/index.html", "<p>index</p>");
    server.put("docs/info.txt", "info");
    std::string why;
    if (!server.start(&why) && !registry_folds_ascii(server.registry(), name.c_str()))
        GTEST_SKIP() << "the registry folds key names by the locale " << name;
    ASSERT_TRUE(server.running()) << why;

    RawConnection c;
    ASSERT_TRUE(c.connect(server.port()));
    ASSERT_TRUE(c.send("GET /info.txt HTTP/1.0\r\nCONNECTION: KEEP-ALIVE\r\n\r\n"));
    HttpResponse r = c.read_response(8000);
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body, "info");
    EXPECT_EQ(r.header("connection"), "Keep-Alive") << r.raw;

    // "IF-MODIFIED-SINCE" names the same field as "If-Modified-Since".
    const std::string date = r.header("last-modified");
    ASSERT_TRUE(c.send("GET /info.txt HTTP/1.0\r\nIF-MODIFIED-SINCE: " + date + "\r\n\r\n"));
    EXPECT_EQ(c.read_response(8000).status, 304);

    // The method, and the statistics page's query, fold the same way.
    HttpResponse head = http_request(server.port(), "head /info.txt HTTP/1.0\r\n\r\n", 8000);
    EXPECT_EQ(head.status, 200) << head.raw;
    EXPECT_TRUE(head.body.empty());
    HttpResponse stats = http_request(server.port(), "GET /~STATS?BINARY HTTP/1.0\r\n\r\n", 8000);
    EXPECT_EQ(stats.status, 200) << stats.raw;
    EXPECT_EQ(stats.header("content-type"), "application/x-talvern-counters");
    EXPECT_EQ(http_request(server.port(), "GET /INFO.TXT HTTP/1.0\r\n\r\n", 8000).status, 404);
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleTest, ::testing::Values("tr_TR.UTF-8", "de_DE.UTF-8"),
                         [](const auto& info) { return std::string(info.param).substr(0, 2); });

}  // namespace
