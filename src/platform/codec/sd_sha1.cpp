// SHA-1 of FIPS 180-1. Words are assembled from bytes so callers may pass data at any alignment.
#include "platform/codec/sd_sha1.h"

#include <cstring>

namespace {

constexpr uint8 PADDING[64] = {0x80};

constexpr uint32 rotl(uint32 x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32 load_be32(const uint8 *p) {
  return uint32(p[0]) << 24 | uint32(p[1]) << 16 | uint32(p[2]) << 8 | uint32(p[3]);
}

inline void store_be32(uint8 *p, uint32 v) {
  p[0] = uint8(v >> 24);
  p[1] = uint8(v >> 16);
  p[2] = uint8(v >> 8);
  p[3] = uint8(v);
}

constexpr uint32 choose(uint32 b, uint32 c, uint32 d) { return (b & c) | (~b & d); }
constexpr uint32 parity(uint32 b, uint32 c, uint32 d) { return b ^ c ^ d; }
constexpr uint32 majority(uint32 b, uint32 c, uint32 d) { return (b & c) | (b & d) | (c & d); }

void count_bytes(SHA1_CTX *ctx, unsigned len) {
  ctx->count[0] += uint32(len);
  if (ctx->count[0] < uint32(len)) ++ctx->count[1];
}

}  // namespace

int32 sha1_initialize(SHA1_CTX *ctx) {
  if (!ctx) return -1;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xc3d2e1f0;
  ctx->count[0] = ctx->count[1] = 0;
  std::memset(ctx->buffer, 0, sizeof(ctx->buffer));
  return 0;
}

int32 sha1_handle(SHA1_CTX *ctx, const uint8 block[64]) {
  if (!ctx || !block) return -1;
  // A rolling 16-word schedule: word t is built from the four words 3, 8, 14 and 16 back.
  uint32 w[16];
  for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
  uint32 a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3],
         e = ctx->state[4];
  auto schedule = [&w](int t) {
    if (t < 16) return w[t];
    const uint32 wt = rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
    w[t & 15] = wt;
    return wt;
  };
  // Five steps bring the working variables back to their names, so no values are shuffled.
#define SHA1_STEP(f, k, a, b, c, d, e, t)             \
  e += rotl(a, 5) + (f) + uint32(k) + schedule(t); \
  b = rotl(b, 30)
#define SHA1_FIVE(F, k, t)                          \
  SHA1_STEP(F(b, c, d), k, a, b, c, d, e, t);       \
  SHA1_STEP(F(a, b, c), k, e, a, b, c, d, t + 1);   \
  SHA1_STEP(F(e, a, b), k, d, e, a, b, c, t + 2);   \
  SHA1_STEP(F(d, e, a), k, c, d, e, a, b, t + 3);   \
  SHA1_STEP(F(c, d, e), k, b, c, d, e, a, t + 4)
#pragma GCC unroll 4
  for (int t = 0; t < 20; t += 5) { SHA1_FIVE(choose, 0x5a827999, t); }
#pragma GCC unroll 4
  for (int t = 20; t < 40; t += 5) { SHA1_FIVE(parity, 0x6ed9eba1, t); }
#pragma GCC unroll 4
  for (int t = 40; t < 60; t += 5) { SHA1_FIVE(majority, 0x8f1bbcdc, t); }
#pragma GCC unroll 4
  for (int t = 60; t < 80; t += 5) { SHA1_FIVE(parity, 0xca62c1d6, t); }
#undef SHA1_FIVE
#undef SHA1_STEP
  ctx->state[0] += a;
  ctx->state[1] += b;
  ctx->state[2] += c;
  ctx->state[3] += d;
  ctx->state[4] += e;
  return 0;
}

int32 sha1_update(SHA1_CTX *ctx, const void *data, unsigned len) {
  if (!ctx || (!data && len)) return -1;
  if (len == 0) return 0;
  const uint8 *in = static_cast<const uint8 *>(data);
  unsigned index = ctx->count[0] & 0x3F;
  count_bytes(ctx, len);
  const unsigned part = 64 - index;
  unsigned i = 0;
  if (len >= part) {
    std::memcpy(ctx->buffer + index, in, part);
    sha1_handle(ctx, ctx->buffer);
    for (i = part; i + 63 < len; i += 64) sha1_handle(ctx, in + i);
    index = 0;
  }
  if (len > i) std::memcpy(ctx->buffer + index, in + i, len - i);
  return 0;
}

int32 sha1_finish(SHA1_CTX *ctx, uint8 digest[20]) {
  if (!ctx || !digest) return -1;
  uint8 bits[8];
  store_be32(bits, ctx->count[1] << 3 | ctx->count[0] >> 29);
  store_be32(bits + 4, ctx->count[0] << 3);
  const unsigned index = ctx->count[0] & 0x3F;
  const unsigned pad_len = index < 56 ? 56 - index : 120 - index;
  sha1_update(ctx, PADDING, pad_len);
  sha1_update(ctx, bits, 8);
  for (int i = 0; i < 5; ++i) store_be32(digest + 4 * i, ctx->state[i]);
  return sha1_initialize(ctx);
}
