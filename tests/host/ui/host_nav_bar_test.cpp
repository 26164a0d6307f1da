// The navigation bar's animated hiding and showing: at once headless; under the SDL display (the
// offscreen driver) a slide on the virtual clock, read back from the bar's frame and the frame's
// pixels, that ends where the headless call ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/core/host_loop.h"
#include "host/ui/host_backend.h"
#include "host/ui/host_screen_controller.h"
#include "host/ui/host_screen_fixture.h"
#include "host/ui/host_transition.h"
#include "support/process.h"
#include "support/virtual_clock.h"

namespace {

using lumeo_test::Screen;

constexpr uint32 kBlack = 0xFF000000u, kGreen = 0xFF00FF00u;

// A screen of flat green.
class Green : public HostScreenController {
 public:
  void loadView() override {
    HostScreenController::loadView();
    host_view_set_background_color(view_, kGreen);
  }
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
    HOST_RECTF bar{}, content{}, screen{};
    host_view_frame_f(nav->navigationBar(), &bar);
    host_view_frame_f(host_view_superview(top.view()), &content);
    host_view_frame_f(top.view(), &screen);
    char line[128];
    std::snprintf(line, sizeof line, "bar %g %s, content %g, screen %g, running %d", bar.y,
                  host_view_is_hidden(nav->navigationBar()) ? "hidden" : "shown", content.y, screen.height,
                  host_transition_count());
    return line;
  }
  Green top;
  std::unique_ptr<HostNavigationController> nav;
};

TEST(HostNavigationBar, AnimatedHidingEndsAtOnceHeadless) {
  Screen s(1);
  Stack st(s);
  ASSERT_FALSE(host_transition_animated());
  st.nav->setNavigationBarHidden(TRUE, TRUE);
  EXPECT_TRUE(st.nav->isNavigationBarHidden());
  EXPECT_EQ("bar 0 hidden, content 0, screen 480, running 0", st.state());
  st.nav->setNavigationBarHidden(FALSE, TRUE);
  EXPECT_EQ("bar 0 shown, content 44, screen 436, running 0", st.state());
}

void set_env(const char *name, const char *value) { setenv(name, value, 1); }

// The slides under SDL, in a child process: a line per look, or what stopped the run.
std::string sdl_slides(void *) {
  set_env("SDL_VIDEODRIVER", "offscreen");
  set_env("SDL_RENDER_DRIVER", "software");  // no GL driver, which keeps allocations past exit
  lumeo_test::VirtualClock clock;
  if (host_loop_init() != SUCCESS) return "no loop";
  std::string out;
  {
    Screen s(1);
    if (host_backend_start(HOST_BACKEND_SDL) != SUCCESS) return "skip";
    auto look = [&](uint32 ms) {
      clock.advance(ms);
      host_backend_pump();
    };
    {
      Stack st(s);
      look(0);
      auto line = [&](const char *what) {
        auto shows = [&](int32 y) -> std::string { return s.px(300, y) == kBlack ? "bar" : s.px(300, y) == kGreen ? "screen" : "?"; };
        out += std::string(what) + ": " + st.state() + ", pixels " + shows(10) + "/" + shows(30) + "\n";
      };
      st.nav->setNavigationBarHidden(TRUE, TRUE);
      out += std::string("hidden at once: ") + (st.nav->isNavigationBarHidden() ? "yes" : "no") + "\n";
      look(0);
      line("hide 0");
      look(100);
      line("hide 100");
      look(100);
      line("hide 200");
      st.nav->setNavigationBarHidden(FALSE, TRUE);
      look(0);
      line("show 0");
      look(100);
      line("show 100");
      look(100);
      line("show 200");
      // A new call during a slide ends it where it was going first.
      st.nav->setNavigationBarHidden(TRUE, TRUE);
      look(50);
      st.nav->setNavigationBarHidden(FALSE, FALSE);
      look(0);
      line("shown mid-slide");
      st.nav->setNavigationBarHidden(TRUE, TRUE);
      look(50);
    }
    // The stack went mid-slide: nothing is left running on its views.
    look(200);
    out += "after the stack: running " + std::to_string(host_transition_count()) + "\n";
    host_backend_stop();
  }
  host_loop_uninit();
  return out;
}

TEST(HostNavigationBar, AnimatedHidingSlidesUnderSdlOnTheClock) {
  const std::string got = lumeo_test::run_in_child(sdl_slides, nullptr);
  if (got == "skip") GTEST_SKIP() << "no SDL offscreen video driver";
  EXPECT_EQ(
      "hidden at once: yes\n"
      "hide 0: bar 0 shown, content 44, screen 480, running 2, pixels bar/bar\n"
      "hide 100: bar -22 shown, content 22, screen 480, running 2, pixels bar/screen\n"
      "hide 200: bar 0 hidden, content 0, screen 480, running 0, pixels screen/screen\n"
      "show 0: bar -44 shown, content 0, screen 436, running 2, pixels screen/screen\n"
      "show 100: bar -22 shown, content 22, screen 436, running 2, pixels bar/screen\n"
      "show 200: bar 0 shown, content 44, screen 436, running 0, pixels bar/bar\n"
      "shown mid-slide: bar 0 shown, content 44, screen 436, running 0, pixels bar/bar\n"
      "after the stack: running 0\n",
      got);
}

}  // namespace
