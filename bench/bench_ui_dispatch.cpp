// One click (527) through a widget with twelve connected handlers, against a libsigc++ signal
// with twelve slots. Routing runs on the recording fakes of the native views: the figure is the
// framework's own cost (event made, translated, dispatched, walked up, destroyed).
#include <benchmark/benchmark.h>
#include <sigc++/sigc++.h>

#include <cstdint>

#include "platform/mem/mempool.h"
#include "support/ui_fakes/ui_fakes.h"
#include "ui/event/event_router.h"
#include "ui/window/window.h"

namespace {

constexpr int kHandlers = 12;
uint64_t g_calls = 0;

int32 count_handler(WIDGET *, int32, void *, int32 *) {
  ++g_calls;
  return 1;
}

struct Scene {
  Scene() : ui(1) {
    SD_RECT screen{0, 0, 320, 480}, r{10, 10, 110, 60};
    window = create_window(1, &screen, 1, 0);
    widget = create_widget(2, window, &r, 1, 0, WIDGET_TYPE_WINDOW);
    for (int i = 0; i < kHandlers; ++i) connect_event(widget, EVENT_CLICK, nullptr, count_handler, 0);
  }
  ~Scene() { destroy_window(window); }
  lumeo_test::UiFixture ui;
  WIDGET *window = nullptr;
  WIDGET *widget = nullptr;
};

// The whole road of a click: made, routed (translation, dispatch, the walk to the parents), freed.
void BM_route_click_lumeo(benchmark::State &state) {
  default_mpool_init();
  {
    Scene scene;
    g_calls = 0;
    for (auto _ : state) process_standard_event(create_mouse_event(scene.widget, EVENT_CLICK, 0, 5, 5));
    state.counters["handlers_run"] = benchmark::Counter(double(g_calls) / double(state.iterations()));
  }
  default_mpool_uninit();
  state.SetItemsProcessed(state.iterations());
}

// Dispatch alone, with one event reused: the handler list walk under the dispatcher's lock.
void BM_dispatch_click_lumeo(benchmark::State &state) {
  default_mpool_init();
  {
    Scene scene;
    EVENT *e = create_mouse_event(scene.widget, EVENT_CLICK, 0, 5, 5);
    EVENT_DISPATCHER *d = static_cast<EVENT_DISPATCHER *>(scene.ui.eui()->dispatcher);
    for (auto _ : state) dispatch_event(d, e);
    destroy_event(e);
  }
  default_mpool_uninit();
  state.SetItemsProcessed(state.iterations());
}

void BM_emit_sigc(benchmark::State &state) {
  sigc::signal<int32, WIDGET *, int32, void *, int32 *> signal;
  for (int i = 0; i < kHandlers; ++i) signal.connect(sigc::ptr_fun(count_handler));
  MOUSE_EVENT_PARAM param{};
  int32 stop = 0;
  g_calls = 0;
  for (auto _ : state) benchmark::DoNotOptimize(signal.emit(nullptr, EVENT_CLICK, &param, &stop));
  state.counters["handlers_run"] = benchmark::Counter(double(g_calls) / double(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_route_click_lumeo);
BENCHMARK(BM_dispatch_click_lumeo);
BENCHMARK(BM_emit_sigc);

BENCHMARK_MAIN();
