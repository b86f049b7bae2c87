/*
 * Builds the server pane's tree from the registry: the port suffix, then the identity table, then
 * a node for each distinct host with the DocMap names that belong to it. ReadServerTree refreshes
 * the shared identity table before it uses its rows and prefixes, so that order matters.
 * MappingFolder works out each folder from registry text alone; Subfolders is the step that reads
 * directories.
 */
#include "sitemap/core/server_nodes.h"

#include <algorithm>
#include <filesystem>

#include "platform/text/ascii.h"
#include "sitemap/core/identities.h"
#include "sitemap/core/startup.h"
#include "sitemap/core/tools.h"

namespace lorvish {

namespace {

using ascii::equalsNoCase;
using ascii::startsWithNoCase;

// An empty string becomes "/", so it then counts as absolute in relative().
std::string withSlash(std::string s) {
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

bool relative(const std::string& p) { return p.empty() || p[0] != '/'; }

void sortByLabel(auto& list) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
}

}  // namespace

// With ServerRoot "/srv", "/" mapped to "docs" and "/img" mapped to "pics", "/img" gives
// "/srv/docs/pics/". An absolute value is returned as it is, and a DocMap that cannot be opened
// gives an empty string.
std::string MappingFolder(winreg::HKEY server, const std::string& valueName) {
    winreg::Key docMap;
    if (docMap.open(server, "DocMap") != winreg::ERROR_SUCCESS) return {};
    std::string folder = withSlash(RegText(docMap.get(), valueName.c_str()));
    if (!relative(folder)) return folder;
    const std::string root = withSlash(RegText(server, "ServerRoot"));
    // The "/" mapping is the base of the others, so it joins the root directly; going on would
    // join it to itself.
    if (valueName == "/") return root + folder;
    std::string base = withSlash(RegText(docMap.get(), "/"));
    if (relative(base)) base = root + base;
    return base + folder;
}

ServerTree ReadServerTree(winreg::HKEY machine, winreg::HKEY server) {
    ServerTree tree;
    std::uint32_t port = 0;
    ReadNumber(server, "TCP Port", port);
    if (port != 80) tree.portSuffix = ":" + std::to_string(port);
    IdentityTable& ids = identities();
    ids.EnumIdentities(machine);
    tree.identities = ids.HasIdentities();
    winreg::Key docMap;
    std::vector<std::string> names;
    if (docMap.open(server, "DocMap") == winreg::ERROR_SUCCESS) names = docMap.valueNames();
    const auto mapping = [&](const std::string& name, const std::string& label) {
        return MappingEntry{label, MappingFolder(server, name)};
    };
    if (!tree.identities) {
        ServerEntry s;
        s.host = RegText(server, "ServerName");
        s.label = s.host + tree.portSuffix;
        for (const std::string& n : names) s.mappings.push_back(mapping(n, n));
        sortByLabel(s.mappings);
        tree.servers.push_back(std::move(s));
        return tree;
    }
    for (int i = 0; i < ids.GetIdentityCount(); ++i) {
        const Identity* id = ids.row(i);
        // One node per host name: the first identity's.
        const bool seen = std::any_of(tree.servers.begin(), tree.servers.end(),
                                      [id](const ServerEntry& s) { return equalsNoCase(s.host, id->host); });
        if (seen) continue;
        ServerEntry s;
        s.host = id->host;
        s.label = id->host + tree.portSuffix;
        s.prefix = id->prefix;
        s.virtualHost = startsWithNoCase(id->name, "v_");
        for (const std::string& n : names) {
            if (!s.prefix.empty()) {
                // The size test drops a name equal to the prefix, which would leave an empty
                // label. With prefix "/nick", "/nick/img" is shown as "/img".
                if (n.size() > s.prefix.size() && startsWithNoCase(n, s.prefix))
                    s.mappings.push_back(mapping(n, n.substr(s.prefix.size())));
            } else if (!ids.PathHasIdentityPrefix(n)) {
                s.mappings.push_back(mapping(n, n));
            }
        }
        sortByLabel(s.mappings);
        tree.servers.push_back(std::move(s));
    }
    // Sorting waits until here because the choice among identities with one host depends on table
    // order.
    sortByLabel(tree.servers);
    return tree;
}

std::vector<std::string> Subfolders(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code forms make a folder that cannot be opened give an empty list instead of an
    // exception.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec)) out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace lorvish
