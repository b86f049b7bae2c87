/*
 * Holds the process-wide run state, flags and offline text. The flags and the exit status are
 * atomics; the text is a string, so it is read and replaced under a lock and returned as a copy.
 */
#include "server/core/process.h"

#include <mutex>

ProcessState g_process;
std::atomic<bool> g_paused{false};
std::atomic<bool> g_exit_flag{false};

namespace {
std::mutex offline_lock;
std::string offline_text = "This server has been placed offline by the operator. Please try again later.";
std::atomic<int> g_exit_status{0};
}  // namespace

std::string offline_message() {
    std::lock_guard<std::mutex> g(offline_lock);
    return offline_text;
}

void set_offline_message(const std::string& text) {
    std::lock_guard<std::mutex> g(offline_lock);
    offline_text = text.substr(0, 511);
}

void set_exit_status(int status) { g_exit_status = status; }
int exit_status() { return g_exit_status; }
