/*
 * Streaming MD5 over a context the caller owns: MD5Init, then MD5Update for each piece of input,
 * then MD5Final once. Input that doesn't fill 64 bytes waits in block, and the low six bits of the
 * byte count tell how many bytes wait there.
 */
#include "server/core/md5.h"

#include <cstring>

#include "platform/entropy/entropy_pool.h"

void md5_transform(std::uint32_t state[4], const unsigned char block[64]) { entropy::md5Block(state, block); }

extern "C" void MD5Init(tvapi_md5_context* ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->count[0] = ctx->count[1] = 0;
}

extern "C" void MD5Update(tvapi_md5_context* ctx, const unsigned char* data, unsigned int length) {
    unsigned have = ctx->count[0] & 63;
    const std::uint32_t low = ctx->count[0] + length;
    // A sum smaller than the old count means the low word wrapped, so the carry goes to the high
    // word.
    if (low < ctx->count[0]) ++ctx->count[1];
    ctx->count[0] = low;
    if (have) {
        const unsigned take = 64 - have < length ? 64 - have : length;
        std::memcpy(ctx->block + have, data, take);
        data += take;
        length -= take;
        have += take;
        if (have < 64) return;
        md5_transform(ctx->state, ctx->block);
    }
    for (; length >= 64; data += 64, length -= 64) md5_transform(ctx->state, data);
    std::memcpy(ctx->block, data, length);
}

extern "C" void MD5Final(unsigned char digest[16], tvapi_md5_context* ctx) {
    const std::uint32_t bits_low = ctx->count[0] << 3;
    const std::uint32_t bits_high = (ctx->count[1] << 3) | (ctx->count[0] >> 29);
    unsigned have = ctx->count[0] & 63;
    ctx->block[have++] = 0x80;
    // The last eight bytes are for the bit length. With 60 bytes pending have is 61, so this block
    // is zero-filled and hashed and the length goes into another; with 55 it still fits.
    if (have > 56) {
        std::memset(ctx->block + have, 0, 64 - have);
        md5_transform(ctx->state, ctx->block);
        have = 0;
    }
    std::memset(ctx->block + have, 0, 56 - have);
    for (int i = 0; i < 4; ++i) {
        ctx->block[56 + i] = static_cast<unsigned char>(bits_low >> (8 * i));
        ctx->block[60 + i] = static_cast<unsigned char>(bits_high >> (8 * i));
    }
    md5_transform(ctx->state, ctx->block);
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i) digest[4 * w + i] = static_cast<unsigned char>(ctx->state[w] >> (8 * i));
    // The context needs MD5Init before it is used again.
    std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
}
