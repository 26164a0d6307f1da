// Modify records. The get checks both files before opening the tree, because opening creates
// a missing tree file (and its folders).
#include "catalogue/data/last_modify.h"

#include <cstring>
#include <string>

#include "catalogue/data/cache_names.h"
#include "catalogue/data/cache_tree.h"
#include "platform/files/sd_file.h"
#include "platform/loop/sd_time.h"
#include "platform/mem/mempool.h"
#include "platform/mem/sd_bytebuffer.h"
#include "platform/sd_errcode.h"
#include "taskman/ecm_interface.h"
#include "ui/resource/resource_path.h"

namespace {

// Strictly less, to leave room for the NUL: 255 characters fit, 256 do not.
bool _key_fits(const char *key) { return std::strlen(key) < LAST_MODIFY_KEY_SIZE; }

// Home folder + key (+ suffix); false without a home folder.
bool _home_file(const char *key, const char *suffix, std::string *out) {
  // The key is joined on directly, so "tmp/main_frame.cxml" with the modify suffix becomes home +
  // "tmp/main_frame.cxml.modify.dat".
  const char *home = get_home_path();
  if (home == nullptr) return false;
  *out = std::string(home) + key + (suffix != nullptr ? suffix : "");
  return true;
}

uint64 _now_seconds() {
  uint64 ms = 0;
  sd_time_ms64(&ms);
  return ms / 1000;
}

}  // namespace

// Both texts are written at full width, so the offsets are fixed: key at 0, text at 256, time at
// 320, and 256 + 64 + 8 = 328 bytes.
void last_modify_record_pack(const LAST_MODIFY_RECORD *r, char out[LAST_MODIFY_RECORD_BYTES]) {
  char *cursor = out;
  int32 remain = LAST_MODIFY_RECORD_BYTES;
  sd_set_bytes(&cursor, &remain, r->key, LAST_MODIFY_KEY_SIZE);
  sd_set_bytes(&cursor, &remain, r->last_modify, LAST_MODIFY_TEXT_SIZE);
  sd_set_int64_to_lt(&cursor, &remain, int64(r->store_time));
}

void last_modify_record_unpack(const char in[LAST_MODIFY_RECORD_BYTES], LAST_MODIFY_RECORD *r) {
  char *cursor = const_cast<char *>(in);
  int32 remain = LAST_MODIFY_RECORD_BYTES;
  int64 time = 0;
  sd_get_bytes(&cursor, &remain, r->key, LAST_MODIFY_KEY_SIZE);
  sd_get_bytes(&cursor, &remain, r->last_modify, LAST_MODIFY_TEXT_SIZE);
  sd_get_int64_from_lt(&cursor, &remain, &time);
  r->store_time = uint64(time);
  // Stored fields may be full to the last byte; ending them here keeps later string reads inside
  // the arrays.
  r->key[LAST_MODIFY_KEY_SIZE - 1] = '\0';
  r->last_modify[LAST_MODIFY_TEXT_SIZE - 1] = '\0';
}

int32 last_modify_get_modify_time(const char *key, LAST_MODIFY_RECORD *record) {
  if (key == nullptr || record == nullptr || !_key_fits(key)) return INVALID_ARGUMENT;
  std::string cached, tree_path;
  if (!_home_file(key, nullptr, &cached) || !_home_file(key, MOVIE_DATA_MODIFY_SUFFIX, &tree_path)) return -1;
  // The cached file must exist as well: a time without its file would lead to a conditional
  // request whose "not modified" answer leaves nothing to show.
  if (!sd_file_exist(cached.c_str()) || ecm_tree_exist(tree_path.c_str()) != 1) return -1;
  int32 tree = 0;
  int32 ret = ecm_open_tree(tree_path.c_str(), 1, &tree);
  if (ret != SUCCESS) return ret;
  uint32 *ids = nullptr;
  uint32 count = 0;
  ret = cache_tree_children(tree, &ids, &count);
  char bytes[LAST_MODIFY_RECORD_BYTES];
  // Only the first child is read, the same node that last_modify_set_modify_time overwrites.
  if (ret == SUCCESS && count > 0) ret = cache_tree_read_exact(tree, ids[0], bytes, sizeof bytes);
  // The caller's record is written only on success. An empty tree gives an empty last_modify,
  // which the data client treats as no stored time.
  if (ret == SUCCESS) {
    std::memset(record, 0, sizeof *record);
    if (count > 0) last_modify_record_unpack(bytes, record);
    else std::strcpy(record->key, key);
  }
  // Reached on success and on failure alike once the tree is open, so the id block and the tree
  // are released either way.
  if (ids != nullptr) sd_free(ids);
  ecm_close_tree(tree);
  return ret;
}

int32 last_modify_set_modify_time(LAST_MODIFY_RECORD *record) {
  // Proves that the key ends inside its array before it is used as a C string.
  if (record == nullptr || std::memchr(record->key, '\0', sizeof record->key) == nullptr) return INVALID_ARGUMENT;
  std::string tree_path;
  if (!_home_file(record->key, MOVIE_DATA_MODIFY_SUFFIX, &tree_path)) return -1;
  int32 tree = 0;
  int32 ret = ecm_open_tree(tree_path.c_str(), 1, &tree);
  if (ret != SUCCESS) return ret;
  // Written back into the caller's record, and only after the tree has opened.
  if (record->store_time == 0) record->store_time = _now_seconds();
  char bytes[LAST_MODIFY_RECORD_BYTES];
  last_modify_record_pack(record, bytes);
  uint32 *ids = nullptr;
  uint32 count = 0;
  ret = cache_tree_children(tree, &ids, &count);
  // Overwriting the first node keeps the tree at one record; a node is created only in an empty
  // tree.
  if (ret == SUCCESS && count > 0) {
    ret = ecm_set_node_data(tree, ids[0], bytes, sizeof bytes);
  } else if (ret == SUCCESS) {
    uint32 node = 0;
    ret = ecm_create_node(tree, uint32(tree), nullptr, 0, bytes, sizeof bytes, &node);
  }
  if (ids != nullptr) sd_free(ids);
  ecm_close_tree(tree);
  return ret;
}

int32 last_modify_delete_modify_time(const char *key) {
  if (key == nullptr || !_key_fits(key)) return INVALID_ARGUMENT;
  std::string tree_path;
  if (!_home_file(key, MOVIE_DATA_MODIFY_SUFFIX, &tree_path)) return -1;
  // The cached file itself is neither checked nor removed.
  return ecm_destroy_tree(tree_path.c_str());
}
