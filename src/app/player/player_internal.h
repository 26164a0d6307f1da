// What the player's windows share: the player record and the window records the others read,
// and the calls they make into one another (play window, play logic, overlays, bars), so that no
// window's file includes one above it. Each window's header builds on it with its other calls.
#pragma once

#include "catalogue/data/movie_data_records.h"
#include "platform/sd_types.h"
#include "player/control/vrn_core.h"
#include "ui/view/widget.h"

struct tagPLAYER_BACKGROUND;
struct tagPLAYER_FB_BG;
struct tagPLAYER_HEADBAR;
struct tagPLAYER_CONTROLBAR;
struct tagPLAYER_PLAYWND;
struct tagPLAYER_BUFFER_BAR;
struct tagPLAYER_NOTICE;
struct tagPLAYER_SWITCH_BAR;
struct tagPLAYER_VOLUME;
struct tagPLAYER_ENDPAGE;
struct tagPLAYER_ADS_TIME;

enum : int32 {
  PLAYER_TEXT_SIZE = 1024,
  PLAYER_CAPABILITY_QUERY = 240,
  PLAYER_NOT_FOUND = 2147483647,
};

typedef struct tagPLAYER {
  // Play identity.
  int32 video_kind;  // 0 the main video, 1 an advertisement before it
  int32 spare[2];    // cleared at activation, read by nothing
  int32 ad_seconds;
  char main_url[PLAYER_TEXT_SIZE];
  int32 high_level_pending;
  int32 save_enabled;
  int32 ad_count;
  int32 main_vod_task;
  int32 direct_task;
  int32 source;
  char path[PLAYER_TEXT_SIZE];
  MEDIA_SOURCE path_source;  // path's record as its request brought it; kind NONE: the engine decides
  int32 engine_task;
  // Remembered states for suspension.
  int32 state_before_lock;
  int32 state_before_home;
  int32 state_before_cellular;
  int32 cellular_pending;
  int32 video_size_mode;
  int32 locked;
  int32 seek_on_unlock;
  int32 seek_on_unlock_pos;
  int32 opened;
  int32 first_activation;
  int32 initialised;
  // Windows, null until made.
  struct tagPLAYER_BACKGROUND *background;
  struct tagPLAYER_FB_BG *buffer_back;
  struct tagPLAYER_HEADBAR *head_bar;
  struct tagPLAYER_CONTROLBAR *control_bar;
  struct tagPLAYER_PLAYWND *play_window;
  struct tagPLAYER_BUFFER_BAR *buffer_bar;
  struct tagPLAYER_NOTICE *notice;
  struct tagPLAYER_SWITCH_BAR *switch_bar;
  struct tagPLAYER_VOLUME *volume;
  struct tagPLAYER_ENDPAGE *end_page;
  struct tagPLAYER_ADS_TIME *ad_countdown;
  // Film data (catalogue sources).
  int32 movie_key;
  int32 episode_index;
  int32 resume_pos;
  int32 offer_pos;
  int32 offer_taken;
  int32 finished;
  int32 max_level;
  int32 display_level;
  int32 level1_url;
  int32 level2_url;
  int32 level3_url;
  MOVIE_INFO *movie;
  MOVIE_EPISODE_INFO *episode;
  int32 effect_bar_made;
  // Picture effects, 0.0 to 1.0, 0.5 neutral.
  double brightness;
  double contrast;
  double saturation;
  double speed;
  int32 online;  // the flag of the play's PLAYER_PARAM
  int32 active;  // between activation and inactivation
} PLAYER;

typedef struct tagPLAYER_PLAYWND {
  VRN_PLAYER *vrn_player;
  int32 first_load;
  int32 controls_visible;
  VRN_VIDEO_INFO video_info;
} PLAYER_PLAYWND;

// A slider's touch state: length of the track in points, the last touch coordinate.
typedef struct tagPLAYER_TRACK {
  int32 length;
  int32 pos;
  int32 dragging;
  int32 pressed;
  void *owner;
} PLAYER_TRACK;

typedef struct tagPLAYER_CONTROLBAR {
  WIDGET *window;
  WIDGET *effect_window;
  WIDGET *effect_button;
  WIDGET *effect_panel;  // only while open
  WIDGET *default_button;
  WIDGET *bright_slider;
  double bright_value;
  PLAYER_TRACK bright_track;
  WIDGET *contrast_slider;
  double contrast_value;
  PLAYER_TRACK contrast_track;
  WIDGET *saturation_slider;
  double saturation_value;
  PLAYER_TRACK saturation_track;
  WIDGET *speed_slider;
  double speed_value;
  PLAYER_TRACK speed_track;
  WIDGET *pause_button;
  WIDGET *seek_bar;
  int32 definition_enabled;  // a slot only: no button is made in it
  int64 drag_seconds;
  WIDGET *jump_bubble;
  WIDGET *high_level_notice;
  int32 forced_seek;
  int32 download_finished;
  PLAYER *player;
  PLAYER_TRACK seek_track;
  int64 jump_pos;  // the open jump bubble's x
  int32 visible;
  int32 enabled;       // play/pause button and seek bar
  int32 play_enabled;  // play/pause button alone
  WIDGET *close_button;
  int32 panel_closing;
} PLAYER_CONTROLBAR;

// Player module.
// The start level of a catalogue film: decided once per run from the remote configuration's
// high-quality flag or the stored choice; the given level otherwise.
int32 player_get_display_level_2011_05_23(int32 *level);

// Play window.
int32 player_playwnd_load_url(PLAYER *player, const char *url_or_path);
// The load of a text with its source record, handed to the engine unchanged; null or kind NONE
// leaves the record to the engine's load.
int32 player_playwnd_load_source(PLAYER *player, const char *url_or_path, const MEDIA_SOURCE *source);
int32 player_playwnd_load_task_id(PLAYER *player, int32 task_id);
int32 player_playwnd_load_vlib(PLAYER *player, int32 engine_task);
int32 player_after_ads_finish(PLAYER *player);
int32 player_callback_msg_wnd_exit(int32 button, void *player);
int32 player_playwnd_send(VRN_PLAYER *vrn_player, int32 cmd, int32 seconds);

// Play logic.
enum : int32 {
  PLAYER_DIRECTION_PREVIOUS = -1,
  PLAYER_DIRECTION_END = 0,  // the end of a file
  PLAYER_DIRECTION_NEXT = 1,
};
int32 player_playwnd_update_video_info(PLAYER *player);
int32 player_playwnd_update_downloaded_keytimes(struct tagPLAYER_PLAYWND *wnd);
// "HH:MM:SS" into out; *inout_len holds the buffer's size and takes the written length.
int32 player_convert_u32_to_time_string(uint32 seconds, char *out, int32 *inout_len);
int32 player_set_movie_info_to_history(PLAYER *player);
// The pattern's choice for the end of a file or the previous/next buttons, played or left.
int32 player_play_by_pattern(PLAYER *player, int32 direction);
int32 player_call_to_leave_final(PLAYER *player);
int32 player_set_control_visible(PLAYER *player, int32 visible);

// Bars.
int32 player_controlbar_set_visible(PLAYER *player, int32 visible);
int32 player_controlbar_set_download_finished(PLAYER_CONTROLBAR *bar, int32 finished);
int32 player_controlbar_update_force(PLAYER *player);
// Cycles the video fit mode 0 -> 1 -> 2 -> 0 (any other -> 1).
int32 player_expand_process(PLAYER *player);
// A null text leaves its field; each is kept to 511 bytes, cut at a character start.
int32 player_headbar_set_text(struct tagPLAYER_HEADBAR *bar, const char *title, const char *second);
