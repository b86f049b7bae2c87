#include "fault.h"

#include <cstdio>
#include <ctime>

#include "events.h"
#include "trace.h"

void report_fault(std::uint32_t event, const char* heading, unsigned code, unsigned address,
                  void* const* frames, int count) {
    char when[64];
    const time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    strftime(when, sizeof when, "%d/%b/%Y:%H:%M:%S", &lt);
    trace("** [%s] %s at EIP=0x%08X\n", when, heading, address);
    trace("** Stack traceback:\n");
    if (count <= 0) trace("   ?? stack appears to be scorched ??\n");
    for (int i = 0; i < count; ++i)
        trace("   0x%08X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(frames[i])));
    std::fflush(stderr);
    char c[16], a[16];
    snprintf(c, sizeof c, "0x%08X", code);
    snprintf(a, sizeof a, "0x%08X", address);
    report_event(event, {c, a});
}
