// The settings tab in the launched application: each screen shows what python's plistlib wrote,
// a tap on the touch driver writes its key, the list order reaches the local list at once, and the
// shared restyling leaves every row label black, bold 18, at x = 10.
#include "app/screens/setting_screens.h"

#include <gtest/gtest.h>

#include <string>

#include "app/screens/file_list_view_controller.h"
#include "app/screens/font_setting_view_controller.h"
#include "app/screens/orvel_utility.h"
#include "app/screens/root_view_controller.h"
#include "app/data/user_property_list.h"
#include "support/app_support.h"
#include "screen_support.h"
#include "host/ui/window/host_display.h"
#include "host/ui/views/host_scroll_view.h"
#include "host/ui/window/host_touch.h"
#include "support/python_ref.h"

namespace {

using lumeo_test::first_label;
using lumeo_test::plist_get;
using lumeo_test::plist_set;
using lumeo_test::row_text;
using lumeo_test::tap_row;

// Collects the rows of section 0 that carry a check mark, in rising order. A row for which the
// table gives no cell is skipped, so it reads as unchecked.
std::vector<int32> checked_rows(HostTableView *table, int32 rows) {
  std::vector<int32> out;
  for (int32 r = 0; r < rows; ++r) {
    HostTableViewCell *c = table->cellForRowAtIndexPath(HOST_INDEX_PATH{0, r});
    if (c != nullptr && c->accessoryType() == HOST_CELL_ACCESSORY_CHECKMARK) out.push_back(r);
  }
  return out;
}

// Launches the application over two files whose name and size orders differ, then mounts a
// settings screen of its own in a separate window. The tests reach the running application through
// root_view_controller() and the settings screens through nav.
class SettingScreens : public ::testing::Test {
 protected:
  // The files are written before the launch so that they are there for the list's first scan. The
  // mount comes after it because mount() makes its window key, and taps have to land there and not
  // in the application's own window.
  void SetUp() override {
    // By name a.mp4 leads, by size b.mp4.
    app.home.write("Documents/a.mp4", std::string(9, 'x'));
    app.home.write("Documents/b.mp4", std::string(4, 'x'));
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    ASSERT_NE(nullptr, root_view_controller());
    nav = window.mount(&settings);
  }
  // The stack holds a plain pointer to the settings member, so it goes first, while settings and
  // window still exist.
  void TearDown() override { nav.reset(); }
  // The table of whichever settings screen is on top, looked up afresh at each call because taps
  // push and pop screens. Gives nullptr when the top screen is not a
  // SettingRootTableViewController.
  HostTableView *top_table() {
    auto *s = dynamic_cast<SettingRootTableViewController *>(nav->topViewController());
    return s != nullptr ? s->tableView() : nullptr;
  }

  // 640 x 960 pixels at scale 2 is the 320 x 480 points of the test window. Members are destroyed
  // in reverse order, so the application outlives the window, the screens and the stack.
  lumeo_test::AppScope app{640, 960};
  lumeo_test::ScreenWindow window;
  SettintTableViewController settings;
  std::unique_ptr<HostNavigationController> nav;
};

TEST_F(SettingScreens, RootRowsHeadersAndTheVersionRow) {
  HostTableView *t = settings.tableView();
  EXPECT_EQ("设置", nav->titleLabel()->text());
  EXPECT_EQ(2, t->numberOfSections());
  const char *rows[2][4] = {{"播放模式", "文件排序", "字幕设置", "手势操作"},
                            {nullptr, "功能介绍", "关于LumeoPlayer", "用户协议"}};
  for (int32 s = 0; s < 2; ++s)
    for (int32 r = 1; r < 4; ++r) {
      // Scrolled to first so that the table has a cell to give: row_text answers "<no cell>" for a
      // row without one, and the comparison would fail on that.
      t->scrollToRowAtIndexPath(HOST_INDEX_PATH{s, r});
      EXPECT_EQ(rows[s][r], row_text(t, s, r)) << s << "," << r;
    }
  t->scrollToRowAtIndexPath(HOST_INDEX_PATH{1, 0});
  // Caption and number share a single label, set apart by 33 spaces, so the number of spaces is
  // part of the expected text.
  EXPECT_EQ(std::string("版本号") + std::string(33, ' ') + "1.2.1.26", row_text(t, 1, 0));
  // ...and fits its restyled label, bold 18 across 300 points: the version is drawn whole.
  HostLabel *version = first_label(t->cellForRowAtIndexPath(HOST_INDEX_PATH{1, 0})->contentView());
  ASSERT_NE(nullptr, version);
  HOST_RECTF vf{};
  host_view_frame_f(version->view(), &vf);
  EXPECT_EQ(300.0f, vf.width);
  EXPECT_LE(host_font_text_width(version->font(), version->text()), vf.width);
  HostLabel *h0 = first_label(t->headerViewForSection(0));
  ASSERT_NE(nullptr, h0);
  EXPECT_EQ("播放器设置", h0->text());
  EXPECT_EQ(41.0f, t->rectForHeaderInSection(1).height);
  EXPECT_EQ(50.0f, t->rectForRowAtIndexPath(HOST_INDEX_PATH{1, 2}).height);
  // The bundle's background, its @2x twin on this scale-2 screen.
  auto *bg = dynamic_cast<HostImageView *>(HostControl::ofView(t->backgroundView()));
  ASSERT_NE(nullptr, bg);
  // The path proves which file was loaded, and the pixel width below proves that it decoded: 640
  // pixels cover the 320 points of the screen.
  EXPECT_EQ(OrvelUtility::getImagePath("SettingBg@2x.png", "setting"), bg->loadedPath());
  ASSERT_NE(nullptr, bg->image());
  EXPECT_EQ(640, bg->image()->width);
}

TEST_F(SettingScreens, RestyledRowLabelsEndBlackBold18AtX10) {
  // The version row's label is first set to (40, 4, 150, 37); the container rows hold it deeper.
  for (int32 screen = 0; screen < 2; ++screen) {
    // The second round runs on the play mode screen, which this tap pushes; top_table() then
    // returns its table instead of the root's.
    if (screen == 1) tap_row(settings.tableView(), 0, 0);
    HostTableView *t = top_table();
    ASSERT_NE(nullptr, t);
    const int32 rows = screen == 0 ? 2 : 6;
    for (int32 r = 0; r < rows; ++r) {
      // On the root, r picks the section and the row stays 0, which gives (0,0) and the version
      // row (1,0). On the play mode screen, r is the row itself, 0 to 5 in section 0.
      const int32 section = screen == 0 ? r : 0;
      const int32 row = screen == 0 ? 0 : r;
      t->scrollToRowAtIndexPath(HOST_INDEX_PATH{section, row});
      HostTableViewCell *cell = t->cellForRowAtIndexPath(HOST_INDEX_PATH{section, row});
      ASSERT_NE(nullptr, cell);
      HostLabel *l = first_label(cell->contentView());
      ASSERT_NE(nullptr, l);
      HOST_RECTF f{};
      host_view_frame_f(l->view(), &f);
      EXPECT_EQ(0xFF000000u, l->textColor());
      EXPECT_EQ(18.0f, l->font().points);
      EXPECT_EQ(HOST_FONT_WEIGHT_BOLD, l->font().weight);
      EXPECT_EQ(10.0f, f.x);
      EXPECT_EQ(300.0f, f.width);
      EXPECT_EQ(50.0f, f.height);
    }
  }
  // An empty argument has no label to restyle and is answered with false.
  EXPECT_FALSE(SettingRootTableViewController::setCellLabelReversly({}));
}

TEST_F(SettingScreens, PushAndPopCarryTheBackTitle) {
  tap_row(settings.tableView(), 0, 1);
  ASSERT_EQ(2, nav->depth());
  EXPECT_NE(nullptr, dynamic_cast<SortedTypeViewController *>(nav->topViewController()));
  EXPECT_EQ("设置", nav->backButton()->titleLabel()->text());
  EXPECT_FALSE(host_view_is_hidden(nav->backButton()->view()));
  // The stack's view starts at y = 20 and its bar is 44 points high, so 20 + 22 is the bar's
  // middle and x = 40 falls on the back button at its left end.
  ASSERT_EQ(SUCCESS, host_touch_tap(40, 20 + 22));
  EXPECT_EQ(1, nav->depth());
  EXPECT_EQ(&settings, nav->topViewController());
  EXPECT_TRUE(host_view_is_hidden(nav->backButton()->view()));
}

// A case for a screen of check-marked rows: root_row opens it, shown lists the rows marked on
// opening, and tap is the row chosen next, whose index must end up under key. The stored text is
// pasted into a python script as it stands, so "3" writes an integer and "None" removes the key.
struct CheckCase {
  const char *name;
  int32 root_row;
  const char *key;
  const char *stored;  // a python value
  std::vector<int32> shown;
  int32 tap;
};

class CheckmarkScreens : public SettingScreens, public ::testing::WithParamInterface<CheckCase> {};

// For PlayModeStored3 the file holds 3, the screen opens with row 3 marked, row 5 is tapped, and
// then row 5 alone is marked and the file reads "5".
TEST_P(CheckmarkScreens, ShowTheStoredRowAndStoreTheTappedOne) {
  const CheckCase &c = GetParam();
  // The key has to be in the file before the tap below, since the screen is expected to show it as
  // soon as it opens.
  plist_set(c.key, c.stored);
  tap_row(settings.tableView(), 0, c.root_row);
  HostTableView *t = top_table();
  ASSERT_NE(nullptr, t);
  const int32 rows = t->numberOfRowsInSection(0);
  // Going down through the rows and back to the top makes the table lay each of them out, so a
  // mark carried over to the wrong row while scrolling would show up as an extra entry.
  for (int32 r = 0; r < rows; ++r) t->scrollToRowAtIndexPath(HOST_INDEX_PATH{0, r});
  t->scrollToRowAtIndexPath(HOST_INDEX_PATH{0, 0});
  EXPECT_EQ(c.shown, checked_rows(t, rows));
  tap_row(t, 0, c.tap);
  // Comparing the whole vector also proves that the earlier mark is gone, not just that the new
  // one is there.
  EXPECT_EQ(std::vector<int32>{c.tap}, checked_rows(t, rows));
  EXPECT_EQ(std::to_string(c.tap), plist_get(c.key));
}

// A missing key and a value past the last row (9 on a screen of six) both open with no row marked,
// and a tap still stores a valid index. The names become part of the test names, so they must be
// unique and hold no spaces or punctuation.
const CheckCase kChecks[] = {
    {"PlayModeStored3", 0, "UIPlayPatternKey", "3", {3}, 5},
    {"PlayModeMissing", 0, "UIPlayPatternKey", "None", {}, 0},
    {"PlayModeOutOfRange", 0, "UIPlayPatternKey", "9", {}, 1},
    {"OrderStored1", 1, "FileListPatternKey", "1", {1}, 0},
    {"OrderMissing", 1, "FileListPatternKey", "None", {}, 2},
};
INSTANTIATE_TEST_SUITE_P(Table, CheckmarkScreens, ::testing::ValuesIn(kChecks),
                         [](const auto &info) { return std::string(info.param.name); });

// The order screen must act on the running application's list, not just on the file: after the
// tap, b.mp4 (4 bytes) leads a.mp4 (9 bytes) without a rescan or a relaunch. The second round
// starts from search results, which the new order has to replace as well.
TEST_F(SettingScreens, BySizeReordersTheListAtOnceAlsoFromSearch) {
  FileListViewController *list = root_view_controller()->fileListViewController();
  for (const bool searching : {false, true}) {
    list->setSortType(FILE_LIST_SORT_ALPHA);
    if (searching) list->textFieldDidChanged("a");
    ASSERT_EQ(searching ? FILE_LIST_SORT_SEARCH : FILE_LIST_SORT_ALPHA, list->sortType());
    // The search starts from the name order and its results keep it, so a.mp4 leads in both rounds
    // and the later change to b.mp4 can come from the tap alone.
    ASSERT_STREQ("a.mp4", get_file_list_item_name_by_index(0));
    tap_row(settings.tableView(), 0, 1);
    tap_row(top_table(), 0, 2);
    EXPECT_EQ(FILE_LIST_SORT_SIZE, list->sortType()) << searching;
    EXPECT_STREQ("b.mp4", get_file_list_item_name_by_index(0)) << searching;
    EXPECT_EQ("2", plist_get("FileListPatternKey"));
    // Ends the search and returns to the settings root. tap_row works by window coordinates, so in
    // the next round its first tap would hit the order screen if that were still on top.
    list->textFieldDidChanged("");
    nav->popViewControllerAnimated(FALSE);
  }
}

// A case for a switch screen: row is the switch on it, stored is a python value as in CheckCase,
// and shown_on is the state expected on first opening.
struct SwitchCase {
  const char *name;
  int32 menu_row;     // root row; 2 goes on to the subtitle menu's row 4
  int32 row;
  const char *key;
  const char *stored;
  bool shown_on;
};

class SwitchScreens : public SettingScreens, public ::testing::WithParamInterface<SwitchCase> {};

// Two rounds, each on a newly opened screen, so the second proves that the flip was read back from
// the file. With "7" stored, the switch opens on, the tap stores "0", it reopens off, and the next
// tap stores "1".
TEST_P(SwitchScreens, ShowTheStoredStateAndStoreEachFlip) {
  const SwitchCase &c = GetParam();
  plist_set(c.key, c.stored);
  for (int32 round = 0; round < 2; ++round) {
    tap_row(settings.tableView(), 0, c.menu_row);
    if (c.menu_row == 2) tap_row(top_table(), 0, 4);
    auto *screen = dynamic_cast<SettingSwitchListController *>(nav->topViewController());
    ASSERT_NE(nullptr, screen);
    EXPECT_EQ(HOST_SEPARATOR_NONE, screen->tableView()->separatorStyle());
    HostSwitch *sw = screen->switchAt(c.row);
    ASSERT_NE(nullptr, sw);
    // The state expected before this round's tap. The tap reverses it, which is why an expected on
    // is followed by a stored "0" below.
    const bool want = round == 0 ? c.shown_on : !c.shown_on;
    EXPECT_EQ(want, sw->isOn() == TRUE) << "round " << round;
    float x = 0, y = 0;
    host_view_origin_in_root(sw->view(), &x, &y);
    ASSERT_EQ(SUCCESS, host_touch_tap(x + 40, y + 15));
    EXPECT_EQ(want ? "0" : "1", plist_get(c.key));
    while (nav->depth() > 1) nav->popViewControllerAnimated(FALSE);
  }
}

// A missing gesture key counts as on, and so does a stored value other than 0 or 1, such as the 7
// for local subtitles.
const SwitchCase kSwitches[] = {
    {"GestureOn", 3, 0, "PlayerMultitouchSupportKey", "1", true},
    {"GestureMissingIsOn", 3, 0, "PlayerMultitouchSupportKey", "None", true},
    {"GestureOff", 3, 0, "PlayerMultitouchSupportKey", "0", false},
    {"LocalSubtitlesOther", 2, 0, "SubTitleLoadThroughLocalKey", "7", true},
    {"NetworkSubtitlesOff", 2, 1, "SubTitleLoadThroughNetworkKey", "0", false},
};
INSTANTIATE_TEST_SUITE_P(Table, SwitchScreens, ::testing::ValuesIn(kSwitches),
                         [](const auto &info) { return std::string(info.param.name); });

// Every screen a row pushes names itself in the bar (its own title where it has one, else the
// row's text) and shows a back button named by the screen below it.
TEST_F(SettingScreens, PushedScreensShowTheirTitleAndTheWayBack) {
  // With menu_row at -1 the root row's own screen is checked. Otherwise the root row opens the
  // subtitle menu and menu_row is tapped there, so the back button must carry the menu's title,
  // not the root's.
  const struct {
    int32 section, row;  // of the settings root; -1 for the subtitle menu's row
    int32 menu_row;
    const char *title, *back;
  } cases[] = {
      {0, 0, -1, "播放模式", "设置"},         {0, 1, -1, "文件排序", "设置"},
      {0, 2, -1, "字幕设置", "设置"},         {0, 3, -1, "手势操作", "设置"},
      {1, 2, -1, "关于LumeoPlayer", "设置"},  {1, 3, -1, "用户协议", "设置"},
      {0, 2, 0, "字体大小", "字幕设置"},     {0, 2, 1, "字体选择", "字幕设置"},
      {0, 2, 2, "字体颜色", "字幕设置"},     {0, 2, 3, "显示位置", "字幕设置"},
      {0, 2, 4, "自动加载", "字幕设置"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.title);
    tap_row(settings.tableView(), c.section, c.row);
    if (c.menu_row >= 0) {
      auto *menu = dynamic_cast<PlayerSubTitleSettingViewController *>(nav->topViewController());
      ASSERT_NE(nullptr, menu);
      tap_row(menu->tableView(), 0, c.menu_row);
    }
    // Depth 3 is the settings root, the subtitle menu and the screen opened from it; depth 2 is
    // the root and one screen.
    EXPECT_EQ(c.menu_row >= 0 ? 3 : 2, nav->depth());
    EXPECT_EQ(c.title, nav->titleLabel()->text());
    EXPECT_EQ(c.back, nav->backButton()->titleLabel()->text());
    EXPECT_FALSE(host_view_is_hidden(nav->backButton()->view()));
    while (nav->depth() > 1) nav->popViewControllerAnimated(FALSE);
  }
}

TEST_F(SettingScreens, GestureHintAndTitles) {
  tap_row(settings.tableView(), 0, 3);
  auto *screen = dynamic_cast<MultitouchSettingViewController *>(nav->topViewController());
  ASSERT_NE(nullptr, screen);
  EXPECT_EQ("手势操作", nav->titleLabel()->text());
  EXPECT_EQ("提示：\r\n单指向右划，快进15秒 \r\n单指向左划，快退15秒", screen->hintLabel()->text());
  EXPECT_EQ(4, screen->hintLabel()->numberOfLines());
  EXPECT_EQ(60.0f, screen->tableView()->rectForRowAtIndexPath(HOST_INDEX_PATH{0, 0}).height);
}

TEST_F(SettingScreens, BundleTextsShowAndAMissingFileShowsEmpty) {
  std::string release;
  ASSERT_TRUE(SettintTableViewController::getStringFromFile("release.txt", &release));
  EXPECT_FALSE(release.empty());
  tap_row(settings.tableView(), 1, 2);
  auto *note = dynamic_cast<ReleaseNoteViewController *>(nav->topViewController());
  ASSERT_NE(nullptr, note);
  EXPECT_EQ("release.txt", note->contentFilePath());
  EXPECT_EQ(release, note->textView()->text());
  EXPECT_EQ(16.0f, note->textView()->font().points);
  nav->popViewControllerAnimated(FALSE);
  tap_row(settings.tableView(), 1, 3);
  note = dynamic_cast<ReleaseNoteViewController *>(nav->topViewController());
  ASSERT_NE(nullptr, note);
  EXPECT_EQ("agreement.txt", note->contentFilePath());
  EXPECT_FALSE(note->textView()->text().empty());

  // Built directly, since no row leads to a missing file. The screen must still come up, with
  // empty text, when its file cannot be read.
  ReleaseNoteViewController missing("no-such-file.txt");
  ASSERT_NE(nullptr, missing.view());
  EXPECT_EQ("", missing.textView()->text());
  // The null output also shows that a failed read returns false without writing a result.
  EXPECT_FALSE(SettintTableViewController::getStringFromFile("no-such-file.txt", nullptr));
}

TEST_F(SettingScreens, SubtitlePositionLabelLiesAtYMinusSize) {
  struct Case {
    const char *y, *size;
    float want_y, want_h;
  } cases[] = {{"220", "30", 190, 30}, {"280", "15", 265, 15}, {"100", "50", 50, 50}};
  // The label's top is the stored position less the font size, and its height is the font size, so
  // its bottom edge lies on the stored position: 220 with size 30 gives 190 to 220.
  for (const Case &c : cases) {
    plist_set("UISubtitleYPositionKey", c.y);
    plist_set("UIFontSizeKey", c.size);
    // A new screen each round, made after both keys are written, so that none keeps the previous
    // round's values.
    SubtitlePositionViewController screen;
    ASSERT_NE(nullptr, screen.view());
    HOST_RECTF f{};
    host_view_frame_f(screen.subtitleLabel()->view(), &f);
    EXPECT_EQ(0.0f, f.x);
    EXPECT_EQ(c.want_y, f.y);
    EXPECT_EQ(320.0f, f.width);
    EXPECT_EQ(c.want_h, f.height);
    EXPECT_EQ("字幕位置", screen.subtitleLabel()->text());
    EXPECT_EQ(280.0f, screen.tableView()->rectForRowAtIndexPath(HOST_INDEX_PATH{0, 0}).height);
  }
}

TEST_F(SettingScreens, UnusedMembersAsWritten) {
  EXPECT_FALSE(settings.cacheConfirmButton()->isSelected());
  // Each call flips the button's selected state, so two calls bring it back to where it began.
  settings.confirmCleanCache();
  EXPECT_TRUE(settings.cacheConfirmButton()->isSelected());
  settings.confirmCleanCache();
  EXPECT_FALSE(settings.cacheConfirmButton()->isSelected());
  // With a second screen pushed, a depth that stays at 2 shows that neither the calls below nor
  // the alert's button pops the stack.
  tap_row(settings.tableView(), 0, 0);
  auto *pattern = nav->topViewController();
  (void)pattern;
  ASSERT_EQ(2, nav->depth());
  settings.switchStatue();
  settings.logOut();
  ASSERT_NE(nullptr, settings.logoutAlert());
  EXPECT_EQ("消息", settings.logoutAlert()->title());
  EXPECT_EQ("确认注销？", settings.logoutAlert()->message());
  ASSERT_EQ(2, settings.logoutAlert()->numberOfButtons());
  EXPECT_EQ("确定", settings.logoutAlert()->buttonAt(1)->titleLabel()->text());
  float x = 0, y = 0;
  host_view_origin_in_root(settings.logoutAlert()->buttonAt(1)->view(), &x, &y);
  ASSERT_EQ(SUCCESS, host_touch_tap(x + 5, y + 5));
  EXPECT_EQ(nullptr, settings.logoutAlert()) << "whichever button, the alert is forgotten";
  EXPECT_EQ(2, nav->depth()) << "and nothing else happens";
  EXPECT_TRUE(settings.shouldAutorotateToInterfaceOrientation(3));
}

// Font screen.

// Rows of the label's backing store holding ink, and the inked pixels.
struct Ink {
  int32 rows = 0;
  int32 pixels = 0;
};

// The label is marked for drawing and a display pass is run first; otherwise the backing store
// could still hold the look from before the last font change. A label without a store gives zero
// for both counts.
Ink ink_of(HostLabel *label) {
  host_view_set_needs_display(label->view(), nullptr);
  host_display_pass(nullptr);
  Ink ink;
  const SD_BITMAP *b = host_view_backing_store(label->view());
  if (b == nullptr) return ink;
  int32 first = -1, last = -1;
  // Byte 3 of each four-byte pixel must exceed 0x80, so faint pixels at the edges of the strokes
  // do not count. Rows are addressed by pitch, which may be wider than width * 4.
  for (int32 y = 0; y < b->height; ++y)
    for (int32 x = 0; x < b->width; ++x)
      if (b->pixels[y * b->pitch + x * 4 + 3] > 0x80) {
        ++ink.pixels;
        if (first < 0) first = y;
        last = y;
      }
  // The span from the first inked row to the last, both included, so blank rows between strokes
  // count too. Ink on a single row gives 1, and no ink leaves first at -1 and gives 0.
  ink.rows = first < 0 ? 0 : last - first + 1;
  return ink;
}

class FontScreen : public SettingScreens {
 protected:
  // Returns to the settings root, then goes through the subtitle menu to the font screen of the
  // given type; the type doubles as the menu row to tap. The screen opened before is popped here,
  // so callers must replace the pointer they held.
  FontSettingViewController *open(int32 type) {
    while (nav->depth() > 1) nav->popViewControllerAnimated(FALSE);
    tap_row(settings.tableView(), 0, 2);
    tap_row(top_table(), 0, type);
    auto *screen = dynamic_cast<FontSettingViewController *>(nav->topViewController());
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // Callers check for null themselves before using the screen.
    EXPECT_NE(nullptr, screen);
    return screen;
  }
  // Goes through the touch driver rather than calling the button's action, so the button must also
  // be in place and on top at that point.
  void press(HostButton *button) {
    float x = 0, y = 0;
    host_view_origin_in_root(button->view(), &x, &y);
    ASSERT_EQ(SUCCESS, host_touch_tap(x + 60, y + 20));
  }
};

// The positions ending in _v are in the preview's own units, while stored and after_stored are in
// the units of the settings file. reopen_v is what the stored result converts back to.
struct PositionCase {
  const char *name;
  const char *stored;
  int32 open_v;
  bool down;
  int32 after_v;
  const char *after_stored;
  int32 reopen_v;
};

class FontPosition : public FontScreen, public ::testing::WithParamInterface<PositionCase> {};

// For DefaultUp, 220 opens at 145, one press up gives 144, that is stored as 218, and 218 opens at
// 143.
TEST_P(FontPosition, ButtonsMoveThePreviewAndStoreTheConvertedPosition) {
  const PositionCase &c = GetParam();
  plist_set("UIFontSizeKey", "30");
  plist_set("UISubtitleYPositionKey", c.stored);
  FontSettingViewController *screen = open(FONT_VIEW_POSITION);
  ASSERT_NE(nullptr, screen);
  EXPECT_EQ(c.open_v, screen->currentViewPosision());
  HOST_RECTF f{};
  host_view_frame_f(screen->fontLabel()->view(), &f);
  EXPECT_EQ(static_cast<float>(c.open_v - 60), f.y);
  press(c.down ? screen->downButton() : screen->upButton());
  EXPECT_EQ(c.after_v, screen->currentViewPosision());
  EXPECT_EQ(c.after_stored, plist_get("UISubtitleYPositionKey"));
  host_view_frame_f(screen->fontLabel()->view(), &f);
  EXPECT_EQ(static_cast<float>(c.after_v - 60), f.y);
  EXPECT_EQ(25.0f, f.x);
  // The reopened screen starts from the stored number and not from the preview position the last
  // one had, so it shows the result of converting there and back.
  screen = open(FONT_VIEW_POSITION);
  ASSERT_NE(nullptr, screen);
  EXPECT_EQ(c.reopen_v, screen->currentViewPosision()) << "both conversions apply each round";
}

// At either end the press leaves the position as it is but still stores it: 179 at the bottom is
// written as 279 although 280 was there before.
const PositionCase kPositions[] = {
    {"DefaultDown", "220", 145, true, 146, "221", 145},
    {"DefaultUp", "220", 145, false, 144, "218", 143},
    {"DownAtTheBottom", "280", 179, true, 179, "279", 178},  // drifts down as written
    {"UpAtTheTop", "180", 122, false, 122, "179", 121},
};
INSTANTIATE_TEST_SUITE_P(Table, FontPosition, ::testing::ValuesIn(kPositions),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FontConversions, SinglePrecisionTruncatedTowardZero) {
  // These pairs fit y * 182 / 320 + 20 with the fraction dropped: 218 gives 143.99 and so 143. The
  // negative one tells truncation from rounding down: -100 gives -36.875, which becomes -36 and
  // not -37.
  const int32 to_view[][2] = {{220, 145}, {221, 145}, {218, 143}, {280, 179}, {180, 122}, {0, 20}, {320, 202}, {-100, -36}};
  for (const auto &c : to_view) EXPECT_EQ(c[1], FontSettingViewController::screenPositionToViewPosition(c[0])) << c[0];
  // The way back fits (v - 20) * 320 / 182, again cut toward zero: 146 gives 221.5 and so 221, and
  // 10 gives -17.6 and so -17.
  const int32 to_screen[][2] = {{146, 221}, {144, 218}, {179, 279}, {122, 179}, {20, 0}, {10, -17}};
  for (const auto &c : to_screen) EXPECT_EQ(c[1], FontSettingViewController::viewPositionToScreenPosition(c[0])) << c[0];
  // Faces run from 0 to 2 and colours from 0 to 6, so 3 and 7 are the first values past the end.
  // Each is refused with false, even with a null output.
  EXPECT_FALSE(FontSettingViewController::getFontFromEnum(3, nullptr));
  EXPECT_FALSE(FontSettingViewController::getFontFromEnum(-1, nullptr));
  EXPECT_FALSE(FontSettingViewController::getColorFromEnum(7, nullptr));
}

TEST_F(FontScreen, SliderDragsGiveClampedValuesAndStoreTheWholePart) {
  plist_set("UIFontSizeKey", "30");
  FontSettingViewController *screen = open(FONT_VIEW_SIZE);
  ASSERT_NE(nullptr, screen);
  HostSlider *slider = screen->slider();
  EXPECT_EQ(30.0f, slider->value());
  EXPECT_EQ(30.0f, screen->fontLabel()->font().points);
  std::vector<float> seen;
  auto keep = slider->onValueChanged;
  // Wraps the screen's own handler instead of replacing it: without the call to keep, the preview
  // and the settings file would no longer follow the drag.
  slider->onValueChanged = [&seen, keep](HostSlider *s) {
    seen.push_back(s->value());
    keep(s);
  };
  float x = 0, y = 0;
  host_view_origin_in_root(slider->view(), &x, &y);
  // The third point lies past the slider's right end and the fourth before its left end, which is
  // why seen[2] must be 50 and seen[3] 15. The last point comes back inside, so the final value is
  // an ordinary one.
  const HOST_TOUCH_POINT path[] = {{1, x + 150, y + 40, 0}, {1, x + 200, y + 40, 16}, {1, x + 400, y + 40, 32},
                                   {1, x - 50, y + 40, 48}, {1, x + 30, y + 40, 64}};
  ASSERT_EQ(SUCCESS, host_touch_drag(path, 5));
  // ASSERT, because seen[2] and seen[3] are read below and would be out of bounds with fewer
  // reports.
  ASSERT_GE(seen.size(), 4u) << "every move tells";
  for (float v : seen) {
    EXPECT_GE(v, 15.0f);
    EXPECT_LE(v, 50.0f);
  }
  EXPECT_EQ(50.0f, seen[2]);
  EXPECT_EQ(15.0f, seen[3]);
  EXPECT_EQ(std::to_string(static_cast<int32>(slider->value())), plist_get("UIFontSizeKey"));

  // changeSize is called directly, so the check does not depend on whether setValue reports a
  // change. The ink is measured at once, before the label takes the next size.
  const Ink at30 = [&] {
    slider->setValue(30.0f, FALSE);
    screen->changeSize(slider);
    return ink_of(screen->fontLabel());
  }();
  slider->setValue(37.6f, TRUE);
  screen->changeSize(slider);
  // The preview uses the exact 37.6, while the file gets the whole part, 37.
  EXPECT_EQ(37.6f, screen->fontLabel()->font().points);
  EXPECT_EQ("37", plist_get("UIFontSizeKey"));
  const Ink at37 = ink_of(screen->fontLabel());
  ASSERT_GT(at30.rows, 0) << "the preview draws";
  EXPECT_GT(at37.rows, at30.rows) << "bigger text inks taller";
}

TEST_F(FontScreen, FacePickerDragSelectsTheNearestRowOnce) {
  plist_set("UIFontTypeKey", "0");
  FontSettingViewController *screen = open(FONT_VIEW_FACE);
  ASSERT_NE(nullptr, screen);
  HostPickerView *picker = screen->picker();
  EXPECT_EQ(0, picker->selectedRowInComponent(0));
  EXPECT_EQ(3, picker->numberOfRows());
  EXPECT_EQ("粗体", dynamic_cast<HostLabel *>(picker->viewForRow(1))->text());
  // Measured before the drag, while the regular face is still shown, as the base for the bold
  // comparison.
  const Ink regular = ink_of(screen->fontLabel());
  float x = 0, y = 0;
  host_view_origin_in_root(picker->view(), &x, &y);
  // Up by 1.3 rows: the nearest row is 1.
  const float cy = y + picker->centreY();
  // The finger moves up 65 points, 1.3 rows of 50, and the picker settles on row 1. The stored
  // key, the weight and the ink below must all follow from that one selection.
  const HOST_TOUCH_POINT path[] = {{1, x + 160, cy, 0}, {1, x + 160, cy - 30, 16}, {1, x + 160, cy - 65, 32}};
  ASSERT_EQ(SUCCESS, host_touch_drag(path, 3));
  EXPECT_EQ(1, picker->selectedRowInComponent(0));
  EXPECT_EQ("1", plist_get("UIFontTypeKey"));
  EXPECT_EQ(HOST_FONT_WEIGHT_BOLD, screen->fontLabel()->font().weight);
  EXPECT_EQ(30.0f, screen->fontLabel()->font().points);
  const Ink bold = ink_of(screen->fontLabel());
  EXPECT_GT(bold.pixels, regular.pixels) << "bold inks more";
  // Past the last row: the last one.
  const HOST_TOUCH_POINT far[] = {{1, x + 160, cy, 0}, {1, x + 160, cy - 400, 16}};
  // From row 1, 400 points would be eight rows further, but the picker has three rows, so it stops
  // at index 2, the italic face.
  ASSERT_EQ(SUCCESS, host_touch_drag(far, 2));
  EXPECT_EQ(2, picker->selectedRowInComponent(0));
  EXPECT_EQ("2", plist_get("UIFontTypeKey"));
  EXPECT_TRUE(screen->fontLabel()->font().italic);
}

TEST_F(FontScreen, ColourRowsShowTheirColoursAndAStoredColourTintsThePreview) {
  plist_set("UIFontColorKey", "3");
  FontSettingViewController *screen = open(FONT_VIEW_COLOR);
  ASSERT_NE(nullptr, screen);
  // The colours in row order, alpha in the top byte; a stored key is an index into this order, so
  // the 3 written above means 0xFFFF0000.
  const uint32 want[] = {0xFFFFFFFFu, 0xFF000000u, 0xFF808080u, 0xFFFF0000u, 0xFFFFFF00u, 0xFF0000FFu, 0xFF00FF00u};
  ASSERT_EQ(7, screen->picker()->numberOfRows());
  for (int32 r = 0; r < 7; ++r) EXPECT_EQ(want[r], host_view_background_color(screen->picker()->viewForRow(r)->view())) << r;
  EXPECT_EQ(3, screen->picker()->selectedRowInComponent(0));
  EXPECT_EQ(0xFFFF0000u, screen->fontLabel()->textColor());
  // 9 lies past the last index, 6. The screen must be opened again after the write, since the one
  // already open shows the earlier colour.
  plist_set("UIFontColorKey", "9");
  screen = open(FONT_VIEW_COLOR);
  ASSERT_NE(nullptr, screen);
  EXPECT_EQ(0xFF000000u, screen->fontLabel()->textColor()) << "out of the rows: the default colour";
}

}  // namespace
