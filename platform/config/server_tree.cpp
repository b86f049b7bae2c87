#include "server_tree.h"

#include <stdexcept>

#include "platform/text/ascii.h"

namespace servertree {

namespace {

using winreg::BYTE;
using winreg::DWORD;

constexpr Type T = Type::Text;
constexpr Type N = Type::Number;
constexpr Type L = Type::List;
constexpr Need R = Need::Required;
constexpr Need NT = Need::RequiredOnNt;
constexpr Need O = Need::Optional;
constexpr std::uint32_t kAny = 0xFFFFFFFFu;
// Seconds that still fit in milliseconds.
constexpr std::uint32_t kMaxSeconds = 0xFFFFFFFFu / 1000;

// The defaults are those of the tree a fresh installation writes.
const Value kValues[] = {
    {"", "ServerRoot", T, R, 0, kAny, 0, "/var/lib/talvern/server"},
    {"", "TempDir", T, R, 0, kAny, 0, "temp"},
    {"", "ServerAdmin", T, R, 0, kAny, 0, "webmaster@localhost"},
    {"", "ServerName", T, R, 0, kAny, 0, "localhost"},
    {"", "StartupDelay", N, O, 0, kMaxStartupDelay, 0, "", false},
    {"", "MaxUploadSize", N, O, 0, kAny, kDefaultMaxUploadSize},
    {"", "LoadLibrary", T, R, 0, kAny, 0, "", false},
    {"", "TCP Port", N, R, 0, 65535, 8080, "", false},
    {"", "SSL Port", N, R, 0, 65535, 8443, "", false},
    {"", "SendTimeout", N, R, 0, kMaxSeconds, 60},
    {"", "RecvTimeout", N, R, 0, kMaxSeconds, 60},
    {"", "MaxConnects", N, R, 0, 0x7FFFFFFFu, 64, "", false},
    {"", "RevNumber", N, R, 0, kAny, 0},
    {"", "KeepAlive", N, R, 0, kAny, 1},
    {"", "NumInitialThreads", N, R, 1, kAny, 4, "", false},
    {"", "ThreadCreationThreshold", N, R, 0, kAny, 2},
    {"", "ThreadCreationIncrement", N, R, 0, kAny, 2},
    {"", "MaxThreads", N, R, 1, kAny, 32},
    {"", "Exact IfModSince", N, R, 0, kAny, 0},
    {"", "WinLogSystemDate", N, R, 0, kAny, 1},
    {"", "TooBusyMsg", T, R, 0, kAny, 0,
     "The server is too busy to answer your request. Please try again in a few moments."},
    {"", "ExtPreDLL", T, R, 0, kAny, 0, "", false},
    {"", "ExtPreEntry", T, R, 0, kAny, 0, "", false},
    {"", "ExtErrDLL", T, R, 0, kAny, 0, "", false},
    {"", "ExtErrEntry", T, R, 0, kAny, 0, "", false},

    {"Logs", "LogDir", T, R, 0, kAny, 0, "logs"},
    {"Logs", "ServerLog", T, R, 0, kAny, 0, "server.log"},
    {"Logs", "ErrorLog", T, R, 0, kAny, 0, "error.log"},
    {"Logs", "TransferLog", T, R, 0, kAny, 0, "access.log"},
    {"Logs", "LogKeepCycles", N, R, 0, kAny, 0},
    {"Logs", "CycleSize", N, R, 0, kAny, 0},
    {"Logs", "CycleInterval", N, R, 0, kAny, 0},
    {"Logs", "TraceFlags", N, R, 0, kAny, 0},
    {"Logs", "DNSRevLookup", N, R, 0, kAny, 0},
    {"Logs", "WinLogFormat", N, R, 0, kAny, 0},
    {"Logs", "ExtLogDLL", T, R, 0, kAny, 0, "", false},
    {"Logs", "ExtLogEntry", T, R, 0, kAny, 0, "", false},

    {"", "AnonUsername", T, NT, 0, kAny, 0, "nobody"},

    {"Access\\Basic", "DefaultRealm", T, R, 0, kAny, 0, "Web Server"},
    {"Access\\Basic", "NTRealmName", T, R, 0, kAny, 0, "System Accounts"},
    {"Access\\Basic\\<path>", "Access Options", N, R, 0, kAny, 0},
    {"Access\\Basic\\<path>", "Order", N, R, 0, kAny, 0},
    {"Access\\Basic\\<path>\\*allow", nullptr, L, O},
    {"Access\\Basic\\<path>\\*deny", nullptr, L, O},
    {"Access\\Publish\\<path>", "Access Options", N, R, 0, kAny, 0},

    {"Authentication", "ExtAuthDLL", T, R, 0, kAny, 0, "", false},
    {"Authentication", "ExtAuthEntry", T, R, 0, kAny, 0, "", false},
    // The realm the editors select first; the server reads its own under Access\Basic.
    {"Authentication\\Basic", "DefaultRealm", T, O, 0, kAny, 0, "Web Server", true, false},

    {"CGI", "ConsExecName", T, R, 0, kAny, 0, "/bin/sh"},
    {"CGI", "ConsExecOption", T, R, 0, kAny, 0, "-c"},
    {"CGI", "ConsExecOptionDebug", T, R, 0, kAny, 0, "-c"},
    {"CGI", "ConsInitTemplate", T, R, 0, kAny, 0, ""},
    {"CGI", "ConsExecTemplate", T, R, 0, kAny, 0, "%s"},
    {"CGI", "ConsQuietCmd", T, R, 0, kAny, 0, ""},
    {"CGI", "WinExecTemplate", T, R, 0, kAny, 0, "~s ~p ~v"},
    {"CGI", "ShellExecName", T, R, 0, kAny, 0, "*"},
    {"CGI", "ShellExecTemplate", T, R, 0, kAny, 0, "~s ~p ~a"},
    {"CGI", "MaxExecMinutes", N, R, 0, kAny, 5},
    {"CGI", "TranslateToShortNames", N, R, 0, kAny, 0},
    {"CGI", "OldDosShell", N, R, 0, kAny, 0},
    {"CGI", "NCSAExtraHeaders", N, R, 0, kAny, 1},

    {"MultiHome\\URLPrefix", nullptr, L, R},
    {"MultiHome\\HostName", nullptr, L, R},
    {"MultiHome\\TransferLog", nullptr, L, R},
    {"MultiHome\\AdminEmail", nullptr, L, R},
    {"MultiHome\\AnonAccount", nullptr, L, NT},

    {"", "TVDocsDir", T, R, 0, kAny, 0, "tvdocs"},

    {"DirIndex", "IconDir", T, R, 0, kAny, 0, "icons"},
    {"DirIndex", "IndexDoc", T, R, 0, kAny, 0, "index.html;index.htm;default.htm"},
    {"DirIndex", "ReadmeName", T, R, 0, kAny, 0, "#readme"},
    {"DirIndex", "HeadingName", T, R, 0, kAny, 0, "#header"},
    {"DirIndex", "DescriptionName", T, R, 0, kAny, 0, "#descript"},
    {"DirIndex", "DefaultIcon", T, R, 0, kAny, 0, "generic.gif"},
    {"DirIndex", "BlankIcon", T, R, 0, kAny, 0, "blank.gif"},
    {"DirIndex", "SubDirIcon", T, R, 0, kAny, 0, "folder.gif"},
    {"DirIndex", "ParDirIcon", T, R, 0, kAny, 0, "back.gif"},
    {"DirIndex", "EnableIndexing", N, R, 0, kAny, 1},
    {"DirIndex", "FancyIndexing", N, R, 0, kAny, 1},
    {"DirIndex", "IconsAreLinks", N, R, 0, kAny, 0},
    {"DirIndex", "ExtractHTML", N, R, 0, kAny, 1},
    {"DirIndex", "DisplayContentType", N, R, 0, kAny, 0},
    {"DirIndex", "HTML3Tables", N, R, 0, kAny, 1},
    {"DirIndex\\IconMap", nullptr, L, R},
    {"DirIndex\\Ignore", nullptr, L, R},

    {"DocMap", "/", T, R, 0, kAny, 0, "docroot"},
    {"DocMap", nullptr, L, R},
    {"RedirMap", nullptr, L, R},
    {"ConsExeMap", nullptr, L, R},
    {"WinExeMap", nullptr, L, R},
    {"ShellExeMap", nullptr, L, R},
    {"AssocMap", nullptr, L, R},

    {"TypeMap", "", T, R, 0, kAny, 0, "text/plain"},
    {"TypeMap", nullptr, L, R},

    // Each image map of the configuration, read when a request names it.
    {"ImageMaps\\<path>", nullptr, L, O, 0, kAny, 0, "", true, false},

    // Read by the run-mode choice and the reload protocol, not the loader.
    {"", "ServiceMode", N, O, 1, 4, 0, "", false, false},
    {"", "ConfigDone", N, O, 0, kAny, 0, "", true, false},
};

bool sameName(const char* a, std::string_view b) { return a && ascii::equalsNoCase(a, b); }

// The value's bytes and type; false when it cannot be read.
bool query(winreg::HKEY key, const char* name, DWORD& type, std::vector<BYTE>& data) {
    DWORD size = 0;
    if (winreg::RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != winreg::ERROR_SUCCESS)
        return false;
    data.assign(size, 0);
    if (size == 0) return true;
    if (winreg::RegQueryValueEx(key, name, nullptr, &type, data.data(), &size) != winreg::ERROR_SUCCESS)
        return false;
    data.resize(size);
    return true;
}

constexpr std::size_t kMaxTextBytes = 1023;

}  // namespace

std::span<const Value> values() { return kValues; }

const Value* find(std::string_view key, std::string_view name) {
    for (const Value& v : kValues)
        if (ascii::equalsNoCase(v.key, key) && sameName(v.name, name)) return &v;
    return nullptr;
}

const Value& row(std::string_view key, std::string_view name) {
    if (const Value* v = find(key, name)) return *v;
    throw std::logic_error("no row for \"" + std::string(name) + "\" in \"" + std::string(key) + "\"");
}

const Value* findList(std::string_view key) {
    for (const Value& v : kValues)
        if (!v.name && v.type == Type::List && ascii::equalsNoCase(v.key, key)) return &v;
    return nullptr;
}

const Value& list(std::string_view key) {
    if (const Value* v = findList(key)) return *v;
    throw std::logic_error("no list row for \"" + std::string(key) + "\"");
}

std::string keyPath(std::string_view key) {
    std::string path = kRootKey;
    if (!key.empty()) path.append("\\").append(key);
    return path;
}

Status readText(winreg::HKEY key, const Value& v, std::string& out) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!query(key, v.name, type, data)) return Status::Missing;
    if (type != winreg::REG_SZ) return Status::WrongType;
    std::size_t n = data.size();
    while (n > 0 && data[n - 1] == 0) --n;
    if (n > kMaxTextBytes) return Status::TooLong;
    out.assign(reinterpret_cast<const char*>(data.data()), n);
    return Status::Ok;
}

Status readNumber(winreg::HKEY key, const Value& v, std::uint32_t& out) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!query(key, v.name, type, data)) return Status::Missing;
    if (type != winreg::REG_BINARY && type != winreg::REG_DWORD) return Status::WrongType;
    if (data.size() > 4) return Status::TooLong;
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < data.size(); ++i) n |= std::uint32_t{data[i]} << (8 * i);
    out = n;
    return n < v.low || n > v.high ? Status::OutOfRange : Status::Ok;
}

Status readMultiText(winreg::HKEY key, const Value& v, std::vector<std::string>& out) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!query(key, v.name, type, data)) return Status::Missing;
    if (type != winreg::REG_MULTI_SZ) return Status::WrongType;
    out.clear();
    std::string cur;
    for (BYTE b : data) {
        if (b != 0) {
            cur += static_cast<char>(b);
        } else if (cur.empty()) {
            break;  // the empty text that ends the list
        } else {
            out.push_back(std::move(cur));
            cur.clear();
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return Status::Ok;
}

std::string textOr(winreg::HKEY machine, const Value& v, std::string fallback) {
    winreg::Key key;
    std::string out;
    if (key.open(machine, keyPath(v.key)) == winreg::ERROR_SUCCESS && readText(key.get(), v, out) == Status::Ok)
        return out;
    return fallback;
}

std::uint32_t numberOr(winreg::HKEY machine, const Value& v, std::uint32_t fallback) {
    winreg::Key key;
    std::uint32_t out = 0;
    if (key.open(machine, keyPath(v.key)) == winreg::ERROR_SUCCESS && readNumber(key.get(), v, out) == Status::Ok)
        return out;
    return fallback;
}

}  // namespace servertree
