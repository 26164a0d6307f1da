// The player's head bar: the title, a return button that leaves the player and a button that
// cycles the video's fit mode. Destroyed, it fades out for a second before its window goes.
#pragma once

#include "app/player/player_internal.h"
#include "ui/view/widget.h"

enum : int32 {
  PLAYER_HEADBAR_ID = 111,
  PLAYER_HEADBAR_FIT_ID = 113,
  PLAYER_HEADBAR_FADE_TIMER = 60002,
  PLAYER_HEADBAR_TEXT = 512,
};

typedef struct tagPLAYER_HEADBAR {
  WIDGET *window;
  WIDGET *fit_button;
  char title[PLAYER_HEADBAR_TEXT];
  char second_text[PLAYER_HEADBAR_TEXT];
  PLAYER *player;
  WIDGET *return_button;
  int32 fading;  // destroyed: the window only fades, then goes with this record
} PLAYER_HEADBAR;

// Also stored in the player's head_bar; null without memory or window.
PLAYER_HEADBAR *player_headbar_create(PLAYER *player);
// Starts the fade; the player's head_bar is cleared at once and the record lives until the
// window goes (timer 60002, 1 s), taking no touches meanwhile.
int32 player_headbar_destroy(PLAYER_HEADBAR *bar);
int32 player_headbar_set_visible(PLAYER_HEADBAR *bar, int32 visible);
int32 player_headbar_set_save_btn_enable(PLAYER_HEADBAR *bar, int32 enable);
int32 player_headbar_is_visible(const PLAYER_HEADBAR *bar);
// The fit button's picture for a fit mode (null: nothing drawn).
const char *player_headbar_fit_image(const PLAYER *player);

int32 player_headbar_paint(WIDGET *window, CANVAS *canvas, SD_RECT *dirty);
int32 player_headbar_return_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 player_headbar_return_btn_click(WIDGET *button, int32 id, void *param, int32 *stop);
int32 player_headbar_save_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 player_headbar_save_btn_click(WIDGET *button, int32 id, void *param, int32 *stop);
int32 player_headbar_destroy_timeout(WIDGET *window, int32 id, void *param, int32 *stop);
