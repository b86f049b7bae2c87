// The transaction loop a worker runs over one connection: read each request,
// dispatch it by method, log it, and keep the connection or close it.
#pragma once

#include "tcb.h"

// Runs every transaction of the connection; deactivates the block at the end.
void transaction_loop(TCB* tcb);

// POST, PUT, DELETE, LINK and UNLINK on the normalised path.
void method_dispatch(const char* method, const char* path, const char* query, TCB* tcb);
// Clears the per-request fields and empties the buffers before the next
// request on a kept connection.
void reset_for_next_request(TCB* tcb);
