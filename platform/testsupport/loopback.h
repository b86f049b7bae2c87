// Sockets of the tests' own on 127.0.0.1: listeners on a port the kernel
// picks, and ports nobody listens on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace talvern::test {

// 127.0.0.1 at `port` (0: any).
inline sockaddr_in Loopback(int port = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// A socket listening on 127.0.0.1 with `backlog`, at the port it gives in
// `port`; -1 when it could not listen.
inline int ListenOnLoopback(int* port, int backlog = 4) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback();
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// A port of 127.0.0.1 that nobody listens on: it was listened on a moment
// ago; 0 when none could be had.
inline int ClosedLoopbackPort() {
    int port = 0;
    const int fd = ListenOnLoopback(&port);
    if (fd < 0) return 0;
    ::close(fd);
    return port;
}

// Whether 127.0.0.1 takes a connection at `port`.

// How a test's client socket is made before it connects.
struct Dial {
    const char* from = nullptr;  // a local address such as "127.0.0.2": the server tells peers apart by it
    int receiveBuffer = 0;       // set before the handshake, so the window it offers stays small
    bool wait = true;            // false: the handshake is left in progress (a backlog filled)
};

// A socket connected (with `wait` false: connecting) to 127.0.0.1 at
// `port`; -1 when it could not be made.
inline int ConnectToLoopback(int port, const Dial& dial = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (dial.wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    bool ok = true;
    if (dial.receiveBuffer > 0)
        ok = ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &dial.receiveBuffer, sizeof dial.receiveBuffer) == 0;
    if (ok && dial.from) {
        sockaddr_in local = Loopback();
        ok = ::inet_pton(AF_INET, dial.from, &local.sin_addr) == 1 &&
             ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    const sockaddr_in a = Loopback(port);
    if (ok)
        ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ||
             (!dial.wait && errno == EINPROGRESS);
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether 127.0.0.1 takes a connection at `port`.
inline bool LoopbackAccepts(int port) {
    const int fd = ConnectToLoopback(port);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

}  // namespace talvern::test
