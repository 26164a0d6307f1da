// The display backend: headless or an SDL2 window, chosen at start. With SDL it shows each
// composition, turns mouse, wheel and keys into touches and host keys, and takes F11 for full screen.
#include "host/ui/window/host_backend.h"

#include <SDL2/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/core/host_app.h"
#include "host/core/host_loop.h"
#include "host/core/host_screen.h"
#include "host/ui/window/host_display.h"
#include "host/ui/window/host_input_map.h"
#include "host/ui/window/host_keyboard.h"
#include "host/ui/window/host_touch.h"
#include "host/ui/window/host_transition.h"
#include "host/ui/window/host_window.h"
#include "platform/sd_errcode.h"

namespace {

// Start settles the kind, readies the frame and, for SDL, opens the window before it hooks an
// input and a display function into the host loop. The input hook drains SDL's queue into
// application, touch and key calls; the display hook then draws the views and, with SDL, presents
// a new composition in one or both windows. g_kind ties this together: it is 0 while stopped, both
// hooks branch on it, and start sets it last before hooking. Stop unhooks first and clears g_kind
// last.
int32 g_kind = 0;
HOST_TIMER *g_poll = nullptr;
// Follows the touches that were accepted, not the mouse button, and so decides which mouse events
// go on.
BOOL g_finger_down = FALSE;
BOOL g_minimised = FALSE;
// The screen saver state last given to SDL: 1 off, 0 on, -1 none yet, so the first poll after a
// start sets it whatever the value.
int32 g_saver_off = -1;
// The external screen's window, open while an external screen is connected.
SDL_Window *g_ext_window = nullptr;
SDL_Renderer *g_ext_renderer = nullptr;
SDL_Texture *g_ext_texture = nullptr;

// Copes with a half-built set. The texture goes before the renderer, because destroying a renderer
// frees its textures as well. The pointers must end null: the next present takes a null texture as
// the sign to build anew.
void _close_external() {
  if (g_ext_texture != nullptr) SDL_DestroyTexture(g_ext_texture);
  if (g_ext_renderer != nullptr) SDL_DestroyRenderer(g_ext_renderer);
  if (g_ext_window != nullptr) SDL_DestroyWindow(g_ext_window);
  g_ext_texture = nullptr;
  g_ext_renderer = nullptr;
  g_ext_window = nullptr;
}

// A second window shows the external screen's frame at its own size.
void _present_external() {
  const SD_BITMAP *frame = host_display_external_frame();
  if (frame == nullptr) {
    _close_external();
    return;
  }
  // Without a texture the size stays 0 x 0, which differs from any frame, so first opening and a
  // changed screen mode take the same path.
  int32 tw = 0, th = 0;
  if (g_ext_texture != nullptr) SDL_QueryTexture(g_ext_texture, nullptr, nullptr, &tw, &th);
  if (tw != frame->width || th != frame->height) {
    _close_external();
    g_ext_window = SDL_CreateWindow("Lumeo TV", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, frame->width,
                                    frame->height, 0);
    if (g_ext_window != nullptr) g_ext_renderer = SDL_CreateRenderer(g_ext_window, -1, SDL_RENDERER_SOFTWARE);
    if (g_ext_renderer != nullptr) {
      // ARGB8888 names a 32-bit word; on a little-endian machine its bytes lie as B, G, R, A, the
      // frame's own layout, so the pixels need no conversion.
      g_ext_texture = SDL_CreateTexture(g_ext_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        frame->width, frame->height);
    }
    // Each step above runs only if the one before it worked, so this one test covers all three.
    // After a failure the next composition tries again.
    if (g_ext_texture == nullptr) {
      _close_external();
      return;
    }
  }
  SDL_UpdateTexture(g_ext_texture, nullptr, frame->pixels, frame->pitch);
  SDL_RenderClear(g_ext_renderer);
  SDL_RenderCopy(g_ext_renderer, g_ext_texture, nullptr, nullptr);
  SDL_RenderPresent(g_ext_renderer);
}

// Events of the external screen's window: a TV takes no touches and cannot be closed.
bool _external_event(const SDL_Event &e) {
  // True makes the poll drop the event. Key and text events are not matched below, so typing still
  // reaches the application while this window has the focus.
  if (g_ext_window == nullptr) return false;
  const Uint32 id = SDL_GetWindowID(g_ext_window);
  switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID == id;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID == id;
    case SDL_MOUSEMOTION: return e.motion.windowID == id;
    default: return false;
  }
}

void _mouse(int32 phase, int32 x, int32 y) {
  HOST_TOUCH_POINT p{1, 0, 0, 0};
  host_window_to_content(x, y, &p.x, &p.y);
  // The flag changes only when the touch was accepted. After a refused BEGAN it stays FALSE, and
  // the motion and release that follow are dropped too.
  if (host_touch_send(phase, &p, 1) == SUCCESS) g_finger_down = phase == HOST_TOUCH_BEGAN || phase == HOST_TOUCH_MOVED;
}

void _wheel(const SDL_MouseWheelEvent &w) {
  int32 wx = 0, wy = 0;
  SDL_GetMouseState(&wx, &wy);
  float x = 0, y = 0;
  host_window_to_content(wx, wy, &x, &y);
  // SDL marks a reversed wheel but leaves its values reversed: a flipped preciseY of 1.5 is passed
  // on as -1.5.
  const float flip = w.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
  host_input_wheel(x, y, flip * w.preciseX, flip * w.preciseY);
}

// The window's pixels were lost or laid out anew: X keeps no backing store for it.
bool _needs_refresh(Uint8 event) {
  return event == SDL_WINDOWEVENT_EXPOSED || event == SDL_WINDOWEVENT_SHOWN || event == SDL_WINDOWEVENT_RESTORED ||
         event == SDL_WINDOWEVENT_SIZE_CHANGED;
}

void _poll_sdl() {
  SDL_Event e;
  // The window is looked up anew for every event, as handling the last one may have closed it.
  while (host_window_sdl() != nullptr && SDL_PollEvent(&e) != 0) {
    if (_external_event(e)) continue;
    switch (e.type) {
      case SDL_QUIT:
        host_app_terminate();
        return;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          host_app_terminate();
          return;
        }
        // A RESTORED event passes here and below: the picture is put back first, then the
        // application returns to the foreground.
        if (_needs_refresh(e.window.event)) host_window_refresh();
        // SDL also reports RESTORED when a maximised window shrinks back, so the flag pairs each
        // return with an earlier minimise and ignores repeats.
        if (e.window.event == SDL_WINDOWEVENT_MINIMIZED && !g_minimised) {
          g_minimised = TRUE;
          host_app_resign_active();
          host_app_enter_background();
        } else if (e.window.event == SDL_WINDOWEVENT_RESTORED && g_minimised) {
          g_minimised = FALSE;
          host_app_enter_foreground();
          host_app_become_active();
        }
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT && !g_finger_down) _mouse(HOST_TOUCH_BEGAN, e.button.x, e.button.y);
        break;
      case SDL_MOUSEMOTION:
        // Motion without an accepted press is mere hovering and sends nothing.
        if (g_finger_down) _mouse(HOST_TOUCH_MOVED, e.motion.x, e.motion.y);
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && g_finger_down) _mouse(HOST_TOUCH_ENDED, e.button.x, e.button.y);
        break;
      case SDL_TEXTINPUT:
        host_key_type(e.text.text);
        break;
      case SDL_KEYDOWN:
        // Printable keys arrive again as text; only the keys of the table go on from here.
        if (e.key.keysym.sym == SDLK_F11) {
          host_window_toggle_full_screen();
        } else if (const int32 key = host_input_key_of(e.key.keysym.sym); key != HOST_KEY_TEXT) {
          host_input_key(key);
        }
        break;
      case SDL_MOUSEWHEEL:
        // There is only one finger, so the wheel cannot drag while the mouse holds it.
        if (!g_finger_down) _wheel(e.wheel);
        break;
      default:
        break;
    }
  }
  // SDL2 turns the screen saver off by default, so the first poll must call it even when the idle
  // timer is enabled. Later polls call SDL only on a change.
  const int32 off = host_idle_timer_disabled() ? 1 : 0;
  if (off != g_saver_off) {
    if (off) SDL_DisableScreenSaver();
    else SDL_EnableScreenSaver();
    g_saver_off = off;
  }
}

void _input_hook(void *) {
  if (g_kind == HOST_BACKEND_SDL) _poll_sdl();
}

// Headless, the frame waits for a reader; a window shows every composition at once.
void _display_hook(void *) {
  if (g_kind != HOST_BACKEND_SDL) {
    // Updates the views' backing stores but composes no frame.
    host_display_draw();
    return;
  }
  // Stays FALSE when nothing was stale or the pass failed, and then neither window is touched.
  BOOL composed = FALSE;
  host_display_pass(&composed);
  if (composed) {
    host_window_present();
    _present_external();
  }
}

// Only wakes the loop so that the input hook runs; the tick itself does nothing.
void _tick(HOST_TIMER *, void *, void *) {}

// Also cleans up after a failed open, when the window or the timer may be missing. The windows
// must go before the video subsystem they live in.
void _close_sdl() {
  if (g_poll != nullptr) host_timer_invalidate(g_poll);
  g_poll = nullptr;
  _close_external();
  host_window_close();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void _keyboard_hook(BOOL shown) {
  if (shown) {
    SDL_StartTextInput();
  } else {
    SDL_StopTextInput();
  }
}

int32 _open_sdl() {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return -1;
  // The timer is created only once the window is open. Its 0.016 s period gives about 62 polls a
  // second.
  if (host_window_open() != SUCCESS || host_timer_create(0.016, &g_kind, _tick, nullptr, &g_poll) != SUCCESS) {
    _close_sdl();
    return -1;
  }
  host_transition_set_animated(TRUE);
  // Text input follows the keyboard stand-in.
  if (host_keyboard_shown()) {
    SDL_StartTextInput();
  } else {
    // On desktops SDL2 starts text input along with video, so a hidden keyboard needs this
    // explicit stop.
    SDL_StopTextInput();
  }
  host_keyboard_set_hook(_keyboard_hook);
  return SUCCESS;
}

}  // namespace

// Never answers AUTO. An unknown LUMEO_DISPLAY value is ignored and DISPLAY decides; an empty
// DISPLAY counts as unset.
int32 host_backend_choose(void) {
  const char *forced = std::getenv("LUMEO_DISPLAY");
  if (forced != nullptr && std::strcmp(forced, "headless") == 0) return HOST_BACKEND_HEADLESS;
  if (forced != nullptr && std::strcmp(forced, "sdl") == 0) return HOST_BACKEND_SDL;
  const char *display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0' ? HOST_BACKEND_SDL : HOST_BACKEND_HEADLESS;
}

int32 host_backend_start(int32 kind) {
  if (g_kind != 0) return ASYN_FRAME_RUNNING;
  // Kept before kind is overwritten: only a start with AUTO may fall back to headless and print
  // the notice.
  const bool chosen = kind == HOST_BACKEND_AUTO;
  if (chosen) kind = host_backend_choose();
  if (kind != HOST_BACKEND_HEADLESS && kind != HOST_BACKEND_SDL) return INVALID_ARGUMENT;
  int32 r = host_display_init();
  if (r != SUCCESS) return r;
  if (kind == HOST_BACKEND_SDL && (r = _open_sdl()) != SUCCESS) {
    // g_kind is still 0 and no hook is set here, so a caller may simply start again.
    if (!chosen) return r;
    kind = HOST_BACKEND_HEADLESS;
  }
  // Someone who started the application should know why no window came, and how to end it.
  if (chosen && kind == HOST_BACKEND_HEADLESS) {
    fprintf(stderr, "%s: no display, running headless; stop it with Ctrl-C or SIGTERM\n", program_invocation_short_name);
  }
  host_display_set_on_demand(kind == HOST_BACKEND_HEADLESS ? TRUE : FALSE);
  // Must precede the hooks, which read it to tell the window from headless.
  g_kind = kind;
  host_loop_set_input_hook(_input_hook, nullptr);
  host_loop_set_display_hook(_display_hook, nullptr);
  return SUCCESS;
}

int32 host_backend_stop(void) {
  if (g_kind == 0) return SUCCESS;
  host_loop_set_input_hook(nullptr, nullptr);
  host_loop_set_display_hook(nullptr, nullptr);
  if (g_kind == HOST_BACKEND_SDL) {
    // Unhooked before SDL closes, or a keyboard change could call into a video subsystem that is
    // gone.
    host_keyboard_set_hook(nullptr);
    _close_sdl();
  }
  host_transition_set_animated(FALSE);
  host_display_set_on_demand(FALSE);
  host_touch_reset();
  g_finger_down = FALSE;
  g_minimised = FALSE;
  // Forgets the last setting, so that a new SDL session applies it afresh.
  g_saver_off = -1;
  g_kind = 0;
  return SUCCESS;
}

int32 host_backend_kind(void) { return g_kind; }

int32 host_backend_pump(void) {
  if (g_kind == 0) return INVALID_ARGUMENT;
  _input_hook(nullptr);
  // Checked again because an event just handled may have stopped the backend.
  if (g_kind != 0) _display_hook(nullptr);
  return SUCCESS;
}

int32 host_backend_read_window(uint32 *pixels, int32 width, int32 height) {
  return host_window_read(pixels, width, height);
}

int32 host_backend_window_size(int32 *width, int32 *height) { return host_window_size(width, height); }

int32 host_backend_external_window_size(int32 *width, int32 *height) {
  if (g_ext_window == nullptr || width == nullptr || height == nullptr) return INVALID_ARGUMENT;
  SDL_GetWindowSize(g_ext_window, width, height);
  return SUCCESS;
}

int32 host_backend_read_external_window(uint32 *pixels, int32 width, int32 height) {
  if (g_ext_renderer == nullptr || pixels == nullptr || width <= 0 || height <= 0) return INVALID_ARGUMENT;
  const SDL_Rect r{0, 0, width, height};
  // Rows are packed without padding, so the caller's buffer must hold width x height words: 1280 x
  // 720 takes 5120 bytes a row, 3686400 in all.
  return SDL_RenderReadPixels(g_ext_renderer, &r, SDL_PIXELFORMAT_ARGB8888, pixels, width * 4) == 0 ? SUCCESS : -1;
}
