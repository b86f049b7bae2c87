#include "engine/core/query_text.h"

#include <cstring>

#include "platform/text/ascii.h"

namespace vexil {

int URLDecodeInPlace(char* text) {
    if (!text) return 0;
    char* out = text;
    const char* in = text;
    while (*in) {
        if (*in != '%') {
            *out++ = *in++;
            continue;
        }
        char next = in[1];
        if (next == '\0') {  // a last "%" is dropped
            ++in;
            continue;
        }
        if (next == '%' || next == '"' || next == '<' || next == '>') {
            *out++ = next;
            in += 2;
            continue;
        }
        if (in[2] == '\0') {  // fewer than two characters follow: kept as it is
            *out++ = *in++;
            continue;
        }
        int value = 0;
        int digits = 0;
        for (int i = 1; i <= 2 && ascii::isXDigit(in[i]); ++i, ++digits)
            value = value * 16 + ascii::hexValue(in[i]);
        if (digits == 0) {  // not an escape at all: keep the "%" and go on
            *out++ = *in++;
            continue;
        }
        if (value == 0) {
            // A NUL would cut the value short where its reader cannot see
            // it (a file name, a statement): it stays written as an escape.
            std::memcpy(out, "%00", 3);
            out += 3;
        } else {
            *out++ = static_cast<char>(value);
        }
        in += 3;
    }
    *out = '\0';
    return 1;
}

char* SplitQueryField(char* piece) {
    char* value = std::strchr(piece, '=');
    if (!value) return piece + std::strlen(piece);
    *value++ = '\0';
    for (char* p = value; *p; ++p)
        if (*p == '+') *p = ' ';
    URLDecodeInPlace(value);
    return value;
}

}  // namespace vexil
