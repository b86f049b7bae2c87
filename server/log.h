// The server's logs (access, error, trace), log cycling, and `die`, the one
// routine that sends every error, redirect and status reply and ends the
// transaction.
#pragma once

#include <cstddef>
#include <cstdint>

struct TCB;

// ---------------------------------------------------------------------------
// Transaction exceptions. Deliberately not derived from std::exception, so a
// stray catch (std::exception&) can never swallow the end of a transaction.
constexpr uint32_t kTransactionEnd = 0xE100000F;  // reply complete or client gone
constexpr uint32_t kFatalError = 0xE1000001;      // configuration error, overflow...

class ServerException {
 public:
  explicit ServerException(uint32_t code) : code_(code) {}
  uint32_t code() const { return code_; }
  bool fatal() const { return code_ == kFatalError; }

 private:
  uint32_t code_;
};

[[noreturn]] void end_transaction();  // throws ServerException(kTransactionEnd)
[[noreturn]] void raise_fatal();      // throws ServerException(kFatalError)

// ---------------------------------------------------------------------------
// Server trace log: the process's standard error stream (the configuration
// loader reopens it on the ServerLog file). Written without the log lock.
enum TraceBits : unsigned {
  kTraceControl = 0x10,
  kTraceTransactions = 0x20,
  kTraceCgi = 0x40,  // also debug mode: temporary files are kept
  kTraceImagemap = 0x80,
  kTraceRequests = 0x1000,
  kTraceSockets = 0x2000,
  kTraceBuffers = 0x4000,
  kTraceEntropy = 0x8000,
  kTraceHexDump = 0x40000,
  kTraceAuth = 0x100000,
  kTraceAccess = 0x200000,
  kTraceExtensions = 0x400000,
};

unsigned trace_flags();              // the TraceFlags setting
inline bool tracing(unsigned bits) { return (trace_flags() & bits) != 0; }
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Log files.

// Opens the main access log, the error log and each identity's own access
// log (start-up and reload). A failure is a fatal configuration error.
void open_logs();
void close_logs();
// Handle of an open log by path (identities), -1 when none is open.
int access_log_handle(const char* path);
int main_access_log();
int error_log_handle();

// Access-log line at the end of a request.
void log_transaction(TCB* tcb);
// Formats the access-log line of the configured format into out (for the
// writer and for tests); returns its length.
size_t format_access_line(TCB* tcb, char* out, size_t size);

// Error log: one "[time] text" line.
void log_error(const char* text);
void log_errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "Access to %s failed for %s, reason: %s, referer: %s".
void log_access_failure(const char* reason, const char* url_or_path, TCB* tcb);

// Cycling. mask bit 0: access logs, bit 1: error log.
void cycle_logs(int mask);
void cycle_timer();        // every 60 seconds from the control thread
void forget_cycle_time();  // a reload computes the next cycle time afresh
// Name the file at path would be cycled to today (the first free number).
void cycled_log_name(const char* path, char* out, size_t size);
// Next cycle time (UTC, seconds) for CycleInterval `interval` after `now`.
int64_t next_cycle_time(int interval, int64_t now);

// Hooks of extension modules, installed when they load.
using TcbHook = int (*)(TCB*);
void set_logging_hook(TcbHook hook);  // returns 0: write no access-log line
void set_error_hook(TcbHook hook);    // returns 1: it sent the error reply

// ---------------------------------------------------------------------------
// die: sends the reply for status (204, 302, 304, 400, 401, 403, 404, 500,
// 501, 1401 for an NTLM challenge; other codes send no page), logs as the
// status requires and ends the transaction. text is the message, or the
// Location of a 302, or the challenge of a 1401.
[[noreturn]] void die(int status, const char* text, TCB* tcb);
// As die, with a message that is already HTML (its parts escaped by the caller).
[[noreturn]] void die_html(int status, const char* html, TCB* tcb);

// HTML-escapes text into out (at most size - 1 characters, terminated).
size_t html_escape(const char* text, char* out, size_t size);
