#include "reglayer.h"

#include <algorithm>

namespace pelgrant {

using namespace winreg;

RegError::RegError(Op op, std::string name) : op_(op), name_(std::move(name)) {
    text_ = std::string("Failed to ") + words(op) + " " + name_;
}

const char* RegError::words(Op op) {
    switch (op) {
        case Op::createKey:
            return "create key";
        case Op::openKey:
            return "open key";
        case Op::deleteKey:
            return "delete key";
        case Op::readValue:
            return "read value";
        case Op::wrongType:
            return "read value (wrong data type)";
        case Op::setValue:
            return "set value";
        case Op::deleteValue:
            return "delete value";
    }
    return "?";
}

StrError::StrError(const std::string& text)
    : text_(text.empty() ? std::string("?? no message ??") : text.substr(0, kMaxText)) {}

Key OpenKeyOrThrow(HKEY key, const std::string& path) {
    HKEY h = nullptr;
    if (RegOpenKeyEx(key, path.c_str(), 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS)
        throw RegError(RegError::Op::openKey, path);
    return Key(h);
}

Key CreateKeyOrThrow(HKEY key, const std::string& path) {
    HKEY h = nullptr;
    if (RegCreateKeyEx(key, path.c_str(), 0, "", REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h,
                       nullptr) != ERROR_SUCCESS)
        throw RegError(RegError::Op::createKey, path);
    return Key(h);
}

void DeleteKeyOrThrow(HKEY key, const std::string& path) {
    if (RegDeleteKey(key, path.c_str()) != ERROR_SUCCESS) throw RegError(RegError::Op::deleteKey, path);
}

namespace {

// The value's type and bytes, at most `limit` of them.
std::vector<BYTE> query(HKEY key, const std::string& name, std::size_t limit, DWORD expect1, DWORD expect2) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueEx(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        throw RegError(RegError::Op::readValue, name);
    if (type != expect1 && type != expect2) throw RegError(RegError::Op::wrongType, name);
    std::vector<BYTE> data(limit);
    size = static_cast<DWORD>(limit);
    if (RegQueryValueEx(key, name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        throw RegError(RegError::Op::readValue, name);
    if (type != expect1 && type != expect2) throw RegError(RegError::Op::wrongType, name);
    data.resize(size);
    return data;
}

}  // namespace

std::string ReadStringOrThrow(HKEY key, const std::string& name) {
    std::vector<BYTE> data = query(key, name, 256, REG_SZ, REG_SZ);
    std::string text(data.begin(), data.end());
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    if (text.size() > 255) throw RegError(RegError::Op::readValue, name);
    return text;
}

std::uint32_t ReadDwordOrThrow(HKEY key, const std::string& name) {
    std::vector<BYTE> data = query(key, name, 4, REG_BINARY, REG_DWORD);
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < data.size(); ++i) n |= std::uint32_t{data[i]} << (8 * i);
    return n;
}

void WriteStringOrThrow(HKEY key, const std::string& name, const std::string& text) {
    if (RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>(text.size() + 1)) != ERROR_SUCCESS)
        throw RegError(RegError::Op::setValue, name);
}

namespace {
void writeNumber(HKEY key, const std::string& name, std::uint32_t n, DWORD type) {
    const BYTE b[4] = {BYTE(n), BYTE(n >> 8), BYTE(n >> 16), BYTE(n >> 24)};
    if (RegSetValueEx(key, name.c_str(), 0, type, b, 4) != ERROR_SUCCESS)
        throw RegError(RegError::Op::setValue, name);
}
}  // namespace

void WriteBinaryOrThrow(HKEY key, const std::string& name, std::uint32_t number) {
    writeNumber(key, name, number, REG_BINARY);
}

void WriteDwordOrThrow(HKEY key, const std::string& name, std::uint32_t number) {
    writeNumber(key, name, number, REG_DWORD);
}

void DeleteValueOrThrow(HKEY key, const std::string& name) {
    if (RegDeleteValue(key, name.c_str()) != ERROR_SUCCESS) throw RegError(RegError::Op::deleteValue, name);
}

namespace {
std::vector<std::string>& prefixes() {
    static std::vector<std::string> list;
    return list;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> TextValues(HKEY key) {
    std::vector<std::pair<std::string, std::string>> out;
    for (DWORD i = 0;; ++i) {
        char name[128];
        DWORD cch = sizeof name;
        BYTE data[256];
        DWORD size = sizeof data - 1;
        DWORD type = REG_NONE;
        LONG rc = RegEnumValue(key, i, name, &cch, nullptr, &type, data, &size);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) break;
        std::string text(reinterpret_cast<const char*>(data), size);
        if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        out.emplace_back(std::string(name, cch), std::move(text));
    }
    return out;
}

void LoadUrlPrefixes(HKEY serverRoot) {
    ClearUrlPrefixes();
    Key key = OpenKeyOrThrow(serverRoot, "MultiHome\\URLPrefix");
    auto& list = prefixes();
    for (auto& [name, text] : TextValues(key.get()))
        if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

void ClearUrlPrefixes() { prefixes().clear(); }

const std::vector<std::string>& UrlPrefixes() { return prefixes(); }

bool SplitUrlPrefix(const std::string& path, std::string& name, std::string& rest) {
    const auto& list = prefixes();
    auto known = [&](const std::string& c) { return std::find(list.begin(), list.end(), c) != list.end(); };
    std::size_t k = path.size() > 1 ? path.find('/', 1) : std::string::npos;
    if (k != std::string::npos) {
        std::string candidate = path.substr(0, k);
        if (known(candidate)) {
            name = candidate.substr(1);
            rest = path.substr(k);
            return true;
        }
    } else if (!path.empty() && known(path)) {
        name = path.substr(1);
        rest = "/";
        return true;
    }
    name.clear();
    rest = path;
    return false;
}

bool HasUrlPrefix(const std::string& path) {
    std::string name, rest;
    return SplitUrlPrefix(path, name, rest);
}

bool IsUrlPrefixRoot(const std::string& path) {
    std::string name, rest;
    SplitUrlPrefix(path, name, rest);
    return rest == "/";
}

}  // namespace pelgrant
