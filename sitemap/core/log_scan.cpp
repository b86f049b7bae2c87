/*
 * Turns a link's URL into a scan target and searches the server's access log for it. TargetOf
 * works out the log file, the path and the identity to look for; a scan then runs eachLine with a
 * callback that splits a line and tests its identity and URL. The activity scan finds the line at
 * which the two reports can start, so it comes before them. No state is kept between scans:
 * results go into the caller's `out`, which is reset on entry and holds no partial figures when
 * the log cannot be opened or the scan is stopped.
 */
#include "sitemap/core/log_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "platform/accesslog/log_reader.h"
#include "platform/text/ascii.h"
#include "sitemap/core/identities.h"
#include "sitemap/core/startup.h"
#include "sitemap/core/tools.h"

namespace lorvish {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Leaves `pos` on the blank that ended the word, or at the end of the text, so the caller must
// skip blanks before the next call; otherwise it gets an empty word.
std::string token(std::string_view s, std::size_t& pos) {
    const std::size_t from = pos;
    while (pos < s.size() && !blank(s[pos])) ++pos;
    return std::string(s.substr(from, pos - from));
}

bool numericAddress(const std::string& host) {
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        const std::size_t from = i;
        while (i < host.size() && ascii::isDigit(host[i])) ++i;
        if (i == from) return false;
        ++parts;
        if (parts < 4) {
            if (i >= host.size() || host[i] != '.') return false;
            ++i;
        }
    }
    return true;
}

std::string withoutPort(std::string_view s) {
    const auto colon = s.find(':');
    return std::string(colon == std::string_view::npos ? s : s.substr(0, colon));
}

// Reads the log's lines from `start` on; `onLine` gets each with its number.
// noLog when the file cannot be opened, stopped when the flag was set.
template <class F>
ScanResult eachLine(const ScanTarget& t, std::int64_t start, const ScanOptions& o, F&& onLine) {
    const int fd = ::open(t.logPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ScanResult::noLog;
    accesslog::LineReader reader(fd);
    // Counted up before use, so the log's first line is number 0.
    std::int64_t n = -1;
    bool stopped = false;
    reader.each([&](std::string_view line) {
        ++n;
        // Tested ahead of the callback, so a line read after the flag was set adds nothing to the
        // results.
        if (o.stop && o.stop->load()) {
            stopped = true;
            return false;
        }
        if (o.progress) o.progress(n);
        // Skipped lines are still counted and reported as progress. That keeps the numbers
        // absolute, so a start found by ScanForActivity means the same line in a later scan.
        if (n < start) return true;
        return onLine(line, n);
    });
    ::close(fd);
    return stopped ? ScanResult::stopped : ScanResult::ok;
}

std::string clientName(const std::string& host, const ScanOptions& o) {
    if (o.reverseLookup && numericAddress(host) && o.lookup) {
        std::string name = o.lookup(host);
        // An address without a name stays as it is, and DomainOfHost then still puts it under
        // "[numerical]".
        if (!name.empty()) return name;
    }
    return host;
}

}  // namespace

ScanTarget TargetOf(const std::string& url, winreg::HKEY server) {
    ScanTarget t;
    const auto at = url.find("http://");
    if (at == std::string::npos) {
        t.hostPart = "localhost";
        t.pathPart = url;
    } else {
        const std::size_t from = at + 7;
        const auto slash = url.find('/', from);
        t.hostPart = url.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        t.pathPart = slash == std::string::npos ? "/" : url.substr(slash);
    }
    // The server writes its own name there, or the identity's host.
    const bool perIdentity = identities().HasIdentities();
    t.identity = perIdentity ? withoutPort(t.hostPart) : RegText(server, "ServerName");
    t.logPath = GetLogPath(server, withoutPort(t.hostPart), perIdentity);
    return t;
}

// Host and identity are filled in before the time stamp is looked for, so they are valid even when
// this returns false. ScanForActivity relies on that when it tests the identity first.
bool SplitLogLine(std::string_view line, LogLine& out) {
    std::size_t pos = 0;
    out.host = token(line, pos).substr(0, 255);
    while (pos < line.size() && blank(line[pos])) ++pos;
    out.identity = token(line, pos).substr(0, 255);
    const auto open = line.find('['), close = line.find(']');
    // Past this test the stamp has at least its two brackets, so the substr from 1 below cannot
    // throw.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
    const std::string_view stamp = line.substr(open, close - open + 1);
    out.timeText = std::string(stamp.substr(1, 20));
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // Reads digits at a fixed place in the stamp. In "[10/Oct/2000:13:55:36 -0700]" the day is at
    // 1, the month name at 4, the year at 8 and the hour at 13. Other characters are skipped and a
    // stamp that is too short gives 0.
    const auto num = [&stamp](std::size_t from, std::size_t len) {
        int v = 0;
        for (std::size_t i = from; i < from + len && i < stamp.size(); ++i)
            if (ascii::isDigit(stamp[i])) v = v * 10 + (stamp[i] - '0');
        return v;
    };
    tm.tm_mday = num(1, 2);
    tm.tm_year = num(8, 4) - 1900;
    tm.tm_hour = num(13, 2);
    tm.tm_min = num(16, 2);
    tm.tm_sec = num(19, 2);
    for (int m = 0; m < 12; ++m)
        if (stamp.size() > 7 && stamp.substr(4, 3) == kMonths[m]) tm.tm_mon = m;
    // -1 lets mktime decide whether daylight saving time applied; it reads the fields as local
    // time.
    tm.tm_isdst = -1;
    out.time = std::mktime(&tm);
    // The request: the method is the first word inside its quotes.
    const std::string_view rest = line.substr(close);
    std::size_t p = accesslog::SkipLogMethod(rest);
    if (p < rest.size() && blank(rest[p])) ++p;
    const std::size_t from = p;
    while (p < rest.size() && !blank(rest[p]) && rest[p] != '"') ++p;
    out.url = std::string(rest.substr(from, p - from));
    // `p` stands on the character that ended the word before, a blank or a quote, so one character
    // is stepped over before any further blanks.
    const auto next = [&rest, &p] {
        if (p < rest.size()) ++p;
        while (p < rest.size() && blank(rest[p])) ++p;
        return token(rest, p).substr(0, 31);
    };
    out.protocol = next();
    out.status = next();
    out.bytes = next();
    return true;
}

bool UrlMatches(const std::string& path, const std::string& requestUrl) {
    // rfind with position 0 looks at the very start only, which makes it a prefix test. Case
    // counts here, unlike in IdentityMatches.
    if (path.rfind("/cgi-", 0) == 0 || path.rfind("/~imagemap", 0) == 0)
        return requestUrl.rfind(path, 0) == 0;
    return requestUrl == path;
}

bool IdentityMatches(const std::string& field, const std::string& identity) {
    return field == "-" || ascii::equalsNoCase(withoutPort(field), withoutPort(identity));
}

std::string DomainSuffix(const std::string& name, int levels) {
    if (levels <= 0) return name;
    int dots = 0;
    for (std::size_t i = name.size(); i-- > 0;)
        if (name[i] == '.' && ++dots == levels) return name.substr(i);
    return name;
}

std::string DomainOfHost(const std::string& host, int levels) {
    return numericAddress(host) ? "[numerical]" : DomainSuffix(host, levels);
}

std::string ReverseHostName(const std::string& host) {
    if (numericAddress(host)) return host;
    std::vector<std::string> labels;
    std::size_t from = 0;
    for (auto dot = host.find('.'); dot != std::string::npos; dot = host.find('.', from)) {
        labels.push_back(host.substr(from, dot - from));
        from = dot + 1;
    }
    // The loop ends at the last dot, so the label behind it is added here.
    labels.push_back(host.substr(from));
    std::string out;
    for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
        if (it != labels.rbegin()) out += '.';
        out += *it;
    }
    return out;
}

ScanResult ScanForActivity(const ScanTarget& t, int days, const ScanOptions& o, ActivitySummary& out) {
    out = {};
    std::unordered_set<std::string> all, recent;
    bool first = true;
    std::int64_t after = 0;  // the line after the last one that reached the time test
    const std::time_t now = o.now();
    const std::string lowerPath = ascii::toLower(t.pathPart);
    const ScanResult r = eachLine(t, 0, o, [&](std::string_view line, std::int64_t n) {
        // A cheap test before the line is split. It ignores case and looks at the whole line, so
        // it drops no line that UrlMatches would accept.
        if (ascii::toLower(line).find(lowerPath) == std::string::npos) return true;
        LogLine l;
        const bool dated = SplitLogLine(line, l);
        if (!IdentityMatches(l.identity, t.identity)) return true;
        // A line without its time stamp is passed over, as the other scans do.
        if (!dated) return true;
        // The first dated line sets firstTime alone, so with a single such line lastTime stays 0.
        // Both are set ahead of the URL test, so lines that merely mention the path also widen the
        // span.
        if (first)
            out.firstTime = l.time, first = false;
        else
            out.lastTime = l.time;
        if (UrlMatches(t.pathPart, l.url)) {
            if (all.insert(l.host).second) ++out.totalHosts;
            ++out.totalRequests;
            std::uint32_t bytes = 0;
            for (char c : l.bytes) {
                // Anything but digits, such as the "-" of a reply without a body, counts as 0
                // bytes.
                if (!ascii::isDigit(c)) {
                    bytes = 0;
                    break;
                }
                bytes = bytes * 10 + static_cast<std::uint32_t>(c - '0');
            }
            out.totalBytes += bytes;
            if (now - l.time < static_cast<std::time_t>(days) * 86400) {
                if (recent.insert(l.host).second) ++out.recentHosts;
                if (out.recentRequests++ == 0) out.start = after;
            }
        }
        after = n + 1;
        return true;
    });
    if (r != ScanResult::ok) {
        out = {};
        return r;
    }
    std::int64_t span = out.lastTime - out.firstTime;
    // Rounds to whole days, with exactly half a day going down: 216000 seconds give 2, 224640 give
    // 3.
    std::int64_t d = span / 86400 + (span % 86400 > 43200 ? 1 : 0);
    // Also covers a log with no match or just one, where the span is zero or negative, and keeps
    // perDay from dividing by zero.
    if (d < 1) d = 1;
    // Rounds to the nearest whole number, a half going down: over 4 days a total of 10 gives 2 and
    // 11 gives 3.
    const auto perDay = [d](std::uint32_t total) {
        const auto q = static_cast<std::uint32_t>(total / d);
        return q + ((total % d) > static_cast<std::uint64_t>(d / 2) ? 1u : 0u);
    };
    out.requestsPerDay = perDay(out.totalRequests);
    out.bytesPerDay = perDay(out.totalBytes);
    return ScanResult::ok;
}

ScanResult ScanForDomains(const ScanTarget& t, std::int64_t start, const ScanOptions& o,
                          std::vector<DomainCount>& out) {
    out.clear();
    std::map<std::string, std::uint32_t> counts;
    const ScanResult r = eachLine(t, start, o, [&](std::string_view line, std::int64_t) {
        LogLine l;
        if (!SplitLogLine(line, l) || !IdentityMatches(l.identity, t.identity) ||
            !UrlMatches(t.pathPart, l.url))
            return true;
        // Lower case makes "COM" and "com" one entry, and the map's order is the sorted order of
        // the list.
        ++counts[ascii::toLower(DomainOfHost(clientName(l.host, o), o.domainLevels))];
        return true;
    });
    if (r != ScanResult::ok) return r;
    for (const auto& [key, count] : counts) out.push_back({key, count});
    return r;
}

ScanResult ScanForRequests(const ScanTarget& t, std::int64_t start, const ScanOptions& o,
                           std::vector<LogRequest>& out) {
    out.clear();
    const ScanResult r = eachLine(t, start, o, [&](std::string_view line, std::int64_t) {
        LogLine l;
        if (!SplitLogLine(line, l) || !IdentityMatches(l.identity, t.identity) ||
            !UrlMatches(t.pathPart, l.url))
            return true;
        const std::string name = clientName(l.host, o);
        out.push_back({name, l.timeText, l.status, ReverseHostName(name)});
        return true;
    });
    if (r != ScanResult::ok) {
        // Rows go straight into `out` during the scan, so a stopped one has to drop them.
        out.clear();
        return r;
    }
    // The log is read from its oldest line on, so turning the list round puts the latest request
    // first.
    std::reverse(out.begin(), out.end());
    return r;
}

}  // namespace lorvish
