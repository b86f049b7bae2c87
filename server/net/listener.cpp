#include "listener.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config.h"
#include "control_queue.h"
#include "counters.h"
#include "errors.h"
#include "events.h"
#include "fault.h"
#include "hooks.h"
#include "logfiles.h"
#include "netio.h"
#include "process.h"
#include "text.h"
#include "trace.h"

namespace {

using namespace std::chrono_literals;

constexpr int kMaxWorkers = 1024;
constexpr int kSemaphoreMax = 128;
constexpr uint32_t kLoopback = 0x7F000001;        // 127.0.0.1, host order
constexpr unsigned kOtherException = 0xE06D7363;  // a C++ exception in the clean-up

// Where a control block stands. Guarded by its shard's lock.
enum class SlotState : uint8_t {
    kPending,  // queued for a worker
    kActive,   // a worker runs its transaction
    kWaiting,  // between requests, its socket in the epoll set
    kFree,     // its connection has ended
};

struct Slot;
struct Worker;

// A control block of the pool and its slot.
struct Block {
    TCB tcb;  // first: the pool's TCB* is its Block*
    Slot* slot;
};

// What the network layer keeps beside a control block. The epoll set's
// reports name slots, and a report can still be on its way to a worker when
// its connection ends: slots are therefore never freed (they are small), only
// reused, and each keeps its shard for good.
struct Slot {
    Block* block;
    Slot* next_free;
    Slot* shard_next;  // the open connections of its shard
    Slot* shard_prev;
    uint64_t deadline;  // ms (monotonic) at which a wait for a request head ends
    SlotState state;
    uint8_t shard;
    uint8_t set;      // the epoll set it is in, once registered
    bool registered;  // in an epoll set
    // A readiness report came while it was not waiting. Guarded by the lock.
    bool again;
    // Its last read filled its room: the socket may hold more. Its owner's.
    bool unread;
    bool started;     // the transaction loop has run on it once
};

Slot* slot_of(TCB* t) { return reinterpret_cast<Block*>(t)->slot; }
TCB* tcb_of(Slot* s) { return &s->block->tcb; }

// The coarse clock is enough for these waits (tens of ms and more), and
// costs no counter read on the request path.
uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// A set a core, up to eight. More split a moderate load so thinly that
// their workers sleep and are woken for nearly every request, and a wake-up
// costs more than serving a small file (in a virtual machine most of all).
constexpr int kMaxSets = 8;

// The open connections are spread over shards so that workers moving them
// between states seldom meet on one lock.
constexpr int kShards = 16;
struct alignas(64) Shard {
    std::mutex lock;
    Slot* head = nullptr;
    int active = 0;
    int waiting = 0;
};

// Tags of the two wakes in every epoll set (their addresses are the event data).
char g_pending_tag, g_stop_tag;

struct Queue {
    std::mutex pending_lock, dead_lock;
    Shard shards[kShards];
    // Idle workers wait in these sets, one worker a set: for the next head of
    // a waiting connection of their set, for a pending connection (a wake on
    // pending_fd, which is in every set), for a new connection (the
    // listening sockets are in every set) or for the stop. A connection
    // joins the set holding the fewest when it is first parked, and stays.
    std::vector<int> sets;
    // Connections registered in each set. A new one joins the emptiest, so
    // that a burst accepted by one worker is not served by that one alone.
    std::atomic<int> set_load[kMaxSets] = {};
    int pending_fd = -1;
    int stop_fd = -1;
    // Ends the waits that pass RecvTimeout.
    std::thread sweeper;
    std::mutex sweep_lock;
    std::condition_variable sweep_cv;
    TCB* pending_head = nullptr;
    TCB* pending_tail = nullptr;
    std::atomic<int> pending{0};  // changed under pending_lock; read without it
    TCB* dead_head = nullptr;
    std::vector<std::thread> workers;  // guarded by pending_lock
    // The running workers, for the sweeper, and the seats: a seat is a set
    // and the worker waiting in it, about one a core. A worker held by one
    // connection gives its seat up, and an idle worker on the bench takes it.
    std::mutex roster_lock;
    std::condition_variable bench;
    std::vector<Worker*> roster;
    // A seat's worker, or null. Changed under the roster lock; read without it
    // to choose the set a new wait joins.
    std::vector<std::atomic<Worker*>> occupants;
    std::atomic<int> live_workers{0};
    std::atomic<int> open{0};  // every connection with a block: what admission counts
    // Written under pending_lock; read without it to skip taking it.
    std::atomic<uint32_t> last_growth{0};
    std::atomic<bool> grown_once{false};
    std::atomic<bool> limit_reached{false};
    std::atomic<int> backlogged{0};  // in the workers' backlogs
    std::atomic<bool> exit{false};
};

// Ready connections one epoll report brought a worker beyond the one it
// serves. It serves them itself, one after the other, rather than waking
// others for them; the sweeper hands them to the pool when the one being
// served keeps the worker.
constexpr int kBatch = 16;
constexpr uint64_t kBacklogMs = 10;
struct Worker {
    std::mutex lock;
    Slot* backlog[kBatch];
    int first = 0;              // guarded by lock
    std::atomic<int> count{0};  // changed under lock; only the worker adds, so it reads 0 without
    // While serving: the ms it began, shifted left once, with the low bit set
    // once it gave its seat up (held). 0 while not serving. Its own word, so
    // that a request costs the worker no lock here.
    std::atomic<uint64_t> serving{0};
    int seat = -1;  // guarded by the roster lock
};

// Published once the queue exists; the status and the dispatchers look at it
// from other threads.
std::atomic<Queue*> g_queue{nullptr};
ConnectionHandler g_connection_handler = nullptr;

// kill_all reads an active block's socket under it; detach_socket takes the
// socket out under it.
std::mutex g_socket_lock;

std::mutex g_dispatcher_lock;
std::vector<std::thread> g_dispatchers;

// Process-lifetime copies of settings that control blocks point at without
// owning them; a reload may replace the configuration under a kept connection.
const char* interned(const std::string& text) {
    static std::mutex m;
    static std::set<std::string> texts;
    std::lock_guard<std::mutex> lock(m);
    return texts.insert(text).first->c_str();
}

unsigned long block_id(const TCB* tcb) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(tcb));
}

// Finished blocks are kept for the next connections: a fresh block costs a
// 63 KB allocation, and its buffers need no clearing.
constexpr int kMaxFreeBlocks = 1024;
std::mutex g_free_lock;
Block* g_free_blocks = nullptr;  // linked through their slot field
int g_free_count = 0;
Slot* g_free_slots = nullptr;
unsigned g_slots_made = 0;

// What zero_tcb leaves: buffers, only read after being written, and long
// texts, emptied by their first byte as between the requests of a kept
// connection. In the block's order.
struct Kept {
    size_t at, size;
    bool text;
};
#define TCB_TEXT(f) Kept{offsetof(TCB, f), sizeof(TCB::f), true}
#define TCB_BUFFER(f) Kept{offsetof(TCB, f), sizeof(TCB::f), false}
constexpr Kept kKept[] = {
    TCB_TEXT(url),      TCB_TEXT(url_params),      TCB_TEXT(query_string), TCB_TEXT(accept),
    TCB_TEXT(referer),  TCB_TEXT(location),        TCB_TEXT(norm_url),     TCB_TEXT(cgi_script_name),
    TCB_BUFFER(ranges), TCB_TEXT(work_buffer),     TCB_BUFFER(out_buffer), TCB_BUFFER(in_buffer),
    TCB_TEXT(request_buffer),
};
#undef TCB_TEXT
#undef TCB_BUFFER
constexpr bool in_order() {
    size_t end = 0;
    for (const Kept& k : kKept) {
        if (k.at < end) return false;
        end = k.at + k.size;
    }
    return end <= sizeof(TCB);
}
static_assert(in_order());

// Zeroes a reused block but for what kKept names: a new connection's block
// costs less to clear.
void zero_tcb(TCB* t) {
    auto* base = reinterpret_cast<unsigned char*>(t);
    size_t from = 0;
    for (const Kept& k : kKept) {
        std::memset(base + from, 0, k.at - from);
        if (k.text) base[k.at] = 0;
        from = k.at + k.size;
    }
    std::memset(base + from, 0, sizeof(TCB) - from);
}

// Each thread keeps the last few slots it freed, blocks and all, for its
// next connections: no shared lock, and the block's lines are still in its
// cache when it is cleared. What a thread keeps goes back when it ends.
constexpr int kStashed = 4;
struct Stash {
    Slot* slots[kStashed];
    int count = 0;
    ~Stash();
};
thread_local Stash t_stash;

void free_globally(Slot* s, Block* b);

Stash::~Stash() {
    while (count) {
        Slot* s = slots[--count];
        Block* b = s->block;
        s->block = nullptr;
        free_globally(s, b);
    }
}

// A slot with a zeroed block, or null when there is no memory for one.
Slot* new_slot() {
    Slot* s = nullptr;
    Block* b = nullptr;
    if (t_stash.count) {
        s = t_stash.slots[--t_stash.count];
        b = s->block;
    } else {
        std::lock_guard<std::mutex> lock(g_free_lock);
        if ((s = g_free_slots)) g_free_slots = s->next_free;
        if ((b = g_free_blocks)) {
            g_free_blocks = reinterpret_cast<Block*>(b->slot);
            --g_free_count;
        }
        if (!s && (s = new (std::nothrow) Slot{})) s->shard = static_cast<uint8_t>(g_slots_made++ % kShards);
    }
    if (b)
        zero_tcb(&b->tcb);
    else
        b = static_cast<Block*>(std::calloc(1, sizeof(Block)));
    if (!s || !b) {
        std::lock_guard<std::mutex> lock(g_free_lock);
        if (s) {
            s->next_free = g_free_slots;
            g_free_slots = s;
        }
        std::free(b);
        return nullptr;
    }
    b->slot = s;
    s->block = b;
    s->next_free = s->shard_next = s->shard_prev = nullptr;
    s->deadline = 0;
    s->registered = s->started = s->unread = false;
    return s;
}

void free_globally(Slot* s, Block* b) {
    std::lock_guard<std::mutex> lock(g_free_lock);
    s->next_free = g_free_slots;
    g_free_slots = s;
    if (g_free_count < kMaxFreeBlocks) {
        b->slot = reinterpret_cast<Slot*>(g_free_blocks);
        g_free_blocks = b;
        ++g_free_count;
        return;
    }
    std::free(b);
}

// Returns a slot and its block, whose owned resources are released.
void discard_slot(Slot* s) {
    if (t_stash.count < kStashed) {
        t_stash.slots[t_stash.count++] = s;  // keeps its block
        return;
    }
    Block* b = s->block;
    s->block = nullptr;
    free_globally(s, b);
}

// The release sequence of a block without freeing the block itself.
void release_owned(TCB* t);

void recycle(TCB* t) {
    release_owned(t);
    discard_slot(slot_of(t));
}

void worker_main();
void append_pending(TCB* t);
void bury(TCB* t);

// New connections are accepted by the workers, from their epoll sets.
struct Intake;
Intake* intake_of(void* tag);
TCB* admitted_block(int sock, bool ssl, const sockaddr_in& client, const sockaddr_in& local, int port);
TCB* accept_one(Intake& in);
void end_rests();

// ---- The open connections and their states ----

Shard& shard_of(const Slot* s) { return g_queue.load()->shards[s->shard]; }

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
    Queue& q = *g_queue.load();
    Shard& sh = q.shards[s->shard];
    std::lock_guard<std::mutex> lock(sh.lock);
    s->state = SlotState::kPending;
    s->again = false;
    s->shard_prev = nullptr;
    s->shard_next = sh.head;
    if (sh.head) sh.head->shard_prev = s;
    sh.head = s;
}

// An admitted connection counts as open from its admission on, so that the
// next admission sees it before its block exists.
void take_place() {
    if (Queue* q = g_queue.load()) q->open.fetch_add(1, std::memory_order_relaxed);
}

void give_back_place() {
    if (Queue* q = g_queue.load()) q->open.fetch_sub(1, std::memory_order_relaxed);
}

// The connection has ended: it leaves the open ones.
void withdraw(Slot* s) {
    Shard& sh = shard_of(s);
    std::lock_guard<std::mutex> lock(sh.lock);
    shift(sh, s, SlotState::kFree);
    if (s->registered) g_queue.load()->set_load[s->set].fetch_sub(1, std::memory_order_relaxed);
    if (s->shard_prev)
        s->shard_prev->shard_next = s->shard_next;
    else
        sh.head = s->shard_next;
    if (s->shard_next) s->shard_next->shard_prev = s->shard_prev;
    s->shard_next = s->shard_prev = nullptr;
    g_queue.load()->open.fetch_sub(1, std::memory_order_relaxed);
}

// Ends a connection that no worker holds, as the server stops.
void close_unserved(Slot* s) {
    TCB* t = tcb_of(s);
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
bool claim(Slot* s, SlotState to) {
    Shard& sh = shard_of(s);
    std::lock_guard<std::mutex> lock(sh.lock);
    if (s->state != SlotState::kWaiting) {
        s->again = true;
        return false;
    }
    shift(sh, s, to);
    return true;
}

// Caller holds pending_lock.
void grow_pool(int n) {
    Queue& q = *g_queue.load();
    if (q.limit_reached) return;
    int created = static_cast<int>(q.workers.size());
    int target = created + n;
    int max_threads = static_cast<int>(g_config.max_threads);
    if (target > max_threads) {
        q.limit_reached = true;
        trace("Reached configured worker thread limit of %d\n", max_threads);
        target = max_threads;
    }
    if (target > kMaxWorkers) {
        q.limit_reached = true;
        trace("Reached absolute worker thread limit of %d\n", kMaxWorkers);
        target = kMaxWorkers;
    }
    while (static_cast<int>(q.workers.size()) < target) {
        q.live_workers.fetch_add(1);
        try {
            q.workers.emplace_back(worker_main);
        } catch (...) {
            q.live_workers.fetch_sub(1);
            break;
        }
    }
}

// The pool grows when enough connections wait for a worker, in the pending
// list or in the backlogs, at most once in 5 s.
bool growth_due(const Queue& q) {
    return !q.limit_reached && q.pending + q.backlogged >= static_cast<int>(g_config.thread_creation_threshold) &&
           (!q.grown_once || tcb_ticks() - q.last_growth > 5000);
}

// Caller holds pending_lock.
void grow_if_due() {
    Queue& q = *g_queue.load();
    if (!growth_due(q)) return;
    q.last_growth = tcb_ticks();
    q.grown_once = true;
    grow_pool(static_cast<int>(g_config.thread_creation_increment));
}

// The first pending block, or null; `more` tells whether others are left.
TCB* take_pending(bool* more = nullptr) {
    Queue& q = *g_queue.load();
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

// The seat a worker took last (it keeps it while held).
thread_local int t_seat = 0;

int set_of(const Slot* s) { return g_queue.load()->sets[s->set]; }

// The set a connection registers in: the worker's own unless another set
// with a worker waiting in it holds fewer connections. A set without one is
// looked at only by the sweeper, every few milliseconds.
int lightest_set() {
    Queue& q = *g_queue.load();
    int best = t_seat;
    // A held worker's seat may have passed to another, or be empty.
    auto seated = [&q](int i) { return q.occupants[static_cast<size_t>(i)].load(std::memory_order_relaxed) != nullptr; };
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
void arm(Slot* s) {
    if (s->registered) return;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.ptr = s;
    s->set = static_cast<uint8_t>(lightest_set());
    if (epoll_ctl(set_of(s), EPOLL_CTL_ADD, tcb_of(s)->socket, &ev) == 0) {
        s->registered = true;
        g_queue.load()->set_load[s->set].fetch_add(1, std::memory_order_relaxed);
    }
}

// A worker hands back a kept connection whose next head is not in yet. The
// wait for the whole head is bounded by RecvTimeout. False when bytes may
// have come that no report will announce: the caller looks again.
bool park(Slot* s, bool fresh_wait) {
    Queue& q = *g_queue.load();
    if (!q.exit) {
        if (fresh_wait) s->deadline = now_ms() + g_config.recv_timeout;
        Shard& sh = shard_of(s);
        std::lock_guard<std::mutex> lock(sh.lock);
        if (s->again || s->unread) {
            s->again = s->unread = false;
            return false;
        }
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

// Parks a connection, unless a whole head has come meanwhile: false then,
// and the caller serves it.
bool hand_back(Slot* s, bool fresh_wait) {
    while (!park(s, fresh_wait)) {
        fresh_wait = false;
        if (request_head_ready(tcb_of(s))) return false;
    }
    return true;
}

void note_recv_filled(TCB* t) { slot_of(t)->unread = true; }

// Queues the connections whose wait is over; their reads then see the end.
void expire_waits() {
    Queue& q = *g_queue.load();
    std::vector<Slot*> due;
    const uint64_t now = now_ms();
    for (Shard& sh : q.shards) {
        std::lock_guard<std::mutex> lock(sh.lock);
        for (Slot* s = sh.head; s; s = s->shard_next) {
            if (s->state != SlotState::kWaiting || s->deadline > now) continue;
            shift(sh, s, SlotState::kPending);
            epoll_event none{};
            epoll_ctl(set_of(s), EPOLL_CTL_MOD, tcb_of(s)->socket, &none);
            due.push_back(s);
        }
    }
    for (Slot* s : due) {
        shutdown(tcb_of(s)->socket, SHUT_RD);
        append_pending(tcb_of(s));
    }
}

// A worker that has served one connection for kBacklogMs is held by it: its
// backlog goes to the pool, which grows by its rule if the pending
// connections call for it, and its seat to a worker on the bench.
void look_after_workers() {
    Queue& q = *g_queue.load();
    const uint64_t now = now_ms();
    std::vector<Slot*> taken;
    {
        std::lock_guard<std::mutex> roster(q.roster_lock);
        for (Worker* w : q.roster) {
            uint64_t serving = w->serving.load(std::memory_order_acquire);
            // A start after `now` was read is not a long one.
            if (!serving || now < (serving >> 1) + kBacklogMs) continue;
            {
                std::lock_guard<std::mutex> lock(w->lock);
                for (; w->count; --w->count) {
                    taken.push_back(w->backlog[w->first]);
                    w->first = (w->first + 1) % kBatch;
                    --q.backlogged;
                }
            }
            // Fails when the worker has finished meanwhile: it keeps its seat.
            if (!(serving & 1) && w->serving.compare_exchange_strong(serving, serving | 1)) {
                q.occupants[static_cast<size_t>(w->seat)] = nullptr;
                w->seat = -1;
                q.bench.notify_one();
            }
        }
    }
    for (Slot* s : taken) append_pending(tcb_of(s));
}

// The connections of a seat left empty meanwhile (its worker held, none on
// the bench) that have a request: they go to the pool. New connections are
// taken here only while no seat has a worker: the listening sockets are in
// every set, and a seated worker accepts them itself, without the wait for
// this sweep and the hand-over through the pending queue.
void serve_orphans() {
    Queue& q = *g_queue.load();
    std::vector<int> vacant;
    {
        std::lock_guard<std::mutex> roster(q.roster_lock);
        for (size_t i = 0; i < q.occupants.size(); ++i)
            if (!q.occupants[i]) vacant.push_back(q.sets[i]);
    }
    const bool none_seated = vacant.size() == q.occupants.size();
    epoll_event events[kBatch];
    for (int set : vacant) {
        int n;
        while ((n = epoll_wait(set, events, kBatch, 0)) > 0) {
            for (int i = 0; i < n; ++i) {
                void* tag = events[i].data.ptr;
                // A pending wake also reached a set with a worker.
                if (tag == &g_pending_tag || tag == &g_stop_tag) continue;
                if (Intake* in = intake_of(tag)) {
                    // No seated worker accepts meanwhile: admit what is
                    // waiting, for the pool (or refuse it).
                    for (int k = 0; none_seated && k < kBatch; ++k) {
                        TCB* t = accept_one(*in);
                        if (!t) break;
                        append_pending(t);
                    }
                    continue;
                }
                auto* s = static_cast<Slot*>(tag);
                if (claim(s, SlotState::kPending)) append_pending(tcb_of(s));
            }
            if (n < kBatch) break;
        }
    }
}

// Waits on the bench until a seat is free; the seat's set, or -1 when the
// server stops.
int take_seat(Worker& w) {
    Queue& q = *g_queue.load();
    std::unique_lock<std::mutex> lock(q.roster_lock);
    auto free_seat = [&q] { return std::find(q.occupants.begin(), q.occupants.end(), nullptr); };
    q.bench.wait(lock, [&] { return q.exit || free_seat() != q.occupants.end(); });
    if (q.exit) return -1;
    const auto seat = free_seat();
    *seat = &w;
    w.seat = t_seat = static_cast<int>(seat - q.occupants.begin());
    return q.sets[static_cast<size_t>(w.seat)];
}

void sweeper_main() {
    Queue& q = *g_queue.load();
    std::unique_lock<std::mutex> lock(q.sweep_lock);
    uint64_t next_expiry = 0;
    while (!q.exit) {
        q.sweep_cv.wait_for(lock, std::chrono::milliseconds(kBacklogMs));
        if (q.exit) break;
        lock.unlock();
        {
            // What it queues may grow the pool, by the settings of the moment.
            ConfigHold hold;
            look_after_workers();
            end_rests();
            serve_orphans();
            // A wait ends within an eighth of the time-out of its deadline.
            if (const uint64_t now = now_ms(); now >= next_expiry) {
                next_expiry = now + std::clamp<uint64_t>(g_config.recv_timeout / 8, 10, 250);
                expire_waits();
            }
        }
        lock.lock();
    }
}

// The worker's own thread id, read once.
uint32_t own_thread_id() {
    thread_local const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
    return id;
}

void set_timeout(int sock, int option, uint32_t ms, const char* name) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (setsockopt(sock, SOL_SOCKET, option, &tv, sizeof tv) != 0 && tracing(kTraceSockets))
        trace("Could not set %s, code = %d\n", name, errno);
}

// The time-outs in force on a socket. Accepted sockets take them, and
// TCP_NODELAY, from their listening socket: none is set per connection.
uint64_t configured_timeouts() { return uint64_t{g_config.send_timeout} << 32 | g_config.recv_timeout; }

uint64_t set_timeouts(int sock) {
    set_timeout(sock, SO_SNDTIMEO, g_config.send_timeout, "SO_SNDTIMEO");
    set_timeout(sock, SO_RCVTIMEO, g_config.recv_timeout, "SO_RCVTIMEO");
    return configured_timeouts();
}

// Runs the transaction loop over an active block.
void serve(Slot* s) {
    TCB* t = tcb_of(s);
    t->thread_id = own_thread_id();
    t->thread_handle = static_cast<uintptr_t>(pthread_self());
    if (tracing(0x30)) trace("Activated TCB %lX. %d pending requests left.\n", block_id(t), pending_count());
    // The requests of this turn see one configuration, whatever a reload
    // publishes meanwhile.
    ConfigHold hold;
    const bool resumed = s->started;
    s->started = true;
    for (bool again = resumed; g_connection_handler(t, again) == ConnectionEnd::kWaiting; again = true)
        if (hand_back(s, true)) return;
    free_dead_blocks();  // at once: a finished block holds 63 KB
}

// A block taken off the pending list, made active (null stays null).
Slot* activated(TCB* t) {
    if (!t) return nullptr;
    move_state(slot_of(t), SlotState::kPending, SlotState::kActive);
    return slot_of(t);
}

// A pending block for the worker the pending wake reached. The wake is
// edge-triggered and reaches one worker, which passes it on while blocks are
// left: idle workers do not all wake and race for each new connection.
Slot* take_signalled() {
    Queue& q = *g_queue.load();
    // The count is never read back: each write is an edge of its own, and
    // the list is what counts.
    bool more = false;
    TCB* t = take_pending(&more);
    if (more) signal_fd(q.pending_fd);
    return activated(t);
}

// The next connection of the worker's backlog, made active, or null.
Slot* next_of_backlog(Worker& w) {
    if (!w.count.load(std::memory_order_relaxed)) return nullptr;
    Slot* s;
    {
        std::lock_guard<std::mutex> lock(w.lock);
        if (!w.count) return nullptr;
        s = w.backlog[w.first];
        w.first = (w.first + 1) % kBatch;
        --w.count;
        --g_queue.load()->backlogged;
    }
    return activated(tcb_of(s));
}

// Keeps a pending block for the worker to serve after the one it has.
void to_backlog(Worker& w, Slot* s) {
    std::lock_guard<std::mutex> lock(w.lock);
    w.backlog[(w.first + w.count++) % kBatch] = s;
    ++g_queue.load()->backlogged;
}

// Ends the connections a worker still holds when the server stops.
void close_backlog(Worker& w) {
    while (Slot* s = next_of_backlog(w)) close_unserved(s);
}

// Seated workers wait in their epoll sets themselves, so a kept connection's
// next request is served by the thread that sees it arrive. A worker serves every
// ready connection one report brings it, as a backlog: waking another worker
// for each would cost more than the short requests take.
void worker_main() {
    Queue& q = *g_queue.load();
    Worker w;
    {
        std::lock_guard<std::mutex> lock(q.roster_lock);
        q.roster.push_back(&w);
    }
    epoll_event events[kBatch];
    batch_thread_counts();
    int set = take_seat(w);
    while (set >= 0 && !q.exit) {
        // The connections queued longest go first: a busy pool would
        // otherwise keep serving what the epoll set reports and leave them.
        Slot* mine = activated(take_pending());
        if (!mine) mine = next_of_backlog(w);
        int n = 0;
        if (!mine) {
            // What this thread counted is due before it sleeps.
            if (thread_counts_pending()) n = epoll_wait(set, events, kBatch, 0);
            if (n == 0) {
                flush_thread_counts();
                n = epoll_wait(set, events, kBatch, -1);
            }
        }
        for (int i = 0; i < n; ++i) {
            void* tag = events[i].data.ptr;
            if (tag == &g_stop_tag) continue;  // the loop's test ends the worker
            if (tag == &g_pending_tag) {
                if (!mine)
                    mine = take_signalled();
                else
                    signal_fd(q.pending_fd);  // for the next free worker
                continue;
            }
            if (Intake* in = intake_of(tag)) {
                // A new connection is served by the worker that accepts it:
                // no hand-over, no wake of another thread.
                if (TCB* t = accept_one(*in)) {
                    if (!mine)
                        mine = activated(t);
                    else
                        to_backlog(w, slot_of(t));
                }
                continue;
            }
            auto* s = static_cast<Slot*>(tag);
            if (!claim(s, SlotState::kActive)) continue;  // its wait ended first, or it is served
            if (!request_head_ready(tcb_of(s)) && hand_back(s, false)) {
                // part of a head: the wait goes on to the same deadline
            } else if (!mine) {
                mine = s;
            } else {
                move_state(s, SlotState::kActive, SlotState::kPending);
                to_backlog(w, s);
            }
        }
        if (n > 1) {
            ConfigHold hold;
            if (growth_due(q)) {
                std::lock_guard<std::mutex> lock(q.pending_lock);
                grow_if_due();
            }
        }
        if (!mine) continue;
        w.serving.store(now_ms() << 1, std::memory_order_release);
        serve(mine);
        const bool held = w.serving.exchange(0, std::memory_order_acq_rel) & 1;
        if (held) {
            flush_thread_counts();
            set = take_seat(w);
        }
    }
    close_backlog(w);
    flush_thread_counts();
    {
        std::lock_guard<std::mutex> lock(q.roster_lock);
        q.roster.erase(std::find(q.roster.begin(), q.roster.end(), &w));
        if (w.seat >= 0) q.occupants[static_cast<size_t>(w.seat)] = nullptr;
    }
    q.live_workers.fetch_sub(1);
}

void start_waits() {
    Queue& q = *g_queue.load();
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
    Queue& q = *g_queue.load();
    for (Shard& sh : q.shards) {
        std::vector<Slot*> left;
        {
            std::lock_guard<std::mutex> lock(sh.lock);
            for (Slot* s = sh.head; s; s = s->shard_next) {
                if (s->state != SlotState::kWaiting) continue;
                // While it waits no worker owns it: its socket is still its own.
                if (!free_blocks)
                    shutdown(tcb_of(s)->socket, SHUT_RDWR);
                else
                    left.push_back(s);
            }
        }
        for (Slot* s : left) close_unserved(s);
    }
}

TCB* create_tcb(int sock, bool ssl, const sockaddr_in& client, const sockaddr_in& local, int port) {
    Slot* slot = new_slot();
    if (!slot) return nullptr;
    TCB* t = tcb_of(slot);
    t->socket = sock;
    t->is_ssl = ssl ? 1 : 0;
    std::memcpy(t->client_ip, &client.sin_addr.s_addr, 4);
    std::memcpy(t->local_ip, &local.sin_addr.s_addr, 4);
    t->server_port = port;
    t->main_window = main_window();
    t->service_mode = g_process.service ? 1 : 0;
    t->ext_trace = (g_config.trace_flags & kTraceExtensions) ? 1 : 0;
    t->temp_dir = interned(g_config.temp_dir);
    t->server_software = strdup(TCB_SERVER_SOFTWARE);
    t->server_name = "<opening>";
    t->file_handle = -1;
    t->user_token = -1;
    // Until the identity is resolved the request belongs to the main log.
    t->access_log = main_access_log();
    t->content_length = -1;
    t->ims_length = -1;
    t->start_ticks = tcb_ticks();
    t->ntlm_state = 1;
    t->cgi_event = -1;  // made when a program first runs on the connection
    t->isapi_done_event = -1;
    reset_buffers(t);
    if (!t->server_software) {
        discard_slot(slot);
        errno = ENOMEM;
        return nullptr;
    }
    enroll(slot);
    return t;
}

// ---- Refusals: the 503 replies, written away from the accept loop ----

// Formats and sends the 503 reply, then closes the socket normally.
void send_503(int& sock, bool paused, const std::string& message, const std::string& admin) {
    char date[64];
    http_timestr(time(nullptr), date);
    std::string reply;
    reply.resize(1024 + message.size() + 2 * admin.size());
    int len = std::snprintf(
        reply.data(), reply.size(),
        "HTTP/1.0 503 Service Unavailable\r\nRetry-After: %d\r\nDate: %s\r\nServer: %s\r\n"
        "Content-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>503 Service Unavailable</TITLE>"
        "</HEAD>\n<BODY><H1>503 Service Unavailable</H1>\n<HR>\n%s\n<HR><A HREF=\"mailto:%s\">"
        "<ADDRESS>%s</ADDRESS></A></BODY></HTML>",
        paused ? 600 : 30, date, TCB_SERVER_SOFTWARE, message.c_str(), admin.c_str(), admin.c_str());
    reply.resize(static_cast<size_t>(len));
    size_t done = 0;
    while (done < reply.size()) {
        ssize_t n = send(sock, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (tracing(kTraceSockets)) trace("Failed to send 503 message, %d\n", errno);
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(sock);
    sock = -1;
}

// A refused client whose request is being read and dropped before its reply.
struct Refusal {
    int sock;
    bool paused;
    bool arrived;
    uint64_t deadline;  // the drain waits at most 500 ms for a first byte
    std::string message, admin;
};

// Refusals in progress at once; beyond it a refused client is reset.
constexpr int kMaxRefusals = 1024;

struct Refusals {
    std::mutex lock;
    std::vector<Refusal*> incoming;
    int epoll_fd = -1;
    int wake_fd = -1;
    std::atomic<int> count{0};
    std::atomic<bool> stop{false};
    std::thread thread;
};
Refusals* g_refusals = nullptr;

enum class Drain { kWait, kReply, kDrop };

// Reads and drops what the client has sent: once something came, until
// nothing more is waiting (or the time is up, for a client that never stops).
Drain drain(Refusal& r) {
    char discard[2048];
    for (int i = 0; i < 64; ++i) {
        ssize_t n = recv(r.sock, discard, sizeof discard, MSG_DONTWAIT);
        if (n > 0) {
            r.arrived = true;
            continue;
        }
        if (n == 0) return Drain::kReply;  // the client has finished sending
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return r.arrived ? Drain::kReply : Drain::kWait;
        return Drain::kDrop;
    }
    return now_ms() >= r.deadline ? Drain::kReply : Drain::kWait;
}

// True when the refusal is over (replied to or reset).
bool advance(Refusal& r, bool time_up) {
    Drain d = drain(r);
    if (d == Drain::kWait && time_up) d = Drain::kReply;
    if (d == Drain::kWait) return false;
    if (d == Drain::kDrop)
        hard_close(r.sock);
    else
        send_503(r.sock, r.paused, r.message, r.admin);
    return true;
}

void refusals_main() {
    Refusals& rq = *g_refusals;
    std::vector<Refusal*> open;
    epoll_event events[64];
    while (!rq.stop) {
        int n = epoll_wait(rq.epoll_fd, events, 64, open.empty() ? 1000 : 100);
        if (rq.stop) break;
        for (int i = 0; i < n; ++i) {
            auto* r = static_cast<Refusal*>(events[i].data.ptr);
            if (r) {
                if (r->sock >= 0 && advance(*r, false)) r->sock = -1;
                continue;
            }
            uint64_t count;
            if (read(rq.wake_fd, &count, sizeof count) < 0) {
            }
            std::vector<Refusal*> fresh;
            {
                std::lock_guard<std::mutex> lock(rq.lock);
                fresh.swap(rq.incoming);
            }
            for (Refusal* f : fresh) {
                open.push_back(f);
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLRDHUP;
                ev.data.ptr = f;
                epoll_ctl(rq.epoll_fd, EPOLL_CTL_ADD, f->sock, &ev);
                if (advance(*f, false)) f->sock = -1;
            }
        }
        const uint64_t now = now_ms();
        for (auto it = open.begin(); it != open.end();) {
            Refusal* r = *it;
            if (r->sock >= 0 && now >= r->deadline && advance(*r, true)) r->sock = -1;
            if (r->sock < 0) {
                delete r;
                rq.count.fetch_sub(1);
                it = open.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Refusal* r : open) {
        if (r->sock >= 0) close(r->sock);
        delete r;
    }
}

void start_refusals() {
    if (g_refusals) return;
    auto* rq = new Refusals;
    rq->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    rq->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (rq->epoll_fd < 0 || rq->wake_fd < 0) {
        trace("Failed to create work queue semaphore, code=%d\n", errno);
        raise_fatal();
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(rq->epoll_fd, EPOLL_CTL_ADD, rq->wake_fd, &ev);
    g_refusals = rq;
    rq->thread = std::thread(refusals_main);
}

void stop_refusals() {
    Refusals* rq = g_refusals;
    if (!rq) return;
    rq->stop = true;
    uint64_t one = 1;
    if (write(rq->wake_fd, &one, sizeof one) < 0) {
    }
    if (rq->thread.joinable()) rq->thread.join();
    for (Refusal* r : rq->incoming) {
        close(r->sock);
        delete r;
    }
    rq->incoming.clear();
}

// Hands a refused connection to the refusal thread. `message` and `admin`
// are copies taken under the admission lock: a reload may rebuild the
// configuration once it is released.
void refuse(int& sock, bool paused, std::string message, std::string admin) {
    if (tracing(0x2020)) trace("%s, send error message and close.\n", paused ? "Paused" : "Too Busy");
    Refusals* rq = g_refusals;
    if (!rq || rq->stop || rq->count.load() >= kMaxRefusals) {
        hard_close(sock);
        return;
    }
    rq->count.fetch_add(1);
    auto* r = new Refusal{sock, paused, false, now_ms() + 500, std::move(message), std::move(admin)};
    sock = -1;
    {
        std::lock_guard<std::mutex> lock(rq->lock);
        rq->incoming.push_back(r);
    }
    uint64_t one = 1;
    if (write(rq->wake_fd, &one, sizeof one) < 0) {
    }
}

// Out of descriptors or buffers: the connections already open will end and
// free some, so the listener waits a moment instead of failing.
bool resource_accept_error(int e) { return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM; }

bool transient_accept_error(int e) {
    // The connection failed before it was taken; the listener is fine.
    switch (e) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case EAGAIN:
            return true;
        default:
            return false;
    }
}

// The kernel's own limit: bursts of connections wait in the backlog, not in
// client retries.
int listen_backlog() {
    int backlog = SOMAXCONN;
    if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
        char text[32] = {};
        size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        int value = 0;
        auto [end, ec] = std::from_chars(text, text + n, value);
        if (ec == std::errc() && end != text && value > 0) backlog = value;
    }
    return backlog;
}

// Steps 1 and 2 of the dispatcher: a listening socket, or -1 after the trace line.
int open_listener(bool ssl, int port, uint64_t* timeouts) {
    // Workers accept from their epoll sets: an accept finding nothing (another
    // worker took the connection) must not block.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        trace("Could not get listener socket, code = %d\n", errno);
        return -1;
    }
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        trace("Could not set SO_REUSEADDR, code = %d\n", errno);
        close(s);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        trace("bind all IPs to port %d failed, code = %d.\n", port, errno);
        close(s);
        return -1;
    }
    // Set before the first connection can come. Replies leave at once: the
    // last piece of a reply must not wait for the client's delayed
    // acknowledgement.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A connection is accepted once its first bytes are in (one that sends
    // nothing, after about a second): its worker reads the request at once
    // instead of parking the connection for another wake, and the accept
    // does not wait on the new socket while its request is being received.
    const int first_bytes_s = 1;
    if (setsockopt(s, IPPROTO_TCP, TCP_DEFER_ACCEPT, &first_bytes_s, sizeof first_bytes_s) != 0 &&
        tracing(kTraceSockets))
        trace("Could not set TCP_DEFER_ACCEPT, code = %d\n", errno);
    {
        ConfigHold hold;
        *timeouts = set_timeouts(s);
    }
    if (listen(s, listen_backlog()) != 0) {
        trace("listen() failed, code = %d.\n", errno);
        close(s);
        return -1;
    }
    if (tracing(kTraceSockets)) trace("Listening on %ssocket %d, port %d.\n", ssl ? "SSL " : "", s, port);
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------

void create_queue(ConnectionHandler handler) {
    g_connection_handler = handler;
    if (g_queue) return;
    g_queue = new Queue;
    set_recv_filled_hook(note_recv_filled);
    start_waits();
    start_refusals();
    std::lock_guard<std::mutex> lock(g_queue.load()->pending_lock);
    grow_pool(static_cast<int>(g_config.num_initial_threads));
}

bool queue_created() { return g_queue != nullptr; }

void start_dispatcher(bool ssl) {
    std::lock_guard<std::mutex> lock(g_dispatcher_lock);
    g_dispatchers.emplace_back(dispatcher_thread, ssl);
}

namespace {

// One listening socket. It is in every epoll set, so that an idle worker
// accepts and serves a new connection itself; its dispatcher opens it,
// waits for it to fail or for the stop, and closes it.
struct Intake {
    // Workers accept under it shared; the dispatcher closes the socket under
    // it exclusive, so that a number closed and reused is never accepted on.
    std::shared_mutex use;
    int ls = -1;  // guarded by use
    bool ssl = false;
    std::atomic<uint64_t> timeouts{0};  // set on ls: send << 32 | receive
    std::atomic<bool> failed{false};    // an accept failed for good: the socket is reopened
    std::atomic<bool> accepted{false};  // since it was opened
    // Out of the sets for a moment, short of descriptors: every accept
    // would fail the same way until some connections end.
    std::atomic<bool> resting{false};
    std::atomic<uint64_t> rest_until{0};
    std::mutex lock;  // the dispatcher's wait
    std::condition_variable cv;
};
Intake g_intakes[2];  // plain, SSL; process-lifetime: reports name them

Intake* intake_of(void* tag) {
    for (Intake& in : g_intakes)
        if (tag == &in) return &in;
    return nullptr;
}

// Caller holds `use`. EPOLLEXCLUSIVE: a new connection wakes one idle worker.
void watch(Intake& in) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.ptr = &in;
    for (int set : g_queue.load()->sets)
        if (epoll_ctl(set, EPOLL_CTL_ADD, in.ls, &ev) != 0 && tracing(kTraceSockets))
            trace("Could not watch listener socket %d, code = %d\n", in.ls, errno);
}

void unwatch(Intake& in) {
    for (int set : g_queue.load()->sets) epoll_ctl(set, EPOLL_CTL_DEL, in.ls, nullptr);
}

constexpr uint64_t kRestMs = 50;

// Caller holds `use`.
void rest(Intake& in) {
    in.rest_until = now_ms() + kRestMs;
    if (!in.resting.exchange(true)) unwatch(in);
}

// The sweeper puts rested listeners back.
void end_rests() {
    for (Intake& in : g_intakes) {
        if (!in.resting.load(std::memory_order_relaxed) || now_ms() < in.rest_until) continue;
        std::shared_lock<std::shared_mutex> use(in.use);
        if (in.ls < 0 || !in.resting.exchange(false)) continue;
        watch(in);
    }
}

// Wakes the dispatcher of a failed listener.
void report_failure(Intake& in) {
    std::lock_guard<std::mutex> lock(in.lock);
    in.failed = true;
    in.cv.notify_all();
}

// Admits a connection just accepted: its block, pending, for the caller to
// serve, or null when it is refused (the reply goes out on the refusal
// thread) or dropped. The caller holds the configuration.
TCB* admit(Intake& in, int sock, const sockaddr_in& client) {
    const bool ssl = in.ssl;
    sockaddr_in local{};
    socklen_t llen = sizeof local;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &llen) != 0) {
        if (tracing(kTraceSockets)) trace("getsockname(%d...) failed, code = %d\n", sock, errno);
        hard_close(sock);
        return nullptr;
    }
    if (!in.accepted.load(std::memory_order_relaxed)) in.accepted = true;
    if (tracing(0x2010)) trace("Connect received and accepted.\n");

    // The verdict is reached under the lock (with a place taken for an
    // admitted connection); the work it leads to is done without it.
    enum class Verdict { kQueue, kDrop, kPaused, kBusy } verdict;
    std::string message, admin;
    {
        std::unique_lock<std::timed_mutex> admission(g_control_mutex, std::defer_lock);
        if (!admission.try_lock_for(60s)) {
            trace("GACK! The CTRL mutex is deadlocked!\n");
            hard_close(sock);
            return nullptr;
        }
        bool local_client = ntohl(client.sin_addr.s_addr) == kLoopback;
        // Every open connection counts, waiting ones too: they hold a
        // descriptor and a block each.
        int active = open_connections();
        if (ssl && (g_paused || active >= static_cast<int>(g_config.max_connects))) {
            verdict = Verdict::kDrop;
        } else if (g_paused && !local_client) {
            verdict = Verdict::kPaused;
            message = offline_message();
            admin = g_config.server_admin;
        } else if (active < static_cast<int>(g_config.max_connects) || local_client) {
            verdict = Verdict::kQueue;
            take_place();
        } else {
            verdict = Verdict::kBusy;
            ++g_counters->too_busy;
            message = g_config.too_busy_msg;
            admin = g_config.server_admin;
        }
    }
    switch (verdict) {
        case Verdict::kDrop:
            if (tracing(0x2020)) trace("503 on SSL connect, die quietly\n");
            hard_close(sock);
            break;
        case Verdict::kPaused:
            refuse(sock, true, std::move(message), std::move(admin));
            break;
        case Verdict::kQueue:
            if (tracing(0x2010)) trace("Queueing transaction...\n");
            return admitted_block(sock, ssl, client, local, ntohs(local.sin_port));
        case Verdict::kBusy:
            log_error("Server reached max concurrent transaction limit");
            refuse(sock, false, std::move(message), std::move(admin));
            break;
    }
    return nullptr;
}

// Takes one connection off a listening socket and admits it: its pending
// block, or null (none was waiting, it was refused, or the socket failed).
TCB* accept_one(Intake& in) {
    sockaddr_in client{};
    int sock;
    std::optional<ConfigHold> hold;  // one configuration for the time-outs and the admission
    {
        std::shared_lock<std::shared_mutex> use(in.use);
        if (in.ls < 0 || in.failed.load(std::memory_order_relaxed)) return nullptr;
        socklen_t clen = sizeof client;
        // A secure connection's socket does not block: its handshake waits
        // for the client without a worker.
        sock = accept4(in.ls, reinterpret_cast<sockaddr*>(&client), &clen,
                       SOCK_CLOEXEC | (in.ssl ? SOCK_NONBLOCK : 0));
        if (sock < 0) {
            const int e = errno;
            if (g_exit_flag || transient_accept_error(e)) return nullptr;
            if (resource_accept_error(e)) {
                if (tracing(kTraceSockets)) trace("accept() short of resources, code = %d\n", e);
                rest(in);
                return nullptr;
            }
            if (in.failed.exchange(true)) return nullptr;
            trace(
                "accept() failed, code = %d. This probably means the TCP service has failed. "
                "Attempting recovery...\n",
                e);
            unwatch(in);
            report_failure(in);
            return nullptr;
        }
        hold.emplace();
        if (in.timeouts.load(std::memory_order_relaxed) != configured_timeouts()) {
            // A reload changed them: the listening socket passes the new ones
            // on; this connection was made with the old.
            in.timeouts = set_timeouts(in.ls);
            set_timeouts(sock);
        }
    }
    if (g_exit_flag) {
        hard_close(sock);
        return nullptr;
    }
    return admit(in, sock, client);
}

// Takes the listening socket out of the sets and closes it, once no worker
// is accepting on it.
void retire(Intake& in) {
    std::unique_lock<std::shared_mutex> use(in.use);
    if (in.ls < 0) return;
    unwatch(in);
    hard_close(in.ls);
}

}  // namespace

void dispatcher_thread(bool ssl) {
    Intake& in = g_intakes[ssl ? 1 : 0];
    int failures = 0;
    for (;;) {
        const int port = static_cast<int>(ssl ? published_config()->ssl_port : published_config()->tcp_port);
        uint64_t timeouts = 0;
        int ls = open_listener(ssl, port, &timeouts);
        if (ls < 0) break;
        {
            std::unique_lock<std::shared_mutex> use(in.use);
            in.ls = ls;
            in.ssl = ssl;
            in.timeouts = timeouts;
            in.failed = in.accepted = in.resting = false;
            if (!g_exit_flag) watch(in);
        }
        bool ended;
        {
            std::unique_lock<std::mutex> lock(in.lock);
            in.cv.wait(lock, [&in] { return g_exit_flag || in.failed; });
            ended = !in.failed;
        }
        retire(in);
        if (ended) return;
        if (in.accepted) failures = 0;
        if (++failures > 10) {
            trace("Failed to recover from accept() failures. Shutting down.\n");
            break;
        }
    }
    // A port that cannot be opened (one in use, say) is a failed start.
    set_exit_status(1);
    post_close_request();
}

void stop_dispatchers() {
    // Each dispatcher waits for the exit flag or its listener's failure, then
    // closes the listener itself.
    for (Intake& in : g_intakes) {
        std::lock_guard<std::mutex> lock(in.lock);
        in.cv.notify_all();
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(g_dispatcher_lock);
        threads.swap(g_dispatchers);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

namespace {

// An admitted connection in a new control block, or null (its place given
// back) when none can be made.
TCB* admitted_block(int sock, bool ssl, const sockaddr_in& client, const sockaddr_in& local, int port) {
    TCB* t = g_queue ? create_tcb(sock, ssl, client, local, port) : nullptr;
    if (!t) give_back_place();
    if (!t && (errno == EMFILE || errno == ENFILE)) {
        // Short of descriptors, not of memory: this connection is refused and
        // the server goes on.
        if (tracing(kTraceSockets)) trace("No descriptor for a new TCB, code = %d\n", errno);
        hard_close(sock);
        return nullptr;
    }
    if (!t) {
        beep();
        trace("SERIOUS ERROR: Failed to allocate TCB, code = %d\n", errno);
        hard_close(sock);
        post_close_request();
        return nullptr;
    }
    return t;
}

void append_pending(TCB* t) {
    Queue& q = *g_queue.load();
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

}  // namespace

namespace {

int count_of(int Shard::*field) {
    if (!g_queue) return 0;
    int n = 0;
    for (Shard& sh : g_queue.load()->shards) {
        std::lock_guard<std::mutex> lock(sh.lock);
        n += sh.*field;
    }
    return n;
}

}  // namespace

int active_count() { return count_of(&Shard::active); }

int waiting_count() { return count_of(&Shard::waiting); }

int open_connections() { return g_queue ? g_queue.load()->open.load(std::memory_order_relaxed) : 0; }

int pending_count() {
    if (!g_queue) return 0;
    std::lock_guard<std::mutex> lock(g_queue.load()->pending_lock);
    return g_queue.load()->pending + g_queue.load()->backlogged;
}

int worker_count() {
    if (!g_queue) return 0;
    std::lock_guard<std::mutex> lock(g_queue.load()->pending_lock);
    return static_cast<int>(g_queue.load()->workers.size());
}

namespace {

void bury(TCB* tcb) {
    Queue& q = *g_queue.load();
    std::lock_guard<std::mutex> lock(q.dead_lock);
    tcb->next = q.dead_head;
    q.dead_head = tcb;
}

}  // namespace

void deactivate(TCB* tcb) {
    withdraw(slot_of(tcb));
    bury(tcb);
    if (tracing(0x30)) trace("Deactivated TCB %lX. %d active TCBs left.\n", block_id(tcb), active_count());
}

void free_dead_blocks() {
    if (!g_queue) return;
    Queue& q = *g_queue.load();
    // Taken off the list under the lock and released outside it: a secure
    // connection's release is long, and every ending connection buries here.
    TCB* dead;
    {
        std::lock_guard<std::mutex> lock(q.dead_lock);
        dead = q.dead_head;
        q.dead_head = nullptr;
    }
    while (dead) {
        TCB* t = dead;
        dead = t->next;
        if (tracing(0x30)) trace("Cleaning up TCB %lX.\n", block_id(t));
        try {
            recycle(t);
        } catch (...) {
            char heading[64];
            std::snprintf(heading, sizeof heading, "EXCEPTION 0x%08X cleaning up TCB", kOtherException);
            report_fault(0xAFEE0FA4, heading, kOtherException, 0, nullptr, 0);
        }
    }
}

void release_tcb(TCB* t) {
    release_owned(t);
    std::free(t);
}

namespace {

void release_owned(TCB* t) {
    if (t->ssl_connection) SSL_free(static_cast<SSL*>(t->ssl_connection));
    t->ssl_connection = nullptr;
    if (t->ssl_session) SSL_SESSION_free(static_cast<SSL_SESSION*>(t->ssl_session));
    t->ssl_session = nullptr;
    if (t->file_handle >= 0) close(t->file_handle);
    t->file_handle = -1;
    std::free(t->client_dns_name);
    std::free(t->client_addr_text);
    std::free(t->server_software);
    std::free(t->range);
    std::free(t->auth_type);
    std::free(t->auth_realm);
    // An account token made for the connection is one malloc block.
    if (t->own_token && t->user_token != -1) std::free(reinterpret_cast<void*>(t->user_token));
    for (int i = 0; i < t->request_header_count; ++i) {
        std::free(t->request_headers[i].name);
        std::free(t->request_headers[i].value);
    }
    for (int i = 0; i < t->response_header_count; ++i) {
        std::free(t->response_headers[i].name);
        std::free(t->response_headers[i].value);
    }
    // A program runs in a process group of its own, with what it started.
    if (t->cgi_process > 0) kill(-t->cgi_process, SIGKILL);
    if (t->cgi_thread > 0) close(t->cgi_thread);
    t->cgi_process = t->cgi_thread = 0;
    if (t->cgi_event >= 0) close(t->cgi_event);
    if (t->isapi_done_event > 0) close(t->isapi_done_event);
    if (t->socket >= 0) hard_close(t->socket);
}

}  // namespace

int detach_socket(TCB* tcb) {
    if (!g_queue) {
        const int s = tcb->socket;
        tcb->socket = -1;
        return s;
    }
    std::lock_guard<std::mutex> lock(g_socket_lock);
    const int s = tcb->socket;
    tcb->socket = -1;
    return s;
}

namespace {

// Forgets a connection's program; its descriptor is the caller's to close.
// Caller holds g_socket_lock.
int take_child_handle(TCB* tcb) {
    const int handle = tcb->cgi_thread;
    tcb->cgi_process = tcb->cgi_thread = 0;
    return handle;
}

}  // namespace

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
    if (!g_queue) return;
    std::lock_guard<std::mutex> sockets(g_socket_lock);
    for (Shard& sh : g_queue.load()->shards) {
        std::lock_guard<std::mutex> lock(sh.lock);
        for (Slot* s = sh.head; s; s = s->shard_next) {
            if (s->state != SlotState::kActive) continue;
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

void stop_queue() {
    if (!g_queue) return;
    Queue& q = *g_queue.load();
    q.exit = true;
    {
        std::lock_guard<std::mutex> lock(q.roster_lock);
        q.bench.notify_all();
    }
    stop_refusals();
    {
        std::lock_guard<std::mutex> lock(q.sweep_lock);
        q.sweep_cv.notify_all();
    }
    if (q.sweeper.joinable()) q.sweeper.join();
    // Never read: every seated worker wakes and sees the exit flag.
    signal_fd(q.stop_fd);
    while (TCB* t = take_pending()) close_unserved(slot_of(t));
    kill_all();
    if (static_cast<int>(g_config.max_threads) > kSemaphoreMax) {
        beep();
        trace("Shutdown - queue lock non-zero!\n");
    }
    for (int i = 0; i < 300 && active_count() > 0; ++i) std::this_thread::sleep_for(100ms);
    free_dead_blocks();
    for (int i = 0; i < 100 && q.live_workers.load() > 0; ++i) std::this_thread::sleep_for(20ms);
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(q.pending_lock);
        workers.swap(q.workers);
    }
    bool all_ended = q.live_workers.load() == 0;
    for (auto& w : workers) {
        if (all_ended)
            w.join();
        else
            w.detach();
    }
    close_waiting(all_ended);
}
