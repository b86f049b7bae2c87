#include "access.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "errors.h"
#include "logfiles.h"
#include "config.h"
#include "tcb.h"
#include "text.h"

void check_special_access(const char* path, TCB* tcb) {
    static const uint8_t kLocal[4] = {127, 0, 0, 1};
    if (memcmp(tcb->client_ip, kLocal, 4) == 0) return;
    char what[1100];
    snprintf(what, sizeof what, "special URL %s", path);
    log_access_failure("access denied by server configuration", what, tcb);
    char message[1200];
    snprintf(message, sizeof message, "Access to %s denied by server configuration.", what);
    die(403, message, tcb);
}

void check_publish_access(TCB* tcb) {
    tcb->access_flags = 0;
    char folder[1024];
    copy_text(folder, sizeof folder, tcb->url);
    if (char* slash = std::strrchr(folder, '/')) slash[1] = 0;
    char message[1200];
    std::snprintf(message, sizeof message, "Publishing to URL path \"%s\" is not permitted.", folder);
    log_access_failure("publishing not permitted", tcb->url, tcb);
    die(403, message, tcb);
}


void check_protected_path(const char* path, TCB* tcb) {
    for (const access_entry& e : g_config.access_entries) {
        if (e.publishing) continue;
        // e.path ends in "/": the folder itself matches without it.
        const size_t n = e.path.size();
        const size_t plen = strlen(path);
        const bool below = ascii_ncasecmp(path, e.path.c_str(), n) == 0;
        const bool folder = plen + 1 == n && ascii_ncasecmp(path, e.path.c_str(), plen) == 0;
        if (!below && !folder) continue;
        log_access_failure("protected path, access control not available", path, tcb);
        char message[1200];
        snprintf(message, sizeof message, "Access to %s denied by server configuration.", tcb->url);
        die(403, message, tcb);
    }
}
