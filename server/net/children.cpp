// What an active connection holds that other threads may end: its socket and
// the program it runs (its CGI child), recorded under one lock so that the
// stop can reset the one and kill the other.
#include "server/net/connections.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "server/core/trace.h"

namespace connections {

namespace {

// kill_all reads an active block's socket under it; detach_socket takes the
// socket out under it.
std::mutex g_socket_lock;

// Forgets a connection's program; its descriptor is the caller's to close.
// Caller holds g_socket_lock.
int take_child_handle(TCB* tcb) {
    const int handle = tcb->cgi_thread;
    tcb->cgi_process = tcb->cgi_thread = 0;
    return handle;
}

}  // namespace

}  // namespace connections

using namespace connections;

int detach_socket(TCB* tcb) {
    if (!g_pool) {
        const int s = tcb->socket;
        tcb->socket = -1;
        return s;
    }
    std::lock_guard<std::mutex> lock(g_socket_lock);
    const int s = tcb->socket;
    tcb->socket = -1;
    return s;
}

void record_child(TCB* tcb, int pid, int handle) {
    std::lock_guard<std::mutex> lock(g_socket_lock);
    if (tcb->cgi_event < 0) tcb->cgi_event = eventfd(0, EFD_CLOEXEC);
    tcb->cgi_process = pid;
    tcb->cgi_thread = handle;
}

void forget_child(TCB* tcb) {
    int handle;
    {
        std::lock_guard<std::mutex> lock(g_socket_lock);
        handle = take_child_handle(tcb);
    }
    if (handle > 0) close(handle);
}

void hard_close(int& sock) {
    if (sock == -1) return;
    linger lg{1, 0};
    setsockopt(sock, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(sock);
    if (tracing(kTraceSockets)) trace("Socket %d hard-closed, RST sent.\n", sock);
    sock = -1;
}

void kill_all() {
    if (!g_pool) return;
    std::lock_guard<std::mutex> sockets(g_socket_lock);
    for (Shard& sh : g_pool.load()->shards) {
        std::lock_guard<std::mutex> lock(sh.lock);
        for (Slot* s = sh.head; s; s = s->shard_next) {
            // A reply's remainder still going out is cut too.
            if (s->state != SlotState::kActive && !(s->state == SlotState::kWaiting && s->draining)) continue;
            if (!s->block) {
                // A parked remainder: no worker is inside a call on it.
                linger lg{1, 0};
                setsockopt(s->sock, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
                shutdown(s->sock, SHUT_RDWR);
                continue;
            }
            TCB* t = tcb_of(s);
            // The worker may be inside a call on this socket: reset and shut it
            // down so that the call fails at once, and let the worker close the
            // descriptor, which could otherwise be reused under it.
            if (t->socket >= 0) {
                linger lg{1, 0};
                setsockopt(t->socket, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
                shutdown(t->socket, SHUT_RDWR);
                if (tracing(kTraceSockets)) trace("Socket %d hard-closed, RST sent.\n", t->socket);
            }
            if (t->cgi_process > 0) {
                kill(-t->cgi_process, SIGKILL);
                if (const int handle = take_child_handle(t); handle > 0) close(handle);
                uint64_t one = 1;
                if (t->cgi_event >= 0 && write(t->cgi_event, &one, sizeof one) < 0) {
                }
            }
        }
    }
}
