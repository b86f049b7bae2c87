// Fault isolation for code the engine does not trust to behave: tag handlers,
// resolutions and closers. A guard armed on the calling thread turns a
// segmentation fault, bus error, arithmetic fault or illegal instruction
// raised inside it into a plain failure.
#pragma once

#include <type_traits>

namespace vexil {

// Runs body(context) under a guard; false when it faulted. Guards nest: the
// innermost one armed catches. A fault with no guard armed keeps its default
// action. C++ exceptions pass through.
bool RunGuarded(void (*body)(void* context), void* context);

template <typename F>
bool Guarded(F&& body) {
    using Body = std::remove_reference_t<F>;
    return RunGuarded([](void* context) { (*static_cast<Body*>(context))(); },
                      const_cast<void*>(static_cast<const void*>(&body)));
}

// Guarded, and a C++ exception leaving the body ends it as well: false when
// either happened.
template <typename F>
bool Shielded(F&& body) {
    bool thrown = false;
    bool finished = Guarded([&] {
        try {
            body();
        } catch (...) {
            thrown = true;
        }
    });
    return finished && !thrown;
}

}  // namespace vexil
