// Tab pages on the headless host: pages and titles, both title layouts, navigation through the
// arrow-key shortcuts, resizing, title taps through the pump, and a titles row that outlives
// its tab page.
#include "ui/widgets/tabpage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/widgets/widget_snap.h"

namespace {

using lumeo_test::UiHost;

// The tab page is 320 by 300 and sits below the titles row, which ends at 60.
const SD_RECT kTab{0, 100, 320, 400};

// The titles row and the tab page are siblings in one window: titles become children of the row,
// bodies belong to the tab page. The host is declared first, so it exists before the window is
// made and outlives the destructor's clean-up.
struct Fixture {
  UiHost host;
  WIDGET *win = lumeo_test::paper_window();
  WIDGET *row = nullptr;
  WIDGET *tab = nullptr;
  TABPAGE *tp = nullptr;
  std::vector<WIDGET *> bodies;
  explicit Fixture(int32 flags = 0, int32 row_w = 320) {
    const SD_RECT r{0, 40, row_w, 60};
    row = create_widget(8, win, &r, 1, 0, WIDGET_TYPE_PLAIN);
    tab = create_tabpage_with_titles(9, win, &kTab, 1, flags, row);
    tp = reinterpret_cast<TABPAGE *>(tab);
  }
  ~Fixture() {
    // The separator was made by the test and is not the tab page's to free. It is released here,
    // while tp can still be read.
    if (tp->separator != nullptr) destroy_canvas(tp->separator);
    destroy_window(win);
  }
  // A null size leaves the title's width to its text. The new bodies are recorded in page order,
  // so an index into bodies is also the page index.
  void add(int32 n, const SD_SIZE *size) {
    for (int32 i = 0; i < n; ++i) bodies.push_back(tabpage_create_new_page(tab, "page", size));
  }
  // Walks the page list from its start; i must be below the number of pages.
  WIDGET *title(int32 i) const {
    LIST_NODE *n = LIST_BEGIN(tp->pages);
    while (i-- > 0) n = LIST_NEXT(n);
    return static_cast<TABPAGE_PAGE *>(LIST_VALUE(n))->title;
  }
  // The rect is relative to the titles row, so a tap needs the row's own position added.
  SD_RECT title_rect(int32 i) const {
    SD_RECT r{};
    get_widget_rect(title(i), &r);
    return r;
  }
  std::vector<int32> lefts(int32 n) const {
    std::vector<int32> out;
    for (int32 i = 0; i < n; ++i) out.push_back(title_rect(i).left);
    return out;
  }
  // Returns indexes rather than one value, so a test notices when two bodies show at once or none
  // does.
  std::vector<int32> shown_bodies() const {
    std::vector<int32> out;
    for (size_t i = 0; i < bodies.size(); ++i) {
      if (is_widget_visible(bodies[i])) out.push_back(static_cast<int32>(i));
    }
    return out;
  }
};

TEST(Tabpage, ZeroSizePagesSitAtZeroAndTheLastIsCurrent) {
  Fixture f;
  EXPECT_EQ(WIDGET_TYPE_TABPAGE, get_widget_type(f.tab));
  // The flag is set although the fixture passed 0 for flags. It fits the bodies below, which start
  // at top 0 because the titles live outside the tab page.
  EXPECT_NE(0, get_widget_attribute(f.tab) & TABPAGE_FULL_BODY);
  const SD_SIZE zero{0, 0};
  f.add(4, &zero);
  for (int32 i = 0; i < 4; ++i) {
    const SD_RECT r = f.title_rect(i);
    EXPECT_EQ(0, r.left);
    EXPECT_EQ(0, r.right - r.left);
    EXPECT_EQ(0, r.bottom - r.top);
    EXPECT_EQ(i == 3, is_widget_select(f.title(i)) != 0) << i;
    EXPECT_EQ(TABPAGE_TITLE_ID, get_widget_id(f.title(i)));
    EXPECT_EQ(TABPAGE_BODY_ID, get_widget_id(f.bodies[size_t(i)]));
  }
  EXPECT_EQ(std::vector<int32>{3}, f.shown_bodies());
  EXPECT_EQ(3, tabpage_get_visible_body_index(f.tab));
  SD_RECT body{};
  get_widget_rect(f.bodies[0], &body);
  EXPECT_EQ(0, body.top) << "a body covers the whole client rect";
  EXPECT_EQ(300, body.bottom);
  // Starts with page 3, which is already current, so choosing the same page again must leave its
  // body visible.
  for (int32 i : {3, 1, 0}) {
    EXPECT_EQ(0, tabpage_set_item_visible(f.tab, i));
    EXPECT_EQ(i, tabpage_get_visible_body_index(f.tab));
    EXPECT_EQ(std::vector<int32>{i}, f.shown_bodies());
  }
  EXPECT_EQ(nullptr, f.tp->current->slide_from_left);
  EXPECT_EQ(nullptr, f.tp->current->slide_from_right);
}

struct CentralCase {
  int32 current;
  std::vector<int32> lefts;
};

// The row is 150 wide and the titles with their separators need 184, so they cannot all show.
TEST(Tabpage, CentralLayoutKeepsTheCurrentTitleInView) {
  Fixture f(TABPAGE_CENTRAL, 150);
  const SD_SIZE sep{2, 20};
  f.tp->separator = create_custom_canvas(&sep, 32, CANVAS_FLAG_BLEND_SOURCE | CANVAS_FLAG_DRAWABLE);
  for (int32 w : {50, 60, 70}) {
    const SD_SIZE size{w, 20};
    f.bodies.push_back(tabpage_create_new_page(f.tab, "t", &size));
  }
  // The current title is centred unless that leaves a gap at an end. Title 1 goes to (150 - 60) /
  // 2 = 45, with its neighbours at 45 - 2 - 50 = -7 and 45 + 60 + 2 = 107. Centring title 2 at 40
  // would leave space after it, so it ends at the row's edge: 150 - 70 = 80. Title 0 would have
  // space before it and stays at 0.
  const CentralCase cases[] = {{1, {-7, 45, 107}}, {2, {-34, 18, 80}}, {0, {0, 52, 114}}};
  for (const CentralCase &c : cases) {
    tabpage_set_item_visible(f.tab, c.current);
    EXPECT_EQ(c.lefts, f.lefts(3)) << c.current;
  }
}

TEST(Tabpage, CentralLayoutPlacesFromTheLeftWhenTheTitlesFit) {
  Fixture f(TABPAGE_CENTRAL, 300);
  for (int32 w : {50, 60, 70}) {
    const SD_SIZE size{w, 20};
    tabpage_create_new_page(f.tab, "t", &size);
  }
  tabpage_set_item_visible(f.tab, 2);
  // The widths add up to 180, less than 300, so nothing is centred even with the last page
  // current. Without a separator the titles touch: 0, 50 and 50 + 60 = 110.
  EXPECT_EQ((std::vector<int32>{0, 50, 110}), f.lefts(3));
}

// Five titles of 60 need 300 in a row of 150, so some are always out of view. The arrows start
// hidden and the layout decides when to show them.
TEST(Tabpage, NormalLayoutWithArrowsBringsTheCurrentTitleIntoViewBothWays) {
  Fixture f(0, 150);
  const SD_RECT left{0, 0, 20, 20}, right{130, 0, 150, 20};
  f.tp->left_arrow = create_widget(20, f.row, &left, 0, 0, WIDGET_TYPE_PLAIN);
  f.tp->right_arrow = create_widget(21, f.row, &right, 0, 0, WIDGET_TYPE_PLAIN);
  const SD_SIZE size{60, 20};
  f.add(5, &size);
  // The current title must lie wholly between the arrows that are showing: from 20 with the left
  // one, up to 130 with the right one. The left arrow shows exactly when the first title is
  // hidden.
  auto check = [&](int32 current) {
    EXPECT_EQ(current, tabpage_get_visible_body_index(f.tab));
    EXPECT_NE(0, is_widget_visible(f.title(current))) << current;
    const SD_RECT r = f.title_rect(current);
    const int32 from = is_widget_visible(f.tp->left_arrow) ? 20 : 0;
    EXPECT_GE(r.left, from) << current;
    EXPECT_LE(r.right, is_widget_visible(f.tp->right_arrow) ? 130 : 150) << current;
    EXPECT_EQ(is_widget_visible(f.title(0)) == 0, is_widget_visible(f.tp->left_arrow) != 0) << current;
  };
  // Adding a page makes it current, so the layout starts at the last title and needs no right
  // arrow.
  check(4);
  EXPECT_EQ(0, is_widget_visible(f.tp->right_arrow));
  tabpage_set_item_visible(f.tab, 0);
  check(0);
  EXPECT_EQ(0, is_widget_visible(f.tp->left_arrow));
  EXPECT_NE(0, is_widget_visible(f.tp->right_arrow));
  // There is no page before the first, so the key changes nothing and does not wrap round.
  lumeo_test::key_to(f.tab, EVENT_KEYDOWN, 0x25);
  check(0);
  for (int32 i = 1; i <= 4; ++i) {
    // Alternates the two key events, since either one has to move the page: odd steps use
    // EVENT_KEYDOWN, even ones EVENT_KEY.
    lumeo_test::key_to(f.tab, i % 2 ? EVENT_KEYDOWN : EVENT_KEY, 0x27);
    check(i);
  }
  // A step right from the last page stays there as well.
  lumeo_test::send_to(f.tab, EVENT_NAV_RIGHT);
  check(4);
  for (int32 i = 3; i >= 0; --i) {
    lumeo_test::send_to(f.tab, EVENT_NAV_LEFT);
    check(i);
  }
}

TEST(Tabpage, TitleTapPostsTheClickOnceAndSwitchesPages) {
  Fixture f;
  connect_event(f.tab, EVENT_TAB_TITLE_CLICK, nullptr, lumeo_test::record_event, 0);
  f.add(3, nullptr);
  host_run_until_idle(nullptr);
  // "page" is 4 bytes: titles 28 wide at 0, 28 and 56 in the row at (0, 40).
  EXPECT_EQ(28, f.title_rect(1).left);
  // 10 points into the third title, which spans 56 to 84; y = 50 is in the row's 40 to 60.
  lumeo_test::tap(10 + 56, 50);
  EXPECT_EQ(1, lumeo_test::count_events(f.tab, EVENT_TAB_TITLE_CLICK));
  EXPECT_EQ(2, tabpage_get_visible_body_index(f.tab));
  // Lets the tap interval run out so that the next tap counts as one of its own.
  host_advance(HOST_TAP_INTERVAL_MS + 1);
  lumeo_test::tap(10, 50);
  EXPECT_EQ(2, lumeo_test::count_events(f.tab, EVENT_TAB_TITLE_CLICK));
  EXPECT_EQ(0, tabpage_get_visible_body_index(f.tab));
  EXPECT_EQ(std::vector<int32>{0}, f.shown_bodies());
  host_advance(HOST_TAP_INTERVAL_MS + 1);
  lumeo_test::tap(10, 50);
  EXPECT_EQ(3, lumeo_test::count_events(f.tab, EVENT_TAB_TITLE_CLICK)) << "the current title posts too";
  EXPECT_EQ(0, tabpage_get_visible_body_index(f.tab));
  EXPECT_EQ(nullptr, f.tp->current->slide_from_left);
  // Host pixels are two per point. x = 14 is the middle of the current title, x = 42 the middle of
  // the next one, which has the darker fill, and x = 28 the line where they meet.
  EXPECT_EQ(0xFFC8C8C8u, f.host.px(2 * 14, 2 * 50));
  EXPECT_EQ(0xFF969696u, f.host.px(2 * 42, 2 * 50));
  EXPECT_EQ(0xFF000000u, f.host.px(2 * 28, 2 * 50));
}

struct WidthCase {
  const char *name;
  const char *text;
  int32 font_height;  // 0: no title font
  int32 want;
};

class TitleWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(TitleWidth, WithoutASizeFollowsTheBytesAndTheFont) {
  const WidthCase &c = GetParam();
  Fixture f;
  if (c.font_height > 0) f.tp->title_font = create_logfont(c.font_height, 0, "song");
  int32 want = c.want;
  // The font case computes its width: 6 bytes, each half the font's width plus 1. The 6 is the
  // length of "movies", so another text with a font would need another factor.
  if (c.font_height > 0) want = 6 * (get_logfont_width(f.tp->title_font) / 2 + 1);
  tabpage_create_new_page(f.tab, c.text, nullptr);
  const SD_RECT r = f.title_rect(0);
  EXPECT_EQ(want, r.right - r.left);
  // The height comes from the row, 60 - 40, whatever the text is.
  EXPECT_EQ(20, r.bottom - r.top);
}

// Without a font each byte adds 7. "movies" and the two CJK characters are both 6 bytes long and
// so both 42 wide. A null text gets a width of 20, while an empty one gets 0.
const WidthCase kWidths[] = {
    {"Ascii", "movies", 0, 42},
    {"Cjk", "电影", 0, 42},
    {"Null", nullptr, 0, 20},
    {"Empty", "", 0, 0},
    {"WithFont", "movies", 16, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, TitleWidth, ::testing::ValuesIn(kWidths),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Tabpage, ResizingPlacesRowAndBodiesByTitlePosition) {
  for (int32 position : {0, 1}) {
    Fixture f;
    const SD_RECT r{0, 0, 320, 30};
    WIDGET *inside = create_widget(30, f.tab, &r, 1, 0, WIDGET_TYPE_PLAIN);
    // Swaps in a row that lies inside the tab page, so that resizing has to share the height
    // between row and bodies. The row's data must point to the tab page, as it does for a row
    // given at creation.
    f.tp->titles_row = inside;
    set_widget_data(inside, f.tab);
    f.tp->title_position = position;
    f.add(2, nullptr);
    const SD_SIZE size{200, 250};
    ASSERT_EQ(1, set_widget_size(f.tab, &size));
    SD_RECT row{}, body{};
    get_widget_rect(inside, &row);
    // The row keeps its height of 30 and takes the new width. Of 250 points the bodies get the
    // other 220, below the row at position 0 and above it at position 1.
    const SD_RECT want_row = position ? SD_RECT{0, 220, 200, 250} : SD_RECT{0, 0, 200, 30};
    const SD_RECT want_body = position ? SD_RECT{0, 0, 200, 220} : SD_RECT{0, 30, 200, 250};
    EXPECT_EQ(0, std::memcmp(&want_row, &row, sizeof(SD_RECT))) << position << ": " << row.top << " " << row.bottom;
    for (WIDGET *b : f.bodies) {
      get_widget_rect(b, &body);
      EXPECT_EQ(0, std::memcmp(&want_body, &body, sizeof(SD_RECT))) << position << ": " << body.top << " " << body.bottom;
    }
    // Puts back the row the tab page was created with, so the tear-down works on that one and not
    // on the tab page's own child.
    f.tp->titles_row = f.row;
  }
}

// An index outside the pages is not reported as an error: the call returns 0 and hides the bodies,
// but the current index stays at 1.
TEST(Tabpage, BadIndexHidesEveryBodyAndKeepsTheCurrentPage) {
  Fixture f;
  f.add(3, nullptr);
  tabpage_set_item_visible(f.tab, 1);
  for (int32 bad : {-1, 3, 99}) {
    EXPECT_EQ(0, tabpage_set_item_visible(f.tab, bad));
    EXPECT_TRUE(f.shown_bodies().empty()) << bad;
    EXPECT_EQ(1, tabpage_get_visible_body_index(f.tab)) << "the current page stays";
  }
  // Stepping left while no body shows does not bring page 0 up.
  lumeo_test::send_to(f.tab, EVENT_NAV_LEFT);
  EXPECT_TRUE(f.shown_bodies().empty());
  EXPECT_EQ(1, tabpage_set_item_visible(nullptr, 0));
  EXPECT_EQ(-1, tabpage_get_visible_body_index(nullptr));
  EXPECT_EQ(nullptr, tabpage_create_new_page(nullptr, "x", nullptr));
}

// With no pages there is no current index, yet choosing a page still returns 0. A vertical tab
// page refuses a null size and returns no body, so a title size has to be given.
TEST(Tabpage, VerticalNeedsASizeAndStacksTitles) {
  Fixture v(TABPAGE_VERTICAL);
  EXPECT_EQ(-1, tabpage_get_visible_body_index(v.tab));
  EXPECT_EQ(0, tabpage_set_item_visible(v.tab, 0));
  EXPECT_EQ(nullptr, tabpage_create_new_page(v.tab, "x", nullptr));
  const SD_SIZE size{80, 25};
  v.add(3, &size);
  for (int32 i = 0; i < 3; ++i) {
    EXPECT_EQ(0, v.title_rect(i).left);
    // Each title starts where the one before it ends: 0, 25 and 50.
    EXPECT_EQ(25 * i, v.title_rect(i).top);
  }
}

// The row outlives the tab page: it gets its render handler back and no tab page in its data,
// so a later draw or title press reads nothing freed.
TEST(Tabpage, RowOutlivingItsTabpageIsGivenBackAndTapsDoNothing) {
  // Built by hand without the Fixture, whose destructor reads the tab page that this test destroys
  // midway.
  UiHost host;
  WIDGET *win = lumeo_test::paper_window();
  const SD_RECT r{0, 40, 320, 60};
  WIDGET *row = create_widget(8, win, &r, 1, 0, WIDGET_TYPE_PLAIN);
  // Kept for comparison, because creating the tab page puts another render handler on the row.
  const WIDGET_RENDER_HANDLER own = row->render;
  WIDGET *tab = create_tabpage_with_titles(9, win, &kTab, 1, 0, row);
  connect_event(tab, EVENT_TAB_TITLE_CLICK, nullptr, lumeo_test::record_event, 0);
  tabpage_create_new_page(tab, "one", nullptr);
  tabpage_create_new_page(tab, "two", nullptr);
  EXPECT_EQ(tab, get_widget_data(row));
  EXPECT_NE(own, row->render);
  host_run_until_idle(nullptr);
  destroy_widget(tab);
  EXPECT_EQ(nullptr, get_widget_data(row));
  EXPECT_EQ(own, row->render);
  // The titles are children of the row, so they stay there and can still be tapped once the tab
  // page is gone.
  EXPECT_EQ(2, get_sub_widget_count(row));
  // "one" is 3 bytes and so 21 wide; x = 5 hits the first title and x = 30 the second, which spans
  // 21 to 42.
  lumeo_test::tap(5, 50);
  host_advance(HOST_TAP_INTERVAL_MS + 1);
  lumeo_test::tap(30, 50);
  EXPECT_EQ(0, lumeo_test::count_events(tab, EVENT_TAB_TITLE_CLICK));
  // Makes the row draw once more, now through its own handler.
  update_widget(row);
  host.px(0, 0);
  destroy_window(win);
}

}  // namespace
