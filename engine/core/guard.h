// The fault guard: a fault (bad memory access, illegal instruction, arithmetic
// trap) inside a tag handler, a closer or a resolution ends that call with a
// failure instead of the server. Each thread keeps its own chain of armed
// guards and an alternate signal stack, so a fault from stack overflow is
// caught too. A guarded call that faults is abandoned where it stood: its
// destructors do not run and what it held stays held, so the guard is a last
// line, not error handling.
#pragma once

#include <cstddef>

#include "tags.h"

namespace vexil {

// Runs fn(arg) under the guard; false when it faulted.
bool RunGuarded(void (*fn)(void*), void* arg);

template <typename F>
bool Guarded(F&& body) {
    return RunGuarded([](void* p) { (*static_cast<F*>(p))(); }, &body);
}

// The tag call of the executor: error 140 when the tag's enabled flag is
// clear (index 0, the pass-through, has no flag), then the slot's handler
// under the guard; a fault records error 90 and gives 0.
int CallTagHandler(int index, const char* text, Block* store, char** output, const char* page,
                   std::size_t* pagePosition, std::size_t* outputPosition);

// The same for a handler reached outside the tag table (a plug-in's entry).
int CallHandlerGuarded(TagHandler handler, const char* text, Block* store, char** output,
                       const char* page, std::size_t* pagePosition, std::size_t* outputPosition);

}  // namespace vexil
