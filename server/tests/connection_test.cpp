// Connections against the real server on loopback: admission and the 503
// replies, request errors, keep-alive, HTTP/0.9, the control URLs, slow and
// idle clients, and the worker pool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;

namespace {

constexpr const char* kBusy = "Come back later, we are swamped.";

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
        server.set_string("", "TooBusyMsg", kBusy);
    }
    void start() {
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why;
    }
    HttpResponse ask(const std::string& request, const std::string& from = "") {
        RawConnection c;
        EXPECT_TRUE(c.connect(server.port(), from));
        c.send(request);
        return parse_response(c.receive_all(8000));
    }
    QuendorServer server;
};

TEST_F(ConnectionTest, RequestErrorsAreAnsweredWithTheirMessages) {
    start();
    struct Case {
        std::string request;
        int status;
        const char* text;
    } cases[] = {
        {"GET foo HTTP/1.0\r\n\r\n", 400, "thou shalt slash or burn."},
        {"FOO / HTTP/1.0\r\n\r\n", 400, "FOO is not a valid HTTP/1.0 method."},
        {"GET / HTTP/1.0\r\nNo colon\r\n\r\n", 400, "in HTTP header field"},
        {"GET / HTTP/1.0\r\n: value\r\n\r\n", 400, "Malformed HTTP header field"},
        {"GET / HTTP/1.0\r\nContent-type: x\r\n \t" + std::string(300, 'c') + "\r\n\r\n", 400,
         "Folded HTTP header line"},
        {"PUT /new.html HTTP/1.0\r\nContent-length: 2\r\n\r\nhi", 403, "is not permitted."},
        {"DELETE /index.html HTTP/1.0\r\n\r\n", 403, "is not permitted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 60));
        HttpResponse r = ask(c.request);
        EXPECT_EQ(r.status, c.status) << r.raw;
        EXPECT_NE(r.body.find(c.text), std::string::npos) << r.raw;
        EXPECT_EQ(r.header("Server"), "TalvernPro/2.3.7");
    }
    EXPECT_TRUE(server.wait_for_text("logs/error.log",
                                     "Access to / failed for 127.0.0.1, reason: No ':' in HTTP header field"))
        << server.file("logs/error.log");
}

TEST_F(ConnectionTest, OversizedHeaderLineGets400) {
    start();
    RawConnection c;
    ASSERT_TRUE(c.connect(server.port()));
    c.send("GET / HTTP/1.0\r\nX-Huge: " + std::string(9000, 'h') + "\r\n\r\n");
    HttpResponse r = parse_response(c.receive_all(8000));
    EXPECT_EQ(r.status, 400) << r.raw;
    EXPECT_NE(r.body.find("HTTP header line too long"), std::string::npos) << r.raw;
}

TEST_F(ConnectionTest, Http09RequestGetsABareReply) {
    start();
    // No status line and no headers, for an error and for a document.
    std::string raw = http_exchange(server.port(), "FOO /\r\n", 8000);
    EXPECT_NE(raw.rfind("<HTML>", 0), std::string::npos) << raw;
    EXPECT_NE(raw.find("FOO is not a valid HTTP/1.0 method."), std::string::npos) << raw;
    server.put("docs/plain.txt", "just the text\n");
    EXPECT_EQ(http_exchange(server.port(), "GET /plain.txt\r\n", 8000), "just the text\n");
}

TEST_F(ConnectionTest, TooBusyRefusesOthersButServesTheLocalHost) {
    server.set_dword("", "MaxConnects", 0);
    start();
    HttpResponse r = ask("POST /~zero-ctrs HTTP/1.0\r\n\r\n", "127.0.0.2");
    EXPECT_EQ(r.status_line, "HTTP/1.0 503 Service Unavailable") << r.raw;
    EXPECT_EQ(r.header("Retry-After"), "30");
    EXPECT_EQ(r.header("Content-Type"), "text/html");
    EXPECT_NE(r.body.find(kBusy), std::string::npos) << r.raw;
    EXPECT_NE(r.body.find("mailto:webmaster@localhost"), std::string::npos) << r.raw;

    // A refused client that sends nothing still gets the reply.
    RawConnection silent;
    ASSERT_TRUE(silent.connect(server.port(), "127.0.0.2"));
    EXPECT_EQ(parse_response(silent.receive_all(5000)).status, 503);

    EXPECT_EQ(ask("POST /~zero-ctrs HTTP/1.0\r\n\r\n").status, 204);
    // The first refusal of an address is told at once, with the address and
    // the limit; the next within a minute are only counted.
    const std::string line =
        "Server reached max concurrent transaction limit for 127.0.0.2: MaxConnects (0) connections are "
        "open; "
        "1 refused in the last minute";
    EXPECT_TRUE(server.wait_for_text("logs/error.log", line)) << server.file("logs/error.log");
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ask("GET / HTTP/1.0\r\n\r\n", "127.0.0.2").status, 503);
    EXPECT_EQ(ask("GET / HTTP/1.0\r\n\r\n", "127.0.0.3").status, 503);
    EXPECT_TRUE(server.wait_for_text("logs/error.log", "limit for 127.0.0.3: MaxConnects (0)"));
    const std::string log = server.file("logs/error.log");
    size_t lines = 0;
    for (size_t at = log.find("limit for 127.0.0.2"); at != std::string::npos;
         at = log.find("limit for 127.0.0.2", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

TEST_F(ConnectionTest, KeptAliveConnectionServesSeveralRequests) {
    start();
    RawConnection c;
    ASSERT_TRUE(c.connect(server.port()));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(c.send("POST /~zero-ctrs HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"));
        HttpResponse r = c.read_response(8000);
        EXPECT_EQ(r.status, 204) << r.raw;
        EXPECT_EQ(r.header("Connection"), "Keep-Alive");
    }
    server.put("docs/two.txt", "second\n");
    ASSERT_TRUE(c.send("GET /two.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"));
    HttpResponse doc = c.read_response(8000);
    EXPECT_EQ(doc.status, 200) << doc.raw;
    EXPECT_EQ(doc.body, "second\n");
    EXPECT_EQ(doc.header("Connection"), "Keep-Alive");
    ASSERT_TRUE(c.send("FOO / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"));
    EXPECT_EQ(c.read_response(8000).status, 400);
    EXPECT_TRUE(c.closed_by_peer());
    EXPECT_TRUE(server.wait_for_text("logs/access.log", "\"POST /~zero-ctrs HTTP/1.0\" 204"));
}

TEST_F(ConnectionTest, KeepAliveOffClosesAfterTheReply) {
    server.set_dword("", "KeepAlive", 0);
    start();
    RawConnection c;
    ASSERT_TRUE(c.connect(server.port()));
    c.send("POST /~zero-ctrs HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    HttpResponse r = c.read_response(8000);
    EXPECT_EQ(r.status, 204);
    EXPECT_FALSE(r.has_header("Connection"));
    EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(ConnectionTest, ControlUrlsAnswerTheLocalHostOnly) {
    start();
    for (const char* url : {"/~cycle-acc", "/~cycle-err", "/~cycle-both", "/~zero-ctrs", "/~ZERO-CTRS"}) {
        SCOPED_TRACE(url);
        RunResult r = run_curl({"-o", "/dev/null", "-w", "%{http_code}", "-X", "POST",
                                "http://127.0.0.1:" + std::to_string(server.port()) + url});
        EXPECT_EQ(r.out, "204") << r.err;
    }
    HttpResponse far = ask("POST /~zero-ctrs HTTP/1.0\r\n\r\n", "127.0.0.2");
    EXPECT_EQ(far.status, 403) << far.raw;
    EXPECT_NE(far.body.find("special URL /~zero-ctrs denied by server configuration."), std::string::npos);
    // Only POST reaches the control functions.
    EXPECT_NE(ask("GET /~zero-ctrs HTTP/1.0\r\n\r\n").status, 204);
    // The statistics page, and the raw counter block.
    HttpResponse stats = ask("GET /~stats HTTP/1.0\r\n\r\n");
    EXPECT_EQ(stats.status, 200) << stats.raw;
    EXPECT_EQ(stats.header("Content-type"), "text/html");
    EXPECT_EQ(ask("GET /~stats?binary HTTP/1.0\r\n\r\n").body.size(), 168u);
    EXPECT_EQ(ask("GET /~stats HTTP/1.0\r\n\r\n", "127.0.0.2").status, 403);
}

TEST_F(ConnectionTest, SlowAndIdleClients) {
    server.set_dword("", "RecvTimeout", 2);
    start();
    // An idle connection waits without a worker; others are still served.
    RawConnection idle, silent;
    ASSERT_TRUE(idle.connect(server.port()));
    idle.send("POST /~zero");
    // One that never sends a byte is taken in all the same.
    ASSERT_TRUE(silent.connect(server.port()));

    // A request that trickles in is read whole.
    RawConnection slow;
    ASSERT_TRUE(slow.connect(server.port()));
    std::string req = "POST /~zero-ctrs HTTP/1.0\r\nUser-Agent: slow\r\n\r\n";
    for (size_t i = 0; i < req.size(); i += 5) {
        slow.send(req.substr(i, 5));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(slow.read_response(8000).status, 204);

    // The idle ones are dropped once the receive time-out passes.
    auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(idle.closed_by_peer(8000));
    EXPECT_TRUE(silent.closed_by_peer(8000));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(7));
}

}  // namespace

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST_F(ConnectionTest, MethodDispatchByMapping) {
    server.add_reg(std::string("[") + kConfigKey + "\\RedirMap]\n" +
                   reg_sz("/old", "http://elsewhere.example/new?x=1"));
    start();
    server.put("docs/page.html", "<p>page</p>");
    std::string port = std::to_string(server.port());
    struct Case {
        std::string request;
        int status;
        std::string expect;  // in the body, or the Location of a 302
    } cases[] = {
        {"POST /page.html HTTP/1.0\r\nContent-length: 0\r\n\r\n", 501,
         "Cannot do POST with this URL <code>/page.html</code>."},
        {"LINK /page.html HTTP/1.0\r\n\r\n", 501, "Cannot do LINK with this URL <code>/page.html</code>."},
        {"DELETE /missing.html HTTP/1.0\r\n\r\n", 404, ""},
        {"POST /old HTTP/1.0\r\n\r\n", 302, "http://elsewhere.example/new?x=1"},
        {"POST /old;p?q=2 HTTP/1.0\r\n\r\n", 302, "http://elsewhere.example/new;p?q=2"},
        // Spurious path elements: GET is redirected, POST is not.
        {"GET /a/../page.html HTTP/1.0\r\n\r\n", 302, ":" + port + "/page.html"},
        {"POST /a/../page.html HTTP/1.0\r\n\r\n", 501, "Cannot do POST"},
        // A long path of blanks escapes to three times its length.
        {"GET /" + repeat("%20", 300) + "/a/../x HTTP/1.0\r\n\r\n", 302, "%20%20%20/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 60));
        HttpResponse r = ask(c.request);
        EXPECT_EQ(r.status, c.status) << r.raw;
        if (c.status == 302)
            EXPECT_NE(r.header("Location").find(c.expect), std::string::npos) << r.raw;
        else
            EXPECT_NE(r.body.find(c.expect), std::string::npos) << r.raw;
    }
}

}  // namespace

namespace {

TEST_F(ConnectionTest, PausedServerServesOnlyTheLocalHost) {
    start();
    RunResult paused = run_python(
        "import socket,sys\n"
        "s=socket.socket(socket.AF_UNIX); s.settimeout(5); s.connect(sys.argv[1])\n"
        "s.sendall(b'pause\\n'); print(s.recv(200).decode())\n",
        {server.root() + "/quendor.ctl"});
    ASSERT_EQ(paused.out.rfind("OK", 0), 0u) << paused.out << paused.err;

    HttpResponse far = ask("POST /~zero-ctrs HTTP/1.0\r\n\r\n", "127.0.0.2");
    EXPECT_EQ(far.status, 503) << far.raw;
    EXPECT_EQ(far.header("Retry-After"), "600");
    EXPECT_EQ(far.body.find(kBusy), std::string::npos);
    EXPECT_EQ(ask("POST /~zero-ctrs HTTP/1.0\r\n\r\n").status, 204);
}

TEST_F(ConnectionTest, ShutdownCompletesWithMoreWorkersThanTheQueueCanWake) {
    server.set_dword("", "MaxThreads", 200);
    server.set_dword("", "NumInitialThreads", 2);
    start();
    EXPECT_EQ(ask("POST /~zero-ctrs HTTP/1.0\r\n\r\n").status, 204);
    EXPECT_EQ(server.stop(), 0) << server.output();
    EXPECT_NE(server.file("logs/server.log").find("Shutdown - queue lock non-zero!"), std::string::npos)
        << server.file("logs/server.log");
}

}  // namespace

namespace {}  // namespace

namespace {

// The same edges driven from Python's raw sockets, as an outside client sees them.
constexpr const char* kPythonClient = R"PY(
import socket, sys, time
port = int(sys.argv[1])

def exchange(chunks, pause=0.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=8)
    for c in chunks:
        s.sendall(c)
        if pause:
            time.sleep(pause)
    data = b""
    while True:
        try:
            got = s.recv(65536)
        except socket.timeout:
            break
        if not got:
            break
        data += got
    s.close()
    return data

def first_line(data):
    return data.split(b"\r\n", 1)[0].decode("latin-1")

print("simple", exchange([b"GET /py.txt\r\n"]) == b"python text\n")
print("continued", first_line(exchange([b"GET /py.txt HTTP/1.0\r\nUser-Agent: a\r\n b" + b"c" * 300 + b"\r\n\r\n"])))
print("joined", first_line(exchange([b"GET /py.txt HTTP/1.0\r\nUser-Agent: a\r\n\tb\r\n\r\n"])))
print("oversized", first_line(exchange([b"GET /py.txt HTTP/1.0\r\nX: " + b"o" * 9000 + b"\r\n\r\n"])))
req = b"GET /py.txt HTTP/1.0\r\nAccept: */*\r\n\r\n"
slow = exchange([req[i:i + 3] for i in range(0, len(req), 3)], pause=0.02)
print("slow", first_line(slow), slow.endswith(b"python text\n"))
)PY";

TEST_F(ConnectionTest, PythonRawSocketClient) {
    start();
    server.put("docs/py.txt", "python text\n");
    RunResult r = run_python(kPythonClient, {std::to_string(server.port())}, 60000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("simple True\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("continued HTTP/1.0 400 Bad Request\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("joined HTTP/1.0 400 Bad Request\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("oversized HTTP/1.0 400 Bad Request\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("slow HTTP/1.0 200 OK True\n"), std::string::npos) << r.out;
}

}  // namespace

namespace {

TEST_F(ConnectionTest, RefusedClientThatNeverStopsSendingDoesNotStallAdmission) {
    server.set_dword("", "MaxConnects", 0);
    start();
    RawConnection flood;
    ASSERT_TRUE(flood.connect(server.port(), "127.0.0.2"));
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        std::string chunk(65536, 'f');
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
        while (!stop && std::chrono::steady_clock::now() < end && flood.send(chunk)) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto began = std::chrono::steady_clock::now();
    HttpResponse r = ask("POST /~zero-ctrs HTTP/1.0\r\n\r\n");
    auto took = std::chrono::steady_clock::now() - began;
    stop = true;
    sender.join();
    EXPECT_EQ(r.status, 204) << r.raw;
    EXPECT_LT(took, std::chrono::seconds(3));
}

}  // namespace

namespace {

// Threads of a running process, from /proc/PID/status.
int thread_count(pid_t pid) {
    std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("Threads:");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 8);
}

TEST_F(ConnectionTest, WaitingConnectionsHoldNoWorker) {
    // Room for all 601 from the one address (a quarter of MaxConnects).
    server.set_dword("", "MaxConnects", 4000);
    start();
    server.put("docs/page.txt", "the page\n");
    const int fixed = thread_count(server.pid()) - 4;  // less NumInitialThreads
    constexpr int kMaxThreads = 32;                    // the default tree's

    // 300 clients stop halfway through the request line, 300 kept-alive
    // ones have had their reply and say nothing more.
    std::vector<std::unique_ptr<RawConnection>> halfway, idle;
    for (int i = 0; i < 300; ++i) {
        halfway.push_back(std::make_unique<RawConnection>());
        ASSERT_TRUE(halfway.back()->connect(server.port()));
        ASSERT_TRUE(halfway.back()->send("GET /page.t"));
    }
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<RawConnection>());
        ASSERT_TRUE(idle.back()->connect(server.port()));
        ASSERT_TRUE(idle.back()->send("GET /page.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"));
    }
    for (auto& c : idle) ASSERT_EQ(c->read_response(20000).status, 200);

    // With a worker per waiting connection the newcomer would wait for a
    // RecvTimeout (60 s) to free one.
    RawConnection fresh;
    ASSERT_TRUE(fresh.connect(server.port()));
    auto began = std::chrono::steady_clock::now();
    fresh.send("GET /page.txt HTTP/1.0\r\n\r\n");
    HttpResponse r = fresh.read_response(5000);
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body, "the page\n");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    EXPECT_LE(thread_count(server.pid()), fixed + kMaxThreads);

    // The waiting ones are still served when they go on.
    ASSERT_TRUE(halfway[7]->send("xt HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(halfway[7]->read_response(5000).status, 200);
    ASSERT_TRUE(idle[9]->send("GET /page.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"));
    EXPECT_EQ(idle[9]->read_response(5000).status, 200);
}

// Kept connections whose requests come together wait in the workers'
// backlogs behind short requests: no thread is made for them, however many.
TEST_F(ConnectionTest, KeptConnectionsOfShortRequestsMakeNoThreads) {
    server.set_dword("", "MaxConnects", 4000);
    server.set_dword("", "ThreadCreationThreshold", 16);
    server.set_dword("", "ThreadCreationIncrement", 16);
    server.set_dword("", "MaxThreads", 64);
    start();
    server.put("docs/page.txt", "the page\n");
    const int before = thread_count(server.pid());
    std::vector<std::unique_ptr<RawConnection>> kept;
    for (int i = 0; i < 64; ++i) {
        kept.push_back(std::make_unique<RawConnection>());
        ASSERT_TRUE(kept.back()->connect(server.port()));
    }
    const std::string request = "GET /page.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n";
    for (int round = 0; round < 30; ++round) {
        for (auto& c : kept) ASSERT_TRUE(c->send(request));
        for (auto& c : kept) ASSERT_EQ(c->read_response(20000).status, 200) << "round " << round;
    }
    EXPECT_EQ(thread_count(server.pid()), before);
    EXPECT_EQ(server.file("logs/server.log").find("worker thread limit"), std::string::npos);
}

TEST_F(ConnectionTest, HeadThatTricklesInEndsAtTheReceiveTimeout) {
    server.set_dword("", "RecvTimeout", 2);
    start();
    // One byte a second: every byte would renew a per-read time-out.
    RawConnection slow;
    ASSERT_TRUE(slow.connect(server.port()));
    const std::string req = "GET /nothing-here.txt HTTP/1.0\r\nUser-Agent: trickle\r\n\r\n";
    size_t sent = 0;
    bool closed = false;
    while (sent < 10 && !closed) {
        slow.send(req.substr(sent++, 1));
        closed = slow.closed_by_peer(1000);
    }
    EXPECT_TRUE(closed || slow.closed_by_peer(5000));
    EXPECT_LT(sent, 8u);
    // No reply was produced: nothing is logged for it.
    EXPECT_EQ(server.file("logs/access.log").find("nothing-here"), std::string::npos);
}

TEST_F(ConnectionTest, DefaultTreeServesSixtyFourKeptAliveClients) {
    start();
    server.put("docs/small.txt", std::string(1024, 's'));
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(std::make_unique<RawConnection>());
        ASSERT_TRUE(clients.back()->connect(server.port()));
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (auto& c : clients)
            ASSERT_TRUE(c->send("GET /small.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"));
        for (auto& c : clients) {
            HttpResponse r = c->read_response(5000);
            ASSERT_EQ(r.status, 200) << r.raw;
            EXPECT_EQ(r.body.size(), 1024u);
        }
    }
}

TEST_F(ConnectionTest, NewConnectionsBesideBusyKeptOnesAreAllServed) {
    // On one core the server has one seat. Stopped while the requests come
    // in, it finds its set's reports full of the kept connections' requests,
    // with the newcomers waiting to be accepted among them.
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    server.set_dword("", "MaxConnects", 4000);  // all from the one address
    start();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    if (HasFatalFailure()) return;
    server.put("docs/small.txt", std::string(1024, 's'));
    const std::string get = "GET /small.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n";
    auto served = [](std::vector<std::unique_ptr<RawConnection>>& group) {
        for (auto& c : group) {
            HttpResponse r = c->read_response(10000);
            ASSERT_EQ(r.status, 200) << r.raw;
            EXPECT_EQ(r.body.size(), 1024u);
        }
    };
    std::vector<std::unique_ptr<RawConnection>> kept;
    for (int i = 0; i < 192; ++i) {
        kept.push_back(std::make_unique<RawConnection>());
        ASSERT_TRUE(kept.back()->connect(server.port()));
        ASSERT_TRUE(kept.back()->send(get));
    }
    served(kept);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        struct Stopped {
            pid_t pid;
            ~Stopped() { kill(pid, SIGCONT); }
        } stopped{server.pid()};
        ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
        std::vector<std::unique_ptr<RawConnection>> fresh;
        for (int i = 0; i < 96; ++i) ASSERT_TRUE(kept[i]->send(get));
        for (int i = 0; i < 64; ++i) {
            fresh.push_back(std::make_unique<RawConnection>());
            ASSERT_TRUE(fresh.back()->connect(server.port()));
            ASSERT_TRUE(fresh.back()->send(get));
        }
        for (int i = 96; i < 192; ++i) ASSERT_TRUE(kept[i]->send(get));
        kill(server.pid(), SIGCONT);
        served(kept);
        served(fresh);
    }
}

TEST_F(ConnectionTest, PipelinedRequestsAndRangesOfSentFiles) {
    start();
    const std::string big = patterned(1u << 20);
    server.put("docs/big.txt", big);
    server.put("docs/two.txt", "0123456789");
    RawConnection c;
    ASSERT_TRUE(c.connect(server.port()));
    ASSERT_TRUE(
        c.send("GET /big.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"
               "GET /two.txt HTTP/1.0\r\nConnection: Keep-Alive\r\nRange: bytes=2-5\r\n\r\n"));
    HttpResponse first = c.read_response(10000);
    EXPECT_EQ(first.status, 200);
    EXPECT_TRUE(first.body == big) << first.body.size();
    // A single range has its length: the connection is kept.
    HttpResponse second = c.read_response(5000);
    EXPECT_EQ(second.status, 206) << second.raw;
    EXPECT_EQ(second.header("content-range"), "bytes 2-5/10");
    EXPECT_EQ(second.body, "2345");
    EXPECT_EQ(second.header("connection"), "Keep-Alive");
    // More pipelined heads than the input buffer holds: the rest waits in
    // the socket, which no new readiness report announces.
    RawConnection many;
    ASSERT_TRUE(many.connect(server.port()));
    // A first request, so that the connection is already in its wait.
    ASSERT_TRUE(many.send("GET /two.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"));
    ASSERT_EQ(many.read_response(10000).status, 200);
    std::string heads;
    for (int i = 0; i < 200; ++i) heads += "GET /two.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n";
    ASSERT_GT(heads.size(), 8192u);
    ASSERT_TRUE(many.send(heads));
    for (int i = 0; i < 200; ++i) {
        HttpResponse r = many.read_response(10000);
        ASSERT_EQ(r.status, 200) << "reply " << i;
        EXPECT_EQ(r.body, "0123456789");
    }
    HttpResponse ranges =
        http_request(server.port(), "GET /big.txt HTTP/1.0\r\nRange: bytes=1000-1009,2000-2004\r\n\r\n");
    EXPECT_EQ(ranges.status, 206) << ranges.raw;
    EXPECT_NE(ranges.body.find("\r\n\r\n" + big.substr(1000, 10) + "\r\n"), std::string::npos) << ranges.body;
    EXPECT_NE(ranges.body.find("\r\n\r\n" + big.substr(2000, 5) + "\r\n"), std::string::npos) << ranges.body;
}

TEST_F(ConnectionTest, SilentRefusedClientsDoNotHoldUpOthers) {
    server.set_dword("", "MaxConnects", 0);
    start();
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int i = 0; i < 200; ++i) {
        silent.push_back(std::make_unique<RawConnection>());
        ASSERT_TRUE(silent.back()->connect(server.port(), "127.0.0.2"));
    }
    auto began = std::chrono::steady_clock::now();
    HttpResponse r = ask("POST /~zero-ctrs HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.status, 204) << r.raw;
    // One after the other, their half-second drains would take 100 s.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    for (auto& c : silent) EXPECT_EQ(parse_response(c->receive_all(10000)).status, 503);
}

}  // namespace

namespace {

// Programs that wait on a peer which says nothing until the test lets them go
// (the write end of a FIFO, held open), each leaving a mark once it runs.
class SlowProgramTest : public ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        if (IsSkipped()) return;
        server.add_reg(std::string("[") + kConfigKey + "\\ShellExeMap]\n" +
                       reg_sz("/cgi-bin", server.root() + "/cgi") + "\n");
        std::filesystem::create_directories(marks());
        std::filesystem::create_directories(server.root() + "/cgi");
        const std::string hold = server.root() + "/hold";
        ASSERT_EQ(0, mkfifo(hold.c_str(), 0600));
        writer = open(hold.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const std::string path = server.root() + "/cgi/wait.sh";
        // wait.sh?NAME waits on hold-NAME instead.
        write_file(path,
                   "#!/bin/sh\n: > " + marks() + "/$$\nread line < " + hold +
                       "${QUERY_STRING:+-$QUERY_STRING}\nprintf 'Content-type: text/plain\\n\\nreleased'\n");
        chmod(path.c_str(), 0755);
        server.put("docs/small.txt", std::string(1024, 's'));
    }
    void TearDown() override { release(); }
    // Lets every waiting program go on.
    void release() {
        if (writer >= 0) close(writer);
        writer = -1;
        for (auto& [name, fd] : holds) close(fd);
        holds.clear();
    }
    // A FIFO of its own for wait.sh?NAME; release(NAME) lets that one go on.
    void hold(const std::string& name) {
        const std::string path = server.root() + "/hold-" + name;
        ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        holds[name] = fd;
    }
    void release(const std::string& name) {
        close(holds[name]);
        holds.erase(name);
    }
    // Starts wait.sh?NAME on c and waits until it runs.
    void run_held(RawConnection& c, const std::string& name) {
        const int before = running();
        ASSERT_TRUE(c.connect(server.port()));
        ASSERT_TRUE(c.send("GET /cgi-bin/wait.sh?" + name + " HTTP/1.0\r\n\r\n"));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (running() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(running(), before) << name << " did not start";
    }
    std::map<std::string, int> holds;
    std::string marks() const { return server.root() + "/marks"; }
    int running() const {
        int n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(marks())) ++n;
        return n;
    }
    int writer = -1;
};

// Each connection from 127.0.0.1 asks for the waiting program; a program that
// starts leaves its mark, a refused one gets its reply.
struct Outcome {
    int started = 0;
    std::vector<HttpResponse> refused;
};

TEST_F(SlowProgramTest, WaitingProgramsLeaveWorkersForFilesAndOtherAddresses) {
    start();
    // The default tree: MaxThreads 32, of which FreeThreadShare (25 %) stay
    // free: 24 programs run at once.
    constexpr int kRequests = 64, kRunning = 24;
    std::vector<std::unique_ptr<RawConnection>> pages;
    Outcome seen;
    for (int i = 0; i < kRequests; ++i) {
        SCOPED_TRACE(i);
        pages.push_back(std::make_unique<RawConnection>());
        RawConnection& c = *pages.back();
        ASSERT_TRUE(c.connect(server.port()));
        ASSERT_TRUE(c.send("GET /cgi-bin/wait.sh HTTP/1.0\r\n\r\n"));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        bool known = false;
        while (!known && std::chrono::steady_clock::now() < until) {
            pollfd p{c.fd(), POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                seen.refused.push_back(c.read_response(5000));
                known = true;
            } else if (running() > seen.started) {
                ++seen.started;
                known = true;
            }
        }
        ASSERT_TRUE(known) << "neither started nor answered";
    }
    EXPECT_EQ(seen.started, kRunning);
    ASSERT_EQ(seen.refused.size(), static_cast<size_t>(kRequests - kRunning));
    for (const HttpResponse& r : seen.refused) {
        EXPECT_EQ(r.status, 503) << r.raw;
        EXPECT_EQ(r.header("Retry-After"), "30");
        EXPECT_NE(r.body.find(kBusy), std::string::npos) << r.raw;
    }

    // While they wait, files are served to others and to their own address.
    for (const char* from : {"127.0.0.3", "127.0.0.1", "127.0.0.3"}) {
        const HttpResponse r = http_request(server.port(), "GET /small.txt HTTP/1.0\r\n\r\n", 5000, from);
        EXPECT_EQ(r.status, 200) << from << "\n" << r.raw;
        EXPECT_EQ(r.body.size(), 1024u) << from;
    }

    // Let go, the running ones finish their replies.
    release();
    int finished = 0;
    for (auto& c : pages) {
        HttpResponse r = c->read_response(10000);
        if (r.status == 200 && r.body == "released") ++finished;
    }
    EXPECT_EQ(finished, kRunning);
}

// The server's sockets on `port` whose client is `remote` (hex as
// /proc/net/tcp writes it) that it has not closed yet.
int unclosed_from(int port, const char* remote) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char local_end[8];
    std::snprintf(local_end, sizeof local_end, ":%04X", port);
    std::getline(in, line);
    int n = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string sl, local, rem, st;
        ls >> sl >> local >> rem >> st;
        // Established, or closed by the client only.
        if ((st == "01" || st == "08") && local.size() > 5 &&
            local.compare(local.size() - 5, 5, local_end) == 0 && rem.compare(0, 8, remote) == 0)
            ++n;
    }
    return n;
}

TEST_F(ConnectionTest, OneAddressHoldsAQuarterOfTheConnectionsTheLocalOneToo) {
    server.set_dword("", "MaxConnects", 8);
    start();
    server.put("docs/small.txt", "small\n");
    // Connections whose request has not all come in hold their places.
    const std::string part = "GET /small.txt HTTP/1.0\r\n";
    const std::string once = "GET /small.txt HTTP/1.0\r\n\r\n";
    const std::string kept = "GET /small.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> held;
    for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
        SCOPED_TRACE(from);
        for (int i = 0; i < 2; ++i) {
            held.push_back(std::make_unique<RawConnection>());
            ASSERT_TRUE(held.back()->connect(server.port(), from));
            ASSERT_TRUE(held.back()->send(part));
        }
        // Both are in once a request from the address is refused.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        HttpResponse third;
        do third = ask(once, from);
        while (third.status != 503 && std::chrono::steady_clock::now() < until);
        EXPECT_EQ(third.status, 503) << third.raw;
        EXPECT_NE(third.body.find(kBusy), std::string::npos) << third.raw;
    }
    EXPECT_TRUE(server.wait_for_text(
        "logs/error.log",
        "limit for 127.0.0.2: its share of the connections (2, a quarter of MaxConnects) is taken"))
        << server.file("logs/error.log");
    // Another address still has its own quarter, and kept connections that
    // wait for their next request hold none of it.
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        waiting.push_back(std::make_unique<RawConnection>());
        ASSERT_TRUE(waiting.back()->connect(server.port(), "127.0.0.4"));
        ASSERT_TRUE(waiting.back()->send(kept));
        EXPECT_EQ(waiting.back()->read_response(8000).status, 200);
    }
    for (auto& c : waiting) {
        ASSERT_TRUE(c->send(kept));
        EXPECT_EQ(c->read_response(8000).status, 200);
    }
    // A connection that ends gives its place back.
    held.front()->close();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool served = false;
    while (!served && std::chrono::steady_clock::now() < until) served = ask(once).status == 200;
    EXPECT_TRUE(served);
    // Kept connections that end while they wait leave their address's count
    // as it was: it holds its two places again, and not a third.
    for (auto& c : waiting) c->close();
    // Each end is seen once the server has closed its side.
    const auto closed = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (unclosed_from(server.port(), "0400007F") > 0 && std::chrono::steady_clock::now() < closed)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::unique_ptr<RawConnection>> again;
    for (int i = 0; i < 2; ++i) {
        again.push_back(std::make_unique<RawConnection>());
        ASSERT_TRUE(again.back()->connect(server.port(), "127.0.0.4"));
        ASSERT_TRUE(again.back()->send(part));
    }
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    HttpResponse third;
    do third = ask(once, "127.0.0.4");
    while (third.status != 503 && std::chrono::steady_clock::now() < later);
    EXPECT_EQ(third.status, 503) << third.raw;
    for (auto& c : again) {
        ASSERT_TRUE(c->send("\r\n"));
        EXPECT_EQ(c->read_response(8000).status, 200);
    }
}

// A reverse proxy or a load test: one address, many kept connections, each
// waiting between its requests.
TEST_F(ConnectionTest, AThousandKeptConnectionsFromOneAddressAreAllServed) {
    start();  // the default tree: MaxConnects 1024, a quarter for one address
    server.put("docs/small.txt", "small\n");
    const std::string kept = "GET /small.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> all;
    for (int i = 0; i < 1024; ++i) {
        all.push_back(std::make_unique<RawConnection>());
        ASSERT_TRUE(all.back()->connect(server.port())) << i;
        ASSERT_TRUE(all.back()->send(kept)) << i;
        ASSERT_EQ(all.back()->read_response(8000).status, 200) << i;
    }
    // All at once, twice.
    for (int round = 0; round < 2; ++round) {
        for (auto& c : all) ASSERT_TRUE(c->send(kept));
        int served = 0;
        for (auto& c : all) served += c->read_response(20000).status == 200;
        EXPECT_EQ(served, 1024) << "round " << round;
    }
    EXPECT_EQ(server.file("logs/error.log").find("max concurrent transaction limit"), std::string::npos);
}

// Programs that wait hold their workers (request bodies and slow readers no
// longer do); no free share is kept, so only the pool's own growth adds any.
TEST_F(SlowProgramTest, PoolGrowsToItsConfiguredLimit) {
    server.set_dword("", "NumInitialThreads", 1);
    server.set_dword("", "ThreadCreationThreshold", 1);
    server.set_dword("", "ThreadCreationIncrement", 4);
    server.set_dword("", "MaxThreads", 3);
    server.set_dword("", "FreeThreadShare", 0);
    start();
    // Two programs hold workers; a third request still needs one.
    hold("a");
    hold("b");
    RawConnection a, b;
    run_held(a, "a");
    run_held(b, "b");
    HttpResponse r = ask("POST /~zero-ctrs HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.status, 204) << r.raw << server.file("logs/server.log");
    EXPECT_TRUE(server.wait_for_text("logs/server.log", "Reached configured worker thread limit of 3"))
        << server.file("logs/server.log");
}

TEST_F(SlowProgramTest, PoolGrowsOnlyOnceWithinFiveSeconds) {
    server.set_dword("", "NumInitialThreads", 1);
    server.set_dword("", "ThreadCreationThreshold", 1);
    server.set_dword("", "ThreadCreationIncrement", 1);
    server.set_dword("", "MaxThreads", 10);
    server.set_dword("", "FreeThreadShare", 0);
    start();
    // A's program holds the first worker, B's grows the pool to two; C comes
    // too soon to grow it again.
    hold("a");
    hold("b");
    RawConnection a, b, c;
    run_held(a, "a");
    run_held(b, "b");
    ASSERT_TRUE(c.connect(server.port()));
    c.send("POST /~zero-ctrs HTTP/1.0\r\n\r\n");
    EXPECT_EQ(c.receive_some(1000), "") << "a third worker was started";
    // Once A's worker is free, C is served.
    release("a");
    EXPECT_EQ(a.read_response(8000).body, "released");
    EXPECT_EQ(c.read_response(8000).status, 204);
}

}  // namespace
