// The engine's settings as one table (setting_rows.cpp): each row names a
// value of the settings key, its type, the text a missing value reads as,
// the bounds of a number, the member of EngineSettings the loader keeps it
// in and what it means. The readers take names and defaults from here, and
// docs/configuration.md is generated from the rows.
#pragma once

#include <climits>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace vexil {

struct EngineSettings;

enum class SettingType {
    Text,    // a string value
    Switch,  // a string read by the truth rule (IsTrueSetting)
    Number,  // a string read as a decimal number
    Texts,   // a multi-string
    Table,   // every value of the subkey: name to text
};

// Every row, in the order of the table; a row's place is its id.
enum class SettingId : std::size_t {
    DiagLog,
    DiagLogPath,
    LogHits,
    BootPage,
    ShutDownPage,
    BootPort,
    DsWait,
    Dsn,
    Uid,
    PWord,
    NumStmt,
    FlushStmt,
    MailHost,
    MailHost2,
    MailFrom,
    PopPort,
    SmtpPort,
    FaxHost,
    Faxcom,
    Faxextra,
    MaxIteration,
    AllocGran,
    IncludeRoot,
    NoExistPage,
    NoErrorPage,
    NoCache,
    LeaveGet,
    FileRoots,
    FollowLinksOutOfRoots,
    CookieCase,
    TagPeek,
    SingleT,
    ColNumbers,
    ErrorLog,
    ErrorLogPath,
    RequestMemoryLimit,
    RequestTimeLimit,
    MaxFormFields,
    NetTagDeadline,
    LdapTimeout,
    GlobalMemoryLimit,
    MaxNesting,
    MaxEngineRequests,
    Api,
    CreditSecret,
    CreditHost,
    CreditPort,
    TouchLinkModule,
    Cc3Module,
    ExtensionDir,
    RegexMatchLimit,
    RegexPatternLimit,
    MaxImagePixels,
    FaxGateDomain,
    PagerModule,
    PagerGateDomain,
    Joystick1,
    Joystick2,
    Ports,
    CaptureBasePath,
    CaptureBaseUrl,
    CaptureDevice,
    CaptureWidth,
    CaptureHeight,
    DisableConfig,
    DisableTag,
    CheckVarNames,
    VirtualPaths,
    Javascripts,
    Services,
    ContextPayment,
    ContextAuth,
};

// The member of EngineSettings a row's value is kept in, by the row's type;
// none for a value read where it is used.
struct SettingInto {
    std::string EngineSettings::*text = nullptr;                // Text
    bool EngineSettings::*on = nullptr;                         // Switch
    long EngineSettings::*number = nullptr;                     // Number
    long long EngineSettings::*wide = nullptr;                  // Number, times the row's scale
    std::vector<std::string> EngineSettings::*texts = nullptr;  // Texts
    constexpr SettingInto() = default;
    constexpr SettingInto(std::string EngineSettings::*m) : text(m) {}
    constexpr SettingInto(bool EngineSettings::*m) : on(m) {}
    constexpr SettingInto(long EngineSettings::*m) : number(m) {}
    constexpr SettingInto(long long EngineSettings::*m) : wide(m) {}
    constexpr SettingInto(std::vector<std::string> EngineSettings::*m) : texts(m) {}
    constexpr explicit operator bool() const { return text || on || number || wide || texts; }
};

struct SettingRow {
    SettingId id;
    const char* key;   // below the settings key; "" is the key itself
    const char* name;  // a name in angle brackets stands for each name of its kind
    SettingType type;
    const char* fallback = "";  // what a missing value reads as
    long least = LONG_MIN;      // a Number below it reads as `under`
    long under = 0;
    SettingInto into = {};
    long long scale = 1;  // a wide member holds the number times this (MiB kept as bytes)
    const char* meaning = "";
};

std::span<const SettingRow> SettingRows();
const SettingRow& RowOf(SettingId id);

}  // namespace vexil
