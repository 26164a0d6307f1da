// The upload manager over the real server on port 12345: start-up and the shown address, uploads
// landing in Documents, name collisions, the list's texts, and main-thread delivery.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "manager_support.h"
#include "reception_support.h"
#include "support/loop_runner.h"
#include "support/process.h"
#include "support/virtual_clock.h"

using namespace upload_test;
using lumeo_test::read_file;
using lumeo_test::run_command;
using lumeo_test::shell_quote;
namespace fs = std::filesystem;

namespace {

std::string repeat(const std::string &text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wifi_set_file_list(&list_, &Receiver::deliver);
    list_.set = true;
    wifi_set_usage_hook(&UsageLog::record);
    // The manager starts its server once per process and the last test stopped it: back on this
    // test's sandbox as a return to the foreground brings it.
    ASSERT_EQ(wifi_reset_server(), 0);
  }
  void TearDown() override {
    http_stop_server();
    wifi_set_file_list(nullptr, nullptr);
    wifi_set_screen(nullptr, nullptr);
    wifi_set_usage_hook(nullptr);
  }
  // A form upload of bytes under name; the reply's status code.
  std::string upload_status(const std::string &name, const std::string &bytes) {
    std::string src = sandbox_.root() + "/" + name;
    FILE *f = fopen(src.c_str(), "wbe");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    std::string out;
    run_command("curl -s -o /dev/null -w '%{http_code}' -H 'Expect:' -F " +
                    shell_quote("file=@" + src) + " http://127.0.0.1:12345/",
                &out);
    fs::remove(src);
    return out;
  }
  bool upload(const std::string &name, const std::string &bytes) {
    return upload_status(name, bytes) == "200";
  }
  std::vector<std::string> documents() const {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(sandbox_.documents())) {
      if (e.is_regular_file()) out.push_back(e.path().filename());
    }
    return out;
  }

  StandInAddress address_{"127.0.0.2"};
  Sandbox sandbox_;
  MainQueue main_;
  Receiver list_;
  ConfigGuard guard_;
};

TEST_F(ManagerTest, StartsOnceAndShowsAnAddressThatAnswers) {
  ASSERT_EQ(wifi_manager_init(), 0);
  EXPECT_STREQ(wifi_manager_get_url(), "http://127.0.0.2:12345");
  for (const char *ip : {"127.0.0.2", "127.0.0.1"}) {
    EXPECT_NE(round_trip(12345, "GET / HTTP/1.0\r\n\r\n", ip).find("200 OK"), std::string::npos)
        << ip;
  }
  EXPECT_EQ(round_trip(12345, "GET / HTTP/1.0\r\n\r\n", "127.0.0.3"), "<<refused>>");
  EXPECT_EQ(wifi_manager_init(), 0);  // once per process: no second server

  ASSERT_EQ(wifi_reset_server(), 0);
  EXPECT_STREQ(wifi_manager_get_url(), "");
  EXPECT_NE(round_trip(12345, "GET / HTTP/1.0\r\n\r\n", "127.0.0.2").find("200 OK"),
            std::string::npos);
  ASSERT_EQ(wifi_url_init(), 0);
  EXPECT_STREQ(wifi_manager_get_url(), "http://127.0.0.2:12345");

  // The device moved to another address: the server follows before the text is shown.
  StandInAddress::set("127.0.0.3");
  ASSERT_EQ(wifi_url_init(), 0);
  EXPECT_STREQ(wifi_manager_get_url(), "http://127.0.0.3:12345");
  EXPECT_NE(round_trip(12345, "GET / HTTP/1.0\r\n\r\n", "127.0.0.3").find("200 OK"),
            std::string::npos);
  EXPECT_EQ(round_trip(12345, "GET / HTTP/1.0\r\n\r\n", "127.0.0.2"), "<<refused>>");
}

TEST_F(ManagerTest, UploadLandsInDocumentsAndIsToldOnTheMainThread) {
  Receiver screen;
  wifi_set_screen(&screen, &Receiver::deliver);
  screen.set = true;
  ASSERT_EQ(wifi_manager_init(), 0);
  wifi_manager_lock();
  const int32 listed = wifi_manager_get_count();  // earlier uploads of this process
  wifi_manager_unlock();
  const std::string clip = random_bytes(250000, 9);
  int posted_before = MainQueue::posted();
  ASSERT_TRUE(upload("clip.mp4", clip));
  main_.drain();
  EXPECT_EQ(read_file(sandbox_.documents() + "/clip.mp4"), clip);
  EXPECT_TRUE(fs::is_empty(sandbox_.staging()));
  wifi_manager_lock();
  ASSERT_EQ(wifi_manager_get_count(), listed + 1);
  WifiFileInfo *entry = wifi_manager_get_item_by_idx(0);
  EXPECT_EQ(entry->getTransState(), WIFI_DONE);
  EXPECT_EQ(entry->getTransProgress(), "100.0%");
  EXPECT_EQ(entry->getMovieName(), "clip");
  wifi_manager_unlock();
  EXPECT_EQ(UsageLog::count(), 1u);
  EXPECT_EQ(UsageLog::call(0), (std::pair<int32, int32>(888, 2)));
  EXPECT_EQ(list_.calls, 1);
  EXPECT_EQ(list_.last, WIFI_COMPLETE_NOTIFICATION);
  // One reload for every event (new, progress..., complete).
  int posts = MainQueue::posted() - posted_before;
  EXPECT_EQ(screen.calls, posts - 1);
  EXPECT_GE(screen.calls, 2);
  EXPECT_EQ(screen.last, WIFI_RELOAD_NOTIFICATION);
  EXPECT_FALSE(list_.off_main_thread || screen.off_main_thread);

  // Without a screen nothing is reloaded.
  wifi_set_screen(nullptr, nullptr);
  screen.set = false;
  ASSERT_TRUE(upload("second.mp4", "abc"));
  main_.drain();
  EXPECT_FALSE(screen.while_cleared);
  EXPECT_EQ(list_.calls, 2);
}

TEST_F(ManagerTest, CollisionsNeverReplace) {
  lumeo_test::VirtualClock clock(1000000);  // 1970-01-01 00:16:40
  const std::string date = "_副本_1970-01-01 00:16:40 +0000";
  ASSERT_EQ(wifi_manager_init(), 0);
  // 255 bytes whose second name must lose characters: whole ones, never part of one.
  const std::string long_name = "aaaa" + repeat("视", 82) + "b.mp4";
  const std::string long_ext = "a." + std::string(240, 'e');  // no stamp fits beside it
  struct Case {
    std::string name;
    std::vector<std::string> existing;
    std::string landed;  // "": no name fits, the upload is refused
  } cases[] = {
      {"a.mp4", {"a.mp4"}, "a" + date + ".mp4"},
      {"movie", {"movie"}, "movie" + date},
      {"b.tar.gz", {"b.tar.gz", "b" + date + ".tar.gz"}, "b" + date + "_2.tar.gz"},
      {"c.mp4", {"c.mp4", "c" + date + ".mp4", "c" + date + "_2.mp4"}, "c" + date + "_3.mp4"},
      {long_name, {long_name}, "aaaa" + repeat("视", 71) + date + ".mp4"},
      {long_name, {long_name, "aaaa" + repeat("视", 71) + date + ".mp4"},
       "aaaa" + repeat("视", 70) + date + "_2.mp4"},
      {long_ext, {long_ext}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string &n : documents()) fs::remove(sandbox_.documents() + "/" + n);
    for (const std::string &n : c.existing) {
      FILE *f = fopen((sandbox_.documents() + "/" + n).c_str(), "we");
      ASSERT_NE(f, nullptr);
      fputs(("old " + n).c_str(), f);
      fclose(f);
    }
    size_t usage_before = UsageLog::count();
    int told_before = list_.calls;
    const std::string status = upload_status(c.name, "new bytes");
    main_.drain();
    wifi_manager_lock();
    int32 state = wifi_manager_get_item_by_idx(0)->getTransState();
    wifi_manager_unlock();
    for (const std::string &n : c.existing) {
      EXPECT_EQ(read_file(sandbox_.documents() + "/" + n), "old " + n);
    }
    EXPECT_TRUE(fs::is_empty(sandbox_.staging()));
    if (!c.landed.empty()) {
      EXPECT_EQ(status, "200");
      EXPECT_LE(c.landed.size(), 255u);
      EXPECT_EQ(read_file(sandbox_.documents() + "/" + c.landed), "new bytes");
      EXPECT_EQ(documents().size(), c.existing.size() + 1);
      EXPECT_EQ(state, WIFI_DONE);
      EXPECT_EQ(UsageLog::count(), usage_before + 1);
      EXPECT_EQ(list_.calls, told_before + 1);
    } else {
      EXPECT_EQ(status, "500");  // never a 200 for a file that was not kept
      EXPECT_EQ(documents().size(), c.existing.size());
      EXPECT_EQ(state, WIFI_FAILED);
      EXPECT_EQ(UsageLog::count(), usage_before);
      EXPECT_EQ(list_.calls, told_before);
    }
  }
}

// Every 200 names a file kept in Documents, however many uploads of one name come in one second.
TEST_F(ManagerTest, EveryAcknowledgedUploadIsKept) {
  lumeo_test::VirtualClock clock(1000000);
  ASSERT_EQ(wifi_manager_init(), 0);
  std::vector<std::string> sent;
  for (int i = 0; i < 4; ++i) {
    sent.push_back("copy " + std::to_string(i));
    ASSERT_EQ(upload_status("dup.mp4", sent.back()), "200");
  }
  main_.drain();
  std::vector<std::string> kept;
  for (const std::string &n : documents()) kept.push_back(read_file(sandbox_.documents() + "/" + n));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, sent);
  EXPECT_TRUE(fs::is_empty(sandbox_.staging()));
}

// Progress events are dropped on their way to the manager, so every upload completes before the
// manager has heard of its progress: what a fast resume does whenever it finishes within a second.
int32 without_progress(t_hnf *info) {
  return info->type == UPLOAD_EVENT_PROGRESS ? 0 : wifi_func_callback_from_server(info);
}

// A raw upload cut off and resumed under a fresh id: each 200 leaves the whole file in Documents.
TEST_F(ManagerTest, ResumedUploadsReachDocuments) {
  ASSERT_EQ(wifi_manager_init(), 0);
  http_set_server_callback(&without_progress);
  const struct {
    const char *name;
    size_t size;
    size_t cut;
  } cases[] = {{"r1.mp4", 100000, 30000}, {"r2.mp4", 5000, 1}, {"r3.mp4", 3000000, 2500000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip = random_bytes(c.size, uint32_t(c.size));
    const std::string head = "POST /" + std::string(c.name) + " HTTP/1.0\r\nCookie: KEY=1\r\n";
    int fd = connect_to("127.0.0.1", 12345);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, head + "Content-Length: " + std::to_string(c.size) + "\r\n\r\n" +
                                 clip.substr(0, c.cut)));
    const std::string staged = sandbox_.staging() + "/" + c.name;
    ASSERT_TRUE(lumeo_test::eventually([&] {
      std::error_code ec;
      return fs::file_size(staged, ec) == c.cut;
    }));
    close(fd);
    // The cut is seen once the upload's entry has failed; until then a resume would be refused.
    ASSERT_TRUE(lumeo_test::eventually([&] {
      wifi_manager_lock();
      WifiFileInfo *e = wifi_manager_get_item_by_idx(0);
      bool failed = e && e->getTransState() == WIFI_FAILED;
      wifi_manager_unlock();
      return failed;
    }));
    const std::string range = "bytes " + std::to_string(c.cut) + "-" +
                              std::to_string(c.size - 1) + "/" + std::to_string(c.size);
    std::string reply = round_trip(12345, head + "Content-Range: " + range + "\r\nContent-Length: " +
                                              std::to_string(c.size - c.cut) + "\r\n\r\n" +
                                              clip.substr(c.cut));
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
    main_.drain();
    EXPECT_EQ(read_file(sandbox_.documents() + "/" + c.name), clip);
    EXPECT_TRUE(fs::is_empty(sandbox_.staging()));
    wifi_manager_lock();
    EXPECT_EQ(wifi_manager_get_item_by_idx(0)->getTransState(), WIFI_DONE);
    wifi_manager_unlock();
  }
}

// Others find waiting uploads through this path: it must name the folder the server stages into.
TEST_F(ManagerTest, UploadPathNamesTheServersStagingFolder) {
  ASSERT_EQ(wifi_manager_init(), 0);
  ASSERT_TRUE(upload("clip.mp4", "abc"));
  main_.drain();
  const std::string expected = sandbox_.staging() + "/";
  std::vector<char> room(expected.size() + 1, 'x');
  ASSERT_EQ(wifi_get_upload_path(room.data(), uint32(room.size())), 0);
  EXPECT_EQ(std::string(room.data()), expected);
  EXPECT_EQ(std::string(g_tarn_config.tempdir) + "/", expected);
  EXPECT_EQ(wifi_get_upload_path(room.data(), uint32(expected.size())), -1);  // no room for the NUL
  EXPECT_EQ(wifi_get_upload_path(nullptr, 4096), -1);
  wifi_set_documents_path(nullptr);
  EXPECT_EQ(wifi_get_upload_path(room.data(), uint32(room.size())), -1);
}

TEST(WifiFileInfoTest, Texts) {
  struct Case {
    const char *name;
    uint32 size;
    const char *info;
    const char *movie;
  } cases[] = {
      {"a.mp4", 999, "mp4_999B", "a"},
      {"a.b.mp4", 1500000, "mp4_1M", "a.b"},
      {"x.mp4", 3000000000u, "mp4_3G", "x"},
      {"noext", 1000, "???_1K", "noext"},
  };
  for (const Case &c : cases) {
    t_hnf hnf{};
    snprintf(hnf.file_name, sizeof(hnf.file_name), "%s", c.name);
    hnf.file_size = c.size;
    WifiFileInfo info(&hnf);
    EXPECT_EQ(info.getMovieInfo(), c.info);
    EXPECT_EQ(info.getMovieName(), c.movie);
    EXPECT_EQ(info.getTransState(), WIFI_TRANSFERRING);
  }
  t_hnf hnf{};
  hnf.file_size = 1000;
  hnf.recved_size = 333;
  EXPECT_EQ(WifiFileInfo(&hnf).getTransProgress(), "33.3%");
}

TEST(WifiCallbackTest, EventsForUnknownUploads) {
  EXPECT_EQ(wifi_func_callback_from_server(nullptr), -1);
  wifi_manager_lock();
  const int32 listed = wifi_manager_get_count();  // earlier uploads of this process
  wifi_manager_unlock();
  t_hnf hnf{};
  hnf.file_id = 4242;
  hnf.file_size = 100;
  // A progress event of an upload not listed lists it; a resume is listed at once.
  hnf.type = UPLOAD_EVENT_PROGRESS;
  hnf.recved_size = 40;
  EXPECT_EQ(wifi_func_callback_from_server(&hnf), 0);
  hnf.type = UPLOAD_EVENT_INTERRUPTED;
  EXPECT_EQ(wifi_func_callback_from_server(&hnf), 0);
  wifi_manager_lock();
  ASSERT_EQ(wifi_manager_get_count(), listed + 1);
  EXPECT_EQ(wifi_manager_get_item_by_idx(0)->getTransProgress(), "40.0%");
  EXPECT_EQ(wifi_manager_get_item_by_idx(0)->getTransState(), WIFI_FAILED);
  wifi_manager_unlock();
  hnf.file_id = 4243;
  hnf.type = UPLOAD_EVENT_RESUME;
  hnf.recved_size = 70;
  EXPECT_EQ(wifi_func_callback_from_server(&hnf), 0);
  wifi_manager_lock();
  ASSERT_EQ(wifi_manager_get_count(), listed + 2);
  EXPECT_EQ(wifi_manager_get_item_by_idx(0)->getTransProgress(), "70.0%");
  EXPECT_EQ(wifi_manager_get_item_by_idx(0)->getTransState(), WIFI_TRANSFERRING);
  wifi_manager_unlock();
}

// Anyone may plant a link or a pipe in the staging folder: only a regular file moves, and the
// upload is not acknowledged.
TEST(WifiCallbackTest, OnlyARegularFileMovesIntoDocuments) {
  Sandbox sandbox;
  const std::string outside = sandbox.root() + "/outside.mp4";
  FILE *f = fopen(outside.c_str(), "we");
  ASSERT_NE(f, nullptr);
  fputs("outside", f);
  fclose(f);
  ASSERT_EQ(symlink(outside.c_str(), (sandbox.staging() + "/link.mp4").c_str()), 0);
  ASSERT_EQ(mkfifo((sandbox.staging() + "/pipe.mp4").c_str(), 0600), 0);
  for (const char *name : {"link.mp4", "pipe.mp4"}) {
    SCOPED_TRACE(name);
    t_hnf hnf{};
    hnf.file_id = 6060;
    hnf.file_size = 7;
    hnf.recved_size = 7;
    hnf.type = UPLOAD_EVENT_COMPLETE;
    snprintf(hnf.file_name, sizeof(hnf.file_name), "%s", name);
    EXPECT_EQ(wifi_func_callback_from_server(&hnf), -1);
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox.documents() + "/" + name, ec)));
  }
  EXPECT_EQ(read_file(outside), "outside");
}

// Until start-up names the folders and the post, the manager starts no server and a finished
// upload it cannot place is shown as failed, with nothing posted anywhere.
TEST(WifiSeamsTest, UnsetFoldersAndPostAreHarmless) {
  ConfigGuard guard;
  wifi_set_documents_path(nullptr);
  wifi_set_bundle_path(nullptr);
  wifi_set_main_post(nullptr);
  EXPECT_EQ(wifi_func_init(), -1);
  EXPECT_EQ(g_tarn.thread_running, 0);
  lumeo_test::TempDir dir;
  wifi_set_documents_path(dir.path().c_str());
  EXPECT_EQ(wifi_func_init(), -1);  // the bundle is still missing
  EXPECT_EQ(g_tarn.thread_running, 0);
  wifi_set_documents_path(nullptr);

  t_hnf hnf{};
  hnf.file_id = 5151;
  hnf.file_size = 3;
  snprintf(hnf.file_name, sizeof(hnf.file_name), "late.mp4");
  hnf.type = UPLOAD_EVENT_NEW;
  EXPECT_EQ(wifi_func_callback_from_server(&hnf), 0);
  hnf.type = UPLOAD_EVENT_COMPLETE;
  EXPECT_EQ(wifi_func_callback_from_server(&hnf), -1);  // not kept: the server must not say 200
  wifi_manager_lock();
  ASSERT_GE(wifi_manager_get_count(), 1);
  EXPECT_EQ(wifi_manager_get_item_by_idx(0)->getTransState(), WIFI_FAILED);
  wifi_manager_unlock();
}

}  // namespace
