// The counter block, mapped shared over wwwctrs.dat.
#include "server/core/counters.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/registry/registry.h"
#include "server/core/errors.h"
#include "server/core/events.h"
#include "server/core/process.h"
#include "server/core/trace.h"

namespace {

// report_event takes the syslog priority from an id's top two bits: 0x6FEE07D7 gives 1,
// informational, and 0xEFEE1F41 gives 3, an error.
constexpr std::uint32_t EVENT_COUNTERS_CREATED = 0x6FEE07D7;
constexpr std::uint32_t EVENT_COUNTERS_ZEROED = 0x6FEE07D8;
constexpr std::uint32_t EVENT_COUNTERS_FILE = 0xEFEE1F41;
constexpr std::uint32_t EVENT_COUNTERS_MAPPING = 0xEFEE1F43;

WWW_COUNTER_BLOCK private_block{};
// Stays open while the file is mapped, because it carries the exclusive flock that counters_holder
// looks for.
int counters_fd = -1;
void* counters_view = nullptr;

// Every word of [from, to) of the record, each cleared as the atomic it is.
void clear_words(Count32* from, Count32* to) {
    // Workers may be adding at the same time, so each word gets an atomic store of its own; the
    // walk relies on the range holding nothing but 4-byte words.
    for (Count32* w = from; w < to; ++w) *w = 0u;
}

void clear_counts(WWW_COUNTER_BLOCK& b) {
    b.total_connections = 0u;
    b.bytes_written.clear();
    b.bytes_read.clear();
    // Everything from ssl_connections through api_exec_time: all 32-bit words.
    clear_words(&b.ssl_connections, &b.started);
}

struct ThreadCounts {
    std::uint64_t written = 0, read = 0, transaction = 0, service = 0;
    // Starts at 0, so the first flush counts all the time the thread has used since it began.
    std::uint64_t cpu_before = 0;  // the thread's processor time at its last flush
    time_t tick = 0;               // the coarse clock at the last flush (its nanoseconds)
    long tick_ns = 0;
    bool batching = false;
    bool gathered = false;
};
thread_local ThreadCounts t_counts;

// 100-ns units, as the record keeps them.
std::uint64_t thread_cpu_time() {
    timespec ts;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    // 2 s and 350 ns give 20000003: the division drops what is below 100 ns.
    return static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull + static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

}  // namespace

WWW_COUNTER_BLOCK* g_counters = &private_block;

void count_request(std::uint64_t bytes_written, std::uint64_t bytes_read, std::uint64_t transaction_time,
                   std::uint64_t service_time) {
    ThreadCounts& c = t_counts;
    c.written += bytes_written;
    c.read += bytes_read;
    c.transaction += transaction_time;
    c.service += service_time;
    // Set even when all four amounts are 0, so that the flush still counts the processor time.
    c.gathered = true;
    if (c.batching) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        // Within one tick the sums stay in the thread; the first call in a later tick flushes what
        // has gathered, its own amounts included.
        if (now.tv_sec == c.tick && now.tv_nsec == c.tick_ns) return;
        c.tick = now.tv_sec;
        c.tick_ns = now.tv_nsec;
    }
    flush_thread_counts();
}

void batch_thread_counts() { t_counts.batching = true; }

bool thread_counts_pending() { return t_counts.gathered; }

void flush_thread_counts() {
    ThreadCounts& c = t_counts;
    if (!c.gathered) return;
    if (c.written) g_counters->bytes_written.add(c.written);
    if (c.read) g_counters->bytes_read.add(c.read);
    if (c.transaction) g_counters->transaction_time.add(c.transaction);
    if (c.service) g_counters->service_time.add(c.service);
    // The thread's processor time is cumulative: count what it added.
    const std::uint64_t cpu = thread_cpu_time();
    if (cpu > c.cpu_before) g_counters->transaction_cpu_time.add(cpu - c.cpu_before);
    c.cpu_before = cpu;
    c.written = c.read = c.transaction = c.service = 0;
    c.gathered = false;
}

// Probes with a shared lock, which fails with EWOULDBLOCK while open_counters' exclusive one is
// held, then finds the owner in /proc/locks by device and inode.
long counters_holder(const std::string& server_root) {
    const std::string path = server_root + "/" + COUNTERS_FILE;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    // errno is read only once flock has failed. A lock the probe did get goes with the close
    // below.
    const bool held = fstat(fd, &st) == 0 && flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (!held) return 0;
    // A lock's line: "1: FLOCK  ADVISORY  WRITE 1234 08:02:131 0 EOF".
    char want[64];
    // Device numbers in hex and the inode in decimal, as /proc/locks prints them: device 8:2 with
    // inode 131 becomes "08:02:131".
    std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks) return -1;
    char line[256];
    long pid = -1;
    while (pid < 0 && std::fgets(line, sizeof line, locks)) {
        char kind[16], mode[16], id[64];
        long holder = 0;
        // All four fields must convert. The line of a waiter has an extra "->" that shifts its
        // fields, so it does not match; the widths leave room for each terminator.
        if (std::sscanf(line, "%*s %15s %*s %15s %ld %63s", kind, mode, &holder, id) == 4 &&
            std::strcmp(kind, "FLOCK") == 0 && std::strcmp(mode, "WRITE") == 0 && std::strcmp(id, want) == 0)
            pid = holder;
    }
    std::fclose(locks);
    return pid;
}

// Takes the lock before it looks at the size or maps anything, and sets the globals once all has
// succeeded. raise_fatal throws, so each failure closes the descriptor first.
void open_counters(const char* server_root) {
    if (g_process.nt) {
        // The performance-counter module is an installation matter; tell
        // the operator when it is absent and go on.
        winreg::Key perf;
        if (perf.open(winreg::HKEY_LOCAL_MACHINE,
                      "System\\CurrentControlSet\\Services\\WebServer\\Performance") != winreg::ERROR_SUCCESS)
            report_event(0xAFEE0FA1);
    }
    std::string path = std::string(server_root) + "/" + COUNTERS_FILE;
    struct stat st;
    // Asked before the open, since O_CREAT would make the file exist.
    bool existed = ::stat(path.c_str(), &st) == 0;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A second server on the same root fails here, on the lock. errno is saved before close and
    // trace can change it.
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int code = errno;
        if (fd >= 0) ::close(fd);
        trace("Failed to create persistent counters file. Code=%d\n", code);
        report_event(EVENT_COUNTERS_FILE);
        raise_fatal();
    }
    off_t size = 0;
    if (fstat(fd, &st) == 0) size = st.st_size;
    // The file backs the mapping: it must be exactly one record long.
    if (size != static_cast<off_t>(sizeof(WWW_COUNTER_BLOCK)) &&
        ftruncate(fd, sizeof(WWW_COUNTER_BLOCK)) != 0) {
        int code = errno;
        ::close(fd);
        trace("Could not create mapping object for counters. Code=%d\n", code);
        report_event(0xEFEE1F42);
        raise_fatal();
    }
    void* view = mmap(nullptr, sizeof(WWW_COUNTER_BLOCK), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        int code = errno;
        ::close(fd);
        trace("Failed to map global section for counters. Code=%d\n", code);
        report_event(EVENT_COUNTERS_MAPPING);
        raise_fatal();
    }
    counters_fd = fd;
    counters_view = view;
    g_counters = static_cast<WWW_COUNTER_BLOCK*>(view);
    // A file of the right length keeps its counts; a new one, or one of another length, has all
    // 168 bytes zeroed, the end of the range being one past temp_counter.
    if (!existed) {
        report_event(EVENT_COUNTERS_CREATED);
        clear_words(&g_counters->total_connections, &g_counters->temp_counter + 1);
    } else if (size != static_cast<off_t>(sizeof(WWW_COUNTER_BLOCK))) {
        clear_words(&g_counters->total_connections, &g_counters->temp_counter + 1);
    }
    g_counters->started = static_cast<std::uint32_t>(std::time(nullptr));
}

void zero_counters() {
    g_counters->zeroed = static_cast<std::uint32_t>(std::time(nullptr));
    clear_counts(*g_counters);
    report_event(EVENT_COUNTERS_ZEROED);
}

void close_counters() {
    if (counters_view) {
        // Keep counting harmlessly in the private block after unmapping.
        private_block = *g_counters;
        // The pointer moves before the unmapping; otherwise a later count would write to memory
        // that is gone.
        g_counters = &private_block;
        msync(counters_view, sizeof(WWW_COUNTER_BLOCK), MS_SYNC);
        munmap(counters_view, sizeof(WWW_COUNTER_BLOCK));
        counters_view = nullptr;
    }
    // Releases the lock, so that another server can open the file.
    if (counters_fd >= 0) {
        ::close(counters_fd);
        counters_fd = -1;
    }
}
