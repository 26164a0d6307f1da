// The controls' own animations: the slider's glide to a value, the picker's scroll to a row, the
// table's fading highlight. The state changes at once; the visuals end at once headless and run on
// the virtual clock under the SDL display (the offscreen driver), read from the frame's pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "host/ui/window/host_backend.h"
#include "host/ui/views/host_controls.h"
#include "host/ui/host_screen_fixture.h"
#include "host/ui/host_sdl_offscreen.h"
#include "host/ui/views/host_table_view.h"
#include "host/ui/window/host_touch.h"
#include "host/ui/window/host_transition.h"

// Its own namespace: the tests of a folder are compiled together.
namespace host_control_motion_test {

namespace {

using lumeo_test::Look;
using lumeo_test::Screen;

// A control on the screen with one animated call forward and one new call back.
class Subject {
 public:
  virtual ~Subject() = default;
  virtual void forward() = 0;
  virtual void back() = 0;
  // What the control says, then what the frame shows.
  virtual std::string state(Screen &s) = 0;
};

// 0.2 to 0.8 on a 300-point track at x 10; the frame's thumb is read along the track's middle.
class SliderSubject : public Subject {
 public:
  explicit SliderSubject(Screen &s) : slider_(HOST_RECTF{10, 100, 300, 20}) {
    slider_.setValue(0.2f, FALSE);
    host_view_add_subview(s.root, slider_.view());
  }
  void forward() override { slider_.setValue(0.8f, TRUE); }
  void back() override { slider_.setValue(0.2f, TRUE); }
  std::string state(Screen &s) override {
    int32 first = -1, last = -1;
    for (int32 x = 0; x < 320; ++x) {
      if (s.px(x, 110) != 0xFFFFFFFFu) continue;
      if (first < 0) first = x;
      last = x;
    }
    char line[64];
    std::snprintf(line, sizeof line, "value %g, thumb at %d", slider_.value(), (first + last + 1) / 2 - 10);
    return line;
  }

 private:
  HostSlider slider_;
};

// Five rows of 44 points, each of its own colour.
class ColourRows : public HostPickerViewDataSource {
 public:
  static constexpr uint32 kColours[5] = {0xFFFF0000u, 0xFF00FF00u, 0xFFFFFF00u, 0xFFFF00FFu, 0xFF00FFFFu};
  int32 numberOfRowsInComponent(HostPickerView *, int32) override { return 5; }
  std::unique_ptr<HostControl> viewForRow(HostPickerView *, int32 row, int32) override {
    auto v = std::make_unique<HostPlainView>(HOST_RECTF{0, 0, 10, 10});
    host_view_set_background_color(v->view(), kColours[row]);
    return v;
  }
};

// Row 0 to row 4; the frame's centre line tells which row's colour it shows.
class PickerSubject : public Subject {
 public:
  explicit PickerSubject(Screen &s) : picker_(HOST_RECTF{0, 100, 320, 216}) {
    picker_.setDataSource(&rows_);
    host_view_add_subview(s.root, picker_.view());
  }
  void forward() override { picker_.selectRow(4, 0, TRUE); }
  void back() override { picker_.selectRow(0, 0, TRUE); }
  std::string state(Screen &s) override {
    HOST_RECTF strip{};
    host_view_frame_f(host_view_superview(picker_.viewForRow(0)->view()), &strip);
    int32 shown = -1;
    for (int32 r = 0; r < 5; ++r)
      if (s.px(160, 100 + 108) == ColourRows::kColours[r]) shown = r;
    char line[64];
    std::snprintf(line, sizeof line, "row %d, strip at %g, centre shows row %d", picker_.selectedRowInComponent(0),
                  strip.y, shown);
    return line;
  }

 private:
  ColourRows rows_;
  HostPickerView picker_;
};

class TenRows : public HostTableViewDataSource {
 public:
  int32 numberOfRowsInSection(HostTableView *, int32) override { return 10; }
  HostTableViewCell *cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH) override {
    HostTableViewCell *cell = table->dequeueReusableCellWithIdentifier("row");
    return cell != nullptr ? cell : new HostTableViewCell("row");
  }
};

// Row 1 tapped, then deselected animated; back taps it again. The frame's row reads "blue" (the
// highlight), "white" or "fading" (every channel between).
class TableSubject : public Subject {
 public:
  explicit TableSubject(Screen &s) : table_(HOST_RECTF{0, 0, 320, 480}, HOST_TABLE_PLAIN) {
    table_.setDataSource(&rows_);
    host_view_add_subview(s.root, table_.view());
    table_.reloadData();
    back();
  }
  void forward() override { table_.deselectRowAtIndexPath(HOST_INDEX_PATH{0, 1}, TRUE); }
  void back() override { EXPECT_EQ(SUCCESS, host_touch_tap(160, 66)); }
  std::string state(Screen &s) override {
    const uint32 p = s.px(300, 60);
    bool between = true;
    for (int32 shift = 0; shift < 24; shift += 8) {
      const uint32 c = (p >> shift) & 0xFFu, blue = (0xFF3478F6u >> shift) & 0xFFu;
      between = between && c > blue && c < 0xFFu;
    }
    const char *shows = p == 0xFFFFFFFFu ? "white" : p == 0xFF3478F6u ? "blue" : between ? "fading" : "?";
    HostTableViewCell *cell = table_.cellForRowAtIndexPath(HOST_INDEX_PATH{0, 1});
    return std::string("selected ") + (table_.indexPathForSelectedRow(nullptr) ? "yes" : "no") + ", cell " +
           (cell != nullptr && cell->isSelected() ? "on" : "off") + ", row shows " + shows;
  }

 private:
  TenRows rows_;
  HostTableView table_;
};

struct Motion {
  const char *name;
  uint32 duration_ms;
  std::unique_ptr<Subject> (*make)(Screen &s);
  const char *before;  // the state before the call
  const char *after;   // the state once the call is done
  const char *under_sdl;
};

template <class T>
std::unique_ptr<Subject> make(Screen &s) {
  return std::make_unique<T>(s);
}

std::string running() { return ", running " + std::to_string(host_transition_count()); }

// Looks at each step of the calls, then lets the control go in the middle of a run.
std::string steps(const Motion &m, Screen &s, const Look &look) {
  const uint32 half = m.duration_ms / 2;
  std::string out;
  {
    std::unique_ptr<Subject> sub = m.make(s);
    auto line = [&](const char *what) { out += std::string(what) + ": " + sub->state(s) + running() + "\n"; };
    look(0);
    sub->forward();
    lumeo_test::looks(look, line, {{0, "forward 0"}, {half, "forward half"}, {half, "forward end"}});
    sub->back();
    look(half);
    line("back half");
    // A new call in the middle of a run: the run ends where it was going first.
    sub->forward();
    lumeo_test::looks(look, line, {{0, "new call 0"}, {half, "new call half"}});
    sub->back();
    lumeo_test::looks(look, line, {{0, "back again 0"}, {half, "back again half"}});
    sub->forward();
    look(half);
  }
  out += "control gone mid-run" + running() + "\n";
  look(m.duration_ms);
  return out;
}

const Motion kMotions[] = {
    {"Slider", HOST_SLIDER_MOVE_MS, make<SliderSubject>, "value 0.2, thumb at 60", "value 0.8, thumb at 240",
     "forward 0: value 0.8, thumb at 60, running 1\n"
     "forward half: value 0.8, thumb at 150, running 1\n"
     "forward end: value 0.8, thumb at 240, running 0\n"
     "back half: value 0.2, thumb at 150, running 1\n"
     "new call 0: value 0.8, thumb at 60, running 1\n"
     "new call half: value 0.8, thumb at 150, running 1\n"
     "back again 0: value 0.2, thumb at 240, running 1\n"
     "back again half: value 0.2, thumb at 150, running 1\n"
     "control gone mid-run, running 0\n"},
    {"Picker", HOST_PICKER_SCROLL_MS, make<PickerSubject>, "row 0, strip at 86, centre shows row 0",
     "row 4, strip at -90, centre shows row 4",
     "forward 0: row 4, strip at 86, centre shows row 0, running 1\n"
     "forward half: row 4, strip at -2, centre shows row 2, running 1\n"
     "forward end: row 4, strip at -90, centre shows row 4, running 0\n"
     "back half: row 0, strip at -2, centre shows row 2, running 1\n"
     "new call 0: row 4, strip at 86, centre shows row 0, running 1\n"
     "new call half: row 4, strip at -2, centre shows row 2, running 1\n"
     "back again 0: row 0, strip at -90, centre shows row 4, running 1\n"
     "back again half: row 0, strip at -2, centre shows row 2, running 1\n"
     "control gone mid-run, running 0\n"},
    {"TableDeselect", HOST_CELL_DESELECT_MS, make<TableSubject>, "selected yes, cell on, row shows blue",
     "selected no, cell off, row shows white",
     "forward 0: selected no, cell off, row shows blue, running 1\n"
     "forward half: selected no, cell off, row shows fading, running 1\n"
     "forward end: selected no, cell off, row shows white, running 0\n"
     "back half: selected yes, cell on, row shows blue, running 0\n"
     "new call 0: selected no, cell off, row shows blue, running 1\n"
     "new call half: selected no, cell off, row shows fading, running 1\n"
     "back again 0: selected yes, cell on, row shows blue, running 0\n"
     "back again half: selected yes, cell on, row shows blue, running 0\n"
     "control gone mid-run, running 0\n"},
};

void PrintTo(const Motion &m, std::ostream *os) { *os << m.name; }

class HostControlMotion : public ::testing::TestWithParam<Motion> {};

TEST_P(HostControlMotion, EndsAtOnceHeadless) {
  const Motion &m = GetParam();
  Screen s(1);
  std::unique_ptr<Subject> sub = m.make(s);
  ASSERT_FALSE(host_transition_animated());
  host_display_pass(nullptr);
  EXPECT_EQ(m.before, sub->state(s));
  sub->forward();
  host_display_pass(nullptr);
  EXPECT_EQ(std::string(m.after) + ", running 0", sub->state(s) + running());
}

TEST_P(HostControlMotion, RunsOnTheClockUnderSdl) {
  const Motion &m = GetParam();
  lumeo_test::expect_under_sdl([&m](Screen &s, const Look &look) { return steps(m, s, look); }, m.under_sdl);
}

// The SDL display stops in the middle of a run: the control shows where it was going.
TEST_P(HostControlMotion, EndsWhenTheSdlDisplayStops) {
  const Motion &m = GetParam();
  lumeo_test::expect_under_sdl(
      [&m](Screen &s, const Look &look) {
        std::unique_ptr<Subject> sub = m.make(s);
        look(0);
        sub->forward();
        look(m.duration_ms / 2);
        host_backend_stop();
        host_display_pass(nullptr);
        return sub->state(s) + running();
      },
      std::string(m.after) + ", running 0");
}

INSTANTIATE_TEST_SUITE_P(Controls, HostControlMotion, ::testing::ValuesIn(kMotions),
                         [](const ::testing::TestParamInfo<Motion> &i) { return std::string(i.param.name); });

}  // namespace

}  // namespace host_control_motion_test
