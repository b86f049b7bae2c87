// The counter block: layout, the counters file, zeroing and the page text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "server/core/counters.h"
#include "server/http/stats.h"
#include "server/tests/support/fixture.h"

using namespace testsupport;

namespace {

// Checks the shared counter record that g_counters points to: its byte layout, its 64-bit sums,
// its life in a file, and the statistics page made from it. The tests share one process and one
// g_counters, so those that read figures zero the record or open it in a fresh directory first. A
// file opened by open_counters is closed again before the test ends or reopens it. The last test
// follows request sums from count_request into the record, directly and through a thread that
// batches them.
TEST(Counters, RecordOffsetsAreTheExternalLayout) {
    EXPECT_EQ(168u, sizeof(WWW_COUNTER_BLOCK));
    EXPECT_EQ(8u, offsetof(WWW_COUNTER_BLOCK, bytes_written));
    EXPECT_EQ(60u, offsetof(WWW_COUNTER_BLOCK, special_functions));
    EXPECT_EQ(112u, offsetof(WWW_COUNTER_BLOCK, logged_errors));
    // 148 is not a multiple of 8, so this sum must not need 8-byte alignment: a member that did
    // would move to 152 and shift what follows.
    EXPECT_EQ(148u, offsetof(WWW_COUNTER_BLOCK, api_exec_time));
    EXPECT_EQ(164u, offsetof(WWW_COUNTER_BLOCK, temp_counter));
}

TEST(Counters, SixtyFourBitSumsCarryIntoTheHighWord) {
    Counter64 c{};
    c.add(0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 is 0x100000010, so the low word wraps to 0x10 and the carry makes the high
    // word 1.
    c.add(0x20);
    EXPECT_EQ(1u, c.high);
    EXPECT_EQ(0x10u, c.low);
    c.add(0x100000000ull);
    EXPECT_EQ(0x200000010ull, c.value());
}

TEST(Counters, FileSurvivesReopenAndZeroingKeepsStartAndTempCounter) {
    TempDir dir("ctrs");
    open_counters(dir.path().c_str());
    struct stat st;
    ASSERT_EQ(0, stat((dir.path() + "/wwwctrs.dat").c_str(), &st));
    EXPECT_EQ(168, st.st_size);
    g_counters->total_connections = 5;
    g_counters->get_requests = 4;
    g_counters->temp_counter = 9;
    g_counters->reserved = 3;
    g_counters->api_exec_time.add(77);
    std::uint32_t started = g_counters->started;
    // The signed casts let the difference go below zero; unsigned subtraction would wrap to a huge
    // value.
    EXPECT_LE(std::labs(long(started) - long(std::time(nullptr))), 5L);
    close_counters();

    open_counters(dir.path().c_str());
    EXPECT_EQ(5u, g_counters->total_connections);
    zero_counters();
    EXPECT_EQ(0u, g_counters->total_connections);
    EXPECT_EQ(0u, g_counters->get_requests);
    EXPECT_EQ(0u, g_counters->api_exec_time.value());
    // Zeroing spares these two fields, so the 9 and the 3 set before the reopen must still be
    // there.
    EXPECT_EQ(9u, g_counters->temp_counter);
    EXPECT_EQ(3u, g_counters->reserved);
    EXPECT_NE(0u, g_counters->zeroed);
    EXPECT_NE(0u, g_counters->started);
    close_counters();
}

TEST(Counters, StatisticsPageText) {
    TempDir dir("ctrs");
    open_counters(dir.path().c_str());
    zero_counters();
    g_counters->total_connections = 12;
    // The low word alone is 5, so a page that ignored the high word would print 5 instead of >2GB.
    g_counters->bytes_written.add(0x100000005ull);  // at or above 2^32
    g_counters->bytes_read.add(1234);
    // Times count in 100 ns units, 10000 to the millisecond: 90061001 ms is 86400000 + 3600000 +
    // 60000 + 1000 + 1.
    g_counters->transaction_time.add((90061001ull) * 10000);  // 1 day 01:01:01.001
    char page[8192];
    format_statistics(page, sizeof page, "www.example", "admin@example", 3);
    std::string s = page;
    EXPECT_EQ(0u, s.find("<HTML>\n<HEAD>\n<TITLE>Talvern Statistics for www.example</TITLE>"));
    EXPECT_NE(std::string::npos, s.find("Server version is TalvernPro/2.3.7\n"));
    EXPECT_NE(std::string::npos, s.find("Active connections:       3\n"));
    EXPECT_NE(std::string::npos, s.find("Total connections:        12\n"));
    EXPECT_NE(std::string::npos, s.find("SHTTP connections         0\n"));
    EXPECT_NE(std::string::npos, s.find("Bytes written:            >2GB\n"));
    EXPECT_NE(std::string::npos, s.find("Bytes read:               1234\n\n"));
    EXPECT_NE(std::string::npos, s.find("\"Auth. Req'd\" responses:  0\n\n"));
    EXPECT_NE(std::string::npos,
              s.find("Transaction time:         1 01:01:01.001  (includes net I/O time)\n"));
    EXPECT_NE(
        std::string::npos,
        s.find("<ADDRESS><A HREF=\"mailto:admin@example\">admin@example</A></ADDRESS>\n</BODY>\n</HTML>\n"));
    close_counters();
}

// A worker's sums may wait in its thread until the flush it makes before it
// sleeps; any other thread's reach the record at once. None is lost either way.
TEST(Counters, RequestSumsReachTheRecord) {
    // No counters file is opened here, so the record must be usable without one.
    zero_counters();
    count_request(10, 20, 30, 40);
    EXPECT_EQ(10u, g_counters->bytes_written.value());
    EXPECT_EQ(20u, g_counters->bytes_read.value());
    EXPECT_EQ(30u, g_counters->transaction_time.value());
    EXPECT_EQ(40u, g_counters->service_time.value());

    const uint64_t cpu_before = g_counters->transaction_cpu_time.value();
    std::thread([] {
        batch_thread_counts();
        for (int i = 0; i < 1000; ++i) count_request(1, 2, 3, 4);
        count_request(0x100000000ull, 0, 0, 0);  // carries into the high word
        // The volatile sum keeps the compiler from removing the loop, which burns CPU time for the
        // transaction_cpu_time check below.
        volatile uint64_t x = 0;
        for (int i = 0; i < 2000000; ++i) x = x + static_cast<uint64_t>(i);
        // Must run on the batching thread itself, before it ends; the join then lets the main
        // thread read the totals.
        flush_thread_counts();
    }).join();
    EXPECT_EQ(10u + 1000 + 0x100000000ull, g_counters->bytes_written.value());
    EXPECT_EQ(20u + 2000, g_counters->bytes_read.value());
    EXPECT_EQ(30u + 3000, g_counters->transaction_time.value());
    EXPECT_EQ(40u + 4000, g_counters->service_time.value());
    EXPECT_GT(g_counters->transaction_cpu_time.value(), cpu_before);
}

}  // namespace
