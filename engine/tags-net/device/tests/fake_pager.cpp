// A stand-in pager module: answers with a text naming what it was given.
#include <cstdio>

#include "engine/tags-net/device/pager_module.h"

// Formats the arguments it was given into result, cut to PAGER_RESULT_SIZE with its terminator,
// and returns 1. A reserved argument that is not empty adds a note, which makes an exact
// comparison in a test fail. The unnamed arguments are ignored.
extern "C" __attribute__((visibility("default"))) int PagerSend(const char* port, const char* baud,
                                                                const char*, const char* modemDial,
                                                                const char*, const char* pagerId, const char*,
                                                                const char* message, const char* reserved,
                                                                char* result) {
    std::snprintf(result, PAGER_RESULT_SIZE, "sent %s to %s via %s on %s at %s%s", message, pagerId,
                  modemDial, port, baud, *reserved ? " (reserved not empty)" : "");
    return 1;
}
