// Loopback peers of the publishing tests: a program that prints "PORT n"
// once it listens, ended by its own PID with the object, and a free port
// within a range of the tests' own.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/testsupport/child.h"
#include "platform/testsupport/loopback.h"

namespace publish_test {

// The ports these tests use: FTP peers below 34500, servers above.
inline constexpr int kFtpLow = 34000, kFtpHigh = 34499, kServerLow = 34500, kServerHigh = 34999;

class Peer {
public:
    // `marker`: the peer is ready once a line of its standard output (and
    // error) holds it; otherwise once it prints "PORT n".
    // `env`: NAME=value entries added to the peer's environment.
    explicit Peer(const std::vector<std::string>& argv, const std::string& marker = {},
                  const std::vector<std::string>& env = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ =
            talvern::test::StartChild(argv, talvern::test::EnvOf(env), fds[1], marker.empty() ? 2 : fds[1]);
        close(fds[1]);
        std::string line;
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (marker.empty() || line.find(marker) != std::string::npos) break;
            output_ += line + "\n";
            line.clear();
        }
        if (marker.empty()) {
            if (std::sscanf(line.c_str(), "PORT %d", &port_) != 1) port_ = 0;
            close(fds[0]);
        } else {
            ready_ = line.find(marker) != std::string::npos;
            output_ += line;
            // Kept open, so the peer's later lines never meet a closed pipe.
            keep_ = fds[0];
        }
    }
    ~Peer() {
        if (keep_ >= 0) close(keep_);
        talvern::test::StopChild(pid_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    int port() const { return port_; }
    bool ready() const { return ready_; }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int keep_ = -1;
    bool ready_ = false;
    std::string output_;
};

// Debian's Python, whose packages the peers use, where it is.
inline std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// A 127.0.0.1 port of low..high that was free a moment ago; 0 when none is.
inline int FreePortIn(int low, int high) {
    std::random_device seed;
    const int span = high - low + 1;
    const int start = static_cast<int>(seed() % static_cast<unsigned>(span));
    for (int i = 0; i < span; ++i) {
        const int port = low + (start + i) % span;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in addr = talvern::test::Loopback(port);
        const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (free) return port;
    }
    return 0;
}

}  // namespace publish_test
