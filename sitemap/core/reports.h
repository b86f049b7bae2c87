// The link reports as their HTML files hold them (activity figures,
// requests by domain, the request list) and the texts the report windows
// share with them. Files are replaced only once written whole. No widgets.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sitemap/core/log_scan.h"

namespace lorvish {

// Bytes as kilobytes: "< 1" below 1024 (above 0), else rounded to the
// nearest whole kilobyte.
QString KilobytesFigure(std::uint32_t bytes);
QString HtmlEscaped(const QString& s);
// "Last N Days".
QString RecentTitle(int days);
// "From <first> To <last>" in English, local time; a first time of 0 is
// `now`, a last time of 0 the first.
QString PeriodTitle(std::time_t first, std::time_t last, std::time_t now);
// The seven figures as the Activity page shows them.
QStringList ActivityFigures(const ActivitySummary& s);

// The activity file, from the page's titles and figures (link text escaped).
QString ActivityHtml(const QString& linkText, const QString& recentTitle, const QString& periodTitle,
                     const QStringList& figures);

// The host name of a dotted address by reverse lookup; "localhost" for
// 127.0.0.1 when none is found, else none. It may wait for the resolver.
std::optional<std::string> LookupHostName(const std::string& address);

// Largest count first; equal counts by key, so that a report reads the same each time.
void SortDomainRows(std::vector<DomainCount>& rows);
QString DomainReportHtml(const QString& linkText, int days, const std::vector<DomainCount>& rows);

// One row of the Log report.
struct LogRow {
    QString status, time, client;
};
// The rows in the order `sort` asks: 0 latest first with the client's name,
// 1 by reversed host name without case, showing it; any other none. With
// `reverseLookup`, a client still known by address shows the name `lookup`
// finds for it (empty: none).
std::vector<LogRow> LogRows(const std::vector<LogRequest>& latestFirst, std::uint32_t sort,
                            bool reverseLookup, const std::function<std::string(const std::string&)>& lookup);
QString LogReportHtml(const QString& linkText, int days, const std::vector<LogRow>& rows);

// False when the file could not be written; an old file then stays as it was.
bool SaveReportFile(const QString& path, const QString& html);

}  // namespace lorvish
