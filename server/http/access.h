// Access checks of the request side.
#pragma once

struct TCB;

// Until access rules exist the server's own URLs (statistics, image maps,
// the control URLs) answer only the local operator at 127.0.0.1; anyone
// else gets 403 as for a special URL without an access entry.
void check_special_access(const char* path, TCB* tcb);

// Until publishing rules exist no path is open to publishing: PUT, DELETE
// and the raw get of a document (Pragma: rawget) end with 403.
void check_publish_access(TCB* tcb);

// Until access control exists a path below an Access\Basic entry is served
// to no one: 403. The entry's path is compared without case.
void check_protected_path(const char* path, TCB* tcb);
