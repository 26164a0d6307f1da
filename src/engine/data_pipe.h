// The bases every pipe and resource kind begins with, and the pipe interface: a twelve-slot
// function table through which a pipe reaches its task (the common table routes to the data
// manager). Engine thread only.
#pragma once

#include "engine/data/correct_manager.h"
#include "engine/data/data_buffer.h"
#include "engine/data/file_manager.h"
#include "platform/mem/sd_range.h"
#include "platform/sd_types.h"

struct tagDATA_MANAGER;

typedef uint32 RESOURCE_TYPE;
enum : uint32 {
  PEER_RESOURCE = 101,
  HTTP_RESOURCE_TYPE = 102,
  FTP_RESOURCE_TYPE = 103,
};

typedef uint32 PIPE_TYPE;
enum : uint32 {
  P2P_PIPE = 201,
  HTTP_PIPE = 202,
  FTP_PIPE = 203,
};

typedef uint32 PIPE_STATE;
enum : uint32 {
  PIPE_IDLE = 0,
  PIPE_CONNECTING = 1,
  PIPE_CHOKED = 3,
  PIPE_DOWNLOADING = 4,
  PIPE_FAILURE = 5,
};

typedef uint32 RESOURCE_STATE;
enum : uint32 {
  RESOURCE_STATE_NEW = 0,
  RESOURCE_STATE_VALID = 1,
  // RESOURCE_STATE_ABANDONED (2) comes with the correct manager.
};

enum : uint32 {
  DEFAULT_RESOURCE_MAX_RETRY = 3,
  RESOURCE_UNLIMITED_RETRY = 0xFFFFFFFFu,
  RESOURCE_SERVER_LEVEL = 255,
  PIPE_INTERFACE_TASK = 0,
  PIPE_INTERFACE_TASK_FILE = 1,
  PIPE_INTERFACE_NONE = 5,
};

typedef struct tagRESOURCE {
  uint32 _resource_type;
  uint32 _resource_state;
  uint32 _retry_times;
  uint32 _max_retry_time;
  uint32 _retry_interval;  // seconds
  uint32 _last_failture_time;  // ms
  uint32 _pipe_num;
  uint32 _connecting_pipe_num;
  uint32 _max_speed;
  uint32 _err_code;
  uint32 _retry_score;
  uint32 _error_blocks;
  uint32 _is_selected;
  void *_global_wrap;  // entry in the global connect dispatcher, not owned
  uint32 _level;
} RESOURCE;

struct tagPIPE_INTERFACE;

typedef struct tagDATA_PIPE {
  uint32 _data_pipe_type;     // PIPE_TYPE
  uint32 _state_change_time;  // ms
  uint32 _speed;
  uint32 _score;
  uint32 _slow_tick;
  uint32 _max_speed;
  uint32 _is_support_range;  // first capability flag
  uint32 _is_ftp_logined;    // second capability flag
  uint32 _pipe_state;        // PIPE_STATE
  RANGE_LIST _can_download_ranges;
  RANGE_LIST _uncomplete_ranges;
  RANGE _download_range;
  RANGE _reserve_range;
  uint32 _reassign_flag;
  uint32 _global_dispatch_mark;
  void *_global_wrap;
  uint32 _is_err_get_buffer;
  int32 _transfer_stamp;  // ms, -1 until the pipe transfers
  RESOURCE *_res;
  struct tagPIPE_INTERFACE *_interface;
  struct tagDATA_MANAGER *_data_manager;
  uint32 _job_id;  // the pipe kind's own word: the small HTTP client's job id, 0 for a task's pipe
  uint32 _reserved;
  uint32 _connect_time;      // ms
  int32 _last_request_time;  // ms, -1 from the pipe's open
  int32 _last_data_time;     // ms, -1 from the pipe's open
} DATA_PIPE;

typedef int32 (*pft_change_range)(DATA_PIPE *pipe, const RANGE *range, BOOL flag);
typedef int32 (*pft_get_dispatcher_range)(DATA_PIPE *pipe, const RANGE *in, RANGE *out);
typedef int32 (*pft_set_dispatcher_range)(DATA_PIPE *pipe, const RANGE *in, RANGE *out);
typedef uint64 (*pft_get_file_size)(DATA_PIPE *pipe);
typedef int32 (*pft_set_file_size)(DATA_PIPE *pipe, uint64 size);
typedef int32 (*pft_get_data_buffer)(DATA_PIPE *pipe, char **buffer, uint32 *length);
typedef int32 (*pft_free_data_buffer)(DATA_PIPE *pipe, char **buffer, uint32 length);
typedef int32 (*pft_put_data)(DATA_PIPE *pipe, const RANGE *range, char **buffer, uint32 data_length,
                              uint32 buffer_length, RESOURCE *res);
typedef int32 (*pft_read_data)(DATA_PIPE *pipe, RANGE_DATA_BUFFER *request, fm_read_callback callback,
                               void *user);
typedef int32 (*pft_notify_dispatch_data_finish)(DATA_PIPE *pipe);
typedef int32 (*pft_get_file_type)(DATA_PIPE *pipe);
typedef RANGE_LIST *(*pft_get_checked_range_list)(DATA_PIPE *pipe);

typedef struct tagPIPE_FUNCTION_TABLE {
  pft_change_range _change_range;
  pft_get_dispatcher_range _get_dispatcher_range;
  pft_set_dispatcher_range _set_dispatcher_range;
  pft_get_file_size _get_file_size;
  pft_set_file_size _set_file_size;
  pft_get_data_buffer _get_data_buffer;
  pft_free_data_buffer _free_data_buffer;
  pft_put_data _put_data;
  pft_read_data _read_data;
  pft_notify_dispatch_data_finish _notify_dispatch_data_finish;
  pft_get_file_type _get_file_type;
  pft_get_checked_range_list _get_checked_range_list;
} PIPE_FUNCTION_TABLE;

typedef struct tagPIPE_INTERFACE {
  uint32 _type;  // PIPE_INTERFACE_TASK or PIPE_INTERFACE_TASK_FILE
  int32 _file_index;
  uint32 _reserved;
  PIPE_FUNCTION_TABLE *_table;
} PIPE_INTERFACE;

// The process-wide common table; the data manager fills it.
int32 clear_globla_pipe_function_table(void);
PIPE_FUNCTION_TABLE *pft_get_common_pipe_function_table(void);

PIPE_FUNCTION_TABLE *pft_register_change_range_handler(PIPE_FUNCTION_TABLE *t, pft_change_range f);
PIPE_FUNCTION_TABLE *pft_register_get_dispatcher_range_handler(PIPE_FUNCTION_TABLE *t,
                                                               pft_get_dispatcher_range f);
PIPE_FUNCTION_TABLE *pft_register_set_dispatcher_range_handler(PIPE_FUNCTION_TABLE *t,
                                                               pft_set_dispatcher_range f);
PIPE_FUNCTION_TABLE *pft_register_get_file_size_handler(PIPE_FUNCTION_TABLE *t, pft_get_file_size f);
PIPE_FUNCTION_TABLE *pft_register_set_file_size_handler(PIPE_FUNCTION_TABLE *t, pft_set_file_size f);
PIPE_FUNCTION_TABLE *pft_register_get_data_buffer_handler(PIPE_FUNCTION_TABLE *t, pft_get_data_buffer f);
PIPE_FUNCTION_TABLE *pft_register_free_data_buffer_handler(PIPE_FUNCTION_TABLE *t,
                                                           pft_free_data_buffer f);
PIPE_FUNCTION_TABLE *pft_register_put_data_handler(PIPE_FUNCTION_TABLE *t, pft_put_data f);
PIPE_FUNCTION_TABLE *pft_register_read_data_handler(PIPE_FUNCTION_TABLE *t, pft_read_data f);
PIPE_FUNCTION_TABLE *pft_register_notify_dispatch_data_finish_handler(PIPE_FUNCTION_TABLE *t,
                                                                      pft_notify_dispatch_data_finish f);
PIPE_FUNCTION_TABLE *pft_register_get_file_type_handler(PIPE_FUNCTION_TABLE *t, pft_get_file_type f);
PIPE_FUNCTION_TABLE *pft_register_get_checked_range_list_handler(PIPE_FUNCTION_TABLE *t,
                                                                 pft_get_checked_range_list f);

// The common table's handlers that need no data manager.
int32 common_pipe_change_range_handle(DATA_PIPE *pipe, const RANGE *range, BOOL flag);
int32 common_pipe_get_dispatcher_range(DATA_PIPE *pipe, const RANGE *in, RANGE *out);
int32 common_pipe_set_dispatcher_range(DATA_PIPE *pipe, const RANGE *in, RANGE *out);

// How a pipe calls its task: the interface's slot when bound and filled, else the default.
int32 pi_init_pipe_interface(PIPE_INTERFACE *pi, uint32 type, int32 file_index, uint32 reserved,
                             PIPE_FUNCTION_TABLE *table);
int32 pi_get_file_index(const PIPE_INTERFACE *pi);
int32 pi_pipe_change_range(DATA_PIPE *pipe, const RANGE *range, BOOL flag);
int32 pi_pipe_get_dispatcher_range(DATA_PIPE *pipe, const RANGE *in, RANGE *out);
int32 pi_pipe_set_dispatcher_range(DATA_PIPE *pipe, const RANGE *in, RANGE *out);
uint64 pi_get_file_size(DATA_PIPE *pipe);
int32 pi_set_file_size(DATA_PIPE *pipe, uint64 size);
int32 pi_get_data_buffer(DATA_PIPE *pipe, char **buffer, uint32 *length);
int32 pi_free_data_buffer(DATA_PIPE *pipe, char **buffer, uint32 length);
int32 pi_put_data(DATA_PIPE *pipe, const RANGE *range, char **buffer, uint32 data_length,
                  uint32 buffer_length, RESOURCE *res);
int32 pi_notify_dispatch_data_finish(DATA_PIPE *pipe);
int32 pi_get_file_type(DATA_PIPE *pipe);
uint32 pi_get_pipe_interface_type(DATA_PIPE *pipe);

// The pipe base.
int32 init_pipe_info(DATA_PIPE *pipe, PIPE_TYPE type, RESOURCE *res, struct tagDATA_MANAGER *dm);
int32 uninit_pipe_info(DATA_PIPE *pipe);
// Pipes whose close waits on their sockets, counted so the engine's stop can let them finish.
void dp_close_begun(void);
void dp_close_done(void);
int32 dp_closing_pipe_count(void);
int32 pipe_set_err_get_buffer(DATA_PIPE *pipe, BOOL flag);
// A pipe whose buffer wait runs on a timer is also told, once, when a data buffer goes back to the
// pool, so it need not sit out the timer while buffers are free. `on_free` runs inside the free: it
// only schedules the pipe's retry. A cleared wait flag or the pipe's uninit forgets the wait.
void dp_wait_for_free_buffer(DATA_PIPE *pipe, void (*on_free)(DATA_PIPE *));
void dp_forget_buffer_wait(DATA_PIPE *pipe);
void dp_buffers_freed(void);
BOOL pipe_is_err_get_buffer(DATA_PIPE *pipe);
int32 dp_set_pipe_interface(DATA_PIPE *pipe, PIPE_INTERFACE *pi);
int32 dp_get_pipe_file_index(DATA_PIPE *pipe);
int32 dp_get_download_range(DATA_PIPE *pipe, RANGE *out);
int32 dp_set_download_range(DATA_PIPE *pipe, const RANGE *range);
int32 dp_clear_download_range(DATA_PIPE *pipe);
int32 dp_add_can_download_ranges(DATA_PIPE *pipe, const RANGE *range);
uint32 dp_get_can_download_ranges_list_size(DATA_PIPE *pipe);
int32 dp_clear_can_download_ranges_list(DATA_PIPE *pipe);
int32 dp_add_uncomplete_ranges(DATA_PIPE *pipe, const RANGE *range);
uint32 dp_get_uncomplete_ranges_list_size(DATA_PIPE *pipe);
int32 dp_clear_uncomplete_ranges_list(DATA_PIPE *pipe);
int32 dp_get_uncomplete_ranges_head_range(DATA_PIPE *pipe, RANGE *out);
int32 dp_delete_uncomplete_ranges(DATA_PIPE *pipe, const RANGE *range);
int32 dp_adjust_uncomplete_2_can_download_ranges(DATA_PIPE *pipe);

// The resource base.
int32 init_resource_info(RESOURCE *res, RESOURCE_TYPE type);
int32 uninit_resource_info(RESOURCE *res);
int32 get_resource_type(RESOURCE *res);
int32 get_resource_state(RESOURCE *res);
int32 set_resource_state(RESOURCE *res, int32 state);
uint32 get_resource_level(RESOURCE *res);
int32 set_resource_level(RESOURCE *res, uint32 level);
int32 set_resource_err_code(RESOURCE *res, uint32 code);
int32 set_resource_max_retry_time(RESOURCE *res, uint32 times);
uint32 inc_resource_error_times(RESOURCE *res);
