// The entropy pool: 1,024 bytes mixed with MD5 over noise words, with an
// estimate of the entropy still in it. Gathering takes words from the
// kernel's generator; caller noise is credited by its timing.
#pragma once

#include <cstdint>

extern "C" {
void TrueRandAddNoise(std::uint32_t value);
int TrueRandEntropy(void);
unsigned char TrueRandGetByte(void);
void TrueRandGetBytes(void* buffer, unsigned int length);
}

// At start-up; the exports call it themselves when it has not run.
void init_entropy_pool();
