// GIF player: hand-made files whose canvases follow from their definition, ffmpeg animations
// against ffmpeg's own decoding, timing through recorded timer calls, and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "graphics/pixels/gif_player.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "ui/base/eui_module.h"

namespace {

using lumeo_test::run_command;
using lumeo_test::shell_quote;
using lumeo_test::TempDir;

// Plays GIF files through the player's own calls and compares canvases, status values and timer
// requests with what the files should give. JSON fragments describe the frames, screen() joins
// them, and the fixture's gif() has a Python script turn the result into a file; one test uses
// ffmpeg's encoder and decoder instead. The player's widget calls go to recorders that append to
// the shared list g_calls_seen, so no timer really fires and a test ticks by calling update_gif
// itself. SetUp empties that list once per test, so a test that plays several files or checks a
// single tick clears it again.
struct TimerCall {
  std::string what;  // "add", "remove", "invalidate"
  int32 id;
  int32 ms;
  SD_RECT rect;
};
std::vector<TimerCall> g_calls_seen;

int32 rec_add(void *, int32 id, int32 ms) {
  g_calls_seen.push_back({"add", id, ms, {}});
  return 0;
}
int32 rec_remove(void *, int32 id) {
  g_calls_seen.push_back({"remove", id, 0, {}});
  return 0;
}
// A null rectangle is stored as all zeros, so the list cannot tell the two apart. The id stays 0,
// as this call carries none.
int32 rec_invalidate(void *, const SD_RECT *r) {
  g_calls_seen.push_back({"invalidate", 0, 0, r ? *r : SD_RECT{}});
  return 0;
}

class GifPlayer : public ::testing::Test {
 protected:
  // The recorders go in before the test body makes a player, since create_gif can already ask for
  // a timer.
  void SetUp() override {
    GIF_WIDGET_CALLS calls{rec_add, rec_remove, rec_invalidate};
    set_gif_widget_calls(&calls);
    g_calls_seen.clear();
  }
  void TearDown() override { set_gif_widget_calls(nullptr); }

  // Reusing a name replaces the earlier files, which the looping tests rely on. A failed script is
  // reported with EXPECT because ASSERT needs a function returning void; the path comes back
  // either way.
  std::string gif(const std::string &name, const std::string &json) {
    const std::string desc = dir_.write(name + ".json", json);
    const std::string out = dir_.file(name + ".gif");
    EXPECT_EQ(run_command("python3 " + shell_quote(std::string(LUMEO_TEST_SUPPORT_DIR) + "/gif_writer.py") + " " +
                          shell_quote(desc) + " " + shell_quote(out)),
              0);
    return out;
  }
  // gtest builds a new fixture object for each test, so tests do not share this directory.
  TempDir dir_;
};

// {1, 2, 3} gives "[1,2,3]" and an empty vector gives "[]", both valid JSON.
std::string ints(const std::vector<int> &v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(v[i]);
  }
  return s + "]";
}

// One frame; `rows` gives one character a pixel, its palette index as a digit.
std::string frame(int left, int top, int w, const std::vector<std::string> &rows, const std::string &extra = "") {
  std::vector<int> idx;
  // Digits stand for indices 0 to 9, and letters start at 200: 'a' is 200, 'c' is 202. The letters
  // reach indices far past the small maps used here. Each row must hold w characters, as the width
  // is passed separately and is not checked.
  for (const std::string &r : rows)
    for (char c : r) idx.push_back(c >= 'a' ? 200 + (c - 'a') : c - '0');
  std::string s = "{\"left\":";
  s += std::to_string(left);
  s += ",\"top\":";
  s += std::to_string(top);
  s += ",\"width\":";
  s += std::to_string(w);
  s += ",\"height\":";
  s += std::to_string(rows.size());
  s += ",\"indices\":";
  s += ints(idx);
  // `extra` is a ready-made JSON member such as the one from gce(), without a leading comma. It is
  // left out when empty because JSON allows no trailing comma.
  if (!extra.empty()) s += "," + extra;
  return s + "}";
}

// The delay is in hundredths of a second, as GIF stores it. A negative index means no transparent
// colour: gce(2, 1) ends in "transparent":null, which the disposal cases depend on.
std::string gce(int disposal, int delay, int transparent = -1) {
  return "\"gce\":{\"disposal\":" + std::to_string(disposal) + ",\"delay\":" + std::to_string(delay) +
         ",\"transparent\":" + (transparent < 0 ? std::string("null") : std::to_string(transparent)) + "}";
}

// Colours 0 red, 1 green, 2 blue, 3 yellow (background index 3).
const char *kMap = "[[255,0,0],[0,255,0],[0,0,255],[255,255,0]]";

// The map goes in as raw JSON and the background index is fixed at 3. With kMap that is yellow; a
// shorter map leaves index 3 without an entry. `extra` adds members beside the frames, such as a
// loop count.
std::string screen(int w, int h, const std::vector<std::string> &frames, const std::string &extra = "",
                   const char *map = kMap) {
  std::string s = "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + ",\"global\":" + map +
                  ",\"bg\":3,\"frames\":[";
  for (size_t i = 0; i < frames.size(); ++i) s += (i ? "," : "") + frames[i];
  return s + "]" + (extra.empty() ? "" : ",") + extra + "}";
}

// Expected canvases: R G B Y opaque colours, W opaque white, t transparent white, g transparent
// green (a transparent index keeps the colour composited so far and clears only the alpha).
std::vector<uint32> picture(const std::vector<std::string> &rows) {
  // Words are 0xAARRGGBB, which little-endian memory holds as B, G, R, A like the bitmaps. A
  // letter missing from the table makes at() throw, so a typing error in a case fails the test.
  static const std::map<char, uint32> words{{'R', 0xFFFF0000u}, {'G', 0xFF00FF00u}, {'B', 0xFF0000FFu},
                                            {'Y', 0xFFFFFF00u}, {'W', 0xFFFFFFFFu}, {'t', 0x00FFFFFFu},
                                            {'g', 0x0000FF00u}};
  std::vector<uint32> v;
  for (const std::string &r : rows)
    for (char c : r) v.push_back(words.at(c));
  return v;
}

std::vector<uint32> shown(const GIF_FRAME *f) {
  // The pixels are copied as one block, which is right only while a frame's rows follow each other
  // without padding at 4 bytes a pixel.
  std::vector<uint32> v(size_t(f->width) * size_t(f->height));
  std::memcpy(v.data(), f->bitmap->pixels, v.size() * 4);
  return v;
}

// `frames` and `want` need the same length: the test fetches one frame per picture and then
// expects the end of the file.
struct CompositeCase {
  const char *name;
  int w, h;
  std::vector<std::string> frames;
  std::vector<std::vector<std::string>> want;  // one picture per frame
  int32 transparency = 1;
  const char *map = kMap;
};

// With disposal 2 the red 2x2 block is cleared before the green column is drawn: to white when its
// control block names a transparent index (WWG), to the yellow background otherwise (YYG). With
// disposal 3 the green pixel is taken back to red before blue lands beside it, giving RB.
TEST_F(GifPlayer, HandMadeFilesComposite) {
  // In the cutting case the 4x3 frame at (1, 1) has only two columns and one row on the 3x2
  // screen, so "01" survives as WRG. The frame at (9, 9) lies wholly outside, yet still counts as
  // a frame and repeats the previous picture.
  const std::vector<CompositeCase> cases = {
      {"disposal 2 with a transparent index fills white",
       3, 2,
       {frame(0, 0, 2, {"00", "00"}, gce(2, 1, 3)), frame(2, 0, 1, {"1", "1"})},
       {{"RRW", "RRW"}, {"WWG", "WWG"}}},
      {"disposal 2 without one fills the background colour",
       3, 2,
       {frame(0, 0, 2, {"00", "00"}, gce(2, 1)), frame(2, 0, 1, {"1", "1"})},
       {{"RRW", "RRW"}, {"YYG", "YYG"}}},
      {"disposal 3 restores the picture from before",
       2, 2,
       {frame(0, 0, 2, {"00", "00"}), frame(0, 0, 1, {"1", "1"}, gce(3, 1)), frame(1, 0, 1, {"2", "2"})},
       {{"RR", "RR"}, {"GR", "GR"}, {"RB", "RB"}}},
      {"transparent pixel of the first frame",
       2, 1, {frame(0, 0, 2, {"20"}, gce(1, 1, 0))}, {{"Bt"}}},
      {"transparency off keeps it opaque",
       2, 1, {frame(0, 0, 2, {"20"}, gce(1, 1, 0))}, {{"BW"}}, 0},
      {"transparent pixels keep the previous colour, see-through",
       2, 1, {frame(0, 0, 2, {"11"}), frame(0, 0, 2, {"20"}, gce(0, 1, 0))}, {{"GG"}, {"Bg"}}},
      {"transparency off shows the previous picture",
       2, 1, {frame(0, 0, 2, {"11"}), frame(0, 0, 2, {"20"}, gce(0, 1, 0))}, {{"GG"}, {"BG"}}, 0},
      {"interlaced rows arrive in pass order",
       1, 8,
       {frame(0, 0, 1, {"0", "1", "2", "3", "0", "1", "2", "3"}, "\"interlace\":true")},
       {{"R", "G", "B", "Y", "R", "G", "B", "Y"}}},
      {"frames reaching past the screen are cut",
       3, 2,
       {frame(1, 1, 4, {"0120", "3333", "1111"}), frame(0, 0, 6, {"222222"}), frame(9, 9, 2, {"00", "00"}),
        frame(2, 0, 2, {"11", "11"}, gce(2, 1))},
       {{"WWW", "WRG"}, {"BBB", "WRG"}, {"BBB", "WRG"}, {"BBG", "WRG"}}},
      {"indices past the map leave the pixel as it was",
       3, 1, {frame(0, 0, 3, {"012"}), frame(0, 0, 3, {"a1c"})}, {{"RGB"}, {"RGB"}}, 1,
       "[[255,0,0],[0,255,0],[0,0,255]]"},
  };
  for (const CompositeCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = gif("c", screen(c.w, c.h, c.frames, "", c.map));
    GIF_PLAYER *p = create_gif(path.c_str(), nullptr, nullptr, 100, 0);
    ASSERT_NE(p, nullptr);
    // This has to come before the first fetch. The player was made with a last argument of 0, so
    // no frame has been composited yet.
    set_gif_support_transparent(p, c.transparency);
    for (size_t i = 0; i < c.want.size(); ++i) {
      GIF_FRAME *f = gif_get_next_frame(p);
      ASSERT_NE(f, nullptr) << "frame " << i;
      EXPECT_EQ(shown(f), picture(c.want[i])) << "frame " << i;
    }
    // These files have no loop count, so one request past the last frame must find the end. The
    // status is read after it, and frame_count must not have grown because of it.
    EXPECT_EQ(gif_get_frame_delay(gif_get_next_frame(p)), -1);
    EXPECT_EQ(get_gif_status(p), GIF_STATUS_ENDED);
    EXPECT_EQ(p->frame_count, int32(c.want.size()));
    destroy_gif(p);
  }
}

// `made` tells whether create_gif should return a player at all. A 65535x65535 screen would need
// about 17 billion bytes at 4 a pixel, more than a 32-bit size can hold. The file without a map
// still gives a player, but one that has no frame to show.
TEST_F(GifPlayer, FilesThatGiveNoPlayerOrNoFrame) {
  struct Case {
    const char *name;
    std::string json;
    bool made;
  } cases[] = {
      {"empty screen", screen(0, 0, {frame(0, 0, 1, {"0"})}), false},
      {"screen too large for a bitmap", screen(65535, 65535, {frame(0, 0, 1, {"0"})}), false},
      {"no colour map anywhere", "{\"width\":2,\"height\":1,\"global\":null,\"frames\":[" + frame(0, 0, 2, {"00"}) + "]}",
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = gif("n", c.json);
    GIF_PLAYER *p = create_gif(path.c_str(), nullptr, nullptr, 100, 1);
    ASSERT_EQ(p != nullptr, c.made);
    if (p != nullptr) {
      EXPECT_EQ(p->frame, nullptr);
      EXPECT_EQ(gif_get_next_frame(p), nullptr);
      CANVAS *cv = nullptr;
      EXPECT_EQ(render_gif(p, cv), -1);
      destroy_gif(p);
    }
  }
  // A correct signature followed by plain text is refused, as are 300 bytes without a signature
  // and a path with no file.
  EXPECT_EQ(create_gif(dir_.write("x.gif", "GIF89a not really a picture").c_str(), nullptr, nullptr, 1, 1), nullptr);
  EXPECT_EQ(create_gif(dir_.write("y.gif", std::string(300, '\x55')).c_str(), nullptr, nullptr, 1, 1), nullptr);
  EXPECT_EQ(create_gif(dir_.file("missing.gif").c_str(), nullptr, nullptr, 1, 1), nullptr);
}

// Delays the recorded timer calls asked for, in order.
std::vector<int32> armed() {
  std::vector<int32> v;
  for (const TimerCall &c : g_calls_seen)
    if (c.what == "add") v.push_back(c.ms);
  return v;
}

// Creating with a last argument of 1 already arms the first frame's timer, and each tick moves on
// one frame. Two frames with delays 7 and 25 give 70 at creation and 250 on the first tick; the
// second tick finds the end and arms nothing. Hence as many delays as ticks for a file that ends.
TEST_F(GifPlayer, TimingFollowsTheDelays) {
  struct Case {
    const char *name;
    std::string json;
    int ticks;
    std::vector<int32> want;
    int32 status;
  } cases[] = {
      {"no control extension: 100 ms a frame", screen(1, 1, {frame(0, 0, 1, {"0"}), frame(0, 0, 1, {"1"}), frame(0, 0, 1, {"2"})}),
       3, {100, 100, 100}, GIF_STATUS_ENDED},
      {"delay 0: 80 ms first, then 50",
       screen(1, 1, {frame(0, 0, 1, {"0"}, gce(1, 0)), frame(0, 0, 1, {"1"}, gce(1, 0)), frame(0, 0, 1, {"2"}, gce(1, 0))}),
       3, {80, 50, 50}, GIF_STATUS_ENDED},
      {"delays in hundredths", screen(1, 1, {frame(0, 0, 1, {"0"}, gce(1, 7)), frame(0, 0, 1, {"1"}, gce(1, 25))}), 2,
       {70, 250}, GIF_STATUS_ENDED},
      {"loop count 3 plays three times", screen(1, 1, {frame(0, 0, 1, {"0"}, gce(1, 2)), frame(0, 0, 1, {"1"}, gce(1, 3))}, "\"loop\":3"),
       6, {20, 30, 20, 30, 20, 30}, GIF_STATUS_ENDED},
      {"loop count 0 keeps going", screen(1, 1, {frame(0, 0, 1, {"0"}, gce(1, 2)), frame(0, 0, 1, {"1"}, gce(1, 3))}, "\"loop\":0"),
       40, std::vector<int32>(), GIF_STATUS_PLAYING},
  };
  // Not const, because the endless case fills in its own expected delays below.
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp ran once for the whole table, so timers left from the previous case would be counted
    // here.
    g_calls_seen.clear();
    const std::string path = gif("t", c.json);
    const SD_RECT rect{3, 4, 50, 60};
    GIF_PLAYER *p = create_gif(path.c_str(), nullptr, &rect, 100, 1);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < c.ticks; ++i) ASSERT_EQ(update_gif(p), 0);
    EXPECT_EQ(get_gif_status(p), c.status);
    if (c.want.empty()) {  // endless: every tick re-arms
      // Creation and 40 ticks arm 41 timers, alternating 20 and 30 ms for delays 2 and 3. Those 41
      // frames hold 20 full passes of two, so the bound of 19 leaves one to spare.
      for (int i = 0; i < c.ticks + 1; ++i) c.want.push_back(i % 2 ? 30 : 20);
      EXPECT_GE(p->loops_done, 19u);
      EXPECT_EQ(p->loops_wanted, 0xFFFFFFFFu);
    }
    EXPECT_EQ(armed(), c.want);
    int invalidations = 0;
    for (const TimerCall &t : g_calls_seen) {
      // Invalidations carry no id, so they compare 100 with itself and only timer calls are really
      // checked.
      EXPECT_EQ(t.what == "add" || t.what == "remove" ? t.id : 100, 100);
      if (t.what == "invalidate") {
        ++invalidations;
        EXPECT_EQ(std::memcmp(&t.rect, &rect, sizeof rect), 0);
      }
    }
    // Creation shows a frame without asking for a redraw: in the endless case 41 timers go with 40
    // invalidations.
    EXPECT_EQ(invalidations, c.ticks);
    destroy_gif(p);
  }
}

// Three frames with delays 4, 0 and 6 make every entry in the timer list tell which frame armed it
// and whether a start or a tick did.
TEST_F(GifPlayer, StopAndStart) {
  const std::string path = gif("s", screen(1, 1, {frame(0, 0, 1, {"0"}, gce(1, 4)), frame(0, 0, 1, {"1"}, gce(1, 0)),
                                                  frame(0, 0, 1, {"2"}, gce(1, 6))}));
  GIF_PLAYER *p = create_gif(path.c_str(), nullptr, nullptr, 100, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(get_gif_status(p), GIF_STATUS_CREATED);
  EXPECT_EQ(start_gif(p), 0);  // no frame yet: playing without a timer
  EXPECT_TRUE(armed().empty());
  ASSERT_EQ(update_gif(p), 0);
  EXPECT_EQ(armed(), (std::vector<int32>{40}));
  EXPECT_EQ(stop_gif(p), 0);
  EXPECT_EQ(get_gif_status(p), GIF_STATUS_STOPPED);
  EXPECT_EQ(g_calls_seen.back().what, "remove");
  EXPECT_EQ(update_gif(p), 0);  // a late tick while stopped decodes nothing
  EXPECT_EQ(armed(), (std::vector<int32>{40}));
  EXPECT_EQ(start_gif(p), 0);
  // Starting again arms the current frame's full 40 ms; the time it had already been shown is not
  // subtracted.
  EXPECT_EQ(armed(), (std::vector<int32>{40, 40}));
  ASSERT_EQ(update_gif(p), 0);  // second frame, delay 0 after the first: 50
  EXPECT_EQ(armed(), (std::vector<int32>{40, 40, 50}));
  stop_gif(p);
  start_gif(p);  // resumes with the current delay 0: 80
  EXPECT_EQ(armed(), (std::vector<int32>{40, 40, 50, 80}));
  ASSERT_EQ(update_gif(p), 0);
  ASSERT_EQ(update_gif(p), 0);  // end: no timer
  EXPECT_EQ(get_gif_status(p), GIF_STATUS_ENDED);
  EXPECT_EQ(armed(), (std::vector<int32>{40, 40, 50, 80, 60}));
  // Once the file has ended, stopping and starting must not bring the timer back: the list keeps
  // its five entries.
  stop_gif(p);
  start_gif(p);
  EXPECT_EQ(armed().size(), 5u);
  EXPECT_EQ(start_gif(nullptr), -1);
  EXPECT_EQ(stop_gif(nullptr), -1);
  EXPECT_EQ(update_gif(nullptr), -1);
  destroy_gif(p);
}

// cut_in_frame counts from 0, so 2 damages the third frame. Creation decodes the first frame, the
// first tick the second, and the second tick must fail.
TEST_F(GifPlayer, FileCutInItsThirdFrame) {
  std::vector<std::string> frames;
  for (int i = 0; i < 4; ++i) {
    std::vector<std::string> rows(16, std::string(16, char('0' + i)));
    frames.push_back(frame(0, 0, 16, rows, gce(1, 5)));
  }
  const std::string path = gif("cut", screen(16, 16, frames, "\"cut_in_frame\":2"));
  const SD_RECT rect{0, 0, 16, 16};
  GIF_PLAYER *p = create_gif(path.c_str(), nullptr, &rect, 100, 1);
  ASSERT_NE(p, nullptr);
  SD_SIZE size{16, 16};
  CANVAS *cv = create_custom_canvas(&size, 32, 3);
  // Drawing works here, which shows the canvas is usable; the later -1 results therefore come from
  // the missing frame.
  EXPECT_EQ(render_gif(p, cv), 0);
  ASSERT_EQ(update_gif(p), 0);
  // Cleared after the good tick, so that the empty timer list below speaks for the failing tick
  // alone.
  g_calls_seen.clear();
  EXPECT_EQ(update_gif(p), -1);
  EXPECT_TRUE(armed().empty());
  EXPECT_EQ(p->frame, nullptr);
  // A failed decode leaves the status at playing but arms no timer. Further ticks keep returning
  // -1, and there is no old picture to draw.
  EXPECT_EQ(get_gif_status(p), GIF_STATUS_PLAYING);
  EXPECT_EQ(render_gif(p, cv), -1);
  EXPECT_EQ(update_gif(p), -1);
  EXPECT_EQ(render_gif(p, cv), -1);
  destroy_canvas(cv);
  destroy_gif(p);
}

// The display scale of 2 moves the corner from (10, 5) to (20, 10) but does not enlarge the
// picture, which covers columns 20 to 22 and rows 10 to 11.
TEST_F(GifPlayer, RenderLandsAtTheScaledRectUnstretched) {
  EUI_MODULE *m = create_eui_module();
  init_eui_module(m, nullptr, nullptr, nullptr, nullptr);
  set_module_display_scale(m, 2, 2);
  _module = m;
  const std::string path = gif("r", screen(3, 2, {frame(0, 0, 3, {"012", "120"})}));
  const SD_RECT rect{10, 5, 40, 40};
  GIF_PLAYER *p = create_gif(path.c_str(), nullptr, &rect, 100, 1);
  ASSERT_NE(p, nullptr);
  SD_SIZE size{64, 64};
  CANVAS *cv = create_custom_canvas(&size, 32, 3);
  // A known background of zeros lets the loop below catch pixels drawn outside the picture.
  for (int32 y = 0; y < 64; ++y)
    for (int32 x = 0; x < 64; ++x) set_bitmap_pixel_color(cv->bitmap, x, y, 0);
  set_gif_blend_mode(p, BLEND_COPY);
  EXPECT_EQ(render_gif(p, cv), 0);
  const std::vector<uint32> want = picture({"RGB", "GBR"});
  for (int32 y = 0; y < 64; ++y)
    for (int32 x = 0; x < 64; ++x) {
      const bool in = x >= 20 && x < 23 && y >= 10 && y < 12;
      // Pixel (21, 11) maps to index 1 * 3 + 1 = 4, the B in "GBR". The alpha byte is masked off
      // on both sides, so only colours are compared.
      const uint32 expect = in ? want[size_t((y - 10) * 3 + (x - 20))] & 0xFFFFFFu : 0u;
      ASSERT_EQ(get_bitmap_pixel(cv->bitmap, x, y) & 0xFFFFFFu, expect) << x << "," << y;
    }
  destroy_canvas(cv);
  destroy_gif(p);
  // The global must let go of the module before it is destroyed, or later tests would reach freed
  // memory through it.
  _module = nullptr;
  destroy_eui_module(m);
}

// ffmpeg's own encoder (sub-rectangle frames, transparent unchanged pixels) and decoder.
TEST_F(GifPlayer, FfmpegAnimationsMatchFfmpegsDecoding) {
  // `loop` is ffmpeg's option and `wanted` the repeats after the first pass: endless for 0, two
  // more for 3, none for -1, which writes no loop count.
  struct Case {
    const char *loop;
    uint32 wanted;
  } cases[] = {{"0", 0xFFFFFFFFu}, {"3", 2u}, {"-1", 0u}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.loop);
    const std::string path = dir_.file(std::string("ff") + c.loop + ".gif");
    ASSERT_EQ(run_command("ffmpeg -v error -y -f lavfi -i testsrc=size=48x32:rate=10 -t 1.2 -loop " +
                          std::string(c.loop) + " " + shell_quote(path)),
              0);
    std::string raw;
    // Passthrough keeps ffmpeg from repeating or dropping frames to hold a rate, so frame i in the
    // raw data is the player's frame i. Each takes 48 * 32 * 4 = 6144 bytes.
    ASSERT_EQ(run_command("ffmpeg -v error -i " + shell_quote(path) +
                              " -fps_mode passthrough -f rawvideo -pix_fmt bgra -",
                          &raw),
              0);
    GIF_PLAYER *p = create_gif(path.c_str(), nullptr, nullptr, 100, 0);
    // The second player keeps transparency on. Its alpha may be 0 where a later frame left a pixel
    // unchanged, so only its three colour bytes are compared, while the first player must match in
    // all four.
    GIF_PLAYER *see_through = create_gif(path.c_str(), nullptr, nullptr, 100, 0);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(see_through, nullptr);
    set_gif_support_transparent(p, 0);
    const size_t bytes = size_t(p->width) * size_t(p->height) * 4;
    ASSERT_EQ(raw.size() % bytes, 0u);
    const size_t frames = raw.size() / bytes;
    ASSERT_GE(frames, 10u);
    for (size_t i = 0; i < frames; ++i) {
      GIF_FRAME *f = gif_get_next_frame(p);
      GIF_FRAME *t = gif_get_next_frame(see_through);
      ASSERT_NE(f, nullptr);
      ASSERT_NE(t, nullptr);
      const uint8 *theirs = reinterpret_cast<const uint8 *>(raw.data()) + i * bytes;
      int opaque = 0;
      for (size_t px = 0; px < bytes / 4; ++px) {
        // Pixels that ffmpeg leaves see-through are skipped. The count of opaque ones makes sure
        // that a frame cannot pass with nothing compared.
        if (theirs[px * 4 + 3] != 255) continue;
        ++opaque;
        ASSERT_EQ(std::memcmp(f->bitmap->pixels + px * 4, theirs + px * 4, 4), 0) << "frame " << i << " pixel " << px;
        ASSERT_EQ(std::memcmp(t->bitmap->pixels + px * 4, theirs + px * 4, 3), 0) << "frame " << i << " pixel " << px;
      }
      EXPECT_GT(opaque, 0);
    }
    EXPECT_EQ(p->frame_count, int32(frames));
    EXPECT_EQ(p->loops_wanted, c.wanted);
    destroy_gif(see_through);
    destroy_gif(p);
  }
}

}  // namespace
