// A reply's remainder sent from the epoll sets, and a request body received
// there: a worker moves what the socket has room or bytes for and hands the
// connection back until it has more, so that a client that reads or sends
// slowly holds a descriptor and a slot, never a thread.
#include "connections.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "config.h"
#include "counters.h"
#include "netio.h"
#include "trace.h"

namespace connections {

namespace {

// The connection ends at once: the remainder is given up.
void abort_connection(Slot* s) {
    TCB* t = tcb_of(s);
    drop_remainder(s);
    int sock = detach_socket(t);
    hard_close(sock);
    deactivate(t);
}

}  // namespace

void close_after_reply(Slot* s) {
    TCB* t = tcb_of(s);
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
            const ssize_t n = recv(t->socket, piece, want, MSG_DONTWAIT);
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
    close(s->reply_fd);
    s->reply_fd = -1;
    s->draining = false;
}

bool send_remainder(Slot* s) {
    TCB* t = tcb_of(s);
    for (;;) {
        if (g_pool.load()->exit) {
            abort_connection(s);
            return true;
        }
        switch (pump_file(t->socket, s->reply_fd, &s->reply_pos, &s->reply_left, &s->window_moved)) {
            case Pumped::kOut:
                drop_remainder(s);
                set_blocking(t->socket);
                watch_requests(s);
                if (!s->close_after) return false;
                close_after_reply(s);
                return true;
            case Pumped::kFailed:
                if (g_counters) ++g_counters->network_errors;
                if (tracing(kTraceSockets))
                    trace("sendfile() on sock %d failed, code = %d\n", t->socket, errno);
                abort_connection(s);
                return true;
            case Pumped::kBlocked:
                if (park_for_room(s)) return true;
                break;  // room came meanwhile
        }
    }
}

}  // namespace connections
