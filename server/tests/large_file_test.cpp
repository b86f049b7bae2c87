// Files of 4 GiB and more through the real server: sparse files, so that
// they cost no disk, with marks at the places a 32-bit length or position
// would cut or wrap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;

namespace {

constexpr uint64_t k4G = uint64_t{1} << 32;
constexpr uint64_t k5G = 5 * (uint64_t{1} << 30);

// A sparse file of `size` bytes with "MARK<position>" written at each mark.
bool make_sparse(const std::string& path, uint64_t size, std::initializer_list<uint64_t> marks) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (uint64_t at : marks) {
        const std::string mark = "MARK" + std::to_string(at);
        ok = ok && pwrite(fd, mark.data(), mark.size(), static_cast<off_t>(at)) ==
                       static_cast<ssize_t>(mark.size());
    }
    return close(fd) == 0 && ok;
}

// What the file holds from `at`, n bytes.
std::string expected(uint64_t at, size_t n, std::initializer_list<uint64_t> marks) {
    std::string out(n, '\0');
    for (uint64_t m : marks) {
        const std::string mark = "MARK" + std::to_string(m);
        for (size_t i = 0; i < mark.size(); ++i)
            if (m + i >= at && m + i < at + n) out[static_cast<size_t>(m + i - at)] = mark[i];
    }
    return out;
}

class LargeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
        ASSERT_TRUE(server.start(&why)) << why;
        ASSERT_TRUE(make_sparse(server.docs() + "/five.bin", k5G, {0, k4G - 2, k4G + 1, k5G - 14}));
        ASSERT_TRUE(make_sparse(server.docs() + "/four.bin", k4G, {0, k4G - 14}));
    }
    QuendorServer server;
};

const std::initializer_list<uint64_t> kFiveMarks = {0, k4G - 2, k4G + 1, k5G - 14};

TEST_F(LargeFileTest, LengthsAndRangesPast32BitsAreExact) {
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string length;         // the Content-length line's value
        std::string content_range;  // "" for none
        uint64_t at;                // where the body begins in five.bin
    };
    const std::string f = std::to_string(k4G);
    const std::string five = std::to_string(k5G);
    const Case cases[] = {
        {"HEAD of 5 GiB", "HEAD /five.bin HTTP/1.0\r\n\r\n", 200, five, "", 0},
        {"HEAD of 4 GiB", "HEAD /four.bin HTTP/1.0\r\n\r\n", 200, f, "", 0},
        {"a range across 4 GiB",
         "GET /five.bin HTTP/1.0\r\nRange: bytes=" + std::to_string(k4G - 4) + "-" +
             std::to_string(k4G + 11) + "\r\n\r\n",
         206, "16", "bytes " + std::to_string(k4G - 4) + "-" + std::to_string(k4G + 11) + "/" + five,
         k4G - 4},
        {"a suffix range", "GET /five.bin HTTP/1.0\r\nRange: bytes=-12\r\n\r\n", 206, "12",
         "bytes " + std::to_string(k5G - 12) + "-" + std::to_string(k5G - 1) + "/" + five, k5G - 12},
        {"an open range past 4 GiB",
         "GET /five.bin HTTP/1.0\r\nRange: bytes=" + std::to_string(k5G - 12) + "-\r\n\r\n", 206, "12",
         "bytes " + std::to_string(k5G - 12) + "-" + std::to_string(k5G - 1) + "/" + five, k5G - 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResponse r = http_request(server.port(), c.request, 20000);
        EXPECT_EQ(r.status, c.status) << r.raw.substr(0, 400);
        EXPECT_EQ(r.header("Content-length"), c.length);
        EXPECT_EQ(r.header("Content-Range"), c.content_range);
        if (c.status == 206) {
            EXPECT_EQ(r.body, expected(c.at, r.body.size(), kFiveMarks));
        }
    }
    // Two ranges, one each side of 4 GiB: a multipart body.
    const HttpResponse r =
        http_request(server.port(),
                     "GET /five.bin HTTP/1.0\r\nRange: bytes=0-5," + std::to_string(k4G + 1) + "-" +
                         std::to_string(k4G + 14) + "\r\n\r\n",
                     20000);
    EXPECT_EQ(r.status, 206);
    EXPECT_NE(r.body.find("Content-Range: bytes 0-5/" + five + "\r\n\r\nMARK0"), std::string::npos);
    const std::string second = "Content-Range: bytes " + std::to_string(k4G + 1) + "-" +
                               std::to_string(k4G + 14) + "/" + five + "\r\n\r\n" +
                               expected(k4G + 1, 14, kFiveMarks);
    EXPECT_NE(r.body.find(second), std::string::npos) << r.body;
}

// The whole file is announced and goes out from its start, and the log
// counts all of it (the rest is the network layer's once the handler is
// done). The ranges above show the bytes past 4 GiB.
TEST_F(LargeFileTest, AFilePast4GiBGoesOutWithItsWholeLength) {
    RawConnection c;
    ASSERT_TRUE(c.connect(server.port()));
    ASSERT_TRUE(c.send("GET /five.bin HTTP/1.0\r\n\r\n"));
    std::string got;
    char buf[65536];
    while (got.size() < (1u << 20)) {
        pollfd p{c.fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1) << got.size();
        const ssize_t n = recv(c.fd(), buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << got.size();
        got.append(buf, static_cast<size_t>(n));
    }
    const size_t body_at = got.find("\r\n\r\n");
    ASSERT_NE(body_at, std::string::npos);
    EXPECT_NE(got.find("Content-length: " + std::to_string(k5G) + "\r\n"), std::string::npos)
        << got.substr(0, body_at);
    EXPECT_EQ(got.substr(body_at + 4, 5), "MARK0");
    EXPECT_TRUE(server.wait_for_text("logs/access.log", " 200 " + std::to_string(k5G), 10000))
        << server.file("logs/access.log");
}

}  // namespace
