// A download task's data manager: names the file, keeps its size and content ids, takes what the
// pipes receive, blames resources for blocks that fail verification, reports the status the task
// turns into its state, and finishes the file. Engine thread only.
#pragma once

#include "engine/data/correct_manager.h"
#include "engine/data_pipe.h"
#include "engine/data/file_info.h"
#include "engine/data/range_manager.h"

// Pointers to the task are enough for this header, so the incomplete type keeps the task's
// definition out of it.
struct tagP2SP_TASK;

// A plain uint32 rather than the enum below, so a code can be kept in the _status field and
// returned by dm_get_status_code without a cast.
typedef uint32 DM_STATUS_CODE;
enum : uint32 {
  DM_CLOSING = 99,
  DM_SUCCESS = 100,
  DM_RUNNING = 101,
  DM_CANNOT_CORRECT = 102,
  DM_CID_FAILED = 103,
  DM_GCID_FAILED = 104,
  DM_CID_MISMATCH = 105,
  DM_GCID_MISMATCH = 106,
  DM_CREATE_FAILED = 107,
  DM_WRITE_FAILED = 108,
  DM_NO_TABLE_MEMORY = 110,
  DM_NO_READ_MEMORY = 111,
  DM_DISK_FULL = 112,
  DM_CID_READ_FAILED = 113,
  DM_CID_NO_MEMORY = 114,
  DM_VOD_COMPLETE = 150,
};

// Signed, unlike the status codes above, to match the int32 results of the functions below. The
// two sets must not be mixed: these answer a call, while a DM_ status describes the download.
enum : int32 {
  DM_BAD_FILE_SIZE = 6153,
  DM_NO_FILE_NAME = 6157,
  DM_RECORD_UNUSABLE = 6159,
  DM_SIZE_BEFORE_HUB = 6160,
  DM_SIZE_SHRINK = 6161,
};

enum : uint32 {
  // Counts the terminating zero, so it leaves 503 characters for a name, which is the limit on the
  // next line.
  DM_NAME_BUFFER = 504,
  DM_FINAL_NAME_MAX = 503,  // with ".zr"
  DM_PATH_LIMIT = 1016,
  DM_SUFFIX_SIZE = 16,
  DM_VOD_WINDOW_UNITS = 128,
  DEFAULT_DOWNLOAD_ONCE_NUM = 65536,
  EXCELLENT_SUFFIX_NUM = 41,
};

typedef struct tagDATA_MANAGER {
  FILE_INFO _file_info;  // first: the file record's user value is this record's address
  RANGE_MANAGER _range_manager;
  CORRECT_MANAGER _correct_manager;
  RANGE_LIST _cid_range_list;
  RESOURCE *_origin_res;
  uint32 _status;
  uint32 _only_use_orign;
  uint32 _server_return_info;  // the hub answered
  uint32 _need_call_back;      // success close pending
  uint32 _is_closing;
  // Holds 15 characters and the terminating zero; a longer suffix does not fit.
  char _file_suffix[DM_SUFFIX_SIZE];
  uint32 _is_vod_mod;
  uint32 _vod_window_start;  // 0xFFFFFFFF once the windows reached the end
  uint32 _vod_window_count;
  uint32 _is_no_disk;
  uint32 _is_check_data;
  // The four counters are 64 bits wide because a download can pass the 4 GiB at which a 32-bit
  // count would wrap to 0.
  uint64 _server_dl_bytes;
  uint64 _peer_dl_bytes;
  uint64 _cdn_dl_bytes;
  uint64 _lixian_dl_bytes;
  struct tagP2SP_TASK *_task;
  uint32 _empty_uncomplete_count;
} DATA_MANAGER;

// The dispatcher's view of its task's data.
typedef struct tagDS_DATA_SOURCE {
  uint64 (*_get_file_size)(void *user);
  BOOL (*_is_only_using_origin)(void *user);
  BOOL (*_is_origin_resource)(void *user, RESOURCE *res);
  int32 (*_get_priority_range)(void *user, RANGE_LIST *out);
  int32 (*_get_uncomplete_range)(void *user, RANGE_LIST *out);
  // Hands out a pointer to a list instead of filling one of the caller's, unlike the two range
  // functions above.
  LIST *(*_get_error_block_list)(void *user);
  BOOL (*_is_vod_mod)(void *user);
  // Goes in as the first argument of the functions above, so the dispatcher can ask about the data
  // without knowing the DATA_MANAGER type.
  void *_user;
} DS_DATA_SOURCE;

// The bound is part of the type, so a definition with another number of entries does not compile.
// Code may loop to EXCELLENT_SUFFIX_NUM without a terminating null entry.
extern const char *const g_excellent_suffixes[EXCELLENT_SUFFIX_NUM];
BOOL is_excellent_filename(const char *name);

int32 init_data_manager_module(void);
int32 uninit_data_manager_module(void);
uint32 dm_get_download_once_num(void);

int32 dm_init_data_manager(DATA_MANAGER *dm, struct tagP2SP_TASK *task);
int32 dm_unit_data_manager(DATA_MANAGER *dm);
int32 dm_open_old_file(DATA_MANAGER *dm, const char *record_path);
int32 dm_delete_tmp_file(DATA_MANAGER *dm);
int32 dm_handle_extra_things(DATA_MANAGER *dm);

int32 dm_set_file_info(DATA_MANAGER *dm, const char *user_name, const char *path, const char *url,
                       const char *ref_url);
int32 dm_set_origin_url_info(DATA_MANAGER *dm, const char *url, const char *ref_url);
BOOL dm_get_origin_url(DATA_MANAGER *dm, const char **url);
BOOL dm_get_origin_ref_url(DATA_MANAGER *dm, const char **ref_url);
BOOL dm_decide_and_get_file_name(DATA_MANAGER *dm, const char **name);
int32 dm_decide_filename(DATA_MANAGER *dm);
BOOL dm_get_filnal_file_name(DATA_MANAGER *dm, const char **name);
int32 dm_set_file_suffix(DATA_MANAGER *dm, const char *suffix);
const char *dm_get_file_suffix(DATA_MANAGER *dm);
int32 dm_get_file_type(DATA_MANAGER *dm);
BOOL dm_check_dulmar_lan_file_finished(DATA_MANAGER *dm);

int32 dm_set_file_size(DATA_MANAGER *dm, uint64 size);
uint64 dm_get_file_size(DATA_MANAGER *dm);
uint32 dm_get_block_size(DATA_MANAGER *dm);
uint32 dm_get_file_percent(DATA_MANAGER *dm);
uint64 dm_get_download_data_size(DATA_MANAGER *dm);
uint64 dm_get_writed_data_size(DATA_MANAGER *dm);
// The file record copies count * 20 bytes from such a table, so bcids must hold 20 bytes for each
// block: 3 blocks need 60 bytes.
int32 dm_set_hub_return_info(DATA_MANAGER *dm, uint32 hub_value, const uint8 *bcids, uint32 count,
                             uint32 block_size, uint64 size);
int32 dm_shub_no_result(DATA_MANAGER *dm);
// The 20 in the parameter is not checked by the compiler, since an array parameter is a plain
// pointer. The caller must supply 20 readable bytes; the getters below need 20 writable ones.
int32 dm_set_cid(DATA_MANAGER *dm, const uint8 cid[20]);
int32 dm_set_gcid(DATA_MANAGER *dm, const uint8 gcid[20]);
BOOL dm_get_cid(DATA_MANAGER *dm, uint8 cid[20]);
BOOL dm_get_shub_gcid(DATA_MANAGER *dm, uint8 gcid[20]);
BOOL dm_get_calc_gcid(DATA_MANAGER *dm, uint8 gcid[20]);
BOOL dm_bcid_is_valid(DATA_MANAGER *dm);
BOOL dm_get_bcids(DATA_MANAGER *dm, uint32 *count, const uint8 **bcids);

int32 dm_set_origin_resource(DATA_MANAGER *dm, RESOURCE *res);
BOOL dm_only_use_origin(DATA_MANAGER *dm);
BOOL dm_abandon_resource(DATA_MANAGER *dm, RESOURCE *res);
int32 dm_set_vod_mode(DATA_MANAGER *dm, BOOL flag);
BOOL dm_is_vod_mode(DATA_MANAGER *dm);
int32 dm_vod_set_no_disk_mode(DATA_MANAGER *dm);
BOOL dm_vod_is_no_disk_mode(DATA_MANAGER *dm);
int32 dm_vod_set_check_data_mode(DATA_MANAGER *dm);
BOOL dm_vod_is_check_data_mode(DATA_MANAGER *dm);

int32 dm_get_data_buffer(DATA_MANAGER *dm, uint32 *length, char **buffer);
int32 dm_free_data_buffer(DATA_MANAGER *dm, char **buffer, uint32 buffer_length);
// The buffer goes in by address because ownership can change hands: the file record sets the
// caller's pointer to null once it has taken the data. data_length counts the bytes received,
// buffer_length the bytes allocated, and the two differ for a partly filled buffer.
int32 dm_put_data(DATA_MANAGER *dm, const RANGE *range, char **buffer, uint32 data_length,
                  uint32 buffer_length, RESOURCE *res);
int32 dm_notify_dispatch_data_finish(DATA_MANAGER *dm, DATA_PIPE *pipe);
// The file record refuses a null user, and a range that is not wholly among its written runs. Data
// still held in memory has to be fetched with dm_get_range_data_buffer instead.
int32 dm_asyn_read_data_buffer(DATA_MANAGER *dm, RANGE_DATA_BUFFER *request, fm_read_callback callback,
                               void *user);
RANGE_LIST *dm_get_checked_range_list(DATA_MANAGER *dm);

int32 dm_get_dispatcher_data_info(DATA_MANAGER *dm, DS_DATA_SOURCE *source);
int32 dm_get_uncomplete_range(DATA_MANAGER *dm, RANGE_LIST *out);
int32 dm_get_priority_range(DATA_MANAGER *dm, RANGE_LIST *out);
// The next three tests follow a block through its stages: received covers data in memory or on
// disk, written means it is on disk, and checked means its digest was accepted. A block that fails
// verification loses the first two again and has to be downloaded once more.
BOOL dm_range_is_recv(DATA_MANAGER *dm, const RANGE *range);
BOOL dm_range_is_write(DATA_MANAGER *dm, const RANGE *range);
BOOL dm_range_is_check(DATA_MANAGER *dm, const RANGE *range);
RANGE_LIST *dm_get_recved_range_list(DATA_MANAGER *dm);
// index and num count data units, not bytes, as in a RANGE.
int32 dm_get_range_data_buffer(DATA_MANAGER *dm, uint32 index, uint32 num, LIST *out);
int32 dm_set_emerge_rangelist(DATA_MANAGER *dm, const RANGE_LIST *ranges);
int32 dm_drop_buffer_not_in_emerge_windows(DATA_MANAGER *dm, const RANGE_LIST *windows);
int32 dm_flush_data_to_vod_cache(DATA_MANAGER *dm);
int32 dm_vod_no_disk_notify_free_data_buffer(DATA_MANAGER *dm, LIST *buffers);
int32 dm_notify_only_free_data_buffer(DATA_MANAGER *dm, const RANGE_LIST *ranges);
int32 dm_notify_free_data_buffer(DATA_MANAGER *dm, const RANGE_LIST *ranges);

// The process-wide common pipe table, filled with the handlers below: a pipe bound to it reaches
// its task's data manager.
int32 build_globla_pipe_function_table(void);
int32 build_common_pipe_function_table(void);
uint64 common_pipe_get_file_size(DATA_PIPE *pipe);
int32 common_pipe_set_file_size(DATA_PIPE *pipe, uint64 size);
int32 common_pipe_get_data_buffer_handler(DATA_PIPE *pipe, char **buffer, uint32 *length);
int32 common_pipe_free_data_buffer_handler(DATA_PIPE *pipe, char **buffer, uint32 length);
// Takes the buffer by address for the same reason as dm_put_data: a null pointer afterwards tells
// the pipe that it no longer owns the memory.
int32 common_pipe_put_data_handler(DATA_PIPE *pipe, const RANGE *range, char **buffer,
                                   uint32 data_length, uint32 buffer_length, RESOURCE *res);
int32 common_pipe_read_data_handler(DATA_PIPE *pipe, RANGE_DATA_BUFFER *request,
                                    fm_read_callback callback, void *user);
int32 common_pipe_notify_dispatch_data_finish_handler(DATA_PIPE *pipe);
int32 common_pipe_get_file_type_handler(DATA_PIPE *pipe);
RANGE_LIST *common_pipe_get_checked_range_list_handler(DATA_PIPE *pipe);
// The task of a pipe bound to a task's interface, else NULL.
struct tagP2SP_TASK *dp_get_task_ptr(DATA_PIPE *pipe);

uint32 dm_get_status_code(DATA_MANAGER *dm);
// The four results have the same order and width as the byte counters in DATA_MANAGER.
int32 dm_get_dl_bytes(DATA_MANAGER *dm, uint64 *server, uint64 *peer, uint64 *cdn, uint64 *lixian);
// The file record's statistics, which the reporter sends.
FI_REPORT_PARA *dm_get_report_para(DATA_MANAGER *dm);
