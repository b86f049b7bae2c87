// Network peers of the client tests, all on 127.0.0.1 with ports of their
// own: Python servers started as programs, and in-process listeners that
// capture a request or stay silent.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace pennwick_test {

// A program that prints "PORT n" once it listens; killed with the object.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& argv);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;

private:
    int pid_ = -1;
    int port_ = 0;
};

// Python's http.server over a folder, HTTP/1.0 or 1.1.
PeerProcess FileServer(const std::string& folder, const std::string& version = "1.0");
// The fixed replies of http_peer.py.
PeerProcess ReplyServer(const std::string& version = "1.1");

// Accepts one connection, keeps its request head and answers `reply`.
class Capture {
public:
    explicit Capture(std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ~Capture();
    int port() const { return port_; }
    // The head received; waits until the peer's thread has it.
    std::string request();

private:
    int listener_ = -1;
    int port_ = 0;
    std::string reply_, request_;
    std::thread thread_;
};

// Listens and never accepts: a connect succeeds, then nothing comes.
class Silent {
public:
    Silent();
    ~Silent();
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
};

// A port nothing listens on (bound, then closed again).
int ClosedPort();
int OpenDescriptors();
// Writes ca.pem, server.pem and server.key (for 127.0.0.1, signed by the
// CA) and self.pem with self.key (self-signed) into the folder.
bool MakeCertificates(const std::string& folder);
// tinyproxy on a free port with its configuration in the folder; 0 when it
// did not start.
class Tinyproxy {
public:
    explicit Tinyproxy(const std::string& folder);
    ~Tinyproxy();
    int port() const { return port_; }

private:
    int pid_ = -1;
    int port_ = 0;
};

}  // namespace pennwick_test
