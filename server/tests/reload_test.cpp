// A reload against the real server while a download is running: it waits
// for the transaction to end, or cuts it when bit 31 of RevNumber asks.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/registry/registry.h"
#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kProgramBytes = size_t(64) << 20;

class ReloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
        server.set_dword("", "SendTimeout", 60);
        server.set_dword("Logs", "TraceFlags", 0x10);
        // A transaction runs while its program does; a reply's remainder
        // goes out from the network layer, after it.
        server.add_reg(std::string("[") + kConfigKey + "\\ShellExeMap]\n" +
                       reg_sz("/cgi-bin", server.root() + "/cgi") + "\n");
        ASSERT_TRUE(server.start(&why)) << why;
        // Large enough that it cannot sit in the socket buffers.
        server.put("docs/big.bin", std::string(64 << 20, 'x'));
        const std::string program = server.root() + "/cgi/big.sh";
        std::filesystem::create_directories(server.root() + "/cgi");
        write_file(program,
                   "#!/bin/sh\nprintf 'Content-type: application/octet-stream\\n\\n'\nexec head -c " +
                       std::to_string(kProgramBytes) + " /dev/zero\n");
        chmod(program.c_str(), 0755);
        // One that runs until the test lets it end.
        const std::string waiting = server.root() + "/cgi/wait.sh";
        write_file(waiting, "#!/bin/sh\n: > '" + go() + ".ran'\nwhile [ ! -e '" + go() +
                                "' ]; do sleep 0.05; done\n" +
                                "printf 'Content-type: application/octet-stream\\n\\n'\nexec head -c " +
                                std::to_string(kProgramBytes) + " /dev/zero\n");
        chmod(waiting.c_str(), 0755);
        setenv("TALVERN_REGISTRY", server.registry().c_str(), 1);
    }

    std::string go() const { return server.root() + "/go"; }
    void let_program_end() const { write_file(go(), ""); }
    // Asks for the waiting program's reply; its transaction runs until
    // let_program_end.
    void start_program(RawConnection& c) {
        ASSERT_TRUE(c.connect(server.port()));
        ASSERT_TRUE(c.send("GET /cgi-bin/wait.sh HTTP/1.0\r\n\r\n"));
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(go() + ".ran") && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(std::filesystem::exists(go() + ".ran")) << server.file("logs/server.log");
    }
    void set_rev(uint32_t v) { ASSERT_TRUE(set_root_bin("RevNumber", v)); }
    bool wait_config_done(uint32_t want, int ms) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            if (root_bin("ConfigDone") == want) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Starts a download and reads only its first bytes, so it stays open (a
    // program's, so that its transaction stays active too).
    void start_download(RawConnection& c, const char* path = "/cgi-bin/big.sh") {
        ASSERT_TRUE(c.connect(server.port()));
        ASSERT_TRUE(c.send(std::string("GET ") + path + " HTTP/1.0\r\n\r\n"));
        // One small read only: the rest stays in flight and the server blocks.
        char buf[4096];
        ssize_t n = -1;
        for (int i = 0; i < 100 && n <= 0; ++i) {
            n = ::recv(c.fd(), buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GT(n, 12);
        ASSERT_EQ(0, std::memcmp(buf, "HTTP/1.0 200", 12)) << std::string(buf, n);
    }

    QuendorServer server;
};

TEST_F(ReloadTest, WaitsForTheRunningProgramThenReloads) {
    uint32_t done = root_bin("ConfigDone");
    RawConnection c;
    start_program(c);
    set_rev(root_bin("RevNumber") + 1);
    // The poll sees the change within 5 s but the program keeps it pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(7000));
    EXPECT_EQ(done, root_bin("ConfigDone")) << server.file("logs/server.log");
    // When the transaction ends the reload follows.
    let_program_end();
    std::string rest = c.receive_all(120000);
    EXPECT_GT(rest.size(), 1000000u);
    EXPECT_TRUE(wait_config_done(done + 1, 20000)) << server.file("logs/server.log");
}

TEST_F(ReloadTest, ATransactionThatRunsOnHoldsTheReloadOnlyForAWhile) {
    uint32_t done = root_bin("ConfigDone");
    RawConnection c;
    start_program(c);
    set_rev(root_bin("RevNumber") + 1);
    // The program still runs when the reload comes.
    EXPECT_TRUE(wait_config_done(done + 1, 60000)) << server.file("logs/server.log");
    EXPECT_TRUE(server.wait_for_text("logs/server.log", "transactions still running"))
        << server.file("logs/server.log");
    // It then finishes whole, under the configuration it began with.
    let_program_end();
    const std::string rest = c.receive_all(120000);
    EXPECT_TRUE(c.closed_by_peer(3000));
    EXPECT_GT(rest.size(), kProgramBytes - 65536) << rest.size();
    EXPECT_TRUE(server.wait_for_text("logs/access.log", "\"GET /cgi-bin/wait.sh HTTP/1.0\" 200 67108864"))
        << server.file("logs/access.log");
}

TEST_F(ReloadTest, AReplyThatWaitsOnlyForItsClientDoesNotHoldTheReload) {
    // A file's, and an ended program's.
    for (const char* path : {"/big.bin", "/cgi-bin/big.sh"}) {
        SCOPED_TRACE(path);
        uint32_t done = root_bin("ConfigDone");
        RawConnection c;
        start_download(c, path);
        set_rev(root_bin("RevNumber") + 1);
        // Its transaction is over: the poll's reload comes without a wait.
        EXPECT_TRUE(wait_config_done(done + 1, 20000)) << server.file("logs/server.log");
        EXPECT_EQ(server.file("logs/server.log").find("transactions still running"), std::string::npos);
        // The reply still arrives whole.
        const std::string rest = c.receive_all(120000);
        EXPECT_TRUE(c.closed_by_peer(3000));
        EXPECT_GT(rest.size(), (size_t(64) << 20) - 65536) << rest.size();
        EXPECT_TRUE(server.wait_for_text("logs/access.log",
                                         std::string("\"GET ") + path + " HTTP/1.0\" 200 67108864"))
            << server.file("logs/access.log");
    }
}

TEST_F(ReloadTest, BitThirtyOneCutsTheDownloadAndIsWrittenBackCleared) {
    uint32_t done = root_bin("ConfigDone");
    uint32_t rev = root_bin("RevNumber");
    // A file's remainder going out after its transaction is cut as well.
    RawConnection c, file;
    start_download(c);
    start_download(file, "/big.bin");
    set_rev((rev + 1) | 0x80000000u);
    EXPECT_TRUE(wait_config_done(done + 1, 12000)) << server.file("logs/server.log");
    EXPECT_EQ(rev + 1, root_bin("RevNumber"));
    // The connection was cut: far less than the whole file ever arrives.
    for (RawConnection* cut : {&c, &file}) {
        std::string got = cut->receive_all(5000);
        EXPECT_LT(got.size(), size_t(48) << 20);
        EXPECT_TRUE(cut->closed_by_peer(3000));
    }
}

}  // namespace
