// libFuzzer target: any bytes read as an INI file; what is read writes out
// and reads back to the same values.
#include "platform/ini/ini.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    talvern::Profile p = talvern::ini::parse(text);
    talvern::Profile again = talvern::ini::parse(p.text());
    if (again.text() != p.text()) std::abort();
    return 0;
}
