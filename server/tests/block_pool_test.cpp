// The pool of connection blocks keeps what recent connections needed, not
// the most they ever needed at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "server/net/connections.h"

using namespace connections;

namespace {

// Takes `n` blocks at once and gives them back, all to the shared pool.
void take_and_give_back(int n) {
    std::vector<Slot*> taken;
    for (int i = 0; i < n; ++i) {
        Slot* s = new_slot();
        ASSERT_NE(s, nullptr);
        taken.push_back(s);
    }
    for (Slot* s : taken) discard_slot(s);
    return_stash();
}

TEST(BlockPool, KeptBlocksFollowTheLoadNotItsPeak) {
    trim_free_blocks();
    trim_free_blocks();
    ASSERT_EQ(free_block_count(), 0);

    // A burst of connections on a thread that then ends: its period needed
    // them all.
    std::thread([] { take_and_give_back(50); }).join();
    EXPECT_EQ(free_block_count(), 50);
    trim_free_blocks();
    EXPECT_EQ(free_block_count(), 50);

    // The load of the next period needs five at a time.
    for (int round = 0; round < 3; ++round) take_and_give_back(5);
    EXPECT_EQ(free_block_count(), 50);
    trim_free_blocks();
    EXPECT_EQ(free_block_count(), 5);

    // A period with no connection leaves none kept.
    trim_free_blocks();
    EXPECT_EQ(free_block_count(), 0);
    take_and_give_back(3);
    EXPECT_EQ(free_block_count(), 3);
}

}  // namespace
