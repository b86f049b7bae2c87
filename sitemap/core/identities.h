// The web server's identities as the site mapper knows them: one row per
// value of MultiHome\HostName, with the URL prefix and access log the server
// pairs with it by value name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace lorvish {

struct Identity {
    std::string name;    // the value name: a dotted address or "V_" and 8 hex digits
    std::string host;    // MultiHome\HostName
    std::string prefix;  // MultiHome\URLPrefix of the same name, or empty
    std::string log;     // MultiHome\TransferLog of the same name, or empty
};

class IdentityTable {
public:
    static constexpr std::size_t kMaxRows = 1024;

    // Reads the table from `machine` (HKEY_LOCAL_MACHINE or a connected root).
    // When HostName cannot be opened the rows stay as they were.
    void EnumIdentities(winreg::HKEY machine);

    int GetIdentityCount() const { return static_cast<int>(rows_.size()); }
    bool HasIdentities() const { return !rows_.empty(); }
    // Null for an index outside the table.
    const Identity* row(int index) const;
    // The first row whose host or identity name is `text` exactly, else -1.
    int FindIdentity(std::string_view text) const;
    bool PathHasIdentityPrefix(std::string_view path) const;

    void setRows(std::vector<Identity> rows) { rows_ = std::move(rows); }

private:
    std::vector<Identity> rows_;
};

// The one table of the program (filled at start-up and on each refresh of the
// server tree, on the window thread).
IdentityTable& identities();

}  // namespace lorvish
