// The task store against real files and a python writer and reader of the same format: exact
// bytes, the read pass and its state corrections, cut and damaged records, rewrites, the
// consistency check, backup, restore and compaction.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/custom_fun.h"
#include "platform/files/sd_file.h"
#include "support/virtual_clock.h"
#include "task_store_fixture.h"
#include "support/process.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_utility.h"

namespace {

using lumeo_test::adopt_image;
using lumeo_test::free_task;
using lumeo_test::load_all;
using lumeo_test::make_task;
using lumeo_test::read_file;
using lumeo_test::run_store_tool;
using lumeo_test::task_json;
using lumeo_test::StoreTest;
using lumeo_test::TaskDesc;
using lumeo_test::write_store_json;

using TaskStore = StoreTest;

// The string lengths matter to the tests that compute offsets: path 4, name 10 for a one-digit id,
// URL 25, referrer 26 and user data 40 make 105 bytes after the 72-byte record.
TaskDesc url_task(uint32 id) {
  TaskDesc t;
  t.id = id;
  t.name = "movie" + std::to_string(id) + ".mp4";
  t.ref = "http://127.0.0.1/page.html";
  t.user = std::string(40, 'u');
  t.file_size = 1000 + id;
  t.start = 1700000000;
  for (int i = 0; i < 20; ++i) t.identity[i] = uint8(id + i);
  return t;
}

// Its parts are 4 bytes of path, 5 of name, 20 of seed path, 6 of user data, three 2-byte indexes
// and three 24-byte sub-file entries. The in-place write test adds up these lengths by hand, so a
// change here must be made there too.
TaskDesc bt_task(uint32 id) {
  TaskDesc t;
  t.id = id;
  t.type = ECM_TASK_BT;
  t.name = "album";
  t.seed = "/seeds/album.torrent";
  t.user = "cookie";
  t.indexes = {0, 2, 5};
  t.subs = {{0, 1, 100, 50, 0}, {2, 2, 200, 200, 0}, {0xFFFF, 0, 300, 0, 7}};
  t.file_num = 6;
  return t;
}

TEST_F(TaskStore, NewStoreHasTheFixedHeaderAndOneSpareByte) {
  ASSERT_EQ(0, dt_create_task_file());
  std::string made = read_file(store());
  // Records start at offset 262220, so an empty store is that header and one more byte.
  ASSERT_EQ(262221u, made.size());
  std::string ref_path = dir_.file("ref.dat");
  run_store_tool({write_store_json(ref_path, {})});
  EXPECT_EQ(read_file(ref_path), made);
}

TEST_F(TaskStore, RecordsOfEachTypeEqualThePythonBytes) {
  TaskDesc tcid = url_task(2);
  tcid.type = ECM_TASK_TCID;
  tcid.ref.clear();
  // The explicit length takes the 20 raw bytes as they are, without relying on a terminator.
  tcid.tcid = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14", 20);
  std::vector<TaskDesc> descs = {url_task(1), tcid, bt_task(3)};
  ASSERT_EQ(0, dt_create_task_file());
  std::vector<std::string> json;
  for (const TaskDesc &s : descs) {
    DT_TASK *task = make_task(s);
    ASSERT_EQ(0, dt_add_task_to_file(task));
    json.push_back(task_json(s));
    // The file alone is compared later, so the task can go as soon as its record is written.
    free_task(task);
  }
  dt_close_task_file(TRUE);
  std::string ref_path = dir_.file("ref.dat");
  run_store_tool({write_store_json(ref_path, json)});
  EXPECT_EQ(read_file(ref_path), read_file(store()));
  // The BT record: 72 + path + name + seed path + user data + 2 x 3 + 24 x 3.
  TaskDesc bt = bt_task(3);
  uint16 crc = 0;
  uint32 length = 0;
  DT_TASK *task = make_task(bt);
  ASSERT_EQ(0, dt_get_task_crc_value(task, &crc, &length));
  // With the strings of bt_task this is 72 + 4 + 5 + 20 + 6 + 6 + 72 = 185. The length leaves out
  // the 8 bytes that stand before the record in the file.
  EXPECT_EQ(72 + bt.path.size() + bt.name.size() + bt.seed.size() + bt.user.size() + 6 + 72, length);
  free_task(task);
}

TEST_F(TaskStore, DeleteZeroesTwoBytesAndInPlaceWritesTouchOnlyTheirFields) {
  ASSERT_EQ(0, dt_create_task_file());
  DT_TASK *url = make_task(url_task(1));
  DT_TASK *bt = make_task(bt_task(2));
  ASSERT_EQ(0, dt_add_task_to_file(url));
  ASSERT_EQ(0, dt_add_task_to_file(bt));
  std::string before = read_file(store());

  url->_record->_downloaded_size = 77;
  // The change flag goes with the new value: the field is set in memory and the save is told what
  // differs.
  url->_change_flags = DT_CHANGE_DOWNLOADED;
  ASSERT_EQ(0, dt_save_task_to_file(url));
  DT_BT_SUB_FILE sub = {9, 3, 1, 2, 3};
  ASSERT_EQ(0, dt_set_task_bt_sub_file_to_file(bt, 1, &sub));
  ASSERT_EQ(0, dt_disable_task_in_file(url));
  // The first delete cleared the valid mark, so the second finds no live record at that offset and
  // must report it instead of writing again.
  EXPECT_EQ(DT_RECORD_MISMATCH, dt_disable_task_in_file(url));
  std::string after = read_file(store());
  ASSERT_EQ(before.size(), after.size());

  // Steps over the 8-byte head, the 72-byte record, path 4, name 5, seed path 20, user data 6,
  // indexes 6 and the first sub-file entry of 24, which gives the start of entry 1.
  uint32 sub_at = bt->_store_offset + 8 + 72 + 4 + 5 + 20 + 6 + 6 + 24;
  for (size_t i = 0; i < after.size(); ++i) {
    // The valid mark is the first two bytes of the head. Bytes 2 to 7 are in none of the three
    // ranges, so neither the save nor the delete may touch them.
    bool in_valid = i >= url->_store_offset && i < url->_store_offset + 2u;
    bool in_record = i >= url->_store_offset + 8u && i < url->_store_offset + 80u;
    bool in_sub = i >= sub_at && i < sub_at + 24u;
    if (!in_valid && !in_record && !in_sub) {
      ASSERT_EQ(before[i], after[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(0, after[url->_store_offset]);
  EXPECT_EQ(0, after[url->_store_offset + 1]);
  EXPECT_EQ(9, uint8(after[sub_at]));
  const DT_BT_SUB_FILE *read = dt_get_task_bt_sub_file_from_file(bt, 1);
  ASSERT_NE(nullptr, read);
  EXPECT_EQ(3, read->_failed_code);
  free_task(url);
  free_task(bt);
}

TEST_F(TaskStore, PythonStoreLoadsWithFieldsAndParts) {
  TaskDesc bt = bt_task(5);
  TaskDesc url = url_task(4);
  TaskDesc gone = url_task(3);
  // The 9 is the task counter of the header. It is independent of the three records, of which the
  // first is marked deleted.
  run_store_tool({write_store_json(store(), {task_json(gone, 0, false), task_json(url, 1, false), task_json(bt, 1, false)}, 9)});
  ASSERT_EQ(0, dt_create_task_file());
  uint32 counter = 0;
  ASSERT_EQ(0, dt_get_total_task_num_from_file(&counter));
  EXPECT_EQ(9u, counter);
  // Ids come back in file order, and the deleted task 3 is left out.
  EXPECT_EQ((std::vector<uint32>{4, 5}), load_all());
  DT_TASK *u = dt_get_task_from_map(4);
  DT_TASK *b = dt_get_task_from_map(5);
  ASSERT_TRUE(u && b);
  EXPECT_STREQ(url.path.c_str(), dt_get_task_file_path_from_file(u));
  EXPECT_STREQ(url.name.c_str(), dt_get_task_file_name_from_file(u));
  EXPECT_STREQ(url.url.c_str(), dt_get_task_url_from_file(u));
  EXPECT_STREQ(url.ref.c_str(), dt_get_task_ref_url_from_file(u));
  EXPECT_EQ(nullptr, dt_get_task_tcid_from_file(u));
  EXPECT_EQ(url.file_size, u->_record->_file_size);
  uint8 buf[64];
  // The length goes in as the buffer's capacity and comes out as the size needed: 10 is too small
  // for 40 bytes, so the call fails but reports 40, and a caller can retry with enough room.
  uint32 len = 10;
  EXPECT_EQ(EM_BUFFER_TOO_SHORT, dt_get_p2sp_task_user_data_from_file(u, buf, &len));
  EXPECT_EQ(40u, len);
  len = sizeof buf;
  ASSERT_EQ(0, dt_get_p2sp_task_user_data_from_file(u, buf, &len));
  EXPECT_EQ(url.user, std::string(reinterpret_cast<char *>(buf), len));
  EXPECT_STREQ(bt.seed.c_str(), dt_get_task_seed_file_from_file(b));
  uint16 *idx = dt_get_task_bt_need_dl_file_index_array(b);
  ASSERT_NE(nullptr, idx);
  EXPECT_EQ(5, idx[2]);
  // The index array is handed to the caller, who must give it back through this release call.
  dt_release_task_bt_need_dl_file_index_array(idx);
  EXPECT_EQ(0, dt_check_task_file(2));
  // The next append goes right after the last record read.
  std::string bytes = read_file(store());
  EXPECT_EQ(bytes.size(), dt_get_task_file_append_pos());
}

struct StateCase {
  uint32 id;
  uint32 state;
  bool auto_start;
  // Puts the id into the header's list of running tasks, which is what lets a paused task start
  // again.
  bool in_running_ids;
  uint64 size, done;
  uint32 want_state;
  bool want_changed;
};

TEST_F(TaskStore, ReadPassCorrectsStatesForTheNewRun) {
  // With auto start, a running task becomes waiting, and a paused one does so only if listed as
  // running. Without it, running and waiting tasks become paused. Id 0x80000003 is paused in spite
  // of auto start. A file with 100 of 100 bytes done becomes a success, and a failed task stays
  // failed.
  const StateCase cases[] = {
      {1, ECM_TASK_RUNNING, true, false, 0, 0, ECM_TASK_WAITING, true},
      {2, ECM_TASK_WAITING, true, false, 0, 0, ECM_TASK_WAITING, false},
      {0x80000003, ECM_TASK_RUNNING, true, false, 0, 0, ECM_TASK_PAUSED, true},
      {4, ECM_TASK_RUNNING, false, false, 0, 0, ECM_TASK_PAUSED, true},
      {5, ECM_TASK_WAITING, false, false, 0, 0, ECM_TASK_PAUSED, true},
      {6, ECM_TASK_PAUSED, true, true, 0, 0, ECM_TASK_WAITING, true},
      {7, ECM_TASK_PAUSED, true, false, 0, 0, ECM_TASK_PAUSED, false},
      {8, ECM_TASK_PAUSED, false, true, 0, 0, ECM_TASK_PAUSED, false},
      {9, ECM_TASK_PAUSED, false, false, 100, 100, ECM_TASK_SUCCESS, false},
      {10, ECM_TASK_RUNNING, false, false, 100, 100, ECM_TASK_SUCCESS, true},
      {11, ECM_TASK_FAILED, true, true, 0, 0, ECM_TASK_FAILED, false},
  };
  for (const StateCase &c : cases) {
    SCOPED_TRACE(c.id);
    // Each case needs its own empty directory and store state, so the fixture is taken down and
    // set up again inside the loop.
    TearDown();
    SetUp();
    TaskDesc t = url_task(c.id);
    t.state = c.state;
    t.file_size = c.size;
    t.downloaded = c.done;
    // The id goes into the second slot behind a zero, so the lookup has to go on past an empty
    // slot.
    std::string running = c.in_running_ids ? ", \"running\": [0, " + std::to_string(c.id) + "]" : "";
    run_store_tool({write_store_json(store(), {task_json(t, 1, false)}, 20, running)});
    dt_set_task_auto_start(c.auto_start);
    // Starts from 1 so that a case can be seen to clear it.
    dt_set_nothing_waiting(1);
    ASSERT_EQ(0, dt_create_task_file());
    DT_TASK *image = dt_get_task_from_file();
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(c.want_state, dt_record_state(image->_record));
    // Rows 9 and 10 differ in their starting state alone: the complete paused task turns into a
    // success without the change flag, the complete running one with it.
    EXPECT_EQ(c.want_changed, (image->_change_flags & DT_CHANGE_STATE) != 0);
    // The condition covers both comparisons, so 0 is expected only when the pass itself moved the
    // task to waiting. Row 2 was waiting already and leaves the value at 1.
    EXPECT_EQ(c.want_state == ECM_TASK_WAITING && c.want_changed ? 0 : 1, dt_is_nothing_waiting());
    EXPECT_EQ(nullptr, dt_get_task_from_file());
  }
}

TEST_F(TaskStore, FiftyDeletedRecordsAskForCompactionAndFortyNineDoNot) {
  for (int deleted : {49, 50}) {
    SCOPED_TRACE(deleted);
    TearDown();
    SetUp();
    // Takes over the time so that the five-minute wait below passes at once.
    lumeo_test::VirtualClock clock;
    std::vector<std::string> recs;
    for (int i = 0; i < deleted; ++i) recs.push_back(task_json(url_task(100 + i), 0, false));
    recs.push_back(task_json(url_task(1), 1, false));
    run_store_tool({write_store_json(store(), recs, 200)});
    ASSERT_EQ(0, dt_create_task_file());
    EXPECT_EQ(std::vector<uint32>{1}, load_all());
    // Compaction is considered only for a file that has been closed for a while, so the close has
    // to come before the clock moves.
    ASSERT_EQ(0, dt_close_task_file(TRUE));
    // One millisecond more than five minutes.
    clock.advance(300001);
    EXPECT_EQ(deleted >= 50 ? 1 : 0, dt_is_task_file_need_clear_up());
  }
}

TEST_F(TaskStore, AnOverlongRecordEndsThePassCutsTheFileAndKeepsTheOriginal) {
  TaskDesc bad = url_task(2);
  std::string bad_json = task_json(bad, 1, false);
  // Inserts the false length before the closing brace of the record's JSON.
  bad_json.insert(bad_json.size() - 1, ", \"len\": 8332");
  run_store_tool({write_store_json(store(), {task_json(url_task(1), 1, false), bad_json, task_json(url_task(3), 1, false)})});
  std::string original = read_file(store());
  ASSERT_EQ(0, dt_create_task_file());
  // Task 3 is intact but lies behind the bad record. Its start could be found only through the bad
  // length, so the pass ends at task 1.
  EXPECT_EQ(std::vector<uint32>{1}, load_all());
  uint32 cut_at = dt_get_task_file_append_pos();
  // The file now ends where the next record will be appended, so no remains of the refused records
  // can follow it.
  EXPECT_EQ(cut_at, read_file(store()).size());
  // The cut drops task 3 as well, so the whole file as it was must survive beside the store.
  EXPECT_EQ(original, read_file(store() + ".old"));
  EXPECT_EQ(0, dt_check_task_file(1));
}

TEST_F(TaskStore, RecordsWhosePartsDoNotAddUpAreNotLoaded) {
  // Lengths that claim more or fewer bytes than the record holds, or a URL no writer allows.
  const int deltas[] = {-1, 1, 40};
  for (int delta : deltas) {
    SCOPED_TRACE(delta);
    TearDown();
    SetUp();
    TaskDesc t = url_task(2);
    std::string body = task_json(t, 1, false);
    // The true length: 72 + 4 + 10 + 25 + 26 + 40 = 177. The cases claim 176, 178 and 217.
    uint32 len = uint32(72 + t.path.size() + t.name.size() + t.url.size() + t.ref.size() + t.user.size());
    body.insert(body.size() - 1, ", \"len\": " + std::to_string(len + delta));
    run_store_tool({write_store_json(store(), {task_json(url_task(1), 1, false), body})});
    ASSERT_EQ(0, dt_create_task_file());
    EXPECT_EQ(std::vector<uint32>{1}, load_all());
    EXPECT_EQ(0, dt_check_task_file(1));
  }
}

TEST_F(TaskStore, ACutLastRecordLoadsTheOnesBeforeAndTheNextAppendTakesItsPlace) {
  std::string full_path = dir_.file("full.dat");
  run_store_tool({write_store_json(full_path, {task_json(url_task(1), 1, false), task_json(url_task(2), 1, false)})});
  std::string full = read_file(full_path);
  // The first record takes 8 + 72 + 4 + 10 + 25 + 26 + 40 = 185 bytes, so the second starts at
  // 262405. A changed string in url_task changes this sum.
  uint32 second = 262220 + 8 + 72 + 4 + 10 + 25 + 26 + 40;
  ASSERT_LT(second, full.size());
  // Cuts at each byte through the second record's head and fixed part, where a torn field matters
  // most, then at every seventh byte through its strings. The first cut removes the second record
  // entirely.
  for (uint32 cut = second; cut < full.size(); cut += (cut < second + 90 ? 1 : 7)) {
    SCOPED_TRACE(cut);
    TearDown();
    SetUp();
    dir_.write("ecm_task_store.dat", full.substr(0, cut));
    ASSERT_EQ(0, dt_create_task_file());
    EXPECT_EQ(std::vector<uint32>{1}, load_all());
    // The append position ignores the torn remains, whatever their length, so the next record
    // overwrites them.
    EXPECT_EQ(second, dt_get_task_file_append_pos());
    EXPECT_FALSE(lumeo_test::TempDir().path().empty());
    DT_TASK *task = make_task(url_task(3));
    dt_clear_task_map();
    ASSERT_EQ(0, dt_add_task_to_file(task));
    EXPECT_EQ(second, task->_store_offset);
    free_task(task);
    // A torn last record is simply written over. Unlike the overlong record, it leads to no copy
    // of the old file.
    EXPECT_FALSE(sd_file_exist((store() + ".old").c_str()));
  }
}

// The pass reads the file in large pieces: a store of several pieces, its records of varied sizes
// across their edges, deleted ones and a later copy of an id (whose earlier one the load marks
// deleted while the pass runs) loads every live record once, and the check agrees.
TEST_F(TaskStore, AStoreOfManyPiecesLoadsEveryLiveRecord) {
  std::vector<std::string> recs;
  std::vector<uint32> want;
  for (uint32 id = 1; id <= 2500; ++id) {
    TaskDesc t = url_task(id);
    // User data of 0 to 96 bytes keeps the records from lining up with the pieces in which the
    // file is read.
    t.user = std::string(id % 97, 'u');
    const bool live = id % 7 != 0;
    recs.push_back(task_json(t, live ? 1 : 0, false));
    if (live) want.push_back(id);
  }
  recs.push_back(task_json(url_task(5), 1, false));
  // Both copies of task 5 are live when the pass meets them, so its id is expected twice: in its
  // old place and at the end.
  want.push_back(5);
  run_store_tool({write_store_json(store(), recs, 2500)});
  // Makes sure that the records fill more than 400000 bytes; a shorter file might not cross enough
  // piece edges to test them.
  ASSERT_GT(read_file(store()).size(), 262220u + 2 * 200000u);
  ASSERT_EQ(0, dt_create_task_file());
  EXPECT_EQ(want, load_all());
  EXPECT_EQ(read_file(store()).size(), dt_get_task_file_append_pos());
  // One less than the ids reported, because task 5 was counted twice but keeps one live record.
  EXPECT_EQ(0, dt_check_task_file(uint32(want.size() - 1)));
}

TEST_F(TaskStore, RenamingATaskWithoutStringsAppendsACopyAndDeletesTheOld) {
  run_store_tool({write_store_json(store(), {task_json(url_task(1), 1, false), task_json(url_task(2), 1, false)})});
  ASSERT_EQ(0, dt_create_task_file());
  load_all();
  DT_TASK *task = dt_get_task_from_map(1);
  // Kept now, because the rename moves the task to a new offset.
  uint32 old_offset = task->_store_offset;
  uint32 end = dt_get_task_file_append_pos();
  ASSERT_EQ(0, dt_save_p2sp_task_name_to_file(task, "renamed.mkv", 11));
  // The longer name does not fit in place, so the copy goes to the former end of the file.
  EXPECT_EQ(end, task->_store_offset);
  EXPECT_EQ(1u, task->_record->_task_id);
  EXPECT_TRUE(task->_record->_type_word & DT_FLAG_NAMED);
  EXPECT_STREQ("renamed.mkv", dt_get_task_file_name_from_file(task));
  // The strings that were not renamed must be carried over from the old record to the copy.
  EXPECT_STREQ("http://127.0.0.1/file.bin", dt_get_task_url_from_file(task));
  EXPECT_EQ(0, dt_check_task_file(2));
  std::string bytes = read_file(store());
  EXPECT_EQ(0, bytes[old_offset]);
  // A reload sees the new copy only.
  dt_reset_task_store();
  dt_clear_task_map();
  ASSERT_EQ(0, dt_create_task_file());
  // Task 1 now comes after task 2, since its copy was appended behind it.
  EXPECT_EQ((std::vector<uint32>{2, 1}), load_all());
  EXPECT_STREQ("renamed.mkv", dt_get_task_file_name_from_file(dt_get_task_from_map(1)));
  // A name or path over a record's byte is refused and nothing is written.
  std::string before = read_file(store());
  std::string longname(256, 'n');
  EXPECT_EQ(INVALID_ARGUMENT, dt_save_p2sp_task_name_to_file(dt_get_task_from_map(1), longname.c_str(), 256));
  EXPECT_EQ(INVALID_ARGUMENT, dt_save_p2sp_task_path_to_file(dt_get_task_from_map(1), longname.c_str(), 256));
  EXPECT_EQ(before, read_file(store()));
}

TEST_F(TaskStore, RewritingAnInMemoryTaskKeepsOneLiveCopy) {
  ASSERT_EQ(0, dt_create_task_file());
  DT_TASK *task = make_task(url_task(1));
  ASSERT_EQ(0, dt_add_task_to_file(task));
  ASSERT_EQ(0, dt_add_task_to_map(task));
  // A small valid block, low bytes first: the word 0xFFFF0000, a zero, an item count of 1, then an
  // item of type 0 with length 3 and the data "abc". That is 15 bytes, with zeros among them, so
  // no step may treat it as a C string.
  const uint8 block[] = {0, 0, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0, 3, 0, 'a', 'b', 'c'};
  ASSERT_EQ(0, dt_save_p2sp_task_user_data_to_file(task, block, sizeof block));
  EXPECT_EQ(sizeof block, task->_record->_user_data_len);
  ASSERT_EQ(0, dt_save_p2sp_task_path_to_file(task, "/other/", 7));
  // Two rewrites have taken place, and each must have deleted the copy before it; a leftover live
  // one would break this count.
  EXPECT_EQ(0, dt_check_task_file(1));
  EXPECT_STREQ("/other/", dt_get_task_file_path_from_file(task));
  uint8 buf[32];
  uint32 len = sizeof buf;
  ASSERT_EQ(0, dt_get_p2sp_task_user_data_from_file(task, buf, &len));
  // Shows that the rewrite of the path kept the user data stored by the step before.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(block), sizeof block), std::string(reinterpret_cast<char *>(buf), len));
  // The strings held in memory must follow the rewrite too, not just the file.
  EXPECT_STREQ("/other/", reinterpret_cast<DT_P2SP_TASK_INFO *>(task->_record)->_file_path);
}

TEST_F(TaskStore, LimitsOfARecordAreRefused) {
  ASSERT_EQ(0, dt_create_task_file());
  TaskDesc longurl = url_task(1);
  // 17 characters of prefix and 1010 more make a URL of 1027.
  longurl.url = "http://127.0.0.1/" + std::string(1010, 'x');
  TaskDesc bigdata = url_task(2);
  bigdata.user = std::string(5120, 'd');
  TaskDesc bigbt = bt_task(4);
  // 400 indexes take 800 bytes and 400 sub-file entries take 9600. Here it is the sum of the parts
  // that is refused, and not a single string.
  bigbt.indexes.assign(400, 1);
  bigbt.subs.assign(400, DT_BT_SUB_FILE{});
  const std::pair<TaskDesc, int32> cases[] = {
      {longurl, DT_URL_TOO_LONG}, {bigdata, DT_NO_USER_DATA}, {bigbt, DT_BAD_RECORD}};
  for (const auto &c : cases) {
    DT_TASK *task = make_task(c.first);
    EXPECT_EQ(c.second, dt_add_task_to_file(task)) << c.first.id;
    // An offset of 0 means that the task has no place in the file; a refused add must leave it so.
    EXPECT_EQ(0u, task->_store_offset);
    free_task(task);
  }
  EXPECT_EQ(262221u, read_file(store()).size());
}

TEST_F(TaskStore, CheckComparesTheStoreWithTheIdMap) {
  ASSERT_EQ(0, dt_create_task_file());
  DT_TASK *a = make_task(url_task(1));
  DT_TASK *b = make_task(url_task(2));
  ASSERT_EQ(0, dt_add_task_to_file(a));
  ASSERT_EQ(0, dt_add_task_to_map(a));
  EXPECT_EQ(0, dt_check_task_file(1));
  // The record and the map agree, but the caller's count does not, and that alone is an error.
  EXPECT_EQ(DT_RECORD_MISMATCH, dt_check_task_file(2));
  ASSERT_EQ(0, dt_add_task_to_file(b));
  // The second record has no task in the map yet. The missing task is reported although the count
  // of 1 is wrong as well.
  EXPECT_EQ(DT_TASK_NOT_FOUND, dt_check_task_file(1));
  ASSERT_EQ(0, dt_add_task_to_map(b));
  uint32 real = b->_store_offset;
  // Points both tasks at the same record, so the ids and the count are right and the offset alone
  // is wrong.
  b->_store_offset = a->_store_offset;
  EXPECT_EQ(DT_RECORD_MISMATCH, dt_check_task_file(2));
  b->_store_offset = real;
  EXPECT_EQ(0, dt_check_task_file(2));
  // Appending at the start of the records while tasks are listed means the file lost them.
  dt_reset_task_store();
  // The map still lists tasks 1 and 2 at this point, since just the store state was reset.
  DT_TASK *c = make_task(url_task(3));
  EXPECT_EQ(DT_STORE_INCONSISTENT, dt_add_task_to_file(c));
  free_task(c);
}

TEST_F(TaskStore, HeaderFieldsRoundTrip) {
  ASSERT_EQ(0, dt_create_task_file());
  ASSERT_EQ(0, dt_save_total_task_num_to_file(0x3FFFFFFF));
  // The zero between two ids checks that the slots are kept as they are and not closed up.
  uint32 ids[16] = {5, 0, 7};
  ASSERT_EQ(0, dt_save_running_tasks_to_file(ids));
  std::vector<uint32> order(65535);
  for (uint32 i = 0; i < order.size(); ++i) order[i] = i + 1;
  ASSERT_EQ(0, dt_save_order_list_to_file(65535, order.data()));
  // One more than the list can hold. The array has 65535 entries, so the count must be refused
  // before the ids are read.
  EXPECT_EQ(DT_ORDER_COUNT_BAD, dt_save_order_list_to_file(65536, order.data()));
  // Forgets what is held in memory, so the values below have to come from the file.
  dt_reset_task_store();
  uint32 counter = 0;
  ASSERT_EQ(0, dt_get_total_task_num_from_file(&counter));
  EXPECT_EQ(0x3FFFFFFFu, counter);
  const uint32 *running = dt_get_running_tasks_from_file();
  ASSERT_NE(nullptr, running);
  EXPECT_EQ(7u, running[2]);
  EXPECT_EQ(65535u, dt_get_order_list_size_from_file());
  std::vector<uint32> back(65535);
  ASSERT_EQ(0, dt_get_order_list_from_file(back.data(), 65535 * 4));
  EXPECT_EQ(order, back);
  // A full list takes 65535 x 4 = 262140 bytes, which lie inside the fixed header, so the file
  // does not grow.
  EXPECT_EQ(262221u, read_file(store()).size());
}

TEST_F(TaskStore, BackupOnTheEleventhCallAndEveryEleventhAfter) {
  ASSERT_EQ(0, dt_create_task_file());
  std::string bak = store() + ".bak";
  for (int call = 1; call <= 22; ++call) {
    SCOPED_TRACE(call);
    // Stores the call number as the counter, so the backup shows at which call it was taken.
    ASSERT_EQ(0, dt_save_total_task_num_to_file(uint32(call)));
    ASSERT_EQ(0, dt_backup_file());
    bool want = call >= 11;
    ASSERT_EQ(want, sd_file_exist(bak.c_str()));
    if (want) {
      uint32 kept = uint32(call >= 22 ? 22 : 11);
      std::string b = read_file(bak);
      // Byte 8 of the store is the low byte of the counter. It stays 11 through call 21 and
      // becomes 22 at the next backup.
      EXPECT_EQ(kept, uint8(b[8]));
    }
  }
}

TEST_F(TaskStore, UnreadableStoreGoesToOldAndTheBackupTakesItsPlace) {
  std::string bak = store() + ".bak";
  run_store_tool({write_store_json(bak, {task_json(url_task(1), 1, false)}, 4)});
  // The explicit length keeps the zero bytes, at which a plain literal would end. The file is
  // longer than a header, so its size alone does not give it away.
  std::string bad = std::string("\0\0\2\0", 4) + std::string(300000, 'z');
  dir_.write("ecm_task_store.dat", bad);
  ASSERT_EQ(0, dt_create_task_file());
  EXPECT_EQ(bad, read_file(store() + ".old"));
  // The backup is moved into place and not copied, so none is left beside the restored store.
  EXPECT_FALSE(sd_file_exist(bak.c_str()));
  EXPECT_EQ(std::vector<uint32>{1}, load_all());

  // Without a backup a new store is made; a missing store beside a backup is restored.
  TearDown();
  SetUp();
  // Five bytes cannot hold the header, so this store counts as unreadable too.
  dir_.write("ecm_task_store.dat", "short");
  ASSERT_EQ(0, dt_create_task_file());
  EXPECT_EQ(262221u, read_file(store()).size());
  EXPECT_EQ("short", read_file(store() + ".old"));
  TearDown();
  SetUp();
  sd_delete_file(store().c_str());
  run_store_tool({write_store_json(bak, {task_json(url_task(6), 1, false)}, 6)});
  ASSERT_EQ(0, dt_create_task_file());
  EXPECT_EQ(std::vector<uint32>{6}, load_all());
}

TEST_F(TaskStore, CompactionEqualsThePythonCompaction) {
  std::vector<std::string> recs;
  // Odd ids are deleted and even ones live, which leaves 60 of 120. Every third is a BT task, so
  // both record layouts are among the kept and the dropped.
  for (uint32 i = 1; i <= 120; ++i) recs.push_back(task_json(i % 3 == 0 ? bt_task(i) : url_task(i), i % 2 ? 0 : 1, false));
  std::string extra = ", \"running\": [4, 8], \"order\": [8, 4, 2]";
  run_store_tool({write_store_json(store(), recs, 120, extra)});
  std::string ref = dir_.file("ref.dat");
  // The reference is made before the store is opened, so both compactions start from the same
  // bytes.
  run_store_tool({"{\"op\": \"compact\", \"src\": \"" + store() + "\", \"dst\": \"" + ref + "\"}"});
  ASSERT_EQ(0, dt_create_task_file());
  ASSERT_EQ(0, dt_clear_task_file_impl());
  EXPECT_EQ(read_file(ref), read_file(store()));
  EXPECT_EQ(60u, load_all().size());
  EXPECT_FALSE(sd_file_exist((store() + ".tmp").c_str()));

  // An empty list compacts to a new store's size.
  TearDown();
  SetUp();
  run_store_tool({write_store_json(store(), {task_json(url_task(1), 0, false)}, 1)});
  ASSERT_EQ(0, dt_create_task_file());
  ASSERT_EQ(0, dt_clear_task_file_impl());
  // The one record was deleted, so nothing but the header and the spare byte remains.
  EXPECT_EQ(262221u, read_file(store()).size());
}

// A store access from inside the compaction's own reads: it clears the busy flag as any access
// from the task-manager thread does.
int g_reads_before_access = 0;
ssize_t access_during_read(int fd, void *buf, size_t size, off_t offset) {
  // Fires once: 0 means during the first read and 3 during the fourth, after which the counter is
  // negative, so reads made by this access cannot start another. The value 120 is already the
  // stored counter, which keeps the file's bytes the same.
  if (g_reads_before_access-- == 0) dt_save_total_task_num_to_file(120);
  return pread(fd, buf, size, offset);
}

TEST_F(TaskStore, AnAccessDuringCompactionStopsItAndLeavesTheStore) {
  std::vector<std::string> recs;
  for (uint32 i = 1; i <= 60; ++i) recs.push_back(task_json(url_task(i), i % 2, false));
  run_store_tool({write_store_json(store(), recs, 120)});
  std::string original = read_file(store());
  // Stops the compaction at its 1st, 4th and 21st read, so that it is interrupted at different
  // depths.
  for (int after : {0, 3, 20}) {
    SCOPED_TRACE(after);
    ASSERT_EQ(0, dt_create_task_file());
    g_reads_before_access = after;
    g_custom_fun.pread = access_during_read;
    EXPECT_EQ(DT_STORE_COMPACTION_STOPPED, dt_clear_task_file_impl());
    // Taken out before the next round, whose opening of the store would otherwise use up the
    // countdown.
    g_custom_fun.pread = nullptr;
    EXPECT_EQ(original, read_file(store()));
    dt_reset_task_store();
  }
}

TEST_F(TaskStore, IdleFileClosesAfterTenMinutes) {
  lumeo_test::VirtualClock clock;
  // Counted before the store is opened, so the test compares differences and does not depend on
  // what else the process has open.
  int closed = lumeo_test::open_descriptor_count();
  ASSERT_EQ(0, dt_create_task_file());
  int open = lumeo_test::open_descriptor_count();
  EXPECT_EQ(closed + 1, open);
  // Exactly ten minutes is not yet enough; the file closes one millisecond later.
  clock.advance(600000);
  ASSERT_EQ(0, dt_close_task_file(FALSE));
  EXPECT_EQ(open, lumeo_test::open_descriptor_count());
  clock.advance(1);
  ASSERT_EQ(0, dt_close_task_file(FALSE));
  EXPECT_EQ(closed, lumeo_test::open_descriptor_count());
  // Compaction waits five minutes after the close, and only when a pass asked for it.
  clock.advance(300001);
  EXPECT_EQ(0, dt_is_task_file_need_clear_up());
}

}  // namespace
