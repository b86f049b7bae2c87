// Server trace log: the process's standard error stream (the configuration
// loader reopens it on the ServerLog file). Written without the log lock.
#pragma once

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

// The TraceFlags setting; the configuration loader sets it.
unsigned trace_flags();
void set_trace_flags(unsigned flags);
inline bool tracing(unsigned bits) { return (trace_flags() & bits) != 0; }
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
