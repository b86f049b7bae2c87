#include "server/core/logfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/core/config.h"
#include "server/core/counters.h"
#include "server/core/errors.h"
#include "server/core/events.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/include/tcb.h"

namespace {

constexpr uint32_t kEventAccessLogsCycled = 0x6FEE07D9;
constexpr uint32_t kEventErrorLogCycled = 0x6FEE07DA;

struct LogFile {
    std::string path;
    int fd;
};

// The log lock: opening, closing and cycling hold it alone; line writes share
// it, since each line is one append (O_APPEND) and a cycle swaps the file
// under an unchanged handle number.
std::shared_mutex g_log_lock;
std::vector<LogFile> g_logs;
// Logs no longer named whose handles a running request may still hold: a
// closed handle number could name another file by the time it writes.
std::vector<LogFile> g_retired;
// Read by workers without the lock (a handle number is one word).
std::atomic<int> g_main_access{-1};
std::atomic<int> g_error_log{-1};
int64_t g_next_cycle = 0;  // 0: not yet computed

int open_log_file(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// Opens path unless it is open already (or kept from `kept`); returns its handle.
int open_log(const std::string& path, const char* role, std::vector<LogFile>* kept = nullptr) {
    for (const LogFile& f : g_logs)
        if (f.path == path) return f.fd;
    if (kept) {
        for (auto it = kept->begin(); it != kept->end(); ++it) {
            if (it->path != path) continue;
            g_logs.push_back(*it);
            kept->erase(it);
            return g_logs.back().fd;
        }
    }
    const int fd = open_log_file(path);
    if (fd < 0) {
        trace("Failed to open %s log file %s.\n Error code = %ld\n", role, path.c_str(),
              static_cast<long>(errno));
        raise_fatal();
    }
    g_logs.push_back({path, fd});
    return fd;
}

// Whether the handle is one of the open logs, all opened O_APPEND. The caller
// holds the log lock.
bool is_open_log(int fd) {
    auto same = [fd](const LogFile& f) { return f.fd == fd; };
    return std::any_of(g_logs.begin(), g_logs.end(), same) ||
           std::any_of(g_retired.begin(), g_retired.end(), same);
}

// On an open log's handle (O_APPEND) Linux's pwrite appends whatever the
// offset. Unlike write it leaves the shared file position alone, so the
// workers' lines do not queue on its lock (the append itself stays atomic).
// Any other handle (a block's access_log is the extensions' to change) is
// written where it stands.
void append_all(int fd, const char* data, size_t len) {
    bool positioned = is_open_log(fd);
    while (len > 0) {
        ssize_t n = positioned ? pwrite(fd, data, len, 0) : write(fd, data, len);
        if (n < 0 && errno == ESPIPE) {  // not a file
            positioned = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The request goes on; the loss is told where the operator looks.
            trace("Could not write to a log file, code = %ld\n", static_cast<long>(n < 0 ? errno : ENOSPC));
            return;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

// The cycled files of the log at `path` (BASE-YYYYMMDD-N.EXT), oldest first.
std::vector<std::string> cycled_files(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = file.rfind('.');
    const std::string base = file.substr(0, dot) + "-";
    const std::string ext = dot == std::string::npos ? "" : file.substr(dot);
    struct Found {
        std::string date;
        long n;
        std::string name;
    };
    std::vector<Found> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() < base.size() + ext.size() + 10 || name.compare(0, base.size(), base) != 0 ||
                name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
                continue;
            const std::string mid = name.substr(base.size(), name.size() - base.size() - ext.size());
            if (mid.size() < 10 || mid[8] != '-' ||
                !std::all_of(mid.begin(), mid.begin() + 8, [](char c) { return c >= '0' && c <= '9'; }) ||
                !std::all_of(mid.begin() + 9, mid.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                mid.size() > 18)
                continue;
            found.push_back({mid.substr(0, 8), std::stol(mid.substr(9)), dir + name});
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.date != b.date ? a.date < b.date : a.n < b.n; });
    std::vector<std::string> names;
    for (Found& f : found) names.push_back(std::move(f.name));
    return names;
}

// LogKeepCycles above 0 keeps that many cycled files of a log; older ones go.
void prune_cycles(const std::string& path) {
    const std::size_t keep = g_config.log_keep_cycles;
    if (keep == 0) return;
    std::vector<std::string> names = cycled_files(path);
    for (std::size_t i = 0; i + keep < names.size(); ++i)
        if (unlink(names[i].c_str()) != 0) trace("Could not remove the cycled log %s\n", names[i].c_str());
}

// Cycles one open log; the caller holds the log lock. The new file takes the
// old handle's number, so every block that holds it writes to the new file.
// A log another tool has already moved away (logrotate) is only reopened.
bool cycle_one(LogFile& f) {
    struct stat st;
    const bool moved_away = stat(f.path.c_str(), &st) != 0 && errno == ENOENT;
    if (!moved_away && stat(f.path.c_str(), &st) != 0) return false;
    if (tracing(kTraceControl)) trace("Main: Cycling logfile %s\n", f.path.c_str());
    char name[4096];
    cycled_log_name(f.path.c_str(), name, sizeof name);
    // A log that could not be moved aside stays open as it is: nothing is
    // lost, and it is not reported as cycled.
    if (!moved_away && rename(f.path.c_str(), name) != 0) {
        trace("Failed to cycle log file %s.\n Error code = %ld\n", f.path.c_str(), static_cast<long>(errno));
        return false;
    }
    if (!moved_away) prune_cycles(f.path);
    int fd = open_log_file(f.path);
    if (fd < 0) {
        trace("Failed to open new log file %s.\n Error code = %ld\n", f.path.c_str(),
              static_cast<long>(errno));
        // Silent until the next reload, without leaving a dangling handle.
        fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fd < 0) return true;
    }
    dup2(fd, f.fd);
    close(fd);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {

// The caller holds the log lock alone.
void open_configured_logs(std::vector<LogFile>* kept) {
    // The handles change once, when all are open: a reader never sees -1 for
    // a log that stays.
    int main_access = -1, error_log = -1;
    if (!g_config.transfer_log.empty()) main_access = open_log(g_config.transfer_log, "access", kept);
    if (!g_config.error_log.empty()) error_log = open_log(g_config.error_log, "error", kept);
    for (const ConfigPair& p : g_config.identities.access_logs)
        if (!p.name.empty()) open_log(p.name, "access", kept);
    g_main_access = main_access;
    g_error_log = error_log;
}

void log_refused_names() {
    for (const std::string& line : g_config.refused_logs) log_error(line.c_str());
}

}  // namespace

void check_configured_logs() {
    std::vector<std::pair<std::string, const char*>> named;
    if (!g_config.transfer_log.empty()) named.emplace_back(g_config.transfer_log, "access");
    if (!g_config.error_log.empty()) named.emplace_back(g_config.error_log, "error");
    for (const ConfigPair& p : g_config.identities.access_logs)
        if (!p.name.empty()) named.emplace_back(p.name, "access");
    std::shared_lock<std::shared_mutex> lock(g_log_lock);
    for (const auto& [path, role] : named) {
        bool open = false;
        for (const LogFile& f : g_logs) open = open || f.path == path;
        if (open) continue;
        const int fd = open_log_file(path);
        if (fd >= 0) {
            close(fd);
            continue;
        }
        config_refusal() =
            std::string("Failed to open ") + role + " log file " + path + ": " + std::strerror(errno);
        trace("%s\n", config_refusal().c_str());
        raise_fatal();
    }
}

void open_logs() {
    {
        std::lock_guard<std::shared_mutex> lock(g_log_lock);
        open_configured_logs(nullptr);
    }
    log_refused_names();
}

void reopen_logs(bool in_use) {
    std::unique_lock<std::shared_mutex> lock(g_log_lock);
    std::vector<LogFile> old;
    old.swap(g_logs);
    // A retired log named again is taken back.
    old.insert(old.end(), g_retired.begin(), g_retired.end());
    g_retired.clear();
    try {
        open_configured_logs(&old);
    } catch (...) {
        for (const LogFile& f : old) close(f.fd);
        throw;
    }
    if (in_use) {
        g_retired = std::move(old);
    } else {
        for (const LogFile& f : old) close(f.fd);
    }
    lock.unlock();
    log_refused_names();
}

void close_logs() {
    std::lock_guard<std::shared_mutex> lock(g_log_lock);
    for (const LogFile& f : g_logs) close(f.fd);
    for (const LogFile& f : g_retired) close(f.fd);
    g_retired.clear();
    g_logs.clear();
    g_main_access = -1;
    g_error_log = -1;
}

int access_log_handle(const char* path) {
    std::shared_lock<std::shared_mutex> lock(g_log_lock);
    for (const LogFile& f : g_logs)
        if (f.path == path) return f.fd;
    return -1;
}

int main_access_log() { return g_main_access; }
int error_log_handle() { return g_error_log; }

void log_error(const char* text) {
    g_counters->logged_errors++;
    if (g_error_log < 0) return;
    char when[64];
    log_time_common(when);
    std::string body = escape_controls(text);
    if (body.size() > 8191) body.resize(8191);
    char line[8300];
    const int n = snprintf(line, sizeof line, "[%s] %s\r\n", when, body.c_str());
    std::shared_lock<std::shared_mutex> lock(g_log_lock);
    if (g_error_log < 0) return;
    append_all(g_error_log, line,
               static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    if (trace_flags()) fdatasync(g_error_log);
}

void log_errorf(const char* format, ...) {
    char text[8192];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_error(text);
}

void log_access_failure(const char* reason, const char* url_or_path, TCB* tcb) {
    log_errorf("Access to %s failed for %s, reason: %s, referer: %s", url_or_path,
               tcb && tcb->remote_host ? tcb->remote_host : "", reason, tcb ? tcb->referer : "");
}

void cycled_log_name(const char* path, char* out, size_t size) {
    const char* slash = strrchr(path, '/');
    const char* dot = strrchr(slash ? slash : path, '.');
    const std::string base = dot ? std::string(path, static_cast<size_t>(dot - path)) : path;
    const char* ext = dot ? dot + 1 : nullptr;
    const time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    for (int n = 1;; ++n) {
        // Without an extension the name simply ends after the number.
        if (ext)
            snprintf(out, size, "%s-%04d%02d%02d-%d.%s", base.c_str(), tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, n, ext);
        else
            snprintf(out, size, "%s-%04d%02d%02d-%d", base.c_str(), tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, n);
        if (access(out, F_OK) != 0) return;
    }
}

void cycle_logs(int mask) {
    std::lock_guard<std::shared_mutex> lock(g_log_lock);
    if (g_error_log < 0) mask &= ~2;
    bool access_cycled = false;
    for (LogFile& f : g_logs) {
        if (f.fd == g_error_log) {
            if ((mask & 2) && cycle_one(f)) report_event(kEventErrorLogCycled);
        } else if ((mask & 1) && cycle_one(f)) {
            access_cycled = true;
        }
    }
    if (access_cycled) report_event(kEventAccessLogsCycled);
}

namespace {

// The file now at `path` takes over the handle number `fd`.
void reopen_on(int fd, const std::string& path) {
    const int fresh = open_log_file(path);
    if (fresh < 0) {
        trace("Failed to reopen log file %s.\n Error code = %ld\n", path.c_str(), static_cast<long>(errno));
        return;
    }
    dup2(fresh, fd);
    close(fresh);
}

}  // namespace

void reopen_log_files() {
    std::lock_guard<std::shared_mutex> lock(g_log_lock);
    for (const LogFile& f : g_logs) reopen_on(f.fd, f.path);
    const std::string& trace_log = g_config.server_log;
    if (trace_log.empty() || trace_log == "NUL:") return;
    std::fflush(stderr);
    reopen_on(fileno(stderr), trace_log);
    if (tracing(kTraceControl)) trace("Main: Reopened the log files\n");
}

int64_t next_cycle_time(int interval, int64_t now) {
    const time_t t = static_cast<time_t>(now);
    struct tm tm;
    localtime_r(&t, &tm);
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    if (interval == 25) {
        tm.tm_mday += 7 - tm.tm_wday;
        tm.tm_hour = 0;
    } else if (interval == 26) {
        tm.tm_mday = 1;
        tm.tm_mon += 1;
        tm.tm_hour = 0;
    } else if (interval >= 1 && interval <= 24) {
        const int hour = interval - 1;
        if (tm.tm_hour >= hour) tm.tm_mday += 1;
        tm.tm_hour = hour;
    } else {
        return 0;
    }
    return static_cast<int64_t>(mktime(&tm));
}

bool cycle_timer() {
    const int interval = static_cast<int>(g_config.cycle_interval);
    if (!interval) return false;
    const int64_t now = time(nullptr);
    if (!g_next_cycle) g_next_cycle = next_cycle_time(interval, now);
    if (g_next_cycle && now > g_next_cycle) {
        g_next_cycle = next_cycle_time(interval, now);
        return true;
    }
    return false;
}

void forget_cycle_time() { g_next_cycle = 0; }

void write_access_line(int fd, const char* line, size_t len) {
    {
        std::shared_lock<std::shared_mutex> lock(g_log_lock);
        append_all(fd, line, len);
        if (trace_flags()) fdatasync(fd);
    }
    if (g_config.cycle_size) {
        auto full = [&] {
            struct stat st;
            return fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) / 1024 >= g_config.cycle_size;
        };
        if (!full()) return;
        std::lock_guard<std::shared_mutex> lock(g_log_lock);
        if (full()) {  // not cycled meanwhile by another worker
            for (LogFile& f : g_logs)
                if (f.fd == fd) {
                    cycle_one(f);
                    break;
                }
        }
    }
}
