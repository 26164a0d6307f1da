// The play window binding: the player's video window with its notification, timer and click
// handlers, and the render handlers through which the engine's render threads draw pictures
// and queue sound.
#pragma once

#include "player/vrn_core.h"

// {old, new, player, code} of event 11280 and {code, player} of event 11281; the event's
// parameter destructor frees them, whether or not the event is ever dispatched.
struct VRN_STATE_NOTIFY {
  int32 old_state;
  int32 new_state;
  VRN_PLAYER *player;
  int32 code;
};

struct VRN_TRANSLOADING_NOTIFY {
  int32 code;
  VRN_PLAYER *player;
};

int32 vrn_free_notify_record(void *record);

WIDGET *vrn_create_play_wnd(VRN_PLAYER *player);
int32 vrn_close_play_wnd(WIDGET *window);
int32 vrn_stop_render(WIDGET *window);
// Binds the render handlers to ids 2, 3, 4, 6 and 12 to 21 of the player's engine object.
void vrn_register_render_handlers(VRN_PLAYER *player);

int32 vrn_on_oxa_state_change_event(WIDGET *target, int32 event_id, void *param, int32 *stop);
int32 vrn_on_transloading_notify_event(WIDGET *target, int32 event_id, void *param, int32 *stop);
int32 vrn_on_play_wnd_click(WIDGET *target, int32 event_id, void *param, int32 *stop);
int32 vrn_player_subtitle_wnd_time_process(WIDGET *target, int32 event_id, void *param, int32 *stop);

int32 vrn_video_open_handler(void *player, void *argument);
int32 vrn_video_close_handler(void *player, void *argument);
int32 vrn_video_render_handler(void *player, void *argument);
int32 vrn_video_set_ps(void *player, void *argument);
int32 vrn_audio_open_handler(void *player, void *argument);
int32 vrn_audio_close_handler(void *player, void *argument);
int32 vrn_audio_render_handler(void *player, void *argument);
int32 vrn_audio_flush_handler(void *player, void *argument);
int32 vrn_audio_replay(void *player, void *argument);
int32 vrn_audio_pause(void *player, void *argument);
int32 vrn_audio_get_ts_handler(void *player, void *argument);
int32 vrn_audio_get_frame_count_handler(void *player, void *argument);
int32 vrn_audio_get_play_state_handler(void *player, void *argument);
int32 vrn_audio_set_ps(void *player, void *argument);
