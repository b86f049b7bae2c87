// An entropy pool: bytes mixed with MD5 over noise words, with an estimate,
// in 1/16 bits, of the entropy still in it. Gathering takes words from the
// kernel's generator; caller noise is credited by its timing. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace entropy {

// MD5's block step on the caller's chaining words: the pool's mixing, and the
// body of the server's MD5 routines for modules.
void md5Block(std::uint32_t state[4], const unsigned char block[64]);

struct Options {
    std::size_t poolBytes = 1024;    // a multiple of 64
    int cap = 0x20000;               // the fullest estimate, 1/16 bits (8,192 bits)
    std::size_t gatherWords = 1024;  // kernel words taken when the estimate is spent
    // Told of each gathering when it returns true.
    std::function<bool()> tracing;
    std::function<void(const std::string&)> trace;
    // The counter whose timing is credited; CLOCK_MONOTONIC_RAW when empty.
    std::function<std::uint32_t()> clock;
    // Gathers in place of the kernel's words, with the pool's lock held (it
    // may add noise on the same thread); the pool is stirred after it.
    std::function<void(class Pool&)> gather;
};

class Pool {
public:
    explicit Pool(Options options = {});
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void addNoise(std::uint32_t value);
    // The estimate in whole bits, rounded up.
    int entropyBits();
    unsigned char getByte();
    void getBytes(void* buffer, std::size_t length);
    // Where the next byte is read: the pool's size when it must be stirred first.
    std::size_t readPosition();

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace entropy
