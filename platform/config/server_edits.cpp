#include "platform/config/server_edits.h"

#include <algorithm>
#include <cstdio>

#include "platform/text/ascii.h"

namespace servertree {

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

std::string NextEntryName(const std::vector<std::string>& names) {
    for (std::size_t n = names.size() + 1;; ++n) {
        const std::string name = EntryName(n);
        if (std::none_of(names.begin(), names.end(),
                         [&](const std::string& s) { return ascii::equalsNoCase(s, name); }))
            return name;
    }
}

bool ClassNamesHosts(std::string_view cls) { return cls != "all" && !cls.empty() && !ascii::isDigit(cls[0]); }

std::optional<std::string> ClassRefusal(std::string_view cls) {
    // The server compares a class with the client's address text and its
    // confirmed host name, whole or with * and ? wildcards; nothing else.
    const bool readable = std::all_of(cls.begin(), cls.end(), [](char c) {
        return ascii::isAlnum(c) || c == '.' || c == '-' || c == '_' || c == '*' || c == '?';
    });
    if (readable && !cls.empty()) return std::nullopt;
    return std::string(kClassForms);
}

}  // namespace servertree
