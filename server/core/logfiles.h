// The server's log files (access logs, error log) and their cycling.
#pragma once

#include <cstddef>
#include <cstdint>

struct TCB;

// Opens the main access log, the error log and each identity's own access
// log (start-up and reload). A failure is a fatal configuration error.
void open_logs();
void close_logs();
// At a reload: the logs of the current record; a log open before and still
// named keeps its handle (blocks that hold it go on writing to it), the
// others are closed. With `in_use` (requests still run and may hold their
// handles) those stay open until a reload with none running.
void reopen_logs(bool in_use = false);
// Fails (the fatal exception, its reason in config_refusal) when a log the
// configuration names, and the server has not open, cannot be opened.
void check_configured_logs();
// Handle of an open log by path (identities), -1 when none is open.
int access_log_handle(const char* path);
int main_access_log();
int error_log_handle();

// Appends one finished access-log line to the open log `fd`, then cycles
// that log when it has reached CycleSize.
void write_access_line(int fd, const char* line, size_t length);

// Error log: one "[time] text" line.
void log_error(const char* text);
void log_errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "Access to %s failed for %s, reason: %s, referer: %s".
void log_access_failure(const char* reason, const char* url_or_path, TCB* tcb);

// Cycling. mask bit 0: access logs, bit 1: error log.
void cycle_logs(int mask);
// Opens every log afresh under its own name, moving none: the access logs,
// the error log and the trace log on standard error, after a tool such as
// logrotate moved them aside. A log that cannot be opened keeps its file.
void reopen_log_files();
// Every 60 seconds from the control thread: true when the CycleInterval
// time has passed and the access logs are due for cycling.
bool cycle_timer();
void forget_cycle_time();  // a reload computes the next cycle time afresh
// Name the file at path would be cycled to today (the first free number).
void cycled_log_name(const char* path, char* out, size_t size);
// Next cycle time (UTC, seconds) for CycleInterval `interval` after `now`.
int64_t next_cycle_time(int interval, int64_t now);
