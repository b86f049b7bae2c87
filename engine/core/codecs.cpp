/*
 * Turns bytes into base64 text and back, and decodes uuencoded lines. The encoder allocates its
 * result at a size worked out beforehand. The decoders write into a store's buffer: Base64Decode
 * from the start after one reservation, UUDecode by appending one line's bytes at a time. A base64
 * text that breaks off early still counts as success, with the bytes decoded so far.
 */
#include "engine/core/codecs.h"

#include <cstring>
#include <string>

#include "engine/core/memory.h"
#include "platform/text/ascii.h"

namespace vexil {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kGroupsPerLine = 13;
constexpr std::size_t kUULine = 80;

// Space and backquote both give 0: 32 - 32 is 0, and 96 - 32 is 64, which the mask clears.
int UUValue(char c) { return (static_cast<unsigned char>(c) - 32) & 63; }

}  // namespace

char* Base64Encode(const unsigned char* bytes, std::size_t length, bool lineBreaks) {
    // Five bytes for each three cover the four characters and a share of the CR LF pairs. With
    // line breaks, 39 bytes give 52 + 2 characters against 65 + 100 reserved; the 100 also takes
    // the padded last group and the NUL.
    char* out = MemAlloc(length / 3 * 5 + length % 3 * 5 / 3 + 100);
    if (!out) return nullptr;
    char* p = out;
    std::size_t i = 0, groups = 0;
    for (; length - i >= 3; i += 3) {
        unsigned v = unsigned(bytes[i]) << 16 | unsigned(bytes[i + 1]) << 8 | bytes[i + 2];
        *p++ = kAlphabet[v >> 18 & 63];
        *p++ = kAlphabet[v >> 12 & 63];
        *p++ = kAlphabet[v >> 6 & 63];
        *p++ = kAlphabet[v & 63];
        if (lineBreaks && ++groups % kGroupsPerLine == 0) {
            *p++ = '\r';
            *p++ = '\n';
        }
    }
    if (i < length) {
        unsigned v = unsigned(bytes[i]) << 16 | (i + 1 < length ? unsigned(bytes[i + 1]) << 8 : 0u);
        *p++ = kAlphabet[v >> 18 & 63];
        *p++ = kAlphabet[v >> 12 & 63];
        *p++ = i + 1 < length ? kAlphabet[v >> 6 & 63] : '=';
        *p++ = '=';
    }
    *p = '\0';
    return out;
}

int Base64Decode(Block* store, const char* text, char** buffer, std::size_t* decoded) {
    if (!store || !buffer || !decoded) return 0;
    if (!text) text = "";
    std::size_t n = std::strlen(text);
    if (!MakeRoom(store, buffer, n)) return 0;
    unsigned char* out = reinterpret_cast<unsigned char*>(*buffer);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n;) {
        if (ascii::base64Value(text[i]) < 0) {
            ++i;
            continue;
        }
        int v[4];
        int good = 0;
        while (good < 4 && i + good < n && (v[good] = ascii::base64Value(text[i + good])) >= 0) ++good;
        // A short group still yields its whole bytes: "QQ==" has two good values, 16 and 16,
        // giving 16 << 2 | 16 >> 4 = 65, and the break below then ends the loop.
        if (good >= 2) out[kept++] = static_cast<unsigned char>(v[0] << 2 | v[1] >> 4);
        if (good >= 3) out[kept++] = static_cast<unsigned char>((v[1] & 15) << 4 | v[2] >> 2);
        if (good < 4) break;
        out[kept++] = static_cast<unsigned char>((v[2] & 3) << 6 | v[3]);
        i += 4;
    }
    out[kept] = '\0';
    *decoded = kept;
    return 1;
}

int UUDecode(Block* store, const char* text, char** buffer) {
    if (!store || !buffer) return 0;
    if (!*buffer && !BufSet(store, buffer, "")) return 0;
    if (!text) return 1;
    std::string bytes;
    for (const char* p = text; *p;) {
        // Only the first 80 characters are searched, so a line feed further on counts as absent
        // and the line gets error 2700.
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', strnlen(p, kUULine)));
        std::size_t length = lf ? static_cast<std::size_t>(lf - p) : std::strlen(p);
        if (!lf && length >= kUULine) {
            SetError(store, 2700);
            return 0;
        }
        int count = length ? UUValue(p[0]) : 0;
        if (count == 0) break;
        bytes.clear();
        for (std::size_t g = 1; count > 0 && g < length; g += 4) {
            int v[4];
            // Characters missing at the end of a line read as 0, as if trailing spaces had been
            // stripped.
            for (int k = 0; k < 4; ++k) v[k] = g + k < length ? UUValue(p[g + k]) : 0;
            char three[3] = {static_cast<char>(v[0] << 2 | v[1] >> 4),
                             static_cast<char>((v[1] & 15) << 4 | v[2] >> 2),
                             static_cast<char>((v[2] & 3) << 6 | v[3])};
            // The count character, not the line's length, decides how many bytes are taken: with a
            // count of 4 the second group adds one byte.
            for (int k = 0; k < 3 && k < count; ++k)
                if (three[k]) bytes += three[k];
            count -= 3;
        }
        if (!bytes.empty() && !BufAppendN(store, buffer, bytes.c_str(), bytes.size())) return 0;
        if (!lf) break;
        p = lf + 1;
    }
    return 1;
}

}  // namespace vexil
