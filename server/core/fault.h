// The trace-log report of a fault: a heading line, the stack traceback and
// an event carrying the fault code and address.
#pragma once

#include <cstdint>

// Writes "** [date] <heading> at EIP=0x<address>" and the traceback of the
// `count` frames (none: the stack is reported scorched), then reports event
// `event` with the code and the address as its strings.
void report_fault(std::uint32_t event, const char* heading, unsigned code, unsigned address,
                  void* const* frames, int count);

// Installs the outermost guard for SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT: the fault is written to the trace log (standard error) with its
// traceback and the program ends with exit status 1. The handler only
// formats into its own stack and calls write(2), so a damaged heap or a held
// stdio lock cannot hang it; what it needs (the time zone, the unwinder) is
// prepared here.
void install_fatal_fault_guard();
