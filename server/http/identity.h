// Server identities (virtual servers): chosen per connection by local address
// or per request by Host header; each brings its URL prefix, host name,
// access log and administrator address.
#pragma once

#include <cstddef>

struct TCB;

// Fills the TCB's identity fields for the request: by the name the client
// asked for (a secure connection's handshake name, then the Host header),
// else by local address; a secure connection is first resolved by its local
// address before its handshake. Unknown identities end the request with 400.
void resolve_identity(TCB* tcb);

int has_identities();
// The distinct URL prefixes (compared without case), in list order.
int list_url_prefixes(const char** out, int max);
// 1 when path begins with some non-empty URL prefix directly followed by "/".
int is_identity_prefix(const char* path);

// Look-ups by identity key (null when the key has none).
const char* identity_host_name(const char* key);
const char* identity_url_prefix(const char* key);
const char* identity_access_log(const char* key);
const char* identity_admin(const char* key);
const char* identity_anon_account(const char* key);
// Key of the identity whose host name matches (without case), or null.
const char* identity_key_for_host(const char* host);

// The lists live in the configuration record and go with it.
void clear_identities();
