// The server's running statistics: one 168-byte record mapped shared over
// "wwwctrs.dat" in the server root, so it survives restarts and another
// process can read it live. Updates are unlocked relaxed atomic additions:
// no count is lost between workers, and no order is promised between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct TCB;

// One 32-bit word of the record, read and written as a relaxed atomic.
struct Count32 {
    std::uint32_t word = 0;

    Count32() = default;
    Count32(std::uint32_t v) : word(v) {}
    Count32(const Count32& o) : word(o.load()) {}
    Count32& operator=(const Count32& o) {
        store(o.load());
        return *this;
    }
    Count32& operator=(std::uint32_t v) {
        store(v);
        return *this;
    }
    std::uint32_t load() const { return __atomic_load_n(&word, __ATOMIC_RELAXED); }
    void store(std::uint32_t v) { __atomic_store_n(&word, v, __ATOMIC_RELAXED); }
    operator std::uint32_t() const { return load(); }
    std::uint32_t operator++() { return __atomic_add_fetch(&word, 1u, __ATOMIC_RELAXED); }
    std::uint32_t operator++(int) { return __atomic_fetch_add(&word, 1u, __ATOMIC_RELAXED); }
    std::uint32_t operator+=(std::uint32_t n) { return __atomic_add_fetch(&word, n, __ATOMIC_RELAXED); }
    // The value before the addition.
    std::uint32_t fetch_add(std::uint32_t n) { return __atomic_fetch_add(&word, n, __ATOMIC_RELAXED); }
};
static_assert(sizeof(Count32) == 4);

// A 64-bit sum kept as two 32-bit halves, low first, so that the record keeps
// its layout where the sum is not 8-byte aligned. The carry goes into the
// high half after the low one, so a reader may briefly see the sum without it.
struct Counter64 {
    Count32 low;
    Count32 high;

    void add(std::uint64_t n) {
        const std::uint32_t add_low = static_cast<std::uint32_t>(n);
        const std::uint32_t before = low.fetch_add(add_low);
        const std::uint32_t carry = static_cast<std::uint32_t>(before + add_low) < before ? 1u : 0u;
        const std::uint32_t add_high = static_cast<std::uint32_t>(n >> 32) + carry;
        if (add_high) high += add_high;
    }
    std::uint64_t value() const { return (std::uint64_t{high.load()} << 32) | low.load(); }
    void clear() {
        low = 0u;
        high = 0u;
    }
};

struct WWW_COUNTER_BLOCK {
    Count32 total_connections;       // 0
    Count32 reserved;                // 4
    Counter64 bytes_written;         // 8
    Counter64 bytes_read;            // 16
    Count32 ssl_connections;         // 24
    Count32 shttp_connections;       // 28
    Count32 head_requests;           // 32
    Count32 get_requests;            // 36
    Count32 put_requests;            // 40
    Count32 post_requests;           // 44
    Count32 link_requests;           // 48
    Count32 unlink_requests;         // 52
    Count32 delete_requests;         // 56
    Count32 special_functions;       // 60
    Count32 index_queries;           // 64
    Count32 imagemap_queries;        // 68
    Count32 directory_listings;      // 72
    Count32 redirections;            // 76
    Count32 use_cache;               // 80
    Count32 authentications;         // 84
    Count32 cgi_execs;               // 88
    Count32 api_execs;               // 92
    Count32 auth_required;           // 96
    Count32 network_errors;          // 100
    Count32 too_busy;                // 104
    Count32 failed_requests;         // 108
    Count32 logged_errors;           // 112
    Counter64 transaction_time;      // 116, 100-ns units
    Counter64 service_time;          // 124
    Counter64 transaction_cpu_time;  // 132
    Counter64 cgi_exec_time;         // 140
    Counter64 api_exec_time;         // 148
    Count32 started;                 // 156, C time
    Count32 zeroed;                  // 160, C time
    Count32 temp_counter;            // 164
};

static_assert(sizeof(WWW_COUNTER_BLOCK) == 168, "the counter block is a fixed 168-byte record");
static_assert(offsetof(WWW_COUNTER_BLOCK, transaction_time) == 116);
static_assert(offsetof(WWW_COUNTER_BLOCK, started) == 156);

inline constexpr const char* COUNTERS_FILE = "wwwctrs.dat";
inline constexpr const char* COUNTERS_MAPPING_NAME = "WWW_COUNTER_BLOCK";

// Never null: until open_counters maps the file it points at a private block,
// so counting before start-up (and in tests) is harmless.
extern WWW_COUNTER_BLOCK* g_counters;

// Opens or creates "wwwctrs.dat" in `server_root` and maps it shared.
// Failure is fatal (the fatal exception after its message and event).
void open_counters(const char* server_root);
// The process holding the counters file of `server_root` (a server running on
// that root): 0 when none does, -1 when one does that cannot be named.
long counters_holder(const std::string& server_root);
// Zeroes every counter but the reserved word, `started` and `temp_counter`.
void zero_counters();
void close_counters();

// The sums every request adds (bytes, elapsed times, and the processor time
// the thread used meanwhile). On a worker that called batch_thread_counts
// they gather in the thread and reach the record when the coarse clock ticks
// (a few milliseconds) and whenever flush_thread_counts is called, which the
// worker does before it waits for work: eight cores adding to one shared
// record on every request spend more on its cache lines than on the sums.
// Elsewhere each call reaches the record at once.
void count_request(std::uint64_t bytes_written, std::uint64_t bytes_read, std::uint64_t transaction_time,
                   std::uint64_t service_time);
void batch_thread_counts();
void flush_thread_counts();
bool thread_counts_pending();
