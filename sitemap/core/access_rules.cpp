/*
 * Reads and edits the rules stored under Access\Basic, where a rule is a subkey named by its path
 * and its realm and class lists are subkeys of that. Reading runs from CoveringRules, which picks
 * rule names for a target, to LoadRule, which turns one name into a filled structure. No state is
 * kept between calls: functions open their keys from the server handle they are given, so a rule
 * loaded earlier does not follow later edits. Edits that touch several keys run inside a Batch and
 * return before its commit if a step fails. Adding host-name classes also reaches outside the
 * rule, to the DNS setting under Logs.
 */
#include "sitemap/core/access_rules.h"

#include <algorithm>

#include "platform/config/server_edits.h"
#include "platform/text/ascii.h"
#include "sitemap/core/startup.h"

namespace lorvish {

using namespace winreg;

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be visible in this source file alone.
const char* const kDnsNotice =
    "In order to filter by host name, DNS reverse lookup will now be enabled. This will increase the "
    "server's response time. Consider using IP address filtering instead.";

namespace {

std::string ruleKey(const std::string& path) { return std::string(kAccessBasic) + "\\" + path; }

bool lessNoCase(const std::string& a, const std::string& b) { return ascii::toLower(a) < ascii::toLower(b); }

// The sort is stable, so names that differ only in case keep the order in which the registry
// returned them.
void sortNoCase(std::vector<std::string>& v) { std::stable_sort(v.begin(), v.end(), lessNoCase); }

// REG_SZ values in creation order.
std::vector<std::string> entryTexts(HKEY key) {
    std::vector<std::string> out;
    for (const std::string& name : valueNames(key)) {
        // A value whose data exceeds 1024 bytes makes the query fail, and it is skipped like one
        // of another type.
        std::vector<BYTE> data(1024);
        DWORD type = 0, size = static_cast<DWORD>(data.size());
        if (RegQueryValueEx(key, name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS ||
            type != REG_SZ)
            continue;
        std::string text(data.begin(), data.begin() + size);
        // Stored text normally counts its terminating NUL, so "all" arrives as four bytes and is
        // cut back to three here.
        if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        out.push_back(std::move(text));
    }
    return out;
}

// An empty subkey name yields an empty list before any key is opened. LoadRule relies on this for
// a rule that has no realm.
std::vector<std::string> shownList(HKEY server, const std::string& path, const std::string& subkey) {
    std::vector<std::string> out;
    Key k;
    if (subkey.empty() || k.open(server, ruleKey(path) + "\\" + subkey) != ERROR_SUCCESS) return out;
    for (const std::string& text : entryTexts(k.get()))
        out.push_back(servertree::ShownAccessEntry(subkey, text));
    sortNoCase(out);
    return out;
}

// DNSRevLookup on, after the notice, when a class can only match host names.
bool enableDnsFor(HKEY server, const std::string& subkey, const std::string& item, const DnsNotice& notice) {
    // Only class lists, whose names start with '*', can need DNS; entries of a realm pass straight
    // through as success.
    if (subkey.empty() || subkey[0] != '*' || !servertree::ClassNamesHosts(item)) return true;
    Key logs;
    if (logs.open(server, "Logs", KEY_ALL_ACCESS) != ERROR_SUCCESS) return false;
    std::uint32_t on = 0;
    // A setting that is already on is neither rewritten nor announced, so a list with two
    // host-name classes gives one notice, at the first. A value that can't be read counts as off.
    if (ReadNumber(logs.get(), "DNSRevLookup", on) && on != 0) return true;
    if (notice) notice();
    return WriteNumber(logs.get(), "DNSRevLookup", 1);
}

bool writeEntry(HKEY list, const std::string& subkey, const std::string& name, const std::string& item) {
    const std::string text = servertree::AccessEntryText(subkey, item);
    // The size includes the terminating NUL, as REG_SZ data requires; entryTexts strips it again
    // on reading.
    return RegSetValueEx(list, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

}  // namespace

std::string AccessTarget(const std::string& identityPrefix, const std::string& directory) {
    return identityPrefix + directory;
}

std::vector<std::string> CoveringRules(HKEY server, const std::string& target) {
    std::vector<std::string> out;
    Key basic;
    if (basic.open(server, kAccessBasic) != ERROR_SUCCESS) return out;
    // Every match is a prefix of the same target, so sorting also orders them by length:
    // "/docs/api/" may give "/", "/docs", "/docs/api".
    for (const std::string& name : basic.subkeys())
        if (name.size() < 1024 && ascii::startsWithNoCase(target, name)) out.push_back(name);
    sortNoCase(out);
    return out;
}

// A rule that can't be opened comes back as the default structure: no realm, empty lists, order
// and options 0. The caller can't tell it from a stored rule with nothing set.
AccessRule LoadRule(HKEY server, const std::string& path) {
    AccessRule r;
    Key rule;
    if (rule.open(server, ruleKey(path)) != ERROR_SUCCESS) return r;
    // The realm has no value of its own: it is the first subkey that is not a '*' list and is
    // shorter than 63 characters. Any further realm subkeys are ignored.
    for (const std::string& name : rule.subkeys())
        if (!name.empty() && name[0] != '*' && name.size() < 63) {
            r.realm = name;
            break;
        }
    r.members = shownList(server, path, r.realm);
    r.allow = shownList(server, path, "*allow");
    r.deny = shownList(server, path, "*deny");
    if (!ReadNumber(rule.get(), "Order", r.order)) r.order = 0;
    if (r.order != 0) r.order = 1;
    if (!ReadNumber(rule.get(), "Access Options", r.options)) r.options = 0;
    return r;
}

bool RuleDeletable(const std::string& path) { return path != "/" && !(path.size() >= 3 && path[1] == '~'); }

bool WriteRuleOrder(HKEY server, const std::string& path, std::uint32_t order) {
    Key rule;
    return rule.open(server, ruleKey(path), KEY_ALL_ACCESS) == ERROR_SUCCESS &&
           WriteNumber(rule.get(), "Order", order ? 1 : 0);
}

// Reads, changes and writes back the whole number, so bits the page doesn't know survive: stored
// 0x5 with bit 0x4 turned off becomes 0x1. An unreadable value starts from 0.
bool WriteRuleOption(HKEY server, const std::string& path, std::uint32_t bit, bool on) {
    Key rule;
    if (rule.open(server, ruleKey(path), KEY_ALL_ACCESS) != ERROR_SUCCESS) return false;
    std::uint32_t options = 0;
    if (!ReadNumber(rule.get(), "Access Options", options)) options = 0;
    return WriteNumber(rule.get(), "Access Options", on ? options | bit : options & ~bit);
}

// The rule must already exist, since it is opened and not created, while a missing list is created
// on the way. The new entry's name is worked out from the names already in the list.
bool AppendRuleEntry(HKEY server, const std::string& path, const std::string& subkey, const std::string& item,
                     const DnsNotice& notice) {
    Key rule, list;
    if (subkey.empty() || rule.open(server, ruleKey(path), KEY_ALL_ACCESS) != ERROR_SUCCESS ||
        list.create(rule.get(), subkey) != ERROR_SUCCESS)
        return false;
    return writeEntry(list.get(), subkey, servertree::NextEntryName(list.valueNames()), item) &&
           enableDnsFor(server, subkey, item, notice);
}

bool RewriteRuleList(HKEY server, const std::string& path, const std::string& subkey,
                     const std::vector<std::string>& items, const DnsNotice& notice) {
    Key rule;
    if (subkey.empty() || rule.open(server, ruleKey(path), KEY_ALL_ACCESS) != ERROR_SUCCESS) return false;
    {
        Batch batch(server);
        if (batch.status() != ERROR_SUCCESS) return false;
        // The old list goes first because writing over it would leave its tail: five entries
        // replaced by three would keep the fourth and fifth. A list that did not exist yet is no
        // error.
        const LONG gone = RegDeleteTree(rule.get(), subkey.c_str());
        if (gone != ERROR_SUCCESS && gone != ERROR_FILE_NOT_FOUND) return false;
        Key list;
        if (list.create(rule.get(), subkey) != ERROR_SUCCESS) return false;
        std::size_t n = 0;
        // The counter is raised before use, so numbering starts at 1 and follows the order of the
        // items.
        for (const std::string& item : items)
            if (!writeEntry(list.get(), subkey, servertree::EntryName(++n), item)) return false;
        if (batch.commit() != ERROR_SUCCESS) return false;
    }
    // DNS is handled after the batch has been committed and its scope closed, so the notice
    // callback never runs while the batch is open.
    for (const std::string& item : items)
        if (!enableDnsFor(server, subkey, item, notice)) return false;
    return true;
}

bool CreateRule(HKEY server, const std::string& path, const std::string& realm) {
    // A backslash separates registry keys, so a name containing one would create nested keys
    // instead of a single rule or realm. Control characters are refused too.
    const auto keyName = [](const std::string& s) {
        return s.find('\\') == std::string::npos &&
               std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    };
    // A realm starting with '*' would be taken for a class list, and LoadRule would never find it
    // as the realm.
    if (path.empty() || path[0] != '/' || !keyName(path) || realm.empty() || realm[0] == '*' ||
        !keyName(realm))
        return false;
    Batch batch(server);
    if (batch.status() != ERROR_SUCCESS) return false;
    Key rule, deny, allow, members;
    if (rule.create(server, ruleKey(path)) != ERROR_SUCCESS ||
        !WriteNumber(rule.get(), "Access Options", 0) || !WriteNumber(rule.get(), "Order", 1) ||
        deny.create(rule.get(), "*deny") != ERROR_SUCCESS ||
        allow.create(rule.get(), "*allow") != ERROR_SUCCESS ||
        allow.setString("0001", "all") != ERROR_SUCCESS || members.create(rule.get(), realm) != ERROR_SUCCESS)
        return false;
    return batch.commit() == ERROR_SUCCESS;
}

bool DeleteRule(HKEY server, const std::string& path) {
    if (!RuleDeletable(path)) return false;
    Key basic;
    if (basic.open(server, kAccessBasic, KEY_ALL_ACCESS) != ERROR_SUCCESS) return false;
    // The tree call removes the rule together with its realm and class subkeys, which a plain key
    // deletion would not do.
    return RegDeleteTree(basic.get(), path.c_str()) == ERROR_SUCCESS;
}

std::vector<std::string> NewRuleCandidates(const std::string& identityPrefix, const std::string& directory,
                                           const std::vector<std::string>& listed) {
    std::vector<std::string> out;
    std::string d = directory;
    while (!d.empty() && d.back() == '/') d.pop_back();
    // Walks upward by cutting at the last slash: "/docs/api/" offers "/docs/api", then "/docs",
    // then becomes empty and stops, which is how the root is left out. Text without a slash is
    // offered once and ends the loop.
    while (!d.empty()) {
        const std::string candidate = identityPrefix + d;
        if (std::none_of(listed.begin(), listed.end(),
                         [&](const std::string& l) { return ascii::equalsNoCase(l, candidate); }))
            out.push_back(candidate);
        const std::size_t slash = d.rfind('/');
        if (slash == std::string::npos) break;
        d.resize(slash);
    }
    sortNoCase(out);
    return out;
}

// The preselected index refers to the sorted list, so sorting has to come before the search. It is
// set to -1 at the start, which also covers the early return; a null pointer means the caller
// wants no preselection.
std::vector<std::string> AccessRealms(HKEY server, int* preselect) {
    std::vector<std::string> out;
    if (preselect) *preselect = -1;
    Key auth;
    if (auth.open(server, "Authentication\\Basic") != ERROR_SUCCESS) return out;
    for (const std::string& name : auth.subkeys())
        if (name.size() < 63) out.push_back(name);
    sortNoCase(out);
    std::string def;
    if (preselect && auth.queryString("DefaultRealm", def) == ERROR_SUCCESS && !def.empty())
        for (std::size_t i = 0; i < out.size(); ++i)
            if (out[i].rfind(def, 0) == 0) {
                *preselect = static_cast<int>(i);
                break;
            }
    return out;
}

// Users are stored as value names but groups as subkeys, hence the two ways of listing them. If
// either key can't be opened, it adds nothing and the other is still listed.
std::vector<std::string> RealmMembers(HKEY server, const std::string& realm) {
    std::vector<std::string> out;
    if (realm.empty()) return out;
    const std::string base = "Authentication\\Basic\\" + realm;
    Key users, groups;
    if (users.open(server, base + "\\Users") == ERROR_SUCCESS)
        for (const std::string& name : users.valueNames())
            if (name.size() < 63) out.push_back(name);
    if (groups.open(server, base + "\\Groups") == ERROR_SUCCESS)
        for (const std::string& name : groups.subkeys()) out.push_back("[" + name + "]");
    return out;
}

}  // namespace lorvish
