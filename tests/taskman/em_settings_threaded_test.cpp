// Eight threads change shared and private keys at once: each call is whole, and the file ends
// equal to what is in memory.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "support/temp_dir.h"
#include "taskman/runtime/em_settings.h"
#include "taskman/runtime/em_system_path.h"

// Eight workers each write their own key and one shared key forty times, reading their own key
// back after each write. Once they are joined, the test compares the file they left with the one a
// further save writes, then closes and reopens the settings to read the values from disk.
TEST(EmSettingsThreads, ConcurrentChangesEndWithFileEqualToMemory) {
  if (!ec_os_is_initialized()) ec_os_init(nullptr);
  lumeo_test::TempDir dir;
  em_set_system_path(dir.path().c_str());
  ASSERT_EQ(em_settings_initialize(), SUCCESS);
  const int threads = 8, rounds = 40;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t] {
      std::string own = "private." + std::to_string(t);
      for (int i = 1; i <= rounds; ++i) {
        EXPECT_EQ(em_settings_set_int_item(own.c_str(), i), SUCCESS);
        EXPECT_EQ(em_settings_set_int_item("shared", t * 1000 + i), SUCCESS);
        int32 seen = -5;
        EXPECT_EQ(em_settings_get_int_item(own.c_str(), &seen), SUCCESS);
        EXPECT_EQ(seen, i);
      }
    });
  }
  for (std::thread &w : workers) w.join();
  // Read before the explicit save, so a change still waiting in memory would show up as a
  // difference.
  std::string file = lumeo_test::read_file(dir.file("ecm.cfg"));
  ASSERT_EQ(em_settings_config_save(), SUCCESS);
  EXPECT_EQ(lumeo_test::read_file(dir.file("ecm.cfg")), file);
  int32 shared = 0;
  EXPECT_EQ(em_settings_get_int_item("shared", &shared), SUCCESS);
  // Whichever thread wrote last ended on its round 40: thread 3 leaves 3040, and 3040 % 1000 is
  // 40.
  EXPECT_EQ(shared % 1000, rounds);
  em_settings_uninitialize();
  ASSERT_EQ(em_settings_initialize(), SUCCESS);
  for (int t = 0; t < threads; ++t) {
    int32 value = 0;
    EXPECT_EQ(em_settings_get_int_item(("private." + std::to_string(t)).c_str(), &value), SUCCESS);
    EXPECT_EQ(value, rounds);
  }
  em_settings_uninitialize();
  em_set_system_path(nullptr);
}
