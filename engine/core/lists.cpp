/*
 * Keeps a list of texts in a single memory block and edits it in place by moving bytes. Callers
 * hold the block through a char** handle, because an insertion may move it to a larger one.
 * ListCreate must come first; ListFromText then builds on ListInsert, and ListJoin turns a range
 * back into text. Each edit has to keep three things in step: the count, the offset table and the
 * packed texts behind it. Indexes are checked before the record is touched, so a refused index
 * changes nothing.
 */
#include "engine/core/lists.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/core/budget.h"
#include "engine/core/memory.h"

namespace vexil {
namespace {

constexpr std::size_t kMark = 6;
constexpr std::size_t kName = 33;
// The count starts at byte 39 and the offsets at byte 43. Neither is aligned for 32-bit access, so
// these numbers are read and written through memcpy in Word and SetWord.
constexpr std::size_t kCountAt = kMark + kName;
constexpr std::size_t kHead = kCountAt + sizeof(std::uint32_t);

std::uint32_t Word(const char* at) {
    std::uint32_t n;
    std::memcpy(&n, at, sizeof n);
    return n;
}
void SetWord(char* at, std::uint32_t n) { std::memcpy(at, &n, sizeof n); }

std::uint32_t Count(const char* list) { return Word(list + kCountAt); }
// The texts start behind the offset table, so their place depends on the count: two items put them
// at 43 + 8 = 51. Adding or removing an item therefore shifts every text by four bytes.
std::size_t TextsAt(std::uint32_t count) { return kHead + sizeof(std::uint32_t) * count; }
// Offset of item i (from 0) from the first text.
std::uint32_t Offset(const char* list, std::uint32_t i) { return Word(list + kHead + 4 * i); }
void SetOffset(char* list, std::uint32_t i, std::uint32_t v) { SetWord(list + kHead + 4 * i, v); }

// The total length isn't stored; it follows from the last item. For "ab" and "c" the last offset
// is 3, and 3 + 1 + 1 gives 5 bytes with both NULs.
std::size_t TextBytes(const char* list) {
    std::uint32_t n = Count(list);
    if (n == 0) return 0;
    std::uint32_t last = Offset(list, n - 1);
    return last + std::strlen(list + TextsAt(n) + last) + 1;
}

// The index counts from 1 and must already be checked against the count.
const char* Item(const char* list, unsigned index) {
    return list + TextsAt(Count(list)) + Offset(list, index - 1);
}

int Fail(Block* store, int code) {
    SetError(store, code);
    return 0;
}

}  // namespace

int ListCreate(Block* store, char** list, const char* name) {
    if (!list) return 0;
    char* record = MemAlloc(kHead);
    if (!record) return Fail(store, 110);
    // The zeroed head gives a count of 0 and ends the name: at most 32 of its 33 bytes are filled,
    // so a longer name is cut.
    std::memset(record, 0, kHead);
    std::memcpy(record, "iLIST_", kMark);
    if (name) std::strncpy(record + kMark, name, kName - 1);
    // The old record is released only once the new one exists. The handle must hold null or a
    // valid record on entry.
    MemFree(*list);
    *list = record;
    return 1;
}

unsigned ListCount(Block*, const char* list) { return list ? Count(list) : 0; }

int ListGet(Block* store, const char* list, unsigned index, const char** item) {
    if (!list || index < 1 || index > Count(list)) return Fail(store, 4400);
    *item = Item(list, index);
    return 1;
}

// The text must not point into this list, since the record may move and its bytes are shifted
// before the text is copied.
int ListInsert(Block* store, char** list, const char* text, unsigned index) {
    if (!list || !*list) return Fail(store, 4400);
    std::uint32_t n = Count(*list);
    // The sum is taken in 64 bits so that it can't wrap at the largest count.
    if (index < 1 || index > n + 1ull) return Fail(store, 4400);
    if (!text) text = "";
    std::size_t length = std::strlen(text) + 1;
    std::size_t texts = TextBytes(*list);
    std::size_t size = TextsAt(n + 1) + texts + length;
    if (size > UINT32_MAX) return Fail(store, 110);
    char* record = *list;
    if (MemSize(record) < size) {
        // Half of the present text size is added as spare room, so a run of appends doesn't
        // reallocate each time.
        record = MemRealloc(record, size + texts / 2);
        if (!record) return Fail(store, 110);
        *list = record;
    }
    std::size_t at = index <= n ? Offset(record, index - 1) : texts;
    char* before = record + TextsAt(n);
    char* after = record + TextsAt(n + 1);
    // The tail moves first, because the front then slides four bytes up over the tail's old start.
    // Inserting "x" as item 2 of "ab", "c" moves "c" from byte 54 to 60 and "ab" from 51 to 55,
    // and "x" lands at 58.
    std::memmove(after + at + length, before + at, texts - at);
    std::memmove(after, before, at);
    std::memcpy(after + at, text, length);
    // The table widens only now, as its new slot covers bytes that held text. In the same example
    // the offsets 0, 3 become 0, 3, 3, and the loop below raises the last one to 5.
    std::memmove(record + kHead + 4 * index, record + kHead + 4 * (index - 1), 4 * (n - (index - 1)));
    SetOffset(record, index - 1, static_cast<std::uint32_t>(at));
    for (std::uint32_t i = index; i <= n; ++i)
        SetOffset(record, i, Offset(record, i) + static_cast<std::uint32_t>(length));
    SetWord(record + kCountAt, n + 1);
    return 1;
}

int ListDelete(Block* store, char** list, unsigned index) {
    if (!list || !*list) return Fail(store, 4400);
    char* record = *list;
    std::uint32_t n = Count(record);
    if (index < 1 || index > n) return Fail(store, 4400);
    std::size_t texts = TextBytes(record);
    std::size_t at = Offset(record, index - 1);
    std::size_t length = std::strlen(Item(record, index)) + 1;
    char* before = record + TextsAt(n);
    char* after = record + TextsAt(n - 1);
    // The reverse order of ListInsert: the table closes up first, since the texts then slide down
    // over its last slot. The block keeps its size, ready for later insertions.
    std::memmove(record + kHead + 4 * (index - 1), record + kHead + 4 * index, 4 * (n - index));
    for (std::uint32_t i = index - 1; i + 1 < n; ++i)
        SetOffset(record, i, Offset(record, i) - static_cast<std::uint32_t>(length));
    std::memmove(after, before, at);
    std::memmove(after + at, before + at + length, texts - at - length);
    SetWord(record + kCountAt, n - 1);
    return 1;
}

int ListJoin(Block* store, const char* list, char** output, unsigned first, unsigned last, const char* quote,
             const char* separator) {
    std::uint32_t n = list ? Count(list) : 0;
    // With first at 1 and last at 0 a filled list passes and yields the empty text; an empty list
    // fails for every range.
    if (first == 0 || first > n || last > n) return Fail(store, 4400);
    if (!quote) quote = "";
    if (!separator) separator = "";
    std::string joined;
    char* doubled = nullptr;
    for (unsigned i = first; i <= last; ++i) {
        const char* item = Item(list, i);
        if (*quote) {
            // One buffer serves all items and is released on each way out.
            if (!DoubleChar(store, item, &doubled, quote)) {
                MemFree(doubled);
                return 0;
            }
            item = doubled;
        }
        joined += quote;
        joined += item;
        joined += quote;
        if (i < last) joined += separator;
        // Built outside the engine's blocks: a separator repeated once an
        // item must still leave room for the output's copy.
        if (joined.size() >= RequestMemoryLeft()) {
            MemFree(doubled);
            return Fail(store, 110);
        }
    }
    MemFree(doubled);
    return BufSet(store, output, joined.c_str());
}

int ListFromText(Block* store, char** list, const char* text, const char* quote, const char* separator) {
    if (!text) return 1;
    char q = quote ? quote[0] : '\0';
    char s = separator ? separator[0] : '\0';
    std::size_t n = std::strlen(text);
    // A character that is absent or NUL gives n, so the position after it is n + 1. The loops
    // therefore test i < n before they read.
    auto next = [&](std::size_t from, char c) {
        const char* hit = c ? static_cast<const char*>(std::memchr(text + from, c, n - from)) : nullptr;
        return hit ? static_cast<std::size_t>(hit - text) : n;
    };
    std::string item;
    for (std::size_t i = 0; i < n;) {
        // Whatever stands before the opening quote is skipped. With quote ' and separator , the
        // text 'a','b''c' gives the items a and b'c; a separator inside the quotes belongs to the
        // item.
        if (q) i = next(i, q) + 1;
        item.clear();
        if (q) {
            while (i < n) {
                if (text[i] == q) {
                    if (i + 1 < n && text[i + 1] == q) {
                        item += q;
                        i += 2;
                        continue;
                    }
                    break;
                }
                item += text[i++];
            }
        } else {
            // Without a quote character, "a,,b" gives three items with the middle one empty, while
            // a separator at the very end adds none.
            std::size_t end = next(i, s);
            item.assign(text + i, end - i);
            i = end;
        }
        if (!ListInsert(store, list, item.c_str(), Count(*list) + 1)) return 0;
        // The test also protects the search: from n + 1 the remaining length would wrap.
        if (i < n) i = next(i, s) + 1;
    }
    return 1;
}

int ListFree(Block*, char** list) {
    if (list) {
        MemFree(*list);
        *list = nullptr;
    }
    return 1;
}

}  // namespace vexil
