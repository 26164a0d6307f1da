// Decides which data units each pipe of a task fetches: a periodic round over all pipes and a
// per-pipe round when a pipe has received everything it was given. Engine thread only.
#pragma once

#include "engine/connect/connect_manager.h"
#include "engine/data/data_manager.h"
#include "engine/data_pipe.h"
#include "engine/engine_links_internal.h"
#include "platform/mem/sd_range.h"
#include "platform/sd_types.h"

enum : uint32 {
  DS_DEFAULT_TIME_INTERVAL_S = 2,
  DS_DEFAULT_MIN_DISPATCH_BLOCK_NUM = 1,
  DS_DEFAULT_MIN_ALLOC_DISPATCH_ITEM_NUM = 128,
  DS_DEFAULT_VOD_ONCE_ALLOC_TIME = 10,
  DS_DEFAULT_VOD_FIRST_WAIT_TIME = 3,
  DS_DEFAULT_MAX_WAIT_TIME = 15,
  DS_SLOW_PIPE_SPEED = 2048,
  DS_STRONG_PIPE_MIN_SPEED = 4096,
  DS_OPEN_RANGE_NUM = 0xFFFFFFFFu,
  DS_LIMITED_ROUND_MS = 500,  // the round's period while a download limit is set
};

typedef struct tagDISPATCHER_CFG {
  uint32 _time_interval_s;
  uint32 _min_dispatch_block_num;
  uint32 _min_alloc_dispatch_item_num;
  uint32 _vod_once_alloc_time;
  uint32 _vod_first_wait_time;
  uint32 _max_wait_time;
} DISPATCHER_CFG;

typedef struct tagDISPATCHER {
  DS_DATA_SOURCE _data_source;
  CONNECT_MANAGER *_connect_manager;
  uint32 _reserved;
  RANGE_LIST _overalloc_range_list;   // handed out last round (normal: first units)
  RANGE_LIST _crowded_range_list;     // first units where three or more pipes start
  RANGE_LIST _vod_dup_range_list;     // single units handed out twice by the per-pipe VOD round
  RANGE_LIST _vod_first_range_list;   // first units given or being worked on (VOD)
  uint32 _pipe_total;
  int32 _head_unit;
  int32 _head_time_ms;
  uint32 _timer_id;
  uint32 _immediate_timer_id;
  uint32 _timer_ms;  // the periodic timer's period
} DISPATCHER;

int32 init_dispatcher_module(void);
int32 uninit_dispatcher_module(void);
const DISPATCHER_CFG *get_dispatcher_cfg_parameter(void);

int32 ds_init_dispatcher(DISPATCHER *ds, const DS_DATA_SOURCE *data_info, CONNECT_MANAGER *cm);
int32 ds_unit_dispatcher(DISPATCHER *ds);
int32 ds_start_dispatcher(DISPATCHER *ds);
int32 ds_stop_dispatcher(DISPATCHER *ds);
int32 ds_start_dispatcher_immediate(DISPATCHER *ds);

// One periodic round: the connect manager's tick, then the variant the task's state calls for.
int32 ds_do_dispatch(DISPATCHER *ds);
int32 ds_dispatch_at_no_filesize(DISPATCHER *ds);
int32 ds_dispatch_at_muti_res_nomal(DISPATCHER *ds);
int32 ds_dispatch_at_muti_res_vod(DISPATCHER *ds);
int32 ds_dispatch_at_origin_res(DISPATCHER *ds);

int32 ds_dispatch_at_pipe(DISPATCHER *ds, DATA_PIPE *pipe);
int32 ds_dispatch_at_pipe_normal(DISPATCHER *ds, DATA_PIPE *pipe);
int32 ds_dispatch_at_pipe_vod(DISPATCHER *ds, DATA_PIPE *pipe);

// 1 when the pipe took the range (or there was nothing to give), 0 when it refused it.
BOOL ds_assigned_range_to_pipe(DATA_PIPE *pipe, const RANGE *range);
BOOL ds_is_pipe_should_change_range(DATA_PIPE *pipe, const RANGE *range);
