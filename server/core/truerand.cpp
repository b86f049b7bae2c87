/*
 * Gives C callers one process-wide entropy pool. Every export goes through pool(), so whichever
 * call comes first builds it.
 */
#include "server/core/truerand.h"

#include "platform/entropy/entropy_pool.h"
#include "server/core/trace.h"

namespace {

// Never destroyed: threads that outlive main's statics may still draw from it.
entropy::Pool& pool() {
    // Initialisation of a local static runs once even when threads arrive together; the others
    // wait for it. The first lambda reads the trace flags each time it is called, so a later flag
    // change needs no new pool.
    static entropy::Pool* p =
        new entropy::Pool(entropy::Options{1024,
                                           0x20000,
                                           1024,
                                           [] { return tracing(kTraceEntropy) != 0; },
                                           [](const std::string& line) { trace("%s", line.c_str()); },
                                           {},
                                           {}});
    return *p;
}

}  // namespace

void init_entropy_pool() { pool(); }

extern "C" void TrueRandAddNoise(std::uint32_t value) { pool().addNoise(value); }

extern "C" int TrueRandEntropy(void) { return pool().entropyBits(); }

extern "C" unsigned char TrueRandGetByte(void) { return pool().getByte(); }

extern "C" void TrueRandGetBytes(void* buffer, unsigned int length) { pool().getBytes(buffer, length); }
