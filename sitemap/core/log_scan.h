// The access-log scans behind a link's activity figures and its Domain and
// Log reports: one pass over the server's log, lines read through the
// statistics tool's reader, a stop flag polled between lines and the clock
// given by the caller. No widgets.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace lorvish {

// What a scan looks for, from the link's URL.
struct ScanTarget {
    std::string hostPart;  // "host:port" as the URL names it
    std::string pathPart;  // from the first '/' after the host, query included
    std::string identity;  // what the server writes in a line's identity field for this link
    std::string logPath;
};
// `server` gives the log and, without identities, the server's own name.
ScanTarget TargetOf(const std::string& url, winreg::HKEY server);

// The pieces of one common or combined line the scans use.
struct LogLine {
    std::string host, identity, timeText, url, protocol, status, bytes;
    std::time_t time = 0;
};
// False when the line has no bracketed time stamp.
bool SplitLogLine(std::string_view line, LogLine& out);
// A program's path matches longer requests (query, path behind it); a
// document's only itself.
bool UrlMatches(const std::string& path, const std::string& requestUrl);
// Whether a line's identity field names the target: "-", or the target's
// identity without case or port.
bool IdentityMatches(const std::string& field, const std::string& identity);

std::string DomainSuffix(const std::string& name, int levels);
std::string DomainOfHost(const std::string& host, int levels);
std::string ReverseHostName(const std::string& host);

struct ActivitySummary {
    std::uint32_t recentRequests = 0, recentHosts = 0, totalRequests = 0, requestsPerDay = 0;
    std::uint32_t totalBytes = 0, bytesPerDay = 0, totalHosts = 0;
    std::time_t firstTime = 0, lastTime = 0;
    // The line the reports start at (the first recent request's); -1: none.
    std::int64_t start = -1;
};

struct DomainCount {
    std::string key;
    std::uint32_t count = 0;
};

struct LogRequest {
    std::string host, timeText, status, reversedHost;
};

struct ScanOptions {
    std::function<std::time_t()> now = [] { return std::time(nullptr); };
    const std::atomic<bool>* stop = nullptr;
    bool reverseLookup = false;
    int domainLevels = 1;
    // The name of an address, empty when none (reverse lookups only).
    std::function<std::string(const std::string&)> lookup;
    // Told of each line read.
    std::function<void(std::int64_t line)> progress;
};

enum class ScanResult { ok, noLog, stopped };
inline constexpr const char* kNoLogFile = "Failed to open the server log file.";
inline constexpr const char* kNoLogCaption = "Lorvish Error";

ScanResult ScanForActivity(const ScanTarget& target, int days, const ScanOptions& options,
                           ActivitySummary& out);
// From line `start` on; the list sorted by domain key.
ScanResult ScanForDomains(const ScanTarget& target, std::int64_t start, const ScanOptions& options,
                          std::vector<DomainCount>& out);
// From line `start` on; the latest request first.
ScanResult ScanForRequests(const ScanTarget& target, std::int64_t start, const ScanOptions& options,
                           std::vector<LogRequest>& out);

}  // namespace lorvish
