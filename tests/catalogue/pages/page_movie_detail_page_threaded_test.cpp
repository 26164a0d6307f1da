// The detail page built in the real main window (sub-state 2, the module's own entry) on the real
// data client, its documents answered by the test: the tabs by episode count, both episode lists
// with their poster queues, the rating's stars on the screen, the last watched episode, the state
// saved and restored from the cache, the cannot-connect road, late answers for a page gone, the
// comments' layouts, and the download tab's refusal.
#include "catalogue/detail/page_movie_detail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/detail/page_movie_detail_save.h"
#include "main_window_fixture.h"
#include "support/temp_dir.h"
#include "ui/widgets/listview.h"

namespace {

using catalogue_test::Answer;

const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The defaults describe a free, downloadable series of forty episodes scoring 7.0, so a test
// changes only the field it is about. With pay_type 0 a tap reaches the player without a pay check
// in between.
struct Film {
  int32 episodes = 40;
  int32 display_type = 0;
  std::string score = "7.0";
  int32 can_download = 1;
  int32 pay_type = 0;
  std::string title = "剧名";
};

std::string detail_doc(const Film &f) {
  return kHead + "<page movie_id=\"12\" movie_type=\"3\" display_type=\"" + std::to_string(f.display_type) +
         "\"><episode_count>" + std::to_string(f.episodes) + "</episode_count><title>" + f.title +
         "</title><director>导演甲</director><artist>演员乙</artist><year>2010</year><intro>介绍</intro><score>" +
         f.score + "</score><pay_type>" + std::to_string(f.pay_type) + "</pay_type><can_be_downloaded>" +
         std::to_string(f.can_download) +
         "</can_be_downloaded><url_comment>http://cat.test/c/12</url_comment><url_poster>http://cat.test/p/12.png"
         "</url_poster><multi_episode_info per_return_count=\"200\"/><multi_episode_url>http://cat.test/e/12/"
         "</multi_episode_url></page>";
}

// Episodes run from first to first + count - 1, while total_count stays at count: first 10 with
// count 40 gives indices 10 to 49. The day in each date is the index modulo 10, so episode 1 and
// episode 11 both carry 2012-01-01.
std::string episodes_doc(int32 first, int32 count) {
  std::string doc = kHead + "<episode_page><page movie_id=\"12\"/><multi_episodes total_count=\"" +
                    std::to_string(count) + "\" start_index=\"" + std::to_string(first) + "\" return_count=\"" +
                    std::to_string(count) + "\"/>";
  for (int32 i = first; i < first + count; ++i) {
    doc += "<episode_info episode_index=\"" + std::to_string(i) + "\"><episode_title>第" + std::to_string(i) +
           "集</episode_title><short_intro>简介" + std::to_string(i) + "</short_intro><date>2012-01-0" +
           std::to_string(i % 10) + "</date><url_episode_poster>http://cat.test/ep/" + std::to_string(i) +
           ".png</url_episode_poster></episode_info>";
  }
  return doc + "</episode_page>";
}

struct Comment {
  std::string title, content;
  int32 star;
};

// An empty vector gives a document with total_count 0 and no review at all, which is how the tests
// say that a film has no comments. Review indices count from 0 in the order of the vector.
std::string comments_doc(const std::vector<Comment> &comments) {
  std::string doc = kHead + "<comments_page><page movie_id=\"12\"/><moive_reviews total_count=\"" +
                    std::to_string(comments.size()) + "\"/>";
  int32 i = 0;
  for (const Comment &c : comments) {
    doc += "<review_info review_index=\"" + std::to_string(i++) + "\"><review_title>" + c.title +
           "</review_title><review_content>" + c.content + "</review_content><author>网友</author><star>" +
           std::to_string(c.star) + "</star></review_info>";
  }
  return doc + "</comments_page>";
}

// Fixture for tests that need the whole page: it puts a history double into the shell calls, opens
// the page through the main window and answers its requests by a part of their address. The rows
// are plain function pointers without captures, so they reach the running test through the static
// current_.
class DetailPage : public pages_test::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    app_main_set_sub_state_calls(APP_MAIN_SUB_STATE_DETAIL, nullptr);
    current_ = this;
    // The present calls are copied, two rows are changed and the copy is set again, so the rows
    // not named here keep what the base fixture gave them.
    CATALOGUE_SHELL_CALLS c = *catalogue_get_shell_calls();
    c.app_module_get_history = [](void **out) {
      *out = current_;
      return 0;
    };
    c.history_get_vod_record = [](void *, int32 movie, int32, HISTORY_VOD_RECORD *out) {
      // A return other than 0 means that there is no record. That is the answer while watched is
      // false, and also for a film other than the one in record.
      if (!current_->watched || movie != current_->record.movie_id) return 1;
      *out = current_->record;
      return 0;
    };
    catalogue_set_shell_calls(&c);
    // Any decodable picture serves as a poster here, so the bundle's star is read once and sent
    // for each poster request. The assertion catches a wrong bundle path before it shows up as
    // missing posters.
    png_ = lumeo_test::read_file(std::string(host_bundle_path()) + "/Resource/640/common/star.png");
    ASSERT_FALSE(png_.empty());
  }
  void TearDown() override {
    // Requests still open are ended while the fixture is whole. current_ is cleared last because
    // the history rows dereference it and the base's teardown may still run page code.
    end_open_jobs();
    MainWindowFixture::TearDown();
    current_ = nullptr;
  }
  // The main window, then the detail page of film 12 by the location service.
  void open(const std::string &title = "") {
    // The detail page is entered from a main window that is already running, so its document is
    // answered first. A failed assertion in this helper ends only the helper, and the calling test
    // goes on from there.
    enter_with(catalogue_test::main_frame_doc());
    PAGE_MOVIE_DETAIL_PARAM p{};
    p.movie_id = 12;
    p.source = 2;
    // snprintf cuts a title that is too long and still ends it with a zero. The default empty
    // title leaves p.title empty.
    std::snprintf(p.title, sizeof p.title, "%s", title.c_str());
    ASSERT_EQ(app_main_change_state(shell.app_main, APP_MAIN_SUB_STATE_DETAIL, &p), 0);
    ASSERT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_DETAIL);
    ASSERT_NE(page(), nullptr);
  }
  // The current object has the detail page's type only while the detail sub-state is shown, so the
  // sub-state is checked before the cast. Tests get null once another page is up.
  PAGE_MOVIE_DETAIL *page() const {
    return shell.block.sub_state == APP_MAIN_SUB_STATE_DETAIL
               ? static_cast<PAGE_MOVIE_DETAIL *>(app_main_get_current_object(shell.app_main))
               : nullptr;
  }
  // Takes the last of the open requests that match, so of two requests for one address the later
  // is answered first. Running until idle lets the callbacks finish and follow-up requests be made
  // before the test looks. False means that nothing matching was open, which tests use as a check
  // of its own.
  bool answer(const std::string &part, const Answer &a) {
    const std::vector<size_t> open = open_jobs(part);
    if (open.empty()) return false;
    jobs.answer(open.back(), a);
    host_run_until_idle(nullptr);
    return true;
  }
  // Wraps a document in a plain 200 answer, the usual case. Failures are written out as an Answer
  // by the test.
  bool answer(const std::string &part, const std::string &doc) { return answer(part, Answer{200, "", "", doc, 0}); }
  // Detail, comments and episodes answered.
  void show(const Film &f, const std::string &comments = comments_doc({}), int32 first = 0) {
    // The detail must be answered first, because the page learns the comment and episode addresses
    // from that document. Those two are then answered in a fixed order, and each assertion also
    // proves that the request was really made.
    ASSERT_TRUE(answer("mid_location?mid=12", detail_doc(f)));
    ASSERT_TRUE(answer("cat.test/c/12", comments));
    ASSERT_TRUE(answer("cat.test/e/12/", episodes_doc(first, f.episodes)));
  }
  // Every open poster request answered with the picture, as they are asked.
  void answer_posters() {
    // Each answer runs the page until idle, which may bring up the next poster requests, so the
    // loop goes on until no poster request is open. It does not fail when there was none to begin
    // with.
    for (bool more = true; more;) {
      more = answer("cat.test/ep/", Answer{200, "", "", png_, 0});
    }
  }
  // Holds a copy of the player's parameters, so the checks can read them after the switch call has
  // returned.
  struct Play {
    int32 to, from, return_to;
    PLAYER_PARAM param;
  };
  // The scheduler row records the player's whole record.
  void record_plays() {
    CATALOGUE_SHELL_CALLS c = *catalogue_get_shell_calls();
    c.app_module_scheduler_switch = [](void *, int32 to, int32 from, const void *, void *param, int32, int32 back) {
      Play p{to, from, back, {}};
      // A switch without parameters is still recorded, with param left zeroed.
      if (param != nullptr) std::memcpy(&p.param, param, sizeof p.param);
      current_->plays.push_back(p);
      return 0;
    };
    catalogue_set_shell_calls(&c);
  }
  // Gives null for a row without a cell, so a test can assert on the item before it reads it.
  // Cells are looked up anew on each call and no pointer is kept across scrolling.
  static MOVIE_DETAIL_EPISODE_ITEM *item_of(WIDGET *list, int32 row) {
    WIDGET *cell = listviewex_get_cell(list, row, 0);
    return cell != nullptr ? static_cast<MOVIE_DETAIL_EPISODE_ITEM *>(get_widget_data(cell)) : nullptr;
  }

  // The default record is for film 12, the film that open() shows, with episode 12 as the one last
  // watched. It has no effect until watched is set, and both must be set before open() so that
  // they are there when the page asks.
  HISTORY_VOD_RECORD record{12, 12, 0, 30, 1, 0, 0, {}};
  bool watched = false;
  std::vector<Play> plays;
  std::string png_;
  static inline DetailPage *current_ = nullptr;
};

TEST_F(DetailPage, ASeriesOpensOnThePlayTabWithPostersAsTheyArrive) {
  // The title given on entry differs from the 剧名 in the document, so the later check can tell
  // which of the two the page kept.
  open("片名");
  EXPECT_EQ(count_jobs("mid_location?mid=12"), 1u);
  EXPECT_NE(page()->loading, nullptr);
  ASSERT_TRUE(answer("mid_location?mid=12", detail_doc(Film{})));
  ASSERT_NE(page()->body, nullptr);
  // The detail alone builds the body but leaves it hidden. The episode answer further down shows
  // it and removes the loading widget, so the two states are checked on either side of that
  // answer.
  EXPECT_FALSE(is_widget_visible(page()->body)) << "hidden until the episode list";
  EXPECT_EQ(page_movie_detail_shown_tab(page()), MOVIE_DETAIL_TAB_PLAY);
  EXPECT_STREQ(page_movie_detail_get_movie_title(page()), "片名") << "the given title stays";
  EXPECT_EQ(count_jobs("cat.test/p/12.png"), 1u) << "the film's poster";
  ASSERT_TRUE(answer("cat.test/c/12", comments_doc({})));
  ASSERT_TRUE(answer("cat.test/e/12/1.cxml", episodes_doc(0, 40)));
  EXPECT_EQ(page()->loading, nullptr);
  EXPECT_TRUE(is_widget_visible(page()->body));
  WIDGET *list = page()->play_list;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(listviewex_get_row_num(list), 40);
  ASSERT_NE(page()->download_list, nullptr);
  EXPECT_EQ(listviewex_get_row_num(page()->download_list), 40);
  // display_type 0 gives picture cells with text_mode 0 and the episode's own title; display_type
  // 2, in a later test, gives text cells.
  EXPECT_EQ(item_of(list, 0)->text_mode, 0);
  EXPECT_STREQ(item_of(list, 3)->title, "第3集");

  // Both lists ask for the episode's poster; each list's cell gets the picture of its own request.
  ASSERT_TRUE(answer("cat.test/ep/0.png", Answer{200, "", "", png_, 0}));
  // The same address is answered twice because the play list and the download list each made a
  // request. Without the second answer one of the two cells would still be waiting for its
  // picture.
  ASSERT_TRUE(answer("cat.test/ep/0.png", Answer{200, "", "", png_, 0}));
  const MOVIE_DETAIL_EPISODE_ITEM *first = item_of(list, 0);
  ASSERT_NE(first->poster, nullptr) << "drawn as it arrives";
  SD_SIZE size{};
  get_canvas_size(first->poster, &size);
  // The canvas is measured in pixels: a poster of 50 by 60 points at two pixels a point is 100 by
  // 120, whatever the size of the picture that was sent.
  EXPECT_EQ(size.x, 50 * 2);
  EXPECT_EQ(size.y, 60 * 2);
  ASSERT_TRUE(answer("cat.test/p/12.png", Answer{200, "", "", png_, 0}));
  EXPECT_NE(page_movie_detail_get_poster(page()), nullptr);
}

// A cell leaving the band gives its canvas up; at rest again it comes back from the stored file.
TEST_F(DetailPage, PostersLeaveWithTheirCellsAndComeBackFromTheirFiles) {
  open();
  show(Film{});
  answer_posters();
  WIDGET *list = page()->play_list;
  // Each of the forty rows keeps the path of its stored file, whether or not it is near the
  // visible part. That path is what lets a canvas be made again later without a request.
  for (int32 row = 0; row < 40; ++row) ASSERT_NE(item_of(list, row)->poster_path, nullptr) << row;
  const size_t asked = jobs.jobs.size();
  // Forty rows of 70 points make 2800, so a view of 268 points that starts at 2532 ends exactly at
  // the last row. Rows 36 to 39 are then in view and row 0 is far above.
  const SD_POINT bottom{0, 40 * 70 - 268};
  listviewex_set_offset(list, &bottom, 0);
  host_run_until_idle(nullptr);
  EXPECT_EQ(item_of(list, 0)->poster, nullptr) << "far off";
  EXPECT_NE(item_of(list, 39)->poster, nullptr);
  const SD_POINT top{0, 0};
  listviewex_set_offset(list, &top, 0);
  host_run_until_idle(nullptr);
  // Four rows of 70 points are 280, enough to cover the 268 points in view from the top, so each
  // row the user can see must have its picture back.
  for (int32 row = 0; row < 4; ++row) EXPECT_NE(item_of(list, row)->poster, nullptr) << row;
  EXPECT_EQ(jobs.jobs.size(), asked) << "no new requests";
}

// Taps on the screen: a play cell plays its episode, the poster the last watched one (else the
// first of a series); the player gets the online film's record and returns here.
TEST_F(DetailPage, TapsOnACellAndOnThePosterPlay) {
  record_plays();
  // An episode other than 0 is chosen so that playing the last watched one cannot be confused with
  // falling back to the first.
  watched = true;
  record.episode_index = 7;
  open();
  show(Film{});
  // The page opens with the last watched row on top, here row 7. The list is scrolled back to 0 so
  // that the tap below lands on a known row.
  const SD_POINT top{0, 0};
  listviewex_set_offset(page()->play_list, &top, 0);
  host_run_until_idle(nullptr);
  // The 70 steps over the first row and the 35 reaches the middle of the second, which makes y 317
  // in points. Row 1 holds episode 1, since the episode document starts at 0.
  tap(150, 20 + 44 + 148 + 70 + 35);  // the second cell
  tap(40, 20 + 44 + 50);              // the poster
  ASSERT_EQ(plays.size(), 2u);
  for (const auto &p : plays) {
    EXPECT_EQ(p.to, 3);
    EXPECT_EQ(p.from, 2);
    EXPECT_EQ(p.return_to, 2);
    EXPECT_EQ(p.param.source, 1);
    EXPECT_EQ(p.param.data.film.movie_id, 12);
    EXPECT_EQ(p.param.data.film.part_index, 0);
  }
  // The plays are kept in the order of the taps: the cell gives its own episode 1, then the poster
  // gives episode 7 from the history record.
  EXPECT_EQ(plays[0].param.data.film.episode_index, 1);
  EXPECT_EQ(plays[1].param.data.film.episode_index, 7);
}

TEST_F(DetailPage, TextSeriesAndSingleFilms) {
  {
    open();
    Film f;
    // With display_type 2 the cells carry text: the item's title is filled from the short intro
    // and the date is shown as well. For row 1 that is 简介1 and 2012-01-01.
    f.display_type = 2;
    show(f);
    ASSERT_NE(page()->play_list, nullptr);
    const MOVIE_DETAIL_EPISODE_ITEM *item = item_of(page()->play_list, 1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text_mode, 1);
    EXPECT_STREQ(item->title, "简介1");
    EXPECT_STREQ(item->date, "2012-01-01");
    EXPECT_EQ(count_jobs("cat.test/ep/"), 0u) << "no poster request for text cells";
    leave();
  }
  {
    open();
    Film f;
    // One episode opens on the intro tab and builds neither list. The episode request is still
    // made, since show() asserts that it could be answered.
    f.episodes = 1;
    show(f);
    EXPECT_EQ(page_movie_detail_shown_tab(page()), MOVIE_DETAIL_TAB_INTRO);
    EXPECT_EQ(page()->play_list, nullptr) << "no list for one episode";
    EXPECT_EQ(page()->download_list, nullptr);
    EXPECT_TRUE(is_widget_visible(page()->body));
  }
}

// The rating's five stars on the screen: on, half and off told apart by their colours, the score
// kept to the ten-point scale.
TEST_F(DetailPage, TheRatingsStars) {
  // A score is halved into stars: 7.0 is 3.5 stars and shows a half, while 8.5 is 4.25 and the
  // quarter is dropped. 99 is held at ten and -1 at zero, so the row has five stars at most and
  // never fewer than none.
  const struct {
    const char *score, *stars;
  } cases[] = {{"7.0", "oooh-"}, {"8.5", "oooo-"}, {"0.0", "-----"},
               {"10", "ooooo"},  {"99.", "ooooo"}, {"-1.", "-----"}};
  for (const auto &c : cases) {
    open();
    Film f;
    f.episodes = 1;
    f.score = c.score;
    show(f);
    host_run_until_idle(nullptr);
    // The stars are read in pixels, two to a point: 77 points down is 154, and 10 more reaches
    // pixel row 164, inside the pictures.
    const int32 y = 2 * (20 + 44 + 13) + 10;
    EXPECT_EQ(stars_at(160, y), c.stars) << "score " << c.score;
    // Stars are 9 points apart from x 160, so place 5 is the first one after the row. Its sample
    // lies at pixel 2 * 205 + 3 = 413 and must not have the lit colour.
    for (int32 past : {5, 6, 7, 12, 20}) {
      EXPECT_FALSE(pages_test::near_colour(host.px(2 * (160 + 9 * past) + 3, y), star_on()))
          << "no star past the row, score " << c.score;
    }
    leave();
    // The block is emptied so that the next round opens a fresh page and takes nothing over from
    // the one just left.
    shell.block = APP_MAIN_PARAM_DATA{};
  }
}

TEST_F(DetailPage, TheLastWatchedEpisodeGoesToTheTop) {
  // The list starts at episode 10, so episode 12 sits in row 12 - 10 = 2 and the offset is 140. A
  // record with state 0 counts as not watched: the last episode is -1 and the list stays at the
  // top.
  const struct { int32 state, last, top; } cases[] = {{1, 12, 2}, {0, -1, 0}};
  for (const auto &c : cases) {
    watched = true;
    record.state = c.state;
    open();
    show(Film{}, comments_doc({}), 10);
    EXPECT_EQ(page_movie_detail_get_last_vod_episode(page()), c.last);
    ASSERT_NE(page()->play_list, nullptr);
    SD_POINT offset{};
    listviewex_get_offset(page()->play_list, &offset);
    EXPECT_EQ(offset.y, c.top * 70) << "row " << c.top << " on top";
    // The row on top carries the mark: its episode is the last watched one.
    EXPECT_EQ(item_of(page()->play_list, c.top)->episode_index == page_movie_detail_get_last_vod_episode(page()),
              c.state != 0);
    leave();
    shell.block = APP_MAIN_PARAM_DATA{};
  }
}

// Left on the download tab scrolled down and entered again from the block: the same view, the
// documents from the cache, nothing asked of the server.
TEST_F(DetailPage, TheStateIsSavedAndRestoredFromTheCache) {
  open();
  show(Film{}, comments_doc({{"t", "c", 3}}));
  answer_posters();
  ASSERT_EQ(
      page_movie_detail_download_tab_click(page()->tabs[MOVIE_DETAIL_TAB_DOWNLOAD], EVENT_CLICK, nullptr, nullptr), 0);
  EXPECT_EQ(page_movie_detail_shown_tab(page()), MOVIE_DETAIL_TAB_DOWNLOAD);
  // Two different offsets are used so that the checks show which list each saved value came from.
  const SD_POINT down{0, 300}, play{0, 140};
  listviewex_set_offset(page()->download_list, &down, 0);
  listviewex_set_offset(page()->play_list, &play, 0);
  host_run_until_idle(nullptr);

  // Inactivating writes the page's state into the same block that the activation below reads, so
  // this order is the whole round trip. restore set to 1 is the sign in the block that the page is
  // to come back as it was.
  ASSERT_EQ(app_main_inactivate(shell.app_main, &shell.block), 0);
  const PAGE_MOVIE_DETAIL_PARAM &saved = shell.block.detail;
  EXPECT_EQ(saved.movie_id, 12);
  EXPECT_EQ(saved.source, 2);
  EXPECT_EQ(saved.restore, 1);
  EXPECT_EQ(saved.tab_index, MOVIE_DETAIL_TAB_DOWNLOAD);
  EXPECT_EQ(saved.tab_offset.y, 300);
  EXPECT_EQ(saved.play_list_offset.y, 140);

  // Only the three documents are counted. Poster requests are left out, so this check says nothing
  // about whether pictures are asked for again.
  const size_t asked = count_jobs("mid_location") + count_jobs("cat.test/c/") + count_jobs("cat.test/e/");
  ASSERT_EQ(app_main_activate(shell.app_main, &shell.block), 0);
  host_run_until_idle(nullptr);
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(count_jobs("mid_location") + count_jobs("cat.test/c/") + count_jobs("cat.test/e/"), asked);
  EXPECT_EQ(page_movie_detail_shown_tab(page()), MOVIE_DETAIL_TAB_DOWNLOAD);
  ASSERT_NE(page()->download_list, nullptr);
  SD_POINT offset{};
  listviewex_get_offset(page()->download_list, &offset);
  EXPECT_EQ(offset.y, 300);
  listviewex_get_offset(page()->play_list, &offset);
  EXPECT_EQ(offset.y, 0) << "the play list keeps its saved offset only when its tab is shown";
  ASSERT_NE(page()->comment_list, nullptr);
  EXPECT_EQ(listviewex_get_row_num(page()->comment_list), 1);
}

TEST_F(DetailPage, ACannotConnectDetailOffersRetryAndTheLocalVideos) {
  open();
  // Status 0 with error -3 stands for a server that could not be reached. Unlike the 404 given to
  // the comments elsewhere, it brings up the problem window.
  ASSERT_TRUE(answer("mid_location?mid=12", Answer{0, "", "", "", -3}));
  ASSERT_EQ(shell.problem_windows, 1);
  // Choice 1 is the retry and must leave exactly one new detail request open. Choice 2, tried
  // after the second failure, switches to the local videos and names this page as the place to
  // return to.
  shell.answer_problem_window(1);
  EXPECT_EQ(open_jobs("mid_location?mid=12").size(), 1u) << "asked again";
  ASSERT_TRUE(answer("mid_location?mid=12", Answer{0, "", "", "", -3}));
  ASSERT_EQ(shell.problem_windows, 2);
  // Cleared so that the count below holds only the switch made by the choice.
  shell.switches.clear();
  shell.answer_problem_window(2);
  ASSERT_EQ(shell.switches.size(), 1u);
  EXPECT_EQ(shell.switches[0].to, 4);
  EXPECT_EQ(shell.switches[0].from, 2);
  EXPECT_EQ(shell.switches[0].return_to, 2);
  EXPECT_EQ(page()->movie_info, nullptr);
}

// A denied detail (status 7) ends silently: the client opens its denial page, the page offers nothing.
TEST_F(DetailPage, ADeniedDetailEndsSilently) {
  catalogue_test::g_denials.clear();
  movie_data_set_denial_opener(catalogue_test::record_denial);
  open();
  ASSERT_TRUE(answer("mid_location?mid=12",
                     kHead + "<page movie_id=\"12\"><request_denied>http://deny.test/r</request_denied></page>"));
  // The opener is set by a call that names no client or page, so it would outlast this test if it
  // were not put back to null.
  movie_data_set_denial_opener(nullptr);
  EXPECT_EQ(catalogue_test::g_denials, std::vector<std::string>{"http://deny.test/r"});
  EXPECT_EQ(shell.problem_windows, 0);
  EXPECT_EQ(page()->movie_info, nullptr);
  EXPECT_EQ(page()->body, nullptr);
}

TEST_F(DetailPage, FailingCommentsShowTheNoCommentsText) {
  open();
  ASSERT_TRUE(answer("mid_location?mid=12", detail_doc(Film{})));
  ASSERT_NE(page()->no_comment, nullptr);
  // The text must stay hidden while the request is open, or a film with comments would first claim
  // to have none.
  EXPECT_FALSE(is_widget_visible(page()->no_comment));
  ASSERT_TRUE(answer("cat.test/c/12", Answer{404, "", "", "", 404}));
  EXPECT_TRUE(is_widget_visible(page()->no_comment));
  EXPECT_EQ(page()->comment_loading, nullptr);
  EXPECT_EQ(page()->comment_list, nullptr);
  EXPECT_EQ(shell.problem_windows, 0) << "comments only say there are none";
}

// Answers for a page gone are refused; the client keeps its earlier documents.
TEST_F(DetailPage, AnswersForAPageGoneAreRefused) {
  open();
  ASSERT_TRUE(answer("mid_location?mid=12", detail_doc(Film{})));
  // The page is left with its comment and episode requests still open. Their answers arrive
  // afterwards, when the page is gone, and must be taken without touching it.
  leave();
  EXPECT_EQ(shell.hub_log.back(), "-network");
  ASSERT_TRUE(answer("cat.test/c/12", comments_doc({{"t", "c", 1}})));
  ASSERT_TRUE(answer("cat.test/e/12/", episodes_doc(0, 40)));
  shell.block = APP_MAIN_PARAM_DATA{};
  open();
  // A fresh open asks for the detail again although it was answered once; the restore test shows
  // the other road, which asks for nothing. Here the page goes while the problem window is still
  // open, so the retry arrives with no page behind it.
  ASSERT_TRUE(answer("mid_location?mid=12", Answer{0, "", "", "", -3}));
  leave();
  shell.answer_problem_window(1);
  EXPECT_TRUE(open_jobs("mid_location?mid=12").empty()) << "no retry for a page gone";
}

TEST_F(DetailPage, CommentsGrowByTheirExcessOrTakeTheShortLayout) {
  // Sixty times seven characters gives 420, far more than the basic cell height can hold, so the
  // first comment has to grow.
  std::string long_text;
  for (int32 i = 0; i < 60; ++i) long_text += "很长的评论内容";
  open();
  show(Film{}, comments_doc({{"标题", long_text, 4}, {"", "短评", 9}, {"有标题", "短评", 2}}));
  WIDGET *list = page()->comment_list;
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(listviewex_get_row_num(list), 3);
  auto cell = [&](int32 row) { return listviewex_get_cell(list, row, 0); };
  auto item = [&](int32 row) { return static_cast<const MOVIE_DETAIL_COMMENT_ITEM *>(get_widget_data(cell(row))); };
  SD_RECT r{};
  get_widget_rect(cell(0), &r);
  EXPECT_GT(item(0)->extra_height, 0);
  // A titled cell is 84 points high plus what its text needs beyond that. An empty title takes
  // away the title row and leaves 64, and the short titled comment needs no extra height at all.
  EXPECT_EQ(r.bottom - r.top, 84 + item(0)->extra_height);
  EXPECT_EQ(item(1)->no_title, 1);
  get_widget_rect(cell(1), &r);
  EXPECT_EQ(r.bottom - r.top, 64);
  EXPECT_EQ(item(2)->no_title, 0) << "a titled one keeps its title row";
  EXPECT_EQ(item(2)->extra_height, 0);
  EXPECT_FALSE(is_widget_visible(page()->no_comment));
}

TEST_F(DetailPage, AFilmThatCannotBeDownloadedSaysSo) {
  open();
  Film f;
  // The list is built and the tab exists, but the click answers with a message and the play tab
  // stays shown. The refusal thus comes at the tap and not when the page is built.
  f.can_download = 0;
  show(f);
  ASSERT_EQ(
      page_movie_detail_download_tab_click(page()->tabs[MOVIE_DETAIL_TAB_DOWNLOAD], EVENT_CLICK, nullptr, nullptr), 0);
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].title, "下载失败");
  EXPECT_EQ(shell.messages[0].text, "抱歉，影片现在不支持下载");
  EXPECT_EQ(shell.messages[0].labels, std::vector<std::string>{"确定"});
  EXPECT_EQ(page_movie_detail_shown_tab(page()), MOVIE_DETAIL_TAB_PLAY);
}

// The flow's answer for a save the page no longer knows touches nothing; "查看任务" still opens the
// local videos.
TEST_F(DetailPage, ASaveAnswerForAnUnknownRequestOnlyFollowsTheChoice) {
  // The address of a local stands for a request the page never made: it is not null, yet it must
  // match nothing and must not be read as a request. No page is open in this test, so the callback
  // has to manage without one.
  int32 word = 0;
  EXPECT_EQ(_page_movie_detail_save_add_task_callback(&word, 0, 0), 0);
  EXPECT_TRUE(shell.switches.empty());
  EXPECT_EQ(_page_movie_detail_save_add_task_callback(nullptr, -3, 2), 0);
  ASSERT_EQ(shell.switches.size(), 1u);
  EXPECT_EQ(shell.switches[0].to, 4);
  EXPECT_EQ(shell.switches[0].return_to, 2);
}

// A screen the table has no rows for leaves every rectangle empty: the page still builds and goes.
TEST_F(DetailPage, AnUnknownScreenLeavesEmptyRectanglesAndNothingBreaks) {
  const SD_SIZE tablet{768, 1024}, phone{320, 480};
  // The table has to be set before open(), as the page takes its rectangles from it. It is set
  // back to the phone size at the end because it is shared with the tests that follow.
  app_main_init_table(&tablet);
  open();
  show(Film{}, comments_doc({{"t", "c", 3}}));
  answer_posters();
  ASSERT_NE(page()->play_list, nullptr);
  EXPECT_EQ(listviewex_get_row_num(page()->play_list), 40);
  leave();
  app_main_init_table(&phone);
}

// Needs no main window: the page is created but never activated, so it has no tabs and the shown
// tab is -1, the same answer as for a null page.
TEST(DetailPageCalls, BadArguments) {
  PAGE_MOVIE_DETAIL_PARAM p{};
  PAGE_MOVIE_DETAIL *page = nullptr;
  ASSERT_EQ(page_movie_detail_create(&page), 0);
  EXPECT_EQ(page_movie_detail_activate(nullptr, &p), 1624);
  EXPECT_EQ(page_movie_detail_activate(page, nullptr), 1624);
  EXPECT_EQ(page_movie_detail_activate(page, &p), 1624) << "movie id 0";
  EXPECT_EQ(page_movie_detail_inactivate(nullptr, &p), 1624);
  EXPECT_EQ(page_movie_detail_shown_tab(page), -1);
  EXPECT_EQ(page_movie_detail_shown_tab(nullptr), -1);
  // The result carries a pointer to a live page, and all three callbacks still refuse it, so the
  // pointer alone is not enough for an answer to be accepted.
  MOVIE_DATA_RESULT dead{0, 0x7FFFFFF0u, page, nullptr, nullptr};
  EXPECT_NE(_page_movie_detail_get_detail_callback(&dead), 0);
  EXPECT_NE(_page_movie_detail_get_episode_list_callback(&dead), 0);
  EXPECT_NE(_page_movie_detail_get_comments_callback(&dead), 0);
  EXPECT_NE(_page_movie_detail_get_detail_callback(nullptr), 0);
  EXPECT_EQ(page_movie_detail_destroy(page), 0);
}

}  // namespace

namespace {

// Tiled pictures repeat at their own size from the left, the last one cut at the rectangle's edge:
// the half-lit star over 30 points shows four left halves lit.
TEST_F(DetailPage, PicturesTileFromTheLeftAndAreCutAtTheEdge) {
  // The canvas is 40 points wide and the painted rectangle 30, which leaves ten white points on
  // the right to show that the last tile is cut off.
  const SD_SIZE size{2 * 40, 2 * 11};
  CANVAS *canvas = create_custom_canvas(&size, 32, CANVAS_FLAG_DRAWABLE);
  ASSERT_NE(canvas, nullptr);
  const SD_RECT all{0, 0, 40, 11}, rect{0, 0, 30, 11};
  fill_canvas(canvas, 0xFFFFFFFFu, &all);
  ASSERT_EQ(catalogue_paint_tiled_picture(canvas, get_resource2("common", "star_half_on"), &rect), 0);
  const SD_BITMAP *b = get_canvas_bitmap(canvas);
  // pixels is stepped in bytes by the pitch to reach pixel row 10 and only then read as 32-bit
  // pixels. Point x is sampled at its second pixel, so point 28 reads pixel 57.
  auto at = [&](int32 x_pt) { return reinterpret_cast<const uint32 *>(b->pixels + 10 * b->pitch)[2 * x_pt + 1]; };
  // On pixel row 10 each 9-point tile shows the picture's own row: lit on its left, unlit on its
  // right; past the rectangle the white stays.
  const catalogue_test::BundlePicture half("common/star_half_on.png", 2);
  // A tile is 18 pixels wide, so pixel 3 lies in its left half and pixel 13 in its right half.
  // Points 1 and 6 sample these same pixels, 10 and 15 those of the second tile, and 28 is pixel 3
  // of the fourth, which begins at 54.
  const uint32 lit = half.at(3, 10), unlit = half.at(13, 10);
  EXPECT_TRUE(pages_test::near_colour(lit, star_on()));
  EXPECT_TRUE(pages_test::near_colour(unlit, star_off()));
  const struct {
    int32 x;
    uint32 colour;
  } spots[] = {{1, lit},  {6, unlit},  {10, lit}, {15, unlit},
               {19, lit}, {24, unlit}, {28, lit}, {33, 0xFFFFFFFFu}};
  for (const auto &s : spots) {
    EXPECT_TRUE(pages_test::near_colour(at(s.x), s.colour)) << s.x << " " << std::hex << at(s.x);
  }
  EXPECT_NE(catalogue_paint_tiled_picture(canvas, nullptr, &rect), 0);
  destroy_canvas(canvas);
}

}  // namespace
