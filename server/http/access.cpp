#include "access.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "errors.h"
#include "logfiles.h"
#include "tcb.h"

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
