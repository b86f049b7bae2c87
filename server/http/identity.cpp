/*
 * Decides which configured virtual server a connection belongs to and fills the transaction's
 * names, URL prefix, administrator and access log accordingly. resolve_identity does this from the
 * lists in g_config.identities, which the small lookup functions read as well. Without URL
 * prefixes it uses the main server's settings; otherwise a connection that matches no identity, or
 * an identity without a prefix, ends the request with an error.
 */
#include "server/http/identity.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/urlmap/url_mapping.h"
#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/include/tcb.h"
#include "server/net/hostnames.h"
#include "server/net/netio.h"

namespace {

const IdentityLists& lists() { return g_config.identities; }

void set_server_account(TCB* tcb) {
    // Accounts are the authentication layer's; an identity carries none here.
    tcb->nt_user[0] = '\0';
    tcb->nt_domain[0] = '\0';
    // A transaction that owns its token keeps it; otherwise user_token is reset to -1.
    if (!tcb->own_token) tcb->user_token = -1;
    tcb->anon_token = 0;
}

}  // namespace

// The URL prefixes alone decide; host names without them count as no identities.
int has_identities() { return lists().url_prefixes.empty() ? 0 : 1; }

int list_url_prefixes(const char** out, int max) {
    int n = 0;
    // Runs from the last entry to the first and skips names already listed, ignoring case: /a, /b,
    // /A gives /A, /b. The pointers refer to the configured strings, so they hold only until the
    // lists change.
    for (auto it = lists().url_prefixes.rbegin(); it != lists().url_prefixes.rend() && n < max; ++it) {
        bool seen = false;
        for (int i = 0; i < n && !seen; ++i) seen = ascii::compareNoCase(out[i], it->name.c_str()) == 0;
        if (!seen) out[n++] = it->name.c_str();
    }
    return n;
}

int is_identity_prefix(const char* path) {
    return urlmap::isIdentityPrefix(lists().url_prefixes, path) ? 1 : 0;
}

const char* identity_host_name(const char* key) { return urlmap::findByKey(lists().host_names, key); }
const char* identity_url_prefix(const char* key) { return urlmap::findByKey(lists().url_prefixes, key); }
// Null means no entry for the key, and resolve_identity then keeps the main log.
const char* identity_access_log(const char* key) { return urlmap::findByKey(lists().access_logs, key); }
const char* identity_admin(const char* key) { return urlmap::findByKey(lists().admin_emails, key); }
const char* identity_anon_account(const char* key) { return urlmap::findByKey(lists().anon_accounts, key); }

const char* identity_key_for_host(const char* host) { return urlmap::keyForHost(lists().host_names, host); }

// Invalidates the pointers that list_url_prefixes handed out.
void clear_identities() { g_config.identities = IdentityLists(); }

void resolve_identity(TCB* tcb) {
    if (!has_identities()) {
        tcb->server_name = g_config.server_name.c_str();
        tcb->identity_name = tcb->server_name;
        tcb->url_prefix = "";
        tcb->server_admin = g_config.server_admin.c_str();
        tcb->access_log = main_access_log();
        copy_text(tcb->local_ip_text, sizeof tcb->local_ip_text, local_address_text());
        set_server_account(tcb);
        return;
    }

    static const uint8_t kNone[4] = {0, 0, 0, 0};
    // Four zero bytes mean the local address is not known, and the choice below depends on it.
    if (memcmp(tcb->local_ip, kNone, 4) == 0) {
        if (tracing(kTraceSockets)) trace("The NT TCP failed to get the local IP address.\n");
        raise_fatal();
    }
    inet_ntop(AF_INET, tcb->local_ip, tcb->local_ip_text, sizeof tcb->local_ip_text);
    const char* local = tcb->local_ip_text;

    // A secure connection is chosen as a plain one is, by the name asked
    // for: the handshake's, then the Host header's.
    const std::string asked = tcb->is_ssl ? ssl_requested_name(tcb) : std::string();
    // On a secure connection the Host header counts only once ssl_active is set.
    const bool by_host = tcb->host[0] && (!tcb->is_ssl || tcb->ssl_active);
    const urlmap::IdentityChoice choice = urlmap::chooseIdentity(lists().url_prefixes, lists().host_names,
                                                                 asked.c_str(), tcb->host, by_host, local);
    const char* key = choice.key;
    const char* host_name = choice.hostName;
    if (choice.status == urlmap::IdentityChoice::Unknown) {
        const bool no_host = !by_host;
        log_access_failure("cannot resolve virtual server identity", no_host ? local : tcb->host, tcb);
        // Set before die because no identity was found to supply an administrator.
        tcb->server_admin = g_config.server_admin.c_str();
        char message[1024];
        if (no_host)
            snprintf(message, sizeof message,
                     "Connection with no Host: header received on IP address %s, which is not bound to "
                     "any virtual server. Cannot proceed.",
                     local);
        else
            snprintf(message, sizeof message,
                     "Connection with Host: header containing unknown local host name \"%s\". Received on "
                     "IP address %s, which is not bound to any virtual server. Cannot proceed.",
                     tcb->host, local);
        die(400, message, tcb);
    }
    tcb->server_name = host_name;
    if (tracing(kTraceTransactions)) trace("(received on [%s] hostname \"%s\")\n", local, host_name);

    const char* prefix = choice.urlPrefix;
    // The host was recognised but its configuration is incomplete, hence 500 where an unknown host
    // gets 400.
    if (choice.status == urlmap::IdentityChoice::NoPrefix) {
        char message[512];
        snprintf(message, sizeof message, "Missing URLPrefix value for local host %s", host_name);
        die(500, message, tcb);
    }
    tcb->url_prefix = prefix;

    // The main log is set first, so it stays in use if the identity has no log or its handle is
    // negative.
    tcb->access_log = main_access_log();
    if (const char* log = identity_access_log(key)) {
        const int fd = access_log_handle(log);
        if (fd >= 0) tcb->access_log = fd;
    }
    const char* admin = identity_admin(key);
    tcb->server_admin = admin ? admin : g_config.server_admin.c_str();
    set_server_account(tcb);
    tcb->identity_name = host_name;
}
