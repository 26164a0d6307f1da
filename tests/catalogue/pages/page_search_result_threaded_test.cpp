// The search result page in the real main window, opened from the real search page: the keyword
// as the server receives it, the list view's rows for results with and without hot films, the
// poster view's lists, the loading window on failures and the cannot-connect road, a film tap to
// the detail seam, the return to the search page, and the star count of a score.
#include "catalogue/pages/page_search_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/pages/page_search.h"
#include "host/ui/views/host_view.h"
#include "main_window_fixture.h"
#include "support/temp_dir.h"
#include "ui/widgets/listview.h"

namespace {

using catalogue_test::Answer;
using pages_test::DetailSeam;

// The second tab names the search page's address. search() answers the request for that address,
// so the two must stay the same.
const std::string kFrame =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><tabs>"
    "<tab_info tab_type=\"0\" value=\"v\"><title>首页</title><page_url>http://cat.test/home.cxml</page_url></tab_info>"
    "<tab_info tab_type=\"4\" value=\"v\"><title>搜索</title><page_url>http://cat.test/search.cxml</page_url>"
    "</tab_info></tabs>";
// The query address ends in "k=" and the page puts the encoded keyword behind it. result_job()
// finds result requests by the "cat.test/q?k=" part, so a change here must be made there too.
const std::string kSearchDoc =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><search_page><url_query>http://cat.test/q?k=</url_query>"
    "</search_page>";

// Ids run upward from first, and title and poster address are built from the id: films(100, 2)
// gives 片100 with /p/100.png and 片101 with /p/101.png. Tests use this to tell from a row which
// film it must hold.
std::string films(int first, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const int id = first + i;
    out += "<movie_info movie_id=\"" + std::to_string(id) + "\" movie_type=\"0\"><title>片" + std::to_string(id) +
           "</title><score>7.0</score><play_time>90分钟</play_time><url_poster>http://cat.test/p/" +
           std::to_string(id) + ".png</url_poster></movie_info>";
  }
  return out;
}

// Results are numbered from 100 and hot films from 200, so result row r holds film 100 + r. With
// more than 100 results the two ranges overlap, and film 200 is then both a result and a hot film.
std::string results(int n, int h) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><search_result><query_result_movie_list total_count=\"" +
         std::to_string(n) + "\">" + films(100, n) + "</query_result_movie_list><recommend_movie_list>" + films(200, h) +
         "</recommend_movie_list></search_result>";
}

// Undoes percent escapes and nothing else. A '+' stays a '+', so a space sent as '+' would not
// compare equal to the typed keyword. For example "C%2B%2B" gives "C++" and "100%25" gives "100%".
std::string decode(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(char(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Points on the 320 by 480 screen. The window starts 20 points down, so a place inside the window
// needs kTop added before it is tapped: the field at 77 is tapped at 97, the bottom buttons at
// 451.
constexpr float kTop = 20, kBottomY = kTop + 411 + 20;
constexpr float kEditX = 100, kEditY = kTop + 77;

// Drives a result page in three steps: search() opens it and notes its request in asked_, answer()
// gives that request its reply, and page() hands out the page to look at. Request and reply are
// apart so that a test can do something in between, such as leave the window.
class SearchResultPage : public pages_test::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    const SD_SIZE screen{320, 480};
    page_search_init_table(&screen);
  }
  void TearDown() override {
    // Tests here end with requests still unanswered, for instance the posters of the listed films,
    // so these are ended before the fixture is taken down.
    end_open_jobs();
    MainWindowFixture::TearDown();
  }
  void answer_open_frames() { MainWindowFixture::answer_open_frames(kFrame); }
  // The search page with its document, then the keyword typed and searched in the given mode.
  void search(const std::string &keyword, int32 view_mode = 1) {
    enter_main();
    answer_open_frames();
    // Marks where the requests of the coming tap begin, so that those of an earlier search in the
    // same test are not answered again. A later search may find the page's document already kept
    // and ask nothing; the loop then simply finds no match.
    const size_t before = jobs.jobs.size();
    tap(32 + 64 * 3, kBottomY);
    for (size_t i = before; i < jobs.jobs.size(); ++i) {
      if (jobs.jobs[i].url.find("cat.test/search.cxml") != std::string::npos) {
        jobs.answer(i, Answer{200, "", "", kSearchDoc, 0});
      }
    }
    host_run_until_idle(nullptr);
    ASSERT_EQ(wnd()->page_type, APP_MAIN_PAGE_SEARCH);
    if (view_mode != 1) {
      // The poster view comes only from a saved state: the page opened with that state.
      APP_MAIN_PAGE_CHANGE *c = new APP_MAIN_PAGE_CHANGE{};
      // Starts from the window's present state and changes just the result page's part of it, so
      // the rest of the state goes along unchanged. Index 6 is the one the result page also has
      // when a typed search opens it.
      c->state = wnd()->state;
      c->page_type = APP_MAIN_PAGE_SEARCH_RESULT;
      c->page_index = c->tab_index = 6;
      std::snprintf(c->state.search_result.keyword, sizeof c->state.search_result.keyword, "%s", keyword.c_str());
      c->state.search_result.view_mode = view_mode;
      ASSERT_EQ(app_main_wnd_page_change(wnd(), c), 0);
      delete c;
    } else {
      // The ordinary road: the tap gives the field the focus, without which the typed keys and the
      // return key would not reach it.
      tap(kEditX, kEditY);
      host_key_type(keyword.c_str());
      host_key_press(HOST_KEY_RETURN);
      host_run_until_idle(nullptr);
    }
    // A failed ASSERT in this function ends the function but not the test that called it, which is
    // why tests check page() again before they use it.
    ASSERT_NE(page(), nullptr);
    asked_ = result_job();
    ASSERT_NE(asked_, size_t(-1));
  }
  // Looks from the newest request backwards, because a test that searches several times has older
  // result requests in the same list. The test `i-- > 0` lets the unsigned index stop after 0
  // without wrapping; size_t(-1) means that no request was found.
  size_t result_job() const {
    for (size_t i = jobs.jobs.size(); i-- > 0;) {
      if (jobs.jobs[i].url.find("cat.test/q?k=") != std::string::npos) return i;
    }
    return size_t(-1);
  }
  // Replies to the request noted in asked_, whatever has been asked since and whether or not its
  // page still exists. Running until idle lets the reply reach the page before the test looks.
  void answer(const Answer &a) {
    jobs.answer(asked_, a);
    host_run_until_idle(nullptr);
  }
  // The window keeps its page without a type, so the page type is checked before the cast. The
  // result is null when there is no window or another page is showing, and the pointer must be
  // fetched again after anything that can change the page.
  PAGE_SEARCH_RESULT *page() const {
    APP_MAIN_WND *w = wnd();
    return w != nullptr && w->page_type == APP_MAIN_PAGE_SEARCH_RESULT ? static_cast<PAGE_SEARCH_RESULT *>(w->page)
                                                                        : nullptr;
  }
  static std::vector<int32> row_heights(WIDGET *list) {
    std::vector<int32> out;
    for (int32 r = 0; r < listviewex_get_row_num(list); ++r) {
      SD_RECT rect{};
      get_widget_rect(listviewex_get_cell(list, r, 0), &rect);
      out.push_back(rect.bottom - rect.top);
    }
    return out;
  }
  static SD_RECT rect_of(WIDGET *w) {
    SD_RECT r{};
    get_widget_rect(w, &r);
    return r;
  }
  // An index into jobs.jobs. search() sets it; a test must set it itself when the page asks again
  // by another road, as after a retry or on the return from the detail page.
  size_t asked_ = 0;
};

TEST_F(SearchResultPage, TheServerReceivesExactlyTheKeyword) {
  // Characters that would end or split a query component if sent bare, a percent sign that must
  // itself be escaped, and text outside ASCII with a space in it.
  for (const std::string keyword : {"Tom & Jerry", "C++", "a=b?c", "中文 片名", "100%"}) {
    search(keyword);
    const std::string &url = jobs.jobs[asked_].url;
    // The keyword lies between "q?k=" and the fixed parameters behind it. A bare '&' or '=' would
    // still decode to the same text, so the component is also searched for separators.
    const size_t at = url.find("q?k=") + 4, end = url.find("&x=2&qf=mb");
    ASSERT_NE(end, std::string::npos) << url;
    const std::string component = url.substr(at, end - at);
    EXPECT_EQ(decode(component), keyword) << url;
    EXPECT_EQ(component.find_first_of("&=?+ #"), std::string::npos) << "one component: " << url;
    leave();
    // The block carries the window's page and state from one entry to the next. Clearing it after
    // leave() makes the next round begin like a first start instead of on the result page.
    shell.block = APP_MAIN_PARAM_DATA{};
  }
}

TEST_F(SearchResultPage, TheListViewRows) {
  // Film rows are 82 high, the split row 36 and the no-result row 120. Without results the list
  // also starts 36 points higher, at 44 instead of 80. The split row stands only before hot films:
  // one result and one hot film give 82, 36, 82.
  const struct {
    const char *what;
    int n, h;
    int32 list_top;
    std::vector<int32> heights;
  } cases[] = {
      {"no results: the no-result row, the split row, hot films", 0, 2, 44, {120, 36, 82, 82}},
      {"results without hot films: no split row", 2, 0, 80, {82, 82}},
      {"results and hot films", 1, 1, 80, {82, 36, 82}},
  };
  for (const auto &c : cases) {
    search("x");
    answer(Answer{200, "", "", results(c.n, c.h), 0});
    ASSERT_NE(page(), nullptr) << c.what;
    WIDGET *list = page()->list_view;
    ASSERT_NE(list, nullptr) << c.what;
    EXPECT_EQ(get_widget_id(list), PAGE_SEARCH_RESULT_LIST_VIEW_ID);
    EXPECT_EQ(rect_of(list).top, c.list_top) << c.what;
    EXPECT_EQ(row_heights(list), c.heights) << c.what;
    EXPECT_EQ(page()->view_mode, 1);
    leave();
    shell.block = APP_MAIN_PARAM_DATA{};
  }
}

TEST_F(SearchResultPage, ThePosterViewLists) {
  // Six results fill the page with one list and the hot films in the document are not shown; five
  // leave room for a hot list. With no results both the result list's bottom and the hot list's
  // top move up by 150: 170 to 20, and 412 to 262. Of the hot rectangle just the top is compared.
  const struct {
    const char *what;
    int n;
    SD_RECT results;
    bool hot_list;
    SD_RECT hot;
  } cases[] = {
      {"six results: one tall list", 6, {18, 85, 320, 460}, false, {}},
      {"five results: a result list and a hot list", 5, {0, 100, 320, 170}, true, {0, 412, 320, 758}},
      {"none: both moved up", 0, {0, 100, 320, 20}, true, {0, 262, 320, 758}},
  };
  for (const auto &c : cases) {
    search("x", 0);
    answer(Answer{200, "", "", results(c.n, 3), 0});
    ASSERT_NE(page(), nullptr) << c.what;
    ASSERT_NE(page()->poster_list, nullptr) << c.what;
    const SD_RECT r = rect_of(page()->poster_list);
    EXPECT_TRUE(r.left == c.results.left && r.top == c.results.top && r.right == c.results.right &&
                r.bottom == c.results.bottom)
        << c.what << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    // Unlike the list view, the poster view has no row of its own for an empty result: no films
    // means 0 rows.
    EXPECT_EQ(listviewex_get_row_num(page()->poster_list), c.n) << c.what;
    EXPECT_EQ(page()->hot_list != nullptr, c.hot_list) << c.what;
    if (c.hot_list) {
      const SD_RECT h = rect_of(page()->hot_list);
      EXPECT_EQ(h.top, c.hot.top) << c.what;
      EXPECT_EQ(listviewex_get_row_num(page()->hot_list), 3) << c.what;
    }
    EXPECT_EQ(page()->list_view, nullptr);
    leave();
    shell.block = APP_MAIN_PARAM_DATA{};
  }
}

TEST_F(SearchResultPage, FailuresKeepLoadingAndADroppedConnectionOffersRetry) {
  search("重试");
  // A reply with an error status is not a lost connection: the page goes on loading and no problem
  // window opens.
  answer(Answer{404, "", "", "", 404});
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(page()->list_view, nullptr) << "still loading";
  EXPECT_EQ(shell.problem_windows, 0);
  leave();
  shell.block = APP_MAIN_PARAM_DATA{};

  search("重试");
  // A copy, not a reference, because the retry adds to jobs.jobs and the address is compared after
  // that.
  const std::string url = jobs.jobs[asked_].url;
  answer(Answer{0, "", "", "", -3});
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(page()->list_view, nullptr);
  ASSERT_EQ(shell.problem_windows, 1);
  const size_t before = jobs.jobs.size();
  shell.answer_problem_window(1);
  ASSERT_EQ(jobs.jobs.size(), before + 1) << "the same search once more";
  EXPECT_EQ(jobs.jobs.back().url, url);
  // The retry was asked by the page itself and not through search(), so answer() has to be pointed
  // at the new request.
  asked_ = jobs.jobs.size() - 1;
  answer(Answer{200, "", "", results(1, 0), 0});
  ASSERT_NE(page()->list_view, nullptr);

  // The other choice goes to the local videos.
  leave();
  shell.block = APP_MAIN_PARAM_DATA{};
  search("本地");
  answer(Answer{0, "", "", "", -3});
  shell.answer_problem_window(2);
  ASSERT_FALSE(shell.switches.empty());
  EXPECT_EQ(shell.switches.back().to, 4);
  EXPECT_EQ(shell.switches.back().from, 2);
}

// The page goes with the main window's sub-state inside the tap (the sanitizer run watches it).
TEST_F(SearchResultPage, AFilmOpensTheDetailAndReturnGoesBack) {
  search("x");
  answer(Answer{200, "", "", results(3, 0), 0});
  ASSERT_NE(page(), nullptr);
  // The second result, 80 points into the window (which starts 20 points down) plus a row.
  tap(160, kTop + 80 + 82 + 40);
  ASSERT_EQ(DetailSeam::activations.size(), 1u);
  // Ids begin at 100, so row 1 is film 101.
  EXPECT_EQ(DetailSeam::activations[0].movie_id, 101);
  EXPECT_STREQ(DetailSeam::activations[0].title, "片101");
  EXPECT_EQ(DetailSeam::activations[0].source, 4);
  EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_DETAIL);
}

// Back from the detail page, the results come again at the offset they were left at.
TEST_F(SearchResultPage, BackFromTheDetailTheOffsetIsKept) {
  search("x");
  answer(Answer{200, "", "", results(20, 0), 0});
  ASSERT_NE(page(), nullptr);
  // 410 is five rows of 82, so row 5 sits exactly at the top of the list. Twenty rows are 1640
  // high, which leaves room to scroll that far.
  const SD_POINT down{0, 410};
  listviewex_set_offset(page()->list_view, &down, 0);
  host_run_until_idle(nullptr);
  tap(160, kTop + 80 + 40);
  ASSERT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_DETAIL);
  // The offset is written to the saved state as the page closes, and the page that is opened later
  // takes it from there.
  EXPECT_EQ(shell.block.page_state.search_result.list_offset.y, 410);
  EXPECT_EQ(shell.block.page_state.search_result.view_mode, 1);
  ASSERT_EQ(app_main_change_state(shell.app_main, 0, nullptr), 0);
  host_run_until_idle(nullptr);
  answer_open_frames();
  ASSERT_NE(page(), nullptr) << "the result page again";
  EXPECT_STREQ(page()->keyword, "x");
  // The page that comes back is a new one and asks the server again. Its offset can be checked
  // once this second request is answered and the list exists.
  asked_ = result_job();
  answer(Answer{200, "", "", results(20, 0), 0});
  ASSERT_NE(page()->list_view, nullptr);
  SD_POINT at{};
  listviewex_get_offset(page()->list_view, &at);
  EXPECT_EQ(at.y, 410);
}

// Ten thousand results with an 8 KB title, one a byte longer, and a film of its id alone: every
// row listed, the texts kept as far as a record keeps them, and a fling to the end and back paints
// cleanly. A result document that does not parse keeps the page loading.
TEST_F(SearchResultPage, HugeAndDamagedResults) {
  // The character takes three bytes in UTF-8, so the loop stops at exactly 8190 bytes (2730
  // characters) and the two letters bring it to 8192.
  std::string long_title;
  while (long_title.size() < 8190) long_title += "长";
  long_title += "ab";  // 8192 bytes: the longest text a record keeps
  std::string huge = results(10000, 2);
  // Film 103 gets the longest title that is kept and film 102 one byte more, so the two sides of
  // the limit stand in neighbouring rows.
  for (const auto &[film, title] : {std::pair{103, long_title}, std::pair{102, long_title + "c"}}) {
    const std::string plain = "<title>片" + std::to_string(film) + "</title>";
    huge.replace(huge.find(plain), plain.size(), "<title>" + title + "</title>");
  }
  const size_t at = huge.find("<movie_info movie_id=\"104\"");
  // 13 is the length of "</movie_info>", so the whole element is replaced, end tag included, and
  // the document stays well formed.
  huge.replace(at, huge.find("</movie_info>", at) + 13 - at, "<movie_info movie_id=\"104\" movie_type=\"0\"/>");

  search("x");
  answer(Answer{200, "", "", huge, 0});
  ASSERT_NE(page(), nullptr);
  WIDGET *list = page()->list_view;
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(listviewex_get_row_num(list), 10000 + 1 + 2) << "results, the split row, hot films";
  // For film rows only; row 10000 is the split row between the results and the hot films.
  auto item = [&](int32 row) {
    return static_cast<const SEARCH_RESULT_ITEM *>(get_widget_data(listviewex_get_cell(list, row, 0)));
  };
  // Makes a missing text and an empty one compare alike.
  auto text = [](const char *t) { return std::string(t != nullptr ? t : ""); };
  EXPECT_EQ(text(item(3)->title), long_title);
  // A title over the limit is dropped whole, not cut to 8192 bytes.
  EXPECT_EQ(text(item(2)->title), "") << "longer than any record keeps";
  EXPECT_EQ(item(4)->movie_id, 104);
  EXPECT_EQ(text(item(4)->title), "");
  EXPECT_EQ(text(item(4)->score), "");
  EXPECT_EQ(item(9999)->movie_id, 10099);
  EXPECT_EQ(item(10001)->movie_id, 200);
  // 82 * 10003 is 820246, a little beyond the 820200 points of the content, since the split row is
  // 36 high and not 82. The first jump therefore asks for the very end, the second for the start.
  for (const SD_POINT p : {SD_POINT{0, 82 * 10003}, SD_POINT{0, 0}}) {
    listviewex_set_offset(list, &p, 0);
    _page_search_result_movie_list_stop_scroll(list, EVENT_LIST_SCROLL_END, nullptr, nullptr);
    host_run_until_idle(nullptr);
    host.px(0, 0);
  }
  EXPECT_EQ(text(item(3)->title), long_title);
  leave();
  shell.block = APP_MAIN_PARAM_DATA{};

  std::string broken = results(3, 0);
  // The count is in bytes: three for the character and one for the first digit. What is left, the
  // two bytes followed by "01", is not valid UTF-8, so the document as a whole fails to parse.
  broken.replace(broken.find("片101"), 4, "\xff\xfe");
  search("x");
  answer(Answer{200, "", "", broken, 0});
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(page()->list_view, nullptr) << "still loading";
  EXPECT_EQ(page()->poster_list, nullptr);
  EXPECT_EQ(shell.problem_windows, 0);
}

// Answers that arrive after their page went touch nothing: the results, a dropped connection,
// and the search page's hot keywords.
TEST_F(SearchResultPage, AnswersForAPageGone) {
  for (const Answer &a : {Answer{200, "", "", results(3, 2), 0}, Answer{0, "", "", "", -3}}) {
    search("x");
    leave();
    shell.block = APP_MAIN_PARAM_DATA{};
    // asked_ still names the request although its page is gone, so the reply comes in late on
    // purpose.
    answer(a);
    EXPECT_EQ(shell.problem_windows, 0);
  }
  enter_main();
  answer_open_frames();
  const size_t before = jobs.jobs.size();
  tap(32 + 64 * 3, kBottomY);
  leave();
  for (size_t i = before; i < jobs.jobs.size(); ++i) {
    // Takes each request made since the tap, whatever its address, and passes over those that have
    // ended already.
    if (!jobs.jobs[i].ended) jobs.answer(i, Answer{200, "", "", kSearchDoc, 0});
  }
  host_run_until_idle(nullptr);
  EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_NONE);
}

TEST_F(SearchResultPage, ReturnOpensTheSearchPage) {
  search("回去");
  answer(Answer{200, "", "", results(1, 1), 0});
  ASSERT_NE(page(), nullptr);
  tap(33, kTop + 22);
  EXPECT_EQ(wnd()->page_type, APP_MAIN_PAGE_SEARCH);
}

// Posters arrive through the queue, at most three at a time, and are fitted to the cell.
TEST_F(SearchResultPage, PostersArriveFittedToTheCell) {
  search("x");
  answer(Answer{200, "", "", results(4, 0), 0});
  ASSERT_NE(page(), nullptr);
  std::vector<size_t> posters;
  // Posters are asked for after the results are in, so they stand behind the result request in the
  // list.
  for (size_t i = asked_ + 1; i < jobs.jobs.size(); ++i) {
    if (jobs.jobs[i].url.find("cat.test/p/") != std::string::npos) posters.push_back(i);
  }
  ASSERT_EQ(posters.size(), 3u) << "three at a time";
  // A picture of another size than the cell's: the bundle's star.
  const std::string png = lumeo_test::read_file(std::string(host_bundle_path()) + "/Resource/640/common/star.png");
  ASSERT_FALSE(png.empty());
  jobs.answer(posters[0], Answer{200, "", "", png, 0});
  host_run_until_idle(nullptr);
  WIDGET *first = listviewex_get_cell(page()->list_view, 0, 0);
  const auto *item = static_cast<const SEARCH_RESULT_ITEM *>(get_widget_data(first));
  ASSERT_NE(item->poster, nullptr);
  SD_SIZE size{};
  get_canvas_size(item->poster, &size);
  // The cell's poster is 61 by 80 points and the screen has scale 2, so the canvas must be 122 by
  // 160 pixels whatever the size of the picture sent.
  EXPECT_EQ(size.x, 61 * 2);
  EXPECT_EQ(size.y, 80 * 2);
  // The finished download frees one of the three places, and film 103, the last of the four, takes
  // it.
  EXPECT_EQ(jobs.jobs.back().url.find("cat.test/p/103.png") != std::string::npos, true) << "the fourth asked next";
}

// Scrolled far away, cells give their posters up; at rest again the rows around the top get them
// back from the saved files, without asking the server again.
TEST_F(SearchResultPage, PostersGoAwayFarOffAndComeBackAtRest) {
  search("x");
  answer(Answer{200, "", "", results(40, 0), 0});
  ASSERT_NE(page(), nullptr);
  const std::string png = lumeo_test::read_file(std::string(host_bundle_path()) + "/Resource/640/common/star.png");
  for (size_t i = asked_ + 1; i < jobs.jobs.size(); ++i) {  // answered as they are asked, three at a time
    if (jobs.jobs[i].url.find("cat.test/p/") != std::string::npos && !jobs.jobs[i].ended) {
      jobs.answer(i, Answer{200, "", "", png, 0});
      host_run_until_idle(nullptr);
    }
  }
  WIDGET *list = page()->list_view;
  auto poster_of = [&](int32 row) {
    return static_cast<const SEARCH_RESULT_ITEM *>(get_widget_data(listviewex_get_cell(list, row, 0)))->poster;
  };
  // Counted when the posters have all been answered, so that any later request shows up as a
  // difference.
  const size_t asked = jobs.jobs.size();
  // Forty rows are 3280 high; less the 380 points in view this gives 2900, the offset at which row
  // 39 is at the bottom.
  const SD_POINT bottom{0, 40 * 82 - 380};
  listviewex_set_offset(list, &bottom, 0);
  host_run_until_idle(nullptr);
  EXPECT_EQ(poster_of(0), nullptr) << "far off";
  EXPECT_NE(poster_of(39), nullptr) << "in view";
  const SD_POINT top{0, 0};
  listviewex_set_offset(list, &top, 0);
  host_run_until_idle(nullptr);
  // 380 points show four whole rows and part of a fifth, so rows 0 to 4 must have their posters
  // again.
  for (int32 row = 0; row < 5; ++row) EXPECT_NE(poster_of(row), nullptr) << row;
  EXPECT_EQ(jobs.jobs.size(), asked) << "no new requests";
}

// The list cell's star row on the screen: on, half and off stars told apart by their colours,
// the score kept to the scale before it becomes stars.
TEST_F(SearchResultPage, TheListCellsStarRow) {
  // A star stands for two points of the score: 7.0 is three stars and a half, and 8.5 counts as 8,
  // four stars with no half. Scores outside 0 to 10 give a full or an empty row. No search has
  // more than four rows, so they are all in view without scrolling.
  const struct {
    std::vector<std::string> scores;
    std::vector<std::string> stars;  // per row: five of 'o' on, 'h' half, '-' off
  } searches[] = {
      {{"0.0", "7.0", "8.5", "10"}, {"-----", "oooh-", "oooo-", "ooooo"}},
      {{"99.5", "-1.5"}, {"ooooo", "-----"}},
  };
  for (const auto &s : searches) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><search_result><query_result_movie_list>";
    for (size_t i = 0; i < s.scores.size(); ++i) {
      doc += "<movie_info movie_id=\"" + std::to_string(300 + i) + "\"><title>t</title><score>" + s.scores[i] +
             "</score></movie_info>";
    }
    doc += "</query_result_movie_list><recommend_movie_list></recommend_movie_list></search_result>";
    search("x");
    answer(Answer{200, "", "", doc, 0});
    ASSERT_NE(page(), nullptr);
    host_run_until_idle(nullptr);
    for (size_t row = 0; row < s.stars.size(); ++row) {
      // In pixels, twice the points: window top, list top, the rows above, and 48 down to the
      // stars, then 10 pixels into them. Row 0 gives 306 and row 1 gives 470.
      const int32 y = 2 * (int32(kTop) + 80 + 82 * int32(row) + 48) + 10;
      EXPECT_EQ(stars_at(100, y), s.stars[row]) << "score " << s.scores[row];
      // Stars are 9 points apart, so these are the places where a sixth, seventh and eighth star
      // would be drawn if a score like 99.5 were not held to the scale first.
      for (int32 past : {5, 6, 7}) {
        EXPECT_FALSE(pages_test::near_colour(host.px(2 * (100 + 9 * past) + 3, y), star_on()))
            << "no star past the row, score " << s.scores[row];
      }
    }
    leave();
    shell.block = APP_MAIN_PARAM_DATA{};
  }
}

TEST(SearchResultScore, StarsAreKeptToTheScale) {
  const struct {
    const char *score;
    int32 halves;
  } cases[] = {{"0.0", 0}, {"7.0", 7}, {"8.5", 8}, {"10", 10}, {"99.", 10}, {"-1.", 0}, {"", 0}, {nullptr, 0}};
  // The whole part of the score is the number of half stars, held between 0 and 10: "8.5" gives 8
  // and "99." gives 10. An empty or null score counts as 0.
  for (const auto &c : cases) {
    EXPECT_EQ(page_search_result_score_halves(c.score), c.halves) << (c.score != nullptr ? c.score : "NULL");
  }
}

// The calls must report -1 for a null page or a null place to put one, without reading through it.
TEST(SearchResultPageCalls, NullArguments) {
  EXPECT_EQ(page_search_result_create(nullptr), -1);
  EXPECT_EQ(page_search_result_activate(nullptr, nullptr), -1);
  EXPECT_EQ(page_search_result_deactivate(nullptr, nullptr), -1);
  EXPECT_EQ(page_search_result_set_view_mode(nullptr, nullptr, 1), -1);
}

}  // namespace
