/*
 * Checks a user's password through PAM, gathers the account's ids and groups, and switches one
 * thread or a forked child to them. logOn ends in lookUp, which fills the Identity that
 * assumeOnThread and becomeInChild take. What the thread switch must restore is kept in a
 * thread-local record, so revertThread has to run on the thread that assumed the identity.
 */
#include "platform/accounts/accounts.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace accounts {
namespace {

struct Saved {
    Identity assumed;
    std::vector<gid_t> groups;
};
thread_local std::optional<Saved> t_saved;

bool HasCapability(int cap) {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &head, data) != 0) return false;
    // Version 3 splits the set into 32-bit words: capability 7 is bit 7 of word 0, capability 40
    // is bit 8 of word 1.
    return (data[cap / 32].effective & (1u << (cap % 32))) != 0;
}

long ThreadGroups(std::size_t count, const gid_t* groups) { return ::syscall(SYS_setgroups, count, groups); }

struct Conversation {
    const char* password;
};

// PAM releases the array and its answers with free, hence calloc and strdup; calloc also leaves
// messages that are no prompt with a null answer.
int Converse(int n, const pam_message** messages, pam_response** responses, void* data) {
    auto* c = static_cast<Conversation*>(data);
    auto* r = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(n), sizeof(pam_response)));
    if (!r) return PAM_BUF_ERR;
    for (int i = 0; i < n; ++i) {
        int style = messages[i]->msg_style;
        if (style != PAM_PROMPT_ECHO_OFF && style != PAM_PROMPT_ECHO_ON) continue;
        r[i].resp = ::strdup(c->password);
        if (!r[i].resp) {
            for (int j = 0; j < i; ++j) std::free(r[j].resp);
            std::free(r);
            return PAM_BUF_ERR;
        }
    }
    *responses = r;
    return PAM_SUCCESS;
}

}  // namespace

bool lookUp(const std::string& user, Identity* out) {
    if (user.empty()) return false;
    passwd pw{}, *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // A list that is too small makes the call put the needed count in `count`; if that is no
    // larger than the list, the size doubles, say from 32 to 64, so the loop still moves on.
    while (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size())) count = static_cast<int>(groups.size()) * 2;
        groups.resize(static_cast<std::size_t>(count));
    }
    groups.resize(static_cast<std::size_t>(count));
    out->uid = pw.pw_uid;
    out->gid = pw.pw_gid;
    out->groups = std::move(groups);
    return true;
}

bool logOn(const std::string& service, const std::string& user, const std::string& password, Identity* out) {
    if (user.empty()) return false;
    Conversation c{password.c_str()};
    pam_conv conv{Converse, &c};
    pam_handle_t* handle = nullptr;
    int rc = ::pam_start(service.c_str(), user.c_str(), &conv, &handle);
    if (rc == PAM_SUCCESS) rc = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS) rc = ::pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (handle) ::pam_end(handle, rc);
    return rc == PAM_SUCCESS && lookUp(user, out);
}

bool assumeOnThread(const Identity& identity) {
    if (!HasCapability(CAP_SETUID) || !HasCapability(CAP_SETGID)) return false;
    // Reverting first makes the group list saved below the process's own, not that of an identity
    // assumed earlier.
    revertThread();
    Saved saved;
    int count = ::getgroups(0, nullptr);
    saved.groups.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, saved.groups.data()) != count) return false;
    if (ThreadGroups(identity.groups.size(), identity.groups.data()) != 0) return false;
    ::syscall(SYS_setfsgid, identity.gid);
    ::syscall(SYS_setfsuid, identity.uid);
    // setfsuid reports no failure: asking again tells whether it took.
    bool took = static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1))) == identity.uid &&
                static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))) == identity.gid;
    // Recorded even when the switch did not take, since revertThread needs the saved groups to
    // undo it.
    saved.assumed = identity;
    t_saved = std::move(saved);
    if (!took) revertThread();
    return took;
}

// assumeOnThread leaves the effective ids alone, so they still hold the values to go back to.
void revertThread() {
    if (!t_saved) return;
    ::syscall(SYS_setfsuid, ::geteuid());
    ::syscall(SYS_setfsgid, ::getegid());
    ThreadGroups(t_saved->groups.size(), t_saved->groups.data());
    t_saved.reset();
}

const Identity* threadIdentity() { return t_saved ? &t_saved->assumed : nullptr; }

bool becomeInChild(const Identity& identity) {
    // Groups and gid go before the uid, because giving up root's uid also gives up the right to
    // change them. After false the child may be partly switched.
    return ::syscall(SYS_setgroups, identity.groups.size(), identity.groups.data()) == 0 &&
           ::syscall(SYS_setresgid, identity.gid, identity.gid, identity.gid) == 0 &&
           ::syscall(SYS_setresuid, identity.uid, identity.uid, identity.uid) == 0;
}

}  // namespace accounts
