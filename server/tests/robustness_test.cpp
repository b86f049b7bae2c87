// The real server against what a reliability run throws at it: reloads under
// load, range lists that multiply the file, endless request heads and a
// flood that uses up the descriptors.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture.h"
#include "support/http.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

class RobustnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    }
    void start() {
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why;
    }
    size_t lines_of(const std::string& relative) const {
        const std::string text = server.file(relative);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    QuendorServer server;
};

TEST_F(RobustnessTest, ReloadsUnderLoadAnswerEveryRequestAndLogIt) {
    server.set_dword("", "MaxConnects", 1000);
    server.set_dword("", "MaxThreads", 128);
    start();
    server.put("docs/ten.txt", "0123456789");
    setenv("TALVERN_REGISTRY", server.registry().c_str(), 1);

    std::atomic<bool> stop{false};
    std::mutex m;
    std::map<int, int> statuses;  // status -> replies (0: none)
    std::vector<std::thread> clients;
    for (int i = 0; i < 64; ++i) {
        clients.emplace_back([&] {
            std::map<int, int> mine;
            while (!stop)
                ++mine[parse_response(http_exchange(server.port(), "GET /ten.txt HTTP/1.0\r\n\r\n", 20000))
                           .status];
            std::lock_guard<std::mutex> lock(m);
            for (auto [s, n] : mine) statuses[s] += n;
        });
    }
    const uint32_t first_done = root_bin("ConfigDone");
    constexpr uint32_t kReloads = 30;
    bool all_done = true;
    for (uint32_t i = 1; i <= kReloads && all_done; ++i) {
        ASSERT_TRUE(set_root_bin("RevNumber", root_bin("RevNumber") + 1));
        // The server polls every 5 s and reloads between transactions.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (root_bin("ConfigDone") < first_done + i && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        all_done = root_bin("ConfigDone") >= first_done + i;
    }
    stop = true;
    for (auto& c : clients) c.join();
    EXPECT_TRUE(all_done) << "reloads done: " << root_bin("ConfigDone") - first_done;

    int replies = 0;
    for (auto [s, n] : statuses) {
        EXPECT_EQ(200, s) << n << " replies with status " << s;
        replies += n;
    }
    EXPECT_GT(statuses[200], 0);
    // Each reply is logged before its connection closes.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (lines_of("logs/access.log") < static_cast<size_t>(replies) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(static_cast<size_t>(replies), lines_of("logs/access.log"));
    EXPECT_EQ(0, server.stop()) << server.file("logs/server.log");
}

TEST_F(RobustnessTest, ReloadedReceiveTimeoutEndsAStalledBody) {
    start();
    setenv("TALVERN_REGISTRY", server.registry().c_str(), 1);
    // Connections take their time-outs from the listening socket: a reload
    // must reach it.
    const uint32_t first_done = root_bin("ConfigDone");
    ASSERT_TRUE(set_root_bin("RecvTimeout", 2));
    ASSERT_TRUE(set_root_bin("RevNumber", root_bin("RevNumber") + 1));
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (root_bin("ConfigDone") <= first_done && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GT(root_bin("ConfigDone"), first_done);
    for (int i = 0; i < 2; ++i) {  // the first meets the change, the second inherits it
        RawConnection c;
        ASSERT_TRUE(c.connect(server.port()));
        // The reply comes first; the unread rest of the body is then read and
        // dropped, which waits for the time-out.
        ASSERT_TRUE(c.send(
            "POST /~zero-ctrs HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-Length: 100\r\n\r\n0123456789"));
        const auto began = Clock::now();
        c.receive_all(30000);
        EXPECT_LT(Clock::now() - began, std::chrono::seconds(15)) << i;
    }
}

TEST_F(RobustnessTest, RangesThatAddUpToMoreThanTheFileSendItOnce) {
    start();
    const std::string body(1 << 20, 'r');
    server.put("docs/mib.bin", body);
    std::string list = "bytes=";
    for (int i = 0; i < 1024; ++i) list += i ? ",0-" : "0-";
    RawConnection c;
    ASSERT_TRUE(c.connect(server.port()));
    ASSERT_TRUE(c.send("GET /mib.bin HTTP/1.0\r\nRange: " + list + "\r\n\r\n"));
    const std::string raw = c.receive_all(60000);
    HttpResponse r = parse_response(raw);
    EXPECT_EQ(200, r.status) << r.status_line;
    EXPECT_EQ(body.size(), r.body.size());
    EXPECT_LT(raw.size(), body.size() + 4096);
}

TEST_F(RobustnessTest, OverlappingAndTouchingRangesAreMerged) {
    start();
    std::string body;
    for (int i = 0; i < 100; ++i) body += static_cast<char>('a' + i % 26);
    server.put("docs/hundred.txt", body);
    HttpResponse r = parse_response(http_exchange(
        server.port(), "GET /hundred.txt HTTP/1.0\r\nRange: bytes=30-39,0-9,5-14,15-19\r\n\r\n"));
    EXPECT_EQ(206, r.status) << r.status_line;
    EXPECT_NE(std::string::npos, r.body.find("Content-Range: bytes 0-19/100\r\n\r\n" + body.substr(0, 20)))
        << r.body;
    EXPECT_NE(std::string::npos, r.body.find("Content-Range: bytes 30-39/100\r\n\r\n" + body.substr(30, 10)))
        << r.body;
    EXPECT_EQ(2u, [&] {
        size_t n = 0;
        for (size_t at = r.body.find("Content-Range:"); at != std::string::npos;
             at = r.body.find("Content-Range:", at + 1))
            ++n;
        return n;
    }());
}

TEST_F(RobustnessTest, AnEndlessRequestHeadGets400) {
    start();
    server.put("docs/ten.txt", "0123456789");
    // 1 MB of header lines, sent while the reply is read.
    std::string head = "GET /ten.txt HTTP/1.0\r\nX-Long: start\r\n";
    const std::string piece = "X-More: " + std::string(7990, 'c') + "\r\n";
    while (head.size() < (1 << 20)) head += piece;
    head += "\r\n";
    RawConnection c;
    ASSERT_TRUE(c.connect(server.port()));
    std::thread sender([&] { c.send(head); });  // fails once the server stops reading
    HttpResponse r = c.read_response(30000);
    sender.join();
    EXPECT_EQ(400, r.status) << r.status_line;
    // The server is still there for the next client.
    EXPECT_EQ(200, parse_response(http_exchange(server.port(), "GET /ten.txt HTTP/1.0\r\n\r\n")).status);
}

TEST_F(RobustnessTest, RunningOutOfDescriptorsNeverStopsTheServer) {
    server.set_dword("", "MaxConnects", 5000);
    server.set_dword("", "MaxThreads", 64);
    server.set_dword("Logs", "TraceFlags", 0x2000);  // socket trace: says when descriptors ran out
    start();
    server.put("docs/ten.txt", "0123456789");
    rlimit low{256, 256};
    ASSERT_EQ(0, prlimit(server.pid(), RLIMIT_NOFILE, &low, nullptr));

    // A thousand connections at once, held until all are made, then dropped.
    // Each sends an unfinished head, so the server holds every one of them
    // however fast it serves, and must run out.
    std::vector<int> flood;
    for (int i = 0; i < 1000; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (s < 0) break;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(server.port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        const char* request = "GET /ten.txt HTTP/1.0\r\n";
        (void)!send(s, request, std::strlen(request), MSG_NOSIGNAL);
        flood.push_back(s);
    }
    EXPECT_EQ(1000u, flood.size());
    // Until the server has run out of descriptors (EMFILE, 24, in its trace).
    const auto settle = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < settle && server.file("logs/server.log").find("code = 24") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(std::string::npos, server.file("logs/server.log").find("code = 24"));
    for (int s : flood) close(s);

    // Once the flood is over the server answers again (it may need a moment
    // to finish the connections it had taken).
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (status != 200 && Clock::now() < deadline) {
        status = parse_response(http_exchange(server.port(), "GET /ten.txt HTTP/1.0\r\n\r\n", 5000)).status;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(200, status) << server.file("logs/server.log");
    EXPECT_EQ(std::string::npos, server.file("logs/server.log").find("Shutting down"));
    EXPECT_EQ(0, server.stop()) << server.file("logs/server.log");
}

// The inode of the socket listening on `port` in the process's view of
// /proc/net/tcp, or 0.
unsigned long listening_inode(pid_t pid, int port) {
    std::ifstream tcp("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(tcp, line);  // the heading
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts;
        unsigned long inode = 0;
        in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeouts >> inode;
        const auto colon = local.find(':');
        if (state == "0A" && colon != std::string::npos &&
            std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            return inode;
    }
    return 0;
}

// The server's descriptor of that socket, duplicated into this process.
int steal_listener(pid_t pid, int port) {
    const unsigned long inode = listening_inode(pid, port);
    if (!inode) return -1;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return -1;
    int fd = -1;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(entry.path(), link_ec).string() != wanted) continue;
        fd =
            static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, std::stoi(entry.path().filename().string()), 0));
        break;
    }
    close(pidfd);
    return fd;
}

TEST_F(RobustnessTest, AFailedListenerIsReopened) {
    start();
    server.put("docs/ten.txt", "0123456789");
    ASSERT_EQ(200, parse_response(http_exchange(server.port(), "GET /ten.txt HTTP/1.0\r\n\r\n")).status);
    const int listener = steal_listener(server.pid(), server.port());
    if (listener < 0)
        GTEST_SKIP() << "cannot take the server's listening socket (pidfd_getfd), errno " << errno;
    // Shut down, the socket listens no more and its next accept fails.
    ASSERT_EQ(0, shutdown(listener, SHUT_RDWR));
    EXPECT_TRUE(server.wait_for_text("logs/server.log", "Attempting recovery...", 10000))
        << server.file("logs/server.log");
    int status = 0;
    for (const auto deadline = Clock::now() + std::chrono::seconds(10);
         status != 200 && Clock::now() < deadline;) {
        status = parse_response(http_exchange(server.port(), "GET /ten.txt HTTP/1.0\r\n\r\n", 2000)).status;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(200, status) << server.file("logs/server.log");
    close(listener);
    EXPECT_EQ(std::string::npos, server.file("logs/server.log").find("Shutting down"));
    EXPECT_EQ(0, server.stop()) << server.file("logs/server.log");
}

}  // namespace
