// The download list in memory over a real store: identities against a python reference, ids, the
// start order, the loader's repairs, caches and eviction, saving and announcing, the failed-task
// rule and the VOD-cache bookkeeping.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/files/sd_file.h"
#include "support/process.h"
#include "support/virtual_clock.h"
#include "task_store_fixture.h"
#include "taskman/list/dt_running_table.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_settings.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/runtime/em_torrent_parser.h"
#include "taskman/runtime/em_utility.h"

namespace {

using lumeo_test::free_task;
using lumeo_test::make_task;
using lumeo_test::read_file;
using lumeo_test::run_store_tool;
using lumeo_test::task_json;
using lumeo_test::TaskDesc;
using lumeo_test::to_hex;
using lumeo_test::write_store_json;

std::vector<std::pair<uint32, ECM_TASK_INFO>> g_announced;

// The info is copied, so a test can look at it after the save that announced it has returned.
int32 record_announcement(uint32 id, const ECM_TASK_INFO *info, int32) {
  g_announced.push_back({id, *info});
  return 0;
}

// Fixture that puts the settings and the task list on top of the store of StoreTest. Module-wide
// flags outlive a test, so SetUp gives them known values. TearDown clears the list while store and
// settings are still up.
class TaskList : public lumeo_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(0, em_settings_initialize());
    dt_set_task_locked(0);
    dt_set_need_notify_state_changed(0);
    dt_set_current_vod_task_id(0);
    g_announced.clear();
    em_store_task_state_changed_callback(record_announcement);
  }
  void TearDown() override {
    dt_clear();
    em_store_task_state_changed_callback(nullptr);
    // The critical error is global, and the saving test leaves DT_STORE_INCONSISTENT in it on
    // purpose. Without this reset it would reach the tests that follow.
    em_set_critical_error(0);
    StoreTest::TearDown();
    em_settings_uninitialize();
  }

  // A task listed as a create lists it: in the store, the id map, its identity maps and the order.
  DT_TASK *list_task(const TaskDesc &d) {
    DT_TASK *task = make_task(d);
    // Store and map must both get the task: a save checks one against the other and fails on a
    // task that just the map knows.
    EXPECT_EQ(0, dt_add_task_to_file(task));
    EXPECT_EQ(0, dt_add_task_to_map(task));
    EXPECT_EQ(0, dt_add_task_eigenvalue(d.type, task->_record->_eigenvalue, d.id));
    // A name identity of 0 means the task has none, so nothing is entered in the file-name map.
    if (d.name_id != 0) {
      EXPECT_EQ(0, dt_add_file_name_eigenvalue(d.name_id, d.id));
    }
    // The order holds tasks still to be started, so a finished one stays out, as it does when the
    // loader builds the order.
    if (d.state != ECM_TASK_SUCCESS) {
      EXPECT_EQ(0, dt_add_task_to_order_list(task));
    }
    return task;
  }

  std::vector<uint32> order() {
    // Goes in as the room in the array and comes back as the number of ids. 70000 is more than the
    // order can hold; the loader refuses a store with that count.
    uint32 n = 70000;
    std::vector<uint32> ids(n);
    EXPECT_EQ(0, dt_get_order_list_ids(ids.data(), &n));
    ids.resize(n);
    return ids;
  }

  std::vector<uint32> map_ids() {
    std::vector<uint32> ids;
    dt_walk_task_map([](DT_TASK *t, void *u) {
      static_cast<std::vector<uint32> *>(u)->push_back(t->_record->_task_id);
      // Returning 0 lets the walk go on to the next task.
      return int32(0);
    }, &ids);
    return ids;
  }

  // Python's view of the store: {id, valid, type word} per record.
  std::vector<std::string> python_records() {
    std::string out = run_store_tool({"{\"op\": \"read\", \"path\": " + lumeo_test::json_text(store()) + "}"});
    std::vector<std::string> lines;
    size_t pos = 0;
    // The tool prints one line per record, in file order, and other output is skipped. Records
    // marked deleted are listed too, with valid 0, so the number of lines is the number of records
    // in the file and not of live tasks.
    while ((pos = out.find("{\"pos\"", pos)) != std::string::npos) {
      size_t end = out.find('\n', pos);
      lines.push_back(out.substr(pos, end - pos));
      pos = end;
    }
    return lines;
  }
};

TaskDesc url_desc(uint32 id, uint32 state = ECM_TASK_WAITING) {
  TaskDesc t;
  t.id = id;
  t.state = state;
  t.name = "movie" + std::to_string(id) + ".mp4";
  t.url = "http://127.0.0.1/" + t.name;
  // Identity bytes count up from id * 7, cut to eight bits: task 1 gets 7 to 26, task 2 gets 14 to
  // 33. Ids that differ by a multiple of 256 would get the same identity, so 0x80000002 must not
  // be listed together with 2, and the test with 1400 ids makes its own.
  for (int i = 0; i < 20; ++i) t.identity[i] = uint8(id * 7 + i);
  return t;
}

// Sends one JSON object per line and gives the answers back as a single text. If the script fails,
// the expectation here reports it and the caller goes on with whatever came out.
std::string python_identities(const std::vector<std::string> &lines) {
  std::string out;
  std::string input;
  for (const std::string &l : lines) input += l + "\n";
  EXPECT_TRUE(lumeo_test::run_python(read_file(std::string(LUMEO_TEST_SUPPORT_DIR) + "/task_identity.py"), input, &out));
  return out;
}

// Hex lets bytes that are not valid UTF-8, such as the \xff in one of the names, travel inside
// JSON unchanged.
std::string hex_of(const std::string &s) { return to_hex(reinterpret_cast<const uint8_t *>(s.data()), s.size()); }

TEST_F(TaskList, UrlAndFileNameIdentitiesEqualThePythonReference) {
  const std::vector<std::string> urls = {"http://127.0.0.1/a.mp4", "ftp://host.example/x/y.iso",
                                         "https://h.example/%E4%B8%AD?q=1", "ed2k://|file|a.avi|1|0123|/",
                                         "corvane://abcdef0123", "http://h.example/\xe4\xb8\xad\xe6\x96\x87.mkv"};
  // Pairs of folder and file name: the same folder with and without its closing slash, an empty
  // folder, and names with bytes beyond ASCII.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"/dl/", "a.mp4"}, {"/dl", "a.mp4"}, {"", "x"}, {"/\xe4\xb8\xad/", "\xe6\x96\x87\xff.rm"}};
  std::vector<std::string> lines;
  // URLs go in first and names second. The results below must be built in that same order, because
  // the two texts are compared as a whole.
  for (const std::string &u : urls) lines.push_back("{\"url\": \"" + hex_of(u) + "\"}");
  for (const auto &[p, n] : names) lines.push_back("{\"path\": \"" + hex_of(p) + "\", \"name\": \"" + hex_of(n) + "\"}");
  std::string want = python_identities(lines);
  std::string got;
  for (const std::string &u : urls) {
    uint8 id[20];
    ASSERT_EQ(0, dt_get_url_eigenvalue(u.c_str(), uint32(u.size()), id)) << u;
    got += to_hex(id, 20) + "\n";
  }
  for (const auto &[p, n] : names) {
    uint32 v = 0;
    ASSERT_EQ(0, dt_generate_file_name_eigenvalue(p.c_str(), uint32(p.size()), n.c_str(), uint32(n.size()), &v));
    char hex[16];
    // Eight digits, the line break and the closing zero take 10 of the 16 bytes.
    snprintf(hex, sizeof hex, "%08x\n", v);
    got += hex;
  }
  EXPECT_EQ(want, got);
}

TEST_F(TaskList, IdentityRefusalsAndTheBarInPlaceOfPercent7C) {
  struct Case {
    uint32 type;
    std::string text;
    int32 want;
  } cases[] = {
      {ECM_TASK_URL, "http://a", DT_BAD_URL},          // shorter than 9
      {ECM_TASK_URL, "gopher://host/x", DT_BAD_URL},   // no known scheme
      {ECM_TASK_ED2K, "ed2k://|file|x|1|2|/", 0},
      {ECM_TASK_TCID, "00112233445566778899aabbccddeeff00112233", 0},
      {ECM_TASK_LAN, "zz112233445566778899aabbccddeeff00112233", DT_BAD_IDENTITY},
      {ECM_TASK_DULMAR, "0011", DT_BAD_IDENTITY},
      {7, "http://127.0.0.1/x", DT_BAD_TASK_TYPE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The identity call may rewrite the URL in place, as the %7C case below shows, so it gets a
    // writable copy and the table keeps its text.
    std::string buf = c.text;
    ECM_CREATE_TASK_PARAM p{};
    p._type = c.type;
    p._url = buf.data();
    p._url_len = uint32(buf.size());
    // The text is offered as URL, TCID and GCID at once, so one loop serves all types: whichever
    // field a type reads holds the text of the case.
    p._tcid = p._gcid = buf.data();
    uint8 id[20];
    EXPECT_EQ(c.want, dt_generate_eigenvalue(&p, id));
  }
  // Must be an array and not a pointer to a literal, since it is changed in place. Each %7C
  // becomes one bar and saves two characters, so three of them take the length from 29 to 23, and
  // the identity is that of the shorter text.
  char url[] = "http://127.0.0.1/a%7Cb%7C%7Cc";
  ECM_CREATE_TASK_PARAM p{};
  p._type = ECM_TASK_URL;
  p._url = url;
  p._url_len = uint32(strlen(url));
  uint8 id[20], want[20];
  ASSERT_EQ(0, dt_generate_eigenvalue(&p, id));
  EXPECT_STREQ("http://127.0.0.1/a|b||c", url);
  EXPECT_EQ(strlen(url), p._url_len);
  ASSERT_EQ(0, dt_get_url_eigenvalue(url, p._url_len, want));
  EXPECT_EQ(0, memcmp(want, id, 20));
  // A local file's identity is its file-name identity, and only while the file exists.
  std::string folder = dir_.path() + "/";
  char name[] = "kept.bin";
  ECM_CREATE_TASK_PARAM f{};
  f._type = ECM_TASK_FILE;
  f._file_path = folder.data();
  f._file_path_len = uint32(folder.size());
  f._file_name = name;
  f._file_name_len = uint32(strlen(name));
  // The folder exists but the file is not written until the next line, so the same parameters are
  // first refused and then accepted.
  EXPECT_EQ(DT_LOCAL_FILE_MISSING, dt_generate_eigenvalue(&f, id));
  dir_.write(name, "x");
  ASSERT_EQ(0, dt_generate_eigenvalue(&f, id));
  uint32 name_id = 0;
  ASSERT_EQ(0, dt_generate_file_name_eigenvalue(folder.c_str(), uint32(folder.size()), name, 8, &name_id));
  // The 32-bit name identity fills the first four bytes, low byte first. The array held a URL
  // identity before, so the zeros checked in bytes 4 to 11 are not just what was there at the
  // start.
  EXPECT_EQ(name_id, dt_get_le32(id));
  EXPECT_EQ(std::string(16, '0'), to_hex(id + 4, 8));
}

TEST_F(TaskList, FileNameMapFindsEveryIdentityAcrossTheWholeRange) {
  // The values lie on both sides of 0x80000000 and up to the top of the range. A comparison that
  // took the signed 32-bit difference of two keys would order such values inconsistently, and a
  // search would then miss some of them.
  const uint32 ids[] = {0xC0000000u, 0x60000000u, 1, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x40000000u};
  for (uint32 i = 0; i < std::size(ids); ++i) ASSERT_EQ(0, dt_add_file_name_eigenvalue(ids[i], i + 1));
  for (uint32 v : ids) EXPECT_EQ(1, dt_is_file_exist(v)) << std::hex << v;
  EXPECT_EQ(0, dt_is_file_exist(2));
  // A second task cannot take over a held name: the entry stays with the first one, and removing
  // it below still works.
  EXPECT_EQ(MAP_DUPLICATE_KEY, dt_add_file_name_eigenvalue(0xC0000000u, 9));
  for (uint32 v : ids) EXPECT_EQ(0, dt_remove_file_name_eigenvalue(v));
}

TEST_F(TaskList, IdsWrapAfterTheLastCounterAndNeverGoBelowTheStoredCounter) {
  // Each case gives the counter in the store, the ids of the tasks in it and the id wanted next.
  // The larger of counter and largest id counts: 100 with tasks 5 and 7 gives 101, while 3 with
  // task 7 gives 8. After 0x3FFFFFFF the numbering starts again at 1.
  struct Case {
    uint32 stored;
    std::vector<uint32> loaded;
    uint32 want;
  } cases[] = {
      {0x3FFFFFFF, {}, 0},              // an empty list sets the counter to 0
      {0x3FFFFFFE, {0x3FFFFFFE}, 0x3FFFFFFF},
      {0x3FFFFFFF, {0x3FFFFFFF}, 1},
      {100, {5, 7}, 101},               // a smaller largest id does not lower the counter
      {3, {7}, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    std::vector<std::string> recs;
    for (uint32 id : c.loaded) recs.push_back(task_json(url_desc(id), 1, false));
    run_store_tool({write_store_json(store(), recs, c.stored)});
    ASSERT_EQ(0, dt_init());
    ASSERT_EQ(0, dt_load_tasks_loop());
    uint32 id = 0;
    ASSERT_EQ(0, dt_create_task_id(FALSE, &id));
    // A wanted 0 marks the case of the empty list, where the counter is set to 0 and so the first
    // id handed out is 1.
    EXPECT_EQ(c.want == 0 ? 1u : c.want, id);
    uint32 counter = 0;
    ASSERT_EQ(0, dt_get_total_task_num_from_file(&counter));
    // Creating an id also stores the counter, so it can be read back from the file without a save.
    EXPECT_EQ(id, counter);
    // Gives back the id just made: the counter in memory drops by one.
    ASSERT_EQ(0, dt_decrease_task_id());
    EXPECT_EQ(id - 1, dt_get_max_task_id());
    // The list is cleared and the store closed before its file goes, so the next case starts from
    // the file it writes itself and not from anything left open.
    dt_clear();
    dt_reset_task_store();
    sd_delete_file(store().c_str());
  }
}

TEST_F(TaskList, AVodTaskAfterTaskSevenIsNumberEightAndSortsAfterIt) {
  run_store_tool({write_store_json(store(), {task_json(url_desc(7), 1, false)}, 7)});
  ASSERT_EQ(0, dt_init());
  ASSERT_EQ(0, dt_load_tasks_loop());
  uint32 vod = 0;
  ASSERT_EQ(0, dt_create_vod_task_id(&vod));
  // VOD and ordinary tasks share one counter. After task 7 the VOD task gets 8 with the high bit
  // set, and the ordinary task made next gets 9.
  EXPECT_EQ(0x80000008u, vod);
  TaskDesc v = url_desc(vod);
  list_task(v);
  uint32 next = 0;
  ASSERT_EQ(0, dt_create_task_id(FALSE, &next));
  EXPECT_EQ(9u, next);
  list_task(url_desc(9));
  // The map sorts by the id without its high bit, so 0x80000008 stands between 7 and 9. A plain
  // unsigned comparison would put it last.
  EXPECT_EQ((std::vector<uint32>{7, 0x80000008u, 9}), map_ids());
  EXPECT_EQ(1u, dt_get_vod_task_num());
  // Listing ids leaves VOD-cache tasks out and says how many there are.
  uint32 ids[2] = {};
  // Goes in as the room in the array and comes back as the number needed. With room for 1 the call
  // fails but sets n to 2, so the same call then succeeds.
  uint32 n = 1;
  EXPECT_EQ(EM_BUFFER_TOO_SHORT, dt_get_all_task_ids_impl(ids, &n));
  EXPECT_EQ(2u, n);
  ASSERT_EQ(0, dt_get_all_task_ids_impl(ids, &n));
  EXPECT_EQ(7u, ids[0]);
  EXPECT_EQ(9u, ids[1]);
}

TEST_F(TaskList, AFullOrderListGivesUpTheFirstFailedElsePausedElseWaitingTask) {
  struct Case {
    // In the first case the failed task at 100 goes although a paused one stands at 50 and a
    // waiting one at 10: state comes before position. In the second, two paused tasks compete and
    // the earlier one, 50, goes. With running tasks alone nobody gives way and the add fails.
    std::vector<std::pair<uint32, uint32>> marks;  // index, state; every other task runs
    int32 want_ret;
    uint32 want_victim;
  } cases[] = {
      {{{50, ECM_TASK_PAUSED}, {100, ECM_TASK_FAILED}, {10, ECM_TASK_WAITING}}, 0, 100},
      {{{70, ECM_TASK_PAUSED}, {50, ECM_TASK_PAUSED}, {10, ECM_TASK_WAITING}}, 0, 50},
      {{{60000, ECM_TASK_WAITING}, {10, ECM_TASK_WAITING}}, 0, 10},
      {{}, DT_ORDER_LIST_FULL, 0},
  };
  for (const Case &c : cases) {
    std::vector<DT_TASK *> tasks(DT_STORE_ORDER_MAX);
    for (uint32 i = 0; i < DT_STORE_ORDER_MAX; ++i) {
      ECM_TASK_RECORD *r = nullptr;
      ASSERT_EQ(0, dt_task_info_malloc(&r));
      // Ids are the index plus one, so the victim at index 100 is looked for as id 101 below.
      r->_task_id = i + 1;
      // All tasks start as running, the state that is not given up for a newcomer. The marks below
      // then make the candidates.
      dt_record_set_state_bits(r, ECM_TASK_RUNNING);
      ASSERT_EQ(0, dt_init_task(r, &tasks[i]));
    }
    for (auto [index, state] : c.marks) dt_record_set_state_bits(tasks[index]->_record, state);
    for (DT_TASK *t : tasks) ASSERT_EQ(0, dt_add_task_to_order_list(t));
    DT_TASK *extra = nullptr;
    ECM_TASK_RECORD *r = nullptr;
    ASSERT_EQ(0, dt_task_info_malloc(&r));
    // An id beyond those of the listed tasks, so the newcomer can be told apart at the end of the
    // order.
    r->_task_id = 70000;
    ASSERT_EQ(0, dt_init_task(r, &extra));
    EXPECT_EQ(c.want_ret, dt_add_task_to_order_list(extra));
    std::vector<uint32> ids = order();
    if (c.want_ret == 0) {
      EXPECT_EQ(DT_STORE_ORDER_MAX, ids.size());
      EXPECT_EQ(70000u, ids.back());
      EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), c.want_victim + 1));
      // The victim is not freed: it stays a task in the deleted state, with the change flag that
      // tells of it. That is why the cleanup below still frees it along with the others.
      EXPECT_EQ(ECM_TASK_DELETED, dt_get_task_state(tasks[c.want_victim]));
      EXPECT_EQ(DT_CHANGE_DELETED, tasks[c.want_victim]->_change_flags);
    } else {
      EXPECT_EQ(70000u, ids.size() == DT_STORE_ORDER_MAX ? 70000u : 0u);
    }
    // The order is emptied before the tasks it refers to are freed.
    dt_clear_order_list();
    for (DT_TASK *t : tasks) dt_uninit_task(t);
    dt_uninit_task(extra);
  }
}

TEST_F(TaskList, MovingDownAndRemovingFromTheOrder) {
  DT_TASK *a = list_task(url_desc(1));
  list_task(url_desc(2));
  list_task(url_desc(3));
  // A step of 0 changes nothing, -1 moves the task to the end, and a positive number moves it down
  // that many places.
  EXPECT_EQ(0, dt_pri_level_down_impl(1, 0));
  EXPECT_EQ((std::vector<uint32>{1, 2, 3}), order());
  EXPECT_EQ(0, dt_pri_level_down_impl(1, -1));
  EXPECT_EQ((std::vector<uint32>{2, 3, 1}), order());
  // Task 1 is already last, so this leaves 2, 3, 1. Moving task 2 down one place then gives 3, 2,
  // 1.
  EXPECT_EQ(0, dt_pri_level_down_impl(1, -1));
  EXPECT_EQ(0, dt_pri_level_down_impl(2, 1));
  EXPECT_EQ((std::vector<uint32>{3, 2, 1}), order());
  EXPECT_EQ(DT_TASK_NOT_FOUND, dt_pri_level_down_impl(9, -1));
  EXPECT_EQ(0, dt_remove_task_from_order_list(a));
  // Removing a task that is no longer listed is reported as an error and leaves the others, 3 and
  // 2, in place.
  EXPECT_EQ(DT_ORDER_ENTRY_ABSENT, dt_remove_task_from_order_list(a));
  // Saved ids come back in order; the count is written after the ids.
  ASSERT_EQ(0, dt_save_order_list());
  uint32 stored[4] = {};
  EXPECT_EQ(2u, dt_get_order_list_size_from_file());
  // The size is given in bytes. There is room for four ids, of which two are filled.
  ASSERT_EQ(0, dt_get_order_list_from_file(stored, sizeof stored));
  EXPECT_EQ(3u, stored[0]);
  EXPECT_EQ(2u, stored[1]);
}

// The loader keeps the later of two copies of an id, marks a record whose identity another task
// holds deleted, skips order ids without a task and appends the live tasks the order missed.
TEST_F(TaskList, LoaderRepairsDuplicatesAndAnOrderWithMissingIds) {
  TaskDesc a = url_desc(1);
  // Same id and same identity as the first record. The loader must release the identity of the
  // earlier copy, or the later one would be refused as a duplicate of itself.
  TaskDesc a2 = url_desc(1);
  a2.name = "renamed.mp4";
  TaskDesc b = url_desc(2, ECM_TASK_PAUSED);
  TaskDesc same_identity = url_desc(3);
  memcpy(same_identity.identity, b.identity, 20);
  TaskDesc done = url_desc(4, ECM_TASK_SUCCESS);
  TaskDesc waiting = url_desc(5);
  run_store_tool({write_store_json(store(),
                                   {task_json(a, 1, false), task_json(b, 1, false), task_json(a2, 1, false),
                                    task_json(same_identity, 1, false), task_json(done, 1, false),
                                    task_json(waiting, 1, false)},
                                   5, ", \"order\": [9, 5, 4, 2]")});
  ASSERT_EQ(0, dt_init());
  ASSERT_EQ(0, dt_load_tasks_loop());
  EXPECT_EQ((std::vector<uint32>{1, 2, 4, 5}), map_ids());
  EXPECT_STREQ("renamed.mp4", dt_get_task_file_name(dt_get_task_from_map(1)));
  // From the stored order 9, 5, 4, 2 the loader drops 9, which has no task, and 4, which is
  // finished. Task 1 was not in it and is appended, which gives 5, 2, 1.
  EXPECT_EQ((std::vector<uint32>{5, 2, 1}), order());
  EXPECT_EQ(0, dt_check_task_file(4));
  std::vector<std::string> recs = python_records();
  // Refused and replaced records are marked, not cut out: six were written and six are still
  // there, four of them valid.
  ASSERT_EQ(6u, recs.size());
  EXPECT_NE(std::string::npos, recs[0].find("\"valid\": 0"));
  EXPECT_NE(std::string::npos, recs[3].find("\"valid\": 0"));
  EXPECT_NE(std::string::npos, recs[2].find("\"valid\": 1"));
  // The first save passes its check.
  dt_set_task_state(dt_get_task_from_map(5), ECM_TASK_PAUSED);
  // The save compares the valid records with the tasks in memory. It would fail if the loader had
  // dropped tasks 1 and 3 in memory without marking their records.
  EXPECT_EQ(0, dt_save_tasks());
  EXPECT_EQ(0, em_get_critical_error());
}

// A store of many records, beyond the loader's first blocks of tasks and nodes: the list holds
// what loading record by record gives (a later copy of an id replaces the earlier; an identity
// another task holds is refused; a file name two tasks share stays with the first that kept it), in
// id order, with the stored order first; identities that share their first eight bytes are told
// apart. A second load, from the nodes the first gave back, gives the same list. Without repeated
// ids and identities the maps are made at once; with them, record by record.
class TaskListLoad : public TaskList, public ::testing::WithParamInterface<bool> {};

TEST_P(TaskListLoad, ALoadOfManyRecordsKeepsTheTasksTheirIdentitiesAndTheirOrder) {
  const bool repeats = GetParam();
  constexpr uint32 kIds = 1400;
  std::vector<TaskDesc> records;
  for (uint32 i = 0; i < kIds; ++i) {
    // 7919 and 1400 have no common factor, so each id from 1 to 1400 comes up once but out of
    // order: i = 0 gives 1, i = 1 gives 920. This makes the loader sort instead of just appending.
    TaskDesc d = url_desc((i * 7919) % kIds + 1, i % 9 == 0 ? ECM_TASK_SUCCESS : ECM_TASK_PAUSED);
    d.type = i % 2 == 0 ? ECM_TASK_URL : ECM_TASK_TCID;
    // Tasks 3 and 703, for example, both ask for name 100003. Every fifth record has no name
    // identity at all.
    d.name_id = i % 5 == 0 ? 0 : 100000 + d.id % 700;  // ids 700 apart share a name
    memset(d.identity, 0, 20);
    // Every third identity has the same head as the others of its kind and differs only in its tail.
    const uint32 at = i % 3 == 0 ? 16 : 0;
    // Puts the id in either the first or the last four bytes. With it in the tail, the 16 bytes
    // before are zero, so a lookup that stopped at the head would confuse these tasks.
    memcpy(d.identity + at, &d.id, 4);
    records.push_back(d);
    if (repeats && i % 97 == 50) {  // a later copy of an earlier id
      // The index is a position in records, which also holds the extra copies, and not an id. At i
      // = 50 it is the record at 25.
      TaskDesc again = records[i / 2];
      again.name = "again" + std::to_string(again.id) + ".mp4";
      records.push_back(again);
    }
    if (repeats && i % 89 == 70) {  // a new id with the identity of an earlier task of the same kind
      TaskDesc twin = d;
      // Lies above 1400, so it cannot clash with an ordinary id: i = 70 gives 1471. The record is
      // therefore refused for its identity and not for its id.
      twin.id = kIds + 1 + i;
      twin.name_id = 0;
      memcpy(twin.identity, records[i - 10].identity, 20);
      twin.type = records[i - 10].type;
      records.push_back(twin);
    }
  }
  // Loading one record after the other.
  std::map<uint32, TaskDesc> loaded;
  // Who holds which identity, keyed by kind and all 20 bytes. URL and TCID tasks are kept apart,
  // so the same bytes may be held once in each kind.
  std::map<std::pair<uint32, std::string>, uint32> held;
  auto identity_key = [](const TaskDesc &d) {
    return std::make_pair(d.type == ECM_TASK_TCID ? 2u : 0u, std::string(reinterpret_cast<const char *>(d.identity), 20));
  };
  // The first task to bring a name holds it. A later emplace with the same name changes nothing,
  // which matches the rule the loader is tested for.
  std::map<uint32, uint32> name_holder;
  for (const TaskDesc &d : records) {
    auto earlier = loaded.find(d.id);
    if (earlier != loaded.end()) {
      // The earlier copy gives up its identity before the later one is tried. Its name is released
      // only if this task was the one holding it, since another task may have had it first.
      held.erase(identity_key(earlier->second));
      auto name = name_holder.find(earlier->second.name_id);
      if (name != name_holder.end() && name->second == d.id) name_holder.erase(name);
      loaded.erase(earlier);
    }
    // If the identity is already held, the record is dropped entirely: it enters neither the list
    // nor the names.
    if (held.emplace(identity_key(d), d.id).second) {
      loaded[d.id] = d;
      if (d.name_id != 0) name_holder.emplace(d.name_id, d.id);
    }
  }
  // Task 3 is named twice on purpose and may appear just once in the result. Finished or unknown
  // ids are passed over.
  const std::vector<uint32> stored_order = {700, 3, 1399, 3, 250};
  std::vector<uint32> want_order;
  for (uint32 id : stored_order) {
    auto it = loaded.find(id);
    if (it != loaded.end() && it->second.state != ECM_TASK_SUCCESS &&
        std::find(want_order.begin(), want_order.end(), id) == want_order.end()) want_order.push_back(id);
  }
  std::vector<uint32> want_ids;
  // The map runs through its ids upwards, so live tasks missing from the stored order are appended
  // in id order. No id here has the high bit, so this agrees with the order of the task map.
  for (const auto &[id, d] : loaded) {
    want_ids.push_back(id);
    if (d.state != ECM_TASK_SUCCESS && std::find(stored_order.begin(), stored_order.end(), id) == stored_order.end()) {
      want_order.push_back(id);
    }
  }
  // Guards the test itself: if nothing had been replaced or refused, the variant with repeats
  // would prove nothing.
  if (repeats) ASSERT_GT(records.size(), loaded.size());

  std::vector<std::string> json;
  for (const TaskDesc &d : records) json.push_back(task_json(d, 1, false));
  std::string order_json = ", \"order\": [";
  for (size_t i = 0; i < stored_order.size(); ++i) order_json += (i ? "," : "") + std::to_string(stored_order[i]);
  // The counter of 5000 lies above the largest id used, which is below 2800.
  run_store_tool({write_store_json(store(), json, 5000, order_json + "]")});
  ASSERT_EQ(0, dt_init());
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    // Empties the list by hand and opens the store again without leaving the module. The identity
    // maps point into the records of the tasks, so they are cleared before the task map.
    if (load == 1) {
      dt_reset_task_store();
      dt_clear_order_list();
      dt_clear_eigenvalue();
      dt_clear_task_map();
      ASSERT_EQ(0, dt_create_task_file());
    }
    ASSERT_EQ(0, dt_load_tasks_loop());
    EXPECT_EQ(want_ids, map_ids());
    EXPECT_EQ(want_order, order());
    for (const auto &[id, d] : loaded) {
      uint32 found = 0;
      // Looked up by kind and identity, each task must lead back to its own id, including those
      // that differ from others in the tail alone.
      ASSERT_EQ(1, dt_is_task_exist(d.type, d.identity, &found)) << id;
      EXPECT_EQ(id, found);
      EXPECT_STREQ(d.name.c_str(), dt_get_task_file_name(dt_get_task_from_map(id))) << id;
      if (d.name_id != 0) {
        // The name is known even when another task holds it, so this is true for all tasks that
        // share it.
        EXPECT_EQ(1, dt_is_file_exist(d.name_id)) << id;
      }
    }
  }
  // A task that leaves takes its file name with it only when it held the name: the others first,
  // then the holders.
  for (bool holders : {false, true}) {
    for (const auto &[id, d] : loaded) {
      // If tasks 3 and 703 share a name, the one not holding it leaves in the first pass and the
      // name stays known. The holder leaves in the second pass and the name goes. The loop runs
      // over the expected tasks, so unlinking does not disturb it.
      if (d.name_id == 0 || (name_holder.at(d.name_id) == id) != holders) continue;
      DT_TASK *task = dt_get_task_from_map(id);
      // Unlinking takes the task out of the lists that refer to it and must come before freeing
      // it.
      dt_unlink_task(task);
      dt_uninit_task(task);
      EXPECT_EQ(holders ? 0 : 1, dt_is_file_exist(d.name_id)) << id;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Records, TaskListLoad, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "WithRepeats" : "AllDistinct"; });

// An order count the store cannot hold fails the load: ".bak" takes over when there is one,
// otherwise the store goes to ".old" and a new one is made, so the next save's check passes.
TEST_F(TaskList, AFailedLoadRestoresTheBackupOrStartsANewStore) {
  for (bool with_backup : {true, false}) {
    SCOPED_TRACE(with_backup);
    std::string bak = store() + ".bak", old = store() + ".old";
    // A copy left by the previous pass must not pass for the one this load is to make.
    sd_delete_file(old.c_str());
    run_store_tool({write_store_json(store(), {task_json(url_desc(1), 1, false)}, 1)});
    std::string bad = read_file(store());
    // The store is first written in good order and then one field is overwritten in its bytes, so
    // the order count is the single thing wrong with it.
    dt_put_le32(reinterpret_cast<uint8 *>(bad.data()) + DT_STORE_ORDER_COUNT_OFFSET, 70000);
    // The backup holds task 2 while the store holds task 1, so the ids loaded show which file was
    // used.
    if (with_backup) run_store_tool({write_store_json(bak, {task_json(url_desc(2), 1, false)}, 2)});
    dir_.write("ecm_task_store.dat", bad);
    ASSERT_EQ(0, dt_init());
    ASSERT_EQ(0, dt_load_tasks_loop());
    if (with_backup) {
      EXPECT_EQ((std::vector<uint32>{2}), map_ids());
    } else {
      EXPECT_EQ(0u, dt_get_task_num_in_map());
      // The refused store is kept byte for byte under its new name, and a fresh one of the initial
      // size takes its place.
      EXPECT_EQ(bad, read_file(old));
      EXPECT_EQ(size_t(DT_STORE_NEW_SIZE), read_file(store()).size());
      uint32 counter = 0;
      ASSERT_EQ(0, dt_get_total_task_num_from_file(&counter));
      EXPECT_EQ(1u, counter);
    }
    EXPECT_EQ(0, dt_check_task_file(dt_get_task_num_in_map()));
    dt_clear();
    dt_reset_task_store();
    sd_delete_file(store().c_str());
  }
}

TEST_F(TaskList, EvictionSavesMovesIdentitiesAndReadsStringsBack) {
  // At most two tasks keep their full info in memory. Listing five pushes out 1, 2 and 3 in turn
  // and leaves 4 and 5.
  dt_set_cache_limit(2);
  std::vector<DT_TASK *> tasks;
  for (uint32 id = 1; id <= 5; ++id) {
    tasks.push_back(list_task(url_desc(id)));
    // Changed in memory and not saved. The new size can reach the file only if pushing the task
    // out of the cache writes it.
    if (id == 1) dt_set_task_downloaded_size(tasks[0], 4242, TRUE);
  }
  EXPECT_EQ(2u, dt_get_cache_num());
  for (uint32 i = 0; i < 3; ++i) EXPECT_FALSE(tasks[i]->_record->_type_word & DT_FLAG_IN_MEMORY) << i;
  EXPECT_TRUE(tasks[4]->_record->_type_word & DT_FLAG_IN_MEMORY);
  // Task 1's change reached the store when its info left the cache.
  EXPECT_EQ(0u, tasks[0]->_change_flags);
  // Closing the store first makes the next read come from the file and not from a state still held
  // open. The first record read is that of task 1.
  dt_reset_task_store();
  DT_TASK *image = dt_get_task_from_file();
  ASSERT_NE(nullptr, image);
  EXPECT_EQ(4242u, image->_record->_downloaded_size);
  // Identities point into the plain records now.
  for (uint32 id = 1; id <= 5; ++id) {
    TaskDesc d = url_desc(id);
    uint32 found = 0;
    EXPECT_EQ(1, dt_is_url_task_exist(d.identity, &found));
    EXPECT_EQ(id, found);
  }
  // Task 2 has lost its info and with it its strings, so name and path must come back from the
  // store.
  EXPECT_STREQ("movie2.mp4", dt_get_task_file_name(tasks[1]));
  EXPECT_STREQ("/dl/", dt_get_task_file_path(tasks[1]));
  // Running tasks keep their infos.
  dt_record_set_state_bits(tasks[3]->_record, ECM_TASK_RUNNING);
  // Both infos left in the cache now belong to running tasks. There is none to give up, so the
  // request fails and sets no pointer.
  dt_record_set_state_bits(tasks[4]->_record, ECM_TASK_RUNNING);
  DT_P2SP_TASK_INFO *info = nullptr;
  EXPECT_EQ(DT_CACHE_ALL_RUNNING, dt_p2sp_task_malloc(&info));
  EXPECT_EQ(nullptr, info);
}

TEST_F(TaskList, PathAndNameCachesReuseTheirHeadEntry) {
  // Tasks 1 to 3 are pushed out by the limit, so their strings go through the path and name
  // caches, which keep two entries each.
  dt_set_cache_limit(2);
  std::vector<DT_TASK *> tasks;
  for (uint32 id = 1; id <= 5; ++id) tasks.push_back(list_task(url_desc(id)));
  const char *first = dt_get_task_file_path(tasks[0]);
  dt_get_task_file_path(tasks[1]);
  const char *third = dt_get_task_file_path(tasks[2]);
  EXPECT_EQ(first, third);  // the head entry held the same path, so its string stayed
  // The third path took over the entry of task 1, so the cache no longer answers for 1 but does
  // for 3.
  EXPECT_EQ(nullptr, dt_get_file_path_from_cache(1));
  EXPECT_NE(nullptr, dt_get_file_path_from_cache(3));
  EXPECT_STREQ("movie1.mp4", dt_get_task_file_name(tasks[0]));
  EXPECT_STREQ("movie2.mp4", dt_get_task_file_name(tasks[1]));
  EXPECT_STREQ("movie3.mp4", dt_get_task_file_name(tasks[2]));
  // Names follow the same rule: with room for two, reading the third drops the first.
  EXPECT_EQ(nullptr, dt_get_file_name_from_cache(1));
  EXPECT_STREQ("movie3.mp4", dt_get_file_name_from_cache(3));
}

TEST_F(TaskList, RenamingChecksTheFileNameIdentityAndTheLength) {
  TaskDesc a = url_desc(1), b = url_desc(2);
  // url_desc leaves the name identity at 0. Both tasks need real ones here, or the rename to the
  // name of task 2 would find nothing to clash with.
  ASSERT_EQ(0, dt_generate_file_name_eigenvalue("/dl/", 4, a.name.c_str(), uint32(a.name.size()), &a.name_id));
  ASSERT_EQ(0, dt_generate_file_name_eigenvalue("/dl/", 4, b.name.c_str(), uint32(b.name.size()), &b.name_id));
  DT_TASK *ta = list_task(a);
  list_task(b);
  // New strings take space in the store, so an unchanged file size shows that both refused renames
  // wrote nothing.
  size_t before = read_file(store()).size();
  EXPECT_EQ(DT_FILE_NAME_TAKEN, dt_set_task_name(ta, b.name.c_str(), uint32(b.name.size())));
  std::string long_name(256, 'n');
  EXPECT_EQ(DT_BAD_NAME_LENGTH, dt_set_task_name(ta, long_name.c_str(), 256));
  EXPECT_EQ(before, read_file(store()).size());
  EXPECT_EQ(0, dt_set_task_name(ta, "new.mp4", 7));
  EXPECT_STREQ("new.mp4", dt_get_task_file_name(ta));
  // A rename moves the identity: the old name is free again and the new one is held, in the map as
  // well as in the record.
  EXPECT_EQ(0, dt_is_file_exist(a.name_id));
  uint32 fresh = 0;
  ASSERT_EQ(0, dt_generate_file_name_eigenvalue("/dl/", 4, "new.mp4", 7, &fresh));
  EXPECT_EQ(fresh, ta->_record->_file_name_eigenvalue);
  EXPECT_EQ(1, dt_is_file_exist(fresh));
  EXPECT_TRUE(ta->_record->_type_word & DT_FLAG_NAMED);
  // The renamed task still counts once: the store must hold exactly two valid tasks.
  EXPECT_EQ(0, dt_check_task_file(2));
}

TEST_F(TaskList, SavingWritesChangedRecordsInIdOrderAndAnnounces) {
  DT_TASK *t1 = list_task(url_desc(1));
  DT_TASK *t2 = list_task(url_desc(2));
  DT_TASK *t3 = list_task(url_desc(3));
  EXPECT_EQ(0, dt_have_task_changed());
  // The changes are made in the order 3, 1, 2, so results in id order cannot come from the order
  // of the calls.
  dt_set_task_state(t3, ECM_TASK_PAUSED);
  dt_set_task_state(t1, ECM_TASK_SUCCESS);
  // Sets a code but no state. The record counts as changed and is written, while nothing is
  // announced for it.
  dt_set_task_failed_code(t2, 130);
  EXPECT_EQ(1, dt_have_task_changed());
  ASSERT_EQ(0, dt_save_tasks());
  // Notifying is off: only the success is announced.
  ASSERT_EQ(1u, g_announced.size());
  EXPECT_EQ(1u, g_announced[0].first);
  EXPECT_EQ(ECM_TASK_SUCCESS, g_announced[0].second._state);
  EXPECT_STREQ("/dl/\\", g_announced[0].second._file_path);
  EXPECT_STREQ("movie1.mp4", g_announced[0].second._file_name);
  EXPECT_EQ(0, dt_have_task_changed());
  std::vector<std::string> recs = python_records();
  ASSERT_EQ(3u, recs.size());
  // The state sits above the low four bits of the type word, so it is shifted by 4. The in-memory
  // flag is stored as it stands in memory.
  EXPECT_NE(std::string::npos, recs[0].find("\"word\": " + std::to_string(DT_FLAG_IN_MEMORY | (ECM_TASK_SUCCESS << 4))));
  EXPECT_NE(std::string::npos, recs[2].find("\"word\": " + std::to_string(DT_FLAG_IN_MEMORY | (ECM_TASK_PAUSED << 4))));
  g_announced.clear();
  dt_set_need_notify_state_changed(1);
  dt_set_task_state(t3, ECM_TASK_WAITING);
  // Task 3 was changed first, yet task 2 is announced first, because the save goes through the
  // tasks by id.
  dt_set_task_state(t2, ECM_TASK_FAILED);
  ASSERT_EQ(0, dt_save_tasks());
  ASSERT_EQ(2u, g_announced.size());
  EXPECT_EQ(2u, g_announced[0].first);
  EXPECT_EQ(3u, g_announced[1].first);
  // A task in memory that the store does not hold makes the store inconsistent.
  DT_TASK *stray = make_task(url_desc(4));
  // Entered in the map but not in the store, so memory has four tasks and the file three.
  ASSERT_EQ(0, dt_add_task_to_map(stray));
  dt_set_task_state(t3, ECM_TASK_PAUSED);
  EXPECT_EQ(DT_STORE_INCONSISTENT, dt_save_tasks());
  // The error is also kept as the critical error, beyond the return value of this one save.
  // TearDown clears it.
  EXPECT_EQ(DT_STORE_INCONSISTENT, em_get_critical_error());
}

TEST_F(TaskList, TaskInfoFolderEndsInOneBackslash) {
  struct Case {
    std::string path;
    const char *name;
    uint16 flags;
    int32 want;
    std::string want_path;
  } cases[] = {
      {"/dl/", "a", 0, 0, "/dl/\\"},
      {"C:\\dl\\", "a", 0, 0, "C:\\dl\\"},
      {"/dl", nullptr, 0, 0, "/dl\\"},
      {"/dl", nullptr, DT_FLAG_NAMED, DT_NO_FILE_NAME, ""},
  };
  uint32 id = 1;
  for (const Case &c : cases) {
    TaskDesc d = url_desc(id++);
    d.path = c.path;
    d.flags = c.flags;
    DT_TASK *t = make_task(d);
    // The cast relies on the record being the first part of the info, which holds for a task whose
    // info is in memory, as make_task builds it.
    auto *info = reinterpret_cast<DT_P2SP_TASK_INFO *>(t->_record);
    if (c.name == nullptr) {
      sd_free(info->_file_name);
      // The info owns its name, so the pointer is cleared after the free. Otherwise free_task
      // would meet a string already freed.
      info->_file_name = nullptr;
    }
    ECM_TASK_INFO out;
    EXPECT_EQ(c.want, dt_fill_task_info(t, &out));
    // Without a name the call succeeds as long as the task is not flagged as named. With the flag
    // set, the missing name is an error, and the path is then not compared.
    if (c.want == 0) {
      EXPECT_EQ(c.want_path, out._file_path);
    }
    free_task(t);
  }
}

TEST_F(TaskList, FailedTaskRestartRule) {
  // Codes 102, 130 and negative ones such as -5 allow a restart, and 7 does not. A paused task or
  // one with a VOD id is refused whatever its code. A BT task with 15400 is judged by the codes of
  // its files: 131 and 15389 allow it, 7 does not. With 15401 the files make no difference.
  struct Case {
    uint32 id;
    uint32 type;
    uint32 state;
    uint32 code;
    uint32 sub_code;
    int32 want;
  } cases[] = {
      {1, ECM_TASK_URL, ECM_TASK_FAILED, 102, 0, 1},
      {2, ECM_TASK_URL, ECM_TASK_FAILED, 130, 0, 1},
      {3, ECM_TASK_URL, ECM_TASK_FAILED, uint32(-5), 0, 1},
      {4, ECM_TASK_URL, ECM_TASK_FAILED, 7, 0, 0},
      {5, ECM_TASK_URL, ECM_TASK_PAUSED, 102, 0, 0},
      {0x80000006u, ECM_TASK_URL, ECM_TASK_FAILED, 102, 0, 0},
      {7, ECM_TASK_BT, ECM_TASK_FAILED, 15400, 131, 1},
      {8, ECM_TASK_BT, ECM_TASK_FAILED, 15400, 15389, 1},
      {9, ECM_TASK_BT, ECM_TASK_FAILED, 15400, 7, 0},
      {10, ECM_TASK_BT, ECM_TASK_FAILED, 15401, 131, 0},
  };
  for (const Case &c : cases) {
    // Runs each case with the full info in memory and again with a plain record, where the codes
    // of the files have to come from the store.
    for (bool in_memory : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.id << " " << in_memory);
      TaskDesc d = url_desc(c.id, c.state);
      d.type = c.type;
      d.failed = c.code;
      if (c.type == ECM_TASK_BT) {
        d.seed = "/s.torrent";
        d.indexes = {0, 1};
        d.subs = {{0, 1, 10, 5, 0}, {1, 4, 10, 5, c.sub_code}};
      }
      DT_TASK *t = make_task(d);
      ASSERT_EQ(0, dt_add_task_to_file(t));
      if (!in_memory) {
        // Does by hand what pushing a task out of the cache does. The record lives inside the
        // info, so it is copied out before the info is freed, loses its in-memory flag and goes
        // into a newly made plain record.
        ECM_TASK_RECORD plain = *t->_record;
        plain._type_word &= uint16(~DT_FLAG_IN_MEMORY);
        dt_uninit_task_info(t->_record);
        ASSERT_EQ(0, dt_task_info_malloc(&t->_record));
        *t->_record = plain;
      }
      EXPECT_EQ(c.want, dt_can_failed_task_restart(t));
      free_task(t);
    }
  }
  for (BOOL setting : {FALSE, TRUE}) {
    // Reset in each round, so a 1 found afterwards was set by this call and not by the round
    // before.
    dt_set_restart_pending(0);
    ASSERT_EQ(0, em_settings_set_bool_item("ui.failed_auto_restart", setting));
    dt_have_task_failed();
    EXPECT_EQ(setting ? 1 : 0, dt_get_restart_pending());
  }
}

// The cache folder is also the download folder: with an empty list only the engine's unfinished
// files directly in it go.
TEST_F(TaskList, PathCorrectionOnAnEmptyListKeepsFinishedDownloads) {
  std::string folder = dir_.path() + "/ZRDownload/";
  ASSERT_EQ(0, dt_set_vod_cache_path_impl(dir_.path().c_str()));
  ASSERT_EQ(0, sd_mkdir(folder.c_str()));
  ASSERT_EQ(0, dt_set_vod_cache_path_impl(folder.c_str()));
  EXPECT_STREQ(folder.c_str(), dt_get_vod_cache_path_impl());
  // Two files with the endings of unfinished downloads, a finished one, and notes.zrx, which
  // merely begins like such an ending and must stay.
  for (const char *f : {"a.zr", "a.zr.cfg", "done.mp4", "notes.zrx"}) dir_.write(std::string("ZRDownload/") + f, "x");
  ASSERT_EQ(0, sd_mkdir((folder + "sub").c_str()));
  dir_.write("ZRDownload/sub/b.zr", "x");
  // One listed task is enough to keep the correction from deleting anything, since the unfinished
  // file could belong to it.
  list_task(url_desc(1));
  ASSERT_EQ(0, dt_correct_all_tasks_path());
  EXPECT_TRUE(sd_file_exist((folder + "a.zr").c_str()));
  // Empties the list in memory alone. The second call then finds no tasks and removes the
  // leftovers.
  dt_clear_order_list();
  dt_clear_eigenvalue();
  dt_clear_task_map();
  ASSERT_EQ(0, dt_correct_all_tasks_path());
  EXPECT_FALSE(sd_file_exist((folder + "a.zr").c_str()));
  EXPECT_FALSE(sd_file_exist((folder + "a.zr.cfg").c_str()));
  EXPECT_TRUE(sd_file_exist((folder + "done.mp4").c_str()));
  EXPECT_TRUE(sd_file_exist((folder + "notes.zrx").c_str()));
  // The file has the right ending but lies one folder down, and the cleanup does not go into
  // subfolders.
  EXPECT_TRUE(sd_file_exist((folder + "sub/b.zr").c_str()));
  // A missing folder is made.
  std::string fresh = dir_.path() + "/fresh/";
  ASSERT_EQ(0, sd_mkdir(fresh.c_str()));
  ASSERT_EQ(0, dt_set_vod_cache_path_impl(fresh.c_str()));
  ASSERT_EQ(0, sd_delete_dir(fresh.c_str()));
  ASSERT_EQ(0, dt_correct_all_tasks_path());
  EXPECT_TRUE(sd_dir_exist(fresh.c_str()));
}

TEST_F(TaskList, DownloadModeMovesATaskOutOfTheVodCacheAndSurvivesAReload) {
  ASSERT_EQ(0, dt_init());
  ASSERT_EQ(0, dt_load_tasks_loop());
  list_task(url_desc(1));
  TaskDesc v = url_desc(0x80000002u);
  list_task(v);
  list_task(url_desc(3));
  EXPECT_EQ(1u, dt_get_vod_task_num());
  // Neither call below answers 9, so a value left unwritten would be noticed.
  uint32 mode = 9, remaining = 9;
  ASSERT_EQ(0, dt_get_task_download_mode(1, &mode, &remaining));
  EXPECT_EQ(1u, mode);
  // An ordinary task reads as mode 1 with the largest number as its remaining time, meaning no
  // limit. A task in the VOD cache reads as mode 0 with nothing remaining.
  EXPECT_EQ(0xFFFFFFFFu, remaining);
  ASSERT_EQ(0, dt_get_task_download_mode(0x80000002u, &mode, &remaining));
  EXPECT_EQ(0u, mode);
  EXPECT_EQ(0u, remaining);
  // Task 1 is in the list, but the mode can be set just for tasks with a VOD id, so it is reported
  // as not found.
  EXPECT_EQ(DT_TASK_NOT_FOUND, dt_set_task_download_mode(1, 1, 0));
  ASSERT_EQ(0, dt_set_task_download_mode(0x80000002u, 1, 100));
  EXPECT_EQ(0u, dt_get_vod_task_num());
  // The task stood between 1 and 3. Leaving the VOD cache puts it at the end of the order.
  EXPECT_EQ((std::vector<uint32>{1, 3, 0x80000002u}), order());
  // Thirty seconds later (the mode's clock is the wall clock in seconds).
  dt_get_task_from_map(0x80000002u)->_mode_set_time -= 30;
  ASSERT_EQ(0, dt_get_task_download_mode(0x80000002u, &mode, &remaining));
  EXPECT_EQ(1u, mode);
  // 100 seconds less 30 leaves 70, or 69 if the wall clock ticks over between the two calls.
  EXPECT_GE(remaining, 69u);
  EXPECT_LE(remaining, 70u);
  ASSERT_EQ(0, dt_save_order_list());
  dt_clear();
  dt_reset_task_store();
  ASSERT_EQ(0, dt_init());
  ASSERT_EQ(0, dt_load_tasks_loop());
  DT_TASK *back = dt_get_task_from_map(0x80000002u);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(1u, back->_download_mode);
  EXPECT_EQ(100u, back->_mode_duration);
  // The id keeps its high bit after the change, so the count must go by the stored mode and not by
  // the id. Setting mode 0 brings the task back into the count.
  EXPECT_EQ(0u, dt_get_vod_task_num());
  ASSERT_EQ(0, dt_set_task_download_mode(0x80000002u, 0, 0));
  EXPECT_EQ(1u, dt_get_vod_task_num());
}

TEST_F(TaskList, CompactionClearsTheListCompactsAndLoadsAgain) {
  lumeo_test::VirtualClock clock;
  std::vector<std::string> recs;
  // Fifty deleted records come before the two live ones, which gives the compaction something to
  // remove: 52 records in all.
  for (uint32 i = 0; i < 50; ++i) recs.push_back(task_json(url_desc(100 + i), 0, false));
  recs.push_back(task_json(url_desc(1), 1, false));
  recs.push_back(task_json(url_desc(2, ECM_TASK_PAUSED), 1, false));
  run_store_tool({write_store_json(store(), recs, 160, ", \"order\": [2, 1]")});
  ASSERT_EQ(0, dt_init());
  ASSERT_EQ(0, dt_load_tasks_loop());
  // Too early is not an error: the call returns 0 and leaves all 52 records alone.
  EXPECT_EQ(0, dt_clear_up_task_file());  // not idle long enough
  EXPECT_EQ(52u, python_records().size());
  clock.advance(DT_STORE_COMPACT_IDLE_MS + 1);
  // A compaction that fails leaves the store as it was and the list loaded again from it.
  ASSERT_EQ(0, mkdir((store() + ".tmp").c_str(), 0755));
  // A folder now occupies the name of the temporary file, so the compaction cannot write its
  // output there.
  EXPECT_NE(0, dt_clear_up_task_file());
  EXPECT_EQ(52u, python_records().size());
  EXPECT_EQ((std::vector<uint32>{1, 2}), map_ids());
  EXPECT_EQ((std::vector<uint32>{2, 1}), order());
  // The counter stays at 160 although the largest live id is 2, so ids used before are not handed
  // out again.
  EXPECT_EQ(160u, dt_get_max_task_id());
  ASSERT_EQ(0, rmdir((store() + ".tmp").c_str()));
  // The failed attempt loaded the list from the store again, so the idle time has to pass once
  // more.
  clock.advance(DT_STORE_COMPACT_IDLE_MS + 1);
  std::string want = store() + ".want";
  // The reference result is made from the same file and must be written before the compaction
  // replaces it.
  run_store_tool({"{\"op\": \"compact\", \"src\": " + lumeo_test::json_text(store()) + ", \"dst\": " +
                  lumeo_test::json_text(want) + "}"});
  ASSERT_EQ(0, dt_clear_up_task_file());
  EXPECT_EQ(read_file(want), read_file(store()));
  EXPECT_EQ((std::vector<uint32>{1, 2}), map_ids());
  EXPECT_EQ((std::vector<uint32>{2, 1}), order());
  EXPECT_EQ(0, dt_check_task_file(2));
  EXPECT_EQ(160u, dt_get_max_task_id());
}

TEST_F(TaskList, RunningIdsAreNotWrittenWhileTheEngineIsStopped) {
  DT_TASK *t = list_task(url_desc(1));
  ASSERT_EQ(0, dt_add_running_task(t, 77));
  dt_set_running_tasks_loaded(1);
  ASSERT_EQ(0, dt_save_running_tasks(TRUE));
  EXPECT_EQ(1, dt_is_running_tasks_loaded());
  const uint32 *ids = dt_get_running_tasks_from_file();
  ASSERT_NE(nullptr, ids);
  // Task 1 is in the running table, yet the first stored id is 0: the save returns success without
  // writing the id.
  EXPECT_EQ(0u, ids[0]);
  // The running table is not part of the fixture, so the task is taken out before TearDown frees
  // it.
  dt_remove_running_task(t);
}

TEST_F(TaskList, ModuleStartWritesItsSettingsAndTheTorrentModeFollowsTheEncoding) {
  // Set before the module starts, because the start reads them.
  ASSERT_EQ(0, em_settings_set_int_item("download_task.max_cache_num", 3));
  ASSERT_EQ(0, em_settings_set_int_item("system.vod_cache_size", 5));
  ASSERT_EQ(0, init_download_manager_module());
  int32 v = 1;
  ASSERT_EQ(0, em_settings_get_int_item("system.vod_cache_size", &v));
  // The start overwrites the stored size of 5 with 0 and works with its default size instead.
  EXPECT_EQ(0, v);
  EXPECT_EQ(DT_DEFAULT_VOD_CACHE_SIZE, dt_get_vod_cache_size());
  EXPECT_EQ(size_t(DT_STORE_NEW_SIZE), read_file(store()).size());
  ASSERT_EQ(0, dt_load_tasks_loop());
  for (uint32 id = 1; id <= 4; ++id) list_task(url_desc(id));
  // Four tasks are listed but three stay cached, so the limit came from the setting made above.
  EXPECT_EQ(3u, dt_get_cache_num());
  ASSERT_EQ(0, uninit_download_manager_module());
  EXPECT_EQ(0u, dt_get_task_num_in_map());
  // Made again after the module has shut down, before TearDown works on the list and the store.
  ASSERT_EQ(0, dt_init_slabs());
  ASSERT_EQ(0, em_set_default_encoding_mode(4));
  // Setting the mode also writes it to the settings, where it is read back here. Mode 6 is
  // refused.
  ASSERT_EQ(0, em_settings_get_int_item("system.encoding_mode", &v));
  EXPECT_EQ(4, v);
  EXPECT_EQ(EM_TP_BAD_MODE, em_set_default_encoding_mode(6));
}

}  // namespace
