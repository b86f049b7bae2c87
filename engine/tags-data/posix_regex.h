// POSIX regular expressions, basic or extended, with glibc's flag values and
// error codes. glibc's regcomp checks each pattern; matching runs on PCRE2
// over a translation of it, leftmost-longest as POSIX asks, and bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexil::data {

struct PosixMatch {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The PCRE2 form of a POSIX pattern that glibc accepted with these compile
// flags (REG_EXTENDED, REG_NEWLINE); false for a construct it cannot carry.
bool TranslatePosix(const std::string& pattern, int cflags, std::string* out, bool* backReferences);

class PosixRegex {
public:
    enum Result { kMatch = 1, kNoMatch = 0, kLimit = -1, kFailed = -2 };

    PosixRegex() = default;
    PosixRegex(const PosixRegex&) = delete;
    PosixRegex& operator=(const PosixRegex&) = delete;
    ~PosixRegex();

    // 0, or the regcomp code for the pattern (REG_BADPAT when only the
    // translation fails, REG_ESIZE when compiling it would cost more than
    // `matchLimit` steps). `matchLimit` bounds the matching steps of all the
    // searches of the compiled pattern together.
    int Compile(const char* pattern, int cflags, std::uint32_t matchLimit);
    // Searches `length` bytes of the text as a whole text of its own.
    Result Search(const char* text, std::size_t length, int eflags, PosixMatch* match);

    struct Steps {
        std::uint64_t taken = 0;
        std::uint64_t limit = 0;
    };

private:
    void* code_ = nullptr;     // pcre2_code_8
    void* context_ = nullptr;  // pcre2_match_context_8
    void* data_ = nullptr;     // pcre2_match_data_8
    bool backReferences_ = false;
    std::size_t workspaceSize_ = 1000;
    Steps steps_;
};

}  // namespace vexil::data
