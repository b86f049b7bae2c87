// The server's configuration: the registry tree under
// HKEY_LOCAL_MACHINE\SOFTWARE\Falmer\WebServer\CurrentVersion, read whole into
// one record at start-up and at every reload.
//
// A record is built aside and then published whole; it never changes once
// published. A connection holds the record it started with (ConfigHold), so
// a reload never empties the tables under a running request, and the old
// record goes when its last holder lets it go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/config/server_tree.h"
#include "platform/registry/registry.h"
#include "platform/urlmap/url_mapping.h"

// Root of the server's tree under HKEY_LOCAL_MACHINE.
inline constexpr const char* CONFIG_ROOT_KEY = servertree::kRootKey;
// Key-ring settings live outside the server's tree.
inline constexpr const char* KEYRING_KEY = "SOFTWARE\\Ostrel\\Sefrane\\CurrentVersion\\CryptServerParameters";
// The key ring is read by the SSL module itself.

// Per-user sound scheme of the hit sound (HKEY_CURRENT_USER).
inline constexpr const char* SOUND_SCHEME_KEY = "AppEvents\\Schemes\\Apps\\quendor";

inline constexpr const char* SERVER_SOFTWARE = "TalvernPro/" TALVERN_VERSION;

// The longest StartupDelay honoured (milliseconds); a larger value starts
// the server without delay.
inline constexpr std::uint32_t kMaxStartupDelay = servertree::kMaxStartupDelay;
// A missing MaxUploadSize: 64 MiB.
inline constexpr std::uint32_t kDefaultMaxUploadSize = servertree::kDefaultMaxUploadSize;

// Kinds of the value lists read by load_access_values.
enum ConfigListKind : int {
    KIND_REDIRECT = -1,
    KIND_DOC_MAP = 0,
    KIND_DOS_CGI = 1,
    KIND_WIN_CGI = 2,
    KIND_SHELL_CGI = 4,
    KIND_ICON_MAP = 5,
    KIND_IGNORE = 6,
    KIND_ALLOW = 7,
    KIND_DENY = 8,
    KIND_REALM = 9,
    KIND_URL_PREFIX = 10,
    KIND_HOST_NAME = 11,
    KIND_IDENTITY_LOG = 12,
    KIND_ADMIN_EMAIL = 13,
    KIND_ANON_ACCOUNT = 14,
    KIND_ASSOC = 15,
};

inline constexpr int MAX_ACCESS_PATTERNS = 256;

// One name/value pair as read, in registry order.
using ConfigPair = urlmap::NameValue;

// A URL mapping as loaded: URL without trailing "/" (a lone "/" stays), folder
// absolute with forward slashes and no trailing "/", and its kind (0, 1, 2, 4).
struct UrlMapEntry {
    std::string url;
    std::string folder;
    int kind = KIND_DOC_MAP;
};

// A redirect as read from RedirMap: the value name and its target, unchanged
// (trailing "*" marks are interpreted by the URL mapper).
struct RedirectEntry {
    std::string url;
    std::string target;
};

// One protected path of Access\Basic or Access\Publish.
struct access_entry {
    std::string path;           // always ends in "/"
    std::uint32_t options = 0;  // Access Options bits
    int publishing = 0;         // 0 Basic, 1 Publish
    int order = 0;              // 1 = "allow,deny"; anything else "deny,allow"
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::string auth_type;  // "Basic" or "Publish"
    std::string realm;      // empty: none
    bool has_realm = false;
    bool nt_realm = false;
    std::vector<std::string> users_groups;  // "user NAME" or "group NAME", registry order
};

// The identity lists of MultiHome, each {data, identity key} in registry order.
struct IdentityLists {
    std::vector<ConfigPair> url_prefixes;    // name = prefix without trailing "/", value = key
    std::vector<ConfigPair> host_names;      // name = host name, value = key
    std::vector<ConfigPair> access_logs;     // name = full log path, value = key (empty data skipped)
    std::vector<ConfigPair> admin_emails;    // name = address, value = key
    std::vector<ConfigPair> anon_accounts;   // name = account (text before ":"), value = key
    std::vector<ConfigPair> anon_passwords;  // name = password after ":" (may be empty), value = key
};

// The HTTP layer's tables built from one record (URL maps, redirects,
// content types); they live and die with it.
struct SiteTables;

// The values of the tree's rows are those of servertree::Settings, each in
// its final form once loaded; the rest are built from the tree's lists.
struct Config : servertree::Settings {
    std::vector<access_entry> access_entries;  // Basic entries first, then Publish

    // BareHeaderNames: more headers that keep their bare names, in their
    // variable form (upper case, '_').
    std::vector<std::string> bare_header_names;

    // Identities.
    IdentityLists identities;

    // The log names refused because they leave the log folder, each as the
    // error log's line about it (written once the logs are open).
    std::vector<std::string> refused_logs;

    // Directory listings.
    std::vector<std::string> index_docs;
    std::vector<ConfigPair> icon_map;      // content type or "major/*" -> icon file
    std::vector<std::string> ignore_list;  // file-name patterns

    // URL maps, in load order: the "/~tvdocs/" and "/~icons/" folders, DocMap,
    // ConsExeMap, WinExeMap, ShellExeMap.
    std::vector<UrlMapEntry> url_maps;
    std::vector<RedirectEntry> redirects;
    std::vector<ConfigPair> associations;  // extension with its dot -> handler

    // TypeMap: every value {name, type} as read (the default value included,
    // with an empty name).
    std::vector<ConfigPair> type_map;

    // Sounds: the hit sound needs the user's scheme; the others are on outside
    // service mode.
    bool sound_hit = false;
    bool sound_start = false, sound_stop = false, sound_pause = false, sound_reset = false;

    // Built from the fields above, with the record, before it is published.
    std::shared_ptr<SiteTables> site_tables;
    // The same, for the requests' reads without a lock; set once it is built.
    struct ReadyTables {
        std::atomic<SiteTables*> p{nullptr};
        ReadyTables() = default;
        ReadyTables(const ReadyTables& o) : p(o.p.load()) {}
        ReadyTables& operator=(const ReadyTables& o) {
            p.store(o.p.load());
            return *this;
        }
    } site_tables_ready;
};

// The record this thread sees: the one it holds, or else the published one.
// Only the control thread publishes, so it (and a thread that runs while
// no reload can happen) may read the published record without a hold.
Config& current_config();
// Every reader spells the current record `g_config`.
#define g_config (current_config())

// The published record, shared.
std::shared_ptr<Config> published_config();
// Makes `next` the record that new holders take; the old one is freed when
// its last holder ends.
void publish_config(std::shared_ptr<Config> next);

// While it lives, the thread sees `config` (by default the published record).
class ConfigHold {
public:
    ConfigHold();
    explicit ConfigHold(std::shared_ptr<Config> config);
    ~ConfigHold();
    ConfigHold(const ConfigHold&) = delete;
    ConfigHold& operator=(const ConfigHold&) = delete;

private:
    std::shared_ptr<Config> held_;
    Config* previous_;
};

// ---- Registry readers (exported to extension modules) ----
extern "C" {
// Opens `path` under HKEY_LOCAL_MACHINE; a missing key is fatal.
winreg::HKEY OpenRegKey(const char* path);
// A new heap copy (malloc) of a REG_SZ value of at most 1,023 bytes; missing,
// too long or another type is fatal (the key is closed first).
char* GetRegString(const char* name, winreg::HKEY key);
// A 4-byte number from REG_BINARY or REG_DWORD data of at most 4 bytes
// (shorter data zero-extended); missing, longer or another type is fatal.
std::uint32_t GetRegBin(const char* name, winreg::HKEY key);
}

// C++ forms of the same readers.
std::string reg_string(const char* name, winreg::HKEY key);
std::uint32_t reg_bin(const char* name, winreg::HKEY key);
// Optional values: `fallback` when missing or of another type.
std::uint32_t reg_bin_or(const char* name, winreg::HKEY key, std::uint32_t fallback);
// Reads a 4-byte value as the reload protocol does; false when unreadable.
bool read_root_bin(const char* name, std::uint32_t& out);
bool write_root_bin(const char* name, std::uint32_t value);
// Why the last load of the tree stopped, when a check could say: empty
// otherwise. A load clears it first.
std::string& config_refusal();
// A text value of the root key, read without a message; false when unreadable.
bool read_root_text(const char* name, std::string& out);

// ---- Loader ----
// A new record, read by load_config. At start-up `reload` is false
// (banner "Server startup: "), at a reload true. The caller builds the site
// tables into it (holding it) and publishes it.
std::shared_ptr<Config> build_config(bool reload = false);
// build_config and publish_config at once; the site tables are built on
// first use.
void init_config(bool reload = false);
void load_config(bool reload = false);
void free_config();

// Strips one trailing "/" (or "\") from `path` in place; the folder must exist.
void check_directory(std::string& path, const char* label);
// Formats the message, shows it through the prompt service titled
// "Talvern Pro" and raises the fatal exception.
[[noreturn]] void config_fatal(const char* format, const char* arg);
// The server log of the configuration held, opened as a reload takes it.
void reopen_server_log();

// Path rule: absolute when it begins with "/"; otherwise joined to `base`
// with one "/". Backslashes become "/".
std::string config_path(const std::string& value, const std::string& base);
std::string slashes(std::string s);

// Writes a message to the server trace log (the process's diagnostic stream)
// and reports error event `event` with `message` as its string; then raises.
[[noreturn]] void registry_fatal(std::uint32_t event, const std::string& message);
