// The protected paths (Access\Basic) and publishing paths (Access\Publish)
// as the control pages show and write them: keys built from shown paths,
// the trailing-slash mark, identity mode, numbered entry lists and the
// classes that need the client's host name. Reads and writes throw RegError.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/config/server_edits.h"
#include "platform/registry/registry.h"

namespace pelgrant {

enum class Area { basic, publish };
const char* AreaKey(Area area);  // "Access\\Basic" or "Access\\Publish"

// Identity mode (-i): only the paths under the identity's prefix P, shown without it.
struct PathScope {
    bool identity = false;
    std::string prefix;  // P: "/" and a nickname, or empty
};

// A listed path: as shown, and whether its stored name ends in "/" (the mark).
struct ShownPath {
    std::string shown;
    bool marked = false;
};

std::vector<ShownPath> ListPaths(winreg::HKEY serverRoot, Area area, const PathScope& scope);
// The key of a shown path below the server root; `shown` gains a leading
// "/" when it lacks one.
std::string PathKey(Area area, std::string& shown, bool marked, const PathScope& scope);
// The listed path that the start path lies in (the longest; a later one of
// equal length wins), or -1.
int StartPathChoice(const std::vector<ShownPath>& paths, const std::string& startPath);
// False for an identity's root ("/" too) and the server's own URLs.
bool PathDeletable(const std::string& path);

// The path's realm: its first subkey not beginning with "*" (empty: none).
std::string PathRealm(winreg::HKEY serverRoot, const std::string& key);
// A subkey's entries as the lists show them: classes as they are, users
// plain, groups in "[ ]". A missing class list ("*deny") is empty.
std::vector<std::string> FillEntryList(winreg::HKEY serverRoot, const std::string& key,
                                       const std::string& subkey);
// Switches DNS reverse lookup on (after `notice`) when a class names hosts.
void EnableDnsForHostClass(winreg::HKEY serverRoot, const std::string& cls,
                           const std::function<void()>& notice);
inline constexpr const char* kDnsNotice =
    "In order to filter by host name, DNS reverse lookup will now be enabled. This will increase the "
    "server's "
    "response time. Consider using IP address filtering instead.";
// Adds an item under the first free number from the value count plus one.
void AddListEntry(winreg::HKEY serverRoot, const std::string& key, const std::string& subkey,
                  const std::string& item, const std::function<void()>& dnsNotice);
// The subkey anew with the items as "0001" upward, in one batch.
void RewriteListEntries(winreg::HKEY serverRoot, const std::string& key, const std::string& subkey,
                        const std::vector<std::string>& items, const std::function<void()>& dnsNotice);

// Dialog 147's OK: trailing "/" removed; "That path already exists." when listed (without case).
std::string TrimPath(const std::string& path);
std::optional<std::string> NewPathRefusal(const std::string& trimmed, const std::vector<std::string>& listed);
// A class the server's matcher cannot read (a range such as 10.0.0.0/8, blanks).
using servertree::ClassRefusal;
using servertree::kClassForms;
inline constexpr const char* kReservedPathPrefix =
    "The URL path you entered contains a reserved URL Prefix. Choose another URL path and try again.";

// A new protected path: Order 1, options 0, an empty *deny, *allow "all", the realm key.
void CreateAccessPath(winreg::HKEY serverRoot, const std::string& key, const std::string& realm);
// A new publishing path: options 0 and the realm key.
void CreatePublishPath(winreg::HKEY serverRoot, const std::string& key, const std::string& realm);
void DeletePath(winreg::HKEY serverRoot, Area area, const std::string& key, const std::string& realm);
// Access Options and, for a protected path, Order.
std::uint32_t ReadOptions(winreg::HKEY serverRoot, Area area, const std::string& key);
std::uint32_t ReadOrder(winreg::HKEY serverRoot, const std::string& key);
void WriteOrder(winreg::HKEY serverRoot, const std::string& key, std::uint32_t order);

struct OptionBox {
    std::uint32_t bit;
    const char* text;  // with its "&" letter, clear of the page's others
};
inline constexpr OptionBox kAccessOptions[] = {
    {0x1, "Lo&gical OR users and class"}, {0x2, "Re&quire SSL connection"},
    {0x4, "Disable d&irectory listings"}, {0x8, "Disable e&xecutable documents"},
    {0x10, "Run in N&T user contexts"},   {0x20, "Ena&ble NTLM authentication"}};
inline constexpr OptionBox kPublishOptions[] = {{0x2, "Re&quire SSL connection"},
                                                {0x10, "Run in N&T user contexts"},
                                                {0x20, "All&ow NTLM authentication"},
                                                {0x80, "Allow e&xecutable uploads"},
                                                {0x100, "Allow &creation of directories"}};
inline constexpr std::uint32_t kNtContexts = 0x10;
inline constexpr std::uint32_t kNtlm = 0x20;

// Writes the ticked bits; bits that no box shows keep their stored state.
void WriteOptions(winreg::HKEY serverRoot, Area area, const std::string& key, std::uint32_t shown,
                  std::uint32_t ticked);

}  // namespace pelgrant
