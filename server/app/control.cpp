// The control loop: control messages, dead connections, status text, the
// RevNumber poll and the reload, log cycling.
#include "server/app/control.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "server/app/window.h"
#include "server/core/config.h"
#include "server/core/counters.h"
#include "server/core/errors.h"
#include "server/core/hooks.h"
#include "server/core/logfiles.h"
#include "server/core/trace.h"
#include "server/http/secure.h"
#include "server/http/urlmap.h"
#include "server/net/listener.h"

namespace {

bool reload_pending = false;
// A pending reload waits this long at most for the running transactions,
// which then finish under the configuration they began with: a CGI program
// may run for MaxExecMinutes, a download for as long as its client reads.
constexpr int kReloadWaitMs = 10000;

// How long a pending reload holds admissions back for the connections being
// served to end, and how often it may.
constexpr int kDrainMs = 250;
constexpr int kDrainSpacingMs = 2000;
bool cut_connections = false;
// The last RevNumber seen: loop state of this thread, apart from the
// published record that workers read.
std::uint32_t last_rev = 0;

using Clock = std::chrono::steady_clock;
Clock::time_point pending_since;

long long ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void sound_or_beep(bool enabled, const char* event) {
    if (!g_process.service && enabled)
        play_sound(event);
    else
        beep();
}

}  // namespace

unsigned long active_connections() { return static_cast<unsigned long>(active_count()); }

void poll_rev_number() {
    std::uint32_t rev = 0;
    // An unreadable RevNumber keeps the last value: no reload starts.
    if (!read_root_bin("RevNumber", rev)) return;
    if (rev == last_rev) return;
    if (!reload_pending) pending_since = Clock::now();
    reload_pending = true;
    if (rev & 0x80000000u) {
        rev &= 0x7FFFFFFFu;
        cut_connections = true;
        write_root_bin("RevNumber", rev);
    }
    last_rev = rev;
    post_control_message(CTL_CONFIG_CHANGED);
}

namespace {

std::string g_reload_refused;
std::uint32_t g_refused_rev = 0;

}  // namespace

const std::string& reload_refusal() { return g_reload_refused; }
std::uint32_t refused_rev_number() { return g_refused_rev; }

bool reload_configuration(bool in_use) {
    // The whole new configuration is read and checked before any of it is
    // taken: a refused one leaves the running one serving.
    std::shared_ptr<Config> next;
    const int cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    try {
        next = build_config(true);
        ConfigHold building(next);
        check_configured_logs();
    } catch (const ServerException&) {
        if (cwd >= 0 && fchdir(cwd) != 0) trace("Could not return to the server root.\n");
        if (cwd >= 0) close(cwd);
        g_reload_refused = config_refusal().empty() ? "the server log says why" : config_refusal();
        // Named with the refusal, so that the writer of that value need not
        // wait for a ConfigDone that will not move.
        if (!read_root_bin("RevNumber", g_refused_rev)) g_refused_rev = 0;
        trace("Reload refused, the running configuration stays: %s\n", g_reload_refused.c_str());
        log_errorf("Reload refused, the running configuration stays: %s", g_reload_refused.c_str());
        return true;
    }
    if (cwd >= 0) close(cwd);
    g_reload_refused.clear();
    try {
        // The new record and its tables are built aside; requests that took
        // the old one keep it until they end. Logs that stay keep their
        // handles, so no line of a running request is lost.
        {
            ConfigHold building(next);
            reopen_server_log();
            load_site_tables();
            reopen_logs(in_use);
        }
        publish_config(next);
        // The ring opens again with the password held; connections keep the
        // certificates they began with.
        open_key_ring(false);
        load_certificates(false);
        last_rev = g_config.rev_number;
        forget_cycle_time();
        // ConfigDone is optional: a reload creates it when it is missing.
        std::uint32_t done = 0;
        read_root_bin("ConfigDone", done);
        if (!write_root_bin("ConfigDone", done + 1)) {
            trace("Could not write ConfigDone.\n");
            raise_fatal();
        }
        sound_or_beep(g_config.sound_reset, "TalvernReset");
        return true;
    } catch (const ServerException&) {
        return false;
    }
}

namespace {

// One message of the control queue.
void handle_control_message(unsigned message, std::uintptr_t param) {
    switch (message) {
        case CTL_ZERO_STATS:
            if (tracing(kTraceControl)) trace("==> CTL_ZERO_STATS\n");
            zero_counters();
            break;
        case CTL_CYCLE_LOGS: {
            unsigned mask = static_cast<unsigned>(param & 0xFFFF);
            if (tracing(kTraceControl)) trace("==> CTL_CYCLE_LOGS: Mask = %04X\n", mask);
            if (mask & 3)
                cycle_logs(static_cast<int>(mask));
            else
                trace("No valid bits in logfile cycle message.\n");
            break;
        }
        case CTL_REOPEN_LOGS:
            if (tracing(kTraceControl)) trace("==> CTL_REOPEN_LOGS\n");
            reopen_log_files();
            break;
        case CTL_SERVER_EXIT:
            if (tracing(kTraceControl)) trace("==> CTL_SERVER_EXIT\n");
            sound_or_beep(g_config.sound_stop, "TalvernStop");
            g_exit_flag = true;
            break;
        default:
            break;
    }
}

// The status line (or tray tip) says how many connections are served and
// whether the server is paused; written only when that changed.
void show_activity(long* last_active, int* last_paused) {
    if (!g_process.quiet) {
        long active = static_cast<long>(active_connections());
        int paused = g_paused ? 1 : 0;
        if (active != *last_active || paused != *last_paused) {
            char text[64];
            if (active == 0)
                std::snprintf(text, sizeof text, "%s", paused ? "Talvern paused" : "Talvern idle");
            else
                std::snprintf(text, sizeof text, paused ? "Talvern pausing (%ld)" : "Talvern busy (%ld)",
                              active);
            set_status_text(text);
            *last_active = active;
            *last_paused = paused;
        }
    }
}

// A reload that is due, once the connections being served have ended or the
// wait for them is over.
void reload_when_due(Clock::time_point* last_drain) {
    g_control_mutex.lock();
    if (tracing(kTraceControl))
        trace("==> CTL_NEED_INIT: %d threads active\n", static_cast<int>(active_connections()));
    if (cut_connections) {
        kill_all();
        cut_connections = false;
    }
    // New connections wait while those being served end: under a
    // steady load there is otherwise seldom a moment with none, and the
    // reload would wait for ever. A request that runs long only delays
    // it, and admissions are held up at most once every two seconds.
    if (active_connections() > 0 && ms_since(*last_drain) >= kDrainSpacingMs) {
        for (int waited = 0; waited < kDrainMs && active_connections() > 0; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        *last_drain = Clock::now();
    }
    const bool in_use = active_connections() > 0;
    if (in_use && ms_since(pending_since) < kReloadWaitMs) {
        g_control_mutex.unlock();
        return;
    }
    if (tracing(kTraceControl)) {
        if (in_use)
            trace("**%d transactions still running; they finish under the old configuration.\n",
                  static_cast<int>(active_connections()));
        trace("**Reinitializing server now...\n");
    }
    if (!reload_configuration(in_use)) {
        trace("Server re-init failed. Exiting.\n");
        set_exit_status(1);
        post_close_request();
    }
    reload_pending = false;
    g_control_mutex.unlock();
}

}  // namespace

void control_loop() {
    if (tracing(0x30)) trace("Entering event loop\n");
    reload_pending = false;
    cut_connections = false;
    last_rev = g_config.rev_number;
    auto last_poll = Clock::now();
    auto last_flush = Clock::now();
    auto last_cycle = Clock::now();
    auto last_drain = Clock::now() - std::chrono::milliseconds(kDrainSpacingMs);
    long last_active = -1;
    int last_paused = -1;

    for (;;) {
        unsigned message = 0;
        std::uintptr_t param = 0;
        if (wait_control_message(message, param, 200)) handle_control_message(message, param);
        if (g_exit_flag) return;

        free_dead_blocks();

        show_activity(&last_active, &last_paused);

        if (ms_since(last_poll) >= 5000) {
            if (g_process.tray) ensure_tray_icon();
            poll_rev_number();
            if (g_paused && g_config.sound_pause && !g_process.service) play_sound("TalvernPause");
            last_poll = Clock::now();
        }
        if (ms_since(last_flush) >= 120000) {
            std::fflush(stderr);
            last_flush = Clock::now();
        }
        if (ms_since(last_cycle) >= 60000) {
            if (cycle_timer()) post_control_message(CTL_CYCLE_LOGS, 1);
            last_cycle = Clock::now();
        }

        if (reload_pending) reload_when_due(&last_drain);
    }
}
