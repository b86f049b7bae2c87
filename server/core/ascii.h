// Names and numbers from files, the registry and the network compare
// without the locale: ASCII case folding only (Qt sets the locale from LANG,
// and a Turkish one would not fold "i" and "I" together).
#pragma once

#include <cstddef>

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

inline int ascii_ncasecmp(const char* a, const char* b, size_t n) {
    for (; n > 0; --n, ++a, ++b) {
        const unsigned char x = static_cast<unsigned char>(ascii_lower(*a));
        const unsigned char y = static_cast<unsigned char>(ascii_lower(*b));
        if (x != y || !x) return x - y;
    }
    return 0;
}

inline int ascii_casecmp(const char* a, const char* b) {
    return ascii_ncasecmp(a, b, static_cast<size_t>(-1));
}
