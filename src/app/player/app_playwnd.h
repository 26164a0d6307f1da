// The play window: one load of the player module bound to one player of the control core. It
// turns the core's events and errors into the player's behaviour (resume seek, buffering,
// subtitles, the end of a file, error messages) and handles the swipes on the video.
#pragma once

#include "app/player/player_internal.h"
#include "player/control/vrn_core.h"

enum : int32 {
  PLAYER_VIDEO_ENTRY = 48,
  PLAYER_SUBTITLE_ENTRY = 83,
  PLAYER_SEEK_THROTTLE_MS = 500,
  PLAYER_SLOW_NETWORK_MS = 59999,
  PLAYER_SWIPE_STEP_S = 15,
  PLAYER_SWIPE_MIN_S = 16,
  PLAYER_ERROR_DOWNLOAD = 260,
  PLAYER_ERROR_UNSUPPORTED = 518,
};


PLAYER_PLAYWND *player_playwnd_create(PLAYER *player);
int32 player_playwnd_close(PLAYER_PLAYWND *wnd);
int32 player_playwnd_destroy(PLAYER_PLAYWND *wnd);
VRN_PLAYER *player_playwnd_get_vrn_player(PLAYER_PLAYWND *wnd);
int32 player_playwnd_is_first_load(PLAYER_PLAYWND *wnd);


int32 player_on_vrn_event_handle(int32 event, VRN_PLAYER *vrn_player, PLAYER *player);
int32 player_on_vrn_error_handle(VRN_PLAYER *vrn_player, int32 code, PLAYER *player);
// The throttled seek of the swipes: dropped (0) within 500 ms of the last accepted one.
int32 player_vrn_send_cmd(VRN_PLAYER *vrn_player, int32 reserved, int32 seconds);
int32 player_playwnd_on_click_event(PLAYER *player);

// The swipe handlers behind events 1481 (back) and 1480 (forward).
int32 player_playwnd_seek_back(PLAYER *player);
int32 player_playwnd_seek_forward(PLAYER *player);

// The core's picture-size hook; there is no logo to place.
int32 player_playwnd_set_video_logo(VRN_PLAYER *player, int32 width, int32 height);

int32 player_enter_normal_video_play(PLAYER *player);
int32 player_stop_zhengpian_vod_when_ad(PLAYER *player);

void player_process_subtitle_get_match_path_func(OXA_SUBTITLE_MATCH *match);
// The last match applied to the play, held until the core player closes; null before any.
const OXA_SUBTITLE_MATCH *player_playwnd_last_match(void);
int32 player_process_subtitle_start_result_func(VRN_PLAYER *vrn_player, int32 result);
// The subtitle attributes and placement from the user settings, applied to the core player.
int32 player_playwnd_set_subtitle_attribute(VRN_PLAYER *vrn_player);
uint32 player_subtitle_color(int32 setting);
const char *player_subtitle_font(int32 setting);

// The player of the last load, for the external-screen hook.
PLAYER *player_playwnd_current_player(void);
// A player record going away is no longer the current one.
void player_playwnd_forget_player(PLAYER *player);

// Shut-down: waits until the core's threads of a closed player have ended (the main loop keeps
// running meanwhile, so the player's record is freed), then releases the core's own records.
void player_playwnd_settle_core(void);

// Every core command the play window sends passes here first; tests watch them.
typedef void (*PLAYER_COMMAND_OBSERVER)(VRN_PLAYER *vrn_player, int32 cmd, int32 seconds, void *user);
void player_playwnd_set_command_observer(PLAYER_COMMAND_OBSERVER observer, void *user);
// Forgets the last accepted swipe seek, so the next one is the run's first; tests use it.
void player_playwnd_reset_seek_mark(void);
