// The pool's accounting at a size and cap of the test's choosing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/entropy/entropy_pool.h"

namespace {

// The administration program's pool: 512 bytes, at most 4,096 bits.
entropy::Options small() {
    entropy::Options o;
    o.poolBytes = 512;
    o.cap = 65536;
    o.gatherWords = 128;
    return o;
}

TEST(EntropyPool, AccountingFollowsSizeAndCap) {
    std::vector<std::string> lines;
    entropy::Pool pool({128,
                        0x4000,
                        64,
                        [] { return true; },
                        [&](const std::string& line) { lines.push_back(line); },
                        {},
                        {}});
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

// The credit is the base-2 logarithm of each delta of the counter, in 1/16 bits.
TEST(EntropyPool, TimingIsCreditedByTheLogarithmOfItsDelta) {
    const struct {
        std::uint32_t delta;
        int bits;  // whole bits, rounded up
    } cases[] = {{1, 0}, {2, 1}, {3, 2}, {65536, 16}, {0x80000000u, 31}};
    for (const auto& c : cases) {
        std::uint32_t now = 1000;
        entropy::Options o = small();
        o.clock = [&now] { return now; };
        entropy::Pool pool(o);
        now += c.delta;
        pool.addNoise(0);
        EXPECT_EQ(c.bits, pool.entropyBits()) << "delta " << c.delta;
    }
    std::uint32_t now = 0;
    entropy::Options o = small();
    o.clock = [&now] { return now; };
    entropy::Pool pool(o);
    for (int i = 0; i < 1000; ++i) {
        now += 0x40000000u;
        pool.addNoise(0);
    }
    EXPECT_EQ(65536 / 16, pool.entropyBits());
}

// A gathering may ask for noise itself, on the reading thread; the pool is
// stirred after it, and the first 64 bytes of a stirred pool are never read.
TEST(EntropyPool, GatheringHookAndReadingAfterAStir) {
    int gathered = 0;
    entropy::Options o = small();
    o.gather = [&gathered](entropy::Pool& pool) {
        ++gathered;
        for (std::uint32_t i = 0; i < 40; ++i) pool.addNoise(i);
    };
    entropy::Pool pool(o);
    EXPECT_EQ(512u, pool.readPosition());
    unsigned char one;
    pool.getBytes(&one, 1);
    EXPECT_EQ(1, gathered);
    EXPECT_EQ(65u, pool.readPosition());

    // Past what is left of the pool: the rest, then a fresh stir, never a repeat.
    std::vector<unsigned char> out(6000);
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t n = std::min<std::size_t>(out.size() - at, 1 + at % 700);
        pool.getBytes(out.data() + at, n);
        at += n;
        EXPECT_GE(pool.readPosition(), 64u);
    }
    std::set<std::string> windows;
    for (std::size_t i = 0; i + 16 <= out.size(); ++i)
        EXPECT_TRUE(windows.insert(std::string(out.begin() + i, out.begin() + i + 16)).second) << i;
    // 6,000 bytes at 256/16 bits each spend the estimate several times over.
    EXPECT_GE(gathered, 2);
}

}  // namespace
