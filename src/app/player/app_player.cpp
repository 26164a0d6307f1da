// The player module: its record, initialisation, the three activation steps and inactivation.
#include "app/player/app_player.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/player/player_volume_wnd.h"
#include "app/player/player_headbar.h"
#include "app/player/player_controlbar.h"
#include "app/shell/app_objects.h"
#include "app/shell/app_msg_wnd.h"
#include "app/player/app_playwnd.h"
#include "app/base/app_record.h"
#include "app/shell/app_setting.h"
#include "app/shell/app_source.h"
#include "app/screens/orvel_utility.h"
#include "app/player/player_film.h"
#include "app/player/player_logic.h"
#include "app/player/player_overlays.h"
#include "app/player/player_table.h"
#include "app/base/system_event.h"
#include "catalogue/shell/catalogue_modules.h"
#include "catalogue/local/local_module.h"
#include "catalogue/data/movie_data.h"
#include "player/control/oxa_player.h"
#include "taskman/ecm_interface.h"
#include "taskman/ecm_task_types.h"
#include "ui/resource/resource_manager.h"
#include "ui/resource/resource_path.h"

namespace {

// Carries one play from activation to teardown, driven by the call table at the end. Activation
// copies the parameter into a heap block and passes it to step 2, either at once or through the
// cellular warning's callback; step 2 resets the record and builds the windows, and step 3 starts
// the source and registers the system listeners. Each step owns the block it is given and frees
// it. Inactivation saves the history, destroys the windows and drops the listeners, and also frees
// a block whose warning was not answered.
const char kResourceFile[] = "player_wnd_res.xml";
const char *const kOkLabel[] = {"确定"};

// Marks that hold for the whole run.
bool g_cellular_warned = false;
// Set once a video level came from the settings or from the player's configuration; later level
// queries then leave the caller's value alone.
bool g_level_decided = false;

// The private activation block: the player and its own copy of the parameter, whose texts point
// into fresh strings owned by the block.
struct ActivationBlock {
  // Borrowed: freeing the block leaves the record alone.
  PLAYER *player;
  PLAYER_PARAM param;
  // Owned copy, filled for downloads, files and engine tasks; null for the other sources. Kept
  // beside the parameter so that freeing needs no look at the source.
  char *name;
  char *path;
};

// The block waiting behind the cellular warning.
ActivationBlock *g_waiting_block = nullptr;

// A null text becomes an empty string, so a null result means only that memory ran out;
// _block_make relies on that to tell a missing name from a failure.
char *_dup(const char *text) {
  const size_t n = text != nullptr ? strlen(text) : 0;
  void *object = nullptr;
  if (sd_malloc(uint32(n + 1), &object) != 0) return nullptr;
  auto *copy = static_cast<char *>(object);
  if (n > 0) memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

// Accepts null and half-built blocks: the block starts zeroed, so a text that was not copied yet
// is null and is skipped.
void _block_free(ActivationBlock *block) {
  if (block == nullptr) return;
  if (block->name != nullptr) sd_free(block->name);
  if (block->path != nullptr) sd_free(block->path);
  sd_free(block);
}

const char *_name_of(const PLAYER_PARAM &param) {
  switch (param.source) {
    case PLAYER_SOURCE_DOWNLOAD: return param.data.download.name;
    case PLAYER_SOURCE_FILE_OR_URL: return param.data.file.name;
    case PLAYER_SOURCE_ENGINE_TASK: return param.data.engine_task.name;
    default: return nullptr;
  }
}

// Makes a deep copy, because the caller's texts may be gone by the time the cellular warning is
// answered. Returns null with nothing left allocated when memory runs out. A direct URL needs no
// extra strings: its address and title are arrays inside the parameter and come along with the
// plain copy.
ActivationBlock *_block_make(PLAYER *player, const PLAYER_PARAM &param) {
  void *object = nullptr;
  if (sd_calloc(sizeof(ActivationBlock), &object) != 0) return nullptr;
  auto *block = static_cast<ActivationBlock *>(object);
  block->player = player;
  block->param = param;
  const int32 source = param.source;
  const bool named = source == PLAYER_SOURCE_DOWNLOAD || source == PLAYER_SOURCE_FILE_OR_URL ||
                     source == PLAYER_SOURCE_ENGINE_TASK;
  if (named && (block->name = _dup(_name_of(param))) == nullptr) {
    _block_free(block);
    return nullptr;
  }
  if (source == PLAYER_SOURCE_FILE_OR_URL && (block->path = _dup(param.data.file.path)) == nullptr) {
    _block_free(block);
    return nullptr;
  }
  // Until here the copied parameter still points at the caller's texts; this redirects it to the
  // block's own.
  switch (source) {
    case PLAYER_SOURCE_DOWNLOAD: block->param.data.download.name = block->name; break;
    case PLAYER_SOURCE_FILE_OR_URL:
      block->param.data.file.name = block->name;
      block->param.data.file.path = block->path;
      break;
    case PLAYER_SOURCE_ENGINE_TASK: block->param.data.engine_task.name = block->name; break;
    default: break;
  }
  return block;
}

int32 _load_resources() {
  char path[256];
  const int n = snprintf(path, sizeof path, "%s%s", get_resource_path() != nullptr ? get_resource_path() : "",
                         kResourceFile);
  // snprintf returns the length it wanted, so a path that does not fit is refused instead of
  // loading a cut-off name: a folder of 240 characters plus the 18 of the file name gives 258,
  // over the 256 available.
  if (n < 0 || size_t(n) >= sizeof path) return -1;
  return load_resource_from_xmlfile(path);
}

// Scales a stored percentage to a fraction: 50 becomes 0.5. A missing key reads -1 and would give
// -0.01, so init_setting_default_value has to run first.
double _effect(const char *key) { return get_int_value(key, ORVEL_SETTING_FILE) / 100.0; }

// Every window the activation made, destroyed; each field cleared when its destroy succeeds.
template <class T>
void _drop(T *&field, int32 (*destroy)(T *)) {
  // Null fields are skipped, so this also serves an activation that stopped halfway, and a second
  // teardown does not destroy a window twice.
  if (field != nullptr && destroy(field) == 0) field = nullptr;
}

// The record is handed over as the handlers' context, so the listeners have to be removed before
// the record is destroyed.
int32 _register_listeners(PLAYER *player) {
  SYSTEM_EVENT *hub = nullptr;
  SD_CHECK(app_module_get_system_event(&hub));
  system_event_register_network(hub, player_callback_network_handler, player);
  system_event_register_volume(hub, player_callback_volume_handler, player);
  system_event_register_home_button(hub, player_callback_home_btn_press, player);
  system_event_register_lock_screen(hub, player_callback_lock_screen, player);
  system_event_register_unlock_screen(hub, player_callback_unlock_screen, player);
  return 0;
}

// Listeners are named by handler alone, without the player, so the list here must match the one in
// _register_listeners.
int32 _unregister_listeners() {
  SYSTEM_EVENT *hub = nullptr;
  SD_CHECK(app_module_get_system_event(&hub));
  system_event_unregister_network(hub, player_callback_network_handler);
  system_event_unregister_volume(hub, player_callback_volume_handler);
  system_event_unregister_home_button(hub, player_callback_home_btn_press);
  system_event_unregister_lock_screen(hub, player_callback_lock_screen);
  system_event_unregister_unlock_screen(hub, player_callback_unlock_screen);
  return 0;
}

// Used for every source except the online film; besides the save button it sets the display level,
// 0 for local plays and 2 for a direct URL.
int32 _disable_save(PLAYER *player, int32 display_level) {
  player_headbar_set_save_btn_enable(player->head_bar, 0);
  player->display_level = display_level;
  return 0;
}

// The source-specific start of step 3; -1 stops the activation before any listener.
int32 _start_by_source(PLAYER *player, const PLAYER_PARAM &param) {
  switch (param.source) {
    case PLAYER_SOURCE_ONLINE_FILM: {
      player->movie_key = param.data.film.movie_id;
      player->episode_index = param.data.film.episode_index;
      MOVIE_DATA_REQUEST request{};
      request.use_cache = 1;
      request.caller_context = player;
      request.param1 = param.data.film.movie_id;
      request.param2 = param.data.film.episode_index;
      const int32 ret = movie_data_get_episode_detail(&request, player_callback_vod_play);
      // A request that cannot be sent is handled by leaving the player, and the step still reports
      // success, so step 3 goes on to register its listeners. Otherwise the film continues in
      // player_callback_vod_play, with the player as its context.
      if (ret != 0) player_call_to_leave_unstart(player, ret);
      return 0;
    }
    case PLAYER_SOURCE_DOWNLOAD: {
      _disable_save(player, 0);
      APP_MODULE_SCHEDULER *scheduler = nullptr;
      void *local = nullptr;
      SD_CHECK(app_module_get_module_scheduler(&scheduler));
      SD_CHECK(app_module_scheduler_get_local(scheduler, &local));
      const uint32 key = uint32(param.data.download.task_key);
      const int32 parts = local_get_download_task_part_count(local, key);
      if (parts < 0) return -1;
      player->movie_key = param.data.download.task_key;
      int32 part = 0;
      // The history gives the part last played as well as the position, so it must be read before
      // the part's index is turned into a task id.
      if (player_get_local_info_from_history(param.data.download.task_key, &part, &player->resume_pos) != 0) return -1;
      uint32 task = 0;
      if (local_get_download_task_part_id_by_index(local, key, part, &task) != 0) return -1;
      player_headbar_set_text(player->head_bar, param.data.download.name, nullptr);
      player_switch_wnd_setting_for_local(player, int32(task), part, parts);
      return 0;
    }
    case PLAYER_SOURCE_FILE_OR_URL:
      _disable_save(player, 0);
      snprintf(player->path, sizeof player->path, "%s", param.data.file.path != nullptr ? param.data.file.path : "");
      player->path_source = param.data.file.source;
      // The history is looked up by the path just stored, so the path has to be filled in first.
      // The result is not checked; step 2 has already set the position to 0.
      player_get_wifi_info_from_history(player->path, &player->resume_pos);
      if (param.flag == 1 && (param.data.file.name == nullptr || param.data.file.name[0] == '\0')) {
        // An address comes without a name: the head bar shows the one it carries.
        const std::string title = app_url_title(param.data.file.path);
        player_switch_wnd_setting_for_wifi(player, param.data.file.path, title.c_str(), &player->path_source);
        return 0;
      }
      player_switch_wnd_setting_for_wifi(player, param.data.file.path, param.data.file.name, &player->path_source);
      return 0;
    case PLAYER_SOURCE_ENGINE_TASK: {
      _disable_save(player, 0);
      player->engine_task = param.data.engine_task.task_id;
      ECM_TASK_INFO info{};
      if (ecm_get_task_info(ECM_TASK_ID(player->engine_task), &info) != 0) return -1;
      // The length is bounded by the array, so a folder text that fills it without a terminator is
      // not read past its end.
      const size_t folder = strnlen(info._file_path, sizeof info._file_path);
      snprintf(player->path, sizeof player->path, "%.*s%s", int(folder > 0 ? folder - 1 : 0), info._file_path,
               info._file_name);
      player_get_wifi_info_from_history(player->path, &player->resume_pos);
      player_switch_wnd_setting_for_video_lib(player, player->engine_task, param.data.engine_task.name);
      return 0;
    }
    case PLAYER_SOURCE_DIRECT_URL: {
      _disable_save(player, 2);
      player_controlbar_playbtn_enable(player, 0);
      // The precision stops the read at the array's size, so an address without a terminator is
      // still copied correctly.
      snprintf(player->path, sizeof player->path, "%.*s", int(sizeof param.data.direct.url), param.data.direct.url);
      player->resume_pos = 0;
      // One byte more than the source array, so a title that fills it completely still keeps its
      // last character and gets a terminator.
      char title[sizeof param.data.direct.title + 1];
      snprintf(title, sizeof title, "%.*s", int(sizeof param.data.direct.title), param.data.direct.title);
      char url[PLAYER_TEXT_SIZE];
      // Passed on from a separate buffer, so the argument does not alias the player's own path.
      snprintf(url, sizeof url, "%s", player->path);
      player_switch_wnd_setting_for_wifi(player, url, title, nullptr);
      player_controlbar_videotypebtn_enable(player, 0);
      return 0;
    }
    default: return -1;
  }
}

}  // namespace

int32 player_create(PLAYER **out) { return app_record_make(out, "player_create", INVALID_ARGUMENT); }

int32 player_destroy(PLAYER *player) {
  // Comes before the record is dropped, so that the play window's code does not keep a pointer to
  // freed memory.
  player_playwnd_forget_player(player);
  return player != nullptr ? app_record_drop(player, "player_destroy", SUCCESS) : SUCCESS;
}

// Runs before any activation and settles the highest level the device can play, which later
// activations leave unchanged. A record that fails here does not get its initialised mark.
int32 player_init(PLAYER *player) {
  if (player == nullptr) return -1;
  _load_resources();
  player_get_table();
  SYSTEM_EVENT *hub = nullptr;
  SD_CHECK(app_module_get_system_event(&hub));
  system_event_register_home_button(hub, player_callback_home_btn_press, nullptr);
  player->max_level = player->display_level = 2;
  int32 capability = 0, flag = 0;
  oxa_get_cur_os_player_capability(PLAYER_CAPABILITY_QUERY, 19, 13, &capability, &flag);
  // Capability starts at 0, so a query that writes nothing is refused too. A value of 3 sets both
  // levels to 3; 0 or 5 fails.
  if (capability < 1 || capability > 4) return -1;
  player->max_level = player->display_level = capability;
  player->initialised = 1;
  return SUCCESS;
}

PLAYER *player_uninit(PLAYER *player) {
  // Shut-down during a play: the play goes first, not with the record.
  if (player != nullptr && player->active) player_inactivate(player, 0);
  return player;
}

// Success means only that the activation was begun: the results of the later steps are not passed
// on, and with the warning on screen step 2 has not run yet.
int32 player_activate(PLAYER *player, const PLAYER_PARAM *param) {
  if (player == nullptr || param == nullptr) return -1;
  app_trace("player_activate");
  ActivationBlock *block = _block_make(player, *param);
  if (block == nullptr) return -1;
  // Set before the warning can appear, so that a shut-down while it is still open goes through
  // player_inactivate and frees the waiting block.
  player->active = 1;
  system_call_reset_background(nullptr);
  // Asks only for a network play on network status 2, and once per run. If the window cannot be
  // shown, the mark stays unset, the play starts at once, and the next such play tries to warn
  // again.
  if (param->flag == 1 && system_call_get_current_network_status() == 2 && !g_cellular_warned) {
    if (app_common_show_msg_wnd("提示", "您正在使用3G网络，播放或下载影片将耗费您的3G流量！", 1, player_activate_step_2,
                                kOkLabel, block, 1) == 0) {
      g_cellular_warned = true;
      // From here the block belongs to the warning's callback; this pointer lets inactivation find
      // it if the callback does not come.
      g_waiting_block = block;
      return SUCCESS;
    }
  }
  player_activate_step_2(0, block);
  return SUCCESS;
}

// Also serves as the warning's button callback, hence the unused first argument: with a single
// button there is no choice to look at. Takes over the block.
int32 player_activate_step_2(int32, void *given) {
  auto *block = static_cast<ActivationBlock *>(given);
  if (block == nullptr) return -1;
  // The block is now being used up, so inactivation must no longer find and free it.
  if (g_waiting_block == block) g_waiting_block = nullptr;
  PLAYER *player = block->player;
  player->online = block->param.flag;
  // Loaded again for each play, because inactivation destroys the "player_wnd" resource.
  _load_resources();
  player->brightness = _effect("EffectBrightKey");
  player->contrast = _effect("EffectContrastKey");
  player->saturation = _effect("EffectSaturationKey");
  player->speed = _effect("EffectSpeedKey");
  player->high_level_pending = player->save_enabled = player->video_kind = 0;
  player->spare[0] = player->spare[1] = 0;
  player->direct_task = player->video_size_mode = player->opened = player->state_before_home = 0;
  player->cellular_pending = player->locked = player->seek_on_unlock = player->seek_on_unlock_pos = 0;
  player->first_activation = 1;
  // A starting value only: step 3 lowers it to 0 for downloads, files and engine tasks. The
  // device's limit in max_level stays as player_init found it.
  player->display_level = 2;
  player->source = block->param.source;
  player->path[0] = '\0';
  player->path_source = MEDIA_SOURCE{};
  player->movie_key = player->episode_index = player->resume_pos = 0;
  player->offer_pos = player->offer_taken = player->finished = 0;
  // The chain stops at the first window that fails. Those already made stay in the record, which
  // is still marked active, so player_inactivate can destroy them.
  const bool made = (player->background = player_background_wnd_create(player)) != nullptr &&
                    (player->buffer_back = player_fb_bg_wnd_create(player)) != nullptr &&
                    player_headbar_create(player) != nullptr &&
                    (player->control_bar = player_controlbar_create(player)) != nullptr &&
                    (player->switch_bar = player_switch_wnd_create(player)) != nullptr &&
                    (player->volume = player_volume_wnd_create(player)) != nullptr;
  if (!made) {
    _block_free(block);
    return -1;
  }
  player_controlbar_set_enable(player, 0);
  // Step 3 frees what it is given, so it gets its own block. The copy must be made before the old
  // block goes, since the parameter's texts live there. Without memory for it, step 3 does not
  // run.
  ActivationBlock *next = _block_make(player, block->param);
  _block_free(block);
  if (next != nullptr) player_activate_step_3(next);
  return -1;
}

// Each stage runs only while the earlier ones succeeded, and every path past the null check
// reaches the single free at the end. Windows made before a failure are left to player_inactivate.
int32 player_activate_step_3(void *given) {
  auto *block = static_cast<ActivationBlock *>(given);
  if (block == nullptr) return -1;
  PLAYER *player = block->player;
  int32 ret = SUCCESS;
  if (block->param.flag == 1) {
    player->buffer_bar = player_buffer_bar_create(player);
    if (player->buffer_bar == nullptr) ret = -1;
    else player_buffer_bar_set_visible(player, 1);
  } else {
    // A play without the network has no buffer bar; the null makes the teardown skip it.
    player->buffer_bar = nullptr;
  }
  if (ret == SUCCESS && (player->notice = player_notice_wnd_create(player)) == nullptr) ret = -1;
  if (ret == SUCCESS) {
    player_set_control_visible(player, 1);
    player->spare[0] = player->spare[1] = 0;
    ret = _start_by_source(player, block->param);
  }
  if (ret == SUCCESS) ret = _register_listeners(player);
  if (ret == SUCCESS) {
    system_call_disable_lock_screen(1);
    // The system volume is a percentage and the player's a fraction: 40 becomes 0.4.
    player_volume_set_by_system(player, system_call_get_current_volume() / 100.0);
    system_call_set_notify_transport_mode(1);
  }
  // Freed only now because the source start reads the block's texts; whatever outlives this step,
  // such as the path, has to be a copy.
  _block_free(block);
  return ret;
}

int32 player_inactivate(PLAYER *player, int32) {
  if (player == nullptr) return -1;
  app_trace("player_inactivate");
  if (g_waiting_block != nullptr && g_waiting_block->player == player) {
    // The window is closed before the block is freed, since its button would otherwise call step 2
    // with a dead pointer.
    app_common_msg_wnd_close_for(g_waiting_block);
    _block_free(g_waiting_block);
    g_waiting_block = nullptr;
  }
  app_common_msg_wnd_close_for(player);
  player_ads_time_wnd_show(player, 0, 0);
  ecm_set_download_limit_speed(-1);
  APP_MODULE_SCHEDULER *scheduler = nullptr;
  void *local = nullptr;
  // The local module is optional here: without a scheduler or a local module the teardown simply
  // goes on.
  if (app_module_get_module_scheduler(&scheduler) == SUCCESS) app_module_scheduler_get_local(scheduler, &local);
  if (local != nullptr) local_play_state_change(local, 0);
  system_call_set_notify_transport_mode(0);
  system_call_reset_background(nullptr);
  // Runs while the play window still exists, ahead of the drops below; kind 1 takes its own stop
  // call and writes no history here.
  if (player->video_kind == 1) player_stop_zhengpian_vod_when_ad(player);
  else player_set_movie_info_to_history(player);
  _drop(player->play_window, player_playwnd_destroy);
  _drop(player->background, player_background_wnd_destroy);
  _drop(player->buffer_back, player_fb_bg_wnd_destroy);
  _drop(player->switch_bar, player_switch_wnd_destroy);
  _drop(player->volume, player_volume_wnd_destroy);
  _drop(player->head_bar, player_headbar_destroy);
  _drop(player->control_bar, player_controlbar_destroy);
  _drop(player->buffer_bar, player_buffer_bar_destroy);
  _drop(player->notice, player_notice_wnd_destroy);
  _drop(player->end_page, player_endpage_wnd_destroy);
  player_release_movie_info(player);
  // After this player_uninit no longer starts a second teardown.
  player->active = 0;
  SD_CHECK(_unregister_listeners());
  system_call_disable_lock_screen(0);
  system_call_show_title_bar(1);
  // Only a direct URL's own task is destroyed; step 2 resets direct_task to 0, so a play that
  // never made one is skipped.
  if (player->source == PLAYER_SOURCE_DIRECT_URL && player->direct_task != 0) {
    ecm_destroy_task(ECM_TASK_ID(player->direct_task), TRUE);
  }
  UI_RESOURCE *resource = get_resource1("player_wnd");
  if (resource != nullptr) resourcemanager_destroy_resource(resource);
  return SUCCESS;
}

// The setting is read first and the configuration's second value, when not zero, replaces it: a
// flag of 2 with a record of 3 gives 3. If both are 0 the level is left alone and the next call
// asks again. Success therefore does not mean that the level was written, so the caller must set
// it beforehand.
int32 player_get_display_level_2011_05_23(int32 *level) {
  if (level == nullptr) return INVALID_ARGUMENT;
  if (g_level_decided) return SUCCESS;
  APP_SETTING *setting = nullptr;
  if (app_module_get_setting(&setting) == SUCCESS) {
    const int32 flag = get_conf_high_quality_flag(setting);
    if (flag != 0) {
      *level = flag;
      g_level_decided = true;
    }
  }
  const int32 none[2] = {0, 0};
  int32 record[2] = {0, 0};
  if (player_config_get_video_level(none, record) == SUCCESS && record[1] != 0) {
    *level = record[1];
    g_level_decided = true;
  }
  return SUCCESS;
}

// Lets the cellular warning appear again and the level be looked up afresh, and clears the film
// code's marks with them.
void player_reset_run_marks(void) {
  g_cellular_warned = false;
  g_level_decided = false;
  player_film_reset_run_marks();
}

namespace {

// The player's uninit gives no code.
int32 _module_create(void **out) { return player_create(reinterpret_cast<PLAYER **>(out)); }
int32 _module_init(void *p) { return player_init(static_cast<PLAYER *>(p)); }
// The scheduler passes the parameter untyped, so whoever switches to the player must hand over a
// PLAYER_PARAM.
int32 _module_activate(void *p, void *param) {
  return player_activate(static_cast<PLAYER *>(p), static_cast<const PLAYER_PARAM *>(param));
}
// The scheduler's second argument is not used; the player's own call gets 0.
int32 _module_inactivate(void *p, void *) { return player_inactivate(static_cast<PLAYER *>(p), 0); }
int32 _module_uninit(void *p) {
  player_uninit(static_cast<PLAYER *>(p));
  return SUCCESS;
}
int32 _module_destroy(void *p) { return player_destroy(static_cast<PLAYER *>(p)); }

// Filled by position, so the order must follow the structure's fields: create, init, activate,
// inactivate, uninit, destroy.
const APP_MODULE_CALLS kModuleCalls = {_module_create,     _module_init,   _module_activate, _module_inactivate,
                                       _module_uninit, _module_destroy, 0};

}  // namespace

// Points to a static table, which the caller must not free.
const APP_MODULE_CALLS *player_module_calls(void) { return &kModuleCalls; }
