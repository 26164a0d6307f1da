// The common message windows in the launched application on the headless portrait screen: where
// they lie, which pictures and texts are drawn, and what a tap answers.
#include "app/shell/app_msg_wnd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/app_support.h"
#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/app_main_rows.h"
#include "host/core/host_loop.h"
#include "host/ui/window/host_display.h"
#include "host/ui/window/host_touch.h"
#include "support/near_colour.h"
#include "ui/event/event_router.h"
#include "ui/widgets/button.h"
#include "ui/window/window.h"

namespace {

// Colours of the committed pictures (tools/gen_bundle_images.py).
constexpr uint32 kBg = 0xFF1E222Au;
// One button: the accent face; two and three: the dark face (both near their top-right corner).
constexpr uint32 kFace[4] = {0, 0xFF4A9DE5u, 0xFF5B616Cu, 0xFF5B616Cu};
// Frame pixels per screen point, in both directions. Tests work in points, and only the frame
// readers multiply: point (10, 20) is pixel (20, 40), which starts 80 bytes into frame row 40.
constexpr int32 kScale = 2;

// What one callback saw. The user pointer is kept for comparing its identity and is not followed.
struct Answer {
  int32 button;
  void *user;
  bool window_alive;
};

// Shared by the tests of the process, so SetUp empties it, and tests that open several windows
// empty it again before they count.
std::vector<Answer> &answers() {
  static std::vector<Answer> log;
  return log;
}

// Looks for the common window first and the network window second. With both open it would report
// on the common one, so the network test closes that before it taps.
int32 record_answer(int32 button, void *user) {
  WIDGET *w = app_common_msg_wnd_window() != nullptr ? app_common_msg_wnd_window()
                                                     : app_common_network_problem_wnd_window();
  answers().push_back({button, user, w != nullptr && is_widget_valid(w) != 0});
  return 0;
}

// A point of the screen in portrait points, as 0xAARRGGBB.
uint32 pixel(int32 x, int32 y) {
  // Brings the frame up to date before it is read; a missing frame reads as 0.
  host_display_pass(nullptr);
  const SD_BITMAP *f = host_display_frame();
  uint32 p = 0;
  if (f != nullptr) std::memcpy(&p, f->pixels + size_t(y * kScale) * f->pitch + size_t(x * kScale) * 4, 4);
  return p;
}

// Pixels of a screen rectangle (points) that are neither the background nor transparent black:
// the ink of a text.
int32 ink(const SD_RECT &r) {
  host_display_pass(nullptr);
  const SD_BITMAP *f = host_display_frame();
  int32 n = 0;
  for (int32 y = r.top * kScale; y < r.bottom * kScale; ++y) {
    for (int32 x = r.left * kScale; x < r.right * kScale; ++x) {
      uint32 p = 0;
      std::memcpy(&p, f->pixels + size_t(y) * f->pitch + size_t(x) * 4, 4);
      // Counts frame pixels, not points, so an area of 10 by 10 points can give at most 400. The
      // low byte is blue in 0xAARRGGBB order.
      n += (p & 0xFFu) > 0x80u ? 1 : 0;  // blue well above the background's 0x2A
    }
  }
  return n;
}

// Button and text rows are relative to their window, so all four edges move by the window's left
// and top.
SD_RECT on_screen(const SD_RECT &window, const SD_RECT &child) {
  return {window.left + child.left, window.top + child.top, window.left + child.right, window.top + child.bottom};
}

// Resets the touch state first, then runs the loop until idle, so the answer has been given and
// the window closed when this returns. The assertion leaves this helper only, not the test that
// called it.
void tap(int32 x, int32 y) {
  host_touch_reset();
  ASSERT_EQ(0, host_touch_tap(float(x), float(y)));
  host_run_until_idle(nullptr);
}

void tap_centre(const SD_RECT &r) { tap((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

// The expected places come from the application's own layout table. It holds window rectangles in
// screen points and button and text rectangles relative to their window.
const SD_RECT &row(int32 i) { return app_main_get_table()[i]; }

// Launches the application for the test and leaves no message window open behind it. The app
// member outlives TearDown, so windows are answered while the application still exists.
class MsgWnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    // The windows show over the portable screens, which the native root view covers.
    lumeo_test::AppScope::uncover_portable_screens();
    host_run_until_idle(nullptr);
    answers().clear();
  }
  void TearDown() override {
    // Whatever a failed case left open is answered away.
    if (app_common_msg_wnd_window() != nullptr) app_common_msg_wnd_press(0);
    // This window is answered by a tap on its first button, which lies where the first of three
    // buttons lies in a common window.
    if (WIDGET *w = app_common_network_problem_wnd_window()) tap_centre(on_screen(window_rect(w), row(APP_MAIN_ROW_MSG_WND_THREE_BUTTONS)));
  }
  static SD_RECT window_rect(WIDGET *w) {
    SD_RECT r{};
    get_widget_rect(w, &r);
    return r;
  }
  lumeo_test::AppScope app;
};

// Opens six windows in all, one for each pair of button count and pressed index, because an answer
// closes its window.
TEST_F(MsgWnd, ButtonsLieByTheirCountShowTheirFacesAndAnswerTheirIndex) {
  const char *labels[] = {"确定", "取消", "稍后"};
  for (int32 count = 1; count <= 3; ++count) {
    SCOPED_TRACE(count);
    const SD_RECT first = row(count == 1   ? APP_MAIN_ROW_MSG_WND_ONE_BUTTON
                              : count == 2 ? APP_MAIN_ROW_MSG_WND_TWO_BUTTONS
                                           : APP_MAIN_ROW_MSG_WND_THREE_BUTTONS);
    // Distance between the left edges of neighbouring buttons. With three buttons the last one
    // starts 2 * 90 = 180 points right of the first; a single button needs no step.
    const int32 step = count == 3 ? 90 : count == 2 ? 138 : 0;
    for (int32 pressed = 0; pressed < count; ++pressed) {
      answers().clear();
      int32 user = 0;
      ASSERT_EQ(0, app_common_show_msg_wnd("提示", "文字", count, record_answer, labels, &user, 1));
      host_run_until_idle(nullptr);
      WIDGET *w = app_common_msg_wnd_window();
      ASSERT_NE(nullptr, w);
      const SD_RECT win = window_rect(w);
      EXPECT_EQ(0, std::memcmp(&win, &row(APP_MAIN_ROW_MSG_WND_FIRST), sizeof win));
      // Three points inside the bottom left corner, clear of the buttons, where the plain
      // background shows.
      EXPECT_PRED2(lumeo_test::near_colour, kBg, pixel(win.left + 3, win.bottom - 3));
      for (int32 i = 0; i < count; ++i) {
        const SD_RECT b{first.left + i * step, first.top, first.right + i * step, first.bottom};
        EXPECT_STREQ(labels[i], app_common_msg_wnd_label(i));
        // The face's colour right of its glyph and clear of its label.
        EXPECT_PRED2(lumeo_test::near_colour, kFace[count], pixel(win.left + b.right - 4, win.top + b.top + 4)) << "button " << i;
      }
      tap_centre(on_screen(win, {first.left + pressed * step, first.top, first.right + pressed * step, first.bottom}));
      // Fatal, because the lines below read the first answer.
      ASSERT_EQ(1u, answers().size());
      EXPECT_EQ(pressed, answers()[0].button);
      EXPECT_EQ(&user, answers()[0].user);
      EXPECT_TRUE(answers()[0].window_alive) << "the answer runs while the window exists";
      EXPECT_EQ(nullptr, app_common_msg_wnd_window());
    }
  }
}

TEST_F(MsgWnd, VariantsPlaceTheWindowAndBothLieOnTheLandscapeScreenToo) {
  const char *ok[] = {"确定"};
  const struct {
    int32 variant;
    int32 row;
  } cases[] = {{1, APP_MAIN_ROW_MSG_WND_FIRST}, {7, APP_MAIN_ROW_MSG_WND_FIRST}, {0, APP_MAIN_ROW_MSG_WND_SECOND}};
  for (const auto &c : cases) {
    ASSERT_EQ(0, app_common_show_msg_wnd("t", "x", 1, nullptr, ok, nullptr, c.variant));
    const SD_RECT r = window_rect(app_common_msg_wnd_window());
    EXPECT_EQ(0, std::memcmp(&r, &row(c.row), sizeof r)) << c.variant;
    // The screen is 320 by 480 points upright and 480 by 320 turned. Keeping both right and bottom
    // within 320 makes the same rectangle fit either way.
    EXPECT_TRUE(r.left >= 0 && r.top >= 20 && r.right <= 320 && r.bottom <= 320) << c.variant;
    EXPECT_EQ(0, app_common_msg_wnd_press(0));
  }
}

TEST_F(MsgWnd, CjkTitleAndTextAreInkedInTheirAreas) {
  const char *ok[] = {"确定"};
  // Empty texts give the baseline: with no ink in either area, the ink counted later comes from
  // the texts alone. Both windows use variant 1, so the areas measured here hold for the second
  // one.
  ASSERT_EQ(0, app_common_show_msg_wnd("", "", 1, nullptr, ok, nullptr, 1));
  host_run_until_idle(nullptr);
  const SD_RECT win = window_rect(app_common_msg_wnd_window());
  const SD_RECT title = on_screen(win, row(APP_MAIN_ROW_MSG_WND_TITLE));
  const SD_RECT text = on_screen(win, row(APP_MAIN_ROW_MSG_WND_TEXT));
  EXPECT_EQ(0, ink(title));
  EXPECT_EQ(0, ink(text));
  ASSERT_EQ(0, app_common_msg_wnd_press(0));

  ASSERT_EQ(0, app_common_show_msg_wnd("无法播放", "该影片无法播放，请检查文件是否完整，或者换一部影片再试，谢谢！", 1, nullptr,
                                       ok, nullptr, 1));
  host_run_until_idle(nullptr);
  EXPECT_GT(ink(title), 40);
  // The long text is broken into lines: ink in its second line too.
  EXPECT_GT(ink({text.left, text.top + 20, text.right, text.bottom}), 40);
  EXPECT_EQ(0, app_common_msg_wnd_press(0));
}

// Tries to open a window from inside an answer. The answered window still exists at that moment,
// so the attempt is refused, and its code goes back through the user pointer.
int32 open_another(int32, void *result) {
  const char *ok[] = {"确定"};
  *static_cast<int32 *>(result) = app_common_show_msg_wnd("again", "x", 1, nullptr, ok, nullptr, 1);
  return 0;
}

// Logs before closing, while the window can still be looked up. The close is matched by the same
// user pointer that opened the window.
int32 close_own(int32 button, void *user) {
  record_answer(button, user);
  return app_common_msg_wnd_close_for(user);  // an owner leaving from inside the answer
}

// Walks through the ways a window can end: a tap, a direct press, a close by its owner during the
// answer, and a close by its owner without an answer. Between them it checks that a second request
// is refused while one is open.
TEST_F(MsgWnd, OneAtATimeAndTheAnswersRoads) {
  const char *ok[] = {"确定"};
  int32 user = 0;
  ASSERT_EQ(0, app_common_show_msg_wnd("first", "x", 1, record_answer, ok, &user, 1));
  // The refusal leaves the first window untouched, as its title shows, and the single answer after
  // the tap belongs to it.
  EXPECT_EQ(-1, app_common_show_msg_wnd("second", "y", 1, record_answer, ok, &user, 1));
  EXPECT_STREQ("first", app_common_msg_wnd_title());
  tap_centre(on_screen(row(APP_MAIN_ROW_MSG_WND_FIRST), row(APP_MAIN_ROW_MSG_WND_ONE_BUTTON)));
  EXPECT_EQ(1u, answers().size());
  EXPECT_EQ(nullptr, app_common_msg_wnd_window()) << "the refused one is not queued";

  // A null callback only closes.
  ASSERT_EQ(0, app_common_show_msg_wnd("t", "x", 1, nullptr, ok, nullptr, 1));
  tap_centre(on_screen(row(APP_MAIN_ROW_MSG_WND_FIRST), row(APP_MAIN_ROW_MSG_WND_ONE_BUTTON)));
  EXPECT_EQ(nullptr, app_common_msg_wnd_window());

  // An answer that opens another is refused.
  int32 result = 0;
  ASSERT_EQ(0, app_common_show_msg_wnd("t", "x", 1, open_another, ok, &result, 1));
  EXPECT_EQ(0, app_common_msg_wnd_press(0));
  // result began at 0, so -1 proves both that the callback ran and that its request was turned
  // down.
  EXPECT_EQ(-1, result);
  EXPECT_EQ(nullptr, app_common_msg_wnd_window());

  // An owner closing it from inside the answer: one answer, one close.
  answers().clear();
  ASSERT_EQ(0, app_common_show_msg_wnd("t", "x", 1, close_own, ok, &user, 1));
  tap_centre(on_screen(row(APP_MAIN_ROW_MSG_WND_FIRST), row(APP_MAIN_ROW_MSG_WND_ONE_BUTTON)));
  EXPECT_EQ(1u, answers().size());
  EXPECT_EQ(nullptr, app_common_msg_wnd_window());

  // Closing for another owner leaves it; for its own closes without an answer.
  answers().clear();
  ASSERT_EQ(0, app_common_show_msg_wnd("t", "x", 1, record_answer, ok, &user, 1));
  // The owner is recognised by its user pointer. &result did not open this window, so it stays;
  // &user did, so the next close succeeds.
  EXPECT_EQ(-1, app_common_msg_wnd_close_for(&result));
  EXPECT_NE(nullptr, app_common_msg_wnd_window());
  EXPECT_EQ(0, app_common_msg_wnd_close_for(&user));
  EXPECT_EQ(nullptr, app_common_msg_wnd_window());
  EXPECT_TRUE(answers().empty());
  // With nothing open, a press and an owner's close both answer -1.
  EXPECT_EQ(-1, app_common_msg_wnd_press(0));
  EXPECT_EQ(-1, app_common_msg_wnd_close_for(&user));
}

int32 count_click(WIDGET *, int32, void *count, int32 *) {
  ++*static_cast<int32 *>(count);
  return 0;
}

TEST_F(MsgWnd, OtherWindowsGetNoTouchesWhileOneIsOpen) {
  // Static so that the lambda below can use it without capturing. It is set back to 0 separately,
  // since a static keeps its value when the test runs again in the same process.
  static int32 clicks = 0;
  clicks = 0;
  const SD_RECT all{0, 0, 320, 480};
  WIDGET *under = create_window(0, &all, 1, WIDGET_ATTR_TOPLEVEL);
  ASSERT_NE(nullptr, under);
  const SD_RECT corner{0, 400, 100, 480};
  WIDGET *button = create_button(0, under, &corner, 1, 0, "under");
  ASSERT_NE(nullptr, button);
  connect_event(button, EVENT_CLICK, nullptr, [](WIDGET *w, int32 id, void *, int32 *s) { return count_click(w, id, &clicks, s); }, 1);
  host_run_until_idle(nullptr);
  // The middle of the button's corner. Message windows end at 320 or above, so a tap at 440 misses
  // them, and a click lost later is due to the open dialog and not to being covered.
  tap(50, 440);
  ASSERT_EQ(1, clicks) << "the button takes taps without a dialog";

  const char *ok[] = {"确定"};
  ASSERT_EQ(0, app_common_show_msg_wnd("t", "x", 1, nullptr, ok, nullptr, 1));
  host_run_until_idle(nullptr);
  tap(50, 440);
  EXPECT_EQ(1, clicks);
  EXPECT_NE(nullptr, app_common_msg_wnd_window());
  EXPECT_EQ(0, app_common_msg_wnd_press(0));
  tap(50, 440);
  // One click before the dialog, none during it and one after: closing it gives the touches back.
  EXPECT_EQ(2, clicks);
  close_window(under);
  destroy_window(under);
}

TEST_F(MsgWnd, TextsAreCutAtACharacterStartAndBadCountsAreRefused) {
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "中";
  const struct {
    std::string given;
    // Expected length in bytes. At most 255 are kept and the character is 3 bytes long in UTF-8:
    // 85 of them fill 255 exactly, "a" leaves room for 84, giving 1 + 252 = 253, and "ab" gives
    // 254. Plain letters are cut at 255.
    size_t kept;
  } cases[] = {{cjk, 255}, {"a" + cjk, 253}, {"ab" + cjk, 254}, {std::string(300, 'x'), 255}, {"短", 3}};
  const char *ok[] = {"确定"};
  for (const auto &c : cases) {
    ASSERT_EQ(0, app_common_show_msg_wnd(c.given.c_str(), c.given.c_str(), 1, nullptr, ok, nullptr, 1));
    EXPECT_EQ(c.kept, std::strlen(app_common_msg_wnd_title())) << c.given.size();
    EXPECT_EQ(c.given.substr(0, c.kept), app_common_msg_wnd_text());
    EXPECT_EQ(0, app_common_msg_wnd_press(0));
  }
  // The smallest int32 is written as a subtraction because 2147483648 does not fit an int, and all
  // elements of the braced list must have one type.
  for (int32 count : {0, 4, -1, -2147483647 - 1}) {
    EXPECT_EQ(-1, app_common_show_msg_wnd("t", "x", count, nullptr, ok, nullptr, 1)) << count;
    EXPECT_EQ(nullptr, app_common_msg_wnd_window()) << count;
  }
  // Null texts and labels are empty.
  ASSERT_EQ(0, app_common_show_msg_wnd(nullptr, nullptr, 2, nullptr, nullptr, nullptr, 0));
  EXPECT_STREQ("", app_common_msg_wnd_title());
  EXPECT_STREQ("", app_common_msg_wnd_label(1));
  // Index 1 exists and has an empty label, while index 2 is past the two buttons and has none.
  // Pressing 2 is refused and leaves the window open for the press of 1.
  EXPECT_EQ(nullptr, app_common_msg_wnd_label(2));
  EXPECT_EQ(-1, app_common_msg_wnd_press(2));
  EXPECT_EQ(0, app_common_msg_wnd_press(1));
}

TEST_F(MsgWnd, NetworkProblemWindowShowsItsTextsAndAnswersEachChoice) {
  // Where the three choices lie, in answer order. The first shares its row with the common
  // window's three buttons, and the other two have rows of their own, so no step applies.
  const int32 rows[] = {APP_MAIN_ROW_MSG_WND_THREE_BUTTONS, APP_MAIN_ROW_NETWORK_PROBLEM_BUTTON_2,
                        APP_MAIN_ROW_NETWORK_PROBLEM_BUTTON_3};
  for (int32 choice = 0; choice < 3; ++choice) {
    answers().clear();
    int32 user = 0;
    ASSERT_EQ(0, app_common_show_network_problem_wnd(record_answer, &user));
    EXPECT_EQ(-1, app_common_show_network_problem_wnd(record_answer, &user));
    host_run_until_idle(nullptr);
    WIDGET *w = app_common_network_problem_wnd_window();
    ASSERT_NE(nullptr, w);
    const SD_RECT win = window_rect(w);
    EXPECT_EQ(0, std::memcmp(&win, &row(APP_MAIN_ROW_MSG_WND_SECOND), sizeof win));
    EXPECT_GT(ink(on_screen(win, row(APP_MAIN_ROW_MSG_WND_TITLE))), 40);
    EXPECT_GT(ink(on_screen(win, row(APP_MAIN_ROW_MSG_WND_TEXT))), 40);
    for (int32 i = 0; i < 3; ++i) {
      const SD_RECT b = on_screen(win, row(rows[i]));
      EXPECT_PRED2(lumeo_test::near_colour, kFace[3], pixel(b.right - 4, b.top + 4)) << i;
    }
    // Both kinds may be open together.
    const char *ok[] = {"确定"};
    EXPECT_EQ(0, app_common_show_msg_wnd("t", "x", 1, nullptr, ok, nullptr, 1));
    // Closed before the tap, so the tap reaches the network window and record_answer examines that
    // one.
    EXPECT_EQ(0, app_common_msg_wnd_press(0));
    tap_centre(on_screen(win, row(rows[choice])));
    ASSERT_EQ(1u, answers().size());
    EXPECT_EQ(choice, answers()[0].button);
    EXPECT_EQ(&user, answers()[0].user);
    EXPECT_TRUE(answers()[0].window_alive);
    EXPECT_EQ(nullptr, app_common_network_problem_wnd_window());
  }
}

}  // namespace
