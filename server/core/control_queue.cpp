/*
 * Passes control messages between threads through one first-in, first-out queue guarded by its own
 * mutex; a taker either polls or waits a limited time.
 */
#include "server/core/control_queue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <utility>

std::timed_mutex g_control_mutex;

namespace {
std::mutex queue_lock;
std::condition_variable queue_ready;
std::deque<std::pair<unsigned, std::uintptr_t>> queue;
}  // namespace

void post_control_message(unsigned message, std::uintptr_t param) {
    {
        std::lock_guard<std::mutex> g(queue_lock);
        queue.emplace_back(message, param);
    }
    // Signalled after the lock is released, so the woken thread need not block on it.
    queue_ready.notify_one();
}

bool take_control_message(unsigned& message, std::uintptr_t& param) {
    std::lock_guard<std::mutex> g(queue_lock);
    if (queue.empty()) return false;
    message = queue.front().first;
    param = queue.front().second;
    queue.pop_front();
    return true;
}

bool wait_control_message(unsigned& message, std::uintptr_t& param, int timeout_ms) {
    std::unique_lock<std::mutex> g(queue_lock);
    // The predicate catches messages posted before the wait and ignores spurious wake-ups.
    queue_ready.wait_for(g, std::chrono::milliseconds(timeout_ms), [] { return !queue.empty(); });
    // Still empty means the time ran out; both outputs stay untouched.
    if (queue.empty()) return false;
    message = queue.front().first;
    param = queue.front().second;
    queue.pop_front();
    return true;
}
