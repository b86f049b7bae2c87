/*
 * Runs the semaphore, thread, library and service calls of system.h against the live system and
 * checks their return values and outputs. The semaphore and library tests each follow one object
 * from creation to release, and the thread tests share data with the thread they start. The
 * service tests check which unit names are accepted, then play the web server on a Unix socket in
 * a temporary folder, to see which commands arrive and which states come back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/system.h"
#include "engine/core/tests/support.h"
#include "platform/registry/registry.h"

namespace vexil {
namespace {

// A new semaphore holds one permit. The first wait takes it, the second runs out after 10 ms, and
// one release brings the count back to its maximum, so the next release gives 0.
TEST(Semaphores, WaitReleaseAndTimeOut) {
    Semaphore* sem = nullptr;
    ASSERT_EQ(SemCreate(&sem), 1);
    WaitOutcome outcome{};
    ASSERT_EQ(SemWait(&sem, kInfinite, &outcome), 1);
    EXPECT_EQ(outcome, WaitOutcome::Signalled);
    EXPECT_EQ(SemWait(&sem, 10, &outcome), 1) << "a time-out still gives 1";
    EXPECT_EQ(outcome, WaitOutcome::TimedOut);
    EXPECT_EQ(SemRelease(&sem), 1);
    EXPECT_EQ(SemRelease(&sem), 0) << "beyond the maximum";
    EXPECT_EQ(SemClose(&sem), 1);
    EXPECT_EQ(sem, nullptr);
    EXPECT_EQ(SemWait(&sem, 0, &outcome), 0) << "no semaphore to wait on";
    EXPECT_EQ(SemCreateCounted(0, &sem), 0);
}

// Written on the started thread and read by the test, hence atomic.
std::atomic<int> g_ran{0};
unsigned long Routine(void* parameter) {
    g_ran = *static_cast<int*>(parameter);
    return 42;
}

TEST(Threads, StartAndWait) {
    int value = 5;
    unsigned long code = 0, id = 0;
    ASSERT_EQ(StartThread(Routine, &value, true, &code, &id), 1);
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(g_ran, 5);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, ThreadId());
    // The thread was already waited for inside StartThread, so a second wait on its id gives 0.
    EXPECT_EQ(WaitThread(id, kInfinite, nullptr), 0);
}

// Takes the permit and ends without giving it back, so the gate's count stays 0 for the test to
// see.
unsigned long WaitForRelease(void* parameter) {
    WaitOutcome outcome;
    SemWait(static_cast<Semaphore**>(parameter), kInfinite, &outcome);
    return 0;
}

TEST(Threads, StartWithoutWaitReturnsAtOnce) {
    Semaphore* gate = nullptr;
    ASSERT_EQ(SemCreate(&gate), 1);
    WaitOutcome outcome;
    SemWait(&gate, kInfinite, &outcome);  // taken: the thread blocks on it
    unsigned long id = 0;
    ASSERT_EQ(StartThread(WaitForRelease, &gate, false, nullptr, &id), 1);
    EXPECT_NE(id, 0u);
    bool done = false;
    // The thread still waits; let it go and see it take the semaphore.
    SemRelease(&gate);
    while (!done) {
        {
            // The lock covers one read of the count and is dropped before the yield, so the other
            // thread can get the mutex it needs to take the permit.
            std::lock_guard guard(gate->mutex);
            done = gate->count == 0;
        }
        std::this_thread::yield();
    }
    SemRelease(&gate);
    SemClose(&gate);
}

TEST(Libraries, LoadLookUpFree) {
    // Freeing null counts as success, so a caller may free the result of a failed load without a
    // check.
    EXPECT_EQ(FreeDll(nullptr), 1);
    EXPECT_EQ(LoadDll("/nonexistent/lib.so"), nullptr);
    void* lib = LoadDll(VEXIL_SO);
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(GetDllProc(lib, "block_create"), nullptr);
    EXPECT_EQ(GetDllProc(lib, "MemAlloc"), nullptr) << "internals stay hidden";
    EXPECT_EQ(FreeDll(lib), 1);
}

TEST(Services, UnknownServiceIsRefused) {
    EXPECT_EQ(StartServiceByName(""), 0);
    EXPECT_EQ(ControlServiceByName("vexil-no-such-service-xyz", 99), 0);
}

// A bare name or one ending in ".service", in either case, is accepted. Another unit type is
// refused even with ".service" added, as "reboot.target.service" shows.
TEST(Services, OnlyServiceUnitsAreNamed) {
    for (const char* ok : {"quendor", "quendor.service", "cron.SERVICE", "getty@tty1", "a_b-c"})
        EXPECT_TRUE(IsServiceName(ok)) << ok;
    for (const char* bad : {"reboot.target", "reboot.target.service", "", ".service", "-x", "a/b",
                            "../x.service", "x.mount", "two words", "x\n"})
        EXPECT_FALSE(IsServiceName(bad)) << bad;
    // Refused before any bus call: the page cannot reach another kind of unit.
    EXPECT_EQ(StartServiceByName("reboot.target"), 0);
    EXPECT_EQ(ControlServiceByName("rescue.target", 1), 0);
}

TEST(Services, PauseGoesThroughTheServersOwnControl) {
    test::TempDir dir;
    ::setenv("TALVERN_REGISTRY", dir.path.c_str(), 1);
    {
        winreg::Key key;
        ASSERT_EQ(key.create(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Falmer\\WebServer\\CurrentVersion"), 0);
        // The server root is the folder in which the socket quendor.ctl is bound below.
        ASSERT_EQ(key.setString("ServerRoot", dir.path), 0);
    }
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir.file("quendor.ctl");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening starts before the server thread does, so a connection made before the first accept
    // waits in the queue instead of being refused.
    ASSERT_EQ(::listen(listener, 4), 0);
    std::vector<std::string> heard;
    std::thread server([&] {
        for (const char* reply : {"OK PAUSED\n", "OK RUNNING\n"}) {
            int fd = ::accept(listener, nullptr, nullptr);
            char buf[64] = {};
            ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
            // A failed recv gives -1, which as a size would be huge; it is recorded as an empty
            // text instead.
            heard.emplace_back(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
            ::send(fd, reply, std::strlen(reply), MSG_NOSIGNAL);
            ::close(fd);
        }
    });
    unsigned long state = 0;
    // Control 2 sends "pause" and the reply PAUSED becomes state 7; control 3 sends "continue" and
    // RUNNING becomes 4.
    EXPECT_EQ(ControlServiceByName("quendor", 2, &state), 1);
    EXPECT_EQ(state, 7u);
    EXPECT_EQ(ControlServiceByName("quendor.service", 3, &state), 1);
    EXPECT_EQ(state, 4u);
    // The server thread fills the list without a lock, so it must have ended before the list is
    // compared.
    server.join();
    ::close(listener);
    EXPECT_EQ(heard, (std::vector<std::string>{"pause\n", "continue\n"}));
    // Any other unit has no control of its own: pause is refused, never a signal.
    EXPECT_EQ(ControlServiceByName("cron", 2, &state), 0);
    EXPECT_EQ(ControlServiceByName("cron", 3, &state), 0);
    ::unsetenv("TALVERN_REGISTRY");
}

}  // namespace
}  // namespace vexil
