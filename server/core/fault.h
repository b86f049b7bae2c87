// The trace-log report of a fault: a heading line, the stack traceback and
// an event carrying the fault code and address.
#pragma once

#include <cstdint>

// Writes "** [date] <heading> at EIP=0x<address>" and the traceback of the
// `count` frames (none: the stack is reported scorched), then reports event
// `event` with the code and the address as its strings.
void report_fault(std::uint32_t event, const char* heading, unsigned code, unsigned address,
                  void* const* frames, int count);
