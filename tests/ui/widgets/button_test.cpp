// Buttons on the headless host: the face drawn centred in its inset at scale 2, clicks and the
// pressed bit through real touches, the view made whatever the attributes, and the face read
// back into buffers of every size.
#include "ui/widgets/button.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/widgets/widget_snap.h"
#include "ui/window/window_manager.h"

namespace {

using lumeo_test::UiHost;
using lumeo_test::find_ink;

constexpr uint32 kPaper = 0xFFFFFFFFu;
const SD_RECT kButton{20, 40, 140, 80};

// Runs the same checks with and without the no-view attribute, because a button gets its view
// either way. The rest works in canvas pixels, which are points times 2 on this host.
TEST(Button, FaceInkSitsCentredInsideTheInsetInTheFaceColour) {
  for (int32 attributes : {int32(0), int32(WIDGET_ATTR_NO_VIEW)}) {
    UiHost host;
    WIDGET *win = lumeo_test::paper_window(kPaper);
    WIDGET *b = create_button(3, win, &kButton, 1, attributes, "播放 Play");
    ASSERT_NE(nullptr, b);
    EXPECT_NE(nullptr, b->view) << attributes;
    // A button reports the window's type code and yet is not a window, so the type alone must not
    // be used to tell the two apart.
    EXPECT_EQ(WIDGET_TYPE_WINDOW, get_widget_type(b));
    EXPECT_EQ(0, widget_is_window(b));
    // The search area is the button's rect in canvas pixels: 20 to 140 points across gives 40 to
    // 280, and 40 to 80 points down gives 80 to 160.
    const lumeo_test::Ink ink = find_ink(40, 80, 280, 160, kPaper);
    // Without enough ink the bounds below would say nothing about the text, so the test stops here
    // on a blank button.
    ASSERT_GT(ink.count, 50) << attributes;
    // The inset is 2 points on each side, so the ink has to stay within 44 to 276 across and 84 to
    // 156 down.
    EXPECT_GE(ink.left, (20 + 2) * 2);
    EXPECT_GE(ink.top, (40 + 2) * 2);
    EXPECT_LE(ink.right, (140 - 2) * 2);
    EXPECT_LE(ink.bottom, (80 - 2) * 2);
    // Compares the left margin with the right one inside the inset. Ink from 100 to 221 leaves 56
    // and 55, a difference of 1, which passes.
    EXPECT_LE(std::abs((ink.left - 44) - (276 - ink.right)), 2) << ink.left << " " << ink.right;
    EXPECT_LE(std::abs((ink.top - 84) - (156 - ink.bottom)), 6) << ink.top << " " << ink.bottom;
    // Full coverage lands within one step of the face colour.
    EXPECT_LE(std::abs(lumeo_test::luma(ink.darkest) - lumeo_test::luma(0xFF181818u)), 3) << std::hex << ink.darkest;
    destroy_window(win);
  }
}

TEST(Button, TapClicksWithThePressedBitOnlyDuringThePress) {
  UiHost host;
  WIDGET *win = lumeo_test::paper_window();
  WIDGET *b = create_button(3, win, &kButton, 1, 0, "OK");
  connect_event(b, EVENT_CLICK, nullptr, lumeo_test::record_event, 0);
  host_run_until_idle(nullptr);
  lumeo_test::touch(HOST_TOUCH_BEGAN, 60, 60);
  EXPECT_NE(0, b->attributes & WIDGET_ATTR_PRESSED);
  // Pressing sets the bit but gives no click yet; the click comes with the release, which also
  // clears the bit.
  EXPECT_EQ(0, lumeo_test::count_events(b, EVENT_CLICK));
  lumeo_test::touch(HOST_TOUCH_ENDED, 60, 60);
  EXPECT_EQ(0, b->attributes & WIDGET_ATTR_PRESSED);
  EXPECT_EQ(1, lumeo_test::count_events(b, EVENT_CLICK));
  // Moves the virtual clock past the tap interval, so the second tap is further from the first
  // than that interval.
  host_advance(HOST_TAP_INTERVAL_MS + 1);
  lumeo_test::tap(60, 60);
  EXPECT_EQ(2, lumeo_test::count_events(b, EVENT_CLICK));
  destroy_window(win);
}

// The button shares the window's type code: a press inside it must still find the real window.
TEST(Button, PressInsideAButtonActivatesTheRealWindowAndAParentlessButtonIsNoWindow) {
  UiHost host;
  // The two windows split the screen at y 240 without overlapping, so the tap below can only land
  // in the lower one.
  const SD_RECT bottom{0, 240, 320, 480}, top{0, 0, 320, 240};
  WIDGET *win = create_window(2, &bottom, 1, 0);
  WIDGET *other = create_window(6, &top, 1, 0);
  // The other window is made active first, so that win being active at the end has to come from
  // the press.
  set_window_active(other, 1);
  ASSERT_EQ(0, is_window_active(win));
  WIDGET *b = create_button(3, win, &kButton, 1, 0, "A");
  const SD_RECT inner{10, 10, 30, 30};
  WIDGET *child = create_widget(4, b, &inner, 1, 0, WIDGET_TYPE_PLAIN);
  ASSERT_NE(nullptr, child);
  connect_event(child, EVENT_LBUTTONDOWN, nullptr, lumeo_test::record_event, 0);
  host_run_until_idle(nullptr);
  // The window starts at y 240 and the button at 20, 40 inside it. Adding 15 lands inside the
  // child, which covers 10 to 30 of the button both ways.
  lumeo_test::tap(20 + 15, 240 + 40 + 15);
  EXPECT_EQ(1, lumeo_test::count_events(child, EVENT_LBUTTONDOWN));
  // The search for the owner has to pass over the button, although it carries the window type, and
  // stop at the real window.
  EXPECT_EQ(win, get_owner_window(child));
  EXPECT_EQ(1, is_window_active(win));

  // With no parent the rect is taken from the screen's corner, so a tap at 30, 50 falls inside 20
  // to 140 by 40 to 80. It also lies over the upper window, and the button still gets the click.
  WIDGET *alone = create_button(5, nullptr, &kButton, 1, 0, "B");
  ASSERT_NE(nullptr, alone);
  connect_event(alone, EVENT_CLICK, nullptr, lumeo_test::record_event, 0);
  host_run_until_idle(nullptr);
  lumeo_test::tap(30, 50);
  EXPECT_EQ(1, lumeo_test::count_events(alone, EVENT_CLICK));
  EXPECT_EQ(nullptr, get_owner_window(alone));
  // Nothing is asserted about these two events. They go to a button that has no owner window, and
  // handling them must not depend on one.
  lumeo_test::send_to(alone, EVENT_SIZE);
  lumeo_test::send_to(alone, EVENT_SELECT);
  host_run_until_idle(nullptr);
  // No window owns this button, so destroying the windows would not take it along.
  destroy_widget(alone);
  destroy_window(win);
  destroy_window(other);
}

struct FaceCase {
  const char *name;
  std::string face;  // "-": no face
  // The size handed to button_get_face, counting the terminator.
  int32 size;
  bool null_buffer;
  int32 want_status;
  // Compared only when want_status is 0; for a refused call the buffer's content is not looked at.
  std::string want;
};

std::string cjk_300() {
  // The character takes 3 bytes in UTF-8, so the loop ends at exactly 300 bytes, or 100
  // characters.
  std::string s;
  while (s.size() < 300) s += "播";
  return s;
}

class ButtonFace : public ::testing::TestWithParam<FaceCase> {};

TEST_P(ButtonFace, CopiesWholeCharactersAndATerminator) {
  const FaceCase &c = GetParam();
  UiHost host;
  // The dash stands for a null face, which leaves the empty string free to mean an empty one.
  WIDGET *b = create_button(1, nullptr, &kButton, 1, 0, c.face == "-" ? nullptr : c.face.c_str());
  // The filler shows any byte written too far. At 512 bytes the buffer is larger than the largest
  // size in the table, 64, so reading the byte at index size stays in bounds.
  std::string buffer(512, '\x7f');
  EXPECT_EQ(c.want_status, button_get_face(b, c.null_buffer ? nullptr : buffer.data(), c.size));
  if (c.want_status == 0) {
    EXPECT_EQ(c.want, std::string(buffer.c_str()));
    EXPECT_EQ('\x7f', buffer[static_cast<size_t>(c.size)]) << "nothing written past the size";
  }
  destroy_widget(b);
}

// The size includes the terminator: "Play" needs 5, and size 3 leaves room for "Pl". A character
// is never split: 64 leaves 63 bytes, which is 21 whole characters of 3, and 5 leaves 4 bytes,
// which hold one character and drop the second. A size of 1 gives just the terminator, while size
// 0 or a null buffer gives status 1.
const FaceCase kFaces[] = {
    {"NoFace", "-", 16, false, 0, ""},
    {"WholeFace", "播放 Play", 64, false, 0, "播放 Play"},
    {"ExactFit", "Play", 5, false, 0, "Play"},
    {"CutAscii", "Play", 3, false, 0, "Pl"},
    {"CjkInto64", cjk_300(), 64, false, 0, cjk_300().substr(0, 63)},
    {"CjkCutMidCharacter", "播放", 5, false, 0, "播"},
    {"SizeOne", "Play", 1, false, 0, ""},
    {"NullBuffer", "Play", 16, true, 1, ""},
    {"SizeZero", "Play", 0, false, 1, ""},
};

// The case names become part of the test names, so googletest needs them unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, ButtonFace, ::testing::ValuesIn(kFaces),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ButtonFace, NullButtonGivesOne) {
  char buffer[8];
  EXPECT_EQ(1, button_get_face(nullptr, buffer, 8));
}

}  // namespace
