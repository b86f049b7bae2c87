// Pause and continue through the control socket against the real server: a
// paused server answers other addresses with the offline message and keeps
// serving this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;

namespace {

HttpResponse get_from(int port, const std::string& from) {
    return http_request(port, "GET /index.html HTTP/1.0\r\n\r\n", 5000, from);
}

TEST(Pause, PausedServerRefusesOtherAddressesWithTheOfflineMessage) {
    std::string why;
    if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    QuendorServer server;
    ASSERT_TRUE(server.start(&why)) << why;
    server.put("docs/index.html", "<p>home</p>");
    ASSERT_EQ(200, get_from(server.port(), "127.0.0.2").status);

    ASSERT_EQ("OK PAUSED\n", control_command(server.root(), "pause"));
    HttpResponse away = get_from(server.port(), "127.0.0.2");
    EXPECT_EQ(503, away.status) << away.raw;
    EXPECT_EQ("600", away.header("Retry-After"));
    EXPECT_NE(std::string::npos,
              away.body.find("This server has been placed offline by the operator. Please try again later."));
    EXPECT_EQ(200, get_from(server.port(), "").status);  // this machine is still served

    ASSERT_EQ("OK RUNNING\n", control_command(server.root(), "continue"));
    EXPECT_EQ(200, get_from(server.port(), "127.0.0.2").status);
    EXPECT_EQ(0, server.stop());
}

}  // namespace
