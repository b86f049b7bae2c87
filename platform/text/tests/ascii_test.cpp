/*
 * Checks the case-blind search against a table of texts, start offsets and expected positions, and
 * the Base64 digit lookup against all 256 byte values.
 */
#include "platform/text/ascii.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

constexpr auto npos = std::string_view::npos;

TEST(FindNoCase, FoldsOnlyAsciiLettersAndHonoursTheStart) {
    struct Case {
        std::string_view text, sought;
        std::size_t from, expected;
    } cases[] = {
        {"iif COND=x ALIAS=a", "alias", 0, 11},
        {"iif COND=x ALIAS=a", "ALIAS", 12, npos},
        {"Content-Type: Multipart/form-data", "multipart", 0, 14},
        {"abc", "", 0, 0},
        {"abc", "", 3, 3},
        {"abc", "", 4, npos},
        {"ab", "abc", 0, npos},
        {std::string_view("a\0bB", 4), "bb", 0, 2},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9", 0, 3},  // bytes beyond ASCII as they are
        {"[x]", "{X}", 0, npos},                  // "[" is not "{" without case
    };
    // An empty search text matches at the start offset up to and including the end: 3 in "abc"
    // gives 3, 4 gives npos. Starting at 12 misses the ALIAS that begins at 11.
    for (const Case& c : cases)
        EXPECT_EQ(ascii::findNoCase(c.text, c.sought, c.from), c.expected) << c.text << " / " << c.sought;
}

TEST(Base64Value, EachDigitOfTheAlphabetAndNoOtherByte) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const std::size_t at = alphabet.find(c);
        // A digit's value is its position in the alphabet, so '+' must give 62.
        const int expected = at == std::string_view::npos ? -1 : static_cast<int>(at);
        EXPECT_EQ(ascii::base64Value(c), expected) << byte;
    }
}

}  // namespace
