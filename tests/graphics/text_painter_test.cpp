// Painters against the walk itself: each painted result is compared pixel for pixel with the
// lines drawn directly where the measured widths say they belong.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/pixels/bitmap.h"
#include "graphics/text/glyph.h"
#include "graphics/text/glyph_blend.h"
#include "graphics/text/qv_text.h"
#include "graphics/text/text_painter.h"
#include "text_fixture.h"
#include FT_BBOX_H
#include "ui/base/eui_module.h"

namespace {

using lumeo_test::env_for;
using lumeo_test::make_logfont;
using lumeo_test::measure;
using lumeo_test::RefGlyph;
using lumeo_test::RefOptions;
using lumeo_test::TextLib;

// Opaque black: the default fill of paper() and the value ink() takes as empty.
const uint32 kPaper = 0xFF000000;

// The caller owns the bitmap and frees it with destroy_bitmap.
SD_BITMAP *paper(int32 w, int32 h, uint32 color = kPaper) {
  SD_BITMAP *bm = create_bitmap(w, h, 32);
  for (int32 y = 0; y < h; ++y)
    for (int32 x = 0; x < w; ++x) set_bitmap_pixel_color(bm, x, y, color);
  return bm;
}

// Number of differing pixels; the first one is reported.
int32 differences(const SD_BITMAP *got, const SD_BITMAP *want) {
  int32 n = 0;
  // The loops run over the size of want, so got must be at least as large.
  for (int32 y = 0; y < want->height; ++y)
    for (int32 x = 0; x < want->width; ++x)
      if (get_bitmap_pixel(got, x, y) != get_bitmap_pixel(want, x, y)) {
        // One message per comparison is enough to find the place; the returned count still carries
        // the full extent of the damage.
        if (n == 0)
          ADD_FAILURE() << "first difference at " << x << "," << y << ": " << std::hex << get_bitmap_pixel(got, x, y)
                        << " want " << get_bitmap_pixel(want, x, y);
        ++n;
      }
  return n;
}

// Mostly guards a comparison: two empty bitmaps would also be equal, so tests ask for some ink
// before they trust a match.
int32 ink(const SD_BITMAP *bm, uint32 background = kPaper) {
  int32 n = 0;
  for (int32 y = 0; y < bm->height; ++y)
    for (int32 x = 0; x < bm->width; ++x) n += get_bitmap_pixel(bm, x, y) != background;
  return n;
}

// One line drawn by the walk directly, clipped like the painter clips it.
void draw_at(QV_TEXTENV *env, SD_BITMAP *bm, int32 x, int32 y, const SD_RECT &clip, const std::u16string &text) {
  // An ASSERT leaves just this helper, not the calling test; after a failure here the caller goes
  // on to its comparison.
  ASSERT_EQ(FreeTypeDrawText(env, bm, x, y, &clip, text.data(), int32(text.size()), nullptr, nullptr, nullptr), 1);
}

// Gives -1 when the environment has no font data, which the callers' checks against 0 or the later
// comparisons turn into a failure.
int32 line_height(QV_TEXTENV *env) {
  FREETYPE_FONT_DATA *font = text_env_font_data(env);
  return font != nullptr ? font->line_height : -1;
}

// Every flag word is drawn twice: by the painter into got, and by draw_at into want at the place
// worked out from measured widths. One line and two lines are checked separately because their
// height and vertical rules differ.
TEST(Painter, AlignmentPlacesTextWhereWidthsPredict) {
  TextLib lib;
  QV_TEXTENV *env = env_for(u"TestMono", 20);
  // Without the background fill just the glyphs change the paper, so the ink counts mean text.
  env->bkn_mode = 0;
  env->text_color = 0xFFFFFFFF;
  const std::u16string one = u"ab", l1 = u"ab", l2 = u"cde", multi = u"ab\ncde";
  const int32 w = measure(env, one), w1 = measure(env, l1), w2 = measure(env, l2);
  int32 size[2];
  ASSERT_EQ(QV_GetSinglelineTextExtent(env, one.data(), 2, size), 1);
  // h is the measured height of a single line, lh the font's line step. One-line placement uses h,
  // the two-line block uses lh.
  const int32 h = size[1], lh = line_height(env);
  ASSERT_GT(lh, 0);
  const SD_RECT rect = {20, 10, 181, 90};  // odd width: centring rounds down
  const int32 rw = rect.right - rect.left, rh = rect.bottom - rect.top;
  enum H { kLeft, kCentre, kRight };
  enum V { kTop, kMiddle, kBottom };
  struct Case {
    int32 flags;
    H h;
    V v_single;
    // Kept apart from v_single because 0x0C resolves differently: bottom for one line, top for
    // several.
    V v_multi;
  };
  // The low two bits choose the column: 0 left, 1 centre, 2 right. The next two choose the row:
  // 0x04 top, 0x08 bottom, neither of them middle. So 0x09 is centred at the bottom.
  const Case cases[] = {
      {0x04, kLeft, kTop, kTop},          {0x05, kCentre, kTop, kTop},        {0x06, kRight, kTop, kTop},
      {0x00, kLeft, kMiddle, kMiddle},    {0x01, kCentre, kMiddle, kMiddle},  {0x02, kRight, kMiddle, kMiddle},
      {0x08, kLeft, kBottom, kBottom},    {0x09, kCentre, kBottom, kBottom},  {0x0A, kRight, kBottom, kBottom},
      {0x03, kRight, kMiddle, kMiddle},   // right wins over centre
      {0x0C, kLeft, kBottom, kTop},       // top and bottom: bottom for one line, top for several
  };
  // The rect is 161 wide, so a text 24 wide is centred at 20 + (161 - 24) / 2 = 20 + 68 = 88, the
  // half pixel being dropped.
  auto x_for = [&](H a, int32 width) {
    return a == kRight ? rect.right - width : a == kCentre ? rect.left + (rw - width) / 2 : rect.left;
  };
  // The height passed in is that of the whole block, so several lines are centred or
  // bottom-aligned together rather than one by one.
  auto y_for = [&](V a, int32 height) {
    return a == kBottom ? rect.bottom - height : a == kTop ? rect.top : rect.top + (rh - height) / 2;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
    SD_BITMAP *got = paper(200, 100), *want = paper(200, 100);
    const int32 left = x_for(c.h, w), top = y_for(c.v_single, h);
    // The one-line painter returns the bottom edge of the text it placed, in bitmap coordinates.
    // The multi-line painter below returns 0.
    EXPECT_EQ(QV_DrawSinglelineText(env, got, one.data(), 2, &rect, c.flags, nullptr), top + h);
    // The expected clip is the text's own box, not the full rect: ink outside the measured box has
    // to be missing from got as well.
    draw_at(env, want, left, top, {left, top, left + w, top + h}, one);
    EXPECT_GT(ink(want), 20);
    EXPECT_EQ(differences(got, want), 0);
    destroy_bitmap(got);
    destroy_bitmap(want);

    got = paper(200, 100);
    want = paper(200, 100);
    EXPECT_EQ(QV_DrawMultilineText(env, got, multi.data(), int32(multi.size()), &rect, c.flags, nullptr), 0);
    const int32 top1 = y_for(c.v_multi, 2 * lh);
    // Each line is aligned by its own width, w1 or w2, while the clip spans the rect's full width
    // and one line step. The second line starts exactly lh lower.
    draw_at(env, want, x_for(c.h, w1), top1, {rect.left, top1, rect.right, top1 + lh}, l1);
    draw_at(env, want, x_for(c.h, w2), top1 + lh, {rect.left, top1 + lh, rect.right, top1 + 2 * lh}, l2);
    EXPECT_EQ(differences(got, want), 0);
    destroy_bitmap(got);
    destroy_bitmap(want);
  }
  destroy_textenv(env);
}

// The text rect of FreeTypeTextOut shows as the background it fills when it draws unclipped.
TEST(Painter, TextOutRectByAlignmentWord) {
  TextLib lib;
  QV_TEXTENV *env = env_for(u"TestMono", 20);
  env->text_color = 0;  // no ink: only the fill shows
  env->bkn_color = 0xFF00FF00;
  const int32 adv = measure(env, u"a");
  FREETYPE_FONT_DATA *font = text_env_font_data(env);
  ASSERT_NE(font, nullptr);
  // The descender is negative below the baseline, which is why the baseline case ends at y - desc,
  // a row under y.
  const int32 asc = font->ascender, desc = font->descender, h = font->line_height;
  const int32 x = 40, y = 30;
  struct Case {
    const char *what;
    int32 align;
    int32 width;  // made with the character spacing
    SD_RECT want;
  };
  // With x = 40, a width of 6 aligned right covers 34 to 40. Centring takes half the width rounded
  // up on both sides: a width of 5 gives 3, so the rect runs from 37 to 43 and is 6 wide; a width
  // of 9 gives 5 and a rect of 10.
  const Case cases[] = {
      {"left top", 0, 6, {x, y, x + 6, y + h}},
      {"right", 2, 6, {x - 6, y, x, y + h}},
      {"centre even", 6, 6, {x - 3, y, x + 3, y + h}},
      {"centre odd", 6, 5, {x - 3, y, x + 3, y + h}},
      {"centre odd wide", 6, 9, {x - 5, y, x + 5, y + h}},
      {"bottom", 8, 6, {x, y - h, x + 6, y}},
      {"baseline", 0x18, 6, {x, y - asc, x + 6, y - desc}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The spacing is added to the one letter's advance, so width = adv + spacing. If adv is 12, a
    // wanted width of 6 needs a spacing of -6.
    env->char_spacing = c.width - adv;
    env->alignment = c.align;
    SD_BITMAP *bm = paper(100, 80);
    EXPECT_EQ(FreeTypeTextOut(env, bm, x, y, nullptr, u"a", 1, TEXTOUT_FILL, nullptr), 1);
    for (int32 py = 0; py < 80; ++py)
      for (int32 px = 0; px < 100; ++px) {
        // Right and bottom are exclusive. Checking the whole bitmap catches a fill that is too
        // large as well as one that is too small.
        const bool in = px >= c.want.left && px < c.want.right && py >= c.want.top && py < c.want.bottom;
        ASSERT_EQ(get_bitmap_pixel(bm, px, py), in ? 0xFF00FF00u : kPaper) << px << "," << py;
      }
    destroy_bitmap(bm);
  }
  // Bit 0: the current position replaces (x, y) and moves to the pen's end.
  env->char_spacing = 0;
  // The passed x and y stay at (40, 30) while the current position is (7, 9), so the pixels below
  // tell which of the two was used.
  env->alignment = TEXTOUT_UPDATE_CP;
  env->cur_x = 7;
  env->cur_y = 9;
  SD_BITMAP *bm = paper(100, 80);
  EXPECT_EQ(FreeTypeTextOut(env, bm, x, y, nullptr, u"aa", 2, TEXTOUT_FILL, nullptr), 1);
  EXPECT_EQ(get_bitmap_pixel(bm, 7, 9), 0xFF00FF00u);
  // The first column after two advances is still paper, since the pen's end is exclusive; it is
  // also where cur_x ends up. cur_y does not move.
  EXPECT_EQ(get_bitmap_pixel(bm, 7 + 2 * adv, 9), kPaper);
  EXPECT_EQ(get_bitmap_pixel(bm, x, y), kPaper);
  EXPECT_EQ(env->cur_x, 7 + 2 * adv);
  EXPECT_EQ(env->cur_y, 9);
  destroy_bitmap(bm);
  destroy_textenv(env);
}

// An italic last glyph leaning past its advance widens the text rect by the overhang.
TEST(Painter, ItalicTextRectCoversTheLean) {
  TextLib lib;
  SD_LOGFONT lf = make_logfont(u"TestMono", 20);
  lf.italic = 1;
  QV_TEXTENV *env = create_textenv_ex(&lf, 0, 0xFF00FF00, 1, 0);
  // Alignment 0 puts the left top corner of the rect at (x, y), which the pixel positions below
  // rely on.
  env->alignment = 0;
  const int32 w = measure(env, u"al");
  RefOptions o;
  // The slant that the library gives a synthetic italic under its default configuration has to be
  // matched here, or the overhang would be wrong.
  o.shear = 0x9000;
  RefGlyph ref(lumeo_test::kDejaVuMono, 0, 20, 'l', o);
  FT_BBox box;
  // FT_Outline_Get_BBox measures the curves themselves; a box over the control points could be
  // wider than the ink.
  FT_Outline_Get_BBox(&reinterpret_cast<FT_OutlineGlyph>(ref.glyph)->outline, &box);
  // xMax is in 1/64 pixel and is cut to whole pixels before the advance comes off. An xMax of 900
  // gives 14, and with an advance of 12 the overhang is 2.
  const int32 overhang = int32(box.xMax >> 6) - ref.advance;
  ASSERT_GT(overhang, 0);
  const int32 x = 10, y = 5;
  SD_BITMAP *bm = paper(100, 40);
  EXPECT_EQ(FreeTypeTextOut(env, bm, x, y, nullptr, u"al", 2, TEXTOUT_FILL, nullptr), 1);
  // The fill starts at x and is w + overhang wide: this is its last column, and the next one must
  // be paper.
  EXPECT_EQ(get_bitmap_pixel(bm, x + w + overhang - 1, y), 0xFF00FF00u);
  EXPECT_EQ(get_bitmap_pixel(bm, x + w + overhang, y), kPaper);
  destroy_bitmap(bm);
  destroy_textenv(env);
}

// Fifteen letters of equal width make three lines of five. The cases vary the height and the
// ellipsis bits to see which lines are drawn, where the dots go and how far the last line reaches.
TEST(Painter, MultiLineOverflow) {
  TextLib lib;
  QV_TEXTENV *env = env_for(u"TestMono", 20);
  env->bkn_mode = 0;
  env->text_color = 0xFFFFFFFF;
  const std::u16string text = u"abcdefghijklmno";
  const int32 adv = measure(env, u"a"), lh = line_height(env);
  // The expected line breaks count letters, so they hold only if every letter, and the dot, has
  // the same advance.
  for (char16_t ch : text) ASSERT_EQ(measure(env, std::u16string(1, ch)), adv);
  ASSERT_EQ(measure(env, u"."), adv);
  // Five units fit a line and four pixels are left; the dots need 2.5 units, so three units give way.
  ASSERT_GT(adv, 8);
  // With an advance of 12, R is 4 + 60 + 4 = 68. Five letters end at 64; a sixth would need 76.
  const int32 L = 4, T = 6, R = L + 5 * adv + 4;
  struct Case {
    const char *what;
    int32 flags;
    int32 height;
    std::vector<std::u16string> lines;  // as drawn, one line step apart
    int32 last_bottom;                  // clip of the last drawn line
  };
  // A height of 2 * lh + 2 leaves the third line two pixels. With bit 0x80 or 0x40 that line is
  // dropped and the second one ends in dots; without them it is drawn and cut at the rect's
  // bottom. At 3 * lh the bit changes nothing.
  const Case cases[] = {
      {"dots on the last line that fits", 0x84, 2 * lh + 2, {u"abcde", u"fg..."}, T + 2 * lh},
      {"cut at the edge without ellipsis", 0x04, 2 * lh + 2, {u"abcde", u"fghij", u"klmno"}, T + 2 * lh + 2},
      {"all lines fit", 0x84, 3 * lh, {u"abcde", u"fghij", u"klmno"}, T + 3 * lh},
      {"other ellipsis bit", 0x44, 2 * lh + 2, {u"abcde", u"fg..."}, T + 2 * lh},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const SD_RECT rect = {L, T, R, T + c.height};
    // The bitmaps reach past the rect to the right and below, so drawing outside it would show up
    // as a difference.
    SD_BITMAP *got = paper(R + 20, T + 4 * lh), *want = paper(R + 20, T + 4 * lh);
    EXPECT_EQ(QV_DrawMultilineText(env, got, text.data(), int32(text.size()), &rect, c.flags, nullptr), 0);
    for (size_t i = 0; i < c.lines.size(); ++i) {
      const int32 top = T + int32(i) * lh;
      // Earlier lines are clipped to one line step; the last takes the bottom from the case, which
      // may cut it or leave it whole.
      const int32 bottom = i + 1 == c.lines.size() ? c.last_bottom : top + lh;
      draw_at(env, want, L, top, {L, top, R, bottom}, c.lines[i]);
    }
    EXPECT_EQ(differences(got, want), 0);
    destroy_bitmap(got);
    destroy_bitmap(want);
  }
  destroy_textenv(env);
}

// The expected picture is built in the order the painter must follow: shadow first, then the text
// over it, both blended by the same walk.
TEST(Painter, ShadowUnderTheText) {
  TextLib lib;
  QV_TEXTENV *env = env_for(u"TestMono", 20);
  env->bkn_mode = 0;
  const std::u16string text = u"Ag";
  const int32 w = measure(env, text), lh = line_height(env);
  struct Case {
    const char *what;
    int32 on;
    int8 dx, dy;
    uint32 shadow, color;
    uint32 drawn_shadow;  // 0: none
  };
  // The shadow's alpha is multiplied by the text's: 255 * 128 / 255 = 128, so 0xFF00FF00 becomes
  // 0x8000FF00. In the last case 1 * 128 / 255 is below one and no shadow is drawn.
  const Case cases[] = {
      {"off", 0, 2, 3, 0x80FF0000, 0xFF0000FF, 0},
      {"offset down right", 1, 2, 3, 0x80FF0000, 0xFF0000FF, 0x80FF0000},
      {"alpha scaled by the text's", 1, -1, 2, 0xFF00FF00, 0x800000FF, 0x8000FF00},
      {"too faint to draw", 1, 2, 2, 0x01FF0000, 0x800000FF, 0},
  };
  const int32 L = 10, T = 8;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    env->shadow = c.on;
    env->shadow_dx = c.dx;
    env->shadow_dy = c.dy;
    env->shadow_color = c.shadow;
    env->text_color = c.color;
    // The rect has 30 spare pixels each way, so it does not cut the shadow; any cutting comes from
    // the box.
    const SD_RECT rect = {L, T, L + w + 30, T + lh + 30};
    SD_BITMAP *got = paper(100, 60), *want = paper(100, 60);
    EXPECT_EQ(QV_DrawSinglelineText(env, got, text.data(), 2, &rect, 0x04, nullptr), T + lh);
    // The box is not moved by the shadow's offset, so the part of the shadow that leaves the
    // text's own box is cut off.
    const SD_RECT box = {L, T, L + w, T + lh};
    if (c.drawn_shadow != 0) {
      // The walk draws with text_color, so the shadow colour is swapped in for one call and the
      // text's colour put back before the text is drawn.
      env->text_color = c.drawn_shadow;
      draw_at(env, want, L + c.dx, T + c.dy, box, text);
      env->text_color = c.color;
    }
    draw_at(env, want, L, T, box, text);
    EXPECT_EQ(differences(got, want), 0);
    destroy_bitmap(got);
    destroy_bitmap(want);
  }
  destroy_textenv(env);
}

// The comparison is made on outline points rather than pixels, so a slightly wrong matrix or a
// wrong order of bold and shear cannot hide behind rounding to grey levels.
TEST(Walk, SyntheticItalicShearsTheOutline) {
  TextLib lib;
  struct Case {
    const char *what;
    int32 weight;
    int32 slant_word;
    FT_Pos shear;
  };
  const Case cases[] = {
      {"regular", 400, 4, 0x9000},
      {"bold", 700, 4, 0x9000},
      {"slant word 0", 400, 0, 0x5000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The slant word is part of the configuration handed over at start, so each case closes the
    // library and starts it anew. FreeType is then switched on before a font is made.
    QV_UnInitGraphicLib();
    QV_GRAPHIC_CONFIG config = {{0, 16, 16, 0x200000, 3, 1, c.slant_word}};
    QV_InitGraphicLib(&config);
    QV_SetFreeTypeEnabled(1);
    SD_LOGFONT lf = make_logfont(u"TestMono", 20, c.weight);
    lf.italic = 1;
    QV_FONT *font = QV_CreateFont(&lf);
    FREETYPE_FONT_DATA *data = Font_GetFreeTypeFont(font);
    ASSERT_NE(data, nullptr);
    // The face has to be prepared for the font before a glyph can be generated from it.
    ASSERT_EQ(PrepareFreeTypeFace(data, 0), 1);
    for (uint32 unit : {uint32('a'), uint32('l'), uint32('W')}) {
      int32 index = 0;
      FT_Glyph glyph = nullptr;
      // The glyph is handed over to the test, which frees it with FT_Done_Glyph at the end of the
      // round.
      ASSERT_EQ(GenerateCharGlyph(data, unit, &index, &glyph), 1);
      RefOptions o;
      o.bold = c.weight > 400;
      o.shear = c.shear;
      RefGlyph ref(lumeo_test::kDejaVuMono, 0, 20, unit, o);
      ASSERT_EQ(glyph->format, FT_GLYPH_FORMAT_OUTLINE);
      const FT_Outline &got = reinterpret_cast<FT_OutlineGlyph>(glyph)->outline;
      const FT_Outline &want = reinterpret_cast<FT_OutlineGlyph>(ref.glyph)->outline;
      // Equal counts must be settled first: the loop indexes both point arrays up to got's count.
      ASSERT_EQ(got.n_points, want.n_points);
      ASSERT_EQ(got.n_contours, want.n_contours);
      for (int32 i = 0; i < got.n_points; ++i) {
        EXPECT_EQ(got.points[i].x, want.points[i].x) << i;
        EXPECT_EQ(got.points[i].y, want.points[i].y) << i;
      }
      // Shearing moves the points and leaves the advance alone, so an italic steps as far as its
      // upright form; bold still adds its pixel.
      EXPECT_EQ(glyph->advance.x, ref.glyph->advance.x);
      FT_Done_Glyph(glyph);
    }
    QV_ReleaseFont(font);
  }
}

TEST(GlyphPixels, UnderlineAndStrikeOutRows) {
  TextLib lib;
  RefGlyph ref(lumeo_test::kDejaVuMono, 0, 20, ' ');
  const FT_Size_Metrics &m = ref.face->size->metrics;
  // Adding 32 before the shift rounds 1/64 pixels to the nearest whole one: 1190 gives 1222 >> 6 =
  // 19.
  const int32 asc = int32((m.ascender + 32) >> 6);
  const int32 desc = int32((m.descender + 32) >> 6);
  // y_scale turns font units into 1/64 pixel. The position is negative below the baseline, so
  // baseline - ul lies further down.
  const int32 ul = int32((FT_MulFix(ref.face->underline_position, m.y_scale) + 32) >> 6);
  // Font units are scaled by pixels per em over units per em, rounded: 90 of 2048 at 20 pixels is
  // 0.88 and gives 1. A line is never thinner than one pixel.
  int32 thick = int32(FT_MulDiv(ref.face->underline_thickness, m.x_ppem, ref.face->units_per_EM));
  if (thick < 1) thick = 1;
  const int32 x = 10, y = 5, margin = 3;
  const int32 baseline = y + asc;
  ASSERT_LT(baseline - ul, y + asc - desc);  // inside the line: no limit applies
  struct Case {
    const char *what;
    uint8 underline, strike;
    std::vector<int32> tops;
  };
  const Case cases[] = {
      {"underline", 1, 0, {baseline - ul}},
      {"strike-out", 0, 1, {baseline - asc / 3}},
      {"both", 1, 1, {baseline - ul, baseline - asc / 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SD_LOGFONT lf = make_logfont(u"TestMono", 20);
    lf.underline = c.underline;
    lf.strike_out = c.strike;
    QV_TEXTENV *env = create_textenv_ex(&lf, 0xFF0000FF, 0, 0, 0);
    env->margin = margin;
    SD_BITMAP *bm = paper(120, 40);
    int32 end_x = 0;
    // Spaces have no ink: only the lines show.
    ASSERT_EQ(FreeTypeDrawText(env, bm, x, y, nullptr, u"    ", 4, nullptr, &end_x, nullptr), 1);
    // The margin counts once before and once after the text. With an advance of 12 the end is 10 +
    // 6 + 48 = 64.
    EXPECT_EQ(end_x, x + 2 * margin + 4 * ref.advance);
    for (int32 py = 0; py < 40; ++py)
      for (int32 px = 0; px < 120; ++px) {
        bool on = false;
        for (int32 top : c.tops) on |= py >= top && py < top + thick;
        // The lines cover the text between the margins, not the margins themselves.
        on &= px >= x + margin && px < end_x - margin;
        // Blending keeps 255 * 255 >> 8 = 254 of a full channel, so the opaque 0xFF0000FF arrives
        // as 0xFE0000FE.
        ASSERT_EQ(get_bitmap_pixel(bm, px, py), on ? 0xFE0000FEu : kPaper) << px << "," << py;
      }
    destroy_bitmap(bm);
    destroy_textenv(env);
  }
}

TEST(GlyphPixels, MonoGlyphFollowsTheMonoFormula) {
  std::vector<lumeo_test::FontLink> fonts = lumeo_test::default_fonts();
  // The face name is what selects monochrome drawing here, so the link is called Arial while the
  // reference opens the same target directly.
  fonts.push_back({"Arial.ttf", lumeo_test::kLiberation, ""});
  TextLib lib(fonts);
  QV_TEXTENV *env = env_for(u"Arial", 18);
  const uint32 color = 0xC0336699, background = 0xFF102030;
  env->text_color = color;
  SD_BITMAP *bm = paper(48, 32, background);
  ASSERT_EQ(FreeTypeDrawText(env, bm, 4, 2, nullptr, u"W", 1, nullptr, nullptr, nullptr), 1);
  RefOptions o;
  o.render = true;
  // These replace kRefFlags: the reference must be hinted for monochrome output without the
  // auto-hinter, or its shape would differ.
  o.flags = FT_LOAD_CROP_BITMAP | FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH | FT_LOAD_NO_AUTOHINT | FT_LOAD_TARGET_MONO;
  o.mode = FT_RENDER_MODE_MONO;
  RefGlyph ref(lumeo_test::kLiberation, 0, 18, 'W', o);
  FT_BitmapGlyph g = reinterpret_cast<FT_BitmapGlyph>(ref.glyph);
  ASSERT_EQ(g->bitmap.pixel_mode, FT_PIXEL_MODE_MONO);
  const int32 ascender = int32((ref.face->size->metrics.ascender + 32) >> 6);
  // The pen is at x = 4 and the line's top at y = 2. The bitmap's top counts upwards from the
  // baseline, hence the subtraction.
  const int32 ox = 4 + g->left, oy = 2 + ascender - g->top;
  const uint32 e = color >> 24;
  int32 set = 0;
  for (int32 y = 0; y < 32; ++y)
    for (int32 x = 0; x < 48; ++x) {
      uint32 want = background;
      const int32 gx = x - ox, gy = y - oy;
      // Each row takes pitch bytes with eight pixels per byte, the highest bit leftmost. Column 10
      // is byte 1, bit 0x80 >> 2 = 0x20.
      if (gx >= 0 && gy >= 0 && gx < int32(g->bitmap.width) && gy < int32(g->bitmap.rows) &&
          (g->bitmap.buffer[gy * g->bitmap.pitch + gx / 8] & (0x80 >> (gx % 8))) != 0) {
        uint32 px[4] = {background & 0xFF, (background >> 8) & 0xFF, (background >> 16) & 0xFF, background >> 24};
        const uint32 k[3] = {color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF};
        // Both products are cut separately. For blue, 153 * 192 / 256 gives 114 and 63 * 48 >> 8
        // gives 11, so 125; adding before the shift would give 126.
        for (int32 ch = 0; ch < 3; ++ch) px[ch] = std::min(255u, k[ch] * e / 256 + ((255 - e) * px[ch] >> 8));
        // Alpha uses e in place of a colour: 192 * 192 / 256 = 144, plus 63 * 255 >> 8 = 62, makes
        // 206.
        px[3] = std::min(255u, e * e / 256 + ((255 - e) * px[3] >> 8));
        want = px[0] | px[1] << 8 | px[2] << 16 | px[3] << 24;
        ++set;
      }
      ASSERT_EQ(get_bitmap_pixel(bm, x, y), want) << x << "," << y;
    }
  EXPECT_GT(set, 20);
  destroy_bitmap(bm);
  destroy_textenv(env);
}

TEST(TextApi, LogicalUnitsAndDefaultWrapWidth) {
  TextLib lib;
  // At a scale of 2 one logical unit is two pixels. The UTF-8 calls speak in units, the QV calls
  // in pixels.
  set_module_display_scale(_module, 2, 2);
  QV_TEXTENV *env = env_for(u"TestMono", 20);
  const int32 adv = measure(env, u"a");
  struct Width {
    int32 px;
    int32 units;
  };
  // Sizes are rounded up so that text never gets less room than it needs: 13 pixels become 7
  // units, 1 pixel becomes 1.
  for (const Width &c : {Width{12, 6}, Width{13, 7}, Width{14, 7}, Width{1, 1}}) {
    env->char_spacing = c.px - adv;
    int32 size[2] = {0, 0};
    // Success is 0 for this family of calls and 1 for the QV ones; mixing them up would turn a
    // check around.
    ASSERT_EQ(get_single_line_text_extent(env, "a", 1, size), 0);
    EXPECT_EQ(size[0], c.units) << c.px;
  }
  env->char_spacing = 0;

  const std::string text(60, 'a');
  const std::u16string wide(60, u'a');
  int32 px300[2], px200[2];
  ASSERT_EQ(QV_GetMultilineTextExtent(env, wide.data(), 60, 300, px300), 1);
  ASSERT_EQ(QV_GetMultilineTextExtent(env, wide.data(), 60, 200, px200), 1);
  ASSERT_GT(px300[1], line_height(env));  // it wraps
  // The two wrap widths must give different heights, or the cases below could not tell which width
  // was used.
  ASSERT_NE(px300[1], px200[1]);
  struct Wrap {
    int32 units_in;
    const int32 *px;
  };
  // size[0] goes in as the wrap width in units and comes out as the measured width. 100 units wrap
  // at 200 pixels; 0 or a negative value falls back to 300 pixels.
  for (const Wrap &c : {Wrap{0, px300}, Wrap{-4, px300}, Wrap{100, px200}}) {
    int32 size[2] = {c.units_in, 0};
    ASSERT_EQ(get_multi_line_text_extent(env, text.data(), 60, size), 0);
    EXPECT_EQ(size[0], (c.px[0] + 1) / 2) << c.units_in;
    EXPECT_EQ(size[1], (c.px[1] + 1) / 2) << c.units_in;
  }
  destroy_textenv(env);
  set_module_display_scale(_module, 1, 1);
}

TEST(TextApi, BadInputsEndCleanly) {
  TextLib lib;
  QV_TEXTENV *env = env_for(u"TestMono", 20);
  env->bkn_mode = 0;
  env->text_color = 0xFFFFFFFF;
  const SD_RECT rect = {2, 2, 60, 30};
  // Holds the one-line and the multi-line drawing on top of each other. The cases repeat both
  // calls on one bitmap, so their doubly blended pixels can match.
  SD_BITMAP *plain = paper(64, 32);
  ASSERT_GT(QV_DrawSinglelineText(env, plain, u"ab", 2, &rect, 0x04, nullptr), 0);
  ASSERT_EQ(QV_DrawMultilineText(env, plain, u"ab", 2, &rect, 0x04, nullptr), 0);
  ASSERT_GT(ink(plain), 20);

  // Hints whose clip or mask rects leave the bitmap or the mask.
  uint8 full[8];
  // A mask of full values changes nothing where it applies, so drawing with a misplaced mask rect
  // must equal the plain drawing.
  std::memset(full, 255, sizeof(full));
  SD_MASK mask = {4, 2, full, 0, 8, 4};
  SD_MASK empty_mask = {4, 2, nullptr, 0, 0, 4};
  SD_RECT off = {-50, -50, -10, -10}, whole = {0, 0, 64, 32}, far = {100, 100, 140, 140}, big = {0, 0, 200, 200};
  SD_RECT part = {-10, -10, 20, 20};
  struct Case {
    const char *what;
    QV_GRAPHIC_HINT hint;
    bool as_plain;  // else: nothing drawn
    const SD_RECT *kept;  // only this part of the plain drawing appears
  };
  const Case cases[] = {
      {"clip off the bitmap", {&off, nullptr, nullptr, 1}, false, nullptr},
      {"clip partly off", {&part, nullptr, nullptr, 1}, true, &part},
      {"mask rect off the mask", {&whole, &mask, &far, 0}, true, nullptr},
      {"mask rect larger than the mask", {&whole, &mask, &big, 0}, true, nullptr},
      {"mask without pixels", {&whole, &empty_mask, &big, 1}, true, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SD_BITMAP *bm = paper(64, 32);
    QV_DrawSinglelineText(env, bm, u"ab", 2, &rect, 0x04, &c.hint);
    QV_DrawMultilineText(env, bm, u"ab", 2, &rect, 0x04, &c.hint);
    SD_BITMAP *want = paper(64, 32);
    if (c.as_plain) {
      for (int32 y = 0; y < 32; ++y)
        for (int32 x = 0; x < 64; ++x) {
          // For the partial clip the expected picture is the plain one inside the clip and paper
          // elsewhere; without a kept rect it is the whole plain drawing.
          const bool kept = c.kept == nullptr || (x >= c.kept->left && x < c.kept->right && y >= c.kept->top &&
                                                  y < c.kept->bottom);
          if (kept) set_bitmap_pixel_color(want, x, y, get_bitmap_pixel(plain, x, y));
        }
    }
    EXPECT_EQ(differences(bm, want), 0);
    destroy_bitmap(want);
    destroy_bitmap(bm);
  }

  // Missing arguments.
  int32 size[2], extent[2] = {100, 0}, brk = 0;
  // The QV calls answer a missing argument with 0, the UTF-8 calls further down with 1: in both
  // families that is the failure value.
  EXPECT_EQ(QV_DrawSinglelineText(env, plain, nullptr, 2, &rect, 0, nullptr), 0);
  EXPECT_EQ(QV_DrawSinglelineText(env, plain, u"ab", 2, nullptr, 0, nullptr), 0);
  EXPECT_EQ(QV_DrawSinglelineText(env, nullptr, u"ab", 2, &rect, 0, nullptr), 0);
  EXPECT_EQ(QV_DrawMultilineText(nullptr, plain, u"ab", 2, &rect, 0, nullptr), 0);
  EXPECT_EQ(QV_DrawMultilineText(env, plain, u"ab", -1, &rect, 0, nullptr), 0);
  EXPECT_EQ(QV_GetSinglelineTextExtent(nullptr, u"ab", 2, size), 0);
  EXPECT_EQ(QV_GetMultilineTextExtent(env, u"ab", 2, 100, nullptr), 0);
  EXPECT_EQ(QV_GetSinglelineTextExtentEx(env, u"ab", 2, 100, extent, nullptr, size), 0);
  EXPECT_EQ(get_multi_line_text_extent(env, "ab", -2, size), 1);
  EXPECT_EQ(get_multi_line_text_extent(env, nullptr, 2, size), 1);
  EXPECT_EQ(get_single_line_text_extent_ex(env, "ab", 2, extent, nullptr, size, &brk), 1);

  // Units without a glyph anywhere draw nothing and take no room; a huge text is cut to the rect.
  const char16_t odd[] = {0xFFFF, 0xD800, 0xDC00};
  SD_BITMAP *bm = paper(64, 32);
  EXPECT_EQ(QV_DrawSinglelineText(env, bm, odd, 3, &rect, 0x84, nullptr), rect.top);  // an empty box at the top
  EXPECT_EQ(QV_DrawMultilineText(env, bm, odd, 3, &rect, 0x84, nullptr), 0);
  EXPECT_EQ(ink(bm), 0);
  // The flags 0x84 combine top alignment with an ellipsis, so a million letters have to be
  // shortened to what fits 58 pixels.
  const std::u16string huge(1000000, u'a');
  EXPECT_GT(QV_DrawSinglelineText(env, bm, huge.data(), int32(huge.size()), &rect, 0x84, nullptr), 0);
  EXPECT_GT(ink(bm), 20);
  destroy_bitmap(bm);

  // Heights FreeType refuses or that dwarf the bitmap.
  for (int32 h : {0, -1, 2000}) {
    SCOPED_TRACE(h);
    QV_TEXTENV *e = env_for(u"TestMono", h);
    SD_BITMAP *bm = paper(64, 32);
    const int32 drawn = QV_DrawSinglelineText(e, bm, u"Wg", 2, &rect, 0, nullptr);
    EXPECT_GE(drawn, 0);
    EXPECT_EQ(QV_DrawMultilineText(e, bm, u"Wg\nWg", 5, &rect, 0x80, nullptr), 0);
    destroy_bitmap(bm);
    destroy_textenv(e);
  }
  destroy_bitmap(plain);
  destroy_textenv(env);
}

}  // namespace
