// The search page in the real main window, reached by its bottom button: the hot-keyword rows the
// server's document gives, measured in the bundle's font; the roads into a search (field and
// return key, search button, hot keyword) ending in a recording result page; the clear button;
// and the field text kept across page changes.
#include "catalogue/pages/page_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/shell/app_main_rows.h"
#include "catalogue/shell/catalogue_paint.h"
#include "host/ui/views/host_view.h"
#include "main_window_fixture.h"
#include "ui/widgets/button.h"
#include "ui/widgets/edit.h"

// Its own namespace: the tests of a folder are compiled together.
namespace page_search_threaded_test {

namespace {

using catalogue_test::Answer;

const std::string kFrame =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><tabs>"
    "<tab_info tab_type=\"0\" value=\"v\"><title>首页</title><page_url>http://cat.test/home.cxml</page_url></tab_info>"
    "<tab_info tab_type=\"4\" value=\"v\"><title>搜索</title><page_url>http://cat.test/search.cxml</page_url>"
    "</tab_info></tabs>";

std::string area(const std::string &title, const std::vector<std::string> &films) {
  std::string out = "<sec_area><sec_title>" + title + "</sec_title>";
  int id = 1;
  for (const std::string &f : films) out += "<movie_info movie_id=\"" + std::to_string(id++) + "\"><title>" + f + "</title></movie_info>";
  return out + "</sec_area>";
}

std::string search_doc(const std::vector<std::vector<std::string>> &filters) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><search_page><url_query>http://cat.test/q?k=</url_query>";
  for (const auto &areas : filters) {
    doc += "<filter value=\"v\"><filter_text>f</filter_text>";
    for (const std::string &a : areas) doc += a;
    doc += "</filter>";
  }
  return doc + "</search_page>";
}

// The result page as a recording stand-in: what each activation was given.
struct ResultSeam {
  static inline std::vector<PAGE_SEARCH_RESULT_PARAM> activations;
  static APP_MAIN_PAGE_CALLS calls() {
    APP_MAIN_PAGE_CALLS c{};
    c.create = [](void **out) {
      *out = new int(5);
      return 0;
    };
    c.activate = [](void *, void *state) {
      activations.push_back(*static_cast<PAGE_SEARCH_RESULT_PARAM *>(state));
      return 0;
    };
    c.inactivate = [](void *, void *) { return 0; };
    c.destroy = [](void *page) {
      delete static_cast<int *>(page);
      return 0;
    };
    return c;
  }
};

constexpr float kTop = 20, kBottomY = kTop + 411 + 20;
float bottom_x(int i) { return 32.0f + 64.0f * float(i); }
constexpr float kEditX = 100, kEditY = kTop + 77;
constexpr float kSearchX = 274, kCleanX = 213;

class SearchPage : public pages_test::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    const SD_SIZE screen{320, 480};
    page_search_init_table(&screen);
    ResultSeam::activations.clear();
    const APP_MAIN_PAGE_CALLS result = ResultSeam::calls();
    app_main_set_page_calls(APP_MAIN_PAGE_SEARCH_RESULT, &result);
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    app_main_set_page_calls(APP_MAIN_PAGE_SEARCH_RESULT, nullptr);
  }
  // The main window with a frame naming the search tab, then the search button; the hot-keyword
  // document answered as given when the page asks the server (a fresh copy is not asked again).
  void open_search(const Answer &hot) {
    enter_main();
    answer_open_frames();
    const size_t before = jobs.jobs.size();
    tap(bottom_x(3), kBottomY);
    ASSERT_NE(page(), nullptr);
    for (size_t i = before; i < jobs.jobs.size(); ++i) {
      if (jobs.jobs[i].url.find("cat.test/search.cxml") != std::string::npos) {
        jobs.answer(i, hot);
        host_run_until_idle(nullptr);
      }
    }
  }
  // Offline or on a return, the frame comes from the cache without a request.
  void answer_open_frames() {
    for (size_t i : frame_jobs()) {
      if (!jobs.jobs[i].ended) jobs.answer(i, Answer{200, "", "", kFrame, 0});
    }
    host_run_until_idle(nullptr);
  }
  PAGE_SEARCH *page() const {
    APP_MAIN_WND *w = wnd();
    return w != nullptr && w->page_type == APP_MAIN_PAGE_SEARCH ? static_cast<PAGE_SEARCH *>(w->page) : nullptr;
  }
  std::string field() const {
    char text[256] = {};
    edit_get_content(page()->search_edit, text, 255);
    return text;
  }
  static std::vector<WIDGET *> children(WIDGET *parent) {
    std::vector<WIDGET *> out;
    for (LIST_NODE *n = get_first_sub_widget(parent); n != get_end_sub_widget(parent); n = LIST_NEXT(n)) {
      out.push_back(static_cast<WIDGET *>(LIST_VALUE(n)));
    }
    return out;
  }
  static std::string face(WIDGET *b) {
    char text[256] = {};
    button_get_face(b, text, sizeof text);
    return text;
  }
  static SD_RECT rect_of(WIDGET *w) {
    SD_RECT r{};
    get_widget_rect(w, &r);
    return r;
  }
};

TEST_F(SearchPage, HotKeywordRowsAtMeasuredWidths) {
  const std::string wide(60, 'W');
  open_search(Answer{200, "", "", search_doc({{area("电影", {"变形金刚", "C++", wide, "短"}), area("剧集", {"a"})},
                                              {area("综艺", {"快乐"})}}),
                     0});
  std::vector<WIDGET *> rows = children(page()->hot_area);
  ASSERT_EQ(rows.size(), 3u);
  const struct {
    int32 id, top;
    std::vector<std::string> faces;  // the label first
  } want[] = {
      {0, 10, {"电影", "变形金刚", "C++"}},  // the wide title ends the row: "短" after it is left out
      {1, 40, {"剧集", "a"}},
      {0, 10, {"综艺", "快乐"}},  // a second filter starts at row 0 again
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(get_widget_id(rows[r]), want[r].id) << r;
    const SD_RECT rr = rect_of(rows[r]);
    EXPECT_EQ(rr.top, want[r].top) << r;
    EXPECT_EQ(rr.bottom - rr.top, 30) << r;
    EXPECT_EQ(rr.right - rr.left, 260) << r;
    std::vector<WIDGET *> buttons = children(rows[r]);
    std::vector<std::string> faces;
    for (WIDGET *b : buttons) faces.push_back(face(b));
    EXPECT_EQ(faces, want[r].faces) << r;
    // Each keyword 20 points right of the one before, as wide as its title in the font.
    int32 right = 70;
    for (size_t k = 1; k < buttons.size(); ++k) {
      const SD_RECT b = rect_of(buttons[k]);
      EXPECT_EQ(b.left, right + 20) << r << "/" << k;
      const int32 width = catalogue_text_width("14_black_left", face(buttons[k]).c_str());
      EXPECT_GT(width, 0);
      EXPECT_EQ(b.right - b.left, width) << r << "/" << k;
      EXPECT_EQ(get_widget_id(buttons[k]), int32(k));
      right = b.right;
    }
  }
  EXPECT_GT(catalogue_text_width("14_black_left", ("C++" + wide).c_str()), 0);
}

// The bundle's flat colours where the page draws its pictures (the screen is at scale 2).
TEST_F(SearchPage, WhatThePageDraws) {
  open_search(Answer{200, "", "", search_doc({}), 0});
  host_run_until_idle(nullptr);
  const int32 top = int32(kTop);
  const SD_RECT *table = page_search_get_table();
  // The title bar between its title and the main window's about button; the search band left of
  // the field.
  const SD_RECT right_of_title{200, 0, app_main_get_table()[APP_MAIN_ROW_ABOUT_BUTTON].left, 44};
  EXPECT_TRUE(shows("search_window/search_title_bg.png", 0, top, &right_of_title));
  const SD_RECT &band = table[PAGE_SEARCH_ROW_BAND];
  const SD_RECT left_of_field{0, 0, table[PAGE_SEARCH_ROW_FIELD_FRAME].left, band.bottom - band.top};
  EXPECT_TRUE(shows("search_window/search_bg.png", band.left, top + band.top, &left_of_field));
  // The search button at rest, above its label.
  const SD_RECT &button = table[PAGE_SEARCH_ROW_BUTTON];
  const SD_RECT above_label{0, 0, button.right - button.left, 8};
  EXPECT_TRUE(shows("search_window/search_btn.png", button.left, top + button.top, &above_label));
  EXPECT_FALSE(shows("search_window/search_btn_on.png", button.left, top + button.top, &above_label));
  // The hot keywords' caption over the page's ground.
  const SD_RECT &caption = table[PAGE_SEARCH_ROW_HOT_CAPTION];
  EXPECT_TRUE(shows_over(0xFFF9F9F9u, "search_window/hot_key_logo.png", caption.left, top + caption.top));
  expect_colours({
      {"hot-keyword area", 160, kTop + 300, 0xFFF9F9F9u},
  });
}

TEST_F(SearchPage, TheRoadsIntoASearch) {
  const struct {
    const char *what;
    int32 network;
    std::string typed;
    int how;  // 0 return key, 1 search button, 2 the first hot keyword
    std::string keyword;  // "" for no search
  } cases[] = {
      {"typed, return key", 1, "Tom & Jerry", 0, "Tom & Jerry"},
      {"typed, search button", 2, "中文 片名", 1, "中文 片名"},
      {"a hot keyword replaces the typed text", 1, "abc", 2, "变形金刚"},
      {"an empty field", 1, "", 1, ""},
      {"no network", 0, "C++", 0, ""},
  };
  for (const auto &c : cases) {
    ResultSeam::activations.clear();
    shell.network = c.network;
    open_search(Answer{200, "", "", search_doc({{area("电影", {"变形金刚"})}}), 0});
    if (!c.typed.empty()) {
      tap(kEditX, kEditY);
      host_key_type(c.typed.c_str());
      host_run_until_idle(nullptr);
    }
    if (c.how == 0) {
      host_key_press(HOST_KEY_RETURN);
      host_run_until_idle(nullptr);
    } else if (c.how == 1) {
      tap(kSearchX, kTop + 77);
    } else {
      WIDGET *keyword = children(children(page()->hot_area)[0])[1];
      const SD_RECT area = rect_of(page()->hot_area), b = rect_of(keyword);
      tap(float(area.left + b.left + 5), kTop + float(area.top + 10 + 15));
    }
    if (c.keyword.empty()) {
      EXPECT_TRUE(ResultSeam::activations.empty()) << c.what;
      EXPECT_NE(page(), nullptr) << c.what << ": the search page stays";
    } else {
      ASSERT_EQ(ResultSeam::activations.size(), 1u) << c.what;
      const PAGE_SEARCH_RESULT_PARAM &p = ResultSeam::activations[0];
      EXPECT_STREQ(p.keyword, c.keyword.c_str()) << c.what;
      EXPECT_EQ(p.view_mode, 1) << c.what;
      EXPECT_EQ(p.parent, wnd()->body) << c.what;
      int32 type = -1, index = -1;
      app_main_wnd_get_page_info(wnd(), &type, &index);
      EXPECT_EQ(type, APP_MAIN_PAGE_SEARCH_RESULT) << c.what;
      EXPECT_EQ(index, 6) << c.what;
      EXPECT_STREQ(wnd()->state.search.keyword, c.keyword.c_str()) << c.what << ": the field is kept";
    }
    leave();
    shell.block = APP_MAIN_PARAM_DATA{};
  }
}

TEST_F(SearchPage, TheClearButtonFollowsTheText) {
  open_search(Answer{200, "", "", search_doc({}), 0});
  EXPECT_FALSE(is_widget_visible(page()->search_clean_btn));
  tap(kEditX, kEditY);
  host_key_type("x");
  host_run_until_idle(nullptr);
  EXPECT_TRUE(is_widget_visible(page()->search_clean_btn));
  tap(kCleanX, kTop + 77);
  EXPECT_EQ(field(), "");
  EXPECT_FALSE(is_widget_visible(page()->search_clean_btn));
}

// A document that fails shows no keywords, and the search still works; the field text comes
// back when the main window is entered again.
TEST_F(SearchPage, AFailedDocumentAndTheKeptField) {
  const Answer failures[] = {{404, "", "", "", 404}, {200, "", "", "<search_page><filter", 0}, {0, "", "", "", -3}};
  for (const Answer &a : failures) {
    ResultSeam::activations.clear();
    open_search(a);
    EXPECT_TRUE(children(page()->hot_area).empty()) << a.status;
    tap(kEditX, kEditY);
    host_key_type("kept");
    host_run_until_idle(nullptr);
    // Out of the main window and back: the search page returns with its text.
    app_main_inactivate(shell.app_main, &shell.block);
    ASSERT_EQ(app_main_activate(shell.app_main, &shell.block), 0);
    answer_open_frames();
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(field(), "kept") << a.status;
    tap(kSearchX, kTop + 77);
    ASSERT_EQ(ResultSeam::activations.size(), 1u) << a.status;
    EXPECT_STREQ(ResultSeam::activations[0].keyword, "kept");
    leave();
    shell.block = APP_MAIN_PARAM_DATA{};
  }
}

// Odd hot-keyword documents: ten thousand areas give as many rows, an 8 KB keyword ends its row
// at once, an area and a film without their texts give an empty label and an empty keyword of no
// width, and bytes that are not UTF-8 make the document fail as a whole. The field still searches
// afterwards.
TEST_F(SearchPage, OddHotKeywordDocuments) {
  std::string huge_keyword;
  while (huge_keyword.size() < 8190) huge_keyword += "长";
  huge_keyword += "ab";  // 8192 bytes: the longest text a record keeps
  std::vector<std::string> many;
  for (int i = 0; i < 10000; ++i) many.push_back(area("区" + std::to_string(i), {"片"}));
  const std::string bare = "<sec_area><movie_info movie_id=\"1\"/></sec_area>";
  const struct {
    const char *what;
    std::string doc;
    size_t rows;
    std::vector<std::string> first_row;  // the label first
  } cases[] = {
      {"ten thousand areas", search_doc({many}), 10000, {"区0", "片"}},
      {"an 8 KB keyword first", search_doc({{area("电影", {huge_keyword, "短"})}}), 1, {"电影"}},
      {"an area and a film without texts", search_doc({{bare}}), 1, {"", ""}},
      {"bytes that are not UTF-8", search_doc({{area("电影", {"\xff\xfe"})}}), 0, {}},
  };
  for (const auto &c : cases) {
    ResultSeam::activations.clear();
    open_search(Answer{200, "", "", c.doc, 0});
    ASSERT_NE(page(), nullptr) << c.what;
    const std::vector<WIDGET *> rows = children(page()->hot_area);
    ASSERT_EQ(rows.size(), c.rows) << c.what;
    if (!rows.empty()) {
      std::vector<std::string> faces;
      for (WIDGET *b : children(rows[0])) faces.push_back(face(b));
      EXPECT_EQ(faces, c.first_row) << c.what;
      EXPECT_EQ(rect_of(rows.back()).top, int32(10 + 30 * (rows.size() - 1))) << c.what;
    }
    host.px(0, 0);
    tap(kEditX, kEditY);
    host_key_type("x");
    host_key_press(HOST_KEY_RETURN);
    host_run_until_idle(nullptr);
    ASSERT_EQ(ResultSeam::activations.size(), 1u) << c.what;
    EXPECT_STREQ(ResultSeam::activations[0].keyword, "x") << c.what;
    leave();
    shell.block = APP_MAIN_PARAM_DATA{};
  }
}

TEST(SearchPageCalls, NullArguments) {
  EXPECT_EQ(page_search_create(nullptr), 1624);
  PAGE_SEARCH page{};
  PAGE_SEARCH_PARAM none{};
  EXPECT_EQ(page_search_activate(nullptr, &none), 1624);
  EXPECT_EQ(page_search_activate(&page, nullptr), 1624);
  EXPECT_EQ(page_search_activate(&page, &none), 1624);
  char text[8] = "x";
  char *buffer = text;
  EXPECT_EQ(page_search_get_search_key(nullptr, &buffer, 8), 1);
  EXPECT_EQ(page_search_get_search_key(&page, nullptr, 8), 1);
  PAGE_SEARCH_PARAM out{};
  out.keyword[0] = 'z';
  EXPECT_EQ(page_search_deactivate(nullptr, &out), 0);
  EXPECT_EQ(out.keyword[0], '\0');
  EXPECT_EQ(page_search_get_search_edit(nullptr), nullptr);
  EXPECT_EQ(page_search_get_search_clean_btn(nullptr), nullptr);
}

}  // namespace

}  // namespace page_search_threaded_test
