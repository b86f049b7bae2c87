// A small HTTP/1.0 client: one request per connection, every wait bounded
// (connecting, each read, the whole exchange) and the reply's size bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httpclient {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string host;
    int port = 80;
    std::string target = "/";  // the path and query sent on the request line
    Headers headers;           // beside Host (and Content-Length with a body)
    std::string body;
};

struct Limits {
    std::chrono::milliseconds connect{10000};  // resolving and connecting
    std::chrono::milliseconds read{30000};     // each wait for more of the reply
    std::chrono::milliseconds overall{60000};  // the whole exchange
    std::size_t maxBytes = 4u << 20;           // head and body together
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
    ReadTimeout,     // the server went silent for Limits::read
    Timeout,         // the exchange ran past Limits::overall
    TooLarge,        // the reply is longer than Limits::maxBytes
    BadResponse,     // no status line, or closed before its head ended
    Stopped,         // the stop flag was raised
};

struct Result {
    Error error = Error::None;
    Response response;
};

// Sends the request and reads the reply to its close (or its Content-Length).
// A raised `stop` ends any wait within a tenth of a second.
Result fetch(const Request& request, const Limits& limits = {}, const std::atomic<bool>* stop = nullptr);

// "http://host[:port]/path?query" as a GET request; false for another
// scheme, a missing host or a bad port.
bool requestFor(std::string_view url, Request& out);

// A reply's head (status line and header lines, up to the empty line, CRLF
// or LF) into `out`; false when it has no status line.
bool parseHead(std::string_view head, Response& out);

// The text of an error, for logs and boxes.
const char* describe(Error error);

}  // namespace httpclient
