// The main SDL window of the display backend: sized to the screen frame (halved while it does
// not fit the desktop), placed wholly on the desktop and centred, with or without a window
// manager, and showing the frame upright through the window's own surface (no GL). The user may
// resize, maximise or make it full screen: the frame is fitted into it, its shape kept.
#pragma once

#include <SDL2/SDL.h>

#include "host/core/host_screen.h"
#include "platform/sd_types.h"

// Where a window for a frame of frame_w x frame_h pixels goes on a desktop area: the frame halved
// while it is more than nine tenths of the area's width or height (never below 1 pixel per
// point, points_w x points_h), centred in the area.
int32 host_window_place(const HOST_FRAME *area, int32 frame_w, int32 frame_h, int32 points_w, int32 points_h,
                        HOST_FRAME *out);

// Opens the window for the display's current frame. Nonzero when SDL cannot.
int32 host_window_open(void);
void host_window_close(void);
SDL_Window *host_window_sdl(void);
// Shows the display's upright frame, first resizing and re-centring the window when the frame's
// shape changed (a turn to landscape).
int32 host_window_present(void);
// Shows the last frame again (the window was exposed, restored or resized by someone else).
int32 host_window_refresh(void);
// Window pixels to content points, through the picture fitted into the window.
void host_window_to_content(int32 wx, int32 wy, float *cx, float *cy);
// Full screen on the window's desktop, or back to the window it was.
int32 host_window_toggle_full_screen(void);
// The window's size and its pixels as last presented (BGRA, the frame's layout).
int32 host_window_size(int32 *width, int32 *height);
int32 host_window_read(uint32 *pixels, int32 width, int32 height);
