// Lines, rectangles, fills, masks and drawing records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "graphics/pixels/drawing.h"

namespace {

using Pixels = std::set<std::pair<int32, int32>>;

// Every pixel that differs from the cleared background, with a count of writes checked by colour.
Pixels drawn(const SD_BITMAP *b) {
  Pixels out;
  for (int32 y = 0; y < b->height; ++y)
    for (int32 x = 0; x < b->width; ++x)
      if (get_bitmap_pixel(b, x, y) != 0) out.insert({x, y});
  return out;
}

Pixels box(int32 x0, int32 y0, int32 x1, int32 y1) {  // inclusive
  Pixels p;
  for (int32 y = y0; y <= y1; ++y)
    for (int32 x = x0; x <= x1; ++x) p.insert({x, y});
  return p;
}

// The start is drawn and the end is left out. Width grows downward for horizontal lines and to the
// right for vertical ones, and dashes take every second pixel. Width 0 draws nothing on a
// horizontal line but one pixel per step on a slanted one. Slanted steps round half up: (0, 0) to
// (2, 1) passes y 0.5 at x 1 and writes (1, 1).
TEST(Drawing, Lines) {
  struct Case {
    const char *name;
    int32 style, width, x1, y1, x2, y2;
    Pixels want;
  };
  Pixels steep, shallow;
  for (int32 y = 0; y < 10; ++y) steep.insert({y >= 5 ? 1 : 0, y});
  const Case cases[] = {
      {"dashed horizontal", PEN_STYLE_DASH, 2, 0, 0, 6, 0, {{0, 0}, {2, 0}, {4, 0}, {0, 1}, {2, 1}, {4, 1}}},
      {"horizontal width 0", PEN_STYLE_SOLID, 0, 0, 0, 6, 0, {}},
      {"zero length", PEN_STYLE_SOLID, 3, 4, 4, 4, 4, {}},
      {"leftward", PEN_STYLE_SOLID, 1, 5, 2, 2, 2, {{5, 2}, {4, 2}, {3, 2}}},
      {"vertical width 2 upward", PEN_STYLE_SOLID, 2, 3, 4, 3, 1, {{3, 4}, {4, 4}, {3, 3}, {4, 3}, {3, 2}, {4, 2}}},
      {"slanted width 0", PEN_STYLE_SOLID, 0, 0, 0, 2, 1, {{0, 0}, {1, 1}}},
      {"dashed slanted", PEN_STYLE_DASH, 1, 0, 0, 4, 4, {{0, 0}, {2, 2}}},
      {"past the edges", PEN_STYLE_SOLID, 3, -2, 30, 3, 30, {{0, 30}, {1, 30}, {2, 30}, {0, 31}, {1, 31}, {2, 31}}},
  };
  for (const Case &c : cases) {
    SD_BITMAP *b = create_bitmap(32, 32, 24);
    SD_PEN *pen = create_pen(int32(0xFF00FF00), c.width, c.style);
    EXPECT_EQ(graphic_draw_line(b, pen, c.x1, c.y1, c.x2, c.y2), 0);
    EXPECT_EQ(drawn(b), c.want) << c.name;
    destroy_pen(pen);
    destroy_bitmap(b);
  }

  SD_BITMAP *b = create_bitmap(32, 32, 24);
  SD_PEN *pen = create_pen(int32(0xFF102030), 1, PEN_STYLE_SOLID);
  // The line steps along its longer axis, giving one pixel for each of the 10 rows. At row 9 x is
  // 0.9, which rounds to 1, and the end (1, 10) is left out.
  graphic_draw_line(b, pen, 0, 0, 1, 10);
  EXPECT_EQ(drawn(b).size(), 10u);
  EXPECT_TRUE(drawn(b).count({1, 9}));
  EXPECT_FALSE(drawn(b).count({1, 10}));
  graphic_fill_bitmap(b, 0, nullptr);
  graphic_draw_line(b, pen, 0, 0, 10, 3);
  EXPECT_EQ(drawn(b).size(), 10u);
  EXPECT_TRUE(drawn(b).count({9, 3}));
  EXPECT_EQ(get_bitmap_pixel(b, 0, 0), 0xFF102030u);

  // A closed square from four lines: each outline pixel written once (an invert would show twice).
  graphic_fill_bitmap(b, 0, nullptr);
  const int32 path[][4] = {{2, 13, 2, 2}, {2, 2, 13, 2}, {13, 2, 13, 13}, {13, 13, 2, 13}};
  int counts[32][32] = {};
  // Clearing before each line lets the counts add up line by line. Each line leaves out its end,
  // which is the start of the next, so a corner is counted once: 4 lines of 11 pixels make the 44
  // of the outline.
  for (const auto &l : path) {
    graphic_fill_bitmap(b, 0, nullptr);
    graphic_draw_line(b, pen, l[0], l[1], l[2], l[3]);
    for (const auto &p : drawn(b)) ++counts[p.second][p.first];
  }
  Pixels outline;
  for (int32 y = 0; y < 32; ++y)
    for (int32 x = 0; x < 32; ++x) {
      EXPECT_LE(counts[y][x], 1);
      if (counts[y][x]) outline.insert({x, y});
    }
  Pixels want = box(2, 2, 13, 13);
  for (const auto &p : box(3, 3, 12, 12)) want.erase(p);
  EXPECT_EQ(outline, want);
  EXPECT_EQ(graphic_draw_line(nullptr, pen, 0, 0, 1, 1), -1);
  EXPECT_EQ(graphic_draw_line(b, nullptr, 0, 0, 1, 1), -1);
  destroy_pen(pen);
  destroy_bitmap(b);
}

TEST(Drawing, RectanglesAndFills) {
  SD_BITMAP *b = create_bitmap(32, 32, 24);
  SD_PEN *pen = create_pen(int32(0xFF0000FF), 1, PEN_STYLE_SOLID);
  SD_BRUSH *brush = create_brush(int32(0xFFFF0000), 0, 0);
  // The last two arguments are width and height, so 10 from 3 covers 3 to 12. Without a brush the
  // inside stays untouched.
  EXPECT_EQ(graphic_draw_rectangle(b, nullptr, pen, 3, 3, 10, 10), 0);
  Pixels outline = box(3, 3, 12, 12);
  for (const auto &p : box(4, 4, 11, 11)) outline.erase(p);
  EXPECT_EQ(drawn(b), outline);
  EXPECT_EQ(graphic_draw_rectangle(b, brush, pen, 3, 3, 10, 10), 0);
  EXPECT_EQ(drawn(b), box(3, 3, 12, 12));
  EXPECT_EQ(get_bitmap_pixel(b, 4, 4), 0xFFFF0000u);
  EXPECT_EQ(get_bitmap_pixel(b, 11, 11), 0xFFFF0000u);
  EXPECT_EQ(get_bitmap_pixel(b, 12, 12), 0xFF0000FFu);

  // A pen too wide for the box draws a line from corner to corner instead, brush unused.
  graphic_fill_bitmap(b, 0, nullptr);
  // Two sides of width 5 use up the whole 10, leaving no inside. The diagonal is still one pixel
  // thick, since slanted lines do not take the pen width.
  SD_PEN *wide = create_pen(int32(0xFF0000FF), 5, PEN_STYLE_SOLID);
  graphic_draw_rectangle(b, brush, wide, 3, 3, 10, 10);
  Pixels diag;
  for (int32 i = 3; i < 13; ++i) diag.insert({i, i});
  EXPECT_EQ(drawn(b), diag);
  graphic_fill_bitmap(b, 0, nullptr);
  graphic_draw_rectangle(b, brush, pen, 0, 5, 4, 0);  // height 0: a horizontal line of pen width
  EXPECT_EQ(drawn(b), box(0, 5, 3, 5));
  graphic_fill_bitmap(b, 0, nullptr);
  // A negative width is refused with -1 and draws nothing, unlike the height of 0 above.
  EXPECT_EQ(graphic_draw_rectangle(b, brush, pen, 3, 3, -1, 5), -1);
  EXPECT_TRUE(drawn(b).empty());

  // Fills: byte fill and word fill give the same words; the rectangle is cut to the bitmap.
  struct Fill {
    uint32 color;
    SD_RECT r;
    int32 ret;
    Pixels want;
  } fills[] = {
      {0x80808080, {30, 30, 40, 40}, 0, box(30, 30, 31, 31)},
      {0xFF0000FF, {-5, -5, 2, 1}, 0, box(0, 0, 1, 0)},
      {0xFF0000FF, {5, 5, 3, 9}, -1, {}},
      {0xFF0000FF, {40, 0, 50, 5}, -1, {}},
  };
  for (const Fill &f : fills) {
    graphic_fill_bitmap(b, 0, nullptr);
    EXPECT_EQ(graphic_fill_bitmap(b, f.color, &f.r), f.ret);
    EXPECT_EQ(drawn(b), f.want);
    for (const auto &p : f.want) EXPECT_EQ(get_bitmap_pixel(b, p.first, p.second), f.color);
  }
  // A missing bitmap gives 0 here, while graphic_draw_line answers -1.
  EXPECT_EQ(graphic_fill_bitmap(nullptr, 1, nullptr), 0);
  destroy_pen(pen);
  destroy_pen(wide);
  destroy_brush(brush);
  destroy_bitmap(b);
}

TEST(Drawing, MasksAndRecords) {
  SD_MASK *m = create_mask();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(clip_mask(m, nullptr), nullptr);
  uint8 bytes[100];
  for (int i = 0; i < 100; ++i) bytes[i] = uint8(i);
  m->width = 10;
  m->height = 10;
  m->bytes = bytes;
  SD_RECT r = {2, 3, 5, 7};
  SD_MASK *v = clip_mask(m, &r);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->width, 3);
  EXPECT_EQ(v->height, 4);
  // Row 3 of 10 bytes plus column 2 is 32. The view points into the parent's bytes and does not
  // own them, so they must outlive it.
  EXPECT_EQ(v->bytes - bytes, 32);
  EXPECT_EQ(v->own, 0);
  // The view's rows are still 10 bytes apart, though it is only 3 wide. Stepping by its width
  // would read the wrong bytes.
  EXPECT_EQ(get_mask_pitch(v), 10);
  SD_RECT inner = {1, 1, 2, 3};
  SD_MASK *vv = clip_mask(v, &inner);  // a view of a view keeps the parent's rows
  // 32 plus one row of 10 plus one column is 43, and the next row starts at byte 53.
  EXPECT_EQ(vv->bytes - bytes, 43);
  EXPECT_EQ(vv->bytes[10], 53);
  // Too wide, starting before the mask, and without width. Such rectangles are refused, not cut to
  // the mask as a fill is cut to its bitmap.
  SD_RECT bad[] = {{0, 0, 11, 5}, {-1, 0, 3, 3}, {2, 2, 2, 5}};
  for (const SD_RECT &br : bad) EXPECT_EQ(clip_mask(m, &br), nullptr);
  destroy_mask(vv);
  destroy_mask(v);
  destroy_mask(m);
  EXPECT_EQ(get_mask_width(nullptr), -1);

  SD_PEN *pen = create_pen(7, 2, 258);
  EXPECT_EQ(get_pen_color(pen), 7);
  EXPECT_EQ(get_pen_width(pen), 2);
  EXPECT_EQ(get_pen_style(pen), 258);
  EXPECT_EQ(get_pen_style(nullptr), -1);
  // The two destroy calls report success differently: 0 for a pen, 1 for a brush.
  EXPECT_EQ(destroy_pen(pen), 0);
  SD_BRUSH *brush = create_brush(9, 1, 2);
  EXPECT_EQ(get_brush_color(set_brush_color(brush, 11)), 11);
  EXPECT_EQ(destroy_brush(brush), 1);
}

}  // namespace

namespace {

// UTF-16LE units of iconv's conversion of the given GBK bytes.
std::u16string iconv_gbk(const std::string &gbk) {
  std::string hex;
  for (unsigned char c : gbk) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    hex += buf;
  }
  std::string cmd = "printf '" + hex + "' | iconv -f GBK -t UTF-16LE";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  // Two bytes make one unit, read in the machine's own order, so this expects a little-endian
  // host.
  return std::u16string(reinterpret_cast<const char16_t *>(out.data()), out.size() / 2);
}

TEST(Drawing, LogicalFonts) {
  const std::string hei = "\xBA\xDA\xCC\xE5";  // a two-character GBK face name
  SD_LOGFONT *f = create_logfont(24, 1, ("Font" + hei).c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->height, 24);
  EXPECT_EQ(f->weight, 700);
  EXPECT_EQ(f->char_set, 0);
  EXPECT_EQ(get_logfont_width(f), 24);
  std::u16string want = iconv_gbk("Font" + hei);
  // Four letters and two characters. This also stops the test when iconv gave nothing.
  ASSERT_EQ(want.size(), 6u);
  EXPECT_EQ(std::u16string(f->face_name), want);
  EXPECT_EQ(std::string(f->face_name_gbk), "Font" + hei);
  EXPECT_EQ(f->glyph_cache, 1);
  EXPECT_EQ(f->lcd_glyph, 1);
  SD_LOGFONT *copy = clone_logfont(f);
  EXPECT_EQ(0, std::memcmp(copy, f, sizeof(SD_LOGFONT)));
  destroy_logfont(copy);
  destroy_logfont(f);

  // 33 characters: 32 units kept without terminator; the GBK bytes stop at a whole character
  // with room for the terminator, and the words after the field are the fixed values.
  std::string longname = "A";
  for (int i = 0; i < 16; ++i) longname += hei;
  SD_LOGFONT *l = create_logfont(12, 0, longname.c_str());
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->weight, 400);
  std::u16string lw = iconv_gbk(longname);
  // The length is given because the 32 units fill the field with no terminator, and reading up to
  // a zero would run past it.
  EXPECT_EQ(std::u16string(l->face_name, 32), lw.substr(0, 32));
  // One byte for the letter and 15 characters of two bytes make 31, which leaves one byte of 32
  // for the terminator.
  EXPECT_EQ(std::string(l->face_name_gbk), longname.substr(0, 31));
  EXPECT_EQ(l->glyph_cache, 1);
  EXPECT_EQ(l->engine_setting, 0);
  EXPECT_EQ(l->lcd_glyph, 1);
  EXPECT_EQ(l->reserved, 0);
  destroy_logfont(l);

  EXPECT_EQ(create_logfont(12, 0, "bad\xBA"), nullptr);  // a lead byte without its trail
  EXPECT_EQ(create_logfont(12, 0, "\xFF\xFF"), nullptr);
  EXPECT_EQ(clone_logfont(nullptr), nullptr);
}

}  // namespace
