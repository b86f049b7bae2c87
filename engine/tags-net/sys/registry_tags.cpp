// iregkey, iRegVal and irefresh over the suite's registry.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/memory.h"
#include "engine/core/profile.h"
#include "engine/core/tag_args.h"
#include "engine/core/tags.h"
#include "engine/tags-net/io/net_util.h"
#include "engine/tags-net/sys/sys_tags.h"
#include "platform/crypto/secret.h"
#include "platform/registry/registry.h"
#include "platform/text/ascii.h"

namespace vexil::sys {
namespace {

using net::Attribute;

// The root of SECTION; HKEY_USERS is not one the tags reach (null).
winreg::HKEY RootOf(const std::string& section) {
    if (ascii::equalsNoCase(section, "hkey_users")) return nullptr;
    if (ascii::equalsNoCase(section, "hkey_classes_root")) return winreg::HKEY_CLASSES_ROOT;
    if (ascii::equalsNoCase(section, "hkey_current_user")) return winreg::HKEY_CURRENT_USER;
    return winreg::HKEY_LOCAL_MACHINE;
}

// Opens KEY under the root, creating what is missing.
bool OpenKey(const std::string& section, const std::string& key, winreg::Key* opened) {
    winreg::HKEY root = RootOf(section);
    return root && opened->create(root, key) == winreg::ERROR_SUCCESS;
}

// A long ORD text reads as a number without wrapping into a small position.
bool Position(const std::string& text, winreg::DWORD* index) {
    long value = DecimalValue(text.c_str());
    if (value < 0 || value > INT32_MAX) return false;
    *index = static_cast<winreg::DWORD>(value);
    return true;
}

// Values the engine keeps sealed (its secrets) read as the empty text under
// the engine's own settings key and its subkeys.
bool Protected(const std::string& section, const std::string& key, const std::string& name,
               const std::string& data) {
    if (talvern::IsProtectedSecret(data)) return true;
    if (RootOf(section) != winreg::HKEY_LOCAL_MACHINE) return false;
    std::string settings = Profile().settingsKey;
    std::string path = key;
    while (!path.empty() && path[0] == '\\') path.erase(0, 1);
    if (!ascii::startsWithNoCase(path, settings) ||
        (path.size() > settings.size() && path[settings.size()] != '\\'))
        return false;
    const BuildProfile& profile = Profile();
    for (std::size_t i = 0; i < profile.secretValueCount; ++i)
        if (ascii::equalsNoCase(profile.secretValues[i], name)) return true;
    return false;
}

// The data of a value as the tag prints it: a number in decimal, else the
// text up to its first NUL; empty when it cannot be read.
std::string DataText(winreg::DWORD type, const std::string& data) {
    if (type == winreg::REG_DWORD && data.size() >= 4) {
        std::int32_t number;
        std::memcpy(&number, data.data(), 4);
        return std::to_string(number);
    }
    return std::string(data.c_str(), strnlen(data.c_str(), data.size()));
}

}  // namespace

VEXIL_SYS_HANDLER(RegKeyTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string key, remove, ord, section;
    if (!Attribute(text, store, "KEY", &key) || !Attribute(text, store, "DELETE", &remove) ||
        !Attribute(text, store, "ORD", &ord, "1") ||
        !Attribute(text, store, "SECTION", &section, "hkey_local_machine"))
        return 0;
    if (key.empty()) return Fail(store, 710);
    winreg::Key opened;
    if (!OpenKey(section, key, &opened)) return Fail(store, 5241);
    if (!remove.empty()) {
        if (winreg::RegDeleteKey(opened.get(), remove.c_str()) != winreg::ERROR_SUCCESS)
            return Fail(store, 5231);
        return 1;
    }
    char name[512] = {};
    winreg::DWORD length = sizeof name;
    winreg::DWORD index = 0;
    if (!Position(ord, &index) || winreg::RegEnumKeyEx(opened.get(), index, name, &length, nullptr, nullptr,
                                                       nullptr, nullptr) != winreg::ERROR_SUCCESS)
        name[0] = '\0';
    return net::SetHandleBytes(store, output, name);
}

VEXIL_SYS_HANDLER(RegValueTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string key, name, value, type, ord, del, section;
    if (!Attribute(text, store, "KEY", &key) || !Attribute(text, store, "NAME", &name) ||
        !Attribute(text, store, "VALUE", &value, "-*-*") ||
        !Attribute(text, store, "TYPE", &type, "REG_SZ") || !Attribute(text, store, "ORD", &ord) ||
        !Attribute(text, store, "DEL", &del, "false") ||
        !Attribute(text, store, "SECTION", &section, "hkey_local_machine"))
        return 0;
    if (key.empty() || name.empty()) return Fail(store, 710);
    winreg::Key opened;
    if (!OpenKey(section, key, &opened)) return Fail(store, 5221);

    if (value.compare(0, 4, "-*-*") != 0) {
        winreg::LONG written;
        if (ascii::equalsNoCase(type, "reg_dword"))
            written = opened.setDword(
                name, static_cast<winreg::DWORD>(static_cast<std::int32_t>(DecimalValue(value.c_str()))));
        else
            written = opened.setString(name, value);
        // A write that did not land is reported, not passed over.
        if (written != winreg::ERROR_SUCCESS) return Fail(store, 5241);
    }

    std::string readName = name, data;
    winreg::DWORD valueType = winreg::REG_NONE;
    if (!ord.empty()) {
        winreg::DWORD index = 0;
        char found[128] = {};
        winreg::DWORD nameLength = sizeof found;
        std::string bytes(511, '\0');
        winreg::DWORD size = static_cast<winreg::DWORD>(bytes.size());
        if (Position(ord, &index) &&
            winreg::RegEnumValue(opened.get(), index, found, &nameLength, nullptr, &valueType,
                                 reinterpret_cast<winreg::BYTE*>(bytes.data()),
                                 &size) == winreg::ERROR_SUCCESS) {
            bytes.resize(size);
            data = bytes;
            readName = found;
        }
    } else {
        std::vector<winreg::BYTE> bytes;
        if (opened.query(name, bytes, &valueType) == winreg::ERROR_SUCCESS && bytes.size() <= 511)
            data.assign(bytes.begin(), bytes.end());
        if (net::IsTrueText(del)) winreg::RegDeleteValue(opened.get(), name.c_str());
    }
    std::string shown = Protected(section, key, readName, data) ? std::string() : DataText(valueType, data);
    return net::SetHandleBytes(store, output, shown);
}

VEXIL_SYS_HANDLER(RefreshTag) {
    (void)text, (void)store, (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    // A new settings snapshot: requests that hold the old one keep reading it.
    LoadRegSettings();
    return 1;
}

}  // namespace vexil::sys
