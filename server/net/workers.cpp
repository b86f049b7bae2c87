// The worker threads: what each runs over the connections of its seat and
// its backlog, the pool's growth, its start and its stop.
#include "server/net/connections.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "server/core/config.h"
#include "server/core/counters.h"
#include "server/core/errors.h"
#include "server/core/hooks.h"
#include "server/core/logfiles.h"
#include "server/core/trace.h"
#include "server/net/netio.h"

namespace connections {

std::atomic<Pool*> g_pool{nullptr};
ConnectionHandler g_connection_handler = nullptr;

namespace {

using namespace std::chrono_literals;

constexpr int kMaxWorkers = 1024;
constexpr int kSemaphoreMax = 128;

// Caller holds pending_lock.
void grow_pool(int n) {
    Pool& q = *g_pool.load();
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

// The worker's own thread id, read once.
uint32_t own_thread_id() {
    thread_local const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
    return id;
}

// A body's wait begins: each RecvTimeout it must move MinTransferBytes.
void open_receive_window(Slot* s) {
    s->window_moved = 0;
    s->deadline = g_config.recv_timeout ? now_ms() + g_config.recv_timeout : UINT64_MAX;
}

// The connection is no longer the caller's: waiting, or ended. One a
// remainder's or a body's wait ended gives its block back at once, as one
// the loop ends does, so that a thousand readers going at once do not each
// take one that waits for the next sweep.
bool handed_off(bool off) {
    if (off) free_dead_blocks();
    return off;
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
    if (s->draining) {
        if (handed_off(send_remainder(s))) return;
        if (s->gathering) open_receive_window(s);
    }
    if (s->gathering && handed_off(gather(s))) return;
    const bool resumed = s->started;
    s->started = true;
    for (bool again = resumed;; again = true) {
        begin_serving(t);
        const ConnectionEnd end = g_connection_handler(t, again);
        if (end == ConnectionEnd::kClosed) break;
        ReplyRest rest;
        const bool left = end_serving(t, &rest);
        // A body the handler asked for is received once the reply's rest
        // is out (a refused body is dropped after its refusal).
        if (BodyWant want; body_wanted(t, &want)) {
            s->body = new (std::nothrow) Gathering;
            if (s->body) {
                s->body->chunked = want.chunked;
                s->body->drop = want.drop;
                s->body->scan = want.scan;
                s->gathering = true;
                s->gather_left = want.count;
            } else if (!want.drop) {
                publish_body(t, {});  // the method reads it as it comes
            }
        }
        if (left) {
            s->reply = new (std::nothrow) ReplyRest(std::move(rest));
            if (!s->reply) {
                // No room to keep it: the connection ends.
                close_rest(rest);
                if (s->gathering) {
                    delete s->body;
                    s->body = nullptr;
                    s->gathering = false;
                }
                abort_connection(s);
                free_dead_blocks();
                return;
            }
            s->draining = true;
            s->close_after = end == ConnectionEnd::kClosing;
            s->window_moved = 0;
            s->deadline = g_config.send_timeout ? now_ms() + g_config.send_timeout : UINT64_MAX;
            if (handed_off(send_remainder(s))) return;
            if (!s->gathering) continue;  // all out: the handler goes on
        }
        if (s->gathering) {
            open_receive_window(s);
            if (handed_off(gather(s))) return;
            continue;
        }
        if (end == ConnectionEnd::kClosing) {
            // Nothing was left after all.
            close_after_reply(s);
            free_dead_blocks();
            return;
        }
        if (hand_back(s, true)) return;
    }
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
    Pool& q = *g_pool.load();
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
        --g_pool.load()->backlogged;
    }
    // A parked one takes its block only now; without memory for one it waits
    // again, and the next is served.
    if (!with_block(s)) return next_of_backlog(w);
    return activated(tcb_of(s));
}

// Keeps a pending block for the worker to serve after the one it has.
void to_backlog(Worker& w, Slot* s) {
    std::lock_guard<std::mutex> lock(w.lock);
    w.backlog[(w.first + w.count++) % kBatch] = s;
    ++g_pool.load()->backlogged;
}

// A full report means a busy set, where the listening socket comes round
// once in many batches: one accept a report would keep the last of a burst
// of connections waiting behind the sets' requests for as long as they take
// to accept one by one. Those waiting join the sets instead, their requests
// in line with the others'.
void take_burst(Intake& in) {
    for (int k = 0; k < kBatch; ++k) {
        TCB* t = accept_one(in);
        if (!t) return;
        Slot* s = activated(t);
        if (!hand_back(s, true) && move_state(s, SlotState::kActive, SlotState::kPending)) append_pending(t);
    }
}

// Ends the connections a worker still holds when the server stops.
void close_backlog(Worker& w) {
    while (Slot* s = next_of_backlog(w)) close_unserved(s);
}

// Turns the running thread holds (nested runs of programs take one).
thread_local int t_turns = 0;

int count_of(int Shard::*field) {
    if (!g_pool) return 0;
    int n = 0;
    for (Shard& sh : g_pool.load()->shards) {
        std::lock_guard<std::mutex> lock(sh.lock);
        n += sh.*field;
    }
    return n;
}

}  // namespace

// The pool grows when enough connections wait for a worker in the pending
// list, at most once in 5 s. Not for those in the backlogs: they wait behind
// a short request of their worker's, and pass to the pending list once it
// is held by a long one.
bool growth_due(const Pool& q) {
    return !q.limit_reached && q.pending >= static_cast<int>(g_config.thread_creation_threshold) &&
           (!q.grown_once || tcb_ticks() - q.last_growth > 5000);
}

// Caller holds pending_lock.
void grow_if_due() {
    Pool& q = *g_pool.load();
    if (!growth_due(q)) return;
    q.last_growth = tcb_ticks();
    q.grown_once = true;
    grow_pool(static_cast<int>(g_config.thread_creation_increment));
}

// A worker that has just gone idle looks at its set for a moment before it
// sleeps: the next request of a busy connection is often a few microseconds
// away, and a core that halts in a virtual machine takes tens of them to
// wake (at 16 connections of 1 MiB replies the server's cores slept half
// the time). Bounded, so that an idle server does not spin.
namespace {

constexpr long kLookBeforeSleepNs = 30000;

int wait_in_set(int set, epoll_event* events) {
    timespec from, now;
    clock_gettime(CLOCK_MONOTONIC, &from);
    for (;;) {
        const int n = epoll_wait(set, events, kBatch, 0);
        if (n != 0) return n;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - from.tv_sec) * 1000000000L + (now.tv_nsec - from.tv_nsec) > kLookBeforeSleepNs)
            return epoll_wait(set, events, kBatch, -1);
    }
}

}  // namespace

// Seated workers wait in their epoll sets themselves, so a kept connection's
// next request is served by the thread that sees it arrive. A worker serves every
// ready connection one report brings it, as a backlog: waking another worker
// for each would cost more than the short requests take.
void worker_main() {
    Pool& q = *g_pool.load();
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
                n = wait_in_set(set, events);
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
                    if (n == kBatch) take_burst(*in);
                }
                continue;
            }
            auto* s = static_cast<Slot*>(tag);
            // One served after the one the worker has waits pending in its
            // backlog, a parked one without a block until its turn: the
            // worker's blocks go from one request to the next.
            if (!claim(s, mine ? SlotState::kPending : SlotState::kActive, !mine))
                continue;  // its wait ended first, or it is served
            if (mine && s->parked) {
                to_backlog(w, s);
            } else if (!s->draining && !s->gathering && !request_head_ready(tcb_of(s)) &&
                       hand_back(s, false)) {
                // part of a head: the wait goes on to the same deadline
            } else if (!mine) {
                mine = s;
            } else {
                to_backlog(w, s);
            }
        }
        if (!mine) continue;
        w.serving.store(now_ms() << 1, std::memory_order_release);
        serve(mine);
        const bool held = w.serving.exchange(0, std::memory_order_acq_rel) & 1;
        if (held) {
            flush_thread_counts();
            // It may wait on the bench for long: what it kept serves others.
            return_stash();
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

}  // namespace connections

using namespace connections;

ProgramTurn::ProgramTurn(TCB* tcb) {
    Pool* q = g_pool.load();
    if (t_turns++ > 0 || !q) return;
    const int max = static_cast<int>(g_config.max_threads);
    const int spare = static_cast<int>(static_cast<uint64_t>(g_config.max_threads) *
                                       std::min<uint32_t>(g_config.free_thread_share, 90) / 100);
    const int running = q->in_programs.fetch_add(1) + 1;
    if (running > max - spare) {
        q->in_programs.fetch_sub(1);
        --t_turns;
        uint32_t address;
        std::memcpy(&address, tcb->client_ip, 4);
        note_refusal(address, RefusalLimit::kPrograms,
                     std::to_string(max - spare) + " programs run at once (MaxThreads less FreeThreadShare)");
        die(503, g_config.too_busy_msg.c_str(), tcb);
    }
    // The free workers must exist now: the pool's own growth, a step each
    // few seconds, would keep the others waiting behind the programs.
    if (spare > 0) {
        std::lock_guard<std::mutex> lock(q->pending_lock);
        const int missing = running + spare - static_cast<int>(q->workers.size());
        if (missing > 0) grow_pool(missing);
    }
}

bool connections::program_running() { return t_turns > 0; }

ProgramTurn::~ProgramTurn() {
    if (--t_turns > 0) return;
    if (Pool* q = g_pool.load()) q->in_programs.fetch_sub(1);
}

void start_workers(ConnectionHandler handler) {
    g_connection_handler = handler;
    if (g_pool) return;
    g_pool = new Pool;
    set_recv_filled_hook(note_recv_filled);
    set_request_ended_hook(note_request_ended);
    open_sets();
    start_refusals();
    std::lock_guard<std::mutex> lock(g_pool.load()->pending_lock);
    grow_pool(static_cast<int>(g_config.num_initial_threads));
}

bool workers_started() { return g_pool != nullptr; }

int active_count() { return count_of(&Shard::active); }

int waiting_count() { return count_of(&Shard::waiting); }

int open_connections() { return g_pool ? g_pool.load()->open.load(std::memory_order_relaxed) : 0; }

int pending_count() {
    if (!g_pool) return 0;
    std::lock_guard<std::mutex> lock(g_pool.load()->pending_lock);
    return g_pool.load()->pending + g_pool.load()->backlogged;
}

int worker_count() {
    if (!g_pool) return 0;
    std::lock_guard<std::mutex> lock(g_pool.load()->pending_lock);
    return static_cast<int>(g_pool.load()->workers.size());
}

void stop_workers() {
    if (!g_pool) return;
    Pool& q = *g_pool.load();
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
