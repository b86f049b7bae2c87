// What one request may spend: a memory budget for the engine blocks it
// allocates (its store, its output and the buffers in between) and a
// wall-clock deadline. A request entry opens the budget on the thread that
// runs the page; outside a request nothing is limited.
#pragma once

#include <chrono>
#include <cstddef>

namespace vexil {

using RequestClock = std::chrono::steady_clock;

// Opens the calling thread's budget from the settings in force and closes it
// again (nested requests keep the outer one).
class RequestBudget {
public:
    RequestBudget();
    ~RequestBudget();
    RequestBudget(const RequestBudget&) = delete;
    RequestBudget& operator=(const RequestBudget&) = delete;

private:
    bool opened_ = false;
};

struct BlockCache;

// The calling thread's memory state, kept together so that the allocator
// reaches it with one thread-local access on every block: the open request's
// count of what its blocks hold, and the thread's cache of freed blocks
// (allocator.cpp). Plain, so that reaching it costs no initialisation check.
struct ThreadMemory {
    long long used = 0;
    long long limit = 0;
    bool counting = false;     // a request is open on the thread
    bool cacheClosed = false;  // the thread is ending: no cache any more
    BlockCache* cache = nullptr;
};
extern constinit thread_local ThreadMemory t_memory;

// Whether `more` bytes may be allocated now. Small blocks get a little room
// past the budget, so that the failing request can still record its error and
// build its error page.
inline bool MemoryAllows(const ThreadMemory& m, std::size_t more) {
    if (!m.counting) return true;
    constexpr std::size_t kSmallBlock = 64 * 1024;
    constexpr long long kErrorRoom = 1024 * 1024;
    long long room = m.limit - m.used + (more < kSmallBlock ? kErrorRoom : 0);
    return room >= 0 && static_cast<unsigned long long>(room) >= more;
}
inline bool RequestMemoryAllows(std::size_t more) { return MemoryAllows(t_memory, more); }
// Bytes the request may still take in one piece (SIZE_MAX outside a request).
std::size_t RequestMemoryLeft();
// The allocator's bookkeeping: a block of `delta` bytes taken (or given back).
inline void CountMemory(ThreadMemory& m, long long delta) {
    if (m.counting) m.used += delta;
}
inline void CountRequestMemory(long long delta) { CountMemory(t_memory, delta); }

// The nesting bound in force (MaxNesting, read when the request opened).
int RequestNestingLimit();
// The request went past its nesting bound, or its error handler failed: it
// answers 500.
void MarkRequestFailed();
bool RequestFailed();

// The request's deadline (RequestClock::time_point::max() outside one).
RequestClock::time_point RequestDeadline();
// The earlier of the request's deadline and `bound` from now.
RequestClock::time_point DeadlineWithin(std::chrono::milliseconds bound);
// What is left of the request's time; outside a request the whole of the
// RequestTimeLimit setting (milliseconds::max() when it is 0).
std::chrono::milliseconds RequestTimeLeft();
// True once the request has spent its time; the first call that finds it so
// writes the log line.
bool RequestTimeSpent();

}  // namespace vexil
