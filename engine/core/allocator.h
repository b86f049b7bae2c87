// The engine allocator. Every engine text is a memory block that carries its
// usable size in a hidden length word (`MemSize`). Below the variable store,
// which keeps its entries in such blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexil {

char* MemAlloc(std::size_t n);
char* MemRealloc(char* block, std::size_t n);
// Gives a block the length n where its allocation already has the room and
// little more: the block then reads as a fresh one of that length would (its
// contents up to the shorter length kept). False, the block unchanged, where
// it has not, where it would keep much more than n bytes (which the request's
// count would not see), or where the budget would refuse a fresh block of n.
bool MemResizeInPlace(char* block, std::size_t n);
// The hidden header before every block; its first word is the length.
inline constexpr std::size_t kBlockHeader = alignof(std::max_align_t);
// Inline: the handlers ask for it on every buffer they touch.
inline std::size_t MemSize(const void* block) {
    return block ? *reinterpret_cast<const std::uint32_t*>(static_cast<const char*>(block) - kBlockHeader)
                 : 0;
}
// MemFree's work for a block that is not null.
void MemFreeBlock(void* block);
// Inline for the many frees of a handle that holds nothing.
inline void MemFree(void* block) {
    if (block) MemFreeBlock(block);
}
// A fresh block holding a copy of the text (null counts as empty).
char* MemDup(const char* text);

// The calling thread's cache of freed blocks: the bytes it keeps, the
// threads that keep one, and giving this thread's back now (a later free
// starts it again).
std::size_t CachedBlockBytes();
std::size_t ThreadsWithCachedBlocks();
void DropCachedBlocks();

// The growth step of every buffer: the AllocGran setting, 128 below 1.
std::size_t AllocGran();

}  // namespace vexil
