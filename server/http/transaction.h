// The transaction loop a worker runs over one connection: read each request,
// dispatch it by method, log it, and keep the connection or close it.
#pragma once

#include "server/include/tcb.h"
#include "server/net/listener.h"

// Runs the transactions of the connection whose requests are in; hands it
// back (kWaiting) when the next request head has not arrived yet, and
// deactivates the block when the connection ends (kClosed). `resumed` skips
// the connection's set-up on later runs.
ConnectionEnd transaction_loop(TCB* tcb, bool resumed);

// POST, PUT, DELETE, LINK and UNLINK on the normalised path.
void method_dispatch(const char* method, const char* path, const char* query, TCB* tcb);
// Before the next request on a kept connection: zeroes the block but for
// what the connection carries, and empties the output buffer; bytes read
// ahead stay.
void reset_for_next_request(TCB* tcb);
