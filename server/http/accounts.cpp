/*
 * Turns account names and passwords into AccountToken blocks and lets a worker thread access files
 * under such an account. Tokens are built from the system's user and group databases, after a PAM
 * check where a password is given. For a request, request_account copies the client's token or
 * looks up the anonymous account, and ClientAccount applies the result to the current thread and
 * undoes it in its destructor. Without the two capabilities for changing ids, request_account
 * returns null and work stays under the server's own account.
 */
#include "server/http/accounts.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/identity.h"
#include "server/include/tcb.h"

namespace {

AccountToken* make_token(uid_t uid, gid_t gid, const char* name) {
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the array is too small, getgrouplist fails and sets count to the number needed: with
    // 100 groups the first call asks for 100 and the second succeeds. Doubling covers a count that
    // did not grow, so the loop moves on.
    while (getgrouplist(name, gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size())) count = static_cast<int>(groups.size()) * 2;
        groups.resize(static_cast<size_t>(count));
    }
    const size_t size = sizeof(AccountToken) + sizeof(gid_t) * static_cast<size_t>(count);
    auto* t = static_cast<AccountToken*>(std::calloc(1, size));
    if (!t) raise_fatal();
    t->uid = uid;
    t->gid = gid;
    t->group_count = count;
    std::memcpy(t->groups, groups.data(), sizeof(gid_t) * static_cast<size_t>(count));
    return t;
}

struct Conversation {
    const char* password;
};

// Answers both kinds of prompt with the password; other messages keep the null response from
// calloc. PAM frees the array and its strings, hence malloc memory and a copy of the password.
int converse(int n, const pam_message** msg, pam_response** resp, void* data) {
    auto* c = static_cast<Conversation*>(data);
    auto* r = static_cast<pam_response*>(std::calloc(static_cast<size_t>(n), sizeof(pam_response)));
    if (!r) return PAM_BUF_ERR;
    for (int i = 0; i < n; ++i) {
        if (msg[i]->msg_style == PAM_PROMPT_ECHO_OFF || msg[i]->msg_style == PAM_PROMPT_ECHO_ON) {
            r[i].resp = strdup(c->password);
            if (!r[i].resp) {
                for (int j = 0; j < i; ++j) std::free(r[j].resp);
                std::free(r);
                return PAM_BUF_ERR;
            }
        }
    }
    *resp = r;
    return PAM_SUCCESS;
}

bool has_capability(int cap) {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &head, data) != 0) return false;
    // The set is split into 32-bit words: capability 7 is bit 7 of word 0, and 38 would be bit 6
    // of word 1.
    return (data[cap / 32].effective & (1u << (cap % 32))) != 0;
}

// The anonymous account of the request's identity, else the server's.
std::string anonymous_account(TCB* tcb) {
    const char* key = tcb->server_name ? identity_key_for_host(tcb->server_name) : nullptr;
    // A host name that leads to no identity gives way to the local address, if an identity is
    // known by that.
    if (!key && tcb->local_ip_text[0] && identity_host_name(tcb->local_ip_text)) key = tcb->local_ip_text;
    const char* account = key ? identity_anon_account(key) : nullptr;
    std::string name = account && *account ? account : g_config.anon_username;
    // A password given with it is never used: the account is only looked up.
    return name.substr(0, name.find(':'));
}

long set_thread_groups(int count, const gid_t* groups) {
    return syscall(SYS_setgroups, static_cast<size_t>(count), groups);
}

}  // namespace

AccountToken* lookup_account(const char* name) {
    if (!name || !*name) return nullptr;
    passwd pw{}, *found = nullptr;
    std::vector<char> buf(16384);
    // The strings of pw lie in buf, so make_token has to run before buf goes away.
    if (getpwnam_r(name, &pw, buf.data(), buf.size(), &found) != 0 || !found) return nullptr;
    return make_token(pw.pw_uid, pw.pw_gid, pw.pw_name);
}

AccountToken* system_logon(const char* account, const char* password, int* err) {
    Conversation c{password};
    pam_conv conv{converse, &c};
    pam_handle_t* h = nullptr;
    int rc = pam_start("quendor", account, &conv, &h);
    // Each step runs only if the one before it succeeded, and pam_end closes whatever handle was
    // made. The account step can still refuse a correct password, for instance when the account
    // has expired.
    if (rc == PAM_SUCCESS) rc = pam_authenticate(h, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(h, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (h) pam_end(h, rc);
    if (rc != PAM_SUCCESS) {
        *err = rc;
        return nullptr;
    }
    // PAM can accept a user the passwd database does not know; without a uid there is no token.
    AccountToken* t = lookup_account(account);
    if (!t) *err = PAM_USER_UNKNOWN;
    return t;
}

bool token_in_group(const AccountToken* token, const char* group) {
    std::vector<char> buf(16384);
    for (int i = 0; i < token->group_count; ++i) {
        ::group g{}, *found = nullptr;
        // A group id with no name in the database is skipped.
        if (getgrgid_r(token->groups[i], &g, buf.data(), buf.size(), &found) != 0 || !found) continue;
        if (ascii::compareNoCase(g.gr_name, group) == 0) return true;
    }
    return false;
}

const char* local_domain_name() {
    static std::once_flag once;
    static char name[256];
    std::call_once(once, [] {
        if (gethostname(name, sizeof name - 1) != 0) name[0] = 0;
        // gethostname may cut a long name without ending it, so the last byte is set here.
        // "web1.example.org" is then shortened to "web1".
        name[sizeof name - 1] = 0;
        if (char* dot = std::strchr(name, '.')) *dot = 0;
    });
    return name;
}

bool impersonation_available() {
    // Read once, on the first call; the answer then holds for the life of the process.
    static const bool available = has_capability(CAP_SETUID) && has_capability(CAP_SETGID);
    return available;
}

AccountToken* request_account(TCB* tcb) {
    if (!tcb->run_as_user) return nullptr;
    // A user_token of -1 or 0 means that no client token exists, and the anonymous account is
    // used.
    const AccountToken* t =
        tcb->user_token != -1 ? reinterpret_cast<const AccountToken*>(tcb->user_token) : nullptr;
    AccountToken* copy = nullptr;
    if (t) {
        const size_t size = sizeof(AccountToken) + sizeof(gid_t) * static_cast<size_t>(t->group_count);
        copy = static_cast<AccountToken*>(std::malloc(size));
        if (!copy) die(6992, "Out of heap memory", tcb);
        std::memcpy(copy, t, size);
    } else {
        copy = lookup_account(anonymous_account(tcb).c_str());
    }
    if (!copy)
        die(500,
            "Access control requires NT account but there is no NT user authenticated, and no anonymous "
            "account is configured",
            tcb);
    // Comes after the check for a missing account, so that case ends with 500 even where ids
    // cannot be changed.
    if (!impersonation_available()) {
        std::free(copy);
        return nullptr;
    }
    return copy;
}

ClientAccount::ClientAccount(TCB* tcb) {
    AccountToken* t = request_account(tcb);
    if (!t) return;
    saved_count_ = getgroups(256, saved_groups_);
    if (saved_count_ < 0) saved_count_ = 0;
    // The raw system calls change this thread only; glibc's wrappers would
    // change every thread of the server.
    const bool ok = set_thread_groups(t->group_count, t->groups) == 0;
    if (ok) {
        // Only the file-system ids change. The effective ids remain the server's, and the
        // destructor takes the values to restore from them.
        syscall(SYS_setfsgid, t->gid);
        syscall(SYS_setfsuid, t->uid);
    }
    // Saved at once, because free and the string work below may change errno; the uid is copied
    // because t is freed first.
    const int err = errno;
    const uid_t uid = t->uid;
    std::free(t);
    // A failed setgroups changed nothing: there is nothing to undo.
    active_ = ok;
    if (!ok) {
        char message[300];
        std::snprintf(message, sizeof message, "Failed to run under the %s\\%s account. Code = %d",
                      tcb->nt_domain, tcb->nt_user[0] ? tcb->nt_user : std::to_string(uid).c_str(), err);
        die(500, message, tcb);
    }
}

ClientAccount::~ClientAccount() {
    // Nothing was switched when the request runs under the server's account or the constructor
    // failed.
    if (!active_) return;
    syscall(SYS_setfsuid, geteuid());
    syscall(SYS_setfsgid, getegid());
    set_thread_groups(saved_count_, saved_groups_);
}
