// The player control core: the handle's life, its commands gated by the player state, engine
// states and codes mapped to player states, events and errors on the creating thread.
#include "player/control/vrn_core.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "host/core/host_loop.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "player/control/vrn_internal.h"
#include "player/input/net_download.h"
#include "taskman/ecm_interface.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/resource/resource_path.h"
#include "ui/video/video_window.h"
#include "ui/window/window.h"

namespace {

// Drives one player object over an engine handle: commands enter through vrn_send_cmd, are checked
// against the player state and go to the engine, which reports back through state callbacks. A
// report on another thread is copied into a window event, so it changes the player only on the
// thread that created it. Closing has two halves: vrn_close_player, or a load on a player already
// loaded, asks the engine to close, and the engine's closed report leads to _finish_close, which
// frees the player. The audio service is touched here only under audio_lock.
constexpr const char *kVolumeKey = "vrn.volume";
// Opening too: a download that fails before the media opened is told in that state, and its code
// must reach the window before the open failure that follows it.
constexpr int32 kNotifiedStates[] = {2, OXA_STATE_OPENED, OXA_STATE_PLAYING, OXA_STATE_PAUSED, OXA_STATE_STOPPED,
                                     OXA_STATE_BUFFERING, OXA_STATE_CLOSING, OXA_STATE_SEEKING, OXA_STATE_CLOSED,
                                     OXA_STATE_OPENING};

std::atomic<VRN_VIDEO_LOGO_HOOK> g_logo_hook{nullptr};

// The block comes from sd_calloc with the object built in place, so the destructor has to be run
// by hand before the block goes back to the pool.
void _free_player(VRN_PLAYER *player) {
  player->~VRN_PLAYER();
  sd_free(player);
}

bool _on_ui_thread(const VRN_PLAYER *player) {
  return eui_thread_equal(eui_get_thread_id(), player->ui_thread) != 0;
}

void _event(VRN_PLAYER *player, int32 event) {
  if (player->event_callback) player->event_callback(event, player, player->event_user);
}

void _set_state(VRN_PLAYER *player, int32 state) {
  player->state = state;
  _event(player, VRN_EVENT_STATE_CHANGED);
}

int32 _clamp_volume(int32 volume) { return volume < 0 ? 0 : (volume > 100 ? 100 : volume); }

// A copy of the record, from the platform pool, posted to the play window; the event owns it.
// Without memory the notification is dropped.
void _post_record(VRN_PLAYER *player, int32 event_id, const void *record, uint32 size) {
  void *copy = nullptr;
  if (sd_malloc(size, &copy) != 0 || !copy) return;
  memcpy(copy, record, size);
  EVENT *event = create_event(player->video_window, event_id, copy, vrn_free_notify_record);
  if (!event) {
    vrn_free_notify_record(copy);
    return;
  }
  // Refused only when no framework runs: the event, and with it the copy, was not taken.
  if (post_event(event) != 0) destroy_event(event);
}

// The window gets its shape and rectangles, and the logo hook runs, before the state becomes
// opened, so a listener told of the change finds the picture already laid out. The audio service
// is optional: without one, the sound settings are skipped.
void _on_opened(VRN_PLAYER *player) {
  int32 width = 0, height = 0;
  oxa_obj_get_video_height(player->engine, &height);
  oxa_obj_get_video_width(player->engine, &width);
  const SD_RECT source{0, 0, width, height};
  OXA_PICTURE_SHAPE shape{1, 1, 0};
  oxa_obj_get_video_shape(player->engine, &shape);
  set_window_video_shape(player->video_window, shape.sar_num, shape.sar_den, shape.turn);
  set_window_video_rect(player->video_window, &player->video_rect, &source);
  // Loaded once into a local, so a hook reset to null between the test and the call is not called
  // through a null pointer.
  if (VRN_VIDEO_LOGO_HOOK hook = g_logo_hook.load()) hook(player, width, height);
  _set_state(player, VRN_STATE_OPENED);
  player->opened = 1;
  int32 rate = 0, channels = 0;
  oxa_obj_get_audio_sample_rate(player->engine, &rate);
  oxa_obj_get_audio_num_of_channels(player->engine, &channels);
  std::lock_guard<std::mutex> guard(player->audio_lock);
  if (!player->audio) return;
  set_audio_service_samplerate(player->audio, rate);
  set_audio_service_channels(player->audio, channels);
  set_audio_service_volume(player->audio, player->muted ? 0 : player->volume);
}

// The destroyed event goes out while the player still exists, so its listener can read the user
// data and the stored url. The pointer is dead once that callback returns.
void _finish_close(void *arg) {
  VRN_PLAYER *player = static_cast<VRN_PLAYER *>(arg);
  vrn_close_play_wnd(player->video_window);
  player->video_window = nullptr;
  _event(player, VRN_EVENT_DESTROYED);
  _free_player(player);
}

// Closing the window inside the dispatch of its own event would take the window manager's lock
// under the dispatcher's, the reverse of the framework's order: the rest runs on the next pass.
void _on_closed(VRN_PLAYER *player) {
  // Render callbacks were registered for this player, so they are removed before the closure that
  // frees it is posted.
  oxa_obj_clear_all_render_callback_function(player->engine);
  if (host_post_closure(_finish_close, player) != SUCCESS) _finish_close(player);
}

void _on_engine_state(VRN_PLAYER *player, int32 new_state) {
  switch (new_state) {
    case OXA_STATE_OPENED:
      _on_opened(player);
      break;
    case OXA_STATE_PLAYING:
      _set_state(player, VRN_STATE_PLAYING);
      break;
    case OXA_STATE_PAUSED:
      _set_state(player, VRN_STATE_PAUSED);
      break;
    case OXA_STATE_CLOSING:
      _set_state(player, VRN_STATE_CLOSING);
      break;
    case OXA_STATE_BUFFERING:
      // Remembers what buffering interrupted; _play and _pause overwrite it when the user changes
      // their mind meanwhile, and vrn_get_old_state hands it out.
      player->state_before_buffering = player->state;
      _set_state(player, VRN_STATE_BUFFERING);
      break;
    case OXA_STATE_CLOSED:
      _on_closed(player);
      break;
    // States without a case, such as opening and seeking, change nothing when the code is normal.
    // They are registered for the other codes they can carry, which are handled before this switch
    // is reached.
    default:
      break;
  }
}

// The request's texts must end inside their fields: the engine reads them as C strings.
bool _load_request_fits(const VRN_LOAD_INFO *info) {
  return memchr(info->url, 0, sizeof info->url) && memchr(info->name, 0, sizeof info->name);
}

// A request that is null or has an unterminated text is refused before anything is stored. On a
// player already loaded, the request is only kept and the engine told to close; the kept fields
// stay readable until the player is freed. A further request during closing just replaces them, so
// the last one wins.
int32 _load(VRN_PLAYER *player, const VRN_LOAD_INFO *info) {
  if (!info || !_load_request_fits(info)) return -1;
  player->by_cid = info->by_cid;
  memcpy(player->url, info->url, sizeof player->url);
  memcpy(player->name, info->name, sizeof player->name);
  player->download_task_id = info->download_task_id;
  if (player->closing) return 0;
  if (player->loaded) {
    player->closing = 1;
    vrn_stop_render(player->video_window);
    oxa_obj_close(player->engine);
    return 0;
  }
  _set_state(player, VRN_STATE_LOADING);
  int32 result;
  if (info->download_task_id != 0) {
    uint8 descriptor[OXA_DOWNLOAD_TASK_BYTES] = {};
    // The copy stops one byte short of the field, and the descriptor starts zeroed, so the url
    // stays terminated even when it has to be cut.
    memcpy(descriptor + OXA_DOWNLOAD_TASK_URL, player->url, strnlen(player->url, OXA_DOWNLOAD_TASK_URL_BYTES - 1));
    uint32 id = static_cast<uint32>(info->download_task_id);
    // Writes the id lowest byte first whatever the host's byte order: 0x01020304 is stored as 04
    // 03 02 01.
    for (int32 i = 0; i < 4; i++) descriptor[OXA_DOWNLOAD_TASK_ID + i] = static_cast<uint8>(id >> (8 * i));
    result = oxa_obj_load_by_movie_info(player->engine, descriptor);
  } else {
    // A source record decided by the caller is passed on as it is; only without one does the
    // engine derive it from the url.
    result = info->source.kind != MEDIA_SOURCE_NONE ? oxa_obj_load_source(player->engine, player->url, &info->source)
                                                    : oxa_obj_load(player->engine, player->url);
  }
  // loaded is still 0 here, so a later load tries the same engine again instead of taking the
  // closing path.
  if (result != 0) return result;
  oxa_obj_set_source_type(player->engine, info->source_type);
  player->loaded = 1;
  return 0;
}

// While buffering, play is accepted and noted as the state to return to, and the engine gets the
// command too. Otherwise only a paused or opened player may start; one already playing answers -1.
int32 _play(VRN_PLAYER *player) {
  if (player->state == VRN_STATE_BUFFERING) {
    player->state_before_buffering = VRN_STATE_PLAYING;
  } else if (player->state != VRN_STATE_PAUSED && player->state != VRN_STATE_OPENED) {
    return -1;
  }
  return oxa_obj_play(player->engine);
}

int32 _pause(VRN_PLAYER *player) {
  if (player->state == VRN_STATE_BUFFERING) {
    player->state_before_buffering = VRN_STATE_PAUSED;
  } else if (player->state != VRN_STATE_PLAYING) {
    return -1;
  }
  return oxa_obj_pause(player->engine);
}

int32 _seek(VRN_PLAYER *player, int32 seconds) {
  // A range test on the numeric order of the states: renumbering them, or adding one between
  // buffering and paused, changes when seeking is allowed.
  if (player->state < VRN_STATE_BUFFERING || player->state > VRN_STATE_PAUSED) return -1;
  oxa_obj_seek(player->engine, seconds);
  return 0;
}

void _set_volume(VRN_PLAYER *player, int32 volume) {
  std::lock_guard<std::mutex> guard(player->audio_lock);
  player->volume = _clamp_volume(volume);
  if (player->audio) set_audio_service_volume(player->audio, player->volume);
}

void _set_mute(VRN_PLAYER *player, int32 on) {
  std::lock_guard<std::mutex> guard(player->audio_lock);
  // Only exactly 1 mutes; any other value unmutes. The stored volume is left alone, so a player at
  // 60 sends 0 while muted and 60 again afterwards.
  player->muted = on == 1 ? 1 : 0;
  if (player->audio) set_audio_service_volume(player->audio, player->muted ? 0 : player->volume);
}

}  // namespace

void vrn_set_video_logo_hook(VRN_VIDEO_LOGO_HOOK hook) { g_logo_hook.store(hook); }

int32 vrn_init() {
  oxa_obj_init(get_temporary_path());
  return 0;
}

// The calling thread becomes the one on which engine reports are handled, so it must be the thread
// that dispatches the play window's events. The engine object is made first because it can fail
// without leaving a window behind.
VRN_PLAYER *vrn_create_player(const SD_RECT *video_rect) {
  if (!video_rect) return nullptr;
  void *block = nullptr;
  if (sd_calloc(sizeof(VRN_PLAYER), &block) != 0 || !block) return nullptr;
  VRN_PLAYER *player = new (block) VRN_PLAYER();
  int32 engine = 0;
  if (oxa_obj_creat(&engine) != 0) {
    _free_player(player);
    return nullptr;
  }
  player->engine = engine;
  player->video_rect = *video_rect;
  player->state = VRN_STATE_LOADING;
  player->ui_thread = eui_get_thread_id();
  player->video_window = vrn_create_play_wnd(player);
  if (!player->video_window) {
    // No callback is registered yet, so the closing engine has no pointer to the player freed on
    // the next line.
    oxa_obj_close(player->engine);
    _free_player(player);
    return nullptr;
  }
  int32 volume = 100;
  ecm_settings_get_int_item(kVolumeKey, &volume);
  // The stored setting may hold any integer, so it is brought into 0 to 100 like a volume command:
  // 130 becomes 100 and -5 becomes 0.
  player->volume = _clamp_volume(volume);
  for (int32 state : kNotifiedStates)
    oxa_obj_set_state_change_callback_function(player->engine, state, vrn_oxa_state_change_notify, player);
  // Callbacks are registered last, when the window, thread id and volume they may need are in
  // place; a report from another thread is posted to that window.
  vrn_register_render_handlers(player);
  oxa_obj_set_transloading_notify_func(player->engine, vrn_oxa_transloading_notify, player);
  return player;
}

// Only starts the close. The player is not freed here, so the caller may still receive events for
// it until the destroyed event.
int32 vrn_close_player(VRN_PLAYER *player) {
  if (!player) return -1;
  ecm_settings_set_int_item(kVolumeKey, player->volume);
  player->closing = 1;
  player->destroy_requested = 1;
  vrn_stop_render(player->video_window);
  close_window(player->video_window);
  if (player->engine != 0) oxa_obj_close(player->engine);
  // Zero marks the engine as already told to close, so the test above skips it on another call.
  player->engine = 0;
  return 0;
}

// What argument means depends on the command: load takes a VRN_LOAD_INFO pointer, seek, volume and
// mute take an integer carried in the pointer, and play and pause ignore it. An unknown command is
// ignored and answers 0.
int32 vrn_send_cmd(VRN_PLAYER *player, int32 cmd, void *argument) {
  if (!player) return -1;
  switch (cmd) {
    case VRN_CMD_LOAD:
      return _load(player, static_cast<const VRN_LOAD_INFO *>(argument));
    case VRN_CMD_PLAY:
      return _play(player);
    case VRN_CMD_PAUSE:
      return _pause(player);
    case VRN_CMD_SEEK:
      return _seek(player, eui_param_int(argument));
    case VRN_CMD_VOLUME:
      _set_volume(player, eui_param_int(argument));
      return 0;
    case VRN_CMD_MUTE:
      _set_mute(player, eui_param_int(argument));
      return 0;
    default:
      return 0;
  }
}

int32 vrn_set_error_notify_callback(VRN_PLAYER *player, VRN_ERROR_CALLBACK function, void *user) {
  if (!player) return -1;
  player->error_callback = function;
  player->error_user = user;
  return 0;
}

int32 vrn_set_event_notify_callback(VRN_PLAYER *player, VRN_EVENT_CALLBACK function, void *user) {
  if (!player) return -1;
  player->event_callback = function;
  player->event_user = user;
  return 0;
}

int32 vrn_set_user_data(VRN_PLAYER *player, void *data) {
  if (!player) return -1;
  player->user_data = data;
  return 0;
}

void *vrn_get_user_data(VRN_PLAYER *player) { return player ? player->user_data : nullptr; }
int32 vrn_get_state(VRN_PLAYER *player) { return player ? player->state : -1; }
int32 vrn_get_old_state(VRN_PLAYER *player) { return player ? player->state_before_buffering : -1; }
WIDGET *vrn_get_video_window(VRN_PLAYER *player) { return player ? player->video_window : nullptr; }

int32 vrn_get_video_info(VRN_PLAYER *player, VRN_VIDEO_INFO *info) {
  if (!player || !info) return -1;
  // This field is filled by vrn_get_downloaded_keytimes_by_sec, not here, so it is carried over
  // the memset. The caller must therefore initialise it before the first call.
  const int64 downloaded = info->downloaded_play_time;
  memset(info, 0, sizeof *info);
  info->downloaded_play_time = downloaded;
  memcpy(info->url, player->url, sizeof info->url);
  int64 length = 0, position = 0, size = 0;
  oxa_obj_get_file_len_by_second(player->engine, &length);
  oxa_obj_get_play_pos_by_second(player->engine, &position);
  oxa_obj_get_download_rate_by_kbits_per_sec(player->engine, &info->download_rate);
  oxa_obj_get_buffered_percents(player->engine, &info->buffered_percent);
  oxa_obj_get_file_size(player->engine, &size);
  oxa_obj_get_video_height(player->engine, &info->height);
  oxa_obj_get_video_width(player->engine, &info->width);
  info->length = static_cast<int32>(length);
  info->position = static_cast<int32>(position);
  info->file_size = size;
  return 0;
}

int32 vrn_get_downloaded_keytimes_by_sec(VRN_PLAYER *player, VRN_VIDEO_INFO *info) {
  if (!player || !info) return -1;
  int64 seconds = 0;
  oxa_obj_get_downloaded_keytimes_by_sec(player->engine, &seconds);
  info->downloaded_play_time = seconds;
  return 0;
}

int32 vrn_get_error_msg(int32 code) {
  switch (code) {
    case OXA_CODE_DOWNLOAD_INTERRUPTED:
      return 5;
    case OXA_CODE_OPEN_FAILED:
      return 2;
    case 2050:
      return 3;
    case VRN_ERROR_TRANSLOADING:
      return 4;
    // Every code not listed shares message 1, including OXA_CODE_NORMAL.
    default:
      return 1;
  }
}

// The player is not used: the engine call takes no handle, so the effect is not tied to one
// player.
int32 vrn_set_play_effect(VRN_PLAYER *, const VRN_PLAY_EFFECT *effect) {
  if (!effect) return -1;
  return oxa_set_play_effect(effect);
}

// The player itself is passed as the callback's user pointer, so the callback can tell which
// player asked.
int32 vrn_find_match_file(VRN_PLAYER *player, OXA_SUBTITLE_MATCH_CALLBACK callback) {
  return player ? oxa_obj_find_match_file(player->engine, player, callback) : -1;
}

int32 vrn_start_subtitle(VRN_PLAYER *player, int32 kind, const char *path, OXA_SUBTITLE_LOAD_CALLBACK callback) {
  return player ? oxa_obj_start_subtitle(player->engine, kind, path, player, callback) : -1;
}

int32 vrn_set_subtitle_attribute(VRN_PLAYER *player, const VRN_SUBTITLE_ATTRIBUTE *attribute) {
  return player ? oxa_obj_set_subtitle_attribute(player->engine, attribute) : -1;
}

// The text is lent, not copied: it belongs to the subtitle and must not be freed by the caller.
// The answer starts as 0 with no text, and out is written whatever the engine returns.
int32 vrn_get_subtitle_info(VRN_PLAYER *player, VRN_SUBTITLE_ANSWER *out) {
  if (!player || !out) return -1;
  OXA_SUBTITLE_INFO info{0, nullptr};
  int32 result = oxa_obj_get_subtitle_info(player->engine, &info);
  *out = {info.answer, info.text};
  return result;
}

int32 vrn_get_inner_subtitle_exist(VRN_PLAYER *player) {
  return player ? oxa_obj_get_inner_subtitle_exist(player->engine) : 0;
}

// The 0 only says that both pointers were given; the engine's own result is not passed on. Unlike
// the external subtitle's text, a text given here is the caller's to free with oxa_free.
int32 vrn_get_inner_subtitle_info(VRN_PLAYER *player, OXA_INNER_SUBTITLE_INFO *out) {
  if (!player || !out) return -1;
  oxa_obj_get_inner_subtitle_info(player->engine, out);
  return 0;
}

int32 vrn_gmt_init() { return oxa_obj_gmt_init(); }
int32 vrn_gmt_uninit() { return oxa_obj_gmt_uninit(); }
int32 vrn_gmt_add_task(OXA_GMT_TASK *task) { return oxa_gmt_add_task(task); }
int32 vrn_gmt_save_picture(OXA_GMT_PICTURE *picture, const char *path) { return oxa_gmt_save_picture(picture, path); }

void vrn_oxa_state_change_notify(int32 old_state, int32 new_state, void *user, int32 code) {
  VRN_PLAYER *player = static_cast<VRN_PLAYER *>(user);
  if (!player) return;
  if (!_on_ui_thread(player)) {
    const VRN_STATE_NOTIFY record{old_state, new_state, player, code};
    _post_record(player, VRN_EVENT_STATE_NOTIFY, &record, sizeof record);
    return;
  }
  // These codes during a seek are dropped before the error path below, which would otherwise put
  // the player into the error state.
  if ((code == 1 || code == 514 || code == 515) && new_state == OXA_STATE_SEEKING) return;
  if (code == OXA_CODE_NORMAL) {
    _on_engine_state(player, new_state);
    return;
  }
  // The end of the stream is an event only: the player keeps its state, and loaded stays set, so
  // the next load goes through closing.
  if (code == OXA_CODE_END_OF_STREAM) {
    _event(player, VRN_EVENT_FINISHED);
    return;
  }
  _set_state(player, VRN_STATE_ERROR);
  // Clearing loaded lets the next load reuse this engine object directly. The state event has
  // already gone out, so the error callback finds the player in the error state.
  player->loaded = 0;
  if (player->error_callback) player->error_callback(player, code, player->error_user);
}

void vrn_oxa_transloading_notify(int32 code, void *user) {
  VRN_PLAYER *player = static_cast<VRN_PLAYER *>(user);
  if (!player) return;
  if (!_on_ui_thread(player)) {
    const VRN_TRANSLOADING_NOTIFY record{code, player};
    _post_record(player, VRN_EVENT_TRANSLOADING_NOTIFY, &record, sizeof record);
    return;
  }
  // Only code 2 is reported. The player state is left as it was, unlike an error told through the
  // state callback, but loaded is cleared in the same way.
  if (code != 2) return;
  player->loaded = 0;
  if (player->error_callback) player->error_callback(player, VRN_ERROR_TRANSLOADING, player->error_user);
}
