// Reading the server's access logs: the common and combined formats (host,
// identity, date, request, status, bytes, anything after them left alone),
// the tab-separated Windows format, the statistics tool's rules for what a
// line counts as, and where the logs are. No window code.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace accesslog {

// How a tab-separated line orders its date.
enum class DateOrder { mdy, ymd, dmy };

struct Stamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// What a line parser hands back for one line; the views point into the line.
struct ParsedLine {
    std::string_view host;
    std::string_view identity;
    std::string_view path;
    Stamp stamp;
    std::int64_t bytes = 0;
};

struct ScanTotals {
    std::int32_t homePage = 0;
    std::int32_t indexDocuments = 0;
    std::int32_t otherDocuments = 0;
    std::int32_t clientErrors = 0;
    std::int32_t serverErrors = 0;
    std::int32_t today = 0;
    std::int32_t lastSevenDays = 0;
    std::int32_t uniqueHosts = 0;
    std::int32_t newUniqueHosts = 0;
    std::int32_t served() const { return homePage + indexDocuments + otherDocuments; }
};

// Seconds value of a date (days since 1 January 1970 times 86400, proleptic Gregorian).
std::int64_t DateToSeconds(const Stamp& date);
// The date's value plus its time of day.
std::int64_t StampToSeconds(const Stamp& s);

// Position just behind the method word of the quoted request field.
std::size_t SkipLogMethod(std::string_view line);

// Parse one line (its line end, a single '\n', included when it has one).
// 1: a served request to count further; 0: malformed, or an error status that
// has been added to `totals` (only when `urlFilter` is empty or names the path).
int ParseClfLine(std::string_view line, std::string_view urlFilter, ScanTotals& totals, ParsedLine& out);
int ParseWinLogLine(std::string_view line, DateOrder order, std::string_view urlFilter, ScanTotals& totals,
                    ParsedLine& out);

// Hosts that are counted as client errors instead of requests.
bool IsUnknownClientHost(std::string_view host);

// Longest line a reader takes; a longer one is passed over whole.
inline constexpr std::size_t kMaxLineLength = 1999;
// A line's length as the reader counts it (its line end as one character).
std::size_t CountedLength(std::string_view line);

// ---- where the logs are ----

// True for "\\\\share", "/path" and "X:..." forms.
bool IsAbsoluteLogPath(const std::string& path);
// Backslashes as the server turns them: into "/".
std::string Slashes(std::string s);
// The log folder (with a final "/") of a LogDir, absolute or below the server root.
std::string LogFolder(const std::string& serverRoot, const std::string& logDir);
// A log file's setting (TransferLog, an identity's log) below that folder unless absolute.
std::string LogFile(const std::string& folder, const std::string& name);
// The same from the server tree of a machine's registry root.
std::string MachineLogFolder(winreg::HKEY machine);
std::string MachineMainLog(winreg::HKEY machine);

// Reads a file in large blocks and hands out its lines; a line longer than
// the scanner takes is passed over whole.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd), buf_(1 << 20) {}

    // False at the end of the file.
    template <class F>
    bool each(F&& onLine) {
        std::size_t start = 0, end = 0;
        bool skipping = false;
        for (;;) {
            const char* base = buf_.data();
            while (start < end) {
                const void* nl = std::memchr(base + start, '\n', end - start);
                if (!nl) break;
                const std::size_t stop = static_cast<const char*>(nl) - base + 1;
                if (!skipping && !onLine(std::string_view(base + start, stop - start))) return false;
                skipping = false;
                start = stop;
            }
            if (end - start > kMaxLineLength) {
                skipping = true;  // the rest of this line is never parsed
                start = end;
            }
            std::memmove(buf_.data(), buf_.data() + start, end - start);
            end -= start;
            start = 0;
            const ssize_t n = ::read(fd_, buf_.data() + end, buf_.size() - end);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (end > 0 && !skipping) return onLine(std::string_view(buf_.data(), end));
                return true;
            }
            end += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
    std::vector<char> buf_;
};

}  // namespace accesslog
