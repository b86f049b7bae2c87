// libFuzzer target: the option scanner over an argument vector (arguments
// split at NUL bytes), the URL-path decoding of -a and -p, and the cycle
// size field.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "admin/core/pages.h"
#include "admin/core/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args{"pelgrant"};
    std::size_t start = 0;
    for (std::size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
        args.push_back(text.substr(start, nul - start));
    args.push_back(text.substr(start));
    pelgrant::Options options;
    std::string message;
    pelgrant::parseOptions(args, options, message);
    // Decoding never grows the path and never makes a NUL.
    std::string decoded = pelgrant::UnescapeUrlPath(text);
    if (decoded.size() > text.size()) __builtin_trap();
    if (decoded.find('\0') != std::string::npos && text.find('\0') == std::string::npos) __builtin_trap();
    std::uint32_t cycle = 0;
    if (!pelgrant::cycleSizeError(text, cycle) && !text.empty() && (cycle < 32 || cycle > 0x100000))
        __builtin_trap();
    return 0;
}
