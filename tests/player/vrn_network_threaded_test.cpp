// URLs and download tasks played through vrn_* over the VOD double: what the application sees
// of a transloading marker in the data, and a download task played by its descriptor.
#include "player/control/vrn_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/media_maker.h"
#include "support/player/fake_audio_sink.h"
#include "support/player/vod_double.h"
#include "support/player/vrn_host.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::VrnHost;
using lumeo_test::VrnWatcher;
using lumeo_test::play_on_opened;

// A zero task leaves the URL as the only source; the second test passes a non-zero one. As the
// result only says that the command was accepted, callers wait for a state or an event.
bool load(VRN_PLAYER *p, const std::string &url, int32 task) {
  VRN_LOAD_INFO info{};
  snprintf(info.url, sizeof info.url, "%s", url.c_str());
  snprintf(info.name, sizeof info.name, "net");
  info.source_type = 5;
  info.download_task_id = task;
  return vrn_send_cmd(p, VRN_CMD_LOAD, &info) == 0;
}

TEST(VrnNetwork, TransloadingMarkersReachTheApplicationAs2561) {
  struct Case {
    uint8 value;
    std::vector<int32> errors;
  };
  lumeo_test::TempDir dir;
  std::string bytes = lumeo_test::read_file(lumeo_test::media_clip("sync.flv"));
  // The marker covers 256 bytes from 0x28000, ending at 0x280FF, so this size check keeps the
  // memset inside the string.
  ASSERT_GT(bytes.size(), 0x30000u);
  for (const Case &c : {Case{2, {VRN_ERROR_TRANSLOADING}}, Case{1, {}}, Case{0, {}}}) {
    SCOPED_TRACE(static_cast<int>(c.value));
    std::string marked = bytes;
    memset(&marked[0x28000], c.value, 256);
    // The double keeps its files and call records between cases, so it is cleared before the
    // marked copy is served.
    lumeo_test::vod_reset();
    lumeo_test::vod_serve(dir.write("marked.flv", marked));
    VrnHost host;
    VrnWatcher w;
    play_on_opened(&w);
    VRN_PLAYER *p = host.create(&w);
    ASSERT_NE(p, nullptr);
    lumeo_test::FakeAudioSink sink;
    sink.attach(p->engine);
    ASSERT_TRUE(load(p, "http://127.0.0.1:9/marked.flv", 0));
    // Either outcome ends the wait: value 2 should stop on its error, values 1 and 0 should play
    // to the end. An unexpected error therefore shows up in the comparison below instead of
    // running out the wait.
    ASSERT_TRUE(host.run_until([&] {
      return !w.errors.empty() || std::any_of(w.events.begin(), w.events.end(), [](const lumeo_test::VrnEvent &e) {
               return e.event == VRN_EVENT_FINISHED;
             });
    }));
    EXPECT_EQ(w.errors, c.errors);
    EXPECT_TRUE(host.close(p, &w));
  }
}

TEST(VrnNetwork, ADownloadTaskPlaysThroughItsVodInterface) {
  lumeo_test::vod_reset();
  const std::string clip = lumeo_test::media_clip("sync.flv");
  lumeo_test::vod_serve(clip);
  VrnHost host;
  VrnWatcher w;
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(load(p, "http://127.0.0.1:9/task.flv", 7));
  // Stopping on an error as well lets the state check below report the failure.
  ASSERT_TRUE(host.run_until([&] { return p->state == VRN_STATE_OPENED || !w.errors.empty(); }));
  EXPECT_EQ(p->state, VRN_STATE_OPENED);
  std::vector<lumeo_test::VodCall> resumed = lumeo_test::vod_calls("resume");
  // One resume for task 7 and no create show that the existing task was picked up and no new one
  // was started for the URL.
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0].task, 7u);
  EXPECT_EQ(lumeo_test::vod_count("create"), 0);
  // The size shown is the task's file, read through the input proxy.
  VRN_VIDEO_INFO info{};
  ASSERT_EQ(0, vrn_get_video_info(p, &info));
  EXPECT_EQ(int64(std::filesystem::file_size(clip)), int64(info.file_size));
  EXPECT_TRUE(host.close(p, &w));
}

}  // namespace
