// User-data blocks and their items. Every walk stays inside the bytes it is given: an item whose
// header or data would pass the end ends the walk.
#include "taskman/list/dt_internal.h"

#include <cstring>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_utility.h"

namespace {


// A block starts with the bytes 00 00 FF FF, which read as 0xFFFF0000 in little-endian order, and
// keeps a 16-bit item count at offset 6. A count of zero makes the block invalid, so a new header
// passes only once its first item is counted. Callers subtract header sizes from length with no
// check of their own and rely on the length floor here.
bool _valid_header(const uint8 *block, uint32 length) {
  return block != nullptr && length > 12 && dt_get_le32(block) == 0xFFFF0000u && dt_get_le16(block + 6) != 0;
}

// Calls match on each item wholly inside [items, items + length) until it returns true.
template <typename Match>
const uint8 *_walk(const uint8 *items, uint32 length, Match match) {
  uint32 off = 0;
  // Testing off against length first keeps the unsigned subtraction from wrapping. A null items
  // pointer simply finds nothing.
  while (items != nullptr && off <= length && length - off >= DT_ITEM_HEADER) {
    uint32 dlen = dt_get_le16(items + off + 2);
    // The data length comes from the block itself, so it is checked before match sees the item. It
    // also keeps off from passing length at the step below.
    if (dlen > length - off - DT_ITEM_HEADER) return nullptr;
    if (match(items + off, dt_get_le16(items + off), dlen)) return items + off;
    off += DT_ITEM_HEADER + dlen;
  }
  return nullptr;
}

// An item is found only with at least its type's data.
int32 _find(uint32 type, const uint8 *items, uint32 length, const uint8 *id, const uint8 **out) {
  // For a type without a fixed size this is 0, so an item of that type matches whatever its
  // length. A non-null id narrows the match to items whose data begins with those 4 bytes. When
  // nothing matches, out is left unwritten.
  uint32 need = dt_get_extra_item_size(type);
  const uint8 *hit = _walk(items, length, [&](const uint8 *item, uint32 t, uint32 dlen) {
    if (t != type || dlen < need) return false;
    return id == nullptr || memcmp(item + DT_ITEM_HEADER, id, 4) == 0;
  });
  if (hit == nullptr) return DT_NO_USER_DATA;
  *out = hit;
  return SUCCESS;
}

// The task's block into an sd_malloc buffer with room for extra bytes after it.
int32 _load_block(DT_TASK *task, uint32 extra, uint8 **block, uint32 *length) {
  *block = nullptr;
  *length = 0;
  ECM_TASK_RECORD *r = task->_record;
  uint32 have = (r->_type_word & DT_FLAG_USER_DATA) ? r->_user_data_len : 0;
  // The added byte keeps the request above zero when the task has no data and extra is 0. On
  // success the caller owns the buffer and must release it with sd_free, even if length came back
  // 0. On failure block is null and nothing is left to free.
  int32 ret = sd_malloc(have + extra + 1, reinterpret_cast<void **>(block));
  if (ret != SUCCESS) return ret;
  if (have > 0) {
    uint32 got = have;
    ret = dt_get_task_user_data_impl(task, *block, &got);
    if (ret != SUCCESS) {
      sd_free(*block);
      *block = nullptr;
      return ret;
    }
  }
  *length = have;
  return SUCCESS;
}

}  // namespace

// Data bytes by item type. Zero means the type has no fixed size here, and dt_set_task_extra_item
// refuses such types.
uint32 dt_get_extra_item_size(uint32 type) {
  static constexpr uint32 kSizes[8] = {0, 40, 40, 4, 12, 4, 12, 4};
  return type < 8 ? kSizes[type] : 0;
}

// Unlike the functions below, this takes a bare run of items with no block header. The item at
// items itself can match, so to go on after a hit the caller must pass a pointer beyond that item
// and a length reduced to suit.
int32 dt_get_task_next_extra_item_pos(uint32 type, const uint8 *items, uint32 length, const uint8 **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  return _find(type, items, length, nullptr, out);
}

int32 dt_get_task_extra_item_pos(uint32 type, const uint8 *block, uint32 length, const uint8 **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  if (!_valid_header(block, length)) return DT_NO_USER_DATA;
  return _find(type, block + DT_USER_DATA_HEADER, length - DT_USER_DATA_HEADER, nullptr, out);
}

int32 dt_get_task_extra_res_pos(uint32 type, const uint8 *block, uint32 length, const uint8 **out) {
  if (type != 1 && type != 2) return INVALID_ARGUMENT;
  return dt_get_task_extra_item_pos(type, block, length, out);
}

int32 dt_get_task_quarn_id_pos(const uint8 *block, uint32 length, const uint8 id[4], const uint8 **out) {
  if (out == nullptr || id == nullptr) return INVALID_ARGUMENT;
  if (!_valid_header(block, length)) return DT_NO_USER_DATA;
  return _find(6, block + DT_USER_DATA_HEADER, length - DT_USER_DATA_HEADER, id, out);
}

// Looks only at the first item, which must have type 0 and some data; a type 0 item further on is
// not found. The result points into block, so it lives no longer than the block does.
int32 dt_get_task_common_user_data(const uint8 *block, uint32 length, const uint8 **data, uint32 *data_len) {
  if (data == nullptr || data_len == nullptr) return INVALID_ARGUMENT;
  if (!_valid_header(block, length)) return DT_NO_USER_DATA;
  const uint8 *item = block + DT_USER_DATA_HEADER;
  uint32 dlen = dt_get_le16(item + 2);
  if (dt_get_le16(item) != 0 || dlen == 0 || dlen > length - DT_USER_DATA_HEADER - DT_ITEM_HEADER) return DT_NO_USER_DATA;
  *data = item + DT_ITEM_HEADER;
  *data_len = dlen;
  return SUCCESS;
}

int32 dt_vod_get_download_mode_impl(const uint8 *block, uint32 length, uint32 out[3]) {
  const uint8 *item = nullptr;
  int32 ret = dt_get_task_extra_item_pos(4, block, length, &item);
  if (ret != SUCCESS) return ret;
  // The lookup accepts a type 4 item only with at least 12 bytes of data, which covers these three
  // words.
  for (int i = 0; i < 3; ++i) out[i] = dt_get_le32(item + DT_ITEM_HEADER + 4 * i);
  return SUCCESS;
}

// The stored record's words are read by value; the words that once held pointers are never used.
int32 dt_get_resource_from_user_data_impl(const uint8 *data, uint32 length, EC_RESOURCE_INFO *out) {
  if (data == nullptr || out == nullptr || length < DT_RESOURCE_RECORD_BYTES) return INVALID_ARGUMENT;
  uint32 w[10];
  for (int i = 0; i < 10; ++i) w[i] = dt_get_le32(data + 4 * i);
  memset(out, 0, sizeof *out);
  out->_kind = w[0];
  out->_file_index = static_cast<int32>(w[1]);
  if (w[0] != EC_RESOURCE_SERVER) {
    memcpy(out->_peer._peer_id, data + 8, 16);
    out->_peer._capability = w[6];
    out->_peer._level = w[7];
    out->_peer._ip = w[8];
    // The last word, bytes 36 to 39, holds the two 16-bit ports.
    out->_peer._tcp_port = dt_get_le16(data + 36);
    out->_peer._udp_port = dt_get_le16(data + 38);
    return SUCCESS;
  }
  // The sum is 64-bit because the stored lengths could wrap in 32 bits: 0xFFFFFFFF + 2 would come
  // out as 1 and pass the bound below.
  uint64 strings = uint64(w[4]) + w[6] + w[8];
  if (w[4] == 0 || strings > length - DT_RESOURCE_RECORD_BYTES) return INVALID_ARGUMENT;
  // The strings follow the record back to back with no terminator required, so readers must use
  // the lengths. With lengths 20, 0 and 5, the URL starts at 0, the second pointer is null and the
  // cookie starts at 20.
  const char *at = reinterpret_cast<const char *>(data + DT_RESOURCE_RECORD_BYTES);
  out->_server._unused = w[2];
  out->_server._url = at;
  out->_server._url_len = w[4];
  out->_server._ref_url = w[6] ? at + w[4] : nullptr;
  out->_server._ref_url_len = w[6];
  out->_server._cookie = w[8] ? at + w[4] + w[6] : nullptr;
  out->_server._cookie_len = w[8];
  return SUCCESS;
}

// n counts type 1 and type 2 items together from zero, skipping other types. With items of types
// 1, 4 and 2, n = 1 gives the third item.
int32 dt_get_resource_from_user_data(const uint8 *block, uint32 length, uint32 n, EC_RESOURCE_INFO *out) {
  if (!_valid_header(block, length)) return DT_NO_USER_DATA;
  uint32 seen = 0;
  const uint8 *hit = _walk(block + DT_USER_DATA_HEADER, length - DT_USER_DATA_HEADER,
                           [&](const uint8 *, uint32 t, uint32) { return (t == 1 || t == 2) && seen++ == n; });
  if (hit == nullptr) return DT_NO_USER_DATA;
  // The item's own data length is passed rather than the fixed 40, so that a server's trailing
  // strings are within reach.
  return dt_get_resource_from_user_data_impl(hit + DT_ITEM_HEADER, dt_get_le16(hit + 2), out);
}

int32 dt_add_resource_to_task_impl(DT_TASK *task, const EC_RESOURCE_INFO *resource) {
  if (task == nullptr || resource == nullptr) return INVALID_ARGUMENT;
  if (resource->_kind == EC_RESOURCE_PEER && dt_record_type(task->_record) == ECM_TASK_LAN) return DT_BAD_TASK_TYPE;
  iec_add_task_resource(task->_engine_handle, resource);
  return SUCCESS;
}

int32 dt_add_resource_to_task(DT_TASK *task, const uint8 *block, uint32 length) {
  if (task == nullptr || block == nullptr || length == 0) return SUCCESS;
  // A record that cannot be decoded gives an error other than DT_NO_USER_DATA, so it is skipped
  // and the loop goes on; only running out of items ends it. A resource refused for the task's
  // type is skipped as well, and the result is still SUCCESS.
  for (uint32 n = 0;; ++n) {
    EC_RESOURCE_INFO res;
    int32 ret = dt_get_resource_from_user_data(block, length, n, &res);
    if (ret == DT_NO_USER_DATA) return SUCCESS;
    if (ret == SUCCESS) dt_add_resource_to_task_impl(task, &res);
  }
}

// On entry size is the buffer's capacity. A null or too small buffer gets EM_BUFFER_TOO_SHORT with
// the needed length in size, so a caller can ask first and allocate after.
int32 dt_get_task_user_data_impl(DT_TASK *task, uint8 *buffer, uint32 *size) {
  if (task == nullptr || size == nullptr) return INVALID_ARGUMENT;
  ECM_TASK_RECORD *r = task->_record;
  if (!(r->_type_word & DT_FLAG_USER_DATA) || r->_user_data_len == 0) return DT_NO_USER_DATA;
  if (buffer == nullptr || *size < r->_user_data_len) {
    *size = r->_user_data_len;
    return EM_BUFFER_TOO_SHORT;
  }
  // The casts to the larger task structures are made only under this flag, with the task type
  // choosing which one. Without the flag the data is read from file.
  if (r->_type_word & DT_FLAG_IN_MEMORY) {
    const uint8 *mem = dt_record_type(r) == ECM_TASK_BT ? reinterpret_cast<DT_BT_TASK_INFO *>(r)->_user_data
                                                         : reinterpret_cast<DT_P2SP_TASK_INFO *>(r)->_user_data;
    if (mem == nullptr) return DT_NO_USER_DATA;
    memcpy(buffer, mem, r->_user_data_len);
    *size = r->_user_data_len;
    return SUCCESS;
  }
  return dt_record_type(r) == ECM_TASK_BT ? dt_get_bt_task_user_data_from_file(task, buffer, size)
                                          : dt_get_p2sp_task_user_data_from_file(task, buffer, size);
}

int32 dt_save_task_user_data_to_file(DT_TASK *task, const uint8 *block, uint32 length) {
  if (task == nullptr) return INVALID_ARGUMENT;
  return dt_record_type(task->_record) == ECM_TASK_BT ? dt_save_bt_task_user_data_to_file(task, block, length)
                                                       : dt_save_p2sp_task_user_data_to_file(task, block, length);
}

// A missing item still gives SUCCESS and leaves out as it was, so callers must preset out to tell
// the cases apart. For type 6, out is also input: its first 4 bytes select the item, and the whole
// item then overwrites it.
int32 dt_get_task_extra_item(DT_TASK *task, uint32 type, uint8 *out) {
  if (task == nullptr || out == nullptr) return INVALID_ARGUMENT;
  if (!(task->_record->_type_word & DT_FLAG_USER_DATA)) return DT_NO_USER_DATA;
  uint8 *block = nullptr;
  uint32 length = 0;
  int32 ret = _load_block(task, 0, &block, &length);
  if (ret != SUCCESS) return ret;
  const uint8 *item = nullptr;
  uint32 size = dt_get_extra_item_size(type);
  if (size > 0 && _valid_header(block, length) &&
      _find(type, block + DT_USER_DATA_HEADER, length - DT_USER_DATA_HEADER, type == 6 ? out : nullptr, &item) == SUCCESS) {
    memcpy(out, item + DT_ITEM_HEADER, size);
  }
  sd_free(block);
  return SUCCESS;
}

// Resource items match by kind and second word, then for other kinds than 0 by the 16 bytes from
// the third word; a kind-0 item's strings cannot be given through a 40-byte record.
static bool _same_resource(const uint8 *stored, const uint8 *data) {
  if (memcmp(stored, data, 8) != 0) return false;
  return dt_get_le32(data) == EC_RESOURCE_SERVER || memcmp(stored + 8, data + 8, 16) == 0;
}

// Updates a matching item in place or appends a new one, then saves the whole block. Null data
// changes nothing and returns SUCCESS; it does not remove an item.
int32 dt_set_task_extra_item(DT_TASK *task, uint32 type, const uint8 *data) {
  if (task == nullptr) return INVALID_ARGUMENT;
  uint32 size = dt_get_extra_item_size(type);
  if (size == 0) return INVALID_ARGUMENT;
  uint8 *block = nullptr;
  uint32 length = 0;
  // The extra room has to hold a new block header, an item header and the data, since the append
  // path may write all three.
  int32 ret = _load_block(task, size + 12, &block, &length);
  if (ret != SUCCESS) return ret;
  uint8 *found = nullptr;
  bool valid = _valid_header(block, length);
  if (valid && data != nullptr) {
    const uint8 *hit = _walk(block + DT_USER_DATA_HEADER, length - DT_USER_DATA_HEADER,
                             [&](const uint8 *item, uint32 t, uint32 dlen) {
                               if (t != type || dlen < size) return false;
                               if (type == 6) return memcmp(item + DT_ITEM_HEADER, data, 4) == 0;
                               if (type == 1 || type == 2) return _same_resource(item + DT_ITEM_HEADER, data);
                               return true;
                             });
    found = const_cast<uint8 *>(hit);
  }
  if (found != nullptr) {
    // Outside LAN tasks a resource already present is kept as stored, and no save is made.
    if ((type == 1 || type == 2) && dt_record_type(task->_record) != ECM_TASK_LAN) {
      sd_free(block);
      return SUCCESS;
    }
    // Only the type's fixed size is overwritten. The item's length and any bytes beyond that size
    // stay, so the items after it do not move.
    memcpy(found + DT_ITEM_HEADER, data, size);
  } else if (data != nullptr) {
    if (!valid) {
      // No items yet: the application's own bytes, if any, stay as they are after a new header.
      if (length > 0) {
        // Stored data without a valid header is left untouched and the new item is refused.
        sd_free(block);
        return DT_NO_USER_DATA;
      }
      memset(block, 0, DT_USER_DATA_HEADER);
      dt_put_le16(block + 2, 0xFFFF);
      length = DT_USER_DATA_HEADER;
    }
    // The count must rise with each append; for a new block it goes from 0 to 1, which is what
    // makes _valid_header accept it on the next load.
    dt_put_le16(block + 6, static_cast<uint16>(dt_get_le16(block + 6) + 1));
    dt_put_le16(block + length, static_cast<uint16>(type));
    dt_put_le16(block + length + 2, static_cast<uint16>(size));
    memcpy(block + length + DT_ITEM_HEADER, data, size);
    length += DT_ITEM_HEADER + size;
  } else {
    sd_free(block);
    return SUCCESS;
  }
  ret = dt_save_task_user_data_to_file(task, block, length);
  sd_free(block);
  return ret;
}

int32 dt_is_ad_task_impl(DT_TASK *task, uint32 *flag) {
  if (task == nullptr || flag == nullptr) return INVALID_ARGUMENT;
  *flag = 0;
  // The zeros matter: when the task has user data but no type 7 item, the call below succeeds
  // without writing, and flag must then read 0.
  uint8 item[4] = {};
  int32 ret = dt_get_task_extra_item(task, 7, item);
  if (ret == SUCCESS) *flag = dt_get_le32(item);
  // A task with no user data at all counts as flag 0, not as an error; other failures are passed
  // on.
  return ret == DT_NO_USER_DATA ? SUCCESS : ret;
}
