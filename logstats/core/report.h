// The HTML summary report of one scan.
#pragma once

#include <string>
#include <vector>

#include "logstats/core/scanner.h"

namespace morvat {

// One row of the host list as it stands: host (maybe a looked-up name with its
// trailing space), requests and bytes as shown.
struct ReportRow {
    std::string host, requests, bytes;
};

struct ReportInput {
    std::string identity;
    std::string urlFilter;
    std::string date;  // the time of writing, as the user's locale shows it
    StatsTexts texts;
    std::vector<ReportRow> rows;
};

std::string HtmlEscape(const std::string& text);

// The report's text, with CR LF line ends.
std::string ReportText(const ReportInput& in);

// Writes the report to `path`; false with a reason in `error` when the file
// cannot be written whole.
bool WriteReport(const std::string& path, const ReportInput& in, std::string* error);

}  // namespace morvat
