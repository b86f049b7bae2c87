#include "server/net/netio.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/text/ascii.h"
#include "server/core/config.h"
#include "server/core/counters.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/trace.h"
#include "server/net/connections.h"

namespace {

constexpr unsigned kTraceSsl = 0x8000;

}  // namespace

std::string ssl_error_text(void* connection, int result) {
    SSL* ssl = static_cast<SSL*>(connection);
    const int saved = errno;
    const int kind = ssl && result <= 0 ? SSL_get_error(ssl, result) : SSL_ERROR_SSL;
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        return text;
    }
    if (kind == SSL_ERROR_ZERO_RETURN) return "connection closed by the peer";
    if (kind == SSL_ERROR_SYSCALL) return saved ? std::strerror(saved) : "connection closed by the peer";
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) return "timed out";
    return "SSL error " + std::to_string(kind);
}

void ssl_failed(const char* step, const char* text, TCB* tcb) {
    if (tracing(kTraceSsl)) trace("SSL failed [%s] - %s\n", step, text);
    tcb->ssl_active = 0;
    tcb->keep_alive = 0;
    end_transaction();
}

std::string ssl_requested_name(const TCB* tcb) {
    SSL* ssl = static_cast<SSL*>(tcb->ssl_connection);
    if (!ssl || !tcb->ssl_active) return {};
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    return name ? name : "";
}

void ssl_close(TCB* tcb) {
    if (tcb->ssl_active && tcb->ssl_connection) SSL_shutdown(static_cast<SSL*>(tcb->ssl_connection));
    tcb->ssl_active = 0;
}

bool ssl_wait(TCB* tcb, int kind) {
    const bool out = kind == SSL_ERROR_WANT_WRITE;
    timeval tv{};
    socklen_t len = sizeof tv;
    int ms = -1;
    if (getsockopt(tcb->socket, SOL_SOCKET, out ? SO_SNDTIMEO : SO_RCVTIMEO, &tv, &len) == 0 &&
        (tv.tv_sec || tv.tv_usec))
        ms = static_cast<int>(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
    pollfd p{tcb->socket, static_cast<short>(out ? POLLOUT : POLLIN), 0};
    for (;;) {
        const int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        return r != 0;  // a failed poll: the retried call reports it
    }
}

namespace {

bool ssl_would_block(int kind) { return kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE; }

void note_filled(TCB* tcb, ssize_t got, size_t room);

long note_socket_read(BIO* bio, int oper, const char*, size_t len, int, long, int ret, size_t* processed) {
    if (oper == (BIO_CB_READ | BIO_CB_RETURN) && ret > 0 && processed)
        note_filled(reinterpret_cast<TCB*>(BIO_get_callback_arg(bio)), static_cast<ssize_t>(*processed), len);
    return ret;
}

}  // namespace

bool ssl_bind(TCB* tcb) {
    SSL* ssl = static_cast<SSL*>(tcb->ssl_connection);
    if (SSL_set_fd(ssl, tcb->socket) != 1) return false;
    BIO* in = SSL_get_rbio(ssl);
    BIO_set_callback_arg(in, reinterpret_cast<char*>(tcb));
    BIO_set_callback_ex(in, note_socket_read);
    return true;
}

void ssl_rebind(TCB* tcb) {
    SSL* ssl = static_cast<SSL*>(tcb->ssl_connection);
    SSL_set_app_data(ssl, tcb);
    BIO_set_callback_arg(SSL_get_rbio(ssl), reinterpret_cast<char*>(tcb));
}

long ssl_read(void* buffer, size_t size, TCB* tcb) {
    SSL* ssl = static_cast<SSL*>(tcb->ssl_connection);
    int n, kind;
    do {
        errno = 0;
        n = SSL_read(ssl, buffer, static_cast<int>(size > 0x7fffffff ? 0x7fffffff : size));
        if (n > 0) return n;
        kind = SSL_get_error(ssl, n);
    } while (ssl_would_block(kind) && ssl_wait(tcb, kind));
    // The socket's receive time-out: the library's "try again".
    if (ssl_would_block(kind)) {
        ERR_clear_error();
        if (tracing(kTraceSsl)) trace("SSL: Suspected timeout on read (-5)\n");
        tcb->ssl_active = 0;
        tcb->keep_alive = 0;
        end_transaction();
    }
    if (kind == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        ssl_close(tcb);
        ssl_failed("read", "connection closed by the peer", tcb);
    }
    ssl_failed("read", ssl_error_text(ssl, n).c_str(), tcb);
}

long ssl_write(const void* data, size_t length, TCB* tcb) {
    if (length == 0) return 0;
    SSL* ssl = static_cast<SSL*>(tcb->ssl_connection);
    int n, kind;
    do {
        // A retry after a wait passes the same bytes, as the library wants.
        n = SSL_write(ssl, data, static_cast<int>(length > 0x7fffffff ? 0x7fffffff : length));
        if (n > 0) return n;
        kind = SSL_get_error(ssl, n);
    } while (ssl_would_block(kind) && ssl_wait(tcb, kind));
    ssl_failed("write", ssl_error_text(ssl, n).c_str(), tcb);
}

namespace {

constexpr int kOutUsed = TCB_OUT_BUFFER_USED;
constexpr int kInUsed = TCB_IN_BUFFER_USED;

void count_network_error() {
    if (g_counters) ++g_counters->network_errors;
}

long out_pos(const TCB* tcb) { return static_cast<long>(tcb->out_ptr - tcb->out_buffer); }

RecvFilledHook g_recv_filled_hook = nullptr;
RecvFilledHook g_request_ended_hook = nullptr;

void note_filled(TCB* tcb, ssize_t got, size_t room) {
    if (got > 0 && static_cast<size_t>(got) == room && g_recv_filled_hook) g_recv_filled_hook(tcb);
}

// The remainder the handler this thread runs has left, and the connection
// it may leave one for (only the one its worker serves: an extension's own
// threads write in the worker's stead, and must wait as they always did).
struct Remainder {
    const TCB* tcb = nullptr;
    connections::ReplyRest rest;
    size_t in_memory = 0;  // bytes of its parts kept in memory
};
thread_local Remainder t_remainder;
thread_local const TCB* t_serving = nullptr;
// The reply the handler makes is whole although a program's turn lasts.
thread_local const TCB* t_complete = nullptr;
// A module writes from the worker's own thread (see queue_module_writes).
thread_local const TCB* t_module_queue = nullptr;
// A body the handler asked for.
thread_local const TCB* t_gather_for = nullptr;
thread_local connections::BodyWant t_want;

// Gathered bodies, by connection: an extension's own threads read them too.
struct Gathered {
    connections::BodySpool bytes;
    bool fresh = true;  // the handler has not been told yet
};
std::mutex g_gathered_lock;
std::unordered_map<const TCB*, Gathered> g_gathered;
std::atomic<int> g_gathered_count{0};

// Takes up to `want` gathered bytes; 0 when none are left.
size_t take_gathered(const TCB* tcb, void* dest, size_t want) {
    if (g_gathered_count.load(std::memory_order_acquire) == 0) return 0;
    std::lock_guard<std::mutex> lock(g_gathered_lock);
    const auto it = g_gathered.find(tcb);
    if (it == g_gathered.end()) return 0;
    Gathered& g = it->second;
    const size_t n = g.bytes.take(dest, want);
    if (g.bytes.drained() && !g.fresh) {
        g_gathered.erase(it);
        --g_gathered_count;
    }
    return n;
}

[[noreturn]] void send_failed(TCB* tcb, long result);

// A reply's bytes beyond this wait in a file while they are queued.
constexpr size_t kQueuedInMemory = 64 << 10;

// This thread may leave the rest of tcb's reply: it is the worker serving
// it, and no thread of a program writes behind it.
bool may_leave_reply(const TCB* tcb) {
    return t_serving == tcb &&
           (!connections::program_running() || t_complete == tcb || t_module_queue == tcb);
}

// The part of the queue more goes after.
connections::ReplyRest& queue_tail() {
    connections::ReplyRest& r = t_remainder.rest;
    return r.after.empty() ? r : r.after.back();
}

// Adds bytes to the reply this thread has begun to leave for tcb: to the
// last part while it is bytes alone or the queue's own file, else as a
// part of their own. False when they can be kept nowhere.
bool queue_bytes(const void* data, size_t n) {
    connections::ReplyRest& tail = queue_tail();
    const char* p = static_cast<const char*>(data);
    if (!tail.spool && t_remainder.in_memory + n > kQueuedInMemory) {
        connections::ReplyRest part;
        part.fd = connections::unlinked_file();
        if (part.fd < 0) return false;
        part.spool = true;
        t_remainder.rest.after.push_back(std::move(part));
        return queue_bytes(data, n);
    }
    if (tail.spool) {
        for (size_t done = 0; done < n;) {
            const off_t at = static_cast<off_t>(static_cast<uint64_t>(tail.pos) + tail.left);
            const ssize_t w = pwrite(tail.fd, p + done, n - done, at);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += static_cast<size_t>(w);
            tail.left += static_cast<uint64_t>(w);
        }
        return true;
    }
    t_remainder.in_memory += n;
    if (tail.fd < 0) {
        tail.bytes.append(p, n);
    } else {
        connections::ReplyRest part;
        part.bytes.assign(p, n);
        t_remainder.rest.after.push_back(std::move(part));
    }
    return true;
}

// Adds a piece of a file (its own descriptor) to the queue.
void queue_file(int own, int64_t pos, uint64_t left) {
    connections::ReplyRest part;
    part.fd = own;
    part.pos = pos;
    part.left = left;
    t_remainder.rest.after.push_back(std::move(part));
}

// Sends what the socket takes now; the rest begins the queue. False when
// the send failed.
bool send_or_queue(TCB* tcb, const uint8_t* p, size_t n) {
    const bool secure = tcb->ssl_active && tcb->ssl_connection;
    while (n > 0) {
        long sent;
        if (secure) {
            SSL_set_mode(static_cast<SSL*>(tcb->ssl_connection), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
            sent = connections::secure_send_now(tcb, reinterpret_cast<const char*>(p), n);
            if (sent < 0) return false;
        } else {
            sent = send(tcb->socket, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) sent = 0;
            if (sent < 0) return false;
        }
        if (sent == 0) {
            t_remainder.tcb = tcb;
            t_remainder.rest = {};
            t_remainder.in_memory = 0;
            if (!queue_bytes(p, n)) {
                t_remainder = {};
                errno = ENOSPC;
                return false;
            }
            return true;
        }
        p += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

// Sends the remainder this thread left for tcb, waiting for room as a send
// waits (SendTimeout), before anything else moves on the connection.
void settle(TCB* tcb) {
    if (t_remainder.tcb != tcb) return;
    connections::ReplyRest r = std::move(t_remainder.rest);
    t_remainder = {};
    uint64_t moved = 0;
    const int ms =
        g_config.send_timeout ? static_cast<int>(std::min<uint32_t>(g_config.send_timeout, INT32_MAX)) : -1;
    connections::Pumped p;
    while ((p = connections::pump_reply(tcb, &r, &moved)) == connections::Pumped::kBlocked) {
        // The SSL library may want to read first (rarely): either wakes it.
        pollfd w{tcb->socket, static_cast<short>(POLLOUT | (tcb->ssl_active ? POLLIN : 0)), 0};
        int got;
        while ((got = poll(&w, 1, ms)) < 0 && errno == EINTR) {
        }
        if (got == 0) {
            errno = ETIMEDOUT;
            break;
        }
    }
    const int e = errno;
    connections::close_rest(r);
    if (!tcb->ssl_active) connections::set_blocking(tcb->socket);
    if (p != connections::Pumped::kOut) {
        errno = e;
        send_failed(tcb, -1);
    }
}

// One receive into `dest`; the result of recv (or SSL_read), retried on EINTR.
long raw_recv(TCB* tcb, void* dest, size_t want) {
    settle(tcb);
    if (const size_t n = take_gathered(tcb, dest, want)) return static_cast<long>(n);
    if (tcb->ssl_active && tcb->ssl_connection) return ssl_read(dest, want, tcb);
    for (;;) {
        ssize_t n = recv(tcb->socket, dest, want, 0);
        if (n < 0 && errno == EINTR) continue;
        note_filled(tcb, n, want);
        return n;
    }
}

long raw_send(TCB* tcb, const void* data, size_t len) {
    settle(tcb);
    if (tcb->ssl_active && tcb->ssl_connection) return ssl_write(data, len, tcb);
    for (;;) {
        ssize_t n = send(tcb->socket, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

[[noreturn]] void recv_failed(TCB* tcb, long result) {
    count_network_error();
    if (tracing(kTraceSockets))
        trace("recv() on sock %d failed, error code = %d\n", tcb->socket, result == 0 ? 0 : errno);
    end_transaction();
}

// Receives at most `want` bytes into dest; a closed or failed connection ends
// the transaction.
size_t recv_some(TCB* tcb, void* dest, size_t want) {
    long n = raw_recv(tcb, dest, want);
    if (n <= 0) recv_failed(tcb, n);
    return static_cast<size_t>(n);
}

void set_in_empty(TCB* tcb) {
    tcb->in_ptr = tcb->in_end = tcb->in_buffer;
    tcb->in_left = kInUsed;
    tcb->in_buffer[0] = 0;
}

// Moves the bytes not yet taken to the start of the input buffer.
void compact_input(TCB* tcb) {
    const size_t remain = static_cast<size_t>(tcb->in_end - tcb->in_ptr);
    if (remain == 0) {
        set_in_empty(tcb);
        return;
    }
    if (tcb->in_ptr == tcb->in_buffer) return;
    std::memmove(tcb->in_buffer, tcb->in_ptr, remain);
    tcb->in_ptr = tcb->in_buffer;
    tcb->in_end = tcb->in_buffer + remain;
    tcb->in_left = kInUsed - static_cast<int>(remain);
    *tcb->in_end = 0;
}

// Takes what the input buffer already holds for a counted read; returns the
// number of bytes taken and leaves the rest at the start of the buffer.
size_t take_buffered(TCB* tcb, void* dest, size_t count) {
    size_t waiting = static_cast<size_t>(tcb->in_end - tcb->in_ptr);
    size_t take = count < waiting ? count : waiting;
    if (take) std::memcpy(dest, tcb->in_ptr, take);
    size_t left = waiting - take;
    std::memmove(tcb->in_buffer, tcb->in_ptr + take, left);
    tcb->in_ptr = tcb->in_buffer;
    tcb->in_end = tcb->in_buffer + left;
    tcb->in_left = kInUsed - static_cast<int>(left);
    *tcb->in_end = 0;
    tcb->bytes_received += static_cast<int>(take);
    return take;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

namespace {

// What a reply sent beyond the 32-bit field's reach, while the field
// stands saturated.
thread_local const TCB* t_long_sent_for = nullptr;
thread_local uint64_t t_long_sent = 0;

}  // namespace

void count_sent(TCB* tcb, uint64_t n) {
    const uint64_t now = bytes_sent_total(tcb) + n;
    if (now < INT32_MAX) {
        tcb->bytes_sent = static_cast<int32_t>(now);
        return;
    }
    tcb->bytes_sent = INT32_MAX;
    t_long_sent_for = tcb;
    t_long_sent = now;
}

uint64_t bytes_sent_total(const TCB* tcb) {
    if (tcb->bytes_sent == INT32_MAX && t_long_sent_for == tcb) return t_long_sent;
    return tcb->bytes_sent > 0 ? static_cast<uint64_t>(tcb->bytes_sent) : 0;
}

void nputs(const char* text, TCB* tcb) { nwrite(text, std::strlen(text), tcb); }

void nwrite(const void* data, size_t size, TCB* tcb) {
    if (tracing(kTraceBuffers))
        trace("nwrite(s) %d bytes, np @ %ld, %d left\n", static_cast<int>(size), out_pos(tcb), tcb->out_left);
    count_sent(tcb, size);
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        size_t piece = size < tcb->out_left ? size : tcb->out_left;
        std::memcpy(tcb->out_ptr, p, piece);
        tcb->out_ptr += piece;
        tcb->out_left = static_cast<uint16_t>(tcb->out_left - piece);
        p += piece;
        size -= piece;
        if (tcb->out_left == 0) nflush(tcb);
    }
    if (tracing(kTraceBuffers)) trace("nwrite(f) np @ %ld, %d left\n", out_pos(tcb), tcb->out_left);
}

namespace {

void send_failed(TCB* tcb, long result) {
    int code = result == 0 ? 0 : errno;
    count_network_error();
    if (tracing(kTraceSockets)) {
        char text[96];
        std::snprintf(text, sizeof text, "send() on sock %d failed, error code = %d", tcb->socket, code);
        log_error(text);
        trace("log_error: %s\n", text);
    }
    end_transaction();
}

// The file's bytes from pos that a reply sends: left, or to its end.
uint64_t file_part(int fd, off_t pos, uint64_t left) {
    if (left != UINT64_MAX) return left;
    struct stat st;
    const int64_t size = fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : pos;
    return static_cast<uint64_t>(std::max<int64_t>(size - pos, 0));
}

// Keeps what is left of the file for the network layer, counted as sent:
// the reply is made. False when the file cannot be kept (no descriptor).
bool leave_remainder(int fd, off_t pos, uint64_t left, TCB* tcb) {
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return false;
    count_sent(tcb, file_part(fd, pos, left));
    t_remainder.tcb = tcb;
    t_remainder.rest = {};
    t_remainder.rest.fd = own;
    t_remainder.rest.pos = static_cast<int64_t>(pos);
    t_remainder.rest.left = left;
    t_remainder.in_memory = 0;
    return true;
}

// A secure connection's file: the head and the file go through the SSL
// library as the socket takes them, and what it has no room for is left
// for the network layer with the record not yet taken. False when it
// cannot be left (the caller copies it as ever); nothing is sent then.
bool send_file_secure(int fd, int64_t offset, uint64_t length, TCB* tcb) {
    settle(tcb);
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return false;
    // The bytes of a retried write may move to the slot's keeping.
    SSL_set_mode(static_cast<SSL*>(tcb->ssl_connection), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    connections::ReplyRest r;
    r.bytes.assign(reinterpret_cast<const char*>(tcb->out_buffer),
                   static_cast<size_t>(tcb->out_ptr - tcb->out_buffer));
    tcb->out_ptr = tcb->out_buffer;
    tcb->out_left = kOutUsed;
    r.fd = own;
    r.pos = offset;
    r.left = length;  // kToFileEnd is the rest's own "to its end"
    count_sent(tcb, file_part(own, static_cast<off_t>(r.pos), r.left));
    uint64_t moved = 0;
    switch (connections::pump_reply(tcb, &r, &moved)) {
        case connections::Pumped::kOut:
            close(own);
            return true;
        case connections::Pumped::kFailed:
            close(own);
            send_failed(tcb, -1);
        case connections::Pumped::kBlocked:
            break;
    }
    t_remainder.tcb = tcb;
    t_remainder.rest = std::move(r);
    t_remainder.in_memory = t_remainder.rest.bytes.size();
    return true;
}

// The file's bytes go from the page cache to the socket. What the output
// buffer holds (the header) goes first, held back to share a packet with
// them. False when the file cannot be sent this way; nothing of it is sent
// then, and the buffer is empty.
bool send_file(int fd, int64_t offset, uint64_t length, TCB* tcb) {
    settle(tcb);
    const bool to_end = length == kToFileEnd;
    uint64_t wanted = length;
    off_t pos = static_cast<off_t>(offset);
    const uint8_t* head = tcb->out_buffer;
    size_t used = static_cast<size_t>(tcb->out_ptr - tcb->out_buffer);
    tcb->out_ptr = tcb->out_buffer;
    tcb->out_left = kOutUsed;
    const bool leaving = may_leave_reply(tcb);
    while (used > 0) {
        long sent = send(tcb->socket, head, used,
                         MSG_NOSIGNAL | (leaving ? MSG_DONTWAIT : 0) | ((to_end || wanted) ? MSG_MORE : 0));
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && leaving && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // No room even for the head: it and the file wait in the queue.
            const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (own < 0) send_failed(tcb, -1);
            count_sent(tcb, file_part(own, pos, to_end ? UINT64_MAX : wanted));
            t_remainder.tcb = tcb;
            t_remainder.rest = {};
            t_remainder.rest.bytes.assign(reinterpret_cast<const char*>(head), used);
            t_remainder.rest.fd = own;
            t_remainder.rest.pos = pos;
            t_remainder.rest.left = to_end ? UINT64_MAX : wanted;
            t_remainder.in_memory = used;
            return true;
        }
        if (sent <= 0) send_failed(tcb, sent);
        head += sent;
        used -= static_cast<size_t>(sent);
    }
    bool any = false;
    // What the socket has no room for is left for the network layer (a
    // blocking sendfile would wait for all of it).
    bool may_leave = may_leave_reply(tcb) && connections::set_blocking(tcb->socket, false);
    while (to_end || wanted > 0) {
        size_t chunk = (!to_end && wanted < (1u << 30)) ? static_cast<size_t>(wanted) : (1u << 30);
        ssize_t n = sendfile(tcb->socket, fd, &pos, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !any && (errno == EINVAL || errno == ENOSYS)) {
            if (may_leave) connections::set_blocking(tcb->socket);
            return false;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && may_leave) {
            if (leave_remainder(fd, pos, to_end ? UINT64_MAX : wanted, tcb)) return true;
            connections::set_blocking(tcb->socket);
            may_leave = false;
            continue;
        }
        if (n < 0) send_failed(tcb, n);
        if (n == 0) break;  // end of file
        any = true;
        count_sent(tcb, static_cast<uint64_t>(n));
        if (!to_end) wanted -= static_cast<uint64_t>(n);
    }
    if (may_leave) connections::set_blocking(tcb->socket);
    // A file that ended early (or was sent to its end) may leave the last
    // bytes held back: push them.
    if (to_end || wanted > 0) {
        int on = 1;
        setsockopt(tcb->socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return true;
}

}  // namespace

bool reply_waiting(const TCB* tcb) { return t_remainder.tcb == tcb; }

void reply_complete(const TCB* tcb) { t_complete = tcb; }

void queue_module_writes(const TCB* tcb, bool on) { t_module_queue = on ? tcb : nullptr; }

void settle_reply(TCB* tcb) { settle(tcb); }

namespace {

bool want_body(TCB* tcb, const connections::BodyWant& want) {
    if (t_serving != tcb || connections::program_running()) return false;
    t_gather_for = tcb;
    t_want = want;
    return true;
}

}  // namespace

bool gather_body(TCB* tcb, size_t count) {
    connections::BodyWant want;
    want.count = count;
    return want_body(tcb, want);
}

bool gather_chunked_body(TCB* tcb, uint64_t limit) {
    connections::BodyWant want;
    want.chunked = true;
    want.scan.limit = limit;
    // What the input buffer holds is read by the handler's reader first.
    want.scan.feed(reinterpret_cast<const char*>(tcb->in_ptr),
                   static_cast<size_t>(tcb->in_end - tcb->in_ptr));
    if (want.scan.ended()) return false;
    return want_body(tcb, want);
}

bool drop_body(TCB* tcb, uint64_t count) {
    connections::BodyWant want;
    want.count = count;
    want.drop = true;
    return want_body(tcb, want);
}

bool body_gathered(TCB* tcb) {
    if (g_gathered_count.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> lock(g_gathered_lock);
    const auto it = g_gathered.find(tcb);
    if (it == g_gathered.end() || !it->second.fresh) return false;
    it->second.fresh = false;
    if (it->second.bytes.drained()) {
        g_gathered.erase(it);
        --g_gathered_count;
    }
    return true;
}

namespace connections {

void begin_serving(const TCB* tcb) {
    t_serving = tcb;
    t_complete = t_module_queue = nullptr;
    t_gather_for = nullptr;
}

bool end_serving(const TCB* tcb, ReplyRest* rest) {
    t_serving = t_complete = nullptr;
    if (t_remainder.tcb != tcb) return false;
    *rest = std::move(t_remainder.rest);
    t_remainder = {};
    return true;
}

bool body_wanted(const TCB* tcb, BodyWant* want) {
    if (t_gather_for != tcb) return false;
    t_gather_for = nullptr;
    *want = t_want;
    return true;
}

void publish_body(const TCB* tcb, BodySpool&& bytes) {
    std::lock_guard<std::mutex> lock(g_gathered_lock);
    auto [it, made] = g_gathered.try_emplace(tcb);
    it->second.bytes = std::move(bytes);
    it->second.fresh = true;
    if (made) ++g_gathered_count;
}

void forget_body(const TCB* tcb) {
    if (g_gathered_count.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> lock(g_gathered_lock);
    if (g_gathered.erase(tcb)) --g_gathered_count;
}

void forget_remainder(const TCB* tcb) {
    if (t_remainder.tcb != tcb) return;
    close_rest(t_remainder.rest);
    t_remainder = {};
}

bool set_blocking(int sock, bool on) {
    // One call, not a read and a write of the flags: a large file's reply
    // switches twice.
    int nonblocking = on ? 0 : 1;
    return ioctl(sock, FIONBIO, &nonblocking) == 0;
}

namespace {}  // namespace

long secure_send_now(TCB* t, const char* data, size_t size) {
    SSL* ssl = static_cast<SSL*>(t->ssl_connection);
    const int n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(size, 1u << 30)));
    if (n > 0) return n;
    const int kind = SSL_get_error(ssl, n);
    if (ssl_would_block(kind)) return 0;
    if (tracing(kTraceSsl)) trace("SSL failed [write] - %s\n", ssl_error_text(ssl, n).c_str());
    return -1;
}

namespace {

// One part of a rest, as pump_reply.
Pumped pump_part(TCB* t, ReplyRest* r, uint64_t* moved, bool secure) {
    for (;;) {
        while (!r->bytes.empty()) {
            long n;
            if (secure) {
                n = secure_send_now(t, r->bytes.data(), r->bytes.size());
                if (n == 0) return Pumped::kBlocked;
            } else {
                n = send(t->socket, r->bytes.data(), r->bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Pumped::kBlocked;
            }
            if (n < 0) return Pumped::kFailed;
            r->bytes.erase(0, static_cast<size_t>(n));
            *moved += static_cast<uint64_t>(n);
        }
        if (r->fd < 0 || r->left == 0) break;
        if (secure) {
            // A record's worth at a time, kept until the library takes it.
            const size_t want = static_cast<size_t>(std::min<uint64_t>(r->left, 16384));
            r->bytes.resize(want);
            ssize_t n;
            while ((n = pread(r->fd, r->bytes.data(), want, static_cast<off_t>(r->pos))) < 0 &&
                   errno == EINTR) {
            }
            if (n < 0) {
                r->bytes.clear();
                return Pumped::kFailed;
            }
            r->bytes.resize(static_cast<size_t>(n));
            if (n == 0) break;  // the file ended early, as a copy would
            r->pos += n;
            if (r->left != UINT64_MAX) r->left -= static_cast<uint64_t>(n);
            continue;
        }
        off_t at = static_cast<off_t>(r->pos);
        const size_t chunk = r->left < (1u << 30) ? static_cast<size_t>(r->left) : (1u << 30);
        const ssize_t n = sendfile(t->socket, r->fd, &at, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Pumped::kBlocked;
        if (n < 0) return Pumped::kFailed;
        if (n == 0) break;  // the file ended early, as a copy would
        r->pos = at;
        *moved += static_cast<uint64_t>(n);
        if (r->left != UINT64_MAX) r->left -= static_cast<uint64_t>(n);
    }
    return Pumped::kOut;
}

}  // namespace

void close_rest(ReplyRest& rest) {
    if (rest.fd >= 0) close(rest.fd);
    rest.fd = -1;
    for (ReplyRest& part : rest.after) close_rest(part);
    rest.after.clear();
}

Pumped pump_reply(TCB* t, ReplyRest* r, uint64_t* moved) {
    const bool secure = t->ssl_active && t->ssl_connection;
    for (;;) {
        const Pumped p = pump_part(t, r, moved, secure);
        if (p != Pumped::kOut) return p;
        if (r->after.empty()) break;
        if (r->fd >= 0) close(r->fd);
        ReplyRest next = std::move(r->after.front());
        r->after.pop_front();
        r->bytes = std::move(next.bytes);
        r->fd = next.fd;
        r->pos = next.pos;
        r->left = next.left;
        r->spool = next.spool;
    }
    if (!secure) {
        // What MSG_MORE held back goes now.
        int on = 1;
        setsockopt(t->socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return Pumped::kOut;
}

}  // namespace connections

void nwritef(int fd, int64_t offset, uint32_t length, TCB* tcb) {
    nwrite_file(fd, offset, length == 0xFFFFFFFFu ? kToFileEnd : length, tcb);
}

void nwrite_file(int fd, int64_t offset, uint64_t length, TCB* tcb) {
    if (tracing(kTraceBuffers)) trace("nwritef(s) np @ %ld, %d left\n", out_pos(tcb), tcb->out_left);
    // The copying path stays for SSL and for the hex dump of what is sent. A
    // file that fits in the buffer after the head is copied too: one send of
    // head and body costs less than a send and a sendfile.
    const bool to_end = length == kToFileEnd;
    if (t_remainder.tcb == tcb && tcb->socket >= 0 && may_leave_reply(tcb)) {
        // Behind what is queued already: the file's piece joins the queue.
        nflush(tcb);
        const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) send_failed(tcb, -1);
        count_sent(tcb, file_part(own, static_cast<off_t>(offset), length));
        queue_file(own, offset, length);
        return;
    }
    const bool fits = !to_end && length <= tcb->out_left;
    if (!fits && !tcb->ssl_active && tcb->socket >= 0 && !tracing(kTraceHexDump) &&
        send_file(fd, offset, length, tcb)) {
        if (tracing(kTraceBuffers)) trace("nwritef(f) np @ %ld, %d left\n", out_pos(tcb), tcb->out_left);
        return;
    }
    if (!fits && tcb->ssl_active && tcb->ssl_connection && tcb->socket >= 0 && !tracing(kTraceHexDump) &&
        may_leave_reply(tcb) && send_file_secure(fd, offset, length, tcb)) {
        if (tracing(kTraceBuffers)) trace("nwritef(f) np @ %ld, %d left\n", out_pos(tcb), tcb->out_left);
        return;
    }
    // At its offset, like sendfile: the file's own position stays. What
    // cannot seek (a pipe) is read as it comes.
    off_t pos = static_cast<off_t>(offset);
    bool seekable = true;
    uint64_t wanted = length;
    while (to_end || wanted > 0) {
        size_t room = tcb->out_left;
        size_t want = (!to_end && wanted < room) ? static_cast<size_t>(wanted) : room;
        ssize_t n = seekable ? pread(fd, tcb->out_ptr, want, pos) : read(fd, tcb->out_ptr, want);
        if (n < 0 && errno == ESPIPE && seekable) {
            seekable = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pos += n;
        tcb->out_ptr += n;
        tcb->out_left = static_cast<uint16_t>(tcb->out_left - n);
        count_sent(tcb, static_cast<uint64_t>(n));
        if (!to_end) wanted -= static_cast<uint64_t>(n);
        if (tracing(kTraceBuffers))
            trace("nwritef read %d np @ %ld, %d left\n", static_cast<int>(n), out_pos(tcb), tcb->out_left);
        if (tcb->out_left == 0) nflush(tcb);
    }
    if (tracing(kTraceBuffers)) trace("nwritef(f) np @ %ld, %d left\n", out_pos(tcb), tcb->out_left);
}

void nflush(TCB* tcb) {
    if (tracing(kTraceBuffers))
        trace("nflush(s) np @ %d, %d left\n", static_cast<int>(out_pos(tcb)), tcb->out_left);
    size_t used = static_cast<size_t>(tcb->out_ptr - tcb->out_buffer);
    // Empty the buffer first: a failed send ends the transaction, and what it
    // held must not be sent again by a later flush.
    tcb->out_ptr = tcb->out_buffer;
    tcb->out_left = kOutUsed;
    plain_send(tcb->out_buffer, used, tcb);
}

namespace {

// Blanks each copy of `secret` in text, and a piece of it that a flush cut
// off at either end of the text.
void blank_secret(std::string& text, const std::string& secret) {
    const size_t n = secret.size();
    if (n == 0) return;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + n))
        text.replace(at, n, n, '*');
    for (size_t k = std::min(n - 1, text.size()); k > 0; --k) {
        if (text.compare(text.size() - k, k, secret, 0, k) == 0) {
            text.replace(text.size() - k, k, k, '*');
            break;
        }
    }
    for (size_t k = std::min(n - 1, text.size()); k > 0; --k) {
        if (text.compare(0, k, secret, n - k, k) == 0) {
            text.replace(0, k, k, '*');
            break;
        }
    }
}

// The values of the cookies a reply sets, blanked in place.
void blank_set_cookies(std::string& text) {
    const char name[] = "set-cookie:";
    for (size_t at = 0; at + sizeof name - 1 <= text.size(); ++at) {
        if ((at != 0 && text[at - 1] != '\n') ||
            ascii::compareNoCaseN(text.c_str() + at, name, sizeof name - 1) != 0)
            continue;
        for (size_t k = at + sizeof name - 1; k < text.size() && text[k] != '\r' && text[k] != '\n'; ++k)
            text[k] = '*';
    }
}

// The dump of what is sent never shows the client's password or the
// credentials it came in (a program may echo its environment), nor the
// cookies a reply sets.
void dump_sent(const void* data, size_t length, TCB* tcb) {
    std::string text(static_cast<const char*>(data), length);
    blank_set_cookies(text);
    blank_secret(text, tcb->auth_password);
    const char* credentials = std::strchr(tcb->authorization, ' ');
    if (credentials) {
        while (*credentials == ' ') ++credentials;
        if (std::strlen(credentials) >= 4) blank_secret(text, credentials);
    }
    char caption[128];
    std::snprintf(caption, sizeof caption, "SEND ==> sock %d [%s]", tcb->socket,
                  tcb->client_addr_text ? tcb->client_addr_text : "");
    DbgDump(text.data(), static_cast<int>(length), caption);
}

}  // namespace

void plain_send(const void* data, size_t length, TCB* tcb) {
    if (length == 0) return;
    if (tracing(kTraceHexDump)) dump_sent(data, length, tcb);
    const auto* p = static_cast<const uint8_t*>(data);
    // The worker never waits on its client: what the socket has no room for
    // is queued, and the network layer sends it as the client takes it.
    if (tcb->socket >= 0 && may_leave_reply(tcb)) {
        if (t_remainder.tcb == tcb ? queue_bytes(p, length) : send_or_queue(tcb, p, length)) return;
        send_failed(tcb, -1);
    }
    while (length > 0) {
        if (tracing(kTraceSockets)) trace("  send(%d, %d, 0)\n", tcb->socket, static_cast<int>(length));
        long n = raw_send(tcb, p, length);
        if (n <= 0) send_failed(tcb, n);
        p += n;
        length -= static_cast<size_t>(n);
        if (tracing(kTraceSockets))
            trace("    %d written, %d left\n", static_cast<int>(n), static_cast<int>(length));
    }
}

// ---------------------------------------------------------------------------
// Reading

int ngets(char* buf, int size, TCB* tcb) { return ngets_checked(buf, size, tcb, nullptr); }

int ngets_checked(char* buf, int size, TCB* tcb, unsigned* flaws) {
    if (tracing(kTraceBuffers))
        trace("ngets(s) op @ %ld, ip @ %ld\n", static_cast<long>(tcb->in_end - tcb->in_buffer),
              static_cast<long>(tcb->in_ptr - tcb->in_buffer));
    uint8_t* lf;
    while ((lf = static_cast<uint8_t*>(
                std::memchr(tcb->in_ptr, '\n', static_cast<size_t>(tcb->in_end - tcb->in_ptr)))) == nullptr) {
        size_t remain = static_cast<size_t>(tcb->in_end - tcb->in_ptr);
        compact_input(tcb);
        if (remain && tracing(kTraceBuffers))
            trace("ngets: incomplete line, nremain=%d\n", static_cast<int>(remain));
        if (tcb->in_left <= 1) {
            count_network_error();
            if (flaws) {
                *flaws = kLineTooLong;
                return -1;
            }
            die(500, "ngets(): Line length exceeded net input buffer size", tcb);
        }
        if (tracing(kTraceSockets)) trace("->recv(): sock=%d, iLeft=%d\n", tcb->socket, tcb->in_left);
        size_t n = recv_some(tcb, tcb->in_end, static_cast<size_t>(tcb->in_left - 1));
        tcb->in_end += n;
        tcb->in_left -= static_cast<int>(n);
        *tcb->in_end = 0;
        if (tracing(kTraceSockets)) trace("    %d read, %d left\n", static_cast<int>(n), tcb->in_left);
    }
    int length = static_cast<int>(lf - tcb->in_ptr) + 1;  // with the line feed
    // A line that fills the caller's buffer with its line feed leaves no room
    // for the terminator in the caller's reckoning.
    if (length >= size) {
        count_network_error();
        if (flaws) {
            *flaws = kLineTooLong;
            return -1;
        }
        die(500, "ngets(): Line length exceeded caller's buffer size", tcb);
    }
    // The usual line holds no NUL and no CR but the one before its line feed:
    // it is copied whole.
    const uint8_t* src = tcb->in_ptr;
    size_t body = static_cast<size_t>(lf - src);
    if (body && src[body - 1] == '\r') --body;
    int result;
    if (!std::memchr(src, '\r', body) && !std::memchr(src, 0, body)) {
        if (flaws) *flaws = 0;
        std::memcpy(buf, src, body);
        buf[body] = 0;
        result = static_cast<int>(body);
    } else {
        if (flaws) {
            // What the copy below would hide: a NUL cuts the line short, a CR
            // anywhere but before the line feed is dropped.
            *flaws = 0;
            for (const uint8_t* p = src; p < lf; ++p) {
                if (*p == 0) *flaws |= kLineNul;
                if (*p == '\r' && p + 1 < lf && p[1] != '\r') *flaws |= kLineBareCr;
            }
        }
        copy_line_nocr(buf, reinterpret_cast<const char*>(src), size, tcb);
        result = static_cast<int>(std::strlen(buf));
    }
    tcb->in_ptr = lf + 1;
    tcb->bytes_received += length;
    if (tracing(kTraceBuffers))
        trace("ngets(f) op @ %ld, ip @ %ld\n", static_cast<long>(tcb->in_end - tcb->in_buffer),
              static_cast<long>(tcb->in_ptr - tcb->in_buffer));
    return result;
}

void copy_line_nocr(char* dest, const char* src, int size, TCB* tcb) {
    int n = 0;
    for (; *src && *src != '\n'; ++src) {
        if (*src == '\r') continue;
        if (n >= size - 1) {
            if (size > 0) dest[size - 1] = 0;
            die(500, "copy_line_nocr() exceeded caller's buffer size", tcb);
        }
        dest[n++] = *src;
    }
    if (size > 0) dest[n] = 0;
}

void nread(void* dest, size_t count, TCB* tcb) {
    if (tracing(kTraceBuffers))
        trace("nread(s) op @ %ld, ip @ %ld\n", static_cast<long>(tcb->in_end - tcb->in_buffer),
              static_cast<long>(tcb->in_ptr - tcb->in_buffer));
    if (tracing(kTraceSockets)) trace("nread: nreq=%lu\n", static_cast<unsigned long>(count));
    auto* out = static_cast<uint8_t*>(dest);
    size_t taken = take_buffered(tcb, out, count);
    if (taken && tracing(kTraceBuffers))
        trace("nread: copy %u already in buffer\n", static_cast<unsigned>(taken));
    out += taken;
    count -= taken;
    while (count > 0) {
        size_t want = count < static_cast<size_t>(kInUsed) ? count : kInUsed;
        if (tracing(kTraceSockets))
            trace("->recv(): sock=%d, tryread=%lu\n", tcb->socket, static_cast<unsigned long>(want));
        size_t n = recv_some(tcb, tcb->in_buffer, want);
        std::memcpy(out, tcb->in_buffer, n);
        out += n;
        count -= n;
        tcb->bytes_received += static_cast<int>(n);
        set_in_empty(tcb);
    }
    if (tracing(kTraceBuffers))
        trace("nread(l) op @ %ld, ip @ %ld\n", static_cast<long>(tcb->in_end - tcb->in_buffer),
              static_cast<long>(tcb->in_ptr - tcb->in_buffer));
}

namespace {

// Shared body of nreadf and nreadfp: `write_piece` returns false on a short write.
template <typename Write>
void read_to_sink(size_t count, TCB* tcb, const char* message, Write write_piece) {
    uint8_t piece[TCB_IN_BUFFER_USED];
    auto fail = [&] {
        count_network_error();
        trace("%s\n", message);
        die(500, message, tcb);
    };
    size_t taken = take_buffered(tcb, piece, count);
    if (taken && !write_piece(piece, taken)) fail();
    count -= taken;
    while (count > 0) {
        size_t want = count < sizeof piece ? count : sizeof piece;
        size_t n = recv_some(tcb, piece, want);
        tcb->bytes_received += static_cast<int>(n);
        count -= n;
        if (!write_piece(piece, n)) fail();
    }
}

}  // namespace

void nreadf(int fd, size_t count, TCB* tcb) {
    if (tracing(kTraceSockets)) trace("nreadf: nreq=%lu\n", static_cast<unsigned long>(count));
    read_to_sink(count, tcb, "nreadf(): cannot write to content file", [fd](const uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t w = write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    });
}

void nreadfp(FILE* stream, size_t count, TCB* tcb) {
    if (tracing(kTraceSockets)) trace("nreadfp: nreq=%lu\n", static_cast<unsigned long>(count));
    read_to_sink(count, tcb, "nreadfp(): cannot write to content file",
                 [stream](const uint8_t* p, size_t n) { return std::fwrite(p, 1, n, stream) == n; });
}

namespace {

// [p, end) holds the request line and, unless it is a simple request, every
// header line up to the empty one.
bool head_complete(const uint8_t* p, const uint8_t* end) {
    // Most heads are read whole and end the buffer with their empty line.
    const size_t have = static_cast<size_t>(end - p);
    if (have >= 4 && std::memcmp(end - 4, "\r\n\r\n", 4) == 0) return true;
    if (have >= 2 && end[-2] == '\n' && end[-1] == '\n') return true;
    const auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!lf) return false;
    int words = 0;
    bool in_word = false;
    for (const uint8_t* c = p; c < lf; ++c) {
        bool blank = *c == ' ' || *c == '\r';
        if (!blank && !in_word) ++words;
        in_word = !blank;
    }
    if (words < 3) return true;  // no protocol: nothing more to read
    for (const uint8_t* line = lf + 1; line < end;) {
        const auto* e = static_cast<const uint8_t*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        if (!e) return false;
        if (e == line || (e == line + 1 && *line == '\r')) return true;
        line = e + 1;
    }
    return false;
}

}  // namespace

bool request_head_buffered(TCB* tcb) {
    // A handshake under way goes on when its socket has more.
    if (tcb->socket < 0 || (tcb->is_ssl && !tcb->ssl_active)) return true;
    if (tcb->ssl_active && SSL_has_pending(static_cast<SSL*>(tcb->ssl_connection))) return true;
    return head_complete(tcb->in_ptr, tcb->in_end);
}

bool request_head_ready(TCB* tcb) {
    if (request_head_buffered(tcb)) return true;
    for (;;) {
        compact_input(tcb);
        if (tcb->in_left <= 1) return true;
        const size_t room = static_cast<size_t>(tcb->in_left - 1);
        ssize_t n;
        if (tcb->ssl_active) {
            // Its socket does not block: a record not in yet is "try again".
            SSL* ssl = static_cast<SSL*>(tcb->ssl_connection);
            n = SSL_read(ssl, tcb->in_end, static_cast<int>(room));
            if (n <= 0) {
                if (ssl_would_block(SSL_get_error(ssl, static_cast<int>(n)))) {
                    ERR_clear_error();
                    return false;
                }
                return true;  // the read of the request reports the end
            }
        } else {
            n = recv(tcb->socket, tcb->in_end, room, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            note_filled(tcb, n, room);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            if (n <= 0) return true;
        }
        tcb->in_end += n;
        tcb->in_left -= static_cast<int>(n);
        *tcb->in_end = 0;
        if (head_complete(tcb->in_ptr, tcb->in_end)) return true;
    }
}

void set_recv_filled_hook(RecvFilledHook hook) { g_recv_filled_hook = hook; }

void set_request_ended_hook(RecvFilledHook hook) { g_request_ended_hook = hook; }

void reset_buffers_keep_input(TCB* tcb) {
    if (g_request_ended_hook) g_request_ended_hook(tcb);
    tcb->out_ptr = tcb->out_buffer;
    tcb->out_left = kOutUsed;
    compact_input(tcb);
}

void discard_input(size_t count, TCB* tcb) {
    uint8_t scratch[4096];
    while (count > 0) {
        const size_t n = count < sizeof scratch ? count : sizeof scratch;
        nread(scratch, n, tcb);
        count -= n;
    }
}

void reset_buffers(TCB* tcb) {
    tcb->out_ptr = tcb->out_buffer;
    tcb->out_left = kOutUsed;
    set_in_empty(tcb);
}

// ---------------------------------------------------------------------------
// Diagnostics

void DbgDump(const void* data, int length, const char* caption) {
    unsigned len = static_cast<unsigned>(length) & 0xFFFFu;
    const auto* p = static_cast<const uint8_t*>(data);
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    char when[16];
    std::snprintf(when, sizeof when, "%02d:%02d:%02d", lt.tm_hour, lt.tm_min, lt.tm_sec);
    trace("\n%s %s (%d, 0x%04X)\n", when, caption, len, len);
    trace("-----|-------------------------------------|----------------\n");
    for (unsigned off = 0; off < len; off += 16) {
        char line[128];
        int n = std::snprintf(line, sizeof line, "%04X  ", off);
        int hex = 0;
        unsigned end = off + 16 < len ? off + 16 : len;
        for (unsigned i = off; i < end; ++i) {
            hex += std::snprintf(line + n + hex, sizeof line - n - hex, "%02X", p[i]);
            if ((i - off) % 4 == 3) line[n + hex++] = ' ';
        }
        while (hex < 36) line[n + hex++] = ' ';
        n += hex;
        line[n++] = ' ';
        line[n++] = ' ';
        for (unsigned i = off; i < end; ++i) {
            unsigned char c = p[i];
            line[n++] = (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
        }
        line[n++] = '\n';
        line[n] = 0;
        trace("%s", line);
    }
    trace("\n");
}

// ---------------------------------------------------------------------------
// Checked allocation

namespace {
[[noreturn]] void out_of_memory(const char* line, TCB* tcb) {
    trace("%s", line);
    if (tcb) die(6992, "Out of heap memory", tcb);
    raise_fatal();
}
}  // namespace

void* checked_malloc(size_t size, TCB* tcb) {
    void* p = std::malloc(size ? size : 1);
    if (!p) out_of_memory("Out of heap memory (malloc()).\n", tcb);
    return p;
}

void* checked_realloc(void* block, size_t size, TCB* tcb) {
    void* p = std::realloc(block, size ? size : 1);
    if (!p) out_of_memory("Out of heap memory (realloc()).\n", tcb);
    return p;
}

char* checked_strdup(const char* text, TCB* tcb) {
    if (!text) return nullptr;
    char* p = strdup(text);
    if (!p) out_of_memory("Out of heap memory (strdup()).\n", tcb);
    return p;
}
