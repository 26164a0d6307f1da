// The main SDL window: sized to the screen frame (halved when the desktop is too small), placed on
// the desktop and showing each frame through the window's own surface, with bars around it.
#include "host/ui/window/host_window.h"

#include <algorithm>
#include <cstring>

#include "host/ui/window/host_display.h"
#include "host/ui/window/host_window_fit.h"
#include "platform/sd_errcode.h"

// Last: Xlib's macros (None, Success, Bool) clash with the headers above.
#include <SDL2/SDL_syswm.h>

namespace {

SDL_Window *g_window = nullptr;
// The frame size the window was last placed for.
int32 g_placed_w = 0, g_placed_h = 0;
// Full screen made here, where no window manager would make it: the window's rectangle before and
// the frame size it was placed for then.
bool g_own_full = false;
SDL_Rect g_before{};
int32 g_before_w = 0, g_before_h = 0;

// A full-screen request goes to the window manager; without one (a bare X server) nobody answers it.
// A manager names its check window on the root.
bool _managed() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(g_window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  Display *x = info.info.x11.display;
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char *data = nullptr;
  const bool named = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format,
                                        &count, &left, &data) == Success &&
                     type == XA_WINDOW && count == 1;
  if (data != nullptr) XFree(data);
  return named;
}

// The part of the desktop a window may cover (less any panels a window manager keeps).
HOST_FRAME _desktop() {
  const int32 index = g_window != nullptr ? std::max(0, SDL_GetWindowDisplayIndex(g_window)) : 0;
  SDL_Rect r{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(index, &r) != 0 || r.w <= 0 || r.h <= 0) SDL_GetDisplayBounds(index, &r);
  return HOST_FRAME{r.x, r.y, r.w, r.h};
}

HOST_FRAME _placement(const SD_BITMAP *frame) {
  float pw = 0, ph = 0;
  host_display_content_size(&pw, &ph);
  const HOST_FRAME area = _desktop();
  HOST_FRAME at{};
  host_window_place(&area, frame->width, frame->height, static_cast<int32>(pw), static_cast<int32>(ph), &at);
  return at;
}

void _place(const SD_BITMAP *frame) {
  g_placed_w = frame->width;
  g_placed_h = frame->height;
  // A window the user made full screen or maximised keeps its size; the picture fits into it.
  if (g_own_full || (SDL_GetWindowFlags(g_window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) != 0) return;
  const HOST_FRAME at = _placement(frame);
  int32 w = 0, h = 0;
  SDL_GetWindowSize(g_window, &w, &h);
  if (w != at.width || h != at.height) SDL_SetWindowSize(g_window, at.width, at.height);
  SDL_SetWindowPosition(g_window, at.x, at.y);
}

// Two rows of two pixels into one, each channel averaged (rounding down twice).
inline uint32 _avg(uint32 a, uint32 b) { return (a & b) + (((a ^ b) & 0xFEFEFEFEu) >> 1); }

void _halve(const SD_BITMAP *frame, SDL_Surface *to, const HOST_FRAME &at) {
  const int32 w = std::min(at.width, frame->width / 2), h = std::min(at.height, frame->height / 2);
  for (int32 y = 0; y < h; ++y) {
    const auto *a = reinterpret_cast<const uint32 *>(frame->pixels + static_cast<size_t>(2 * y) * frame->pitch);
    const auto *b = reinterpret_cast<const uint32 *>(frame->pixels + static_cast<size_t>(2 * y + 1) * frame->pitch);
    auto *d = reinterpret_cast<uint32 *>(static_cast<uint8 *>(to->pixels) + static_cast<size_t>(y + at.y) * to->pitch) +
              at.x;
    for (int32 x = 0; x < w; ++x) d[x] = _avg(_avg(a[2 * x], b[2 * x]), _avg(a[2 * x + 1], b[2 * x + 1]));
  }
}

// Black bars beside (or above and below) the fitted picture.
void _fill_bars(SDL_Surface *surface, const HOST_FRAME &at) {
  const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
  const SDL_Rect bars[4] = {{0, 0, surface->w, at.y},
                            {0, at.y + at.height, surface->w, surface->h - at.y - at.height},
                            {0, at.y, at.x, at.height},
                            {at.x + at.width, at.y, surface->w - at.x - at.width, at.height}};
  for (const SDL_Rect &r : bars) {
    if (r.w > 0 && r.h > 0) SDL_FillRect(surface, &r, black);
  }
}

// The frame into the window's surface, fitted with its shape kept: a copy at the same size, a box
// filter at half, else a linear stretch; then the surface goes to the screen.
int32 _show(const SD_BITMAP *frame) {
  if (g_window == nullptr || frame == nullptr || frame->pixels == nullptr) return INVALID_ARGUMENT;
  SDL_Surface *surface = SDL_GetWindowSurface(g_window);
  if (surface == nullptr) return -1;
  HOST_FRAME at{};
  if (host_window_fit(surface->w, surface->h, frame->width, frame->height, &at) != SUCCESS) return -1;
  _fill_bars(surface, at);
  const bool same_layout = surface->format->BytesPerPixel == 4 && (surface->format->format == SDL_PIXELFORMAT_RGB888 ||
                                                                   surface->format->format == SDL_PIXELFORMAT_ARGB8888);
  if (same_layout && at.width == frame->width && at.height == frame->height) {
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    for (int32 y = 0; y < frame->height; ++y) {
      std::memcpy(static_cast<uint8 *>(surface->pixels) + static_cast<size_t>(y + at.y) * surface->pitch +
                      static_cast<size_t>(at.x) * 4,
                  frame->pixels + static_cast<size_t>(y) * frame->pitch, static_cast<size_t>(frame->width) * 4);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  } else if (same_layout && at.width * 2 == frame->width && at.height * 2 == frame->height) {
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    _halve(frame, surface, at);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  } else {
    // The frame is opaque: read in the surface's own 32-bit layout it needs no blending, and the
    // linear stretch asks for one format on both sides.
    SDL_Surface *from = SDL_CreateRGBSurfaceWithFormatFrom(frame->pixels, frame->width, frame->height, 32, frame->pitch,
                                                           same_layout ? surface->format->format
                                                                       : static_cast<Uint32>(SDL_PIXELFORMAT_RGB888));
    if (from == nullptr) return -1;
    SDL_Rect to{at.x, at.y, at.width, at.height};
    if (!same_layout || SDL_SoftStretchLinear(from, nullptr, surface, &to) != 0) SDL_BlitScaled(from, nullptr, surface, &to);
    SDL_FreeSurface(from);
  }
  return SDL_UpdateWindowSurface(g_window) == 0 ? SUCCESS : -1;
}

}  // namespace

int32 host_window_place(const HOST_FRAME *area, int32 frame_w, int32 frame_h, int32 points_w, int32 points_h,
                        HOST_FRAME *out) {
  if (area == nullptr || out == nullptr || frame_w <= 0 || frame_h <= 0) return INVALID_ARGUMENT;
  int32 w = frame_w, h = frame_h;
  while ((w * 10 > area->width * 9 || h * 10 > area->height * 9) && w / 2 >= points_w && h / 2 >= points_h &&
         w % 2 == 0 && h % 2 == 0) {
    w /= 2;
    h /= 2;
  }
  *out = HOST_FRAME{area->x + (area->width - w) / 2, area->y + (area->height - h) / 2, w, h};
  // A window larger than the area still starts on it.
  out->x = std::max(out->x, area->x);
  out->y = std::max(out->y, area->y);
  return SUCCESS;
}

int32 host_window_open(void) {
  if (g_window != nullptr) return SUCCESS;
  const SD_BITMAP *frame = host_display_upright_frame();
  if (frame == nullptr) return INVALID_ARGUMENT;
  // SDL would back the surface with a GL texture of its own: a GLX context on the main thread,
  // beside which the video renderer's EGL context can no longer be made current there (one
  // thread, one current context across GL APIs). The frame is composed already; X takes it as is.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Made hidden and shown once placed, so that no window manager sees it elsewhere first.
  g_window = SDL_CreateWindow("Lumeo", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, frame->width, frame->height,
                              SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (g_window == nullptr) return -1;
  _place(frame);
  SDL_ShowWindow(g_window);
  return SUCCESS;
}

void host_window_close(void) {
  if (g_window != nullptr) SDL_DestroyWindow(g_window);
  g_window = nullptr;
  g_placed_w = g_placed_h = 0;
  g_own_full = false;
}

SDL_Window *host_window_sdl(void) { return g_window; }

int32 host_window_present(void) {
  const SD_BITMAP *frame = host_display_upright_frame();
  if (g_window == nullptr || frame == nullptr) return INVALID_ARGUMENT;
  if (frame->width != g_placed_w || frame->height != g_placed_h) _place(frame);
  return _show(frame);
}

int32 host_window_refresh(void) { return host_window_present(); }

void host_window_to_content(int32 wx, int32 wy, float *cx, float *cy) {
  int32 ww = 1, wh = 1;
  if (g_window != nullptr) SDL_GetWindowSize(g_window, &ww, &wh);
  float w = 0, h = 0;
  host_display_content_size(&w, &h);
  const SD_BITMAP *frame = host_display_upright_frame();
  HOST_FRAME at{0, 0, std::max(1, ww), std::max(1, wh)};
  if (frame != nullptr) host_window_fit(std::max(1, ww), std::max(1, wh), frame->width, frame->height, &at);
  host_window_fit_to_content(&at, w, h, wx, wy, cx, cy);
}

int32 host_window_toggle_full_screen(void) {
  if (g_window == nullptr) return INVALID_ARGUMENT;
  if (g_own_full) {
    g_own_full = false;
    const SD_BITMAP *frame = host_display_upright_frame();
    // Turned meanwhile: placed anew for the frame it shows now.
    if (frame != nullptr && (frame->width != g_before_w || frame->height != g_before_h)) {
      _place(frame);
    } else {
      SDL_SetWindowSize(g_window, g_before.w, g_before.h);
      SDL_SetWindowPosition(g_window, g_before.x, g_before.y);
    }
    return host_window_refresh();
  }
  const bool full = (SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN) != 0;
  if (!full && !_managed()) {
    SDL_Rect screen{};
    if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(g_window)), &screen) != 0) return -1;
    SDL_GetWindowPosition(g_window, &g_before.x, &g_before.y);
    SDL_GetWindowSize(g_window, &g_before.w, &g_before.h);
    g_before_w = g_placed_w;
    g_before_h = g_placed_h;
    g_own_full = true;
    SDL_SetWindowPosition(g_window, screen.x, screen.y);
    SDL_SetWindowSize(g_window, screen.w, screen.h);
    return host_window_refresh();
  }
  if (SDL_SetWindowFullscreen(g_window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return -1;
  return host_window_refresh();
}

int32 host_window_size(int32 *width, int32 *height) {
  if (g_window == nullptr || width == nullptr || height == nullptr) return INVALID_ARGUMENT;
  SDL_GetWindowSize(g_window, width, height);
  return SUCCESS;
}

int32 host_window_read(uint32 *pixels, int32 width, int32 height) {
  SDL_Surface *surface = g_window != nullptr ? SDL_GetWindowSurface(g_window) : nullptr;
  if (surface == nullptr || pixels == nullptr || width <= 0 || height <= 0) return INVALID_ARGUMENT;
  const SDL_Rect r{0, 0, std::min(width, surface->w), std::min(height, surface->h)};
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  const int32 ok = SDL_ConvertPixels(r.w, r.h, surface->format->format, surface->pixels, surface->pitch,
                                     SDL_PIXELFORMAT_ARGB8888, pixels, width * 4);
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (ok != 0) return -1;
  // The surface keeps no alpha: the frame it shows is opaque.
  for (int32 y = 0; y < r.h; ++y) {
    for (int32 x = 0; x < r.w; ++x) pixels[static_cast<size_t>(y) * width + x] |= 0xFF000000u;
  }
  return SUCCESS;
}
