// Start and stop of the task manager through its interface on the real thread: argument and
// version checks, the calling pattern, the sub-modules' order and the undoing of a failed start.
#include "taskman/ecm_interface.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <net/if.h>
#include <semaphore.h>

#include <cstring>

#include "platform/device/device_facts.h"
#include "platform/net/net_facts.h"
#include "platform/mem/mempool.h"
#include "platform/platform_start.h"
#include "platform/files/sd_file.h"
#include "support/fault_table.h"
#include "support/loop_runner.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_settings.h"
#include "taskman/runtime/em_startup.h"

namespace {

using lumeo_test::TempDir;

// Guards g_log, which is filled from the task manager's thread as well and emptied by the test.
std::mutex g_lock;
std::vector<std::string> g_log;
// Number of the module whose init is to fail, or -1 for none. It is changed between starts, not
// during one.
int g_fail_index = -1;

void note(const std::string &what) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_log.push_back(what);
}

// Swapping hands over the entries and empties the log in one step, so a check sees just what
// happened since the previous one.
std::vector<std::string> take_log() {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<std::string> out;
  out.swap(g_log);
  return out;
}

// The module table takes plain functions without a context argument, so the module number is built
// in as a template parameter. It also makes the error traceable: module 3 fails with 9003.
template <int N>
int32 module_init() {
  note("init" + std::to_string(N));
  return g_fail_index == N ? int32(9000 + N) : 0;
}
template <int N>
int32 module_uninit() {
  note("uninit" + std::to_string(N));
  return 0;
}
template <int N>
int32 module_clear() {
  note("clear" + std::to_string(N));
  return 0;
}

template <int N>
void install() {
  EM_MODULE m{module_init<N>, module_uninit<N>, module_clear<N>};
  em_set_module(N, &m);
}

int32 g_report_answer = 0;
int32 fake_report(int32, int32, const void *, int32) { return g_report_answer; }

const char *g_version = "1.8.0.0";
int32 fake_version(char *buffer, int32 length) {
  snprintf(buffer, size_t(length), "%s", g_version);
  return 0;
}

class EcmInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    take_log();
    g_fail_index = -1;
    install<0>();
    install<1>();
    install<2>();
    install<3>();
    install<4>();
    install<5>();
    set_engine();
  }
  void TearDown() override {
    // The task manager is stopped first, because its thread may use the hooks, modules and engine
    // table until then. The result is ignored, as many tests have already stopped it.
    ecm_uninit();
    em_set_hooks(nullptr);
    for (int i = 0; i < EM_MODULE_COUNT; ++i) em_set_module(i, nullptr);
    em_set_ec_table(nullptr);
  }
  void set_engine() {
    // Entries not set below stay null. The lambdas capture nothing, which is what lets them
    // convert to the table's function pointers.
    EM_EC_TABLE table{};
    table.get_version = fake_version;
    table.reporter_mobile_user_action_to_file = fake_report;
    // The report starts the engine first; an engine that starts and stays up.
    table.init = [](const EC_PROXY_INFO *) { return int32(0); };
    table.check_running = [] { return int32(1); };
    table.set_max_tasks = [](uint32) { return int32(0); };
    table.set_max_task_connection = [](uint32) { return int32(0); };
    table.set_download_record_file_path = [](const char *, uint32) { return int32(2058); };
    em_set_ec_table(&table);
  }
  int32 init() { return ecm_init(dir_.path().c_str(), uint32(dir_.path().size())); }
  TempDir dir_;
};

TEST_F(EcmInterface, StartChecks) {
  EXPECT_EQ(ecm_uninit(), -1);
  // 512 characters is already too long for the system path, although the text and the length given
  // agree.
  std::string long_path(512, 'p');
  EXPECT_EQ(ecm_init(long_path.c_str(), 512), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_init("", 0), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_init(nullptr, 5), INVALID_ARGUMENT);
  std::string missing = dir_.file("none");
  EXPECT_EQ(ecm_init(missing.c_str(), uint32(missing.size())), EM_NO_SYSTEM_PATH);
  g_version = "1.3.2";
  EXPECT_EQ(init(), EM_VERSION_TOO_OLD);
  // The version is a global and would otherwise stay too old for the tests that follow.
  g_version = "1.8.0.0";
  // An empty log shows that the refused starts were turned down before a module's init ran.
  EXPECT_TRUE(take_log().empty());
  ASSERT_EQ(init(), SUCCESS);
  EXPECT_EQ(init(), ASYN_FRAME_RUNNING);
  EXPECT_TRUE(sd_file_exist(dir_.file("ecm.cfg").c_str()));
}

TEST_F(EcmInterface, ModulesStartInOrderAndStopInReverse) {
  ASSERT_EQ(init(), SUCCESS);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"init0", "init1", "init2", "init3", "init4", "init5"}));
  EXPECT_EQ(ecm_uninit(), SUCCESS);
  // The clear functions run through all modules in starting order before the first uninit, so no
  // module is taken down while another has yet to be cleared.
  EXPECT_EQ(take_log(), (std::vector<std::string>{"clear0", "clear1", "clear2", "clear3", "clear4", "clear5",
                                                  "uninit5", "uninit4", "uninit3", "uninit2", "uninit1",
                                                  "uninit0"}));
  EXPECT_EQ(ecm_uninit(), -1);
}

TEST_F(EcmInterface, AFailingModuleUndoesTheOnesBeforeIt) {
  for (int fail = 0; fail < EM_MODULE_COUNT; ++fail) {
    SCOPED_TRACE(fail);
    g_fail_index = fail;
    EXPECT_EQ(init(), 9000 + fail);
    EXPECT_EQ(em_get_critical_error(), 9000 + fail);
    std::vector<std::string> want;
    for (int i = 0; i <= fail; ++i) want.push_back("init" + std::to_string(i));
    // The failing module is not uninitialised itself. With fail = 2 the log reads init0, init1,
    // init2, uninit1, uninit0, with no clear calls.
    for (int i = fail - 1; i >= 0; --i) want.push_back("uninit" + std::to_string(i));
    EXPECT_EQ(take_log(), want);
    EXPECT_EQ(ecm_uninit(), -1);
    g_fail_index = -1;
    // A good start right after the failure shows that neither the undone modules nor the recorded
    // critical error block the next one.
    ASSERT_EQ(init(), SUCCESS);
    EXPECT_EQ(ecm_uninit(), SUCCESS);
    take_log();
  }
}

TEST_F(EcmInterface, LowDiskNeedsTheReserveFile) {
  lumeo_test::Faults faults;
  faults.free_disk_kb(1024);
  EXPECT_EQ(init(), 28);
  // With the reserve file present the same low disk is accepted, and the start uses the file up:
  // it is gone afterwards.
  dir_.write("ecm_empty_disk_file.dat", std::string(100, 'r'));
  ASSERT_EQ(init(), SUCCESS);
  EXPECT_FALSE(sd_file_exist(dir_.file("ecm_empty_disk_file.dat").c_str()));
}

TEST_F(EcmInterface, CallingPattern) {
  int32 value = 3;
  EXPECT_EQ(ecm_settings_get_int_item("k", &value), -1);
  EXPECT_EQ(ecm_reporter_mobile_user_action_to_file(1, 2, nullptr, 0), -1);
  ASSERT_EQ(init(), SUCCESS);
  EXPECT_EQ(ecm_settings_get_int_item("k", &value), SUCCESS);
  // The key is unknown, so the call succeeds and leaves the caller's 3 in place as the default.
  EXPECT_EQ(value, 3);
  EXPECT_EQ(ecm_settings_set_str_item("name", "v"), SUCCESS);
  char text[EM_SETTINGS_BUFFER] = "";
  EXPECT_EQ(ecm_settings_get_str_item("name", text), SUCCESS);
  EXPECT_EQ(std::string(text), "v");
  struct Case {
    int32 answer;
    int32 seen;
  };
  // Ordinary engine answers such as 7 pass through unchanged, while 0x0FFFFFFF reaches the caller
  // as -1.
  for (Case c : {Case{0, 0}, Case{7, 7}, Case{0x0FFFFFFF, -1}}) {
    g_report_answer = c.answer;
    EXPECT_EQ(ecm_reporter_mobile_user_action_to_file(1, 2, "ab", 2), c.seen);
  }
  // With a critical error set, well-formed calls answer that error, but bad arguments are still
  // reported as such, so the argument check comes first.
  em_set_critical_error(102419);
  EXPECT_EQ(ecm_settings_get_int_item("k", nullptr), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_reporter_mobile_user_action_to_file(1, 2, nullptr, 3), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_settings_get_int_item("k", &value), 102419);
  EXPECT_EQ(ecm_reporter_mobile_user_action_to_file(1, 2, "ab", 2), 102419);
  em_set_critical_error(0);
  em_set_ec_table(nullptr);
  EXPECT_EQ(ecm_reporter_mobile_user_action_to_file(1, 2, "ab", 2), -1);
}

bool g_has_mac = false;

int32 one_interface(SD_NET_INTERFACE *out, int32 room, int32 *count) {
  *count = 0;
  // No address, or no room in the caller's array, gives success with a count of 0 rather than an
  // error.
  if (!g_has_mac || room < 1) return 0;
  SD_NET_INTERFACE one{};
  strcpy(one._name, "eth0");
  one._flags = IFF_UP;
  const uint8 mac[6] = {0x3C, 0x07, 0x54, 0x12, 0xAB, 0xCD};
  memcpy(one._mac, mac, 6);
  one._has_mac = 1;
  one._default_route = 1;
  out[0] = one;
  *count = 1;
  return 0;
}

// The host's interfaces become one_interface's; gives the facts to put back.
SD_HOST_FACTS use_one_interface() {
  SD_HOST_FACTS saved, facts;
  sd_get_host_facts(&saved);
  // Starting from a copy of the current facts keeps the other entries working; just the interface
  // list is replaced.
  facts = saved;
  facts._list_interfaces = one_interface;
  sd_set_host_facts(&facts);
  return saved;
}

TEST_F(EcmInterface, PeerIdIsMadeOnceFromTheHardwareAddress) {
  const SD_HOST_FACTS saved = use_one_interface();
  // Network facts are cached, so after a change of source the cache has to be dropped or the old
  // values could still be returned.
  sd_reset_net_caches();
  EXPECT_EQ(ecm_get_peerid(), nullptr);
  g_has_mac = false;
  ASSERT_EQ(init(), SUCCESS);
  EXPECT_STREQ(ecm_get_peerid(), "000000000000000V");
  char stored[EM_SETTINGS_BUFFER] = "";
  EXPECT_EQ(ecm_settings_get_str_item("system.peer_id", stored), SUCCESS);
  // The id made without a hardware address is handed out but not stored, which leaves room for the
  // real one once an address appears.
  EXPECT_STREQ(stored, "");
  g_has_mac = true;
  // The id is the address in hex, 3C075412ABCD, followed by 003V.
  EXPECT_STREQ(ecm_get_peerid(), "3C075412ABCD003V");
  ASSERT_EQ(ecm_uninit(), SUCCESS);
  // Later starts read it back, whatever the hardware says now.
  g_has_mac = false;
  sd_reset_net_caches();
  ASSERT_EQ(init(), SUCCESS);
  EXPECT_STREQ(ecm_get_peerid(), "3C075412ABCD003V");
  em_set_critical_error(102419);
  EXPECT_EQ(ecm_get_peerid(), nullptr);
  em_set_critical_error(0);
  sd_set_host_facts(&saved);
  sd_reset_net_caches();
}

// The pool proper, as a plain build runs it: a platform restart hands the pool's memory to new
// blocks, and a blocking call must still wait for its own handler's answer.
TEST_F(EcmInterface, BlockingCallsAfterAPlatformRestartWaitForTheirHandlers) {
  const SD_HOST_FACTS saved = use_one_interface();
  g_has_mac = true;
  // The platform is taken down before the pool's mode changes, so no block given out in one mode
  // is returned in the other.
  ec_os_uninit();
  const BOOL was = mpool_is_passthrough();
  mpool_set_passthrough(FALSE);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    ASSERT_EQ(SUCCESS, ec_os_init(nullptr));
    std::vector<void *> filled;
    for (int i = 0; i < 256; ++i) {
      void *p = nullptr;
      if (sd_malloc(sizeof(sem_t), &p) != SUCCESS) break;
      // Leaves non-zero bytes in semaphore-sized blocks, which a later run may be given again. A
      // semaphore that took them as its count would let a caller through before the handler had
      // answered.
      memset(p, 0x7f, sizeof(sem_t));
      filled.push_back(p);
    }
    sd_reset_net_caches();
    ASSERT_EQ(SUCCESS, init());
    for (int i = 0; i < 20; ++i) EXPECT_STREQ("3C075412ABCD003V", ecm_get_peerid()) << "call " << i;
    ASSERT_EQ(SUCCESS, ecm_uninit());
    // The blocks belong to the pool, so they go back before the platform that owns it is shut
    // down.
    for (void *p : filled) sd_free(p);
    ec_os_uninit();
  }
  mpool_set_passthrough(was);
  ec_os_init(nullptr);
  sd_set_host_facts(&saved);
  sd_reset_net_caches();
}

// Empties the whole log and drops the module entries, so the caller must keep the returned hook
// entries: a second call does not give them again.
std::vector<std::string> hook_calls() {
  std::vector<std::string> out;
  for (const std::string &entry : take_log()) {
    if (entry.rfind("init", 0) != 0 && entry.rfind("uninit", 0) != 0 && entry.rfind("clear", 0) != 0) {
      out.push_back(entry);
    }
  }
  return out;
}

TEST_F(EcmInterface, LoadInTheFirstPassThenATickEverySecond) {
  // The clock is replaced before the start, so the scheduler's timer is set in virtual time from
  // the beginning.
  lumeo_test::VirtualClock clock(7000000);
  EM_HOOKS hooks{};
  hooks.dt_load_tasks = [] { note("load"); return int32(0); };
  hooks.dt_scheduler = [] { note("dt"); return int32(0); };
  hooks.trm_scheduler = [] { note("trm"); return int32(0); };
  em_set_hooks(&hooks);
  ASSERT_EQ(init(), SUCCESS);
  std::vector<std::string> seen;
  auto wait_for = [&](size_t n) {
    return lumeo_test::eventually([&] {
      // Results are gathered in seen across tries, because hook_calls() takes the entries out of
      // the log.
      for (const std::string &e : hook_calls()) seen.push_back(e);
      return seen.size() >= n;
    });
  };
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(seen, std::vector<std::string>{"load"});
  for (int tick = 1; tick <= 3; ++tick) {
    clock.advance(EM_SCHEDULER_PERIOD_MS);
    // After the load, a tick adds two entries, so the totals waited for are 3, 5 and 7. Waiting
    // before the next advance keeps two periods from merging into one tick.
    ASSERT_TRUE(wait_for(1 + 2 * size_t(tick))) << tick;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"load", "dt", "trm", "dt", "trm", "dt", "trm"}));
  ASSERT_EQ(ecm_uninit(), SUCCESS);
  // Discards what the stop left in the log, so the check after five more periods sees just calls
  // made after it.
  hook_calls();
  clock.advance(5 * EM_SCHEDULER_PERIOD_MS);
  EXPECT_TRUE(hook_calls().empty());
}

}  // namespace
