// Peers that stall: every wait of the connection layer ends, and a peer that
// falls silent or drips for ever is an error, never an empty success.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/core/budget.h"
#include "engine/core/tests/support.h"
#include "engine/tags-net/io/connection.h"
#include "engine/tags-net/io/smtp.h"
#include "engine/tags-net/io/tests/net_peers.h"

namespace vexil::net {
namespace {

using namespace vexil::net::test;
using vexil::test::ScopedSettings;

// silent: accepts and never says or reads a thing; drip: one byte every 50 ms
// for ever; flood: bytes as fast as they go; smtp: answers the dialogue up to
// 354 and then stops reading; full: a backlog of one that is never accepted.
const char kStallScript[] = R"(
import socket, sys, threading, time
mode, port = sys.argv[1], int(sys.argv[2])
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.bind(("127.0.0.1", port))
s.listen(0 if mode == "full" else 64)
held = []
def serve(c):
    held.append(c)
    try:
        answer(c)
    except OSError:
        pass
def answer(c):
    if mode == "drip":
        while True:
            c.sendall(b"a")
            time.sleep(0.05)
    if mode == "flood":
        while True:
            c.sendall(b"x" * 65536)
    if mode == "smtp":
        f = c.makefile("rb")
        c.sendall(b"220 hi\r\n")
        for reply in (b"250 ok\r\n", b"250 ok\r\n", b"250 ok\r\n", b"354 go\r\n"):
            f.readline()
            c.sendall(reply)
    time.sleep(3600)
if mode == "full":
    time.sleep(3600)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";

std::unique_ptr<Peer> Stalling(const char* mode, int port) {
    return std::make_unique<Peer>(
        std::vector<std::string>{"/usr/bin/python3", "-c", kStallScript, mode, std::to_string(port)}, port);
}

struct Stall : ::testing::Test {
    ErrorTables tables;
    std::chrono::milliseconds saved = ReadWait();
    void SetUp() override {
        RegisterNetTags();
        SetReadWait(std::chrono::milliseconds(300));
    }
    void TearDown() override { SetReadWait(saved); }
};

TEST_F(Stall, SilenceAndDripsEndAsNetworkErrors) {
    int silent = ClosedLoopbackPort(), drip = ClosedLoopbackPort();
    auto quiet = Stalling("silent", silent);
    auto dripping = Stalling("drip", drip);
    ASSERT_TRUE(quiet->ready() && dripping->ready());
    // The drip never pauses as long as the wait bound: only the tag's
    // deadline ends it.
    ScopedSettings deadline([](EngineSettings& s) { s.netDeadlineSeconds = 1; });
    struct Case {
        int port;
        const char* tag;
        const char* error;
    } const cases[] = {
        {silent, "ihttp HOST=127.0.0.1 URL=/", "1900"},
        {drip, "ihttp HOST=127.0.0.1 URL=/", "1900"},
        {silent, "itelget ALIAS=t", "2400"},
        {drip, "itelget ALIAS=t", "2400"},
        {drip, "itelget ALIAS=t NUM=-98", "2400"},
    };
    for (const Case& c : cases) {
        Store store;
        std::string port = std::to_string(c.port);
        TagRun run;
        if (c.tag[1] == 'h') {
            run = RunTag(HttpTag, store, std::string(c.tag) + " PORT=" + port);
        } else {
            ASSERT_EQ(RunTag(TelnetOpenTag, store, "iTelnet HOST=127.0.0.1 ALIAS=t PORT=" + port).result, 1);
            run = RunTag(TelnetGetTag, store, c.tag);
        }
        EXPECT_EQ(run.result, 0) << c.tag << " on " << (c.port == drip ? "drip" : "silent");
        EXPECT_EQ(run.output, "") << c.tag;
        EXPECT_EQ(Var(store, "i_error"), c.error) << c.tag;
    }
    // Each telnet tag has a deadline of its own: the session stays usable.
    Store store;
    ASSERT_EQ(
        RunTag(TelnetOpenTag, store, "iTelnet HOST=127.0.0.1 ALIAS=t PORT=" + std::to_string(drip)).result,
        1);
    EXPECT_EQ(RunTag(TelnetGetTag, store, "itelget ALIAS=t NUM=-1").result, 0);
    TagRun again = RunTag(TelnetGetTag, store, "itelget ALIAS=t NUM=3");
    EXPECT_EQ(again.result, 1) << Var(store, "i_error");
    EXPECT_EQ(again.output, "aaa");
}

TEST_F(Stall, SendsToAPeerThatStopsReadingEnd) {
    int port = ClosedLoopbackPort();
    auto peer = Stalling("smtp", port);
    ASSERT_TRUE(peer->ready());
    TempDir dir;
    {
        std::ofstream big(dir.file("big.bin"), std::ios::binary);
        std::string block(1 << 20, 'z');
        for (int i = 0; i < 24; ++i) big << block;
    }
    MailMessage m;
    m.host = "127.0.0.1";
    m.port = port;
    m.from = "a@t";
    m.to = "b@t";
    m.body = "see the file";
    m.contentType = "text/plain";
    m.heloName = "here";
    m.attachment = dir.file("big.bin");
    Store store;
    EXPECT_EQ(SendMail(store, m), 0);
    EXPECT_EQ(Var(store, "i_error"), "1940");
    EXPECT_EQ(ConnectionCount(), 0u);

    // The same for the raw session's send.
    Store raw;
    int silent = ClosedLoopbackPort();
    auto quiet = Stalling("silent", silent);
    ASSERT_TRUE(quiet->ready());
    ASSERT_EQ(
        RunTag(TelnetOpenTag, raw, "iTelnet HOST=127.0.0.1 ALIAS=t PORT=" + std::to_string(silent)).result,
        1);
    EXPECT_EQ(RunTag(TelnetSetTag, raw, "itelset ALIAS=t SRC=\"" + std::string(16 << 20, 'q') + "\"").result,
              0);
}

TEST_F(Stall, AConnectToAFullBacklogEnds) {
    int port = ClosedLoopbackPort();
    auto peer = Stalling("full", port);
    ASSERT_TRUE(peer->ready());
    // Fill the queue of one that is never accepted: later handshakes get no answer.
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(talvern::test::ConnectToLoopback(port, {.wait = false}));
        ASSERT_GE(fillers.back(), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return SocketsOnPort(port, "01") >= 1; }));
    Connection* c = nullptr;
    EXPECT_EQ(OpenConnection("127.0.0.1", std::to_string(port).c_str(), &c), kConnConnectFailed);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(ConnectionCount(), 0u);
    for (int fd : fillers) ::close(fd);
}

TEST_F(Stall, ResponsesStopAtTheRequestsMemory) {
    int port = ClosedLoopbackPort();
    auto peer = Stalling("flood", port);
    ASSERT_TRUE(peer->ready());
    ScopedSettings small([](EngineSettings& s) { s.requestMemory = 1 << 20; });
    RequestBudget budget;
    std::string at = " PORT=" + std::to_string(port);
    Store store;
    TagRun fetched = RunTag(HttpTag, store, "ihttp HOST=127.0.0.1 URL=/" + at);
    EXPECT_EQ(fetched.result, 0);
    EXPECT_EQ(Var(store, "i_error"), "110");
    ASSERT_EQ(RunTag(TelnetOpenTag, store, "iTelnet HOST=127.0.0.1 ALIAS=t" + at).result, 1);
    TagRun line = RunTag(TelnetGetTag, store, "itelget ALIAS=t NUM=-1");
    EXPECT_EQ(line.result, 0);
    EXPECT_EQ(line.output, "");
    EXPECT_EQ(Var(store, "i_error"), "110");
}

}  // namespace
}  // namespace vexil::net
