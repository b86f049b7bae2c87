// Host names: the client's (reverse look-up) and the local host's.
#pragma once

struct TCB;

void resolve_client_names(TCB* tcb);
void resolve_local_host();
void set_name_lookups_possible(int on);  // command-line option -d turns it off
int name_lookups_possible();
const char* local_address_text();
