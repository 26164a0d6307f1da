// The loading page's pictures on the launched application: the remote configuration comes from
// the loopback catalogue through the real shell, names the pictures fetched for the next run, and
// the runs after show them; a configured picture that is gone, broken or switched off falls back
// as the page's rules say.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/app_setting.h"
#include "catalogue/data/cache_names.h"
#include "catalogue/data/last_modify.h"
#include "catalogue/pages/page_loading.h"
#include "host/ui/window/host_display.h"
#include "platform/files/sd_file.h"
#include "start_fixture.h"
#include "support/draw_log.h"
#include "support/near_colour.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "ui/resource/resource_path.h"

namespace catalogue_start {
namespace {

// Runs the loading page several times in one process, as if the application were started anew each
// time, and checks what was drawn, which picture widgets exist and what the loopback server was
// asked. LoadingPictures makes the images and serves them under one modification date;
// LoadingStart enters the page and reads back screen, widgets, requests and cache files. The
// shell's settings, the cached files and their modification records carry over between runs.
// Downloads can outlast the page, so settle_fetches comes before a check on what they brought.
const char kStamp[] = "Thu, 03 Jan 2013 10:00:00 GMT";
constexpr SD_RECT kBuiltInGif{147, 306, 174, 333};
// Right and bottom follow from the GIF's size: 40 + 30 = 70 and 50 + 20 = 70, so they change
// together with config() and the size given to ffmpeg.
constexpr SD_RECT kConfiguredGif{40, 50, 70, 70};  // at the configured place, the GIF's own 30x20
constexpr uint32 kBuiltInBgColour = 0xFF183058u;  // tools/gen_bundle_images.py

bool same(const SD_RECT &a, const SD_RECT &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The name is appended without a separator, so the temporary path has to end in one; built_in
// relies on the same of the resource path.
std::string temp_file(const char *name) { return std::string(get_temporary_path()) + name; }
std::string built_in(const char *name) { return std::string(get_resource_path()) + "image/loading_wnd/" + name; }

void put_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string record_text(const char *name) {
  LAST_MODIFY_RECORD r{};
  return last_modify_get_modify_time((std::string("tmp/") + name).c_str(), &r) == SUCCESS ? r.last_modify : "<none>";
}

class LoadingPictures {
 public:
  // The server is held by reference and has to outlive this object. The backgrounds differ in
  // colour so that one pixel tells which was shown; the GIF lasts 0.2 s at 10 frames a second,
  // which makes two frames.
  explicit LoadingPictures(lumeo_test::HttpTestServer &server) : server_(server) {
    bg_ = make("bg.png", "-f lavfi -i color=c=0x804020:s=640x920 -frames:v 1");
    bg_640_ = make("bg640.png", "-f lavfi -i color=c=0x20a040:s=640x920 -frames:v 1");
    gif_ = make("buf.gif", "-f lavfi -i testsrc=s=30x20:d=0.2:r=10");
    server.put_file("/bg.png", bg_, kStamp);
    server.put_file("/bg640.png", bg_640_, kStamp);
    server.put_file("/buf.gif", gif_, kStamp);
  }
  // The configuration naming them: the 640 background outranks the plain one at scale 2.
  std::string config() const {
    return "<?xml version=\"1.0\"?><config><loading_min_timeout v=\"3\"/><loading_bg v=\"" + server_.url("/bg.png") +
           "\"/><loading_bg_640 v=\"" + server_.url("/bg640.png") + "\"/><loading_gif visible=\"1\" url=\"" +
           server_.url("/buf.gif") + "\" left=\"40\" top=\"50\"/></config>";
  }
  const std::string &bg_640() const { return bg_640_; }
  const std::string &gif() const { return gif_; }

 private:
  std::string make(const char *name, const std::string &input) {
    const std::string path = media_.file(name);
    EXPECT_EQ(0, lumeo_test::run_command("ffmpeg -v error -y " + input + " " + path));
    return lumeo_test::read_file(path);
  }
  lumeo_test::HttpTestServer &server_;
  lumeo_test::TempDir media_;
  std::string bg_, bg_640_, gif_;
};

class LoadingStart : public CatalogueStart {
 protected:
  PAGE_LOADING *page() const { return static_cast<PAGE_LOADING *>(scheduler->loading_page); }
  // The page's picture widgets, by their rectangles.
  std::vector<SD_RECT> pictures() const {
    // Every child of the page's window is taken, whatever its kind. The tests count on the GIF
    // being the only one, so a further child widget would change the sizes they assert.
    std::vector<SD_RECT> out;
    WIDGET *w = page()->window;
    for (LIST_NODE *n = get_first_sub_widget(w); n != get_end_sub_widget(w); n = LIST_NEXT(n)) {
      SD_RECT r{};
      get_widget_rect(static_cast<WIDGET *>(LIST_VALUE(n)), &r);
      out.push_back(r);
    }
    return out;
  }
  // A screen point in points, as 0xAARRGGBB.
  static uint32 pixel(int32 x, int32 y) {
    host_display_pass(nullptr);
    const SD_BITMAP *f = host_display_frame();
    uint32 p = 0;
    // The frame holds two pixels per point and four bytes per pixel: point (10, 100) is row 200,
    // byte 10 * 2 * 4 = 80 in it. Without a frame the result stays 0.
    if (f != nullptr) std::memcpy(&p, f->pixels + size_t(y * 2) * f->pitch + size_t(x * 2) * 4, 4);
    return p;
  }
  // Module 1 entered afresh, as at the next run.
  void enter_loading(lumeo_test::DrawLog &log) {
    // The old module is closed before the log is cleared, so that nothing drawn during the closing
    // is taken for this run's; the display pass then draws the new page.
    leave();
    log.clear();
    ASSERT_EQ(SUCCESS, lumeo_test::enter_module(APP_MODULE_LOADING, nullptr));
    ASSERT_NE(nullptr, page());
    host_display_pass(nullptr);
  }
  std::vector<HttpTestRequest> requests_for(const std::string &path) const {
    // Targets are compared whole, query included, and requests add up over the test: back() is the
    // latest one, and a count covers the runs so far.
    std::vector<HttpTestRequest> out;
    for (const HttpTestRequest &r : server.requests()) {
      if (r.target == path) out.push_back(r);
    }
    return out;
  }
  size_t asked(const std::string &path) const { return requests_for(path).size(); }
  // The cached pictures and their record files.
  static std::vector<std::string> cached_bytes() {
    // Four entries, each picture followed by its modification record, so two snapshots are equal
    // only if neither kind of file changed.
    std::vector<std::string> out;
    for (const char *name : {PAGE_LOADING_BG_FILE, PAGE_LOADING_GIF_FILE}) {
      out.push_back(lumeo_test::read_file(temp_file(name)));
      out.push_back(lumeo_test::read_file(std::string(get_home_path()) + "tmp/" + name + MOVIE_DATA_MODIFY_SUFFIX));
    }
    return out;
  }
};

TEST_F(LoadingStart, TheConfigurationComesFirstItsPicturesNextAndTheRunAfterShowsThem) {
  LoadingPictures files(server);
  server.put_file("/app_config.xml", files.config(), kStamp);
  APP_SETTING *setting = nullptr;
  ASSERT_EQ(SUCCESS, app_module_get_setting(&setting));
  lumeo_test::DrawLog log;

  // First run: nothing configured yet, the built-ins; the configuration is fetched meanwhile.
  enter_loading(log);
  EXPECT_NE(nullptr, log.last_picture(built_in(PAGE_LOADING_BG_FILE))) << log.dump();
  EXPECT_TRUE(lumeo_test::near_colour(pixel(10, 100), kBuiltInBgColour)) << std::hex << pixel(10, 100);
  ASSERT_EQ(1u, pictures().size());
  EXPECT_TRUE(same(kBuiltInGif, pictures()[0]));
  host_advance(2000);
  EXPECT_EQ(APP_MODULE_MAIN, current()) << "the built-in minimum";
  // The main window is up, but fetches the page began can still be under way; counting requests
  // before they end would be too early.
  settle_fetches();
  EXPECT_EQ(1u, asked("/app_config.xml"));
  EXPECT_EQ(3, get_load_min_timeout(setting));
  EXPECT_STREQ(server.url("/bg640.png").c_str(), get_loading_bg_url(setting)) << "the 640 background at scale 2";
  EXPECT_EQ(0u, asked("/bg640.png") + asked("/buf.gif")) << "the pictures wait for a run that knows them";

  // Second run: the URLs are known, nothing is cached: still the built-ins, both pictures fetched.
  enter_loading(log);
  EXPECT_NE(nullptr, log.last_picture(built_in(PAGE_LOADING_BG_FILE)));
  ASSERT_EQ(1u, pictures().size());
  EXPECT_TRUE(same(kBuiltInGif, pictures()[0]));
  // The configured 3 seconds replace the built-in 2: at 2999 ms the page still stands, at 3000 it
  // hands over.
  host_advance(2999);
  EXPECT_EQ(APP_MODULE_LOADING, current());
  host_advance(1);
  EXPECT_EQ(APP_MODULE_MAIN, current()) << "the configured minimum";
  settle_fetches();
  EXPECT_TRUE(files.bg_640() == lumeo_test::read_file(temp_file(PAGE_LOADING_BG_FILE)));
  EXPECT_TRUE(files.gif() == lumeo_test::read_file(temp_file(PAGE_LOADING_GIF_FILE)));
  EXPECT_EQ(kStamp, record_text(PAGE_LOADING_BG_FILE));
  EXPECT_EQ(kStamp, record_text(PAGE_LOADING_GIF_FILE));
  EXPECT_EQ(0u, asked("/bg.png"));

  // Third run: the fetched background and the GIF at its place in its own size, no built-in GIF.
  enter_loading(log);
  EXPECT_NE(nullptr, log.last_picture(temp_file(PAGE_LOADING_BG_FILE))) << log.dump();
  EXPECT_EQ(nullptr, log.last_picture(built_in(PAGE_LOADING_BG_FILE)));
  EXPECT_TRUE(lumeo_test::near_colour(pixel(10, 300), 0xFF20A040u)) << std::hex << pixel(10, 300);
  ASSERT_EQ(1u, pictures().size());
  EXPECT_TRUE(same(kConfiguredGif, pictures()[0]));
  // Asked again conditionally: the 304s leave pictures and records byte for byte.
  const std::vector<std::string> before = cached_bytes();
  settle_fetches();
  for (const char *path : {"/bg640.png", "/buf.gif", "/app_config.xml"}) {
    const std::vector<HttpTestRequest> asks = requests_for(path);
    ASSERT_FALSE(asks.empty()) << path;
    EXPECT_EQ(kStamp, asks.back().header("If-Modified-Since")) << path;
  }
  EXPECT_TRUE(before == cached_bytes());
}

// Settings are written directly, and no configuration document is put on the server. One run fills
// the cache; then each case spoils one thing, enters the page and puts everything back.
TEST_F(LoadingStart, ConfiguredPicturesGoneBrokenOrSwitchedOffFallBack) {
  LoadingPictures files(server);
  APP_SETTING *setting = nullptr;
  ASSERT_EQ(SUCCESS, app_module_get_setting(&setting));
  ASSERT_EQ(SUCCESS, set_loading_bg_url(setting, server.url("/bg640.png").c_str()));
  ASSERT_EQ(SUCCESS, set_loading_gif_url(setting, server.url("/buf.gif").c_str()));
  setting->loading_gif_left = 40;
  setting->loading_gif_top = 50;
  lumeo_test::DrawLog log;
  enter_loading(log);
  leave();
  settle_fetches();
  ASSERT_EQ(kStamp, record_text(PAGE_LOADING_BG_FILE));
  ASSERT_EQ(kStamp, record_text(PAGE_LOADING_GIF_FILE));

  const std::string bg = temp_file(PAGE_LOADING_BG_FILE), gif = temp_file(PAGE_LOADING_GIF_FILE);
  // Copied into a string, because one case empties the settings' own buffer and the address is
  // needed afterwards.
  const std::string kept_url = get_loading_bg_url(setting);
  // The expected GIFs follow the background: with the built-in background comes the built-in GIF,
  // while a configured background without a usable GIF shows none, hence the empty list. A null
  // fetched_again leaves the form of the request unchecked.
  const struct {
    const char *what;
    std::function<void()> change;
    bool configured_bg;
    std::vector<SD_RECT> gifs;
    const char *fetched_again;  // a picture gone is asked for whole, not on condition
  } cases[] = {
      {"background gone", [&] { sd_delete_file(bg.c_str()); }, false, {kBuiltInGif}, "/bg640.png"},
      {"background no picture", [&] { put_file(bg, "not a picture"); }, false, {kBuiltInGif}, nullptr},
      {"background no longer named", [&] { setting->loading_bg_url[0] = '\0'; }, false, {kBuiltInGif}, nullptr},
      {"GIF switched off", [&] { setting->loading_gif_visible = 0; }, true, {}, nullptr},
      {"GIF gone", [&] { sd_delete_file(gif.c_str()); }, true, {}, "/buf.gif"},
      {"GIF no longer named", [&] { setting->loading_gif_url[0] = '\0'; }, true, {}, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    // Counted before the run, so the later comparison proves that the case asked the server for
    // something, even where no path is named.
    const size_t asked_before = server.request_count();
    enter_loading(log);
    const std::string shown = c.configured_bg ? bg : built_in(PAGE_LOADING_BG_FILE);
    EXPECT_NE(nullptr, log.last_picture(shown)) << log.dump();
    // Works both ways: a fallback case fails if the configured green, 0x20A040, is still seen.
    EXPECT_EQ(c.configured_bg, lumeo_test::near_colour(pixel(10, 300), 0xFF20A040u)) << std::hex << pixel(10, 300);
    const std::vector<SD_RECT> got = pictures();
    ASSERT_EQ(c.gifs.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same(c.gifs[i], got[i])) << i;
    leave();
    settle_fetches();
    if (c.fetched_again != nullptr) {
      const std::vector<HttpTestRequest> asks = requests_for(c.fetched_again);
      ASSERT_FALSE(asks.empty());
      EXPECT_FALSE(asks.back().has_header("If-Modified-Since"));
    }
    EXPECT_LT(asked_before, server.request_count());
    // Back to both pictures cached and named for the next case.
    put_file(bg, files.bg_640());
    put_file(gif, files.gif());
    ASSERT_EQ(SUCCESS, set_loading_bg_url(setting, kept_url.c_str()));
    ASSERT_EQ(SUCCESS, set_loading_gif_url(setting, server.url("/buf.gif").c_str()));
    setting->loading_gif_visible = 1;
  }
}

}  // namespace
}  // namespace catalogue_start
