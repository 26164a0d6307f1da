// The task store file. One handle, one append position and one set of read buffers; every path
// that replaces the file goes through a temporary and a rename, so a kill at any point leaves a
// whole store (or a whole ".bak") behind.
#include "taskman/list/dt_internal.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/mem/mempool.h"
#include "platform/codec/sd_crc.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "platform/loop/sd_thread.h"
#include "platform/loop/sd_time.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_system_path.h"
#include "taskman/runtime/em_utility.h"

namespace {

const char kStoreName[] = "ecm_task_store.dat";
constexpr uint32 kRecordBlob = DT_STORE_RECORD_HEADER + DT_STORE_MAX_RECORD_LEN;

// All functions here work on the single instance g, so text, tcid and sub-file pointers handed out
// by the getters point into it and are overwritten by the next call of the same kind. The append
// position also serves as the read cursor of the load: it starts at the first record and, when the
// pass ends, stands where the next append goes.
struct Store {
  int32 fd = -1;
  uint32 last_access_ms = 0;
  uint32 append_pos = DT_STORE_RECORDS_OFFSET;
  int32 need_clear_up = 0;
  // Set to 1 while the store is copied, replaced or compacted. Other accesses clear it through
  // _interrupt_busy, and the compaction polls it to learn that it must give up.
  std::atomic<uint8> busy{0};
  // Counts the deleted records stepped over in the current load pass; _end_pass turns it into
  // need_clear_up and starts again from 0.
  uint32 deleted_count = 0;
  uint32 running_ids[DT_STORE_RUNNING_NUM] = {};
  // True while running_ids matches the file. It must be cleared whenever another file takes the
  // store's name, or the ids of the old file would be served.
  bool running_ids_read = false;
  uint32 backup_calls = 0;
  // Nesting depth of save passes. While it is above 0, writes to the store are left unsynced and
  // noted in unsynced.
  uint32 pass_depth = 0;
  bool unsynced = false;  // written in a pass, not synced yet
  DT_TASK image = {};
  ECM_TASK_RECORD record = {};
  char name[DT_STORE_NAME_BUFFER] = {};
  char path_buf[512] = {};
  char name_buf[512] = {};
  char url_buf[1024] = {};
  char ref_buf[1024] = {};
  char seed_buf[1024] = {};
  uint8 tcid_buf[20] = {};
  DT_BT_SUB_FILE sub_buf = {};
  // The load's read-ahead: the records at [ahead_at, ahead_at + ahead_len), dropped by any write.
  // Not zero-filled: each read overwrites what it hands out.
  std::unique_ptr<uint8[]> ahead;
  // Allocated size of the read-ahead, as opposed to ahead_len, which is how many of its bytes were
  // really read.
  uint32 ahead_cap = 0;
  uint64 ahead_at = 0;
  uint32 ahead_len = 0;
};

Store g;

// Parts of a record after its 72 bytes, in file order. BT records keep their seed path in the URL
// slot and have no referrer or content id; other types have no index or sub-file arrays.
enum Part { P_PATH, P_NAME, P_URL, P_REF, P_USER, P_TCID, P_INDEX, P_SUB, P_COUNT };

// Offsets count from the start of the 72-byte record, not from the file. The place of a part in
// the file is the task's _store_offset plus DT_STORE_RECORD_HEADER plus off[part].
struct Layout {
  uint32 off[P_COUNT];
  uint32 len[P_COUNT];
  uint32 total;  // L: 72 + every part
};

// The two length fields change meaning with the type: for BT, _ref_url_len is the length of the
// seed path and _url_len is the number of sub-files, which sizes both arrays. With _url_len 3, a
// BT record has a 6-byte index part and three sub-file entries.
void _part_lengths(const ECM_TASK_RECORD *r, Layout *out) {
  bool bt = dt_record_type(r) == ECM_TASK_BT;
  out->len[P_PATH] = r->_path_len;
  out->len[P_NAME] = r->_name_len;
  out->len[P_URL] = bt ? r->_ref_url_len : r->_url_len;
  out->len[P_REF] = bt ? 0 : r->_ref_url_len;
  out->len[P_USER] = r->_user_data_len;
  out->len[P_TCID] = (!bt && (r->_type_word & DT_FLAG_TCID)) ? 20 : 0;
  out->len[P_INDEX] = bt ? 2u * r->_url_len : 0;
  out->len[P_SUB] = bt ? DT_BT_SUB_FILE_BYTES * r->_url_len : 0;
}

// Lays the parts end to end, so an empty part takes the offset of the next one. For a non-BT
// record with path 10, name 5, URL 30, no referrer or user data and a content id: path at 72, name
// at 82, URL at 87, referrer, user data and content id all at 117, total 137. Changing one length
// moves each later part, which is why a changed string needs a new copy of the record.
void _layout(const ECM_TASK_RECORD *r, Layout *out) {
  _part_lengths(r, out);
  uint32 at = ECM_TASK_RECORD_BYTES;
  for (int p = 0; p < P_COUNT; ++p) {
    out->off[p] = at;
    at += out->len[p];
  }
  out->total = at;
}

// The limits a record must keep to be read back whole.
int32 _layout_check(const ECM_TASK_RECORD *r, const Layout *l) {
  if (l->len[P_URL] > DT_MAX_URL_LEN || l->len[P_REF] > DT_MAX_URL_LEN) return DT_URL_TOO_LONG;
  if (l->len[P_USER] > DT_MAX_USER_DATA_LEN) return DT_NO_USER_DATA;
  if (l->total > DT_STORE_MAX_RECORD_LEN) return DT_BAD_RECORD;
  (void)r;
  return SUCCESS;
}


uint32 _now_ms() {
  uint32 now = 0;
  sd_time_ms(&now);
  return now;
}

const char *_store_path() {
  // The directory is cut at 1000 characters; with the slash and the 18 characters of the store
  // name that makes at most 1019 and a terminator. The path is rebuilt on each call, so a change
  // of the system path takes effect at once.
  if (snprintf(g.name, sizeof g.name, "%.1000s/%s", em_get_system_path(), kStoreName) < 0) g.name[0] = '\0';
  return g.name;
}

void _sibling(char out[DT_STORE_NAME_BUFFER], const char *ext) {
  // The store name is at most 1020 bytes, so every sibling fits.
  if (snprintf(out, DT_STORE_NAME_BUFFER, "%.1020s%s", _store_path(), ext) < 0) out[0] = '\0';
}

// An access stops a running compaction: it clears the flag and gives the compaction time to see it.
void _interrupt_busy() {
  // The exchange makes the caller that really cleared the flag pay the 5 ms; with nothing running
  // there is no wait.
  if (g.busy.exchange(0) != 0) sd_sleep(5);
}

// Opens the store on first use and stamps the access time even when the handle is already open,
// which postpones the idle close. A missing store is created empty, so dt_create_task_file checks
// that the file exists before it calls this.
int32 _open() {
  g.last_access_ms = _now_ms();
  if (g.fd >= 0) return SUCCESS;
  int32 fd = -1;
  if (sd_open_ex(_store_path(), O_FS_CREATE | O_FS_RDWR, &fd) != SUCCESS) return -1;
  g.fd = fd;
  return SUCCESS;
}

// Does nothing unless a write inside a pass left data unsynced and the handle is still open.
int32 _sync_pass_writes() {
  if (!g.unsynced || g.fd < 0) return SUCCESS;
  g.unsynced = false;
  return sd_pass_err(sd_fdatasync(g.fd));
}

// A length of 0 is enough to make the next read miss. With ahead_at 1000 and no bytes held, a
// request for 8 bytes at 1000 ends at 1008, past 1000, and goes to the file.
void _drop_ahead() { g.ahead_len = 0; }

void _close_handle() {
  _drop_ahead();
  // The sync needs the open handle, so it has to come before the close.
  _sync_pass_writes();
  if (g.fd >= 0) sd_close_ex(g.fd);
  g.fd = -1;
}

// Treats fewer bytes than asked for as an error of its own, so callers can tell the end of the
// file from a failed read.
int32 _read_exact(int32 fd, uint64 off, void *buf, uint32 n) {
  uint32 got = 0;
  int32 ret = sd_pread(fd, buf, n, off, &got);
  if (ret != SUCCESS) return sd_pass_err(ret);
  return got == n ? int32(SUCCESS) : int32(DT_STORE_SHORT_READ);
}

// Inside a save pass the store's writes wait for the pass's one sync; a new file that replaces the
// store is synced once by its replacement.
int32 _write_exact(int32 fd, uint64 off, const void *buf, uint32 n) {
  // Bytes held by the read-ahead may be the ones being overwritten. A write to a temporary file
  // leaves it alone.
  if (fd == g.fd) _drop_ahead();
  uint32 put = 0;
  const bool in_pass = fd == g.fd && g.pass_depth > 0;
  const bool deferred = in_pass || fd != g.fd;
  int32 ret = deferred ? sd_pwrite_write_back(fd, buf, n, off, &put) : sd_pwrite(fd, buf, n, off, &put);
  // Noted before the result is checked: a write that failed halfway has still put bytes in the
  // file that the pass must sync.
  if (in_pass && put > 0) g.unsynced = true;
  if (ret != SUCCESS) return sd_pass_err(ret);
  return put == n ? int32(SUCCESS) : int32(DT_STORE_SHORT_WRITE);
}

uint16 _crc(const uint8 *blob, uint32 len) {
  return static_cast<uint16>(sd_inv_crc16(sd_add_crc16(0xFFFF, blob, static_cast<int32>(len))));
}

// The record's 72 bytes and parts from a full info in memory, into blob (kRecordBlob bytes).
int32 _blob_from_memory(const ECM_TASK_RECORD *r, uint8 *blob, uint32 *len) {
  Layout l;
  _layout(r, &l);
  int32 ret = _layout_check(r, &l);
  if (ret != SUCCESS) return ret;
  const void *src[P_COUNT] = {};
  if (dt_record_type(r) == ECM_TASK_BT) {
    auto *info = reinterpret_cast<const DT_BT_TASK_INFO *>(r);
    src[P_PATH] = info->_file_path;
    src[P_NAME] = info->_file_name;
    // The seed path goes into the URL slot, matching the length _part_lengths takes from
    // _ref_url_len. P_REF and P_TCID stay null and are skipped below because their length is 0 for
    // BT.
    src[P_URL] = info->_seed_file_path;
    src[P_USER] = info->_user_data;
    src[P_INDEX] = info->_need_dl_file_index;
    src[P_SUB] = info->_sub_files;
  } else {
    auto *info = reinterpret_cast<const DT_P2SP_TASK_INFO *>(r);
    src[P_PATH] = info->_file_path;
    src[P_NAME] = info->_file_name;
    src[P_URL] = info->_url;
    src[P_REF] = info->_ref_url;
    src[P_USER] = info->_user_data;
    src[P_TCID] = info->_tcid;
  }
  dt_record_encode(r, blob);
  for (int p = 0; p < P_COUNT; ++p) {
    if (l.len[p] == 0) continue;
    // A length without data means that the info contradicts its own record; writing it would store
    // bytes that belong to nothing.
    if (src[p] == nullptr) return INVALID_ARGUMENT;
    uint8 *to = blob + l.off[p];
    if (p == P_INDEX) {
      auto *idx = static_cast<const uint16 *>(src[p]);
      // The numbers are written one by one in little-endian order, so the file does not depend on
      // the byte order or struct padding of the machine.
      for (uint32 i = 0; i < r->_url_len; ++i) dt_put_le16(to + 2 * i, idx[i]);
    } else if (p == P_SUB) {
      auto *subs = static_cast<const DT_BT_SUB_FILE *>(src[p]);
      for (uint32 i = 0; i < r->_url_len; ++i) dt_bt_sub_file_encode(&subs[i], to + DT_BT_SUB_FILE_BYTES * i);
    } else {
      memcpy(to, src[p], l.len[p]);
    }
  }
  *len = l.total;
  return SUCCESS;
}

// Writes {1, CRC, L} and the blob at the append position in one write; the position moves only
// when the whole record is on disk, so a failed append is overwritten by the next.
int32 _append_blob(uint8 *frame, uint32 len, uint32 *offset) {
  // The leading 1 marks a live record. Deleting it later overwrites just these two bytes with 0
  // and keeps the length, so readers can still step over the record.
  dt_put_le16(frame, 1);
  dt_put_le16(frame + 2, _crc(frame + DT_STORE_RECORD_HEADER, len));
  dt_put_le32(frame + 4, len);
  uint32 at = g.append_pos;
  int32 ret = _write_exact(g.fd, at, frame, DT_STORE_RECORD_HEADER + len);
  if (ret != SUCCESS) return ret;
  g.append_pos = at + DT_STORE_RECORD_HEADER + len;
  *offset = at;
  return SUCCESS;
}

// The record header at a task's offset, checked to belong to the task.
int32 _check_owned(const DT_TASK *task, uint8 head[DT_STORE_RECORD_HEADER + ECM_TASK_RECORD_BYTES]) {
  if (task->_store_offset < DT_STORE_RECORDS_OFFSET) return DT_RECORD_MISMATCH;
  int32 ret = _read_exact(g.fd, task->_store_offset, head, DT_STORE_RECORD_HEADER + ECM_TASK_RECORD_BYTES);
  if (ret != SUCCESS) return ret == DT_STORE_SHORT_READ || ret == -1 ? DT_STORE_SHORT_READ : ret;
  if (dt_get_le16(head) != 1 || dt_get_le32(head + DT_STORE_RECORD_HEADER) != task->_record->_task_id) {
    return DT_RECORD_MISMATCH;
  }
  return SUCCESS;
}

int32 _cut_store(uint32 pos, bool keep_copy) {
  // The copy to ".old" comes before the cut, and a failed copy leaves the store uncut.
  if (keep_copy) {
    char old[DT_STORE_NAME_BUFFER];
    _sibling(old, ".old");
    int32 ret = sd_copy_file_replace(_store_path(), old);
    if (ret != SUCCESS) return sd_pass_err(ret);
  }
  // The file is not cut below the size a new store is given.
  uint64 size = pos < DT_STORE_NEW_SIZE ? DT_STORE_NEW_SIZE : pos;
  _drop_ahead();
  return sd_pass_err(sd_truncate_file(g.fd, size));
}

// A record is usable when it lies inside the file and its parts add up to its length within the
// limits every writer keeps.
// The read pass asks this of every record: the lengths' sum is enough, no offsets.
bool _live_record_sound(const ECM_TASK_RECORD *r, uint32 len) {
  Layout l;
  _part_lengths(r, &l);
  // Starts at the 72 fixed bytes and adds the parts. With the lengths 10, 5, 30 and 20 the sum is
  // 137, so a stored length of 136 or 138 makes the record unusable.
  l.total = ECM_TASK_RECORD_BYTES;
  for (uint32 part : l.len) l.total += part;
  return l.total == len && _layout_check(r, &l) == SUCCESS;
}

// Brings a stored state in line with a program that has just started. WAITING and RUNNING become
// WAITING with auto start on, and PAUSED with it off or for ids above DT_VOD_TASK_ID_BASE. A
// PAUSED task goes back to WAITING when auto start is on and its id is in the saved list of
// running tasks.
void _correct_state(ECM_TASK_RECORD *r, uint32 *changes) {
  uint32 state = (r->_type_word & DT_STATE_MASK) >> 4;
  bool auto_start = dt_is_task_auto_start() != 0;
  uint32 next = state;
  if (state == ECM_TASK_WAITING || state == ECM_TASK_RUNNING) {
    if (!auto_start || r->_task_id > DT_VOD_TASK_ID_BASE) next = ECM_TASK_PAUSED;
    else next = ECM_TASK_WAITING;
  } else if (state == ECM_TASK_PAUSED && auto_start) {
    const uint32 *ids = dt_get_running_tasks_from_file();
    for (uint32 i = 0; ids != nullptr && i < DT_STORE_RUNNING_NUM; ++i) {
      // An id of 0 is an empty slot of the list, not a task. If the list cannot be read, the task
      // stays paused.
      if (ids[i] != 0 && ids[i] == r->_task_id) next = ECM_TASK_WAITING;
    }
  }
  if (next != state || state == ECM_TASK_RUNNING) {
    dt_record_set_state_bits(r, next);
    *changes |= DT_CHANGE_STATE;
    if (next == ECM_TASK_WAITING) dt_set_nothing_waiting(0);
  }
  // Runs after the correction above and sees its result: with auto start off, a RUNNING task that
  // has 500 of 500 bytes first becomes PAUSED and then SUCCESS. A size of 0 is left out because 0
  // of 0 bytes would otherwise count as finished.
  if (((r->_type_word & DT_STATE_MASK) >> 4) == ECM_TASK_PAUSED && !(r->_type_word & DT_FLAG_DELETED) &&
      r->_file_size != 0 && r->_file_size == r->_downloaded_size) {
    dt_record_set_state_bits(r, ECM_TASK_SUCCESS);
  }
}

void _end_pass() {
  g.last_access_ms = _now_ms();
  // Compaction is only requested here; dt_is_task_file_need_clear_up decides when the store has
  // been idle long enough for it.
  if (g.deleted_count >= DT_STORE_COMPACT_DELETED) g.need_clear_up = 1;
  g.deleted_count = 0;
  // The read-ahead serves the load alone, so its memory is given back as soon as the pass is over.
  g.ahead.reset();
  g.ahead_cap = 0;
  g.ahead_len = 0;
}

// Builds the new store under the ".tmp" name and renames it once it is complete. On failure the
// temporary is removed and whatever has the store's name stays as it was.
int32 _make_new_store() {
  char tmp[DT_STORE_NAME_BUFFER];
  _sibling(tmp, ".tmp");
  // A leftover of an earlier attempt could be longer than the new store and would leave old bytes
  // behind the new ones.
  if (sd_file_exist(tmp)) sd_delete_file(tmp);
  int32 fd = -1;
  int32 ret = sd_open_ex(tmp, O_FS_CREATE | O_FS_RDWR, &fd);
  if (ret != SUCCESS) return sd_pass_err(ret);
  uint8 head[DT_STORE_ORDER_OFFSET] = {};
  // dt_create_task_file looks for this mark at byte 2 to decide whether a file is a store it can
  // use.
  dt_put_le16(head + 2, DT_STORE_FORMAT_MARK);
  ret = _write_exact(fd, 0, head, 8);
  if (ret != SUCCESS) ret = DT_STORE_SHORT_WRITE;
  uint64 size = 0;
  while (ret == SUCCESS && size < DT_STORE_NEW_SIZE) ret = sd_pass_err(sd_enlarge_file(fd, DT_STORE_NEW_SIZE, &size));
  if (ret == SUCCESS) ret = _write_exact(fd, 8, head + 8, DT_STORE_ORDER_OFFSET - 8);
  sd_close_ex(fd);
  if (ret == SUCCESS) ret = sd_pass_err(sd_replace_file(tmp, _store_path()));
  if (ret != SUCCESS) {
    sd_delete_file(tmp);
    return ret;
  }
  // The cached ids came from the file that was just replaced.
  g.running_ids_read = false;
  return _open();
}

const char *_read_text(DT_TASK *task, Part part, char *buf, uint32 size) {
  if (_open() != SUCCESS) return nullptr;
  Layout l;
  _layout(task->_record, &l);
  // Leaves room for the terminator: a 512-byte buffer takes a string of 511 bytes and refuses one
  // of 512. An offset below the record area means that the task has no record to read.
  if (l.len[part] >= size || task->_store_offset < DT_STORE_RECORDS_OFFSET) return nullptr;
  if (_read_exact(g.fd, uint64(task->_store_offset) + DT_STORE_RECORD_HEADER + l.off[part], buf, l.len[part]) != SUCCESS) {
    return nullptr;
  }
  buf[l.len[part]] = '\0';
  return buf;
}

// On entry *length is the capacity of the buffer, on success the number of bytes stored. When the
// buffer is too small it receives the size needed, so the caller can allocate and ask again.
int32 _read_user_data(DT_TASK *task, uint8 *buffer, uint32 *length) {
  if (buffer == nullptr || length == nullptr) return INVALID_ARGUMENT;
  if (!(task->_record->_type_word & DT_FLAG_USER_DATA)) return DT_NO_USER_DATA;
  if (_open() != SUCCESS) return -1;
  _interrupt_busy();
  Layout l;
  _layout(task->_record, &l);
  if (*length < l.len[P_USER]) {
    *length = l.len[P_USER];
    return EM_BUFFER_TOO_SHORT;
  }
  int32 ret = _read_exact(g.fd, uint64(task->_store_offset) + DT_STORE_RECORD_HEADER + l.off[P_USER], buffer, l.len[P_USER]);
  if (ret != SUCCESS) return DT_STORE_SHORT_READ;
  *length = l.len[P_USER];
  return SUCCESS;
}

// Replaces one string of a full info with an owned copy.
int32 _replace_copy(void **slot, const void *data, uint32 length, bool text) {
  void *copy = nullptr;
  // Empty text still gets one byte for its terminator, so the slot holds an empty string; an empty
  // block leaves the slot null.
  if (length > 0 || text) {
    int32 ret = sd_malloc(length + (text ? 1 : 0), &copy);
    if (ret != SUCCESS) return ret;
    if (length > 0) memcpy(copy, data, length);
    if (text) static_cast<char *>(copy)[length] = '\0';
  }
  // The old string is freed after the new one is complete. A failed allocation therefore changes
  // nothing, and data may point into the string being replaced.
  sd_free(*slot);
  *slot = copy;
  return SUCCESS;
}

// The record fields that follow a changed part.
void _apply_field(ECM_TASK_RECORD *r, Part part, const uint8 *data, uint32 length) {
  switch (part) {
    // The cast to one byte relies on the length limit that _rewrite_part checks first.
    case P_PATH: r->_path_len = static_cast<uint8>(length); break;
    case P_NAME:
      r->_name_len = static_cast<uint8>(length);
      r->_type_word |= DT_FLAG_NAMED;
      break;
    case P_TCID:
      r->_type_word |= DT_FLAG_TCID;
      // Without a full info there is no field for the content id, so it goes to the buffer that
      // dt_get_task_tcid_from_file also returns.
      if (!(r->_type_word & DT_FLAG_IN_MEMORY)) memcpy(g.tcid_buf, data, 20);
      break;
    case P_USER:
      r->_user_data_len = length;
      // The flag must follow the length, since _read_user_data refuses a record without it.
      if (length > 0) r->_type_word |= DT_FLAG_USER_DATA;
      else r->_type_word &= static_cast<uint16>(~DT_FLAG_USER_DATA);
      break;
    default: break;
  }
}

// A new copy of the record with one part changed. The copy is appended before the old one is
// marked deleted: a kill in between leaves two copies, of which the loader keeps the later.
int32 _rewrite_part(DT_TASK *task, Part part, const uint8 *data, uint32 length) {
  // Null data is accepted with length 0, which is how user data is removed.
  if (task == nullptr || task->_record == nullptr || (length > 0 && data == nullptr)) return INVALID_ARGUMENT;
  if ((part == P_PATH || part == P_NAME) && length > DT_MAX_PATH_LEN) return INVALID_ARGUMENT;
  if (part == P_USER && length > DT_MAX_USER_DATA_LEN) return DT_NO_USER_DATA;
  if (_open() != SUCCESS) return -1;
  _interrupt_busy();
  ECM_TASK_RECORD *r = task->_record;
  bool bt = dt_record_type(r) == ECM_TASK_BT;
  // The layout of a BT record has no room for a content id.
  if (bt && (part == P_TCID)) return INVALID_ARGUMENT;
  uint8 *frame = nullptr;
  int32 ret = sd_malloc(kRecordBlob, reinterpret_cast<void **>(&frame));
  if (ret != SUCCESS) return ret;
  uint8 *blob = frame + DT_STORE_RECORD_HEADER;
  uint32 len = 0;
  // Kept because the task must go on pointing at the old copy until the new one is appended.
  // Offset 0, a task not stored yet, is accepted for a full info, whose record is then simply
  // appended.
  uint32 old_offset = task->_store_offset;
  // For a record without a full info the change is made on this copy, so a failure on the way
  // leaves the task's record untouched.
  ECM_TASK_RECORD next = *r;
  if (r->_type_word & DT_FLAG_IN_MEMORY) {
    // The full info takes the new value first; the record is then written from memory.
    ECM_TASK_RECORD saved = *r;
    void **slot = nullptr;
    // Path and name are kept terminated in memory; user data is a plain block.
    bool text = part != P_USER && part != P_TCID;
    if (bt) {
      auto *info = reinterpret_cast<DT_BT_TASK_INFO *>(r);
      slot = part == P_PATH ? reinterpret_cast<void **>(&info->_file_path)
           : part == P_NAME ? reinterpret_cast<void **>(&info->_file_name)
                            : reinterpret_cast<void **>(&info->_user_data);
    } else {
      auto *info = reinterpret_cast<DT_P2SP_TASK_INFO *>(r);
      // The slot stays null for the content id, which is copied into the info itself and needs no
      // allocation.
      slot = part == P_PATH ? reinterpret_cast<void **>(&info->_file_path)
           : part == P_NAME ? reinterpret_cast<void **>(&info->_file_name)
           : part == P_USER ? reinterpret_cast<void **>(&info->_user_data) : nullptr;
      if (part == P_TCID) memcpy(info->_tcid, data, 20);
    }
    // The new length is set before the layout is taken, so the limits are checked against the
    // record as it will be written.
    _apply_field(r, part, data, length);
    Layout l;
    _layout(r, &l);
    ret = _layout_check(r, &l);
    if (ret == SUCCESS && slot != nullptr) ret = _replace_copy(slot, data, length, text);
    if (ret == SUCCESS) ret = _blob_from_memory(r, blob, &len);
    if (ret != SUCCESS) {
      // Lengths go back so the record still describes the strings it holds.
      r->_path_len = saved._path_len;
      r->_name_len = saved._name_len;
      r->_user_data_len = saved._user_data_len;
      r->_type_word = saved._type_word;
    }
  } else {
    // The strings of this record exist only in the file, so the old copy is read back whole and
    // the unchanged parts are taken from it. Its length must equal the one computed from the
    // record, or the offsets would pick the wrong bytes.
    Layout old_l;
    _layout(r, &old_l);
    ret = old_offset < DT_STORE_RECORDS_OFFSET ? int32(DT_RECORD_MISMATCH) : int32(SUCCESS);
    uint8 *old = nullptr;
    if (ret == SUCCESS) ret = sd_malloc(kRecordBlob, reinterpret_cast<void **>(&old));
    if (ret == SUCCESS) {
      ret = _read_exact(g.fd, old_offset, old, DT_STORE_RECORD_HEADER + old_l.total);
      if (ret == -1) ret = DT_STORE_SHORT_READ;
      // The offset must lead to a live record of the expected length and id before anything is
      // copied out of it.
      if (ret == SUCCESS && (dt_get_le16(old) != 1 || dt_get_le32(old + 4) != old_l.total ||
                             dt_get_le32(old + DT_STORE_RECORD_HEADER) != r->_task_id)) {
        ret = DT_RECORD_MISMATCH;
      }
    }
    if (ret == SUCCESS) {
      _apply_field(&next, part, data, length);
      Layout l;
      _layout(&next, &l);
      ret = _layout_check(&next, &l);
      if (ret == SUCCESS) {
        dt_record_encode(&next, blob);
        for (int p = 0; p < P_COUNT; ++p) {
          if (l.len[p] == 0) continue;
          // The old and new offsets differ after the changed part. With path 10 and a name growing
          // from 5 to 9 bytes, the URL is read at 87 of the old record and written at 91 of the
          // new one.
          const uint8 *from = (p == part) ? data : old + DT_STORE_RECORD_HEADER + old_l.off[p];
          memcpy(blob + l.off[p], from, l.len[p]);
        }
        len = l.total;
      }
    }
    sd_free(old);
  }
  uint32 offset = 0;
  if (ret == SUCCESS) ret = _append_blob(frame, len, &offset);
  sd_free(frame);
  if (ret != SUCCESS) return ret;
  // A task that was not stored before has no old copy to mark deleted.
  if (old_offset >= DT_STORE_RECORDS_OFFSET) {
    uint8 zero[2] = {0, 0};
    _write_exact(g.fd, old_offset, zero, 2);
  }
  // The full info already carries the change; for a bare record it is taken over now that the new
  // copy is in the file.
  if (!(r->_type_word & DT_FLAG_IN_MEMORY)) *r = next;
  task->_store_offset = offset;
  // The new copy holds all fields of the record as they are in memory, so pending changes have
  // been written along with the part.
  task->_change_flags = 0;
  return SUCCESS;
}

}  // namespace

const char *dt_get_task_store_file_path(void) { return _store_path(); }

uint32 dt_get_task_file_append_pos(void) { return g.append_pos; }

// Returns the state in memory to that of a fresh start without deleting the file. The handle is
// closed first, while the note of unsynced writes can still be acted on.
void dt_reset_task_store(void) {
  _close_handle();
  g.last_access_ms = 0;
  g.append_pos = DT_STORE_RECORDS_OFFSET;
  g.need_clear_up = 0;
  g.busy = 0;
  g.deleted_count = 0;
  g.running_ids_read = false;
  g.backup_calls = 0;
  g.pass_depth = 0;
}

// Leaves the store open and the append position at the first record, ready for the load to read
// from there.
int32 dt_create_task_file(void) {
  g.append_pos = DT_STORE_RECORDS_OFFSET;
  char old[DT_STORE_NAME_BUFFER], bak[DT_STORE_NAME_BUFFER];
  _sibling(old, ".old");
  _sibling(bak, ".bak");
  // Each turn either uses the store, or sets it aside and takes ".bak"; ".bak" is gone after one.
  for (int turn = 0; turn < 3; ++turn) {
    if (!sd_file_exist(_store_path())) {
      if (sd_file_exist(bak) && dt_recover_file() == 1) continue;
      break;
    }
    int32 ret = _open();
    if (ret != SUCCESS) return ret;
    uint8 head[8];
    uint32 got = 0;
    // A file shorter than 8 bytes, such as an empty one, counts as unreadable, just like one
    // without the mark.
    if (sd_pread(g.fd, head, 8, 0, &got) == SUCCESS && got == 8 && dt_get_le16(head + 2) == DT_STORE_FORMAT_MARK) {
      return SUCCESS;
    }
    _close_handle();
    // The unreadable store is copied aside, not moved: until ".bak" or a new store replaces it,
    // the store name always holds a whole file.
    ret = sd_copy_file_replace(_store_path(), old);
    if (ret != SUCCESS) return sd_pass_err(ret);
    if (!sd_file_exist(bak) || dt_recover_file() != 1) break;
  }
  _close_handle();
  g.append_pos = DT_STORE_RECORDS_OFFSET;
  return _make_new_store();
}

int32 dt_close_task_file(BOOL force) {
  if (g.fd < 0) return SUCCESS;
  uint32 now = _now_ms();
  // The unsigned subtraction survives the wrap of the millisecond clock: with the last access at
  // 0xFFFFFFFB and now at 5, the difference is 10.
  if (!force && now - g.last_access_ms <= DT_STORE_IDLE_CLOSE_MS) return SUCCESS;
  if (force) _interrupt_busy();
  int32 ret = sd_close_ex(g.fd);
  if (ret != SUCCESS) return sd_pass_err(ret);
  g.fd = -1;
  // The wait for compaction is counted from the close, not from the last access before it.
  g.last_access_ms = now;
  return SUCCESS;
}

int32 dt_is_task_file_need_clear_up(void) {
  // A closed handle is part of the test, so compaction waits until dt_close_task_file has run and
  // a further idle time has passed.
  return (g.fd < 0 && _now_ms() - g.last_access_ms > DT_STORE_COMPACT_IDLE_MS && g.need_clear_up &&
          g.busy.load() == 0) ? 1 : 0;
}

// ".bak" is renamed over the store in one step; without ".bak" the store is left for the caller.
int32 dt_recover_file(void) {
  if (g.busy.load() != 0) return 0;
  _close_handle();
  char bak[DT_STORE_NAME_BUFFER];
  _sibling(bak, ".bak");
  if (!sd_file_exist(bak)) return 0;
  g.append_pos = DT_STORE_RECORDS_OFFSET;
  g.running_ids_read = false;
  g.busy = 1;
  int32 ret = sd_replace_file(bak, _store_path());
  g.busy = 0;
  return ret == SUCCESS ? 1 : 0;
}

int32 dt_backup_file(void) {
  if (g.busy.load() != 0) return SUCCESS;
  // If DT_STORE_BACKUP_EVERY were 3, two calls would just count and the third would copy.
  if (g.backup_calls < DT_STORE_BACKUP_EVERY - 1) {
    ++g.backup_calls;
    return SUCCESS;
  }
  // Reset before the copy is tried, so a failed backup waits for a whole round of calls like a
  // successful one.
  g.backup_calls = 0;
  int32 ret = dt_close_task_file(TRUE);
  if (ret != SUCCESS) return ret;
  char bak[DT_STORE_NAME_BUFFER];
  _sibling(bak, ".bak");
  g.busy = 1;
  ret = sd_copy_file_replace(_store_path(), bak);
  g.busy = 0;
  return sd_pass_err(ret);
}

int32 dt_save_total_task_num_to_file(uint32 counter) {
  if (_open() != SUCCESS) return -1;
  _interrupt_busy();
  uint8 b[4];
  dt_put_le32(b, counter);
  return _write_exact(g.fd, DT_STORE_COUNTER_OFFSET, b, 4);
}

int32 dt_get_total_task_num_from_file(uint32 *counter) {
  if (counter == nullptr) return INVALID_ARGUMENT;
  *counter = 0;
  if (_open() != SUCCESS) return -1;
  uint8 b[4];
  uint32 got = 0;
  int32 ret = sd_pread(g.fd, b, 4, DT_STORE_COUNTER_OFFSET, &got);
  if (ret != SUCCESS) return sd_pass_err(ret);
  // A store that ends before the counter gives 0 and SUCCESS; only a failed read is an error.
  if (got == 4) *counter = dt_get_le32(b);
  return SUCCESS;
}

// Reads the file once and then answers from memory, which lets the load ask for the list at each
// paused record. The returned array belongs to the store; null means it could not be read.
const uint32 *dt_get_running_tasks_from_file(void) {
  if (g.running_ids_read) return g.running_ids;
  if (_open() != SUCCESS) return nullptr;
  uint8 b[4 * DT_STORE_RUNNING_NUM];
  if (_read_exact(g.fd, DT_STORE_RUNNING_OFFSET, b, sizeof b) != SUCCESS) return nullptr;
  for (uint32 i = 0; i < DT_STORE_RUNNING_NUM; ++i) g.running_ids[i] = dt_get_le32(b + 4 * i);
  g.running_ids_read = true;
  return g.running_ids;
}

int32 dt_save_running_tasks_to_file(const uint32 ids[DT_STORE_RUNNING_NUM]) {
  if (ids == nullptr) return INVALID_ARGUMENT;
  if (dt_get_running_tasks_from_file() == nullptr) return DT_STORE_SHORT_READ;
  _interrupt_busy();
  uint8 b[4 * DT_STORE_RUNNING_NUM];
  for (uint32 i = 0; i < DT_STORE_RUNNING_NUM; ++i) dt_put_le32(b + 4 * i, ids[i]);
  int32 ret = _write_exact(g.fd, DT_STORE_RUNNING_OFFSET, b, sizeof b);
  if (ret != SUCCESS) {
    // A failed write may have changed part of the list in the file, so the cached copy no longer
    // counts and the next request reads the file.
    g.running_ids_read = false;
    return ret;
  }
  memcpy(g.running_ids, ids, sizeof g.running_ids);
  return SUCCESS;
}

// The ids go first and their count last, so a kill in between leaves the old count over ids that
// are at worst newer than it.
int32 dt_save_order_list_to_file(uint32 count, const uint32 *ids) {
  // A longer list would not fit the area reserved for it in front of the records.
  if (count > DT_STORE_ORDER_MAX) return DT_ORDER_COUNT_BAD;
  if (_open() != SUCCESS) return -1;
  _interrupt_busy();
  // With null ids or a count of 0, just the count is written and the ids in the file stay as they
  // are.
  if (ids != nullptr && count > 0) {
    uint8 *b = nullptr;
    int32 ret = sd_malloc(4 * count, reinterpret_cast<void **>(&b));
    if (ret != SUCCESS) return ret;
    for (uint32 i = 0; i < count; ++i) dt_put_le32(b + 4 * i, ids[i]);
    ret = _write_exact(g.fd, DT_STORE_ORDER_OFFSET, b, 4 * count);
    sd_free(b);
    if (ret != SUCCESS) return ret;
  }
  uint8 c[4];
  dt_put_le32(c, count);
  return _write_exact(g.fd, DT_STORE_ORDER_COUNT_OFFSET, c, 4);
}

uint32 dt_get_order_list_size_from_file(void) {
  // Tells a store that cannot be opened (0xFFFFFFFF) from a count that cannot be read (0).
  if (_open() != SUCCESS) return 0xFFFFFFFFu;
  uint8 b[4];
  if (_read_exact(g.fd, DT_STORE_ORDER_COUNT_OFFSET, b, 4) != SUCCESS) return 0;
  return dt_get_le32(b);
}

int32 dt_get_order_list_from_file(uint32 *buffer, uint32 bytes) {
  if (buffer == nullptr) return INVALID_ARGUMENT;
  if (_open() != SUCCESS) return -1;
  // The capacity of the buffer decides how much is read, not the stored count: 10 bytes ask for 2
  // ids. The caller gets the count from dt_get_order_list_size_from_file first.
  uint32 count = bytes / 4;
  if (count > DT_STORE_ORDER_MAX) count = DT_STORE_ORDER_MAX;
  if (count == 0) return SUCCESS;
  uint8 *b = nullptr;
  int32 ret = sd_malloc(4 * count, reinterpret_cast<void **>(&b));
  if (ret != SUCCESS) return ret;
  ret = _read_exact(g.fd, DT_STORE_ORDER_OFFSET, b, 4 * count);
  // The buffer is filled only after the whole read succeeded, so an error leaves it unchanged.
  if (ret == SUCCESS) {
    for (uint32 i = 0; i < count; ++i) buffer[i] = dt_get_le32(b + 4 * i);
  }
  sd_free(b);
  return ret;
}

// Builds the record exactly as an append would and returns its CRC and length without touching the
// file. It needs a full info, since the strings are taken from memory.
int32 dt_get_task_crc_value(DT_TASK *task, uint16 *crc, uint32 *length) {
  if (task == nullptr || task->_record == nullptr || crc == nullptr || length == nullptr) return INVALID_ARGUMENT;
  if (!(task->_record->_type_word & DT_FLAG_IN_MEMORY)) return INVALID_ARGUMENT;
  uint8 *blob = nullptr;
  int32 ret = sd_malloc(kRecordBlob, reinterpret_cast<void **>(&blob));
  if (ret != SUCCESS) return ret;
  uint32 len = 0;
  ret = _blob_from_memory(task->_record, blob, &len);
  if (ret == SUCCESS) {
    *crc = _crc(blob, len);
    *length = len;
  }
  sd_free(blob);
  return ret;
}

int32 dt_add_task_to_file(DT_TASK *task) {
  if (task == nullptr || task->_record == nullptr) return INVALID_ARGUMENT;
  // A nonzero offset means that the record is already in the file, and a second append would
  // create a duplicate.
  if (task->_store_offset != 0) {
    task->_change_flags = 0;
    return SUCCESS;
  }
  // With tasks in the map, an append position still at the first record means the store was not
  // read to its end, and appending would overwrite records. It also fixes the order of calls for
  // an empty store: the first task must be added here before it enters the map.
  if (g.append_pos == DT_STORE_RECORDS_OFFSET && dt_get_task_num_in_map() != 0) return DT_STORE_INCONSISTENT;
  if (!(task->_record->_type_word & DT_FLAG_IN_MEMORY)) return INVALID_ARGUMENT;
  if (_open() != SUCCESS) return -1;
  _interrupt_busy();
  uint8 *frame = nullptr;
  int32 ret = sd_malloc(kRecordBlob, reinterpret_cast<void **>(&frame));
  if (ret != SUCCESS) return ret;
  uint32 len = 0, offset = 0;
  ret = _blob_from_memory(task->_record, frame + DT_STORE_RECORD_HEADER, &len);
  if (ret == SUCCESS) ret = _append_blob(frame, len, &offset);
  sd_free(frame);
  if (ret != SUCCESS) return ret;
  task->_store_offset = offset;
  task->_change_flags = 0;
  return SUCCESS;
}

// Marks the record deleted but leaves its bytes in place; the load and the compaction skip it, and
// the compaction drops it. The task keeps its offset.
int32 dt_disable_task_in_file(DT_TASK *task) {
  if (task == nullptr || task->_record == nullptr) return INVALID_ARGUMENT;
  if (task->_store_offset < DT_STORE_RECORDS_OFFSET) return DT_RECORD_MISMATCH;
  if (_open() != SUCCESS) return -1;
  _interrupt_busy();
  uint8 head[DT_STORE_RECORD_HEADER + ECM_TASK_RECORD_BYTES];
  int32 ret = _check_owned(task, head);
  if (ret != SUCCESS) return ret;
  uint8 zero[2] = {0, 0};
  return _write_exact(g.fd, task->_store_offset, zero, 2);
}

// Overwrites the 72 fixed bytes in place, which suits fields such as state and sizes. A change to
// the length of a part must go through _rewrite_part, because the parts behind these bytes are not
// moved here.
int32 dt_save_task_to_file(DT_TASK *task) {
  if (task == nullptr || task->_record == nullptr) return INVALID_ARGUMENT;
  if (task->_change_flags == 0) return SUCCESS;
  if (task->_store_offset < DT_STORE_RECORDS_OFFSET) return DT_RECORD_MISMATCH;
  if (_open() != SUCCESS) return -1;
  _interrupt_busy();
  uint8 head[DT_STORE_RECORD_HEADER + ECM_TASK_RECORD_BYTES];
  int32 ret = _check_owned(task, head);
  if (ret != SUCCESS) return ret;
  uint8 rec[ECM_TASK_RECORD_BYTES];
  dt_record_encode(task->_record, rec);
  ret = _write_exact(g.fd, uint64(task->_store_offset) + DT_STORE_RECORD_HEADER, rec, ECM_TASK_RECORD_BYTES);
  if (ret != SUCCESS) return ret;
  // Cleared after the write succeeded, so a failed save is tried again by the next one.
  task->_change_flags = 0;
  return SUCCESS;
}

void dt_begin_store_save_pass(void) { ++g.pass_depth; }

int32 dt_end_store_save_pass(void) {
  // Passes may nest, and the sync happens when the outermost one ends. An end without a begin does
  // nothing.
  if (g.pass_depth == 0 || --g.pass_depth > 0) return SUCCESS;
  return _sync_pass_writes();
}

namespace {

// n bytes at off from the read-ahead, read in large pieces: the load takes every record in file
// order, and a read per record costs more than the record. Short when the file ends first.
int32 _read_ahead_fill(uint64 off, uint32 n, const uint8 **out) {
  constexpr uint32 kPiece = 256 * 1024;
  // A record larger than the usual piece gets a buffer of its own size.
  const uint32 want = n > kPiece ? n : kPiece;
  if (g.ahead_cap < want) {
    g.ahead.reset(new uint8[want]);
    g.ahead_cap = want;
  }
  uint32 got = 0;
  // Emptied before the read, so a failure cannot leave the old range describing overwritten bytes.
  g.ahead_len = 0;
  int32 ret = sd_pread(g.fd, g.ahead.get(), want, off, &got);
  if (ret != SUCCESS) return sd_pass_err(ret);
  g.ahead_at = off;
  g.ahead_len = got;
  if (got < n) return DT_STORE_SHORT_READ;
  *out = g.ahead.get();
  return SUCCESS;
}

// Called twice for every record: the piece in hand answers without a call.
inline int32 _read_ahead(uint64 off, uint32 n, const uint8 **out) {
  // The whole range must be in the piece. With 262144 bytes held from 1000, the piece ends at
  // 263144, so 72 bytes at 263100 trigger a new read that starts at 263100. A refill reuses the
  // buffer, so pointers from earlier calls must not be used after it.
  if (off < g.ahead_at || off + n > g.ahead_at + g.ahead_len) return _read_ahead_fill(off, n, out);
  *out = g.ahead.get() + (off - g.ahead_at);
  return SUCCESS;
}

}  // namespace

// The pass stamps its access when it opens the store and when it ends, not at every record: a
// clock read per record cost about a twentieth of a large store's load.
DT_TASK *dt_read_task_from_file(DT_TASK *task, ECM_TASK_RECORD *record) {
  if (g.fd < 0 && _open() != SUCCESS) return nullptr;
  for (;;) {
    uint32 pos = g.append_pos;
    const uint8 *head = nullptr;
    if (_read_ahead(pos, DT_STORE_RECORD_HEADER, &head) != SUCCESS) {
      _end_pass();
      return nullptr;
    }
    // Both values are taken before the second read, which may refill the buffer and move head.
    uint16 valid = dt_get_le16(head);
    uint32 len = dt_get_le32(head + 4);
    // The length must hold at least the 72 fixed bytes, for deleted records too, because the step
    // to the next record depends on it.
    bool damaged = valid > 1 || len > DT_STORE_MAX_RECORD_LEN || len < ECM_TASK_RECORD_BYTES;
    // A record that runs past the end of the file reads short.
    bool cut_final = !damaged && _read_ahead(pos, DT_STORE_RECORD_HEADER + len, &head) != SUCCESS;
    // Every field is decoded, so the record needs no clearing first.
    ECM_TASK_RECORD &r = *record;
    if (!damaged && !cut_final && valid == 1) {
      dt_record_decode(head + DT_STORE_RECORD_HEADER, &r);
      damaged = !_live_record_sound(&r, len);
    }
    if (damaged || cut_final) {
      // What follows an unusable record cannot be trusted; cutting it keeps the next check and the
      // next append in agreement with what was loaded.
      _cut_store(pos, damaged);
      _end_pass();
      return nullptr;
    }
    if (valid == 0) {
      g.append_pos = pos + DT_STORE_RECORD_HEADER + len;
      ++g.deleted_count;
      continue;
    }
    // Only the 72-byte record stands behind this pointer, whatever the stored word says. With the
    // flag left on, _rewrite_part would treat it as a full info and reach past its end.
    r._type_word &= static_cast<uint16>(~DT_FLAG_IN_MEMORY);
    uint32 changes = 0;
    _correct_state(&r, &changes);
    *task = DT_TASK{};
    task->_record = record;
    // Carries the corrected state to the next dt_save_task_to_file, which writes nothing while the
    // flags are 0.
    task->_change_flags = changes;
    task->_store_offset = pos;
    g.append_pos = pos + DT_STORE_RECORD_HEADER + len;
    return task;
  }
}

// Uses the store's own task and record, so the caller must copy what it needs before the next
// call.
DT_TASK *dt_get_task_from_file(void) { return dt_read_task_from_file(&g.image, &g.record); }

// Compares the file with the tasks in memory in both directions: each live record must belong to a
// task in the map that points back to it, and their number must equal task_num, which reveals
// tasks without a record.
int32 dt_check_task_file(uint32 task_num) {
  if (_open() != SUCCESS) return -1;
  _interrupt_busy();
  uint64 size = 0;
  int32 ret = sd_filesize(g.fd, &size);
  if (ret != SUCCESS) return sd_pass_err(ret);
  uint32 live = 0;
  // The file is read in large pieces: every save pass checks it whole.
  std::vector<uint8> chunk(65536);
  uint64 chunk_at = 0;
  uint32 chunk_len = 0;
  // A single byte left after the last record ends the walk instead of being read as a header.
  for (uint64 pos = DT_STORE_RECORDS_OFFSET; pos + 1 < size;) {
    uint8 head[DT_STORE_RECORD_HEADER + 4];
    // The four bytes after the header are the task id, so a header alone is not enough. A piece
    // that ends inside them is replaced by one starting at this record.
    if (pos < chunk_at || pos + sizeof head > chunk_at + chunk_len) {
      chunk_at = pos;
      chunk_len = 0;
      if (sd_pread(g.fd, chunk.data(), uint32(chunk.size()), pos, &chunk_len) != SUCCESS) return DT_STORE_SHORT_READ;
      if (chunk_len < sizeof head) return DT_STORE_SHORT_READ;
    }
    memcpy(head, chunk.data() + (pos - chunk_at), sizeof head);
    uint16 valid = dt_get_le16(head);
    uint32 len = dt_get_le32(head + 4);
    if (valid > 1 || len > DT_STORE_MAX_RECORD_LEN) return DT_BAD_RECORD;
    if (valid == 1) {
      DT_TASK *task = dt_get_task_from_map(dt_get_le32(head + DT_STORE_RECORD_HEADER));
      if (task == nullptr) return DT_TASK_NOT_FOUND;
      // Catches a second live copy of a task, as a rewrite stopped before its last step leaves it:
      // the map knows one offset, and the other copy fails here.
      if (task->_store_offset != pos) return DT_RECORD_MISMATCH;
      ++live;
    }
    pos += DT_STORE_RECORD_HEADER + len;
  }
  return live == task_num ? int32(SUCCESS) : int32(DT_RECORD_MISMATCH);
}

// Copies the header, the order list and the live records to ".tmp" and renames it over the store.
// Records move forward over the gaps, so the offsets held by tasks no longer fit afterwards; the
// append position goes back to the first record, and the store has to be loaded again.
int32 dt_clear_task_file_impl(void) {
  g.busy = 1;
  char tmp[DT_STORE_NAME_BUFFER];
  _sibling(tmp, ".tmp");
  // Asked between steps and before each record, so an access that clears the flag stops the work
  // soon.
  auto still_ours = [] { return g.busy.load() != 0; };
  if (sd_file_exist(tmp)) sd_delete_file(tmp);
  int32 tfd = -1;
  int32 ret = sd_pass_err(sd_open_ex(tmp, O_FS_CREATE | O_FS_RDWR, &tfd));
  uint8 *buf = nullptr;
  // This one buffer first holds the header with the order list and then batches of records, so
  // DT_STORE_RECORDS_OFFSET must stay large enough for one record of the greatest length with its
  // header.
  if (ret == SUCCESS) ret = sd_malloc(DT_STORE_RECORDS_OFFSET, reinterpret_cast<void **>(&buf));
  uint64 size = 0;
  while (ret == SUCCESS && size < DT_STORE_NEW_SIZE) ret = sd_pass_err(sd_enlarge_file(tfd, DT_STORE_NEW_SIZE, &size));
  if (ret == SUCCESS && !still_ours()) ret = DT_STORE_COMPACTION_STOPPED;
  if (ret == SUCCESS && g.fd < 0) {
    int32 fd = -1;
    // Opened without the create flag, unlike _open: a missing store must end the compaction, not
    // be replaced by an empty one.
    ret = sd_open_ex(_store_path(), O_FS_RDWR, &fd) == SUCCESS ? SUCCESS : -1;
    g.fd = fd;
  }
  if (ret == SUCCESS) {
    ret = _read_exact(g.fd, 0, buf, DT_STORE_ORDER_OFFSET);
    uint32 count = ret == SUCCESS ? dt_get_le32(buf + DT_STORE_ORDER_COUNT_OFFSET) : 0;
    if (count > DT_STORE_ORDER_MAX) count = DT_STORE_ORDER_MAX;
    if (ret == SUCCESS && count > 0) ret = _read_exact(g.fd, DT_STORE_ORDER_OFFSET, buf + DT_STORE_ORDER_OFFSET, 4 * count);
    if (ret == SUCCESS) ret = _write_exact(tfd, 0, buf, DT_STORE_ORDER_OFFSET + 4 * count);
  }
  uint64 store_size = 0;
  if (ret == SUCCESS) ret = sd_pass_err(sd_filesize(g.fd, &store_size));
  // Live records are gathered in the header buffer and written a buffer at a time: each write
  // reaches the disk before it returns, so one write per record would be one flush per record.
  uint64 out = DT_STORE_RECORDS_OFFSET;
  uint32 fill = 0;
  for (uint64 pos = DT_STORE_RECORDS_OFFSET; ret == SUCCESS && pos + 1 < store_size;) {
    if (!still_ours()) {
      ret = DT_STORE_COMPACTION_STOPPED;
      break;
    }
    uint8 head[DT_STORE_RECORD_HEADER];
    uint32 got = 0;
    ret = sd_pass_err(sd_pread(g.fd, head, DT_STORE_RECORD_HEADER, pos, &got));
    if (ret != SUCCESS || got == 0) break;
    if (got < DT_STORE_RECORD_HEADER) {
      ret = DT_STORE_SHORT_READ;
      break;
    }
    uint16 valid = dt_get_le16(head);
    uint32 len = dt_get_le32(head + 4);
    if (valid > 1 || len > DT_STORE_MAX_RECORD_LEN) {
      ret = DT_BAD_RECORD;
      break;
    }
    if (valid == 1) {
      // If the buffer held 1000 bytes with 900 filled, a record of 145 would not fit: the 900 are
      // written at out, out moves on by 900, and the record starts the buffer again at 0.
      if (fill + DT_STORE_RECORD_HEADER + len > DT_STORE_RECORDS_OFFSET) {
        ret = _write_exact(tfd, out, buf, fill);
        out += fill;
        fill = 0;
      }
      if (ret == SUCCESS) ret = _read_exact(g.fd, pos, buf + fill, DT_STORE_RECORD_HEADER + len);
      fill += DT_STORE_RECORD_HEADER + len;
    }
    pos += DT_STORE_RECORD_HEADER + len;
  }
  if (ret == SUCCESS && fill > 0) ret = _write_exact(tfd, out, buf, fill);
  sd_free(buf);
  if (tfd >= 0) sd_close_ex(tfd);
  // The last chance to give up before the store itself is touched.
  if (ret == SUCCESS && !still_ours()) ret = DT_STORE_COMPACTION_STOPPED;
  // The store is unchanged at this point. The temporary stays behind and is deleted by the next
  // compaction or by _make_new_store.
  if (ret != SUCCESS) {
    g.busy = 0;
    return ret;
  }
  // The open handle refers to the old file, so it is closed before the rename and the new file is
  // opened after it.
  _close_handle();
  ret = sd_pass_err(sd_replace_file(tmp, _store_path()));
  g.append_pos = DT_STORE_RECORDS_OFFSET;
  g.running_ids_read = false;
  if (ret == SUCCESS) ret = _open();
  if (ret == SUCCESS) g.need_clear_up = 0;
  g.busy = 0;
  return ret;
}

const char *dt_get_task_file_path_from_file(DT_TASK *task) {
  return _read_text(task, P_PATH, g.path_buf, sizeof g.path_buf);
}

const char *dt_get_task_file_name_from_file(DT_TASK *task) {
  return _read_text(task, P_NAME, g.name_buf, sizeof g.name_buf);
}

const char *dt_get_task_url_from_file(DT_TASK *task) {
  // For BT the URL slot holds the seed path, which dt_get_task_seed_file_from_file returns.
  if (dt_record_type(task->_record) == ECM_TASK_BT) return nullptr;
  return _read_text(task, P_URL, g.url_buf, sizeof g.url_buf);
}

const char *dt_get_task_ref_url_from_file(DT_TASK *task) {
  if (!(task->_record->_type_word & DT_FLAG_REF_URL) || dt_record_type(task->_record) == ECM_TASK_BT) return nullptr;
  return _read_text(task, P_REF, g.ref_buf, sizeof g.ref_buf);
}

const char *dt_get_task_seed_file_from_file(DT_TASK *task) {
  if (dt_record_type(task->_record) != ECM_TASK_BT) return nullptr;
  return _read_text(task, P_URL, g.seed_buf, sizeof g.seed_buf);
}

const uint8 *dt_get_task_tcid_from_file(DT_TASK *task) {
  if (!(task->_record->_type_word & DT_FLAG_TCID) || dt_record_type(task->_record) == ECM_TASK_BT) return nullptr;
  if (_open() != SUCCESS) return nullptr;
  Layout l;
  _layout(task->_record, &l);
  if (_read_exact(g.fd, uint64(task->_store_offset) + DT_STORE_RECORD_HEADER + l.off[P_TCID], g.tcid_buf, 20) != SUCCESS) {
    return nullptr;
  }
  return g.tcid_buf;
}

int32 dt_get_p2sp_task_user_data_from_file(DT_TASK *task, uint8 *buffer, uint32 *length) {
  return _read_user_data(task, buffer, length);
}

int32 dt_get_bt_task_user_data_from_file(DT_TASK *task, uint8 *buffer, uint32 *length) {
  return _read_user_data(task, buffer, length);
}

// Returns a new array of _url_len numbers that the caller must give back through
// dt_release_task_bt_need_dl_file_index_array. Null stands for a wrong type, an empty list or a
// failure.
uint16 *dt_get_task_bt_need_dl_file_index_array(DT_TASK *task) {
  if (dt_record_type(task->_record) != ECM_TASK_BT || task->_record->_url_len == 0) return nullptr;
  if (_open() != SUCCESS) return nullptr;
  _interrupt_busy();
  Layout l;
  _layout(task->_record, &l);
  uint32 count = task->_record->_url_len;
  uint8 *raw = nullptr;
  uint16 *array = nullptr;
  if (sd_malloc(2 * count, reinterpret_cast<void **>(&raw)) != SUCCESS) return nullptr;
  // The array is allocated after the read succeeded, so it is still null when the read fails.
  if (_read_exact(g.fd, uint64(task->_store_offset) + DT_STORE_RECORD_HEADER + l.off[P_INDEX], raw, 2 * count) == SUCCESS &&
      sd_malloc(2 * count, reinterpret_cast<void **>(&array)) == SUCCESS) {
    for (uint32 i = 0; i < count; ++i) array[i] = dt_get_le16(raw + 2 * i);
  }
  sd_free(raw);
  return array;
}

void dt_release_task_bt_need_dl_file_index_array(uint16 *array) { sd_free(array); }

const DT_BT_SUB_FILE *dt_get_task_bt_sub_file_from_file(DT_TASK *task, uint32 index) {
  if (dt_record_type(task->_record) != ECM_TASK_BT || index >= task->_record->_url_len) return nullptr;
  if (_open() != SUCCESS) return nullptr;
  _interrupt_busy();
  Layout l;
  _layout(task->_record, &l);
  uint8 raw[DT_BT_SUB_FILE_BYTES];
  // Entries have a fixed size, so index 2 lies two entries after the start of the sub-file part,
  // with no need to read those before it.
  uint64 at = uint64(task->_store_offset) + DT_STORE_RECORD_HEADER + l.off[P_SUB] + DT_BT_SUB_FILE_BYTES * index;
  if (_read_exact(g.fd, at, raw, sizeof raw) != SUCCESS) return nullptr;
  dt_bt_sub_file_decode(raw, &g.sub_buf);
  return &g.sub_buf;
}

int32 dt_save_p2sp_task_tcid_to_file(DT_TASK *task, const uint8 tcid[20]) {
  if (tcid == nullptr) return INVALID_ARGUMENT;
  return _rewrite_part(task, P_TCID, tcid, 20);
}

// The length does not include a terminator, and the text need not have one.
int32 dt_save_p2sp_task_path_to_file(DT_TASK *task, const char *path, uint32 length) {
  return _rewrite_part(task, P_PATH, reinterpret_cast<const uint8 *>(path), length);
}

int32 dt_save_p2sp_task_name_to_file(DT_TASK *task, const char *name, uint32 length) {
  return _rewrite_part(task, P_NAME, reinterpret_cast<const uint8 *>(name), length);
}

int32 dt_save_bt_task_name_to_file(DT_TASK *task, const char *name, uint32 length) {
  return _rewrite_part(task, P_NAME, reinterpret_cast<const uint8 *>(name), length);
}

int32 dt_save_p2sp_task_user_data_to_file(DT_TASK *task, const uint8 *block, uint32 length) {
  return _rewrite_part(task, P_USER, block, length);
}

int32 dt_save_bt_task_user_data_to_file(DT_TASK *task, const uint8 *block, uint32 length) {
  return _rewrite_part(task, P_USER, block, length);
}

// One entry can be overwritten in place because its size is fixed and no other part moves. The
// owner check matters here, since the position is computed from the record in memory.
int32 dt_set_task_bt_sub_file_to_file(DT_TASK *task, uint32 index, const DT_BT_SUB_FILE *sub) {
  if (task == nullptr || task->_record == nullptr || sub == nullptr) return INVALID_ARGUMENT;
  if (dt_record_type(task->_record) != ECM_TASK_BT || index >= task->_record->_url_len) return INVALID_ARGUMENT;
  if (task->_store_offset < DT_STORE_RECORDS_OFFSET) return DT_RECORD_MISMATCH;
  if (_open() != SUCCESS) return -1;
  _interrupt_busy();
  uint8 head[DT_STORE_RECORD_HEADER + ECM_TASK_RECORD_BYTES];
  int32 ret = _check_owned(task, head);
  if (ret != SUCCESS) return ret;
  Layout l;
  _layout(task->_record, &l);
  uint8 raw[DT_BT_SUB_FILE_BYTES];
  dt_bt_sub_file_encode(sub, raw);
  uint64 at = uint64(task->_store_offset) + DT_STORE_RECORD_HEADER + l.off[P_SUB] + DT_BT_SUB_FILE_BYTES * index;
  return _write_exact(g.fd, at, raw, sizeof raw);
}
