// The access-log scanner: one pass over a server access log (common or
// tab-separated format) into the counters, the per-host table and the texts
// the statistics window shows. No window code here: progress and messages go
// through the callbacks of ScanInput.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "logstats/core/startup.h"
#include "platform/accesslog/log_reader.h"
#include "platform/registry/registry.h"

namespace morvat {

using accesslog::DateOrder;
using accesslog::ParsedLine;
using accesslog::ScanTotals;
using accesslog::Stamp;

struct HostNode {
    std::int32_t requests = 0;
    std::int64_t bytes = 0;
};

// Hosts hashed by their exact text: a log sorted by host costs no more than
// any other, and nothing walks it recursively.
struct HostHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using HostTable = std::unordered_map<std::string, HostNode, HostHash, std::equal_to<>>;

// One host of the table, as the statistics window lists it.
struct HostRow {
    std::string host;
    std::int32_t requests = 0;
    std::int64_t bytes = 0;
};

// The fourteen texts of the statistics window; each starts empty.
struct StatsTexts {
    std::string todayRequests, sevenDayRequests, newUniqueHosts, uniqueHosts;
    std::string homePage, indexDocuments, otherDocuments;
    std::string clientErrors, serverErrors, totalServed;
    std::string averagePerHour, averagePerDay;
    std::string periodCaption, sevenDayCaption;
};

// ---- building blocks, exposed for tests ----

using accesslog::DateToSeconds;
using accesslog::StampToSeconds;
// MM/DD/YY.
std::string DateText(const Stamp& s);

using accesslog::ParseClfLine;
using accesslog::ParseWinLogLine;
using accesslog::SkipLogMethod;

void HostTreeAdd(HostTable& table, ScanTotals& totals, std::string_view host, bool withinWeek,
                 std::int64_t bytes);

// The host table sorted by requests, most first (equal counts by host text).
std::vector<HostRow> SortedHosts(const HostTable& table);

using accesslog::IsUnknownClientHost;

// ---- the scan ----

using accesslog::kMaxLineLength;
// The progress routine is called after every 512th accepted line.
inline constexpr int kPumpInterval = 512;

// Feeds lines one by one; what ScanAccessLog uses on the file's lines.
class Scanner {
public:
    Scanner(std::string identity, std::string urlFilter, Stamp today, DateOrder order = DateOrder::mdy);
    // One line with or without its line end ("\n" or "\r\n").
    // Returns true when the parser accepted it (the progress count grew).
    bool addLine(std::string_view line);
    // Writes the texts once the last line is in.
    void finish();

    const ScanTotals& totals() const { return totals_; }
    const HostTable& hosts() const { return hosts_; }
    HostTable takeHosts() { return std::move(hosts_); }
    const StatsTexts& texts() const { return texts_; }
    int acceptedLines() const { return accepted_; }
    // True when some line was given and none read as a line of a known format.
    bool noKnownLine() const;

private:
    std::string identity_, urlFilter_;
    DateOrder order_;
    std::int64_t todaySeconds_;
    ScanTotals totals_;
    HostTable hosts_;
    StatsTexts texts_;
    Stamp first_, last_;
    bool haveFirst_ = false;
    int accepted_ = 0;
    std::int64_t given_ = 0;
};

enum class ScanResult { done, notStarted, cancelled };

struct ScanOutput {
    ScanTotals totals;
    HostTable hosts;
    StatsTexts texts;
};

struct ScanHooks {
    // A message box without owner and with the system's default caption.
    std::function<void(const std::string& text)> message;
    // Called with the count after accepted lines 1, 513, 1025, ...; false cancels.
    std::function<bool(int lines)> progress;
    // Today's date; the local date when not set.
    std::function<Stamp()> today;
};

// The message shown while WinLogSystemDate is 0 or missing.
extern const char* const kCustomDateMessage;
extern const char* const kOpenFailedMessage;
// "No line of LOG is an access-log line of a known format."
std::string NoKnownLineMessage(const std::string& log);

// Reads WinLogSystemDate of the server tree below `root` (missing counts 0).
winreg::DWORD ReadWinLogSystemDate(winreg::HKEY root);

// Checks WinLogSystemDate, resolves the log with GetStatsLogPath (`table`
// null when the identity list was not loaded) and scans it for `identity`
// and `urlFilter`.
ScanResult ScanAccessLog(winreg::HKEY root, const std::string& identity, const IdentityTable* table,
                         const std::string& urlFilter, const ScanHooks& hooks, ScanOutput& out);

// Feeds every line of the open file `fd` to `scanner` (without finishing it);
// false when `progress` cancelled.
bool ScanLogFile(int fd, Scanner& scanner, const std::function<bool(int lines)>& progress);

// The local date and time now.
Stamp LocalNow();

}  // namespace morvat
