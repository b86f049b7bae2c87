// Authentication: Basic credentials against realm users and groups and
// against system accounts, the challenge, and the accounts work runs under.
#pragma once

struct TCB;

// Decodes `authorization` at the end of header parsing.
void parse_authorization(TCB* tcb);
// The user check of the governing access rule; returns when the user is
// admitted, else ends the transaction (401 or 500).
void authenticate_user(TCB* tcb);
// Sends the challenge and ends the transaction with 401.
[[noreturn]] void auth_failed(const char* reason, TCB* tcb);

// Checks a stored crypt string against a password, in constant time. An
// empty stored string matches nothing.
bool password_matches(const char* password, const char* stored);
