/*
 * Runs the finger, address look-up and ping handlers through RunTag on one-line tag texts, mostly
 * against the loopback, and checks the pure helpers behind ping directly. Each check reads the
 * handler's result and output, then the variables it left in the Store, such as i_error,
 * i_ping_status and i_DiedAt. Checks that need a real echo socket come last in their tests, after
 * a trial OpenEchoSocket, so a host that forbids such sockets skips only those.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <string>

#include "engine/core/block.h"
#include "engine/core/tests/support.h"
#include "engine/tags-net/io/connection.h"
#include "engine/tags-net/io/tests/net_peers.h"
#include "engine/tags-net/probe/ping.h"
#include "engine/tags-net/probe/probe_tags.h"

namespace vexil::net {
namespace {

using namespace vexil::net::test;

struct Probe : ::testing::Test {
    ErrorTables tables;
    // Runs before each test, so registration is repeated within one process and has to tolerate
    // that.
    void SetUp() override { RegisterProbeTags(); }
};

TEST_F(Probe, FingerSendsTheQueryAndGivesTheWholeAnswer) {
    TempDir dir;
    // Mixes CRLF, a bare LF, a blank line and an unterminated last line, so the equality check
    // below catches newline translation or trimming.
    std::string answer = "Login: joe\r\nNo plan.\n\nend";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // peer's shell reads it.
    std::ofstream(dir.file("answer"), std::ios::binary) << answer;
    int port = ClosedLoopbackPort();
    // One connection: record the query line, answer, close.
    Peer peer({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
               "SYSTEM:head -c 5 > " + dir.file("query") + "; cat " + dir.file("answer")},
              port);
    ASSERT_TRUE(peer.ready());
    Store store;
    TagRun run = RunTag(FingerTag, store, "iFinger HOST=127.0.0.1 USER=joe PORT=" + std::to_string(port));
    EXPECT_EQ(run.result, 1) << Var(store, "i_error");
    EXPECT_EQ(run.output, answer);
    // "joe" plus CR LF is the five bytes that `head -c 5` waits for; a shorter query would hold
    // the answer back.
    EXPECT_EQ(ReadFile(dir.file("query")), "joe\r\n");

    EXPECT_EQ(RunTag(FingerTag, store, "iFinger HOST=127.0.0.1 PORT=" + std::to_string(ClosedLoopbackPort()))
                  .result,
              0);
    EXPECT_EQ(Var(store, "i_error"), "2400");
    EXPECT_EQ(RunTag(FingerTag, store, "iFinger USER=joe").result, 0);
    EXPECT_EQ(Var(store, "i_error"), "710");
    // Checked after one success and two failures, so a connection left open on either path shows
    // here.
    EXPECT_EQ(ConnectionCount(), 0u);
}

TEST_F(Probe, AddressesAndNames) {
    // "10.0.0" is a short form that classic address parsers such as inet_aton accept; here it must
    // fail as an address, not be padded or looked up.
    struct {
        const char* tag;
        int result;
        const char* output;
        const char* error;
    } const cases[] = {
        {"iip NAME=localhost", 1, "127.0.0.1", ""},
        {"iip NAME=127.0.0.1", 1, "127.0.0.1", ""},
        {"iip ADDRESS=10.0.0", 0, "", "2410"},
        {"iip ADDRESS=3host", 0, "", "2410"},
        {"iip ADDRESS=127.0.0.1 NAME=no.such.invalid", 1, "localhost", ""},  // the address wins
        {"iip NAME=no.such.invalid", 0, "", "2400"},
        {"iip", 0, "", "710"},
    };
    for (const auto& c : cases) {
        // A fresh store for each row keeps one row's i_error from showing up in the next.
        Store store;
        TagRun run = RunTag(IpTag, store, c.tag);
        EXPECT_EQ(run.result, c.result) << c.tag;
        EXPECT_EQ(run.output, c.output) << c.tag;
        EXPECT_EQ(Var(store, "i_error"), c.error) << c.tag;
    }
    Store store;
    EXPECT_EQ(RunTag(NsLookupTag, store, "iNSLookup NAME=x").result, 1);
}

TEST_F(Probe, HopLimitsAndOutcomeTexts) {
    // The limit wraps to eight bits: 300 - 256 = 44, and 256 itself gives 0.
    EXPECT_EQ(HopLimit("300"), 44);
    EXPECT_EQ(HopLimit("20"), 20);
    EXPECT_EQ(HopLimit("256"), 0);
    EXPECT_STREQ(PingStatusText(kPingSuccess), "Success");
    EXPECT_STREQ(PingStatusText(kPingTtlExpiredTransit), "TTL Expired Transit");
    EXPECT_STREQ(PingStatusText(kPingBadDestination), "Bad Destination");
    EXPECT_EQ(PingStatusText(42), nullptr);
    // The arguments are the ICMP type and code: type 11 is time exceeded, type 3 is destination
    // unreachable, whose code 4 (fragmentation needed) maps to the packet-too-big status.
    EXPECT_EQ(StatusOfIcmp(11, 0), kPingTtlExpiredTransit);
    EXPECT_EQ(StatusOfIcmp(11, 1), kPingTtlExpiredReassem);
    EXPECT_EQ(StatusOfIcmp(3, 3), kPingDestPortUnreachable);
    EXPECT_EQ(StatusOfIcmp(3, 1), kPingDestHostUnreachable);
    EXPECT_EQ(StatusOfIcmp(3, 4), kPingPacketTooBig);

    bool raw = false;
    int fd = OpenEchoSocket(HopLimit("300"), &raw);
    if (fd < 0) GTEST_SKIP() << "neither an ICMP datagram socket nor a raw socket may be opened here";
    int ttl = 0;
    socklen_t size = sizeof ttl;
    // Reads the limit back from the kernel, which shows that it was set on the socket and not just
    // computed.
    ASSERT_EQ(::getsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, &size), 0);
    EXPECT_EQ(ttl, 44);
    ::close(fd);
}

TEST_F(Probe, PingsTheLoopback) {
    Store store;
    // An attribute given as empty is an error, unlike one left out: the last ping of this test
    // omits SERVER and succeeds.
    for (const char* missing : {"iPing SERVER=\"\"", "iPing TIMEOUT=\"\"", "iPing MAXHOPS=\"\""}) {
        EXPECT_EQ(RunTag(PingTag, store, missing).result, 0) << missing;
        EXPECT_EQ(Var(store, "i_error"), "710") << missing;
    }
    EXPECT_EQ(RunTag(PingTag, store, "iPing SERVER=127.0.0.1 TIMEOUT=-1").result, 0);
    EXPECT_EQ(Var(store, "i_error"), "800");

    // Names that do not resolve and texts that are no address send nothing.
    for (const char* unknown : {"iPing SERVER=no.such.invalid", "iPing SERVER=3host"}) {
        block_revise(store, "i_DiedAt", "x");
        TagRun run = RunTag(PingTag, store, unknown);
        EXPECT_EQ(run.result, 1) << unknown;
        EXPECT_EQ(run.output, "-1") << unknown;
        EXPECT_EQ(Var(store, "i_ping_status"), "Bad Req") << unknown;
        EXPECT_EQ(Var(store, "i_DiedAt"), "0.0.0.0") << unknown;
    }

    bool raw = false;
    int fd = OpenEchoSocket(20, &raw);
    if (fd < 0) GTEST_SKIP() << "neither an ICMP datagram socket nor a raw socket may be opened here";
    ::close(fd);
    TagRun run = RunTag(PingTag, store, "iPing SERVER=127.0.0.1 TIMEOUT=20000");
    EXPECT_EQ(run.result, 1);
    // A loopback round trip may read as 0, so the check only tells a time from the -1 of a failed
    // ping.
    EXPECT_GE(std::stol(run.output), 0) << run.output;
    EXPECT_EQ(Var(store, "i_ping_status"), "Success");
    EXPECT_EQ(Var(store, "i_DiedAt"), "127.0.0.1");
    // The default server is this host.
    EXPECT_GE(std::stol(RunTag(PingTag, store, "iPing TIMEOUT=20000").output), 0);
    EXPECT_EQ(Var(store, "i_ping_status"), "Success");
}

}  // namespace
}  // namespace vexil::net
