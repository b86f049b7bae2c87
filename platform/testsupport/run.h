// Runs a program from its argv (looked up in PATH, no shell between) and
// captures what it writes, for tests that check a tool's output.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/testsupport/child.h"

namespace talvern::test {

struct RunResult {
    int status = -1;  // the exit status; -1 when it could not start or was killed
    std::string out;
};

// Standard output, and standard error too unless withErrors is false (then it goes to /dev/null);
// env sets NAME=value entries in the program's environment.
inline RunResult Run(const std::vector<std::string>& argv, bool withErrors = true,
                     const std::vector<std::string>& env = {}) {
    RunResult r;
    int fds[2];
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0) return r;
    const DevNull null;
    const pid_t pid = StartChild(argv, EnvOf(env), fds[1], withErrors ? fds[1] : null.fd());
    close(fds[1]);
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            r.out.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(fds[0]);
    int st = 0;
    if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    return r;
}

}  // namespace talvern::test
