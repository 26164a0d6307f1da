// Notice queues against an eventfd + mutex queue (items/s from one thread to another, and the
// round trip of one wake-up each way), and selector_wait over many ready descriptors against a
// bare epoll_wait.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/select/notice.h"
#include "platform/platform_start.h"

namespace {

// Two channel types offer the same push and drain, so one pair of benchmark templates runs
// unchanged over both. A second thread loops on drain until the benchmark, its timed loop over,
// pushes kStop and joins it; the join has to come before the channels go out of scope. The
// descriptor benchmarks need no second thread: they fill pipes once, never read them, and ask with
// a zero timeout which ones are ready.
constexpr int kBatch = 1024;
// An all-ones pointer used only for comparison and never dereferenced. Pushed values are small
// integers from 1 up, so none equals it.
void *const kStop = reinterpret_cast<void *>(~uintptr_t(0));

void platform_up() {
  // The function-local static runs the initialisation once per process, however many benchmarks
  // call this.
  static const int ready = [] { return ec_os_init("/tmp/log.conf"); }();
  (void)ready;
}

// One notice queue with the waitable container its consumer sleeps on.
struct NoticeChannel {
  NOTICE_QUEUE q;
  SELECTOR *c = nullptr;
  NoticeChannel() {
    notice_queue_init(&q, 16);
    create_waitable_container(&c);
    add_notice_handle(c, q._notice_read);
  }
  ~NoticeChannel() {
    // The container goes first because it still watches the read descriptor that belongs to the
    // queue.
    destory_waitable_container(c);
    notice_queue_uninit(&q);
  }
  void push(void *v) { push_notice_node(&q, v); }
  // Blocks until at least one item is there; hands every item to f; false once kStop came.
  template <class F>
  bool drain(F f) {
    for (;;) {
      void *out = nullptr;
      bool any = false;
      // A null item ends the pass just like an empty queue, so callers must push non-null values.
      while (pop_notice_node(&q, &out) == 0 && out) {
        if (out == kStop) return false;
        f(out);
        any = true;
      }
      if (any) return true;
      // The wake-up only sends the loop back to pop again; ready is not looked at.
      int32 ready;
      wait_for_notice(c, 1, &ready, -1);
    }
  }
};

// The peer: a deque under a mutex with an eventfd counting wake-ups.
struct EventfdChannel {
  std::mutex m;
  std::deque<void *> items;
  // Without EFD_NONBLOCK a read at count zero sleeps, which is what drain waits on.
  int efd = eventfd(0, EFD_CLOEXEC);
  ~EventfdChannel() { close(efd); }
  void push(void *v) {
    {
      std::lock_guard<std::mutex> g(m);
      items.push_back(v);
    }
    // The item is queued before the count is raised, so a push landing between drain's swap and
    // its read makes that read return at once.
    uint64_t one = 1;
    (void)!write(efd, &one, sizeof(one));
  }
  template <class F>
  bool drain(F f) {
    for (;;) {
      std::deque<void *> got;
      {
        std::lock_guard<std::mutex> g(m);
        // Taking the whole deque in one swap keeps the lock short and lets f run outside it.
        got.swap(items);
      }
      for (void *v : got) {
        if (v == kStop) return false;
        f(v);
      }
      if (!got.empty()) return true;
      // One read returns the count and resets it to zero, so three pushes cost one wake-up. The
      // count may cover items an earlier swap took; the next swap is then empty and the loop reads
      // again.
      uint64_t n;
      (void)!read(efd, &n, sizeof(n));
    }
  }
};

template <class Channel>
void BM_Throughput(benchmark::State &state) {
  platform_up();
  Channel ch;
  // Runs on across iterations like sent: after the third batch both stand at 3072. Relaxed order
  // is enough, as only the count is compared.
  std::atomic<int64_t> consumed{0};
  std::thread consumer([&] {
    while (ch.drain([&](void *) { consumed.fetch_add(1, std::memory_order_relaxed); })) {
    }
  });
  int64_t sent = 0;
  for (auto _ : state) {
    // The i + 1 keeps the first value from being null, giving 1 to 1024.
    for (int i = 0; i < kBatch; ++i) ch.push(reinterpret_cast<void *>(uintptr_t(i + 1)));
    sent += kBatch;
    while (consumed.load(std::memory_order_relaxed) < sent) std::this_thread::yield();
  }
  ch.push(kStop);
  consumer.join();
  state.SetItemsProcessed(sent);
}

// One item is in flight at a time: the echo thread sends it back, and the next push waits until it
// has returned.
template <class Channel>
void BM_RoundTrip(benchmark::State &state) {
  platform_up();
  Channel there, back;
  std::thread echo([&] {
    while (there.drain([&](void *v) { back.push(v); })) {
    }
  });
  for (auto _ : state) {
    there.push(reinterpret_cast<void *>(uintptr_t(1)));
    back.drain([](void *) {});
  }
  there.push(kStop);
  echo.join();
}

// Wall time is used because much of the work happens on the other thread, which the main thread's
// CPU time would miss.
BENCHMARK_TEMPLATE(BM_Throughput, NoticeChannel)->Name("notice_queue/items")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, EventfdChannel)->Name("eventfd_mutex_queue/items")->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, NoticeChannel)->Name("notice_queue/round_trip")->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, EventfdChannel)
    ->Name("eventfd_mutex_queue/round_trip")
    ->UseRealTime();

// N pipes each holding a byte, so every wait finds all of them ready.
struct ReadyPipes {
  std::vector<int> fds;
  explicit ReadyPipes(int n) {
    for (int i = 0; i < n; ++i) {
      int p[2];
      if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) break;
      (void)!write(p[1], "x", 1);
      fds.push_back(p[0]);
      fds.push_back(p[1]);
    }
  }
  ~ReadyPipes() {
    for (int fd : fds) close(fd);
  }
  // Each pipe adds its read end and then its write end, so pipe 3 has its read end at fds[6] and
  // its write end at fds[7].
  int read_end(int i) const { return fds[2 * i]; }
};

void BM_SelectorWait(benchmark::State &state) {
  platform_up();
  int n = int(state.range(0));
  ReadyPipes pipes(n);
  SELECTOR *s = nullptr;
  create_selector(SELECTOR_MAX_EVENTS, &s);
  for (int i = 0; i < n; ++i) add_a_channel(s, pipes.read_end(i), CHANNEL_READ, nullptr);
  for (auto _ : state) {
    selector_wait(s, 0);
    // The index starts before the first channel, and get_next_channel moves it on until it returns
    // non-zero.
    int32 index = -1, ready = 0;
    while (get_next_channel(s, &index) == 0) ready += is_channel_readable(s, index);
    benchmark::DoNotOptimize(ready);
  }
  destory_selector(s);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_EpollWait(benchmark::State &state) {
  int n = int(state.range(0));
  ReadyPipes pipes(n);
  int ep = epoll_create1(EPOLL_CLOEXEC);
  for (int i = 0; i < n; ++i) {
    epoll_event ev{};
    // Level-triggered, without EPOLLET, so the unread byte makes the pipe ready again on the next
    // wait.
    ev.events = EPOLLIN;
    ev.data.u64 = uint64_t(i);
    epoll_ctl(ep, EPOLL_CTL_ADD, pipes.read_end(i), &ev);
  }
  epoll_event events[SELECTOR_MAX_EVENTS];
  for (auto _ : state) {
    int got = epoll_wait(ep, events, SELECTOR_MAX_EVENTS, 0);
    int ready = 0;
    for (int i = 0; i < got; ++i) ready += (events[i].events & EPOLLIN) != 0;
    benchmark::DoNotOptimize(ready);
  }
  close(ep);
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_SelectorWait)->Name("selector_wait/ready_fds")->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_EpollWait)->Name("epoll_wait/ready_fds")->Arg(16)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
