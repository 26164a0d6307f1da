// Shared set-up of the tree store tests: the tree manager on the test's own thread, a home
// folder, the virtual clock and the python reference of the file format.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_start.h"
#include "platform/files/sd_file.h"
#include "support/python_ref.h"
#include "support/tree_file_ref.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/runtime/em_system_path.h"
#include "taskman/tree/tree_manager.h"
#include "taskman/tree/tree_store_file.h"

namespace tree_test {

// Calls the trm_*_impl functions directly, with no messaging in between. The helpers check results
// with EXPECT, so a failed call is reported and the test goes on with whatever value came back,
// such as id 0.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The OS layer is set up once per process and TearDown leaves it running, so later tests must
    // skip this.
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    ASSERT_EQ(init_tree_manager_module(), SUCCESS);
    em_set_system_path(dir_.path().c_str());
    em_set_critical_error(SUCCESS);
  }
  // Runs before dir_ and clock_ are destroyed, so the module shuts down while its folder still
  // exists.
  void TearDown() override {
    uninit_tree_manager_module();
    em_set_system_path(nullptr);
    em_set_critical_error(SUCCESS);
  }
  std::string path(const std::string &name) const { return dir_.file(name); }
  // Flag 1 creates the file when it is missing; with 0 such an open fails.
  uint32 open(const std::string &name) {
    uint32 id = 0;
    EXPECT_EQ(trm_open_tree_impl(path(name).c_str(), 1, &id), SUCCESS) << name;
    return id;
  }
  uint32 create(uint32 tree, uint32 parent, const std::string &name, const std::string &data = "") {
    uint32 id = 0;
    EXPECT_EQ(trm_create_node_impl(tree, parent, name.data(), uint32(name.size()), data.data(),
                                   uint32(data.size()), &id),
              SUCCESS);
    return id;
  }
  std::vector<uint32> children(uint32 tree, uint32 node) {
    uint32 ids[256];
    uint32 count = 256;
    EXPECT_EQ(trm_get_children_impl(tree, node, ids, &count), SUCCESS);
    return std::vector<uint32>(ids, ids + count);
  }
  std::string data(uint32 tree, uint32 node) {
    std::string buf(4096, '\0');
    uint32 len = uint32(buf.size());
    EXPECT_EQ(trm_get_data_impl(tree, node, buf.data(), &len), SUCCESS);
    buf.resize(len);
    return buf;
  }
  // The root's name is a zero-terminated path, hence strlen; other names may hold zero bytes, so
  // their stored length is used.
  std::string name(uint32 tree, uint32 node) {
    char buf[TRM_NAME_SLOT];
    TRM_TREE *t = trm_find_tree(tree);
    TRM_NODE *n = t != nullptr ? trm_find_node(t, node) : nullptr;
    if (trm_get_name_impl(tree, node, buf) != SUCCESS || n == nullptr) return "<none>";
    return std::string(buf, n == &t->_root ? strlen(buf) : n->_name_len);
  }
  // Reads the disk, not the manager's memory, so it shows only what has been written so far.
  std::string file(const std::string &name) { return lumeo_test::read_file(path(name)); }

  lumeo_test::TempDir dir_;
  lumeo_test::VirtualClock clock_{5000};
};

}  // namespace tree_test
