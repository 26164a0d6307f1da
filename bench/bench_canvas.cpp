// Canvas compositing against pixman: 50 widget canvases blended in mode 7 onto a 640 x 960
// screen canvas, and a 30 x 30 tile over the whole screen (pixman with REPEAT_NORMAL).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <vector>

#include "graphics/pixels/canvas.h"

namespace {

// widgets() takes positions modulo kW - w and kH - h, so the screen must stay larger than the
// largest widget, 319 x 199 at most.
constexpr int kW = 640, kH = 960, kWidgets = 50;

// A plain holder: copying it copies the pointer, and nothing is freed with it. Whoever calls
// widgets() must destroy each canvas.
struct Widget {
  SD_RECT rect;
  CANVAS *canvas;
};

CANVAS *canvas_of(int w, int h, uint32 seed) {
  SD_SIZE s{w, h};
  CANVAS *c = create_custom_canvas(&s, 32, 3);
  uint32 *px = reinterpret_cast<uint32 *>(c->bitmap->pixels);
  // Fills the store as one run of w * h words, so it relies on rows without padding. The seed
  // shifts the pattern, and bit 30 keeps each alpha at 64 or more.
  for (int i = 0; i < w * h; ++i) px[i] = (uint32(i) * 2654435761u + seed) | 0x40000000u;
  return c;
}

std::vector<Widget> widgets() {
  std::vector<Widget> v;
  // Sizes and places come from i alone, so both widget benchmarks draw the same layout. For i =
  // 10: w = 120 + 170 = 290, h = 40 + 50 = 90, x = 710 % 350 = 10, y = 1130 % 870 = 260. Right and
  // bottom are exclusive, and each rectangle lies inside the screen.
  for (int i = 0; i < kWidgets; ++i) {
    const int w = 120 + (i * 37) % 200, h = 40 + (i * 53) % 160;
    const int x = (i * 71) % (kW - w), y = (i * 113) % (kH - h);
    v.push_back({{x, y, x + w, y + h}, canvas_of(w, h, uint32(i))});
  }
  return v;
}

int64 widget_pixels(const std::vector<Widget> &v) {
  int64 n = 0;
  // Overlapping widgets count in full each time, since each one is blended separately. The sum is
  // pixels of work, not screen area covered.
  for (const Widget &w : v) n += int64(w.rect.right - w.rect.left) * (w.rect.bottom - w.rect.top);
  return n;
}

void BM_canvas_widgets(benchmark::State &state) {
  CANVAS *screen = canvas_of(kW, kH, 7);
  std::vector<Widget> v = widgets();
  for (auto _ : state) {
    for (const Widget &w : v) blend_canvas(screen, w.canvas, &w.rect, nullptr, 255, 7);
    benchmark::DoNotOptimize(screen->bitmap->pixels);
  }
  state.counters["Mpixel/s"] = benchmark::Counter(double(widget_pixels(v)) * double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
  for (Widget &w : v) destroy_canvas(w.canvas);
  destroy_canvas(screen);
}

pixman_image_t *pixman_of(CANVAS *c) {
  // Wraps the canvas's own pixels without copying, using the bitmap's real pitch. The canvas must
  // live as long as the image is drawn with.
  return pixman_image_create_bits(PIXMAN_a8r8g8b8, c->bitmap->width, c->bitmap->height,
                                  reinterpret_cast<uint32_t *>(c->bitmap->pixels), c->bitmap->pitch);
}

void BM_pixman_widgets(benchmark::State &state) {
  CANVAS *screen = canvas_of(kW, kH, 7);
  std::vector<Widget> v = widgets();
  pixman_image_t *d = pixman_of(screen);
  std::vector<pixman_image_t *> srcs;
  // Built in the order of v, so srcs[i] belongs to v[i], and before the loop, so wrapping is not
  // timed.
  for (const Widget &w : v) srcs.push_back(pixman_of(w.canvas));
  for (auto _ : state) {
    for (size_t i = 0; i < v.size(); ++i) {
      const SD_RECT &r = v[i].rect;
      pixman_image_composite32(PIXMAN_OP_OVER, srcs[i], nullptr, d, 0, 0, 0, 0, r.left, r.top, r.right - r.left,
                               r.bottom - r.top);
    }
    benchmark::DoNotOptimize(screen->bitmap->pixels);
  }
  state.counters["Mpixel/s"] = benchmark::Counter(double(widget_pixels(v)) * double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
  for (pixman_image_t *s : srcs) pixman_image_unref(s);
  pixman_image_unref(d);
  for (Widget &w : v) destroy_canvas(w.canvas);
  destroy_canvas(screen);
}

void BM_canvas_tiles(benchmark::State &state) {
  CANVAS *screen = canvas_of(kW, kH, 7);
  CANVAS *tile = canvas_of(30, 30, 3);
  for (auto _ : state) {
    // The width does not divide evenly: 21 whole tiles and a 10-pixel strip per row, by exactly 32
    // rows.
    blend_fill_canvas(screen, tile, nullptr, nullptr, 255, 7);
    benchmark::DoNotOptimize(screen->bitmap->pixels);
  }
  state.counters["Mpixel/s"] = benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
  destroy_canvas(tile);
  destroy_canvas(screen);
}

void BM_pixman_tiles(benchmark::State &state) {
  CANVAS *screen = canvas_of(kW, kH, 7);
  CANVAS *tile = canvas_of(30, 30, 3);
  pixman_image_t *d = pixman_of(screen), *s = pixman_of(tile);
  // Source coordinates wrap at 30, so one composite covers the screen: column 639 reads tile
  // column 9. Without the repeat, pixman treats everything beyond the first 30 x 30 pixels as
  // transparent.
  pixman_image_set_repeat(s, PIXMAN_REPEAT_NORMAL);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::DoNotOptimize(screen->bitmap->pixels);
  }
  state.counters["Mpixel/s"] = benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
  pixman_image_unref(s);
  pixman_image_unref(d);
  destroy_canvas(tile);
  destroy_canvas(screen);
}

}  // namespace

// The unit changes only the printed times; the Mpixel/s counter is unaffected.
BENCHMARK(BM_canvas_widgets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pixman_widgets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_canvas_tiles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pixman_tiles)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
