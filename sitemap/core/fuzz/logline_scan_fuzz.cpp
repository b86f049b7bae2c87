// An access-log line of any bytes, as the link reports take it apart.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sitemap/core/log_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    lorvish::LogLine line;
    if (lorvish::SplitLogLine(text, line)) {
        lorvish::UrlMatches("/cgi-bin/x", line.url);
        lorvish::IdentityMatches(line.identity, "www");
        lorvish::ReverseHostName(line.host);
        lorvish::DomainOfHost(line.host, 2);
    }
    return 0;
}
