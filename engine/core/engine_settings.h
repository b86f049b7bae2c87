// What the engine's settings hold once read: a plain record that the loader
// (settings.h) and the table of its rows (setting_rows.cpp) share, and the
// record in force. Apart from the loader, so that the logs, the allocator
// and the budget read the settings without standing above the loader.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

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
    // Fields the query string, or the body, of one request may hold
    // (MaxFormFields); 0 means no limit.
    long maxFormFields = 1000;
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
// A look at the settings in force that takes no share of them (a share's
// count is written by every core that takes one): for fields read at once,
// never across a call that may ask for the settings again, as a change
// published in between would free what it shows.
class SettingsNow {
public:
    SettingsNow();
    const EngineSettings* operator->() const { return shown_; }

private:
    std::shared_ptr<const EngineSettings> held_;  // only after the thread's end
    const EngineSettings* shown_;
};
// Replaces the settings in force (the loader, the tags that change one).
void PublishSettings(std::shared_ptr<const EngineSettings> settings);
// Values read on every buffer growth, trace record and variable name check,
// kept beside the snapshot so that those paths test one word, read in place.
extern std::atomic<long> g_allocGranInForce;
extern std::atomic<bool> g_diagLogInForce;
extern std::atomic<bool> g_checkVarNamesInForce;
inline long CurrentAllocGran() { return g_allocGranInForce.load(std::memory_order_relaxed); }
inline bool DiagLogOn() { return g_diagLogInForce.load(std::memory_order_relaxed); }
inline bool CheckVarNamesOn() { return g_checkVarNamesInForce.load(std::memory_order_relaxed); }

}  // namespace vexil
