// The counter block, mapped shared over wwwctrs.dat, and the /~stats page.
#include "counters.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "log.h"
#include "registry.h"
#include "service.h"

namespace {

constexpr std::uint32_t EVENT_COUNTERS_CREATED = 0x6FEE07D7;
constexpr std::uint32_t EVENT_COUNTERS_ZEROED = 0x6FEE07D8;
constexpr std::uint32_t EVENT_COUNTERS_FILE = 0xEFEE1F41;
constexpr std::uint32_t EVENT_COUNTERS_MAPPING = 0xEFEE1F43;

// g_counters points here before open_counters has mapped the file and again after close_counters,
// so counting code needs no null check.
WWW_COUNTER_BLOCK private_block{};
int counters_fd = -1;
void* counters_view = nullptr;

// The memset relies on the declaration order in WWW_COUNTER_BLOCK: it clears from ssl_connections
// up to, but not including, started, which keeps its value. A counter declared outside that range
// has to be cleared by name, like the first three.
void clear_counts(WWW_COUNTER_BLOCK& b) {
    b.total_connections = 0;
    b.bytes_written.clear();
    b.bytes_read.clear();
    // Everything from ssl_connections through api_exec_time.
    char* from = reinterpret_cast<char*>(&b.ssl_connections);
    char* to = reinterpret_cast<char*>(&b.started);
    std::memset(from, 0, static_cast<std::size_t>(to - from));
}

}  // namespace

WWW_COUNTER_BLOCK* g_counters = &private_block;

// Moves counting from the private block to the mapped file, so totals carry over from one run to
// the next. Counts already made in the private block are not copied across.
void open_counters(const char* server_root) {
    if (g_process.nt) {
        // The performance-counter module is an installation matter; tell
        // the operator when it is absent and go on.
        winreg::Key perf;
        if (perf.open(winreg::HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\WebServer\\Performance") !=
            winreg::ERROR_SUCCESS)
            report_event(0xAFEE0FA1);
    }
    std::string path = std::string(server_root) + "/" + COUNTERS_FILE;
    struct stat st;
    // Must be asked before open, because O_CREAT makes the file and the answer would then be yes
    // every time.
    bool existed = ::stat(path.c_str(), &st) == 0;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // The lock is exclusive and non-blocking, so a second server on the same root fails here at
    // once instead of sharing the counts.
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since close and the calls after it may change errno.
        int code = errno;
        if (fd >= 0) ::close(fd);
        trace("Failed to create persistent counters file. Code=%d\n", code);
        report_event(EVENT_COUNTERS_FILE);
        // The steps below use fd unchecked, so they count on this call not returning.
        raise_fatal();
    }
    // Keeps the length from before ftruncate, because the clearing step further down tests it. If
    // fstat fails it stays 0, and the file is treated as having the wrong length.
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
    // The descriptor is kept although the mapping would survive without it: closing it would give
    // up the lock.
    counters_fd = fd;
    counters_view = view;
    g_counters = static_cast<WWW_COUNTER_BLOCK*>(view);
    // Three cases: a new file is reported and cleared, an old file of another length is cleared
    // without that event, and one of the exact length keeps its counts.
    if (!existed) {
        report_event(EVENT_COUNTERS_CREATED);
        std::memset(g_counters, 0, sizeof *g_counters);
    } else if (size != static_cast<off_t>(sizeof(WWW_COUNTER_BLOCK))) {
        std::memset(g_counters, 0, sizeof *g_counters);
    }
    // Stamped at every start, even when old counts are kept, so the totals may reach back further
    // than this time.
    g_counters->started = static_cast<std::uint32_t>(std::time(nullptr));
}

void zero_counters() {
    g_counters->zeroed = static_cast<std::uint32_t>(std::time(nullptr));
    clear_counts(*g_counters);
    report_event(EVENT_COUNTERS_ZEROED);
}

// A second call does nothing, as the view is then null and the descriptor -1.
void close_counters() {
    if (counters_view) {
        // Keep counting harmlessly in the private block after unmapping.
        private_block = *g_counters;
        // Must come before munmap: a count made through a pointer to the unmapped view would crash
        // the process.
        g_counters = &private_block;
        // MS_SYNC waits until the data is written, so the counts are in the file before the lock
        // is let go below.
        msync(counters_view, sizeof(WWW_COUNTER_BLOCK), MS_SYNC);
        munmap(counters_view, sizeof(WWW_COUNTER_BLOCK));
        counters_view = nullptr;
    }
    if (counters_fd >= 0) {
        ::close(counters_fd);
        counters_fd = -1;
    }
}

// ---- Statistics page ----

#include <strings.h>

#include "netio.h"
#include "request.h"
#include "tcb.h"
#include "util.h"

#include "control.h"

namespace {

// 100-ns units as "days hh:mm:ss.mmm".
std::string day_clock(std::uint64_t units) {
    // 10,000 units make a millisecond; a remainder is dropped. For example, 937,845,000,000 units
    // are 93,784,500 ms, which gives 1 day, 26 % 24 = 2 hours, 1563 % 60 = 3 minutes and 4.500
    // seconds: "1 02:03:04.500".
    std::uint64_t ms = units / 10000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%0u %02u:%02u:%02u.%03u", unsigned(ms / 86400000),
                  unsigned(ms / 3600000 % 24), unsigned(ms / 60000 % 60), unsigned(ms / 1000 % 60),
                  unsigned(ms % 1000));
    return buf;
}

std::string byte_count(const Counter64& c) {
    // With a nonzero high part the exact number is given up for a fixed text; otherwise low is the
    // whole count.
    if (c.high != 0) return ">2GB";
    return std::to_string(c.low);
}

std::string http_date(std::uint32_t t) {
    char buf[64] = "";
    http_timestr(static_cast<time_t>(t), buf);
    return buf;
}

}  // namespace

void format_statistics(char* out, std::size_t size, const char* server_name, const char* server_admin,
                       unsigned long active) {
    // A reference to the live block, not a copy, so counters may move on while the page is being
    // built.
    const WWW_COUNTER_BLOCK& c = *g_counters;
    std::string s;
    char line[1024];
    // Each call is formatted by itself and cut at 1,023 characters before it joins the page. The
    // arguments reach snprintf unconverted, so their types must match the format, hence the casts
    // to unsigned long.
    auto add = [&](const char* fmt, auto... args) {
        std::snprintf(line, sizeof line, fmt, args...);
        s += line;
    };
    add("<HTML>\n<HEAD>\n<TITLE>Talvern Statistics for %s</TITLE>\n</HEAD>\n<BODY BGCOLOR=\"#FFFFFF\">\n"
        "<CENTER>\n<H1>Talvern Statistics for %s</H1>\n</CENTER>\n<HR>\n<PRE>",
        server_name, server_name);
    add("Server version is %s\n", "TalvernPro/2.3.7");
    add("Server last started at %s\n", http_date(c.started).c_str());
    add("Counters last zeroed at %s\n\n", http_date(c.zeroed).c_str());
    add("Active connections:       %lu\n", active);
    add("Total connections:        %lu\n", (unsigned long)c.total_connections);
    add("SSL connections:          %lu\n", (unsigned long)c.ssl_connections);
    add("SHTTP connections         %lu\n", (unsigned long)c.shttp_connections);
    add("Bytes written:            %s\n", byte_count(c.bytes_written).c_str());
    add("Bytes read:               %s\n\n", byte_count(c.bytes_read).c_str());
    // Each format must hold exactly one %lu, because the loop below passes one value with it. A
    // doubled newline ends a group of lines on the page.
    const std::pair<const char*, std::uint32_t> lines[] = {
        {"HEAD requests:            %lu\n", c.head_requests},
        {"GET requests:             %lu\n", c.get_requests},
        {"PUT requests:             %lu\n", c.put_requests},
        {"POST requests:            %lu\n", c.post_requests},
        {"LINK requests:            %lu\n", c.link_requests},
        {"UNLINK requests:          %lu\n", c.unlink_requests},
        {"DELETE requests:          %lu\n", c.delete_requests},
        {"Index queries:            %lu\n", c.index_queries},
        {"Imagemap queries:         %lu\n", c.imagemap_queries},
        {"Directory listings:       %lu\n", c.directory_listings},
        {"CGI execs:                %lu\n", c.cgi_execs},
        {"API execs:                %lu\n", c.api_execs},
        {"Special functions:        %lu\n", c.special_functions},
        {"Authentications:          %lu\n\n", c.authentications},
        {"Redirection responses:    %lu\n", c.redirections},
        {"\"Use cache\" responses:    %lu\n", c.use_cache},
        {"\"Too Busy\" responses:     %lu\n", c.too_busy},
        {"\"Auth. Req'd\" responses:  %lu\n\n", c.auth_required},
        {"Total failed requests:    %lu\n", c.failed_requests},
        {"Total logged errors:      %lu\n\n", c.logged_errors},
    };
    for (const auto& [fmt, v] : lines) add(fmt, (unsigned long)v);
    add("Transaction time:         %s  (includes net I/O time)\n", day_clock(c.transaction_time.value()).c_str());
    if (g_process.nt)
        add("Transaction CPU time:     %s  (includes O/H and logging time)\n",
            day_clock(c.transaction_cpu_time.value()).c_str());
    add("CGI exec time:            %s  (excludes net I/O time)\n", day_clock(c.cgi_exec_time.value()).c_str());
    add("API exec time:            %s  (includes API net I/O time)\n\n", day_clock(c.api_exec_time.value()).c_str());
    add("</PRE>\n<HR>\n<ADDRESS><A HREF=\"mailto:%s\">%s</A></ADDRESS>\n</BODY>\n</HTML>\n", server_admin,
        server_admin);
    // Cuts the page at size - 1 characters and terminates it. Passing it through "%s" keeps
    // percent signs in the names from being read as conversions.
    std::snprintf(out, size, "%s", s.c_str());
}

namespace {

// Both forms of the page share one reply: a known length, and no body for HEAD.
void send_counters_reply(TCB* tcb, const char* type, const void* body, std::size_t length) {
    char line[128];
    tcb->time_end = file_time_now();
    send_status_line(tcb, "200 OK", 1);
    std::snprintf(line, sizeof line, "Content-type: %s\r\n", type);
    nputs(line, tcb);
    std::snprintf(line, sizeof line, "Content-length: %ld\r\n", (long)length);
    nputs(line, tcb);
    // The second CRLF is the blank line that ends the headers, so any new header has to go before
    // this one.
    nputs("X-counters-version: 1.2\r\n\r\n", tcb);
    // bytes_sent is set only after the header calls, replacing whatever it held. HEAD still
    // announces the full length but leaves -1 here and sends no body.
    if (tcb->head_only) {
        tcb->bytes_sent = -1;
    } else {
        tcb->bytes_sent = 0;
        nwrite(body, length, tcb);
    }
}

}  // namespace

void send_statistics(TCB* tcb) {
    if (strcasecmp(tcb->query_string, "binary") == 0) {
        // Copied so that the bytes sent stay fixed while counting goes on. They are the raw
        // struct, so a reader needs the same layout and byte order.
        WWW_COUNTER_BLOCK snapshot = *g_counters;
        send_counters_reply(tcb, "application/x-talvern-counters", &snapshot, sizeof snapshot);
    } else {
        // Overwrites what request_buffer held. Null names become empty texts because "%s" must not
        // be given a null pointer.
        format_statistics(tcb->request_buffer, sizeof tcb->request_buffer,
                          tcb->server_name ? tcb->server_name : "",
                          tcb->server_admin ? tcb->server_admin : "", active_connections());
        // Measured after formatting, so Content-length is right even for a page that was cut to
        // fit.
        send_counters_reply(tcb, "text/html", tcb->request_buffer, std::strlen(tcb->request_buffer));
    }
    nflush(tcb);
    tcb->status = 200;
    tcb->log_it = 1;
}
