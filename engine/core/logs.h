// The engine's own logs: the diagnostic trace (off by default), the boot log
// beside the engine library, and the error log (on when its path is set).
// Every record is one open-append-close, so the files may be moved at will.
#pragma once

#include <atomic>
#include <string>

namespace vexil {

// The diagnostic log's switch (engine_settings.h): tested in place, since most steps
// of a request write a trace record and the log is off by default.
extern std::atomic<bool> g_diagLogInForce;
int DiagLogWrite(const char* text, bool lineEnd);

// Diagnostic log: prefix "(thread @ stack mark)", the text, CR LF on request.
inline int DiagLog(const char* text, bool lineEnd) {
    return g_diagLogInForce.load(std::memory_order_relaxed) ? DiagLogWrite(text, lineEnd) : 1;
}
// The same with the prefix "(thread)" only.
int DiagLogPlain(const char* text, bool lineEnd);

int OpenBootLog();
int BootLog(const char* text, bool lineEnd);
int BootLogStamp();
// The boot log file: the engine library's path with ".log" for its extension.
std::string BootLogPath();
// The boot log file of a module file: its extension replaced by ".log".
std::string BootLogPathFor(const std::string& modulePath);
// Puts the boot log elsewhere (an empty path restores the default).
void SetBootLogPath(const std::string& path);

// One request writes at most this many entries (a stamp and the lines after
// it) to the error log; at its end one line counts those left out.
inline constexpr long kErrorLogEntriesPerRequest = 100;
void ErrorLogRequestBegin();
void ErrorLogRequestEnd();
int ErrorLogLine(const char* text, bool lineEnd);
int ErrorLogNumber(long number, bool lineEnd);
int ErrorLogStamp();

// Every log record is written through this: the values of secret attributes
// (CCNUM, CCMEXP, CCYEXP, CVV, SECRET, PWORD, PASSWORD, the password part of
// LOGIN, and those marked below) become "(hidden)", and card numbers anywhere
// else keep only their last four digits.
std::string HideSecrets(const char* text);
// A tag family names one more attribute whose value is secret (at start).
void MarkSecretAttribute(const char* name);
bool IsSecretAttribute(const char* name);

}  // namespace vexil
