// MD5 (RFC 1321) with the context layout extension modules allocate
// themselves: 88 bytes, chaining words, byte count, pending block.
#pragma once

#include <cstdint>

extern "C" {
struct tvapi_md5_context {
    std::uint32_t state[4];
    std::uint32_t count[2];  // bytes hashed, low word first
    unsigned char block[64];
};

void MD5Init(tvapi_md5_context* context);
void MD5Update(tvapi_md5_context* context, const unsigned char* data, unsigned int length);
void MD5Final(unsigned char digest[16], tvapi_md5_context* context);
}

// One block transform: adds the four rounds over `block` into `state`.
void md5_transform(std::uint32_t state[4], const unsigned char block[64]);

static_assert(sizeof(tvapi_md5_context) == 88);
