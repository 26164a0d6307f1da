// The local-videos window on the real local module and task manager (a scripted engine), headless
// at 320x480 with the repository's bundle: the empty list, the header line's texts, the cells'
// progress bars and icons, taps that pause, resume and play, delete mode and the return button.
// One poster comes over the real engine's small HTTP jobs from a loopback server; one cell is
// checked at the double scale with the bundle's 2x pictures.
#include "catalogue/local/local_wnd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/data/movie_data_internal.h"
#include "catalogue/local/size_text.h"
#include "engine/ec_interface.h"
#include "host/ui/window/host_touch.h"
#include "../bundle_picture.h"
#include "../client_fixture.h"
#include "catalogue_over_http.h"
#include "local_fixture.h"
#include "support/download_parts.h"
#include "support/draw_log.h"
#include "support/fault_table.h"
#include "support/near_colour.h"
#include "support/media_maker.h"
#include "support/resource_fixture.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/resource/resource_path.h"
#include "ui/widgets/listview.h"
#include "ui/window/window.h"

namespace {

using local_test::LocalFixture;
using local_test::engine_report;
using lumeo_test::FakeEngine;

// What the window asked of the shell beyond the recording double's rows.
struct ShellLog {
  static inline std::vector<std::string> calls;
  static inline std::map<std::pair<int32, int32>, int32> local_positions;
  static inline std::map<std::string, int32> wifi_positions;
  struct Play {
    int32 to, from, back, source, key;
    std::string first, second;
  };
  static inline std::vector<Play> plays;
  static inline int history = 0, user = 0;
  static inline CATALOGUE_USER_CALLBACK listener = nullptr;
  static inline void *listener_data = nullptr;

  static void install() {
    calls.clear();
    local_positions.clear();
    wifi_positions.clear();
    plays.clear();
    listener = nullptr;
    CATALOGUE_SHELL_CALLS c = *catalogue_get_shell_calls();
    c.app_module_scheduler_switch = [](void *, int32 to, int32 from, const void *, void *param, int32, int32 back) {
      const auto *p = static_cast<const PLAYER_PARAM *>(param);
      Play play{to, from, back, p->source, 0, "", ""};
      if (p->source == PLAYER_SOURCE_DOWNLOAD) {
        play.key = p->data.download.task_key;
        play.first = p->data.download.name;
      } else {
        play.first = p->data.file.path;
        play.second = p->data.file.name;
      }
      plays.push_back(play);
      return 0;
    };
    c.app_module_scheduler_close = [](void *, int32 module, int32 free_it) {
      calls.push_back("close " + std::to_string(module) + " " + std::to_string(free_it));
      return 0;
    };
    c.app_module_get_history = [](void **out) {
      *out = &history;
      return 0;
    };
    c.history_get_local_record = [](void *, int32 movie, int32 episode, HISTORY_LOCAL_RECORD *out) {
      auto it = local_positions.find({movie, episode});
      if (it == local_positions.end()) return -1;
      *out = HISTORY_LOCAL_RECORD{movie, episode, 0, it->second, 1};
      return 0;
    };
    c.history_remove_local_record = [](void *, int32 movie, int32 episode) {
      calls.push_back("remove local " + std::to_string(movie) + " " + std::to_string(episode));
      return 0;
    };
    c.history_get_wifi_movie_record = [](void *, const char *path, HISTORY_WIFI_RECORD *out) {
      auto it = wifi_positions.find(path);
      if (it == wifi_positions.end()) return -1;
      out->position_s = it->second;
      return 0;
    };
    c.history_remove_wifi_movie_record = [](void *, const char *path) {
      calls.push_back(std::string("remove wifi ") + path);
      return 0;
    };
    c.app_module_get_user = [](void **out) {
      *out = &user;
      return 0;
    };
    c.user_register_status_change_callback_func = [](void *, CATALOGUE_USER_CALLBACK cb, void *data) {
      calls.push_back("+login");
      listener = cb;
      listener_data = data;
      return 0;
    };
    c.user_unregister_status_change_callback_func = [](void *, CATALOGUE_USER_CALLBACK cb, void *) {
      calls.push_back("-login");
      if (listener == cb) listener = nullptr;
      return 0;
    };
    c.user_auto_login_scheduler = [](void *u) {
      calls.push_back("auto login");
      if (listener != nullptr) listener(u, listener_data);
      return 0;
    };
    catalogue_set_shell_calls(&c);
  }
};

// Screen points of the first cell's top left: the window at 20, the body at 44, the list at 36.
constexpr int32 kCellTop = 20 + 44 + 36;
constexpr int32 kCellHeight = 85;

// The entry states' icons, by the names of their pictures (local_wnd/state_<name>.png).
const char *const kStateIcons[] = {"waiting", "downloading", "pause", "finished", "failed"};
// The progress bar's pieces in points of a cell: the left cap, the tiled centre, the right cap.
constexpr int32 kBarLeft = 75, kBarCentre = 80, kBarRight = 246, kBarTop = 45;

// A table rectangle moved right, as delete mode moves a cell's rows.
SD_RECT moved(SD_RECT r, int32 by) {
  r.left += by;
  r.right += by;
  return r;
}
bool same(const SD_RECT &a, const SD_RECT &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The entry drawing `text` among these, or nullptr.
const lumeo_test::DrawEntry *drawn_text(const std::vector<lumeo_test::DrawEntry> &entries, const std::string &text) {
  for (const lumeo_test::DrawEntry &e : entries) {
    if (e.text == text) return &e;
  }
  return nullptr;
}

class LocalWindow : public LocalFixture {
 protected:
  explicit LocalWindow(int32 scale = 1) : LocalFixture("5.1", scale), scale_(scale) {}
  void SetUp() override {
    LocalFixture::SetUp();
    local_set_wnd_calls(nullptr);
    const SD_SIZE screen{320, 480};
    local_init_table(&screen);
    bundle_ = std::string(host_bundle_path()) + (scale_ == 2 ? "/Resource/640/" : "/Resource/");
    saved_resource_ = g_ui_resource;
    g_ui_resource = bundle_.data();
    ASSERT_EQ(0, catalogue_load_resource_file("common_res.xml"));
    ShellLog::install();
    shell.module = 4;
  }
  void TearDown() override {
    drop_module();
    catalogue_release_resource_group("common");
    g_ui_resource = saved_resource_;
    LocalFixture::TearDown();
  }
  void start() {
    start_task_manager();
    make_module();
  }
  void open(int32 value = 1) {
    ASSERT_EQ(0, local_activate(holder, &value));
    settle();
  }
  void settle() { host_run_until_idle(nullptr); }
  LOCAL_MODULE *m() const { return module(); }
  WIDGET *head() const { return get_sub_widget_by_id(m()->window, LOCAL_WND_HEAD_ID); }
  WIDGET *body() const { return get_sub_widget_by_id(m()->window, LOCAL_WND_BODY_ID); }
  WIDGET *delete_mode_button() const { return get_sub_widget_by_id(head(), LOCAL_WND_DELETE_MODE_ID); }
  WIDGET *wifi_button() const {
    return get_sub_widget_by_id(get_sub_widget_by_id(m()->window, LOCAL_WND_TAIL_ID), LOCAL_WND_WIFI_ID);
  }
  WIDGET *cell(int32 row) const { return listviewex_get_cell(m()->list_view, row, 0); }
  LOCAL_CELL_DATA *data(int32 row) const { return static_cast<LOCAL_CELL_DATA *>(get_widget_data(cell(row))); }
  int32 rows() const { return listviewex_get_row_num(m()->list_view); }
  // A tap a second after the last, so that two never make a double tap.
  void tap(int32 x, int32 y) {
    host_advance(1000);
    host_touch_reset();
    ASSERT_EQ(0, host_touch_tap(float(x), float(y)));
    settle();
  }
  void tap_row(int32 row, int32 x = 160, int32 y = 60) { tap(x, kCellTop + row * kCellHeight + y); }
  uint32 px(int32 x, int32 y) {
    settle();
    return host.px(x, y);
  }
  // The screen's pixel at a point.
  uint32 pt(int32 x, int32 y) { return px(x * scale_, y * scale_); }
  // The screen as it stands, pixel by pixel.
  catalogue_test::ScreenPixel screen() {
    settle();
    return catalogue_test::display_pixels();
  }
  // Whether the screen shows the bundle's picture local_wnd/<name>.png whole, its top left at a
  // point.
  ::testing::AssertionResult shows(const std::string &name, int32 x, int32 y) {
    const catalogue_test::BundlePicture picture("local_wnd/" + name + ".png", scale_);
    return picture.shown_at(screen(), x * scale_, y * scale_);
  }
  // The state icons shown whole over cell `row`'s state row, by name; "" for none.
  std::string shown_state(int32 row) {
    const SD_RECT &r = local_get_table()[LOCAL_ROW_STATE];
    std::string seen;
    for (const char *name : kStateIcons) {
      if (!shows(std::string("state_") + name, r.left, kCellTop + row * kCellHeight + r.top)) continue;
      seen += (seen.empty() ? "" : " ") + std::string(name);
    }
    return seen;
  }
  // Whether the first cell's progress bar shows, at point x on a row 3 points into the bar, its
  // piece that lies there (the caps, or the centre tiled from its left), lit or not.
  bool bar_at(int32 x, bool lit) {
    const int32 row = 3;
    std::string name = "progress_center";
    int32 left = kBarCentre;
    if (x < kBarCentre) {
      name = "progress_left";
      left = kBarLeft;
    } else if (x >= kBarRight) {
      name = "progress_right";
      left = kBarRight;
    }
    const catalogue_test::BundlePicture off("local_wnd/" + name + ".png", scale_);
    const catalogue_test::BundlePicture on("local_wnd/" + name + "_on.png", scale_);
    const int32 tile = off.width() / scale_;
    if (tile <= 0) return false;
    const int32 at = name == "progress_center" ? (x - left) % tile : x - left;
    const uint32 want = (lit ? on : off).at(at * scale_, row * scale_);
    // The sample tells lit from unlit only where the two pictures differ.
    EXPECT_FALSE(lumeo_test::near_colour(on.at(at * scale_, row * scale_), off.at(at * scale_, row * scale_))) << name;
    return lumeo_test::near_colour(pt(x, kCellTop + kBarTop + row), want);
  }
  // A received file in the staging folder and its entry in the list file, before the module starts.
  void add_wifi_entry(const std::string &name, uint64 size) {
    ASSERT_EQ(0, sd_ensure_path_exist(staging.c_str()));
    FILE *f = std::fopen((staging + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    LOCAL_WIFI_TASK_INFO info{size, name};
    const std::vector<uint8> v = local_wifi_record(info);
    int32 tree = 0;
    ASSERT_EQ(0, ecm_open_tree((home + LOCAL_TASK_FILE_NAME).c_str(), 1, &tree));
    add_node(tree, LOCAL_WIFI_NODE_NAME, v);
    ecm_close_tree(tree);
  }
  // The only entry's first part, run by the engine until it reports these sizes in this state.
  void report(uint32 engine_state, uint64 size, uint64 downloaded) {
    FakeEngine::set_task_info(FakeEngine::last_handle(), engine_report(engine_state, size, downloaded));
    const uint32 id = task_ids().at(0);
    ASSERT_TRUE(lumeo_test::eventually([&] {
      pass();
      ECM_TASK_INFO info{};
      ecm_get_task_download_info(id, &info);
      return info._file_size == size && info._downloaded_size == downloaded;
    }));
  }
  void running_film(const char *title) {
    network_up();
    add_films({title});
    wait_state(ECM_TASK_RUNNING);
  }
  // Scheduler passes until the task (the first one when none is named) is in this state.
  void wait_state(uint32 want, uint32 id = 0) {
    ASSERT_TRUE(lumeo_test::eventually([&] {
      pass();
      return state(id != 0 ? id : task_ids().at(0)) == want;
    }));
  }
  // The one state icon cell `row` draws over its state row, by name ("waiting", ...).
  std::string state_icon(int32 row) {
    static const std::string kState = "local_wnd/body/state/";
    lumeo_test::DrawLog log;
    update_widget(cell(row));
    px(0, 0);
    std::vector<lumeo_test::DrawEntry> icons;
    for (const lumeo_test::DrawEntry &e : log.of(lumeo_test::DrawKind::Picture, cell(row))) {
      if (e.name.rfind(kState, 0) == 0) icons.push_back(e);
    }
    EXPECT_EQ(1u, icons.size()) << log.dump();
    if (icons.empty()) return std::string();
    EXPECT_TRUE(same(local_get_table()[LOCAL_ROW_STATE], icons[0].rect));
    return icons[0].name.substr(kState.size());
  }
  // A cell's rows' shift, delete mode turned on by its button when asked for.
  int32 shift_for(bool deleting) {
    if (deleting && m()->delete_mode == 0) tap(276, 22 + 14);
    EXPECT_EQ(deleting ? 1 : 0, m()->delete_mode);
    return deleting ? LOCAL_WND_DELETE_SHIFT : 0;
  }
  uint32 key_of(int32 movie) {
    uint32 key = 0;
    EXPECT_EQ(1, local_is_download_task_exist_ex(holder, movie, 1, &key));
    return key;
  }
  bool paused_by_user(uint32 key) {
    BOOL paused = FALSE;
    const std::string setting = std::to_string(key) + "(task_is_paused_by_user)";
    EXPECT_EQ(0, ecm_settings_get_bool_item(setting.c_str(), &paused));
    return paused == TRUE;
  }

 private:
  lumeo_test::ResourceManagerScope resources_;
  int32 scale_;
  std::string bundle_;
  char *saved_resource_ = nullptr;
};

TEST(LocalWindowTexts, HeaderLineAndSizeTexts) {
  struct Free {
    uint64 bytes;
    const char *text;
  } frees[] = {
      {3758096384ull, "剩余空间: 3.5G"}, {1073741824ull, "剩余空间: 1G"}, {1342177280ull, "剩余空间: 1.25G"},
      {2201169920ull, "剩余空间: 2.04G"}, {0, "剩余空间: 0G"},
  };
  char text[128];
  for (const Free &f : frees) {
    ASSERT_EQ(0, local_wnd_free_space_text(f.bytes, text, sizeof text));
    EXPECT_STREQ(f.text, text) << f.bytes;
  }
  ASSERT_EQ(0, local_wnd_count_text(3, text, sizeof text));
  EXPECT_STREQ("本地共3部影片", text);
  struct Size {
    uint64 total, done;
    int32 state;
    const char *text;
  } sizes[] = {
      {0, 0, 0, "0MB/0MB"},
      {104857600, 13107200, 1, "12.5MB/100MB"},
      {104857600, 104857600, 3, "100MB"},
      {104857600, 13107200, 3, "100MB"},
      {104857600, 104857600, 1, "100MB/100MB"},
      {104857600, 209715200, 1, "100MB/100MB"},
  };
  for (const Size &s : sizes) {
    ASSERT_EQ(0, local_wnd_download_size_text(s.total, s.done, s.state, text, sizeof text));
    EXPECT_STREQ(s.text, text) << s.total << " " << s.done;
  }
  EXPECT_NE(0, local_wnd_free_space_text(1, nullptr, 8));
}

// The header line's free space is what the file system's slot reports, with the paths module's
// float rounding.
TEST(LocalWindowTexts, FreeSpaceGoesThroughTheStatvfsSlot) {
  lumeo_test::TempDir documents;
  host_set_documents_path(documents.path().c_str());
  lumeo_test::Faults faults;
  for (uint64 kb : {uint64(3670016), uint64(2149580), uint64(0)}) {
    faults.free_disk_kb(kb);
    EXPECT_EQ(int64(kb * 1024), getFreeDiskSpace()) << kb;
  }
  host_set_documents_path(nullptr);
}

TEST_F(LocalWindow, EmptyListShowsTheNoticeAndWifiFollowsTheNetwork) {
  start();
  open();
  ASSERT_NE(m()->window, nullptr);
  EXPECT_EQ(0, rows());
  EXPECT_TRUE(is_widget_visible(m()->empty_notice));
  EXPECT_FALSE(is_widget_visible(body()));
  EXPECT_FALSE(is_widget_enable(delete_mode_button()));
  EXPECT_TRUE(is_widget_enable(wifi_button()));
  EXPECT_EQ((std::vector<std::string>{"+login", "auto login"}), ShellLog::calls);

  // A received file arriving while open: delete mode can start, the list shows.
  EXPECT_EQ(0, local_WND_add_wifi_task(m(), "a.mkv", 1572864, 0));
  EXPECT_EQ(1, rows());
  EXPECT_TRUE(is_widget_enable(delete_mode_button()));
  EXPECT_FALSE(is_widget_visible(m()->empty_notice));
  EXPECT_TRUE(is_widget_visible(body()));
  EXPECT_EQ(-1, local_WND_add_wifi_task(m(), "a.mkv", 1, 0));
  EXPECT_EQ(-1, local_WND_add_wifi_task(m(), nullptr, 1, 0));
  EXPECT_EQ(1, rows());

  local_inactivate(holder);
  EXPECT_EQ(nullptr, m()->window);
  EXPECT_EQ("-login", ShellLog::calls.back());
  // Closed: nothing happens and nothing fails.
  EXPECT_EQ(0, local_WND_add_wifi_task(m(), "b.mkv", 1, 0));
  EXPECT_EQ(0, local_WND_add_download_task(m(), 5, "x"));
  EXPECT_EQ(-1, local_WND_add_wifi_task(m(), nullptr, 1, 0));

  m()->network_status = 0;
  open();
  EXPECT_FALSE(is_widget_enable(wifi_button()));
  m()->network_status = 1;
  EXPECT_EQ(0, local_WND_on_network_offline(m()));
  EXPECT_TRUE(is_widget_enable(wifi_button()));
}

TEST_F(LocalWindow, DownloadsComeFirstAndReceivedFilesLast) {
  start_task_manager();
  add_wifi_entry("w.mkv", 10);
  make_module();
  add_films({"甲", "乙"});
  open();
  ASSERT_EQ(3, rows());
  // The module adds in list order; each download goes on top.
  EXPECT_STREQ("乙", data(0)->title);
  EXPECT_STREQ("甲", data(1)->title);
  EXPECT_EQ(LOCAL_TASK_KIND_WIFI, data(2)->kind);
  EXPECT_EQ(-1, local_WND_add_download_task(m(), data(0)->key, "again"));
  const char *urls[] = {"http://127.0.0.1:9/c.mp4"};
  ASSERT_EQ(0, local_add_download_task(holder, "丙", 3, 1, urls, 1));
  ASSERT_EQ(4, rows());
  EXPECT_STREQ("丙", data(0)->title);
  EXPECT_EQ(LOCAL_TASK_KIND_WIFI, data(3)->kind);
}

// The bar's pieces by the share downloaded: nothing, the left cap, the cap and a share of the
// centre, everything; more downloaded than the total lights nothing.
TEST_F(LocalWindow, ProgressBarLightsByTheShareDownloaded) {
  start();
  running_film("甲");
  open();
  const int32 left = 77, right = 248, centre_left = kBarCentre, centre_right = kBarRight;
  struct Case {
    uint64 size, done;
    bool left, right;
    int32 lit_to;  // the centre is lit left of this x
  } cases[] = {
      {0, 0, false, false, centre_left},
      {1000, 10, true, false, centre_left},
      {1000, 20, true, false, centre_left + (centre_right - centre_left) * 2 / 100},
      {1000, 500, true, false, centre_left + (centre_right - centre_left) / 2},
      {1000, 1000, true, true, centre_right},
  };
  for (const Case &c : cases) {
    report(EC_TASK_RUNNING, c.size, c.done);
    host_advance(LOCAL_WND_STATUS_PERIOD_MS);
    SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.done));
    EXPECT_TRUE(bar_at(left, c.left));
    EXPECT_TRUE(bar_at(right, c.right));
    if (c.lit_to > centre_left) {
      EXPECT_TRUE(bar_at(centre_left + 1, true));
      EXPECT_TRUE(bar_at(c.lit_to - 1, true));
    }
    if (c.lit_to < centre_right) {
      EXPECT_TRUE(bar_at(c.lit_to + 1, false));
    }
  }
  // No poster yet.
  EXPECT_TRUE(shows("no_pic", 5, kCellTop + 1));
}

// A part whose size is not known yet (no length from the server) while bytes arrive: the entry's
// downloaded bytes exceed its total and the bar stays unlit.
TEST_F(LocalWindow, MoreDownloadedThanTheTotalLightsNothing) {
  start();
  network_up();
  const char *urls[] = {"http://127.0.0.1:9/a.mp4", "http://127.0.0.1:9/b.mp4"};
  ASSERT_EQ(0, local_add_download_task(holder, "甲", 1, 1, urls, 2));
  const std::vector<uint32> ids = task_ids();
  ASSERT_EQ(2u, ids.size());
  // One part runs at a time: the first reports its bytes and is paused, then the second runs.
  auto run = [&](uint32 id, uint64 size, uint64 done) {
    ASSERT_TRUE(lumeo_test::eventually([&] {
      pass();
      return state(id) == ECM_TASK_RUNNING;
    }));
    FakeEngine::set_task_info(FakeEngine::last_handle(), engine_report(EC_TASK_RUNNING, size, done));
    ASSERT_TRUE(lumeo_test::eventually([&] {
      pass();
      ECM_TASK_INFO info{};
      ecm_get_task_download_info(id, &info);
      return info._downloaded_size == done;
    }));
  };
  run(ids[0], 0, 2000);
  ASSERT_EQ(0, ecm_pause_task(ids[0]));
  run(ids[1], 1000, 0);
  ASSERT_TRUE(lumeo_test::eventually([&] {
    pass();
    LOCAL_DOWNLOAD_TASK_INFO *info = nullptr;
    local_func_get_download_task_info(holder, key_of(1), &info);
    return info != nullptr && local_func_get_download_total_size(info) == 1000 &&
           local_func_get_download_current_size(info) == 2000;
  }));
  open();
  EXPECT_TRUE(bar_at(77, false));
  EXPECT_TRUE(bar_at(150, false));
  EXPECT_TRUE(bar_at(248, false));
}

TEST_F(LocalWindow, StateIconsFollowTheEntry) {
  start();
  running_film("甲");
  open();
  const uint32 key = key_of(1);
  EXPECT_EQ("downloading", shown_state(0));
  ASSERT_EQ(0, local_func_pause_download_task(m(), key));
  pass();
  update_widget(cell(0));
  EXPECT_EQ("pause", shown_state(0));
  ASSERT_EQ(0, local_func_resume_download_task(m(), key));
  report(EC_TASK_SUCCESS, 100, 100);
  host_advance(LOCAL_WND_STATUS_PERIOD_MS);
  EXPECT_EQ("finished", shown_state(0));
  EXPECT_EQ(1, data(0)->final_state);
}

TEST_F(LocalWindow, TapsPauseResumeAndPlay) {
  start();
  running_film("甲");
  open();
  const uint32 key = key_of(1);
  tap_row(0);
  pass();
  EXPECT_EQ(ECM_TASK_PAUSED, state(key));
  EXPECT_TRUE(paused_by_user(key));
  tap_row(0);
  pass();
  EXPECT_NE(ECM_TASK_PAUSED, state(key));
  EXPECT_FALSE(paused_by_user(key));
  EXPECT_TRUE(ShellLog::plays.empty());
  report(EC_TASK_SUCCESS, 100, 100);
  tap_row(0);
  ASSERT_EQ(1u, ShellLog::plays.size());
  const ShellLog::Play &p = ShellLog::plays[0];
  EXPECT_EQ(3, p.to);
  EXPECT_EQ(4, p.from);
  EXPECT_EQ(4, p.back);
  EXPECT_EQ(PLAYER_SOURCE_DOWNLOAD, p.source);
  EXPECT_EQ(int32(key), p.key);
  EXPECT_EQ("甲", p.first);
}

TEST_F(LocalWindow, TapOnAReceivedFilePlaysItsPath) {
  start_task_manager();
  add_wifi_entry("片.mkv", 1572864);
  make_module();
  open();
  tap_row(0);
  ASSERT_EQ(1u, ShellLog::plays.size());
  EXPECT_EQ(PLAYER_SOURCE_FILE_OR_URL, ShellLog::plays[0].source);
  EXPECT_EQ(staging + "片.mkv", ShellLog::plays[0].first);
  EXPECT_EQ("片.mkv", ShellLog::plays[0].second);
  // In delete mode a tap does nothing.
  tap(276, 22 + 14);
  ASSERT_EQ(1, m()->delete_mode);
  tap_row(0);
  EXPECT_EQ(1u, ShellLog::plays.size());
}

TEST_F(LocalWindow, DeleteModeRemovesEntriesUntilTheListIsEmpty) {
  start_task_manager();
  add_wifi_entry("w.mkv", 10);
  make_module();
  add_films({"甲"});
  open();
  ASSERT_EQ(2, rows());
  const uint32 key = key_of(1);
  // The mode's button at rest, then lit; the head lies 20 points down.
  const SD_RECT &mode = local_get_table()[LOCAL_ROW_DELETE_MODE];
  EXPECT_TRUE(shows("delete_btn_normal", mode.left, 20 + mode.top));
  EXPECT_FALSE(shows("delete_btn_hover", mode.left, 20 + mode.top));
  EXPECT_NE("", shown_state(0));
  tap(276, 22 + 14);
  ASSERT_EQ(1, m()->delete_mode);
  EXPECT_TRUE(shows("delete_btn_hover", mode.left, 20 + mode.top));
  EXPECT_FALSE(shows("delete_btn_normal", mode.left, 20 + mode.top));
  for (int32 row : {0, 1}) {
    EXPECT_TRUE(is_widget_visible(get_sub_widget_by_id(cell(row), LOCAL_CELL_DELETE_ID)));
    EXPECT_FALSE(is_widget_visible(get_sub_widget_by_id(cell(row), LOCAL_CELL_CONFIRM_ID)));
  }
  // The poster moves right by the delete button's width; no state icon.
  EXPECT_TRUE(shows("no_pic", 5 + LOCAL_WND_DELETE_SHIFT, kCellTop + 1));
  EXPECT_FALSE(shows("no_pic", 5, kCellTop + 1));
  EXPECT_EQ("", shown_state(0));
  // The item button opens its confirm; the mode going off closes it.
  tap_row(0, 20, 45);
  EXPECT_TRUE(is_widget_visible(get_sub_widget_by_id(cell(0), LOCAL_CELL_CONFIRM_ID)));
  tap(276, 22 + 14);
  EXPECT_EQ(0, m()->delete_mode);
  EXPECT_FALSE(is_widget_visible(get_sub_widget_by_id(cell(0), LOCAL_CELL_CONFIRM_ID)));
  EXPECT_FALSE(is_widget_visible(get_sub_widget_by_id(cell(0), LOCAL_CELL_DELETE_ID)));

  tap(276, 22 + 14);
  tap_row(0, 20, 45);
  tap_row(0, 282, 48);
  EXPECT_EQ(1, rows());
  EXPECT_TRUE(task_ids().empty());
  EXPECT_EQ(1u, nodes().size());
  EXPECT_EQ("remove local 1 1", ShellLog::calls.back());
  EXPECT_EQ(-1, local_get_download_task_part_count(holder, key));

  tap_row(0, 20, 45);
  tap_row(0, 282, 48);
  EXPECT_EQ(0, rows());
  EXPECT_TRUE(nodes().empty());
  EXPECT_FALSE(sd_file_exist((staging + "w.mkv").c_str()));
  EXPECT_EQ("remove wifi " + staging + "w.mkv", ShellLog::calls.back());
  EXPECT_EQ(0, m()->delete_mode);
  EXPECT_FALSE(is_widget_enable(delete_mode_button()));
  EXPECT_TRUE(is_widget_visible(m()->empty_notice));
  EXPECT_FALSE(is_widget_visible(body()));
}

TEST_F(LocalWindow, WatchedMarksAfterScrollingRests) {
  start_task_manager();
  add_wifi_entry("seen.mkv", 10);
  add_wifi_entry("new.mkv", 10);
  make_module();
  add_films({"甲", "乙"});
  ShellLog::local_positions[{1, 1}] = 120;
  ShellLog::local_positions[{2, 1}] = 0;
  ShellLog::wifi_positions[staging + "seen.mkv"] = 30;
  open();
  ASSERT_EQ(4, rows());
  // Rows: 乙 (movie 2), 甲 (movie 1), seen, new.
  EXPECT_EQ(1, data(0)->watched);
  EXPECT_EQ(2, data(1)->watched);
  EXPECT_EQ(2, data(2)->watched);
  EXPECT_EQ(1, data(3)->watched);
  // The mark straddles the poster's right edge, 10 points down.
  EXPECT_TRUE(shows("movie_looked", 65 - 10, kCellTop + kCellHeight + 10));
  EXPECT_FALSE(shows("movie_looked", 65 - 10, kCellTop + 10));
}

TEST_F(LocalWindow, ReturnClosesTheModuleOrIsDisabled) {
  start();
  open(0);
  WIDGET *back = get_sub_widget_by_id(head(), LOCAL_WND_RETURN_ID);
  EXPECT_FALSE(is_widget_enable(back));
  const SD_RECT &at = local_get_table()[LOCAL_ROW_RETURN];
  EXPECT_TRUE(shows("return_disable", at.left, 20 + at.top));
  EXPECT_FALSE(shows("return_normal", at.left, 20 + at.top));
  tap(30, 20 + 20);
  EXPECT_TRUE(ShellLog::calls.empty() || ShellLog::calls.back() != "close 4 0");
  local_inactivate(holder);
  open(1);
  back = get_sub_widget_by_id(head(), LOCAL_WND_RETURN_ID);
  EXPECT_TRUE(shows("return_normal", at.left, 20 + at.top));
  EXPECT_FALSE(shows("return_disable", at.left, 20 + at.top));
  tap(30, 20 + 20);
  EXPECT_EQ("close 4 0", ShellLog::calls.back());
}

}  // namespace

namespace {

// Too-wide titles keep their episode word, and too-wide file names their extension, whole at the
// right edge in the cell's own font; a title without a space is drawn whole and clipped.
TEST_F(LocalWindow, TooWideTextsKeepTheirTailAtTheRight) {
  const SD_RECT title = local_get_table()[LOCAL_ROW_TITLE];
  const std::string film(60, 'W');
  struct Case {
    std::string text;
    char mark;
    std::string tail;  // "" for a text drawn whole
  } cases[] = {
      {film + "  第12集", ' ', " 第12集"},
      {film + "第12集", ' ', ""},
      {film + ".mkv", '.', ".mkv"},
      {"short.mkv", '.', ""},
      {"甲 第1集", ' ', ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    LOCAL_TEXT_LAYOUT layout{};
    ASSERT_EQ(0, local_wnd_text_layout("16_black_left", c.text.c_str(), &title, c.mark, &layout));
    if (c.tail.empty()) {
      EXPECT_EQ(-1, layout.cut);
      EXPECT_EQ(catalogue_text_width("16_black_left", c.text.c_str()), layout.width);
      continue;
    }
    ASSERT_GE(layout.cut, 0);
    EXPECT_EQ(c.tail, c.text.substr(size_t(layout.cut)));
    const int32 tail_width = catalogue_text_width("16_black_left", c.tail.c_str());
    EXPECT_GT(tail_width, 0);
    EXPECT_EQ(title.right, layout.tail.right);
    EXPECT_EQ(title.right - tail_width, layout.tail.left);
    EXPECT_EQ(title.left, layout.head.left);
    EXPECT_EQ(layout.tail.left, layout.head.right);
  }
  EXPECT_NE(0, local_wnd_text_layout("16_black_left", nullptr, &title, ' ', nullptr));
}

// The WiFi icon follows a short name at its measured width, and sits at its fixed place after a
// name cut for its extension.
TEST_F(LocalWindow, WifiIconFollowsTheName) {
  start_task_manager();
  add_wifi_entry("a.mkv", 1572864);
  add_wifi_entry(std::string(60, 'W') + ".mkv", 1);
  make_module();
  open();
  const int32 width = catalogue_text_width("16_black_left", "a.mkv");
  ASSERT_GT(width, 0);
  EXPECT_TRUE(shows("wifi_icon", 75 + width, kCellTop + 5));
  EXPECT_TRUE(shows("wifi_icon", 260, kCellTop + kCellHeight + 5));
  EXPECT_FALSE(shows("wifi_icon", 260, kCellTop + 5));
  // A received file shows the finished icon.
  EXPECT_EQ("finished", shown_state(0));
  EXPECT_EQ("finished", shown_state(1));
}

class LocalWindowPosters : public LocalWindow {
 protected:
  explicit LocalWindowPosters(int32 scale = 1) : LocalWindow(scale) {}
  void SetUp() override {
    LocalWindow::SetUp();
    before_start();
    if (HasFatalFailure()) return;
    start();
    ASSERT_EQ(0, movie_data_create());
    ASSERT_EQ(0, movie_data_init());
  }
  // What a fixture sets up before the task manager starts.
  virtual void before_start() {}
  void TearDown() override {
    movie_data_uninit();
    movie_data_destroy();
    settle();
    LocalWindow::TearDown();
  }
  // The poster of a film as the catalogue client caches it.
  void cached_poster(int32 movie) {
    const std::string folder = paths_.tmp() + "movie/" + std::to_string(movie) + "/pic/";
    ASSERT_EQ(0, sd_ensure_path_exist(folder.c_str()));
    make_poster("0x20E0E0", folder + "poster.jpg");
  }
  std::string poster_file(int32 movie) const {
    return paths_.tmp() + "movie/" + std::to_string(movie) + "/pic/poster.jpg";
  }
  // Cell `row` repainted into a cleared log: the picture drawn from film `movie`'s poster file, or
  // nullptr.
  const lumeo_test::DrawEntry *repainted_poster(lumeo_test::DrawLog &log, int32 row, int32 movie) {
    log.clear();
    update_widget(cell(row));
    px(0, 0);
    return log.last_picture(poster_file(movie));
  }
  // A flat-coloured 120x160 JPEG at path.
  static void make_poster(const std::string &colour, const std::string &path) {
    bool made = false;
    lumeo_test::run_tool("ffmpeg -v error -y -f lavfi -i color=c=" + colour + ":s=120x160 -frames:v 1 " + path, &made);
    ASSERT_TRUE(made);
  }
  // The client asks for film 1's detail at the location address, as a page does for its caller.
  static void ask_detail(WIDGET *asker) {
    MOVIE_DATA_REQUEST r{};
    r.caller_id = uint32(get_widget_internal_id(asker));
    r.param1 = 1;
    r.param2 = 2;
    ASSERT_EQ(0, movie_data_get_movie_detail(&r, [](MOVIE_DATA_RESULT *) { return int32(0); }));
  }
  static std::string detail_doc(const std::string &poster_url) {
    return "<?xml version=\"1.0\"?><page movie_id=\"1\"><title>甲</title><url_poster>" + poster_url +
           "</url_poster></page>";
  }
  // What the list view tells a cell leaving or coming back near the screen.
  void leave_screen(WIDGET *c) { visible_area(c, 0); }
  void back_on_screen(WIDGET *c) { visible_area(c, 1); }
  void visible_area(WIDGET *c, int32 on) {
    EVENT *e = create_event(c, EVENT_VISIBLE_AREA, eui_int_param(on), nullptr);
    ASSERT_NE(e, nullptr);
    send_event(e);
  }
};

TEST_F(LocalWindowPosters, ACachedPosterShowsAndGoesWhenItsCellLeavesTheScreen) {
  lumeo_test::DrawLog log;  // before the poster loads: it names canvases by where they came from
  cached_poster(1);
  add_films({"甲"});
  open();
  ASSERT_NE(nullptr, data(0)->poster);
  EXPECT_EQ(cell(0), data(0)->cell);
  EXPECT_TRUE(lumeo_test::near_colour(px(35, kCellTop + 40), 0xFF20E0E0u));
  // Drawn as a copy stretched to the poster rectangle, over its frame.
  {
    const lumeo_test::DrawEntry *poster = repainted_poster(log, 0, 1);
    ASSERT_NE(nullptr, poster) << log.dump();
    EXPECT_EQ(lumeo_test::kStretched, poster->how);
    const SD_RECT &row = local_get_table()[LOCAL_ROW_POSTER];
    EXPECT_EQ(0, std::memcmp(&row, &poster->rect, sizeof row));
    EXPECT_EQ(1u, log.count_pictures("common/poster_bg/120_168"));
  }
  leave_screen(cell(0));
  EXPECT_EQ(nullptr, data(0)->poster);
  // The next rest asks again.
  _local_wnd_listviewex_on_stop_scroll(m()->list_view, EVENT_LIST_SCROLL_END, nullptr, nullptr);
  settle();
  EXPECT_NE(nullptr, data(0)->poster);
}

// A row deleted, or the window rebuilt, while its poster's answer is on its way: the answer
// touches nothing of the gone cell.
TEST_F(LocalWindowPosters, AnAnswerForAGoneCellIsDropped) {
  cached_poster(1);
  cached_poster(2);
  add_films({"甲", "乙"});
  open();
  ASSERT_EQ(2, rows());
  for (int32 row : {0, 1}) leave_screen(cell(row));
  _local_wnd_listviewex_on_stop_scroll(m()->list_view, EVENT_LIST_SCROLL_END, nullptr, nullptr);
  // Both answers are still on their way.
  ASSERT_EQ(nullptr, data(0)->poster);
  ASSERT_EQ(nullptr, data(1)->poster);
  ASSERT_EQ(0, listviewex_delele_row(m()->list_view, 0));
  settle();
  ASSERT_EQ(1, rows());
  EXPECT_NE(nullptr, data(0)->poster);

  leave_screen(cell(0));
  _local_wnd_listviewex_on_stop_scroll(m()->list_view, EVENT_LIST_SCROLL_END, nullptr, nullptr);
  ASSERT_EQ(0, local_WND_create_wnd(m(), 1));
  settle();
  EXPECT_EQ(0, rows());
}

TEST_F(LocalWindow, BadInputs) {
  EXPECT_NE(0, local_WND_create_wnd(nullptr, 1));
  EXPECT_NE(0, local_WND_destroy_wnd(nullptr));
  EXPECT_EQ(0, local_WND_add_download_task(nullptr, 1, "x"));
  EXPECT_EQ(-1, local_WND_add_wifi_task(nullptr, nullptr, 0, 0));
  EXPECT_EQ(0, local_WND_on_network_offline(nullptr));
  EXPECT_NE(0, local_init_table(nullptr));
  start();
  open();
  const std::string long_text(10 * 1024, 'x');
  EXPECT_EQ(0, local_WND_add_download_task(m(), 77, long_text.c_str()));
  EXPECT_EQ(0, local_WND_add_download_task(m(), 78, nullptr));
  // A name longer than a staged file's may be is refused.
  EXPECT_EQ(-1, local_WND_add_wifi_task(m(), long_text.c_str(), 0, 0));
  EXPECT_EQ(0, local_WND_add_wifi_task(m(), (long_text.substr(0, 1000) + ".mkv").c_str(), 0, 0));
  EXPECT_EQ(3, rows());
  // Cells whose entries the module does not hold paint and ignore taps.
  host_advance(LOCAL_WND_STATUS_PERIOD_MS);
  tap_row(0);
  tap_row(1);
  EXPECT_TRUE(ShellLog::plays.empty());
  local_inactivate(holder);
  EXPECT_EQ(nullptr, m()->window);
}

}  // namespace

namespace {

// Sixty films with cached posters, scrolled to the end and back: at rest the walked rows hold
// posters and the rows far from the screen gave theirs back.
TEST_F(LocalWindowPosters, PostersFollowTheRowsAroundTheScreen) {
  catalogue_test::Jobs jobs;
  cached_poster(1);
  const std::string first = paths_.tmp() + "movie/1/pic/poster.jpg";
  std::vector<std::string> names;
  for (int32 movie = 1; movie <= 60; ++movie) names.push_back("film" + std::to_string(movie));
  network_up();
  for (int32 movie = 1; movie <= 60; ++movie) {
    const std::string folder = paths_.tmp() + "movie/" + std::to_string(movie) + "/pic/";
    if (movie > 1) {
      ASSERT_EQ(0, sd_ensure_path_exist(folder.c_str()));
      ASSERT_EQ(0, sd_copy_file(first.c_str(), (folder + "poster.jpg").c_str()));
    }
    const std::string url = "http://127.0.0.1:9/" + names[size_t(movie - 1)] + ".mp4";
    const char *urls[] = {url.c_str()};
    ASSERT_EQ(0, local_add_download_task(holder, names[size_t(movie - 1)].c_str(), movie, 1, urls, 1));
  }
  open();
  ASSERT_EQ(60, rows());
  auto holding = [&] {
    std::string out;
    for (int32 row = 0; row < rows(); ++row) out += data(row)->poster != nullptr ? '#' : '.';
    return out;
  };
  // Opening walks rows 0-24.
  EXPECT_EQ(std::string(25, '#') + std::string(35, '.'), holding());
  // At the end: the walk covers the last rows (from 15 above the top row); the rows near the top
  // left the two-screen band and gave their posters back.
  SD_POINT end{0, 60 * kCellHeight - (376 - 36)};
  listviewex_set_offset(m()->list_view, &end, 0);
  settle();
  std::string now = holding();
  EXPECT_EQ(std::string(12, '.'), now.substr(0, 12));
  EXPECT_EQ(std::string(19, '#'), now.substr(41));
  // Back at the top: rows 0-24 hold posters again; the rows at the end gave theirs back.
  SD_POINT top{0, 0};
  listviewex_set_offset(m()->list_view, &top, 0);
  settle();
  now = holding();
  EXPECT_EQ(std::string(25, '#'), now.substr(0, 25));
  EXPECT_EQ(std::string(12, '.'), now.substr(48));
  EXPECT_TRUE(jobs.jobs.empty()) << "posters come back from their files without a request";
}

}  // namespace

namespace {

int g_cell_paints = 0;
int32 counted_paint(WIDGET *cell, CANVAS *canvas, SD_RECT *dirty) {
  ++g_cell_paints;
  return local_wnd_download_cell_paint(cell, canvas, dirty);
}

// The status timer repaints a running cell at every tick, a finished one once, and nothing on
// another timer id.
TEST_F(LocalWindow, StatusTimerRepaintsRunningCellsAndFinalStatesOnce) {
  start();
  running_film("甲");
  open();
  set_widget_render_handler(cell(0), counted_paint);
  px(0, 0);
  auto paints_over = [&](int ticks) {
    g_cell_paints = 0;
    for (int i = 0; i < ticks; ++i) {
      host_advance(LOCAL_WND_STATUS_PERIOD_MS);
      px(0, 0);
    }
    return g_cell_paints;
  };
  EXPECT_EQ(3, paints_over(3));
  int32 stop = 0;
  g_cell_paints = 0;
  EXPECT_EQ(1, local_wnd_listview_task_status_on_update(m()->list_view, EVENT_TIMER, eui_int_param(7), &stop));
  px(0, 0);
  EXPECT_EQ(0, g_cell_paints);
  report(EC_TASK_SUCCESS, 100, 100);
  EXPECT_EQ(1, paints_over(3));
  EXPECT_EQ(1, data(0)->final_state);
}

}  // namespace

// The download cell as the draw log sees it: its texts in their fonts and rows, the bar pieces and
// the state icon; in delete mode the poster, title, size and bar start 36 points right and no icon
// is drawn.
TEST_F(LocalWindow, DownloadCellDrawsItsRowsAndShiftsInDeleteMode) {
  start();
  running_film("甲  第12集");
  open();
  report(EC_TASK_RUNNING, 104857600, 13107200);
  host_advance(LOCAL_WND_STATUS_PERIOD_MS);
  const SD_RECT *table = local_get_table();
  for (const bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "delete mode" : "normal");
    const int32 shift = shift_for(deleting);
    lumeo_test::DrawLog log;
    update_widget(cell(0));
    px(0, 0);
    const std::vector<lumeo_test::DrawEntry> texts = log.of(lumeo_test::DrawKind::Text, cell(0));
    ASSERT_EQ(2u, texts.size()) << log.dump();
    EXPECT_EQ("甲  第12集", texts[0].text);
    EXPECT_EQ("common/font/16_black_left", texts[0].name);
    EXPECT_TRUE(same(moved(table[LOCAL_ROW_TITLE], shift), texts[0].rect));
    EXPECT_EQ(lumeo_test::kOneLine, texts[0].how);
    EXPECT_EQ("12.5MB/100MB", texts[1].text);
    EXPECT_EQ("common/font/12_gray_left", texts[1].name);
    EXPECT_TRUE(same(moved(table[LOCAL_ROW_SIZE], shift), texts[1].rect));
    const lumeo_test::DrawEntry *left = log.last_picture("local_wnd/body/progress/progress_left_on");
    ASSERT_NE(nullptr, left) << log.dump();
    EXPECT_TRUE(same(moved(table[LOCAL_ROW_PROGRESS_LEFT], shift), left->rect));
    const lumeo_test::DrawEntry *poster = log.last_picture("local_wnd/poster/no_pic");
    ASSERT_NE(nullptr, poster) << log.dump();
    EXPECT_TRUE(same(moved(table[LOCAL_ROW_POSTER], shift), poster->rect));
    EXPECT_EQ(deleting ? 0u : 1u, log.count_pictures("local_wnd/body/state/downloading")) << log.dump();
    EXPECT_EQ(nullptr, log.last_picture("local_wnd/body/progress/progress_right_on"));
  }
}

namespace {

// A film without a poster file whose detail the client holds in memory: its poster comes from the
// URL the detail names; the cell that gave it up gets it back from the film's cache folder with
// no new request.
TEST_F(LocalWindowPosters, APosterNamedByTheCachedDetailComesFromTheServer) {
  catalogue_test::Jobs jobs;
  add_films({"甲"});
  const SD_RECT none{0, 0, 0, 0};
  WIDGET *asker = create_widget(0, nullptr, &none, 0, 0, 256);
  ASSERT_NE(nullptr, asker);
  ask_detail(asker);
  ASSERT_EQ(1u, jobs.jobs.size());
  const std::string poster_url = "http://poster.lumeo.invalid/pic/1.jpg";
  jobs.answer_last(catalogue_test::Answer{200, "", "", detail_doc(poster_url), 0});
  settle();
  ASSERT_NE(nullptr, movie_data_cache()->detail);

  lumeo_test::TempDir made;
  make_poster("0xE02080", made.path() + "/p.jpg");
  const std::string jpeg = lumeo_test::read_file(made.path() + "/p.jpg");
  ASSERT_FALSE(jpeg.empty());

  open();
  // Each rest of the list asks for a cell still without its poster; every ask names the detail's URL.
  ASSERT_GE(jobs.jobs.size(), 2u) << "the window asks for the poster";
  EXPECT_EQ(nullptr, data(0)->poster);
  for (size_t i = 1; i < jobs.jobs.size(); ++i) {
    EXPECT_EQ(poster_url, jobs.jobs[i].url);
    jobs.answer(i, catalogue_test::Answer{200, "", "", jpeg, 0});
    settle();
  }
  const size_t asked = jobs.jobs.size();
  ASSERT_NE(nullptr, data(0)->poster);
  EXPECT_TRUE(lumeo_test::near_colour(px(35, kCellTop + 40), 0xFFE02080u));
  EXPECT_TRUE(sd_file_exist((paths_.tmp() + "movie/1/pic/poster.jpg").c_str()));

  for (int round = 0; round < 2; ++round) {
    leave_screen(cell(0));
    ASSERT_EQ(nullptr, data(0)->poster);
    _local_wnd_listviewex_on_stop_scroll(m()->list_view, EVENT_LIST_SCROLL_END, nullptr, nullptr);
    settle();
    EXPECT_NE(nullptr, data(0)->poster);
  }
  EXPECT_EQ(asked, jobs.jobs.size()) << "posters come back without new requests";
  destroy_widget(asker);
}

}  // namespace

namespace {

// Posters over the product's fetch binding from a loopback server.
class LocalWindowPostersOverHttp : public local_test::OverHttp<LocalWindowPosters> {
 protected:
  void TearDown() override {
    if (asker_ != nullptr) destroy_widget(asker_);
    OverHttp::TearDown();
  }
  bool until(const std::function<bool()> &cond) { return http.until(cond); }
  // The server answers film 1's detail, naming a poster it serves: a flat JPEG, returned.
  std::string serve_film_one(const std::string &colour) {
    lumeo_test::TempDir made;
    make_poster(colour, made.path() + "/p.jpg");
    const std::string jpeg = lumeo_test::read_file(made.path() + "/p.jpg");
    EXPECT_FALSE(jpeg.empty());
    http.answer("/mid_location?mid=1&", detail_doc(http.server.url("/pic/1.jpg")));
    http.server.put_file("/pic/1.jpg", jpeg);
    return jpeg;
  }
  // The client holds film 1's detail, read over HTTP for a page of its own.
  void learn_detail() {
    const SD_RECT none{0, 0, 0, 0};
    asker_ = create_widget(0, nullptr, &none, 0, 0, 256);
    ASSERT_NE(nullptr, asker_);
    ask_detail(asker_);
    ASSERT_TRUE(until([] { return movie_data_cache()->detail != nullptr; }));
  }

  lumeo_test::HttpTestServer &server = http.server;

 private:
  WIDGET *asker_ = nullptr;
};

// The detail read over HTTP names a poster on the same server; the cell draws the poster fetched
// from it, and after leaving the screen and coming back gets it from the cache file alone.
TEST_F(LocalWindowPostersOverHttp, APosterFromTheServerIsDrawnAndComesBackFromItsFile) {
  const std::string jpeg = serve_film_one("0xE02080");
  add_films({"甲"});
  learn_detail();

  lumeo_test::DrawLog log;  // before the poster loads: it names canvases by the file they came from
  open();
  ASSERT_TRUE(until([&] { return data(0)->poster != nullptr; })) << "the poster arrives";
  ASSERT_TRUE(until([&] { return http.caught_up(); }));
  const std::vector<lumeo_test::HttpTestRequest> asked = server.requests();
  ASSERT_GE(asked.size(), 2u);
  for (size_t i = 1; i < asked.size(); ++i) EXPECT_EQ("/pic/1.jpg", asked[i].target);
  EXPECT_EQ(jpeg, lumeo_test::read_file(poster_file(1)));

  // Drawn in the cell as a copy stretched to the poster rectangle.
  const SD_RECT &poster_row = local_get_table()[LOCAL_ROW_POSTER];
  auto drawn = [&] {
    const lumeo_test::DrawEntry *poster = repainted_poster(log, 0, 1);
    ASSERT_NE(nullptr, poster) << log.dump();
    EXPECT_EQ(cell(0), poster->widget);
    EXPECT_EQ(lumeo_test::kStretched, poster->how);
    EXPECT_TRUE(same(poster_row, poster->rect));
    EXPECT_EQ(nullptr, log.last_picture("local_wnd/poster/no_pic"));
    EXPECT_TRUE(lumeo_test::near_colour(px(35, kCellTop + 40), 0xFFE02080u));
  };
  drawn();

  const size_t requests = server.request_count();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    leave_screen(cell(0));
    ASSERT_EQ(nullptr, data(0)->poster);
    back_on_screen(cell(0));
    _local_wnd_listviewex_on_stop_scroll(m()->list_view, EVENT_LIST_SCROLL_END, nullptr, nullptr);
    ASSERT_TRUE(until([&] { return data(0)->poster != nullptr; }));
    drawn();
  }
  EXPECT_EQ(requests, size_t(http.started_jobs)) << "no job started for a poster in its cache file";
  EXPECT_EQ(requests, server.request_count());
}

// The server holds the poster's answers while the row asking is deleted, or the window rebuilt or
// closed; then they come: the client still caches the file, and no cell is touched (the surviving cell
// keeps the poster it had).
TEST_F(LocalWindowPostersOverHttp, AnswersHeldForAGoneCellAreDropped) {
  serve_film_one("0xE02080");
  cached_poster(2);
  add_films({"甲", "乙"});
  learn_detail();
  enum Gone { kRowDeleted, kWindowRebuilt, kWindowClosed };
  for (const Gone gone : {kRowDeleted, kWindowRebuilt, kWindowClosed}) {
    SCOPED_TRACE(int(gone));
    sd_delete_file(poster_file(1).c_str());
    const size_t before = server.request_count();
    server.hold_replies(true);
    open();
    ASSERT_EQ(2, rows());
    ASSERT_STREQ("甲", data(1)->title);
    ASSERT_EQ(nullptr, data(1)->poster);
    ASSERT_NE(nullptr, data(0)->poster);
    // Every poster request the window made waits at the server.
    ASSERT_TRUE(lumeo_test::eventually(
        [&] { return server.request_count() == size_t(http.started_jobs) && server.in_flight() == int(http.started_jobs - before); }));
    ASSERT_GT(server.in_flight(), 0);
    CANVAS *kept = data(0)->poster;
    switch (gone) {
      case kRowDeleted: ASSERT_EQ(0, listviewex_delele_row(m()->list_view, 1)); break;
      case kWindowRebuilt: ASSERT_EQ(0, local_WND_create_wnd(m(), 1)); break;
      case kWindowClosed: local_inactivate(holder); break;
    }
    settle();
    server.hold_replies(false);
    ASSERT_TRUE(until([&] { return server.in_flight() == 0 && http.jobs_done(); }));
    settle();
    EXPECT_TRUE(sd_file_exist(poster_file(1).c_str()));
    switch (gone) {
      case kRowDeleted:
        ASSERT_EQ(1, rows());
        EXPECT_EQ(kept, data(0)->poster);
        break;
      case kWindowRebuilt: EXPECT_EQ(0, rows()); break;
      case kWindowClosed: EXPECT_EQ(nullptr, m()->window); break;
    }
    if (m()->window != nullptr) local_inactivate(holder);
  }
}

// A title too wide for its row keeps the part from its last space whole at the row's right edge and
// draws the rest in the width left; one without a space is drawn whole over the row and clipped.
// Nothing is dropped or added: the two parts make the title.
TEST_F(LocalWindow, TooWideTitlesInTheDrawLog) {
  start();
  const std::string film(60, 'W');
  struct Case {
    std::string title;
    std::string tail;  // "" for a title drawn whole
  } cases[] = {
      {film + "  第12集", " 第12集"},
      {film + "第12集", ""},
      {"甲  第12集", ""},
  };
  for (const Case &c : cases) add_films({c.title.c_str()});
  open();
  ASSERT_EQ(3, rows());
  const SD_RECT title = local_get_table()[LOCAL_ROW_TITLE];
  for (const bool deleting : {false, true}) {
    const SD_RECT row = moved(title, shift_for(deleting));
    for (int32 i = 0; i < rows(); ++i) {
      const std::string text = data(i)->title;
      const Case *c = nullptr;
      for (const Case &k : cases) c = k.title == text ? &k : c;
      ASSERT_NE(nullptr, c);
      SCOPED_TRACE((deleting ? "delete mode " : "") + text);
      lumeo_test::DrawLog log;
      update_widget(cell(i));
      px(0, 0);
      std::vector<lumeo_test::DrawEntry> texts;
      for (const lumeo_test::DrawEntry &e : log.of(lumeo_test::DrawKind::Text, cell(i))) {
        if (e.name == "common/font/16_black_left") texts.push_back(e);
      }
      if (c->tail.empty()) {
        ASSERT_EQ(1u, texts.size()) << log.dump();
        EXPECT_EQ(text, texts[0].text);
        EXPECT_TRUE(same(row, texts[0].rect));
        continue;
      }
      ASSERT_EQ(2u, texts.size()) << log.dump();
      const lumeo_test::DrawEntry *cut = drawn_text(texts, c->tail);
      ASSERT_NE(nullptr, cut) << log.dump();
      const lumeo_test::DrawEntry &tail = *cut;
      const lumeo_test::DrawEntry &head = &texts[0] == cut ? texts[1] : texts[0];
      EXPECT_EQ(text, head.text + tail.text);
      EXPECT_EQ(row.right, tail.rect.right);
      EXPECT_EQ(catalogue_text_width("16_black_left", c->tail.c_str()), tail.rect.right - tail.rect.left);
      EXPECT_EQ(row.left, head.rect.left);
      EXPECT_EQ(tail.rect.left, head.rect.right);
      for (const lumeo_test::DrawEntry *e : {&head, &tail}) {
        EXPECT_EQ(row.top, e->rect.top);
        EXPECT_EQ(row.bottom, e->rect.bottom);
        EXPECT_EQ(lumeo_test::kOneLine, e->how);
      }
    }
  }
}

// A received file's cell: a short name drawn whole with the WiFi icon after its measured width, a
// too-wide one cut before ".mkv" with the icon at its fixed place, the size below the name, the
// finished icon. In delete mode the name and an icon after it move right and the finished icon
// goes.
TEST_F(LocalWindow, WifiCellsInTheDrawLog) {
  start_task_manager();
  const std::string long_name = std::string(60, 'W') + ".mkv";
  add_wifi_entry("a.mkv", 1572864);
  add_wifi_entry(long_name, 1572864);
  make_module();
  open();
  ASSERT_EQ(2, rows());
  const SD_RECT *table = local_get_table();
  const SD_RECT &title = table[LOCAL_ROW_TITLE];
  const int32 width = catalogue_text_width("16_black_left", "a.mkv");
  const int32 ext_width = catalogue_text_width("16_black_left", ".mkv");
  ASSERT_GT(width, 0);
  ASSERT_GT(ext_width, 0);
  for (const bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "delete mode" : "normal");
    const int32 shift = shift_for(deleting);
    const SD_RECT row = moved(title, shift);
    const SD_RECT size_row{row.left, title.bottom + 4, row.right, title.bottom + 18};
    lumeo_test::DrawLog log;
    update_widget(cell(0));
    update_widget(cell(1));
    px(0, 0);
    auto pictures = [&](int32 i, const std::string &path) {
      std::vector<lumeo_test::DrawEntry> out;
      for (const lumeo_test::DrawEntry &e : log.of(lumeo_test::DrawKind::Picture, cell(i))) {
        if (e.name == path) out.push_back(e);
      }
      return out;
    };
    for (int32 i : {0, 1}) {
      const std::vector<lumeo_test::DrawEntry> finished = pictures(i, "local_wnd/body/state/finished");
      ASSERT_EQ(deleting ? 0u : 1u, finished.size()) << log.dump();
      if (!deleting) {
        EXPECT_TRUE(same(table[LOCAL_ROW_STATE], finished[0].rect));
      }
    }

    // The short name, whole, the icon 38 points wide after it, the size below.
    struct Text {
      const char *text;
      const char *font;
      SD_RECT rect;
    };
    auto expect_texts = [&](int32 i, std::initializer_list<Text> want) {
      const std::vector<lumeo_test::DrawEntry> texts = log.of(lumeo_test::DrawKind::Text, cell(i));
      EXPECT_EQ(want.size(), texts.size()) << log.dump();
      for (const Text &t : want) {
        const lumeo_test::DrawEntry *e = drawn_text(texts, t.text);
        ASSERT_NE(nullptr, e) << t.text << "\n" << log.dump();
        EXPECT_EQ(std::string("common/font/") + t.font, e->name) << t.text;
        EXPECT_TRUE(same(t.rect, e->rect)) << t.text;
        EXPECT_EQ(lumeo_test::kOneLine, e->how) << t.text;
      }
    };
    expect_texts(0, {{"a.mkv", "16_black_left", row}, {"1.5MB", "12_gray_left", size_row}});
    std::vector<lumeo_test::DrawEntry> icon = pictures(0, "local_wnd/body/wifi");
    ASSERT_EQ(1u, icon.size()) << log.dump();
    EXPECT_TRUE(same(SD_RECT{row.left + width, 5, row.left + width + 38, 26}, icon[0].rect));

    // The long name: ".mkv" whole at the right edge, the rest before it, the icon at its place.
    const std::string head(60, 'W');
    expect_texts(1, {{".mkv", "16_black_left", SD_RECT{row.right - ext_width, row.top, row.right, row.bottom}},
                     {head.c_str(), "16_black_left", SD_RECT{row.left, row.top, row.right - ext_width, row.bottom}},
                     {"1.5MB", "12_gray_left", size_row}});
    icon = pictures(1, "local_wnd/body/wifi");
    ASSERT_EQ(1u, icon.size()) << log.dump();
    EXPECT_TRUE(same(SD_RECT{260, 5, 298, 26}, icon[0].rect));
  }
}

}  // namespace

namespace {

// The body's header line in the draw log: the cut line tiled over it, the entries of both kinds
// counted on its left half, the file system's free space on its right. A received file added
// while the list shows repaints the tail.
TEST_F(LocalWindow, HeaderLineAndTailInTheDrawLog) {
  lumeo_test::Faults faults;
  faults.free_disk_kb(3670016);
  start_task_manager();
  add_wifi_entry("w.mkv", 10);
  make_module();
  add_films({"甲", "乙"});
  open();
  lumeo_test::DrawLog log;
  update_widget(body());
  px(0, 0);
  const std::vector<lumeo_test::DrawEntry> texts = log.of(lumeo_test::DrawKind::Text, body());
  ASSERT_EQ(2u, texts.size()) << log.dump();
  const lumeo_test::DrawEntry *count = drawn_text(texts, "本地共3部影片");
  ASSERT_NE(nullptr, count) << log.dump();
  EXPECT_EQ("common/font/16_gray_center", count->name);
  EXPECT_TRUE(same(SD_RECT{0, 0, 160, 36}, count->rect));
  const lumeo_test::DrawEntry *free_space = drawn_text(texts, "剩余空间: 3.5G");
  ASSERT_NE(nullptr, free_space) << log.dump();
  EXPECT_EQ("common/font/16_gray_left", free_space->name);
  EXPECT_TRUE(same(local_get_table()[LOCAL_ROW_FREE_SPACE], free_space->rect));
  const std::vector<lumeo_test::DrawEntry> pictures = log.of(lumeo_test::DrawKind::Picture, body());
  ASSERT_EQ(1u, pictures.size()) << log.dump();
  EXPECT_EQ("local_wnd/head/cutline", pictures[0].name);
  EXPECT_EQ(lumeo_test::kTiled, pictures[0].how);
  EXPECT_TRUE(same(local_get_table()[LOCAL_ROW_HEADER_LINE], pictures[0].rect));

  log.clear();
  ASSERT_EQ(0, local_WND_add_wifi_task(m(), "x.mkv", 1, 0));
  px(0, 0);
  WIDGET *tail = get_sub_widget_by_id(m()->window, LOCAL_WND_TAIL_ID);
  EXPECT_FALSE(log.of(lumeo_test::DrawKind::Widget, tail).empty()) << log.dump();
}

// The state icon of each entry state, alone over the state row. One task runs at a time, so a
// second film waits.
TEST_F(LocalWindow, StateIconsInTheDrawLog) {
  start();
  ASSERT_EQ(0, ecm_set_max_tasks(1));
  network_up();
  add_films({"甲", "乙"});
  open();
  ASSERT_EQ(2, rows());
  ASSERT_STREQ("乙", data(0)->title);
  const uint32 first = key_of(1), second = key_of(2);
  auto icon = [&](int32 row) { return state_icon(row); };
  wait_state(ECM_TASK_RUNNING, first);
  ASSERT_EQ(uint32(ECM_TASK_WAITING), state(second));
  EXPECT_EQ("waiting", icon(0));
  EXPECT_EQ("downloading", icon(1));
  ASSERT_EQ(0, local_func_pause_download_task(m(), first));
  wait_state(ECM_TASK_PAUSED, first);
  EXPECT_EQ("pause", icon(1));
  // The second film takes the free place and fails.
  wait_state(ECM_TASK_RUNNING, second);
  FakeEngine::set_task_info(FakeEngine::last_handle(), engine_report(EC_TASK_FAILED, 100, 10));
  wait_state(ECM_TASK_FAILED, second);
  EXPECT_EQ("failed", icon(0));
  ASSERT_EQ(0, local_func_resume_download_task(m(), first));
  wait_state(ECM_TASK_RUNNING, first);
  FakeEngine::set_task_info(FakeEngine::last_handle(), engine_report(EC_TASK_SUCCESS, 100, 100));
  wait_state(ECM_TASK_SUCCESS, first);
  EXPECT_EQ("finished", icon(1));
}

}  // namespace

namespace {

// At the double scale the cell's pieces lie at twice their points, drawn from the bundle's 2x
// pictures; a poster whose canvas already has the poster rectangle's pixels is drawn as it is.
class LocalWindowAtDoubleScale : public LocalWindowPosters {
 protected:
  LocalWindowAtDoubleScale() : LocalWindowPosters(2) {}
};

TEST_F(LocalWindowAtDoubleScale, CellPiecesLieAtTwiceTheirPoints) {
  lumeo_test::DrawLog log;  // before the poster loads: it names canvases by the file they came from
  cached_poster(1);         // 120x160 pixels
  running_film("甲");
  open();
  report(EC_TASK_RUNNING, 1000, 500);
  host_advance(LOCAL_WND_STATUS_PERIOD_MS);
  const int32 lit_to = kBarCentre + (kBarRight - kBarCentre) / 2;
  EXPECT_TRUE(bar_at(77, true));
  EXPECT_TRUE(bar_at(81, true));
  EXPECT_TRUE(bar_at(lit_to - 1, true));
  EXPECT_TRUE(bar_at(lit_to + 1, false));
  EXPECT_TRUE(bar_at(248, false));
  EXPECT_EQ("downloading", shown_state(0));
  EXPECT_TRUE(lumeo_test::near_colour(pt(35, kCellTop + 40), 0xFF20E0E0u));

  const lumeo_test::DrawEntry *poster = repainted_poster(log, 0, 1);
  ASSERT_NE(nullptr, poster) << log.dump();
  EXPECT_EQ(lumeo_test::kPlain, poster->how);
  EXPECT_TRUE(same(local_get_table()[LOCAL_ROW_POSTER], poster->rect));
}

}  // namespace

namespace {

// What the server was asked, one line per request, for a wait that failed.
std::string request_lines(const lumeo_test::HttpTestServer &server) {
  std::string out;
  for (const auto &r : server.requests()) {
    out += std::to_string(r.connection) + "." + std::to_string(r.index_on_connection) + " " + r.method + " " +
           r.target + " " + r.header("Range") + "\n";
  }
  return out;
}

// A film from the server saved while another holds the only running place: its cell shows it
// waiting, then downloading while the server holds the reply, then finished on the status timer;
// the engine's copy is the source clip byte for byte.
TEST_F(LocalWindowPostersOverHttp, ACellFollowsItsDownloadFromWaitingToFinished) {
  lumeo_test::TempDir dir;
  const std::vector<std::string> clips = lumeo_test::make_download_parts(dir.path(), 1);
  ASSERT_EQ(1u, clips.size());
  const std::string clip = lumeo_test::read_file(clips[0]);
  ASSERT_FALSE(clip.empty());
  for (const char *path : {"/first.mp4", "/clip.mp4"}) server.put_file(path, clip);
  ASSERT_EQ(0, ecm_set_max_tasks(1));
  server.hold_replies(true);
  const std::string first = server.url("/first.mp4"), second = server.url("/clip.mp4");
  const char *first_urls[] = {first.c_str()};
  ASSERT_EQ(0, local_add_download_task(holder, "甲", 1, 1, first_urls, 1));
  wait_state(ECM_TASK_RUNNING, key_of(1));
  const char *second_urls[] = {second.c_str()};
  ASSERT_EQ(0, local_add_download_task(holder, "乙", 2, 1, second_urls, 1));
  const uint32 key = key_of(2);
  open();
  ASSERT_STREQ("乙", data(0)->title);
  ASSERT_EQ(uint32(ECM_TASK_WAITING), state(key));
  EXPECT_EQ("waiting", state_icon(0));

  ASSERT_EQ(0, local_func_pause_download_task(m(), key_of(1)));
  wait_state(ECM_TASK_RUNNING, key);
  host_advance(LOCAL_WND_STATUS_PERIOD_MS);
  EXPECT_EQ("downloading", state_icon(0));

  server.hold_replies(false);
  // The engine's clock is the test's: a pass while a reply is still being sent runs the engine's
  // read time-outs on, and on a busy machine the task would start its ranges over for ever. Nor
  // may the clock run ahead of real time while the engine connects, reads the reply out of its
  // socket and writes and checks the file: passes as fast as the loop turns would spend the
  // engine's head and idle limits before it had the processor to do that work.
  int passes = 0;
  ASSERT_TRUE(lumeo_test::eventually([&] {
    if (server.in_flight() != 0) return false;
    real_time_pass();
    ++passes;
    const uint32 now = state(key);
    return now == ECM_TASK_SUCCESS || now == ECM_TASK_FAILED;
  })) << passes << " passes; requests:\n" << request_lines(server);
  ASSERT_EQ(uint32(ECM_TASK_SUCCESS), state(key));
  host_advance(LOCAL_WND_STATUS_PERIOD_MS);
  EXPECT_EQ(1, data(0)->final_state);
  EXPECT_EQ("finished", state_icon(0));
  EXPECT_EQ(lumeo_test::sha256_of(clips[0]), lumeo_test::sha256_of_bytes(lumeo_test::read_task_whole(key, clip.size())));
}

}  // namespace

namespace {

// In delete mode a tap on a download cell's body neither pauses nor plays.
TEST_F(LocalWindow, DeleteModeTapsOnADownloadCellDoNothing) {
  start();
  running_film("甲");
  open();
  const uint32 key = key_of(1);
  shift_for(true);
  tap_row(0);
  pass();
  EXPECT_EQ(uint32(ECM_TASK_RUNNING), state(key));
  EXPECT_FALSE(paused_by_user(key));
  report(EC_TASK_SUCCESS, 100, 100);
  tap_row(0);
  EXPECT_TRUE(ShellLog::plays.empty());
}

}  // namespace
