// A control block wired to one end of a socket pair, for tests that drive the
// server's connection code in-process and play the client on the other end.
#pragma once

#include <memory>
#include <string>

#include "server/include/tcb.h"

namespace testsupport {

// A zeroed control block with no open file or access log, naming `server_name`.
std::unique_ptr<TCB> blank_tcb(const char* server_name);

// Closes the server's sending side and returns all the client end received.
std::string finish_and_read(int server_socket, int peer);

// Owns a calloc'ed TCB (socket, no open file or access log, the client
// 127.0.0.1, buffers reset) and the client's descriptor; tests set the rest.
struct TcbPair {
    explicit TcbPair(const char* server_name);
    ~TcbPair();
    TcbPair(const TcbPair&) = delete;
    TcbPair& operator=(const TcbPair&) = delete;

    std::string finish_and_read() { return testsupport::finish_and_read(t->socket, peer); }

    TCB* t = nullptr;
    int peer = -1;
};

}  // namespace testsupport
