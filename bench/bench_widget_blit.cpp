// The blit from a widget's canvas into its view's backing store (scale 2, display scale equal to
// the screen's) against one memcpy of the same bytes: the whole 640x960 screen, a half-width
// strip and a small dirty rect. The copy goes row by row within the canvas pitch.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "graphics/pixels/bitmap.h"
#include "ui/view/native_widget_view.h"

namespace {

struct Case {
  SD_RECT rect;  // points
};

const Case kCases[] = {{{0, 0, 320, 480}}, {{0, 0, 160, 480}}, {{10, 10, 74, 74}}};

int64_t rect_bytes(const SD_RECT &r) { return int64_t(r.right - r.left) * 2 * (r.bottom - r.top) * 2 * 4; }

void BM_blit_canvas_to_store(benchmark::State &state) {
  const SD_RECT r = kCases[state.range(0)].rect;
  SD_BITMAP *canvas = create_bitmap(640, 960, 32);
  SD_BITMAP *store = create_bitmap(640, 960, 32);
  std::memset(canvas->pixels, 0x5A, size_t(canvas->pitch) * 960);
  for (auto _ : state) {
    IOSWidgetCommon::copyCanvasToStore(store, 2, canvas, &r, 2, 2);
    benchmark::DoNotOptimize(store->pixels);
  }
  state.SetBytesProcessed(state.iterations() * rect_bytes(r));
  destroy_bitmap(canvas);
  destroy_bitmap(store);
}

void BM_memcpy_same_bytes(benchmark::State &state) {
  const SD_RECT r = kCases[state.range(0)].rect;
  const size_t n = size_t(rect_bytes(r));
  std::vector<uint8> from(n, 0x5A), to(n);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(n));
}

BENCHMARK(BM_blit_canvas_to_store)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_memcpy_same_bytes)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
