// Site addresses and file names as a person types or a file list brings them.
#include "platform/publish/publish.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t cut = text.find('\n');
    const std::string url = text.substr(0, cut);
    const std::string file = cut == std::string::npos ? "/tmp/a.htm" : text.substr(cut + 1);
    const bool usable = talvern::publish::CheckSiteURL(url).empty();
    const std::string target = talvern::publish::TargetURL(url, file);
    // A usable address gives a target inside it, or none for a nameless file.
    if (!usable && !target.empty()) __builtin_trap();
    if (!target.empty() && target.find('@') != std::string::npos && url.find('@') == std::string::npos &&
        file.find('@') == std::string::npos)
        __builtin_trap();
    return 0;
}
