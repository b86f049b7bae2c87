// Names and numbers from files, the registry and the network compare
// without the locale (Qt sets it from LANG, and a Turkish one would not fold
// "i" and "I" together). The server's C-style names for the shared helpers.
#pragma once

#include <cstddef>

#include "platform/text/ascii.h"

inline char ascii_lower(char c) { return ascii::lower(c); }
inline char ascii_upper(char c) { return ascii::upper(c); }

inline int ascii_ncasecmp(const char* a, const char* b, size_t n) { return ascii::compareNoCaseN(a, b, n); }

inline int ascii_casecmp(const char* a, const char* b) {
    return ascii::compareNoCaseN(a, b, static_cast<size_t>(-1));
}
