// The host table view on the headless screen: cells only for rows in sight, pools kept apart by
// identifier, taps through the touch driver, and bad answers from the data source.
#include "host/ui/views/host_table_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "host/ui/views/host_scroll_view.h"
#include "host/ui/host_screen_fixture.h"

namespace {

using lumeo_test::Screen;

// Rows of 30 points; even rows use identifier "even", odd rows "odd".
class Rows : public HostTableViewDataSource {
 public:
  int32 numberOfSectionsInTableView(HostTableView *) override { return sections; }
  int32 numberOfRowsInSection(HostTableView *, int32) override { return rows; }
  float heightForRowAtIndexPath(HostTableView *, HOST_INDEX_PATH) override { return height; }
  // Asks the table's pool first and makes a cell only when that gives none, so made + reused is
  // the number of times the table asked for a row and got a cell.
  HostTableViewCell *cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override {
    if (give_null) return nullptr;
    const std::string id = path.row % 2 == 0 ? "even" : "odd";
    HostTableViewCell *cell = table->dequeueReusableCellWithIdentifier(id);
    if (cell != nullptr) {
      ++reused;
      // Counts a cell that was handed out under one identifier but carries the other, which would
      // mean the two pools had mixed.
      if (cell->reuseIdentifier() != id) ++wrong_pool;
    } else {
      cell = new HostTableViewCell(id);
      ++made;
    }
    // The text is written on reused cells too, since such a cell still carries the text of the row
    // it showed before.
    cell->textLabel()->setText(std::to_string(path.section) + ":" + std::to_string(path.row));
    return cell;
  }
  void didSelectRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override {
    // Recorded before the callback runs, because the callback may reload or destroy the table;
    // nothing here touches the table afterwards.
    selected.push_back(path);
    if (on_select) on_select(table, path);
  }
  int32 sections = 1;
  int32 rows = 200;
  float height = 30;
  // When set, the table gets nullptr for each row and has to cope without a cell from here.
  bool give_null = false;
  int32 made = 0, reused = 0, wrong_pool = 0;
  std::vector<HOST_INDEX_PATH> selected;
  std::function<void(HostTableView *, HOST_INDEX_PATH)> on_select;
};

// Puts a 320x300 table at the top left of the root, so screen points and table points agree. The
// table is given the address of rows, so tests declare the Rows object first and let it outlive
// the table.
struct Table {
  explicit Table(Screen &s, Rows &rows, int32 style = HOST_TABLE_PLAIN)
      : table(std::make_unique<HostTableView>(HOST_RECTF{0, 0, 320, 300}, style)) {
    // The source is set before the reload, which is what asks it for counts, heights and cells.
    table->setDataSource(&rows);
    host_view_add_subview(s.root, table->view());
    table->reloadData();
  }
  std::unique_ptr<HostTableView> table;
};

TEST(HostTable, ScrollingDownAndBackTakesEachRowsCellFromItsOwnPool) {
  Screen s;
  Rows rows;
  Table t(s, rows);
  // 300 points of height over rows of 30 points: rows 0 to 9 fill the table exactly at offset 0.
  const int32 in_sight = 300 / 30;
  EXPECT_EQ(in_sight, rows.made);
  // Steps of 7 down and 11 up are smaller than a row, so no row is jumped over and each one is
  // asked for. The downward loop stops at 5698, where row 199 is already in sight.
  for (float y = 0; y <= 200 * 30 - 300; y += 7) host_scroll_view_set_content_offset(t.table->view(), 0, y);
  for (float y = 200 * 30 - 300; y >= 0; y -= 11) host_scroll_view_set_content_offset(t.table->view(), 0, y);
  // The upward loop ends at 5700 - 518 * 11 = 2, where row 10 still shows by 2 points; this last
  // step brings the table to rest at the top.
  host_scroll_view_set_content_offset(t.table->view(), 0, 0);
  EXPECT_EQ(0, rows.wrong_pool);
  // Rows 0..199 come into sight on the way down and 189..0 on the way back, each asked once.
  EXPECT_EQ(200 + 190, rows.made + rows.reused);
  // Between whole rows 11 rows show at once, for example rows 0 to 10 at offset 7, so somewhat
  // more than in_sight cells is expected, but nowhere near one for each of the 200 rows.
  EXPECT_LE(rows.made, in_sight + 4) << "cells are made only while the pools run dry";
  for (int32 r = 0; r < in_sight; ++r) {
    HostTableViewCell *cell = t.table->cellForRowAtIndexPath(HOST_INDEX_PATH{0, r});
    ASSERT_NE(nullptr, cell) << r;
    EXPECT_EQ(r % 2 == 0 ? "even" : "odd", cell->reuseIdentifier());
    EXPECT_EQ("0:" + std::to_string(r), cell->textLabel()->text());
    HOST_RECTF f{};
    host_view_frame_f(cell->view(), &f);
    // A cell's frame is in content points, so it depends on the row alone and not on the offset.
    EXPECT_EQ(r * 30.0f, f.y);
  }
  EXPECT_EQ(nullptr, t.table->cellForRowAtIndexPath(HOST_INDEX_PATH{0, in_sight + 1})) << "out of sight";
  float w = 0, h = 0;
  host_scroll_view_content_size(t.table->view(), &w, &h);
  EXPECT_EQ(6000.0f, h);
}

// Cells waiting for reuse hold no pixels; taken again, they show their new row.
TEST(HostTable, PooledCellsFreeTheirPixelsAndDrawAgainWhenReused) {
  Screen s;
  Rows rows;
  Table t(s, rows);
  host_display_pass(nullptr);
  std::vector<HostTableViewCell *> shown;
  // The pointers are kept so that the same cells can be looked at again once they have left their
  // rows.
  for (int32 r = 0; r < 300 / 30; ++r) shown.push_back(t.table->cellForRowAtIndexPath(HOST_INDEX_PATH{0, r}));
  ASSERT_NE(nullptr, host_view_backing_store(shown[0]->textLabel()->view()));
  // The model shrinks before the reload, which reads the new count: ten cells are given up and two
  // are needed again.
  rows.rows = 2;
  t.table->reloadData();
  host_display_pass(nullptr);
  for (int32 r = 2; r < 300 / 30; ++r) {
    HostTableViewCell *c = shown[size_t(r)];
    // Rows 0 and 1 may be served by whichever pooled cell has the right identifier, so a cell
    // remembered from a later row can be in use again. Such a cell rightly holds pixels and is
    // passed over.
    if (c == t.table->cellForRowAtIndexPath(HOST_INDEX_PATH{0, 0}) || c == t.table->cellForRowAtIndexPath(HOST_INDEX_PATH{0, 1}))
      continue;
    EXPECT_EQ(nullptr, host_view_backing_store(c->view())) << r;
    EXPECT_EQ(nullptr, host_view_backing_store(c->textLabel()->view())) << r;
  }
  // Ten cells were in use and two still are, which leaves 8 waiting.
  EXPECT_EQ(8, t.table->pooledCellCount());
  // Growing back to 200 rows takes cells out of the pools again; the display pass after the reload
  // is what gives their labels pixels.
  rows.rows = 200;
  t.table->reloadData();
  host_display_pass(nullptr);
  for (int32 r = 0; r < 300 / 30; ++r) {
    HostTableViewCell *cell = t.table->cellForRowAtIndexPath(HOST_INDEX_PATH{0, r});
    ASSERT_NE(nullptr, cell) << r;
    EXPECT_EQ("0:" + std::to_string(r), cell->textLabel()->text());
    EXPECT_NE(nullptr, host_view_backing_store(cell->textLabel()->view())) << "drawn again, row " << r;
  }
}

TEST(HostTable, ATapSelectsTheRowUnderTheFingerWithHighlight) {
  Screen s;
  Rows rows;
  Table t(s, rows);
  // The offset is no multiple of the row height, so the tap only finds its row if the offset is
  // added: 50 + 95 = 145 lies in row 4, which spans 120 to 150. Without the offset it would be row
  // 1.
  host_scroll_view_set_content_offset(t.table->view(), 0, 95);
  ASSERT_EQ(SUCCESS, host_touch_tap(100, 50));  // content y 145: row 4
  ASSERT_EQ(1u, rows.selected.size());
  EXPECT_EQ(0, rows.selected[0].section);
  EXPECT_EQ(4, rows.selected[0].row);
  HOST_INDEX_PATH sel{};
  ASSERT_TRUE(t.table->indexPathForSelectedRow(&sel));
  EXPECT_EQ(4, sel.row);
  EXPECT_TRUE(t.table->cellForRowAtIndexPath(HOST_INDEX_PATH{0, 4})->isSelected());
  t.table->deselectRowAtIndexPath(HOST_INDEX_PATH{0, 4}, TRUE);
  EXPECT_FALSE(t.table->cellForRowAtIndexPath(HOST_INDEX_PATH{0, 4})->isSelected());
  // With nothing selected the answer is false, and the out pointer may be null.
  EXPECT_FALSE(t.table->indexPathForSelectedRow(nullptr));
}

TEST(HostTable, ATableReleasedOrReloadedInsideItsOwnSelectCallback) {
  Screen s;
  Rows rows;
  // Held by pointer so that the second callback can destroy the table while the table is still
  // calling it.
  auto t = std::make_unique<Table>(s, rows);
  // The reload happens inside the tap, while the table is still telling its source about the
  // selection; row 0 must have a cell again afterwards.
  rows.on_select = [](HostTableView *table, HOST_INDEX_PATH) { table->reloadData(); };
  ASSERT_EQ(SUCCESS, host_touch_tap(100, 15));
  EXPECT_EQ(1u, rows.selected.size());
  EXPECT_NE(nullptr, t->table->cellForRowAtIndexPath(HOST_INDEX_PATH{0, 0}));
  // The callback is stored in rows, not in the table, so it survives the table it destroys. The
  // tap at y 45 falls on row 1 and must still return SUCCESS.
  rows.on_select = [&t](HostTableView *, HOST_INDEX_PATH) { t.reset(); };
  ASSERT_EQ(SUCCESS, host_touch_tap(100, 45));
  EXPECT_EQ(2u, rows.selected.size());
  EXPECT_EQ(nullptr, t);
}

// What the source answers, then the content height and number of cells the table must settle on.
struct BadCase {
  const char *name;
  int32 sections, rows;
  float height;
  bool give_null;
  float content_height;
  int32 cells;
};

class HostTableBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(HostTableBad, AnswersGiveAClearTable) {
  const BadCase &c = GetParam();
  Screen s;
  Rows rows;
  rows.sections = c.sections;
  rows.rows = c.rows;
  rows.height = c.height;
  rows.give_null = c.give_null;
  Table t(s, rows);
  float w = 0, h = 0;
  host_scroll_view_content_size(t.table->view(), &w, &h);
  EXPECT_EQ(c.content_height, h);
  int32 cells = 0;
  // Loops over the counts the table reports, not those of the case, so a negative answer that the
  // table turned into zero gives no rounds.
  for (int32 sec = 0; sec < t.table->numberOfSections(); ++sec)
    for (int32 r = 0; r < t.table->numberOfRowsInSection(sec); ++r)
      if (HostTableViewCell *cell = t.table->cellForRowAtIndexPath(HOST_INDEX_PATH{sec, r})) {
        ++cells;
        if (c.give_null) {
          EXPECT_EQ("", cell->reuseIdentifier()) << "an empty cell stands in";
        }
      }
  EXPECT_EQ(c.cells, cells);
  // Paths outside the table are answered with null or an empty rect. The last two calls have no
  // result to check; they only have to return.
  EXPECT_EQ(nullptr, t.table->cellForRowAtIndexPath(HOST_INDEX_PATH{0, -1}));
  EXPECT_EQ(nullptr, t.table->cellForRowAtIndexPath(HOST_INDEX_PATH{5, 0}));
  EXPECT_EQ(0.0f, t.table->rectForRowAtIndexPath(HOST_INDEX_PATH{0, 100000}).height);
  t.table->scrollToRowAtIndexPath(HOST_INDEX_PATH{3, 99999});
  t.table->deselectRowAtIndexPath(HOST_INDEX_PATH{-4, 2}, FALSE);
}

const BadCase kBad[] = {
    {"NoSections", 0, 10, 30, false, 0, 0},
    {"NegativeSections", -3, 10, 30, false, 0, 0},
    {"NegativeRows", 1, -5, 30, false, 0, 0},
    {"NegativeHeightsTakeTheDefault", 1, 3, -20, false, 3 * HOST_TABLE_ROW_HEIGHT, 3},
    {"ZeroHeightsShowNoCell", 1, 3, 0, false, 0, 0},
    {"NullCells", 2, 2, 30, true, 2 * 2 * 30, 4},
};
INSTANTIATE_TEST_SUITE_P(Table, HostTableBad, ::testing::ValuesIn(kBad),
                         [](const auto &info) { return std::string(info.param.name); });

// Headers by title or view, grouped defaults.
class Headed : public Rows {
 public:
  // Section 1 answers nullptr, which is how a section says it has no title.
  const char *titleForHeaderInSection(HostTableView *, int32 section) override { return section == 0 ? "First" : nullptr; }
};

TEST(HostTable, HeadersSitAboveTheirSectionsRows) {
  Screen s;
  Headed rows;
  rows.sections = 2;
  rows.rows = 2;
  Table t(s, rows, HOST_TABLE_GROUPED);
  const HOST_RECTF h0 = t.table->rectForHeaderInSection(0);
  const HOST_RECTF h1 = t.table->rectForHeaderInSection(1);
  EXPECT_EQ(0.0f, h0.y);
  EXPECT_GT(h0.height, 0.0f);
  // Row 0 starts where header 0 ends, so the header takes up content height and does not lie over
  // the row.
  EXPECT_EQ(h0.height, t.table->rectForRowAtIndexPath(HOST_INDEX_PATH{0, 0}).y);
  // Header 1 follows header 0 and two rows of 30 points.
  EXPECT_EQ(h0.height + 60, h1.y);
  EXPECT_EQ(HOST_TABLE_GROUPED_HEADER_HEIGHT, h1.height) << "a grouped section without a title keeps its gap";
  // Goes from the header's view back to its control. The cast gives null if the control is not a
  // label, which the next line catches.
  auto *label = dynamic_cast<HostLabel *>(HostControl::ofView(t.table->headerViewForSection(0)));
  ASSERT_NE(nullptr, label);
  EXPECT_EQ("First", label->text());
  EXPECT_EQ(nullptr, t.table->headerViewForSection(1));
}

// An update on a table of 5 rows: the count the source gives afterwards, the rows reported as
// deleted and inserted, and whether the table should accept it.
struct UpdateCase {
  const char *name;
  int32 rows_after;
  std::vector<HOST_INDEX_PATH> deleted, inserted;
  bool accepted;
};

class HostTableUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(HostTableUpdate, CountsAfterMustMatchCountsBeforePlusOrMinusTheChanges) {
  const UpdateCase &c = GetParam();
  Screen s;
  Rows rows;
  rows.rows = 5;
  Table t(s, rows);
  // The counter is shared by all tables, so the test compares with its value before the update and
  // not with zero.
  const int32 refused = HostTableView::refusedUpdates();
  // The model changes first; updateRows then compares the new count with the old one and the
  // reported changes.
  rows.rows = c.rows_after;
  EXPECT_EQ(c.accepted, t.table->updateRows(c.deleted, c.inserted) == TRUE);
  EXPECT_EQ(refused + (c.accepted ? 0 : 1), HostTableView::refusedUpdates()) << "one refusal, once";
  EXPECT_EQ(c.rows_after, t.table->numberOfRowsInSection(0)) << "reloaded either way";
}

// Accepted when 5 - deleted + inserted equals the new count and the paths exist: InsertTwo gives 5
// + 2 = 7. ModelShrankMoreThanTold gives 4 where the source says 2. DeleteOutOfRange and
// DeleteInAMissingSection do add up to 4, so only their paths get them refused.
const UpdateCase kUpdates[] = {
    {"DeleteOne", 4, {{0, 1}}, {}, true},
    {"InsertTwo", 7, {}, {{0, 0}, {0, 5}}, true},
    {"DeleteAndInsert", 5, {{0, 4}}, {{0, 0}}, true},
    {"DeleteWithoutChangingTheModel", 5, {{0, 1}}, {}, false},
    {"DeleteOutOfRange", 4, {{0, 9}}, {}, false},
    {"DeleteInAMissingSection", 4, {{3, 0}}, {}, false},
    {"ModelShrankMoreThanTold", 2, {{0, 1}}, {}, false},
};
INSTANTIATE_TEST_SUITE_P(Table, HostTableUpdate, ::testing::ValuesIn(kUpdates),
                         [](const auto &info) { return std::string(info.param.name); });

// Five sections of 8 rows under titled headers, indexed "A".."E"; "C" answers section 3.
class Indexed : public Rows {
 public:
  // Only sections 0 to 4 have an entry; a test using this source must not set more than five
  // sections.
  const char *titleForHeaderInSection(HostTableView *, int32 section) override { return kTitles[section]; }
  std::vector<std::string> sectionIndexTitlesForTableView(HostTableView *) override { return titles; }
  int32 sectionForSectionIndexTitle(HostTableView *, const std::string &title, int32 index) override {
    asked.push_back(title);
    // "C" stands at index 2 but answers 3, so a table that used the title's position and ignored
    // this answer would scroll to the wrong header.
    return title == "C" ? 3 : index;
  }
  static constexpr const char *kTitles[5] = {"A", "B", "C", "D", "E"};
  std::vector<std::string> titles{"A", "B", "C", "D", "E"};
  std::vector<std::string> asked;
};

TEST(HostTable, AnIndexTapAsksTheSectionAndPutsItsHeaderOnTop) {
  Screen s;
  Indexed rows;
  rows.sections = 5;
  rows.rows = 8;
  Table t(s, rows);
  ASSERT_NE(nullptr, t.table->sectionIndexView());
  // The strip is 300 points high: 60 per title, at the right edge.
  struct Case {
    float y;
    const char *title;
    int32 section;
  } cases[] = {{90, "B", 1}, {150, "C", 3}, {299, "E", 4}, {10, "A", 0}};
  // Titles are 60 points high, so y 90 falls on index 1, 150 on 2 and 299 on 4. The table starts
  // at the top of the screen, so these are also points on the strip, wherever the content has been
  // scrolled to.
  for (const Case &c : cases) {
    rows.asked.clear();
    ASSERT_EQ(SUCCESS, host_touch_tap(310, c.y));
    EXPECT_EQ(std::vector<std::string>{c.title}, rows.asked) << c.y;
    float ox = 0, oy = 0;
    host_scroll_view_content_offset(t.table->view(), &ox, &oy);
    EXPECT_EQ(t.table->rectForHeaderInSection(c.section).y, oy) << c.title;
    // The strip's frame is in content points, so staying in sight means its y has to follow the
    // offset after each jump.
    HOST_RECTF strip{};
    host_view_frame_f(t.table->sectionIndexView()->view(), &strip);
    EXPECT_EQ(oy, strip.y) << "the strip stays in sight";
  }
  EXPECT_TRUE(rows.selected.empty()) << "index taps select no row";
  rows.titles.clear();
  t.table->reloadData();
  EXPECT_EQ(nullptr, t.table->sectionIndexView()) << "no titles, no strip";
}

}  // namespace
