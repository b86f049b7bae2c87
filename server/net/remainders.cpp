// A reply's remainder sent from the epoll sets, and a request body received
// there: a worker moves what the socket has room or bytes for and hands the
// connection back until it has more, so that a client that reads or sends
// slowly holds a descriptor and a slot, never a thread.
#include "server/net/connections.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "server/core/config.h"
#include "server/core/counters.h"
#include "server/core/trace.h"
#include "server/net/netio.h"

namespace connections {

namespace {

// Receives what has come without waiting, as recv does; through the SSL
// library on a secure connection (its socket never blocks).
ssize_t receive_now(TCB* t, char* dest, size_t want) {
    if (!t->ssl_active || !t->ssl_connection) return recv(t->socket, dest, want, MSG_DONTWAIT);
    SSL* ssl = static_cast<SSL*>(t->ssl_connection);
    ERR_clear_error();
    const int n = SSL_read(ssl, dest, static_cast<int>(want));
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

bool gather(Slot* s) {
    TCB* t = tcb_of(s);
    char piece[16384];
    for (;;) {
        if (g_pool.load()->exit) {
            delete s->body;
            s->body = nullptr;
            s->gathering = false;
            abort_connection(s);
            return true;
        }
        bool ended = false;
        while (s->gather_left > 0 && !ended) {
            const size_t want =
                s->gather_left < sizeof piece ? static_cast<size_t>(s->gather_left) : sizeof piece;
            const ssize_t n = receive_now(t, piece, want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            // The end or a failure: the method's own read meets it after
            // what came.
            if (n <= 0) {
                ended = true;
                break;
            }
            s->body->append(piece, static_cast<size_t>(n));
            s->gather_left -= static_cast<uint64_t>(n);
            s->window_moved += static_cast<uint64_t>(n);
        }
        if (ended || s->gather_left == 0) {
            publish_body(t, std::move(*s->body));
            delete s->body;
            s->body = nullptr;
            s->gathering = false;
            return false;
        }
        if (park_for_room(s, false)) return true;
    }
}

void drop_remainder(Slot* s) {
    if (!s->draining) return;
    if (s->reply && s->reply->fd >= 0) close(s->reply->fd);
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
