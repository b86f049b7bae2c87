#include "engine/core/gate.h"

#include <atomic>
#include <semaphore>

#include "engine/core/resolver.h"
#include "engine/core/settings.h"
#include "engine/core/system.h"

namespace vexil {
namespace {

// Plain atomic counts: a lock around them was one more line every request
// thread contended for.
std::atomic<std::int32_t> g_active{0};
std::atomic<std::int32_t> g_threads{0};
// Requests past the gate or waiting at SingleT: what the share limits.
std::atomic<std::int32_t> g_admitted{0};
std::binary_semaphore g_single{1};

// No loader tells the library of its threads: a thread counts as attached
// from its first request into the engine until it ends.
struct AttachedThread {
    AttachedThread() { ThreadAttachCount(); }
    ~AttachedThread() { ThreadDetachCount(); }
};

void NoteThread() {
    thread_local AttachedThread attached;
    (void)attached;
}

}  // namespace

int RequestGateCreate() { return 1; }
void RequestGateClose() {}

long RequestGateLimit() {
    const SettingsNow settings;
    if (settings->maxEngineRequests > 0) return settings->maxEngineRequests;
    if (settings->serverThreads > 0) return settings->serverThreads > 1 ? settings->serverThreads / 2 : 1;
    return 0;
}

int RequestGateEnter(GateTicket* ticket, bool mayRefuse) {
    NoteThread();
    WaitEngineReady();
    PumpMessages();
    ticket->single = false;
    ticket->entered = false;
    // Whatever pages wait on, the server keeps workers for everything else.
    long limit = mayRefuse ? RequestGateLimit() : 0;
    std::int32_t admitted = g_admitted.load();
    do {
        if (limit > 0 && admitted >= limit) return 0;
    } while (!g_admitted.compare_exchange_weak(admitted, admitted + 1));
    if (CurrentSettings()->singleT) {
        g_single.acquire();
        ticket->single = true;
    }
    g_active.fetch_add(1);
    ticket->entered = true;
    return 1;
}

int RequestGateLeave(GateTicket* ticket) {
    if (!ticket->entered) return 1;
    g_active.fetch_sub(1);
    g_admitted.fetch_sub(1);
    ticket->entered = false;
    if (ticket->single) {
        ticket->single = false;
        g_single.release();
    }
    PumpMessages();
    return 1;
}

void ThreadAttachCount() { g_threads.fetch_add(1); }
void ThreadDetachCount() { g_threads.fetch_sub(1); }

std::int32_t ActiveRequests() { return g_active; }
std::int32_t AttachedThreads() { return g_threads; }

}  // namespace vexil
