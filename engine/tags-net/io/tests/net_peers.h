// Real peers for the network tag tests: processes started on 127.0.0.1 ports
// the test picks, waited for until they listen, stopped at the end of scope.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/memory.h"
#include "engine/core/tags.h"
#include "engine/core/tests/support.h"
#include "engine/tags-net/io/net_tags.h"
#include "platform/testsupport/child.h"
#include "platform/testsupport/files.h"
#include "platform/testsupport/loopback.h"

namespace vexil::net::test {

using talvern::test::ClosedLoopbackPort;
// What every network tag test takes from the engine's own test support.
using talvern::test::ReadFile;
using vexil::test::ErrorTables;
using vexil::test::Store;
using vexil::test::TempDir;

// The sockets in the state ("0A" listening, "01" established) whose local
// end is the port, by /proc/net/tcp and tcp6.
inline int SocketsOnPort(int port, const char* wantedState) {
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == wantedState && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
                ++count;
        }
    }
    return count;
}

inline bool Listening(int port) { return SocketsOnPort(port, "0A") > 0; }

// Waits (bounded) until the test sees the condition.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds bound = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class Peer {
public:
    Peer(const std::vector<std::string>& argv, int port) : port_(port) {
        pid_ = talvern::test::StartChild(argv);
        ready_ = pid_ > 0 && WaitFor([&] { return Listening(port_); });
    }
    ~Peer() { talvern::test::StopChild(pid_); }
    bool ready() const { return ready_; }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_;
    bool ready_ = false;
};

inline std::string PeerScript() { return std::string(VEXIL_NET_TEST_DIR) + "/peers.py"; }

// An SMTP sink on loopback: one JSON line per message it takes, in `record`.
inline std::unique_ptr<Peer> SmtpSink(int port, const std::string& record) {
    return std::make_unique<Peer>(
        std::vector<std::string>{"/usr/bin/python3", PeerScript(), "smtp", std::to_string(port), record},
        port);
}

// The lines of a record once it holds `wanted` of them, or when the wait ends.
inline std::vector<std::string> RecordLines(const std::string& record, std::size_t wanted) {
    std::vector<std::string> lines;
    WaitFor([&] {
        lines.clear();
        std::istringstream in(ReadFile(record));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines.size() >= wanted;
    });
    return lines;
}

// One tag run: the text between "<" and ">", the page after it.
struct TagRun {
    int result = 0;
    std::string output;
    std::size_t position = 0;
};

inline TagRun RunTag(TagHandler handler, Block* store, const std::string& text,
                     const std::string& page = "") {
    TagRun run;
    char* output = nullptr;
    std::size_t outputPosition = 0;
    run.result = handler(text.c_str(), store, &output, page.c_str(), &run.position, &outputPosition);
    if (output) run.output.assign(output, std::strlen(output));
    MemFree(output);
    return run;
}

inline std::string Var(Block* store, const char* name) {
    const char* value = block_find(store, name);
    return value ? value : "";
}

}  // namespace vexil::net::test
