// Through the real server on loopback: what a request may not smuggle past
// the checks (raw gets, protected folders, NUL bytes, bare CRs), the framing
// of kept connections, and replies that must agree between methods.
#include <gtest/gtest.h>

#include <string>

#include "support/fixture.h"
#include "support/http.h"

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
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why;
    }
    HttpResponse ask(const std::string& request) { return http_request(server.port(), request, 8000); }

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
    EXPECT_NE(get.body.find("DOS CGI programs cannot run on this system."),
              std::string::npos)
        << get.body;
    HttpResponse doc = ask("POST /ten.txt HTTP/1.0\r\nContent-length: 0\r\n\r\n");
    EXPECT_NE(doc.body.find("Cannot do POST with this URL <code>/ten.txt</code>."), std::string::npos)
        << doc.body;
}

}  // namespace
