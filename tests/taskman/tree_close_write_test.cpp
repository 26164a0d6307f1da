// Closing a tree writes to its file only what changed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/custom_fun.h"
#include "tree_fixture.h"

namespace {

std::atomic<int> g_writes{0};
std::atomic<int> g_syncs{0};

// Counts the call and passes it on, so the tree's file is really written and can be reopened.
ssize_t counted_pwrite(int fd, const void *buf, size_t size, off_t offset) {
  ++g_writes;
  return ::pwrite(fd, buf, size, offset);
}
int counted_fsync(int fd) {
  ++g_syncs;
  return ::fsync(fd);
}

class TreeCloseWrites : public tree_test::TreeTest {
 protected:
  void TearDown() override {
    // The hooks are removed before the base teardown, so its own file calls go out uncounted.
    g_custom_fun.pwrite.store(nullptr);
    g_custom_fun.fsync.store(nullptr);
    tree_test::TreeTest::TearDown();
  }
  // Called after the tree is open, which keeps the calls made by opening out of the counts.
  void count_from_now() {
    g_writes = 0;
    g_syncs = 0;
    g_custom_fun.pwrite.store(counted_pwrite);
    g_custom_fun.fsync.store(counted_fsync);
  }
};

TEST_F(TreeCloseWrites, UnchangedTreeClosesWithoutWritingAndANewCountIsStillStored) {
  uint32 tree = open("history.dat");
  create(tree, tree, "first", "a");
  ASSERT_EQ(trm_close_tree_by_id(tree), SUCCESS);

  tree = open("history.dat");
  // Opening and closing without a change must cost no write and no sync.
  count_from_now();
  ASSERT_EQ(trm_close_tree_by_id(tree), SUCCESS);
  EXPECT_EQ(0, g_writes.load());
  EXPECT_EQ(0, g_syncs.load());

  // A count the file does not hold yet is written and synced.
  tree = open("history.dat");
  TRM_TREE *t = trm_find_tree(tree);
  uint32 stored = 0;
  ASSERT_EQ(trm_get_total_node_num(t, &stored), SUCCESS);
  count_from_now();
  // Adding 5 makes the count differ from the stored one, so the save cannot be skipped. It must
  // take one write and one sync.
  ASSERT_EQ(trm_save_total_node_num(t, stored + 5), SUCCESS);
  EXPECT_EQ(1, g_writes.load());
  EXPECT_EQ(1, g_syncs.load());
  uint32 again = 0;
  ASSERT_EQ(trm_get_total_node_num(t, &again), SUCCESS);
  EXPECT_EQ(stored + 5, again);
  ASSERT_EQ(trm_close_tree_by_id(tree), SUCCESS);
}

}  // namespace
