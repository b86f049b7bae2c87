// libFuzzer target: finding the end of a chunked request body as its bytes
// come in. The first byte sets the limit; the rest is the body as sent. Fed
// whole or a byte at a time, the scan must take the same bytes and end in
// the same state, never more than it was given, and nothing once it ended.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "server/net/connections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const uint64_t limit = uint64_t{data[0]} * 97;
    const char* body = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;

    connections::ChunkScan whole;
    whole.limit = limit;
    const size_t taken = whole.feed(body, n);
    if (taken > n) std::abort();
    if (taken < n && !whole.ended()) std::abort();

    connections::ChunkScan bytes;
    bytes.limit = limit;
    size_t each = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t t = bytes.feed(body + i, 1);
        if (t > 1 || (bytes.ended() && i + 1 < n && bytes.feed(body + i + 1, 1) != 0)) std::abort();
        each += t;
        if (bytes.ended()) break;
    }
    if (each != taken || bytes.ended() != whole.ended() || bytes.total != whole.total) std::abort();
    return 0;
}
