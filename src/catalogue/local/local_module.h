// The local-videos module (module 4): the films saved for download, one entry per film or
// episode and one task per part, kept in "local_task_info.dat" under the home folder, matched
// with the task manager's tasks at start and refreshed every two seconds. Everything runs on the
// main thread; every task-manager call blocks on the task manager's thread.
#pragma once

#include <string>

#include <vector>

#include "catalogue/local/local_task_records.h"
#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"
#include "ui/view/widget.h"

typedef int32 (*LOCAL_UNFINISHED_TASK_NUM_HANDLER)(void *user_data, int32 unfinished_count);

constexpr int32 LOCAL_REFRESH_TIMER_ID = 0x12344321;
constexpr int32 LOCAL_REFRESH_PERIOD_MS = 2000;
constexpr char LOCAL_TASK_FILE_NAME[] = "local_task_info.dat";

typedef struct tagLOCAL_MODULE {
  SD_POINT content_offset;
  LOCAL_UNFINISHED_TASK_NUM_HANDLER handler;
  void *handler_data;
  WIDGET *timer_widget;
  WIDGET *window;
  WIDGET *list_view;
  WIDGET *empty_notice;
  int32 delete_mode;
  int32 network_status;
  std::vector<LOCAL_TASK_NODE *> *tasks;
  // Set while the task manager could not yet answer for its tasks: the start-up step waits.
  int32 list_waiting;
  int32 listening;
} LOCAL_MODULE;

// The window's calls the module makes; a row left empty does nothing. The window's own are the
// default.
typedef struct tagLOCAL_WND_CALLS {
  int32 (*create_wnd)(LOCAL_MODULE *module, int32 return_enabled);
  int32 (*destroy_wnd)(LOCAL_MODULE *module);
  int32 (*add_download_task)(LOCAL_MODULE *module, uint32 key, const char *title);
  int32 (*add_wifi_task)(LOCAL_MODULE *module, const char *name, uint32 size_low, uint32 size_high);
  int32 (*on_network_offline)(LOCAL_MODULE *module);
} LOCAL_WND_CALLS;
// The window's own calls as a table, the default; the window defines it.
LOCAL_WND_CALLS local_wnd_calls(void);
// NULL restores the window's own.
void local_set_wnd_calls(const LOCAL_WND_CALLS *calls);

// The task operations the module makes, so their order can be watched; the task manager's own
// are the default.
typedef struct tagLOCAL_TASK_CALLS {
  int32 (*pause_task)(uint32 task_id);
  int32 (*resume_task)(uint32 task_id);
  int32 (*destroy_task)(uint32 task_id, BOOL delete_files);
} LOCAL_TASK_CALLS;
// NULL restores the task manager's own.
void local_set_task_calls(const LOCAL_TASK_CALLS *calls);

// Entry points; each takes the holder, a one-word cell pointing at the record.
// 3672 when the slot is already filled.
int32 local_create(void **out);
int32 local_destroy(void *local);
int32 local_init(void *local);
int32 local_uninit(void *local);
// param: a pointer to an int, or null (taken as 1).
int32 local_activate(void *local, void *param);
int32 local_inactivate(void *local);
// 0; -1 for bad arguments or a create that failed, -2 for a film already saved, 3173 when the disk
// is short, 102403 while the task manager cannot answer for its tasks yet.
int32 local_add_download_task(void *local, const char *title, int32 movie_id, int32 episode_index,
                              const char **urls, int32 count);
// -1 when no download entry has the key.
int32 local_get_download_task_part_count(void *local, uint32 first_task_id);
int32 local_get_download_task_part_id_by_index(void *local, uint32 first_task_id, int32 index, uint32 *task_id);
int32 local_is_download_task_exist_ex(void *local, int32 movie_id, int32 episode_index, uint32 *key);
uint64 local_get_all_task_space(LOCAL_MODULE *module);
uint64 local_get_all_task_space_have_used(LOCAL_MODULE *module);
int32 local_set_unfinished_task_num_handler(void *local, void *user_data, LOCAL_UNFINISHED_TASK_NUM_HANDLER handler);
int32 local_get_network_state(void *local);
int32 local_get_download_task_movieid_and_episodeindex(void *local, uint32 first_task_id, int32 *movie_id,
                                                       int32 *episode_index);
int32 local_play_state_change(void *local, int32 playing);
// A received file's full path in the upload staging folder; "" while that folder is unknown, so
// nothing is then judged missing, played or deleted.
std::string local_staged_path(const char *name);

// The window's operations on the record.
int32 local_func_get_download_task_info(void *local, uint32 key, LOCAL_DOWNLOAD_TASK_INFO **out);
int32 local_func_get_download_task_status(LOCAL_DOWNLOAD_TASK_INFO *info);
uint64 local_func_get_download_total_size(const LOCAL_DOWNLOAD_TASK_INFO *info);
uint64 local_func_get_download_current_size(const LOCAL_DOWNLOAD_TASK_INFO *info);
int32 local_func_pause_download_task(LOCAL_MODULE *module, uint32 key);
int32 local_func_resume_download_task(LOCAL_MODULE *module, uint32 key);
int32 local_func_remove_download_task(LOCAL_MODULE *module, uint32 key);
int32 local_func_remove_wifi_task(LOCAL_MODULE *module, const char *name);
// Recomputes the entry's state from its parts; a failed read keeps it and is returned.
int32 local_func_reset_download_task_status(LOCAL_DOWNLOAD_TASK_INFO *info);
