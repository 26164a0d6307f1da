// The host's main loop against its peers: a cross-thread post answered from the main loop beside
// a bare eventfd ping-pong (the wake floor) and libuv's uv_async_send; posts/s beside libuv's
// queue-and-async; the jitter of a 10 ms repeating timer over 10 s beside a timerfd loop; and the
// delegate's event pump in both transport modes beside calling routing directly.
#include <benchmark/benchmark.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "host/core/host_loop.h"
#include "host/core/host_settings.h"
#include "platform/device/device_facts.h"
#include "platform/sd_errcode.h"
#include "ui/window/corvane_delegate.h"
#include "ui/eui.h"
#include "ui/event/eui_event.h"
#include "ui/event/eui_thread.h"
#include "ui/event/event_router.h"
#include "ui/view/widget.h"
#include "ui/view/widget_view.h"

namespace {

using Clock = std::chrono::steady_clock;

// Compares the host loop with libuv and bare Linux descriptors on wake-ups, posting throughput,
// timer accuracy and event delivery. In the round trips the benchmark thread posts once and blocks
// in wait_fd until the other thread signals back, so one message is in flight at a time; the
// throughput pair sends batches and waits for an atomic countdown instead. The timer and pump
// benchmarks run on the benchmark thread itself. wait_fd retries until it has read a whole 8-byte
// counter, the form in which both eventfd and timerfd report, and that read resets the counter.
void wait_fd(int fd) {
  uint64_t v = 0;
  while (read(fd, &v, sizeof(v)) != sizeof(v)) {
  }
}

// Adds one to an eventfd's counter, which must be written as 8 bytes. Signals that nobody has read
// yet add up, and a single wait_fd consumes them together.
void signal_fd(int fd) {
  const uint64_t one = 1;
  while (write(fd, &one, sizeof(one)) != sizeof(one)) {
  }
}

// The host loop on a thread of its own; the benchmark thread posts to it.
class LoopThread {
 public:
  // Initialises and runs the loop on the new thread, and returns only once initialisation is done,
  // so no caller can post too early. The thread may hold ready by reference because it does not
  // touch it after the store awaited here.
  LoopThread() {
    std::atomic<bool> ready{false};
    thread_ = std::thread([&] {
      host_loop_init();
      ready = true;
      host_loop_run();
      host_loop_uninit();
    });
    while (!ready) std::this_thread::yield();
  }
  ~LoopThread() {
    // The stop is posted so that it runs on the loop's own thread, after which host_loop_run
    // returns. The join then waits for the uninit too.
    host_post_closure([](void *) { host_loop_stop(); }, nullptr);
    thread_.join();
  }

 private:
  std::thread thread_;
};

// The descriptor travels inside the pointer value itself, so a post needs no allocation for its
// argument.
void answer(void *arg) { signal_fd(static_cast<int>(reinterpret_cast<intptr_t>(arg))); }

void BM_PostRoundTrip_HostLoop(benchmark::State &state) {
  LoopThread loop;
  const int back = eventfd(0, EFD_CLOEXEC);
  void *arg = reinterpret_cast<void *>(static_cast<intptr_t>(back));
  for (auto _ : state) {
    host_post_closure(answer, arg);
    wait_fd(back);
  }
  close(back);
}
BENCHMARK(BM_PostRoundTrip_HostLoop)->UseRealTime();

void BM_PostRoundTrip_EventfdPingPong(benchmark::State &state) {
  const int there = eventfd(0, EFD_CLOEXEC);
  const int back = eventfd(0, EFD_CLOEXEC);
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    epoll_ctl(ep, EPOLL_CTL_ADD, there, &ev);
    while (true) {
      epoll_event got{};
      // An interrupted wait returns -1 and is simply tried again.
      if (epoll_wait(ep, &got, 1, -1) != 1) continue;
      wait_fd(there);
      if (stop) break;
      signal_fd(back);
    }
    close(ep);
  });
  for (auto _ : state) {
    signal_fd(there);
    wait_fd(back);
  }
  // The flag must be set before the signal. The peer waits without a timeout and looks at stop
  // only after a wake, so in the other order it could read false, answer and then sleep forever,
  // hanging the join.
  stop = true;
  signal_fd(there);
  peer.join();
  close(there);
  close(back);
}
BENCHMARK(BM_PostRoundTrip_EventfdPingPong)->UseRealTime();

// State shared between the benchmark thread and the libuv thread. items and args are parallel:
// entry i of one belongs to entry i of the other, so both are changed under the mutex together.
struct UvSide {
  uv_loop_t loop;
  uv_async_t async;
  uv_async_t stop;
  int back = -1;
  std::mutex mutex;
  std::vector<void (*)(void *)> items;
  std::vector<void *> args;
};

// libuv on a thread of its own: an async handle for work and one to stop.
class UvThread {
 public:
  explicit UvThread(uv_async_cb on_async) {
    std::atomic<bool> ready{false};
    thread_ = std::thread([&, on_async] {
      uv_loop_init(&side.loop);
      uv_async_init(&side.loop, &side.async, on_async);
      side.async.data = &side;
      uv_async_init(&side.loop, &side.stop, [](uv_async_t *h) {
        auto *s = static_cast<UvSide *>(h->data);
        // Handles may be closed only on the loop's thread, hence a second async handle just for
        // stopping; uv_async_send is the call libuv allows from other threads. With both handles
        // closed nothing keeps the loop alive, and uv_run returns.
        uv_close(reinterpret_cast<uv_handle_t *>(&s->async), nullptr);
        uv_close(reinterpret_cast<uv_handle_t *>(&s->stop), nullptr);
      });
      side.stop.data = &side;
      ready = true;
      uv_run(&side.loop, UV_RUN_DEFAULT);
      uv_loop_close(&side.loop);
    });
    while (!ready) std::this_thread::yield();
  }
  ~UvThread() {
    uv_async_send(&side.stop);
    thread_.join();
  }
  UvSide side;

 private:
  std::thread thread_;
};

void BM_PostRoundTrip_UvAsyncSend(benchmark::State &state) {
  UvThread uv([](uv_async_t *h) { signal_fd(static_cast<UvSide *>(h->data)->back); });
  // Set before the first send, since the callback signals whatever descriptor it finds here.
  uv.side.back = eventfd(0, EFD_CLOEXEC);
  for (auto _ : state) {
    uv_async_send(&uv.side.async);
    wait_fd(uv.side.back);
  }
  close(uv.side.back);
}
BENCHMARK(BM_PostRoundTrip_UvAsyncSend)->UseRealTime();

constexpr int32 kBatch = 10000;

void count_down(void *arg) {
  auto *left = static_cast<std::atomic<int32> *>(arg);
  // fetch_sub returns the value before the subtraction, so 1 marks the last item. The waiter is
  // thus notified once per batch and not 10,000 times.
  if (left->fetch_sub(1) == 1) left->notify_one();
}

void BM_PostThroughput_HostLoop(benchmark::State &state) {
  LoopThread loop;
  std::atomic<int32> left{0};
  for (auto _ : state) {
    left = kBatch;
    for (int32 i = 0; i < kBatch; ++i) host_post_closure(count_down, &left);
    // Waits on the value just read and then looks again, so the loop ends only at zero, whichever
    // intermediate counts it happened to see.
    for (int32 v = left.load(); v != 0; v = left.load()) left.wait(v);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PostThroughput_HostLoop)->UseRealTime();

// libuv's way of handing work over: a locked queue and uv_async_send, which coalesces wakes.
void BM_PostThroughput_UvQueueAndAsync(benchmark::State &state) {
  UvThread uv([](uv_async_t *h) {
    auto *s = static_cast<UvSide *>(h->data);
    std::vector<void (*)(void *)> items;
    std::vector<void *> args;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      // The queue is swapped out under the lock and run after it is released, so the posting
      // thread is not held up while callbacks execute.
      items.swap(s->items);
      args.swap(s->args);
    }
    for (size_t i = 0; i < items.size(); ++i) items[i](args[i]);
  });
  std::atomic<int32> left{0};
  for (auto _ : state) {
    left = kBatch;
    for (int32 i = 0; i < kBatch; ++i) {
      {
        std::lock_guard<std::mutex> lock(uv.side.mutex);
        uv.side.items.push_back(count_down);
        uv.side.args.push_back(&left);
      }
      // Several sends may be merged into one callback, which is why the callback drains the whole
      // queue instead of taking one item.
      uv_async_send(&uv.side.async);
    }
    for (int32 v = left.load(); v != 0; v = left.load()) left.wait(v);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PostThroughput_UvQueueAndAsync)->UseRealTime();

// Timer jitter: a 10 ms timer for 10 s. Each tick is measured against the nearest 10 ms boundary
// since the start; boundaries passed without a tick count as missed.
constexpr int32 kTicks = 1000;
constexpr double kPeriodUs = 10000.0;

struct JitterRun {
  Clock::time_point start;
  std::vector<double> late_us;
  int64_t last_boundary = 0;
  int64_t missed = 0;

  // True once the run has covered its 10 s.
  bool tick() {
    const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    // Rounds to the nearest boundary: a tick at 20,150 us belongs to boundary 2 and is 150 us off.
    // If the next comes at 50,200 us it belongs to boundary 5, and 5 - 2 - 1 = 2 boundaries count
    // as missed.
    const auto boundary = static_cast<int64_t>(std::llround(elapsed / kPeriodUs));
    // The distance is absolute, so early ticks count too, and it cannot exceed half a period: a
    // tick 7 ms late shows as 3 ms from the following boundary.
    late_us.push_back(std::fabs(elapsed - static_cast<double>(boundary) * kPeriodUs));
    if (boundary > last_boundary + 1) missed += boundary - last_boundary - 1;
    last_boundary = boundary;
    return boundary >= kTicks;
  }

  // Needs at least one recorded tick, as it divides by the count and reads the last element.
  // Sorting turns percentiles into indexes: with 1000 samples, p50 is entry 500 and p99 entry 990.
  void report(benchmark::State &state) {
    std::sort(late_us.begin(), late_us.end());
    double sum = 0;
    for (double v : late_us) sum += v;
    state.counters["mean_us"] = sum / static_cast<double>(late_us.size());
    state.counters["p50_us"] = late_us[late_us.size() / 2];
    state.counters["p99_us"] = late_us[late_us.size() * 99 / 100];
    state.counters["max_us"] = late_us.back();
    state.counters["missed"] = static_cast<double>(missed);
  }
};

void on_jitter_tick(HOST_TIMER *, void *, void *user) {
  if (static_cast<JitterRun *>(user)->tick()) host_loop_stop();
}

void BM_TimerJitter10ms_HostLoop(benchmark::State &state) {
  for (auto _ : state) {
    host_loop_init();
    JitterRun run;
    run.late_us.reserve(kTicks);
    HOST_TIMER *timer = nullptr;
    run.start = Clock::now();
    host_timer_create(0.010, &run, on_jitter_tick, &run, &timer);
    host_loop_run();
    host_loop_uninit();
    run.report(state);
  }
}
// One iteration already lasts 10 s, and a further one would overwrite the counters of the one
// before.
BENCHMARK(BM_TimerJitter10ms_HostLoop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_TimerJitter10ms_Timerfd(benchmark::State &state) {
  for (auto _ : state) {
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    itimerspec period{};
    period.it_interval.tv_nsec = 10 * 1000 * 1000;
    // it_value arms the first expiry; left at zero, the timer would stay disarmed and the first
    // read would block forever.
    period.it_value.tv_nsec = 10 * 1000 * 1000;
    JitterRun run;
    run.late_us.reserve(kTicks);
    run.start = Clock::now();
    timerfd_settime(fd, 0, &period, nullptr);
    do {
      wait_fd(fd);
    } while (!run.tick());
    close(fd);
    run.report(state);
  }
}
BENCHMARK(BM_TimerJitter10ms_Timerfd)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The pump: a delegate launched on the host loop (the framework up, no native views needed for a
// bare widget), events posted in a batch and drained pass by pass.
class PumpDelegate : public CorvaneDelegate {
 public:
  EUI *eui = nullptr;
  // Brings up the thread support, then the window queue, then the framework; unInitApplication
  // takes them down in reverse. A non-zero result reports that init_eui gave nothing.
  int32 preparationInit() override {
    eui_thread_init();
    init_top_level_win_queue();
    eui = init_eui(this, 1);
    return eui == nullptr ? 1 : 0;
  }
  int32 unInitApplication() override {
    if (eui != nullptr) uninit_eui(eui);
    eui = nullptr;
    uninit_top_level_win_queue();
    eui_thread_uninit();
    return 0;
  }
};

int64_t g_handled = 0;
int32 on_bench_event(WIDGET *, int32, void *, int32 *) {
  ++g_handled;
  return 0;
}

constexpr int32 kPumpBatch = 1000;
constexpr int32 kBenchEvent = 4000;

void BM_Pump(benchmark::State &state, int32 mode) {
  SD_HOST_FACTS saved{};
  sd_get_host_facts(&saved);
  SD_HOST_FACTS facts = saved;
  facts._screen_width_pt = 320;
  facts._screen_height_pt = 480;
  facts._screen_scale = 2;
  facts._status_bar_pt = 0;
  sd_set_host_facts(&facts);
  host_loop_init();
  auto *d = new PumpDelegate();
  if (!d->didFinishLaunchingWithOptions(nullptr)) {
    state.SkipWithError("launch failed");
    host_loop_uninit();
    return;
  }
  SD_RECT r{0, 0, 10, 10};
  WIDGET *w = create_widget(1, nullptr, &r, 1, 0, WIDGET_TYPE_PLAIN);
  connect_event(w, kBenchEvent, w, on_bench_event, 0);
  // Drains what launching and creating the widget left on the loop, so it is not charged to the
  // first batch.
  host_run_until_idle(nullptr);
  for (auto _ : state) {
    // A negative mode skips the queue and the loop and routes each event on the spot, giving the
    // baseline for the two transport modes.
    if (mode < 0) {
      for (int32 i = 0; i < kPumpBatch; ++i) process_ready_event(create_event(w, kBenchEvent, nullptr, nullptr));
      continue;
    }
    d->setNotifyTransportMode(static_cast<char>(mode));
    // g_handled is never reset, so the goal is relative to its present value. A plain integer will
    // do, as the handler runs on this thread, inside host_run_pass.
    const int64_t target = g_handled + kPumpBatch;
    for (int32 i = 0; i < kPumpBatch; ++i) post_event(create_event(w, kBenchEvent, nullptr, nullptr));
    while (g_handled < target) host_run_pass(FALSE, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kPumpBatch);
  destroy_widget(w);
  d->dealloc();
  host_loop_uninit();
  sd_set_host_facts(&saved);
}
BENCHMARK_CAPTURE(BM_Pump, mode0_when_idle, 0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pump, mode1_asap, 1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pump, routing_direct, -1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
