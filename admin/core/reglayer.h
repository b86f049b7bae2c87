// The administration program's only way into the registry: each operation is
// one call, and a failing call throws RegError naming what failed. Nothing is
// retried; what was written before a failure stays written.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/config/server_tree.h"
#include "platform/registry/registry.h"

namespace pelgrant {

class RegError : public std::exception {
public:
    enum class Op { createKey, openKey, deleteKey, readValue, wrongType, setValue, deleteValue };
    // `code`: the store's error number, 0 when the failure is not the store's.
    RegError(Op op, std::string name, winreg::LONG code = 0);
    Op op() const { return op_; }
    const std::string& name() const { return name_; }
    // "Failed to open key Logs"
    const std::string& text() const { return text_; }
    // The text with the store's reason: "Failed to set value /a/: access denied."
    std::string textWithReason() const;
    const char* what() const noexcept override { return text_.c_str(); }
    static const char* words(Op op);

private:
    Op op_;
    std::string name_;
    std::string text_;
    winreg::LONG code_;
};

// A message for the operator from the parts that are not registry work.
class StrError : public std::exception {
public:
    explicit StrError(const std::string& text);
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }
    static constexpr std::size_t kMaxText = 255;

private:
    std::string text_;
};

// The registry call this program began last ("open key Logs"), empty before
// any: what a wait that runs out of time names.
std::string CallInProgress();

// Keeps this layer's own state (the call in progress, the URL prefixes) alive
// while the holder lives, even past the end of the program's statics: for a
// thread whose job may still be in a call when the program ends.
std::shared_ptr<const void> HoldRegLayer();

// The server's tree below the machine root.
inline constexpr const char* kServerRootPath = servertree::kRootKey;

winreg::Key OpenKeyOrThrow(winreg::HKEY key, const std::string& path);
winreg::Key CreateKeyOrThrow(winreg::HKEY key, const std::string& path);
void DeleteKeyOrThrow(winreg::HKEY key, const std::string& path);
// At most 255 bytes of REG_SZ; a longer text is a read failure, not cut.
std::string ReadStringOrThrow(winreg::HKEY key, const std::string& name);
// REG_BINARY or REG_DWORD of at most 4 bytes, low byte first.
std::uint32_t ReadDwordOrThrow(winreg::HKEY key, const std::string& name);
void WriteStringOrThrow(winreg::HKEY key, const std::string& name, const std::string& text);
// The server's own numbers: 4-byte REG_BINARY, low byte first.
void WriteBinaryOrThrow(winreg::HKEY key, const std::string& name, std::uint32_t number);
// Only for keys that other software owns.
void WriteDwordOrThrow(winreg::HKEY key, const std::string& name, std::uint32_t number);
void DeleteValueOrThrow(winreg::HKEY key, const std::string& name);

// A value of the server's tree by its row of the shared table, so that this
// program and the server agree on its key, name and type: the row's key is
// opened below the server root and the value read or written as above. A row
// used as another type than its own throws std::logic_error.
std::string ReadRowText(winreg::HKEY serverRoot, const servertree::Value& row);
std::uint32_t ReadRowNumber(winreg::HKEY serverRoot, const servertree::Value& row);
void WriteRow(winreg::HKEY serverRoot, const servertree::Value& row, const std::string& text);
void WriteRow(winreg::HKEY serverRoot, const servertree::Value& row, std::uint32_t number);
bool HasRow(winreg::HKEY serverRoot, const servertree::Value& row);
// The key of one of the table's lists ("DocMap"), below the server root.
winreg::Key OpenListOrThrow(winreg::HKEY serverRoot, std::string_view listKey);

// The text values of a key in enumeration order, as name and data: names of
// up to 126 characters, data of up to 254 bytes (longer ones are passed over).
std::vector<std::pair<std::string, std::string>> TextValues(winreg::HKEY key);

// Access entries: REG_SZ values of up to 511 bytes as name and text, in
// enumeration order (longer or other values are passed over).
std::vector<std::pair<std::string, std::string>> EntryValues(winreg::HKEY key);

// Runs `work` in one batch on the store that holds `key`: its writes land
// together or not at all. A batch that cannot begin or commit throws
// RegError (set value, `name`).
void InBatch(winreg::HKEY key, const std::string& name, const std::function<void()>& work);

// The identities' URL prefixes ("/nick"), as stored in MultiHome\URLPrefix.
void LoadUrlPrefixes(winreg::HKEY serverRoot);
void ClearUrlPrefixes();
const std::vector<std::string>& UrlPrefixes();
// Splits a path that begins with "/" at a known prefix: "/a/x.html" gives
// "a" and "/x.html", "/a" gives "a" and "/". False (name empty, rest the
// whole path) when its first segment is no prefix.
bool SplitUrlPrefix(const std::string& path, std::string& name, std::string& rest);
bool HasUrlPrefix(const std::string& path);
bool IsUrlPrefixRoot(const std::string& path);

}  // namespace pelgrant
