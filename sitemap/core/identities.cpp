/*
 * Joins three registry lists into one table of identities and answers look-ups on it. HostName
 * decides which rows exist; the prefix and log lists only fill in rows of the same value name.
 */
#include "sitemap/core/identities.h"

#include "platform/config/server_tree.h"
#include "platform/text/ascii.h"

namespace lorvish {

namespace {
// Every REG_SZ value of one of the server tree's lists, value name first.
std::vector<std::pair<std::string, std::string>> readList(winreg::HKEY machine, const char* list,
                                                          bool& opened) {
    std::vector<std::pair<std::string, std::string>> out;
    winreg::Key key;
    opened = key.open(machine, servertree::keyPath(servertree::list(list).key)) == winreg::ERROR_SUCCESS;
    if (!opened) return out;
    for (const std::string& name : key.valueNames()) {
        std::string data;
        // Values that cannot be read as strings are skipped and do not count towards the row
        // limit.
        if (key.queryString(name, data) != winreg::ERROR_SUCCESS) continue;
        out.emplace_back(name, data);
        if (out.size() == IdentityTable::kMaxRows) break;
    }
    return out;
}

// Gives a pointer into `list`, valid only while that list lives, or null when no name matches.
const std::string* byName(const std::vector<std::pair<std::string, std::string>>& list,
                          std::string_view name) {
    for (const auto& [n, v] : list)
        if (ascii::equalsNoCase(n, name)) return &v;
    return nullptr;
}
}  // namespace

void IdentityTable::EnumIdentities(winreg::HKEY machine) {
    bool opened = false;
    auto hosts = readList(machine, "MultiHome\\HostName", opened);
    // A list that opens but is empty clears the table, unlike one that cannot be opened.
    if (opened) {
        rows_.clear();
        for (auto& [name, host] : hosts) rows_.push_back({name, host, {}, {}});
    }
    bool any = false;
    const auto prefixes = readList(machine, "MultiHome\\URLPrefix", any);
    const auto logs = readList(machine, "MultiHome\\TransferLog", any);
    for (Identity& row : rows_) {
        const std::string* p = byName(prefixes, row.name);
        // A row without a partner is reset to empty, so a refresh leaves no old value on a kept
        // row.
        row.prefix = p ? *p : std::string();
        const std::string* l = byName(logs, row.name);
        row.log = l ? *l : std::string();
    }
}

const Identity* IdentityTable::row(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) return nullptr;
    return &rows_[static_cast<std::size_t>(index)];
}

int IdentityTable::FindIdentity(std::string_view text) const {
    // Without this, empty text would match a row whose host is empty.
    if (text.empty()) return -1;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (ascii::equalsNoCase(rows_[i].host, text) || rows_[i].name == text) return static_cast<int>(i);
    return -1;
}

bool IdentityTable::PathHasIdentityPrefix(std::string_view path) const {
    if (path.size() <= 2) return false;
    // The prefix must be shorter than the path: "/sales" matches "/sales/x" but not "/sales"
    // itself.
    for (const Identity& r : rows_)
        if (!r.prefix.empty() && r.prefix.size() < path.size() && ascii::startsWithNoCase(path, r.prefix))
            return true;
    return false;
}

IdentityTable& identities() {
    static IdentityTable table;
    return table;
}

}  // namespace lorvish
