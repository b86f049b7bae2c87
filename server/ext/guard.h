// The fault guard around calls into extension modules: a kernel-raised
// SIGSEGV, SIGBUS, SIGFPE or SIGILL on the calling worker, or any C++
// exception but the server's own transaction aborts, comes back as a fault
// code instead of ending the process. It cannot mend a heap or a lock the
// module broke before it died.
#pragma once

#include <cstdint>
#include <string>

inline constexpr std::uint32_t kAccessViolation = 0xC0000005;
inline constexpr std::uint32_t kIllegalInstruction = 0xC000001D;
inline constexpr std::uint32_t kDivideByZero = 0xC0000094;
inline constexpr std::uint32_t kModuleException = 0xE0000000;

struct ModuleFault {
    std::uint32_t code = 0;
    std::string what;  // an exception's what(), else empty
};

// Installs the signal handlers (once, keeping the previous ones for faults
// outside a guarded call).
void install_module_guard();

// Runs fn(ctx); true when it returned, false with `fault` filled when it
// faulted. Server transaction aborts pass through unchanged.
bool guarded_call(void (*fn)(void*), void* ctx, ModuleFault* fault);

template <class F>
bool guarded(F&& f, ModuleFault* fault) {
    return guarded_call([](void* p) { (*static_cast<F*>(p))(); }, &f, fault);
}
