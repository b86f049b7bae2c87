#include "engine/core/settings.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "engine/core/errors.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/profile.h"
#include "engine/core/setting_rows.h"
#include "engine/core/tags.h"
#include "platform/config/server_tree.h"
#include "platform/crypto/secret.h"
#include "platform/text/ascii.h"

namespace vexil {

namespace {

// Re-reads run one at a time; readers never wait.
std::mutex g_rereadLock;

std::string KeyPath(const char* subkey) {
    std::string path = Profile().settingsKey;
    if (subkey && *subkey) path += std::string("\\") + subkey;
    return path;
}

bool IsSecretName(const char* name) {
    const BuildProfile& profile = Profile();
    for (std::size_t i = 0; i < profile.secretValueCount; ++i)
        if (ascii::equalsNoCase(profile.secretValues[i], name)) return true;
    return false;
}

bool ReadsSetting(const char* name) {
    const BuildProfile& profile = Profile();
    if (!profile.settingNames) return true;
    for (std::size_t i = 0; i < profile.settingNameCount; ++i)
        if (ascii::equalsNoCase(profile.settingNames[i], name)) return true;
    return false;
}

// One string value of at most `room` - 1 characters, sealed secrets opened;
// none when the key or value is missing, unreadable or too long. A sealed
// value is longer than its secret, so it is read at its own length and the
// limit applies to the secret.
std::optional<std::string> ReadValue(winreg::HKEY* state, const std::string& keyPath, const char* name,
                                     bool close, std::size_t room = 0) {
    if (room == 0) room = Profile().settingRoom;
    if (!*state && winreg::RegOpenKeyEx(winreg::HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, winreg::KEY_READ,
                                        state) != winreg::ERROR_SUCCESS)
        *state = nullptr;
    std::optional<std::string> value;
    if (*state) {
        winreg::DWORD type = 0;
        winreg::DWORD size = 0;
        if (winreg::RegQueryValueEx(*state, name, nullptr, &type, nullptr, &size) == winreg::ERROR_SUCCESS &&
            (type == winreg::REG_SZ || type == winreg::REG_EXPAND_SZ)) {
            std::string buffer(size, '\0');
            if (winreg::RegQueryValueEx(*state, name, nullptr, &type,
                                        reinterpret_cast<winreg::BYTE*>(buffer.data()),
                                        &size) == winreg::ERROR_SUCCESS) {
                buffer.resize(size);
                if (std::size_t nul = buffer.find('\0'); nul != std::string::npos) buffer.resize(nul);
                bool sealed = talvern::IsProtectedSecret(buffer);
                if (sealed || buffer.size() < room) {
                    std::string text = talvern::RevealSecret(buffer);
                    if (text.size() < room) value = std::move(text);
                }
            }
        }
    }
    if (close && *state) {
        winreg::RegCloseKey(*state);
        *state = nullptr;
    }
    return value;
}

// Reads the values of one key in order through one key state, each by its
// row's name and default.
class KeyReader {
public:
    explicit KeyReader(const char* subkey) : path_(KeyPath(subkey)) {}
    ~KeyReader() {
        if (state_) winreg::RegCloseKey(state_);
    }
    std::string text(SettingId id, bool close = false) {
        const SettingRow& row = RowOf(id);
        return text(row.name, row.fallback, close);
    }
    bool on(SettingId id, bool close = false) { return IsTrueSetting(text(id, close).c_str()) != 0; }
    bool on(const char* name, const char* defaultText, bool close) {
        return IsTrueSetting(text(name, defaultText, close).c_str()) != 0;
    }
    long number(SettingId id) { return DecimalValue(text(id).c_str()); }
    // The strings of a multi-string value; none when absent or of another type.
    std::vector<std::string> strings(SettingId id) {
        const char* name = RowOf(id).name;
        std::vector<std::string> list;
        if (!ReadsSetting(name)) return list;
        if (!state_ && winreg::RegOpenKeyEx(winreg::HKEY_LOCAL_MACHINE, path_.c_str(), 0, winreg::KEY_READ,
                                            &state_) != winreg::ERROR_SUCCESS)
            state_ = nullptr;
        winreg::DWORD type = 0, size = 0;
        if (!state_ ||
            winreg::RegQueryValueEx(state_, name, nullptr, &type, nullptr, &size) != winreg::ERROR_SUCCESS ||
            type != winreg::REG_MULTI_SZ)
            return list;
        std::string buffer(size, '\0');
        if (winreg::RegQueryValueEx(state_, name, nullptr, &type,
                                    reinterpret_cast<winreg::BYTE*>(buffer.data()),
                                    &size) != winreg::ERROR_SUCCESS)
            return list;
        buffer.resize(size);
        for (std::size_t k = 0; k < buffer.size();) {
            std::size_t nul = buffer.find('\0', k);
            if (nul == std::string::npos) nul = buffer.size();
            if (nul > k) list.push_back(buffer.substr(k, nul - k));
            k = nul + 1;
        }
        return list;
    }

private:
    std::string text(const char* name, const char* defaultText, bool close) {
        if (!ReadsSetting(name)) {
            if (close && state_) {
                winreg::RegCloseKey(state_);
                state_ = nullptr;
            }
            return defaultText;
        }
        auto value = ReadValue(&state_, path_, name, close);
        return value ? *value : std::string(defaultText);
    }

    std::string path_;
    winreg::HKEY state_ = nullptr;
};

// The web server's values the engine's request gate answers by, read as
// the server reads them.
void ReadServerValues(EngineSettings& settings) {
    const winreg::HKEY machine = winreg::HKEY_LOCAL_MACHINE;
    settings.serverThreads =
        static_cast<long>(servertree::numberOr(machine, servertree::row("", "MaxThreads"), 0) & 0x7fffffff);
    settings.tooBusyMsg = servertree::textOr(machine, servertree::row("", "TooBusyMsg"), "");
    settings.serverAdmin = servertree::textOr(machine, servertree::row("", "ServerAdmin"), "");
}

char* ReadContextSetting(const char* context, const char* kind, const char* valueName,
                         ContextSettingBuffer& buffer) {
    buffer[0] = '\0';
    if (!context || !valueName) return buffer;
    std::string path = KeyPath((std::string("Contexts\\") + context + "\\" + kind).c_str());
    winreg::HKEY state = nullptr;
    auto value = ReadValue(&state, path, valueName, true, sizeof buffer);
    if (value) std::memcpy(buffer, value->c_str(), value->size() + 1);
    return buffer;
}

}  // namespace

int IsTrueSetting(const char* text) {
    if (!text || !*text) return 0;
    if (std::strchr("YyTtSs1", text[0])) return 1;
    // Digits alone (a count, a column's number) are true when one is not 0,
    // as their decimal value reads.
    if (ascii::isDigit(text[0])) {
        bool nonZero = false;
        const char* p = text;
        for (; ascii::isDigit(*p); ++p) nonZero |= *p != '0';
        if (*p != '.' && *p != 'e' && *p != 'E') return nonZero ? 1 : 0;
    }
    // Decimal only, in the C locale's form: no hexadecimal, "inf" or "nan".
    return ascii::leadingDecimal(text) != 0.0 ? 1 : 0;
}

int ServerKindOf(const std::string& api) {
    const BuildProfile& profile = Profile();
    for (std::size_t i = 0; i < profile.serverKindCount; ++i)
        if (ascii::equalsNoCase(api, profile.serverKinds[i].text)) return profile.serverKinds[i].code;
    return 0;
}

int GetRegSetting(Block* store, const char* subkey, const char* valueName, char** handle,
                  const char* defaultText, winreg::HKEY* keyState, int closeKey) {
    if (!MakeRoom(store, handle, 256)) return 0;
    winreg::HKEY local = nullptr;
    winreg::HKEY* state = keyState ? keyState : &local;
    auto value = ReadValue(state, KeyPath(subkey), valueName ? valueName : "", closeKey || !keyState);
    std::string text = value ? *value : std::string(defaultText ? defaultText : "");
    if (!MakeRoom(store, handle, text.size() + 1)) return 0;
    std::memcpy(*handle, text.c_str(), text.size() + 1);
    return 1;
}

int GetRegSetting(Block* store, SettingId id, char** handle) {
    const SettingRow& row = RowOf(id);
    return GetRegSetting(store, row.key, row.name, handle, row.fallback, nullptr, 1);
}

int SetRegSetting(Block*, const char* subkey, const char* valueName, const char* text) {
    if (!valueName) return 0;
    winreg::Key key;
    if (key.open(winreg::HKEY_LOCAL_MACHINE, KeyPath(subkey), winreg::KEY_SET_VALUE) != winreg::ERROR_SUCCESS)
        return 0;
    std::string value = text ? text : "";
    if (IsSecretName(valueName)) {
        value = talvern::ProtectSecret(value);
        if (value.empty()) return 0;  // never fall back to the clear text
    }
    return key.setString(valueName, value) == winreg::ERROR_SUCCESS ? 1 : 0;
}

int UpdateSettings(const std::function<void(EngineSettings&)>& change) {
    if (!change) return 0;
    std::lock_guard lock(g_rereadLock);
    auto next = std::make_shared<EngineSettings>(*CurrentSettings());
    change(*next);
    PublishSettings(std::move(next));
    return 1;
}

char* GetContextCyberCashSetting(const char* context, const char* valueName, ContextSettingBuffer& buffer) {
    return ReadContextSetting(context, "CyberCash", valueName, buffer);
}

char* GetContextPCAuthSetting(const char* context, const char* valueName, ContextSettingBuffer& buffer) {
    return ReadContextSetting(context, "PCAuth", valueName, buffer);
}

// One registry key's values as a store: name -> text, or name -> the file's
// content with `files`; the first unreadable file ends the table.
Block* ReadSettingsTable(const char* subkey, bool files) {
    Block* table = block_create();
    if (!table) return nullptr;
    std::string path = std::string(Profile().settingsKey) + "\\" + subkey;
    winreg::HKEY key = nullptr;
    if (winreg::RegOpenKeyEx(winreg::HKEY_LOCAL_MACHINE, path.c_str(), 0, winreg::KEY_READ, &key) != 0)
        return table;
    for (winreg::DWORD i = 0;; ++i) {
        char name[1024];
        char value[1024];
        winreg::DWORD nameSize = sizeof name - 1, valueSize = sizeof value - 1, type = 0;
        if (winreg::RegEnumValue(key, i, name, &nameSize, nullptr, &type,
                                 reinterpret_cast<winreg::BYTE*>(value), &valueSize) != 0)
            break;
        name[nameSize] = '\0';
        value[valueSize < sizeof value ? valueSize : sizeof value - 1] = '\0';
        if (!files) {
            block_add(table, name, value);
            continue;
        }
        char* content = nullptr;
        if (!::iReadFile(table, value, 0, nullptr, &content, 1)) {
            MemFree(content);
            break;
        }
        block_add(table, name, content);
        MemFree(content);
    }
    winreg::RegCloseKey(key);
    return table;
}

int ReadDisabledTags() {
    const BuildProfile& profile = Profile();
    const SettingRow& config = RowOf(SettingId::DisableConfig);
    KeyReader reader(config.key);
    for (std::size_t i = 0; i < profile.disableTagCount; ++i) {
        const char* name = profile.disableTagNames[i];
        const char* fallback =
            ascii::equalsNoCase(name, config.name) ? config.fallback : RowOf(SettingId::DisableTag).fallback;
        if (!reader.on(name, fallback, i + 1 == profile.disableTagCount)) continue;
        char copy[38] = {};
        std::strncpy(copy, name, sizeof copy - 1);
        DisableTag(copy);
    }
    return 1;
}

int ReadErrorSettings() {
    std::lock_guard lock(g_rereadLock);
    KeyReader reader(RowOf(SettingId::CheckVarNames).key);
    auto next = std::make_shared<EngineSettings>(*CurrentSettings());
    next->checkVarNames = reader.on(SettingId::CheckVarNames, true);
    PublishSettings(std::move(next));
    return 1;
}

}  // namespace vexil

namespace vexil {
namespace {

// A row's value into its member, by its type; a number below its least
// reads as the row says.
void Store(const SettingRow& row, KeyReader& reader, EngineSettings& next) {
    const SettingInto& into = row.into;
    if (into.text) next.*into.text = reader.text(row.id);
    if (into.on) next.*into.on = reader.on(row.id);
    if (into.texts) next.*into.texts = reader.strings(row.id);
    if (into.number || into.wide) {
        long n = reader.number(row.id);
        if (n < row.least) n = row.under;
        if (into.number) next.*into.number = n;
        if (into.wide) next.*into.wide = static_cast<long long>(n) * row.scale;
    }
}

// The rows the loader reads: those with a member, and LogHits, whose member
// an empty value leaves as it was (Finish reads it).
bool LoadedHere(const SettingRow& row) { return row.into || row.id == SettingId::LogHits; }

// What a setting needs besides its member, in its place in the table;
// false ends the load.
bool Finish(const SettingRow& row, KeyReader& reader, EngineSettings& next) {
    switch (row.id) {
        case SettingId::LogHits: {
            // Present but empty keeps the state before: a page may have switched it.
            std::string hits = reader.text(row.id);
            if (!hits.empty()) next.logHits = IsTrueSetting(hits.c_str()) != 0;
            BootLog(next.logHits ? "Hit logging turned ON." : "Hit logging turned OFF.", true);
            return true;
        }
        case SettingId::PWord:
            next.defaultLogin = next.uid + "/" + next.pword;
            // The new diagnostic switch applies to the trace line below.
            PublishSettings(std::make_shared<const EngineSettings>(next));
            DiagLog(("Default datasource = " + next.dsn).c_str(), true);
            return true;
        case SettingId::Faxextra:
            if (next.faxextra.empty()) next.faxextra = row.fallback;
            return true;
        case SettingId::MaxIteration:
            if (next.maxIteration == 0) next.maxIteration = DecimalValue(row.fallback);
            return true;
        case SettingId::AllocGran: {
            // Vexilc's buffers need a floor of their own.
            const long floor = Profile().minAllocGran;
            if (next.allocGran == 0 || (floor > 1 && next.allocGran < floor))
                next.allocGran = DecimalValue(row.fallback);
            return true;
        }
        case SettingId::Api:
            ReadServerValues(next);
            if (next.api.empty()) {
                PublishSettings(std::make_shared<const EngineSettings>(next));
                BootLog("Missing API specifier", true);
                return false;
            }
            next.serverKind = ServerKindOf(next.api);
            return true;
        default:
            return true;
    }
}

}  // namespace
}  // namespace vexil

// The rows in the order of the table, each key through one reader while its
// rows follow one another.
extern "C" int LoadRegSettings(void) {
    using namespace vexil;
    std::lock_guard lock(g_rereadLock);
    EngineSettings next = *CurrentSettings();
    std::optional<KeyReader> reader;
    const char* readerKey = nullptr;
    for (const SettingRow& row : SettingRows()) {
        if (!LoadedHere(row)) continue;
        if (!readerKey || std::strcmp(readerKey, row.key) != 0) {
            reader.reset();
            reader.emplace(row.key);
            readerKey = row.key;
        }
        Store(row, *reader, next);
        if (!Finish(row, *reader, next)) return 0;
    }
    PublishSettings(std::make_shared<const EngineSettings>(std::move(next)));
    return 1;
}
