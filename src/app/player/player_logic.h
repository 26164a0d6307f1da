// The player's decisions that belong to no one window: video information and time text, play
// positions in the history, the play pattern's next item, leaving, the controls' visibility,
// the system-event reactions and the small player configuration file.
#pragma once

#include "app/player/player_internal.h"
#include "app/base/system_event.h"
#include "player/control/vrn_core.h"

#define PLAYER_CONFIG_FILE ".player_config.dat"

enum : int32 {
  PLAYER_PATTERN_SINGLE = 0,
  PLAYER_PATTERN_REPEAT_ONE = 1,
  PLAYER_PATTERN_IN_ORDER = 2,
  PLAYER_PATTERN_LOOP = 3,
  PLAYER_PATTERN_RANDOM = 4,
  PLAYER_PATTERN_RANDOM_LOOP = 5,
};

// The choice of the play pattern.
typedef int32 PLAYER_NEXT_KIND;
enum : int32 {
  PLAYER_NEXT_NOTHING = 0,
  PLAYER_NEXT_ITEM = 1,   // play the item at *item
  PLAYER_NEXT_SAME = 2,   // play the current path again
  PLAYER_NEXT_LEAVE = 3,  // leave the player
};

// What pattern does over n items at index i (PLAYER_NOT_FOUND or any other value outside 0..n-1
// for a path not in the list). Only an item inside 0..n-1 is ever chosen.
PLAYER_NEXT_KIND player_choose_next(int32 pattern, int32 n, int32 i, int32 direction, int32 *item);
// The random source of the random patterns; a fixed seed gives a fixed sequence.
void player_seed_random(uint32 seed);

VRN_VIDEO_INFO *player_playwnd_get_video_info(struct tagPLAYER_PLAYWND *wnd);
int64 player_playwnd_get_downloaded_keytimes(struct tagPLAYER_PLAYWND *wnd);
int32 player_change_to_init_state(PLAYER *player);

int32 player_copy_movie_info(PLAYER *player, const MOVIE_INFO *movie, const MOVIE_EPISODE_INFO *episode);
int32 player_release_movie_info(PLAYER *player);

int32 player_get_wifi_info_from_history(const char *path, int32 *position);

int32 player_playwnd_play_next_video(PLAYER *player);
int32 player_call_to_leave(PLAYER *player);
int32 player_call_to_leave_unstart(PLAYER *player, int32 code);
// An effect value 0.0..1.0 as the stored integer 0..100.
int32 player_effect_to_setting(double value);


int32 player_callback_volume_handler(SYSTEM_EVENT_PARAM *param);
int32 player_callback_home_btn_press(SYSTEM_EVENT_PARAM *param);
int32 player_callback_network_handler(SYSTEM_EVENT_PARAM *param);
int32 player_callback_lock_screen(SYSTEM_EVENT_PARAM *param);
int32 player_callback_unlock_screen(SYSTEM_EVENT_PARAM *param);
int32 player_callback_3g_msg_wnd(int32 button, void *player);

// Record {kind 1, display level}. 1624 for a null argument.
int32 player_config_set_video_level(const int32 record[2]);
// -1 without the file or with a child of another size; out zeroed without a child.
int32 player_config_get_video_level(const int32 default_record[2], int32 out_record[2]);
