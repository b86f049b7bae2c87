/*
 * Decides whether the user behind a request's Basic credentials is admitted by the access rule in
 * the TCB, and ends the transaction with a 401 challenge when not. parse_authorization comes first
 * and leaves the name and password in the TCB and two flags on the thread; authenticate_user then
 * proves them, by the realm's registry keys or a system logon, and looks for the proved name in
 * the rule's entries. The authenticated mark outlives a request, so a later one on the connection
 * may skip the password check. Refusals go through auth_failed, which wipes that state and does
 * not return.
 */
#include "server/http/auth.h"

#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/accounts/password.h"
#include "server/core/config.h"
#include "server/core/counters.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/accounts.h"
#include "server/http/extension_points.h"
#include "server/http/reply.h"
#include "server/include/tcb.h"
#include "server/net/netio.h"

using namespace winreg;

namespace {

// Longest name or password accepted; with its terminating NUL it fills a 64-byte field exactly.
constexpr size_t kNameMax = 63;

// What the request being read on this thread brought: Basic credentials,
// and whether they were too long for the 64-byte fields (refused, never cut).
thread_local bool t_basic = false;
thread_local bool t_overlong = false;

bool trace_on() { return tracing(kTraceAuth) != 0; }

// Replaces a string the field owns. The copy is made before the old string is freed, so `text` may
// point into the field itself.
void set_heap_text(char*& field, const char* text) {
    char* copy = strdup(text);
    if (!copy) raise_fatal();
    std::free(field);
    field = copy;
}

// The null matters as much as the free: authenticate_user takes a null realm or type as not set
// yet, and a second clear does no harm.
void clear_heap_text(char*& field) {
    std::free(field);
    field = nullptr;
}

// Needs a rule to be set, since the pointer is followed unchecked; auth_failed, which can run
// without one, tests it first.
const access_entry& rule_of(TCB* tcb) { return *static_cast<const access_entry*>(tcb->access_rule); }

// Realm "staff" with tail "Users" gives the root key followed by
// \Authentication\Basic\staff\Users.
std::string realm_key(const std::string& realm, const char* tail) {
    return std::string(CONFIG_ROOT_KEY) + "\\Authentication\\Basic\\" + realm + "\\" + tail;
}

// On true the caller owns the handle and must close it with RegCloseKey.
bool open_key(const std::string& path, HKEY* h) {
    return RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, h) == ERROR_SUCCESS;
}

// The stored string of a realm user; false when the value is missing.
bool stored_password(HKEY users, const char* user, std::string* out) {
    DWORD type = 0, size = 0;
    // The first query passes no buffer and learns the size; the second fetches the data. A value
    // that grows in between makes the second call fail, and the user then counts as missing.
    if (RegQueryValueEx(users, user, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    // One byte more than the value, because registry data need not end in a NUL and the assign
    // below stops at one.
    std::vector<BYTE> data(size + 1);
    if (RegQueryValueEx(users, user, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return false;
    data[size] = 0;
    out->assign(reinterpret_cast<const char*>(data.data()));
    return true;
}

// A user_token of -1 means there is none. The token is freed when own_token is set; a borrowed one
// is just forgotten.
void close_own_token(TCB* tcb) {
    if (tcb->own_token && tcb->user_token != -1) std::free(reinterpret_cast<void*>(tcb->user_token));
    tcb->user_token = -1;
    tcb->own_token = 0;
}

// Takes over ownership of `token`. The previous one is released first, as overwriting the pointer
// would leak it.
void take_token(AccountToken* token, TCB* tcb) {
    close_own_token(tcb);
    tcb->user_token = reinterpret_cast<intptr_t>(token);
    tcb->own_token = 1;
    tcb->anon_token = 0;
}

// System accounts of the realm named by NTRealmName; a name may carry this
// host's short name as its domain.
void check_system_account(TCB* tcb) {
    char domain[128] = "", account[128];
    const char* slash = std::strchr(tcb->auth_user, '\\');
    if (slash) {
        // For HOST\ann the backslash is at offset 4, so the domain becomes "HOST" and the account
        // "ann".
        const size_t n = static_cast<size_t>(slash - tcb->auth_user);
        std::snprintf(domain, sizeof domain, "%.*s", static_cast<int>(n), tcb->auth_user);
        copy_text(account, sizeof account, slash + 1);
    } else {
        copy_text(account, sizeof account, tcb->auth_user);
    }
    copy_text(tcb->nt_user, sizeof tcb->nt_user, account);
    copy_text(tcb->nt_domain, sizeof tcb->nt_domain, domain);
    // The name loses its domain here, so the rule's user entries are compared with the bare
    // account.
    copy_text(tcb->auth_user, sizeof tcb->auth_user, account);
    // Stands as the reported code when the domain is not this host's, because no logon is tried
    // then.
    int err = PAM_USER_UNKNOWN;
    AccountToken* token = nullptr;
    if (!slash || ascii::compareNoCase(domain, local_domain_name()) == 0)
        token = system_logon(account, tcb->auth_password, &err);
    char reason[400];
    if (!token) {
        if (slash)
            std::snprintf(reason, sizeof reason, "User %s\\%s failed NT native login, code=%d", domain,
                          account, err);
        else
            std::snprintf(reason, sizeof reason, "User %s failed NT native login, code=%d", account, err);
        // Does not return, so the token is known to be non-null from here on.
        auth_failed(reason, tcb);
    }
    if (trace_on()) {
        if (slash)
            trace("  =>User %s\\%s authenticated by NT Native.\n", domain, account);
        else
            trace("  =>User %s authenticated by NT Native.\n", account);
    }
    // From here the TCB owns the token; admitted_by_entries asks it for group membership, and
    // close_own_token frees it.
    take_token(token, tcb);
    tcb->nt_authenticated = 1;
    tcb->authenticated = 1;
}

void check_realm_user(const access_entry& e, TCB* tcb) {
    HKEY users = nullptr;
    char reason[400];
    // Each realm has a Users key holding one value per user, named after the user, with the stored
    // password string as its data.
    if (!open_key(realm_key(e.realm, "Users"), &users)) {
        std::snprintf(reason, sizeof reason, "No such realm \"%s\"", e.realm.c_str());
        auth_failed(reason, tcb);
    }
    std::string stored;
    const bool found = stored_password(users, tcb->auth_user, &stored);
    // Closed before the result is looked at, since auth_failed does not return and the handle
    // would leak.
    RegCloseKey(users);
    if (!found) {
        std::snprintf(reason, sizeof reason, "user %s not found", tcb->auth_user);
        auth_failed(reason, tcb);
    }
    // A user without a stored password has no password that could match.
    if (!password_matches(tcb->auth_password, stored.c_str())) {
        std::snprintf(reason, sizeof reason, "user %s: password mismatch", tcb->auth_user);
        auth_failed(reason, tcb);
    }
    if (trace_on()) trace("  =>User %s authenticated by Talvern.\n", tcb->auth_user);
    tcb->authenticated = 1;
    tcb->nt_authenticated = 0;
}

void check_credentials(const access_entry& e, TCB* tcb) {
    // The order of these tests picks the reason that is traced: an overlong name was blanked by
    // parse_authorization, so testing for an empty name first would report the wrong cause.
    if (!t_basic) auth_failed("No username/password info", tcb);
    if (t_overlong) auth_failed("user name or password too long", tcb);
    if (!tcb->auth_user[0]) auth_failed("Empty username", tcb);
    if (trace_on()) trace("  Checking user %s in realm %s\n", tcb->auth_user, e.realm.c_str());
    if (e.nt_realm)
        check_system_account(tcb);
    else
        check_realm_user(e, tcb);
}

bool in_realm_group(const access_entry& e, const char* group, TCB* tcb) {
    HKEY g = nullptr;
    // A group the rule names but the registry lacks is a configuration error, answered with 500
    // instead of being taken as "not a member".
    if (!open_key(realm_key(e.realm, "Groups\\") + group, &g)) {
        char message[600];
        std::snprintf(message, sizeof message, "Registry corrupted, failed to open group %s in realm %s",
                      group, e.realm.c_str());
        die(500, message, tcb);
    }
    DWORD type = 0, size = 0;
    // Membership is the mere presence of a value named after the user; its data is not fetched.
    const bool member =
        RegQueryValueEx(g, tcb->checked_user, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    RegCloseKey(g);
    return member;
}

// Users and groups of the rule, in order; the first that names the checked
// user admits.
bool admitted_by_entries(const access_entry& e, TCB* tcb) {
    for (const std::string& item : e.users_groups) {
        // Splits at the first blank, so the name may hold blanks itself: "group Web Admins" gives
        // keyword "group" and name "Web Admins". An entry without a blank gets an empty name.
        const size_t blank = item.find(' ');
        const std::string keyword = item.substr(0, blank);
        const std::string name = blank == std::string::npos ? std::string() : item.substr(blank + 1);
        if (keyword == "user") {
            if (ascii::compareNoCase(name.c_str(), tcb->checked_user) == 0) {
                if (tracing(kTraceAccess)) trace("  Access permitted as specific user.\n");
                ++g_counters->authentications;
                return true;
            }
        } else if (keyword == "group") {
            if (e.nt_realm) {
                // Without a token there is no system account to ask about, so the entry is passed
                // over and the next one tried.
                if (tcb->user_token != -1 &&
                    token_in_group(reinterpret_cast<const AccountToken*>(tcb->user_token), name.c_str()))
                    return true;
            } else if (in_realm_group(e, name.c_str(), tcb)) {
                if (tracing(kTraceAccess))
                    trace("  Access permitted as member of group \"%s\"\n", name.c_str());
                ++g_counters->authentications;
                return true;
            }
        } else {
            if (tracing(kTraceAccess)) trace("  Unknown access keyword \"%s\"\n", keyword.c_str());
            char message[1200];
            std::snprintf(message, sizeof message, "Unknown access keyword \"%s\" in ACE \"%s\"",
                          keyword.c_str(), item.c_str());
            // A bad keyword ends the request when the loop reaches it; an earlier entry that
            // admits the user returns before it is seen.
            die(500, message, tcb);
        }
    }
    return false;
}

}  // namespace

bool password_matches(const char* password, const char* stored) {
    return passwords::matches(password, stored);
}

void parse_authorization(TCB* tcb) {
    // The flags belong to the thread, which may have served another request before, so they are
    // reset ahead of the early returns below.
    t_overlong = false;
    t_basic = false;
    tcb->ntlm_in_length = 0;
    const char* value = tcb->authorization;
    while (*value == ' ' || *value == '\t') ++value;
    const size_t scheme_len = std::strcspn(value, " \t");
    // The length test makes the scheme match as a whole word, in either case: "BASIC" passes,
    // "Basically" does not.
    const bool basic = scheme_len == 5 && ascii::compareNoCaseN(value, "basic", 5) == 0;
    // Without credentials (an NTLM answer counts as none) the connection
    // keeps the user it has proved.
    if (!basic) {
        if (!tcb->authenticated) {
            tcb->auth_user[0] = 0;
            tcb->auth_password[0] = 0;
        }
        return;
    }
    t_basic = true;
    set_heap_text(tcb->auth_type, "Basic");
    unsigned char decoded[1025];
    // The limit of 1024 leaves the last byte of the buffer for the NUL. A result of zero or less
    // is treated as empty text, which check_credentials later refuses as an empty name.
    const int n = base64_decode(value + scheme_len, decoded, 1024);
    decoded[n > 0 ? n : 0] = 0;
    const char* text = reinterpret_cast<const char*>(decoded);
    // The first colon separates, so a password may contain more: "ann:a:b" is user "ann" with
    // password "a:b". Without a colon the whole text is the name and the password is empty.
    const char* colon = std::strchr(text, ':');
    const size_t user_len = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
    const char* password = colon ? colon + 1 : "";
    if (user_len > kNameMax || std::strlen(password) > kNameMax) {
        t_overlong = true;
        // The earlier proof is dropped too; otherwise this request would pass as the user proved
        // before it.
        tcb->authenticated = 0;
        tcb->auth_user[0] = tcb->auth_password[0] = 0;
        return;
    }
    char user[kNameMax + 1];
    std::memcpy(user, text, user_len);
    // user_len is at most 63 here, so the NUL lands inside the 64-byte array.
    user[user_len] = 0;
    // Other credentials than the ones proved are checked anew.
    if (tcb->authenticated &&
        (std::strcmp(user, tcb->auth_user) != 0 || std::strcmp(password, tcb->auth_password) != 0))
        tcb->authenticated = 0;
    // Copied after the comparison above, which needs the previous credentials still in place.
    copy_text(tcb->auth_user, sizeof tcb->auth_user, user);
    copy_text(tcb->auth_password, sizeof tcb->auth_password, password);
    // Has to follow the last use of `password`, which points into this buffer.
    std::memset(decoded, 0, sizeof decoded);
}

void authenticate_user(TCB* tcb) {
    const access_entry& e = rule_of(tcb);
    // A mark given in one realm proves nothing in another.
    if (!tcb->auth_realm || ascii::compareNoCase(tcb->auth_realm, e.realm.c_str()) != 0) {
        // Also taken on a first request and after a refusal, since both leave the realm null.
        set_heap_text(tcb->auth_realm, e.realm.c_str());
        tcb->authenticated = 0;
    }
    if (!tcb->auth_type) set_heap_text(tcb->auth_type, e.auth_type.c_str());

    // Verdict 2 means "use the built-in check" and is the default without a hook. A hook's 0
    // refuses and its 1 vouches for the user, skipping the password check; other values end in
    // 500.
    int hook = 2;
    if (g_extension_points.auth_hook) {
        // Filled in before the hook runs, so after a verdict of 1 the entries are tested against
        // this name or whatever the hook put in its place.
        copy_text(tcb->checked_user, sizeof tcb->checked_user, tcb->auth_user);
        hook = g_extension_points.auth_hook(tcb);
        char message[400];
        if (hook == 0) {
            std::snprintf(message, sizeof message, "Realm %s user %s denied by TVAPI auth DLL",
                          tcb->auth_realm, tcb->auth_user);
            auth_failed(message, tcb);
        }
        if (hook != 1 && hook != 2) {
            std::snprintf(message, sizeof message, "TVAPI auth DLL returned bogus code %d", hook);
            die(500, message, tcb);
        }
    }
    if (hook == 2) {
        if (!tcb->authenticated) check_credentials(e, tcb);
        // Taken after the check, because a system logon may have stripped the domain from
        // auth_user.
        copy_text(tcb->checked_user, sizeof tcb->checked_user, tcb->auth_user);
    }
    // A proved user the rule does not list gets the same 401 as a wrong password, and loses the
    // proved mark with it.
    if (!admitted_by_entries(e, tcb)) {
        char reason[200];
        std::snprintf(reason, sizeof reason, "user %s - access denied", tcb->checked_user);
        auth_failed(reason, tcb);
    }
}

void auth_failed(const char* reason, TCB* tcb) {
    if (trace_on())
        trace("%s auth for %s failed: %s\n", tcb->auth_type ? tcb->auth_type : "",
              tcb->remote_host ? tcb->remote_host : "", reason ? reason : "<no message>");
    // A request without a name, such as a client's first try before it knows credentials are
    // needed, leaves no line in the error log.
    if (tcb->auth_user[0])
        log_errorf("%s auth failed for user %s in realm %s", tcb->auth_type ? tcb->auth_type : "",
                   tcb->auth_user, tcb->auth_realm ? tcb->auth_realm : "");
    // The body is not read for a refusal: the transaction loop drops it
    // after the reply, without a worker.
    const bool nt = tcb->access_rule && rule_of(tcb).nt_realm;
    // The challenge is built while the realm is still set; the clearing below would leave it
    // empty.
    const std::string realm = nt ? local_domain_name() : (tcb->auth_realm ? tcb->auth_realm : "");
    add_response_header("WWW-Authenticate", ("Basic realm=\"" + realm + "\"").c_str(), tcb);

    // From here the connection is returned to its unproved state, so its next request must bring
    // credentials again.
    clear_heap_text(tcb->auth_type);
    clear_heap_text(tcb->auth_realm);
    tcb->auth_user[0] = tcb->auth_password[0] = 0;
    tcb->nt_user[0] = tcb->nt_domain[0] = 0;
    tcb->checked_user[0] = 0;
    close_own_token(tcb);
    tcb->anon_token = 0;
    tcb->nt_authenticated = 0;
    tcb->authenticated = 0;
    // The reason given by the caller goes to the trace; the reply gets an empty text.
    die(401, "", tcb);
}
