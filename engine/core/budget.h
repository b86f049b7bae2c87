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

// Whether `more` bytes may be allocated now. Small blocks get a little room
// past the budget, so that the failing request can still record its error and
// build its error page.
bool RequestMemoryAllows(std::size_t more);
// Bytes the request may still take in one piece (SIZE_MAX outside a request).
std::size_t RequestMemoryLeft();
// The allocator's bookkeeping: a block of `delta` bytes taken (or given back).
void CountRequestMemory(long long delta);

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
