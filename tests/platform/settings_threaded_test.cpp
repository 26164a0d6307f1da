#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/sd_errcode.h"
#include "platform/files/settings.h"

// Threads read and write one shared key and keys of their own: every private key ends with its
// thread's last value, and the shared key only ever holds a value some thread wrote.
TEST(SettingsThreads, SharedAndPrivateKeys) {
  ASSERT_EQ(settings_initialize(), SUCCESS);
  const int threads = 8, rounds = 2000;
  std::vector<std::thread> workers;
  std::vector<int> failures(threads, 0);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, &failures] {
      std::string own = "thread." + std::to_string(t);
      for (int i = 0; i < rounds; ++i) {
        if (settings_set_int_item(own.c_str(), i) != SUCCESS) ++failures[t];
        int32 mine = -1;
        if (settings_get_int_item(own.c_str(), &mine) != SUCCESS || mine != i) ++failures[t];
        if (settings_set_int_item("shared.counter", t * rounds + i) != SUCCESS) ++failures[t];
        int32 shared = -1;
        if (settings_get_int_item("shared.counter", &shared) != SUCCESS || shared < 0 ||
            shared >= threads * rounds) {
          ++failures[t];
        }
        int32 other = 7;
        std::string key = "read." + std::to_string(i % 50);
        if (settings_get_int_item(key.c_str(), &other) != SUCCESS || other != 7) ++failures[t];
      }
    });
  }
  for (std::thread &w : workers) w.join();
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    int32 last = -1;
    ASSERT_EQ(settings_get_int_item(("thread." + std::to_string(t)).c_str(), &last), SUCCESS);
    EXPECT_EQ(last, rounds - 1);
  }
  EXPECT_EQ(settings_uninitialize(), SUCCESS);
}
