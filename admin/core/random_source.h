// The random source of key generation and password changes: a pool of 512
// bytes whose noise, when spent, comes from the kernel in eight rounds of
// 64 bytes, or from the operator's keystroke timing when sound noise is off.
// Its bytes are added to OpenSSL's generator, which makes the keys.
#pragma once

#include <functional>

#include "platform/entropy/entropy_pool.h"

namespace pelgrant {

inline constexpr int kEntropyNeedBits = 4096;

// The process's pool.
entropy::Pool& RandomPool();
// Off: the pool's gathering asks `keystrokes` (on the reading thread, with
// the pool's lock held) for the given number of bits instead.
void SetNoSoundNoise(bool noSound, std::function<void(entropy::Pool&, int needBits)> keystrokes);
inline constexpr const char* kBrokenTimer =
    "This system has a broken or missing high-resolution timer. We cannot generate crypto-quality random "
    "numbers without it. You must generate your key pairs on another system.";
// The counter is there; false when it is not (the caller shows kBrokenTimer
// under "Random Number Generator").
bool InitRandomSource();
// Adds 64 of the pool's bytes to OpenSSL's generator, uncredited. Call on
// the window thread: the gathering may ask the operator.
void SeedFromPool();

}  // namespace pelgrant
