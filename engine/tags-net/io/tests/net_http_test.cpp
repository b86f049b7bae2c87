/*
 * Runs the ihttp tag and the client call beneath it against a scripted Python peer on loopback,
 * and checks both ends of the exchange. The peer is started with a canned response and a path
 * under which its requests are recorded, so a test compares what the page gets with what went over
 * the wire. Tag failures are read from the store's i_error variable. The last tests go below the
 * tag: a client call without a store, what the diagnostic log holds, and the result codes of
 * opening and closing connections.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/core/errors.h"
#include "engine/core/logs.h"
#include "engine/core/srvvars.h"
#include "engine/core/tests/support.h"
#include "engine/tags-net/io/connection.h"
#include "engine/tags-net/io/http_client.h"
#include "engine/tags-net/io/tests/net_peers.h"

namespace vexil::net {
namespace {

using namespace vexil::net::test;

// Bundles one canned response with the process that serves it. Members are destroyed in reverse
// order, so the process is stopped before the folder it writes to is given up; keep dir declared
// ahead of peer.
struct HttpPeer {
    TempDir dir;
    int port = ClosedLoopbackPort();
    std::unique_ptr<Peer> peer;
    explicit HttpPeer(const std::string& response) {
        // The unnamed stream is closed at the end of this statement, so the response is complete
        // on disk before the child that is given its path starts.
        std::ofstream(dir.file("response"), std::ios::binary) << response;
        peer = std::make_unique<Peer>(
            std::vector<std::string>{"/usr/bin/python3", PeerScript(), "http", std::to_string(port),
                                     dir.file("response"), dir.file("request")},
            port);
    }
    // Requests are numbered from 1 over the life of the peer, one file each: request.1, request.2
    // and so on.
    std::string request(int n = 1) const { return ReadFile(dir.file("request." + std::to_string(n))); }
    std::string tag(const std::string& attributes) const {
        return "ihttp HOST=127.0.0.1 PORT=" + std::to_string(port) + " " + attributes;
    }
};

// There is no Content-Length, so under HTTP/1.0 the body "hi" ends where the peer closes the
// connection. Tests use the same text as the reply and as the expected output.
const char kResponse[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhi";

TEST(HttpTag, BuildsTheRequestsByteForByte) {
    ErrorTables tables;
    HttpPeer http(kResponse);
    ASSERT_TRUE(http.peer->ready());
    // Each row pairs tag attributes with the exact request they must give. "u:p" encodes to dTpw
    // and a password alone to OnA=, which is ":p"; a POST of a=1 has length 3. URL wins over
    // OBJECT when both are set, and MYHEADERS replaces the whole request, Host line included.
    struct Case {
        const char* attributes;
        const char* request;
    } cases[] = {
        {"URL=/a", "GET /a HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
        {"URL=/a POST=a=1",
         "POST /a HTTP/1.0\r\nUser-Agent: Vexil http access\r\nContent-Length:3\r\nHost: "
         "127.0.0.1\r\n\r\na=1"},
        {"URL=/a UID=u PWORD=p", "GET /a HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic dTpw\r\n\r\n"},
        {"URL=/a PWORD=p", "GET /a HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic OnA=\r\n\r\n"},
        {"OBJECT=/x", "GET /x HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
        {"URL=/a OBJECT=/x", "GET /a HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
        {"URL=/a MYHEADERS=\"GET /raw HTTP/1.0\r\n\r\n\"", "GET /raw HTTP/1.0\r\n\r\n"},
    };
    // One peer serves the whole table, so n must step in line with the requests sent. A row that
    // sent nothing would make the later rows compare against the wrong file.
    int n = 0;
    for (const Case& c : cases) {
        Store store;
        TagRun run = RunTag(HttpTag, store, http.tag(c.attributes));
        ++n;
        EXPECT_EQ(run.result, 1) << c.attributes;
        // With neither HEADERS nor BODY given, the page receives the status line and headers as
        // well as the body.
        EXPECT_EQ(run.output, kResponse) << c.attributes;
        // The tag can return before the peer's record is complete on disk, so the file is polled
        // until it matches or the wait bound passes.
        ASSERT_TRUE(WaitFor([&] { return http.request(n) == c.request; })) << c.attributes << "\n"
                                                                           << http.request(n);
    }
}

TEST(HttpTag, ChoosesHeadBodyVariablesAndMessage) {
    ErrorTables tables;
    HttpPeer http(kResponse);
    ASSERT_TRUE(http.peer->ready());
    Store store;
    // HEADERS=no cuts through the empty line that ends the head, leaving "hi"; BODY=0 below keeps
    // the head together with that empty line.
    EXPECT_EQ(RunTag(HttpTag, store, http.tag("URL=/a HEADERS=no")).output, "hi");
    EXPECT_EQ(RunTag(HttpTag, store, http.tag("URL=/a BODY=0")).output,
              "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
    // Switching both parts off is still a success: the request is made and only the output is
    // empty.
    TagRun neither = RunTag(HttpTag, store, http.tag("URL=/a BODY=0 HEADERS=false"));
    EXPECT_EQ(neither.result, 1);
    EXPECT_EQ(neither.output, "");
    TagRun parsed = RunTag(HttpTag, store, http.tag("URL=/a PARSE=yes"));
    EXPECT_EQ(parsed.result, 1);
    // The value is all that follows the colon, so the space in "Content-Type: text/plain" stays at
    // its front.
    EXPECT_EQ(Var(store, "ihttp_header_Content-Type"), " text/plain");
    // MESSAGE diverts the response: the variable gets the full text, head included, and the page
    // gets nothing.
    TagRun message = RunTag(HttpTag, store, http.tag("URL=/a MESSAGE=page"));
    EXPECT_EQ(message.result, 1);
    EXPECT_EQ(message.output, "");
    EXPECT_EQ(Var(store, "page"), kResponse);
}

TEST(HttpTag, FailuresAndRefusedLineBreaks) {
    ErrorTables tables;
    Store store;
    int closed = ClosedLoopbackPort();
    TagRun refused = RunTag(HttpTag, store,
                            "ihttp HOST=127.0.0.1 PORT=" + std::to_string(closed) + " URL=/a MESSAGE=page");
    EXPECT_EQ(refused.result, 0);
    EXPECT_EQ(Var(store, "i_error"), "1900");
    EXPECT_EQ(Var(store, "i_errortext"), "Unable to Connect to Remote Server");
    // Var gives "" for a missing variable too, so IsBlock is needed to show that the failed
    // request did create page, as an empty value.
    EXPECT_TRUE(IsBlock(store, "page"));
    EXPECT_EQ(Var(store, "page"), "");
    EXPECT_EQ(RunTag(HttpTag, store, "ihttp").result, 0);
    EXPECT_EQ(Var(store, "i_error"), "710");

    HttpPeer http(kResponse);
    ASSERT_TRUE(http.peer->ready());
    // The rows cover CR LF, a lone LF and a lone CR, spread over URL, UID and PWORD. UID and PWORD
    // are refused although Base64 would hide the break in the Authorization header, so the check
    // looks at the plain values.
    for (const char* evil :
         {"URL=\"/a\r\nX-Evil: 1\"", "URL=\"/a\nX: 1\"", "URL=/a UID=\"u\rX\"", "URL=/a PWORD=\"p\nX\""}) {
        EXPECT_EQ(RunTag(HttpTag, store, http.tag(evil)).result, 0) << evil;
        EXPECT_EQ(Var(store, "i_error"), "740") << evil;
    }
    // A query field decodes to a line break that the colon variable carries in.
    ASSERT_EQ(ParseQueryText(store, "u=/a%0D%0AX-Evil:%201"), 1);
    EXPECT_EQ(RunTag(HttpTag, store, http.tag("URL=:u")).result, 0);
    EXPECT_EQ(Var(store, "i_error"), "740");
    // A port past the range of an int never wraps round onto the peer's.
    const std::string wrapped = std::to_string(4294967296ll + http.port);
    EXPECT_EQ(RunTag(HttpTag, store, "ihttp HOST=127.0.0.1 PORT=" + wrapped + " URL=/wrapped").result, 0);
    EXPECT_EQ(Var(store, "i_error"), "1900");
    // The peer never saw a connection carrying any of them.
    EXPECT_EQ(RunTag(HttpTag, store, http.tag("URL=/ok")).result, 1);
    EXPECT_EQ(http.request(1), "GET /ok HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST(HttpClient, StorelessCallsAndHeadWithoutEmptyLine) {
    ErrorTables tables;
    // The head stops without its empty line, so there is no point where the body begins; the
    // client must still succeed and hand back what came.
    HttpPeer early("HTTP/1.0 200 OK\r\nX: y");
    ASSERT_TRUE(early.peer->ready());
    char* response = nullptr;
    // The null store shows that the client works outside a page. The response it allocates belongs
    // to the caller, who releases it with MemFree.
    ASSERT_EQ(
        HttpRequest(nullptr, "127.0.0.1", "/boot", "", nullptr, 0, &response, early.port, 1, "", "", 0, 0),
        1);
    EXPECT_STREQ(response, "HTTP/1.0 200 OK\r\nX: y");
    MemFree(response);
    EXPECT_EQ(early.request(1), "GET /boot HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    // A body length of 0 makes a GET; the response may be discarded.
    EXPECT_EQ(HttpRequest(nullptr, "127.0.0.1", "/g", "", "abc", 0, nullptr, early.port, 1, "", "", 1, 0), 1);
    EXPECT_EQ(early.request(2), "GET /g HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(ConnectionCount(), 0u);
}

TEST(HttpClient, TheBodyIsLoggedByItsLengthOnly) {
    ErrorTables tables;
    TempDir dir;
    HttpPeer http("HTTP/1.0 200 OK\r\n\r\nsecret-body");
    ASSERT_TRUE(http.peer->ready());
    // Logging is switched on before the request, and into this test's own folder, so the log read
    // below holds this exchange.
    vexil::test::ScopedSettings on([&](EngineSettings& s) {
        s.diaglog = true;
        s.diaglogpath = dir.file("diag.log");
    });
    Store store;
    EXPECT_EQ(RunTag(HttpTag, store, http.tag("URL=/a UID=user PWORD=pw")).result, 1);
    std::string log = ReadFile(dir.file("diag.log"));
    EXPECT_EQ(log.find("secret-body"), std::string::npos);
    // This is the Base64 of "user:pw" without its closing "==", so a logged Authorization header
    // is found with or without the padding.
    EXPECT_EQ(log.find("dXNlcjpwdw"), std::string::npos);
    // "secret-body" has 11 characters: its size may be logged, its text may not.
    EXPECT_NE(log.find("11 bytes"), std::string::npos) << log;
}

TEST(Connection, ServicesPortsAndRefusal) {
    Connection* c = nullptr;
    EXPECT_EQ(OpenConnection("127.0.0.1", "", &c), kConnBadService);
    EXPECT_EQ(OpenConnection("127.0.0.1", "no-such-service-x", &c), kConnBadService);
    // 99999 is numeric but above 65535, the highest TCP port, and counts as a bad service just
    // like an unknown name.
    EXPECT_EQ(OpenConnection("127.0.0.1", "99999", &c), kConnBadService);
    // The .invalid domain is reserved and does not resolve, so this tests the name lookup and not
    // the port.
    EXPECT_EQ(OpenConnection("host.invalid", "80", &c), kConnUnknownHost);
    EXPECT_EQ(OpenConnection("127.0.0.1", std::to_string(ClosedLoopbackPort()).c_str(), &c), kConnRefused);
    // After the failed opens the pointer is still null and the count zero, so a caller has nothing
    // to close.
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(ConnectionCount(), 0u);
    EXPECT_EQ(CloseConnection(nullptr), kConnCloseConnectionFailed);
    // The same empty service that OpenConnection reports as kConnBadService comes back from this
    // wrapper as its own general code.
    EXPECT_EQ(ConnectRemoteHost(&c, "127.0.0.1", ""), kConnRemoteHostFailed);
}

}  // namespace
}  // namespace vexil::net
