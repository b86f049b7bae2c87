// INI files as other programs write them: "[Section]" lines and "key=value"
// lines below them. Names compare without ASCII case; sections and keys keep
// the order they were first met; a key set anew is appended to its section.
#pragma once

#include "platform/text/profile.h"

#include <string>
#include <string_view>

namespace talvern::ini {

// Reads an INI text. Blanks around names and values go, lines starting with
// ";" are comments, lines before any section and lines without "=" are
// ignored; of a key given twice in one section the first counts, as readers
// of such files take it.
Profile parse(std::string_view text);

// The file read whole and parsed; false when it cannot be read.
bool readFile(const std::string& path, Profile& out);

// The value of key in section of the file; empty when the file, the section
// or the key is missing.
std::string valueOf(const std::string& path, std::string_view section, std::string_view key);

}  // namespace talvern::ini
