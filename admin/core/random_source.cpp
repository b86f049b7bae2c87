/*
 * Keeps one process-wide entropy pool and feeds it on demand. When the pool gathers noise, it
 * takes the operator's keystrokes if sound noise is off and a callback is set, and kernel random
 * bytes otherwise. SeedFromPool draws from the pool into OpenSSL's generator. g_lock guards only
 * the choice between the two sources.
 */
#include "admin/core/random_source.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/random.h>
#include <time.h>

#include <mutex>

namespace pelgrant {

namespace {

std::mutex g_lock;
bool g_noSound = false;
std::function<void(entropy::Pool&, int)> g_keystrokes;

}  // namespace

entropy::Pool& RandomPool() {
    // Never destroyed: a key generation may still draw from it at exit.
    static entropy::Pool* pool = [] {
        entropy::Options o;
        o.poolBytes = 512;
        o.cap = 65536;
        o.gatherWords = 128;  // eight rounds of 64 bytes
        o.gather = [](entropy::Pool& p) {
            std::function<void(entropy::Pool&, int)> keystrokes;
            {
                // The callback is copied out and runs after g_lock is released, so SetNoSoundNoise
                // need not wait while the operator types.
                std::lock_guard<std::mutex> hold(g_lock);
                if (g_noSound) keystrokes = g_keystrokes;
            }
            if (keystrokes) {
                keystrokes(p, kEntropyNeedBits);
                return;
            }
            unsigned char noise[64];
            for (int round = 0; round < 8; ++round) {
                for (std::size_t got = 0; got < sizeof noise;) {
                    // A short read advances got; an interrupted call returns -1, leaves got as it
                    // is and is tried again.
                    const ssize_t n = getrandom(noise + got, sizeof noise - got, 0);
                    if (n > 0) got += static_cast<std::size_t>(n);
                }
                for (int w = 0; w < 16; ++w) {
                    // Bytes 01 02 03 04 give 0x01020304; 16 words from each of 8 rounds make the
                    // 128 in gatherWords.
                    std::uint32_t word = 0;
                    for (int b = 0; b < 4; ++b) word = word << 8 | noise[w * 4 + b];
                    p.addNoise(word);
                }
            }
            OPENSSL_cleanse(noise, sizeof noise);
        };
        return new entropy::Pool(o);
    }();
    return *pool;
}

void SetNoSoundNoise(bool noSound, std::function<void(entropy::Pool&, int)> keystrokes) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_noSound = noSound;
    g_keystrokes = std::move(keystrokes);
}

bool InitRandomSource() {
    timespec resolution{};
    return clock_getres(CLOCK_MONOTONIC_RAW, &resolution) == 0;
}

void SeedFromPool() {
    unsigned char bytes[64];
    RandomPool().getBytes(bytes, sizeof bytes);
    RAND_add(bytes, sizeof bytes, 0.0);
    OPENSSL_cleanse(bytes, sizeof bytes);
}

}  // namespace pelgrant
