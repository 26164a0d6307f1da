// Saving a film for download against the real local-videos module and task manager: the cellular
// warning, a film already saved, the parts' display levels, the space window and the OK step's
// decisions, and the result message's buttons. One save goes through the real catalogue client
// and engine against a loopback server, down to the downloaded file.
#include "catalogue/detail/save_task.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalogue/shell/catalogue_modules.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/data/movie_data_records.h"
#include "catalogue/data/vstring.h"
#include "engine/ec_interface.h"
#include "host/ui/window/host_touch.h"
#include "../bundle_picture.h"
#include "catalogue_over_http.h"
#include "local_fixture.h"
#include "support/draw_log.h"
#include "support/fault_table.h"
#include "support/resource_fixture.h"
#include "player/base/oxa_base.h"
#include "platform/mem/sd_list.h"
#include "platform/text/sd_encoding.h"
#include "ui/widgets/button.h"
#include "ui/window/window_manager.h"

// Its own namespace: the tests of a folder are compiled together.
namespace save_task_threaded_test {

namespace {

using local_test::LocalFixture;

struct Outcome {
  int32 result, third;
  bool operator==(const Outcome &o) const { return result == o.result && third == o.third; }
};

std::vector<Outcome> g_outcomes;
int g_user = 0;

int32 record_outcome(void *user, int32 result, int32 third) {
  EXPECT_EQ(user, &g_user);
  g_outcomes.push_back({result, third});
  return 0;
}

const std::string kGcid(40, 'a');
const std::string kCid = "0123456789abcdef0123456789abcdef01234567";

// A product VOD link on the loopback host telling its size.
std::string vod_link(uint64 size, const std::string &name) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(size));
  return "http://127.0.0.1/x/" + kGcid + "/" + kCid + "/" + hex + "/" + name;
}

// An episode record with parts whose download URLs are given per display level.
class Episode {
 public:
  Episode(int32 movie, int32 index, const std::vector<std::vector<std::pair<int32, std::string>>> &parts) {
    std::memset(&info_, 0, sizeof info_);
    info_.movie_id = movie;
    info_.episode_index = index;
    list_init(&info_.parts);
    for (const auto &levels : parts) {
      auto *p = new MOVIE_PART_INFO{};
      p->movie_id = movie;
      p->episode_index = index;
      for (size_t i = 0; i < MOVIE_PART_SLOTS; ++i) {
        vstring_construct(&p->slots[i].url_play);
        vstring_construct(&p->slots[i].url_download);
        if (i < levels.size()) {
          p->slots[i].display_level = levels[i].first;
          vstring_copy_from_cstr(&p->slots[i].url_download, levels[i].second.c_str(), uint32(levels[i].second.size()));
        }
      }
      parts_.push_back(p);
      list_push(&info_.parts, p);
    }
  }
  ~Episode() {
    list_clear(&info_.parts);
    for (MOVIE_PART_INFO *p : parts_) {
      for (MOVIE_PART_SLOT &s : p->slots) {
        vstring_destruct(&s.url_play);
        vstring_destruct(&s.url_download);
      }
      delete p;
    }
  }
  Episode(const Episode &) = delete;
  Episode &operator=(const Episode &) = delete;
  MOVIE_EPISODE_INFO *get() { return &info_; }

 private:
  MOVIE_EPISODE_INFO info_;
  std::vector<MOVIE_PART_INFO *> parts_;
};

// The device's screen in pixels for the capability query, given back afterwards.
class ScreenScale {
 public:
  explicit ScreenScale(int32 scale) { oxa_set_screen_pixels(320 * scale, 480 * scale); }
  ~ScreenScale() { oxa_set_screen_pixels(0, 0); }
  ScreenScale(const ScreenScale &) = delete;
  ScreenScale &operator=(const ScreenScale &) = delete;
};

class SaveFlow : public LocalFixture {
 protected:
  void SetUp() override {
    LocalFixture::SetUp();
    g_outcomes.clear();
    const SD_SIZE screen{320, 480};
    save_init_table(&screen);
    before_start();
    if (HasFatalFailure()) return;
    start_task_manager();
    make_module();
    shell.local = holder;
  }
  // What a fixture sets up before the task manager starts.
  virtual void before_start() {}
  void TearDown() override {
    // Whatever dialog is left goes with the request it holds.
    while (WIDGET *w = top()) destroy_window(w);
    shell.local = nullptr;
    LocalFixture::TearDown();
  }
  static WIDGET *top() { return local_test::top_modal(); }
  // The top dialog's title, text and button faces in id order ("" for a missing one).
  struct Dialog {
    std::string title, text;
    std::vector<std::string> faces;
    SD_RECT rect;
  };
  static Dialog dialog() {
    Dialog d{};
    WIDGET *w = top();
    if (w == nullptr) return d;
    get_widget_rect(w, &d.rect);
    const auto *data = static_cast<const SAVE_WND_DATA *>(get_widget_data(w));
    if (data != nullptr && data->title != nullptr) d.title = data->title;
    if (data != nullptr && data->text != nullptr) d.text = data->text;
    for (int32 id : {SAVE_MSG_FIRST_BUTTON_ID, SAVE_MSG_VIEW_TASKS_ID, SAVE_MSG_TRY_AGAIN_ID}) {
      WIDGET *b = get_sub_widget_by_id(w, id);
      char face[32] = {};
      if (b != nullptr) button_get_face(b, face, sizeof face);
      if (face[0] != '\0') d.faces.push_back(face);
    }
    return d;
  }
  static void expect_dialog(const std::string &title, const std::string &text, const std::vector<std::string> &faces) {
    const Dialog d = dialog();
    EXPECT_EQ(d.title, title);
    EXPECT_EQ(d.text, text);
    EXPECT_EQ(d.faces, faces);
  }
  // A tap at the middle of a row of the table inside the top dialog.
  void press(int32 row) { local_test::press_save_row(row); }
  SAVE_INFO *request(int32 movie, int32 episode, const char *title = "甲", int32 mode = 0) {
    SAVE_INFO *info = nullptr;
    EXPECT_EQ(0, save_info_create(title, nullptr, movie, episode, nullptr, &g_user, mode, record_outcome, &info));
    return info;
  }
  // The catalogue's answer with the episode's parts.
  void answer(SAVE_INFO *info, Episode &episode, uint32 status = 0) {
    MOVIE_DATA_EPISODE_RESULT r{};
    r.status = status;
    r.caller_context = info;
    r.episode = episode.get();
    ASSERT_EQ(0, _save_get_movie_data_callback(&r));
    host_run_until_idle(nullptr);
  }
  bool saved(int32 movie, int32 episode) { return local_is_download_task_exist_ex(holder, movie, episode, nullptr) != 0; }
  // One film saved with the network up, its only part run by the engine; its key.
  uint32 running_film(const char *title) {
    network_up();
    add_films({title});
    const uint32 key = module()->tasks->back()->download->key;
    EXPECT_TRUE(lumeo_test::eventually([&] {
      pass();
      return state(key) == ECM_TASK_RUNNING;
    }));
    return key;
  }
};

bool same(const SD_RECT &a, const SD_RECT &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The repository's bundle with the common and the dialogs' resources, for one test: the dialogs
// then draw their fonts and pictures.
class BundleScope {
 public:
  BundleScope() : bundle_(std::string(host_bundle_path()) + "/Resource/"), saved_(g_ui_resource) {
    g_ui_resource = bundle_.data();
    EXPECT_EQ(0, catalogue_load_resource_file("common_res.xml"));
    EXPECT_EQ(0, save_init());
  }
  ~BundleScope() {
    save_uninit();
    catalogue_release_resource_group("common");
    g_ui_resource = saved_;
  }
  BundleScope(const BundleScope &) = delete;
  BundleScope &operator=(const BundleScope &) = delete;

 private:
  lumeo_test::ResourceManagerScope resources_;
  std::string bundle_;
  char *saved_;
};

TEST_F(SaveFlow, AFilmAlreadySavedIsReportedAtOnceWithoutAskingTheCatalogue) {
  add_films({"甲"});  // movie 1, episode 1
  struct Case {
    int32 module, mode, row;
    int32 button_row;
    Outcome outcome;
  } cases[] = {
      {2, 0, SAVE_ROW_MSG_WND, SAVE_ROW_MSG_FIRST_BUTTON, {0, 0}},
      {3, 1, SAVE_ROW_MSG_WND_PLAYER, SAVE_ROW_MSG_FIRST_BUTTON, {0, 1}},
      {2, 1, SAVE_ROW_MSG_WND, SAVE_ROW_MSG_SECOND_BUTTON, {0, SAVE_THIRD_VIEW_TASKS}},
  };
  for (const Case &c : cases) {
    shell.module = c.module;
    g_outcomes.clear();
    ASSERT_EQ(0, save_add_download_task("第一部", nullptr, 1, 1, nullptr, &g_user, c.mode, record_outcome));
    const Dialog d = dialog();
    EXPECT_EQ(d.title, "添加影片\"第一部\"失败");
    EXPECT_EQ(d.text, "任务已存在");
    EXPECT_EQ(d.faces, (std::vector<std::string>{"取消", "查看任务"}));
    EXPECT_TRUE(same(d.rect, save_get_table()[c.row])) << c.module;
    EXPECT_TRUE(g_outcomes.empty()) << "nothing before a button";
    press(c.button_row);
    EXPECT_EQ(top(), nullptr);
    EXPECT_EQ(g_outcomes, std::vector<Outcome>{c.outcome});
  }
}

TEST_F(SaveFlow, CellularWarningOncePerRunAndOnlyOnceShown) {
  add_films({"甲"});
  struct Kept {
    int shown = 0;
    bool busy = false;
    CATALOGUE_CHOICE_CALLBACK callback = nullptr;
    void *user = nullptr;
    std::string text;
  };
  static Kept kept;
  kept = Kept{};
  CATALOGUE_SHELL_CALLS calls = *catalogue_get_shell_calls();
  calls.app_common_show_msg_wnd = [](const char *title, const char *text, int32 buttons, CATALOGUE_CHOICE_CALLBACK cb,
                                     const char **labels, void *user, int32) {
    if (kept.busy) return -1;
    ++kept.shown;
    EXPECT_STREQ(title, "提示");
    EXPECT_EQ(buttons, 1);
    EXPECT_STREQ(labels[0], "确定");
    kept.text = text;
    kept.callback = cb;
    kept.user = user;
    return 0;
  };
  catalogue_set_shell_calls(&calls);
  shell.network_change(1, 2);
  ASSERT_EQ(local_get_network_state(holder), 2);

  // Another message open: no warning, yet the flow goes on to its end.
  kept.busy = true;
  ASSERT_EQ(0, save_add_download_task("甲", nullptr, 1, 1, nullptr, &g_user, 0, record_outcome));
  EXPECT_EQ(kept.shown, 0);
  EXPECT_EQ(dialog().text, "任务已存在");
  press(SAVE_ROW_MSG_FIRST_BUTTON);
  EXPECT_EQ(g_outcomes, (std::vector<Outcome>{{0, 0}}));

  // Shown now: the flow waits for "确定".
  kept.busy = false;
  ASSERT_EQ(0, save_add_download_task("甲", nullptr, 1, 1, nullptr, &g_user, 0, record_outcome));
  EXPECT_EQ(kept.shown, 1);
  EXPECT_EQ(kept.text, "切换至3G，播放或下载影片将耗费您的3G流量！");
  EXPECT_EQ(top(), nullptr);
  ASSERT_NE(kept.callback, nullptr);
  kept.callback(0, kept.user);
  EXPECT_EQ(dialog().text, "任务已存在");
  press(SAVE_ROW_MSG_FIRST_BUTTON);

  // The next save of the run is not warned.
  ASSERT_EQ(0, save_add_download_task("甲", nullptr, 1, 1, nullptr, &g_user, 0, record_outcome));
  EXPECT_EQ(kept.shown, 1);
  EXPECT_EQ(dialog().text, "任务已存在");
  press(SAVE_ROW_MSG_FIRST_BUTTON);
  EXPECT_EQ(g_outcomes.size(), 3u);
}

TEST_F(SaveFlow, EachPartTakesTheBestLevelLeftAndLowersItForTheNext) {
  struct Case {
    const char *what;
    int32 scale;
    std::vector<std::vector<std::pair<int32, std::string>>> parts;
    std::vector<std::string> urls;
    int32 level;
  } cases[] = {
      {"device 3", 2,
       {{{3, "http://127.0.0.1:9/p1-3.mp4"}, {2, "http://127.0.0.1:9/p1-2.mp4"}},
        {{2, "http://127.0.0.1:9/p2-2.mp4"}}},
       {"http://127.0.0.1:9/p1-3.mp4", "http://127.0.0.1:9/p2-2.mp4"},
       2},
      {"small screen", 1,
       {{{3, "http://127.0.0.1:9/p1-3.mp4"}, {2, "http://127.0.0.1:9/p1-2.mp4"}}},
       {"http://127.0.0.1:9/p1-2.mp4"},
       2},
      {"a part without URLs", 2,
       {{{3, "http://127.0.0.1:9/a.mp4"}}, {{4, "http://127.0.0.1:9/b.mp4"}, {3, ""}}},
       {"http://127.0.0.1:9/a.mp4", ""},
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Episode episode(5, 7, c.parts);
    SAVE_INFO *info = request(5, -1);
    {
      ScreenScale scale(c.scale);
      answer(info, episode);
    }
    WIDGET *w = top();
    ASSERT_NE(w, nullptr);
    const auto *data = static_cast<const SAVE_WND_DATA *>(get_widget_data(w));
    ASSERT_EQ(data->info, info);
    EXPECT_EQ(info->episode_index, 7);
    EXPECT_EQ(info->display_level, c.level);
    ASSERT_EQ(info->url_count, int32(c.urls.size()));
    for (size_t i = 0; i < c.urls.size(); ++i) EXPECT_EQ(info->urls[i], c.urls[i]) << i;
    press(SAVE_ROW_SPACE_CANCEL_BUTTON);
    EXPECT_EQ(top(), nullptr);
    EXPECT_EQ(g_outcomes.back(), (Outcome{SAVE_RESULT_CANCELLED, 0}));
  }
}

TEST_F(SaveFlow, CjkDownloadUrlGoesToTheTaskManagerAsGbk) {
  const std::string utf8 = "http://127.0.0.1:9/影片.mp4";
  Episode episode(5, 1, {{{3, utf8}, {2, utf8}}});
  SAVE_INFO *info = request(5, 1);
  answer(info, episode);
  ASSERT_EQ(info->url_count, 1);
  char gbk[64] = {};
  uint32 length = sizeof gbk;
  ASSERT_EQ(0, sd_utf8_2_gbk(reinterpret_cast<const uint8 *>(utf8.data()), uint32(utf8.size()), gbk, &length));
  EXPECT_EQ(std::string(info->urls[0]), std::string(gbk, length));
  EXPECT_NE(std::string(info->urls[0]), utf8);
}

TEST_F(SaveFlow, SpaceWindowShowsTheNeededSizeAndSitsByTheCurrentModule) {
  struct Case {
    int32 module;
    std::vector<std::string> urls;
    uint64 needed;
    int32 row;
  } cases[] = {
      {2, {vod_link(30ull << 20, "a.mp4"), vod_link(30ull << 20, "b.mp4")}, 60ull << 20, SAVE_ROW_SPACE_WND},
      {3, {"http://127.0.0.1:9/a.mp4", "http://127.0.0.1:9/b.mp4"}, 0, SAVE_ROW_SPACE_WND_PLAYER},
  };
  for (const Case &c : cases) {
    shell.module = c.module;
    std::vector<std::vector<std::pair<int32, std::string>>> parts;
    for (const std::string &u : c.urls) parts.push_back({{2, u}});
    Episode episode(9, 1, parts);
    SAVE_INFO *info = request(9, 1);
    answer(info, episode);
    WIDGET *w = top();
    ASSERT_NE(w, nullptr);
    SD_RECT r{};
    get_widget_rect(w, &r);
    EXPECT_TRUE(same(r, save_get_table()[c.row])) << c.module;
    EXPECT_EQ(info->needed_size, c.needed);
    EXPECT_GT(info->free_space, 0u);
    press(SAVE_ROW_SPACE_CANCEL_BUTTON);
    EXPECT_EQ(g_outcomes.back(), (Outcome{SAVE_RESULT_CANCELLED, 0}));
  }
}

TEST_F(SaveFlow, OkDecidesOnNetworkSpaceAndTheAdd) {
  // Success in either mode, the entry saved; "查看任务" gives 2.
  struct Case {
    int32 mode;
    const char *text;
    const char *first;
    int32 button_row;
    int32 third;
  } cases[] = {
      {0, "您可以继续浏览或查看下载的影片", "确定", SAVE_ROW_MSG_FIRST_BUTTON, 0},
      {1, "您可以继续观看或查看下载的影片", "继续观看", SAVE_ROW_MSG_SECOND_BUTTON, SAVE_THIRD_VIEW_TASKS},
  };
  int32 movie = 20;
  for (const Case &c : cases) {
    ++movie;
    const std::string url = "http://127.0.0.1:9/m" + std::to_string(movie) + ".mp4";
    Episode episode(movie, 1, {{{2, url}}});
    SAVE_INFO *info = request(movie, 1, "乙", c.mode);
    answer(info, episode);
    press(SAVE_ROW_SPACE_OK_BUTTON);
    const Dialog d = dialog();
    EXPECT_EQ(d.title, "添加影片 \"乙\" 成功");
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.faces, (std::vector<std::string>{c.first, "查看任务"}));
    EXPECT_TRUE(saved(movie, 1));
    press(c.button_row);
    EXPECT_EQ(g_outcomes.back(), (Outcome{0, c.third}));
  }

  // The same URL under another film: the task manager already has it.
  {
    Episode episode(30, 1, {{{2, "http://127.0.0.1:9/m21.mp4"}}});
    answer(request(30, 1, "丙"), episode);
    press(SAVE_ROW_SPACE_OK_BUTTON);
    const Dialog d = dialog();
    EXPECT_EQ(d.title, "添加影片 \"丙\" 失败");
    EXPECT_EQ(d.text, "任务已存在");
    EXPECT_EQ(d.faces, (std::vector<std::string>{"取消", "查看任务"}));
    press(SAVE_ROW_MSG_FIRST_BUTTON);
    EXPECT_EQ(g_outcomes.back(), (Outcome{-2, 0}));
    EXPECT_FALSE(saved(30, 1));
  }

  // More than the disk holds.
  {
    Episode episode(31, 1, {{{2, vod_link(1ull << 60, "huge.mp4")}}});
    answer(request(31, 1, "丁"), episode);
    press(SAVE_ROW_SPACE_OK_BUTTON);
    const Dialog d = dialog();
    EXPECT_EQ(d.text, "磁盘空间不足，请释放多余的文件，重新下载");
    EXPECT_EQ(d.faces, (std::vector<std::string>{"取消", "查看任务"}));
    press(SAVE_ROW_MSG_SECOND_BUTTON);
    EXPECT_EQ(g_outcomes.back(), (Outcome{-1, SAVE_THIRD_VIEW_TASKS}));
    EXPECT_FALSE(saved(31, 1));
  }
}

TEST_F(SaveFlow, TryAgainAfterTheNetworkCameBackAddsTheEntry) {
  Episode episode(40, 1, {{{2, "http://127.0.0.1:9/n.mp4"}}});
  answer(request(40, 1, "戊"), episode);
  shell.network_change(1, 0);
  press(SAVE_ROW_SPACE_OK_BUTTON);
  Dialog d = dialog();
  EXPECT_EQ(d.title, "添加影片 \"戊\" 失败");
  EXPECT_EQ(d.text, "网络无链接，请检查网络并重试");
  EXPECT_EQ(d.faces, (std::vector<std::string>{"取消", "再试一次"}));
  // Still down: the same failure again, one window.
  press(SAVE_ROW_MSG_SECOND_BUTTON);
  EXPECT_EQ(dialog().text, "网络无链接，请检查网络并重试");
  EXPECT_EQ(list_size(&eui_window_manager()->modal_stack), 1u);
  shell.network_change(0, 1);
  press(SAVE_ROW_MSG_SECOND_BUTTON);
  d = dialog();
  EXPECT_EQ(d.title, "添加影片 \"戊\" 成功");
  EXPECT_TRUE(saved(40, 1));
  EXPECT_TRUE(g_outcomes.empty());
  press(SAVE_ROW_MSG_FIRST_BUTTON);
  EXPECT_EQ(g_outcomes, (std::vector<Outcome>{{0, 0}}));
  EXPECT_EQ(top(), nullptr);
}

TEST_F(SaveFlow, SilentEndsFreeTheRequest) {
  // A failed catalogue answer, no parts' record, and a catalogue that cannot be asked: no
  // window, no callback, nothing leaked (the sanitizer runs watch the last).
  Episode episode(50, 1, {{{2, "http://127.0.0.1:9/x.mp4"}}});
  answer(request(50, 1), episode, 7);
  MOVIE_DATA_EPISODE_RESULT none{};
  none.caller_context = request(50, 1);
  EXPECT_EQ(0, _save_get_movie_data_callback(&none));
  EXPECT_EQ(0, save_add_download_task("己", nullptr, 50, 1, nullptr, &g_user, 0, record_outcome));
  EXPECT_EQ(top(), nullptr);
  EXPECT_TRUE(g_outcomes.empty());
  // Bad inputs: no title, no callback, 10 KB title.
  EXPECT_EQ(0, save_add_download_task(nullptr, nullptr, 50, 1, nullptr, nullptr, 0, nullptr));
  const std::string long_title(10240, 'x');
  add_films({"甲"});
  ASSERT_EQ(0, save_add_download_task(long_title.c_str(), nullptr, 1, 1, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(dialog().title, "添加影片\"" + long_title + "\"失败");
  press(SAVE_ROW_MSG_FIRST_BUTTON);  // no callback to call
  EXPECT_EQ(top(), nullptr);
  EXPECT_EQ(_save_get_movie_data_callback(nullptr), 1624);
  EXPECT_EQ(save_add_download_task_step2(nullptr), 1624);
}

TEST_F(SaveFlow, OkWithoutTheModuleOnlyClosesAndAWindowTakenDownFreesItsRequest) {
  Episode episode(60, 1, {{{2, "http://127.0.0.1:9/y.mp4"}}});
  answer(request(60, 1), episode);
  shell.local = nullptr;
  press(SAVE_ROW_SPACE_OK_BUTTON);
  EXPECT_EQ(top(), nullptr);
  EXPECT_TRUE(g_outcomes.empty());
  shell.local = holder;
  answer(request(60, 1), episode);
  ASSERT_NE(top(), nullptr);
  destroy_window(top());  // the run ending under it
  EXPECT_TRUE(g_outcomes.empty());
}

TEST_F(SaveFlow, TaskManagerShortOfDiskGivesTheGenericFailure) {
  lumeo_test::Faults faults;
  // Room for the film but not for the task manager's margin beside it.
  faults.free_disk_kb((1024 + 50) * 1024);
  Episode episode(70, 1, {{{2, vod_link(1ull << 30, "big.mp4")}}});
  answer(request(70, 1, "庚"), episode);
  press(SAVE_ROW_SPACE_OK_BUTTON);
  const Dialog d = dialog();
  EXPECT_EQ(d.title, "添加影片失败");
  EXPECT_EQ(d.text, "添加影片 \"庚\" 失败");
  EXPECT_EQ(d.faces, (std::vector<std::string>{"取消", "再试一次"}));
  press(SAVE_ROW_MSG_FIRST_BUTTON);
  EXPECT_EQ(g_outcomes, (std::vector<Outcome>{{3173, 0}}));
  EXPECT_FALSE(saved(70, 1));
}

// A download whose size is not known yet while bytes arrive counts nothing unfinished: the
// next save still sees the disk's free bytes.
TEST_F(SaveFlow, DownloadOfUnknownSizeDoesNotEatTheFreeSpace) {
  running_film("chunked");
  EC_TASK_INFO report;
  std::memset(&report, 0, sizeof report);
  report._words[EC_INFO_STATE] = EC_TASK_RUNNING;
  ec_info_set_u64(&report, EC_INFO_FILE_SIZE, 0);
  ec_info_set_u64(&report, EC_INFO_DOWNLOADED, 5ull << 20);
  lumeo_test::FakeEngine::set_task_info(lumeo_test::FakeEngine::last_handle(), report);
  ASSERT_TRUE(lumeo_test::eventually([&] {
    pass();
    return local_get_all_task_space_have_used(module()) > local_get_all_task_space(module());
  }));
  Episode episode(80, 1, {{{2, vod_link(60ull << 20, "next.mp4")}}});
  SAVE_INFO *info = request(80, 1, "辛");
  answer(info, episode);
  EXPECT_GT(info->free_space, info->needed_size);
  press(SAVE_ROW_SPACE_OK_BUTTON);
  EXPECT_EQ(dialog().title, "添加影片 \"辛\" 成功");
  EXPECT_TRUE(saved(80, 1));
}

// The dialogs draw the bundle's own pictures: a button's frame and face colour where the table
// puts it, at rest and while pressed.
TEST_F(SaveFlow, DialogsPaintTheBundlesPictures) {
  lumeo_test::ResourceManagerScope resources;
  std::string bundle = std::string(host_bundle_path()) + "/Resource/";
  char *saved = g_ui_resource;
  g_ui_resource = bundle.data();
  ASSERT_EQ(0, catalogue_load_resource_file("common_res.xml"));
  ASSERT_EQ(0, save_init());
  ASSERT_NE(get_resource4("save_wnd", "msg_wnd", "three_btns", "down"), nullptr);
  Episode episode(90, 1, {{{2, vod_link(30ull << 20, "a.mp4")}}});
  answer(request(90, 1, "壬"), episode);
  const SD_RECT &w = save_get_table()[SAVE_ROW_SPACE_WND];
  const SD_RECT &ok = save_get_table()[SAVE_ROW_SPACE_OK_BUTTON];
  // The OK button's frame and face above its label, at rest.
  const catalogue_test::BundlePicture normal("save_wnd/three_btns_normal.png");
  const catalogue_test::BundlePicture down("save_wnd/three_btns_down.png");
  const SD_RECT above_label{0, 0, normal.width(), normal.height() / 4};
  const catalogue_test::ScreenPixel screen = catalogue_test::display_pixels();
  EXPECT_TRUE(normal.shown_at(screen, w.left + ok.left, w.top + ok.top, &above_label));
  EXPECT_FALSE(down.shown_at(screen, w.left + ok.left, w.top + ok.top, &above_label));
  // Between the two buttons lies the dialog's background, not the screen's root.
  EXPECT_NE(host.px(w.left + 140, w.top + 120), lumeo_test::kUiRoot);
  press(SAVE_ROW_SPACE_CANCEL_BUTTON);
  EXPECT_EQ(save_uninit(), 0);
  EXPECT_EQ(get_resource4("save_wnd", "msg_wnd", "three_btns", "down"), nullptr);
  catalogue_release_resource_group("common");
  g_ui_resource = saved;
}

// The space window's lines in the draw log: the film's title on the title line and the needed size
// in MB (two decimals at most) on the needed-space line, both in the dialogs' font.
TEST_F(SaveFlow, SpaceWindowDrawsTheTitleAndTheNeededSize) {
  BundleScope bundle;
  struct Case {
    std::vector<std::string> urls;
    const char *needed;
  } cases[] = {
      {{vod_link(30ull << 20, "a.mp4"), vod_link(30ull << 20, "b.mp4")}, "下载该片需60MB空间"},
      {{vod_link(3ull << 19, "c.mp4")}, "下载该片需1.5MB空间"},
      {{"http://127.0.0.1:9/a.mp4", "http://127.0.0.1:9/b.mp4"}, "下载该片需0MB空间"},
  };
  int32 movie = 100;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.needed);
    std::vector<std::vector<std::pair<int32, std::string>>> parts;
    for (const std::string &u : c.urls) parts.push_back({{2, u}});
    Episode episode(++movie, 1, parts);
    lumeo_test::DrawLog log;
    answer(request(movie, 1, "甲"), episode);
    host.px(0, 0);
    WIDGET *w = top();
    ASSERT_NE(w, nullptr);
    const std::vector<lumeo_test::DrawEntry> texts = log.of(lumeo_test::DrawKind::Text, w);
    ASSERT_EQ(2u, texts.size()) << log.dump();
    const struct {
      const char *text;
      int32 row;
    } lines[] = {{"甲", SAVE_ROW_SPACE_TITLE}, {c.needed, SAVE_ROW_SPACE_NEEDED}};
    for (const auto &line : lines) {
      const lumeo_test::DrawEntry *e = log.last_text(line.text);
      ASSERT_NE(nullptr, e) << line.text << "\n" << log.dump();
      EXPECT_EQ(w, e->widget);
      EXPECT_EQ("common/font/14_white_center", e->name);
      EXPECT_TRUE(same(save_get_table()[line.row], e->rect)) << line.text;
    }
    press(SAVE_ROW_SPACE_CANCEL_BUTTON);
  }
}

// Free 150 MB beside a paused download of 100 MB not yet begun: 50 MB are left for a film that
// needs 60, which is refused with the disk message.
TEST_F(SaveFlow, UnfinishedDownloadsCountAgainstTheFreeSpace) {
  lumeo_test::Faults faults;
  faults.free_disk_kb(150 * 1024);
  const uint32 key = running_film("paused");
  lumeo_test::FakeEngine::set_task_info(lumeo_test::FakeEngine::last_handle(),
                                        local_test::engine_report(EC_TASK_RUNNING, 100ull << 20, 0));
  ASSERT_TRUE(lumeo_test::eventually([&] {
    pass();
    return local_get_all_task_space(module()) == 100ull << 20;
  }));
  ASSERT_EQ(0, local_func_pause_download_task(module(), key));
  ASSERT_EQ(0u, local_get_all_task_space_have_used(module()));

  Episode episode(110, 1, {{{2, vod_link(60ull << 20, "next.mp4")}}});
  SAVE_INFO *info = request(110, 1, "癸");
  answer(info, episode);
  EXPECT_EQ(50ull << 20, info->free_space);
  EXPECT_EQ(60ull << 20, info->needed_size);
  press(SAVE_ROW_SPACE_OK_BUTTON);
  expect_dialog("添加影片 \"癸\" 失败", "磁盘空间不足，请释放多余的文件，重新下载", {"取消", "查看任务"});
  press(SAVE_ROW_MSG_FIRST_BUTTON);
  EXPECT_EQ(g_outcomes, (std::vector<Outcome>{{-1, 0}}));
  EXPECT_FALSE(saved(110, 1));
}

// A part left without a download URL: the add fails as a whole with the generic message, and no
// task of the film's other part is left behind.
TEST_F(SaveFlow, APartWithoutAUrlFailsTheAddAndLeavesNoTask) {
  Episode episode(120, 1, {{{2, "http://127.0.0.1:9/p1.mp4"}}, {{3, ""}}});
  SAVE_INFO *info = request(120, 1, "子");
  answer(info, episode);
  ASSERT_EQ(2, info->url_count);
  EXPECT_STREQ("", info->urls[1]);
  press(SAVE_ROW_SPACE_OK_BUTTON);
  expect_dialog("添加影片失败", "添加影片 \"子\" 失败", {"取消", "再试一次"});
  press(SAVE_ROW_MSG_FIRST_BUTTON);
  ASSERT_EQ(1u, g_outcomes.size());
  EXPECT_NE(0, g_outcomes[0].result);
  EXPECT_NE(-2, g_outcomes[0].result);
  EXPECT_EQ(0, g_outcomes[0].third);
  EXPECT_TRUE(task_ids().empty());
  EXPECT_FALSE(saved(120, 1));
}

// An episode without parts: the space window needs nothing, and OK ends the flow silently, the
// request freed with its window (the sanitizer runs watch that).
TEST_F(SaveFlow, AnEpisodeWithoutPartsEndsSilentlyAtOk) {
  Episode episode(130, 1, {});
  SAVE_INFO *info = request(130, 1, "丑");
  answer(info, episode);
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(0, info->url_count);
  EXPECT_EQ(0u, info->needed_size);
  press(SAVE_ROW_SPACE_OK_BUTTON);
  EXPECT_EQ(top(), nullptr);
  EXPECT_TRUE(g_outcomes.empty());
  EXPECT_FALSE(saved(130, 1));
}

// The flow over the real catalogue client: the film's detail and episode list come from a
// loopback server through the task manager's small HTTP jobs on the real engine, and the saved
// entry is then downloaded by that engine from the same server.
class SaveOverHttp : public local_test::OverHttp<SaveFlow> {
 protected:
  void SetUp() override {
    OverHttp::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, movie_data_create());
    ASSERT_EQ(0, movie_data_init());
  }
  void TearDown() override {
    while (WIDGET *w = top()) destroy_window(w);
    movie_data_uninit();
    movie_data_destroy();
    host_run_until_idle(nullptr);
    OverHttp::TearDown();
  }
};

// The caller's widget goes before the parts arrive: the flow never touches it and goes on.
TEST_F(SaveOverHttp, AnEpisodeFromTheCatalogueIsSavedAndDownloaded) {
  std::string body(300 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = char((i * 7 + i / 1024) & 0xFF);
  const std::string part_url = http.server.url("/dl/5/1.mp4");
  http.server.put_file("/dl/5/1.mp4", body);
  http.answer("/mid_location?mid=5&",
              "<?xml version=\"1.0\"?><page movie_id=\"5\"><episode_count>1</episode_count><title>乙</title>"
              "<multi_episode_info per_return_count=\"20\"/><multi_episode_url>" +
                  http.server.url("/ep/5/") + "</multi_episode_url></page>");
  http.answer("/ep/5/1.cxml",
              "<?xml version=\"1.0\"?><episode_page><page movie_id=\"5\"/>"
              "<multi_episodes total_count=\"1\" start_index=\"1\" return_count=\"1\" total_page=\"1\" "
              "current_page=\"1\"/><episode_info episode_index=\"1\"><episode_title>第1集</episode_title>"
              "<part_info part_index=\"0\"><url_download display_level=\"2\">" +
                  part_url + "</url_download></part_info></episode_info></episode_page>");

  const SD_RECT none{0, 0, 0, 0};
  WIDGET *owner = create_widget(0, nullptr, &none, 0, 0, 256);
  ASSERT_NE(owner, nullptr);
  ASSERT_EQ(0, save_add_download_task("乙  第1集", owner, 5, 1, nullptr, &g_user, 0, record_outcome));
  destroy_widget(owner);
  ASSERT_TRUE(http.until([] { return top() != nullptr; })) << "the space window";
  const std::vector<lumeo_test::HttpTestRequest> asked = http.server.requests();
  ASSERT_EQ(2u, asked.size());
  EXPECT_EQ(0u, asked[0].target.rfind("/mid_location?mid=5&", 0)) << asked[0].target;
  EXPECT_EQ(0u, asked[1].target.rfind("/ep/5/1.cxml", 0)) << asked[1].target;
  const auto *data = static_cast<const SAVE_WND_DATA *>(get_widget_data(top()));
  ASSERT_NE(data, nullptr);
  SAVE_INFO *info = data->info;
  ASSERT_EQ(1, info->url_count);
  EXPECT_EQ(part_url, info->urls[0]);
  EXPECT_EQ(0u, info->needed_size) << "a plain HTTP part counts nothing";

  press(SAVE_ROW_SPACE_OK_BUTTON);
  expect_dialog("添加影片 \"乙  第1集\" 成功", "您可以继续浏览或查看下载的影片", {"确定", "查看任务"});
  press(SAVE_ROW_MSG_FIRST_BUTTON);
  EXPECT_EQ(g_outcomes, (std::vector<Outcome>{{0, 0}}));
  uint32 key = 0;
  ASSERT_EQ(1, local_is_download_task_exist_ex(holder, 5, 1, &key));
  ASSERT_TRUE(lumeo_test::eventually([&] {
    real_time_pass();
    const uint32 s = state(key);
    return s == ECM_TASK_SUCCESS || s == ECM_TASK_FAILED;
  }));
  ASSERT_EQ(uint32(ECM_TASK_SUCCESS), state(key));
  EXPECT_EQ(body, lumeo_test::read_task_whole(key, body.size()));
}

}  // namespace

}  // namespace save_task_threaded_test
