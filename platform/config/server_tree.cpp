#include "platform/config/server_tree.h"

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
    {"", "ServerRoot", T, R, 0, kAny, 0, "/var/lib/talvern/server", true, true,
     "Folder of the server's own files; relative paths of the other values are joined to it."},
    {"", "TempDir", T, R, 0, kAny, 0, "temp", true, true,
     "Folder of temporary files (request bodies, CGI files), relative to the server root."},
    {"", "ServerAdmin", T, R, 0, kAny, 0, "webmaster@localhost", true, true,
     "Address of the administrator shown in error pages and given to CGI programs."},
    {"", "ServerName", T, R, 0, kAny, 0, "localhost", true, true,
     "Host name of the server in self-made URLs and SERVER_NAME."},
    {"", "StartupDelay", N, O, 0, kMaxStartupDelay, 0, "", false, true,
     "Milliseconds to wait before starting; larger than the range: no wait."},
    {"", "MaxUploadSize", N, O, 0, kAny, kDefaultMaxUploadSize, "", true, true,
     "Largest PUT body in bytes; a larger one gets 413 before anything is written."},
    {"", "LoadLibrary", T, R, 0, kAny, 0, "", false, true,
     "Extension modules loaded at start-up, separated by \";\"."},
    {"", "TCP Port", N, R, 0, 65535, 8080, "", false, true, "Port of plain HTTP."},
    {"", "SSL Port", N, R, 0, 65535, 8443, "", false, true, "Port of HTTPS."},
    {"", "SendTimeout", N, R, 0, kMaxSeconds, 60, "", true, true, "Seconds a send to a client may wait."},
    {"", "RecvTimeout", N, R, 0, kMaxSeconds, 60, "", true, true,
     "Seconds a receive from a client may wait."},
    {"", "MinTransferBytes", N, O, 0, kAny, 1024, "", true, true,
     "Bytes a reply waiting on its client must move in each SendTimeout seconds, and a request body in "
     "each RecvTimeout seconds; a client that moves fewer is cut off."},
    {"", "SSLHandshakeTimeout", N, O, 1, kMaxSeconds, 10, "", true, true,
     "Seconds a secure connection has from its opening to the end of its handshake; one that has not "
     "finished it by then is closed."},
    {"", "MaxConnects", N, R, 0, 0x7FFFFFFFu, 1024, "", false, true,
     "Connections open at once; beyond it clients get the busy reply (local clients still pass). One "
     "client address, the local one too, may hold at most a quarter of them (256 of the default 1024). A "
     "connection waiting on its client holds a descriptor and its buffers, not a worker."},
    {"", "RevNumber", N, R, 0, kAny, 0, "", true, true,
     "Revision of the tree: a writer adds 1 and the server reloads; bit 31 also cuts active connections."},
    {"", "KeepAlive", N, R, 0, kAny, 3, "", true, true,
     "Bits of which connections stay open between requests: 0x1 plain ones, 0x2 TLS ones too (with 0x1), "
     "0x4 those of Secure-method requests; 0: none."},
    {"", "NumInitialThreads", N, R, 1, kAny, 4, "", false, true, "Worker threads started with the server."},
    {"", "ThreadCreationThreshold", N, R, 0, kAny, 2, "", true, true,
     "Waiting connections at which the pool grows."},
    {"", "ThreadCreationIncrement", N, R, 0, kAny, 2, "", true, true,
     "Worker threads added each time the pool grows."},
    {"", "MaxThreads", N, R, 1, kAny, 32, "", true, true, "Most worker threads."},
    {"", "FreeThreadShare", N, O, 0, 90, 25, "", true, true,
     "Percent of MaxThreads that requests running a program or an extension module never take: they "
     "stay free for files and other clients, and such a request beyond the rest gets the busy reply."},
    {"", "Exact IfModSince", N, R, 0, kAny, 0, "", true, true,
     "If-Modified-Since matches only the exact time (0: not modified since then or later)."},
    {"", "WinLogSystemDate", N, R, 0, kAny, 1, "", true, true,
     "Dates of the tab-separated access log as MM/DD/YYYY hh:mm:ss (0: the locale's own form); the "
     "statistics tool needs it."},
    {"", "TooBusyMsg", T, R, 0, kAny, 0,
     "The server is too busy to answer your request. Please try again in a few moments.", true, true,
     "Text of the reply when no connection is free."},
    {"", "ExtPreDLL", T, R, 0, kAny, 0, "", false, true,
     "Module of the hook run before each request; empty: none."},
    {"", "ExtPreEntry", T, R, 0, kAny, 0, "", false, true, "Its entry point."},
    {"", "ExtErrDLL", T, R, 0, kAny, 0, "", false, true,
     "Module of the hook run for error replies; empty: none."},
    {"", "ExtErrEntry", T, R, 0, kAny, 0, "", false, true, "Its entry point."},

    {"Logs", "LogDir", T, R, 0, kAny, 0, "logs", true, true,
     "Folder of the logs, relative to the server root."},
    {"Logs", "ServerLog", T, R, 0, kAny, 0, "server.log", true, true, "The server trace log; empty: none."},
    {"Logs", "ErrorLog", T, R, 0, kAny, 0, "error.log", true, true, "The error log; empty: none."},
    {"Logs", "TransferLog", T, R, 0, kAny, 0, "access.log", true, true, "The access log; empty: none."},
    {"Logs", "LogKeepCycles", N, R, 0, kAny, 0, "", true, true,
     "Cycled files kept of each log (the oldest go at a cycle); 0: all."},
    {"Logs", "CycleSize", N, R, 0, kAny, 0, "", true, true,
     "Kilobytes at which a log is cycled; 0: never by size."},
    {"Logs", "CycleInterval", N, R, 0, kAny, 0, "", true, true,
     "When logs are cycled: 1 to 24 daily at that hour minus 1, 25 weekly, 26 monthly; 0: never by time."},
    {"Logs", "TraceFlags", N, R, 0, kAny, 0, "", true, true,
     "Bits of what the server trace log records; 0: nothing."},
    {"Logs", "DNSRevLookup", N, R, 0, kAny, 0, "", true, true,
     "Looks up client host names for the logs (1) or logs addresses (0)."},
    {"Logs", "WinLogFormat", N, R, 0, kAny, 0, "", true, true,
     "Access-log format: 0 common, 1 tab-separated (0x10: with the query), 2 combined."},
    {"Logs", "ExtLogDLL", T, R, 0, kAny, 0, "", false, true,
     "Module of the hook run for each log line; empty: none."},
    {"Logs", "ExtLogEntry", T, R, 0, kAny, 0, "", false, true, "Its entry point."},

    {"", "AnonUsername", T, NT, 0, kAny, 0, "nobody", true, true,
     "Account of anonymous requests, \"account\" or \"account:password\"."},

    {"Access\\Basic", "DefaultRealm", T, R, 0, kAny, 0, "Web Server", true, true,
     "Realm of protected paths that name none."},
    {"Access\\Basic", "NTRealmName", T, R, 0, kAny, 0, "System Accounts", true, true,
     "Realm whose users are the system's accounts."},
    {"Access\\Basic\\<path>", "Access Options", N, R, 0, kAny, 0, "", true, true,
     "Bits of one protected path: 0x1 any check passes, 0x2 HTTPS only, 0x4 no listing, 0x8 no programs, "
     "0x10 run as the client's account, 0x400 client certificate."},
    {"Access\\Basic\\<path>", "Order", N, R, 0, kAny, 0, "", true, true,
     "1: allow, then deny; else deny, then allow."},
    {"Access\\Basic\\<path>\\*allow", nullptr, L, O, 0, kAny, 0, "", true, true,
     "Addresses and host patterns let in."},
    {"Access\\Basic\\<path>\\*deny", nullptr, L, O, 0, kAny, 0, "", true, true,
     "Addresses and host patterns refused."},
    {"Access\\Publish\\<path>", "Access Options", N, R, 0, kAny, 0, "", true, true,
     "Bits of one path open to PUT and DELETE (0x80 executable files, 0x100 new folders, the rest as for "
     "Basic)."},

    {"Authentication", "ExtAuthDLL", T, R, 0, kAny, 0, "", false, true,
     "Module of the hook that checks logons; empty: none."},
    {"Authentication", "ExtAuthEntry", T, R, 0, kAny, 0, "", false, true, "Its entry point."},
    // The realm the editors select first; the server reads its own under Access\Basic.
    {"Authentication\\Basic", "DefaultRealm", T, O, 0, kAny, 0, "Web Server", true, false,
     "Realm the administration program selects first; the server reads its own under Access\\Basic."},

    {"CGI", "ConsExecName", T, R, 0, kAny, 0, "/bin/sh", true, true,
     "Read and not used: DOS programs do not run."},
    {"CGI", "ConsExecOption", T, R, 0, kAny, 0, "-c", true, true, "Read and not used."},
    {"CGI", "ConsExecOptionDebug", T, R, 0, kAny, 0, "-c", true, true, "Read and not used."},
    {"CGI", "ConsInitTemplate", T, R, 0, kAny, 0, "", true, true, "Read and not used."},
    {"CGI", "ConsExecTemplate", T, R, 0, kAny, 0, "%s", true, true, "Read and not used."},
    {"CGI", "ConsQuietCmd", T, R, 0, kAny, 0, "", true, true, "Read and not used."},
    {"CGI", "WinExecTemplate", T, R, 0, kAny, 0, "~s ~p ~v", true, true,
     "Arguments of a profile program (`WinExeMap`): ~s program, ~p profile, ~v more."},
    {"CGI", "ShellExecName", T, R, 0, kAny, 0, "*", true, true,
     "Program that runs a standard program (`ShellExeMap`); \"*\": the program itself."},
    {"CGI", "ShellExecTemplate", T, R, 0, kAny, 0, "~s ~p ~a", true, true,
     "Its arguments: ~s program, ~p path, ~a query words."},
    {"CGI", "MaxExecMinutes", N, R, 0, kAny, 5, "", true, true,
     "Minutes a program may run before its process group is killed."},
    {"CGI", "TranslateToShortNames", N, R, 0, kAny, 0, "", true, true, "Read and not used."},
    {"CGI", "OldDosShell", N, R, 0, kAny, 0, "", true, true, "Read and not used."},
    {"CGI", "NCSAExtraHeaders", N, R, 0, kAny, 1, "", true, true,
     "Request headers reach programs as HTTP_* (0: the standard header names such as Cookie, Host or "
     "Accept-Language, SHTTP-* and those of BareHeaderNames under their bare names, every other one as "
     "HTTP_*)."},
    {"CGI", "BareHeaderNames", T, O, 0, kAny, 0, "", true, true,
     "With NCSAExtraHeaders 0: more request headers that reach programs under their bare names, separated "
     "by \";\" (X-Site-Token or X_SITE_TOKEN); a name the server, the loader, a shell or a library gives a "
     "meaning is never one."},

    {"MultiHome\\URLPrefix", nullptr, L, R, 0, kAny, 0, "", true, true,
     "Identities by URL prefix: prefix to the identity's key."},
    {"MultiHome\\HostName", nullptr, L, R, 0, kAny, 0, "", true, true,
     "Identities by host name: name to the identity's key."},
    {"MultiHome\\TransferLog", nullptr, L, R, 0, kAny, 0, "", true, true,
     "Each identity's access log: path to the identity's key."},
    {"MultiHome\\AdminEmail", nullptr, L, R, 0, kAny, 0, "", true, true,
     "Each identity's administrator: address to the identity's key."},
    {"MultiHome\\AnonAccount", nullptr, L, NT, 0, kAny, 0, "", true, true,
     "Each identity's anonymous account: \"account:password\" to the identity's key."},

    {"", "TVDocsDir", T, R, 0, kAny, 0, "tvdocs", true, true,
     "Folder served as /~tvdocs/, relative to the server root."},

    {"DirIndex", "IconDir", T, R, 0, kAny, 0, "icons", true, true,
     "Folder of the listing icons, served as /~icons/."},
    {"DirIndex", "IndexDoc", T, R, 0, kAny, 0, "index.html;index.htm;default.htm", true, true,
     "Documents sent for a folder, first found, separated by \";\"."},
    {"DirIndex", "ReadmeName", T, R, 0, kAny, 0, "#readme", true, true,
     "File shown below a listing (NAME.html, .htm or .txt)."},
    {"DirIndex", "HeadingName", T, R, 0, kAny, 0, "#header", true, true,
     "File shown above a fancy listing (NAME.html, .htm or .txt)."},
    {"DirIndex", "DescriptionName", T, R, 0, kAny, 0, "#descript", true, true,
     "File of the listing's descriptions."},
    {"DirIndex", "DefaultIcon", T, R, 0, kAny, 0, "generic.gif", true, true,
     "Icon of a file of no known type."},
    {"DirIndex", "BlankIcon", T, R, 0, kAny, 0, "blank.gif", true, true,
     "Icon of the listing's heading line."},
    {"DirIndex", "SubDirIcon", T, R, 0, kAny, 0, "folder.gif", true, true, "Icon of a folder."},
    {"DirIndex", "ParDirIcon", T, R, 0, kAny, 0, "back.gif", true, true, "Icon of the parent folder."},
    {"DirIndex", "EnableIndexing", N, R, 0, kAny, 1, "", true, true,
     "Lists a folder that has no index document (0: 403)."},
    {"DirIndex", "FancyIndexing", N, R, 0, kAny, 1, "", true, true,
     "Listings with icons, sizes and dates (0: names only)."},
    {"DirIndex", "IconsAreLinks", N, R, 0, kAny, 0, "", true, true, "Icons are links too."},
    {"DirIndex", "ExtractHTML", N, R, 0, kAny, 1, "", true, true, "An HTML file's title is its description."},
    {"DirIndex", "DisplayContentType", N, R, 0, kAny, 0, "", true, true,
     "A file's content type is its description."},
    {"DirIndex", "HTML3Tables", N, R, 0, kAny, 1, "", true, true,
     "Listings as HTML tables (0: preformatted text)."},
    {"DirIndex\\IconMap", nullptr, L, R, 0, kAny, 0, "", true, true,
     "Icons by content type or \"major/*\": type to icon file."},
    {"DirIndex\\Ignore", nullptr, L, R, 0, kAny, 0, "", true, true,
     "File-name patterns a listing leaves out."},

    {"DocMap", "/", T, R, 0, kAny, 0, "docroot", true, true,
     "Folder of the document root, relative to the server root."},
    {"DocMap", nullptr, L, R, 0, kAny, 0, "", true, true, "Document folders: URL path to folder."},
    {"RedirMap", nullptr, L, R, 0, kAny, 0, "", true, true,
     "Redirections: URL path to target. A URL path ending in \"*\" matches every path it begins "
     "(else only itself); when the target ends in \"*\" too, the rest of the path is added to it."},
    {"ConsExeMap", nullptr, L, R, 0, kAny, 0, "", true, true,
     "Folders of DOS programs: URL path to folder (answered with 501)."},
    {"WinExeMap", nullptr, L, R, 0, kAny, 0, "", true, true,
     "Folders of profile programs: URL path to folder."},
    {"ShellExeMap", nullptr, L, R, 0, kAny, 0, "", true, true,
     "Folders of standard programs: URL path to folder."},
    {"AssocMap", nullptr, L, R, 0, kAny, 0, "", true, true,
     "Handlers by extension: \".ext\" to the program."},

    {"TypeMap", "", T, R, 0, kAny, 0, "text/plain", true, true,
     "Content type of a file of no known extension."},
    {"TypeMap", nullptr, L, R, 0, kAny, 0, "", true, true, "Content types: extension to type."},

    // Each image map of the configuration, read when a request names it.
    {"ImageMaps\\<path>", nullptr, L, O, 0, kAny, 0, "", true, false,
     "One image map kept in the tree: each value a line of the map (shape, URL, points)."},

    // Read by the run-mode choice and the reload protocol, not the loader.
    {"", "ServiceMode", N, O, 1, 4, 0, "", false, false,
     "Run mode: 1 service, 2 hidden quiet service, 3 tray icon, 4 service with tray icon; other: a window."},
    {"", "ConfigDone", N, O, 0, kAny, 0, "", true, false,
     "Raised by 1 once a reload is done, so that a writer can wait for it."},

    // Read by the Java bridge modules that LoadLibrary names, not by the server.
    {"Java", "ClassPath", T, O, 0, kAny, 0, "", false, false, "Class path of the bridge's normal build."},
    {"Java", "DebugClassPath", T, O, 0, kAny, 0, "", false, false, "Class path of the bridge's debug build."},
    {"Java", "SecurityManager", T, O, 0, kAny, 0, "", false, false, "Security manager class of servlets."},
    {"Java", "JDKRoot", T, O, 0, kAny, 0, "", false, false,
     "Root folder of the Java kit; without it the bridge is not set up."},
    {"Java", "MaxNativeStack", N, O, 0, kAny, 0, "", false, false, "Largest native stack of a Java thread."},
    {"Java", "MaxJavaStack", N, O, 0, kAny, 0, "", false, false, "Largest Java stack of a Java thread."},
    {"Java", "MaxJavaHeap", N, O, 0, kAny, 0, "", false, false, "Largest Java heap."},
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
    if (key.open(machine, keyPath(v.key)) == winreg::ERROR_SUCCESS &&
        readText(key.get(), v, out) == Status::Ok)
        return out;
    return fallback;
}

std::uint32_t numberOr(winreg::HKEY machine, const Value& v, std::uint32_t fallback) {
    winreg::Key key;
    std::uint32_t out = 0;
    if (key.open(machine, keyPath(v.key)) == winreg::ERROR_SUCCESS &&
        readNumber(key.get(), v, out) == Status::Ok)
        return out;
    return fallback;
}

}  // namespace servertree
