// Static texts on the headless host: background, frame and sunken border on the widget's pixel
// edges at both scales, and the marquee stepping on the host timers in virtual time.
#include "ui/widgets/static_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/text/qv_text.h"
#include "ui/widgets/widget_snap.h"

namespace {

using lumeo_test::UiHost;

// Alpha is the top byte, so these are opaque. The paper colour differs from the colours a text
// draws here, which makes an untouched pixel easy to tell from a drawn one.
constexpr uint32 kPaper = 0xFF336699u;
constexpr uint32 kBlack = 0xFF000000u;
constexpr uint32 kWhite = 0xFFFFFFFFu;
constexpr uint32 kGrey = 0xFFD0D0D0u;
const SD_RECT kText{40, 60, 200, 84};

// Gives the first and last pixel of the widget on each axis at the tested scale. For kText at
// scale 2 they are l = 80, t = 120, r = 399 and b = 167; at scale 1 they are 40, 60, 199 and 83.
class TextFrame : public ::testing::TestWithParam<int32> {
 protected:
  const int32 s = GetParam();
  int32 l() const { return kText.left * s; }
  int32 t() const { return kText.top * s; }
  // The right edge of a rect is exclusive, so the last pixel is one less: 200 * 2 - 1 = 399. The
  // subtraction comes after scaling, or scale 2 would miss a pixel.
  int32 r() const { return kText.right * s - 1; }
  int32 b() const { return kText.bottom * s - 1; }
};

// The frame is one pixel wide at both scales, not one point: at scale 2 the pixel at l() + 1
// already has the background colour. The pixels just outside must still be paper.
TEST_P(TextFrame, BackgroundAndFrameOnThePixelEdges) {
  UiHost host(s);
  WIDGET *win = lumeo_test::paper_window(kPaper);
  WIDGET *w = create_text(2, win, &kText, 1, 0, nullptr);
  w->bk_color = 0xFF00FF00u;
  update_widget(w);
  EXPECT_EQ(kBlack, host.px(l(), t()));
  EXPECT_EQ(kBlack, host.px(r(), b()));
  EXPECT_EQ(kBlack, host.px(r(), t() + 5));
  EXPECT_EQ(0xFF00FF00u, host.px(l() + 1, t() + 1));
  EXPECT_EQ(0xFF00FF00u, host.px(r() - 1, b() - 1));
  EXPECT_EQ(kPaper, host.px(l() - 1, t()));
  EXPECT_EQ(kPaper, host.px(r() + 1, b()));
  EXPECT_EQ(kPaper, host.px(l(), b() + 1));
  destroy_window(win);
}

TEST_P(TextFrame, NoBackgroundLeavesTheCanvasClearAndSunkenPutsTheBorderAtTheEdges) {
  UiHost host(s);
  WIDGET *win = lumeo_test::paper_window(kPaper);
  WIDGET *bare = create_text(2, win, &kText, 1, TEXT_ATTR_NO_BACKGROUND, "");
  // With no background and no text nothing may be drawn, so no pixel may differ from the paper.
  // The far bounds are passed as one past the last pixel.
  EXPECT_EQ(0, lumeo_test::find_ink(l(), t(), r() + 1, b() + 1, kPaper).count);
  destroy_widget(bare);
  // Both attribute sets must give the same border; they differ just in the pixel inside it.
  for (int32 attributes : {int32(TEXT_ATTR_SUNKEN), int32(TEXT_ATTR_SUNKEN | TEXT_ATTR_NO_BACKGROUND)}) {
    WIDGET *w = create_text(3, win, &kText, 1, attributes, nullptr);
    // The outer line is black at the left and top and white at the right and bottom, with a grey
    // line s pixels further in. At scale 2 the left side is black at x = 80 and grey at x = 82.
    const struct {
      int32 x, y;
      uint32 want;
    } pixels[] = {{l(), t() + 5, kBlack},       {l() + 5, t(), kBlack},      {r(), t() + 5, kWhite},
                  {l() + 5, b(), kWhite},       {l() + s, t() + 5, kGrey},   {l() + 5, t() + s, kGrey},
                  {r() - s, t() + 5, kGrey},    {l() + 5, b() - s, kGrey},   {r() - s, b() - s, kGrey}};
    for (const auto &p : pixels) EXPECT_EQ(p.want, host.px(p.x, p.y)) << attributes << " " << p.x << "," << p.y;
    // The first pixel past the grey line's start plus one, x = 83 at scale 2 and 42 at scale 1,
    // shows the fill, or the paper when the background is off.
    const uint32 inside = host.px(l() + s + 1, t() + s + 1);
    EXPECT_EQ((attributes & TEXT_ATTR_NO_BACKGROUND) ? kPaper : kWhite, inside) << attributes;
    destroy_widget(w);
  }
  destroy_window(win);
}

INSTANTIATE_TEST_SUITE_P(Scales, TextFrame, ::testing::Values(1, 2));

// Renders counted around the kind's own render handler.
int32 g_renders = 0;
// Passes the call on unchanged, so the widget draws as usual while the test counts. The counter is
// global and has to be reset before each stretch that is measured.
int32 counting_render(WIDGET *w, CANVAS *canvas, SD_RECT *dirty) {
  ++g_renders;
  return text_render(w, canvas, dirty);
}

// Measures with its own 12 high "song" font, which has to give the same widths as the widget's
// font for the expected offsets to agree. Empty text counts as 0 wide without being measured. The
// objects are freed in the reverse order of their making.
int32 extent_of(const std::string &text) {
  SD_LOGFONT *lf = create_logfont(12, 0, "song");
  QV_FONT *font = create_font(lf);
  QV_TEXTENV *env = create_textenv(font, 0, 0, 0, 0);
  int32 size[2] = {0, 0};
  if (!text.empty()) get_single_line_text_extent(env, text.data(), static_cast<int32>(text.size()), size);
  destroy_textenv(env);
  destroy_font(font);
  destroy_logfont(lf);
  return size[0];
}

// The offsets the marquee must take from 0, by the rule: +2 bytes then on to a character start
// while the rest + 30 is wider than the widget, else back to 0.
std::vector<int32> expected_offsets(const std::string &text, int32 width, int32 ticks) {
  std::vector<int32> out;
  int32 at = 0;
  for (int32 i = 0; i < ticks; ++i) {
    // For a width of 80 the text moves on while the rest is wider than 50. When at has reached the
    // end the rest is empty and counts 0 + 30, so a widget at least 30 wide goes back to 0.
    if (extent_of(text.substr(static_cast<size_t>(at))) + 30 > width) {
      // A step of 2 can land inside a character. With three-byte characters it goes from 0 to 2, a
      // continuation byte, and the loop below moves on to 3; ASCII stays at 2.
      at += 2;
      // A step past the end starts over, which also keeps the next substr within the string.
      if (at > static_cast<int32>(text.size())) at = 0;
      while (at < static_cast<int32>(text.size()) && (static_cast<unsigned char>(text[size_t(at)]) & 0xC0) == 0x80) ++at;
    } else {
      at = 0;
    }
    out.push_back(at);
  }
  return out;
}

struct MarqueeCase {
  const char *name;
  std::string text;
  int32 width;  // 0: exactly the text's width
  bool moves;
};

class Marquee : public ::testing::TestWithParam<MarqueeCase> {};

TEST_P(Marquee, StepsOnTheTimerAfterATapGivesTheFocus) {
  const MarqueeCase &c = GetParam();
  UiHost host;
  WIDGET *win = lumeo_test::paper_window(kPaper);
  // A width of 0 makes the widget exactly as wide as its text. It still moves, since the extra 30
  // makes the sum wider than the widget.
  const int32 width = c.width > 0 ? c.width : extent_of(c.text);
  ASSERT_GT(width, 0);
  const SD_RECT rect{10, 10, 10 + width, 40};
  WIDGET *w = create_text(2, win, &rect, 1, 0, c.text.c_str());
  set_widget_render_handler(w, counting_render);
  host_run_until_idle(nullptr);
  // The point lies just inside the rect's left edge, so it hits the widget in the narrowest case
  // as well.
  lumeo_test::tap(12, 20);
  ASSERT_EQ(1, is_widget_focus(w));
  // Reading a pixel brings pending drawing up to date, so the render caused by the tap is not
  // counted in the first tick.
  host.px(0, 0);
  auto *t = reinterpret_cast<TEXT *>(w);
  constexpr int32 kTicks = 30;
  const std::vector<int32> want = c.moves ? expected_offsets(c.text, width, kTicks) : std::vector<int32>(kTicks, 0);
  if (c.moves) {
    // The list starts with the offset after the first tick. Searching from the second entry makes
    // sure the run includes a return to 0 and not just steps forward.
    EXPECT_NE(want.end(), std::find(want.begin() + 1, want.end(), 0)) << "starts again within the run";
  }
  for (int32 i = 0; i < kTicks; ++i) {
    // Reset for each tick, so a moving text must render exactly once per period and a still one
    // not at all.
    g_renders = 0;
    host_advance(TEXT_MARQUEE_PERIOD_MS);
    host.px(0, 0);
    EXPECT_EQ(want[size_t(i)], t->marquee_offset) << "tick " << i;
    EXPECT_EQ(c.moves ? 1 : 0, g_renders) << "tick " << i;
    if (c.moves) {
      EXPECT_GT(lumeo_test::find_ink(20, 20, 20 + 2 * width, 80, kWhite).count, 0) << "tick " << i;
    }
  }
  destroy_window(win);
}

std::string long_ascii() { return "The quick brown fox jumps over the lazy dog"; }
std::string long_cjk() { return "播放列表里的每一部电影都在这里"; }

// "abc" plus 30 stays below 150 and never moves. The CJK text is 15 characters of three bytes
// each, so its offsets test the move to a character start.
const MarqueeCase kMarquees[] = {
    {"Narrower", "abc", 150, false},
    {"ExactlyAsWide", "abcdefghij", 0, true},
    {"WiderAscii", long_ascii(), 80, true},
    {"WiderCjk", long_cjk(), 60, true},
};

INSTANTIATE_TEST_SUITE_P(Table, Marquee, ::testing::ValuesIn(kMarquees),
                         [](const auto &info) { return std::string(info.param.name); });

// Checks the expected offsets themselves without any widget, so the table tests above cannot pass
// on a rule that never starts again.
TEST(Marquee, ReturnsToZeroOnceTheRestFits) {
  UiHost host;
  const std::vector<int32> offsets = expected_offsets(long_ascii(), 80, 40);
  EXPECT_NE(offsets.end(), std::find(offsets.begin(), offsets.end(), 0)) << "the wider text starts again";
  for (int32 o : expected_offsets(long_cjk(), 60, 20)) EXPECT_EQ(0, o % 3) << "CJK offsets on character starts";
}

// An empty text stops the timer on the next tick unless the widget has the focus; a timer of
// another id changes nothing.
TEST(Marquee, EmptyTextStopsTheTimerOnlyWithoutTheFocus) {
  UiHost host;
  WIDGET *win = lumeo_test::paper_window(kPaper);
  const SD_RECT rect{10, 10, 70, 40};
  WIDGET *w = create_text(2, win, &rect, 1, 0, long_ascii().c_str());
  auto *t = reinterpret_cast<TEXT *>(w);
  host_run_until_idle(nullptr);
  lumeo_test::tap(12, 20);
  host_advance(TEXT_MARQUEE_PERIOD_MS);
  EXPECT_EQ(2, t->marquee_offset);
  // A timer event with another id must be ignored, so the offset stays at 2.
  lumeo_test::send_to(w, EVENT_TIMER, eui_int_param(5));
  EXPECT_EQ(2, t->marquee_offset);

  ASSERT_EQ(0, text_set_content(w, ""));
  // While the text is empty each tick puts the offset at 0, because 0 + 30 is not wider than 60.
  // One tick after the text comes back it is 2 again, which shows that the timer was still
  // running.
  host_advance(TEXT_MARQUEE_PERIOD_MS * 2);
  ASSERT_EQ(0, text_set_content(w, long_ascii().c_str()));
  host_advance(TEXT_MARQUEE_PERIOD_MS);
  EXPECT_EQ(2, t->marquee_offset) << "with the focus the timer ticks on";

  ASSERT_EQ(0, text_set_content(w, ""));
  // The text must already be empty and the focus gone when the next tick comes, since that tick is
  // the one that stops the timer. The text set afterwards then stays at 0 for three periods.
  widget_set_focus(w, 0);
  host_advance(TEXT_MARQUEE_PERIOD_MS);
  ASSERT_EQ(0, text_set_content(w, long_ascii().c_str()));
  host_advance(TEXT_MARQUEE_PERIOD_MS * 3);
  EXPECT_EQ(0, t->marquee_offset) << "the timer stopped";
  destroy_window(win);
}

TEST(StaticText, ContentCopiesAndBadInputs) {
  UiHost host;
  WIDGET *w = create_text(2, nullptr, &kText, 1, 0, "播放 Play");
  EXPECT_EQ(1, text_set_content(w, nullptr));
  // The length is in bytes without the terminator: two characters of three bytes, a space and four
  // letters make 11.
  EXPECT_EQ(11, text_get_content_leng(w));
  char buffer[32];
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(0, text_get_content(w, buffer, 4));
  // Four bytes cut the second character after its first byte, 0xE6. The x that follows shows that
  // nothing is written past the requested length.
  EXPECT_EQ(std::string("播\xe6xx"), std::string(buffer, 6)) << "min(length, content) bytes, no terminator";
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(0, text_get_content(w, buffer, 32));
  EXPECT_EQ(std::string("播放 Playx"), std::string(buffer, 12));
  EXPECT_EQ(1, text_get_content(w, nullptr, 4));
  EXPECT_EQ(0, text_set_align(w, 1));
  EXPECT_EQ(1, reinterpret_cast<TEXT *>(w)->alignment);
  const std::string big(100000, 'a');
  EXPECT_EQ(0, text_set_content(w, big.c_str()));
  EXPECT_EQ(100000, text_get_content_leng(w));
  // These bytes are not valid UTF-8; the content is accepted and the draw below has to cope with
  // it.
  EXPECT_EQ(0, text_set_content(w, "\xff\xfe\x80"));
  update_widget(w);
  host.px(0, 0);
  destroy_widget(w);
  EXPECT_EQ(1, text_set_align(nullptr, 1));
  EXPECT_EQ(-1, text_get_content_leng(nullptr));
}

}  // namespace
