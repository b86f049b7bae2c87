/*
 * Turns access log lines into host, identity, time stamp, path and byte count, for a format with a
 * bracketed date and quoted request and for a TAB-separated one. Both parsers first strip the line
 * end, then read the date at fixed offsets, and pass a numeric status to CheckStatus, which adds
 * errors to the caller's totals. They answer 1 for a line that stands as a request and 0 for one
 * that is broken, starts with '-' or was counted as an error; after a 0, the output may be half
 * filled. The text fields are views into the raw line, so its buffer must outlive them. The last
 * functions build the log paths from the server's registry values.
 */
#include "platform/accesslog/log_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/config/server_tree.h"
#include "platform/text/ascii.h"

namespace accesslog {

namespace {

constexpr bool IsDigit(char c) { return ascii::isDigit(c); }
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Host and identity are cut to this width; the path is not.
constexpr std::size_t kFieldWidth = 160;
constexpr std::size_t kDateWidth = 27;
// Compared with the counted length, so 26 characters and a line end just pass, while 26 characters
// cut off by the end of the file do not.
constexpr std::size_t kShortestLine = 27;

// The line without its "\n" or "\r\n", and its length as the reader counts it
// (one character for the line end).
struct Content {
    std::string_view text;
    std::size_t counted;
    bool ended;  // the line had its line end: it was not cut by the end of the file
};

// "abc\r\n" and "abc\n" both give the text "abc" and a count of 4. A '\r' without '\n' behind it
// stays in the text, and the line is then not ended.
Content LineContent(std::string_view line) {
    std::size_t n = line.size();
    bool ended = false;
    if (n && line[n - 1] == '\n') {
        --n;
        ended = true;
        if (n && line[n - 1] == '\r') --n;
    }
    return {line.substr(0, n), n + (ended ? 1 : 0), ended};
}

// Two characters as a number; a leading blank reads as "0".
bool TwoDigits(std::string_view s, std::size_t at, int& out) {
    if (at + 2 > s.size()) return false;
    const char a = s[at], b = s[at + 1];
    if (!(IsDigit(a) || a == ' ') || !IsDigit(b)) return false;
    // " 7" gives 7, but "7 " has already failed because the second character must be a digit. On
    // failure `out` keeps its old value.
    out = (a == ' ' ? 0 : a - '0') * 10 + (b - '0');
    return true;
}

// Unlike TwoDigits, this takes no leading blank.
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
    // Once the value has 18 digits, further ones are passed over without being added, which keeps
    // it inside 64 bits. `end` still lands behind the whole run, so the next field is found.
    for (; i < s.size() && IsDigit(s[i]); ++i)
        if (v < 100000000000000000LL) v = v * 10 + (s[i] - '0');
    if (end) *end = i;
    return v;
}

std::int64_t BytesField(std::string_view s, std::size_t at) {
    // A '-' stands for no bytes. `at` may lie past the end of the line, which also gives 0.
    if (at < s.size() && s[at] == '-') return 0;
    return at < s.size() ? Digits(s, at) : 0;
}

std::string_view FieldUpToBlank(std::string_view s, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < s.size() && !IsBlank(s[pos])) ++pos;
    // `pos` has already moved past the full word, so cutting an overlong one does not shift the
    // field after it.
    std::string_view f = s.substr(start, pos - start);
    return f.size() > kFieldWidth ? f.substr(0, kFieldWidth) : f;
}

// The error rule both formats share: 0 when the status is an error that has
// been counted, 1 otherwise.
int CheckStatus(std::int64_t status, std::string_view urlFilter, std::string_view path, ScanTotals& totals) {
    // With a filter set, a line for another path is not checked: its 404 adds nothing to the
    // totals and the answer is still 1.
    if (!urlFilter.empty() && !ascii::equalsNoCase(urlFilter, path)) return 1;
    // A status without digits reads as 0 and so counts as a client error here.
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

}  // namespace

// ---- dates ----

std::int64_t DateToSeconds(const Stamp& d) {
    // Days from the civil date (proleptic Gregorian), counted from 1970-01-01.
    std::int64_t y = d.year;
    const int m = d.month;
    // The year is taken to start in March, which puts the leap day at its very end; January and
    // February belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is
    // 719468, so the result is 0.
    return (era * 146097 + doe - 719468) * 86400;
}

// The clock fields are added as written, with no time zone applied.
std::int64_t StampToSeconds(const Stamp& s) {
    return DateToSeconds(s) + 3600LL * s.hour + 60LL * s.minute + s.second;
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
    // The index just behind the method: at the blank before the path, at a quote, or at the end of
    // the line.
    return i;
}

int ParseClfLine(std::string_view raw, std::string_view urlFilter, ScanTotals& totals, ParsedLine& out) {
    const Content c = LineContent(raw);
    const std::string_view line = c.text;
    if (c.counted < kShortestLine) return 0;
    if (line.find('[') == std::string_view::npos || line.find(']') == std::string_view::npos) return 0;
    if (line[0] == '-') return 0;

    std::size_t pos = 0;
    out.host = FieldUpToBlank(line, pos);
    while (pos < line.size() && line[pos] == ' ') ++pos;
    out.identity = FieldUpToBlank(line, pos);

    // The search starts behind the identity, so a bracket inside the host or identity does not
    // pass for the date's.
    const std::size_t open = line.find('[', pos);
    if (open == std::string_view::npos) return 0;
    std::size_t close = line.find(']', open + 1);
    if (close == std::string_view::npos) return 0;
    std::string_view date = line.substr(open + 1, std::min(close - open - 1, kDateWidth));
    Stamp& st = out.stamp;
    // The offsets fit "10/Oct/2000:13:55:36": day 0, month name 3, year 7, hour 12, minute 15,
    // second 18. These checks must precede the substr below, which throws when the date is shorter
    // than its start.
    if (!TwoDigits(date, 0, st.day) || !FourDigits(date, 7, st.year) || !TwoDigits(date, 12, st.hour) ||
        !TwoDigits(date, 15, st.minute) || !TwoDigits(date, 18, st.second))
        return 0;
    st.month = 0;
    const std::string_view mon = date.substr(3, 3);
    for (int m = 0; m < 12; ++m)
        if (mon == kMonths[m]) st.month = m + 1;
    if (st.month == 0) return 0;

    std::size_t i = SkipLogMethod(line);
    // The path ends at '?', so "GET /a?b=1 HTTP/1.0" gives "/a", and the filter compares paths
    // without their query.
    if (i < line.size() && IsBlank(line[i])) ++i;
    const std::size_t pathStart = i;
    while (i < line.size() && !IsBlank(line[i]) && line[i] != '?' && line[i] != '"') ++i;
    out.path = line.substr(pathStart, i - pathStart);

    const std::size_t endQuote = line.find('"', i);
    if (endQuote == std::string_view::npos) return 0;
    // Steps over the closing quote and the blank behind it to the status.
    std::size_t at = endQuote + 2;
    if (at >= line.size()) return 0;
    // A '-' as status skips the error check, and the line stands as a request; the bytes begin two
    // characters on.
    if (line[at] == '-') {
        out.bytes = BytesField(line, at + 2);
        return 1;
    }
    std::size_t end = at;
    const std::int64_t status = Digits(line, at, &end);
    // A last line cut inside its status is broken, not an error of the server's.
    if (!c.ended && end == line.size() && end - at < 3) return 0;
    if (!CheckStatus(status, urlFilter, out.path, totals)) return 0;
    // For "200 512", `end` is at the blank and the bytes start one further. If the line stops
    // after the status, this yields 0.
    out.bytes = BytesField(line, end + 1);
    return 1;
}

int ParseWinLogLine(std::string_view raw, DateOrder order, std::string_view urlFilter, ScanTotals& totals,
                    ParsedLine& out) {
    const Content c = LineContent(raw);
    const std::string_view line = c.text;
    if (c.counted < kShortestLine || line[0] == '-') return 0;

    std::size_t pos = line.find('\t');
    if (pos == std::string_view::npos) return 0;
    const std::string_view date = line.substr(0, std::min(pos, kDateWidth));
    Stamp& st = out.stamp;
    std::size_t time;
    // The blank between date and time tells the two forms apart: index 8 in "10/11/97 13:55:36",
    // index 10 with a four-digit year.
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
                ok = TwoDigits(date, 0, st.month) && TwoDigits(date, 3, st.day) && TwoDigits(date, 6, yy);
                break;
            case DateOrder::dmy:
                ok = TwoDigits(date, 0, st.day) && TwoDigits(date, 3, st.month) && TwoDigits(date, 6, yy);
                break;
            default:
                ok = TwoDigits(date, 0, yy) && TwoDigits(date, 3, st.month) && TwoDigits(date, 6, st.day);
                break;
        }
        // The first digit of the year picks the century: "97" becomes 1997, "05" becomes 2005.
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
    // The month must be in range before DateToSeconds uses it in its day formula.
    if (!ok || st.month < 1 || st.month > 12) return 0;
    if (!TwoDigits(date, time, st.hour) || !TwoDigits(date, time + 3, st.minute) ||
        !TwoDigits(date, time + 6, st.second))
        return 0;

    // Fields 2, 3, 7, 11 and 12 are never empty: a run of TABs before them is one
    // separator. Every TAB counts before the others.
    auto field = [&](bool runOfTabs, std::string_view& f) {
        // `pos` has to stand on the TAB before the wanted field, and is left on the one behind it
        // or at the end of the line.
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
    // Fields 4 to 6 may be empty, so a TAB counts singly here; taking runs would shift the path,
    // field 7.
    for (int k = 0; k < 3; ++k)
        if (!field(false, skipped)) return 0;
    if (!field(true, out.path)) return 0;
    for (int k = 0; k < 3; ++k)
        if (!field(false, skipped)) return 0;
    if (!field(true, status) || !field(true, bytes)) return 0;
    if (out.host.size() > kFieldWidth) out.host = out.host.substr(0, kFieldWidth);
    if (out.identity.size() > kFieldWidth) out.identity = out.identity.substr(0, kFieldWidth);

    // Here a '-' status gives 0 bytes whatever the bytes field holds.
    if (!status.empty() && status[0] == '-') {
        out.bytes = 0;
        return 1;
    }
    if (!CheckStatus(Digits(status, 0), urlFilter, out.path, totals)) return 0;
    out.bytes = BytesField(bytes, 0);
    return 1;
}

bool IsUnknownClientHost(std::string_view host) {
    return host.empty() || host[0] == ' ' || host == "0.0.0.0";
}

std::size_t CountedLength(std::string_view line) { return LineContent(line).counted; }

// ---- where the logs are ----

bool IsAbsoluteLogPath(const std::string& p) {
    // Takes "\\\\host", "/var" and "C:" forms. Callers here convert the slashes first, so a double
    // backslash arrives as "//" and matches the second test.
    return p.compare(0, 2, "\\\\") == 0 || (!p.empty() && p[0] == '/') || (p.size() >= 2 && p[1] == ':');
}

std::string Slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

std::string LogFolder(const std::string& serverRoot, const std::string& logDir) {
    const std::string dir = Slashes(logDir);
    std::string folder;
    if (IsAbsoluteLogPath(dir)) {
        folder = dir;
    } else {
        folder = Slashes(serverRoot);
        if (folder.empty() || folder.back() != '/') folder += '/';
        folder += dir;
    }
    // LogFile appends the name directly, so the folder must end in a slash: root "/srv" and
    // directory "logs" give "/srv/logs/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string LogFile(const std::string& folder, const std::string& name) {
    const std::string file = Slashes(name);
    // An absolute name ignores the folder; an empty one yields the folder itself.
    return IsAbsoluteLogPath(file) ? file : folder + file;
}

std::string MachineLogFolder(winreg::HKEY machine) {
    using servertree::row;
    return LogFolder(servertree::textOr(machine, row("", "ServerRoot"), ""),
                     servertree::textOr(machine, row("Logs", "LogDir"), ""));
}

std::string MachineMainLog(winreg::HKEY machine) {
    return LogFile(MachineLogFolder(machine),
                   servertree::textOr(machine, servertree::row("Logs", "TransferLog"), ""));
}

}  // namespace accesslog
