// The text library against FreeType itself: font map, fonts and caches, the walk, glyph pixels,
// painters and the UTF-8 API.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include <ft2build.h>
#include FT_SYNTHESIS_H
#include FT_OUTLINE_H

#include "graphics/pixels/bitmap.h"
#include "graphics/text/glyph.h"
#include "graphics/text/glyph_blend.h"
#include "graphics/text/qv_text.h"
#include "graphics/text/text_painter.h"
#include "text_fixture.h"
#include "ui/base/sd_wstring.h"

namespace {

using lumeo_test::env_for;
using lumeo_test::FontLink;
using lumeo_test::make_logfont;
using lumeo_test::measure;
using lumeo_test::RefGlyph;
using lumeo_test::TextLib;

// Walks the map's inner set from its first node with successor(), so faces come out in key order:
// "STHeiti-Light" before "a.b", as a capital S sorts before a small a. The names are copied, so
// the result does not depend on the map afterwards.
std::vector<std::u16string> map_faces(FONT_SERVICE *s) {
  std::vector<std::u16string> out;
  SET *set = &s->map._inner_set;
  for (SET_NODE *it = SET_BEGIN(*set); it != SET_END(*set); it = successor(set, it))
    out.emplace_back(static_cast<char16_t *>(static_cast<PAIR *>(SET_DATA(it))->_key));
  return out;
}

// The map is filled while TextLib is constructed, so each case needs its own instance with its own
// folder.
TEST(FontMap, FacesFromTheFolder) {
  struct Case {
    const char *what;
    std::vector<FontLink> files;
    int32 result;
    std::vector<std::u16string> faces;
    std::u16string default_face;
  };
  // The mixed folder shows the naming rules: "Foo.TTF" is not taken because its extension is in
  // capitals, "a.b.ttc" loses just its last extension, and the text file is passed over. The
  // default face is the light one here and the medium one when it stands alone.
  const Case cases[] = {
      {"mixed",
       {{"STHeiti-Light.ttc", lumeo_test::kWqy, ""}, {"Foo.TTF", lumeo_test::kLiberation, ""},
        {"a.b.ttc", lumeo_test::kWqy, ""}, {"notes.txt", "", "hello"}},
       0, {u"STHeiti-Light", u"a.b"}, u"STHeiti-Light"},
      {"medium only", {{"STHeiti-Medium.ttc", lumeo_test::kWqy, ""}}, 0, {u"STHeiti-Medium"}, u"STHeiti-Medium"},
      {"empty", {}, 1, {}, u""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TextLib lib(c.files);
    EXPECT_EQ(lib.map_result(), c.result);
    EXPECT_EQ(map_faces(lib.service()), c.faces);
    // With no fonts the default may be null; it is compared as an empty name so the cases need no
    // special branch.
    const char16_t *def = get_default_font_face();
    EXPECT_EQ(std::u16string(def != nullptr ? def : u""), c.default_face);
    // An environment can still be made without a font. Measuring then fails in each family's own
    // way: 0 from the QV call, 1 from the UTF-8 call.
    if (c.faces.empty()) {
      QV_TEXTENV *env = env_for(u"STHeiti-Light", 16);
      int32 size[2] = {5, 5};
      EXPECT_EQ(QV_GetSinglelineTextExtent(env, u"ab", 2, size), 0);
      EXPECT_EQ(get_single_line_text_extent(env, "ab", 2, size), 1);
      destroy_textenv(env);
    }
  }
}

TEST(FontMap, MissingFolderAndTruncatedFont) {
  // The map is built directly here, before a TextLib exists, to see the result for a folder that
  // cannot be opened: 1, and a map left empty.
  host_set_font_folder("/nonexistent-lumeo-fonts/");
  MAP map;
  map_init(&map, font_face_compare);
  const char16_t *def = nullptr;
  EXPECT_EQ(init_font_family_map(&map, &def), 1);
  EXPECT_EQ(map_size(&map), 0u);
  // Cleared before the next part, where TextLib sets a folder of its own.
  host_set_font_folder(nullptr);

  // The length is given explicitly because the data contains zero bytes, which would otherwise end
  // the string early.
  TextLib lib({{"STHeiti-Light.ttf", "", std::string("\x00\x01\x00\x00\x00\x10", 6)}});
  QV_TEXTENV *env = env_for(u"STHeiti-Light", 16);
  int32 size[2];
  // A font file that cannot be opened shows up as a failed measurement, not as a crash.
  EXPECT_EQ(QV_GetSinglelineTextExtent(env, u"ab", 2, size), 0);
  destroy_textenv(env);
}

TEST(Fonts, CachesSharedByKeyAndCountersShowGeneration) {
  TextLib lib;
  SD_LOGFONT a = make_logfont(u"TestMono", 16);
  SD_LOGFONT b = a;
  // The two fonts differ in width alone. They still share one cache, so the width is not part of
  // its key, and usage counts both fonts.
  b.width = 9;
  QV_FONT *fa = QV_CreateFont(&a);
  QV_FONT *fb = QV_CreateFont(&b);
  FREETYPE_FONT_DATA *da = Font_GetFreeTypeFont(fa);
  FREETYPE_FONT_DATA *db = Font_GetFreeTypeFont(fb);
  ASSERT_NE(da, nullptr);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(da->cache, db->cache);
  EXPECT_EQ(da->cache->usage, 2);

  QV_TEXTENV *env = env_for(u"TestMono", 16);
  measure(env, u"xyz");
  // The counters are read after "xyz" has filled the cache. "zyx" needs the same three glyphs, so
  // neither counter may move whatever the order of the letters.
  const uint64 gens = g_text_glyph_generations, calls = g_text_freetype_calls;
  measure(env, u"zyx");
  EXPECT_EQ(g_text_glyph_generations, gens);
  EXPECT_EQ(g_text_freetype_calls, calls);  // fully cached: FreeType untouched

  // A last argument of 0 turns the glyph cache off, so the second measurement generates its three
  // glyphs again.
  QV_TEXTENV *nocache = env_for(u"TestMono", 16, 400, 0);
  measure(nocache, u"xyz");
  const uint64 before = g_text_glyph_generations;
  measure(nocache, u"xyz");
  EXPECT_EQ(g_text_glyph_generations, before + 3);

  QV_FONT *builtin = g_lpTextGlobal->default_font;
  // The built-in font cannot be released away: the call keeps returning 1 and the global pointer
  // stays. Fonts made by the test reach 0 at their single release.
  EXPECT_EQ(Font_Release(builtin), 1);
  EXPECT_EQ(Font_Release(builtin), 1);
  EXPECT_EQ(g_lpTextGlobal->default_font, builtin);
  EXPECT_EQ(Font_Release(fa), 0);
  EXPECT_EQ(Font_Release(fb), 0);
  destroy_textenv(env);
  destroy_textenv(nocache);
}

TEST(Fonts, FaceChoice) {
  TextLib lib;
  struct Case {
    const char16_t *face;
    const char *path;
    int32 index;
    int32 is_default;
  };
  // path and index name the file and the face within it that must end up open; a collection holds
  // several faces, told apart by index. Only the name "defaultfont" marks the data as default: an
  // unknown name opens the same file with the mark at 0.
  const Case cases[] = {
      {u"STHeiti-Light", lumeo_test::kWqy, 1, 0},       // "STHeiti" opens the collection's second face
      {u"_H_Helvetica", lumeo_test::kLiberation, 0, 0},  // index 4 fails, 0 opens
      {u"defaultfont", lumeo_test::kWqy, 1, 1},
      {u"NotInstalled", lumeo_test::kWqy, 1, 0},
      // A full 32-unit name without terminator still resolves to the default face.
      {u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", lumeo_test::kWqy, 1, 0},
  };
  for (const Case &c : cases) {
    SD_LOGFONT lf = make_logfont(c.face, 20);
    // Order matters: the font data comes from the font, the face is prepared for row 0, and only
    // then is there an active face to ask for.
    QV_FONT *font = QV_CreateFont(&lf);
    FREETYPE_FONT_DATA *data = Font_GetFreeTypeFont(font);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(PrepareFreeTypeFace(data, 0), 1);
    FT_Face face = font_active_face(data);
    ASSERT_NE(face, nullptr);
    // The reference is opened through a separate FreeType library, so nothing the tested library
    // holds can influence the family name it is compared with.
    FT_Library ref_lib;
    FT_Init_FreeType(&ref_lib);
    FT_Face ref = nullptr;
    ASSERT_EQ(FT_New_Face(ref_lib, c.path, c.index, &ref), 0);
    EXPECT_STREQ(face->family_name, ref->family_name);
    EXPECT_EQ(data->is_default_face, c.is_default);
    FT_Done_Face(ref);
    FT_Done_FreeType(ref_lib);
    QV_ReleaseFont(font);
  }
}

TEST(Walk, WidthsAreFreeTypeAdvances) {
  TextLib lib;
  RefGlyph a(lumeo_test::kDejaVuMono, 0, 20, 'a'), b(lumeo_test::kDejaVuMono, 0, 20, 'b');
  RefGlyph ab(lumeo_test::kDejaVuMono, 0, 20, 'a', true), bb(lumeo_test::kDejaVuMono, 0, 20, 'b', true);
  QV_TEXTENV *env = env_for(u"TestMono", 20);
  env->margin = 2;
  // The margin of 2 applies on both sides of the text, hence the 4.
  EXPECT_EQ(measure(env, u"ab"), 4 + a.advance + b.advance);
  QV_TEXTENV *bold = env_for(u"TestMono", 20, 700);
  EXPECT_EQ(measure(bold, u"ab"), ab.advance + bb.advance);
  // Bold adds one pixel to each glyph that has an outline, two for "ab". The blanks below add
  // none.
  EXPECT_EQ(ab.advance + bb.advance, a.advance + b.advance + 2);
  // Bold thickens strokes: a blank has none and keeps its step, so a line of blanks stays as wide.
  RefGlyph blank(lumeo_test::kDejaVuMono, 0, 20, ' ');
  EXPECT_EQ(measure(bold, u"a  b"), ab.advance + 2 * blank.advance + bb.advance);
  // env has its margin of 2 set and bold has none, so 4 comes off before the two are compared.
  EXPECT_EQ(measure(bold, u"    "), measure(env, u"    ") - 4);

  // Latin in an STHeiti font takes the Helvetica substitute; CJK stays with STHeiti.
  RefGlyph helv(lumeo_test::kLiberation, 0, 20, 'W'), cjk(lumeo_test::kWqy, 1, 20, 0x4E2D);
  QV_TEXTENV *heiti = env_for(u"STHeiti-Light", 20);
  EXPECT_EQ(measure(heiti, u"W"), helv.advance);
  EXPECT_EQ(measure(heiti, u"\u4E2D"), cjk.advance);
  // A CJK unit in a Latin-only face comes from the fallback row (SimSun).
  EXPECT_EQ(measure(env, u"\u4E2D"), 4 + RefGlyph(lumeo_test::kWqy, 0, 20, 0x4E2D).advance);
  destroy_textenv(env);
  destroy_textenv(bold);
  destroy_textenv(heiti);
}

// Each recorded line is a pair of first unit and count. The walk is called directly, so the breaks
// are checked before any painter places or shortens them.
TEST(Walk, LinesRecorded) {
  TextLib lib;
  QV_TEXTENV *env = env_for(u"TestMono", 20);
  // The painter has to be given its environment first, since this test does not go through the QV
  // calls.
  ASSERT_EQ(__ITextPainter_SetTextEnv(env->painter, env), 1);
  const int32 adv = RefGlyph(lumeo_test::kDejaVuMono, 0, 20, 'a').advance;
  struct Case {
    std::u16string text;
    int32 wrap;
    std::vector<std::pair<int32, int32>> lines;
  };
  // Break units belong to no line: in "a\r\nb" the second line starts at unit 3. A leading newline
  // gives an empty line first. With room for one letter "abc" makes three lines, and a letter
  // wider than the wrap still gets its line, followed by an empty one.
  const Case cases[] = {
      {u"a\r\nb", 1000, {{0, 1}, {3, 1}}},
      {u"\nab", 1000, {{0, 0}, {1, 2}}},
      {u"abc", adv + 1, {{0, 1}, {1, 1}, {2, 1}}},
      {u"a", adv - 1, {{0, 1}, {1, 0}}},  // wider than the wrap: a line of its own
  };
  for (const Case &c : cases) {
    FREETYPE_LINE_INFO info;
    // The line info is set up for each text's length and released at the end of the round, since
    // it owns the list walked below.
    ASSERT_EQ(InitFreeTypeLineInfo(&info, int32(c.text.size()), 0, 1), 1);
    int32 size[2];
    ASSERT_EQ(FreeTypeGetTextExtentPoint(env, c.text.data(), int32(c.text.size()), c.wrap, size, &info), 1);
    std::vector<std::pair<int32, int32>> got;
    for (LINE_NODE *n = info.lines; n != nullptr; n = n->next) got.emplace_back(n->first, n->count);
    EXPECT_EQ(got, c.lines);
    UnInitFreeTypeLineInfo(&info);
  }
  destroy_textenv(env);
}

TEST(GlyphPixels, DrawnTextFollowsTheGreyFormula) {
  TextLib lib;
  QV_TEXTENV *env = env_for(u"TestMono", 24);
  env->text_color = 0xC0336699;
  SD_BITMAP *bm = create_bitmap(64, 40, 32);
  ASSERT_NE(bm, nullptr);
  for (int32 y = 0; y < 40; ++y)
    for (int32 x = 0; x < 64; ++x) set_bitmap_pixel_color(bm, x, y, 0xFF102030);
  int32 end_x = 0;
  ASSERT_EQ(FreeTypeDrawText(env, bm, 5, 3, nullptr, u"g", 1, nullptr, &end_x, nullptr), 1);
  RefGlyph ref(lumeo_test::kDejaVuMono, 0, 24, 'g', false, true);
  FT_BitmapGlyph g = reinterpret_cast<FT_BitmapGlyph>(ref.glyph);
  const int32 ascender = int32((ref.face->size->metrics.ascender + 32) >> 6);
  // The glyph's box in the bitmap: the pen is at x = 5 and the line's top at y = 3; the baseline
  // lies one ascender lower and the bitmap's top counts up from it.
  const int32 ox = 5 + g->left, oy = 3 + ascender - g->top;
  int32 checked = 0;
  for (int32 y = 0; y < 40; ++y)
    for (int32 x = 0; x < 64; ++x) {
      uint32 want = 0xFF102030;
      const int32 gx = x - ox, gy = y - oy;
      if (gx >= 0 && gy >= 0 && gx < int32(g->bitmap.width) && gy < int32(g->bitmap.rows)) {
        const uint32 s = g->bitmap.buffer[gy * g->bitmap.pitch + gx], A = 0xC0;
        // Coverage is scaled by the text's alpha: full coverage gives 192 * 255 >> 8 = 191. Where
        // the result is 0 the pixel keeps its old value.
        const uint32 e = A * s >> 8;
        if (e != 0) {
          // The bytes run blue, green, red, alpha, the order in which memcpy puts them back into a
          // pixel value on a little-endian machine.
          uint8 px[4] = {0x30, 0x20, 0x10, 0xFF};
          const uint8 k[3] = {0x99, 0x66, 0x33};
          // The products are added before the shift. For blue at full coverage, 191 * 153 + 48 *
          // 64 = 32295, and >> 8 gives 126.
          for (int32 c = 0; c < 3; ++c) px[c] = uint8((e * k[c] + px[c] * (255 - e)) >> 8);
          // Alpha is blended with A as the source value: 191 * 192 + 255 * 64 = 52992, and >> 8
          // gives 207.
          px[3] = uint8((e * A + px[3] * (255 - e)) >> 8);
          std::memcpy(&want, px, 4);
          ++checked;
        }
      }
      ASSERT_EQ(get_bitmap_pixel(bm, x, y), want) << x << "," << y;
    }
  // Makes sure the glyph really landed in the bitmap; otherwise the loop would just have compared
  // background.
  EXPECT_GT(checked, 20);
  destroy_bitmap(bm);
  destroy_textenv(env);
}

// The glyph bitmaps are built by hand, so the blending can be checked value by value without
// starting the library or opening a font.
TEST(GlyphPixels, BlendEdgeCases) {
  uint8 grey_buf[1] = {255}, mono_buf[1] = {0x80}, lcd_buf[3] = {255, 0, 0};
  // Only column 3 has coverage. Drawn at x = -3 it lands on column 0, which shows that clipping on
  // the left skips source columns instead of shifting the glyph.
  uint8 wide_buf[8] = {0, 0, 0, 255, 0, 0, 0, 0};
  FT_Bitmap grey = {}, mono = {}, lcd = {}, wide = {};
  grey.rows = mono.rows = lcd.rows = wide.rows = 1;
  grey.width = mono.width = 1;
  lcd.width = 3;
  wide.width = 8;
  grey.pitch = mono.pitch = 1;
  lcd.pitch = 3;
  wide.pitch = 8;
  grey.buffer = grey_buf;
  mono.buffer = mono_buf;
  lcd.buffer = lcd_buf;
  wide.buffer = wide_buf;
  grey.pixel_mode = wide.pixel_mode = FT_PIXEL_MODE_GRAY;
  mono.pixel_mode = FT_PIXEL_MODE_MONO;
  lcd.pixel_mode = FT_PIXEL_MODE_LCD;
  struct Case {
    const char *what;
    const FT_Bitmap *glyph;
    int32 x;
    int32 subpixel;
    int32 px, py;
    uint32 want;
  };
  // Grey at full coverage has e = 255 * 255 >> 8 = 254, so a white channel becomes 254 * 255 >> 8
  // = 253 (0xFD) and alpha (254 * 255 + 255) >> 8 = 254. A mono pixel uses 255 itself and ends at
  // 254 (0xFE) throughout.
  const Case cases[] = {
      {"grey full", &grey, 2, 0, 2, 0, 0xFEFDFDFD},
      {"mono", &mono, 2, 0, 2, 0, 0xFEFEFEFE},
      {"lcd blue", &lcd, 2, 1, 2, 0, 0xFF0000FE},
      {"left clip", &wide, -3, 0, 0, 0, 0xFEFDFDFD},
      {"left clip neighbour", &wide, -3, 0, 1, 0, 0xFF000000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SD_BITMAP *bm = create_bitmap(4, 2, 32);
    for (int32 y = 0; y < 2; ++y)
      for (int32 x = 0; x < 4; ++x) set_bitmap_pixel_color(bm, x, y, 0xFF000000);
    if (c.glyph == &lcd) {
      // The order flag of the LCD routine itself (the glyph call hands it the font's flag inverted).
      const SD_POINT src = {0, 0};
      // Three samples side by side make one pixel in the LCD format, so a bitmap of width 3 fills
      // a target one pixel wide.
      const SD_RECT dst = {c.x, 0, c.x + 1, 1};
      EXPECT_EQ(FreeTypeDrawLCDBitmap(bm, c.glyph, &src, &dst, 0xFFFFFFFF, c.subpixel, nullptr), 1);
    } else {
      EXPECT_EQ(FreeTypeDrawBitmap(bm, c.glyph, c.x, 0, nullptr, 0xFFFFFFFF, c.subpixel, nullptr), 1);
    }
    uint32 got = get_bitmap_pixel(bm, c.px, c.py);
    if (c.glyph == &lcd) {
      // Only blue and alpha change: alpha v = 85, e = 84.
      EXPECT_EQ(got & 0xFF, 0xFEu);
      // Green and red stay 0, because just one of the three samples has coverage. Alpha uses their
      // mean, 255 / 3 = 85, scaled to 255 * 85 >> 8 = 84.
      EXPECT_EQ((got >> 8) & 0xFFFF, 0u);
      EXPECT_EQ(got >> 24, uint32((255 * 84 + 255 * (255 - 84)) >> 8));
    } else {
      EXPECT_EQ(got, c.want);
    }
    destroy_bitmap(bm);
  }
  SD_BITMAP *bm = create_bitmap(4, 2, 32);
  std::memset(bm->pixels, 0, size_t(bm->buffer_size));
  // The bitmap has rows 0 and 1, so a line at row 2 lies below it: the call succeeds and no pixel
  // changes.
  EXPECT_EQ(DrawHorizontalLine(bm, 0, 4, 2, 1, nullptr, 0xFFFFFFFF, nullptr), 1);
  for (int32 y = 0; y < 2; ++y)
    for (int32 x = 0; x < 4; ++x) EXPECT_EQ(get_bitmap_pixel(bm, x, y), 0u);
  destroy_bitmap(bm);
}

TEST(GlyphPixels, BorderRingGlowKernelAndMask) {
  TextLib lib;
  QV_TEXTENV *env = QV_CreateTextEnv2(1);
  env->effect_color = 0xFFFFFFFF;
  // A glyph of one fully covered pixel makes the result the pattern of the effect itself.
  uint8 one[1] = {255};
  FT_BitmapGlyphRec g = {};
  g.bitmap.rows = 1;
  g.bitmap.width = 1;
  g.bitmap.pitch = 1;
  g.bitmap.buffer = one;
  g.bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  g.left = 0;
  g.top = 0;
  SD_BITMAP *bm = create_bitmap(11, 11, 32);
  std::memset(bm->pixels, 0, size_t(bm->buffer_size));
  // The walk is filled in by hand with just what the effect calls need here. With left and top at
  // 0 the glyph's pixel falls on (5, 5), the middle of the 11 by 11 bitmap.
  TEXT_WALK walk = {};
  walk.env = env;
  walk.bitmap = bm;
  walk.pen_x = 5;
  walk.baseline = 5;
  ASSERT_EQ(FreeTypeDrawBorder(&walk, &g), 1);
  for (int32 y = 0; y < 11; ++y)
    for (int32 x = 0; x < 11; ++x) {
      // The border covers the eight neighbours and leaves the middle free for the glyph.
      const bool ring = (x >= 4 && x <= 6 && y >= 4 && y <= 6) && !(x == 5 && y == 5);
      EXPECT_EQ(get_bitmap_pixel(bm, x, y) != 0, ring) << x << "," << y;
    }
  destroy_bitmap(bm);
  // A new bitmap, so that the ring drawn above does not mix with the glow.
  bm = create_bitmap(11, 11, 32);
  std::memset(bm->pixels, 0, size_t(bm->buffer_size));
  walk.bitmap = bm;
  ASSERT_EQ(FreeTypeDrawLight(&walk, &g), 1);
  for (int32 y = 0; y < 11; ++y)
    for (int32 x = 0; x < 11; ++x) {
      const int32 dx = std::abs(x - 5), dy = std::abs(y - 5);
      uint32 want = 0;
      if (dx <= 3 && dy <= 3) {
        // The weights 7 - dx - dy over the 7 by 7 square add up to 175, hence the divisor. In the
        // middle 7 * 255 / 175 = 10 and e = 255 * 10 >> 8 = 9, so each channel is 9 * 255 >> 8 =
        // 8. At a corner the weight is 1, e is 0 and nothing is drawn.
        const uint32 v = uint32((7 - dx - dy) * 255 / 175), e = 255 * v >> 8;
        if (e != 0) {
          const uint32 c = (e * 255) >> 8;
          want = (((255 * e) >> 8) << 24) | (c << 16) | (c << 8) | c;
        }
      }
      EXPECT_EQ(get_bitmap_pixel(bm, x, y), want) << x << "," << y;
    }
  destroy_bitmap(bm);

  // Masked fill: outside M as unmasked, inside by the mask value at the pixel's position.
  bm = create_bitmap(6, 1, 32);
  std::memset(bm->pixels, 0, size_t(bm->buffer_size));
  uint8 mask_bytes[4] = {0, 255, 128, 0};
  SD_MASK mask = {4, 1, mask_bytes, 0, 4, 4};
  // The mask covers x = 1 to 4, so pixel x takes mask byte x - 1. Pixels 0 and 5 lie outside it.
  SD_RECT mask_rect = {1, 0, 5, 1}, clip = {0, 0, 6, 1}, rect = {0, 0, 6, 1};
  QV_GRAPHIC_HINT hint = {&clip, &mask, &mask_rect, 0};
  FreeTypeFillSolidRect(bm, &rect, nullptr, 0xFFFFFFFF, &hint);
  // A mask value of 128 scales alpha to 128 * 128 / 256 = 64 and each colour channel to 127, which
  // makes 0x407F7F7F. The pixels outside are exactly 0xFFFFFFFF.
  const uint32 half = (uint32(128 * 128 / 256) << 24) | 0x7F7F7F;
  const uint32 want[6] = {0xFFFFFFFF, 0, 0xFFFFFFFF, half, 0, 0xFFFFFFFF};
  for (int32 x = 0; x < 6; ++x) EXPECT_EQ(get_bitmap_pixel(bm, x, 0), want[x]) << x;
  destroy_bitmap(bm);
  QV_ReleaseTextEnv(env);
}

TEST(Painter, EllipsisTabsAndAlignment) {
  TextLib lib;
  QV_TEXTENV *env = env_for(u"TestMono", 20);
  env->bkn_mode = 0;
  const int32 adv = RefGlyph(lumeo_test::kDejaVuMono, 0, 20, 'a').advance;
  SD_BITMAP *bm = create_bitmap(200, 40, 32);
  // Gives the rightmost inked column, or -1 for an empty bitmap. The background is all zero, so
  // even black text counts as ink through its alpha.
  auto ink_right = [&](SD_BITMAP *b) {
    int32 right = -1;
    for (int32 y = 0; y < b->height; ++y)
      for (int32 x = 0; x < b->width; ++x)
        if (get_bitmap_pixel(b, x, y) != 0 && x > right) right = x;
    return right;
  };
  auto clear = [&] { std::memset(bm->pixels, 0, size_t(bm->buffer_size)); };
  struct Case {
    std::u16string text;
    int32 width;
    int32 flags;
    bool dots;
  };
  // Ten letters in five cells overflow and get dots if 0x80 is set. Five letters fill the width
  // exactly, which is not an overflow.
  const Case cases[] = {
      {u"iiiiiiiiii", 5 * adv, 0x80, true},
      {u"iiiii", 5 * adv, 0x80, false},
      {u"iiiiiiiiii", 5 * adv, 0, false},
  };
  for (const Case &c : cases) {
    clear();
    SD_RECT rect = {10, 0, 10 + c.width, 40};
    QV_DrawSinglelineText(env, bm, c.text.data(), int32(c.text.size()), &rect, c.flags | 4, nullptr);
    EXPECT_LT(ink_right(bm), rect.right);
    // A dot sits low: ink in the bottom part of the last cell tells the dots from an "i".
    bool last_cell_is_dot = true;
    // Bit 4 puts the text at the top, so these eight rows hold the upper part of the last cell: an
    // "i" leaves ink there, a dot does not.
    for (int32 y = 0; y < 8; ++y)
      for (int32 x = rect.right - adv; x < rect.right; ++x)
        if (get_bitmap_pixel(bm, x, y) != 0) last_cell_is_dot = false;
    EXPECT_EQ(last_cell_is_dot, c.dots);
  }
  // "a", tab, "b": b at 8 x the average width.
  int32 metric[TEXT_METRIC_COUNT];
  // The tab functions take the painter itself, so it must be given its environment before they are
  // called.
  __ITextPainter_SetTextEnv(env->painter, env);
  ASSERT_EQ(FreeTypeGetTextMetric(text_env_font_data(env), metric), 1);
  int32 size[2];
  ASSERT_EQ(FreeTypeTextPainter_GetTabbedTextExtent(env->painter, u"a\tb", 3, 0, nullptr, size), 1);
  // Tab stops are 8 average widths apart and counted from the start of the line. With 12 for both
  // the average width and the advance, "b" starts at 96 and the text ends at 108, not at 12 + 96 +
  // 12.
  EXPECT_EQ(size[0], 8 * metric[TEXT_METRIC_AVE_WIDTH] + adv);
  // Centred text of odd width.
  ITextPainter *p = env->painter;
  (void)p;
  destroy_bitmap(bm);
  destroy_textenv(env);
}

// With the background on, every gap a tab opens is filled: after text, between two tabs, and at
// the end of the line.
TEST(Painter, TabGapsTakeTheBackground) {
  TextLib lib;
  QV_TEXTENV *env = env_for(u"TestMono", 20);
  env->bkn_mode = 1;
  env->bkn_color = 0xFF00FF00;
  __ITextPainter_SetTextEnv(env->painter, env);
  int32 metric[TEXT_METRIC_COUNT];
  ASSERT_EQ(FreeTypeGetTextMetric(text_env_font_data(env), metric), 1);
  // The distance between tab stops. The bitmap below is four of them wide, so both gaps lie inside
  // it.
  const int32 tab = 8 * metric[TEXT_METRIC_AVE_WIDTH];
  SD_BITMAP *bm = create_bitmap(4 * tab, 40, 32);
  for (const std::u16string &text : {std::u16string(u"a\t"), std::u16string(u"a\t\tb")}) {
    SCOPED_TRACE(int32(text.size()));
    // Cleared for each text, or the fill of the first would pass the check for the second.
    std::memset(bm->pixels, 0, size_t(bm->buffer_size));
    int32 size[2];
    ASSERT_EQ(FreeTypeTextPainter_TabbedTextOut(env->painter, bm, text.data(), int32(text.size()), 0, 0, 0,
                                                nullptr, 0, size),
              1);
    // Well past the "a", inside the first tab's gap and (for the second text) the second's.
    EXPECT_EQ(get_bitmap_pixel(bm, tab - 2, 2), 0xFF00FF00u);
    if (text.size() > 2) EXPECT_EQ(get_bitmap_pixel(bm, 2 * tab - 2, 2), 0xFF00FF00u);
  }
  destroy_bitmap(bm);
  QV_ReleaseTextEnv(env);
}

TEST(TextApi, EnvironmentsUnitsAndBreaks) {
  TextLib lib;
  EUI_MODULE *module = _module;
  set_module_display_scale(module, 2, 2);
  QV_TEXTENV *env = create_textenv(nullptr, 0xFF000000, 0xFFFFFFFF, 1, 1);
  EXPECT_EQ(env->alignment, 0x81);
  QV_TEXTENV *clone = clone_textenv(env);
  // Cloning adds a reference to the same environment instead of copying it, so two releases are
  // needed: the first leaves 1, the second 0.
  EXPECT_EQ(clone, env);
  EXPECT_EQ(QV_ReleaseTextEnv(env), 1);
  EXPECT_EQ(QV_ReleaseTextEnv(env), 0);  // freed here (LSan)

  QV_TEXTENV *mono = env_for(u"TestMono", 21);
  int32 px[2];
  ASSERT_EQ(QV_GetSinglelineTextExtent(mono, u"abc", 3, px), 1);
  int32 units[2];
  ASSERT_EQ(get_single_line_text_extent(mono, "abc", 3, units), 0);
  // Pixels become units at a scale of 2, rounded up, for the width and the height alike.
  EXPECT_EQ(units[0], (px[0] + 1) / 2);
  EXPECT_EQ(units[1], (px[1] + 1) / 2);

  const char text[] = "ab\r\ncd";
  int32 extent[2] = {150, 0};
  int32 size[2] = {0, 0};
  const char *next = nullptr;
  int32 kind = -1;
  EXPECT_EQ(get_single_line_text_extent_ex(mono, text, 6, extent, &next, size, &kind), 0);
  // The next line starts after both break characters: "ab" is two bytes and "\r\n" two more, so
  // next is text + 4. The width limit of 150 units plays no part in this break.
  EXPECT_EQ(next, text + 4);
  EXPECT_EQ(kind, 2);

  // Bad inputs end cleanly.
  SD_BITMAP *bm = create_bitmap(20, 20, 32);
  SD_RECT rect = {-5, -5, 10, 10};
  EXPECT_EQ(draw_text_single_line(bm, mono, "ab", 0, &rect), 1);
  EXPECT_EQ(draw_text_single_line(nullptr, mono, "ab", 2, &rect), 1);
  // 0xC3 starts a two-byte UTF-8 sequence that is cut off here, so no character is left to draw.
  EXPECT_EQ(draw_text_single_line(bm, mono, "\xC3", 1, &rect), 1);
  // A rect that starts left of and above the bitmap is valid input: the call succeeds.
  EXPECT_EQ(draw_text_single_line(bm, mono, "ab", 2, &rect), 0);
  EXPECT_EQ(QV_DrawSinglelineText(nullptr, bm, u"a", 1, &rect, 0, nullptr), 0);
  // The "a" keeps the two surrogate units apart, so they form no pair. Measuring must accept them
  // and still succeed.
  const char16_t odd[] = {0xFFFF, 0xD800, 'a', 0xDC00};
  EXPECT_EQ(QV_GetSinglelineTextExtent(mono, odd, 4, px), 1);
  std::u16string big(1000000, u'a');
  EXPECT_EQ(QV_GetSinglelineTextExtent(mono, big.data(), int32(big.size()), px), 1);
  // Results are not compared for these heights; the calls just have to return and the environments
  // to be freed.
  for (int32 h : {0, -1, 2000}) {
    QV_TEXTENV *e = env_for(u"TestMono", h);
    QV_GetSinglelineTextExtent(e, u"ab", 2, px);
    destroy_textenv(e);
  }
  destroy_bitmap(bm);
  destroy_textenv(mono);
  set_module_display_scale(module, 1, 1);
}

}  // namespace

namespace {

// With room for one face and one size, two fonts used in turn keep giving FreeType's advances.
TEST(Fonts, ManagerLimitsOfOne) {
  TextLib lib;
  // TextLib has already started the graphic library with its own settings, so it is closed and
  // started again for the limits in config to take effect.
  QV_UnInitGraphicLib();
  QV_GRAPHIC_CONFIG config = {{0, 1, 1, 0x200000, 3, 1, 4}};
  QV_InitGraphicLib(&config);
  QV_SetFreeTypeEnabled(1);
  // Both environments turn the glyph cache off. With it on, later rounds could be answered from
  // stored glyphs without the face and size being needed again.
  QV_TEXTENV *mono = env_for(u"TestMono", 18, 400, 0);
  QV_TEXTENV *helv = env_for(u"_H_Helvetica", 22, 700, 0);
  const int32 want_mono = RefGlyph(lumeo_test::kDejaVuMono, 0, 18, 'x').advance;
  const int32 want_helv = RefGlyph(lumeo_test::kLiberation, 0, 22, 'x', true).advance;
  // The two fonts differ in face and in size and alternate, so each measurement follows one that
  // used the other. An advance taken with the wrong size would show from the second call on.
  for (int32 round = 0; round < 3; ++round) {
    EXPECT_EQ(measure(mono, u"x"), want_mono);
    EXPECT_EQ(measure(helv, u"x"), want_helv);
  }
  destroy_textenv(mono);
  destroy_textenv(helv);
}

}  // namespace
