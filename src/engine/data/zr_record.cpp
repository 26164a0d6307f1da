// Resume record codec and its crash-safe save.
#include "engine/data/zr_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/data/block_check.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"

namespace {

// Bounded output cursor. The first write that does not fit clears ok, and every later one is then
// refused, so zr_record_encode can write all fields and test ok once at the end.
struct Writer {
  uint8 *at;
  uint8 *end;
  bool ok;
  void bytes(const void *p, uint32 n) {
    if (!ok || uint64(end - at) < n) {
      ok = false;
      return;
    }
    if (n) memcpy(at, p, n);
    at += n;
  }
  void u8(uint8 v) { bytes(&v, 1); }
  // Shifts put the low byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02
  // 01.
  void u32(uint32 v) {
    uint8 b[4] = {uint8(v), uint8(v >> 8), uint8(v >> 16), uint8(v >> 24)};
    bytes(b, 4);
  }
  void u64(uint64 v) {
    u32(uint32(v));
    u32(uint32(v >> 32));
  }
};

// Counterpart of Writer. After a failed read ok stays false and the integer readers return 0, so a
// caller must test ok before it relies on a value for which 0 would be acceptable.
struct Reader {
  const uint8 *at;
  const uint8 *end;
  bool ok;
  uint64 left() const { return uint64(end - at); }
  bool bytes(void *p, uint64 n) {
    if (!ok || left() < n) return ok = false;
    if (n) memcpy(p, at, n);
    at += n;
    return true;
  }
  uint8 u8() {
    uint8 v = 0;
    bytes(&v, 1);
    return v;
  }
  uint32 u32() {
    uint8 b[4] = {};
    bytes(b, 4);
    return uint32(b[0]) | uint32(b[1]) << 8 | uint32(b[2]) << 16 | uint32(b[3]) << 24;
  }
  uint64 u64() {
    // The low half needs its own statement: the operands of | have no fixed order, so two u32()
    // calls in one expression could swap the halves.
    uint64 lo = u32();
    return lo | uint64(u32()) << 32;
  }
};

bool ends_with_zr(const char *name, size_t len) {
  return len >= 3 && memcmp(name + len - 3, ".zr", 3) == 0;
}

uint32 block_count_of(uint64 file_size) {
  BLOCK_GEOMETRY geo;
  block_geometry_set(&geo, file_size);
  return block_geometry_block_num(&geo);
}

// Zero bytes succeed and leave *p alone, so callers pass a null pointer in. The limit is tested on
// the 64-bit size, before the cast to uint32.
bool alloc_array(void **p, uint64 bytes) {
  if (bytes == 0) return true;
  if (bytes > ZR_RECORD_FILE_MAX) return false;
  return sd_malloc(uint32(bytes), p) == SUCCESS;
}

// Reads the fields in the order zr_record_encode writes them, skipping those an older version
// lacks: the bitmap starts at version 4, the unit size at 5. On failure, arrays already allocated
// stay in rec for zr_record_decode to free.
bool decode_fields(Reader &r, ZR_RECORD *rec) {
  rec->_version = r.u32();
  if (!r.ok || rec->_version < 3 || rec->_version > ZR_RECORD_VERSION_BLOCK) return false;
  rec->_unit_size = rec->_version >= 5 ? r.u32() : ZR_OLD_UNIT_SIZE;
  if (rec->_unit_size == 0) return false;
  rec->_file_size = r.u64();
  rec->_zr_flag = r.u8() ? 1 : 0;
  rec->_name_len = r.u32();
  if (!r.ok || rec->_name_len > ZR_NAME_READ_MAX || !r.bytes(rec->_name, rec->_name_len)) return false;
  rec->_name[rec->_name_len] = '\0';
  // strlen catches a zero byte inside the name: 8 stored bytes with a zero at index 3 measure 3
  // and are refused. An empty name is accepted.
  if (rec->_name_len && (strlen(rec->_name) != rec->_name_len ||
                         zr_check_final_name(rec->_name, rec->_zr_flag) != SUCCESS))
    return false;
  rec->_origin_url_len = r.u32();
  if (!r.ok || rec->_origin_url_len > ZR_URL_MAX || !r.bytes(rec->_origin_url, rec->_origin_url_len))
    return false;
  rec->_origin_url[rec->_origin_url_len] = '\0';
  rec->_ref_url_len = r.u32();
  if (!r.ok || rec->_ref_url_len > ZR_URL_MAX || !r.bytes(rec->_ref_url, rec->_ref_url_len))
    return false;
  rec->_ref_url[rec->_ref_url_len] = '\0';
  rec->_block_size = r.u32();
  if (r.u32() != ZR_CID_LENGTH || !r.ok) return false;
  rec->_cid_valid = r.u32();
  if (rec->_cid_valid == 1 && !r.bytes(rec->_cid, ZR_CID_LENGTH)) return false;
  rec->_range_num = r.u32();
  // Each range takes 8 bytes, so a damaged count is refused before memory is asked for. The
  // product must be 64-bit: 0x20000000 * 8 would wrap to 0 in 32 bits.
  if (!r.ok || uint64(rec->_range_num) * 8 > r.left()) return false;
  void *mem = nullptr;
  if (!alloc_array(&mem, uint64(rec->_range_num) * sizeof(RANGE))) return false;
  rec->_ranges = static_cast<RANGE *>(mem);
  for (uint32 i = 0; i < rec->_range_num; ++i) {
    rec->_ranges[i]._index = r.u32();
    rec->_ranges[i]._num = r.u32();
  }
  if (rec->_version >= 4) {
    rec->_bitmap_flag = r.u32();
    if (!r.ok) return false;
    if (rec->_bitmap_flag == 1) {
      rec->_bitmap_len = r.u32();
      // One bit per block, rounded up to whole bytes: 9 blocks need (9 + 7) / 8 = 2.
      if (!r.ok || rec->_bitmap_len != (block_count_of(rec->_file_size) + 7) / 8 ||
          rec->_bitmap_len > r.left())
        return false;
      mem = nullptr;
      if (!alloc_array(&mem, rec->_bitmap_len)) return false;
      rec->_bitmap = static_cast<uint8 *>(mem);
      if (!r.bytes(rec->_bitmap, rec->_bitmap_len)) return false;
    }
  }
  if (rec->_version == ZR_RECORD_VERSION_BLOCK) {
    rec->_write_mode = r.u32();
    if (!r.ok) return false;
    if (rec->_write_mode == 1) {
      rec->_slot_num = r.u32();
      rec->_used_num = r.u32();
      // The two reserved words are read only to move past them; their values are not checked.
      r.u32();
      r.u32();
      if (!r.ok || rec->_slot_num != block_count_of(rec->_file_size) ||
          rec->_used_num > rec->_slot_num || uint64(rec->_slot_num) * 8 > r.left())
        return false;
      mem = nullptr;
      if (!alloc_array(&mem, uint64(rec->_slot_num) * sizeof(ZR_SLOT))) return false;
      rec->_slots = static_cast<ZR_SLOT *>(mem);
      for (uint32 i = 0; i < rec->_slot_num; ++i) {
        rec->_slots[i]._block_no = r.u32();
        rec->_slots[i]._used = r.u32();
      }
    }
  }
  return r.ok;
}

}  // namespace

// Overwrites the array pointers without freeing them, so a record that holds arrays must go
// through zr_record_uninit instead.
int32 zr_record_init(ZR_RECORD *rec) {
  if (!rec) return INVALID_ARGUMENT;
  memset(rec, 0, sizeof(*rec));
  return SUCCESS;
}

int32 zr_record_uninit(ZR_RECORD *rec) {
  if (!rec) return INVALID_ARGUMENT;
  if (rec->_ranges) sd_free(rec->_ranges);
  if (rec->_bitmap) sd_free(rec->_bitmap);
  if (rec->_slots) sd_free(rec->_slots);
  return zr_record_init(rec);
}

// Decoding calls this too, so a stored name longer than ZR_NAME_WRITE_MAX is refused even when it
// is within ZR_NAME_READ_MAX.
int32 zr_check_final_name(const char *name, BOOL zr_flag) {
  if (!name) return ZR_BAD_NAME;
  size_t len = strlen(name);
  if (!sd_is_file_name_valid(name)) return ZR_BAD_NAME;
  // A name without ".zr" is a finished file: never a record's to name.
  if (!zr_flag || !ends_with_zr(name, len) || len == 3) return ZR_BAD_NAME;
  return len > ZR_NAME_WRITE_MAX ? int32(ZR_BAD_NAME) : int32(SUCCESS);
}

// Must follow zr_record_encode field by field. The fixed fields take 49 bytes, and block write
// mode adds 20 plus 8 for each slot. 0 means a null record or one above the file limit.
uint32 zr_record_encoded_size(const ZR_RECORD *rec) {
  if (!rec) return 0;
  uint64 n = 4 + 4 + 8 + 1 + 4 + rec->_name_len + 4 + rec->_origin_url_len + 4 + rec->_ref_url_len +
             4 + 4 + 4 + (rec->_cid_valid == 1 ? uint64(ZR_CID_LENGTH) : 0) + 4 + uint64(rec->_range_num) * 8 +
             4 + (rec->_bitmap_flag == 1 ? 4 + uint64(rec->_bitmap_len) : 0);
  if (rec->_write_mode == 1) n += 4 + 16 + uint64(rec->_slot_num) * 8;
  return n > ZR_RECORD_FILE_MAX ? 0 : uint32(n);
}

// If out is too small it may be partly filled, while written keeps its old value.
int32 zr_record_encode(const ZR_RECORD *rec, uint8 *out, uint32 size, uint32 *written) {
  if (!rec || !out || !written) return INVALID_ARGUMENT;
  if (rec->_name_len > ZR_NAME_WRITE_MAX || rec->_origin_url_len > ZR_URL_MAX ||
      rec->_ref_url_len > ZR_URL_MAX)
    return ZR_BAD_NAME;
  Writer w = {out, out + size, true};
  // The write mode alone picks the version, and with it whether a reader looks for the slot table.
  w.u32(rec->_write_mode == 1 ? ZR_RECORD_VERSION_BLOCK : ZR_RECORD_VERSION_RANGE);
  w.u32(rec->_unit_size);
  w.u64(rec->_file_size);
  w.u8(rec->_zr_flag ? 1 : 0);
  w.u32(rec->_name_len);
  w.bytes(rec->_name, rec->_name_len);
  w.u32(rec->_origin_url_len);
  w.bytes(rec->_origin_url, rec->_origin_url_len);
  w.u32(rec->_ref_url_len);
  w.bytes(rec->_ref_url, rec->_ref_url_len);
  w.u32(rec->_block_size);
  w.u32(ZR_CID_LENGTH);
  w.u32(rec->_cid_valid == 1 ? 1 : 0);
  if (rec->_cid_valid == 1) w.bytes(rec->_cid, ZR_CID_LENGTH);
  w.u32(rec->_range_num);
  for (uint32 i = 0; i < rec->_range_num; ++i) {
    w.u32(rec->_ranges[i]._index);
    w.u32(rec->_ranges[i]._num);
  }
  w.u32(rec->_bitmap_flag == 1 ? 1 : 0);
  if (rec->_bitmap_flag == 1) {
    w.u32(rec->_bitmap_len);
    w.bytes(rec->_bitmap, rec->_bitmap_len);
  }
  if (rec->_write_mode == 1) {
    w.u32(1);
    w.u32(rec->_slot_num);
    w.u32(rec->_used_num);
    w.u32(ZR_SLOT_RESERVED);
    w.u32(ZR_SLOT_RESERVED);
    for (uint32 i = 0; i < rec->_slot_num; ++i) {
      w.u32(rec->_slots[i]._block_no);
      w.u32(rec->_slots[i]._used);
    }
  }
  if (!w.ok) return BUFFER_TOO_SHORT;
  *written = uint32(w.at - out);
  return SUCCESS;
}

// Starts by clearing rec, so it must not own arrays on entry. On 1 the caller owns the arrays and
// frees them with zr_record_uninit; on 0 rec is left empty.
int32 zr_record_decode(const uint8 *data, uint32 length, ZR_RECORD *rec) {
  if (!data || !rec) return 0;
  zr_record_init(rec);
  Reader r = {data, data + length, true};
  if (decode_fields(r, rec)) {
    // A used slot must name a block of the file, and each block at most once.
    bool ok = true;
    uint32 used = 0;
    for (uint32 i = 0; ok && i < rec->_slot_num; ++i) {
      if (!rec->_slots[i]._used) continue;
      ++used;
      if (rec->_slots[i]._block_no >= rec->_slot_num) ok = false;
      for (uint32 j = 0; ok && j < i; ++j)
        if (rec->_slots[j]._used && rec->_slots[j]._block_no == rec->_slots[i]._block_no) ok = false;
    }
    // The stored count must agree with the slots actually marked used.
    if (ok && used == rec->_used_num) return 1;
  }
  zr_record_uninit(rec);
  return 0;
}

int32 zr_record_load(const char *path, ZR_RECORD *rec) {
  if (!path || !rec) return 0;
  zr_record_init(rec);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  int32 answer = 0;
  // The size is checked before it is narrowed to uint32 and used for the allocation.
  if (fstat(fd, &st) == 0 && st.st_size > 0 && uint64(st.st_size) <= ZR_RECORD_FILE_MAX) {
    void *mem = nullptr;
    uint32 size = uint32(st.st_size);
    if (sd_malloc(size, &mem) == SUCCESS) {
      uint32 got = 0;
      // A file that became shorter after fstat gives fewer bytes and is not decoded.
      if (sd_pread(fd, mem, size, 0, &got) == SUCCESS && got == size)
        answer = zr_record_decode(static_cast<uint8 *>(mem), size, rec);
      sd_free(mem);
    }
  }
  ::close(fd);
  return answer;
}

// Converts the record's units to the current ones, rounding inward so that a partly covered unit
// is not claimed. With a recorded unit of 4 bytes and a current one of 10, index 1 and count 5
// cover bytes 4 to 23: from = 13 / 10 = 1, to = 24 / 10 = 2, leaving unit 1.
int32 zr_record_unit_ranges(const ZR_RECORD *rec, RANGE_LIST *units) {
  if (!rec || !units) return INVALID_ARGUMENT;
  const uint64 unit = get_data_unit_size();
  // Rounded up, since the file's last unit may be partial: 25 bytes in units of 10 end at 3.
  const uint64 last_end = rec->_file_size ? (rec->_file_size + unit - 1) / unit : 0;
  for (uint32 i = 0; i < rec->_range_num; ++i) {
    uint64 from = (uint64(rec->_ranges[i]._index) * rec->_unit_size + unit - 1) / unit;
    uint64 to = (uint64(rec->_ranges[i]._index) + rec->_ranges[i]._num) * rec->_unit_size / unit;
    if (rec->_file_size) {
      if (from >= last_end) continue;
      if (to > last_end) to = last_end;
    }
    // A range that covers no whole unit ends with to <= from. The limit is checked before the
    // values are cut to uint32.
    if (to <= from || to > RANGE_UNIT_LIMIT) continue;
    RANGE r = {uint32(from), uint32(to - from)};
    int32 ret = range_list_add_range(units, &r, nullptr, nullptr);
    if (ret != SUCCESS) return sd_pass_err(ret);
  }
  return SUCCESS;
}

// Writes everything to a temporary beside the record and replaces path only after a complete write
// and close, so a failure before that leaves the former record in place. Returns 1 or 0, not an
// error code.
int32 zr_record_save(const char *path, const uint8 *data, uint32 length) {
  if (!path || (!data && length)) return 0;
  std::string tmp = std::string(path) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  // A temporary left by another umask or an older build must not keep wider rights.
  bool ok = fchmod(fd, 0600) == 0;
  // pwrite may store only part of the data, so the loop goes on from done. An interrupted call
  // repeats at the same offset, and a result of 0 counts as failure, which keeps the loop from
  // spinning.
  for (uint32 done = 0; ok && done < length;) {
    ssize_t n = ::pwrite(fd, data + done, length - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += uint32(n);
  }
  // close stands first so that the descriptor is released even after a failed write; its own error
  // also stops the replacement.
  ok = (::close(fd) == 0) && ok;
  return ok && sd_replace_file(tmp.c_str(), path) == SUCCESS ? 1 : 0;
}

int32 zr_record_delete(const char *path) {
  if (!path) return INVALID_ARGUMENT;
  // An interrupted or failed save can leave this file behind. Usually there is none, so the result
  // of removing it is ignored.
  std::string tmp = std::string(path) + ".tmp";
  ::unlink(tmp.c_str());
  // A record that is already gone counts as deleted.
  return ::unlink(path) == 0 || errno == ENOENT ? SUCCESS : errno;
}
