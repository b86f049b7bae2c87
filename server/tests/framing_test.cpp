// Through the real server on loopback: what a request may not smuggle past
// the checks (raw gets, protected folders, NUL bytes, bare CRs), the framing
// of kept connections, and replies that must agree between methods.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;

namespace {

constexpr const char* kProgram = "#!/bin/sh\necho PROGRAM-SOURCE\n";

class FramingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    }
    void start() {
        server.add_reg(std::string("[") + kConfigKey + "\\ShellExeMap]\n" +
                       reg_sz("/cgi-bin", server.root() + "/cgi"));
        server.add_reg(std::string("[") + kConfigKey + "\\ConsExeMap]\n" +
                       reg_sz("/dos-bin", server.root() + "/cgi"));
        server.add_reg(std::string("[") + kConfigKey + "\\Access\\Basic\\/private]\n" +
                       reg_dword("Access Options", 0) + reg_dword("Order", 0) + "\n[" + kConfigKey +
                       "\\Access\\Basic\\/private\\*deny]\n" + reg_sz("0000", "all"));
        server.put("docs/ten.txt", "0123456789");
        server.put("docs/ten.txt.html", "<p>not this one</p>");
        server.put("docs/private/plan.txt", "the private plan");
        server.put("docs/public.txt", "for everyone");
        server.put("docs/inner.txt", "INNER");
        server.put("cgi/prog.sh", kProgram);
        script("nohead.sh",
               "#!/bin/sh\nprintf 'Status: 200 OK\\r\\nX-Leak: first\\r\\nno blank line follows'\n");
        script("empty.sh", "#!/bin/sh\n");
        server.put("docs/blank.url", "\n");
        // A program that cannot run, a module that cannot load, a map that
        // does not parse: their 500 pages name no folder of the server.
        server.put("cgi/noexec.sh", kProgram);
        server.add_reg(std::string("[") + kConfigKey + "\\TypeMap]\n" + reg_sz(".dll", "wwwserver/isapi"));
        server.put("docs/broken.dll", "not a library");
        server.put("docs/bad.map", "rect /ten.txt 1,1 5\n");
        script("manyhead.sh",
               "#!/bin/sh\ni=0\nwhile [ $i -lt 150 ]; do printf 'X-Leak-%d: v\\r\\n' $i; i=$((i+1)); done\n");
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why;
    }
    HttpResponse ask(const std::string& request) { return http_request(server.port(), request, 8000); }
    void script(const std::string& name, const std::string& body) {
        server.put("cgi/" + name, body);
        chmod((server.root() + "/cgi/" + name).c_str(), 0755);
    }

    QuendorServer server;
};

TEST_F(FramingTest, RawGetIsRefusedEverywhere) {
    start();
    for (const char* path : {"/cgi-bin/prog.sh", "/ten.txt"}) {
        for (const char* method : {"GET", "HEAD"}) {
            SCOPED_TRACE(std::string(method) + " " + path);
            HttpResponse r = ask(std::string(method) + " " + path + " HTTP/1.0\r\nPragma: rawget\r\n\r\n");
            EXPECT_EQ(r.status, 403) << r.raw;
            EXPECT_EQ(r.raw.find("PROGRAM-SOURCE"), std::string::npos) << r.raw;
        }
    }
    EXPECT_EQ(ask("GET /ten.txt HTTP/1.0\r\n\r\n").body, "0123456789");
}

TEST_F(FramingTest, BasicProtectedFolderIsRefused) {
    start();
    for (const char* path : {"/private/plan.txt", "/private/", "/private", "/PRIVATE/plan.txt"}) {
        for (const char* method : {"GET", "HEAD", "POST"}) {
            SCOPED_TRACE(std::string(method) + " " + path);
            HttpResponse r = ask(std::string(method) + " " + path + " HTTP/1.0\r\nContent-length: 0\r\n\r\n");
            EXPECT_EQ(r.status, 403) << r.raw;
            EXPECT_EQ(r.raw.find("the private plan"), std::string::npos) << r.raw;
        }
    }
    // POST is not sent to the normal form of the path first.
    EXPECT_EQ(ask("POST /x/../private/plan.txt HTTP/1.0\r\nContent-length: 0\r\n\r\n").status, 403);
    EXPECT_EQ(ask("GET /public.txt HTTP/1.0\r\n\r\n").status, 200);
    EXPECT_EQ(ask("GET /privateer.txt HTTP/1.0\r\n\r\n").status, 404);
}

TEST_F(FramingTest, NulBytesAndBareCarriageReturnsAreBadRequests) {
    start();
    const std::string nul(1, '\0');
    const std::string cases[] = {
        "GET /ten.txt%00.html HTTP/1.0\r\n\r\n",
        "GET /ten.txt%00 HTTP/1.0\r\n\r\n",
        "GET /ten.txt" + nul + ".html HTTP/1.0\r\n\r\n",
        "GET /ten.txt" + nul + " HTTP/1.0\r\n\r\n",
        "GET /ten.txt HTTP/1.0\r\nUser-Agent: a" + nul + "b\r\n\r\n",
        "GET /ten.txt HTTP/1.0\r\nUser-Agent: a\rb\r\n\r\n",
        "GET /ten.txt HTTP/1.0\r\nX-Other: a\rLocation: elsewhere\r\n\r\n",
    };
    for (const std::string& request : cases) {
        SCOPED_TRACE(testing::PrintToString(request));
        HttpResponse r = ask(request);
        EXPECT_EQ(r.status, 400) << r.raw;
        EXPECT_EQ(r.raw.find("0123456789"), std::string::npos);
    }
    // A query may carry an encoded NUL: it is the program's business.
    EXPECT_EQ(ask("GET /ten.txt?a=%00 HTTP/1.0\r\n\r\n").status, 200);
}

// What an attacker sends to see past the server's own reply: names in the
// Host header, lines beyond every limit, a program's broken head, and paths
// that would show where the server keeps its files.
TEST_F(FramingTest, HostileRequestsGetTheServersOwnReply) {
    start();
    const std::string pad(1100, 'p');
    std::string deep;  // a path of 1,010 characters, each name short enough for the file system
    for (int i = 0; i < 10; ++i) deep += "/" + std::string(100, 'n');
    struct Case {
        std::string request;
        int status;
        std::string shown;                // in the reply
        std::vector<std::string> hidden;  // never in the reply
    } cases[] = {
        // The Host value goes into redirects: only a host[:port] passes.
        {"GET /private HTTP/1.0\r\nHost: evil.example/x?\r\n\r\n",
         400,
         "Invalid Host header field",
         {"evil.example"}},
        {"GET /private HTTP/1.0\r\nHost: evil.example@127.0.0.1\r\n\r\n", 400, "Invalid Host", {"Location"}},
        {"GET /private HTTP/1.0\r\nHost: 127.0.0.1:80x\r\n\r\n", 400, "Invalid Host", {"Location"}},
        {"GET /private HTTP/1.0\r\nHost: [::1\r\n\r\n", 400, "Invalid Host", {"Location"}},
        {"GET /inner.txt HTTP/1.0\r\nHost: [::1]:8080\r\n\r\n", 200, "INNER", {}},
        {"GET /inner.txt HTTP/1.0\r\nHost: www.example.\r\n\r\n", 200, "INNER", {}},
        // Long lines are answered: 414 for the request line or a URL that
        // does not fit, 400 for a header line; near the limits they pass.
        {"GET /" + std::string(9000, 'u') + " HTTP/1.0\r\n\r\n", 414, "Request line too long", {}},
        {"GET /" + pad + " HTTP/1.0\r\n\r\n", 414, "Request URL too long", {}},
        {"GET /cgi-bin/prog.sh?" + std::string(4000, 'q') + " HTTP/1.0\r\n\r\n",
         414,
         "Request URL too long",
         {}},
        {"GET /inner.txt;" + pad + " HTTP/1.0\r\n\r\n", 414, "Request URL too long", {}},
        {"GET /inner.txt HTTP/1.0\r\nX-Long: " + std::string(9000, 'h') + "\r\n\r\n",
         400,
         "HTTP header line too long",
         {}},
        {"GET /inner.txt?" + std::string(1000, 'q') + " HTTP/1.0\r\nX-Long: " + std::string(8000, 'h') +
             "\r\n\r\n",
         200,
         "INNER",
         {}},
        {"GET " + deep + " HTTP/1.0\r\n\r\n", 404, "nnnn", {}},
        // A program's head that never ends reaches no header of the reply.
        {"GET /cgi-bin/nohead.sh HTTP/1.0\r\n\r\n",
         500,
         "CGI output from /cgi-bin/nohead.sh contained no blank line",
         {"X-Leak", "no blank line follows\r\n", server.root()}},
        {"GET /cgi-bin/manyhead.sh HTTP/1.0\r\n\r\n", 500, "too many lines", {"X-Leak"}},
        {"GET /cgi-bin/empty.sh HTTP/1.0\r\n\r\n",
         500,
         "Empty output from CGI program /cgi-bin/empty.sh",
         {server.root()}},
        {"GET /blank.url HTTP/1.0\r\n\r\n", 500, "Empty redirection document /blank.url", {server.root()}},
        {"GET /cgi-bin/noexec.sh HTTP/1.0\r\n\r\n",
         500,
         "/cgi-bin/noexec.sh does not exist or is not executable",
         {server.root()}},
        {"GET /broken.dll HTTP/1.0\r\n\r\n",
         500,
         "LoadLibrary failed for API extension /broken.dll",
         {server.root()}},
        {"GET /bad.map?2,2 HTTP/1.0\r\n\r\n", 500, "Missing Y value in map file /bad.map", {server.root()}},
        // The error page names the URL, never the server's folders.
        {"GET /%252e%252e/secret.txt HTTP/1.0\r\n\r\n", 404, "/%2e%2e/secret.txt", {server.root()}},
        {"GET /nothing/here.txt HTTP/1.0\r\n\r\n", 404, "/nothing/here.txt", {server.root()}},
        {"GET /cgi-bin/none.sh HTTP/1.0\r\n\r\n", 404, "/cgi-bin/none.sh", {server.root()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 80));
        RawConnection conn;
        ASSERT_TRUE(conn.connect(server.port()));
        conn.send(c.request);
        const HttpResponse r = parse_response(conn.receive_all(20000));
        EXPECT_EQ(r.status, c.status) << r.raw.substr(0, 600);
        EXPECT_NE(r.raw.find(c.shown), std::string::npos) << r.raw.substr(0, 600);
        for (const std::string& h : c.hidden)
            EXPECT_EQ(r.raw.find(h), std::string::npos) << h << "\n" << r.raw;
    }
    for (const char* reason : {"Request line too long", "Request URL too long", "HTTP header line too long"})
        EXPECT_TRUE(server.wait_for_text("logs/error.log", std::string("reason: ") + reason)) << reason;
    // The error log keeps where the files are.
    for (const std::string& logged :
         {server.root() + "/cgi/noexec.sh", server.docs() + "/broken.dll", server.docs() + "/bad.map"})
        EXPECT_TRUE(server.wait_for_text("logs/error.log", logged))
            << logged << server.file("logs/error.log");
}

TEST_F(FramingTest, TheTraceNeverHoldsThePasswordOrTheCookies) {
    // Request headers and a hex dump of every send.
    server.set_dword("Logs", "TraceFlags", 0x1000 | 0x40000);
    script("echo.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\n%s\\n' \"$AUTH_PASSWORD\"\n");
    script(
        "session.sh",
        "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\nSet-Cookie: sid=Fresh-5e55ion\\r\\n\\r\\nok\\n'\n");
    start();
    const std::string password = "Pa55-w0rd-zz";
    const std::string basic = "dXNlcjpQYTU1LXcwcmQteno=";  // user:Pa55-w0rd-zz
    // The program sends the password back: the dump of that send hides it.
    const HttpResponse r = ask("GET /cgi-bin/echo.sh HTTP/1.0\r\nAuthorization: Basic " + basic + "\r\n\r\n");
    EXPECT_EQ(r.body, password + "\n") << r.raw;
    // A continued credential line is hidden too.
    ask("GET /inner.txt HTTP/1.0\r\nAuthorization: Basic\r\n " + basic + "\r\n\r\n");
    ASSERT_TRUE(server.wait_for_text("logs/server.log", "Authorization: Basic (hidden)"));
    ASSERT_TRUE(server.wait_for_text("logs/server.log", "  (hidden)"));
    // Cookies carry sessions: neither the client's nor the reply's show.
    ask("GET /cgi-bin/session.sh HTTP/1.0\r\nCookie: sid=0ld-5e55ion; theme=blue\r\n more=C0ntinued\r\n\r\n");
    ASSERT_TRUE(server.wait_for_text("logs/server.log", "Cookie: (hidden)"));
    ASSERT_TRUE(server.wait_for_text("logs/server.log", "SEND ==> sock"));
    const std::string trace = server.file("logs/server.log");
    for (const char* cookie : {"0ld-5e55ion", "C0ntinued", "Fresh-5e55ion"})
        EXPECT_EQ(trace.find(cookie), std::string::npos) << cookie;
    EXPECT_EQ(trace.find(password), std::string::npos);
    EXPECT_EQ(trace.find(basic), std::string::npos);
    EXPECT_EQ(trace.find("Pa55"), std::string::npos);
}

TEST_F(FramingTest, PipelinedRequestsAreAllAnswered) {
    start();
    RawConnection c;
    ASSERT_TRUE(c.connect(server.port()));
    const std::string one = "GET /ten.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n";
    ASSERT_TRUE(c.send(one + one + "GET /public.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"));
    for (const char* body : {"0123456789", "0123456789", "for everyone"}) {
        HttpResponse r = c.read_response(8000);
        EXPECT_EQ(r.status, 200) << r.raw;
        EXPECT_EQ(r.body, body);
    }
}

TEST_F(FramingTest, UnreadBodyIsNeverTakenForARequest) {
    start();
    // The 27-byte body of a GET is itself a request; it must not be answered.
    const std::string inner = "GET /inner.txt HTTP/1.0\r\n\r\n";
    ASSERT_EQ(inner.size(), 27u);
    {
        RawConnection c;
        ASSERT_TRUE(c.connect(server.port()));
        ASSERT_TRUE(
            c.send("GET /ten.txt HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-length: 27\r\n\r\n" + inner));
        HttpResponse r = c.read_response(8000);
        EXPECT_EQ(r.body, "0123456789") << r.raw;
        // Then the connection either serves the next request or closes.
        c.send("GET /ten.txt HTTP/1.0\r\n\r\n");
        const std::string rest = c.receive_all(8000);
        EXPECT_EQ(rest.find("INNER"), std::string::npos) << rest;
    }
    {
        // Without keep-alive: one reply, then the close.
        std::string all =
            http_exchange(server.port(), "GET /ten.txt HTTP/1.0\r\nContent-length: 27\r\n\r\n" + inner, 8000);
        EXPECT_EQ(all.find("INNER"), std::string::npos) << all;
        EXPECT_NE(all.find("0123456789"), std::string::npos) << all;
    }
}

TEST_F(FramingTest, DifferingContentLengthsAreABadRequest) {
    start();
    EXPECT_EQ(ask("POST /ten.txt HTTP/1.0\r\nContent-length: 3\r\nContent-length: 4\r\n\r\nabcd").status,
              400);
    // The same length twice is only redundant.
    EXPECT_EQ(ask("GET /ten.txt HTTP/1.0\r\nContent-length: 0\r\nContent-length: 0\r\n\r\n").status, 200);
}

TEST_F(FramingTest, HeadAndGetAgreeOnTheLength) {
    start();
    for (const char* path : {"/missing.txt", "/ten.txt", "/cgi-bin/prog.sh"}) {
        SCOPED_TRACE(path);
        HttpResponse get = ask(std::string("GET ") + path + " HTTP/1.0\r\n\r\n");
        HttpResponse head = ask(std::string("HEAD ") + path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(get.status, head.status);
        EXPECT_FALSE(get.header("content-length").empty()) << get.raw;
        EXPECT_EQ(get.header("content-length"), head.header("content-length"));
        EXPECT_EQ(std::to_string(get.body.size()), get.header("content-length"));
        EXPECT_TRUE(head.body.empty()) << head.raw;
    }
}

TEST_F(FramingTest, UnavailableFeaturesAnswerOneSentence) {
    start();
    HttpResponse get = ask("GET /dos-bin/prog.sh HTTP/1.0\r\n\r\n");
    HttpResponse post = ask("POST /dos-bin/prog.sh HTTP/1.0\r\nContent-length: 0\r\n\r\n");
    EXPECT_EQ(get.status, 501) << get.raw;
    EXPECT_EQ(get.body, post.body);
    EXPECT_NE(get.body.find("DOS CGI programs cannot run on this system."), std::string::npos) << get.body;
    HttpResponse doc = ask("POST /ten.txt HTTP/1.0\r\nContent-length: 0\r\n\r\n");
    EXPECT_NE(doc.body.find("Cannot do POST with this URL <code>/ten.txt</code>."), std::string::npos)
        << doc.body;
}

}  // namespace
