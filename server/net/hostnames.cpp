// Client and local host names.
#include "server/net/hostnames.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/include/tcb.h"

namespace {
// Name-lookup state, written at start-up only.
bool g_lookups_possible = true;
// Dotted IPv4 text of this host. It stays empty unless resolve_local_host completes its forward
// look-up.
char g_local_addr[64] = "";
}  // namespace
void set_name_lookups_possible(int on) { g_lookups_possible = on != 0; }
int name_lookups_possible() { return g_lookups_possible ? 1 : 0; }
const char* local_address_text() { return g_local_addr; }

// Frees the names of an earlier call before storing new ones, so it can run again on the same
// block. remote_host owns nothing: it points at the address text, or at the DNS name once one is
// found.
void resolve_client_names(TCB* tcb) {
    char addr[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, tcb->client_ip, addr, sizeof addr);
    free(tcb->client_addr_text);
    free(tcb->client_dns_name);
    tcb->client_dns_name = nullptr;
    tcb->client_addr_text = strdup(addr);
    if (!tcb->client_addr_text) raise_fatal();
    tcb->remote_host = tcb->client_addr_text;
    if (!g_config.dns_rev_lookup || !g_lookups_possible) return;
    if (tracing(kTraceSockets)) trace("Issuing gethostbyaddr(%s)...\n", addr);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    memcpy(&sa.sin_addr, tcb->client_ip, 4);
    char name[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name fail instead of coming back as digits, so
    // client_dns_name stays null then.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, name, sizeof name, nullptr, 0,
                    NI_NAMEREQD) == 0) {
        lower_case(name);
        tcb->client_dns_name = strdup(name);
        // Running out of memory here is tolerated: remote_host keeps the address text.
        if (tcb->client_dns_name) tcb->remote_host = tcb->client_dns_name;
    }
}

// A failed host name or forward look-up also turns off the reverse look-ups in
// resolve_client_names.
void resolve_local_host() {
    char host[129] = "";
    if (gethostname(host, 128) != 0) {
        trace("No local hostname defined. Check your network setup\n");
        host[0] = '\0';
        g_lookups_possible = false;
    }
    // A truncated name may come back unterminated; 128 bytes were offered, so index 128 is free
    // for the terminator.
    host[128] = '\0';
    std::string looked_up;
    if (g_lookups_possible && host[0]) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_flags = AI_CANONNAME;
        addrinfo* res = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, g_local_addr,
                      sizeof g_local_addr);
            // Copied before freeaddrinfo, which releases the canonical name with the list.
            looked_up = res->ai_canonname ? res->ai_canonname : host;
            freeaddrinfo(res);
        } else {
            g_lookups_possible = false;
            g_local_addr[0] = '\0';
            if (tracing(kTraceSockets)) {
                trace("Network name lookup (DNS) failed for local host.\n");
                trace("****** Client host name DNS lookups disabled.\n");
            }
        }
    }
    // A configured name wins, but the look-up above still runs for the address and the flag.
    if (g_config.server_name.empty()) {
        if (!looked_up.empty()) {
            g_config.server_name = looked_up;
        } else if (host[0]) {
            g_config.server_name = host;
        } else {
            g_config.server_name = "localhost (error)";
            trace("Use Server Setup to set host name manually.\n");
        }
    }
}
