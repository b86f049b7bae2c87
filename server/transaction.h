// The transaction loop a worker runs over one connection: read each request,
// dispatch it by method, log it, and keep the connection or close it.
#pragma once

#include "tcb.h"

// Runs every transaction of the connection; deactivates the block at the end.
void transaction_loop(TCB* tcb);

// POST, PUT, DELETE, LINK and UNLINK on the normalised path.
void method_dispatch(const char* method, const char* path, const char* query, TCB* tcb);
// PUT of the request content to `path`; `executable` for program types.
void put_upload(const char* path, const char* query, int executable, TCB* tcb);
// DELETE of the file at `path`.
void delete_document(const char* path, const char* query, TCB* tcb);

// What PUT and DELETE do once publishing access is granted (the access
// check comes first in put_upload and delete_document).
void store_upload(const char* path, int executable, TCB* tcb);
void remove_document(const char* path, TCB* tcb);

// Clears the per-request fields and empties the buffers before the next
// request on a kept connection.
void reset_for_next_request(TCB* tcb);
