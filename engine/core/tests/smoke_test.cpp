/*
 * Creates an empty store and frees it, expecting 1 for success.
 */
#include <gtest/gtest.h>
#include "block.h"
TEST(Smoke, Builds) { Block* b = block_create(); EXPECT_EQ(block_free(b), 1); }
