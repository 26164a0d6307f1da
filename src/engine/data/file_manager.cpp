// The file manager. Range write mode: data lies at unit index x unit size in a file created with
// its full size reserved. Block write mode: blocks lie densely in slots taken in arrival order,
// so a partly downloaded file holds only the blocks it has.
#include "engine/data/file_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "platform/files/settings.h"

namespace {

// Fixed-size records for open files, queued operations and write requests.
// init_file_manager_module creates the three slabs, so it must run before a file is opened.
SLAB *g_tmp_file_slab = nullptr;
SLAB *g_rw_slab = nullptr;
SLAB *g_request_slab = nullptr;
uint32 g_max_merge_units = DEFAULT_MAX_MERGE_RANGE_NUM;
// These three timeouts apply to range write mode; block write mode uses FM_BLOCK_MODE_TIMEOUT for
// its opens, reads, writes and closes.
int32 g_open_timeout = -1;
int32 g_rw_timeout = 15000;
int32 g_close_timeout = 5000;
// Bytes of the merge regions held by queued writes. merge_head adds a region's full size and
// release_buffer takes the same amount off; spare regions are counted apart in g_spare_total.
uint64 g_merge_total = 0;

// Merge buffers go back to a short spare list, not to the system: a fresh mapping per merged
// write cost a page fault per page and a TLB shootdown per unmap.
struct SpareRegion {
  // The node lies in the first bytes of the free region itself, so the list needs no memory of its
  // own.
  SpareRegion *next;
  uint32 size;
};
SpareRegion *g_spare_regions = nullptr;
uint64 g_spare_total = 0;

// A fresh region holds the most its mode merges (cap bytes), so it serves any later merge.
int32 take_merge_region(uint32 bytes, uint32 cap, void **mem, uint32 *size) {
  // Only the first spare region is tried; when it is too small a new one is mapped. *size is the
  // region's whole length, not the bytes asked for, and must be handed back with it.
  if (g_spare_regions && g_spare_regions->size >= bytes) {
    SpareRegion *r = g_spare_regions;
    g_spare_regions = r->next;
    g_spare_total -= r->size;
    *size = r->size;
    *mem = r;
    return SUCCESS;
  }
  *size = bytes > cap ? bytes : cap;
  return sd_get_mem_from_os(*size, mem);
}

void give_back_merge_region(void *mem, uint32 size) {
  // A region too small for the list node, or one that would lift the spare total over the limit,
  // goes back to the system.
  if (size < sizeof(SpareRegion) || g_spare_total + size > FM_MERGE_TOTAL_LIMIT) {
    sd_free_mem_to_os(mem, size);
    return;
  }
  // Writing the node overwrites the start of the region, so its data must be done with by now.
  g_spare_regions = new (mem) SpareRegion{g_spare_regions, size};
  g_spare_total += size;
}

void drop_spare_regions() {
  while (g_spare_regions) {
    SpareRegion *r = g_spare_regions;
    // The link is read before the region is freed, as it lies inside it.
    g_spare_regions = r->next;
    sd_free_mem_to_os(r, r->size);
  }
  g_spare_total = 0;
}

int32 read_int(const char *key, int32 fallback) {
  // Preset, so that a key the settings leave unwritten yields the fallback.
  int32 value = fallback;
  settings_get_int_item(key, &value);
  return value;
}

RW_DATA_BUFFER *rw_of(LIST_NODE *n) { return static_cast<RW_DATA_BUFFER *>(LIST_VALUE(n)); }
bool is_block_mode(const TMP_FILE *f) { return f->_write_mode == FM_WRITE_MODE_BLOCK; }
int32 rw_timeout(const TMP_FILE *f) { return is_block_mode(f) ? int32(FM_BLOCK_MODE_TIMEOUT) : g_rw_timeout; }

// A linear search, as slots are in arrival order and a block's number says nothing about its
// place. When the block has no slot, *slot is left untouched.
bool find_slot(const TMP_FILE *f, uint32 block, uint32 *slot) {
  for (uint32 i = 0; i < f->_used_num; ++i) {
    if (f->_slots[i]._used && f->_slots[i]._block_no == block) {
      *slot = i;
      return true;
    }
  }
  return false;
}

// The part of the buffer still to move that lies in one block, and where its slot puts it.
int32 block_step(TMP_FILE *f, RW_DATA_BUFFER *rw, BOOL write, uint64 *offset, char **data) {
  const RANGE_DATA_BUFFER *b = rw->_buffer;
  const uint32 bs = f->_block_size;
  // There is no slot table until fm_init_file_info has been given the file and block sizes; until
  // then no block has a place.
  if (bs == 0 || !f->_slots) return write ? int32(FM_NO_FREE_SLOT) : int32(FM_CLOSING);
  // With 16 KB units and 256 KB blocks, a 256 KB buffer at unit 20 starts at 320 KB: block 1, 64
  // KB in. The first step is 192 KB; then pos is 512 KB, so the remaining 64 KB go to the start of
  // block 2's slot.
  const uint64 pos = uint64(b->_range._index) * get_data_unit_size() + rw->_done_length;
  const uint32 block = uint32(pos / bs);
  const uint32 in_block = uint32(pos % bs);
  uint32 slot = 0;
  if (!find_slot(f, block, &slot)) {
    // A block without a slot was never written, so there is nothing to read.
    if (!write) return FM_CLOSING;
    // The table has one slot per block of the file, so a block number at or past its length lies
    // beyond the file's end.
    if (f->_used_num >= f->_slot_num || block >= f->_slot_num) return FM_NO_FREE_SLOT;
    // The slot is taken before the data is on disk and stays with the block if the write fails, so
    // a retry finds it again and writes to the same place.
    slot = f->_used_num++;
    f->_slots[slot] = ZR_SLOT{block, 1};
  }
  const uint32 left = b->_data_length - rw->_done_length;
  rw->_step_length = left < bs - in_block ? left : bs - in_block;
  *offset = uint64(slot) * bs + in_block;
  *data = b->_data_ptr + rw->_done_length;
  return SUCCESS;
}
// Summed in 64 bits, so that index plus count cannot wrap.
uint64 range_end(const RANGE &r) { return uint64(r._index) + r._num; }

int32 on_file_message(const MSG_INFO *info, int32 result, int16 count, uint32 elapsed, uint32 msgid);
void serve_writes(TMP_FILE *f);
void serve_reads(TMP_FILE *f);
void try_close(TMP_FILE *f);

// Frees the request's range records without their data, which release_buffer has given back buffer
// by buffer before the request ends.
void free_request(RANGE_DATA_BUFFER_LIST *request) {
  drop_buffer_list_without_buffer(&request->_data_buffer_list);
  _container_node_put(g_request_slab, request);
}

// The data goes: a merge buffer back to the system, any other buffer to the pool (its record
// stays in the request list, which reports the ranges).
void release_buffer(RW_DATA_BUFFER *rw) {
  // A reopen carries no buffer, and cancel_write passes it through here too.
  if (!rw->_buffer) return;
  if (rw->_is_merged) {
    // A merged buffer is in no request's list, so its record is freed here along with its region.
    // The region's length is read from the record, which therefore goes last.
    give_back_merge_region(rw->_buffer->_data_ptr, rw->_buffer->_buffer_length);
    g_merge_total -= rw->_buffer->_buffer_length;
    free_range_data_buffer_node(rw->_buffer);
    rw->_buffer = nullptr;
  } else {
    drop_buffer_from_range_buffer(rw->_buffer);
  }
}

void remove_op(LIST *list, LIST_NODE *n) {
  // The operation is fetched first, as the list node is gone after the erase.
  RW_DATA_BUFFER *rw = rw_of(n);
  list_erase(list, n);
  _container_node_put(g_rw_slab, rw);
}

void end_write_request(TMP_FILE *f, RANGE_DATA_BUFFER_LIST *request, void *callback, void *user,
                       int32 result) {
  // The callback may read the request's ranges, but only until it returns: the request is freed
  // right after, also when there is no callback.
  if (callback) reinterpret_cast<fm_write_callback>(callback)(f, user, request, result);
  free_request(request);
}

// A write that will not be made: its data released; the last of its request ends the request.
void cancel_write(TMP_FILE *f, LIST_NODE *n) {
  // A copy, because the record is back in its slab before the callback is called. The queue is
  // already in order by then, so the callback may queue further work.
  RW_DATA_BUFFER rw = *rw_of(n);
  release_buffer(rw_of(n));
  remove_op(&f->_pending_writes, n);
  if (rw._operation == FM_OP_REOPEN) {
    if (rw._callback) reinterpret_cast<fm_notify_callback>(rw._callback)(f, rw._user, MSG_CANCELLED);
  } else if (rw._is_last) {
    end_write_request(f, rw._request, rw._callback, rw._user, FM_WRITE_CANCELLED);
  }
}

void end_read(TMP_FILE *f, LIST_NODE *n, int32 result, uint32 length) {
  // Copied for the same reason as in cancel_write. The buffer belongs to the reader throughout and
  // is handed back, never released here.
  RW_DATA_BUFFER rw = *rw_of(n);
  remove_op(&f->_pending_reads, n);
  if (rw._callback) reinterpret_cast<fm_read_callback>(rw._callback)(f, rw._user, rw._buffer, result, length);
}

void mark_cancelled(LIST *list) {
  // Nothing is removed here: the head may be in the hands of a file thread, which still uses its
  // buffer. The serve loops drop waiting entries, and the answer to the running one drops that.
  for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) rw_of(n)->_is_cancel = TRUE;
}

int32 post_file_message(TMP_FILE *f, uint16 op, void *para, int32 timeout, uint32 *id) {
  MSG_INFO info = {};
  info._device_id = uint32(f->_file_id);
  info._device_type = DEVICE_FS;
  info._operation_type = op;
  info._operation_parameter = para;
  // The answer finds its file through this pointer, so the TMP_FILE must outlive each message
  // posted for it; try_close waits for that.
  info._user_data = f;
  uint32 unused = 0;
  return sd_pass_err(post_message(&info, on_file_message, 1, timeout, id ? id : &unused));
}

int32 post_open(TMP_FILE *f) {
  // Block write mode reserves only the block size known now (0 before the size arrives).
  const uint64 reserve = is_block_mode(f) ? f->_block_size : f->_file_size;
  f->_open_para = OP_PARA_FSOPEN{f->_full_path, uint32(strlen(f->_full_path) + 1), O_FS_CREATE, reserve, 0};
  // No descriptor yet: whatever the answer carries back was opened by the file thread.
  int32 saved = f->_file_id;
  f->_file_id = -1;
  int32 ret = post_file_message(f, OP_OPEN, &f->_open_para,
                                is_block_mode(f) ? int32(FM_BLOCK_MODE_TIMEOUT) : g_open_timeout, &f->_open_msg_id);
  f->_file_id = saved;
  // Set only once the message is posted: without one no answer would come to clear the flag, and a
  // close would wait for ever.
  if (ret == SUCCESS) f->_is_open_pending = TRUE;
  return ret;
}

// How far the head's merge may reach: "file_manager.max_merge_range_num" units in both modes. Range
// write mode never takes the last record of a request. Block write mode stops at the end of the
// head's block (neighbouring blocks need not lie in neighbouring slots) and takes the request's last
// record too: each write is a round trip through a file thread, and writes of a file go one at a
// time, so their size bounds the download's speed.
struct MergeReach {
  // The first unit the merge may not reach; UINT64_MAX means no block border counts.
  uint64 end_unit;  // 0: no merge
  uint32 units;
  bool take_last;
};

MergeReach merge_reach(const TMP_FILE *f, const RW_DATA_BUFFER *rw) {
  if (!is_block_mode(f)) return MergeReach{UINT64_MAX, g_max_merge_units, false};
  const uint32 unit = get_data_unit_size();
  // The block size is 0 until it is known, which gives 0 units per block and so no merge.
  const uint32 per_block = unit ? f->_block_size / unit : 0;
  // A head part way through its buffer, or one passing its block's end, is written as it is.
  if (per_block == 0 || rw->_done_length != 0) return MergeReach{0, 0, false};
  // With 16 units per block, a head at unit 20 gives (20 / 16 + 1) * 16 = 32. A head covering
  // units 30 to 33 ends at 34, past that border, and is left for block_step to split.
  const uint64 block_end = (rw->_buffer->_range._index / per_block + 1) * per_block;
  if (range_end(rw->_buffer->_range) > block_end) return MergeReach{0, 0, false};
  return MergeReach{block_end, g_max_merge_units, true};
}

// The head write absorbs the following writes of its request that continue it, as far as
// merge_reach allows, into one buffer mapped from the system; duplicates inside the span are
// dropped.
void merge_head(TMP_FILE *f) {
  LIST *list = &f->_pending_writes;
  LIST_NODE *head = LIST_BEGIN(*list);
  RW_DATA_BUFFER *rw = rw_of(head);
  // Behind the last write of a request comes another request's data, which must not be reported
  // under this one.
  if (rw->_operation != FM_OP_WRITE || rw->_is_last || rw->_is_cancel) return;
  const MergeReach reach = merge_reach(f, rw);
  if (reach.end_unit == 0) return;
  const uint64 first = rw->_buffer->_range._index;
  uint64 end = range_end(rw->_buffer->_range);
  LIST_NODE *absorbed[DEFAULT_MAX_MERGE_RANGE_NUM];
  uint32 count = 0;
  // Example: the head holds units 0-3, followed by 4-5, 2-3 and 6-9. 4-5 moves the end to 6, 2-3
  // lies inside the span and is dropped, and 6-9 moves the end to 10: one write of ten units.
  LIST_NODE *n = LIST_NEXT(head);
  while (n != LIST_END(*list) && count < DEFAULT_MAX_MERGE_RANGE_NUM) {
    RW_DATA_BUFFER *r = rw_of(n);
    if (r->_is_cancel || r->_operation != FM_OP_WRITE || (r->_is_last && !reach.take_last)) break;
    const RANGE &rr = r->_buffer->_range;
    // A gap after the span, or a piece that starts before the head, ends the merge; overlapping
    // pieces are fine.
    if (rr._index > end || rr._index < first) break;
    if (range_end(rr) > end) {
      // The limit holds for the whole span from the head's first unit, not for the piece alone.
      if (range_end(rr) - first > reach.units || range_end(rr) > reach.end_unit) break;
      end = range_end(rr);
      absorbed[count++] = n;
      if (r->_is_last) break;
      n = LIST_NEXT(n);
      continue;
    }
    // A duplicate that ends its request keeps the request's end: the merge stops before it.
    if (r->_is_last) break;
    // Dropping it holds good even if the merge is given up below, as the head and the absorbed
    // pieces that cover it are still queued. Its range stays in the request and is reported with
    // it.
    LIST_NODE *next = LIST_NEXT(n);
    release_buffer(r);
    remove_op(list, n);
    n = next;
  }
  // From here on each failure simply leaves the pieces queued, to be written one by one. The total
  // is tested before the new region is added, so it can pass the limit by part of one region.
  if (count == 0 || g_merge_total >= FM_MERGE_TOTAL_LIMIT) return;
  const uint32 unit = get_data_unit_size();
  const uint32 bytes = uint32(end - first) * unit;
  void *mem = nullptr;
  uint32 region = 0;
  if (take_merge_region(bytes, reach.units * unit, &mem, &region) != SUCCESS) return;
  RANGE_DATA_BUFFER *merged = nullptr;
  void *slip = nullptr;
  if (alloc_range_data_buffer_node(&merged) != SUCCESS) {
    give_back_merge_region(mem, region);
    return;
  }
  if (_container_node_get(g_rw_slab, sizeof(RW_DATA_BUFFER), &slip) != SUCCESS) {
    free_range_data_buffer_node(merged);
    give_back_merge_region(mem, region);
    return;
  }
  RW_DATA_BUFFER *mrw = static_cast<RW_DATA_BUFFER *>(slip);
  char *out = static_cast<char *>(mem);
  // The first unit not copied yet. Where pieces overlap the earlier one wins: after units 0-3, a
  // piece with units 2-5 is copied from its third unit on.
  uint64 cur = first;
  uint32 data_length = 0;
  for (uint32 i = 0; i <= count; ++i) {
    const RANGE_DATA_BUFFER *b = rw_of(i == 0 ? head : absorbed[i - 1])->_buffer;
    uint64 skip = (cur - b->_range._index) * unit;
    // A buffer whose data is shorter than its units gives only what it holds beyond the skipped
    // part, possibly nothing.
    uint64 len = uint64(b->_range._num) * unit == b->_data_length
                     ? (range_end(b->_range) - cur) * unit
                     : (b->_data_length > skip ? b->_data_length - skip : 0);
    memcpy(out + (cur - first) * unit, b->_data_ptr + skip, len);
    // A short piece before another leaves its unit's tail as a fresh mapping would: zero.
    if (i < count && len < (range_end(b->_range) - cur) * unit)
      memset(out + (cur - first) * unit + len, 0, (range_end(b->_range) - cur) * unit - len);
    // The last piece decides the length: if it is short, the merged write ends with its data and
    // not at the unit's end.
    data_length = uint32((cur - first) * unit + len);
    cur = range_end(b->_range);
  }
  *merged = RANGE_DATA_BUFFER{{uint32(first), uint32(end - first)}, data_length, region, out};
  // The merged write stands for the last piece it absorbed, so when that one ends the request, the
  // merged write ends it too.
  const RW_DATA_BUFFER *tail = rw_of(absorbed[count - 1]);
  *mrw = RW_DATA_BUFFER{merged, tail->_request, tail->_callback, tail->_user, 0, FM_OP_WRITE,
                        tail->_is_last, FALSE, TRUE, 0, 0};
  // It goes in front of the old head before any piece is released, so a failed insert loses no
  // data.
  if (list_insert(list, mrw, head) != SUCCESS) {
    _container_node_put(g_rw_slab, mrw);
    free_range_data_buffer_node(merged);
    give_back_merge_region(mem, region);
    return;
  }
  // Counted only once queued, because from then on release_buffer is what takes it off again.
  g_merge_total += region;
  for (uint32 i = 0; i < count; ++i) {
    // The data has been copied, so the pieces' own buffers can go back to the pool before the
    // write is even posted.
    release_buffer(rw_of(absorbed[i]));
    remove_op(list, absorbed[i]);
  }
  release_buffer(rw_of(head));
  remove_op(list, head);
}

void start_reopen(TMP_FILE *f) {
  // Holds back the writes queued behind the reopen, and tells on_open_done that the answer belongs
  // to a reopen.
  f->_is_writing = TRUE;
  uint64 on_disk = 0;
  if (f->_file_id != -1) {
    sd_filesize(f->_file_id, &on_disk);
    sd_close_ex(f->_file_id);
    f->_file_id = -1;
  } else {
    // Never opened, or its open failed: the file on disk is asked by name.
    struct stat st = {};
    // If the file cannot be asked, its size counts as 0 and only the two known sizes decide about
    // deleting it.
    if (::stat(f->_full_path, &st) == 0) on_disk = uint64(st.st_size);
  }
  // A shrinking file keeps nothing: it is made again from nothing. The data file itself is asked
  // too, as the size told before the change may already be the new one.
  if (f->_new_file_size < f->_file_size || on_disk > f->_new_file_size) sd_delete_file(f->_full_path);
  // Set before the open is posted, as range write mode reserves space by this size.
  f->_file_size = f->_new_file_size;
  int32 ret = post_open(f);
  if (ret != SUCCESS) {
    // No answer will come, so the reopen is ended here and the writes behind it may go on.
    f->_is_writing = FALSE;
    LIST_NODE *head = LIST_BEGIN(f->_pending_writes);
    RW_DATA_BUFFER rw = *rw_of(head);
    remove_op(&f->_pending_writes, head);
    if (!rw._is_cancel) f->_is_reopen = FALSE;
    if (rw._callback) reinterpret_cast<fm_notify_callback>(rw._callback)(f, rw._user, ret);
  }
}

// Ends the head's whole request with one result: its remaining writes are released unwritten, and
// the last one makes the callback. Pieces written earlier stay on disk although the request is
// reported as failed. Later requests are not touched.
void give_up_writes(TMP_FILE *f, int32 result) {
  LIST *list = &f->_pending_writes;
  while (list_size(list)) {
    LIST_NODE *n = LIST_BEGIN(*list);
    RW_DATA_BUFFER rw = *rw_of(n);
    // A size change must still take place, so it is never thrown away with failed writes.
    if (rw._operation == FM_OP_REOPEN) break;
    release_buffer(rw_of(n));
    remove_op(list, n);
    if (rw._is_last) {
      end_write_request(f, rw._request, rw._callback, rw._user, result);
      break;
    }
  }
}

// Keeps at most one write of a file under way. The loop goes round again only after an entry was
// cancelled or failed to be posted; a posted write or reopen sets _is_writing and ends it, and the
// answer calls this again.
void serve_writes(TMP_FILE *f) {
  LIST *list = &f->_pending_writes;
  while (!f->_is_writing && list_size(list)) {
    LIST_NODE *head = LIST_BEGIN(*list);
    RW_DATA_BUFFER *rw = rw_of(head);
    if (rw->_is_cancel) {
      cancel_write(f, head);
      continue;
    }
    if (rw->_operation == FM_OP_REOPEN) {
      // The loop's file thread may still be reading through the descriptor the reopen closes, or
      // the first open be on its way: a second open beside it would be answered in its place.
      if (f->_is_reading || f->_is_open_pending) break;
      start_reopen(f);
      continue;
    }
    int32 ret = SUCCESS;
    merge_head(f);
    // The merge may have replaced the head and freed the old record, so it is fetched again.
    rw = rw_of(LIST_BEGIN(*list));
    if (is_block_mode(f)) {
      uint64 offset = 0;
      char *data = nullptr;
      ret = block_step(f, rw, TRUE, &offset, &data);
      // The parameters lie in the file record; with one write at a time no second one can
      // overwrite them while they are in use.
      if (ret == SUCCESS) f->_write_para = OP_PARA_FSRW{data, rw->_step_length, offset, 0};
    } else {
      const RANGE_DATA_BUFFER *b = rw->_buffer;
      f->_write_para = OP_PARA_FSRW{b->_data_ptr, b->_data_length,
                                    uint64(b->_range._index) * get_data_unit_size(), 0};
    }
    if (ret == SUCCESS) ret = post_file_message(f, OP_WRITE, &f->_write_para, rw_timeout(f), nullptr);
    if (ret == SUCCESS) {
      f->_is_writing = TRUE;
    } else {
      // A message that cannot be posted is not tried again; the request fails and the loop takes
      // up the next one.
      give_up_writes(f, ret);
    }
  }
  // The queue may just have run empty, which is what a waiting close needs.
  try_close(f);
}

// Works as serve_writes does, with its own flag and parameters, so one read and one write of a
// file can be under way together.
void serve_reads(TMP_FILE *f) {
  LIST *list = &f->_pending_reads;
  while (!f->_is_reading && list_size(list)) {
    LIST_NODE *head = LIST_BEGIN(*list);
    RW_DATA_BUFFER *rw = rw_of(head);
    // Tested before the reopen, so that cancelled reads are answered at once instead of waiting
    // for the new open.
    if (rw->_is_cancel) {
      end_read(f, head, FM_READ_CANCELLED, 0);
      continue;
    }
    // The descriptor is about to be replaced; the reads left in the queue go on once the reopen is
    // done.
    if (f->_is_reopen) break;
    int32 ret = SUCCESS;
    if (is_block_mode(f)) {
      uint64 offset = 0;
      char *data = nullptr;
      ret = block_step(f, rw, FALSE, &offset, &data);
      if (ret == SUCCESS) f->_read_para = OP_PARA_FSRW{data, rw->_step_length, offset, 0};
    } else {
      const RANGE_DATA_BUFFER *b = rw->_buffer;
      f->_read_para = OP_PARA_FSRW{b->_data_ptr, b->_data_length,
                                   uint64(b->_range._index) * get_data_unit_size(), 0};
    }
    if (ret == SUCCESS) ret = post_file_message(f, OP_READ, &f->_read_para, rw_timeout(f), nullptr);
    if (ret == SUCCESS) f->_is_reading = TRUE;
    else end_read(f, head, ret, 0);
  }
  try_close(f);
}

void free_file(TMP_FILE *f) {
  while (list_size(&f->_pending_writes)) cancel_write(f, LIST_BEGIN(f->_pending_writes));
  while (list_size(&f->_pending_reads)) end_read(f, LIST_BEGIN(f->_pending_reads), FM_READ_CANCELLED, 0);
  // Both queues are empty here and their requests answered, so nothing refers to the slots or the
  // record any more.
  if (f->_slots) sd_free(f->_slots);
  f->_slots = nullptr;
  _container_node_put(g_tmp_file_slab, f);
}

void finish_close(TMP_FILE *f, int32 result) {
  fm_notify_callback callback = f->_close_callback;
  void *user = f->_close_user;
  // The callback is called after the record is back in its slab, so the pointer it gets only tells
  // which file was closed and must not be read through.
  free_file(f);
  if (callback) callback(f, user, result);
}

void try_close(TMP_FILE *f) {
  // Each serve loop ends here, so this runs many times for a file; the second flag lets the close
  // be posted once.
  if (!f->_is_closing || f->_is_close_posted) return;
  if (list_size(&f->_pending_writes) || list_size(&f->_pending_reads) || f->_is_writing || f->_is_reading)
    return;
  // The open is cancelled rather than waited out. Its answer still reaches on_open_done, which
  // closes a descriptor opened in vain and comes back here; the id is cleared so that the cancel
  // is asked once.
  if (f->_is_open_pending) {
    if (f->_open_msg_id) cancel_message_by_msgid(f->_open_msg_id);
    f->_open_msg_id = 0;
    return;
  }
  f->_is_close_posted = TRUE;
  int32 ret;
  if (f->_file_id != -1) {
    ret = post_file_message(f, OP_CLOSE, nullptr, is_block_mode(f) ? int32(FM_BLOCK_MODE_TIMEOUT) : g_close_timeout,
                            nullptr);
  } else {
    // Nothing was ever opened: the next loop round stands in for the close.
    MSG_INFO info = {};
    // With no device type set, on_file_message takes the message for the close, and the callback
    // comes from the loop just as after a real close.
    info._user_data = f;
    uint32 id = 0;
    ret = sd_pass_err(post_message(&info, on_file_message, 1, 0, &id));
  }
  // Without a message the handle cannot be released safely from here: the caller still holds
  // it. The close is reported failed and the record stays.
  if (ret != SUCCESS && f->_close_callback) f->_close_callback(f, f->_close_user, ret);
}

void on_open_done(TMP_FILE *f, const MSG_INFO *info, int32 result) {
  f->_is_open_pending = FALSE;
  f->_open_msg_id = 0;
  if (result == SUCCESS) {
    // The file thread's answer carries the new descriptor in the device id.
    f->_file_id = int32(info->_device_id);
    f->_is_created = TRUE;
  } else if (int32(info->_device_id) >= 0) {
    // Cancelled or timed out after the file thread had opened it: nobody else will close it.
    sd_close_ex(int32(info->_device_id));
  }
  LIST_NODE *head = LIST_BEGIN(f->_pending_writes);
  // A reopen at the head with _is_writing set is one that start_reopen has begun. One still
  // waiting for the first open leaves the flag clear, and that open's answer goes to the create
  // callback below.
  if (f->_is_writing && head != LIST_END(f->_pending_writes) && rw_of(head)->_operation == FM_OP_REOPEN) {
    RW_DATA_BUFFER rw = *rw_of(head);
    f->_is_writing = FALSE;
    remove_op(&f->_pending_writes, head);
    // A reopen cancelled by a later size change leaves the flag set: the later one is still
    // queued, and reads must wait for it too.
    if (!rw._is_cancel) f->_is_reopen = FALSE;
    if (rw._callback)
      reinterpret_cast<fm_notify_callback>(rw._callback)(f, rw._user,
                                                         f->_is_closing ? FM_OPENED_AFTER_CLOSE : result);
    // Writes queued behind the reopen and the reads held back by it can go now.
    serve_writes(f);
    serve_reads(f);
    return;
  }
  // Only the file's first open is reported this way; a reopen answers through its own callback.
  if (f->_create_callback)
    f->_create_callback(f, f->_create_user, f->_is_closing ? FM_OPENED_AFTER_CLOSE : result);
  // A size change asked while this open was on its way.
  if (f->_is_reopen) serve_writes(f);
  try_close(f);
}

void on_write_done(TMP_FILE *f, const OP_PARA_FSRW *para, int32 result) {
  f->_is_writing = FALSE;
  // Counted before the result is looked at, as a failed or cut-off write may have changed the file
  // too and is to be synced.
  if (para) f->_unsynced_bytes += para->_operated_size;
  // The head is still the write that was posted: while _is_writing is set, entries are marked or
  // added behind it but the head is not removed.
  LIST_NODE *head = LIST_BEGIN(f->_pending_writes);
  RW_DATA_BUFFER *rw = rw_of(head);
  if (rw->_is_cancel) {
    cancel_write(f, head);
  } else {
    if (result == SUCCESS && (!para || para->_operated_size != para->_expect_size))
      result = FM_SHORT_TRANSFER;
    // Below the limit nothing more is done here: the write stays at the head and serve_writes
    // posts it again. In block write mode only the current step is repeated, as _done_length has
    // not moved.
    if (result != SUCCESS) {
      // A full disk stays full: block write mode does not try again.
      if ((is_block_mode(f) && result == FM_DISK_FULL_ERRNO) || ++rw->_retry >= FM_MAX_ATTEMPTS)
        give_up_writes(f, result);
    } else if (is_block_mode(f) && rw->_done_length + rw->_step_length < rw->_buffer->_data_length) {
      rw->_done_length += rw->_step_length;
      // Attempts are counted for each step, not for the whole buffer.
      rw->_retry = 0;
    } else {
      RW_DATA_BUFFER done = *rw;
      release_buffer(rw);
      remove_op(&f->_pending_writes, head);
      // The earlier pieces of a request end silently; its callback is called once, after the last.
      if (done._is_last) end_write_request(f, done._request, done._callback, done._user, SUCCESS);
    }
  }
  serve_writes(f);
}

void on_read_done(TMP_FILE *f, const OP_PARA_FSRW *para, int32 result) {
  f->_is_reading = FALSE;
  LIST_NODE *head = LIST_BEGIN(f->_pending_reads);
  RW_DATA_BUFFER *rw = rw_of(head);
  if (rw->_is_cancel) {
    end_read(f, head, FM_READ_CANCELLED, 0);
  } else {
    if (result == SUCCESS && (!para || para->_operated_size != para->_expect_size))
      result = FM_SHORT_TRANSFER;
    if (result == SUCCESS && is_block_mode(f)) {
      // A buffer reaching over several blocks is read in steps; until it is full the entry stays
      // at the head and serve_reads posts the next step.
      rw->_done_length += rw->_step_length;
      rw->_retry = 0;
      if (rw->_done_length >= rw->_buffer->_data_length) end_read(f, head, SUCCESS, rw->_done_length);
    } else if (result == SUCCESS) {
      end_read(f, head, SUCCESS, para->_operated_size);
    } else if (++rw->_retry >= FM_MAX_ATTEMPTS) {
      // The length is given as 0 even if some steps succeeded, so a failed read's buffer counts as
      // empty.
      end_read(f, head, result, 0);
    }
  }
  // A size change may have been waiting for just this read to let go of the descriptor.
  if (f->_is_reopen) serve_writes(f);
  serve_reads(f);
}

int32 on_file_message(const MSG_INFO *info, int32 result, int16, uint32, uint32) {
  TMP_FILE *f = static_cast<TMP_FILE *>(info->_user_data);
  if (info->_device_type == DEVICE_NONE) {
    finish_close(f, SUCCESS);
    return SUCCESS;
  }
  switch (info->_operation_type) {
    case OP_OPEN: on_open_done(f, info, result); break;
    // The loop hands back its own copy of the parameters, with the count filled in.
    case OP_WRITE: on_write_done(f, static_cast<const OP_PARA_FSRW *>(info->_operation_parameter), result); break;
    case OP_READ: on_read_done(f, static_cast<const OP_PARA_FSRW *>(info->_operation_parameter), result); break;
    // The record is freed whether or not the close succeeded; the result is only passed on.
    // Nothing may touch f after this.
    case OP_CLOSE: finish_close(f, result); break;
    default: break;
  }
  return SUCCESS;
}

int32 add_op(LIST *list, RANGE_DATA_BUFFER *buffer, RANGE_DATA_BUFFER_LIST *request, void *callback,
             void *user, uint16 op, BOOL last) {
  void *slip = nullptr;
  if (_container_node_get(g_rw_slab, sizeof(RW_DATA_BUFFER), &slip) != SUCCESS) return OUT_OF_MEMORY;
  RW_DATA_BUFFER *rw = static_cast<RW_DATA_BUFFER *>(slip);
  *rw = RW_DATA_BUFFER{buffer, request, callback, user, 0, op, last, FALSE, FALSE, 0, 0};
  // On failure the slip goes back and the queue is unchanged, so the caller still owns the buffer.
  if (list_push(list, rw) != SUCCESS) {
    _container_node_put(g_rw_slab, rw);
    return OUT_OF_MEMORY;
  }
  return SUCCESS;
}

}  // namespace

int32 init_file_manager_module(void) {
  g_open_timeout = read_int("file_manager.open_file_timeout", -1);
  g_rw_timeout = read_int("file_manager.rw_file_timeout", 15000);
  g_close_timeout = read_int("file_manager.close_file_timeout", 5000);
  // Zero or less becomes 1, which turns merging off: a head and a piece that extends it span at
  // least two units.
  int32 merge = read_int("file_manager.max_merge_range_num", DEFAULT_MAX_MERGE_RANGE_NUM);
  g_max_merge_units = merge < 1 ? 1 : (merge > int32(DEFAULT_MAX_MERGE_RANGE_NUM) ? DEFAULT_MAX_MERGE_RANGE_NUM : uint32(merge));
  SD_CHECK(_container_slab_create(&g_tmp_file_slab, sizeof(TMP_FILE), 8));
  SD_CHECK(_container_slab_create(&g_rw_slab, sizeof(RW_DATA_BUFFER), 32));
  SD_CHECK(_container_slab_create(&g_request_slab, sizeof(RANGE_DATA_BUFFER_LIST), 32));
  return SUCCESS;
}

// The records of files still open live in these slabs, so the files must be closed first.
int32 uninit_file_manager_module(void) {
  drop_spare_regions();
  _container_slab_destroy(&g_request_slab);
  _container_slab_destroy(&g_rw_slab);
  _container_slab_destroy(&g_tmp_file_slab);
  return SUCCESS;
}

uint64 fm_merge_buffer_total(void) { return g_merge_total; }

int32 fm_create_file_struct(const char *name, const char *path, uint64 size, void *user,
                            fm_notify_callback callback, TMP_FILE **file, uint32 write_mode) {
  if (!name || !path || !user || !callback || !file) return INVALID_ARGUMENT;
  if (write_mode != FM_WRITE_MODE_RANGE && write_mode != FM_WRITE_MODE_BLOCK) return INVALID_ARGUMENT;
  size_t name_len = strlen(name), path_len = strlen(path);
  // One byte is kept for the ending zero, so the longest accepted text is one shorter than its
  // buffer.
  if (name_len >= FM_NAME_BUFFER || path_len >= FM_PATH_BUFFER) return INVALID_ARGUMENT;
  void *slip = nullptr;
  if (_container_node_get(g_tmp_file_slab, sizeof(TMP_FILE), &slip) != SUCCESS) return OUT_OF_MEMORY;
  TMP_FILE *f = static_cast<TMP_FILE *>(slip);
  memset(f, 0, sizeof(*f));
  memcpy(f->_file_name, name, name_len + 1);
  memcpy(f->_file_path, path, path_len + 1);
  // The name is put straight behind the path with nothing between, so the path must end with its
  // separator.
  memcpy(f->_full_path, path, path_len);
  memcpy(f->_full_path + path_len, name, name_len + 1);
  f->_file_name_len = uint32(name_len);
  f->_file_path_len = uint32(path_len);
  // The two sizes differ only while a size change is waiting to be carried out.
  f->_file_size = f->_new_file_size = size;
  f->_file_id = -1;
  f->_write_mode = write_mode;
  list_init(&f->_pending_reads);
  list_init(&f->_pending_writes);
  f->_create_callback = callback;
  f->_create_user = user;
  int32 ret = post_open(f);
  // No callback comes in this case and *file is not set; the return value is the only answer.
  if (ret != SUCCESS) {
    _container_node_put(g_tmp_file_slab, f);
    return ret;
  }
  *file = f;
  return SUCCESS;
}

int32 fm_init_file_info(TMP_FILE *file, uint64 size, uint32 block_size) {
  if (!file) return INVALID_ARGUMENT;
  if (!is_block_mode(file)) {
    file->_file_size = size;
    file->_block_size = block_size;
    return SUCCESS;
  }
  // Called again with the same block size, it keeps the table: a new one would forget where the
  // written blocks lie.
  if (file->_slots && file->_block_size == block_size) return SUCCESS;
  if (block_size == 0 || size == 0) return INVALID_ARGUMENT;
  // Rounded up, so a shorter last block has a slot of its own: 1000 bytes in blocks of 300 make 4.
  const uint64 count = (size + block_size - 1) / block_size;
  if (count > 0xFFFFFFFFull) return INVALID_ARGUMENT;
  void *mem = nullptr;
  if (sd_calloc(uint32(count * sizeof(ZR_SLOT)), &mem) != SUCCESS) return OUT_OF_MEMORY;
  // The old table goes only after the new one is there, so running out of memory leaves the file
  // as it was.
  if (file->_slots) sd_free(file->_slots);
  file->_slots = static_cast<ZR_SLOT *>(mem);
  file->_slot_num = uint32(count);
  file->_used_num = 0;
  file->_file_size = file->_new_file_size = size;
  file->_block_size = block_size;
  file->_block_count = uint32(count);
  // In the example above 1000 - 300 * 3 = 100. A size that divides evenly gives a full block: 900
  // bytes make 3 blocks and the last one is 300.
  file->_last_block_length = uint32(size - uint64(block_size) * (count - 1));
  return SUCCESS;
}

int32 fm_change_file_size(TMP_FILE *file, uint64 size, void *user, fm_notify_callback callback) {
  if (!file) return INVALID_ARGUMENT;
  if (file->_is_closing) return FM_CLOSING;
  // Compared with the size last asked for, which may still be waiting, and not with the present
  // one. When they are equal the callback is not called.
  if (size == file->_new_file_size) return SUCCESS;
  file->_new_file_size = size;
  // Data queued for the old size is not wanted any more. The reopen is added after the marking, so
  // it is not cancelled itself, and it stands behind these writes, so they are answered first.
  mark_cancelled(&file->_pending_writes);
  mark_cancelled(&file->_pending_reads);
  file->_is_reopen = TRUE;
  int32 ret = add_op(&file->_pending_writes, nullptr, nullptr, reinterpret_cast<void *>(callback), user,
                     FM_OP_REOPEN, TRUE);
  if (ret != SUCCESS) return ret;
  serve_writes(file);
  serve_reads(file);
  return SUCCESS;
}

// On success the buffers belong to the file manager and the caller's list is empty; on failure
// before that the caller keeps both.
int32 fm_file_write_buffer_list(TMP_FILE *file, LIST *buffers, fm_write_callback callback, void *user) {
  if (!file || !buffers || list_size(buffers) == 0) return INVALID_ARGUMENT;
  if (file->_is_closing) return FM_CLOSING;
  void *slip = nullptr;
  if (_container_node_get(g_request_slab, sizeof(RANGE_DATA_BUFFER_LIST), &slip) != SUCCESS)
    return OUT_OF_MEMORY;
  RANGE_DATA_BUFFER_LIST *request = static_cast<RANGE_DATA_BUFFER_LIST *>(slip);
  list_init(&request->_data_buffer_list);
  list_cat_and_clear(&request->_data_buffer_list, buffers);
  uint32 added = 0;
  LIST *pending = &file->_pending_writes;
  for (LIST_NODE *n = LIST_BEGIN(request->_data_buffer_list); n != LIST_END(request->_data_buffer_list);
       n = LIST_NEXT(n)) {
    // This mark makes the request's callback come once, after its last buffer.
    BOOL last = LIST_NEXT(n) == LIST_END(request->_data_buffer_list);
    if (add_op(pending, static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(n)), request,
               reinterpret_cast<void *>(callback), user, FM_OP_WRITE, last) != SUCCESS) {
      while (added--) remove_op(pending, LIST_RBEGIN(*pending));
      // All or nothing: this request's operations are the newest in the queue and none has been
      // served, so they come off the end and the buffers return to the caller's list.
      list_cat_and_clear(buffers, &request->_data_buffer_list);
      _container_node_put(g_request_slab, request);
      return OUT_OF_MEMORY;
    }
    ++added;
  }
  // Served only when the whole request is queued, so that merge_head sees all its pieces. If
  // posting fails, the callback may come before this call returns.
  serve_writes(file);
  return SUCCESS;
}

int32 fm_file_asyn_read_buffer(TMP_FILE *file, RANGE_DATA_BUFFER *buffer, fm_read_callback callback,
                               void *user) {
  // The buffer's range says where to read and its data length how much. It must stay alive until
  // the callback, which is also called for cancelled reads.
  if (!file || !buffer) return INVALID_ARGUMENT;
  if (file->_is_closing) return FM_CLOSING;
  SD_CHECK(add_op(&file->_pending_reads, buffer, nullptr, reinterpret_cast<void *>(callback), user,
                  FM_OP_READ, TRUE));
  serve_reads(file);
  return SUCCESS;
}

// Reads on the calling thread through the descriptor given, passing by the queues and the file's
// own descriptor.
int32 fm_read_content(const TMP_FILE *file, int32 fd, char *data, uint32 length, uint64 pos) {
  if (!file || (!data && length)) return INVALID_ARGUMENT;
  if (!is_block_mode(file)) {
    uint32 got = 0;
    int32 ret = sd_pread(fd, data, length, pos, &got);
    return ret == SUCCESS && got != length ? int32(FM_SHORT_TRANSFER) : ret;
  }
  const uint32 bs = file->_block_size;
  if (bs == 0 || !file->_slots) return FM_CLOSING;
  uint32 done = 0;
  while (done < length) {
    const uint64 at = pos + done;
    const uint64 block = at / bs;
    const uint32 in_block = uint32(at % bs);
    uint32 slot = 0;
    // A block with no slot fails the whole read, though earlier blocks may already have been
    // copied to data.
    if (block > UINT32_MAX || !find_slot(file, uint32(block), &slot)) return FM_CLOSING;
    const uint32 left = length - done;
    // With 256 KB blocks, 100 KB from position 200 KB take two steps: 56 KB to the end of block 0,
    // then 44 KB from the start of block 1's slot, wherever that lies.
    const uint32 step = left < bs - in_block ? left : bs - in_block;
    uint32 got = 0;
    int32 ret = sd_pread(fd, data + done, step, uint64(slot) * bs + in_block, &got);
    if (ret != SUCCESS) return ret;
    if (got != step) return FM_SHORT_TRANSFER;
    done += step;
  }
  return SUCCESS;
}

int32 fm_file_syn_read_buffer(TMP_FILE *file, RANGE_DATA_BUFFER *buffer) {
  if (!file || !buffer) return INVALID_ARGUMENT;
  int32 fd = -1;
  // Opens a descriptor of its own, so it does not depend on the state of the asynchronous open.
  SD_CHECK(sd_open_ex(file->_full_path, O_FS_RDWR, &fd));
  int32 ret = fm_read_content(file, fd, buffer->_data_ptr, buffer->_data_length,
                              uint64(buffer->_range._index) * get_data_unit_size());
  sd_close_ex(fd);
  // The file manager's own codes go out unchanged; other failures pass through sd_pass_err.
  return ret == SUCCESS || ret == FM_SHORT_TRANSFER || ret == FM_CLOSING ? ret : sd_pass_err(ret);
}

int32 fm_close(TMP_FILE *file, fm_notify_callback callback, void *user) {
  if (!file) return INVALID_ARGUMENT;
  if (file->_is_closing) return FM_CLOSING;
  // Set before the queues are served, so that new work is refused and the serve loops can post the
  // close themselves.
  file->_is_closing = TRUE;
  file->_close_callback = callback;
  file->_close_user = user;
  // A smaller file still has its queued writes finished before it closes; from this size on they
  // are cancelled. Queued reads are cancelled in both cases.
  if (file->_file_size >= FM_CANCEL_WRITES_AT_CLOSE_SIZE) mark_cancelled(&file->_pending_writes);
  mark_cancelled(&file->_pending_reads);
  serve_writes(file);
  serve_reads(file);
  try_close(file);
  return SUCCESS;
}

// Stays TRUE from the first successful open on, also if a later reopen fails.
BOOL fm_file_is_created(TMP_FILE *file) { return file && file->_is_created ? TRUE : FALSE; }

// Blocks the calling thread until the data is on disk. Only answered writes are counted: one still
// under way adds its bytes later and so calls for another sync.
int32 fm_sync_data(TMP_FILE *file) {
  if (!file) return INVALID_ARGUMENT;
  if (file->_unsynced_bytes == 0 || file->_file_id == -1) return SUCCESS;
  SD_CHECK(sd_fdatasync(file->_file_id));
  // Cleared after the sync, so a failed one leaves the count and the next call tries again.
  file->_unsynced_bytes = 0;
  return SUCCESS;
}

BOOL fm_record_due(const TMP_FILE *file) {
  // Enough data has gathered to be worth a record even though more writes are waiting.
  if (!file || file->_unsynced_bytes >= FM_RECORD_BATCH_BYTES) return TRUE;
  const LIST *list = &file->_pending_writes;
  for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
    // A live write is still queued, so the record can wait and cover its data as well. Cancelled
    // writes and reopens add no data and do not hold it back.
    if (rw_of(n)->_operation == FM_OP_WRITE && !rw_of(n)->_is_cancel) return FALSE;
  }
  return TRUE;
}

int32 fm_flush_cfg_block_index_array(TMP_FILE *file, ZR_RECORD *rec) {
  if (!file || !rec) return INVALID_ARGUMENT;
  // In range write mode a unit's place follows from its index, so there is no table to keep and
  // the record is left as it is.
  if (!is_block_mode(file)) return SUCCESS;
  rec->_write_mode = FM_WRITE_MODE_BLOCK;
  if (rec->_slots) sd_free(rec->_slots);
  // Emptied before the new memory is asked for, so a failure leaves a record without a table and
  // not one pointing to freed memory.
  rec->_slots = nullptr;
  rec->_slot_num = rec->_used_num = 0;
  if (!file->_slots) return SUCCESS;
  void *mem = nullptr;
  if (sd_malloc(file->_slot_num * uint32(sizeof(ZR_SLOT)), &mem) != SUCCESS) return OUT_OF_MEMORY;
  // The record gets its own copy, unused slots included, so later writes do not change what is
  // being saved.
  memcpy(mem, file->_slots, file->_slot_num * sizeof(ZR_SLOT));
  rec->_slots = static_cast<ZR_SLOT *>(mem);
  rec->_slot_num = file->_slot_num;
  rec->_used_num = file->_used_num;
  return SUCCESS;
}

int32 fm_load_cfg_block_index_array(TMP_FILE *file, const ZR_RECORD *rec, uint64 data_file_size) {
  if (!file || !rec) return INVALID_ARGUMENT;
  if (!is_block_mode(file)) return SUCCESS;
  // Needs fm_init_file_info to have run: the record's table must have as many slots as the file
  // has blocks, or it belongs to another file size or block size.
  if (!file->_slots || rec->_slot_num != file->_slot_num || rec->_used_num > rec->_slot_num || !rec->_slots)
    return FM_BAD_BLOCK_INDEX;
  uint32 highest_used = 0;
  bool any = false;
  for (uint32 i = 0; i < rec->_slot_num; ++i) {
    const ZR_SLOT &s = rec->_slots[i];
    if (!s._used) continue;
    // Slots are taken in order: a used one past the used count would be handed out again.
    if (s._block_no >= rec->_slot_num || i >= rec->_used_num) return FM_BAD_BLOCK_INDEX;
    // Two slots for one block would leave it open which one holds the data; find_slot would always
    // take the first.
    for (uint32 j = 0; j < i; ++j) {
      if (rec->_slots[j]._used && rec->_slots[j]._block_no == s._block_no) return FM_BAD_BLOCK_INDEX;
    }
    // With 256 KB blocks and slot 3 as the highest in use, the data file must be longer than 768
    // KB to pass the test below.
    highest_used = i;
    any = true;
  }
  // The file must reach into the last used slot: short by less than a block is a block still
  // being filled, short by a whole one means slots name data that is not there.
  if (any && data_file_size <= uint64(highest_used) * file->_block_size) return FM_BAD_BLOCK_INDEX;
  // Taken over only after all the checks, so a refused record leaves the file's own table
  // unchanged.
  memcpy(file->_slots, rec->_slots, rec->_slot_num * sizeof(ZR_SLOT));
  file->_used_num = rec->_used_num;
  return SUCCESS;
}

// Gives 1 and the slot, or 0 with *slot untouched; without a slot table, as in range write mode,
// it is 0.
int32 fm_get_cfg_disk_block_index(const TMP_FILE *file, uint32 block, uint32 *slot) {
  if (!file || !slot || !file->_slots) return 0;
  return find_slot(file, block, slot) ? 1 : 0;
}
