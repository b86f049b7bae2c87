// A small HTTP/1.0 client: one request per connection, every wait bounded
// (connecting, each read, the whole exchange) and the reply's size bounded.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httpclient {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Address {
    sockaddr_storage addr{};
    socklen_t length = 0;
};

// Finds the addresses of a host name; false when it has none. It may block:
// it runs on a thread of its own, left behind when the wait for it ends.
using Resolver = std::function<bool(const std::string& host, int port, std::vector<Address>& out)>;

struct Request {
    std::string method = "GET";
    std::string host;  // connected to (a numeric address is never looked up)
    int port = 80;
    std::string target = "/";  // the path and query sent on the request line
    Headers headers;           // beside Host (and Content-Length with a body)
    std::string body;
    // False: the head is `headers` alone, in their order, with no Host or
    // Content-Length of the client's own, for callers whose peers expect
    // exact bytes.
    bool addHeaders = true;
    Resolver resolver;  // empty: the system's look-up
};

struct Limits {
    std::chrono::milliseconds connect{10000};  // resolving and connecting
    std::chrono::milliseconds read{30000};     // each wait for more of the reply
    std::chrono::milliseconds overall{60000};  // the whole exchange; 0: no bound
    std::size_t maxBytes = 4u << 20;           // head and body together, a streamed body too
    // Non-zero: the look-up's own bound (Error::ResolveTimeout past it), and
    // `connect` then bounds the connecting alone.
    std::chrono::milliseconds lookup{0};
    std::size_t maxHead = 0;      // 0: only maxBytes bounds the head
    std::size_t maxHeadLine = 0;  // non-zero: a longer head line is cut to it, its rest left out
};

struct Response {
    std::string version;  // "HTTP/1.0"
    int status = 0;
    std::string reason;
    Headers headers;
    std::string body;
    // The first header of that name (compared without case), or null.
    const std::string* header(std::string_view name) const;
};

enum class Error {
    None,
    BadRequest,      // a line break or control byte in the request line or a header
    Resolve,         // the host name is not known
    Connect,         // refused or unreachable
    ConnectTimeout,  // no connection within Limits::connect
    Send,
    ResolveTimeout,  // the look-up ran past Limits::lookup
    ReadTimeout,     // the server went silent for Limits::read
    Timeout,         // the exchange ran past Limits::overall
    TooLarge,        // the reply is longer than Limits::maxBytes, or its head than maxHead
    BadResponse,     // no status line, or closed before its head ended
    Stopped,         // the stop flag was raised
    Reset,           // the peer reset the connection before any of its reply
};

struct Result {
    Error error = Error::None;
    // The system's error number behind Connect, Send and Reset (ECONNREFUSED,
    // ENETUNREACH, ECONNRESET...), 0 when there is none.
    int systemError = 0;
    Response response;
};

// Takes the reply as it comes instead of keeping it whole.
struct Receiver {
    // The head, once read; false leaves the body unread (no error).
    std::function<bool(const Response& head)> head;
    // Each piece of the body, in place of Response::body; false ends the
    // reading there (no error).
    std::function<bool(std::string_view piece)> body;
    // A head cut short by the close or by Limits::maxHead counts as far as it
    // was read (what follows the cut is the body), instead of BadResponse or
    // TooLarge.
    bool partialHead = false;
};

// Sends the request and reads the reply to its close (or its Content-Length).
// A raised `stop` ends any wait within a tenth of a second.
Result fetch(const Request& request, const Limits& limits = {}, const std::atomic<bool>* stop = nullptr,
             const Receiver* receiver = nullptr);

// Reads a reply from a connected socket, as fetch does after sending.
Result receive(int fd, const Limits& limits = {}, const std::atomic<bool>* stop = nullptr,
               const Receiver* receiver = nullptr);

// The request's bytes as fetch sends them.
std::string requestText(const Request& request);

// "http://host[:port]/path?query" as a GET request; false for another
// scheme, a missing host or a bad port.
bool requestFor(std::string_view url, Request& out);

// A reply's head (status line and header lines, up to the empty line, CRLF
// or LF) into `out`; false when it has no status line. A line longer than
// `maxLine` (when not 0) is cut to it.
bool parseHead(std::string_view head, Response& out, std::size_t maxLine = 0);

// The text of an error, for logs and boxes.
const char* describe(Error error);

}  // namespace httpclient
