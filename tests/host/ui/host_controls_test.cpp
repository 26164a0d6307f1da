// Host controls and screen controllers on the headless screen, driven by the touch driver.
#include "host/ui/views/host_controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "host/ui/window/host_screen_controller.h"
#include "host/ui/views/host_view_dump.h"
#include "host/ui/host_screen_fixture.h"
#include "graphics/text_fixture.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::Screen;
using lumeo_test::TempDir;

// A flat-coloured PNG made by ffmpeg, in RGB so that the colour stays exact.
void make_png(const std::string &path, const char *color, int32 w, int32 h) {
  std::string out;
  ASSERT_TRUE(lumeo_test::run_shell("ffmpeg -v error -y -f lavfi -i color=" + std::string(color) + ":s=" +
                                        std::to_string(w) + "x" + std::to_string(h) + ",format=rgb24 -frames:v 1 " + path,
                                    &out))
      << out;
}

struct ImageCase {
  const char *name;
  int32 scale;
  bool with_2x;
  bool with_plain;
  const char *want_suffix;  // nullptr: nothing loaded
  int32 want_width;
};

class HostImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(HostImage, PicksTheFileForTheScale) {
  const ImageCase &c = GetParam();
  Screen s(c.scale);
  TempDir dir;
  if (c.with_plain) make_png(dir.file("pic.png"), "red", 4, 4);
  if (c.with_2x) make_png(dir.file("pic@2x.png"), "blue", 8, 8);
  HostImageView image(HOST_RECTF{0, 0, 40, 40});
  EXPECT_EQ(c.want_suffix != nullptr, image.setImagePath(dir.file("pic.png")) == TRUE);
  if (c.want_suffix == nullptr) {
    EXPECT_EQ(nullptr, image.image());
    EXPECT_EQ("", image.loadedPath());
    return;
  }
  ASSERT_NE(nullptr, image.image());
  EXPECT_EQ(dir.file(c.want_suffix), image.loadedPath());
  EXPECT_EQ(c.want_width, image.image()->width);
  // Scaled to fill: the composed frame shows the picture's colour across the view.
  host_view_add_subview(s.root, image.view());
  host_display_pass(nullptr);
  const uint32 want = c.want_width == 8 ? 0xFF0000FFu : 0xFFFF0000u;
  EXPECT_EQ(want, s.px(1, 1));
  EXPECT_EQ(want, s.px(40 * c.scale - 1, 40 * c.scale - 1));
}

const ImageCase kImages[] = {
    {"TwiceAtScale2", 2, true, true, "pic@2x.png", 8},
    {"PlainAtScale1", 1, true, true, "pic.png", 4},
    {"PlainWithoutTwice", 2, false, true, "pic.png", 4},
    {"OnlyTwiceAtScale2", 2, true, false, "pic@2x.png", 8},
    {"Missing", 2, false, false, nullptr, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, HostImage, ::testing::ValuesIn(kImages),
                         [](const auto &info) { return std::string(info.param.name); });

// A thousand rows with one icon hold it once; a file written again is read again.
TEST(HostImage, ViewsOfOneFileShareItsPictureUntilTheFileChanges) {
  Screen s(1);
  TempDir dir;
  make_png(dir.file("icon.png"), "red", 4, 4);
  HostImageView a(HOST_RECTF{0, 0, 10, 10}), b(HOST_RECTF{0, 0, 10, 10});
  ASSERT_TRUE(a.setImagePath(dir.file("icon.png")));
  ASSERT_TRUE(b.setImagePath(dir.file("icon.png")));
  EXPECT_EQ(a.image(), b.image());
  make_png(dir.file("icon.png"), "blue", 6, 6);
  HostImageView c(HOST_RECTF{0, 0, 10, 10});
  ASSERT_TRUE(c.setImagePath(dir.file("icon.png")));
  EXPECT_EQ(6, c.image()->width);
  EXPECT_EQ(4, a.image()->width) << "a view keeps what it showed";
  // Once no view shows it, a picture goes; the next view reads the file.
  a.setImagePath("");
  b.setImagePath("");
  host_view_add_subview(s.root, c.view());
  host_display_pass(nullptr);
  EXPECT_EQ(0xFF0000FFu, s.px(5, 5));
}

TEST(HostButton, HighlightedWhilePressedAndUpInsideOnlyInside) {
  Screen s;
  TempDir dir;
  make_png(dir.file("n.png"), "red", 2, 2);
  make_png(dir.file("h.png"), "green", 2, 2);
  HostButton button(HOST_RECTF{10, 10, 100, 40});
  button.setImagePath(dir.file("n.png"), HOST_CONTROL_STATE_NORMAL);
  button.setImagePath(dir.file("h.png"), HOST_CONTROL_STATE_HIGHLIGHTED);
  host_view_add_subview(s.root, button.view());
  int32 ups = 0;
  button.onTouchUpInside = [&ups](HostButton *) { ++ups; };
  const HOST_TOUCH_POINT down{1, 50, 30, 0};
  ASSERT_EQ(SUCCESS, host_touch_send(HOST_TOUCH_BEGAN, &down, 1));
  EXPECT_TRUE(button.isHighlighted());
  EXPECT_EQ(HOST_CONTROL_STATE_HIGHLIGHTED, button.shownState());
  const HOST_TOUCH_POINT out{1, 200, 200, 0};
  ASSERT_EQ(SUCCESS, host_touch_send(HOST_TOUCH_MOVED, &out, 1));
  EXPECT_FALSE(button.isHighlighted());
  ASSERT_EQ(SUCCESS, host_touch_send(HOST_TOUCH_ENDED, &out, 1));
  EXPECT_EQ(0, ups) << "lifted outside";
  ASSERT_EQ(SUCCESS, host_touch_tap(50, 30));
  EXPECT_EQ(1, ups);
  EXPECT_FALSE(button.isHighlighted());
  EXPECT_EQ(HOST_CONTROL_STATE_NORMAL, button.shownState());
}

TEST(HostSwitch, ATapFlipsAndTellsCodeDoesNot) {
  Screen s;
  HostSwitch sw(HOST_RECTF{200, 10, 80, 30});
  host_view_add_subview(s.root, sw.view());
  std::vector<BOOL> told;
  sw.onValueChanged = [&told](HostSwitch *x) { told.push_back(x->isOn()); };
  sw.setOn(TRUE);
  EXPECT_TRUE(told.empty());
  host_touch_tap(240, 25);
  host_touch_tap(240, 25);
  EXPECT_EQ((std::vector<BOOL>{FALSE, TRUE}), told);
}

// A screen that records its calls.
class Probe : public HostScreenController {
 public:
  explicit Probe(const char *title, std::vector<std::string> *log) : log_(log) { setTitle(title); }
  ~Probe() override { log_->push_back(title() + " gone"); }
  void viewDidLoad() override { log_->push_back(title() + " loaded"); }
  void viewWillAppear(BOOL) override { log_->push_back(title() + " will appear"); }
  void viewDidDisappear(BOOL) override { log_->push_back(title() + " disappeared"); }
  void viewDidUnload() override { log_->push_back(title() + " unloaded"); }

 private:
  std::vector<std::string> *log_;
};

TEST(HostNavigation, PushPopBackTitleAndModal) {
  Screen s;
  std::vector<std::string> log;
  Probe root("Root", &log);
  {
    HostNavigationController nav(&root);
    EXPECT_TRUE(log.empty()) << "views load on first use";
    const HOST_RECTF f{0, 0, 320, 480};
    host_view_set_frame_f(nav.view(), &f);
    host_view_add_subview(s.root, nav.view());
    EXPECT_EQ((std::vector<std::string>{"Root will appear", "Root loaded"}), log);
    log.clear();
    nav.pushViewController(std::make_unique<Probe>("Second", &log), TRUE);
    EXPECT_EQ("Second", nav.titleLabel()->text());
    EXPECT_EQ("Root", nav.backButton()->titleLabel()->text());
    EXPECT_EQ((std::vector<std::string>{"Second will appear", "Second loaded", "Root disappeared"}), log);
    HOST_RECTF top{};
    host_view_frame_f(host_view_superview(nav.topViewController()->view()), &top);
    EXPECT_EQ(HOST_NAV_BAR_HEIGHT, top.y);
    log.clear();
    ASSERT_EQ(SUCCESS, host_touch_tap(30, 22));  // the back button
    EXPECT_EQ(1, nav.depth());
    EXPECT_EQ("Root", nav.titleLabel()->text());
    nav.pushViewController(std::make_unique<Probe>("Third", &log), FALSE);
    EXPECT_NE(std::find(log.begin(), log.end(), "Second gone"), log.end()) << "the popped screen went";
    EXPECT_NE(nullptr, nav.popViewControllerAnimated(FALSE));
    EXPECT_EQ(nullptr, nav.popViewControllerAnimated(FALSE)) << "the root stays";
    EXPECT_EQ(&root, nav.topViewController());
    // The back button has a face of its own; under a screen without a title it says the phone's word.
    nav.pushViewController(std::make_unique<Probe>("", &log), FALSE);
    EXPECT_EQ("Root", nav.backButton()->titleLabel()->text());
    EXPECT_EQ(HOST_NAV_BACK_FACE, host_view_background_color(nav.backButton()->view()));
    nav.pushViewController(std::make_unique<Probe>("Fourth", &log), FALSE);
    EXPECT_EQ(HOST_NAV_BACK_TITLE, nav.backButton()->titleLabel()->text());
    nav.popViewControllerAnimated(FALSE);
    nav.popViewControllerAnimated(FALSE);

    log.clear();
    root.presentModalViewController(std::make_unique<Probe>("Modal", &log), TRUE);
    ASSERT_NE(nullptr, root.modalViewController());
    HOST_VIEW *mv = root.modalViewController()->view();
    EXPECT_EQ(s.window, host_view_superview(mv)) << "over everything";
    root.modalViewController()->dismissModalViewControllerAnimated(TRUE);
    EXPECT_EQ(nullptr, root.modalViewController());
    EXPECT_EQ(nullptr, host_view_superview(mv));
    EXPECT_EQ((std::vector<std::string>{"Modal will appear", "Modal loaded", "Modal disappeared"}), log);
  }
  log.clear();
  root.didReceiveMemoryWarning();
  EXPECT_EQ((std::vector<std::string>{"Root unloaded"}), log) << "off screen: the view goes";
  EXPECT_FALSE(root.isViewLoaded());
  host_screen_controller_release_dismissed();
  EXPECT_EQ((std::vector<std::string>{"Root unloaded", "Modal gone"}), log) << "a dismissed screen goes later";
}

// Five rows of 40 points; each selection is recorded.
class FiveRows : public HostPickerViewDataSource {
 public:
  int32 numberOfRowsInComponent(HostPickerView *, int32) override { return 5; }
  float rowHeightForComponent(HostPickerView *, int32) override { return 40; }
  std::unique_ptr<HostControl> viewForRow(HostPickerView *, int32 row, int32) override {
    auto l = std::make_unique<HostLabel>(HOST_RECTF{0, 0, 10, 10});
    l->setText(std::to_string(row));
    return l;
  }
  void didSelectRow(HostPickerView *, int32 row, int32) override { selected.push_back(row); }
  std::vector<int32> selected;
};

struct PickerDrag {
  const char *name;
  float dy;  // finger movement, up is negative
  int32 want;
};

class HostPicker : public ::testing::TestWithParam<PickerDrag> {};

TEST_P(HostPicker, ADragSnapsToTheNearestRowAndSelectsOnce) {
  const PickerDrag &c = GetParam();
  Screen s;
  FiveRows rows;
  HostPickerView picker(HOST_RECTF{0, 100, 320, 216});
  picker.setDataSource(&rows);
  picker.selectRow(2, 0, TRUE);
  EXPECT_TRUE(rows.selected.empty()) << "code selects quietly";
  host_view_add_subview(s.root, picker.view());
  const HOST_TOUCH_POINT path[] = {{1, 160, 208, 0}, {1, 160, 208 + c.dy / 2, 16}, {1, 160, 208 + c.dy, 32}};
  ASSERT_EQ(SUCCESS, host_touch_drag(path, 3));
  EXPECT_EQ(std::vector<int32>{c.want}, rows.selected);
  EXPECT_EQ(c.want, picker.selectedRowInComponent(0));
  // The chosen row's view sits on the centre line.
  float x = 0, y = 0, py = 0;
  host_view_origin_in_root(picker.viewForRow(c.want)->view(), &x, &y);
  host_view_origin_in_root(picker.view(), &x, &py);
  EXPECT_EQ(py + picker.centreY() - 20, y);
}

const PickerDrag kPickerDrags[] = {
    {"UpAThird", -13, 2},   {"UpMoreThanHalf", -21, 3}, {"DownOneAndAHalfLess", 59, 1},
    {"FarUp", -900, 4},     {"FarDown", 900, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, HostPicker, ::testing::ValuesIn(kPickerDrags),
                         [](const auto &info) { return std::string(info.param.name); });

// White ink in the composed frame: the first and last row with ink between two columns (by_row),
// or the first and last column with ink between two rows; {-1, -1} for none.
std::pair<int32, int32> ink_span(const Screen &s, bool by_row, int32 from, int32 to) {
  host_display_pass(nullptr);
  std::pair<int32, int32> span{-1, -1};
  for (int32 i = 0; i < (by_row ? 480 : 320) * 2; ++i)
    for (int32 j = from; j < to; ++j) {
      // The root is blue: green shows the white text.
      if (((by_row ? s.px(j, i) : s.px(i, j)) & 0xFF00u) < 0x8000u) continue;
      if (span.first < 0) span.first = i;
      span.second = i;
      break;
    }
  return span;
}
std::pair<int32, int32> ink_rows(const Screen &s, int32 left, int32 right) { return ink_span(s, true, left, right); }

// A one-line label as tall as its font's size keeps its descenders and accents: its ink is the
// ink of the same text in a tall label, centred on its bounds the same way, and a new text leaves
// no old ink behind outside the bounds.
TEST(HostLabel, ALineTallerThanTheBoundsKeepsItsInkCentredOnThem) {
  lumeo_test::TextLib fonts;
  Screen s;
  HostLabel tall(HOST_RECTF{10, 40, 300, 60}), short_(HOST_RECTF{10, 200, 300, 18});
  for (HostLabel *l : {&tall, &short_}) {
    l->setFont(host_bold_system_font(18));
    l->setTextColor(0xFFFFFFFFu);
    l->setText("Agypq_j");
    host_view_add_subview(s.root, l->view());
  }
  // One label shown at a time: the rows then belong to it.
  host_view_set_hidden(short_.view(), TRUE);
  const auto a = ink_rows(s, 20, 600);
  host_view_set_hidden(short_.view(), FALSE);
  host_view_set_hidden(tall.view(), TRUE);
  const auto b = ink_rows(s, 20, 600);
  ASSERT_GE(a.first, 0);
  ASSERT_GE(b.first, 0);
  EXPECT_EQ(a.second - a.first, b.second - b.first) << "the same ink, nothing cut";
  // Centred: the ink lies as far from each label's centre (70 and 209 points).
  EXPECT_NEAR((a.first + a.second) / 2 - 70 * 2, (b.first + b.second) / 2 - 209 * 2, 1);
  EXPECT_GT(b.second, 218 * 2) << "the descenders stand below the bounds";
  short_.setText("Ace");
  const auto c = ink_rows(s, 20, 600);
  EXPECT_LT(c.second, 218 * 2) << "no old descender left below the bounds";
  host_view_remove_from_superview(tall.view());
  host_view_remove_from_superview(short_.view());
}

// A text view's lines end between words; a script without spaces breaks between characters, and
// only a word wider than the view is left to be cut. Widths: each byte counts 1, a space 1.
struct WrapCase {
  const char *name;
  const char *text;
  int32 width;
  const char *want;
};
const WrapCase kWraps[] = {
    {"words stay whole", "and loads subtitles from the phone", 12, "and loads\nsubtitles\nfrom the\nphone"},
    {"a line feed is kept", "ab cd\nef", 10, "ab cd\nef"},
    {"spaces at a break go", "ab   cd", 4, "ab\ncd"},
    {"characters without spaces", "\xe5\x85\xb3\xe4\xba\x8e\xe6\x88\x91\xe4\xbb\xac", 6,
     "\xe5\x85\xb3\xe4\xba\x8e\n\xe6\x88\x91\xe4\xbb\xac"},
    {"a word wider than the view", "a wonderful day", 5, "a\nwonderful\nday"},
};

TEST(HostTextView, WrapsBetweenWords) {
  for (const WrapCase &c : kWraps) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, host_wrap_words(c.text, c.width, [](const std::string &piece) {
                return static_cast<int32>(piece.size());
              }));
  }
}

// The about screen's text: drawn from the top, inset from both sides, no word cut at a line's end.
TEST(HostTextView, DrawsFromTheTopInsetFromItsSides) {
  lumeo_test::TextLib fonts;
  Screen s;
  HostTextView text(HOST_RECTF{0, 64, 320, 367});
  text.setFont(host_system_font(16));
  text.setTextColor(0xFFFFFFFFu);
  text.setText("This release plays local videos and network addresses, and loads subtitles from the phone.");
  host_view_add_subview(s.root, text.view());
  const auto cols = ink_span(s, false, 64 * 2, 431 * 2);
  const auto rows = ink_rows(s, 0, 640);
  ASSERT_GE(cols.first, 0);
  EXPECT_GE(cols.first, static_cast<int32>(HOST_TEXT_VIEW_INSET * 2)) << "the left inset";
  EXPECT_LT(cols.second, static_cast<int32>((320 - HOST_TEXT_VIEW_INSET) * 2)) << "the right inset";
  EXPECT_LT(rows.first, (64 + 2 * HOST_TEXT_VIEW_INSET) * 2) << "the first line at the top";
  host_view_remove_from_superview(text.view());
}

// A title wider than the room centred on the bar takes the room beside the back button and
// shows whole: a label fits the text it is given.
TEST(HostNavigation, ALongTitleTakesTheRoomBesideTheBackButton) {
  lumeo_test::TextLib fonts;
  Screen s;
  std::vector<std::string> log;
  Probe root("Root", &log);
  HostNavigationController nav(&root);
  const HOST_RECTF f{0, 0, 320, 480};
  host_view_set_frame_f(nav.view(), &f);
  host_view_add_subview(s.root, nav.view());
  for (const char *title : {"Short", "\xe5\x85\xb3\xe4\xba\x8e" "LumeoPlayer"}) {
    SCOPED_TRACE(title);
    nav.pushViewController(std::make_unique<Probe>(title, &log), FALSE);
    HOST_RECTF t{}, back{};
    host_view_frame_f(nav.titleLabel()->view(), &t);
    host_view_frame_f(nav.backButton()->view(), &back);
    EXPECT_LE(nav.titleLabel()->textWidth(), t.width) << "the whole title fits";
    EXPECT_GE(t.x, back.x + back.width) << "clear of the back button";
    EXPECT_LE(t.x + t.width, 320.0f);
    if (std::string(title) == "Short") EXPECT_EQ(160.0f, t.x + t.width / 2) << "centred on the bar";
    nav.popViewControllerAnimated(FALSE);
  }
  EXPECT_GT(nav.titleLabel()->textWidth(), 0.0f);
}

TEST(HostViewDump, FindsByTagClassAndTextAndDumpsTheTree) {
  Screen s;
  HostPlainView box(HOST_RECTF{10, 20, 200, 100});
  HostLabel first(HOST_RECTF{0, 0, 100, 20});
  first.setText("one");
  first.setTag(7);
  HostLabel second(HOST_RECTF{0, 30, 100, 20});
  second.setText("two");
  HostButton button(HOST_RECTF{0, 60, 80, 30});
  button.setTitle("go");
  host_view_set_alpha(second.view(), 0.5f);
  host_view_set_hidden(button.view(), TRUE);
  host_view_add_subview(s.root, box.view());
  for (HostControl *c : std::initializer_list<HostControl *>{&first, &second, &button})
    host_view_add_subview(box.view(), c->view());
  EXPECT_EQ(first.view(), host_view_find_by_tag(s.root, 7));
  EXPECT_EQ(nullptr, host_view_find_by_tag(s.root, 8));
  EXPECT_EQ(second.view(), host_view_find_by_class(s.root, "UILabel", 1));
  EXPECT_EQ(nullptr, host_view_find_by_class(s.root, "UILabel", 4)) << "the button's title is the third";
  EXPECT_EQ(button.view(), host_view_find_by_text(s.root, "go", 0));
  EXPECT_EQ(nullptr, host_view_find_by_text(s.root, nullptr, 0));
  EXPECT_EQ("UIView (10, 20, 200, 100)\n"
            "  UILabel (0, 0, 100, 20) text=\"one\"\n"
            "  UILabel (0, 30, 100, 20) alpha=0.5 text=\"two\"\n"
            "  UIButton (0, 60, 80, 30) hidden text=\"go\"\n"
            "    UIImageView (0, 0, 80, 30)\n"
            "    UILabel (0, 0, 80, 30) text=\"go\"\n",
            host_view_tree_dump(box.view()));
  host_view_remove_from_superview(box.view());
}

// Records each click; may release the alert inside its own callback.
class Clicks : public HostAlertViewDelegate {
 public:
  void alertViewClickedButtonAtIndex(HostAlertView *alert, int32 index) override {
    clicked.push_back(index);
    if (owned != nullptr && owned.get() == alert) owned.reset();
  }
  std::vector<int32> clicked;
  std::unique_ptr<HostAlertView> owned;
};

TEST(HostAlert, ModalOverEverythingAndTellsTheClickedIndex) {
  Screen s;
  HostButton below(HOST_RECTF{0, 0, 320, 480});
  int32 below_taps = 0;
  below.onTouchUpInside = [&below_taps](HostButton *) { ++below_taps; };
  host_view_add_subview(s.root, below.view());
  for (int32 want : {0, 2}) {
    Clicks clicks;
    clicks.owned = std::make_unique<HostAlertView>("T", "M", &clicks, "Cancel", std::vector<std::string>{"A", "B"});
    ASSERT_EQ(3, clicks.owned->numberOfButtons());
    EXPECT_EQ("Cancel", clicks.owned->buttonAt(0)->titleLabel()->text());
    clicks.owned->show();
    EXPECT_TRUE(clicks.owned->isVisible());
    host_touch_tap(5, 5);  // outside the box: the cover takes it
    EXPECT_EQ(0, below_taps);
    EXPECT_TRUE(clicks.clicked.empty());
    float x = 0, y = 0;
    host_view_origin_in_root(clicks.owned->buttonAt(want)->view(), &x, &y);
    ASSERT_EQ(SUCCESS, host_touch_tap(x + 5, y + 5));
    EXPECT_EQ(std::vector<int32>{want}, clicks.clicked);
    EXPECT_EQ(nullptr, clicks.owned) << "released in its own callback";
  }
  host_touch_tap(5, 5);
  EXPECT_EQ(1, below_taps) << "gone: touches reach the screen again";
}

// A bold line of blanks is as wide as a regular one, so that a row of words set apart by blanks fits
// in bold where it does on the phone.
TEST(HostLabel, BoldBlanksKeepTheirRoom) {
  lumeo_test::TextLib fonts;
  Screen s;
  const std::string blanks(33, ' ');
  EXPECT_EQ(host_font_text_width(host_system_font(18), blanks), host_font_text_width(host_bold_system_font(18), blanks));
}

}  // namespace
