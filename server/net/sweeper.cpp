// The sweeper: every few milliseconds it hands the backlog of a held worker
// to the pool and its seat to a worker on the bench, serves the orphans,
// puts rested listening sockets back and ends the waits that time out; every
// few seconds it frees the kept blocks no connection took.
#include "server/net/connections.h"

#include <malloc.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "server/core/config.h"
#include "server/core/trace.h"

namespace connections {

namespace {

constexpr uint64_t kTrimMs = 10000;

// A reply's remainder or a body that moved enough in its window gets
// another; false when the client moves too little, which ends the wait.
bool renew_window(Slot* s, uint64_t now) {
    const uint64_t least = std::max<uint32_t>(g_config.min_transfer_bytes, 1);
    const uint32_t window = s->draining ? g_config.send_timeout : g_config.recv_timeout;
    if (s->window_moved >= least) {
        s->window_moved = 0;
        s->deadline = window ? now + window : UINT64_MAX;
        return true;
    }
    if (tracing(kTraceSockets))
        trace("%s on sock %d moved %llu bytes in %u ms, fewer than %llu: connection ended\n",
              s->draining ? "Reply" : "Request body", s->sock,
              static_cast<unsigned long long>(s->window_moved), window,
              static_cast<unsigned long long>(least));
    return false;
}

// Queues the connections whose wait is over; their reads (or sends) then
// see the end.
void expire_waits() {
    Pool& q = *g_pool.load();
    std::vector<Slot*> due;
    const uint64_t now = now_ms();
    for (Shard& sh : q.shards) {
        std::lock_guard<std::mutex> lock(sh.lock);
        for (Slot* s = sh.head; s; s = s->shard_next) {
            if (s->state != SlotState::kWaiting || s->deadline > now) continue;
            if ((s->draining || s->gathering) && renew_window(s, now)) continue;
            if (s->parked && !unstow(s)) continue;  // no memory yet: the next sweep
            retake_place(s);
            shift(sh, s, SlotState::kPending);
            // Still named: a hang-up is reported whatever the events.
            epoll_event none{};
            none.data.ptr = s;
            epoll_ctl(set_of(s), EPOLL_CTL_MOD, s->sock, &none);
            due.push_back(s);
        }
    }
    for (Slot* s : due) {
        shutdown(tcb_of(s)->socket, s->draining ? SHUT_RDWR : SHUT_RD);
        append_pending(tcb_of(s));
    }
}

// A worker that has served one connection for kBacklogMs is held by it: its
// backlog goes to the pool, which grows by its rule if the pending
// connections call for it, and its seat to a worker on the bench.
void look_after_workers() {
    Pool& q = *g_pool.load();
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
    for (Slot* s : taken)
        if (with_block(s)) append_pending(tcb_of(s));
}

// The connections of a seat left empty meanwhile (its worker held, none on
// the bench) that have a request: they go to the pool. New connections are
// taken here only while no seat has a worker: the listening sockets are in
// every set, and a seated worker accepts them itself, without the wait for
// this sweep and the hand-over through the pending queue.
void serve_orphans() {
    Pool& q = *g_pool.load();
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

}  // namespace

void sweeper_main() {
    Pool& q = *g_pool.load();
    std::unique_lock<std::mutex> lock(q.sweep_lock);
    uint64_t next_expiry = 0;
    uint64_t next_trim = now_ms() + kTrimMs;
    uint64_t next_report = 0;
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
            if (const uint64_t now = now_ms(); now >= next_report) {
                next_report = now + 1000;
                report_refusals();
            }
            if (const uint64_t now = now_ms(); now >= next_trim) {
                next_trim = now + kTrimMs;
                trim_free_blocks();
                // What is free inside the arenas of the many workers goes back
                // to the system too: the allocator gives back only an arena's top.
                malloc_trim(0);
            }
        }
        lock.lock();
    }
}

}  // namespace connections
