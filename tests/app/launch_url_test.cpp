// "lumeo URL": the argument is a network URL only by its leading scheme and only when it names no
// existing file; the request made there goes with the launch unchanged. A URL goes the URL play
// screen's road in the launched application (a VOD task of the engine fetching from nginx on
// loopback, a history entry, the play report), a file named like a URL still plays as that file,
// and an unknown scheme ends in the app's own dialog.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/shell/app_entry.h"
#include "app/shell/app_source.h"
#include "app/base/stat.h"
#include "app/data/user_property_list.h"
#include "player_support.h"
#include "support/nginx_server.h"
#include "support/player/reporter_double.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::current_module;
using lumeo_test::current_player;
using lumeo_test::pump_until;

struct SchemeCase {
  const char *text;
  bool network;
};

TEST(LaunchSource, OnlyALeadingNetworkSchemeMakesAUrl) {
  const SchemeCase cases[] = {
      {"http://h/a.mp4", true},   {"https://h/a", true},        {"ftp://h/a.avi", true},
      {"rtsp://h/s", true},       {"rtmp://h/live", true},      {"mms://h/s", true},
      {"HTTP://H/A.MP4", true},   {"file:///tmp/a.mp4", false}, {"foo://h/a.mp4", false},
      {"http:/h/a.mp4", false},   {"http//h/a.mp4", false},     {"./http://h/a.mp4", false},
      {"dir/http://h/a", false},  {"httpx://h/a", false},       {"", false},
      {"http", false},
  };
  for (const SchemeCase &c : cases) EXPECT_EQ(c.network, app_source_is_network_url(c.text) != 0) << c.text;
  EXPECT_FALSE(app_source_is_network_url(nullptr));
}

// The process's working folder for one scope.
class InFolder {
 public:
  explicit InFolder(const std::string &path) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~InFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

APP_PLAY_REQUEST request_of(const std::string &argument) {
  APP_PLAY_REQUEST request;
  EXPECT_EQ(SUCCESS, app_play_request_of_argument(argument.c_str(), &request)) << argument;
  return request;
}

struct RequestCase {
  const char *argument;
  bool network;
  const char *text;  // "." stands for the working folder
  const char *title;
};

TEST(LaunchSource, AnExistingFileIsAFileWhateverItsNameLooksLike) {
  lumeo_test::TempDir dir;
  dir.write("http:/h/clip.mp4", "x");
  dir.write("odd:/name.mp4", "x");
  InFolder in(dir.path());
  const std::string here = std::filesystem::current_path().string();
  const RequestCase cases[] = {
      {"http://h/clip.mp4", false, "./http://h/clip.mp4", "clip.mp4"},
      {"odd://name.mp4", false, "./odd://name.mp4", "name.mp4"},
      {"http://127.0.0.1:9/none.mp4", true, "http://127.0.0.1:9/none.mp4", ""},
      {"RTSP://h/live", true, "rtsp://h/live", ""},
      {"Http://127.0.0.1:9/A.mp4", true, "http://127.0.0.1:9/A.mp4", ""},
      // What file managers and launchers pass: a file URI, escaped, with or without "localhost".
      {"file:///m/a%20b%25.mp4", false, "/m/a b%.mp4", "a b%.mp4"},
      {"FILE://localhost/m/c.mp4", false, "/m/c.mp4", "c.mp4"},
      {"foo://h/a.mp4", false, "./foo://h/a.mp4", "a.mp4"},
      {"missing.mp4", false, "./missing.mp4", "missing.mp4"},
      {"/abs/a%41 b.mkv", false, "/abs/a%41 b.mkv", "a%41 b.mkv"},
  };
  for (const RequestCase &c : cases) {
    const APP_PLAY_REQUEST r = request_of(c.argument);
    std::string text = c.text;
    if (text[0] == '.') text = here + text.substr(1);
    EXPECT_EQ(c.network, media_source_is_network(&r.source) != 0) << c.argument;
    if (!c.network) EXPECT_EQ(MEDIA_SOURCE_FILE, r.source.kind) << c.argument;
    EXPECT_EQ(text, r.text) << c.argument;
    EXPECT_EQ(c.title, r.title) << c.argument;
  }
  APP_PLAY_REQUEST r;
  // Another machine's file, or a file URI naming no path, is no request.
  EXPECT_EQ(INVALID_ARGUMENT, app_play_request_of_argument("file://host/m/a.mp4", &r));
  EXPECT_EQ(INVALID_ARGUMENT, app_play_request_of_argument("file://", &r));
  EXPECT_EQ(INVALID_ARGUMENT, app_play_request_of_argument("", &r));
  EXPECT_EQ(INVALID_ARGUMENT, app_play_request_of_argument(nullptr, &r));
}

// A URL the system hands over: a file URL's escapes are decoded once, into the path it names.
TEST(LaunchSource, AHandedUrlIsDecodedOnlyForAFile) {
  const RequestCase cases[] = {
      {"file:///m/a%20b%25.mp4", false, "/m/a b%.mp4", "a b%.mp4"},
      {"http://h/a%20b.mp4", true, "http://h/a%20b.mp4", ""},
      {"file://localhost/m/a.mp4", false, "/m/a.mp4", "a.mp4"},
      {"HTTPS://h/A", true, "https://h/A", ""},
  };
  for (const RequestCase &c : cases) {
    APP_PLAY_REQUEST r;
    ASSERT_EQ(SUCCESS, app_play_request_of_url(c.argument, &r));
    EXPECT_EQ(c.network, media_source_is_network(&r.source) != 0) << c.argument;
    EXPECT_EQ(c.text, r.text) << c.argument;
    EXPECT_EQ(c.title, r.title) << c.argument;
  }
}

// The head bar's name of an address: its file's name, decoded, else its host; never a password.
TEST(LaunchSource, AnAddressIsShownByItsFileNameOrItsHost) {
  const struct {
    const char *url, *title;
  } cases[] = {
      {"http://127.0.0.1:8080/v/clip.mp4", "clip.mp4"},
      {"http://h/v/a%20b.mp4?x=1#t", "a b.mp4"},
      {"rtmp://127.0.0.1:1935/live/s", "s"},
      {"http://user:secret@h.example/", "h.example"},
      {"ftp://u:p@h:21", "h:21"},
      {"http://h?q=/a.mp4", "h"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(c.title, app_url_title(c.url)) << c.url;
  EXPECT_EQ("", app_url_title(nullptr));
}

class LaunchUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ALSOFT_DRIVERS", "null", 0);
    lumeo_test::clear_reported_actions();
  }
  void TearDown() override {
    if (current_module() == APP_MODULE_PLAYER) player_call_to_leave_final(current_player());
    lumeo_test::settle_core();
  }
  static bool playing() {
    PLAYER *p = current_player();
    return p != nullptr && p->play_window != nullptr && p->play_window->vrn_player != nullptr &&
           p->play_window->vrn_player->state == VRN_STATE_PLAYING;
  }
  static std::vector<std::string> url_history() {
    std::vector<std::string> urls;
    UserPropertyList::getAllURLs(USER_URL_HISTORY_FILE, &urls);
    return urls;
  }
  static size_t url_play_reports() {
    size_t n = 0;
    for (const auto &a : lumeo_test::reported_actions()) {
      if (a.subtype == STAT_SUBTYPE_SHELL && a.action == STAT_ACTION_URL_PLAY) ++n;
    }
    return n;
  }
  std::string clip(const std::string &name) {
    const std::string path = lumeo_test::media_clip(name);
    EXPECT_FALSE(path.empty()) << name;
    return path;
  }

  lumeo_test::AppScope app;
};

TEST_F(LaunchUrl, ANetworkUrlPlaysThroughTheEnginesVodTask) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  lumeo_test::NginxServer nginx;
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  std::filesystem::copy_file(clip("sync.mp4"), nginx.root() + "/clip.mp4");
  const std::string url = nginx.url("/clip.mp4");
  const APP_PLAY_REQUEST request = request_of(url);
  ASSERT_EQ(url, request.text);
  ASSERT_EQ(SUCCESS, app.launch(request)) << app.failure;
  PLAYER *p = current_player();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(APP_MODULE_PLAYER, current_module());
  EXPECT_EQ(PLAYER_SOURCE_FILE_OR_URL, p->source);
  EXPECT_NE(nullptr, p->buffer_bar) << "the online road";
  EXPECT_EQ(std::vector<std::string>{url}, url_history());
  EXPECT_EQ(1u, url_play_reports());
  pump_until([] { return playing() || app_common_msg_wnd_text() != nullptr; });
  ASSERT_TRUE(playing()) << lumeo_test::dialog_text();
  const std::vector<lumeo_test::NginxRequest> log = nginx.wait_requests(1);
  ASSERT_FALSE(log.empty());
  for (const auto &r : log) EXPECT_EQ(0u, r.request.find("GET /clip.mp4 ")) << r.request;
}

TEST_F(LaunchUrl, AFileNamedLikeAUrlPlaysAsThatFile) {
  lumeo_test::TempDir dir;
  std::filesystem::create_directories(dir.path() + "/http:/h");
  std::filesystem::copy_file(clip("sync.mp4"), dir.path() + "/http:/h/clip.mp4");
  APP_PLAY_REQUEST request;
  {
    InFolder in(dir.path());
    request = request_of("http://h/clip.mp4");
  }
  ASSERT_EQ(SUCCESS, app.launch(request)) << app.failure;
  PLAYER *p = current_player();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(nullptr, p->buffer_bar) << "a file's road";
  EXPECT_TRUE(url_history().empty());
  EXPECT_EQ(0u, url_play_reports());
  pump_until([] { return playing() || app_common_msg_wnd_text() != nullptr; });
  EXPECT_TRUE(playing()) << lumeo_test::dialog_text();
}

// A file named with a scheme and with "%"-escapes in its name reaches the engine as the path it is:
// the record made where the launch entered says file, and no escape is decoded on the way.
TEST_F(LaunchUrl, AFilesRecordAndPathReachTheEngineUnchanged) {
  lumeo_test::TempDir dir;
  std::filesystem::create_directories(dir.path() + "/http:/h");
  std::filesystem::copy_file(clip("sync.flv"), dir.path() + "/http:/h/a%2Fb%41.flv");
  APP_PLAY_REQUEST request;
  std::string path;
  {
    InFolder in(dir.path());
    request = request_of("http://h/a%2Fb%41.flv");
    path = std::filesystem::current_path().string() + "/http://h/a%2Fb%41.flv";  // the text as given, in full
  }
  ASSERT_EQ(SUCCESS, app.launch(request)) << app.failure;
  PLAYER *p = current_player();
  ASSERT_NE(nullptr, p);
  pump_until([] { return playing() || app_common_msg_wnd_text() != nullptr; });
  ASSERT_TRUE(playing()) << lumeo_test::dialog_text();
  EXPECT_EQ(MEDIA_SOURCE_FILE, p->path_source.kind);
  const DEC_OBJ_INFO *obj = oxa_obj_find(p->play_window->vrn_player->engine.load());
  ASSERT_NE(nullptr, obj);
  EXPECT_EQ(path, obj->url);
  EXPECT_EQ(MEDIA_SOURCE_FILE, obj->source.kind);
  EXPECT_EQ(0u, obj->source.body);
  EXPECT_STREQ("flv", obj->source.extension);
  EXPECT_EQ(MEDIA_CONTAINER_FLV, obj->source.container);
  EXPECT_EQ(0, obj->is_network);
}

TEST_F(LaunchUrl, AnUnknownSchemeEndsInTheAppsOwnDialog) {
  lumeo_test::TempDir dir;
  APP_PLAY_REQUEST request;
  {
    InFolder in(dir.path());
    request = request_of("foo://h/clip.mp4");
  }
  ASSERT_EQ(SUCCESS, app.launch(request)) << app.failure;
  pump_until([] { return app_common_msg_wnd_text() != nullptr; });
  EXPECT_EQ("打开文件失败:该文件类型不支持播放", lumeo_test::dialog_text());
  EXPECT_TRUE(url_history().empty());
  ASSERT_EQ(0, lumeo_test::press_dialog_button(0));
  EXPECT_EQ(APP_MODULE_MAIN, current_module());
}

}  // namespace
