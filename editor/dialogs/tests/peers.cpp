/*
 * Sets up the other end of a network test, either as a child process or as a listener inside the
 * test process, and hands out its loopback port. The constructors do the waiting and the
 * destructors stop the child or end the thread. A missing listener or peer port throws, while the
 * proxy reports port 0 and the certificate step returns false.
 */
#include "editor/dialogs/tests/peers.h"

#include "platform/testsupport/child.h"
#include "platform/testsupport/loopback.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace pennwick_test {

using talvern::test::StartChild;
using talvern::test::StopChild;

namespace {

int listenLoopback(int& port) {
    const int fd = talvern::test::ListenOnLoopback(&port);
    if (fd < 0) throw std::runtime_error("listen");
    return fd;
}

}  // namespace

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = StartChild(argv, {}, fds[1]);
    // The parent must drop its own write end, or the read below would never see end of file when
    // the child dies before printing its line.
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    // "PORT 8080" sets port_ to 8080; an empty line, left by a child that ended early, converts
    // nothing and throws.
    if (pid_ < 0 || std::sscanf(line.c_str(), "PORT %d", &port_) != 1)
        throw std::runtime_error("peer: " + line);
}

PeerProcess::~PeerProcess() { StopChild(pid_); }

std::string PeerProcess::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

PeerProcess FileServer(const std::string& folder, const std::string& version) {
    return PeerProcess({"python3", HTTP_PEER_PY, "files", folder, version});
}

PeerProcess ReplyServer(const std::string& version) {
    return PeerProcess({"python3", HTTP_PEER_PY, "replies", version});
}

Capture::Capture(std::string reply) : reply_(std::move(reply)) {
    listener_ = listenLoopback(port_);
    thread_ = std::thread([this] {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string got;
        char buf[4096];
        // Reads up to the blank line that ends the head. Thirty seconds without data, an error or
        // a closed connection end the loop too, and what came so far is still kept and answered.
        while (got.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) break;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        request_ = got;
        (void)!write(fd, reply_.data(), reply_.size());
        close(fd);
    });
}

Capture::~Capture() {
    // Wakes a thread still blocked in accept4, which then fails and returns. The close comes after
    // the join, so the thread never works on a closed descriptor.
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
}

std::string Capture::request() {
    // The join makes request_ readable without a lock, as the thread is its only writer. A second
    // call has nothing to join and returns the same text.
    if (thread_.joinable()) thread_.join();
    return request_;
}

Silent::Silent() { listener_ = listenLoopback(port_); }
Silent::~Silent() { close(listener_); }

int ClosedPort() { return talvern::test::ClosedLoopbackPort(); }

int OpenDescriptors() {
    // The count includes the dot entries and the descriptor opendir itself holds, so compare two
    // results instead of reading one alone.
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++count;
        closedir(d);
    }
    return count;
}

bool MakeCertificates(const std::string& dir) {
    const std::string script =
        "set -e; cd '" + dir +
        "'; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign 2>/dev/null; "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 "
        "2>/dev/null; "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > ext; "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext 2>/dev/null; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj "
        "/CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 2>/dev/null";
    const int pid = StartChild({"sh", "-c", script});
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Tinyproxy::Tinyproxy(const std::string& dir) {
    port_ = ClosedPort();
    const std::string conf = dir + "/tinyproxy.conf";
    // The temporary stream is closed at the end of this statement, so the configuration is on disk
    // before the proxy starts.
    std::ofstream(conf) << "Port " << port_
                        << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 4\n"
                        << "LogFile \"" << dir << "/tinyproxy.log\"\nLogLevel Info\n";
    pid_ = StartChild({"tinyproxy", "-d", "-c", conf});
    // Ready once it accepts a connection.
    for (int i = 0; pid_ > 0 && i < 3000; ++i) {
        if (talvern::test::LoopbackAccepts(port_)) return;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
        poll(nullptr, 0, 10);
    }
    // Reached when the start failed, the child ended, or 3000 rounds of 10 ms, about 30 seconds,
    // passed without a connection.
    port_ = 0;
}

Tinyproxy::~Tinyproxy() { StopChild(pid_); }

}  // namespace pennwick_test
