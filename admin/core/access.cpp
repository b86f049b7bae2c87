/*
 * Turns the stored keys of protected and publishing paths into the rows a page shows, and the
 * page's edits back into keys and values. ListPaths takes the mark and the identity's prefix off a
 * stored name; PathKey puts both back and so forms the key that the calls further down take.
 * PathRealm finds the realm below such a key, and the realm's name, "*allow" or "*deny" then
 * serves as the subkey when an entry list is read or written. Rewriting a list and creating or
 * deleting a path each run inside InBatch.
 */
#include "admin/core/access.h"

#include <algorithm>
#include <cstdio>

#include "admin/core/mapping.h"
#include "admin/core/reglayer.h"
#include "platform/config/server_edits.h"
#include "platform/config/server_tree.h"
#include "platform/text/ascii.h"

namespace pelgrant {

using namespace winreg;

namespace {

// The value has the same name in both areas but a row of its own in each, so the area picks the
// key pattern; callers here use the row's name alone.
const servertree::Value& optionsRow(Area area) {
    return servertree::row(area == Area::basic ? "Access\\Basic\\<path>" : "Access\\Publish\\<path>",
                           "Access Options");
}

void addEntry(HKEY key, const std::string& subkey, const std::string& item, std::size_t number,
              const std::function<void()>& dnsNotice, HKEY serverRoot) {
    WriteStringOrThrow(key, servertree::EntryName(number), servertree::AccessEntryText(subkey, item));
    // Subkeys beginning with "*" hold classes; an entry under a realm is a user or group and
    // leaves the DNS setting alone.
    if (!subkey.empty() && subkey[0] == '*') EnableDnsForHostClass(serverRoot, item, dnsNotice);
}

}  // namespace

const char* AreaKey(Area area) { return area == Area::basic ? "Access\\Basic" : "Access\\Publish"; }

std::vector<ShownPath> ListPaths(HKEY serverRoot, Area area, const PathScope& scope) {
    std::vector<ShownPath> out;
    for (std::string name : OpenKeyOrThrow(serverRoot, AreaKey(area)).subkeys()) {
        ShownPath p;
        // The mark is split off, so "/docs/" is listed as "/docs" with `marked` set. The size test
        // keeps the root "/" whole.
        if (name.size() > 2 && name.back() == '/') {
            name.pop_back();
            p.marked = true;
        }
        if (scope.identity && !scope.prefix.empty()) {
            std::string nick, rest;
            SplitUrlPrefix(name, nick, rest);
            // Nicknames match without case, so a stored "/Nick/docs" is listed for the prefix
            // "/nick".
            if (!ascii::equalsNoCase("/" + nick, scope.prefix)) continue;
            name = rest;
        } else if (scope.identity && HasUrlPrefix(name)) {
            // An identity with an empty prefix gets only the paths that carry no prefix.
            continue;
        }
        p.shown = name;
        out.push_back(p);
    }
    return out;
}

std::string PathKey(Area area, std::string& shown, bool marked, const PathScope& scope) {
    if (shown.empty() || shown[0] != '/') shown = "/" + shown;
    std::string key = std::string(AreaKey(area)) + "\\";
    // The root of a prefixed identity is stored as the bare prefix: under "/nick", "/" gives
    // "/nick" and "/docs" gives "/nick/docs". Outside identity mode the shown path is already the
    // stored one.
    if (!scope.identity)
        key += shown;
    else if (shown == "/" && !scope.prefix.empty())
        key += scope.prefix;
    else
        key += scope.prefix + shown;
    // A trailing slash in the shown path goes before the mark is added, or "/docs/" with the mark
    // would end in two. A shown path of one character is the root and keeps its slash.
    if (shown.size() >= 2 && key.back() == '/') key.pop_back();
    if (marked) key += "/";
    return key;
}

int StartPathChoice(const std::vector<ShownPath>& paths, const std::string& startPath) {
    int best = -1;
    std::size_t length = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& p = paths[i].shown;
        if (!ascii::startsWithNoCase(startPath, p)) continue;
        // The match must end at a segment border: for the start path "/docs/a", "/docs" fits,
        // while "/doc" fails because the next character is "s".
        if (startPath.size() != p.size() && startPath[p.size()] != '/') continue;
        // Two rows can be equally long, since "/docs" and "/docs/" are both shown as "/docs"; ">="
        // then takes the later one.
        if (p.size() >= length) {
            best = static_cast<int>(i);
            length = p.size();
        }
    }
    return best;
}

bool PathDeletable(const std::string& path) {
    if (IsUrlPrefixRoot(path)) return false;
    // This is a plain prefix test without case, so what lies below one of these URLs is refused as
    // well.
    for (const char* own :
         {"/~tvdocs", "/~cycle-acc", "/~cycle-both", "/~imagemap", "/~cycle-err", "/~stats", "/~zero-ctrs"})
        if (ascii::startsWithNoCase(path, own)) return false;
    return true;
}

std::string PathRealm(HKEY serverRoot, const std::string& key) {
    for (const std::string& name : OpenKeyOrThrow(serverRoot, key).subkeys())
        if (name.empty() || name[0] != '*') return name;
    return {};
}

std::vector<std::string> FillEntryList(HKEY serverRoot, const std::string& key, const std::string& subkey) {
    std::vector<std::string> out;
    const bool classes = !subkey.empty() && subkey[0] == '*';
    // A class list the path does not have is empty, as the server reads it.
    const std::string path = key + "\\" + subkey;
    Key list;
    const LONG rc = list.open(serverRoot, path, KEY_ALL_ACCESS);
    if (rc == ERROR_FILE_NOT_FOUND && classes) return out;
    // A missing realm list ends here, as does a class list that exists but cannot be opened.
    if (rc != ERROR_SUCCESS) throw RegError(RegError::Op::openKey, path);
    for (const auto& [name, text] : EntryValues(list.get()))
        out.push_back(servertree::ShownAccessEntry(subkey, text));
    return out;
}

void EnableDnsForHostClass(HKEY serverRoot, const std::string& cls, const std::function<void()>& notice) {
    if (!servertree::ClassNamesHosts(cls)) return;
    const servertree::Value& row = servertree::row("Logs", "DNSRevLookup");
    Key logs = OpenKeyOrThrow(serverRoot, row.key);
    // With lookup already on there is neither a notice nor a write. The notice runs before the
    // write, so one that throws leaves the setting as it was.
    if (ReadDwordOrThrow(logs.get(), row.name) != 0) return;
    if (notice) notice();
    WriteBinaryOrThrow(logs.get(), row.name, 1);
}

void AddListEntry(HKEY serverRoot, const std::string& key, const std::string& subkey, const std::string& item,
                  const std::function<void()>& dnsNotice) {
    Key k = CreateKeyOrThrow(OpenKeyOrThrow(serverRoot, key).get(), subkey);
    // The name goes back to a number because addEntry builds the name itself. stoul reads base 10,
    // so leading zeros do no harm: "0010" is ten.
    const std::string name = servertree::NextEntryName(k.valueNames());
    addEntry(k.get(), subkey, item, std::stoul(name), dnsNotice, serverRoot);
}

void RewriteListEntries(HKEY serverRoot, const std::string& key, const std::string& subkey,
                        const std::vector<std::string>& items, const std::function<void()>& dnsNotice) {
    InBatch(serverRoot, key, [&] {
        Key path = OpenKeyOrThrow(serverRoot, key);
        // Only a missing key skips the delete; after another open error the delete is still tried.
        // Removing the old list whole keeps surplus entries from surviving: when five items become
        // three, "0004" and "0005" must not stay.
        if (Key old; old.open(path.get(), subkey) != ERROR_FILE_NOT_FOUND) {
            old.close();
            DeleteKeyOrThrow(path.get(), subkey);
        }
        Key k = CreateKeyOrThrow(path.get(), subkey);
        std::size_t n = 0;
        for (const std::string& item : items) addEntry(k.get(), subkey, item, ++n, dnsNotice, serverRoot);
    });
}

// Stops at one character: "/docs//" becomes "/docs", and "//" becomes "/".
std::string TrimPath(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::optional<std::string> NewPathRefusal(const std::string& trimmed,
                                          const std::vector<std::string>& listed) {
    // ListPaths has taken the trailing slash off the listed names, so an untrimmed "/docs/" would
    // not match "/docs" here.
    for (const std::string& p : listed)
        if (ascii::equalsNoCase(p, trimmed)) return "That path already exists.";
    if (HasDotDotSegment(trimmed)) return std::string(kDotDotPath);
    return std::nullopt;
}

void CreateAccessPath(HKEY serverRoot, const std::string& key, const std::string& realm) {
    InBatch(serverRoot, key, [&] {
        Key path = CreateKeyOrThrow(serverRoot, key);
        WriteBinaryOrThrow(path.get(), servertree::row("Access\\Basic\\<path>", "Order").name, 1);
        WriteBinaryOrThrow(path.get(), optionsRow(Area::basic).name, 0);
        CreateKeyOrThrow(path.get(), "*deny");
        WriteStringOrThrow(CreateKeyOrThrow(path.get(), "*allow").get(), "0001", "all");
        // The realm key starts out empty; its name alone records the realm, and PathRealm finds it
        // by the missing "*".
        CreateKeyOrThrow(path.get(), realm);
    });
}

void CreatePublishPath(HKEY serverRoot, const std::string& key, const std::string& realm) {
    InBatch(serverRoot, key, [&] {
        Key path = CreateKeyOrThrow(serverRoot, key);
        WriteBinaryOrThrow(path.get(), optionsRow(Area::publish).name, 0);
        CreateKeyOrThrow(path.get(), realm);
    });
}

void DeletePath(HKEY serverRoot, Area area, const std::string& key, const std::string& realm) {
    InBatch(serverRoot, key, [&] {
        {
            // The block closes this handle before the path's own key is deleted. PathRealm returns
            // an empty realm for a path without one, and then there is no realm subkey to delete.
            Key path = OpenKeyOrThrow(serverRoot, key);
            if (area == Area::basic) {
                DeleteKeyOrThrow(path.get(), "*allow");
                DeleteKeyOrThrow(path.get(), "*deny");
            }
            if (!realm.empty()) DeleteKeyOrThrow(path.get(), realm);
        }
        DeleteKeyOrThrow(serverRoot, key);
    });
}

std::uint32_t ReadOptions(HKEY serverRoot, Area area, const std::string& key) {
    // The temporary Key lives to the end of the full expression, so its handle is still open
    // during the read.
    return ReadDwordOrThrow(OpenKeyOrThrow(serverRoot, key).get(), optionsRow(area).name);
}

std::uint32_t ReadOrder(HKEY serverRoot, const std::string& key) {
    return ReadDwordOrThrow(OpenKeyOrThrow(serverRoot, key).get(),
                            servertree::row("Access\\Basic\\<path>", "Order").name);
}

void WriteOrder(HKEY serverRoot, const std::string& key, std::uint32_t order) {
    WriteBinaryOrThrow(OpenKeyOrThrow(serverRoot, key).get(),
                       servertree::row("Access\\Basic\\<path>", "Order").name, order);
}

void WriteOptions(HKEY serverRoot, Area area, const std::string& key, std::uint32_t shown,
                  std::uint32_t ticked) {
    Key path = OpenKeyOrThrow(serverRoot, key);
    const char* name = optionsRow(area).name;
    const std::uint32_t stored = ReadDwordOrThrow(path.get(), name);
    // With stored 0x44, shown 0x3f and ticked 0x3, the left side keeps 0x40 and the right side
    // gives 0x3, so 0x43 is written: 0x4 had a box and was not ticked, 0x40 had none.
    WriteBinaryOrThrow(path.get(), name, (stored & ~shown) | (ticked & shown));
}

}  // namespace pelgrant
