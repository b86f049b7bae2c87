/*
 * Keeps the trace flags in one atomic word, accessed with relaxed order, and prints to stderr;
 * callers test the flags first.
 */
#include "server/core/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<unsigned> g_trace_flags{0};
}  // namespace

unsigned trace_flags() { return g_trace_flags.load(std::memory_order_relaxed); }
void set_trace_flags(unsigned flags) { g_trace_flags.store(flags, std::memory_order_relaxed); }

void trace(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}
