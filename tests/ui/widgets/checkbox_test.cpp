// Check boxes on the headless host at scales 1 and 2: the box and tick in canvas pixels, the face
// from 20 points, toggling by taps and by the space key, and a stored value that redraws nothing.
#include "ui/widgets/checkbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/widgets/widget_snap.h"

// Its own namespace: the tests of a folder are compiled together.
namespace checkbox_test {

namespace {

using lumeo_test::UiHost;

// Differs from the ink, grey and white below, so a pixel the check box left alone can be told from
// one it painted white.
constexpr uint32 kPaper = 0xFF336699u;
constexpr uint32 kInk = 0xFF000000u;
constexpr uint32 kGrey = 0xFFD0D0D0u;
constexpr uint32 kWhite = 0xFFFFFFFFu;
const SD_RECT kBox{40, 60, 200, 84};

struct Pixel {
  int32 x, y;  // canvas pixels from the check box's corner
  uint32 want;
};

class CheckboxScale : public ::testing::TestWithParam<int32> {
 protected:
  // Only the corner is scaled; x and y are added as canvas pixels. At scale 2 the point 7, 10 is
  // read at 87, 130, so one table serves both scales and the box has to keep its pixel size.
  uint32 at(const UiHost &host, int32 x, int32 y) const { return host.px(kBox.left * s + x, kBox.top * s + y); }
  // googletest has the parameter ready before it constructs the fixture, so a member initialiser
  // may read it.
  const int32 s = GetParam();
};

TEST_P(CheckboxScale, BoxAndTickSitAtTheirPixelCoordinates) {
  UiHost host(s);
  WIDGET *win = lumeo_test::paper_window(kPaper);
  WIDGET *c = create_checkbox(2, win, &kBox, 1, 0, "Wi-Fi 无线");
  ASSERT_NE(nullptr, c);
  // Paper at 0, 0 and 15, 15 bounds the box from outside. Ink lies along the left and top at 2,
  // grey along the right at 13, and 7, 10 is white here because the tick will cross it later.
  const Pixel unticked[] = {{2, 2, kInk}, {2, 8, kInk},   {8, 2, kInk},    {13, 13, kGrey}, {13, 8, kGrey},
                            {14, 14, kWhite}, {1, 14, kWhite}, {3, 3, kGrey}, {12, 12, kGrey}, {5, 5, kWhite},
                            {7, 10, kWhite}, {0, 0, kPaper}, {15, 15, kPaper}};
  for (const Pixel &p : unticked) EXPECT_EQ(p.want, at(host, p.x, p.y)) << p.x << "," << p.y;

  ASSERT_EQ(0, checkbox_set_value(c, 1));
  EXPECT_EQ(kWhite, at(host, 7, 10)) << "setting the value redraws nothing";
  update_widget(c);
  // These three points lie on the tick, and 5, 5 beside it stays white, so filling the whole box
  // would not pass.
  EXPECT_EQ(kInk, at(host, 7, 10));
  EXPECT_EQ(kInk, at(host, 4, 7));
  EXPECT_EQ(kInk, at(host, 11, 4));
  EXPECT_EQ(kWhite, at(host, 5, 5));

  checkbox_set_value(c, 5);
  update_widget(c);
  EXPECT_EQ(kWhite, at(host, 7, 10)) << "only value 1 is ticked";

  set_widget_enable(c, 0);
  update_widget(c);
  // Disabling swaps the two colours at these points: 3, 3 was grey and turns white, 5, 5 was white
  // and turns grey. The dark edge at 2, 2 stays.
  EXPECT_EQ(kWhite, at(host, 3, 3));
  EXPECT_EQ(kGrey, at(host, 5, 5));
  EXPECT_EQ(kInk, at(host, 2, 2));

  // The search starts 16 canvas pixels from the corner, just past the box, so that only the face
  // counts as ink. It starts left of the 20 points where the face may begin, so ink that comes too
  // early is caught.
  const lumeo_test::Ink face =
      lumeo_test::find_ink(kBox.left * s + 16, kBox.top * s, kBox.right * s, kBox.bottom * s, kPaper);
  // Makes sure a face was drawn at all before its left edge is judged.
  EXPECT_GT(face.count, 20);
  EXPECT_GE(face.left, (kBox.left + 20) * s);
  destroy_window(win);
}

INSTANTIATE_TEST_SUITE_P(Scales, CheckboxScale, ::testing::Values(1, 2));

TEST(Checkbox, TapsAndTheSpaceKeyToggle) {
  UiHost host;
  WIDGET *win = lumeo_test::paper_window(kPaper);
  WIDGET *c = create_checkbox(2, win, &kBox, 1, 0, nullptr);
  host_run_until_idle(nullptr);
  const int32 want[] = {1, 0, 1};
  // The value is read after each tap, so every single toggle is checked and not just the last
  // state.
  for (int32 v : want) {
    lumeo_test::tap(50, 70);
    host_advance(HOST_TAP_INTERVAL_MS + 1);
    EXPECT_EQ(v, checkbox_get_value(c));
  }
  // A tap on a value that is neither 0 nor 1 goes to 1. Flipping the lowest bit would give 4, and
  // a plain logical not would give 0.
  checkbox_set_value(c, 5);
  lumeo_test::tap(50, 70);
  EXPECT_EQ(1, checkbox_get_value(c));
  // 0x20 is the space character. The key-up event and the key event each toggle by themselves: 1
  // to 0 here, then back to 1.
  lumeo_test::key_to(c, EVENT_KEYUP, 0x20);
  EXPECT_EQ(0, checkbox_get_value(c));
  lumeo_test::key_to(c, EVENT_KEY, 0x20);
  EXPECT_EQ(1, checkbox_get_value(c));
  lumeo_test::key_to(c, EVENT_KEYUP, 0x21);
  EXPECT_EQ(1, checkbox_get_value(c)) << "other keys do nothing";
  destroy_window(win);
}

TEST(Checkbox, FaceBytesWithoutTerminatorAndBadInputs) {
  UiHost host;
  WIDGET *c = create_checkbox(2, nullptr, &kBox, 1, 0, "开关");
  WIDGET *none = create_checkbox(3, nullptr, &kBox, 1, 0, nullptr);
  char buffer[16];
  // checkbox_get_face writes no terminator, so the filler shows where the copy stops: two
  // characters of 3 bytes each, then three untouched x in the 9 bytes compared. A caller has to
  // know the length some other way.
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(0, checkbox_get_face(c, buffer));
  EXPECT_EQ(std::string("开关xxx"), std::string(buffer, 9));
  EXPECT_EQ(1, checkbox_get_face(c, nullptr));
  // A box made without a face gives the same status 1 as a null box or a null buffer.
  EXPECT_EQ(1, checkbox_get_face(none, buffer));
  EXPECT_EQ(1, checkbox_get_face(nullptr, buffer));
  EXPECT_EQ(1, checkbox_set_value(nullptr, 1));
  // A null box reads as 0, the same as an unticked one, so this result does not reveal the bad
  // pointer.
  EXPECT_EQ(0, checkbox_get_value(nullptr));
  destroy_widget(c);
  destroy_widget(none);
}

}  // namespace

}  // namespace checkbox_test
