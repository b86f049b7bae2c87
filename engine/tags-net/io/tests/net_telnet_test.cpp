/*
 * Runs the telnet tags against real processes on loopback and checks each tag's result, its output
 * and the i_error variable. A test picks a port, starts a socat or Python peer on it, waits until
 * the peer is ready and then opens an alias in a Store. Later tags find the session by that alias,
 * so the order of the reads decides which bytes each one gets. ConnectionCount shows which
 * sessions are still held, down to the one that goes with its store.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/core/block.h"
#include "engine/core/closers.h"
#include "engine/core/tests/support.h"
#include "engine/tags-net/io/connection.h"
#include "engine/tags-net/io/tests/net_peers.h"

namespace vexil::net {
namespace {

using namespace vexil::net::test;

// socat answering every connection with a shell line's output, then silence.
std::unique_ptr<Peer> Socat(int port, const std::string& command) {
    // The fork option gives each connection a child of its own, so a second alias on the same port
    // gets the output from its first byte.
    return std::make_unique<Peer>(
        std::vector<std::string>{"socat",
                                 "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                                 "SYSTEM:" + command},
        port);
}

// The read wait outlives a single test, so its value is saved on construction and put back in
// TearDown. A shortened wait would otherwise reach the tests that run later.
struct Telnet : ::testing::Test {
    ErrorTables tables;
    std::chrono::milliseconds saved = ReadWait();
    void SetUp() override { RegisterNetTags(); }
    void TearDown() override { SetReadWait(saved); }
    std::string open(int port, const char* alias = "t") {
        return "iTelnet HOST=127.0.0.1 PORT=" + std::to_string(port) + " ALIAS=" + alias;
    }
};

TEST_F(Telnet, ReadsLinesCountsAndTerminators) {
    TempDir dir;
    std::ofstream(dir.file("say"), std::ios::binary) << "abc\ndef\r\nlogin> rest";
    int port = ClosedLoopbackPort();
    // The sleep holds the connection open after the text. The last read on alias t therefore meets
    // silence and not the end of the stream.
    auto peer = Socat(port, "cat " + dir.file("say") + "; sleep 10");
    ASSERT_TRUE(peer->ready());
    SetReadWait(std::chrono::milliseconds(400));
    Store store;
    ASSERT_EQ(RunTag(TelnetOpenTag, store, open(port)).result, 1);
    // Without NUM a read ends at CR LF. The lone LF after abc does not end it, so both lines come
    // back in one piece.
    TagRun line = RunTag(TelnetGetTag, store, "itelget ALIAS=t");
    EXPECT_EQ(line.result, 1);
    EXPECT_EQ(line.output, "abc\ndef\r\n");
    // A negative NUM names the byte to stop at, and that byte is part of the output: -62 stops at
    // '>', which is 62 in ASCII.
    EXPECT_EQ(RunTag(TelnetGetTag, store, "itelget ALIAS=t NUM=-62").output, "login>");
    // Five bytes remain and the peer falls silent: the wait bound ends the
    // read as an error, not as a short success.
    TagRun rest = RunTag(TelnetGetTag, store, "itelget ALIAS=t NUM=10");
    EXPECT_EQ(rest.result, 0);
    EXPECT_EQ(rest.output, "");
    EXPECT_EQ(Var(store, "i_error"), "2400");

    ASSERT_EQ(RunTag(TelnetOpenTag, store, open(port, "u")).result, 1);
    // A positive NUM is an exact count: 4 bytes of the first line, 5 of the second with its CR LF,
    // and the l of login make 10.
    EXPECT_EQ(RunTag(TelnetGetTag, store, "itelget ALIAS=u NUM=10").output, "abc\ndef\r\nl");
    EXPECT_EQ(RunTag(TelnetCloseTag, store, "/itelnet ALIAS=u").result, 1);
    EXPECT_EQ(RunTag(TelnetGetTag, store, "itelget ALIAS=u").result, 0);
    EXPECT_EQ(Var(store, "i_error"), "750");
    // The failed read on t did not close it, so one session is left after u is closed.
    EXPECT_EQ(ConnectionCount(), 1u);
}

TEST_F(Telnet, SendsBytesAndPassesOptionBytesThrough) {
    TempDir dir;
    int port = ClosedLoopbackPort();
    Peer peer({"/usr/bin/python3", PeerScript(), "greet", std::to_string(port), "\\xff\\xfb\\x01\\xfeok\\n",
               dir.file("got")},
              port);
    ASSERT_TRUE(peer.ready());
    Store store;
    ASSERT_EQ(RunTag(TelnetOpenTag, store, open(port)).result, 1);
    EXPECT_EQ(RunTag(TelnetGetTag, store, "itelget ALIAS=t NUM=2").output, "\xff\xfb");
    // The stop byte 254 is above 127, so it has to be compared as an unsigned value to be found.
    EXPECT_EQ(RunTag(TelnetGetTag, store, "itelget ALIAS=t NUM=-254").output, "\x01\xfe");
    EXPECT_EQ(RunTag(TelnetSetTag, store, "itelset ALIAS=t SRC=\"user x\"").result, 1);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(dir.file("got")) == "user x"; }));
}

TEST_F(Telnet, ClosedPeersErrorsAndTheStoreClose) {
    int port = ClosedLoopbackPort();
    // The command ends after two bytes and its connection closes with it, which is what the short
    // read below depends on.
    auto peer = Socat(port, "printf ab");
    ASSERT_TRUE(peer->ready());
    {
        Store store;
        ASSERT_EQ(RunTag(TelnetOpenTag, store, open(port)).result, 1);
        TagRun early = RunTag(TelnetGetTag, store, "itelget ALIAS=t NUM=10");
        // A closed peer ends the read as a success with what came, 2 of 10 bytes, while silence is
        // an error.
        EXPECT_EQ(early.result, 1);
        EXPECT_EQ(early.output, "ab");
        EXPECT_EQ(ConnectionCount(), 1u);
        // An alias of another kind is refused by its kind. Its object is null here, so the handler
        // must not use it before that check.
        block_add_gen(store, "f", "FTP ", nullptr);
        EXPECT_EQ(RunTag(TelnetGetTag, store, "itelget ALIAS=f").result, 0);
        EXPECT_EQ(Var(store, "i_error"), "750");
        block_revise(store, "plain", "x");
        EXPECT_EQ(RunTag(TelnetSetTag, store, "itelset ALIAS=plain SRC=a").result, 0);
        EXPECT_EQ(Var(store, "i_error"), "750");
        for (const char* missing :
             {"itelget", "itelset ALIAS=t", "/itelnet", "iTelnet ALIAS=t", "iTelnet HOST=h"}) {
            // Clearing the error first keeps the 710 of one round from passing for that of the
            // next.
            block_revise(store, "i_error", "");
            // The handler is picked by single letters of the tag: the slash, the capital T, or the
            // fifth letter, g in itelget and s in itelset.
            TagHandler handler = missing[0] == '/'   ? TelnetCloseTag
                                 : missing[1] == 'T' ? TelnetOpenTag
                                 : missing[4] == 'g' ? TelnetGetTag
                                                     : TelnetSetTag;
            EXPECT_EQ(RunTag(handler, store, missing).result, 0) << missing;
            EXPECT_EQ(Var(store, "i_error"), "710") << missing;
        }
        EXPECT_EQ(RunTag(TelnetOpenTag, store,
                         "iTelnet HOST=127.0.0.1 ALIAS=x PORT=" + std::to_string(ClosedLoopbackPort()))
                      .result,
                  0);
        EXPECT_EQ(Var(store, "i_error"), "2400");
    }
    // Freeing the request's store closed the session the page left open.
    EXPECT_EQ(ConnectionCount(), 0u);
}

}  // namespace
}  // namespace vexil::net
