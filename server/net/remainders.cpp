// A reply's remainder sent from the epoll sets: a worker sends what the
// socket takes when it has room and hands the connection back until it has
// more, so that a client that reads slowly holds a descriptor and a slot,
// never a thread.
#include "connections.h"

#include <sys/socket.h>
#include <unistd.h>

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
