// libFuzzer target: access-log lines in the common, combined and Windows
// formats. The first byte chooses the identity filter and the date order;
// the rest is the log, fed line by line as a scan reads it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "logstats/core/scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const uint8_t mode = data[0];
    const morvat::DateOrder orders[] = {morvat::DateOrder::mdy, morvat::DateOrder::ymd,
                                        morvat::DateOrder::dmy};
    morvat::Stamp today;
    today.year = 2026;
    today.month = 12;
    today.day = 19;
    morvat::Scanner scanner((mode & 1) ? "V_00000001" : "", (mode & 2) ? "/docs/" : "", today,
                            orders[(mode >> 2) % 3]);
    std::string_view log(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!log.empty()) {
        const size_t eol = log.find('\n');
        const size_t n = eol == std::string_view::npos ? log.size() : eol + 1;
        scanner.addLine(log.substr(0, n));
        log.remove_prefix(n);
    }
    scanner.finish();
    morvat::SortedHosts(scanner.hosts());
    return 0;
}
