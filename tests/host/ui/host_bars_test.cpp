// Bars, the tap recogniser and update blocks that keep the rows' cells, on the headless screen
// through the touch and key drivers.
#include "host/ui/views/host_bars.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/ui/window/host_gesture.h"
#include "host/ui/host_screen_fixture.h"
#include "host/ui/views/host_table_view.h"
#include "host/ui/views/host_text_field.h"
#include "host/ui/views/host_view_dump.h"

namespace {

using lumeo_test::Screen;

// Checks bars, tap recognisers and table update blocks by building them on a fresh screen, sending
// touches or keys, and reading back frames, selection and recorded calls. Small helper classes
// stand in for the screens, delegate and data source: they write what they are told into plain
// vectors, which the tests compare in order. The table tests share a row source whose count is a
// public field, so a test changes the data first and then calls updateBlock with the matching
// deletions and insertions. Cell pointers taken before a block and compared after it show which
// cells were kept.
class Titled : public HostScreenController {
 public:
  Titled(const char *title, std::vector<std::string> *log) : log_(log) { setTitle(title); }
  void viewWillAppear(BOOL) override { log_->push_back(title() + " appears"); }
  void viewWillDisappear(BOOL) override { log_->push_back(title() + " leaves"); }

 private:
  // Borrowed, so the vector has to outlive the screens; the test declares it before the tab
  // controller that takes them over.
  std::vector<std::string> *log_;
};

// Refuses the one screen whose title equals refuse and records the title of each selection it is
// told of. It matches on the screen's own title, not on the title of its tab item.
class Selections : public HostTabBarControllerDelegate {
 public:
  BOOL shouldSelectViewController(HostTabBarController *, HostScreenController *c) override {
    return c->title() != refuse ? TRUE : FALSE;
  }
  void didSelectViewController(HostTabBarController *, HostScreenController *c) override { told.push_back(c->title()); }
  std::string refuse;
  std::vector<std::string> told;
};

TEST(HostTabBar, ATapSelectsAndTellsAnIndexFromCodeDoesNot) {
  Screen s;
  std::vector<std::string> log;
  HostTabBarController tabs;
  Selections d;
  d.refuse = "Three";
  tabs.setDelegate(&d);
  std::vector<std::unique_ptr<HostScreenController>> screens;
  screens.push_back(std::make_unique<Titled>("One", &log));
  screens.push_back(std::make_unique<Titled>("Two", &log));
  screens.push_back(std::make_unique<Titled>("Three", &log));
  // Only the tab item is renamed: the button reads "Second" with tag 7, while the log and the
  // delegate still see "Two".
  screens[1]->setTabBarItem("Second", 7);
  // Taken before the move below empties the vector; from then on the tab controller holds the
  // screen and this pointer only looks at it.
  HostScreenController *two = screens[1].get();
  tabs.setViewControllers(std::move(screens));
  const HOST_RECTF f{0, 20, 320, 460};
  host_view_set_frame_f(tabs.view(), &f);
  host_view_add_subview(s.root, tabs.view());

  HOST_RECTF bar{};
  host_view_frame_f(tabs.tabBar(), &bar);
  // The bar sits at the bottom of the controller's own view, so y is relative to that view: 411
  // down in a height of 460.
  EXPECT_EQ((HOST_RECTF{0, 411, 320, HOST_TAB_BAR_HEIGHT}).y, bar.y);
  EXPECT_EQ(HOST_TAB_BAR_HEIGHT, bar.height);
  EXPECT_EQ("One", tabs.tabButtonAt(0)->titleLabel()->text());
  EXPECT_EQ("Second", tabs.tabButtonAt(1)->titleLabel()->text()) << "the item's title";
  EXPECT_EQ(7, tabs.tabButtonAt(1)->tag());
  EXPECT_EQ(0, tabs.selectedIndex());
  EXPECT_EQ((std::vector<std::string>{"One appears"}), log);

  log.clear();
  // The touch is in screen points: the view's top at 20, the bar at 411 inside it, and 20 more
  // into the bar give y 451. With three tabs over 320 points, x 160 falls on the second and x 300
  // on the third.
  ASSERT_EQ(SUCCESS, host_touch_tap(160, 20 + 411 + 20));
  EXPECT_EQ(1, tabs.selectedIndex());
  EXPECT_EQ((std::vector<std::string>{"One leaves", "Two appears"}), log);
  // The list holds "Two" alone, so the first screen's selection during setup was not told either.
  EXPECT_EQ((std::vector<std::string>{"Two"}), d.told);
  EXPECT_EQ(tabs.view(), host_view_superview(host_view_superview(two->view())));
  EXPECT_TRUE(tabs.tabButtonAt(1)->isSelected());

  ASSERT_EQ(SUCCESS, host_touch_tap(300, 20 + 411 + 20));
  EXPECT_EQ(1, tabs.selectedIndex()) << "the delegate refused the third";

  tabs.setSelectedIndex(0);
  EXPECT_EQ(0, tabs.selectedIndex());
  tabs.setSelectedIndex(5);
  EXPECT_EQ(0, tabs.selectedIndex()) << "out of range changes nothing";
  EXPECT_EQ((std::vector<std::string>{"Two"}), d.told) << "selection from code is not told";
}

TEST(HostToolbar, ItemsFromTheLeftOverWhatItHolds) {
  Screen s;
  HostToolbar bar(HOST_RECTF{0, 0, 320, 44});
  host_view_add_subview(s.root, bar.view());
  auto *picture = bar.adopt(std::make_unique<HostImageView>(HOST_RECTF{0, 0, 320, 44}));
  int32 pressed = 0;
  auto button = std::make_unique<HostButton>(HOST_RECTF{0, 0, 55, 29});
  button->onTouchUpInside = [&pressed](HostButton *) { ++pressed; };
  // The button moves into its item next, so this pointer is kept for reading its frame afterwards.
  HostButton *raw = button.get();
  std::vector<std::unique_ptr<HostBarButtonItem>> items;
  items.push_back(std::make_unique<HostBarButtonItem>(std::move(button)));
  bar.setItems(std::move(items));
  HOST_RECTF f{};
  host_view_frame_f(raw->view(), &f);
  EXPECT_EQ(HOST_TOOLBAR_MARGIN, f.x);
  // A 29-point button is centred in the 44-point bar: (44 - 29) / 2 = 7.5. It covers y 7.5 to
  // 36.5, which the tap at y 20 hits.
  EXPECT_EQ((44.0f - 29.0f) / 2, f.y);
  // A lower index is further back, so the picture, although as large as the bar, stays behind the
  // button.
  EXPECT_LT(host_view_index_in_superview(picture->view()), host_view_index_in_superview(raw->view()));
  ASSERT_EQ(SUCCESS, host_touch_tap(20, 20));
  EXPECT_EQ(1, pressed);
  EXPECT_EQ("UIToolbar", host_view_class_name(bar.view()));
}

// Ten 40-point rows; selections recorded.
class TenRows : public HostTableViewDataSource {
 public:
  int32 numberOfRowsInSection(HostTableView *, int32) override { return rows; }
  float heightForRowAtIndexPath(HostTableView *, HOST_INDEX_PATH) override { return 40; }
  HostTableViewCell *cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override {
    ++asked;
    HostTableViewCell *cell = table->dequeueReusableCellWithIdentifier("row");
    if (cell == nullptr) cell = new HostTableViewCell("row");
    // Set on new and reused cells alike, because a reused one still carries the text of its former
    // row.
    cell->textLabel()->setText("row " + std::to_string(path.row));
    return cell;
  }
  void didSelectRowAtIndexPath(HostTableView *, HOST_INDEX_PATH path) override { selected.push_back(path.row); }
  int32 rows = 10;
  int32 asked = 0;
  std::vector<int32> selected;
};

// The source is set before reloadData, which asks it for the rows. The table is given a plain
// pointer, so callers declare the rows before the table and they outlive it.
void shown(Screen &s, HostTableView *table, HostTableViewDataSource *rows) {
  table->setDataSource(rows);
  host_view_add_subview(s.root, table->view());
  table->reloadData();
}

struct RecogniserCase {
  const char *name;
  bool cancels;
  // Rows selected by the single tap, counted before the drag: 0 when the recogniser cancels the
  // touch, 1 when it lets it through.
  int32 rows_selected;
};

class HostTapRecogniser : public ::testing::TestWithParam<RecogniserCase> {};

TEST_P(HostTapRecogniser, CancelsTheRowTapOrLetsItThrough) {
  const RecogniserCase &c = GetParam();
  Screen s;
  TenRows rows;
  HostTableView table(HOST_RECTF{0, 0, 320, 300}, HOST_TABLE_PLAIN);
  shown(s, &table, &rows);
  int32 taps = 0;
  HostTapGestureRecognizer tap([&taps](HostTapGestureRecognizer *) { ++taps; });
  tap.setCancelsTouchesInView(c.cancels ? TRUE : FALSE);
  tap.setView(table.view());
  // With 40-point rows, y 60 lies in row 1, so the same touch is a tap for the recogniser and
  // could select a row.
  ASSERT_EQ(SUCCESS, host_touch_tap(100, 60));
  EXPECT_EQ(1, taps);
  EXPECT_EQ(static_cast<size_t>(c.rows_selected), rows.selected.size());
  // A drag is no tap: the table scrolls and the recogniser stays quiet.
  const HOST_TOUCH_POINT path[] = {{1, 100, 250, 0}, {1, 100, 200, 20}, {1, 100, 150, 40}};
  ASSERT_EQ(SUCCESS, host_touch_drag(path, 3));
  EXPECT_EQ(1, taps);
  tap.setView(nullptr);
  ASSERT_EQ(SUCCESS, host_touch_tap(100, 20));
  EXPECT_EQ(1, taps) << "detached";
}

const RecogniserCase kRecognisers[] = {
    {"Cancelling", true, 0},
    {"NotCancelling", false, 1},
};
INSTANTIATE_TEST_SUITE_P(Table, HostTapRecogniser, ::testing::ValuesIn(kRecognisers),
                         [](const auto &info) { return std::string(info.param.name); });

// Both views lie under the touch, the inner one inside the root. The inner recogniser acts first
// and destroys the outer one while the tap is still being handed out, so the dispatch must not use
// a list of recognisers that has gone stale. The counter lives outside the recogniser and can
// still be read after it is gone.
TEST(HostTapRecogniser, ARecogniserReleasedByAnEarlierOneIsNotCalled) {
  Screen s;
  HOST_VIEW *inner = s.add(HOST_RECTF{0, 0, 100, 100}, 0xFF00FF00u);
  int32 outer_calls = 0;
  auto outer = std::make_unique<HostTapGestureRecognizer>([&outer_calls](HostTapGestureRecognizer *) { ++outer_calls; });
  outer->setView(s.root);
  HostTapGestureRecognizer first([&outer](HostTapGestureRecognizer *) { outer.reset(); });
  first.setView(inner);
  ASSERT_EQ(SUCCESS, host_touch_tap(50, 50));
  EXPECT_EQ(nullptr, outer);
  EXPECT_EQ(0, outer_calls);
  lumeo_test::ViewsGone gone(s);
}

// Row 0 holds a text field; rows come and go under it while it is edited.
class FieldOnTop : public TenRows {
 public:
  HostTableViewCell *cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override {
    if (path.row != 0) return TenRows::cellForRowAtIndexPath(table, path);
    // Its own identifier keeps the cell with the field apart from the text rows, which ask for
    // "row". A reused cell comes back as it is, since it already contains its field.
    HostTableViewCell *cell = table->dequeueReusableCellWithIdentifier("field");
    if (cell != nullptr) return cell;
    cell = new HostTableViewCell("field");
    // The cell owns the field and adopt hands back a plain pointer, so field is good only while
    // that cell lives.
    field = cell->adopt(std::make_unique<HostTextField>(HOST_RECTF{10, 5, 300, 30}));
    host_view_add_subview(cell->contentView(), field->view());
    return cell;
  }
  HostTextField *field = nullptr;
};

TEST(HostTableUpdateBlock, RowsThatStayKeepTheirCellsAndTheFieldKeepsTheKeyboard) {
  Screen s;
  FieldOnTop rows;
  rows.rows = 4;
  HostTableView table(HOST_RECTF{0, 0, 320, 300}, HOST_TABLE_PLAIN);
  shown(s, &table, &rows);
  ASSERT_NE(nullptr, rows.field);
  ASSERT_TRUE(rows.field->becomeFirstResponder());
  rows.rows = 2;
  // The arguments are deleted sections, deleted rows and inserted rows. Deletions use the old
  // numbering and insertions the new, so row 1 may stand in both. The source already gives the
  // final count: 4 - 3 + 1 = 2.
  ASSERT_TRUE(table.updateBlock({}, {{0, 1}, {0, 2}, {0, 3}}, {{0, 1}}));
  EXPECT_TRUE(rows.field->isEditing()) << "the field's row stayed";
  EXPECT_EQ(nullptr, table.cellForRowAtIndexPath(HOST_INDEX_PATH{0, 2}));
  EXPECT_EQ(2, table.numberOfRowsInSection(0));
  ASSERT_NE(nullptr, table.cellForRowAtIndexPath(HOST_INDEX_PATH{0, 1}));
  EXPECT_EQ("row 1", table.cellForRowAtIndexPath(HOST_INDEX_PATH{0, 1})->textLabel()->text()) << "the inserted row was asked";
  // Typed keys go to the first responder, so this shows that the keyboard link itself outlived the
  // block, not just the editing flag.
  ASSERT_EQ(SUCCESS, host_key_type("ab"));
  EXPECT_EQ("ab", rows.field->text());
  // A row inserted above one on screen moves that one down with its cell.
  HostTableViewCell *second = table.cellForRowAtIndexPath(HOST_INDEX_PATH{0, 1});
  rows.rows = 3;
  ASSERT_TRUE(table.updateBlock({}, {}, {{0, 1}}));
  EXPECT_EQ(second, table.cellForRowAtIndexPath(HOST_INDEX_PATH{0, 2}));
  HOST_RECTF f{};
  host_view_frame_f(second->view(), &f);
  // The cell is now row 2, below two rows of 40 points: 2 * 40 = 80.
  EXPECT_EQ(80.0f, f.y);
}

// Section 0 grows from 1 row to 3 in the same block that drops sections 1 to 3, and its first cell
// must survive both changes.
TEST(HostTableUpdateBlock, SectionsAndRowsInOneBlock) {
  struct Sections : public TenRows {
    int32 numberOfSectionsInTableView(HostTableView *) override { return sections; }
    int32 numberOfRowsInSection(HostTableView *, int32 s) override { return s == 0 ? first : 2; }
    int32 sections = 4, first = 1;
  };
  Screen s;
  Sections rows;
  HostTableView table(HOST_RECTF{0, 0, 320, 300}, HOST_TABLE_PLAIN);
  shown(s, &table, &rows);
  HostTableViewCell *top = table.cellForRowAtIndexPath(HOST_INDEX_PATH{0, 0});
  rows.sections = 1;
  rows.first = 3;
  // The count is shared by all tables, so the test compares against this starting value instead of
  // zero.
  const int32 refused = HostTableView::refusedUpdates();
  EXPECT_TRUE(table.updateBlock({1, 2, 3}, {}, {{0, 1}, {0, 2}}));
  EXPECT_EQ(refused, HostTableView::refusedUpdates());
  EXPECT_EQ(1, table.numberOfSections());
  EXPECT_EQ(3, table.numberOfRowsInSection(0));
  EXPECT_EQ(top, table.cellForRowAtIndexPath(HOST_INDEX_PATH{0, 0}));
  // The source still reports one section, and a refused block returns false and raises the count
  // by exactly one.
  EXPECT_FALSE(table.updateBlock({0, 1}, {}, {})) << "one section cannot lose two";
  EXPECT_EQ(refused + 1, HostTableView::refusedUpdates());
}

}  // namespace
