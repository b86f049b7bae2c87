/*
 * Supplies the rules for editing the server's settings: revision numbers, access entries in stored
 * and shown form, names for new entries, and which host classes are accepted. The functions keep
 * no state and leave storing the results to the caller.
 */
#include "platform/config/server_edits.h"

#include <algorithm>
#include <cstdio>

#include "platform/text/ascii.h"

namespace servertree {

// The low 31 bits count and the top bit carries `resetNow`. The old flag is dropped: 0x80000005
// gives 6, or 0x80000006 with a reset, and 0x7FFFFFFF wraps to 0.
std::uint32_t NextRevNumber(std::uint32_t current, bool resetNow) {
    const std::uint32_t n = (current + 1) & 0x7FFFFFFFu;
    return resetNow ? n | 0x80000000u : n;
}

std::string AccessEntryText(std::string_view subkey, std::string_view item) {
    if (!subkey.empty() && subkey[0] == '*') return std::string(item);
    if (item.size() >= 2 && item.front() == '[' && item.back() == ']')
        return "group " + std::string(item.substr(1, item.size() - 2));
    return "user " + std::string(item);
}

// Undoes AccessEntryText: "user ann" gives "ann" and "group staff" gives "[staff]". Text that does
// not start with "user" is taken as a group, and under a "*" subkey it passes unchanged.
std::string ShownAccessEntry(std::string_view subkey, std::string_view text) {
    if (!subkey.empty() && subkey[0] == '*') return std::string(text);
    if (text.rfind("user", 0) == 0) return std::string(text.size() > 5 ? text.substr(5) : std::string_view());
    return "[" + std::string(text.size() > 6 ? text.substr(6) : std::string_view()) + "]";
}

std::string EntryName(std::size_t n) {
    char name[24];
    std::snprintf(name, sizeof name, "%04zu", n);
    return name;
}

// Starts one past the number of names, so gaps are not filled: with 0001 and 0003 taken, 0003 is
// tried first and 0004 returned.
std::string NextEntryName(const std::vector<std::string>& names) {
    for (std::size_t n = names.size() + 1;; ++n) {
        const std::string name = EntryName(n);
        if (std::none_of(names.begin(), names.end(),
                         [&](const std::string& s) { return ascii::equalsNoCase(s, name); }))
            return name;
    }
}

bool ClassNamesHosts(std::string_view cls) { return cls != "all" && !cls.empty() && !ascii::isDigit(cls[0]); }

// An empty optional means the class is accepted; otherwise it holds the text to show.
std::optional<std::string> ClassRefusal(std::string_view cls) {
    // The server compares a class with the client's address text and its
    // confirmed host name, whole or with * and ? wildcards; nothing else.
    const bool readable = std::all_of(cls.begin(), cls.end(), [](char c) {
        return ascii::isAlnum(c) || c == '.' || c == '-' || c == '_' || c == '*' || c == '?';
    });
    if (!readable || cls.empty()) return std::string(kClassForms);
    // Digits, dots and wildcards only: an address or an address pattern,
    // whose parts are at most four and each a number up to 255.
    const bool address = std::all_of(
        cls.begin(), cls.end(), [](char c) { return ascii::isDigit(c) || c == '.' || c == '*' || c == '?'; });
    if (!address) return std::nullopt;
    std::size_t parts = 0;
    // Running while `at` equals the size lets a final dot yield an empty part, so "10." is
    // refused, as is "10..1".
    for (std::size_t at = 0; at <= cls.size(); ++parts) {
        std::size_t end = cls.find('.', at);
        if (end == std::string_view::npos) end = cls.size();
        const std::string_view part = cls.substr(at, end - at);
        const bool wild = part.find_first_of("*?") != std::string_view::npos;
        std::uint32_t n = 0;
        // A part with a wildcard skips the number check: "10.2*" passes, "10.256" does not.
        if (part.empty() || (!wild && (part.size() > 3 || !ascii::parseNumber(part, n) || n > 255)))
            return std::string(kAddressForm);
        at = end + 1;
    }
    if (parts > 4) return std::string(kAddressForm);
    return std::nullopt;
}

}  // namespace servertree
