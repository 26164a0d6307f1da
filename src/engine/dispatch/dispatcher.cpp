// The dispatcher module: settings, the two timers, the entry points and the hand-out of a range.
#include "engine/dispatch/dispatcher.h"

#include "engine/dispatch/dispatch_internal.h"
#include "engine/dispatch/download_limit.h"
#include "platform/files/settings.h"
#include "platform/loop/asyn_frame.h"
#include "platform/sd_errcode.h"

namespace {

DISPATCHER_CFG g_cfg = {DS_DEFAULT_TIME_INTERVAL_S,  DS_DEFAULT_MIN_DISPATCH_BLOCK_NUM,
                        DS_DEFAULT_MIN_ALLOC_DISPATCH_ITEM_NUM, DS_DEFAULT_VOD_ONCE_ALLOC_TIME,
                        DS_DEFAULT_VOD_FIRST_WAIT_TIME, DS_DEFAULT_MAX_WAIT_TIME};

uint32 _read_setting(const char *key, uint32 fallback) {
  int32 value = int32(fallback);
  if (settings_get_int_item(key, &value) != SUCCESS || value < 0) return fallback;
  return uint32(value);
}

void _read_settings(void) {
  g_cfg._time_interval_s = _read_setting("dispatcher.dispatcher_time_interval_s", DS_DEFAULT_TIME_INTERVAL_S);
  g_cfg._min_dispatch_block_num =
      _read_setting("dispatcher.min_dispatch_block_num", DS_DEFAULT_MIN_DISPATCH_BLOCK_NUM);
  g_cfg._min_alloc_dispatch_item_num =
      _read_setting("dispatcher.min_alloc_dispatch_item_num", DS_DEFAULT_MIN_ALLOC_DISPATCH_ITEM_NUM);
  g_cfg._vod_once_alloc_time = _read_setting("dispatcher.vod_once_alloc_time", DS_DEFAULT_VOD_ONCE_ALLOC_TIME);
  g_cfg._vod_first_wait_time = _read_setting("dispatcher.vod_first_wait_time", DS_DEFAULT_VOD_FIRST_WAIT_TIME);
  g_cfg._max_wait_time = _read_setting("dispatcher.max_wait_time", DS_DEFAULT_MAX_WAIT_TIME);
}

void _clear_lists(DISPATCHER *ds) {
  range_list_clear(&ds->_overalloc_range_list);
  range_list_clear(&ds->_crowded_range_list);
  range_list_clear(&ds->_vod_dup_range_list);
  range_list_clear(&ds->_vod_first_range_list);
}

// Under a limit the round comes every DS_LIMITED_ROUND_MS, so a pipe is given half a second of the
// limit at a time: given two seconds at once, it finds them in its socket at once, the socket
// limiter reads them at its tenth above the limit, its measure reaches the limit and the next
// second gets nothing.
uint32 _period_ms(void) {
  const uint32 interval = g_cfg._time_interval_s * 1000;
  return dl_is_limited() && interval > DS_LIMITED_ROUND_MS ? DS_LIMITED_ROUND_MS : interval;
}

int32 _handle_timeout(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid);

int32 _start_round_timer(DISPATCHER *ds) {
  uint32 id = 0;
  const uint32 period = _period_ms();
  int32 ret = start_timer(_handle_timeout, -1, int32(period), 0, ds, &id);
  if (ret != SUCCESS) return ret;
  ds->_timer_id = id;
  ds->_timer_ms = period;
  return SUCCESS;
}

// A cancelled timer's call may come after the record is gone: only an expiry reads it.
int32 _handle_timeout(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  if (errcode != MSG_TIMEOUT || info == nullptr) return SUCCESS;
  DISPATCHER *ds = static_cast<DISPATCHER *>(info->_user_data);
  if (ds == nullptr) return SUCCESS;
  if (msgid == ds->_immediate_timer_id) {
    ds->_immediate_timer_id = 0;
  } else if (msgid != ds->_timer_id) {
    return SUCCESS;
  } else if (ds->_timer_ms != _period_ms()) {
    // The limit was set or lifted since the timer started.
    cancel_timer(ds->_timer_id);
    ds->_timer_id = 0;
    _start_round_timer(ds);
  }
  ds_do_dispatch(ds);
  return SUCCESS;
}

// Under a download limit a pipe is asked for no more than the limit allows now: what it is still
// fetching of the range stays its own, the rest is cut to what the bucket gives. A whole range
// asked at once would make the server fill the socket buffers far beyond the limit; so would the
// open range of a file of unknown size, which a bounded first request tells as well. Pipes that
// read the file from its start whatever they ask are held by the socket limiter alone.
BOOL _within_limit(const DATA_PIPE *pipe, RANGE *range) {
  if (!dl_is_limited() || !ds_pipe_seek(pipe)) return TRUE;
  RANGE_LIST asked, held;
  range_list_init(&asked);
  range_list_init(&held);
  range_list_add_range(&asked, range, nullptr, nullptr);
  get_range_list_overlap_list(&asked, &pipe->_uncomplete_ranges, &held);
  const uint64 kept = range_list_get_total_num(&held);
  range_list_clear(&asked);
  range_list_clear(&held);
  const uint64 behind = range_list_get_total_num(&pipe->_uncomplete_ranges) * DEFAULT_DATA_UNIT_SIZE;
  if (behind > dl_get_limit() / 10) dl_hold(ds_now_ms());
  range->_num = uint32(kept + dl_take_units(ds_now_ms(), uint32(range->_num - kept)));
  return range->_num != 0;
}

}  // namespace

int32 init_dispatcher_module(void) {
  _read_settings();
  uint32 items = g_cfg._min_alloc_dispatch_item_num ? g_cfg._min_alloc_dispatch_item_num : 1;
  return init_dispatch_item_slab(items);
}

int32 uninit_dispatcher_module(void) { return uninit_dispatch_item_slab(); }

const DISPATCHER_CFG *get_dispatcher_cfg_parameter(void) { return &g_cfg; }

int32 ds_init_dispatcher(DISPATCHER *ds, const DS_DATA_SOURCE *data_info, CONNECT_MANAGER *cm) {
  if (ds == nullptr || data_info == nullptr) return INVALID_ARGUMENT;
  *ds = DISPATCHER{};
  ds->_data_source = *data_info;
  ds->_connect_manager = cm;
  range_list_init(&ds->_overalloc_range_list);
  range_list_init(&ds->_crowded_range_list);
  range_list_init(&ds->_vod_dup_range_list);
  range_list_init(&ds->_vod_first_range_list);
  ds_clear_head(ds);
  return SUCCESS;
}

int32 ds_unit_dispatcher(DISPATCHER *ds) {
  if (ds == nullptr) return INVALID_ARGUMENT;
  ds_stop_dispatcher(ds);
  _clear_lists(ds);
  ds->_pipe_total = 0;
  ds_clear_head(ds);
  return SUCCESS;
}

int32 ds_start_dispatcher(DISPATCHER *ds) {
  if (ds == nullptr) return INVALID_ARGUMENT;
  if (ds->_timer_id == 0) {
    if (!is_asyn_frame_running()) return INVALID_ARGUMENT;
    int32 ret = _start_round_timer(ds);
    if (ret != SUCCESS) return ret;
  }
  return ds_do_dispatch(ds);
}

int32 ds_stop_dispatcher(DISPATCHER *ds) {
  if (ds == nullptr) return INVALID_ARGUMENT;
  if (ds->_timer_id != 0) cancel_timer(ds->_timer_id);
  if (ds->_immediate_timer_id != 0) cancel_timer(ds->_immediate_timer_id);
  ds->_timer_id = 0;
  ds->_immediate_timer_id = 0;
  return SUCCESS;
}

int32 ds_start_dispatcher_immediate(DISPATCHER *ds) {
  if (ds == nullptr) return INVALID_ARGUMENT;
  if (ds->_immediate_timer_id != 0) return SUCCESS;
  // Timers live on the engine loop; without it there is nothing to post to.
  if (!is_asyn_frame_running()) return INVALID_ARGUMENT;
  uint32 id = 0;
  int32 ret = start_timer(_handle_timeout, 1, 0, 0, ds, &id);
  if (ret == SUCCESS) ds->_immediate_timer_id = id;
  return ret;
}

int32 ds_do_dispatch(DISPATCHER *ds) {
  if (ds == nullptr) return INVALID_ARGUMENT;
  g_engine_links.cm_create_pipes(ds->_connect_manager);
  const DS_DATA_SOURCE &src = ds->_data_source;
  if (src._get_file_size(src._user) == 0) return ds_dispatch_at_no_filesize(ds);
  if (src._is_only_using_origin(src._user)) return ds_dispatch_at_origin_res(ds);
  if (src._is_vod_mod(src._user)) return ds_dispatch_at_muti_res_vod(ds);
  return ds_dispatch_at_muti_res_nomal(ds);
}

int32 ds_dispatch_at_pipe(DISPATCHER *ds, DATA_PIPE *pipe) {
  if (ds == nullptr) return INVALID_ARGUMENT;
  const DS_DATA_SOURCE &src = ds->_data_source;
  if (src._is_vod_mod(src._user)) return ds_dispatch_at_pipe_vod(ds, pipe);
  return ds_dispatch_at_pipe_normal(ds, pipe);
}

BOOL ds_assigned_range_to_pipe(DATA_PIPE *pipe, const RANGE *range) {
  if (pipe == nullptr || range == nullptr || range->_num == 0) return TRUE;
  if (range_list_size(&pipe->_can_download_ranges) != 0 &&
      !range_list_is_include(&pipe->_can_download_ranges, range)) {
    return FALSE;
  }
  RANGE allowed = *range;
  if (!_within_limit(pipe, &allowed)) return FALSE;
  const BOOL flag = pipe->_reassign_flag ? TRUE : FALSE;
  pipe->_reassign_flag = 0;
  // A kind that cannot take the range now is not told apart: the next round retries.
  pi_pipe_change_range(pipe, &allowed, flag);
  return TRUE;
}

BOOL ds_is_pipe_should_change_range(DATA_PIPE *pipe, const RANGE *range) {
  if (pipe == nullptr || range == nullptr) return FALSE;
  const RANGE &assigned = pipe->_download_range;
  if (pipe->_speed > DS_SLOW_PIPE_SPEED && assigned._num != 0 &&
      uint64(range->_index) == uint64(assigned._index) + 1) {
    return FALSE;
  }
  return assigned._num == 0 || range->_index != assigned._index;
}

int32 ds_dispatch_at_no_filesize(DISPATCHER *ds) {
  range_list_clear(&ds->_overalloc_range_list);
  range_list_clear(&ds->_crowded_range_list);
  ds_clear_head(ds);
  LIST managers;
  list_init(&managers);
  g_engine_links.cm_get_connect_manager_list(ds->_connect_manager, &managers);
  LIST chosen;
  list_init(&chosen);
  for (int pass = 0; pass < 2 && list_size(&chosen) == 0; ++pass) {
    for (LIST_NODE *m = LIST_BEGIN(managers); m != LIST_END(managers); m = LIST_NEXT(m)) {
      CONNECT_MANAGER *cm = static_cast<CONNECT_MANAGER *>(LIST_VALUE(m));
      LIST *pipes = nullptr;
      if (pass == 0) g_engine_links.cm_get_working_server_pipe_list(cm, &pipes);
      else g_engine_links.cm_get_connecting_server_pipe_list(cm, &pipes);
      if (pipes == nullptr) continue;
      for (LIST_NODE *n = LIST_BEGIN(*pipes); n != LIST_END(*pipes); n = LIST_NEXT(n)) {
        list_push(&chosen, LIST_VALUE(n));
      }
    }
  }
  DATA_PIPE *taker = nullptr;
  BOOL receiving = FALSE;
  for (LIST_NODE *n = LIST_BEGIN(chosen); n != LIST_END(chosen); n = LIST_NEXT(n)) {
    DATA_PIPE *pipe = static_cast<DATA_PIPE *>(LIST_VALUE(n));
    if (range_list_size(&pipe->_uncomplete_ranges) != 0) receiving = TRUE;
    if (taker == nullptr && pipe->_pipe_state != PIPE_FAILURE) taker = pipe;
  }
  if (!receiving && taker != nullptr) {
    const RANGE open{0, DS_OPEN_RANGE_NUM};
    ds_assigned_range_to_pipe(taker, &open);
  }
  list_clear(&chosen);
  list_clear(&managers);
  return SUCCESS;
}
