// The category page in the real main window, opened by the channel button: the filter page and
// the first list with the server's choices, the first-load hint keyed by the settings file, film
// cells with their marks and lazy posters, lists that fail, break or come late, the cannot-connect
// road, the filter window's choices and OK, the pane toggle, and a film tap to the detail seam.
#include "catalogue/pages/page_category.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/pixels/bitmap.h"
#include "host/ui/window/host_display.h"
#include "main_window_fixture.h"
#include "support/temp_dir.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_settings.h"
#include "ui/widgets/button.h"
#include "ui/widgets/listview.h"
#include "ui/window/window.h"

// Its own namespace: the tests of a folder are compiled together.
namespace page_category_threaded_test {

namespace {

using catalogue_test::Answer;
using pages_test::DetailSeam;

std::string tab(int type, const std::string &value, const std::string &title) {
  return "<tab_info tab_type=\"" + std::to_string(type) + "\" value=\"" + value + "\"><title>" + title +
         "</title><page_url>http://cat.test/" + value + ".cxml</page_url></tab_info>";
}

// Home, four channels, search last.
const std::string kFrame = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><tabs>" + tab(0, "home", "首页") +
                           tab(1, "c1", "电影") + tab(1, "c2", "电视剧") + tab(1, "c3", "综艺") + tab(1, "c4", "动漫") +
                           tab(4, "search", "搜索") + "</tabs>";

// Values are the prefix and an index, so fields("o", 2, 1, false) gives o0 and a selected o1. A
// selected index at or above count marks no field, which is what filter_doc(1) does with its
// orders. text_element chooses between a text child and a text attribute.
std::string fields(const std::string &prefix, int count, int selected, bool text_element) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const std::string value = prefix + std::to_string(i);
    const std::string sel = i == selected ? " selected=\"1\"" : "";
    out += text_element ? "<field value=\"" + value + "\"" + sel + "><text>" + value + "</text></field>"
                        : "<field value=\"" + value + "\" text=\"" + value + "\"" + sel + "/>";
  }
  return out;
}

// Choices with the given counts; the preselected ones are order 1, type 3, time 0 and area 0.
std::string filter_doc(int orders = 5, int types = 25, int times = 20, int areas = 10) {
  // The three filter blocks have no names, only their sequence: types, times, areas. Orders use
  // the attribute form and filters the element form, so both are parsed. The url_query is the stem
  // of the list addresses that the tests search for.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><query_result_page><order>" + fields("o", orders, 1, false) +
         "</order><filter>" + fields("t", types, 3, true) + "</filter><filter>" + fields("y", times, 0, true) +
         "</filter><filter>" + fields("a", areas, 0, true) + "</filter><url_query>http://cat.test/list/</url_query>"
         "</query_result_page>";
}

// Film i gets the id first + i, an alternating movie_type, and pay_type 1 only at i == 1. With the
// default start, row 5 is film 105 of type 1, the one the fixture's history knows. A count of 0
// leaves no movie_info element at all.
std::string list_doc(int count, int first = 100) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><movie_list_page><movie_list total_count=\"" +
                    std::to_string(count) + "\" start_index=\"0\"/>";
  for (int i = 0; i < count; ++i) {
    const int id = first + i;
    doc += "<movie_info movie_id=\"" + std::to_string(id) + "\" movie_type=\"" + std::to_string(i % 2) +
           "\"><title>片" + std::to_string(id) + "</title><single_intro>简介</single_intro><score>8.5</score>"
           "<pay_type>" + std::to_string(i == 1 ? 1 : 0) + "</pay_type><version_info>更新至" + std::to_string(i) +
           "集</version_info><play_time>90分钟</play_time><url_poster>http://cat.test/p/" + std::to_string(id) +
           ".png</url_poster></movie_info>";
  }
  return doc + "</movie_list_page>";
}

// The bottom row's y comes to 20 + 411 + 20 = 451.
constexpr float kTop = 20, kBottomY = kTop + 411 + 20;
// 96 is the middle of the second 64-point slot (64 to 128), where kFrame's c1 channel lands after
// home.
constexpr float kChannelX = 32 + 64;

// Drives the page through recorded requests: each step answers an open job by a part of its
// address and then runs the loop until idle. Widget handlers are often called directly, so a test
// depends on the widget's place in the tree more than on screen coordinates.
class CategoryPage : public pages_test::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    // The history callbacks are plain function pointers and cannot capture the fixture, so they
    // reach it through this static.
    current_ = this;
    // A history that knows film 105 as watched.
    CATALOGUE_SHELL_CALLS c = *catalogue_get_shell_calls();
    // The fixture itself serves as the history object: the page needs something to hold, and the
    // record callback below ignores it.
    c.app_module_get_history = [](void **out) {
      *out = current_;
      return 0;
    };
    // Returns 0 for a known film and 1 for an unknown one, and clears the record in both cases so
    // that no old state is read. Only 105 is known, with state 1.
    c.history_get_vod_record = [](void *, int32 movie, int32, HISTORY_VOD_RECORD *out) {
      *out = HISTORY_VOD_RECORD{};
      out->state = movie == 105 ? 1 : 0;
      return movie == 105 ? 0 : 1;
    };
    catalogue_set_shell_calls(&c);
  }
  // Open requests are ended before the base class takes its parts down. current_ is cleared last
  // because the history callback may still read it during that teardown.
  void TearDown() override {
    end_open_jobs();
    MainWindowFixture::TearDown();
    current_ = nullptr;
  }
  // The main window, then the channel button: the page asks for its filter page.
  void open_channel() {
    // The order matters: the frame has to be answered before there is a channel button to tap, and
    // the home page's requests are finished first so that they do not mix with the channel's. A
    // failed ASSERT here ends only this helper; the calling test runs on.
    enter_main();
    answer_open_frames(kFrame);
    end_home_requests();
    tap(kChannelX, kBottomY);
    ASSERT_NE(page(), nullptr);
  }
  void end_home_requests() {
    // There may be no home request, or several; the loop accepts either, unlike answer_one.
    for (size_t i : open_jobs("cat.test/home.cxml")) jobs.answer(i, Answer{200, "", "", "<home_page/>", 0});
    host_run_until_idle(nullptr);
  }
  void answer_one(const std::string &part, const Answer &a) {
    // Exactly one open job may match. Two list requests open at once fail here, so a test that
    // wants them must answer by job index, as ALateListForOldChoicesIsDropped does.
    const std::vector<size_t> asked = open_jobs(part);
    ASSERT_EQ(asked.size(), 1u) << part;
    jobs.answer(asked[0], a);
    // Running until idle lets the page take the answer in, so callers can check its widgets
    // straight away.
    host_run_until_idle(nullptr);
  }
  void answer_filters(const std::string &doc = filter_doc()) { answer_one("cat.test/c1.cxml", Answer{200, "", "", doc, 0}); }
  void answer_list(const std::string &doc) { answer_one("cat.test/list/", Answer{200, "", "", doc, 0}); }
  std::string list_url() const {
    const std::vector<size_t> asked = open_jobs("cat.test/list/");
    // Empty when no list request or more than one is open, so a comparison with an address fails
    // instead of picking one of them. Read it before answering, as an answered job is no longer
    // open.
    return asked.size() == 1 ? jobs.jobs[asked[0]].url : "";
  }
  // A shown page with its list of n films.
  void open_with_list(int n) {
    open_channel();
    answer_filters();
    // The hint appears only when the stored version differs, so this often finds nothing to close.
    close_hint();
    answer_list(list_doc(n));
    ASSERT_NE(page()->list, nullptr);
  }
  void close_hint() {
    // Does nothing without a page or a hint, so it can be called on every visit.
    if (page() != nullptr && page()->hint_window != nullptr) page_category_first_load_btn_click(page()->hint_window, EVENT_CLICK, nullptr, nullptr);
  }
  PAGE_CATEGORY *page() const {
    APP_MAIN_WND *w = wnd();
    // The type is checked before the cast, since the window keeps its page as an untyped pointer.
    // Call this again after leaving or returning rather than keeping the pointer, because each
    // visit has its own page.
    return w != nullptr && w->page_type == APP_MAIN_PAGE_CATEGORY ? static_cast<PAGE_CATEGORY *>(w->page) : nullptr;
  }
  CATEGORY_MOVIE_ITEM *item(int32 row) const {
    // The list must exist already; only a missing cell is turned into a null result.
    WIDGET *cell = listviewex_get_cell(page()->list, row, 0);
    return cell != nullptr ? static_cast<CATEGORY_MOVIE_ITEM *>(get_widget_data(cell)) : nullptr;
  }
  static SD_RECT rect_of(WIDGET *w) {
    SD_RECT r{};
    get_widget_rect(w, &r);
    return r;
  }
  // The filter window's buttons of a group (container ids: 0 type, 1 order, 2 time, 3 area).
  std::vector<WIDGET *> group(int32 id) const {
    std::vector<WIDGET *> out;
    WIDGET *box = get_sub_widget_by_id(page()->filter_window, id);
    // A missing container gives an empty vector, so check the size before indexing where that is
    // possible. The children stand in the order of the choices: group(0)[5] is the button for t5.
    if (box == nullptr) return out;
    for (LIST_NODE *n = LIST_BEGIN(box->children); n != LIST_END(box->children); n = LIST_NEXT(n)) {
      out.push_back(static_cast<WIDGET *>(LIST_VALUE(n)));
    }
    return out;
  }
  void open_filter_window() {
    WIDGET *button = nullptr;
    for (LIST_NODE *n = LIST_BEGIN(page()->body->children); n != LIST_END(page()->body->children); n = LIST_NEXT(n)) {
      WIDGET *w = static_cast<WIDGET *>(LIST_VALUE(n));
      // The button is recognised by its place in the body, left 248 and top 3. A layout change
      // that moves it makes the ASSERT below fail.
      if (rect_of(w).left == 248 && rect_of(w).top == 3) button = w;
    }
    ASSERT_NE(button, nullptr);
    page_category_popup_philters_wnd_click(button, EVENT_CLICK, nullptr, nullptr);
    host_run_until_idle(nullptr);
    ASSERT_NE(page()->filter_window, nullptr);
  }
  void press_ok() {
    WIDGET *ok = nullptr;
    // OK has the same place, 248 and 3, as the button that opens the window, so the search must go
    // through the window's children and not the body's. Pressing it also closes the window, so the
    // pointer is not used after the click.
    WIDGET *window = page()->filter_window;
    for (LIST_NODE *n = LIST_BEGIN(window->children); n != LIST_END(window->children); n = LIST_NEXT(n)) {
      WIDGET *w = static_cast<WIDGET *>(LIST_VALUE(n));
      if (rect_of(w).left == 248 && rect_of(w).top == 3) ok = w;
    }
    ASSERT_NE(ok, nullptr);
    page_category_time_area_wnd_ok_btn_click(ok, EVENT_CLICK, nullptr, nullptr);
    host_run_until_idle(nullptr);
  }
  std::string summary() const {
    char text[64];
    page_category_filter_summary(&page()->filters, text, int32(sizeof text));
    return text;
  }

  static inline CategoryPage *current_ = nullptr;
};

TEST_F(CategoryPage, AFirstVisitAsksTheFiltersThenPageOneWithThePreselectedChoices) {
  open_channel();
  ASSERT_EQ(open_jobs("cat.test/c1.cxml").size(), 1u);
  EXPECT_EQ(open_jobs("cat.test/list/").size(), 0u);
  answer_filters();
  // The document offers 25 types, and those past the cap of 20 are dropped while the preselected
  // t3 is kept.
  EXPECT_EQ(page()->filters.type_count, 20) << "25 types keep 20";
  const std::string url = list_url();
  // The address is built from the preselected values: area a0, type t3, time y0, channel c1, order
  // o1, then page 1.
  EXPECT_NE(url.find("http://cat.test/list/a0_t3_y0_c1_o1_1.cxml"), std::string::npos) << url;
  answer_list(list_doc(2));
  EXPECT_NE(page()->list, nullptr);
}

TEST_F(CategoryPage, TheFirstLoadHintFollowsTheStoredVersion) {
  // The cases share one settings file and must stay in this order: the first needs a file to which
  // no version was ever written, and each visit stores 1.2.1.26.
  const struct {
    const char *stored;  // nullptr: never written
    bool hint;
  } cases[] = {{nullptr, true}, {"1.2.1.26", false}, {"1.2.1.25", true}};
  for (const auto &c : cases) {
    if (c.stored != nullptr) {
      ASSERT_EQ(ecm_settings_set_str_item("ui.version", c.stored), 0);
    }
    open_channel();
    answer_filters();
    EXPECT_EQ(page()->hint_window != nullptr, c.hint) << (c.stored ? c.stored : "first ever");
    // The version is stored as soon as the page shows, before the hint is closed.
    char stored[EM_SETTINGS_BUFFER] = "";
    ecm_settings_get_str_item("ui.version", stored);
    EXPECT_STREQ(stored, "1.2.1.26");
    if (c.hint) {
      // A real tap in the middle of the 320 by 480 screen, not close_hint, so the hint has to
      // receive it itself.
      tap(160, 240);
      EXPECT_EQ(page()->hint_window, nullptr) << "a tap closes it";
    }
    leave();
  }
}

TEST_F(CategoryPage, SixtyFilmCellsWithTheirMarks) {
  open_with_list(60);
  ASSERT_EQ(listviewex_get_row_num(page()->list), 60);
  const SD_RECT cell = rect_of(listviewex_get_cell(page()->list, 0, 0));
  EXPECT_EQ(cell.right - cell.left, 320);
  EXPECT_EQ(cell.bottom - cell.top, 85);
  // Row 0 has no marks, row 1 is the paid one, and row 5 is film 105, watched according to the
  // fixture's history.
  const struct {
    int32 row;
    int32 movie_type, pay_type, watched;
  } cases[] = {{0, 0, 0, 0}, {1, 1, 1, 0}, {5, 1, 0, 1}};
  for (const auto &c : cases) {
    const CATEGORY_MOVIE_ITEM *it = item(c.row);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->movie_id, 100 + c.row);
    EXPECT_EQ(it->movie_type, c.movie_type) << c.row;
    EXPECT_EQ(it->pay_type, c.pay_type) << c.row;
    EXPECT_EQ(it->watched, c.watched) << c.row;
    EXPECT_STREQ(it->score, "8.5");
  }
  // A poster on its way reaches its cell; a cell off the screen gives its canvas up and gets it
  // again from the file when scrolling stops, without a new request.
  const std::string png = lumeo_test::read_file(std::string(host_bundle_path()) + "/Resource/640/common/star.png");
  std::vector<size_t> posters = open_jobs("cat.test/p/100.png");
  ASSERT_EQ(posters.size(), 1u);
  jobs.answer(posters[0], Answer{200, "", "", png, 0});
  host_run_until_idle(nullptr);
  ASSERT_NE(item(0)->poster, nullptr);
  WIDGET *first = listviewex_get_cell(page()->list, 0, 0);
  // A visible area of 0 tells the cell that it has left the screen.
  page_category_movie_item_visible_area_change(first, EVENT_VISIBLE_AREA, eui_int_param(0), nullptr);
  EXPECT_EQ(item(0)->poster, nullptr);
  // count_jobs includes answered jobs, so an equal count later proves that the poster came back
  // without a request.
  const size_t asked = count_jobs("cat.test/p/");
  _page_category_movie_list_stop_scroll(page()->list, EVENT_LIST_SCROLL_END, nullptr, nullptr);
  EXPECT_NE(item(0)->poster, nullptr);
  EXPECT_EQ(count_jobs("cat.test/p/"), asked);
}

TEST_F(CategoryPage, ListAnswers) {
  const struct {
    const char *what;
    Answer answer;
    bool list, no_result_shown;
  } cases[] = {
      {"no films: an empty list, no text", {200, "", "", list_doc(0), 0}, true, false},
      {"a list that does not parse: the text", {200, "", "", "<movie_list_page><movie_info", 0}, false, true},
      {"one film", {200, "", "", list_doc(1), 0}, true, false},
  };
  for (const auto &c : cases) {
    open_channel();
    answer_filters();
    close_hint();
    answer_one("cat.test/list/", c.answer);
    ASSERT_NE(page(), nullptr) << c.what;
    // An empty but readable answer still builds a list, while an unreadable one builds none and
    // shows the text.
    EXPECT_EQ(page()->list != nullptr, c.list) << c.what;
    if (c.list) {
      // The expected row count is read from the document: list_doc(0) contains movie_list but no
      // movie_info, giving 0, and list_doc(1) gives 1.
      EXPECT_EQ(listviewex_get_row_num(page()->list), c.answer.body.find("movie_info") == std::string::npos ? 0 : 1);
    }
    EXPECT_EQ(is_widget_visible(page()->no_result_text) != 0, c.no_result_shown) << c.what;
    EXPECT_EQ(page()->loading_image, nullptr) << c.what;
    leave();
  }
}

// Outsized and damaged lists: every film of a huge list gets its row and an 8 KB title is kept whole;
// a film without its fields is an empty row; bytes that are not UTF-8 spoil the document, which is
// then one the page cannot read.
TEST_F(CategoryPage, HugeAndDamagedLists) {
  // Each 长 takes 3 bytes in UTF-8, so 2730 of them make exactly 8190, and two ASCII letters bring
  // the title to 8192 without cutting a character.
  std::string long_title;
  while (long_title.size() < 8190) long_title += "长";
  long_title += "ab";  // 8192 bytes: the longest text a record keeps
  std::string huge = list_doc(10000);
  // Film 103 gets the 8192-byte title and film 102 one byte more, 8193, to test both sides of the
  // limit. The closing tag in the searched text keeps 片103 from matching a longer id such as
  // 片1030.
  for (const auto &[film, title] : {std::pair{103, long_title}, std::pair{102, long_title + "c"}}) {
    const std::string plain = "<title>片" + std::to_string(film) + "</title>";
    huge.replace(huge.find(plain), plain.size(), "<title>" + title + "</title>");
  }
  const std::string bare = "<movie_info movie_id=\"104\" movie_type=\"0\"/>";
  const size_t at = huge.find("<movie_info movie_id=\"104\"");
  // 13 is the length of "</movie_info>", so the whole element of film 104 is replaced, closing tag
  // included. The search starts at its own opening tag and so finds its own end.
  huge.replace(at, huge.find("</movie_info>", at) + 13 - at, bare);
  std::string broken = list_doc(3);
  // 片 is 3 bytes, so 4 bytes cover it and the first digit. FF and FE never occur in valid UTF-8.
  broken.replace(broken.find("片101"), 4, "\xff\xfe");

  open_channel();
  answer_filters();
  close_hint();
  answer_list(huge);
  ASSERT_NE(page()->list, nullptr);
  ASSERT_EQ(listviewex_get_row_num(page()->list), 10000);
  EXPECT_EQ(std::string(item(3)->title), long_title);
  EXPECT_STREQ(item(2)->title != nullptr ? item(2)->title : "", "") << "longer than any record keeps";
  EXPECT_EQ(item(4)->movie_id, 104);
  EXPECT_STREQ(item(4)->title != nullptr ? item(4)->title : "", "");
  EXPECT_EQ(item(9999)->movie_id, 10099);
  // The full height of the rows, 850000 points, which lies beyond the top of the last row at
  // 849915.
  const SD_POINT end{0, 85 * 10000};
  listviewex_set_offset(page()->list, &end, 0);
  _page_category_movie_list_stop_scroll(page()->list, EVENT_LIST_SCROLL_END, nullptr, nullptr);
  host_run_until_idle(nullptr);
  const SD_POINT top{0, 0};
  listviewex_set_offset(page()->list, &top, 0);
  _page_category_movie_list_stop_scroll(page()->list, EVENT_LIST_SCROLL_END, nullptr, nullptr);
  host_run_until_idle(nullptr);
  // The long title must survive its cell going off the screen and coming back.
  EXPECT_EQ(std::string(item(3)->title), long_title);
  leave();

  open_channel();
  answer_filters();
  close_hint();
  answer_list(broken);
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(page()->list, nullptr);
  EXPECT_TRUE(is_widget_visible(page()->no_result_text) != 0);
  leave();
}

TEST_F(CategoryPage, ADroppedConnectionOffersRetryAndLocalVideos) {
  open_channel();
  answer_filters();
  close_hint();
  // Taken while the first request is still open, to compare with the repeated one.
  const std::string url = list_url();
  answer_one("cat.test/list/", Answer{0, "", "", "", -3});
  ASSERT_EQ(shell.problem_windows, 1);
  EXPECT_NE(page()->loading_image, nullptr) << "still loading while the window is open";
  // Answer 1 chooses retry; answer 2, further down, chooses the local videos.
  shell.answer_problem_window(1);
  EXPECT_EQ(list_url(), url) << "the same list once more";
  answer_list(list_doc(1));
  EXPECT_NE(page()->list, nullptr);

  // The single film's poster request is still open and is ended here before leaving.
  answer_one("cat.test/p/", Answer{404, "", "", "", 404});
  leave();
  open_channel();
  // On this visit the filter page itself fails, so the problem window is also reached before any
  // list is asked for.
  answer_one("cat.test/c1.cxml", Answer{0, "", "", "", -3});
  shell.answer_problem_window(2);
  ASSERT_FALSE(shell.switches.empty());
  EXPECT_EQ(shell.switches.back().to, 4);
  EXPECT_EQ(shell.switches.back().from, 2);
}

TEST_F(CategoryPage, ALateListForOldChoicesIsDropped) {
  open_channel();
  answer_filters();
  close_hint();
  // The job's index is kept because two list requests will soon be open and the older one has to
  // be answered by itself.
  const std::vector<size_t> first = open_jobs("cat.test/list/");
  ASSERT_EQ(first.size(), 1u);
  // New choices before the slow answer.
  open_filter_window();
  page_category_type_btns_click(group(0)[5], EVENT_CLICK, nullptr, nullptr);
  press_ok();
  const std::vector<size_t> asked = open_jobs("cat.test/list/");
  // The first request stays open after the new choices, so its answer can still arrive and must be
  // told apart from the new one.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NE(jobs.jobs[asked[1]].url.find("a0_t5_y0_c1_o1_1"), std::string::npos) << jobs.jobs[asked[1]].url;
  jobs.answer(first[0], Answer{200, "", "", list_doc(3), 0});
  host_run_until_idle(nullptr);
  EXPECT_EQ(page()->list, nullptr) << "dropped";
  // The dropped answer must not be shown as a missing result either, as the second request is
  // still running.
  EXPECT_FALSE(is_widget_visible(page()->no_result_text));
  // Ids from 300 tell this list apart from the old one, which starts at 100.
  jobs.answer(asked[1], Answer{200, "", "", list_doc(2, 300), 0});
  host_run_until_idle(nullptr);
  ASSERT_NE(page()->list, nullptr);
  EXPECT_EQ(item(0)->movie_id, 300);
}

TEST_F(CategoryPage, TheFilterWindow) {
  // filter_doc's defaults of 25 types, 20 times, 10 areas and 5 orders all lie above the window's
  // limits.
  open_with_list(2);
  open_filter_window();
  // Counts clamped to 20, 16, 8 and 4.
  EXPECT_EQ(group(0).size(), 20u);
  EXPECT_EQ(group(1).size(), 4u);
  EXPECT_EQ(group(2).size(), 16u);
  EXPECT_EQ(group(3).size(), 8u);
  EXPECT_EQ(rect_of(group(0)[1]).left, 58);
  EXPECT_EQ(rect_of(group(2)[1]).left, 61);
  EXPECT_EQ(summary(), "t3/y0/a0");
  char face[32] = "";
  button_get_face(group(2)[4], face, int32(sizeof face));
  EXPECT_STREQ(face, "y4");

  // The selected choice again: nothing changes.
  const MOVIE_FILTERS before = page()->filters;
  EXPECT_EQ(page_category_type_btns_click(group(0)[3], EVENT_CLICK, nullptr, nullptr), 0);
  EXPECT_EQ(std::memcmp(&before, &page()->filters, sizeof before), 0);

  // A new type, then the window closed without OK: the summary changes, no request.
  const size_t lists = count_jobs("cat.test/list/");
  page_category_type_btns_click(group(0)[7], EVENT_CLICK, nullptr, nullptr);
  page_category_time_btns_click(group(2)[2], EVENT_CLICK, nullptr, nullptr);
  // A click writes to the page's filters at once; OK only decides whether a list is requested.
  EXPECT_EQ(summary(), "t7/y2/a0");
  close_window(page()->filter_window);
  host_run_until_idle(nullptr);
  EXPECT_EQ(page()->filter_window, nullptr);
  EXPECT_EQ(count_jobs("cat.test/list/"), lists);

  // A later OK without change: no request.
  open_filter_window();
  // Change is measured from the opening of the window, not from the shown list: t7 and y2 are
  // already set although the list was asked for with t3 and y0, and still nothing is requested.
  press_ok();
  EXPECT_EQ(page()->filter_window, nullptr);
  EXPECT_EQ(count_jobs("cat.test/list/"), lists);

  // OK with a change: one request with the new values.
  open_filter_window();
  page_category_area_btns_click(group(3)[4], EVENT_CLICK, nullptr, nullptr);
  page_category_order_btns_click(group(1)[3], EVENT_CLICK, nullptr, nullptr);
  press_ok();
  ASSERT_EQ(count_jobs("cat.test/list/"), lists + 1);
  // The request carries the t7 and y2 left from the window closed earlier, together with the new
  // a4 and o3.
  EXPECT_NE(list_url().find("a4_t7_y2_c1_o3_1"), std::string::npos) << list_url();
}

TEST_F(CategoryPage, OrderGroupsDrawTheirEnds) {
  const struct {
    int orders;
    std::vector<std::string> ends;  // each button's picture: the left, middle or right piece
  } cases[] = {{1, {"left"}}, {2, {"left", "right"}}, {3, {"left", "mid", "right"}}};
  for (const auto &c : cases) {
    open_channel();
    answer_filters(filter_doc(c.orders));
    close_hint();
    open_filter_window();
    const std::vector<WIDGET *> buttons = group(1);
    ASSERT_EQ(buttons.size(), size_t(c.orders));
    for (size_t i = 0; i < buttons.size(); ++i) {
      // Paint the unselected look: the preselected order 1 is moved off to the first.
      const SD_SIZE size{136, 84};
      // The canvas is 136 by 84 pixels, twice the 68 by 42 points that are filled below.
      CANVAS *canvas = create_custom_canvas(&size, 32, CANVAS_FLAG_DRAWABLE);
      constexpr uint32 kUnder = 0xFF00FF00u;
      const SD_RECT whole{0, 0, 68, 42};
      // An opaque green ground makes clear pixels comparable too, so the shape of a piece's
      // corners counts.
      fill_canvas(canvas, kUnder, &whole);
      // Otherwise button 1 would draw its selected look and match none of the normal pictures.
      page()->filters.order[1].selected = 0;
      page_category_order_btns_paint(buttons[i], canvas, nullptr);
      const catalogue_test::ScreenPixel painted = catalogue_test::bitmap_pixels(get_canvas_bitmap(canvas));
      // The pieces differ in their outlines at their ends; the band above the label, corners and
      // all, tells which one is drawn.
      std::string seen;
      // Every matching piece is collected, so a comparison too weak to separate two of them gives
      // "left mid" and fails instead of passing by luck.
      for (const char *end : {"left", "mid", "right"}) {
        const catalogue_test::BundlePicture piece(std::string("app_main_wnd/filter_wnd_order_") + end + "_btn_normal.png", 2);
        const SD_RECT above_label{0, 0, piece.width(), 16};
        if (piece.shown_over(kUnder, painted, 0, 0, &above_label)) seen += seen.empty() ? end : std::string(" ") + end;
      }
      EXPECT_EQ(c.ends[i], seen) << c.orders << " orders, button " << i;
      destroy_canvas(canvas);
    }
    leave();
  }
}

TEST_F(CategoryPage, ThePaneToggleMovesTheBodyAndTheList) {
  const struct {
    // The toggle decides from the body's present top: 102 and 44 swap, and any other value, here
    // 70, is left alone.
    int32 top, after;
  } cases[] = {{102, 44}, {44, 102}, {70, 70}};
  for (const auto &c : cases) {
    open_with_list(2);
    SD_RECT body = rect_of(page()->body);
    body.top = c.top;
    set_widget_rect(page()->body, &body);
    WIDGET *nav = nullptr;
    for (LIST_NODE *n = LIST_BEGIN(page()->body->children); n != LIST_END(page()->body->children); n = LIST_NEXT(n)) {
      WIDGET *w = static_cast<WIDGET *>(LIST_VALUE(n));
      // The toggle button is found by its place in the body, left 135 and top 0.
      if (rect_of(w).left == 135 && rect_of(w).top == 0) nav = w;
    }
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(page_category_show_nav_btn_pane_click(nav, EVENT_CLICK, nullptr, nullptr), 0);
    const SD_RECT now = rect_of(page()->body);
    EXPECT_EQ(now.top, c.after) << c.top;
    if (c.after != c.top) {
      const SD_RECT list = rect_of(page()->list);
      EXPECT_EQ(list.top, 37);
      // The list's rectangle is relative to the body, so its bottom must equal the body's new
      // height for it to fill the space below 37.
      EXPECT_EQ(list.bottom, now.bottom - now.top) << c.top;
    }
    leave();
  }
}

TEST_F(CategoryPage, ACellTapOpensTheDetailAndTheReturnComesFromMemory) {
  open_with_list(60);
  // Seven rows down, 595 points, an offset that a freshly built list would not have.
  const SD_POINT offset{0, 85 * 7};
  listviewex_set_offset(page()->list, &offset, 0);
  const size_t filter_pages = count_jobs("cat.test/c1.cxml"), lists = count_jobs("cat.test/list/");
  WIDGET *cell = listviewex_get_cell(page()->list, 9, 0);
  page_category_movie_item_click(cell, EVENT_CLICK, nullptr, nullptr);
  ASSERT_EQ(DetailSeam::activations.size(), 1u);
  // Row 9 holds film 100 + 9.
  EXPECT_EQ(DetailSeam::activations[0].movie_id, 109);
  EXPECT_STREQ(DetailSeam::activations[0].title, "片109");
  EXPECT_EQ(DetailSeam::activations[0].source, 0);
  EXPECT_EQ(page(), nullptr) << "the page went with the main window";

  ASSERT_EQ(app_main_change_state(shell.app_main, 0, nullptr), 0);
  host_run_until_idle(nullptr);
  // The return builds the page anew, so everything is fetched again through page().
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(count_jobs("cat.test/c1.cxml"), filter_pages) << "no filter page";
  EXPECT_EQ(count_jobs("cat.test/list/"), lists) << "the list from memory";
  ASSERT_NE(page()->list, nullptr);
  SD_POINT at{};
  listviewex_get_offset(page()->list, &at);
  EXPECT_EQ(at.y, 85 * 7) << "the old offset";
  // The saved state is used up by the return, so it is not applied a second time.
  EXPECT_EQ(page()->param.has_state, 0) << "restored once";
}

}  // namespace

namespace {

// Flung to the end and back: at rest only cells near the visible rows hold canvases, and the
// posters come back from their files without new requests.
TEST_F(CategoryPage, AtRestOnlyCellsNearTheVisibleRowsHoldPosters) {
  open_with_list(60);
  const std::string png = lumeo_test::read_file(std::string(host_bundle_path()) + "/Resource/640/common/star.png");
  // The open jobs are read again after each answer, so requests started while the loop runs are
  // answered as well.
  for (std::vector<size_t> open = open_jobs("cat.test/p/"); !open.empty(); open = open_jobs("cat.test/p/")) {
    jobs.answer(open.front(), Answer{200, "", "", png, 0});
    host_run_until_idle(nullptr);
  }
  const size_t asked = count_jobs("cat.test/p/");
  ASSERT_EQ(asked, 60u);
  auto holding = [&] {
    std::vector<int32> rows;
    for (int32 r = 0; r < 60; ++r) {
      if (item(r)->poster != nullptr) rows.push_back(r);
    }
    return rows;
  };
  // 5100 - 330 = 4770 leaves the last 330 points in view, from within row 56 (4760 to 4845) to row
  // 59.
  const SD_POINT bottom{0, 60 * 85 - 330};
  listviewex_set_offset(page()->list, &bottom, 0);
  // No scroll-end handler is called by hand here: moving the list and running the loop must be
  // enough to drop and reload posters.
  host_run_until_idle(nullptr);
  EXPECT_EQ(item(0)->poster, nullptr) << "far off";
  EXPECT_NE(item(59)->poster, nullptr) << "in view";
  const SD_POINT top{0, 0};
  listviewex_set_offset(page()->list, &top, 0);
  host_run_until_idle(nullptr);
  const std::vector<int32> rows = holding();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), 0);
  EXPECT_LE(rows.back(), 5) << "the visible rows and the few after them";
  EXPECT_EQ(count_jobs("cat.test/p/"), asked) << "no new requests";
}

}  // namespace

namespace {

// Lists for a page that went, and a page left while its filter window is open.
TEST_F(CategoryPage, LateAnswersAndALeaveWithTheWindowOpen) {
  open_channel();
  leave();
  // Leaving does not withdraw the request, so its answer arrives when the page is gone.
  answer_one("cat.test/c1.cxml", Answer{200, "", "", filter_doc(), 0});
  EXPECT_EQ(open_jobs("cat.test/list/").size(), 0u) << "nothing built for a page that went";

  open_channel();
  answer_filters();
  close_hint();
  open_filter_window();
  leave();
  // The check here is that the answer is taken without harm after both the page and its open
  // window have gone.
  answer_one("cat.test/list/", Answer{200, "", "", list_doc(3), 0});
}

}  // namespace

namespace {

int g_type_paints = 0;
// Counts a paint and passes it on, so the buttons still draw as usual.
int32 counting_type_paint(WIDGET *w, CANVAS *canvas, SD_RECT *dirty) {
  ++g_type_paints;
  return page_category_type_btns_paint(w, canvas, dirty);
}

// The selected choice again repaints nothing; another choice repaints its group.
TEST_F(CategoryPage, OnlyANewChoiceRepaints) {
  open_with_list(2);
  open_filter_window();
  const std::vector<WIDGET *> types = group(0);
  for (WIDGET *b : types) set_widget_render_handler(b, counting_type_paint);
  // Uses up the paints still due from opening the window, which would otherwise be counted for the
  // first tap.
  host_display_pass(nullptr);
  // The taps build on each other: 3 is the preselected type, 6 is new, and 6 again is by then the
  // selected one.
  const struct {
    int index;
    bool repaints;
  } taps[] = {{3, false}, {6, true}, {6, false}};
  for (const auto &t : taps) {
    g_type_paints = 0;
    page_category_type_btns_click(types[size_t(t.index)], EVENT_CLICK, nullptr, nullptr);
    host_display_pass(nullptr);
    // Only whether anything was painted counts, not how many buttons were.
    EXPECT_EQ(g_type_paints > 0, t.repaints) << t.index;
    EXPECT_TRUE(page()->filters.type[t.index].selected) << t.index;
  }
}

}  // namespace

}  // namespace page_category_threaded_test
