/*
 * Removes what refers to a realm, a realm's member or a URL prefix from the server's tree, so that
 * no path or mapping still names it. The workers in the unnamed namespaces do the deleting, and
 * thin public functions run them inside InBatch; DeleteAllForPrefixInBatch calls the same workers
 * without opening a batch. Subkeys are deleted before the key that holds them, with the handle on
 * that key closed in between. Names are collected before a loop deletes, or looked up afresh after
 * each deletion, because deleting shifts the enumeration.
 */
#include "admin/core/cascade.h"

#include <vector>

#include "admin/core/reglayer.h"
#include "platform/text/ascii.h"

namespace pelgrant {

using namespace winreg;

namespace {

// Made per call, not static: a job left running may cascade after the
// program's statics end.
std::string treePath() { return std::string(kServerRootPath) + "\\"; }
std::string basicPath() { return treePath() + "Access\\Basic\\"; }
std::string publishPath() { return treePath() + "Access\\Publish\\"; }

// An open that fails for whatever reason counts as "not there".
bool hasSubkey(HKEY key, const std::string& name) {
    HKEY h = nullptr;
    if (RegOpenKeyEx(key, name.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

// The name of the first subkey, or false when there is none.
bool firstSubkey(HKEY key, std::string& name) {
    // RegEnumKeyEx takes the buffer's size with room for the terminator in `cch` and returns the
    // length without it, hence the extra byte here and the assign by length below.
    char buffer[kMaxKeyNameLength + 1];
    DWORD cch = sizeof buffer;
    if (RegEnumKeyEx(key, 0, buffer, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return false;
    name.assign(buffer, cch);
    return true;
}

// Removes a path key with the named subkeys it holds.
void deletePath(HKEY parent, const std::string& path, const std::vector<std::string>& subkeys) {
    {
        // The block ends this handle's life before the path key itself is deleted.
        Key key = OpenKeyOrThrow(parent, path);
        for (const std::string& s : subkeys) DeleteKeyOrThrow(key.get(), s);
    }
    DeleteKeyOrThrow(parent, path);
}

// The first subkey of `parent` under the prefix, or false.
bool firstUnder(HKEY parent, const std::string& prefix, std::string& found) {
    // The names are read anew on each call, so a caller may delete what was found and ask again.
    for (const std::string& name : subkeyNames(parent))
        if (BelongsToPrefix(name, prefix)) {
            found = name;
            return true;
        }
    return false;
}

}  // namespace

// A prefix covers itself and what lies below it: "/nick" takes "/nick" and "/Nick/docs" but not
// "/nickel", where the character at index 5 is "e" and not "/". An empty prefix takes every path
// that begins with "/".
bool BelongsToPrefix(const std::string& path, const std::string& prefix) {
    if (path.size() < prefix.size() || !ascii::startsWithNoCase(path, prefix)) return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/';
}

namespace {

// The realm's own subtree goes first, from the inside out, then each path that has a subkey named
// after the realm. Such a path is removed whole, not just its realm subkey.
void deleteRealm(HKEY machineRoot, const std::string& realm) {
    {
        Key realms = OpenKeyOrThrow(machineRoot, treePath() + "Authentication\\Basic\\");
        {
            Key key = OpenKeyOrThrow(realms.get(), realm);
            DeleteKeyOrThrow(key.get(), "Users");
            {
                Key groups = OpenKeyOrThrow(key.get(), "Groups");
                // Index 0 is asked for each time, as the next group moves up once one is deleted.
                // The loop ends because a delete that fails throws.
                for (std::string group; firstSubkey(groups.get(), group);)
                    DeleteKeyOrThrow(groups.get(), group);
            }
            DeleteKeyOrThrow(key.get(), "Groups");
        }
        DeleteKeyOrThrow(realms.get(), realm);
    }
    // The names first, so that deleting one path does not pass over the next.
    Key basic = OpenKeyOrThrow(machineRoot, basicPath());
    for (const std::string& path : subkeyNames(basic.get())) {
        Key key = OpenKeyOrThrow(basic.get(), path);
        bool names = hasSubkey(key.get(), realm);
        // The handle is closed first, since deletePath opens the same key again and then deletes
        // it.
        key.close();
        if (names) deletePath(basic.get(), path, {"*allow", "*deny", realm});
    }
    Key publish = OpenKeyOrThrow(machineRoot, publishPath());
    for (const std::string& path : subkeyNames(publish.get())) {
        Key key = OpenKeyOrThrow(publish.get(), path);
        bool names = hasSubkey(key.get(), realm);
        key.close();
        // A publishing path has no class lists, so the realm is its one subkey to clear.
        if (names) deletePath(publish.get(), path, {realm});
    }
}

}  // namespace

void DeleteRealmEverywhere(HKEY machineRoot, const std::string& realm) {
    InBatch(machineRoot, realm, [&] { deleteRealm(machineRoot, realm); });
}

// `entry` is compared with the stored text, so a group is passed as "group Staff", not as the
// lists show it. The result names the Basic paths whose member list ran empty and was given the
// Administrators group instead.
std::vector<std::string> DeleteAccessMember(HKEY machineRoot, const std::string& realm,
                                            const std::string& entry) {
    std::vector<std::string> emptied;
    for (const std::string& area : {basicPath(), publishPath()}) {
        Key paths = OpenKeyOrThrow(machineRoot, area);
        for (const std::string& path : subkeyNames(paths.get())) {
            Key members;
            // A path that belongs to another realm has no such subkey and is passed over.
            if (members.open(paths.get(), path + "\\" + realm, KEY_ALL_ACCESS) != ERROR_SUCCESS) continue;
            std::vector<std::pair<std::string, std::string>> entries = EntryValues(members.get());
            // Counts down with the deletions: two entries that differ only in case both go, and
            // `left` falls from 2 to 0. A list that was empty from the start is told apart below
            // by `entries`.
            std::size_t left = entries.size();
            // Without case, as the server matches names: a later "BOB" must not inherit Bob's entry.
            for (const auto& [name, text] : entries)
                if (ascii::equalsNoCase(text, entry)) {
                    DeleteValueOrThrow(members.get(), name);
                    --left;
                }
            // A Basic path without users or groups would skip the user check.
            if (area == basicPath() && left == 0 && !entries.empty() && members.valueNames().empty()) {
                // The group is made in the realm before the entry that names it; where it already
                // exists, creating it just opens it.
                CreateKeyOrThrow(machineRoot,
                                 treePath() + "Authentication\\Basic\\" + realm + "\\Groups\\Administrators");
                WriteStringOrThrow(members.get(), "0001", "group Administrators");
                emptied.push_back(path);
            }
        }
    }
    return emptied;
}

namespace {

void deleteAccessForPrefix(HKEY machineRoot, const std::string& prefix) {
    for (const std::string& area : {basicPath(), publishPath()}) {
        Key paths = OpenKeyOrThrow(machineRoot, area);
        // Each round removes the path it found or throws, so the search runs dry in the end.
        for (std::string path; firstUnder(paths.get(), prefix, path);) {
            {
                Key key = OpenKeyOrThrow(paths.get(), path);
                // The class lists must go before the realm is looked up: firstSubkey does not pass
                // over "*" names and could return "*allow" as the realm.
                if (area == basicPath()) {
                    DeleteKeyOrThrow(key.get(), "*allow");
                    DeleteKeyOrThrow(key.get(), "*deny");
                }
                if (std::string realm; firstSubkey(key.get(), realm)) DeleteKeyOrThrow(key.get(), realm);
            }
            DeleteKeyOrThrow(paths.get(), path);
        }
    }
}

void deleteMappingsForPrefix(HKEY serverRoot, const std::string& prefix) {
    for (const char* map : {"DocMap", "ConsExeMap", "ShellExeMap", "WinExeMap"}) {
        Key key = OpenListOrThrow(serverRoot, map);
        // In these lists the value names are the URL paths, so the prefix is tested against the
        // name and the data is not read.
        for (const std::string& name : key.valueNames())
            if (BelongsToPrefix(name, prefix)) DeleteValueOrThrow(key.get(), name);
    }
}

}  // namespace

void DeleteAccessForPrefix(HKEY machineRoot, const std::string& prefix) {
    InBatch(machineRoot, prefix, [&] { deleteAccessForPrefix(machineRoot, prefix); });
}

void DeleteMappingsForPrefix(HKEY serverRoot, const std::string& prefix) {
    InBatch(serverRoot, prefix, [&] { deleteMappingsForPrefix(serverRoot, prefix); });
}

// Meant for a caller that already has a batch open. Both roots are needed: access paths are opened
// by their full path from the machine root, mappings directly below the server root.
void DeleteAllForPrefixInBatch(HKEY machineRoot, HKEY serverRoot, const std::string& prefix) {
    deleteAccessForPrefix(machineRoot, prefix);
    deleteMappingsForPrefix(serverRoot, prefix);
}

}  // namespace pelgrant
