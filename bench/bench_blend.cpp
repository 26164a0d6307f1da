// Blend throughput in Mpixel/s: scalar, SSE2 and AVX2 kernels against pixman OVER, SDL2's blended blit
// and memcpy of the same bytes, at phone and 1080p sizes.
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <SDL2/SDL.h>

#include <cstring>
#include <vector>

#include "graphics/pixels/blend.h"
#include "graphics/pixels/blend_kernels.h"

namespace {

// One test image: source, target and 8-bit mask of the same w x h, filled before any timing
// starts. The vectors own the pixels; the pixman images and SDL surfaces made over them only
// borrow, so a Frame must outlive them.
struct Frame {
  int w, h;
  std::vector<uint32_t> src, dst;
  std::vector<uint8> mask;
  Frame(int w_, int h_) : w(w_), h(h_), src(size_t(w_) * h_), dst(size_t(w_) * h_), mask(size_t(w_) * h_) {
    for (size_t i = 0; i < src.size(); ++i) {
      // The product wraps at 32 bits and scatters the values: pixel 1 becomes 0x9E3779B1. Setting
      // bit 28 keeps every source alpha at 16 or more, so no pixel is fully transparent; the
      // target pixels are opaque.
      src[i] = uint32_t(i * 2654435761u) | 0x10000000u;
      dst[i] = uint32_t(i * 40503u) | 0xFF000000u;
      // Wraps modulo 256, so pixel 37 gets 259 - 256 = 3. Rows are w bytes without padding, which
      // is why BM_kernels passes f.w as the mask pitch.
      mask[i] = uint8(i * 7);
    }
  }
  uint8 *d() { return reinterpret_cast<uint8 *>(dst.data()); }
  const uint8 *s() { return reinterpret_cast<const uint8 *>(src.data()); }
};

void report(benchmark::State &state, const Frame &f) {
  // kIsRate divides the total by the measured time. One 640 x 960 pass adds 0.6144 Mpixel, so
  // results at different sizes can be compared directly.
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(f.w) * f.h * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

enum Op { SRC_ALPHA_A, SRC_ALPHA, CONST_128, COPY, ATTENUATE };

void BM_kernels(benchmark::State &state, const BLEND_KERNELS *k, Op op) {
  Frame f(int(state.range(0)), int(state.range(1)));
  const int32 pitch = f.w * 4;
  for (auto _ : state) {
    // The choice is made once per whole image, so its cost is lost beside the pixel work. The
    // target is not refilled between passes: each blend after the first works on the previous
    // result.
    switch (op) {
      case SRC_ALPHA_A: k->src_alpha_a(f.d(), f.s(), pitch, pitch, f.w, f.h, 255); break;
      case SRC_ALPHA: k->src_alpha(f.d(), f.s(), pitch, pitch, f.w, f.h, 255); break;
      case CONST_128: k->const_alpha(f.d(), f.s(), pitch, pitch, f.w, f.h, 128); break;
      case COPY: k->copy(f.d(), f.s(), pitch, pitch, f.w, f.h); break;
      case ATTENUATE: k->attenunate(f.d(), f.s(), pitch, pitch, f.w, f.h, 200, f.mask.data(), f.w); break;
    }
    benchmark::DoNotOptimize(f.dst.data());
  }
  report(state, f);
}

void BM_pixman_over(benchmark::State &state) {
  Frame f(int(state.range(0)), int(state.range(1)));
  // Both images are wrapped outside the loop, so only compositing is timed. Pixman reads this
  // format as premultiplied, which the pattern is not (pixel 1 has blue 177 over alpha 158), so
  // compare speeds here, not pixels.
  pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8r8g8b8, f.w, f.h, f.src.data(), f.w * 4);
  pixman_image_t *d = pixman_image_create_bits(PIXMAN_a8r8g8b8, f.w, f.h, f.dst.data(), f.w * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, f.w, f.h);
    benchmark::DoNotOptimize(f.dst.data());
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  report(state, f);
}

void BM_pixman_over_masked(benchmark::State &state) {
  Frame f(int(state.range(0)), int(state.range(1)));
  // Pixman needs a row stride that is a multiple of 4 bytes, hence the rounding: a width of 641
  // would give 644, while 640 and 1920 stay as they are. The mask is a flat 200, unlike the
  // varying f.mask.
  std::vector<uint8> mask(size_t((f.w + 3) & ~3) * f.h, 200);
  pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8r8g8b8, f.w, f.h, f.src.data(), f.w * 4);
  pixman_image_t *d = pixman_image_create_bits(PIXMAN_a8r8g8b8, f.w, f.h, f.dst.data(), f.w * 4);
  pixman_image_t *m = pixman_image_create_bits(PIXMAN_a8, f.w, f.h, reinterpret_cast<uint32_t *>(mask.data()),
                                               (f.w + 3) & ~3);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, f.w, f.h);
    benchmark::DoNotOptimize(f.dst.data());
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  pixman_image_unref(m);
  report(state, f);
}

void BM_sdl_blend(benchmark::State &state) {
  Frame f(int(state.range(0)), int(state.range(1)));
  SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(f.src.data(), f.w, f.h, 32, f.w * 4, SDL_PIXELFORMAT_ARGB8888);
  SDL_Surface *d = SDL_CreateRGBSurfaceWithFormatFrom(f.dst.data(), f.w, f.h, 32, f.w * 4, SDL_PIXELFORMAT_ARGB8888);
  // Makes the blit mix by source alpha instead of copying. Without it the result would hang on the
  // surface's default mode.
  SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
  for (auto _ : state) {
    SDL_BlitSurface(s, nullptr, d, nullptr);
    benchmark::DoNotOptimize(f.dst.data());
  }
  SDL_FreeSurface(s);
  SDL_FreeSurface(d);
  report(state, f);
}

void BM_memcpy(benchmark::State &state) {
  Frame f(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    // Four bytes per pixel, 2,457,600 for a 640 x 960 frame. The target is written but not read,
    // unlike in a blend.
    std::memcpy(f.dst.data(), f.src.data(), f.dst.size() * 4);
    benchmark::DoNotOptimize(f.dst.data());
  }
  report(state, f);
}

void sizes(benchmark::internal::Benchmark *b) {
  b->Args({640, 960})->Args({1920, 1080});
}

}  // namespace

// The label only names the case in the output; the kernel table and Op after it decide what runs,
// so all three must be changed together.
BENCHMARK_CAPTURE(BM_kernels, mode8_scalar, &g_blend_kernels_scalar, SRC_ALPHA_A)->Apply(sizes);
BENCHMARK_CAPTURE(BM_kernels, mode8_sse2, &g_blend_kernels_sse2, SRC_ALPHA_A)->Apply(sizes);
BENCHMARK_CAPTURE(BM_kernels, mode8_avx2, &g_blend_kernels_avx2, SRC_ALPHA_A)->Apply(sizes);
BENCHMARK_CAPTURE(BM_kernels, mode7_scalar, &g_blend_kernels_scalar, SRC_ALPHA)->Apply(sizes);
BENCHMARK_CAPTURE(BM_kernels, mode7_sse2, &g_blend_kernels_sse2, SRC_ALPHA)->Apply(sizes);
BENCHMARK_CAPTURE(BM_kernels, mode7_avx2, &g_blend_kernels_avx2, SRC_ALPHA)->Apply(sizes);
BENCHMARK_CAPTURE(BM_kernels, mode6_scalar, &g_blend_kernels_scalar, CONST_128)->Apply(sizes);
BENCHMARK_CAPTURE(BM_kernels, mode6_sse2, &g_blend_kernels_sse2, CONST_128)->Apply(sizes);
BENCHMARK_CAPTURE(BM_kernels, mode6_avx2, &g_blend_kernels_avx2, CONST_128)->Apply(sizes);
BENCHMARK_CAPTURE(BM_kernels, mode0_scalar, &g_blend_kernels_scalar, COPY)->Apply(sizes);
BENCHMARK_CAPTURE(BM_kernels, mode0_sse2, &g_blend_kernels_sse2, COPY)->Apply(sizes);
BENCHMARK_CAPTURE(BM_kernels, mode0_avx2, &g_blend_kernels_avx2, COPY)->Apply(sizes);
BENCHMARK_CAPTURE(BM_kernels, attenuate_scalar, &g_blend_kernels_scalar, ATTENUATE)->Apply(sizes);
BENCHMARK_CAPTURE(BM_kernels, attenuate_sse2, &g_blend_kernels_sse2, ATTENUATE)->Apply(sizes);
BENCHMARK_CAPTURE(BM_kernels, attenuate_avx2, &g_blend_kernels_avx2, ATTENUATE)->Apply(sizes);
BENCHMARK(BM_pixman_over)->Apply(sizes);
BENCHMARK(BM_pixman_over_masked)->Apply(sizes);
BENCHMARK(BM_sdl_blend)->Apply(sizes);
BENCHMARK(BM_memcpy)->Apply(sizes);

BENCHMARK_MAIN();
