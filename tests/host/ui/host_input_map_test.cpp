// The desktop's stand-ins for touch: the key table, the order in which screens are asked for a
// key, the wheel dragging the scroll view under the pointer, Escape pressing a navigation
// stack's back button, and the picture fitted into a window the user sized.
#include "host/ui/window/host_input_map.h"

#include <SDL2/SDL_keycode.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/ui/views/host_controls.h"
#include "host/ui/window/host_keyboard.h"
#include "host/ui/window/host_screen_controller.h"
#include "host/ui/host_screen_fixture.h"
#include "host/ui/views/host_scroll_view.h"
#include "host/ui/window/host_window_fit.h"

namespace {

using lumeo_test::Screen;
using lumeo_test::ViewsGone;

struct KeyCase {
  int32 sdl_key;
  int32 host_key;
};

// The letter a and F11 stand for keys the table does not list: they must come back as
// HOST_KEY_TEXT, the answer for any key without an entry.
TEST(HostInputKeys, TheTableGivesEachDesktopKeyItsHostKey) {
  const KeyCase cases[] = {
      {SDLK_SPACE, HOST_KEY_SPACE}, {SDLK_ESCAPE, HOST_KEY_ESCAPE}, {SDLK_RETURN, HOST_KEY_RETURN},
      {SDLK_KP_ENTER, HOST_KEY_RETURN}, {SDLK_LEFT, HOST_KEY_LEFT}, {SDLK_RIGHT, HOST_KEY_RIGHT},
      {SDLK_UP, HOST_KEY_UP}, {SDLK_DOWN, HOST_KEY_DOWN}, {SDLK_TAB, HOST_KEY_TAB},
      {SDLK_BACKSPACE, HOST_KEY_BACKSPACE}, {SDLK_a, HOST_KEY_TEXT}, {SDLK_F11, HOST_KEY_TEXT},
  };
  for (const KeyCase &c : cases) EXPECT_EQ(c.host_key, host_input_key_of(c.sdl_key)) << c.sdl_key;
  // Every entry names a real host key, and no desktop key appears twice.
  int32 count = 0;
  const HOST_INPUT_KEY_ENTRY *table = host_input_key_table(&count);
  for (int32 i = 0; i < count; ++i) {
    // HOST_KEY_TEXT is the answer for unlisted keys, so both bounds are strict and no entry may
    // carry it.
    EXPECT_GT(table[i].host_key, HOST_KEY_TEXT);
    EXPECT_LT(table[i].host_key, HOST_KEY_MAX);
    // Only the desktop keys must differ. Two of them may share a host key, as Return and the
    // keypad's Enter do. Starting at i + 1 compares each pair once and never an entry with itself.
    for (int32 j = i + 1; j < count; ++j) EXPECT_NE(table[i].sdl_key, table[j].sdl_key);
  }
}

// A handler that takes the keys it is given and notes every key it was asked about.
struct Taker {
  std::vector<int32> takes;
  // Borrowed, and shared by the takers of a test, so the order of the letters is the order in
  // which they were asked.
  std::string *log;
  char name;
  // One static function serves every taker, and the user pointer tells them apart. The name is
  // logged before the keys are searched, so a refusal leaves its letter too.
  static BOOL handle(int32 key, void *user) {
    auto *t = static_cast<Taker *>(user);
    *t->log += t->name;
    for (int32 k : t->takes) {
      if (k == key) return TRUE;
    }
    return FALSE;
  }
};

TEST(HostInputKeys, TheLatestScreenIsAskedFirstAndAKeyStopsWhereItIsTaken) {
  // The handlers are kept outside the test and would carry over from an earlier one. The reset at
  // the end matters as much, since the list then still points at a Taker on this stack.
  host_input_reset();
  std::string log;
  Taker below{{HOST_KEY_ESCAPE}, &log, 'b'}, above{{HOST_KEY_SPACE}, &log, 'a'};
  ASSERT_EQ(SUCCESS, host_input_add_key_handler(Taker::handle, &below));
  ASSERT_EQ(SUCCESS, host_input_add_key_handler(Taker::handle, &above));
  // The handler added last takes Space, so the one below is not asked and the log holds one
  // letter. Escape is refused by it and goes on down, which gives "ab".
  EXPECT_EQ(SUCCESS, host_input_key(HOST_KEY_SPACE));
  EXPECT_EQ("a", log);
  log.clear();
  EXPECT_EQ(SUCCESS, host_input_key(HOST_KEY_ESCAPE));
  EXPECT_EQ("ab", log);
  log.clear();
  // Nobody takes Up: both are asked, and the result says that the key went unused.
  EXPECT_EQ(HOST_NO_FIRST_RESPONDER, host_input_key(HOST_KEY_UP));
  EXPECT_EQ("ab", log);
  log.clear();
  // Both registrations share the function, so the user pointer has to pick the one to remove. A
  // second removal finds no such pair and is refused.
  ASSERT_EQ(SUCCESS, host_input_remove_key_handler(Taker::handle, &above));
  EXPECT_EQ(INVALID_ARGUMENT, host_input_remove_key_handler(Taker::handle, &above));
  EXPECT_EQ(HOST_NO_FIRST_RESPONDER, host_input_key(HOST_KEY_SPACE));
  EXPECT_EQ("b", log);
  host_input_reset();
}

TEST(HostInputKeys, WhileATextControlTakesKeysTheyAreNotTheScreens) {
  Screen s;
  ViewsGone gone(s);
  host_input_reset();
  std::string log;
  Taker screen{{HOST_KEY_LEFT, HOST_KEY_SPACE}, &log, 's'};
  host_input_add_key_handler(Taker::handle, &screen);
  HOST_VIEW *field = s.add({10, 10, 100, 30}, 0xFFFFFFFFu);
  // The lambda below captures nothing, so it can only reach a variable with static storage. That
  // outlives the test, hence the clear before use.
  static std::vector<int32> typed;
  typed.clear();
  host_view_set_key_handler(field, [](HOST_VIEW *, void *, const HOST_KEY_EVENT *e) { typed.push_back(e->key); });
  // The field is made first responder and also takes the keyboard; both are undone below before
  // the screen is expected to get its keys again.
  ASSERT_EQ(SUCCESS, host_view_become_first_responder(field));
  ASSERT_EQ(SUCCESS, host_keyboard_take(field));
  // The screen's handler would take Left as well, so the empty log further down shows that the
  // field comes first.
  EXPECT_EQ(SUCCESS, host_input_key(HOST_KEY_LEFT));
  // A space typed into a field comes as text, never as the screen's key.
  EXPECT_EQ(HOST_NO_FIRST_RESPONDER, host_input_key(HOST_KEY_SPACE));
  // Only Left is here: the space reached neither the field's key handler nor the screen's.
  EXPECT_EQ(std::vector<int32>{HOST_KEY_LEFT}, typed);
  EXPECT_EQ("", log);
  host_keyboard_give_up(field);
  host_view_resign_first_responder(field);
  EXPECT_EQ(SUCCESS, host_input_key(HOST_KEY_LEFT));
  EXPECT_EQ("s", log);
  host_keyboard_reset();
  host_input_reset();
}

struct WheelCase {
  const char *name;
  float start_y;      // content offset before
  float notches;      // > 0 away from the user
  float want_y;       // content offset after
  int32 want_result;  // SUCCESS, or HOST_NO_FIRST_RESPONDER when nothing could move
};

// A list of 100 x 100 points holding 100 x 300 points of content.
class Wheel : public ::testing::TestWithParam<WheelCase> {};

// The pointer at (60, 80) is inside the list, which covers x 20 to 120 and y 40 to 140; (200, 300)
// is outside it.
TEST_P(Wheel, DragsTheScrollViewUnderThePointerAndStopsAtItsEnds) {
  const WheelCase &c = GetParam();
  Screen s;
  ViewsGone gone(s);
  HOST_VIEW *list = s.add({20, 40, 100, 100}, 0xFFFFFFFFu);
  ASSERT_EQ(SUCCESS, host_scroll_view_enable(list));
  HOST_VIEW *row = s.add({0, 0, 100, 300}, 0xFF00FF00u, list);
  ASSERT_NE(nullptr, row);
  // 300 points of content in a list 100 high leave offsets from 0 to 200, the two ends the cases
  // run into.
  ASSERT_EQ(SUCCESS, host_scroll_view_set_content_size(list, 100, 300));
  ASSERT_EQ(SUCCESS, host_scroll_view_set_content_offset(list, 0, c.start_y));
  EXPECT_EQ(c.want_result, host_input_wheel(60, 80, 0, c.notches));
  // No case expects -1, so a call that left these unwritten would fail the checks.
  float x = -1, y = -1;
  host_scroll_view_content_offset(list, &x, &y);
  EXPECT_FLOAT_EQ(0, x);
  EXPECT_FLOAT_EQ(c.want_y, y);
  // No fling follows a wheel notch: the list rests where the notch left it.
  EXPECT_EQ(HOST_SCROLL_IDLE, host_scroll_view_state(list));
  // Outside the list the wheel finds nothing to move.
  EXPECT_EQ(HOST_NO_FIRST_RESPONDER, host_input_wheel(200, 300, 0, c.notches));
}

// A notch moves the content 40 points, and the sign is turned: -3 notches from 0 give 120. From
// 180 one notch would reach 220 and stops at 200; from 10 two notches away would reach -70 and
// stop at 0. A move cut short still counts as SUCCESS, and only a list that cannot move at all
// lets the wheel go unused.
const WheelCase kWheels[] = {
    {"TowardsTheUserShowsWhatIsBelow", 0, -1, 40, SUCCESS},
    {"ThreeNotches", 0, -3, 120, SUCCESS},
    {"AwayShowsWhatIsAbove", 120, 1, 80, SUCCESS},
    {"StopsAtTheEnd", 180, -1, 200, SUCCESS},
    {"StopsAtTheTop", 10, 2, 0, SUCCESS},
    {"AtTheTopNothingMoves", 0, 1, 0, HOST_NO_FIRST_RESPONDER},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Wheel, ::testing::ValuesIn(kWheels),
                         [](const auto &info) { return std::string(info.param.name); });

class Flat : public HostScreenController {};

TEST(HostInputKeys, EscapePressesTheBackButtonOnlyWhileItShows) {
  Screen s;
  host_input_reset();
  // Declared before the stack that is given its address, so it is still there when the stack goes.
  Flat top;
  auto nav = std::make_unique<HostNavigationController>(&top);
  const HOST_RECTF all{0, 0, 320, 480};
  host_view_set_frame_f(nav->view(), &all);
  host_view_add_subview(s.root, nav->view());
  // The root screen has no back button.
  EXPECT_EQ(HOST_NO_FIRST_RESPONDER, host_input_key(HOST_KEY_ESCAPE));
  nav->pushViewController(std::make_unique<Flat>(), FALSE);
  ASSERT_EQ(2, nav->depth());
  EXPECT_EQ(SUCCESS, host_input_key(HOST_KEY_ESCAPE));
  // Escape has popped the second screen; this lets go of popped screens before the depth is read.
  host_screen_controller_release_dismissed();
  EXPECT_EQ(1, nav->depth());
  // A stack that is not on screen leaves the key alone.
  nav->pushViewController(std::make_unique<Flat>(), FALSE);
  // Hiding the stack's view is enough to make it refuse the key, although its second screen still
  // has a back button. The depth of 2 shows that nothing was popped.
  host_view_set_hidden(nav->view(), TRUE);
  EXPECT_EQ(HOST_NO_FIRST_RESPONDER, host_input_key(HOST_KEY_ESCAPE));
  EXPECT_EQ(2, nav->depth());
  host_view_remove_from_superview(nav->view());
  nav.reset();
  // The stack is gone, so its handler must have gone with it; a handler left behind would be
  // called for a destroyed object.
  EXPECT_EQ(HOST_NO_FIRST_RESPONDER, host_input_key(HOST_KEY_ESCAPE));
  host_input_reset();
}

// A screen's own back button (a toolbar's, not a navigation bar's) answers Escape the same way.
TEST(HostInputKeys, EscapePressesAWayBackButtonWhileItShowsAndNotAfterItGoes) {
  Screen s;
  host_input_reset();
  int32 pressed = 0;
  auto back = std::make_unique<HostButton>(HOST_RECTF{0, 0, 55, 29});
  // The lambda holds a reference to the counter, which is declared before the button and so
  // outlives it.
  back->onTouchUpInside = [&pressed](HostButton *) { ++pressed; };
  host_view_add_subview(s.root, back->view());
  EXPECT_EQ(HOST_NO_FIRST_RESPONDER, host_input_key(HOST_KEY_ESCAPE)) << "a plain button leaves the key alone";
  back->setPressedByEscape();
  back->setPressedByEscape();  // asked twice, pressed once a key
  EXPECT_EQ(SUCCESS, host_input_key(HOST_KEY_ESCAPE));
  EXPECT_EQ(1, pressed);
  EXPECT_EQ(HOST_NO_FIRST_RESPONDER, host_input_key(HOST_KEY_SPACE));
  // Hiding does not undo the registration: once shown again the button answers Escape without a
  // second setPressedByEscape.
  host_view_set_hidden(back->view(), TRUE);
  EXPECT_EQ(HOST_NO_FIRST_RESPONDER, host_input_key(HOST_KEY_ESCAPE));
  host_view_set_hidden(back->view(), FALSE);
  EXPECT_EQ(SUCCESS, host_input_key(HOST_KEY_ESCAPE));
  EXPECT_EQ(2, pressed);
  host_view_remove_from_superview(back->view());
  back.reset();
  EXPECT_EQ(HOST_NO_FIRST_RESPONDER, host_input_key(HOST_KEY_ESCAPE)) << "a gone button is asked no more";
  EXPECT_EQ(2, pressed);
  host_input_reset();
}

struct FitCase {
  const char *name;
  int32 window_w, window_h, frame_w, frame_h;
  HOST_FRAME want;
};

class Fit : public ::testing::TestWithParam<FitCase> {};

TEST_P(Fit, ThePictureKeepsItsShapeCentredBetweenBars) {
  const FitCase &c = GetParam();
  HOST_FRAME at{};
  // The result is the picture's place in window pixels: its corner, then its size.
  ASSERT_EQ(SUCCESS, host_window_fit(c.window_w, c.window_h, c.frame_w, c.frame_h, &at));
  EXPECT_EQ(c.want.x, at.x);
  EXPECT_EQ(c.want.y, at.y);
  EXPECT_EQ(c.want.width, at.width);
  EXPECT_EQ(c.want.height, at.height);
}

// The tighter side sets the scale and fractions are dropped. For 640x960 in 1280x800 the height
// decides: 640 * 800 / 960 = 533 wide, and (1280 - 533) / 2 = 373 to its left. In the window one
// pixel wide the height comes to 1.5, kept as 1, and (1000 - 1) / 2 = 499 is left above it.
const FitCase kFits[] = {
    {"SameSize", 640, 960, 640, 960, {0, 0, 640, 960}},
    {"Half", 320, 480, 640, 960, {0, 0, 320, 480}},
    {"WideWindowBarsBeside", 1280, 800, 640, 960, {373, 0, 533, 800}},
    {"TallWindowBarsAboveAndBelow", 640, 1200, 640, 960, {0, 120, 640, 960}},
    {"LandscapeInAWideWindow", 1280, 720, 960, 640, {100, 0, 1080, 720}},
    {"TinyWindowKeepsAPixel", 1, 1000, 640, 960, {0, 499, 1, 1}},
};

INSTANTIATE_TEST_SUITE_P(Table, Fit, ::testing::ValuesIn(kFits),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FitPointer, WindowPixelsMapBackToContentPointsAndBarsToTheNearestEdge) {
  HOST_FRAME at{};
  ASSERT_EQ(SUCCESS, host_window_fit(1280, 800, 640, 960, &at));
  // wx and wy are window pixels, cx and cy the content points they should give.
  struct {
    int32 wx, wy;
    float cx, cy;
  } const cases[] = {
      {373, 0, 0, 0},                      // the picture's corner
      {373 + 533 / 2, 400, 160, 240},      // its middle (to a pixel)
      {373 + 533, 800, 320, 480},          // its far corner
      {10, 400, 0, 240},                   // the left bar
      {1270, 100, 320, 60},                // the right bar
  };
  for (const auto &c : cases) {
    float x = -1, y = -1;
    // The content is 320x480 points although the frame is 640x960 pixels, so the mapping goes
    // straight to points. For the right bar, y 100 of 800 gives 100 * 480 / 800 = 60, while x is
    // held at 320.
    ASSERT_EQ(SUCCESS, host_window_fit_to_content(&at, 320, 480, c.wx, c.wy, &x, &y));
    // One window pixel is about 0.6 points here (320 / 533), so the tolerance allows an error of
    // one pixel. The middle case needs it: 266 * 320 / 533 is 159.7, not 160.
    EXPECT_NEAR(c.cx, x, 0.6f) << c.wx << "," << c.wy;
    EXPECT_NEAR(c.cy, y, 0.6f) << c.wx << "," << c.wy;
  }
  EXPECT_EQ(INVALID_ARGUMENT, host_window_fit(0, 800, 640, 960, &at));
}

}  // namespace

namespace {

struct Answer : HostAlertViewDelegate {
  void alertViewClickedButtonAtIndex(HostAlertView *, int32 index) override { pressed = index; }
  // -1 means no button yet, because 0 is the index of the first button.
  int32 pressed = -1;
};

TEST(HostInputKeys, AShownAlertKeepsTheKeysAndReturnPressesItsFirstButton) {
  Screen s;
  host_input_reset();
  std::string log;
  // It would take both Escape and Return, so an empty log proves that the alert got them first.
  Taker below{{HOST_KEY_ESCAPE, HOST_KEY_RETURN}, &log, 'b'};
  host_input_add_key_handler(Taker::handle, &below);
  Answer answer;
  HostAlertView alert("Title", "Message", &answer, "OK", {"Other"});
  alert.show();
  // The alert reports these keys as used but does nothing with them: no button is pressed and it
  // stays up.
  EXPECT_EQ(SUCCESS, host_input_key(HOST_KEY_ESCAPE));
  EXPECT_EQ(SUCCESS, host_input_key(HOST_KEY_SPACE));
  EXPECT_EQ("", log);
  EXPECT_EQ(-1, answer.pressed);
  EXPECT_TRUE(alert.isVisible());
  EXPECT_EQ(SUCCESS, host_input_key(HOST_KEY_RETURN));
  EXPECT_EQ(0, answer.pressed);
  EXPECT_FALSE(alert.isVisible());
  // The alert closed on the first Return, so the same key now reaches the screen below.
  EXPECT_EQ(SUCCESS, host_input_key(HOST_KEY_RETURN));
  EXPECT_EQ("b", log);
  host_input_reset();
}

}  // namespace
