// The real server against what a reliability run throws at it: reloads under
// load, range lists that multiply the file, endless request heads and a
// flood that uses up the descriptors.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/loopback.h"
#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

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
        const int s = talvern::test::ConnectToLoopback(server.port(), {.wait = false});
        if (s < 0) break;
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

// Plain sockets whose small receive buffer fills at once: a client that
// asks for a large file and then stops reading.
int slow_reader(int port, const char* request, const char* from = nullptr) {
    const int s = talvern::test::ConnectToLoopback(port, {.from = from, .receiveBuffer = 4096});
    if (s >= 0 && send(s, request, std::strlen(request), MSG_NOSIGNAL) < 0) {
        close(s);
        return -1;
    }
    return s;
}

// Reads until the server closes, or nothing comes for timeout_ms.
std::string read_to_end(int s, int timeout_ms) {
    std::string got;
    char buf[65536];
    for (;;) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) break;
        const ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST_F(RobustnessTest, ClientsThatStopReadingHoldNoWorker) {
    start();
    const std::string big = patterned(4u << 20);
    server.put("docs/big.txt", big);
    server.put("docs/small.txt", std::string(1024, 's'));
    // More than MaxThreads (32) readers, each with its reply begun: the
    // server has taken every request and filled every socket.
    constexpr int kReaders = 200;
    std::vector<int> readers;
    for (int i = 0; i < kReaders; ++i) {
        SCOPED_TRACE(i);
        const int s = slow_reader(server.port(), "GET /big.txt HTTP/1.0\r\n\r\n");
        ASSERT_GE(s, 0);
        readers.push_back(s);
    }
    for (size_t i = 0; i < readers.size(); ++i) {
        SCOPED_TRACE(i);
        pollfd p{readers[i], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1) << "no reply begun";
        char head[13] = {};
        ASSERT_EQ(recv(readers[i], head, 12, MSG_WAITALL), 12);
        EXPECT_STREQ(head, "HTTP/1.0 200");
    }
    // While they hold their connections, others are served.
    for (const char* from : {"127.0.0.2", "127.0.0.1", "127.0.0.3"}) {
        const HttpResponse r = http_request(server.port(), "GET /small.txt HTTP/1.0\r\n\r\n", 10000, from);
        EXPECT_EQ(r.status, 200) << from << "\n" << r.raw;
        EXPECT_EQ(r.body.size(), 1024u) << from;
    }
    // One that reads on gets the whole file, intact, and the end of the
    // connection; so does a kept-alive one, which is then served again.
    const std::string rest = read_to_end(readers[0], 20000);
    const size_t body = rest.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_TRUE(rest.substr(body + 4) == big) << rest.size();
    const int kept = slow_reader(server.port(), "GET /big.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    ASSERT_GE(kept, 0);
    pollfd p{kept, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    std::string first;
    while (first.size() < big.size()) {
        std::string more = read_to_end(kept, 5000);
        if (more.empty()) break;
        first += more;
        if (first.find("\r\n\r\n") != std::string::npos &&
            first.size() - first.find("\r\n\r\n") - 4 >= big.size())
            break;
    }
    ASSERT_NE(first.find("Connection: Keep-Alive"), std::string::npos) << first.substr(0, 300);
    EXPECT_TRUE(first.substr(first.find("\r\n\r\n") + 4) == big) << first.size();
    const char* again = "GET /small.txt HTTP/1.0\r\n\r\n";
    ASSERT_GT(send(kept, again, std::strlen(again), MSG_NOSIGNAL), 0);
    HttpResponse second = parse_response(read_to_end(kept, 10000));
    EXPECT_EQ(second.status, 200) << second.raw;
    EXPECT_EQ(second.body.size(), 1024u);
    close(kept);
    for (int s : readers) close(s);
}

TEST_F(RobustnessTest, AReplyTheClientTakesTooSlowlyEndsItsConnection) {
    server.set_dword("", "SendTimeout", 1);
    server.set_dword("Logs", "TraceFlags", 0x2000);  // socket trace: says why it ended
    start();
    const std::string big = patterned(4u << 20);
    server.put("docs/big.txt", big);
    const int s = slow_reader(server.port(), "GET /big.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    ASSERT_GE(s, 0);
    EXPECT_TRUE(server.wait_for_text("logs/server.log", "fewer than 1024: connection ended", 20000))
        << server.file("logs/server.log").substr(0, 2000);
    // What it had is all it gets: the connection is gone.
    const std::string got = read_to_end(s, 10000);
    EXPECT_LT(got.size(), big.size());
    EXPECT_GT(got.size(), 0u);
    close(s);
    // The server goes on serving others.
    const HttpResponse after = http_request(server.port(), "GET /big.txt HTTP/1.0\r\n\r\n", 20000);
    EXPECT_EQ(after.status, 200) << after.raw.substr(0, 300);
    EXPECT_EQ(after.body.size(), big.size());
}

TEST_F(RobustnessTest, BodiesThatTrickleInHoldNoWorker) {
    start();
    server.put("docs/small.txt", std::string(1024, 's'));
    // More than MaxThreads (32) requests whose declared body stops after a
    // few bytes: the control URL takes no body, so each is answered from
    // its head, and the rest of its body is read past as it comes.
    constexpr int kSenders = 200;
    const std::string head =
        "POST /~zero-ctrs HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-Length: 100000\r\n\r\n0123456789";
    std::vector<std::unique_ptr<RawConnection>> senders;
    for (int i = 0; i < kSenders; ++i) {
        SCOPED_TRACE(i);
        senders.push_back(std::make_unique<RawConnection>());
        ASSERT_TRUE(senders.back()->connect(server.port()));
        ASSERT_TRUE(senders.back()->send(head));
        EXPECT_EQ(senders.back()->read_response(10000).status, 204);
    }
    // Others are served meanwhile, from other addresses and from theirs.
    for (const char* from : {"127.0.0.2", "127.0.0.1", "127.0.0.3"}) {
        const HttpResponse r = http_request(server.port(), "GET /small.txt HTTP/1.0\r\n\r\n", 10000, from);
        EXPECT_EQ(r.status, 200) << from << "\n" << r.raw;
        EXPECT_EQ(r.body.size(), 1024u) << from;
    }
    // A body that goes on to its end is passed, and its connection's next
    // request answered.
    RawConnection& last = *senders.back();
    ASSERT_TRUE(last.send(std::string(100000 - 10, 'b') + "GET /small.txt HTTP/1.0\r\n\r\n"));
    const HttpResponse next = last.read_response(10000);
    EXPECT_EQ(next.status, 200) << next.raw.substr(0, 300);
    EXPECT_EQ(next.body.size(), 1024u);
}

TEST_F(RobustnessTest, ABodyThatStallsEndsItsWaitAtTheReceiveTimeout) {
    server.set_dword("", "RecvTimeout", 1);
    server.set_dword("Logs", "TraceFlags", 0x2000);  // socket trace: says why it ended
    start();
    RawConnection c;
    ASSERT_TRUE(c.connect(server.port()));
    // Refused or not, a kept connection reads its body past before the next
    // request: that wait is bounded the same way.
    ASSERT_TRUE(c.send(
        "POST /~zero-ctrs HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-Length: 5000\r\n\r\n0123456789"));
    EXPECT_TRUE(server.wait_for_text("logs/server.log", "Request body on sock", 20000))
        << server.file("logs/server.log").substr(0, 2000);
    EXPECT_NE(server.file("logs/server.log").find("fewer than 1024: connection ended"), std::string::npos);
    EXPECT_TRUE(c.closed_by_peer(10000));
}

// Waits until the reply on s has begun; its status line's first 12 bytes.
std::string reply_begun(int s, int timeout_ms) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return "";
    char head[13] = {};
    if (recv(s, head, 12, MSG_WAITALL) != 12) return "";
    return head;
}

TEST_F(RobustnessTest, ProgramRepliesTakenSlowlyHoldNoWorker) {
    // Fewer workers than readers; programs may take 6 of the 8 at once.
    server.set_dword("", "MaxThreads", 8);
    server.set_dword("", "NumInitialThreads", 8);
    server.add_reg(std::string("[") + kConfigKey + "\\ShellExeMap]\n" +
                   reg_sz("/cgi-bin", server.root() + "/cgi") + "\n");
    const std::string big = patterned(4u << 20);
    server.put("docs/big.txt", big);
    server.put("docs/small.txt", std::string(1024, 's'));
    const std::string program = server.root() + "/cgi/big.sh";
    server.put("cgi/big.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\n'\nexec cat '" +
                                 server.root() + "/docs/big.txt'\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    start();
    // One at a time, each program's reply begun before the next asks: a
    // reply that held its worker would leave the later ones the busy reply.
    constexpr int kReaders = 20;
    std::vector<int> readers;
    for (int i = 0; i < kReaders; ++i) {
        SCOPED_TRACE(i);
        const int s = slow_reader(server.port(), "GET /cgi-bin/big.sh HTTP/1.0\r\n\r\n");
        ASSERT_GE(s, 0);
        readers.push_back(s);
        EXPECT_EQ(reply_begun(s, 20000), "HTTP/1.0 200");
    }
    for (const char* path : {"/small.txt", "/cgi-bin/big.sh"}) {
        SCOPED_TRACE(path);
        const HttpResponse r =
            http_request(server.port(), std::string("GET ") + path + " HTTP/1.0\r\n\r\n", 20000);
        EXPECT_EQ(r.status, 200) << r.raw.substr(0, 300);
        EXPECT_EQ(r.body.size(), std::string(path) == "/small.txt" ? 1024u : big.size());
    }
    // A slow reader gets all of it, intact, and the connection's end.
    const std::string rest = read_to_end(readers[0], 20000);
    const size_t body = rest.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_TRUE(rest.substr(body + 4) == big) << rest.size();
    for (int s : readers) close(s);
}

// Connected from `from`, the head and the first bytes of a body that
// trickles on.
int trickling_body(int port, const char* from) {
    const int s = talvern::test::ConnectToLoopback(port, {.from = from});
    const char* head = "POST /small.txt HTTP/1.0\r\nContent-Length: 100000\r\n\r\n0123456789";
    if (s >= 0 && send(s, head, std::strlen(head), MSG_NOSIGNAL) < 0) {
        close(s);
        return -1;
    }
    return s;
}

TEST_F(RobustnessTest, SlowReadersAndSlowBodiesTogetherLeaveOthersServed) {
    // Far fewer workers than slow peers; MaxConnects and the share of one
    // address at their defaults (1,024 and 256), the peers spread over four.
    server.set_dword("", "MaxThreads", 16);
    start();
    server.put("docs/big.txt", patterned(8u << 20));
    server.put("docs/small.txt", std::string(1024, 's'));
    const char* peers[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
    constexpr int kEach = 200;
    std::vector<int> readers, bodies;
    for (int i = 0; i < kEach; ++i) {
        SCOPED_TRACE(i);
        const int r = slow_reader(server.port(), "GET /big.txt HTTP/1.0\r\n\r\n", peers[i % 4]);
        const int b = trickling_body(server.port(), peers[i % 4]);
        ASSERT_GE(r, 0);
        ASSERT_GE(b, 0);
        readers.push_back(r);
        bodies.push_back(b);
    }
    // Every reader's reply has begun: each was taken and filled its socket.
    for (size_t i = 0; i < readers.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(reply_begun(readers[i], 30000), "HTTP/1.0 200");
    }
    // They go on taking a little and sending a little, while another
    // client asks for a small file again and again.
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread trickle([&] {
        char sink[1024];
        const char one = 'b';
        while (!stop) {
            for (int r : readers) (void)!recv(r, sink, sizeof sink, MSG_DONTWAIT);
            for (int b : bodies) (void)!send(b, &one, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ++rounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    int answered = 0;
    constexpr int kProbes = 20;
    for (int i = 0; i < kProbes; ++i) {
        SCOPED_TRACE(i);
        // Each between two rounds of the peers' trickle.
        for (const int seen = rounds.load(); rounds.load() == seen;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // No early return while the trickle runs.
        const HttpResponse r =
            http_request(server.port(), "GET /small.txt HTTP/1.0\r\n\r\n", 10000, "127.0.0.5");
        EXPECT_EQ(r.status, 200) << r.raw;
        if (r.status == 200 && r.body.size() == 1024u) ++answered;
    }
    stop = true;
    trickle.join();
    EXPECT_EQ(answered, kProbes);
    // The slow peers were served as they went: none of them was cut off.
    for (size_t i = 0; i < readers.size(); ++i) {
        SCOPED_TRACE(i);
        pollfd p{readers[i], POLLIN, 0};
        char one;
        EXPECT_EQ(poll(&p, 1, 20000), 1);
        EXPECT_EQ(recv(readers[i], &one, 1, MSG_DONTWAIT), 1);
    }
    for (int s : readers) close(s);
    for (int s : bodies) close(s);
    EXPECT_EQ(0, server.stop()) << server.file("logs/server.log").substr(0, 2000);
}

// Each way a client can keep a worker waiting on it, at MaxThreads
// connections at once: a body that trickles in (an image map's chunked
// form, an upload by length or chunked), and a multipart reply of ranges or
// a listing read slowly. Another address is served throughout.
TEST_F(RobustnessTest, EveryWayOfWaitingOnAClientLeavesOthersServed) {
    constexpr int kMaxThreads = 32;
    server.set_dword("", "MaxThreads", kMaxThreads);
    const auto section = [](const std::string& key) {
        return std::string("\n[") + kConfigKey + "\\" + key + "]\n";
    };
    server.add_reg(section("Access\\Publish\\/pub") + reg_dword("Access Options", 0) +
                   section("Access\\Publish\\/pub\\Staff") + reg_sz("0000", "user des") +
                   section("Authentication\\Basic\\Staff\\Users") +
                   reg_sz("des", password_hash("d-pass", "xy")));
    start();
    server.put("docs/big.bin", patterned(8u << 20));
    server.put("docs/small.txt", std::string(1024, 's'));
    server.put("docs/pub/doc.txt", "original");
    // A listing of about a megabyte.
    for (int i = 0; i < 4000; ++i)
        server.put("docs/many/" + std::string(60, 'n') + std::to_string(i) + ".txt", "x");
    // des:d-pass
    const std::string logon = "Authorization: Basic ZGVzOmQtcGFzcw==\r\n";
    struct Attack {
        const char* name;
        std::string request;  // its head and the first bytes; nothing more comes
    };
    const Attack attacks[] = {
        {"a chunked image-map form",
         "POST /~imagemap/x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx"},
        {"ranges read slowly",
         "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-2000000,3000000-5000000\r\n\r\n"},
        {"an upload by length", "PUT /pub/doc.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n" + logon +
                                    "Content-Length: 300000\r\n\r\n0123456789"},
        {"a listing read slowly", "GET /many/ HTTP/1.0\r\n\r\n"},
        {"a chunked upload", "PUT /pub/doc.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n" + logon +
                                 "Transfer-Encoding: chunked\r\n\r\n1000\r\n0123456789"},
    };
    for (const Attack& a : attacks) {
        SCOPED_TRACE(a.name);
        std::vector<int> held;
        for (int i = 0; i < kMaxThreads; ++i) {
            const int c = slow_reader(server.port(), a.request.c_str(), "127.0.0.1");
            ASSERT_GE(c, 0);
            held.push_back(c);
        }
        int answered = 0;
        for (int i = 0; i < 8; ++i) {
            const HttpResponse r =
                http_request(server.port(), "GET /small.txt HTTP/1.0\r\n\r\n", 10000, "127.0.0.5");
            if (r.status == 200 && r.body.size() == 1024u) ++answered;
        }
        EXPECT_EQ(answered, 8);
        for (int c : held) close(c);
    }
    EXPECT_EQ(ReadFile(server.docs() + "/pub/doc.txt"), "original");
    EXPECT_EQ(0, server.stop()) << server.file("logs/server.log").substr(0, 2000);
}

}  // namespace
