// The main window on the real framework with the data client: its frame and buttons, the channel
// buttons a main frame gives, the page changes its buttons make (recording pages), the badge, the
// network notices, the cannot-connect road, and leaving and coming back through the sub-states.
#include "catalogue/shell/app_main_wnd.h"
#include "catalogue/local/local_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../client_fixture.h"
#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/app_main_rows.h"
#include "catalogue/pages/update_version.h"
#include "main_window_fixture.h"
#include "support/draw_log.h"
#include "host/ui/window/host_display.h"
#include "ui/widgets/button.h"

namespace {

using catalogue_test::Answer;
using pages_test::DetailSeam;

// What the recording pages saw: "<verb> <type>" and, for activations, the body they were given.
struct PageSeam {
  // The records are static because the page calls are plain function pointers: their lambdas
  // cannot capture an object to write to. They outlive a test, so install() has to empty them.
  static inline std::vector<std::string> log;
  static inline std::vector<WIDGET *> parents;
  static inline std::vector<int32> view_modes;  // category activations
  // No page type is -1, so by default no activation fails.
  static inline int32 fail_type = -1;

  // The page type is a template argument, which gives each type its own set of functions. A
  // function pointer without context can thus still log the number it stands for.
  template <int T>
  static APP_MAIN_PAGE_CALLS calls() {
    APP_MAIN_PAGE_CALLS c{};
    // The page object is a heap int that destroy casts back and deletes, so a page that was
    // created must also be destroyed, even when its activation fails.
    c.create = [](void **out) {
      log.push_back("create " + std::to_string(T));
      *out = new int(T);
      return 0;
    };
    c.activate = [](void *, void *state) {
      log.push_back("activate " + std::to_string(T));
      // The state is read as a widget pointer without regard to its type. This holds as long as
      // the state of each recorded page type begins with its parent.
      parents.push_back(*static_cast<WIDGET **>(state));
      // Types 1 and 2 are the ones treated as having a category parameter; the cast would be wrong
      // for the others.
      if (T == 1 || T == 2) view_modes.push_back(static_cast<PAGE_CATEGORY_PARAM *>(state)->view_mode);
      // The failure code comes after the logging, so a refused activation still shows in the log.
      return T == fail_type ? 33 : 0;
    };
    c.inactivate = [](void *, void *) {
      log.push_back("inactivate " + std::to_string(T));
      return 0;
    };
    c.destroy = [](void *page) {
      log.push_back("destroy " + std::to_string(T));
      delete static_cast<int *>(page);
      return 0;
    };
    return c;
  }
  static void install() {
    log.clear();
    parents.clear();
    view_modes.clear();
    fail_type = -1;
    // The array is indexed by page type. Type 3 has an empty row to keep the later types in their
    // places, and the loop below does not register it.
    const APP_MAIN_PAGE_CALLS all[] = {calls<0>(), calls<1>(), calls<2>(), {}, calls<4>(), calls<5>(), calls<6>()};
    for (int32 t = 0; t < APP_MAIN_PAGE_TYPES; ++t) {
      if (t != 3) app_main_set_page_calls(t, &all[t]);
    }
  }
  static void remove() {
    for (int32 t = 0; t < APP_MAIN_PAGE_TYPES; ++t) app_main_set_page_calls(t, nullptr);
  }
};

// The title doubles as the name in the page URL, so tabs with different titles get different URLs.
// The type decides what the window makes of the tab: the tests below expect channel buttons for
// type 1 alone.
std::string tab(int type, const std::string &title) {
  return "<tab_info tab_type=\"" + std::to_string(type) + "\" value=\"v\"><title>" + title +
         "</title><page_url>http://cat.test/" + title + ".cxml</page_url></tab_info>";
}

std::string frame(const std::vector<std::string> &tabs) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><tabs>";
  for (const std::string &t : tabs) doc += t;
  return doc + "</tabs>";
}

// Channel ids and page indexes in the tests are positions in this list: the channels are 1 to 4
// and search is 5.
const std::string kFullFrame =
    frame({tab(0, "首页"), tab(1, "电影"), tab(1, "电视剧"), tab(1, "综艺"), tab(1, "动漫"), tab(4, "搜索")});

class MainWindow : public pages_test::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    // The records are emptied after the base set-up, so a test starts with an empty log whatever
    // the set-up did.
    PageSeam::install();
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    // The page calls go last, so that they are still there for a page closed during the base
    // tear-down.
    PageSeam::remove();
  }
  std::vector<WIDGET *> children(WIDGET *parent) const {
    std::vector<WIDGET *> out;
    // The list ends at the node get_end_sub_widget returns, not at null. A parent without children
    // starts at that end and gives an empty vector.
    for (LIST_NODE *n = get_first_sub_widget(parent); n != get_end_sub_widget(parent); n = LIST_NEXT(n)) {
      out.push_back(static_cast<WIDGET *>(LIST_VALUE(n)));
    }
    return out;
  }
  static SD_RECT rect_of(WIDGET *w) {
    SD_RECT r{};
    get_widget_rect(w, &r);
    return r;
  }
  static bool same(const SD_RECT &a, const SD_RECT &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
  // The screen has two pixels to a point: 160.5 points across is pixel column 321.
  uint32 pixel(float x_pt, float y_pt) const { return host.px(int32(2 * x_pt), int32(2 * y_pt)); }
};

// Points of the bottom buttons on the screen (the window starts 20 points down).
constexpr float kBottomY = 20 + 411 + 20;
// The five buttons are 64 points wide, so their middles lie at 32, 96, 160, 224 and 288.
float bottom_x(int i) { return 32.0f + 64.0f * float(i); }

TEST_F(MainWindow, FrameButtonsAndTheLoadingImage) {
  enter_main();
  APP_MAIN_WND *w = wnd();
  ASSERT_NE(w, nullptr);
  const SD_RECT *table = app_main_get_table();
  EXPECT_TRUE(same(rect_of(w->window), table[0]));
  EXPECT_EQ(get_widget_id(w->header), APP_MAIN_WND_HEADER_ID);
  EXPECT_EQ(get_widget_id(w->about), APP_MAIN_WND_ABOUT_ID);
  EXPECT_FALSE(is_widget_visible(w->nav_bar));
  const std::vector<WIDGET *> buttons = children(w->bottom_bar);
  ASSERT_EQ(buttons.size(), 5u);
  // The bottom buttons have consecutive table rows, 27 for home up to 31 for history, in the same
  // order as the bar's children.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(same(rect_of(buttons[i]), table[27 + i])) << i;
  ASSERT_NE(w->loading_image, nullptr);
  EXPECT_TRUE(same(rect_of(w->loading_image), table[25]));
  EXPECT_TRUE(PageSeam::log.empty()) << "no page before the main frame";

  // The first page waits for the main frame: its answer removes the loading image and then creates
  // and activates the home page in the window's body.
  answer_frame(Answer{200, "", "", kFullFrame, 0});
  EXPECT_EQ(w->loading_image, nullptr);
  EXPECT_EQ(PageSeam::log, (std::vector<std::string>{"create 0", "activate 0"}));
  EXPECT_EQ(PageSeam::parents.back(), w->body);
  // The buttons' pictures over the bar's 49 points: home down, channel not.
  const SD_RECT bar = app_main_get_table()[APP_MAIN_ROW_BOTTOM_BAR];
  // One button's width by the bar's height: the comparison leaves out whatever part of the picture
  // lies outside the bar.
  const SD_RECT in_bar{0, 0, 64, bar.bottom - bar.top};
  EXPECT_TRUE(shows("app_main_wnd/home_btn_down.png", 0, 20 + bar.top, &in_bar)) << "home is down";
  EXPECT_FALSE(shows("app_main_wnd/home_btn_normal.png", 0, 20 + bar.top, &in_bar));
  EXPECT_TRUE(shows("app_main_wnd/channel_btn_normal.png", 64, 20 + bar.top, &in_bar)) << "channel is not";
  EXPECT_FALSE(shows("app_main_wnd/channel_btn_down.png", 64, 20 + bar.top, &in_bar));

  // The about button opens the about page over the window; a channel page hides the button and
  // the home button shows it again.
  static WIDGET *opened_over = nullptr;
  // The opener is a plain function pointer, so the lambda cannot capture and writes to a static
  // variable. It is set back to null after the tap, since it is not tied to this window and would
  // stay for later tests.
  app_main_wnd_set_about_opener([](WIDGET *main_window) {
    opened_over = main_window;
    return 0;
  });
  tap(294, 20 + 22);
  EXPECT_EQ(opened_over, w->window);
  app_main_wnd_set_about_opener(nullptr);
  tap(bottom_x(1), kBottomY);
  EXPECT_FALSE(is_widget_visible(w->about));
  EXPECT_TRUE(is_widget_visible(w->nav_bar));
  tap(bottom_x(0), kBottomY);
  EXPECT_TRUE(is_widget_visible(w->about));
}

TEST_F(MainWindow, TheChannelWalk) {
  // A button's id is the tab's position among all tabs, not its number among the channels. With
  // search at 1 the two channels behind it get ids 2 and 3. Of five type 1 tabs the first four get
  // buttons.
  const struct {
    const char *what;
    std::string doc;
    std::vector<int32> ids;  // of the channel buttons, in order
    std::vector<std::string> faces;
  } cases[] = {
      {"home, four channels, search last", kFullFrame, {1, 2, 3, 4}, {"电影", "电视剧", "综艺", "动漫"}},
      {"a type 0 tab among them", frame({tab(0, "首页"), tab(1, "电影"), tab(0, "专题"), tab(1, "动漫")}), {1, 3},
       {"电影", "动漫"}},
      {"search in the middle", frame({tab(0, "首页"), tab(4, "搜索"), tab(1, "电影"), tab(1, "动漫")}), {2, 3},
       {"电影", "动漫"}},
      {"other types", frame({tab(0, "首页"), tab(2, "排行"), tab(7, "x"), tab(1, "动漫")}), {3}, {"动漫"}},
      {"six channels", frame({tab(0, "首页"), tab(1, "a"), tab(1, "b"), tab(1, "c"), tab(1, "d"), tab(1, "e")}),
       {1, 2, 3, 4}, {"a", "b", "c", "d"}},
      {"no channel tabs", frame({tab(0, "首页")}), {}, {}},
  };
  for (const auto &c : cases) {
    PageSeam::log.clear();
    enter_with(c.doc);
    APP_MAIN_WND *w = wnd();
    ASSERT_NE(w, nullptr) << c.what;
    std::vector<int32> ids;
    std::vector<std::string> faces;
    for (WIDGET *b : children(w->nav_bar)) {
      ids.push_back(get_widget_id(b));
      char face[64];
      button_get_face(b, face, sizeof face);
      faces.push_back(face);
      // The place follows the id, not the order of creation: id 1 sits at row 7 and id 3 at row 9.
      // A tab that is passed over therefore leaves a gap in the bar.
      EXPECT_TRUE(same(rect_of(b), app_main_get_table()[6 + get_widget_id(b)])) << c.what;
    }
    EXPECT_EQ(ids, c.ids) << c.what;
    EXPECT_EQ(faces, c.faces) << c.what;
    EXPECT_EQ(PageSeam::log, (std::vector<std::string>{"create 0", "activate 0"})) << c.what << ": home";
    leave();
    // Leaving saves the page in the block. Without a fresh block the next case would restore that
    // state instead of starting like a first visit.
    shell.block = APP_MAIN_PARAM_DATA{};
  }
}

TEST_F(MainWindow, ButtonsChangeThePage) {
  enter_with(kFullFrame);
  APP_MAIN_WND *w = wnd();
  // Search has index 5 because that is its tab's position in the full frame. History has no tab
  // and uses 6, one past the last. The bottom channel button leads to the first channel, while the
  // last step picks the second one directly.
  const struct {
    const char *what;
    float x, y;
    int32 type, index, tab;
  } steps[] = {
      {"channel", bottom_x(1), kBottomY, 1, 1, 1},
      {"search", bottom_x(3), kBottomY, 4, 5, 5},
      {"history", bottom_x(4), kBottomY, 6, 6, 6},
      {"home", bottom_x(0), kBottomY, 0, 0, 0},
      {"the second channel button", 120, 20 + 44 + 29, 1, 2, 2},
  };
  for (const auto &s : steps) {
    PageSeam::log.clear();
    tap(s.x, s.y);
    int32 type = -1, index = -1;
    app_main_wnd_get_page_info(w, &type, &index);
    EXPECT_EQ(type, s.type) << s.what;
    EXPECT_EQ(index, s.index) << s.what;
    EXPECT_EQ(w->tab_index, s.tab) << s.what;
    ASSERT_FALSE(PageSeam::parents.empty());
    EXPECT_EQ(PageSeam::parents.back(), w->body) << s.what;
    // The log was emptied before the tap, so its first entry shows that the new page is created
    // before anything happens to the old one.
    EXPECT_EQ(PageSeam::log.at(0), "create " + std::to_string(s.type)) << s.what;
  }
  EXPECT_EQ(PageSeam::view_modes.back(), 1) << "a category page of a fresh state lists in mode 1";
  EXPECT_EQ(shell.block.page_state.category[2].parent, w->body) << "the channel button wrote the states back";
  // The shown page's button does nothing.
  PageSeam::log.clear();
  tap(120, 20 + 44 + 29);
  EXPECT_TRUE(PageSeam::log.empty());
  // A page that fails leaves the old one.
  PageSeam::fail_type = 4;
  tap(bottom_x(3), kBottomY);
  // The failed page is destroyed without being inactivated, as its activation never succeeded. No
  // call for type 1 appears: the old page is not touched until the new one stands.
  EXPECT_EQ(PageSeam::log, (std::vector<std::string>{"create 4", "activate 4", "destroy 4"}));
  int32 type = -1;
  app_main_wnd_get_page_info(w, &type, nullptr);
  EXPECT_EQ(type, 1);
  APP_MAIN_PAGE_CHANGE refused{};
  // Type 3 has no page and 7 lies past the last type; both are refused before any page is created.
  refused.page_type = 3;
  EXPECT_EQ(app_main_wnd_page_change(w, &refused), -1);
  refused.page_type = 7;
  EXPECT_EQ(app_main_wnd_page_change(w, &refused), -1);
  refused.page_type = 1;
  refused.page_index = 6;
  EXPECT_EQ(app_main_wnd_page_change(w, &refused), -1) << "no category state 6";
  EXPECT_EQ(app_main_wnd_page_change(nullptr, &refused), -1);
}

TEST_F(MainWindow, TheBadge) {
  enter_with(kFullFrame);
  APP_MAIN_WND *w = wnd();
  // The badge's square on the screen: the local button is the third, the badge its right half.
  auto badge = [&] {
    // The badge is sampled at every second point, 16 by 16 samples, for comparing one look with
    // another. The half point moves each sample away from the edge between two points.
    std::vector<uint32> px;
    for (int y = 0; y < 32; y += 2) {
      for (int x = 0; x < 32; x += 2) px.push_back(pixel(float(128 + 32 + x) + 0.5f, float(20 + 411 + y) + 0.5f));
    }
    return px;
  };
  // Which badge picture shows, left of its count: "circle", "eclipse" or "".
  auto shape = [&] {
    // The count is drawn over the middle of the picture, so just the leftmost 9 points are
    // compared; the digits would spoil a match of the whole.
    const SD_RECT left_of_count{0, 0, 9, 32};
    std::string seen;
    for (const char *name : {"circle", "eclipse"}) {
      if (shows(std::string("app_main_wnd/local_btn_count_") + name + ".png", 128 + 32, 20 + 411, &left_of_count)) {
        // Names are appended, not replaced: if both pictures matched, the result would be
        // "circleeclipse" and fail the comparison.
        seen += name;
      }
    }
    return seen;
  };
  const std::vector<uint32> none = badge();
  EXPECT_EQ("", shape());
  app_main_wnd_set_unfinished_task_num(w->local_button, 5);
  EXPECT_EQ("circle", shape());
  app_main_wnd_set_unfinished_task_num(w->local_button, 42);
  const std::vector<uint32> forty_two = badge();
  EXPECT_EQ("eclipse", shape());
  app_main_wnd_set_unfinished_task_num(w->local_button, 99);
  const std::vector<uint32> ninety_nine = badge();
  // Counts above 99 are drawn as 99, so 150 must give the same samples as the 99 taken just
  // before.
  app_main_wnd_set_unfinished_task_num(w->local_button, 150);
  EXPECT_EQ(badge(), ninety_nine) << "150 shows 99";
  EXPECT_NE(forty_two, ninety_nine) << "the count is drawn";
  app_main_wnd_set_unfinished_task_num(w->local_button, 0);
  EXPECT_EQ(badge(), none);
}

// The local button registers with the local-videos module for its count, and leaves it with the
// window.
TEST_F(MainWindow, TheBadgeFollowsTheLocalVideosModule) {
  void *local = nullptr;
  ASSERT_EQ(0, local_create(&local));
  // The module has to be in the shell before the window is entered, because the local button
  // registers with it while the window is built.
  shell.local = local;
  enter_with(kFullFrame);
  // The handle points to a pointer to the module, hence the cast to a double pointer and the
  // dereference.
  LOCAL_MODULE *m = *static_cast<LOCAL_MODULE **>(local);
  ASSERT_NE(nullptr, m->handler);
  EXPECT_EQ(wnd()->local_button, m->handler_data);
  m->handler(m->handler_data, 7);
  // The button keeps the count itself in its widget data, as an integer stored in the pointer, so
  // it is cast back and never followed.
  EXPECT_EQ(7, int32(reinterpret_cast<intptr_t>(get_widget_data(wnd()->local_button))));
  // The window leaves while the module still exists, since leaving clears the module's handler and
  // its data. Destroying the module first would make that a write to freed memory.
  leave();
  EXPECT_EQ(nullptr, m->handler);
  EXPECT_EQ(nullptr, m->handler_data);
  shell.local = nullptr;
  local_destroy(local);
}

TEST_F(MainWindow, NetworkNotices) {
  shell.network = 2;
  // A request that cannot start brings no notice and does not use it up either: the next entry,
  // with the network back, still shows it.
  jobs.network_down = true;
  enter_main();
  EXPECT_TRUE(shell.messages.empty()) << "no notice after a request that did not start";
  leave();
  jobs.network_down = false;
  shell.block = APP_MAIN_PARAM_DATA{};
  enter_main();
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].title, "提示");
  EXPECT_EQ(shell.messages[0].text, "当前正在使用3G网络！");
  EXPECT_EQ(shell.messages[0].labels, std::vector<std::string>{"确定"});
  leave();
  enter_main();
  EXPECT_EQ(shell.messages.size(), 1u) << "once per run";
  APP_MAIN_WND *w = wnd();
  // The arguments are the old and the new network: 0 is none, 1 is Wifi and 2 is 3G. Going to 0
  // marks the window offline, and coming from 0 clears the mark.
  shell.network_change(2, 0);
  EXPECT_EQ(w->offline, 1);
  shell.network_change(0, 1);
  EXPECT_EQ(w->offline, 0);
  // Falling from Wifi to 3G has its own text and is shown although the notice at entry has already
  // been used.
  shell.network_change(1, 2);
  ASSERT_EQ(shell.messages.size(), 2u);
  EXPECT_EQ(shell.messages[1].text, "Wifi网络断开，当前正在使用3G网络！");
  leave();
  EXPECT_EQ(shell.listener, nullptr) << "the listener goes with the window";
}

TEST_F(MainWindow, AMainFrameThatFailsOffersRetryAndTheLocalVideos) {
  const struct {
    const char *what;
    Answer answer;
  } cases[] = {
      {"500", Answer{500, "", "", "", 500}},
      {"404", Answer{404, "", "", "", 404}},
      {"dropped", Answer{0, "", "", "", -1}},
  };
  for (const auto &c : cases) {
    enter_main();
    // The counter runs on through the cases, so the check is for one more than before and not for
    // a fixed number.
    const int before = shell.problem_windows;
    answer_frame(c.answer);
    EXPECT_EQ(shell.problem_windows, before + 1) << c.what;
    EXPECT_NE(wnd()->loading_image, nullptr) << c.what << ": the loading image stays";
    const size_t asked = frame_jobs().size();
    // Answer 1 retries with a new main frame request. That is failed as well, so that a second
    // problem window is there to take answer 2, which asks for module 4, the local videos.
    shell.answer_problem_window(1);
    EXPECT_EQ(frame_jobs().size(), asked + 1) << c.what << ": retried";
    answer_frame(c.answer);
    shell.answer_problem_window(2);
    ASSERT_FALSE(shell.switches.empty());
    EXPECT_EQ(shell.switches.back().to, 4) << c.what;
    EXPECT_EQ(shell.switches.back().from, 2) << c.what;
    EXPECT_TRUE(PageSeam::log.empty()) << c.what;
    leave();
    shell.block = APP_MAIN_PARAM_DATA{};
  }
  // A denied request: the data client opens its browser page; here no page and no offer.
  catalogue_test::g_denials.clear();
  // The opener is set outside the window, so a recorder takes its place just for this request and
  // is removed right after the answer.
  movie_data_set_denial_opener(catalogue_test::record_denial);
  enter_main();
  const int offers = shell.problem_windows;
  // The refusal comes as a normal 200 answer with a request_denied element. It is therefore not a
  // failed request: the URL goes to the opener and the count of problem windows stays as it was.
  answer_frame(Answer{200, "", "", "<tabs><request_denied>http://deny.test/r</request_denied></tabs>", 0});
  movie_data_set_denial_opener(nullptr);
  EXPECT_EQ(catalogue_test::g_denials, std::vector<std::string>{"http://deny.test/r"});
  EXPECT_EQ(shell.problem_windows, offers);
  EXPECT_EQ(wnd()->loading_image, nullptr);
  EXPECT_TRUE(children(wnd()->nav_bar).empty());
  EXPECT_TRUE(PageSeam::log.empty()) << "the body stays empty";
  leave();
  shell.block = APP_MAIN_PARAM_DATA{};
  // With the window already open: the loading image goes and no page comes.
  shell.problem_window_open = true;
  enter_main();
  answer_frame(Answer{500, "", "", "", 500});
  EXPECT_EQ(wnd()->loading_image, nullptr);
  EXPECT_TRUE(PageSeam::log.empty());
}

TEST_F(MainWindow, DetailAndBackRestoreThePageFromMemory) {
  enter_with(kFullFrame);
  tap(bottom_x(3), kBottomY);  // search
  const size_t asked = frame_jobs().size();
  PAGE_MOVIE_DETAIL_PARAM d{};
  d.movie_id = 12;
  ASSERT_EQ(app_main_change_state(shell.app_main, APP_MAIN_SUB_STATE_DETAIL, &d), 0);
  EXPECT_EQ(shell.block.page_state.saved, 1);
  EXPECT_EQ(shell.block.page_state.page_type, 4);
  // The records are emptied after the main window has left, so what follows holds the calls of the
  // return alone.
  PageSeam::log.clear();
  PageSeam::parents.clear();
  ASSERT_EQ(app_main_change_state(shell.app_main, 0, nullptr), 0);
  // Queued work is run before the checks, so that a repeated main frame request or a late page
  // activation would show in them.
  host_run_until_idle(nullptr);
  EXPECT_EQ(frame_jobs().size(), asked) << "the main frame came from memory";
  EXPECT_EQ(PageSeam::log, (std::vector<std::string>{"create 4", "activate 4"}));
  ASSERT_EQ(PageSeam::parents.size(), 1u);
  EXPECT_EQ(PageSeam::parents[0], wnd()->body) << "the new window's body, not the old one's";
}

TEST_F(MainWindow, ASavedSearchResultGetsTheNewBody) {
  enter_with(kFullFrame);
  // The change is on the heap and freed once the call returns, so the window has to work from its
  // own copy when it saves the page later.
  APP_MAIN_PAGE_CHANGE *c = new APP_MAIN_PAGE_CHANGE{};
  c->page_type = 5;
  c->page_index = 6;
  c->tab_index = 6;
  ASSERT_EQ(app_main_wnd_page_change(wnd(), c), 0);
  delete c;
  WIDGET *old_body = wnd()->body;
  PAGE_MOVIE_DETAIL_PARAM d{};
  d.movie_id = 3;
  ASSERT_EQ(app_main_change_state(shell.app_main, APP_MAIN_SUB_STATE_DETAIL, &d), 0);
  // The saved parent belongs to a window that is gone by now. It is compared as an address and
  // must not be used; the return has to put the new body in its place before the page sees it.
  EXPECT_EQ(shell.block.page_state.search_result.parent, old_body) << "saved with the body of its visit";
  PageSeam::parents.clear();
  ASSERT_EQ(app_main_change_state(shell.app_main, 0, nullptr), 0);
  host_run_until_idle(nullptr);
  ASSERT_EQ(PageSeam::parents.size(), 1u);
  EXPECT_EQ(PageSeam::parents[0], wnd()->body);
  EXPECT_TRUE(is_widget_valid(PageSeam::parents[0]));
}

TEST_F(MainWindow, AMainFrameForAWindowGoneIsRefused) {
  enter_main();
  // The request list is copied before leaving, so the job can still be found and answered once its
  // window no longer exists. The late answer must not create a page.
  const std::vector<size_t> asked = frame_jobs();
  leave();
  jobs.answer(asked.back(), Answer{200, "", "", kFullFrame, 0});
  host_run_until_idle(nullptr);
  EXPECT_TRUE(PageSeam::log.empty());
}

TEST_F(MainWindow, BadMainFrames) {
  // The two characters take 6 bytes in UTF-8, so the loop stops at 1707 rounds with 10242 bytes,
  // far beyond what a button's face needs.
  std::string huge_title;
  while (huge_title.size() < 10 * 1024) huge_title += "标题";
  // The home tab and 99 channels make 100 tabs, of which the first four channels get buttons. A
  // document without a tabs element gives none and still opens the window.
  std::vector<std::string> hundred{tab(0, "首页")};
  for (int i = 0; i < 99; ++i) hundred.push_back(tab(1, "c" + std::to_string(i)));
  const struct {
    const char *what;
    std::string doc;
    size_t buttons;
  } cases[] = {
      {"10 KB titles", frame({tab(0, "首页"), tab(1, huge_title), tab(1, huge_title)}), 2},
      {"100 tabs", frame(hundred), 4},
      {"no tabs element", "<?xml version=\"1.0\"?><other/>", 0},
  };
  for (const auto &c : cases) {
    PageSeam::log.clear();
    enter_with(c.doc);
    EXPECT_EQ(children(wnd()->nav_bar).size(), c.buttons) << c.what;
    leave();
    shell.block = APP_MAIN_PARAM_DATA{};
  }
  APP_MAIN_PAGE_STATE none{};
  EXPECT_EQ(app_main_wnd_activate(nullptr, &none), -1);
  EXPECT_EQ(app_main_wnd_inactivate(nullptr, &none), -1);
  EXPECT_EQ(app_main_wnd_get_page_info(nullptr, nullptr, nullptr), -1);
  // Unlike its neighbours this one does not answer -1 for a null window: it gives 1, the index of
  // the first channel, so the caller always has a usable page index.
  EXPECT_EQ(app_main_wnd_get_category_index(nullptr), 1);
  EXPECT_EQ(app_main_wnd_set_unfinished_task_num(nullptr, 3), -1);
  EXPECT_EQ(app_main_wnd_main_frame_result(nullptr), -1);
}

TEST_F(MainWindow, LeavingForTheLocalVideos) {
  enter_with(kFullFrame);
  // The tap merely asks the shell for the switch from module 2 to module 4, with 2 as the module
  // to return to. The window stays until the scheduler leaves the module, which the test does
  // itself.
  tap(bottom_x(2), kBottomY);
  ASSERT_EQ(shell.switches.size(), 1u);
  EXPECT_EQ(shell.switches[0].to, 4);
  EXPECT_EQ(shell.switches[0].from, 2);
  EXPECT_EQ(shell.switches[0].return_to, 2);
  EXPECT_EQ(shell.switches[0].param, -1);
  // The scheduler leaves module 2.
  leave();
  EXPECT_EQ(shell.block.page_state.saved, 1);
  EXPECT_EQ(shell.block.page_state.page_type, 0);
  EXPECT_EQ(shell.listener, nullptr);
  // The window's resource package is unloaded with it, so looking it up by name finds nothing.
  EXPECT_EQ(get_resource1("app_main_wnd"), nullptr);
  EXPECT_EQ(PageSeam::log.back(), "destroy 0");
}

}  // namespace

namespace {

// Draws what is pending, then only `w` into a clear log.
void draw_now(lumeo_test::DrawLog &log, WIDGET *w) {
  // The first pass uses up what earlier steps left to draw, and clearing the log drops those
  // entries. Without it they would be drawn in the second pass and mix with those of the widget
  // under test.
  host_display_pass(nullptr);
  log.clear();
  update_widget(w);
  host_display_pass(nullptr);
}

}  // namespace

// The header's pictures and the bottom buttons' looks as the draw log sees them; every look-up
// finds its picture.
TEST_F(MainWindow, HeaderAndButtonsInTheDrawLog) {
  lumeo_test::DrawLog log;
  enter_with(kFullFrame);
  APP_MAIN_WND *w = wnd();
  const SD_RECT *table = app_main_get_table();
  draw_now(log, w->header);
  const lumeo_test::DrawEntry *bg = log.last_picture("app_main_wnd/app_main_wnd_title_bg");
  ASSERT_NE(nullptr, bg) << log.dump();
  // The background fills the header's whole client area, whereas the two logos are placed by their
  // table rows.
  SD_RECT client{};
  get_widget_client_rect(w->header, &client);
  EXPECT_TRUE(same(client, bg->rect));
  const lumeo_test::DrawEntry *logo = log.last_picture("app_main_wnd/logo");
  ASSERT_NE(nullptr, logo);
  EXPECT_TRUE(same(table[APP_MAIN_ROW_LOGO], logo->rect));
  const lumeo_test::DrawEntry *home_logo = log.last_picture("app_main_wnd/logo_page_home");
  ASSERT_NE(nullptr, home_logo);
  EXPECT_TRUE(same(table[APP_MAIN_ROW_HOME_LOGO], home_logo->rect));
  const std::vector<WIDGET *> buttons = children(w->bottom_bar);
  ASSERT_EQ(5u, buttons.size());
  // Home is the page being shown, so its button alone is drawn down and the other four are normal.
  const char *const looks[] = {"app_main_wnd/home_btn/down", "app_main_wnd/channel_btn/normal", "app_main_wnd/local_btn/normal",
                               "app_main_wnd/search_btn/normal", "app_main_wnd/history_btn/normal"};
  for (int i = 0; i < 5; ++i) {
    draw_now(log, buttons[size_t(i)]);
    // The log is filtered by widget, and the first picture is the button's own look; anything
    // drawn on top comes later.
    const std::vector<lumeo_test::DrawEntry> pictures = log.of(lumeo_test::DrawKind::Picture, buttons[size_t(i)]);
    ASSERT_FALSE(pictures.empty()) << i << "\n" << log.dump();
    EXPECT_EQ(looks[i], pictures[0].name) << i;
    EXPECT_TRUE(log.of(lumeo_test::DrawKind::Missing).empty()) << log.dump();
  }
}

// The header a category page installs: background and logo, then the channel's own picture at
// row 3 for page indexes 1 to 4 and nothing more for the others.
TEST_F(MainWindow, TheCategoryHeaderPicture) {
  lumeo_test::DrawLog log;
  enter_with(kFullFrame);
  APP_MAIN_WND *w = wnd();
  // The paint handler is installed by hand and the page index set directly, which runs the header
  // through all indexes without opening a category page for each.
  set_widget_render_handler(w->header, app_main_header_type_paint);
  const SD_RECT &row = app_main_get_table()[APP_MAIN_ROW_HEAD_BAR];
  // The list is indexed by page index; an empty name at 0, 5 and 6 means that no channel picture
  // may be drawn.
  const char *const names[] = {"", "movie", "series", "tv", "comics", "", ""};
  const int32 saved = w->page_index;
  for (int32 index = 0; index < 7; ++index) {
    SCOPED_TRACE(index);
    w->page_index = index;
    draw_now(log, w->header);
    ASSERT_NE(nullptr, log.last_picture("app_main_wnd/app_main_wnd_title_bg")) << log.dump();
    ASSERT_NE(nullptr, log.last_picture("app_main_wnd/logo"));
    EXPECT_TRUE(log.of(lumeo_test::DrawKind::Missing).empty()) << log.dump();
    size_t bars = 0;
    for (const lumeo_test::DrawEntry &e : log.of(lumeo_test::DrawKind::Picture)) {
      // rfind with position 0 matches at the start alone, so this passes over pictures outside the
      // head_bar folder, such as the background and the logo.
      if (e.name.rfind("app_main_wnd/page_category/head_bar/", 0) != 0) continue;
      ++bars;
      EXPECT_EQ(std::string("app_main_wnd/page_category/head_bar/") + names[index], e.name);
      EXPECT_TRUE(same(row, e.rect));
    }
    EXPECT_EQ(names[index][0] != '\0' ? 1u : 0u, bars);
  }
  // The movie picture whole at row 3, not another channel's.
  w->page_index = 1;
  update_widget(w->header);
  host_run_until_idle(nullptr);
  EXPECT_TRUE(shows("app_main_wnd/page_category_head_bar_movie.png", row.left, 20 + row.top));
  EXPECT_FALSE(shows("app_main_wnd/page_category_head_bar_series.png", row.left, 20 + row.top));
  // The index of the page really shown is put back, so that leaving the window does not work with
  // the one set here.
  w->page_index = saved;
}

// The badge: picture, text, font and text rectangle by count.
TEST_F(MainWindow, TheBadgeInTheDrawLog) {
  lumeo_test::DrawLog log;
  enter_with(kFullFrame);
  APP_MAIN_WND *w = wnd();
  SD_RECT up = app_main_get_table()[APP_MAIN_ROW_LOCAL_BADGE];
  const SD_RECT badge = up;
  // The text of a two-digit count is drawn 5 points higher than that of a single digit. The
  // picture keeps the badge's rectangle in both cases.
  offset_rect(&up, 0, -5);
  struct Case {
    int32 count;
    const char *picture;  // "" for none
    const char *text;
    SD_RECT text_rect;
  } cases[] = {
      {0, "", "", {}},
      {5, "app_main_wnd/local_btn/count/circle", "5", badge},
      {9, "app_main_wnd/local_btn/count/circle", "9", badge},
      {10, "app_main_wnd/local_btn/count/eclipse", "10", up},
      {42, "app_main_wnd/local_btn/count/eclipse", "42", up},
      {150, "app_main_wnd/local_btn/count/eclipse", "99", up},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    app_main_wnd_set_unfinished_task_num(w->local_button, c.count);
    draw_now(log, w->local_button);
    const std::vector<lumeo_test::DrawEntry> pictures = log.of(lumeo_test::DrawKind::Picture, w->local_button);
    const std::vector<lumeo_test::DrawEntry> texts = log.of(lumeo_test::DrawKind::Text, w->local_button);
    if (c.picture[0] == '\0') {
      // For a count of 0 the button draws its own look and nothing else; with a count the badge is
      // the second picture, drawn over the look.
      EXPECT_EQ(1u, pictures.size()) << log.dump();
      EXPECT_TRUE(texts.empty());
      continue;
    }
    ASSERT_EQ(2u, pictures.size()) << log.dump();
    EXPECT_EQ(c.picture, pictures[1].name);
    EXPECT_TRUE(same(badge, pictures[1].rect));
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(c.text, texts[0].text);
    EXPECT_EQ("common/font/10_white_center_bold", texts[0].name);
    EXPECT_TRUE(same(c.text_rect, texts[0].rect));
  }
}
