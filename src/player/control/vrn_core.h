// The application's handle on the player: one engine object with its video window and audio
// output, engine states turned into player states, events and errors, and every notification
// carried to the thread that created the player. All vrn_* calls run on that thread.
#pragma once

#include <atomic>
#include <mutex>

#include "graphics/output/audio_service.h"
#include "player/control/oxa_get_mediainfo_thumbnail.h"
#include "player/control/oxa_player.h"
#include "ui/base/sd_rect.h"
#include "ui/event/eui_thread.h"

struct tagWIDGET;
typedef struct tagWIDGET WIDGET;

enum VRN_CMD : int32 {
  VRN_CMD_LOAD = 0,
  VRN_CMD_PLAY = 1,
  VRN_CMD_PAUSE = 2,
  VRN_CMD_NONE = 3,
  VRN_CMD_SEEK = 4,
  VRN_CMD_VOLUME = 5,
  VRN_CMD_MUTE = 6,
};

enum VRN_STATE : int32 {
  VRN_STATE_LOADING = 0,
  VRN_STATE_BUFFERING = 1,
  VRN_STATE_OPENED = 2,
  VRN_STATE_PLAYING = 3,
  VRN_STATE_PAUSED = 4,
  VRN_STATE_ERROR = 5,
  VRN_STATE_CLOSING = 6,
};

enum VRN_EVENT : int32 {
  VRN_EVENT_STATE_CHANGED = 0,
  VRN_EVENT_CLICKED = 1,
  VRN_EVENT_FINISHED = 2,
  VRN_EVENT_DESTROYED = 3,
};

enum : int32 {
  VRN_URL_MAX = 1024,
  VRN_NAME_MAX = 256,
  VRN_ERROR_TRANSLOADING = 2561,
  // Events of the play window that carry engine notifications to the UI thread.
  VRN_EVENT_STATE_NOTIFY = 11280,
  VRN_EVENT_TRANSLOADING_NOTIFY = 11281,
  VRN_PLAY_WND_TIMER = 1,
  VRN_PLAY_WND_TIMER_MS = 500,
  VRN_PLAY_WND_ATTRIBUTES = 0x4000000,
};

struct VRN_LOAD_INFO {
  char url[VRN_URL_MAX];
  char name[VRN_NAME_MAX];
  int32 download_task_id;  // 0: the URL is a URL or path
  int32 by_cid;
  int32 source_type;
  // The url's source record as decided where it entered; kind NONE leaves it to the engine's load.
  MEDIA_SOURCE source;
};

struct VRN_VIDEO_INFO {
  char title[256];
  char url[VRN_URL_MAX];
  int32 length;  // seconds
  int32 position;
  int32 download_rate;
  int32 buffered_percent;
  int64 file_size;
  int32 reserved[6];
  int64 downloaded_play_time;  // seconds
  int32 height;
  int32 width;
};

struct VRN_SUBTITLE_ANSWER {
  int32 flag;
  char *text;
};

struct VRN_PLAYER;
typedef int32 (*VRN_ERROR_CALLBACK)(VRN_PLAYER *player, int32 code, void *user);
typedef int32 (*VRN_EVENT_CALLBACK)(int32 event, VRN_PLAYER *player, void *user);

struct VRN_PLAYER {
  std::atomic<int32> engine;  // 0 after close; the render handlers read it
  WIDGET *video_window;
  AUDIO_SERVICE *audio;
  int32 state;
  int32 state_before_buffering;
  VRN_ERROR_CALLBACK error_callback;
  void *error_user;
  VRN_EVENT_CALLBACK event_callback;
  void *event_user;
  void *user_data;
  int32 by_cid;
  char url[VRN_URL_MAX];
  char name[VRN_NAME_MAX];
  EUI_THREAD_ID ui_thread;
  int32 volume;  // volume and muted change under audio_lock
  int32 muted;
  int32 closing;
  int32 loaded;
  int32 destroy_requested;
  SD_RECT video_rect;
  int32 download_task_id;
  int32 opened;
  int32 first_frame_shown;  // video render thread only
  // Written by the application's play window, read by the subtitle timer.
  int32 subtitle_available;
  VRN_SUBTITLE_ANSWER subtitle_answer;
  int32 subtitle_top, subtitle_left, subtitle_right, subtitle_bottom;
  int32 subtitle_pic_width, subtitle_pic_height;
  int32 font_type;  // 0 regular, 1 bold, 2 oblique
  int32 font_size;
  uint32 font_color;
  int32 subtitle_window_created;
  // The audio render thread makes and frees the output while the UI thread sets its volume and
  // format: both sides hold this around those uses.
  std::mutex audio_lock;
};

// The application's logo placement, called once the picture size is known; registered by the
// application at start-up (no upward link). Answers 0 while none is registered.
typedef int32 (*VRN_VIDEO_LOGO_HOOK)(VRN_PLAYER *player, int32 width, int32 height);
void vrn_set_video_logo_hook(VRN_VIDEO_LOGO_HOOK hook);

int32 vrn_init();
VRN_PLAYER *vrn_create_player(const SD_RECT *video_rect);
int32 vrn_close_player(VRN_PLAYER *player);
int32 vrn_send_cmd(VRN_PLAYER *player, int32 cmd, void *argument);
int32 vrn_set_error_notify_callback(VRN_PLAYER *player, VRN_ERROR_CALLBACK function, void *user);
int32 vrn_set_event_notify_callback(VRN_PLAYER *player, VRN_EVENT_CALLBACK function, void *user);
int32 vrn_set_user_data(VRN_PLAYER *player, void *data);
void *vrn_get_user_data(VRN_PLAYER *player);
int32 vrn_get_state(VRN_PLAYER *player);
int32 vrn_get_old_state(VRN_PLAYER *player);
int32 vrn_get_video_info(VRN_PLAYER *player, VRN_VIDEO_INFO *info);
int32 vrn_get_downloaded_keytimes_by_sec(VRN_PLAYER *player, VRN_VIDEO_INFO *info);
WIDGET *vrn_get_video_window(VRN_PLAYER *player);
int32 vrn_get_error_msg(int32 code);
int32 vrn_set_play_effect(VRN_PLAYER *player, const VRN_PLAY_EFFECT *effect);
int32 vrn_find_match_file(VRN_PLAYER *player, OXA_SUBTITLE_MATCH_CALLBACK callback);
int32 vrn_start_subtitle(VRN_PLAYER *player, int32 kind, const char *path, OXA_SUBTITLE_LOAD_CALLBACK callback);
int32 vrn_set_subtitle_attribute(VRN_PLAYER *player, const VRN_SUBTITLE_ATTRIBUTE *attribute);
int32 vrn_get_subtitle_info(VRN_PLAYER *player, VRN_SUBTITLE_ANSWER *out);
int32 vrn_get_inner_subtitle_exist(VRN_PLAYER *player);
int32 vrn_get_inner_subtitle_info(VRN_PLAYER *player, OXA_INNER_SUBTITLE_INFO *out);
int32 vrn_gmt_init();
int32 vrn_gmt_uninit();
int32 vrn_gmt_add_task(OXA_GMT_TASK *task);
int32 vrn_gmt_save_picture(OXA_GMT_PICTURE *picture, const char *path);

// The engine's callbacks; on an engine thread they only post to the UI thread.
void vrn_oxa_state_change_notify(int32 old_state, int32 new_state, void *player, int32 code);
void vrn_oxa_transloading_notify(int32 code, void *player);
