// Catalogue films in the player: the episode reply, the definition level of a part, the film's
// play history and the start of a part.
#include "app/player/player_film.h"

#include <cstdio>

#include "app/shell/app_module_scheduler.h"
#include "app/shell/app_objects.h"
#include "app/shell/app_msg_wnd.h"
#include "app/data/history.h"
#include "app/player/player_logic.h"
#include "app/player/player_overlays.h"
#include "catalogue/shell/catalogue_modules.h"
#include "catalogue/data/vstring.h"
#include "platform/mem/sd_list.h"
#include "platform/sd_errcode.h"

namespace {

// Takes a catalogue reply through to playback: player_callback_vod_play copies the film into the
// player, reads its play history, settles a definition level and calls
// player_switch_wnd_switch_common, which picks a URL, fills the head and switch bars and loads it.
// The selected level and the mark for the higher-definition notice belong to the process, not to a
// player. That notice takes two steps: choosing a URL at most sets high_level_pending, and
// player_33_create_high_level_wnd uses it up later.
const char *const kOkLabel[] = {"确定"};

int32 g_selected_level = 2;
bool g_high_level_requested = false;

// Walks the list, since parts have no direct index. An index past the end gives null, which
// player_get_url_by_display_level accepts and turns into a null URL.
const MOVIE_PART_INFO *_part_at(const MOVIE_EPISODE_INFO *episode, int32 index) {
  if (episode == nullptr || index < 0 || LIST_BEGIN(episode->parts) == nullptr) return nullptr;
  int32 i = 0;
  for (LIST_NODE *n = LIST_BEGIN(episode->parts); n != LIST_END(episode->parts); n = LIST_NEXT(n), ++i) {
    if (i == index) return static_cast<const MOVIE_PART_INFO *>(LIST_VALUE(n));
  }
  return nullptr;
}

}  // namespace

// A slot is matched by its display_level, not by its place in the array. One with an empty URL is
// passed over, so a later slot of the same level can still serve.
const char *player_part_play_url(const MOVIE_PART_INFO *part, int32 level) {
  if (part == nullptr) return nullptr;
  for (const MOVIE_PART_SLOT &slot : part->slots) {
    const char *url = vstring_cstr(&slot.url_play);
    if (slot.display_level == level && url != nullptr && url[0] != '\0') return url;
  }
  return nullptr;
}

int32 player_set_selected_level(int32 level) {
  g_selected_level = level;
  return 0;
}

int32 player_get_selected_level(void) { return g_selected_level; }

// Leaves a player's own high_level_pending as it is; a notice already asked for can still appear.
void player_film_reset_run_marks(void) {
  g_selected_level = 2;
  g_high_level_requested = false;
}

const char *player_get_url_by_display_level(PLAYER *player, const MOVIE_PART_INFO *part) {
  if (player == nullptr || part == nullptr) return nullptr;
  // These three fields are flags here, not addresses; the URL itself is looked up again once a
  // level is chosen.
  player->level3_url = player_part_play_url(part, 3) != nullptr;
  player->level2_url = player_part_play_url(part, 2) != nullptr;
  player->level1_url = player_part_play_url(part, 1) != nullptr;
  // Read before the cap below can clear level3_url. A device capped at 2 still gets no notice,
  // because player_whether_create_high_level_wnd wants max_level above 2.
  const bool has_high = player->level3_url;
  if (player->max_level <= 2) player->level3_url = 0;
  if (player->max_level <= 1) player->level2_url = 0;
  auto available = [player](int32 level) {
    return level == 1 ? player->level1_url : level == 2 ? player->level2_url : level == 3 ? player->level3_url : 0;
  };
  int32 chosen = 0;
  // With display_level 3, max_level 2 and a part offering levels 1 and 3, the cap has cleared 3,
  // level 2 has no URL, and the choice falls to 1.
  if (available(player->display_level)) chosen = player->display_level;
  else if (available(2)) chosen = 2;
  else if (available(3)) chosen = 3;
  else if (available(1)) chosen = 1;
  if (chosen == 0) {
    app_common_show_msg_wnd("提示", "本机不支持该片的清晰度，请观看其它影片，谢谢！", 1, player_callback_msg_wnd_exit, kOkLabel,
                            player, 1);
    return nullptr;
  }
  // The fallback is kept in the player, so a following part starts from the level really played
  // rather than the one first wanted.
  player->display_level = chosen;
  if (has_high && chosen < 3) player_whether_create_high_level_wnd(player);
  return player_part_play_url(part, chosen);
}

int32 player_whether_create_high_level_wnd(PLAYER *player) {
  // The run's mark is set only past this test, so a refused request does not use up the single
  // chance.
  if (player == nullptr || player->control_bar == nullptr || player->max_level <= 2 ||
      player->control_bar->high_level_notice || g_high_level_requested) {
    return -1;
  }
  player->high_level_pending = 1;
  g_high_level_requested = true;
  return 0;
}

int32 player_33_create_high_level_wnd(PLAYER *player) {
  if (player == nullptr || player->high_level_pending != 1 || player->control_bar == nullptr ||
      player->control_bar->high_level_notice) {
    return -1;
  }
  // Cleared before the window is made, so a failed creation is not tried again at the next event.
  player->high_level_pending = 0;
  return player_high_level_wnd_create(player);
}

int32 player_get_vod_info_from_history(int32 movie_key, int32 episode, int32 *part, int32 *position, int32 *level,
                                       int32 *flag) {
  if (part == nullptr || position == nullptr || level == nullptr || flag == nullptr) return -1;
  *part = *position = *level = *flag = 0;
  HISTORY *history = nullptr;
  SD_CHECK(app_module_get_history(&history));
  HISTORY_VOD_RECORD record{};
  const int32 ret = history_get_vod_record(history, {movie_key, episode}, &record);
  if (ret != 0) return ret;
  *level = record.display_level;
  *flag = record.flag;
  // State 2 is a finished play: level and flag are still handed over, so it starts from the
  // beginning in the definition used before.
  if (record.state != 2) {
    *part = record.part_index;
    *position = record.position_s;
  }
  return 0;
}

// History is keyed by film and episode, so the task key is first translated through the local
// module. The outputs are zeroed before the lookups and stay zero when one fails.
int32 player_get_local_info_from_history(int32 task_key, int32 *part, int32 *position) {
  if (part == nullptr || position == nullptr) return -1;
  *part = *position = 0;
  APP_MODULE_SCHEDULER *scheduler = nullptr;
  void *local = nullptr;
  SD_CHECK(app_module_get_module_scheduler(&scheduler));
  SD_CHECK(app_module_scheduler_get_local(scheduler, &local));
  HISTORY_KEY key{};
  SD_CHECK(local_get_download_task_movieid_and_episodeindex(local, uint32(task_key), &key.movie_id, &key.episode_index));
  HISTORY *history = nullptr;
  SD_CHECK(app_module_get_history(&history));
  HISTORY_LOCAL_RECORD record{};
  const int32 ret = history_get_local_record(history, key, &record);
  if (ret == 0 && record.state != 2) {
    *part = record.part_index;
    *position = record.position_s;
  }
  return ret;
}

int32 player_switch_wnd_switch_common(PLAYER *player, const MOVIE_INFO *film, const MOVIE_EPISODE_INFO *episode,
                                      const MOVIE_PART_INFO *part, int32 part_index) {
  if (player == nullptr || player->switch_bar == nullptr || film == nullptr || episode == nullptr) return -1;
  player_controlbar_update_force(player);
  const char *url = player_get_url_by_display_level(player, part);
  if (url == nullptr) return -1;
  // url points into the part's own slot, so the load below works from a stack copy, cut to
  // PLAYER_TEXT_SIZE - 1 characters.
  char copy[PLAYER_TEXT_SIZE];
  snprintf(copy, sizeof copy, "%s", url);
  player_headbar_set_text(player->head_bar, vstring_cstr(&film->title), vstring_cstr(&episode->episode_title));
  PLAYER_SWITCH_BAR *bar = player->switch_bar;
  // The bar's place and counts are filled in before player_switch_wnd_judge receives it, so it
  // works on the new part.
  bar->episode_index = episode->episode_index;
  bar->episode_count = film->episode_count;
  bar->part_index = part_index;
  bar->part_count = int32(list_size(&episode->parts));
  player_switch_wnd_judge(bar);
  if (player->movie == nullptr) return -1;
  player->save_enabled = player->movie->can_be_downloaded;
  return player_playwnd_load_url(player, copy);
}

int32 player_callback_vod_play(MOVIE_DATA_EPISODE_RESULT *reply) {
  if (reply == nullptr) return -1;
  auto *player = static_cast<PLAYER *>(reply->caller_context);
  // The reply of a play the user has left meanwhile.
  if (player == nullptr || !player->active || player->source != PLAYER_SOURCE_ONLINE_FILM) return -1;
  if (reply->status != 0) return player_call_to_leave_unstart(player, int32(reply->status));
  SD_CHECK(player_copy_movie_info(player, reply->detail, reply->episode));
  int32 part = 0, stored_level = 0;
  // The result is not checked because a failed lookup leaves zeros: part 0, position 0 and no
  // stored level.
  player_get_vod_info_from_history(player->movie_key, player->episode_index, &part, &player->resume_pos, &stored_level,
                                   &player->offer_taken);
  // A level from the film's history wins over the run's choice; 0 means none was stored. The cap
  // comes after the adjusting call so its result cannot exceed the device: a level of 3 with
  // max_level 2 becomes 2.
  int32 level = stored_level != 0 ? stored_level : g_selected_level;
  player_get_display_level_2011_05_23(&level);
  if (level > player->max_level) level = player->max_level;
  player->display_level = level;
  // Records the run's selected level, not the adjusted and capped one in display_level.
  const int32 record[2] = {1, g_selected_level};
  player_config_set_video_level(record);
  player->offer_pos = player->episode->trailertime;
  return player_switch_wnd_switch_common(player, player->movie, player->episode, _part_at(player->episode, part), part);
}
