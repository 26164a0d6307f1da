// The player's overlays as the play logic reads and writes them: background timers, buffering
// backdrop, buffer bar, notice, previous/next bar, control bar, end page and advertisement
// countdown. The head bar and the volume window have files of their own.
#pragma once

#include "app/player/player_internal.h"
#include "host/core/host_loop.h"
#include "ui/view/widget.h"

enum : int32 {
  PLAYER_TIMER_REFRESH = 1,     // 1000 ms
  PLAYER_TIMER_FIRST_HIDE = 2,  // 4000 ms, once
  PLAYER_TIMER_AUTO_HIDE = 3,   // 5000 ms
  PLAYER_TIMER_SAVE = 4,        // 60000 ms
  PLAYER_TIMER_RELOAD = 6,      // 100 ms
  PLAYER_TIMER_SLOTS = 7,
  PLAYER_NOTICE_PAUSE = 1,
  PLAYER_NOTICE_MUTE = 4,
  PLAYER_NOTICE_ID = 124,
  PLAYER_NOTICE_ENTRY = 47,
};

typedef struct tagPLAYER_BACKGROUND {
  PLAYER *player;
  int32 first_hide_done;
  uint32 last_buffer_ms;
  int32 seek_in_progress;
  int32 controls_can_hide;
  WIDGET *window;  // id 111, never shown: carries the timers
  uint32 running;  // bit n: timer n is started
} PLAYER_BACKGROUND;

typedef struct tagPLAYER_FB_BG {
  WIDGET *window;
  CANVAS *picture;
} PLAYER_FB_BG;

typedef struct tagPLAYER_BUFFER_BAR {
  WIDGET *window;
  WIDGET *animation;        // at entry 51
  WIDGET *first_animation;  // at entry 55, shown during the first load
  int32 net_slow;
  WIDGET *slow_notice;
  int32 net_error;
  int32 no_data;
  int32 definition_change;
  int32 forced_seek;
  PLAYER *player;
  int32 visible;
} PLAYER_BUFFER_BAR;

typedef struct tagPLAYER_NOTICE {
  WIDGET *window;
  int32 flags;
  PLAYER *player;
} PLAYER_NOTICE;

typedef struct tagPLAYER_SWITCH_BAR {
  WIDGET *window;        // the control bar window holding the buttons
  WIDGET *left_button;   // id 11 at entry 10
  WIDGET *right_button;  // id 12 at entry 11
  int32 left_id;         // the buttons' internal ids: the control bar may go first
  int32 right_id;
  PLAYER *player;
  int32 episode_index;
  int32 part_index;
  int32 episode_count;
  int32 part_count;
  int32 left_enabled;
  int32 right_enabled;
  int32 left_visible;
  int32 right_visible;
} PLAYER_SWITCH_BAR;

// The end page: nothing in the player makes it; leaving takes one down with its resources.
typedef struct tagPLAYER_ENDPAGE {
  WIDGET *window;
} PLAYER_ENDPAGE;

typedef struct tagPLAYER_ADS_TIME {
  WIDGET *window;  // id 125 at entry 0; paints nothing
  int32 seconds;
  PLAYER *player;
  int32 ticking;
} PLAYER_ADS_TIME;

// Background window and its timers.
PLAYER_BACKGROUND *player_background_wnd_create(PLAYER *player);
int32 player_background_wnd_destroy(PLAYER_BACKGROUND *bg);
// The background window's timer event.
int32 player_background_timeout_process(WIDGET *window, int32 event, int32 timer_id);
int32 player_background_remove_timer(PLAYER_BACKGROUND *bg);
int32 player_background_add_timer(PLAYER_BACKGROUND *bg);
// Restarts the 5-s hide unless the play window's first load is under way.
int32 player_background_update_timer(PLAYER *player);
int32 player_background_enable_control(PLAYER *player, int32 enable);
int32 player_background_start_3s_timer(PLAYER_BACKGROUND *bg);
int32 player_background_stop_3s_timer(PLAYER_BACKGROUND *bg);
int32 player_background_start_reload_timer(PLAYER *player);
int32 player_background_stop_reload_timer(PLAYER *player);
BOOL player_background_timer_running(const PLAYER_BACKGROUND *bg, int32 timer_id);

PLAYER_FB_BG *player_fb_bg_wnd_create(PLAYER *player);
int32 player_fb_bg_wnd_destroy(PLAYER_FB_BG *wnd);

PLAYER_BUFFER_BAR *player_buffer_bar_create(PLAYER *player);
int32 player_buffer_bar_destroy(PLAYER_BUFFER_BAR *bar);
int32 player_buffer_bar_set_visible(PLAYER *player, int32 visible);
int32 player_buffer_bar_set_net_slow(PLAYER *player, int32 on);
int32 player_buffer_bar_set_net_error(PLAYER *player, int32 on);
int32 player_buffer_bar_set_definition_change(PLAYER *player, PLAYER_BUFFER_BAR *bar, int32 on);
int32 player_buffer_bar_set_force_seek(PLAYER_BUFFER_BAR *bar, int32 on);
int32 player_buffer_bar_set_no_data(PLAYER_BUFFER_BAR *bar, int32 on);
// The slow-network notice at entry 9, made once; destroying clears the bar's field.
int32 player_low_level_wnd_create(PLAYER_BUFFER_BAR *bar);
int32 player_low_level_wnd_destroy(PLAYER_BUFFER_BAR *bar);
// Loads (1) the two buffering animations, replacing a loaded pair, or destroys them (0).
int32 player_buffer_bar_image_load(PLAYER_BUFFER_BAR *bar, int32 load);
// The percent the bar shows: 0 without information, for a length of 0, a forced seek or a value
// outside 0..100.
int32 player_buffer_bar_percent(const PLAYER *player);
int32 player_buffer_bar_paint(WIDGET *window, CANVAS *canvas, SD_RECT *dirty);
int32 player_buffer_bar_timeout_process(WIDGET *window, int32 id, void *param, int32 *stop);

PLAYER_NOTICE *player_notice_wnd_create(PLAYER *player);
int32 player_notice_wnd_destroy(PLAYER_NOTICE *notice);
int32 player_notice_wnd_set_content(PLAYER *player, int32 bits, int32 on);
int32 player_notice_wnd_paint(WIDGET *window, CANVAS *canvas, SD_RECT *dirty);

PLAYER_SWITCH_BAR *player_switch_wnd_create(PLAYER *player);
int32 player_switch_wnd_destroy(PLAYER_SWITCH_BAR *bar);
int32 player_switch_wnd_judge(PLAYER_SWITCH_BAR *bar);
int32 player_switch_wnd_set_left_btn_visible(PLAYER_SWITCH_BAR *bar, int32 visible);
int32 player_switch_wnd_set_right_btn_visible(PLAYER_SWITCH_BAR *bar, int32 visible);
// Does nothing: the buttons show with the control bar.
int32 player_switch_wnd_set_visible(PLAYER_SWITCH_BAR *bar, int32 visible);
// A button's picture: "no" when disabled, "hover" while pressed, else "normal".
const char *player_switch_wnd_button_image(int32 right, int32 enabled, int32 pressed);
// A file or address of the player's own list or request, with the path's source record (null: the
// engine decides it from the text).
int32 player_switch_wnd_setting_for_wifi(PLAYER *player, const char *path, const char *name,
                                         const MEDIA_SOURCE *source);
int32 player_switch_wnd_setting_for_local(PLAYER *player, int32 task_id, int32 part_index, int32 part_count);
int32 player_switch_wnd_setting_for_video_lib(PLAYER *player, int32 engine_task, const char *name);
// The previous (-1) and next (+1) buttons: the play pattern's choice, played by name.
int32 player_switch_wnd_click(PLAYER *player, int32 direction);

// The jump bubble over the seek track at the given second (not during an advertisement, nor for a
// length of 0); an open one is replaced.
int32 player_create_jump_wnd_step_1(PLAYER *player, int32 seconds);
int32 player_controlbar_count_jump_wnd_pos(PLAYER *player, uint32 seconds, int32 reserved);
// The bubble centred at x over entry 8; its tap takes the offer.
int32 player_jump_wnd_create(PLAYER *player, int64 x);
int32 player_jump_wnd_destroy(PLAYER *player);
int32 player_jump_wnd_set_visible(PLAYER *player, int32 visible);
int32 player_jump_wnd_click(WIDGET *window, int32 id, void *param, int32 *stop);
// The higher-definition notice at entry 9, held by the control bar; made once.
int32 player_high_level_wnd_create(PLAYER *player);
int32 player_high_level_wnd_destroy(PLAYER *player);
// Destroys the jump bubble, the slow-network and the higher-definition notices.
int32 player_modal_wnd_destroy(PLAYER *player);

// Closes and destroys its window, frees the record and releases the "endpage_wnd" resources.
int32 player_endpage_wnd_destroy(PLAYER_ENDPAGE *page);

int32 player_ads_time_wnd_show(PLAYER *player, int32 seconds, int32 on);
int32 player_ads_time_wnd_timer_enable(PLAYER_ADS_TIME *wnd, int32 on);
int32 player_ads_time_wnd_destroy(PLAYER_ADS_TIME *wnd);
// Timer 1 of the countdown: one second less; at 0 the countdown closes and the main video starts.
int32 player_ads_time_wnd_timeout_process(WIDGET *window, int32 id, void *param, int32 *stop);

// The local videos list the play patterns walk. Without registered calls the list is empty.
typedef struct tagPLAYER_FILE_LIST_CALLS {
  int32 (*count)(void);
  const char *(*full_path_by_index)(int32 index);
  const char *(*name_by_index)(int32 index);
  int32 (*index_by_path)(const char *path);  // PLAYER_NOT_FOUND when absent
} PLAYER_FILE_LIST_CALLS;
int32 player_set_file_list_calls(const PLAYER_FILE_LIST_CALLS *calls);
int32 player_file_list_count(void);
const char *player_file_list_path(int32 index);
const char *player_file_list_name(int32 index);
int32 player_file_list_index(const char *path);
