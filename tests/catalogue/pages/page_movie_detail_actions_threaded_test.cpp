// The detail page's object and its list-free actions in the real main window: the player switch
// with its record, the save title's cut, the page's one message window in virtual time, the
// network listener, and the return a second after the tap.
#include "catalogue/detail/page_movie_detail.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/shell/catalogue_msg_wnd.h"
#include "host/core/host_loop.h"
#include "page_fixture.h"
#include "ui/event/event_router.h"
#include "ui/widgets/button.h"
#include "ui/window/window.h"

namespace {

// One recorded scheduler switch. The player record is held by value, so the assertions can read it
// after the switching call has returned.
struct PlaySwitch {
  int32 to, from, return_to;
  PLAYER_PARAM param;
};

// The page object is created directly, without the steps that would build its window, so
// `page->window` stays null unless a test fills it in.
class DetailActions : public pages_test::PageFixture {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    ASSERT_EQ(page_movie_detail_create(&page), 0);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp failed fatally, so the page may never have been
    // created.
    if (page != nullptr) {
      // The windows end while the page is still alive, because a message window that is destroyed
      // clears its slot in the page.
      catalogue_end_window(page->msg_wnd);
      catalogue_end_window(page->window);
      page_movie_detail_destroy(page);
    }
    PageFixture::TearDown();
  }
  // The scheduler row records the player's whole record, the other rows stay the double's.
  void record_play_switches() {
    // The scheduler row is a plain function pointer, so the lambda cannot capture the fixture and
    // reaches its vector through this static pointer.
    plays_ = &plays;
    CATALOGUE_SHELL_CALLS c = *catalogue_get_shell_calls();
    c.app_module_scheduler_switch = [](void *, int32 to, int32 from, const void *, void *param, int32, int32 back) {
      PlaySwitch s{to, from, back, {}};
      // Copies a full PLAYER_PARAM with no null check, so this recorder only suits switches that
      // pass such a record.
      std::memcpy(&s.param, param, sizeof s.param);
      plays_->push_back(s);
      return 0;
    };
    catalogue_set_shell_calls(&c);
  }
  // True when cut begins whole and does not end inside a character. Bytes of the form 10xxxxxx
  // continue a character: "片名" cut at 3 bytes is followed by 0xE5 and passes, cut at 4 it is
  // followed by 0x90 and fails. When cut is longer than whole the compare already differs, so the
  // index stays in range.
  static bool valid_utf8_prefix(const std::string &cut, const std::string &whole) {
    if (whole.compare(0, cut.size(), cut) != 0) return false;
    return cut.size() == whole.size() || (static_cast<unsigned char>(whole[cut.size()]) & 0xC0) != 0x80;
  }

  PAGE_MOVIE_DETAIL *page = nullptr;
  std::vector<PlaySwitch> plays;
  static inline std::vector<PlaySwitch> *plays_ = nullptr;
};

TEST_F(DetailActions, ANewPageIsEmptyAndNullPagesAnswerTheirDefaults) {
  EXPECT_EQ(page_movie_detail_create(nullptr), 1624);
  EXPECT_EQ(page_movie_detail_get_last_vod_episode(page), -1);
  EXPECT_EQ(page_movie_detail_is_logining(page), 0);
  EXPECT_EQ(page_movie_detail_get_window(page), nullptr);
  EXPECT_EQ(page_movie_detail_get_movie_info(page), nullptr);
  page_movie_detail_set_is_logining(page, 1);
  EXPECT_EQ(page_movie_detail_is_logining(page), 1);

  EXPECT_EQ(page_movie_detail_get_last_vod_episode(nullptr), -1);
  EXPECT_EQ(page_movie_detail_is_logining(nullptr), 0);
  // The setters return nothing to check here; with a null page the test only needs them to come
  // back.
  page_movie_detail_set_is_logining(nullptr, 1);
  page_movie_detail_set_msg_wnd(nullptr, nullptr);
  EXPECT_EQ(page_movie_detail_get_msg_wnd(nullptr), nullptr);
  EXPECT_EQ(page_movie_detail_get_poster(nullptr), nullptr);
  EXPECT_EQ(page_movie_detail_get_movie_title(nullptr), nullptr);
  EXPECT_EQ(page_movie_detail_get_tabpage(nullptr), nullptr);
  EXPECT_EQ(page_movie_detail_get_head_widget(nullptr), nullptr);
  EXPECT_EQ(page_movie_detail_destroy(nullptr), 0);
}

TEST_F(DetailActions, PlayingSwitchesToThePlayerWithItsRecordAndReturnsHere) {
  record_play_switches();
  const struct {
    int32 movie, episode;
  } cases[] = {{42, 12}, {42, -1}, {7, 0}};
  for (const auto &c : cases) {
    // Clearing per case makes the size check count this call's switch alone. The episode -1, which
    // a new page also reports as its last one, has to arrive unchanged.
    plays.clear();
    EXPECT_EQ(_page_movie_detail_play_movie(1, c.movie, c.episode, 0), 0);
    ASSERT_EQ(plays.size(), 1u);
    const PlaySwitch &s = plays[0];
    EXPECT_EQ(s.to, 3);
    EXPECT_EQ(s.from, 2);
    EXPECT_EQ(s.return_to, 2);
    EXPECT_EQ(s.param.source, 1);
    EXPECT_EQ(s.param.flag, 0);
    EXPECT_EQ(s.param.data.film.movie_id, c.movie);
    EXPECT_EQ(s.param.data.film.episode_index, c.episode);
    EXPECT_EQ(s.param.data.film.part_index, 0);
    // The bytes after part_index are compared raw, padding included, so the sender has to zero the
    // whole record before filling in the film fields.
    const size_t film_end = offsetof(PLAYER_PARAM, data.film.part_index) + sizeof(int32);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&s.param) + film_end, sizeof s.param - film_end),
              std::string(sizeof s.param - film_end, '\0'))
        << "the rest of the record is zero";
  }
  // Without the shell's row the switch is refused and nothing else happens.
  CATALOGUE_SHELL_CALLS c = *catalogue_get_shell_calls();
  c.app_module_scheduler_switch = nullptr;
  catalogue_set_shell_calls(&c);
  plays.clear();
  EXPECT_EQ(_page_movie_detail_play_movie(1, 42, 1, 0), -1);
  EXPECT_TRUE(plays.empty());
}

TEST_F(DetailActions, SaveTitlesJoinFilmAndEpisodeAndCutAtACharacterStart) {
  // The long CJK pair makes 400 + 2 + 300 = 702 bytes. The episode starts at byte 402 with 3-byte
  // characters, so filling all 511 bytes would end one byte into a character; the last whole one
  // ends at 402 + 36 * 3 = 510.
  std::string cjk400, cjk300, ascii10k(10000, 'x');
  while (cjk400.size() + 3 <= 400) cjk400 += "汉";
  cjk400 += "a";  // 400 bytes: the next character starts at an odd offset
  while (cjk300.size() < 300) cjk300 += "集";
  const struct {
    const char *film, *episode;
    std::string want;  // "" for a cut checked by its prefix
  } cases[] = {
      {"片名", nullptr, "片名"},
      {"片名", "第1集", "片名  第1集"},
      {"片名", "", "片名  "},
      {nullptr, "第1集", "  第1集"},
      {cjk400.c_str(), cjk300.c_str(), ""},
      {ascii10k.c_str(), nullptr, ""},
      {ascii10k.c_str(), "e", ""},
  };
  for (const auto &c : cases) {
    char out[PAGE_MOVIE_DETAIL_SAVE_TITLE_SIZE];
    // A nonzero fill means the terminator that ends the string below must have been written by the
    // call.
    std::memset(out, 0x7F, sizeof out);
    const int32 n = _page_movie_detail_make_save_title(out, sizeof out, c.film, c.episode);
    const std::string got(out);
    EXPECT_EQ(size_t(n), got.size());
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want);
      continue;
    }
    std::string whole = c.film != nullptr ? c.film : "";
    // A null episode adds nothing, while an empty one still adds the two separating spaces.
    if (c.episode != nullptr) whole += std::string("  ") + c.episode;
    EXPECT_LE(got.size(), 511u);
    EXPECT_GT(got.size(), 508u) << "at most a character's bytes are left out";
    EXPECT_TRUE(valid_utf8_prefix(got, whole)) << got.size();
  }
  EXPECT_EQ(_page_movie_detail_make_save_title(nullptr, 512, "x", "y"), 0);
}

TEST_F(DetailActions, ThePageKeepsOneMessageWindowThatClosesAtFiveSeconds) {
  ASSERT_EQ(_page_movie_detail_show_msg_wnd("正在登录", "该片需要登录后才能继续操作", page), 0);
  WIDGET *first = page_movie_detail_get_msg_wnd(page);
  ASSERT_NE(first, nullptr);
  // The id is taken while the window lives, since the pointer must not be used once the window has
  // been replaced.
  const int32 first_id = get_widget_internal_id(first);
  ASSERT_EQ(_page_movie_detail_show_msg_wnd(nullptr, "获取影片付费信息失败", page), 0);
  EXPECT_FALSE(is_widget_internal_id_valid(first_id)) << "the second replaces the first";
  WIDGET *second = page_movie_detail_get_msg_wnd(page);
  ASSERT_NE(second, nullptr);
  const int32 second_id = get_widget_internal_id(second);
  EXPECT_EQ(_page_movie_detail_show_msg_wnd("t", std::string(256, 'a').c_str(), page), 1);
  EXPECT_EQ(page_movie_detail_get_msg_wnd(page), second) << "a refused one leaves the kept one";

  host_advance(4999);
  host_run_until_idle(nullptr);
  EXPECT_TRUE(is_widget_internal_id_valid(second_id));
  host_advance(1);
  host_run_until_idle(nullptr);
  EXPECT_FALSE(is_widget_internal_id_valid(second_id));
  EXPECT_EQ(page_movie_detail_get_msg_wnd(page), nullptr) << "its destruction clears the page's slot";

  // A NULL page shows it unkept; it still closes by itself.
  ASSERT_EQ(_page_movie_detail_show_msg_wnd(nullptr, "登录失败", nullptr), 0);
  host_advance(5000);
  host_run_until_idle(nullptr);
}

TEST_F(DetailActions, TheNetworkListenerSetsTheFlagAndWarnsOfCellular) {
  // The flag is 1 in the rows that move to 0, and the warning belongs to the move from 1 to 2
  // alone. The rows share one page, so the flag must also be cleared again after it was set.
  const struct {
    int32 from, to, down;
    bool warned;
  } cases[] = {{1, 0, 1, false}, {0, 1, 0, false}, {1, 2, 0, true}, {2, 0, 1, false}, {0, 3, 0, false}};
  for (const auto &c : cases) {
    shell.messages.clear();
    SYSTEM_EVENT_PARAM p{0, page, c.from, c.to};
    EXPECT_EQ(_page_movie_detail_network_event_handler(&p), 0);
    EXPECT_EQ(page->network_down, c.down) << c.to;
    ASSERT_EQ(shell.messages.size(), c.warned ? 1u : 0u) << c.to;
    if (c.warned) {
      EXPECT_EQ(shell.messages[0].title, "提示");
      EXPECT_EQ(shell.messages[0].text, "Wifi网络断开，当前正在使用3G网络！");
      EXPECT_EQ(shell.messages[0].labels, std::vector<std::string>{"确定"});
    }
  }
  // Uses the same 1 to 2 move that warned above, so the empty message list shows that a missing
  // page stops the warning too.
  SYSTEM_EVENT_PARAM orphan{0, nullptr, 1, 2};
  EXPECT_NE(_page_movie_detail_network_event_handler(&orphan), 0);
  EXPECT_NE(_page_movie_detail_network_event_handler(nullptr), 0);
  EXPECT_TRUE(shell.messages.empty());
}

TEST_F(DetailActions, TheReturnActsOneSecondAfterTheTap) {
  enter_main();
  PAGE_MOVIE_DETAIL_PARAM detail{};
  detail.movie_id = 42;
  // The shell has to be in the detail state first, or the later change to the main state would
  // prove nothing.
  ASSERT_EQ(app_main_change_state(shell.app_main, APP_MAIN_SUB_STATE_DETAIL, &detail), 0);
  ASSERT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_DETAIL);
  const SD_RECT full{0, 0, 320, 480}, back{0, 0, 60, 44};
  page->window = create_window(900, &full, 1, 0x1000000);
  ASSERT_NE(page->window, nullptr);
  WIDGET *button = create_button(1, page->window, &back, 1, 0, nullptr);
  ASSERT_NE(button, nullptr);
  // The click handler finds its page through the button's data.
  set_widget_data(button, page);

  EXPECT_EQ(page_movie_detail_return_btn_click(button, EVENT_CLICK, nullptr, nullptr), 0);
  host_advance(500);
  host_run_until_idle(nullptr);
  // A second tap restarts the wait; the return still happens once.
  EXPECT_EQ(page_movie_detail_return_btn_click(button, EVENT_CLICK, nullptr, nullptr), 0);
  // This is 1499 ms after the first tap but 999 ms after the second, so a timer left from the
  // first tap would already have fired.
  host_advance(999);
  host_run_until_idle(nullptr);
  EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_DETAIL);
  host_advance(1);
  host_run_until_idle(nullptr);
  EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_MAIN);
  EXPECT_EQ(pages_test::DetailSeam::inactivations.size(), 1u);
  host_advance(3000);
  host_run_until_idle(nullptr);
  EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_MAIN) << "the timer is gone after it fired";

  // Without a page in its data the click is refused.
  set_widget_data(button, nullptr);
  EXPECT_NE(page_movie_detail_return_btn_click(button, EVENT_CLICK, nullptr, nullptr), 0);
}

}  // namespace
