/*
 * Builds zeroed control blocks that connection code can run on inside a test, either bare or
 * joined to a socket pair whose other end plays the client.
 */
#include "server/tests/support/tcb_pair.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "server/net/netio.h"

namespace testsupport {

std::unique_ptr<TCB> blank_tcb(const char* server_name) {
    auto tcb = std::make_unique<TCB>();
    std::memset(tcb.get(), 0, sizeof(TCB));
    // 0 is a valid descriptor, so after zeroing these need -1 to mean no file.
    tcb->file_handle = -1;
    tcb->access_log = -1;
    tcb->server_name = server_name;
    return tcb;
}

std::string finish_and_read(int server_socket, int peer) {
    // Gives the read loop its end of file; without it the loop would block, as the server's end is
    // still open.
    shutdown(server_socket, SHUT_WR);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(peer, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
}

TcbPair::TcbPair(const char* server_name) : t(static_cast<TCB*>(std::calloc(1, sizeof(TCB)))) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    t->socket = sv[0];
    peer = sv[1];
    t->file_handle = -1;
    t->access_log = -1;
    t->server_name = server_name;
    t->remote_host = const_cast<char*>("127.0.0.1");
    reset_buffers(t);
}

TcbPair::~TcbPair() {
    // What reading a request left on the heap.
    for (int i = 0; i < t->request_header_count; ++i) {
        std::free(t->request_headers[i].name);
        std::free(t->request_headers[i].value);
    }
    // The block came from calloc, so a range that was not set is null and free ignores it.
    std::free(t->range);
    if (t->socket >= 0) close(t->socket);
    close(peer);
    std::free(t);
}

}  // namespace testsupport
