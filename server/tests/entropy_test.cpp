// The MD5 routines against RFC 1321 and OpenSSL's digest, and the entropy
// pool's accounting.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/md5.h"
#include "server/core/truerand.h"
#include "server/tests/support/fixture.h"

namespace {

// Tests the MD5 routines against known digests and OpenSSL, and the random byte pool for its bit
// count, its bounds and its differing output. Digests and random bytes are compared or printed as
// lowercase hex. The pool is state of the whole process, so its accounting is followed in a single
// test, and a fresh start is observed by running this same program again as a child.
std::string hex(const unsigned char* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// The piece size must not be zero, or the loop would never advance. Empty text makes no MD5Update
// call, so its digest comes from MD5Init and MD5Final alone.
std::string md5_in_pieces(const std::string& text, size_t piece) {
    tvapi_md5_context c;
    MD5Init(&c);
    for (size_t at = 0; at < text.size(); at += piece) {
        const size_t n = std::min(piece, text.size() - at);
        MD5Update(&c, reinterpret_cast<const unsigned char*>(text.data() + at), static_cast<unsigned>(n));
    }
    unsigned char d[16];
    MD5Final(d, &c);
    static const tvapi_md5_context zero{};
    // MD5Final must wipe the whole context, since every byte of it is compared with zero.
    EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0) << "context not cleared";
    return hex(d, 16);
}

std::string evp_md5(const std::string& text) {
    unsigned char d[16];
    unsigned n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
    return hex(d, n);
}

TEST(Md5, RfcDigestsInAnyPieces) {
    EXPECT_EQ(md5_in_pieces("", 1), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_in_pieces("abc", 1), "900150983cd24fb0d6963f7d28e17f72");
    std::string long_text;
    for (int i = 0; i < 1000; ++i) long_text += static_cast<char>('a' + i % 26);
    // The sizes sit around MD5's 64-byte block: 63 leaves a block unfinished, 64 fills it exactly
    // and 65 runs into the next.
    for (size_t piece : {1, 63, 64, 65, 1000}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(md5_in_pieces(long_text, piece), evp_md5(long_text));
        // 119 is 64 + 55, and 55 is the longest tail whose padding still fits its block: 55 + 1
        // marker byte + 8 length bytes = 64.
        EXPECT_EQ(md5_in_pieces(long_text.substr(0, 119), piece), evp_md5(long_text.substr(0, 119)));
        EXPECT_EQ(md5_in_pieces("abc", piece), "900150983cd24fb0d6963f7d28e17f72");
    }
}

// One process, one pool: the accounting is followed from its start.
TEST(EntropyPool, AccountsForWhatIsTaken) {
    init_entropy_pool();
    EXPECT_EQ(TrueRandEntropy(), 0);
    const unsigned char first = TrueRandGetByte();
    (void)first;
    // The first byte taken brings the count from 0 to 8192 bits, less the 8 just handed out.
    EXPECT_EQ(TrueRandEntropy(), 8192 - 8);

    // 2000 bytes are 16000 bits, more than the 8192 counted above, so one call must outlast a full
    // pool. The 16 extra bytes of 0xEE show a write past the end.
    std::vector<unsigned char> big(2000 + 16, 0xEE);
    TrueRandGetBytes(big.data(), 2000);
    int tail_untouched = 0;
    for (size_t i = 2000; i < big.size(); ++i) tail_untouched += big[i] == 0xEE;
    EXPECT_EQ(tail_untouched, 16);
    // 2,000 random bytes hold every value a few times, not long runs of one.
    int counts[256] = {};
    for (size_t i = 0; i < 2000; ++i) ++counts[big[i]];
    int most = 0;
    for (int c : counts) most = std::max(most, c);
    // An even spread gives each value about 8 of the 2000 bytes, so 40 leaves wide room for
    // chance.
    EXPECT_LT(most, 40);

    // Noise with the same counter reading still changes what comes out.
    unsigned char a[32], b[32];
    TrueRandGetBytes(a, sizeof a);
    TrueRandAddNoise(12345);
    TrueRandGetBytes(b, sizeof b);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

// A helper run in a process of its own: the pool's first bytes after start.
TEST(EntropyPool, FirstBytesOfAStart) {
    // In an ordinary run this skips before touching the pool; only the child started by
    // TwoStartsDiffer has the variable set.
    if (!std::getenv("ENTROPY_PRINT")) GTEST_SKIP() << "run by TwoStartsDiffer";
    unsigned char d[16];
    TrueRandGetBytes(d, sizeof d);
    std::printf("BYTES=%s\n", hex(d, sizeof d).c_str());
}

TEST(EntropyPool, TwoStartsDiffer) {
    std::string seen[2];
    for (std::string& s : seen) {
        auto r = testsupport::run_program({"/proc/self/exe", "--gtest_filter=EntropyPool.FirstBytesOfAStart"},
                                          {{"ENTROPY_PRINT", "1"}});
        const size_t at = r.out.find("BYTES=");
        ASSERT_NE(at, std::string::npos) << r.out << r.err;
        // Skips the 6 characters of the marker and takes 32 hex digits, the 16 bytes the child
        // printed.
        s = r.out.substr(at + 6, 32);
    }
    EXPECT_NE(seen[0], seen[1]);
}

}  // namespace
