// The web server's registry tree as data: every key and value the server
// reads, with its type, whether it must be there, its range, its default,
// whether a reload applies it, the member the server keeps it in and what it
// means. The server's loader, the statistics tool and the programs that
// write the tree all read through this one table; docs/configuration.md is
// generated from it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace servertree {

// Below HKEY_LOCAL_MACHINE.
inline constexpr const char* kRootKey = "SOFTWARE\\Falmer\\WebServer\\CurrentVersion";
// The longest StartupDelay honoured (milliseconds).
inline constexpr std::uint32_t kMaxStartupDelay = 300000;
// The largest PUT body when MaxUploadSize is missing (bytes).
inline constexpr std::uint32_t kDefaultMaxUploadSize = 64u << 20;
// Stands for the name of each subkey in a key path ("Access\\Basic\\<path>").
inline constexpr std::string_view kEachSubkey = "<path>";

enum class Type {
    Text,       // REG_SZ only, at most 1,023 bytes
    Number,     // 4 bytes, REG_BINARY or REG_DWORD, shorter data zero-extended
    MultiText,  // REG_MULTI_SZ
    List,       // every value of the key: its name maps to its text
};

enum class Need {
    Required,      // missing or unreadable stops the server
    RequiredOnNt,  // required, and read only where accounts exist
    Optional,      // missing falls back to the default
};

// The values the server's loader keeps as their rows read them (a row's
// `into`); the server's record is built on it and turns some of them into
// their final form (paths joined to their folders, times in milliseconds).
struct Settings {
    // The root key.
    std::string server_root;  // absolute, forward slashes, no trailing "/"
    std::string temp_dir;
    std::string server_admin;
    std::string server_name;
    std::uint32_t startup_delay = 0;                        // milliseconds
    std::uint32_t max_upload_size = kDefaultMaxUploadSize;  // bytes of one PUT
    std::string load_library;                               // ";"-separated
    std::uint32_t tcp_port = 0;
    std::uint32_t ssl_port = 0;
    std::uint32_t send_timeout = 0;           // milliseconds (registry seconds times 1,000)
    std::uint32_t min_transfer_bytes = 1024;  // a waiting reply or body moves at least this each time-out
    std::uint32_t recv_timeout = 0;           // milliseconds
    std::uint32_t handshake_timeout = 10000;  // milliseconds: SSLHandshakeTimeout
    std::uint32_t max_connects = 0;
    std::uint32_t rev_number = 0;
    std::uint32_t keep_alive = 0;
    std::uint32_t num_initial_threads = 0;
    std::uint32_t thread_creation_threshold = 0;
    std::uint32_t thread_creation_increment = 0;
    std::uint32_t max_threads = 0;
    std::uint32_t free_thread_share = 25;  // percent of max_threads programs never take
    std::uint32_t exact_if_mod_since = 0;
    std::uint32_t win_log_system_date = 0;
    std::string too_busy_msg;
    // Hook modules and their entries; empty: no hook.
    std::string ext_pre_dll, ext_pre_entry, ext_err_dll, ext_err_entry;
    std::string anon_username;  // "account" or "account:password"
    std::string tvdocs_dir;

    // Logs.
    std::string log_dir;
    std::string server_log;    // "NUL:" when the registry value is empty
    std::string error_log;     // empty: no error log
    std::string transfer_log;  // empty: no access log
    std::uint32_t log_keep_cycles = 0;
    std::uint32_t cycle_size = 0;  // kilobytes
    std::uint32_t cycle_interval = 0;
    std::uint32_t trace_flags = 0;
    std::uint32_t dns_rev_lookup = 0;  // 0 or 1
    std::uint32_t win_log_format = 0;
    std::string ext_log_dll, ext_log_entry;

    // Access and authentication.
    std::string default_realm;
    std::string nt_realm_name;
    std::string ext_auth_dll, ext_auth_entry;

    // CGI.
    std::string cons_exec_name, cons_exec_option, cons_exec_option_debug, cons_init_template,
        cons_exec_template, cons_quiet_cmd, win_exec_template, shell_exec_name, shell_exec_template;
    std::uint32_t max_exec_minutes = 0;
    std::uint32_t translate_to_short_names = 0;
    std::uint32_t old_dos_shell = 0;
    std::uint32_t ncsa_extra_headers = 0;

    // Directory listings.
    std::string icon_dir;
    std::string readme_name, heading_name, description_name, default_icon, blank_icon, subdir_icon,
        pardir_icon;
    std::uint32_t enable_indexing = 0, fancy_indexing = 0, icons_are_links = 0, extract_html = 0,
                  display_content_type = 0, html3_tables = 0;

    // The document root, and the content type of a file of no known extension.
    std::string doc_root;
    std::string default_type;
};

// The member of Settings a row's value is stored in; none for a value the
// loader reads in code of its own.
struct Into {
    std::string Settings::*text = nullptr;
    std::uint32_t Settings::*number = nullptr;
    constexpr Into() = default;
    constexpr Into(std::string Settings::*t) : text(t) {}
    constexpr Into(std::uint32_t Settings::*n) : number(n) {}
};

enum class Applies {
    Reload,   // a reload puts a new value in force
    Restart,  // only the next start does
};

enum class Reader {
    Loader,  // the server's loader
    Other,   // other parts of the server, or the modules it loads
};

struct Value {
    const char* key;   // below kRootKey; "" is the root key itself
    const char* name;  // empty for the unnamed value; null for a List
    Type type;
    Need need = Need::Required;
    std::uint32_t low = 0;  // a Number's range
    std::uint32_t high = 0xFFFFFFFFu;
    std::uint32_t number = 0;  // a Number's default
    const char* text = "";     // a Text's default
    Applies applies = Applies::Reload;
    Reader reader = Reader::Loader;
    Into into = {};
    std::uint32_t scale = 1;   // the member holds the number times this (seconds kept as milliseconds)
    const char* meaning = "";  // one line for the configuration reference
};

// Every row, in the order the server's loader reads them.
std::span<const Value> values();
// The row of `name` in `key` (names compared without case), or null.
const Value* find(std::string_view key, std::string_view name);
// The row, or std::logic_error: for readers whose rows must exist.
const Value& row(std::string_view key, std::string_view name);
// The List row of `key` (compared without case), or null; and the row or
// std::logic_error.
const Value* findList(std::string_view key);
const Value& list(std::string_view key);
// kRootKey, or kRootKey + "\\" + key.
std::string keyPath(std::string_view key);

enum class Status { Ok, Missing, WrongType, TooLong, OutOfRange };

// Readers of one row's value from its open key, by the row's type and range.
// They never fall back to the default: the caller decides what a failure means.
Status readText(winreg::HKEY key, const Value& v, std::string& out);
Status readNumber(winreg::HKEY key, const Value& v, std::uint32_t& out);
Status readMultiText(winreg::HKEY key, const Value& v, std::vector<std::string>& out);

// Reads a row of a fixed key below `machine` (HKEY_LOCAL_MACHINE or a
// connected machine's root); any failure gives `fallback`.
std::string textOr(winreg::HKEY machine, const Value& v, std::string fallback);
std::uint32_t numberOr(winreg::HKEY machine, const Value& v, std::uint32_t fallback);

}  // namespace servertree
