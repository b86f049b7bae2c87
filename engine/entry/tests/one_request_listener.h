// A loopback listener on a free port that takes one connection and keeps
// what arrived before the head's blank line.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/testsupport/loopback.h"

namespace vexil::test {

class OneRequestListener {
public:
    OneRequestListener() {
        fd_ = talvern::test::ListenOnLoopback(&port_);
        timeval limit{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        thread_ = std::thread([this] {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            timeval limit{30, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            char buffer[256];
            while (got_.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                got_.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(client);
        });
    }
    ~OneRequestListener() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    // What arrived; waits for the connection (at most the accept limit).
    std::string Received() {
        if (thread_.joinable()) thread_.join();
        return got_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string got_;
};

}  // namespace vexil::test
