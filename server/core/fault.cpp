/*
 * Reports a program fault as a dated heading and a stack traceback. report_fault does so through
 * trace and report_event for callers in ordinary code, while fatal_fault runs as a signal handler,
 * builds its text in a SafeText and ends the program. install_fatal_fault_guard has to run first:
 * it fixes the UTC offset that add_date uses, warms up backtrace and then installs the handler.
 */
#include "server/core/fault.h"

#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "server/core/events.h"
#include "server/core/trace.h"

void report_fault(std::uint32_t event, const char* heading, unsigned code, unsigned address,
                  void* const* frames, int count) {
    char when[64];
    const time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    strftime(when, sizeof when, "%d/%b/%Y:%H:%M:%S", &lt);
    trace("** [%s] %s at EIP=0x%08X\n", when, heading, address);
    trace("** Stack traceback:\n");
    if (count <= 0) trace("   ?? stack appears to be scorched ??\n");
    for (int i = 0; i < count; ++i)
        trace("   0x%08X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(frames[i])));
    std::fflush(stderr);
    char c[16], a[16];
    snprintf(c, sizeof c, "0x%08X", code);
    snprintf(a, sizeof a, "0x%08X", address);
    report_event(event, {c, a});
}

namespace {

long g_utc_offset = 0;  // seconds east of UTC, taken when the guard is installed

// Async-signal-safe text building: fixed buffer, no allocation, no locale.
struct SafeText {
    char buf[256];
    size_t len = 0;
    // Text that does not fit in the buffer is dropped, so callers flush in time.
    void add(const char* s) {
        while (*s && len < sizeof buf) buf[len++] = *s++;
    }
    // Digits are taken lowest first, padded with zeros and then copied in reverse: 7 with width 2
    // gives "07".
    void dec(unsigned v, int width) {
        char d[12];
        int n = 0;
        do {
            d[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (n < width) d[n++] = '0';
        while (n > 0 && len < sizeof buf) buf[len++] = d[--n];
    }
    void hex8(unsigned v) {
        for (int shift = 28; shift >= 0 && len < sizeof buf; shift -= 4)
            buf[len++] = "0123456789ABCDEF"[(v >> shift) & 0xF];
    }
    void flush() {
        const char* p = buf;
        while (len > 0) {
            const ssize_t n = write(STDERR_FILENO, p, len);
            // A short write goes on from where it stopped; on an error the rest is discarded, so
            // the handler cannot loop here.
            if (n <= 0) break;
            p += n;
            len -= static_cast<size_t>(n);
        }
        len = 0;
    }
};

// "dd/Mon/yyyy:hh:mm:ss" of local time, from the offset taken beforehand.
void add_date(SafeText& t) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const long long secs = static_cast<long long>(time(nullptr)) + g_utc_offset;
    long long days = secs / 86400;
    long rem = static_cast<long>(secs % 86400);
    // Civil date from days since 1970-01-01.
    days += 719468;
    // Years are counted from 1 March, in eras of 146097 days (400 years), which puts a leap day
    // last in its year. 1970-01-01 is day 719468 here: era 4, doe 135080, yoe 369, doy 306, mp 10,
    // hence day 1, month 1 and, with the year raised for January, 1970.
    const long long era = days / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const unsigned year = static_cast<unsigned>(yoe + era * 400 + (month <= 2));
    t.dec(day, 2);
    t.add("/");
    t.add(kMonths[month - 1]);
    t.add("/");
    t.dec(year, 4);
    t.add(":");
    t.dec(static_cast<unsigned>(rem / 3600), 2);
    t.add(":");
    t.dec(static_cast<unsigned>(rem / 60 % 60), 2);
    t.add(":");
    t.dec(static_cast<unsigned>(rem % 60), 2);
}

// The system call itself: a sanitizer's _exit first flushes the stdio
// streams, whose lock the faulting program may hold.
[[noreturn]] void end_program() {
    for (;;) syscall(SYS_exit_group, 1);
}

void fatal_fault(int sig, siginfo_t* info, void*) {
    static std::atomic<bool> inside{false};
    // A second fault, in the handler itself or on another thread, ends the program at once.
    if (inside.exchange(true)) end_program();
    // SIGSEGV, signal 11, is shown as 0xC000000B.
    const unsigned code = 0xC0000000u | static_cast<unsigned>(sig);
    const unsigned address =
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
    void* frames[100];
    const int count = backtrace(frames, 100);
    SafeText t;
    t.add("** [");
    add_date(t);
    t.add("] FATAL EXCEPTION 0x");
    t.hex8(code);
    t.add(" at EIP=0x");
    t.hex8(address);
    t.add("\n** Stack traceback:\n");
    t.flush();
    if (count <= 0) t.add("   ?? stack appears to be scorched ??\n");
    for (int i = 0; i < count; ++i) {
        t.add("   0x");
        t.hex8(static_cast<unsigned>(reinterpret_cast<uintptr_t>(frames[i])));
        t.add("\n");
        // A frame's line takes 14 bytes, so flushing beyond 240 leaves room for the next one.
        if (t.len > sizeof t.buf - 16) t.flush();
    }
    t.flush();
    end_program();
}

}  // namespace

void install_fatal_fault_guard() {
    tzset();
    const time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    // localtime_r may take a lock, so the handler adds this offset instead; a later daylight
    // saving change is not followed.
    g_utc_offset = lt.tm_gmtoff;
    // The first backtrace loads the unwinder, which allocates: never in the handler.
    void* warm[2];
    backtrace(warm, 2);
    struct sigaction sa {};
    sa.sa_sigaction = fatal_fault;
    // SA_SIGINFO passes the fault's address to the handler; SA_RESETHAND puts the default action
    // back as the handler is entered.
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(sig, &sa, nullptr);
}
