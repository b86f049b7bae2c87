// The server's access rules (Access\Basic) as a link's Access page reads and
// edits them: the rules that cover the link, one rule's realm, members,
// classes, order and options, and new and removed rules. Each edit is
// written at once; a failed one writes nothing and returns false.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace lorvish {

inline constexpr const char* kAccessBasic = "Access\\Basic";
inline constexpr const char* kRemoveRuleQuestion =
    "This will immediately remove all access control for the selected path. Are you sure you want to do "
    "this?";

// Option bits the page shows; the others keep what was read.
inline constexpr std::uint32_t kOrUsersAndClasses = 0x1;
inline constexpr std::uint32_t kRequireSsl = 0x2;
inline constexpr std::uint32_t kNoListings = 0x4;

// What rules are matched against: the identity's URL prefix (when the server
// has identities) and the link's directory.
std::string AccessTarget(const std::string& identityPrefix, const std::string& directory);
// Names of the rules that are prefixes of `target` (without case), sorted
// without case; the last is the most specific.
std::vector<std::string> CoveringRules(winreg::HKEY server, const std::string& target);

struct AccessRule {
    std::string realm;                 // empty: none
    std::vector<std::string> members;  // users, and groups as "[name]", sorted
    std::vector<std::string> allow, deny;
    std::uint32_t order = 0;  // 1 allow first, else deny first (shown as 0)
    std::uint32_t options = 0;
};
AccessRule LoadRule(winreg::HKEY server, const std::string& path);
// "/" and the server's own URLs ("/~stats") keep their rules.
bool RuleDeletable(const std::string& path);

// Called before a host-name class turns DNSRevLookup on.
using DnsNotice = std::function<void()>;
// "In order to filter by host name..." as the administration program says it.
extern const char* const kDnsNotice;

bool WriteRuleOrder(winreg::HKEY server, const std::string& path, std::uint32_t order);
// Sets or clears one bit of the stored options, keeping every other bit.
bool WriteRuleOption(winreg::HKEY server, const std::string& path, std::uint32_t bit, bool on);
// Adds an entry under the next free number; `subkey` is "*allow", "*deny" or the realm.
bool AppendRuleEntry(winreg::HKEY server, const std::string& path, const std::string& subkey,
                     const std::string& item, const DnsNotice& notice);
// The list anew, "0001" upward in the given order, in one batch.
bool RewriteRuleList(winreg::HKEY server, const std::string& path, const std::string& subkey,
                     const std::vector<std::string>& items, const DnsNotice& notice);
// Options 0, Order 1, an empty "*deny", "*allow" with "0001" = "all", the realm empty.
bool CreateRule(winreg::HKEY server, const std::string& path, const std::string& realm);
bool DeleteRule(winreg::HKEY server, const std::string& path);

// The New Protected Path dialog's paths: each parent of the directory
// without its final "/", the root left out, with the identity's prefix in
// front, none that is listed already (without case); sorted.
std::vector<std::string> NewRuleCandidates(const std::string& identityPrefix, const std::string& directory,
                                           const std::vector<std::string>& listed);
// The realms of Authentication\Basic and the one to preselect (DefaultRealm's
// first match), or -1.
std::vector<std::string> AccessRealms(winreg::HKEY server, int* preselect);
// A realm's users in stored order, then its groups as "[name]".
std::vector<std::string> RealmMembers(winreg::HKEY server, const std::string& realm);

}  // namespace lorvish
