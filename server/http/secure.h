// Secure connections: the key ring opened at start and at every reload, the
// certificate of each server identity, and the SSL side of a connection
// (handshake, client certificates). Reads and writes go through netio.
#pragma once

#include <functional>
#include <string>

struct TCB;

// What the operator sees: the security notice and the password dialog.
// Every notice is in the trace log already; without a window side it shows
// nowhere else, and the dialog answers Cancel.
struct KeyRingUi {
    std::function<void(const std::string& text)> notice;
    // True for OK with the password typed and the "Save Password" choice.
    std::function<bool(std::string& password, bool& save)> ask_password;
};
void set_key_ring_ui(KeyRingUi ui);

// Opens the key ring named by the settings (asking for the password when
// none is held); `first` at start-up, when the ring's path is fixed.
void open_key_ring(bool first);
// Releases the opened ring; `forget_password` at shutdown also wipes the
// password held for reloads.
void close_key_ring(bool forget_password = false);
// The certificate of each identity (or of ServerName); notices during the
// first start-up only.
void load_certificates(bool first);
void free_certificates();
bool key_ring_open();

// Chooses the connection's certificate by its local address (identity
// resolution calls it on secure connections); none ends the connection.
void select_certificate(TCB* tcb);
// The handshake on a new secure connection, begun or taken up again: false
// while it waits for the client (the connection then waits without a worker
// for its socket to have more); a failure ends the connection.
bool ssl_accept(TCB* tcb);
// The client's certificate, which must have been shown and be signed by a
// trusted root of the key ring; otherwise the connection ends.
void ssl_client_auth(TCB* tcb);
