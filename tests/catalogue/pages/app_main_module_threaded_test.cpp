// The main-window module's sub-states through the scheduler's block: each change activates the
// new sub-state before the old one leaves, a failure keeps the old one, and going back follows
// the block. The detail page is a recording stand-in; the browser is the real page.
#include "catalogue/shell/app_main_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalogue/pages/page_browser.h"
#include "page_fixture.h"

namespace {

using pages_test::DetailSeam;

// The tests steer the module with app_main_change_state and judge it from two places: shell.block,
// which holds the current and previous sub-state, and DetailSeam, which records what the detail
// page was asked to do.
class MainModule : public pages_test::PageFixture {
 protected:
  PAGE_MOVIE_DETAIL_PARAM detail(int32 id, const char *title) {
    // The zeroed struct leaves unset fields at 0, and snprintf cuts a long title and always
    // terminates it. A title without a terminator therefore cannot come from here and has to be
    // copied in raw.
    PAGE_MOVIE_DETAIL_PARAM p{};
    p.movie_id = id;
    std::snprintf(p.title, sizeof p.title, "%s", title);
    p.source = 3;
    return p;
  }
};

TEST_F(MainModule, DetailAndBackRestoreTheMainWindow) {
  enter_main();
  EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_MAIN);
  const PAGE_MOVIE_DETAIL_PARAM d = detail(9, "片名");
  ASSERT_EQ(app_main_change_state(shell.app_main, APP_MAIN_SUB_STATE_DETAIL, &d), 0);
  EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_DETAIL);
  EXPECT_EQ(shell.block.previous_sub_state, APP_MAIN_SUB_STATE_MAIN);
  ASSERT_EQ(DetailSeam::activations.size(), 1u);
  EXPECT_EQ(DetailSeam::activations[0].movie_id, 9);
  EXPECT_STREQ(DetailSeam::activations[0].title, "片名");
  // The detail was entered from the main window, so no earlier detail page had its resources
  // loaded yet.
  EXPECT_EQ(DetailSeam::activations[0].resources_loaded, 0);

  // State 0 with no parameter means back: the target is read from the block's previous sub-state.
  // The two fields then trade places, so DETAIL becomes the previous one.
  ASSERT_EQ(app_main_change_state(shell.app_main, 0, nullptr), 0);
  EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_MAIN);
  EXPECT_EQ(shell.block.previous_sub_state, APP_MAIN_SUB_STATE_DETAIL);
  ASSERT_EQ(DetailSeam::inactivations.size(), 1u);
  EXPECT_EQ(DetailSeam::inactivations[0].keep_resources, 0);
  EXPECT_EQ(DetailSeam::live, 0);
}

TEST_F(MainModule, DetailToDetailKeepsTheResourcesBetweenThem) {
  enter_main();
  const PAGE_MOVIE_DETAIL_PARAM first = detail(1, "一"), second = detail(2, "二");
  ASSERT_EQ(app_main_change_state(shell.app_main, APP_MAIN_SUB_STATE_DETAIL, &first), 0);
  ASSERT_EQ(app_main_change_state(shell.app_main, APP_MAIN_SUB_STATE_DETAIL, &second), 0);
  ASSERT_EQ(DetailSeam::activations.size(), 2u);
  EXPECT_EQ(DetailSeam::activations[1].movie_id, 2);
  // The second detail is activated while the first is still alive, so it is told that the
  // resources are there (1). The first is then inactivated with keep_resources 1, or it would take
  // them away from its successor. Two pages built and one gone leaves live at 1.
  EXPECT_EQ(DetailSeam::activations[1].resources_loaded, 1);
  ASSERT_EQ(DetailSeam::inactivations.size(), 1u);
  EXPECT_EQ(DetailSeam::inactivations[0].keep_resources, 1);
  EXPECT_EQ(DetailSeam::live, 1);
  // Back from a detail opened from a detail is the main window.
  ASSERT_EQ(app_main_change_state(shell.app_main, 0, nullptr), 0);
  EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_MAIN);
  EXPECT_EQ(DetailSeam::inactivations.back().keep_resources, 0);
}

TEST_F(MainModule, AFailingSubStateLeavesThePreviousOne) {
  enter_main();
  // A byte copy of the whole block catches a write to any field, not just to the two sub-state
  // fields.
  const APP_MAIN_PARAM_DATA before = shell.block;
  void *main_object = app_main_get_current_object(shell.app_main);
  DetailSeam::fail_with = 77;
  const PAGE_MOVIE_DETAIL_PARAM d = detail(4, "x");
  EXPECT_EQ(app_main_change_state(shell.app_main, APP_MAIN_SUB_STATE_DETAIL, &d), 77);
  EXPECT_EQ(std::memcmp(&before, &shell.block, sizeof before), 0) << "the block is not written";
  EXPECT_EQ(app_main_get_current_object(shell.app_main), main_object);
  // The one inactivation belongs to the detail page that failed with 77: the module undoes its
  // partial activation before handing the error code back. The main window's object stays the
  // current one.
  EXPECT_EQ(DetailSeam::inactivations.size(), 1u) << "the half-built page was undone";
  EXPECT_EQ(DetailSeam::live, 0);
  // Without a detail page at all the change is refused the same way.
  app_main_set_sub_state_calls(APP_MAIN_SUB_STATE_DETAIL, nullptr);
  // With no calls registered there is no page to return a code of its own, so the module answers
  // with its general -1 instead of 77.
  EXPECT_EQ(app_main_change_state(shell.app_main, APP_MAIN_SUB_STATE_DETAIL, &d), -1);
  EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_MAIN);
}

TEST_F(MainModule, RefusedChanges) {
  enter_main();
  EXPECT_EQ(app_main_change_state(shell.app_main, 4, nullptr), -1);
  EXPECT_EQ(app_main_change_state(shell.app_main, -1, nullptr), -1);
  // After a first entry the block has no previous sub-state, so back has no target and is refused
  // like a number out of range.
  EXPECT_EQ(app_main_change_state(shell.app_main, 0, nullptr), -1) << "nothing to go back to";
  EXPECT_EQ(app_main_change_state(nullptr, 1, nullptr), -1);
  EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_MAIN);
  // A zero block has sub-state 0, which names no page; leaving by such a block is refused.
  APP_MAIN_PARAM_DATA none{};
  EXPECT_EQ(app_main_inactivate(shell.app_main, &none), -1);
  EXPECT_EQ(app_main_activate(nullptr, &none), -1);
  EXPECT_EQ(app_main_set_sub_state_calls(0, nullptr), -1);
  EXPECT_EQ(app_main_set_sub_state_calls(4, nullptr), -1);
  void *object = nullptr;
  EXPECT_EQ(app_main_create(nullptr), -1);
  ASSERT_EQ(app_main_create(&object), 0);
  EXPECT_EQ(app_main_change_state(object, 1, nullptr), 0) << "the empty shell rows give a zero block";
  app_main_destroy(object);
}

TEST_F(MainModule, TheDetailTitleOutlivesThePageThatGaveIt) {
  enter_main();
  // The parameter is on the heap so that it can be overwritten and freed right after the change. A
  // module that kept the pointer would then show 0x5A bytes instead of the title.
  auto *given = new PAGE_MOVIE_DETAIL_PARAM(detail(31, "标题很长的电影"));
  ASSERT_EQ(app_main_change_state(shell.app_main, APP_MAIN_SUB_STATE_DETAIL, given), 0);
  std::memset(given, 0x5A, sizeof *given);
  delete given;
  // The module leaves and comes back in sub-state 2 from the scheduler's block alone.
  ASSERT_EQ(app_main_inactivate(shell.app_main, &shell.block), 0);
  ASSERT_EQ(app_main_activate(shell.app_main, &shell.block), 0);
  ASSERT_EQ(DetailSeam::activations.size(), 2u);
  EXPECT_EQ(DetailSeam::activations[1].movie_id, 31);
  EXPECT_STREQ(DetailSeam::activations[1].title, "标题很长的电影");
  // A title filling the whole field is cut at a character start.
  PAGE_MOVIE_DETAIL_PARAM full = detail(32, "");
  std::string chars = "x";
  while (chars.size() < sizeof full.title) chars += "长";  // 1 + 85 * 3 = 256 bytes, no terminator
  ASSERT_EQ(chars.size(), sizeof full.title);
  std::memcpy(full.title, chars.data(), sizeof full.title);
  ASSERT_EQ(app_main_change_state(shell.app_main, APP_MAIN_SUB_STATE_DETAIL, &full), 0);
  // The field has 256 bytes and one must hold the terminator, which leaves 255. The "x" and 84
  // characters take 1 + 84 * 3 = 253; an 85th would end at byte 256, so it is dropped whole
  // instead of being split.
  EXPECT_EQ(std::string(DetailSeam::activations.back().title), chars.substr(0, 1 + 84 * 3));
}

TEST_F(MainModule, TheBrowserTakesOnlyTheTextsGivenAndKeepsItsTopUrl) {
  server.put_file("/a", "a");
  enter_main();
  // The block's own top URL and title are filled beforehand, so the checks can tell a kept text
  // from one copied out of the parameter. The parameter brings another top URL and an empty title.
  std::snprintf(shell.block.browser.top_url, sizeof shell.block.browser.top_url, "%s", "http://kept/top&r=640");
  std::snprintf(shell.block.browser.title, sizeof shell.block.browser.title, "%s", "old");
  BROWSER_PARAM p{};
  std::snprintf(p.url, sizeof p.url, "%s", server.url("/a").c_str());
  std::snprintf(p.top_url, sizeof p.top_url, "%s", "http://ignored/");
  p.type = 1;
  p.flag = 0;
  p.handler = page_browser_handle_link;
  ASSERT_EQ(app_main_change_state(shell.app_main, APP_MAIN_SUB_STATE_BROWSER, &p), 0);
  EXPECT_STREQ(shell.block.browser.title, "old") << "an empty title keeps the block's";
  EXPECT_EQ(shell.block.browser.type, 1);
  EXPECT_EQ(shell.block.browser.handler, page_browser_handle_link);
  EXPECT_STREQ(shell.block.browser.top_url, "http://kept/top&r=640");
  auto *page = static_cast<PAGE_BROWSER *>(app_main_get_current_object(shell.app_main));
  ASSERT_NE(page, nullptr);
  // The request is made asynchronously, so the test pumps until the server has counted it;
  // requests()[0] does not exist before that.
  pages_test::pump_until([&] { return server.request_count() == 1; });
  EXPECT_EQ(server.requests()[0].target, "/a?if=iphone&r=640");
  // From the browser to a detail and back: the browser again.
  const PAGE_MOVIE_DETAIL_PARAM d = detail(6, "");
  ASSERT_EQ(app_main_change_state(shell.app_main, APP_MAIN_SUB_STATE_DETAIL, &d), 0);
  ASSERT_EQ(app_main_change_state(shell.app_main, 0, nullptr), 0);
  // Back goes to the sub-state the detail was opened from, here the browser, and not always to the
  // main window.
  EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_BROWSER);
  EXPECT_EQ(shell.block.previous_sub_state, APP_MAIN_SUB_STATE_DETAIL);
}

}  // namespace
