// The loading page in virtual time: the pictures it shows (built-in or fetched on an earlier run),
// its switch to the main window after the minimum time, and the fetches of the next run's
// pictures from a loopback server, which keep the cached picture and its record as they were
// whenever the fetch fails.
#include "catalogue/pages/page_loading.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../home_paths.h"
#include "../mini_http_jobs.h"
#include "catalogue/data/last_modify.h"
#include "catalogue/data/movie_data_fetch.h"
#include "host/core/host_loop.h"
#include "page_fixture.h"
#include "platform/files/sd_file.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/tree_task_manager.h"
#include "ui/widgets/image.h"

namespace {

using lumeo_test::HttpTestReply;

const char kModified[] = "Thu, 03 Jan 2013 10:00:00 GMT";

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A download binding whose jobs the test ends by hand, as the task manager's thread would.
class ManualFetch {
 public:
  struct Fetch {
    std::string file_name;
    void *user_data;
    const MOVIE_DATA_FETCH_REPORTS *reports;
  };
  ManualFetch() {
    current_ = this;
    MOVIE_DATA_FETCH_CALLS calls{get_file, [](uint32) { return int32(0); }};
    movie_data_bind_fetch_calls(&calls);
  }
  ~ManualFetch() {
    movie_data_bind_fetch_calls(nullptr);
    current_ = nullptr;
  }
  std::vector<Fetch> fetches;

 private:
  static int32 get_file(const MOVIE_DATA_FETCH *f, uint32 *id) {
    current_->fetches.push_back({f->file_name, f->user_data, f->reports});
    *id = uint32(current_->fetches.size());
    return 0;
  }
  static inline ManualFetch *current_ = nullptr;
};

struct Child {
  SD_RECT rect;
  int32 type;
};

class LoadingPage : public pages_test::PageFixture {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    ASSERT_EQ(lumeo_test::start_tree_task_manager(paths.home()), 0);
    ASSERT_EQ(sd_ensure_path_exist(paths.tmp().c_str()), 0);
    http = std::make_unique<catalogue_test::MiniHttpJobs>();
    shell.module = 1;
  }
  void TearDown() override {
    close_page();
    ASSERT_TRUE(lumeo_test::eventually([] {
      host_run_pass(FALSE, nullptr);
      return page_loading_receiver() == nullptr;
    })) << "the receiver goes once its events came";
    http.reset();
    lumeo_test::stop_tree_task_manager();
    PageFixture::TearDown();
  }
  PAGE_LOADING *open_page() {
    close_page();
    void *object = nullptr;
    EXPECT_EQ(page_loading_create(&object), 0);
    EXPECT_EQ(page_loading_init(object), 0);
    EXPECT_EQ(page_loading_activate(object), 0);
    page = static_cast<PAGE_LOADING *>(object);
    return page;
  }
  // As the scheduler leaves and frees module 1.
  void close_page() {
    if (page == nullptr) return;
    page_loading_inactivate(page);
    page_loading_uninit(page);
    page_loading_destroy(page);
    page = nullptr;
  }
  std::vector<Child> children() const {
    std::vector<Child> out;
    for (LIST_NODE *n = get_first_sub_widget(page->window); n != get_end_sub_widget(page->window); n = LIST_NEXT(n)) {
      WIDGET *w = static_cast<WIDGET *>(LIST_VALUE(n));
      Child c{};
      get_widget_rect(w, &c.rect);
      c.type = get_widget_type(w);
      out.push_back(c);
    }
    return out;
  }
  // Serves a flat-coloured PNG and a small GIF, made by ffmpeg.
  void serve_pictures(const std::string &colour, int gif_w, int gif_h) {
    const std::string png = media.file("bg.png"), gif = media.file("buf.gif");
    ASSERT_EQ(lumeo_test::run_command("ffmpeg -v error -y -f lavfi -i color=c=" + colour +
                                      ":s=640x920 -frames:v 1 " + png),
              0);
    ASSERT_EQ(lumeo_test::run_command("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::to_string(gif_w) + "x" +
                                      std::to_string(gif_h) + ":d=0.2:r=10 " + gif),
              0);
    bg_bytes = read_file(png);
    gif_bytes = read_file(gif);
    server.put_file("/bg.png", bg_bytes, kModified);
    server.put_file("/buf.gif", gif_bytes, kModified);
    shell.setting.bg_url = server.url("/bg.png");
    shell.setting.gif_url = server.url("/buf.gif");
  }
  std::string cached(const char *name) const { return paths.tmp() + name; }
  std::string record_file(const char *name) const { return paths.home() + "tmp/" + name + ".modify.dat"; }
  bool no_fetch_names_left() const {
    for (const char *name : {PAGE_LOADING_BG_FILE, PAGE_LOADING_GIF_FILE}) {
      if (sd_file_exist((cached(name) + PAGE_LOADING_FETCH_SUFFIX).c_str())) return false;
    }
    return true;
  }
  void settle() {
    ASSERT_TRUE(http->settle());
    ASSERT_TRUE(lumeo_test::eventually([] {
      host_run_pass(FALSE, nullptr);
      return page_loading_receiver() == nullptr;
    }));
  }
  uint32 pixel(int32 x_pt, int32 y_pt) const { return host.px(2 * x_pt, 2 * y_pt); }


  catalogue_test::HomePaths paths;
  lumeo_test::TempDir media;
  std::unique_ptr<catalogue_test::MiniHttpJobs> http;
  PAGE_LOADING *page = nullptr;
  std::string bg_bytes, gif_bytes;
};

constexpr SD_RECT kBuiltInGif{147, 306, 174, 333};

bool same(const SD_RECT &a, const SD_RECT &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(LoadingPage, WithoutConfigurationTheBuiltInsShowForTwoSeconds) {
  open_page();
  ASSERT_NE(page->window, nullptr);
  EXPECT_EQ(get_widget_id(page->window), PAGE_LOADING_WINDOW_ID);
  EXPECT_TRUE(is_widget_visible(page->window));
  EXPECT_EQ(shell.title_bar, std::vector<int32>{1});
  EXPECT_NE(get_widget_data(page->window), nullptr) << "the built-in background";
  const std::vector<Child> kids = children();
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_TRUE(same(kids[0].rect, kBuiltInGif));
  EXPECT_EQ(pixel(10, 100), 0xFF183058u) << "the built-in background's colour";
  EXPECT_EQ(shell.config_receivers.size(), 1u);
  EXPECT_EQ(server.request_count(), 0u) << "no picture is asked for without a URL";

  host_advance(1999);
  EXPECT_TRUE(shell.switches.empty());
  host_advance(1);
  ASSERT_EQ(shell.switches.size(), 1u);
  EXPECT_EQ(shell.switches[0].to, 2);
  EXPECT_EQ(shell.switches[0].from, 1);
  EXPECT_EQ(shell.switches[0].return_to, 2);
  // The minimum timer went with its first tick; the 22222 one only goes at 5 s.
  host_advance(10000);
  EXPECT_EQ(shell.switches.size(), 1u);
  EXPECT_TRUE(is_widget_visible(page->window)) << "the 22222 timer does nothing more";
  close_page();
}

TEST_F(LoadingPage, ConfiguredPicturesAreFetchedForTheNextRun) {
  serve_pictures("0x804020", 30, 20);
  shell.setting.min_timeout = 3;
  shell.setting.gif_left = 40;
  shell.setting.gif_top = 50;
  // The clock jumps the minimum's three seconds while the fetches are on the wire: they are let
  // come only once both requests are in, so no connect or send is timed out by the jump.
  server.hold_replies(true);
  open_page();
  EXPECT_TRUE(same(children().at(0).rect, kBuiltInGif)) << "nothing cached yet: the built-ins";
  ASSERT_TRUE(lumeo_test::eventually([&] { return server.in_flight() == 2; }));
  host_advance(2999);
  EXPECT_TRUE(shell.switches.empty());
  host_advance(1);
  EXPECT_EQ(shell.switches.size(), 1u) << "the configured minimum";
  server.hold_replies(false);
  settle();
  EXPECT_EQ(read_file(cached(PAGE_LOADING_BG_FILE)), bg_bytes);
  EXPECT_EQ(read_file(cached(PAGE_LOADING_GIF_FILE)), gif_bytes);
  for (const char *name : {PAGE_LOADING_BG_FILE, PAGE_LOADING_GIF_FILE}) {
    LAST_MODIFY_RECORD r{};
    ASSERT_EQ(last_modify_get_modify_time((std::string("tmp/") + name).c_str(), &r), 0) << name;
    EXPECT_STREQ(r.last_modify, kModified) << name;
  }
  EXPECT_TRUE(no_fetch_names_left());

  // The next run shows them: the GIF in its own size at its place, no built-in GIF.
  open_page();
  const std::vector<Child> kids = children();
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_TRUE(same(kids[0].rect, SD_RECT{40, 50, 70, 70}));
  EXPECT_TRUE(pages_test::near_colour(pixel(10, 300), 0xFF804020u)) << std::hex << pixel(10, 300) << " is not the fetched background";
  // Asked again conditionally: 304 leaves files and records byte for byte.
  const std::string bg_record = read_file(record_file(PAGE_LOADING_BG_FILE));
  const std::string gif_record = read_file(record_file(PAGE_LOADING_GIF_FILE));
  settle();
  EXPECT_EQ(server.requests().back().header("If-Modified-Since"), kModified);
  EXPECT_EQ(read_file(cached(PAGE_LOADING_BG_FILE)), bg_bytes);
  EXPECT_EQ(read_file(record_file(PAGE_LOADING_BG_FILE)), bg_record);
  EXPECT_EQ(read_file(record_file(PAGE_LOADING_GIF_FILE)), gif_record);

  // An invisible GIF is not shown, nor the built-in one beside a configured background.
  shell.setting.gif_visible = 0;
  open_page();
  EXPECT_TRUE(children().empty());
  settle();
}

TEST_F(LoadingPage, AFailedFetchKeepsThePictureAndItsRecord) {
  serve_pictures("0x204080", 16, 16);
  open_page();
  settle();
  const std::string bg_record = read_file(record_file(PAGE_LOADING_BG_FILE));
  ASSERT_FALSE(bg_record.empty());
  const int closed = lumeo_test::pick_free_port();
  const struct {
    const char *what;
    HttpTestReply reply;
    bool refused;
  } cases[] = {
      {"404 with a page", HttpTestReply::status(404, "Content-Type: text/html\r\n", "<html>not here</html>"), false},
      {"500", HttpTestReply::status(500, "", "oops"), false},
      {"refused", HttpTestReply{}, true},
  };
  for (const auto &c : cases) {
    if (c.refused) {
      shell.setting.bg_url = "http://127.0.0.1:" + std::to_string(closed) + "/bg.png";
    } else {
      shell.setting.bg_url = server.url("/bg.png");
      server.script_for("/bg.png", c.reply);
    }
    shell.setting.gif_url.clear();
    open_page();
    settle();
    EXPECT_EQ(read_file(cached(PAGE_LOADING_BG_FILE)), bg_bytes) << c.what;
    EXPECT_EQ(read_file(record_file(PAGE_LOADING_BG_FILE)), bg_record) << c.what;
    EXPECT_TRUE(no_fetch_names_left()) << c.what;
  }
  // A transfer that breaks after a 200 header: the job ends with an error and part of a body.
  http.reset();
  ManualFetch manual;
  shell.setting.bg_url = server.url("/bg.png");
  open_page();
  ASSERT_EQ(manual.fetches.size(), 1u);
  const ManualFetch::Fetch f = manual.fetches[0];
  paths.write(std::string("tmp/") + f.file_name, "\x89PNG cut");
  std::thread job([&] {
    movie_data_fetch_report_header(f.reports, f.user_data, 200, nullptr, "Fri, 04 Jan 2013 10:00:00 GMT");
    movie_data_fetch_report_finished(f.reports, f.user_data, 9217);
  });
  job.join();
  ASSERT_TRUE(lumeo_test::eventually([] {
    host_run_pass(FALSE, nullptr);
    return page_loading_receiver() == nullptr;
  }));
  EXPECT_EQ(read_file(cached(PAGE_LOADING_BG_FILE)), bg_bytes);
  EXPECT_EQ(read_file(record_file(PAGE_LOADING_BG_FILE)), bg_record);
  EXPECT_TRUE(no_fetch_names_left());
}

TEST_F(LoadingPage, RefusalsAndBadInputs) {
  EXPECT_EQ(page_loading_create(nullptr), -1);
  EXPECT_EQ(page_loading_init(nullptr), -1);
  EXPECT_EQ(page_loading_activate(nullptr), -1);
  EXPECT_EQ(page_loading_inactivate(nullptr), -1);
  EXPECT_EQ(page_loading_uninit(nullptr), -1);
  EXPECT_EQ(page_loading_destroy(nullptr), 0);
  const SD_RECT empty{0, 0, 0, 0};
  WIDGET *receiver = create_widget(0, nullptr, &empty, 0, 0, 256);
  EXPECT_EQ(paeg_loading_update(receiver, nullptr, PAGE_LOADING_BG_FILE), -1);
  EXPECT_EQ(paeg_loading_update(receiver, "", PAGE_LOADING_BG_FILE), -1);
  destroy_widget(receiver);
  // A configured picture that is missing, or is no picture, falls back on the built-ins.
  shell.setting.bg_url = server.url("/none.png");
  paths.write("tmp/main_enter_loading_wnd_bg.png", "not a picture");
  open_page();
  EXPECT_TRUE(same(children().at(0).rect, kBuiltInGif));
  EXPECT_EQ(pixel(10, 100), 0xFF183058u);
  settle();
  EXPECT_EQ(read_file(cached(PAGE_LOADING_BG_FILE)), "not a picture") << "a 404 replaces nothing";
}

}  // namespace
