// The root view's tabs and the local list's screen in the launched application: the tab skin,
// the bar skin of older systems, letter headers and the index, cells that fill in as the media
// worker answers, typing a search level by level, a swipe that deletes, the no-file hint, the
// WiFi button, the keyboard's one-shot timer and the field's font fitted to its width.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/screens/file_list_view_controller.h"
#include "app/screens/root_view_controller.h"
#include "app/screens/wifi_transport_view_controller.h"
#include "host/core/host_loop.h"
#include "host/core/host_settings.h"
#include "host/ui/window/host_display.h"
#include "graphics/pixels/bitmap.h"
#include "host/ui/views/host_scroll_view.h"
#include "host/ui/views/host_view_dump.h"
#include "platform/device/device_facts.h"
#include "recording_player.h"
#include "screen_support.h"
#include "support/app_support.h"
#include "support/media_maker.h"

namespace {

namespace fs = std::filesystem;
using lumeo_test::first_label;
using lumeo_test::g_player;
using lumeo_test::row_text;
using lumeo_test::tap_row;

// The route check that SetUp installs is a lambda without captures, so it reads this global on
// each call; a test can therefore change the answer after SetUp has run.
bool g_route = true;

class RootListView : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record is a global that outlives a test, so it is emptied here for the activation counts
    // to start from zero.
    g_player = lumeo_test::PlayerRecord{};
    player_calls = lumeo_test::recording_player();
    // Played files end up in g_player instead of the real player. The call table is a member of
    // the fixture, so the pointer stays good until TearDown takes it out.
    ASSERT_EQ(SUCCESS, app_module_scheduler_set_calls(APP_MODULE_PLAYER, &player_calls));
    sd_get_host_facts(&saved_facts);
    // A copy with one entry replaced: the other facts stay the host's own, and saved_facts keeps
    // the full set for TearDown.
    SD_HOST_FACTS f = saved_facts;
    f._has_default_route = [] { return g_route ? 1 : 0; };
    sd_set_host_facts(&f);
    g_route = true;
    // Some tests launch without writing a file, and fs::copy_file does not create directories, so
    // the folder is made here.
    fs::create_directories(app.home.path() + "/Documents");
  }
  void TearDown() override {
    // The application ends first, while the player calls and host facts it ran with are still
    // installed; only then are they put back. The check covers a test whose launch failed.
    if (host_app_is_running()) host_app_terminate();
    app_module_scheduler_set_calls(APP_MODULE_PLAYER, nullptr);
    host_set_system_version(nullptr, TRUE);
    sd_set_host_facts(&saved_facts);
  }
  // Called by each test rather than by SetUp, so that the files, the system version and the route
  // are in place before the application starts.
  void launch() { ASSERT_EQ(SUCCESS, app.launch()) << app.failure; }
  // The one-byte default is enough where only the file's name matters; such a file has no media to
  // read.
  void put(const std::string &name, const std::string &bytes = "x") const { app.home.write("Documents/" + name, bytes); }
  std::string docs() const { return app.home.path() + "/Documents"; }
  static RootViewController *root() { return root_view_controller(); }
  static FileListViewController *list() { return root()->fileListViewController(); }
  static HostTableView *table() { return list()->tableView(); }
  static HostNavigationController *stack(int32 tab) {
    return dynamic_cast<HostNavigationController *>(root()->tabBarController()->viewControllerAt(tab));
  }
  // The texts of section 0's file rows, in order.
  static std::vector<std::string> result_rows() {
    std::vector<std::string> out;
    // Counting starts at 1 because row 0 of section 0 holds the search field.
    for (int32 r = 1; r < table()->numberOfRowsInSection(0); ++r) out.push_back(row_text(table(), 0, r));
    return out;
  }
  static void tap_view(HOST_VIEW *v) {
    // The frame's own origin is relative to the parent, so the position comes from the root lookup
    // and only the size is taken from the frame.
    float x = 0, y = 0;
    host_view_origin_in_root(v, &x, &y);
    HOST_RECTF f{};
    host_view_frame_f(v, &f);
    ASSERT_EQ(SUCCESS, host_touch_tap(x + f.width / 2, y + f.height / 2));
  }
  static void swipe_row(HostTableView *t, int32 section, int32 row) {
    // The row must be on screen before a touch can reach it, and the scroll has to come first
    // because the offset read below depends on it.
    t->scrollToRowAtIndexPath(HOST_INDEX_PATH{section, row});
    const HOST_RECTF r = t->rectForRowAtIndexPath(HOST_INDEX_PATH{section, row});
    float x = 0, y = 0, ox = 0, oy = 0;
    host_view_origin_in_root(t->view(), &x, &y);
    host_scroll_view_content_offset(t->view(), &ox, &oy);
    // The row's rectangle is in content coordinates, so the scroll offset is taken off. With the
    // table at y 64, a row at 100 of height 70 and an offset of 30, the touch is at 64 + 100 - 30
    // + 35 = 169.
    const float cy = y + r.y - oy + r.height / 2;
    // Held past the table's wait for a scroll, then sideways.
    const HOST_TOUCH_POINT path[] = {{1, x + 250, cy, 0}, {1, x + 248, cy, 200}, {1, x + 200, cy, 220}, {1, x + 120, cy, 240}};
    // The finger has moved 2 points left by time 200 and another 128 by time 240, at one height
    // throughout, so the drag has no vertical part that could scroll the table.
    ASSERT_EQ(SUCCESS, host_touch_drag(path, 4));
  }
  lumeo_test::AppScope app;
  APP_MODULE_CALLS player_calls{};
  SD_HOST_FACTS saved_facts{};
};

// A null view counts as not shown, so callers need no check of their own.
bool shown(HostImageView *v) { return v != nullptr && !host_view_is_hidden(v->view()); }

// A view's frame in its parent, as the frame it should have.
void expect_frame(HOST_VIEW *view, const HOST_RECTF &want) {
  // The values are compared exactly, without a tolerance; the frames expected in these tests are
  // whole numbers.
  HOST_RECTF f{};
  host_view_frame_f(view, &f);
  EXPECT_EQ(want.x, f.x);
  EXPECT_EQ(want.y, f.y);
  EXPECT_EQ(want.width, f.width);
  EXPECT_EQ(want.height, f.height);
}

TEST_F(RootListView, TabsSkinFrameAndAShowAfterAHide) {
  put("a.mp4");
  launch();
  HostTabBarController *tabs = root()->tabBarController();
  // The frame starts 20 points down and ends at 20 + 460 = 480.
  expect_frame(tabs->view(), HOST_RECTF{0, 20, 320, 460});
  EXPECT_EQ(host_view_key_window(), host_view_superview(root()->view()));
  // Each tab has two pictures, TRUE for the selected look and FALSE for the other. Both are
  // checked, since a tab change has to hide one as well as show the other.
  EXPECT_TRUE(shown(root()->tabImage(0, TRUE)));
  EXPECT_FALSE(shown(root()->tabImage(0, FALSE)));
  EXPECT_TRUE(shown(root()->tabImage(1, FALSE)));
  EXPECT_TRUE(shown(root()->tabImage(2, FALSE)));
  EXPECT_EQ("视频", tabs->tabButtonAt(0)->titleLabel()->text());
  EXPECT_EQ("orvel", root()->title());

  // The point is (160, 456): half of the 320-point width, so the middle tab, and 436 points down
  // inside the tabs' view, which itself starts at 20.
  ASSERT_EQ(SUCCESS, host_touch_tap(160, 20 + 411 + 25));  // through the skin to the second tab
  EXPECT_EQ(1, tabs->selectedIndex());
  EXPECT_TRUE(shown(root()->tabImage(1, TRUE)));
  EXPECT_NE(std::string::npos, root()->tabImage(1, TRUE)->loadedPath().find("URLMediaDown"));
  EXPECT_FALSE(shown(root()->tabImage(1, FALSE)));
  EXPECT_TRUE(shown(root()->tabImage(0, FALSE)));
  EXPECT_FALSE(shown(root()->tabImage(0, TRUE)));
  EXPECT_TRUE(shown(root()->tabImage(2, FALSE)));
  EXPECT_EQ(root()->urlTableViewController(), stack(1)->topViewController());
  EXPECT_EQ("网址播放", stack(1)->titleLabel()->text());

  tabs->setSelectedIndex(0);
  // The offset of 5 is a marker: it is still there after the hide and show only if the same table
  // keeps its state.
  host_scroll_view_set_content_offset(table()->view(), 0, 5);
  RootViewController *before = root();
  HOST_VIEW *view = before->view();
  // Hiding detaches the view from the window but keeps the controller. Showing attaches the same
  // view again, so the selected tab and the scroll position survive.
  hide_root_view();
  EXPECT_EQ(nullptr, host_view_superview(view));
  show_root_view();
  EXPECT_EQ(before, root());
  EXPECT_EQ(view, root()->view());
  EXPECT_EQ(host_view_key_window(), host_view_superview(view));
  EXPECT_EQ(0, tabs->selectedIndex());
  float ox = 0, oy = 0;
  host_scroll_view_content_offset(table()->view(), &ox, &oy);
  EXPECT_EQ(5.0f, oy);
}

// One row per system version: the name ends the test's name, the version is what the host reports,
// and skinned is the expected outcome.
struct SystemCase {
  const char *name;
  const char *version;
  bool skinned;
};

class RootListSystems : public RootListView, public ::testing::WithParamInterface<SystemCase> {};

TEST_P(RootListSystems, OlderSystemsSkinTheBarWithTheScreensButtons) {
  const SystemCase &c = GetParam();
  host_set_system_version(c.version, TRUE);
  // Without a route a tap on the WiFi button raises the alert; the test after this one keeps the
  // route and gets the transfer screen.
  g_route = false;
  launch();
  HOST_VIEW *skin = host_view_find_by_tag(stack(0)->navigationBar(), ROOT_NAV_SKIN_TAG);
  EXPECT_EQ(c.skinned, skin != nullptr);
  HOST_VIEW *wifi = nullptr;
  // The button lives in one of two places: inside the skin, where the list's own wifiButton() is
  // null, or directly on the bar. Both branches set wifi, so the position and tap checks below
  // serve both cases.
  if (c.skinned) {
    ASSERT_NE(nullptr, skin);
    EXPECT_EQ(0, host_view_index_in_superview(skin)) << "at the back of the bar";
    EXPECT_TRUE(host_view_user_interaction(skin));
    wifi = host_view_find_by_class(skin, "UIButton", 0);
    EXPECT_EQ(nullptr, list()->wifiButton());
  } else {
    ASSERT_NE(nullptr, list()->wifiButton());
    wifi = list()->wifiButton()->view();
    EXPECT_EQ(stack(0)->navigationBar(), host_view_superview(wifi));
  }
  ASSERT_NE(nullptr, wifi);
  HOST_RECTF f{};
  host_view_frame_f(wifi, &f);
  EXPECT_EQ(270.0f, f.x);
  tap_view(wifi);
  ASSERT_NE(nullptr, list()->wifiAlert()) << "no network: the alert";
  EXPECT_TRUE(list()->wifiAlert()->isVisible());
  EXPECT_EQ(FILE_LIST_WIFI_ALERT_TITLE, list()->wifiAlert()->title());
  EXPECT_EQ(FILE_LIST_WIFI_ALERT_MESSAGE, list()->wifiAlert()->message());
  EXPECT_EQ("OK", list()->wifiAlert()->buttonAt(0)->titleLabel()->text());
  // OK hides the alert without dropping it: wifiAlert() still returns the object that the next
  // line asks.
  tap_view(list()->wifiAlert()->buttonAt(0)->view());
  EXPECT_FALSE(list()->wifiAlert()->isVisible());

  root()->tabBarController()->setSelectedIndex(1);
  HOST_VIEW *urlSkin = host_view_find_by_tag(stack(1)->navigationBar(), ROOT_NAV_SKIN_TAG);
  EXPECT_EQ(c.skinned, urlSkin != nullptr);
  // On the system without a skin the line above has already passed with a null view, so there is
  // nothing further to look into.
  if (urlSkin != nullptr) {
    EXPECT_NE(nullptr, host_view_find_by_class(urlSkin, "UIButton", 0)) << "clear-all";
  }
  root()->tabBarController()->setSelectedIndex(2);
  HOST_VIEW *settingSkin = host_view_find_by_tag(stack(2)->navigationBar(), ROOT_NAV_SKIN_TAG);
  EXPECT_EQ(c.skinned, settingSkin != nullptr);
  if (settingSkin != nullptr) {
    EXPECT_FALSE(host_view_user_interaction(settingSkin)) << "the settings' skin takes no touches";
    EXPECT_EQ(nullptr, host_view_find_by_class(settingSkin, "UIButton", 0));
  }
}

// The two versions lie on either side of the change from skin to plain bar; versions between them
// are not covered.
const SystemCase kSystems[] = {{"Version43", "4.3", true}, {"Version51", "5.1", false}};
// The generator supplies the last part of each test's name, as in Version43. gtest needs these
// names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, RootListSystems, ::testing::ValuesIn(kSystems),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RootListView, WithANetworkTheWifiButtonPresentsTheTransferScreen) {
  launch();
  tap_view(list()->wifiButton()->view());
  // SetUp left the route on, so the tap goes past the alert straight to the transfer screen.
  EXPECT_EQ(nullptr, list()->wifiAlert());
  HostScreenController *modal = root()->tabBarController()->modalViewController();
  // A dynamic_cast of null gives null, so this one check fails both for no modal screen and for
  // one of another type.
  ASSERT_NE(nullptr, dynamic_cast<WifiTransportTablViewController *>(modal));
  modal->dismissModalViewControllerAnimated(FALSE);
  host_screen_controller_release_dismissed();
  EXPECT_EQ(nullptr, root()->tabBarController()->modalViewController());
}

TEST_F(RootListView, HeadersOnlyForNonEmptyGroupsAndTheIndexInOrder) {
  // The files are written out of order, so the headers come out sorted only if the list sorts
  // them. 9.rm begins with a digit and belongs under "#".
  for (const char *n : {"b.mp4", "a.mp4", "zoo.avi", "9.rm"}) put(n);
  launch();
  ASSERT_EQ(FILE_LIST_SORT_ALPHA, list()->sortType());
  std::vector<std::string> headed;
  for (int32 s = 0; s < table()->numberOfSections(); ++s) {
    // Sections without files are still counted and only lack a header, so the walk covers them all
    // and skips the null ones.
    HOST_VIEW *h = table()->headerViewForSection(s);
    if (h == nullptr) continue;
    HostLabel *key = first_label(h);
    ASSERT_NE(nullptr, key);
    headed.push_back(key->text());
    EXPECT_EQ(FILE_LIST_HEADER_HEIGHT, table()->rectForHeaderInSection(s).height);
  }
  EXPECT_EQ((std::vector<std::string>{"#", "A", "B", "Z"}), headed);
  std::vector<std::string> keys{"#"};
  // Unlike the headers, the index lists every letter whether or not it has files: "#" and 26
  // letters make 27 titles.
  for (char k = 'A'; k <= 'Z'; ++k) keys.emplace_back(1, k);
  EXPECT_EQ(keys, table()->sectionIndexTitles());
  ASSERT_NE(nullptr, list()->searchTextField());
  EXPECT_EQ(FILE_LIST_SEARCH_PROMPT, list()->searchTextField()->prompt());
  // Starting to edit takes away both the index strip and the navigation bar; keyboardHiddenAction,
  // called directly below, ends the editing and brings both back.
  ASSERT_TRUE(list()->searchTextField()->becomeFirstResponder());
  EXPECT_TRUE(table()->sectionIndexTitles().empty()) << "hidden while typing";
  EXPECT_TRUE(stack(0)->isNavigationBarHidden());
  list()->keyboardHiddenAction();
  EXPECT_EQ(keys, table()->sectionIndexTitles());
  EXPECT_FALSE(stack(0)->isNavigationBarHidden());
}

TEST_F(RootListView, TypingFiltersLevelByLevelBackspaceGoesBackReturnRestoresTheOrder) {
  for (const char *n : {"ab.mp4", "ac.mp4", "b.mp4"}) put(n);
  launch();
  // Size order differs from the order the list starts in, so finding it again after return shows
  // that the earlier choice was remembered. It also puts the files in section 0, where result_rows
  // looks.
  list()->setSortType(FILE_LIST_SORT_SIZE);
  tap_row(table(), 0, 0);
  SearchTextField *field = list()->searchTextField();
  ASSERT_TRUE(field->isEditing());
  // The counter is static and may already hold refusals, so the test compares it with this
  // starting value and not with zero.
  const int32 refused = HostTableView::refusedUpdates();
  // The first letter switches the list to search order and drops b.mp4; the second leaves only
  // ab.mp4.
  ASSERT_EQ(SUCCESS, host_key_type("a"));
  EXPECT_EQ(FILE_LIST_SORT_SEARCH, list()->sortType());
  EXPECT_EQ((std::vector<std::string>{"ab", "ac"}), result_rows());
  ASSERT_EQ(SUCCESS, host_key_type("b"));
  EXPECT_EQ((std::vector<std::string>{"ab"}), result_rows());
  EXPECT_TRUE(field->isEditing()) << "the field's row stays through the updates";
  // The text goes from "ab" back to "a", and ac.mp4 has to return to its place after ab.mp4.
  ASSERT_EQ(SUCCESS, host_key_press(HOST_KEY_BACKSPACE));
  EXPECT_EQ((std::vector<std::string>{"ab", "ac"}), result_rows());
  ASSERT_EQ(SUCCESS, host_key_press(HOST_KEY_RETURN));
  EXPECT_EQ(FILE_LIST_SORT_SIZE, list()->sortType());
  EXPECT_FALSE(field->isEditing());
  EXPECT_EQ("a", field->text()) << "the text stays until emptied";
  // All three files are back although the field still says "a": the sort type, not the leftover
  // text, decides whether the rows are filtered.
  EXPECT_EQ(3u, result_rows().size());
  EXPECT_EQ(refused, HostTableView::refusedUpdates()) << "no refused update block";
  // A row of the results plays its file, once the recogniser lets taps through again.
  host_advance(100);
  tap_row(table(), 0, 0);
  // The field still holds "a", so typing "c" makes the search "ac".
  ASSERT_EQ(SUCCESS, host_key_type("c"));
  ASSERT_EQ((std::vector<std::string>{"ac"}), result_rows());
  // This ends the editing without the return key, so row 1 is still the file that was found.
  list()->keyboardHiddenAction();
  // The recogniser goes on cancelling row taps for 100 milliseconds after editing; an earlier tap
  // would not play the file.
  host_advance(100);
  tap_row(table(), 0, 1);
  EXPECT_EQ(docs() + "/ac.mp4", g_player.path);
}

TEST_F(RootListView, TheRecogniserCancelsRowTapsUntilTheTimerAfterEditing) {
  put("a.mp4");
  launch();
  ASSERT_FALSE(list()->tapGestureRecognizer()->cancelsTouchesInView());
  // Row 0 of section 0 is the search field, so this tap starts editing, and that turns the
  // cancelling on.
  tap_row(table(), 0, 0);
  EXPECT_TRUE(list()->tapGestureRecognizer()->cancelsTouchesInView());
  // A tap on a row while the keyboard is up only hides it.
  tap_row(table(), 2, 0);  // section "A"
  EXPECT_FALSE(list()->searchTextField()->isEditing());
  EXPECT_EQ(0, g_player.activations);
  EXPECT_TRUE(list()->tapGestureRecognizer()->cancelsTouchesInView()) << "until the timer";
  // Time moves in two steps, 99 and then 1, to pin the timer to exactly 100 milliseconds. The
  // loop's clock is virtual, so the edge is sharp.
  host_advance(99);
  EXPECT_TRUE(list()->tapGestureRecognizer()->cancelsTouchesInView());
  host_advance(1);
  EXPECT_FALSE(list()->tapGestureRecognizer()->cancelsTouchesInView());
  tap_row(table(), 2, 0);
  // A count of one also shows that the cancelled tap was dropped and not delivered late.
  EXPECT_EQ(1, g_player.activations);
  EXPECT_EQ(docs() + "/a.mp4", g_player.path);
}

// Of a grid of points over a screen rectangle (points), the share whose pixel is within 24 per
// channel of the picture's pixel at the same place (the picture stretched over the rectangle).
double share_showing(const HOST_RECTF &r, const SD_BITMAP *picture) {
  // The display pass comes before the frame is read, so the pixels reflect the views as they are
  // now.
  host_display_pass(nullptr);
  const SD_BITMAP *screen = host_display_frame();
  // Without a frame or picture the share is 0, so a check for at least 0.9 fails and nothing null
  // is read.
  if (screen == nullptr || picture == nullptr) return 0;
  // Pixels per point for a screen 320 points wide: a frame 640 pixels wide gives 2.
  const float scale = static_cast<float>(screen->width) / 320.0f;
  int32 near = 0, all = 0;
  for (int32 j = 0; j < 8; ++j)
    for (int32 i = 0; i < 8; ++i, ++all) {
      // The samples sit at cell centres, from 0.5 / 8 = 0.0625 to 7.5 / 8 = 0.9375 of each side,
      // so the blended pixels at the very edge are not read.
      const float u = (static_cast<float>(i) + 0.5f) / 8, v = (static_cast<float>(j) + 0.5f) / 8;
      const uint32 a = get_bitmap_pixel(screen, static_cast<int32>((r.x + u * r.width) * scale),
                                        static_cast<int32>((r.y + v * r.height) * scale));
      const uint32 b = get_bitmap_pixel(picture, static_cast<int32>(u * static_cast<float>(picture->width)),
                                        static_cast<int32>(v * static_cast<float>(picture->height)));
      bool close = true;
      // c is a bit shift of 0, 8 and 16, which covers the three low bytes; the top byte is not
      // compared.
      for (int32 c = 0; c < 24; c += 8) {
        const int32 d = static_cast<int32>((a >> c) & 0xFFu) - static_cast<int32>((b >> c) & 0xFFu);
        close = close && d <= 24 && d >= -24;
      }
      near += close ? 1 : 0;
    }
  // The grid has 64 points, so a share of 0.9 needs 58 of them. The cast keeps the division from
  // being cut to a whole number.
  return static_cast<double>(near) / all;
}

// A view's rectangle on screen, in points.
HOST_RECTF screen_rect(HOST_VIEW *view, float width = 0, float height = 0) {
  HOST_RECTF f{};
  host_view_frame_f(view, &f);
  // This replaces the parent-relative origin that the frame call has just written, so it must come
  // second. A width or height of zero keeps the view's own size.
  host_view_origin_in_root(view, &f.x, &f.y);
  if (width > 0) f.width = width;
  if (height > 0) f.height = height;
  return f;
}

TEST_F(RootListView, ACellShowsTheDefaultPictureThenTheThumbnailTheMediaLineAndMarks) {
  fs::copy_file(lumeo_test::media_clip("h264_aac.mp4"), docs() + "/clip.mp4");
  fs::copy_file(lumeo_test::media_clip("tone.mp3"), docs() + "/tone.mp3");
  put("clip.srt", "1\n00:00:01,000 --> 00:00:02,000\nhi\n");
  launch();
  // Date order puts the files in section 0, where cell_of searches.
  list()->setSortType(FILE_LIST_SORT_DATE);
  // Rows are found by their text, because files copied moments apart have no order worth relying
  // on.
  auto cell_of = [](const char *name) -> HostTableViewCell * {
    for (int32 r = 1; r < table()->numberOfRowsInSection(0); ++r)
      if (row_text(table(), 0, r) == name) return table()->cellForRowAtIndexPath(HOST_INDEX_PATH{0, r});
    return nullptr;
  };
  HostTableViewCell *clip = cell_of("clip");
  ASSERT_NE(nullptr, clip);
  // The identifier holds the full path, so a cell is reused only for its own file. The last check
  // of this test rests on that.
  EXPECT_EQ("cellIdentifier filePath = " + docs() + "/clip.mp4", clip->reuseIdentifier());
  auto *thumb = dynamic_cast<HostImageView *>(host_control_with_tag(clip->contentView(), 10007));
  ASSERT_NE(nullptr, thumb);
  EXPECT_NE(std::string::npos, thumb->loadedPath().find("defaultVideo")) << "the default picture first";
  auto line = [](HostTableViewCell *cell) {
    auto *l = dynamic_cast<HostLabel *>(host_control_with_tag(cell->contentView(), FILE_LIST_MEDIA_LINE_TAG));
    return l != nullptr ? l->text() : std::string("<none>");
  };
  EXPECT_EQ("MP4_0MB", line(clip)) << "no duration yet";
  // The index counts from 0, so 1 asks for a second image view besides the cell's picture.
  EXPECT_NE(nullptr, host_view_find_by_class(clip->contentView(), "UIImageView", 1)) << "the subtitle mark";
  // The worker answers on the main thread.
  while (line(clip) == "MP4_0MB") host_run_pass(TRUE, nullptr);
  EXPECT_EQ("3秒_MP4_0MB", line(clip));
  while (thumb->loadedPath().find("defaultVideo") != std::string::npos) host_run_pass(TRUE, nullptr);
  // The thumbnail is set as an image and not loaded from a file, so no path is left.
  EXPECT_TRUE(thumb->loadedPath().empty());
  ASSERT_NE(nullptr, thumb->image());
  // 320x240 kept 4:3 in the 100x70 cell: 93x70, centred.
  EXPECT_EQ(93, thumb->image()->width);
  EXPECT_EQ(FILE_THUMBNAIL_HEIGHT, thumb->image()->height);
  // 70 * 320 / 240 = 93.3, cut to 93. The 7 points left over, halved in whole numbers, put the
  // picture at x 3.
  expect_frame(thumb->view(), HOST_RECTF{3, 0, 93, 70});
  // On screen the cell's picture is the clip's frame over the 60-point square.
  EXPECT_GE(share_showing(screen_rect(thumb->view()), thumb->image()), 0.9);
  // The notify road lays the same frame over the cell's corner as a 60-point square, on top.
  FILE_ITEM clip_item;
  // The item stays null if no path matches, which the assertion after the loop catches.
  for (const FILE_ITEM &item : list()->dateSotedArray())
    if (item->fileFullPath == docs() + "/clip.mp4") clip_item = item;
  ASSERT_NE(nullptr, clip_item);
  const HOST_RECTF corner = screen_rect(clip->contentView(), 60, 60);
  // Measured before the call, so that the high share found afterwards can only come from the
  // square that the call adds.
  EXPECT_LT(share_showing(corner, clip_item->thumbNail()), 0.9) << "the corner shows part of the 100x70 picture";
  list()->thumbnailNotifyCell(clip_item.get());
  auto *square = dynamic_cast<HostImageView *>(host_control_with_tag(clip->contentView(), 10008));
  ASSERT_NE(nullptr, square);
  const HOST_RECTF at = screen_rect(square->view());
  EXPECT_EQ(corner.x, at.x);
  EXPECT_EQ(corner.y, at.y);
  EXPECT_EQ(60.0f, at.width);
  EXPECT_GE(share_showing(corner, clip_item->thumbNail()), 0.9);

  HostTableViewCell *tone = cell_of("tone");
  ASSERT_NE(nullptr, tone);
  while (line(tone) == "MP3_0MB") host_run_pass(TRUE, nullptr);
  EXPECT_EQ("2秒_MP3_0MB", line(tone));
  bool audio = false;
  // The audio picture's place among the image views is not assumed: the loop tries each index
  // until the lookup returns null.
  for (int32 i = 0; HOST_VIEW *v = host_view_find_by_class(tone->contentView(), "UIImageView", i); ++i) {
    auto *image = dynamic_cast<HostImageView *>(HostControl::ofView(v));
    if (image != nullptr && image->loadedPath().find("defaultAudio") != std::string::npos) audio = true;
  }
  EXPECT_TRUE(audio) << "the audio picture over the default picture";
  // Scrolled away and back, a file's cell comes back unchanged.
  table()->reloadData();
  // This compares pointers: after the reload the table hands back the same cell object, not an
  // equal new one.
  EXPECT_EQ(clip, cell_of("clip"));
}

TEST_F(RootListView, ASwipeDeletesTheRowAndTheFilesTheLastOneBringsTheHint) {
  put("a.mp4");
  // The subtitle shares its name with a.mp4 and has to go with it, though only the video's row is
  // swiped.
  put("a.srt");
  put("b.mp4");
  launch();
  const int32 refused = HostTableView::refusedUpdates();
  // The hint may not exist yet or may exist unattached; either counts as not shown.
  ASSERT_EQ(0, host_view_superview(list()->noFileHontView() != nullptr ? list()->noFileHontView()->view() : nullptr) != nullptr);
  // Section 0 is the search field and 1 is "#", so "A" is 2.
  swipe_row(table(), 1 + 1, 0);  // section "A"
  HostButton *del = table()->deleteConfirmationButton();
  ASSERT_NE(nullptr, del);
  EXPECT_EQ(FILE_LIST_DELETE_TITLE, del->titleLabel()->text());
  // The button shows beside the A-Z strip, not under it (the rows span the table's width).
  ASSERT_NE(nullptr, table()->sectionIndexView());
  HOST_RECTF button{}, strip{};
  host_view_frame_f(del->view(), &button);
  host_view_frame_f(table()->sectionIndexView()->view(), &strip);
  // The button's right edge may touch the strip's left edge but not pass it.
  EXPECT_LE(button.x + button.width, strip.x);
  tap_view(del->view());
  EXPECT_FALSE(fs::exists(docs() + "/a.mp4"));
  EXPECT_FALSE(fs::exists(docs() + "/a.srt"));
  EXPECT_EQ(0, table()->numberOfRowsInSection(2));
  EXPECT_EQ(nullptr, table()->headerViewForSection(2)) << "an emptied group loses its header";
  EXPECT_EQ(HOST_SEPARATOR_SINGLE_LINE, table()->separatorStyle());
  // An emptied section keeps its place, so "B" is still section 3 after "A" has lost its only row.
  swipe_row(table(), 3, 0);  // "B"
  ASSERT_NE(nullptr, table()->deleteConfirmationButton());
  tap_view(table()->deleteConfirmationButton()->view());
  EXPECT_FALSE(fs::exists(docs() + "/b.mp4"));
  EXPECT_EQ(refused, HostTableView::refusedUpdates());
  // No file left: the hint, no separators; its button plays the help video.
  ASSERT_NE(nullptr, list()->noFileHontView());
  EXPECT_EQ(table()->view(), host_view_superview(list()->noFileHontView()->view()));
  EXPECT_EQ(HOST_SEPARATOR_NONE, table()->separatorStyle());
  EXPECT_NE(nullptr, host_view_find_by_text(list()->noFileHontView()->view(), FILE_LIST_NO_FILE, 0));
  EXPECT_NE(nullptr, host_view_find_by_text(list()->noFileHontView()->view(), FILE_LIST_NO_FILE_HINT, 0));
  // The lookup returns the view that carries the text, which may be a label within the button, so
  // the loop below climbs to the nearest view that belongs to a HostButton.
  HOST_VIEW *help = host_view_find_by_text(list()->noFileHontView()->view(), FILE_LIST_HELP_BUTTON, 0);
  ASSERT_NE(nullptr, help);
  while (HostControl::ofView(help) == nullptr || dynamic_cast<HostButton *>(HostControl::ofView(help)) == nullptr) help = host_view_superview(help);
  tap_view(help);
  EXPECT_EQ(1, g_player.activations);
  // The help video goes through the same player activation as a user's file, but with a fixed
  // display name.
  EXPECT_EQ(std::string(LUMEO_BUNDLE) + "/Resource/help.flv", g_player.path);
  EXPECT_EQ(FILE_LIST_HELP_NAME, g_player.name);
}

// adjusts is what the field is asked to do, and smaller is whether the shown font should end up
// below the 17 points set.
struct FitCase {
  const char *name;
  const char *text;
  bool adjusts;
  bool smaller;
};

class FieldFit : public RootListView, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FieldFit, TheFontShrinksOnlyForTextWiderThanTheField) {
  const FitCase &c = GetParam();
  launch();
  HostTextField field(HOST_RECTF{0, 0, 120, 30});
  field.setFont(host_system_font(17));
  field.setAdjustsFontSizeToFitWidth(c.adjusts ? TRUE : FALSE);
  field.setText(c.text);
  EXPECT_EQ(c.smaller, field.shownFontSize() < 17.0f);
  EXPECT_GE(field.shownFontSize(), HOST_TEXT_FIELD_MIN_FONT);
  if (c.smaller) {
    // The font is taken into a local and given the shown size, so the text is measured as drawn
    // and not at its nominal 17 points.
    HOST_FONT shown = field.font();
    shown.points = field.shownFontSize();
    // Less than one point above the minimum counts as the floor: if the minimum were 10, a shown
    // size of 10.5 would count and 11 would not. There the text may still be wider than the field;
    // above it, it must fit in 120.
    const bool at_floor = shown.points - 1.0f < HOST_TEXT_FIELD_MIN_FONT;
    EXPECT_TRUE(at_floor || host_font_text_width(shown, c.text) <= 120.0f);
  }
}

// LongShrinks and NotAskedStays use the same text and differ only in adjusts, so the setting alone
// explains their different results.
const FitCase kFits[] = {
    {"ShortStays", "ab", true, false},
    {"LongShrinks", "http://example.com/a/b", true, true},
    {"VeryLongStopsAtTheFloor", "http://example.com/a/very/long/path/that/never/fits/in/the/field.mp4", true, true},
    {"NotAskedStays", "http://example.com/a/b", false, false},
    {"EmptyShowsThePromptAtTheFont", "", true, false},
};
INSTANTIATE_TEST_SUITE_P(Table, FieldFit, ::testing::ValuesIn(kFits),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
