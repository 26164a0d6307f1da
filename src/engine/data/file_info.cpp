// The file record in range write mode.
#include "engine/data/file_info.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "engine/data_pipe.h"
#include "engine/engine_links_internal.h"
#include "engine/data/zr_record.h"
#include "platform/loop/asyn_frame.h"
#include "platform/loop/sd_time.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "platform/net/net_facts.h"
#include "platform/text/sd_utility.h"

namespace {

// Length of one verification read and also the size of the read buffer. It must be settled before
// the first buffer is allocated: later reads compute their length from it, while a buffer already
// allocated keeps its old size.
uint32 g_max_read_length = FI_READ_LENGTH;

// Each record that claims written data costs a data sync and a file replacement (three journal
// commits), which stall the engine thread and the disk for milliseconds. Records of an open file
// are therefore kept FI_RECORD_GAP_MS apart; one held back waits on a timer. Kept beside the record
// rather than in it, and only touched on the engine thread.
struct RecordPace {
  // Time of the last record that claimed data, in milliseconds of a 32-bit clock that wraps.
  uint32 last_ms = 0;
  // 0 means that no timer is waiting.
  uint32 timer_id = 0;
};
// Keyed by the record's address, so an entry must go before its record is freed. Otherwise a
// waiting timer would reach freed memory, or a new record at that address would inherit the old
// pace.
std::map<FILE_INFO *, RecordPace> g_record_pace;

// A null text counts as success and leaves out as it was. Text that does not fit with its
// terminating zero is refused whole, not cut short.
bool copy_text(char *out, uint32 room, const char *text) {
  if (!text) return true;
  size_t len = strlen(text);
  if (len >= room) return false;
  memcpy(out, text, len + 1);
  return true;
}

// Widened before adding, so a range near the top of the 32-bit units does not wrap to a small end.
uint64 range_end(const RANGE &r) { return uint64(r._index) + r._num; }

uint32 file_units(const FILE_INFO *fi) { return compute_unit_num(fi->_geo._file_size); }

// Whether the runs hold units units or more. Runs that all end within the first units can hold
// them only as one run from 0, so the walk over every run (once per received buffer, over
// thousands of runs for a download that arrives out of order) is left for runs beyond the end.
bool holds_units(const RANGE_LIST *list, uint64 units) {
  const RANGE_LIST_NODE *tail = list->_tail_node;
  // With 10 units wanted, the runs 0-4 and 6-10 end within the file but are two nodes, so the
  // answer is no without a sum. A run that reaches past unit 10 forces the full count. An empty
  // list also takes this path and counts 0.
  if (!tail || range_end(tail->_range) > units) return range_list_get_total_num(list) >= units;
  return list->_head_node == tail && tail->_range._index == 0 && tail->_range._num >= units;
}

// range_list_is_include for ranges asked in ascending order, in one walk of the runs; a range
// asked out of order starts the walk again. The list must not change meanwhile.
class IncludeCursor {
 public:
  explicit IncludeCursor(const RANGE_LIST *list) : list_(list), at_(list->_head_node) {}
  bool includes(const RANGE &r) {
    // An empty range is answered with no, so a block without units never passes as present.
    if (r._num == 0) return false;
    // The cursor has moved beyond this start, so the wanted run may lie behind it and the walk has
    // to begin again.
    if (at_ && at_->_range._index > r._index) at_ = list_->_head_node;
    while (at_ && at_->_next_node && at_->_next_node->_range._index <= r._index) at_ = at_->_next_node;
    // The cursor stands on the last run that starts at or before the range. Runs are kept apart,
    // so if this one does not reach the range's end, no other does.
    return at_ && at_->_range._index <= r._index && range_end(at_->_range) >= range_end(r);
  }

 private:
  const RANGE_LIST *list_;
  const RANGE_LIST_NODE *at_;
};

bool block_range(const FILE_INFO *fi, uint32 block, RANGE *r) {
  // The bounds check that callers rely on before to_range; on false, r is left unset.
  if (block >= block_geometry_block_num(&fi->_geo)) return false;
  to_range(&fi->_geo, block, r);
  return true;
}

// The two parts are joined without a separator, so the stored path must already end with one.
std::string data_path(const FILE_INFO *fi) { return std::string(fi->_file_path) + fi->_file_name; }

// Data files open (or closing) here, by their file record, with a removal asked meanwhile: a
// close writes the record once more, and its pending writes each again.
struct OpenFile {
  // A copy made when the file was opened, since the name in the file record can change before the
  // close.
  std::string path;
  std::string remove;
  fi_remove_callback remover = nullptr;
};
// Guards the map below. Removal callbacks run after it is released: the mutex is not recursive, so
// a callback that came back to these functions under the lock would block forever.
std::mutex g_open_lock;
std::map<const FILE_INFO *, OpenFile> g_open_files;

// A removal names the finished file, which on disk may still carry the suffix: "a.bin" matches an
// open "a.bin" or "a.bin.zr".
bool names_path(const std::string &open, const std::string &path) { return open == path || open == path + ".zr"; }

void note_open(const FILE_INFO *fi) {
  std::lock_guard<std::mutex> guard(g_open_lock);
  // Overwrites an earlier entry for the same record, along with a removal it still held.
  g_open_files[fi] = OpenFile{data_path(fi), "", nullptr};
}

// The file of fi has closed: no longer open here.
OpenFile take_closed(const FILE_INFO *fi) {
  std::lock_guard<std::mutex> guard(g_open_lock);
  OpenFile closed;
  auto it = g_open_files.find(fi);
  // A record that was never noted gives an empty result, whose null remover makes pass_removal do
  // nothing.
  if (it == g_open_files.end()) return closed;
  closed = it->second;
  g_open_files.erase(it);
  return closed;
}

// A removal the closed file held passes to another open file of the path, or runs.
void pass_removal(const OpenFile &closed) {
  if (closed.remover == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(g_open_lock);
    for (auto &[other, file] : g_open_files) {
      // Two downloads may have the same path open. The removal then moves on to the one still open
      // and runs when the last of them closes.
      if (names_path(file.path, closed.remove)) {
        file.remove = closed.remove;
        file.remover = closed.remover;
        return;
      }
    }
  }
  closed.remover(closed.remove.c_str());
}
// The suffix follows the full data name, so "a.bin.zr" has its record in "a.bin.zr.cfg". A change
// of the name therefore changes where the record is looked for.
std::string record_path(const FILE_INFO *fi) { return data_path(fi) + ".cfg"; }

// The record's or the data file's path, when the final name is known and the path fits.
int32 checked_path(const FILE_INFO *fi, bool record, std::string *out) {
  if (!fi->_file_name[0]) return INVALID_ARGUMENT;
  *out = record ? record_path(fi) : data_path(fi);
  if (out->size() > FI_RECORD_PATH_MAX) return FI_BAD_TEXT;
  return SUCCESS;
}

int32 text_or_null(const char *text, const char **out) {
  // out may be null when the caller just wants to know whether there is text. Otherwise it
  // receives a pointer into the file record, not a copy.
  if (out) *out = text[0] ? text : nullptr;
  return text[0] ? 1 : 0;
}

int32 id_if_valid(uint32 valid, const uint8 *id, uint8 out[20]) {
  if (!valid || !out) return 0;
  memcpy(out, id, 20);
  return 1;
}

uint64 unit_bytes_within_file(const FILE_INFO *fi, const RANGE_LIST *ranges) {
  uint64 bytes = uint64(range_list_get_total_num(ranges)) * get_data_unit_size();
  // Runs count whole units, but a file's last unit is usually partly filled. A file one byte
  // longer than 3 units occupies 4, and without this cap its size would be overstated. With the
  // size still unknown nothing is capped.
  return fi->_geo._file_size && bytes > fi->_geo._file_size ? fi->_geo._file_size : bytes;
}

// The block being read no longer counts: its read completes into the next queued block.
void forget_verification_work(FILE_INFO *fi) {
  // -1 stands for no block. A read still in flight is not stopped; on_read_done sees the -1 and
  // drops its data.
  fi->_cur_block = -1;
  list_clear(&fi->_check_queue);
}

void free_read_buffer(FILE_INFO *fi) {
  if (!fi->_read_buffer) return;
  sd_free(fi->_read_buffer->_data_ptr);
  free_range_data_buffer_node(fi->_read_buffer);
  fi->_read_buffer = nullptr;
}

void report(FILE_INFO *fi, fi_result_callback callback, int32 result) {
  // The callback may free fi, so callers that go on using fi after a report depend on that
  // callback not doing so.
  if (callback) callback(fi, fi->_user, result);
}

int32 on_create_done(TMP_FILE *file, void *user, int32 result);
int32 on_write_done(TMP_FILE *file, void *user, RANGE_DATA_BUFFER_LIST *request, int32 result);
int32 on_read_done(TMP_FILE *file, void *user, RANGE_DATA_BUFFER *buffer, int32 result, uint32 length);

int32 save_record(FILE_INFO *fi, TMP_FILE *file);

int32 on_close_done(TMP_FILE *, void *user, int32 result) {
  FILE_INFO *fi = static_cast<FILE_INFO *>(user);
  fi->_is_closing = FALSE;
  // Looked up before the report, while fi is still a valid key. After the report, fi is not
  // touched again.
  const OpenFile closed = take_closed(fi);
  // The report may rename the finished file and free fi: a removal waits for both.
  report(fi, fi->_close_callback, result);
  pass_removal(closed);
  return SUCCESS;
}

int32 on_immediate_close(const MSG_INFO *info, int32, int16, uint32, uint32) {
  FILE_INFO *fi = static_cast<FILE_INFO *>(info->_user_data);
  // Runs from a posted message, so the owner gets its close report after file_info_close_tmp_file
  // has returned, just as it does when there is a file to close.
  report(fi, fi->_close_callback, SUCCESS);
  return SUCCESS;
}

void tell_file_manager_size(FILE_INFO *fi) {
  // Needs both the file and its size, which can arrive in either order. It is therefore called
  // when the file is created and again when the size is set.
  if (fi->_tmp_file && fi->_geo._file_size)
    fm_init_file_info(fi->_tmp_file, fi->_geo._file_size, fi->_geo._block_size);
}

int32 on_create_done(TMP_FILE *, void *user, int32 result) {
  FILE_INFO *fi = static_cast<FILE_INFO *>(user);
  // The record has already let this file go, so there is no creation to report.
  if (result == FM_OPENED_AFTER_CLOSE) return SUCCESS;
  if (result != SUCCESS) {
    // A full disk has its own code so that the owner can tell it from other failures to create the
    // file.
    report(fi, fi->_create_callback, result == INSUFFICIENT_DISK_SPACE ? FI_DISK_FULL : FI_CREATE_FAILED);
    return SUCCESS;
  }
  // fi is used after this report, so the create callback must not free it.
  report(fi, fi->_create_callback, SUCCESS);
  file_info_save_to_cfg_file(fi);
  tell_file_manager_size(fi);
  // The loaded record showed a whole file, so there is nothing to write or verify.
  if (fi->_complete_flag) return SUCCESS;
  // Data that arrived before the file was ready has been waiting in the flush list and is written
  // now. With none waiting, verification starts on blocks an earlier session left on disk.
  if (list_size(&fi->_flush_list)) file_info_flush_data_to_file(fi, FALSE);
  else start_check_blocks(fi);
  return SUCCESS;
}

// Syncs the data file and writes the record that claims it; a failed sync is reported as a failed
// write (data the disk refuses to keep), as a failed flush always was.
int32 claim_written_data(FILE_INFO *fi, TMP_FILE *file) {
  if (fm_sync_data(file) != SUCCESS) {
    report(fi, fi->_file_result_callback, FI_WRITE_FAILED);
    return FI_WRITE_FAILED;
  }
  // The answer is not passed on: a record that could not be saved costs resumable progress, but
  // the data itself has landed.
  save_record(fi, file);
  return SUCCESS;
}

void stop_record_pace(FILE_INFO *fi) {
  auto it = g_record_pace.find(fi);
  if (it == g_record_pace.end()) return;
  // Cancelled before the entry goes, because the timer's id lives in that entry.
  if (it->second.timer_id) cancel_timer(it->second.timer_id);
  g_record_pace.erase(it);
}

int32 on_record_gap_end(const MSG_INFO *, int32 errcode, int16, uint32, uint32 msgid) {
  // A cancelled timer also calls back, with another code, and must not write a record.
  if (errcode != MSG_TIMEOUT) return SUCCESS;
  // The file is looked up by its timer, so a file released meanwhile is never reached.
  for (auto &entry : g_record_pace) {
    if (entry.second.timer_id != msgid) continue;
    // Cleared first, so that the next record held back can start a new timer.
    entry.second.timer_id = 0;
    FILE_INFO *fi = entry.first;
    // The close writes the record itself, so the timer has nothing left to do.
    if (!fi->_tmp_file || fi->_is_closing) return SUCCESS;
    // The new gap counts from this record, not from the write that was held back.
    sd_time_ms(&entry.second.last_ms);
    claim_written_data(fi, fi->_tmp_file);
    return SUCCESS;
  }
  return SUCCESS;
}

// True when a record may claim data now (and the gap starts again); otherwise a timer writes it
// when the gap ends.
bool record_gap_passed(FILE_INFO *fi) {
  uint32 now = 0;
  sd_time_ms(&now);
  auto found = g_record_pace.find(fi);
  if (found == g_record_pace.end()) {
    // The first record of a file goes out at once and starts the gap.
    g_record_pace[fi].last_ms = now;
    return true;
  }
  RecordPace &pace = found->second;
  // The unsigned difference stays right across the clock's wrap: from 4294967290 to 10 it gives 16
  // ms.
  const uint32 since = now - pace.last_ms;
  if (since >= FI_RECORD_GAP_MS) {
    // The record about to be written covers the data the timer was waiting for.
    if (pace.timer_id) cancel_timer(pace.timer_id);
    pace.timer_id = 0;
    pace.last_ms = now;
    return true;
  }
  // A timer already waiting is kept, so several writes held back within one gap share a single
  // record. It is set for the rest of the gap, not for a full one.
  if (!pace.timer_id && start_timer(on_record_gap_end, 1, int32(FI_RECORD_GAP_MS - since), 0, nullptr,
                                    &pace.timer_id) != SUCCESS) {
    // Without a timer nothing would write the record later, so it is allowed now although the gap
    // has not ended.
    pace.timer_id = 0;
    pace.last_ms = now;
    return true;
  }
  return false;
}

int32 on_write_done(TMP_FILE *file, void *user, RANGE_DATA_BUFFER_LIST *request, int32 result) {
  FILE_INFO *fi = static_cast<FILE_INFO *>(user);
  // Nothing landed, and the buffers of a cancelled request must not be counted as written.
  if (result == FM_WRITE_CANCELLED) return SUCCESS;
  if (result != SUCCESS) {
    // Writes that landed before this one may still wait for their record.
    if (!fi->_is_closing || sd_file_exist(record_path(fi).c_str())) save_record(fi, file);
    report(fi, fi->_file_result_callback, FI_WRITE_FAILED);
    return SUCCESS;
  }
  const uint64 size = fi->_geo._file_size;
  // Taken before the new ranges are added, so the notice below goes out on the write that
  // completes the file and is not repeated by later writes that find it complete.
  const bool was_whole = size != 0 && file_info_get_writed_data_size(fi) >= size;
  // Must come before the record and the verification below, since both read the written runs.
  range_list_add_buffer_range_list(&fi->_written_ranges, &request->_data_buffer_list);
  if (!was_whole && size != 0 && fi->_all_written_notice != nullptr && file_info_get_writed_data_size(fi) >= size)
    fi->_all_written_notice(fi->_user);
  // The record names the data once the file is synced (save_record does it), so while more
  // writes wait it is saved once at their end, and no sooner than the record gap after the last
  // one (a timer writes it when the gap ends). A close lets the writes before it land but no
  // longer holds the file: the record takes the closing file's block index (data written while
  // closing stays resumable), unless the files were removed meanwhile.
  if ((!fi->_is_closing || sd_file_exist(record_path(fi).c_str())) && fm_record_due(file) &&
      (fi->_is_closing || record_gap_passed(fi))) {
    // The failed sync has already been reported, and data the disk did not keep is not worth
    // verifying.
    if (claim_written_data(fi, file) != SUCCESS) return SUCCESS;
  }
  // Blocks cannot be told apart before the size is known, and a closing file does no more
  // verification.
  if (!fi->_is_closing && fi->_geo._file_size) {
    file_info_cal_need_check_block(fi, &request->_data_buffer_list);
    start_check_blocks(fi);
  }
  return SUCCESS;
}

bool digest_matches_or_store(FILE_INFO *fi, uint32 block, const uint8 digest[20], bool compare) {
  // Digests lie one after another, 20 bytes each, so block 3 starts at byte 60.
  uint8 *slot = fi->_bcid._bcid_buffer + uint64(block) * 20;
  // Without a digest to compare with, the computed one is stored and the block accepted. That
  // fills the table from which get_file_gcid derives the id of the whole file.
  if (compare) return memcmp(slot, digest, 20) == 0;
  memcpy(slot, digest, 20);
  return true;
}

void post_next_read(FILE_INFO *fi) {
  int32 ret = fm_file_asyn_read_buffer(fi->_tmp_file, fi->_read_buffer, on_read_done, fi);
  if (ret != SUCCESS) {
    // The caller has marked the read as running. When it is refused, the marks are undone here, or
    // start_check_blocks would wait forever for a read that was not queued.
    fi->_is_reading = FALSE;
    fi->_cur_block = -1;
    report(fi, fi->_file_result_callback, ret);
  }
}

int32 on_read_done(TMP_FILE *, void *user, RANGE_DATA_BUFFER *buffer, int32 result, uint32 length) {
  FILE_INFO *fi = static_cast<FILE_INFO *>(user);
  // Closing and unit_file_info leave the buffer alone while a read is filling it, so a cancelled
  // read is the place where it is freed.
  if (result == FM_READ_CANCELLED) {
    fi->_is_reading = FALSE;
    free_read_buffer(fi);
    return SUCCESS;
  }
  fi->_is_reading = FALSE;
  if (result != SUCCESS) {
    // The block is given up but stays unverified in the written runs, so a later
    // file_info_has_block_need_check finds it again.
    fi->_cur_block = -1;
    report(fi, fi->_file_result_callback, result);
    return SUCCESS;
  }
  if (buffer != fi->_read_buffer) {
    report(fi, fi->_file_result_callback, FI_READ_FOREIGN_BUFFER);
    return SUCCESS;
  }
  // The block was forgotten while its read was under way, so the data is dropped and the next
  // block begins. On a closing file start_check_blocks returns at once.
  if (fi->_cur_block < 0 || fi->_is_closing) {
    start_check_blocks(fi);
    return SUCCESS;
  }
  const uint32 unit = get_data_unit_size();
  RANGE_DATA_BUFFER *rb = fi->_read_buffer;
  // More of the block is still to come. If the read length were 64 KB, a block of 100 KB would
  // pass here once with 36 KB left, and the second read would finish it below.
  if (length < fi->_bytes_left) {
    // Only whole units are hashed, because the next read's position is counted in units. Bytes
    // beyond the last whole unit are read again.
    uint32 units = length / unit;
    sha1_update(&fi->_sha, rb->_data_ptr, units * unit);
    fi->_bytes_left -= units * unit;
    rb->_range._index += units;
    rb->_data_length = fi->_bytes_left < g_max_read_length ? fi->_bytes_left : g_max_read_length;
    rb->_range._num = compute_unit_num(rb->_data_length);
    fi->_is_reading = TRUE;
    post_next_read(fi);
    return SUCCESS;
  }
  // Hashes the bytes the block still lacks, not the length read: the request was rounded up to
  // units, so the read may return more than the block owns.
  sha1_update(&fi->_sha, rb->_data_ptr, fi->_bytes_left);
  uint8 digest[20];
  sha1_finish(&fi->_sha, digest);
  uint32 block = uint32(fi->_cur_block);
  // Cleared before the result is announced, as the callbacks may delete ranges or ask for new
  // work.
  fi->_cur_block = -1;
  RANGE br;
  block_range(fi, block, &br);
  // A tolerated block is not compared even when the hub's digests are known. Its own digest
  // replaces the stored one and the block counts as verified.
  bool tolerated = range_list_is_include(&fi->_no_need_check_ranges, &br);
  bool compare = fi->_bcid_from_hub && !tolerated;
  if (digest_matches_or_store(fi, block, digest, compare)) {
    bcid_info_set_checked(&fi->_bcid, block);
    file_info_notify_check(fi, block, TRUE);
  } else {
    file_info_notify_check(fi, block, FALSE);
  }
  // Goes on to the next block, or reports the finished file when none is left. fi is used here
  // after the check callback, so that callback must not free it.
  start_check_blocks(fi);
  return SUCCESS;
}

// Whole received blocks first; everything when that would not halve the cache.
void take_flush_buffers(FILE_INFO *fi, BOOL all, LIST *out) {
  DATA_RECEIVER *rc = &fi->_receiver;
  LIST taken;
  list_init(&taken);
  uint64 cached = range_list_get_total_num(&rc->_cur_cache_range);
  // Without a size there are no blocks to sort by, so everything goes.
  if (all || fi->_geo._file_size == 0) {
    data_receiver_cp_buffer(rc, &taken);
  } else if (cached >= get_max_flush_unit_num()) {
    LIST *buffers = &rc->_buffer_list;
    // The buffer list is sorted by range, so the blocks are asked for in ascending order and one
    // walk of the runs serves them all.
    IncludeCursor received(&rc->_total_receive_range);
    LIST_NODE *n = LIST_BEGIN(*buffers);
    while (n != LIST_END(*buffers)) {
      LIST_NODE *next = LIST_NEXT(n);
      RANGE_DATA_BUFFER *rec = static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(n));
      RANGE br;
      // The test uses everything received, not just the cache: a buffer is also taken when the
      // rest of its block is already on disk.
      if (block_range(fi, rec->_range._index / fi->_geo._unit_num_per_block, &br) && received.includes(br)) {
        list_push(&taken, rec);
        list_erase(buffers, n);
        // Removed from the cache list alone. The total list keeps the range, or the block would be
        // downloaded again while its write is pending.
        range_list_delete_range(&rc->_cur_cache_range, &rec->_range, nullptr, nullptr);
      }
      n = next;
    }
    // cached is the amount before the loop, the other side what is left. Of 100 units with 40
    // taken, 60 remain and 100 < 120, so the rest goes too. With 50 taken, 100 < 100 fails and the
    // rest waits for its blocks to fill.
    if (cached < 2 * range_list_get_total_num(&rc->_cur_cache_range)) {
      LIST rest;
      list_init(&rest);
      data_receiver_cp_buffer(rc, &rest);
      buffer_list_splice(&taken, &rest);
      list_clear(&rest);
    }
  }
  buffer_list_splice(out, &taken);
  list_clear(&taken);
}

}  // namespace

int32 init_file_info(FILE_INFO *fi, void *user) {
  if (!fi) return INVALID_ARGUMENT;
  // Overwrites the record without freeing anything, so it must be new or already through
  // unit_file_info.
  memset(fi, 0, sizeof(*fi));
  block_geometry_set(&fi->_geo, 0);
  bcid_info_init(&fi->_bcid);
  range_list_init(&fi->_checked_ranges);
  range_list_init(&fi->_written_ranges);
  range_list_init(&fi->_no_need_check_ranges);
  data_receiver_init(&fi->_receiver);
  list_init(&fi->_flush_list);
  list_init(&fi->_check_queue);
  fi->_cur_block = -1;
  // 1 means not yet decided; file_info_add_no_need_check_range settles it from the file name on
  // first use.
  fi->_media_state = 1;
  fi->_user = user;
  return init_speed_calculator(&fi->_speed);
}

int32 unit_file_info(FILE_INFO *fi) {
  if (!fi) return INVALID_ARGUMENT;
  // Comes first, so that no timer can reach the record while it is taken apart.
  stop_record_pace(fi);
  file_info_close_cfg_file(fi);
  range_list_clear(&fi->_checked_ranges);
  range_list_clear(&fi->_written_ranges);
  range_list_clear(&fi->_no_need_check_ranges);
  data_receiver_unit(&fi->_receiver);
  drop_buffer_list(&fi->_flush_list);
  list_clear(&fi->_check_queue);
  bcid_info_uninit(&fi->_bcid);
  // A read in flight still fills this buffer, and on_read_done frees it when that read is
  // cancelled.
  if (!fi->_is_reading) free_read_buffer(fi);
  // The pointer is dropped without closing the file, so file_info_close_tmp_file has to be called
  // before this.
  fi->_tmp_file = nullptr;
  fi->_is_closing = FALSE;
  fi->_no_disk_mode = 0;
  fi->_media_state = 1;
  return uninit_speed_calculator(&fi->_speed);
}

int32 file_info_register_callbacks(FILE_INFO *fi, fi_result_callback create, fi_result_callback close,
                                   fi_check_callback check, fi_result_callback file_result,
                                   fi_cache_callback cache) {
  if (!fi) return INVALID_ARGUMENT;
  // A callback may be null; its event then passes without a report, and a null cache callback
  // keeps check_block from asking the VOD cache.
  fi->_create_callback = create;
  fi->_close_callback = close;
  fi->_check_callback = check;
  fi->_file_result_callback = file_result;
  fi->_cache_callback = cache;
  return SUCCESS;
}

namespace {

// A no-disk block partly handed to the VOD cache: the receiver's buffers and the cache's, merged
// by range, are hashed in place; the data stays with its owners.
int32 hash_block_with_cache(FILE_INFO *fi, uint32 block, const RANGE *br, uint8 digest[20]) {
  LIST own, cached, merged;
  list_init(&own);
  list_init(&cached);
  list_init(&merged);
  data_receiver_get_releate_data_buffer(&fi->_receiver, br, &own);
  // Adds the cache's buffers for this block. They must be sorted by range, because the merge below
  // compares just the front of the two lists.
  fi->_cache_callback(fi, fi->_user, br, &cached);
  LIST_NODE *a = LIST_BEGIN(own), *b = LIST_BEGIN(cached);
  while (a != LIST_END(own) || b != LIST_END(cached)) {
    // At equal starts the receiver's buffer goes first. Overlaps do no harm, since calc_block_cid
    // skips units it has already hashed.
    bool take_a = b == LIST_END(cached) ||
                  (a != LIST_END(own) && static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(a))->_range._index <=
                                             static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(b))->_range._index);
    LIST_NODE *&from = take_a ? a : b;
    list_push(&merged, LIST_VALUE(from));
    from = LIST_NEXT(from);
  }
  // The last argument is FALSE because the merged list does not own its buffers, so none may be
  // freed through it.
  int32 ret = calc_block_cid(fi, block, &merged, digest, FALSE);
  list_clear(&merged);
  list_clear(&cached);
  list_clear(&own);
  return ret;
}

}  // namespace

int32 file_info_set_user_name(FILE_INFO *fi, const char *user_name, const char *path) {
  if (!fi) return INVALID_ARGUMENT;
  // Both lengths are tested before either text is copied, so a refusal leaves the old name and
  // path together. A null argument keeps the value already stored.
  if ((user_name && strlen(user_name) >= FI_TEXT_BUFFER) || (path && strlen(path) >= FI_TEXT_BUFFER))
    return FI_BAD_TEXT;
  copy_text(fi->_user_file_name, FI_TEXT_BUFFER, user_name);
  copy_text(fi->_file_path, FI_TEXT_BUFFER, path);
  return SUCCESS;
}

int32 file_info_set_origin_url(FILE_INFO *fi, const char *url, const char *ref_url) {
  if (!fi) return INVALID_ARGUMENT;
  // As with the names, both are tested first, so a URL is not left paired with the referrer of
  // another.
  if ((url && strlen(url) >= FI_URL_BUFFER) || (ref_url && strlen(ref_url) >= FI_URL_BUFFER))
    return FI_BAD_TEXT;
  copy_text(fi->_origin_url, FI_URL_BUFFER, url);
  copy_text(fi->_ref_url, FI_URL_BUFFER, ref_url);
  return SUCCESS;
}

int32 file_info_set_final_file_name(FILE_INFO *fi, const char *name) {
  if (!fi) return INVALID_ARGUMENT;
  if (!name) return SUCCESS;
  if (zr_check_final_name(name, TRUE) != SUCCESS) return FI_BAD_TEXT;
  copy_text(fi->_file_name, FI_TEXT_BUFFER, name);
  return SUCCESS;
}

int32 file_info_set_zr_flag(FILE_INFO *fi) {
  if (!fi) return INVALID_ARGUMENT;
  fi->_zr_flag = 1;
  return SUCCESS;
}

int32 file_info_decide_finish_filename(FILE_INFO *fi) {
  if (!fi) return INVALID_ARGUMENT;
  size_t len = strlen(fi->_file_name);
  // Turns "movie.bin.zr" into "movie.bin" in memory and clears the flag, so a second call cuts
  // nothing more. The file on disk keeps its name. file_info_change_zr_name and
  // file_info_delete_cfg_file build their paths from the uncut name and must run before this.
  if (fi->_zr_flag == 1 && len >= 3) {
    fi->_file_name[len - 3] = '\0';
    fi->_zr_flag = 0;
  }
  return SUCCESS;
}

int32 file_info_set_cid(FILE_INFO *fi, const uint8 cid[20]) {
  if (!fi || !cid) return INVALID_ARGUMENT;
  memcpy(fi->_cid, cid, 20);
  fi->_cid_valid = 1;
  return SUCCESS;
}

int32 file_info_set_gcid(FILE_INFO *fi, const uint8 gcid[20]) {
  if (!fi || !gcid) return INVALID_ARGUMENT;
  memcpy(fi->_gcid, gcid, 20);
  fi->_gcid_valid = 1;
  return SUCCESS;
}

int32 file_info_invalid_cid(FILE_INFO *fi) {
  if (!fi) return INVALID_ARGUMENT;
  fi->_cid_valid = 0;
  memset(fi->_cid, 0, 20);
  return SUCCESS;
}

int32 file_info_invalid_gcid(FILE_INFO *fi) {
  if (!fi) return INVALID_ARGUMENT;
  fi->_gcid_valid = 0;
  memset(fi->_gcid, 0, 20);
  return SUCCESS;
}

int32 file_info_get_shub_cid(FILE_INFO *fi, uint8 cid[20]) { return fi ? id_if_valid(fi->_cid_valid, fi->_cid, cid) : 0; }

int32 file_info_get_shub_gcid(FILE_INFO *fi, uint8 gcid[20]) {
  return fi ? id_if_valid(fi->_gcid_valid, fi->_gcid, gcid) : 0;
}

int32 file_info_cid_is_valid(FILE_INFO *fi) { return fi && fi->_cid_valid ? 1 : 0; }

int32 file_info_gcid_is_valid(FILE_INFO *fi) { return fi && fi->_gcid_valid ? 1 : 0; }

int32 file_info_get_file_name(FILE_INFO *fi, const char **name) {
  return fi ? text_or_null(fi->_file_name, name) : text_or_null("", name);
}

int32 file_info_get_user_file_name(FILE_INFO *fi, const char **name) {
  return fi ? text_or_null(fi->_user_file_name, name) : text_or_null("", name);
}

int32 file_info_get_file_path(FILE_INFO *fi, const char **path) {
  return fi ? text_or_null(fi->_file_path, path) : text_or_null("", path);
}

int32 file_info_get_origin_url(FILE_INFO *fi, const char **url) {
  return fi ? text_or_null(fi->_origin_url, url) : text_or_null("", url);
}

int32 file_info_get_origin_ref_url(FILE_INFO *fi, const char **url) {
  return fi ? text_or_null(fi->_ref_url, url) : text_or_null("", url);
}

uint64 file_info_get_filesize(FILE_INFO *fi) { return fi ? fi->_geo._file_size : 0; }

uint32 file_info_get_blocksize(FILE_INFO *fi) { return fi ? fi->_geo._block_size : 0; }

int32 file_info_filesize_is_valid(FILE_INFO *fi) { return fi && fi->_geo._file_size ? 1 : 0; }

int32 file_info_range_is_recv(FILE_INFO *fi, const RANGE *range) {
  return fi && range ? range_list_is_include(&fi->_receiver._total_receive_range, range) : 0;
}

int32 file_info_range_is_write(FILE_INFO *fi, const RANGE *range) {
  return fi && range ? range_list_is_include(&fi->_written_ranges, range) : 0;
}

int32 file_info_range_is_check(FILE_INFO *fi, const RANGE *range) {
  return fi && range ? range_list_is_include(&fi->_checked_ranges, range) : 0;
}

int32 file_info_rangelist_is_write(FILE_INFO *fi, const RANGE_LIST *ranges) {
  if (!fi || !ranges) return 0;
  // Each run has to lie inside one written run. An empty list has nothing missing and answers 1.
  for (const RANGE_LIST_NODE *n = ranges->_head_node; n; n = n->_next_node)
    if (!range_list_is_include(&fi->_written_ranges, &n->_range)) return 0;
  return 1;
}

// The three getters here return the live lists, which change as data arrives or is dropped, and
// not copies.
RANGE_LIST *file_info_get_recved_range_list(FILE_INFO *fi) { return fi ? &fi->_receiver._total_receive_range : nullptr; }

RANGE_LIST *file_info_get_checked_range_list(FILE_INFO *fi) { return fi ? &fi->_checked_ranges : nullptr; }

LIST *file_info_get_cache_range_buffer_list(FILE_INFO *fi) { return fi ? &fi->_receiver._buffer_list : nullptr; }

uint64 file_info_get_download_data_size(FILE_INFO *fi) {
  return fi ? unit_bytes_within_file(fi, &fi->_receiver._total_receive_range) : 0;
}

uint64 file_info_get_writed_data_size(FILE_INFO *fi) {
  return fi ? unit_bytes_within_file(fi, &fi->_written_ranges) : 0;
}

int32 file_info_clear_all_recv_data(FILE_INFO *fi) {
  if (!fi) return INVALID_ARGUMENT;
  // With the received list emptied first, the call below copies nothing into the written runs and
  // finds no buffer still wanted, so it forgets the cached, written and verified data alike.
  range_list_clear(&fi->_receiver._total_receive_range);
  return file_info_asyn_all_recv_data(fi);
}

// The verified bits go with the verified ranges: a bit left set would keep its block from ever
// being verified again, and the download from completing.
int32 file_info_asyn_all_recv_data(FILE_INFO *fi) {
  if (!fi) return INVALID_ARGUMENT;
  range_list_clear(&fi->_written_ranges);
  SD_CHECK(range_list_cp_range_list(&fi->_receiver._total_receive_range, &fi->_written_ranges));
  range_list_clear(&fi->_checked_ranges);
  bcid_info_clear_bitmap(&fi->_bcid);
  data_receiver_syn_data_buffer(&fi->_receiver);
  forget_verification_work(fi);
  return SUCCESS;
}

int32 file_info_delete_range(FILE_INFO *fi, const RANGE *range) {
  if (!fi || !range) return INVALID_ARGUMENT;
  if (range->_num == 0) return SUCCESS;
  range_list_delete_range(&fi->_checked_ranges, range, nullptr, nullptr);
  range_list_delete_range(&fi->_written_ranges, range, nullptr, nullptr);
  // The range must leave the received list first, because the next call frees the buffers that
  // list no longer covers.
  data_receiver_erase_range(&fi->_receiver, range);
  data_receiver_syn_data_buffer(&fi->_receiver);
  const uint32 per_block = fi->_geo._unit_num_per_block;
  if (per_block) {
    const uint64 first = range->_index / per_block;
    // The last block is found from the last unit, not from the end. With 16 units per block, units
    // 30 to 39 touch block 30/16 = 1 to block 39/16 = 2.
    const uint64 last = (uint64(range->_index) + range->_num - 1) / per_block;
    for (uint64 b = first; b <= last && b < fi->_bcid._bcid_num; ++b) bcid_info_clear_checked(&fi->_bcid, uint32(b));
    // Its read goes on, but on_read_done finds -1 and drops the result, which may mix old and new
    // data.
    if (fi->_cur_block >= 0 && uint64(fi->_cur_block) >= first && uint64(fi->_cur_block) <= last)
      fi->_cur_block = -1;
  }
  // Emptied whole, though blocks outside the range may be queued. start_check_blocks finds those
  // again from the written runs when the queue is empty.
  list_clear(&fi->_check_queue);
  return SUCCESS;
}

int32 file_info_delete_buffer_by_range(FILE_INFO *fi, const RANGE *range) {
  if (!fi || !range) return INVALID_ARGUMENT;
  DATA_RECEIVER *rc = &fi->_receiver;
  RANGE_LIST removed;
  range_list_init(&removed);
  // Frees buffers but leaves the received list as it is, unlike data_receiver_del_buffer. The
  // range still counts as received, so it is not asked for again.
  int32 ret = buffer_list_delete(&rc->_buffer_list, range, &removed);
  range_list_delete_range_list(&rc->_cur_cache_range, &removed);
  range_list_clear(&removed);
  return ret;
}

int32 file_info_get_range_data_buffer(FILE_INFO *fi, uint32 index, uint32 num, LIST *out) {
  if (!fi || !out || num == 0) return -1;
  RANGE r{index, num};
  DATA_RECEIVER *rc = &fi->_receiver;
  if (!range_list_is_relevant(&rc->_cur_cache_range, &r)) return -1;
  // out may already hold records, so success is judged by its growth rather than by its size.
  uint32 before = list_size(out);
  data_receiver_get_releate_data_buffer(rc, &r, out);
  return list_size(out) > before ? SUCCESS : -1;
}

int32 file_info_asyn_read_data_buffer(FILE_INFO *fi, RANGE_DATA_BUFFER *request, fm_read_callback callback,
                                      void *user) {
  if (!fi || !request || !user || fi->_no_disk_mode || !fi->_tmp_file) return -1;
  // Units that are received but still in memory are refused, since the file holds nothing valid at
  // that place yet.
  if (!range_list_is_include(&fi->_written_ranges, &request->_range)) return -1;
  return fm_file_asyn_read_buffer(fi->_tmp_file, request, callback, user);
}

int32 file_info_set_filesize(FILE_INFO *fi, uint64 size) {
  if (!fi) return INVALID_ARGUMENT;
  block_geometry_set(&fi->_geo, size);
  // A new size changes the block layout, so digests the hub gave for the old one no longer apply.
  fi->_bcid_from_hub = 0;
  uint32 blocks = block_geometry_block_num(&fi->_geo);
  if (blocks && bcid_info_resize(&fi->_bcid, blocks) != SUCCESS) {
    report(fi, fi->_file_result_callback, FI_NO_TABLE_MEMORY);
    return OUT_OF_MEMORY;
  }
  if (fi->_tmp_file) {
    tell_file_manager_size(fi);
    // Data may have been written before the size was known. Now that its blocks can be told apart,
    // verification catches up.
    if (range_list_size(&fi->_written_ranges)) start_check_blocks(fi);
  }
  return SUCCESS;
}

// The record forgets the old content before the data file is touched: after a crash in between
// it names nothing the new file may lack.
int32 file_info_filesize_change(FILE_INFO *fi, uint64 size) {
  if (!fi) return INVALID_ARGUMENT;
  range_list_clear(&fi->_written_ranges);
  range_list_clear(&fi->_checked_ranges);
  list_clear(&fi->_check_queue);
  SD_CHECK(file_info_set_filesize(fi, size));
  bcid_info_clear_bitmap(&fi->_bcid);
  // Without this, file_info_set_hub_return_info would treat the verified marks as restored from a
  // record and keep them.
  fi->_bitmap_restored = 0;
  file_info_save_to_cfg_file(fi);
  if (!fi->_tmp_file || fi->_no_disk_mode) return SUCCESS;
  return fm_change_file_size(fi->_tmp_file, size, fi, on_create_done);
}

int32 file_info_set_hub_return_info(FILE_INFO *fi, uint64 size, uint32 hub_value, const uint8 *bcids,
                                    uint32 count, uint32 block_size) {
  if (!fi || !bcids || count == 0 || block_size == 0) return INVALID_ARGUMENT;
  // Set field by field instead of through block_geometry_set, because the block size must be the
  // one the hub's digests were made with.
  fi->_geo._file_size = size;
  fi->_geo._block_size = block_size;
  fi->_geo._unit_num_per_block = block_size / get_data_unit_size();
  if (bcid_info_resize(&fi->_bcid, count) != SUCCESS) return OUT_OF_MEMORY;
  fi->_bcid._hub_value = hub_value;
  memcpy(fi->_bcid._bcid_buffer, bcids, uint64(count) * 20);
  // Marks made without the hub's digests come from blocks whose own digest was simply stored. They
  // are cleared so that those blocks are compared with the hub's table. Marks from a record or an
  // earlier hub answer are kept.
  if (!fi->_bcid_from_hub && !fi->_bitmap_restored) {
    bcid_info_clear_bitmap(&fi->_bcid);
    range_list_clear(&fi->_checked_ranges);
  }
  fi->_bcid_from_hub = 1;
  return SUCCESS;
}

int32 file_info_is_all_checked(FILE_INFO *fi) { return fi ? blockno_is_all_checked(&fi->_bcid) : 0; }

int32 file_info_ia_all_received(FILE_INFO *fi) {
  if (!fi || !fi->_geo._file_size) return 0;
  uint64 units = file_units(fi);
  // The three lists can differ: a block may be verified in memory before it is written. The file
  // is complete when each of them covers it.
  return holds_units(&fi->_checked_ranges, units) && holds_units(&fi->_receiver._total_receive_range, units) &&
                 holds_units(&fi->_written_ranges, units)
             ? 1
             : 0;
}

uint32 file_info_get_file_percent(FILE_INFO *fi) {
  if (!fi || !fi->_geo._file_size) return 0;
  if (fi->_complete_flag) return 100;
  if (file_info_ia_all_received(fi) && file_info_is_all_checked(fi)) return 100;
  uint64 percent = range_list_get_total_num(&fi->_written_ranges) * get_data_unit_size() * 100 /
                   fi->_geo._file_size;
  // Stays at 99 until verification has finished too, so a file written in full with one block
  // still unverified does not show 100.
  return percent > 99 ? 99 : uint32(percent);
}

int32 file_info_put_safe_data(FILE_INFO *fi, const RANGE *range, char **buffer, uint32 data_length,
                              uint32 buffer_length) {
  if (!fi || !range || !buffer || !*buffer) return INVALID_ARGUMENT;
  // On failure *buffer keeps its value. On success the memory belongs to the receiver, and the
  // pointer is cleared so that the caller does not free it.
  SD_CHECK(data_receiver_add_buffer(&fi->_receiver, range, *buffer, data_length, buffer_length));
  *buffer = nullptr;
  add_speed_record(&fi->_speed, data_length);
  // The file is created when the first data arrives. The result is ignored, because the data stays
  // in memory and the next arrival tries again.
  if (!fi->_tmp_file) file_info_try_create_file(fi);
  // Done before the flush, which would take the buffers away: a bad block caught in memory does
  // not reach the disk. Only the block holding the range's first unit is tried.
  if (fi->_geo._file_size && fi->_geo._unit_num_per_block)
    check_block(fi, range->_index / fi->_geo._unit_num_per_block, &fi->_receiver._buffer_list, TRUE);
  file_info_flush_data_to_file(fi, FALSE);
  return SUCCESS;
}

int32 file_info_get_flush_data(FILE_INFO *fi, BOOL all, LIST *out) {
  if (!fi || !out) return INVALID_ARGUMENT;
  take_flush_buffers(fi, all, out);
  return SUCCESS;
}

int32 file_info_flush_data_to_file(FILE_INFO *fi, BOOL force) {
  if (!fi) return INVALID_ARGUMENT;
  if (fi->_no_disk_mode) return SUCCESS;
  LIST set_aside;
  list_init(&set_aside);
  // Buffers still waiting from an earlier call are set aside and merged back below, so one write
  // request carries old and new data in order of range.
  list_cat_and_clear(&set_aside, &fi->_flush_list);
  // Once the whole file is received no more data will come to fill the cache to its threshold, so
  // the remainder must go now.
  BOOL all = force || (fi->_geo._file_size && holds_units(&fi->_receiver._total_receive_range, file_units(fi)));
  take_flush_buffers(fi, all, &fi->_flush_list);
  buffer_list_splice(&fi->_flush_list, &set_aside);
  list_clear(&set_aside);
  if (list_size(&fi->_flush_list) == 0) return SUCCESS;
  // The buffers stay in the flush list, and on_create_done writes them when the file is ready.
  if (!fi->_tmp_file) {
    file_info_try_create_file(fi);
    return SUCCESS;
  }
  if (!fm_file_is_created(fi->_tmp_file)) return SUCCESS;
  return fm_file_write_buffer_list(fi->_tmp_file, &fi->_flush_list, on_write_done, fi);
}

int32 file_info_try_create_file(FILE_INFO *fi) {
  if (!fi) return INVALID_ARGUMENT;
  if (fi->_tmp_file || fi->_no_disk_mode) return SUCCESS;
  // A closing or closed record has let its file go: a second file opened now would never be closed.
  if (fi->_is_closing || fi->_file_let_go) return FI_CREATE_REFUSED;
  if (!fi->_file_path[0]) return FI_NO_PATH;
  if (!fi->_file_name[0]) return FI_NO_NAME;
  TMP_FILE *file = nullptr;
  if (fm_create_file_struct(fi->_file_name, fi->_file_path, fi->_geo._file_size, fi, on_create_done, &file,
                            fi->_write_mode) != SUCCESS)
    return FI_CREATE_REFUSED;
  fi->_tmp_file = file;
  // Recorded as open from now on, so a removal of this path waits for the close.
  note_open(fi);
  tell_file_manager_size(fi);
  return SUCCESS;
}

void file_info_remove_when_closed(const char *path, fi_remove_callback remove) {
  {
    std::lock_guard<std::mutex> guard(g_open_lock);
    for (auto &[fi, file] : g_open_files) {
      if (names_path(file.path, path)) {
        // The file is in use, so the request is stored and on_close_done carries it out. A later
        // request for the same file replaces this one. remove must not be null: a null remover
        // means that nothing was asked.
        file.remove = path;
        file.remover = remove;
        return;
      }
    }
  }
  remove(path);
}

int32 file_info_file_is_create(FILE_INFO *fi) {
  if (!fi) return 0;
  // Nothing is created in this mode, so knowing the name stands for having the file.
  if (fi->_no_disk_mode) return fi->_file_name[0] ? 1 : 0;
  return fi->_tmp_file ? 1 : 0;
}

int32 file_info_close_tmp_file(FILE_INFO *fi) {
  if (!fi) return INVALID_ARGUMENT;
  // Data that still arrives after this cannot make file_info_try_create_file open a second file.
  fi->_file_let_go = TRUE;
  if (!fi->_tmp_file) {
    MSG_INFO info = {};
    info._user_data = fi;
    uint32 id = 0;
    return sd_pass_err(post_message(&info, on_immediate_close, 1, 0, &id));
  }
  // A small file keeps what is still in memory. For a larger one the cached data is left out, and
  // the next session downloads those ranges again, as the record lists written runs alone.
  if (fm_file_is_created(fi->_tmp_file) && fi->_geo._file_size < FI_FLUSH_ALL_AT_CLOSE_BELOW)
    file_info_flush_data_to_file(fi, TRUE);
  stop_record_pace(fi);
  // Saved while _tmp_file is still set, because in block write mode the record needs the block
  // index held by that file.
  file_info_save_to_cfg_file(fi);
  fi->_is_closing = TRUE;
  // A running read still uses the buffer; on_read_done frees it when the read is cancelled.
  if (!fi->_is_reading) free_read_buffer(fi);
  list_clear(&fi->_check_queue);
  TMP_FILE *file = fi->_tmp_file;
  // Cleared before the close, so nothing new is started on the file. Writes that end during the
  // close get the file as an argument of on_write_done.
  fi->_tmp_file = nullptr;
  return fm_close(file, on_close_done, fi);
}

int32 file_info_save_to_cfg_file(FILE_INFO *fi) { return fi ? save_record(fi, fi->_tmp_file) : 0; }

namespace {

// The record of fi, the block index taken from file (block write mode).
int32 save_record(FILE_INFO *fi, TMP_FILE *file) {
  // 0 means that no record was written.
  if (!fi->_file_name[0] || fi->_no_disk_mode) return 0;
  // Data first: the record must never name bytes a crash could still take.
  if (file && fm_sync_data(file) != SUCCESS) return 0;
  std::string path = record_path(fi);
  if (path.size() > FI_RECORD_PATH_MAX) return 0;
  ZR_RECORD rec;
  zr_record_init(&rec);
  rec._unit_size = get_data_unit_size();
  rec._file_size = fi->_geo._file_size;
  rec._zr_flag = uint8(fi->_zr_flag ? 1 : 0);
  rec._name_len = uint32(strlen(fi->_file_name));
  memcpy(rec._name, fi->_file_name, rec._name_len);
  rec._origin_url_len = uint32(strlen(fi->_origin_url));
  memcpy(rec._origin_url, fi->_origin_url, rec._origin_url_len);
  rec._ref_url_len = uint32(strlen(fi->_ref_url));
  memcpy(rec._ref_url, fi->_ref_url, rec._ref_url_len);
  rec._block_size = fi->_geo._block_size;
  rec._cid_valid = fi->_cid_valid;
  memcpy(rec._cid, fi->_cid, 20);
  uint32 ranges = range_list_size(&fi->_written_ranges);
  void *mem = nullptr;
  // The runs are copied from the linked list into one flat array, the form a ZR_RECORD holds.
  // Without runs nothing is allocated and the array stays null.
  if (ranges && sd_malloc(ranges * uint32(sizeof(RANGE)), &mem) != SUCCESS) return 0;
  rec._ranges = static_cast<RANGE *>(mem);
  rec._range_num = 0;
  for (RANGE_LIST_NODE *n = fi->_written_ranges._head_node; n; n = n->_next_node)
    rec._ranges[rec._range_num++] = n->_range;
  // The bitmap is borrowed from the digest table and not copied. It must be set back to null
  // before zr_record_uninit, or the table would lose its memory.
  if ((fi->_bcid_from_hub || fi->_bitmap_in_record) && fi->_bcid._bcid_bitmap) {
    rec._bitmap_flag = 1;
    // One bit for each block, rounded up to bytes: 10 blocks take 2 bytes.
    rec._bitmap_len = (fi->_bcid._bcid_num + 7) / 8;
    rec._bitmap = fi->_bcid._bcid_bitmap;
  }
  if (fi->_write_mode == FM_WRITE_MODE_BLOCK) {
    // In this mode a record without slots could not tell where a block lies in the file, so none
    // is written.
    if (!file || fm_flush_cfg_block_index_array(file, &rec) != SUCCESS || !rec._slots) {
      rec._bitmap = nullptr;
      zr_record_uninit(&rec);
      return 0;
    }
  }
  int32 answer = 0;
  uint32 size = zr_record_encoded_size(&rec);
  void *bytes = nullptr;
  if (size && sd_malloc(size, &bytes) == SUCCESS) {
    uint32 written = 0;
    if (zr_record_encode(&rec, static_cast<uint8 *>(bytes), size, &written) == SUCCESS)
      answer = zr_record_save(path.c_str(), static_cast<uint8 *>(bytes), written);
    sd_free(bytes);
  }
  rec._bitmap = nullptr;  // the table's own
  zr_record_uninit(&rec);
  return answer;
}

}  // namespace

int32 file_info_load_from_cfg_file(FILE_INFO *fi, const char *path) {
  if (!fi || !path) return 0;
  ZR_RECORD rec;
  if (!zr_record_load(path, &rec)) return 0;
  int32 answer = 0;
  // Block write mode: the data file must reach into its last used slot (short by less than a
  // block is a block still being filled).
  bool slots_ok = true;
  if (rec._write_mode == FM_WRITE_MODE_BLOCK) {
    struct stat st;
    uint64 have = ::stat((std::string(fi->_file_path) + rec._name).c_str(), &st) == 0 ? uint64(st.st_size) : 0;
    // A used slot must have at least one byte in the file. With blocks of 1000 bytes and slot 2 in
    // use, a file of 2000 bytes is refused and one of 2001 is accepted.
    for (uint32 i = 0; i < rec._slot_num; ++i)
      if (rec._slots[i]._used && have <= uint64(i) * rec._block_size) slots_ok = false;
  }
  if (slots_ok) {
    // Must be set before the file is created below, since file_info_try_create_file passes the
    // mode on.
    fi->_write_mode = rec._write_mode;
    if (rec._file_size) file_info_set_filesize(fi, rec._file_size);
    fi->_zr_flag = rec._zr_flag;
    // The extra byte brings the terminating zero along.
    memcpy(fi->_file_name, rec._name, rec._name_len + 1);
    memcpy(fi->_origin_url, rec._origin_url, rec._origin_url_len + 1);
    memcpy(fi->_ref_url, rec._ref_url, rec._ref_url_len + 1);
    fi->_cid_valid = rec._cid_valid == 1 ? 1 : 0;
    memcpy(fi->_cid, rec._cid, 20);
    range_list_clear(&fi->_written_ranges);
    zr_record_unit_ranges(&rec, &fi->_written_ranges);
    // What was only in memory last time is gone, so the received list restarts from what is on
    // disk and the remainder is downloaded again.
    range_list_clear(&fi->_receiver._total_receive_range);
    range_list_cp_range_list(&fi->_written_ranges, &fi->_receiver._total_receive_range);
    const uint64 resumed = uint64(range_list_get_total_num(&fi->_written_ranges)) * get_data_unit_size();
    fi->_report._rows[FI_REPORT_RESUMED_BYTES] =
        fi->_geo._file_size && resumed > fi->_geo._file_size ? fi->_geo._file_size : resumed;
    fi->_bitmap_in_record = rec._bitmap_flag == 1 ? 1 : 0;
    // For version 3 a fully written block counts as verified; for the others the block's own bit
    // decides. With neither, the blocks are verified again.
    bool restore = rec._version == 3 || rec._bitmap_flag == 1;
    fi->_bitmap_restored = restore ? 1 : 0;
    uint32 blocks = block_geometry_block_num(&fi->_geo);
    for (uint32 b = 0; restore && b < blocks; ++b) {
      RANGE br;
      block_range(fi, b, &br);
      // The stored bitmap is sized for the record's own size, which a caller may have overridden.
      bool stored = rec._version == 3 ||
                    (rec._bitmap && b / 8 < rec._bitmap_len && ((rec._bitmap[b / 8] >> (b % 8)) & 1));
      // A stored bit is accepted only when the written runs cover the whole block, so the verified
      // ranges stay within the written ones.
      if (stored && range_list_is_include(&fi->_written_ranges, &br)) {
        bcid_info_set_checked(&fi->_bcid, b);
        range_list_add_range(&fi->_checked_ranges, &br, nullptr, nullptr);
      }
    }
    // Comes after the name, the size and the write mode have been restored, because creating the
    // file uses all three.
    answer = file_info_try_create_file(fi) == SUCCESS ? 1 : 0;
    if (answer && fi->_write_mode == FM_WRITE_MODE_BLOCK) {
      struct stat st;
      uint64 have = ::stat(data_path(fi).c_str(), &st) == 0 ? uint64(st.st_size) : 0;
      // Gives the file manager back its map from blocks to slots. Without it the data could not be
      // located, so a failure makes the load fail.
      answer = fm_load_cfg_block_index_array(fi->_tmp_file, &rec, have) == SUCCESS ? 1 : 0;
      const TMP_FILE *file = fi->_tmp_file;
      // A slot is taken at its block's first byte: every slot used is no whole file (a file of
      // one block has it at its first unit) unless the written units cover it too.
      if (answer && file->_slot_num != 0 && file->_used_num == file->_slot_num &&
          range_list_get_total_num(&fi->_written_ranges) >= file_units(fi))
        fi->_complete_flag = 1;
    }
  }
  zr_record_uninit(&rec);
  return answer;
}

int32 file_info_open_cfg_file(FILE_INFO *fi) {
  if (!fi) return INVALID_ARGUMENT;
  std::string path;
  SD_CHECK(checked_path(fi, true, &path));
  // Already open: a second descriptor would overwrite the first and leak it.
  if (fi->_cfg_fd) return SUCCESS;
  // Private like the record's saved form, which may carry a URL's credentials.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd == 0) {  // 0 means "closed" in the record
    // Descriptor 0 can be handed out when standard input is closed. The duplicate is the lowest
    // free descriptor from 1 up, so it cannot be mistaken for closed.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
    ::close(fd);
    fd = moved;
  }
  if (fd < 0) return errno;
  fi->_cfg_fd = uint32(fd);
  return SUCCESS;
}

int32 file_info_close_cfg_file(FILE_INFO *fi) {
  if (!fi) return INVALID_ARGUMENT;
  // A second call finds 0 and does nothing, so unit_file_info can call this whether or not the
  // record was opened.
  if (fi->_cfg_fd) sd_close_ex(int32(fi->_cfg_fd));
  fi->_cfg_fd = 0;
  return SUCCESS;
}

int32 file_info_delete_cfg_file(FILE_INFO *fi) {
  if (!fi) return INVALID_ARGUMENT;
  std::string path;
  // Built from the current name, so this has to run before file_info_decide_finish_filename
  // shortens it.
  SD_CHECK(checked_path(fi, true, &path));
  file_info_close_cfg_file(fi);
  return zr_record_delete(path.c_str());
}

int32 file_info_delete_tmp_file(FILE_INFO *fi) {
  if (!fi) return INVALID_ARGUMENT;
  std::string path;
  SD_CHECK(checked_path(fi, false, &path));
  int32 ret = sd_delete_file(path.c_str());
  // A file that is already gone counts as deleted.
  return ret == ENOENT ? SUCCESS : ret;
}

int32 file_info_change_zr_name(FILE_INFO *fi) {
  if (!fi) return INVALID_ARGUMENT;
  size_t len = strlen(fi->_file_name);
  // A name shorter than 4 characters would have nothing left once its last 3 are cut.
  if (fi->_zr_flag != 1 || len < 4) return SUCCESS;
  std::string from = data_path(fi);
  // Only the file on disk is renamed, "a.bin.zr" to "a.bin". The name in the record follows in
  // file_info_decide_finish_filename.
  std::string to = from.substr(0, from.size() - 3);
  return sd_rename_file(from.c_str(), to.c_str());
}

int32 calc_block_cid(FILE_INFO *fi, uint32 block, LIST *buffers, uint8 cid[20], BOOL drop) {
  if (!fi || !buffers || !cid) return INVALID_ARGUMENT;
  const BLOCK_GEOMETRY *geo = &fi->_geo;
  if (block >= fi->_bcid._bcid_num || block >= block_geometry_block_num(geo)) return BLOCK_BEYOND_TABLE;
  const uint32 unit = get_data_unit_size();
  RANGE range;
  to_range(geo, block, &range);
  // cur is the next unit to hash and left the bytes still missing. The two move together through
  // the sorted buffers.
  uint64 cur = range._index;
  uint32 left = block_byte_length(geo, block);
  SHA1_CTX ctx;
  sha1_initialize(&ctx);
  LIST_NODE *n = LIST_BEGIN(*buffers);
  for (; n != LIST_END(*buffers) && left; n = LIST_NEXT(n)) {
    const RANGE_DATA_BUFFER *rec = static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(n));
    if (rec->_range._index > cur) break;  // a gap: the block is not whole here
    // Lies wholly before the next unit, so its data is already hashed or belongs to an earlier
    // block.
    if (range_end(rec->_range) <= cur) continue;
    // Bytes at the front of this buffer that an overlapping one has already supplied.
    uint64 skip = (cur - rec->_range._index) * unit;
    // A buffer whose last unit is partly filled has fewer bytes than its units suggest. If a unit
    // were 1000 bytes, a buffer for units 4 to 6 with 2500 bytes and cur at 5 would skip 1000 and
    // offer 1500, not 2000.
    uint64 avail = uint64(rec->_range._num) * unit == rec->_data_length
                       ? range_end(rec->_range) * unit - cur * unit
                       : (rec->_data_length > skip ? rec->_data_length - skip : 0);
    if (avail == 0) break;
    uint32 take = avail < left ? uint32(avail) : left;
    sha1_update(&ctx, rec->_data_ptr + skip, take);
    left -= take;
    // Rounded up, so a short last unit counts as done: with units of 1000 bytes, 1500 bytes move
    // cur by 2.
    cur += (uint64(take) + unit - 1) / unit;
  }
  if (left) return BLOCK_NOT_IN_MEMORY;
  sha1_finish(&ctx, cid);
  // Frees buffers that follow the last one hashed and end within the part already covered. They
  // are duplicates; the buffers that were hashed stay in the list for the write.
  while (drop && n != LIST_END(*buffers)) {
    RANGE_DATA_BUFFER *rec = static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(n));
    if (range_end(rec->_range) > cur) break;
    LIST_NODE *next = LIST_NEXT(n);
    drop_buffer_from_range_buffer(rec);
    free_range_data_buffer_node(rec);
    list_erase(buffers, n);
    n = next;
  }
  return SUCCESS;
}

int32 check_block(FILE_INFO *fi, uint32 block, LIST *buffers, BOOL drop) {
  if (!fi || !buffers) return INVALID_ARGUMENT;
  RANGE br;
  if (!block_range(fi, block, &br) || block >= fi->_bcid._bcid_num) return BLOCK_BEYOND_TABLE;
  // Tolerated blocks are not judged in memory, where a mismatch would drop them. They are verified
  // after the write, when on_read_done accepts their digest.
  if (range_list_is_relevant(&fi->_no_need_check_ranges, &br)) return BLOCK_NOT_IN_MEMORY;
  uint8 digest[20];
  int32 ret = SUCCESS;
  if (range_list_is_include(&fi->_receiver._cur_cache_range, &br)) {
    ret = calc_block_cid(fi, block, buffers, digest, drop);
  } else if (fi->_no_disk_mode && fi->_cache_callback &&
             range_list_is_include(&fi->_receiver._total_receive_range, &br)) {
    ret = hash_block_with_cache(fi, block, &br, digest);
  } else {
    // No failure for the caller: a block that is not whole in memory is read back and verified
    // once it has been written.
    return BLOCK_NOT_IN_MEMORY;
  }
  if (ret != SUCCESS) return ret;
  if (!digest_matches_or_store(fi, block, digest, fi->_bcid_from_hub)) {
    // The bad data leaves the buffers and the received list before anyone is told, so the block is
    // free to be downloaded again when the callback runs.
    data_receiver_del_buffer(&fi->_receiver, &br);
    file_info_notify_check(fi, block, FALSE);
    return BLOCK_CHECK_MISMATCH;
  }
  bcid_info_set_checked(&fi->_bcid, block);
  file_info_notify_check(fi, block, TRUE);
  return SUCCESS;
}

int32 add_check_block(FILE_INFO *fi, uint32 block) {
  if (!fi) return INVALID_ARGUMENT;
  // The block number itself is stored in the pointer, so a queue entry needs no allocation and
  // must not be dereferenced or freed.
  void *value = reinterpret_cast<void *>(uintptr_t(block));
  LIST_NODE *n = LIST_BEGIN(fi->_check_queue);
  while (n != LIST_END(fi->_check_queue) && uintptr_t(LIST_VALUE(n)) < block) n = LIST_NEXT(n);
  // The queue is sorted and free of duplicates. Asking again for a queued block is a success, so
  // callers need not test first.
  if (n != LIST_END(fi->_check_queue) && uintptr_t(LIST_VALUE(n)) == block) return SUCCESS;
  return sd_pass_err(list_insert(&fi->_check_queue, value, n));
}

// One walk over the written runs: asked after every completed write, a test of each block against
// the whole list cost blocks x runs on the engine thread while shuffled writes left thousands of runs;
// and each run's verified blocks are passed on the bitmap, as a long run is mostly verified.
int32 file_info_has_block_need_check(FILE_INFO *fi) {
  if (!fi || !fi->_geo._unit_num_per_block) return 0;
  int32 queued = 0;
  const uint64 per_block = fi->_geo._unit_num_per_block;
  const uint32 blocks = block_geometry_block_num(&fi->_geo);
  for (const RANGE_LIST_NODE *n = fi->_written_ranges._head_node; n; n = n->_next_node) {
    // Runs are apart, so a written block lies inside one run: the blocks from the first that
    // starts in it to the last that ends in it (the file's last block may be short).
    const uint64 first = (uint64(n->_range._index) + per_block - 1) / per_block;
    // With 10 units per block, a run from unit 15 to 45 gives first (15 + 9) / 10 = 2 and end 45 /
    // 10 = 4, so blocks 2 and 3 lie wholly inside it.
    uint64 end = range_end(n->_range) / per_block;
    if (end >= blocks) end = blocks;
    RANGE br;
    // Adds the file's short last block. In a file of 43 units with 10 per block, a run up to 43
    // gives end 4, but block 4 ends at 43 as well and is whole.
    if (end < blocks && block_range(fi, uint32(end), &br) && br._num && range_end(br) <= range_end(n->_range)) ++end;
    // The smaller of the two limits handles a run that holds no whole block. Units 12 to 18 give
    // first 2 and end 1, and starting from 1 leaves the loop empty.
    for (uint32 b = bcid_info_next_unchecked(&fi->_bcid, uint32(std::min(first, end)), uint32(end)); b < end;
         b = bcid_info_next_unchecked(&fi->_bcid, b + 1, uint32(end)))
      if (add_check_block(fi, b) == SUCCESS) queued = 1;
  }
  return queued;
}

int32 start_check_blocks(FILE_INFO *fi) {
  // One block is read at a time, since the buffer and the hash state are shared. The running read
  // calls this again when it is done.
  if (!fi || !fi->_tmp_file || fi->_is_closing || fi->_is_reading) return SUCCESS;
  // An empty queue is refilled from the written runs, which finds blocks dropped from the queue or
  // left by an earlier session.
  if (list_size(&fi->_check_queue) == 0 && !file_info_has_block_need_check(fi)) {
    // Nothing is left to verify and every unit is present, so this is where the owner learns that
    // the file is complete.
    if (file_info_ia_all_received(fi) && file_info_is_all_checked(fi))
      report(fi, fi->_file_result_callback, SUCCESS);
    return SUCCESS;
  }
  void *value = nullptr;
  list_pop(&fi->_check_queue, &value);
  uint32 block = uint32(uintptr_t(value));
  RANGE br;
  if (!block_range(fi, block, &br) || block >= fi->_bcid._bcid_num) return BLOCK_BEYOND_TABLE;
  // Allocated for the first block and reused for the ones after it.
  if (!fi->_read_buffer) {
    void *data = nullptr;
    RANGE_DATA_BUFFER *rec = nullptr;
    if (sd_malloc(g_max_read_length, &data) != SUCCESS || alloc_range_data_buffer_node(&rec) != SUCCESS) {
      if (data) sd_free(data);
      // Put back, so that a later call can verify the block once memory is available.
      add_check_block(fi, block);
      report(fi, fi->_file_result_callback, FI_NO_READ_MEMORY);
      return OUT_OF_MEMORY;
    }
    rec->_data_ptr = static_cast<char *>(data);
    rec->_buffer_length = g_max_read_length;
    fi->_read_buffer = rec;
  }
  fi->_bytes_left = block_byte_length(&fi->_geo, block);
  RANGE_DATA_BUFFER *rb = fi->_read_buffer;
  // A block longer than the read length is read in pieces; on_read_done sets up the following
  // ones.
  rb->_data_length = fi->_bytes_left < g_max_read_length ? fi->_bytes_left : g_max_read_length;
  rb->_range = RANGE{br._index, compute_unit_num(rb->_data_length)};
  sha1_initialize(&fi->_sha);
  fi->_cur_block = int32(block);
  // Set before the read is posted, because post_next_read clears both marks again when the read is
  // refused.
  fi->_is_reading = TRUE;
  post_next_read(fi);
  return SUCCESS;
}

int32 file_info_notify_check(FILE_INFO *fi, uint32 block, BOOL ok) {
  if (!fi) return INVALID_ARGUMENT;
  RANGE br;
  if (!block_range(fi, block, &br)) return BLOCK_BEYOND_TABLE;
  if (ok) {
    range_list_add_range(&fi->_checked_ranges, &br, nullptr, nullptr);
  } else {
    // Removed from the received and the written runs, so the block counts as missing and is
    // downloaded again.
    data_receiver_erase_range(&fi->_receiver, &br);
    range_list_delete_range(&fi->_written_ranges, &br, nullptr, nullptr);
  }
  if (fi->_check_callback) fi->_check_callback(fi, fi->_user, &br, ok);
  return SUCCESS;
}

int32 file_info_add_no_need_check_range(FILE_INFO *fi, const RANGE *block) {
  if (!fi || !block) return 0;
  // Decided once from the file name and then kept, so the name must be known before the first
  // call.
  if (fi->_media_state == 1)
    fi->_media_state = file_is_media_file(fi->_file_name) ? MEDIA_STATE_MEDIA : MEDIA_STATE_OTHER;
  if (fi->_media_state != MEDIA_STATE_MEDIA) return 0;
  range_list_add_range(&fi->_no_need_check_ranges, block, nullptr, nullptr);
  // The range is added even when the limit is passed; the answer just tells the caller so. With 10
  // units per block, three blocks make 30 units and give 1, and a fourth gives 0.
  return range_list_get_total_num(&fi->_no_need_check_ranges) <= 3ull * fi->_geo._unit_num_per_block ? 1 : 0;
}

int32 get_file_gcid(FILE_INFO *fi, uint8 gcid[20]) {
  // Derived from the block digests without reading the file, so the result means something only
  // once each block's digest is in the table.
  if (!fi || !fi->_geo._file_size) return 0;
  return calc_gcid_from_bcid_info(&fi->_bcid, gcid);
}

namespace {
// Pairs the file's slot map with an open descriptor, so that the id calculation can read by
// position in the content while the blocks lie elsewhere on disk.
struct SlotReader {
  const TMP_FILE *_file;
  int32 _fd;
};

int32 read_through_slots(void *user, char *data, uint32 length, uint64 pos) {
  const SlotReader *r = static_cast<const SlotReader *>(user);
  return fm_read_content(r->_file, r->_fd, data, length, pos);
}
}  // namespace

int32 get_file_3_part_cid(FILE_INFO *fi, uint8 cid[20], int32 *error) {
  if (error) *error = SUCCESS;
  if (!fi || !fi->_file_name[0]) return 0;
  // Block write mode keeps blocks in arrival order: without the slots the samples cannot be found.
  const bool block_mode = fi->_write_mode == FM_WRITE_MODE_BLOCK;
  if (block_mode && !fi->_tmp_file) {
    if (error) *error = CID_READ_FAILED;
    return 0;
  }
  std::string path = data_path(fi);
  int32 fd = -1;
  // Returns 0 with *error still SUCCESS, as for a missing name. A caller tells these from a failed
  // read by looking at both values.
  if (sd_open_ex(path.c_str(), O_FS_RDONLY, &fd) != SUCCESS) return 0;
  int32 answer = 0;
  if (block_mode) {
    SlotReader reader = {fi->_tmp_file, fd};
    answer = calc_3part_cid_from_reader(read_through_slots, &reader, fi->_geo._file_size, cid, error);
  } else {
    answer = calc_3part_cid_from_file(fd, fi->_geo._file_size, cid, error);
  }
  sd_close_ex(fd);
  return answer;
}

int32 file_info_vod_set_no_disk_mode(FILE_INFO *fi) {
  if (!fi) return INVALID_ARGUMENT;
  fi->_no_disk_mode = 1;
  return SUCCESS;
}

int32 file_info_set_write_mode(FILE_INFO *fi, uint32 mode) {
  if (!fi) return INVALID_ARGUMENT;
  if (fi->_no_disk_mode) return SUCCESS;
  if (mode > FM_WRITE_MODE_BLOCK) return -1;
  // The mode is fixed once the file exists, as the data on disk is laid out by it. A later call
  // changes nothing but still answers SUCCESS.
  if (!fi->_tmp_file) fi->_write_mode = mode;
  return SUCCESS;
}

int32 file_info_get_report_para(FILE_INFO *fi, FI_REPORT_PARA *out) {
  if (!fi || !out) return INVALID_ARGUMENT;
  *out = fi->_report;
  return SUCCESS;
}

int32 file_info_adjust_max_read_length(void) {
  // A read shorter than one unit would give on_read_done zero whole units to hash, and the block
  // would never advance.
  if (g_max_read_length < get_data_unit_size()) g_max_read_length = get_data_unit_size();
  return SUCCESS;
}

int32 file_info_add_overloap_date(FILE_INFO *fi, uint64 length) {
  if (!fi) return SUCCESS;
  fi->_report._rows[FI_REPORT_DISCARDED_BYTES] += length;
  return SUCCESS;
}

int32 file_info_handle_valid_data_report(FILE_INFO *fi, struct tagRESOURCE *res, uint64 length) {
  // Counts data from peers alone; other kinds of resource leave the rows unchanged.
  if (!fi || !res || get_resource_type(res) != int32(PEER_RESOURCE)) return SUCCESS;
  int32 from = g_engine_links.p2p_get_from(res);
  if (from == 3) {
    fi->_report._rows[FI_REPORT_PARTNER_CDN_BYTES] += length;
    return SUCCESS;
  }
  if (from != 0 && from != 1) return SUCCESS;
  uint8 capability = g_engine_links.p2p_get_capability(res);
  bool here_private = sd_is_in_nat(sd_get_local_ip()) != 0;
  bool peer_nated = is_nated(capability) != FALSE;
  // Pairs of rows, source 1 first: private/public here, peer public/behind NAT.
  uint32 pair = here_private ? (peer_nated ? 1 : 0) : (peer_nated ? 4 : 3);
  // Each pair has one row for source 1 and the next for source 0. A private address here, a peer
  // behind NAT and source 0 give pair 1 and so row FI_REPORT_PEER_FIRST + 3.
  uint32 source_offset = from == 1 ? 0 : 1;
  fi->_report._rows[FI_REPORT_PEER_FIRST + pair * 2 + source_offset] += length;
  // Counted a second time in the two rows of pair 2, which the choice above leaves free. These
  // bytes are a subset of pair 1, so adding up the rows would count them twice.
  if (here_private && peer_nated && is_same_nat(capability))
    fi->_report._rows[FI_REPORT_PEER_FIRST + 4 + source_offset] += length;
  return SUCCESS;
}

int32 file_info_handle_err_data_report(FILE_INFO *fi, struct tagRESOURCE *res, uint64 length) {
  if (!fi || !res) return SUCCESS;
  int32 kind = get_resource_type(res);
  // Both server kinds share one row, peers are split by their source, and another kind of resource
  // is not counted.
  if (kind == int32(HTTP_RESOURCE_TYPE) || kind == int32(FTP_RESOURCE_TYPE)) {
    fi->_report._rows[FI_REPORT_ERROR_SERVER] += length;
  } else if (kind == int32(PEER_RESOURCE)) {
    int32 from = g_engine_links.p2p_get_from(res);
    uint32 row = from == 2 ? FI_REPORT_ERROR_SOURCE2 : from == 3 ? FI_REPORT_ERROR_PARTNER_CDN : FI_REPORT_ERROR_PEER;
    fi->_report._rows[row] += length;
  }
  return SUCCESS;
}

int32 file_info_invalid_bcid(FILE_INFO *fi) {
  if (!fi) return INVALID_ARGUMENT;
  fi->_bcid_from_hub = 0;
  // Blocks verified against the dropped digests lose their marks. Until new ones come from the
  // hub, a block's own digest is stored and accepted.
  return bcid_info_clear_bitmap(&fi->_bcid);
}

int32 file_info_bcid_valid(FILE_INFO *fi) { return fi && fi->_bcid_from_hub ? 1 : 0; }

uint32 file_info_get_bcid_num(FILE_INFO *fi) { return fi ? fi->_bcid._bcid_num : 0; }

uint8 *file_info_get_bcid_buffer(FILE_INFO *fi) { return fi ? fi->_bcid._bcid_buffer : nullptr; }

int32 file_info_check_cid(FILE_INFO *fi, int32 *error) {
  if (error) *error = SUCCESS;
  if (!fi || !fi->_cid_valid) return 0;
  uint8 cid[CID_SIZE];
  // The answer 0 covers a missing id, a file that could not be read and a real mismatch. The
  // caller needs error, and file_info_cid_is_valid, to tell them apart.
  if (!get_file_3_part_cid(fi, cid, error)) return 0;
  return memcmp(cid, fi->_cid, CID_SIZE) == 0 ? 1 : 0;
}

int32 file_info_check_gcid(FILE_INFO *fi) {
  if (!fi || !fi->_gcid_valid) return 0;
  uint8 gcid[CID_SIZE];
  // Here, too, 0 does not have to mean a mismatch: the id may be missing or the digests not enough
  // to compute it.
  if (!get_file_gcid(fi, gcid)) return 0;
  return memcmp(gcid, fi->_gcid, CID_SIZE) == 0 ? 1 : 0;
}

int32 file_info_cal_need_check_block(FILE_INFO *fi, LIST *written) {
  if (!fi || !written) return INVALID_ARGUMENT;
  const BLOCK_GEOMETRY *geo = &fi->_geo;
  if (!geo->_file_size || !geo->_unit_num_per_block) return SUCCESS;
  // The buffers of a write are sorted by range, so the cursor moves forward through the runs
  // instead of searching them for each buffer.
  IncludeCursor on_disk(&fi->_written_ranges);
  for (LIST_NODE *n = LIST_BEGIN(*written); n != LIST_END(*written); n = LIST_NEXT(n)) {
    const RANGE_DATA_BUFFER *rec = static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(n));
    uint32 block = rec->_range._index / geo->_unit_num_per_block;
    // A block already verified in memory before the write is not read back.
    if (block >= block_geometry_block_num(geo) || bcid_info_is_checked(&fi->_bcid, block)) continue;
    RANGE br;
    to_range(geo, block, &br);
    // A block still missing some units is passed over; the write that brings its last part queues
    // it.
    if (on_disk.includes(br)) add_check_block(fi, block);
  }
  return SUCCESS;
}
