// The VOD rounds: data in front of the play position first, pieces sized by each pipe's speed.
#include "engine/dispatch/dispatch_internal.h"
#include "engine/dispatch/dispatcher.h"

#include <algorithm>

#include "platform/sd_errcode.h"

namespace {

// Hands out data for VOD tasks in two ways that share the dispatcher's range lists and head state.
// The periodic round resets the lists, spreads the wanted data over all pipes and leaves what it
// gave in _overalloc_range_list. The per-pipe round then serves one pipe between those rounds: it
// subtracts what is already out, records each new range, and turns to splitting or doubling ranges
// once nothing fresh remains. The first wanted unit is tracked apart, so that it can be given
// again after a wait.
uint32 _min_block(void) { return get_dispatcher_cfg_parameter()->_min_dispatch_block_num; }

// With the priority list wanted and one CDN pipe, that pipe takes the first wanted unit.
BOOL _cdn_first_unit(DS_ROUND *round) {
  // The caller must make sure the wanted list is not empty, because its head node is read below
  // without a check.
  if (!round->_wanted_is_priority) return FALSE;
  LIST *cdn = ds_cdn_pipe_list(round->_ds->_connect_manager);
  if (cdn == nullptr || list_size(cdn) != 1) return FALSE;
  DATA_PIPE *pipe = static_cast<DATA_PIPE *>(LIST_VALUE(LIST_BEGIN(*cdn)));
  const RANGE first{round->_wanted._head_node->_range._index, 1};
  if (pipe != nullptr && ds_is_pipe_should_change_range(pipe, &first)) {
    // Set before the hand-out because ds_assigned_range_to_pipe reads this flag once, passes it on
    // with the range and clears it.
    pipe->_reassign_flag = 1;
    if (ds_give(round, pipe, first)) ds_record_first_unit(round, first._index);
  }
  // TRUE means a single CDN pipe exists, even if it kept its old range or refused; the caller then
  // builds the pipe lists with cdn_classed off.
  return TRUE;
}

// The full range marks data as handed out, while its first unit alone marks where a pipe starts;
// the split in _pipe_vod_pick relies on those starts.
void _record_vod(DISPATCHER *ds, const RANGE &r) {
  range_list_add_range(&ds->_overalloc_range_list, &r, nullptr, nullptr);
  ds_add_unit(&ds->_vod_first_range_list, r._index);
}

// For units 10 to 29 and a len of 5, this gives 10 to 14 from the start or 25 to 29 from the end.
RANGE _piece_from(const RANGE &node, uint64 len, BOOL from_end) {
  len = std::min<uint64>(len, node._num);
  return from_end ? ds_make_range(ds_range_end(node) - len, len) : ds_make_range(node._index, len);
}

const RANGE_LIST_NODE *_first_or_last(const RANGE_LIST *list, BOOL last) {
  return last ? list->_tail_node : list->_head_node;
}

// Steps 5 and 6: the data not handed out, else the second half of what was, else a duplicate unit.
void _pipe_vod_pick(DISPATCHER *ds, DATA_PIPE *pipe, const RANGE_LIST *wanted, uint32 speed, BOOL slow) {
  const uint64 limit = ds_speed_limit(speed);
  const BOOL contained = range_list_is_contained2(&pipe->_can_download_ranges, wanted);
  RANGE_LIST base, source;
  range_list_init(&base);
  range_list_init(&source);
  if (contained) range_list_cp_range_list(wanted, &base);
  else get_range_list_overlap_list(&pipe->_can_download_ranges, wanted, &base);
  range_list_cp_range_list(&base, &source);
  range_list_delete_range_list(&source, &ds->_overalloc_range_list);
  // A slow pipe works from the far end only if it can fetch everything wanted; otherwise it takes
  // the earliest piece it has.
  const BOOL from_end = slow && contained;
  if (const RANGE_LIST_NODE *node = _first_or_last(&source, from_end)) {
    const RANGE r = _piece_from(node->_range, limit, from_end);
    if (ds_give(nullptr, pipe, r)) _record_vod(ds, r);
  } else {
    range_list_cp_range_list(&base, &source);
    // Removing the starts leaves the stretches behind them. If 0 to 99 was given from unit 0, 1 to
    // 99 remains, and its second half, 51 to 99, goes out when the speed limit allows. Recording
    // 51 makes the next split work on 1 to 50 or 52 to 99.
    range_list_delete_range_list(&source, &ds->_crowded_range_list);
    range_list_delete_range_list(&source, &ds->_vod_first_range_list);
    range_list_delete_range_list(&source, &ds->_vod_dup_range_list);
    if (const RANGE_LIST_NODE *half = _first_or_last(&source, slow)) {
      // Half of a one-unit stretch is 0, so the lower bound of 1 keeps the range from being empty.
      const uint64 len = std::clamp<uint64>(std::min<uint64>(half->_range._num / 2, limit), 1, half->_range._num);
      const RANGE r = _piece_from(half->_range, len, TRUE);
      if (ds_give(nullptr, pipe, r)) _record_vod(ds, r);
    } else if (speed >= DS_SLOW_PIPE_SPEED) {
      if (const RANGE_LIST_NODE *f = _first_or_last(&ds->_vod_first_range_list, slow)) {
        const RANGE r{f->_range._index, 1};
        if (ds_give(nullptr, pipe, r)) ds_add_unit(&ds->_vod_dup_range_list, r._index);
      }
    }
  }
  range_list_clear(&base);
  range_list_clear(&source);
}

BOOL _head_is_due(const DISPATCHER *ds) {
  if (ds->_head_unit == -1 || ds->_head_time_ms == -1) return TRUE;
  const DISPATCHER_CFG *cfg = get_dispatcher_cfg_parameter();
  // Unsigned subtraction keeps the age right when the millisecond clock wraps. A negative age must
  // be ruled out before the cast to uint64, which would make it huge. With the default settings
  // the head is due again after more than 2 * 3 * 1000 = 6000 ms.
  const int32 age = int32(ds_now_ms() - uint32(ds->_head_time_ms));
  return age > 0 && uint64(age) > uint64(cfg->_time_interval_s) * cfg->_vod_first_wait_time * 1000;
}

BOOL _give_head(DISPATCHER *ds, DATA_PIPE *pipe, const RANGE &first, uint32 speed) {
  RANGE r = ds_head_candidate(pipe, first);
  if (r._num == 0) r = first;
  r._num = uint32(std::min<uint64>(r._num, ds_speed_limit(speed)));
  if (!ds_give(nullptr, pipe, r)) return FALSE;
  // The head is stored as the first wanted unit, not the start of the range given, because the
  // periodic round compares it with that unit. A refusal returns earlier and leaves the old head
  // and its time in place.
  ds_set_head(ds, first._index, int32(ds_now_ms()));
  _record_vod(ds, r);
  return TRUE;
}

}  // namespace

int32 ds_dispatch_at_muti_res_vod(DISPATCHER *ds) {
  DS_ROUND round;
  ds_round_init(&round, ds, DS_ROUND_VOD);
  range_list_clear(&ds->_overalloc_range_list);
  range_list_clear(&ds->_crowded_range_list);
  range_list_clear(&ds->_vod_dup_range_list);
  range_list_clear(&ds->_vod_first_range_list);
  // The head and its waiting time survive the round only while the same unit is still the first
  // one wanted.
  if (round._wanted._head_node == nullptr || int32(round._wanted._head_node->_range._index) != ds->_head_unit) {
    ds_clear_head(ds);
  }
  BOOL cdn_classed = TRUE;
  if (round._wanted._head_node != nullptr && _cdn_first_unit(&round)) cdn_classed = FALSE;
  ds_build_uncomplete_map(&round);
  ds_build_pipe_list_map(&round, cdn_classed, FALSE);
  ds->_pipe_total += round._usable;
  ds_handle_error_blocks(&round);
  if (range_list_size(&round._wanted) != 0) {
    const uint32 head = round._wanted._head_node->_range._index;
    ds_dispatch_partial_pipes(&round, head);
    const uint32 n = ds_seek_pipe_count(&round);
    if (list_size(&round._classes[DS_IDLE_SERVER_NOSEEK]) != 0 &&
        list_size(&round._classes[DS_BUSY_SERVER_NOSEEK]) == 0 && n <= 3) {
      ds_whole_file_to_no_seek(&round);
    }
    if (n != 0) {
      const uint64 piece = std::max<uint64>(_min_block(), range_list_get_total_num(&round._wanted) / n);
      ds_walk_download_map(&round, uint32(std::min<uint64>(piece, 0xFFFFFFFFu)), head);
      RANGE_LIST left;
      range_list_init(&left);
      range_list_cp_range_list(&round._wanted, &left);
      range_list_delete_range_list(&left, &round._assigned);
      // Counted before the cut, since the list is cleared before this number is tested below.
      const uint64 left_units = range_list_get_total_num(&left);
      const uint32 idle = ds_idle_pipe_count(&round);
      // This start value settles the case without idle pipes: 40 units left give 80, so 40 < 80
      // holds and the no-seek pipes are tried.
      uint64 double_piece = left_units * 2;
      BOOL ran_out = TRUE;
      // Without an idle pipe the whole remainder is the piece that found none.
      if (idle != 0) {
        const uint64 own = std::max<uint64>(_min_block(), left_units / idle);
        ran_out = ds_cut_for_idle_pipes(&round, &left, uint32(std::min<uint64>(own, 0xFFFFFFFFu)), &double_piece);
      }
      range_list_clear(&left);
      if (!ran_out) ds_duplicate_hand_out(&round);
      if (ran_out && left_units != 0 && left_units < double_piece) ds_whole_file_to_no_seek(&round);
    }
  }
  // The per-pipe round subtracts this list, so it must be filled before the round's own lists are
  // released.
  range_list_add_range_list(&ds->_overalloc_range_list, &round._given);
  ds_round_uninit(&round);
  return SUCCESS;
}

int32 ds_dispatch_at_pipe_vod(DISPATCHER *ds, DATA_PIPE *pipe) {
  if (ds == nullptr || pipe == nullptr) return INVALID_ARGUMENT;
  const DS_DATA_SOURCE &src = ds->_data_source;
  if (src._get_file_size(src._user) == 0) return SUCCESS;
  ds_refresh_pipe_speed(pipe);
  const BOOL strong = pipe->_res != nullptr && get_resource_level(pipe->_res) == RESOURCE_SERVER_LEVEL;
  uint32 speed = pipe->_speed;
  // A server-level pipe is lifted from 2048 or less to 4096, so it is not treated as slow and its
  // pieces are sized for the higher speed.
  if (strong && speed <= DS_SLOW_PIPE_SPEED) speed = DS_STRONG_PIPE_MIN_SPEED;
  const BOOL slow = !strong && speed <= DS_SLOW_PIPE_SPEED;
  if (pipe->_pipe_state == PIPE_FAILURE || !ds_pipe_seek(pipe)) return SUCCESS;
  RANGE_LIST wanted;
  range_list_init(&wanted);
  BOOL is_priority = FALSE;
  if (ds_pipe_prologue(ds, pipe, &wanted, &is_priority, TRUE)) {
    range_list_clear(&wanted);
    return SUCCESS;
  }
  const RANGE first = wanted._head_node->_range;
  if (strong && is_priority) {
    // Takes the front half of the first wanted range: 10 units give 5, while 3 or fewer give 1.
    const RANGE r{first._index, first._num > 3 ? first._num / 2 : 1};
    const RANGE &a = pipe->_download_range;
    // A pipe already working from this start keeps its range and gets nothing else here.
    if (!(a._num != 0 && a._index == r._index) && ds_give(nullptr, pipe, r)) _record_vod(ds, r);
  } else if (slow || !_head_is_due(ds) || !_give_head(ds, pipe, first, speed)) {
    _pipe_vod_pick(ds, pipe, &wanted, speed, slow);
  }
  range_list_clear(&wanted);
  return SUCCESS;
}
