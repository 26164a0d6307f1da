// VOD data manager: records per task being read, their buffer entries and the 300 ms dispatch.
#include "engine/vod/vod_data_manager.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "engine/engine_links_internal.h"
#include "engine/data/file_manager.h"
#include "engine/vod/index_parser.h"
#include "engine/task/task_manager.h"
#include "platform/files/settings.h"
#include "platform/loop/asyn_frame.h"
#include "platform/loop/sd_time.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/console.h"

namespace {

// Feeds a player with bytes of a file that may still be downloading. A read goes straight to the
// data file when the file is wholly on the disk; otherwise it is kept in a record bound to the
// task until its units are buffered. The timer, and a new read that cannot be served at once, run
// vdm_period_dispatch, which places the window, looks for the index, drops and refills units and
// tells the data manager what is urgent. Records, slots and the read mode live in g_vdm, so
// init_vod_data_manager_module must have run first. In a record, _buffered and _waiting mirror the
// entries of _buffer_list and have to change together with them.
struct VDM_SLOT {
  BOOL _used;
  uint32 _task_id;
  uint64 _play_pos;
  uint64 _file_size;
  // Borrowed from the task's data manager and fetched again at each position query; the slot does
  // not free it.
  RANGE_LIST *_recved;
};

// State shared by all tasks. A record stays on _records after its task stops, with a null _task,
// and is bound again to a later one.
struct VDM_MODULE {
  BOOL _started;
  SLAB *_record_slab;
  SLAB *_entry_slab;
  LIST _records;
  LIST _orphans;  // entries whose disk read was still out when their record was cleared
  VDM_SLOT _slots[VDM_SLOT_NUM];
  // One mode for the whole module: undecided until a call asks, then synchronous for _sync_task_id
  // or asynchronous.
  uint32 _read_mode;
  uint32 _sync_task_id;
  uint32 _buffer_time;
  // This and _min_down_window are tenths of the last emergency range, used in vdm_keep_emergency.
  int32 _window_num_to_move;
  int32 _min_down_window;
  // Word 1 is the start time, the counters begin at word 2 and word 17 is the extra value;
  // vdm_vod_report reads the same layout.
  uint32 _sync_play_record[VDM_PLAY_RECORD_WORDS];
};

VDM_MODULE g_vdm{};

uint64 _unit() { return get_data_unit_size(); }

uint32 _now_ms() {
  uint32 ms = 0;
  sd_time_ms(&ms);
  return ms;
}

uint32 _now_s() {
  uint32 s = 0;
  sd_time(&s);
  return s;
}

DATA_MANAGER *_dm(VOD_DATA_MANAGER *vdm) { return &vdm->_task->_data_manager; }

uint64 _file_size(VOD_DATA_MANAGER *vdm) { return dm_get_file_size(_dm(vdm)); }

// The last unit may be partial: with units of 100 bytes and a file of 250, the range of units 1
// and 2 ends at 250, not 300.
uint64 _range_end_bytes(const RANGE &r, uint64 file_size) {
  const uint64 end = (uint64(r._index) + r._num) * _unit();
  return end < file_size ? end : file_size;
}

// Units of [pos, pos + len), not clamped: units past the file can never be buffered.
RANGE _units_of(uint64 pos, uint64 len) {
  if (len == 0) return RANGE{uint32(pos / _unit()), 0};
  // Both ends are rounded to whole units: with units of 100 bytes, 100 bytes at 150 touch units 1
  // and 2, so the count is 2.
  const uint64 first = pos / _unit(), last = (pos + len - 1) / _unit();
  const uint64 count = last - first + 1;
  return RANGE{uint32(first), count > RANGE_UNIT_LIMIT - first ? uint32(RANGE_UNIT_LIMIT - first) : uint32(count)};
}

// An empty range counts as included, so a record that has no read yet does not look as if it were
// missing data.
BOOL _is_included(const RANGE_LIST *list, const RANGE &r) {
  return r._num == 0 || range_list_is_include(list, &r);
}

// The end, in bytes, of the range of list that holds the unit of pos; pos when none does.
uint64 _continue_pos(const RANGE_LIST *list, uint64 pos, uint64 file_size) {
  const RANGE unit{uint32(pos / _unit()), 1};
  for (const RANGE_LIST_NODE *n = list->_head_node; n; n = n->_next_node) {
    if (n->_range._index <= unit._index && uint64(unit._index) < uint64(n->_range._index) + n->_range._num) {
      return _range_end_bytes(n->_range, file_size);
    }
  }
  return pos;
}

uint32 _block_size(VOD_DATA_MANAGER *vdm) { return _dm(vdm)->_file_info._geo._block_size; }

// ----- entries

void _free_entry(VOD_BUFFER_ENTRY *entry) {
  // The block is freed by the length it was asked with, not by _data_length, because that length
  // selects the free list.
  if (entry->_buffer._data_ptr) vdm_free_data_buffer(entry->_buffer._data_ptr, entry->_buffer._buffer_length);
  mpool_free_slip(g_vdm._entry_slab, entry);
}

// Makes an entry that is on no list yet. *out is set only on success; on failure both the slip and
// the block have been given back.
int32 _new_entry(const RANGE &units, uint32 data_length, uint32 state, VOD_BUFFER_ENTRY **out) {
  void *slip = nullptr;
  int32 ret = mpool_get_slip(g_vdm._entry_slab, &slip);
  if (ret != SUCCESS) return ret;
  VOD_BUFFER_ENTRY *entry = static_cast<VOD_BUFFER_ENTRY *>(slip);
  memset(entry, 0, sizeof *entry);
  entry->_buffer._range = units;
  entry->_buffer._data_length = data_length;
  // A whole unit is reserved even for the short tail of the file, so all one-unit entries share
  // one size class.
  entry->_buffer._buffer_length = uint32(units._num * _unit());
  entry->_state = state;
  ret = vdm_malloc_data_buffer(entry->_buffer._buffer_length, &entry->_buffer._data_ptr);
  if (ret != SUCCESS) {
    // With a null pointer _free_entry gives back the slip alone.
    entry->_buffer._data_ptr = nullptr;
    _free_entry(entry);
    return ret;
  }
  *out = entry;
  return SUCCESS;
}

// After the entries with the same first unit.
int32 _insert_entry(VOD_DATA_MANAGER *vdm, VOD_BUFFER_ENTRY *entry) {
  // Keeps the list ordered by first unit; when no later entry exists, n is the list end and the
  // new entry goes last.
  LIST_NODE *n = LIST_BEGIN(vdm->_buffer_list);
  while (n != LIST_END(vdm->_buffer_list) &&
         static_cast<VOD_BUFFER_ENTRY *>(LIST_VALUE(n))->_buffer._range._index <= entry->_buffer._range._index) {
    n = LIST_NEXT(n);
  }
  return list_insert(&vdm->_buffer_list, entry, n);
}

// The state has to match as well, so a unit whose disk read is still out is not taken for data.
VOD_BUFFER_ENTRY *_entry_of_unit(VOD_DATA_MANAGER *vdm, uint32 unit, uint32 state) {
  for (LIST_NODE *n = LIST_BEGIN(vdm->_buffer_list); n != LIST_END(vdm->_buffer_list); n = LIST_NEXT(n)) {
    VOD_BUFFER_ENTRY *e = static_cast<VOD_BUFFER_ENTRY *>(LIST_VALUE(n));
    const RANGE &r = e->_buffer._range;
    if (e->_state == state && r._index <= unit && uint64(unit) < uint64(r._index) + r._num) return e;
  }
  return nullptr;
}

// Compares addresses without reading through value, so it can also tell whether an entry is still
// on a list at all.
LIST_NODE *_node_of(LIST *list, const void *value) {
  for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
    if (LIST_VALUE(n) == value) return n;
  }
  return nullptr;
}

// A disk read that failed or never started: its unit leaves the waiting list so the next dispatch
// asks again, and its reserved block goes back.
void _forget_reading(VOD_DATA_MANAGER *vdm, VOD_BUFFER_ENTRY *entry) {
  if (LIST_NODE *n = _node_of(&vdm->_buffer_list, entry)) list_erase(&vdm->_buffer_list, n);
  // The range lies inside the entry, so the entry is freed last.
  range_list_delete_range(&vdm->_waiting, &entry->_buffer._range, nullptr, nullptr);
  _free_entry(entry);
}

// Takes an entry off the record and off the range list that matches its state.
void _drop_entry_node(VOD_DATA_MANAGER *vdm, LIST_NODE *node) {
  VOD_BUFFER_ENTRY *e = static_cast<VOD_BUFFER_ENTRY *>(LIST_VALUE(node));
  list_erase(&vdm->_buffer_list, node);
  if (e->_state == VDM_ENTRY_DATA) {
    range_list_delete_range(&vdm->_buffered, &e->_buffer._range, nullptr, nullptr);
    _free_entry(e);
  } else {
    range_list_delete_range(&vdm->_waiting, &e->_buffer._range, nullptr, nullptr);
    // A disk read still out will write into this block. Freed now, the block could be handed to
    // another entry and be overwritten there, so it is parked until _read_back_callback releases
    // it.
    list_push(&g_vdm._orphans, e);
  }
}

// Copies the units of src that lie in wanted and are not yet buffered into new entries of one unit
// each: blocks of one size class never strand free memory in another class once the buffer has
// been cut whole.
int32 _buffer_from(VOD_DATA_MANAGER *vdm, const RANGE_DATA_BUFFER *src, const RANGE &wanted) {
  const uint64 file_size = _file_size(vdm);
  const uint64 src_first = src->_range._index;
  // A partial last unit counts as a unit: 250 bytes in units of 100 cover three.
  const uint64 src_end = src_first + (uint64(src->_data_length) + _unit() - 1) / _unit();
  // Works on the overlap of source and wanted: source units 4 to 7 and wanted units 6 to 9 give u
  // = 6 and end = 8.
  uint64 u = src_first > wanted._index ? src_first : wanted._index;
  const uint64 wanted_end = uint64(wanted._index) + wanted._num;
  const uint64 end = src_end < wanted_end ? src_end : wanted_end;
  while (u < end) {
    RANGE one{uint32(u), 1};
    // A waiting unit already has an entry that its disk read will fill; a second one would hold
    // the same unit twice.
    if (range_list_is_include(&vdm->_buffered, &one) || range_list_is_include(&vdm->_waiting, &one)) {
      ++u;
      continue;
    }
    const uint64 run = 1;
    const uint64 from = u * _unit();
    const uint64 src_bytes_end = src_first * _unit() + src->_data_length;
    uint64 to = (u + run) * _unit();
    // The copy stops at whichever comes first: the end of the unit, of the source data or of the
    // file. The last unit of a 250-byte file with units of 100 thus copies 50 bytes.
    if (to > src_bytes_end) to = src_bytes_end;
    if (to > file_size) to = file_size;
    if (to <= from) return SUCCESS;
    VOD_BUFFER_ENTRY *entry = nullptr;
    const RANGE units{uint32(u), uint32(run)};
    int32 ret = _new_entry(units, uint32(to - from), VDM_ENTRY_DATA, &entry);
    // Units copied before the failure stay buffered, and a later call skips them.
    if (ret != SUCCESS) return ret;
    // The offset is counted from the source's first unit: unit 6 of a source that starts at unit 4
    // is two units in.
    memcpy(entry->_buffer._data_ptr, src->_data_ptr + (from - src_first * _unit()), to - from);
    ret = _insert_entry(vdm, entry);
    if (ret != SUCCESS) {
      _free_entry(entry);
      return ret;
    }
    // Marked only when the entry is on the list, because _copy_out relies on each buffered unit
    // having an entry and does not report gaps.
    range_list_add_range(&vdm->_buffered, &units, nullptr, nullptr);
    u += run;
  }
  return SUCCESS;
}

// Takes what the data manager holds in memory for the units of wanted that are not buffered.
void _take_from_data_manager(VOD_DATA_MANAGER *vdm, const RANGE_LIST *wanted) {
  DATA_MANAGER *dm = _dm(vdm);
  for (const RANGE_LIST_NODE *n = wanted->_head_node; n; n = n->_next_node) {
    LIST held;
    list_init(&held);
    if (dm_get_range_data_buffer(dm, n->_range._index, n->_range._num, &held) == SUCCESS) {
      for (LIST_NODE *b = LIST_BEGIN(held); b != LIST_END(held); b = LIST_NEXT(b)) {
        // The result is dropped on purpose of the loop: a unit that got no block stays out of
        // _buffered, so the next dispatch wants it again.
        _buffer_from(vdm, static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(b)), n->_range);
      }
      // Must follow the copy, as it hands the listed buffers back to the data manager; outside
      // no-disk mode they are just left alone.
      if (dm_vod_is_no_disk_mode(dm)) dm_vod_no_disk_notify_free_data_buffer(dm, &held);
    }
    list_clear(&held);
  }
}

// Every unit of r held and, in check-data mode, verified: the index's units too, or a mirror's
// spoiled bytes would reach the player through them.
BOOL _is_range_ready(VOD_DATA_MANAGER *vdm, const RANGE &r) {
  if (!_is_included(&vdm->_buffered, r)) return FALSE;
  DATA_MANAGER *dm = _dm(vdm);
  // The check state is asked of the data manager each time, so a unit that was buffered before it
  // was verified is held back until it passes.
  if (!dm_vod_is_check_data_mode(dm) || r._num == 0) return TRUE;
  return dm_range_is_check(dm, &r);
}

// Gathers [pos, pos + len) from however many entries hold it. Bytes that no data entry covers are
// left untouched in out, so callers test _buffered first.
void _copy_out(VOD_DATA_MANAGER *vdm, uint64 pos, uint64 len, char *out) {
  for (LIST_NODE *n = LIST_BEGIN(vdm->_buffer_list); n != LIST_END(vdm->_buffer_list); n = LIST_NEXT(n)) {
    VOD_BUFFER_ENTRY *e = static_cast<VOD_BUFFER_ENTRY *>(LIST_VALUE(n));
    if (e->_state != VDM_ENTRY_DATA) continue;
    const uint64 start = uint64(e->_buffer._range._index) * _unit();
    const uint64 end = start + e->_buffer._data_length;
    // Only the overlap is copied: an entry of [200, 300) and a read of [250, 400) copy 50 bytes
    // from offset 50 of the entry to the start of out.
    const uint64 from = start > pos ? start : pos;
    const uint64 to = end < pos + len ? end : pos + len;
    if (from < to) memcpy(out + (from - pos), e->_buffer._data_ptr + (from - start), to - from);
  }
}

// ----- reads

void _answer_read(VOD_DATA_MANAGER *vdm, int32 result) {
  // Makes the answer happen once: later calls find nothing pending and return.
  if (!vdm->_read_pending) return;
  vdm->_read_pending = FALSE;
  vdm_read_callback callback = vdm->_read_callback;
  void *user = vdm->_read_user;
  // The read is cleared before the callback runs, so a callback that posts a new read does not
  // have it wiped afterwards.
  vdm->_read_callback = nullptr;
  vdm->_read_user = nullptr;
  callback(user, result);
}

// Answers the pending read if all its units are ready. TRUE means the callback has already run, so
// the caller must not answer again.
BOOL _serve_pending(VOD_DATA_MANAGER *vdm) {
  if (!vdm->_read_pending || !_is_range_ready(vdm, _units_of(vdm->_read_pos, vdm->_read_len))) return FALSE;
  // The last unit can be buffered while the read asks for bytes past the end of the file, so the
  // byte end is tested too.
  if (vdm->_read_pos + vdm->_read_len > _file_size(vdm)) return FALSE;
  _copy_out(vdm, vdm->_read_pos, vdm->_read_len, vdm->_read_buffer);
  _answer_read(vdm, SUCCESS);
  return TRUE;
}

BOOL _read_timed_out(VOD_DATA_MANAGER *vdm) {
  // A timeout of 0 means no limit. The unsigned difference survives the wrap of the clock: posted
  // at 4294967000 and seen at 704 gives 1000 ms.
  return vdm->_read_pending && vdm->_read_timeout != 0 && _now_ms() - vdm->_read_post_time > vdm->_read_timeout;
}

// ----- records and slots

VDM_SLOT *_slot_of(uint32 task_id) {
  for (VDM_SLOT &s : g_vdm._slots) {
    if (s._used && s._task_id == task_id) return &s;
  }
  return nullptr;
}

int32 _timer_handler(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid);

// Reuses a record without a task before it takes a new slip. The record counts as bound once _task
// is set, which happens after the timer and the buffer are there, so a failure leaves it free for
// the next call.
int32 _bind_record(P2SP_TASK *task, VOD_DATA_MANAGER **out) {
  VOD_DATA_MANAGER *vdm = nullptr;
  for (LIST_NODE *n = LIST_BEGIN(g_vdm._records); n != LIST_END(g_vdm._records); n = LIST_NEXT(n)) {
    VOD_DATA_MANAGER *r = static_cast<VOD_DATA_MANAGER *>(LIST_VALUE(n));
    if (r->_task == nullptr) {
      vdm = r;
      break;
    }
  }
  if (vdm == nullptr) {
    void *slip = nullptr;
    int32 ret = mpool_get_slip(g_vdm._record_slab, &slip);
    if (ret != SUCCESS) return ret;
    ret = list_push(&g_vdm._records, slip);
    if (ret != SUCCESS) {
      mpool_free_slip(g_vdm._record_slab, slip);
      return ret;
    }
    vdm = static_cast<VOD_DATA_MANAGER *>(slip);
    // A new slip needs this set-up; a reused record was brought to the same state by
    // _clear_record.
    memset(vdm, 0, sizeof *vdm);
    list_init(&vdm->_buffer_list);
    range_list_init(&vdm->_buffered);
    range_list_init(&vdm->_index);
    range_list_init(&vdm->_waiting);
  }
  uint32 timer = 0;
  int32 ret = start_timer(_timer_handler, -1, VDM_TIMER_PERIOD_MS, VDM_TIMER_VALUE, vdm, &timer);
  if (ret != SUCCESS) return ret;
  // Does its work at the first bind; while the region exists it returns at once.
  ret = vdm_vod_malloc_vod_buffer();
  if (ret != SUCCESS) {
    cancel_timer(timer);
    return ret;
  }
  vdm->_timer_id = timer;
  vdm->_task = task;
  vdm->_task_id = task->_task_id;
  // The index search starts with one unit of head and asks for more as the parser needs it.
  vdm->_head_units = 1;
  vdm->_play_start_time = _now_s();
  *out = vdm;
  return SUCCESS;
}

// Returns the record to its unbound state but leaves it on _records. The data manager and the
// other tasks are not told; _stop_record does that.
void _clear_record(VOD_DATA_MANAGER *vdm) {
  if (vdm->_timer_id != 0) cancel_timer(vdm->_timer_id);
  // Answered while the buffers still exist and before the memset, which would wipe the callback
  // and leave the caller waiting.
  _answer_read(vdm, VDM_ERR_READ_REPLACED);
  while (list_size(&vdm->_buffer_list) != 0) _drop_entry_node(vdm, LIST_BEGIN(vdm->_buffer_list));
  range_list_clear(&vdm->_buffered);
  range_list_clear(&vdm->_index);
  range_list_clear(&vdm->_waiting);
  // The slot is found by _task_id, so this too has to come before the memset.
  if (VDM_SLOT *slot = _slot_of(vdm->_task_id)) *slot = VDM_SLOT{};
  memset(vdm, 0, sizeof *vdm);
  list_init(&vdm->_buffer_list);
  range_list_init(&vdm->_buffered);
  range_list_init(&vdm->_index);
  range_list_init(&vdm->_waiting);
}

BOOL _is_p2sp(P2SP_TASK *task) { return task->_task_type == P2SP_TASK_KIND; }

// The checks the percent and position calls share: 18540, 18537, 18545.
int32 _checked_record(uint32 task_id, VOD_DATA_MANAGER **out) {
  // A task that cannot be found and one that has failed give the same code.
  P2SP_TASK *task = nullptr;
  if (tm_get_task_by_id(task_id, &task) != SUCCESS || task->_task_status == EC_TASK_FAILED) {
    return VDM_ERR_TASK_FAILED;
  }
  if (!_is_p2sp(task) || dm_get_file_size(&task->_data_manager) == 0) return VDM_ERR_NOT_P2SP;
  *out = vdm_find_record(task_id);
  return *out ? int32(SUCCESS) : int32(VDM_ERR_NO_RECORD);
}

// counters must hold at least as many words as stat._counters, and start must be in the seconds of
// _now_s, because the duration is their difference.
void _stop_report(P2SP_TASK *task, uint32 start, uint32 bitrate, const uint32 *counters, uint32 extra) {
  VOD_STOP_STAT stat{};
  stat._duration = _now_s() - start;
  stat._bitrate = bitrate;
  memcpy(stat._counters, counters, sizeof stat._counters);
  stat._extra = extra;
  g_engine_links.emb_reporter_common_stop_task(task, &stat);
}

BOOL _any_record_bound() {
  for (LIST_NODE *n = LIST_BEGIN(g_vdm._records); n != LIST_END(g_vdm._records); n = LIST_NEXT(n)) {
    if (static_cast<VOD_DATA_MANAGER *>(LIST_VALUE(n))->_task != nullptr) return TRUE;
  }
  return FALSE;
}

void _stop_record(VOD_DATA_MANAGER *vdm) {
  // The task pointer is saved and the report made first, as _clear_record zeroes the fields both
  // come from.
  P2SP_TASK *task = vdm->_task;
  if (_is_p2sp(task)) _stop_report(task, vdm->_play_start_time, vdm->_bitrate, vdm->_play_counters, vdm->_play_extra);
  _clear_record(vdm);
  dm_set_vod_mode(&task->_data_manager, FALSE);
  tm_pause_download_except_task(task, FALSE);
  task->_last_vod_stop_time = _now_s();
  // With the last record gone the choice is open again, so a file that has been completed since
  // can be read straight from the disk next time.
  if (!_any_record_bound() && g_vdm._read_mode == VDM_READ_ASYNC) g_vdm._read_mode = VDM_READ_UNDECIDED;
}

// ----- dispatch steps

uint64 _sub(uint64 a, uint64 b) { return a > b ? a - b : 0; }

uint64 _buffer_bytes() {
  uint32 bytes = 0;
  vdm_get_vod_buffer_size(&bytes);
  return bytes;
}

// Tests whether index and window fit in the buffer together, with the window rounded up to units.
// In a buffer of 640 units, a window of 500 leaves room for an index of 140 but not of 141.
BOOL _index_fits(VOD_DATA_MANAGER *vdm, const RANGE_LIST *index, uint32 bitrate) {
  const uint64 index_units = range_list_get_total_num(index);
  const uint64 window = vdm_window_length(bitrate, _file_size(vdm), dm_vod_is_no_disk_mode(_dm(vdm)), index_units);
  return index_units + (window + _unit() - 1) / _unit() <= _buffer_bytes() / _unit();
}

// The data file's name carries ".zr" while it downloads; the media's own suffix is before it.
int32 _media_type(const char *name, const uint8 *head, uint64 head_len) {
  // "a.rm.zr" becomes "a.rm" and gives the suffix ".rm".
  std::string_view stem(name);
  if (stem.size() >= 3 && stem.substr(stem.size() - 3) == ".zr") stem.remove_suffix(3);
  const size_t dot = stem.rfind('.');
  // A name without a dot has no suffix and is judged by the first bytes of the head.
  const std::string_view suffix = dot == std::string_view::npos ? std::string_view() : stem.substr(dot);
  if (suffix == ".RM" || suffix == ".rm") return IP_MEDIA_RMVB;
  if (suffix == ".WMV" || suffix == ".wmv") return IP_MEDIA_WMV;
  if (head_len >= 3 && memcmp(head, "FLV", 3) == 0) return IP_MEDIA_FLV;
  return IP_MEDIA_UNKNOWN;
}

// The index is kept wherever the window stands, since a player may come back to it at any time.
void _keep_set(VOD_DATA_MANAGER *vdm, RANGE_LIST *keep) {
  range_list_add_range(keep, &vdm->_window, nullptr, nullptr);
  range_list_add_range_list(keep, &vdm->_index);
}

void _drop_outside(VOD_DATA_MANAGER *vdm, const RANGE_LIST *keep) {
  LIST_NODE *n = LIST_BEGIN(vdm->_buffer_list);
  while (n != LIST_END(vdm->_buffer_list)) {
    // Taken before the drop, which erases n.
    LIST_NODE *next = LIST_NEXT(n);
    VOD_BUFFER_ENTRY *e = static_cast<VOD_BUFFER_ENTRY *>(LIST_VALUE(n));
    // Entries still being read stay, whatever their place; they are judged on a later dispatch
    // when their data is in.
    if (e->_state == VDM_ENTRY_DATA && !range_list_is_relevant(keep, &e->_buffer._range) &&
        !range_list_is_relevant(&vdm->_index, &e->_buffer._range)) {
      _drop_entry_node(vdm, n);
    }
    n = next;
  }
}

int32 _read_back_callback(TMP_FILE *, void *user, RANGE_DATA_BUFFER *buffer, int32 result, uint32);

// Starts one disk read per unit for what is written but not buffered. The caller has already
// removed waiting units from wanted, so none is asked twice.
void _read_back(VOD_DATA_MANAGER *vdm, const RANGE_LIST *wanted) {
  DATA_MANAGER *dm = _dm(vdm);
  // In this mode there is no data file to read from.
  if (dm_vod_is_no_disk_mode(dm)) return;
  const uint64 file_size = _file_size(vdm);
  for (const RANGE_LIST_NODE *n = wanted->_head_node; n; n = n->_next_node) {
    for (uint64 u = n->_range._index; u < uint64(n->_range._index) + n->_range._num; u++) {
      // Limits the reads out at once; the units left over are wanted again at the next dispatch.
      if (range_list_get_total_num(&vdm->_waiting) >= VDM_MAX_WAITING_UNITS) return;
      const RANGE one{uint32(u), 1};
      if (!dm_range_is_write(dm, &one) || range_list_is_include(&vdm->_buffered, &one)) continue;
      VOD_BUFFER_ENTRY *entry = nullptr;
      // The tail is shorter: unit 2 of a 250-byte file with units of 100 has 50 bytes.
      const uint64 bytes = _sub(file_size, u * _unit()) < _unit() ? _sub(file_size, u * _unit()) : _unit();
      // Without a block for this unit the pass ends here, and reads already started go on.
      if (bytes == 0 || _new_entry(one, uint32(bytes), VDM_ENTRY_READING, &entry) != SUCCESS) return;
      if (_insert_entry(vdm, entry) != SUCCESS) {
        _free_entry(entry);
        return;
      }
      // Marked before the read starts, because both its callback and _forget_reading take the unit
      // off again.
      range_list_add_range(&vdm->_waiting, &one, nullptr, nullptr);
      if (dm_asyn_read_data_buffer(dm, &entry->_buffer, _read_back_callback, vdm) != SUCCESS) {
        _forget_reading(vdm, entry);
        return;
      }
    }
  }
}


int32 _read_back_callback(TMP_FILE *, void *user, RANGE_DATA_BUFFER *buffer, int32 result, uint32) {
  if (!g_vdm._started) return SUCCESS;  // the module and its region are gone
  // Works because _buffer is the first member of the entry, so both have the same address. Moving
  // it would break this cast.
  VOD_BUFFER_ENTRY *entry = reinterpret_cast<VOD_BUFFER_ENTRY *>(buffer);
  // Looked up before user is touched: the record of an orphan was cleared and may already serve
  // another task.
  if (LIST_NODE *orphan = _node_of(&g_vdm._orphans, entry)) {
    list_erase(&g_vdm._orphans, orphan);
    _free_entry(entry);
    return SUCCESS;
  }
  VOD_DATA_MANAGER *vdm = static_cast<VOD_DATA_MANAGER *>(user);
  // The entry has to be on this record's own list before its fields are used.
  if (vdm->_task == nullptr || _node_of(&vdm->_buffer_list, entry) == nullptr) return SUCCESS;
  // The unit leaves both lists, so a later dispatch can ask for it again.
  if (result != SUCCESS) {
    _forget_reading(vdm, entry);
    return SUCCESS;
  }
  entry->_state = VDM_ENTRY_DATA;
  // The unit moves from waiting to buffered in one go, and a read that was waiting for it can be
  // answered now instead of at the next timer.
  range_list_delete_range(&vdm->_waiting, &entry->_buffer._range, nullptr, nullptr);
  range_list_add_range(&vdm->_buffered, &entry->_buffer._range, nullptr, nullptr);
  _serve_pending(vdm);
  return SUCCESS;
}

// For ranges 10 to 19 and 5 to 14 the overlap is 10 to 14; with 10 and 11 buffered the result is
// 3.
uint32 _overlap_not_buffered(VOD_DATA_MANAGER *vdm, const RANGE &a, const RANGE &b) {
  RANGE both;
  relevant_range(&both, &a, &b);
  if (both._num == 0) return 0;
  RANGE_LIST left;
  range_list_init(&left);
  range_list_add_range(&left, &both, nullptr, nullptr);
  range_list_delete_range_list(&left, &vdm->_buffered);
  const uint64 n = range_list_get_total_num(&left);
  range_list_clear(&left);
  return uint32(n);
}


// Passes the emergency range and the index, less what is buffered, to the data manager, unless
// vdm_keep_emergency says that the last one still serves.
int32 _decide_emergency(VOD_DATA_MANAGER *vdm, const RANGE &e, const RANGE &r, BOOL after_check_error) {
  if (vdm_keep_emergency(vdm, &e, &r, after_check_error)) return SUCCESS;
  DATA_MANAGER *dm = _dm(vdm);
  RANGE_LIST list, priority;
  range_list_init(&list);
  range_list_init(&priority);
  range_list_add_range(&list, &e, nullptr, nullptr);
  range_list_add_range_list(&list, &vdm->_index);
  range_list_delete_range_list(&list, &vdm->_buffered);
  dm_get_priority_range(dm, &priority);
  const BOOL same = e._index == vdm->_emergency._index && e._num == vdm->_emergency._num;
  int32 ret = SUCCESS;
  // An unchanged range is sent again only if the data manager has no priority range left or a
  // check error made it incomplete.
  if (!same || range_list_size(&priority) == 0 || after_check_error) {
    // Changes only when a range is sent, so later dispatches compare with the range last sent and
    // not with one that was merely computed.
    vdm->_emergency = e;
    ret = dm_set_emerge_rangelist(dm, &list);
  }
  range_list_clear(&list);
  range_list_clear(&priority);
  return ret;
}

void _cdn_use_dispatch(VOD_DATA_MANAGER *vdm) {
  P2SP_TASK *task = vdm->_task;
  if (!_is_p2sp(task)) return;
  const uint64 b = vdm_byte_rate(vdm->_bitrate, _file_size(vdm));
  const uint64 speed = task->_info._speed, cdn = pt_get_cdn_speed(task);
  // Turned off when the speed beyond the cdn part exceeds one and a half times the play rate. With
  // b = 100, speed 400 and cdn 200, 400 > 300 turns it off; cdn 250 gives 300, which does not. The
  // first test keeps the unsigned difference from wrapping.
  BOOL on = !(speed > cdn && (speed - cdn) * 2 > 3 * b);
  RANGE_LIST *recved = dm_get_recved_range_list(_dm(vdm));
  if (recved != nullptr) {
    const uint64 end = _continue_pos(recved, vdm->_read_pos, _file_size(vdm));
    // A long enough lead of received data past the read position also turns it off, whatever the
    // speed.
    if (end > vdm->_read_pos && end - vdm->_read_pos > VDM_CDN_OFF_LEAD_SECONDS * b) on = FALSE;
  }
  ++vdm->_cdn_runs;
  // The other tasks are paused or released at the first decision and at each change, not at every
  // run.
  if (!vdm->_cdn_decided || on != BOOL(vdm->_cdn_mode)) {
    tm_pause_download_except_task(task, on);
    if (!on) ++vdm->_cdn_off_count;
  } else if (vdm->_cdn_runs % VDM_CDN_REAPPLY_RUNS == 0) {
    // Repeated now and then without a change, so the pause state is set again even if it was
    // altered in between.
    tm_pause_download_except_task(task, on);
  }
  vdm->_cdn_decided = TRUE;
  vdm->_cdn_mode = on;
  g_engine_links.pt_set_cdn_mode(task, on);
}

int32 _dispatch_checks(VOD_DATA_MANAGER *vdm, BOOL after_check_error) {
  P2SP_TASK *found = nullptr;
  // The pointer is compared as well as the id, so a record does not go on working for a different
  // task that carries the same id.
  if (tm_get_task_by_id(vdm->_task_id, &found) != SUCCESS || found != vdm->_task) return VDM_ERR_TASK_FAILED;
  // After a check error the dispatch first goes on to ask for the bad range again; the timeout is
  // tested near its end in any case.
  if (!after_check_error && _read_timed_out(vdm)) return VDM_ERR_READ_TIMEOUT;
  if (found->_task_status == EC_TASK_FAILED) return VDM_ERR_TASK_FAILED;
  if (!_is_p2sp(found) || _file_size(vdm) == 0) return VDM_ERR_NOT_P2SP;
  const char *name = nullptr;
  // A data file without a name yet is answered with the timeout code as well.
  return dm_get_filnal_file_name(_dm(vdm), &name) ? int32(SUCCESS) : int32(VDM_ERR_READ_TIMEOUT);
}

// In check-data mode only verified units come in: outside no-disk mode the data manager never
// says when a block fails, so a unit taken before its check could keep a mirror's spoiled bytes
// after the block is fetched again and passes.
void _drop_unchecked(VOD_DATA_MANAGER *vdm, RANGE_LIST *wanted) {
  DATA_MANAGER *dm = _dm(vdm);
  if (!dm_vod_is_check_data_mode(dm)) return;
  RANGE_LIST unchecked;
  range_list_init(&unchecked);
  // Collected in a list of its own and removed after the loop, because wanted must not change
  // while it is being walked.
  for (const RANGE_LIST_NODE *n = wanted->_head_node; n; n = n->_next_node) {
    for (uint64 u = n->_range._index; u < uint64(n->_range._index) + n->_range._num; u++) {
      const RANGE one{uint32(u), 1};
      if (!dm_range_is_check(dm, &one)) range_list_add_range(&unchecked, &one, nullptr, nullptr);
    }
  }
  range_list_delete_range_list(wanted, &unchecked);
  range_list_clear(&unchecked);
}

// Step 9: the keep set less what is held or on its way; first from memory, then from the disk.
void _fill_wanted(VOD_DATA_MANAGER *vdm, const RANGE_LIST *keep) {
  RANGE_LIST wanted;
  range_list_init(&wanted);
  range_list_add_range_list(&wanted, keep);
  range_list_delete_range_list(&wanted, &vdm->_buffered);
  range_list_delete_range_list(&wanted, &vdm->_waiting);
  _drop_unchecked(vdm, &wanted);
  _take_from_data_manager(vdm, &wanted);
  // Removes what memory has just supplied, so the disk is asked only for the rest.
  range_list_delete_range_list(&wanted, &vdm->_buffered);
  _read_back(vdm, &wanted);
  range_list_clear(&wanted);
}

// Takes index units from memory alone. What is still missing is part of the keep set, so
// _fill_wanted tries it again, from the disk too.
void _fill_index(VOD_DATA_MANAGER *vdm) {
  RANGE_LIST missing;
  range_list_init(&missing);
  range_list_add_range_list(&missing, &vdm->_index);
  range_list_delete_range_list(&missing, &vdm->_buffered);
  _drop_unchecked(vdm, &missing);
  if (range_list_size(&missing) != 0) _take_from_data_manager(vdm, &missing);
  range_list_clear(&missing);
}

int32 _timer_handler(const MSG_INFO *info, int32 errcode, int16, uint32, uint32) {
  // With this code the handler returns before it looks at the record.
  if (errcode == -2) return SUCCESS;
  VOD_DATA_MANAGER *vdm = static_cast<VOD_DATA_MANAGER *>(info->_user_data);
  if (vdm == nullptr || vdm->_task == nullptr) return SUCCESS;
  int32 ret = vdm_period_dispatch(vdm, FALSE);
  // Any dispatch error ends the waiting read, but the record stays bound and its timer runs on.
  if (ret != SUCCESS) _answer_read(vdm, ret);
  return SUCCESS;
}

// The first call to ask decides, and the choice holds until playback stops, even if the file is
// completed meanwhile.
void _decide_read_mode(uint32 task_id) {
  if (g_vdm._read_mode != VDM_READ_UNDECIDED) return;
  P2SP_TASK *task = nullptr;
  if (tm_get_task_by_id(task_id, &task) != SUCCESS) return;
  DATA_MANAGER *dm = &task->_data_manager;
  const uint64 size = dm_get_file_size(dm);
  // Synchronous reads go straight to the data file: every byte must be on the disk, not only
  // received, or a block whose write is still queued reads short or stale.
  if (size != 0 && dm_get_writed_data_size(dm) == size) {
    g_vdm._read_mode = VDM_READ_SYNC;
    g_vdm._sync_task_id = task_id;
    // Clears the play record of an earlier synchronous task, so its numbers do not enter this
    // task's stop report.
    memset(g_vdm._sync_play_record, 0, sizeof g_vdm._sync_play_record);
  } else {
    g_vdm._read_mode = VDM_READ_ASYNC;
  }
}

// Not a pure query: through _decide_read_mode it can fix the mode. While one task is read
// synchronously, others get FALSE and take the record path.
BOOL _is_sync(uint32 task_id) {
  _decide_read_mode(task_id);
  return g_vdm._read_mode == VDM_READ_SYNC && g_vdm._sync_task_id == task_id;
}

int32 _read_setting(const char *name, int32 fallback) {
  int32 value = fallback;
  // The fallback is used when the item cannot be read.
  return settings_get_int_item(name, &value) == SUCCESS ? value : fallback;
}

void _async_read_answer(void *user, int32 result) { ec_call_answer(static_cast<EC_CALL_BLOCK *>(user), result); }

template <typename T>
T *_param(void *block) {
  return static_cast<T *>(static_cast<EC_CALL_BLOCK *>(block)->_param);
}

void _answer(void *block, int32 result) { ec_call_answer(static_cast<EC_CALL_BLOCK *>(block), result); }

}  // namespace

// ----- module

int32 init_vod_data_manager_module(void) {
  if (g_vdm._started) return SUCCESS;
  // Built in a local value, so a failed start leaves g_vdm as it was and the call can be repeated.
  VDM_MODULE fresh{};
  fresh._window_num_to_move = _read_setting("vod.window_num_to_move", VDM_DEFAULT_WINDOW_NUM_TO_MOVE);
  fresh._min_down_window = _read_setting("vod.min_down_window", VDM_DEFAULT_MIN_DOWN_WINDOW);
  fresh._buffer_time = VDM_DEFAULT_BUFFER_TIME_S;
  int32 ret = mpool_create_slab(sizeof(VOD_DATA_MANAGER), VDM_RECORD_SLAB, 0, &fresh._record_slab);
  if (ret != SUCCESS) return ret;
  ret = mpool_create_slab(sizeof(VOD_BUFFER_ENTRY), VDM_ENTRY_SLAB, 0, &fresh._entry_slab);
  if (ret != SUCCESS) {
    mpool_destory_slab(fresh._record_slab);
    return ret;
  }
  vdm_buffer_init();
  g_vdm = fresh;
  // The lists are initialised in their final place, after the copy.
  list_init(&g_vdm._records);
  list_init(&g_vdm._orphans);
  g_vdm._started = TRUE;
  return SUCCESS;
}

// Takes things down in the order of their use: records first, whose clearing can add orphans, then
// the orphans, the slabs and last the region that the blocks were cut from.
int32 uninit_vod_data_manager_module(void) {
  if (!g_vdm._started) return SUCCESS;
  while (list_size(&g_vdm._records) != 0) {
    void *value = nullptr;
    list_pop(&g_vdm._records, &value);
    VOD_DATA_MANAGER *vdm = static_cast<VOD_DATA_MANAGER *>(value);
    // Only the local clean-up; no stop report is made on this path.
    if (vdm->_task != nullptr) _clear_record(vdm);
    mpool_free_slip(g_vdm._record_slab, vdm);
  }
  // Reads still out belong to data files that are closed by now; their blocks go with the region.
  while (list_size(&g_vdm._orphans) != 0) {
    void *value = nullptr;
    list_pop(&g_vdm._orphans, &value);
    // Only the slip is returned here.
    mpool_free_slip(g_vdm._entry_slab, value);
  }
  mpool_destory_slab(g_vdm._entry_slab);
  mpool_destory_slab(g_vdm._record_slab);
  vdm_buffer_uninit();
  // Also clears _started, which makes a disk callback that arrives later return at once.
  g_vdm = VDM_MODULE{};
  return SUCCESS;
}

// Unbound records are passed over, so a leftover record is not found by an old id.
VOD_DATA_MANAGER *vdm_find_record(uint32 task_id) {
  if (!g_vdm._started) return nullptr;
  for (LIST_NODE *n = LIST_BEGIN(g_vdm._records); n != LIST_END(g_vdm._records); n = LIST_NEXT(n)) {
    VOD_DATA_MANAGER *vdm = static_cast<VOD_DATA_MANAGER *>(LIST_VALUE(n));
    if (vdm->_task != nullptr && vdm->_task_id == task_id) return vdm;
  }
  return nullptr;
}

uint32 vdm_get_buffer_time(void) { return g_vdm._buffer_time; }
uint32 vdm_get_read_mode(void) { return g_vdm._read_mode; }

// Counts used slots, and a slot is taken by vdm_vod_get_download_position; a task that is read but
// was not asked for its position is not counted.
uint32 vdm_get_vod_task_num(void) {
  uint32 n = 0;
  for (const VDM_SLOT &s : g_vdm._slots) n += s._used ? 1 : 0;
  return n;
}

// ----- window and emergency range

uint64 vdm_byte_rate(uint32 bitrate, uint64 file_size) {
  // Rounded up, so a known bitrate does not come out as 0: 1001 bits give 126 bytes.
  if (bitrate != 0) return (uint64(bitrate) + 7) / 8;
  return file_size > VDM_BIG_FILE_BYTES ? VDM_BIG_FILE_BYTE_RATE : VDM_DEFAULT_BYTE_RATE;
}

// The window is the play time it should cover, cut to the buffer less some spare units. A further
// part is then held back, the whole index in no-disk mode and one unit otherwise, and a result
// below zero becomes 0.
uint64 vdm_window_length(uint32 bitrate, uint64 file_size, BOOL no_disk, uint64 index_units) {
  const uint64 by_time = VDM_WINDOW_SECONDS * vdm_byte_rate(bitrate, file_size);
  const uint64 room = _sub(_buffer_bytes(), VDM_WINDOW_SPARE_UNITS * _unit());
  const uint64 w = by_time < room ? by_time : room;
  return _sub(w, no_disk ? index_units * _unit() : _unit());
}

int32 vdm_get_em_range_by_continue_pos(VOD_DATA_MANAGER *vdm, uint64 play_pos, uint64 continue_pos,
                                       uint64 window_end, RANGE *emergency) {
  // Differs from vdm_byte_rate: with an unknown bitrate the default rate is used for large files
  // too.
  const uint64 rate = vdm->_bitrate != 0 ? (uint64(vdm->_bitrate) + 7) / 8 : uint64(VDM_DEFAULT_BYTE_RATE);
  const uint64 lead = _sub(continue_pos, play_pos);
  uint64 length = VDM_EMERGENCY_SECONDS * rate;
  // With a short lead the full emergency length is asked. With enough lead only the rest of the
  // window is, up to that length: if it is 3000, a continue position of 9000 and a window end of
  // 10000 give 1000, and a window end at or before 9000 gives 0.
  if (lead >= g_vdm._buffer_time * rate && lead > VDM_EMERGENCY_SECONDS * rate) {
    length = continue_pos >= window_end ? 0 : window_end - continue_pos;
    if (length > VDM_EMERGENCY_SECONDS * rate) length = VDM_EMERGENCY_SECONDS * rate;
  }
  DATA_MANAGER *dm = _dm(vdm);
  if (dm_vod_is_no_disk_mode(dm) && length > _buffer_bytes()) length = _buffer_bytes();
  uint64 start = continue_pos;
  const uint32 block = _block_size(vdm);
  if (dm_vod_is_check_data_mode(dm) && block != 0) {
    // Data is verified by block, so the range starts on a block edge and has at least one block's
    // length: with blocks of 1000, position 2300 becomes 2000, and a length of 0 becomes 1000.
    start = start / block * block;
    if (length < block) length = block;
  }
  return pos_length_to_range(emergency, start, length, _file_size(vdm));
}

// ----- dispatch

BOOL vdm_keep_emergency(VOD_DATA_MANAGER *vdm, const RANGE *emergency, const RANGE *read, BOOL after_check_error) {
  const RANGE &e = *emergency, &r = *read;
  const RANGE &o = vdm->_emergency;
  // Sent anew after a check error or while a part of the index is missing.
  if (after_check_error || !range_list_is_contained(&vdm->_buffered, &vdm->_index)) return FALSE;
  // Also when the last read is not fully buffered or the player went back before the old range.
  if (!_is_included(&vdm->_buffered, r) || e._index < o._index) return FALSE;
  if (e._num == 0) return TRUE;
  // With an old range of 50 units from 100 and settings of 5 and 2, the limit is unit 125 and the
  // least missing is 10 units. The old range is kept while the new one starts before 125 and at
  // least 10 units of their overlap are still to come.
  const uint64 move_limit = uint64(o._index) + uint64(o._num) * uint32(g_vdm._window_num_to_move) / 10;
  const uint64 least_missing = uint64(o._num) * uint32(g_vdm._min_down_window) / 10;
  return e._index < move_limit && _overlap_not_buffered(vdm, e, o) >= least_missing;
}

// Parses the head once enough of it is buffered, and merges what it finds into the record. Called
// at each dispatch, it does nothing more when both index and bitrate are known or the index was
// given up.
int32 vdm_process_index_parser(VOD_DATA_MANAGER *vdm) {
  if ((range_list_size(&vdm->_index) != 0 && vdm->_bitrate != 0) || vdm->_index_given_up) {
    return VDM_ERR_INDEX_KNOWN;
  }
  const char *name = nullptr;
  if (!dm_get_filnal_file_name(_dm(vdm), &name)) return VDM_ERR_READ_TIMEOUT;
  const uint64 file_size = _file_size(vdm);
  RANGE head_units{0, vdm->_head_units};
  pos_length_to_range(&head_units, 0, uint64(vdm->_head_units) * _unit(), file_size);
  // Not an error: the head has not arrived yet and is looked at again on the next dispatch.
  if (head_units._num == 0 || !range_list_is_include(&vdm->_buffered, &head_units)) return SUCCESS;
  const uint64 head_len = _range_end_bytes(head_units, file_size);
  void *head = nullptr;
  int32 ret = sd_malloc(uint32(head_len), &head);
  if (ret != SUCCESS) return ret;
  // The parser needs one continuous run of bytes, while the buffer holds each unit in a block of
  // its own.
  _copy_out(vdm, 0, head_len, static_cast<char *>(head));
  const uint8 *bytes = static_cast<const uint8 *>(head);
  RANGE_LIST found;
  range_list_init(&found);
  uint32 bitrate = 0;
  ret = ip_get_index_range_list_by_file_head(bytes, head_len, file_size, _media_type(name, bytes, head_len), &found,
                                             &bitrate);
  sd_free(head);
  // A head that was too short asks for one more unit next time; at the limit, or on any other
  // result, the search goes back to one.
  vdm->_head_units = ret == VDM_ERR_HEAD_SHORT && vdm->_head_units < VDM_MAX_HEAD_UNITS ? vdm->_head_units + 1 : 1;
  // A parse without a bitrate does not wipe one found earlier.
  if (bitrate != 0) vdm->_bitrate = bitrate;
  range_list_add_range_list(&found, &vdm->_index);
  // The list now holds the old and the new index, and the test uses the new bitrate, which sets
  // the size of the window.
  if (_index_fits(vdm, &found, vdm->_bitrate)) {
    range_list_cp_range_list(&found, &vdm->_index);
  } else {
    // Every read would fall inside an index the buffer cannot hold beside the window.
    range_list_clear(&vdm->_index);
    // Holds until the record is cleared; a bitrate that was found is kept.
    vdm->_index_given_up = TRUE;
  }
  range_list_clear(&found);
  return ret;
}

// One round of work for a record. The window is set before units are dropped, and units are
// dropped before the refill, so freed blocks can be used again in the same round.
int32 vdm_period_dispatch(VOD_DATA_MANAGER *vdm, BOOL after_check_error) {
  int32 ret = _dispatch_checks(vdm, after_check_error);
  if (ret != SUCCESS) return ret;
  DATA_MANAGER *dm = _dm(vdm);
  const uint64 file_size = _file_size(vdm);
  const BOOL no_disk = dm_vod_is_no_disk_mode(dm);
  const uint64 w = vdm_window_length(vdm->_bitrate, file_size, no_disk, range_list_get_total_num(&vdm->_index));
  const RANGE r = _units_of(vdm->_read_pos, vdm->_read_len);
  uint64 p = vdm->_play_pos;
  const uint32 block = _block_size(vdm);
  // In check-data mode the window starts on a block edge, since the whole block is needed to
  // verify any part of it.
  if (dm_vod_is_check_data_mode(dm) && block != 0) p = p / block * block;
  const uint64 h = _continue_pos(&vdm->_buffered, p, file_size);
  uint64 window_start = p;
  const uint64 last_em = uint64(vdm->_emergency._index) * _unit();
  // The window reaches back to an emergency range that starts before the play position, so units
  // just asked for are not dropped as they arrive.
  if (vdm->_emergency._num != 0 && last_em < p) window_start = last_em;
  pos_length_to_range(&vdm->_window, window_start, w, file_size);
  RANGE e{};
  vdm_get_em_range_by_continue_pos(vdm, p, h, window_start + w, &e);
  // The result is not used, as playback can go on without an index. The window and e were computed
  // above, so a new bitrate affects them from the next round, while a new index is in the keep set
  // at once.
  vdm_process_index_parser(vdm);
  _fill_index(vdm);
  RANGE_LIST keep;
  range_list_init(&keep);
  _keep_set(vdm, &keep);
  _drop_outside(vdm, &keep);
  // Here memory is the only place the data is held, so the data manager is told to drop what lies
  // outside the keep set.
  if (no_disk) dm_drop_buffer_not_in_emerge_windows(dm, &keep);
  _fill_wanted(vdm, &keep);
  range_list_clear(&keep);
  ret = _decide_emergency(vdm, e, r, after_check_error);
  if (ret != SUCCESS) return ret;
  // Tested again because this round may have been entered without the first test.
  if (_read_timed_out(vdm)) return VDM_ERR_READ_TIMEOUT;
  _cdn_use_dispatch(vdm);
  // Comes last, when all that this round brought in from memory is buffered.
  _serve_pending(vdm);
  return SUCCESS;
}

// ----- reads

int32 vdm_vod_async_read_file(uint32 task_id, uint64 position, uint64 length, char *buffer, uint32 timeout_ms,
                              vdm_read_callback callback, void *user_data) {
  P2SP_TASK *task = nullptr;
  int32 ret = tm_get_task_by_id(task_id, &task);
  if (ret != SUCCESS) return ret;
  VOD_DATA_MANAGER *vdm = vdm_find_record(task_id);
  // The first read of a task binds a record; later reads find it by id.
  if (vdm == nullptr) {
    ret = _bind_record(task, &vdm);
    if (ret != SUCCESS) return ret;
    if (_is_p2sp(task)) {
      dm_set_vod_mode(&task->_data_manager, TRUE);
      g_engine_links.pt_set_cdn_mode(task, TRUE);
      for (LIST_NODE *n = LIST_BEGIN(g_vdm._records); n != LIST_END(g_vdm._records); n = LIST_NEXT(n)) {
        VOD_DATA_MANAGER *other = static_cast<VOD_DATA_MANAGER *>(LIST_VALUE(n));
        if (other != vdm && other->_task != nullptr) {
          // The new record is already bound, so stopping the other one does not reset the read
          // mode. The loop ends here, as the stop changes the record it stands on.
          vdm_vod_stop_task(other->_task_id);
          break;
        }
      }
    }
  }
  // The slot follows each read, reads of the index included, unlike the play position of the
  // record.
  if (VDM_SLOT *slot = _slot_of(task_id)) slot->_play_pos = position;
  if (vdm->_read_pending) {
    // The same user_data means the same caller: its first read stays and the second is refused. A
    // read from another caller replaces the pending one, which is answered as replaced.
    if (vdm->_read_user == user_data) return VDM_ERR_READ_PENDING;
    _answer_read(vdm, VDM_ERR_READ_REPLACED);
  }
  const uint64 file_size = _file_size(vdm);
  // Tested after the replacement, so even a read refused here has ended the one before it.
  if (length == 0 || file_size == 0) return VDM_ERR_BAD_READ;
  const RANGE units = _units_of(position, length);
  // Reads of the index do not move the play position.
  if (position == vdm->_play_pos + vdm->_read_len || !range_list_is_include(&vdm->_index, &units)) {
    // A read that starts where the last one ended moves the position even inside the index: with
    // play position 1000 and last length 200, a read at 1200 does.
    vdm->_play_pos = position;
  }
  vdm->_read_pos = position;
  vdm->_read_len = length;
  vdm->_read_buffer = buffer;
  vdm->_read_callback = callback;
  vdm->_read_user = user_data;
  vdm->_read_timeout = timeout_ms;
  vdm->_read_post_time = _now_ms();
  // Set after the other fields, since from here on _serve_pending may use them all.
  vdm->_read_pending = TRUE;
  // The callback may thus run before this call returns.
  if (_serve_pending(vdm)) return SUCCESS;
  ret = vdm_period_dispatch(vdm, FALSE);
  // On an error the read is withdrawn without its callback, so the caller gets the result once, as
  // the return value. If the callback has already run, or has posted another read, there is
  // nothing to withdraw and the call succeeds.
  if (ret != SUCCESS && vdm->_read_pending && vdm->_read_user == user_data) {
    vdm->_read_pending = FALSE;
    return ret;
  }
  return SUCCESS;
}

// Reads on the caller's turn, from the file and into its buffer, with no record, window or timer.
int32 vdm_vod_ync_read_file(uint32 task_id, uint64 position, uint64 length, char *buffer) {
  P2SP_TASK *task = nullptr;
  int32 ret = tm_get_task_by_id(task_id, &task);
  if (ret != SUCCESS) return ret;
  TMP_FILE *file = task->_data_manager._file_info._tmp_file;
  if (file == nullptr || file->_file_id < 0) return VDM_ERR_READ_TIMEOUT;
  const uint64 size = dm_get_file_size(&task->_data_manager);
  // A position at or past the end succeeds and leaves the buffer untouched.
  if (position >= size) return SUCCESS;
  // Compared with size - position, so a huge length cannot overflow the sum; the read is cut at
  // the end of the file.
  const uint64 end = length > size - position ? size : position + length;
  const uint64 block = file->_block_size != 0 ? file->_block_size : size;
  for (uint64 pos = position; pos < end;) {
    // Each piece stays inside one block: with blocks of 1000, 1000 bytes at 1500 are read as
    // [1500, 2000) and [2000, 2500).
    const uint64 piece_end = (pos / block + 1) * block < end ? (pos / block + 1) * block : end;
    ret = fm_read_content(file, file->_file_id, buffer + (pos - position), uint32(piece_end - pos), pos);
    // This result only adds two console lines and is then returned like any other error.
    if (ret == 6246) {
      sd_console("\n\n total_index_num=%u,valid_index_num=%u,block_index=%u,syn_read_block_list size=%u\n\n",
             file->_slot_num, file->_used_num, uint32(pos / block), uint32((end - position + block - 1) / block));
      sd_console("\n\n block_offset=%u,data_length=%u\n\n", uint32(pos % block), uint32(piece_end - pos));
    }
    if (ret != SUCCESS) return ret;
    pos = piece_end;
  }
  return SUCCESS;
}

// ----- other calls

int32 vdm_vod_get_buffer_percent(uint32 task_id, uint32 *percent) {
  VOD_DATA_MANAGER *vdm = nullptr;
  int32 ret = _checked_record(task_id, &vdm);
  if (ret != SUCCESS) return ret;
  const uint64 file_size = _file_size(vdm);
  const uint64 need = vdm_byte_rate(vdm->_bitrate, file_size) * g_vdm._buffer_time;
  const uint64 h = _continue_pos(&vdm->_buffered, vdm->_play_pos, file_size);
  // 100 means that _buffer_time seconds lie ahead: with need 1000, a lead of 500 gives 50 and one
  // of 1500 gives 150.
  uint64 value = _sub(h, vdm->_play_pos) * 100 / need;
  // Near the end less than that is left to buffer, so reaching the end of the file counts as full.
  if (h == file_size && value < 100) value = 100;
  uint64 download = 0;
  // Above 100 the lead is measured to the end of the received data if that lies further on than
  // the buffered units.
  if (value > 100 && vdm_vod_get_download_position(task_id, &download) == SUCCESS && download > h) {
    value = _sub(download, vdm->_play_pos) * 100 / need;
  }
  *percent = value > UINT32_MAX ? UINT32_MAX : uint32(value);
  return SUCCESS;
}

int32 vdm_vod_get_download_position(uint32 task_id, uint64 *position) {
  VOD_DATA_MANAGER *vdm = nullptr;
  int32 ret = _checked_record(task_id, &vdm);
  if (ret != SUCCESS) return ret;
  VDM_SLOT *slot = _slot_of(task_id);
  for (VDM_SLOT &s : g_vdm._slots) {
    // Takes the first free slot if the task has none; once slot is set, the rest of the loop does
    // nothing.
    if (slot == nullptr && !s._used) {
      slot = &s;
      *slot = VDM_SLOT{TRUE, task_id, vdm->_play_pos, _file_size(vdm), dm_get_recved_range_list(_dm(vdm))};
    }
  }
  if (slot == nullptr) return -1;
  // Refreshed at each call, since an existing slot may hold an older size and list.
  slot->_file_size = _file_size(vdm);
  slot->_recved = dm_get_recved_range_list(_dm(vdm));
  *position = slot->_recved ? _continue_pos(slot->_recved, slot->_play_pos, slot->_file_size) : slot->_play_pos;
  return SUCCESS;
}

int32 vdm_vod_get_bitrate(uint32 task_id, uint32 *bitrate) {
  VOD_DATA_MANAGER *vdm = vdm_find_record(task_id);
  if (vdm == nullptr) return VDM_ERR_NO_RECORD;
  if (vdm->_bitrate == 0) return VDM_ERR_BITRATE_UNKNOWN;
  *bitrate = vdm->_bitrate;
  return SUCCESS;
}

// play_record must hold at least 18 words. Word 1 replaces the start time set at the bind, so the
// duration in the stop report is counted from it.
int32 vdm_vod_report(uint32 task_id, const uint32 *play_record) {
  VOD_DATA_MANAGER *vdm = vdm_find_record(task_id);
  if (vdm == nullptr) return VDM_ERR_NO_RECORD;
  vdm->_play_start_time = play_record[1];
  memcpy(vdm->_play_counters, play_record + 2, sizeof vdm->_play_counters);
  vdm->_play_extra = play_record[17];
  return SUCCESS;
}

int32 vdm_vod_stop_task(uint32 task_id) {
  if (!g_vdm._started) return SUCCESS;
  uint32 current = 0;
  for (const VDM_SLOT &s : g_vdm._slots) {
    if (current == 0 && s._used) current = s._task_id;
  }
  // A used slot comes first; the synchronous task is the current one when no slot is in use.
  if (current == 0 && g_vdm._read_mode == VDM_READ_SYNC) current = g_vdm._sync_task_id;
  P2SP_TASK *task = nullptr;
  // A synchronous task has no record to report from, so the words kept by vdm_vod_report_handle
  // are used with a fixed bitrate.
  if (g_vdm._read_mode == VDM_READ_SYNC && current == task_id) {
    if (tm_get_task_by_id(task_id, &task) == SUCCESS) {
      const uint32 *w = g_vdm._sync_play_record;
      _stop_report(task, w[1], VDM_SYNC_BITRATE, w + 2, w[17]);
      dm_set_vod_mode(&task->_data_manager, FALSE);
      tm_pause_download_except_task(task, FALSE);
      task->_last_vod_stop_time = _now_s();
    }
    // Reset even if the task is gone, or the mode would stay tied to its id.
    g_vdm._read_mode = VDM_READ_UNDECIDED;
    return SUCCESS;
  }
  // A record still bound to its task is cleared even when the task is not the current one: its
  // timer would outlive the task, and the other tasks would stay paused.
  VOD_DATA_MANAGER *vdm = vdm_find_record(task_id);
  if (vdm != nullptr) _stop_record(vdm);
  return SUCCESS;
}

// ----- data manager notifications

int32 vdm_dm_notify_buffer_recved(P2SP_TASK *task, RANGE_DATA_BUFFER *buffer) {
  VOD_DATA_MANAGER *vdm = vdm_find_record(task->_task_id);
  if (vdm == nullptr || vdm->_task != task) return VDM_ERR_NO_RECORD;
  // On success this function has taken over the buffer and frees it; on an error it stays with the
  // caller, though some of its units may already have been copied.
  int32 ret = _buffer_from(vdm, buffer, buffer->_range);
  if (ret != SUCCESS) return ret;
  drop_buffer_from_range_buffer(buffer);
  free_range_data_buffer_node(buffer);
  _serve_pending(vdm);
  return SUCCESS;
}

// Lists the entries that hold the range. They are not copies: they belong to the record and last
// until it drops them. On a gap the call fails, but entries found before it are already in out.
int32 vdm_dm_get_data_buffer_by_range(P2SP_TASK *task, const RANGE *range, LIST *out) {
  VOD_DATA_MANAGER *vdm = vdm_find_record(task->_task_id);
  if (vdm == nullptr || !range_list_is_relevant(&vdm->_buffered, range)) return VDM_ERR_NOT_BUFFERED;
  VOD_BUFFER_ENTRY *last = nullptr;
  for (uint64 u = range->_index; u < uint64(range->_index) + range->_num; u++) {
    VOD_BUFFER_ENTRY *e = _entry_of_unit(vdm, uint32(u), VDM_ENTRY_DATA);
    if (e == nullptr) return VDM_ERR_NOT_BUFFERED;
    // An entry that holds several units of the range is listed once.
    if (e != last) list_push(out, &e->_buffer);
    last = e;
  }
  return SUCCESS;
}

// Throws away the units that failed their check and asks for them again at once instead of at the
// next timer.
int32 vdm_dm_notify_check_error_by_range(P2SP_TASK *task, const RANGE *range) {
  VOD_DATA_MANAGER *vdm = vdm_find_record(task->_task_id);
  if (vdm == nullptr) return VDM_ERR_NO_RECORD;
  LIST_NODE *n = LIST_BEGIN(vdm->_buffer_list);
  while (n != LIST_END(vdm->_buffer_list)) {
    LIST_NODE *next = LIST_NEXT(n);
    VOD_BUFFER_ENTRY *e = static_cast<VOD_BUFFER_ENTRY *>(LIST_VALUE(n));
    const RANGE &r = e->_buffer._range;
    // Only data entries that lie wholly inside the range are dropped; a disk read still out is
    // left to finish.
    if (e->_state == VDM_ENTRY_DATA && r._index >= range->_index &&
        uint64(r._index) + r._num <= uint64(range->_index) + range->_num) {
      _drop_entry_node(vdm, n);
    }
    n = next;
  }
  range_list_delete_range(&vdm->_buffered, range, nullptr, nullptr);
  // TRUE forces the emergency range to be sent again, since an unchanged range would otherwise be
  // kept.
  int32 ret = vdm_period_dispatch(vdm, TRUE);
  if (ret != SUCCESS) _answer_read(vdm, ret);
  return SUCCESS;
}

// ----- handlers

void vdm_vod_read_file_handle(void *block) {
  TM_VOD_READ_PARAM *p = _param<TM_VOD_READ_PARAM>(block);
  // A synchronous read is answered here. An asynchronous one is answered by _async_read_answer, or
  // below when it could not be posted, but not by both.
  if (_is_sync(p->_task_id)) return _answer(block, vdm_vod_ync_read_file(p->_task_id, p->_position, p->_length, p->_buffer));
  // Zero and negative values mean that the read waits without a limit.
  const uint32 timeout = p->_timeout_ms > 0 ? uint32(p->_timeout_ms) : 0;
  int32 ret = vdm_vod_async_read_file(p->_task_id, p->_position, p->_length, p->_buffer, timeout, _async_read_answer,
                                      block);
  if (ret != SUCCESS) _answer(block, ret);
}

void vdm_stop_vod_handle(void *block) {
  const uint32 id = _param<TM_TASK_PARAM>(block)->_task_id;
  int32 ret = vdm_vod_stop_task(id);
  P2SP_TASK *task = nullptr;
  // The stop itself does not touch this mode, so it is set back here for the ordinary download.
  if (ret == SUCCESS && tm_get_task_by_id(id, &task) == SUCCESS) g_engine_links.pt_set_cdn_mode(task, TRUE);
  _answer(block, ret);
}

void vdm_set_vod_buffer_time_handle(void *block) {
  const int32 seconds = _param<TM_VALUE_PARAM>(block)->_first;
  // A value out of range is ignored and the old one stays, yet the call still succeeds.
  if (seconds >= int32(VDM_MIN_BUFFER_TIME_S) && seconds <= int32(VDM_MAX_BUFFER_TIME_S)) {
    g_vdm._buffer_time = uint32(seconds);
  }
  _answer(block, SUCCESS);
}

void vdm_get_vod_buffer_percent_handle(void *block) {
  TM_TASK_PARAM *p = _param<TM_TASK_PARAM>(block);
  if (_is_sync(p->_task_id)) {
    // The whole file is on the disk, so there is nothing left to buffer.
    p->_out = 100;
    return _answer(block, SUCCESS);
  }
  _answer(block, vdm_vod_get_buffer_percent(p->_task_id, &p->_out));
}

void vdm_get_vod_download_position_handle(void *block) {
  TM_TASK_PARAM *p = _param<TM_TASK_PARAM>(block);
  P2SP_TASK *task = nullptr;
  if (_is_sync(p->_task_id) && tm_get_task_by_id(p->_task_id, &task) == SUCCESS) {
    // For the same reason the download position is the end of the file.
    p->_out64 = dm_get_file_size(&task->_data_manager);
    return _answer(block, SUCCESS);
  }
  _answer(block, vdm_vod_get_download_position(p->_task_id, &p->_out64));
}

void vdm_set_vod_buffer_size_handle(void *block) {
  // The result is not passed on. The size can change only until the region is allocated at the
  // first bind; after that the buffer refuses it, even with no record bound.
  if (!_any_record_bound()) vdm_set_vod_buffer_size(_param<TM_VALUE_PARAM>(block)->_first);
  _answer(block, SUCCESS);
}

void vdm_get_vod_bitrate_handle(void *block) {
  TM_TASK_PARAM *p = _param<TM_TASK_PARAM>(block);
  if (_is_sync(p->_task_id)) {
    // No head is parsed for a synchronous task, so a fixed value stands in.
    p->_out = VDM_SYNC_BITRATE;
    return _answer(block, SUCCESS);
  }
  _answer(block, vdm_vod_get_bitrate(p->_task_id, &p->_out));
}

void vdm_vod_report_handle(void *block) {
  TM_TASK_PARAM *p = _param<TM_TASK_PARAM>(block);
  const uint32 *words = static_cast<const uint32 *>(p->_record);
  if (_is_sync(p->_task_id)) {
    // Kept for the stop report, so words must hold VDM_PLAY_RECORD_WORDS values.
    memcpy(g_vdm._sync_play_record, words, sizeof g_vdm._sync_play_record);
    return _answer(block, SUCCESS);
  }
  _answer(block, vdm_vod_report(p->_task_id, words));
}
