// Through the real server on loopback: request bodies framed by a length or
// by chunks (PUT stored, POST handed to a program), the refusals of every
// other framing with the document on disk checked after each, the one
// framing of a program's reply, and the smaller rules of ranges and paths.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;

namespace {

// What doc.txt holds before every upload case; finding it there afterwards shows that a refused
// PUT changed nothing on disk.
constexpr const char* kOriginal = "original";
// des:d-pass
constexpr const char* kDes = "Authorization: Basic ZGVzOmQtcGFzcw==\r\n";
// A request hidden in a body: answered, it would show INNER.
constexpr const char* kSmuggled = "GET /inner.txt HTTP/1.0\r\n\r\n";

// The newline before the bracket lets sections be chained straight after the values of the one
// before, as SetUp does when it builds one long text.
std::string section(const std::string& key) { return std::string("\n[") + kConfigKey + "\\" + key + "]\n"; }

// Each test gets its own server, document tree and set of CGI scripts. The tests either go through
// exchange(), which sends a request and then probes whether the connection still serves, or drive
// a RawConnection themselves where the timing or the exact bytes matter.
class BodyTest : public ::testing::Test {
protected:
    // Settings, documents and scripts are all in place before start(). The skip and the fatal
    // assertion both return from here, and gtest then does not run the test body, so no test runs
    // against a server that is not up.
    void SetUp() override {
        std::string why;
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
        // The limit the upload cases are built around: a body of 64 bytes is stored and one of 65
        // gets 413. It binds uploads, not bodies for programs: the 3 MiB POST to echo.sh is
        // expected to pass under the same setting.
        server.set_dword("", "MaxUploadSize", 64);
        // Two areas are set up: /cgi-bin maps to the folder script() writes to, and /pub is open
        // to the group Staff, whose one user is des. A PUT to /pub therefore needs the kDes line,
        // or it is answered 401.
        server.add_reg(section("ShellExeMap") + reg_sz("/cgi-bin", server.root() + "/cgi") +
                       section("Access\\Publish\\/pub") + reg_dword("Access Options", 0) +
                       section("Access\\Publish\\/pub\\Staff") + reg_sz("0000", "user des") +
                       section("Authentication\\Basic\\Staff\\Users") +
                       reg_sz("des", password_hash("d-pass", "xy")));
        // The probe document. Its ten digits in a reply show that the request following the tested
        // one was answered.
        server.put("docs/ten.txt", "0123456789");
        // Served only if the server takes bytes of a body for a request, so the tests look for
        // INNER where it must not appear.
        server.put("docs/inner.txt", "INNER");
        server.put("docs/pub/doc.txt", kOriginal);
        // Prints the length the server told it, a colon, then the body it read. For a chunked
        // request this shows both that the chunk framing is gone and that the decoded size was
        // passed on, as in "11:hello world".
        script("echo.sh",
               "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\n%s:' \"$CONTENT_LENGTH\"\ncat\n");
        // Announces 5 bytes and prints 11; the client must get just "hello", or the surplus would
        // run into the next reply on the connection.
        script(
            "length.sh",
            "#!/bin/sh\nprintf 'Content-Length: 5\\r\\nContent-type: text/plain\\r\\n\\r\\nhello world'\n");
        // Announces more than it prints. The reply has to say 11, not 50, or a client would wait
        // for 39 bytes that never come.
        script("longer.sh", "#!/bin/sh\nprintf 'Content-Length: 50\\r\\n\\r\\nhello world'\n");
        // Two lengths that disagree: neither is used, and the client gets all 11 bytes with a
        // length counted by the server.
        script("twolengths.sh",
               "#!/bin/sh\nprintf 'Content-Length: 5\\r\\nContent-Length: 7\\r\\n\\r\\nhello world'\n");
        script("badlength.sh", "#!/bin/sh\nprintf 'Content-Length: 5x\\r\\n\\r\\nhello world'\n");
        // Claims chunked framing and prints a broken form of it. The claim is dropped and the
        // output passed on as plain bytes, the size line included: 3 bytes of "b\r\n" and 11 of
        // text, 14 in all.
        script("chunked.sh",
               "#!/bin/sh\nprintf 'Transfer-Encoding: chunked\\r\\n\\r\\nb\\r\\nhello world'\n");
        // Connection handling is the server's own affair: these two lines must neither close the
        // connection nor reach the client as the program wrote them.
        script("close.sh",
               "#!/bin/sh\nprintf 'Connection: close\\r\\nKeep-Alive: timeout=99\\r\\n\\r\\nbody'\n");
        script("status-abc.sh", "#!/bin/sh\nprintf 'Status: abc\\r\\n\\r\\nbody'\n");
        script("status-99.sh", "#!/bin/sh\nprintf 'Status: 99\\r\\n\\r\\nbody'\n");
        script("status-gone.sh", "#!/bin/sh\nprintf 'Status: 410 Gone\\r\\n\\r\\nbody'\n");
        script(
            "status-204.sh",
            "#!/bin/sh\nprintf 'Status: 204 No Content\\r\\nContent-type: text/plain\\r\\n\\r\\nleftover'\n");
        script("status-304.sh",
               "#!/bin/sh\nprintf 'Status: 304 Not Modified\\r\\nContent-Length: 8\\r\\n\\r\\nleftover'\n");
        // The first three characters of each entry are its code, so "103 Early Hints" becomes
        // status-103.sh.
        for (const char* interim : {"100 Continue", "101 Switching Protocols", "103 Early Hints"})
            script("status-" + std::string(interim, 3) + ".sh",
                   "#!/bin/sh\nprintf 'Status: " + std::string(interim) + "\\r\\n\\r\\nleftover'\n");
        script("status-205.sh",
               "#!/bin/sh\nprintf 'Status: 205 Reset Content\\r\\nContent-Length: 8\\r\\n\\r\\nleftover'\n");
        std::string why2;
        ASSERT_TRUE(server.start(&why2)) << why2;
    }
    // The file needs its execute bits to be run through its #! line, hence the chmod after the
    // write.
    void script(const std::string& name, const std::string& body) {
        server.put("cgi/" + name, body);
        chmod((server.root() + "/cgi/" + name).c_str(), 0755);
    }
    // The reply to `request`, then whatever a second request on the same
    // connection brings: nothing once the server has closed it.
    struct Outcome {
        HttpResponse first;
        std::string after;
    };
    // Sends `request`, reads one reply, then asks for ten.txt on the same connection. The second
    // request does not ask for Keep-Alive, so a server that answers it closes afterwards and
    // receive_all comes to an end. The connect check is an EXPECT because gtest's fatal assertions
    // need a function returning void.
    Outcome exchange(const std::string& request) {
        Outcome o;
        RawConnection c;
        EXPECT_TRUE(c.connect(server.port()));
        c.send(request);
        o.first = c.read_response(15000);
        // The result is not checked: when the server has already closed the connection the send
        // may fail, and that is a legitimate outcome which shows as an empty `after`.
        c.send("GET /ten.txt HTTP/1.0\r\n\r\n");
        o.after = c.receive_all(8000);
        return o;
    }
    std::string on_disk() const { return ReadFile(server.docs() + "/pub/doc.txt"); }
    struct PutCase {
        const char* name;
        std::string request;
        int status;
        std::string stored;  // the document afterwards
        bool kept;           // the connection serves the next request
    };
    // Runs one case and checks three things: the status, the document on disk, and whether the
    // connection lives on. A wrong framing can give the right status and still leave stray bytes
    // to be read as a request, so the status alone would not do.
    void expect_put(const PutCase& c) {
        SCOPED_TRACE(c.name);
        // Put back before each case, so that what an earlier accepted upload stored cannot pass
        // for the result of this one.
        write_file(server.docs() + "/pub/doc.txt", kOriginal);
        const Outcome o = exchange(c.request);
        EXPECT_EQ(o.first.status, c.status) << o.first.raw;
        EXPECT_EQ(on_disk(), c.stored);
        if (c.kept) {
            EXPECT_NE(o.after.find("0123456789"), std::string::npos) << o.after;
        } else {
            // The probe is an HTTP/1.0 request and would be answered with an HTTP/1.0 status line,
            // so its absence means that no answer came.
            EXPECT_EQ(o.after.find("HTTP/1.0"), std::string::npos) << o.after;
        }
        EXPECT_EQ(o.after.find("INNER"), std::string::npos);
    }

    QuendorServer server;
};

// Builds a PUT that is valid but for `framing`, which is zero or more whole header lines, each
// with its own line end. The blank line ending the head is added here. Keep-Alive is asked for in
// every case, so a closed connection is the server's decision.
std::string put(const std::string& framing, const std::string& body, const char* protocol = "HTTP/1.1") {
    return std::string("PUT /pub/doc.txt ") + protocol + "\r\nHost: 127.0.0.1\r\n" + kDes +
           "Connection: Keep-Alive\r\n" + framing + "\r\n" + body;
}

constexpr const char* kChunked = "Transfer-Encoding: chunked\r\n";

// Two chunks of 5 and 6 bytes that decode to "hello world", 11 bytes: the same document as the
// plain case with a length of 11.
constexpr const char* kHello = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";

TEST_F(BodyTest, PutBodiesAreFramedOrRefused) {
    const std::string hello = kHello;
    // Every refusal expects the old document and a closed connection, since the end of a badly
    // framed body is unknown. The numbers are chosen to catch slips: 4294967307 is 2^32 + 11,
    // which cut to 32 bits would be the true length 11; chunk size "B" is 11; "40" is 64, just
    // within MaxUploadSize, and one more chunk of a single byte makes 65 and gets 413.
    const PutCase cases[] = {
        {"length", put("Content-length: 11\r\n", "hello world"), 204, "hello world", true},
        {"chunked", put(kChunked, hello), 204, "hello world", true},
        {"chunked, upper-case size, extension, trailer",
         put(kChunked, "B;name=value\r\nhello world\r\n0\r\nX-Sum: 1\r\n\r\n"), 204, "hello world", true},
        {"chunked on HTTP/1.0: stored, then closed", put(kChunked, hello, "HTTP/1.0"), 204, "hello world",
         false},
        {"chunk without its line end", put(kChunked, "5\r\nhelloXX\r\n0\r\n\r\n"), 400, kOriginal, false},
        {"chunk size not hex", put(kChunked, "zz\r\nhello\r\n0\r\n\r\n"), 400, kOriginal, false},
        {"chunk size with junk", put(kChunked, "5 x\r\nhello\r\n0\r\n\r\n"), 400, kOriginal, false},
        {"chunk size beyond any field", put(kChunked, "ffffffffffffffffffff\r\nhello\r\n0\r\n\r\n"), 413,
         kOriginal, false},
        {"chunks within MaxUploadSize", put(kChunked, "40\r\n" + std::string(64, 'm') + "\r\n0\r\n\r\n"), 204,
         std::string(64, 'm'), true},
        {"chunks past MaxUploadSize",
         put(kChunked, "40\r\n" + std::string(64, 'm') + "\r\n1\r\nm\r\n0\r\n\r\n"), 413, kOriginal, false},
        {"chunked and a length", put(std::string(kChunked) + "Content-length: 11\r\n", hello), 400, kOriginal,
         false},
        {"a length and chunked", put(std::string("Content-length: 11\r\n") + kChunked, hello), 400, kOriginal,
         false},
        {"gzip", put("Transfer-Encoding: gzip\r\n", hello), 501, kOriginal, false},
        {"gzip, chunked", put("Transfer-Encoding: gzip, chunked\r\n", hello), 501, kOriginal, false},
        {"chunked twice", put(std::string(kChunked) + kChunked, hello), 501, kOriginal, false},
        {"no length", put("", "hello world"), 411, kOriginal, false},
        {"length -1", put("Content-length: -1\r\n", "hello world"), 400, kOriginal, false},
        {"length 1e3", put("Content-length: 1e3\r\n", "hello world"), 400, kOriginal, false},
        {"length beyond the field", put("Content-length: 4294967307\r\n", "hello world"), 400, kOriginal,
         false},
        {"two lengths", put("Content-length: 11\r\nContent-length: 5\r\n", "hello world"), 400, kOriginal,
         false},
        {"the same length twice", put("Content-length: 5\r\nContent-length: 5\r\n", "hello"), 204, "hello",
         true},
        {"length with a parameter", put("Content-length: 5;x\r\n", "hello"), 400, kOriginal, false},
        {"length with an empty parameter", put("Content-length: 5;\r\n", "hello"), 400, kOriginal, false},
        {"length, blank, parameter", put("Content-length: 5 ; x=1\r\n", "hello"), 400, kOriginal, false},
        {"length +5", put("Content-length: +5\r\n", "hello"), 400, kOriginal, false},
        {"length 5 5", put("Content-length: 5 5\r\n", "hello"), 400, kOriginal, false},
        {"length between blanks", put("Content-length: \t5 \t\r\n", "hello"), 204, "hello", true},
        {"length with a leading zero", put("Content-length: 05\r\n", "hello"), 204, "hello", true},
    };
    for (const PutCase& c : cases) expect_put(c);
    // A refused body is no upload cut short.
    EXPECT_EQ(server.file("logs/error.log").find("upload ended before"), std::string::npos)
        << server.file("logs/error.log");
    // Nothing but the document is left in its folder.
    const RunResult ls = run_program({"ls", "-A", server.docs() + "/pub"});
    // With -A names starting with a dot are listed too, so a temporary file left by a refused
    // upload would show up here.
    EXPECT_EQ(ls.out, "doc.txt\n");
}

// A folded line after any field, or before the first, is refused and ends
// the connection: a proxy that unfolds it frames the body otherwise.
TEST_F(BodyTest, FoldedHeaderLinesAreRefused) {
    // The rest of a valid upload, with logon, length and a matching body, so the folded line put
    // before it is the one reason to refuse.
    const std::string tail = std::string(kDes) + "Connection: Keep-Alive\r\nContent-length: 5\r\n\r\nhello";
    // Unfolded, the first case would read "chunked , gzip" and the second "5 0", while a reader
    // that skips the fold sees a plain "chunked" or "5". The line holding a single blank is not
    // the empty line that ends a head, and must not be taken for it.
    const PutCase cases[] = {
        {"a coding folded onto chunked", put("Transfer-Encoding: chunked\r\n , gzip\r\n", kHello), 400,
         kOriginal, false},
        {"a length folded", put("Content-length: 5\r\n 0\r\n", "hello"), 400, kOriginal, false},
        {"a folded Host", "PUT /pub/doc.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\tother.example\r\n" + tail, 400,
         kOriginal, false},
        {"a field whose folds were joined",
         put("Content-length: 5\r\nContent-type: text/\r\n\tplain\r\n", "hello"), 400, kOriginal, false},
        {"a fold before any field", "PUT /pub/doc.txt HTTP/1.1\r\n X-First: 1\r\nHost: 127.0.0.1\r\n" + tail,
         400, kOriginal, false},
        {"a line of blanks", put("Content-length: 5\r\n \r\n", "\r\nhello"), 400, kOriginal, false},
        {"a coding folded, to a program",
         "POST /cgi-bin/echo.sh HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n"
         "Transfer-Encoding: chunked\r\n , gzip\r\n\r\n" +
             std::string(kHello),
         400, kOriginal, false},
    };
    for (const PutCase& c : cases) expect_put(c);
    // The 400 is shared with many other faults; the log line proves that these were refused for
    // the fold.
    const std::string log = server.file("logs/error.log");
    EXPECT_NE(log.find("Folded HTTP header line"), std::string::npos) << log;
}

// The body carries a complete request. A server that loses count of the body would answer it, so
// INNER must never follow the reply, whether the body is accepted or refused.
TEST_F(BodyTest, ChunkedPostReachesTheProgramWhole) {
    const std::string body = std::string(kSmuggled) + "and more";
    // The same 35 bytes in two chunks: hex 1b is 27, the length of kSmuggled, and "and more" is 8.
    const std::string chunks = "1b\r\n" + std::string(kSmuggled) + "\r\n8\r\nand more\r\n0\r\n\r\n";
    const std::string head =
        "POST /cgi-bin/echo.sh HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n";
    // `echoed` is compared only for status 200; for a refusal the body is the server's own page
    // and is not looked at.
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string echoed;
        bool kept;
    } cases[] = {
        {"length", head + "Content-length: 35\r\n\r\n" + body, 200, "35:" + body, true},
        {"chunked", head + kChunked + "\r\n" + chunks, 200, "35:" + body, true},
        {"chunked, malformed", head + kChunked + "\r\n1b\r\n" + kSmuggled + "0\r\n\r\n", 400, "", false},
        {"chunked and a length", head + kChunked + "Content-length: 35\r\n\r\n" + chunks, 400, "", false},
        {"no length", head + "\r\n" + body, 411, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = exchange(c.request);
        EXPECT_EQ(o.first.status, c.status) << o.first.raw;
        if (c.status == 200) {
            EXPECT_EQ(o.first.body, c.echoed);
        }
        EXPECT_EQ(o.after.find("INNER"), std::string::npos) << o.after;
        if (c.kept) {
            EXPECT_NE(o.after.find("0123456789"), std::string::npos) << o.after;
        } else {
            EXPECT_EQ(o.after.find("HTTP/1.0"), std::string::npos) << o.after;
        }
    }
    // What curl sends for a body from a pipe.
    const RunResult r =
        run_program({"curl", "-s", "-T", "-", "-X", "POST",
                     "http://127.0.0.1:" + std::to_string(server.port()) + "/cgi-bin/echo.sh"},
                    {}, body);
    // A body of unknown length is sent chunked by curl, so the 35 that the program reports was
    // counted by the server.
    EXPECT_EQ(r.out, "35:" + body);
    // The body of the reply is thrown away and -w prints the status code, so the program's whole
    // output is the three digits compared below.
    const RunResult stored =
        run_program({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--user", "des:d-pass", "-T", "-",
                     "http://127.0.0.1:" + std::to_string(server.port()) + "/pub/doc.txt"},
                    {}, "from a pipe");
    EXPECT_EQ(stored.out, "204");
    EXPECT_EQ(on_disk(), "from a pipe");
}

// Whatever a program says about length, coding or connection, the client must see one consistent
// framing made by the server. Each script breaks one of these rules, and the follow-up request
// shows whether the client and the server still agree on where the reply ended.
TEST_F(BodyTest, AProgramsReplyCarriesTheServersFramingAlone) {
    struct Case {
        const char* program;
        int status;
        std::string body;
    } cases[] = {
        {"length.sh", 200, "hello"},
        {"longer.sh", 200, "hello world"},
        {"twolengths.sh", 200, "hello world"},
        {"badlength.sh", 200, "hello world"},
        {"chunked.sh", 200, "b\r\nhello world"},
        {"close.sh", 200, "body"},
        {"status-gone.sh", 410, "body"},
        {"status-abc.sh", 500, ""},
        {"status-99.sh", 500, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // An HTTP/1.0 connection stays open only when asked to, and only if the reply's end can be
        // told without closing, so Keep-Alive here puts the length line to the test.
        const Outcome o = exchange(std::string("GET /cgi-bin/") + c.program +
                                   " HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
        const HttpResponse& r = o.first;
        EXPECT_EQ(r.status, c.status) << r.raw;
        EXPECT_EQ(r.headers.count("content-length"), 1u) << r.raw;
        EXPECT_EQ(r.headers.count("transfer-encoding"), 0u) << r.raw;
        EXPECT_LE(r.headers.count("connection"), 1u) << r.raw;
        EXPECT_EQ(r.headers.count("keep-alive"), 0u) << r.raw;
        // The status text of status-abc.sh must not be copied into the reply even though its
        // status is rejected.
        EXPECT_EQ(r.status_line.find("abc"), std::string::npos) << r.raw;
        if (c.status != 500) {
            EXPECT_EQ(r.body, c.body);
            // The length must match what was really sent: 11 for longer.sh, which announced 50,
            // and 5 for length.sh, which printed 11.
            EXPECT_EQ(r.header("content-length"), std::to_string(c.body.size()));
            // The framing held: the next request on the connection is served.
            EXPECT_NE(o.after.find("0123456789"), std::string::npos) << o.after;
        }
    }
}

}  // namespace

namespace {

// A status that has no body ends the reply at its head, whatever the
// program printed after it: a client reading to the blank line finds the
// next reply right there.
TEST_F(BodyTest, StatusesWithoutABodyEndAtTheirHead) {
    struct Case {
        const char* request;
        int status;
        bool length;  // a Content-length line is allowed
        bool kept;    // the pipelined request is answered
    } cases[] = {
        {"GET /cgi-bin/status-204.sh", 204, false, true},
        {"GET /cgi-bin/status-304.sh", 304, false, true},
        {"POST /cgi-bin/status-204.sh", 204, false, true},
        {"HEAD /cgi-bin/length.sh", 200, true, true},
        {"HEAD /cgi-bin/status-gone.sh", 410, true, true},
        // No content, said by a length of 0.
        {"GET /cgi-bin/status-205.sh", 205, true, true},
        // An interim status is no reply: the program is at fault.
        {"GET /cgi-bin/status-100.sh", 502, true, false},
        {"GET /cgi-bin/status-101.sh", 502, true, false},
        {"POST /cgi-bin/status-103.sh", 502, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // exchange() is not used: both requests go out in one send and everything that comes back
        // is kept as raw text, so that bytes between the two replies cannot be missed.
        RawConnection conn;
        ASSERT_TRUE(conn.connect(server.port()));
        // rfind with position 0 looks at the start of the string alone, which makes it a prefix
        // test.
        const bool post = std::string(c.request).rfind("POST", 0) == 0;
        // A POST to a program without a length is refused with 411, so those cases state an empty
        // body. The second request leaves out Keep-Alive, which lets receive_all end when the
        // server closes.
        conn.send(std::string(c.request) + " HTTP/1.0\r\nConnection: Keep-Alive\r\n" +
                  (post ? "Content-length: 0\r\n" : "") + "\r\nGET /ten.txt HTTP/1.0\r\n\r\n");
        const std::string all = conn.receive_all(15000);
        const size_t end = all.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << all;
        // Only the head is parsed, up to and including its blank line; what follows is judged
        // separately as `next`.
        const HttpResponse head = parse_response(all.substr(0, end + 4));
        EXPECT_EQ(head.status, c.status) << all;
        if (!c.length) {
            EXPECT_FALSE(head.has_header("content-length")) << all;
        }
        if (c.status == 205) {
            EXPECT_EQ(head.header("content-length"), "0") << all;
        }
        if (c.status == 502) {
            // "status-" is 7 characters long, so the three after it are the code: "GET
            // /cgi-bin/status-100.sh" gives "100".
            const std::string code =
                std::string(c.request).substr(std::string(c.request).find("status-") + 7, 3);
            const std::string line = "CGI program /cgi-bin/status-" + code + ".sh sent the interim status " +
                                     code + " as its reply";
            EXPECT_NE(all.find(line), std::string::npos) << all;
            // The error is looked for in the reply and in the log. The log is waited for, as
            // having the reply does not prove that the line has been written yet.
            EXPECT_TRUE(server.wait_for_text("logs/error.log", line)) << server.file("logs/error.log");
        }
        EXPECT_EQ(all.find("leftover"), std::string::npos) << all;
        EXPECT_EQ(all.find("hello"), std::string::npos) << all;
        const std::string next = all.substr(end + 4);
        if (c.kept) {
            // The second status line must stand at position 0, right behind the first head. A
            // single byte of body sent after a 204, a 304 or a HEAD would move it and fail here.
            EXPECT_EQ(next.rfind("HTTP/1.0 200 ", 0), 0u) << all;
            EXPECT_EQ(parse_response(next).body, "0123456789") << all;
        } else {
            // The reply's own page at most, no answer to the next request.
            EXPECT_EQ(next.find("HTTP/1."), std::string::npos) << all;
            EXPECT_EQ(next.find("0123456789"), std::string::npos) << all;
        }
    }
}

TEST_F(BodyTest, IfRangeAndOverlongNames) {
    // The date is taken from the server's own reply, so the If-Range case below repeats exactly
    // what the server considers current.
    const HttpResponse plain = exchange("GET /ten.txt HTTP/1.0\r\n\r\n").first;
    const std::string date = plain.header("last-modified");
    ASSERT_FALSE(date.empty()) << plain.raw;
    struct Case {
        const char* name;
        std::string request;
        int status;
        // Looked for in the raw reply, as it may be a header line (for a 206) or part of the body.
        // A range that does not apply has to bring the whole file with 200, not an error.
        std::string shown;
    } cases[] = {
        {"range", "GET /ten.txt HTTP/1.0\r\nRange: bytes=0-1\r\n\r\n", 206, "Content-Range: bytes 0-1/10"},
        {"If-Range the file's date",
         "GET /ten.txt HTTP/1.0\r\nRange: bytes=0-1\r\nIf-Range: " + date + "\r\n\r\n", 206,
         "Content-Range: bytes 0-1/10"},
        {"If-Range an older date",
         "GET /ten.txt HTTP/1.0\r\nRange: bytes=0-1\r\nIf-Range: Sat, 01 Jan 2000 00:00:00 GMT\r\n\r\n", 200,
         "0123456789"},
        {"If-Range an entity tag", "GET /ten.txt HTTP/1.0\r\nRange: bytes=0-1\r\nIf-Range: \"abc\"\r\n\r\n",
         200, "0123456789"},
        {"a 255-byte name", "GET /" + std::string(251, 'n') + ".txt HTTP/1.0\r\n\r\n", 404, "was not found"},
        {"a 300-byte name", "GET /" + std::string(296, 'n') + ".txt HTTP/1.0\r\n\r\n", 404, "was not found"},
        {"a 300-byte folder", "GET /" + std::string(300, 'd') + "/x.txt HTTP/1.0\r\n\r\n", 404,
         "was not found"},
    };
    // The names count their ending: 251 letters and ".txt" make 255, the usual longest file name
    // on Linux, and 296 make 300. Beyond the limit the system reports another error than for a
    // missing file, yet the client must get the same 404.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResponse r = exchange(c.request).first;
        EXPECT_EQ(r.status, c.status) << r.raw;
        EXPECT_NE(r.raw.find(c.shown), std::string::npos) << r.raw;
        // No reply, an error page included, may show where the documents lie on the server's disk.
        EXPECT_EQ(r.raw.find(server.root()), std::string::npos) << r.raw;
    }
}

// What the head decides is answered before the body is sent: a refusal at
// once and with no interim reply, an accepted body after "100 Continue".
TEST_F(BodyTest, ExpectContinueIsAnsweredFromTheHead) {
    constexpr const char* kExpect = "Expect: 100-continue\r\n";
    struct Case {
        const char* name;
        std::string head;
        const char* body;  // sent after the interim reply; null: refused from the head
        int status;
        const char* reply;  // part of the final body
        const char* stored;
    };
    // The length matches "hello", the body sent in the accepted cases that use it.
    const std::string cl5 = std::string("Content-Length: 5\r\n") + kExpect;
    const Case cases[] = {
        {"a method the file does not take", "POST /ten.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cl5 + "\r\n",
         nullptr, 501, "", kOriginal},
        {"an upload without its logon", "PUT /pub/doc.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cl5 + "\r\n",
         nullptr, 401, "", kOriginal},
        {"an upload past MaxUploadSize", put(std::string("Content-Length: 65\r\n") + kExpect, ""), nullptr,
         413, "", kOriginal},
        {"an upload with its logon", put(cl5, ""), "hello", 204, "", "hello"},
        {"a program's body", "POST /cgi-bin/echo.sh HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cl5 + "\r\n", "hello",
         200, "5:hello", kOriginal},
        {"a program's chunked body",
         "POST /cgi-bin/echo.sh HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(kChunked) + kExpect + "\r\n",
         kHello, 200, "11:hello world", kOriginal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, since one of them does store "hello".
        write_file(server.docs() + "/pub/doc.txt", kOriginal);
        RawConnection conn;
        ASSERT_TRUE(conn.connect(server.port()));
        ASSERT_TRUE(conn.send(c.head));
        if (c.body) {
            // The body is held back until the interim reply has arrived, as a waiting client does.
            // Comparing the whole text also shows that no final reply came with it.
            EXPECT_EQ(conn.receive_some(10000), "HTTP/1.1 100 Continue\r\n\r\n");
            ASSERT_TRUE(conn.send(c.body));
        }
        const HttpResponse r = conn.read_response(10000);
        EXPECT_EQ(r.status, c.status) << r.raw;
        // For a refused head this shows that no "100 Continue" came first; for an accepted one,
        // that it was not sent twice.
        EXPECT_EQ(r.raw.find("100 Continue"), std::string::npos) << r.raw;
        EXPECT_NE(r.body.find(c.reply), std::string::npos) << r.raw;
        EXPECT_EQ(on_disk(), c.stored);
        // A refused body may never come: that connection ends.
        if (!c.body) {
            EXPECT_TRUE(conn.closed_by_peer(10000));
        }
    }
}

// A body the server will not read is refused before it is sent; what the
// client sends then is read past without a worker, and the connection
// serves its next request. The body is never kept for the refusal.
TEST_F(BodyTest, ARefusedBodyIsDroppedAndTheConnectionGoesOn) {
    // The PUT has no logon line and is turned away for that: its 60 bytes are within
    // MaxUploadSize, so the size is not the cause. The check on the status accepts 401 or 204 for
    // either target.
    for (const char* target : {"PUT /pub/doc.txt", "POST /~zero-ctrs"}) {
        const std::string head = std::string(target) +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n"
                                 "Content-Length: 60\r\n\r\n";
        SCOPED_TRACE(head);
        RawConnection conn;
        ASSERT_TRUE(conn.connect(server.port()));
        ASSERT_TRUE(conn.send(head));
        // Read before a single byte of the body is sent, so a server that waits for the body
        // before it answers fails here.
        const HttpResponse refused = conn.read_response(10000);
        EXPECT_TRUE(refused.status == 401 || refused.status == 204) << refused.raw;
        ASSERT_TRUE(conn.send(std::string(30, 'x')));
        // The last 30 bytes of the body and the next request arrive together. The server has to
        // stop dropping exactly at byte 60: one too few and the request starts with a "y", one too
        // many and it loses its "G".
        ASSERT_TRUE(conn.send(std::string(30, 'y') + "GET /ten.txt HTTP/1.0\r\n\r\n"));
        const HttpResponse next = conn.read_response(10000);
        EXPECT_EQ(next.status, 200) << next.raw;
        EXPECT_EQ(next.body, "0123456789");
        EXPECT_EQ(on_disk(), kOriginal);
    }
}

// A body beyond what is kept in memory waits in the temporary folder, in a
// file of no name, and reaches the program whole.
TEST_F(BodyTest, ALargeBodyIsSpooledAndReachesTheProgramWhole) {
    // 3 << 20 is 3145728 bytes. In pieces of 100000 that makes 31 full chunks and a last one of
    // 45728, for which substr stops at the end of the string.
    const std::string big = patterned(3u << 20);
    std::string chunked;
    for (size_t at = 0; at < big.size(); at += 100000) {
        const std::string piece = big.substr(at, 100000);
        char size[16];
        // Chunk sizes are written in hex: 100000 becomes "186a0", which with its line end fits the
        // 16 bytes easily.
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    // The same bytes go once with a length known from the start and once with chunks, where the
    // server learns the total only at the end; the program must report 3145728 both times.
    for (const bool is_chunked : {false, true}) {
        SCOPED_TRACE(is_chunked);
        const std::string framing =
            is_chunked ? std::string(kChunked) : "Content-Length: " + std::to_string(big.size()) + "\r\n";
        RawConnection conn;
        ASSERT_TRUE(conn.connect(server.port()));
        ASSERT_TRUE(conn.send("POST /cgi-bin/echo.sh HTTP/1.1\r\nHost: 127.0.0.1\r\n" + framing + "\r\n"));
        ASSERT_TRUE(conn.send(is_chunked ? chunked : big));
        const HttpResponse r = conn.read_response(30000);
        EXPECT_EQ(r.status, 200) << r.raw.substr(0, 300);
        // EXPECT_TRUE with the size as its message, because EXPECT_EQ would print megabytes of
        // text when the bodies differ.
        EXPECT_TRUE(r.body == std::to_string(big.size()) + ":" + big) << r.body.size();
    }
    // Looked at after both requests: nothing may stay behind in the temporary folder once the
    // replies are complete.
    EXPECT_EQ(run_program({"ls", "-A", server.temp()}).out, "");
}

}  // namespace
