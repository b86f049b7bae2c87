// WordPerfect documents as HTML: characters kept, hard returns as <br>,
// headings, italics and bold as their tags, every other function code skipped.
#pragma once

#include <cstddef>
#include <string>

namespace vexil::data {

enum class WpcResult { Converted, NotWpc };

// Bytes 1 to 3 "WPC", bytes 4 to 7 the text's offset (little-endian). A code
// or offset that reaches past the end ends the text; nothing is read beyond
// `size`.
WpcResult WpcToHtml(const unsigned char* data, std::size_t size, std::string* html);

}  // namespace vexil::data
