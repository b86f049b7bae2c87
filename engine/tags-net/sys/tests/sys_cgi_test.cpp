#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "engine/core/budget.h"
#include "engine/tags-net/sys/child_process.h"
#include "engine/tags-net/sys/tests/sys_support.h"
#include "platform/testsupport/signals.h"

namespace vexil::sys {
namespace {

using namespace vexil::sys::test;
using vexil::test::TempDir;

struct CgiTag : SysTest {
    TempDir dir;
    std::string script(const std::string& name, const std::string& body) {
        std::string path = dir.file(name);
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
};

TEST_F(CgiTag, InputOutputAndNoShell) {
    EXPECT_EQ(Output(vexil::sys::CgiTag, "icgi PATH=/bin/cat STDIN=hello"), "hello");
    EXPECT_EQ(Output(vexil::sys::CgiTag, "icgi PATH=\"/bin/echo a;id\""), "a;id\n");
    // Standard error joins the output; a NUL ends its piece.
    script("both", "echo out; echo err >&2; printf 'ab\\000cd'");
    block_revise(store, "i_path", dir.file("page.vx").c_str());
    EXPECT_EQ(Output(vexil::sys::CgiTag, "icgi PATH=both"), "out\nerr\nab");
    // Only the three standard descriptors reach the child.
    EXPECT_EQ(Output(vexil::sys::CgiTag, "icgi PATH=\"/bin/ls /proc/self/fd\""), "0\n1\n2\n3\n");
}

// The server ignores SIGPIPE and may block signals on its workers: a child
// gets every signal at its default, as the server's own programs do.
TEST_F(CgiTag, ChildrenStartWithDefaultSignals) {
    std::string out;
    {
        talvern::test::WorkerSignals worker(SIGTERM);
        script("signals", "grep -E '^Sig(Ign|Blk):' /proc/self/status");
        block_revise(store, "i_path", dir.file("page.vx").c_str());
        out = Output(vexil::sys::CgiTag, "icgi PATH=signals");
    }
    EXPECT_TRUE(talvern::test::SignalsAtDefault(out)) << out;
}

TEST_F(CgiTag, LargeOutputArrivesWhole) {
    std::string big(200 * 1024, 'x');
    std::ofstream(dir.file("big")) << big;
    EXPECT_EQ(Output(vexil::sys::CgiTag, "icgi PATH=\"/bin/cat " + dir.file("big") + "\"").size(),
              big.size());
    // Input larger than a pipe holds, echoed back while it is written.
    block_revise(store, "big", big.c_str());
    EXPECT_EQ(Output(vexil::sys::CgiTag, "icgi PATH=/bin/cat STDIN=\":big\" BUFFER=1").size(), big.size());
}

TEST_F(CgiTag, TimeLimitsKillsAndMissingPrograms) {
    EXPECT_EQ(Fails(vexil::sys::CgiTag, "icgi PATH=\"/bin/sleep 5\" TIMEOUT=1000 PID=p"), "1350");
    EXPECT_NE(Var(store, "p"), "0");
    // A killed child's process group goes with it.
    pid_t child = static_cast<pid_t>(std::stol(Var(store, "p")));
    EXPECT_NE(::kill(child, 0), 0);
    std::string family = script("family", "sleep 30 & echo $! > " + dir.file("grandchild") + "; wait");
    EXPECT_EQ(Fails(vexil::sys::CgiTag, "icgi PATH=" + family + " TIMEOUT=1000"), "1350");
    std::string grandchild = net::test::ReadFile(dir.file("grandchild"));
    if (!grandchild.empty()) {
        std::string status = "/proc/" + std::to_string(std::stol(grandchild)) + "/status";
        EXPECT_TRUE(net::test::WaitFor([&] {
            std::string s = net::test::ReadFile(status);
            return s.empty() || s.find("State:\tZ") != std::string::npos;
        }));
    }
    // Without the kill the tag waits for the output's end.
    std::string late = script("late", "sleep 1; echo done");
    EXPECT_EQ(Output(vexil::sys::CgiTag, "icgi PATH=" + late + " TIMEOUT=100 KILL=false"), "done\n");
    EXPECT_EQ(Fails(vexil::sys::CgiTag, "icgi PATH=" + late + " TIMEOUT=abc"), "1350");
    EXPECT_EQ(Fails(vexil::sys::CgiTag, "icgi PATH=" + dir.file("missing") + " PID=q"), "1360");
    EXPECT_EQ(Var(store, "q"), "0");
    EXPECT_EQ(Fails(vexil::sys::CgiTag, "icgi STDIN=x"), "710");
}

// Without a TIMEOUT of its own, or with a longer or infinite one, a child
// ends at the request's time limit, with its whole process group.
TEST_F(CgiTag, TheRequestsLimitEndsTheChildAndItsGroup) {
    vexil::test::ScopedSettings limit([](EngineSettings& s) { s.requestSeconds = 1; });
    std::string family = script("slow", "sleep 30 & echo $! > " + dir.file("grandchild") + "; wait");
    for (const char* timeout : {"", " TIMEOUT=INFINITE", " TIMEOUT=60000", " TIMEOUT=60000 KILL=false"}) {
        std::filesystem::remove(dir.file("grandchild"));
        RequestBudget request;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Fails(vexil::sys::CgiTag, "icgi PATH=" + family + timeout), "1350") << timeout;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << timeout;
        std::string grandchild = net::test::ReadFile(dir.file("grandchild"));
        ASSERT_FALSE(grandchild.empty()) << timeout;
        std::string status = "/proc/" + std::to_string(std::stol(grandchild)) + "/status";
        EXPECT_TRUE(net::test::WaitFor([&] {
            std::string st = net::test::ReadFile(status);
            return st.empty() || st.find("State:\tZ") != std::string::npos;
        })) << timeout;
    }
}

// A child that writes without end is killed with its group once its output
// passes what the request may still hold: 110, and no output kept.
TEST_F(CgiTag, OutputStopsAtTheRequestsBudget) {
    vexil::test::ScopedSettings small([](EngineSettings& s) { s.requestMemory = 4 << 20; });
    std::string endless = script("endless", "echo $$ > " + dir.file("writer") + "; exec /usr/bin/yes");
    RequestBudget request;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Fails(vexil::sys::CgiTag, "icgi PATH=" + endless + " PID=p"), "110");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    std::string writer = net::test::ReadFile(dir.file("writer"));
    ASSERT_FALSE(writer.empty());
    std::string status = "/proc/" + std::to_string(std::stol(writer)) + "/status";
    EXPECT_TRUE(net::test::WaitFor([&] {
        std::string st = net::test::ReadFile(status);
        return st.empty() || st.find("State:\tZ") != std::string::npos;
    }));
}

}  // namespace
}  // namespace vexil::sys
