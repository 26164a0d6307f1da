// Composing the 640x960 screen frame from 20 overlapping views (some with alpha), whole and when
// one small view is redrawn, against pixman
// OVER of the same surfaces and a plain memcpy of the frame (the floor), and the SDL upload of
// the frame (SDL_UpdateTexture on the offscreen driver's software renderer).
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/ui/window/host_display.h"
#include "host/ui/views/host_view.h"
#include "support/phone_facts.h"

namespace {

// The compose benchmarks share one scene: a window with 20 drawn subviews whose places come from
// view_frame and whose pixels come from fill. Building a Scene brings the display up, draws the
// views into their backing stores and composes once, so drawing stays out of the timed loops
// unless a benchmark asks for it. The pixman benchmark borrows those same backing stores as its
// sources and recomputes the same places and alphas, which is what makes the figures comparable.
// The display calls take no scene argument, so a Scene has to be gone before the next one is made.
constexpr int kViews = 20;
constexpr int kW = 640, kH = 960;

// Frames are in points and depend on i alone, so the Scene and the pixman loop get the same places
// without storing them. View 19 lands at (47, 151) with size 200 x 240. Some views run past the
// 320 x 480 window: view 13 starts at y 377 and is 240 high.
HOST_RECTF view_frame(int i) {
  return HOST_RECTF{float((i * 13) % 200), float((i * 29) % 400), 120.0f + float(i % 5) * 20, 200.0f + float(i % 3) * 40};
}

// The owner is a small number carried in the pointer and is never dereferenced. The dirty
// rectangle is ignored, so the whole store is filled on every call.
void fill(HOST_VIEW *view, void *owner, const HOST_RECTF *) {
  SD_BITMAP *s = host_view_backing_store(view);
  // The top bit keeps alpha at 128 or more. Owner 1 gives 0x81030507, so alpha is 0x81.
  const uint32 c = uint32(reinterpret_cast<uintptr_t>(owner)) * 0x01030507u | 0x80000000u;
  // Premultiplied: keep every channel at or under alpha.
  const uint32 a = c >> 24;
  // For owner 1, alpha is 129 and the channels 3, 5 and 7 scale down to 1, 2 and 3, giving
  // 0x81010203.
  const uint32 p = (a << 24) | ((((c >> 16) & 0xFF) * a / 255) << 16) | ((((c >> 8) & 0xFF) * a / 255) << 8) |
                   ((c & 0xFF) * a / 255);
  for (int y = 0; y < s->height; ++y) {
    // Rows are stepped by pitch, in bytes, since it need not equal width * 4.
    auto *row = reinterpret_cast<uint32 *>(s->pixels + y * s->pitch);
    for (int x = 0; x < s->width; ++x) row[x] = p;
  }
}

struct Scene {
  HOST_VIEW *window = nullptr;
  std::vector<HOST_VIEW *> views;
  Scene() {
    lumeo_test::set_phone_facts();
    host_display_init();
    // In points: at two pixels to the point this is the 640 x 960 frame.
    const HOST_RECTF all{0, 0, 320, 480};
    host_view_create_f(&all, &window);
    host_view_set_background_color(window, 0xFF203040u);
    host_view_make_key_and_visible(window);
    // Static, so the pointer handed to the views stays valid for as long as they live.
    static const HOST_VIEW_CALLBACKS cb{fill, nullptr, nullptr, nullptr};
    for (int i = 0; i < kViews; ++i) {
      HOST_VIEW *v = nullptr;
      const HOST_RECTF fr = view_frame(i);
      host_view_create_f(&fr, &v);
      // i + 1 keeps the owner from being null and gives each view its own colour.
      host_view_set_owner(v, reinterpret_cast<void *>(uintptr_t(i + 1)), &cb);
      // Views 0, 3, ... 18 are half transparent, seven in all; the pixman masks repeat this
      // condition and must change with it.
      if (i % 3 == 0) host_view_set_alpha(v, 0.5f);
      host_view_set_needs_display(v, nullptr);
      host_view_add_subview(window, v);
      views.push_back(v);
    }
    // Draws the views now, so that the backing stores hold pixels before a benchmark reads or
    // composes them.
    host_display_pass(nullptr);
  }
  ~Scene() {
    // Teardown runs backwards: subviews, then the window, then the display they belong to.
    for (HOST_VIEW *v : views) host_view_destroy(v);
    host_view_destroy(window);
    host_display_uninit();
  }
};

void report(benchmark::State &state) {
  // The rate is thousandths of an iteration per second, and inverting it gives milliseconds per
  // iteration: 500 frames in 2 s make 0.25, inverted 4 ms.
  state.counters["ms/frame"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_compose_lumeo(benchmark::State &state) {
  Scene scene;
  for (auto _ : state) {
    host_display_compose();
    benchmark::DoNotOptimize(host_display_frame()->pixels);
  }
  report(state);
}

// A 24 x 24 point view over the others is drawn again each frame and the display pass composes:
// only its box, where the whole-frame benchmark above composes everything.
void BM_compose_lumeo_one_small_view(benchmark::State &state) {
  Scene scene;
  static const HOST_VIEW_CALLBACKS cb{fill, nullptr, nullptr, nullptr};
  // 48 x 48 pixels, under half a percent of the frame.
  const HOST_RECTF fr{150, 210, 24, 24};
  HOST_VIEW *small = nullptr;
  host_view_create_f(&fr, &small);
  host_view_set_owner(small, reinterpret_cast<void *>(uintptr_t(99)), &cb);
  host_view_add_subview(scene.window, small);
  // Takes the new view's first drawing and composing out of the timed loop.
  host_display_pass(nullptr);
  for (auto _ : state) {
    host_view_set_needs_display(small, nullptr);
    host_display_pass(nullptr);
    benchmark::DoNotOptimize(host_display_frame()->pixels);
  }
  // The view is not in scene.views, so the Scene would not destroy it; it must go while the window
  // still exists.
  host_view_destroy(small);
  report(state);
}

void BM_compose_pixman(benchmark::State &state) {
  Scene scene;
  std::vector<uint32_t> frame(size_t(kW) * kH);
  // Pixman draws straight into the vector's storage, so the vector must not be resized while dst
  // is in use. The stride is in bytes.
  pixman_image_t *dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, frame.data(), kW * 4);
  std::vector<pixman_image_t *> src;
  std::vector<pixman_image_t *> masks;
  for (int i = 0; i < kViews; ++i) {
    SD_BITMAP *s = host_view_backing_store(scene.views[size_t(i)]);
    // Wraps the backing store without copying, so the scene must outlive these images.
    src.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, s->width, s->height,
                                           reinterpret_cast<uint32_t *>(s->pixels), s->pitch));
    pixman_color_t half{0, 0, 0, 0x8000};
    // Opaque views get a null entry, which keeps masks and src on the same index.
    masks.push_back(i % 3 == 0 ? pixman_image_create_solid_fill(&half) : nullptr);
  }
  // The window's background 0xFF203040 in pixman's 16-bit channels: 0x20 becomes 0x2020.
  pixman_color_t bg{0x2020, 0x3030, 0x4040, 0xFFFF};
  pixman_image_t *bg_img = pixman_image_create_solid_fill(&bg);
  for (auto _ : state) {
    // SRC overwrites the previous frame; without it the translucent views would build up from one
    // iteration to the next.
    pixman_image_composite32(PIXMAN_OP_SRC, bg_img, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
    for (int i = 0; i < kViews; ++i) {
      const HOST_RECTF fr = view_frame(i);
      SD_BITMAP *s = host_view_backing_store(scene.views[size_t(i)]);
      // Doubling turns points into pixels. Index order puts later views on top, and pixman clips
      // what falls outside the frame.
      pixman_image_composite32(PIXMAN_OP_OVER, src[size_t(i)], masks[size_t(i)], dst, 0, 0, 0, 0, int(fr.x * 2),
                               int(fr.y * 2), s->width, s->height);
    }
    benchmark::DoNotOptimize(frame.data());
  }
  for (auto *p : src) pixman_image_unref(p);
  for (auto *m : masks) {
    if (m != nullptr) pixman_image_unref(m);
  }
  pixman_image_unref(bg_img);
  pixman_image_unref(dst);
  report(state);
}

void BM_frame_memcpy(benchmark::State &state) {
  // Both buffers are written here, so the loop does not pay for first touching their pages.
  std::vector<uint32_t> a(size_t(kW) * kH, 0x11223344u), b(size_t(kW) * kH);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
  }
  report(state);
}

void BM_sdl_update_texture(benchmark::State &state) {
  // Must come before SDL_Init, which picks the driver. The final 0 leaves a driver already set in
  // the environment alone.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("SDL video unavailable");
    return;
  }
  SDL_Window *win = SDL_CreateWindow("bench", 0, 0, kW, kH, SDL_WINDOW_HIDDEN);
  // A failed step leaves null for the ones after it, so the single test of t covers window,
  // renderer and texture.
  SDL_Renderer *r = win != nullptr ? SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE) : nullptr;
  SDL_Texture *t = r != nullptr ? SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kW, kH)
                                : nullptr;
  if (t == nullptr) {
    state.SkipWithError("no SDL texture");
  } else {
    std::vector<uint32_t> frame(size_t(kW) * kH, 0xFF336699u);
    for (auto _ : state) SDL_UpdateTexture(t, nullptr, frame.data(), kW * 4);
    report(state);
  }
  // Released in the reverse order of creation, each only if it was made.
  if (t != nullptr) SDL_DestroyTexture(t);
  if (r != nullptr) SDL_DestroyRenderer(r);
  if (win != nullptr) SDL_DestroyWindow(win);
  SDL_Quit();
}

BENCHMARK(BM_compose_lumeo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compose_lumeo_one_small_view)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compose_pixman)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_frame_memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sdl_update_texture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
