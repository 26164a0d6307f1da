// Tasks of the download list in a scripted engine: starts and their outcomes, the poll, the clear,
// the free-disk rules, pausing, resuming, destroying, names, bad inputs, the loader and the
// reserve file. The list and its store are real; the engine is the fake one.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/sd_file.h"
#include "platform/loop/sd_thread.h"
#include "support/fake_engine.h"
#include "support/fault_table.h"
#include "support/loop_runner.h"
#include "support/taskman_list.h"
#include "support/virtual_clock.h"
#include "task_store_fixture.h"
#include "taskman/list/dt_running_table.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/runtime/em_engine.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_settings.h"
#include "taskman/runtime/em_utility.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/runtime/em_torrent_parser.h"

// Cases name only the fields they change; GCC 12 warns about the rest although they have defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using lumeo_test::FakeEngine;

// Both sizes are uint64 so that products such as 5 * kGiB keep all their bits. The free-disk calls
// take KiB, so the cases shift by 10: 4 * kGiB >> 10 is 4194304 KiB.
constexpr uint64 kMiB = 1024 * 1024;
constexpr uint64 kGiB = 1024 * kMiB;

// The inputs of one create call. An empty string means the field is not passed at all: create()
// then leaves the pointer null and the length zero.
struct Create {
  uint32 type = ECM_TASK_URL;
  std::string url = "http://127.0.0.1/a.mp4";
  std::string folder;  // empty: the download folder
  std::string name;    // empty: derived
  std::string user;
  uint64 size = 0;
  bool paused = false;
  // An empty url would still pass a non-null pointer with length 0. Only this flag leaves the
  // pointer itself null.
  bool null_url = false;
};

// Builds the answer the fake engine gives to the poll. Everything not set here reads as zero, and
// the sizes go through a setter because they are wider than one 32-bit word. With created at 0 the
// poll does not yet ask for the file name or the content id; with 1 it does.
EC_TASK_INFO engine_info(uint32 state, uint64 size, uint64 downloaded, uint32 created = 0, uint32 code = 0) {
  EC_TASK_INFO info;
  memset(&info, 0, sizeof info);
  info._words[EC_INFO_STATE] = state;
  info._words[EC_INFO_FAILURE_CODE] = code;
  info._words[EC_INFO_FILE_CREATION] = created;
  info._words[EC_INFO_SPEED] = 1000;
  ec_info_set_u64(&info, EC_INFO_FILE_SIZE, size);
  ec_info_set_u64(&info, EC_INFO_DOWNLOADED, downloaded);
  return info;
}

// Fixture for a real list over a fake engine. Much of the list's state is reached through free
// functions and lives outside the fixture object, so SetUp puts each such value in a known state
// instead of relying on what an earlier test left.
class TaskRun : public lumeo_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // 100 GiB, given in KiB. Both creating and starting are refused when the disk is short, so
    // there must be plenty of room until a case lowers it on purpose.
    faults_.free_disk_kb(100ull * 1024 * 1024);
    ASSERT_EQ(0, em_settings_initialize());
    // The trailing slash matters: later checks compare this string with the task's stored folder
    // byte for byte, and the information call appends a backslash to it.
    download_ = dir_.path() + "/dl/";
    ASSERT_EQ(0, sd_mkdir(download_.c_str()));
    ASSERT_EQ(0, em_settings_set_str_item("system.download_path", download_.c_str()));
    reset_engine();
    // While the list is locked a create is only held and an information call answers
    // EM_CALL_IN_FLIGHT, so ordinary cases need it unlocked from the start.
    dt_set_task_locked(0);
    ASSERT_EQ(0, init_download_manager_module());
    dt_reset_task_run();
    dt_set_current_vod_task_id(0);
    dt_set_restart_pending(0);
    dt_set_nothing_waiting(0);
    em_set_critical_error(0);
  }
  void TearDown() override {
    // Ending an engine task can finish in the background. The wait comes first so that no such
    // delete is still under way when the module goes down and the fake engine is removed.
    EXPECT_TRUE(lumeo_test::eventually([] { return dt_are_background_deletes_done() != 0; }));
    uninit_download_manager_module();
    FakeEngine::remove();
    em_engine_reset();
    em_settings_uninitialize();
    StoreTest::TearDown();
  }

  // A fresh fake engine, not yet started, and the network up.
  void reset_engine() {
    // Loops call this once for each row, so that scripted answers and recorded calls do not run
    // over into the next one. StartOutcomes, for instance, expects at most one delete_task per
    // row, not a running total.
    FakeEngine::install();
    em_engine_reset();
    em_notify_init_network(0, 0, 0);
  }
  // The parameter block points straight into the strings of c, so c must live until the call
  // returns. The id is zeroed first, which lets a caller check that a refused create left it at 0.
  int32 create(const Create &c, uint32 *id) {
    ECM_CREATE_TASK_PARAM p{};
    p._type = c.type;
    if (!c.null_url) {
      p._url = const_cast<char *>(c.url.c_str());
      p._url_len = uint32(c.url.size());
    }
    if (!c.folder.empty()) {
      p._file_path = const_cast<char *>(c.folder.c_str());
      p._file_path_len = uint32(c.folder.size());
    }
    if (!c.name.empty()) {
      p._file_name = const_cast<char *>(c.name.c_str());
      p._file_name_len = uint32(c.name.size());
    }
    if (!c.user.empty()) {
      p._user_data = const_cast<char *>(c.user.data());
      p._user_data_len = uint32(c.user.size());
    }
    p._file_size = c.size;
    p._create_paused = c.paused ? 1 : 0;
    *id = 0;
    return dt_create_task_op(&p, id);
  }
  // A VOD-cache task, as a VOD create makes it.
  uint32 create_vod(const std::string &url) {
    ECM_CREATE_TASK_PARAM p{};
    p._type = ECM_TASK_URL;
    p._url = const_cast<char *>(url.c_str());
    p._url_len = uint32(url.size());
    uint32 id = 0;
    // The op call used by create() has no place for these two flags, so this goes one level
    // deeper. With them the id comes out above DT_VOD_TASK_ID_BASE, as a later test checks.
    EXPECT_EQ(0, dt_create_task_impl(&p, &id, TRUE, FALSE));
    return id;
  }
  uint32 create_ok(const Create &c) {
    uint32 id = 0;
    EXPECT_EQ(0, create(c, &id));
    return id;
  }
  // Looks the task up afresh each time and gives null once it is destroyed. Tests use that null as
  // the proof of removal, so state() may only be called for an id that still has a task.
  DT_TASK *task(uint32 id) { return dt_get_task_from_map(id); }
  uint32 state(uint32 id) { return dt_get_task_state(task(id)); }
  ECM_TASK_INFO info(uint32 id) {
    ECM_TASK_INFO i{};
    EXPECT_EQ(0, dt_get_task_info_op(id, &i, FALSE));
    return i;
  }
  // Being in the order list is not the same as existing: a successful task leaves the order but
  // can still be found by its id.
  bool in_order(uint32 id) {
    std::vector<uint32> ids;
    dt_copy_order_list_ids(&ids);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  // Works only for a task that holds a place in the running table. For one that has ended the
  // lookup answers DT_TASK_NOT_FOUND and the expectation here fails.
  ECM_RUNNING_STATUS slot(uint32 id) {
    ECM_RUNNING_STATUS s{};
    EXPECT_EQ(0, dt_get_running_task(id, &s));
    return s;
  }
  // A pass of the poll and the clear as the scheduler makes it.
  void poll() {
    // The order matters. The update takes in the engine's reports and may mark a task as ended;
    // the clear then ends the engine task and frees the place in the table. Reversed, a task that
    // ends would keep both until the next pass.
    dt_update_running_task();
    dt_clear_dead_task();
  }
  // Starts a created task; its engine handle.
  uint32 start(uint32 id) {
    // Starts the task directly and does not go through dt_start_next_task(), so a test can have
    // several ordinary downloads running at once. The handle it gives is the key for the fake
    // engine's reports.
    EXPECT_EQ(0, dt_start_task_impl(task(id)));
    EXPECT_EQ(ECM_TASK_RUNNING, state(id));
    return task(id)->_engine_handle;
  }

  lumeo_test::Faults faults_;
  std::string download_;
};

// ---- Starting ----

struct StartCase {
  const char *name;
  const char *call;  // the engine call scripted to fail
  int32 answer;
  uint32 want_state;
  uint32 want_code;
  bool deleted;  // the engine task was deleted again
};

// dt_start_task_impl() answers 0 even when the engine refuses; the outcome shows only in the state
// and the code. Most codes are stored as the engine gave them, but 3173 becomes 112, and 4222
// means the file is already complete, so it ends as a success with code 0. When the create fails
// there is no engine task to delete; when a later call fails, the one just made must be deleted.
TEST_F(TaskRun, StartOutcomes) {
  const StartCase cases[] = {
      {"complete", "create_continue_task_by_url", 4222, ECM_TASK_SUCCESS, 0, false},
      {"no disk", "create_continue_task_by_url", 3173, ECM_TASK_FAILED, 112, false},
      {"other create error", "create_continue_task_by_url", 4201, ECM_TASK_FAILED, 4201, false},
      {"no-disk mode", "set_task_no_disk", 4117, ECM_TASK_FAILED, 4117, true},
      {"start", "start_task", 4107, ECM_TASK_FAILED, 4107, true},
  };
  for (const StartCase &c : cases) {
    SCOPED_TRACE(c.name);
    reset_engine();
    uint32 id = create_ok({.url = std::string("http://127.0.0.1/") + c.name + ".bin"});
    // Create has no field for no-disk mode, so the flag is set on the record. It has to be there
    // before the start, which is when the scripted set_task_no_disk is expected.
    if (std::string(c.call) == "set_task_no_disk") task(id)->_record->_type_word |= DT_FLAG_NO_DISK;
    FakeEngine::script(c.call, {c.answer});
    EXPECT_EQ(0, dt_start_task_impl(task(id)));
    EXPECT_EQ(c.want_state, state(id));
    EXPECT_EQ(c.want_code, task(id)->_record->_failed_code);
    EXPECT_EQ(0u, task(id)->_engine_handle);
    // A failed task keeps its place in the order, while a successful one gives it up.
    EXPECT_EQ(c.want_state != ECM_TASK_SUCCESS, in_order(id));
    EXPECT_EQ(c.deleted ? 1u : 0u, FakeEngine::calls_of({"delete_task"}).size());
    EXPECT_EQ(0u, dt_get_running_task_num());
    dt_destroy_task_impl(task(id), FALSE);
  }
}

// Both answers mean that the engine cannot continue from its resume record. The start then tries a
// second time with create_new_task_by_url, and start() sees a running task although the first call
// failed.
TEST_F(TaskRun, ResumeRecordMissingOrUnreadableMakesANewTaskWithTheSameArguments) {
  for (int32 answer : {4199, 6159}) {
    reset_engine();
    uint32 id = create_ok({.url = "http://127.0.0.1/r" + std::to_string(answer) + ".bin"});
    FakeEngine::script("create_continue_task_by_url", {answer});
    start(id);
    std::vector<std::string> creates = FakeEngine::url_creates();
    ASSERT_EQ(2u, creates.size());
    // The recorded text of the two creates must match exactly, so the second attempt cannot lose
    // an argument such as the folder or the cookie.
    EXPECT_EQ(creates[0], creates[1]);
    EXPECT_EQ(FakeEngine::calls_of({"create_continue_task_by_url", "create_new_task_by_url"}),
              (std::vector<std::string>{"create_continue_task_by_url", "create_new_task_by_url"}));
    dt_stop_task_impl(task(id));
  }
}

TEST_F(TaskRun, TableFullAtTheStartDeletesTheEngineTaskAndFails) {
  // The limit is set to 17, above the 16 tasks started below, so that the last start is turned
  // away by the full table and not by the limit.
  dt_set_max_running_task_num(17);
  std::vector<uint32> ids;
  for (int i = 0; i < 17; ++i) ids.push_back(create_ok({.url = "http://127.0.0.1/f" + std::to_string(i) + ".bin"}));
  for (int i = 0; i < 16; ++i) start(ids[i]);
  FakeEngine::clear_calls();
  EXPECT_EQ(0, dt_start_task_impl(task(ids[16])));
  EXPECT_EQ(ECM_TASK_FAILED, state(ids[16]));
  EXPECT_EQ(uint32(DT_RUNNING_TABLE_FULL), task(ids[16])->_record->_failed_code);
  // The missing place is noticed only after start_task has succeeded. By then the engine is
  // already working, so the task must be stopped and deleted again, in that order.
  EXPECT_EQ(FakeEngine::calls_of({"start_task", "stop_task", "delete_task"}),
            (std::vector<std::string>{"start_task", "stop_task", "delete_task"}));
}

// The match is on the exact beginning: the second text has a small c and no colon, so it is not
// passed on. The recorded create separates its fields with bars, so "||" followed by the folder
// shows an empty cookie field.
TEST_F(TaskRun, CookieIsTheCommonUserDataWhenItBeginsWithCookie) {
  uint32 with = create_ok({.url = "http://127.0.0.1/c1.bin", .user = "Cookie: a=1"});
  uint32 without = create_ok({.url = "http://127.0.0.1/c2.bin", .user = "cookie a=1"});
  start(with);
  start(without);
  std::vector<std::string> creates = FakeEngine::url_creates();
  ASSERT_EQ(2u, creates.size());
  EXPECT_NE(std::string::npos, creates[0].find("|Cookie: a=1|"));
  EXPECT_NE(std::string::npos, creates[1].find("||" + download_));
}

// ---- The poll ----

TEST_F(TaskRun, DownloadedSizeDropsWithinTwoMebibytesAreIgnored) {
  // The first poll brings in before, the second one after. From 10 MiB to 9 is a drop of 1, so 10
  // stays; to 7 is a drop of 3, so 7 is taken. A report of 0 is ignored however large the drop,
  // and growth is always accepted.
  struct Case {
    uint64 before, after, want;
  } cases[] = {
      {10 * kMiB, 9 * kMiB, 10 * kMiB},
      {10 * kMiB, 7 * kMiB, 7 * kMiB},
      {10 * kMiB, 0, 10 * kMiB},
      {10 * kMiB, 12 * kMiB, 12 * kMiB},
  };
  for (const Case &c : cases) {
    reset_engine();
    uint32 id = create_ok({.url = "http://127.0.0.1/d" + std::to_string(c.after) + ".bin"});
    uint32 h = start(id);
    FakeEngine::set_task_info(h, engine_info(EC_TASK_RUNNING, 100 * kMiB, c.before));
    poll();
    FakeEngine::set_task_info(h, engine_info(EC_TASK_RUNNING, 100 * kMiB, c.after));
    poll();
    EXPECT_EQ(c.want, slot(id)._downloaded_size) << c.after;
    // The record must agree with the running table, because the slot is gone once the task ends
    // and the record is what remains.
    EXPECT_EQ(c.want, task(id)->_record->_downloaded_size);
    dt_stop_task_impl(task(id));
  }
}

TEST_F(TaskRun, DownloadedSizeIsMarkedForSavingOnEveryFifteenthChange) {
  uint32 id = create_ok({});
  uint32 h = start(id);
  std::vector<int> marked;
  for (int i = 1; i <= 30; ++i) {
    // Clearing the flags before each poll ties a mark to that very pass. Each report differs from
    // the last by 1000 bytes, so all 30 passes count as changes and only the 15th and the 30th ask
    // for a save.
    task(id)->_change_flags = 0;
    FakeEngine::set_task_info(h, engine_info(EC_TASK_RUNNING, 100 * kMiB, uint64(i) * 1000));
    poll();
    if (task(id)->_change_flags & DT_CHANGE_DOWNLOADED) marked.push_back(i);
  }
  EXPECT_EQ(marked, (std::vector<int>{15, 30}));
}

TEST_F(TaskRun, FileSizeNameAndContentIdComeFromTheEngine) {
  uint32 id = create_ok({});
  uint32 h = start(id);
  FakeEngine::set_task_info(h, engine_info(EC_TASK_RUNNING, 5 * kMiB, 0));
  poll();
  EXPECT_EQ(5 * kMiB, task(id)->_record->_file_size);
  EXPECT_EQ(5 * kMiB, slot(id)._file_size);
  // The file size is taken as soon as it is reported, but the name and the content id are not
  // asked for while the creation word is 0.
  EXPECT_EQ(0u, FakeEngine::calls_of({"get_task_file_name", "get_task_tcid"}).size());
  // The engine reports the name with the .zr ending of an unfinished file. The list must drop it,
  // so movie.mp4.zr becomes movie.mp4.
  FakeEngine::set_file_name(h, "movie.mp4.zr");
  FakeEngine::set_task_info(h, engine_info(EC_TASK_RUNNING, 5 * kMiB, 0, 1));
  poll();
  EXPECT_STREQ("movie.mp4", info(id)._file_name);
  // These three flags record that the questions have been answered. The third poll relies on them:
  // with all set, it asks the engine for neither again.
  uint16 both = DT_FLAG_NAMED | DT_FLAG_ENGINE_NAME | DT_FLAG_TCID;
  EXPECT_EQ(both, task(id)->_record->_type_word & both);
  FakeEngine::clear_calls();
  poll();
  EXPECT_EQ(0u, FakeEngine::calls_of({"get_task_file_name", "get_task_tcid"}).size());
}

struct EndCase {
  const char *name;
  uint32 engine_state;
  uint64 size, downloaded;
  bool current_vod;
  uint32 want;
};

// Having all the data counts as success even when the engine still says running, because
// downloaded equals size. The exception is the task being played, which must keep its engine task.
// A stopped report alone does not end a task in the list.
TEST_F(TaskRun, EngineEndStates) {
  const EndCase cases[] = {
      {"failed", EC_TASK_FAILED, 10 * kMiB, 1 * kMiB, false, ECM_TASK_FAILED},
      {"success", EC_TASK_SUCCESS, 10 * kMiB, 10 * kMiB, false, ECM_TASK_SUCCESS},
      {"running with all data", EC_TASK_RUNNING, 10 * kMiB, 10 * kMiB, false, ECM_TASK_SUCCESS},
      {"VOD complete with all data", EC_TASK_VOD_DATA_COMPLETE, 10 * kMiB, 10 * kMiB, false, ECM_TASK_SUCCESS},
      {"all data but being played", EC_TASK_RUNNING, 10 * kMiB, 10 * kMiB, true, ECM_TASK_RUNNING},
      {"running", EC_TASK_RUNNING, 10 * kMiB, 1 * kMiB, false, ECM_TASK_RUNNING},
      {"stopped", EC_TASK_STOPPED, 10 * kMiB, 1 * kMiB, false, ECM_TASK_RUNNING},
  };
  for (const EndCase &c : cases) {
    SCOPED_TRACE(c.name);
    reset_engine();
    // The row number goes into the URL, since tasks of earlier rows are not destroyed and each row
    // needs one of its own.
    uint32 id = create_ok({.url = std::string("http://127.0.0.1/e") + std::to_string(&c - cases) + ".bin"});
    uint32 h = start(id);
    dt_set_current_vod_task_id(c.current_vod ? id : 0);
    FakeEngine::set_task_info(h, engine_info(c.engine_state, c.size, c.downloaded, 0, 130));
    poll();
    EXPECT_EQ(c.want, state(id));
    // The handle must go back to 0 when the task ends. One left over would name an engine task
    // that no longer exists.
    EXPECT_EQ(c.want == ECM_TASK_RUNNING, task(id)->_engine_handle != 0);
    EXPECT_EQ(c.want != ECM_TASK_SUCCESS, in_order(id));
    if (c.want == ECM_TASK_FAILED) {
      EXPECT_EQ(130u, task(id)->_record->_failed_code);
    }
    dt_set_current_vod_task_id(0);
    if (c.want == ECM_TASK_RUNNING) dt_stop_task_impl(task(id));
  }
}

TEST_F(TaskRun, FailedRestartFollowsTheSetting) {
  for (BOOL on : {TRUE, FALSE}) {
    reset_engine();
    // The TRUE row runs first and leaves a restart pending. Without this reset the FALSE row would
    // read that leftover 1.
    dt_set_restart_pending(0);
    ASSERT_EQ(0, em_settings_set_bool_item("ui.failed_auto_restart", on));
    uint32 id = create_ok({.url = std::string("http://127.0.0.1/fr") + (on ? "1" : "0") + ".bin"});
    uint32 h = start(id);
    FakeEngine::set_task_info(h, engine_info(EC_TASK_FAILED, 10 * kMiB, 0, 0, 130));
    poll();
    EXPECT_EQ(on ? 1 : 0, dt_get_restart_pending());
  }
}

// ---- Free disk ----

TEST_F(TaskRun, ShortDiskFailsRunningTasksThatLackDataButNotNoDiskTasks) {
  uint32 a = create_ok({.url = "http://127.0.0.1/s1.bin"});
  uint32 b = create_ok({.url = "http://127.0.0.1/s2.bin"});
  task(b)->_record->_type_word |= DT_FLAG_NO_DISK;
  uint32 ha = start(a), hb = start(b);
  FakeEngine::set_task_info(ha, engine_info(EC_TASK_RUNNING, 10 * kMiB, kMiB));
  FakeEngine::set_task_info(hb, engine_info(EC_TASK_RUNNING, 10 * kMiB, kMiB));
  // Lowered only after both tasks have started, because a start also checks the disk. 99 MiB lies
  // just under the 102400 KiB that creates and resumes keep free on top of the missing data.
  faults_.free_disk_kb(99 * 1024);
  poll();
  // Both tasks still lack 9 MiB, so the no-disk flag is the only thing that tells them apart.
  EXPECT_EQ(ECM_TASK_FAILED, state(a));
  EXPECT_EQ(112u, task(a)->_record->_failed_code);
  EXPECT_EQ(ECM_TASK_RUNNING, state(b));
}

TEST_F(TaskRun, FreeDiskIsLookedAtEverySecondBelowAThousandMebibytesElseEveryFive) {
  lumeo_test::VirtualClock clock;
  // For the row of 5 seconds: the first call looks and finds 2000 MiB, then the disk drops to 50
  // MiB. At 4 seconds the earlier result still stands and the call answers 0; at 5 seconds it
  // looks again and reports the shortage. For the row of 1 second the first advance is 0 ms.
  struct Case {
    uint64 free_kb;
    uint32 period_s;
  } cases[] = {{900 * 1024, 1}, {2000 * 1024, 5}};
  for (const Case &c : cases) {
    // Forgets when the disk was last looked at, so the next call looks at once and the row does
    // not inherit the period of the one before.
    dt_reset_task_run();
    faults_.free_disk_kb(c.free_kb);
    EXPECT_EQ(0, dt_check_free_disk_when_running_task());
    faults_.free_disk_kb(50 * 1024);
    clock.advance(c.period_s * 1000 - 1000);
    EXPECT_EQ(0, dt_check_free_disk_when_running_task()) << c.period_s;
    clock.advance(1000);
    EXPECT_EQ(DT_NO_DISK_SPACE, dt_check_free_disk_when_running_task()) << c.period_s;
  }
}

// The need is the 64-bit missing part: a 4 GiB task with nothing downloaded needs 4 GiB.
TEST_F(TaskRun, FreeDiskNeedOfBigFilesAtCreateAndResume) {
  // The rule is missing KiB plus 102400. For 4 GiB that is 4194304 + 102400 = 4296704 KiB, which
  // passes, while 4296703 is refused. Cut to 32 bits, 4 GiB would be 0 and 5 GiB would be 1 GiB,
  // so the refused rows would wrongly pass. With 4 of 5 GiB present only 1048576 + 102400 KiB are
  // needed.
  struct Case {
    uint64 size, downloaded, free_kb;
    bool ok;
  } cases[] = {
      {4 * kGiB, 0, (4 * kGiB >> 10) + 102400, true},
      {4 * kGiB, 0, (4 * kGiB >> 10) + 102399, false},
      {4 * kGiB + 1, 0, (4 * kGiB >> 10) + 102399, false},
      {5 * kGiB, 0, (2 * kGiB >> 10), false},
      {5 * kGiB, 0, (5 * kGiB >> 10) + 102400, true},
      {5 * kGiB, 4 * kGiB, (1 * kGiB >> 10) + 102400, true},
      {5 * kGiB, 4 * kGiB, (1 * kGiB >> 10) + 102399, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(n);
    std::string url = "http://127.0.0.1/big" + std::to_string(n++) + ".bin";
    faults_.free_disk_kb(c.free_kb);
    uint32 id = 0;
    // A new task has nothing downloaded yet, so rows with a downloaded part can only be checked
    // through the resume below.
    if (c.downloaded == 0) {
      EXPECT_EQ(c.ok ? 0 : DT_NO_DISK_SPACE, create({.url = url, .size = c.size}, &id));
    }
    faults_.free_disk_kb(100ull * 1024 * 1024);
    // A separate task, made paused and with ample room, so that the resume can be tested even in
    // rows where the create itself is refused.
    id = create_ok({.url = url + "x", .size = c.size, .paused = true});
    task(id)->_record->_downloaded_size = c.downloaded;
    faults_.free_disk_kb(c.free_kb);
    EXPECT_EQ(c.ok ? 0 : DT_NO_DISK_SPACE, dt_start_task_op(id, FALSE));
    EXPECT_EQ(c.ok ? ECM_TASK_WAITING : ECM_TASK_PAUSED, state(id));
    faults_.free_disk_kb(c.free_kb);
    // The same rule is checked a second time inside the start. A refused resume leaves the task
    // paused, so the state is forced to waiting first. Here a short disk is not an error answer:
    // the call gives 0 and the task becomes failed.
    dt_set_task_state(task(id), ECM_TASK_WAITING);
    EXPECT_EQ(0, dt_start_task_impl(task(id)));
    EXPECT_EQ(c.ok ? ECM_TASK_RUNNING : ECM_TASK_FAILED, state(id));
    if (c.ok) dt_stop_task_impl(task(id));
    faults_.free_disk_kb(100ull * 1024 * 1024);
  }
}

// ---- Pause, resume, the start rule ----

TEST_F(TaskRun, PauseOfARunningTaskTakesEffectAtTheNextPass) {
  uint32 id = create_ok({});
  uint32 h = start(id);
  FakeEngine::set_task_info(h, engine_info(EC_TASK_RUNNING, 10 * kMiB, kMiB));
  // The call only notes the wish to pause. Both the task and its slot go on saying running until
  // the next poll carries it out.
  EXPECT_EQ(0, dt_stop_task_op(id));
  EXPECT_EQ(ECM_TASK_RUNNING, state(id));
  EXPECT_EQ(ECM_TASK_RUNNING, slot(id)._state);
  poll();
  EXPECT_EQ(ECM_TASK_PAUSED, state(id));
  EXPECT_EQ(0u, dt_get_running_task_num());
  // The engine task is ended in the background, so the recorded calls are complete only after this
  // wait.
  EXPECT_TRUE(lumeo_test::eventually([] { return dt_are_background_deletes_done() != 0; }));
  EXPECT_EQ(FakeEngine::calls_of({"stop_task", "delete_task"}), (std::vector<std::string>{"stop_task", "delete_task"}));
}

// Walks one task through waiting, paused and waiting again. Asking for the state a task already
// has is answered with DT_BAD_STATE and changes nothing.
TEST_F(TaskRun, StateRowsOfPauseResumeAndDestroy) {
  uint32 waiting = create_ok({.url = "http://127.0.0.1/w.bin"});
  EXPECT_EQ(0, dt_stop_task_op(waiting));
  EXPECT_EQ(ECM_TASK_PAUSED, state(waiting));
  EXPECT_EQ(DT_BAD_STATE, dt_stop_task_op(waiting));
  EXPECT_EQ(0, dt_start_task_op(waiting, FALSE));
  EXPECT_EQ(ECM_TASK_WAITING, state(waiting));
  EXPECT_EQ(DT_BAD_STATE, dt_start_task_op(waiting, FALSE));

  // A paused task that already has all its bytes, 1000 of 1000. Resuming it goes straight to
  // success, takes it out of the order and makes no engine call at all.
  uint32 complete = create_ok({.url = "http://127.0.0.1/c.bin", .size = 1000, .paused = true});
  task(complete)->_record->_downloaded_size = 1000;
  FakeEngine::clear_calls();
  EXPECT_EQ(0, dt_start_task_op(complete, FALSE));
  EXPECT_EQ(ECM_TASK_SUCCESS, state(complete));
  EXPECT_FALSE(in_order(complete));
  EXPECT_TRUE(FakeEngine::calls().empty());
  EXPECT_EQ(DT_BAD_STATE, dt_stop_task_op(complete));

  // The task being played cannot be paused, even while it only waits. The mark is taken away again
  // before the destroy below.
  dt_set_current_vod_task_id(waiting);
  EXPECT_EQ(DT_TASK_IN_PLAY, dt_stop_task_op(waiting));
  dt_set_current_vod_task_id(0);

  // Two ids that no task has, one small and one with the top bit set. Each call must answer with
  // not found before it touches a task.
  for (uint32 id : {1000u, 0x90000000u}) {
    ECM_TASK_INFO i{};
    EXPECT_EQ(DT_TASK_NOT_FOUND, dt_get_task_info_op(id, &i, FALSE));
    EXPECT_EQ(DT_TASK_NOT_FOUND, dt_stop_task_op(id));
    EXPECT_EQ(DT_TASK_NOT_FOUND, dt_start_task_op(id, FALSE));
    EXPECT_EQ(DT_TASK_NOT_FOUND, dt_destroy_task_op(id, TRUE));
  }
  EXPECT_EQ(0, dt_destroy_task_op(waiting, FALSE));
  EXPECT_EQ(nullptr, task(waiting));
  EXPECT_FALSE(in_order(waiting));
}

TEST_F(TaskRun, OneOrdinaryDownloadRunsAtATimeAndAVodCacheTaskBesideIt) {
  // With a maximum of 2 there is a free place after the first task has started, yet the second
  // waits: ordinary downloads run one at a time, and the cache task can use the other place.
  dt_set_max_running_task(2);
  uint32 a = create_ok({.url = "http://127.0.0.1/o1.bin"});
  uint32 b = create_ok({.url = "http://127.0.0.1/o2.bin"});
  uint32 c = create_ok({.url = "http://127.0.0.1/o3.bin"});
  dt_start_next_task();
  EXPECT_EQ(ECM_TASK_RUNNING, state(a));
  EXPECT_EQ(ECM_TASK_WAITING, state(b));
  EXPECT_EQ(ECM_TASK_WAITING, state(c));
  uint32 vod = create_vod("http://127.0.0.1/vod.bin");
  EXPECT_GT(vod, DT_VOD_TASK_ID_BASE);
  // The answer is not 0 although the task was started. It tells the reader to come back, so the
  // state has to be checked apart from the return value.
  EXPECT_EQ(DT_VOD_READ_AGAIN, dt_force_start_task(task(vod)));
  EXPECT_EQ(ECM_TASK_RUNNING, state(vod));
  EXPECT_EQ(ECM_TASK_RUNNING, state(a));
  FakeEngine::set_task_info(task(a)->_engine_handle, engine_info(EC_TASK_SUCCESS, 10, 10));
  poll();
  // Finishing one download does not start the next by itself. The poll frees the place, and this
  // call fills it with the first waiting task in the order, which is b and not c.
  dt_start_next_task();
  EXPECT_EQ(ECM_TASK_SUCCESS, state(a));
  EXPECT_EQ(ECM_TASK_RUNNING, state(b));
  EXPECT_EQ(ECM_TASK_WAITING, state(c));
}

TEST_F(TaskRun, MakingRoomStopsTheLatestStartedTask) {
  lumeo_test::VirtualClock clock;
  dt_set_max_running_task(2);
  uint32 a = create_ok({.url = "http://127.0.0.1/m1.bin"});
  uint32 b = create_ok({.url = "http://127.0.0.1/m2.bin"});
  uint32 c = create_ok({.url = "http://127.0.0.1/m3.bin"});
  start(a);
  // Sets the two start times apart. The choice of which task gives way depends on them, and b must
  // clearly be the later one.
  clock.advance(2000);
  start(b);
  EXPECT_EQ(DT_VOD_READ_AGAIN, dt_force_start_task(task(c)));
  EXPECT_EQ(ECM_TASK_RUNNING, state(a));
  // The stopped task goes back to waiting, not to paused, so it can be picked again when there is
  // room.
  EXPECT_EQ(ECM_TASK_WAITING, state(b));
  EXPECT_EQ(ECM_TASK_RUNNING, state(c));
}

TEST_F(TaskRun, LoweringTheMaximumStopsTasksFromTheTailOfTheOrder) {
  dt_set_max_running_task(3);
  uint32 a = create_ok({.url = "http://127.0.0.1/l1.bin"});
  uint32 b = create_ok({.url = "http://127.0.0.1/l2.bin"});
  uint32 c = create_ok({.url = "http://127.0.0.1/l3.bin"});
  start(a);
  start(b);
  start(c);
  // All three run because start() was used on each. At a maximum of 2 only one ordinary download
  // may remain, so c and b go back to waiting from the tail and a, at the head, keeps running.
  dt_set_max_running_task(2);
  EXPECT_EQ(ECM_TASK_RUNNING, state(a));
  EXPECT_EQ(ECM_TASK_WAITING, state(b));
  EXPECT_EQ(ECM_TASK_WAITING, state(c));
}

// Counts the sleeps made while the table is held. It is atomic because the hook may also be called
// from another thread.
std::atomic<int> g_table_sleeps{0};
void release_table_at_eighth_sleep(uint32) {
  // Eight is well past the three ordinary tries, so code that gives up after those would return
  // with the task still in the table.
  if (++g_table_sleeps == 8) dt_hold_running_table(0);
}

// A reader on another thread may hold the running table's flag past the three tries: a task ended
// meanwhile must still leave the table, or it stays counted as running (and a destroyed one is
// freed under its slot).
TEST_F(TaskRun, ATaskEndedWhileAnotherThreadHoldsTheTableStillLeavesIt) {
  // Two ways of ending a running task that both have to take it out of the table. The lambdas
  // capture nothing, so they fit a plain function pointer.
  const struct {
    const char *name;
    void (*end)(uint32 id);
  } ends[] = {
      {"destroy", [](uint32 id) { EXPECT_EQ(0, dt_destroy_task_op(id, FALSE)); }},
      {"lowered maximum", [](uint32) { EXPECT_EQ(0, dt_set_max_running_task(0)); }},
  };
  for (const auto &e : ends) {
    SCOPED_TRACE(e.name);
    // The second row lowers the maximum to 0, so the value is set again for each row and once more
    // after the loop.
    dt_set_max_running_task(3);
    const uint32 id = create_ok({.url = std::string("http://127.0.0.1/held-") + e.name[0] + ".bin"});
    start(id);
    ASSERT_EQ(1u, dt_get_running_task_num());
    g_table_sleeps = 0;
    sd_set_sleep_hook(release_table_at_eighth_sleep);
    // Holding the flag from this same thread stands in for a slow reader. The hook must be in
    // place before this, since it is what lets the flag go; otherwise the wait in the ending call
    // would have no end.
    dt_hold_running_table(1);
    e.end(id);
    const int sleeps = g_table_sleeps.load();
    sd_set_sleep_hook(nullptr);
    // Needed when the ending call returns before the eighth sleep. The flag would otherwise stay
    // held and block the checks below and the teardown.
    dt_hold_running_table(0);
    // Exactly 8: the call waited until the flag was released, then went on without sleeping again.
    EXPECT_EQ(8, sleeps);
    EXPECT_EQ(0u, dt_get_running_task_num());
    ECM_RUNNING_STATUS s{};
    EXPECT_EQ(DT_TASK_NOT_FOUND, dt_get_running_task(id, &s));
  }
  dt_set_max_running_task(3);
}

TEST_F(TaskRun, EngineRestartPausesRunningTasksAndStartsTheStoredOnesAgain) {
  FakeEngine::set_running(true);
  uint32 a = create_ok({.url = "http://127.0.0.1/r1.bin"});
  uint32 b = create_ok({.url = "http://127.0.0.1/r2.bin"});
  start(a);
  dt_save_running_tasks(FALSE);
  EXPECT_EQ(0, dt_clear_running_tasks_before_restart_ec());
  EXPECT_EQ(ECM_TASK_PAUSED, state(a));
  EXPECT_EQ(0u, dt_get_running_task_num());
  // Nothing is running now, so this save has no task to store. It must not wipe the list saved
  // before the clear, or the restart would have nothing to start.
  dt_save_running_tasks(FALSE);
  EXPECT_EQ(0, dt_restart_tasks());
  EXPECT_EQ(ECM_TASK_RUNNING, state(a));
  // b was waiting and not running at the first save, so it is not among the stored tasks and stays
  // as it was.
  EXPECT_EQ(ECM_TASK_WAITING, state(b));
  EXPECT_EQ(1, dt_is_running_tasks_loaded());
}

TEST_F(TaskRun, TakingTheNetworkDownPausesEveryWaitingTask) {
  uint32 a = create_ok({.url = "http://127.0.0.1/n1.bin"});
  uint32 b = create_ok({.url = "http://127.0.0.1/n2.bin"});
  uint32 c = create_ok({.url = "http://127.0.0.1/n3.bin"});
  start(c);
  // Only waiting tasks are touched. The running one is left alone, although it would also be hit
  // by a plain pause of everything.
  EXPECT_EQ(0, dt_stop_all_waiting_tasks_impl());
  EXPECT_EQ(ECM_TASK_PAUSED, state(a));
  EXPECT_EQ(ECM_TASK_PAUSED, state(b));
  EXPECT_EQ(ECM_TASK_RUNNING, state(c));
  EXPECT_EQ(1, dt_is_nothing_waiting());
}

// Idle cache tasks are cleared down to the newest one, or all of them when asked.
TEST_F(TaskRun, ClearingTheCacheKeepsTheNewestIdleTask) {
  for (BOOL all : {FALSE, TRUE}) {
    SCOPED_TRACE(all);
    std::vector<uint32> ids;
    for (uint32 i = 0; i < 3; ++i) {
      uint32 id = create_vod("http://127.0.0.1/v" + std::to_string(i) + (all ? "a" : "b") + ".bin");
      dt_stop_task_impl(task(id));
      // Start times of 100, 101 and 102 make the last task the newest, whatever the real clock
      // says. The tasks were stopped just before, which is what makes them idle.
      dt_set_task_start_time(task(id), 100 + i);
      ids.push_back(id);
    }
    // Never stopped, so it is still waiting and does not count as idle. It must survive even when
    // all are asked for.
    uint32 busy = create_vod(std::string("http://127.0.0.1/busy") + (all ? "a" : "b") + ".bin");
    EXPECT_EQ(0, dt_clear_vod_cache_impl(all));
    EXPECT_EQ(nullptr, task(ids[0]));
    EXPECT_EQ(nullptr, task(ids[1]));
    EXPECT_EQ(!all, task(ids[2]) != nullptr);
    EXPECT_NE(nullptr, task(busy));
    if (!all) dt_destroy_task_impl(task(ids[2]), FALSE);
    dt_destroy_task_impl(task(busy), FALSE);
  }
}

// Between the poll and the clear a task marked failed still holds its engine task.
TEST_F(TaskRun, DestroyOfAMarkedButUnclearedTaskEndsItsEngineTask) {
  uint32 id = create_ok({});
  uint32 h = start(id);
  FakeEngine::set_task_info(h, engine_info(EC_TASK_FAILED, 10 * kMiB, kMiB, 0, 130));
  // Only the first half of a pass. Calling poll() here would also run the clear, and the state
  // under test would be gone.
  dt_update_running_task();
  ASSERT_EQ(ECM_TASK_FAILED, state(id));
  FakeEngine::clear_calls();
  EXPECT_EQ(0, dt_destroy_task_op(id, FALSE));
  // Unlike a pause, the calls are checked without waiting for background deletes: the destroy must
  // have ended the engine task by the time it returns.
  EXPECT_EQ(FakeEngine::calls_of({"stop_task", "delete_task"}), (std::vector<std::string>{"stop_task", "delete_task"}));
  EXPECT_EQ(0u, dt_get_running_task_num());
}

TEST_F(TaskRun, DestroyWithFilesAsksTheEngineToRemoveThem) {
  uint32 a = create_ok({.url = "http://127.0.0.1/x1.bin"});
  uint32 b = create_ok({.url = "http://127.0.0.1/x2.bin"});
  start(a);
  EXPECT_EQ(0, dt_destroy_task_op(a, TRUE));
  EXPECT_EQ(0, dt_destroy_task_op(b, FALSE));
  // All three calls belong to a. The files are removed last, after the engine has let go of them;
  // b was never started and its files were not to be deleted, so it adds no call.
  EXPECT_EQ(FakeEngine::calls_of({"stop_task", "delete_task", "remove_tmp_file"}),
            (std::vector<std::string>{"stop_task", "delete_task", "remove_tmp_file"}));
  EXPECT_EQ(0u, dt_get_task_num_in_map());
}

// ---- Names ----

TEST_F(TaskRun, DerivedNamesAvoidTakenFilesAndGivenNamesDoNot) {
  dir_.write("dl/a.mp4", "x");
  uint32 first = create_ok({.url = "http://127.0.0.1/a.mp4"});
  uint32 second = create_ok({.url = "http://127.0.0.1/x/a.mp4"});
  // The number goes before the extension: a.mp4 is on disk, so the first task gets a0.mp4. The
  // second gets a1.mp4 because a0.mp4 now belongs to the first.
  EXPECT_STREQ("a0.mp4", info(first)._file_name);
  EXPECT_STREQ("a1.mp4", info(second)._file_name);
  dir_.write("dl/movie", "x");
  uint32 m1 = create_ok({.url = "http://127.0.0.1/movie"});
  uint32 m2 = create_ok({.url = "http://127.0.0.1/y/movie"});
  EXPECT_STREQ("movie0", info(m1)._file_name);
  // Without an extension the next digit is added to the name already tried: movie, then movie0,
  // then movie01, not movie1.
  EXPECT_STREQ("movie01", info(m2)._file_name);
  uint32 id = 0;
  // A name the caller chose is never altered. If the file exists the create is refused and no id
  // is given out.
  EXPECT_EQ(DT_FILE_NAME_TAKEN, create({.url = "http://127.0.0.1/b.bin", .name = "a.mp4"}, &id));
  EXPECT_EQ(0u, id);
}

TEST_F(TaskRun, NamesFromLinksStayInsideTheFolderAtCreateAndUrgentCreate) {
  // Links whose last part is "..", the same in escaped form, and an escaped slash. Refusing the
  // link and making a plain name of it are both accepted; what must not happen is a name that
  // leads out of the folder.
  for (const char *url : {"http://127.0.0.1/d/..", "http://127.0.0.1/d/%2e%2e", "http://127.0.0.1/a%2Fb"}) {
    SCOPED_TRACE(url);
    uint32 id = 0;
    int32 ret = create({.url = url}, &id);
    if (ret == 0) {
      std::string name = info(id)._file_name;
      EXPECT_EQ(std::string::npos, name.find('/'));
      EXPECT_NE("..", name);
      EXPECT_NE(".", name);
      dt_destroy_task_impl(task(id), FALSE);
    } else {
      EXPECT_EQ(DT_BAD_URL, ret);
    }
    dt_set_task_locked(1);
    uint32 urgent = 0;
    int32 held = create({.url = url}, &urgent);
    dt_set_task_locked(0);
    // While the list is locked the create is only held, so it answers 0 even for a link that will
    // be refused. The name is judged in the next pass, which is why the checks are made again on
    // this second path.
    EXPECT_EQ(0, held);
    dt_scheduler();
    // The held create must reach the same verdict as the direct one: a task when that succeeded,
    // none when it was refused.
    if (ret == 0) {
      ASSERT_NE(nullptr, task(urgent));
      std::string name = info(urgent)._file_name;
      EXPECT_EQ(std::string::npos, name.find('/'));
      dt_destroy_task_impl(task(urgent), FALSE);
    } else {
      EXPECT_EQ(nullptr, task(urgent));
    }
  }
}

// A task asked for while the list loads is answered with an id before it exists; a create that
// comes after the load but before the next pass must not take that id from it.
TEST_F(TaskRun, ATaskAskedForWhileTheListLoadsKeepsItsIdWhenAnotherCreateComesFirst) {
  dt_set_task_locked(1);
  uint32 held = 0;
  ASSERT_EQ(0, create({.url = "http://127.0.0.1/part1.mp4"}, &held));
  uint32 refused = 0;
  // Only one create can be held at a time. The second is turned away and not queued, so the caller
  // has to ask again.
  EXPECT_EQ(int32(EM_CALL_IN_FLIGHT), create({.url = "http://127.0.0.1/part2.mp4"}, &refused));
  dt_set_task_locked(0);
  const uint32 next = create_ok({.url = "http://127.0.0.1/part2.mp4"});
  EXPECT_NE(held, next);
  // The held task already exists here, before any scheduler pass: the ordinary create made it
  // first, and so the id promised to it was not given away.
  ASSERT_NE(nullptr, task(held));
  ASSERT_NE(nullptr, task(next));
  EXPECT_STREQ("part1.mp4", info(held)._file_name);
  EXPECT_STREQ("part2.mp4", info(next)._file_name);
  dt_scheduler();
  EXPECT_EQ(2u, dt_get_task_num_in_map()) << "the pass makes no second task of the held one";
  EXPECT_STREQ("part1.mp4", info(held)._file_name);
}

// ---- Bad inputs ----

TEST_F(TaskRun, BadCreateInputs) {
  struct Case {
    const char *name;
    Create c;
    int32 want;
  } cases[] = {
      {"URL of 1024 bytes", {.url = "http://127.0.0.1/" + std::string(1024 - 17, 'a')}, DT_BAD_URL},
      {"missing folder", {.folder = "/nonexistent/folder"}, DT_NO_FOLDER_PATH},
      {"name of 504 bytes", {.name = std::string(504, 'n')}, DT_NO_FILE_NAME},
      {"type 7", {.type = 7}, DT_BAD_TASK_TYPE},
      {"user data of 5120 bytes", {.user = std::string(5120, 'u')}, DT_NO_USER_DATA},
      {"no URL", {.null_url = true}, DT_BAD_URL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint32 id = 0;
    uint32 before = dt_get_task_file_append_pos();
    EXPECT_EQ(c.want, create(c.c, &id));
    EXPECT_EQ(0u, id);
    EXPECT_EQ(0u, dt_get_task_num_in_map());
    // The append position shows whether a record was written to the store. A refused create must
    // leave it where it was, or the bad task would take up room in the file.
    EXPECT_EQ(before, dt_get_task_file_append_pos());
  }
}

TEST_F(TaskRun, InformationUrlUserDataIdsAndIdentity) {
  uint32 id = create_ok({.url = "http://127.0.0.1/info.bin", .user = "Cookie: a=1"});
  ECM_TASK_INFO i = info(id);
  EXPECT_EQ(id, i._task_id);
  EXPECT_EQ(ECM_TASK_WAITING, i._state);
  // The information call adds a backslash after the folder, even though the folder already ends in
  // a slash.
  EXPECT_EQ(download_ + "\\", std::string(i._file_path));
  EXPECT_STREQ("info.bin", i._file_name);
  char url[1024];
  ASSERT_EQ(0, dt_get_task_url_op(id, url));
  EXPECT_STREQ("http://127.0.0.1/info.bin", url);
  // The length is both input and output. With room for 3 bytes the call fails but sets it to the
  // 11 that "Cookie: a=1" needs, so a caller can come back with a large enough buffer.
  uint32 len = 3;
  uint8 small[3];
  EXPECT_EQ(EM_BUFFER_TOO_SHORT, dt_get_task_user_data_op(id, small, &len));
  EXPECT_EQ(11u, len);
  uint8 buffer[64];
  len = sizeof buffer;
  ASSERT_EQ(0, dt_get_task_user_data_op(id, buffer, &len));
  EXPECT_EQ("Cookie: a=1", std::string(reinterpret_cast<char *>(buffer), len));
  // The count goes in as the room in the array and comes out as the number of ids written, here
  // from 4 to 1.
  uint32 ids[4], count = 4;
  ASSERT_EQ(0, dt_get_all_task_ids_op(ids, &count));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(id, ids[0]);
  ECM_EIGENVALUE q{};
  std::string text = "http://127.0.0.1/info.bin";
  q._type = ECM_TASK_URL;
  q._url = text.data();
  q._url_len = uint32(text.size());
  uint32 found = 0;
  EXPECT_EQ(0, dt_get_task_id_by_eigenvalue_op(&q, &found));
  EXPECT_EQ(id, found);
  q._type = 5;
  EXPECT_EQ(DT_BAD_TASK_TYPE, dt_get_task_id_by_eigenvalue_op(&q, &found));
  // Assigning a new text may move its memory, so the pointer and the length in the query are both
  // set again.
  text = "http://127.0.0.1/other.bin";
  q._type = ECM_TASK_URL;
  q._url = text.data();
  q._url_len = uint32(text.size());
  EXPECT_EQ(DT_RECORD_MISMATCH, dt_get_task_id_by_eigenvalue_op(&q, &found));
  uint32 plain = create_ok({.type = ECM_TASK_ED2K, .url = "ED2K://|file|e.bin|10|0123456789ABCDEF|/", .name = "e.bin"});
  ASSERT_EQ(0, dt_get_task_url_op(plain, url));
  // Only the scheme is brought to lower case. The rest of the link, with the upper-case hash,
  // stays as it was given.
  EXPECT_STREQ("ed2k://|file|e.bin|10|0123456789ABCDEF|/", url);
  len = sizeof buffer;
  EXPECT_EQ(DT_NO_USER_DATA, dt_get_task_user_data_op(plain, buffer, &len));
}

// A cache folder set while the list loads is applied by the first pass after the load, to the
// cache's own tasks only.
TEST_F(TaskRun, CacheFolderCorrectionWaitsForTheLoadAndLeavesDownloadsWhereTheyAre) {
  uint32 download = create_ok({.url = "http://127.0.0.1/keep.bin"});
  uint32 vod = create_vod("http://127.0.0.1/cache.bin");
  std::string cache = dir_.path() + "/cache/";
  ASSERT_EQ(0, sd_mkdir(cache.c_str()));
  ASSERT_EQ(0, dt_set_vod_cache_path_impl(cache.c_str()));
  dt_set_task_locked(1);
  // The request is made while the list is locked, so the first pass must leave the folder
  // unchanged and keep the request for the pass after the unlock.
  dt_request_path_correction();
  dt_scheduler();
  EXPECT_EQ(download_, std::string(dt_get_task_file_path(task(vod))));
  dt_set_task_locked(0);
  dt_scheduler();
  EXPECT_EQ(cache, std::string(dt_get_task_file_path(task(vod))));
  EXPECT_EQ(download_, std::string(dt_get_task_file_path(task(download))));
}

// ---- BT tasks ----

std::string torrent_maker() { return lumeo_test::read_file(std::string(LUMEO_TEST_SUPPORT_DIR) + "/torrent_maker.py"); }

// A torrent whose info holds the name, the given length or files field and pieces for total bytes;
// gives the info hash as 40 upper-case hex digits.
std::string write_torrent(const std::string &path, const std::string &name, const std::string &content, uint64 total) {
  // Each piece has a 20-byte hash, written as 40 hex digits, and the piece count is rounded up.
  // For 100000 bytes: (100000 + 16383) / 16384 = 7 pieces, so 280 digits.
  std::string pieces = std::string(40 * ((total + 16383) / 16384), 'a');
  std::string line = "{\"path\": " + lumeo_test::json_text(path) +
                     ", \"value\": {\"announce\": \"http://127.0.0.1/a\", \"info\": {\"name\": " +
                     lumeo_test::json_text(name) + ", " + content +
                     ", \"piece length\": 16384, \"pieces\": {\"__bytes__\": \"" + pieces + "\"}}}}\n";
  std::string out;
  EXPECT_TRUE(lumeo_test::run_python(torrent_maker(), line, &out)) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  for (char &c : out) c = char(toupper(c));
  return out;
}

std::string make_torrent(const std::string &path, const std::string &name, uint64 length) {
  return write_torrent(path, name, "\"length\": " + std::to_string(length), length);
}

// Files f0.bin, f1.bin, ... of the given lengths under one folder name.
void make_multi_torrent(const std::string &path, const std::string &name, const std::vector<uint64> &lengths) {
  // The pieces run over all files as one stream, so they are counted from the sum. Five files of
  // 100000 bytes give 500000 bytes and 31 pieces, not five times 7.
  uint64 total = 0;
  std::string files;
  for (size_t i = 0; i < lengths.size(); ++i) {
    total += lengths[i];
    files += std::string(i ? ", " : "") + "{\"length\": " + std::to_string(lengths[i]) + ", \"path\": [\"f" +
             std::to_string(i) + ".bin\"]}";
  }
  write_torrent(path, name, "\"files\": [" + files + "]", total);
}

// What the engine says of one file in a torrent, and also what the stored record should hold. The
// cases use state 1 for downloading, 2 for done, 3 for failed and 0 for nothing known yet.
struct FileReport {
  uint32 state;
  uint64 downloaded;
  uint32 code = 0;
};

struct BtPass {
  const char *name;
  // Only the changes are listed. A report set in an earlier pass stays in the fake engine until it
  // is replaced.
  std::vector<std::pair<uint32, FileReport>> reports;  // file index -> what the engine now says
  std::vector<uint32> asks;                            // file indexes asked in this pass, in order
  std::vector<FileReport> stored;                      // every sub-file record after the pass
};

EC_BT_FILE_INFO bt_file(const FileReport &r, uint64 size) {
  EC_BT_FILE_INFO e{};
  e._file_size = size;
  e._downloaded_size = r.downloaded;
  e._state = r.state;
  e._failed_code = r.code;
  return e;
}

// Adds the torrent parser to the fixture. It is taken down after the list, so it is still there
// while the list and its tasks are being closed.
class BtTask : public TaskRun {
 protected:
  void SetUp() override {
    TaskRun::SetUp();
    em_init_tp_module();
  }
  void TearDown() override {
    TaskRun::TearDown();
    em_uninit_tp_module();
  }
  // Only the seed file is passed. The name and size of the task come from reading it, as the first
  // BT test checks.
  uint32 create_bt(const std::string &seed, int32 want = 0) {
    ECM_CREATE_TASK_PARAM p{};
    p._type = ECM_TASK_BT;
    p._seed_file_path = const_cast<char *>(seed.c_str());
    p._seed_file_path_len = uint32(seed.size());
    uint32 id = 0;
    EXPECT_EQ(want, dt_create_task_op(&p, &id));
    return id;
  }
  bool exists(const std::string &name) { return sd_file_exist((download_ + name).c_str()); }
  // Sets the engine's reports, runs a pass and checks the asks and every sub-file record, in the
  // store and, while the strings are in memory, there too.
  void run_pass(const BtPass &pass, uint32 id, uint32 handle, uint64 file_size) {
    SCOPED_TRACE(pass.name);
    for (const auto &[index, report] : pass.reports) {
      FakeEngine::set_bt_file_info(handle, index, bt_file(report, file_size));
    }
    // Throws away what was asked before, so the list compared below holds the asks of this pass
    // alone.
    FakeEngine::take_bt_file_asks();
    poll();
    EXPECT_EQ(pass.asks, FakeEngine::take_bt_file_asks());
    const ECM_TASK_RECORD *r = task(id)->_record;
    for (uint32 p = 0; p < pass.stored.size(); ++p) {
      const DT_BT_SUB_FILE *stored = dt_get_task_bt_sub_file_from_file(task(id), p);
      ASSERT_NE(nullptr, stored) << p;
      std::vector<DT_BT_SUB_FILE> seen = {*stored};
      if (r->_type_word & DT_FLAG_IN_MEMORY) {
        // The record is the first part of the larger BT structure only while this flag is set.
        // Without the flag the cast would read memory that is not there.
        seen.push_back(reinterpret_cast<const DT_BT_TASK_INFO *>(r)->_sub_files[p]);
      }
      for (const DT_BT_SUB_FILE &sub : seen) {
        EXPECT_EQ(p, sub._file_index);
        EXPECT_EQ(file_size, sub._file_size) << p;
        EXPECT_EQ(pass.stored[p].state, sub._state) << p;
        EXPECT_EQ(pass.stored[p].downloaded, sub._downloaded_size) << p;
        EXPECT_EQ(pass.stored[p].code, sub._failed_code) << p;
      }
    }
  }
};

TEST_F(BtTask, CreatedThenRefusedAtStartAndDestroyedWithItsCompanions) {
  std::string hash = make_torrent(dir_.file("one.torrent"), "movie.mkv", 100000);
  uint32 id = create_bt(dir_.file("one.torrent"));
  ASSERT_NE(0u, id);
  EXPECT_STREQ("movie.mkv", info(id)._file_name);
  EXPECT_EQ(100000u, info(id)._file_size);
  // Every create_bt_task now fails, so no engine task ever exists. The companion files below must
  // therefore be found and deleted by the list itself.
  FakeEngine::set_default("create_bt_task", 2058);
  EXPECT_EQ(0, dt_start_task_impl(task(id)));
  EXPECT_EQ(ECM_TASK_FAILED, state(id));
  EXPECT_EQ(2058u, task(id)->_record->_failed_code);
  const std::vector<std::string> companions = {"movie.mkv", "movie.mkv.zr", "movie.mkv.zr.cfg", hash + ".tmp",
                                                hash + ".tmp.cfg"};
  // The unfinished data and its settings file are named after the movie, the temporary pair after
  // the info hash. One unrelated file is added to show that the delete goes by exact names and
  // does not empty the folder.
  for (const std::string &f : companions) dir_.write("dl/" + f, "x");
  dir_.write("dl/other.bin", "x");
  EXPECT_EQ(0, dt_destroy_task_op(id, TRUE));
  for (const std::string &f : companions) EXPECT_FALSE(exists(f)) << f;
  EXPECT_TRUE(exists("other.bin"));
}

TEST_F(BtTask, EmptyAndDotDotNamesDeleteOnlyTheSanitisedEntry) {
  struct Case {
    const char *name;
    uint64 length;
  } cases[] = {{"", 100000}, {"..", 100001}};
  // The length also makes the seed file's name and the info hash different for each row, so the
  // second torrent is not taken for the first.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string seed = dir_.file(std::string("t") + std::to_string(c.length) + ".torrent");
    make_torrent(seed, c.name, c.length);
    uint32 id = create_bt(seed);
    ASSERT_NE(0u, id);
    // Both names are turned into "_", so that folder, with its content, is the only thing the
    // destroy may remove. Used as given, an empty name would mean the download folder and ".." the
    // folder above it.
    ASSERT_EQ(0, sd_mkdir((download_ + "_").c_str()));
    dir_.write("dl/_/inside.bin", "x");
    dir_.write("dl/kept.bin", "x");
    EXPECT_EQ(0, dt_destroy_task_op(id, TRUE));
    EXPECT_FALSE(exists("_"));
    EXPECT_TRUE(exists("kept.bin"));
    EXPECT_TRUE(sd_file_exist(dir_.path().c_str()));
  }
}

// ---- BT per-file records ----

// Out of memory, at most three downloading files are followed: a done or failed one frees its slot
// for the next downloading file, one without change keeps it, and nothing is asked once all are done.
TEST_F(BtTask, StoredTaskFollowsThreeDownloadingFilesAtATime) {
  constexpr uint64 kFile = 100000;
  std::string seed = dir_.file("five.torrent");
  make_multi_torrent(seed, "pack", {kFile, kFile, kFile, kFile, kFile});
  uint32 id = create_bt(seed);
  ASSERT_NE(0u, id);
  // With room for one full info, a second task pushes the first out of memory.
  dt_set_cache_limit(1);
  std::string other = dir_.file("other.torrent");
  make_torrent(other, "other.mkv", 5000);
  ASSERT_NE(0u, create_bt(other));
  // The rest of the test depends on this: a task still in memory would be followed in the other
  // way, without slots. For a BT record _url_len holds the number of files, here 5.
  ASSERT_EQ(0, task(id)->_record->_type_word & DT_FLAG_IN_MEMORY);
  ASSERT_EQ(5u, task(id)->_record->_url_len);
  uint32 h = start(id);
  FakeEngine::set_task_info(h, engine_info(EC_TASK_RUNNING, 5 * kFile, 0));
  const BtPass passes[] = {
      {"first pass: three slots, a done file counted",
       {{0, {2, kFile}}, {1, {1, 10}}, {2, {1, 20}}, {3, {1, 30}}, {4, {1, 40}}},
       {0, 1, 2, 3, 4},
       {{2, kFile}, {1, 10}, {1, 20}, {1, 30}, {0, 0}}},
      {"a failed file frees its slot for the fifth",
       {{1, {1, 15}}, {2, {3, 20, 102}}, {4, {1, 45}}},
       {1, 2, 3, 0, 2, 4},
       {{2, kFile}, {1, 15}, {3, 20, 102}, {1, 30}, {1, 45}}},
      {"the rest done", {{1, {2, kFile}}, {3, {2, kFile}}, {4, {2, kFile}}}, {1, 4, 3},
       {{2, kFile}, {2, kFile}, {3, 20, 102}, {2, kFile}, {2, kFile}}},
      {"nothing left to ask", {}, {}, {{2, kFile}, {2, kFile}, {3, 20, 102}, {2, kFile}, {2, kFile}}},
  };
  // In pass one file 4 is asked but finds no slot, so its 40 bytes are not stored. In pass two the
  // slots ask 1, 2 and 3; file 2 fails, the search from the start asks 0, 2 and 4, and file 4
  // takes the slot. Pass three therefore asks in slot order: 1, 4, 3.
  for (const BtPass &pass : passes) run_pass(pass, id, h, kFile);
  // The failed file's code is what lets the task that fails with 15400 start again.
  ASSERT_EQ(0, em_settings_set_bool_item("ui.failed_auto_restart", TRUE));
  FakeEngine::set_task_info(h, engine_info(EC_TASK_FAILED, 5 * kFile, 4 * kFile, 0, 15400));
  poll();
  EXPECT_EQ(ECM_TASK_FAILED, state(id));
  // The slots belong to the run and must be released when it ends, whatever the outcome.
  EXPECT_EQ(nullptr, task(id)->_bt_running_files);
  EXPECT_EQ(1, dt_get_restart_pending());
}

// In memory every file not yet done or failed is asked each pass; a report of state 0 or a failed
// ask leaves the record, and a change reaches the store.
TEST_F(BtTask, TaskInMemoryAsksEveryUnfinishedFile) {
  constexpr uint64 kFile = 50000;
  std::string seed = dir_.file("three.torrent");
  make_multi_torrent(seed, "trio", {kFile, kFile, kFile});
  uint32 id = create_bt(seed);
  ASSERT_NE(0u, id);
  ASSERT_NE(0, task(id)->_record->_type_word & DT_FLAG_IN_MEMORY);
  uint32 h = start(id);
  FakeEngine::set_task_info(h, engine_info(EC_TASK_RUNNING, 3 * kFile, 0));
  // A file without a report now fails its ask. In the first pass file 0 answers with state 0 and
  // files 1 and 2 fail, and none of the three records may change.
  FakeEngine::set_default("get_bt_file_info", 2058);
  const BtPass passes[] = {
      {"no answers yet", {{0, {0, 0}}}, {0, 1, 2}, {{0, 0}, {0, 0}, {0, 0}}},
      {"one done, one failed, one downloading", {{0, {2, kFile}}, {1, {3, 7, 131}}, {2, {1, 9}}}, {0, 1, 2},
       {{2, kFile}, {3, 7, 131}, {1, 9}}},
      {"only the unfinished one", {{2, {1, 9}}}, {2}, {{2, kFile}, {3, 7, 131}, {1, 9}}},
  };
  for (const BtPass &pass : passes) run_pass(pass, id, h, kFile);
  // No slots are made for a task in memory, since every unfinished file is asked directly.
  EXPECT_EQ(nullptr, task(id)->_bt_running_files);
}

// A path cut at 512 bytes names another entry: nothing is deleted instead.
TEST_F(BtTask, APathThatDoesNotFitDeletesNothing) {
  std::string seed = dir_.file("long.torrent");
  make_torrent(seed, "movie.mkv", 100000);
  std::string folder = dir_.path();
  while (folder.size() < 500) {
    // Adds folders of at most 60 letters each, so that no single name is too long for the file
    // system while the whole path comes close to 512 bytes.
    folder += "/" + std::string(std::min<size_t>(60, 505 - folder.size()), 'd');
    ASSERT_EQ(0, sd_mkdir(folder.c_str()));
  }
  // For a folder of 506 bytes the full path has 516, and the first 511 end in "/movi". That
  // shorter name is the file a cut path would hit.
  std::string cut = (folder + "/movie.mkv").substr(0, 511);
  std::string victim = cut.substr(folder.size() + 1);
  lumeo_test::TaskDesc d;
  d.id = 77;
  d.type = ECM_TASK_BT;
  d.path = folder;
  d.name = "movie.mkv";
  d.seed = seed;
  DT_TASK *t = lumeo_test::make_task(d);
  for (const std::string &f : {victim, std::string("movie.mkv")}) {
    int fd = -1;
    ASSERT_EQ(0, sd_open_ex((folder + "/" + f).c_str(), O_FS_CREATE, &fd));
    sd_close_ex(fd);
  }
  // Deleting the files is given up when the path does not fit, but the task itself is still
  // destroyed, so the answer is 0.
  EXPECT_EQ(0, dt_destroy_task_impl(t, TRUE));
  EXPECT_TRUE(sd_file_exist((folder + "/" + victim).c_str())) << victim;
  EXPECT_TRUE(sd_file_exist((folder + "/movie.mkv").c_str()));
}

// ---- Loading and the reserve file ----

TEST_F(TaskRun, CreatesWhileLoadingAreHeldOneAtATime) {
  // Keeps the loader busy long enough for the creates below to arrive while the list is still
  // locked.
  dt_set_loader_delay_for_test(300);
  ASSERT_EQ(0, dt_load_tasks());
  EXPECT_EQ(1, dt_is_task_locked());
  uint32 first = 0, second = 0;
  EXPECT_EQ(0, create({.url = "http://127.0.0.1/held.bin"}, &first));
  EXPECT_NE(0u, first);
  EXPECT_EQ(EM_CALL_IN_FLIGHT, create({.url = "http://127.0.0.1/held2.bin"}, &second));
  ECM_TASK_INFO i{};
  // The id has been promised but there is no task yet. The answer is that a call is in flight, not
  // that the task is unknown.
  EXPECT_EQ(EM_CALL_IN_FLIGHT, dt_get_task_info_op(first, &i, FALSE));
  ASSERT_TRUE(lumeo_test::eventually(lumeo_test::task_list_read));
  dt_set_loader_delay_for_test(0);
  dt_scheduler();
  ASSERT_NE(nullptr, task(first));
  EXPECT_STREQ("held.bin", info(first)._file_name);
  EXPECT_EQ(0, em_get_critical_error());
}

TEST_F(TaskRun, ReserveFileIsOneMebibyteOfBlocksOnlyWhenThereIsRoom) {
  std::string file = dir_.file(EM_RESERVE_FILE_NAME);
  // One KiB less than the file needs. No file is made, yet the answer is 0: going without the
  // reserve is not an error.
  faults_.free_disk_kb(1023);
  EXPECT_EQ(0, dt_create_empty_disk_file(dir_.path().c_str()));
  EXPECT_FALSE(sd_file_exist(file.c_str()));
  faults_.free_disk_kb(100ull * 1024 * 1024);
  EXPECT_EQ(0, dt_create_empty_disk_file(dir_.path().c_str()));
  struct stat st {};
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(0x100000, st.st_size);
  // A file with holes would show the right length but few blocks, and would keep no room on the
  // disk. st_blocks counts units of 512 bytes, so at least 2048 are needed.
  EXPECT_GE(uint64(st.st_blocks) * 512, 0x100000u);
  // A file that already exists is left alone whatever its size; these 4 bytes are neither grown
  // nor replaced.
  dir_.write(EM_RESERVE_FILE_NAME, "kept");
  EXPECT_EQ(0, dt_create_empty_disk_file(dir_.path().c_str()));
  EXPECT_EQ("kept", lumeo_test::read_file(file));
}

}  // namespace
