// The detail page's pay check on the real data client, its jobs answered by the test, with the
// member account state's rows recorded: the free film played at once, the logged-in check, the
// login road and its listener, the pay window's choices, failures, and the request freed once on
// every road (the sanitizer runs watch the last).
#include "catalogue/detail/page_movie_detail_pay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalogue/shell/catalogue_msg_wnd.h"
#include "catalogue/detail/page_movie_detail_save.h"
#include "main_window_fixture.h"
#include "support/shown_window.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/widgets/button.h"
#include "ui/widgets/static_text.h"
#include "ui/widgets/tabpage.h"
#include "ui/window/window.h"

namespace {

using catalogue_test::Answer;

// One registered callback with the data it was given; the data goes back to the callback unchanged
// on each notice.
struct Listener {
  CATALOGUE_USER_CALLBACK callback;
  void *data;
};

// The account state's rows as the pay check reaches them.
struct AccountDouble {
  // In these tests status 0 is logged out, 1 a login under way, 2 logged in and 3 a failed login.
  // ui_login_answer is what opening the login window returns, with 0 for success.
  int32 status = 0;
  int32 user_id = 0;
  int32 ui_login_answer = 0;
  std::vector<std::string> login_messages;
  std::vector<Listener> listeners;
  int registrations = 0;

  // Tells every listener, as the account state does, each one free to leave meanwhile.
  void change(int32 to, int32 id = 0) {
    // The new state is stored before anyone is told, because a listener reads status and user id
    // back through the shell calls. The list is copied first: a listener may unregister during its
    // own call, which would upset a loop over the live vector.
    status = to;
    user_id = id;
    const std::vector<Listener> now = listeners;
    for (const Listener &l : now) l.callback(this, l.data);
  }
};

// The pay_type here is the answer for this member and is separate from the one in the film's own
// record. The tests use 0 and 2 for answers that let the film play and 1 for the answer that opens
// the pay window.
std::string pay_doc(int32 pay_type, const std::string &info = "i") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><pay><movie_pay_info user_id=\"77\" peerid=\"P\" movie_id=\"12\""
         " pay_type=\"" +
         std::to_string(pay_type) + "\"/><info>" + info + "</info></pay>";
}

// Fixture for the pay check alone: the page is created directly and given only a window, a film
// record and one button as the tapped cell. The shell rows reach the test's account and plays
// through static pointers, as they cannot capture.
class DetailPay : public pages_test::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    account_ = &account;
    plays_ = &plays;
    CATALOGUE_SHELL_CALLS c = *catalogue_get_shell_calls();
    c.app_module_get_user = [](void **out) {
      *out = account_;
      return 0;
    };
    c.user_login_status_check = [](void *u) { return static_cast<AccountDouble *>(u)->status; };
    c.user_get_account_user_id = [](void *u) { return static_cast<AccountDouble *>(u)->user_id; };
    c.user_ui_login = [](void *u, int32, const char *message) {
      auto *a = static_cast<AccountDouble *>(u);
      a->login_messages.push_back(message);
      return a->ui_login_answer;
    };
    // A callback already on the list is not added again and its old data stays. To change the
    // request behind a listener the page must unregister first, and registrations counts only the
    // entries really added.
    c.user_register_status_change_callback_func = [](void *u, CATALOGUE_USER_CALLBACK cb, void *data) {
      auto *a = static_cast<AccountDouble *>(u);
      for (const Listener &l : a->listeners) {
        if (l.callback == cb) return 0;
      }
      a->listeners.push_back({cb, data});
      ++a->registrations;
      return 0;
    };
    // The entry is found by callback alone and the data is ignored. The loop stops right after the
    // erase, since the iterator is no longer valid then.
    c.user_unregister_status_change_callback_func = [](void *u, CATALOGUE_USER_CALLBACK cb, void *) {
      auto &ls = static_cast<AccountDouble *>(u)->listeners;
      for (auto it = ls.begin(); it != ls.end(); ++it) {
        if (it->callback == cb) {
          ls.erase(it);
          break;
        }
      }
      return 0;
    };
    c.app_module_scheduler_switch = [](void *, int32 to, int32 from, const void *, void *param, int32, int32 back) {
      PLAYER_PARAM p{};
      // Only the film's id and episode are kept. A switch without parameters, such as the one to
      // the local videos, is recorded with both at 0.
      if (param != nullptr) std::memcpy(&p, param, sizeof p);
      plays_->push_back({to, from, back, p.data.film.movie_id, p.data.film.episode_index});
      return 0;
    };
    catalogue_set_shell_calls(&c);
    ASSERT_EQ(page_movie_detail_create(&page), 0);
    const SD_RECT full{0, 0, 320, 480}, cell{0, 100, 100, 160};
    page->window = create_window(900, &full, 1, 0x1000000);
    ASSERT_NE(page->window, nullptr);
    page->movie_id = 12;
    // The film is a paid one by default, so a tap goes through the account and the pay check
    // unless the test sets this to 0.
    info.pay_type = 1;
    page->movie_info = &info;
    tapped = create_button(5, page->window, &cell, 1, 0, nullptr);
    ASSERT_NE(tapped, nullptr);
  }
  void TearDown() override {
    // The record is a member of the fixture and not the page's own, so the pointer is taken away
    // before the page is destroyed.
    page->movie_info = nullptr;
    catalogue_end_window(page->msg_wnd);
    // A test may end with a pay or check window still open. Each id is looked up until nothing is
    // found, in case more than one window has it.
    for (int32 id : {int32(MOVIE_DETAIL_PAY_WND_ID), int32(MOVIE_DETAIL_PAY_CHECK_WND_ID)}) {
      while (WIDGET *w = window_of(id)) catalogue_end_window(w);
    }
    catalogue_end_window(page->window);
    page_movie_detail_destroy(page);
    MainWindowFixture::TearDown();
  }
  struct Switch {
    int32 to, from, return_to, movie, episode;
  };
  // Taps play on episode 3 of film 12.
  int32 tap_play() {
    // Builds a request tied to the tapped button and hands it on at once. An answer of 0 means
    // that the film played or that the check or login has started; a refusal gives another value.
    return _page_movie_detail_run_or_check(_page_movie_detail_make_play_request(page, tapped, 12, 3));
  }
  // Returns the positions of all pay requests made so far, answered or not. The count therefore
  // only grows within a test, and a second request shows as size 2.
  std::vector<size_t> pay_jobs() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < jobs.jobs.size(); ++i) {
      if (jobs.jobs[i].name == "movie_pay_info.cxml") out.push_back(i);
    }
    return out;
  }
  void answer_pay(const Answer &a) {
    const std::vector<size_t> asked = pay_jobs();
    ASSERT_FALSE(asked.empty());
    // The newest pay request is answered, so after a retry it is the retry that gets the answer.
    jobs.answer(asked.back(), a);
    host_run_until_idle(nullptr);
  }
  static WIDGET *window_of(int32 id) { return lumeo_test::shown_window(id); }
  static void click(WIDGET *button) {
    ASSERT_NE(button, nullptr);
    // The click travels through the event router to the button's own handler, as a real tap would,
    // and the idle run lets the windows it closes or opens settle.
    EVENT *event = create_event(button, EVENT_CLICK, nullptr, nullptr);
    ASSERT_NE(event, nullptr);
    send_event(event);
    host_run_until_idle(nullptr);
  }
  static std::string text_of(WIDGET *text) {
    char out[1024] = {0};
    // The buffer starts zeroed and its last byte is held back, so the text always ends with a
    // zero.
    text_get_content(text, out, sizeof out - 1);
    return out;
  }
  void expect_played(int32 movie, int32 episode) {
    // Exactly one play is expected, so a test that plays several times has to clear the list
    // between rounds.
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].to, 3);
    EXPECT_EQ(plays[0].from, 2);
    EXPECT_EQ(plays[0].return_to, 2);
    EXPECT_EQ(plays[0].movie, movie);
    EXPECT_EQ(plays[0].episode, episode);
  }

  PAGE_MOVIE_DETAIL *page = nullptr;
  MOVIE_INFO info{};
  WIDGET *tapped = nullptr;
  AccountDouble account;
  std::vector<Switch> plays;
  static inline AccountDouble *account_ = nullptr;
  static inline std::vector<Switch> *plays_ = nullptr;
};

TEST_F(DetailPay, AFreeFilmPlaysAtOnce) {
  info.pay_type = 0;
  EXPECT_EQ(tap_play(), 0);
  expect_played(12, 3);
  EXPECT_TRUE(pay_jobs().empty());
  EXPECT_TRUE(account.login_messages.empty());
}

TEST_F(DetailPay, LoggedInTheMemberIsCheckedAndAFreeAnswerPlays) {
  account.status = 2;
  account.user_id = 77;
  ASSERT_EQ(tap_play(), 0);
  ASSERT_EQ(pay_jobs().size(), 1u);
  EXPECT_NE(jobs.jobs[pay_jobs()[0]].url.find("userId=77&"), std::string::npos) << jobs.jobs[pay_jobs()[0]].url;
  EXPECT_NE(jobs.jobs[pay_jobs()[0]].url.find("&movieId=12"), std::string::npos);
  EXPECT_NE(window_of(MOVIE_DETAIL_PAY_CHECK_WND_ID), nullptr) << "the pay-check window waits with the user";
  EXPECT_TRUE(plays.empty());
  // The film is still marked as paid, but this member's answer is 2, so the check window goes and
  // the episode plays without another tap.
  answer_pay(Answer{200, "", "", pay_doc(2), 0});
  EXPECT_EQ(window_of(MOVIE_DETAIL_PAY_CHECK_WND_ID), nullptr);
  expect_played(12, 3);
}

// A download cell of a paid film: the check asks for the save's film, and a free answer hands the
// episode to the save flow, which asks the catalogue for the episode's parts; nothing is played.
TEST_F(DetailPay, APaidDownloadGoesToTheSaveFlowOnceFree) {
  account.status = 2;
  account.user_id = 77;
  // These are arrays because the page and the item hold plain char pointers. They live in the
  // test, so the pointers to them are cleared again at its end.
  char film[] = "片名", episode[] = "第3集";
  page->title = film;
  MOVIE_DETAIL_EPISODE_ITEM item{};
  item.movie_id = 12;
  item.episode_index = 3;
  item.title = episode;
  item.page = page;
  set_widget_data(tapped, &item);
  page_movie_detail_download_item_click(tapped, EVENT_CLICK, nullptr, nullptr);
  ASSERT_EQ(pay_jobs().size(), 1u);
  EXPECT_NE(jobs.jobs[pay_jobs()[0]].url.find("&movieId=12"), std::string::npos) << jobs.jobs[pay_jobs()[0]].url;
  const size_t before = jobs.jobs.size();
  answer_pay(Answer{200, "", "", pay_doc(2), 0});
  EXPECT_TRUE(plays.empty());
  // The job count serves as the value for not found, which is why the assertion asks for something
  // smaller. Only jobs made after the pay answer are searched, so an earlier request cannot pass
  // for the save flow's.
  size_t parts = jobs.jobs.size();
  for (size_t i = before; i < jobs.jobs.size(); ++i) {
    if (jobs.jobs[i].url.find("mid_location?mid=12") != std::string::npos) parts = i;
  }
  ASSERT_LT(parts, jobs.jobs.size()) << "the save flow asks for the episode";
  // The failure ends the save flow's open request. The page's saves are then forgotten and the
  // widget data cleared while the item still exists, because teardown runs after these locals are
  // gone.
  jobs.answer(parts, Answer{404, "", "", "", 404});
  host_run_until_idle(nullptr);
  page_movie_detail_forget_saves(page);
  set_widget_data(tapped, nullptr);
  page->title = nullptr;
}

TEST_F(DetailPay, RefusalsByLoginState) {
  const struct {
    int32 status, user_id, logining;
    const char *title;  // the page's message, nullptr for none
  } cases[] = {
      {2, 77, 1, nullptr},         // logged in but still marked as logging in: nothing
      {2, 0, 0, nullptr},          // no user id
      {1, 0, 0, "正在登录"},       // a login under way
      {3, 0, 0, nullptr},          // failed login still open
      {9, 0, 0, nullptr},
  };
  for (const auto &c : cases) {
    account.status = c.status;
    account.user_id = c.user_id;
    // The page's own mark is set for each case. In the first one the account is logged in and has
    // an id, and this mark alone makes the tap refuse.
    page_movie_detail_set_is_logining(page, c.logining);
    // Ends the message of the round before. This has to clear page->msg_wnd as well, since the
    // case after 正在登录 expects it to be null.
    catalogue_end_window(page->msg_wnd);
    EXPECT_NE(tap_play(), 0) << c.status;
    EXPECT_TRUE(pay_jobs().empty()) << c.status;
    EXPECT_TRUE(plays.empty());
    if (c.title == nullptr) {
      EXPECT_EQ(page->msg_wnd, nullptr) << c.status;
    } else {
      ASSERT_NE(page->msg_wnd, nullptr);
      EXPECT_EQ(text_of(get_sub_widget_by_id(page->msg_wnd, CATALOGUE_MSG_TITLE_ID)), c.title);
      EXPECT_EQ(text_of(get_sub_widget_by_id(page->msg_wnd, CATALOGUE_MSG_TEXT_ID)), "该片需要登录后才能继续操作");
    }
  }
}

TEST_F(DetailPay, LoggedOutTheLoginWindowOpensAndASuccessfulLoginPlaysWithoutAnotherTap) {
  ASSERT_EQ(tap_play(), 0);
  EXPECT_EQ(account.login_messages, std::vector<std::string>{"该影片需求付费观看，先登录您的Lumeo账号。"});
  // The mark stands for a login the page has asked for and not yet seen the end of. It is set when
  // the login window opens and cleared by a success or by giving up.
  EXPECT_EQ(page_movie_detail_is_logining(page), 1);
  ASSERT_EQ(account.listeners.size(), 1u);

  account.change(1);
  WIDGET *progress = get_sub_widget_by_id(page->window, MOVIE_DETAIL_LOGIN_PROGRESS_ID);
  ASSERT_NE(progress, nullptr) << "the progress shows inside the page";
  // A failed login only takes the progress away. The listener and its request stay, so the user
  // can try again in the same window and the request is still there when the login succeeds.
  account.change(3);
  EXPECT_EQ(get_sub_widget_by_id(page->window, MOVIE_DETAIL_LOGIN_PROGRESS_ID), nullptr);
  EXPECT_EQ(account.listeners.size(), 1u) << "a failed login keeps listening";
  account.change(1);
  account.change(2, 77);
  EXPECT_EQ(get_sub_widget_by_id(page->window, MOVIE_DETAIL_LOGIN_PROGRESS_ID), nullptr);
  EXPECT_TRUE(account.listeners.empty());
  EXPECT_EQ(page_movie_detail_is_logining(page), 0);
  // The request kept since the first tap goes into the check by itself, with the user id that came
  // with the login.
  ASSERT_EQ(pay_jobs().size(), 1u);
  EXPECT_NE(jobs.jobs[pay_jobs()[0]].url.find("userId=77&"), std::string::npos);
  answer_pay(Answer{200, "", "", pay_doc(0), 0});
  expect_played(12, 3);
}

TEST_F(DetailPay, AbandonedLoginsAndReplacedListenersDropTheirRequests) {
  ASSERT_EQ(tap_play(), 0);
  account.change(0);
  EXPECT_TRUE(account.listeners.empty());
  EXPECT_EQ(page_movie_detail_is_logining(page), 0) << "the page may ask again";
  // A second logged-out tap replaces the first listener, whose request goes with it.
  ASSERT_EQ(tap_play(), 0);
  // The mark is cleared by hand so that the next tap goes through to a new login while the old
  // listener is still registered.
  page_movie_detail_set_is_logining(page, 0);
  ASSERT_EQ(tap_play(), 0);
  EXPECT_EQ(account.listeners.size(), 1u);
  // One registration comes from each of the three taps. As the double ignores a callback it
  // already has, the third can only count if the page unregistered the old listener first.
  EXPECT_EQ(account.registrations, 3);
  // The login window cannot open: the listener goes and the page says so.
  account.ui_login_answer = 5;
  page_movie_detail_set_is_logining(page, 0);
  // The login window's own error comes back from the tap unchanged.
  EXPECT_EQ(tap_play(), 5);
  EXPECT_TRUE(account.listeners.empty());
  ASSERT_NE(page->msg_wnd, nullptr);
  EXPECT_EQ(text_of(get_sub_widget_by_id(page->msg_wnd, CATALOGUE_MSG_TEXT_ID)), "登录失败");
  // The tapped cell goes while the login is open: the next notice drops everything.
  account.ui_login_answer = 0;
  page_movie_detail_set_is_logining(page, 0);
  ASSERT_EQ(tap_play(), 0);
  // The login then succeeds, but the cell that asked is gone, so its request is dropped without a
  // check and without a play.
  destroy_widget(tapped);
  tapped = nullptr;
  account.change(2, 77);
  EXPECT_TRUE(account.listeners.empty());
  EXPECT_TRUE(pay_jobs().empty());
  EXPECT_TRUE(plays.empty());
}

TEST_F(DetailPay, ThePayWindowAsksAgainOrDrops) {
  account.status = 2;
  account.user_id = 77;
  // Each character takes three bytes, so a hundred of them make 300, past the 255 that the window
  // shows. 255 is 85 whole characters, so the cut splits none of them.
  std::string info;
  while (info.size() < 300) info += "付";
  ASSERT_EQ(tap_play(), 0);
  answer_pay(Answer{200, "", "", pay_doc(1, info), 0});
  WIDGET *pay = window_of(MOVIE_DETAIL_PAY_WND_ID);
  ASSERT_NE(pay, nullptr);
  const std::string shown = text_of(get_sub_widget_by_id(pay, MOVIE_DETAIL_PAY_INFO_ID));
  EXPECT_EQ(shown, info.substr(0, 255)) << "255 bytes end on a character start here";
  EXPECT_TRUE(plays.empty());

  click(get_sub_widget_by_id(pay, MOVIE_DETAIL_PAY_DONE_ID));
  EXPECT_EQ(window_of(MOVIE_DETAIL_PAY_WND_ID), nullptr);
  // Saying that the payment is done is not taken as proof: the server is asked again, and its
  // answer of 1 brings the pay window back. Cancel drops the request and asks nothing.
  ASSERT_EQ(pay_jobs().size(), 2u) << "完成支付 asks again";
  EXPECT_NE(window_of(MOVIE_DETAIL_PAY_CHECK_WND_ID), nullptr);
  answer_pay(Answer{200, "", "", pay_doc(1, "x"), 0});
  pay = window_of(MOVIE_DETAIL_PAY_WND_ID);
  ASSERT_NE(pay, nullptr);
  click(get_sub_widget_by_id(pay, MOVIE_DETAIL_PAY_CANCEL_ID));
  EXPECT_EQ(window_of(MOVIE_DETAIL_PAY_WND_ID), nullptr);
  EXPECT_EQ(pay_jobs().size(), 2u);
  EXPECT_TRUE(plays.empty());
  // A pay window closed some other way frees its request too.
  ASSERT_EQ(tap_play(), 0);
  answer_pay(Answer{200, "", "", pay_doc(1, "y"), 0});
  ASSERT_NE(window_of(MOVIE_DETAIL_PAY_WND_ID), nullptr);
  catalogue_end_window(window_of(MOVIE_DETAIL_PAY_WND_ID));
}

TEST_F(DetailPay, AFailedCheckOffersRetryAndTheLocalVideos) {
  account.status = 2;
  account.user_id = 77;
  ASSERT_EQ(tap_play(), 0);
  answer_pay(Answer{404, "", "", "", 404});
  EXPECT_EQ(window_of(MOVIE_DETAIL_PAY_CHECK_WND_ID), nullptr);
  ASSERT_TRUE(shell.problem_window_open);
  // Choice 1 repeats the check with the same request, and choice 2 leaves for the local videos.
  // Choice 0 only closes the window, so the request ends there.
  shell.answer_problem_window(1);
  ASSERT_EQ(pay_jobs().size(), 2u) << "重试 asks again";
  answer_pay(Answer{404, "", "", "", 404});
  ASSERT_TRUE(shell.problem_window_open);
  shell.answer_problem_window(2);
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0].to, 4);
  EXPECT_EQ(plays[0].from, 2);
  EXPECT_EQ(plays[0].return_to, 2);
  // 确定, and a window already open (-1): the request goes either way.
  ASSERT_EQ(tap_play(), 0);
  answer_pay(Answer{404, "", "", "", 404});
  shell.answer_problem_window(0);
  ASSERT_EQ(tap_play(), 0);
  // Set by hand to stand for a window that is already up. The failing answer then gets no window
  // of its own and no choice will follow, so the request has to be let go at once.
  shell.problem_window_open = true;
  answer_pay(Answer{404, "", "", "", 404});
  shell.problem_window_open = false;
  EXPECT_EQ(plays.size(), 1u);
}

TEST_F(DetailPay, ACellGoneBeforeTheAnswerIsDroppedSilently) {
  account.status = 2;
  account.user_id = 77;
  ASSERT_EQ(tap_play(), 0);
  destroy_widget(tapped);
  tapped = nullptr;
  // The answer would let the film play, so only the missing cell can be what stops it. The check
  // window must still close.
  answer_pay(Answer{200, "", "", pay_doc(0), 0});
  EXPECT_TRUE(plays.empty());
  EXPECT_EQ(window_of(MOVIE_DETAIL_PAY_CHECK_WND_ID), nullptr);
  EXPECT_EQ(shell.problem_windows, 0);
}

}  // namespace

namespace {

TEST_F(DetailPay, ThePosterPlaysTheLastWatchedElseTheFirstEpisodeOrTheFilm) {
  info.pay_type = 0;
  const struct {
    int32 last, episodes, played;
  } cases[] = {{-1, 40, 0}, {12, 40, 12}, {-1, 1, -1}, {-1, 0, -1}, {3, 1, 3}};
  // The poster's handler finds its page through the widget data. With that data taken away, the
  // last check expects an error and no play.
  set_widget_data(tapped, page);
  for (const auto &c : cases) {
    plays.clear();
    page->last_vod_episode = c.last;
    info.episode_count = c.episodes;
    EXPECT_EQ(page_movie_detail_poster_click(tapped, EVENT_CLICK, nullptr, nullptr), 0);
    expect_played(12, c.played);
  }
  // A paid film goes through the check with the same choice.
  info.pay_type = 1;
  page->last_vod_episode = 12;
  account.status = 2;
  account.user_id = 77;
  plays.clear();
  ASSERT_EQ(page_movie_detail_poster_click(tapped, EVENT_CLICK, nullptr, nullptr), 0);
  EXPECT_TRUE(plays.empty());
  answer_pay(Answer{200, "", "", pay_doc(0), 0});
  expect_played(12, 12);
  set_widget_data(tapped, nullptr);
  EXPECT_NE(page_movie_detail_poster_click(tapped, EVENT_CLICK, nullptr, nullptr), 0);
}

TEST_F(DetailPay, OnlyAClickOnAPlayCellPlaysItsEpisode) {
  info.pay_type = 0;
  MOVIE_DETAIL_EPISODE_ITEM item{};
  item.movie_id = 12;
  item.episode_index = 7;
  // start_index differs from episode_index so that playing 7 shows which of the two the handler
  // uses.
  item.start_index = 5;
  item.page = page;
  set_widget_data(tapped, &item);
  // The handler returns 1 in every case here, so only the list of plays tells a click from the
  // other events.
  for (int32 event : {int32(EVENT_TIMER), int32(EVENT_DESTROY), int32(EVENT_MOUSEMOVE)}) {
    EXPECT_EQ(page_movie_detail_play_item_click(tapped, event, nullptr, nullptr), 1) << event;
  }
  EXPECT_TRUE(plays.empty()) << "a drag or any other event plays nothing";
  EXPECT_EQ(page_movie_detail_play_item_click(tapped, EVENT_CLICK, nullptr, nullptr), 1);
  expect_played(12, 7);
  set_widget_data(tapped, nullptr);
  EXPECT_EQ(page_movie_detail_play_item_click(tapped, EVENT_CLICK, nullptr, nullptr), 1);
  EXPECT_EQ(plays.size(), 1u);
}

}  // namespace

namespace {

TEST_F(DetailPay, TabButtonsShowTheirTabsAndPlayASingleFilm) {
  info.pay_type = 0;
  const SD_RECT row{0, 200, 320, 236}, body{0, 236, 320, 480};
  WIDGET *titles = create_widget(0, page->window, &row, 1, 0, 256);
  page->tab_page = create_tabpage_with_titles(0, page->window, &body, 1, 0, titles);
  ASSERT_NE(page->tab_page, nullptr);
  const SD_SIZE size{320, 244};
  // The order gives the tab indices: play 0, download 1, comments 2 and intro 3, matching the
  // buttons below.
  for (const char *t : {"play", "download", "comments", "intro"}) ASSERT_NE(tabpage_create_new_page(page->tab_page, t, &size), nullptr);
  MOVIE_DETAIL_TAB_TITLE titles_data[4];
  for (int32 i = 0; i < 4; ++i) {
    const SD_RECT r{80 * i, 160, 80 * i + 80, 196};
    page->tabs[i] = create_button(200 + i, page->window, &r, 1, 258, nullptr);
    ASSERT_NE(page->tabs[i], nullptr);
    // Each button's data names the page and the tab it belongs to, and the click handler works
    // from that. The array must outlive the clicks, so the pointers are cleared before the test
    // ends.
    titles_data[i] = {page, i};
    set_widget_data(page->tabs[i], &titles_data[i]);
  }
  info.episode_count = 40;
  const struct {
    int32 tab, shown;
  } cases[] = {{2, 2}, {3, 3}, {0, 0}, {3, 3}, {1, 3}};  // download is the save flow's, not a tab switch here
  // The cases run on one page, so each result depends on the one before: the last click, on
  // download, has to leave the intro tab at 3 in view.
  for (const auto &c : cases) {
    page_movie_detail_tab_click(page->tabs[c.tab], EVENT_CLICK, nullptr, nullptr);
    EXPECT_EQ(tabpage_get_visible_body_index(page->tab_page), c.shown) << c.tab;
  }
  EXPECT_TRUE(plays.empty());
  // With one episode the play button starts the film with episode -1 and switches no tab.
  info.episode_count = 1;
  EXPECT_EQ(page_movie_detail_tab_click(page->tabs[0], EVENT_CLICK, nullptr, nullptr), 0);
  expect_played(12, -1);
  EXPECT_EQ(tabpage_get_visible_body_index(page->tab_page), 3) << "a single film plays instead";
  // Four tabs make 3 the last index, so 4 is refused in the same way as a null page.
  EXPECT_EQ(page_movie_detail_show_tab(page, 4), 1624);
  EXPECT_EQ(page_movie_detail_show_tab(nullptr, 0), 1624);
  for (WIDGET *tab : page->tabs) set_widget_data(tab, nullptr);
}

}  // namespace

namespace {

TEST_F(DetailPay, ThePageGoingDuringTheLoginTakesTheRequestWithItsNextNotice) {
  ASSERT_EQ(tap_play(), 0);
  account.change(1);
  ASSERT_NE(get_sub_widget_by_id(page->window, MOVIE_DETAIL_LOGIN_PROGRESS_ID), nullptr);
  catalogue_end_window(page->window);  // the progress and the tapped cell go with it
  // Both pointers are cleared because the widgets are gone, and teardown would otherwise end the
  // same window twice.
  page->window = nullptr;
  tapped = nullptr;
  // The login succeeds after the page's window has gone. The listener must still take itself off
  // the list and drop its request, with neither a check nor a play.
  account.change(2, 77);
  EXPECT_TRUE(account.listeners.empty());
  EXPECT_TRUE(pay_jobs().empty());
  EXPECT_TRUE(plays.empty());
}

}  // namespace
