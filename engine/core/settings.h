// The engine's settings: read from the registry key of the build profile
// under HKEY_LOCAL_MACHINE, published as immutable snapshots so that a re-read
// while requests run never frees a text a reader still holds.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/setting_rows.h"
#include "engine/core/vexil.h"
#include "platform/registry/registry.h"

namespace vexil {

struct EngineSettings {
    bool diaglog = false;
    std::string diaglogpath;
    bool logHits = true;
    std::string bootPage;
    std::string shutDownPage;
    long bootPort = 0;
    long dsWait = 100;
    std::string dsn;
    std::string uid;
    std::string pword;
    std::string defaultLogin;  // UID "/" PWord
    std::string numStmt = "1";
    bool flushStmt = false;
    std::string mailHost;
    std::string mailHost2;
    std::string mailFrom;
    std::string popPort = "110";
    std::string smtpPort = "25";
    std::string faxHost;
    std::string faxcom;
    std::string faxextra = "WINSPOOL";
    long maxIteration = 1000;
    long allocGran = 128;
    std::string includeRoot;
    std::string noExistPage;
    std::string noErrorPage;
    bool noCache = false;
    bool leaveGet = false;
    bool cookieCase = false;
    long tagPeek = 150;
    bool singleT = false;
    bool colNumbers = true;
    bool errorLog = false;
    std::string errorLogPath;
    std::string api;
    int serverKind = 0;
    std::string creditSecret;
    std::string creditHost;
    std::string creditPort;
    // The folders file names written in pages must stay inside (FileRoots).
    std::vector<std::string> fileRoots;
    // Whether a symbolic link inside a root may lead out of the roots.
    bool followLinksOutOfRoots = false;
    // The payment modules: the TouchLink kit (none by default) and the
    // CyberCash 3 module (empty: cc3.so beside the engine library).
    std::string touchLinkModule;
    std::string cc3Module;
    // From the Errors subkey: the variable-name check of CheckVarName.
    bool checkVarNames = true;
    // What one request may spend: bytes of engine memory (RequestMemoryLimit,
    // in MiB) and seconds of wall time (RequestTimeLimit); 0 means no limit.
    long long requestMemory = 64ll << 20;
    long requestSeconds = 60;
    // Levels of tags, includes, calls and handlers inside one another, and
    // recursion passes, together (MaxNesting).
    long maxNesting = 64;
    // Bytes all global variables may hold together (GlobalMemoryLimit, in
    // MiB); 0 means no limit.
    long long globalMemory = 64ll << 20;
    // The whole of one network tag's exchange (NetTagDeadline, seconds) and
    // every wait of the directory calls (LDAPTimeout, seconds).
    long netDeadlineSeconds = 120;
    long ldapTimeoutSeconds = 30;
    // Engine requests admitted at once (MaxEngineRequests); 0: half of the
    // server's MaxThreads, or no limit when the server names none.
    long maxEngineRequests = 0;
    // From the web server's own key: its MaxThreads (0 when absent), and the
    // text and address of its "Too Busy" reply.
    long serverThreads = 0;
    std::string tooBusyMsg;
    std::string serverAdmin;
};

// The settings in force; never null.
std::shared_ptr<const EngineSettings> CurrentSettings();
// Replaces the settings in force (start-up readers).
void PublishSettings(std::shared_ptr<const EngineSettings> settings);
// Changes single settings on a copy of those in force and publishes it, under
// the re-read lock, so that a concurrent LoadRegSettings is never lost or
// undone (the tags that change a setting). 1, or 0 without a change routine.
int UpdateSettings(const std::function<void(EngineSettings&)>& change);
// Two values read on every buffer growth and trace record, kept beside the
// snapshot so that those paths test one word, read in place.
extern std::atomic<long> g_allocGranInForce;
extern std::atomic<bool> g_diagLogInForce;
inline long CurrentAllocGran() { return g_allocGranInForce.load(std::memory_order_relaxed); }
inline bool DiagLogOn() { return g_diagLogInForce.load(std::memory_order_relaxed); }

// The truth rule of switch settings.
int IsTrueSetting(const char* text);
// "NSAPI" 1, "ISAPI" 2, "TVAPI" 3, "CGIAPI" 4, "ZAZOZ" 6, else 0 (without case).
int ServerKindOf(const std::string& api);

// Reads one value of the settings key (plus "\" subkey when not empty) into
// the handle, or the default. `keyState` keeps the open key between calls.
int GetRegSetting(Block* store, const char* subkey, const char* valueName, char** handle,
                  const char* defaultText, winreg::HKEY* keyState, int closeKey);
// Reads the value of one row of the settings table (setting_rows.def), or its default.
int GetRegSetting(Block* store, SettingId id, char** handle);
int SetRegSetting(Block* store, const char* subkey, const char* valueName, const char* text);

// The payment-context readers fill a buffer of this size (at most 1,023 bytes).
using ContextSettingBuffer = char[1024];
char* GetContextCyberCashSetting(const char* context, const char* valueName, ContextSettingBuffer& buffer);
char* GetContextPCAuthSetting(const char* context, const char* valueName, ContextSettingBuffer& buffer);

// One key of the settings (a subkey of the settings key) as a store: value
// name -> text, or with `files` name -> the content of the file the value
// names; the first unreadable file ends the table. Empty when the key is
// missing; null only when memory runs out.
Block* ReadSettingsTable(const char* subkey, bool files);
int ReadDisabledTags();
int ReadErrorSettings();

}  // namespace vexil
