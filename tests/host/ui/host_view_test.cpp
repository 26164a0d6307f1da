// The host's view tree, compositor, touches and transitions, on the headless frame.
#include "host/ui/views/host_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/core/host_screen.h"
#include "host/ui/window/host_display.h"
#include "host/ui/views/host_scroll_view.h"
#include "host/ui/window/host_touch.h"
#include "host/ui/window/host_transition.h"
#include "platform/device/device_facts.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "host/ui/host_screen_fixture.h"

// Its own namespace: the tests of a folder are compiled together.
namespace host_view_test {

namespace {

using lumeo_test::Screen;
using lumeo_test::ViewsGone;

// A scene to build and the pixels expected from it. The builder is a plain function pointer, so
// its lambdas capture nothing and get the screen as argument.
struct ComposeCase {
  const char *name;
  int32 scale;
  // Builds the scene; answers the probes {x, y, pixel} in frame pixels.
  std::vector<std::vector<uint32>> (*scene)(Screen &s);
};

const ComposeCase kCompose[] = {
    {"RedAtFrameTimesScale2", 2,
     [](Screen &s) {
       // At scale 2 the frame covers pixels 20 to 79 across and 40 to 119 down. The probes sit on
       // the first and last pixel inside and on the ones just outside, so an edge off by one
       // shows.
       s.add({10, 20, 30, 40}, 0xFFFF0000u);
       return std::vector<std::vector<uint32>>{{20, 40, 0xFFFF0000u}, {79, 119, 0xFFFF0000u}, {19, 40, 0xFF0000FFu},
                                               {80, 119, 0xFF0000FFu}, {20, 39, 0xFF0000FFu}, {20, 120, 0xFF0000FFu}};
     }},
    {"RedAtFrameTimesScale1", 1,
     [](Screen &s) {
       s.add({10, 20, 30, 40}, 0xFFFF0000u);
       return std::vector<std::vector<uint32>>{{10, 20, 0xFFFF0000u}, {39, 59, 0xFFFF0000u}, {9, 20, 0xFF0000FFu},
                                               {40, 59, 0xFF0000FFu}};
     }},
    {"HalfAlphaOverRoot", 2,
     [](Screen &s) {
       HOST_VIEW *v = s.add({0, 0, 10, 10}, 0xFFFF0000u);
       // Red at 128/255 over opaque blue: red becomes 128 (0x80) and blue keeps 127/255 of itself,
       // 127 (0x7F).
       host_view_set_alpha(v, 128 / 255.0f);
       return std::vector<std::vector<uint32>>{{5, 5, 0xFF80007Fu}};
     }},
    {"AlphaMultipliesDownTheTree", 2,
     [](Screen &s) {
       // The parent has no colour of its own, but its alpha still applies to the child: half of
       // 255 rounds to 128, which gives the same pixel as the case above.
       HOST_VIEW *p = s.add({0, 0, 50, 50}, 0x00000000u);
       host_view_set_alpha(p, 0.5f);
       s.add({0, 0, 10, 10}, 0xFFFF0000u, p);
       return std::vector<std::vector<uint32>>{{5, 5, 0xFF80007Fu}};
     }},
    {"HiddenSkipsSubviews", 2,
     [](Screen &s) {
       HOST_VIEW *p = s.add({0, 0, 50, 50}, 0xFF00FF00u);
       s.add({0, 0, 10, 10}, 0xFFFF0000u, p);
       // The parent's and the child's colour must both go, leaving the root's blue.
       host_view_set_hidden(p, TRUE);
       return std::vector<std::vector<uint32>>{{5, 5, 0xFF0000FFu}};
     }},
    {"LaterSubviewCovers", 2,
     [](Screen &s) {
       s.add({0, 0, 20, 20}, 0xFFFF0000u);
       // The overlap runs from 10 to 20 points, so pixel 25 lies under both views and shows the
       // later one.
       s.add({10, 10, 20, 20}, 0xFF00FF00u);
       return std::vector<std::vector<uint32>>{{25, 25, 0xFF00FF00u}, {5, 5, 0xFFFF0000u}};
     }},
    {"BringToFrontAndInsertBehind", 2,
     [](Screen &s) {
       HOST_VIEW *a = s.add({0, 0, 20, 20}, 0xFFFF0000u);
       HOST_VIEW *b = s.add({0, 0, 20, 20}, 0xFF00FF00u);
       // The order from the back is now b, a. The white view is added on top and then moved to
       // index 0, so a ends in front of both and the probe is red.
       host_view_bring_subview_to_front(s.root, a);
       HOST_VIEW *c = s.add({0, 0, 5, 5}, 0xFFFFFFFFu);
       host_view_insert_subview_at(s.root, c, 0);
       (void)b;
       return std::vector<std::vector<uint32>>{{2, 2, 0xFFFF0000u}};
     }},
    {"StatusBarOverTop20Points", 2,
     [](Screen &s) {
       // The bar takes 20 points, 40 pixel rows at scale 2: row 39 is the last of the bar and row
       // 40 the first of the view beneath it.
       host_set_status_bar_hidden(FALSE);
       s.add({0, 0, 320, 100}, 0xFFFF0000u);
       return std::vector<std::vector<uint32>>{{100, 39, HOST_STATUS_BAR_COLOR}, {100, 40, 0xFFFF0000u}};
     }},
};

class Compose : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(Compose, FramePixels) {
  Screen s(GetParam().scale);
  ViewsGone gone(s);
  // The scene only changes the view tree; the frame is read after the pass below has composed it.
  const auto probes = GetParam().scene(s);
  BOOL composed = FALSE;
  ASSERT_EQ(SUCCESS, host_display_pass(&composed));
  EXPECT_TRUE(composed);
  for (const auto &p : probes) {
    EXPECT_EQ(p[2], s.px(static_cast<int32>(p[0]), static_cast<int32>(p[1]))) << p[0] << "," << p[1];
  }
  // A second pass without a change must leave composed false, which shows that the first pass
  // cleared what was pending.
  host_display_pass(&composed);
  EXPECT_FALSE(composed) << "nothing changed";
}

INSTANTIATE_TEST_SUITE_P(Scenes, Compose, ::testing::ValuesIn(kCompose),
                         [](const auto &info) { return std::string(info.param.name); });

// A drawing owner: fills what it is asked to draw and records the rects.
struct Painter {
  uint32 color = 0xFFFF0000u;
  std::vector<HOST_RECTF> dirty;
  int32 released = 0;
  // If set to the view being touched, that view is destroyed from inside its own touch callback.
  HOST_VIEW *destroy_in_touch = nullptr;
  // The phase of each event, then the touch's location in the view's own points.
  std::vector<std::pair<int32, std::pair<float, float>>> touches;
  std::vector<int32> taps;
};

void paint(HOST_VIEW *view, void *owner, const HOST_RECTF *r) {
  auto *p = static_cast<Painter *>(owner);
  // Each call is recorded, so a test can tell how often and for which rects the view was asked to
  // draw.
  p->dirty.push_back(*r);
  SD_BITMAP *s = host_view_backing_store(view);
  const int32 sc = host_screen_scale();
  // The rect is in points and the store in pixels. Edges are cut to whole points before scaling,
  // so a width of 37.5 from x 0 fills 74 pixels at scale 2. Nothing outside the rect is written,
  // which is what lets partial redraws be checked.
  for (int32 y = static_cast<int32>(r->y) * sc; y < static_cast<int32>(r->y + r->height) * sc; ++y) {
    for (int32 x = static_cast<int32>(r->x) * sc; x < static_cast<int32>(r->x + r->width) * sc; ++x) {
      std::memcpy(s->pixels + y * s->pitch + x * 4, &p->color, 4);
    }
  }
}

void touched(HOST_VIEW *view, void *owner, int32 phase, const HOST_TOUCH_EVENT *e) {
  auto *p = static_cast<Painter *>(owner);
  float x = 0, y = 0;
  // Only the first changed touch is read, which is enough for tests that use a single finger.
  host_touch_location(&e->changed[0], view, &x, &y);
  p->touches.push_back({phase, {x, y}});
  p->taps.push_back(e->changed[0].tap_count);
  // The event is recorded before the view is destroyed. The owner is then read through the
  // destroyed view, which holds only because the destruction is put off until the callback
  // returns.
  if (phase == HOST_TOUCH_ENDED && p->destroy_in_touch == view) {
    host_view_destroy(view);
    p->destroy_in_touch = nullptr;
    // Still usable until the callback returns.
    EXPECT_EQ(p, host_view_owner(view));
  }
}

// Counts how often the owner is told its view is gone, so both a missing and a doubled call would
// show.
void released(void *owner) { static_cast<Painter *>(owner)->released++; }

const HOST_VIEW_CALLBACKS kPainter{paint, nullptr, touched, released};

// Pixels of a backing store in eight-pixel runs of four kinds: empty, opaque, any bytes (not
// premultiplied, so channel sums pass 255 and must be held there), premultiplied translucent.
void paint_runs(HOST_VIEW *view, void *owner, const HOST_RECTF *) {
  SD_BITMAP *s = host_view_backing_store(view);
  // The owner is not an object here but a small number that seeds the pixel sequence, so each view
  // gets different content and each run the same.
  uint32 r = static_cast<uint32>(reinterpret_cast<uintptr_t>(owner)) * 2654435761u;
  auto next = [&r] { return r = r * 1664525u + 1013904223u; };
  for (int32 y = 0; y < s->height; ++y) {
    for (int32 x = 0; x < s->width; ++x) {
      const uint32 kind = (static_cast<uint32>(x / 8 + y) * 7 + r) % 4, v = next();
      // Kind 0 is fully transparent, kind 1 has its alpha forced to 255, and the others start from
      // the raw word.
      uint32 p = kind == 0 ? 0 : kind == 1 ? v | 0xFF000000u : v;
      if (kind == 3) {
        const uint32 a = v >> 24;
        // Each colour byte is multiplied by a / 255, so none exceeds the alpha, as a premultiplied
        // pixel requires.
        p = (a << 24) | (((v >> 16) & 0xFF) * a / 255 << 16) | (((v >> 8) & 0xFF) * a / 255 << 8) | ((v & 0xFF) * a / 255);
      }
      std::memcpy(s->pixels + y * s->pitch + x * 4, &p, 4);
    }
  }
}

// c x a / 255 to the nearest (never a half).
uint32 mul255(uint32 c, uint32 a) { return (2 * c * a + 255) / 510; }

uint32 scaled(uint32 p, uint32 a) {
  uint32 out = 0;
  // The alpha byte is scaled like the colour bytes, so a premultiplied pixel stays premultiplied.
  for (int sh = 0; sh < 32; sh += 8) out |= mul255((p >> sh) & 0xFF, a) << sh;
  return out;
}

// Source-over channel by channel: a source that is not premultiplied is held at 255, never
// carried into the next byte (a picture blended onto a widget's transparent canvas is such a source).
uint32 over(uint32 d, uint32 s) {
  // The destination keeps what the source's alpha leaves. For 0x80800000 over 0xFF0000FF the
  // weight is 127, so under is 0x7F00007F and the sum 0xFF80007F. An opaque source has weight 0
  // and replaces the destination.
  const uint32 under = scaled(d, 255 - (s >> 24));
  uint32 out = 0;
  for (int sh = 0; sh < 32; sh += 8) out |= std::min(((s >> sh) & 0xFFu) + ((under >> sh) & 0xFFu), 255u) << sh;
  return out;
}

// Runs of both vector widths, row tails of every length, view alphas and translucent
// backgrounds: every frame pixel is the channel form of source-over replayed view by view.
TEST(HostCompose, EveryPixelIsSaturatedSourceOverOfTheViews) {
  Screen s(1);
  ViewsGone gone(s);
  // A shown status bar would cover the top rows, which the reference picture does not contain.
  host_set_status_bar_hidden(TRUE);
  struct Layer {
    HOST_RECTF frame;
    uint32 alpha, background;
  };
  // The sizes run from one pixel wide to 250, and alphas include 1 and 254, where rounding is
  // easiest to get wrong. The view at (290, 400) reaches past the right and bottom edges of the
  // 320x480 frame.
  const Layer layers[] = {
      {{3, 5, 1, 9}, 255, 0},           {{7, 1, 3, 40}, 200, 0},         {{0, 0, 33, 21}, 255, 0x80FF8040u},
      {{11, 13, 17, 30}, 128, 0},       {{290, 400, 40, 90}, 255, 0},    {{5, 50, 250, 61}, 77, 0xFF336699u},
      {{1, 2, 9, 70}, 1, 0x40102030u}, {{60, 70, 101, 45}, 255, 0x01FFFFFFu}, {{20, 100, 15, 15}, 254, 0},
  };
  static const HOST_VIEW_CALLBACKS runs{paint_runs, nullptr, nullptr, nullptr};
  uintptr_t id = 0;
  for (const Layer &sp : layers) {
    HOST_VIEW *v = s.add(sp.frame, sp.background);
    host_view_set_alpha(v, static_cast<float>(sp.alpha) / 255.0f);
    // Numbers start at 1, so no view gets a null owner. There is no release callback in this
    // table, so the number is not treated as a pointer when the view goes.
    host_view_set_owner(v, reinterpret_cast<void *>(++id), &runs);
    host_view_set_needs_display(v, nullptr);
  }
  ASSERT_EQ(SUCCESS, host_display_pass(nullptr));
  const SD_BITMAP *f = host_display_frame();
  // The reference starts as the root's opaque blue and is then built in the order the views were
  // added, which is back to front.
  std::vector<uint32> ref(static_cast<size_t>(f->width) * static_cast<size_t>(f->height), 0xFF0000FFu);
  for (size_t i = 0; i < s.views.size(); ++i) {
    const Layer &sp = layers[i];
    const SD_BITMAP *store = host_view_backing_store(s.views[i]);
    ASSERT_NE(nullptr, store);
    // Background colours are given unpremultiplied. The inner scaled multiplies the channels by
    // the colour's own alpha, whose byte is then put back, and the outer one applies the view's
    // alpha. 0x80FF8040 becomes 0x80804020 before the view's alpha of 255 leaves it as it is. A
    // colour without alpha becomes 0 and is not blended.
    const uint32 bg = sp.background >> 24 == 0 ? 0 : scaled(
        (sp.background & 0xFF000000u) | (scaled(sp.background, sp.background >> 24) & 0x00FFFFFFu), sp.alpha);
    const int32 l = static_cast<int32>(sp.frame.x), t = static_cast<int32>(sp.frame.y);
    // Cut to the frame, since a view may hang over its edges. The store is still indexed from the
    // view's own corner.
    for (int32 y = std::max(t, 0); y < std::min(t + static_cast<int32>(sp.frame.height), f->height); ++y) {
      for (int32 x = std::max(l, 0); x < std::min(l + static_cast<int32>(sp.frame.width), f->width); ++x) {
        uint32 &d = ref[static_cast<size_t>(y) * static_cast<size_t>(f->width) + static_cast<size_t>(x)];
        // Background and store are two separate blends, each rounded on its own. Merging them
        // first could differ by one in a channel, and the comparison allows no difference.
        if (bg != 0) d = over(d, bg);
        uint32 p;
        std::memcpy(&p, store->pixels + (y - t) * store->pitch + (x - l) * 4, 4);
        d = over(d, scaled(p, sp.alpha));
      }
    }
  }
  for (int32 y = 0; y < f->height; ++y) {
    for (int32 x = 0; x < f->width; ++x) {
      // Stops at the first differing pixel, so a failure names one position and does not flood the
      // log.
      ASSERT_EQ(ref[static_cast<size_t>(y) * static_cast<size_t>(f->width) + static_cast<size_t>(x)], s.px(x, y))
          << "at " << x << "," << y;
    }
  }
}

std::vector<uint32> frame_words() {
  const SD_BITMAP *f = host_display_frame();
  std::vector<uint32> out(static_cast<size_t>(f->width) * static_cast<size_t>(f->height));
  // Copied row by row because the pitch is in bytes and need not equal width * 4; the result is
  // packed without gaps.
  for (int32 y = 0; y < f->height; ++y) std::memcpy(&out[static_cast<size_t>(y * f->width)], f->pixels + y * f->pitch, static_cast<size_t>(f->width) * 4);
  return out;
}

// A redraw alone recomposes only the redrawn view's box (a word planted elsewhere survives), and
// that box comes out as a whole composition gives it: translucent views over and under it, a
// scroll offset and fractional frames on its way to the window.
TEST(HostCompose, RedrawPatchesTheFrameAsAWholeCompositionWould) {
  Painter under, inner, over;  // outlive the views, which tell them when they go
  Screen s(2);
  ViewsGone gone(s);
  host_set_status_bar_hidden(FALSE);
  under.color = 0x80402010u;
  inner.color = 0xC0604020u;
  over.color = 0x80800000u;
  HOST_VIEW *a = s.add({0, 0, 200, 200}, 0x80408020u);
  host_view_set_alpha(a, 0.6f);
  host_view_set_owner(a, &under, &kPainter);
  // Fractions add up along the way: b starts at 20.5 + 10.25 = 30.75 across and 30.25 + 50.75 -
  // 33.5 = 47.5 down, so its left edge falls in the middle of pixel 61. The redrawn box has to
  // cover such partly touched pixels.
  HOST_VIEW *scroll = s.add({20.5f, 30.25f, 150, 150}, 0);
  ASSERT_EQ(SUCCESS, host_scroll_view_enable(scroll));
  ASSERT_EQ(SUCCESS, host_scroll_view_set_content_size(scroll, 150, 400));
  ASSERT_EQ(SUCCESS, host_scroll_view_set_content_offset(scroll, 0, 33.5f));
  HOST_VIEW *b = s.add({10.25f, 50.75f, 37.5f, 21.25f}, 0, scroll);
  host_view_set_alpha(b, 0.8f);
  host_view_set_owner(b, &inner, &kPainter);
  // Starts at (30, 60) and so lies over the lower part of b, while a lies under all of it.
  // Patching b's box therefore has to blend all three views again.
  HOST_VIEW *c = s.add({30, 60, 40, 40}, 0x40202020u);
  host_view_set_owner(c, &over, &kPainter);
  for (HOST_VIEW *v : {a, b, c}) host_view_set_needs_display(v, nullptr);
  ASSERT_EQ(SUCCESS, host_display_pass(nullptr));

  const SD_BITMAP *f = host_display_frame();
  // Point (300, 450), clear of the three views, the scroll view and the status bar, so the redraw
  // of b has no reason to touch it.
  const int32 px = 600, py = 900;
  const uint32 planted = 0x12345678u;
  // Written straight into the frame, behind the compositor's back: it stays until something
  // composes that pixel again.
  std::memcpy(f->pixels + py * f->pitch + px * 4, &planted, 4);
  // The new colour reaches the store only through the redraw asked for on the next line; a and c
  // are left alone.
  inner.color = 0xFF00FF00u;
  host_view_set_needs_display(b, nullptr);
  BOOL composed = FALSE;
  ASSERT_EQ(SUCCESS, host_display_pass(&composed));
  EXPECT_TRUE(composed);
  EXPECT_EQ(planted, s.px(px, py)) << "composed beyond the redrawn view";
  std::vector<uint32> patched = frame_words();

  // Composes the whole frame without any change to the views, which gives the picture to compare
  // with and also wipes out the planted word.
  ASSERT_EQ(SUCCESS, host_display_compose());
  EXPECT_EQ(0xFF0000FFu, s.px(px, py));
  const std::vector<uint32> whole = frame_words();
  // The planted pixel is the one place where the two pictures may differ, so it is evened out
  // before the comparison.
  patched[static_cast<size_t>(py * f->width + px)] = whole[static_cast<size_t>(py * f->width + px)];
  for (size_t i = 0; i < whole.size(); ++i) {
    ASSERT_EQ(whole[i], patched[i]) << "at " << i % static_cast<size_t>(f->width) << "," << i / static_cast<size_t>(f->width);
  }
}

TEST(HostView, PartialRedrawClearsAndRepaintsOnlyTheDirtyRect) {
  Screen s(2);
  ViewsGone gone(s);
  Painter p;
  HOST_VIEW *v = s.add({0, 0, 100, 100}, 0);
  host_view_set_owner(v, &p, &kPainter);
  host_view_set_needs_display(v, nullptr);
  host_display_pass(nullptr);
  EXPECT_EQ(0xFFFF0000u, s.px(150, 150));
  p.color = 0xFF00FF00u;
  // Points 10 to 20 in both directions, so pixels 20 to 39 at scale 2. The probes at 39, 40 and 19
  // check these edges, and the old red around them shows that the rest of the store was kept.
  const HOST_RECTF part{10, 10, 10, 10};
  host_view_set_needs_display(v, &part);
  host_display_pass(nullptr);
  // One call for the full draw and one for the part; more would mean that the second pass drew too
  // much.
  ASSERT_EQ(2u, p.dirty.size());
  EXPECT_EQ(0xFF00FF00u, s.px(20, 20));
  EXPECT_EQ(0xFF00FF00u, s.px(39, 39));
  EXPECT_EQ(0xFFFF0000u, s.px(40, 40));
  EXPECT_EQ(0xFFFF0000u, s.px(19, 20));
  // A rect outside the bounds draws nothing.
  const HOST_RECTF outside{200, 200, 10, 10};
  host_view_set_needs_display(v, &outside);
  // The request is dropped at once and not kept for the next pass.
  EXPECT_FALSE(host_view_needs_display(v));
}

TEST(HostView, BoundsSizeKeepsTheCentre) {
  Screen s;
  ViewsGone gone(s);
  HOST_VIEW *v = s.add({10, 20, 100, 60}, 0);
  // The centre is (60, 50), so the new origin is 60 - 25 = 35 and 50 - 40 = 10.
  ASSERT_EQ(SUCCESS, host_view_set_bounds_size(v, 50, 80));
  HOST_RECTF f{};
  host_view_frame_f(v, &f);
  EXPECT_FLOAT_EQ(35, f.x);
  EXPECT_FLOAT_EQ(10, f.y);
  float cx = 0, cy = 0;
  host_view_center(v, &cx, &cy);
  EXPECT_FLOAT_EQ(60, cx);
  EXPECT_FLOAT_EQ(50, cy);
}

TEST(HostView, BadInputsAreRefused) {
  // These run before a screen exists, so null arguments must be refused without any display set
  // up.
  EXPECT_EQ(INVALID_ARGUMENT, host_view_add_subview(nullptr, nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, host_view_set_needs_display(nullptr, nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, host_view_destroy(nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, host_touch_send(HOST_TOUCH_ENDED, nullptr, 1));
  Screen s;
  ViewsGone gone(s);
  HOST_VIEW *a = s.add({0, 0, 10, 10}, 0);
  HOST_VIEW *b = s.add({0, 0, 10, 10}, 0, a);
  // b is already inside a; taking a into b would make the tree endless to walk.
  EXPECT_EQ(INVALID_ARGUMENT, host_view_add_subview(b, a)) << "a cycle";
  const HOST_TOUCH_POINT p{1, 5, 5, 0};
  // Touch 1 has not begun, so a move has no view to go to.
  EXPECT_EQ(INVALID_ARGUMENT, host_touch_send(HOST_TOUCH_MOVED, &p, 1)) << "not down";
  // A zero-size view draws nothing and takes no touch; touches off the screen bind to nothing.
  Painter pz;
  HOST_VIEW *z = s.add({50, 50, 0, 0}, 0xFFFF0000u);
  host_view_set_owner(z, &pz, &kPainter);
  host_view_set_needs_display(z, nullptr);
  host_display_pass(nullptr);
  EXPECT_TRUE(pz.dirty.empty());
  // A touch that hits nothing is no error; only the empty record of touches below shows that it
  // was not delivered.
  EXPECT_EQ(SUCCESS, host_touch_tap(-50, 9999));
  EXPECT_EQ(SUCCESS, host_touch_tap(50, 50));
  EXPECT_TRUE(pz.touches.empty());
}

TEST(HostTouch, BindsAtStartAndReportsInViewPoints) {
  lumeo_test::VirtualClock clock;
  Screen s;
  ViewsGone gone(s);
  Painter back, front, disabled;
  HOST_VIEW *a = s.add({0, 0, 100, 100}, 0);
  HOST_VIEW *b = s.add({50, 50, 100, 100}, 0);
  HOST_VIEW *c = s.add({60, 60, 10, 10}, 0);
  host_view_set_owner(a, &back, &kPainter);
  host_view_set_owner(b, &front, &kPainter);
  host_view_set_owner(c, &disabled, &kPainter);
  host_view_set_user_interaction(c, FALSE);
  // Starts inside c, the topmost view there, which takes no touches, so the hit goes to b beneath
  // it: 65 - 50 = 15 in b's points. The end at 300 is 250 in b's points, far outside its bounds.
  const HOST_TOUCH_POINT path[] = {{1, 65, 65, 0}, {1, 300, 300, 0}};
  ASSERT_EQ(SUCCESS, host_touch_drag(path, 2));
  EXPECT_TRUE(back.touches.empty());
  EXPECT_TRUE(disabled.touches.empty());
  // A path of two points gives a begin at the first and an end at the last, with no move between.
  ASSERT_EQ(2u, front.touches.size());
  EXPECT_EQ(HOST_TOUCH_BEGAN, front.touches[0].first);
  EXPECT_FLOAT_EQ(15, front.touches[0].second.first);
  EXPECT_EQ(HOST_TOUCH_ENDED, front.touches[1].first);
  EXPECT_FLOAT_EQ(250, front.touches[1].second.second) << "outside the view, still bound";
}

TEST(HostTouch, TapCountRisesWithinIntervalAndDistance) {
  lumeo_test::VirtualClock clock;
  Screen s;
  ViewsGone gone(s);
  Painter p;
  host_view_set_owner(s.add({0, 0, 320, 480}, 0), &p, &kPainter);
  struct Step {
    uint32 wait_ms;
    float x;
    // A gap of 350 ms still continues the count and 351 ms starts it over. Moving 10 points keeps
    // the count; moving from 110 to 141, 31 points, starts it over even after 10 ms. The last tap
    // at the same place counts 2 again.
    int32 taps;
  } steps[] = {{0, 100, 1}, {100, 110, 2}, {350, 110, 3}, {351, 110, 1}, {10, 141, 1}, {10, 141, 2}};
  for (const Step &st : steps) {
    clock.advance(st.wait_ms);
    p.taps.clear();
    host_touch_tap(st.x, 100);
    // Each tap reports a begin and an end, and the count is read from the begin.
    ASSERT_EQ(2u, p.taps.size());
    EXPECT_EQ(st.taps, p.taps[0]) << st.wait_ms << " " << st.x;
  }
}

TEST(HostTouch, ViewDestroyedInItsOwnCallbackLivesUntilItReturns) {
  Screen s;
  Painter p;
  HOST_VIEW *v = nullptr;
  const HOST_RECTF f{0, 0, 50, 50};
  // Created directly and not through add, so it is not in the screen's list and is not destroyed a
  // second time at the end.
  host_view_create_f(&f, &v);
  host_view_add_subview(s.root, v);
  host_view_set_owner(v, &p, &kPainter);
  p.destroy_in_touch = v;
  host_touch_tap(10, 10);
  // Exactly once, and by the time the tap has returned.
  EXPECT_EQ(1, p.released);
  EXPECT_EQ(0, host_view_subview_count(s.root));
}

struct KeyLog {
  std::string got;
  bool destroy_self = false;
};

void on_key(HOST_VIEW *view, void *owner, const HOST_KEY_EVENT *e) {
  auto *log = static_cast<KeyLog *>(owner);
  // Text is logged as its bytes and other keys as their number in angle brackets, so one string
  // shows both the keys and their order.
  if (e->key == HOST_KEY_TEXT) log->got += e->text;
  else log->got += "<" + std::to_string(e->key) + ">";
  // Comes last, after the event and the log have been used.
  if (log->destroy_self) host_view_destroy(view);
}

HOST_VIEW *key_view(Screen &screen, KeyLog *log) {
  HOST_VIEW *v = screen.add({0, 0, 10, 10}, 0);
  // All callbacks are null: the table is only there to attach the log as owner, which the key
  // handler then receives.
  static const HOST_VIEW_CALLBACKS cb{nullptr, nullptr, nullptr, nullptr};
  host_view_set_owner(v, log, &cb);
  host_view_set_key_handler(v, on_key);
  return v;
}

TEST(HostKeys, TextAndEditingKeysReachOnlyTheFirstResponder) {
  Screen screen;
  ViewsGone gone(screen);
  KeyLog a, b;
  HOST_VIEW *va = key_view(screen, &a), *vb = key_view(screen, &b);
  // No view has asked for the keyboard yet, so the text is refused and neither log sees it.
  EXPECT_EQ(HOST_NO_FIRST_RESPONDER, host_key_type("lost"));
  ASSERT_EQ(SUCCESS, host_view_become_first_responder(va));
  // Text is passed on as UTF-8; the accented letter is two bytes and has to arrive whole.
  EXPECT_EQ(SUCCESS, host_key_type("h\xC3\xA9"));
  EXPECT_EQ(SUCCESS, host_key_press(HOST_KEY_BACKSPACE));
  // The keyboard goes straight from va to vb, without va resigning first.
  ASSERT_EQ(SUCCESS, host_view_become_first_responder(vb));
  EXPECT_EQ(SUCCESS, host_key_type("b"));
  EXPECT_EQ(SUCCESS, host_key_press(HOST_KEY_RETURN));
  // Each log holds only what was typed while its view was the responder; the numbers are those of
  // the backspace and return keys.
  EXPECT_EQ("h\xC3\xA9<1>", a.got);
  EXPECT_EQ("b<3>", b.got);
  EXPECT_EQ(INVALID_ARGUMENT, host_view_resign_first_responder(va)) << "not the responder";
  EXPECT_EQ(SUCCESS, host_view_resign_first_responder(vb));
  EXPECT_EQ(nullptr, host_view_first_responder());
}

TEST(HostKeys, ResponderLeavesWithItsViewOrSubtree) {
  Screen screen;
  ViewsGone gone(screen);
  KeyLog log;
  HOST_VIEW *parent = screen.add({0, 0, 100, 100}, 0);
  HOST_VIEW *v = key_view(screen, &log);
  // key_view put v under the root; this moves it into parent, so that removing parent takes v
  // along.
  host_view_add_subview(parent, v);
  struct Step {
    const char *name;
    void (*leave)(HOST_VIEW *parent, HOST_VIEW *v);
  } steps[] = {
      {"parent removed", [](HOST_VIEW *p, HOST_VIEW *) { host_view_remove_from_superview(p); }},
      {"view removed", [](HOST_VIEW *, HOST_VIEW *c) { host_view_remove_from_superview(c); }},
      {"handler cleared", [](HOST_VIEW *, HOST_VIEW *c) { host_view_set_key_handler(c, nullptr); }},
  };
  for (const Step &s : steps) {
    // Each step breaks one of the three conditions, so the parent, the child and the handler are
    // all put back before the next one.
    host_view_add_subview(screen.root, parent);
    host_view_add_subview(parent, v);
    host_view_set_key_handler(v, on_key);
    ASSERT_EQ(SUCCESS, host_view_become_first_responder(v)) << s.name;
    s.leave(parent, v);
    EXPECT_EQ(nullptr, host_view_first_responder()) << s.name;
    EXPECT_EQ(HOST_NO_FIRST_RESPONDER, host_key_type("x")) << s.name;
  }
  // Still empty after all steps: no key reached the view once it had lost the keyboard.
  EXPECT_EQ("", log.got);
  // A view without a handler, or a destroyed one, cannot take the keyboard.
  HOST_VIEW *plain = screen.add({0, 0, 1, 1}, 0);
  EXPECT_EQ(INVALID_ARGUMENT, host_view_become_first_responder(plain));
  EXPECT_EQ(INVALID_ARGUMENT, host_view_become_first_responder(nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, host_key_type(nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, host_key_type(""));
  // The end of the key range is no key, and text has to go through host_key_type, not through a
  // key press.
  EXPECT_EQ(INVALID_ARGUMENT, host_key_press(HOST_KEY_MAX));
  EXPECT_EQ(INVALID_ARGUMENT, host_key_press(HOST_KEY_TEXT));
}

TEST(HostKeys, ResponderDestroyedInItsOwnKeyCallbackLivesUntilItReturns) {
  Screen screen;
  KeyLog log;
  log.destroy_self = true;
  HOST_VIEW *v = nullptr;
  const HOST_RECTF f{0, 0, 10, 10};
  // Not added to the screen's list, because its own handler destroys it.
  host_view_create_f(&f, &v);
  static const HOST_VIEW_CALLBACKS cb{nullptr, nullptr, nullptr, nullptr};
  host_view_set_owner(v, &log, &cb);
  host_view_set_key_handler(v, on_key);
  host_view_add_subview(screen.root, v);
  ASSERT_EQ(SUCCESS, host_view_become_first_responder(v));
  EXPECT_EQ(SUCCESS, host_key_type("a"));  // ASan: no use after free inside or after the call
  EXPECT_EQ(nullptr, host_view_first_responder());
  // The first key destroyed the view, so the second finds no responder and does not reach the log.
  EXPECT_EQ(HOST_NO_FIRST_RESPONDER, host_key_type("b"));
  EXPECT_EQ("a", log.got);
}

TEST(HostTransition, FinalStatesHeadlessAndAnimated) {
  lumeo_test::VirtualClock clock;
  Screen s;
  ViewsGone gone(s);
  HOST_VIEW *v = s.add({0, 0, 10, 10}, 0xFFFF0000u);
  // With FALSE as last argument each mode must leave the view fully visible, and without animation
  // that state is there as soon as the call returns.
  for (int32 mode = 1; mode <= 9; ++mode) {
    host_view_set_alpha(v, 1.0f);
    EXPECT_EQ(SUCCESS, host_transition_start(v, mode, 300, FALSE));
    EXPECT_FLOAT_EQ(1.0f, host_view_alpha(v));
  }
  EXPECT_EQ(INVALID_ARGUMENT, host_transition_start(v, 1, 0, TRUE));
  EXPECT_FLOAT_EQ(1.0f, host_view_alpha(v)) << "a run time of 0 does nothing";
  // With TRUE the view ends at alpha 0, also at once.
  EXPECT_EQ(SUCCESS, host_transition_start(v, 5, 300, TRUE));
  EXPECT_FLOAT_EQ(0.0f, host_view_alpha(v));

  // From here on transitions take their run time on the virtual clock. The screen's destructor
  // turns animation off again for the tests that follow.
  host_transition_set_animated(TRUE);
  host_view_set_alpha(v, 1.0f);
  host_transition_start(v, 6, 300, TRUE);
  // Half of the 300 ms: the step reports one transition still running and the view is not yet
  // gone. The second half ends it, and the step returns 0.
  clock.advance(150);
  EXPECT_EQ(1, host_transition_step());
  EXPECT_GT(host_view_alpha(v), 0.0f);
  clock.advance(150);
  EXPECT_EQ(0, host_transition_step());
  EXPECT_FLOAT_EQ(0.0f, host_view_alpha(v));

  // A view destroyed mid-transition is held until the transition ends.
  Painter p;
  HOST_VIEW *w = nullptr;
  const HOST_RECTF f{0, 0, 10, 10};
  host_view_create_f(&f, &w);
  host_view_set_owner(w, &p, &kPainter);
  // The view was never put in a window; the running transition alone keeps it alive after the
  // destroy below.
  host_transition_start(w, 1, 500, FALSE);
  host_view_destroy(w);
  EXPECT_EQ(0, p.released);
  clock.advance(500);
  // The release comes with the step that finds the 500 ms over, not with the passing of time
  // itself.
  host_transition_step();
  EXPECT_EQ(1, p.released);
}

TEST(HostDisplay, LandscapeTurnsTheContentAndMapsTouchesBack) {
  Screen s(1);
  ViewsGone gone(s);
  ASSERT_EQ(SUCCESS, host_display_set_interface_orientation(3));
  const HOST_RECTF content{0, 0, 480, 320};
  // Turned content is 480 wide and 320 high, so the root is resized to cover it.
  host_view_set_frame_f(s.root, &content);
  HOST_VIEW *v = s.add({0, 0, 40, 10}, 0xFFFF0000u);  // top-left of the content
  Painter p;
  host_view_set_owner(v, &p, &kPainter);
  host_display_pass(nullptr);
  // Orientation 3: the content's top edge runs down the screen's right edge.
  EXPECT_EQ(0xFFFF0000u, s.px(319, 0));
  EXPECT_EQ(0xFFFF0000u, s.px(310, 39));
  EXPECT_EQ(0xFF0000FFu, s.px(309, 0));
  EXPECT_EQ(0xFF0000FFu, s.px(319, 40));
  float cx = 0, cy = 0;
  // The reverse way: screen (315, 20) is about content (20, 5), inside the view, so it receives
  // the tap's begin and end.
  host_display_screen_to_content(315, 20, &cx, &cy);
  host_touch_tap(cx, cy);
  EXPECT_EQ(2u, p.touches.size());
  host_display_set_interface_orientation(1);
}

// The application frame is the content less the shown status bar, at the content's top, in either
// orientation.
TEST(HostDisplay, ApplicationFrameIsTheContentBelowTheShownStatusBar) {
  Screen s(2);
  const struct {
    int32 orientation;
    BOOL bar_hidden;
    // The bar takes its 20 points from the content's height: 480 - 20 = 460 upright and 320 - 20 =
    // 300 in orientations 3 and 4. The origin is below the bar in content points, whichever way
    // the screen is turned.
    HOST_FRAME want;
  } cases[] = {{1, TRUE, {0, 0, 320, 480}},
               {1, FALSE, {0, 20, 320, 460}},
               {3, FALSE, {0, 20, 480, 300}},
               {4, FALSE, {0, 20, 480, 300}},
               {3, TRUE, {0, 0, 480, 320}}};
  for (const auto &c : cases) {
    ASSERT_EQ(SUCCESS, host_display_set_interface_orientation(c.orientation));
    host_set_status_bar_hidden(c.bar_hidden);
    // Filled with -1 so that a field the call leaves unwritten cannot match by chance.
    HOST_FRAME f{-1, -1, -1, -1};
    ASSERT_EQ(SUCCESS, host_display_application_frame(&f));
    EXPECT_EQ(0, std::memcmp(&c.want, &f, sizeof f))
        << c.orientation << " " << c.bar_hidden << ": " << f.x << "," << f.y << " " << f.width << "x" << f.height;
  }
  EXPECT_EQ(INVALID_ARGUMENT, host_display_application_frame(nullptr));
  host_display_set_interface_orientation(1);
}

// The frames are made before the application's memory pool and composed after it is gone (the
// loop's passes after shut-down): a landscape frame made while the pool lived is not read from it.
TEST(HostDisplay, FramesOutliveTheApplicationsMemoryPool) {
  // The test sets up and tears down the global pool itself, which would pull it from under anyone
  // already using it.
  if (g_mpool != nullptr) GTEST_SKIP() << "a memory pool runs already";
  // Kept to be put back at the end, since the setting is global and other tests rely on it.
  const BOOL passthrough = mpool_is_passthrough();
  mpool_set_passthrough(FALSE);  // blocks from the pool itself, as in a release build
  {
    Screen s(1);
    ViewsGone gone(s);
    // The order is the point of the test: the screen is made before the pool, the landscape frame
    // while the pool lives, and both are used after it has gone.
    ASSERT_EQ(SUCCESS, default_mpool_init());
    ASSERT_EQ(SUCCESS, host_display_set_interface_orientation(3));
    const HOST_RECTF content{0, 0, 480, 320};
    host_view_set_frame_f(s.root, &content);
    HOST_VIEW *v = s.add({0, 0, 40, 10}, 0xFFFF0000u);
    host_display_pass(nullptr);
    EXPECT_EQ(0xFFFF0000u, s.px(319, 0));
    default_mpool_uninit();
    // The colour change gives the next pass something to compose; without it the pass could leave
    // the old frame as it is.
    host_view_set_background_color(v, 0xFF00FF00u);
    host_display_pass(nullptr);
    EXPECT_EQ(0xFF00FF00u, s.px(319, 0));
    EXPECT_EQ(0xFF0000FFu, s.px(309, 0));
    host_display_set_interface_orientation(1);
  }
  // The block above has ended, so the screen has already taken its display down.
  EXPECT_EQ(nullptr, host_display_frame()) << "freed after the pool went";
  mpool_set_passthrough(passthrough);
}

TEST(HostDisplay, PngDecodesToTheFrame) {
  Screen s(1);
  ViewsGone gone(s);
  s.add({10, 20, 30, 40}, 0xFFFF0000u);
  host_display_pass(nullptr);
  lumeo_test::TempDir dir;
  const std::string png = dir.path() + "/frame.png";
  ASSERT_EQ(SUCCESS, host_display_save_png(png.c_str()));
  // An independent reader: python's zlib over the IDAT chunks, filter bytes undone.
  const std::string script =
      "import sys,zlib,struct\n"
      "d=open(sys.argv[1],'rb').read();assert d[:8]==b'\\x89PNG\\r\\n\\x1a\\n'\n"
      "i=8;idat=b'';w=h=0\n"
      "while i<len(d):\n"
      " n,t=struct.unpack('>I4s',d[i:i+8]);c=d[i+8:i+8+n];i+=12+n\n"
      " if t==b'IHDR':w,h=struct.unpack('>II',c[:8])\n"
      " if t==b'IDAT':idat+=c\n"
      "raw=zlib.decompress(idat);st=w*4;prev=bytearray(st);rows=[]\n"
      "for y in range(h):\n"
      " f=raw[y*(st+1)];line=bytearray(raw[y*(st+1)+1:(y+1)*(st+1)])\n"
      " for x in range(st):\n"
      "  a=line[x-4] if x>=4 else 0;b=prev[x];cc=prev[x-4] if x>=4 else 0\n"
      "  if f==1:line[x]=(line[x]+a)&255\n"
      "  elif f==2:line[x]=(line[x]+b)&255\n"
      "  elif f==3:line[x]=(line[x]+(a+b)//2)&255\n"
      "  elif f==4:\n"
      "   p=a+b-cc;pa,pb,pc=abs(p-a),abs(p-b),abs(p-cc)\n"
      "   line[x]=(line[x]+(a if pa<=pb and pa<=pc else b if pb<=pc else cc))&255\n"
      " rows.append(line);prev=line\n"
      "def px(x,y):return tuple(rows[y][x*4:x*4+4])\n"
      "print(w,h,px(10,20),px(39,59),px(9,20),px(40,60))\n";
  // The script is run from a file because it spans many lines and takes the picture's path as its
  // argument.
  const std::string py = dir.path() + "/read.py";
  FILE *f = std::fopen(py.c_str(), "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  FILE *out = popen(("python3 " + py + " " + png).c_str(), "r");
  ASSERT_NE(nullptr, out);
  // Zeroed, so if python3 prints nothing the comparison below fails against an empty string.
  char line[256] = {};
  std::fgets(line, sizeof(line), out);
  pclose(out);
  // The picture stores bytes as red, green, blue, alpha, while the frame word has alpha on top, so
  // the channels must have been reordered on saving. The first two pixels are the red view's first
  // and last, the other two lie just outside it.
  EXPECT_STREQ("320 480 (255, 0, 0, 255) (255, 0, 0, 255) (0, 0, 255, 255) (0, 0, 255, 255)\n", line);
}

}  // namespace

namespace {

TEST(HostDisplay, RootPatternTilesFromTheViewsCorner) {
  Screen s(1);
  ViewsGone gone(s);
  lumeo_test::TempDir dir;
  const std::string png = dir.path() + "/bg.png";
  // A 2x2 opaque picture written by python: red, green / blue, white.
  const std::string cmd =
      "python3 -c \"import zlib,struct,sys\n"
      "def ch(t,d):return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d)&0xffffffff)\n"
      "raw=b'\\x00'+bytes([255,0,0,0,255,0])+b'\\x00'+bytes([0,0,255,255,255,255])\n"
      "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+ch(b'IHDR',struct.pack('>IIBBBBB',2,2,8,2,0,0,0))"
      "+ch(b'IDAT',zlib.compress(raw))+ch(b'IEND',b''))\" " + png;
  // A result other than 0 means that the picture could not be written, and nothing below would be
  // worth checking.
  ASSERT_EQ(0, std::system(cmd.c_str()));
  // Placed at an odd position on purpose: tiled from the screen's corner, pixel (5, 5) would be
  // the picture's white, but tiled from the view's corner it is red.
  HOST_VIEW *v = s.add({5, 5, 10, 10}, 0);
  ASSERT_EQ(SUCCESS, host_view_set_background_pattern(v, png.c_str()));
  // A file that cannot be read is refused, and the pattern set before stays, as the pixels below
  // show.
  EXPECT_EQ(-1, host_view_set_background_pattern(v, (dir.path() + "/missing.png").c_str()));
  host_display_pass(nullptr);
  const uint32 want[2][2] = {{0xFFFF0000u, 0xFF00FF00u}, {0xFF0000FFu, 0xFFFFFFFFu}};
  for (int32 y = 0; y < 10; ++y) {
    for (int32 x = 0; x < 10; ++x) EXPECT_EQ(want[y % 2][x % 2], s.px(5 + x, 5 + y)) << x << "," << y;
  }
  // The first pixel past the view's corner: the tiles stop at its bounds.
  EXPECT_EQ(0xFF0000FFu, s.px(15, 15));
}

}  // namespace

}  // namespace host_view_test
