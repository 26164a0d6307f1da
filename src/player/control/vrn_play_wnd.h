// The play window binding: the player's video window with its notification, timer and click
// handlers, and the render handlers through which the engine's render threads draw pictures
// and queue sound.
#pragma once

#include "player/control/vrn_core.h"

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
