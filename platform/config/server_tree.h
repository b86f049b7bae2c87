// The web server's registry tree as data: every key and value the server
// reads, with its type, whether it must be there, its range, its default and
// whether a reload applies it, and what it means. The server's loader, the
// statistics tool and the programs that write the tree all read through this
// one table; docs/configuration.md is generated from it.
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

struct Value {
    const char* key;   // below kRootKey; "" is the root key itself
    const char* name;  // empty for the unnamed value; null for a List
    Type type;
    Need need;
    std::uint32_t low = 0;  // a Number's range
    std::uint32_t high = 0xFFFFFFFFu;
    std::uint32_t number = 0;  // a Number's default
    const char* text = "";     // a Text's default
    bool reload = true;        // a reload applies it (false: only a restart)
    bool loaded = true;        // read by the loader (false: by other parts of the server)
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
