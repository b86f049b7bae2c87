#include "truerand.h"

#include <sys/random.h>
#include <time.h>

#include <cstring>
#include <mutex>

#include "md5.h"
#include "trace.h"

namespace {

constexpr int kPoolBytes = 1024;
constexpr int kFullEstimate = 0x20000;  // 8,192 bits in 1/16-bit units
constexpr int kGatherWords = 1024;

struct Pool {
    std::mutex lock;
    std::uint32_t output[kPoolBytes / 4] = {};
    int position = kPoolBytes;
    std::uint32_t input[16] = {};
    int input_count = 0;
    int estimate = 0;
    std::uint32_t last_time = 0;
};

Pool& pool() {
    static Pool p;
    return p;
}

std::once_flag g_init;

std::uint32_t counter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
                                      static_cast<std::uint64_t>(ts.tv_nsec));
}

void fill_random(void* out, size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = getrandom(p, size, 0);
        if (n <= 0) continue;  // EINTR; the kernel's pool is ready after boot
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void mix(Pool& p) {
    std::uint32_t s[4];
    std::memcpy(s, &p.output[kPoolBytes / 4 - 4], sizeof s);
    unsigned char block[64];
    std::memcpy(block, p.input, sizeof block);
    for (int i = 0; i < kPoolBytes / 4; i += 4) {
        md5_transform(s, block);
        for (int w = 0; w < 4; ++w) {
            p.output[i + w] ^= s[w];
            s[w] = p.output[i + w];
        }
    }
    p.input_count = 0;
    std::memcpy(p.input, p.output, sizeof p.input);
    p.position = 64;
}

// The kernel's generator stands in for the noise sources of the hardware.
void gather(Pool& p) {
    const bool traced = tracing(kTraceEntropy) != 0;
    const std::uint32_t began = counter();
    if (traced) trace("Getting more entropy...\n");
    std::uint32_t words[kGatherWords];
    fill_random(words, sizeof words);
    for (std::uint32_t w : words) {
        if (p.input_count == 16) mix(p);
        p.input[p.input_count++] ^= w;
    }
    mix(p);
    std::memset(words, 0, sizeof words);
    if (traced) trace("Took %d us to get %d bits entropy\n", static_cast<int>((counter() - began) / 1000), 8192);
}

void ensure_init() {
    std::call_once(g_init, [] {
        Pool& p = pool();
        std::lock_guard<std::mutex> hold(p.lock);
        // Never predictable, even before the first gathering.
        fill_random(p.output, sizeof p.output);
        p.estimate = 0;
        p.input_count = 0;
        p.last_time = counter();
    });
}

void refill_if_spent(Pool& p) {
    if (p.estimate <= 0) {
        gather(p);
        p.estimate = kFullEstimate;
    }
}

}  // namespace

void init_entropy_pool() { ensure_init(); }

extern "C" void TrueRandAddNoise(std::uint32_t value) {
    ensure_init();
    Pool& p = pool();
    const std::uint32_t now = counter();
    std::lock_guard<std::mutex> hold(p.lock);
    std::uint32_t delta = now - p.last_time;
    if (delta != 0) {
        // The base-2 logarithm of delta in 1/16 bits.
        int e = p.estimate + 496;
        while (!(delta & 0x80000000u)) {
            delta <<= 1;
            e -= 16;
        }
        for (int v : {8, 4, 2, 1}) {
            std::uint32_t sq = (delta >> 16) * (delta >> 16);
            if (sq & 0x80000000u)
                e += v;
            else
                sq <<= 1;
            delta = sq;
        }
        p.estimate = e > kFullEstimate ? kFullEstimate : e;
        delta = now - p.last_time;
    }
    if (p.input_count == 16)
        mix(p);
    else
        p.position = kPoolBytes;
    p.input[p.input_count++] ^= value ^ delta;
    p.last_time = counter();
}

extern "C" int TrueRandEntropy(void) {
    ensure_init();
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    return p.estimate <= 0 ? 0 : (p.estimate - 1) / 16 + 1;
}

extern "C" unsigned char TrueRandGetByte(void) {
    ensure_init();
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.position == kPoolBytes) mix(p);
    p.estimate -= 128;
    refill_if_spent(p);
    p.estimate -= 128;
    const auto* bytes = reinterpret_cast<const unsigned char*>(p.output);
    return bytes[p.position++];
}

extern "C" void TrueRandGetBytes(void* buffer, unsigned int length) {
    ensure_init();
    Pool& p = pool();
    auto* out = static_cast<unsigned char*>(buffer);
    const auto* bytes = reinterpret_cast<const unsigned char*>(p.output);
    std::lock_guard<std::mutex> hold(p.lock);
    refill_if_spent(p);
    if (p.position == kPoolBytes) mix(p);
    while (length > static_cast<unsigned>(kPoolBytes - p.position)) {
        const unsigned n = static_cast<unsigned>(kPoolBytes - p.position);
        std::memcpy(out, bytes + p.position, n);
        out += n;
        length -= n;
        p.position = kPoolBytes;
        p.estimate -= 128 * static_cast<int>(n);
        refill_if_spent(p);
        if (p.position == kPoolBytes) mix(p);
    }
    p.estimate -= 128 * static_cast<int>(length);
    refill_if_spent(p);
    std::memcpy(out, bytes + p.position, length);
    p.position += static_cast<int>(length);
    p.estimate -= 128 * static_cast<int>(length);
}
