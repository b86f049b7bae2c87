// The tests' child programs, started through the suite's launcher (an
// argument list, no shell, every descriptor but 0, 1 and 2 closed, default
// signals) and waited for with a time limit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/launch.h"

extern char** environ;

namespace talvern::test {

// Changes to the test's environment: a value replaces the variable (an
// empty one too), none removes it.
using Env = std::map<std::string, std::optional<std::string>>;

// "NAME=value" entries as changes that set each.
inline Env EnvOf(const std::vector<std::string>& entries) {
    Env env;
    for (const std::string& e : entries) {
        const auto eq = e.find('=');
        if (eq != std::string::npos) env[e.substr(0, eq)] = e.substr(eq + 1);
    }
    return env;
}

// The test's environment with `changes` laid over it.
inline std::vector<std::string> Environment(const Env& changes) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (const auto eq = entry.find('='); eq != std::string::npos)
            all.emplace(entry.substr(0, eq), entry.substr(eq + 1));  // the first wins, as for getenv
    }
    for (const auto& [name, value] : changes) {
        if (value)
            all[name] = *value;
        else
            all.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : all) out.push_back(name + '=' + value);
    return out;
}

// Starts argv (argv[0] looked up along PATH when it has no '/') with `env`
// over the test's environment and `in`, `out` and `err` as its 0, 1 and 2;
// -1 when it could not start. It stays in the test's process group, so that
// a stopped run takes it along.
inline pid_t StartChild(const std::vector<std::string>& argv, const Env& env = {}, int out = 1, int err = 2,
                        int in = 0) {
    talvern::process::Launch child;
    child.argv = argv;
    child.env = Environment(env);
    child.in = in;
    child.out = out;
    child.err = err;
    child.searchPath = true;
    child.ownGroup = false;
    pid_t pid = -1;
    return talvern::process::launch(child, &pid) == 0 ? pid : -1;
}

// /dev/null for a child's descriptor, closed with the object.
class DevNull {
public:
    DevNull() : fd_(::open("/dev/null", O_RDWR | O_CLOEXEC)) {}
    ~DevNull() {
        if (fd_ >= 0) ::close(fd_);
    }
    DevNull(const DevNull&) = delete;
    DevNull& operator=(const DevNull&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The exit status (128 and the signal's number for a killed one), or -1 when
// it did not end within `timeoutMs`: it is then left running.
inline int WaitChild(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if ((r < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the child's state
    }
}

// Ends a child as a person would, then for certain: SIGTERM, and SIGKILL
// when it is still there after ten seconds.
inline void StopChild(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (WaitChild(pid, 10000) >= 0) return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace talvern::test
