/*
 * Reads an access log once and boils it down to counters, a per-host table and display texts.
 * ScanAccessLog checks the registry setting, resolves and opens the log, and hands the descriptor
 * to ScanLogFile, which passes each line to Scanner::addLine. That method parses, filters and
 * counts; finish then turns the totals and the first and last stamps into texts, so it must run
 * after the last line and before texts are taken. The output is filled for a completed scan only.
 */
#include "logstats/core/scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

#include "platform/text/ascii.h"

namespace morvat {

const char* const kCustomDateMessage =
    "Morvatch cannot parse a customised Windows Log Format date.\n"
    "Set Registry Value WinLogSystemDate to true (01 00 00 00)\n"
    "to create a log that Morvatch can parse.";
const char* const kOpenFailedMessage = "Couldn't open the log file";

std::string NoKnownLineMessage(const std::string& log) {
    return "No line of " + log + " is an access-log line of a known format.";
}

namespace {

std::string Decimal(std::int64_t v) { return std::to_string(v); }

// to_chars ignores the locale, so the decimal sign is a dot everywhere. The largest float has 39
// digits before the point, so 64 bytes hold any finite value.
std::string OneDecimal(float v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

}  // namespace

// ---- dates ----

std::string DateText(const Stamp& s) {
    char buf[32];
    // The year is reduced twice so that a negative one still gives two digits: 2026 gives 26, -1
    // gives 99.
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", s.month % 100, s.day % 100,
                  ((s.year % 100) + 100) % 100);
    return buf;
}

Stamp LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm counts years from 1900 and months from 0, while Stamp holds the calendar numbers.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// ---- host table ----

void HostTreeAdd(HostTable& table, ScanTotals& totals, std::string_view host, bool withinWeek,
                 std::int64_t bytes) {
    // The transparent hash lets a string_view be looked up directly; a std::string is built just
    // for a host not yet in the table.
    auto it = table.find(host);
    if (it == table.end()) {
        it = table.emplace(std::string(host), HostNode{}).first;
        ++totals.uniqueHosts;
        // Decided at a host's first counted line: one first met 8 days back and again today is
        // unique but not new.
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
        // Hosts are unique keys, so the tie-break gives one fixed order whatever order the hash
        // table yields.
        if (a.requests != b.requests) return a.requests > b.requests;
        return a.host < b.host;
    });
    return rows;
}

// ---- scanner ----

Scanner::Scanner(std::string identity, std::string urlFilter, Stamp today, DateOrder order)
    : identity_(std::move(identity)),
      urlFilter_(std::move(urlFilter)),
      order_(order),
      todaySeconds_(DateToSeconds(today)) {}

bool Scanner::noKnownLine() const {
    // A line with an error status is read, and counted, though not accepted.
    return given_ > 0 && accepted_ == 0 && totals_.clientErrors == 0 && totals_.serverErrors == 0;
}

bool Scanner::addLine(std::string_view line) {
    ++given_;
    // Must come before parsing, since the parsers change totals_ themselves; an overlong line adds
    // to given_ and to nothing else.
    if (accesslog::CountedLength(line) > kMaxLineLength) return false;
    ParsedLine p;
    const bool tab = line.find('\t') != std::string_view::npos;
    const int ok = tab ? ParseWinLogLine(line, order_, urlFilter_, totals_, p)
                       : ParseClfLine(line, urlFilter_, totals_, p);
    if (!ok) return false;
    // Counted before the filters, so progress also moves over lines that another identity or path
    // rules out.
    ++accepted_;

    // The parser has already counted error statuses by now, so a 404 of another identity stays in
    // clientErrors.
    if (!identity_.empty() && p.identity != identity_) return true;
    // The whole path must match, ignoring case; the filter is no prefix.
    if (!urlFilter_.empty() && !ascii::equalsNoCase(p.path, urlFilter_)) return true;
    if (IsUnknownClientHost(p.host)) {
        ++totals_.clientErrors;
        return true;
    }
    // "/" is the home page, "/a/" an index; "//" is under three characters and goes to the other
    // documents.
    if (p.path == "/")
        ++totals_.homePage;
    else if (p.path.size() >= 3 && p.path.back() == '/')
        ++totals_.indexDocuments;
    else
        ++totals_.otherDocuments;

    const std::int64_t behind = todaySeconds_ - DateToSeconds(p.stamp);
    // Both sides are midnights. With today at 4 November, 28 October is 604800 seconds behind and
    // still counts, 27 October is 691200 and does not. A future date is negative and falls into
    // both windows.
    const bool week = behind <= 7 * 86400;
    if (week) ++totals_.lastSevenDays;
    if (behind <= 0) ++totals_.today;
    HostTreeAdd(hosts_, totals_, p.host, week, p.bytes);
    // First and last go by file order, not by comparing dates.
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
    // With nothing served, first_ and last_ were never set; captions and averages stay empty while
    // the counters below read "0".
    if (served > 0) {
        const std::string a = DateText(first_), b = DateText(last_);
        texts_.periodCaption = a == b ? "On " + a : "From " + a + " to " + b;
        const std::int64_t days = (DateToSeconds(last_) - DateToSeconds(first_)) / 86400;
        // Both end days count: 31 October to 1 November is one day apart and shows 2; nine days
        // apart makes ten, capped at 7.
        const std::int64_t shown = std::min<std::int64_t>(days + 1, 7);
        texts_.sevenDayCaption = "Last " + Decimal(shown) + " Day" + (days + 1 == 1 ? "" : "s");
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
        // Equal first and last stamps would divide by zero, so both averages stay empty.
        if (hours != 0.0f) {
            if (hours < 1.0f) hours = 1.0f;
            const float hourly = n / hours;
            texts_.averagePerHour = OneDecimal(hourly);
            // A log shorter than a day is scaled by its own hours, a longer one by 24: 3 requests
            // over 48 hours are 0.0625 an hour and 1.5 a day.
            texts_.averagePerDay = OneDecimal(hourly * std::min(hours, 24.0f));
        }
    }
}

// ---- the scan of a file ----

winreg::DWORD ReadWinLogSystemDate(winreg::HKEY root) {
    return servertree::numberOr(root, servertree::row("", "WinLogSystemDate"), 0);
}

bool ScanLogFile(int fd, Scanner& scanner, const std::function<bool(int)>& progress) {
    bool cancelled = false;
    accesslog::LineReader reader(fd);
    reader.each([&](std::string_view line) {
        const int before = scanner.acceptedLines();
        // addLine runs first, so a refused line cannot repeat the progress call while the count
        // rests at 512.
        if (scanner.addLine(line) && before % kPumpInterval == 0 && progress && !progress(before + 1)) {
            cancelled = true;
            return false;
        }
        return true;
    });
    return !cancelled;
}

ScanResult ScanAccessLog(winreg::HKEY root, const std::string& identity, const IdentityTable* table,
                         const std::string& urlFilter, const ScanHooks& hooks, ScanOutput& out) {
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
    // Opening a directory read-only succeeds, so its type has to be asked for.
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
    // Tested before noKnownLine, so a scan the user stopped shows no message about the format.
    if (cancelled) return ScanResult::cancelled;
    if (scanner.noKnownLine()) {
        // A report of zeros would pass for an idle server.
        if (hooks.message) hooks.message(NoKnownLineMessage(path));
        return ScanResult::notStarted;
    }
    scanner.finish();
    out.totals = scanner.totals();
    out.texts = scanner.texts();
    // Moves the table out of the scanner, which has no further use for it.
    out.hosts = scanner.takeHosts();
    return ScanResult::done;
}

}  // namespace morvat
