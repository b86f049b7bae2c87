// The server's running statistics: one 168-byte record mapped shared over
// "wwwctrs.dat" in the server root, so it survives restarts and another
// process can read it live. Updates are plain unlocked additions.
#pragma once

#include <cstddef>
#include <cstdint>

struct TCB;

// A 64-bit sum kept as two 32-bit halves, low first, so that the record keeps
// its layout where the sum is not 8-byte aligned.
struct Counter64 {
    std::uint32_t low;
    std::uint32_t high;

    void add(std::uint64_t n) {
        std::uint32_t before = low;
        low += static_cast<std::uint32_t>(n);
        high += static_cast<std::uint32_t>(n >> 32) + (low < before ? 1u : 0u);
    }
    std::uint64_t value() const { return (std::uint64_t{high} << 32) | low; }
    void clear() { low = high = 0; }
};

struct WWW_COUNTER_BLOCK {
    std::uint32_t total_connections;   // 0
    std::uint32_t reserved;            // 4
    Counter64 bytes_written;           // 8
    Counter64 bytes_read;              // 16
    std::uint32_t ssl_connections;     // 24
    std::uint32_t shttp_connections;   // 28
    std::uint32_t head_requests;       // 32
    std::uint32_t get_requests;        // 36
    std::uint32_t put_requests;        // 40
    std::uint32_t post_requests;       // 44
    std::uint32_t link_requests;       // 48
    std::uint32_t unlink_requests;     // 52
    std::uint32_t delete_requests;     // 56
    std::uint32_t special_functions;   // 60
    std::uint32_t index_queries;       // 64
    std::uint32_t imagemap_queries;    // 68
    std::uint32_t directory_listings;  // 72
    std::uint32_t redirections;        // 76
    std::uint32_t use_cache;           // 80
    std::uint32_t authentications;     // 84
    std::uint32_t cgi_execs;           // 88
    std::uint32_t api_execs;           // 92
    std::uint32_t auth_required;       // 96
    std::uint32_t network_errors;      // 100
    std::uint32_t too_busy;            // 104
    std::uint32_t failed_requests;     // 108
    std::uint32_t logged_errors;       // 112
    Counter64 transaction_time;        // 116, 100-ns units
    Counter64 service_time;            // 124
    Counter64 transaction_cpu_time;    // 132
    Counter64 cgi_exec_time;           // 140
    Counter64 api_exec_time;           // 148
    std::uint32_t started;             // 156, C time
    std::uint32_t zeroed;              // 160, C time
    std::uint32_t temp_counter;        // 164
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
// Zeroes every counter but the reserved word, `started` and `temp_counter`.
void zero_counters();
void close_counters();
