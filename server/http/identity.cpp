#include "identity.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config.h"
#include "errors.h"
#include "hostnames.h"
#include "logfiles.h"
#include "netio.h"
#include "tcb.h"
#include "text.h"
#include "trace.h"

namespace {

// The lists hold {data, key} in registry order; look-ups see the newest
// entry first, as a list built by pushing each value would.
const char* find_by_key(const std::vector<ConfigPair>& list, const char* key) {
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (ascii_casecmp(it->value.c_str(), key) == 0) return it->name.c_str();
    return nullptr;
}

const IdentityLists& lists() { return g_config.identities; }

void set_server_account(TCB* tcb) {
    // Accounts are the authentication layer's; an identity carries none here.
    tcb->nt_user[0] = '\0';
    tcb->nt_domain[0] = '\0';
    if (!tcb->own_token) tcb->user_token = -1;
    tcb->anon_token = 0;
}

}  // namespace

int has_identities() { return lists().url_prefixes.empty() ? 0 : 1; }

int list_url_prefixes(const char** out, int max) {
    int n = 0;
    for (auto it = lists().url_prefixes.rbegin(); it != lists().url_prefixes.rend() && n < max; ++it) {
        bool seen = false;
        for (int i = 0; i < n && !seen; ++i) seen = ascii_casecmp(out[i], it->name.c_str()) == 0;
        if (!seen) out[n++] = it->name.c_str();
    }
    return n;
}

int is_identity_prefix(const char* path) {
    for (const ConfigPair& p : lists().url_prefixes) {
        const size_t n = p.name.size();
        if (n && strncmp(path, p.name.c_str(), n) == 0 && path[n] == '/') return 1;
    }
    return 0;
}

const char* identity_host_name(const char* key) { return find_by_key(lists().host_names, key); }
const char* identity_url_prefix(const char* key) { return find_by_key(lists().url_prefixes, key); }
const char* identity_access_log(const char* key) { return find_by_key(lists().access_logs, key); }
const char* identity_admin(const char* key) { return find_by_key(lists().admin_emails, key); }
const char* identity_anon_account(const char* key) { return find_by_key(lists().anon_accounts, key); }

namespace {
const ConfigPair* host_entry(const char* host) {
    const auto& l = lists().host_names;
    for (auto it = l.rbegin(); it != l.rend(); ++it)
        if (ascii_casecmp(it->name.c_str(), host) == 0) return &*it;
    return nullptr;
}
}  // namespace

const char* identity_key_for_host(const char* host) {
    const ConfigPair* e = host_entry(host);
    return e ? e->value.c_str() : nullptr;
}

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
    if (memcmp(tcb->local_ip, kNone, 4) == 0) {
        if (tracing(kTraceSockets)) trace("The NT TCP failed to get the local IP address.\n");
        raise_fatal();
    }
    inet_ntop(AF_INET, tcb->local_ip, tcb->local_ip_text, sizeof tcb->local_ip_text);
    const char* local = tcb->local_ip_text;

    const char* key = nullptr;
    const char* host_name = nullptr;
    // A secure connection is chosen as a plain one is, by the name asked
    // for: the handshake's, then the Host header's.
    if (tcb->is_ssl) {
        const std::string asked = ssl_requested_name(tcb);
        if (const ConfigPair* e = asked.empty() ? nullptr : host_entry(asked.c_str())) {
            key = e->value.c_str();
            host_name = e->name.c_str();
        }
    }
    const bool by_host = tcb->host[0] && (!tcb->is_ssl || tcb->ssl_active);
    if (!key && by_host) {
        key = identity_key_for_host(tcb->host);
        if (key) host_name = tcb->host;
    }
    if (!key) {
        host_name = identity_host_name(local);
        if (host_name) key = local;
    }
    if (!key) {
        const bool no_host = !by_host;
        log_access_failure("cannot resolve virtual server identity", no_host ? local : tcb->host, tcb);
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

    const char* prefix = identity_url_prefix(key);
    if (!prefix) {
        char message[512];
        snprintf(message, sizeof message, "Missing URLPrefix value for local host %s", host_name);
        die(500, message, tcb);
    }
    tcb->url_prefix = prefix;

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
