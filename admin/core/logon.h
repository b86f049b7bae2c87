// System accounts that may log on to the server: members of the group
// talvern-logon, which the server's PAM account check requires. The
// identity set-up makes its anonymous accounts here.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pelgrant {

inline constexpr const char* kLogonGroup = "talvern-logon";
inline constexpr const char* kNoRemoteAccounts =
    "Cannot enumerate NT native accounts. You are probably on a Win95 system administering a remote NT "
    "system. "
    "We hope to discover how to do this and add this capability to a future version of Talvern.";

// The group's members and "[talvern-logon]"; false (and nothing) when the
// group does not exist.
bool EnumLogonAccounts(std::vector<std::string>& accounts);

// "%s error in %s: %s" as a warning.
using ErrorReport = std::function<void(const std::string& text)>;

// Makes a locked system account without home for the account text ("name" or
// "name:password"; a password is not used) and puts it in talvern-logon.
// 0 when the account exists (it is left as it is); 1 when made. A failure
// is reported and throws StrError "Failed to add user account".
int CreateAnonymousAccount(const std::string& account, const std::string& host, const ErrorReport& report);

// Removes an account that CreateAnonymousAccount made (its name before any
// colon); a failure throws StrError naming the account.
void RemoveAnonymousAccount(const std::string& account);

}  // namespace pelgrant
