/*
 * Drives the engine's reader-writer lock from several threads and checks who gets in and who
 * waits, then uses the lock that guards the global variables in the same way. The lock's counters
 * tell a test when another thread has really begun to wait, so no test depends on sleeping for
 * some time. Atomic flags set by the threads show whether they got past the lock. Each step waits
 * for the state it needs before the next thread starts or the lock is released.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "engine/core/block.h"
#include "engine/core/globals.h"

namespace vexil {
namespace {

// Waits, yielding, until the lock's state satisfies the condition.
void WaitFor(RWLock* lock, const std::function<bool(const RWLock&)>& condition) {
    // Has no time limit: if the condition is never met, the test hangs instead of failing.
    for (;;) {
        {
            // The fields are read under countLock, and the inner scope lets go of it before the
            // yield, so the threads being waited for can take it and change the state.
            std::lock_guard guard(lock->countLock);
            if (condition(*lock)) return;
        }
        std::this_thread::yield();
    }
}

// Gives each test a fresh lock and checks at the end that destroying it succeeds and sets the
// caller's pointer to null.
struct Lock : ::testing::Test {
    RWLock* lock = nullptr;
    void SetUp() override { ASSERT_EQ(RWLockCreate(&lock), 1); }
    void TearDown() override {
        EXPECT_EQ(RWLockDestroy(&lock), 1);
        EXPECT_EQ(lock, nullptr);
    }
};

TEST_F(Lock, ReaderArrivingWhileAWriterWaitsWaitsForTheWriter) {
    ASSERT_EQ(ReadLock(lock), 1);  // the reader already inside

    // Atomic because one thread sets each flag while another polls it.
    std::atomic<bool> writerIn{false}, releaseWriter{false}, readerIn{false};
    std::thread writer([&] {
        WriteLock(lock);
        writerIn = true;
        while (!releaseWriter) std::this_thread::yield();
        WriteUnlock(lock);
    });
    // The flag goes up while the writer is still waiting for the first reader. Without this wait
    // the second reader could arrive before the writer and go straight in, and the test would
    // prove nothing.
    WaitFor(lock, [](const RWLock& l) { return l.writerFlag; });

    std::thread reader([&] {
        ReadLock(lock);
        readerIn = true;
        ReadUnlock(lock);
    });
    // Once the new reader is counted as waiting, the two checks below look at a settled state and
    // not at a thread that has yet to start.
    WaitFor(lock, [](const RWLock& l) { return l.waitingReaders == 1; });
    EXPECT_FALSE(writerIn) << "the writer waits for the reader inside";
    EXPECT_FALSE(readerIn) << "the new reader waits behind the writer";

    // The last reader leaves, and the waiting writer gets the lock ahead of the waiting reader.
    ASSERT_EQ(ReadUnlock(lock), 1);
    while (!writerIn) std::this_thread::yield();
    EXPECT_FALSE(readerIn) << "still held back while the writer works";
    {
        std::lock_guard guard(lock->countLock);
        EXPECT_EQ(lock->readers, 0u);
        EXPECT_EQ(lock->waitingReaders, 1u);
    }

    // Must come before the join: the writer spins on this flag with the lock held, and the reader
    // cannot finish until it lets go.
    releaseWriter = true;
    writer.join();
    reader.join();
    EXPECT_TRUE(readerIn);
}

TEST_F(Lock, ReadersShareWritersExcludeEachOther) {
    ASSERT_EQ(ReadLock(lock), 1);
    // Both read locks are taken by one thread, so the lock counts entries: readers is 2, and two
    // unlocks are needed.
    ASSERT_EQ(ReadLock(lock), 1) << "a second reader enters at once";
    EXPECT_EQ(lock->readers, 2u);
    ASSERT_EQ(ReadUnlock(lock), 1);
    ASSERT_EQ(ReadUnlock(lock), 1);

    ASSERT_EQ(WriteLock(lock), 1);
    std::atomic<bool> secondIn{false};
    std::thread second([&] {
        WriteLock(lock);
        secondIn = true;
        WriteUnlock(lock);
    });
    // The second writer is known to be queued before secondIn is checked, so false means held back
    // and not merely slow to start.
    WaitFor(lock, [](const RWLock& l) { return l.waitingWriters == 1; });
    EXPECT_FALSE(secondIn);
    ASSERT_EQ(WriteUnlock(lock), 1);
    second.join();
    EXPECT_TRUE(secondIn);
    // An unlock with no matching lock returns 0, for either kind.
    EXPECT_EQ(WriteUnlock(lock), 0) << "not held";
    EXPECT_EQ(ReadUnlock(lock), 0) << "no reader inside";
}

TEST(GlobalVars, CopyUnderTheReadLockSurvivesALaterWrite) {
    ASSERT_EQ(GlobalVarsCreate(), 1);
    WriteLock(GlobalVarsLock);
    block_revise(GlobalVars, "counter", "1");
    WriteUnlock(GlobalVarsLock);

    ReadLock(GlobalVarsLock);
    // The string owns its characters, so it stays valid after the unlock, when a writer may
    // replace the stored text. A missing name gives an empty copy.
    std::string copy = IsBlock(GlobalVars, "counter") ? block_find(GlobalVars, "counter") : "";
    ReadUnlock(GlobalVarsLock);

    std::thread writer([] {
        WriteLock(GlobalVarsLock);
        block_revise(GlobalVars, "counter", "2");
        WriteUnlock(GlobalVarsLock);
    });
    // With the writer joined no other thread of this test is left, so the lookup below needs no
    // lock.
    writer.join();
    EXPECT_EQ(copy, "1");
    EXPECT_STREQ(block_find(GlobalVars, "counter"), "2");
    GlobalVarsFree();
    EXPECT_EQ(GlobalVars, nullptr);
}

}  // namespace
}  // namespace vexil
