// Comparing, measuring, cutting, searching and classifying texts.
#include <climits>
#include <cstring>
#include <string>

#include "engine/tags-data/common.h"
#include "engine/tags-data/handlers.h"
#include "platform/text/ascii.h"

namespace vexil::data {
namespace {

// Answers questions about texts and cuts pieces out of them, returning each answer as output text
// and changing no variable. Handlers clear the output, read attributes with defaults, stop with 0
// if a read fails, and end in SetOutput. The comparison tags share one routine that differs by two
// flags, and the character class tags share one that takes the test as a function. Positions given
// and returned count from 1, with 0 for "not found", while the C++ calls underneath count from 0.
const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// Equal in their first `limit` characters (a negative limit: whole texts).
bool SamePrefix(const char* a, const char* b, long limit, bool foldCase) {
    // A limit of 0 compares nothing and so reports equal. "abc" and "abd" are equal at limit 2 and
    // differ at 3.
    unsigned long n = limit < 0 ? ULONG_MAX : static_cast<unsigned long>(limit);
    for (unsigned long i = 0; i < n; ++i) {
        char x = foldCase ? ascii::lower(a[i]) : a[i];
        char y = foldCase ? ascii::lower(b[i]) : b[i];
        if (x != y) return false;
        // Both characters are the same here, so a zero means both texts ended together. A shorter
        // text has already failed the test above, so neither is read past its end.
        if (!x) return true;
    }
    return true;
}

int CompareTag(const char* text, Block* store, char** output, bool counted, bool foldCase) {
    ClearOutput(output);
    Attr src, dst, num;
    if (!src.Read(text, store, "SRC", "") || !dst.Read(text, store, "DST", "")) return 0;
    // Stays negative for the uncounted tags, which makes SamePrefix compare whole texts; a
    // negative NUM has the same effect.
    long limit = -1;
    if (counted) {
        if (!num.Read(text, store, "NUM", "1")) return 0;
        limit = Number(num.c_str());
    }
    return SetOutput(store, output, TrueFalse(SamePrefix(src.c_str(), dst.c_str(), limit, foldCase)));
}

long Clamp(long value, long low, long high) { return value < low ? low : value > high ? high : value; }

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int ClassTag(const char* text, Block* store, char** output, bool (*member)(char)) {
    ClearOutput(output);
    Attr src;
    if (!src.Read(text, store, "SRC", "")) return 0;
    // An empty text belongs to no class, so it answers "false" although no character failed the
    // test.
    bool all = !src.empty();
    for (const char* p = src.c_str(); *p && all; ++p) all = member(*p);
    return SetOutput(store, output, TrueFalse(all));
}

}  // namespace

VEXIL_DATA_HANDLER(StrcmpTag) { return CompareTag(text, store, output, false, false); }
VEXIL_DATA_HANDLER(StricmpTag) { return CompareTag(text, store, output, false, true); }
VEXIL_DATA_HANDLER(StrncmpTag) { return CompareTag(text, store, output, true, false); }
VEXIL_DATA_HANDLER(StrnicmpTag) { return CompareTag(text, store, output, true, true); }

VEXIL_DATA_HANDLER(StrLenTag) {
    ClearOutput(output);
    Attr src;
    if (!src.Read(text, store, "SRC", "")) return 0;
    return SetOutput(store, output, std::to_string(src.size()));
}

VEXIL_DATA_HANDLER(StrLeftTag) {
    ClearOutput(output);
    Attr src, num;
    if (!src.Read(text, store, "SRC", "") || !num.Read(text, store, "NUM", "0")) return 0;
    // Clamping keeps the later cast from seeing a negative number: NUM -2 gives an empty text, and
    // a NUM above the length gives the whole text.
    long n = Clamp(Number(num.c_str()), 0, static_cast<long>(src.size()));
    return SetOutput(store, output, src.view().substr(0, static_cast<std::size_t>(n)));
}

VEXIL_DATA_HANDLER(StrRightTag) {
    ClearOutput(output);
    Attr src, num;
    if (!src.Read(text, store, "SRC", "") || !num.Read(text, store, "NUM", "0")) return 0;
    long n = Clamp(Number(num.c_str()), 0, static_cast<long>(src.size()));
    // The clamp keeps this start within the text, as substr throws when its start lies past the
    // end. "abcdef" with NUM 2 starts at 4 and gives "ef".
    return SetOutput(store, output, src.view().substr(src.size() - static_cast<std::size_t>(n)));
}

VEXIL_DATA_HANDLER(StrSpanTag) {
    ClearOutput(output);
    Attr src, num, first;
    if (!src.Read(text, store, "SRC", "") || !num.Read(text, store, "NUM", "0") ||
        !first.Read(text, store, "FIRST", "1"))
        return 0;
    long length = static_cast<long>(src.size());
    // Has to leave early: with length 0 the range 1 to 0 below would be upside down and `from`
    // could become 0.
    if (length == 0) return SetOutput(store, output, "");
    long from = Clamp(Number(first.c_str()), 1, length);
    // The count is limited to what remains from `from` on. "abcdef" with FIRST 5 and NUM 9 leaves
    // 6 - 5 + 1 = 2, giving "ef".
    long n = Clamp(Number(num.c_str()), 0, length - from + 1);
    return SetOutput(store, output,
                     src.view().substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(n)));
}

VEXIL_DATA_HANDLER(StrInTag) {
    ClearOutput(output);
    Attr src, dst, exact, start;
    if (!src.Read(text, store, "SRC", "") || !dst.Read(text, store, "DST", "") ||
        !exact.Read(text, store, "CASE", "") || !start.Read(text, store, "START", "1"))
        return 0;
    std::string hay(src.view()), needle(dst.view());
    if (!IsTrue(exact.c_str())) {
        for (char& c : hay) c = ascii::lower(c);
        for (char& c : needle) c = ascii::lower(c);
    }
    long from = Number(start.c_str());
    long position = 0;
    // One past the end is a valid start, where only an empty needle can be found. Any other START
    // outside the text leaves the answer at 0.
    if (from >= 1 && from <= static_cast<long>(hay.size()) + 1) {
        std::size_t at = hay.find(needle, static_cast<std::size_t>(from - 1));
        // The position counts from the start of SRC, not from START: "an" in "banana" with START 3
        // is found at index 3 and reported as 4.
        if (at != std::string::npos) position = static_cast<long>(at) + 1;
    }
    return SetOutput(store, output, std::to_string(position));
}

VEXIL_DATA_HANDLER(StrCspanTag) {
    ClearOutput(output);
    Attr src, set;
    if (!src.Read(text, store, "SRC", "") || !set.Read(text, store, "SET", "")) return 0;
    if (src.empty() || set.empty()) return Fail(store, 710);
    std::size_t at = std::strcspn(src.c_str(), set.c_str());
    // strcspn gives the full length when no character of SET occurs, which becomes 0. "hello" with
    // SET "l" stops at index 2 and reports 3.
    return SetOutput(store, output, std::to_string(at < src.size() ? at + 1 : 0));
}

VEXIL_DATA_HANDLER(StrWithTag) {
    ClearOutput(output);
    Attr src, type, set;
    if (!src.Read(text, store, "SRC", "") || !type.Read(text, store, "TYPE", "inc") ||
        !set.Read(text, store, "SET", ""))
        return 0;
    if (src.empty() || set.empty()) return Fail(store, 710);
    // "inc" takes the leading run made of SET's characters; any other TYPE takes the leading run
    // free of them. From "12ab", SET "12" with "inc" gives "12", and so does SET "ab" without it.
    std::size_t n = ascii::equalsNoCase(type.view(), "inc") ? std::strspn(src.c_str(), set.c_str())
                                                            : std::strcspn(src.c_str(), set.c_str());
    return SetOutput(store, output, src.view().substr(0, n));
}

VEXIL_DATA_HANDLER(AscTag) {
    ClearOutput(output);
    Attr chr;
    if (!chr.Read(text, store, "CHR", " ")) return 0;
    // Going through signed char gives bytes above 127 a negative number on every platform: byte
    // 233 is reported as -23.
    return SetOutput(store, output,
                     std::to_string(static_cast<int>(static_cast<signed char>(chr.c_str()[0]))));
}

VEXIL_DATA_HANDLER(ChrTag) {
    ClearOutput(output);
    Attr asc;
    if (!asc.Read(text, store, "ASC", "0")) return 0;
    // Only the low eight bits count, so 321 gives "A" (65) and -23 gives byte 233 again, undoing
    // what AscTag reports.
    char c = static_cast<char>(static_cast<unsigned long>(Number(asc.c_str())) & 0xFF);
    // A zero code yields an empty text rather than a text holding a zero byte.
    return SetOutput(store, output, c ? std::string_view(&c, 1) : std::string_view());
}

VEXIL_DATA_HANDLER(IsTrueTag) {
    ClearOutput(output);
    Attr src;
    if (!src.Read(text, store, "SRC", "")) return 0;
    // Answers "1" or "0", unlike the comparison and class tags with their "true" and "false".
    return SetOutput(store, output, IsTrue(src.c_str()) ? "1" : "0");
}

VEXIL_DATA_HANDLER(IsDigitTag) { return ClassTag(text, store, output, IsAsciiDigit); }
VEXIL_DATA_HANDLER(IsAlphaTag) { return ClassTag(text, store, output, IsAsciiLetter); }

}  // namespace vexil::data
