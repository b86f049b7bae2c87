// Reshaping texts: justify, pad, trim, case, reverse, keep, cut and replace,
// and the two tags that rewrite a variable in place.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/directives.h"
#include "engine/core/memory.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/handlers.h"
#include "platform/text/ascii.h"

namespace vexil::data {
namespace {

// Builds changed texts for tags and hands them back through SetOutput or JustifyText, while two
// handlers write their result into a store variable and leave the output empty. A handler clears
// the output first, directly or through a helper, then reads its attributes with their defaults
// and returns 0 as soon as a read fails. Work is done on a std::string or a view, so the
// attribute's own text stays as read. Padding, pair replacement and both variable rewrites test
// the coming size against the request's memory before building, and a refusal ends in error 110.
int PadTag(const char* text, Block* store, char** output, bool onRight) {
    ClearOutput(output);
    Attr src, dst, num;
    if (!src.Read(text, store, "SRC", "") || !dst.Read(text, store, "DST", " ") ||
        !num.Read(text, store, "NUM", ""))
        return 0;
    long width = Number(num.c_str());
    // No engine text can hold that many characters.
    if (width >= static_cast<long>(UINT32_MAX) - 256) return Fail(store, 110);
    std::string out(src.view());
    // A width at or below the present length, zero and negatives included, leaves the text uncut,
    // and an empty DST offers nothing to pad with.
    if (!dst.empty() && width > static_cast<long>(out.size())) {
        // The padded text is built outside the engine's blocks: it must fit
        // the request's memory before it is made.
        if (!RequestMemoryAllows(static_cast<std::size_t>(width) + 1)) return Fail(store, 110);
        // With SRC "abc", NUM 5 and DST "*-", fill is 2 and only the first character of DST is
        // used: "abc**" on the right, "**abc" on the left.
        std::size_t fill = static_cast<std::size_t>(width) - out.size();
        if (onRight)
            out.append(fill, dst.c_str()[0]);
        else
            out.insert(0, fill, dst.c_str()[0]);
    }
    return SetOutput(store, output, out);
}

// `change` maps one character to one character, so the length cannot change and the copy can be
// rewritten in place.
int CaseTag(const char* text, Block* store, char** output, char (*change)(char)) {
    ClearOutput(output);
    Attr src;
    if (!src.Read(text, store, "SRC", "")) return 0;
    std::string out(src.view());
    for (char& c : out) c = change(c);
    return SetOutput(store, output, out);
}

// Every occurrence of `from` replaced by `to`, left to right; replaced text is
// never searched again.
// The text with every `from` replaced by `to`; false, with the text as it
// was, when the result would not fit beside it in what the request may
// still take.
bool ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // An empty `from` would be found at every position without moving `at` forward, so the
    // counting loop below would never end.
    if (from.empty()) return true;
    std::size_t hits = 0;
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += from.size()) ++hits;
    if (!hits) return true;
    // The size, with the number of hits bounded so the sum cannot wrap.
    if (to.size() > from.size() && hits > (SIZE_MAX / 4 - text.size()) / (to.size() - from.size()))
        return false;
    // Hits are taken off before the new text is added, so the unsigned sum never dips below zero.
    // For "a.b.c" with "." replaced by "--" there are 2 hits: 5 - 2 + 4 = 7.
    std::size_t size = text.size() - hits * from.size() + hits * to.size();
    if (!RequestMemoryAllows(text.size() + size)) return false;
    std::string out;
    out.reserve(size);
    std::size_t pos = 0;
    // This must step exactly as the counting loop did, because the reserved size rests on that
    // count. `pos` moves past the hit in the old text, so overlapping hits count once: "aaa" holds
    // "aa" a single time.
    for (std::size_t at; (at = text.find(from, pos)) != std::string::npos; pos = at + from.size()) {
        out.append(text, pos, at - pos);
        out += to;
    }
    out.append(text, pos, std::string::npos);
    text.swap(out);
    return true;
}

// Owns the name and value that GetDirectiveY hands out. The destructor releases both on every way
// out of a loop turn, the early returns included.
struct OwnedPair {
    char* name = nullptr;
    char* value = nullptr;
    ~OwnedPair() {
        MemFree(name);
        MemFree(value);
    }
};

}  // namespace

VEXIL_DATA_HANDLER(StrJustTag) {
    ClearOutput(output);
    Attr src, len, pad, type;
    if (!src.Read(text, store, "SRC", " ") || !len.Read(text, store, "LEN", "0") ||
        !pad.Read(text, store, "PAD", " ") || !type.Read(text, store, "TYPE", "CENTER"))
        return 0;
    return JustifyText(store, src.c_str(), output, len.c_str(), type.c_str(), pad.c_str());
}

VEXIL_DATA_HANDLER(StrTrimTag) {
    ClearOutput(output);
    Attr src, type;
    if (!src.Read(text, store, "SRC", " ") || !type.Read(text, store, "TYPE", "BOTH")) return 0;
    std::string_view s = src.view();
    // Each side is trimmed unless TYPE names the opposite one, so an unknown TYPE trims both. Only
    // spaces count; tabs and line ends stay.
    bool left = !ascii::equalsNoCase(type.view(), "RIGHT");
    bool right = !ascii::equalsNoCase(type.view(), "LEFT");
    // For a text of nothing but spaces the search gives npos, and the minimum turns that into the
    // full length, which empties the view.
    if (left) s.remove_prefix(std::min(s.size(), s.find_first_not_of(' ')));
    if (right) {
        std::size_t last = s.find_last_not_of(' ');
        s = last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
    }
    return SetOutput(store, output, s);
}

VEXIL_DATA_HANDLER(StrRPadTag) { return PadTag(text, store, output, true); }
VEXIL_DATA_HANDLER(StrLPadTag) { return PadTag(text, store, output, false); }
VEXIL_DATA_HANDLER(StrLwrTag) { return CaseTag(text, store, output, ascii::lower); }
VEXIL_DATA_HANDLER(StrUprTag) { return CaseTag(text, store, output, ascii::upper); }

VEXIL_DATA_HANDLER(StrRevTag) {
    ClearOutput(output);
    Attr src;
    if (!src.Read(text, store, "SRC", "")) return 0;
    std::string out(src.view());
    std::reverse(out.begin(), out.end());
    return SetOutput(store, output, out);
}

VEXIL_DATA_HANDLER(StrKeepTag) {
    ClearOutput(output);
    Attr src, keep, omit;
    if (!src.Read(text, store, "SRC", "") || !keep.Read(text, store, "KEEP", "") ||
        !omit.Read(text, store, "OMIT", ""))
        return 0;
    if (src.empty()) return Fail(store, 710);
    // KEEP wins when both sets are given. With neither, the set is empty and nothing is found in
    // it, so the whole text passes. From "a1b2", KEEP "12" gives "12" and OMIT "12" gives "ab".
    bool keeping = !keep.empty();
    std::string_view set = keeping ? keep.view() : omit.view();
    std::string out;
    for (char c : src.view())
        if ((set.find(c) != std::string_view::npos) == keeping) out += c;
    return SetOutput(store, output, out);
}

VEXIL_DATA_HANDLER(StrRemTag) {
    ClearOutput(output);
    Attr src, start, len, subst;
    if (!src.Read(text, store, "SRC", "") || !start.Read(text, store, "START", "1") ||
        !len.Read(text, store, "LEN", "1") || !subst.Read(text, store, "SUBST", ""))
        return 0;
    if (src.empty()) return Fail(store, 710);
    long from = Number(start.c_str());
    long count = Number(len.c_str());
    // START counts from 1, and this test must come before the casts below, where a negative number
    // would become a huge unsigned one.
    if (from < 1 || count < 1) return Fail(store, 800);
    // A cut reaching past the end takes the missing part as empty.
    std::size_t size = src.size();
    std::size_t head = std::min(size, static_cast<std::size_t>(from - 1));
    // Comparing with what is left after `head` avoids adding a large LEN to it, which could
    // overflow. "abcdef" with START 3, LEN 2 and SUBST "X" has head 2 and tail 4, giving "abXef";
    // a START past the end just appends SUBST.
    std::size_t tail =
        static_cast<std::size_t>(count) > size - head ? size : head + static_cast<std::size_t>(count);
    std::string out(src.view().substr(0, head));
    out += subst.view();
    out += src.view().substr(tail);
    return SetOutput(store, output, out);
}

VEXIL_DATA_HANDLER(CleanTag) {
    ClearOutput(output);
    Attr src;
    if (!src.Read(text, store, "SRC", "")) return 0;
    std::string current(src.view());
    int pairs = 0;
    // Pairs are applied in the order written, each to the result of those before it, so swapping
    // two pairs can change the outcome. The holder is declared inside the loop so that every turn
    // starts with empty pointers.
    for (int n = 2;; ++n) {
        OwnedPair pair;
        int end = 1;
        if (!GetDirectiveY(text, store, n, &pair.name, &pair.value, &end)) return 0;
        if (end) break;
        ++pairs;
        if (!ReplaceAll(current, pair.name ? pair.name : "", pair.value ? pair.value : ""))
            return Fail(store, 110);
    }
    if (pairs == 0) return Fail(store, 710);
    return SetOutput(store, output, current);
}

VEXIL_DATA_HANDLER(ReplaceTag) {
    ClearOutput(output);
    Attr src, dst, var, exact;
    if (!src.Read(text, store, "SRC", "") || !dst.Read(text, store, "DST", "") ||
        !var.Read(text, store, "VAR", "") || !exact.Read(text, store, "CASE", "false"))
        return 0;
    if (var.empty() || src.empty()) return Fail(store, 710);
    if (!CheckVarName(store, var.c_str())) return 0;
    // A variable that does not exist is no error: nothing is replaced and none is created.
    if (!IsBlock(store, var.c_str())) return 1;
    const std::string_view value = block_find(store, var.c_str());
    const std::string_view sought = src.view();
    const bool caseBlind = !IsTrue(exact.c_str());
    // Near the end of the value the piece taken is shorter than the sought text, and the length
    // test rejects it.
    auto hitAt = [&](std::size_t i) {
        std::string_view here = value.substr(i, sought.size());
        return here.size() == sought.size() &&
               (caseBlind ? ascii::equalsNoCase(here, sought) : here == sought);
    };
    // The new text's size first: it and the variable's copy of it must fit
    // in what the request may still take.
    const std::size_t room = RequestMemoryLeft() / 2;
    std::size_t size = 0;
    // Testing after every step stops the count soon after it passes `room`. The second loop has to
    // walk the same way, or the reserved size would no longer fit. Value "aXbx" with SRC "x" and
    // DST "--" counts 1 + 2 + 1 + 2 = 6.
    for (std::size_t i = 0; i < value.size();) {
        if (hitAt(i)) {
            size += dst.size();
            i += sought.size();
        } else {
            ++size;
            ++i;
        }
        if (size > room) return Fail(store, 110);
    }
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < value.size();) {
        if (hitAt(i)) {
            out += dst.view();
            i += sought.size();
        } else {
            out += value[i++];
        }
    }
    if (!block_revise(store, var.c_str(), out.c_str())) return Fail(store, 110);
    return 1;
}

VEXIL_DATA_HANDLER(StrCatTag) {
    ClearOutput(output);
    Attr src, dst;
    if (!src.Read(text, store, "SRC", "") || !dst.Read(text, store, "DST", "")) return 0;
    if (dst.empty()) return Fail(store, 710);
    if (!CheckVarName(store, dst.c_str())) return 0;
    // The present value is copied out first, so the joined text is complete before the variable is
    // revised. An empty SRC is allowed and only DST, the variable's name, is required.
    std::string value = block_find(store, dst.c_str());
    if (!RequestMemoryAllows(value.size() + src.size() + 1)) return Fail(store, 110);
    value += src.view();
    if (!block_revise(store, dst.c_str(), value.c_str())) return Fail(store, 110);
    return 1;
}

}  // namespace vexil::data
