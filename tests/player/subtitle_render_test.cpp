/*
 * Renders text through the C subtitle renderer and judges the result only by its lit pixels. Each
 * test has a fresh renderer from the fixture; draw() sets the attributes first and then asks for
 * the bitmap, because size, colour and font belong to the renderer and not to the text call.
 * _ink() then reduces the RGBA bytes to extents, brightness and channel peaks. The last test goes
 * one layer higher, loading an .srt file and looking up entries by time.
 */
#include <gtest/gtest.h>

#include <string>

#include "graphics/text_fixture.h"
#include "player/base/oxa_base.h"
#include "player/decode/dec_subtitle.h"
#include "player/subtitle/oxa_subtitle.h"
#include "support/font_folder.h"

namespace {

constexpr int32 kSide = 400;

// The defaults describe a bitmap without ink: min_x and min_y stay at kSide and max_y at -1, so a
// blank drawing fails the upper bounds the tests put on min_x and min_y.
struct Ink {
  int64 pixels = 0, sum = 0;
  int32 min_x = kSide, min_y = kSide, max_y = -1;
  int32 max_r = 0, max_g = 0, max_b = 0, max_fourth = 0;
};

Ink _ink(const uint8 *bitmap, int32 width, int32 height) {
  Ink ink;
  for (int32 y = 0; y < height; ++y) {
    for (int32 x = 0; x < width; ++x) {
      // Rows are packed with no padding, four bytes a pixel. The cast comes before the
      // multiplication so the offset is computed in size_t.
      const uint8 *p = bitmap + (static_cast<size_t>(y) * width + x) * 4;
      ink.max_r = std::max<int32>(ink.max_r, p[0]);
      ink.max_g = std::max<int32>(ink.max_g, p[1]);
      ink.max_b = std::max<int32>(ink.max_b, p[2]);
      ink.max_fourth = std::max<int32>(ink.max_fourth, p[3]);
      int32 v = p[0] + p[1] + p[2];
      // Only the first three bytes decide whether a pixel is ink. The peaks are taken before this
      // skip, so a stray fourth byte on a black pixel still shows in max_fourth.
      if (v == 0) continue;
      ++ink.pixels;
      ink.sum += v;
      ink.min_x = std::min(ink.min_x, x);
      ink.min_y = std::min(ink.min_y, y);
      ink.max_y = std::max(ink.max_y, y);
    }
  }
  return ink;
}

class SubtitleRender : public ::testing::Test {
 protected:
  void SetUp() override {
    dec_subtitle_init();
    r_ = dec_subtitle_creat();
    ASSERT_NE(r_, nullptr);
  }
  void TearDown() override { dec_subtitle_close(r_); }

  Ink draw(const char *text, const char *font = "Helvetica", uint32 color = 0xFFFFFFFFu, int32 size = 30) {
    dec_set_attribute_subtitle(kSide, kSide, color, font, size, r_);
    uint8 *bitmap = nullptr;
    dec_subtitle_to_bitmap(&bitmap, text, r_);
    EXPECT_NE(bitmap, nullptr) << text;
    // A missing bitmap fails the expectation but returns an empty Ink, so the test goes on without
    // reading through null.
    return bitmap ? _ink(bitmap, kSide, kSide) : Ink{};
  }

  lumeo_test::TextLib lib_;
  void *r_ = nullptr;
};

TEST_F(SubtitleRender, TenBytesStartAtTheMarginColumn) {
  Ink ink = draw("HHHHHHHHHH");
  lumeo_test::RefGlyph h(lumeo_test::kLiberation, 0, 30, 'H');
  // FreeType metrics are in 1/64 pixel; adding 63 before the shift rounds up, so 65 becomes 128 >>
  // 6 = 2. The first ink may therefore lie up to one bearing right of column 150.
  const int32 bearing = static_cast<int32>((h.face->glyph->metrics.horiBearingX + 63) >> 6);
  EXPECT_GE(ink.min_x, 150);
  EXPECT_LE(ink.min_x, 150 + bearing);
  EXPECT_LT(ink.min_y, 30);  // drawn from the top row down
}

TEST_F(SubtitleRender, ColourAndAlphaOverTheClearedBuffer) {
  // The lowest byte is the alpha: full red at 0x80 of 255 over black peaks at about 128, hence the
  // bounds 100 and 128 below.
  Ink ink = draw("subtitle", "Helvetica", 0xFF000080u);
  EXPECT_GT(ink.pixels, 0);
  EXPECT_GT(ink.max_r, 100);
  EXPECT_LE(ink.max_r, 128);
  EXPECT_EQ(ink.max_g, 0);
  EXPECT_EQ(ink.max_b, 0);
  EXPECT_EQ(ink.max_fourth, 0);
}

TEST_F(SubtitleRender, FacesStylesAndScripts) {
  EXPECT_GT(draw("中文字幕").pixels, 0);
  Ink regular = draw("Bold or not", "Helvetica");
  Ink bold = draw("Bold or not", "Helvetica-Bold");
  // Compares summed brightness, which also counts heavier coverage of pixels that both weights
  // touch.
  EXPECT_GT(bold.sum, regular.sum);
  Ink oblique = draw("Bold or not", "Helvetica-Oblique");
  EXPECT_GT(oblique.pixels, 0);
}

TEST_F(SubtitleRender, LongTextWrapsDownFromTheTop) {
  Ink one = draw("one line");
  Ink many = draw("a long subtitle text that cannot fit on one line of a four hundred pixel bitmap at all");
  EXPECT_LT(many.min_y, 30);
  EXPECT_GT(many.max_y, one.max_y + 30);
}

TEST_F(SubtitleRender, InvalidTextAndBadSizesHandOutNothing) {
  uint8 *bitmap = nullptr;
  // Four kinds of malformed UTF-8: bytes that are never legal, a three-byte character cut short,
  // an overlong zero and a surrogate half.
  for (const char *bad : {"\xFF\xFE", "ab\xE4\xB8", "\xC0\x80", "\xED\xA0\x80"}) {
    dec_subtitle_to_bitmap(&bitmap, bad, r_);
    EXPECT_EQ(bitmap, nullptr);
  }
  dec_subtitle_to_bitmap(&bitmap, nullptr, r_);
  EXPECT_EQ(bitmap, nullptr);

  // Puts ink into the renderer's buffer first, so the empty bitmap has something to clear.
  draw("ink first");
  dec_subtitle_get_empty_bitmap(&bitmap, r_);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(_ink(bitmap, kSide, kSide).pixels, 0);
  EXPECT_EQ(_ink(bitmap, kSide, kSide).max_fourth, 0);

  struct Size {
    // Zero, negative and huge sizes. 200000 x 200000 at four bytes a pixel is 160,000,000,000
    // bytes, far past 32 bits, and 0x7FFFFFFF x 2 passes them too.
    int32 width, height, font;
  } sizes[] = {{0, 0, 30}, {-5, 100, 30}, {100, -1, 30}, {200000, 200000, 30}, {0x7FFFFFFF, 2, 30}};
  for (const Size &s : sizes) {
    dec_set_attribute_subtitle(s.width, s.height, 0xFFFFFFFFu, nullptr, s.font, r_);
    bitmap = nullptr;
    dec_subtitle_to_bitmap(&bitmap, "text", r_);
    EXPECT_EQ(bitmap, nullptr) << s.width << "x" << s.height;
    dec_subtitle_get_empty_bitmap(&bitmap, r_);
    EXPECT_EQ(bitmap, nullptr) << s.width << "x" << s.height;
  }
  // A font size of 0 or below draws nothing, still a bitmap.
  dec_set_attribute_subtitle(50, 20, 0xFFFFFFFFu, nullptr, 0, r_);
  dec_subtitle_to_bitmap(&bitmap, "text", r_);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(_ink(bitmap, 50, 20).pixels, 0);

  // These calls have no result to check; they pass by returning at all with a null renderer.
  dec_subtitle_to_bitmap(nullptr, "text", nullptr);
  dec_subtitle_get_empty_bitmap(nullptr, nullptr);
  dec_set_attribute_subtitle(1, 1, 0, nullptr, 1, nullptr);
  dec_subtitle_close(nullptr);
}

TEST_F(SubtitleRender, LookupHandsOutTheEntryDrawnOrAnEmptyBitmap) {
  lumeo_test::TempDir dir;
  oxa_set_home_dir((dir.path() + "/").c_str());
  OXA_SUBTITLE *sub = oxa_subtitle_create();
  ASSERT_EQ(oxa_subtitle_load_from_out_file(sub, dir.write("a.srt", "1\n00:00:01,000 --> 00:00:02,000\nhi\n\n").c_str(),
                                            nullptr),
            1);
  VRN_SUBTITLE_ATTRIBUTE attr = {200, 60, 0xFFFFFFFFu, "Helvetica", 30};
  oxa_subtitle_set_text_attribute(sub, &attr);
  uint8 *bitmap = nullptr;
  // Times are in microseconds: 1500000 is 1.5 s, inside the entry from 1 s to 2 s.
  EXPECT_EQ(oxa_subtitle_get_buffer_at_time(sub, 1500000, &bitmap), OXA_SUBTITLE_NEW);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_GT(_ink(bitmap, 200, 60).pixels, 0);
  // Cleared so the next check can tell that an unchanged entry hands out no bitmap.
  bitmap = nullptr;
  EXPECT_EQ(oxa_subtitle_get_buffer_at_time(sub, 1600000, &bitmap), OXA_SUBTITLE_SAME);
  EXPECT_EQ(bitmap, nullptr);
  // At 3 s the entry is over, and the caller gets a blank bitmap to draw over the old text.
  EXPECT_EQ(oxa_subtitle_get_buffer_at_time(sub, 3000000, &bitmap), OXA_SUBTITLE_REMOVE);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(_ink(bitmap, 200, 60).pixels, 0);
  oxa_subtitle_destroy(sub);
  oxa_set_home_dir(nullptr);
}

}  // namespace
