// The open connections' states, the pending list, and the epoll sets with
// their seats: where a kept connection waits for its next request head.
#include "server/net/connections.h"

#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/trace.h"
#include "server/net/netio.h"

namespace connections {

char g_pending_tag, g_stop_tag;

namespace {

// The seat a worker took last (it keeps it while held).
thread_local int t_seat = 0;

// The set a connection registers in: the worker's own unless another set
// with a worker waiting in it holds fewer connections. A set without one is
// looked at only by the sweeper, every few milliseconds.
int lightest_set() {
    Pool& q = *g_pool.load();
    int best = t_seat;
    // A held worker's seat may have passed to another, or be empty.
    auto seated = [&q](int i) {
        return q.occupants[static_cast<size_t>(i)].load(std::memory_order_relaxed) != nullptr;
    };
    int least = seated(best) ? q.set_load[best].load(std::memory_order_relaxed) : INT_MAX;
    for (int i = 0; i < static_cast<int>(q.sets.size()) && least > 0; ++i) {
        if (!seated(i)) continue;
        const int load = q.set_load[i].load(std::memory_order_relaxed);
        if (load < least) {
            best = i;
            least = load;
        }
    }
    return best;
}

// Watches the socket for readiness. It is registered once, edge-triggered:
// each arrival is reported, claim() notes those that come while it is
// served, and a read that filled its room (a plain one, or the SSL
// library's) marks the bytes it may have left.
// A remainder waiting for room is watched for that too, only while it
// waits: every acknowledged reply would report room to the others.
void arm(Slot* s, bool out = false) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    if (out) ev.events |= EPOLLOUT;
    ev.data.ptr = s;
    if (s->registered) {
        // A change of the events looks at the socket again: room that came
        // since the last send is reported.
        if (out != s->watching_out && epoll_ctl(set_of(s), EPOLL_CTL_MOD, s->sock, &ev) == 0)
            s->watching_out = out;
        return;
    }
    s->set = static_cast<uint8_t>(lightest_set());
    if (epoll_ctl(set_of(s), EPOLL_CTL_ADD, s->sock, &ev) == 0) {
        s->registered = true;
        s->watching_out = out;
        g_pool.load()->set_load[s->set].fetch_add(1, std::memory_order_relaxed);
    }
}

// A worker hands back a kept connection whose next head is not in yet. The
// wait for the whole head is bounded by RecvTimeout, a handshake by
// SSLHandshakeTimeout. False when bytes may
// have come that no report will announce: the caller looks again.
bool park(Slot* s, bool fresh_wait) {
    Pool& q = *g_pool.load();
    if (!q.exit) {
        const TCB* t = tcb_of(s);
        const bool handshaking = t->is_ssl && !t->ssl_active;
        if (handshaking) {
            // A handshake has a bound of its own, however it trickles in.
            if (!s->handshake_timed) s->deadline = now_ms() + g_config.handshake_timeout;
            s->handshake_timed = true;
        } else if (fresh_wait) {
            s->deadline = now_ms() + g_config.recv_timeout;
        }
        // Its last read filled its room: the rest is read before anything
        // is stowed.
        if (s->unread) {
            s->unread = false;
            return false;
        }
        // Between requests the block goes back to the pool: the connection
        // waits with what it carries, under a kilobyte, not 63. A handshake
        // keeps it, as its library's callbacks are given the block.
        Parked* stowed = handshaking ? nullptr : stow(t);
        Shard& sh = shard_of(s);
        std::lock_guard<std::mutex> lock(sh.lock);
        if (s->again || s->unread) {
            s->again = s->unread = false;
            drop_stowed(stowed);
            return false;
        }
        // Waiting for its next request with none of it in, it holds nothing
        // its address's share bounds.
        if (fresh_wait && s->between && !handshaking && t->in_ptr == t->in_end) release_place(s);
        if (stowed) park_block(s, stowed);
        shift(sh, s, SlotState::kWaiting);
        // Armed under the lock: the stop closes waiting blocks under it.
        arm(s);
        return true;
    }
    int sock = detach_socket(tcb_of(s));
    hard_close(sock);
    deactivate(tcb_of(s));
    return true;
}

}  // namespace

Shard& shard_of(const Slot* s) { return g_pool.load()->shards[s->shard]; }

// Puts a block in a state, keeping its shard's counts. Caller holds the lock.
void shift(Shard& sh, Slot* s, SlotState to) {
    auto count = [&sh](SlotState state, int by) {
        if (state == SlotState::kActive) sh.active += by;
        if (state == SlotState::kWaiting) sh.waiting += by;
    };
    count(s->state, -1);
    count(to, 1);
    s->state = to;
}

// A new connection (its place taken) joins the open ones, pending.
void enroll(Slot* s) {
    Pool& q = *g_pool.load();
    Shard& sh = q.shards[s->shard];
    std::memcpy(&s->address, tcb_of(s)->client_ip, 4);
    join_share(s);
    std::lock_guard<std::mutex> lock(sh.lock);
    s->state = SlotState::kPending;
    s->sock = tcb_of(s)->socket;
    s->placed = true;  // taken at its admission
    s->between = false;
    s->again = false;
    s->shard_prev = nullptr;
    s->shard_next = sh.head;
    if (sh.head) sh.head->shard_prev = s;
    sh.head = s;
}

// The connection has ended: it leaves the open ones.
void withdraw(Slot* s) {
    Shard& sh = shard_of(s);
    std::lock_guard<std::mutex> lock(sh.lock);
    shift(sh, s, SlotState::kFree);
    if (s->registered) g_pool.load()->set_load[s->set].fetch_sub(1, std::memory_order_relaxed);
    if (s->shard_prev)
        s->shard_prev->shard_next = s->shard_next;
    else
        sh.head = s->shard_next;
    if (s->shard_next) s->shard_next->shard_prev = s->shard_prev;
    s->shard_next = s->shard_prev = nullptr;
    g_pool.load()->open.fetch_sub(1, std::memory_order_relaxed);
    release_place(s);
    leave_share(s);
}

// Ends a connection that no worker holds, as the server stops.
void close_unserved(Slot* s) {
    if (s->parked && !unstow(s)) {
        // No memory for its block as the server stops: only the socket goes.
        hard_close(s->sock);
        return;
    }
    TCB* t = tcb_of(s);
    drop_remainder(s);
    delete s->body;
    s->body = nullptr;
    s->gathering = false;
    withdraw(s);
    hard_close(t->socket);
    recycle(t);
}

// Moves a block from one state to another; false when it was not in `from`
// (another thread moved it first).
bool move_state(Slot* s, SlotState from, SlotState to) {
    Shard& sh = shard_of(s);
    std::lock_guard<std::mutex> lock(sh.lock);
    if (s->state != from) return false;
    shift(sh, s, to);
    return true;
}

// Claims a waiting block for a worker or the pending list. A report for a
// block in another state means bytes came in after it was claimed: its
// owner looks again before it parks it.
bool claim(Slot* s, SlotState to, bool unpark) {
    Shard& sh = shard_of(s);
    std::lock_guard<std::mutex> lock(sh.lock);
    if (s->state != SlotState::kWaiting) {
        s->again = true;
        return false;
    }
    if (unpark && s->parked && !unstow(s)) {
        // No memory for its block: the sweeper ends its wait soon.
        s->deadline = 0;
        return false;
    }
    retake_place(s);
    shift(sh, s, to);
    return true;
}

// Its owner alone looks at a claimed connection's block: no lock to give it one.
bool with_block(Slot* s) {
    if (!s->parked || unstow(s)) return true;
    Shard& sh = shard_of(s);
    std::lock_guard<std::mutex> lock(sh.lock);
    s->deadline = 0;
    shift(sh, s, SlotState::kWaiting);
    return false;
}

// The first pending block, or null; `more` tells whether others are left.
TCB* take_pending(bool* more) {
    Pool& q = *g_pool.load();
    if (more) *more = false;
    // Every idle worker looks here first: an empty list costs no lock.
    if (q.pending.load(std::memory_order_acquire) == 0) return nullptr;
    std::lock_guard<std::mutex> lock(q.pending_lock);
    TCB* t = q.pending_head;
    if (more) *more = t && t->next;
    if (!t) return nullptr;
    q.pending_head = t->next;
    if (q.pending_head)
        q.pending_head->prev = nullptr;
    else
        q.pending_tail = nullptr;
    t->next = t->prev = nullptr;
    --q.pending;
    return t;
}

void signal_fd(int fd) {
    uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

int set_of(const Slot* s) { return g_pool.load()->sets[s->set]; }

// Parks a connection, unless a whole head has come meanwhile: false then,
// and the caller serves it.
bool hand_back(Slot* s, bool fresh_wait) {
    while (!park(s, fresh_wait)) {
        fresh_wait = false;
        if (request_head_ready(tcb_of(s))) return false;
    }
    return true;
}

bool park_for_room(Slot* s, bool out) {
    // A reply's remainder needs only the socket and the carried parts: the
    // request has ended, so a slow reader waits without its 63 KB block. A
    // body's wait keeps it, as its request goes on once the body is in.
    Parked* stowed = nullptr;
    if (out && !s->gathering) {
        const TCB* t = tcb_of(s);
        if (!t->is_ssl || t->ssl_active) stowed = stow(t);
    }
    Shard& sh = shard_of(s);
    std::lock_guard<std::mutex> lock(sh.lock);
    if (s->again) {
        s->again = false;
        drop_stowed(stowed);
        return false;
    }
    if (stowed) park_block(s, stowed);
    shift(sh, s, SlotState::kWaiting);
    arm(s, out);
    return true;
}

void watch_requests(Slot* s) {
    if (s->watching_out) arm(s, false);
}

void note_recv_filled(TCB* t) { slot_of(t)->unread = true; }

void note_request_ended(TCB* t) { slot_of(t)->between = true; }

// Waits on the bench until a seat is free; the seat's set, or -1 when the
// server stops.
int take_seat(Worker& w) {
    Pool& q = *g_pool.load();
    std::unique_lock<std::mutex> lock(q.roster_lock);
    auto free_seat = [&q] { return std::find(q.occupants.begin(), q.occupants.end(), nullptr); };
    q.bench.wait(lock, [&] { return q.exit || free_seat() != q.occupants.end(); });
    if (q.exit) return -1;
    const auto seat = free_seat();
    *seat = &w;
    w.seat = t_seat = static_cast<int>(seat - q.occupants.begin());
    return q.sets[static_cast<size_t>(w.seat)];
}

void append_pending(TCB* t) {
    Pool& q = *g_pool.load();
    {
        std::lock_guard<std::mutex> lock(q.pending_lock);
        t->next = nullptr;
        t->prev = q.pending_tail;
        if (q.pending_tail)
            q.pending_tail->next = t;
        else
            q.pending_head = t;
        q.pending_tail = t;
        ++q.pending;
        grow_if_due();
    }
    signal_fd(q.pending_fd);
}

void open_sets() {
    Pool& q = *g_pool.load();
    cpu_set_t cpus;
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    q.pending_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    q.stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool made = q.pending_fd >= 0 && q.stop_fd >= 0;
    for (int i = 0; made && i < std::clamp(cores, 1, kMaxSets); ++i) {
        const int set = epoll_create1(EPOLL_CLOEXEC);
        if (set < 0) {
            made = false;
            break;
        }
        q.sets.push_back(set);
        epoll_event ev{};
        // A pending connection wakes one idle worker, whichever set it is in.
        ev.data.ptr = &g_pending_tag;
        ev.events = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;
        epoll_ctl(set, EPOLL_CTL_ADD, q.pending_fd, &ev);
        ev.events = EPOLLIN;
        ev.data.ptr = &g_stop_tag;
        epoll_ctl(set, EPOLL_CTL_ADD, q.stop_fd, &ev);
    }
    if (!made) {
        trace("Failed to create work queue semaphore, code=%d\n", errno);
        raise_fatal();
    }
    q.occupants = std::vector<std::atomic<Worker*>>(q.sets.size());
    q.sweeper = std::thread(sweeper_main);
}

// Resets every connection still waiting. Once no worker runs, nothing else
// holds one, and their blocks are freed; otherwise a late worker may still
// hold a readiness report naming one, and only the sockets are reset.
void close_waiting(bool free_blocks) {
    Pool& q = *g_pool.load();
    for (Shard& sh : q.shards) {
        std::vector<Slot*> left;
        {
            std::lock_guard<std::mutex> lock(sh.lock);
            for (Slot* s = sh.head; s; s = s->shard_next) {
                if (s->state != SlotState::kWaiting) continue;
                // While it waits no worker owns it: its socket is still its own.
                if (!free_blocks)
                    shutdown(s->sock, SHUT_RDWR);
                else
                    left.push_back(s);
            }
        }
        for (Slot* s : left) close_unserved(s);
    }
}

}  // namespace connections
