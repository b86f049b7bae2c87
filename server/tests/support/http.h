// A raw-socket HTTP client for tests: exact bytes out, exact bytes back, with
// time limits on every wait.
#pragma once

#include <map>
#include <string>

namespace testsupport {

struct HttpResponse {
    std::string raw;                                  // everything received
    std::string status_line;                          // "HTTP/1.0 200 OK", without the line end
    int status = 0;                                   // 0 when no status line could be read
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string body;
    // First value of a header (name without case), or "".
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

// Splits a complete reply (status line, headers, body) as received.
HttpResponse parse_response(const std::string& raw);

class RawConnection {
public:
    RawConnection() = default;
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Connects to port on 127.0.0.1, optionally from a chosen local address
    // such as "127.0.0.2".
    bool connect(int port, const std::string& from = "");
    bool send(const std::string& data);
    // Half-close: tells the server nothing more will come.
    void shutdown_write();
    // Whatever arrives within timeout_ms (stops early once something came
    // and nothing more arrives for 200 ms).
    std::string receive_some(int timeout_ms = 5000);
    // Reads until the server closes (or the time runs out).
    std::string receive_all(int timeout_ms = 5000);
    // Reads one reply: the header block, then Content-length bytes (or up to
    // close when there is none). Bytes beyond it stay for the next call.
    HttpResponse read_response(int timeout_ms = 5000);
    // True when the server has closed its side (a read sees end of file or
    // a reset within timeout_ms).
    bool closed_by_peer(int timeout_ms = 3000);
    void close();
    int fd() const { return fd_; }

private:
    // Waits for readable data; appends to pending_. False on time-out or close.
    bool fill(int timeout_ms);
    int fd_ = -1;
    bool eof_ = false;
    std::string pending_;
};

// One connection (from the local address `from` when given), the request
// sent as it is, the reply read until close; "" when it could not connect.
std::string http_exchange(int port, const std::string& request, int timeout_ms = 5000,
                          const std::string& from = "");
// The same, parsed.
HttpResponse http_request(int port, const std::string& request, int timeout_ms = 5000,
                          const std::string& from = "");
// size bytes of counted text ("0,1,2,..."), so that a byte out of place shows.
std::string patterned(size_t size);

}  // namespace testsupport
