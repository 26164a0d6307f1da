// A tree-store file held open for one operation, with the list of its root's children.
#pragma once

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_utility.h"

// An open tree and the list of its root's children; the destructor closes and frees.
class AppTree {
 public:
  AppTree() = default;
  ~AppTree() {
    if (children_ != nullptr) sd_free(children_);
    if (open_) ecm_close_tree(id_);
  }
  AppTree(const AppTree &) = delete;
  AppTree &operator=(const AppTree &) = delete;

  int32 open(const char *path) {
    SD_CHECK(ecm_open_tree(path, 1, &id_));
    open_ = true;
    return list();
  }
  // Lists the root's children afresh.
  int32 list() {
    if (children_ != nullptr) sd_free(children_);
    children_ = nullptr;
    count_ = 0;
    uint32 count = 0;
    const int32 counted = ecm_get_node_children(id_, root(), nullptr, &count);
    if (counted != SUCCESS && counted != EM_BUFFER_TOO_SHORT) return counted;
    if (count == 0) return SUCCESS;
    void *ids = nullptr;
    SD_CHECK(sd_malloc(count * sizeof(uint32), &ids));
    children_ = static_cast<uint32 *>(ids);
    const int32 ret = ecm_get_node_children(id_, root(), children_, &count);
    if (ret == SUCCESS) count_ = count;
    return ret;
  }
  uint32 root() const { return static_cast<uint32>(id_); }
  uint32 count() const { return count_; }
  uint32 child(uint32 i) const { return children_[i]; }

  // The child's data when it is exactly `size` bytes; -1 for another size.
  int32 read(uint32 i, void *out, uint32 size) const {
    uint32 length = 0;
    const int32 ret = ecm_get_node_data(id_, children_[i], nullptr, &length);
    if (ret != SUCCESS && ret != EM_BUFFER_TOO_SHORT) return ret;
    if (length != size) return -1;
    return ecm_get_node_data(id_, children_[i], out, &length);
  }
  int32 write(uint32 i, const void *data, uint32 size) const {
    return ecm_set_node_data(id_, children_[i], data, size);
  }
  int32 append(const void *data, uint32 size) const {
    uint32 node = 0;
    return ecm_create_node(id_, root(), nullptr, 0, data, size, &node);
  }
  int32 remove(uint32 i) const { return ecm_delete_node(id_, children_[i]); }

 private:
  int32 id_ = 0;
  bool open_ = false;
  uint32 *children_ = nullptr;
  uint32 count_ = 0;
};
