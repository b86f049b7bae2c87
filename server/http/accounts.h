// System accounts: the PAM check of a password, account tokens, and running
// a worker thread's file access under an account.
#pragma once

#include <sys/types.h>

struct TCB;

// An account as work runs under it. Heap-allocated with malloc (one block),
// so whoever holds it frees it with free().
struct AccountToken {
    uid_t uid;
    gid_t gid;
    int group_count;
    gid_t groups[1];  // group_count entries
};

// The token of an existing account, or null. Never logs anyone on.
AccountToken* lookup_account(const char* name);
// Checks the password through PAM (service "quendor") and makes the token;
// null with *err set (a PAM code) on failure.
AccountToken* system_logon(const char* account, const char* password, int* err);
// 1 when the token's groups include the named one (compared without case).
bool token_in_group(const AccountToken* token, const char* group);
// This host's short name (up to the first "."), the domain of its accounts.
const char* local_domain_name();

// With CAP_SETUID and CAP_SETGID the server can change a thread's file
// access rights; without them work runs under the server's own account.
bool impersonation_available();

// The account a program started for the request runs under: a malloc copy
// (the caller frees it), or null when the request runs under the server's
// own account. Ends the request with 500 when it needs one and has none.
AccountToken* request_account(TCB* tcb);

// Runs the current thread's file access under the request's account while
// alive (run_as_user: the client's token or the identity's anonymous
// account), and goes back to the server's own on every way out.
class ClientAccount {
public:
    explicit ClientAccount(TCB* tcb);
    ~ClientAccount();
    ClientAccount(const ClientAccount&) = delete;
    ClientAccount& operator=(const ClientAccount&) = delete;

private:
    bool active_ = false;
    int saved_count_ = 0;
    gid_t saved_groups_[256];
};
