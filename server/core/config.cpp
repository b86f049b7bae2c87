// Reads the server's registry tree into g_config.
#include "server/core/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/config/server_tree.h"
#include "platform/text/ascii.h"
#include "platform/urlmap/site_files.h"
#include "server/core/errors.h"
#include "server/core/events.h"
#include "server/core/hooks.h"
#include "server/core/process.h"
#include "server/core/trace.h"

using namespace winreg;

namespace {

struct Published {
    std::mutex lock;
    std::shared_ptr<Config> config = std::make_shared<Config>();
    std::atomic<Config*> raw{config.get()};
};

// Never destroyed: threads that outlive main's statics may still read it.
Published& published() {
    static Published* p = new Published;
    return *p;
}

thread_local Config* t_config = nullptr;
// The record of this thread's last outermost default hold. While nothing
// new is published, the next one takes it again without the publishing
// lock and the shared count, which every worker would touch each request.
thread_local std::shared_ptr<Config> t_last;

}  // namespace

Config& current_config() {
    if (Config* c = t_config) return *c;
    return *published().raw.load(std::memory_order_acquire);
}

std::shared_ptr<Config> published_config() {
    Published& p = published();
    std::lock_guard<std::mutex> lock(p.lock);
    return p.config;
}

void publish_config(std::shared_ptr<Config> next) {
    Published& p = published();
    std::shared_ptr<Config> old;
    {
        std::lock_guard<std::mutex> lock(p.lock);
        old = std::move(p.config);
        p.config = std::move(next);
        p.raw.store(p.config.get(), std::memory_order_release);
    }
    // `old` is released here, outside the lock; holders keep it alive.
}

ConfigHold::ConfigHold() : previous_(t_config) {
    if (previous_) {
        held_ = published_config();
        t_config = held_.get();
        return;
    }
    // Only outermost holds replace t_last, so it lives until this one ends.
    if (t_last.get() != published().raw.load(std::memory_order_acquire)) t_last = published_config();
    t_config = t_last.get();
}

ConfigHold::ConfigHold(std::shared_ptr<Config> config) : held_(std::move(config)), previous_(t_config) {
    t_config = held_.get();
}

ConfigHold::~ConfigHold() {
    t_config = previous_;
    // A record no longer published is let go at once.
    if (!previous_ && !held_ && t_last.get() != published().raw.load(std::memory_order_acquire))
        t_last.reset();
}

namespace {

constexpr std::uint32_t EVENT_REGISTRY_DATA = 0xEFEE1F44;
constexpr std::uint32_t EVENT_MISSING_DIRECTORY = 0xEFEE1F45;
constexpr std::uint32_t EVENT_CONFIG_RELOADED = 0x6FEE07DB;
constexpr DWORD MAX_LIST_BYTES = 1023;

std::string format_text(const char* format, const char* arg) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, arg);
    return buf;
}

void trace_line(const std::string& text) {
    if (!text.empty() && text.back() == '\n')
        trace("%s", text.c_str());
    else
        trace("%s\n", text.c_str());
}

// A log name is a file of the log folder: an absolute path or a ".." part
// would have the server write wherever the tree's writer points it.
bool log_name_leaves_folder(const std::string& name) {
    if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find_first_of("/\\", start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
            return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// A refused name leaves no such log, said in the trace and the error log.
bool log_name_kept(Config& c, std::string& value, const std::string& setting) {
    if (value.empty() || !log_name_leaves_folder(value)) return true;
    const std::string line =
        "Log name \"" + value + "\" of " + setting + " leaves the log folder; that log is not written.";
    trace_line(line);
    c.refused_logs.push_back(line);
    value.clear();
    return false;
}

thread_local bool close_key_on_fatal_flag = false;

[[noreturn]] void value_fatal(const std::string& message, HKEY key) {
    if (key && close_key_on_fatal_flag) RegCloseKey(key);
    registry_fatal(EVENT_REGISTRY_DATA, message);
}

// A REG_SZ string without its terminating NULs.
std::string sz_text(const std::vector<BYTE>& data) {
    std::size_t n = data.size();
    while (n > 0 && data[n - 1] == 0) --n;
    return std::string(reinterpret_cast<const char*>(data.data()), n);
}

// Query a value into `data` with its type; false when it cannot be read.
bool query_value(HKEY key, const char* name, DWORD& type, std::vector<BYTE>& data) {
    DWORD size = 0;
    LONG rc = RegQueryValueEx(key, name, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return false;
    data.assign(size, 0);
    if (size == 0) return true;
    rc = RegQueryValueEx(key, name, nullptr, &type, data.data(), &size);
    if (rc != ERROR_SUCCESS) return false;
    data.resize(size);
    return true;
}

// One row of the tree's table from its open key, with the server's texts.
std::string text_value(HKEY key, const servertree::Value& v) {
    std::string text;
    switch (servertree::readText(key, v, text)) {
        case servertree::Status::Ok:
            return text;
        case servertree::Status::WrongType:
            value_fatal(format_text("Wrong type of data in registry for \"%s\".", v.name), key);
        default:
            value_fatal(format_text("Bad or missing data \"%s\" in registry.", v.name), key);
    }
}

std::uint32_t number_value(HKEY key, const servertree::Value& v) {
    std::uint32_t n = 0;
    switch (servertree::readNumber(key, v, n)) {
        case servertree::Status::Ok:
            return n;
        case servertree::Status::WrongType:
            value_fatal(format_text("Wrong type of registry data for \"%s\".\n", v.name), key);
        // Outside its range the server would listen on another port, never
        // answer, or wrap a time-out.
        case servertree::Status::OutOfRange:
            value_fatal(format_text("Bad or missing data \"%s\" in registry.", v.name), nullptr);
        default:
            value_fatal(format_text("Missing registry data for \"%s\".", v.name), key);
    }
}

// A value outside the table, as the exported readers are asked for.
servertree::Value any_row(const char* name, servertree::Type type) {
    return {"", name, type, servertree::Need::Required};
}

// A key of the tree, open while it lives; a missing key stops the server.
struct OpenKey {
    HKEY h = nullptr;
    explicit OpenKey(std::string_view key) : h(OpenRegKey(servertree::keyPath(key).c_str())) {}
    OpenKey(const OpenKey&) = delete;
    ~OpenKey() {
        if (h) RegCloseKey(h);
    }
};

// Settings hold POSIX paths: absolute means a leading "/".
bool is_absolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

void strip_trailing(std::string& s) {
    if (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
}

// An icon or tvdocs folder gets one mapping per distinct URL prefix, or the
// bare URL without identities.
void add_special_mappings(const std::string& suffix, const std::string& folder) {
    auto& prefixes = g_config.identities.url_prefixes;
    if (prefixes.empty()) {
        g_config.url_maps.push_back({suffix, folder, KIND_DOC_MAP});
        g_config.url_maps.back().url.pop_back();
        return;
    }
    std::vector<std::string> seen;
    for (const auto& p : prefixes) {
        bool dup = false;
        for (const auto& s : seen)
            if (ascii::compareNoCase(s.c_str(), p.name.c_str()) == 0) dup = true;
        if (dup) continue;
        seen.push_back(p.name);
        std::string url = p.name + suffix;
        url.pop_back();
        g_config.url_maps.push_back({url, folder, KIND_DOC_MAP});
    }
}

void add_url_map(const std::string& url_in, const std::string& folder_in, int kind) {
    std::string folder = slashes(folder_in);
    if (!is_absolute(folder))
        folder = (kind == KIND_DOC_MAP ? g_config.doc_root : g_config.server_root) + "/" + folder;
    std::string url = url_in;
    strip_trailing(folder);
    strip_trailing(url);
    g_config.url_maps.push_back({url, folder, kind});
}

void split_account(const std::string& data, std::string& account, std::string& password) {
    auto colon = data.find(':');
    account = data.substr(0, colon);
    password = colon == std::string::npos ? std::string() : data.substr(colon + 1);
}

// Enumerates a key's values and files each by `kind`.
void load_access_values(HKEY key, int kind, access_entry* entry) {
    for (DWORD i = 0;; ++i) {
        char name[MAX_LIST_BYTES + 1];
        DWORD cch = sizeof name;
        BYTE data[MAX_LIST_BYTES + 1];
        DWORD cb = MAX_LIST_BYTES;
        DWORD type = 0;
        if (RegEnumValue(key, i, name, &cch, nullptr, &type, data, &cb) != ERROR_SUCCESS) break;
        std::string n(name, cch);
        std::vector<BYTE> raw(data, data + cb);
        std::string v = sz_text(raw);
        switch (kind) {
            case KIND_DOC_MAP:
                if (n == "/") break;
                add_url_map(n, v, kind);
                break;
            case KIND_DOS_CGI:
            case KIND_WIN_CGI:
            case KIND_SHELL_CGI:
                add_url_map(n, v, kind);
                break;
            case KIND_REDIRECT:
                if (!n.empty() && !v.empty()) g_config.redirects.push_back({n, v});
                break;
            case KIND_ICON_MAP:
                g_config.icon_map.push_back({n, v});
                break;
            case KIND_IGNORE:
                g_config.ignore_list.push_back(v);
                break;
            case KIND_ALLOW:
                if (entry->allow.size() >= MAX_ACCESS_PATTERNS)
                    config_fatal("Exceeded IP/Host filtering \"allow\" limit on path %s.",
                                 entry->path.c_str());
                entry->allow.push_back(v);
                break;
            case KIND_DENY:
                if (entry->deny.size() >= MAX_ACCESS_PATTERNS)
                    config_fatal("Exceeded IP/Host filtering \"deny\" limit on path %s.",
                                 entry->path.c_str());
                entry->deny.push_back(v);
                break;
            case KIND_REALM:
                entry->users_groups.push_back(v);
                break;
            case KIND_URL_PREFIX: {
                std::string p = v;
                if (!p.empty() && p.back() == '/') p.pop_back();
                g_config.identities.url_prefixes.push_back({p, n});
                break;
            }
            case KIND_HOST_NAME:
                g_config.identities.host_names.push_back({v, n});
                break;
            case KIND_IDENTITY_LOG: {
                std::string name = v;
                if (!log_name_kept(g_config, name, "MultiHome\\TransferLog\\" + n) || name.empty()) break;
                g_config.identities.access_logs.push_back({config_path(name, g_config.log_dir), n});
                break;
            }
            case KIND_ADMIN_EMAIL:
                g_config.identities.admin_emails.push_back({v, n});
                break;
            case KIND_ANON_ACCOUNT: {
                std::string account, password;
                split_account(v.empty() ? g_config.anon_username : v, account, password);
                g_config.identities.anon_accounts.push_back({account, n});
                g_config.identities.anon_passwords.push_back({password, n});
                break;
            }
            case KIND_ASSOC:
                g_config.associations.push_back({n, v});
                break;
            default:
                break;
        }
    }
}

// The protected paths of Access\Basic, each a subkey of `basic`; the realms
// of the key itself are read already.
void load_basic_entries(HKEY basic) {
    g_config.access_entries.clear();
    g_config.access_entries.reserve(64);
    for (const auto& path : subkeyNames(basic)) {
        Key k;
        if (k.open(basic, path) != ERROR_SUCCESS) continue;
        access_entry e;
        e.path = path;
        if (e.path.empty() || e.path.back() != '/') e.path += '/';
        e.options = number_value(k.get(), servertree::row("Access\\Basic\\<path>", "Access Options"));
        e.order = static_cast<int>(number_value(k.get(), servertree::row("Access\\Basic\\<path>", "Order")));
        e.auth_type = "Basic";
        for (const auto& child : subkeyNames(k.get())) {
            Key c;
            if (c.open(k.get(), child) != ERROR_SUCCESS) continue;
            if (ascii::compareNoCase(child.c_str(), "*allow") == 0) {
                load_access_values(c.get(), KIND_ALLOW, &e);
            } else if (ascii::compareNoCase(child.c_str(), "*deny") == 0) {
                load_access_values(c.get(), KIND_DENY, &e);
            } else {
                if (e.has_realm)
                    config_fatal("Illegal multiple realms for Basic path \"%s\". Correct the registry.",
                                 e.path.c_str());
                e.realm = child;
                e.has_realm = true;
                e.nt_realm =
                    g_process.nt && ascii::compareNoCase(child.c_str(), g_config.nt_realm_name.c_str()) == 0;
                load_access_values(c.get(), KIND_REALM, &e);
            }
        }
        g_config.access_entries.push_back(std::move(e));
    }
}

// The paths open to publishing, each a subkey of `publish`.
void load_publish_entries(HKEY publish) {
    for (const auto& path : subkeyNames(publish)) {
        Key k;
        if (k.open(publish, path) != ERROR_SUCCESS) continue;
        access_entry e;
        e.path = path;
        if (e.path.empty() || e.path.back() != '/') e.path += '/';
        e.options = number_value(k.get(), servertree::row("Access\\Publish\\<path>", "Access Options"));
        e.publishing = 1;
        e.order = 0;
        e.auth_type = "Publish";
        auto children = subkeyNames(k.get());
        Key c;
        if (!children.empty() && c.open(k.get(), children.front()) == ERROR_SUCCESS) {
            e.realm = children.front();
            e.has_realm = true;
            e.nt_realm =
                g_process.nt && ascii::compareNoCase(e.realm.c_str(), g_config.nt_realm_name.c_str()) == 0;
            load_access_values(c.get(), KIND_REALM, &e);
        }
        g_config.access_entries.push_back(std::move(e));
    }
}

void split_index_docs(const std::string& text) { g_config.index_docs = urlmap::splitIndexDocs(text); }

// Whether the server log could be opened, without making it: a refused
// reload leaves no new file behind.
void check_server_log(const std::string& path) {
    if (path == "NUL:") return;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const bool there = access(path.c_str(), F_OK) == 0;
    if (there ? access(path.c_str(), W_OK) != 0 : access(folder.c_str(), W_OK | X_OK) != 0)
        config_fatal("Failed to open the server log \"%s\". There is no way to continue.", path.c_str());
}

void open_server_log(const std::string& path, bool reload) {
    std::string target = path == "NUL:" ? std::string("/dev/null") : path;
    std::fflush(stderr);
    if (!std::freopen(target.c_str(), "a", stderr))
        config_fatal("Failed to open the server log \"%s\". There is no way to continue.", path.c_str());
    setvbuf(stderr, nullptr, _IOLBF, 0);
    std::time_t now = std::time(nullptr);
    char when[64];
    ctime_r(&now, when);
    std::fprintf(stderr, "\n\n============================\n");
    if (reload) {
        std::fprintf(stderr, "%sServer Configuration Updated", when);
        report_event(EVENT_CONFIG_RELOADED);
    } else {
        std::fprintf(stderr, "%sServer startup: %s", when, SERVER_SOFTWARE);
    }
    std::fprintf(stderr, "\n============================\n");
    std::fflush(stderr);
}

// Every value of TypeMap, its default one included.
void load_type_map_values(HKEY types) {
    g_config.type_map.clear();
    for (DWORD i = 0;; ++i) {
        char name[1025];
        DWORD cch = sizeof name;
        BYTE data[1025];
        DWORD cb = 1024;
        DWORD type = 0;
        if (RegEnumValue(types, i, name, &cch, nullptr, &type, data, &cb) != ERROR_SUCCESS) break;
        std::string n(name, cch);
        if (!n.empty() && n[0] == '.') n.erase(0, 1);
        g_config.type_map.push_back({n, sz_text(std::vector<BYTE>(data, data + cb))});
    }
}

void load_sounds() {
    g_config.sound_hit = false;
    bool desktop = !g_process.service;
    g_config.sound_start = g_config.sound_stop = g_config.sound_pause = g_config.sound_reset = desktop;
    if (!desktop) return;
    HKEY k = nullptr;
    std::string path = std::string(SOUND_SCHEME_KEY) + "\\TalvernHit\\.current";
    if (RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return;
    DWORD type = 0;
    std::vector<BYTE> data;
    if (query_value(k, "", type, data) && (type == REG_SZ || type == REG_EXPAND_SZ))
        g_config.sound_hit = !sz_text(data).empty();
    RegCloseKey(k);
}

}  // namespace

// ---- Readers ----

extern "C" HKEY OpenRegKey(const char* path) {
    HKEY h = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &h) != ERROR_SUCCESS) {
        trace("Registry data corrupted. Run setup utility.\n");
        std::string msg = format_text("Missing key: %s", path);
        trace("%s\n", msg.c_str());
        report_event(EVENT_REGISTRY_DATA, {msg});
        raise_fatal();
    }
    return h;
}

std::string reg_string(const char* name, HKEY key) {
    return text_value(key, any_row(name, servertree::Type::Text));
}

namespace {
// The exported readers close the caller's key before raising; the loader's
// own keys are closed by their holders.
struct ClosingReads {
    ClosingReads() { close_key_on_fatal_flag = true; }
    ~ClosingReads() { close_key_on_fatal_flag = false; }
};
}  // namespace

extern "C" char* GetRegString(const char* name, HKEY key) {
    ClosingReads closing;
    std::string s = reg_string(name, key);
    return strdup(s.c_str());
}

std::uint32_t reg_bin(const char* name, HKEY key) {
    return number_value(key, any_row(name, servertree::Type::Number));
}

extern "C" std::uint32_t GetRegBin(const char* name, HKEY key) {
    ClosingReads closing;
    return reg_bin(name, key);
}

std::uint32_t reg_bin_or(const char* name, HKEY key, std::uint32_t fallback) {
    std::uint32_t n = 0;
    return servertree::readNumber(key, any_row(name, servertree::Type::Number), n) == servertree::Status::Ok
               ? n
               : fallback;
}

bool read_root_bin(const char* name, std::uint32_t& out) {
    HKEY h = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, CONFIG_ROOT_KEY, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    std::uint32_t n = 0;
    const servertree::Value* v = servertree::find("", name);
    const servertree::Value any = any_row(name, servertree::Type::Number);
    // Outside its range a number still reads here: the caller judges it.
    const servertree::Status st = servertree::readNumber(h, v ? *v : any, n);
    const bool ok = st == servertree::Status::Ok || st == servertree::Status::OutOfRange;
    if (ok) out = n;
    RegCloseKey(h);
    return ok;
}

bool read_root_text(const char* name, std::string& out) {
    HKEY h = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, CONFIG_ROOT_KEY, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    const servertree::Value* v = servertree::find("", name);
    const bool ok = servertree::readText(h, v ? *v : any_row(name, servertree::Type::Text), out) ==
                    servertree::Status::Ok;
    RegCloseKey(h);
    return ok;
}

bool write_root_bin(const char* name, std::uint32_t value) {
    HKEY h = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, CONFIG_ROOT_KEY, 0, KEY_READ | KEY_WRITE, &h) != ERROR_SUCCESS)
        return false;
    BYTE data[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    bool ok = RegSetValueEx(h, name, 0, REG_BINARY, data, 4) == ERROR_SUCCESS;
    RegCloseKey(h);
    return ok;
}

[[noreturn]] void registry_fatal(std::uint32_t event, const std::string& message) {
    config_refusal() = message;
    trace_line(message);
    std::string text = message;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    report_event(event, {text});
    raise_fatal();
}

// ---- Paths ----

std::string slashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string config_path(const std::string& value, const std::string& base) {
    return urlmap::configPath(value, base);
}

std::string& config_refusal() {
    static std::string reason;
    return reason;
}

void check_directory(std::string& path, const char* label) {
    if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    struct stat st;
    bool ok = !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!ok) {
        config_refusal() = std::string(label) + " directory \"" + path + "\" does not exist.";
        trace("%s directory \"%s\" does not exist.\n", label, path.c_str());
        report_event(EVENT_MISSING_DIRECTORY, {label, path});
        raise_fatal();
    }
}

[[noreturn]] void config_fatal(const char* format, const char* arg) {
    std::string msg = format_text(format, arg);
    config_refusal() = msg;
    prompt("Talvern Pro", msg, PROMPT_OK);
    raise_fatal();
}

// ---- Loader ----

namespace {

// A folder value joined to `base` and checked to exist.
void in_folder(std::string& value, const std::string& base, const char* label) {
    value = config_path(value, base);
    check_directory(value, label);
}

// A log file of the log folder; empty stays empty (no such log).
void in_log_dir(Config& c, std::string& value, const char* setting) {
    if (log_name_kept(c, value, std::string("Logs\\") + setting) && !value.empty())
        value = config_path(value, c.log_dir);
}

// What a row needs besides storing its value in its member, run in the
// row's place in the table (after the store). `key` is the row's open key;
// for the rows of each subkey of a key, that key.
using StepCode = void (*)(Config& c, HKEY key, const servertree::Value& v, bool reload);
constexpr int kNoList = INT_MIN;

struct Step {
    const char* key;
    const char* name;  // null: the list of `key`
    StepCode code = nullptr;
    int list = kNoList;  // a list filed by load_access_values as this kind
};

const Step kSteps[] = {
    {.key = "",
     .name = "ServerRoot",
     .code =
         [](Config& c, HKEY, const servertree::Value&, bool) {
             c.server_root = slashes(c.server_root);
             if (!is_absolute(c.server_root)) {
                 char cwd[PATH_MAX];
                 if (getcwd(cwd, sizeof cwd)) c.server_root = std::string(cwd) + "/" + c.server_root;
             }
             check_directory(c.server_root, "Server root");
             // Relative paths of the server's own files are read from here on.
             if (chdir(c.server_root.c_str()) != 0) {
                 trace("Server root directory \"%s\" does not exist.\n", c.server_root.c_str());
                 raise_fatal();
             }
         }},
    {.key = "",
     .name = "TempDir",
     .code = [](Config& c, HKEY, const servertree::Value&,
                bool) { in_folder(c.temp_dir, c.server_root, "Temporary"); }},
    // A delay past its range is no delay, and the trace says why.
    {.key = "",
     .name = "StartupDelay",
     .code =
         [](Config& c, HKEY key, const servertree::Value& v, bool) {
             switch (servertree::readNumber(key, v, c.startup_delay)) {
                 case servertree::Status::Ok:
                     break;
                 case servertree::Status::OutOfRange:
                     trace("StartupDelay of %u ms is beyond %u ms; starting without delay.\n",
                           c.startup_delay, kMaxStartupDelay);
                     c.startup_delay = 0;
                     break;
                 default:
                     c.startup_delay = v.number;
                     break;
             }
         }},
    {.key = "Logs",
     .name = "LogDir",
     .code = [](Config& c, HKEY, const servertree::Value&,
                bool) { in_folder(c.log_dir, c.server_root, "Logfile"); }},
    // The trace goes to the server log from here on.
    {.key = "Logs",
     .name = "ServerLog",
     .code =
         [](Config& c, HKEY, const servertree::Value&, bool reload) {
             log_name_kept(c, c.server_log, "Logs\\ServerLog");
             c.server_log = c.server_log.empty() ? std::string("NUL:") : config_path(c.server_log, c.log_dir);
             // A reload only checks it here: the trace goes on into the old
             // one until the whole new configuration has passed.
             if (reload)
                 check_server_log(c.server_log);
             else
                 open_server_log(c.server_log, false);
         }},
    {.key = "Logs",
     .name = "ErrorLog",
     .code = [](Config& c, HKEY, const servertree::Value&, bool) { in_log_dir(c, c.error_log, "ErrorLog"); }},
    {.key = "Logs",
     .name = "TransferLog",
     .code = [](Config& c, HKEY, const servertree::Value&,
                bool) { in_log_dir(c, c.transfer_log, "TransferLog"); }},
    // The rest of the load is traced as the new flags say.
    {.key = "Logs",
     .name = "TraceFlags",
     .code = [](Config& c, HKEY, const servertree::Value&, bool) { set_trace_flags(c.trace_flags); }},
    {.key = "Logs",
     .name = "DNSRevLookup",
     .code = [](Config& c, HKEY, const servertree::Value&,
                bool) { c.dns_rev_lookup = c.dns_rev_lookup ? 1 : 0; }},
    // The first row of each protected path stands for the whole path.
    {.key = "Access\\Basic\\<path>",
     .name = "Access Options",
     .code = [](Config&, HKEY basic, const servertree::Value&, bool) { load_basic_entries(basic); }},
    {.key = "Access\\Publish\\<path>",
     .name = "Access Options",
     .code = [](Config&, HKEY publish, const servertree::Value&, bool) { load_publish_entries(publish); }},
    // Kept in the form of the variable names they stand for.
    {.key = "CGI",
     .name = "BareHeaderNames",
     .code =
         [](Config& c, HKEY key, const servertree::Value& v, bool) {
             std::string names;
             if (servertree::readText(key, v, names) != servertree::Status::Ok) names.clear();
             c.bare_header_names.clear();
             std::string name;
             for (const char ch : names + ";") {
                 if (ch == ';' || ch == ',' || ch == ' ' || ch == '\t') {
                     if (!name.empty()) c.bare_header_names.push_back(name);
                     name.clear();
                 } else {
                     name += ch == '-' ? '_' : ascii::upper(ch);
                 }
             }
         }},
    {.key = "MultiHome\\URLPrefix", .name = nullptr, .list = KIND_URL_PREFIX},
    {.key = "MultiHome\\HostName", .name = nullptr, .list = KIND_HOST_NAME},
    {.key = "MultiHome\\TransferLog", .name = nullptr, .list = KIND_IDENTITY_LOG},
    {.key = "MultiHome\\AdminEmail", .name = nullptr, .list = KIND_ADMIN_EMAIL},
    {.key = "MultiHome\\AnonAccount", .name = nullptr, .list = KIND_ANON_ACCOUNT},
    // The special folders are mapped once the identities' prefixes are known.
    {.key = "",
     .name = "TVDocsDir",
     .code =
         [](Config& c, HKEY, const servertree::Value&, bool) {
             in_folder(c.tvdocs_dir, c.server_root, "TV Docs");
             add_special_mappings("/~tvdocs/", c.tvdocs_dir);
         }},
    {.key = "DirIndex",
     .name = "IconDir",
     .code =
         [](Config& c, HKEY, const servertree::Value&, bool) {
             in_folder(c.icon_dir, c.server_root, "Icon");
             add_special_mappings("/~icons/", c.icon_dir);
         }},
    {.key = "DirIndex",
     .name = "IndexDoc",
     .code = [](Config&, HKEY key, const servertree::Value& v,
                bool) { split_index_docs(text_value(key, v)); }},
    {.key = "DirIndex\\IconMap", .name = nullptr, .list = KIND_ICON_MAP},
    {.key = "DirIndex\\Ignore", .name = nullptr, .list = KIND_IGNORE},
    {.key = "DocMap",
     .name = "/",
     .code = [](Config& c, HKEY, const servertree::Value&,
                bool) { in_folder(c.doc_root, c.server_root, "Document root"); }},
    {.key = "DocMap", .name = nullptr, .list = KIND_DOC_MAP},
    {.key = "RedirMap", .name = nullptr, .list = KIND_REDIRECT},
    {.key = "ConsExeMap", .name = nullptr, .list = KIND_DOS_CGI},
    {.key = "WinExeMap", .name = nullptr, .list = KIND_WIN_CGI},
    {.key = "ShellExeMap", .name = nullptr, .list = KIND_SHELL_CGI},
    {.key = "AssocMap", .name = nullptr, .list = KIND_ASSOC},
    {.key = "TypeMap",
     .name = nullptr,
     .code = [](Config&, HKEY types, const servertree::Value&, bool) { load_type_map_values(types); }},
};

// The step of a row, or null. A step naming no row is a fault of this file:
// servertree::row and servertree::list throw for it on the first load.
const Step* step_of(const servertree::Value& v) {
    static const std::vector<std::pair<const servertree::Value*, const Step*>> rows = [] {
        std::vector<std::pair<const servertree::Value*, const Step*>> out;
        for (const Step& s : kSteps)
            out.emplace_back(s.name ? &servertree::row(s.key, s.name) : &servertree::list(s.key), &s);
        return out;
    }();
    for (const auto& [row, step] : rows)
        if (row == &v) return step;
    return nullptr;
}

// A row's value into its member: a required one must read, an optional one
// falls back to its default.
void store(Config& c, HKEY key, const servertree::Value& v) {
    const bool optional = v.need == servertree::Need::Optional;
    if (v.into.text) {
        std::string& out = c.*v.into.text;
        if (!optional)
            out = text_value(key, v);
        else if (servertree::readText(key, v, out) != servertree::Status::Ok)
            out = v.text;
    } else if (v.into.number) {
        std::uint32_t& out = c.*v.into.number;
        if (!optional)
            out = number_value(key, v);
        else if (servertree::readNumber(key, v, out) != servertree::Status::Ok)
            out = v.number;
        out *= v.scale;
    }
}

// The open key of the rows being read: consecutive rows of one key share it.
class RowKeys {
public:
    HKEY at(const servertree::Value& v) {
        // The rows of each subkey of a key are read through that key.
        std::string_view key = v.key;
        if (const auto each = key.find(servertree::kEachSubkey); each != std::string_view::npos)
            key = key.substr(0, each == 0 ? 0 : each - 1);
        if (open_ && name_ == key) return open_->h;
        // A list below another key is looked for through it first, so that a
        // missing parent is the key the server names.
        const auto slash = key.rfind('\\');
        if (v.type == servertree::Type::List && slash != std::string_view::npos) {
            const std::string_view parent = key.substr(0, slash);
            if (!opened(parent)) {
                OpenKey{parent};
                seen_.emplace_back(parent);
            }
        }
        open_.reset();
        open_.emplace(key);
        name_ = key;
        seen_.emplace_back(key);
        return open_->h;
    }

private:
    bool opened(std::string_view key) const {
        for (const std::string& k : seen_)
            if (k == key) return true;
        return false;
    }

    std::optional<OpenKey> open_;
    std::string name_;
    std::vector<std::string> seen_;
};

}  // namespace

void load_config(bool reload) {
    // TZ is kept as the process has it: only re-read the zone.
    tzset();

    Config& c = g_config;
    RowKeys keys;
    for (const servertree::Value& v : servertree::values()) {
        if (v.reader != servertree::Reader::Loader) continue;
        // Accounts, and the values that name them, exist only where the system has them.
        if (v.need == servertree::Need::RequiredOnNt && !g_process.nt) continue;
        const Step* step = step_of(v);
        // The other rows of a protected path are read by its first row's step.
        if (!step && !v.into.text && !v.into.number) continue;
        const HKEY key = keys.at(v);
        store(c, key, v);
        if (!step) continue;
        if (step->code) step->code(c, key, v, reload);
        if (step->list != kNoList) load_access_values(key, step->list, nullptr);
    }
    load_sounds();
}

void free_config() {
    // Strings and tables go; the trace flags word stays, so that the last
    // lines of a shutdown are still written as configured.
    auto empty = std::make_shared<Config>();
    empty->trace_flags = g_config.trace_flags;
    publish_config(std::move(empty));
}

std::shared_ptr<Config> build_config(bool reload) {
    auto next = std::make_shared<Config>();
    config_refusal().clear();
    // The loader writes through g_config: it sees the new record.
    ConfigHold building(next);
    load_config(reload);
    return next;
}

void init_config(bool reload) { publish_config(build_config(reload)); }

void reopen_server_log() { open_server_log(g_config.server_log, true); }
