// Clearing a control block but for the parts a list keeps: a reused block
// for its next connection, a kept connection for its next request.
#pragma once

#include <cstddef>
#include <span>

#include "server/include/tcb.h"

// A part of the block left as it is, or a text emptied by its first byte.
struct TcbKept {
    size_t at, size;
    bool text;
};
#define TCB_TEXT(f) \
    TcbKept { offsetof(TCB, f), sizeof(TCB::f), true }
#define TCB_BUFFER(f) \
    TcbKept { offsetof(TCB, f), sizeof(TCB::f), false }
// The fields first to last and whatever lies between them.
#define TCB_SPAN(first, last) \
    TcbKept { offsetof(TCB, first), offsetof(TCB, last) + sizeof(TCB::last) - offsetof(TCB, first), false }

// The parts in the block's order, none overlapping the next.
constexpr bool tcb_kept_in_order(std::span<const TcbKept> kept) {
    size_t end = 0;
    for (const TcbKept& k : kept) {
        if (k.at < end || k.size == 0) return false;
        end = k.at + k.size;
    }
    return end <= sizeof(TCB);
}

// Zeroes the block but for what `kept` names.
void clear_tcb_except(TCB* t, std::span<const TcbKept> kept);
