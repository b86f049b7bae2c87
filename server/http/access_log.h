// The access log of requests.
#pragma once

#include <cstddef>

#include "server/http/reply.h"

struct TCB;

// Access-log line at the end of a request.
void log_transaction(TCB* tcb);
// Formats the access-log line of the configured format into out (for the
// writer and for tests); returns its length.
size_t format_access_line(TCB* tcb, char* out, size_t size);

void set_logging_hook(TcbHook hook);  // returns 0: write no access-log line
