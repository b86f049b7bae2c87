// The client against a Python peer on 127.0.0.1 that answers each path in
// its own way, and against sockets that refuse or never accept.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/httpclient/http_client.h"
#include "platform/testsupport/child.h"
#include "platform/testsupport/loopback.h"

namespace {

using namespace std::chrono_literals;
using httpclient::Error;

// The peer, started once for the suite; its lines are read as they come.
class Peer {
public:
    // The pipe ends are close-on-exec, so the child gets no stray copies of them. The parent
    // closes its write end once the child has it. Otherwise a read after the child's death would
    // wait forever instead of seeing end of file. The first line read must be the port number:
    // std::stoi throws on an empty line.
    Peer() {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) std::abort();
        pid_ = talvern::test::StartChild({"python3", "-u", PEER_SCRIPT}, {}, out[1]);
        if (pid_ <= 0) std::abort();
        close(out[1]);
        lines_ = fdopen(out[0], "r");
        port_ = std::stoi(line());
    }
    ~Peer() {
        talvern::test::StopChild(pid_);
        fclose(lines_);
    }
    int port() const { return port_; }
    // Blocks until the peer has written a line, and gives an empty string at end of file. One call
    // takes at most 255 characters, so a longer line would come back in pieces over several calls.
    std::string line() {
        char buf[256];
        if (!fgets(buf, sizeof buf, lines_)) return {};
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }

private:
    pid_t pid_ = -1;
    FILE* lines_ = nullptr;
    int port_ = 0;
};

// One peer serves the whole suite, and its lines queue in the pipe in the order they were written.
// HeadersAsGiven and the fixture's tests after it leave their lines unread, so a test that checks
// line() has to stand before them, or it would read another test's line.
class HttpClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer_ = new Peer; }
    static void TearDownTestSuite() { delete peer_; }
    httpclient::Request to(const std::string& path) {
        httpclient::Request r;
        r.host = "127.0.0.1";
        r.port = peer_->port();
        r.target = path;
        return r;
    }
    static Peer* peer_;
};
Peer* HttpClient::peer_ = nullptr;

TEST_F(HttpClient, ReadsHeadAndBody) {
    httpclient::Request r = to("/ok");
    r.host = "localhost";  // whichever address it names first, the peer is on 127.0.0.1
    const auto res = httpclient::fetch(r);
    ASSERT_EQ(Error::None, res.error) << httpclient::describe(res.error);
    EXPECT_EQ("HTTP/1.0", res.response.version);
    EXPECT_EQ(200, res.response.status);
    EXPECT_EQ("OK", res.response.reason);
    ASSERT_NE(nullptr, res.response.header("content-type"));
    EXPECT_EQ("text/plain", *res.response.header("content-type"));
    // The peer sends this value folded over two lines, "one" and then " two". The parser joins
    // them with a single space.
    EXPECT_EQ("one two", *res.response.header("X-Folded"));
    EXPECT_EQ("hello", res.response.body);
    EXPECT_EQ("accepted /ok", peer_->line());
}

TEST_F(HttpClient, SendsHostHeadersAndBody) {
    httpclient::Request r = to("/echo");
    r.method = "POST";
    r.headers = {{"X-Test", "yes"}};
    r.body = "a=1&b=2";
    const auto res = httpclient::fetch(r);
    ASSERT_EQ(Error::None, res.error) << httpclient::describe(res.error);
    EXPECT_EQ(201, res.response.status);  // a head with bare LF line ends
    // The peer's reply body is the request as it received it, so this compares the exact bytes
    // sent: Host with its port first, then the caller's headers in order, then Content-Length, 7
    // for "a=1&b=2".
    const std::string want = "POST /echo HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(peer_->port()) +
                             "\r\nX-Test: yes\r\nContent-Length: 7\r\n\r\na=1&b=2";
    EXPECT_EQ(want, res.response.body);
    EXPECT_EQ("accepted /echo", peer_->line());
}

// One path of the peer with the limits to fetch it under. The body is compared only when no error
// is expected.
struct BoundCase {
    const char* path;
    httpclient::Limits limits;
    Error error;
    std::string body;
};

TEST_F(HttpClient, EveryWaitAndSizeIsBounded) {
    // The limits are given in the order connect, read, overall, maxBytes; those left out keep
    // their defaults. /silent runs into its 300ms read bound long before the 60s overall one.
    // /drip has the same read bound but must end as Timeout, so it is the 600ms overall bound that
    // cuts it off while bytes keep coming. The two big replies must pass 100000 bytes to give
    // TooLarge.
    const BoundCase cases[] = {
        {"/length", {}, Error::None, "12345"},  // ends at its length, though the peer keeps it open
        {"/silent", {10s, 300ms, 60s}, Error::ReadTimeout, ""},
        {"/drip", {10s, 300ms, 600ms}, Error::Timeout, ""},
        {"/big", {10s, 30s, 60s, 100000}, Error::TooLarge, ""},
        {"/bigclose", {10s, 30s, 60s, 100000}, Error::TooLarge, ""},
        {"/junk", {}, Error::BadResponse, ""},
        {"/cut", {}, Error::BadResponse, ""},
    };
    for (const BoundCase& c : cases) {
        const auto res = httpclient::fetch(to(c.path), c.limits);
        EXPECT_EQ(c.error, res.error) << c.path << ": " << httpclient::describe(res.error);
        if (c.error == Error::None) {
            EXPECT_EQ(c.body, res.response.body) << c.path;
        }
        // Reading one line per case keeps the pipe in step with the loop. It also shows that a
        // failed fetch had reached the peer and did not fail earlier.
        EXPECT_EQ(std::string("accepted ") + c.path, peer_->line());
    }
}

TEST_F(HttpClient, StopEndsAWait) {
    std::atomic<bool> stop{false};
    // The flag is raised only after the peer reports the request, so the stop meets an exchange
    // under way and not the connecting. Should another line come, the flag stays down and the
    // default 30s read bound ends the fetch with a different error, so the test fails instead of
    // hanging.
    std::thread stopper([&] {
        if (peer_->line() == "accepted /silent") stop = true;
    });
    const auto res = httpclient::fetch(to("/silent"), {}, &stop);
    stopper.join();
    EXPECT_EQ(Error::Stopped, res.error);
}

// A line break is tried in each place where caller text enters the head: a header's value, the
// target and a header's name. Each must be refused as BadRequest.
TEST_F(HttpClient, LineBreaksNeverReachThePeer) {
    httpclient::Request header = to("/ok");
    header.headers = {{"X-A", "1\r\nX-Injected: 2"}};
    httpclient::Request target = to("/ok HTTP/1.0\r\nX-Injected: 2\r\n");
    httpclient::Request name = to("/ok");
    name.headers = {{"X-A: 1\r\nX", "2"}};
    for (const auto& r : {header, target, name}) EXPECT_EQ(Error::BadRequest, httpclient::fetch(r).error);
}

TEST_F(HttpClient, HeadersAsGiven) {
    httpclient::Request r = to("/echo");
    r.addHeaders = false;
    // Host is put second on purpose: the echo shows that the given order is kept and that no Host
    // of the client's own is added. requestText must give the same bytes as were sent.
    r.headers = {{"X-B", "2"}, {"Host", "h"}};
    const auto res = httpclient::fetch(r);
    ASSERT_EQ(Error::None, res.error) << httpclient::describe(res.error);
    EXPECT_EQ("GET /echo HTTP/1.0\r\nX-B: 2\r\nHost: h\r\n\r\n", res.response.body);
    EXPECT_EQ(httpclient::requestText(r), res.response.body);
}

TEST_F(HttpClient, StreamedBody) {
    std::string body;
    int heads = 0;
    httpclient::Receiver rc;
    // The comma operator counts the call and then returns the comparison, so `heads` grows by one
    // per reply whatever the answer is.
    rc.head = [&](const httpclient::Response& h) { return ++heads, h.status == 200; };
    rc.body = [&](std::string_view piece) { return body.append(piece), true; };
    // Ends at its length while the peer keeps the connection open.
    auto res = httpclient::fetch(to("/length"), {}, nullptr, &rc);
    EXPECT_EQ(Error::None, res.error);
    EXPECT_EQ("12345", body);
    EXPECT_TRUE(res.response.body.empty());

    // A body larger than maxBytes, ended by the receiver before the bound.
    body.clear();
    // Returns false once 1000 bytes have come, which ends the reading without an error. Without
    // that, this reply would run past the 100000 limit, as in EveryWaitAndSizeIsBounded. The last
    // piece may overshoot, hence the check for at least 1000.
    rc.body = [&](std::string_view piece) { return body.append(piece), body.size() < 1000; };
    res = httpclient::fetch(to("/bigclose"), {10s, 30s, 60s, 100000}, nullptr, &rc);
    EXPECT_EQ(Error::None, res.error);
    EXPECT_GE(body.size(), 1000u);

    // A head the receiver declines: the body is left unread.
    body.clear();
    rc.head = [&](const httpclient::Response&) { return ++heads, false; };
    res = httpclient::fetch(to("/ok"), {}, nullptr, &rc);
    EXPECT_EQ(Error::None, res.error);
    // Declining the head still leaves it in the result; only the body goes unread.
    EXPECT_EQ(200, res.response.status);
    EXPECT_TRUE(body.empty());
    // One call for each of the three fetches, the declined one included.
    EXPECT_EQ(3, heads);
}

// A path with bounds on its head, and what must be left of the reply. `type` and `body` are looked
// at only when no error is expected.
struct HeadBoundCase {
    const char* path;
    std::size_t maxHead, maxHeadLine;
    bool partial;
    Error error;
    const char* type;  // the Content-Type read, or null
    const char* body;
};

TEST_F(HttpClient, HeadsCutShort) {
    // The status line of /ok takes 17 bytes with its CRLF, so a 20-byte head ends after "Con", and
    // the body starts at "tent-Type". With lines cut to 16, "Content-Type: " uses 14 and leaves
    // "te" of the value, while the 15-character status line fits whole.
    const HeadBoundCase cases[] = {
        {"/cut", 0, 0, false, Error::BadResponse, nullptr, ""},
        {"/cut", 0, 0, true, Error::None, nullptr, ""},  // closed mid-head: what came counts
        {"/ok", 20, 0, false, Error::TooLarge, nullptr, ""},
        {"/ok", 20, 0, true, Error::None, nullptr,
         "tent-Type: text/plain\r\nX-Folded: one\r\n two\r\n\r\nhello"},
        {"/ok", 0, 16, false, Error::None, "te", "hello"},
    };
    for (const HeadBoundCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.maxHead) + " " +
                     std::to_string(c.maxHeadLine));
        httpclient::Limits limits;
        limits.maxHead = c.maxHead;
        limits.maxHeadLine = c.maxHeadLine;
        // Neither callback is set, so the receiver only carries partialHead and the body is still
        // kept in Response::body.
        httpclient::Receiver rc;
        rc.partialHead = c.partial;
        const auto res = httpclient::fetch(to(c.path), limits, nullptr, &rc);
        EXPECT_EQ(c.error, res.error) << httpclient::describe(res.error);
        if (c.error != Error::None) continue;
        EXPECT_EQ(200, res.response.status);
        const std::string* type = res.response.header("Content-Type");
        EXPECT_EQ(c.type != nullptr, type != nullptr);
        if (c.type && type) {
            EXPECT_EQ(c.type, *type);
        }
        EXPECT_EQ(c.body, res.response.body);
    }
}

TEST_F(HttpClient, InjectedResolver) {
    std::vector<std::string> asked;
    httpclient::Request r = to("/ok");
    r.resolver = [&](const std::string& host, int port, std::vector<httpclient::Address>& out) {
        asked.push_back(host);
        addrinfo hints{}, *found = nullptr;
        // Keeps getaddrinfo to parsing the numeric address, so the test depends on no name server.
        hints.ai_flags = AI_NUMERICHOST;
        hints.ai_socktype = SOCK_STREAM;
        if (host != "peer.test" ||
            getaddrinfo("127.0.0.1", std::to_string(port).c_str(), &hints, &found) != 0)
            return false;
        httpclient::Address a;
        // The address is copied out before freeaddrinfo releases the list it belongs to.
        std::memcpy(&a.addr, found->ai_addr, found->ai_addrlen);
        a.length = found->ai_addrlen;
        freeaddrinfo(found);
        out.push_back(a);
        return true;
    };
    EXPECT_EQ(Error::None, httpclient::fetch(r).error);  // 127.0.0.1: not looked up
    r.host = "peer.test";
    EXPECT_EQ(Error::None, httpclient::fetch(r).error);
    r.host = "other.test";
    EXPECT_EQ(Error::Resolve, httpclient::fetch(r).error);
    // The numeric host of the first fetch is missing here, which proves that the resolver was not
    // called for it.
    EXPECT_EQ((std::vector<std::string>{"peer.test", "other.test"}), asked);

    // One that never answers: left behind at the look-up's own bound, or at the stop.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // The look-up's thread outlives the fetch that gave up on it, and may outlive this test. The
    // flag is therefore held by a shared pointer copied into the lambda; a reference to a local
    // could dangle. Setting it at the end lets the abandoned threads finish.
    r.resolver = [release](const std::string&, int, std::vector<httpclient::Address>&) {
        while (!release->load()) std::this_thread::yield();
        return false;
    };
    httpclient::Limits limits;
    limits.lookup = 200ms;
    EXPECT_EQ(Error::ResolveTimeout, httpclient::fetch(r, limits).error);
    // Raised before the fetch starts, and no look-up bound is set, so the stop alone has to end
    // the wait for the resolver.
    std::atomic<bool> stop{true};
    EXPECT_EQ(Error::Stopped, httpclient::fetch(r, {}, &stop).error);
    *release = true;
}

// Fills in the port that was chosen and hands the descriptor to the caller, who closes it. A
// failure aborts the run, so callers need no check.
int listener(int backlog, int* port) {
    const int fd = talvern::test::ListenOnLoopback(port, backlog);
    if (fd < 0) std::abort();
    return fd;
}

TEST(HttpClientConnect, RefusedAndNeverAccepted) {
    httpclient::Request r;
    r.host = "127.0.0.1";
    // Listening and closing again yields a port number that was just free, so the connection is
    // refused at once.
    int fd = listener(1, &r.port);
    close(fd);  // nobody listens there now
    const httpclient::Result refused = httpclient::fetch(r);
    EXPECT_EQ(Error::Connect, refused.error);
    EXPECT_EQ(ECONNREFUSED, refused.systemError);

    // A listener whose queue is full drops the next handshake.
    fd = listener(0, &r.port);
    std::vector<int> held;
    httpclient::Limits quick{300ms, 300ms, 10s};
    Error e = Error::None;
    // How many connections fit in the queue is up to the system, so each turn adds one and tries
    // again. While there is still room, fetch connects, gets no answer and ends at its 300ms read
    // bound. The descriptors in `held` stay open until the end to keep the queue full.
    for (int i = 0; i < 8 && e != Error::ConnectTimeout; ++i) {
        held.push_back(talvern::test::ConnectToLoopback(r.port, {.wait = false}));
        ASSERT_GE(held.back(), 0);
        e = httpclient::fetch(r, quick).error;
    }
    EXPECT_EQ(Error::ConnectTimeout, e);
    for (int c : held) close(c);
    close(fd);
}

// A peer that cuts the connection with a reset once it has the request,
// after sending `first` (nothing, or part of a head).
void resetAfter(int fd, std::string first) {
    const int c = accept(fd, nullptr, nullptr);
    char buf[4096];
    std::string got;
    // Reads up to the empty line that ends the request's head, so the client has sent its request
    // before the connection is cut and the error falls in its reading.
    while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    if (!first.empty()) send(c, first.data(), first.size(), MSG_NOSIGNAL);
    // Lingering switched on with a time of zero makes close send a reset instead of the normal end
    // of the connection.
    const linger cut{1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, &cut, sizeof cut);
    close(c);
}

TEST(HttpClientConnect, AResetBeforeAnyReplyIsNamed) {
    httpclient::Request r;
    r.host = "127.0.0.1";
    const int fd = listener(4, &r.port);
    std::thread peer(resetAfter, fd, std::string());
    const httpclient::Result cut = httpclient::fetch(r);
    // Joined before the second peer thread starts, because both accept on the same listener and
    // each must get its own connection.
    peer.join();
    EXPECT_EQ(Error::Reset, cut.error) << httpclient::describe(cut.error);
    EXPECT_EQ(ECONNRESET, cut.systemError);

    // What came before the reset counts when a cut head is taken as read.
    std::thread partial(resetAfter, fd, std::string("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"));
    httpclient::Receiver receiver;
    receiver.partialHead = true;
    int status = 0;
    receiver.head = [&](const httpclient::Response& head) {
        status = head.status;
        return true;
    };
    // The peer sends a status line and one header but no empty line before the reset. With
    // partialHead set, that still reaches the head callback as status 200 and the reset is not
    // reported.
    const httpclient::Result some = httpclient::fetch(r, {}, nullptr, &receiver);
    partial.join();
    EXPECT_EQ(Error::None, some.error) << httpclient::describe(some.error);
    EXPECT_EQ(200, status);
    close(fd);
}

// A URL and the request it must turn into. For a refused one only the false return is checked, and
// the other fields are fillers.
struct UrlCase {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* target;
};

TEST(HttpClientUrl, RequestForAUrl) {
    const UrlCase cases[] = {
        {"http://example.test/a/b?q=1#frag", true, "example.test", 80, "/a/b?q=1"},
        {"HTTP://Example.test:8080", true, "Example.test", 8080, "/"},
        {"http://user:pw@host:81/x", true, "host", 81, "/x"},
        {"http://[::1]:8081/v6", true, "::1", 8081, "/v6"},
        {"http://host?q", true, "host", 80, "/?q"},
        {"http://host:0/", false, "", 0, ""},
        {"http://host:99999/", false, "", 0, ""},
        {"http://host:8x/", false, "", 0, ""},
        {"http:///path", false, "", 0, ""},
        {"https://host/", false, "", 0, ""},
        {"ftp://host/", false, "", 0, ""},
    };
    for (const UrlCase& c : cases) {
        httpclient::Request r;
        ASSERT_EQ(c.ok, httpclient::requestFor(c.url, r)) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(c.host, r.host) << c.url;
        EXPECT_EQ(c.port, r.port) << c.url;
        EXPECT_EQ(c.target, r.target) << c.url;
    }
}

// A head's text and whether it parses; the status is compared only when it does.
struct HeadCase {
    const char* head;
    bool ok;
    int status;
};

TEST(HttpClientHead, StatusLines) {
    // The status must have exactly three digits, so 20 and 2000 both fail. The reason may be
    // missing, "http" in lower case is accepted, and a bare LF ends a line as well as CRLF.
    const HeadCase cases[] = {
        {"HTTP/1.0 404 Not Found\r\n\r\n", true, 404},
        {"HTTP/1.1 200\r\n\r\n", true, 200},
        {"http/1.0 302 Moved\n", true, 302},
        {"HTTP/1.0 20 Short\r\n", false, 0},
        {"HTTP/1.0 2000 Long\r\n", false, 0},
        {"ICY 200 OK\r\n", false, 0},
        {"", false, 0},
    };
    for (const HeadCase& c : cases) {
        httpclient::Response r;
        EXPECT_EQ(c.ok, httpclient::parseHead(c.head, r)) << c.head;
        if (c.ok) {
            EXPECT_EQ(c.status, r.status) << c.head;
        }
    }
}

}  // namespace
