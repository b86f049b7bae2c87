// A control block for the server's fuzz targets: a connection over a socket
// pair whose peer never reads, so error replies can be sent without blocking.
#pragma once

#include <cstddef>

#include "server/include/tcb.h"

struct FuzzConnection {
    TCB* tcb = nullptr;
    int peer = -1;
};

// `input` bytes are written to the peer end first and the peer is shut for
// writing, so the block reads them as a client's request.
FuzzConnection open_fuzz_connection(const void* input = nullptr, std::size_t size = 0);
void close_fuzz_connection(FuzzConnection& c);
