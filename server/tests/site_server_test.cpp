// Serving a site through the real server on loopback: byte ranges,
// conditional requests, directories, HTTP/0.9, identities, redirection
// documents and path tricks in every method.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;

namespace {

// The tests put a small site on disk, start a real server over it, send requests on loopback and
// compare the replies, and sometimes the log files, with what is expected. The fixture holds one
// server object per test. Settings and extra files go in first, then start() adds the shared
// documents and launches the server, and only then are requests sent. Replies are checked either
// parsed into status, fields and body, or as raw text where every byte or the lack of a status
// line matters. Log lines are waited for rather than read once, because they may reach the file
// after the client has its reply.
constexpr const char* kTen = "0123456789";
// Searched for in replies to detect a leak. The search is case-sensitive, so an error page that
// merely repeats the path "secret.txt" does not match.
constexpr const char* kSecret = "TOP SECRET";

class SiteServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // Skipping in SetUp keeps the test body from running at all, and the derived fixtures
        // inherit the check.
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    }
    // Kept apart from SetUp so that a test can first add registry values and files of its own. It
    // returns void because ASSERT_TRUE may only be used in such a function.
    void start() {
        // Each byte of this file is the digit of its own offset, so a reply shows which range was
        // served: bytes 2-4 are "234" of a total of 10.
        server.put("docs/ten.txt", kTen);
        server.put("docs/page.html", "<html>page</html>");
        server.put("docs/dir/index.html", "<p>index</p>");
        // Same file name in two folders with different text: the body alone tells which identity's
        // folder answered.
        server.put("docs/beta/hello.txt", "hello from beta");
        server.put("docs/alpha/hello.txt", "hello from alpha");
        // The target has a query of its own, which lets a test see whether it is kept or replaced
        // by the query of the request.
        server.put("docs/go.url", "[InternetShortcut]\r\nURL=/page.html?from=doc\r\n");
        server.put("secret.txt", kSecret);  // in the server root, outside the documents
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why;
    }
    HttpResponse ask(const std::string& request) { return http_request(server.port(), request, 8000); }
    // Gives the unparsed reply, for byte-exact comparison and for HTTP/0.9 replies, which have no
    // status line to parse.
    std::string raw(const std::string& request) { return http_exchange(server.port(), request, 8000); }

    QuendorServer server;
};

TEST_F(SiteServerTest, ByteRanges) {
    start();
    // The single first byte: the byte itself, with its Content-Range, and
    // the connection kept.
    RawConnection c;
    // The connection is held open by the test itself, so the reply must be delimited by its own
    // header fields and not by the server closing.
    ASSERT_TRUE(c.connect(server.port()));
    c.send("GET /ten.txt HTTP/1.0\r\nConnection: Keep-Alive\r\nRange: bytes=0-0\r\n\r\n");
    const HttpResponse r = c.read_response(8000);
    EXPECT_EQ(r.status, 206) << r.raw;
    EXPECT_EQ(r.header("content-type"), "text/plain");
    EXPECT_EQ(r.header("content-range"), "bytes 0-0/10");
    EXPECT_EQ(r.body, "0");
    EXPECT_EQ(r.header("connection"), "Keep-Alive");

    // A case with status 400 has no parts, which leaves the inner loop below idle; its body is
    // checked for the error text instead. 6-5 ends before it starts, and 1-2x has a stray
    // character after a valid range.
    struct Case {
        const char* range;
        int status;
        std::vector<std::string> parts;  // "Content-Range" values followed by data
    } cases[] = {
        // The single ranges have their exact replies in the table below.
        {"bytes=0-1,4-5", 206, {"bytes 0-1/10\r\n\r\n01", "bytes 4-5/10\r\n\r\n45"}},
        {"bytes=6-5", 400, {}},
        {"bytes=1-2x", 400, {}},
    };
    for (const Case& cs : cases) {
        const HttpResponse rr = ask(std::string("GET /ten.txt HTTP/1.0\r\nRange: ") + cs.range + "\r\n\r\n");
        EXPECT_EQ(rr.status, cs.status) << cs.range << "\n" << rr.raw;
        if (cs.status == 400) {
            EXPECT_NE(rr.body.find("malformed byte range specification"), std::string::npos);
        }
        // Carried from one search to the next, so the parts must appear in the listed order. After
        // a miss it is npos and the later parts of the case fail as well. The search resumes at
        // the last match, not behind it, so the parts of one case must differ.
        size_t at = 0;
        for (const std::string& part : cs.parts) {
            at = rr.body.find("Content-Range: " + part, at);
            EXPECT_NE(at, std::string::npos) << cs.range << ": " << part << "\n" << rr.body;
        }
    }
    // More ranges than the table holds.
    std::string many = "bytes=0-0";
    // 1 + 1024 = 1025 ranges, each well formed and inside the ten bytes. Merged they would be just
    // bytes 0-1, so the 400 shows that the limit counts the ranges as listed, before any merging.
    for (int i = 0; i < 1024; ++i) many += ",1-1";
    const HttpResponse big = ask("GET /ten.txt HTTP/1.0\r\nRange: " + many + "\r\n\r\n");
    EXPECT_EQ(big.status, 400);
    // Another unit than bytes.
    const HttpResponse units = ask("GET /ten.txt HTTP/1.0\r\nRange: lines=1-2\r\n\r\n");
    // A unit the server does not know is refused with 501 and not ignored; the message repeats the
    // whole field value.
    EXPECT_EQ(units.status, 501);
    EXPECT_NE(units.body.find("Unsupported range type - lines=1-2"), std::string::npos) << units.body;
}

TEST_F(SiteServerTest, ConditionalRequests) {
    start();
    const HttpResponse full = ask("GET /ten.txt HTTP/1.0\r\n\r\n");
    ASSERT_EQ(full.status, 200);
    EXPECT_EQ(full.body, kTen);
    EXPECT_EQ(full.header("content-length"), "10");
    // The file has just been written, so its time is not known beforehand. The server's own text
    // is sent back below, which makes the dates equal to the second.
    const std::string lm = full.header("last-modified");
    ASSERT_FALSE(lm.empty());

    // An equal date is enough for 304. The optional length must agree too: 10 is the size of the
    // file and keeps the 304, while 11 forces a full 200 although the date matches.
    EXPECT_EQ(ask("GET /ten.txt HTTP/1.0\r\nIf-Modified-Since: " + lm + "\r\n\r\n").status, 304);
    EXPECT_EQ(ask("GET /ten.txt HTTP/1.0\r\nIf-Modified-Since: " + lm + "; length=10\r\n\r\n").status, 304);
    EXPECT_EQ(ask("GET /ten.txt HTTP/1.0\r\nIf-Modified-Since: " + lm + "; length=11\r\n\r\n").status, 200);
    // A date older than the file means it has changed since. A value that is no date, as in the
    // next request, is ignored and does not fail the request.
    EXPECT_EQ(ask("GET /ten.txt HTTP/1.0\r\nIf-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n\r\n").status,
              200);
    EXPECT_EQ(ask("GET /ten.txt HTTP/1.0\r\nIf-Modified-Since: not a date\r\n\r\n").status, 200);

    // 304 on a kept connection: no length of its own, and the connection
    // stays for the next request.
    RawConnection c;
    ASSERT_TRUE(c.connect(server.port()));
    c.send("GET /ten.txt HTTP/1.0\r\nConnection: Keep-Alive\r\nIf-Modified-Since: " + lm + "\r\n\r\n");
    const HttpResponse kept = c.read_response(8000);
    EXPECT_EQ(kept.status, 304) << kept.raw;
    EXPECT_FALSE(kept.has_header("content-length")) << kept.raw;
    EXPECT_EQ(kept.header("connection"), "Keep-Alive");
    // Any body byte sent with the 304 would be read as the start of this reply, so a correct body
    // here also proves that the 304 ended with its blank line. Without Keep-Alive this is the last
    // request on the connection.
    c.send("GET /ten.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(c.read_response(8000).body, kTen);

    // A Range with an Unless-Modified-Since older than the file: the whole file.
    const HttpResponse um =
        ask("GET /ten.txt HTTP/1.0\r\nRange: bytes=0-0\r\nUnless-Modified-Since: Sat, 01 Jan 2000 00:00:00 "
            "GMT\r\n\r\n");
    EXPECT_EQ(um.status, 200);
    EXPECT_EQ(um.body, kTen);

    // HEAD: the same header block, no body.
    const HttpResponse head = ask("HEAD /ten.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "10");
    EXPECT_EQ(head.header("last-modified"), lm);
    EXPECT_EQ(head.body, "");
    // The log counts the body bytes sent, 0 for HEAD, although Content-length says 10. The line
    // end is part of the text looked for, so that the 0 is the whole last field.
    EXPECT_TRUE(server.wait_for_text("logs/access.log", "\"HEAD /ten.txt HTTP/1.0\" 200 0\r\n"))
        << server.file("logs/access.log");
}

// Exact replies, with the Date values and a multipart boundary made fixed.
std::string fixed_reply(std::string raw) {
    // The text searched for is 8 bytes long, so the value starts at at + 8; the search for its end
    // starts at at + 2 to step over the leading line break. The loop is needed because two replies
    // on a kept connection carry two Date fields.
    for (size_t at = raw.find("\r\nDate: "); at != std::string::npos; at = raw.find("\r\nDate: ", at + 1)) {
        const size_t end = raw.find("\r\n", at + 2);
        raw.replace(at + 8, end - at - 8, "D");
    }
    const std::string mark = "boundary=";
    if (const size_t at = raw.find(mark); at != std::string::npos) {
        // The boundary is whatever follows "boundary=" up to the end of that header line. Only the
        // first one is looked up, so the text may hold one multipart reply.
        const std::string boundary = raw.substr(at + mark.size(), raw.find("\r\n", at) - at - mark.size());
        // Replaces the value in the header and in every delimiter. The dashes around it stay, so
        // the closing delimiter comes out as "--B--".
        for (size_t b = raw.find(boundary); b != std::string::npos; b = raw.find(boundary, b + 1))
            raw.replace(b, boundary.size(), "B");
    }
    return raw;
}

// Builds the complete 400 reply in the form fixed_reply() leaves, with "D" for the date. The
// length is computed from the page, so a reason of any length fits, but the reason is inserted as
// it stands and must already be written as the page shows it.
std::string error_page(const std::string& reason) {
    const std::string page =
        "<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD>\n<BODY bgcolor=\"White\"><H2>400 Bad "
        "Request</H2>\nRequest cannot be handled by the server.<P>\nReason: " +
        reason + "<P>\n</BODY></HTML>\n";
    return "HTTP/1.0 400 Bad Request\r\nDate: D\r\nServer: TalvernPro/2.3.7\r\nAccept-ranges: bytes\r\n"
           "Content-type: text/html\r\nContent-length: " +
           std::to_string(page.size()) + "\r\n\r\n" + page;
}

TEST_F(SiteServerTest, RangesConditionalRepliesHostAndFieldNames) {
    start();
    const std::string lm = "Sat, 01 Jan 2022 00:00:00 GMT";
    // Access and modification time, both the second that lm spells out. With a fixed time,
    // Last-modified can be part of the expected text.
    const timespec times[2] = {{1640995200, 0}, {1640995200, 0}};
    // Has to come after start(), which is what writes the file.
    ASSERT_EQ(0, utimensat(AT_FDCWD, (server.docs() + "/ten.txt").c_str(), times, 0));
    const std::string head = "Date: D\r\nServer: TalvernPro/2.3.7\r\nAccept-ranges: bytes\r\n";
    const std::string ok = "HTTP/1.0 200 OK\r\n" + head + "Content-type: text/plain\r\nLast-modified: " + lm +
                           "\r\nContent-length: 10\r\n\r\n" + kTen;
    // The range argument includes the total, as in "2-4/10"; Content-length is the length of the
    // expected bytes, here 3.
    auto part = [&](const char* range, const char* bytes) {
        return "HTTP/1.0 206 Partial Content\r\n" + head +
               "Content-type: text/plain\r\nLast-modified: " + lm + "\r\nContent-Range: bytes " + range +
               "\r\nContent-length: " + std::to_string(strlen(bytes)) + "\r\n\r\n" + bytes;
    };
    const std::string not_modified =
        "HTTP/1.0 304 Not modified\r\n" + head + "Last-modified: " + lm + "\r\n\r\n";
    // One complete header line without the blank line that ends a request, so each use below adds
    // a further line break.
    const std::string ims = "If-Modified-Since: " + lm + "\r\n";
    // With ten bytes, "-3" means the last three, 7-9; "5-100" is cut to 5-9; "0-1,2-3" adjoin and
    // come back as a plain 0-3. Only ranges with a gap between them, such as 0-1 and 4-5, produce
    // multipart. A missing Host is an error in HTTP/1.1 only, an empty one is accepted, and a
    // duplicate or ill-formed one is refused in both versions. The status line says HTTP/1.0 even
    // for 1.1 requests.
    struct Case {
        std::string request;  // sent at once, the replies read until the server closes
        std::string reply;
    } cases[] = {
        // One range: the bytes themselves, of each form.
        {"GET /ten.txt HTTP/1.0\r\nRange: bytes=0-0\r\n\r\n", part("0-0/10", "0")},
        {"GET /ten.txt HTTP/1.0\r\nRange: bytes=2-4\r\n\r\n", part("2-4/10", "234")},
        {"GET /ten.txt HTTP/1.0\r\nRange: bytes=-3\r\n\r\n", part("7-9/10", "789")},
        {"GET /ten.txt HTTP/1.0\r\nRange: bytes=5-\r\n\r\n", part("5-9/10", "56789")},
        {"GET /ten.txt HTTP/1.0\r\nRange: bytes=5-100\r\n\r\n", part("5-9/10", "56789")},
        // Ranges that merge into one are one range too.
        {"GET /ten.txt HTTP/1.0\r\nRange: bytes=0-1,2-3\r\n\r\n", part("0-3/10", "0123")},
        // Two ranges: the registered multipart type, a part each.
        {"GET /ten.txt HTTP/1.0\r\nRange: bytes=0-1,4-5\r\n\r\n",
         "HTTP/1.0 206 Partial Content\r\n" + head +
             "Content-type: multipart/byteranges; boundary=B\r\n\r\n--B\r\nContent-type: text/plain\r\n"
             "Content-length: 2\r\nLast-modified: " +
             lm +
             "\r\nContent-Range: bytes 0-1/10\r\n\r\n01\r\n--B\r\n"
             "Content-type: text/plain\r\nContent-length: 2\r\nLast-modified: " +
             lm + "\r\nContent-Range: bytes 4-5/10\r\n\r\n45\r\n--B--\r\n"},
        // A single range on a kept connection, then the next request.
        {"GET /ten.txt HTTP/1.0\r\nConnection: Keep-Alive\r\nRange: bytes=9-\r\n\r\nGET /ten.txt "
         "HTTP/1.0\r\n\r\n",
         "HTTP/1.0 206 Partial Content\r\n" + head +
             "Connection: Keep-Alive\r\nContent-type: text/plain\r\n"
             "Last-modified: " +
             lm + "\r\nContent-Range: bytes 9-9/10\r\nContent-length: 1\r\n\r\n9" + ok},
        // 304: Date and Last-modified, no body, no length; alone and kept.
        {"GET /ten.txt HTTP/1.0\r\n" + ims + "\r\n", not_modified},
        {"GET /ten.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n" + ims + "\r\nGET /ten.txt HTTP/1.0\r\n\r\n",
         "HTTP/1.0 304 Not modified\r\n" + head + "Connection: Keep-Alive\r\nLast-modified: " + lm +
             "\r\n\r\n" + ok},
        {"HEAD /ten.txt HTTP/1.0\r\n" + ims + "\r\n", not_modified},
        // Host: required from HTTP/1.1 on, once, naming a host.
        {"GET /ten.txt HTTP/1.1\r\n\r\n", error_page("HTTP/1.1 request without Host header field")},
        {"GET /ten.txt HTTP/1.1\r\nHost: localhost\r\n\r\n", ok},
        {"GET /ten.txt HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n", ok},
        {"GET /ten.txt HTTP/1.1\r\nHost:\r\n\r\n", ok},
        {"GET /ten.txt HTTP/1.0\r\n\r\n", ok},
        {"GET /ten.txt HTTP/1.1\r\nHost: localhost\r\nHost: other.example\r\n\r\n",
         error_page("Duplicate Host header field")},
        {"GET /ten.txt HTTP/1.0\r\nHost: localhost\r\nHost: localhost\r\n\r\n",
         error_page("Duplicate Host header field")},
        {"GET /ten.txt HTTP/1.1\r\nHost: a b\r\n\r\n", error_page("Invalid Host header field")},
        {"GET /ten.txt HTTP/1.0\r\nHost: a b\r\n\r\n", error_page("Invalid Host header field")},
        // A blank before the colon, in either version; the well-formed twins pass.
        {"GET /ten.txt HTTP/1.0\r\nContent-Length : 5\r\n\r\n", error_page("Malformed HTTP header field")},
        {"GET /ten.txt HTTP/1.1\r\nHost: localhost\r\nX-Test : 1\r\n\r\n",
         error_page("Malformed HTTP header field")},
        {"GET /ten.txt HTTP/1.0\r\nX-Test\t: 1\r\n\r\n", error_page("Malformed HTTP header field")},
        {"GET /ten.txt HTTP/1.0\r\nX-Test: 1\r\n\r\n", ok},
        {"GET /ten.txt HTTP/1.0\r\nContent-Length: 0\r\n\r\n", ok},
        // A line that begins with white space is a folded line, refused.
        {"GET /ten.txt HTTP/1.0\r\n X-Test : 1\r\n\r\n", error_page("Folded HTTP header line")},
    };
    // Reading goes on until the server closes, so the last request of a case must not ask for
    // Keep-Alive. Whole replies are compared, which makes the order and spelling of the header
    // fields part of the check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(fixed_reply(raw(c.request)), c.reply);
    }
}

TEST_F(SiteServerTest, DirectoriesRedirectsAndSimpleRequests) {
    start();
    // A directory named without its final slash is redirected to the name with one, so that
    // relative links in the index resolve inside it. The slash goes before the query, and the
    // server adds its own port to the host name that was sent.
    const HttpResponse dir = ask("GET /dir?x=1 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(dir.status, 302) << dir.raw;
    EXPECT_EQ(dir.header("location"), "http://127.0.0.1:" + std::to_string(server.port()) + "/dir/?x=1");
    const HttpResponse index = ask("GET /dir/ HTTP/1.0\r\n\r\n");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, "<p>index</p>");
    EXPECT_EQ(index.header("content-type"), "text/html");
    // Extra path after a document names the document.
    EXPECT_EQ(ask("GET /page.html/extra/info HTTP/1.0\r\n\r\n").body, "<html>page</html>");
    // A lone slash after a document is not extra path and finds nothing, unlike the request above.
    EXPECT_EQ(ask("GET /page.html/ HTTP/1.0\r\n\r\n").status, 404);

    // A redirection document: relative target made absolute; the request's
    // query replaces the target's own.
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(ask("GET /go.url HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n").header("location"),
              base + "/page.html?from=doc");
    EXPECT_EQ(ask("GET /go.url?mine HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n").header("location"),
              base + "/page.html?mine");

    // HTTP/0.9: no status line, no headers, in both directions.
    const std::string missing = raw("GET /nope\r\n");
    EXPECT_EQ(missing.rfind("<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n", 0), 0u) << missing;
    EXPECT_EQ(raw("GET /ten.txt\r\n"), kTen);
    // Without a version the request counts as HTTP/0.9, which knows only GET.
    EXPECT_NE(raw("HEAD /ten.txt\r\n").find("Invalid HTTP/0.9 method."), std::string::npos);

    // The page for a missing document repeats the Referer, so markup in it must come out escaped
    // and not as a live tag.
    const HttpResponse nf = ask("GET /nope.html HTTP/1.0\r\nReferer: http://x/<b>\r\n\r\n");
    EXPECT_EQ(nf.status, 404);
    EXPECT_NE(nf.body.find("http://x/&lt;b&gt;"), std::string::npos) << nf.body;
    EXPECT_EQ(ask("GET /~tvapi/none HTTP/1.0\r\n\r\n").status, 404);
}

TEST_F(SiteServerTest, RedirectMapAndDocMap) {
    // A star in the source matches the rest of the path and the star in the target takes it over;
    // an entry without one matches the whole path only. DocMap ties a path prefix to a folder,
    // here one beside the documents.
    server.add_reg(std::string("[") + kConfigKey + "\\RedirMap]\r\n" + reg_sz("/old*", "/new*") +
                   reg_sz("/gone", "http://elsewhere.example/x?y=1") + "\r\n[" + kConfigKey +
                   "\\DocMap]\r\n" + reg_sz("/other", server.root() + "/other") + "\r\n");
    server.put("other/o.txt", "other folder");
    start();
    // The star carries "/a.html" across and the query is kept. The target is sent as configured,
    // without host and port, unlike the directory redirect.
    EXPECT_EQ(ask("GET /old/a.html?q=2 HTTP/1.0\r\n\r\n").header("location"), "/new/a.html?q=2");
    // Matching ignores case, but "/gone" has no star, so "/gone/more" in the next request is not
    // redirected and ends as 404.
    EXPECT_EQ(ask("GET /GONE HTTP/1.0\r\n\r\n").header("location"), "http://elsewhere.example/x?y=1");
    EXPECT_EQ(ask("GET /gone/more HTTP/1.0\r\n\r\n").status, 404);
    EXPECT_EQ(ask("GET /other/o.txt HTTP/1.0\r\n\r\n").body, "other folder");
    EXPECT_EQ(ask("GET /Other/o.txt HTTP/1.0\r\n\r\n").body, "other folder");
}

TEST_F(SiteServerTest, PathTricksStayInsideTheDocuments) {
    start();
    // The climb out of the documents is spelled plainly, with encoded dots, with an encoded
    // backslash, with runs of three and four dots, and from inside an existing folder, where the
    // second step is the one that leaves.
    const std::vector<std::string> paths = {
        "/../secret.txt",        "/x/.../secret.txt",  "/%2e%2e/secret.txt", "/..%5csecret.txt",
        "/dir/../../secret.txt", "/x/..../secret.txt", "/.%2e/secret.txt",   "/dir/%2e%2e/%2e%2e/secret.txt",
    };
    // PUT and DELETE could change the file and not just show it. All methods send the same
    // four-byte body, so the declared length is right for each of them.
    for (const char* method : {"GET", "HEAD", "POST", "PUT", "DELETE"}) {
        for (const std::string& p : paths) {
            SCOPED_TRACE(std::string(method) + " " + p);
            const std::string reply =
                raw(std::string(method) + " " + p + " HTTP/1.0\r\nContent-length: 4\r\n\r\nXXXX");
            EXPECT_EQ(reply.find(kSecret), std::string::npos) << reply;
            // A redirect names a path inside the document space only.
            const HttpResponse r = parse_response(reply);
            if (r.status == 302) {
                const std::string loc = r.header("location");
                EXPECT_EQ(loc.find(".."), std::string::npos) << loc;
            }
        }
    }
    // Checked once after all methods have run: neither a PUT nor a DELETE may have altered the
    // file outside the documents.
    EXPECT_EQ(server.file("secret.txt"), kSecret);
    struct stat st;
    EXPECT_NE(stat((server.docs() + "/../XXXX").c_str(), &st), 0);
}

class IdentityServerTest : public SiteServerTest {
protected:
    // The value name ties the sections together: V_00000002 in each of them describes the same
    // identity. The first identity has no log of its own and so writes to the common access log.
    // The prefixes are given with and without a final slash, and both must work. Call it before
    // start().
    void configure() {
        const std::string mh = std::string("[") + kConfigKey + "\\MultiHome\\";
        server.add_reg(mh + "URLPrefix]\r\n" + reg_sz("V_00000001", "/alpha") +
                       reg_sz("V_00000002", "/beta/") + "\r\n" + mh + "HostName]\r\n" +
                       reg_sz("V_00000001", "alpha.example") + reg_sz("V_00000002", "beta.example") + "\r\n" +
                       mh + "TransferLog]\r\n" + reg_sz("V_00000002", "beta.log") + "\r\n" + mh +
                       "AdminEmail]\r\n" + reg_sz("V_00000002", "web@beta.example") + "\r\n");
    }
};

TEST_F(IdentityServerTest, HostHeaderChoosesTheIdentity) {
    configure();
    start();
    // Case and port in the Host field do not matter for the choice. The identity's prefix is put
    // before the path, so /hello.txt is served from docs/beta/hello.txt.
    const HttpResponse beta = ask("GET /hello.txt HTTP/1.0\r\nHost: Beta.example:8080\r\n\r\n");
    EXPECT_EQ(beta.status, 200) << beta.raw;
    EXPECT_EQ(beta.body, "hello from beta");
    const HttpResponse alpha = ask("GET /hello.txt HTTP/1.0\r\nHost: alpha.example\r\n\r\n");
    EXPECT_EQ(alpha.body, "hello from alpha");

    // Each identity's name in the access-log line; beta in a log of its own.
    EXPECT_TRUE(server.wait_for_text("logs/beta.log", " Beta.example - [")) << server.file("logs/beta.log");
    EXPECT_TRUE(server.wait_for_text("logs/access.log", " alpha.example - ["))
        << server.file("logs/access.log");

    // Once identities are configured there is no fallback to a default site. The host name is
    // repeated in an HTML page, hence the escaped quotes in the expected text.
    const HttpResponse unknown = ask("GET /hello.txt HTTP/1.0\r\nHost: nobody.example\r\n\r\n");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_NE(unknown.body.find("Connection with Host: header containing unknown local host name "
                                "&quot;nobody.example&quot;. Received on IP address 127.0.0.1, which is "
                                "not bound to any virtual server. Cannot proceed."),
              std::string::npos)
        << unknown.body;
    const HttpResponse none = ask("GET /hello.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(none.status, 400);
    EXPECT_NE(none.body.find("Connection with no Host: header received on IP address 127.0.0.1"),
              std::string::npos);

    // The other identity's prefix spelled out is not a way in.
    EXPECT_EQ(ask("GET /alpha/hello.txt HTTP/1.0\r\nHost: beta.example\r\n\r\n").status, 404);
    EXPECT_TRUE(server.wait_for_text("logs/error.log", "cannot resolve virtual server identity"));
}

// Adds nothing to the base fixture; the separate name lets the log tests be selected as a group.
class LogServerTest : public SiteServerTest {};

// A log name is a file of the log folder: one that leaves it (a ".." part or
// an absolute path) is refused at load, that log is not written, and the
// error log (the trace log for the error log itself) names it.
TEST_F(LogServerTest, LogNamesThatLeaveTheFolderAreRefused) {
    // told_in is the log that must carry the complaint. For ErrorLog it is server.log, because the
    // error log is the one not being written. setting is the name as the message spells it.
    struct Case {
        const char* key;
        const char* name;
        std::string value;  // "ROOT" stands for the server root
        const char* told_in;
        const char* setting;
    } cases[] = {
        {"Logs", "TransferLog", "../../escape.log", "logs/error.log", "Logs\\TransferLog"},
        {"Logs", "ErrorLog", "../outside.log", "logs/server.log", "Logs\\ErrorLog"},
        {"Logs", "ServerLog", "ROOT/abs.log", "logs/error.log", "Logs\\ServerLog"},
        {"MultiHome\\TransferLog", "beta", "..\\escape.log", "logs/error.log",
         "MultiHome\\TransferLog\\beta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // Each case needs a server of its own, because the names are judged when it loads. The
        // fixture's server stays unstarted until the loop is done.
        QuendorServer s;
        std::string value = c.value;
        // The root is known only at run time; substr(4) drops the four letters of the placeholder
        // and keeps "/abs.log".
        if (value.rfind("ROOT", 0) == 0) value = s.root() + value.substr(4);
        s.set_string(c.key, c.name, value);
        s.put("docs/ten.txt", kTen);
        std::string why;
        ASSERT_TRUE(s.start(&why)) << why;
        // A refused log name must not keep the server from serving.
        EXPECT_EQ(http_request(s.port(), "GET /ten.txt HTTP/1.0\r\n\r\n", 8000).status, 200);
        // The message quotes the value as configured, with backslashes unchanged, so the line is
        // built before they are converted.
        const std::string line =
            "Log name \"" + value + "\" of " + c.setting + " leaves the log folder; that log is not written.";
        EXPECT_TRUE(s.wait_for_text(c.told_in, line)) << s.file(c.told_in);
        // Works out where the file would have appeared: "..\escape.log" becomes "../escape.log"
        // under the log folder, while an absolute path is used as it is.
        std::string target = value;
        std::replace(target.begin(), target.end(), '\\', '/');
        if (target[0] != '/') target = s.logs() + "/" + target;
        EXPECT_NE(0, access(target.c_str(), F_OK)) << target;
        EXPECT_EQ(0, s.stop());
    }
    // Two dots inside a name are no part of their own.
    server.set_string("Logs", "TransferLog", "a..b.log");
    start();
    EXPECT_EQ(ask("GET /ten.txt HTTP/1.0\r\n\r\n").status, 200);
    EXPECT_TRUE(server.wait_for_text("logs/a..b.log", "GET /ten.txt")) << server.file("logs/error.log");
}

TEST_F(LogServerTest, CombinedFormatAddsRefererAndAgent) {
    server.set_dword("Logs", "WinLogFormat", 2);
    start();
    // The encoded line break must stay as text in the log; decoded, it would split one record into
    // two lines.
    ask("GET /ten.txt HTTP/1.0\r\nReferer: http://ref.example/%0d%0ax\r\nUser-Agent: bench/1\r\n\r\n");
    EXPECT_TRUE(server.wait_for_text(
        "logs/access.log", "\"GET /ten.txt HTTP/1.0\" 200 10 \"http://ref.example/%0d%0ax\" \"bench/1\"\r\n"))
        << server.file("logs/access.log");
}

TEST_F(LogServerTest, WindowsFormatHasThirteenFields) {
    server.set_dword("Logs", "WinLogFormat", 0x11);
    start();
    ask("GET /ten.txt?q=1 HTTP/1.0\r\nUser-Agent: bench/1\r\n\r\n");
    // Waits for a line end, so that the line cut out below is complete.
    ASSERT_TRUE(server.wait_for_text("logs/access.log", "\r\n"));
    const std::string log = server.file("logs/access.log");
    const std::string line = log.substr(0, log.find("\r\n"));
    const std::vector<std::string> fields = split(line, '\t');
    // An assertion and not an expectation, because the checks below index up to field 11. The last
    // of them, 10, is the number of body bytes.
    ASSERT_EQ(fields.size(), 13u) << line;
    EXPECT_EQ(fields[1], "127.0.0.1");
    EXPECT_EQ(fields[5], "GET");
    EXPECT_EQ(fields[6], "/ten.txt?q=1");
    EXPECT_EQ(fields[9], "bench/1");
    EXPECT_EQ(fields[10], "200");
    EXPECT_EQ(fields[11], "10");
}

TEST_F(LogServerTest, CyclingByCommandAndBySize) {
    server.set_dword("Logs", "CycleSize", 1);
    start();
    // At about 80 bytes a line the limit of 1 KB is passed once but not twice, so there is a first
    // cycled file and the number 2 is still free for the command below.
    for (int i = 0; i < 20; ++i) ask("GET /ten.txt HTTP/1.0\r\n\r\n");  // about 1.6 KB of lines
    // Past 1 KB the access log went on in a new file.
    char today[16];
    const time_t now = time(nullptr);
    struct tm tm;
    // The date in the cycled names is the local one.
    localtime_r(&now, &tm);
    strftime(today, sizeof today, "%Y%m%d", &tm);
    const std::string first = std::string("logs/access-") + today + "-1.log";
    EXPECT_TRUE(server.wait_for_text(first, "GET /ten.txt")) << server.file("logs/access.log");
    // The reply only confirms the command. The access log has been cycled by size before, so it
    // gets number 2 now, while the error log gets its first.
    EXPECT_EQ(ask("POST /~cycle-both HTTP/1.0\r\n\r\n").status, 204);
    EXPECT_TRUE(server.wait_for_text(std::string("logs/access-") + today + "-2.log", "GET /ten.txt", 8000));
    // The control thread carries the command out, the error log after the
    // access log: the error log's new name may come a little later.
    const std::string error_log = server.logs() + "/error-" + today + "-1.log";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    struct stat st;
    // Asks again every 25 ms until the file exists or the deadline passes; the check after the
    // loop decides. The steady clock keeps a change of the system time from stretching or cutting
    // the wait.
    while (stat(error_log.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(stat(error_log.c_str(), &st), 0);
    // After the cycling, new lines must go to a fresh file under the plain name and not into the
    // renamed one.
    ask("GET /nope.html HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(server.wait_for_text("logs/access.log", "\"GET /nope.html HTTP/1.0\" 404 "));
}

}  // namespace
