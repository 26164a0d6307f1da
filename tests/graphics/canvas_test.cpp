// Canvas operations: where each source pixel lands for blends and tiles (sources whose pixels
// carry their coordinates), the masked blend against the bitmap layer, clipping, fills and text.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "graphics/pixels/canvas.h"
#include "support/coord_image.h"
#include "text_fixture.h"
#include "ui/base/eui_module.h"

namespace {

using lumeo_test::coord_decode;
using lumeo_test::coord_pixel;

// Opaque black background word. expect_landing takes a pixel that still holds exactly this word as
// untouched, so a test that uses it must paint the destination with it first.
constexpr uint32 kBlank = 0xFF000000u;

// A module record of the test's own that sets the display scale.
class Scale {
 public:
  explicit Scale(int32 s) {
    module_ = create_eui_module();
    init_eui_module(module_, nullptr, nullptr, nullptr, nullptr);
    set_module_display_scale(module_, s, s);
    // The global stays set for the object's lifetime. The destructor puts back null, not an
    // earlier value, so two Scale objects must not overlap in time. The table loops keep to this
    // by making one per pass.
    _module = module_;
  }
  ~Scale() {
    // Cleared before the record goes, so _module does not point at a destroyed module between
    // cases.
    _module = nullptr;
    destroy_eui_module(module_);
  }

 private:
  EUI_MODULE *module_;
};

// The default flags of 3 let a canvas serve on either side of a blend.
// MissingFlagsOrBitmapsTouchNothing expects 2 alone to be refused as a source and 1 alone as a
// destination.
CANVAS *make_canvas(int32 w, int32 h, int32 flags = 3) {
  SD_SIZE size{w, h};
  return create_custom_canvas(&size, 32, flags);
}

CANVAS *coord_canvas(int32 w, int32 h, int32 flags = 3) {
  CANVAS *c = make_canvas(w, h, flags);
  // Pixels go straight to the bitmap, past the canvas flags and origin, so this also works for a
  // canvas that the drawing calls refuse.
  for (int32 y = 0; y < h; ++y)
    for (int32 x = 0; x < w; ++x) set_bitmap_pixel_color(c->bitmap, x, y, coord_pixel(x, y));
  return c;
}

// Does not go through fill_canvas, which is itself under test, so the background is right even if
// that call breaks or the canvas is not drawable.
void paint(CANVAS *c, uint32 word) {
  for (int32 y = 0; y < c->bitmap->height; ++y)
    for (int32 x = 0; x < c->bitmap->width; ++x) set_bitmap_pixel_color(c->bitmap, x, y, word);
}

// Expected source coordinate of a destination pixel, or false for a pixel left untouched.
using Where = std::function<bool(int32 x, int32 y, int32 *sx, int32 *sy)>;

void expect_landing(const CANVAS *d, const Where &where) {
  // Both loops stop after five bad pixels, so a blend shifted by one does not print a failure for
  // each pixel of a 640 by 960 canvas.
  int32 bad = 0;
  for (int32 y = 0; y < d->bitmap->height && bad < 5; ++y) {
    for (int32 x = 0; x < d->bitmap->width && bad < 5; ++x) {
      int32 sx = 0, sy = 0, gx = 0, gy = 0;
      const uint32 got = get_bitmap_pixel(d->bitmap, x, y);
      if (!where(x, y, &sx, &sy)) {
        if (got != kBlank) ADD_FAILURE() << "pixel " << x << "," << y << " touched", ++bad;
        continue;
      }
      // The wanted coordinates are cut to their low eight bits, so 0 and 256 would look the same.
      // The sources in these tests are at most 100 pixels a side, which keeps their coordinates
      // apart.
      if (!coord_decode(got, &gx, &gy) || gx != (sx & 0xFF) || gy != (sy & 0xFF)) {
        ADD_FAILURE() << "pixel " << x << "," << y << " holds " << gx << "," << gy << " want " << sx << ","
                      << sy;
        ++bad;
      }
    }
  }
}

// Builds the rule for a plain shifted copy: right and bottom are excluded, and the source pixel is
// the destination pixel less (dx, dy). An empty rectangle such as {0, 0, 0, 0} means that the
// whole canvas must still be blank. The rectangle is captured by value, so the returned function
// outlives the call.
Where inside(SD_RECT r, int32 dx, int32 dy) {
  return [=](int32 x, int32 y, int32 *sx, int32 *sy) {
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return false;
    *sx = x - dx;
    *sy = y - dy;
    return true;
  };
}

struct BlendCase {
  const char *name;
  int32 scale;
  SD_SIZE dst_size;
  SD_SIZE src_size;
  // When false the rectangle is passed as null, which stands for the whole canvas, and dst_rect is
  // ignored. use_src_rect works the same way.
  bool use_dst_rect;
  SD_RECT dst_rect;
  bool use_src_rect;
  SD_RECT src_rect;
  // In bitmap pixels, after scaling and cutting, while dst_rect is given before scaling.
  SD_RECT landed;  // destination pixels written
  int32 dx, dy;    // source pixel = destination pixel - (dx, dy)
};

TEST(Canvas, BlendPlacesSourcePixels) {
  const BlendCase cases[] = {
      {"scale 2 lands at twice the rect", 2, {640, 960}, {100, 100}, true, {10, 10, 20, 20}, false, {},
       {20, 20, 40, 40}, 20, 20},
      {"destination partly outside cuts the source from its top-left", 1, {50, 50}, {100, 100}, true,
       {-5, 0, 10, 10}, false, {}, {0, 0, 10, 10}, -5, 0},
      {"source rect is laid on the destination corner", 1, {60, 60}, {100, 100}, true, {10, 20, 30, 30},
       true, {40, 50, 70, 90}, {10, 20, 30, 30}, -30, -30},
      {"source rect partly outside the source", 1, {60, 60}, {40, 40}, true, {0, 0, 30, 30}, true,
       {-10, 30, 20, 60}, {10, 0, 30, 10}, 10, -30},
      {"both whole", 1, {30, 20}, {20, 30}, false, {}, false, {}, {0, 0, 20, 20}, 0, 0},
      {"no overlap", 1, {30, 30}, {20, 20}, true, {40, 40, 60, 60}, false, {}, {0, 0, 0, 0}, 0, 0},
  };
  for (const BlendCase &c : cases) {
    SCOPED_TRACE(c.name);
    Scale s(c.scale);
    CANVAS *d = make_canvas(c.dst_size.x, c.dst_size.y);
    CANVAS *src = coord_canvas(c.src_size.x, c.src_size.y);
    paint(d, kBlank);
    // The "no overlap" case must return 0 too: the result tells that the call was accepted, not
    // that pixels were written.
    EXPECT_EQ(blend_canvas(d, src, c.use_dst_rect ? &c.dst_rect : nullptr,
                           c.use_src_rect ? &c.src_rect : nullptr, 255, BLEND_SRC_ALPHA),
              0);
    expect_landing(d, inside(c.landed, c.dx, c.dy));
    destroy_canvas(src);
    destroy_canvas(d);
  }
}

TEST(Canvas, OriginsAreTakenOffBeforeTheBitmapCall) {
  Scale s(1);
  CANVAS *d = make_canvas(40, 40);
  CANVAS *src = coord_canvas(40, 40);
  paint(d, kBlank);
  d->x = 5;  // destination bitmap starts at canvas x 5
  src->y = 3;
  // Less the origins, the destination's left is 5 - 5 = 0 and the source's top is 3 - 3 = 0, so
  // bitmap pixel (0, 0) must show source (0, 0). With an origin left in, the block would start at
  // column 5 or read from row 3.
  const SD_RECT dr{5, 0, 25, 20}, sr{0, 3, 20, 23};
  ASSERT_EQ(blend_canvas(d, src, &dr, &sr, 255, BLEND_SRC_ALPHA), 0);
  expect_landing(d, inside({0, 0, 20, 20}, 0, 0));
  destroy_canvas(src);
  destroy_canvas(d);
}

TEST(Canvas, MissingFlagsOrBitmapsTouchNothing) {
  Scale s(1);
  struct Case {
    const char *name;
    int32 dst_flags, src_flags;
    bool src_empty;
  } cases[] = {{"source not a blend source", 3, 2, false},
               {"destination not drawable", 1, 3, false},
               {"source without bitmap", 3, 3, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CANVAS *d = make_canvas(20, 20, c.dst_flags);
    paint(d, kBlank);
    CANVAS *src = coord_canvas(20, 20, c.src_flags);
    if (c.src_empty) {
      destroy_bitmap(src->bitmap);
      // Set to null so that destroy_canvas below does not meet the bitmap already destroyed.
      src->bitmap = nullptr;
    }
    const SD_RECT r{0, 0, 10, 10};
    EXPECT_EQ(blend_canvas(d, src, nullptr, nullptr, 255, 7), 1);
    EXPECT_EQ(blend_canvas_ex(d, src, nullptr, nullptr, 255, 7, 1, nullptr), 1);
    EXPECT_EQ(blend_fill_canvas(d, src, nullptr, &r, 255, 7), 1);
    // These calls take no source canvas, so only the destination's flags can refuse them. With a
    // drawable destination the fill would go through and break the check for a blank canvas below.
    if (c.dst_flags != 3) {
      EXPECT_EQ(blend_bitmap_to_canvas(d, src->bitmap, nullptr, nullptr, 255, 7), 1);
      EXPECT_EQ(fill_canvas(d, 0, &r), 1);
      EXPECT_EQ(draw_line(d, nullptr, 0, 0, 5, 5), 1);
    }
    expect_landing(d, inside({0, 0, 0, 0}, 0, 0));
    destroy_canvas(src);
    destroy_canvas(d);
  }
}

struct TileCase {
  const char *name;
  int32 scale;
  // Chooses blend_fill_bitmap_to_canvas when true and blend_fill_canvas when false.
  bool bitmap_road;
  SD_RECT dst_rect;
  SD_RECT src_rect;
  SD_RECT landed;
  int32 tile_x, tile_y, tile_w, tile_h;  // source = tile corner + (pixel - landed corner) mod tile
};

// The sizes are mostly no multiple of the tile, so the last tiles must be cut: 100 by 70 with 30
// by 30 tiles gives three whole columns and 10 pixels, and two whole rows and 10 pixels. At scale
// 2 the 15 by 10 tile must become 30 by 20 once, not be multiplied again further down.
TEST(Canvas, TilesRepeatTheSourceAndCutTheLastTiles) {
  const TileCase cases[] = {
      {"30x30 over 100x70", 1, false, {0, 0, 100, 70}, {0, 0, 30, 30}, {0, 0, 100, 70}, 0, 0, 30, 30},
      {"bitmap tiles", 1, true, {0, 0, 100, 70}, {0, 0, 30, 30}, {0, 0, 100, 70}, 0, 0, 30, 30},
      {"offset source tile", 1, false, {10, 5, 77, 64}, {5, 7, 25, 30}, {10, 5, 77, 64}, 5, 7, 20, 23},
      {"scale 2 multiplies once", 2, false, {5, 5, 40, 30}, {0, 0, 15, 10}, {10, 10, 80, 60}, 0, 0, 30, 20},
      {"destination beyond the canvas", 1, true, {-10, -10, 50, 50}, {0, 0, 30, 30}, {0, 0, 50, 50}, 0,
       0, 30, 30},
  };
  for (const TileCase &c : cases) {
    SCOPED_TRACE(c.name);
    Scale s(c.scale);
    CANVAS *d = make_canvas(120, 100);
    CANVAS *src = coord_canvas(64, 64);
    paint(d, kBlank);
    const int32 r = c.bitmap_road ? blend_fill_bitmap_to_canvas(d, src->bitmap, &c.dst_rect, &c.src_rect, 255, 7)
                                  : blend_fill_canvas(d, src, &c.dst_rect, &c.src_rect, 255, 7);
    EXPECT_EQ(r, 0);
    // Tiles start at the (scaled) destination rect's corner, which may lie outside the canvas.
    const int32 ox = c.dst_rect.left * c.scale, oy = c.dst_rect.top * c.scale;
    // Tiles are counted from the scaled rectangle's corner even when it is cut away. With a left
    // of -10 and 30-wide tiles, pixel 0 shows source column 10 and the next tile starts at pixel
    // 20. The landed area never begins before that corner, so the remainder is not negative.
    expect_landing(d, [&](int32 x, int32 y, int32 *sx, int32 *sy) {
      if (x < c.landed.left || x >= c.landed.right || y < c.landed.top || y >= c.landed.bottom) return false;
      *sx = c.tile_x + (x - ox) % c.tile_w;
      *sy = c.tile_y + (y - oy) % c.tile_h;
      return true;
    });
    destroy_canvas(src);
    destroy_canvas(d);
  }
}

// The two ways of tiling differ in the destination's alpha byte. The source alpha is 0x40 over
// 0xFF, so a changed alpha shows. The 10 by 10 source covers the 40 by 40 canvas, and the count
// must be all 1600 pixels or none.
TEST(Canvas, CanvasTilesWriteAlphaBitmapTilesKeepIt) {
  Scale s(1);
  struct Case {
    const char *name;
    bool bitmap_road;
    bool alpha_kept;
  } cases[] = {{"canvas tiles write the alpha", false, false}, {"bitmap tiles keep it", true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CANVAS *d = make_canvas(40, 40);
    CANVAS *src = make_canvas(10, 10);
    paint(d, kBlank);
    paint(src, 0x40808080u);
    const SD_RECT dr{0, 0, 40, 40};
    EXPECT_EQ(c.bitmap_road ? blend_fill_bitmap_to_canvas(d, src->bitmap, &dr, nullptr, 255, 7)
                            : blend_fill_canvas(d, src, &dr, nullptr, 255, 7),
              0);
    int32 kept = 0;
    for (int32 y = 0; y < 40; ++y)
      for (int32 x = 0; x < 40; ++x) kept += (get_bitmap_pixel(d->bitmap, x, y) >> 24) == 0xFF;
    EXPECT_EQ(kept, c.alpha_kept ? 1600 : 0);
    destroy_canvas(src);
    destroy_canvas(d);
  }
}

TEST(Canvas, SourceWithoutAreaFillsNothingAndReturns) {
  Scale s(1);
  CANVAS *d = make_canvas(50, 50);
  CANVAS *src = coord_canvas(40, 40);
  paint(d, kBlank);
  const SD_RECT dr{0, 0, 50, 50};
  // Turned round both ways, no width, no height, and turned round in x only. A tile step of zero
  // or less would never get across the destination, so the calls must give up before tiling. They
  // still return 0, unlike the 1 for missing flags.
  const SD_RECT sources[] = {{30, 30, 0, 0}, {10, 10, 10, 30}, {10, 10, 30, 10}, {20, 0, 5, 40}};
  for (const SD_RECT &sr : sources) {
    EXPECT_EQ(blend_fill_canvas(d, src, &dr, &sr, 255, 7), 0);
    EXPECT_EQ(blend_fill_bitmap_to_canvas(d, src->bitmap, &dr, &sr, 255, 7), 0);
  }
  expect_landing(d, inside({0, 0, 0, 0}, 0, 0));
  destroy_canvas(src);
  destroy_canvas(d);
}

TEST(Canvas, MaskedBlendUsesEachPixelsOwnMaskByte) {
  Scale s(1);
  const int32 mw = 20, mh = 20;
  std::vector<uint8> bytes(mw * mh);
  // Neighbours differ by 11 across and 3 down, so a mask read one pixel off picks another byte.
  // The cast wraps large sums: the last one, 283, is stored as 27.
  for (int32 y = 0; y < mh; ++y)
    for (int32 x = 0; x < mw; ++x) bytes[y * mw + x] = uint8(x * 11 + y * 3 + 17);
  SD_MASK mask{mw, mh, bytes.data(), 0, mw * mh, mw};
  SD_POINT origin{5, 7};
  SD_RECT clip{2, 3, 15, 18};
  SD_BLEND_MASK rec{&mask, &origin, &clip, 0};
  // Copies taken to show that the blend leaves the caller's record and clip rectangle as they
  // were.
  const SD_BLEND_MASK before = rec;
  const SD_RECT clip_before = clip;

  CANVAS *src = coord_canvas(64, 64);
  for (int32 y = 0; y < 64; ++y)  // half-transparent source so the mask byte shows
    for (int32 x = 0; x < 64; ++x) set_bitmap_pixel_color(src->bitmap, x, y, (coord_pixel(x, y) & 0xFFFFFF) | 0x80000000u);
  CANVAS *d = make_canvas(60, 60);
  // The same blend without a mask gives the wanted words for pixels outside the clip, which must
  // be blended as usual rather than skipped.
  CANVAS *plain = make_canvas(60, 60);
  paint(d, 0xFF204060u);
  paint(plain, 0xFF204060u);
  d->x = plain->x = 3;  // a destination origin too
  const SD_RECT dr{10, 10, 50, 50}, sr{4, 4, 44, 44};
  ASSERT_EQ(blend_canvas_ex(d, src, &dr, &sr, 255, 7, 0, &rec), 0);
  ASSERT_EQ(blend_canvas_ex(plain, src, &dr, &sr, 255, 7, 0, nullptr), 0);
  EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
  EXPECT_EQ(std::memcmp(&clip, &clip_before, sizeof clip), 0);

  int32 masked = 0;
  for (int32 oy = 0; oy < 40; ++oy) {
    for (int32 ox = 0; ox < 40; ++ox) {
      const int32 bx = 10 + ox - 3, by = 10 + oy;  // destination bitmap pixel
      if (bx < 0 || bx >= 60) continue;
      // The mask is placed on the source, not the destination: its position is the source pixel
      // less the mask origin. For ox = oy = 10 the source pixel is (14, 14), the mask position (9,
      // 7), the byte 9 * 11 + 7 * 3 + 17 = 137, and the destination bitmap pixel (17, 20).
      const int32 mx = 4 + ox - origin.x, my = 4 + oy - origin.y;  // mask position
      const bool in_mask = mx >= clip.left && mx < clip.right && my >= clip.top && my < clip.bottom;
      uint32 want = get_bitmap_pixel(plain->bitmap, bx, by);
      if (in_mask) {
        ++masked;
        // The wanted word comes from the bitmap layer: one pixel of the same background, blended
        // with the one source pixel under a 1 by 1 mask holding the one byte. The test thus checks
        // which byte is used where, not the blend arithmetic itself.
        SD_BITMAP *one = create_bitmap(1, 1, 32);
        set_bitmap_pixel_color(one, 0, 0, 0xFF204060u);
        uint8 byte = bytes[my * mw + mx];
        SD_MASK m1{1, 1, &byte, 0, 1, 1};
        SD_RECT c1{0, 0, 1, 1}, r1{0, 0, 1, 1}, s1{4 + ox, 4 + oy, 5 + ox, 5 + oy};
        SD_BLEND_MASK rec1{&m1, nullptr, &c1, 0};
        blend_bitmap_ex(one, src->bitmap, &r1, &s1, 255, 7, 0, &rec1);
        want = get_bitmap_pixel(one, 0, 0);
        destroy_bitmap(one);
      }
      ASSERT_EQ(get_bitmap_pixel(d->bitmap, bx, by), want) << ox << "," << oy << (in_mask ? " masked" : "");
    }
  }
  // The clip is 13 wide and 15 high. Without this count the loop could pass with no masked pixel
  // compared.
  EXPECT_EQ(masked, 13 * 15);
  destroy_canvas(plain);
  destroy_canvas(d);
  destroy_canvas(src);
}

// With keep 0 the origin is counted from the rectangle asked for: a left of -10 loses 10 columns,
// so the bitmap starts at x 10. With keep 1 it is counted from the parent, so the same cut starts
// at 0 and {10, 20, 50, 50} starts at (10, 20). No overlap still gives a canvas, without a bitmap
// and with size -1 by -1.
TEST(Canvas, ClipOrigins) {
  CANVAS *parent = make_canvas(100, 100);
  struct Case {
    SD_RECT r;
    int32 keep;
    bool has_bitmap;
    SD_SIZE size;
    SD_POINT origin;
  } cases[] = {{{-10, -20, 50, 50}, 0, true, {50, 50}, {10, 20}},
               {{-10, -20, 50, 50}, 1, true, {50, 50}, {0, 0}},
               {{10, 20, 50, 50}, 0, true, {40, 30}, {0, 0}},
               {{10, 20, 50, 50}, 1, true, {40, 30}, {10, 20}},
               {{200, 200, 300, 300}, 0, false, {-1, -1}, {0, 0}}};
  for (const Case &c : cases) {
    CANVAS *child = clip_canvas(parent, &c.r, c.keep);
    ASSERT_NE(child, nullptr);
    SD_SIZE got{};
    get_canvas_size(child, &got);
    EXPECT_EQ(is_canvas_empty(child), c.has_bitmap ? 0 : 1);
    EXPECT_EQ(got.x, c.size.x);
    EXPECT_EQ(got.y, c.size.y);
    EXPECT_EQ(child->x, c.origin.x);
    EXPECT_EQ(child->y, c.origin.y);
    destroy_canvas(child);
  }
  destroy_canvas(parent);
}

// The origin is in pixels here. In the last case {10, 5, 15, 10} doubles to {20, 10, 30, 20}, and
// taking 10 off x gives {10, 10, 20, 20}. Taking the origin off first would give a left of 0.
TEST(Canvas, FillScalesThenTakesTheOriginOffAndCuts) {
  struct Case {
    const char *name;
    int32 scale;
    SD_POINT origin;
    SD_RECT rect;
    SD_RECT filled;
  } cases[] = {{"whole canvas cleared", 1, {0, 0}, {0, 0, 40, 30}, {0, 0, 40, 30}},
               {"beyond the bitmap is cut", 1, {0, 0}, {30, 20, 90, 90}, {30, 20, 40, 30}},
               {"scale then origin", 2, {10, 0}, {10, 5, 15, 10}, {10, 10, 20, 20}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scale s(c.scale);
    CANVAS *cv = make_canvas(40, 30);
    paint(cv, kBlank);
    cv->x = c.origin.x;
    cv->y = c.origin.y;
    EXPECT_EQ(fill_canvas(cv, 0x00000000u, &c.rect), 0);
    for (int32 y = 0; y < 30; ++y)
      for (int32 x = 0; x < 40; ++x) {
        const bool in = x >= c.filled.left && x < c.filled.right && y >= c.filled.top && y < c.filled.bottom;
        ASSERT_EQ(get_bitmap_pixel(cv->bitmap, x, y), in ? 0u : kBlank) << x << "," << y;
      }
    destroy_canvas(cv);
  }
}

TEST(Canvas, TextTakesTheOriginOffInPointsBeforeScaling) {
  lumeo_test::TextLib lib;
  set_module_display_scale(_module, 2, 2);
  SD_LOGFONT lf = lumeo_test::make_logfont(u"TestMono", 16);
  QV_TEXTENV *env = create_textenv_ex(&lf, 0xFF000000, 0xFFFFFFFF, 0, 0);
  ASSERT_NE(env, nullptr);
  CANVAS *shifted = make_canvas(200, 60);
  CANVAS *plain = make_canvas(200, 60);
  paint(shifted, 0xFFFFFFFFu);
  paint(plain, 0xFFFFFFFFu);
  shifted->x = 10;
  // Unlike the fill, text takes the origin off before scaling: 20 - 10 = 10 points is pixel 20 for
  // both canvases. Scaling first would give 40 - 10 = 30 and move the text.
  const SD_RECT r{20, 0, 90, 20}, r0{10, 0, 80, 20};
  EXPECT_EQ(draw_single_line_text(shifted, env, "Hi", 2, &r, 0), 0);
  EXPECT_EQ(draw_single_line_text(plain, env, "Hi", 2, &r0, 0), 0);
  EXPECT_EQ(std::memcmp(shifted->bitmap->pixels, plain->bitmap->pixels, size_t(plain->bitmap->buffer_size)), 0);
  // Two canvases without any text would also compare equal, so at least one pixel must differ from
  // white.
  bool inked = false;
  for (int32 x = 0; x < 200 && !inked; ++x)
    for (int32 y = 0; y < 60; ++y) inked = inked || get_bitmap_pixel(plain->bitmap, x, y) != 0xFFFFFFFFu;
  EXPECT_TRUE(inked);
  // A length of 0 for single-line text and of -1 for multi-line text are both answered with 1.
  EXPECT_EQ(draw_single_line_text(plain, env, "Hi", 0, &r0, 0), 1);
  EXPECT_EQ(draw_multi_line_text(plain, env, "Hi", -1, &r0, 0), 1);
  destroy_canvas(shifted);
  destroy_canvas(plain);
  destroy_textenv(env);
}

TEST(Canvas, StretchAndFileConstructors) {
  // Flags of 1 and a kind set by hand show that stretch_canvas carries both over from its source
  // instead of using defaults.
  CANVAS *src = coord_canvas(10, 10, 1);
  src->kind = CANVAS_KIND_FILE;
  CANVAS *big = stretch_canvas(src, 20, 30);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->kind, CANVAS_KIND_FILE);
  EXPECT_EQ(big->flags, 1);
  SD_SIZE size{};
  get_canvas_size(big, &size);
  EXPECT_EQ(size.x, 20);
  EXPECT_EQ(size.y, 30);
  destroy_canvas(big);
  destroy_canvas(src);
  EXPECT_EQ(create_canvas_from_file("/nonexistent/x.png", 0, 3), nullptr);
  CANVAS empty{0, 0, nullptr, 0, 3};
  EXPECT_EQ(stretch_canvas(&empty, 5, 5), nullptr);
}

}  // namespace
