// The request gate with SingleT: one request at a time, each releasing
// exactly what it took.
#include "engine/core/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/core/tests/support.h"

namespace vexil {
namespace {

TEST(Gate, SingleRequestsQueue) {
    test::ScopedSettings single([](EngineSettings& s) { s.singleT = true; });
    GateTicket first;
    ASSERT_EQ(RequestGateEnter(&first), 1);
    EXPECT_TRUE(first.single);
    std::atomic<bool> secondIn{false};
    std::thread second([&] {
        GateTicket ticket;
        RequestGateEnter(&ticket);
        secondIn = true;
        RequestGateLeave(&ticket);
    });
    // The second request cannot pass while the first holds the gate.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_FALSE(secondIn.load());
    RequestGateLeave(&first);
    second.join();
    EXPECT_TRUE(secondIn.load());
    EXPECT_EQ(ActiveRequests(), 0);
}

TEST(Gate, SwitchingMidRequestReleasesWhatWasTaken) {
    GateTicket held;
    {
        test::ScopedSettings single([](EngineSettings& s) { s.singleT = true; });
        RequestGateEnter(&held);
    }
    GateTicket open;
    RequestGateEnter(&open);  // SingleT now off: passes beside the holder
    EXPECT_FALSE(open.single);
    EXPECT_EQ(ActiveRequests(), 2);
    RequestGateLeave(&held);  // releases the semaphore it took
    {
        test::ScopedSettings single([](EngineSettings& s) { s.singleT = true; });
        RequestGateLeave(&open);  // took none, releases none
        GateTicket again;
        RequestGateEnter(&again);  // would block forever had either been wrong
        EXPECT_TRUE(again.single);
        RequestGateLeave(&again);
    }
    EXPECT_EQ(ActiveRequests(), 0);
}

// A thread is attached from its first request through the gate until it ends.
TEST(Gate, ThreadsThatServedARequestAreAttachedUntilTheyEnd) {
    const std::int32_t before = AttachedThreads();
    std::int32_t during = 0;
    std::thread worker([&] {
        for (int i = 0; i < 2; ++i) {
            GateTicket ticket;
            RequestGateEnter(&ticket);
            RequestGateLeave(&ticket);
        }
        during = AttachedThreads();
    });
    worker.join();
    EXPECT_EQ(during, before + 1);
    EXPECT_EQ(AttachedThreads(), before);
}

TEST(Gate, RefusesPastTheEnginesShare) {
    struct Case {
        long maxEngineRequests;
        long serverThreads;
        long admitted;  // 0: no limit
    } const cases[] = {{0, 0, 0}, {0, 32, 16}, {0, 1, 1}, {3, 32, 3}, {2, 0, 2}};
    for (const Case& c : cases) {
        test::ScopedSettings share([&](EngineSettings& s) {
            s.maxEngineRequests = c.maxEngineRequests;
            s.serverThreads = c.serverThreads;
        });
        EXPECT_EQ(RequestGateLimit(), c.admitted);
        if (!c.admitted) continue;
        std::vector<GateTicket> in(static_cast<std::size_t>(c.admitted));
        for (GateTicket& t : in) ASSERT_EQ(RequestGateEnter(&t, true), 1);
        GateTicket refused;
        EXPECT_EQ(RequestGateEnter(&refused, true), 0) << c.admitted;
        EXPECT_FALSE(refused.entered);
        RequestGateLeave(&refused);  // took nothing, gives nothing back
        EXPECT_EQ(ActiveRequests(), c.admitted);
        // The entries that never refuse still pass.
        GateTicket always;
        EXPECT_EQ(RequestGateEnter(&always), 1);
        RequestGateLeave(&always);
        RequestGateLeave(&in.back());
        GateTicket next;
        EXPECT_EQ(RequestGateEnter(&next, true), 1) << "a place that was left is free again";
        in.back() = next;
        for (GateTicket& t : in) RequestGateLeave(&t);
        EXPECT_EQ(ActiveRequests(), 0);
    }
}

}  // namespace
}  // namespace vexil
