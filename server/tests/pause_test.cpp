// Pause and continue through the control socket against the real server: a
// paused server answers other addresses with the offline message and keeps
// serving this machine.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/fixture.h"
#include "support/http.h"

using namespace testsupport;

namespace {

std::string control(const std::string& root, const std::string& command) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = root + "/quendor.ctl";
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string line = command + "\n";
        (void)!write(fd, line.data(), line.size());
        char buf[256];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) reply.append(buf, n);
    }
    close(fd);
    return reply;
}

HttpResponse get_from(int port, const std::string& from) {
    RawConnection c;
    if (!c.connect(port, "127.0.0.1", from)) return {};
    c.send("GET /index.html HTTP/1.0\r\n\r\n");
    return parse_response(c.receive_all(5000));
}

TEST(Pause, PausedServerRefusesOtherAddressesWithTheOfflineMessage) {
    std::string why;
    if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    QuendorServer server;
    ASSERT_TRUE(server.start(&why)) << why;
    server.put("docs/index.html", "<p>home</p>");
    ASSERT_EQ(200, get_from(server.port(), "127.0.0.2").status);

    ASSERT_EQ("OK PAUSED\n", control(server.root(), "pause"));
    HttpResponse away = get_from(server.port(), "127.0.0.2");
    EXPECT_EQ(503, away.status) << away.raw;
    EXPECT_EQ("600", away.header("Retry-After"));
    EXPECT_NE(std::string::npos,
              away.body.find("This server has been placed offline by the operator. Please try again later."));
    EXPECT_EQ(200, get_from(server.port(), "").status);  // this machine is still served

    ASSERT_EQ("OK RUNNING\n", control(server.root(), "continue"));
    EXPECT_EQ(200, get_from(server.port(), "127.0.0.2").status);
    EXPECT_EQ(0, server.stop());
}

}  // namespace
