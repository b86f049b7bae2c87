#include "scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

#include "ascii.h"

namespace morvat {

const char* const kCustomDateMessage =
    "Morvatch cannot parse a customised Windows Log Format date.\n"
    "Set Registry Value WinLogSystemDate to true (01 00 00 00)\n"
    "to create a log that Morvatch can parse.";
const char* const kOpenFailedMessage = "Couldn't open the log file";

namespace {

constexpr std::size_t kFieldWidth = 160;
constexpr std::size_t kDateWidth = 27;
constexpr std::size_t kShortestLine = 27;

// The line without its "\n" or "\r\n", and its length as the reader counts it
// (one character for the line end).
struct Content {
    std::string_view text;
    std::size_t counted;
};

Content LineContent(std::string_view line) {
    std::size_t n = line.size();
    bool ended = false;
    if (n && line[n - 1] == '\n') {
        --n;
        ended = true;
        if (n && line[n - 1] == '\r') --n;
    }
    return {line.substr(0, n), n + (ended ? 1 : 0)};
}

// Two characters as a number; a leading blank reads as "0".
bool TwoDigits(std::string_view s, std::size_t at, int& out) {
    if (at + 2 > s.size()) return false;
    const char a = s[at], b = s[at + 1];
    if (!(IsDigit(a) || a == ' ') || !IsDigit(b)) return false;
    out = (a == ' ' ? 0 : a - '0') * 10 + (b - '0');
    return true;
}

bool FourDigits(std::string_view s, std::size_t at, int& out) {
    if (at + 4 > s.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        if (!IsDigit(s[i])) return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// A run of digits from `at` (0 when there is none); `end` gets the position behind it.
std::int64_t Digits(std::string_view s, std::size_t at, std::size_t* end = nullptr) {
    std::int64_t v = 0;
    std::size_t i = at;
    for (; i < s.size() && IsDigit(s[i]); ++i)
        if (v < 100000000000000000LL) v = v * 10 + (s[i] - '0');
    if (end) *end = i;
    return v;
}

std::int64_t BytesField(std::string_view s, std::size_t at) {
    if (at < s.size() && s[at] == '-') return 0;
    return at < s.size() ? Digits(s, at) : 0;
}

std::string_view FieldUpToBlank(std::string_view s, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < s.size() && !IsBlank(s[pos])) ++pos;
    std::string_view f = s.substr(start, pos - start);
    return f.size() > kFieldWidth ? f.substr(0, kFieldWidth) : f;
}

// The error rule both formats share: 0 when the status is an error that has
// been counted, 1 otherwise.
int CheckStatus(std::int64_t status, std::string_view urlFilter, std::string_view path,
                ScanTotals& totals) {
    if (!urlFilter.empty() && !EqualsNoCase(urlFilter, path)) return 1;
    if (status < 200 || (status >= 400 && status <= 499)) {
        ++totals.clientErrors;
        return 0;
    }
    if (status > 499) {
        ++totals.serverErrors;
        return 0;
    }
    return 1;
}

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string Decimal(std::int64_t v) { return std::to_string(v); }

std::string OneDecimal(float v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

}  // namespace

// ---- dates ----

std::int64_t DateToSeconds(const Stamp& d) {
    // Days from the civil date (proleptic Gregorian), counted from 1970-01-01.
    std::int64_t y = d.year;
    const int m = d.month;
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return (era * 146097 + doe - 719468) * 86400;
}

std::int64_t StampToSeconds(const Stamp& s) {
    return DateToSeconds(s) + 3600LL * s.hour + 60LL * s.minute + s.second;
}

std::string DateText(const Stamp& s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", s.month % 100, s.day % 100,
                  ((s.year % 100) + 100) % 100);
    return buf;
}

Stamp LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// ---- line parsers ----

std::size_t SkipLogMethod(std::string_view line) {
    // The method is the first word of the quoted request, which follows the
    // bracketed date; words elsewhere on the line (query, referer, agent) do not count.
    const std::size_t close = line.find(']');
    const std::size_t quote = line.find('"', close == std::string_view::npos ? 0 : close);
    if (quote == std::string_view::npos) {
        std::size_t i = 0;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        return i;
    }
    std::size_t i = quote + 1;
    while (i < line.size() && !IsBlank(line[i]) && line[i] != '"') ++i;
    return i;
}

int ParseClfLine(std::string_view raw, std::string_view urlFilter, ScanTotals& totals,
                 ParsedLine& out) {
    const Content c = LineContent(raw);
    const std::string_view line = c.text;
    if (c.counted < kShortestLine) return 0;
    if (line.find('[') == std::string_view::npos || line.find(']') == std::string_view::npos)
        return 0;
    if (line[0] == '-') return 0;

    std::size_t pos = 0;
    out.host = FieldUpToBlank(line, pos);
    while (pos < line.size() && line[pos] == ' ') ++pos;
    out.identity = FieldUpToBlank(line, pos);

    const std::size_t open = line.find('[', pos);
    if (open == std::string_view::npos) return 0;
    std::size_t close = line.find(']', open + 1);
    if (close == std::string_view::npos) return 0;
    std::string_view date = line.substr(open + 1, std::min(close - open - 1, kDateWidth));
    Stamp& st = out.stamp;
    if (!TwoDigits(date, 0, st.day) || !FourDigits(date, 7, st.year) ||
        !TwoDigits(date, 12, st.hour) || !TwoDigits(date, 15, st.minute) ||
        !TwoDigits(date, 18, st.second))
        return 0;
    st.month = 0;
    const std::string_view mon = date.substr(3, 3);
    for (int m = 0; m < 12; ++m)
        if (mon == kMonths[m]) st.month = m + 1;
    if (st.month == 0) return 0;

    std::size_t i = SkipLogMethod(line);
    if (i < line.size() && IsBlank(line[i])) ++i;
    const std::size_t pathStart = i;
    while (i < line.size() && !IsBlank(line[i]) && line[i] != '?' && line[i] != '"') ++i;
    out.path = line.substr(pathStart, i - pathStart);

    const std::size_t endQuote = line.find('"', i);
    if (endQuote == std::string_view::npos) return 0;
    std::size_t at = endQuote + 2;
    if (at >= line.size()) return 0;
    if (line[at] == '-') {
        out.bytes = BytesField(line, at + 2);
        return 1;
    }
    std::size_t end = at;
    const std::int64_t status = Digits(line, at, &end);
    if (!CheckStatus(status, urlFilter, out.path, totals)) return 0;
    out.bytes = BytesField(line, end + 1);
    return 1;
}

int ParseWinLogLine(std::string_view raw, DateOrder order, std::string_view urlFilter,
                    ScanTotals& totals, ParsedLine& out) {
    const Content c = LineContent(raw);
    const std::string_view line = c.text;
    if (c.counted < kShortestLine || line[0] == '-') return 0;

    std::size_t pos = line.find('\t');
    if (pos == std::string_view::npos) return 0;
    const std::string_view date = line.substr(0, std::min(pos, kDateWidth));
    Stamp& st = out.stamp;
    std::size_t time;
    const bool twoDigitYear = date.size() > 8 && date[8] == ' ';
    if (twoDigitYear)
        time = 9;
    else if (date.size() > 10 && date[10] == ' ')
        time = 11;
    else
        return 0;
    bool ok;
    if (twoDigitYear) {
        int yy = 0;
        switch (order) {
            case DateOrder::mdy:
                ok = TwoDigits(date, 0, st.month) && TwoDigits(date, 3, st.day) &&
                     TwoDigits(date, 6, yy);
                break;
            case DateOrder::dmy:
                ok = TwoDigits(date, 0, st.day) && TwoDigits(date, 3, st.month) &&
                     TwoDigits(date, 6, yy);
                break;
            default:
                ok = TwoDigits(date, 0, yy) && TwoDigits(date, 3, st.month) &&
                     TwoDigits(date, 6, st.day);
                break;
        }
        const char lead = date[order == DateOrder::ymd ? 0 : 6];
        st.year = (lead == '9' ? 1900 : 2000) + yy;
    } else {
        switch (order) {
            case DateOrder::mdy:
                ok = TwoDigits(date, 0, st.month) && TwoDigits(date, 3, st.day) &&
                     FourDigits(date, 6, st.year);
                break;
            case DateOrder::dmy:
                ok = TwoDigits(date, 0, st.day) && TwoDigits(date, 3, st.month) &&
                     FourDigits(date, 6, st.year);
                break;
            default:
                ok = FourDigits(date, 0, st.year) && TwoDigits(date, 5, st.month) &&
                     TwoDigits(date, 8, st.day);
                break;
        }
    }
    if (!ok || st.month < 1 || st.month > 12) return 0;
    if (!TwoDigits(date, time, st.hour) || !TwoDigits(date, time + 3, st.minute) ||
        !TwoDigits(date, time + 6, st.second))
        return 0;

    // Fields 2, 3, 7, 11 and 12 are never empty: a run of TABs before them is one
    // separator. Every TAB counts before the others.
    auto field = [&](bool runOfTabs, std::string_view& f) {
        if (pos >= line.size() || line[pos] != '\t') return false;
        ++pos;
        if (runOfTabs)
            while (pos < line.size() && line[pos] == '\t') ++pos;
        const std::size_t start = pos;
        while (pos < line.size() && line[pos] != '\t') ++pos;
        f = line.substr(start, pos - start);
        return true;
    };
    std::string_view skipped, status, bytes;
    if (!field(true, out.host) || !field(true, out.identity)) return 0;
    for (int k = 0; k < 3; ++k)
        if (!field(false, skipped)) return 0;
    if (!field(true, out.path)) return 0;
    for (int k = 0; k < 3; ++k)
        if (!field(false, skipped)) return 0;
    if (!field(true, status) || !field(true, bytes)) return 0;
    if (out.host.size() > kFieldWidth) out.host = out.host.substr(0, kFieldWidth);
    if (out.identity.size() > kFieldWidth) out.identity = out.identity.substr(0, kFieldWidth);

    if (!status.empty() && status[0] == '-') {
        out.bytes = 0;
        return 1;
    }
    if (!CheckStatus(Digits(status, 0), urlFilter, out.path, totals)) return 0;
    out.bytes = BytesField(bytes, 0);
    return 1;
}

// ---- host table ----

void HostTreeAdd(HostTable& table, ScanTotals& totals, std::string_view host, bool withinWeek,
                 std::int64_t bytes) {
    auto it = table.find(host);
    if (it == table.end()) {
        it = table.emplace(std::string(host), HostNode{}).first;
        ++totals.uniqueHosts;
        if (withinWeek) ++totals.newUniqueHosts;
    }
    ++it->second.requests;
    it->second.bytes += bytes;
}

std::vector<HostRow> SortedHosts(const HostTable& table) {
    std::vector<HostRow> rows;
    rows.reserve(table.size());
    for (const auto& [host, node] : table) rows.push_back({host, node.requests, node.bytes});
    std::sort(rows.begin(), rows.end(), [](const HostRow& a, const HostRow& b) {
        if (a.requests != b.requests) return a.requests > b.requests;
        return a.host < b.host;
    });
    return rows;
}

bool IsUnknownClientHost(std::string_view host) {
    return host.empty() || host[0] == ' ' || host == "0.0.0.0";
}

// ---- scanner ----

Scanner::Scanner(std::string identity, std::string urlFilter, Stamp today, DateOrder order)
    : identity_(std::move(identity)),
      urlFilter_(std::move(urlFilter)),
      order_(order),
      todaySeconds_(DateToSeconds(today)) {}

bool Scanner::addLine(std::string_view line) {
    if (LineContent(line).counted > kMaxLineLength) return false;
    ParsedLine p;
    const bool tab = line.find('\t') != std::string_view::npos;
    const int ok = tab ? ParseWinLogLine(line, order_, urlFilter_, totals_, p)
                       : ParseClfLine(line, urlFilter_, totals_, p);
    if (!ok) return false;
    ++accepted_;

    if (!identity_.empty() && p.identity != identity_) return true;
    if (!urlFilter_.empty() && !EqualsNoCase(p.path, urlFilter_)) return true;
    if (IsUnknownClientHost(p.host)) {
        ++totals_.clientErrors;
        return true;
    }
    if (p.path == "/")
        ++totals_.homePage;
    else if (p.path.size() >= 3 && p.path.back() == '/')
        ++totals_.indexDocuments;
    else
        ++totals_.otherDocuments;

    const std::int64_t behind = todaySeconds_ - DateToSeconds(p.stamp);
    const bool week = behind <= 7 * 86400;
    if (week) ++totals_.lastSevenDays;
    if (behind <= 0) ++totals_.today;
    HostTreeAdd(hosts_, totals_, p.host, week, p.bytes);
    if (!haveFirst_) {
        first_ = p.stamp;
        haveFirst_ = true;
    }
    last_ = p.stamp;
    return true;
}

void Scanner::finish() {
    const ScanTotals& t = totals_;
    const std::int32_t served = t.served();
    if (served > 0) {
        const std::string a = DateText(first_), b = DateText(last_);
        texts_.periodCaption = a == b ? "On " + a : "From " + a + " to " + b;
        const std::int64_t days = (DateToSeconds(last_) - DateToSeconds(first_)) / 86400;
        const std::int64_t shown = std::min<std::int64_t>(days + 1, 7);
        texts_.sevenDayCaption =
            "Last " + Decimal(shown) + " Day" + (days + 1 == 1 ? "" : "s");
    }
    texts_.todayRequests = Decimal(t.today);
    texts_.sevenDayRequests = Decimal(t.lastSevenDays);
    texts_.newUniqueHosts = Decimal(t.newUniqueHosts);
    texts_.uniqueHosts = Decimal(t.uniqueHosts);
    texts_.homePage = Decimal(t.homePage);
    texts_.indexDocuments = Decimal(t.indexDocuments);
    texts_.otherDocuments = Decimal(t.otherDocuments);
    texts_.clientErrors = Decimal(t.clientErrors);
    texts_.serverErrors = Decimal(t.serverErrors);
    texts_.totalServed = Decimal(served);
    if (served > 0) {
        const float n = static_cast<float>(served + t.clientErrors);
        float hours = static_cast<float>(StampToSeconds(last_) - StampToSeconds(first_)) / 3600.0f;
        if (hours != 0.0f) {
            if (hours < 1.0f) hours = 1.0f;
            const float hourly = n / hours;
            texts_.averagePerHour = OneDecimal(hourly);
            texts_.averagePerDay = OneDecimal(hourly * std::min(hours, 24.0f));
        }
    }
}

// ---- the scan of a file ----

winreg::DWORD ReadWinLogSystemDate(winreg::HKEY root) {
    return servertree::numberOr(root, servertree::row("", "WinLogSystemDate"), 0);
}

namespace {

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
                if (!skipping && !onLine(std::string_view(base + start, stop - start)))
                    return false;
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

}  // namespace

bool ScanLogFile(int fd, Scanner& scanner, const std::function<bool(int)>& progress) {
    bool cancelled = false;
    LineReader reader(fd);
    reader.each([&](std::string_view line) {
        const int before = scanner.acceptedLines();
        if (scanner.addLine(line) && before % kPumpInterval == 0 && progress &&
            !progress(before + 1)) {
            cancelled = true;
            return false;
        }
        return true;
    });
    return !cancelled;
}

ScanResult ScanAccessLog(winreg::HKEY root, const std::string& identity,
                         const IdentityTable* table, const std::string& urlFilter,
                         const ScanHooks& hooks, ScanOutput& out) {
    auto message = [&](const char* text) {
        if (hooks.message) hooks.message(text);
    };
    if (ReadWinLogSystemDate(root) == 0) {
        message(kCustomDateMessage);
        return ScanResult::notStarted;
    }
    const std::string path = GetStatsLogPath(root, identity, table);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        // A log path built from empty settings names a folder, not a log.
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        message(kOpenFailedMessage);
        return ScanResult::notStarted;
    }
    // The server writes the tab-separated date month first whenever
    // WinLogSystemDate is set, which the scan has just required.
    Scanner scanner(identity, urlFilter, hooks.today ? hooks.today() : LocalNow(), DateOrder::mdy);
    const bool cancelled = !ScanLogFile(fd, scanner, hooks.progress);
    ::close(fd);
    if (cancelled) return ScanResult::cancelled;
    scanner.finish();
    out.totals = scanner.totals();
    out.texts = scanner.texts();
    out.hosts = scanner.takeHosts();
    return ScanResult::done;
}

}  // namespace morvat
