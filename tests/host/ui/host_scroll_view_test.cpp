// Scroll views on the headless frame: subviews shifted by the content offset and clipped to the
// scroll view's bounds, hit tests and root origins following the shift.
#include "host/ui/views/host_scroll_view.h"

#include <gtest/gtest.h>

#include "host/ui/host_screen_fixture.h"

// Its own namespace: the tests of a folder are compiled together.
namespace host_scroll_view_test {

namespace {

using lumeo_test::Screen;
using lumeo_test::ViewsGone;

// Pixels are 32-bit words with alpha in the top byte, then red, green and blue. kBlue equals the
// root background the Screen fixture sets, so a blue probe means nothing was drawn over the root
// there.
constexpr uint32 kBlue = 0xFF0000FFu;
constexpr uint32 kRed = 0xFFFF0000u;
constexpr uint32 kGreen = 0xFF00FF00u;

struct Probe {
  int32 x, y;  // frame pixels at scale 2
  uint32 want;
};

struct ScrollCase {
  const char *name;
  float offset_x, offset_y;
  std::vector<Probe> probes;
};

// A scroll view at (20, 40) of 100 x 100 points holds a red child at (0, 0, 50, 150) and a green
// one at (0, 150, 50, 300).
class ScrollCompose : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(ScrollCompose, SubviewsShiftByTheOffsetAndStayInsideTheBounds) {
  const ScrollCase &c = GetParam();
  Screen s;
  // Declared after the screen, so it is destroyed first: the added views go while their root is
  // still alive.
  ViewsGone gone(s);
  // Colour 0 has no alpha, so the scroll view paints nothing itself and the root shows through
  // wherever no child lies.
  HOST_VIEW *scroll = s.add({20, 40, 100, 100}, 0);
  ASSERT_EQ(SUCCESS, host_scroll_view_enable(scroll));
  s.add({0, 0, 50, 150}, kRed, scroll);
  s.add({0, 150, 50, 150}, kGreen, scroll);
  ASSERT_EQ(SUCCESS, host_scroll_view_set_content_size(scroll, 50, 300));
  // Offsets are taken as given, even past the content. With 300 points of content in 100 points of
  // bounds the last full offset is 200, yet the table sets 250 and -20 and expects the children to
  // move that far.
  ASSERT_EQ(SUCCESS, host_scroll_view_set_content_offset(scroll, c.offset_x, c.offset_y));
  host_display_pass(nullptr);
  for (const Probe &p : c.probes) EXPECT_EQ(p.want, s.px(p.x, p.y)) << p.x << "," << p.y;
}

// Offsets are in points, probes in pixels. Down120 puts the green top at 40 + 150 - 120 = 70
// points, pixel 140; Down250 ends green at 40 + 300 - 250 = 90 points, pixel 180; Left30 ends red
// at 20 + 50 - 30 = 40 points, pixel 80.
const ScrollCase kScrolls[] = {
    {"AtRest", 0, 0, {{40, 80, kRed}, {139, 279, kRed}, {40, 280, kBlue}, {140, 80, kBlue}, {40, 79, kBlue}}},
    {"Down120", 0, 120, {{40, 80, kRed}, {40, 139, kRed}, {40, 140, kGreen}, {40, 279, kGreen}, {40, 280, kBlue}}},
    {"Down250", 0, 250, {{40, 80, kGreen}, {40, 179, kGreen}, {40, 180, kBlue}}},
    {"Left30", 30, 0, {{40, 80, kRed}, {79, 80, kRed}, {80, 80, kBlue}}},
    {"Up20", 0, -20, {{40, 80, kBlue}, {40, 119, kBlue}, {40, 120, kRed}}},
};

INSTANTIATE_TEST_SUITE_P(Table, ScrollCompose, ::testing::ValuesIn(kScrolls),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ScrollView, HitTestAndRootOriginFollowTheOffset) {
  Screen s;
  ViewsGone gone(s);
  HOST_VIEW *scroll = s.add({20, 40, 100, 100}, 0);
  host_scroll_view_enable(scroll);
  HOST_VIEW *red = s.add({0, 0, 50, 150}, kRed, scroll);
  HOST_VIEW *green = s.add({0, 150, 50, 150}, kGreen, scroll);
  host_scroll_view_set_content_offset(scroll, 0, 120);
  // 35 points into the bounds plus the offset of 120 is content y 155, past the border at 150; the
  // next probe gives 145, still red.
  EXPECT_EQ(green, host_touch_hit_test(s.window, 30, 40 + 35));
  EXPECT_EQ(red, host_touch_hit_test(s.window, 30, 40 + 25));
  EXPECT_EQ(scroll, host_touch_hit_test(s.window, 100, 60)) << "beside the children";
  // Content y would be 230, inside green, so only the clip at 100 points keeps it from being hit.
  EXPECT_NE(green, host_touch_hit_test(s.window, 30, 40 + 110)) << "clipped below the bounds";
  float x = 0, y = 0;
  host_view_origin_in_root(green, &x, &y);
  // The origin takes the shift in: 20 + 0 across and 40 + 150 - 120 = 70 down.
  EXPECT_EQ(20.0f, x);
  EXPECT_EQ(40.0f + 30.0f, y);
}

TEST(ScrollView, StateAndPlainViews) {
  Screen s;
  ViewsGone gone(s);
  HOST_VIEW *plain = s.add({0, 0, 10, 10}, kRed);
  float w = -1, h = -1;
  EXPECT_EQ(FALSE, host_view_is_scroll_view(plain));
  EXPECT_NE(SUCCESS, host_scroll_view_set_content_offset(plain, 5, 5));
  EXPECT_NE(SUCCESS, host_scroll_view_content_size(plain, &w, &h));
  EXPECT_NE(SUCCESS, host_scroll_view_enable(nullptr));
  HOST_VIEW *scroll = s.add({0, 0, 10, 10}, 0);
  host_scroll_view_enable(scroll);
  EXPECT_EQ(TRUE, host_view_is_scroll_view(scroll));
  // Bouncing is on as soon as scrolling is enabled, before any setter is called.
  EXPECT_EQ(TRUE, host_scroll_view_bounces(scroll));
  host_scroll_view_set_content_size(scroll, 30, 70);
  host_scroll_view_content_size(scroll, &w, &h);
  EXPECT_EQ(30.0f, w);
  EXPECT_EQ(70.0f, h);
  host_scroll_view_set_bounces(scroll, FALSE);
  host_scroll_view_set_always_bounce_vertical(scroll, TRUE);
  host_scroll_view_set_indicators(scroll, FALSE);
  EXPECT_EQ(FALSE, host_scroll_view_bounces(scroll));
  EXPECT_EQ(TRUE, host_scroll_view_always_bounce_vertical(scroll));
  EXPECT_EQ(FALSE, host_scroll_view_indicators(scroll));
}

}  // namespace

}  // namespace host_scroll_view_test
