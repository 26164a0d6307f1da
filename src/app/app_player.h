// The player module (module 3): one record for the whole run, activated per play from a
// PLAYER_PARAM. Activation makes the overlays, starts the play and registers the system-event
// listeners; inactivation saves the position and takes all of it down again. Main thread only.
#pragma once

#include "app/app_module_scheduler.h"
#include "catalogue/data/movie_data_records.h"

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

int32 player_create(PLAYER **out);
int32 player_destroy(PLAYER *player);
// 0, -1 for a null record or a device capability out of 1..4, or the failing step's code.
int32 player_init(PLAYER *player);
// An active player is inactivated first, so nothing of a play outlives the record.
PLAYER *player_uninit(PLAYER *player);
// 0 once the block is copied; -1 without a player or a block (nothing activated).
int32 player_activate(PLAYER *player, const PLAYER_PARAM *param);
// The second and third steps take the private block the previous step made and free it.
int32 player_activate_step_2(int32 button, void *block);
int32 player_activate_step_3(void *block);
int32 player_inactivate(PLAYER *player, int32 reserved);
// The start level of a catalogue film: decided once per run from the remote configuration's
// high-quality flag or the stored choice; the given level otherwise.
int32 player_get_display_level_2011_05_23(int32 *level);
// Forgets the run-wide marks (start level, cellular warning shown); tests use it.
void player_reset_run_marks(void);
