// The tree family of the task manager's interface on a started task manager: argument checks,
// the calling pattern and the tree store behind it, reached from the caller's thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/sd_file.h"
#include "support/temp_dir.h"
#include "support/tree_task_manager.h"
#include "support/virtual_clock.h"
#include "taskman/ecm_interface.h"
#include "taskman/tree/tree_manager.h"

namespace {

// Each test drives the tree calls on files in its own temporary directory, which start() hands to
// the task manager. SetUp does not start it, so a test can make calls beforehand, or start again
// after ecm_uninit() to see what was kept on disk. Open trees have negative ids, and a tree's id
// cast to uint32 is also the id of its root node, the parent given for top-level nodes. TearDown
// stops the task manager at whatever point the test ended.
class EcmTree : public ::testing::Test {
 protected:
  void TearDown() override { lumeo_test::stop_tree_task_manager(); }
  int32 start() { return lumeo_test::start_tree_task_manager(dir_.path()); }
  lumeo_test::TempDir dir_;
  lumeo_test::VirtualClock clock_;
};

TEST_F(EcmTree, NotStartedAndArgumentChecks) {
  int32 id = 0;
  uint32 node = 0, count = 0, len = 0;
  // Before the start the status calls give -1, while the calls without a status give 0 or null.
  EXPECT_EQ(ecm_open_tree("t.dat", 1, &id), -1);
  EXPECT_EQ(ecm_close_tree(-5), -1);
  EXPECT_EQ(ecm_tree_exist("t.dat"), 0);
  EXPECT_EQ(ecm_get_node_name(-5, 2), nullptr);
  ASSERT_EQ(start(), SUCCESS);
  EXPECT_EQ(ecm_open_tree("", 1, &id), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_open_tree("t.dat", 1, nullptr), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_close_tree(5), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_destroy_tree(""), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_create_node(-5, 0, "a", 1, nullptr, 0, &node), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_create_node(5, 2, "a", 1, nullptr, 0, &node), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_delete_node(-5, 1), INVALID_ARGUMENT);
  // The node id equals the tree id here, so this names the root, which cannot be deleted.
  EXPECT_EQ(ecm_delete_node(-5, uint32(-5)), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_set_node_data(-5, 1, "x", 1), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_get_node_data(-5, 2, nullptr, nullptr), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_get_node_children(-5, 0, nullptr, &count), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_get_node_name(-5, 1), nullptr);
  // Unlike the refused call with node 2 above, this one has a length pointer. A null buffer alone
  // is allowed, so the call gets as far as looking for tree -5.
  EXPECT_EQ(ecm_get_node_data(-5, 2, nullptr, &len), TRM_ERR_NO_TREE);
}

TEST_F(EcmTree, TreesThroughTheInterface) {
  ASSERT_EQ(start(), SUCCESS);
  int32 tree = 0, again = 0;
  ASSERT_EQ(ecm_open_tree("history.dat", 1, &tree), SUCCESS);
  EXPECT_LT(tree, 0);
  // A bare name is resolved against the start folder, so the full path finds the tree already open
  // and gives the same id.
  ASSERT_EQ(ecm_open_tree((dir_.path() + "/history.dat").c_str(), 1, &again), SUCCESS);
  EXPECT_EQ(tree, again);
  EXPECT_EQ(ecm_tree_exist("history.dat"), 1);
  EXPECT_EQ(std::string(ecm_get_node_name(tree, uint32(tree))), dir_.path() + "/history.dat");

  uint32 a = 0, b = 0;
  ASSERT_EQ(ecm_create_node(tree, uint32(tree), "film", 4, "pos=12", 6, &a), SUCCESS);
  EXPECT_EQ(a, 2u);
  ASSERT_EQ(ecm_create_node(tree, a, "part", 4, nullptr, 0, &b), SUCCESS);
  EXPECT_EQ(std::string(ecm_get_node_name(tree, a)), "film");
  // The length goes in as the room in the buffer and comes out as the size needed: 2 is too small
  // for the 6 bytes of "pos=12", so len becomes 6.
  uint32 len = 2;
  char buf[16] = {};
  EXPECT_EQ(ecm_get_node_data(tree, a, buf, &len), 102411);
  EXPECT_EQ(len, 6u);
  len = 0;
  EXPECT_EQ(ecm_get_node_data(tree, a, nullptr, &len), 102411);
  EXPECT_EQ(len, 6u);
  ASSERT_EQ(ecm_set_node_data(tree, a, "pos=13", 6), SUCCESS);
  len = sizeof buf;
  ASSERT_EQ(ecm_get_node_data(tree, a, buf, &len), SUCCESS);
  EXPECT_EQ(std::string(buf, len), "pos=13");
  uint32 ids[4] = {};
  uint32 count = 4;
  ASSERT_EQ(ecm_get_node_children(tree, uint32(tree), ids, &count), SUCCESS);
  // Only direct children are listed: "part" sits under "film" and is not counted.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ids[0], a);

  // Each calling thread has its own name buffer.
  std::string other_name;
  // The name is copied into a string inside the thread, while that thread's buffer still exists.
  std::thread other([&] { other_name = ecm_get_node_name(tree, b); });
  char *mine = ecm_get_node_name(tree, a);
  other.join();
  EXPECT_EQ(std::string(mine), "film");
  EXPECT_EQ(other_name, "part");

  // Deleting "film" takes its child "part" with it, as the null name for b shows.
  ASSERT_EQ(ecm_delete_node(tree, a), SUCCESS);
  count = 4;
  ASSERT_EQ(ecm_get_node_children(tree, uint32(tree), ids, &count), SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ecm_get_node_name(tree, b), nullptr);
  EXPECT_EQ(ecm_close_tree(tree), SUCCESS);
  // Opens are not counted: both gave one id, so the first close ended it for both.
  EXPECT_EQ(ecm_close_tree(again), TRM_ERR_NO_TREE);

  // Per-film files make their folders.
  std::string film = dir_.path() + "/tmp/movie/7/history.dat";
  ASSERT_EQ(ecm_open_tree(film.c_str(), 1, &tree), SUCCESS);
  EXPECT_TRUE(sd_file_exist(film.c_str()));
  // The tree is still open here; destroying it removes the file and also ends its id.
  ASSERT_EQ(ecm_destroy_tree(film.c_str()), SUCCESS);
  EXPECT_EQ(ecm_tree_exist(film.c_str()), 0);
  EXPECT_EQ(ecm_close_tree(tree), TRM_ERR_NO_TREE);
}

TEST_F(EcmTree, StopSavesAndACheckFailureStopsEveryCall) {
  ASSERT_EQ(start(), SUCCESS);
  int32 tree = 0;
  uint32 a = 0;
  ASSERT_EQ(ecm_open_tree("cfg.dat", 1, &tree), SUCCESS);
  ASSERT_EQ(ecm_create_node(tree, uint32(tree), "volume", 6, "7", 1, &a), SUCCESS);
  // The tree is deliberately not closed, so "volume" can only be found again if it reached the
  // disk by the end of the stop.
  ASSERT_EQ(ecm_uninit(), SUCCESS);
  ASSERT_EQ(start(), SUCCESS);
  ASSERT_EQ(ecm_open_tree("cfg.dat", 1, &tree), SUCCESS);
  uint32 ids[2];
  uint32 count = 2;
  ASSERT_EQ(ecm_get_node_children(tree, uint32(tree), ids, &count), SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(ecm_get_node_name(tree, ids[0]), "volume");

  // Another writer adds a record of a node the tree does not know: the save's check fails.
  ASSERT_EQ(ecm_set_node_data(tree, ids[0], "8", 1), SUCCESS);
  int fd = -1;
  ASSERT_EQ(sd_open_ex((dir_.path() + "/cfg.dat").c_str(), 0, &fd), SUCCESS);
  uint64 size = 0;
  sd_filesize(fd, &size);
  uint8 stray[92] = {1, 0, 0xFF, 0xFF, 84, 0, 0, 0, 99};
  uint32 put = 0;
  // Written at offset size, the record is appended and those already in the file stay intact.
  ASSERT_EQ(sd_pwrite(fd, stray, sizeof stray, size, &put), SUCCESS);
  sd_close_ex(fd);
  // Storing the same "8" again still runs the check. From this failure on, even calls that only
  // read are refused, and the tree is reported as absent though its file was not removed.
  EXPECT_EQ(ecm_set_node_data(tree, ids[0], "8", 1), TRM_ERR_CHECK_FAILED);
  EXPECT_EQ(ecm_set_node_data(tree, ids[0], "9", 1), TRM_ERR_CHECK_FAILED);
  EXPECT_EQ(ecm_get_node_name(tree, ids[0]), nullptr);
  EXPECT_EQ(ecm_tree_exist("cfg.dat"), 0);
}

}  // namespace
