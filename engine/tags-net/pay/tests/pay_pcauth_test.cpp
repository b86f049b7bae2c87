#include <gtest/gtest.h>

#include "engine/tags-net/pay/tests/pay_support.h"

namespace vexil::net {
namespace {

using namespace vexil::net::test;

// Blanks, "$" and the comma are there to be filtered out. NAME is given although the record has no
// field for it.
struct PcAuth : PayTest {
    std::string tag(int port, const std::string& more = "") {
        return "ipay SERVER=PCAuth HOST=127.0.0.1 PORT=" + std::to_string(port) +
               " ID=\" 7 \" CCNUM=\" 4111 1111 1111 1111 \" CCMEXP=7 CCYEXP=99 CAPTURE=false"
               " AMOUNT=$1,250.00 ADDRESS=\"1 Main\" ZIP=12345 NAME=Ann" +
               more;
    }
};

// Approval needs a field equal to "TSTS=AA" before the first byte 30. A trailing blank spoils the
// match, an echo inside AVSA does not count, and text after byte 30 is ignored. Declined and empty
// replies still give result 1.
TEST_F(PcAuth, SendsTheRecordAndApprovesOnAWholeField) {
    struct Case {
        const char* reply;
        const char* word;
    } cases[] = {
        {"TSTS=AA\x1e", "Success"},
        {"AVSA=TSTS=AA\tTSTS=DD\x1e", "Failure-Hard"},
        {"X=1\tTSTS=AA\tY=2\x1eTSTS=DD", "Success"},
        {"TSTS=AA ", "Failure-Hard"},
        {"TSTS=AA", "Success"},  // the server closed before byte 30
        {"", "Failure-Hard"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        auto peer = pcauth(c.reply);
        ASSERT_TRUE(peer->ready());
        Store store;
        TagRun run = RunTag(PayTag, store, tag(peer->port()));
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.output, c.word);
        EXPECT_EQ(got("pca"),
                  "TelaIT002011\tPANN=4111111111111111\tEXPD=799\tAMNT=1250.00\tINVN=7\tAVSA=1 Main"
                  "\tAVSZ=12345\tTYPE=AO\x1e");
        // Stopping the server and deleting its record lets the next case read connection 1 afresh.
        peer.reset();
        std::filesystem::remove(dir.file("pca.1"));
    }
}

TEST_F(PcAuth, EngineWideEndpointCaptureAndRefusals) {
    auto peer = pcauth("TSTS=AA\x1e");
    ASSERT_TRUE(peer->ready());
    // No secret is set, because PCAuth requires just host and port. The store "shop" has no
    // settings in this test, so the engine-wide values apply.
    Change([&](EngineSettings& s) {
        s.creditHost = "127.0.0.1";
        s.creditPort = std::to_string(peer->port());
    });
    Store store;
    TagRun run =
        RunTag(PayTag, store, "ipay SERVER=pcauth STORE=shop ID=1 CCNUM=4 CCMEXP=07 CCYEXP=99 AMOUNT=2");
    EXPECT_EQ(run.output, "Success");
    // Without CAPTURE the type is AA, and empty address and zip keep their field names in the
    // record.
    EXPECT_EQ(got("pca"), "TelaIT002011\tPANN=4\tEXPD=0799\tAMNT=2\tINVN=1\tAVSA=\tAVSZ=\tTYPE=AA\x1e");
    // A record separator in a value would add fields: refused, nothing sent.
    for (const char* bad : {"ID=1 ADDRESS=\"1\tMain\"", "ID=1 ZIP=\"1\r\n2\"", "ID=\"1\x1e\""}) {
        SCOPED_TRACE(bad);
        Store other;
        EXPECT_EQ(
            RunTag(PayTag, other, "ipay SERVER=pcauth CCNUM=4 CCMEXP=1 CCYEXP=2 AMOUNT=1 " + std::string(bad))
                .result,
            0);
        EXPECT_EQ(Var(other, "i_error"), "3420");
    }
    // The engine settings still point at the running server, so a record that was not refused
    // would have arrived as a second connection.
    EXPECT_FALSE(std::filesystem::exists(dir.file("pca.2")));
    // A closed port: no exchange.
    Store closed;
    EXPECT_EQ(RunTag(PayTag, closed, tag(ClosedLoopbackPort())).result, 0);
    // PcAuthTransaction sets 2400 when the connection fails, yet the tag ends with 3420, as for
    // other results of 0.
    EXPECT_EQ(Var(closed, "i_error"), "3420");
    // Neither the completed exchange nor the failed one may leave a connection open.
    EXPECT_EQ(ConnectionCount(), 0u);
}

}  // namespace
}  // namespace vexil::net
