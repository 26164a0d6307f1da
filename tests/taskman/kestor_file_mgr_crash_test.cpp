// The reference list's file under a kill at each file call of a save and at random ones: after
// each death the file holds its old content or its new content, whole.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/platform_start.h"
#include "support/file_call_kill.h"
#include "support/kill_seed.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "taskman/runtime/em_system_path.h"
#include "taskman/cloud/kestor_file_mgr.h"

namespace {

struct Child {
  std::string dir;
  std::string added;  // the new entry's local file
  long kill_at;
};

const uint8 kNewGcid[20] = {0xAB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

// Loads the list, adds one entry (which saves) and reports the save's file calls.
std::string add_entry(void *arg) {
  const Child *c = static_cast<const Child *>(arg);
  em_set_system_path(c->dir.c_str());
  if (init_ks_file_mgr() != 0) return "init failed";
  lumeo_test::kill_at_file_call(c->kill_at);
  int32 ret = ks_add_file_to_map(kNewGcid, c->added.c_str());
  long calls = lumeo_test::file_calls();
  return ret == 0 ? std::to_string(calls) : "add failed " + std::to_string(ret);
}

TEST(KestorRefCrash, TheFileIsOldOrNewAfterAKillAnywhereInASave) {
  if (!ec_os_is_initialized()) ec_os_init(nullptr);
  lumeo_test::TempDir dir;
  std::string kept = dir.write("kept.bin", "k");
  std::string added = dir.write("added.bin", "a");
  const std::string old_text = "system_path=" + dir.path() + "\n" + std::string(40, '0') + ";" + kept + "\n";
  const std::string new_text = old_text + "AB0102030405060708090A0B0C0D0E0F10111213;" + added + "\n";
  Child child{dir.path(), added, 0};
  dir.write("kestor_file_ref.txt", old_text);
  std::string calls_text = lumeo_test::run_in_child(add_entry, &child);
  ASSERT_EQ(lumeo_test::read_file(dir.file("kestor_file_ref.txt")), new_text) << calls_text;
  long calls = std::stol(calls_text);
  ASSERT_GT(calls, 2);
  uint32_t seed = lumeo_test::kill_seed(58);
  SCOPED_TRACE(lumeo_test::kill_seed_note(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 200; ++round) {
    child.kill_at = round < calls ? round + 1 : long(rng() % uint32(calls)) + 1;
    dir.write("kestor_file_ref.txt", old_text);
    lumeo_test::run_in_child(add_entry, &child);
    std::string text = lumeo_test::read_file(dir.file("kestor_file_ref.txt"));
    EXPECT_TRUE(text == old_text || text == new_text) << "killed at call " << child.kill_at << ": " << text;
  }
}

}  // namespace
