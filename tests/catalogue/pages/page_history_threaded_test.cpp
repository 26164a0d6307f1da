// The history page in the real main window, reached by its bottom button, over the shell's real
// play history in a temporary home: the records it lists, the replay handed to the scheduler
// (which takes the main window down inside the tap, as the shell's does), and the clear with its
// confirmation window.
#include "catalogue/pages/page_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/data/history.h"
#include "catalogue/shell/app_main_rows.h"
#include "main_window_fixture.h"
#include "support/download_parts.h"
#include "support/taskman_list.h"
#include "support/taskman_real_engine.h"
#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/list/vod_tasks.h"
#include "ui/widgets/button.h"
#include "ui/widgets/listview.h"
#include "ui/window/window_manager.h"

// Its own namespace: the tests of a folder are compiled together.
namespace page_history_threaded_test {

namespace {

const std::string kFrame =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><tabs><tab_info tab_type=\"0\" value=\"v\"><title>首页</title>"
    "<page_url>http://cat.test/home.cxml</page_url></tab_info></tabs>";

// Points on the screen: the main window starts 20 points down, the list 80 points into the page.
constexpr float kTop = 20;
constexpr float kHistoryButtonX = 32 + 64 * 4, kBottomY = kTop + 411 + 20;
float cell_y(int i) { return kTop + 80 + 60.0f * float(i) + 30; }
constexpr float kClearX = 276, kClearY = kTop + 22;
constexpr float kOkX = 18 + 79, kCancelX = 18 + 205, kConfirmY = 156 + 112;

struct Played {
  int32 to, from, return_to;
  PLAYER_PARAM param;
};

class HistoryPage : public pages_test::MainWindowFixture {
 protected:
  explicit HistoryPage(bool virtual_time = true) : MainWindowFixture(virtual_time) {}
  void SetUp() override {
    MainWindowFixture::SetUp();
    const SD_SIZE screen{320, 480};
    page_history_init_table(&screen);
    ASSERT_EQ(history_create(&history_), 0);
    current_ = this;
    // The shell's history rows over the real history, and a scheduler that, as the shell's,
    // activates the player and then takes the main window down.
    CATALOGUE_SHELL_CALLS c = *catalogue_get_shell_calls();
    c.app_module_get_history = [](void **out) {
      *out = current_->history_;
      return current_->history_ != nullptr ? 0 : 3673;
    };
    c.history_get_recent_vod_records = [](void *h, HISTORY_VOD_RECORD *array, int32 capacity, int32 *count) {
      return history_get_recent_vod_records(static_cast<HISTORY *>(h), reinterpret_cast<HISTORY_VOD_RECORD *>(array),
                                            capacity, count);
    };
    c.history_remove_recent_vod_records = [](void *h) {
      return history_remove_recent_vod_records(static_cast<HISTORY *>(h));
    };
    c.app_module_scheduler_switch = [](void *, int32 to, int32 from, const void *, void *param, int32, int32 back) {
      HistoryPage *self = current_;
      Played p{to, from, back, {}};
      if (param != nullptr) std::memcpy(&p.param, param, sizeof p.param);
      self->played.push_back(p);
      app_main_inactivate(self->shell.app_main, &self->shell.block);
      self->shell.block.sub_state = APP_MAIN_SUB_STATE_NONE;
      return 0;
    };
    catalogue_set_shell_calls(&c);
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    if (history_ != nullptr) history_destroy(history_);
    current_ = nullptr;
  }
  void add_record(int32 movie, int32 episode, int32 part, int32 position, int32 state, const std::string &title) {
    HISTORY_VOD_RECORD r{};
    r.movie_id = movie;
    r.episode_index = episode;
    r.part_index = part;
    r.position_s = position;
    r.state = state;
    std::snprintf(r.title, sizeof r.title, "%s", title.c_str());
    ASSERT_EQ(history_update_vod_record(history_, &r), 0);
  }
  // The main window entered with a home-only frame, then its history button tapped.
  void open_history() {
    enter_with(kFrame);
    tap(kHistoryButtonX, kBottomY);
  }
  PAGE_HISTORY *page() const {
    APP_MAIN_WND *w = wnd();
    return w != nullptr && w->page_type == APP_MAIN_PAGE_HISTORY ? static_cast<PAGE_HISTORY *>(w->page) : nullptr;
  }
  int32 recent_count() const {
    HISTORY_VOD_RECORD all[HISTORY_RECENT_MAX];
    int32 n = -1;
    EXPECT_EQ(history_get_recent_vod_records(history_, all, HISTORY_RECENT_MAX, &n), 0);
    return n;
  }
  // The faces of the buttons of the top modal window, or none without one.
  static std::vector<std::string> confirm_faces() {
    WINDOW_MANAGER *m = eui_window_manager();
    std::vector<std::string> faces;
    if (list_size(&m->modal_stack) == 0) return faces;
    auto *top = static_cast<WIDGET *>(LIST_VALUE(LIST_RBEGIN(m->modal_stack)));
    EXPECT_TRUE(is_widget_visible(top));
    SD_RECT r{};
    get_widget_rect(top, &r);
    EXPECT_EQ(std::memcmp(&r, &page_history_get_table()[PAGE_HISTORY_ROW_CONFIRM], sizeof r), 0);
    for (int32 id : {PAGE_HISTORY_OK_ID, PAGE_HISTORY_CANCEL_ID}) {
      WIDGET *b = get_sub_widget_by_id(top, id);
      char face[32] = {};
      if (b != nullptr) button_get_face(b, face, sizeof face);
      faces.push_back(face);
    }
    return faces;
  }
  bool file_exists(const std::string &name) const {
    struct stat st {};
    return stat((paths.tmp() + name).c_str(), &st) == 0;
  }

  HISTORY *history_ = nullptr;
  std::vector<Played> played;
  static inline HistoryPage *current_ = nullptr;
};

TEST_F(HistoryPage, AtMostTwentyRecordsNewestFirst) {
  for (int32 id = 1; id <= 25; ++id) add_record(id, 0, 0, 120, 1, "片" + std::to_string(id));
  open_history();
  PAGE_HISTORY *p = page();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(get_parent_widget(p->page_widget), wnd()->body);
  ASSERT_EQ(p->record_count, 20);
  ASSERT_NE(p->record_list, nullptr);
  EXPECT_EQ(listviewex_get_row_num(p->record_list), 20);
  for (int32 row = 0; row < 20; ++row) {
    WIDGET *cell = listviewex_get_cell(p->record_list, row, 0);
    ASSERT_NE(cell, nullptr);
    const auto *r = static_cast<const HISTORY_VOD_RECORD *>(get_widget_data(cell));
    EXPECT_EQ(r->movie_id, 25 - row) << "newest first";
    EXPECT_EQ(std::string(r->title), "片" + std::to_string(25 - row));
  }
  char count[64];
  page_history_count_text(p->record_count, count, sizeof count);
  EXPECT_STREQ(count, "共 20 条播放记录");
}

// The bundle's flat colours where the page and a cell draw their pictures (the screen is at scale 2).
TEST_F(HistoryPage, WhatThePageDraws) {
  add_record(9, 0, 0, 300, 1, "画");
  open_history();
  ASSERT_NE(page(), nullptr);
  host_run_until_idle(nullptr);
  const int32 top = int32(kTop);
  const SD_RECT *table = page_history_get_table();
  // The title bar between the logo and the clear button.
  const SD_RECT title_bar{150, 0, table[PAGE_HISTORY_ROW_CLEAR].left, 44};
  EXPECT_TRUE(shows("history/history_title_bg.png", 0, top, &title_bar));
  // The clear button at rest, left of the main window's about button over its right end.
  const SD_RECT &clear = table[PAGE_HISTORY_ROW_CLEAR];
  const SD_RECT uncovered{0, 0, app_main_get_table()[APP_MAIN_ROW_ABOUT_BUTTON].left - clear.left,
                          clear.bottom - clear.top};
  EXPECT_TRUE(shows("history/history_clean_btn.png", clear.left, top + clear.top, &uncovered));
  EXPECT_FALSE(shows("history/history_clean_btn_on.png", clear.left, top + clear.top, &uncovered));
  // The information bar's right half, right of the count.
  const SD_RECT &info = table[PAGE_HISTORY_ROW_INFO_BAR];
  const SD_RECT right_half{160, 0, 320, info.bottom - info.top};
  EXPECT_TRUE(shows("history/info_bg.png", 0, top + info.top, &right_half));
  // The cell's play picture over its white ground.
  const SD_RECT &list = table[PAGE_HISTORY_ROW_LIST], &play = table[PAGE_HISTORY_ROW_CELL_PLAY];
  EXPECT_TRUE(shows_over(0xFFFFFFFFu, "history/play.png", play.left, top + list.top + play.top));
  expect_colours({
      {"the cell's white ground", 315, cell_y(0), 0xFFFFFFFFu},
      {"below the only cell", 160, cell_y(1) + 10, 0xFFF9F9F9u},
  });
}

TEST_F(HistoryPage, ProgressTexts) {
  const struct {
    int32 position, state;
    const char *text;
  } cases[] = {
      {0, 1, "观看少于1分钟"},        {59, 1, "观看少于1分钟"},   {60, 1, "观看至1分"},
      {3599, 1, "观看至59分"},        {3600, 1, "观看至1小时0分"}, {7325, 1, "观看至2小时2分"},
      {3600, 2, "已播完"},            {30, 2, "已播完"},
  };
  for (const auto &c : cases) {
    HISTORY_VOD_RECORD r{};
    r.position_s = c.position;
    r.state = c.state;
    char text[64];
    ASSERT_EQ(page_history_progress_text(&r, text, sizeof text), 0);
    EXPECT_STREQ(text, c.text) << c.position << " s, state " << c.state;
  }
}

// The page goes with the main window inside the tap's own handler (the sanitizer run watches it).
TEST_F(HistoryPage, ATapPlaysTheRecordAgain) {
  const struct {
    const char *what;
    int32 episode, part, state;
    int32 played_episode, played_part;
  } cases[] = {
      {"watched part way", 3, 2, 1, 3, 2},
      {"a finished episode plays the next from its start", 3, 2, 2, 4, 0},
  };
  for (const auto &c : cases) {
    if (recent_count() > 0) {
      ASSERT_EQ(history_remove_recent_vod_records(history_), 0);
    }
    add_record(77, c.episode, c.part, 600, c.state, "重播");
    played.clear();
    open_history();
    ASSERT_NE(page(), nullptr) << c.what;
    tap(160, cell_y(0));
    ASSERT_EQ(played.size(), 1u) << c.what;
    EXPECT_EQ(played[0].to, 3);
    EXPECT_EQ(played[0].from, 2);
    EXPECT_EQ(played[0].return_to, 2);
    const PLAYER_PARAM &p = played[0].param;
    EXPECT_EQ(p.source, 1);
    EXPECT_EQ(p.flag, 0);
    EXPECT_EQ(p.data.film.movie_id, 77);
    EXPECT_EQ(p.data.film.episode_index, c.played_episode) << c.what;
    EXPECT_EQ(p.data.film.part_index, c.played_part) << c.what;
    EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_NONE) << "the main window went";
    EXPECT_EQ(recent_count(), 1) << "the replay leaves the history as it was";
  }
}

TEST_F(HistoryPage, ClearAsksFirstThenRemovesEverything) {
  add_record(5, 0, 0, 90, 1, "甲");
  add_record(6, 1, 0, 4000, 1, "乙");
  open_history();
  ASSERT_NE(page(), nullptr);
  ASSERT_TRUE(file_exists("history_vod_play.dat"));

  const std::vector<std::string> none;
  tap(kClearX, kClearY);
  EXPECT_EQ(confirm_faces(), (std::vector<std::string>{"确定", "取消"}));
  tap(kCancelX, kConfirmY);
  EXPECT_EQ(confirm_faces(), none) << "the window went";
  EXPECT_EQ(recent_count(), 2) << "cancel changes nothing";
  ASSERT_NE(page()->record_list, nullptr);
  EXPECT_EQ(listviewex_get_row_num(page()->record_list), 2);

  tap(kClearX, kClearY);
  tap(kOkX, kConfirmY);
  EXPECT_EQ(confirm_faces(), none);
  EXPECT_EQ(recent_count(), 0);
  EXPECT_FALSE(file_exists("history_vod_play.dat"));
  EXPECT_EQ(get_sub_widget_by_id(page()->page_widget, PAGE_HISTORY_LIST_ID), nullptr);
  EXPECT_EQ(page()->record_count, 0);

  // Nothing left to clear: no window.
  tap(kClearX, kClearY);
  EXPECT_EQ(confirm_faces(), none);
  // A tap where the list was does nothing.
  tap(160, cell_y(0));
  EXPECT_TRUE(played.empty());
}

// Without a history object the page keeps its title bar and clear button and says so; the main
// window then keeps the page it had.
TEST_F(HistoryPage, WithoutAHistoryObject) {
  add_record(5, 0, 0, 90, 1, "甲");
  history_destroy(history_);
  history_ = nullptr;
  open_history();
  ASSERT_NE(wnd(), nullptr);
  EXPECT_EQ(page(), nullptr) << "the refused page is not kept";
  PAGE_HISTORY *p = nullptr;
  ASSERT_EQ(page_history_create(&p), 0);
  WIDGET *parent = wnd()->body;
  ASSERT_EQ(page_history_activate(p, &parent), 1);
  ASSERT_NE(p->page_widget, nullptr);
  std::vector<int32> ids;
  for (LIST_NODE *n = get_first_sub_widget(p->page_widget); n != get_end_sub_widget(p->page_widget); n = LIST_NEXT(n)) {
    ids.push_back(get_widget_id(static_cast<WIDGET *>(LIST_VALUE(n))));
  }
  EXPECT_EQ(ids, std::vector<int32>{PAGE_HISTORY_CLEAR_ID});
  EXPECT_EQ(p->records, nullptr);
  EXPECT_EQ(page_history_deactivate(p), 0);
  EXPECT_EQ(page_history_destroy(p), 0);
}

// Titles as the history may hold them: bytes that are not UTF-8, and one given filling its whole
// field with no terminator, cut inside a character. Listed, painted and replayed like any other.
TEST_F(HistoryPage, OddTitles) {
  HISTORY_VOD_RECORD full{};
  full.movie_id = 8;
  full.position_s = 30;
  full.state = 1;
  const std::string wide = "长";
  for (size_t i = 0; i < sizeof full.title; ++i) full.title[i] = wide[i % wide.size()];
  ASSERT_EQ(history_update_vod_record(history_, &full), 0);
  add_record(9, 0, 0, 30, 1, "\xff\xfe\x80abc");
  open_history();
  ASSERT_NE(page(), nullptr);
  ASSERT_EQ(listviewex_get_row_num(page()->record_list), 2);
  const auto *first =
      static_cast<const HISTORY_VOD_RECORD *>(get_widget_data(listviewex_get_cell(page()->record_list, 0, 0)));
  EXPECT_EQ(std::string(first->title, strnlen(first->title, sizeof first->title)), "\xff\xfe\x80abc");
  // The page shows the title the history keeps of it.
  HISTORY_VOD_RECORD kept[HISTORY_RECENT_MAX];
  int32 n = 0;
  ASSERT_EQ(history_get_recent_vod_records(history_, kept, HISTORY_RECENT_MAX, &n), 0);
  ASSERT_EQ(n, 2);
  const auto *second =
      static_cast<const HISTORY_VOD_RECORD *>(get_widget_data(listviewex_get_cell(page()->record_list, 1, 0)));
  EXPECT_EQ(std::memcmp(second->title, kept[1].title, sizeof second->title), 0);
  EXPECT_EQ(std::memcmp(second->title, full.title, strnlen(second->title, sizeof second->title)), 0);
  host_run_until_idle(nullptr);
  host.px(0, 0);
  tap(160, cell_y(1));
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].param.data.film.movie_id, 8);
}

// The history page over the whole task manager and the real engine, fetching from nginx on
// 127.0.0.1: the download folder is the VOD cache, as the application sets them up. On the real
// clock: the engine's timers, and the task manager's passes that read its progress, run on the
// process's one clock, which virtual time would hold still.
class HistoryPageOverCache : public HistoryPage {
 protected:
  HistoryPageOverCache() : HistoryPage(false) {}
  void SetUp() override {
    HistoryPage::SetUp();
    if (HasFatalFailure()) return;
    if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
    std::string error;
    ASSERT_TRUE(parts_.start(2, &error)) << error;
  }
  void start_task_manager() override {
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    lumeo_test::use_real_engine_in_taskman();
    lumeo_test::use_download_list(dt_scheduler);
    cache_ = paths.home() + "ZRDownload/";
    std::filesystem::create_directories(cache_);
    started_ = true;
    lumeo_test::start_task_manager(paths.home(), cache_, cache_);
  }
  void stop_task_manager() override {
    lumeo_test::stop_task_manager(started_);
    // Back to the whole start-up table the other tests begin from.
    EM_HOOKS hooks = em_get_default_hooks();
    em_set_hooks(&hooks);
    EM_MODULE list = {init_download_manager_module, uninit_download_manager_module, dt_clear};
    em_set_module(EM_MODULE_DOWNLOAD_LIST, &list);
    EM_MODULE vod = {init_vod_module, uninit_vod_module, nullptr};
    em_set_module(EM_MODULE_VOD_TASKS, &vod);
  }
  static uint32 task_state(ECM_TASK_ID id) {
    ECM_TASK_INFO info{};
    return ecm_get_task_info(id, &info) == SUCCESS ? info._state : 99;
  }
  // Out of the engine, and every file the engine closes in the background closed.
  static bool idle(ECM_TASK_ID id) {
    ECM_RUNNING_STATUS status{};
    const uint32 s = task_state(id);
    return ecm_get_task_running_status(id, &status) == DT_TASK_NOT_FOUND && s != ECM_TASK_WAITING && s != 99 &&
           dt_are_background_deletes_done();
  }
  // Every file of the cache folder, by name.
  std::map<std::string, std::string> cache_files() const {
    std::map<std::string, std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(cache_)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }
  std::string source_sha(int part) const { return lumeo_test::sha256_of(parts_.sources[size_t(part - 1)]); }
  size_t source_size(int part) const {
    return size_t(std::filesystem::file_size(parts_.sources[size_t(part - 1)]));
  }

  lumeo_test::PartsServer parts_;
  std::string cache_;
  bool started_ = false;
};

// A confirmed clear takes the idle VOD-cache task and its files with the records; a finished
// download in the same folder stays as it was and still plays whole.
TEST_F(HistoryPageOverCache, ClearTakesTheIdleCacheAndKeepsTheDownload) {
  std::string kept_url = parts_.url(1);
  ECM_CREATE_TASK_PARAM d{};
  d._type = ECM_TASK_URL;
  d._url = kept_url.data();
  d._url_len = uint32(kept_url.size());
  ECM_TASK_ID kept = 0;
  ASSERT_EQ(ecm_create_task(&d, &kept), 0);
  ASSERT_TRUE(lumeo_test::eventually([&] { return idle(kept); }));
  ASSERT_EQ(task_state(kept), uint32(ECM_TASK_SUCCESS));

  std::string played_url = parts_.url(2);
  ECM_CREATE_VOD_TASK_PARAM v = lumeo_test::pure_vod_url_param(&played_url);
  v._is_no_disk = 0;
  ECM_TASK_ID played = 0;
  ASSERT_EQ(ecm_create_vod_task(&v, &played), 0);
  EXPECT_EQ(lumeo_test::sha256_of_bytes(lumeo_test::read_task_whole(played, source_size(2))), source_sha(2));
  ASSERT_EQ(ecm_stop_vod_task(played), 0);
  ASSERT_TRUE(lumeo_test::eventually([&] { return idle(played); }));
  ASSERT_TRUE(std::filesystem::exists(cache_ + "part2.mp4.zr"));
  const auto kept_before = cache_files();
  ASSERT_TRUE(kept_before.count("part1.mp4.zr"));

  add_record(5, 0, 0, 90, 1, "甲");
  open_history();
  ASSERT_NE(page(), nullptr);
  tap(kClearX, kClearY);
  tap(kOkX, kConfirmY);
  EXPECT_EQ(recent_count(), 0);

  EXPECT_EQ(task_state(played), 99u) << "the cache task left the list";
  EXPECT_TRUE(lumeo_test::eventually([&] {
    return !std::filesystem::exists(cache_ + "part2.mp4.zr") && !std::filesystem::exists(cache_ + "part2.mp4.zr.cfg") &&
           !std::filesystem::exists(cache_ + "part2.mp4");
  }));
  const auto kept_after = cache_files();
  for (const auto &[name, bytes] : kept_before) {
    if (name.rfind("part1.mp4", 0) != 0) continue;
    ASSERT_TRUE(kept_after.count(name)) << name;
    EXPECT_TRUE(kept_after.at(name) == bytes) << name << " changed";
  }
  EXPECT_EQ(task_state(kept), uint32(ECM_TASK_SUCCESS));
  EXPECT_EQ(lumeo_test::sha256_of_bytes(lumeo_test::read_task_whole(kept, source_size(1))), source_sha(1));
}

TEST(HistoryPageCalls, NullArguments) {
  EXPECT_EQ(page_history_create(nullptr), 1624);
  PAGE_HISTORY page{};
  WIDGET *none = nullptr;
  EXPECT_EQ(page_history_activate(nullptr, &none), 1624);
  EXPECT_EQ(page_history_activate(&page, nullptr), 1624);
  EXPECT_EQ(page_history_activate(&page, &none), 1624);
}

}  // namespace

}  // namespace page_history_threaded_test
