// The stores under a second thread: a reader never meets half a file while another thread
// rewrites it, and the media-information worker's saves race the main thread's cached reads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/screens/orvel_utility.h"
#include "app/data/user_property_list.h"
#include "host/core/host_app.h"
#include "platform/sd_errcode.h"
#include "player/control/oxa_get_mediainfo_thumbnail.h"
#include "support/temp_dir.h"
#include "caches_sandbox.h"

namespace {

class UserPropertyListThreads : public lumeo_test::CachesSandbox {};

TEST_F(UserPropertyListThreads, AReaderPollingDuringAThousandWritesAlwaysParses) {
  ASSERT_EQ(1, set_int_value(-2, "k", ORVEL_SETTING_FILE));
  const std::string path = user_property_list_path(ORVEL_SETTING_FILE);
  std::atomic<bool> done{false};
  std::atomic<int> failed_writes{0};
  std::thread writer([&] {
    for (int i = 0; i < 1000; ++i) {
      if (set_int_value(i, "k", ORVEL_SETTING_FILE) != 1) ++failed_writes;
    }
    done = true;
  });
  int reads = 0, last = -2;
  while (!done || reads == 0) {
    HOST_PLIST_VALUE dict;
    const int32 ret = host_plist_read_dict(path.c_str(), &dict);
    EXPECT_EQ(SUCCESS, ret);
    if (ret != SUCCESS) break;
    const int32 value = int32(dict.entries["k"].integer);
    EXPECT_GE(value, last);  // one writer: values only grow
    last = value;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(0, failed_writes.load());
  EXPECT_EQ(999, get_int_value("k", ORVEL_SETTING_FILE));
}

TEST_F(UserPropertyListThreads, WorkerSavesRaceCachedReads) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    char format[] = "mp4";
    for (int i = 0; i < 200; ++i) {
      std::string name = "/d/" + std::to_string(i) + ".mp4";
      tagFileInfo file{name.data(), format, i, i, i};
      tagExtractInfo info{};
      info.file_info = &file;
      info.audio_count = 1;
      save_media_file_info(name.c_str(), &info);
    }
    done = true;
  });
  while (!done) {
    user_property_list_drop_cache();
    // within one cached dictionary an entry is whole or absent
    EXPECT_EQ(UserPropertyList::getMediaInfoIsAudioFile("/d/0.mp4"),
              UserPropertyList::getFullMediaInfo("/d/0.mp4", nullptr));
  }
  worker.join();
  user_property_list_drop_cache();
  EXPECT_EQ(199, UserPropertyList::getMediaInfoDuration("/d/199.mp4"));
  EXPECT_EQ(200u, UserPropertyList::getMediaInfosTotalDic()->entries.size());
}

}  // namespace
