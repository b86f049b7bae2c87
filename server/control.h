// The control thread: serves the other threads' control messages, frees
// finished connections, keeps the status text current, polls RevNumber for
// configuration changes and reloads, and drives log cycling.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

enum ControlMessage : unsigned {
    CTL_CONFIG_CHANGED = 1035,  // ignored when it arrives
    CTL_ZERO_STATS = 1036,
    CTL_CYCLE_LOGS = 1037,      // low 16 bits: bit 0 access logs, bit 1 error log
    CTL_SERVER_EXIT = 1039,
};

// Posts a message to the control thread's queue (any thread).
void post_control_message(unsigned message, std::uintptr_t param = 0);

// The one lock between the control thread and the dispatchers; a reload
// holds it while it rebuilds the configuration.
extern std::timed_mutex g_control_mutex;

// Set when the server is to stop (also by the window when the session ends).
extern std::atomic<bool> g_exit_flag;

// Takes the oldest waiting message; false when none waits.
bool take_control_message(unsigned& message, std::uintptr_t& param);

// Active connection count (from the worker pool).
unsigned long active_connections();

// Runs until the exit message or the exit flag.
void control_loop();

// One turn's worth of the RevNumber poll (tests call it directly).
void poll_rev_number();
// The reload itself; false when the configuration could not be read again.
bool reload_configuration();
