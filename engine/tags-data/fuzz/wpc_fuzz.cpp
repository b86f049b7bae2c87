// Feeds the word-processor converter arbitrary files and every cut of them,
// behind a valid header as well as raw, so that truncated documents are
// covered however the fuzzer grows its inputs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/tags-data/wpc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string html;
    vexil::data::WpcToHtml(data, size, &html);
    std::vector<std::uint8_t> framed = {0xFF, 'W', 'P', 'C', 8, 0, 0, 0};
    framed.insert(framed.end(), data, data + size);
    for (std::size_t cut = 0; cut <= framed.size(); ++cut) {
        // A copy of exactly `cut` bytes, so that a read past it is caught.
        std::vector<std::uint8_t> part(framed.begin(), framed.begin() + static_cast<long>(cut));
        vexil::data::WpcToHtml(part.data(), part.size(), &html);
    }
    return 0;
}
