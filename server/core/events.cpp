/*
 * Formats events and sends them to syslog, but only between open_event_log and close_event_log and
 * while g_process.nt is set.
 */
#include "server/core/events.h"

#include <syslog.h>

#include <cstdio>

#include "server/core/process.h"

namespace {
bool event_log_open = false;
}  // namespace

void open_event_log() {
    openlog("WebServer", LOG_PID | LOG_NDELAY, LOG_DAEMON);
    event_log_open = true;
}

void close_event_log() {
    if (event_log_open) closelog();
    event_log_open = false;
}

void report_event(std::uint32_t id, std::initializer_list<std::string> strings) {
    if (!event_log_open || !g_process.nt) return;
    int priority = LOG_INFO;
    // Ids from 0xC0000000 up are errors, those from 0x80000000 warnings, the rest informational.
    switch (id >> 30) {
        case 2:
            priority = LOG_WARNING;
            break;
        case 3:
            priority = LOG_ERR;
            break;
        default:
            break;
    }
    char head[16];
    std::snprintf(head, sizeof head, "0x%08X", id);
    std::string msg = head;
    for (const auto& s : strings) msg += " \"" + s + "\"";
    // The fixed format keeps a percent sign in the strings literal.
    syslog(priority, "%s", msg.c_str());
}
