/*
 * Drives TagHTTP against peer servers and checks the bytes it sends, the replies it parses, the
 * events it raises and the way a request ends on failure. The usual path is to start a peer, put
 * its port in the URL, call Get or Head, and then read Headers, Body or what the peer captured.
 * Errors come as exceptions, which Failure turns into text. A peer must be up before the URL is
 * built and must outlive the request. The name lookup hook and SSL_CERT_FILE act on the whole
 * process, so both are set through scoped guards.
 */
#include "editor/dialogs/core/tag_http.h"
#include "editor/dialogs/tests/peers.h"

#include "platform/testsupport/registry_sandbox.h"
#include "platform/testsupport/temp_dir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using namespace pennwick;
using namespace pennwick_test;

namespace {

std::string Port(int port) { return std::to_string(port); }

// The message of what the request raised ("" when it returned).
template <typename Fn>
std::string Failure(Fn&& fn) {
    // An exception not derived from std::exception passes through to the test framework. An empty
    // result can't tell a return from a throw with empty text, so the callers compare against a
    // non-empty message.
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The steady clock doesn't move when the system time is set, so the time bounds in the tests hold.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The port stays 0 from the zeroed storage: the connecting side has to fill in the port of the
// URL.
sockaddr_storage V4(const char* address) {
    sockaddr_storage s{};
    auto* a = reinterpret_cast<sockaddr_in*>(&s);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, address, &a->sin_addr);
    return s;
}

// While it lives, peer.test resolves to two addresses and other names fail with EAI_NONAME,
// without asking a real resolver.
struct LookupHook {
    LookupHook() {
        SetSocketLookupHook([](const std::string& host, std::vector<sockaddr_storage>& out) {
            if (host != "peer.test") return EAI_NONAME;
            out = {V4("127.0.0.2"), V4("127.0.0.1")};  // the first refuses: each is tried in turn
            return 0;
        });
    }
    // An empty function takes the hook out, so later tests in the same process don't look names up
    // through it.
    ~LookupHook() { SetSocketLookupHook({}); }
};

}  // namespace

// The path keeps its query and fragment, an empty path becomes "/", and bytes that can't stand in
// a request line are percent-encoded one by one: the space gives %20 and the two UTF-8 bytes of é
// give %C3%A9.
TEST(TagHTTP, SendsTheFourLinesWithTheTargetAsWritten) {
    const struct {
        std::string path, method, line;
    } cases[] = {
        {"/a?b=1#f", "HEAD", "HEAD /a?b=1#f HTTP/1.1"},
        {"", "GET", "GET / HTTP/1.1"},
        {"/a b/\xc3\xa9", "GET", "GET /a%20b/%C3%A9 HTTP/1.1"},
    };
    for (const auto& c : cases) {
        Capture capture;
        TagHTTP http;
        http.SetURL("http://127.0.0.1:" + Port(capture.port()) + c.path);
        c.method == "GET" ? http.Get() : http.Head();
        EXPECT_EQ(capture.request(),
                  c.line + "\r\nHost: 127.0.0.1:" + Port(capture.port()) + "\r\nAccept: */*\r\n\r\n");
        EXPECT_EQ(StatusCodeOf(http.Headers.at(0)), 200);
        // Headers holds the status line first and the blank line that closes the header block
        // last.
        EXPECT_EQ(http.Headers.back(), "");
    }
}

TEST(TagHTTP, AProxyGetsTheWholeUrlAndTheHostOfTheUrl) {
    Capture proxy;
    TagHTTP http;
    http.SetProxy("127.0.0.1:" + Port(proxy.port()));
    http.SetURL("http://site.invalid:81/x?y");
    http.Get();
    EXPECT_EQ(proxy.request(),
              "GET http://site.invalid:81/x?y HTTP/1.1\r\nHost: site.invalid:81\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(http.Body, "ok");
    EXPECT_EQ(Failure([&] { http.SetProxy("127.0.0.1"); }), "Proxy port is required");
    // A Get straight after the proxy is cleared, with no new SetURL in between, has to be refused.
    http.SetProxy("");
    EXPECT_EQ(Failure([&] { http.Get(); }), "Server property is required");
}

TEST(TagHTTP, RefusesUrlsItCannotSendSafely) {
    for (const char* url :
         {"ftp://x", "http://h/a\nX-Injected: 1", "http://h/a\r", "http://h/\x7f", "htt://h"}) {
        TagHTTP http;
        int errors = 0;
        http.OnError = [&](std::string&) { ++errors; };
        EXPECT_EQ(Failure([&] { http.SetURL(url); }), "Invalid URL") << url;
        // A refused URL is reported once through OnError as well as thrown, and leaves Server
        // empty.
        EXPECT_EQ(errors, 1);
        EXPECT_TRUE(http.Server.empty());
    }
    TagHTTP http;
    EXPECT_NO_THROW(http.SetURL("HTTPS://h"));
}

TEST(TagHTTP, RepliesEndByTheirFramingNotByTheTimeOut) {
    PeerProcess server = ReplyServer("1.1");
    const struct {
        const char* path;
        int status;
        // Compared byte for byte: /length has é as two UTF-8 bytes, /chunked as the single byte
        // E9, so Body can't be assumed to be in one charset.
        std::string body;
    } cases[] = {
        {"/length", 200, "<p>caf\xc3\xa9</p>"},
        {"/chunked", 200, "<p>one two \xe9 three</p>"},
        {"/noreason", 200, ""},
        {"/nocontent", 204, ""},
        {"/long", 200, "ok"},
        {"/missing", 404, ""},
    };
    for (const auto& c : cases) {
        TagHTTP http;
        // Well above the 10 second bound below, so a slow machine still passes while a wait for
        // the time-out fails.
        http.TimeOut = 30;
        http.SetURL(server.url(c.path));
        const auto start = std::chrono::steady_clock::now();
        http.Get();
        EXPECT_LT(Seconds(start), 10) << c.path;  // a hang would last the whole time-out
        EXPECT_EQ(StatusCodeOf(http.Headers.at(0)), c.status) << c.path;
        // The empty body listed for /missing is no expectation: a 404 is judged by its status
        // alone.
        if (c.status != 404) {
            EXPECT_EQ(http.Body, c.body) << c.path;
        }
    }
    TagHTTP http;
    http.SetURL(server.url("/long"));
    http.Head();
    ASSERT_GE(http.Headers.size(), 4u);
    // "X-Long: " takes 8 characters, so 247 more make 255. Finding X-Next at the following index
    // shows that the rest of the long line wasn't read as another header.
    EXPECT_EQ(http.Headers[1], "X-Long: " + std::string(247, 'v'));  // cut at 255, the rest skipped
    EXPECT_EQ(http.Headers[2], "X-Next: n");
    http.SetURL(server.url("/many"));
    // A HEAD reply has no body, so the limit met here is on the headers.
    EXPECT_EQ(Failure([&] { http.Head(); }), "Reply too large");
}

TEST(TagHTTP, EventsComeInTheirOrder) {
    PeerProcess server = ReplyServer("1.1");
    TagHTTP http;
    std::vector<std::string> events;
    http.OnOpen = [&] { events.push_back("open"); };
    http.OnSending = [&] { events.push_back("sending"); };
    http.OnRecvProgress = [&](long long n) { events.push_back(std::to_string(n)); };
    http.OnClosed = [&] { events.push_back("closed"); };
    http.OnClosing = [&] { events.push_back("closing"); };
    http.SetURL(server.url("/length"));
    http.Get();
    // Progress counts bytes, not characters: the body of /length is 3 + 3 + 2 + 4 = 12 bytes, as
    // its é takes two. "closed" is expected both before and after "closing", so a handler can't
    // take the first one as the end.
    EXPECT_EQ(events,
              (std::vector<std::string>{"open", "sending", "0", "12", "closed", "closing", "closed"}));
}

TEST(TagHTTP, ConnectFailuresTimeOutsAndCancel) {
    {
        TagHTTP http;
        http.SetURL("http://127.0.0.1:" + Port(ClosedPort()) + "/");
        const auto start = std::chrono::steady_clock::now();
        // The number is the Winsock code for a refused connection, not the local errno.
        EXPECT_EQ(Failure([&] { http.Get(); }), "[10061] Connection refused");
        EXPECT_LT(Seconds(start), 10);
    }
    Silent silent;
    const std::string url = "http://127.0.0.1:" + Port(silent.port()) + "/";
    {
        TagHTTP http;
        http.TimeOut = 2;
        std::string reported;
        http.OnError = [&](std::string& m) { reported = m; };
        http.SetURL(url);
        // Written out instead of using Failure because the exception's type matters here as well
        // as its text.
        try {
            http.Get();
            ADD_FAILURE() << "no time-out";
        } catch (const ETimedOutError& e) {
            EXPECT_STREQ(e.what(), "Operation timed out");
        }
        EXPECT_EQ(reported, "Operation timed out");
    }
    {
        // A time-out of 0 never ends the wait: only the cancel does.
        TagHTTP http;
        http.TimeOut = 0;
        int slices = 0;
        const auto start = std::chrono::steady_clock::now();
        // The cancel waits for 30 calls, 1.5 seconds and an open connection, so a time-out of 0
        // taken as "at once" would end the request first, with a different message.
        http.Pump = [&] {
            if (++slices >= 30 && Seconds(start) >= 1.5 && http.IsOpen()) http.Cancel();
        };
        http.SetURL(url);
        EXPECT_EQ(Failure([&] { http.Get(); }), "Operation has been canceled");
    }
    {
        // From another thread, once the request is out.
        TagHTTP http;
        // Atomic because the request's thread sets it while the other thread spins on it.
        std::atomic<bool> sent{false};
        http.OnSending = [&] { sent = true; };
        std::thread canceller([&] {
            while (!sent) std::this_thread::yield();
            http.RequestCancel();
        });
        http.SetURL(url);
        EXPECT_EQ(Failure([&] { http.Get(); }), "Operation has been canceled");
        // Joined before the block ends: the thread uses http and sent, and destroying a joinable
        // std::thread terminates the program.
        canceller.join();
    }
    {
        // Taken after the silent peer has its socket, so an equal count at the end means that the
        // cancelled request left no descriptor open.
        const int before = OpenDescriptors();
        TagHTTP http;
        int cancels = 0;
        std::string reported, busy;
        http.OnCancel = [&] { ++cancels; };
        http.OnError = [&](std::string& m) { reported = m; };
        // Pump runs inside Get, so the nested Head meets an object already in use. It must fail by
        // itself without ending the outer request, which the Cancel then does.
        http.Pump = [&] {
            busy = Failure([&] { http.Head(); });
            http.Cancel();
        };
        http.SetURL(url);
        try {
            http.Get();
            ADD_FAILURE() << "no cancel";
        } catch (const ECanceledError& e) {
            EXPECT_STREQ(e.what(), "Operation has been canceled");
        }
        EXPECT_EQ(busy, "Server is busy");
        EXPECT_EQ(cancels, 1);
        EXPECT_EQ(reported, "Operation has been canceled");
        EXPECT_FALSE(http.IsOpen());
        EXPECT_EQ(OpenDescriptors(), before);
    }
}

TEST(TagHTTP, NamesGoThroughTheLookupAndEveryAddressIsTried) {
    LookupHook hook;
    Capture capture;
    TagHTTP http;
    http.SetURL("http://nohost.test/");
    EXPECT_EQ(Failure([&] { http.Head(); }), "[11001] Host not found");
    http.SetURL("http://peer.test:" + Port(capture.port()) + "/p");
    // Succeeds only if a refusal from the first address leads on to the second. The Host line
    // keeps the name rather than the address that answered.
    http.Head();
    EXPECT_EQ(capture.request(),
              "HEAD /p HTTP/1.1\r\nHost: peer.test:" + Port(capture.port()) + "\r\nAccept: */*\r\n\r\n");
}

TEST(TagHTTP, TlsChecksTheCertificateAgainstTheTrustedAuthorities) {
    talvern::test::TempDir dir("pennwick-tls");
    ASSERT_TRUE(MakeCertificates(dir.path()));
    // The unnamed stream closes at the end of the statement, so the page is complete on disk
    // before the server reads it.
    std::ofstream(dir.file("page.htm")) << "secure page";
    // OpenSSL takes its default authorities from this variable, so it has to be set before the
    // first TLS request.
    talvern::test::ScopedEnv trust("SSL_CERT_FILE", dir.file("ca.pem"));
    {
        PeerProcess server(
            {"python3", HTTP_PEER_PY, "tls", dir.file("server.pem"), dir.file("server.key"), dir.path()});
        TagHTTP http;
        http.SetURL("https://127.0.0.1:" + Port(server.port()) + "/page.htm");
        http.Get();
        EXPECT_EQ(http.Body, "secure page");
        EXPECT_EQ(StatusCodeOf(http.Headers.at(0)), 200);
        // Through a proxy the request goes in a CONNECT tunnel.
        Tinyproxy proxy(dir.path());
        ASSERT_NE(proxy.port(), 0);
        TagHTTP tunneled;
        tunneled.SetProxy("127.0.0.1:" + Port(proxy.port()));
        tunneled.SetURL("https://127.0.0.1:" + Port(server.port()) + "/page.htm");
        tunneled.Get();
        EXPECT_EQ(tunneled.Body, "secure page");
    }
    {
        PeerProcess server(
            {"python3", HTTP_PEER_PY, "tls", dir.file("self.pem"), dir.file("self.key"), dir.path()});
        TagHTTP http;
        http.SetURL("https://127.0.0.1:" + Port(server.port()) + "/page.htm");
        // With a start position of 0, rfind can match only at the beginning, so this tests the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(Failure([&] { http.Get(); }).rfind("[TLS] ", 0), 0u);
    }
}

TEST(TagHTTP, GetsThroughARealProxy) {
    talvern::test::TempDir dir("pennwick-proxy");
    std::ofstream(dir.file("page.htm")) << "through the proxy";
    PeerProcess server = FileServer(dir.path());
    Tinyproxy proxy(dir.path());
    ASSERT_NE(proxy.port(), 0);
    TagHTTP http;
    http.SetProxy("127.0.0.1:" + Port(proxy.port()));
    http.SetURL(server.url("/page.htm"));
    http.Get();
    EXPECT_EQ(http.Body, "through the proxy");
}
