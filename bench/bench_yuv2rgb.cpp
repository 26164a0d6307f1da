// Unscaled YUV 4:2:0 and NV12 to RGBA in pixels per second at 640x360, 1280x720 and 1920x1080:
// our converters (portable, SSE2, AVX2) beside libyuv's I420ToABGR / NV12ToABGR (RGBA byte
// order), libswscale's unscaled conversion, and a memcpy of the output bytes (the ceiling).
// Also a 4K 10-bit picture to 8-bit planes, ours beside libswscale.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "player/picture/oxa_scale.h"
#include "player/picture/oxa_yuv2rgb.h"

#ifdef LUMEO_BENCH_LIBYUV
#include <libyuv/convert_argb.h>
#endif

namespace {

// Indexed by the benchmark argument: DenseRange(0, 2) includes both ends, so a fourth size needs
// those ranges widened. The sides are even, which makes the halved chroma sizes exact.
constexpr int kSizes[][2] = {{640, 360}, {1280, 720}, {1920, 1080}};

// Source planes and an output buffer for one size, with no padding between rows. At 640x360 that
// is 230400 bytes of Y, 57600 each of U and V, 115200 of interleaved UV and 921600 of RGBA. The
// index is not checked and must lie within kSizes.
struct Picture {
  int w, h;
  std::vector<uint8> y, u, v, uv, rgba;
  explicit Picture(int64_t index) : w(kSizes[index][0]), h(kSizes[index][1]) {
    // The fixed seed gives each benchmark of a size the same bytes. UV is filled on its own, not
    // woven from U and V, so the NV12 and I420 runs convert different chroma.
    std::mt19937 rng(1);
    y.resize(static_cast<size_t>(w) * h);
    u.resize(static_cast<size_t>(w / 2) * (h / 2));
    v.resize(u.size());
    uv.resize(2 * u.size());
    for (auto *p : {&y, &u, &v, &uv}) {
      for (auto &b : *p) b = static_cast<uint8>(rng());
    }
    rgba.resize(static_cast<size_t>(w) * h * 4);
  }
  void count(benchmark::State &state) const {
    // Call this after the loop, when the iteration count is final. The product is formed from the
    // left, starting with the 64-bit count, so it does not overflow int: 1280x720 adds 921600 per
    // pass.
    state.SetItemsProcessed(state.iterations() * w * h);
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + " items/s = pixels/s");
  }
};

// Times our converter at one instruction level. The level is set by a call that takes no picture
// or context, so it is chosen before the loop and the value read at the start is put back
// afterwards.
void ours(benchmark::State &state, int32 level, bool nv12) {
  Picture p(state.range(0));
  int32 saved = oxa_yuv2rgb_best_level();
  // Any other level returned means the requested one is not in force; the run is then reported as
  // skipped instead of timing another converter under this name.
  if (oxa_yuv2rgb_set_level(level) != level) {
    state.SkipWithError("instruction set not available");
    return;
  }
  const uint8 *planar[3] = {p.y.data(), p.u.data(), p.v.data()};
  int32 planar_stride[3] = {p.w, p.w / 2, p.w / 2};
  const uint8 *semi[2] = {p.y.data(), p.uv.data()};
  // A UV row holds w / 2 pairs of two bytes, so its stride is w, the same as luma.
  int32 semi_stride[2] = {p.w, p.w};
  uint8 *dst[1] = {p.rgba.data()};
  int32 dst_stride = p.w * 4;
  for (auto _ : state) {
    if (nv12) {
      // The same two entry points serve all three levels; only the level set above differs between
      // the runs.
      nv122rgb_c_32_neon(p.w, semi, semi_stride, 0, p.h, dst, &dst_stride);
    } else {
      yuv2rgb_c_32_neon(p.w, planar, planar_stride, 0, p.h, dst, &dst_stride);
    }
    // Makes the compiler treat the output as read, so the writes of each pass must really happen.
    benchmark::ClobberMemory();
  }
  oxa_yuv2rgb_set_level(saved);
  p.count(state);
}

void BM_I420_Portable(benchmark::State &s) { ours(s, OXA_YUV_PORTABLE, false); }
void BM_I420_Sse2(benchmark::State &s) { ours(s, OXA_YUV_SSE2, false); }
void BM_I420_Avx2(benchmark::State &s) { ours(s, OXA_YUV_AVX2, false); }
void BM_NV12_Portable(benchmark::State &s) { ours(s, OXA_YUV_PORTABLE, true); }
void BM_NV12_Sse2(benchmark::State &s) { ours(s, OXA_YUV_SSE2, true); }
void BM_NV12_Avx2(benchmark::State &s) { ours(s, OXA_YUV_AVX2, true); }

void swscale(benchmark::State &state, bool nv12) {
  Picture p(state.range(0));
  // Made once outside the loop, so setting up the conversion is not timed. Equal source and target
  // sizes mean that no scaling is asked for.
  SwsContext *ctx = sws_getContext(p.w, p.h, nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P, p.w, p.h, AV_PIX_FMT_RGBA,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
  // libswscale takes arrays of four planes; the unused places hold null and stride 0.
  const uint8 *planar[4] = {p.y.data(), p.u.data(), p.v.data(), nullptr};
  int planar_stride[4] = {p.w, p.w / 2, p.w / 2, 0};
  const uint8 *semi[4] = {p.y.data(), p.uv.data(), nullptr, nullptr};
  int semi_stride[4] = {p.w, p.w, 0, 0};
  uint8 *dst[4] = {p.rgba.data(), nullptr, nullptr, nullptr};
  int dst_stride[4] = {p.w * 4, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(ctx, nv12 ? semi : planar, nv12 ? semi_stride : planar_stride, 0, p.h, dst, dst_stride);
    benchmark::ClobberMemory();
  }
  sws_freeContext(ctx);
  p.count(state);
}

void BM_I420_Swscale(benchmark::State &s) { swscale(s, false); }
void BM_NV12_Swscale(benchmark::State &s) { swscale(s, true); }

#ifdef LUMEO_BENCH_LIBYUV
void BM_I420_Libyuv(benchmark::State &state) {
  Picture p(state.range(0));
  for (auto _ : state) {
    libyuv::I420ToABGR(p.y.data(), p.w, p.u.data(), p.w / 2, p.v.data(), p.w / 2, p.rgba.data(), p.w * 4, p.w, p.h);
    benchmark::ClobberMemory();
  }
  p.count(state);
}

void BM_NV12_Libyuv(benchmark::State &state) {
  Picture p(state.range(0));
  for (auto _ : state) {
    // The second stride is in bytes too: w / 2 UV pairs make w.
    libyuv::NV12ToABGR(p.y.data(), p.w, p.uv.data(), p.w, p.rgba.data(), p.w * 4, p.w, p.h);
    benchmark::ClobberMemory();
  }
  p.count(state);
}
// Registered inside the same #ifdef as the functions, so a build without libyuv simply lacks these
// rows.
BENCHMARK(BM_I420_Libyuv)->DenseRange(0, 2);
BENCHMARK(BM_NV12_Libyuv)->DenseRange(0, 2);
#endif

// A 4K 10-bit 4:2:0 picture made 8-bit 4:2:0 for the planar renderer: ours beside libswscale.
void deep(benchmark::State &state, bool ours_path) {
  const int w = 3840, h = 2160;
  std::mt19937 rng(3);
  std::vector<uint16_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(w / 2) * (h / 2)), v(u.size());
  for (auto *p : {&y, &u, &v}) {
    // The remainder keeps samples within 0 to 1023, in the low ten bits of each 16-bit word as
    // YUV420P10LE lays them out.
    for (auto &s : *p) s = static_cast<uint16_t>(rng() % 1024);
  }
  std::vector<uint8> out(static_cast<size_t>(w) * h * 3 / 2);
  SwsContext *ctx = sws_getContext(w, h, AV_PIX_FMT_YUV420P10LE, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                   nullptr, nullptr);
  const uint8 *src[4] = {reinterpret_cast<const uint8 *>(y.data()), reinterpret_cast<const uint8 *>(u.data()),
                         reinterpret_cast<const uint8 *>(v.data()), nullptr};
  // Strides are in bytes while the vectors hold 16-bit samples: a luma row is 3840 samples or 7680
  // bytes, a chroma row 1920 samples or 3840 bytes, which is w.
  int src_stride[4] = {2 * w, w, w, 0};
  // The three planes share one buffer of 12441600 bytes: U starts after the 8294400 of luma, V a
  // quarter of that later at 10368000, and V's 2073600 bytes end exactly at the buffer's end.
  uint8 *dst[4] = {out.data(), out.data() + static_cast<size_t>(w) * h, out.data() + static_cast<size_t>(w) * h * 5 / 4,
                   nullptr};
  int dst_stride[4] = {w, w / 2, w / 2, 0};
  for (auto _ : state) {
    if (ours_path) {
      // Takes the same context, planes and strides as sws_scale, so the two runs differ only in
      // this call.
      oxa_sws_scale(ctx, src, src_stride, 0, h, dst, dst_stride);
    } else {
      sws_scale(ctx, src, src_stride, 0, h, dst, dst_stride);
    }
    benchmark::ClobberMemory();
  }
  sws_freeContext(ctx);
  state.SetItemsProcessed(state.iterations() * w * h);
  state.SetLabel("3840x2160 items/s = pixels/s");
}

void BM_Deep420_Ours(benchmark::State &s) { deep(s, true); }
void BM_Deep420_Swscale(benchmark::State &s) { deep(s, false); }
BENCHMARK(BM_Deep420_Ours);
BENCHMARK(BM_Deep420_Swscale);

void BM_Memcpy_Output(benchmark::State &state) {
  Picture p(state.range(0));
  // Filled with ones, so the source memory has been written before the timing starts. It has the
  // size of the RGBA output, 8294400 bytes at 1920x1080, yet the result is still counted in
  // pixels.
  std::vector<uint8> src(p.rgba.size(), 1);
  for (auto _ : state) {
    memcpy(p.rgba.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  p.count(state);
}

BENCHMARK(BM_I420_Portable)->DenseRange(0, 2);
BENCHMARK(BM_I420_Sse2)->DenseRange(0, 2);
BENCHMARK(BM_I420_Avx2)->DenseRange(0, 2);
BENCHMARK(BM_I420_Swscale)->DenseRange(0, 2);
BENCHMARK(BM_NV12_Portable)->DenseRange(0, 2);
BENCHMARK(BM_NV12_Sse2)->DenseRange(0, 2);
BENCHMARK(BM_NV12_Avx2)->DenseRange(0, 2);
BENCHMARK(BM_NV12_Swscale)->DenseRange(0, 2);
BENCHMARK(BM_Memcpy_Output)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
