// A child started from a parent that ignores SIGPIPE, blocks a signal and
// holds an inheritable descriptor gets none of that, whichever way it starts;
// it gets the descriptors it is given and fails as its program does.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/launch.h"
#include "platform/testsupport/signals.h"

namespace {

struct Started {
    int error = 0;
    int status = -1;
    pid_t pid = -1;
    std::string out;
};

// How a case starts its child; RunChild fills in the program and descriptors.
struct Options {
    const talvern::process::Ids* ids = nullptr;
    const char* directory = nullptr;
    bool searchPath = false;
    bool ownGroup = true;
};

// Runs a shell script as a child and collects what it writes.
Started RunChild(const std::string& script, const Options& o,
                 const std::optional<std::vector<std::string>>& env = std::nullopt) {
    int pipeEnds[2];
    EXPECT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<std::string> words = {o.searchPath ? "sh" : "/bin/sh", "-c", script};
    talvern::process::Launch l;
    l.argv = words;
    l.in = in;
    l.out = l.err = pipeEnds[1];
    l.directory = o.directory;
    l.ids = o.ids;
    l.searchPath = o.searchPath;
    l.ownGroup = o.ownGroup;
    l.env = env;
    Started s;
    s.error = talvern::process::launch(l, &s.pid);
    ::close(pipeEnds[1]);
    ::close(in);
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) s.out.append(buffer, n);
    ::close(pipeEnds[0]);
    if (s.pid > 0) ::waitpid(s.pid, &s.status, 0);
    return s;
}

// The caller's own ids, which a test may take "again" without privilege.
struct OwnIds {
    std::vector<gid_t> groups = std::vector<gid_t>(64);
    talvern::process::Ids ids;
    OwnIds() {
        int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
        EXPECT_GE(count, 0);
        ids = {::getuid(), ::getgid(), groups.data(), static_cast<std::size_t>(count < 0 ? 0 : count)};
    }
};

// Both ways of starting (a spawn, and a fork for other ids), with and without
// a search of PATH and a group of the child's own.
struct Way {
    const char* name;
    bool otherIds, searchPath, ownGroup;
};
const Way kWays[] = {
    {"spawned", false, false, true},
    {"forked for other ids", true, false, true},
    {"spawned from PATH in the parent's group", false, true, false},
    {"forked from PATH in the parent's group", true, true, false},
};

TEST(Launch, TheChildStartsCleanWhicheverWay) {
    talvern::test::WorkerSignals worker(SIGUSR1);
    int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(leaked, 3);
    OwnIds own;
    const std::string script =
        "grep -E '^Sig(Ign|Blk):' /proc/self/status; ls /proc/self/fd | tr '\\n' ' '; echo; "
        "echo group $(ps -o pgid= -p $$); pwd";
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        Started s = RunChild(script, {way.otherIds ? &own.ids : nullptr, "/", way.searchPath, way.ownGroup});
        EXPECT_EQ(s.error, 0);
        EXPECT_EQ(s.status, 0) << s.out;
        EXPECT_TRUE(talvern::test::SignalsAtDefault(s.out)) << s.out;
        // ls's own descriptor of the folder it lists is the only other one.
        EXPECT_NE(s.out.find("\n0 1 2 3 \n"), std::string::npos) << s.out;
        const pid_t group = way.ownGroup ? s.pid : ::getpgrp();
        EXPECT_NE(s.out.find("group " + std::to_string(group) + "\n/\n"), std::string::npos) << s.out;
    }
    ::close(leaked);
}

// As the registry's agent is started: one socket as its input and output,
// its errors apart.
TEST(Launch, TheChildsDescriptorsAreTheOnesGiven) {
    OwnIds own;
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        int sv[2], errEnds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        ASSERT_EQ(::pipe2(errEnds, O_CLOEXEC), 0);
        std::vector<std::string> words = {way.searchPath ? "sh" : "/bin/sh", "-c",
                                          "read line; echo \"got $line\"; echo apart >&2"};
        talvern::process::Launch l;
        l.argv = words;
        l.in = l.out = sv[1];
        l.err = errEnds[1];
        l.ids = way.otherIds ? &own.ids : nullptr;
        l.searchPath = way.searchPath;
        l.ownGroup = way.ownGroup;
        pid_t pid = -1;
        ASSERT_EQ(talvern::process::launch(l, &pid), 0);
        ::close(sv[1]);
        ::close(errEnds[1]);
        ASSERT_EQ(::write(sv[0], "hello\n", 6), 6);
        auto readAll = [](int fd) {
            std::string text;
            char buffer[256];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
            ::close(fd);
            return text;
        };
        EXPECT_EQ(readAll(sv[0]), "got hello\n");
        EXPECT_EQ(readAll(errEnds[0]), "apart\n");
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST(Launch, TheChildHasTheEnvironmentGivenOrTheParents) {
    ASSERT_EQ(::setenv("LAUNCH_TEST_PARENT", "from the parent", 1), 0);
    OwnIds own;
    for (const talvern::process::Ids* ids : {static_cast<const talvern::process::Ids*>(nullptr),
                                             static_cast<const talvern::process::Ids*>(&own.ids)}) {
        SCOPED_TRACE(ids ? "forked" : "spawned");
        const std::string script = "echo \"[$LAUNCH_TEST_PARENT][$ONLY]\"";
        EXPECT_EQ(RunChild(script, {ids, nullptr}, std::vector<std::string>{"ONLY=given"}).out,
                  "[][given]\n");
        EXPECT_EQ(RunChild(script, {ids, nullptr}).out, "[from the parent][]\n");
    }
    ::unsetenv("LAUNCH_TEST_PARENT");
}

TEST(Launch, AFailedStartIsItsError) {
    OwnIds own;
    for (const talvern::process::Ids* ids : {static_cast<const talvern::process::Ids*>(nullptr),
                                             static_cast<const talvern::process::Ids*>(&own.ids)}) {
        SCOPED_TRACE(ids ? "forked" : "spawned");
        // A bare name is a path unless PATH is searched; a name PATH lacks is missing.
        struct Missing {
            const char* program;
            bool searchPath;
        };
        for (const Missing& m :
             {Missing{"/nonexistent/program", false}, Missing{"/nonexistent/program", true},
              Missing{"sh", false}, Missing{"no-such-program-anywhere", true}}) {
            SCOPED_TRACE(m.program);
            std::vector<std::string> words = {m.program};
            talvern::process::Launch l;
            l.argv = words;
            l.in = l.out = l.err = 2;
            l.directory = "/";  // where no "sh" is
            l.ids = ids;
            l.searchPath = m.searchPath;
            pid_t pid = 0;
            EXPECT_EQ(talvern::process::launch(l, &pid), ENOENT);
            EXPECT_EQ(pid, -1);
        }
        Started s = RunChild("exit 0", {ids, "/nonexistent/folder"});
        EXPECT_EQ(s.error, ENOENT);
    }
}

}  // namespace
