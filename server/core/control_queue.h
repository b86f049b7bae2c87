// The control thread's message queue and the one lock between the control
// thread and the dispatchers.
#pragma once

#include <cstdint>
#include <mutex>

enum ControlMessage : unsigned {
    CTL_CONFIG_CHANGED = 1035,  // ignored when it arrives
    CTL_ZERO_STATS = 1036,
    CTL_CYCLE_LOGS = 1037,  // low 16 bits: bit 0 access logs, bit 1 error log
    CTL_SERVER_EXIT = 1039,
    CTL_REOPEN_LOGS = 1042,  // every log opened afresh under its name
};

// Posts a message to the control thread's queue (any thread).
void post_control_message(unsigned message, std::uintptr_t param = 0);
// Takes the oldest waiting message; false when none waits.
bool take_control_message(unsigned& message, std::uintptr_t& param);
// As take_control_message, waiting up to timeout_ms for one.
bool wait_control_message(unsigned& message, std::uintptr_t& param, int timeout_ms);

// A reload holds it while it rebuilds the configuration.
extern std::timed_mutex g_control_mutex;
