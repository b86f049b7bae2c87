// REGEDIT4 text: the form in which registry trees are seeded, saved and moved.
//
// Export writes LF line ends, one section per key (subkeys in enumeration
// order, values in creation order), a blank line after each section, and long
// hex values wrapped with "\" after at most 76 columns. Import reads LF or
// CRLF, and either lands whole or changes nothing.
#pragma once

#include "platform/registry/registry.h"

#include <functional>
#include <string>
#include <vector>

namespace winreg::regfile {

struct Entry {
    enum Kind { Key, DeleteKey, Value, DeleteValue } kind = Key;
    std::string key;   // full path, starting with the root's name
    std::string name;  // value name; empty for the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    int line = 0;
};

// Splits "HKEY_LOCAL_MACHINE\A\B" (or HKLM\A\B) into its root and the rest.
bool splitRoot(const std::string& full, HKEY& root, std::string& rest);
std::string rootName(HKEY root);

// Parses a whole file; on failure `error` reads "line N: what".
bool parse(const std::string& text, std::vector<Entry>& out, std::string& error);

// How a root of the target machine is reached (the local roots by default).
using RootOf = std::function<HKEY(HKEY predefined)>;

// Applies parsed entries in one batch per store; on failure nothing is changed.
LONG apply(const std::vector<Entry>& entries, const RootOf& rootOf, std::string& error);

// One value as REGEDIT4 text ("Name"=..., or @=... for the default value).
std::string formatValue(const std::string& name, DWORD type, const std::vector<BYTE>& data);

// The key `full` and everything below it as a REGEDIT4 file.
LONG exportTree(const std::string& full, const RootOf& rootOf, std::string& out);

}  // namespace winreg::regfile
