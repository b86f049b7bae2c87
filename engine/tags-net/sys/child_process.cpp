#include "engine/tags-net/sys/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/accounts/accounts.h"
#include "platform/process/launch.h"

namespace vexil::sys {
namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

bool MakePipe(Fd* read, Fd* write, long size) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read->fd = ends[0];
    write->fd = ends[1];
    // The size asked for is a wish: the kernel may round it or refuse it.
    if (size > 0) ::fcntl(ends[0], F_SETPIPE_SZ, static_cast<int>(size < 4096 ? 4096 : size));
    return true;
}

// A write to a pipe whose reader has gone raises SIGPIPE: held back on this
// thread for the call and dropped afterwards, so that it reaches no one.
class PipeSignalHeld {
public:
    PipeSignalHeld() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &saved_);
    }
    ~PipeSignalHeld() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        timespec none{0, 0};
        while (::sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }

private:
    sigset_t saved_;
};

// Through the suite's one launcher: descriptors 0-2 only, signals at their
// defaults (the server ignores SIGPIPE), a group of its own, argv only, and
// the ids the thread reaches files with under iProxy.
pid_t Start(const std::vector<std::string>& words, int input, int output) {
    talvern::process::Ids ids;
    const accounts::Identity* identity = accounts::threadIdentity();
    if (identity) ids = {identity->uid, identity->gid, identity->groups.data(), identity->groups.size()};
    talvern::process::Launch launch;
    launch.argv = words;
    launch.in = input;
    launch.out = launch.err = output;
    launch.ids = identity ? &ids : nullptr;
    pid_t pid = -1;
    return talvern::process::launch(launch, &pid) == 0 ? pid : -1;
}

// Ends the child and its process group, and reaps it.
void Kill(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void AppendPiece(std::string* output, const char* piece, std::size_t n) {
    const void* nul = std::memchr(piece, '\0', n);
    output->append(piece, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - piece) : n);
}

// Reaps a child that outlives its tag, so that it leaves no zombie behind.
void ReapLater(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

ChildRun RunChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    ChildRun run;
    if (argv.empty()) {
        run.outcome = ChildRun::NoProcess;
        return run;
    }
    Fd outRead, outWrite, inRead, inWrite;
    if (!MakePipe(&outRead, &outWrite, options.pipeSize) || !MakePipe(&inRead, &inWrite, options.pipeSize)) {
        run.outcome = ChildRun::NoPipe;
        return run;
    }
    PipeSignalHeld held;
    pid_t pid = Start(argv, inRead.fd, outWrite.fd);
    if (pid <= 0) {
        run.outcome = ChildRun::NoProcess;
        return run;
    }
    run.pid = pid;
    inRead.close();
    outWrite.close();
    Fd exited;
    exited.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ::fcntl(inWrite.fd, F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    if (options.input.empty()) inWrite.close();

    bool ended = false;
    bool limited = options.timeoutMs >= 0;
    bool gaveUp = false;  // the limit passed without the kill
    auto deadline = Clock::now() + std::chrono::milliseconds(limited ? options.timeoutMs : 0);
    char piece[4094];
    while (outRead.fd >= 0 || (limited && !ended && exited.fd >= 0)) {
        pollfd polls[3] = {
            {outRead.fd, POLLIN, 0}, {inWrite.fd, POLLOUT, 0}, {ended ? -1 : exited.fd, POLLIN, 0}};
        int wait = -1;
        if (limited && !ended) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        int ready = ::poll(polls, 3, wait);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && polls[0].revents) {
            ssize_t got = ::read(outRead.fd, piece, sizeof piece);
            if (got > 0)
                AppendPiece(&run.output, piece, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                outRead.close();
            if (run.output.size() > options.outputLimit) {
                Kill(pid);
                run.outcome = ChildRun::TooLarge;
                run.output.clear();
                return run;
            }
        }
        if (ready > 0 && polls[1].revents) {
            ssize_t put = ::write(inWrite.fd, options.input.data() + written, options.input.size() - written);
            if (put > 0) written += static_cast<std::size_t>(put);
            if (put < 0 && errno != EAGAIN && errno != EINTR && errno != EPIPE) {
                run.outcome = ChildRun::InputFailed;
                Kill(pid);
                run.output.clear();
                return run;
            }
            // A child that stopped reading has its input ended, as a closed pipe shows.
            if (written == options.input.size() || (put < 0 && errno == EPIPE)) inWrite.close();
        }
        if (ready > 0 && polls[2].revents) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                ended = true;
            else if (polls[2].revents & (POLLERR | POLLNVAL))
                exited.close();
        }
        if (limited && !ended && Clock::now() >= deadline) {
            if (options.kill || options.requestLimit) {
                Kill(pid);
                run.outcome = ChildRun::TimedOut;
                run.output.clear();
                return run;
            }
            // Without the kill the tag goes on as if the child had ended.
            limited = false;
            gaveUp = true;
        }
    }
    inWrite.close();
    if (!ended) {
        int status = 0;
        if (!gaveUp)
            ::waitpid(pid, &status, 0);
        else if (::waitpid(pid, &status, WNOHANG) != pid)
            ReapLater(pid);
    }
    run.outcome = ChildRun::Ended;
    return run;
}

}  // namespace vexil::sys
