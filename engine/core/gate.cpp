#include "gate.h"

#include <atomic>
#include <mutex>
#include <semaphore>

#include "resolver.h"
#include "settings.h"
#include "system.h"

namespace vexil {
namespace {

std::mutex g_counts;
std::atomic<std::int32_t> g_active{0};
std::atomic<std::int32_t> g_threads{0};
std::binary_semaphore g_single{1};

}  // namespace

int RequestGateCreate() { return 1; }
void RequestGateClose() {}

int RequestGateEnter(GateTicket* ticket) {
    WaitEngineReady();
    PumpMessages();
    ticket->single = false;
    if (CurrentSettings()->singleT) {
        g_single.acquire();
        ticket->single = true;
    }
    {
        std::lock_guard<std::mutex> hold(g_counts);
        ++g_active;
    }
    ticket->entered = true;
    return 1;
}

int RequestGateLeave(GateTicket* ticket) {
    if (!ticket->entered) return 1;
    {
        std::lock_guard<std::mutex> hold(g_counts);
        --g_active;
    }
    ticket->entered = false;
    if (ticket->single) {
        ticket->single = false;
        g_single.release();
    }
    PumpMessages();
    return 1;
}

void ThreadAttachCount() {
    std::lock_guard<std::mutex> hold(g_counts);
    ++g_threads;
}

void ThreadDetachCount() {
    std::lock_guard<std::mutex> hold(g_counts);
    --g_threads;
}

std::int32_t ActiveRequests() { return g_active; }
std::int32_t AttachedThreads() { return g_threads; }

}  // namespace vexil
