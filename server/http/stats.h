// The statistics page.
#pragma once

#include <cstddef>

struct TCB;

// GET or HEAD of /~stats: the HTML page, or the raw record for the query "binary".
void send_statistics(TCB* tcb);
// The HTML body of the statistics page (for the sender and for tests).
// `active` is the active connection count.
void format_statistics(char* out, std::size_t size, const char* server_name, const char* server_admin,
                       unsigned long active);
