// What the Server and Logging pages read, check and write, without widgets.
// The pages bind their controls to these fields.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/registry/registry.h"

namespace pelgrant {

// A failed check: the message and the field (a control's name) to focus.
struct CheckFailure {
    std::string message;
    std::string field;
};

// A path field's folder on the server's machine (through its agent for a
// remote one): it exists and the server's account can make files there.
// The failure names the field and the folder; none when the store cannot
// tell (an older agent).
std::optional<CheckFailure> folderFailure(winreg::HKEY serverRoot, const std::string& folder,
                                          const std::string& field);
// A log name: a file name alone or a full path, and no ".." part.
std::optional<CheckFailure> logNameFailure(const std::string& name, const std::string& field);
// The folder the server writes the log `name` in: its own when it is a full
// path, else LogDir under the tree's server root (throws RegError).
std::string logFolderOf(winreg::HKEY serverRoot, const std::string& name);
// The checks of a log field: its name, then its folder; nothing for an
// empty name (no such log).
std::optional<CheckFailure> logFieldFailure(winreg::HKEY serverRoot, const std::string& name,
                                            const std::string& field);

// An anonymous account as the identity page and the wizard take it: a user
// name alone, or a user name, a colon and a password of 8 to 14 characters
// (or one already sealed, as read back). An empty one passes: an identity
// without one runs as the server's. The failure names `field`.
std::optional<CheckFailure> anonAccountFailure(const std::string& account, const std::string& field);

// A field's unsigned number, blanks around it allowed.
bool unsignedField(const std::string& text, std::uint32_t& out);

struct RunMode {
    const char* text;
    std::uint32_t mode;
};
// This system offers every run mode, in list order.
inline constexpr std::array<RunMode, 5> kRunModes{{{"Application (tray)", 3},
                                                   {"Application (minimized)", 0},
                                                   {"System service (tray)", 4},
                                                   {"System service (minimized)", 1},
                                                   {"System service (hidden)", 2}}};
// The list position of a stored mode, or -1.
int runModeIndex(std::uint32_t mode);

struct ServerModel {
    // Field texts as the page shows them.
    std::string workingDir, tempDir, normalPort, sslPort, recv, send, maxConnects;
    std::string storedWorkingDir, storedTempDir;  // as read
    int runMode = -1;                             // list position; -1 none
    std::uint32_t storedMode = 0;
    bool keepAlive = false;
    bool remote = false;
    bool portsChanged = false;

    // Throws RegError.
    void load(winreg::HKEY serverRoot, bool remoteMachine);
    // The conversions and then the page's checks; the last failing check decides.
    std::optional<CheckFailure> check() const;
    // The folders of Working Dir and Temp Dir on the server's machine, once
    // either was edited (throws RegError).
    std::optional<CheckFailure> checkFolders(winreg::HKEY serverRoot) const;
    // Writes (throws RegError); true when the port notice is due.
    bool write(winreg::HKEY serverRoot);
};

inline constexpr const char* kPortNotice =
    "The port change(s) will not take effect until next time the server is started.";

struct TraceBit {
    std::uint32_t bit;
    const char* text;
};
inline constexpr std::array<TraceBit, 11> kTraceBits{{{0x10, "Control Threads"},
                                                      {0x20, "Service Threads"},
                                                      {0x40, "API/CGI Execution"},
                                                      {0x80, "Image Maps"},
                                                      {0x1000, "HTTP Protocol"},
                                                      {0x2000, "Network I/O"},
                                                      {0x4000, "Network Buffering"},
                                                      {0x8000, "Secure Sockets Layer"},
                                                      {0x40000, "Dump Sent Data"},
                                                      {0x100000, "Authentication"},
                                                      {0x200000, "Access Control"}}};

struct LogFormat {
    std::uint32_t code;
    const char* text;
};
inline constexpr std::array<LogFormat, 3> kLogFormats{
    {{1, "Windows (Talvern extended)"}, {2, "Combined (W3C/NCSA)"}, {0, "Common (older NCSA/CERN)"}}};

// "(none)", "Daily @ 00:00" .. "Daily @ 23:00", "Weekly", "Monthly".
std::string cycleIntervalText(int position);
inline constexpr int kCycleIntervals = 27;

struct LoggingModel {
    std::string transferLog;
    std::string storedTransferLog;  // as read
    int format = -1;                // code 0, 1 or 2; -1 none selected
    std::uint32_t storedFormat = 0;
    bool queryString = false;
    int cycleInterval = -1;  // list position; -1 none
    std::uint32_t storedInterval = 0;
    std::string cycleSize;
    bool dnsLookup = false;
    bool storedDns = false;        // as the tree holds it
    std::uint32_t traceFlags = 0;  // only the bits of kTraceBits

    void load(winreg::HKEY serverRoot);
    // DNSRevLookup again, as another page may have switched it on.
    void reloadDns(winreg::HKEY serverRoot);
    // "Cycle at size:" checked; on success DNSRevLookup is written, and
    // *changed tells whether that changed the tree.
    std::optional<CheckFailure> leave(winreg::HKEY serverRoot, bool* changed = nullptr);
    void write(winreg::HKEY serverRoot);
    void clearTracing() { traceFlags = 0; }
};

// "Cycle at size:" as a number: empty is 0; else the failure's message.
std::optional<std::string> cycleSizeError(const std::string& text, std::uint32_t& size);

}  // namespace pelgrant
