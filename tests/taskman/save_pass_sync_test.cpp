// The task store, the tree store and the settings file sync once per save pass: every write of
// the pass is on disk when the pass returns, and only the replacement of a whole file (its own
// sync and its folder's) adds more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/file_call_log.h"
#include "task_store_fixture.h"
#include "taskman/runtime/em_settings.h"
#include "tree_fixture.h"

namespace {

using lumeo_test::CallLog;

// Adds the settings and a cleared task list to the base fixture. The base SetUp comes first
// because it sets the system path and the slabs. State-changed notices are switched off for these
// tests.
class TaskStoreSaves : public lumeo_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(0, em_settings_initialize());
    dt_set_need_notify_state_changed(0);
  }
  void TearDown() override {
    // Runs before the base teardown, which empties the task map and takes down the slabs, so the
    // list is cleared while both still exist.
    dt_clear();
    StoreTest::TearDown();
    em_settings_uninitialize();
  }
};

TEST_F(TaskStoreSaves, EachPassSyncsTheStoreOnceAndABackupOnlyThroughItsReplacement) {
  ASSERT_EQ(0, dt_create_task_file());
  std::vector<DT_TASK *> tasks;
  for (uint32 id = 1; id <= 100; ++id) {
    lumeo_test::TaskDesc d;
    d.id = id;
    d.name = "movie" + std::to_string(id) + ".mp4";
    d.url = "http://127.0.0.1/" + d.name;
    // Spreads the id over two bytes, low byte first, so that no two tasks share an identity: id
    // 100 gives 100, 0.
    d.identity[0] = uint8(id);
    d.identity[1] = uint8(id >> 8);
    DT_TASK *task = lumeo_test::make_task(d);
    ASSERT_EQ(0, dt_add_task_to_file(task));
    ASSERT_EQ(0, dt_add_task_to_map(task));
    tasks.push_back(task);
  }
  const std::string store = this->store(), bak_tmp = store + ".bak.tmp", folder = dir_.path();
  int backups = 0;
  // The loop runs for exactly one backup interval, which is why a single backup is expected after
  // it, whichever pass it falls in.
  for (uint32 pass = 1; pass <= DT_STORE_BACKUP_EVERY; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    // Each pass gives each task a size it did not have before, so no record can be skipped as
    // unchanged: task 7 gets 1007 in pass 1 and 2007 in pass 2. The log is created after this, so
    // it sees the save alone.
    for (DT_TASK *t : tasks) dt_set_task_downloaded_size(t, pass * 1000 + t->_record->_task_id, TRUE);
    CallLog log;
    ASSERT_EQ(0, dt_save_tasks());
    EXPECT_EQ(100u, log.writes(store));
    EXPECT_TRUE(log.unsynced(store).empty());
    const std::vector<std::string> syncs = log.syncs();
    if (log.writes(bak_tmp) > 0) {
      ++backups;
      // The order counts too: the backup's temporary file and its folder are synced before the
      // store gets its one sync of the pass.
      EXPECT_EQ((std::vector<std::string>{bak_tmp, folder, store}), syncs);
    } else {
      EXPECT_EQ(std::vector<std::string>{store}, syncs);
    }
  }
  EXPECT_EQ(1, backups);
  // What the passes wrote reads back.
  for (DT_TASK *t : tasks) t->_record->_downloaded_size = 0;
  // With the live records zeroed and the store reset, the sizes compared below can come only from
  // the file. They must be those of the last pass.
  dt_reset_task_store();
  ASSERT_EQ(0, dt_create_task_file());
  uint32 seen = 0;
  while (DT_TASK *image = dt_get_task_from_file()) {
    EXPECT_EQ(DT_STORE_BACKUP_EVERY * 1000 + image->_record->_task_id, image->_record->_downloaded_size);
    ++seen;
  }
  EXPECT_EQ(100u, seen);
}

// A compaction writes a new file and replaces the store with it: only the replacement syncs.
TEST_F(TaskStoreSaves, ACompactionSyncsOnlyThroughItsReplacement) {
  ASSERT_EQ(0, dt_create_task_file());
  for (uint32 id = 1; id <= 100; ++id) {
    lumeo_test::TaskDesc d;
    d.id = id;
    d.name = "movie" + std::to_string(id) + ".mp4";
    DT_TASK *task = lumeo_test::make_task(d);
    ASSERT_EQ(0, dt_add_task_to_file(task));
    // Even ids are disabled in the file and freed without entering the map, which leaves 50 dead
    // records among 50 live ones for the compaction to drop.
    if (id % 2 == 0) {
      ASSERT_EQ(0, dt_disable_task_in_file(task));
      lumeo_test::free_task(task);
    } else {
      ASSERT_EQ(0, dt_add_task_to_map(task));
    }
  }
  const size_t before = lumeo_test::read_file(store()).size();
  {
    CallLog log;
    ASSERT_EQ(0, dt_clear_task_file_impl());
    // The list is compared whole, so a sync of the store under its own name would fail the test.
    EXPECT_EQ((std::vector<std::string>{store() + ".tmp", dir_.path()}), log.syncs());
  }
  EXPECT_LE(lumeo_test::read_file(store()).size(), before);
  dt_reset_task_store();
  ASSERT_EQ(0, dt_create_task_file());
  uint32 live = 0;
  while (DT_TASK *image = dt_get_task_from_file()) {
    EXPECT_EQ(1u, image->_record->_task_id % 2);
    ++live;
  }
  EXPECT_EQ(50u, live);
}

class TreeSaves : public tree_test::TreeTest {};

TEST_F(TreeSaves, ACompactionSyncsOnlyThroughItsReplacement) {
  const uint32 tree = open("history.dat");
  std::vector<uint32> nodes;
  for (int i = 0; i < 40; ++i) nodes.push_back(create(tree, tree, "node" + std::to_string(i), "data"));
  // Deletes the nodes at even indexes, 20 of the 40, so the reopened tree must show 20 children.
  for (size_t i = 0; i < nodes.size(); i += 2) ASSERT_EQ(SUCCESS, trm_delete_node_impl(tree, nodes[i]));
  const std::string file = path("history.dat");
  {
    CallLog log;
    ASSERT_EQ(SUCCESS, trm_clear_file_impl(trm_find_tree(tree)));
    EXPECT_EQ((std::vector<std::string>{file + ".tmp", dir_.path()}), log.syncs());
  }
  ASSERT_EQ(SUCCESS, trm_close_tree_by_id(tree));
  const uint32 again = open("history.dat");
  EXPECT_EQ(20u, children(again, again).size());
}

// Each change is saved in a pass of its own. A record that grows moves to the file's end: the
// move is synced before its old place is marked dead, so a crash in between leaves both and the
// load keeps the later.
TEST_F(TreeSaves, APassSyncsTheTreeOnceAndMarksAMovedRecordDeadAfterIt) {
  const uint32 tree = open("history.dat");
  std::vector<uint32> nodes;
  for (int i = 0; i < 40; ++i) nodes.push_back(create(tree, tree, "node" + std::to_string(i), "data"));
  const std::string file = path("history.dat"), bak_tmp = file + ".bak.tmp";
  int backups = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE("node " + std::to_string(i));
    // Nodes at even indexes go from the 4 bytes of "data" to a longer text such as "grown data 0",
    // 12 bytes. The others get "same", also 4 bytes, which fits the old place.
    const bool grows = i % 2 == 0;
    const std::string value = grows ? "grown data " + std::to_string(i) : "same";
    CallLog log;
    ASSERT_EQ(SUCCESS, trm_set_data_impl(tree, nodes[i], value.data(), uint32(value.size())));
    // Here the tree's own sync comes first and the backup follows, the reverse of the task store's
    // order above.
    std::vector<std::string> expected{file};
    if (log.writes(bak_tmp) > 0) {
      ++backups;
      expected = {file, bak_tmp, dir_.path()};
    }
    EXPECT_EQ(expected, log.syncs());
    EXPECT_GE(log.writes(file), 1u);
    // The one write allowed to stay unsynced is the two-byte mark on the old place of a grown
    // record. A change of equal length leaves nothing unsynced.
    EXPECT_EQ(grows ? std::vector<std::string>{"w " + file + " 2"} : std::vector<std::string>{},
              log.unsynced(file));
  }
  EXPECT_GE(backups, 1);
  ASSERT_EQ(SUCCESS, trm_close_tree_by_id(tree));
  const uint32 again = open("history.dat");
  for (size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(i % 2 ? "same" : "grown data " + std::to_string(i), data(again, nodes[i]));
  }
}

class SettingsSave : public lumeo_test::StoreTest {};

TEST_F(SettingsSave, ASaveSyncsOnlyThroughTheFileReplacement) {
  ASSERT_EQ(0, em_settings_initialize());
  // More than a few kilobytes of items.
  for (int i = 0; i < 200; ++i) {
    // The values alone come to 200 times 22 bytes, 4400 in total.
    ASSERT_EQ(0, em_settings_set_str_item(("key.number." + std::to_string(i)).c_str(), "a value of some length"));
  }
  {
    CallLog log;
    ASSERT_EQ(0, em_settings_config_save());
    const std::vector<std::string> syncs = log.syncs();
    // The first sync is the replacement file, whose name is taken from the log, and the second is
    // its folder. One write for the first shows that the items go out together and not one by one.
    ASSERT_EQ(2u, syncs.size());
    EXPECT_EQ(dir_.path(), syncs[1]);
    EXPECT_EQ(1u, log.writes(syncs[0]));
  }
  // Dropping the settings and starting them again means the value read below has to come from the
  // saved file.
  em_settings_uninitialize();
  ASSERT_EQ(0, em_settings_initialize());
  ASSERT_EQ(0, em_settings_config_load());
  char value[EM_SETTINGS_TEXT_MAX + 1] = {};
  ASSERT_EQ(0, em_settings_get_str_item("key.number.199", value));
  EXPECT_STREQ("a value of some length", value);
  em_settings_uninitialize();
}

}  // namespace
