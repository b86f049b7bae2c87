// libFuzzer target: any bytes as a command line; no word keeps a quote, and
// the words, each quoted and joined by blanks, split back to the same words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/process/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const auto words = talvern::process::SplitCommandLine(line);
    std::string again;
    for (const std::string& w : words) {
        if (w.find('"') != std::string::npos) std::abort();
        again += (again.empty() ? "\"" : " \"") + w + "\"";
    }
    if (talvern::process::SplitCommandLine(again) != words) std::abort();
    return 0;
}
