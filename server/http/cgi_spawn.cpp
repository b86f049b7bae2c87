// Starting a CGI program under the request's account and waiting for its
// end, the time limit or a stop of the server.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/launch.h"
#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/trace.h"
#include "server/http/accounts.h"
#include "server/http/cgi_internal.h"
#include "server/include/tcb.h"
#include "server/net/listener.h"

namespace cgi {

void close_std(Child& c) {
    if (c.in >= 0) close(c.in);
    if (c.out >= 0) close(c.out);
    c.in = c.out = -1;
}

namespace {

// A client that left ends the request before its program starts; what it
// sent meanwhile stays for the next request.
void end_if_client_left(Child& c, TCB* tcb) {
    if (tcb->socket < 0) return;
    char probe;
    const ssize_t got = recv(tcb->socket, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        if (tracing(kTraceCgi) || tracing(kTraceSockets))
            trace("Socket %lX reset or died prior starting CGI.\n", static_cast<unsigned long>(tcb->socket));
        close_std(c);
        forget_child(tcb);
        end_transaction();
    }
}

// Starts the program under the request's account, if it has one, with
// /dev/null for the ends the child has none of; the child's ends are closed
// here either way. The process id, or -1 with `*err`.
pid_t start_child(Child& c, int* err, TCB* tcb) {
    AccountToken* account = nullptr;
    try {
        account = request_account(tcb);
    } catch (...) {
        close_std(c);
        throw;
    }
    if (!c.use_env) c.env = server_environment();
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = -1;
    *err = 0;
    if (null_fd < 0) {
        *err = errno;
    } else {
        // The one launcher the engine's child tag uses too.
        talvern::process::Ids ids;
        if (account)
            ids = {account->uid, account->gid, account->groups, static_cast<size_t>(account->group_count)};
        talvern::process::Launch launch;
        launch.argv = c.argv;
        launch.env = c.env;
        launch.in = c.in >= 0 ? c.in : null_fd;
        launch.out = launch.err = c.out >= 0 ? c.out : null_fd;
        launch.directory = c.directory.c_str();
        launch.ids = account ? &ids : nullptr;
        *err = talvern::process::launch(launch, &pid);
    }
    std::free(account);
    if (null_fd >= 0) close(null_fd);
    close_std(c);
    return pid;
}

}  // namespace

void spawn_wait(Child& c, bool direct, int kept, TCB* tcb) {
    const int limit_ms = direct ? -1 : static_cast<int>(g_config.max_exec_minutes * 60000u);
    end_if_client_left(c, tcb);
    if (debug_mode()) {
        std::string line;
        for (const std::string& a : c.argv) line += (line.empty() ? "" : " ") + a;
        trace("SpawnWait(\"%s\", \"%s\", ...)\n", line.c_str(), c.directory.c_str());
    }
    int err = 0;
    const pid_t pid = start_child(c, &err, tcb);
    if (pid < 0) {
        trace("SpawnWait: CreateProcess() failed. Code = %ld\n", static_cast<long>(err));
        forget_child(tcb);
        fail(kept, 500, "Failed to create CGI process.", tcb);
    }
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // A stop of the server kills the program and signals the wait below.
    record_child(tcb, pid, pidfd >= 0 ? fcntl(pidfd, F_DUPFD_CLOEXEC, 1) : 0);
    auto reap = [&] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (pidfd >= 0) close(pidfd);
        forget_child(tcb);
        return status;
    };
    // The child's end, the limit, or a stop of the server.
    const uint32_t start = tcb_ticks();
    for (;;) {
        int wait_ms = limit_ms;
        if (limit_ms >= 0) {
            const uint32_t spent = tcb_ticks() - start;
            wait_ms = spent >= static_cast<uint32_t>(limit_ms) ? 0 : limit_ms - static_cast<int>(spent);
        }
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {tcb->cgi_event, POLLIN, 0}};
        const int r = pidfd >= 0 ? poll(fds, 2, wait_ms) : 1;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            const int code = errno;
            kill(-pid, SIGKILL);
            reap();
            trace("Child process sync failed, code = %d.\n", code);
            fail(kept, 500, "Child process sync failed.", tcb);
        }
        if (r == 0) {
            kill(-pid, SIGKILL);
            reap();
            if (debug_mode()) trace("Killed runaway CGI program.\n");
            fail(kept, 400, "Runaway CGI program, killed after exceeding execution time limit.", tcb);
        }
        if (fds[1].revents & POLLIN) {
            kill(-pid, SIGKILL);
            reap();
            end_transaction();
        }
        break;  // the child ended (or there is no pidfd: wait for it)
    }
    const int status = reap();
    if (debug_mode())
        trace("  ...exited with status %ld\n",
              static_cast<long>(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

}  // namespace cgi
