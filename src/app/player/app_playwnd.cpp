// The play window: core player creation and loads, the core's events and errors, swipes, taps
// and subtitles. Everything runs on the main thread; the subtitle threads post their results.
#include "app/player/app_playwnd.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <mutex>

#include "app/player/player_volume_wnd.h"
#include "app/player/player_headbar.h"
#include "app/player/player_controlbar.h"
#include "app/shell/app_msg_wnd.h"
#include "app/screens/orvel_utility.h"
#include "app/player/player_film.h"
#include "app/player/player_logic.h"
#include "app/player/player_overlays.h"
#include "app/player/player_table.h"
#include "app/base/system_event.h"
#include "host/core/host_loop.h"
#include "host/ui/window/host_input_map.h"
#include "platform/loop/sd_time.h"
#include "platform/mem/mempool.h"
#include "taskman/ecm_interface.h"
#include "taskman/ecm_task_types.h"
#include "ui/base/eui_module.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/video/video_window.h"
#include "ui/view/widget.h"

namespace {

// Binds each load to a fresh core player and steers playback from what that player reports. A load
// builds the play window, registers the callbacks and sends the load command; later state events
// pick the start position, show or hide the bars and choose the next video. Events go to the
// main-video or the advert handler by video_kind, and the end of an advert leads back into a load
// of the main address. Subtitle results arrive from other threads as heap blocks tagged with a
// serial and are applied only while that serial is still live. Closing must detach the callbacks
// before the core player is closed.
const char *const kOkLabel[] = {"确定"};

// Set by player_playwnd_load_source, even to null, and cleared by player_playwnd_forget_player.
// _player_holding starts from it, so subtitle results are applied only to this record.
PLAYER *g_current_player = nullptr;
uint32 g_last_seek_ms = 0;
// Tells "no seek accepted yet" apart from a seek accepted at clock value 0. Without it a first
// swipe made while the clock still reads 500 ms or less would be dropped.
bool g_seek_taken = false;
// Heap copy of the newest match, owned here. Later matches overwrite the same block; it is freed
// on the closing state or in player_playwnd_close, whichever comes first, and both set it to null
// so it is not freed twice.
OXA_SUBTITLE_MATCH *g_match = nullptr;
PLAYER_COMMAND_OBSERVER g_observer = nullptr;
void *g_observer_user = nullptr;

// The core player the subtitle threads may still report for, with the serial of its play window,
// so that a result reaching the main thread after a close or a new load is dropped.
std::mutex g_live_lock;
// Written under g_live_lock when a play window is created or closed, because the subtitle
// callbacks compare against it from their own threads.
VRN_PLAYER *g_live_vrn = nullptr;
uint32 g_live_serial = 0;
uint32 g_next_serial = 0;

// Compares the pointer without dereferencing it, so a late callback may pass a player that is
// already closed. The result 0 means "not live"; serials handed out at creation are never 0.
uint32 _live_serial_of(VRN_PLAYER *vrn) {
  std::lock_guard<std::mutex> lock(g_live_lock);
  return vrn != nullptr && vrn == g_live_vrn ? g_live_serial : 0;
}

// The player whose play window still holds the core player of that serial.
PLAYER *_player_holding(uint32 serial) {
  // The serial was taken when the result was posted and is checked again on delivery. If the play
  // window was replaced in between, a new core player at the same address still carries another
  // serial, so the old result is dropped.
  if (serial == 0 || _live_serial_of(g_live_vrn) != serial) return nullptr;
  PLAYER *player = g_current_player;
  if (player == nullptr || player->play_window == nullptr || player->play_window->vrn_player != g_live_vrn) return nullptr;
  return player;
}

int32 _setting(const char *key) { return get_int_value(key, ORVEL_SETTING_FILE); }

// Goes from the video widget to its core player and on to the user data set at creation. Closing
// clears that user data, so a gesture delivered late yields null, which the gesture handlers
// answer with -1.
PLAYER *_player_of_window(WIDGET *window) {
  auto *vrn = static_cast<VRN_PLAYER *>(get_widget_data(window));
  return vrn != nullptr ? static_cast<PLAYER *>(vrn_get_user_data(vrn)) : nullptr;
}

int32 _on_double_tap(WIDGET *target, int32, void *, int32 *) {
  PLAYER *player = _player_of_window(target);
  return player != nullptr ? player_expand_process(player) : -1;
}

int32 _on_swipe_left(WIDGET *target, int32, void *, int32 *) { return player_playwnd_seek_back(_player_of_window(target)); }

int32 _on_swipe_right(WIDGET *target, int32, void *, int32 *) {
  return player_playwnd_seek_forward(_player_of_window(target));
}

// The play window's keys, each standing for one of its own buttons or gestures. The arrows make
// the one-finger swipes, so they seek only where the swipes do.
enum : int32 { KEY_PRESS_PLAY, KEY_PRESS_RETURN, KEY_SWIPE_LEFT, KEY_SWIPE_RIGHT, KEY_VOLUME_UP, KEY_VOLUME_DOWN };
const struct {
  int32 key;
  int32 action;
} kPlayerKeys[] = {
    {HOST_KEY_SPACE, KEY_PRESS_PLAY}, {HOST_KEY_ESCAPE, KEY_PRESS_RETURN}, {HOST_KEY_LEFT, KEY_SWIPE_LEFT},
    {HOST_KEY_RIGHT, KEY_SWIPE_RIGHT}, {HOST_KEY_UP, KEY_VOLUME_UP},      {HOST_KEY_DOWN, KEY_VOLUME_DOWN},
};

// Takes over the event: once posted it belongs to the queue, and on each failing path it is
// destroyed here, so callers must not touch it afterwards. Callers may build the event before the
// widget is checked, which is why a null widget also destroys it.
bool _post(WIDGET *widget, EVENT *event) {
  if (widget == nullptr || event == nullptr) {
    destroy_event(event);
    return false;
  }
  if (post_event(event) != 0) {
    destroy_event(event);
    return false;
  }
  return true;
}

// Sends a click through the event queue instead of calling the button's action, so a key runs the
// same handlers as a tap. The button is tested first because the event is created for it.
bool _press(WIDGET *button) {
  return button != nullptr && _post(button, create_mouse_event(button, EVENT_CLICK, 0, 0, 0));
}

// One key press moves the volume as far as one step of the device's own volume buttons.
constexpr double kVolumeStep = 1.0 / 16;

// Clamps to 0..1: from 0.97 one step up gives 1.0325, which is set as 1.0. A step at either limit
// still counts as taken; only a missing volume record returns false.
bool _volume_step(PLAYER *player, double step) {
  if (player->volume == nullptr) return false;
  const double v = player->volume->volume + step;
  player_volume_set(player, v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v);
  return true;
}

// The user pointer is the player given at registration, and player_playwnd_close removes the
// handler with that same pointer. Returns TRUE only if the key led to a posted event or a volume
// step, so a known key whose bar or button is absent counts as not taken.
BOOL _on_key(int32 key, void *user) {
  auto *player = static_cast<PLAYER *>(user);
  const auto *entry = std::find_if(std::begin(kPlayerKeys), std::end(kPlayerKeys), [key](const auto &e) { return e.key == key; });
  if (entry == std::end(kPlayerKeys) || player->play_window == nullptr) return FALSE;
  WIDGET *video = vrn_get_video_window(player->play_window->vrn_player);
  bool taken = false;
  switch (entry->action) {
    case KEY_PRESS_PLAY:
      taken = player->control_bar != nullptr && _press(player->control_bar->pause_button);
      break;
    case KEY_PRESS_RETURN:
      taken = player->head_bar != nullptr && _press(player->head_bar->return_button);
      break;
    case KEY_SWIPE_LEFT:
    case KEY_SWIPE_RIGHT:
      taken = _post(video, create_event(video, entry->action == KEY_SWIPE_LEFT ? EVENT_SWIPE_LEFT : EVENT_SWIPE_RIGHT,
                                        nullptr, nullptr));
      break;
    case KEY_VOLUME_UP:
    case KEY_VOLUME_DOWN:
      taken = _volume_step(player, entry->action == KEY_VOLUME_UP ? kVolumeStep : -kVolumeStep);
      break;
    default:
      break;
  }
  return taken ? TRUE : FALSE;
}

int32 _on_error(VRN_PLAYER *vrn, int32 code, void *user) {
  return player_on_vrn_error_handle(vrn, code, static_cast<PLAYER *>(user));
}

int32 _on_event(int32 event, VRN_PLAYER *vrn, void *user) {
  return player_on_vrn_event_handle(event, vrn, static_cast<PLAYER *>(user));
}

// Lets through only events of the core player the current play window holds. The handlers behind
// it use background and play_window without further tests, so both checks must stay here.
bool _guards_hold(PLAYER *player, VRN_PLAYER *vrn) {
  return player != nullptr && player->background != nullptr && player->play_window != nullptr &&
         player->play_window->vrn_player != nullptr && player->play_window->vrn_player == vrn;
}

// Buffering caused by the user's own seek is not counted; two counted within a minute mean a
// slow network.
void _change_to_buffer_state(PLAYER *player) {
  PLAYER_BACKGROUND *bg = player->background;
  // The mark is set by player_vrn_send_cmd and used up by the first buffering after it, so one
  // seek excuses one buffering and the next one counts again.
  if (bg->seek_in_progress) {
    bg->seek_in_progress = 0;
    return;
  }
  if (player->play_window->first_load != 0) return;
  uint32 now = 0;
  sd_time_ms(&now);
  // Unsigned subtraction keeps the distance right when the millisecond clock wraps. With the last
  // buffering at 10000, one at 69999 is 59999 ms later and counts as slow, while one at 70000 does
  // not. A last time of 0 means none has been counted yet.
  if (bg->last_buffer_ms != 0 && uint32(now - bg->last_buffer_ms) <= uint32(PLAYER_SLOW_NETWORK_MS) &&
      player->buffer_bar != nullptr) {
    player_buffer_bar_set_net_slow(player, 1);
  }
  // Must be read before the time is stored, since 0 is the mark for "none yet". The first counted
  // buffering only records its time; later ones also put the player back into its initial state.
  const bool first = bg->last_buffer_ms == 0;
  bg->last_buffer_ms = now;
  if (!first) player_change_to_init_state(player);
}

// Adverts pass count as false, so their buffering neither feeds the slow-network check nor uses up
// the mark of a seek.
void _show_buffering(PLAYER *player, bool count) {
  if (player->buffer_bar != nullptr) player_buffer_bar_set_force_seek(player->buffer_bar, 0);
  if (count) _change_to_buffer_state(player);
  if (player->buffer_bar != nullptr) player_buffer_bar_set_definition_change(player, player->buffer_bar, 0);
  player_buffer_bar_set_visible(player, 1);
}

void _hide_buffer_bar(PLAYER *player) { player_buffer_bar_set_visible(player, 0); }

// Previous/next buttons at open, by the play pattern.
void _set_switch_buttons(PLAYER *player) {
  PLAYER_SWITCH_BAR *bar = player->switch_bar;
  if (bar == nullptr) return;
  int32 left = 0, right = 0;
  // Online plays keep both buttons hidden. For local files the in-order and random patterns hide
  // the button at either end of the list: with 3 files, index 0 shows only next and index 2 only
  // previous. The two loop patterns show both, and any other value hides both.
  if (player->online != 1) {
    const int32 n = player_file_list_count();
    const int32 i = player_file_list_index(player->path);
    switch (_setting("UIPlayPatternKey")) {
      case PLAYER_PATTERN_IN_ORDER:
      case PLAYER_PATTERN_RANDOM:
        right = int64(i) + 1 != n;
        left = i != 0;
        break;
      case PLAYER_PATTERN_LOOP:
      case PLAYER_PATTERN_RANDOM_LOOP: left = right = 1; break;
      default: break;
    }
  }
  player_switch_wnd_set_left_btn_visible(bar, left);
  player_switch_wnd_set_right_btn_visible(bar, right);
}

void _on_opened(PLAYER *player, VRN_PLAYER *vrn) {
  player->opened = 1;
  // Waits for the answer about cellular data. Returning here skips the start position, the
  // subtitles and the buttons below; the stored PLAYING state is the one to return to, although
  // the core is being paused now.
  if (player->cellular_pending) {
    _hide_buffer_bar(player);
    player_playwnd_send(vrn, VRN_CMD_PAUSE, 0);
    player->state_before_cellular = VRN_STATE_PLAYING;
    return;
  }
  // Picks the start in seconds, 0 meaning from the beginning. resume_pos wins; otherwise offer_pos
  // counts only for the first part. With resume_pos 0 and offer_pos 300, an offer already taken
  // starts at 300, while an open one shows the jump window and start stays 0.
  int32 start = 0;
  if (player->resume_pos != 0) {
    start = player->resume_pos;
    if (player->buffer_bar != nullptr) player_buffer_bar_set_force_seek(player->buffer_bar, 1);
  } else if (player->offer_pos != 0 && player->switch_bar != nullptr && player->switch_bar->part_index == 0) {
    if (player->offer_taken == 1) {
      start = player->offer_pos;
      if (player->buffer_bar != nullptr) player_buffer_bar_set_force_seek(player->buffer_bar, 1);
    } else {
      player_create_jump_wnd_step_1(player, player->offer_pos);
    }
  }
  // Tested after the start position is known, because that position has to be kept for the unlock.
  // Without seek_on_unlock_pos a resume position of, say, 120 would be lost with the pause.
  if (player->locked) {
    _hide_buffer_bar(player);
    player_playwnd_send(vrn, VRN_CMD_PAUSE, 0);
    player->state_before_lock = VRN_STATE_PLAYING;
    player->seek_on_unlock = 1;
    player->seek_on_unlock_pos = start;
    return;
  }
  vrn->subtitle_available = 0;
  // Subtitles inside the file only need their attributes. The search for matching subtitle files
  // runs for local files alone, and its result comes back through
  // player_process_subtitle_get_match_path_func.
  if (vrn_get_inner_subtitle_exist(vrn)) {
    player_playwnd_set_subtitle_attribute(vrn);
  } else if (player->online != 1) {
    vrn_find_match_file(vrn, player_process_subtitle_get_match_path_func);
  }
  _set_switch_buttons(player);
  // Exactly one command leaves this point: a seek when there is a start position, otherwise a
  // play.
  if (start != 0) player_playwnd_send(vrn, VRN_CMD_SEEK, start);
  else player_playwnd_send(vrn, VRN_CMD_PLAY, 0);
}

void _on_playing(PLAYER *player, VRN_PLAYER *vrn, bool main_video) {
  PLAYER_PLAYWND *wnd = player->play_window;
  // Playback can still begin while the screen is locked; the main video is then paused again at
  // once.
  if (main_video && player->locked) player_playwnd_send(vrn, VRN_CMD_PAUSE, 0);
  player_controlbar_set_enable(player, 1);
  player_set_control_visible(player, 1);
  if (player->control_bar != nullptr) player_controlbar_set_force_seek(player->control_bar, 0);
  if (player->buffer_bar != nullptr) player_buffer_bar_set_no_data(player->buffer_bar, 0);
  system_call_disable_lock_screen(1);
  // first_load counts down over the PLAYING events: 2 from creation, 1 after the first, 0 after
  // the second. The first one leaves the buffer bar and the covering background up and applies the
  // effect settings for the main video; the second hides the bar and removes the background. An
  // online load after the first activation starts at 0 and takes the second path at once.
  if (wnd->first_load == 2) {
    wnd->first_load = 1;
    if (main_video) player_effect_apply(player);
  } else {
    if (wnd->first_load == 1) wnd->first_load = 0;
    _hide_buffer_bar(player);
    // Starts the timed first hiding of the controls only until it has happened once; a tap on the
    // video sets first_hide_done as well.
    if (!player->background->first_hide_done) player_background_start_3s_timer(player->background);
  }
  if (wnd->first_load == 0 && player->buffer_back != nullptr) {
    player_fb_bg_wnd_destroy(player->buffer_back);
    player->buffer_back = nullptr;
  }
  player_notice_wnd_set_content(player, PLAYER_NOTICE_PAUSE, 0);
}

void _on_paused(PLAYER *player) {
  player_notice_wnd_set_content(player, PLAYER_NOTICE_PAUSE, 1);
  system_call_disable_lock_screen(0);
}

// Events that are neither a click, the end nor a state change return 0 untouched. State changes
// end with a forced refresh of the control bar, so the bar follows the state just handled.
int32 _main_video_handler(int32 event, VRN_PLAYER *vrn, PLAYER *player) {
  if (!_guards_hold(player, vrn)) return 0;
  if (event == VRN_EVENT_CLICKED) return player_playwnd_on_click_event(player);
  if (event == VRN_EVENT_FINISHED) {
    player->finished = 1;
    player_set_movie_info_to_history(player);
    // May leave the player: nothing of it is touched afterwards.
    return player_playwnd_play_next_video(player);
  }
  if (event != VRN_EVENT_STATE_CHANGED) return 0;
  switch (vrn_get_state(vrn)) {
    case VRN_STATE_LOADING: player_change_to_init_state(player); break;
    case VRN_STATE_BUFFERING: _show_buffering(player, true); break;
    case VRN_STATE_OPENED: _on_opened(player, vrn); break;
    case VRN_STATE_PLAYING: _on_playing(player, vrn, true); break;
    case VRN_STATE_PAUSED: _on_paused(player); break;
    case VRN_STATE_CLOSING:
      if (g_match != nullptr) {
        sd_free(g_match);
        g_match = nullptr;
      }
      break;
    default: break;
  }
  return player_controlbar_update_force(player);
}

int32 _ad_handler(int32 event, VRN_PLAYER *vrn, PLAYER *player) {
  if (!_guards_hold(player, vrn)) return 0;
  if (event == VRN_EVENT_CLICKED) return player_playwnd_on_click_event(player);
  if (event == VRN_EVENT_FINISHED) {
    player_ads_time_wnd_show(player, 0, 0);
    // The next load destroys this play window and its core player, so the handler returns directly
    // and reads neither again.
    return player_after_ads_finish(player);
  }
  if (event != VRN_EVENT_STATE_CHANGED) return 0;
  switch (vrn_get_state(vrn)) {
    case VRN_STATE_LOADING: player_change_to_init_state(player); break;
    case VRN_STATE_BUFFERING: _show_buffering(player, false); break;
    case VRN_STATE_OPENED: {
      player_playwnd_update_video_info(player);
      const int32 length = player->play_window->video_info.length;
      // Shortens the countdown to the real length of the advert: 30 planned seconds with a 15
      // second file become 15, and with a 60 second file stay 30. A 0 on either side means unknown
      // or unset and leaves the value alone.
      if (length != 0 && player->ad_seconds != 0 && length < player->ad_seconds) player->ad_seconds = length;
      player_ads_time_wnd_show(player, player->ad_seconds, 1);
      // The lock is tested before the cellular question here, and no seek position is stored,
      // since an advert is started with a plain play command.
      if (player->locked) {
        _hide_buffer_bar(player);
        player_playwnd_send(vrn, VRN_CMD_PAUSE, 0);
        player->state_before_lock = VRN_STATE_PLAYING;
      } else if (player->cellular_pending) {
        _hide_buffer_bar(player);
        player_playwnd_send(vrn, VRN_CMD_PAUSE, 0);
        player->state_before_cellular = VRN_STATE_PLAYING;
      } else {
        player_playwnd_send(vrn, VRN_CMD_PLAY, 0);
      }
      break;
    }
    case VRN_STATE_PLAYING:
      player_ads_time_wnd_timer_enable(player->ad_countdown, 1);
      _on_playing(player, vrn, false);
      break;
    case VRN_STATE_PAUSED:
      player_ads_time_wnd_timer_enable(player->ad_countdown, 0);
      _on_paused(player);
      break;
    default: break;
  }
  return player_controlbar_update_force(player);
}

// Expects player->play_window to exist. Resets video_kind to 0, so events from here on go to the
// main-video handler. The load passes a struct instead of seconds and therefore bypasses
// player_playwnd_send; the observer is told here instead. The block stays owned by this function
// and is freed once the command returns.
int32 _send_load(PLAYER *player, const char *url, int32 task_id, const MEDIA_SOURCE *source) {
  void *object = nullptr;
  if (sd_calloc(sizeof(VRN_LOAD_INFO), &object) != 0) return -1;
  auto *info = static_cast<VRN_LOAD_INFO *>(object);
  snprintf(info->url, sizeof info->url, "%s", url);
  info->download_task_id = task_id;
  if (source != nullptr) info->source = *source;
  player->video_kind = 0;
  VRN_PLAYER *vrn = player->play_window->vrn_player;
  if (g_observer != nullptr) g_observer(vrn, VRN_CMD_LOAD, 0, g_observer_user);
  const int32 ret = vrn_send_cmd(vrn, VRN_CMD_LOAD, info);
  sd_free(info);
  player->finished = 0;
  return ret;
}

// Loads of a download task and of an engine task's file: a fresh play window, then the load.
int32 _load_task(PLAYER *player, const char *url, int32 task_id) {
  if (player->play_window != nullptr) player_playwnd_destroy(player->play_window);
  player->play_window = player_playwnd_create(player);
  if (player->play_window == nullptr) return -1;
  player_set_control_visible(player, 1);
  return _send_load(player, url, task_id, nullptr);
}

// The subtitle threads' results, carried to the main thread.
struct MatchPost {
  uint32 serial;
  OXA_SUBTITLE_MATCH match;
};
struct LoadPost {
  uint32 serial;
  int32 result;
};

void _apply_load(void *arg) {
  auto *post = static_cast<LoadPost *>(arg);
  PLAYER *player = _player_holding(post->serial);
  if (player != nullptr) player_process_subtitle_start_result_func(player->play_window->vrn_player, post->result);
  sd_free(post);
}

// On the loading thread.
void _on_subtitle_loaded(void *user, int32 result, const char *) {
  const uint32 serial = _live_serial_of(static_cast<VRN_PLAYER *>(user));
  void *object = nullptr;
  if (serial == 0 || sd_malloc(sizeof(LoadPost), &object) != 0) return;
  auto *post = static_cast<LoadPost *>(object);
  *post = {serial, result};
  if (host_post_closure(_apply_load, post) != 0) sd_free(post);
}

void _apply_match(void *arg) {
  auto *post = static_cast<MatchPost *>(arg);
  PLAYER *player = _player_holding(post->serial);
  if (player == nullptr) {
    sd_free(post);
    return;
  }
  VRN_PLAYER *vrn = player->play_window->vrn_player;
  // Allocated once and reused by later matches. If the allocation fails, the subtitle choice below
  // still works, because it reads from the posted block.
  if (g_match == nullptr) {
    void *object = nullptr;
    if (sd_malloc(sizeof(OXA_SUBTITLE_MATCH), &object) == 0) g_match = static_cast<OXA_SUBTITLE_MATCH *>(object);
  }
  if (g_match != nullptr) *g_match = post->match;
  const OXA_SUBTITLE_MATCH &m = post->match;
  // A subtitle starts by itself only when the matches are of one kind and its setting is on. With
  // 2 local and 0 online the first local file is loaded; with 2 local and 1 online nothing is
  // started, and the match merely stays available through player_playwnd_last_match.
  if (_setting("SubTitleLoadThroughLocalKey") > 0 && m.online_count == 0 && m.local_count > 0) {
    vrn_start_subtitle(vrn, OXA_SUBTITLE_LOCAL_FILE, m.local[0], _on_subtitle_loaded);
  } else if (_setting("SubTitleLoadThroughNetworkKey") > 0 && m.online_count > 0 && m.local_count == 0) {
    vrn_start_subtitle(vrn, OXA_SUBTITLE_ONLINE_ENTRY, m.online[0].local_name, _on_subtitle_loaded);
  }
  sd_free(post);
}

}  // namespace

// Returns a window owned by the caller, or null with nothing left behind. The core player's user
// data, both callbacks and the key handler all carry the player, so the record must outlive the
// window or close it first.
PLAYER_PLAYWND *player_playwnd_create(PLAYER *player) {
  if (player == nullptr) return nullptr;
  void *object = nullptr;
  if (sd_calloc(sizeof(PLAYER_PLAYWND), &object) != 0) return nullptr;
  auto *wnd = static_cast<PLAYER_PLAYWND *>(object);
  const SD_RECT rect = player_get_table()[PLAYER_VIDEO_ENTRY];
  VRN_PLAYER *vrn = vrn_create_player(&rect);
  if (vrn == nullptr) {
    sd_free(wnd);
    return nullptr;
  }
  wnd->vrn_player = vrn;
  vrn_set_user_data(vrn, player);
  WIDGET *video = vrn_get_video_window(vrn);
  connect_event(video, EVENT_LBUTTONDBLCLK, video, _on_double_tap, 0);
  // One-finger horizontal swipes seek; two-finger swipes do nothing.
  if (_setting("PlayerMultitouchSupportKey") != 0) {
    connect_event(video, EVENT_SWIPE_LEFT, video, _on_swipe_left, 0);
    connect_event(video, EVENT_SWIPE_RIGHT, video, _on_swipe_right, 0);
  }
  vrn_set_error_notify_callback(vrn, _on_error, player);
  vrn_set_event_notify_callback(vrn, _on_event, player);
  // 2 means no PLAYING event seen yet; _on_playing counts it down and player_playwnd_load_source
  // may set it to 0.
  wnd->first_load = 2;
  set_window_video_size_mode(video, player->video_size_mode);
  host_input_add_key_handler(_on_key, player);
  std::lock_guard<std::mutex> lock(g_live_lock);
  g_live_vrn = vrn;
  // Skips 0 when the counter wraps, because 0 stands for "not live": after 4294967295 the
  // increment gives 0 and the second one makes it 1.
  g_live_serial = ++g_next_serial == 0 ? ++g_next_serial : g_next_serial;
  return wnd;
}

// May be called again on a closed window, since vrn_player is null by then. The record itself
// stays allocated; player_playwnd_destroy frees it.
int32 player_playwnd_close(PLAYER_PLAYWND *wnd) {
  if (wnd == nullptr) return -1;
  if (wnd->vrn_player != nullptr) {
    // Has to come before the user data is cleared, as the handler is removed by the same player
    // pointer it was registered with.
    host_input_remove_key_handler(_on_key, vrn_get_user_data(wnd->vrn_player));
    {
      std::lock_guard<std::mutex> lock(g_live_lock);
      // Retires the serial before the core player is closed, so subtitle callbacks still running
      // during the close find no live player and post nothing.
      if (g_live_vrn == wnd->vrn_player) g_live_vrn = nullptr;
    }
    // The closed core player reports on (its closing, event 3) after this record and maybe the
    // player are gone: nothing of it reaches them.
    vrn_set_event_notify_callback(wnd->vrn_player, nullptr, nullptr);
    vrn_set_error_notify_callback(wnd->vrn_player, nullptr, nullptr);
    vrn_set_user_data(wnd->vrn_player, nullptr);
    if (g_match != nullptr) {
      sd_free(g_match);
      g_match = nullptr;
    }
    vrn_close_player(wnd->vrn_player);
  }
  wnd->vrn_player = nullptr;
  return 0;
}

int32 player_playwnd_destroy(PLAYER_PLAYWND *wnd) {
  if (wnd == nullptr) return -1;
  player_playwnd_close(wnd);
  return sd_free(wnd);
}

VRN_PLAYER *player_playwnd_get_vrn_player(PLAYER_PLAYWND *wnd) { return wnd != nullptr ? wnd->vrn_player : nullptr; }

int32 player_playwnd_is_first_load(PLAYER_PLAYWND *wnd) { return wnd != nullptr ? wnd->first_load : -1; }

int32 player_playwnd_load_url(PLAYER *player, const char *text) { return player_playwnd_load_source(player, text, nullptr); }

// Replaces the current play window and loads the address into a new one. The result is the load
// command's own code, except when no window could be created: that returns 0 and leaves a retry to
// the reload timer.
int32 player_playwnd_load_source(PLAYER *player, const char *text, const MEDIA_SOURCE *source) {
  g_current_player = player;
  if (text == nullptr || player == nullptr) return -1;
  if (player->play_window != nullptr) {
    player_playwnd_destroy(player->play_window);
    player->play_window = nullptr;
  }
  player_background_stop_reload_timer(player);
  player->play_window = player_playwnd_create(player);
  if (player->play_window == nullptr) {
    // Keeps the address for the retry. The pointer test is needed because callers may pass
    // player->path itself, and snprintf must not copy a buffer onto itself.
    if (text != player->path) snprintf(player->path, sizeof player->path, "%s", text);
    player_background_start_reload_timer(player);
    return 0;
  }
  player_set_control_visible(player, 1);
  if (player->online == 1) {
    // Only the first online load of an activation goes through the full first_load countdown;
    // later ones start at 0, so their first PLAYING event already hides the buffer bar. Local
    // files need no buffer bar, so it is destroyed.
    if (player->first_activation) player->first_activation = 0;
    else player->play_window->first_load = 0;
    player_buffer_bar_set_visible(player, 1);
  } else if (player->buffer_bar != nullptr) {
    player_buffer_bar_destroy(player->buffer_bar);
    player->buffer_bar = nullptr;
  }
  const int32 ret = _send_load(player, text, 0, source);
  player_background_update_timer(player);
  player_set_control_visible(player, 1);
  return ret;
}

int32 player_playwnd_load_task_id(PLAYER *player, int32 task_id) {
  if (player == nullptr) return -1;
  const char *url = ecm_get_task_url(ECM_TASK_ID(task_id));
  if (url == nullptr) return -1;
  char copy[VRN_URL_MAX];
  // The address is copied out of the task manager before the old play window is torn down and the
  // load begins.
  snprintf(copy, sizeof copy, "%s", url);
  return _load_task(player, copy, task_id);
}

int32 player_playwnd_load_vlib(PLAYER *player, int32 engine_task) {
  if (player == nullptr) return -1;
  ECM_TASK_INFO info{};
  if (ecm_get_task_info(ECM_TASK_ID(engine_task), &info) != 0) return -1;
  char url[VRN_URL_MAX];
  const size_t folder = strnlen(info._file_path, sizeof info._file_path);
  snprintf(url, sizeof url, "%.*s%s", int(folder > 0 ? folder - 1 : 0), info._file_path, info._file_name);
  return _load_task(player, url, engine_task);
}

// video_kind selects the handler: 1 for adverts, 0 for the main video; any other value is returned
// as it is and the event is ignored. A pending high-level window is created before the main
// video's event is handled.
int32 player_on_vrn_event_handle(int32 event, VRN_PLAYER *vrn, PLAYER *player) {
  if (player == nullptr) return -1;
  if (player->video_kind == 1) return _ad_handler(event, vrn, player);
  if (player->video_kind != 0) return player->video_kind;
  if (player->high_level_pending) player_33_create_high_level_wnd(player);
  return _main_video_handler(event, vrn, player);
}

// An error of a core player that is no longer in the play window is ignored with 0. Otherwise the
// message box gets player_callback_msg_wnd_exit as its callback, so answering it leaves the
// player.
int32 player_on_vrn_error_handle(VRN_PLAYER *vrn, int32 code, PLAYER *player) {
  if (player == nullptr || player->play_window == nullptr) return -1;
  if (vrn != player->play_window->vrn_player) return 0;
  const char *text = code == PLAYER_ERROR_DOWNLOAD      ? "下载文件失败"
                     : code == PLAYER_ERROR_UNSUPPORTED ? "打开文件失败:该文件类型不支持播放"
                                                        : "打开失败";
  return app_common_show_msg_wnd("提示", text, 1, player_callback_msg_wnd_exit, kOkLabel, player, 1);
}

// Only accepted seeks move the time mark, so steady swiping still gets through: after a seek at
// 1000, one at 1500 is dropped and one at 1501 is sent. Marking seek_in_progress before the
// command keeps the buffering it causes out of the slow-network count.
int32 player_vrn_send_cmd(VRN_PLAYER *vrn, int32, int32 seconds) {
  uint32 now = 0;
  sd_time_ms(&now);
  if (g_seek_taken && uint32(now - g_last_seek_ms) <= uint32(PLAYER_SEEK_THROTTLE_MS)) return 0;
  g_seek_taken = true;
  g_last_seek_ms = now;
  auto *player = static_cast<PLAYER *>(vrn_get_user_data(vrn));
  if (player != nullptr && player->background != nullptr) player->background->seek_in_progress = 1;
  return player_playwnd_send(vrn, VRN_CMD_SEEK, seconds);
}

int32 player_playwnd_seek_back(PLAYER *player) {
  if (player == nullptr || player->play_window == nullptr || player->video_kind == 1) return -1;
  const int32 p = player->play_window->video_info.position;
  // Near the beginning the target is 0 and never negative: from 40 it goes to 25, from 16 to 1,
  // and from 15 to 0.
  const int32 ret = player_vrn_send_cmd(player->play_window->vrn_player, 0, p < PLAYER_SWIPE_MIN_S ? 0 : p - PLAYER_SWIPE_STEP_S);
  player_background_update_timer(player);
  return ret;
}

int32 player_playwnd_seek_forward(PLAYER *player) {
  if (player == nullptr || player->play_window == nullptr || player->video_kind == 1) return -1;
  const VRN_VIDEO_INFO &info = player->play_window->video_info;
  int32 ret = 0;
  // Seeks only with at least 16 seconds left, so a step of 15 stops short of the end: with length
  // 100, position 84 goes to 99, while 85 sends nothing and returns 0. The subtraction is done in
  // 64 bits so it cannot overflow.
  if (int64(info.length) - info.position >= PLAYER_SWIPE_MIN_S) {
    ret = player_vrn_send_cmd(player->play_window->vrn_player, 0, info.position + PLAYER_SWIPE_STEP_S);
  }
  player_background_update_timer(player);
  return ret;
}

int32 player_playwnd_on_click_event(PLAYER *player) {
  if (player == nullptr || player->play_window == nullptr) return -1;
  // Until the first load has settled, a tap can only show the controls. After that it toggles
  // them, and the background timer is added when they appear and removed when they are hidden.
  if (player->play_window->first_load != 0) return player_set_control_visible(player, 1);
  PLAYER_BACKGROUND *bg = player->background;
  // The first tap replaces the timed first hiding: the timer is stopped and the mark set, so
  // _on_playing does not start it again.
  if (bg != nullptr && !bg->first_hide_done) {
    player_background_stop_3s_timer(bg);
    bg->first_hide_done = 1;
  }
  if (player->play_window->controls_visible) {
    player_set_control_visible(player, 0);
    player_background_remove_timer(bg);
  } else {
    player_set_control_visible(player, 1);
    player_background_add_timer(bg);
  }
  return 0;
}

int32 player_playwnd_set_video_logo(VRN_PLAYER *, int32, int32) { return 0; }

// Gives back the controls for the main video, counts the advert and loads main_url. The address is
// copied to the stack first, so the load does not read from the record it is changing.
int32 player_after_ads_finish(PLAYER *player) {
  if (player == nullptr) return -1;
  if (player->head_bar != nullptr) player_headbar_set_save_btn_enable(player->head_bar, player->save_enabled);
  player_controlbar_videotypebtn_enable(player, 1);
  player_controlbar_set_enable(player, 1);
  player->ad_count += 1;
  char url[PLAYER_TEXT_SIZE];
  snprintf(url, sizeof url, "%s", player->main_url);
  return player_playwnd_load_url(player, url);
}

int32 player_enter_normal_video_play(PLAYER *player) { return player_after_ads_finish(player); }

int32 player_stop_zhengpian_vod_when_ad(PLAYER *player) {
  if (player == nullptr) return -1;
  // The VOD task calls of the task manager are not there yet: there is no task to stop.
  player->main_vod_task = 0;
  return -1;
}

int32 player_callback_msg_wnd_exit(int32, void *player) {
  return player_call_to_leave_final(static_cast<PLAYER *>(player));
}

// Runs for the core's match search and works on a full copy of the match, so the main thread never
// reads the caller's block. The copy belongs to _apply_match once posted and is freed here if
// posting fails.
void player_process_subtitle_get_match_path_func(OXA_SUBTITLE_MATCH *match) {
  if (match == nullptr) return;
  const uint32 serial = _live_serial_of(static_cast<VRN_PLAYER *>(match->user));
  if (serial == 0) return;
  void *object = nullptr;
  if (sd_malloc(sizeof(MatchPost), &object) != 0) return;
  auto *post = static_cast<MatchPost *>(object);
  post->serial = serial;
  post->match = *match;
  if (host_post_closure(_apply_match, post) != 0) sd_free(post);
}

const OXA_SUBTITLE_MATCH *player_playwnd_last_match(void) { return g_match; }

// A failed load is swallowed with 0 and leaves subtitle_available as it was. On success the
// attributes are applied again, now for the loaded subtitle.
int32 player_process_subtitle_start_result_func(VRN_PLAYER *vrn, int32 result) {
  if (vrn == nullptr || result != 0) return 0;
  vrn->subtitle_available = 1;
  return player_playwnd_set_subtitle_attribute(vrn);
}

// Settings 0..6 index the table; anything outside, negative values included, gives the same colour
// as setting 0.
uint32 player_subtitle_color(int32 setting) {
  static const uint32 kColors[] = {0xFFFFFFFF, 0x010101FF, 0x7F7F7FFF, 0xFF0000FF, 0xFFFF00FF, 0x0000FFFF, 0x00FF00FF};
  return setting >= 0 && setting <= 6 ? kColors[setting] : 0xFFFFFFFF;
}

const char *player_subtitle_font(int32 setting) {
  switch (setting) {
    case 1: return "Helvetica-Bold";
    case 2: return "Helvetica-Oblique";
    default: return "Helvetica";
  }
}

int32 player_playwnd_set_subtitle_attribute(VRN_PLAYER *vrn) {
  if (vrn == nullptr) return -1;
  const int32 sx = get_display_x_scale(), sy = get_display_y_scale();
  const int32 size = _setting("UIFontSizeKey"), type = _setting("UIFontTypeKey");
  VRN_SUBTITLE_ATTRIBUTE attribute{};
  attribute.width = 480 * sx;
  attribute.height = 100 * sy;
  attribute.color = player_subtitle_color(_setting("UIFontColorKey"));
  snprintf(attribute.font_name, sizeof attribute.font_name, "%s", player_subtitle_font(type));
  // Integer arithmetic, multiplied before halving: scale 2 with size 15 gives 15, while scale 1
  // with size 15 gives 7.
  attribute.font_size = sx * size / 2;
  vrn_set_subtitle_attribute(vrn, &attribute);
  const SD_RECT &rect = player_get_table()[PLAYER_SUBTITLE_ENTRY];
  vrn->subtitle_pic_width = attribute.width;
  vrn->subtitle_pic_height = attribute.height;
  vrn->subtitle_left = rect.left;
  vrn->subtitle_right = rect.right;
  vrn->subtitle_top = _setting("UISubtitleYPositionKey");
  // The top comes from the user's setting and only the height from the table: with a top of 250
  // and a table entry 40 high, the bottom is 290.
  vrn->subtitle_bottom = vrn->subtitle_top + (rect.bottom - rect.top);
  vrn->font_type = type;
  vrn->font_size = size;
  vrn->font_color = attribute.color;
  return 0;
}

PLAYER *player_playwnd_current_player(void) { return g_current_player; }

// Compares first, so a record going away does not clear the mark of another player that has loaded
// since.
void player_playwnd_forget_player(PLAYER *player) {
  if (g_current_player == player) g_current_player = nullptr;
}

// Blocks until the decoder count reads 0, polling about every millisecond. The loop is run in
// between because closures posted to the main thread need it; the core's objects are released only
// after the wait.
void player_playwnd_settle_core(void) {
  while (g_dec_task_is_running.load() != 0) {
    if (host_loop_is_up()) host_run_until_idle(nullptr);
    usleep(1000);
  }
  oxa_obj_uninit();
}

void player_playwnd_set_command_observer(PLAYER_COMMAND_OBSERVER observer, void *user) {
  g_observer = observer;
  g_observer_user = user;
}

// Sends a command whose only parameter is a number, packed into the pointer argument. The observer
// is called first, so it sees the command even if the core refuses it.
int32 player_playwnd_send(VRN_PLAYER *vrn, int32 cmd, int32 seconds) {
  if (g_observer != nullptr) g_observer(vrn, cmd, seconds, g_observer_user);
  return vrn_send_cmd(vrn, cmd, eui_int_param(seconds));
}

void player_playwnd_reset_seek_mark(void) {
  g_seek_taken = false;
  g_last_seek_ms = 0;
}
