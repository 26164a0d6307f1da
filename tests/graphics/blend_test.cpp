// Blend modes: dispatch against independently written formulas, SSE2 against scalar byte for
// byte, row edges, and the masked road.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "graphics/pixels/blend.h"
#include "graphics/pixels/blend_kernels.h"

namespace {

// Mixes the index into repeatable pseudo-random bits, so a failing case has the same pixels on the
// next run.
uint32 rnd(uint32 i) {
  i ^= i >> 16;
  i *= 0x7feb352dU;
  i ^= i >> 15;
  i *= 0x846ca68bU;
  return i ^ (i >> 16);
}

// Divides by 256 with rounding, not by 255, so full weight loses a step: 255 * 255 gives 254. The
// exact values expected in these tests depend on it.
int rr(int x) { return (x + 128) >> 8; }

// The expected pixel of one destination after one blend, from the mode table and the formulas.
void expect_pixel(int mode, int w, int a, bool src_alpha, bool dst_alpha, const uint8 *s, uint8 *d) {
  // Mode 8 shares the default branch with mode 7 but forces the alpha byte to be written.
  if (mode == 8) w = 1;
  if (mode == 5) return;
  auto copy = [&](bool all) {
    for (int c = 0; c < (all ? 4 : 3); ++c) d[c] = s[c];
  };
  auto constant = [&](int aa, int n) {
    for (int c = 0; c < n; ++c) d[c] = uint8(rr(s[c] * aa + d[c] * (255 - aa)));
  };
  // The alpha byte is copied when the caller asks for it, or when neither bitmap has alpha and the
  // byte carries no meaning.
  auto mode0 = [&](int ww) { copy((!src_alpha && !dst_alpha) || ww == 1); };
  switch (mode) {
    case 0: mode0(w); return;
    case 1: for (int c = 0; c < (w ? 4 : 3); ++c) d[c] &= s[c]; return;
    case 2: for (int c = 0; c < (w ? 4 : 3); ++c) d[c] &= uint8(~s[c]); return;
    case 3: for (int c = 0; c < (w ? 4 : 3); ++c) d[c] ^= s[c]; return;
    case 4: for (int c = 0; c < (w ? 4 : 3); ++c) d[c] |= s[c]; return;
    case 6:
      if (a == 0) return;
      // Full alpha is a plain copy here. The rounded formula would turn 255 over 0 into 254.
      if (a == 255) return mode0(w);
      return constant(a, w ? 4 : 3);
    default:
      if (a == 0) return;
      // A source without alpha has no weight per pixel, so the constant alpha applies to the whole
      // rectangle.
      if (w == 0 && !src_alpha) {
        if (a == 255) return mode0(0);
        return constant(a, 3);
      }
      // The pixel's weight is its own alpha scaled by the constant one. An opaque pixel at 255
      // gets 254, and white over black then gives (255 * 254 + 128) >> 8 = 253.
      int e = rr(s[3] * a);
      for (int c = 0; c < 3; ++c) d[c] = uint8(rr(s[c] * e + d[c] * (255 - e)));
      // The colour loop stops before byte 3, so d[3] is still the old alpha. The source alpha is
      // scaled by the constant alpha, while the destination alpha is scaled by 255 - e.
      if (w) d[3] = uint8(rr(s[3] * a + d[3] * (255 - e)));
  }
}

TEST(Blend, DispatchFollowsModeTableAndFormulas) {
  // Crosses modes, alpha writing, both depths and four alphas. 0 and 255 take the shortcuts, while
  // 77 and 128 go through the formulas.
  for (int mode = 0; mode <= 8; ++mode)
    for (int w = 0; w <= 1; ++w)
      for (int depth : {24, 32})
        for (int dst_depth : {24, 32})
          for (int a : {0, 255, 77, 128}) {
            SD_BITMAP *src = create_bitmap(13, 5, 32);
            SD_BITMAP *dst = create_bitmap(17, 7, 32);
            for (int32 i = 0; i < src->buffer_size; ++i) src->pixels[i] = uint8(rnd(uint32(i)));
            // The added 999 gives the destination other bytes than the source, so a blend that
            // mixes up its inputs cannot pass unnoticed.
            for (int32 i = 0; i < dst->buffer_size; ++i) dst->pixels[i] = uint8(rnd(uint32(i) + 999));
            // The pixels keep the same four-byte layout for both depths; only the flag that the
            // dispatch reads is changed.
            src->has_alpha = depth == 32;
            dst->has_alpha = dst_depth == 32;
            std::vector<uint8> want(dst->pixels, dst->pixels + dst->buffer_size);
            // Placed at (3, 1) inside a 17 x 7 bitmap, so pixels lie around the rectangle. The
            // comparison covers the whole buffer and catches writes to them.
            SD_RECT dr = {3, 1, 16, 6}, sr = {0, 0, 13, 5};
            for (int y = 0; y < 5; ++y)
              for (int x = 0; x < 13; ++x)
                expect_pixel(mode, w, a, depth == 32, dst_depth == 32, src->pixels + y * src->pitch + x * 4,
                             &want[size_t((y + 1) * dst->pitch + (x + 3) * 4)]);
            EXPECT_EQ(_blend_bitmap(dst, src, &dr, &sr, a, mode, w), 0);
            EXPECT_EQ(0, std::memcmp(dst->pixels, want.data(), want.size()))
                << "mode " << mode << " w " << w << " depth " << depth << "/" << dst_depth << " a " << a;
            destroy_bitmap(src);
            destroy_bitmap(dst);
          }
}

// One source pixel blended onto one destination pixel, with the exact result as 0xAARRGGBB.
struct EdgeCase {
  const char *name;
  uint32 src, dst;
  int32 alpha, mode, write_alpha, src_depth;
  uint32 want;
};

TEST(Blend, EdgeCases) {
  // The rows pin the rounding. With a transparent source the destination is still scaled by 255 /
  // 256: C8 becomes (200 * 255 + 128) >> 8 = C7 and FF becomes FE, while 80 stays. In mode 6 at
  // 128, white over black gives 80 but black over white only 7F, since the other weight is 127.
  const EdgeCase cases[] = {
      {"white over black", 0xFFFFFFFF, 0xFF000000, 255, 7, 0, 32, 0xFFFDFDFD},
      {"white over black, mode 8", 0xFFFFFFFF, 0xFF000000, 255, 8, 0, 32, 0xFFFDFDFD},
      {"mode 8 over translucent", 0xFFFFFFFF, 0x10000000, 255, 8, 0, 32, 0xFEFDFDFD},
      {"white over black keeps alpha", 0xFFFFFFFF, 0x10000000, 255, 7, 0, 32, 0x10FDFDFD},
      {"alpha-0 source", 0x00000000, 0xFFC880FF, 255, 7, 0, 32, 0xFFC780FE},
      {"mode 6 at 128, black over white", 0xFF000000, 0xFFFFFFFF, 128, 6, 0, 32, 0xFF7F7F7F},
      {"mode 6 at 128, white over black", 0xFFFFFFFF, 0xFF000000, 128, 6, 0, 32, 0xFF808080},
      {"mode 6 at 255 copies colour", 0x20123456, 0xFF000000, 255, 6, 0, 32, 0xFF123456},
      {"mode 6 at 0 untouched", 0x20123456, 0xFF000000, 0, 6, 0, 32, 0xFF000000},
      {"depth-24 source at 255 copies", 0x00123456, 0x80ABCDEF, 255, 7, 0, 24, 0x80123456},
      {"mode 0 with write-alpha copies alpha", 0x20123456, 0xFF000000, 9, 0, 1, 32, 0x20123456},
      {"mode 0 keeps destination alpha", 0x20123456, 0xFF000000, 9, 0, 0, 32, 0xFF123456},
      {"mode 5 draws nothing", 0xFFFFFFFF, 0x01020304, 255, 5, 1, 32, 0x01020304},
  };
  for (const EdgeCase &c : cases) {
    SD_BITMAP *s = create_bitmap(1, 1, c.src_depth);
    SD_BITMAP *d = create_bitmap(1, 1, 32);
    set_bitmap_pixel_color(s, 0, 0, c.src);
    set_bitmap_pixel_color(d, 0, 0, c.dst);
    SD_RECT r = {0, 0, 1, 1};
    EXPECT_EQ(_blend_bitmap(d, s, &r, &r, c.alpha, c.mode, c.write_alpha), 0) << c.name;
    EXPECT_EQ(get_bitmap_pixel(d, 0, 0), c.want) << c.name;
    destroy_bitmap(s);
    destroy_bitmap(d);
  }
  SD_BITMAP *a = create_bitmap(4, 4, 24), *b = create_bitmap(4, 4, 24);
  set_bitmap_pixel_color(b, 0, 0, 0x11223344);
  SD_RECT whole = {0, 0, 4, 4}, smaller = {0, 0, 3, 4}, past = {1, 0, 5, 4}, empty = {1, 1, 1, 3};
  EXPECT_EQ(blend_bitmap(a, b, &whole, &whole, 255, 0), 0);
  EXPECT_EQ(get_bitmap_pixel(a, 0, 0), 0x11223344u);  // depth 24 both: alpha bytes copied too
  // Mode 0 refuses rectangles of different sizes. The mode 7 calls below return 0 for a rectangle
  // past the edge, an empty one and a null one, while an unknown mode or a null bitmap is an
  // error.
  EXPECT_EQ(blend_bitmap(a, b, &smaller, &whole, 255, 0), -1);
  EXPECT_EQ(blend_bitmap(a, b, &past, &whole, 255, 7), 0);
  EXPECT_EQ(blend_bitmap(a, b, &empty, &whole, 255, 7), 0);
  EXPECT_EQ(blend_bitmap(a, b, nullptr, &whole, 255, 7), 0);
  EXPECT_EQ(blend_bitmap(a, b, &whole, &whole, 255, 9), -1);
  EXPECT_EQ(blend_bitmap(nullptr, b, &whole, &whole, 255, 7), -1);
  destroy_bitmap(a);
  destroy_bitmap(b);
}

// Runs one kernel of each set on identical copies and compares the destinations.
struct Pair {
  // Only the two pointers that match kind are set. The s-prefixed ones come from the scalar set
  // and the v-prefixed ones from the vector set under test.
  const char *name;
  int kind;  // 0 plain, 1 alpha, 2 mask
  blend_plain_fn sp, vp;
  blend_alpha_fn sa, va;
  blend_mask_fn sm, vm;
  const char *set = "sse2";
};

// The vector sets this processor can run, each checked against the scalar one.
std::vector<const BLEND_KERNELS *> vector_sets() {
  // SSE2 is added without a check, but AVX2 needs one at run time, because executing its
  // instructions on a processor without them would end the test with an illegal instruction.
  std::vector<const BLEND_KERNELS *> sets{&g_blend_kernels_sse2};
  if (__builtin_cpu_supports("avx2")) sets.push_back(&g_blend_kernels_avx2);
  return sets;
}

std::vector<Pair> pairs_of(const BLEND_KERNELS &v) {
  const BLEND_KERNELS &s = g_blend_kernels_scalar;
  // The columns follow the fields of Pair, so a kernel's position has to agree with its kind; in
  // the wrong column run_pair would call a null pointer.
  return {
      {"copy", 0, s.copy, v.copy, nullptr, nullptr, nullptr, nullptr},
      {"and", 0, s.and_, v.and_, nullptr, nullptr, nullptr, nullptr},
      {"and_a", 0, s.and_a, v.and_a, nullptr, nullptr, nullptr, nullptr},
      {"erase", 0, s.erase, v.erase, nullptr, nullptr, nullptr, nullptr},
      {"erase_a", 0, s.erase_a, v.erase_a, nullptr, nullptr, nullptr, nullptr},
      {"invert", 0, s.invert, v.invert, nullptr, nullptr, nullptr, nullptr},
      {"invert_a", 0, s.invert_a, v.invert_a, nullptr, nullptr, nullptr, nullptr},
      {"paint", 0, s.paint, v.paint, nullptr, nullptr, nullptr, nullptr},
      {"paint_a", 0, s.paint_a, v.paint_a, nullptr, nullptr, nullptr, nullptr},
      {"const_alpha", 1, nullptr, nullptr, s.const_alpha, v.const_alpha, nullptr, nullptr},
      {"const_alpha_a", 1, nullptr, nullptr, s.const_alpha_a, v.const_alpha_a, nullptr, nullptr},
      {"src_alpha", 1, nullptr, nullptr, s.src_alpha, v.src_alpha, nullptr, nullptr},
      {"src_alpha_a", 1, nullptr, nullptr, s.src_alpha_a, v.src_alpha_a, nullptr, nullptr},
      {"instead", 2, nullptr, nullptr, nullptr, nullptr, s.instead, v.instead},
      {"instead_a", 2, nullptr, nullptr, nullptr, nullptr, s.instead_a, v.instead_a},
      {"attenunate", 2, nullptr, nullptr, nullptr, nullptr, s.attenunate, v.attenunate},
      {"attenunate_a", 2, nullptr, nullptr, nullptr, nullptr, s.attenunate_a, v.attenunate_a},
  };
}

std::vector<Pair> all_pairs() {
  std::vector<Pair> all;
  for (const BLEND_KERNELS *v : vector_sets())
    for (Pair p : pairs_of(*v)) {
      // The set is recognised by the address of its global table and used only to label failures.
      p.set = v == &g_blend_kernels_avx2 ? "avx2" : "sse2";
      all.push_back(p);
    }
  return all;
}

void run_pair(const Pair &p, bool vector_set, uint8 *d, const uint8 *s, int32 dp, int32 sp, int32 w,
              int32 h, int32 a, const uint8 *m, int32 mp) {
  // The kinds differ in signature: plain kernels take no alpha, and masked ones also need the mask
  // and its pitch.
  if (p.kind == 0) (vector_set ? p.vp : p.sp)(d, s, dp, sp, w, h);
  if (p.kind == 1) (vector_set ? p.va : p.sa)(d, s, dp, sp, w, h, a);
  if (p.kind == 2) (vector_set ? p.vm : p.sm)(d, s, dp, sp, w, h, a, m, mp);
}

// One long row of n pixels per set; src/dst/mask filled by the caller.
void compare_row(const Pair &p, const std::vector<uint8> &src, const std::vector<uint8> &dst,
                 const std::vector<uint8> &mask, int32 a) {
  int32 n = int32(dst.size() / 4);
  // Both runs get their own copy of the destination, since the kernels blend in place.
  std::vector<uint8> ds = dst, dv = dst;
  // With a height of 1 there is no second row to step to, so zero pitches are enough.
  run_pair(p, false, ds.data(), src.data(), 0, 0, n, 1, a, mask.data(), 0);
  run_pair(p, true, dv.data(), src.data(), 0, 0, n, 1, a, mask.data(), 0);
  // A fatal assertion in a helper leaves only the helper, so the caller's loops go on with the
  // next alpha or kernel.
  ASSERT_EQ(ds, dv) << p.set << " " << p.name << " a " << a;
}

TEST(BlendKernels, Sse2EqualsScalarExhaustively) {
  // 65536 pixels are 256 * 256, so one row can hold every pair of two byte values.
  std::vector<uint8> src(65536 * 4), dst(65536 * 4), mask(65536);
  // Constant alpha over every (s, d, a); bitwise and copy over every (s, d).
  for (int i = 0; i < 65536; ++i) {
    for (int c = 0; c < 4; ++c) {
      // The low byte of the index is the source and the high byte the destination: pixel 0x3A07
      // blends 07 over 3A. All four channels carry the same pair, so each lane sees every
      // combination.
      src[size_t(i * 4 + c)] = uint8(i & 255);
      dst[size_t(i * 4 + c)] = uint8(i >> 8);
    }
  }
  for (const Pair &p : all_pairs()) {
    if (p.kind == 0) compare_row(p, src, dst, mask, 0);
    // rfind with position 0 tests for a prefix, so this picks const_alpha and const_alpha_a.
    if (p.kind == 1 && std::string(p.name).rfind("const", 0) == 0)
      for (int a = 0; a < 256; ++a) compare_row(p, src, dst, mask, a);
  }
  // Source alpha over every (sa, a); colours and destination alpha varied per pixel.
  for (int i = 0; i < 65536; ++i) {
    uint32 r = rnd(uint32(i));
    src[size_t(i * 4)] = uint8(r);
    src[size_t(i * 4 + 1)] = uint8(r >> 8);
    src[size_t(i * 4 + 2)] = uint8(r >> 16);
    // Each source alpha turns up 256 times in the row, each time at a different index for the
    // colour generator.
    src[size_t(i * 4 + 3)] = uint8(i & 255);
    for (int c = 0; c < 4; ++c) dst[size_t(i * 4 + c)] = uint8(rnd(uint32(i) * 4 + uint32(c) + 7));
  }
  for (const Pair &p : all_pairs())
    if (p.kind == 1 && std::string(p.name).rfind("src", 0) == 0)
      for (int a = 0; a < 256; ++a) compare_row(p, src, dst, mask, a);
  // For each weight: every (s, d, da) pair, with sa fixed to reach that weight at a = 255.
  for (int sa = 0; sa < 256; ++sa) {
    // At a = 255 the weight (sa * 255 + 128) >> 8 equals sa up to 128 and sa - 1 above that, so
    // the outer loop covers the weights 0 to 254.
    for (int i = 0; i < 65536; ++i) {
      for (int c = 0; c < 3; ++c) src[size_t(i * 4 + c)] = uint8(i & 255);
      src[size_t(i * 4 + 3)] = uint8(sa);
      for (int c = 0; c < 4; ++c) dst[size_t(i * 4 + c)] = uint8(i >> 8);
    }
    for (const Pair &p : all_pairs())
      if (p.kind == 1 && std::string(p.name).rfind("src", 0) == 0) compare_row(p, src, dst, mask, 255);
  }
  // Masked kernels over every (m, a, sa), colours and destination varied per pixel.
  for (int i = 0; i < 65536; ++i) {
    uint32 r = rnd(uint32(i) + 12345);
    src[size_t(i * 4)] = uint8(r);
    src[size_t(i * 4 + 1)] = uint8(r >> 8);
    src[size_t(i * 4 + 2)] = uint8(r >> 16);
    // Source alpha is the high byte of the index and the mask the low byte, so one row holds every
    // pair of them and the loop over a adds the third value.
    src[size_t(i * 4 + 3)] = uint8(i >> 8);
    mask[size_t(i)] = uint8(i & 255);
    for (int c = 0; c < 4; ++c) dst[size_t(i * 4 + c)] = uint8(rnd(uint32(i) * 4 + uint32(c)));
  }
  for (const Pair &p : all_pairs())
    if (p.kind == 2)
      for (int a = 0; a < 256; ++a) compare_row(p, src, dst, mask, a);
}

// Widths 0-67 at start offsets 0-7 with odd pitches: every byte outside the rectangle keeps its
// canary value and the inside equals the scalar result.
TEST(BlendKernels, RowEdgesAndCanaries) {
  const int32 h = 3;
  // A fixed seed keeps the buffers the same from run to run.
  std::mt19937 gen(7);
  for (const Pair &p : all_pairs()) {
    for (int32 w = 0; w <= 67; ++w) {
      for (int32 off = 0; off < 8; ++off) {
        // Each pitch leaves spare bytes after the row, and the three differ, so using one buffer's
        // pitch for another would shift the rows and show up.
        int32 dp = (w + off + 3) * 4 + 4, sp = (w + off + 1) * 4 + 12, mp = w + off + 5;
        // Two extra rows leave one untouched row above the rectangle and one below it.
        std::vector<uint8> dbuf(size_t(dp * (h + 2))), sbuf(size_t(sp * (h + 2))), mbuf(size_t(mp * (h + 2)));
        for (auto &b : dbuf) b = uint8(gen());
        for (auto &b : sbuf) b = uint8(gen());
        for (auto &b : mbuf) b = uint8(gen());
        std::vector<uint8> ds = dbuf, dv = dbuf;
        // Starts one row down and off pixels in. The source begins one pixel further than the
        // destination, so the two meet register boundaries at different points.
        size_t d0 = size_t(dp + off * 4), s0 = size_t(sp + off * 4 + 4), m0 = size_t(mp + off);
        run_pair(p, false, ds.data() + d0, sbuf.data() + s0, dp, sp, w, h, 200, mbuf.data() + m0, mp);
        run_pair(p, true, dv.data() + d0, sbuf.data() + s0, dp, sp, w, h, 200, mbuf.data() + m0, mp);
        ASSERT_EQ(ds, dv) << p.set << " " << p.name << " w " << w << " off " << off;
        for (size_t i = 0; i < dbuf.size(); ++i) {
          // Turns the byte index into a row and a byte column. With off 2 and width 5 the inside
          // is bytes 8 to 27 of rows 1 to 3.
          size_t row = i / size_t(dp), col = i % size_t(dp);
          bool inside = row >= 1 && row <= size_t(h) && col >= size_t(off * 4) && col < size_t((off + w) * 4);
          if (!inside) {
            // Compares with the original bytes, not the scalar result, because an overrun shared
            // by both sets would pass the check above.
            ASSERT_EQ(dv[i], dbuf[i]) << p.set << " " << p.name << " byte " << i;
          }
        }
      }
    }
  }
}

// Rectangles flush against the end of exactly sized heap blocks: ASan reports any over-read.
// Blocks end exactly at the rows: ASan catches a read or write past them, and every build checks
// that the vector set's tail handling gives the scalar set's pixels.
TEST(BlendKernels, FlushAgainstAllocationEndMatchesScalar) {
  for (const Pair &p : all_pairs()) {
    // The widths lie on and beside multiples of 4, the pixels in a 16-byte register, and include
    // one and two full 32-byte registers with and without a tail.
    for (int32 w : {1, 3, 4, 5, 13, 16}) {
      // Two tightly packed rows, so the last pixel of the second one ends the block.
      const size_t bytes = size_t(w) * 4 * 2;
      uint8 *ds = static_cast<uint8 *>(std::malloc(bytes));
      uint8 *dv = static_cast<uint8 *>(std::malloc(bytes));
      uint8 *s = static_cast<uint8 *>(std::malloc(bytes));
      uint8 *m = static_cast<uint8 *>(std::malloc(size_t(w) * 2));
      for (size_t i = 0; i < bytes; ++i) {
        // Both destinations start with the same bytes. The narrowing wraps the values at 256,
        // which spreads them over the range.
        ds[i] = dv[i] = uint8(0x40 + i * 7);
        s[i] = uint8(0xC0 - i * 5);
      }
      for (size_t i = 0; i < size_t(w) * 2; ++i) m[i] = uint8(i * 37);
      run_pair(p, false, ds, s, w * 4, w * 4, w, 2, 200, m, w);
      run_pair(p, true, dv, s, w * 4, w * 4, w, 2, 200, m, w);
      EXPECT_EQ(0, std::memcmp(ds, dv, bytes)) << p.set << " " << p.name << " width " << w;
      std::free(ds);
      std::free(dv);
      std::free(s);
      std::free(m);
    }
  }
}

TEST(Blend, MaskedRoad) {
  // Equal seeds give equal pixels, so calling it twice with one seed yields two identical
  // destinations for comparing two routes.
  auto make = [](int32 w, int32 h, uint32 seed) {
    SD_BITMAP *b = create_bitmap(w, h, 32);
    for (int32 i = 0; i < b->buffer_size; ++i) b->pixels[i] = uint8(rnd(uint32(i) + seed));
    return b;
  };
  SD_MASK *mask = create_mask();
  mask->width = 20;
  mask->height = 20;
  // The mask bytes belong to the local vector, so the mask must not free them.
  mask->own = 0;
  std::vector<uint8> bytes(400);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8(rnd(uint32(i) + 5));
  mask->bytes = bytes.data();
  mask->byte_count = 400;

  // Through a clip_mask view and through a copy of the same bytes: same pixels.
  SD_RECT part = {3, 4, 15, 14};
  SD_MASK *view = clip_mask(mask, &part);
  ASSERT_NE(view, nullptr);
  // No pitch is set on the parent in this test, yet the view gets 20, the parent's row length, so
  // it steps over the parent's bytes correctly.
  EXPECT_EQ(view->pitch, 20);
  std::vector<uint8> copied(120);
  // Row y of the copy starts at parent byte (y + 4) * 20 + 3, so the first one starts at 83.
  for (int y = 0; y < 10; ++y) std::memcpy(&copied[size_t(y * 12)], &bytes[size_t((y + 4) * 20 + 3)], 12);
  SD_MASK flat = {12, 10, copied.data(), 0, 120, 0};
  for (int32 mode : {0, 1}) {
    for (int32 w : {0, 1}) {
      SD_BITMAP *src = make(12, 10, 1);
      SD_BITMAP *d1 = make(12, 10, 2), *d2 = make(12, 10, 2);
      SD_RECT r = {0, 0, 12, 10}, clip = {0, 0, 12, 10};
      // The clip rectangle is relative to the mask it is used with: it starts at (0, 0) for the
      // view and the flat copy, but at (3, 4) for the parent further down.
      SD_BLEND_MASK bm1 = {view, nullptr, &clip, mode}, bm2 = {&flat, nullptr, &clip, mode};
      EXPECT_EQ(blend_bitmap_ex(d1, src, &r, &r, 200, 7, w, &bm1), 0);
      EXPECT_EQ(blend_bitmap_ex(d2, src, &r, &r, 200, 7, w, &bm2), 0);
      EXPECT_EQ(0, std::memcmp(d1->pixels, d2->pixels, size_t(d1->buffer_size)));
      // The same rows read straight from the parent with the clip rectangle.
      SD_BITMAP *d3 = make(12, 10, 2);
      SD_BLEND_MASK bm3 = {mask, nullptr, &part, mode};
      EXPECT_EQ(blend_bitmap_ex(d3, src, &r, &r, 200, 7, w, &bm3), 0);
      EXPECT_EQ(0, std::memcmp(d1->pixels, d3->pixels, size_t(d1->buffer_size)));
      for (SD_BITMAP *b : {src, d1, d2, d3}) destroy_bitmap(b);
    }
  }

  // Every failed condition falls back to _blend_bitmap with the same arguments.
  SD_RECT good = {0, 0, 8, 8}, empty = {2, 2, 2, 8}, outside = {15, 0, 25, 8};
  SD_BLEND_MASK no_mask = {nullptr, nullptr, &good, 1}, no_clip = {mask, nullptr, nullptr, 1},
                empty_clip = {mask, nullptr, &empty, 1}, out_clip = {mask, nullptr, &outside, 1},
                ok = {mask, nullptr, &good, 1};
  // The last two rows have a usable mask but modes 8 and 6, which shows that neither of them takes
  // the masked road.
  struct Fallback {
    const SD_BLEND_MASK *bm;
    int32 mode;
  } fallbacks[] = {{nullptr, 7}, {&no_mask, 7}, {&no_clip, 7}, {&empty_clip, 7}, {&out_clip, 7}, {&ok, 8}, {&ok, 6}};
  for (const Fallback &f : fallbacks) {
    SD_BITMAP *src = make(8, 8, 3), *d1 = make(8, 8, 4), *d2 = make(8, 8, 4);
    SD_RECT r = {0, 0, 8, 8};
    EXPECT_EQ(blend_bitmap_ex(d1, src, &r, &r, 150, f.mode, 0, f.bm), 0);
    EXPECT_EQ(_blend_bitmap(d2, src, &r, &r, 150, f.mode, 0), 0);
    EXPECT_EQ(0, std::memcmp(d1->pixels, d2->pixels, size_t(d1->buffer_size))) << f.mode;
    for (SD_BITMAP *b : {src, d1, d2}) destroy_bitmap(b);
  }

  // Attenuate with mask 0 equals an alpha-0 source in mode 7.
  SD_BITMAP *src = make(4, 1, 6), *d1 = make(4, 1, 8), *d2 = make(4, 1, 8), *zero_src = make(4, 1, 6);
  set_bitmap_alpha(zero_src, 0);
  uint8 zeros[4] = {0, 0, 0, 0};
  SD_MASK zm = {4, 1, zeros, 0, 4, 4};
  SD_RECT r4 = {0, 0, 4, 1};
  SD_BLEND_MASK att = {&zm, nullptr, &r4, 1};
  blend_bitmap_ex(d1, src, &r4, &r4, 255, 7, 0, &att);
  blend_bitmap(d2, zero_src, &r4, &r4, 255, 7);
  // Only the colour bytes are compared. A weight of 0 does not leave them untouched: the rounding
  // still turns FF into FE on both routes.
  for (int32 x = 0; x < 4; ++x) EXPECT_EQ(get_bitmap_pixel(d1, x, 0) & 0xFFFFFF, get_bitmap_pixel(d2, x, 0) & 0xFFFFFF);

  // A source smaller than the destination changes only the common part.
  SD_BITMAP *small = make(3, 2, 9), *big = make(6, 5, 10);
  std::vector<uint8> before(big->pixels, big->pixels + big->buffer_size);
  // The destination offers 5 x 4 pixels and the source only 3 x 2, so just columns 1 to 3 and rows
  // 1 to 2 may change.
  SD_RECT dr = {1, 1, 6, 5}, sr = {0, 0, 3, 2};
  SD_RECT mclip = {0, 0, 6, 6};
  SD_BLEND_MASK mm = {mask, nullptr, &mclip, 1};
  for (int pass = 0; pass < 2; ++pass) {
    // Restores the destination so that the masked pass starts from the same pixels as the plain
    // one.
    std::memcpy(big->pixels, before.data(), before.size());
    if (pass == 0) blend_bitmap(big, small, &dr, &sr, 200, 7);
    else blend_bitmap_ex(big, small, &dr, &sr, 200, 7, 0, &mm);
    for (int32 y = 0; y < 5; ++y)
      for (int32 x = 0; x < 6; ++x) {
        bool common = x >= 1 && x < 4 && y >= 1 && y < 3;
        if (!common) {
          // A row of the big bitmap is 6 * 4 = 24 bytes, and all four bytes of a pixel outside the
          // common part must be unchanged.
          EXPECT_EQ(0, std::memcmp(big->pixels + y * 24 + x * 4, &before[size_t(y * 24 + x * 4)], 4));
        }
      }
  }
  for (SD_BITMAP *b : {src, d1, d2, zero_src, small, big}) destroy_bitmap(b);
  // The view reads the parent's bytes, so it is released first.
  destroy_mask(view);
  destroy_mask(mask);
}

}  // namespace
