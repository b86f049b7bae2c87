// A child started from a parent that ignores SIGPIPE, blocks a signal and
// holds an inheritable descriptor: it gets none of that.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/process/launch.h"

extern char** environ;

namespace {

struct Started {
    int error = 0;
    int status = -1;
    std::string out;
};

// Runs a shell script as a child and collects what it writes.
Started RunChild(const std::string& script, const talvern::process::Ids* ids,
                 const char* directory = nullptr) {
    int pipeEnds[2];
    EXPECT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<std::string> words = {"/bin/sh", "-c", script};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    talvern::process::Launch l;
    l.argv = argv.data();
    l.envp = environ;
    l.in = in;
    l.out = l.err = pipeEnds[1];
    l.directory = directory;
    l.ids = ids;
    Started s;
    pid_t pid = -1;
    s.error = talvern::process::launch(l, &pid);
    ::close(pipeEnds[1]);
    ::close(in);
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) s.out.append(buffer, n);
    ::close(pipeEnds[0]);
    if (pid > 0) ::waitpid(pid, &s.status, 0);
    return s;
}

TEST(Launch, TheChildStartsCleanWithOrWithoutOtherIds) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved {};
    ::sigaction(SIGPIPE, &ignore, &saved);
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
    int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(leaked, 3);
    std::vector<gid_t> groups(64);
    int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    ASSERT_GE(count, 0);
    talvern::process::Ids own{::getuid(), ::getgid(), groups.data(), static_cast<std::size_t>(count)};
    const std::string script =
        "grep -E '^Sig(Ign|Blk):' /proc/self/status; ls /proc/self/fd | tr '\\n' ' '; echo; "
        "test $(ps -o pgid= -p $$) -eq $$ && echo own group; pwd";
    for (const talvern::process::Ids* ids : {static_cast<const talvern::process::Ids*>(nullptr),
                                             static_cast<const talvern::process::Ids*>(&own)}) {
        Started s = RunChild(script, ids, "/");
        EXPECT_EQ(s.error, 0);
        EXPECT_EQ(s.status, 0) << s.out;
        // No signal a program may handle is ignored (glibc keeps its two own).
        std::size_t at = s.out.find("SigIgn:\t");
        ASSERT_NE(at, std::string::npos) << s.out;
        unsigned long long ignored = std::stoull(s.out.substr(at + 8, 16), nullptr, 16);
        EXPECT_EQ(ignored & ((1ull << 31) - 1), 0u) << s.out;
        EXPECT_NE(s.out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << s.out;
        // ls's own descriptor of the folder it lists is the only other one.
        EXPECT_NE(s.out.find("\n0 1 2 3 \n"), std::string::npos) << s.out;
        EXPECT_NE(s.out.find("own group\n/\n"), std::string::npos) << s.out;
    }
    ::close(leaked);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGPIPE, &saved, nullptr);
}

TEST(Launch, AFailedStartIsItsError) {
    talvern::process::Ids own{::getuid(), ::getgid(), nullptr, 0};
    std::vector<gid_t> groups(64);
    int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    own.groups = groups.data();
    own.groupCount = static_cast<std::size_t>(count < 0 ? 0 : count);
    for (const talvern::process::Ids* ids : {static_cast<const talvern::process::Ids*>(nullptr),
                                             static_cast<const talvern::process::Ids*>(&own)}) {
        std::vector<std::string> words = {"/nonexistent/program"};
        std::vector<char*> argv = {words[0].data(), nullptr};
        talvern::process::Launch l;
        l.argv = argv.data();
        l.envp = environ;
        l.in = l.out = l.err = 2;
        pid_t pid = 0;
        EXPECT_EQ(talvern::process::launch(l, &pid), ENOENT);
        EXPECT_EQ(pid, -1);
        Started s = RunChild("exit 0", ids, "/nonexistent/folder");
        EXPECT_EQ(s.error, ENOENT);
    }
}

}  // namespace
