// Request reading: request line, header block, header field parser.
#pragma once

#include "server/include/tcb.h"

// KeepAlive setting bits.
enum KeepAliveBits : unsigned {
    kKeepAliveAllowed = 0x1,
    kKeepAliveSsl = 0x2,
    kKeepAliveSecureMethods = 0x4,
};

// Reads the request line and, for a full request, its header block; resolves
// the identity of a plain connection and decides keep_alive.
void read_request(TCB* tcb);
// The header block alone (called by read_request); returns how many Host
// lines it held.
int read_header_block(TCB* tcb);

// A Host value (trailing blanks aside) that names a host: a host name, an
// IPv4 address or a bracketed IPv6 address, with an optional ":port". An
// empty value passes, as for a URL without a host.
bool valid_host_field(const char* value);

// One header line taken apart: pointers into `text`, a private copy of the
// line. `value` is null when the line has no ':'; a parameter without '='
// has a null value and ends the list.
struct header_param {
    char* name;
    char* value;
};
struct header_field {
    char text[8200];  // lines longer than the header reader takes are cut
    char* name = nullptr;
    char* value = nullptr;
    int param_count = 0;
    header_param params[8] = {};
};
inline constexpr int kMaxHeaderParams = 8;

// Parses `line` with room for up to n (at most 8) parameters; with n == 0 the
// value runs to the end of the line, semicolons included. A malformed line
// ends the request with 400 after the access-failure line.
void parse_header_field(const char* line, header_field* out, int n, TCB* tcb);
