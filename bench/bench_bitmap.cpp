// Bitmap-level drawing in Mpixel/s of the target: nearest stretching (tables cold and warm) against
// SDL_SoftStretch and pixman's nearest filter, a 9-part texture into a phone screen against nine
// pixman nearest composites, and fills against memset.
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <SDL2/SDL.h>

#include <cstring>
#include <vector>

#include "graphics/pixels/bitmap.h"
#include "graphics/pixels/blend.h"
#include "graphics/pixels/drawing.h"
#include "graphics/pixels/texture.h"
#include "platform/mem/mempool.h"

namespace {

void ensure_pool() {
  static int32 ready = default_mpool_init();
  (void)ready;
}

void report(benchmark::State &state, int64_t w, int64_t h) {
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(w) * double(h) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

uint32_t pattern_pixel(size_t i) { return uint32_t(i * 2654435761u) | 0xFF000000u; }

// A source bitmap in our store; its pixels are also handed to the peers.
SD_BITMAP *source(int32 w, int32 h) {
  SD_BITMAP *b = create_bitmap(w, h, 32);
  uint32_t *p = reinterpret_cast<uint32_t *>(b->pixels);
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i) p[i] = pattern_pixel(i);
  return b;
}

// stretch_bitmap gives a new bitmap each call, so the allocation of the target is part of ours.
// Cold: resizing to the same size drops both index tables, so every call builds them again.
void BM_stretch_ours(benchmark::State &state, bool warm) {
  ensure_pool();
  const int32 sw = int32(state.range(0)), sh = int32(state.range(1));
  const int32 dw = int32(state.range(2)), dh = int32(state.range(3));
  SD_BITMAP *src = source(sw, sh);
  SD_SIZE same = {sw, sh};
  for (auto _ : state) {
    if (!warm) resize_bitmap(src, &same);
    SD_BITMAP *dst = stretch_bitmap(src, dw, dh);
    benchmark::DoNotOptimize(dst->pixels);
    destroy_bitmap(dst);
  }
  destroy_bitmap(src);
  report(state, dw, dh);
}

void BM_stretch_sdl(benchmark::State &state) {
  const int sw = int(state.range(0)), sh = int(state.range(1));
  const int dw = int(state.range(2)), dh = int(state.range(3));
  std::vector<uint32_t> s(size_t(sw) * sh), d(size_t(dw) * dh);
  for (size_t i = 0; i < s.size(); ++i) s[i] = pattern_pixel(i);
  SDL_Surface *ss = SDL_CreateRGBSurfaceWithFormatFrom(s.data(), sw, sh, 32, sw * 4, SDL_PIXELFORMAT_ARGB8888);
  SDL_Surface *ds = SDL_CreateRGBSurfaceWithFormatFrom(d.data(), dw, dh, 32, dw * 4, SDL_PIXELFORMAT_ARGB8888);
  for (auto _ : state) {
    SDL_SoftStretch(ss, nullptr, ds, nullptr);
    benchmark::DoNotOptimize(d.data());
  }
  SDL_FreeSurface(ss);
  SDL_FreeSurface(ds);
  report(state, dw, dh);
}

// A pixman source scaled from (sw, sh) to (dw, dh) with the nearest filter.
pixman_image_t *pixman_scaled(uint32_t *bits, int w, int h, int stride_bytes, int dw, int dh) {
  pixman_image_t *img = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, bits, stride_bytes);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(double(w) / dw), pixman_double_to_fixed(double(h) / dh));
  pixman_image_set_transform(img, &t);
  pixman_image_set_filter(img, PIXMAN_FILTER_NEAREST, nullptr, 0);
  return img;
}

void BM_stretch_pixman(benchmark::State &state) {
  const int sw = int(state.range(0)), sh = int(state.range(1));
  const int dw = int(state.range(2)), dh = int(state.range(3));
  std::vector<uint32_t> s(size_t(sw) * sh), d(size_t(dw) * dh);
  for (size_t i = 0; i < s.size(); ++i) s[i] = pattern_pixel(i);
  pixman_image_t *src = pixman_scaled(s.data(), sw, sh, sw * 4, dw, dh);
  pixman_image_t *dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, dw, dh, d.data(), dw * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, dw, dh);
    benchmark::DoNotOptimize(d.data());
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  report(state, dw, dh);
}

void stretch_sizes(benchmark::internal::Benchmark *b) {
  b->Args({320, 480, 640, 960})->Args({640, 960, 213, 320});
}

// A 61 x 61 frame image: magenta split lines at 20 and 40 leave 20-pixel corners and a 19-pixel
// middle; translucent pixels so the blend does real work.
constexpr int kFrame = 61, kCut0 = 20, kCut1 = 40;
constexpr int kScreenW = 640, kScreenH = 960;

std::vector<uint32_t> frame_pixels() {
  std::vector<uint32_t> px(size_t(kFrame) * kFrame);
  for (int y = 0; y < kFrame; ++y)
    for (int x = 0; x < kFrame; ++x) {
      bool split = x == kCut0 || x == kCut1 || y == kCut0 || y == kCut1;
      px[size_t(y) * kFrame + x] = split ? TEXTURE_SPLIT_COLOR : (uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | 0xC0000080u);
    }
  return px;
}

void BM_texture9_ours(benchmark::State &state) {
  ensure_pool();
  std::vector<uint32_t> px = frame_pixels();
  SD_BITMAP *img = create_bitmap(kFrame, kFrame, 32);
  std::memcpy(img->pixels, px.data(), px.size() * 4);
  TEXTURE *t = create_texture_from_bitmap(img, TEXTURE_STYLE_9);
  if (t == nullptr) {
    destroy_bitmap(img);
    state.SkipWithError("no split lines found");
    return;
  }
  SD_BITMAP *dst = create_bitmap(kScreenW, kScreenH, 32);
  SD_RECT r = {0, 0, kScreenW, kScreenH};
  for (auto _ : state) {
    rend_texture_to_bitmap(dst, t, &r);
    benchmark::DoNotOptimize(dst->pixels);
  }
  destroy_texture(t);
  destroy_bitmap(dst);
  report(state, kScreenW, kScreenH);
}

// The same nine parts as nine pixman images over the one frame buffer, each scaled to its target
// rectangle with the nearest filter and composited OVER.
void BM_texture9_pixman(benchmark::State &state) {
  std::vector<uint32_t> px = frame_pixels();
  std::vector<uint32_t> d(size_t(kScreenW) * kScreenH, 0xFF202020u);
  pixman_image_t *dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kScreenW, kScreenH, d.data(), kScreenW * 4);
  const int src_at[3] = {0, kCut0 + 1, kCut1 + 1};
  const int src_len[3] = {kCut0, kCut1 - kCut0 - 1, kFrame - kCut1 - 1};
  const int dst_w[3] = {src_len[0], kScreenW - src_len[0] - src_len[2], src_len[2]};
  const int dst_h[3] = {src_len[0], kScreenH - src_len[0] - src_len[2], src_len[2]};
  const int dst_x[3] = {0, dst_w[0], dst_w[0] + dst_w[1]};
  const int dst_y[3] = {0, dst_h[0], dst_h[0] + dst_h[1]};
  pixman_image_t *parts[9];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      parts[j * 3 + i] = pixman_scaled(px.data() + size_t(src_at[j]) * kFrame + src_at[i], src_len[i], src_len[j],
                                       kFrame * 4, dst_w[i], dst_h[j]);
  for (auto _ : state) {
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i)
        pixman_image_composite32(PIXMAN_OP_OVER, parts[j * 3 + i], nullptr, dst, 0, 0, 0, 0, dst_x[i], dst_y[j],
                                 dst_w[i], dst_h[j]);
    benchmark::DoNotOptimize(d.data());
  }
  for (pixman_image_t *p : parts) pixman_image_unref(p);
  pixman_image_unref(dst);
  report(state, kScreenW, kScreenH);
}

// Bytes-equal colours take the memset road, any other the word loop.
void BM_fill_ours(benchmark::State &state, uint32 color) {
  ensure_pool();
  SD_BITMAP *b = create_bitmap(kScreenW, kScreenH, 32);
  for (auto _ : state) {
    graphic_fill_bitmap(b, color, nullptr);
    benchmark::DoNotOptimize(b->pixels);
  }
  destroy_bitmap(b);
  report(state, kScreenW, kScreenH);
}

void BM_fill_memset(benchmark::State &state) {
  std::vector<uint32_t> d(size_t(kScreenW) * kScreenH);
  for (auto _ : state) {
    std::memset(d.data(), 0xFF, d.size() * 4);
    benchmark::DoNotOptimize(d.data());
  }
  report(state, kScreenW, kScreenH);
}

}  // namespace

BENCHMARK_CAPTURE(BM_stretch_ours, cold, false)->Apply(stretch_sizes);
BENCHMARK_CAPTURE(BM_stretch_ours, warm, true)->Apply(stretch_sizes);
BENCHMARK(BM_stretch_sdl)->Apply(stretch_sizes);
BENCHMARK(BM_stretch_pixman)->Apply(stretch_sizes);
BENCHMARK(BM_texture9_ours);
BENCHMARK(BM_texture9_pixman);
BENCHMARK_CAPTURE(BM_fill_ours, white, 0xFFFFFFFFu);
BENCHMARK_CAPTURE(BM_fill_ours, colour, 0xFF336699u);
BENCHMARK(BM_fill_memset);

BENCHMARK_MAIN();
