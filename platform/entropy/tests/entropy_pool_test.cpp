// The pool's accounting at a size and cap of the test's choosing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "entropy_pool.h"

namespace {

TEST(EntropyPool, AccountingFollowsSizeAndCap) {
    std::vector<std::string> lines;
    entropy::Pool pool(
        {128, 0x4000, 64, [] { return true; }, [&](const std::string& line) { lines.push_back(line); }});
    EXPECT_EQ(0, pool.entropyBits());
    pool.getByte();  // spent: gathers, then the byte's 8 bits are taken
    EXPECT_EQ(1024 - 8, pool.entropyBits());
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("Getting more entropy...\n", lines[0]);
    EXPECT_NE(std::string::npos, lines[1].find(" us to get 1024 bits entropy\n")) << lines[1];

    // More than the pool holds, and past the cap: gathered again on the way.
    std::vector<unsigned char> big(300 + 8, 0xEE);
    pool.getBytes(big.data(), 300);
    EXPECT_EQ(8, std::count(big.begin() + 300, big.end(), 0xEE));
    EXPECT_GT(lines.size(), 2u);
    EXPECT_LE(pool.entropyBits(), 1024);

    // Timed noise is credited, never beyond the cap.
    for (int i = 0; i < 1000; ++i) pool.addNoise(static_cast<std::uint32_t>(i));
    EXPECT_EQ(1024, pool.entropyBits());
}

TEST(EntropyPool, NoiseAndSeparatePoolsChangeTheBytes) {
    entropy::Pool one, two;
    unsigned char a[32], b[32], c[32];
    one.getBytes(a, sizeof a);
    two.getBytes(b, sizeof b);
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));
    one.addNoise(12345);
    one.getBytes(c, sizeof c);
    EXPECT_NE(0, std::memcmp(a, c, sizeof a));
}

}  // namespace
