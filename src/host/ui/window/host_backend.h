// The display backend behind the host loop's display and input hooks. Headless is the default
// when DISPLAY is unset; LUMEO_DISPLAY=headless or sdl forces one. Headless, nothing is composed
// until someone reads the frame. The SDL2 window (host_window.h) shows every composition and the
// last one again whenever X lost it (upright in landscape, scaled down to fit the desktop,
// centred on it), a second window the external
// screen's frame; the mouse is one finger and its wheel a finger's drag, typed text and the editing
// keys go to the first-responder view, other keys through host_input_map.h, F11 toggles full
// screen, closing terminates the application, minimising resigns active and
// enters the background, restoring enters the foreground and becomes active. SDL input is
// polled every 16 ms by a loop timer, so the loop's own wait (wake-ups, fd sources, timer
// deadlines) is untouched.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  HOST_BACKEND_AUTO = 0,
  HOST_BACKEND_HEADLESS = 1,
  HOST_BACKEND_SDL = 2,
};

// The kind AUTO resolves to from the environment.
int32 host_backend_choose(void);
// Starts the backend on the running host loop. An SDL start that fails answers nonzero and
// leaves no backend; AUTO then runs headless instead, and says so on stderr (one line).
int32 host_backend_start(int32 kind);
int32 host_backend_stop(void);
int32 host_backend_kind(void);
// One input poll and one display pass, as the loop's hooks run them.
int32 host_backend_pump(void);
// SDL only: the window's size in pixels.
int32 host_backend_window_size(int32 *width, int32 *height);
// SDL only: the window's pixels as last presented, in the frame's BGRA layout; 0 when read.
int32 host_backend_read_window(uint32 *pixels, int32 width, int32 height);
// SDL only: the external screen's window (open while an external screen is connected), its size
// and its pixels as last presented.
int32 host_backend_external_window_size(int32 *width, int32 *height);
int32 host_backend_read_external_window(uint32 *pixels, int32 width, int32 height);
