/*
 * Shared groundwork for the network tags: it turns tag attributes into owned strings, judges and
 * bounds their values, encodes bytes and finds typed store entries. The helpers keep no state
 * between calls.
 */
#include "engine/tags-net/io/net_util.h"

#include <climits>
#include <cstring>

#include "engine/core/block.h"
#include "engine/core/execute.h"
#include "engine/core/memory.h"

namespace vexil::net {

bool Attribute(const char* text, Block* store, const char* name, std::string* value,
               const char* defaultText) {
    Attr read;
    int ok = read.Read(text, store, name, defaultText);
    // The view belongs to the local reader, which ends with this call, so the text is copied out,
    // also when the read failed.
    value->assign(read.view());
    return ok != 0;
}

bool IsTrueText(const std::string& text) {
    if (text.empty()) return false;
    // The first character decides before any number is read: "10" is true by its 1, "25" by its
    // value, and "0" is false.
    switch (text[0]) {
        case 'Y':
        case 'y':
        case 'T':
        case 't':
        case '1':
        case 'S':
        case 's':
            return true;
        default:
            return DecimalValue(text.c_str()) != 0;
    }
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

int SetHandleBytes(Block* store, char** handle, const std::string& bytes) {
    // The old text is freed and the handle nulled first, so a failed allocation cannot leave it
    // pointing at freed memory.
    MemFree(*handle);
    *handle = nullptr;
    return BufSetBytes(store, handle, bytes.data(), bytes.size());
}

std::string Base64Encode(const std::string& bytes, bool breakLines) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(bytes.size() / 3 * 4 + bytes.size() / 39 * 2 + 8);
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::size_t left = bytes.size() - i;
        unsigned value = at(i) << 16;
        if (left > 1) value |= at(i + 1) << 8;
        if (left > 2) value |= at(i + 2);
        out += kAlphabet[(value >> 18) & 63];
        out += kAlphabet[(value >> 12) & 63];
        // A short last group is padded: the single byte "M" gives "TQ==", two bytes give one "=".
        out += left > 1 ? kAlphabet[(value >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[value & 63] : '=';
        // Groups start at multiples of 3 and 39 is one too, so breaks follow the groups at 0, 39,
        // 78: first 4 characters, then lines of 52.
        if (breakLines && i % 39 == 0) out += "\r\n";
    }
    return out;
}

void* FindGenOfKind(Block* store, const std::string& alias, const char kind[4]) {
    char found[4] = {};
    void* object = nullptr;
    // A missing alias, an entry of another value kind and a typed object with another four-byte
    // mark all end in the same error 750.
    if (block_kind(store, alias.c_str()) == ValueKind::Gen)
        object = block_find_gen(store, alias.c_str(), found);
    if (object && std::memcmp(found, kind, 4) == 0) return object;
    SetError(store, 750);
    return nullptr;
}

int BoundedInt(const std::string& text) {
    const long value = DecimalValue(text.c_str());
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

std::string TrimBlanks(const std::string& text) {
    // Blanks here are spaces only, tabs stay. "  a b " has first 2 and last 4, so 3 characters
    // remain: "a b".
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

bool TakeBody(Block* store, const char* page, std::size_t* pagePosition, const char* closer,
              std::string* body) {
    std::size_t name = *pagePosition, end = 0;
    if (!FindTagInPage(store, page, closer, &name, &end)) return false;
    // The search leaves name just behind the closer's opening bracket, hence the 1 taken off to
    // keep that bracket out of the body.
    body->assign(page + *pagePosition, name - 1 - *pagePosition);
    *pagePosition = end + 1;
    return true;
}

}  // namespace vexil::net
