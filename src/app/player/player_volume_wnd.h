// The player's volume window at the right edge: a vertical slider for the system volume and a
// button whose picture shows the volume's level.
#pragma once

#include "app/player/player_internal.h"
#include "ui/view/widget.h"

enum : int32 { PLAYER_VOLUME_ID = 569, PLAYER_VOLUME_BUTTON_ID = 91 };


typedef struct tagPLAYER_VOLUME {
  WIDGET *window;
  WIDGET *slider;
  WIDGET *button;
  double volume;
  PLAYER *player;
  PLAYER_TRACK track;
} PLAYER_VOLUME;

PLAYER_VOLUME *player_volume_wnd_create(PLAYER *player);
int32 player_volume_wnd_destroy(PLAYER_VOLUME *wnd);
int32 player_volume_wnd_set_visible(PLAYER_VOLUME *wnd, int32 visible);
// Stores v and sets the system volume to it.
int32 player_volume_set(PLAYER *player, double volume);
// Stores v clamped to 0.0..1.0 without touching the system volume.
int32 player_volume_set_by_system(PLAYER *player, double volume);
// The button's picture for a volume ("hover" while pressed); null above 100 %.
const char *player_volume_button_image(double volume, int32 pressed, char *buffer, int32 size);

int32 player_volume_lbutton_down_process(WIDGET *slider, int32 id, void *param, int32 *stop);
int32 player_volume_drag_process(WIDGET *slider, int32 id, void *param, int32 *stop);
int32 player_volume_lbutton_up_process(WIDGET *slider, int32 id, void *param, int32 *stop);
int32 player_volume_wnd_paint(WIDGET *window, CANVAS *canvas, SD_RECT *dirty);
int32 player_volume_wnd_progress_paint(WIDGET *slider, CANVAS *canvas, SD_RECT *dirty);
int32 player_volume_wnd_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 player_controlbar_volume_btn_click(WIDGET *button, int32 id, void *param, int32 *stop);
