// Reads of the catalogue's small tree files through the task manager's tree calls.
#include "catalogue/data/cache_tree.h"

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_utility.h"

int32 cache_tree_children(int32 tree, uint32 **ids, uint32 *count) {
  *ids = nullptr;
  *count = 0;
  // Asks with no buffer and a count of 0: success means there is nothing to list, and
  // EM_BUFFER_TOO_SHORT leaves the needed number in count. The tree handle doubles as the root's
  // node id.
  int32 ret = ecm_get_node_children(tree, uint32(tree), nullptr, count);
  if (ret == SUCCESS) return SUCCESS;  // no children
  if (ret != EM_BUFFER_TOO_SHORT || *count == 0) return ret;
  void *block = nullptr;
  ret = sd_malloc(*count * uint32(sizeof(uint32)), &block);
  if (ret != SUCCESS) return ret;
  ret = ecm_get_node_children(tree, uint32(tree), static_cast<uint32 *>(block), count);
  if (ret != SUCCESS) {
    sd_free(block);
    *count = 0;
    return ret;
  }
  *ids = static_cast<uint32 *>(block);
  return SUCCESS;
}

int32 cache_tree_read_exact(int32 tree, uint32 node, void *buffer, uint32 size) {
  uint32 length = size;
  int32 ret = ecm_get_node_data(tree, node, buffer, &length);
  // Data larger than the buffer ends here as -1; shorter data is caught by the length comparison
  // below.
  if (ret == EM_BUFFER_TOO_SHORT) return -1;
  if (ret != SUCCESS) return ret;
  return length == size ? SUCCESS : -1;
}
