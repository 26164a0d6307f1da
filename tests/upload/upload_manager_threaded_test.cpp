// Four uploads at once through the manager while the main thread reads the list under its lock
// and sets and clears the screen slot.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "manager_support.h"
#include "reception_support.h"
#include "support/process.h"

using namespace upload_test;
using lumeo_test::run_command;
using lumeo_test::shell_quote;

namespace {

TEST(UploadManagerThreadedTest, ConcurrentUploadsWhileTheScreenComesAndGoes) {
  StandInAddress address("127.0.0.2");
  Sandbox sandbox;
  MainQueue main;
  ConfigGuard guard;
  ASSERT_EQ(wifi_manager_init(), 0);

  const int kUploads = 4;
  std::atomic<int> finished{0};
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kUploads; ++i) {
    std::string src = sandbox.root() + "/c" + std::to_string(i) + ".mp4";
    FILE *f = fopen(src.c_str(), "we");
    std::string bytes = random_bytes(size_t(400000 + i), uint32_t(i));
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    clients.emplace_back([src, &finished, &ok] {
      std::string out;
      run_command("curl -s -o /dev/null -w '%{http_code}' -H 'Expect:' --limit-rate 2M -F " +
                      shell_quote("file=@" + src) + " http://127.0.0.1:12345/",
                  &out);
      if (out == "200") ok++;
      finished++;
    });
  }

  Receiver screen;
  std::string texts;
  for (int round = 0; finished.load() < kUploads; ++round) {
    if (round % 2 == 0) {
      screen.set = true;
      wifi_set_screen(&screen, &Receiver::deliver);
    } else {
      wifi_set_screen(nullptr, nullptr);
      screen.set = false;
    }
    main.drain();
    wifi_manager_lock();
    for (int32 i = 0; i < wifi_manager_get_count(); ++i) {
      WifiFileInfo *e = wifi_manager_get_item_by_idx(i);
      texts = e->getMovieName() + e->getMovieInfo() + e->getTransProgress();
    }
    wifi_manager_unlock();
    std::this_thread::yield();
  }
  for (auto &t : clients) t.join();
  wifi_set_screen(nullptr, nullptr);
  screen.set = false;
  main.drain();
  http_stop_server();

  EXPECT_EQ(ok.load(), kUploads);
  EXPECT_FALSE(screen.while_cleared);
  EXPECT_FALSE(screen.off_main_thread);
  wifi_manager_lock();
  ASSERT_EQ(wifi_manager_get_count(), kUploads);
  for (int32 i = 0; i < kUploads; ++i) {
    EXPECT_EQ(wifi_manager_get_item_by_idx(i)->getTransState(), WIFI_DONE);
  }
  wifi_manager_unlock();
  for (int i = 0; i < kUploads; ++i) {
    EXPECT_TRUE(std::filesystem::exists(sandbox.documents() + "/c" + std::to_string(i) + ".mp4"));
  }
}

}  // namespace
