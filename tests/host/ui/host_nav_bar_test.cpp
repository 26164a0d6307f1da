// The screens' animations: the bar's hiding and showing, pushes and pops, modal screens. At once
// headless; under the SDL display (the offscreen driver) slides on the virtual clock, read back
// from the views' frames and the frame's pixels, that end where the headless calls end.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "host/ui/window/host_backend.h"
#include "host/ui/window/host_screen_controller.h"
#include "host/ui/host_screen_fixture.h"
#include "host/ui/host_sdl_offscreen.h"
#include "host/ui/window/host_transition.h"

// Its own namespace: the tests of a folder are compiled together.
namespace host_nav_bar_test {

namespace {

using lumeo_test::expect_under_sdl;
using lumeo_test::Look;
using lumeo_test::looks;
using lumeo_test::Screen;

// Opaque colours that the tests compare exactly with the pixels of the frame; black is what the
// navigation bar shows.
constexpr uint32 kBlack = 0xFF000000u, kGreen = 0xFF00FF00u, kRed = 0xFFFF0000u;

// A screen of one flat colour.
class Flat : public HostScreenController {
 public:
  explicit Flat(uint32 color = kGreen) : color_(color) {}
  // The base call comes first because the colour is set on view_, which has to exist by then.
  void loadView() override {
    HostScreenController::loadView();
    host_view_set_background_color(view_, color_);
  }

 private:
  uint32 color_;
};

// A navigation stack over the whole 320x480 screen.
struct Stack {
  explicit Stack(Screen &s) : nav(std::make_unique<HostNavigationController>(&top)) {
    const HOST_RECTF all{0, 0, 320, 480};
    host_view_set_frame_f(nav->view(), &all);
    host_view_add_subview(s.root, nav->view());
  }
  // "bar <y> <shown>, content <y>, screen <height>, running <n>"
  std::string state() {
    // The content view is found as the superview of the top screen, so this works only while that
    // screen is in the stack's view. Once a push has ended it has no superview.
    HOST_RECTF bar{}, content{}, screen{};
    host_view_frame_f(nav->navigationBar(), &bar);
    host_view_frame_f(host_view_superview(top.view()), &content);
    host_view_frame_f(top.view(), &screen);
    char line[128];
    // %g prints whole floats without decimals, which keeps the expected texts short, as in "bar
    // -22".
    std::snprintf(line, sizeof line, "bar %g %s, content %g, screen %g, running %d", bar.y,
                  host_view_is_hidden(nav->navigationBar()) ? "hidden" : "shown", content.y, screen.height,
                  host_transition_count());
    return line;
  }
  // Must stay before nav: the stack is built with its address and, as the later member, is
  // destroyed first.
  Flat top;
  std::unique_ptr<HostNavigationController> nav;
};

TEST(HostNavigationBar, AnimatedHidingEndsAtOnceHeadless) {
  Screen s(1);
  Stack st(s);
  // The texts below describe finished states, so they hold only when transitions are not animated.
  ASSERT_FALSE(host_transition_animated());
  st.nav->setNavigationBarHidden(TRUE, TRUE);
  EXPECT_TRUE(st.nav->isNavigationBarHidden());
  // A hidden bar rests at y 0 with its hidden flag set, not above the screen. The content then
  // starts at 0 with all 480 points; with the bar shown it starts at 44 and keeps 436.
  EXPECT_EQ("bar 0 hidden, content 0, screen 480, running 0", st.state());
  st.nav->setNavigationBarHidden(FALSE, TRUE);
  EXPECT_EQ("bar 0 shown, content 44, screen 436, running 0", st.state());
}

// What the frame shows at the point: "bar", "screen" (green), "red" or "?".
std::string shows(Screen &s, int32 x, int32 y) {
  const uint32 p = s.px(x, y);
  return p == kBlack ? "bar" : p == kGreen ? "screen" : p == kRed ? "red" : "?";
}

// Each look moves the clock on by the given milliseconds, so steps of 0, 100 and 100 read the
// slide at 0, 100 and 200, where it ends. The inner scope destroys the stack 50 ms into its last
// slide, and the count after it must be 0.
std::string bar_slides(Screen &s, const Look &look) {
  std::string out;
  {
    Stack st(s);
    look(0);
    // The two points lie at y 10 and 30, both under a bar 44 high at rest. Halfway, with the bar
    // at -22, it covers only y 0 to 22, so the first point shows the bar and the second the
    // screen.
    auto line = [&](const char *what) {
      out += std::string(what) + ": " + st.state() + ", pixels " + shows(s, 300, 10) + "/" + shows(s, 300, 30) + "\n";
    };
    st.nav->setNavigationBarHidden(TRUE, TRUE);
    // The flag changes with the call, while the bar is still in full view.
    out += std::string("hidden at once: ") + (st.nav->isNavigationBarHidden() ? "yes" : "no") + "\n";
    looks(look, line, {{0, "hide 0"}, {100, "hide 100"}, {100, "hide 200"}});
    st.nav->setNavigationBarHidden(FALSE, TRUE);
    looks(look, line, {{0, "show 0"}, {100, "show 100"}, {100, "show 200"}});
    // A new call during a slide ends it where it was going first.
    st.nav->setNavigationBarHidden(TRUE, TRUE);
    look(50);
    // Not animated, so it must leave the finished shown state with nothing running, although the
    // hiding was only 50 ms in.
    st.nav->setNavigationBarHidden(FALSE, FALSE);
    look(0);
    line("shown mid-slide");
    st.nav->setNavigationBarHidden(TRUE, TRUE);
    look(50);
  }
  // The stack went mid-slide: nothing is left running on its views.
  look(200);
  out += "after the stack: running " + std::to_string(host_transition_count()) + "\n";
  return out;
}

TEST(HostNavigationBar, AnimatedHidingSlidesUnderSdlOnTheClock) {
  // Two transitions run at a time, one for the bar and one for the content. The screen's height is
  // no part of the slide: it is 480 from the start of hiding and 436 from the start of showing,
  // while the positions pass through -22 and 22 halfway.
  expect_under_sdl(bar_slides,
                   "hidden at once: yes\n"
                   "hide 0: bar 0 shown, content 44, screen 480, running 2, pixels bar/bar\n"
                   "hide 100: bar -22 shown, content 22, screen 480, running 2, pixels bar/screen\n"
                   "hide 200: bar 0 hidden, content 0, screen 480, running 0, pixels screen/screen\n"
                   "show 0: bar -44 shown, content 0, screen 436, running 2, pixels screen/screen\n"
                   "show 100: bar -22 shown, content 22, screen 436, running 2, pixels bar/screen\n"
                   "show 200: bar 0 shown, content 44, screen 436, running 0, pixels bar/bar\n"
                   "shown mid-slide: bar 0 shown, content 44, screen 436, running 0, pixels bar/bar\n"
                   "after the stack: running 0\n");
}

// "<screen x> <on screen?>" for each of the two screens, then the pixels at x 100 and 300.
std::string push_pop(Screen &s, const Look &look) {
  std::string out;
  Stack st(s);
  auto pushed = std::make_unique<Flat>(kRed);
  // The stack takes ownership below, so this pointer is good only while the stack keeps the
  // screen. It is last read at "pop 300", before the next push lets the popped screen go.
  Flat *red = pushed.get();
  // Taken now, while the green screen is still in it; a finished push takes that screen out.
  HOST_VIEW *content = host_view_superview(st.top.view());
  auto line = [&](const char *what) {
    HOST_RECTF g{}, r{};
    host_view_frame_f(st.top.view(), &g);
    host_view_frame_f(red->view(), &r);
    out += std::string(what) + ": green " + std::to_string(static_cast<int>(g.x)) +
           (host_view_superview(st.top.view()) == content ? " on" : " off") + ", red " +
           std::to_string(static_cast<int>(r.x)) + (host_view_superview(red->view()) == content ? " on" : " off") +
           ", pixels " + shows(s, 100, 100) + "/" + shows(s, 300, 100) + "\n";
  };
  look(0);
  st.nav->pushViewController(std::move(pushed), TRUE);
  // The slide covers 320 points in 300 ms, so at 150 the green screen is at -160 and the red one
  // at 160: x 100 shows green and x 300 red. Only at the end does the covered screen leave the
  // content view.
  looks(look, line, {{0, "push 0"}, {150, "push 150"}, {150, "push 300"}});
  st.nav->popViewControllerAnimated(TRUE);
  looks(look, line, {{0, "pop 0"}, {150, "pop 150"}, {150, "pop 300"}});
  // A screen popped mid-slide goes with the next push while its view still slides off.
  st.nav->pushViewController(std::make_unique<Flat>(kRed), TRUE);
  look(100);
  // The push is 100 of its 300 ms in. The next push comes 100 ms into this pop, so two slides in a
  // row are cut short.
  st.nav->popViewControllerAnimated(TRUE);
  look(100);
  st.nav->pushViewController(std::make_unique<Flat>(kRed), TRUE);
  // Long enough for the last push to finish, so red must fill both points and nothing may be
  // running.
  look(300);
  out += "after the screen went: running " + std::to_string(host_transition_count()) + ", pixels " + shows(s, 100, 100) +
         "/" + shows(s, 300, 100) + "\n";
  return out;
}

TEST(HostNavigationSlide, PushAndPopSlideUnderSdlOnTheClock) {
  expect_under_sdl(push_pop,
                   "push 0: green 0 on, red 320 on, pixels screen/screen\n"
                   "push 150: green -160 on, red 160 on, pixels screen/red\n"
                   "push 300: green -320 off, red 0 on, pixels red/red\n"
                   "pop 0: green -320 on, red 0 on, pixels red/red\n"
                   "pop 150: green -160 on, red 160 on, pixels screen/red\n"
                   "pop 300: green 0 on, red 320 off, pixels screen/screen\n"
                   "after the screen went: running 0, pixels red/red\n");
}

// The SDL display stops mid-slide: the slides end where they were going.
std::string stop_mid_slide(Screen &s, const Look &look) {
  Stack st(s);
  auto pushed = std::make_unique<Flat>(kRed);
  // Taken before the move; the stack then keeps the screen, and with it the view, alive.
  HOST_VIEW *red = pushed->view();
  st.nav->pushViewController(std::move(pushed), TRUE);
  // Started along with the push, so at 100 ms both the screens and the bar are on their way.
  st.nav->setNavigationBarHidden(TRUE, TRUE);
  look(100);
  host_backend_stop();
  HOST_RECTF r{};
  host_view_frame_f(red, &r);
  HOST_RECTF bar{};
  host_view_frame_f(st.nav->navigationBar(), &bar);
  // Read from the views alone, since the display that made the pixels has stopped. The red height
  // of 480 shows that the hidden bar's room was given to the screen, and green being off that the
  // push was completed.
  return std::string("bar ") + std::to_string(static_cast<int>(bar.y)) +
         (host_view_is_hidden(st.nav->navigationBar()) ? " hidden" : " shown") + ", red " +
         std::to_string(static_cast<int>(r.x)) + " " + std::to_string(static_cast<int>(r.height)) + ", green " +
         (host_view_superview(st.top.view()) == nullptr ? "off" : "on") + ", running " +
         std::to_string(host_transition_count());
}

TEST(HostNavigationSlide, SlidesEndWhenTheSdlDisplayStops) {
  expect_under_sdl(stop_mid_slide, "bar 0 hidden, red 0 480, green off, running 0");
}

// A red screen that tells when it goes.
class Tracked : public Flat {
 public:
  explicit Tracked(bool *gone) : Flat(kRed), gone_(gone) {}
  // Sets the caller's flag, which tells the moment the screen is destroyed apart from the moment
  // its view leaves the window.
  ~Tracked() override { *gone_ = true; }

 private:
  bool *gone_;
};

// "<modal y> <on screen?> <gone?>, pixels at y 100 and 300".
std::string modal_slides(Screen &s, const Look &look) {
  std::string out;
  Stack st(s);
  bool gone = false;
  auto made = std::make_unique<Tracked>(&gone);
  Tracked *red = made.get();
  HOST_VIEW *v = red->view();
  host_view_retain(v);  // read after its screen has gone
  auto line = [&](const char *what) {
    HOST_RECTF r{};
    host_view_frame_f(v, &r);
    out += std::string(what) + ": red " + std::to_string(static_cast<int>(r.y)) +
           (host_view_superview(v) != nullptr ? " on" : " off") + (gone ? " gone" : "") + ", pixels " +
           shows(s, 160, 100) + "/" + shows(s, 160, 300) + "\n";
  };
  look(0);
  // The modal screen rises from y 480 to 0 in 300 ms. At 240 it covers the lower half, so y 100
  // still shows green and y 300 red.
  st.top.presentModalViewController(std::move(made), TRUE);
  looks(look, line, {{0, "up 0"}, {150, "up 150"}, {150, "up 300"}});
  red->dismissModalViewControllerAnimated(TRUE);
  // The presenting screen forgets its modal at once, though the view has yet to slide down.
  out += std::string("dismissed at once: ") + (st.top.modalViewController() == nullptr ? "yes" : "no") + "\n";
  // Called while the slide has barely begun: the screen must survive it, and no "down" line may
  // say "gone".
  host_screen_controller_release_dismissed();
  looks(look, line, {{0, "down 0"}, {150, "down 150"}, {150, "down 300"}});
  // With the slide over, the same call now destroys the screen. The view is still readable through
  // the reference taken above.
  host_screen_controller_release_dismissed();
  line("released");
  host_view_release(v);
  return out;
}

TEST(HostModalSlide, PresentAndDismissSlideUnderSdlOnTheClock) {
  expect_under_sdl(modal_slides,
                   "up 0: red 480 on, pixels screen/screen\n"
                   "up 150: red 240 on, pixels screen/red\n"
                   "up 300: red 0 on, pixels red/red\n"
                   "dismissed at once: yes\n"
                   "down 0: red 0 on, pixels red/red\n"
                   "down 150: red 240 on, pixels screen/red\n"
                   "down 300: red 480 off, pixels screen/screen\n"
                   "released: red 480 off gone, pixels screen/screen\n");
}

TEST(HostNavigationSlide, PushAndPopEndAtOnceHeadless) {
  Screen s(1);
  Stack st(s);
  auto pushed = std::make_unique<Flat>(kRed);
  // Read only before the pop, as no reference of its own is held here.
  HOST_VIEW *red = pushed->view();
  st.nav->pushViewController(std::move(pushed), TRUE);
  HOST_RECTF r{};
  host_view_frame_f(red, &r);
  EXPECT_EQ(0.0f, r.x);
  // The covered screen has left the content view by the time the call returns, and the pop below
  // must put it back just as directly.
  EXPECT_EQ(nullptr, host_view_superview(st.top.view()));
  EXPECT_EQ(0, host_transition_count());
  st.nav->popViewControllerAnimated(TRUE);
  EXPECT_NE(nullptr, host_view_superview(st.top.view()));
  EXPECT_EQ(0, host_transition_count());
}

}  // namespace

}  // namespace host_nav_bar_test
