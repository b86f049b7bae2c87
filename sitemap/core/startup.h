// Start-up of the site mapper: its command line, the server's tree and its
// own settings, the default home page, the access-log path and the
// recent-URL list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/config/server_tree.h"
#include "platform/registry/registry.h"

namespace lorvish {

inline constexpr const char* kOwnKey = "SOFTWARE\\Ostrel\\Lorvish\\CurrentVersion";
inline constexpr const char* kServerKey = servertree::kRootKey;
inline constexpr const char* kSecureKey = "SOFTWARE\\Ostrel\\Sefrane\\CurrentVersion";
inline constexpr const char* kRecentKey = "Software\\Brannock\\Lorvish\\Recent File List";
inline constexpr int kRecentEntries = 10;

inline constexpr const char* kFatalCaption = "Fatal Error";
inline constexpr const char* kNotInstalled = "The Talvern server must be installed to create a Web window";
inline constexpr const char* kNoRemote = "Error connecting to remote server registry";
inline constexpr const char* kNoMachine = "No remote server registry supplied for -r switch";
inline constexpr const char* kNoMachineAsked = "No remote server registry supplied for -r- switch";

struct CommandLine {
    bool askMachine = false;             // "-r-": ask for the computer's name
    std::optional<std::string> machine;  // "-r NAME" or "/r NAME"
    std::string startUrl;
    std::string error;  // a fatal message, or empty
};
CommandLine ParseCommandLine(const std::vector<std::string>& words);

struct Settings {
    std::uint32_t OutBound = 1;
    std::uint32_t DisplayImg = 1;
    std::uint32_t InBoundVirtual = 0;
    std::uint32_t InBoundDir = 0;
    std::string ProxyHost;
    std::uint32_t ProxyPort = 0;
    std::string HomePageURL;
};

// The handles the program keeps for its run.
struct Registry {
    winreg::HKEY machine = winreg::HKEY_LOCAL_MACHINE;  // local, or a connected root
    winreg::Key server;
    winreg::Key secure;  // may stay closed
    winreg::Key own;
    bool serverWritable = false;
    bool ownWritable = false;
};

// Opens the handles below `registry.machine` and reads the settings;
// 0, or 1 when the server's tree or the own settings key cannot be opened.
int LoadSettings(Registry& registry, Settings& settings);

// "http://" ServerName (":" TCP Port unless 80) "/".
std::string DefaultHomePage(winreg::HKEY server);

// A 4-byte number as the server reads one: REG_BINARY or REG_DWORD.
bool ReadNumber(winreg::HKEY key, const std::string& name, std::uint32_t& out);
bool WriteNumber(winreg::HKEY key, const std::string& name, std::uint32_t value);

// The access log of the server, or of the identity that `host` names.
std::string GetLogPath(winreg::HKEY server, const std::string& host, bool perIdentity);

// Adds a URL to the recent list (HKEY_CURRENT_USER) unless it is there in any case.
void AddToRecentFileList(const std::string& url);
std::vector<std::string> RecentFileList();

}  // namespace lorvish
