// The control bar at the bottom of the player: play/pause, the seek bar with its played and
// loaded extents, the time and rate texts, and the picture-effect panel with its four vertical
// sliders. Also the bar-drawing helpers the player's overlays share.
#pragma once

#include "app/player/player_internal.h"
#include "graphics/pixels/canvas.h"
#include "ui/view/widget.h"

enum : int32 {
  PLAYER_CONTROLBAR_ID = 111,
  PLAYER_PAUSE_BUTTON_ID = 90,
  PLAYER_EFFECT_BUTTON_ID = 136,
  PLAYER_EFFECT_RESET_ID = 26,
  PLAYER_EFFECT_CLOSE_ID = 27,
  PLAYER_EFFECT_OPEN_EVENT = 1931,
  PLAYER_EFFECT_CLOSE_TIMER = 9008,
  PLAYER_EFFECT_CLOSE_MS = 300,
};

// The four sliders of the effect panel, in the order of their layout entries.
enum : int32 {
  PLAYER_EFFECT_BRIGHT = 0,
  PLAYER_EFFECT_CONTRAST = 1,
  PLAYER_EFFECT_SATURATION = 2,
  PLAYER_EFFECT_SPEED = 3,
  PLAYER_EFFECT_SLIDERS = 4,
};


PLAYER_CONTROLBAR *player_controlbar_create(PLAYER *player);
int32 player_controlbar_destroy(PLAYER_CONTROLBAR *bar);
int32 player_controlbar_set_enable(PLAYER *player, int32 enable);
int32 player_controlbar_playbtn_enable(PLAYER *player, int32 enable);
int32 player_controlbar_videotypebtn_enable(PLAYER *player, int32 enable);
int32 player_controlbar_set_force_seek(PLAYER_CONTROLBAR *bar, int32 on);

// The rate text of online plays, r in kbit/s: "999K/S", "1.5M/S".
const char *player_controlbar_rate_text(int32 rate, char *buffer, int32 size);
// The play/pause button's picture for the player's state.
const char *player_controlbar_play_image(const PLAYER *player, int32 pressed);
// The seek track's played and loaded ends, in the seek bar's own points.
int64 player_controlbar_x_play(const PLAYER *player);
int64 player_controlbar_x_load(const PLAYER *player);

int32 player_controlbar_paint(WIDGET *window, CANVAS *canvas, SD_RECT *dirty);
int32 player_controlbar_playbtn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 player_controlbar_playbtn_click(WIDGET *button, int32 id, void *param, int32 *stop);
int32 player_controlbar_seekbar_paint(WIDGET *seek_bar, CANVAS *canvas, SD_RECT *dirty);
int32 player_controlbar_seekbar_lbutton_down(WIDGET *seek_bar, int32 id, void *param, int32 *stop);
int32 player_controlbar_seekbar_drag(WIDGET *seek_bar, int32 id, void *param, int32 *stop);
int32 player_controlbar_seekbar_lbutton_up(WIDGET *seek_bar, int32 id, void *param, int32 *stop);

// The picture-effect panel.
int32 player_effect_wnd_open(PLAYER *player);
int32 player_effect_wnd_close(PLAYER *player);
int32 player_effect_wnd_timeout_process(WIDGET *panel, int32 id, void *param, int32 *stop);
int32 player_show_effect_wnd_paint(WIDGET *window, CANVAS *canvas, SD_RECT *dirty);
int32 player_effect_default_btn_click(WIDGET *button, int32 id, void *param, int32 *stop);
// Applies the player's four effect values to its core player, the speed as 0.5x to 2x.
int32 player_effect_apply(PLAYER *player);
// The play speed of a slider value: below 0.5 value + 0.5, else twice the value.
double player_effect_speed(double value);
// One slider's value: stored in the player and the record, the slider repainted, all four applied.
int32 player_effect_value_set(PLAYER *player, int32 slider, double value);

int32 player_effect_bright_bar_progress_value_set(PLAYER *player, double value);
int32 player_effect_bright_lbutton_down_process(WIDGET *slider, int32 id, void *param, int32 *stop);
int32 player_effect_bright_drag_process(WIDGET *slider, int32 id, void *param, int32 *stop);
int32 player_effect_bright_lbutton_up_process(WIDGET *slider, int32 id, void *param, int32 *stop);
int32 player_effect_bright_progress_paint(WIDGET *slider, CANVAS *canvas, SD_RECT *dirty);
int32 player_effect_contrast_bar_progress_value_set(PLAYER *player, double value);
int32 player_effect_contrast_lbutton_down_process(WIDGET *slider, int32 id, void *param, int32 *stop);
int32 player_effect_contrast_drag_process(WIDGET *slider, int32 id, void *param, int32 *stop);
int32 player_effect_contrast_lbutton_up_process(WIDGET *slider, int32 id, void *param, int32 *stop);
int32 player_effect_contrast_progress_paint(WIDGET *slider, CANVAS *canvas, SD_RECT *dirty);
int32 player_effect_saturation_bar_progress_value_set(PLAYER *player, double value);
int32 player_effect_saturation_lbutton_down_process(WIDGET *slider, int32 id, void *param, int32 *stop);
int32 player_effect_saturation_drag_process(WIDGET *slider, int32 id, void *param, int32 *stop);
int32 player_effect_saturation_lbutton_up_process(WIDGET *slider, int32 id, void *param, int32 *stop);
int32 player_effect_saturation_progress_paint(WIDGET *slider, CANVAS *canvas, SD_RECT *dirty);
int32 player_effect_speed_bar_progress_value_set(PLAYER *player, double value);
int32 player_effect_speed_lbutton_down_process(WIDGET *slider, int32 id, void *param, int32 *stop);
int32 player_effect_speed_drag_process(WIDGET *slider, int32 id, void *param, int32 *stop);
int32 player_effect_speed_lbutton_up_process(WIDGET *slider, int32 id, void *param, int32 *stop);
int32 player_effect_speed_progress_paint(WIDGET *slider, CANVAS *canvas, SD_RECT *dirty);

// The time bubble over the seek bar while it is dragged: one window for the process.
int32 player_time_wnd_create(PLAYER *player);
int32 player_time_wnd_destroy(void);
// Places the bubble for a screen x over the track, repaints and shows it.
int32 player_time_wnd_set_pos(PLAYER *player, int64 x);
WIDGET *player_time_wnd(void);

// Bar drawing, image widths in points (pixels over the display scale). A three-part bar: left
// cap, tiled middle, right cap; a two-part bar: left cap and tiled middle.
int32 player_blend_fill_horizontal_canvas(CANVAS *canvas, const SD_RECT *rect, CANVAS *left, CANVAS *middle,
                                          CANVAS *right, int32 mode);
int32 player_blend_fill_horizontal_canvas_2(CANVAS *canvas, const SD_RECT *rect, CANVAS *left, CANVAS *middle,
                                            int32 mode);
