// Rules that every program writing the server's tree follows, so that the
// administration program and the site mapper write the same entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace servertree {

// The next RevNumber: one more within 31 bits, bit 31 set to end active
// connections at once.
std::uint32_t NextRevNumber(std::uint32_t current, bool resetNow);

// An access rule's list entry as stored: classes ("*allow", "*deny") as they
// are; in a realm list "[name]" as "group name", anything else as "user name".
std::string AccessEntryText(std::string_view subkey, std::string_view item);
// A stored entry as the lists show it: classes as they are, users plain,
// groups in "[ ]".
std::string ShownAccessEntry(std::string_view subkey, std::string_view text);
// "%04d" of n.
std::string EntryName(std::size_t n);
// The first free entry name from the count plus one, so that no entry is
// overwritten when the numbers have gaps (names compared without case).
std::string NextEntryName(const std::vector<std::string>& names);
// A class that the server can match only with the client's host name,
// which needs DNSRevLookup.
bool ClassNamesHosts(std::string_view cls);
// A class the server's matcher cannot read (a range such as 10.0.0.0/8,
// blanks, an empty one): kClassForms; else none.
std::optional<std::string> ClassRefusal(std::string_view cls);
inline constexpr const char* kClassForms =
    "A class must be \"all\", an address (192.168.1.20), a pattern with the wildcards * and ? "
    "(192.168.1.*, *.example.com) or a host name. Ranges such as 10.0.0.0/8 are not understood.";
inline constexpr const char* kAddressForm =
    "An address has four numbers from 0 to 255 separated by dots (192.168.1.20); a pattern may put * or ? "
    "in their place (192.168.1.*).";

}  // namespace servertree
