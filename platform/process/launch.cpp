#include "platform/process/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace talvern::process {
namespace {

// dup2 onto itself leaves close-on-exec set: clear it instead.
bool Place(int fd, int target) {
    if (fd == target) {
        int flags = ::fcntl(fd, F_GETFD);
        return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
    }
    return ::dup2(fd, target) == target;
}

// Between fork and execve only async-signal-safe calls. The report pipe is
// close-on-exec: it reads empty when the exec succeeded.
[[noreturn]] void ChildSide(const Launch& l, char* const* argv, char* const* envp, int report) {
    int err = 0;
    if (l.ownGroup) ::setpgid(0, 0);
    if (!Place(l.in, 0) || !Place(l.out, 1) || !Place(l.err, 2)) goto failed;
    // Whatever a library opened without the flag stays behind too.
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    }
    if (l.directory && *l.directory && ::chdir(l.directory) != 0) goto failed;
    if (::syscall(SYS_setgroups, l.ids->groupCount, l.ids->groups) != 0 ||
        ::syscall(SYS_setresgid, l.ids->gid, l.ids->gid, l.ids->gid) != 0 ||
        ::syscall(SYS_setresuid, l.ids->uid, l.ids->uid, l.ids->uid) != 0)
        goto failed;
    // glibc's PATH walk builds each candidate on the stack: no allocation.
    if (l.searchPath)
        ::execvpe(argv[0], argv, envp);
    else
        ::execve(argv[0], argv, envp);
failed:
    err = errno;
    if (::write(report, &err, sizeof err) < 0) {
    }
    ::_exit(127);
}

// posix_spawn's vfork-style clone copies none of a many-threaded parent's
// page tables, where a fork costs a copy and copy-on-write faults.
int Spawn(const Launch& l, char* const* argv, char* const* envp, pid_t* pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int e = posix_spawn_file_actions_init(&actions)) return e;
    if (int e = posix_spawnattr_init(&attr)) {
        posix_spawn_file_actions_destroy(&actions);
        return e;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    int e = posix_spawn_file_actions_adddup2(&actions, l.in, 0);
    if (!e) e = posix_spawn_file_actions_adddup2(&actions, l.out, 1);
    if (!e) e = posix_spawn_file_actions_adddup2(&actions, l.err, 2);
    if (!e) e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!e && l.directory && *l.directory) e = posix_spawn_file_actions_addchdir_np(&actions, l.directory);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (l.ownGroup) flags |= POSIX_SPAWN_SETPGROUP;
    if (!e) e = posix_spawnattr_setflags(&attr, flags);
    if (!e) e = posix_spawnattr_setpgroup(&attr, 0);
    if (!e) e = posix_spawnattr_setsigmask(&attr, &none);
    if (!e) e = posix_spawnattr_setsigdefault(&attr, &all);
    if (!e) {
        auto start = l.searchPath ? ::posix_spawnp : ::posix_spawn;
        e = start(pid, argv[0], &actions, &attr, argv, envp);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return e;
}

}  // namespace

int launch(const Launch& l, pid_t* pid) {
    *pid = -1;
    if (l.argv.empty() || l.argv[0].empty()) return ENOENT;
    if (l.in < 0 || l.out < 0 || l.err < 0) return EBADF;
    // Made here, before the fork: the child side allocates nothing.
    auto pointers = [](const std::vector<std::string>& words) {
        std::vector<char*> out;
        out.reserve(words.size() + 1);
        for (const std::string& w : words) out.push_back(const_cast<char*>(w.c_str()));
        out.push_back(nullptr);
        return out;
    };
    const std::vector<char*> argv = pointers(l.argv);
    const std::vector<char*> own = l.env ? pointers(*l.env) : std::vector<char*>();
    char* const* envp = l.env ? own.data() : environ;
    if (!l.ids) {
        int e = Spawn(l, argv.data(), envp, pid);
        if (e) *pid = -1;
        return e;
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    pid_t child = ::fork();
    if (child == 0) ChildSide(l, argv.data(), envp, report[1]);
    int err = child < 0 ? errno : 0;
    ::close(report[1]);
    if (child > 0) {
        // Both sides set the group, so no signal to it can come too early.
        if (l.ownGroup) ::setpgid(child, child);
        ssize_t n;
        do n = ::read(report[0], &err, sizeof err);
        while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof err)) err = 0;
        if (err) {
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            child = -1;
        }
    }
    ::close(report[0]);
    *pid = err ? -1 : child;
    return err;
}

}  // namespace talvern::process
