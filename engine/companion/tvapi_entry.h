// The request entry for the server's own extension interface: one
// transaction's control block in, the page out through the server's
// functions. Not exported and not called by the library; offered for hosts
// that reach it.
#pragma once

#include <cstddef>

namespace vexil::companion {

// The server functions the entry writes through, bound by name from the
// loading program on first use.
struct TvapiServer {
    int (*getServerVariable)(const char* name, char* buffer, int size, void* tcb) = nullptr;
    void (*read)(void* buffer, std::size_t count, void* tcb) = nullptr;
    void (*write)(const void* data, std::size_t size, void* tcb) = nullptr;
    void (*flush)(void* tcb) = nullptr;
    void (*die)(int status, const char* text, void* tcb) = nullptr;
};
// Replaces the bound functions (tests).
void SetTvapiServer(const TvapiServer& server);

// The largest request content the entry reads; a longer one is refused.
inline constexpr long long kMaxTvapiContent = 16LL << 20;

// Runs one request; 0.
int TvapiRequest(void* tcb);

}  // namespace vexil::companion
