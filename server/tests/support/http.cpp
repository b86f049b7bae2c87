/*
 * Sends request bytes over a loopback socket as given and turns the bytes that come back into a
 * status, headers and a body. Reads go through fill(), which appends to pending_; receive_some and
 * receive_all hand over the whole buffer, while read_response cuts one reply off its front and
 * leaves the rest for the next call. Once fill() meets end of file or a receive error it sets
 * eof_, which stays set until the next successful connect(), so later reads return what is
 * buffered without waiting.
 */
#include "server/tests/support/http.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/testsupport/loopback.h"

namespace testsupport {

namespace {

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, so bytes above 127 go through
    // unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// End of the header block: index just past the blank line, or npos.
size_t header_end(const std::string& s) {
    size_t crlf = s.find("\r\n\r\n");
    size_t lf = s.find("\n\n");
    if (crlf == std::string::npos && lf == std::string::npos) return std::string::npos;
    // The blank line that comes first ends the head, so the other form inside a body is not taken
    // for it. In "A: 1\r\n\r\nx\n\ny" crlf is 4 and lf is 9, and the result is 8, the index of x.
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) return crlf + 4;
    return lf + 2;
}

void parse_head(const std::string& head, HttpResponse& r) {
    size_t pos = 0;
    bool first = true;
    while (pos < head.size()) {
        size_t eol = head.find('\n', pos);
        if (eol == std::string::npos) eol = head.size();
        std::string line = head.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = eol + 1;
        if (first) {
            first = false;
            r.status_line = line;
            if (line.rfind("HTTP/", 0) == 0) {
                size_t sp = line.find(' ');
                // In "HTTP/1.0 200 OK" the space is at 8; atoi starts at 9 and stops after 200.
                if (sp != std::string::npos) r.status = std::atoi(line.c_str() + sp + 1);
            }
            continue;
        }
        if (line.empty()) break;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        r.headers.emplace(lower(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
}

}  // namespace

std::string HttpResponse::header(const std::string& name) const {
    auto it = headers.find(lower(name));
    return it == headers.end() ? "" : it->second;
}

bool HttpResponse::has_header(const std::string& name) const { return headers.count(lower(name)) > 0; }

HttpResponse parse_response(const std::string& raw) {
    HttpResponse r;
    r.raw = raw;
    size_t end = header_end(raw);
    // Tested before the blank line is used, so a reply without a head keeps its whole text as body
    // even when it contains a blank line.
    if (raw.rfind("HTTP/", 0) != 0) {
        r.body = raw;  // a simple (HTTP/0.9) reply has no head
        return r;
    }
    if (end == std::string::npos) {
        // The head was cut short: the lines that did arrive are still parsed, and the body stays
        // empty.
        parse_head(raw, r);
        return r;
    }
    parse_head(raw.substr(0, end), r);
    r.body = raw.substr(end);
    return r;
}

RawConnection::~RawConnection() { close(); }

bool RawConnection::connect(int port, const std::string& from) {
    close();
    fd_ = talvern::test::ConnectToLoopback(port, {.from = from.empty() ? nullptr : from.c_str()});
    if (fd_ < 0) return false;
    eof_ = false;
    pending_.clear();
    return true;
}

bool RawConnection::send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // The kernel may take part of the data, hence the loop. Without MSG_NOSIGNAL, writing to a
        // closed connection would raise SIGPIPE and end the test program.
        ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void RawConnection::shutdown_write() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool RawConnection::fill(int timeout_ms) {
    if (fd_ < 0 || eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    // A time-out leaves eof_ unset, which is how closed_by_peer tells silence from a close; both
    // return false.
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[16384];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    pending_.append(buf, static_cast<size_t>(n));
    return true;
}

std::string RawConnection::receive_some(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pending_.empty()) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0 || !fill(left)) break;
    }
    // The deadline covers the wait for the first bytes; from there each arrival starts a new 200
    // ms wait.
    while (fill(200)) {
    }
    std::string out;
    out.swap(pending_);
    return out;
}

std::string RawConnection::receive_all(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0 || !fill(left)) break;
    }
    std::string out;
    out.swap(pending_);
    return out;
}

HttpResponse RawConnection::read_response(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto left = [&] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
    };
    size_t end;
    while ((end = header_end(pending_)) == std::string::npos) {
        // left() is worked out anew before each wait, so a reply that trickles in shares one time
        // limit instead of restarting it.
        if (left() <= 0 || !fill(left())) {
            // Time-out or close before a blank line: what came is parsed as it stands, and an
            // empty buffer gives status 0.
            HttpResponse r = parse_response(pending_);
            pending_.clear();
            return r;
        }
    }
    HttpResponse head = parse_response(pending_.substr(0, end));
    std::string length = head.header("content-length");
    // GCC 12 takes this literal's copy into the string for an overlapping one (a false -Wrestrict).
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    if (head.status == 304 || head.status == 204) length = "0";  // never a body
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    if (!length.empty()) {
        // Counts from the start of pending_, head included: a 40-byte head with length 5 gives 45,
        // and if 60 bytes are buffered, 15 stay for the next call.
        size_t want = end + std::strtoul(length.c_str(), nullptr, 10);
        while (pending_.size() < want && left() > 0 && fill(left())) {
        }
        // A peer that closes early, or a time-out, gives a shorter body instead of an error.
        want = std::min(want, pending_.size());
        HttpResponse r = parse_response(pending_.substr(0, want));
        pending_.erase(0, want);
        return r;
    }
    while (left() > 0 && fill(left())) {
    }
    HttpResponse r = parse_response(pending_);
    pending_.clear();
    return r;
}

bool RawConnection::closed_by_peer(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!eof_) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0) return false;
        // Data that arrives first is kept in pending_ for a later read, and the loop goes on
        // waiting for the close.
        if (!fill(left) && !eof_) return false;
    }
    return true;
}

void RawConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close(), or the destructor after it, do nothing.
    fd_ = -1;
}

std::string http_exchange(int port, const std::string& request, int timeout_ms, const std::string& from) {
    RawConnection c;
    if (!c.connect(port, from)) return "";
    c.send(request);
    return c.receive_all(timeout_ms);
}

HttpResponse http_request(int port, const std::string& request, int timeout_ms, const std::string& from) {
    return parse_response(http_exchange(port, request, timeout_ms, from));
}

std::string patterned(size_t size) {
    std::string text;
    // Adds whole numbers until the text is long enough, then cuts: size 5 grows to "0,1,2," and
    // ends as "0,1,2".
    for (int i = 0; text.size() < size; ++i) text += std::to_string(i) + ",";
    text.resize(size);
    return text;
}

}  // namespace testsupport
