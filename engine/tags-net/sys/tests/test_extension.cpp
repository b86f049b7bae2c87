// An extension library as an operator installs one: a tag handler that reads
// its own tag's attribute through the engine's exports, and one that throws.
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "engine/core/vexil.h"

extern "C" {

VEXIL_EXPORT int VexilHook(const char* text, Block* store, char** output, const char*, size_t*, size_t*) {
    char* word = nullptr;
    if (!GetDirectiveE(text, store, "WORD", &word, "nobody")) return 0;
    int ok = MakeRoomE(store, output, static_cast<unsigned>(std::strlen(word) + 16));
    if (ok) std::snprintf(*output, std::strlen(word) + 16, "Hello, %s!", word);
    EmptyE(&word);
    return ok;
}

// The page directive's unscrambling mask.
VEXIL_EXPORT const char* GetMask(const char*) { return "A"; }

VEXIL_EXPORT int Throws(const char*, Block*, char**, const char*, size_t*, size_t*) {
    throw std::runtime_error("extension failure");
}
}
