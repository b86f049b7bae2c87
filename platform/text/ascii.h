// Case folding, character classes and number parsing for names and numbers
// that come from files, the registry and the network. None of it depends on
// the process locale, which a desktop toolkit sets from LANG: under tr_TR the
// locale's upper case of "i" is not "I", and under de_DE "0.5" is not a number.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace ascii {

constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAlnum(char c) { return isDigit(c) || isAlpha(c); }
constexpr bool isXDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The C locale's white space.
constexpr bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr int hexValue(char c) {
    return isDigit(c)               ? c - '0'
           : (c >= 'a' && c <= 'f') ? c - 'a' + 10
           : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                    : -1;
}
// A Base64 digit's value (the RFC 1521 alphabet); -1 for any other character.
constexpr int base64Value(char c) {
    return (c >= 'A' && c <= 'Z')   ? c - 'A'
           : (c >= 'a' && c <= 'z') ? c - 'a' + 26
           : isDigit(c)             ? c - '0' + 52
           : c == '+'               ? 62
           : c == '/'               ? 63
                                    : -1;
}

inline std::string toUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper(c);
    return out;
}
inline std::string toLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// strcasecmp without the locale: <0, 0 or >0, comparing lower-cased bytes as unsigned.
inline int compareNoCase(std::string_view a, std::string_view b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto ca = static_cast<unsigned char>(lower(a[i]));
        auto cb = static_cast<unsigned char>(lower(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
inline bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && compareNoCase(a, b) == 0;
}
// strncasecmp without the locale, over NUL-terminated texts.
inline int compareNoCaseN(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) {  // equal bytes need no folding
            ca = static_cast<unsigned char>(lower(a[i]));
            cb = static_cast<unsigned char>(lower(b[i]));
            if (ca != cb) return ca < cb ? -1 : 1;
        }
        if (ca == 0) return 0;
    }
    return 0;
}
inline bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}
// Where `sought` first stands in `text` at or after `from`, compared without
// case; npos when nowhere.
inline std::size_t findNoCase(std::string_view text, std::string_view sought, std::size_t from = 0) {
    if (sought.empty()) return from <= text.size() ? from : std::string_view::npos;
    const char first = lower(sought[0]);
    for (std::size_t i = from; i + sought.size() <= text.size(); ++i)
        if (lower(text[i]) == first && equalsNoCase(text.substr(i + 1, sought.size() - 1), sought.substr(1)))
            return i;
    return std::string_view::npos;
}

// A whole text as a number in the C locale's form; false on anything else.
template <typename T>
bool parseNumber(std::string_view text, T& out, int base = 10) {
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = first + text.size();
    if (*first == '+' && text.size() > 1 && first[1] != '-') ++first;
    std::from_chars_result r;
    if constexpr (std::is_floating_point_v<T>)
        r = std::from_chars(first, last, out, std::chars_format::general);
    else
        r = std::from_chars(first, last, out, base);
    return r.ec == std::errc() && r.ptr == last;
}

// The longest leading decimal number (blanks, sign, digits, a point, digits,
// an exponent), as strtod reads it in the C locale but without hexadecimal,
// "inf" or "nan"; 0 when there is none.
inline double leadingDecimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0.0;
    std::size_t end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) ++j;
            end = j;
        }
    }
    std::string_view num = text.substr(start, end - start);
    if (!num.empty() && num[0] == '+') num.remove_prefix(1);
    double v = 0.0;
    auto r = std::from_chars(num.data(), num.data() + num.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        std::size_t e = num.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < num.size() && num[e + 1] == '-';
        return tiny ? 0.0 : (num[0] == '-' ? -1e308 : 1e308);
    }
    return r.ec == std::errc() ? v : 0.0;
}

}  // namespace ascii
