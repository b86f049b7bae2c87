#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "system.h"

namespace vexil {
namespace {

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
    EXPECT_EQ(WaitThread(id, kInfinite, nullptr), 0);
}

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
            std::lock_guard guard(gate->mutex);
            done = gate->count == 0;
        }
        std::this_thread::yield();
    }
    SemRelease(&gate);
    SemClose(&gate);
}

TEST(Libraries, LoadLookUpFree) {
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

}  // namespace
}  // namespace vexil
