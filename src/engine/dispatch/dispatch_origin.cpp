// The round for tasks that may only use the origin resource: its server pipes alone.
#include "engine/dispatch/dispatch_internal.h"
#include "engine/dispatch/dispatcher.h"

#include <algorithm>

#include "platform/sd_errcode.h"

namespace {

// Splits the wanted data of an origin-only task between its server pipes. An idle no-seek pipe is
// offered the whole file when no other is busy, and the round ends if it accepts. Otherwise the
// wanted total is divided by the number of seekable pipes; the walk over the download map serves
// the pipes at each start, then pops idle ones into the gap behind them. Ranges given in the walk
// collect in the round's _assigned list, so the last step cuts only the remainder.
DATA_PIPE *_take_idle_seek(DS_ROUND *round) {
  for (int cls : {DS_IDLE_SERVER_SB, DS_IDLE_SERVER_SEEK}) {
    void *pipe = nullptr;
    if (list_size(&round->_classes[cls]) != 0 && list_pop(&round->_classes[cls], &pipe) == SUCCESS) {
      return static_cast<DATA_PIPE *>(pipe);
    }
  }
  return nullptr;
}

// A refused range is not added to _assigned, so the caller's position stays put and the units
// still count as left over.
BOOL _give_piece(DS_ROUND *round, DATA_PIPE *pipe, uint64 position, uint64 len) {
  const RANGE r = ds_make_range(position, len);
  if (!ds_give(round, pipe, r)) return FALSE;
  range_list_add_range(&round->_assigned, &r, nullptr, nullptr);
  ds_record_first_unit(round, r._index);
  return TRUE;
}

void _walk(DS_ROUND *round, uint32 piece) {
  MAP *map = &round->_map;
  for (MAP_NODE *n = MAP_BEGIN(*map); n != MAP_END(*map); n = successor(&map->_inner_set, n)) {
    DISPATCH_ITEM *item = static_cast<DISPATCH_ITEM *>(MAP_VALUE(n));
    // A marked item gets no pipes here, but its key still ends the stretch of the item before it,
    // since the successor is taken whatever its mark.
    if (item->_boundary_mark) continue;
    MAP_NODE *after = successor(&map->_inner_set, n);
    uint64 next = after == MAP_END(*map) ? round->_file_units : uint64(reinterpret_cast<uintptr_t>(MAP_KEY(after)));
    uint64 position = uint64(reinterpret_cast<uintptr_t>(MAP_KEY(n)));
    next = ds_wanted_end_from(round, position, next);
    for (LIST_NODE *p = LIST_BEGIN(item->_pipes); p != LIST_END(item->_pipes) && position < next;
         p = LIST_NEXT(p)) {
      const uint64 len = std::min<uint64>(piece, next - position);
      if (_give_piece(round, static_cast<DATA_PIPE *>(LIST_VALUE(p)), position, len)) position += len;
    }
    // A popped pipe is used up even if it refuses; the next one is then tried at the same
    // position. With pieces of 25 and a gap from 0 to 60, three accepting pipes get 25, 25 and 10
    // units.
    while (position < next) {
      DATA_PIPE *pipe = _take_idle_seek(round);
      if (pipe == nullptr) return;
      const uint64 len = std::min<uint64>(piece, next - position);
      if (_give_piece(round, pipe, position, len)) position += len;
    }
  }
}

}  // namespace

int32 ds_dispatch_at_origin_res(DISPATCHER *ds) {
  range_list_clear(&ds->_overalloc_range_list);
  range_list_clear(&ds->_crowded_range_list);
  ds_clear_head(ds);
  DS_ROUND round;
  ds_round_init(&round, ds, DS_ROUND_ORIGIN);
  if (range_list_size(&round._wanted) == 0) {
    ds_round_uninit(&round);
    return SUCCESS;
  }
  ds_build_uncomplete_map(&round);
  ds_build_pipe_list_map(&round, FALSE, TRUE);
  LIST *no_seek = &round._classes[DS_IDLE_SERVER_NOSEEK];
  if (list_size(no_seek) != 0 && list_size(&round._classes[DS_BUSY_SERVER_NOSEEK]) == 0) {
    DATA_PIPE *pipe = static_cast<DATA_PIPE *>(LIST_VALUE(LIST_BEGIN(*no_seek)));
    if (ds_give(&round, pipe, RANGE{0, round._file_units})) {
      ds_round_uninit(&round);
      return SUCCESS;
    }
  }
  uint32 s = 0;
  for (int cls : {DS_BUSY_SERVER_SB, DS_BUSY_SERVER_SEEK, DS_IDLE_SERVER_SB, DS_IDLE_SERVER_SEEK}) {
    s += list_size(&round._classes[cls]);
  }
  if (s != 0) {
    // The check on s guards this division. With 900 wanted units and 4 pipes, busy ones included,
    // a piece is 225 units.
    const uint64 piece = std::max<uint64>(get_dispatcher_cfg_parameter()->_min_dispatch_block_num,
                                          range_list_get_total_num(&round._wanted) / s);
    const uint32 piece32 = uint32(std::min<uint64>(piece, 0xFFFFFFFFu));
    _walk(&round, piece32);
    // The wanted data no pipe holds yet goes to the idle pipes left, from its start.
    RANGE_LIST left;
    range_list_init(&left);
    range_list_cp_range_list(&round._wanted, &left);
    range_list_delete_range_list(&left, &round._assigned);
    uint64 double_piece = 0;
    ds_cut_for_idle_pipes(&round, &left, piece32, &double_piece);
    range_list_clear(&left);
  }
  ds_round_uninit(&round);
  return SUCCESS;
}
