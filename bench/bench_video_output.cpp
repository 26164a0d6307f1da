// Video frames into a 960x640 view on llvmpipe: the whole frame (upload, draw, read back), the
// redraw alone (draw, read back) and the read back alone, against libswscale's bilinear
// yuv420p -> bgra at the same size; the plane upload against a memcpy of the planes (the floor).
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstring>
#include <vector>

#include "graphics/output/es2_renderer.h"
#include "player/base/oxa_base.h"
#include "support/egl_context.h"

namespace {

const int kViewW = 960, kViewH = 640;

struct Source {
  int w, h;
  std::vector<char> planes;
};

// The three yuv420p planes lie end to end in one buffer: 1280x720 takes 921600 bytes of luma and
// twice 230400 of chroma, 1382400 in all. The cast comes first so the product is computed in
// size_t.
Source make_source(int w, int h) {
  Source s{w, h, std::vector<char>(static_cast<size_t>(w) * h * 3 / 2)};
  for (size_t i = 0; i < s.planes.size(); i++) s.planes[i] = static_cast<char>((i * 7) & 0xFF);
  return s;
}

// Drops the pixels handed to the layer, so no consumer's work is added to the frame times.
void discard(void *, const uint8 *, int32, int32) {}

// The context ops are set before create(), which may return null; callers test r before using it.
// The destructor's body destroys the renderer while layer, whose address it was given, still
// exists.
struct Rig {
  ES2Renderer *r = nullptr;
  ES2_LAYER layer{kViewW, kViewH, discard, nullptr};
  Source src;
  explicit Rig(int w, int h) : src(make_source(w, h)) {
    es2_set_context_ops(lumeo_test::gl_test_ops());
    oxa_set_video_frame_type(3);
    r = ES2Renderer::create();
    if (r == nullptr) return;
    r->resizeFromLayer(&layer);
    // The whole frame is mapped onto the whole view, the same scaling the swscale benchmark does.
    SD_RECT d = {0, 0, kViewW, kViewH}, s = {0, 0, w, h};
    r->set_video_rect(&d, &s);
  }
  ~Rig() { es2_renderer_destroy(r); }
};

void BM_RendererFrame(benchmark::State &state) {
  Rig rig(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (rig.r == nullptr) return state.SkipWithError("no GL context");
  for (auto _ : state) rig.r->render_buffer(rig.src.planes.data(), rig.src.w, rig.src.w / 2, rig.src.w / 2);
}

void BM_RendererRedraw(benchmark::State &state) {
  Rig rig(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (rig.r == nullptr) return state.SkipWithError("no GL context");
  // One untimed frame supplies the picture that the loop then redraws without passing planes
  // again.
  rig.r->render_buffer(rig.src.planes.data(), rig.src.w, rig.src.w / 2, rig.src.w / 2);
  for (auto _ : state) rig.r->refresh_video();
}

void BM_ReadBackOnly(benchmark::State &state) {
  Rig rig(1280, 720);
  if (rig.r == nullptr) return state.SkipWithError("no GL context");
  std::vector<uint8_t> pixels(kViewW * kViewH * 4);
  // GL calls act on the context current on this thread, so it is made current for the loop and
  // released before rig destroys the renderer.
  lumeo_test::gl_test_make_current(rig.r->context);
  for (auto _ : state) {
    // A row is 960 * 4 = 3840 bytes, a multiple of GL's default pack alignment of 4, so rows have
    // no padding and the buffer fits exactly.
    glReadPixels(0, 0, kViewW, kViewH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    benchmark::DoNotOptimize(pixels.data());
  }
  lumeo_test::gl_test_release(rig.r->context);
}

void BM_SwscaleBilinearToBgra(benchmark::State &state) {
  int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Source src = make_source(w, h);
  SwsContext *sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, kViewW, kViewH, AV_PIX_FMT_BGRA,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  std::vector<uint8_t> out(kViewW * kViewH * 4);
  // For 1280x720 the chroma planes start at 921600 and 1152000, matching make_source.
  const uint8_t *in[3] = {reinterpret_cast<uint8_t *>(src.planes.data()),
                          reinterpret_cast<uint8_t *>(src.planes.data()) + w * h,
                          reinterpret_cast<uint8_t *>(src.planes.data()) + w * h * 5 / 4};
  int in_lines[3] = {w, w / 2, w / 2};
  uint8_t *dst[1] = {out.data()};
  int dst_lines[1] = {kViewW * 4};
  for (auto _ : state) {
    sws_scale(sws, in, in_lines, 0, h, dst, dst_lines);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(sws);
}

void BM_PlaneMemcpy(benchmark::State &state) {
  Source src = make_source(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<char> dst(src.planes.size());
  for (auto _ : state) {
    memcpy(dst.data(), src.planes.data(), src.planes.size());
    benchmark::DoNotOptimize(dst.data());
  }
}

// Each Args pair arrives as range(0) and range(1), width then height. The read back depends only
// on the view's size, so it is registered without them.
#define SIZES ->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_RendererFrame) SIZES;
BENCHMARK(BM_RendererRedraw) SIZES;
BENCHMARK(BM_ReadBackOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwscaleBilinearToBgra) SIZES;
BENCHMARK(BM_PlaneMemcpy) SIZES;

}  // namespace

BENCHMARK_MAIN();
