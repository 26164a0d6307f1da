// Bitmap records, views, copies and stretching.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/pixels/bitmap.h"

namespace {

// Gives each pixel its own value while x stays below 4096, so a read from the wrong place shows
// up. Pixel (3, 2) becomes 0x2003A.
void fill_pattern(SD_BITMAP *b) {
  for (int32 y = 0; y < b->height; ++y)
    for (int32 x = 0; x < b->width; ++x) set_bitmap_pixel_color(b, x, y, uint32(y << 16 | x << 4 | 0xA));
}

TEST(Bitmap, CreationViewsAndPixels) {
  // The total is a global shared by all bitmaps, so the tests compare differences from this
  // starting value.
  int32 start = total_bitmap_size;
  SD_BITMAP *b32 = create_bitmap(4, 3, 32);
  SD_BITMAP *b24 = create_bitmap(4, 3, 24);
  ASSERT_TRUE(b32 && b24);
  EXPECT_EQ(b32->buffer_size, 48);
  // Depth 24 also stores four bytes per pixel, so both bitmaps take 4 * 3 * 4 = 48 bytes.
  EXPECT_EQ(total_bitmap_size - start, 96);
  for (int32 y = 0; y < 3; ++y)
    for (int32 x = 0; x < 4; ++x) {
      // A new depth-32 bitmap starts as opaque black, while a depth-24 one is zero in all four
      // bytes.
      EXPECT_EQ(get_bitmap_pixel(b32, x, y), 0xFF000000u);
      EXPECT_EQ(get_bitmap_pixel(b24, x, y), 0u);
    }
  EXPECT_EQ(get_bitmap_depth(b32), 32);
  EXPECT_EQ(get_bitmap_depth(b24), 24);

  // The large sizes overflow a 32-bit byte count. 32768 x 32769 is the sly one: times 4 it wraps
  // to 131072, which looks like a valid small buffer.
  struct Bad {
    int32 w, h;
  } bad[] = {{0, 3}, {3, -1}, {65536, 65536}, {32768, 32769}, {INT32_MAX, 1}};
  for (const Bad &c : bad) EXPECT_EQ(create_bitmap(c.w, c.h, 32), nullptr) << c.w << "x" << c.h;
  EXPECT_EQ(get_bitmap_width(nullptr), -1);
  EXPECT_EQ(get_bitmap_depth(nullptr), -1);
  SD_RECT r;
  // A null bitmap still counts as success and fills the rectangle with -1; only a null output
  // pointer is an error.
  EXPECT_EQ(get_bitmap_rect(nullptr, &r), 0);
  EXPECT_EQ(r.right, -1);
  EXPECT_EQ(get_bitmap_rect(b32, nullptr), -1);

  uint8 raw[4] = {0x11, 0x22, 0x33, 0x44};
  SD_BITMAP *rgba = create_bitmap_bind(1, 1, 4, raw);
  rgba->color_type = BITMAP_ORDER_RGBA;
  // Memory order is R, G, B, A, so the bytes 11 22 33 44 read back as alpha 44 and colour 112233.
  // The conversion below goes the other way, to the little-endian word holding those bytes.
  EXPECT_EQ(get_bitmap_pixel(rgba, 0, 0), 0x44112233u);
  EXPECT_EQ(convert_color_to_bitmap_color(rgba, 0x44112233u), 0x44332211u);
  destroy_bitmap(rgba);

  SD_BITMAP *p = create_bitmap(4, 4, 32);
  SD_RECT in = {1, 1, 3, 3};
  SD_BITMAP *view = clip_bitmap(p, &in);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->width, 2);
  EXPECT_EQ(view->height, 2);
  // A view shares its parent's rows, so its pitch is the parent's 4 * 4 bytes and not its own 2 *
  // 4.
  EXPECT_EQ(view->pitch, 16);
  EXPECT_EQ(set_bitmap_pixel_color(view, 0, 0, 0x12345678u), 0);
  EXPECT_EQ(get_bitmap_pixel(p, 1, 1), 0x12345678u);
  // Column 2 exists in the parent but lies outside the two-pixel view, so the write is refused.
  EXPECT_EQ(set_bitmap_pixel_color(view, 2, 0, 1), 1);
  // In order: past the right edge, negative left, zero width, past the bottom.
  SD_RECT bad_rects[] = {{1, 1, 5, 3}, {-1, 0, 2, 2}, {1, 1, 1, 3}, {0, 2, 4, 5}};
  for (const SD_RECT &br : bad_rects) EXPECT_EQ(clip_bitmap(p, &br), nullptr);
  int32 before = total_bitmap_size;
  SD_SIZE sz = {1, 1};
  // The view's pixels belong to the parent, so it cannot be given another buffer.
  EXPECT_EQ(resize_bitmap(view, &sz), 1);
  EXPECT_EQ(destroy_bitmap(view), 0);
  EXPECT_EQ(total_bitmap_size, before);  // views are not counted
  destroy_bitmap(p);
  destroy_bitmap(b32);
  destroy_bitmap(b24);
  EXPECT_EQ(total_bitmap_size, start);
  EXPECT_EQ(destroy_bitmap(nullptr), -1);
}

TEST(Bitmap, ResizeKeepsOrReplacesBuffer) {
  int32 start = total_bitmap_size;
  SD_BITMAP *b = create_bitmap(100, 100, 32);
  SD_SIZE smaller = {50, 50}, larger = {200, 200}, bad = {0, 10}, huge = {65536, 65536};
  EXPECT_EQ(resize_bitmap(b, &smaller), 0);
  // The smaller image fits the old buffer, so the buffer stays at 100 * 100 * 4 bytes and only the
  // pitch shrinks, to 50 * 4.
  EXPECT_EQ(b->buffer_size, 40000);
  EXPECT_EQ(b->pitch, 200);
  EXPECT_EQ(get_bitmap_pixel(b, 49, 49), 0xFF000000u);  // not cleared
  EXPECT_EQ(resize_bitmap(b, &larger), 0);
  // 200 * 200 * 4 exceeds the old 40000 bytes, so a new zeroed buffer replaces it. The total below
  // must also have given the old 40000 back.
  EXPECT_EQ(b->buffer_size, 160000);
  EXPECT_EQ(get_bitmap_pixel(b, 199, 199), 0u);
  EXPECT_EQ(total_bitmap_size - start, 160000);
  EXPECT_EQ(resize_bitmap(b, &bad), 1);
  EXPECT_EQ(resize_bitmap(b, &huge), 1);
  // A refused resize leaves the earlier size in place.
  EXPECT_EQ(b->width, 200);
  EXPECT_EQ(resize_bitmap(b, nullptr), 1);
  destroy_bitmap(b);
  EXPECT_EQ(total_bitmap_size, start);
}

// Overlapping copies within one bitmap equal moving each row through a copy of the whole image.
TEST(Bitmap, CopyOverlapsMatchReference) {
  struct Case {
    SD_RECT src, dst;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {0, 5, 10, 15}},  // source above
      {{0, 5, 10, 15}, {0, 0, 10, 10}},  // source below
      {{5, 0, 15, 10}, {0, 0, 10, 10}},  // same rows, moved left
      {{0, 0, 10, 10}, {5, 0, 15, 10}},  // same rows, moved right
      {{2, 3, 9, 12}, {4, 1, 11, 10}},   // diagonal
      {{3, 3, 8, 8}, {3, 3, 8, 8}},      // identical
  };
  for (const Case &c : cases) {
    SD_BITMAP *b = create_bitmap(16, 16, 32);
    fill_pattern(b);
    std::vector<uint8> before(b->pixels, b->pixels + b->buffer_size);
    std::vector<uint8> want = before;
    int32 w = c.src.right - c.src.left;
    // Builds the expected image from the untouched snapshot, so overlap cannot affect it. A row
    // takes 16 * 4 = 64 bytes. In the first case a plain top-down copy would overwrite rows 5 to 9
    // before reading them.
    for (int32 y = 0; y < c.src.bottom - c.src.top; ++y)
      std::memmove(&want[size_t((c.dst.top + y) * 64 + c.dst.left * 4)],
                   &before[size_t((c.src.top + y) * 64 + c.src.left * 4)], size_t(w) * 4);
    EXPECT_EQ(copy_bitmap(b, b, &c.dst, &c.src), 0);
    // Compares the whole buffer, so stray writes outside the destination are caught as well.
    EXPECT_EQ(0, std::memcmp(b->pixels, want.data(), want.size())) << c.src.left << "," << c.src.top;
    destroy_bitmap(b);
  }
  SD_BITMAP *a = create_bitmap(12, 12, 32);
  // The first destination has 9 rows for 10 source rows, and the other reaches 15 in a 12-pixel
  // bitmap. Both are refused rather than clipped.
  SD_RECT s = {0, 0, 10, 10}, d = {0, 0, 10, 9}, outside = {5, 5, 15, 15};
  EXPECT_EQ(copy_bitmap(a, a, &d, &s), -1);
  EXPECT_EQ(copy_bitmap(a, a, &outside, &s), -1);
  EXPECT_EQ(copy_bitmap(a, nullptr, &s, &s), -1);
  destroy_bitmap(a);
}

TEST(Bitmap, StretchSamplesAndReusesTables) {
  SD_BITMAP *row = create_bitmap(4, 1, 32);
  fill_pattern(row);
  SD_BITMAP *wide = stretch_bitmap(row, 8, 1);
  ASSERT_NE(wide, nullptr);
  // Table entries are byte offsets, not columns: output pixel 3 takes column 3 * 4 / 8 = 1, at
  // byte 4.
  const int32 want_x[] = {0, 0, 4, 4, 8, 8, 12, 12};
  for (int32 i = 0; i < 8; ++i) {
    EXPECT_EQ(row->x_table[i], want_x[i]);
    EXPECT_EQ(get_bitmap_pixel(wide, i, 0), get_bitmap_pixel(row, want_x[i] / 4, 0));
  }
  EXPECT_EQ(wide->buffer_size, 0);
  destroy_bitmap(wide);

  SD_BITMAP *eight = create_bitmap(8, 6, 32);
  fill_pattern(eight);
  SD_BITMAP *three = stretch_bitmap(eight, 3, 6);
  // i * 8 / 3 rounded down gives 0, 2 and 5.
  const int32 cols[] = {0, 2, 5};
  for (int32 i = 0; i < 3; ++i) EXPECT_EQ(get_bitmap_pixel(three, i, 4), get_bitmap_pixel(eight, cols[i], 4));
  // The tables are kept on the source bitmap, so comparing their addresses later shows whether
  // they were rebuilt.
  uint8 **ytab = eight->y_table;
  int32 *xtab = eight->x_table;
  SD_BITMAP *again = stretch_bitmap(eight, 3, 6);
  EXPECT_EQ(eight->x_table, xtab);  // same size: both reused
  EXPECT_EQ(eight->y_table, ytab);
  SD_BITMAP *other = stretch_bitmap(eight, 5, 6);
  EXPECT_EQ(eight->y_table, ytab);  // only the width changed
  EXPECT_EQ(eight->x_table_len, 5);
  EXPECT_EQ(stretch_bitmap(eight, 0, 3), nullptr);
  EXPECT_EQ(stretch_bitmap(nullptr, 3, 3), nullptr);

  // Resize drops the tables: stretching afterwards reads the new buffer only.
  SD_SIZE big = {64, 64};
  ASSERT_EQ(resize_bitmap(eight, &big), 0);
  // The row table holds pointers, which would still lead into the old buffer after a resize.
  EXPECT_EQ(eight->y_table, nullptr);
  fill_pattern(eight);
  SD_BITMAP *after = stretch_bitmap(eight, 3, 6);
  // Column 2 * 64 / 3 = 42 and row 5 * 64 / 6 = 53, both rounded down.
  EXPECT_EQ(get_bitmap_pixel(after, 2, 5), get_bitmap_pixel(eight, 42, 53));
  for (SD_BITMAP *b : {row, eight, three, again, other, after}) destroy_bitmap(b);
}

// Every pixel of a stretch is the source pixel at (i x sw / dw, j x sh / dh), rounded down, for
// widths around the eight-pixel steps, rows repeated and skipped, and a view whose pitch is wider
// than its rows.
TEST(Bitmap, StretchIsTheNearestRuleAtEveryPixel) {
  SD_BITMAP *base = create_bitmap(45, 33, 32);
  fill_pattern(base);
  // The view is 37 x 29 but keeps the base's 180-byte pitch against 148 bytes of its own pixels.
  SD_RECT inner = {3, 2, 40, 31};
  SD_BITMAP *view = clip_bitmap(base, &inner);
  ASSERT_NE(view, nullptr);
  const int32 sizes[][2] = {{1, 1}, {7, 3}, {8, 66}, {9, 33}, {16, 16}, {17, 100}, {45, 5}, {90, 67}, {123, 2}};
  for (SD_BITMAP *src : {base, view}) {
    for (const auto &sz : sizes) {
      SD_BITMAP *out = stretch_bitmap(src, sz[0], sz[1]);
      ASSERT_NE(out, nullptr);
      for (int32 j = 0; j < sz[1]; ++j) {
        for (int32 i = 0; i < sz[0]; ++i) {
          // Multiplies before dividing so that only one rounding takes place: column 6 of 7 over
          // 45 pixels is 270 / 7, so 38.
          const int32 sx = int32(int64(i) * src->width / sz[0]), sy = int32(int64(j) * src->height / sz[1]);
          ASSERT_EQ(get_bitmap_pixel(out, i, j), get_bitmap_pixel(src, sx, sy))
              << sz[0] << "x" << sz[1] << " at " << i << "," << j;
        }
      }
      destroy_bitmap(out);
    }
  }
  destroy_bitmap(view);
  destroy_bitmap(base);
}

}  // namespace
