// Table tests of the shared utilities.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/text/ascii.h"
#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/fault.h"
#include "server/core/logfiles.h"
#include "server/core/tempname.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/access_log.h"
#include "server/http/paths.h"
#include "server/http/reply.h"
#include "server/include/tcb.h"
#include "server/net/hostnames.h"
#include "server/tests/support/tcb_pair.h"

namespace {

std::unique_ptr<TCB> new_tcb() { return testsupport::blank_tcb("www.example"); }

// Switches the process's time zone for one scope. The old value is copied because setenv may
// invalidate the pointer getenv returned, and `had` keeps an unset TZ apart from an empty one, so
// the destructor can restore either state.
struct TzGuard {
    std::string old;
    bool had;
    explicit TzGuard(const char* tz) {
        const char* o = getenv("TZ");
        had = o != nullptr;
        if (had) old = o;
        setenv("TZ", tz, 1);
        // The C library keeps its own parsed copy of the zone, so it has to be told to read TZ
        // again, here and after the restore.
        tzset();
    }
    ~TzGuard() {
        if (had)
            setenv("TZ", old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

// The outermost fault guard writes its report even while another thread
// holds the standard-error stream's lock (or the heap's), and ends the
// program with failure: it formats on its own stack and calls write(2) only.
TEST(UtilFaultGuard, ReportsAndExitsWithTheStreamLockHeld) {
    // The child's standard error is turned into this pipe, so the parent can read the report and
    // notice through end of file that the child is gone.
    int out[2];
    ASSERT_EQ(0, pipe(out));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        // Installed after the fork, so only the child gets the handlers and the test process keeps
        // its own.
        install_fatal_fault_guard();
        std::atomic<bool> held{false};
        // The thread takes the stream lock and never gives it back. `held` is set only after
        // flockfile returns, and the child waits for it, so the signal is raised while the lock is
        // certainly taken.
        std::thread([&] {
            flockfile(stderr);
            held = true;
            for (;;) pause();
        }).detach();
        while (!held) sched_yield();
        raise(SIGABRT);
        // Reached only if the guard returns; status 2 then differs from the guard's own 1. _exit
        // skips the stdio cleanup, which could wait for the locked stream.
        _exit(2);
    }
    // The parent must drop its own write end, or read would never report end of file.
    close(out[1]);
    std::string report;
    bool ended = false;  // end of file: the child has let go of the pipe
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        // poll wakes at least every 200 ms, so the 60 second limit is checked even when the child
        // writes nothing.
        if (std::chrono::steady_clock::now() >= deadline || poll(&p, 1, 200) < 0) break;
        // A closed pipe may show up as POLLHUP without POLLIN. It has to reach read as well, which
        // then returns 0 and ends the loop.
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            // Only a zero return is end of file; a read error leaves `ended` false and is treated
            // like a hang.
            ended = n == 0;
            break;
        }
        report.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    if (!ended) {
        // The child is killed first, because waitpid on a hung child would block the whole test
        // run.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the guard hung; it wrote: " << report;
    }
    waitpid(pid, &status, 0);
    // WIFEXITED is false for a process that SIGABRT killed, so this separates an orderly exit by
    // the guard from a plain abort.
    ASSERT_TRUE(WIFEXITED(status)) << report;
    EXPECT_EQ(1, WEXITSTATUS(status)) << report;
    EXPECT_NE(std::string::npos, report.find("] FATAL EXCEPTION 0xC0000006 at EIP=0x")) << report;
    EXPECT_NE(std::string::npos, report.find("\n** Stack traceback:\n   0x")) << report;
    // The report must be the first thing written, with nothing before its opening mark.
    EXPECT_EQ(0u, report.rfind("** [", 0)) << report;
}

TEST(UtilNormalizeUrl, Table) {
    // `changed` is the expected return value, 1 as soon as anything was rewritten, even if only
    // backslashes became slashes. Dots at the end of a name are dropped ("/a./b" gives "/a/b"),
    // while a dot that starts a name stays ("/a/.b"). In "/x/.../etc/passwd" the first round
    // leaves "/x/../etc/passwd" and the next one "/etc/passwd".
    struct Case {
        const char* in;
        const char* out;
        int changed;
    } cases[] = {
        {"/a//b/./c/../d", "/a/b/d", 1},
        {"/a/b", "/a/b", 0},
        {"\\a\\b", "/a/b", 1},
        {"/../../x", "/x", 1},
        {"/a/b/../c", "/a/c", 1},
        {"/../c", "/c", 1},
        {"/a/b..", "/a", 1},
        {"/a./b", "/a/b", 1},
        {"/a/././b", "/a/b", 1},
        {"/", "/", 0},
        {"", "", 0},
        {"/.", "/", 1},
        {"/a/.b", "/a/.b", 0},
        // "..." loses a dot only after the parent pass: the passes repeat.
        {"/x/.../etc/passwd", "/etc/passwd", 1},
        {"/x/..../y", "/y", 1},
        {"/a/b/...", "/a/b", 1},
        {"/a\\..\\..\\etc", "/etc", 1},
        {"//./a", "/a", 1},
    };
    for (const Case& c : cases) {
        char buf[1024];
        // normalize_url edits its argument in place, so each literal is copied into a writable
        // buffer first.
        strcpy(buf, c.in);
        EXPECT_EQ(normalize_url(buf), c.changed) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(UtilNormalizeUrl, NeverLeavesParentSegments) {
    // Whatever the input, the result has no "." or ".." segment left.
    const char* tricks[] = {"/a/.../../..../b", "/./../.../x/", "/..\\..\\...\\x",
                            "/x/.. ./y",        "/.../.../...", "/a/b/c/./../../.../d"};
    for (const char* t : tricks) {
        char buf[1024];
        strcpy(buf, t);
        normalize_url(buf);
        // path_within refuses any path with a "." or ".." segment, even below "/", so it serves
        // here as the detector for leftovers.
        EXPECT_TRUE(path_within(buf, "/")) << t << " -> " << buf;
    }
}

TEST(UtilEscapeUrl, Table) {
    auto tcb = new_tcb();
    // The hex digits come out in lower case ("<" becomes "%3c"), and slashes and dots pass
    // unchanged. Line breaks are escaped too, so they cannot end a header line early.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a b#", "a%20b%23"},
        {"\"%<>", "%22%25%3c%3e"},
        {"/plain/path.html", "/plain/path.html"},
        {"a\r\nb", "a%0d%0ab"},
    };
    for (const Case& c : cases) {
        // One byte can grow to three, as a space does to "%20", so the buffer holds three times
        // the longest input plus the terminator.
        char buf[3 * 1024 + 1];
        strcpy(buf, c.in);
        escape_url(buf, tcb.get());
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(UtilEscapeUrl, TooLongEndsTheTransaction) {
    auto tcb = new_tcb();
    char buf[3 * 1024 + 1];
    // The limit applies to the input length: 1023 characters pass and 1024 end the transaction,
    // although no "a" needs escaping and the result would fit the buffer.
    memset(buf, 'a', 1023);
    buf[1023] = '\0';
    EXPECT_NO_THROW(escape_url(buf, tcb.get()));
    memset(buf, 'a', 1024);
    buf[1024] = '\0';
    try {
        escape_url(buf, tcb.get());
        FAIL() << "no exception";
    } catch (const ServerException& e) {
        EXPECT_EQ(e.code(), kTransactionEnd);
    }
}

TEST(UtilUnescapeUrl, Table) {
    // A percent sign without two hex digits after it is kept as it stands. Decoding is a single
    // pass, so "%2541" becomes "%41" and not "A". Bytes above 0x7F are produced unchanged, and
    // either case of hex digit is read.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"100%", "100%"}, {"%41%42", "AB"},         {"%4", "%4"}, {"%zz1", "%zz1"}, {"a%2fb", "a/b"},
        {"%2541", "%41"}, {"%e9t%C3", "\xe9t\xc3"},
    };
    for (const Case& c : cases) {
        char buf[64];
        strcpy(buf, c.in);
        unescape_url(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    char b[16] = "a+b c";
    // The two calls are not inverses: both the former plus and the original space come back as
    // plus signs.
    plus_to_space(b);
    EXPECT_STREQ(b, "a b c");
    space_to_plus(b);
    EXPECT_STREQ(b, "a+b+c");
}

TEST(UtilConstructUrl, SchemesAndPorts) {
    auto tcb = new_tcb();
    struct Case {
        int ssl;
        int port;
        const char* host;
        const char* out;
    } cases[] = {
        {0, 80, "", "http://www.example/p"},
        {0, 8080, "", "http://www.example:8080/p"},
        {1, 443, "", "https://www.example/p"},
        {1, 8443, "", "https://www.example:8443/p"},
        {1, 80, "h.example", "https://h.example:80/p"},
        {0, 80, "h.example", "http://h.example/p"},
    };
    for (const Case& c : cases) {
        tcb->is_ssl = c.ssl;
        tcb->server_port = c.port;
        strcpy(tcb->host, c.host);
        char out[2048];
        const int n = construct_url(out, "/p", tcb.get());
        EXPECT_STREQ(out, c.out);
        // The return value is the length of the URL without its terminator.
        EXPECT_EQ(n, static_cast<int>(strlen(c.out)));
    }
}

TEST(UtilDates, ParseBothFormsAndTwoDigitYears) {
    // Two-digit years split at 50: "50" is read as 2050, "51" as 1951 and "94" as 1994. The form
    // without a comma and zone is rejected. For rows with `ok` false the numbers are placeholders
    // and are not compared.
    struct Case {
        const char* text;
        bool ok;
        int year, month, day, hour, minute, second;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, 1994, 11, 6, 8, 49, 37},
        {"Sunday, 06-Nov-94 08:49:37 GMT", true, 1994, 11, 6, 8, 49, 37},
        {"Thu, 01-Jan-50 00:00:00 GMT", true, 2050, 1, 1, 0, 0, 0},
        {"Thu, 01-Jan-51 00:00:00 GMT", true, 1951, 1, 1, 0, 0, 0},
        {"Mon, 29 Feb 2016 23:59:59 GMT", true, 2016, 2, 29, 23, 59, 59},
        {"Sun, 06 nov 1994 08:49:37 GMT", false, 0, 0, 0, 0, 0, 0},  // month is exact case
        {"Sun Nov  6 08:49:37 1994", false, 0, 0, 0, 0, 0, 0},
        {"garbage", false, 0, 0, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        FileTime ft = 0;
        ASSERT_EQ(parse_date_text(c.text, &ft), c.ok ? 1 : 0) << c.text;
        // A refused text yields no time, so there is nothing further to compare in this row.
        if (!c.ok) continue;
        const SystemTime st = system_time_from_file_time(ft);
        EXPECT_EQ(st.year, c.year) << c.text;
        EXPECT_EQ(st.month, c.month) << c.text;
        EXPECT_EQ(st.day, c.day) << c.text;
        EXPECT_EQ(st.hour, c.hour) << c.text;
        EXPECT_EQ(st.minute, c.minute) << c.text;
        EXPECT_EQ(st.second, c.second) << c.text;
    }
    EXPECT_EQ(month_number("Jan"), 1);
    EXPECT_EQ(month_number("Dec"), 12);
    // Month names are matched in exact case; -1 marks an unknown one, which keeps it apart from
    // the months 1 to 12.
    EXPECT_EQ(month_number("dec"), -1);
}

TEST(UtilDates, HttpTimeStrings) {
    char out[64];
    EXPECT_STREQ(http_timestr(784111777, out), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_STREQ(http_timestr(0, out), "Thu, 01 Jan 1970 00:00:00 GMT");
    // Three times in turn, more than the thread remembers.
    for (int round = 0; round < 2; ++round) {
        // By the second round each time has been followed by two others, so a string remembered
        // for one time must not be returned for another.
        EXPECT_STREQ(http_timestr(784111777, out), "Sun, 06 Nov 1994 08:49:37 GMT");
        EXPECT_STREQ(http_timestr(0, out), "Thu, 01 Jan 1970 00:00:00 GMT");
        EXPECT_STREQ(http_timestr(1700000000, out), "Tue, 14 Nov 2023 22:13:20 GMT");
    }
    // The third field is the weekday, counted from Sunday as 0, so the zero is the true value for
    // this date.
    SystemTime st{1994, 11, 0, 6, 8, 49, 37, 0};
    EXPECT_STREQ(http_nt_timestr(&st, out), "Sun, 06 Nov 1994 08:49:37 GMT");
    // Round trip through the parser.
    FileTime ft;
    // http_timestr returns the buffer it filled, which is why its result can be passed straight
    // on.
    ASSERT_EQ(parse_date_text(http_timestr(1700000000, out), &ft), 1);
    EXPECT_EQ(unix_from_file_time(ft), 1700000000);
    EXPECT_EQ(system_time_from_file_time(file_time_from_unix(1700000000)).day_of_week, 2);  // a Tuesday
}

TEST(UtilDates, LaterThan) {
    char now[64], future[64], past[64];
    http_timestr(time(nullptr), now);
    // A whole day lies between the three dates, so it does not matter if the clock ticks between
    // the calls.
    http_timestr(time(nullptr) + 86400, future);
    http_timestr(time(nullptr) - 86400, past);
    // The setting lives in the global configuration shared by all tests, so it is set before use
    // and put back to 0 at the end.
    g_config.exact_if_mod_since = 0;
    EXPECT_EQ(later_than(past, past), 1);    // same date twice
    EXPECT_EQ(later_than(past, now), 1);     // modified before the client's copy
    EXPECT_EQ(later_than(now, past), 0);     // modified since
    EXPECT_EQ(later_than(past, future), 0);  // client date in the future
    EXPECT_EQ(later_than("junk", now), 0);   // unreadable never claims "not modified"
    EXPECT_EQ(later_than(past, "junk"), 0);
    g_config.exact_if_mod_since = 1;
    EXPECT_EQ(later_than(past, past), 1);
    // In exact mode only an equal date counts as unmodified; an older document, accepted above in
    // the normal mode, is now reported as changed.
    EXPECT_EQ(later_than(past, now), 0);
    g_config.exact_if_mod_since = 0;
}

TEST(UtilDates, LogTimeCommonUsesStandardOffset) {
    // POSIX zone strings count westward, so the sign flips: "CET-1" is logged as "+0100" and
    // "IST-5:30" as "+0530". The two zones with daylight rules expect their standard offset all
    // year, so the result does not depend on the season in which the test runs.
    struct Case {
        const char* tz;
        const char* zone;
    } cases[] = {
        {"UTC0", "+0000"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "+0100"},
        {"EST5EDT,M3.2.0,M11.1.0", "-0500"},
        {"IST-5:30", "+0530"},
        // Back to a zone set up before, within the same second.
        {"UTC0", "+0000"},
    };
    for (const Case& c : cases) {
        // The guard is created in each round, so the previous zone is restored before the next one
        // is set.
        TzGuard tz(c.tz);
        char out[64];
        log_time_common(out);
        // dd/Mon/yyyy:hh:mm:ss +zzzz
        ASSERT_EQ(strlen(out), 26u) << out;
        EXPECT_EQ(out[2], '/');
        // The month name sits at positions 3 to 5 and has no terminator of its own, so it is
        // copied out before the lookup.
        EXPECT_EQ(month_number(std::string(out + 3, 3).c_str()) > 0, true) << out;
        // Date and time take 20 characters and the blank one more, so the zone starts at 21 and
        // its five characters end at 26.
        EXPECT_STREQ(out + 21, c.zone) << c.tz;
    }
}

TEST(UtilDates, LogTimeWindows) {
    g_config.win_log_system_date = 1;
    char out[64];
    log_time_windows(out);
    int mo, d, y, h, mi, s;
    EXPECT_EQ(sscanf(out, "%2d/%2d/%4d %2d:%2d:%2d", &mo, &d, &y, &h, &mi, &s), 6) << out;
    // sscanf would also accept single digits. The length of 19, ten for the date, one blank and
    // eight for the time, proves that each field is padded.
    EXPECT_EQ(strlen(out), 19u);
    g_config.win_log_system_date = 0;
    log_time_windows(out);
    EXPECT_NE(strchr(out, ' '), nullptr) << out;
}

// Reply heads and log lines are cut as the formatted lines they replace were.
TEST(UtilLineBuilder, CutsAndCountsAsSnprintf) {
    const std::string value(40, 'v');
    // The whole line has 25 characters: 6 for the label, 12 of the 40 v's, 5 for the number and 2
    // for the line end. Sizes 21 to 23 therefore cut inside the number, leaving "-1", "-12" and
    // "-123", while 64 holds everything.
    for (size_t size : {0u, 1u, 2u, 10u, 20u, 21u, 22u, 23u, 64u}) {
        char built[64], formatted[64];
        // Both buffers start with the same filler and are compared in full, so a write past `size`
        // shows up, as does any write at all when `size` is 0.
        std::memset(built, '#', sizeof built);
        std::memset(formatted, '#', sizeof formatted);
        LineBuilder b(built, size);
        b.add("Type: ").add(value.c_str(), 12).add(-1234L).add("\r\n");
        const int n = std::snprintf(formatted, size, "Type: %.12s%ld\r\n", value.c_str(), -1234L);
        // Like snprintf's result, length() counts the uncut line, 25 for every size.
        EXPECT_EQ(static_cast<size_t>(n), b.length()) << size;
        EXPECT_EQ(0, std::memcmp(built, formatted, sizeof built)) << size;
        // written() counts what really landed in the buffer without the terminator: 9 for size 10,
        // 25 for size 64, and 0 for size 0, where size - 1 would wrap around.
        EXPECT_EQ(size ? std::min<size_t>(n, size - 1) : 0, b.written()) << size;
    }
}

TEST(UtilWildcards, Table) {
    // A result of 0 means a match, as with strcmp. 1 means the text differs from the pattern or
    // goes on after it, and -1 means the text ran out first: "abc" against "abcd" or "*d" gives
    // -1, against "ab" it gives 1. `fold` set to 1 ignores case.
    struct Case {
        const char* text;
        const char* pattern;
        int fold;
        int result;
    } cases[] = {
        {"abc", "abc", 0, 0},         {"abc", "a?c", 0, 0},     {"abc", "*", 0, 0},
        {"abc", "a**c", 0, 0},        {"abc", "ABC", 1, 0},     {"abc", "ABC", 0, 1},
        {"abc", "abcd", 0, -1},       {"abc", "ab", 0, 1},      {"", "*", 0, 0},
        {"x.gif", "*.gif", 0, 0},     {"x.GIF", "*.gif", 1, 0}, {"10.0.0.7", "10.0.*", 0, 0},
        {"10.1.0.7", "10.0.*", 0, 1}, {"abc", "*d", 0, -1},     {"aXbXc", "a*b*c", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wildcard_match(c.text, c.pattern, c.fold), c.result) << c.text << " ~ " << c.pattern;
    EXPECT_EQ(has_wildcards("a*b"), 1);
    EXPECT_EQ(has_wildcards("a?b"), 1);
    EXPECT_EQ(has_wildcards("ab"), 0);
}

TEST(UtilPaths, Helpers) {
    char out[256];
    // The prefix ends before the slash with the given number, so 2 keeps "/a". A number beyond the
    // last slash keeps the whole path. Asking for the first slash gives "/" instead of an empty
    // string, and a path without slashes gets one appended.
    path_prefix("/a/b/c", 2, out);
    EXPECT_STREQ(out, "/a");
    path_prefix("/a/b/c", 9, out);
    EXPECT_STREQ(out, "/a/b/c");
    path_prefix("/a/b/c", 1, out);
    EXPECT_STREQ(out, "/");
    path_prefix("abc", 1, out);
    EXPECT_STREQ(out, "abc/");
    EXPECT_EQ(count_slashes("/a/b/"), 3);
    ensure_trailing_slash(out, "/a");
    EXPECT_STREQ(out, "/a/");
    ensure_trailing_slash(out, "/a/");
    EXPECT_STREQ(out, "/a/");
    ensure_trailing_slash(out, "");
    EXPECT_STREQ(out, "/");
    strcpy(out, "/a/");
    strip_trailing_slash(out);
    EXPECT_STREQ(out, "/a");
    strcpy(out, "/");
    // The root keeps its only slash, as stripping it would leave an empty path.
    strip_trailing_slash(out);
    EXPECT_STREQ(out, "/");
    join_path("/d", "n", out);
    EXPECT_STREQ(out, "/d/n");
    join_path("/d/", "n", out);
    EXPECT_STREQ(out, "/d/n");
    join_path("", "n", out);
    EXPECT_STREQ(out, "/n");
    strcpy(out, "/docs/x.html");
    // The first 5 characters, "/docs", are replaced in place. The result can be longer than the
    // input, here 15 characters instead of 12, so the buffer needs room for the growth.
    replace_prefix(5, out, "/srv/www");
    EXPECT_STREQ(out, "/srv/www/x.html");
    EXPECT_EQ(char_index("abcb", 'b'), 1);
    EXPECT_EQ(char_rindex("abcb", 'b'), 3);
    EXPECT_EQ(char_index("abc", 'z'), -1);
    strcpy(out, "MiXeD");
    lower_case(out);
    EXPECT_STREQ(out, "mixed");
}

TEST(UtilPaths, Within) {
    // Folders are compared by whole segments, so "/srv/wwwx/a" is not inside "/srv/www". A "." or
    // ".." segment is refused even where the path would stay inside, as in "/srv/www/a/./b", but
    // "..." is an ordinary name. The folder itself counts as inside.
    struct Case {
        const char* path;
        const char* folder;
        int in;
    } cases[] = {
        {"/srv/www/a", "/srv/www", 1},
        {"/srv/www", "/srv/www", 1},
        {"/srv/www/", "/srv/www/", 1},
        {"/srv/wwwx/a", "/srv/www", 0},
        {"/srv/www/../etc", "/srv/www", 0},
        {"/srv/www/a/./b", "/srv/www", 0},
        {"/srv/www/.../b", "/srv/www", 1},
        {"/etc/passwd", "/srv/www", 0},
        {"/anything", "/", 1},
        {"/a/../b", "/", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(path_within(c.path, c.folder), c.in) << c.path;
}

TEST(UtilWords, GetWord) {
    char line[64] = "GET /index.html HTTP/1.0";
    char w[32];
    // getword moves the first word out and shifts the rest of the line to the front, dropping the
    // separator, so repeated calls walk through the line.
    getword(w, sizeof w, line, ' ');
    EXPECT_STREQ(w, "GET");
    EXPECT_STREQ(line, "/index.html HTTP/1.0");
    getword(w, sizeof w, line, ' ');
    EXPECT_STREQ(w, "/index.html");
    // No separator is left, so the word is the entire remainder and the line becomes empty.
    getword(w, sizeof w, line, ' ');
    EXPECT_STREQ(w, "HTTP/1.0");
    EXPECT_STREQ(line, "");
    char longline[64] = "0123456789abcdef rest";
    char small[8];
    try {
        // The first word has 16 characters and the buffer 8. It is not cut to fit; the call throws
        // with kFatalError.
        getword(small, sizeof small, longline, ' ');
        FAIL() << "no exception";
    } catch (const ServerException& e) {
        EXPECT_EQ(e.code(), kFatalError);
    }
}

TEST(UtilUrls, IsAbsolute) {
    struct Case {
        const char* text;
        int abs;
    } cases[] = {
        {"http://x/", 1}, {"HTTPS://x", 1}, {"mailto:a@b", 1}, {"NEWS:comp", 1}, {"://x", 1},
        {"/a:b//", 0},    {"a1://x", 0},    {"http:/x", 0},    {"relative", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(is_absolute_url(c.text), c.abs) << c.text;
}

TEST(UtilBase64, RoundTripAndEdges) {
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"", ""},        {"A", "QQ=="},        {"AB", "QUI="},
        {"ABC", "QUJD"}, {"ABCD", "QUJDRA=="}, {"user:password", "dXOdmcazLCVlf29zKA=="},
    };
    for (const Case& c : cases) {
        char enc[64];
        base64_encode(reinterpret_cast<const unsigned char*>(c.plain), static_cast<int>(strlen(c.plain)),
                      enc);
        EXPECT_STREQ(enc, c.encoded);
        unsigned char dec[64];
        const int n = base64_decode(c.encoded, dec, sizeof dec);
        EXPECT_EQ(n, static_cast<int>(strlen(c.plain))) << c.encoded;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(dec), n), c.plain);
    }
    unsigned char dec[64];
    EXPECT_EQ(base64_decode(" \tQUJD", dec, sizeof dec), 3);  // leading blanks skipped
    // The text decodes to the four bytes "ABCD", yet a limit of four is refused, so callers must
    // offer more room than the plain length.
    EXPECT_EQ(base64_decode("QUJDRA==", dec, 4), 0);          // no room: nothing decoded
}

TEST(UtilTempNames, CounterWraps) {
    // The counter wraps after 24 bits: the names use fffffe, ffffff and then 0, which leaves 1 as
    // the next value. The number is written in hex without leading zeros.
    uint32_t counter = 0xFFFFFE;
    bind_temp_counter(&counter);
    char a[32], b[32], c[32];
    get_temp_name(a);
    get_temp_name(b);
    get_temp_name(c);
    // The counter is a local variable, so it must be unbound before this function returns.
    bind_temp_counter(nullptr);
    EXPECT_STREQ(a, "fffffetv");
    EXPECT_STREQ(b, "fffffftv");
    EXPECT_STREQ(c, "0tv");
    EXPECT_EQ(counter, 1u);
}

TEST(UtilTempNames, PrivateFolderAndExclusiveCreate) {
    char tmpl[] = "/tmp/s3tempXXXXXX";
    // mkdtemp writes the final name over the X's, which is why the template is a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = std::string(tmpl) + "/t";
    ASSERT_EQ(prepare_temp_dir(dir.c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The mode is widened to show that a second call tightens a folder that already exists, and
    // does not only set the mode at creation.
    chmod(dir.c_str(), 0777);
    ASSERT_EQ(prepare_temp_dir(dir.c_str()), 1);
    stat(dir.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(prepare_temp_dir("/tmp"), 0);  // a shared folder is refused, not changed

    const std::string f = dir + "/1tv.inp";
    const int fd = open_temp_file(f.c_str(), 0);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(open_temp_file(f.c_str(), 0), -1);  // exists already
    const std::string link = dir + "/2tv.inp";
    ASSERT_EQ(symlink("/etc/passwd", link.c_str()), 0);
    EXPECT_EQ(open_temp_file(link.c_str(), 0), -1);  // a planted link is never followed
    // rmdir removes only empty folders, so the entries go first, then the inner folder, then the
    // outer one.
    unlink(link.c_str());
    unlink(f.c_str());
    rmdir(dir.c_str());
    rmdir(tmpl);
}

TEST(UtilWorkBuffer, HeaderNamesAndCounts) {
    auto tcb = new_tcb();
    g_config.ncsa_extra_headers = 0;
    // Letters are raised and other separators become underscores. The second argument asks for the
    // HTTP_ prefix, which names starting with "shttp" do not get; ncsa_extra_headers adds it even
    // when the argument is 0.
    EXPECT_STREQ(header_variable_name("User-Agent", 0, tcb.get()), "USER_AGENT");
    EXPECT_STREQ(header_variable_name("User-Agent", 1, tcb.get()), "HTTP_USER_AGENT");
    EXPECT_STREQ(header_variable_name("shttp-x", 1, tcb.get()), "SHTTP_X");
    g_config.ncsa_extra_headers = 1;
    EXPECT_STREQ(header_variable_name("x y", 0, tcb.get()), "HTTP_X_Y");
    g_config.ncsa_extra_headers = 0;
    // 1 day, 2 h, 3 min, 4.5 s
    const uint64_t d = ((((1ull * 24 + 2) * 60 + 3) * 60 + 4) * 1000 + 500) * 10000;
    // Elapsed time is counted in units of 100 ns, hence the final factor of 10000 per millisecond.
    // The value is 93784.5 seconds, which is one day and 7384.5 seconds, or 2 h 3 min 4.5 s.
    EXPECT_STREQ(format_elapsed(d, tcb.get()), "1 02:03:04.500");
    EXPECT_STREQ(format_elapsed(0, tcb.get()), "0 00:00:00.000");
    // A value with the top bit set would be negative as a signed number, and is reported as bad
    // instead of being formatted.
    EXPECT_STREQ(format_elapsed(0x8000000000000000ull, tcb.get()), "?? BAD VALUE ??");
    EXPECT_STREQ(format_byte_count(12345, tcb.get()), "12345");
    EXPECT_STREQ(format_byte_count(1ull << 32, tcb.get()), ">2GB");
}

TEST(UtilPairList, AddFindFree) {
    pair_list list = nullptr;
    pair_list_add("prog1", ".pl", &list, nullptr);
    pair_list_add("prog2", ".py", &list, nullptr);
    EXPECT_STREQ(list->name, "prog2");  // newest first
    // Both lookups ignore case. Each returns the other half of the pair, or null if nothing
    // matches.
    EXPECT_STREQ(pair_list_find_by_value(".PL", list), "prog1");
    EXPECT_STREQ(pair_list_find_by_name("PROG2", list), ".py");
    EXPECT_EQ(pair_list_find_by_name("none", list), nullptr);
    // Takes the address of the list so that the caller's pointer is cleared along with the
    // entries.
    pair_list_free(&list);
    EXPECT_EQ(list, nullptr);
}

TEST(UtilAssociations, LookupAndParameter) {
    auto tcb = new_tcb();
    // The part after the semicolon is a parameter: the lookup returns the program alone and stores
    // "-w" in the control block's assoc_param.
    g_config.associations = {{".pl", "/usr/bin/perl;-w"}, {".py", "/usr/bin/python3"}};
    char prog[256];
    EXPECT_EQ(lookup_association("/d/x.PL", prog, tcb.get()), 1);
    EXPECT_STREQ(prog, "/usr/bin/perl");
    EXPECT_STREQ(tcb->assoc_param, "-w");
    EXPECT_EQ(lookup_association("/d.py/x", prog, tcb.get()), 0);  // the folder's dot is no extension
    // Without a match the output still gets a value, the path that was asked for.
    EXPECT_STREQ(prog, "/d.py/x");
    g_config.associations.clear();
}

TEST(UtilCgiPrograms, FindsProgramAndPathInfo) {
    char tmpl[] = "/tmp/s3cgiXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    mkdir((root + "/cgi").c_str(), 0755);
    FILE* f = fopen((root + "/cgi/prog").c_str(), "w");
    fclose(f);
    auto tcb = new_tcb();
    strcpy(tcb->url, "/cgi-bin/prog/extra/info");
    tcb->map_depth = 2;
    std::string mapped = root + "/cgi/prog/extra/info";
    char path[1024];
    strcpy(path, mapped.c_str());
    struct stat st;
    // The path is cut in place to the part that exists as a file, /cgi/prog. The rest,
    // "/extra/info", becomes path_info, and the URL without that tail becomes the script name.
    EXPECT_EQ(find_cgi_program(path, &st, tcb.get()), 1);
    EXPECT_EQ(std::string(path), root + "/cgi/prog");
    EXPECT_STREQ(tcb->path_info, "/extra/info");
    EXPECT_STREQ(tcb->cgi_script_name, "/cgi-bin/prog");

    strcpy(path, (root + "/cgi/none/x").c_str());
    strcpy(tcb->url, "/cgi-bin/none/x");
    // The control block still holds the result of the first search, so this also checks that a
    // failed one clears path_info and takes the whole URL as script name.
    EXPECT_EQ(find_cgi_program(path, &st, tcb.get()), 0);
    EXPECT_STREQ(tcb->path_info, "");
    EXPECT_STREQ(tcb->cgi_script_name, "/cgi-bin/none/x");
    unlink((root + "/cgi/prog").c_str());
    rmdir((root + "/cgi").c_str());
    rmdir(tmpl);
}

TEST(UtilHostNames, ClientNamesFollowTheLookupSetting) {
    Config saved = g_config;
    auto tcb = new_tcb();
    const uint8_t local[4] = {127, 0, 0, 1};
    memcpy(tcb->client_ip, local, 4);
    g_config.dns_rev_lookup = 0;
    resolve_client_names(tcb.get());
    EXPECT_STREQ(tcb->client_addr_text, "127.0.0.1");
    EXPECT_EQ(tcb->client_dns_name, nullptr);
    // Both sides are char pointers, so this compares addresses: remote_host points at the same
    // string and owns no copy.
    EXPECT_EQ(tcb->remote_host, tcb->client_addr_text);
    g_config.dns_rev_lookup = 1;
    resolve_client_names(tcb.get());
    // Whether the loopback address has a name depends on the machine, so either outcome is
    // accepted; a name that is found must be in lower case.
    if (tcb->client_dns_name) {
        EXPECT_EQ(tcb->remote_host, tcb->client_dns_name);
        std::string lower = tcb->client_dns_name;
        for (char& c : lower) c = ascii::lower(c);
        EXPECT_EQ(lower, tcb->client_dns_name);
    } else {
        EXPECT_EQ(tcb->remote_host, tcb->client_addr_text);
    }
    // This switch is separate from the configuration and wins over it, as dns_rev_lookup is still
    // 1. It is turned back on for later tests.
    set_name_lookups_possible(0);
    resolve_client_names(tcb.get());
    EXPECT_EQ(tcb->client_dns_name, nullptr);
    set_name_lookups_possible(1);
    // The two strings are on the heap and are released here. remote_host only points at one of
    // them, so freeing it too would be a double free.
    free(tcb->client_addr_text);
    free(tcb->client_dns_name);
    g_config = saved;
}

}  // namespace
