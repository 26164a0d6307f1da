// Modify records and the movie-list FIFO on a started task manager in a temporary home, their
// tree files read back with the python reference of the tree store file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalogue/data/last_modify.h"
#include "catalogue/data/movie_data_fifo.h"
#include "home_paths.h"
#include "platform/files/sd_file.h"
#include "support/tree_file_ref.h"
#include "support/tree_task_manager.h"
#include "support/virtual_clock.h"
#include "taskman/ecm_interface.h"

namespace {

using tree_test::children_data;

// Each test gets its own home and a task manager started in SetUp and stopped in TearDown. Records
// are written and read through the last_modify calls, while modify_file gives the path at which a
// test checks the tree file itself.
class Bookkeeping : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(lumeo_test::start_tree_task_manager(paths_.home()), 0); }
  void TearDown() override { lumeo_test::stop_tree_task_manager(); }
  // Zeroes the whole record first, because the tests compare records with memcmp and stale bytes
  // behind a short text would differ. Copying at most size - 1 characters keeps the last byte
  // zero, so a longer text is cut but still ended.
  static LAST_MODIFY_RECORD record(const std::string &key, const std::string &text, uint64 time) {
    LAST_MODIFY_RECORD r;
    std::memset(&r, 0, sizeof r);
    std::strncpy(r.key, key.c_str(), sizeof r.key - 1);
    std::strncpy(r.last_modify, text.c_str(), sizeof r.last_modify - 1);
    r.store_time = time;
    return r;
  }
  // The key is relative to the home and no separator is added, so the home path has to end with
  // one.
  std::string modify_file(const std::string &key) const { return paths_.home() + key + ".modify.dat"; }

  catalogue_test::HomePaths paths_;
  // Store times come out in whole thousands of this value: 7000500 is recorded as 7000, the 500
  // being dropped.
  lumeo_test::VirtualClock clock_{7000500};
};

const char kDetailKey[] = "tmp/movie/12/xml/detail.cxml";
const char kModified[] = "Tue, 01 Jan 2013 10:00:00 GMT";

TEST_F(Bookkeeping, ModifyRecordBytesAndTheVirtualStoreTime) {
  paths_.write(kDetailKey, "<page/>");
  LAST_MODIFY_RECORD r = record(kDetailKey, kModified, 0);
  // A store time of 0 asks for the clock's time, which is also written back into the caller's
  // record. A time that is not 0 is kept, as the later record shows.
  ASSERT_EQ(last_modify_set_modify_time(&r), 0);
  EXPECT_EQ(r.store_time, 7000u);
  const std::vector<std::string> nodes = children_data(modify_file(kDetailKey));
  ASSERT_EQ(nodes.size(), 1u);
  const std::string &b = nodes[0];
  // 256 bytes of key, 64 of text and 8 of store time make 328, so the text starts at 256 and the
  // time at 320.
  ASSERT_EQ(b.size(), 328u);
  EXPECT_EQ(std::string(b.c_str()), kDetailKey);
  // The key has 28 characters, and the next byte that is not zero is the first of the text at 256.
  // The rest of the key field is therefore zero-filled, not left as it was.
  EXPECT_EQ(b.find_first_not_of('\0', std::strlen(kDetailKey)), 256u);
  EXPECT_EQ(std::string(b.c_str() + 256), kModified);
  // The 64-bit time is stored low half first, so 7000 sits at 320 and zero at 324.
  EXPECT_EQ(tree_test::le32(b, 320), 7000u);
  EXPECT_EQ(tree_test::le32(b, 324), 0u);

  LAST_MODIFY_RECORD got;
  ASSERT_EQ(last_modify_get_modify_time(kDetailKey, &got), 0);
  EXPECT_EQ(std::memcmp(&got, &r, sizeof r), 0);

  // This time needs more than 32 bits: a low half of 0x23456789 and a high half of 1. Losing
  // either half would show in the read-back.
  LAST_MODIFY_RECORD later = record(kDetailKey, "Wed", 0x123456789ull);
  ASSERT_EQ(last_modify_set_modify_time(&later), 0);
  // Setting a key again replaces its node; a second node would make this 2.
  EXPECT_EQ(children_data(modify_file(kDetailKey)).size(), 1u);
  ASSERT_EQ(last_modify_get_modify_time(kDetailKey, &got), 0);
  EXPECT_EQ(got.store_time, 0x123456789ull);
  EXPECT_STREQ(got.last_modify, "Wed");
}

TEST_F(Bookkeeping, AGoneCachedFileIsNotRecorded) {
  const std::string cached = paths_.write(kDetailKey, "<page/>");
  LAST_MODIFY_RECORD r = record(kDetailKey, kModified, 0);
  ASSERT_EQ(last_modify_set_modify_time(&r), 0);
  ASSERT_EQ(sd_delete_file(cached.c_str()), 0);
  LAST_MODIFY_RECORD got;
  EXPECT_EQ(last_modify_get_modify_time(kDetailKey, &got), -1);
  // The failed get leaves the tree file in place, although the file it describes is gone.
  EXPECT_TRUE(sd_file_exist(modify_file(kDetailKey).c_str()));
  // A cached file without a tree file: -1, and no tree file is made.
  paths_.write("tmp/other.cxml", "x");
  EXPECT_EQ(last_modify_get_modify_time("tmp/other.cxml", &got), -1);
  EXPECT_FALSE(sd_file_exist(modify_file("tmp/other.cxml").c_str()));
}

TEST_F(Bookkeeping, EmptyTreesShortNodesAndDelete) {
  paths_.write(kDetailKey, "<page/>");
  int32 tree = 0;
  // Opening with 1 makes the missing tree file, and closing it at once leaves a tree without
  // nodes.
  ASSERT_EQ(ecm_open_tree(modify_file(kDetailKey).c_str(), 1, &tree), 0);
  ASSERT_EQ(ecm_close_tree(tree), 0);
  LAST_MODIFY_RECORD got;
  // The filler makes any byte that the get leaves unwritten fail the comparison below.
  std::memset(&got, 0x5A, sizeof got);
  ASSERT_EQ(last_modify_get_modify_time(kDetailKey, &got), 0);
  // An empty tree is no error: the get answers 0 with a record that holds the key and zeroes
  // elsewhere.
  const LAST_MODIFY_RECORD key_only = record(kDetailKey, "", 0);
  EXPECT_EQ(std::memcmp(&got, &key_only, sizeof got), 0);

  ASSERT_EQ(ecm_open_tree(modify_file(kDetailKey).c_str(), 1, &tree), 0);
  uint32 node = 0;
  // One byte less than the 328 of a record, so the node is refused for its size.
  const std::string short_data(327, 'x');
  // The tree's own id as parent puts the node directly below the root, where the get looks for its
  // record.
  ASSERT_EQ(ecm_create_node(tree, uint32(tree), nullptr, 0, short_data.data(), 327, &node), 0);
  ASSERT_EQ(ecm_close_tree(tree), 0);
  EXPECT_EQ(last_modify_get_modify_time(kDetailKey, &got), -1);

  EXPECT_EQ(last_modify_delete_modify_time(kDetailKey), 0);
  EXPECT_FALSE(sd_file_exist(modify_file(kDetailKey).c_str()));
  EXPECT_EQ(last_modify_delete_modify_time(nullptr), 1624);
  EXPECT_EQ(last_modify_get_modify_time(nullptr, &got), 1624);
  EXPECT_EQ(last_modify_set_modify_time(nullptr), 1624);
}

TEST_F(Bookkeeping, RemoteConfigurationKeyAndOverlongKeys) {
  paths_.write("app_config.xml", "<config/>");
  LAST_MODIFY_RECORD r = record("app_config.xml", kModified, 0);
  ASSERT_EQ(last_modify_set_modify_time(&r), 0);
  EXPECT_TRUE(sd_file_exist((paths_.home() + "app_config.xml.modify.dat").c_str()));
  LAST_MODIFY_RECORD got;
  ASSERT_EQ(last_modify_get_modify_time("app_config.xml", &got), 0);
  EXPECT_STREQ(got.last_modify, kModified);

  LAST_MODIFY_RECORD full;
  // Fills all 256 bytes of the key, the record's first field, and leaves no ending zero. The set
  // has to refuse such a key instead of reading on into the text.
  std::memset(&full, 'k', sizeof full.key);
  std::memset(full.last_modify, 0, sizeof full.last_modify);
  full.store_time = 0;
  EXPECT_EQ(last_modify_set_modify_time(&full), 1624);
  // 256 characters would fill the key field and leave no room for the ending zero, so 255 is the
  // longest key that fits.
  const std::string long_key(256, 'k');
  paths_.write(long_key.substr(0, 200), "x");
  EXPECT_EQ(last_modify_get_modify_time(long_key.c_str(), &got), 1624);
  EXPECT_EQ(last_modify_delete_modify_time(long_key.c_str()), 1624);
  EXPECT_FALSE(sd_file_exist(modify_file(long_key).c_str()));
}

// Adds a FIFO of 19 places on top of the running task manager. An entry's path is derived from its
// key, which lets keys() check that the two stay paired in the tree file.
class Fifo : public Bookkeeping {
 protected:
  void SetUp() override {
    Bookkeeping::SetUp();
    ASSERT_EQ(movie_data_fifo_create(&fifo_, "movie_list_fifo"), 0);
    EXPECT_EQ(fifo_->capacity, 19u);
    EXPECT_EQ(std::string(fifo_->tree_path), paths_.tmp() + "movie_list_fifo");
  }
  void TearDown() override {
    // The FIFO goes first, while the task manager it was created on still runs.
    movie_data_fifo_destroy(fifo_);
    Bookkeeping::TearDown();
  }
  static MOVIE_LIST_FIFO_RECORD entry(const std::string &key) {
    MOVIE_LIST_FIFO_RECORD r;
    std::memset(&r, 0, sizeof r);
    std::strncpy(r.key, key.c_str(), sizeof r.key - 1);
    std::strncpy(r.path, ("/cache/" + key).c_str(), sizeof r.path - 1);
    return r;
  }
  static std::string key(int i) { return "movie_list_" + std::to_string(i) + ".cxml"; }
  int32 set(const std::string &k, int32 *evicted, MOVIE_LIST_FIFO_RECORD *out) {
    MOVIE_LIST_FIFO_RECORD r = entry(k);
    return movie_data_fifo_set(fifo_, &r, evicted, out);
  }
  // The keys in the tree file, oldest first.
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const std::string &d : children_data(fifo_->tree_path)) {
      // A node is 256 bytes of key followed by 256 of path.
      EXPECT_EQ(d.size(), 512u);
      EXPECT_EQ(std::string(d.c_str() + 256), "/cache/" + std::string(d.c_str()));
      out.push_back(d.c_str());
    }
    return out;
  }
  MOVIE_LIST_FIFO *fifo_ = nullptr;
};

TEST_F(Fifo, TheTwentiethKeyEvictsTheFirst) {
  std::vector<std::string> want;
  // Starts at a value that no set reports, so a set that left it unwritten would fail the check
  // for 0.
  int32 evicted = 7;
  MOVIE_LIST_FIFO_RECORD out;
  for (int i = 0; i < 19; ++i) {
    ASSERT_EQ(set(key(i), &evicted, &out), 0);
    EXPECT_EQ(evicted, 0);
    want.push_back(key(i));
  }
  std::memset(&out, 0, sizeof out);
  ASSERT_EQ(set(key(19), &evicted, &out), 0);
  EXPECT_EQ(evicted, 1);
  const MOVIE_LIST_FIFO_RECORD first = entry(key(0));
  EXPECT_EQ(std::memcmp(&out, &first, sizeof out), 0);
  // The expected order is now key(1) to key(19): the oldest is dropped and the new key stands
  // last.
  want.erase(want.begin());
  want.push_back(key(19));
  EXPECT_EQ(keys(), want);
}

TEST_F(Fifo, AnExistingKeyMovesToTheNewestPlace) {
  int32 evicted = 0;
  for (int i = 0; i < 19; ++i) ASSERT_EQ(set(key(i), &evicted, nullptr), 0);
  // The list is full, but a key already in it needs no new place, so nothing is evicted. The order
  // becomes 0 to 4, 6 to 18, then 5.
  ASSERT_EQ(set(key(5), &evicted, nullptr), 0);
  EXPECT_EQ(evicted, 0);
  std::vector<std::string> k = keys();
  ASSERT_EQ(k.size(), 19u);
  EXPECT_EQ(k.back(), key(5));
  EXPECT_EQ(k.front(), key(0));
}

TEST_F(Fifo, AGetProtectsItsKeyFromTheNextEviction) {
  int32 evicted = 0;
  for (int i = 0; i < 19; ++i) ASSERT_EQ(set(key(i), &evicted, nullptr), 0);
  MOVIE_LIST_FIFO_RECORD got;
  // The get moves key(0) to the newest place, so the order is 1 to 18, then 0. The next set evicts
  // key(1) and leaves 2 to 18, 0, 19, with key(0) last but one.
  ASSERT_EQ(movie_data_fifo_get(fifo_, key(0).c_str(), &got), 0);
  const MOVIE_LIST_FIFO_RECORD first = entry(key(0));
  EXPECT_EQ(std::memcmp(&got, &first, sizeof got), 0);
  MOVIE_LIST_FIFO_RECORD out;
  ASSERT_EQ(set(key(19), &evicted, &out), 0);
  EXPECT_EQ(evicted, 1);
  EXPECT_STREQ(out.key, key(1).c_str());
  const std::vector<std::string> k = keys();
  EXPECT_EQ(k[k.size() - 2], key(0));
  // An absent key is no failure: the get answers 0, and only the empty key tells that nothing was
  // found.
  ASSERT_EQ(movie_data_fifo_get(fifo_, "absent.cxml", &got), 0);
  EXPECT_EQ(got.key[0], '\0');
}

TEST_F(Fifo, MissingTreesAndWrongSizedNodes) {
  MOVIE_LIST_FIFO_RECORD got;
  std::memset(&got, 0x5A, sizeof got);
  ASSERT_EQ(movie_data_fifo_get(fifo_, key(0).c_str(), &got), 0);
  EXPECT_EQ(got.key[0], '\0');
  // The last byte of the filler is gone too, so a miss clears the record to its end.
  EXPECT_EQ(got.path[255], '\0');
  EXPECT_FALSE(sd_file_exist(fifo_->tree_path));

  int32 evicted = 0;
  ASSERT_EQ(set(key(0), &evicted, nullptr), 0);
  int32 tree = 0;
  ASSERT_EQ(ecm_open_tree(fifo_->tree_path, 1, &tree), 0);
  uint32 node = 0;
  const std::string odd(500, 'o');
  // The node of 500 bytes, not 512, goes in behind key(0). The get fails on it even though the
  // wanted key stands before it.
  ASSERT_EQ(ecm_create_node(tree, uint32(tree), nullptr, 0, odd.data(), 500, &node), 0);
  ASSERT_EQ(ecm_close_tree(tree), 0);
  EXPECT_EQ(movie_data_fifo_get(fifo_, key(0).c_str(), &got), -1);
  EXPECT_EQ(set(key(0), &evicted, nullptr), 0);  // the equal key is found before the odd node
  // key(2) is not in the list, so the search runs on to the odd node and fails there.
  EXPECT_EQ(set(key(2), &evicted, nullptr), -1);

  MOVIE_LIST_FIFO_RECORD unended = entry("x");
  // A path without an ending zero is refused like any other unusable argument.
  std::memset(unended.path, 'p', sizeof unended.path);
  EXPECT_EQ(movie_data_fifo_set(fifo_, &unended, &evicted, nullptr), 1624);
}

}  // namespace
