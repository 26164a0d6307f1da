// Arbitrary bytes as a tree store file: opened as the tree manager opens it, walked, changed and
// saved; the reopened file holds the change, and nothing becomes a critical error.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../fuzz_input.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/tree/tree_manager.h"

namespace {

// Names and data of up to 256 nodes, breadth first from the root.
void _walk(uint32 tree) {
  std::vector<uint32> todo = {tree};
  for (size_t i = 0; i < todo.size() && todo.size() < 256; ++i) {
    char name[TRM_NAME_SLOT];
    trm_get_name_impl(tree, todo[i], name);
    uint8 data[1024];
    uint32 length = sizeof data;
    trm_get_data_impl(tree, todo[i], data, &length);
    uint32 ids[64];
    uint32 count = 64;
    if (trm_get_children_impl(tree, todo[i], ids, &count) != SUCCESS) continue;
    for (uint32 k = 0; k < count && k < 64; ++k) todo.push_back(ids[k]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!ec_os_is_initialized()) ec_os_init(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = lumeo_fuzz::write_temp("tree.dat", data, size);
  if (init_tree_manager_module() != SUCCESS) abort();
  em_set_critical_error(SUCCESS);
  uint32 tree = 0;
  if (trm_open_tree_impl(path.c_str(), 1, &tree) != SUCCESS) abort();
  _walk(tree);
  uint32 node = 0;
  if (trm_create_node_impl(tree, tree, "after", 5, nullptr, 0, &node) != SUCCESS) abort();
  if (trm_set_data_impl(tree, node, "x", 1) != SUCCESS) abort();
  if (trm_close_tree_by_id(tree) != SUCCESS) abort();
  if (trm_open_tree_impl(path.c_str(), 1, &tree) != SUCCESS) abort();
  char back[4] = {};
  uint32 length = sizeof back;
  if (trm_get_data_impl(tree, node, back, &length) != SUCCESS || length != 1 || back[0] != 'x') abort();
  _walk(tree);
  if (trm_close_tree_by_id(tree) != SUCCESS) abort();
  if (em_get_critical_error() != SUCCESS) abort();
  uninit_tree_manager_module();
  lumeo_fuzz::clear_temp();
  return 0;
}
