// Text boards 320 points wide on the headless host: runs and rects for the layout's edge cases,
// paragraphs broken where the first-line measurement breaks, ink inside the run rects, a board
// too narrow for any text, and every allocation of a layout failing in turn.
#include "ui/widgets/textboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sd_errcode.h"
#include "support/fault_table.h"
#include "ui/widgets/container.h"
#include "ui/widgets/widget_snap.h"

// Its own namespace: the tests of a folder are compiled together.
namespace textboard_test {

namespace {

using lumeo_test::UiHost;

constexpr uint32 kPaper = 0xFFFFFFFFu;

// A copy of one run, so it stays valid when a later layout replaces the board's runs.
struct Piece {
  std::string text;
  SD_RECT rect;
};

// The text board is a container whose single child is the board that holds the runs. The host is
// declared first and so outlives the window and the text environment.
struct Board {
  UiHost host;
  WIDGET *win = lumeo_test::paper_window(kPaper);
  WIDGET *tb = nullptr;
  QV_TEXTENV *env = nullptr;
  explicit Board(int32 width = 320) {
    const SD_RECT r{0, 20, width, 420};
    tb = create_textboard(5, win, &r, 0, 1);
    SD_LOGFONT *lf = create_logfont(16, 0, "song");
    env = create_textenv_ex(lf, 0xFF000000u, 0xFFFFFFFFu, 0, 0);
    // The text environment no longer needs the font description once it has been created.
    destroy_logfont(lf);
  }
  ~Board() {
    destroy_textenv(env);
    destroy_window(win);
  }
  WIDGET *board() const { return static_cast<WIDGET *>(LIST_VALUE(get_first_sub_widget(tb))); }
  // Copies the runs in list order, which is also their order from top to bottom.
  std::vector<Piece> runs() const {
    std::vector<Piece> out;
    LIST *list = reinterpret_cast<BOARD *>(board())->runs;
    for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
      auto *run = static_cast<BOARD_RUN *>(LIST_VALUE(n));
      out.push_back({run->text, run->rect});
    }
    return out;
  }
  // The height of one line in the board's font, the unit for the expected run and content heights.
  // Only size[1] is used, so the sample text matters for its height alone.
  int32 line_height() const {
    int32 size[2] = {0, 0};
    get_single_line_text_extent(env, "Ag", 2, size);
    return size[1];
  }
  SD_SIZE content() const {
    // Starts at -1, so a size that was never filled in cannot pass for an empty board.
    SD_SIZE s{-1, -1};
    get_container_size(tb, &s);
    return s;
  }
};

bool same(const SD_RECT &a, const SD_RECT &b) { return std::memcmp(&a, &b, sizeof(SD_RECT)) == 0; }

std::string show(const SD_RECT &r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

TEST(Textboard, MadeAsAContainerWithOneBoard) {
  Board b;
  EXPECT_EQ(WIDGET_TYPE_CONTAINER, get_widget_type(b.tb));
  EXPECT_EQ(1, get_sub_widget_count(b.tb));
  EXPECT_EQ(WIDGET_TYPE_BOARD, get_widget_type(b.board()));
  // These 8 points come off the board's width: 320 - 8 gives the 312 that the layout tests expect.
  EXPECT_EQ(8, get_container_scrollbar_width(b.tb));
}

struct LayoutCase {
  const char *name;
  std::string text;
  std::vector<std::string> runs;
  // Runs alongside the list of texts, so both need the same length.
  std::vector<int32> lines;  // lines of text in each run
};

class TextboardLayout : public ::testing::TestWithParam<LayoutCase> {};

// Runs are stacked without gaps: each top has to equal the bottom of the one before. They start at
// 8, the left margin, and end by 312.
TEST_P(TextboardLayout, RunsAndRectsFollowTheLines) {
  const LayoutCase &c = GetParam();
  Board b;
  ASSERT_EQ(0, set_textboard_content(b.tb, c.text.c_str(), b.env));
  const std::vector<Piece> runs = b.runs();
  ASSERT_EQ(c.runs.size(), runs.size());
  const int32 h = b.line_height();
  int32 top = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(c.runs[i], runs[i].text) << i;
    EXPECT_EQ(8, runs[i].rect.left) << i;
    EXPECT_EQ(top, runs[i].rect.top) << i;
    // An empty run takes no height, so a trailing newline adds a run but no blank line to the
    // content.
    const int32 want_h = c.runs[i].empty() ? 0 : c.lines[i] * h;
    EXPECT_EQ(want_h, runs[i].rect.bottom - runs[i].rect.top) << i << " " << show(runs[i].rect);
    EXPECT_LE(runs[i].rect.right, 312) << i;
    top = runs[i].rect.bottom;
  }
  const SD_SIZE content = b.content();
  EXPECT_EQ(312, content.x);
  // After the loop top is the bottom of the last run, which is the content's height and also the
  // board's.
  EXPECT_EQ(top, content.y);
  SD_RECT board{};
  get_widget_rect(b.board(), &board);
  EXPECT_TRUE(same(SD_RECT{0, 0, 312, top}, board)) << show(board);
}

// The last line is a run of its own and the lines before it share one: "one\ntwo\nthree" gives a
// run of two lines and a run of one. The break between the runs belongs to neither, be it a
// newline or a CR LF pair, while breaks inside a run stay in its text.
const LayoutCase kLayouts[] = {
    {"Empty", "", {""}, {0}},
    {"OneLine", "Lumeo plays it", {"Lumeo plays it"}, {1}},
    {"TrailingNewline", "first line\n", {"first line", ""}, {1, 0}},
    {"ThreeLines", "one\ntwo\nthree", {"one\ntwo", "three"}, {2, 1}},
    {"CrLfBreaks", "one\r\ntwo\r\nthree", {"one\r\ntwo", "three"}, {2, 1}},
    {"Cjk", "第一行\n第二行", {"第一行", "第二行"}, {1, 1}},
};

INSTANTIATE_TEST_SUITE_P(Table, TextboardLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Textboard, SettingTwiceKeepsOnlyTheSecondRuns) {
  // The first text gives more than one run, so leftovers from it would show up in the count after
  // the second call.
  Board b;
  ASSERT_EQ(0, set_textboard_content(b.tb, "a\nb\nc\nd", b.env));
  ASSERT_EQ(0, set_textboard_content(b.tb, "only", b.env));
  const std::vector<Piece> runs = b.runs();
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ("only", runs[0].text);
  EXPECT_EQ(b.line_height(), b.content().y);
}

// The board breaks a paragraph exactly where the first-line measurement at W - 16 breaks it.
TEST(Textboard, ParagraphBreaksWhereTheMeasurementBreaks) {
  Board b;
  std::string text;
  for (int32 i = 0; i < 12; ++i) text += "Lumeo 播放器 plays every clip it finds ";
  std::vector<std::string> lines;
  // Cuts the text into lines by repeated measurement. Each call reports where the next line
  // begins, or null when the rest fits, which ends the loop after the last line has been stored.
  for (const char *at = text.c_str(); at != nullptr;) {
    // The room for text is 320 less 16 for the margins, so 304.
    int32 extent[2] = {304, 0}, size[2] = {0, 0};
    const char *next = nullptr;
    ASSERT_EQ(0, get_single_line_text_extent_ex(b.env, at, int32(std::strlen(at)), extent, &next, size, nullptr));
    lines.push_back(next ? std::string(at, size_t(next - at)) : std::string(at));
    at = next;
  }
  // With too few lines the first run would not show several breaks in a row.
  ASSERT_GT(lines.size(), 3u);
  ASSERT_EQ(0, set_textboard_content(b.tb, text.c_str(), b.env));
  const std::vector<Piece> runs = b.runs();
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ(lines.back(), runs[1].text);
  // The first run holds the lines before the last as one unbroken piece of the source, including
  // spaces at the breaks, so it can be compared by length.
  EXPECT_EQ(text.substr(0, text.size() - lines.back().size()), runs[0].text);
  const int32 h = b.line_height();
  EXPECT_EQ(int32(lines.size() - 1) * h, runs[0].rect.bottom);
  EXPECT_EQ(int32(lines.size()) * h, b.content().y);
}

TEST(Textboard, InkStaysInsideTheRunRects) {
  Board b;
  ASSERT_EQ(0, set_textboard_content(b.tb, "Lumeo\n播放 Play\nthird line of text", b.env));
  const std::vector<Piece> runs = b.runs();
  SD_RECT all = runs[0].rect;
  // Grows one rect over the runs, starting from the first.
  for (const Piece &r : runs) union_rect(&all, &all, &r.rect);
  // The board starts at 20 points and is 400 high, so at two pixels per point it covers y from 40
  // to 840. Run rects are relative to the board, which is why 40 is added to their doubled tops
  // and bottoms but nothing to the sides.
  const lumeo_test::Ink ink = lumeo_test::find_ink(0, 40, 640, 840, kPaper);
  // Guards against an empty board, which would satisfy the bounds without drawing anything.
  ASSERT_GT(ink.count, 100);
  EXPECT_GE(ink.left, all.left * 2);
  EXPECT_GE(ink.top, 40 + all.top * 2);
  EXPECT_LE(ink.right, all.right * 2);
  EXPECT_LE(ink.bottom, 40 + all.bottom * 2);
}

TEST(Textboard, ContentScrollsWithTheOffset) {
  Board b;
  std::string text;
  // Enough lines to exceed the board's height of 400, so that there is something to scroll.
  for (int32 i = 0; i < 80; ++i) text += "line " + std::to_string(i) + "\n";
  ASSERT_EQ(0, set_textboard_content(b.tb, text.c_str(), b.env));
  EXPECT_GT(b.content().y, 400);
  const lumeo_test::Ink before = lumeo_test::find_ink(0, 40, 640, 840, kPaper);
  const SD_POINT down{0, 200};
  set_container_content_offset(b.tb, &down, 0);
  SD_POINT at{};
  get_container_content_offset(b.tb, &at);
  EXPECT_EQ(200, at.y);
  SD_RECT visible{};
  get_container_visible_rect(b.tb, &visible);
  // The visible rect is in content coordinates: it starts at the offset of 200 and keeps the
  // board's height, so it ends at 600.
  EXPECT_TRUE(same(SD_RECT{0, 200, 320, 600}, visible)) << show(visible);
  const lumeo_test::Ink after = lumeo_test::find_ink(0, 40, 640, 840, kPaper);
  EXPECT_GT(after.count, 100);
  EXPECT_NE(before.count, after.count);
  // The strip above the board must stay paper, though the lines scrolled off the top would lie
  // there.
  EXPECT_EQ(0, lumeo_test::find_ink(0, 0, 640, 40, kPaper).count) << "clipped above the board";
}

// A width of 12 is less than the 16 taken by the margins, so no character fits. The layout still
// has to move forward through the text and return with at least one run.
TEST(Textboard, BoardNarrowerThanTheMarginsTerminates) {
  Board b(12);
  ASSERT_EQ(0, set_textboard_content(b.tb, "a long text that cannot fit anywhere\nand more", b.env));
  EXPECT_FALSE(b.runs().empty());
}

TEST(Textboard, BadInputs) {
  Board b;
  EXPECT_EQ(-1, set_textboard_content(nullptr, "x", b.env));
  EXPECT_EQ(-1, set_textboard_content(b.tb, nullptr, b.env));
  EXPECT_EQ(-1, set_textboard_content(b.tb, "x", nullptr));
  const SD_RECT r{0, 0, 100, 100};
  // A container without a child is refused, and so is one whose child is a plain widget: the child
  // has to be a board.
  WIDGET *bare = create_container(6, b.win, &r, 0, 1);
  EXPECT_EQ(-1, set_textboard_content(bare, "x", b.env));
  create_widget(7, bare, &r, 1, 0, WIDGET_TYPE_PLAIN);
  EXPECT_EQ(-1, set_textboard_content(bare, "x", b.env));
  // One word without a place to break, far wider than the board.
  const std::string big(100000, 'a');
  EXPECT_EQ(0, set_textboard_content(b.tb, big.c_str(), b.env));
  const int32 invalid = set_textboard_content(b.tb, "\xff\xfe\x80 bad", b.env);
  // Either outcome is accepted for invalid bytes, success or status 1025; the drawing at the end
  // of the test then runs on whatever was laid out.
  EXPECT_TRUE(invalid == 0 || invalid == 1025) << invalid;
  EXPECT_EQ(0, set_textboard_vertical_scrollbar_visible(b.tb, 1));
  EXPECT_EQ(1, reinterpret_cast<CONTAINER *>(b.tb)->vertical_bar_visible);
  EXPECT_EQ(0, set_textboard_horizon_scrollbar_visible(b.tb, 1));
  EXPECT_EQ(0, set_textboard_always_bounce_vertical(b.tb, 1));
  b.host.px(0, 0);
}

// Every allocation of a layout fails in turn (and all after it): the board's own allocations
// stop it with their status, the runs laid out so far stay, nothing leaks; the first run with
// no failure lays out in full.
TEST(Textboard, EachAllocationFailingStopsTheLayoutWithItsStatus) {
  Board b;
  const char *text = "one\ntwo\nthree";
  ASSERT_EQ(0, set_textboard_content(b.tb, text, b.env));
  const std::vector<Piece> full = b.runs();
  std::vector<int32> statuses;
  // Raises the number of blocks that succeed by one per round, so the failure moves through the
  // layout one allocation at a time. The cap ends the test if no round ever completes.
  for (int32 n = 0;; ++n) {
    ASSERT_LT(n, 1000) << "the layout never came through";
    int32 status = 0;
    {
      // The faults last only for this block. The vectors and strings the test itself allocates
      // afterwards must not fail.
      lumeo_test::Faults faults;
      faults.fail_heap_blocks(n);
      status = set_textboard_content(b.tb, text, b.env);
    }
    statuses.push_back(status);
    const std::vector<Piece> runs = b.runs();
    // A failed layout may keep fewer runs than the full one, and at most one more.
    EXPECT_LE(runs.size(), full.size() + 1) << n;
    // A status of 0 is not enough to stop: the run count and the first text must also match the
    // full layout.
    if (status == 0 && runs.size() == full.size() && runs[0].text == full[0].text) break;
  }
  ASSERT_GE(statuses.size(), 4u);
  // The index is the number of blocks granted before the failure, so these checks fix the order of
  // the first allocations: the record, then its text, then the measuring.
  EXPECT_EQ(OUT_OF_MEMORY, statuses[0]) << "the run record";
  EXPECT_EQ(OUT_OF_MEMORY, statuses[1]) << "the run's text";
  EXPECT_NE(0, statuses[2]);
  EXPECT_NE(0, statuses[3]) << "the first line's measurement";
}

}  // namespace

}  // namespace textboard_test
