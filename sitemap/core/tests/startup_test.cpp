/*
 * Covers what is settled at startup: the command line's words, the settings with their home page,
 * the log file of a host, and the recent URLs. The registry tests share a fixture that creates the
 * server's key but not the program's own, so a test that needs the latter makes it. LogPaths also
 * fills the identity table reached through identities(), which outlives the fixture's store.
 */
#include <gtest/gtest.h>

#include "sitemap/core/identities.h"
#include "sitemap/core/startup.h"
#include "sitemap/core/tests/scratch.h"

using namespace lorvish;

namespace {

TEST(CommandLine, Words) {
    struct Case {
        std::vector<std::string> words;
        bool ask;
        const char* machine;  // null: none
        const char* url;
        const char* error;
    };
    // The word after -r is the machine, so -r alone is an error, while -r- asks for one. Of two
    // URLs the later wins.
    const Case cases[] = {
        {{"-r"}, false, nullptr, "", kNoMachine},
        {{"-r", "box", "http://a/"}, false, "box", "http://a/", ""},
        {{"/r", "box"}, false, "box", "", ""},
        {{"-r-"}, true, nullptr, "", ""},
        {{"http://a/", "http://b/"}, false, nullptr, "http://b/", ""},
    };
    for (const Case& c : cases) {
        const CommandLine cl = ParseCommandLine(c.words);
        EXPECT_EQ(cl.askMachine, c.ask);
        EXPECT_EQ(cl.machine.value_or("<none>"), c.machine ? c.machine : "<none>");
        EXPECT_EQ(cl.startUrl, c.url);
        EXPECT_EQ(cl.error, c.error);
    }
}

class Start : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(server.create(winreg::HKEY_LOCAL_MACHINE, kServerKey), 0); }
    test::Scratch scratch;
    winreg::Key server;
};

TEST_F(Start, HomePageFromTheServersPort) {
    struct Case {
        winreg::DWORD type;
        std::uint32_t port;
        const char* home;
    };
    // Both registry types must give the same number. Port 80 is the default of http, so it is left
    // out of the URL; 8080 has to appear.
    const Case cases[] = {
        {winreg::REG_BINARY, 80, "http://localhost/"},
        {winreg::REG_DWORD, 8080, "http://localhost:8080/"},
    };
    for (const Case& c : cases) {
        server.set("TCP Port", c.type, &c.port, 4);
        EXPECT_EQ(DefaultHomePage(server.get()), c.home);
    }
}

TEST_F(Start, SettingsAndTheirKeys) {
    Registry r;
    Settings s;
    // SetUp made just the server's key, so this first load fails with 1.
    EXPECT_EQ(LoadSettings(r, s), 1) << "no own key";

    winreg::Key own;
    ASSERT_EQ(own.create(winreg::HKEY_LOCAL_MACHINE, kOwnKey), 0);
    // OutBound is stored as four binary bytes and must still read as 0, whereas DisplayImg is
    // absent and comes out as 1. HomePageURL is absent too: it is built from port 8081 and written
    // back to the own key.
    const std::uint32_t zero = 0, port = 8081;
    own.set("OutBound", winreg::REG_BINARY, &zero, 4);
    own.setString("ProxyHost", "proxy.local");
    server.set("TCP Port", winreg::REG_DWORD, &port, 4);
    Registry r2;
    Settings s2;
    ASSERT_EQ(LoadSettings(r2, s2), 0);
    EXPECT_EQ(s2.OutBound, 0u);
    EXPECT_EQ(s2.DisplayImg, 1u);
    EXPECT_EQ(s2.ProxyHost, "proxy.local");
    EXPECT_EQ(s2.HomePageURL, "http://localhost:8081/");
    std::string written;
    own.queryString("HomePageURL", written);
    EXPECT_EQ(written, "http://localhost:8081/");
}

TEST_F(Start, LogPaths) {
    server.setString("ServerRoot", "/srv/www");
    winreg::Key logs;
    ASSERT_EQ(logs.create(server.get(), "Logs"), 0);
    logs.setString("LogDir", "logs");
    logs.setString("TransferLog", "access.log");
    identities().setRows({{"V_00000001", "one.example", "/one", "one.log"},
                          {"V_00000002", "abs", "", "/var/abs.log"},
                          {"V_00000003", "win.example", "", "C:\\logs\\win.log"},
                          {"V_00000004", "sub.example", "", "sub\\own.log"}});
    // When the flag is false the host is ignored and ServerRoot, LogDir and TransferLog are
    // joined. When it is true the row's own log name takes the last place, unless that name is
    // absolute and stands by itself.
    const std::tuple<const char*, bool, const char*> cases[] = {
        {"", false, "/srv/www/logs/access.log"},
        {"one.example", true, "/srv/www/logs/one.log"},
        {"one.example", false, "/srv/www/logs/access.log"},
        {"abs", true, "/var/abs.log"},
        // The server's own rules: another absolute form, backslashes as slashes.
        {"win.example", true, "C:/logs/win.log"},
        {"sub.example", true, "/srv/www/logs/sub/own.log"},
        // Host names have no case.
        {"ONE.EXAMPLE", true, "/srv/www/logs/one.log"},
    };
    for (const auto& [host, per, path] : cases) EXPECT_EQ(GetLogPath(server.get(), host, per), path) << host;
    // The table is shared by the whole process, so its rows would otherwise still be there for
    // later tests.
    identities().setRows({});
}

TEST_F(Start, RecentUrlsOnceInAnyCase) {
    AddToRecentFileList("http://a/");
    AddToRecentFileList("HTTP://A/");
    AddToRecentFileList("http://b/");
    EXPECT_EQ(RecentFileList(), (std::vector<std::string>{"http://b/", "http://a/"}));
}

}  // namespace
