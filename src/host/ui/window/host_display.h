// The screen frame: the key window's tree composed back to front into screen bounds x scale
// pixels (BGRA premultiplied), the status bar over its top, and a quarter turn for landscape
// interface orientations. Headless, the frame is the display; it can be saved as PNG.
#pragma once

#include "graphics/pixels/bitmap.h"
#include "host/core/host_screen.h"
#include "platform/sd_types.h"

enum : uint32 {
  HOST_STATUS_BAR_COLOR = 0xFF000000u,
  HOST_DISPLAY_CLEAR_COLOR = 0xFF000000u,
  HOST_KEYBOARD_PANEL_COLOR = 0xFFD1D4DAu,     // the keyboard stand-in: a plain panel
  HOST_SCROLL_INDICATOR_COLOR = 0x80000000u,  // the thin bar of a moving scroll view
};

// Sizes the frame from the screen facts. Idempotent; uninit frees it.
int32 host_display_init(void);
int32 host_display_uninit(void);
// Steps the transitions and runs the pending draws of the views, composing nothing.
int32 host_display_draw(void);
// Runs the pending draws, then composes when anything changed since the last composition.
// *composed (may be NULL) says whether it did.
int32 host_display_pass(BOOL *composed);
// On demand (headless: nothing shows the frame), the frames are composed only when read, and
// content owners may leave their pictures undrawn until then. The flag may be read on any thread.
int32 host_display_set_on_demand(BOOL on);
BOOL host_display_on_demand(void);
// Composes whether or not anything changed.
int32 host_display_compose(void);
// The portrait frame (landscape content turned into it). Main thread.
const SD_BITMAP *host_display_frame(void);
// The frame as a window shows it: the content upright in landscape (without the status bar), else
// the portrait frame.
const SD_BITMAP *host_display_upright_frame(void);
// 1 portrait, 2 upside down, 3 and 4 landscape (the content is 480x320 points, turned).
int32 host_display_set_interface_orientation(int32 orientation);
int32 host_display_interface_orientation(void);
// The content size in points for the current orientation.
int32 host_display_content_size(float *width, float *height);
// The application frame in content points for the current orientation: the content less the status
// bar while it shows, which stands at the content's top.
int32 host_display_application_frame(HOST_FRAME *out);
// Maps a portrait screen point back through the turn to a content point.
int32 host_display_screen_to_content(float x, float y, float *cx, float *cy);
// 8-bit RGBA PNG of the frame.
int32 host_display_save_png(const char *path);

// The external screen's frame: the window placed on it composed at 1 pixel per point into the
// current mode's size; NULL while no external screen is connected. Composed with the main frame.
int32 host_display_compose_external(void);
const SD_BITMAP *host_display_external_frame(void);
int32 host_display_save_external_png(const char *path);
