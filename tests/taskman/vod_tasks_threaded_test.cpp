// Pure VOD tasks through the real task-manager thread and a scripted engine: ids, the codes of a
// refused create and what it leaves behind, the network gate, the calls forwarded by id, the
// information and running status taken from the engine, and the stop at uninit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "support/fake_engine.h"
#include "support/loop_runner.h"
#include "support/taskman_real_engine.h"
#include "support/temp_dir.h"
#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_task.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_engine.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/runtime/em_system_path.h"
#include "taskman/list/vod_tasks.h"

namespace {

using lumeo_test::FakeEngine;

// Forty hex digits, the shape the creates below accept. The bad id of the refusal table is cut
// from this one, so it keeps the right length and fails on its digits alone.
const std::string kCid = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kZeroCid(40, '0');

class PureVod : public ::testing::Test {
 protected:
  // Order matters: the network is taken down so that each test starts from the closed gate, and
  // both the scripted engine and the VOD module are in place before ecm_init starts the task
  // manager. The OS layer is shared by the whole process, hence the guard.
  void SetUp() override {
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    sd_uninit_network();
    FakeEngine::install();
    EM_MODULE vod = {init_vod_module, uninit_vod_module, nullptr};
    em_set_module(EM_MODULE_VOD_TASKS, &vod);
    ASSERT_EQ(0, ecm_init(dir_.path().c_str(), uint32(dir_.path().size())));
  }
  // The task manager goes down first because its uninit still stops and deletes leftover tasks
  // through the engine table. A test that has already called ecm_uninit gets a second call here.
  void TearDown() override {
    ecm_uninit();
    FakeEngine::remove();
    sd_uninit_network();
  }
  // ecm_init_network returns before the network is ready, so the helper polls until the gate
  // reports 1. A create made earlier would be refused with EM_EC_NET_GONE.
  void network_up() {
    ASSERT_EQ(0, ecm_init_network(-1));
    ASSERT_TRUE(lumeo_test::eventually([] { return em_is_net_ok(FALSE) == 1; }));
  }
  static ECM_CREATE_VOD_TASK_PARAM url_param(std::string *url) { return lumeo_test::pure_vod_url_param(url); }
  // The engine calls that make, start or end tasks, in order.
  static std::vector<std::string> task_calls() {
    // Only the names listed here are compared. A new engine call on the create or stop path stays
    // unnoticed by these tests until it is added to this filter.
    return FakeEngine::calls_of({"create_new_task_by_url", "create_new_task_by_tcid",
                                 "create_task_by_tcid_file_size_gcid", "create_emule_task", "create_bt_task",
                                 "set_task_no_disk", "vod_set_task_check_data", "start_task", "stop_task",
                                 "delete_task", "vod_read_file"});
  }

  // A fixture member is destroyed after TearDown, so the directory still exists while ecm_uninit
  // runs.
  lumeo_test::TempDir dir_;
};

TEST_F(PureVod, IdIsEngineIdAboveTheListAndCallsReachTheEngineTask) {
  network_up();
  std::string url = "http://127.0.0.1/a.mp4";
  ECM_CREATE_VOD_TASK_PARAM p = url_param(&url);
  // With this flag on, the create is expected to send vod_set_task_check_data between the no-disk
  // call and the start.
  p._check_data = 1;
  ECM_TASK_ID id = 0;
  ASSERT_EQ(0, ecm_create_vod_task(&p, &id));
  const uint32 handle = FakeEngine::last_handle();
  // The public id is the engine handle plus a fixed base: handle 1 becomes 0xA0000001. The later
  // calls rely on this to get from an id back to the engine task.
  EXPECT_EQ(handle + 0xA0000000u, id);
  EXPECT_EQ((std::vector<std::string>{"create_new_task_by_url", "set_task_no_disk", "vod_set_task_check_data",
                                      "start_task"}),
            task_calls());
  // No file name, the system path as folder, no cookie.
  ASSERT_EQ(1u, FakeEngine::url_creates().size());
  EXPECT_EQ(url + "|||" + std::string(em_get_system_path()) + "|", FakeEngine::url_creates()[0]);

  FakeEngine::clear_calls();
  char buffer[16];
  // The engine's answer must come back unchanged, even a code that is neither success nor one of
  // the task manager's own.
  FakeEngine::script("vod_read_file", {18536});
  EXPECT_EQ(18536, ecm_read_vod_file(id, 4, sizeof buffer, buffer, 100));
  int32 percent = 0;
  uint64 position = 0;
  uint32 bitrate = 0;
  char record[72] = {};
  EXPECT_EQ(0, ecm_vod_get_buffer_percent(id, &percent));
  EXPECT_EQ(0, ecm_vod_get_download_position(id, &position));
  EXPECT_EQ(0, ecm_vod_get_bitrate(id, 0, &bitrate));
  EXPECT_EQ(0, ecm_vod_report(id, record));
  EXPECT_EQ((std::vector<std::string>{"vod_read_file", "vod_get_buffer_percent", "vod_get_download_position",
                                      "vod_get_bitrate", "vod_report"}),
            FakeEngine::calls_of({"vod_read_file", "vod_get_buffer_percent", "vod_get_download_position",
                                  "vod_get_bitrate", "vod_report"}));

  EXPECT_EQ(0, ecm_stop_vod_task(id));
  // The first stop forgets the id, so the second stop and the read after it are answered by the
  // task manager alone.
  EXPECT_EQ(DT_TASK_NOT_FOUND, ecm_stop_vod_task(id));
  EXPECT_EQ(DT_TASK_NOT_FOUND, ecm_read_vod_file(id, 0, sizeof buffer, buffer, 100));
  // The single vod_read_file is the scripted read from before the stop; the refused read and the
  // refused second stop add nothing.
  EXPECT_EQ((std::vector<std::string>{"vod_read_file", "stop_task", "delete_task"}), task_calls());
}

// Each refusal before the engine makes nothing; each engine failure after it deletes the task.
TEST_F(PureVod, RefusedCreatesLeaveNothing) {
  network_up();
  // The prefix is 17 characters, so 1007 more make exactly 1024, a length that is already refused.
  std::string long_url = "http://127.0.0.1/" + std::string(1024 - 17, 'x');
  ASSERT_EQ(1024u, long_url.size());
  std::string ok_url = "http://127.0.0.1/b.mp4", empty, cid = kCid, zero = kZeroCid, bad = "zz" + kCid.substr(2);
  // Nothing creates this file. The path only has to be non-empty for the create to get as far as
  // create_bt_task.
  std::string seed = dir_.path() + "/none.torrent";
  uint32 indexes[] = {0, 1};
  // A null string pointer leaves that parameter unset, and a null fail_call means no engine call
  // is scripted to fail. The calls member is the exact engine sequence expected, so an empty one
  // says the refusal came before the engine was touched.
  struct Case {
    const char *name;
    uint32 type;
    std::string *url, *tcid, *gcid, *seed;
    const char *fail_call;
    int32 fail_code;
    int32 want;
    std::vector<std::string> calls;
  };
  // The last five rows fail one step further along each time, apart from the two that fail at the
  // create itself. A failed create leaves no engine task and so expects no delete_task; from
  // set_task_no_disk on, the task exists and must be deleted. Even a refused start is followed by
  // a delete without a stop. The bad GCID row carries a good content id so that the check gets as
  // far as the GCID.
  const std::vector<Case> cases = {
      {"type 5", ECM_TASK_FILE, &ok_url, nullptr, nullptr, nullptr, nullptr, 0, DT_BAD_TASK_TYPE, {}},
      {"type 7", 7, &ok_url, nullptr, nullptr, nullptr, nullptr, 0, DT_BAD_TASK_TYPE, {}},
      {"1024-byte URL", ECM_TASK_URL, &long_url, nullptr, nullptr, nullptr, nullptr, 0, DT_URL_TOO_LONG, {}},
      {"empty LAN URL", ECM_TASK_LAN, &empty, nullptr, nullptr, nullptr, nullptr, 0, DT_URL_TOO_LONG, {}},
      {"empty ed2k link", ECM_TASK_ED2K, &empty, nullptr, nullptr, nullptr, nullptr, 0, DT_URL_TOO_LONG, {}},
      {"bad content id", ECM_TASK_TCID, nullptr, &bad, nullptr, nullptr, nullptr, 0, DT_BAD_CONTENT_ID, {}},
      {"zero content id", ECM_TASK_TCID, nullptr, &zero, nullptr, nullptr, nullptr, 0, DT_BAD_CONTENT_ID, {}},
      {"bad GCID", ECM_TASK_DULMAR, nullptr, &cid, &bad, nullptr, nullptr, 0, VOD_BAD_GCID, {}},
      {"no seed path", ECM_TASK_BT, nullptr, nullptr, nullptr, &empty, nullptr, 0, DT_NO_SEED_FILE, {}},
      {"engine refuses BT", ECM_TASK_BT, nullptr, nullptr, nullptr, &seed, "create_bt_task", 2058, 2058,
       {"create_bt_task"}},
      {"engine refuses ed2k", ECM_TASK_ED2K, &ok_url, nullptr, nullptr, nullptr, "create_emule_task", 2058, 2058,
       {"create_emule_task"}},
      {"no-disk refused", ECM_TASK_TCID, nullptr, &cid, nullptr, nullptr, "set_task_no_disk", 5000, 5000,
       {"create_new_task_by_tcid", "set_task_no_disk", "delete_task"}},
      {"check data refused", ECM_TASK_DULMAR, nullptr, &cid, &cid, nullptr, "vod_set_task_check_data", 5001, 5001,
       {"create_task_by_tcid_file_size_gcid", "set_task_no_disk", "vod_set_task_check_data", "delete_task"}},
      {"start refused", ECM_TASK_URL, &ok_url, nullptr, nullptr, nullptr, "start_task", 5002, 5002,
       {"create_new_task_by_url", "set_task_no_disk", "vod_set_task_check_data", "start_task", "delete_task"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine::clear_calls();
    if (c.fail_call != nullptr) FakeEngine::script(c.fail_call, {c.fail_code});
    ECM_CREATE_VOD_TASK_PARAM p{};
    p._type = c.type;
    if (c.url) {
      p._url = c.url->data();
      p._url_len = uint32(c.url->size());
    }
    // Content ids are passed without a length, unlike the URL and the seed path.
    if (c.tcid) p._tcid = c.tcid->data();
    if (c.gcid) p._gcid = c.gcid->data();
    if (c.seed) {
      p._seed_file_path = c.seed->data();
      p._seed_file_path_len = uint32(c.seed->size());
      p._download_file_index_array = indexes;
      p._file_num = 2;
    }
    p._check_data = 1;
    p._is_no_disk = 1;
    // A non-zero start value shows that a refused create writes 0 into the id, rather than leaving
    // the caller's old value there.
    ECM_TASK_ID id = 77;
    EXPECT_EQ(c.want, ecm_create_vod_task(&p, &id));
    EXPECT_EQ(0u, id);
    EXPECT_EQ(c.calls, task_calls());
  }
  ECM_TASK_INFO info{};
  // This is the id the last engine task would have had. The final row failed at its start, after a
  // handle was given out, so finding nothing here shows that no entry was kept.
  EXPECT_EQ(DT_TASK_NOT_FOUND, ecm_get_task_info(FakeEngine::last_handle() + 0xA0000000u, &info));
}

TEST_F(PureVod, NetworkDownRefusesWithoutReachingTheEngine) {
  char buffer[8];
  ECM_TASK_INFO info{};
  // Calls on a task do not bring the network up; the create does.
  EXPECT_EQ(EM_EC_NET_GONE, ecm_read_vod_file(0xA0000001u, 0, sizeof buffer, buffer, 100));
  EXPECT_EQ(EM_EC_NET_GONE, ecm_stop_vod_task(0xA0000001u));
  EXPECT_EQ(NET_STATUS_NONE, sd_get_network_status());
  std::string url = "http://127.0.0.1/c.mp4";
  ECM_CREATE_VOD_TASK_PARAM p = url_param(&url);
  ECM_TASK_ID id = 0;
  // The first create is refused but sets the network coming up. Once the gate opens, the same
  // parameters are accepted, so a caller may simply try again.
  EXPECT_EQ(EM_EC_NET_GONE, ecm_create_vod_task(&p, &id));
  EXPECT_TRUE(task_calls().empty());
  ASSERT_TRUE(lumeo_test::eventually([] { return em_is_net_ok(FALSE) == 1; }));
  ASSERT_EQ(0, ecm_create_vod_task(&p, &id));
  EXPECT_EQ(0, ecm_get_task_info(id, &info));
}

TEST_F(PureVod, ArgumentChecksComeBeforeTheCall) {
  char buffer[8];
  ECM_TASK_ID id = 0;
  int32 percent = 0;
  uint64 position = 0;
  uint32 bitrate = 0;
  // A well-formed id with no task behind it, so each refusal below comes from the other argument
  // being wrong.
  const uint32 pure = 0xA0000001u;
  EXPECT_EQ(INVALID_ARGUMENT, ecm_create_vod_task(nullptr, &id));
  EXPECT_EQ(INVALID_ARGUMENT, ecm_stop_vod_task(0));
  EXPECT_EQ(INVALID_ARGUMENT, ecm_read_vod_file(0, 0, 8, buffer, 10));
  EXPECT_EQ(INVALID_ARGUMENT, ecm_read_vod_file(pure, 0, 0, buffer, 10));
  EXPECT_EQ(INVALID_ARGUMENT, ecm_read_vod_file(pure, 0, 8, nullptr, 10));
  EXPECT_EQ(INVALID_ARGUMENT, ecm_vod_get_buffer_percent(pure, nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, ecm_vod_get_download_position(0, &position));
  EXPECT_EQ(INVALID_ARGUMENT, ecm_vod_get_bitrate(pure, 0, nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, ecm_vod_report(0, nullptr));
  // With valid arguments the same call gets as far as the network gate, which shows that the
  // argument checks above ran ahead of it.
  EXPECT_EQ(EM_EC_NET_GONE, ecm_vod_get_buffer_percent(pure, &percent));
  ecm_uninit();
  // After uninit the answer is -1, not the network code, so the check for a running task manager
  // comes ahead of the gate.
  EXPECT_EQ(-1, ecm_read_vod_file(pure, 0, 8, buffer, 10));
  EXPECT_EQ(-1, ecm_stop_vod_task(pure));
  EXPECT_EQ(-1, ecm_vod_get_bitrate(pure, 0, &bitrate));
}

TEST_F(PureVod, InfoAndRunningStatusComeFromTheEngine) {
  network_up();
  std::string url = "http://127.0.0.1/d.mp4";
  ECM_CREATE_VOD_TASK_PARAM p = url_param(&url);
  ECM_TASK_ID id = 0;
  ASSERT_EQ(0, ecm_create_vod_task(&p, &id));
  const uint32 handle = FakeEngine::last_handle();
  struct Row {
    uint32 engine, want;
  };
  // Each engine state with the public state expected for it. Complete VOD data still counts as
  // running, a stopped engine task is shown as paused, and a state outside the known ones, here 9,
  // gives 0.
  for (Row r : {Row{EC_TASK_CREATED, ECM_TASK_WAITING}, Row{EC_TASK_RUNNING, ECM_TASK_RUNNING},
                Row{EC_TASK_VOD_DATA_COMPLETE, ECM_TASK_RUNNING}, Row{EC_TASK_SUCCESS, ECM_TASK_SUCCESS},
                Row{EC_TASK_FAILED, ECM_TASK_FAILED}, Row{EC_TASK_STOPPED, ECM_TASK_PAUSED}, Row{9, 0}}) {
    SCOPED_TRACE(r.engine);
    EC_TASK_INFO e{};
    e._words[EC_INFO_STATE] = r.engine;
    e._words[EC_INFO_SPEED] = 300;
    e._words[EC_INFO_UPLOAD_SPEED] = 7;
    // Pipe counts are reported as server plus peer: 2 + 3 = 5 working and 4 + 5 = 9 connecting.
    // Four different numbers make a dropped or swapped part show up in the sums.
    e._words[EC_INFO_WORKING_SERVER_PIPES] = 2;
    e._words[EC_INFO_WORKING_PEER_PIPES] = 3;
    e._words[EC_INFO_CONNECTING_SERVER_PIPES] = 4;
    e._words[EC_INFO_CONNECTING_PEER_PIPES] = 5;
    e._words[EC_INFO_START_TIME] = 1000;
    e._words[EC_INFO_LAST_RUNNING_TIME] = 1500;
    e._words[EC_INFO_FAILURE_CODE] = 130;
    // Both sizes need more than 32 bits. If the high word were lost they would read 2 and 1.
    ec_info_set_u64(&e, EC_INFO_FILE_SIZE, 0x100000002ull);
    ec_info_set_u64(&e, EC_INFO_DOWNLOADED, 0x100000001ull);
    FakeEngine::set_task_info(handle, e);
    ECM_TASK_INFO info;
    // The struct is filled with junk so that a field the call fails to write cannot pass for a
    // zero or an empty string.
    memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(0, ecm_get_task_info(id, &info));
    EXPECT_EQ(id, info._task_id);
    EXPECT_EQ(r.want, info._state);
    EXPECT_EQ(uint32(ECM_TASK_URL), info._type);
    EXPECT_STREQ("", info._file_name);
    EXPECT_STREQ("", info._file_path);
    EXPECT_EQ(0x100000002ull, info._file_size);
    EXPECT_EQ(0x100000001ull, info._downloaded_size);
    EXPECT_EQ(1000u, info._start_time);
    // The finish time is the engine's last running time in every row, including those still
    // running; the failure code is likewise passed on whatever the state.
    EXPECT_EQ(1500u, info._finish_time);
    EXPECT_EQ(130u, info._failed_code);
    EXPECT_EQ(1u, info._is_no_disk);

    // Read on a thread of its own: the status call never goes through the task-manager thread.
    ECM_RUNNING_STATUS s;
    memset(&s, 0x5A, sizeof s);
    int32 ret = -7;
    std::thread([&] { ret = ecm_get_task_running_status(id, &s); }).join();
    ASSERT_EQ(0, ret);
    // The running status gives type 0 for the same task whose full information says ECM_TASK_URL.
    EXPECT_EQ(0u, s._type);
    EXPECT_EQ(r.want, s._state);
    EXPECT_EQ(0x100000002ull, s._file_size);
    EXPECT_EQ(0x100000001ull, s._downloaded_size);
    EXPECT_EQ(300u, s._dl_speed);
    EXPECT_EQ(7u, s._ul_speed);
    EXPECT_EQ(5u, s._working_pipes);
    EXPECT_EQ(9u, s._connecting_pipes);
  }
  // No task was created with this id, yet the engine's own code comes back instead of
  // DT_TASK_NOT_FOUND: the status call asks the engine without requiring a list entry.
  FakeEngine::script("get_task_info", {4107});
  ECM_RUNNING_STATUS s{};
  EXPECT_EQ(4107, ecm_get_task_running_status(0xA0000000u + 999, &s));
}

TEST_F(PureVod, UninitStopsAndDeletesEveryTask) {
  network_up();
  std::string a = "http://127.0.0.1/e1.mp4", b = "http://127.0.0.1/e2.mp4";
  ECM_CREATE_VOD_TASK_PARAM pa = url_param(&a), pb = url_param(&b);
  ECM_TASK_ID ia = 0, ib = 0;
  ASSERT_EQ(0, ecm_create_vod_task(&pa, &ia));
  ASSERT_EQ(0, ecm_create_vod_task(&pb, &ib));
  ASSERT_EQ(0, ecm_stop_vod_task(ia));
  // The calls of the manual stop are dropped here, so the one stop and delete pair seen afterwards
  // belongs to the second task. A task already stopped must not be stopped again.
  FakeEngine::clear_calls();
  ecm_uninit();
  EXPECT_EQ((std::vector<std::string>{"stop_task", "delete_task"}),
            FakeEngine::calls_of({"stop_task", "delete_task"}));
}

}  // namespace

namespace {

// An engine table that records the VOD settings it hears; starting it only flips its flag.
std::atomic<int32> g_heard_time{-1}, g_heard_size{-1};
// The table entries are plain function pointers, so their lambdas cannot capture and keep their
// state in globals. These are atomic because the engine may be called from the task-manager thread
// while the test reads them.
std::atomic<bool> g_running{false};

// Every call answers 0; the create hands out engine task 1.
#define SETTINGS_ENGINE_ENTRY(name, params, args) t.name = [] params { return int32(SUCCESS); };
// Starts from a copy of the current table, then fills the listed entries with success. The
// hand-written entries must stay below the macros, which would otherwise overwrite any entry they
// also list.
EM_EC_TABLE settings_engine() {
  EM_EC_TABLE t = *em_ec_engine_table();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
  EM_EC_FORWARDED_CALLS(SETTINGS_ENGINE_ENTRY)
  EM_EC_STARTING_CALLS(SETTINGS_ENGINE_ENTRY)
#pragma GCC diagnostic pop
  t.init = [](const EC_PROXY_INFO *) {
    g_running = true;
    return int32(SUCCESS);
  };
  t.uninit = [] {
    g_running = false;
    return int32(SUCCESS);
  };
  t.check_running = [] { return int32(g_running.load()); };
  t.create_new_task_by_url = [](const char *, uint32, const char *, uint32, const char *, uint32, const char *,
                                uint32, const char *, uint32, uint32 *task_id) {
    *task_id = 1;
    return int32(SUCCESS);
  };
  t.vod_set_buffer_time = [](int32 seconds) {
    g_heard_time = seconds;
    return int32(SUCCESS);
  };
  t.vod_set_vod_buffer_size = [](int32 bytes) {
    g_heard_size = bytes;
    return int32(SUCCESS);
  };
  return t;
}

TEST(VodSettings, StoredAlwaysAndHeardByTheEngineOnlyWhileItRuns) {
  if (!ec_os_is_initialized()) ec_os_init(nullptr);
  sd_uninit_network();
  // Globals outlive a test, so they are reset for repeated runs in one process; -1 stands for a
  // setting not heard yet.
  g_heard_time = g_heard_size = -1;
  g_running = false;
  EM_EC_TABLE table = settings_engine();
  em_set_ec_table(&table);
  EM_MODULE vod = {init_vod_module, uninit_vod_module, nullptr};
  em_set_module(EM_MODULE_VOD_TASKS, &vod);
  lumeo_test::TempDir home;
  ASSERT_EQ(0, ecm_init(home.path().c_str(), uint32(home.path().size())));
  EXPECT_EQ(INVALID_ARGUMENT, ecm_set_vod_buffer_time(0));
  EXPECT_EQ(INVALID_ARGUMENT, ecm_set_vod_buffer_size(0));
  ASSERT_EQ(0, ecm_set_vod_buffer_time(9));
  ASSERT_EQ(0, ecm_set_vod_buffer_size(256));
  // ecm_init alone does not start the engine, so both settings were accepted without reaching it.
  EXPECT_EQ(-1, g_heard_time.load());
  EXPECT_EQ(-1, g_heard_size.load());
  // A task's create brings the engine up.
  ASSERT_EQ(0, ecm_init_network(-1));
  ASSERT_TRUE(lumeo_test::eventually([] { return em_is_net_ok(FALSE) == 1; }));
  std::string url = "http://127.0.0.1/s.mp4";
  ECM_CREATE_VOD_TASK_PARAM p = lumeo_test::pure_vod_url_param(&url);
  ECM_TASK_ID id = 0;
  ASSERT_EQ(0, ecm_create_vod_task(&p, &id));
  ASSERT_EQ(1, em_is_ec_running());
  ASSERT_EQ(0, ecm_set_vod_buffer_time(12));
  ASSERT_EQ(0, ecm_set_vod_buffer_size(512));
  EXPECT_EQ(12, g_heard_time.load());
  // The size is set in units of 1024 bytes and handed to the engine in bytes: 512 * 1024 = 524288.
  // The time is passed on as given.
  EXPECT_EQ(524288, g_heard_size.load());
  // While the list still loads its stored tasks it answers "in flight", and a caller asks again.
  int32 cleared = 0;
  EXPECT_TRUE(lumeo_test::eventually([&] { return (cleared = ecm_clear_vod_cache()) != EM_CALL_IN_FLIGHT; }));
  EXPECT_EQ(0, cleared);
  ecm_uninit();
  const std::string cfg = lumeo_test::read_file(home.path() + "/ecm.cfg");
  // The file holds the last values set, 12 and 512, not the earlier 9 and 256. The size is stored
  // in the caller's unit, not in the bytes the engine hears.
  EXPECT_NE(std::string::npos, cfg.find("system.vod_buffer_time=12\n")) << cfg;
  EXPECT_NE(std::string::npos, cfg.find("system.vod_buffer_size=512\n")) << cfg;
  // The table is a local of this test, so it is taken out before it goes out of scope, and only
  // after ecm_uninit has finished with the engine.
  em_set_ec_table(nullptr);
  sd_uninit_network();
}

}  // namespace
