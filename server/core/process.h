// Process-wide state: the run mode, the pause flag and its offline message,
// the exit flag and the exit status.
#pragma once

#include <atomic>
#include <string>

// Run state, set once at start.
struct ProcessState {
    bool nt = true;        // the full platform: service manager, events, accounts
    bool service = false;  // runs under the service manager
    int show = 1;          // 0: the status window stays hidden
    bool tray = false;
    bool quiet = false;     // hidden service: no status text, no pop-ups
    bool headless = false;  // no display: the window has no face
    bool no_dns = false;    // option -d
    bool no_audio = false;  // option -z
};
extern ProcessState g_process;

// The pause flag of the window's pause command and the service's PAUSE.
extern std::atomic<bool> g_paused;
// Text of the "Paused" reply, at most 511 characters.
std::string offline_message();
void set_offline_message(const std::string& text);

// Set when the server is to stop (also by the window when the session ends).
extern std::atomic<bool> g_exit_flag;

// Exit status of the program: 0 after a normal stop, 1 when start-up or a
// reload failed.
void set_exit_status(int status);
int exit_status();
