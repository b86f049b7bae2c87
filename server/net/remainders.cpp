// A reply's remainder sent from the epoll sets, and a request body received
// there: a worker moves what the socket has room or bytes for and hands the
// connection back until it has more, so that a client that reads or sends
// slowly holds a descriptor and a slot, never a thread.
#include "server/net/connections.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/core/config.h"
#include "server/core/counters.h"
#include "server/core/trace.h"
#include "server/net/netio.h"

namespace connections {

namespace {

// Receives what has come without waiting, as recv does; through the SSL
// library on a secure connection (its socket never blocks). A peek leaves
// it to be received.
ssize_t receive_now(TCB* t, char* dest, size_t want, bool peek = false) {
    if (!t->ssl_active || !t->ssl_connection)
        return recv(t->socket, dest, want, MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
    SSL* ssl = static_cast<SSL*>(t->ssl_connection);
    ERR_clear_error();
    const int n =
        peek ? SSL_peek(ssl, dest, static_cast<int>(want)) : SSL_read(ssl, dest, static_cast<int>(want));
    if (n > 0) return n;
    const int kind = SSL_get_error(ssl, n);
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
        errno = EAGAIN;
        return -1;
    }
    ERR_clear_error();
    return kind == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

}  // namespace

void abort_connection(Slot* s) {
    TCB* t = tcb_of(s);
    drop_remainder(s);
    int sock = detach_socket(t);
    hard_close(sock);
    deactivate(t);
}

void close_after_reply(Slot* s) {
    TCB* t = tcb_of(s);
    ssl_close(t);
    const int sock = detach_socket(t);
    if (sock < 0) {
        deactivate(t);
        return;
    }
    char discard[1024];
    while (recv(sock, discard, sizeof discard, MSG_DONTWAIT) > 0) {
    }
    if (tracing(kTraceSockets)) trace("Closing socket %d...\n", sock);
    if (close(sock) != 0) trace("closesocket() failed, code = %d\n", errno);
    if (tracing(kTraceSockets)) trace("Socket %d closed.\n", sock);
    deactivate(t);
}

namespace {

// A body beyond this waits in a file.
constexpr size_t kSpoolInMemory = 64 << 10;
// The chunked reader's bounds: a framing line, and the trailer it reads past.
constexpr uint32_t kFramingLine = 8192;
constexpr uint64_t kTrailerBound = 64 * 1024 + kFramingLine;

}  // namespace

int unlinked_file() {
    const std::string& dir = g_config.temp_dir.empty() ? std::string("/tmp") : g_config.temp_dir;
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT)) return fd;
    std::string name = dir + "/body-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
    return fd;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

BodySpool::BodySpool(BodySpool&& o) noexcept
    : head_(std::move(o.head_)), fd_(o.fd_), size_(o.size_), at_(o.at_) {
    o.fd_ = -1;
    o.size_ = o.at_ = 0;
}

BodySpool& BodySpool::operator=(BodySpool&& o) noexcept {
    if (this == &o) return *this;
    if (fd_ >= 0) close(fd_);
    head_ = std::move(o.head_);
    fd_ = o.fd_;
    size_ = o.size_;
    at_ = o.at_;
    o.fd_ = -1;
    o.size_ = o.at_ = 0;
    return *this;
}

BodySpool::~BodySpool() {
    if (fd_ >= 0) close(fd_);
}

bool BodySpool::append(const char* data, size_t n) {
    if (size_ + n <= kSpoolInMemory && fd_ < 0) {
        head_.append(data, n);
        size_ += n;
        return true;
    }
    if (fd_ < 0 && (fd_ = unlinked_file()) < 0) {
        if (tracing(kTraceSockets)) trace("No file for a request body: %s\n", std::strerror(errno));
        return false;
    }
    const off_t at = static_cast<off_t>(size_ - head_.size());
    for (size_t done = 0; done < n;) {
        const ssize_t w = pwrite(fd_, data + done, n - done, at + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
        size_ += static_cast<uint64_t>(w);
    }
    return true;
}

size_t BodySpool::take(void* dest, size_t want) {
    auto* out = static_cast<char*>(dest);
    size_t n = 0;
    if (at_ < head_.size()) {
        n = std::min(want, static_cast<size_t>(head_.size() - at_));
        std::memcpy(out, head_.data() + at_, n);
        at_ += n;
        if (at_ == head_.size() && fd_ < 0) {
            std::string().swap(head_);
            at_ = size_ = 0;
        }
    }
    while (n < want && at_ < size_ && fd_ >= 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(want - n, size_ - at_));
        const ssize_t r = pread(fd_, out + n, piece, static_cast<off_t>(at_ - head_.size()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            at_ = size_;  // the reader meets the socket after it
            break;
        }
        n += static_cast<size_t>(r);
        at_ += static_cast<uint64_t>(r);
    }
    return n;
}

size_t ChunkScan::feed(const char* p, size_t n) {
    size_t i = 0;
    while (i < n && step != kDone) {
        if (step == kData) {
            const size_t run = static_cast<size_t>(std::min<uint64_t>(left, n - i));
            i += run;
            left -= run;
            if (left == 0) step = kDataCr;
            continue;
        }
        const char c = p[i++];
        const bool lf = c == '\n';
        if (step != kTrailer && step != kTrailerLine && !lf && ++line > kFramingLine) {
            step = kDone;  // an endless line: the reader refuses it
            break;
        }
        switch (step) {
            case kSize: {
                const int d = hex_digit(c);
                if (d >= 0) {
                    size = size * 16 + static_cast<uint64_t>(d);
                    digits = true;
                    // Past what the reader takes: it refuses at this line.
                    if (size > limit - std::min(total, limit)) step = kFault;
                } else if (digits && (c == ' ' || c == '\t')) {
                    step = kSizeTail;
                } else if (digits && c == ';') {
                    step = kExt;
                } else if (digits && c == '\r') {
                    step = kSizeCr;
                } else if (!(digits && lf)) {
                    step = lf ? kDone : kFault;
                }
                break;
            }
            case kSizeTail:
                if (c == ';')
                    step = kExt;
                else if (c == '\r')
                    step = kSizeCr;
                else if (!lf && c != ' ' && c != '\t')
                    step = kFault;
                break;
            case kExt:
                break;
            case kSizeCr:
                if (!lf && c != '\r') step = kFault;
                break;
            case kDataCr:
                if (lf) {
                    step = kSize;
                    size = 0;
                    digits = false;
                    line = 0;
                } else if (c != '\r') {
                    step = kFault;
                }
                continue;
            case kTrailer:
                if (lf) {
                    step = kDone;
                    continue;
                }
                if (c != '\r') step = kTrailerLine;
                if (++trailer > kTrailerBound) step = kDone;
                continue;
            case kTrailerLine:
                if (lf) step = kTrailer;
                if (++trailer > kTrailerBound) step = kDone;
                continue;
            case kFault:
                if (lf) step = kDone;
                continue;
            case kData:
            case kDone:
                break;
        }
        if (lf && (step == kSize || step == kSizeTail || step == kExt || step == kSizeCr)) {
            // The end of a size line.
            line = 0;
            if (size == 0) {
                step = kTrailer;
            } else {
                total += size;
                left = size;
                step = kData;
            }
        }
    }
    return i;
}

namespace {

void end_gathering(Slot* s) {
    delete s->body;
    s->body = nullptr;
    s->gathering = false;
}

// Receives the next piece of the body into piece: its length, 0 when
// nothing has come yet, -1 at the connection's end or failure.
ssize_t next_piece(Slot* s, char* piece, size_t room) {
    TCB* t = tcb_of(s);
    Gathering& g = *s->body;
    for (;;) {
        ssize_t n;
        if (!g.chunked) {
            n = receive_now(t, piece, static_cast<size_t>(std::min<uint64_t>(s->gather_left, room)));
        } else if (g.scan.step == ChunkScan::kData) {
            // Data is the body's: no need to look first.
            n = receive_now(t, piece, static_cast<size_t>(std::min<uint64_t>(g.scan.left, room)));
            if (n > 0) g.scan.feed(piece, static_cast<size_t>(n));
        } else {
            // Framing: only up to the body's end is taken, as the next
            // request may follow it.
            n = receive_now(t, piece, room, true);
            if (n > 0) {
                const size_t take = g.scan.feed(piece, static_cast<size_t>(n));
                n = receive_now(t, piece, take);
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return n <= 0 ? -1 : n;
    }
}

}  // namespace

bool gather(Slot* s) {
    TCB* t = tcb_of(s);
    char piece[16384];
    for (;;) {
        if (g_pool.load()->exit) {
            end_gathering(s);
            abort_connection(s);
            return true;
        }
        Gathering& g = *s->body;
        bool ended = false;
        while (!ended && (g.chunked ? !g.scan.ended() : s->gather_left > 0)) {
            const ssize_t n = next_piece(s, piece, sizeof piece);
            // The end or a failure: the method's own read meets it after
            // what came.
            if (n < 0) ended = true;
            if (n <= 0) break;
            if (!g.chunked) s->gather_left -= static_cast<uint64_t>(n);
            s->window_moved += static_cast<uint64_t>(n);
            if (!g.drop && !g.spool.append(piece, static_cast<size_t>(n))) {
                // What came cannot be kept: the body is lost.
                end_gathering(s);
                abort_connection(s);
                return true;
            }
        }
        if (ended || (g.chunked ? g.scan.ended() : s->gather_left == 0)) {
            if (!g.drop) publish_body(t, std::move(g.spool));
            end_gathering(s);
            return false;
        }
        if (park_for_room(s, false)) return true;
    }
}

void drop_remainder(Slot* s) {
    if (!s->draining) return;
    if (s->reply) close_rest(*s->reply);
    delete s->reply;
    s->reply = nullptr;
    s->draining = false;
}

bool send_remainder(Slot* s) {
    TCB* t = tcb_of(s);
    for (;;) {
        if (g_pool.load()->exit) {
            abort_connection(s);
            return true;
        }
        switch (pump_reply(t, s->reply, &s->window_moved)) {
            case Pumped::kOut:
                drop_remainder(s);
                // A secure connection's socket never blocks.
                if (!t->ssl_active) set_blocking(t->socket);
                watch_requests(s);
                if (!s->close_after) return false;
                close_after_reply(s);
                return true;
            case Pumped::kFailed:
                if (g_counters) ++g_counters->network_errors;
                if (tracing(kTraceSockets))
                    trace("Sending a reply's rest on sock %d failed, code = %d\n", t->socket, errno);
                abort_connection(s);
                return true;
            case Pumped::kBlocked:
                if (park_for_room(s)) return true;
                break;  // room came meanwhile
        }
    }
}

}  // namespace connections
