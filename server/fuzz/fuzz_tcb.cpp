#include "server/fuzz/fuzz_tcb.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "server/net/listener.h"
#include "server/net/netio.h"

FuzzConnection open_fuzz_connection(const void* input, std::size_t size) {
    FuzzConnection c;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    int buf = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    const auto* bytes = static_cast<const char*>(input);
    std::size_t done = 0;
    while (done < size) {
        ssize_t w = write(sv[1], bytes + done, size - done);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    shutdown(sv[1], SHUT_WR);
    // A reply the peer never reads must not block the run.
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);

    auto* t = static_cast<TCB*>(std::calloc(1, sizeof(TCB)));
    t->socket = sv[0];
    t->file_handle = -1;
    t->access_log = -1;
    t->cgi_event = -1;
    t->server_name = "<opening>";
    t->client_addr_text = strdup("127.0.0.1");
    t->remote_host = t->client_addr_text;
    t->content_length = -1;
    t->ims_length = -1;
    reset_buffers(t);
    c.tcb = t;
    c.peer = sv[1];
    return c;
}

void close_fuzz_connection(FuzzConnection& c) {
    if (c.tcb) release_tcb(c.tcb);
    if (c.peer >= 0) close(c.peer);
    c = FuzzConnection{};
}
