// Textures: split lines, and where every destination pixel of a 3-, 5- or 9-part texture came from.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "graphics/pixels/blend.h"
#include "graphics/pixels/drawing.h"
#include "graphics/pixels/texture.h"
#include "support/coord_image.h"

namespace {

using lumeo_test::coord_decode;
using lumeo_test::coord_pixel;

// An image whose pixels encode (x, y), with magenta split columns and rows.
SD_BITMAP *split_image(int32 w, int32 h, std::vector<int32> cols, std::vector<int32> rows) {
  SD_BITMAP *b = create_bitmap(w, h, 32);
  for (int32 y = 0; y < h; ++y)
    for (int32 x = 0; x < w; ++x) set_bitmap_pixel_color(b, x, y, coord_pixel(x, y));
  for (int32 c : cols)
    for (int32 y = 0; y < h; ++y) set_bitmap_pixel_color(b, c, y, TEXTURE_SPLIT_COLOR);
  for (int32 r : rows)
    for (int32 x = 0; x < w; ++x) set_bitmap_pixel_color(b, x, r, TEXTURE_SPLIT_COLOR);
  return b;
}

// A part file's bitmap: the rectangle of a coordinate image.
SD_BITMAP *part_of(SD_BITMAP *img, SD_RECT r) {
  SD_BITMAP *p = create_bitmap(r.right - r.left, r.bottom - r.top, 32);
  SD_RECT whole = {0, 0, p->width, p->height};
  copy_bitmap(p, img, &whole, &r);
  return p;
}

// One axis: a fixed head of length a (source from s_head), a stretched middle of source [m0, m1),
// a fixed tail of length b starting at source s_tail, over a target of length len.
struct Axis {
  int32 a, m0, m1, b, s_tail, len;
  int32 map(int32 c) const {
    if (c < a) return c;
    if (c >= len - b) return s_tail + (c - (len - b));
    return m0 + int32(int64(m1 - m0) * (c - a) / (len - a - b));
  }
};

void expect_mapping(const SD_BITMAP *dst, const Axis &ax, const Axis &ay, const char *name) {
  for (int32 y = 0; y < dst->height; ++y)
    for (int32 x = 0; x < dst->width; ++x) {
      int sx, sy;
      uint32 word = get_bitmap_pixel(dst, x, y);
      ASSERT_NE(word, TEXTURE_SPLIT_COLOR) << name;
      ASSERT_TRUE(coord_decode(word, &sx, &sy)) << name << " at " << x << "," << y;
      ASSERT_EQ(sx, ax.map(x)) << name << " x at " << x << "," << y;
      ASSERT_EQ(sy, ay.map(y)) << name << " y at " << x << "," << y;
    }
}

TEXTURE *copy_mode(TEXTURE *t) {
  t->blend_mode = BLEND_COPY;  // exact bytes, so every pixel decodes
  return t;
}

TEST(Texture, SplitLinesAndThreeParts) {
  SD_BITMAP *img = split_image(21, 10, {5, 15}, {});
  TEXTURE *t = create_texture_from_bitmap(img, TEXTURE_STYLE_H3);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->blend_mode, 7);
  EXPECT_EQ(get_texture_size(t), 21 * 4 * 10);
  copy_mode(t);
  SD_BITMAP *dst = create_bitmap(100, 10, 32);
  SD_RECT r = {0, 0, 100, 10};
  EXPECT_EQ(rend_texture_to_bitmap(dst, t, &r), 1);
  expect_mapping(dst, {5, 6, 15, 5, 16, 100}, {0, 0, 10, 0, 0, 10}, "style 1");

  // Too narrow draws nothing; a taller target gets the image's own height from its top.
  SD_BITMAP *narrow = create_bitmap(11, 30, 32);
  SD_RECT nr = {0, 0, 11, 30};
  rend_texture_to_bitmap(narrow, t, &nr);
  EXPECT_EQ(get_bitmap_pixel(narrow, 0, 0), 0xFF000000u);
  SD_RECT tall = {0, 0, 11, 30};
  SD_BITMAP *wide = create_bitmap(12, 30, 32);
  tall.right = 12;
  rend_texture_to_bitmap(wide, t, &tall);
  EXPECT_NE(get_bitmap_pixel(wide, 0, 9), 0xFF000000u);
  EXPECT_EQ(get_bitmap_pixel(wide, 0, 10), 0xFF000000u);
  destroy_texture(t);

  // One magenta column, or a column broken by one pixel, is not enough.
  SD_BITMAP *one = split_image(21, 10, {5}, {});
  EXPECT_EQ(create_texture_from_bitmap(one, TEXTURE_STYLE_H3), nullptr);
  SD_BITMAP *broken = split_image(21, 10, {5, 15}, {});
  set_bitmap_pixel_color(broken, 15, 7, 0xFF000000u);
  EXPECT_EQ(create_texture_from_bitmap(broken, TEXTURE_STYLE_H3), nullptr);
  EXPECT_EQ(create_texture_from_bitmap(nullptr, TEXTURE_STYLE_H3), nullptr);
  EXPECT_EQ(rend_texture_to_bitmap(nullptr, t, &r), 0);
  for (SD_BITMAP *b : {dst, narrow, wide, one, broken}) destroy_bitmap(b);

  // Stacked, from one image and from part files.
  SD_BITMAP *col = split_image(6, 20, {}, {4, 12});
  SD_BITMAP *plain = split_image(6, 20, {}, {});
  TEXTURE *v = copy_mode(create_texture_from_bitmap(col, TEXTURE_STYLE_V3));
  TEXTURE *vp = copy_mode(create_texture_ex(TEXTURE_STYLE_V3));
  vp->parts[0] = part_of(plain, {0, 0, 6, 4});
  vp->parts[1] = part_of(plain, {0, 5, 6, 12});
  vp->parts[2] = part_of(plain, {0, 13, 6, 20});
  for (TEXTURE *tx : {v, vp}) {
    SD_BITMAP *d = create_bitmap(6, 50, 32);
    SD_RECT rr = {0, 0, 6, 50};
    rend_texture_to_bitmap(d, tx, &rr);
    expect_mapping(d, {0, 0, 6, 0, 0, 6}, {4, 5, 12, 7, 13, 50}, "style 2");
    destroy_bitmap(d);
  }
  destroy_texture(v);
  destroy_texture(vp);
  destroy_bitmap(plain);
}

TEST(Texture, FiveParts) {
  // One image 40 wide: splits 5, 12, 20, 30; middle spans 6-11 and 21-29.
  SD_BITMAP *img = split_image(40, 6, {5, 12, 20, 30}, {});
  TEXTURE *t = copy_mode(create_texture_from_bitmap(img, TEXTURE_STYLE_H5));
  ASSERT_NE(t, nullptr);
  SD_BITMAP *dst = create_bitmap(120, 6, 32);
  SD_RECT r = {0, 0, 120, 6};
  rend_texture_to_bitmap(dst, t, &r);
  // E = 5 + 8 + 10 = 23; split x = 5 + 8 + 7 * 97 / 17 = 52.
  const int32 split = 5 + 8 + 7 * 97 / 17;
  SD_RECT lr = {0, 0, split, 6}, rr = {split, 0, 120, 6};
  SD_BITMAP *left = clip_bitmap(dst, &lr);
  SD_BITMAP *right = clip_bitmap(dst, &rr);
  expect_mapping(left, {5, 6, 12, 7, 13, split}, {0, 0, 6, 0, 0, 6}, "five, first group");
  for (int32 x = 0; x < right->width; ++x) {
    int sx, sy;
    coord_decode(get_bitmap_pixel(right, x, 0), &sx, &sy);
    Axis ax = {0, 21, 30, 9, 31, right->width};
    EXPECT_EQ(sx, ax.map(x)) << x;
  }
  destroy_bitmap(left);
  destroy_bitmap(right);
  destroy_texture(t);

  // Separate parts: w1 = 10, w3 = 30 share 40 extra pixels 10 : 30.
  SD_BITMAP *plain = split_image(100, 4, {}, {});
  TEXTURE *p = copy_mode(create_texture_ex(TEXTURE_STYLE_H5));
  const int32 widths[] = {4, 10, 6, 30, 8};
  int32 at = 0;
  for (int i = 0; i < 5; ++i) {
    p->parts[i] = part_of(plain, {at, 0, at + widths[i], 4});
    at += widths[i];
  }
  SD_RECT pr = {0, 0, 58, 4};  // 18 fixed + 40 extra
  rend_texture_to_bitmap(dst, p, &pr);
  int sx, sy;
  coord_decode(get_bitmap_pixel(dst, 13, 0), &sx, &sy);
  EXPECT_EQ(sx, 13);  // P1 spans 4..13 (10 pixels), then P2 at 14..19
  coord_decode(get_bitmap_pixel(dst, 14, 0), &sx, &sy);
  EXPECT_EQ(sx, 14);
  coord_decode(get_bitmap_pixel(dst, 49, 0), &sx, &sy);
  EXPECT_EQ(sx, 49);  // P3 spans 20..49 (30 pixels)
  destroy_texture(p);

  // Middle parts of no width: nothing drawn, no division by zero.
  TEXTURE *z = copy_mode(create_texture_ex(TEXTURE_STYLE_V5));
  z->parts[0] = part_of(plain, {0, 0, 4, 2});
  z->parts[2] = part_of(plain, {0, 0, 4, 2});
  z->parts[4] = part_of(plain, {0, 0, 4, 2});
  SD_BITMAP *clean = create_bitmap(8, 40, 32);
  SD_RECT zr = {0, 0, 8, 40};
  EXPECT_EQ(rend_texture_to_bitmap(clean, z, &zr), 1);
  for (int32 y = 0; y < 40; ++y) EXPECT_EQ(get_bitmap_pixel(clean, 0, y), 0xFF000000u);
  destroy_texture(z);
  destroy_bitmap(clean);
  destroy_bitmap(plain);
  destroy_bitmap(dst);
}

TEST(Texture, NinePartsAndClearing) {
  SD_BITMAP *img = split_image(21, 15, {5, 15}, {4, 10});
  SD_BITMAP *plain = split_image(21, 15, {}, {});
  TEXTURE *one = copy_mode(create_texture_from_bitmap(img, TEXTURE_STYLE_9));
  ASSERT_NE(one, nullptr);
  TEXTURE *files = copy_mode(create_texture_ex(TEXTURE_STYLE_9));
  const int32 xs[] = {0, 5, 6, 15, 16, 21}, ys[] = {0, 4, 5, 10, 11, 15};
  for (int i = 0; i < 9; ++i)
    files->parts[i] = part_of(plain, {xs[(i % 3) * 2], ys[(i / 3) * 2], xs[(i % 3) * 2 + 1], ys[(i / 3) * 2 + 1]});
  EXPECT_EQ(get_texture_size(files), 21 * 15 * 4 - (2 * 15 + 2 * 21 - 4) * 4);
  for (TEXTURE *t : {one, files}) {
    SD_BITMAP *dst = create_bitmap(60, 40, 32);
    SD_RECT r = {0, 0, 60, 40};
    rend_texture_to_bitmap(dst, t, &r);
    expect_mapping(dst, {5, 6, 15, 5, 16, 60}, {4, 5, 10, 4, 11, 40}, t->per_part ? "nine, files" : "nine, image");
    // Past the bitmap's edges: the visible part equals the same pixels of a full drawing.
    SD_BITMAP *cut = create_bitmap(40, 30, 32);
    SD_RECT shifted = {-20, -10, 40, 30};
    rend_texture_to_bitmap(cut, t, &shifted);
    for (int32 y = 0; y < 30; ++y)
      for (int32 x = 0; x < 40; ++x) ASSERT_EQ(get_bitmap_pixel(cut, x, y), get_bitmap_pixel(dst, x + 20, y + 10));
    destroy_bitmap(cut);
    destroy_bitmap(dst);
  }

  // 10 x 10 corners into 15 x 40: nothing.
  TEXTURE *corners = copy_mode(create_texture_ex(TEXTURE_STYLE_9));
  for (int i : {0, 2, 6, 8}) corners->parts[i] = part_of(plain, {0, 0, 10, 10});
  SD_BITMAP *small = create_bitmap(15, 40, 32);
  SD_RECT sr = {0, 0, 15, 40};
  rend_texture_to_bitmap(small, corners, &sr);
  for (int32 y = 0; y < 40; ++y)
    for (int32 x = 0; x < 15; ++x) ASSERT_EQ(get_bitmap_pixel(small, x, y), 0xFF000000u);

  // Mode 8 clears the target first: transparent parts leave holes, outside stays.
  TEXTURE *holes = create_texture_ex(TEXTURE_STYLE_H3);
  holes->blend_mode = BLEND_SRC_ALPHA_WRITE;
  holes->parts[0] = create_bitmap(2, 2, 32);
  set_bitmap_alpha(holes->parts[0], 0);
  graphic_fill_bitmap(small, 0xFF336699u, nullptr);
  SD_RECT hr = {1, 1, 9, 5};
  rend_texture_to_bitmap(small, holes, &hr);
  EXPECT_EQ(get_bitmap_pixel(small, 1, 1), 0u);
  EXPECT_EQ(get_bitmap_pixel(small, 8, 4), 0u);
  EXPECT_EQ(get_bitmap_pixel(small, 0, 0), 0xFF336699u);
  EXPECT_EQ(get_bitmap_pixel(small, 9, 5), 0xFF336699u);
  destroy_texture(holes);
  destroy_texture(corners);
  destroy_texture(one);
  destroy_texture(files);
  destroy_bitmap(small);
  destroy_bitmap(plain);
}

}  // namespace
