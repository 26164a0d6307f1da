// The tree family of the task manager's interface: argument checks on the caller's thread, the
// work posted to the tree manager.
#include <cstring>

#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_call.h"
#include "taskman/tree/tree_manager.h"

namespace {

// Checks the arguments of tree calls on the caller's thread, packs them into a block on the stack
// and hands block and handler to em_call. The handler writes results through pointers in the
// block, and they are read only after em_call returns, so the code depends on the handler being
// finished by then. em_call_check comes before the argument checks. Tree ids start at 0x80000001
// and are therefore negative as int32, which is what the test here uses; new nodes are numbered
// from 2, so several calls refuse lower node ids.
bool _is_tree_id(int32 id) { return id < 0; }

}  // namespace

int32 ecm_open_tree(const char *path, int32 flags, int32 *tree_id) {
  SD_CHECK(em_call_check());
  if (path == nullptr || path[0] == '\0' || tree_id == nullptr) return INVALID_ARGUMENT;
  uint32 id = 0;
  TRM_OPEN_BLOCK block{};
  block.path = path;
  block.flags = flags;
  block.out_id = &id;
  int32 ret = em_call(trm_open_tree, &block);
  // The id goes through a local first, so the caller's *tree_id keeps its old value when the open
  // fails.
  if (ret == SUCCESS) *tree_id = int32(id);
  return ret;
}

int32 ecm_close_tree(int32 tree_id) {
  SD_CHECK(em_call_check());
  if (!_is_tree_id(tree_id)) return INVALID_ARGUMENT;
  TRM_NODE_BLOCK block{};
  block.tree = uint32(tree_id);
  return em_call(trm_close_tree, &block);
}

int32 ecm_destroy_tree(const char *path) {
  SD_CHECK(em_call_check());
  if (path == nullptr || path[0] == '\0') return INVALID_ARGUMENT;
  TRM_PATH_BLOCK block{};
  block.path = path;
  return em_call(trm_destroy_tree, &block);
}

int32 ecm_tree_exist(const char *path) {
  // The result is a flag, not an error code: a failed check, an empty path and a failed call all
  // read as "does not exist".
  if (em_call_check() != SUCCESS || path == nullptr || path[0] == '\0') return 0;
  int32 flag = 0;
  TRM_PATH_BLOCK block{};
  block.path = path;
  block.out_flag = &flag;
  if (em_call(trm_tree_exist, &block) != SUCCESS) return 0;
  return flag;
}

int32 ecm_create_node(int32 tree_id, uint32 parent_id, const char *name, uint32 name_length, const void *data,
                      uint32 data_length, uint32 *node_id) {
  SD_CHECK(em_call_check());
  if (!_is_tree_id(tree_id) || parent_id == 0 || node_id == nullptr) return INVALID_ARGUMENT;
  TRM_NODE_BLOCK block{};
  block.tree = uint32(tree_id);
  block.parent = parent_id;
  block.name = name;
  block.name_len = name_length;
  block.data = data;
  block.data_len = data_length;
  block.out_id = node_id;
  return em_call(trm_create_node, &block);
}

int32 ecm_delete_node(int32 tree_id, uint32 node_id) {
  SD_CHECK(em_call_check());
  // The tree's own id names its root in node calls, so it is refused here: a root goes only with
  // its tree.
  if (!_is_tree_id(tree_id) || node_id < 2 || node_id == uint32(tree_id)) return INVALID_ARGUMENT;
  TRM_NODE_BLOCK block{};
  block.tree = uint32(tree_id);
  block.node = node_id;
  return em_call(trm_delete_node, &block);
}

char *ecm_get_node_name(int32 tree_id, uint32 node_id) {
  thread_local char t_name[TRM_NAME_SLOT];
  if (em_call_check() != SUCCESS || !_is_tree_id(tree_id) || node_id < 2) return nullptr;
  memset(t_name, 0, sizeof t_name);
  TRM_NODE_BLOCK block{};
  block.tree = uint32(tree_id);
  block.node = node_id;
  block.buffer = t_name;
  if (em_call(trm_get_name, &block) != SUCCESS || t_name[0] == '\0') return nullptr;
  return t_name;
}

int32 ecm_set_node_data(int32 tree_id, uint32 node_id, const void *data, uint32 length) {
  SD_CHECK(em_call_check());
  if (!_is_tree_id(tree_id) || node_id < 2) return INVALID_ARGUMENT;
  TRM_NODE_BLOCK block{};
  block.tree = uint32(tree_id);
  block.node = node_id;
  block.data = data;
  block.data_len = length;
  return em_call(trm_set_data, &block);
}

int32 ecm_get_node_data(int32 tree_id, uint32 node_id, void *buffer, uint32 *length) {
  SD_CHECK(em_call_check());
  if (!_is_tree_id(tree_id) || node_id < 2 || length == nullptr) return INVALID_ARGUMENT;
  // *length must hold the buffer's size in bytes on entry; the clearing happens before the tree or
  // node is looked up.
  if (buffer != nullptr) memset(buffer, 0, *length);
  TRM_NODE_BLOCK block{};
  block.tree = uint32(tree_id);
  block.node = node_id;
  block.buffer = buffer;
  block.inout = length;
  return em_call(trm_get_data, &block);
}

int32 ecm_get_node_children(int32 tree_id, uint32 node_id, uint32 *ids, uint32 *count) {
  SD_CHECK(em_call_check());
  if (!_is_tree_id(tree_id) || node_id == 0 || count == nullptr) return INVALID_ARGUMENT;
  // *count is a number of ids, not bytes: a count of 3 clears 12 bytes.
  if (ids != nullptr) memset(ids, 0, size_t(*count) * sizeof *ids);
  TRM_NODE_BLOCK block{};
  block.tree = uint32(tree_id);
  block.node = node_id;
  block.buffer = ids;
  block.inout = count;
  return em_call(trm_get_children, &block);
}
