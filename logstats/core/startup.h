// Start-up logic of the statistics tool that needs no window: the command
// line, the server identities of a registry and the access log's path.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/accesslog/log_reader.h"
#include "platform/config/server_tree.h"
#include "platform/registry/registry.h"

namespace morvat {

inline constexpr const char* kServerKey = servertree::kRootKey;

struct CommandLine {
    std::string machine;     // empty: this machine
    std::string identity;    // empty: all identities (or ask)
    std::string urlFilter;   // empty: every path
    std::string error;       // the first error, when there is one
    bool cancelled = false;  // the Remote Admin dialog was cancelled
};

// Reads the arguments (without the program name). Each argument is one token:
// a path given as one argument is never split, so option words inside it stay
// text. `askMachine` shows the Remote Admin dialog for -r- and returns no
// value when it is cancelled.
CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::function<std::optional<std::string>()>& askMachine);

struct IdentityEntry {
    std::string valueName;
    std::string hostName;
    std::optional<std::string> transferLog;
};
using IdentityTable = std::vector<IdentityEntry>;

inline constexpr std::size_t kMaxIdentities = 1024;

// The identities listed under MultiHome\HostName of the server tree below `root`.
IdentityTable ChooseIdentityList(winreg::HKEY root);
// Index of the first entry whose host name or value name is `name`, or -1.
int FindIdentity(const IdentityTable& table, const std::string& name);
// Host names in the order the Choose identity list shows them.
std::vector<std::string> SortedIdentityNames(const IdentityTable& table);

using accesslog::IsAbsoluteLogPath;
// The access log to scan; `table` is null when the identity list was not loaded.
std::string GetStatsLogPath(winreg::HKEY root, const std::string& identity, const IdentityTable* table);

}  // namespace morvat
