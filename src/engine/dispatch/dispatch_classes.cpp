// Pipe classes, the download map and the steps the round variants share.
#include "engine/dispatch/dispatch_internal.h"
#include "engine/dispatch/dispatcher.h"

#include <cstdint>

#include "engine/data/correct_manager.h"
#include "platform/loop/sd_time.h"
#include "platform/sd_errcode.h"

namespace {

// One slab feeds the maps of all rounds. While it is null, _item can make nothing, so
// init_dispatch_item_slab has to run before the first round.
SLAB *g_item_slab = nullptr;
// Items now held by round maps: raised when _item inserts one, lowered when ds_round_uninit frees
// it. It returns to 0 once all rounds are closed.
uint32 g_items_out = 0;

// The unit number itself is stored in the pointer, so keys need no memory of their own and must
// never be dereferenced.
void *_key(uint32 unit) { return reinterpret_cast<void *>(uintptr_t(unit)); }
uint32 _unit(void *key) { return uint32(reinterpret_cast<uintptr_t>(key)); }

int32 down_map_comparator(void *a, void *b) {
  // Compared as unsigned values, not subtracted: 3000000000 - 0 would turn negative as an int32
  // and break the map's order.
  const uint32 x = _unit(a), y = _unit(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Range ends are 64-bit and can pass the key's width: index 0xFFFFFFFF with one unit ends at
// 0x100000000, which becomes 0xFFFFFFFF here and does not wrap to 0. Insertion and lookup must
// clamp alike to meet at the same key.
uint32 _clamp_key(uint64 unit) { return unit > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32(unit); }

// Null when the key is absent, because `value` then keeps its initial null.
DISPATCH_ITEM *_find_item(DS_ROUND *round, uint32 key) {
  void *value = nullptr;
  map_find_node(&round->_map, _key(key), &value);
  return static_cast<DISPATCH_ITEM *>(value);
}

// The item at key, made when missing; is_new tells which.
DISPATCH_ITEM *_item(DS_ROUND *round, uint32 key, BOOL *is_new) {
  *is_new = FALSE;
  DISPATCH_ITEM *item = _find_item(round, key);
  if (item != nullptr) return item;
  void *slip = nullptr;
  if (g_item_slab == nullptr || mpool_get_slip(g_item_slab, &slip) != SUCCESS) return nullptr;
  item = static_cast<DISPATCH_ITEM *>(slip);
  *item = DISPATCH_ITEM{};
  list_init(&item->_pipes);
  PAIR pair{_key(key), item};
  // If the insert fails, the slip goes straight back. The count rises only after a successful
  // insert, so it matches the items that ds_round_uninit will find in the maps.
  if (map_insert_node(&round->_map, &pair) != SUCCESS) {
    mpool_free_slip(g_item_slab, item);
    return nullptr;
  }
  ++g_items_out;
  *is_new = TRUE;
  return item;
}

// Marks the unit where a busy pipe starts as both a start and a boundary, and counts how many
// pipes start there. If no item can be made, the round goes on without the mark.
void _map_pipe_start(DS_ROUND *round, uint32 key) {
  BOOL is_new = FALSE;
  DISPATCH_ITEM *item = _item(round, key, &is_new);
  if (item == nullptr) return;
  item->_start_mark = 1;
  item->_boundary_mark = 1;
  ++item->_start_count;
}

// Lists the pipe under the unit where its range ends: a pipe on {10, 5} goes under key 15.
void _map_pipe_end(DS_ROUND *round, uint32 key, DATA_PIPE *pipe) {
  BOOL is_new = FALSE;
  DISPATCH_ITEM *item = _item(round, key, &is_new);
  if (item == nullptr) return;
  // Only a new item gets these values. One that already exists keeps its marks, for example from
  // another pipe that starts at the same unit.
  if (is_new) {
    item->_start_mark = 1;
    item->_boundary_mark = 0;
    item->_start_count = 0;
  }
  list_push(&item->_pipes, pipe);
}

// With a limit of 10 seconds, a pipe stamped at 1000 ms is old at 12000 ms, since 11000 > 10000. A
// pipe that has not transferred yet, or whose stamp lies ahead of the round's clock, is not old.
BOOL _is_old(const DS_ROUND *round, const DATA_PIPE *pipe) {
  if (pipe->_transfer_stamp < 0) return FALSE;
  const int32 age = int32(round->_now_ms - uint32(pipe->_transfer_stamp));
  const uint64 limit = uint64(get_dispatcher_cfg_parameter()->_max_wait_time) * 1000;
  return age > 0 && uint64(age) > limit;
}

// Ends are exclusive and 64-bit, so the sums cannot wrap. {10, 10} holds {12, 8}, as both end at
// 20, but not {12, 9}.
BOOL _range_holds(const RANGE &outer, const RANGE &inner) {
  return outer._index <= inner._index && ds_range_end(inner) <= ds_range_end(outer);
}

// Decides whether a pipe keeps its present range (busy) or is free for new work (idle).
BOOL _is_busy(const DS_ROUND *round, const DATA_PIPE *pipe) {
  const RANGE &a = pipe->_download_range;
  if (a._num == 0) return FALSE;
  // An empty can-download list says nothing about the range and does not make the pipe idle; a
  // filled one must include it.
  if (range_list_size(&pipe->_can_download_ranges) != 0 &&
      !range_list_is_include(&pipe->_can_download_ranges, &a)) {
    return FALSE;
  }
  // The test against the wanted list applies only without a reservation and while something is
  // wanted. A reserved pipe stays busy even when its range is no longer in that list.
  if (pipe->_reserve_range._num == 0 && range_list_size(&round->_wanted) != 0) {
    return range_list_is_head_relevant(&round->_wanted, &a) != 2;
  }
  return TRUE;
}

// -1 leaves the pipe out of the round. Peers need both capabilities, while a server that cannot
// seek has one class whether it is bounded or not.
int _busy_class(const DATA_PIPE *pipe, BOOL is_server) {
  const BOOL seek = ds_pipe_seek(pipe), bounded = ds_pipe_bounded(pipe);
  if (!is_server) return seek && bounded ? DS_BUSY_PEER : -1;
  if (!seek) return DS_BUSY_SERVER_NOSEEK;
  return bounded ? DS_BUSY_SERVER_SB : DS_BUSY_SERVER_SEEK;
}

int _idle_class(const DS_ROUND *round, const DATA_PIPE *pipe, BOOL is_server) {
  // A pipe that fails this test against the wanted list can still serve as partial, except in an
  // origin round, where it is left out.
  if (!range_list_is_contained2(&pipe->_can_download_ranges, &round->_wanted)) {
    return round->_kind == DS_ROUND_ORIGIN ? -1 : DS_PARTIAL;
  }
  const BOOL seek = ds_pipe_seek(pipe), bounded = ds_pipe_bounded(pipe);
  if (!is_server) return seek && bounded ? DS_IDLE_PEER : -1;
  if (!seek) return DS_IDLE_SERVER_NOSEEK;
  return bounded ? DS_IDLE_SERVER_SB : DS_IDLE_SERVER_SEEK;
}

void _class_busy(DS_ROUND *round, DATA_PIPE *pipe, BOOL is_server) {
  // In a VOD round an old pipe is skipped entirely. Its range is not added to the assigned list,
  // so the round does not count those units as taken.
  if (round->_kind == DS_ROUND_VOD && _is_old(round, pipe)) return;
  pipe->_reassign_flag = 0;
  const RANGE a = pipe->_download_range;
  if (pipe->_reserve_range._num != 0) {
    // A reservation lasts only while the pipe still works inside it. Once the download range lies
    // elsewhere it is stale, and dropping it lets the pipe be given another block.
    if (_range_holds(pipe->_reserve_range, a)) {
      range_list_add_range(&round->_reserved, &pipe->_reserve_range, nullptr, nullptr);
    } else {
      pipe->_reserve_range = RANGE{0, 0};
    }
  }
  const int cls = _busy_class(pipe, is_server);
  // This comes after the reservation step, so the reserved range of a pipe without a class is
  // still recorded for ds_handle_error_blocks.
  if (cls < 0) return;
  list_push(&round->_classes[cls], pipe);
  ++round->_usable;
  if (ds_pipe_seek(pipe)) {
    _map_pipe_start(round, a._index);
    // The end is mapped only if the whole range is wanted, the pipe has a reservation, or nothing
    // is wanted. Otherwise the pipe's uncompleted ranges are dropped and its end is not offered in
    // the map.
    if (range_list_is_include(&round->_wanted, &a) || pipe->_reserve_range._num != 0 ||
        range_list_size(&round->_wanted) == 0) {
      _map_pipe_end(round, _clamp_key(ds_range_end(a)), pipe);
    } else {
      dp_clear_uncomplete_ranges_list(pipe);
    }
  }
  // A reserved pipe's range is already covered by the reserved list, so only the others go to the
  // assigned list.
  if (pipe->_reserve_range._num == 0) range_list_add_range(&round->_assigned, &a, nullptr, nullptr);
}

void _class_idle(DS_ROUND *round, DATA_PIPE *pipe, BOOL is_server) {
  // Set when the pipe still holds a range it should give up. With no range the flag is left as it
  // was, so an earlier request stands until _class_busy clears it.
  if (pipe->_download_range._num != 0) pipe->_reassign_flag = 1;
  dp_clear_uncomplete_ranges_list(pipe);
  pipe->_reserve_range = RANGE{0, 0};
  // A peer pipe that has to give up its range is sent an empty one and gets no class, so this
  // round hands it no new work.
  if (pipe->_data_pipe_type == P2P_PIPE && pipe->_reassign_flag) {
    const RANGE none{0, 0};
    g_engine_links.p2p_pipe_change_ranges(pipe, &none, TRUE);
    return;
  }
  const int cls = _idle_class(round, pipe, is_server);
  if (cls < 0) return;
  list_push(&round->_classes[cls], pipe);
  ++round->_usable;
}

struct ClassVisit {
  DS_ROUND *round;
  BOOL origin_only;
};

// Takes only pipes in the downloading state, although the walk also covers the connecting lists.
// The CDN flag is ignored: those pipes arrive with is_server FALSE and are classed as peers.
void _class_pipe(DATA_PIPE *pipe, BOOL is_server, BOOL, void *user) {
  ClassVisit *v = static_cast<ClassVisit *>(user);
  if (pipe == nullptr || pipe->_pipe_state != PIPE_DOWNLOADING) return;
  if (v->origin_only && (!is_server || !ds_is_origin_pipe(v->round->_ds, pipe))) return;
  if (_is_busy(v->round, pipe)) {
    _class_busy(v->round, pipe, is_server);
  } else {
    _class_idle(v->round, pipe, is_server);
  }
}

void _visit_list(CONNECT_MANAGER *cm, int32 (*get)(CONNECT_MANAGER *, LIST **), BOOL is_server,
                 BOOL is_cdn, ds_pipe_visit visit, void *user) {
  LIST *pipes = nullptr;
  // A failed call or a null list counts as no pipes.
  if (get(cm, &pipes) != SUCCESS || pipes == nullptr) return;
  for (LIST_NODE *n = LIST_BEGIN(*pipes); n != LIST_END(*pipes);) {
    LIST_NODE *next = LIST_NEXT(n);  // a visit may not unlink, but keeps its place either way
    visit(static_cast<DATA_PIPE *>(LIST_VALUE(n)), is_server, is_cdn, user);
    n = next;
  }
}

// Gives the block to the first pipe that may take it, trying idle classes first, then busy ones,
// then partial ones. Returns FALSE if no pipe took it.
BOOL _handle_block(DS_ROUND *round, ERROR_BLOCK *block) {
  static const int kOrder[] = {DS_IDLE_SERVER_SB, DS_IDLE_PEER,       DS_IDLE_SERVER_SEEK,
                               DS_BUSY_SERVER_SB, DS_BUSY_PEER,       DS_BUSY_SERVER_SEEK,
                               DS_PARTIAL};
  const BOOL from_origin = block->_state == ERROR_BLOCK_FROM_ORIGIN;
  // The partial class is last in the order, so six classes instead of seven leaves it out for
  // blocks that must come from the origin.
  const int classes = from_origin ? 6 : 7;
  for (int c = 0; c < classes; ++c) {
    LIST *list = &round->_classes[kOrder[c]];
    for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
      DATA_PIPE *pipe = static_cast<DATA_PIPE *>(LIST_VALUE(n));
      // One reservation per pipe: a pipe already on an error block is passed over.
      if (pipe->_reserve_range._num != 0) continue;
      if (!ds_pipe_may_take_block(round->_ds, pipe, block)) continue;
      // Copied before ds_give, because the pipe's old end is needed below to find its map entry.
      const RANGE old = pipe->_download_range;
      if (!ds_give(round, pipe, block->_range)) continue;
      // The reservation keeps the pipe busy on this block in later rounds, as _is_busy and
      // _class_busy read it.
      pipe->_reserve_range = block->_range;
      // Erasing the current node is fine only because the function returns before the loop steps
      // on.
      list_erase(list, n);
      const int cls = kOrder[c];
      // A busy pipe may still be listed under its old end. It no longer finishes there, so the
      // entry is removed; idle pipes were never mapped.
      if (cls == DS_BUSY_SERVER_SB || cls == DS_BUSY_PEER || cls == DS_BUSY_SERVER_SEEK) {
        ds_map_remove_pipe(round, _clamp_key(ds_range_end(old)), pipe);
      }
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

int32 init_dispatch_item_slab(uint32 items_per_block) {
  // A second call keeps the existing slab and ignores the new block size.
  if (g_item_slab != nullptr) return SUCCESS;
  g_items_out = 0;
  return mpool_create_slab(sizeof(DISPATCH_ITEM), items_per_block, 0, &g_item_slab);
}

int32 uninit_dispatch_item_slab(void) {
  if (g_item_slab == nullptr) return SUCCESS;
  int32 ret = mpool_destory_slab(g_item_slab);
  // Cleared even if the destroy fails, so a later init makes a new slab. Close all rounds first:
  // ds_round_uninit returns its items to this pointer.
  g_item_slab = nullptr;
  return ret;
}

uint32 ds_map_item_count(void) { return g_items_out; }

int32 ds_round_init(DS_ROUND *round, DISPATCHER *ds, uint32 kind) {
  *round = DS_ROUND{};
  round->_ds = ds;
  round->_kind = kind;
  round->_now_ms = ds_now_ms();
  const DS_DATA_SOURCE &src = ds->_data_source;
  // Needed before the wanted list is trimmed below.
  round->_file_units = compute_unit_num(src._get_file_size(src._user));
  range_list_init(&round->_wanted);
  range_list_init(&round->_assigned);
  range_list_init(&round->_reserved);
  range_list_init(&round->_given);
  for (LIST &l : round->_classes) list_init(&l);
  map_init(&round->_map, down_map_comparator);
  ds_get_wanted_list(ds, &round->_wanted, &round->_wanted_is_priority);
  // Nothing past the file's last unit is ever handed out from the wanted list.
  const RANGE beyond = ds_make_range(round->_file_units, uint64(0xFFFFFFFFu) - round->_file_units);
  if (beyond._num != 0) range_list_delete_range(&round->_wanted, &beyond, nullptr, nullptr);
  return SUCCESS;
}

// Pairs with ds_round_init. The map holds only pointers, so each item is freed during the walk and
// the nodes go afterwards. The pipes in the lists are not the round's and are left alone.
void ds_round_uninit(DS_ROUND *round) {
  for (MAP_NODE *n = MAP_BEGIN(round->_map); n != MAP_END(round->_map);
       n = successor(&round->_map._inner_set, n)) {
    DISPATCH_ITEM *item = static_cast<DISPATCH_ITEM *>(MAP_VALUE(n));
    list_clear(&item->_pipes);
    mpool_free_slip(g_item_slab, item);
    --g_items_out;
  }
  map_clear(&round->_map);
  for (LIST &l : round->_classes) list_clear(&l);
  range_list_clear(&round->_wanted);
  range_list_clear(&round->_assigned);
  range_list_clear(&round->_reserved);
  range_list_clear(&round->_given);
}

// Priority ranges win: if there are any, they are the whole wanted list and the result is FALSE.
// Otherwise the uncompleted ranges are used, and the result is TRUE when either source answered 1.
BOOL ds_get_wanted_list(DISPATCHER *ds, RANGE_LIST *wanted, BOOL *is_priority) {
  const DS_DATA_SOURCE &src = ds->_data_source;
  range_list_clear(wanted);
  const int32 priority = src._get_priority_range(src._user, wanted);
  if (range_list_size(wanted) != 0) {
    *is_priority = TRUE;
    return FALSE;
  }
  *is_priority = FALSE;
  range_list_clear(wanted);
  const int32 uncomplete = src._get_uncomplete_range(src._user, wanted);
  return priority == 1 || uncomplete == 1;
}

// Marks the end of each wanted range as a boundary, so {20, 10} marks unit 30. On OUT_OF_MEMORY
// the items made so far stay in the map until ds_round_uninit.
int32 ds_build_uncomplete_map(DS_ROUND *round) {
  for (RANGE_LIST_NODE *n = round->_wanted._head_node; n; n = n->_next_node) {
    BOOL is_new = FALSE;
    DISPATCH_ITEM *item = _item(round, _clamp_key(ds_range_end(n->_range)), &is_new);
    if (item == nullptr) return OUT_OF_MEMORY;
    item->_boundary_mark = 1;
    if (is_new) item->_start_count = 1;
  }
  return SUCCESS;
}

// Visits each manager's servers before its peers, and working pipes before connecting ones. This
// order is also the order in which pipes enter their class lists.
void ds_for_each_pipe(CONNECT_MANAGER *cm, BOOL with_cdn, ds_pipe_visit visit, void *user) {
  LIST managers;
  list_init(&managers);
  g_engine_links.cm_get_connect_manager_list(cm, &managers);
  const ENGINE_LINKS &l = g_engine_links;
  for (LIST_NODE *m = LIST_BEGIN(managers); m != LIST_END(managers); m = LIST_NEXT(m)) {
    CONNECT_MANAGER *one = static_cast<CONNECT_MANAGER *>(LIST_VALUE(m));
    _visit_list(one, l.cm_get_working_server_pipe_list, TRUE, FALSE, visit, user);
    _visit_list(one, l.cm_get_connecting_server_pipe_list, TRUE, FALSE, visit, user);
    _visit_list(one, l.cm_get_working_peer_pipe_list, FALSE, FALSE, visit, user);
    _visit_list(one, l.cm_get_connecting_peer_pipe_list, FALSE, FALSE, visit, user);
    if (with_cdn) _visit_list(one, l.cm_get_cdn_pipe_list, FALSE, TRUE, visit, user);
  }
  list_clear(&managers);
}

LIST *ds_cdn_pipe_list(CONNECT_MANAGER *cm) {
  LIST *pipes = nullptr;
  g_engine_links.cm_get_cdn_pipe_list(cm, &pipes);
  return pipes;
}

// Classes the pipes, then moves stopped ones back in the three idle lists that ds_get_data_pipe
// draws from. An origin-only round skips the CDN pipes even if cdn_classed is set.
int32 ds_build_pipe_list_map(DS_ROUND *round, BOOL cdn_classed, BOOL origin_only) {
  ClassVisit visit{round, origin_only};
  ds_for_each_pipe(round->_ds->_connect_manager, cdn_classed && !origin_only, _class_pipe, &visit);
  ds_adjust_pipe_list(&round->_classes[DS_IDLE_SERVER_SB]);
  ds_adjust_pipe_list(&round->_classes[DS_IDLE_PEER]);
  ds_adjust_pipe_list(&round->_classes[DS_IDLE_SERVER_SEEK]);
  return SUCCESS;
}

// Puts pipes with zero speed behind the others and keeps the order within both groups: speeds 5,
// 0, 3, 0 become 5, 3, 0, 0.
void ds_adjust_pipe_list(LIST *pipes) {
  LIST stopped;
  list_init(&stopped);
  for (LIST_NODE *n = LIST_BEGIN(*pipes); n != LIST_END(*pipes);) {
    LIST_NODE *next = LIST_NEXT(n);
    DATA_PIPE *pipe = static_cast<DATA_PIPE *>(LIST_VALUE(n));
    if (pipe->_speed == 0) {
      list_push(&stopped, pipe);
      list_erase(pipes, n);
    }
    n = next;
  }
  list_cat_and_clear(pipes, &stopped);
}

// Takes the pipe out of its class, so the caller must place it or it stays unused this round.
// Servers that cannot seek are not offered here; ds_whole_file_to_no_seek serves them.
DATA_PIPE *ds_get_data_pipe(DS_ROUND *round) {
  static const int kOrder[] = {DS_IDLE_SERVER_SB, DS_IDLE_PEER, DS_IDLE_SERVER_SEEK};
  for (int cls : kOrder) {
    void *pipe = nullptr;
    if (list_size(&round->_classes[cls]) != 0 && list_pop(&round->_classes[cls], &pipe) == SUCCESS) {
      return static_cast<DATA_PIPE *>(pipe);
    }
  }
  return nullptr;
}

uint32 ds_idle_pipe_count(const DS_ROUND *round) {
  return list_size(&round->_classes[DS_IDLE_SERVER_SB]) + list_size(&round->_classes[DS_IDLE_PEER]) +
         list_size(&round->_classes[DS_IDLE_SERVER_SEEK]);
}

// Removes one entry for the pipe and leaves the item with its marks, even if its list becomes
// empty. A missing key or pipe is no error.
void ds_map_remove_pipe(DS_ROUND *round, uint32 key, DATA_PIPE *pipe) {
  DISPATCH_ITEM *item = _find_item(round, key);
  if (item == nullptr) return;
  for (LIST_NODE *n = LIST_BEGIN(item->_pipes); n != LIST_END(item->_pipes); n = LIST_NEXT(n)) {
    if (LIST_VALUE(n) == pipe) {
      list_erase(&item->_pipes, n);
      return;
    }
  }
}

// Places the error blocks before ordinary work is shared out, then takes them off the wanted list
// so that no other pipe is given the same units.
int32 ds_handle_error_blocks(DS_ROUND *round) {
  if (range_list_size(&round->_wanted) == 0) return SUCCESS;
  const DS_DATA_SOURCE &src = round->_ds->_data_source;
  LIST *blocks = src._get_error_block_list(src._user);
  if (blocks == nullptr) return SUCCESS;
  RANGE_LIST handled, unplaced;
  range_list_init(&handled);
  range_list_init(&unplaced);
  for (LIST_NODE *n = LIST_BEGIN(*blocks); n != LIST_END(*blocks); n = LIST_NEXT(n)) {
    ERROR_BLOCK *block = static_cast<ERROR_BLOCK *>(LIST_VALUE(n));
    if (block == nullptr || block->_range._num == 0) continue;
    // A block that touches a reserved range is already being fetched by some pipe.
    if (range_list_is_relevant(&round->_reserved, &block->_range)) continue;
    if (!range_list_is_relevant(&round->_wanted, &block->_range)) continue;
    RANGE_LIST *into = _handle_block(round, block) ? &handled : &unplaced;
    range_list_add_range(into, &block->_range, nullptr, nullptr);
  }
  const BOOL any = range_list_size(&handled) != 0 || range_list_size(&round->_reserved) != 0;
  range_list_delete_range_list(&round->_wanted, &handled);
  range_list_delete_range_list(&round->_wanted, &round->_reserved);
  // If a block was placed or a reservation is running, the unplaced blocks are only held back from
  // this round. They are reported as impossible to correct only when no correction is under way at
  // all.
  if (any) {
    range_list_delete_range_list(&round->_wanted, &unplaced);
  } else if (range_list_size(&unplaced) != 0) {
    set_cannot_correct_error_block_list(blocks, &unplaced);
  }
  range_list_clear(&handled);
  range_list_clear(&unplaced);
  return SUCCESS;
}

// The first unit after the range, in 64 bits so that index plus count cannot wrap.
uint64 ds_range_end(const RANGE &r) { return uint64(r._index) + r._num; }

// Cuts the range so that its end fits in 32 bits: start 0xFFFFFFF0 with count 100 gives count 15.
// A start at or past 0xFFFFFFFF gives the empty range.
RANGE ds_make_range(uint64 start, uint64 count) {
  if (start >= 0xFFFFFFFFull) return RANGE{0, 0};
  if (count > 0xFFFFFFFFull - start) count = 0xFFFFFFFFull - start;
  return RANGE{uint32(start), uint32(count)};
}

// Rounds the second half down: {10, 5} gives {13, 2} and leaves three units in front. A range of
// one unit cannot be split and comes back whole.
RANGE ds_second_half(const RANGE &node) {
  if (node._num <= 1) return node;
  const uint32 half = node._num / 2;
  return ds_make_range(ds_range_end(node) - half, half);
}

uint32 ds_speed_limit(uint32 speed) {
  const uint64 units = uint64(speed) * get_dispatcher_cfg_parameter()->_vod_once_alloc_time / DEFAULT_DATA_UNIT_SIZE;
  // Even a stopped or very slow pipe gets one unit, so a limit of 0 never reaches the caller.
  if (units == 0) return 1;
  return units > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32(units);
}

uint32 ds_now_ms(void) {
  uint32 now = 0;
  sd_time_ms(&now);
  return now;
}

BOOL ds_pipe_seek(const DATA_PIPE *pipe) { return pipe->_is_support_range != 0; }
// The second capability flag is read for every pipe kind, not only for FTP.
BOOL ds_pipe_bounded(const DATA_PIPE *pipe) { return pipe->_is_ftp_logined != 0; }

void ds_refresh_pipe_speed(DATA_PIPE *pipe) {
  switch (pipe->_data_pipe_type) {
    case P2P_PIPE:
      g_engine_links.p2p_pipe_get_speed(pipe);
      break;
    case HTTP_PIPE:
      g_engine_links.http_pipe_get_speed(pipe);
      break;
    case FTP_PIPE:
      g_engine_links.ftp_pipe_get_speed(pipe);
      break;
    default:
      break;
  }
}

void ds_add_unit(RANGE_LIST *list, uint32 unit) {
  const RANGE one{unit, 1};
  range_list_add_range(list, &one, nullptr, nullptr);
}

void ds_set_head(DISPATCHER *ds, uint32 unit, int32 time_ms) {
  ds->_head_unit = int32(unit);
  ds->_head_time_ms = time_ms;
}

// -1 in both fields means that no head is set, as 0 is a valid unit.
void ds_clear_head(DISPATCHER *ds) {
  ds->_head_unit = -1;
  ds->_head_time_ms = -1;
}

// Books the range only after the pipe has accepted it, so a refusal leaves the round unchanged.
// With a null round the pipe gets the range and nothing is booked.
BOOL ds_give(DS_ROUND *round, DATA_PIPE *pipe, const RANGE &range) {
  if (pipe == nullptr || range._num == 0) return FALSE;
  if (!ds_assigned_range_to_pipe(pipe, &range)) return FALSE;
  if (round != nullptr) {
    range_list_add_range(&round->_given, &range, nullptr, nullptr);
    round->_last_piece = range._num;
  }
  return TRUE;
}

void ds_record_first_unit(DS_ROUND *round, uint32 unit) {
  DISPATCHER *ds = round->_ds;
  ds_add_unit(round->_kind == DS_ROUND_VOD ? &ds->_vod_first_range_list : &ds->_overalloc_range_list, unit);
}

// How far the wanted units run on from `unit`, at most to `limit`. With {10, 20} wanted and unit
// 15, limit 25 gives 25 and limit 40 gives 30. Getting `unit` itself back means that it is not
// wanted.
uint64 ds_wanted_end_from(const DS_ROUND *round, uint64 unit, uint64 limit) {
  if (unit >= limit) return unit;
  const RANGE span = ds_make_range(unit, limit - unit);
  RANGE overlap{0, 0};
  range_list_get_first_overlap_range(&overlap, &round->_wanted, &span);
  if (overlap._num == 0 || overlap._index != unit) return unit;
  return ds_range_end(overlap);
}

BOOL ds_is_origin_pipe(DISPATCHER *ds, DATA_PIPE *pipe) {
  const DS_DATA_SOURCE &src = ds->_data_source;
  return pipe->_res != nullptr && src._is_origin_resource(src._user, pipe->_res);
}

// A block marked for the origin goes only to origin pipes, and its suspects are not looked at. Any
// other block may go to each pipe whose resource is not among the suspects.
BOOL ds_pipe_may_take_block(DISPATCHER *ds, DATA_PIPE *pipe, const ERROR_BLOCK *block) {
  if (block->_state == ERROR_BLOCK_FROM_ORIGIN) return ds_is_origin_pipe(ds, pipe);
  for (const LIST_NODE *s = LIST_BEGIN(block->_suspects); s != LIST_END(block->_suspects); s = LIST_NEXT(s)) {
    if (LIST_VALUE(s) == pipe->_res) return FALSE;
  }
  return TRUE;
}

// A server that cannot seek has to start at unit 0, so it gets the whole file. Only the first such
// pipe is used per call, and it stays in its class if it refuses.
void ds_whole_file_to_no_seek(DS_ROUND *round) {
  LIST *list = &round->_classes[DS_IDLE_SERVER_NOSEEK];
  if (list_size(list) == 0) return;
  DATA_PIPE *pipe = static_cast<DATA_PIPE *>(LIST_VALUE(LIST_BEGIN(*list)));
  if (ds_give(round, pipe, RANGE{0, round->_file_units})) list_erase(list, LIST_BEGIN(*list));
}
