// Splitting a command line kept as one text (a setting, a file-type command,
// a tag's path) into the argument vector a child is started with: no shell
// ever reads it.
#pragma once

#include <string>
#include <vector>

namespace talvern::process {

// Blanks and tabs separate words; double quotes group blanks into a word and
// are dropped ("" is an empty word; a quote left open runs to the end). Nothing
// else is special: no backslash escapes, no expansion.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace talvern::process
