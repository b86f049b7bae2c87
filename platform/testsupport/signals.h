// Signal states as a server's worker has them, and what a child shows of its
// own, for the tests of what children inherit.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <string>

namespace talvern::test {

// While alive: SIGPIPE ignored, and `blocked` blocked on this thread.
class WorkerSignals {
public:
    explicit WorkerSignals(int blocked) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &savedPipe_);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, blocked);
        ::pthread_sigmask(SIG_BLOCK, &set, &savedMask_);
    }
    ~WorkerSignals() {
        ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
        ::sigaction(SIGPIPE, &savedPipe_, nullptr);
    }
    WorkerSignals(const WorkerSignals&) = delete;
    WorkerSignals& operator=(const WorkerSignals&) = delete;

private:
    struct sigaction savedPipe_ {};
    sigset_t savedMask_{};
};

// Whether a child's SigIgn and SigBlk lines of /proc/self/status show every
// signal at its default: none blocked, and none a program may handle ignored
// (glibc keeps its two own, above 31).
inline bool SignalsAtDefault(const std::string& status) {
    const std::size_t at = status.find("SigIgn:\t");
    if (at == std::string::npos || status.find("SigBlk:\t0000000000000000\n") == std::string::npos)
        return false;
    return (std::strtoull(status.substr(at + 8, 16).c_str(), nullptr, 16) & ((1ull << 31) - 1)) == 0;
}

}  // namespace talvern::test
