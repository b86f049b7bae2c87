/*
 * Hands out random bytes from a buffer stirred by MD5's block step, keeping a running estimate of
 * the entropy left in it. Noise words are XORed into a 16-word input block; a stir spreads that
 * block over the whole buffer and puts the read position back to 64. Reads advance the position,
 * charge the estimate, and gather from the kernel or the caller's hook once it is spent. Noise and
 * reads share this state under one recursive lock.
 */
#include "platform/entropy/entropy_pool.h"

// The pool mixes with MD5's block function itself, which OpenSSL 3 keeps
// only among its deprecated calls.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <sys/random.h>
#include <time.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace entropy {

namespace {

std::uint32_t systemCounter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
                                      static_cast<std::uint64_t>(ts.tv_nsec));
}

void fillRandom(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = getrandom(p, size, 0);
        if (n <= 0) continue;  // EINTR; the kernel's pool is ready after boot
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void md5Block(std::uint32_t state[4], const unsigned char block[64]) {
    // MD5_Transform works from the four chaining words alone, so the context's length and buffer
    // fields can stay zero.
    MD5_CTX ctx{};
    ctx.A = state[0];
    ctx.B = state[1];
    ctx.C = state[2];
    ctx.D = state[3];
    MD5_Transform(&ctx, block);
    state[0] = ctx.A;
    state[1] = ctx.B;
    state[2] = ctx.C;
    state[3] = ctx.D;
}

struct Pool::State {
    Options options;
    Pool* owner;
    // Recursive: a gathering that asks the operator adds noise while a read holds it.
    std::recursive_mutex lock;
    std::vector<std::uint32_t> output;
    std::size_t position;
    std::uint32_t input[16] = {};
    int inputCount = 0;
    int estimate = 0;
    std::uint32_t lastTime = 0;

    // The position starts at the pool's size and the estimate at zero, so the first read both
    // gathers and stirs.
    State(Options o, Pool* p)
        : options(std::move(o)), owner(p), output(options.poolBytes / 4), position(options.poolBytes) {
        // Never predictable, even before the first gathering.
        fillRandom(output.data(), output.size() * 4);
        lastTime = counter();
    }
    std::uint32_t counter() const { return options.clock ? options.clock() : systemCounter(); }
    ~State() { std::memset(output.data(), 0, output.size() * 4); }

    std::size_t bytes() const { return output.size() * 4; }
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(output.data()); }

    void mix() {
        std::uint32_t s[4];
        // The last four words seed the chain, and each group of four, once XORed, feeds the next,
        // so every group depends on the ones before it.
        std::memcpy(s, &output[output.size() - 4], sizeof s);
        unsigned char block[64];
        std::memcpy(block, input, sizeof block);
        for (std::size_t i = 0; i < output.size(); i += 4) {
            md5Block(s, block);
            for (int w = 0; w < 4; ++w) {
                output[i + w] ^= s[w];
                s[w] = output[i + w];
            }
        }
        inputCount = 0;
        // The first 64 bytes become the base that later noise is XORed into. Reading starts after
        // them, because handing them out would reveal the next input block.
        std::memcpy(input, output.data(), sizeof input);
        position = 64;
    }

    void gather() {
        const bool traced = options.tracing && options.tracing() && options.trace;
        const std::uint32_t began = systemCounter();
        if (traced) options.trace("Getting more entropy...\n");
        if (options.gather) {
            options.gather(*owner);
        } else {
            std::vector<std::uint32_t> words(options.gatherWords);
            fillRandom(words.data(), words.size() * 4);
            for (std::uint32_t w : words) {
                if (inputCount == 16) mix();
                input[inputCount++] ^= w;
            }
            std::memset(words.data(), 0, words.size() * 4);
        }
        mix();
        if (traced)
            options.trace("Took " + std::to_string(static_cast<int>((systemCounter() - began) / 1000)) +
                          " us to get " + std::to_string(options.cap / 16) + " bits entropy\n");
    }

    void refillIfSpent() {
        // The estimate is set to the cap, not added to, which wipes out both a deficit and
        // whatever a hook's own noise was credited.
        if (estimate <= 0) {
            gather();
            estimate = options.cap;
        }
    }
};

Pool::Pool(Options options) : s_(std::make_unique<State>(std::move(options), this)) {}
Pool::~Pool() = default;

void Pool::addNoise(std::uint32_t value) {
    State& p = *s_;
    const std::uint32_t now = p.counter();
    std::lock_guard<std::recursive_mutex> hold(p.lock);
    std::uint32_t delta = now - p.lastTime;
    if (delta != 0) {
        // The base-2 logarithm of delta in 1/16 bits.
        int e = p.estimate + 496;
        // Each shift to bring the top bit up takes one whole bit off 31 * 16 = 496; each squaring
        // below then yields one fractional bit. For delta 3, 30 shifts leave 16, and the squarings
        // add 8 and 1: 25, against 16 * log2(3) = 25.4.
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
        p.estimate = e > p.options.cap ? p.options.cap : e;
        // The logarithm used delta up, and the raw difference is what goes into the input word.
        delta = now - p.lastTime;
    }
    if (p.inputCount == 16)
        p.mix();
    else
        p.position = p.bytes();
    p.input[p.inputCount++] ^= value ^ delta;
    p.lastTime = p.counter();
}

std::size_t Pool::readPosition() {
    std::lock_guard<std::recursive_mutex> hold(s_->lock);
    return s_->position;
}

int Pool::entropyBits() {
    std::lock_guard<std::recursive_mutex> hold(s_->lock);
    // Rounds up: 16 gives 1 bit, 17 gives 2.
    return s_->estimate <= 0 ? 0 : (s_->estimate - 1) / 16 + 1;
}

unsigned char Pool::getByte() {
    State& p = *s_;
    std::lock_guard<std::recursive_mutex> hold(p.lock);
    if (p.position == p.bytes()) p.mix();
    p.estimate -= 128;
    p.refillIfSpent();
    p.estimate -= 128;
    return p.data()[p.position++];
}

void Pool::getBytes(void* buffer, std::size_t length) {
    State& p = *s_;
    auto* out = static_cast<unsigned char*>(buffer);
    std::lock_guard<std::recursive_mutex> hold(p.lock);
    p.refillIfSpent();
    if (p.position == p.bytes()) p.mix();
    // With a fresh 512-byte pool, a read of 500 takes the 448 bytes from 64 on, then the last 52
    // after another stir.
    while (length > p.bytes() - p.position) {
        const std::size_t n = p.bytes() - p.position;
        std::memcpy(out, p.data() + p.position, n);
        out += n;
        length -= n;
        p.position = p.bytes();
        p.estimate -= 128 * static_cast<int>(n);
        p.refillIfSpent();
        if (p.position == p.bytes()) p.mix();
    }
    p.estimate -= 128 * static_cast<int>(length);
    // A gathering here moves the position back to 64, never forward, so the remaining length still
    // fits.
    p.refillIfSpent();
    std::memcpy(out, p.data() + p.position, length);
    p.position += length;
    p.estimate -= 128 * static_cast<int>(length);
}

}  // namespace entropy
