/*
 * Edits the style a path has in CryptSettings and the rules a style has in CryptStyles. LoadStyle
 * fills a SecureStyle through the readers of secure.h and SaveStyle writes one back, both keeping
 * the three choices in the order of kOrder. Nothing is cached, so each call works on the registry
 * as it stands. Failures come back as empty results, false or a StyleSave value, which
 * StyleSaveMessage turns into text.
 */
#include "sitemap/core/secure_edit.h"

#include <algorithm>

#include "platform/text/ascii.h"
#include "sitemap/core/startup.h"

namespace lorvish {

using namespace winreg;

namespace {

// Slot order of the request and response arrays in SecureStyle; privEnh relies on the same order.
constexpr Enhancement kOrder[3] = {kEncrypt, kAuthenticate, kSign};

void sortNoCase(std::vector<std::string>& v) {
    std::stable_sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) {
        return ascii::toLower(a) < ascii::toLower(b);
    });
}

// MakePrivEnh takes sign before authenticate, hence c[2] before c[1]. The slots {Must, Cannot,
// Can} give 0x00001 | 0x00200 | 0x40000 = 0x40201.
std::uint32_t privEnh(const Choice (&c)[3]) { return MakePrivEnh(c[0], c[2], c[1]); }

bool setText(HKEY key, const char* name, const std::string& value) {
    // The size counts the terminating zero, which REG_SZ data has to include.
    return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

// In the order the values are written; the first failure ends the save. The
// toolkit's own tree keeps PrivEnh as a REG_DWORD, unlike the server's numbers.
bool writeDirection(HKEY key, std::uint32_t bits, const std::string& identity, const std::string& extra) {
    return RegSetValueEx(key, "PrivEnh", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bits), sizeof bits) ==
               ERROR_SUCCESS &&
           setText(key, "Identity", identity) && setText(key, "Extra", extra);
}

}  // namespace

Key OpenSecureHttpKeyForEdit(HKEY machine) {
    Key key;
    key.open(machine, kSecureKey, KEY_ALL_ACCESS);
    return key;
}

std::string SecurePagePath(const std::string& identityPrefix, const std::string& directory,
                           const std::string& file) {
    // No separator is added, so the parts must bring their own slashes.
    return identityPrefix + directory + file;
}

std::vector<std::string> SecurePaths(HKEY sefrane, const std::string& pagePath) {
    std::vector<std::string> out;
    Key settings;
    if (!sefrane || settings.open(sefrane, "CryptSettings") != ERROR_SUCCESS) return out;
    // Keeps the value names that pagePath begins with, without case: for "/docs/a.html", "/" and
    // "/Docs/" stay and "/img/" goes. As all are beginnings of one path, the sort below puts them
    // from shortest to longest.
    for (const std::string& name : settings.valueNames())
        if (!name.empty() && name.size() <= 1024 && ascii::startsWithNoCase(pagePath, name))
            out.push_back(name);
    sortNoCase(out);
    return out;
}

std::vector<std::string> SecureStyles(HKEY sefrane) {
    Key styles;
    if (!sefrane || styles.open(sefrane, "CryptStyles") != ERROR_SUCCESS) return {};
    std::vector<std::string> out = styles.subkeys();
    sortNoCase(out);
    return out;
}

// Looks at this exact path, with no climb to parent folders as in ReadSecureSettings, so an empty
// result means no readable style of its own.
std::string PathStyle(HKEY sefrane, const std::string& path) {
    Key settings;
    std::vector<BYTE> data;
    DWORD type = 0;
    std::string style;
    if (!sefrane || settings.open(sefrane, "CryptSettings") != ERROR_SUCCESS ||
        settings.query(path, data, &type) != ERROR_SUCCESS || type != REG_SZ ||
        settings.queryString(path, style) != ERROR_SUCCESS)
        return {};
    return style;
}

bool SetPathStyle(HKEY sefrane, const std::string& path, const std::string& style) {
    // No path chosen, or no style: nothing to write.
    if (!sefrane || path.empty() || style.empty()) return false;
    Key settings;
    // create makes CryptSettings when it is missing, so that the first path can be saved; a style
    // already set for the path is replaced.
    return settings.create(sefrane, "CryptSettings") == ERROR_SUCCESS &&
           settings.setString(path, style) == ERROR_SUCCESS;
}

// Once its value is gone, the path takes the style of its nearest parent folder that has one. A
// path without a value of its own gives false.
bool DeletePathStyle(HKEY sefrane, const std::string& path) {
    Key settings;
    return sefrane && settings.open(sefrane, "CryptSettings", KEY_ALL_ACCESS) == ERROR_SUCCESS &&
           RegDeleteValue(settings.get(), path.c_str()) == ERROR_SUCCESS;
}

std::vector<std::string> StyleIdentities(HKEY machine) {
    std::vector<std::string> out;
    Key keldor;
    std::vector<BYTE> data;
    DWORD type = 0;
    if (keldor.open(machine, kKeldorKey) != ERROR_SUCCESS ||
        keldor.query("DNShadow", data, &type) != ERROR_SUCCESS || type != REG_MULTI_SZ || data.size() <= 2)
        return out;
    if (data.size() > 4096) data.resize(4096);
    std::string item;
    // Splits at zero bytes until an empty item ends the list: "ab", 0, "c", 0, 0 gives "ab" and
    // "c".
    for (BYTE b : data) {
        if (b != 0) {
            item += static_cast<char>(b);
            continue;
        }
        if (item.empty()) break;
        out.push_back(item);
        item.clear();
    }
    // Data without a final zero, as after a cut at 4096 bytes, still yields its last item.
    if (!item.empty()) out.push_back(item);
    return out;
}

// A style that has no key loads as Can throughout, with empty texts.
SecureStyle LoadStyle(HKEY sefrane, const std::string& name) {
    SecureStyle s;
    s.name = name;
    const std::uint32_t request = ReadSecureStyle(name, "Request", sefrane);
    const std::uint32_t response = ReadSecureStyle(name, "Response", sefrane);
    for (int i = 0; i < 3; ++i) {
        s.request[i] = ReadChoice(request, kOrder[i]);
        s.response[i] = ReadChoice(response, kOrder[i]);
    }
    // SaveStyle writes the same identity under both directions, so reading Request is enough.
    s.identity = ReadStyleIdentity(name, "Request", sefrane).value_or("");
    s.requestExtra = ReadStyleExtra(name, "Request", sefrane).value_or("");
    s.responseExtra = ReadStyleExtra(name, "Response", sefrane).value_or("");
    return s;
}

bool StyleNameAcceptable(const std::string& name) { return validKeyName(name); }

StyleSave SaveStyle(HKEY sefrane, const SecureStyle& style, bool isNew, bool overwrite) {
    Key styles;
    if (!sefrane || styles.open(sefrane, "CryptStyles", KEY_ALL_ACCESS) != ERROR_SUCCESS)
        return StyleSave::noStyles;
    if (!StyleNameAcceptable(style.name)) return StyleSave::noStyleKey;
    // Only a new style can end in `exists`; calling again with overwrite set goes past this test.
    if (isNew && !overwrite) {
        Key existing;
        if (existing.open(styles.get(), style.name) == ERROR_SUCCESS) return StyleSave::exists;
    }
    Key key, request, response;
    // create opens a key that is already there, so an edited style is written over in place. A
    // later failure does not undo the steps before it.
    if (key.create(styles.get(), style.name) != ERROR_SUCCESS) return StyleSave::noStyleKey;
    if (request.create(key.get(), "Request") != ERROR_SUCCESS ||
        response.create(key.get(), "Response") != ERROR_SUCCESS)
        return StyleSave::noDirectionKeys;
    if (!writeDirection(request.get(), privEnh(style.request), style.identity, style.requestExtra) ||
        !writeDirection(response.get(), privEnh(style.response), style.identity, style.responseExtra))
        return StyleSave::noValues;
    return StyleSave::saved;
}

const char* StyleSaveMessage(StyleSave result) {
    switch (result) {
        case StyleSave::noStyles:
            return kNoCryptStyles;
        case StyleSave::noStyleKey:
            return kNoStyleKey;
        case StyleSave::noDirectionKeys:
            return kNoStyleKeys;
        case StyleSave::noValues:
            return kNoStyleValues;
        // saved and exists have no message, so callers must expect null.
        default:
            return nullptr;
    }
}

}  // namespace lorvish
