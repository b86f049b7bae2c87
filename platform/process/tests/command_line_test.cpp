// The one splitter of command lines kept as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process/command_line.h"

namespace {

using talvern::process::SplitCommandLine;

TEST(CommandLine, BlanksSeparateAndQuotesGroup) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    } const cases[] = {
        {"/bin/echo a;id", {"/bin/echo", "a;id"}},
        {"  prog   one\ttwo ", {"prog", "one", "two"}},
        {"prog \"two words\" x\"y z\"", {"prog", "two words", "xy z"}},
        {"prog \"\" $(id) `id` |", {"prog", "", "$(id)", "`id`", "|"}},
        {"", {}},
        {" \t ", {}},
        {"\"\"", {""}},
        // A quote left open takes the rest of the line, blanks and all.
        {"prog \"open to  the end", {"prog", "open to  the end"}},
        {"prog \"", {"prog", ""}},
        // Backslashes and single quotes are ordinary characters.
        {"prog a\\ b \\\"c d\\\"", {"prog", "a\\", "b", "\\c d\\"}},
        {"prog 'two words'", {"prog", "'two", "words'"}},
        {"C:\\Program\\ Files\\x.exe", {"C:\\Program\\", "Files\\x.exe"}},
        // Other white space is part of a word.
        {"a\nb\rc", {"a\nb\rc"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

}  // namespace
