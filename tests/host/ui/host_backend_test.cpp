// The display backends: the choice from the environment, and the SDL2 window on SDL's offscreen
// driver (mouse as a finger, the window's pixels against the frame, minimise, restore, close).
#include "host/ui/window/host_backend.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/core/host_app.h"
#include "host/core/host_loop.h"
#include "host/core/host_screens.h"
#include "host/ui/window/host_display.h"
#include "host/ui/window/host_touch.h"
#include "host/ui/views/host_view.h"
#include "platform/device/device_facts.h"
#include "platform/sd_errcode.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// Sets or, for a null value, unsets an environment variable for the life of the object, then puts
// the earlier state back. The environment belongs to the whole process, so a change left behind
// would reach later tests.
class Env {
 public:
  Env(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    // Copied at once, because the text getenv returns may be overwritten or moved by the setenv
    // that follows.
    if (had_) old_ = old;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~Env() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  // Keeps a variable that was set to an empty string apart from one that was not set, so each is
  // restored as it was.
  bool had_ = false;
};

// A null forced or display means the variable is unset, which is a different case from an empty
// string.
struct ChooseCase {
  const char *forced;
  const char *display;
  int32 want;
};

TEST(HostBackend, ChoiceFollowsDisplayUnlessForced) {
  // An empty DISPLAY counts as no display. A forced "headless" wins over a display that is there,
  // "sdl" wins over one that is not, and an unknown word without a display gives headless.
  const ChooseCase cases[] = {{nullptr, nullptr, HOST_BACKEND_HEADLESS}, {nullptr, "", HOST_BACKEND_HEADLESS},
                              {nullptr, ":0", HOST_BACKEND_SDL},         {"headless", ":0", HOST_BACKEND_HEADLESS},
                              {"sdl", nullptr, HOST_BACKEND_SDL},        {"other", nullptr, HOST_BACKEND_HEADLESS}};
  for (const ChooseCase &c : cases) {
    Env a("LUMEO_DISPLAY", c.forced), b("DISPLAY", c.display);
    EXPECT_EQ(c.want, host_backend_choose()) << (c.forced ? c.forced : "-") << " " << (c.display ? c.display : "-");
  }
}

struct Log {
  std::vector<std::string> lines;
};
Log *L(void *d) { return static_cast<Log *>(d); }

std::vector<int32> g_phases;
void touched(HOST_VIEW *, void *, int32 phase, const HOST_TOUCH_EVENT *) { g_phases.push_back(phase); }

// Motion and button events use different members of SDL's event union, so the position goes into
// the one that matches the type. SDL copies the event into its queue, so a local is enough.
void push_mouse(Uint32 type, int32 x, int32 y) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_MOUSEMOTION) {
    e.motion.x = x;
    e.motion.y = y;
  } else {
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
  }
  SDL_PushEvent(&e);
}

void push_window(Uint8 what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = what;
  SDL_PushEvent(&e);
}

// The SDL scenario, in a child process; gives "ok", "skip: ..." or what went wrong.
std::string sdl_scenario(void *) {
  std::string out;
  // SDL reads the driver names when its video and renderer start, so these must be in place before
  // the backend is started.
  Env driver("SDL_VIDEODRIVER", "offscreen");
  Env renderer("SDL_RENDER_DRIVER", "software");  // no GL driver, which keeps allocations past exit
  lumeo_test::TempDir home;
  Env env("LUMEO_HOME", home.path().c_str());
  SD_HOST_FACTS saved{};
  sd_get_host_facts(&saved);
  SD_HOST_FACTS f = saved;
  // 320x480 points at scale 2 with no status bar describe a 640x960 pixel screen, so the window
  // may well be smaller than the frame.
  f._screen_width_pt = 320;
  f._screen_height_pt = 480;
  f._screen_scale = 2;
  f._status_bar_pt = 0;
  sd_set_host_facts(&f);
  if (host_loop_init() != SUCCESS) return "loop";
  Log log;
  HOST_APP_DELEGATE app{};
  app.delegate = &log;
  app.did_finish_launching = [](void *d, const char **) -> BOOL {
    L(d)->lines.push_back("launch");
    return TRUE;
  };
  app.did_become_active = [](void *d) { L(d)->lines.push_back("active"); };
  app.will_resign_active = [](void *d) { L(d)->lines.push_back("resign"); };
  app.did_enter_background = [](void *d) { L(d)->lines.push_back("background"); };
  app.will_enter_foreground = [](void *d) { L(d)->lines.push_back("foreground"); };
  app.will_terminate = [](void *d) { L(d)->lines.push_back("terminate"); };
  app.destroy = [](void *d) { L(d)->lines.push_back("destroy"); };
  if (host_app_launch(&app, nullptr, 0) != SUCCESS) return "launch";
  // A failed start is not a test failure. The app and loop are taken down, and the "skip: " prefix
  // tells the parent process to skip the test with SDL's message.
  if (host_backend_start(HOST_BACKEND_SDL) != SUCCESS) {
    host_app_terminate();
    host_loop_uninit();
    sd_set_host_facts(&saved);
    return std::string("skip: ") + SDL_GetError();
  }
  const HOST_RECTF all{0, 0, 320, 480}, half{0, 0, 160, 480};
  HOST_VIEW *window = nullptr, *left = nullptr;
  host_view_create_f(&all, &window);
  host_view_set_background_color(window, 0xFF0000FFu);
  host_view_make_key_and_visible(window);
  // Covers the left half in a second colour, so a shifted or mirrored picture shows up in the
  // pixel check; it is also the only view with a touch callback.
  host_view_create_f(&half, &left);
  host_view_set_background_color(left, 0xFFFF0000u);
  static const HOST_VIEW_CALLBACKS cb{nullptr, nullptr, touched, nullptr};
  host_view_set_owner(left, nullptr, &cb);
  host_view_add_subview(window, left);
  if (host_backend_pump() != SUCCESS) return "pump";

  int32 ww = 0, wh = 0;
  if (host_backend_window_size(&ww, &wh) != SUCCESS) return "size";
  std::vector<uint32> shown(size_t(ww) * size_t(wh));
  if (host_backend_read_window(shown.data(), ww, wh) != SUCCESS) return "read";
  const SD_BITMAP *frame = host_display_frame();
  // The window may be the frame scaled down; compare away from the one edge.
  for (int32 y = 2; y < wh - 2; y += 7) {
    for (int32 x = 2; x < ww - 2; x += 7) {
      // Leaves out the columns within 2 pixels of the middle, where the two colours meet and
      // scaling may blend them.
      if (std::abs(x - ww / 2) < 3) continue;
      uint32 want;
      // Maps a window pixel back to its frame pixel: with a 320 wide window and a 640 wide frame,
      // x = 100 reads column 200, 800 bytes into the row. Rows are pitch bytes apart, which need
      // not equal width * 4.
      std::memcpy(&want, frame->pixels + (y * frame->height / wh) * frame->pitch + (x * frame->width / ww) * 4, 4);
      if (want != shown[size_t(y) * size_t(ww) + size_t(x)]) return "pixel " + std::to_string(x) + "," + std::to_string(y);
    }
  }

  g_phases.clear();
  // The drag starts on the left view and ends over the right half. Move and end must still go to
  // the view where the touch began.
  push_mouse(SDL_MOUSEBUTTONDOWN, ww / 4, wh / 2);
  push_mouse(SDL_MOUSEMOTION, ww * 3 / 4, wh / 2);
  push_mouse(SDL_MOUSEBUTTONUP, ww * 3 / 4, wh / 2);
  push_mouse(SDL_MOUSEBUTTONDOWN, ww * 3 / 4, wh / 2);  // on the root: no callback
  push_mouse(SDL_MOUSEBUTTONUP, ww * 3 / 4, wh / 2);
  host_backend_pump();
  // Exactly three phases are expected, so this also proves that the second press, on the root, did
  // not reach the left view.
  if (g_phases != std::vector<int32>{HOST_TOUCH_BEGAN, HOST_TOUCH_MOVED, HOST_TOUCH_ENDED}) out += "touches ";

  // Typed text and the editing keys reach the first responder; other key-downs come as text.
  std::string typed;
  // The owner is now the string, which the key handler gets back as its owner argument and appends
  // to; the callbacks stay the same.
  host_view_set_owner(left, &typed, &cb);
  host_view_set_key_handler(left, [](HOST_VIEW *, void *owner, const HOST_KEY_EVENT *e) {
    *static_cast<std::string *>(owner) += e->key == HOST_KEY_TEXT ? std::string(e->text) : "<" + std::to_string(e->key) + ">";
  });
  host_view_become_first_responder(left);
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  std::strcpy(text.text.text, "h\xC3\xA9");
  SDL_PushEvent(&text);
  // The key-down for h must add nothing, as its letter already came with the text event; otherwise
  // it would appear twice. Backspace and Return have no text and arrive as key codes 1 and 3.
  for (SDL_Keycode sym : {SDLK_h, SDLK_BACKSPACE, SDLK_RETURN}) {
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = sym;
    SDL_PushEvent(&key);
  }
  host_backend_pump();
  if (typed != "h\xC3\xA9<1><3>") out += "keys:" + typed + " ";

  // Drops the entries from launching, so the log holds only what the window events cause.
  log.lines.clear();
  push_window(SDL_WINDOWEVENT_MINIMIZED);
  push_window(SDL_WINDOWEVENT_RESTORED);
  host_backend_pump();
  // Closing must end the app by itself: "terminate" and "destroy" are expected in the log, and no
  // host_app_terminate call follows on this path.
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  host_backend_pump();
  // On success the result is just these entries, each with a trailing space; an earlier failure
  // puts its own text in front and so breaks the parent's comparison.
  for (const std::string &l : log.lines) out += l + " ";
  host_backend_stop();
  host_view_destroy(left);
  host_view_destroy(window);
  host_display_uninit();
  host_loop_uninit();
  sd_set_host_facts(&saved);
  return out;
}

TEST(HostBackend, SdlWindowShowsTheFrameAndFeedsTheLifeCycle) {
  // The child keeps SDL, the app and the environment changes out of this process, and its returned
  // text is the only result.
  const std::string got = lumeo_test::run_in_child(sdl_scenario, nullptr);
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test.
  if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << "SDL's offscreen video driver is not available: " << got;
  EXPECT_EQ("resign background foreground active terminate destroy ", got);
}

// The external screen in a second SDL window, in a child process.
std::string sdl_external_scenario(void *) {
  Env driver("SDL_VIDEODRIVER", "offscreen");
  Env renderer("SDL_RENDER_DRIVER", "software");
  lumeo_test::TempDir home;
  Env env("LUMEO_HOME", home.path().c_str());
  if (host_loop_init() != SUCCESS) return "loop";
  HOST_APP_DELEGATE app{};
  app.did_finish_launching = [](void *, const char **) -> BOOL { return TRUE; };
  if (host_app_launch(&app, nullptr, 0) != SUCCESS) return "launch";
  if (host_backend_start(HOST_BACKEND_SDL) != SUCCESS) {
    host_app_terminate();
    host_loop_uninit();
    return std::string("skip: ") + SDL_GetError();
  }
  std::string out;
  const HOST_SCREEN_MODE mode{320, 240};
  const HOST_RECTF all{0, 0, 320, 240};
  HOST_VIEW *tv = nullptr;
  host_view_create_f(&all, &tv);
  host_view_set_background_color(tv, 0xFFFF0000u);
  // The view is assigned and shown before the external screen exists, so the window that appears
  // on connecting must pick up a view that was already waiting.
  host_view_set_screen(tv, HOST_SCREEN_WINDOW_EXTERNAL);
  host_view_make_key_and_visible(tv);
  host_screen_connect_external(&mode, 1);
  // The window is checked only after a pump, both here and after the disconnect, since that is
  // where the backend gets to follow the change.
  host_backend_pump();
  int32 w = 0, h = 0;
  if (host_backend_external_window_size(&w, &h) != SUCCESS || w != 320 || h != 240) out += "size ";
  std::vector<uint32> shown(320 * 240);
  if (host_backend_read_external_window(shown.data(), 320, 240) != SUCCESS) out += "read ";
  else if (shown[0] != 0xFFFF0000u || shown[320 * 240 - 1] != 0xFFFF0000u) out += "pixels ";
  host_screen_disconnect_external();
  host_backend_pump();
  // The size query doubles as a test for the window's existence and must fail once the screen is
  // gone.
  if (host_backend_external_window_size(&w, &h) == SUCCESS) out += "still open ";
  host_backend_stop();
  host_view_destroy(tv);
  host_display_uninit();
  host_app_terminate();
  host_loop_uninit();
  return out.empty() ? "ok" : out;
}

TEST(HostBackend, ExternalScreenGetsAWindowOfItsOwnWhileConnected) {
  const std::string got = lumeo_test::run_in_child(sdl_external_scenario, nullptr);
  if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << "SDL's offscreen video driver is not available: " << got;
  EXPECT_EQ("ok", got);
}

}  // namespace
