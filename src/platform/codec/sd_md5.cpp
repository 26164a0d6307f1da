// MD5 of RFC 1321. Words are assembled from bytes so callers may pass data at any alignment.
#include "platform/codec/sd_md5.h"

#include <cstring>

namespace {

// Keeps an MD5 running over a message that arrives in pieces. md5_update collects bytes in
// ctx->buffer until 64 are there and hands full blocks to md5_handle, which folds them into the
// four state words. md5_finish sends the padding and the bit count through the same md5_update,
// then writes the state out. The low word of ctx->count also tells how many bytes wait in the
// buffer, so count and buffer must move together. A context has to pass through md5_initialize
// before its first update.
constexpr uint8 PADDING[64] = {0x80};

// n must lie in 1 to 31, since shifting a 32-bit word by 32 is undefined; the rounds below use 4
// to 23.
constexpr uint32 rotl(uint32 x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32 load_le32(const uint8 *p) {
  return uint32(p[0]) | uint32(p[1]) << 8 | uint32(p[2]) << 16 | uint32(p[3]) << 24;
}

inline void store_le32(uint8 *p, uint32 v) {
  p[0] = uint8(v);
  p[1] = uint8(v >> 8);
  p[2] = uint8(v >> 16);
  p[3] = uint8(v >> 24);
}

// A bitwise choice: where a bit of x is 1 the result takes y's bit, otherwise z's. G chooses the
// same way between x and y, with z as the selector.
constexpr uint32 F(uint32 x, uint32 y, uint32 z) { return (x & y) | (~x & z); }
constexpr uint32 G(uint32 x, uint32 y, uint32 z) { return (x & z) | (y & ~z); }
constexpr uint32 H(uint32 x, uint32 y, uint32 z) { return x ^ y ^ z; }
constexpr uint32 I(uint32 x, uint32 y, uint32 z) { return y ^ (x | ~z); }

// Only a is assigned, so the calls rotate the four names from step to step instead of moving
// values; after four steps they are back in place.
#define MD5_STEP(f, a, b, c, d, x, s, ac) a = b + rotl(a + f(b, c, d) + (x) + uint32(ac), s)

// Adds len bytes to the bit count, carrying into the high word.
void count_bits(MD5_CTX *ctx, unsigned len) {
  // The shift drops the top three bits of len, which the last line adds to the high word: for len
  // 0x20000001, bits is 8 and the high word gains 1. A sum smaller than bits means the low word
  // wrapped.
  const uint32 bits = uint32(len) << 3;
  ctx->count[0] += bits;
  if (ctx->count[0] < bits) ++ctx->count[1];
  ctx->count[1] += uint32(len) >> 29;
}

}  // namespace

int32 md5_initialize(MD5_CTX *ctx) {
  if (!ctx) return -1;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->count[0] = ctx->count[1] = 0;
  std::memset(ctx->buffer, 0, sizeof(ctx->buffer));
  return 0;
}

// Leaves count and buffer alone, so a block passed here directly is missing from the length that
// md5_finish appends.
int32 md5_handle(MD5_CTX *ctx, const uint8 block[64]) {
  if (!ctx || !block) return -1;
  uint32 x[16];
  for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
  uint32 a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];

  MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
  MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
  MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db);
  MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
  MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
  MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
  MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
  MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
  MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
  MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
  MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
  MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
  MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
  MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
  MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
  MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

  // Each group of sixteen steps reads every word once in its own order. Here step i takes word (1
  // + 5i) mod 16; the next two groups take (5 + 3i) mod 16 and 7i mod 16.
  MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
  MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
  MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
  MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
  MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
  MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453);
  MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
  MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
  MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
  MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
  MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
  MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
  MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
  MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
  MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
  MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

  MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
  MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
  MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
  MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
  MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
  MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
  MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
  MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
  MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
  MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
  MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
  MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
  MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
  MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
  MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
  MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

  MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
  MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
  MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
  MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
  MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
  MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
  MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
  MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
  MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
  MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
  MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
  MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
  MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
  MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
  MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
  MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);

  ctx->state[0] += a;
  ctx->state[1] += b;
  ctx->state[2] += c;
  ctx->state[3] += d;
  // The message words are sensitive (keys are derived from MD5 digests).
  std::memset(x, 0, sizeof(x));
  // Makes the compiler assume the zeros are read; without it the memset could be dropped as a
  // store to a dying array.
  asm volatile("" : : "r"(x) : "memory");
  return 0;
}

int32 md5_update(MD5_CTX *ctx, const void *data, unsigned len) {
  if (!ctx || (!data && len)) return -1;
  const uint8 *in = static_cast<const uint8 *>(data);
  // Must be read before count_bits moves the count past the new bytes.
  unsigned index = (ctx->count[0] >> 3) & 0x3F;
  count_bits(ctx, len);
  const unsigned part = 64 - index;
  unsigned i = 0;
  // With 60 bytes waiting and len 70, part is 4: the first 4 bytes complete the buffer, the next
  // 64 run straight from the caller's memory, and the last 2 are copied to the buffer's start.
  if (len >= part) {
    std::memcpy(ctx->buffer + index, in, part);
    md5_handle(ctx, ctx->buffer);
    for (i = part; i + 63 < len; i += 64) md5_handle(ctx, in + i);
    index = 0;
  }
  if (len > i) std::memcpy(ctx->buffer + index, in + i, len - i);
  return 0;
}

int32 md5_finish(MD5_CTX *ctx, uint8 digest[16]) {
  if (!ctx || !digest) return -1;
  // The count is saved first because the padding goes through md5_update and would be counted too.
  uint8 bits[8];
  store_le32(bits, ctx->count[0]);
  store_le32(bits + 4, ctx->count[1]);
  const unsigned index = (ctx->count[0] >> 3) & 0x3F;
  // Pads to 56 bytes modulo 64, leaving 8 for the length. At least one byte is needed for the 0x80
  // mark, so index 55 gives 1 but index 56 gives 64 and spills into another block.
  const unsigned pad_len = index < 56 ? 56 - index : 120 - index;
  md5_update(ctx, PADDING, pad_len);
  md5_update(ctx, bits, 8);
  for (int i = 0; i < 4; ++i) store_le32(digest + 4 * i, ctx->state[i]);
  return md5_initialize(ctx);
}
