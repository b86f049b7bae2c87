// Server identities: the set-up of a new one (its folders, mappings, empty
// access and publishing control, its five MultiHome values and its
// anonymous account, with a transcript in its root), and the reads and
// writes of the identity lists that the wizard and the Identity page share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace pelgrant {

inline constexpr const char* kWizardTitle = "New Identity Wizard";
inline constexpr const char* kReportName = "idwizard-report.txt";
// The five lists, each a key under MultiHome whose values are named by identity.
inline constexpr const char* kIdentityLists[] = {"HostName", "URLPrefix", "TransferLog", "AdminEmail",
                                                 "AnonAccount"};

struct IdentitySetupRequest {
    std::string host;
    // A dotted address, or "V_" and eight hex digits; empty: a new IP-less name.
    std::string identityName;
    std::string nickname;  // letters and digits; may be empty
    // The identity root: "/" first, no "/" last; empty with a shared
    // nickname: the folder its root is mapped to.
    std::string root;
    std::string logFile;      // empty: the main access log
    std::string anonAccount;  // "name" or "name:password"; empty: none
    bool sharedNickname = false;
    bool sharedCgi = false;
    bool privateCgi = false;
    bool otherHostNames = false;
    bool nt = true;  // the server's machine has its own accounts (always so here)
};

struct IdentitySetupHooks {
    // One step of the progress, after each directory, mapping, control and value.
    std::function<void()> step;
    // Makes the anonymous account when missing: 1 when made, 0 when it was there.
    std::function<int(const std::string& account, const std::string& host)> createAccount;
    // Removes an account that createAccount made, when the run fails after it.
    std::function<void(const std::string& account)> removeAccount;
};

struct IdentitySetupResult {
    bool ok = false;
    std::string error;       // shown under kWizardTitle when not ok
    std::string transcript;  // the transcript's path when ok
};

// The number of progress steps of a run.
int IdentitySetupSteps(const IdentitySetupRequest& request);

// The whole run. `serverRootPath` is ServerRoot without a trailing "/".
// Its values go to the store in one batch, and the transcript takes its name
// after them. A failure leaves none of them, removes the folders and the
// account the run made (a folder no longer empty stays), leaves an older
// transcript as it was, and says so after the failure's text.
IdentitySetupResult RunIdentitySetup(winreg::HKEY serverRoot, const std::string& serverRootPath,
                                     IdentitySetupRequest request, const IdentitySetupHooks& hooks);

// Creates the folder and its missing parents (StrError "Failed to create
// directory ..."), adding each one made to `made`.
void CreateDirectoryPath(const std::string& path, std::vector<std::string>* made = nullptr);

// An anonymous account as stored: a password part sealed, never in clear.
std::string StoredAnonAccount(const std::string& typed);
// The account's user name: the part before any colon.
std::string AnonUserPart(const std::string& account);

// A text is a dotted IPv4 address when its standard form equals it.
bool IsDottedAddress(const std::string& text);

// The wizard's host test: a dotted address as it is, else a name that no
// identity has, looked up (its first IPv4 address); then a bind to that
// address with port 0 tells whether this machine answers it.
struct HostTest {
    enum class Outcome { ok, nameInUse, lookupFailed, notLocal } outcome = Outcome::ok;
    std::string address;
    bool otherHostNames = false;  // the address's own name is another
    bool addressInUse = false;    // an identity is named by the address
};
HostTest TestIdentityHost(winreg::HKEY serverRoot, const std::string& host);
inline constexpr const char* kHostInUse = "This host name is already in use as an identity.";
inline constexpr const char* kLookupFailed =
    "Lookup failed. Either the host name is unknown or your DNS is unreachable or out of service.";
inline constexpr const char* kNotLocal =
    "The hostname resolves to an IP address not answered by this system.";
inline constexpr const char* kHostValid =
    "The hostname appears valid and resolves to an IP address on this system.";

// The identity names of MultiHome\HostName with their host names, in enumeration order.
std::vector<std::pair<std::string, std::string>> IdentityHosts(winreg::HKEY serverRoot);

// The host names of the identities whose URL prefix is `nickname` (slashes
// removed, without case).
std::vector<std::string> IdentitiesUsingNickname(winreg::HKEY serverRoot, const std::string& nickname);

// The folder mapped to a shared nickname's root ("/nick/", or "/"): a
// relative one joined to the server root.
std::string SharedNicknameRoot(winreg::HKEY serverRoot, const std::string& serverRootPath,
                               const std::string& nickname);

// ---- the Identity page ----

// Multiple identities: MultiHome\HostName holds a value.
bool MultipleIdentities(winreg::HKEY serverRoot);

// One identity's fields; `name` is its identity name.
struct IdentityFields {
    std::string name, host, prefix, log, admin, account;
};
// The fields of the single identity: ServerName, ServerAdmin, AnonUserName.
IdentityFields ReadSingleIdentity(winreg::HKEY serverRoot);
void WriteSingleIdentity(winreg::HKEY serverRoot, const IdentityFields& f);
// An identity of the lists (a list without its value fails the read).
IdentityFields ReadIdentity(winreg::HKEY serverRoot, const std::string& name, const std::string& host);

// The single identity becomes the first entries of the lists: 127.0.0.1
// "localhost" and the server name's identity (IP-less when it does not
// resolve: *dnsFailed). One batch.
void ConvertToMultiple(winreg::HKEY serverRoot, bool* dnsFailed);
inline constexpr const char* kDnsFailure =
    "Failed to determine IP address for %s (DNS failure). %s will now be set up as a virtual host. You may "
    "change this later by filling in the real IP address.";
// The lists and Certificate go, the lists come back empty, and the mappings
// and controls of every prefix they named go too. One batch.
void ConvertToSingle(winreg::HKEY machineRoot, winreg::HKEY serverRoot);

// Writes the fields under the name the address field asks for (`address`
// empty: IP-less) and returns that name; a refusal (an address another
// identity has) writes nothing and returns no name with *refusal set. One batch.
std::optional<std::string> UpdateIdentity(winreg::HKEY serverRoot, const IdentityFields& fields,
                                          const std::string& address, std::string* refusal);
// Deletes the identity's five values and, when no other identity keeps its
// prefix, that prefix's mappings and controls. One batch.
void DeleteIdentity(winreg::HKEY machineRoot, winreg::HKEY serverRoot, const std::string& name);

}  // namespace pelgrant
