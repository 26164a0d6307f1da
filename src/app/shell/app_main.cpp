// Start-up and shut-down of the application, the module record and the shared resources.
#include "app/shell/app_main.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/shell/app_get_file.h"
#include "app/player/app_hdmi.h"
#include "app/player/app_player.h"
#include "app/player/app_playwnd.h"
#include "app/base/app_trace.h"
#include "app/screens/orvel_utility.h"
#include "app/screens/root_view_controller.h"
#include "app/player/player_overlays.h"
#include "app/player/player_table.h"
#include "app/base/stat.h"
#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/shell/catalogue_modules.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/data/movie_data_ecm_fetch.h"
#include "host/core/host_loop.h"
#include "host/core/host_settings.h"
#include "platform/device/device_facts.h"
#include "platform/files/sd_file.h"
#include "platform/mem/mempool.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "player/base/oxa_base.h"
#include "player/control/vrn_core.h"
#include "taskman/ecm_interface.h"
#include "transfer/transfer_links.h"
#include "ui/base/eui_module.h"
#include "ui/base/eui_mtree.h"
#include "ui/event/eui_thread.h"
#include "ui/resource/resource_manager.h"
#include "ui/resource/resource_path.h"
#include "ui/view/widget_view.h"
#include "upload/http_service.h"
#include "upload/wifi_manager.h"

namespace {

// Brings the application up and takes it down in a fixed order. app_create starts the platform
// layer and the UI registries and allocates the record, app_pre_init attaches the UI window, and
// app_init starts the task manager, builds the module objects, fills the layout tables and shows
// the root view. app_uninit stops the modules before the layers they stand on, and app_destroy
// frees the record last. The pointer below is a marker: non-null means that the shared resources
// were created, and the app_common functions check it.
int32 *g_app_common = nullptr;

const char kLogConf[] = "log.conf";
const char kDownloadFolder[] = "ZRDownload/";
const char kWifiFolder[] = "ZRWifi/";
const char kMainFrame[] = "main_frame.cxml";
const char kCommonRes[] = "common_res.xml";
const char kUiVersion[] = "1.2.1.26";

enum : int32 {
  // 0x100000 is 1,048,576 bytes, so the resource pool and the play cache each get one mebibyte.
  RESOURCE_POOL_BYTES = 0x100000,
  VOD_CACHE_BYTES = 0x100000,
  MAX_TASK_CONNECTIONS = 128,
  MAX_RUNNING_TASKS = 2,
  DEFAULT_ENCODING_MODE = 2,
  DEFAULT_ACCESS_POINT = -1,
  UI_PRODUCT = 11,
  UI_PARTNER = 0,
  DRAG_MIN_DISTANCE = 30,
};

// Registrations that landed libraries leave to start-up, made once per process before their
// users run.
template <class Fn>
void _once(bool *done, const char *step, Fn fn) {
  // The flag is raised before fn runs, so a call that comes back here from inside fn, or from a
  // later launch in the same process, does nothing.
  if (*done) return;
  *done = true;
  app_trace(step);
  fn();
}

bool g_engine_links_registered = false;
bool g_video_hooks_registered = false;

int32 _home_folder(char *out, int32 size) {
  // A null home path is joined as an empty string, because app_path_join refuses null. Joining
  // with an empty name is a copy with the size checked.
  const char *home = get_home_path();
  return app_path_join(out, size, home != nullptr ? home : "", "");
}

// The task manager stops with the step that failed.
int32 _stop_task_manager(int32 code) {
  // Also reached when the home folder fails, before ecm_init has run. The caller's code is what
  // comes back; the stop itself does not change it.
  ecm_uninit();
  return sd_pass_err(code);
}

// A folder below the home folder that the task manager's settings name.
int32 _ensure_home_folder(const char *home, const char *name, char *out) {
  // The limit is PATH_MAX because sizeof would measure the pointer here, so out has to be a buffer
  // of at least that size.
  SD_CHECK(app_path_join(out, PATH_MAX, home, name));
  return sd_pass_err(sd_ensure_path_exist(out));
}

// Puts a copy of the main frame's layout into the temporary folder. It is best effort: a missing
// folder or a path that is too long ends it silently and start-up goes on.
void _seed_main_frame(void) {
  char target[PATH_MAX];
  char source[PATH_MAX];
  const char *tmp = get_temporary_path();
  if (tmp == nullptr || app_path_join(target, sizeof target, tmp, kMainFrame) != SUCCESS) return;
  // A copy already there is kept as it is, so the resource folder's file is used just when the
  // target is absent.
  if (sd_file_exist(target)) return;
  if (app_path_join(source, sizeof source, get_resource_path(), kMainFrame) != SUCCESS) return;
  // The copy needs its folder, so the folder is made first.
  sd_ensure_path_exist(tmp);
  sd_copy_file_replace(source, target);
}

// Applied after ecm_init. The download folder also serves as the play cache's folder, which is why
// app_init keeps that path until this call.
void _task_manager_settings(const char *download) {
  ecm_set_vod_cache_path(download, uint32(strlen(download)));
  ecm_set_vod_cache_size(VOD_CACHE_BYTES);
  ecm_set_max_task_connection(MAX_TASK_CONNECTIONS);
  ecm_set_max_tasks(MAX_RUNNING_TASKS);
  ecm_set_default_encoding_mode(DEFAULT_ENCODING_MODE);
  ecm_init_network(DEFAULT_ACCESS_POINT);
}

// The upload manager reaches the main thread and its folders through these.
void _upload_seams(void) {
  wifi_set_main_post(host_post_closure);
  wifi_set_documents_path(host_documents_path());
  wifi_set_bundle_path(host_bundle_path());
  wifi_set_usage_hook(stat_usage_hook);
}


// The play patterns walk the local videos list in the order it shows.
void _register_file_list(void) {
  // Zeroed first, so an entry not set below is null. The struct lives on the stack: its address is
  // good only until this function returns.
  PLAYER_FILE_LIST_CALLS calls{};
  calls.count = get_file_list_count;
  calls.full_path_by_index = get_file_list_item__full_path_by_index;
  calls.name_by_index = get_file_list_item_name_by_index;
  calls.index_by_path = get_file_list_index_by_path;
  player_set_file_list_calls(&calls);
}

// Builds from the bottom up: shared resources, system events, settings, movie data, then the
// scheduler, history, user and save. The first failing step ends the build and gives its code.
// Objects added here need their counterpart in _take_down_modules, at the mirrored place.
int32 _build_modules(APP_MODULE *m) {
  SD_CHECK(app_common_create());
  SD_CHECK(app_common_init());
  SD_CHECK(system_event_create(&m->system_event));
  SD_CHECK(system_event_init(m->system_event));
  SD_CHECK(app_setting_create(&m->setting));
  SD_CHECK(app_setting_init(m->setting));
  app_trace("movie_data_create");
  SD_CHECK(movie_data_create());
  SD_CHECK(movie_data_init());
  catalogue_register_shell_calls();
  _register_file_list();
  // The player's row in the scheduler starts empty, and a row without a create call makes the
  // module fail with -1. So it is filled before anything can ask for the player.
  app_module_scheduler_set_own_calls(APP_MODULE_PLAYER, player_module_calls());
  // This is what the scheduler calls when a close leads back to the main window.
  app_module_scheduler_set_root_view_call(show_root_view);
  // The catalogue's and the configuration's downloads are the task manager's get-file jobs.
  movie_data_bind_fetch_calls(movie_data_ecm_fetch_calls());
  app_setting_set_get_file(app_get_file_by_task_manager);
  app_trace("app_module_scheduler_create");
  SD_CHECK(app_module_scheduler_create(&m->scheduler));
  SD_CHECK(app_module_scheduler_init(m->scheduler, nullptr));
  SD_CHECK(history_create(&m->history));
  SD_CHECK(history_init(m->history));
  SD_CHECK(user_create(&m->user));
  app_trace("save_init");
  return save_init();
}

// Undoes _build_modules from the last object to the first. The scheduler goes before the movie
// data because its uninit frees the screen modules, which belong above that data. A record field
// is set to null after its destroy succeeded, so on a failure the field still names the object
// that was not released.
int32 _take_down_modules(APP_MODULE *m) {
  app_trace("save_uninit");
  SD_CHECK(save_uninit());
  SD_CHECK(user_destroy(m->user));
  m->user = nullptr;
  SD_CHECK(history_uninit(m->history));
  SD_CHECK(history_destroy(m->history));
  m->history = nullptr;
  app_trace("app_module_scheduler_uninit");
  SD_CHECK(app_module_scheduler_uninit(m->scheduler));
  SD_CHECK(app_module_scheduler_destroy(m->scheduler));
  m->scheduler = nullptr;
  app_trace("movie_data_uninit");
  SD_CHECK(movie_data_uninit());
  SD_CHECK(movie_data_destroy());
  SD_CHECK(app_setting_destroy(m->setting));
  m->setting = nullptr;
  SD_CHECK(system_event_uninit(m->system_event));
  SD_CHECK(system_event_destroy(m->system_event));
  m->system_event = nullptr;
  SD_CHECK(app_common_uninit());
  return app_common_destroy();
}

}  // namespace

// Plain concatenation: no separator is put in, so a folder has to end with its own slash. "a/" and
// "b.txt" give "a/b.txt", while "a" and "b.txt" give "ab.txt".
int32 app_path_join(char *out, int32 size, const char *folder, const char *name) {
  if (out == nullptr || size <= 0 || folder == nullptr || name == nullptr) return INVALID_ARGUMENT;
  // Both lengths are taken before anything is written, so they still hold when out and folder are
  // the same buffer.
  const size_t f = strlen(folder), n = strlen(name);
  // The extra 1 is the terminator. With a size of 8, a folder of 4 and a name of 3 just fit; a
  // name of 4 needs 9 and is refused.
  if (f + n + 1 > size_t(size)) {
    // No cut-off path is left behind. When out is also the folder, the folder's text is lost with
    // it.
    out[0] = '\0';
    return INVALID_ARGUMENT;
  }
  memmove(out, folder, f);  // folder may be out itself
  // Copies n + 1 bytes so that the terminator comes along.
  memmove(out + f, name, n + 1);
  return SUCCESS;
}

// Exact pixel sizes are compared, not a ratio: 640 by 960 gives 2, while 768 by 1024 gives 1.
int32 app_display_scale(int32 width, int32 height) {
  return (width == 640 && height == 960) || (width == 960 && height == 640) ? 2 : 1;
}

// Two landscape sizes are swapped: 960 by 640 comes back as 640 by 960. Another wide size, such as
// 1024 by 768, stays wide.
SD_SIZE app_portrait_size(int32 width, int32 height) {
  if ((width == 960 && height == 640) || (width == 480 && height == 320)) return SD_SIZE{height, width};
  return SD_SIZE{width, height};
}

BOOL app_should_orientation(int32 orientation) {
  APP_MODULE_SCHEDULER *scheduler = nullptr;
  APP_MODULE_ID current = APP_MODULE_NONE;
  // Before the module record or its scheduler exists, current stays APP_MODULE_NONE. Portrait is
  // then allowed and landscape refused, as outside the player.
  if (app_module_get_module_scheduler(&scheduler) == SUCCESS) {
    app_module_scheduler_get_current_module(scheduler, &current);
  }
  if (orientation == 1) return current != APP_MODULE_PLAYER ? TRUE : FALSE;
  if (orientation == 3) return current == APP_MODULE_PLAYER ? TRUE : FALSE;
  return FALSE;
}

// ec_os_uninit comes last because the memory pool stops with it, and the steps above may still
// need the pool. Its result is the one returned.
int32 _app_uninit_interface_engine(void) {
  app_trace("_app_uninit_interface_engine");
  eui_uninit_timer();
  uninit_top_level_win_queue();
  uninit_resource_path();
  eui_thread_uninit();
  eui_mtree_alloctor_uninit();
  return ec_os_uninit();
}

int32 app_create(APP_INSTANCE **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  app_trace("ecm_uninit");
  // Runs before anything else is started, so a task manager still up from an earlier launch in
  // this process is stopped first.
  ecm_uninit();
  app_trace("init_resource_path");
  init_resource_path();
  char path[PATH_MAX];
  // One buffer serves twice: it holds the home folder until that folder exists, then the log
  // configuration's name is appended in place. Each step runs only if the one before it succeeded.
  int32 ret = _home_folder(path, sizeof path);
  if (ret == SUCCESS) ret = sd_ensure_path_exist(path);
  if (ret == SUCCESS) ret = app_path_join(path, sizeof path, path, kLogConf);
  if (ret == SUCCESS) {
    app_trace("ec_os_init");
    ret = ec_os_init(path);
  }
  if (ret != SUCCESS) {
    // The launch cannot go on over a platform layer that never started.
    uninit_resource_path();
    return sd_pass_err(ret);
  }
  app_trace("eui_thread_init");
  eui_thread_init();
  eui_init_timer();
  eui_mtree_alloctor_init();
  init_top_level_win_queue();
  // Freed after the platform layer, and with it the memory pool, has stopped: from the process heap.
  APP_INSTANCE *record = static_cast<APP_INSTANCE *>(calloc(1, sizeof(APP_INSTANCE)));
  if (record == nullptr) return OUT_OF_MEMORY;
  *out = record;
  return SUCCESS;
}

int32 app_destroy(APP_INSTANCE *instance) {
  // Pairs with the calloc in app_create. It does not use the memory pool, so it works after
  // app_uninit has stopped the platform layer; a null record is fine.
  free(instance);
  return SUCCESS;
}

int32 app_pre_init(APP_INSTANCE *instance, void *delegate) {
  if (instance == nullptr) return 1;
  app_trace("init_eui");
  instance->entity_window = init_eui(delegate, 1);
  if (instance->entity_window == nullptr) {
    // Undoes what app_create started. The record itself stays with the caller, to be given to
    // app_destroy.
    _app_uninit_interface_engine();
    return 1;
  }
  int32 width = 0, height = 0;
  sd_get_screen_size(&width, &height);
  const int32 scale = app_display_scale(width, height);
  set_eui_display_scale(instance->entity_window, scale, scale);
  set_eui_use_entity_window(instance->entity_window);
  set_eui_drag_min_distance(instance->entity_window, DRAG_MIN_DISTANCE);
  return SUCCESS;
}

// The order matters: the task manager with its folders and settings, then the module objects whose
// downloads run on it, then the layout tables, and last the playback core and the first view.
int32 app_init(APP_INSTANCE *instance) {
  if (instance == nullptr) return -1;
  char home[PATH_MAX];
  char download[PATH_MAX];
  char folder[PATH_MAX];
  int32 ret = _home_folder(home, sizeof home);
  if (ret == SUCCESS) ret = sd_ensure_path_exist(home);
  if (ret != SUCCESS) return _stop_task_manager(ret);
  _once(&g_engine_links_registered, "pt_register_engine_links", pt_register_engine_links);
  app_trace("ecm_init");
  ret = ecm_init(home, uint32(strlen(home)));
  if (ret != SUCCESS) return _stop_task_manager(ret);
  // Fills download with the folder's full path, used for the download path here and again by
  // _task_manager_settings.
  if ((ret = _ensure_home_folder(home, kDownloadFolder, download)) != SUCCESS) return _stop_task_manager(ret);
  ret = ecm_set_download_path(download, uint32(strlen(download)));
  if (ret != SUCCESS) return _stop_task_manager(ret);
  // Only the folder's existence counts here; the joined path is not read again.
  if ((ret = _ensure_home_folder(home, kWifiFolder, folder)) != SUCCESS) return _stop_task_manager(ret);
  _seed_main_frame();
  app_trace("ecm_settings");
  _task_manager_settings(download);
  ecm_set_ui_version(kUiVersion, UI_PRODUCT, UI_PARTNER);
  _upload_seams();
  app_trace("app_module_create");
  SD_CHECK(app_module_create());
  // Needs the record that app_module_create made on the line before.
  SD_CHECK(app_module_init());
  int32 width = 0, height = 0;
  sd_get_screen_size(&width, &height);
  const SD_SIZE portrait = app_portrait_size(width, height);
  // The tables are laid out for portrait even when the screen reports itself turned, and before
  // show_root_view puts up the first view.
  app_init_table(&portrait);
  system_call_init_volume();
  APP_MODULE_SCHEDULER *scheduler = nullptr;
  ret = app_module_get_module_scheduler(&scheduler);
  if (ret != SUCCESS) {
    ecm_uninit();
    _app_uninit_interface_engine();
    return ret;
  }
  _once(&g_video_hooks_registered, "app_register_video_hooks", app_register_video_hooks);
  app_trace("vrn_init");
  // The core keeps the home it first read for its temporary files: an earlier launch in this
  // process may have had another one, gone since.
  oxa_set_home_dir(nullptr);
  vrn_init();
  init_setting_default_value();
  show_root_view();
  // Raised as the very last step, so a start that stopped halfway leaves it at 0.
  instance->initialised = 1;
  return SUCCESS;
}

int32 app_uninit(APP_INSTANCE *instance) {
  app_trace("app_module_uninit");
  // Comes first, while the task manager, the UI and the memory pool still run for the modules to
  // release things into. On a failure the function returns here with those layers still up.
  SD_CHECK(app_module_uninit());
  player_playwnd_settle_core();
  // The upload server's thread, once the WiFi screen started it, works in the memory pool: it
  // leaves its loop before the platform layer goes.
  http_stop_server();
  app_trace("ecm_uninit");
  ecm_uninit();
  if (instance != nullptr && instance->entity_window != nullptr) {
    app_trace("uninit_eui");
    uninit_eui(instance->entity_window);
    // Cleared so that a second app_uninit with the same record does not undo the window twice.
    instance->entity_window = nullptr;
  }
  _app_uninit_interface_engine();
  SD_CHECK(app_module_destroy());
  if (instance != nullptr) instance->initialised = 0;
  return SUCCESS;
}

int32 app_module_init(void) {
  APP_MODULE *record = nullptr;
  // The objects live in a record made by app_module_create; without it there is nowhere to put
  // them.
  if (app_module_get_record(&record) != SUCCESS) return APP_NO_OBJECT;
  app_trace("app_module_init");
  return _build_modules(record);
}

int32 app_module_uninit(void) {
  APP_MODULE *record = nullptr;
  if (app_module_get_record(&record) != SUCCESS) return APP_NO_OBJECT;
  return _take_down_modules(record);
}

// A second call is a success that changes nothing. The marker comes from the memory pool, so the
// platform layer has to be running.
int32 app_common_create(void) {
  if (g_app_common != nullptr) return SUCCESS;
  void *marker = nullptr;
  SD_CHECK(sd_calloc(sizeof(int32), &marker));
  g_app_common = static_cast<int32 *>(marker);
  return SUCCESS;
}

int32 app_common_init(void) {
  if (g_app_common == nullptr) return 1;
  app_trace("resourcemanager_init");
  resourcemanager_init(RESOURCE_POOL_BYTES);
  char path[PATH_MAX];
  // The pool has to exist before the file is loaded into it. A path that does not fit skips the
  // load, and the function still succeeds.
  if (app_path_join(path, sizeof path, get_resource_path(), kCommonRes) == SUCCESS) load_resource_from_xmlfile(path);
  return SUCCESS;
}

int32 app_common_uninit(void) {
  if (g_app_common == nullptr) return 1;
  app_trace("resourcemanager_uninit");
  // The marker stays set, because app_common_destroy refuses to run without it.
  return resourcemanager_uninit();
}

int32 app_common_destroy(void) {
  if (g_app_common == nullptr) return 1;
  sd_free(g_app_common);
  g_app_common = nullptr;
  return SUCCESS;
}

// The results of the earlier tables are dropped; only the last one's is returned. The player's
// table takes no size.
int32 app_init_table(const SD_SIZE *portrait_size) {
  app_trace("app_init_table");
  app_main_init_table(portrait_size);
  local_init_table(portrait_size);
  player_init_table();
  user_init_table(portrait_size);
  page_search_init_table(portrait_size);
  page_history_init_table(portrait_size);
  page_browser_init_table(portrait_size);
  return save_init_table(portrait_size);
}
