// The normal periodic round and the normal per-pipe round, with the steps the VOD round shares.
#include "engine/dispatch/dispatch_internal.h"
#include "engine/dispatch/dispatcher.h"

#include <algorithm>

#include "engine/data/correct_manager.h"
#include "engine/dispatch/download_limit.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_utility.h"

namespace {

// Values above 32 bits saturate at 0xFFFFFFFF instead of wrapping, so a huge quotient can't turn
// into a tiny piece.
uint32 _max_u32(uint64 a, uint64 b) {
  const uint64 m = std::max(a, b);
  return m > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32(m);
}

uint32 _min_block(void) { return get_dispatcher_cfg_parameter()->_min_dispatch_block_num; }

BOOL _vod(const DS_ROUND *round) { return round->_kind == DS_ROUND_VOD; }

// What a pipe may still take in a VOD round: its speed limit less what it already holds.
uint64 _vod_room(const DATA_PIPE *pipe, BOOL continuing) {
  const uint64 limit = ds_speed_limit(pipe->_speed);
  if (!continuing) return limit;
  // A pipe holding 30 units under a limit of 100 may take 70 more. At or over the limit the answer
  // is 0, since the unsigned subtraction would otherwise wrap to a huge room.
  const uint64 have = pipe->_download_range._num;
  return have >= limit ? 0 : limit - have;
}

// Later steps subtract or copy this list: the cut for idle pipes skips what is in it, and the
// duplicate step takes its source from it. A hand-out left off it can be cut again as if nobody
// had it.
void _record_assigned(DS_ROUND *round, const RANGE &range) {
  range_list_add_range(&round->_assigned, &range, nullptr, nullptr);
}

// Answers the transfer stamp of the first busy pipe whose non-empty range starts at unit, or -1
// when there is none. Pipes of the busy no-seek class and the partial class are not searched.
int32 _stamp_of_pipe_starting_at(const DS_ROUND *round, uint32 unit) {
  static const int kBusy[] = {DS_BUSY_SERVER_SB, DS_BUSY_SERVER_SEEK, DS_BUSY_PEER};
  for (int cls : kBusy) {
    const LIST &l = round->_classes[cls];
    for (LIST_NODE *n = LIST_BEGIN(l); n != LIST_END(l); n = LIST_NEXT(n)) {
      const DATA_PIPE *pipe = static_cast<const DATA_PIPE *>(LIST_VALUE(n));
      if (pipe->_download_range._index == unit && pipe->_download_range._num != 0) return pipe->_transfer_stamp;
    }
  }
  return -1;
}

void _mark_boundary(DS_ROUND *round, uint32 key, DISPATCH_ITEM *item, uint32 head) {
  DISPATCHER *ds = round->_ds;
  if (item->_start_mark) {
    ds_record_first_unit(round, key);
    if (item->_start_count >= 3) ds_add_unit(&ds->_crowded_range_list, key);
    if (key == head) {
      const int32 stamp = _vod(round) ? _stamp_of_pipe_starting_at(round, key) : -1;
      // In a VOD round a stamp found on a busy pipe replaces a head that is already set. The
      // fallback to the round's time fills only an unset head, so it can't overwrite an earlier
      // one.
      if (stamp >= 0) {
        ds_set_head(ds, key, stamp);
      } else if (ds->_head_unit == -1) {
        ds_set_head(ds, key, int32(round->_now_ms));
      }
    }
  }
  // Runs for every boundary item, with or without a start mark. The map walk does not continue the
  // pipes listed here.
  for (LIST_NODE *n = LIST_BEGIN(item->_pipes); n != LIST_END(item->_pipes); n = LIST_NEXT(n)) {
    dp_clear_uncomplete_ranges_list(static_cast<DATA_PIPE *>(LIST_VALUE(n)));
  }
}

// Where the range the pipe is still fetching through position ends; position when it holds none.
uint64 _held_end(const DATA_PIPE *pipe, uint64 position) {
  for (const RANGE_LIST_NODE *n = pipe->_uncomplete_ranges._head_node; n != nullptr; n = n->_next_node) {
    // Ranges are half-open: for a node of 100 to 150 exclusive, position 149 answers 150, while
    // position 150 is outside and moves on to the next node.
    if (n->_range._index <= position && position < ds_range_end(n->_range)) return ds_range_end(n->_range);
  }
  return position;
}

// A pipe ending at key continues from position up to next: its reserved range first, then a piece.
uint64 _continue_pipe(DS_ROUND *round, DATA_PIPE *pipe, uint64 position, uint64 next, uint32 piece) {
  RANGE &reserve = pipe->_reserve_range;
  const uint64 assigned_end = ds_range_end(pipe->_download_range);
  // The reserve counts only where it reaches past the assigned range. With 100 to 150 assigned and
  // 100 to 200 reserved, the pipe is given 50 units from 150, and the next pipe at this key starts
  // from 200.
  if (reserve._num != 0 && ds_range_end(reserve) > assigned_end) {
    const RANGE rest = ds_make_range(assigned_end, ds_range_end(reserve) - assigned_end);
    if (ds_give(round, pipe, rest)) return ds_range_end(reserve);
  }
  // Reached when the reserve adds nothing or the pipe refused it. Emptying it keeps the same range
  // from being tried again in a later round.
  reserve = RANGE{0, 0};
  // A pipe ending beside its reserved range may stand outside the wanted data.
  next = ds_wanted_end_from(round, position, next);
  uint64 len = piece;
  if (_vod(round)) len = std::min(len, _vod_room(pipe, TRUE));
  // Under a limit what the pipe has asked the server for is on its way, however slowly the socket
  // limiter lets it in: cut from the pipe and handed to another, it would come twice.
  const uint64 held = dl_is_limited() ? _held_end(pipe, position) - position : 0;
  // What is already held overrides both the piece size and the VOD room, so len may exceed either
  // of them here.
  if (held > len) len = held;
  // Handing back the unchanged position lets the next pipe that ends at this key try the same
  // units.
  if (len == 0) return position;
  if (position + len < next) {
    const RANGE r = ds_make_range(position, len);
    if (ds_give(round, pipe, r)) {
      if (pipe->_download_range._num < len || held != 0) _record_assigned(round, r);
      return position + len;
    }
  } else if (position < next) {
    // The last stretch is cut at next. From position 100 with a len of 50 and next at 130 the pipe
    // gets 30 units; an exact fit also lands here. When position is not wanted, next equals
    // position and neither branch gives anything.
    const RANGE r = ds_make_range(position, next - position);
    if (ds_give(round, pipe, r)) {
      _record_assigned(round, r);
      return next;
    }
  }
  return position;
}

// Takes pipes from ds_get_data_pipe until one accepts the range. A slow or refusing pipe is simply
// passed over, so the loop relies on that call running dry in the end. On FALSE, given is left
// untouched.
BOOL _give_to_idle(DS_ROUND *round, uint64 start, uint64 len, BOOL dup, BOOL skip_slow, uint64 *given) {
  for (;;) {
    DATA_PIPE *pipe = ds_get_data_pipe(round);
    if (pipe == nullptr) return FALSE;
    if (skip_slow && pipe->_speed < DS_SLOW_PIPE_SPEED) continue;
    uint64 l = len;
    // A VOD pipe may get less than was asked for, which is why callers must advance by the
    // reported given and not by the length they requested.
    if (_vod(round)) l = std::min(l, _vod_room(pipe, FALSE));
    const RANGE r = ds_make_range(start, l);
    if (!ds_give(round, pipe, r)) continue;
    // Duplicates stay out of the assigned list, as their units are already in it. A normal round
    // notes only the first unit of each, a VOD round the whole range.
    if (dup) {
      if (_vod(round)) range_list_add_range(&round->_ds->_overalloc_range_list, &r, nullptr, nullptr);
      else ds_add_unit(&round->_ds->_overalloc_range_list, r._index);
    } else {
      _record_assigned(round, r);
      ds_record_first_unit(round, r._index);
    }
    *given = r._num;
    return TRUE;
  }
}

// Builds the ranges worth fetching twice from what is already assigned, less the units noted as
// starts. With 0 to 100 assigned and starts at 0 and 50, a normal round is left with 1 to 50 and
// 51 to 100.
void _duplicate_source(DS_ROUND *round, RANGE_LIST *source, BOOL *skip_slow) {
  DISPATCHER *ds = round->_ds;
  *skip_slow = FALSE;
  range_list_cp_range_list(&round->_assigned, source);
  if (_vod(round)) {
    range_list_delete_range_list(source, &ds->_crowded_range_list);
    range_list_delete_range_list(source, &ds->_vod_first_range_list);
    // Once only start units remain, they become the source themselves, and the caller is told to
    // leave slow pipes out.
    if (range_list_size(source) == 0) {
      range_list_cp_range_list(&ds->_vod_first_range_list, source);
      *skip_slow = TRUE;
    }
    range_list_adjust(source, &round->_wanted);
    return;
  }
  range_list_delete_range_list(source, &ds->_overalloc_range_list);
  if (range_list_size(source) == 0) {
    // Fallback when every assigned unit is already noted: the noted units are offered again,
    // except the crowded ones.
    range_list_cp_range_list(&ds->_overalloc_range_list, source);
    range_list_delete_range_list(source, &ds->_crowded_range_list);
  }
  // Busy pipes' ranges may reach past the wanted data; duplicates stay inside it.
  range_list_adjust(source, &round->_wanted);
}

// One pass; 0 when the idle pipes ran out.
BOOL _duplicate_pass(DS_ROUND *round, const RANGE_LIST *source, BOOL skip_slow) {
  const uint64 idle = ds_idle_pipe_count(round);
  const uint64 handed = range_list_get_total_num(&round->_ds->_overalloc_range_list);
  // The caller must make sure that at least one pipe is idle, or the divisor could be 0. A source
  // of 900 units with 2 idle pipes and 4 units noted gives pieces of 150, unless the minimum block
  // is larger.
  const uint32 piece = _max_u32(_min_block(), range_list_get_total_num(source) / (idle + handed));
  // A zero piece would never move pos forward in the loop below.
  if (piece == 0) return TRUE;
  for (RANGE_LIST_NODE *n = source->_head_node; n; n = n->_next_node) {
    const uint64 end = ds_range_end(n->_range);
    uint64 pos = n->_range._index;
    // The front of a long node is left to the pipe already fetching it. A node of 0 to 500 with a
    // piece of 200 is duplicated as 200 to 400 and 400 to 500; a node no longer than the piece is
    // duplicated from its start.
    if (n->_range._num > piece) pos += piece;
    while (pos < end) {
      uint64 given = 0;
      if (!_give_to_idle(round, pos, std::min<uint64>(piece, end - pos), TRUE, skip_slow, &given)) return FALSE;
      pos += given;
    }
  }
  return TRUE;
}

void _dispatch_partial_vod(DS_ROUND *round, DATA_PIPE *pipe, uint32 head) {
  DISPATCHER *ds = round->_ds;
  // Must be at least 1, because it serves as the upper bound of a clamp whose lower bound is 1.
  const uint64 limit = ds_speed_limit(pipe->_speed);
  RANGE_LIST overlap, rest;
  range_list_init(&overlap);
  range_list_init(&rest);
  get_range_list_overlap_list(&pipe->_can_download_ranges, &round->_wanted, &overlap);
  range_list_cp_range_list(&overlap, &rest);
  range_list_delete_range_list(&rest, &round->_assigned);
  RANGE r{0, 0};
  // First choice is the front of the first wanted stretch nobody has, as long as the last range
  // given this round. With a last piece of 80, a node of 50 and a limit of 60, the pipe gets 50
  // units.
  if (rest._head_node) {
    const uint64 want = round->_last_piece ? round->_last_piece : limit;
    r = ds_make_range(rest._head_node->_range._index,
                      std::clamp<uint64>(std::min<uint64>(want, rest._head_node->_range._num), 1, limit));
  } else {
    range_list_cp_range_list(&overlap, &rest);
    range_list_delete_range_list(&rest, &ds->_vod_first_range_list);
    // With everything assigned, the pipe works from the tail of the first node left between start
    // units, on at most half of it. A node of 200 to 300 with a limit of 30 gives 270 to 300; a
    // single-unit node still gives 1.
    if (rest._head_node) {
      const RANGE &node = rest._head_node->_range;
      const uint64 len = std::clamp<uint64>(std::min<uint64>(node._num / 2, limit), 1, node._num);
      r = ds_make_range(ds_range_end(node) - len, len);
    } else if (overlap._head_node && (pipe->_speed > DS_SLOW_PIPE_SPEED - 1 || pipe->_speed == 0)) {
      // Last resort is one unit at the start of the overlap, for pipes at or above the slow
      // threshold and for those whose speed reads 0. Other slow pipes get nothing.
      r = RANGE{overlap._head_node->_range._index, 1};
    }
  }
  if (r._num != 0 && ds_give(round, pipe, r)) {
    _record_assigned(round, r);
    ds_record_first_unit(round, r._index);
    if (r._index == head) ds_set_head(ds, head, int32(round->_now_ms));
  }
  range_list_clear(&overlap);
  range_list_clear(&rest);
}

void _dispatch_partial_normal(DS_ROUND *round, DATA_PIPE *pipe, uint32 head) {
  RANGE_LIST overlap;
  range_list_init(&overlap);
  get_range_list_overlap_list(&pipe->_can_download_ranges, &round->_wanted, &overlap);
  RANGE_LIST_NODE *largest = nullptr;
  range_list_get_max_node(&overlap, &largest);
  // Assigned ranges are not subtracted, so this half may overlap what another pipe holds. Without
  // any overlap with the wanted list the pipe gets nothing.
  if (largest != nullptr) {
    const RANGE r = ds_second_half(largest->_range);
    if (ds_give(round, pipe, r)) {
      _record_assigned(round, r);
      ds_record_first_unit(round, r._index);
      if (r._index == head) ds_set_head(round->_ds, head, int32(round->_now_ms));
    }
  }
  range_list_clear(&overlap);
}

// The head rule and the second half of the largest node not yet handed out, else a random unit.
void _pipe_pick(DISPATCHER *ds, DATA_PIPE *pipe, const RANGE_LIST *wanted) {
  // Needs a non-empty wanted list; ds_pipe_prologue ends the pipe's round early when it finds
  // none.
  const RANGE first = wanted->_head_node->_range;
  if (ds->_head_unit == -1) {
    const RANGE cand = ds_head_candidate(pipe, first);
    // A pipe asking alone has no round, hence the null. The head is set only once the pipe has
    // accepted the range, so a refusal leaves it open for another pipe.
    if (cand._num != 0 && ds_give(nullptr, pipe, cand)) {
      ds_set_head(ds, first._index, int32(ds_now_ms()));
      return;
    }
  }
  RANGE_LIST base, source;
  range_list_init(&base);
  range_list_init(&source);
  if (range_list_is_contained2(&pipe->_can_download_ranges, wanted)) {
    range_list_cp_range_list(wanted, &base);
  } else {
    get_range_list_overlap_list(&pipe->_can_download_ranges, wanted, &base);
  }
  range_list_cp_range_list(&base, &source);
  // Earlier start units split the list, so successive picks spread out. With 0 to 400 wanted and
  // no starts, the pick begins around 200; the next pipe then sees 0 to 200 and 201 to 400 and
  // halves the larger.
  range_list_delete_range_list(&source, &ds->_overalloc_range_list);
  RANGE_LIST_NODE *node = nullptr;
  range_list_get_max_node(&source, &node);
  if (node != nullptr) {
    const RANGE r = ds_second_half(node->_range);
    if (ds_give(nullptr, pipe, r)) ds_add_unit(&ds->_overalloc_range_list, r._index);
  } else {
    range_list_cp_range_list(&base, &source);
    range_list_delete_range_list(&source, &ds->_crowded_range_list);
    range_list_get_rand_node(&source, &node);
    if (node != nullptr) {
      // The remainder is below the node's length, so the unit always falls inside the node. This
      // pick is not noted in the handed-out list.
      const RANGE r{node->_range._index + uint32(uint32(sd_rand()) % node->_range._num), 1};
      ds_give(nullptr, pipe, r);
    }
  }
  range_list_clear(&base);
  range_list_clear(&source);
}

// A pipe asking alone never takes back a failed block from its suspect, nor a block due from the
// origin on another resource: a mirror serving a spoiled copy would refetch the block until the
// correction gives up and the spoiled copy stands.
void _drop_blocks_barred_to(DISPATCHER *ds, DATA_PIPE *pipe, LIST *blocks, RANGE_LIST *wanted) {
  for (LIST_NODE *n = LIST_BEGIN(*blocks); n != LIST_END(*blocks); n = LIST_NEXT(n)) {
    const ERROR_BLOCK *block = static_cast<const ERROR_BLOCK *>(LIST_VALUE(n));
    if (block == nullptr || block->_range._num == 0 || ds_pipe_may_take_block(ds, pipe, block)) continue;
    // Only the caller's wanted list shrinks; the error blocks themselves stay queued.
    range_list_delete_range(wanted, &block->_range, nullptr, nullptr);
  }
}

}  // namespace

void ds_dispatch_partial_pipes(DS_ROUND *round, uint32 head) {
  LIST &partial = round->_classes[DS_PARTIAL];
  // In a VOD round each accepted range joins the assigned list before the next pipe is looked at,
  // so later partial pipes turn to data that is still free.
  for (LIST_NODE *n = LIST_BEGIN(partial); n != LIST_END(partial); n = LIST_NEXT(n)) {
    DATA_PIPE *pipe = static_cast<DATA_PIPE *>(LIST_VALUE(n));
    if (_vod(round)) _dispatch_partial_vod(round, pipe, head);
    else _dispatch_partial_normal(round, pipe, head);
  }
}

uint32 ds_seek_pipe_count(const DS_ROUND *round) {
  static const int kSeek[] = {DS_BUSY_SERVER_SB, DS_BUSY_SERVER_SEEK, DS_IDLE_SERVER_SB,
                              DS_IDLE_SERVER_SEEK, DS_BUSY_PEER, DS_IDLE_PEER};
  uint32 n = 0;
  // The result divides the wanted total into pieces. No-seek and partial pipes are left out
  // because they don't take part in that cutting.
  for (int cls : kSeek) n += list_size(&round->_classes[cls]);
  return n;
}

void ds_walk_download_map(DS_ROUND *round, uint32 piece, uint32 head) {
  MAP *map = &round->_map;
  for (MAP_NODE *n = MAP_BEGIN(*map); n != MAP_END(*map); n = successor(&map->_inner_set, n)) {
    const uint32 key = uint32(reinterpret_cast<uintptr_t>(MAP_KEY(n)));
    DISPATCH_ITEM *item = static_cast<DISPATCH_ITEM *>(MAP_VALUE(n));
    MAP_NODE *after = successor(&map->_inner_set, n);
    // The room for continuing runs from this key to the next key in the map, or to the end of the
    // file after the last one.
    const uint64 next = after == MAP_END(*map) ? round->_file_units
                                               : uint64(reinterpret_cast<uintptr_t>(MAP_KEY(after)));
    if (item->_boundary_mark) {
      _mark_boundary(round, key, item, head);
      continue;
    }
    uint64 position = key;
    // Position carries over from pipe to pipe, so pipes ending at the same unit line up behind
    // each other. With key 100, next 400 and a piece of 120, three plain continuations get 100 to
    // 220, 220 to 340 and 340 to 400.
    for (LIST_NODE *p = LIST_BEGIN(item->_pipes); p != LIST_END(item->_pipes); p = LIST_NEXT(p)) {
      position = _continue_pipe(round, static_cast<DATA_PIPE *>(LIST_VALUE(p)), position, next, piece);
    }
  }
}

BOOL ds_cut_for_idle_pipes(DS_ROUND *round, const RANGE_LIST *ranges, uint32 piece, uint64 *double_piece) {
  if (piece == 0) return FALSE;
  for (RANGE_LIST_NODE *n = ranges->_head_node; n; n = n->_next_node) {
    const uint64 end = ds_range_end(n->_range);
    for (uint64 pos = n->_range._index; pos < end;) {
      // The last cut of a range may be short: 250 units with a piece of 100 go out as 100, 100 and
      // 50. If that last one finds no pipe, double_piece is 100, not 200.
      const uint64 len = std::min<uint64>(piece, end - pos);
      uint64 given = 0;
      if (!_give_to_idle(round, pos, len, FALSE, FALSE, &given)) {
        *double_piece = len * 2;
        return TRUE;
      }
      pos += given;
    }
  }
  return FALSE;
}

void ds_duplicate_hand_out(DS_ROUND *round) {
  RANGE_LIST source;
  range_list_init(&source);
  // The idle check before each pass also keeps the divisor in _duplicate_pass above 0. Duplicates
  // noted in the first pass change the source built for the second.
  for (int pass = 0; pass < 2 && ds_idle_pipe_count(round) != 0; ++pass) {
    BOOL skip_slow = FALSE;
    _duplicate_source(round, &source, &skip_slow);
    if (range_list_size(&source) == 0) break;
    if (!_duplicate_pass(round, &source, skip_slow)) break;
  }
  range_list_clear(&source);
}

int32 ds_dispatch_at_muti_res_nomal(DISPATCHER *ds) {
  // These lists live in the dispatcher, not in the round: per-pipe rounds read and extend them
  // until the next periodic round starts them afresh here.
  range_list_clear(&ds->_overalloc_range_list);
  range_list_clear(&ds->_crowded_range_list);
  range_list_clear(&ds->_vod_dup_range_list);
  range_list_clear(&ds->_vod_first_range_list);
  ds->_pipe_total = 0;
  ds_clear_head(ds);
  DS_ROUND round;
  ds_round_init(&round, ds, DS_ROUND_NORMAL);
  ds_build_uncomplete_map(&round);
  ds_build_pipe_list_map(&round, TRUE, FALSE);
  ds_handle_error_blocks(&round);
  if (range_list_size(&round._wanted) != 0) {
    // Taken once, so the partial step and the map walk agree on which unit is the head.
    const uint32 head = round._wanted._head_node->_range._index;
    ds_dispatch_partial_pipes(&round, head);
    const uint32 n = ds_seek_pipe_count(&round);
    const BOOL idle_no_seek = list_size(&round._classes[DS_IDLE_SERVER_NOSEEK]) != 0;
    // An idle no-seek server is brought in early only while none is busy and at most three seek
    // pipes share the work.
    if (idle_no_seek && list_size(&round._classes[DS_BUSY_SERVER_NOSEEK]) == 0 && n <= 3) {
      ds_whole_file_to_no_seek(&round);
    }
    // Without a seek pipe there is nothing to cut the wanted list for.
    if (n != 0) {
      const uint64 wanted_units = range_list_get_total_num(&round._wanted);
      // 1000 wanted units over 4 seek pipes make pieces of 250. Over 40 pipes the share would be
      // 25, and a minimum block of 100 raises it to 100.
      const uint32 piece = _max_u32(_min_block(), wanted_units / n);
      ds_walk_download_map(&round, piece, head);
      RANGE_LIST left;
      range_list_init(&left);
      range_list_cp_range_list(&round._wanted, &left);
      // Must follow the partial step and the map walk, which add to the assigned list; computed
      // earlier, it would hand their units to idle pipes as well.
      range_list_delete_range_list(&left, &round._assigned);
      uint64 double_piece = 0;
      const BOOL ran_out = ds_cut_for_idle_pipes(&round, &left, piece, &double_piece);
      range_list_clear(&left);
      // Under a limit a byte fetched twice is a byte of the limit lost.
      if (!ran_out && !dl_is_limited()) ds_duplicate_hand_out(&round);
      // With 150 units wanted and a failed cut of 150, 150 is below 300 and the no-seek server is
      // called in. With 300 wanted and a failed cut of 100, it is not.
      if (ran_out && wanted_units < double_piece) ds_whole_file_to_no_seek(&round);
    }
  }
  ds_round_uninit(&round);
  return SUCCESS;
}

RANGE ds_head_candidate(const DATA_PIPE *pipe, const RANGE &first) {
  if (range_list_is_include(&pipe->_can_download_ranges, &first)) return first;
  RANGE overlap{0, 0};
  range_list_get_first_overlap_range(&overlap, &pipe->_can_download_ranges, &first);
  // The overlap must begin at the node's first unit. For a node of 100 to 200, a pipe offering 100
  // to 130 qualifies with that part, while one offering 120 to 200 yields an empty range.
  if (overlap._num != 0 && overlap._index == first._index) return overlap;
  return RANGE{0, 0};
}

BOOL ds_pipe_prologue(DISPATCHER *ds, DATA_PIPE *pipe, RANGE_LIST *wanted, BOOL *is_priority, BOOL vod) {
  // The immediate round is only requested here; this pipe still goes on through the steps below.
  if (ds_get_wanted_list(ds, wanted, is_priority)) {
    ds_clear_head(ds);
    ds_start_dispatcher_immediate(ds);
  }
  if (range_list_size(wanted) == 0) return TRUE;
  const DS_DATA_SOURCE &src = ds->_data_source;
  LIST *blocks = src._get_error_block_list(src._user);
  if (blocks != nullptr) {
    RANGE_LIST errors;
    range_list_init(&errors);
    get_error_block_range_list(blocks, &errors);
    const BOOL covered = range_list_is_contained2(&errors, wanted);
    range_list_clear(&errors);
    // When error blocks cover everything wanted, a lone pipe has nothing ordinary to fetch, so the
    // work goes to a periodic round, which handles those blocks.
    if (covered) {
      ds_start_dispatcher_immediate(ds);
      return TRUE;
    }
    _drop_blocks_barred_to(ds, pipe, blocks, wanted);
  }
  range_list_adjust(&ds->_overalloc_range_list, wanted);
  range_list_adjust(&ds->_crowded_range_list, wanted);
  // Crowded units also count as handed out, so subtracting the handed-out list in _pipe_pick
  // removes both kinds.
  range_list_add_range_list(&ds->_overalloc_range_list, &ds->_crowded_range_list);
  if (vod) {
    range_list_adjust(&ds->_vod_dup_range_list, wanted);
    range_list_adjust(&ds->_vod_first_range_list, wanted);
  }
  const RANGE assigned = pipe->_download_range;
  if (assigned._num != 0) {
    // A bounded pipe that still has an assigned range is not extended past it.
    if (ds_pipe_bounded(pipe)) return TRUE;
    const uint64 end = ds_range_end(assigned);
    RANGE_LIST_NODE *node = nullptr;
    // The lookup takes a 32-bit unit, so the end is checked before it is narrowed.
    if (end < 0xFFFFFFFFull) range_list_get_lasted_node(wanted, uint32(end), &node);
    // The node must reach back to the assigned end, with a gap of one unit at most. With 100 to
    // 200 assigned and a node of 150 to 300, the pipe is given 200 to 300. A node starting at 201
    // passes too, and unit 200 is then fetched along with it.
    if (node != nullptr && uint64(node->_range._index) <= end + 1) {
      if (ds_give(nullptr, pipe, ds_make_range(end, ds_range_end(node->_range) - end))) return TRUE;
    }
  }
  return range_list_size(&pipe->_can_download_ranges) == 0;
}

int32 ds_dispatch_at_pipe_normal(DISPATCHER *ds, DATA_PIPE *pipe) {
  if (ds == nullptr || pipe == nullptr) return INVALID_ARGUMENT;
  const DS_DATA_SOURCE &src = ds->_data_source;
  if (src._get_file_size(src._user) == 0) return SUCCESS;
  // A failed pipe, or one that can't seek, is left alone without an error, since picks may start
  // anywhere in the file.
  if (pipe->_pipe_state == PIPE_FAILURE || !ds_pipe_seek(pipe)) return SUCCESS;
  RANGE_LIST wanted;
  range_list_init(&wanted);
  BOOL is_priority = FALSE;
  // A pick overlaps what other pipes are fetching; under a limit the periodic round hands out
  // only what no pipe holds.
  if (!ds_pipe_prologue(ds, pipe, &wanted, &is_priority, FALSE) && !dl_is_limited()) _pipe_pick(ds, pipe, &wanted);
  range_list_clear(&wanted);
  return SUCCESS;
}
