// What the server pane shows, read from the server's tree: a node per
// identity (one per host name), its document mappings and their folders.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace lorvish {

struct MappingEntry {
    std::string label;   // the DocMap name less the identity's prefix; begins with "/"
    std::string folder;  // the folder it maps to, ending with "/"
};

struct ServerEntry {
    std::string label;  // host (or ServerName) and ":PORT" unless the port is 80
    std::string host;   // the label without the port
    std::string prefix;
    bool virtualHost = false;            // an identity without an address of its own
    std::vector<MappingEntry> mappings;  // sorted by label
};

struct ServerTree {
    std::string portSuffix;
    bool identities = false;
    std::vector<ServerEntry> servers;  // sorted by label
};

// Re-reads the identity table from `machine`, then the tree of `server`.
ServerTree ReadServerTree(winreg::HKEY machine, winreg::HKEY server);

// The folder a DocMap value names, joined to the server's root as the
// server joins it, with a final "/".
std::string MappingFolder(winreg::HKEY server, const std::string& valueName);

// The subfolders of a folder, sorted.
std::vector<std::string> Subfolders(const std::string& folder);

}  // namespace lorvish
