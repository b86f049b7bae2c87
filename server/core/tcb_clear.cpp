/*
 * Zeroes a control block around a list of kept parts, or checks for that state, by walking the
 * gaps between them.
 */
#include "server/core/tcb_clear.h"

#include <cstring>

void clear_tcb_except(TCB* t, std::span<const TcbKept> kept) {
    auto* base = reinterpret_cast<unsigned char*>(t);
    size_t from = 0;
    for (const TcbKept& k : kept) {
        // The list must follow the block's order: on an overlap k.at - from would wrap to a huge
        // size.
        std::memset(base + from, 0, k.at - from);
        if (k.text) base[k.at] = 0;
        from = k.at + k.size;
    }
    std::memset(base + from, 0, sizeof(TCB) - from);
}

bool tcb_cleared_except(const TCB* t, std::span<const TcbKept> kept) {
    const auto* base = reinterpret_cast<const unsigned char*>(t);
    size_t from = 0;
    for (const TcbKept& k : kept) {
        if (!all_zero(base + from, k.at - from) || (k.text && base[k.at])) return false;
        from = k.at + k.size;
    }
    return all_zero(base + from, sizeof(TCB) - from);
}
