#include "server/core/tcb_clear.h"

#include <cstring>

void clear_tcb_except(TCB* t, std::span<const TcbKept> kept) {
    auto* base = reinterpret_cast<unsigned char*>(t);
    size_t from = 0;
    for (const TcbKept& k : kept) {
        std::memset(base + from, 0, k.at - from);
        if (k.text) base[k.at] = 0;
        from = k.at + k.size;
    }
    std::memset(base + from, 0, sizeof(TCB) - from);
}
