/*
 * Moves the Java and ASP engine settings between the registry and models whose number fields are
 * kept as text. A caller loads a model, lets the fields be edited, runs check and then write,
 * because write turns the number texts into integers without reporting a bad one. The Java side
 * goes through the row helpers, while the ASP side opens its parameters key directly.
 */
#include "admin/core/engines.h"

#include "admin/core/reglayer.h"
#include "platform/text/ascii.h"

namespace pelgrant {

using namespace winreg;
using servertree::row;

namespace {

constexpr const char* kJava = "Java";
constexpr std::array<const char*, 3> kSizeValues{"MaxNativeStack", "MaxJavaStack", "MaxJavaHeap"};

// The parse result is dropped here, so a text must have passed check before write hands it over.
std::uint32_t number(const std::string& text) {
    std::uint32_t n = 0;
    unsignedField(text, n);
    return n;
}

}  // namespace

void JavaModel::load(HKEY root) {
    usable = false;
    {
        Key java;
        // With no buffers the query tests just that JDKRoot exists. A missing key or value is the
        // ordinary case of an engine that is not set up, so load returns without throwing.
        if (java.open(root, kJava) != ERROR_SUCCESS ||
            RegQueryValueEx(java.get(), "JDKRoot", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return;
    }
    classPath = ReadRowText(root, row(kJava, "ClassPath"));
    debugClassPath = ReadRowText(root, row(kJava, "DebugClassPath"));
    securityManager = ReadRowText(root, row(kJava, "SecurityManager"));
    jdkRoot = ReadRowText(root, row(kJava, "JDKRoot"));
    for (std::size_t i = 0; i < sizes.size(); ++i)
        sizes[i] = std::to_string(ReadRowNumber(root, row(kJava, kSizeValues[i])));
    debug = ReadRowText(root, row("", "LoadLibrary")).find(kDebugBridge) != std::string::npos;
    // Set last, so a read that throws on the way leaves the model unusable.
    usable = true;
}

std::optional<CheckFailure> JavaModel::check() const {
    std::uint32_t n = 0;
    // sizes, kSizeValues and kJavaSizes share one index, so the failure names the field that did
    // not parse.
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (!unsignedField(sizes[i], n)) return CheckFailure{kNotPositive, kJavaSizes[i]};
    return std::nullopt;
}

void JavaModel::write(HKEY root) const {
    WriteRow(root, row(kJava, "ClassPath"), classPath);
    WriteRow(root, row(kJava, "DebugClassPath"), debugClassPath);
    WriteRow(root, row(kJava, "SecurityManager"), securityManager);
    WriteRow(root, row(kJava, "JDKRoot"), jdkRoot);
    for (std::size_t i = 0; i < sizes.size(); ++i)
        WriteRow(root, row(kJava, kSizeValues[i]), number(sizes[i]));
}

bool AspPresent(HKEY machine) {
    Key key;
    std::string language;
    return key.open(machine, kAspParameters) == ERROR_SUCCESS &&
           key.queryString("DefaultScriptLanguage", language) == ERROR_SUCCESS && language.size() <= 1024;
}

void AspModel::load(HKEY machine) {
    Key key = OpenKeyOrThrow(machine, kAspParameters);
    storedLanguage = ReadStringOrThrow(key.get(), "DefaultScriptLanguage");
    // Stays -1 when the stored text equals no entry, case included. storedLanguage still holds
    // that text, and write puts it back unchanged.
    language = -1;
    for (std::size_t i = 0; i < kAspLanguages.size(); ++i)
        if (storedLanguage == kAspLanguages[i].stored) language = static_cast<int>(i);
    sessionState = ReadDwordOrThrow(key.get(), "AllowSessionState") != 0;
    buffering = ReadDwordOrThrow(key.get(), "BufferingOn") != 0;
    parentPaths = ReadDwordOrThrow(key.get(), "EnableParentPaths") != 0;
    // The switch is the reverse of the stored value: 0 in the registry loads as true, and write
    // stores true as 0.
    genericMessage = ReadDwordOrThrow(key.get(), "ScriptErrorsSentToBrowser") == 0;
    sessionTimeout = std::to_string(ReadDwordOrThrow(key.get(), "SessionTimeout"));
    scriptTimeout = std::to_string(ReadDwordOrThrow(key.get(), "ScriptTimeout"));
    message = ReadStringOrThrow(key.get(), "ScriptErrorMessage");
}

std::optional<CheckFailure> AspModel::check() const {
    constexpr const char* kSession = "Session Timeout (min)";
    constexpr const char* kScript = "Script Timeout (sec)";
    std::uint32_t session = 0, script = 0;
    if (!unsignedField(sessionTimeout, session)) return CheckFailure{kNotPositive, kSession};
    if (!unsignedField(scriptTimeout, script)) return CheckFailure{kNotPositive, kScript};
    // Both texts are parsed before either limit is tested, so "5" and "x" report the script field
    // first. The limits themselves pass: 10 minutes and 30 seconds are accepted.
    if (session < 10) return CheckFailure{kSessionTooShort, kSession};
    if (script < 30) return CheckFailure{kScriptTooShort, kScript};
    return std::nullopt;
}

void AspModel::chooseLanguage(int entry) {
    // An index outside the table, such as -1 for no choice, changes nothing, so a language the
    // table does not know survives.
    if (entry < 0 || entry >= static_cast<int>(kAspLanguages.size())) return;
    language = entry;
    storedLanguage = kAspLanguages[static_cast<std::size_t>(entry)].stored;
}

void AspModel::write(HKEY machine) const {
    Key key = OpenKeyOrThrow(machine, kAspParameters);
    WriteStringOrThrow(key.get(), "DefaultScriptLanguage", storedLanguage);
    WriteDwordOrThrow(key.get(), "AllowSessionState", sessionState ? 1 : 0);
    WriteDwordOrThrow(key.get(), "BufferingOn", buffering ? 1 : 0);
    WriteDwordOrThrow(key.get(), "EnableParentPaths", parentPaths ? 1 : 0);
    WriteDwordOrThrow(key.get(), "ScriptErrorsSentToBrowser", genericMessage ? 0 : 1);
    WriteDwordOrThrow(key.get(), "SessionTimeout", number(sessionTimeout));
    WriteDwordOrThrow(key.get(), "ScriptTimeout", number(scriptTimeout));
    WriteStringOrThrow(key.get(), "ScriptErrorMessage", message);
}

}  // namespace pelgrant
