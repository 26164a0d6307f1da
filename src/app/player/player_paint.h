// What the player's overlays share when they paint: pictures of "player_wnd_res.xml" named by
// their resource path ("player_wnd/headbar/bg"), their size in points, texts in the shared fonts,
// and the vertical slider of the volume window and the picture effects.
#pragma once

#include "graphics/pixels/canvas.h"
#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"
#include "ui/view/widget.h"

// A zeroed record of `size` bytes with its hidden, layered top-level window (id, player table
// entry, paint handler) holding it as data; null, with nothing left, when either cannot be made.
void *player_overlay_make(uint32 size, int32 id, int32 entry, WIDGET_RENDER_HANDLER paint, WIDGET **window);
// Detaches the record, then closes and destroys the window.
void player_overlay_close(WIDGET *window);
// The slow-network and higher-definition notices: a shown, layered window at entry 9 drawing one
// picture, made into *slot when absent; closing destroys it and clears the slot.
int32 player_notice_window_open(WIDGET **slot, const char *picture);
int32 player_notice_window_close(WIDGET **slot);
// The record held by the widget's window.
void *player_overlay_of(WIDGET *widget);

// The picture's canvas, null when the path names none.
CANVAS *player_picture(const char *path);
// Its size in points (pixels over the display scale); 0x0 when missing.
SD_SIZE player_picture_size(const char *path);
SD_SIZE player_canvas_points_size(CANVAS *image);
int32 player_canvas_points_width(CANVAS *image);
// The image at its own size with its top-left at the rect's.
int32 player_blend_canvas(CANVAS *canvas, const SD_RECT *rect, CANVAS *image, int32 mode);
// The picture at its own size with its top-left at (x, y); 1 when missing.
int32 player_paint_picture_at(CANVAS *canvas, const char *path, int32 x, int32 y);
// The picture repeated over the rectangle (a flat skin fills it whole); 1 when missing.
int32 player_paint_picture_fill(CANVAS *canvas, const char *path, const SD_RECT *rect);
// One line of text in a font of the shared font group.
int32 player_paint_text(CANVAS *canvas, const char *font, const char *text, const SD_RECT *rect);
// A vertical slider track {left, top, right, bottom}: the top cap centred at x = right / 2, the
// empty part down to the knob, the filled part below it, the bottom cap, and the knob centred at
// knob_y ("hover" while touched).
int32 player_paint_vertical_slider(CANVAS *canvas, const SD_RECT *track, int32 knob_y, int32 hover);
// The slider value of a touch at y on the track: (bottom - y) / (bottom - top), y clamped first.
double player_slider_value(const SD_RECT *track, int32 y);
