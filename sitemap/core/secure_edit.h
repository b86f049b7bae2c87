// The Secure HTTP settings as a link's Secure HTTP page edits them: the
// entries whose paths cover the link, the style each names, and the styles
// themselves. Every change is written at once.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "sitemap/core/secure.h"

namespace lorvish {

inline constexpr const char* kKeldorKey = "Software\\Ostrel\\Keldor\\CurrentVersion";
inline constexpr const char* kStyleCaption = "Saving SHTTP Style";
inline constexpr const char* kStyleExists = "There is already an SHTTP style with this name. Overwrite it?";
inline constexpr const char* kNoCryptStyles = "Could not open SHTTP CryptStyles";
inline constexpr const char* kNoStyleKey = "Could not write SHTTP style key";
inline constexpr const char* kNoStyleKeys = "Could not write SHTTP style keys";
inline constexpr const char* kNoStyleValues = "Could not write SHTTP style values";

// The Sefrane key below `machine` for writing; a closed key when it cannot be opened.
winreg::Key OpenSecureHttpKeyForEdit(winreg::HKEY machine);

// The identity's prefix (with identities) and the directory, then the file.
std::string SecurePagePath(const std::string& identityPrefix, const std::string& directory,
                           const std::string& file);
// Entry names of CryptSettings that are prefixes of `pagePath` (without
// case), sorted without case: the last is the most specific.
std::vector<std::string> SecurePaths(winreg::HKEY sefrane, const std::string& pagePath);
std::vector<std::string> SecureStyles(winreg::HKEY sefrane);
// The entry's style, or empty.
std::string PathStyle(winreg::HKEY sefrane, const std::string& path);
bool SetPathStyle(winreg::HKEY sefrane, const std::string& path, const std::string& style);
bool DeletePathStyle(winreg::HKEY sefrane, const std::string& path);

struct SecureStyle {
    std::string name, identity;
    // Request, then response: encrypt, authenticate, sign.
    Choice request[3] = {Choice::Can, Choice::Can, Choice::Can};
    Choice response[3] = {Choice::Can, Choice::Can, Choice::Can};
    std::string requestExtra, responseExtra;
};
// The certificate identities a style may name (DNShadow), in stored order.
std::vector<std::string> StyleIdentities(winreg::HKEY machine);
SecureStyle LoadStyle(winreg::HKEY sefrane, const std::string& name);
// A name that can be a style's key: not empty, no backslash, no line break, not too long.
bool StyleNameAcceptable(const std::string& name);

enum class StyleSave { saved, exists, noStyles, noStyleKey, noDirectionKeys, noValues };
// The style's two directions, PrivEnh, Identity and Extra each. A new style
// whose name is taken gives `exists` and writes nothing unless `overwrite`.
StyleSave SaveStyle(winreg::HKEY sefrane, const SecureStyle& style, bool isNew, bool overwrite);
// The message of a failed save, or null.
const char* StyleSaveMessage(StyleSave result);

}  // namespace lorvish
