// The cloud-storage client at every task-manager start and stop: whatever the machine and the
// reference file present, both answer 0, and the file keeps exactly the entries still alive.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "platform/device/device_facts.h"
#include "platform/files/sd_file.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "kestor_fixture.h"
#include "support/fake_engine.h"
#include "support/kestor_entries.h"
#include "support/temp_dir.h"
#include "taskman/ecm_interface.h"
#include "taskman/cloud/kestor_interface.h"

namespace {

// Reports success with a count of zero, so the network code sees a working machine that has no
// interfaces, not a listing call that failed.
int32 no_interfaces(SD_NET_INTERFACE *, int32, int32 *count) {
  *count = 0;
  return 0;
}

// Each test gets its own temporary directory, which serves as the system path, and a copy of the
// host facts as they were before the test changed them. The tests drive the client through
// ecm_init and ecm_uninit instead of calling it directly.
class KestorModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // The platform layer is started once for the whole process and is not stopped here, so later
    // tests find it running.
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    kestor_test::set_modules();
    lumeo_test::FakeEngine::install();
    sd_get_host_facts(&facts_);
  }
  void TearDown() override {
    // Stops a manager that a test left running, either by design or because an ASSERT returned
    // early. It also runs after tests that have already stopped it, so a second stop has to be
    // harmless; its result is ignored.
    ecm_uninit();
    sd_set_host_facts(&facts_);
    // Changing the facts is not enough: values already derived from the old facts have to be
    // dropped too, or the next test would start with them.
    sd_reset_net_caches();
    lumeo_test::FakeEngine::remove();
  }
  std::string ref() const { return dir_.file("kestor_file_ref.txt"); }
  std::string line(const std::string &hex, const std::string &path) const { return hex + ";" + path + "\n"; }
  std::string head() const { return "system_path=" + dir_.path() + "\n"; }

  lumeo_test::TempDir dir_;
  SD_HOST_FACTS facts_{};
};

TEST_F(KestorModule, StartAndStopAnswerZeroWhateverTheyMeet) {
  const std::string a(40, 'A'), b(40, 'B'), c(40, 'C');
  std::string live1 = dir_.write("live1", "1"), live2 = dir_.write("live2", "2");
  std::string gone = dir_.file("gone");
  // The fixed seed gives the same ten megabytes in every run, so a failure can be repeated.
  std::mt19937 rng(5);
  std::string noise(10 << 20, '\0');
  for (char &ch : noise) ch = char(rng());
  // The mark "dir" in the last field means that a folder must still stand at the file's path; text
  // other than the marks is the exact content expected after the stop.
  struct Case {
    const char *what;
    std::function<void()> prepare;
    std::string after;  // the file after stop; "=" for unchanged, "" for none
  } cases[] = {
      {"no reference file", [] {}, ""},
      {"three entries, one file gone",
       [&] { dir_.write("kestor_file_ref.txt", head() + line(a, live1) + line(b, gone) + line(c, live2)); },
       head() + line(a, live1) + line(c, live2)},
      {"a bad line after the first",
       [&] { dir_.write("kestor_file_ref.txt", head() + line(a, live1) + "not an entry\n" + line(c, live2)); },
       head() + line(a, live1)},
      {"5000-byte lines",
       [&] { dir_.write("kestor_file_ref.txt", head() + line(a, std::string(5000, 'p')) + line(c, live2)); }, "="},
      {"a folder in its place", [&] { sd_mkdir(ref().c_str()); }, "dir"},
      {"10 MB of random bytes", [&] { dir_.write("kestor_file_ref.txt", noise); }, "="},
      {"no hardware address",
       [&] {
         // Starts from the real facts and replaces the interface listing alone, so nothing else
         // about the machine differs in this case.
         SD_HOST_FACTS f = facts_;
         f._list_interfaces = no_interfaces;
         sd_set_host_facts(&f);
         sd_reset_net_caches();
       },
       ""},
      {"logged in by an earlier run", [] { ks_set_ks_state(KS_LOGGED_IN); }, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one directory, and the case before may have left a file or a folder at this
    // path, so both kinds are removed.
    sd_delete_file(ref().c_str());
    sd_delete_dir(ref().c_str());
    c.prepare();
    std::string before = lumeo_test::read_file(ref());
    ASSERT_EQ(ecm_init(dir_.path().c_str(), uint32(dir_.path().size())), SUCCESS);
    std::string peer;
    // The client's state belongs to the task manager's thread, so it is read there. The peer id is
    // picked up in the same call and is ready once the state has been returned.
    EXPECT_EQ(lumeo_test::ks_run_on_taskman([&] {
                peer = ks_get_base()->peer_id;
                return ks_get_ks_state();
              }),
              KS_LOGGED_OUT);
    // The peer id keeps its 16 characters even in the case without a hardware address.
    EXPECT_EQ(peer.size(), 16u);
    EXPECT_STREQ(ks_get_host(), "cloud.lumeo.invalid");
    EXPECT_EQ(ks_get_port(), 80u);
    // The stop has to come before the checks below, which look at the file as the stop leaves it.
    EXPECT_EQ(ecm_uninit(), SUCCESS);
    if (c.after == "dir") {
      EXPECT_TRUE(sd_dir_exist(ref().c_str()));
    } else if (c.after == "=") {
      EXPECT_EQ(lumeo_test::read_file(ref()), before);
    } else if (c.after.empty()) {
      EXPECT_FALSE(sd_file_exist(ref().c_str()));
    } else {
      EXPECT_EQ(lumeo_test::read_file(ref()), c.after);
    }
    // Undone after each case and not just in TearDown, since the next case runs in the same
    // fixture.
    sd_set_host_facts(&facts_);
    sd_reset_net_caches();
  }
}

TEST_F(KestorModule, StopRestoresTheFirstState) {
  ASSERT_EQ(ecm_init(dir_.path().c_str(), uint32(dir_.path().size())), SUCCESS);
  // Non-empty values are put in first, so the user, jump key and session checks below cannot pass
  // merely because the fields were never filled.
  ASSERT_EQ(lumeo_test::ks_test_set_state(KS_LOGGED_IN, 7, "sess", "jump"), SUCCESS);
  EXPECT_EQ(ecm_uninit(), SUCCESS);
  // No task manager runs after the stop, so the test thread can read the state directly.
  EXPECT_EQ(ks_get_ks_state(), KS_LOGGED_OUT);
  EXPECT_EQ(ks_get_base()->user_id, 0u);
  EXPECT_STREQ(ks_get_base()->jump_key, "");
  EXPECT_STREQ(ks_get_base()->session_id, "");
  EXPECT_STREQ(ks_get_base()->cookie, "");
}

TEST_F(KestorModule, TheServiceAddressComesFromTheSettings) {
  // The settings file has to be there before ecm_init, after which the values are checked. The
  // test leaves the manager running for TearDown to stop.
  dir_.write("ecm.cfg", "ks.host=127.0.0.1\nks.port=8123\n");
  ASSERT_EQ(ecm_init(dir_.path().c_str(), uint32(dir_.path().size())), SUCCESS);
  EXPECT_STREQ(ks_get_host(), "127.0.0.1");
  EXPECT_EQ(ks_get_port(), 8123u);
}

}  // namespace
