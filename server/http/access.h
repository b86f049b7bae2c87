// Access checks of the request side.
#pragma once

struct TCB;

// Until access rules exist the server's own URLs (statistics, image maps,
// the control URLs) answer only the local operator at 127.0.0.1; anyone
// else gets 403 as for a special URL without an access entry.
void check_special_access(const char* path, TCB* tcb);
