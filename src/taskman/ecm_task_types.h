// The records the application exchanges with the download list: a create's parameters and the
// information reported for a task.
#pragma once

#include "platform/sd_types.h"

typedef uint32 ECM_TASK_ID;

enum : uint32 {
  ECM_DOWNLOAD_LIST_MAX_ID = 0xA0000000u,  // ids above belong to pure VOD tasks
  ECM_PATH_MAX = 511,
};

constexpr uint32 ECM_TASK_INFO_TEXT = 512;

typedef struct tagECM_CREATE_TASK_PARAM {
  uint32 _type;
  char *_file_path;
  uint32 _file_path_len;
  char *_file_name;
  uint32 _file_name_len;
  char *_url;
  uint32 _url_len;
  char *_ref_url;
  uint32 _ref_url_len;
  char *_seed_file_path;
  uint32 _seed_file_path_len;
  uint32 *_download_file_index_array;
  uint32 _file_num;
  char *_tcid;
  uint64 _file_size;
  char *_gcid;
  uint32 _is_no_disk;
  uint32 _create_paused;
  void *_user_data;
  uint32 _user_data_len;
} ECM_CREATE_TASK_PARAM;

typedef struct tagECM_TASK_INFO {
  uint32 _task_id;
  uint32 _state;
  uint32 _type;
  char _file_name[ECM_TASK_INFO_TEXT];
  char _file_path[ECM_TASK_INFO_TEXT];
  uint64 _file_size;
  uint64 _downloaded_size;
  uint32 _start_time;
  uint32 _finish_time;
  uint32 _failed_code;
  uint32 _file_num;
  uint32 _is_deleted;
  uint32 _check_data;
  uint32 _is_no_disk;
} ECM_TASK_INFO;

// A VOD task's request: no-disk flag 1 makes a pure VOD task that lives in memory only, any other
// value a VOD-cache task kept in the download list.
typedef struct tagECM_CREATE_VOD_TASK_PARAM {
  uint32 _type;  // 0 or 6 URL, 1 seed file, 2 content id, 3 content id with size and GCID, 4 ed2k
  char *_url;
  uint32 _url_len;
  char *_ref_url;
  uint32 _ref_url_len;
  char *_seed_file_path;
  uint32 _seed_file_path_len;
  uint32 *_download_file_index_array;
  uint32 _file_num;
  char *_tcid;
  uint64 _file_size;
  uint32 _unused;
  char *_gcid;
  uint32 _check_data;
  uint32 _is_no_disk;
  void *_user_data;
  uint32 _user_data_len;
} ECM_CREATE_VOD_TASK_PARAM;

// A task's running figures: file size, downloaded bytes and speeds in bytes per second.
typedef struct tagECM_RUNNING_STATUS {
  uint32 _type;
  uint32 _state;
  uint64 _file_size;
  uint64 _downloaded_size;
  uint32 _dl_speed;
  uint32 _ul_speed;
  uint32 _working_pipes;
  uint32 _connecting_pipes;
} ECM_RUNNING_STATUS;

// The query of ecm_get_task_id_by_eigenvalue: a URL (types 0 and 4) or 40 hex digits.
typedef struct tagECM_EIGENVALUE {
  uint32 _type;
  char *_url;
  uint32 _url_len;
  char _eigenvalue[40];
} ECM_EIGENVALUE;

// The application's task-state callback: (task id, info, 0).
typedef int32 (*ECM_TASK_STATE_CHANGED_CALLBACK)(uint32 task_id, const ECM_TASK_INFO *info, int32 unused);
