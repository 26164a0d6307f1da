// The home page in the real main window entered by the test entry, in virtual time: the carousel's
// pages, turns, wraps and drags, the accordion of recommend sections, the link buttons into the
// browser, taps to the detail seam, a return visit from the saved state, big posters fetched again
// whenever their file is missing, and the score stars kept to the scale.
#include "catalogue/pages/page_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "catalogue/shell/app_main_module.h"
#include "catalogue/pages/page_browser.h"
#include "graphics/pixels/bitmap.h"
#include "main_window_fixture.h"
#include "support/media_maker.h"
#include "support/temp_dir.h"
#include "ui/widgets/container.h"

// Its own namespace: the tests of a folder are compiled together.
namespace page_home_threaded_test {

namespace {

using catalogue_test::Answer;
using pages_test::DetailSeam;

// A frame with a single tab, so the main window opens straight on the home page. Its page_url is
// the address that the tests later look for among the open requests.
const std::string kFrame =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><tabs>"
    "<tab_info tab_type=\"0\" value=\"v\"><title>首页</title><page_url>http://cat.test/home.cxml</page_url></tab_info>"
    "</tabs>";

// The poster address ends in the film's number because answer_big_posters reads the number back
// from it to choose the picture.
std::string big_poster(int id) {
  return "<big_poster_movie_info movie_id=\"" + std::to_string(id) + "\"><title>大片" + std::to_string(id) +
         "</title><short_intro>intro</short_intro><url_big_poster>http://cat.test/big/" + std::to_string(id) +
         ".png</url_big_poster></big_poster_movie_info>";
}

// The score goes in as text and unchecked, so a test can pass values off the scale, such as "99."
// or "-1.".
std::string film(int id, const std::string &score = "7.0") {
  return "<recommend_movie_info movie_id=\"" + std::to_string(id) + "\"><title>片" + std::to_string(id) +
         "</title><single_intro>intro</single_intro><score>" + score + "</score><version>HD</version>"
         "<url_poster>http://cat.test/p/" + std::to_string(id) + ".png</url_poster></recommend_movie_info>";
}

// Big posters, then four groups: a category link with a url (one film, no rows), three films, none,
// and two more films; a ranking link with or without its URL.
std::string home_doc(const std::vector<int> &posters, bool ranking_url = true) {
  // Films are numbered by group: 20 in the link group, 21 to 23 in the second, 24 and 25 in the
  // last. A row's film therefore tells which group it came from.
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><home_page><big_poster_list>";
  for (int id : posters) doc += big_poster(id);
  doc += "</big_poster_list><recommend_list>"
         "<recommend_info index=\"0\" action=\"1\"><recommend_title>分类</recommend_title>"
         "<url en_title=\"Category\" ch_title=\"分类浏览\">http://cat.test/category</url>" +
         film(20) + "</recommend_info>"
         "<recommend_info index=\"1\" action=\"0\"><recommend_title>热播</recommend_title>" +
         film(21) + film(22) + film(23) + "</recommend_info>"
         "<recommend_info index=\"2\" action=\"0\"><recommend_title>空</recommend_title></recommend_info>"
         "<recommend_info index=\"3\" action=\"0\"><recommend_title>新片</recommend_title>" +
         film(24) + film(25) + "</recommend_info></recommend_list><ranking_list>";
  // An empty url element, not a missing one, stands for a ranking without an address, so the page
  // still gets the element to parse.
  doc += ranking_url ? "<url en_title=\"Ranking\" ch_title=\"排行榜\">http://cat.test/rank</url>" : "<url/>";
  return doc + "</ranking_list></home_page>";
}

// A one-colour picture per film, made by ffmpeg once per run.
std::string poster_png(int id) {
  // The directory is made at the first call and shared by the later ones. It lasts until the
  // process ends.
  static lumeo_test::TempDir dir;
  const std::string path = dir.path() + "/" + std::to_string(id) + ".png";
  char colour[16];
  // The masks keep each channel in one byte: id 11 gives 440, 990 and 1650, which become B8, DE
  // and 72.
  std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", (id * 40) & 0xFF, (id * 90) & 0xFF, (id * 150) & 0xFF);
  bool ok = false;
  // 632 pixels is one carousel page of 316 points at scale 2. The -y option lets ffmpeg overwrite
  // the file when the same film is asked for again.
  lumeo_test::run_tool("ffmpeg -v error -y -f lavfi -i color=c=" + std::string(colour) +
                           ":s=632x276 -frames:v 1 " + path,
                       &ok);
  EXPECT_TRUE(ok);
  return lumeo_test::read_file(path);
}

// Drives the home page through the main window's frame and requests. The accessors look the page
// up afresh at each call, because leaving or changing state replaces it, so widget pointers must
// not be kept across such a step.
class HomePage : public pages_test::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    // Tests may share one process, so what the page code keeps for a whole run is reset before
    // each of them. Otherwise one test's leftovers could change which requests the next one sees.
    page_home_reset_run();
  }
  void TearDown() override {
    // Several tests finish with poster requests still out. They are ended first, while the main
    // window fixture is still standing.
    end_open_jobs();
    MainWindowFixture::TearDown();
  }
  // The main window with its frame; the home page asks for its document.
  void open_home() {
    enter_main();
    answer_open_frames(kFrame);
    // A failed ASSERT leaves only this helper, not the test that called it, so tests check the
    // carousel or page again before using it.
    ASSERT_NE(page(), nullptr);
  }
  void answer_home(const std::string &doc) {
    const std::vector<size_t> asked = open_jobs("cat.test/home.cxml");
    // Exactly one request may be open, so this also proves that the page asked for its document on
    // this visit and did not ask twice.
    ASSERT_EQ(asked.size(), 1u);
    jobs.answer(asked[0], Answer{200, "", "", doc, 0});
    host_run_until_idle(nullptr);
  }
  // Every open big-poster request answered: its picture, or 404 for the ids listed.
  void answer_big_posters(const std::vector<int> &missing = {}) {
    // The open requests are listed again after each answer, since handling one may start or end
    // others. The loop ends when none is left.
    for (std::vector<size_t> open = open_jobs("cat.test/big/"); !open.empty(); open = open_jobs("cat.test/big/")) {
      const size_t i = open.front();
      const std::string &url = jobs.jobs[i].url;
      const int id = std::atoi(url.substr(url.rfind('/') + 1).c_str());
      bool gone = false;
      for (int m : missing) gone = gone || m == id;
      jobs.answer(i, gone ? Answer{404, "", "", "", 404} : Answer{200, "", "", poster_png(id), 0});
      host_run_until_idle(nullptr);
    }
  }
  // The type check makes the cast valid: in any other state, such as the browser, w->page is not a
  // PAGE_HOME and the result is null.
  PAGE_HOME *page() const {
    APP_MAIN_WND *w = wnd();
    return w != nullptr && w->page_type == APP_MAIN_PAGE_HOME ? static_cast<PAGE_HOME *>(w->page) : nullptr;
  }
  // The carousel's state hangs on its widget as widget data. The result is null both without a
  // home page and when the document has no big posters.
  HOME_CAROUSEL *carousel() const {
    return page() != nullptr && page()->carousel != nullptr
               ? static_cast<HOME_CAROUSEL *>(get_widget_data(page()->carousel))
               : nullptr;
  }
  // Needs a page with a carousel, so tests assert carousel() first. Pages are 316 points wide:
  // offset 316 is the second child, 632 the third.
  int32 offset_x() const {
    SD_POINT at{};
    get_container_content_offset(page()->carousel, &at);
    return at.x;
  }
  int32 scroll_y() const {
    SD_POINT at{};
    get_container_content_offset(page()->scroller, &at);
    return at.y;
  }
  // Ids seen here: section headers count from 1, the carousel's frames are 31 to 34, and film row
  // k of section s is s * 10000 + k, so 20001 is the second film of section 2.
  WIDGET *in_scroller(int32 id) const { return get_sub_widget_by_id(page()->scroller, id); }
  static SD_RECT rect_of(WIDGET *w) {
    SD_RECT r{};
    get_widget_rect(w, &r);
    return r;
  }
  // A widget's top-left corner on the screen, in points.
  static SD_POINT screen_of(WIDGET *w) {
    int32 x = 0, y = 0;
    // Converting the screen's origin gives its place relative to the widget. For a widget at 10,
    // 50 that is -10, -50, and negating it gives the corner.
    screen_xy_to_widget(w, &x, &y);
    return SD_POINT{-x, -y};
  }
  // A tap on a widget of the scroller, where the scroller's offset shifts it.
  void tap_widget(WIDGET *w, float dx = 20, float dy = 20) {
    const SD_POINT at = screen_of(w);
    // The corner from screen_of does not include scrolling. With the corner at y 300 and the
    // scroller 85 points down, a dy of 20 puts the tap at 235. A widget outside the scroller must
    // not be tapped this way.
    tap(float(at.x) + dx, float(at.y - scroll_y()) + dy);
  }
  // Lets an animated scroll run to its end.
  static constexpr uint32 kSettleMs = 2000;
  // Time moves in four steps of 500 ms with the queue emptied after each, so work started by one
  // step can go on in the next. The 2000 ms also count towards the carousel's next turn.
  static void settle() {
    for (int i = 0; i < 4; ++i) {
      host_advance(kSettleMs / 4);
      host_run_until_idle(nullptr);
    }
  }
  // A slow horizontal drag over the carousel: no fling at its end.
  void drag_carousel(float by, uint32 hold_ms = 0) {
    // A positive distance drags the finger left, which moves the carousel forward; a negative one
    // goes back. The finger is aimed at the middle of the page, 158 of 316 points.
    const SD_POINT at = screen_of(page()->carousel);
    const float x = float(at.x) + 158, y = float(at.y) + 60;
    // The pan starts at the first move past the host's pan distance: the drag is counted from there.
    const float lead = float(HOST_PAN_DISTANCE_PT) + 1;
    // The run-up starts on the side away from the drag. For 60 forward the finger goes from x +
    // lead to x, which uses up the pan distance, then to x - 30 and x - 60.
    const float from = x + (by > 0 ? lead : -lead);
    // Each point is touch id, x, y and time in ms. The last two share one place, so the finger
    // rests at least 500 ms before lifting; hold_ms lengthens that rest.
    const HOST_TOUCH_POINT path[] = {{1, from, y, 0},        {1, x, y, 50},         {1, x - by / 2, y, 200},
                                     {1, x - by, y, 400},    {1, x - by, y, 900 + hold_ms}};
    host_touch_reset();
    ASSERT_EQ(host_touch_drag(path, 5), 0);
    host_run_until_idle(nullptr);
  }
  std::vector<int32> page_films() const {
    std::vector<int32> out;
    for (LIST_NODE *n = LIST_BEGIN(page()->carousel->children); n != LIST_END(page()->carousel->children);
         n = LIST_NEXT(n)) {
      const auto *item = static_cast<const HOME_BIG_POSTER_ITEM *>(get_widget_data(static_cast<WIDGET *>(LIST_VALUE(n))));
      // A child without an item is listed as -1, so the other entries keep their positions.
      out.push_back(item != nullptr ? item->movie_id : -1);
    }
    return out;
  }
};

TEST_F(HomePage, ThreeBigPostersMakeFivePagesThatTurnAndWrap) {
  open_home();
  answer_home(home_doc({11, 12, 13}));
  ASSERT_NE(carousel(), nullptr);
  // Three posters make five pages: a copy of the last in front and a copy of the first behind. A
  // turn past either end can then scroll on before the offset jumps to the real page.
  EXPECT_EQ(page_films(), (std::vector<int32>{13, 11, 12, 13, 11}));
  EXPECT_EQ(offset_x(), 316) << "the first real page";
  int32 count = 0, current = -1;
  ASSERT_EQ(page_home_get_big_pst_info(page(), &count, &current), 0);
  EXPECT_EQ(count, 3);
  // The current index counts posters, not pages, so the copies do not show in it: page 1 at offset
  // 316 is poster 0.
  EXPECT_EQ(current, 0);
  for (int32 id = 31; id <= 34; ++id) EXPECT_NE(in_scroller(id), nullptr) << "frame " << id;
  EXPECT_EQ(carousel()->timer_armed, 1);

  // Each turn adds 316. The third scrolls towards 1264, the copy of film 11, and ends at 316,
  // where the real one is.
  const struct {
    int32 offset, current;
  } turns[] = {{632, 1}, {948, 2}, {316, 0}};  // the last turn lands on the copy and jumps back
  uint32 wait = PAGE_HOME_TURN_MS;
  for (const auto &t : turns) {
    host_advance(wait);
    // settle() has already used 2000 ms of the next interval, so only the rest is waited for. The
    // subtraction is unsigned and needs PAGE_HOME_TURN_MS to be above kSettleMs.
    wait = PAGE_HOME_TURN_MS - kSettleMs;
    host_run_until_idle(nullptr);
    settle();
    EXPECT_EQ(offset_x(), t.offset);
    EXPECT_EQ(carousel()->current, t.current);
    // The dots widget carries the item of the poster it marks, so its film must follow the current
    // index: 11, 12 or 13.
    const auto *marked = static_cast<const HOME_BIG_POSTER_ITEM *>(get_widget_data(carousel()->dots));
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(marked->movie_id, 11 + t.current) << "the dots mark the poster shown";
  }
}

TEST_F(HomePage, DragsSnapBackOrTurnOnePage) {
  // The cases bracket the turning distance between 40 and 60 points without fixing it. Going back
  // from 316 reaches the copy of film 13 at offset 0 and ends at 948, the real one.
  const struct {
    const char *what;
    float by;
    int32 offset, current;
    uint32 hold_ms;
  } cases[] = {
      {"40 forward snaps back", 40, 316, 0, 0},
      {"60 forward turns on", 60, 632, 1, 0},
      {"40 back snaps back", -40, 316, 0, 0},
      {"60 back turns to the last through the leading copy", -60, 948, 2, 0},
      {"held past two turn times: no turn during the drag", 60, 632, 1, 2 * PAGE_HOME_TURN_MS},
  };
  for (const auto &c : cases) {
    open_home();
    answer_home(home_doc({11, 12, 13}));
    ASSERT_NE(carousel(), nullptr) << c.what;
    // In the held case the finger stays down for more than two turn times. A timer still running
    // would have carried the carousel past 632.
    drag_carousel(c.by, c.hold_ms);
    settle();
    EXPECT_EQ(offset_x(), c.offset) << c.what;
    EXPECT_EQ(carousel()->current, c.current) << c.what;
    EXPECT_EQ(carousel()->timer_armed, 1) << c.what << ": armed again after the drag";
    // Leaving gives the next case a new page that starts again at offset 316 and asks for its
    // document anew.
    leave();
  }
}

TEST_F(HomePage, NoBigPostersNoCarouselButSections) {
  open_home();
  answer_home(home_doc({}));
  // The document does have a big_poster_list, but an empty one builds no carousel widget, and so
  // no frames either.
  EXPECT_EQ(page()->carousel, nullptr);
  // Without a carousel the call reports -1, and both outputs may be null.
  EXPECT_EQ(page_home_get_big_pst_info(page(), nullptr, nullptr), -1);
  for (int32 id = 31; id <= 34; ++id) EXPECT_EQ(in_scroller(id), nullptr) << "frame " << id;
  EXPECT_NE(in_scroller(1), nullptr);
  EXPECT_EQ(page()->loading_image, nullptr);
}

TEST_F(HomePage, SectionsOpenCloseAndFollowEachOther) {
  open_home();
  answer_home(home_doc({11}));
  // Headers 1 to 3 from y 203, the group without films leaving its gap.
  ASSERT_NE(in_scroller(3), nullptr);
  // Headers are numbered without a gap although the third group has no films: header 3 belongs to
  // the fourth group, with films 24 and 25.
  EXPECT_EQ(in_scroller(4), nullptr);
  // Places are 41 points apart: 203, 244, 285, 326. The empty group keeps its place at 285, so
  // header 3 stands at 326.
  EXPECT_EQ(rect_of(in_scroller(1)).top, 203);
  EXPECT_EQ(rect_of(in_scroller(2)).top, 244);
  EXPECT_EQ(rect_of(in_scroller(3)).top, 326);
  EXPECT_EQ(in_scroller(10000), nullptr) << "a link group gets no rows";
  EXPECT_NE(in_scroller(PAGE_HOME_CATEGORY_BTN_ID), nullptr);
  // The height with every section closed. The later sizes are compared with it, so they do not
  // depend on what else the page holds.
  SD_SIZE base{};
  get_container_size(page()->scroller, &base);

  tap_widget(in_scroller(2));
  settle();
  for (int32 k = 0; k < 3; ++k) {
    WIDGET *row = in_scroller(20000 + k);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(is_widget_visible(row));
    // The rows start right under header 2, at 244 + 41 = 285, and follow at 370 and 455.
    EXPECT_EQ(rect_of(row).top, 285 + 85 * k);
    EXPECT_EQ(rect_of(row).bottom - rect_of(row).top, 85);
  }
  // Everything below the open section moves down by its three rows, from 326 to 581, and the empty
  // group's gap moves along.
  EXPECT_EQ(rect_of(in_scroller(3)).top, 326 + 3 * 85);
  SD_SIZE grown{};
  get_container_size(page()->scroller, &grown);
  EXPECT_EQ(grown.y, base.y + 3 * 85);
  EXPECT_EQ(page()->expanded_section, 2);

  // Another header opens and closes the first.
  tap_widget(in_scroller(3));
  settle();
  // Closing hides the rows and keeps their widgets, so they can still be looked up here.
  EXPECT_FALSE(is_widget_visible(in_scroller(20000)));
  EXPECT_TRUE(is_widget_visible(in_scroller(30000)));
  EXPECT_EQ(rect_of(in_scroller(30001)).top, rect_of(in_scroller(3)).bottom + 85);
  get_container_size(page()->scroller, &grown);
  // Only the two rows of section 3 count now: 170 points over the base. A section 2 left open
  // would add 255 more.
  EXPECT_EQ(grown.y, base.y + 2 * 85);
  // The opened header must not be scrolled out above the top edge.
  EXPECT_EQ(scroll_y() <= rect_of(in_scroller(3)).top, true);

  // A second tap closes it.
  tap_widget(in_scroller(3));
  settle();
  EXPECT_FALSE(is_widget_visible(in_scroller(30000)));
  get_container_size(page()->scroller, &grown);
  EXPECT_EQ(grown.y, base.y);
  // 0 means that no section is open, which works because sections are numbered from 1.
  EXPECT_EQ(page()->expanded_section, 0);
}

TEST_F(HomePage, AReturnVisitResumesWithoutARequest) {
  open_home();
  answer_home(home_doc({11, 12, 13}));
  // One turn moves the carousel to offset 632, so the saved state differs from that of a fresh
  // page and a real restore can be told from a new start.
  host_advance(PAGE_HOME_TURN_MS);
  host_run_until_idle(nullptr);
  settle();
  ASSERT_EQ(carousel()->current, 1);
  // Section 2 is opened by calling the page's function directly, so neither a tap nor the scroll
  // position plays a part here.
  page_home_show_items_with_rmb_id(in_scroller(2), static_cast<HOME_SECTION *>(get_widget_data(in_scroller(2))), 2);
  // Into the detail page by a film row, and back.
  WIDGET *row = in_scroller(20001);
  ASSERT_NE(row, nullptr);
  // The click takes the home page away after its state is saved, so neither row nor any other
  // widget of that page may be used below.
  page_home_rmd_first_movie_click(row, EVENT_CLICK, nullptr, nullptr);
  ASSERT_EQ(DetailSeam::activations.size(), 1u);
  EXPECT_EQ(DetailSeam::activations[0].movie_id, 22);
  EXPECT_STREQ(DetailSeam::activations[0].title, "片22");
  EXPECT_EQ(DetailSeam::activations[0].source, 3);
  EXPECT_EQ(shell.block.page_state.home.has_state, 1);
  EXPECT_EQ(shell.block.page_state.home.carousel_offset.x, 632);
  EXPECT_EQ(shell.block.page_state.home.expanded_section, 2);

  // The count includes finished requests. Any new one made on the way back would raise it.
  const size_t before = count_jobs("cat.test/home.cxml");
  ASSERT_EQ(app_main_change_state(shell.app_main, 0, nullptr), 0);
  host_run_until_idle(nullptr);
  settle();
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(count_jobs("cat.test/home.cxml"), before) << "the document from memory";
  ASSERT_NE(carousel(), nullptr);
  EXPECT_EQ(offset_x(), 632);
  EXPECT_EQ(carousel()->current, 1);
  // The rows are there without a tap, because the saved expanded_section of 2 is applied again.
  ASSERT_NE(in_scroller(20000), nullptr);
  EXPECT_TRUE(is_widget_visible(in_scroller(20000))) << "the section opens again";
}

TEST_F(HomePage, LinksOpenTheBrowserAndPostersTheDetailPage) {
  const struct {
    const char *what;
    bool category;
    bool ranking_url;
    const char *url, *title, *cn_title;
  } cases[] = {
      {"category link", true, true, "http://cat.test/category", "Category", "分类浏览"},
      {"ranking link", false, true, "http://cat.test/rank", "Ranking", "排行榜"},
      {"ranking without URL does nothing", false, false, nullptr, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    open_home();
    answer_home(home_doc({11}, c.ranking_url));
    WIDGET *button = c.category ? in_scroller(PAGE_HOME_CATEGORY_BTN_ID) : nullptr;
    // The ranking button is found by its place in the scroller, left 160 and top 140. It must be
    // there even without an address, since the button is asserted for every case.
    if (!c.category) {
      for (LIST_NODE *n = LIST_BEGIN(page()->scroller->children); n != LIST_END(page()->scroller->children);
           n = LIST_NEXT(n)) {
        WIDGET *w = static_cast<WIDGET *>(LIST_VALUE(n));
        if (rect_of(w).left == 160 && rect_of(w).top == 140) button = w;
      }
    }
    ASSERT_NE(button, nullptr) << c.what;
    tap_widget(button);
    // Without an address the tap leaves the main window in its state and the home page in place.
    if (c.url == nullptr) {
      EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_MAIN) << c.what;
      ASSERT_NE(page(), nullptr);
    } else {
      EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_BROWSER) << c.what;
      EXPECT_STREQ(shell.block.browser.url, c.url) << c.what;
      EXPECT_STREQ(shell.block.browser.title, c.title) << c.what;
      EXPECT_STREQ(shell.block.browser.cn_title, c.cn_title) << c.what;
      EXPECT_EQ(shell.block.browser.type, 0);
      EXPECT_EQ(shell.block.browser.handler, page_browser_handle_link);
    }
    leave();
  }

  open_home();
  answer_home(home_doc({11, 12}));
  const SD_POINT at = screen_of(page()->carousel);
  // The carousel still stands on its first real page, so the tap must open film 11 and not the
  // copy of 12 in front of it.
  tap(float(at.x) + 100, float(at.y) + 40);
  ASSERT_EQ(DetailSeam::activations.size(), 1u);
  EXPECT_EQ(DetailSeam::activations[0].movie_id, 11);
  EXPECT_EQ(DetailSeam::activations[0].source, 3);
}

TEST_F(HomePage, BigPostersMissingTheirFileAreFetchedAgain) {
  open_home();
  answer_home(home_doc({11, 12, 13}));
  answer_big_posters({12});
  // The failed one shows the grey page.
  const auto *failed = static_cast<const HOME_BIG_POSTER_ITEM *>(get_widget_data(
      static_cast<WIDGET *>(LIST_VALUE(LIST_NEXT(LIST_NEXT(LIST_BEGIN(page()->carousel->children)))))));
  // The pages are 13, 11, 12, 13, 11, so the third child is film 12, whose request was answered
  // with 404.
  ASSERT_EQ(failed->movie_id, 12);
  // loaded says that the request is over, not that a picture came: here it is 1 while poster is
  // null.
  EXPECT_EQ(failed->loaded, 1);
  EXPECT_EQ(failed->poster, nullptr);
  // One turn brings film 12 into view, so that its grey page can be read from the screen.
  host_advance(PAGE_HOME_TURN_MS);
  host_run_until_idle(nullptr);
  settle();
  const SD_POINT at = screen_of(page()->carousel);
  expect_colours({{"grey page", float(at.x) + 30, float(at.y) + 10, 0xFFCBCBCBu}});
  EXPECT_EQ(page_home_big_poster_cached(), 1);
  leave();

  // A new document in the run: the failed poster and the new film download, the others are read.
  const size_t before = jobs.jobs.size();
  open_home();
  answer_home(home_doc({11, 12, 13, 14}));
  answer_big_posters();
  std::vector<std::string> asked;
  for (size_t i = before; i < jobs.jobs.size(); ++i) {
    if (jobs.jobs[i].url.find("cat.test/big/") != std::string::npos) asked.push_back(jobs.jobs[i].url);
  }
  // The order matters too: requests follow the document's order. Films 11 and 13 have their files
  // from the first visit and ask for nothing.
  EXPECT_EQ(asked, (std::vector<std::string>{"http://cat.test/big/12.png", "http://cat.test/big/14.png"}));
  // This list holds one item per poster, without the copies that the carousel adds.
  for (LIST_NODE *n = LIST_BEGIN(page()->big_posters); n != LIST_END(page()->big_posters); n = LIST_NEXT(n)) {
    const auto *item = static_cast<const HOME_BIG_POSTER_ITEM *>(LIST_VALUE(n));
    EXPECT_NE(item->poster, nullptr) << item->movie_id;
  }
  leave();

  // Every file present: no poster request.
  const size_t all_there = count_jobs("cat.test/big/");
  open_home();
  answer_home(home_doc({11, 12, 13, 14}));
  // The count covers answered requests as well, so equality shows that the third visit made none,
  // not merely that none is waiting.
  EXPECT_EQ(count_jobs("cat.test/big/"), all_there);
}

// A star stands for two points. 7.0 gives three and a half; 8.5 would be 4.25, and the quarter is
// not drawn. Scores past either end give five stars or none.
TEST_F(HomePage, StarsStayOnTheScale) {
  const struct {
    const char *score;
    int32 on, half;
  } cases[] = {{"0.0", 0, 0}, {"7.0", 3, 1}, {"8.5", 4, 0}, {"10", 5, 0}, {"99.", 5, 0}, {"-1.", 0, 0}};
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><home_page><recommend_list>"
                    "<recommend_info index=\"0\" action=\"0\"><recommend_title>分</recommend_title>";
  for (size_t i = 0; i < std::size(cases); ++i) doc += film(int(40 + i), cases[i].score);
  doc += "</recommend_info></recommend_list></home_page>";
  open_home();
  answer_home(doc);
  // One film row, 320 by 85 points, at scale 2.
  const SD_SIZE size{640, 170};
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The only group is section 1, so its rows start at 10000. The section is never opened: the
    // paint function is called directly on each row.
    WIDGET *row = in_scroller(10000 + int32(i));
    ASSERT_NE(row, nullptr);
    CANVAS *canvas = create_custom_canvas(&size, 32, CANVAS_FLAG_DRAWABLE);
    ASSERT_NE(canvas, nullptr);
    page_home_rmd_first_movie_paint(row, canvas, nullptr);
    const SD_BITMAP *bitmap = get_canvas_bitmap(canvas);
    int32 on = 0, half = 0;
    const uint32 lit = star_on();
    for (int32 s = 0; s < 5; ++s) {
      // Stars of 9 points from x 82, y 50; left and right quarter of each at scale 2.
      const int32 x = 2 * (82 + 9 * s), y = 2 * 55;
      const bool left = pages_test::near_colour(lumeo_test::UiHost::at(bitmap, x + 4, y), lit);
      const bool right = pages_test::near_colour(lumeo_test::UiHost::at(bitmap, x + 14, y), lit);
      on += left && right ? 1 : 0;
      half += left && !right ? 1 : 0;
    }
    EXPECT_EQ(on, cases[i].on) << cases[i].score;
    EXPECT_EQ(half, cases[i].half) << cases[i].score;
    destroy_canvas(canvas);
  }
}

TEST_F(HomePage, ADroppedConnectionOffersRetryAndLocalVideos) {
  open_home();
  const std::vector<size_t> asked = open_jobs("cat.test/home.cxml");
  ASSERT_EQ(asked.size(), 1u);
  // Copied, not referenced, because the retry adds a job to the list that holds it.
  const std::string url = jobs.jobs[asked[0]].url;
  // No HTTP status and an error of -3: the connection failed before any reply.
  jobs.answer(asked[0], Answer{0, "", "", "", -3});
  host_run_until_idle(nullptr);
  ASSERT_EQ(shell.problem_windows, 1);
  EXPECT_NE(page()->loading_image, nullptr) << "still loading while the window is open";
  // Answer 1 is retry. The same page sends the same address again, and the normal document then
  // builds it.
  shell.answer_problem_window(1);
  ASSERT_EQ(open_jobs("cat.test/home.cxml").size(), 1u) << "asked once more";
  EXPECT_EQ(jobs.jobs.back().url, url);
  answer_home(home_doc({11}));
  EXPECT_NE(page()->carousel, nullptr);
  leave();

  open_home();
  jobs.answer(open_jobs("cat.test/home.cxml")[0], Answer{0, "", "", "", -3});
  host_run_until_idle(nullptr);
  shell.answer_problem_window(2);
  ASSERT_FALSE(shell.switches.empty());
  // Answer 2 sends no new request but has the scheduler switch from 2, the main window, to 4.
  EXPECT_EQ(shell.switches.back().to, 4);
  EXPECT_EQ(shell.switches.back().from, 2);
}

}  // namespace

namespace {

// Odd documents build what they can; answers for a page already gone and taps mid-turn touch
// nothing that went.
TEST_F(HomePage, OddDocumentsAndLateAnswers) {
  const std::string long_title(8 * 1024, 'x');
  // For the long title, replace() with a length of 0 inserts the poster right after the opening
  // tag, whose 17 characters the offset skips. posters is how many items the page must hold
  // afterwards.
  const struct {
    const char *what;
    std::string doc;
    size_t posters;
  } cases[] = {
      {"an 8 KB title", home_doc({}).replace(home_doc({}).find("<big_poster_list>") + 17, 0,
                                             "<big_poster_movie_info movie_id=\"7\"><title>" + long_title +
                                                 "</title></big_poster_movie_info>"),
       1},
      {"invalid UTF-8: the document is refused, the page stays grey",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><home_page><big_poster_list><big_poster_movie_info>"
       "<title>\xff\xfe</title></big_poster_movie_info></big_poster_list><recommend_list><recommend_info>"
       "<recommend_movie_info/></recommend_info></recommend_list></home_page>",
       0},
      {"missing fields", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><home_page><big_poster_list><big_poster_movie_info/>"
       "</big_poster_list><recommend_list><recommend_info><recommend_movie_info/></recommend_info></recommend_list>"
       "</home_page>",
       1},
  };
  for (const auto &c : cases) {
    open_home();
    // The shell's count of windows runs on through the cases, so a new one is recognised by
    // comparing with this value.
    const int32 windows = shell.problem_windows;
    answer_home(c.doc);
    // A refused document offers the cannot-connect window; its answer frees the retry.
    if (shell.problem_windows > windows) shell.answer_problem_window(0);
    ASSERT_NE(page(), nullptr) << c.what;
    EXPECT_EQ(list_size(&page()->big_posters), c.posters) << c.what;
    // Going past a turn time lets a carousel built from an odd document run its timer before the
    // page is left.
    host_advance(PAGE_HOME_TURN_MS + 100);
    host_run_until_idle(nullptr);
    leave();
  }

  // The document for a page that went.
  open_home();
  leave();
  // Leaving the page does not end its request, so the answer below arrives when there is no page
  // to take it. Getting through it without a crash is the check.
  const std::vector<size_t> late = open_jobs("cat.test/home.cxml");
  ASSERT_EQ(late.size(), 1u);
  jobs.answer(late[0], Answer{200, "", "", home_doc({11}), 0});
  host_run_until_idle(nullptr);

  // A drag in the middle of a turn, then the page left while its poster requests are out.
  open_home();
  answer_home(home_doc({11, 12, 13}));
  // 100 ms after the turn falls due its scroll is still under way, so the drag takes hold of a
  // moving carousel.
  host_advance(PAGE_HOME_TURN_MS + 100);
  host_run_until_idle(nullptr);
  drag_carousel(60);
  settle();
  // Which page it ends on is left open. What must hold is that it stops on a multiple of 316, not
  // between two pages.
  EXPECT_EQ(offset_x() % 316, 0) << "on a page boundary";
  EXPECT_EQ(carousel()->timer_armed, 1);
  // The three poster requests were never answered and outlive the page here; TearDown ends them.
  leave();
}

}  // namespace

}  // namespace page_home_threaded_test
