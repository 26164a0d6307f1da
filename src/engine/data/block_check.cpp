// Block geometry, the BCID table, and the SHA-1 work behind block verification and content ids.
#include "engine/data/block_check.h"

#include <strings.h>

#include <cstring>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "platform/codec/sd_sha1.h"
#include "platform/text/sd_utility.h"

namespace {

// Cuts a file into blocks, tracks which of them are verified, and hashes file samples or block
// hashes into content ids. block_geometry_set fixes the block size, from which the other geometry
// functions derive units and bytes. A BCID_INFO goes from bcid_info_init through bcid_info_resize
// to the per-block calls and ends in bcid_info_uninit; the GCID needs each of its blocks verified.
// The sampled CID doesn't use that table and reads its spans through a callback. Range ends are
// 64-bit so that index plus count can't wrap.
uint64 range_end(const RANGE &r) { return uint64(r._index) + r._num; }

void free_table_arrays(BCID_INFO *table) {
  if (table->_bcid_buffer) sd_free(table->_bcid_buffer);
  if (table->_bcid_bitmap) sd_free(table->_bcid_bitmap);
  table->_bcid_buffer = nullptr;
  table->_bcid_bitmap = nullptr;
}

uint32 bitmap_bytes(uint32 block_num) { return (block_num + 7) / 8; }

}  // namespace

// Doubles the size until 512 blocks cover the file. At 200 MiB, 256 KiB blocks reach 128 MiB and
// 512 KiB blocks reach 256 MiB, so 512 KiB is chosen, giving 400 blocks. Above 512 MiB the maximum
// applies and the count may pass 512.
uint32 compute_block_size(uint64 file_size) {
  if (file_size == 0) return MIN_BLOCK_SIZE;
  for (uint32 size = MIN_BLOCK_SIZE; size < MAX_BLOCK_SIZE; size *= 2)
    if (uint64(size) * MAX_BLOCK_NUM_AT_SIZE >= file_size) return size;
  return MAX_BLOCK_SIZE;
}

int32 block_geometry_set(BLOCK_GEOMETRY *geo, uint64 file_size) {
  if (!geo) return INVALID_ARGUMENT;
  geo->_file_size = file_size;
  geo->_block_size = compute_block_size(file_size);
  geo->_unit_num_per_block = geo->_block_size / get_data_unit_size();
  return SUCCESS;
}

uint32 block_geometry_block_num(const BLOCK_GEOMETRY *geo) {
  if (!geo || geo->_block_size == 0) return 0;
  // Rounds up: 600000 bytes in blocks of 262144 make 3 blocks, the last one 75712 bytes long.
  return uint32((geo->_file_size + geo->_block_size - 1) / geo->_block_size);
}

uint32 block_byte_length(const BLOCK_GEOMETRY *geo, uint32 block) {
  if (!geo || block >= block_geometry_block_num(geo)) return 0;
  uint64 start = uint64(block) * geo->_block_size;
  uint64 left = geo->_file_size - start;
  return left < geo->_block_size ? uint32(left) : geo->_block_size;
}

int32 to_range(const BLOCK_GEOMETRY *geo, uint32 block, RANGE *range) {
  if (!geo || !range) return INVALID_ARGUMENT;
  range->_index = block * geo->_unit_num_per_block;
  range->_num = compute_unit_num(block_byte_length(geo, block));
  return SUCCESS;
}

// Widens a range to the whole blocks it touches; the result is in units, not block numbers. With
// 16 units per block, units 20 to 39 touch blocks 1 and 2 and give index 16, count 32. A range
// starting past the last block of a known file gives an empty result and still succeeds.
int32 range_to_block_range(const BLOCK_GEOMETRY *geo, const RANGE *range, RANGE *blocks) {
  if (!geo || !range || !blocks || geo->_unit_num_per_block == 0) return INVALID_ARGUMENT;
  *blocks = RANGE{0, 0};
  if (range->_num == 0) return SUCCESS;
  uint32 first = range->_index / geo->_unit_num_per_block;
  uint64 last = (range_end(*range) - 1) / geo->_unit_num_per_block;
  uint32 count = block_geometry_block_num(geo);
  if (count && last >= count) last = count - 1;
  if (first > last) return SUCCESS;
  RANGE head, tail;
  to_range(geo, first, &head);
  to_range(geo, uint32(last), &tail);
  blocks->_index = head._index;
  blocks->_num = uint32(range_end(tail) - head._index);
  return SUCCESS;
}

// Overwrites the array pointers without freeing them, so a table that holds arrays needs
// bcid_info_uninit first.
int32 bcid_info_init(BCID_INFO *table) {
  if (!table) return INVALID_ARGUMENT;
  *table = BCID_INFO{};
  return SUCCESS;
}

int32 bcid_info_uninit(BCID_INFO *table) {
  if (!table) return INVALID_ARGUMENT;
  free_table_arrays(table);
  table->_bcid_num = 0;
  return SUCCESS;
}

int32 bcid_info_resize(BCID_INFO *table, uint32 block_num) {
  if (!table || block_num == 0) return INVALID_ARGUMENT;
  if (block_num != table->_bcid_num) {
    free_table_arrays(table);
    // Zeroed before allocating, so a failure leaves an empty table and not an old count over
    // missing arrays. The new bitmap starts all unverified, while the hash buffer holds no
    // meaningful bytes until it is filled.
    table->_bcid_num = 0;
  }
  void *mem = nullptr;
  if (!table->_bcid_buffer) {
    if (sd_malloc(block_num * CID_SIZE, &mem) != SUCCESS) return OUT_OF_MEMORY;
    table->_bcid_buffer = static_cast<uint8 *>(mem);
  }
  if (!table->_bcid_bitmap) {
    if (sd_calloc(bitmap_bytes(block_num), &mem) != SUCCESS) {
      free_table_arrays(table);
      return OUT_OF_MEMORY;
    }
    table->_bcid_bitmap = static_cast<uint8 *>(mem);
  }
  table->_bcid_num = block_num;
  return SUCCESS;
}

int32 bcid_info_clear_bitmap(BCID_INFO *table) {
  if (!table) return INVALID_ARGUMENT;
  if (table->_bcid_bitmap) memset(table->_bcid_bitmap, 0, bitmap_bytes(table->_bcid_num));
  return SUCCESS;
}

int32 bcid_info_set_checked(BCID_INFO *table, uint32 block) {
  if (!table || !table->_bcid_bitmap || block >= table->_bcid_num) return BLOCK_BEYOND_TABLE;
  table->_bcid_bitmap[block / 8] |= uint8(1u << (block % 8));
  return SUCCESS;
}

int32 bcid_info_clear_checked(BCID_INFO *table, uint32 block) {
  if (!table || !table->_bcid_bitmap || block >= table->_bcid_num) return BLOCK_BEYOND_TABLE;
  table->_bcid_bitmap[block / 8] &= uint8(~(1u << (block % 8)));
  return SUCCESS;
}

int32 bcid_info_is_checked(const BCID_INFO *table, uint32 block) {
  if (!table || !table->_bcid_bitmap || block >= table->_bcid_num) return 0;
  return (table->_bcid_bitmap[block / 8] >> (block % 8)) & 1;
}

uint32 bcid_info_next_unchecked(const BCID_INFO *table, uint32 from, uint32 end) {
  if (!table || !table->_bcid_bitmap) return from < end ? from : end;
  while (from < end && from < table->_bcid_num) {
    // A sequential download's verified prefix is passed eight blocks a byte.
    if (from % 8 == 0 && from + 8 <= table->_bcid_num && table->_bcid_bitmap[from / 8] == 0xFF) {
      from += 8;
      continue;
    }
    if (!bcid_info_is_checked(table, from)) return from;
    ++from;
  }
  return from < end ? from : end;
}

int32 blockno_is_all_checked(const BCID_INFO *table) {
  // An empty table isn't verified, which also keeps calc_gcid_from_bcid_info from hashing zero
  // blocks.
  if (!table || !table->_bcid_bitmap || table->_bcid_num == 0) return 0;
  for (uint32 i = 0; i < table->_bcid_num; ++i)
    if (!bcid_info_is_checked(table, i)) return 0;
  return 1;
}

int32 file_is_media_file(const char *name) {
  static constexpr const char *kMedia[] = {"asf", "avi", "mp3", "mpeg", "mpga", "rm",  "rmvb",
                                           "wma", "wmp", "wmv", "flv",  "mov",  "mpg", "mkv"};
  if (!name) return 0;
  size_t len = strlen(name);
  const char *dot = static_cast<const char *>(memrchr(name, '.', len));
  if (!dot) return 0;
  size_t suffix_len = len - size_t(dot - name) - 1;
  // This suffix is looked through to the one before it, so "a.rmvb.ZR" is judged by "rmvb". The
  // length comparison below stops "rm" from matching on the first letters of "rmvb".
  if (suffix_len == 2 && strncasecmp(dot + 1, "zr", 2) == 0) {
    const char *inner = static_cast<const char *>(memrchr(name, '.', size_t(dot - name)));
    if (!inner) return 0;
    suffix_len = size_t(dot - inner) - 1;
    dot = inner;
  }
  for (const char *m : kMedia)
    if (strlen(m) == suffix_len && strncasecmp(dot + 1, m, suffix_len) == 0) return 1;
  return 0;
}

int32 compute_3part_range_list(uint64 file_size, RANGE_LIST *ranges) {
  if (!ranges) return INVALID_ARGUMENT;
  uint64 offsets[3];
  uint32 lengths[3];
  uint32 spans = sd_cid_sample_spans(file_size, offsets, lengths);
  for (uint32 i = 0; i < spans; ++i) {
    RANGE r;
    pos_length_to_range(&r, offsets[i], lengths[i], file_size);
    // Adds to whatever the list already holds; after a failure the spans added earlier stay in it.
    int32 ret = range_list_add_range(ranges, &r, nullptr, nullptr);
    if (ret != SUCCESS) return sd_pass_err(ret);
  }
  return SUCCESS;
}

namespace {
int32 read_at_own_offset(void *user, char *data, uint32 length, uint64 pos) {
  uint32 got = 0;
  int32 ret = sd_pread(*static_cast<int32 *>(user), data, length, pos, &got);
  return ret == SUCCESS && got != length ? -1 : ret;
}
}  // namespace

int32 calc_3part_cid_from_file(int32 fd, uint64 file_size, uint8 cid[20], int32 *error) {
  return calc_3part_cid_from_reader(read_at_own_offset, &fd, file_size, cid, error);
}

int32 calc_3part_cid_from_reader(cid_content_reader reader, void *user, uint64 file_size, uint8 cid[20],
                                 int32 *error) {
  if (error) *error = SUCCESS;
  if (!cid || !reader || file_size == 0) {
    if (error) *error = CID_READ_FAILED;
    return 0;
  }
  const uint64 unit = get_data_unit_size();
  uint64 offsets[3];
  uint32 lengths[3];
  uint32 spans = sd_cid_sample_spans(file_size, offsets, lengths);
  SHA1_CTX ctx;
  sha1_initialize(&ctx);
  void *buffer = nullptr;
  uint32 buffer_size = 0;
  int32 failure = SUCCESS;
  for (uint32 i = 0; i < spans && failure == SUCCESS; ++i) {
    // Reads whole units but hashes just the span. With 16384-byte units, a span of 20480 bytes at
    // 20000 is read from 16384 to 49152, and hashing starts 3616 bytes into the buffer. The end is
    // cut to the file size because the last unit may be short.
    uint64 from = offsets[i] / unit * unit;
    uint64 to = (offsets[i] + lengths[i] + unit - 1) / unit * unit;
    if (to > file_size) to = file_size;
    uint32 want = uint32(to - from);
    if (want > buffer_size) {
      if (buffer) sd_free(buffer);
      buffer = nullptr;
      buffer_size = 0;
      if (sd_malloc(want, &buffer) != SUCCESS) {
        failure = CID_OUT_OF_MEMORY;
        break;
      }
      buffer_size = want;
    }
    if (reader(user, static_cast<char *>(buffer), want, from) != SUCCESS) {
      failure = CID_READ_FAILED;
      break;
    }
    sha1_update(&ctx, static_cast<uint8 *>(buffer) + (offsets[i] - from), lengths[i]);
  }
  if (buffer) sd_free(buffer);
  if (error) *error = failure;
  // cid is written on success only, so the caller's bytes stay as they were after a failed read or
  // allocation.
  if (failure != SUCCESS) return 0;
  sha1_finish(&ctx, cid);
  return 1;
}

int32 calc_gcid_from_bcid_info(const BCID_INFO *table, uint8 gcid[20]) {
  if (!gcid || !blockno_is_all_checked(table) || !table->_bcid_buffer) return 0;
  SHA1_CTX ctx;
  sha1_initialize(&ctx);
  sha1_update(&ctx, table->_bcid_buffer, table->_bcid_num * CID_SIZE);
  sha1_finish(&ctx, gcid);
  return 1;
}
