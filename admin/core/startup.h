// Start-up of the administration program without windows: its options, the
// admin profile, the identity of -i, and the reload signal at exit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace pelgrant {

inline constexpr const char* kAppTitle = "Talvern Server Properties";
inline constexpr const char* kOptionString = "i:zdr:a:p:n";
inline constexpr const char* kProfilePath = "SOFTWARE\\Falmer\\TalvernAdmin\\CurrentVersion";
// Written to standard error whenever the command line is refused; the manual
// page's synopsis gives the same forms.
inline constexpr const char* kUsage =
    "usage: pelgrant [-r MACHINE] [-i HOST] [-a PATH | -p PATH] [-z] [-d]\n"
    "       pelgrant -n [-z] [-d]\n";

// Bits of the profile's Flags.
inline constexpr std::uint32_t kFlagNoExitConfirm = 0x100;
inline constexpr std::uint32_t kFlagDebug = 0x1000;

// The option scanner: one letter at a time, as getopt does.
class OptionScanner {
public:
    OptionScanner(std::vector<std::string> args, std::string_view options);
    // The letter, '?' (with message() set for an unknown letter or a missing
    // argument), '-' or -1 at the end of the options.
    int next();
    const std::string& argument() const { return arg_; }
    // Empty, or the text to show: "Unknown command line option: \"x\"\n".
    const std::string& message() const { return message_; }
    // Once next() has returned -1: the first argument that is no option.
    std::size_t rest() const { return index_; }

private:
    std::vector<std::string> args_;  // args_[0] is the program
    std::string options_;
    std::size_t index_ = 1;
    std::size_t pos_ = 1;
    std::string arg_;
    std::string message_;
};

struct Options {
    bool remote = false;
    std::string machine;
    std::optional<std::string> identityHost;
    enum class Start { none, access, publish } start = Start::none;
    std::string startPath;
    bool wizard = false;
    bool noSound = false;
    bool debug = false;
};

// Reads the options; on failure `message` holds what to show (the scanner's
// message, "Bad option combination.", or the first argument that is no
// option, which the program never takes).
bool parseOptions(const std::vector<std::string>& args, Options& out, std::string& message);

// The single-instance channel's name for the store a start edits: the
// machine of -r, else the local store at `registry` (TALVERN_REGISTRY, null
// for the default), so that a second start hands over only to a copy
// editing the same store.
std::string InstanceName(const Options& options, const char* registry);

// %xx decoding of a URL path: only before two hex digits, and never to NUL.
std::string UnescapeUrlPath(std::string_view text);

// The admin profile of the local machine.
struct Profile {
    std::uint32_t flags = 0;
    std::uint32_t maxTrustedEnumIP = 30;
    // Seconds a registry call may take before the operator is asked whether
    // to wait on (1 to 3600; else 30).
    std::uint32_t storeTimeout = kDefaultStoreTimeout;
    static constexpr std::uint32_t kDefaultStoreTimeout = 30;
};
// Opens (creating) the profile, reads it and writes it back; the message of
// the failure, or empty.
std::string loadProfile(Profile& profile);
// Writes it back at exit; failures are ignored.
void saveProfile(const Profile& profile);

// The identity whose MultiHome\HostName value is `host` (without case), and
// its URL prefix; false when no identity has that host.
bool findIdentity(winreg::HKEY serverRoot, const std::string& host, std::string& name, std::string& prefix);

// The next RevNumber: one more within 31 bits, bit 31 set to end active
// connections at once.
std::uint32_t nextRevNumber(std::uint32_t current, bool resetNow);
// Reads, bumps and writes RevNumber (throws RegError).
void signalReload(winreg::HKEY serverRoot, bool resetNow);

}  // namespace pelgrant

namespace keyring {
class Kit;
}

namespace pelgrant {

// What the start-up found and the pages share while the sheet runs.
struct Session {
    winreg::HKEY machineRoot = winreg::HKEY_LOCAL_MACHINE;
    winreg::HKEY serverRoot = nullptr;
    bool remote = false;
    std::string machineName;
    std::optional<std::string> identityHost;
    std::string identityName, identityPrefix;
    Options::Start start = Options::Start::none;
    std::string startPath;
    std::string serverRootPath;  // ServerRoot without one trailing "\"
    std::string ntRealm = "NT Native";
    // The ASP engine's settings are on the machine.
    bool aspPresent = false;
    std::string vendorInfo;  // shown as "WinSock Vendor Info"
    Profile profile;
    // The reload: set by every write to the server's tree; the answer of
    // the last OK's Immediate Reset question.
    bool configChanged = false;
    bool resetNow = false;
    // The key ring, when it was opened at start (the whole local configuration).
    std::shared_ptr<keyring::Kit> kit;
};

// ServerRoot with one trailing "/" (or "\") removed.
std::string serverRootPath(winreg::HKEY serverRoot);
// The realm of the machine's own accounts, "NT Native" when it cannot be read.
std::string ntRealmName(winreg::HKEY serverRoot);

}  // namespace pelgrant
