// Fault isolation for code the engine does not trust to behave: tag handlers,
// resolutions and closers. A guard armed on the calling thread turns a
// segmentation fault, bus error, arithmetic fault or illegal instruction
// raised inside it, or a C++ exception leaving it, into a plain failure.
#pragma once

#include <type_traits>

namespace vexil {

// Runs body(context) under a guard; false when it faulted. Guards nest: the
// innermost one armed catches. A fault with no guard armed keeps its default
// action.
bool RunGuarded(void (*body)(void* context), void* context);

template <typename F>
bool Guarded(F&& body) {
    using Body = std::remove_reference_t<F>;
    return RunGuarded([](void* context) { (*static_cast<Body*>(context))(); },
                      const_cast<void*>(static_cast<const void*>(&body)));
}

}  // namespace vexil
