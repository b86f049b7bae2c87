/*
 * Finds in the registry which style a URL path has and what that style asks for. CryptSettings
 * maps paths to style names; CryptStyles holds a Request and a Response key for a style. The name
 * found by ReadSecureSettings goes to the style readers, and the bits from ReadSecureStyle go to
 * ReadChoice. A null handle or a failed open gives the reader's "none" result.
 */
#include "sitemap/core/secure.h"

#include "sitemap/core/startup.h"

namespace lorvish {

namespace {
// Three groups of bits, 8 apart, each shifted by the Enhancement value: Must encrypt, Can sign and
// Cannot authenticate give 0x00001 | 0x00200 | 0x40000 = 0x40201.
constexpr std::uint32_t kMust = 0x00001, kCan = 0x00100, kCannot = 0x10000;

std::uint32_t bitsOf(Choice c, int shift) {
    return (c == Choice::Must ? kMust : c == Choice::Can ? kCan : kCannot) << shift;
}

std::optional<std::string> styleText(const std::string& style, const std::string& direction,
                                     winreg::HKEY sefrane, const char* name) {
    winreg::Key key;
    if (!sefrane || key.open(sefrane, "CryptStyles\\" + style + "\\" + direction) != winreg::ERROR_SUCCESS)
        return std::nullopt;
    std::string text;
    winreg::DWORD type = 0;
    std::vector<winreg::BYTE> data;
    if (key.query(name, data, &type) != winreg::ERROR_SUCCESS || type != winreg::REG_SZ) return std::nullopt;
    if (key.queryString(name, text) != winreg::ERROR_SUCCESS || text.empty() || text.size() >= 1024)
        return std::nullopt;
    return text;
}
}  // namespace

std::uint32_t MakePrivEnh(Choice encrypt, Choice sign, Choice authenticate) {
    return bitsOf(encrypt, kEncrypt) | bitsOf(sign, kSign) | bitsOf(authenticate, kAuthenticate);
}

Choice ReadChoice(std::uint32_t privEnh, Enhancement which) {
    if (privEnh & (kMust << which)) return Choice::Must;
    if (privEnh & (kCannot << which)) return Choice::Cannot;
    // A PrivEnh of 0, as from a missing style, ends here for each enhancement.
    return Choice::Can;
}

winreg::Key OpenSecureHttpKey(winreg::HKEY machine) {
    winreg::Key key;
    key.open(machine, kSecureKey, winreg::KEY_READ);
    return key;
}

bool ReadSecureSettings(const std::string& path, std::string& style, winreg::HKEY sefrane) {
    winreg::Key settings;
    if (!sefrane || settings.open(sefrane, "CryptSettings") != winreg::ERROR_SUCCESS) return false;
    std::string p = path.empty() ? "/" : path;
    // Tries the path, then its parent folders: "/a/b/c.html", "/a/b/", "/a/", "/". A value that is
    // not REG_SZ, is empty or has 1024 bytes or more counts as absent, and the climb goes on.
    for (;;) {
        winreg::DWORD type = 0;
        std::vector<winreg::BYTE> data;
        std::string found;
        if (settings.query(p, data, &type) == winreg::ERROR_SUCCESS && type == winreg::REG_SZ &&
            settings.queryString(p, found) == winreg::ERROR_SUCCESS && !found.empty() &&
            found.size() < 1024) {
            style = found;
            return true;
        }
        // Stopping at the root also keeps size() - 2 below from wrapping for "/".
        if (p == "/" || p.empty()) return false;
        // Back to the parent folder, keeping its final '/'.
        const std::size_t cut = p.back() == '/' ? p.rfind('/', p.size() - 2) : p.rfind('/');
        if (cut == std::string::npos) return false;
        // The search passed over a final '/', so p gets shorter each time and the loop ends.
        p.resize(cut + 1);
    }
}

std::uint32_t ReadSecureStyle(const std::string& style, const std::string& direction, winreg::HKEY sefrane) {
    winreg::Key key;
    if (!sefrane || key.open(sefrane, "CryptStyles\\" + style + "\\" + direction) != winreg::ERROR_SUCCESS)
        return 0;
    std::uint32_t v = 0;
    return ReadNumber(key.get(), "PrivEnh", v) ? v : 0;
}

std::optional<std::string> ReadStyleIdentity(const std::string& style, const std::string& direction,
                                             winreg::HKEY sefrane) {
    return styleText(style, direction, sefrane, "Identity");
}

std::optional<std::string> ReadStyleExtra(const std::string& style, const std::string& direction,
                                          winreg::HKEY sefrane) {
    return styleText(style, direction, sefrane, "Extra");
}

}  // namespace lorvish
