// The URL tab in the launched application: an address typed with Return is recorded, reported and
// handed to the player; the history keeps 20, newest first, read back by python's plistlib; rows
// shorten addresses wider than themselves by characters and never show a password.
#include "app/screens/url_table_view_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/data/user_property_list.h"
#include "support/app_support.h"
#include "host/core/host_notify.h"
#include "host/core/host_settings.h"
#include "recording_player.h"
#include "screen_support.h"
#include "support/player/reporter_double.h"

namespace {

namespace fs = std::filesystem;
using lumeo_test::first_label;
using lumeo_test::g_player;
using lumeo_test::run_python;
using lumeo_test::tap_row;

// The history file as plistlib reads it: one line per key, "<url>|<MovieName>|<has Date>".
std::string history_file() {
  std::string out;
  EXPECT_TRUE(run_python("import plistlib, sys, datetime\n"
                         "d = plistlib.load(open(sys.stdin.readline().strip(), 'rb'))\n"
                         "for k in sorted(d):\n"
                         "    print(k + '|' + d[k]['MovieName'] + '|' + str(isinstance(d[k]['Date'], datetime.datetime)))\n",
                         user_property_list_path(USER_URL_HISTORY_FILE) + "\n", &out));
  return out;
}

class UrlScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    g_player = lumeo_test::PlayerRecord{};
    player_calls = lumeo_test::recording_player();
    ASSERT_EQ(SUCCESS, app_module_scheduler_set_calls(APP_MODULE_PLAYER, &player_calls));
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    nav = window.mount(&screen);
  }
  void TearDown() override {
    // Views go before the application: their stores come from its heap.
    nav.reset();
    holder.reset();
    if (host_app_is_running()) host_app_terminate();
    app_module_scheduler_set_calls(APP_MODULE_PLAYER, nullptr);
  }
  void type_and_return(const std::string &url) {
    SearchTextField *f = screen.urlField();
    ASSERT_NE(nullptr, f);
    float x = 0, y = 0;
    host_view_origin_in_root(f->view(), &x, &y);
    ASSERT_EQ(SUCCESS, host_touch_tap(x + 100, y + 10));
    ASSERT_TRUE(f->isEditing());
    f->setText("");
    ASSERT_EQ(SUCCESS, host_key_type(url.c_str()));
    ASSERT_EQ(SUCCESS, host_key_press(HOST_KEY_RETURN));
  }
  std::vector<std::string> shown_rows() {
    std::vector<std::string> rows;
    HostTableView *t = screen.tableView();
    for (int32 r = 1; r < t->numberOfRowsInSection(0); ++r) {
      t->scrollToRowAtIndexPath(HOST_INDEX_PATH{0, r});
      HostTableViewCell *c = t->cellForRowAtIndexPath(HOST_INDEX_PATH{0, r});
      HostLabel *l = c != nullptr ? first_label(c->contentView()) : nullptr;
      rows.push_back(l != nullptr ? l->text() : "<none>");
    }
    t->scrollToRowAtIndexPath(HOST_INDEX_PATH{0, 0});
    return rows;
  }

  lumeo_test::AppScope app{640, 960};
  APP_MODULE_CALLS player_calls{};
  lumeo_test::ScreenWindow window;
  std::unique_ptr<URLTableViewController> holder = std::make_unique<URLTableViewController>();
  URLTableViewController &screen = *holder;
  std::unique_ptr<HostNavigationController> nav;
};

TEST_F(UrlScreen, ATypedAddressIsRecordedReportedAndPlayed) {
  const std::string url = "http://127.0.0.1:8080/clip.mp4";
  lumeo_test::clear_reported_actions();
  type_and_return(url);
  EXPECT_EQ(url + "|defaultMovieName|True\n", history_file());
  const auto actions = lumeo_test::reported_actions();
  ASSERT_EQ(1u, actions.size());
  EXPECT_EQ(888, actions[0].subtype);
  EXPECT_EQ(8, actions[0].action);
  EXPECT_EQ(url, std::string(actions[0].data.begin() + 4, actions[0].data.end()));
  EXPECT_EQ(1, g_player.activations);
  EXPECT_EQ(3, g_player.source);
  EXPECT_EQ(1, g_player.flag);
  EXPECT_EQ(url, g_player.path);
  EXPECT_EQ("", g_player.name);
  EXPECT_EQ(std::vector<std::string>{url}, shown_rows()) << "an address that fits its row shows whole";
}

// A row shortens only what is wider than its label; a scheme typed in capitals is played, recorded
// and shown in the form the readers after the screen know.
TEST_F(UrlScreen, ARowShortensOnlyAnAddressWiderThanItsLabel) {
  const std::string wide = "http://127.0.0.1:8080/" + std::string(60, 'w') + "/clip.mp4";
  const std::string narrow = "http://h/a.mp4";
  screen.playByURL(wide);
  type_and_return("HTTP://h/a.mp4");
  EXPECT_EQ(narrow, g_player.path);
  EXPECT_EQ(wide + "|defaultMovieName|True\n" + narrow + "|defaultMovieName|True\n", history_file());
  const std::vector<std::string> want{narrow, wide.substr(0, 15) + "......" + wide.substr(wide.size() - 15)};
  EXPECT_EQ(want, shown_rows());
}

TEST_F(UrlScreen, FieldPromptLeftViewMaskAndReturnWhileEmpty) {
  SearchTextField *f = screen.urlField();
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(URL_FIELD_TAG, f->tag());
  EXPECT_EQ(HOST_RETURN_KEY_GO, f->returnKeyType());
  EXPECT_EQ(HOST_KEYBOARD_URL, f->keyboardType());
  EXPECT_EQ(0, f->borderStyle());
  EXPECT_EQ("输入视频URL地址", f->shownLabel()->text());
  HOST_RECTF r{};
  host_view_frame_f(f->shownLabel()->view(), &r);
  EXPECT_EQ(18.0f, r.x);
  EXPECT_EQ(2.0f, r.y);
  EXPECT_EQ(300.0f - 15, r.width);
  EXPECT_EQ(27.0f - 3, r.height);
  ASSERT_NE(nullptr, f->leftView());
  host_view_frame_f(f->leftView()->view(), &r);
  EXPECT_EQ(0.0f, r.x);
  EXPECT_EQ(6.0f, r.y);
  EXPECT_EQ(15.0f, r.width);

  int32 notices = 0;
  host_nc_add_observer(&notices, [](void *o, const HOST_NOTE *) { ++*static_cast<int32 *>(o); },
                       HOST_TEXT_DID_CHANGE_NOTIFICATION, f);
  EXPECT_EQ(0.0f, host_view_alpha(screen.topMaskVIew()->view()));
  float x = 0, y = 0;
  host_view_origin_in_root(f->view(), &x, &y);
  ASSERT_EQ(SUCCESS, host_touch_tap(x + 100, y + 10));
  EXPECT_FLOAT_EQ(0.6f, host_view_alpha(screen.topMaskVIew()->view()));
  ASSERT_EQ(SUCCESS, host_key_press(HOST_KEY_RETURN));
  EXPECT_TRUE(f->isEditing()) << "Return is off while the field is empty";
  EXPECT_EQ(0, g_player.activations);
  f->setText("program");
  EXPECT_EQ(0, notices) << "program text tells nothing";
  f->setText("");
  host_key_type("a");
  host_key_type("好");
  host_key_press(HOST_KEY_BACKSPACE);
  EXPECT_EQ(3, notices) << "one notice per user edit";
  EXPECT_EQ("a", f->shownLabel()->text());
  // A tap on the mask ends the editing.
  host_view_origin_in_root(screen.topMaskVIew()->view(), &x, &y);
  ASSERT_EQ(SUCCESS, host_touch_tap(x + 160, y + 200));
  EXPECT_FALSE(f->isEditing());
  EXPECT_EQ(0.0f, host_view_alpha(screen.topMaskVIew()->view()));
  EXPECT_EQ(0, g_player.activations);
  host_nc_remove_observer(&notices, nullptr, nullptr);
}

TEST_F(UrlScreen, HistoryKeepsOneEntryPerAddressNewestFirstAndAtMostTwenty) {
  for (int32 i = 0; i < 21; ++i) screen.playByURL("http://h/" + std::to_string(i));
  std::vector<std::string> want;
  for (int32 i = 20; i >= 1; --i) want.push_back("http://h/" + std::to_string(i));
  EXPECT_EQ(want, screen.urlHistoryItems());
  EXPECT_EQ(want, shown_rows());
  std::string file = history_file();
  EXPECT_EQ(20, std::count(file.begin(), file.end(), '\n'));
  EXPECT_EQ(std::string::npos, file.find("http://h/0|"));
  screen.playByURL("http://h/5");
  EXPECT_EQ("http://h/5", screen.urlHistoryItems().front());
  EXPECT_EQ(20u, screen.urlHistoryItems().size());
  file = history_file();
  EXPECT_EQ(20, std::count(file.begin(), file.end(), '\n'));
  // A history row plays its address.
  tap_row(screen.tableView(), 0, 3);
  EXPECT_EQ(screen.urlHistoryItems().front(), g_player.path);
}

TEST(UrlText, ShorteningCountsCharactersAndHidesPasswords) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"http://a.b/c.mp4xy", "http://a.b/c.mp4xy"},                         // 18: whole
      {"http://a.b/c.mp4xyz", "http://a.b/c.mp......://a.b/c.mp4xyz"},       // 19: 15 + 15 (36 in all)
      {"", ""},
      {"好好好好好好好好好好好好好好好好好好", "好好好好好好好好好好好好好好好好好好"},  // 18 wide characters
      {"好好好好好好好好好好好好好好好好好好x", "好好好好好好好好好好好好好好好......好好好好好好好好好好好好好好x"},
      {"http://user:secret@127.0.0.1/a.mp4", "http://user:***......127.0.0.1/a.mp4"},
      {"ftp://u:p@h", "ftp://u:***@h"},
      {"http://user@host/a", "http://user@host/a"},                         // no password
      {"h://h/?u:p@q", "h://h/?u:p@q"},                                     // '@' past the host
  };
  for (const Case &c : cases) EXPECT_EQ(c.want, URLTableViewController::makeLongTextReadble(c.in)) << c.in;
  const std::string huge(10000, 'a');
  EXPECT_EQ(std::string(15, 'a') + "......" + std::string(15, 'a'), URLTableViewController::makeLongTextReadble(huge));
}

TEST_F(UrlScreen, APasswordNeverShowsButThePlayAndTheFileKeepIt) {
  const std::string url = "http://user:secret@127.0.0.1/a.mp4";
  type_and_return(url);
  ASSERT_EQ(1u, shown_rows().size());
  EXPECT_EQ(std::string::npos, shown_rows()[0].find("secret"));
  EXPECT_EQ(url, g_player.path);
  EXPECT_NE(std::string::npos, history_file().find(url));
}

TEST_F(UrlScreen, SwipeDeletesRewritingTheFileUnlessItCannotBeWritten) {
  for (const char *u : {"http://h/a", "http://h/b", "http://h/c"}) screen.playByURL(u);
  HostTableView *t = screen.tableView();
  const int32 refused = HostTableView::refusedUpdates();
  auto swipe_and_confirm = [&](int32 row) {
    host_scroll_view_set_content_offset(t->view(), 0, 0);
    const HOST_RECTF r = t->rectForRowAtIndexPath(HOST_INDEX_PATH{0, row});
    float x = 0, y = 0;
    host_view_origin_in_root(t->view(), &x, &y);
    const float cy = y + r.y + r.height / 2;
    // Held past the table's wait for a scroll, then sideways.
    const HOST_TOUCH_POINT path[] = {{1, x + 250, cy, 0}, {1, x + 248, cy, 200}, {1, x + 200, cy, 220}, {1, x + 120, cy, 240}};
    ASSERT_EQ(SUCCESS, host_touch_drag(path, 4));
    HostButton *del = t->deleteConfirmationButton();
    ASSERT_NE(nullptr, del);
    EXPECT_EQ("删除", del->titleLabel()->text());
    float bx = 0, by = 0;
    host_view_origin_in_root(del->view(), &bx, &by);
    ASSERT_EQ(SUCCESS, host_touch_tap(bx + 10, by + 10));
  };
  swipe_and_confirm(2);  // "b"
  EXPECT_EQ((std::vector<std::string>{"http://h/c", "http://h/a"}), screen.urlHistoryItems());
  EXPECT_EQ(std::string::npos, history_file().find("http://h/b"));
  EXPECT_EQ(3, t->numberOfRowsInSection(0));
  EXPECT_EQ(0, g_player.activations - 3) << "no play from the swipe";
  // A swipe shown, then a tap elsewhere: the button hides, nothing is deleted or played.
  {
    const HOST_RECTF r = t->rectForRowAtIndexPath(HOST_INDEX_PATH{0, 1});
    float x = 0, y = 0;
    host_view_origin_in_root(t->view(), &x, &y);
    const float cy = y + r.y + r.height / 2;
    // Held past the table's wait for a scroll, then sideways.
    const HOST_TOUCH_POINT path[] = {{1, x + 250, cy, 0}, {1, x + 248, cy, 200}, {1, x + 200, cy, 220}, {1, x + 120, cy, 240}};
    ASSERT_EQ(SUCCESS, host_touch_drag(path, 4));
    ASSERT_NE(nullptr, t->deleteConfirmationButton());
    tap_row(t, 0, 2);
    EXPECT_EQ(nullptr, t->deleteConfirmationButton());
    EXPECT_EQ(3, g_player.activations);
  }
  // Caches below a regular file: nothing can be written, the row stays.
  const std::string caches = fs::path(user_property_list_path(USER_URL_HISTORY_FILE)).parent_path();
  const std::string moved = caches + ".away";
  fs::rename(caches, moved);
  app.home.write(fs::path(caches).lexically_relative(app.home.path()).string(), "a file");
  ASSERT_FALSE(UserPropertyList::removeURLHistoryItem("http://h/a", USER_URL_HISTORY_FILE));
  swipe_and_confirm(1);
  EXPECT_EQ(2u, screen.urlHistoryItems().size());
  EXPECT_EQ(3, t->numberOfRowsInSection(0));
  screen.clearAllURLHistory();
  EXPECT_EQ(2u, screen.urlHistoryItems().size()) << "a clear that cannot write keeps the list";
  fs::remove(caches);
  fs::rename(moved, caches);
  EXPECT_EQ(refused, HostTableView::refusedUpdates()) << "no refused update block";
}

TEST_F(UrlScreen, ClearAllOnAnEmptyHistoryWritesAnEmptyDictionary) {
  ASSERT_NE(nullptr, screen.clearAllButton()) << "on 5.0 and later the bar carries it";
  EXPECT_EQ(nav->navigationBar(), host_view_superview(screen.clearAllButton()->view()));
  float x = 0, y = 0;
  host_view_origin_in_root(screen.clearAllButton()->view(), &x, &y);
  ASSERT_EQ(SUCCESS, host_touch_tap(x + 20, y + 15));
  std::string out;
  ASSERT_TRUE(run_python("import plistlib, sys\nprint(plistlib.load(open(sys.stdin.readline().strip(), 'rb')))\n",
                         user_property_list_path(USER_URL_HISTORY_FILE) + "\n", &out));
  EXPECT_EQ("{}\n", out);
  EXPECT_EQ(1, screen.tableView()->numberOfRowsInSection(0)) << "only the field";
  screen.playByURL("http://h/x");
  ASSERT_EQ(SUCCESS, host_touch_tap(x + 20, y + 15));
  EXPECT_TRUE(screen.urlHistoryItems().empty());
  EXPECT_EQ(1, screen.tableView()->numberOfRowsInSection(0));
}

TEST_F(UrlScreen, AHundredStoredEntriesAllShowAndTheNextPlayTrimsOne) {
  std::string script = "import plistlib, sys, datetime\nd = {}\n"
                       "for i in range(100):\n"
                       "    d['http://h/%03d' % i] = {'Date': datetime.datetime(2020, 1, 1) + datetime.timedelta(seconds=i),"
                       " 'MovieName': 'defaultMovieName'}\n"
                       "plistlib.dump(d, open(sys.stdin.readline().strip(), 'wb'))\n";
  std::string out;
  ASSERT_TRUE(run_python(script, user_property_list_path(USER_URL_HISTORY_FILE) + "\n", &out)) << out;
  URLTableViewController fresh;
  ASSERT_NE(nullptr, fresh.view());
  ASSERT_EQ(100u, fresh.urlHistoryItems().size());
  EXPECT_EQ("http://h/099", fresh.urlHistoryItems().front());
  EXPECT_EQ("http://h/000", fresh.urlHistoryItems().back());
  fresh.playByURL("http://h/new");
  EXPECT_EQ(100u, fresh.urlHistoryItems().size()) << "one entry goes per reload";
  EXPECT_EQ("http://h/001", fresh.urlHistoryItems().back());
}

}  // namespace
