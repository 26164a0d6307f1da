// The engine's front door and task manager over link doubles: life cycle, argument checks, tasks,
// the board, small-HTTP pauses and the VOD pause walk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_front_fixture.h"
#include "platform/net/net_facts.h"
#include "platform/mem/mempool.h"
#include "platform/platform_start.h"
#include "platform/files/settings.h"
#include "platform/files/sd_file.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "support/loop_runner.h"
#include "support/process.h"

using namespace lumeo_test;

namespace {

// Cuts the doubles' call log down to the entries that start with the prefix, strips it, and keeps
// their order. A test can then compare one kind of event, such as module starts, with a plain list
// of names while other entries stay out of the way.
std::vector<std::string> with_prefix(const std::vector<std::string> &calls, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &c : calls) {
    // Searching backwards from position 0 can match only at the very start, so "uninit:x" is not
    // taken for an "init:" entry although it contains that text.
    if (c.rfind(prefix, 0) == 0) out.push_back(c.substr(prefix.size()));
  }
  return out;
}

// The list is cut to its first count names before it is reversed. A count of 3 with reversed set
// gives modules 2, 1, 0, which is the undo order expected when module 3 fails to start.
std::vector<std::string> module_names(bool reversed, size_t count = ENGINE_PRODUCT_MODULE_COUNT) {
  std::vector<std::string> names(kDoubleModuleNames, kDoubleModuleNames + count);
  if (reversed) std::reverse(names.begin(), names.end());
  return names;
}

int32 failing_clock(uint32 *) { return 22; }

}  // namespace

TEST_F(EngineFrontTest, LifeCycleAnswersAndModuleOrder) {
  EXPECT_EQ(0, ec_check_running());
  EXPECT_EQ(SUCCESS, ec_init(nullptr));
  EXPECT_EQ(ENGINE_ALREADY_STARTED, ec_init(nullptr));
  EXPECT_EQ(1, ec_check_running());
  EXPECT_STREQ("1.8.0.0", ec_get_version());
  // Read after the refused second ec_init, so a repeated start that touched the modules again
  // would show up here as extra names. The log is not cleared in this test; the two prefixes keep
  // starts and stops apart.
  EXPECT_EQ(module_names(false), with_prefix(EngineDoubles::calls(), "init:"));
  EXPECT_EQ(SUCCESS, ec_uninit());
  EXPECT_EQ(-1, ec_uninit());
  EXPECT_EQ(0, ec_check_running());
  EXPECT_EQ(module_names(true), with_prefix(EngineDoubles::calls(), "uninit:"));
}

TEST_F(EngineFrontTest, AFailingStepUndoesTheEarlierOnesAndLeavesTheEngineStopped) {
  // Runs one step past the last module: that extra round makes the clock fail instead, to cover a
  // start that breaks after the modules are up.
  for (uint32 step = 0; step <= ENGINE_PRODUCT_MODULE_COUNT; ++step) {
    SCOPED_TRACE(step);
    EngineDoubles::clear_calls();
    const bool clock = step == ENGINE_PRODUCT_MODULE_COUNT;
    if (clock) {
      _tm_set_clock(failing_clock);
    } else {
      // Each module gets its own code, 7000 plus its index, so the result of ec_init shows which
      // step failed and that its code came through unchanged.
      EngineDoubles::fail_module(kDoubleModuleNames[step], 7000 + int32(step));
    }
    EXPECT_EQ(clock ? 22 : 7000 + int32(step), ec_init(nullptr));
    // The failing module is not among those undone. With step 2 the expected list is modules 1 and
    // 0, with step 0 it is empty, and with the clock failure it holds the whole set in reverse.
    std::vector<std::string> undone = module_names(true, clock ? ENGINE_PRODUCT_MODULE_COUNT : step);
    EXPECT_EQ(undone, with_prefix(EngineDoubles::calls(), "uninit:"));
    EXPECT_EQ(0, ec_check_running());
    // A failed start is reported by the return value of ec_init alone. It must not stay behind as
    // a critical error, and the calls below answer -1 as on an engine that was never started.
    EXPECT_EQ(0, ec_check_critical_error());
    EXPECT_EQ(-1, ec_start_task(1));
    EXPECT_EQ(-1, ec_set_max_tasks(3));
    // Both injected failures are taken back, then one full cycle must succeed. This proves that
    // the failed start left nothing that blocks the next one, and it leaves the engine stopped for
    // the next round.
    _tm_set_clock(nullptr);
    EngineDoubles::fail_module("", 0);
    ASSERT_EQ(SUCCESS, ec_init(nullptr));
    EXPECT_EQ(SUCCESS, ec_uninit());
  }
}

TEST_F(EngineFrontTest, ProxyRecordAndDefaultsReachTheSettings) {
  EC_PROXY_INFO proxy;
  // The fill starts at the address of the record itself, so it covers the host only while that is
  // the first member.
  memset(&proxy, 'h', sizeof(proxy._host));  // no terminator: kept within its 128 bytes
  // The lengths include the terminator: 4 characters plus 1 here, 6 plus 1 for the password.
  memcpy(proxy._user, "user", 5);
  memcpy(proxy._password, "secret", 7);
  proxy._port = 8080;
  proxy._proxy_type = 2;
  ASSERT_EQ(SUCCESS, ec_init(&proxy));
  // Zeroed and twice as long as the 128-byte host, so a copy that ran past the field would change
  // the compared string instead of being cut off by the buffer.
  char host[256] = {};
  char user[256] = {};
  char password[256] = {};
  int32 port = 0, type = 0, tasks = 0, retries = 0;
  on_engine([&] {
    settings_get_str_item("proxy.host", host);
    settings_get_str_item("proxy.user", user);
    settings_get_str_item("proxy.password", password);
    settings_get_int_item("proxy.port", &port);
    settings_get_int_item("proxy.type", &type);
    settings_get_int_item("system.max_tasks", &tasks);
    settings_get_int_item("res_query.max_query_shub_retry_count", &retries);
  });
  EXPECT_EQ(std::string(128, 'h'), host);
  EXPECT_STREQ("user", user);
  EXPECT_STREQ("secret", password);
  EXPECT_EQ(8080, port);
  EXPECT_EQ(2, type);
  // The proxy record carries neither of these two values; they are what the settings hold after a
  // plain start. The limit of 5 is the one that MaxTasksRaisesTheLimitTo64 runs into.
  EXPECT_EQ(5, tasks);
  EXPECT_EQ(2, retries);
}

TEST_F(EngineFrontTest, CallsBeforeInitAndAfterUninit) {
  // The first round meets an engine that was never started. The init and uninit at its end put the
  // second round on one that has been stopped, and the answers must be the same.
  for (int round = 0; round < 2; ++round) {
    uint32 id = 0;
    uint32 count = 4;
    uint32 ids[4];
    EC_TASK_INFO info;
    EXPECT_EQ(-1, ec_start_task(1));
    EXPECT_EQ(-1, ec_stop_task(1));
    EXPECT_EQ(-1, ec_delete_task(1));
    // Task id 0 is refused before the running state is looked at, so it gives TASK_NOT_FOUND where
    // id 1 gives -1.
    EXPECT_EQ(TASK_NOT_FOUND, ec_delete_task(0));
    EXPECT_EQ(-1, ec_get_task_info(1, &info));
    EXPECT_EQ(-1, ec_get_all_task_id(&count, ids));
    EXPECT_EQ(-1, ec_create_new_task_by_url("u", 1, nullptr, 0, nullptr, 0, "/", 1, "", 0, &id));
    EXPECT_EQ(-1, ec_set_limit_speed(1, 1));
    EXPECT_EQ(-1, ec_http_close(1));
    EXPECT_EQ(0, ec_check_critical_error());
    EXPECT_EQ(0, ec_check_running());
    // The unsupported calls answer the same whether or not the engine runs, and their null
    // arguments make no difference.
    EXPECT_EQ(NOT_SUPPORTED, ec_create_bt_task(nullptr, nullptr));
    EXPECT_EQ(NOT_SUPPORTED, ec_create_emule_task(nullptr, nullptr));
    EXPECT_EQ(NOT_SUPPORTED, ec_get_bt_file_info(1, 0, nullptr));
    EXPECT_EQ(NOT_SUPPORTED, ec_set_download_record_file_path(nullptr, 0));
    EXPECT_EQ(NOT_SUPPORTED, ec_set_seed_switch_type(0));
    ASSERT_EQ(SUCCESS, ec_init(nullptr));
    ASSERT_EQ(SUCCESS, ec_uninit());
  }
}

TEST_F(EngineFrontTest, TheCriticalErrorComesBeforeTheArgumentChecks) {
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  sd_init_network(0, nullptr);
  sd_check_net_connection_result();
  set_critical_error(1727);
  // Id 0 and a limit of 17 are both bad arguments with codes of their own, as
  // LimitsAndTaskIdChecks shows. Getting 1727 instead proves that the critical error is looked at
  // first.
  EXPECT_EQ(1727, ec_start_task(0));
  EXPECT_EQ(1727, ec_set_max_tasks(17));
  EXPECT_EQ(1727, ec_check_critical_error());
  set_critical_error(SD_ERR_CATCH_ALL);
  // The catch-all code is turned into -1 by these two calls, but ec_get_task_info below passes it
  // on unchanged, and does so before it objects to the null record.
  EXPECT_EQ(-1, ec_start_task(0));
  EXPECT_EQ(-1, ec_check_critical_error());
  EXPECT_EQ(int32(SD_ERR_CATCH_ALL), ec_get_task_info(1, nullptr));
  // Cleared first, so that the NET_DOWN below can come only from the network having been taken
  // down.
  set_critical_error(SUCCESS);
  sd_uninit_network();
  EXPECT_EQ(NET_DOWN, ec_check_critical_error());
}

// One row of the URL argument table. Lengths that are checked against their strings or limits are
// held apart from the text where a row needs them to disagree, and out set to false passes a null
// id pointer.
struct UrlCase {
  const char *name;
  bool continue_create;
  std::string url;
  uint32 ref_len;
  std::string path;
  const char *file_name;
  uint32 name_len;
  bool out;
  int32 expected;
};

TEST_F(EngineFrontTest, UrlCreateArgumentChecks) {
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  // The prefix is 9 bytes, so 9 + 1015 gives exactly 1024, a length that is refused. The 512-byte
  // path and the 504-byte name below are likewise refused lengths.
  const std::string long_url = "http://h/" + std::string(1015, 'a');
  const std::string long_path(512, 'p');
  // The table keeps only a pointer into this string, so it has to outlive the loop over the cases.
  const std::string long_name(504, 'n');
  const UrlCase cases[] = {
      {"1024-byte URL", false, long_url, 0, "/tmp/", "a", 1, true, INVALID_URL},
      {"empty URL", false, "", 0, "/tmp/", "a", 1, true, INVALID_URL},
      {"ref length 1024", false, "http://h/a", 1024, "/tmp/", "a", 1, true, EC_INVALID_ARGUMENT},
      {"empty path", false, "http://h/a", 0, "", "a", 1, true, INVALID_PATH},
      {"512-byte path", false, "http://h/a", 0, long_path, "a", 1, true, INVALID_PATH},
      {"504-byte name", false, "http://h/a", 0, "/tmp/", long_name.c_str(), 504, true, INVALID_FILE_NAME},
      {"name length unequal", false, "http://h/a", 0, "/tmp/", "abc", 2, true, INVALID_FILE_NAME},
      {"no out", false, "http://h/a", 0, "/tmp/", "a", 1, false, EC_INVALID_ARGUMENT},
      {"empty name accepted", false, "http://h/a", 0, "/tmp/", "", 0, true, SUCCESS},
      {"empty name refused by continue", true, "http://h/a", 0, "/tmp/", "", 0, true, INVALID_FILE_NAME},
  };
  for (const UrlCase &c : cases) {
    SCOPED_TRACE(c.name);
    uint32 id = 0;
    // The last two rows differ only in this choice: a new task may come without a file name, while
    // continuing one needs the name.
    auto fn = c.continue_create ? ec_create_continue_task_by_url : ec_create_new_task_by_url;
    // The reference text is the same 9 bytes in every row and only its stated length changes, so
    // the 1024 row must be refused on the length alone.
    EXPECT_EQ(c.expected, fn(c.url.c_str(), uint32(c.url.size()), "http://r/", c.ref_len, nullptr, 0, c.path.c_str(),
                             uint32(c.path.size()), c.file_name, c.name_len, c.out ? &id : nullptr));
  }
}

TEST_F(EngineFrontTest, UrlReachesTheHandlerDecodedWithReservedEscapesKept) {
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  std::string seen;
  g_engine_links.pt_create_new_task_by_url = [](EC_CALL_BLOCK *block, P2SP_TASK **task) -> int32 {
    *task = nullptr;
    const TM_CREATE_URL_PARAM *p = static_cast<const TM_CREATE_URL_PARAM *>(block->_param);
    return std::string(p->_url, p->_url_len) == "http://h/a b%2Fc" ? 9001 : 9002;
  };
  uint32 id = 0;
  const char *url = "http://h/a%20b%2Fc";
  EXPECT_EQ(9001, ec_create_new_task_by_url(url, uint32(strlen(url)), nullptr, 0, nullptr, 0, "/tmp/", 5, "a", 1, &id));
}

TEST_F(EngineFrontTest, CidCreateArgumentChecks) {
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  const uint8 cid[20] = {1};
  const uint8 gcid[20] = {2};
  uint32 id = 0;
  EXPECT_EQ(INVALID_TCID, ec_create_new_task_by_tcid(nullptr, 10, "a", 1, "/tmp/", 5, &id));
  EXPECT_EQ(INVALID_PATH, ec_create_new_task_by_tcid(cid, 10, "a", 1, "", 0, &id));
  EXPECT_EQ(INVALID_FILE_NAME, ec_create_new_task_by_tcid(cid, 10, "", 0, "/tmp/", 5, &id));
  // A null name is refused even though its stated length is 1.
  EXPECT_EQ(INVALID_FILE_NAME, ec_create_continue_task_by_tcid(cid, nullptr, 1, "/tmp/", 5, &id));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_create_continue_task_by_tcid(cid, "a", 1, "/tmp/", 5, nullptr));
  // One row per fault: everything else in a row is valid, so a refusal can be traced to a single
  // argument.
  struct GcidCase {
    const uint8 *cid;
    uint64 size;
    const uint8 *gcid;
    const char *name;
    uint32 name_len;
    const char *path;
    uint32 path_len;
    uint32 *out;
  } gcid_cases[] = {
      {nullptr, 10, gcid, "a", 1, "/tmp/", 5, &id}, {cid, 10, nullptr, "a", 1, "/tmp/", 5, &id},
      {cid, 0, gcid, "a", 1, "/tmp/", 5, &id},      {cid, 10, gcid, nullptr, 1, "/tmp/", 5, &id},
      {cid, 10, gcid, "", 0, "/tmp/", 5, &id},      {cid, 10, gcid, "a", 504, "/tmp/", 5, &id},
      {cid, 10, gcid, "a", 1, nullptr, 5, &id},     {cid, 10, gcid, "a", 1, "", 0, &id},
      {cid, 10, gcid, "a", 1, "/tmp/", 512, &id},   {cid, 10, gcid, "a", 1, "/tmp/", 5, nullptr},
  };
  for (const GcidCase &c : gcid_cases) {
    // Unlike the two calls above, which tell a bad cid, path and name apart, this one gives the
    // same code for each of these faults.
    EXPECT_EQ(EC_INVALID_ARGUMENT,
              ec_create_task_by_tcid_file_size_gcid(c.cid, c.size, c.gcid, c.name, c.name_len, c.path, c.path_len, c.out));
  }
  EXPECT_EQ(SUCCESS, ec_create_task_by_tcid_file_size_gcid(cid, 10, gcid, "a", 1, "/tmp/", 5, &id));
  // The first id is still free after the refused calls, so a create that fails its checks uses up
  // no id.
  EXPECT_EQ(1u, id);
}

TEST_F(EngineFrontTest, LimitsAndTaskIdChecks) {
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_set_max_tasks(17));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_set_max_tasks(0));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_set_limit_speed(0, 100));
  // The largest uint32, 4294967295, is accepted for both limits, although a download limit of 0 is
  // refused just above.
  EXPECT_EQ(SUCCESS, ec_set_limit_speed(uint32(-1), uint32(-1)));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_set_max_task_connection(0));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_set_max_task_connection(2001));
  EXPECT_EQ(SUCCESS, ec_set_max_task_connection(2000));
  for (auto fn : {ec_start_task, ec_stop_task, ec_delete_task, ec_set_task_no_disk, ec_vod_set_task_check_data}) {
    EXPECT_EQ(TASK_NOT_FOUND, fn(0));
  }
  uint32 value = 0;
  uint64 position = 0;
  char name[8];
  int32 size = 8;
  // No task 1 exists here, so EC_INVALID_ARGUMENT rather than a missing-task answer shows that the
  // pointers are checked before the task is looked up.
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_get_task_file_name(1, nullptr, &size));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_get_task_tcid(1, nullptr));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_add_task_resource(1, nullptr));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_vod_get_buffer_percent(1, nullptr));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_vod_get_download_position(1, nullptr));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_vod_get_bitrate(1, 0, nullptr));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_vod_read_file(1, 0, 0, name, 10));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_vod_report(1, nullptr));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_reporter_set_version(nullptr, 1, 1));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_http_get(nullptr, &value));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_http_close(0));
  // The reverse of the calls above: the pointers are good and the id is 0, so the id is what gets
  // refused.
  EXPECT_EQ(TASK_NOT_FOUND, ec_vod_get_buffer_percent(0, &value));
  EXPECT_EQ(TASK_NOT_FOUND, ec_vod_get_download_position(0, &position));
  EXPECT_EQ(TASK_NOT_FOUND, ec_get_task_file_name(0, name, &size));
  // No task 1: the VOD side answers that its task is missing.
  EXPECT_EQ(18540, ec_vod_get_buffer_percent(1, &value));
}

TEST_F(EngineFrontTest, MaxTasksRaisesTheLimitTo64) {
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  for (int i = 0; i < 5; ++i) create_task();
  uint32 id = 0;
  EXPECT_EQ(TASK_LIMIT_REACHED,
            ec_create_new_task_by_url("http://h/a", 10, nullptr, 0, nullptr, 0, "/tmp/", 5, "a", 1, &id));
  // The value 3 is below the five tasks that already exist, yet creates succeed again afterwards
  // up to 64. The number given here is therefore not the limit on how many tasks may exist.
  EXPECT_EQ(SUCCESS, ec_set_max_tasks(3));
  // With i at 5 the expected id is 6, which also shows that the refused create above took no
  // number.
  for (int i = 5; i < 64; ++i) EXPECT_EQ(uint32(i + 1), create_task());
  EXPECT_EQ(TASK_LIMIT_REACHED,
            ec_create_new_task_by_url("http://h/a", 10, nullptr, 0, nullptr, 0, "/tmp/", 5, "a", 1, &id));
}

TEST_F(EngineFrontTest, TaskStatesAndAnswers) {
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  uint32 a = create_task(), b = create_task(), c = create_task();
  EXPECT_EQ(1u, a);
  EXPECT_EQ(3u, c);
  EXPECT_EQ(TASK_NOT_STARTED, ec_stop_task(a));
  EXPECT_EQ(SUCCESS, ec_start_task(a));
  EXPECT_EQ(TASK_ALREADY_STARTED, ec_start_task(a));
  EXPECT_EQ(TASK_BUSY, ec_delete_task(a));
  // Emptied so that the log holds nothing but the calls made by the stop, whose order matters: the
  // VOD side is stopped before the task itself.
  EngineDoubles::clear_calls();
  EXPECT_EQ(SUCCESS, ec_stop_task(a));
  const std::vector<std::string> expected = {"vdm_stop:1", "pt_stop:1"};
  EXPECT_EQ(expected, EngineDoubles::calls());
  EXPECT_EQ(TASK_NOT_STARTED, ec_stop_task(a));
  // A successful delete answers TASK_DELETED, not SUCCESS, so callers must not treat every other
  // value as a failure.
  EXPECT_EQ(TASK_DELETED, ec_delete_task(a));
  EXPECT_EQ(TASK_NOT_FOUND, ec_delete_task(a));
  EXPECT_EQ(SUCCESS, ec_start_task(b));
  EXPECT_EQ(SUCCESS, ec_stop_task(b));
  // Gets id 4: the number of the deleted task 1 is not handed out again.
  uint32 d = create_task();
  uint32 ids[2] = {9, 9};
  uint32 count = 2;
  // Two slots for three tasks: the call fails, raises count to the 3 that are needed, and
  // overwrites the 9 in the first slot with 0. A caller can then retry with a large enough array.
  EXPECT_EQ(TASK_IDS_TOO_FEW, ec_get_all_task_id(&count, ids));
  EXPECT_EQ(3u, count);
  EXPECT_EQ(0u, ids[0]);
  uint32 all[4] = {};
  count = 4;
  EXPECT_EQ(SUCCESS, ec_get_all_task_id(&count, all));
  EXPECT_EQ(3u, count);
  EXPECT_EQ(b, all[0]);
  EXPECT_EQ(c, all[1]);
  EXPECT_EQ(d, all[2]);
  EngineDoubles::clear_calls();
  ASSERT_EQ(SUCCESS, ec_uninit());
  // Uninit deletes the remaining tasks from the newest to the oldest, and only then clears the
  // small-HTTP side. The module entries that uninit also logs are filtered out below.
  const std::vector<std::string> teardown = {"pt_delete:4", "pt_delete:3", "pt_delete:2", "http_clear"};
  std::vector<std::string> seen;
  for (const std::string &call : EngineDoubles::calls()) {
    if (call.rfind("pt_delete", 0) == 0 || call == "http_clear") seen.push_back(call);
  }
  EXPECT_EQ(teardown, seen);
}

TEST_F(EngineFrontTest, NoTaskAtAll) {
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  uint32 ids[2];
  uint32 count = 2;
  // With an empty task list the answer is NO_TASK, also for a given id; TASK_NOT_FOUND is for an
  // id missing among existing tasks.
  EXPECT_EQ(NO_TASK, ec_get_all_task_id(&count, ids));
  EXPECT_EQ(NO_TASK, ec_delete_task(1));
  EXPECT_EQ(NO_TASK, ec_start_task(1));
}

TEST_F(EngineFrontTest, BoardFollowsTheTasksInVirtualTime) {
  // Made before the engine starts, so the board's timer is set in virtual time and fires only when
  // the test moves the clock.
  VirtualClock clock;
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  EngineDoubles::set_counter_refresh(true);
  uint32 a = create_task();
  EC_TASK_INFO info;
  // A task that is created but not yet started is not on the board.
  EXPECT_EQ(TASK_NOT_FOUND, ec_get_task_info(a, &info));
  ASSERT_EQ(SUCCESS, ec_start_task(a));
  ASSERT_EQ(SUCCESS, ec_get_task_info(a, &info));
  EXPECT_EQ(a, info._words[EC_INFO_TASK_ID]);
  EXPECT_EQ(uint32(EC_TASK_RUNNING), info._words[EC_INFO_STATE]);
  const uint32 first = info._words[EC_INFO_SPEED];
  EXPECT_EQ(first, info._words[EC_INFO_PERCENT]);
  // The byte count spans two 32-bit words, and the double puts the same counter in both. If first
  // is 1, the value is 4294967297.
  EXPECT_EQ(uint64(first) | uint64(first) << 32, ec_info_u64(&info, EC_INFO_DOWNLOADED));
  // A tick refreshes; the timer is on the wheel one loop round after the start.
  on_engine([] {});
  clock.advance(1000);
  bool refreshed = false;
  // The tick runs on the engine thread, so the board may lag behind the clock. Each empty
  // on_engine call lets the loop make another round, and the bound of 500 turns a missing refresh
  // into a failure instead of a hang.
  for (int i = 0; i < 500 && !refreshed; ++i) {
    ASSERT_EQ(SUCCESS, ec_get_task_info(a, &info));
    refreshed = info._words[EC_INFO_SPEED] != first;
    if (!refreshed) on_engine([] {});
  }
  EXPECT_TRUE(refreshed);
  // Stopping a running task refreshes the board first: it shows the last running figures.
  const uint32 before_stop = info._words[EC_INFO_SPEED];
  ASSERT_EQ(SUCCESS, ec_stop_task(a));
  ASSERT_EQ(SUCCESS, ec_get_task_info(a, &info));
  EXPECT_GT(info._words[EC_INFO_SPEED], before_stop);
  // The stop itself does not rewrite the state on the board, so a reader still sees the task as
  // running until it is deleted.
  EXPECT_EQ(uint32(EC_TASK_RUNNING), info._words[EC_INFO_STATE]);
  ASSERT_EQ(TASK_DELETED, ec_delete_task(a));
  EXPECT_EQ(TASK_NOT_FOUND, ec_get_task_info(a, &info));
  uint32 b = create_task();
  EXPECT_EQ(a + 1, b);
}

TEST_F(EngineFrontTest, SmallHttpPausesTheDownloads) {
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  // As the calls below show, the first field marks a complete request, the second decides whether
  // it pauses the downloads (0 does, -1 does not), and the third is the result of starting it.
  DoubleHttpRequest pausing{TRUE, 0, SUCCESS};
  DoubleHttpRequest quiet{TRUE, -1, SUCCESS};
  DoubleHttpRequest failing{TRUE, 0, 9100};
  DoubleHttpRequest incomplete{FALSE, 0, SUCCESS};
  uint32 id = 0;
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_http_get(&incomplete, &id));
  EXPECT_EQ(SUCCESS, ec_http_get(&quiet, &id));
  EXPECT_EQ(0, EngineDoubles::global_pauses());
  // A failed start with none open resumes at once.
  EXPECT_EQ(9100, ec_http_post(&failing, &id));
  // The pause is made before the request starts, so even a failed start counts one pause, and one
  // resume has to balance it.
  EXPECT_EQ(1, EngineDoubles::global_pauses());
  EXPECT_EQ(1, EngineDoubles::global_resumes());
  EXPECT_EQ(SUCCESS, ec_http_get(&pausing, &id));
  EXPECT_EQ(SUCCESS, ec_http_post(&pausing, &id));
  int32 count = 0;
  on_engine([&] { count = tm_mini_http_pause_count(); });
  EXPECT_EQ(2, count);
  // With one open, a failed start changes nothing.
  on_engine([] { tm_resume_global_pipes_after_close_mini_http(); });
  EXPECT_EQ(9100, ec_http_get(&failing, &id));
  on_engine([&] { count = tm_mini_http_pause_count(); });
  // The count went from 2 to 1 by the close, and the failed start must leave it there. The resume
  // total also stays at 1, since a request is still open; only the last close brings it to 2.
  EXPECT_EQ(1, count);
  EXPECT_EQ(1, EngineDoubles::global_resumes());
  on_engine([] { tm_resume_global_pipes_after_close_mini_http(); });
  EXPECT_EQ(2, EngineDoubles::global_resumes());
}

struct WalkCase {
  const char *name;
  uint32 states[3];  // tasks 1..3; task 2 is the VOD task
  BOOL fail_pause_of_first;
  // Serves twice: as the expected log of the pause walk, and as the source from which the expected
  // resume calls are built.
  std::vector<std::string> pause_calls;
};

TEST_F(EngineFrontTest, VodPauseWalk) {
  // The middle row has a running task, but it is the VOD task itself, which the walk skips. In the
  // last row the pause of task 1 fails, so its ds_stop is not reached and neither is task 3.
  const WalkCase cases[] = {
      {"running and data-complete tasks pause", {1, 1, 2}, FALSE, {"cm_pause:1", "ds_stop:1", "cm_pause:3", "ds_stop:3"}},
      {"created and stopped tasks are left", {0, 1, 5}, FALSE, {}},
      {"a failing pause ends the walk", {1, 1, 1}, TRUE, {"cm_pause:1"}},
  };
  for (const WalkCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SUCCESS, ec_init(nullptr));
    for (int i = 0; i < 3; ++i) create_task();
    std::vector<DoubleTask *> tasks = EngineDoubles::tasks();
    ASSERT_EQ(3u, tasks.size());
    // States are written straight into the tasks, so the walk can be tested on combinations
    // without driving each task there by real calls.
    for (int i = 0; i < 3; ++i) tasks[i]->head._task_status = c.states[i];
    tasks[0]->fail_pause = c.fail_pause_of_first;
    EngineDoubles::clear_calls();
    on_engine([&] { tm_pause_download_except_task(&tasks[1]->head, TRUE); });
    EXPECT_EQ(c.pause_calls, EngineDoubles::calls());
    EngineDoubles::clear_calls();
    on_engine([&] { tm_pause_download_except_task(&tasks[1]->head, FALSE); });
    std::vector<std::string> resumed;
    for (const std::string &call : c.pause_calls) {
      // Only a task whose pause went all the way to ds_stop is resumed. "ds_stop:3" gives "cdn:3",
      // "cm_resume:3" and "ds_start:3"; the lone "cm_pause:1" of the failing row gives nothing.
      // The cut at 8 is the length of the prefix.
      if (call.rfind("ds_stop:", 0) == 0) {
        const std::string id = call.substr(8);
        for (const char *p : {"cdn:", "cm_resume:", "ds_start:"}) resumed.push_back(p + id);
      }
    }
    EXPECT_EQ(resumed, EngineDoubles::calls());
    // The states were set by hand, without real starts, so they are put to stopped before uninit
    // goes through the tasks.
    for (DoubleTask *t : tasks) t->head._task_status = EC_TASK_STOPPED;
    ASSERT_EQ(SUCCESS, ec_uninit());
  }
}

TEST_F(EngineFrontTest, HeldReaderMakesTheWalkDoNothing) {
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  create_task();
  create_task();
  std::vector<DoubleTask *> tasks = EngineDoubles::tasks();
  // A running task beside the VOD task is what the walk would normally pause, so an empty log
  // below means the walk gave way to the reader.
  tasks[0]->head._task_status = EC_TASK_RUNNING;
  void *data = nullptr;
  begin_read_data_block(&data);
  EngineDoubles::clear_calls();
  on_engine([&] { tm_pause_download_except_task(&tasks[1]->head, TRUE); });
  end_read_data();
  EXPECT_TRUE(EngineDoubles::calls().empty());
  tasks[0]->head._task_status = EC_TASK_STOPPED;
}

TEST_F(EngineFrontTest, HandlerLevelPendingCallGives4119) {
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  create_task();
  int32 create_result = 0, delete_result = 0;
  // The handlers are called directly, in one go on the engine thread, so nothing can answer the
  // first create between the calls. Through the blocking front door, later calls would wait behind
  // it instead of being refused.
  on_engine([&] {
    EC_CALL_BLOCK pending{};
    TM_TASK_PARAM p{};
    p._task_id = 1;
    EC_CALL_BLOCK other{};
    TM_CREATE_URL_PARAM cp{};
    other._param = &cp;
    // Make a create pending by hand, as a create waiting for its file close would.
    EngineDoubles::set_create(CreateMode::kFailWithRecord, 4216, 60000);
    pending._param = &cp;
    tm_create_new_task_by_url(&pending);
    tm_create_new_task_by_url(&other);
    create_result = other._result;
    other._param = &p;
    tm_delete_task(&other);
    delete_result = other._result;
  });
  EXPECT_EQ(TASK_CALL_PENDING, create_result);
  EXPECT_EQ(TASK_CALL_PENDING, delete_result);
}

TEST_F(EngineFrontTest, RemoveTmpFile) {
  TempDir dir;
  struct Case {
    // Decides whether the final file "f" exists beside the temporary ones. If it does, the call
    // removes that file and keeps the other two; if not, it removes the two temporary files.
    bool finished;
    std::vector<std::string> left;
  } cases[] = {{true, {"f.zr", "f.zr.cfg"}}, {false, {}}};
  for (const Case &c : cases) {
    if (c.finished) dir.write("f", "data");
    dir.write("f.zr", "zr");
    dir.write("f.zr.cfg", "cfg");
    ASSERT_EQ(SUCCESS, ec_remove_tmp_file(dir.path().c_str(), "f"));
    // The removal may finish after the call returns, so the test waits for a file that has to
    // vanish: "f" itself, or the .cfg file, by which time f.zr must be gone too.
    const std::string watched = c.finished ? dir.file("f") : dir.file("f.zr.cfg");
    EXPECT_TRUE(lumeo_test::eventually([&] { return !sd_file_exist(watched.c_str()); }));
    EXPECT_FALSE(sd_file_exist(dir.file("f").c_str()));
    for (const char *name : {"f.zr", "f.zr.cfg"}) {
      const bool kept = std::find(c.left.begin(), c.left.end(), name) != c.left.end();
      EXPECT_EQ(kept, bool(sd_file_exist(dir.file(name).c_str()))) << name;
    }
    // The first case leaves these files in place; they are removed so that the next case starts
    // from an empty directory.
    sd_delete_file(dir.file("f.zr").c_str());
    sd_delete_file(dir.file("f.zr.cfg").c_str());
  }
  // The name must be a plain file name: a parent reference or a slash would lead outside the given
  // directory.
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_remove_tmp_file(dir.path().c_str(), ".."));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_remove_tmp_file(dir.path().c_str(), "a/b"));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_remove_tmp_file(dir.file("missing").c_str(), "f"));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_remove_tmp_file(nullptr, "f"));
  EXPECT_EQ(EC_INVALID_ARGUMENT, ec_remove_tmp_file(dir.path().c_str(), nullptr));
}

TEST_F(EngineFrontTest, RepeatedCyclesLeaveNoThreadBehind) {
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  ASSERT_EQ(SUCCESS, ec_uninit());
  // Counted after one full cycle, so threads that start once and stay for the life of the process
  // do not look like a leak.
  const int before = lumeo_test::thread_count();
  // A few cycles show a thread left per cycle; the long soak is engine_cycles_threaded_test's.
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(SUCCESS, ec_init(nullptr));
    // In rounds 0, 4 and 8 a started task is left for uninit to stop, so the thread count also
    // covers a shutdown with work in progress.
    if (i % 4 == 0) {
      EXPECT_EQ(SUCCESS, ec_start_task(create_task()));
    }
    ASSERT_EQ(SUCCESS, ec_uninit());
  }
  EXPECT_EQ(before, lumeo_test::thread_count());
}

TEST_F(EngineFrontTest, PlatformStartIsUndoneOnlyWhenEcInitDidIt) {
  // The platform may or may not be up already, so the test compares with the state found here
  // rather than expecting it to be down.
  const BOOL was_up = ec_os_is_initialized();
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  EXPECT_TRUE(ec_os_is_initialized());
  ASSERT_EQ(SUCCESS, ec_uninit());
  EXPECT_EQ(was_up, ec_os_is_initialized());
}
