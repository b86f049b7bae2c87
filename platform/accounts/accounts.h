// System accounts for code that acts for another local user: a PAM check of
// the name and password, the account's ids, and taking those ids on the
// calling thread only (file-system uid and gid and the group list, through the
// raw system calls; glibc's wrappers would change every thread).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace accounts {

struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// The account's ids from the account database; false when it has none.
bool lookUp(const std::string& user, Identity* out);
// Checks the password under the PAM service (authentication and account
// management) and looks the account up; false for any refusal.
bool logOn(const std::string& service, const std::string& user, const std::string& password, Identity* out);

// Makes the calling thread reach files as the identity until revertThread;
// a second call replaces the first. False, with the thread as it was, when the
// process may not switch ids (it lacks CAP_SETUID or CAP_SETGID).
bool assumeOnThread(const Identity& identity);
// Back to the process's own ids; harmless when nothing was assumed.
void revertThread();
// The identity the calling thread has assumed, or null.
const Identity* threadIdentity();

// For a forked child before exec: takes the identity's real, effective and
// saved ids and its groups (async-signal-safe system calls); false on failure.
bool becomeInChild(const Identity& identity);

}  // namespace accounts
