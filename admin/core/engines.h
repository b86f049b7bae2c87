// What the Java and ASP pages read, check and write, without widgets. Both
// engines run inside the server but belong to other software: the pages work
// only when the engine's settings are there, and otherwise write nothing.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "admin/core/pages.h"
#include "platform/registry/registry.h"

namespace pelgrant {

inline constexpr const char* kNotPositive = "Please enter a positive integer.";

// The bridge module whose name in LoadLibrary means the debug build.
inline constexpr const char* kDebugBridge = "tvjava_g.dll";
inline constexpr const char* kJdkRootTitle = "Select your JDK 1.1 root directory";

struct JavaModel {
    // The Java key holds JDKRoot: the bridge is set up.
    bool usable = false;
    std::string classPath, debugClassPath, securityManager, jdkRoot;
    // Field texts of MaxNativeStack, MaxJavaStack and MaxJavaHeap.
    std::array<std::string, 3> sizes;
    bool debug = false;  // as LoadLibrary names the bridge

    // Throws RegError; a missing key or JDKRoot leaves the model unusable.
    void load(winreg::HKEY serverRoot);
    std::optional<CheckFailure> check() const;
    // The key's values only: LoadLibrary and AssocMap stay as they are.
    void write(winreg::HKEY serverRoot) const;
};
// The size fields' names, in the order of JavaModel::sizes.
inline constexpr std::array<const char*, 3> kJavaSizes{"Max Native Stack", "Max Java Stack", "Max Java Heap"};

// Below the machine root, as the ASP engine keeps them.
inline constexpr const char* kAspParameters = "System\\CurrentControlSet\\Services\\W3SVC\\ASP\\Parameters";
inline constexpr const char* kVirtualRoots =
    "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Virtual Roots";

// The parameters key opens and its DefaultScriptLanguage reads.
bool AspPresent(winreg::HKEY machineRoot);

struct AspLanguage {
    const char* entry;
    const char* stored;
};
inline constexpr std::array<AspLanguage, 4> kAspLanguages{
    {{"VBScript", "VBScript"}, {"JScript", "JScript"}, {"Perl", "PerlScript"}, {"Python", "PythonScript"}}};

inline constexpr const char* kSessionTooShort = "Session timeout cannot be less than 10 minutes.";
inline constexpr const char* kScriptTooShort = "Script timeout cannot be less than 30 seconds.";

// The page's defaults are what it shows without the engine.
struct AspModel {
    bool sessionState = false, buffering = false, parentPaths = false;
    bool genericMessage = false;  // ScriptErrorsSentToBrowser is 0
    std::string sessionTimeout = "20", scriptTimeout = "90";
    int language = 0;                         // in kAspLanguages; -1 none
    std::string storedLanguage = "VBScript";  // kept when no entry is chosen
    std::string message;

    // Throws RegError.
    void load(winreg::HKEY machineRoot);
    std::optional<CheckFailure> check() const;
    // As REG_DWORD, the engine's own type (throws RegError).
    void write(winreg::HKEY machineRoot) const;
    void chooseLanguage(int entry);
};

}  // namespace pelgrant
