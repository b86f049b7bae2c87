/*
 * Keeps one request's limits on time, memory and tag nesting in thread-local state, so the
 * functions here take no request argument and answer for the calling thread. The outermost
 * RequestBudget on a thread fills that state from the settings and its destructor clears it. In
 * between, callers ask what is left or whether time has run out. With no budget open, nesting and
 * time left come from the current settings, while memory and deadline count as unlimited.
 */
#include "engine/core/budget.h"

#include <time.h>

#include <cstdint>
#include <string>

#include "engine/core/engine_settings.h"
#include "engine/core/logs.h"

namespace vexil {
namespace {

struct ThreadBudget {
    bool active = false;
    bool reported = false;
    bool failed = false;
    int nesting = 64;
    // The maximum time point stands for no deadline, and the readers below test for it.
    RequestClock::time_point deadline = RequestClock::time_point::max();
};
thread_local ThreadBudget t_budget;

}  // namespace

constinit thread_local ThreadMemory t_memory;

RequestBudget::RequestBudget() {
    // A budget inside another returns before it sets opened_, so its destructor leaves the outer
    // one's limits and counts alone.
    if (t_budget.active) return;
    const SettingsNow settings;
    t_budget = ThreadBudget{};
    t_budget.active = true;
    ThreadMemory& memory = t_memory;
    memory.used = 0;
    memory.limit = settings->requestMemory > 0 ? settings->requestMemory : INT64_MAX / 2;
    memory.counting = true;
    t_budget.nesting = static_cast<int>(settings->maxNesting);
    if (settings->requestSeconds > 0)
        t_budget.deadline = RequestClock::now() + std::chrono::seconds(settings->requestSeconds);
    opened_ = true;
    ErrorLogRequestBegin();
}

RequestBudget::~RequestBudget() {
    if (!opened_) return;
    t_budget = ThreadBudget{};
    ThreadMemory& memory = t_memory;
    memory.used = 0;
    memory.limit = 0;
    memory.counting = false;
    ErrorLogRequestEnd();
}

std::size_t RequestMemoryLeft() {
    const ThreadMemory& m = t_memory;
    if (!m.counting) return SIZE_MAX;
    // Use can pass the limit: with limit 100 and used 130 the plain difference, -30, would become
    // a huge unsigned size.
    return m.used >= m.limit ? 0 : static_cast<std::size_t>(m.limit - m.used);
}

int RequestNestingLimit() {
    return t_budget.active ? t_budget.nesting : static_cast<int>(CurrentSettings()->maxNesting);
}

void MarkRequestFailed() { t_budget.failed = true; }
bool RequestFailed() { return t_budget.failed; }

RequestClock::time_point RequestDeadline() {
    return t_budget.active ? t_budget.deadline : RequestClock::time_point::max();
}

RequestClock::time_point DeadlineWithin(std::chrono::milliseconds bound) {
    RequestClock::time_point own = RequestClock::now() + bound;
    RequestClock::time_point request = RequestDeadline();
    return request < own ? request : own;
}

std::chrono::milliseconds RequestTimeLeft() {
    if (!t_budget.active) {
        long seconds = CurrentSettings()->requestSeconds;
        return seconds > 0 ? std::chrono::milliseconds(seconds * 1000) : std::chrono::milliseconds::max();
    }
    if (t_budget.deadline == RequestClock::time_point::max()) return std::chrono::milliseconds::max();
    RequestClock::time_point now = RequestClock::now();
    if (now >= t_budget.deadline) return std::chrono::milliseconds(0);
    // Rounded up, so 0.4 ms left gives 1, and zero comes back only once the deadline is reached.
    return std::chrono::ceil<std::chrono::milliseconds>(t_budget.deadline - now);
}

bool RequestTimeSpent() {
    ThreadBudget& b = t_budget;
    if (!b.active || b.deadline == RequestClock::time_point::max()) return false;
    // Asked before every tag: the clock of the last tick (the same clock as
    // RequestClock, a few milliseconds behind at most) is cheaper to read.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    if (RequestClock::time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)) <
        b.deadline)
        return false;
    // Later calls still return true, but the log gets one entry per request.
    if (!b.reported) {
        b.reported = true;
        BootLogStamp();
        BootLog(("Request stopped: it ran past its time limit of " +
                 std::to_string(CurrentSettings()->requestSeconds) + " s")
                    .c_str(),
                true);
    }
    return true;
}

}  // namespace vexil
