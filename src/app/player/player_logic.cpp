// The player's decisions across its windows: positions, patterns, leaving, system events.
#include "app/player/player_logic.h"

#include <cstdio>
#include <cstring>
#include <random>

#include "app/player/player_volume_wnd.h"
#include "app/player/player_headbar.h"
#include "app/shell/app_module_scheduler.h"
#include "app/shell/app_objects.h"
#include "app/shell/app_msg_wnd.h"
#include "app/data/app_tree.h"
#include "app/data/history.h"
#include "app/screens/orvel_utility.h"
#include "app/player/player_overlays.h"
#include "catalogue/shell/catalogue_modules.h"
#include "player/control/oxa_player.h"
#include "ui/resource/resource_path.h"
#include "ui/widgets/widget_text.h"

namespace {

const char kPatternKey[] = "UIPlayPatternKey";
// Holds one label because the message calls below ask for one button; a second button would need a
// second entry here.
const char *const kOkLabel[] = {"确定"};

// Built on first use and shared by both random patterns. The fixed seed makes each run draw the
// same sequence until player_seed_random replaces it.
std::mt19937 &_random() {
  static std::mt19937 source(5489u);
  return source;
}

// n must be above 0, since the modulus divides by it; player_choose_next checks this before both
// draws. A draw of 17 with n = 5 gives index 2.
int32 _random_item(int32 n) { return static_cast<int32>(_random()() % static_cast<uint32>(n)); }

// s of the system-event table: the state before buffering while buffering, playing for loading.
int32 _suspend_state(VRN_PLAYER *vrn) {
  // A pause that was buffering counts as paused, so no handler resumes it later. The loading test
  // comes second so that it also catches an old state of loading behind the buffering.
  int32 s = vrn_get_state(vrn);
  if (s == VRN_STATE_BUFFERING) s = vrn_get_old_state(vrn);
  return s == VRN_STATE_LOADING ? int32(VRN_STATE_PLAYING) : s;
}

// The cast is unchecked: whoever registers a handler must give the PLAYER itself as user_data.
PLAYER *_player_of(SYSTEM_EVENT_PARAM *param) {
  return param != nullptr ? static_cast<PLAYER *>(param->user_data) : nullptr;
}

// Folds three cases into one null: no player, no play window, or a window without its core player.
// Callers that get a non-null result may therefore use player and play_window without further
// tests.
VRN_PLAYER *_vrn_of(PLAYER *player) {
  return player != nullptr && player->play_window != nullptr ? player->play_window->vrn_player : nullptr;
}

int32 _hard_decoder_check() {
  int32 broken = 0;
  oxa_is_hard_dec_broken(&broken);
  return broken;
}

// Pauses unless paused already, with the notice's pause mark.
void _pause_unless_paused(PLAYER *player, VRN_PLAYER *vrn, int32 s) {
  // s is the mapped state from _suspend_state, not a fresh reading, so a paused video that happens
  // to be buffering gets no second pause command.
  if (s == VRN_STATE_PAUSED) return;
  player_playwnd_send(vrn, VRN_CMD_PAUSE, 0);
  player_notice_wnd_set_content(player, PLAYER_NOTICE_PAUSE, 1);
}

// s of the table into the player's slot, then a pause unless paused; false without a core player.
bool _suspend(PLAYER *player, int32 PLAYER::*slot) {
  // The slot is a member pointer so that home, lock and cellular each remember their own state.
  // The state is read before the pause is sent; read afterwards, it could show the pause itself
  // and the video would not be resumed.
  VRN_PLAYER *vrn = _vrn_of(player);
  if (vrn == nullptr) return false;
  const int32 s = _suspend_state(vrn);
  player->*slot = s;
  _pause_unless_paused(player, vrn, s);
  return true;
}

// The counterpart of _pause_unless_paused: it sends play and takes the pause mark away again.
void _resume(PLAYER *player, VRN_PLAYER *vrn) {
  player_playwnd_send(vrn, VRN_CMD_PLAY, 0);
  player_notice_wnd_set_content(player, PLAYER_NOTICE_PAUSE, 0);
}

int32 _config_path(char *out, size_t size) {
  const char *home = get_home_path();
  if (home == nullptr) return -1;
  // The two parts are joined without a separator, so the home path has to bring its own trailing
  // slash. snprintf returns the length it wanted, so n >= size means a cut path, which is refused
  // rather than opened.
  const int n = snprintf(out, size, "%s%s", home, PLAYER_CONFIG_FILE);
  return n > 0 && size_t(n) < size ? 0 : -1;
}

// Points into path and copies nothing, so the result lives only as long as path. "/a/b.mp4" gives
// "b.mp4", a text without a slash gives itself, and one ending in a slash gives an empty name.
const char *_base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

void _write_time_part(char *out, size_t size, uint32 value) {
  snprintf(out, size, value < 10 ? "0%u" : "%u", value);
}

}  // namespace

void player_seed_random(uint32 seed) { _random().seed(seed); }

// Touches no player state: the answer depends on the arguments and, for the random patterns, on
// the shared generator. *item is written only together with PLAYER_NEXT_ITEM; for other answers
// the caller's value stays.
PLAYER_NEXT_KIND player_choose_next(int32 pattern, int32 n, int32 i, int32 direction, int32 *item) {
  if (item == nullptr) return PLAYER_NEXT_NOTHING;
  const bool end = direction == PLAYER_DIRECTION_END;
  // PLAYER_NOT_FOUND is the largest int32, so it fails i < n for any n and needs no test of its
  // own.
  const bool known = n > 0 && i >= 0 && i < n;
  // Sums in 64 bits: a path outside the list answers the largest index.
  const int64 next = int64(i) + 1, previous = int64(i) - 1;
  auto pick = [&](int64 index) {
    *item = static_cast<int32>(index);
    return PLAYER_NEXT_ITEM;
  };
  switch (pattern) {
    case PLAYER_PATTERN_SINGLE: return end ? PLAYER_NEXT_LEAVE : PLAYER_NEXT_NOTHING;
    // Needs neither a list nor a known index, and the previous and next buttons also replay the
    // file.
    case PLAYER_PATTERN_REPEAT_ONE: return PLAYER_NEXT_SAME;
    case PLAYER_PATTERN_IN_ORDER:
      // Order stops at both edges. With n = 5 and i = 4, next is 5: the end of the file leaves the
      // player, while the next button does nothing.
      if (direction == PLAYER_DIRECTION_PREVIOUS) return known && i > 0 ? pick(previous) : PLAYER_NEXT_NOTHING;
      if (known && next < n) return pick(next);
      return end ? PLAYER_NEXT_LEAVE : PLAYER_NEXT_NOTHING;
    case PLAYER_PATTERN_LOOP:
      if (n <= 0) return end ? PLAYER_NEXT_LEAVE : PLAYER_NEXT_NOTHING;
      // A current file outside the list has no neighbours, so the loop is entered from an edge:
      // the last item going back, the first otherwise.
      if (!known) return pick(direction == PLAYER_DIRECTION_PREVIOUS ? n - 1 : 0);
      if (direction == PLAYER_DIRECTION_PREVIOUS) return pick(i == 0 ? n - 1 : previous);
      // With n = 3 and i = 2, next is 3 and 3 % 3 wraps to 0.
      return pick(next % n);
    case PLAYER_PATTERN_RANDOM:
      if (!known) return end ? PLAYER_NEXT_LEAVE : PLAYER_NEXT_NOTHING;
      // The draw is random but the stop is not: this pattern ends at the list's edges just as the
      // ordered one does. With n = 4, the file at i = 3 leaves at its end, while one at i = 1
      // draws any of 0 to 3, itself included.
      if (direction == PLAYER_DIRECTION_PREVIOUS ? i == 0 : next == n) {
        return end ? PLAYER_NEXT_LEAVE : PLAYER_NEXT_NOTHING;
      }
      return pick(_random_item(n));
    // Only an empty list stops this pattern; the current index plays no part, so an unlisted file
    // still leads to a draw.
    case PLAYER_PATTERN_RANDOM_LOOP:
      if (n <= 0) return end ? PLAYER_NEXT_LEAVE : PLAYER_NEXT_NOTHING;
      return pick(_random_item(n));
    default: return PLAYER_NEXT_NOTHING;
  }
}

int32 player_playwnd_update_video_info(PLAYER *player) {
  VRN_PLAYER *vrn = _vrn_of(player);
  if (vrn == nullptr) return -1;
  PLAYER_PLAYWND *wnd = player->play_window;
  VRN_VIDEO_INFO scratch{};
  // While the core player closes, its answer goes to a throwaway record. The window keeps its last
  // good values, which player_set_movie_info_to_history reads right after calling here.
  VRN_VIDEO_INFO *info = vrn->closing ? &scratch : &wnd->video_info;
  vrn_get_video_info(vrn, info);
  // A zero rate alone proves nothing, as a fully downloaded video has it too; only with playable
  // time still missing does it mean that no data comes. The mark is only set here, not cleared.
  if (player->buffer_bar != nullptr && info->download_rate == 0 && info->downloaded_play_time != info->length) {
    player_buffer_bar_set_no_data(player->buffer_bar, 1);
  }
  return 0;
}

// Borrowed from the window record: the caller must not free it or keep it beyond the window.
VRN_VIDEO_INFO *player_playwnd_get_video_info(PLAYER_PLAYWND *wnd) { return wnd != nullptr ? &wnd->video_info : nullptr; }

int32 player_playwnd_update_downloaded_keytimes(PLAYER_PLAYWND *wnd) {
  if (wnd == nullptr || wnd->vrn_player == nullptr) return -1;
  return vrn_get_downloaded_keytimes_by_sec(wnd->vrn_player, &wnd->video_info);
}

// Answers the stored value without asking the core player. Call
// player_playwnd_update_downloaded_keytimes first where a fresh one matters.
int64 player_playwnd_get_downloaded_keytimes(PLAYER_PLAYWND *wnd) {
  return wnd != nullptr ? wnd->video_info.downloaded_play_time : -1;
}

// 3725 seconds give 1 hour, 125 / 60 = 2 minutes and 5 seconds: "01:02:05". Hours are not wrapped,
// so 360000 gives "100:00:00" and a buffer for eight characters is not always enough.
int32 player_convert_u32_to_time_string(uint32 seconds, char *out, int32 *inout_len) {
  if (out == nullptr || inout_len == nullptr || *inout_len <= 0) return -1;
  char hours[16], minutes[16], secs[16];
  const uint32 h = seconds / 3600;
  snprintf(hours, sizeof hours, h < 10 ? "0%u" : "%u", h);
  _write_time_part(minutes, sizeof minutes, seconds % 3600 / 60);
  _write_time_part(secs, sizeof secs, seconds % 60);
  // A short buffer gets a cut but terminated text, and the length reported is what was really
  // written: size 6 holds "01:02" and reports 5.
  snprintf(out, size_t(*inout_len), "%s:%s:%s", hours, minutes, secs);
  *inout_len = static_cast<int32>(strlen(out));
  return 0;
}

int32 player_change_to_init_state(PLAYER *player) {
  player_playwnd_update_video_info(player);
  return player_controlbar_update_force(player);
}

int32 player_copy_movie_info(PLAYER *player, const MOVIE_INFO *movie, const MOVIE_EPISODE_INFO *episode) {
  if (player == nullptr || movie == nullptr || episode == nullptr) return -1;
  // The old records go before the new ones are copied, so movie and episode must not be the
  // player's own. If an allocation fails after this, the player is left with neither record.
  player_release_movie_info(player);
  void *m = nullptr, *e = nullptr;
  if (sd_calloc(sizeof(MOVIE_INFO), &m) != 0) return -1;
  // Both blocks are obtained before either is stored, so the player holds a pair or nothing.
  if (sd_calloc(sizeof(MOVIE_EPISODE_INFO), &e) != 0) {
    sd_free(m);
    return -1;
  }
  player->movie = static_cast<MOVIE_INFO *>(m);
  player->episode = static_cast<MOVIE_EPISODE_INFO *>(e);
  movie_data_movie_info_copy(player->movie, movie);
  movie_data_movie_episode_info_copy(player->episode, episode);
  return 0;
}

// Each record is cleaned before its block is freed, because the clean call still needs the record.
// Nulling the pointers makes a repeated call harmless.
int32 player_release_movie_info(PLAYER *player) {
  if (player == nullptr) return -1;
  if (player->movie != nullptr) {
    movie_data_movie_info_clean(player->movie);
    sd_free(player->movie);
    player->movie = nullptr;
  }
  if (player->episode != nullptr) {
    movie_data_movie_episode_info_clean(player->episode);
    sd_free(player->episode);
    player->episode = nullptr;
  }
  return 0;
}

int32 player_get_wifi_info_from_history(const char *path, int32 *position) {
  if (path == nullptr || position == nullptr) return -1;
  *position = 0;
  HISTORY *history = nullptr;
  SD_CHECK(app_module_get_history(&history));
  HISTORY_WIFI_RECORD record{};
  const int32 ret = history_get_wifi_movie_record(history, path, &record);
  // State 2 is what player_set_movie_info_to_history writes for a finished video, so such a file
  // starts from 0 again. Without a record the position is also 0 and the lookup's error is
  // returned.
  if (ret == 0 && record.state != 2) *position = record.position_s;
  return ret;
}

int32 player_set_movie_info_to_history(PLAYER *player) {
  if (player == nullptr || player->switch_bar == nullptr || player->play_window == nullptr ||
      player->head_bar == nullptr) {
    return -1;
  }
  // Refreshes the position first, since info below refers to the same record that this call fills.
  player_playwnd_update_video_info(player);
  const VRN_VIDEO_INFO &info = player->play_window->video_info;
  // A length of 0 means nothing is known of the video yet; writing now would replace a useful
  // stored position with an empty one.
  if (info.length == 0) return 0;
  const int32 state = player->finished == 1 ? 2 : 1;
  const int32 position = player->finished == 1 ? 0 : info.position;
  HISTORY *history = nullptr;
  SD_CHECK(app_module_get_history(&history));
  switch (player->source) {
    case PLAYER_SOURCE_ONLINE_FILM: {
      // The key identifies the film's record, so without one there is nothing to store under.
      if (player->movie_key == 0) return -1;
      HISTORY_VOD_RECORD record{};
      record.movie_id = player->movie_key;
      record.episode_index = player->switch_bar->episode_index;
      record.part_index = player->switch_bar->part_index;
      record.position_s = position;
      record.state = state;
      record.display_level = player->display_level;
      record.flag = player->offer_taken;
      // Title and second text joined, cut at a character start to the record's field.
      char joined[2 * PLAYER_HEADBAR_TEXT];
      // The header fields keep at most 511 bytes each, so the pair needs 1022 of the 1024 here.
      // The length is clamped all the same, because snprintf reports the wanted length and not the
      // written one.
      const int n = snprintf(joined, sizeof joined, "%s%s", player->head_bar->title, player->head_bar->second_text);
      const int32 length = n < 0 ? 0 : n < int(sizeof joined) ? n : int(sizeof joined) - 1;
      const int32 kept = _widget_utf8_fit(joined, length, int32(sizeof record.title) - 1);
      memcpy(record.title, joined, size_t(kept));
      record.title[kept] = '\0';
      return history_update_vod_record(history, &record);
    }
    case PLAYER_SOURCE_DOWNLOAD: {
      HISTORY_LOCAL_RECORD record{};
      void *local = nullptr;
      APP_MODULE_SCHEDULER *scheduler = nullptr;
      SD_CHECK(app_module_get_module_scheduler(&scheduler));
      SD_CHECK(app_module_scheduler_get_local(scheduler, &local));
      // For this source movie_key is the download task's key, not a film id; the film id and
      // episode are looked up from it.
      SD_CHECK(local_get_download_task_movieid_and_episodeindex(local, uint32(player->movie_key), &record.movie_id,
                                                                &record.episode_index));
      record.part_index = player->switch_bar->part_index;
      record.position_s = position;
      record.state = state;
      return history_update_local_record(history, &record);
    }
    case PLAYER_SOURCE_FILE_OR_URL:
    case PLAYER_SOURCE_ENGINE_TASK: {
      HISTORY_WIFI_RECORD record{};
      // The path is the record's key, the same text player_get_wifi_info_from_history searches by.
      snprintf(record.path, sizeof record.path, "%s", player->path);
      record.position_s = position;
      record.state = state;
      return history_update_wifi_movie_record(history, &record);
    }
    default: return 0;
  }
}

int32 player_playwnd_play_next_video(PLAYER *player) {
  if (player == nullptr || player->play_window == nullptr || player->switch_bar == nullptr) return -1;
  // Cleared so that the next video does not start at the position meant for this one.
  player->resume_pos = 0;
  if (player->online == 1) return player_call_to_leave(player);
  return player_play_by_pattern(player, PLAYER_DIRECTION_END);
}

// Finds the current file in the list, lets player_choose_next decide with the stored pattern, then
// carries the decision out. At a file's end the decision stands even for an unlisted file; for the
// buttons it is filtered first.
int32 player_play_by_pattern(PLAYER *player, int32 direction) {
  if (player == nullptr) return -1;
  const int32 n = player_file_list_count();
  const int32 i = player_file_list_index(player->path);
  int32 item = 0;
  const PLAYER_NEXT_KIND kind =
      player_choose_next(get_int_value(kPatternKey, ORVEL_SETTING_FILE), n, i, direction, &item);
  // A button over an empty list, or for a file the list does not hold, has no neighbour to
  // play; only a replay of the same file is sound.
  const bool listed = n > 0 && i >= 0 && i < n;
  if (direction != PLAYER_DIRECTION_END && !listed && kind != PLAYER_NEXT_SAME) return 0;
  char path[PLAYER_TEXT_SIZE], name[PLAYER_TEXT_SIZE];
  switch (kind) {
    case PLAYER_NEXT_LEAVE: return player_call_to_leave(player);
    case PLAYER_NEXT_SAME: {
      const char *listed_name = listed ? player_file_list_name(i) : nullptr;
      // Path and name are copied out, so the switch call works on texts that stay put even if the
      // player's path or the file list changes meanwhile.
      snprintf(path, sizeof path, "%s", player->path);
      snprintf(name, sizeof name, "%s", listed_name != nullptr ? listed_name : _base_name(player->path));
      return player_switch_wnd_setting_for_wifi(player, path, name, &player->path_source);
    }
    case PLAYER_NEXT_ITEM: {
      const char *chosen = player_file_list_path(item);
      const char *chosen_name = player_file_list_name(item);
      if (chosen == nullptr) return -1;
      snprintf(path, sizeof path, "%s", chosen);
      snprintf(name, sizeof name, "%s", chosen_name != nullptr ? chosen_name : _base_name(chosen));
      // The player's path moves on before the switch, so the next lookup of the current index
      // starts from the new item.
      snprintf(player->path, sizeof player->path, "%s", path);
      // The list holds the player's own files: each is a path, whatever its name looks like.
      media_source_of_path(player->path, &player->path_source);
      return player_switch_wnd_setting_for_wifi(player, path, name, &player->path_source);
    }
    default: return 0;
  }
}

int32 player_effect_to_setting(double value) {
  // The epsilon keeps a stored 29 (0.29) from reading back as 28.999...
  return static_cast<int32>(value * 100.0 + 1e-9);
}

int32 player_call_to_leave(PLAYER *player) {
  if (player == nullptr) return -1;
  // The effects are stored before the module is closed, while the player record can still be read.
  set_int_value(player_effect_to_setting(player->brightness), "EffectBrightKey", ORVEL_SETTING_FILE);
  set_int_value(player_effect_to_setting(player->contrast), "EffectContrastKey", ORVEL_SETTING_FILE);
  set_int_value(player_effect_to_setting(player->saturation), "EffectSaturationKey", ORVEL_SETTING_FILE);
  set_int_value(player_effect_to_setting(player->speed), "EffectSpeedKey", ORVEL_SETTING_FILE);
  APP_MODULE_SCHEDULER *scheduler = nullptr;
  SD_CHECK(app_module_get_module_scheduler(&scheduler));
  return app_module_scheduler_close(scheduler, APP_MODULE_PLAYER, 0);
}

int32 player_call_to_leave_final(PLAYER *player) { return player_call_to_leave(player); }

int32 player_call_to_leave_unstart(PLAYER *player, int32 code) {
  const char *text = code == 8 ? "由于该影片版权合约到期，暂不提供播放，您可继续观看其他影片。" : "无法读取影片,请重试，谢谢！";
  return app_common_show_msg_wnd("提示", text, 1, player_callback_msg_wnd_exit, kOkLabel, player, 1);
}

int32 player_set_control_visible(PLAYER *player, int32 visible) {
  if (player == nullptr || player->background == nullptr) return -1;
  // A refused hide is reported as success; showing is not subject to this flag.
  if (!visible && !player->background->controls_can_hide) return 0;
  if (player->play_window == nullptr) return -1;
  player->play_window->controls_visible = visible ? 1 : 0;
  player_controlbar_set_visible(player, visible);
  player_headbar_set_visible(player->head_bar, visible);
  player_volume_wnd_set_visible(player->volume, visible);
  // Hiding the controls also takes down the open modal window; showing them does not bring it
  // back.
  if (!visible) player_modal_wnd_destroy(player);
  return 0;
}

int32 player_callback_volume_handler(SYSTEM_EVENT_PARAM *param) {
  PLAYER *player = _player_of(param);
  if (player == nullptr || player->control_bar == nullptr) return -1;
  float volume = 0.0f;
  static_assert(sizeof volume == sizeof param->first);
  // The event's integer field carries the bits of a float, so they are copied, not converted: the
  // integer 1056964608 is 0.5. The assertion above keeps both sizes equal.
  memcpy(&volume, &param->first, sizeof volume);
  return player_volume_set_by_system(player, volume);
}

int32 player_callback_home_btn_press(SYSTEM_EVENT_PARAM *param) {
  _hard_decoder_check();
  PLAYER *player = _player_of(param);
  // Without a core player this returns before the refreshes are switched off, unlike the lock
  // handler, which switches them off first.
  if (!_suspend(player, &PLAYER::state_before_home)) return -1;
  player_set_movie_info_to_history(player);
  oxa_enable_video_refresh(0);
  oxa_enable_audio_refresh(0);
  return 0;
}

int32 player_callback_lock_screen(SYSTEM_EVENT_PARAM *param) {
  oxa_enable_video_refresh(0);
  oxa_enable_audio_refresh(0);
  _hard_decoder_check();
  PLAYER *player = _player_of(param);
  if (!_suspend(player, &PLAYER::state_before_lock)) return -1;
  player_controlbar_update_force(player);
  player->locked = 1;
  return 0;
}

int32 player_callback_unlock_screen(SYSTEM_EVENT_PARAM *param) {
  system_call_show_title_bar(1);
  oxa_enable_video_refresh(1);
  oxa_enable_audio_refresh(1);
  _hard_decoder_check();
  PLAYER *player = _player_of(param);
  VRN_PLAYER *vrn = _vrn_of(player);
  if (vrn == nullptr) return -1;
  // Only a video that the lock itself interrupted plays on; one the user had paused stays paused.
  if (player->state_before_lock == VRN_STATE_PLAYING) _resume(player, vrn);
  // Position 0 counts as no request. Both seek fields are cleared below so that a later unlock
  // does not repeat the jump.
  if (player->seek_on_unlock && player->seek_on_unlock_pos != 0) {
    player_playwnd_send(vrn, VRN_CMD_SEEK, player->seek_on_unlock_pos);
  }
  player_controlbar_update_force(player);
  player->locked = 0;
  player->seek_on_unlock = 0;
  player->seek_on_unlock_pos = 0;
  return 0;
}

int32 player_callback_network_handler(SYSTEM_EVENT_PARAM *param) {
  PLAYER *player = _player_of(param);
  if (player == nullptr || player->buffer_bar == nullptr) return -1;
  const int32 current = param->second;
  // Losing the network is an error only for the two sources named here. Any other value of current
  // clears the mark, including 2, which goes on to the cellular warning.
  player_buffer_bar_set_net_error(
      player, current == 0 && (player->source == PLAYER_SOURCE_ONLINE_FILM || player->source == PLAYER_SOURCE_DIRECT_URL));
  if (current != 2) return 0;
  if (!_suspend(player, &PLAYER::state_before_cellular)) return -1;
  player_controlbar_update_force(player);
  // Stays set while the warning is open; player_callback_3g_msg_wnd clears it and resumes the
  // video if it had been playing.
  player->cellular_pending = 1;
  return app_common_show_msg_wnd("提示", "切换至3G，播放或下载影片将耗费您的3G流量！", 1, player_callback_3g_msg_wnd, kOkLabel,
                                 player, 1);
}

int32 player_callback_3g_msg_wnd(int32, void *user) {
  auto *player = static_cast<PLAYER *>(user);
  if (player == nullptr) return -1;
  // The core player may be gone by the time the message is answered; the pending flag is cleared
  // even then.
  VRN_PLAYER *vrn = _vrn_of(player);
  if (player->state_before_cellular == VRN_STATE_PLAYING && vrn != nullptr) _resume(player, vrn);
  player_controlbar_update_force(player);
  player->cellular_pending = 0;
  return 0;
}

int32 player_config_set_video_level(const int32 record[2]) {
  if (record == nullptr) return INVALID_ARGUMENT;
  char path[1024];
  if (_config_path(path, sizeof path) != 0) return -1;
  AppTree tree;
  SD_CHECK(tree.open(path));
  // The first child is overwritten where there is one, so repeated saves keep a single record
  // instead of growing the file.
  return tree.count() > 0 ? tree.write(0, record, 2 * sizeof(int32)) : tree.append(record, 2 * sizeof(int32));
}

int32 player_config_get_video_level(const int32 default_record[2], int32 out_record[2]) {
  if (default_record == nullptr || out_record == nullptr) return INVALID_ARGUMENT;
  // Zeroed before anything can fail, so a missing file leaves {0, 0} along with the -1, and an
  // existing file without a child gives the same zeros with 0.
  out_record[0] = out_record[1] = 0;
  char path[1024];
  if (_config_path(path, sizeof path) != 0 || ecm_tree_exist(path) != 1) return -1;
  AppTree tree;
  SD_CHECK(tree.open(path));
  if (tree.count() == 0) return 0;
  return tree.read(0, out_record, 2 * sizeof(int32));
}
