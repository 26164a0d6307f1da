// SHA-1 of FIPS 180-1. Words are assembled from bytes so callers may pass data at any alignment.
// Processors with the SHA extensions run the blocks on them; the rest use the portable rounds.
#include "platform/codec/sd_sha1.h"
#include "platform/codec/sd_sha1_blocks.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// Computes SHA-1 over data fed in pieces. sha1_update tops up ctx->buffer and passes whole blocks
// to run_blocks, which settles on one block routine at its first call and keeps it. Both routines
// take and leave the state as five plain words in the same order, so they are interchangeable.
// sha1_finish pads through sha1_update, writes the digest and resets the context; the count's low
// six bits are the number of bytes waiting in the buffer.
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

// Takes c's bit where b has a 1 and d's bit where it has a 0.
constexpr uint32 choose(uint32 b, uint32 c, uint32 d) { return (b & c) | (~b & d); }
constexpr uint32 parity(uint32 b, uint32 c, uint32 d) { return b ^ c ^ d; }
constexpr uint32 majority(uint32 b, uint32 c, uint32 d) { return (b & c) | (b & d) | (c & d); }

// A sum below len means the low word wrapped, and the carry goes to the high word.
void count_bytes(SHA1_CTX *ctx, unsigned len) {
  ctx->count[0] += uint32(len);
  if (ctx->count[0] < uint32(len)) ++ctx->count[1];
}

}  // namespace

void sha1_blocks_portable(uint32 state[5], const uint8 *data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    const uint8 *block = data;
    // A rolling 16-word schedule: word t is built from the four words 3, 8, 14 and 16 back.
    uint32 w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
    uint32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Must be called once for each t in rising order, because slot t & 15 still holds word t - 16
    // until it is overwritten. Word 16 is made from slots 13, 8, 2 and 0, then replaces slot 0.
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
// Each line shifts the roles by one name: the variable just increased serves as a in the next
// step. t must be advanced by 5 for every use.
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
    // Adding the working variables to the state from before the block chains the blocks, so they
    // must run in message order.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#if defined(__x86_64__)
namespace {

// Four rounds per instruction; group j of four rounds takes message words 4j..4j+3, built from
// the groups 1 to 4 before it once the first 16 words are used.
__attribute__((target("sha,sse4.1,ssse3"))) void blocks_sha_ext(uint32 state[5], const uint8 *data,
                                                                size_t blocks) {
  // Reverses all 16 bytes, which turns big-endian words into native ones and also puts the first
  // word in the top lane, where the SHA instructions expect it.
  const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // Reverses the lanes so that state[0] sits on top; e0 likewise carries state[4] in its top lane.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcd_save = abcd, e_save = e0;
    __m128i msg[4];
    __m128i e, before = abcd;
// msg holds the last four groups, and group j overwrites group j - 4. Group 7 makes words 28 to 31
// in msg[3] from groups 3 to 6, and 7 / 5 selects function 1 for its rounds. That selector must be
// a compile-time constant, so the groups are written out instead of looped. From group 1 on, e
// comes from the a of the state before the previous group, rotated by 30, which is what before
// keeps.
#define SHA1_GROUP(j)                                                                            \
  {                                                                                              \
    __m128i &m = msg[(j) % 4];                                                                   \
    if ((j) < 4) {                                                                               \
      m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * (j))),  \
                           byte_swap);                                                           \
    } else {                                                                                     \
      m = _mm_sha1msg2_epu32(                                                                    \
          _mm_xor_si128(_mm_sha1msg1_epu32(m, msg[((j) + 1) % 4]), msg[((j) + 2) % 4]),          \
          msg[((j) + 3) % 4]);                                                                   \
    }                                                                                            \
    e = (j) == 0 ? _mm_add_epi32(e0, m) : _mm_sha1nexte_epu32(before, m);                        \
    before = abcd;                                                                               \
    abcd = _mm_sha1rnds4_epu32(abcd, e, (j) / 5);                                                \
  }
    SHA1_GROUP(0) SHA1_GROUP(1) SHA1_GROUP(2) SHA1_GROUP(3) SHA1_GROUP(4)
    SHA1_GROUP(5) SHA1_GROUP(6) SHA1_GROUP(7) SHA1_GROUP(8) SHA1_GROUP(9)
    SHA1_GROUP(10) SHA1_GROUP(11) SHA1_GROUP(12) SHA1_GROUP(13) SHA1_GROUP(14)
    SHA1_GROUP(15) SHA1_GROUP(16) SHA1_GROUP(17) SHA1_GROUP(18) SHA1_GROUP(19)
#undef SHA1_GROUP
    e0 = _mm_sha1nexte_epu32(before, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }
  // Undoes the lane reversal. With zero blocks the state is stored back unchanged.
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = uint32(_mm_extract_epi32(e0, 3));
}

// blocks_sha_ext is compiled for all three extensions and would fault on a processor without them,
// so each is tested. A CPUID leaf that the processor does not offer counts as absent.
bool has_sha_ext() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
}

}  // namespace
#endif

// The probe runs once, at the first call. Where the extensions exist, zero blocks also give TRUE.
BOOL sha1_blocks_sha_ext(uint32 state[5], const uint8 *data, size_t blocks) {
#if defined(__x86_64__)
  static const bool present = has_sha_ext();
  if (present) {
    blocks_sha_ext(state, data, blocks);
    return TRUE;
  }
#endif
  return FALSE;
}

namespace {

using BlocksFn = void (*)(uint32 state[5], const uint8 *data, size_t blocks);

BlocksFn pick_blocks() {
#if defined(__x86_64__)
  if (has_sha_ext()) return blocks_sha_ext;
#endif
  return sha1_blocks_portable;
}

void run_blocks(uint32 state[5], const uint8 *data, size_t blocks) {
  static const BlocksFn fn = pick_blocks();
  fn(state, data, blocks);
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

// Bypasses the buffer and the byte count, so sha1_finish will not include this block in the
// length.
int32 sha1_handle(SHA1_CTX *ctx, const uint8 block[64]) {
  if (!ctx || !block) return -1;
  run_blocks(ctx->state, block, 1);
  return 0;
}

int32 sha1_update(SHA1_CTX *ctx, const void *data, unsigned len) {
  if (!ctx || (!data && len)) return -1;
  if (len == 0) return 0;
  const uint8 *in = static_cast<const uint8 *>(data);
  // Has to be taken before count_bytes changes the count.
  unsigned index = ctx->count[0] & 0x3F;
  count_bytes(ctx, len);
  const unsigned part = 64 - index;
  unsigned i = 0;
  if (len >= part) {
    std::memcpy(ctx->buffer + index, in, part);
    run_blocks(ctx->state, ctx->buffer, 1);
    // May be 0 when the data only just completes the buffer; both block routines accept that.
    const size_t blocks = (len - part) / 64;
    run_blocks(ctx->state, in + part, blocks);
    i = part + unsigned(blocks * 64);
    index = 0;
  }
  if (len > i) std::memcpy(ctx->buffer + index, in + i, len - i);
  return 0;
}

int32 sha1_finish(SHA1_CTX *ctx, uint8 digest[20]) {
  if (!ctx || !digest) return -1;
  uint8 bits[8];
  // Turns the byte count into a 64-bit bit count, high word first: 0x20000000 bytes give a high
  // word of 1 and a low word of 0. It is saved before the padding gets counted.
  store_be32(bits, ctx->count[1] << 3 | ctx->count[0] >> 29);
  store_be32(bits + 4, ctx->count[0] << 3);
  const unsigned index = ctx->count[0] & 0x3F;
  // Runs from 1 to 64 bytes, so the 0x80 mark always fits and the 8 length bytes end exactly on a
  // block boundary.
  const unsigned pad_len = index < 56 ? 56 - index : 120 - index;
  sha1_update(ctx, PADDING, pad_len);
  sha1_update(ctx, bits, 8);
  for (int i = 0; i < 5; ++i) store_be32(digest + 4 * i, ctx->state[i]);
  return sha1_initialize(ctx);
}
