// A self-contained list record (items laid out inside the record itself), so
// that a stored list needs no closer of its own. Weak: the core's list store
// replaces every routine here.
#include <cstdint>
#include <cstring>

#include "lists.h"
#include "memory.h"

namespace vexil {
namespace {

// Each list is one heap block: a 6-byte mark, a 33-byte name field, a 4-byte count, then the items
// as zero-terminated strings packed end to end. No index is kept, so the routines reach an item by
// walking the strings from the head, and the count must match the strings present. An insert may
// move the block, which is why it takes the list by address.
constexpr std::size_t kMark = 6;
constexpr std::size_t kName = 33;
constexpr std::size_t kHead = kMark + kName + sizeof(std::uint32_t);

std::uint32_t Count(const char* list) {
    std::uint32_t n;
    // Copied byte by byte, since the count sits at offset 39 and is not aligned.
    std::memcpy(&n, list + kMark + kName, sizeof n);
    return n;
}

void SetCount(char* list, std::uint32_t n) { std::memcpy(list + kMark + kName, &n, sizeof n); }

// The offset of item `index` (from 1), or of the end for count + 1.
std::size_t ItemOffset(const char* list, unsigned index) {
    std::size_t at = kHead;
    // With the items "ab" and "c", item 2 is at 43 + 3 = 46 and the end at 48.
    for (unsigned i = 1; i < index; ++i) at += std::strlen(list + at) + 1;
    return at;
}

std::size_t Used(const char* list) { return ItemOffset(list, Count(list) + 1); }

}  // namespace

__attribute__((weak)) int ListCreate(Block* store, char** list, const char* name) {
    if (!list) return 0;
    // The old record is released first, so the caller's pointer must be initialised.
    MemFree(*list);
    *list = MemAlloc(kHead);
    if (!*list) {
        SetError(store, 110);
        return 0;
    }
    std::memset(*list, 0, kHead);
    std::memcpy(*list, "iLIST_", kMark);
    // At most 32 bytes are copied; the zeroed 33rd ends a longer name.
    if (name) std::strncpy(*list + kMark, name, kName - 1);
    return 1;
}

__attribute__((weak)) unsigned ListCount(Block*, const char* list) { return list ? Count(list) : 0; }

__attribute__((weak)) int ListInsert(Block* store, char** list, const char* text, unsigned index) {
    if (!list || !*list) return 0;
    std::uint32_t n = Count(*list);
    if (index < 1 || index > n + 1) {
        SetError(store, 4400);
        return 0;
    }
    if (!text) text = "";
    std::size_t length = std::strlen(text) + 1;
    std::size_t used = Used(*list);
    char* grown = MemRealloc(*list, used + length);
    if (!grown) {
        SetError(store, 110);
        return 0;
    }
    *list = grown;
    std::size_t at = ItemOffset(grown, index);
    // Inserting "x" as item 2 of "ab", "c" moves two bytes from 46 to 48; appending moves none.
    std::memmove(grown + at + length, grown + at, used - at);
    std::memcpy(grown + at, text, length);
    SetCount(grown, n + 1);
    return 1;
}

__attribute__((weak)) int ListGet(Block* store, const char* list, unsigned index, const char** item) {
    // The item handed out points into the record, so an insert or a free ends its use.
    if (!list || index < 1 || index > Count(list)) {
        SetError(store, 4400);
        return 0;
    }
    *item = list + ItemOffset(list, index);
    return 1;
}

__attribute__((weak)) int ListFree(Block*, char** list) {
    if (list) {
        MemFree(*list);
        *list = nullptr;
    }
    return 1;
}

}  // namespace vexil
