// Catalogue films in the player: the episode reply, the definition level of a part, the film's
// and a download's play history, and the start of a part through the previous/next bar.
#pragma once

#include "app/player/player_internal.h"
#include "catalogue/data/movie_data.h"

// The part's play URL of that level, null when it has none.
const char *player_part_play_url(const MOVIE_PART_INFO *part, int32 level);
// The level the user chose last in this run (2 at the start).
int32 player_set_selected_level(int32 level);
int32 player_get_selected_level(void);
// Forgets the run's chosen level and the higher-definition request; tests use it.
void player_film_reset_run_marks(void);

// The level to play the part at (kept, else 2, 3, 1 among those the device takes) and its URL;
// null with a message whose button leaves when there is none.
const char *player_get_url_by_display_level(PLAYER *player, const MOVIE_PART_INFO *part);
// Asks once per run for the higher-definition notice; the next event of the play makes it.
int32 player_whether_create_high_level_wnd(PLAYER *player);
int32 player_33_create_high_level_wnd(PLAYER *player);

// Zeros when absent; a finished record gives part and position 0.
int32 player_get_vod_info_from_history(int32 movie_key, int32 episode, int32 *part, int32 *position, int32 *level,
                                       int32 *flag);
int32 player_get_local_info_from_history(int32 task_key, int32 *part, int32 *position);

int32 player_switch_wnd_switch_common(PLAYER *player, const MOVIE_INFO *film, const MOVIE_EPISODE_INFO *episode,
                                      const MOVIE_PART_INFO *part, int32 part_index);
// The catalogue's reply to a film's episode request.
int32 player_callback_vod_play(MOVIE_DATA_EPISODE_RESULT *reply);
