#include "engine/core/allocator.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/core/budget.h"
#include "engine/core/engine_settings.h"

#if defined(__SANITIZE_ADDRESS__)
#define VEXIL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXIL_ASAN 1
#endif
#endif
#ifdef VEXIL_ASAN
#include <sanitizer/asan_interface.h>
#define VEXIL_POISON(at, n) ASAN_POISON_MEMORY_REGION(at, n)
#define VEXIL_UNPOISON(at, n) ASAN_UNPOISON_MEMORY_REGION(at, n)
#else
#define VEXIL_POISON(at, n) ((void)(at), (void)(n))
#define VEXIL_UNPOISON(at, n) ((void)(at), (void)(n))
#endif

namespace vexil {

// Freed blocks kept by each thread for its next blocks of the same size, by
// size class. The engine frees and takes hundreds of small blocks a page, and
// its buffers (AllocGran past their text) and outputs often miss the C
// library's own per-thread cache; a class here is what that library would
// round the same request to, so a kept block reads exactly as a fresh one
// (its usable size too). The cache is bounded in blocks and bytes, and the
// thread's end gives it all back.
struct BlockCache {
    static constexpr std::size_t kClasses = 256;  // usable sizes up to 16 * 255 + 8
    static constexpr std::uint16_t kMostPerClass = 32;
    static constexpr std::size_t kMostBytes = 64 * 1024;
    char* head[kClasses];
    std::uint16_t count[kClasses];
    std::size_t bytes;
};

namespace {

// The length word sits at the start of a header that keeps the block aligned
// for the typed records stored in it; the next word holds the usable size of
// the allocation (what malloc_usable_size reads), and a kept block links to
// the next one of its class in the header's second half.
constexpr std::size_t kHeader = kBlockHeader;
static_assert(kHeader >= 16);

std::uint32_t& LengthWord(void* block) {
    return *reinterpret_cast<std::uint32_t*>(static_cast<char*>(block) - kHeader);
}
std::uint32_t& RoomWord(char* raw) { return *reinterpret_cast<std::uint32_t*>(raw + 4); }
char*& NextKept(char* raw) { return *reinterpret_cast<char**>(raw + 8); }
// A kept block's length word: no block is that long. A second free of a kept
// block stops the process, as the C library does for a block freed twice,
// instead of handing the block out twice.
constexpr std::uint32_t kKeptMark = UINT32_MAX;

[[noreturn, gnu::cold, gnu::noinline]] void FreedTwice() {
    static const char message[] = "Vexil: an engine block was freed twice\n";
    ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    std::abort();
}

// Usable sizes come in steps of 16 from 24 (the C library's chunks); class k
// holds blocks of at least 16k + 8 usable bytes. A request takes the
// smallest class that holds it, a freed block the largest it fills.
std::size_t ClassFor(std::size_t raw) { return (raw + 7) / 16; }
std::size_t ClassOf(std::size_t room) { return (room + 8) / 16 - 1; }

[[gnu::noinline]] char* FreshBlock(std::size_t raw) {
    char* block = static_cast<char*>(std::malloc(raw));
    if (!block) return nullptr;
    const std::size_t room = malloc_usable_size(block);
    RoomWord(block) = room > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(room);
    return block;
}

std::atomic<std::size_t> g_caches{0};

void CloseCache(ThreadMemory& m) {
    BlockCache* cache = m.cache;
    m.cache = nullptr;
    m.cacheClosed = true;
    if (!cache) return;
    for (std::size_t k = 0; k < BlockCache::kClasses; ++k) {
        for (char* raw = cache->head[k]; raw;) {
            VEXIL_UNPOISON(raw + kHeader, RoomWord(raw) - kHeader);
            char* next = NextKept(raw);
            std::free(raw);
            raw = next;
        }
    }
    std::free(cache);
    g_caches.fetch_sub(1, std::memory_order_relaxed);
}

struct CacheRelease {
    ~CacheRelease() { CloseCache(t_memory); }
};
thread_local CacheRelease t_cacheRelease;

// The thread's state, its address computed once: the compiler would
// otherwise compute it again (a call through the descriptor) at each use.
ThreadMemory& Mine() {
    ThreadMemory* m = &t_memory;
    asm("" : "+r"(m));
    return *m;
}

// Takes a kept block for `raw` bytes, or null.
char* TakeKept(BlockCache* cache, std::size_t raw) {
    const std::size_t k = ClassFor(raw);
    if (!cache || k >= BlockCache::kClasses) return nullptr;
    char* block = cache->head[k];
    if (!block) return nullptr;
    cache->head[k] = NextKept(block);
    --cache->count[k];
    cache->bytes -= RoomWord(block);
    return block;
}

// Keeps a freed block when its class has room; false when it must go back.
bool Keep(BlockCache* cache, char* raw) {
    const std::size_t room = RoomWord(raw);
    const std::size_t k = ClassOf(room);
    // Class 0 is smaller than any request.
    if (k == 0 || k >= BlockCache::kClasses) return false;
    if (cache->count[k] >= BlockCache::kMostPerClass || cache->bytes + room > BlockCache::kMostBytes)
        return false;
    VEXIL_POISON(raw + kHeader, room - kHeader);
    *reinterpret_cast<std::uint32_t*>(raw) = kKeptMark;
    NextKept(raw) = cache->head[k];
    cache->head[k] = raw;
    ++cache->count[k];
    cache->bytes += room;
    return true;
}

// The thread's first free opens its cache; none once the thread is ending.
[[gnu::noinline]] void FreeOpeningCache(ThreadMemory& m, char* raw) {
    if (!m.cacheClosed) {
        if (auto* cache = static_cast<BlockCache*>(std::calloc(1, sizeof(BlockCache)))) {
            (void)&t_cacheRelease;  // registers the release at the thread's end
            m.cache = cache;
            g_caches.fetch_add(1, std::memory_order_relaxed);
            if (Keep(cache, raw)) return;
        }
    }
    std::free(raw);
}

}  // namespace

std::size_t CachedBlockBytes() {
    const BlockCache* cache = t_memory.cache;
    return cache ? cache->bytes : 0;
}

std::size_t ThreadsWithCachedBlocks() { return g_caches.load(std::memory_order_relaxed); }

void DropCachedBlocks() {
    ThreadMemory& m = Mine();
    const bool closed = m.cacheClosed;
    CloseCache(m);
    m.cacheClosed = closed;
}

char* MemAlloc(std::size_t n) {
    if (n > UINT32_MAX - kHeader) return nullptr;
    ThreadMemory& m = Mine();
    if (!MemoryAllows(m, n)) return nullptr;
    const std::size_t raw = n + kHeader;
    char* block = TakeKept(m.cache, raw);
    if (block) {
        VEXIL_UNPOISON(block + kHeader, n);
    } else if (!(block = FreshBlock(raw))) {
        return nullptr;
    }
    CountMemory(m, static_cast<long long>(n));
    block += kHeader;
    LengthWord(block) = static_cast<std::uint32_t>(n);
    return block;
}

bool MemResizeInPlace(char* block, std::size_t n) {
    if (!block || n > UINT32_MAX - kHeader) return false;
    ThreadMemory& m = Mine();
    if (!MemoryAllows(m, n)) return false;
    // Only a little room to spare: a block much larger than its length would
    // hold memory the request's count no longer sees.
    constexpr std::size_t kMostSpare = 64;
    const std::size_t room = RoomWord(block - kHeader);
    if (room < n + kHeader || room - (n + kHeader) > kMostSpare) return false;
    const std::size_t before = LengthWord(block);
    if (n > before) VEXIL_UNPOISON(block, n);
    CountMemory(m, static_cast<long long>(n) - static_cast<long long>(before));
    LengthWord(block) = static_cast<std::uint32_t>(n);
    return true;
}

char* MemRealloc(char* block, std::size_t n) {
    if (!block) return MemAlloc(n);
    if (n > UINT32_MAX - kHeader) return nullptr;
    ThreadMemory& m = Mine();
    const std::size_t before = LengthWord(block);
    if (n > before && !MemoryAllows(m, n - before)) return nullptr;
    char* raw = block - kHeader;
    // A growth the block cannot hold takes a kept block as MemAlloc would:
    // the C library's realloc to a large size first merges every small
    // chunk freed meanwhile (the driver frees one a value), on each request.
    if (n + kHeader > RoomWord(raw)) {
        if (char* kept = TakeKept(m.cache, n + kHeader)) {
            VEXIL_UNPOISON(kept + kHeader, n);
            std::memcpy(kept + kHeader, block, before);
            CountMemory(m, static_cast<long long>(n) - static_cast<long long>(before));
            if (!Keep(m.cache, raw)) std::free(raw);
            LengthWord(kept + kHeader) = static_cast<std::uint32_t>(n);
            return kept + kHeader;
        }
    }
    // A block taken from the cache may keep poisoned bytes past its length.
    VEXIL_UNPOISON(raw + kHeader, RoomWord(raw) - kHeader);
    raw = static_cast<char*>(std::realloc(raw, n + kHeader));
    if (!raw) return nullptr;
    const std::size_t room = malloc_usable_size(raw);
    RoomWord(raw) = room > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(room);
    CountMemory(m, static_cast<long long>(n) - static_cast<long long>(before));
    char* moved = raw + kHeader;
    LengthWord(moved) = static_cast<std::uint32_t>(n);
    return moved;
}

void MemFreeBlock(void* block) {
    const std::uint32_t length = LengthWord(block);
    if (length == kKeptMark) FreedTwice();
    ThreadMemory& m = Mine();
    CountMemory(m, -static_cast<long long>(length));
    char* raw = static_cast<char*>(block) - kHeader;
    BlockCache* cache = m.cache;
    if (!cache) return FreeOpeningCache(m, raw);
    if (!Keep(cache, raw)) std::free(raw);
}

char* MemDup(const char* text) {
    if (!text) text = "";
    std::size_t n = std::strlen(text) + 1;
    // The empty text keeps room for one character and its NUL.
    char* copy = MemAlloc(n < 2 ? 2 : n);
    if (!copy) return nullptr;
    std::memcpy(copy, text, n);
    if (n < 2) copy[1] = '\0';
    return copy;
}

std::size_t AllocGran() {
    long gran = CurrentAllocGran();
    return gran < 1 ? 128 : static_cast<std::size_t>(gran);
}

}  // namespace vexil
