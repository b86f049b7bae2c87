// The statistics page and the counters through HTTP against the real server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "server/core/counters.h"
#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;

namespace {

// Data of any other size gives an all-zero block, so a short or missing record shows up as a
// failed counter check instead of an overrun.
WWW_COUNTER_BLOCK counters_of(const std::string& data) {
    WWW_COUNTER_BLOCK b{};
    if (data.size() == sizeof b) std::memcpy(static_cast<void*>(&b), data.data(), sizeof b);
    return b;
}

class StatsTest : public ::testing::Test {
protected:
    // A server that is not built skips the test, while one that is built but does not start fails
    // it.
    void SetUp() override {
        std::string why;
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
        ASSERT_TRUE(server.start(&why)) << why;
    }
    HttpResponse ask(const std::string& request) {
        return parse_response(http_exchange(server.port(), request));
    }
    // The framework creates a new fixture object for each test, so the counters start with a new
    // server and nothing carries over.
    QuendorServer server;
};

TEST_F(StatsTest, BinaryFormIsTheRawRecordAndHtmlFormTheLabelledPage) {
    HttpResponse raw = ask("GET /~stats?binary HTTP/1.0\r\n\r\n");
    ASSERT_EQ(200, raw.status) << raw.raw;
    EXPECT_EQ("application/x-talvern-counters", raw.header("Content-type"));
    EXPECT_EQ("168", raw.header("Content-length"));
    EXPECT_EQ("1.2", raw.header("X-counters-version"));
    ASSERT_EQ(168u, raw.body.size());
    WWW_COUNTER_BLOCK b = counters_of(raw.body);
    // The request being answered is already in its own record, hence at least one connection and
    // one special function.
    EXPECT_GE(b.total_connections, 1u);
    EXPECT_GE(b.special_functions, 1u);

    HttpResponse page = ask("GET /~stats HTTP/1.0\r\n\r\n");
    ASSERT_EQ(200, page.status) << page.raw;
    EXPECT_EQ("text/html", page.header("Content-type"));
    EXPECT_EQ(std::to_string(page.body.size()), page.header("Content-length"));
    EXPECT_NE(std::string::npos, page.body.find("Server version is TalvernPro/2.3.7\n"));
    EXPECT_NE(std::string::npos, page.body.find("Total connections:        "));

    // HEAD announces the length of the record without sending it, and the query word is accepted
    // in capitals too.
    HttpResponse head = ask("HEAD /~stats?BINARY HTTP/1.0\r\n\r\n");
    EXPECT_EQ(200, head.status);
    EXPECT_EQ("168", head.header("Content-length"));
    EXPECT_TRUE(head.body.empty());
}

TEST_F(StatsTest, ZeroingShowsInTheLiveFileAndKeepsTheStartTime) {
    // Makes sure there is something to zero, so that the small total at the end proves a change.
    ask("GET /~stats HTTP/1.0\r\n\r\n");
    WWW_COUNTER_BLOCK before = counters_of(server.file("wwwctrs.dat"));
    ASSERT_GE(before.total_connections, 1u);
    HttpResponse r = ask("POST /~zero-ctrs HTTP/1.0\r\n\r\n");
    EXPECT_EQ(204, r.status) << r.raw;
    // The control thread zeroes within a turn of its loop; the file is the
    // mapping, so the change is visible from here.
    WWW_COUNTER_BLOCK after{};
    // Waits at most 100 turns of 50 ms, about five seconds, and goes on as soon as the zeroing
    // time is set.
    for (int i = 0; i < 100; ++i) {
        after = counters_of(server.file("wwwctrs.dat"));
        if (after.zeroed != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(0u, after.zeroed);
    EXPECT_EQ(before.started, after.started);
    EXPECT_LE(after.total_connections, 1u);  // the zeroing request may count after the zeroing
}

}  // namespace
