// Request reading, header rules and limits, the buffered I/O underneath, and
// the response header writers, on a control block wired to a socket pair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/trace.h"
#include "server/http/access_log.h"
#include "server/http/body.h"
#include "server/http/reply.h"
#include "server/http/request.h"
#include "server/http/transaction.h"
#include "server/include/tcb.h"
#include "server/net/netio.h"
#include "server/tests/support/fixture.h"
#include "server/tests/support/tcb_pair.h"

namespace {

// Drives the server's request and reply functions on a control block: raw bytes go in from the
// client end of a socket pair, and the tests then check the block's fields or the bytes that come
// back. The server functions end a transaction by throwing ServerException, so Conn::run turns
// both outcomes into a number, 0 for a normal return and the exception's code otherwise. To see a
// refusal's text a test calls reply() after the run, because the reply may still sit in the
// block's output buffer. Tests that change g_config hold a ConfigGuard, since the configuration is
// shared by the whole process.
constexpr uint32_t kReturned = 0;

// A control block on one end of a socket pair; the test is the client.
struct Conn : testsupport::TcbPair {
    Conn() : TcbPair("<opening>") {
        // -1 stands for a length that was not given, since 0 is a real length;
        // reset_for_next_request leaves the same values.
        t->content_length = -1;
        t->ims_length = -1;
    }
    // Sends the bytes and closes the client's sending side, so a read past
    // them ends instead of waiting.
    void feed(const std::string& data, bool finish = true) {
        // One write may take only part of the data, so it repeats with what is left. The tests
        // call this before anything reads the other end, so the data has to fit in the socket
        // buffers. A failed ASSERT here leaves only this function, not the test that called it.
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = write(peer, data.data() + done, data.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
        // Only the sending direction is shut, so the client can still read the server's reply.
        if (finish) shutdown(peer, SHUT_WR);
    }
    // Runs f; 0 when it returned, else the code of the exception that ended it.
    template <typename F>
    uint32_t run(F f) {
        // Only ServerException is turned into a code; any other exception passes on and fails the
        // test.
        try {
            f();
        } catch (const ServerException& e) {
            return e.code();
        }
        return kReturned;
    }
    uint32_t read_request() {
        // The member hides the server's function of the same name, so the call needs the leading
        // colons.
        return run([&] { ::read_request(t); });
    }
    // Everything the server side sent.
    std::string reply() {
        // Flushing can throw as well, for instance when the connection is already finished. That
        // is ignored here so that whatever was sent before can still be read and compared.
        try {
            nflush(t);
        } catch (const ServerException&) {
        }
        return finish_and_read();
    }
    // Looks only in the table of request headers, without regard to case, and returns the first
    // match. A field that is kept solely in its own place in the block is not found here.
    std::string header(const char* name) const {
        for (int i = 0; i < t->request_header_count; ++i)
            if (!strcasecmp(t->request_headers[i].name, name)) return t->request_headers[i].value;
        // Differs from an empty string, so a test can tell a missing field from an empty one.
        return "<none>";
    }
};

// Copies the whole configuration when constructed and puts it back when destroyed, so an ASSERT
// that leaves the test early restores it too. It has to be declared before the first change to
// g_config.
struct ConfigGuard {
    Config saved = g_config;
    ~ConfigGuard() { g_config = saved; }
};

// The error page carries its message HTML-escaped, so a search for the plain text would miss. For
// example, "No ':' in" appears in the page as "No &#39;:&#39; in".
std::string escaped(const char* text) {
    char out[2048];
    html_escape(text, out, sizeof out);
    return out;
}

// The path is decoded but the query is left raw: "/a%20b;p=1?x=%20y" gives "/a b", "p=1" and
// "x=%20y". The query is split off before the parameters, so in "/q?a;b" the semicolon belongs to
// the query. Blank lines before the request line are skipped. A line without a version counts as
// HTTP/0.9 and needs no blank line after it.
TEST(RequestLine, SplitsAndDecodesItsParts) {
    struct Case {
        const char* line;
        const char* method;
        const char* url;
        const char* params;
        const char* query;
        int http09;
    } cases[] = {
        {"GET /a%20b;p=1?x=%20y HTTP/1.0\r\n\r\n", "GET", "/a b", "p=1", "x=%20y", 0},
        {"\r\n\r\nHEAD /index.html HTTP/1.0\r\n\r\n", "HEAD", "/index.html", "", "", 0},
        {"GET /plain\r\n", "GET", "/plain", "", "", 1},
        {"POST /q?a;b HTTP/1.0\r\n\r\n", "POST", "/q", "", "a;b", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new connection for each case, so no field can carry over from the case before.
        Conn conn;
        conn.feed(c.line);
        ASSERT_EQ(conn.read_request(), kReturned);
        EXPECT_STREQ(conn.t->method, c.method);
        EXPECT_STREQ(conn.t->url, c.url);
        EXPECT_STREQ(conn.t->norm_url, c.url);
        EXPECT_STREQ(conn.t->url_params, c.params);
        EXPECT_STREQ(conn.t->query_string, c.query);
        EXPECT_EQ(conn.t->http09, c.http09);
        EXPECT_EQ(conn.t->request_header_count, 0);
    }
}

// The stored request line is cut to 255 characters without refusing the request: a path of 601
// characters still goes through. One of 1101 characters does not fit its field and is refused with
// 414.
TEST(RequestLine, KeepsOnlyTheFirst255CharactersAndRefusesHugeWords) {
    std::string path(600, 'p');
    Conn conn;
    conn.feed("GET /" + path + " HTTP/1.0\r\n\r\n");
    ASSERT_EQ(conn.read_request(), kReturned);
    EXPECT_EQ(std::strlen(conn.t->request_line), 255u);

    // A path longer than its field is answered, not cut.
    Conn huge;
    huge.feed("GET /" + std::string(1100, 'x') + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(huge.read_request(), kTransactionEnd);
    // rfind with position 0 tests for a prefix, so the status line must be the very first thing
    // sent. The reply() after the << is only evaluated when the check fails.
    EXPECT_EQ(huge.reply().rfind("HTTP/1.0 414 Request-URI Too Long\r\n", 0), 0u) << huge.reply();
}

TEST(HeaderBlock, FieldsAndTheirJoiningRules) {
    ConfigGuard guard;
    // The setting must allow kept connections, otherwise the request's Connection field would
    // leave keep_alive at 0.
    g_config.keep_alive = kKeepAliveAllowed;
    Conn conn;
    conn.feed(
        "GET / HTTP/1.0\r\n"
        "Accept: text/html\r\n"
        "Accept: image/*\r\n"
        "Content-type: text/html\r\n"
        "Host: www.example.com:8080\r\n"
        "Connection: keep-alive\r\n"
        "If-Modified-Since: Sat, 29 Oct 1994 19:43:31 GMT; length=0x10\r\n"
        "Range: bytes=0-1,5-6\r\n"
        "Pragma: rawget\r\n"
        "Cookie: a=1; b=2\r\n"
        "X-Other: one\r\n"
        "Referer: http://x/%7Euser\r\n"
        "Content-length: 12 \t\r\n"
        "User-Agent: " +
        std::string(400, 'u') +
        "\r\n"
        "\r\n");
    ASSERT_EQ(conn.read_request(), kReturned);
    TCB* t = conn.t;
    // A repeated Accept is joined with a comma and a space instead of replacing the first value.
    EXPECT_STREQ(t->accept, "text/html, image/*");
    EXPECT_STREQ(t->content_type, "text/html");
    // The port is cut from this copy, while the header table checked below keeps the value as the
    // client sent it.
    EXPECT_STREQ(t->host, "www.example.com");
    EXPECT_EQ(t->keep_alive, 1);
    EXPECT_EQ(t->keep_alive_requested, 1);
    EXPECT_STREQ(t->if_modified_since, "Sat, 29 Oct 1994 19:43:31 GMT");
    // The length parameter is split from the date and may be hexadecimal: 0x10 gives 16.
    EXPECT_EQ(t->ims_length, 16);
    EXPECT_STREQ(t->range, "bytes=0-1,5-6");
    EXPECT_EQ(t->raw_get, 1);
    EXPECT_EQ(t->no_replace, 0);
    EXPECT_EQ(conn.header("Cookie"), "a=1; b=2");
    EXPECT_EQ(conn.header("X-Other"), "one");
    EXPECT_EQ(conn.header("Host"), "www.example.com:8080");
    // The referer is percent-decoded, so %7E is stored as a tilde.
    EXPECT_STREQ(t->referer, "http://x/~user");
    // The blank and tab after the digits are accepted, whereas text after a semicolon is refused
    // in RefusalsAndLimits.
    EXPECT_EQ(t->content_length, 12);
    // The 400 characters sent are cut to 255 and the request goes on.
    EXPECT_EQ(std::strlen(t->user_agent), 255u);
    EXPECT_EQ(t->request_header_count, 4);  // Host, Pragma, Cookie, X-Other
    // The header's own bytes do not remain in this count, although ngets and nreadf add what they
    // take.
    EXPECT_EQ(t->bytes_received, 0);
}

TEST(HeaderBlock, RangeIsNeverNullAndKeepAliveFollowsTheSetting) {
    ConfigGuard guard;
    g_config.keep_alive = 0;
    Conn conn;
    conn.feed("GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    ASSERT_EQ(conn.read_request(), kReturned);
    // Checked with ASSERT because the string comparison that follows needs a real pointer.
    // reset_for_next_request leaves null here, and reading a request without a Range field makes
    // it an empty string.
    ASSERT_NE(conn.t->range, nullptr);
    EXPECT_STREQ(conn.t->range, "");
    EXPECT_EQ(conn.t->keep_alive, 0);
    // The client's wish is recorded even when the setting refuses it, so the two fields can
    // differ.
    EXPECT_EQ(conn.t->keep_alive_requested, 1);

    // With the setting now allowing it, only the SecureGET method can be the reason that
    // keep_alive stays 0 below.
    g_config.keep_alive = kKeepAliveAllowed;
    Conn secure;
    secure.feed("SecureGET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    ASSERT_EQ(secure.read_request(), kReturned);
    EXPECT_EQ(secure.t->keep_alive, 0);
}

// The 100 fields of the loop fill the table exactly. Later ones are dropped without an error, and
// a Host field among them leaves t->host empty as well.
TEST(HeaderBlock, TheHundredAndFirstHeaderIsDropped) {
    std::string req = "GET / HTTP/1.0\r\n";
    for (int i = 0; i < 100; ++i) req += "X-H" + std::to_string(i) + ": v\r\n";
    req += "X-Extra: dropped\r\nHost: late.example\r\n\r\n";
    Conn conn;
    conn.feed(req);
    ASSERT_EQ(conn.read_request(), kReturned);
    EXPECT_EQ(conn.t->request_header_count, 100);
    EXPECT_EQ(conn.header("X-Extra"), "<none>");
    EXPECT_STREQ(conn.t->host, "");
}

// Each case is the header text alone; the loop adds the request line before it and the blank line
// after it. 99999999999 is refused because it does not fit in 32 bits, and a second Host is
// refused even when it equals the first.
TEST(HeaderBlock, RefusalsAndLimits) {
    struct Case {
        std::string headers;
        int status;
        std::string message;
    } cases[] = {
        {"No colon here\r\n", 400, "No ':' in HTTP header field"},
        {": empty name\r\n", 400, "Malformed HTTP header field"},
        {"User-Agent:\r\n", 400, "Malformed HTTP header field"},
        {"Content-length: ; x=1\r\n", 400, "Malformed HTTP header field"},
        {"Connection:\r\n", 400, "Malformed HTTP header field"},
        {"Content-length: 99999999999\r\n", 400, "Malformed Content-length field"},
        {"X-Form: data; name=\"open\r\n", 400,
         "Malformed 'X-Form:' field in HTTP request or multipart/form-data"},
        {"Content-length: 12; junk\r\n", 400, "Malformed Content-length field"},
        {"Content-length: 12;\r\n", 400, "Malformed Content-length field"},
        // Folded lines, whichever field they follow, and one before any field.
        {"Content-type: a\r\n " + std::string(255, 'c') + "\r\n", 400, "Folded HTTP header line"},
        {"Accept: a\r\n c\r\n", 400, "Folded HTTP header line"},
        {"Content-type: text/\r\n\t html\r\n", 400, "Folded HTTP header line"},
        {"Range: bytes=0-1\r\n  ,5-6\r\n", 400, "Folded HTTP header line"},
        {"X-Other: one\r\n continued\r\n", 400, "Folded HTTP header line"},
        {"Transfer-Encoding: chunked\r\n , gzip\r\n", 400, "Folded HTTP header line"},
        {"Content-length: 5\r\n 0\r\n", 400, "Folded HTTP header line"},
        {"Host: a\r\n b\r\n", 400, "Folded HTTP header line"},
        {" X-First: 1\r\n", 400, "Folded HTTP header line"},
        {"X-Then: 1\r\n \r\n", 400, "Folded HTTP header line"},
        {"X-Long: " + std::string(9000, 'l') + "\r\n", 400, "HTTP header line too long"},
        {"X-Spaced : 1\r\n", 400, "Malformed HTTP header field"},
        {"Host: a\r\nHost: a\r\n", 400, "Duplicate Host header field"},
        {"Host: a/b\r\n", 400, "Invalid Host header field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Conn conn;
        conn.feed("GET /where HTTP/1.0\r\n" + c.headers + "\r\n");
        // A refusal writes its reply first and then throws, so the code is kTransactionEnd and the
        // page is there for reply() to read.
        EXPECT_EQ(conn.read_request(), kTransactionEnd);
        std::string reply = conn.reply();
        EXPECT_EQ(reply.rfind("HTTP/1.0 " + std::to_string(c.status), 0), 0u) << reply;
        EXPECT_NE(reply.find(escaped(c.message.c_str())), std::string::npos) << reply;
    }

    // A folded line ends the connection: the length it folded is unknown.
    ConfigGuard guard;
    // The setting allows keeping the connection and the request asks for it before the folded line
    // arrives, so a 0 at the end can only come from the refusal.
    g_config.keep_alive = kKeepAliveAllowed;
    Conn folded;
    folded.feed("GET / HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-length: 5\r\n 0\r\n\r\n");
    EXPECT_EQ(folded.read_request(), kTransactionEnd);
    EXPECT_EQ(folded.t->keep_alive, 0);
}

// The request line has its three words in order; the path alone is at fault, as it does not start
// with a slash.
TEST(HeaderBlock, PathWithoutSlashIsRefused) {
    Conn conn;
    conn.feed("GET foo HTTP/1.0\r\n\r\n");
    EXPECT_EQ(conn.read_request(), kTransactionEnd);
    std::string reply = conn.reply();
    EXPECT_EQ(reply.rfind("HTTP/1.0 400", 0), 0u);
    EXPECT_NE(reply.find("thou shalt slash or burn."), std::string::npos);
}

// What a request and its reply leave in the block is gone before the next
// request on the kept connection; what the connection holds stays, the
// bytes of the next request among them.
TEST(KeptConnection, TheNextRequestStartsFromNothingOfTheLast) {
    ConfigGuard guard;
    g_config.keep_alive = kKeepAliveAllowed;
    Conn conn;
    // Both requests go out in one piece, so bytes of the second may already lie in the block's
    // input buffer when the reset runs. A reset that emptied that buffer would lose them.
    conn.feed(
        "POST /first;p=1?q=2 HTTP/1.0\r\n"
        "Accept: text/html\r\n"
        "Connection: Keep-Alive\r\n"
        "Host: one.example\r\n"
        "If-Modified-Since: Sat, 29 Oct 1994 19:43:31 GMT; length=16\r\n"
        "Unless-Modified-Since: Sat, 29 Oct 1994 19:43:31 GMT\r\n"
        "Range: bytes=0-1\r\n"
        "Pragma: rawget\r\n"
        "Referer: http://one.example/\r\n"
        "From: ann@example\r\n"
        "User-Agent: first agent\r\n"
        "Authorization: Basic YW5uOnB3\r\n"
        "Content-type: text/plain\r\n"
        "X-Other: one\r\n"
        "Content-length: 0\r\n"
        "\r\n"
        "GET /second HTTP/1.0\r\n\r\n");
    ASSERT_EQ(conn.read_request(), kReturned);
    TCB* t = conn.t;
    // Makes sure the first request really left something behind; otherwise the zeros checked after
    // the reset would prove nothing.
    ASSERT_EQ(t->raw_get, 1);
    ASSERT_GT(t->request_header_count, 0);
    // What the reply to it set, and a field the server never writes,
    // standing for one added later.
    std::strcpy(t->norm_url, "/first");
    std::strcpy(t->cgi_script_name, "/first");
    std::strcpy(t->content_encoding, "gzip");
    std::strcpy(t->location, "/elsewhere");
    std::strcpy(t->last_modified, "Sat, 29 Oct 1994 19:43:31 GMT");
    std::strcpy(t->status_text, "201 Created");
    std::strcpy(t->path_info, "/info");
    std::strcpy(t->path_translated, "/docs/info");
    std::strcpy(t->script_name, "/first");
    std::strcpy(t->assoc_param, "param");
    // Heap copies, as in the ResponseHeaders test. There the test frees them itself; here the
    // reset clears the entry, so no pointer remains for the test to free.
    t->response_headers[0] = {strdup("X-Reply"), strdup("yes")};
    t->response_header_count = 1;
    t->status = 201;
    t->bytes_sent = 5;
    t->bytes_received = 3;
    t->range_count = 1;
    t->access_flags = 2;
    int rule = 0;
    // Any non-null address will do, as the test only looks for null afterwards.
    t->access_rule = &rule;
    t->log_it = t->head_only = t->isapi_headers_sent = 1;
    // A reset that cleared a fixed list of named fields would leave this 7 in place.
    t->reserved54[1] = 7;
    // What the connection holds.
    std::strcpy(t->auth_user, "ann");
    std::strcpy(t->checked_user, "ann");
    t->authenticated = t->no_replace = t->flush_each_write = 1;

    reset_for_next_request(t);

    // Pointers into the block itself, so they show its contents after the reset without being read
    // again.
    const char* const texts[] = {
        t->request_line,
        t->method,
        t->url,
        t->url_params,
        t->query_string,
        t->accept,
        t->host,
        t->referer,
        t->from,
        t->user_agent,
        t->authorization,
        t->content_type,
        t->if_modified_since,
        t->unless_modified_since,
        t->norm_url,
        t->cgi_script_name,
        t->content_encoding,
        t->location,
        t->last_modified,
        t->status_text,
        t->path_info,
        t->path_translated,
        t->script_name,
        t->assoc_param,
    };
    // The array holds no field names, so a failure prints the text's offset within the control
    // block, from which the field can be found.
    for (const char* text : texts)
        EXPECT_STREQ(text, "") << "at offset " << text - reinterpret_cast<char*>(t);
    EXPECT_EQ(t->range, nullptr);
    EXPECT_EQ(t->request_header_count, 0);
    EXPECT_EQ(t->request_headers[0].name, nullptr);
    EXPECT_EQ(t->response_header_count, 0);
    EXPECT_EQ(t->response_headers[0].name, nullptr);
    // Copies taken after the reset; a failure gives the index into this list.
    const int numbers[] = {t->http09,      t->status,
                           t->bytes_sent,  t->bytes_received,
                           t->range_count, t->access_flags,
                           t->log_it,      t->head_only,
                           t->keep_alive,  t->keep_alive_requested,
                           t->raw_get,     t->isapi_headers_sent};
    for (size_t i = 0; i < std::size(numbers); ++i) EXPECT_EQ(numbers[i], 0) << "number " << i;
    EXPECT_EQ(t->access_rule, nullptr);
    EXPECT_EQ(t->reserved54[1], 0u);
    // Clearing to zero is not enough for these two: 0 would mean an empty body, so they must be
    // set back to -1.
    EXPECT_EQ(t->content_length, -1);
    EXPECT_EQ(t->ims_length, -1);
    // The authorization text is gone, but the scheme and user derived for the connection have to
    // outlive the request.
    ASSERT_NE(t->auth_type, nullptr);
    EXPECT_STREQ(t->auth_type, "Basic");
    EXPECT_STREQ(t->auth_user, "ann");
    EXPECT_STREQ(t->checked_user, "ann");
    EXPECT_EQ(t->authenticated, 1);
    EXPECT_EQ(t->no_replace, 1);
    EXPECT_EQ(t->flush_each_write, 1);
    // 0 is a valid descriptor, so "no file" has to be -1 and not what zeroing would leave. The
    // socket, in contrast, must stay open for the next request.
    EXPECT_EQ(t->file_handle, -1);
    EXPECT_EQ(t->access_log, -1);
    EXPECT_GE(t->socket, 0);

    // Nothing is fed between the two reads, so this request can only come from the bytes sent with
    // the first one.
    ASSERT_EQ(conn.read_request(), kReturned);
    EXPECT_STREQ(t->method, "GET");
    EXPECT_STREQ(t->url, "/second");
    EXPECT_STREQ(t->range, "");
    EXPECT_EQ(t->request_header_count, 0);
    // The second request has no Connection field, so the 1 from the first must not have survived.
    EXPECT_EQ(t->keep_alive, 0);
    // The connection's, which its release frees.
    std::free(t->auth_type);
    std::free(t->auth_realm);
    // Cleared after the free so that no later code finds the old pointers and frees them again.
    t->auth_type = t->auth_realm = nullptr;
}

// A port may be empty but not above 65535, so "host:" passes and "host:65536" fails. One trailing
// dot is allowed, while an empty label, as in "a..b" or ".a", is not. An IPv6 address needs both
// brackets, and only a port may follow them. Blanks are accepted at the end but not inside.
TEST(HeaderParser, HostValues) {
    struct Case {
        const char* value;
        bool valid;
    } cases[] = {
        {"", true},
        {"example.com", true},
        {"Example.COM:8080", true},
        {"www.example.", true},
        {"host_1-a", true},
        {"127.0.0.1:80 ", true},
        {"[::1]", true},
        {"[2001:db8::7]:443", true},
        {"[::ffff:127.0.0.1]", true},
        {"a b", false},
        {"evil.example/x?", false},
        {"user@host", false},
        {"a\\b", false},
        {"..", false},
        {"a..b", false},
        {".a", false},
        {":80", false},
        {"host:", true},
        {"host:65536", false},
        {"host:123456", false},
        {"host:8x", false},
        {"[::1", false},
        {"[]", false},
        {"[::1]x", false},
        {"[g::1]", false},
        {"h%41", false},
        {"host;p=1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(valid_host_field(c.value), c.valid) << c.value;
    // A name can be refused for its length alone: all 256 characters are valid ones.
    EXPECT_FALSE(valid_host_field(std::string(256, 'a').c_str()));
    // The protocol name is compared with case, and a version without its minor digit does not
    // count.
    EXPECT_TRUE(http11_or_later("HTTP/1.1"));
    EXPECT_TRUE(http11_or_later("HTTP/2.0"));
    EXPECT_FALSE(http11_or_later("HTTP/1.0"));
    EXPECT_FALSE(http11_or_later("http/1.1"));
    EXPECT_FALSE(http11_or_later("HTTP/1."));
}

TEST(HeaderParser, ValuesAndParameters) {
    Conn conn;
    header_field f;
    // The number is the most parameters to take. Quotes are removed, text between a closing quote
    // and the next semicolon is dropped, and blanks around the equals sign are trimmed.
    parse_header_field("Content-Disposition: form-data; name=\"a b\" ignored ; filename = x.txt ", &f, 8,
                       conn.t);
    EXPECT_STREQ(f.name, "Content-Disposition");
    EXPECT_STREQ(f.value, "form-data");
    ASSERT_EQ(f.param_count, 2);
    EXPECT_STREQ(f.params[0].name, "name");
    EXPECT_STREQ(f.params[0].value, "a b");
    EXPECT_STREQ(f.params[1].name, "filename");
    EXPECT_STREQ(f.params[1].value, "x.txt");

    // A parameter without an equals sign is stored with a null value and ends the parsing, so y=1
    // is not taken and the count is 1.
    parse_header_field("X: v; flag; y=1", &f, 8, conn.t);
    ASSERT_EQ(f.param_count, 1);
    EXPECT_STREQ(f.params[0].name, "flag");
    EXPECT_EQ(f.params[0].value, nullptr);

    // With a limit of 0 the value is not split at semicolons at all, which keeps a cookie list
    // whole.
    parse_header_field("Cookie: a=1; b=2", &f, 0, conn.t);
    EXPECT_STREQ(f.value, "a=1; b=2");
    EXPECT_EQ(f.param_count, 0);

    // Parameters past the limit are dropped without an error: q=2 is gone.
    parse_header_field("X: a; p=1; q=2", &f, 1, conn.t);
    EXPECT_EQ(f.param_count, 1);

    // Without a colon the whole line becomes the name and the value is null, so a caller must
    // check the value before using it.
    parse_header_field("no colon", &f, 8, conn.t);
    EXPECT_STREQ(f.name, "no colon");
    EXPECT_EQ(f.value, nullptr);
}

TEST(Ngets, LineEndsAndLimits) {
    Conn conn;
    conn.feed("a\rb\r\nexactly9!\nrest\n");
    char buf[10];
    ASSERT_EQ(conn.run([&] { ngets(buf, sizeof buf, conn.t); }), kReturned);
    // Carriage returns are dropped wherever they stand, even in the middle of a line.
    EXPECT_STREQ(buf, "ab");
    // Counts the bytes taken, not those stored: a, CR, b, CR and LF make 5, though only two
    // characters reach the buffer.
    EXPECT_EQ(conn.t->bytes_received, 5);
    // "exactly9!\n" is ten characters with its line feed: the caller's size.
    EXPECT_EQ(conn.run([&] { ngets(buf, sizeof buf, conn.t); }), kTransactionEnd);
    EXPECT_NE(conn.reply().find("ngets(): Line length exceeded caller&#39;s buffer size"), std::string::npos);
}

TEST(Ngets, ClientGoneEndsTheTransaction) {
    Conn conn;
    conn.feed("partial line without end");
    char buf[100];
    // The input ends before a line feed, so the partial line is not handed over as a line. The
    // transaction ends, and no error page is sent.
    EXPECT_EQ(conn.run([&] { ngets(buf, sizeof buf, conn.t); }), kTransactionEnd);
    EXPECT_EQ(conn.reply(), "");
}

TEST(Ngets, RequestArrivingInSmallPieces) {
    Conn conn;
    std::string req = "GET /slow HTTP/1.0\r\nUser-Agent: trickle\r\nAccept: */*\r\n\r\n";
    // 56 bytes, one every 2 ms, so the reader keeps running out of input in the middle of a line.
    // The sending side is not shut, so the request has to end at its blank line and not at the end
    // of input.
    std::thread writer([&] {
        for (char c : req) {
            if (write(conn.peer, &c, 1) != 1) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    uint32_t code = conn.read_request();
    // Joined before the ASSERT, because leaving the test with a thread still joinable would end
    // the whole program.
    writer.join();
    ASSERT_EQ(code, kReturned);
    EXPECT_STREQ(conn.t->url, "/slow");
    EXPECT_STREQ(conn.t->user_agent, "trickle");
    EXPECT_STREQ(conn.t->accept, "*/*");
}

TEST(Nread, TakesBufferedBytesThenTheSocket) {
    Conn conn;
    std::string body(20000, 'b');
    // A repeating alphabet instead of one letter, so that a lost or repeated block shows up as a
    // difference.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    conn.feed("line\n" + body + "tail\n", false);
    char line[16];
    std::vector<char> got(body.size());
    // The first ngets may buffer part of the body along with its line; nread must use those bytes
    // before it turns to the socket. The last ngets gets "tail" only if nread took exactly 20000
    // bytes, neither more nor fewer.
    ASSERT_EQ(conn.run([&] {
        ngets(line, sizeof line, conn.t);
        nread(got.data(), got.size(), conn.t);
        ngets(line, sizeof line, conn.t);
    }),
              kReturned);
    EXPECT_EQ(std::string(got.begin(), got.end()), body);
    EXPECT_STREQ(line, "tail");
}

TEST(Nreadf, WritesTheContentToAFile) {
    testsupport::TempDir dir;
    std::string path = dir.path() + "/content";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Conn conn;
    std::string body(12000, 'z');
    conn.feed(body);
    // The length comes from the argument; the block's content_length is still -1 here.
    ASSERT_EQ(conn.run([&] { nreadf(fd, body.size(), conn.t); }), kReturned);
    close(fd);
    EXPECT_EQ(testsupport::ReadFile(path), body);
    EXPECT_EQ(conn.t->bytes_received, 12000);
}

TEST(Nwrite, LargeWritesAndFilesPassThroughTheBuffer) {
    testsupport::TempDir dir;
    std::string path = dir.path() + "/doc";
    std::string content(40000, 'f');
    testsupport::write_file(path, content);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Conn conn;
    std::string big(20000, 'w');
    std::string got;
    // Reads while the server side writes. The 59900 bytes might not fit in the socket buffers, and
    // without a reader the writes could wait forever.
    std::thread reader([&] {
        char buf[8192];
        ssize_t n;
        while ((n = read(conn.peer, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    });
    ASSERT_EQ(conn.run([&] {
        nwrite(big.data(), big.size(), conn.t);
        // Starts at offset 100 and stops at the end of the file without an error, sending 39900
        // bytes.
        nwritef(fd, 100, 1000000, conn.t);  // more than the file holds
        // The tail of the output stays in the block's buffer until it is flushed.
        nflush(conn.t);
    }),
              kReturned);
    close(fd);
    // Gives the reader its end of input; without it the read loop would not finish and the join
    // would hang.
    shutdown(conn.t->socket, SHUT_WR);
    reader.join();
    EXPECT_EQ(got.size(), big.size() + content.size() - 100);
    EXPECT_EQ(conn.t->bytes_sent, static_cast<int32_t>(got.size()));
    // After a flush the room left is the whole usable buffer again.
    EXPECT_EQ(conn.t->out_left, TCB_OUT_BUFFER_USED);
}

TEST(ResponseHeaders, StatusChoiceAndOrder) {
    {
        Conn conn;
        conn.t->keep_alive = 1;
        conn.t->content_length = -1;
        std::strcpy(conn.t->content_type, "text/html");
        ASSERT_EQ(conn.run([&] { send_http_header(conn.t, 1); }), kReturned);
        std::string r = conn.reply();
        EXPECT_EQ(r.rfind("HTTP/1.0 200 OK\r\nDate: ", 0), 0u) << r;
        EXPECT_NE(
            r.find("\r\nServer: TalvernPro/2.3.7\r\nAccept-ranges: bytes\r\nContent-type: text/html\r\n\r\n"),
            std::string::npos)
            << r;
        // With the length unknown the client can find the end of the body only by the connection
        // closing, so neither a length nor Keep-Alive is sent although keep_alive was set.
        EXPECT_EQ(r.find("Content-length"), std::string::npos);
        EXPECT_EQ(r.find("Connection"), std::string::npos);
        EXPECT_EQ(conn.t->status, 200);
    }
    {
        Conn conn;
        conn.t->keep_alive = 1;
        conn.t->content_length = 5;
        // No status text is set, so the location alone makes the reply a 302. The block's own
        // extra headers come last, after the standard ones.
        std::strcpy(conn.t->location, "http://x/y");
        conn.t->response_headers[0] = {strdup("X-A"), strdup("1")};
        conn.t->response_header_count = 1;
        ASSERT_EQ(conn.run([&] { send_http_header(conn.t, 1); }), kReturned);
        std::string r = conn.reply();
        EXPECT_EQ(r.rfind("HTTP/1.0 302 Found\r\n", 0), 0u) << r;
        EXPECT_NE(r.find("Accept-ranges: bytes\r\nConnection: Keep-Alive\r\nContent-length: 5\r\n"
                         "Location: http://x/y\r\nX-A: 1\r\n\r\n"),
                  std::string::npos)
            << r;
        EXPECT_EQ(conn.t->status, 302);
        // send_http_header leaves the entries in place, so the test frees its own copies.
        std::free(conn.t->response_headers[0].name);
        std::free(conn.t->response_headers[0].value);
    }
    {
        Conn conn;
        std::strcpy(conn.t->status_text, "201 Created");
        conn.t->content_length = 0;
        ASSERT_EQ(conn.run([&] { send_http_header(conn.t, 0); }), kReturned);
        EXPECT_EQ(conn.reply().rfind("HTTP/1.0 201 Created\r\n", 0), 0u);
        // The number is taken from the start of the status text.
        EXPECT_EQ(conn.t->status, 201);
    }
    // A status without a body gets no length; a body still to come (a
    // module's file) ends the connection, none keeps it.
    struct Bodiless {
        const char* status;
        int32_t length;
        int kept;
    } bodiless[] = {{"204 No Content", 0, 1}, {"304 Not Modified", -1, 0}, {"304 Not Modified", 0, 1},
                    {"204 No Content", 5, 0}, {"101 Switching", 0, 1},     {"200 OK", 0, 1}};
    // For example, 304 with length -1 or 204 with length 5 closes the connection, while either
    // status with length 0 keeps it. In no case does a status without a body send Content-length.
    for (const Bodiless& b : bodiless) {
        SCOPED_TRACE(std::string(b.status) + " " + std::to_string(b.length));
        Conn conn;
        conn.t->keep_alive = 1;
        std::strcpy(conn.t->status_text, b.status);
        conn.t->content_length = b.length;
        ASSERT_EQ(conn.run([&] { send_http_header(conn.t, 0); }), kReturned);
        const std::string r = conn.reply();
        // Of the statuses in the table only 200 has a body, so the prefix is enough to tell them
        // apart.
        const bool has_body = std::string(b.status).rfind("200", 0) == 0;
        EXPECT_EQ(r.find("Content-length") != std::string::npos, has_body && b.length >= 0) << r;
        EXPECT_EQ(conn.t->keep_alive, b.kept);
        EXPECT_EQ(r.find("Connection: Keep-Alive") != std::string::npos, b.kept == 1) << r;
    }
}

TEST(DbgDump, HexDumpLayout) {
    // The dump goes to the trace log (standard error).
    testing::internal::CaptureStderr();
    // 19 bytes are 0x0013 and fill one row of 16 and a second row of 3, which starts at offset
    // 0010.
    DbgDump("ABCDEFGHIJKLMNOPqr\n", 19, "SEND ==> sock 7 [1.2.3.4]");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(" SEND ==> sock 7 [1.2.3.4] (19, 0x0013)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("-----|-------------------------------------|----------------\n"), std::string::npos);
    EXPECT_NE(out.find("0000  41424344 45464748 494A4B4C 4D4E4F50   ABCDEFGHIJKLMNOP\n"), std::string::npos)
        << out;
    // The padding keeps the text column aligned: a full row has 35 characters of hex and 3 blanks,
    // and here 6 characters and 32 blanks make the same 38. The line feed is shown as a dot.
    EXPECT_NE(out.find("0010  71720A" + std::string(32, ' ') + "qr.\n"), std::string::npos) << out;
}

}  // namespace
