/*
 * Takes the program from its command line to open registry handles and loaded settings, and
 * supplies the number helpers that other code uses on the same trees. LoadSettings fills the
 * shared identity table, opens the keys and reads the stored settings over the defaults in
 * Settings. GetLogPath looks hosts up in that table without refreshing it itself. The recent-URL
 * list stands apart, under HKEY_CURRENT_USER.
 */
#include "sitemap/core/startup.h"

#include <cstring>

#include "platform/accesslog/log_reader.h"
#include "platform/text/ascii.h"
#include "sitemap/core/identities.h"

namespace lorvish {

// Switches match by their beginning, and of several plain words the last becomes the start URL.
// The words "-r", "alpha", "page" give machine "alpha" and startUrl "page".
CommandLine ParseCommandLine(const std::vector<std::string>& words) {
    CommandLine out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Must be tested before "-r", which "-r-" also begins with.
        if (w.rfind("-r-", 0) == 0) {
            out.askMachine = true;
        } else if (w.rfind("-r", 0) == 0 || w.rfind("/r", 0) == 0) {
            if (i + 1 == words.size()) {
                out.error = kNoMachine;
                return out;
            }
            // Takes the next word whatever it looks like, and steps past it so that it is not
            // parsed again.
            out.machine = words[++i];
        } else {
            out.startUrl = w;
        }
    }
    return out;
}

// On failure `out` keeps its value, so callers set their default first. A value longer than the
// buffer makes the query itself fail.
bool ReadNumber(winreg::HKEY key, const std::string& name, std::uint32_t& out) {
    winreg::BYTE data[4];
    winreg::DWORD type = 0, size = sizeof data;
    if (winreg::RegQueryValueEx(key, name.c_str(), nullptr, &type, data, &size) != winreg::ERROR_SUCCESS ||
        size != 4 || (type != winreg::REG_BINARY && type != winreg::REG_DWORD))
        return false;
    std::memcpy(&out, data, 4);
    return true;
}

// Stores the number's bytes in memory order, the form ReadNumber copies back.
bool WriteNumber(winreg::HKEY key, const std::string& name, std::uint32_t value) {
    return winreg::RegSetValueEx(key, name.c_str(), 0, winreg::REG_BINARY,
                                 reinterpret_cast<const winreg::BYTE*>(&value), 4) == winreg::ERROR_SUCCESS;
}

namespace {
// Asks for the size first, then for the data. `out` changes only on success, and types other than
// REG_SZ are refused.
bool readText(winreg::HKEY key, const std::string& name, std::string& out) {
    std::vector<winreg::BYTE> data;
    winreg::DWORD type = 0;
    winreg::DWORD size = 0;
    if (winreg::RegQueryValueEx(key, name.c_str(), nullptr, &type, nullptr, &size) != winreg::ERROR_SUCCESS ||
        type != winreg::REG_SZ)
        return false;
    data.resize(size);
    if (winreg::RegQueryValueEx(key, name.c_str(), nullptr, &type, data.data(), &size) !=
        winreg::ERROR_SUCCESS)
        return false;
    // Uses the size from the second query, which may be smaller than the first, then drops
    // trailing NULs so that the terminator does not become part of the text.
    std::string text(data.begin(), data.begin() + size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    out = text;
    return true;
}

// A text of the server's tree below its open root key, as the server reads it.
bool serverText(winreg::HKEY server, const servertree::Value& v, std::string& out) {
    // An empty v.key means that the value lies directly in `server`; otherwise `sub` holds the
    // subkey open while it is read.
    winreg::Key sub;
    if (*v.key && sub.open(server, v.key) != winreg::ERROR_SUCCESS) return false;
    return servertree::readText(*v.key ? sub.get() : server, v, out) == servertree::Status::Ok;
}

// Falls back to read access so that a user without write rights can still open the tree;
// `writable` tells which attempt succeeded.
bool openKey(winreg::Key& key, winreg::HKEY parent, const char* path, bool& writable) {
    writable = key.open(parent, path, winreg::KEY_ALL_ACCESS) == winreg::ERROR_SUCCESS;
    return writable || key.open(parent, path, winreg::KEY_READ) == winreg::ERROR_SUCCESS;
}

}  // namespace

std::string DefaultHomePage(winreg::HKEY server) {
    std::string name;
    if (!serverText(server, servertree::row("", "ServerName"), name) || name.empty()) name = "localhost";
    std::uint32_t port = 0;
    // A port that cannot be read counts as 0, which is not 80, so the URL then carries ":0".
    if (servertree::readNumber(server, servertree::row("", "TCP Port"), port) != servertree::Status::Ok)
        port = 0;
    std::string url = "http://" + name;
    if (port != 80) url += ":" + std::to_string(port);
    return url + "/";
}

int LoadSettings(Registry& r, Settings& s) {
    identities().EnumIdentities(r.machine);
    if (!openKey(r.server, r.machine, kServerKey, r.serverWritable)) return 1;
    r.secure.open(r.machine, kSecureKey, winreg::KEY_READ);
    // The program's own key comes from the local machine even when r.machine is a connected remote
    // root.
    if (!openKey(r.own, winreg::HKEY_LOCAL_MACHINE, kOwnKey, r.ownWritable)) return 1;
    const winreg::HKEY own = r.own.get();
    // The results are ignored on purpose of the defaults: a missing value leaves what Settings
    // already holds.
    ReadNumber(own, "OutBound", s.OutBound);
    ReadNumber(own, "DisplayImg", s.DisplayImg);
    ReadNumber(own, "InBoundVirtual", s.InBoundVirtual);
    ReadNumber(own, "InBoundDir", s.InBoundDir);
    ReadNumber(own, "ProxyPort", s.ProxyPort);
    readText(own, "ProxyHost", s.ProxyHost);
    readText(own, "HomePageURL", s.HomePageURL);
    if (s.HomePageURL.empty()) {
        // Needs r.server open, which the early return above ensures. The URL is also stored so
        // that a later start finds it, and it stays in `s` even if that write fails.
        s.HomePageURL = DefaultHomePage(r.server.get());
        r.own.setString("HomePageURL", s.HomePageURL);
    }
    return 0;
}

std::string GetLogPath(winreg::HKEY server, const std::string& host, bool perIdentity) {
    std::string root, log, dir;
    serverText(server, servertree::row("", "ServerRoot"), root);
    serverText(server, servertree::row("Logs", "TransferLog"), log);
    serverText(server, servertree::row("Logs", "LogDir"), dir);
    // The rules the server and the statistics tool use, so that one registry names one log.
    const std::string folder = accesslog::LogFolder(root, dir);
    if (perIdentity) {
        const int id = identities().FindIdentity(host);
        // An unknown host, or an identity without a log of its own, falls through to the server's
        // TransferLog.
        if (id >= 0 && !identities().row(id)->log.empty())
            return accesslog::LogFile(folder, identities().row(id)->log);
    }
    return accesslog::LogFile(folder, log);
}

// Tries every slot and skips those that cannot be read, so a gap does not hide later entries.
std::vector<std::string> RecentFileList() {
    std::vector<std::string> out;
    winreg::Key key;
    if (key.open(winreg::HKEY_CURRENT_USER, kRecentKey) != winreg::ERROR_SUCCESS) return out;
    for (int i = 1; i <= kRecentEntries; ++i) {
        std::string v;
        if (key.queryString("File " + std::to_string(i), v) == winreg::ERROR_SUCCESS) out.push_back(v);
    }
    return out;
}

// A URL already listed keeps its place. A new one goes to the front, and with ten stored the tenth
// drops out.
void AddToRecentFileList(const std::string& url) {
    std::vector<std::string> list = RecentFileList();
    for (const std::string& v : list)
        if (ascii::equalsNoCase(v, url)) return;
    list.insert(list.begin(), url);
    if (list.size() > kRecentEntries) list.resize(kRecentEntries);
    winreg::Key key;
    if (key.create(winreg::HKEY_CURRENT_USER, kRecentKey) != winreg::ERROR_SUCCESS) return;
    // The insertion shifts the older entries, so each slot is written again; slot names count from
    // 1.
    for (std::size_t i = 0; i < list.size(); ++i) key.setString("File " + std::to_string(i + 1), list[i]);
}

}  // namespace lorvish
