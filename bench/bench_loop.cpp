// The engine's message loop against libuv and a bare epoll loop: a loopback TCP echo (64 KB
// messages for MB/s, 64-byte ones for round trips/s, with the server side's CPU time per MB),
// work handed over from another thread (latency, posts/s and posts per loop wake-up) beside
// uv_async_send, and 100,000 timers armed, fired and cancelled on the timer wheel beside a
// std::priority_queue heap.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <uv.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "platform/loop/asyn_frame.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_list.h"
#include "platform/loop/sd_time.h"
#include "platform/loop/timer_wheel.h"

namespace {

constexpr uint32 kBigMessage = 64 * 1024;
constexpr uint32 kSmallMessage = 64;
constexpr uint32 kEchoBuffer = 64 * 1024;

void platform_up() {
  static const int ready = [] {
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    return 0;
  }();
  (void)ready;
}

double cpu_seconds(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void no_delay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// A connected loopback pair: client is blocking (the benchmark's own thread drives it), server is
// non-blocking and handed to the loop under test.
bool loopback_pair(int *client, int *server) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(at);
  bool ok = bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof(at)) == 0 && listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr *>(&at), &len) == 0;
  *client = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  ok = ok && *client >= 0 && connect(*client, reinterpret_cast<sockaddr *>(&at), sizeof(at)) == 0;
  *server = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK) : -1;
  close(listener);
  if (*server < 0) {
    if (*client >= 0) close(*client);
    return false;
  }
  no_delay(*client);
  no_delay(*server);
  return true;
}

bool write_all(int fd, const char *data, size_t len) {
  while (len > 0) {
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, char *data, size_t len) {
  while (len > 0) {
    ssize_t n = recv(fd, data, len, 0);
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Sends one message and reads its echo per iteration; reports bytes moved one way and the server
// side's CPU time per MB (the process's CPU time less this client thread's).
void drive_echo(benchmark::State &state, int client, uint32 size) {
  std::vector<char> out(size, 'e'), in(size);
  double process0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  double client0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : state) {
    if (!write_all(client, out.data(), size) || !read_all(client, in.data(), size)) {
      state.SkipWithError("echo broke");
      break;
    }
  }
  double server_cpu = (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process0) -
                      (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - client0);
  double megabytes = static_cast<double>(state.iterations()) * size / (1024.0 * 1024.0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.SetItemsProcessed(state.iterations());
  state.counters["server_cpu_ms_per_MB"] = megabytes > 0 ? server_cpu * 1e3 / megabytes : 0;
}

// ---- echo through the engine's loop and socket reactor ----------------------------------------

// The loop's waits and, of those, the ones a notice ended, read on the loop thread.
struct LoopWaits {
  uint64 waits;
  uint64 wakes;
};

LoopWaits loop_waits() {
  static std::atomic<bool> read;
  static LoopWaits seen;
  read = false;
  post_message_from_other_thread(
      [](void *) {
        asyn_frame_wait_counts(&seen.waits, &seen.wakes);
        read.store(true, std::memory_order_release);
      },
      nullptr);
  while (!read.load(std::memory_order_acquire)) {
  }
  return seen;
}

struct LumeoEcho {
  int fd;
  char buffer[kEchoBuffer];
};

int32 lumeo_post_recv(LumeoEcho *echo);

int32 lumeo_sent(const MSG_INFO *info, int32 errcode, int16, uint32, uint32) {
  if (errcode != SUCCESS) return 0;
  return lumeo_post_recv(static_cast<LumeoEcho *>(info->_user_data));
}

int32 lumeo_received(const MSG_INFO *info, int32 errcode, int16, uint32, uint32) {
  auto *got = static_cast<OP_PARA_CONNSOCK_RW *>(info->_operation_parameter);
  if (errcode != SUCCESS || got->_operated_size == 0) return 0;
  auto *echo = static_cast<LumeoEcho *>(info->_user_data);
  OP_PARA_CONNSOCK_RW para = {echo->buffer, got->_operated_size, 0, 0};
  MSG_INFO send = {static_cast<uint32>(echo->fd), 0, DEVICE_SOCKET_TCP, OP_SEND, 0, &para, echo};
  return post_message(&send, lumeo_sent, 1, -1, nullptr);
}

int32 lumeo_post_recv(LumeoEcho *echo) {
  OP_PARA_CONNSOCK_RW para = {echo->buffer, kEchoBuffer, 0, 1};
  MSG_INFO recv = {static_cast<uint32>(echo->fd), 0, DEVICE_SOCKET_TCP, OP_RECV, 0, &para, echo};
  return post_message(&recv, lumeo_received, 1, -1, nullptr);
}

void BM_EchoLumeo(benchmark::State &state) {
  platform_up();
  int client = -1;
  auto *echo = new LumeoEcho();
  if (!loopback_pair(&client, &echo->fd)) {
    delete echo;
    state.SkipWithError("no loopback pair");
    return;
  }
  if (start_asyn_frame(nullptr, nullptr, nullptr, nullptr) != SUCCESS) {
    state.SkipWithError("loop did not start");
  } else {
    post_message_from_other_thread([](void *arg) { lumeo_post_recv(static_cast<LumeoEcho *>(arg)); }, echo);
    const LoopWaits before = loop_waits();
    drive_echo(state, client, static_cast<uint32>(state.range(0)));
    const LoopWaits after = loop_waits();
    // Waits that ran to their end while messages kept coming: each is a stall of the loop's tick.
    state.counters["loop_waits_timed_out"] =
        static_cast<double>((after.waits - before.waits) - (after.wakes - before.wakes));
    stop_asyn_frame();  // frees the pending receive without calling it
  }
  close(client);
  close(echo->fd);
  delete echo;
}

// ---- echo through libuv ------------------------------------------------------------------------

struct UvEcho {
  uv_loop_t loop;
  uv_tcp_t conn;
  uv_async_t stop;
  uv_write_t write;
  char buffer[kEchoBuffer];
};

void uv_echo_read(uv_stream_t *stream, ssize_t nread, const uv_buf_t *);

void uv_echo_written(uv_write_t *req, int status) {
  auto *echo = static_cast<UvEcho *>(req->data);
  if (status == 0) {
    uv_read_start(
        reinterpret_cast<uv_stream_t *>(&echo->conn),
        [](uv_handle_t *handle, size_t, uv_buf_t *buf) {
          auto *e = static_cast<UvEcho *>(handle->data);
          *buf = uv_buf_init(e->buffer, kEchoBuffer);
        },
        uv_echo_read);
  }
}

// Same shape as the engine's echo: read, stop reading, write it back, read again.
void uv_echo_read(uv_stream_t *stream, ssize_t nread, const uv_buf_t *) {
  auto *echo = static_cast<UvEcho *>(stream->data);
  if (nread <= 0) return;
  uv_read_stop(stream);
  uv_buf_t out = uv_buf_init(echo->buffer, static_cast<unsigned>(nread));
  echo->write.data = echo;
  uv_write(&echo->write, stream, &out, 1, uv_echo_written);
}

void BM_EchoLibuv(benchmark::State &state) {
  int client = -1, server = -1;
  if (!loopback_pair(&client, &server)) {
    state.SkipWithError("no loopback pair");
    return;
  }
  auto *echo = new UvEcho();
  uv_loop_init(&echo->loop);
  uv_tcp_init(&echo->loop, &echo->conn);
  uv_tcp_open(&echo->conn, server);
  echo->conn.data = echo;
  echo->stop.data = echo;
  uv_async_init(&echo->loop, &echo->stop, [](uv_async_t *a) {
    auto *e = static_cast<UvEcho *>(a->data);
    uv_close(reinterpret_cast<uv_handle_t *>(&e->conn), nullptr);
    uv_close(reinterpret_cast<uv_handle_t *>(&e->stop), nullptr);
  });
  echo->write.data = echo;
  uv_echo_written(&echo->write, 0);
  std::thread loop([echo] { uv_run(&echo->loop, UV_RUN_DEFAULT); });
  drive_echo(state, client, static_cast<uint32>(state.range(0)));
  uv_async_send(&echo->stop);
  loop.join();
  uv_loop_close(&echo->loop);
  close(client);
  delete echo;
}

// ---- echo through a bare epoll loop ------------------------------------------------------------

void epoll_echo(int fd, int stop) {
  int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  ev.data.fd = stop;
  epoll_ctl(ep, EPOLL_CTL_ADD, stop, &ev);
  std::vector<char> buffer(kEchoBuffer);
  size_t pending = 0, sent = 0;  // bytes read and not yet written back
  for (bool running = true; running;) {
    epoll_event ready[2];
    int n = epoll_wait(ep, ready, 2, -1);
    for (int i = 0; i < n; ++i) {
      if (ready[i].data.fd == stop) {
        running = false;
        continue;
      }
      if (pending == 0 && (ready[i].events & EPOLLIN) != 0) {
        ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) continue;
        pending = static_cast<size_t>(got);
        sent = 0;
      }
      while (sent < pending) {
        ssize_t w = send(fd, buffer.data() + sent, pending - sent, MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += static_cast<size_t>(w);
      }
      if (sent == pending) pending = 0;
      ev.events = pending == 0 ? EPOLLIN : EPOLLOUT;
      ev.data.fd = fd;
      epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
    }
  }
  epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
  epoll_ctl(ep, EPOLL_CTL_DEL, stop, nullptr);
  close(ep);
}

void BM_EchoEpoll(benchmark::State &state) {
  int client = -1, server = -1;
  if (!loopback_pair(&client, &server)) {
    state.SkipWithError("no loopback pair");
    return;
  }
  int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::thread loop(epoll_echo, server, stop);
  drive_echo(state, client, static_cast<uint32>(state.range(0)));
  uint64_t one = 1;
  if (write(stop, &one, sizeof(one)) != sizeof(one)) state.SkipWithError("stop failed");
  loop.join();
  close(stop);
  close(server);
  close(client);
}

BENCHMARK(BM_EchoLumeo)->Arg(kBigMessage)->Arg(kSmallMessage)->UseRealTime();
BENCHMARK(BM_EchoLibuv)->Arg(kBigMessage)->Arg(kSmallMessage)->UseRealTime();
BENCHMARK(BM_EchoEpoll)->Arg(kBigMessage)->Arg(kSmallMessage)->UseRealTime();

// ---- hand-over from another thread -------------------------------------------------------------

std::atomic<uint64_t> g_ran{0};

// Yields while it waits, so that a loop the scheduler put on this processor is not kept from the
// work the batch is timed on by a waiter that spins.
void wait_until_ran(uint64_t want) {
  while (g_ran.load(std::memory_order_acquire) != want) std::this_thread::yield();
}

// Latency: one post, then wait (spinning) until the loop has run it.
void BM_HandOverLatencyLumeo(benchmark::State &state) {
  platform_up();
  if (start_asyn_frame(nullptr, nullptr, nullptr, nullptr) != SUCCESS) {
    state.SkipWithError("loop did not start");
    return;
  }
  g_ran = 0;
  uint64_t want = 0;
  for (auto _ : state) {
    ++want;
    post_message_from_other_thread([](void *) { g_ran.fetch_add(1, std::memory_order_release); }, nullptr);
    while (g_ran.load(std::memory_order_acquire) != want) {
    }
  }
  stop_asyn_frame();
}

// Throughput: a batch of posts as fast as the poster can go (it waits while the sixteen slots are
// taken), timed until the loop has run the last. posts_per_wake: hand-overs the loop runs for each
// time a notice wakes it; posts_per_wait: for each time it waits at all.
void BM_HandOverPostsLumeo(benchmark::State &state) {
  platform_up();
  if (start_asyn_frame(nullptr, nullptr, nullptr, nullptr) != SUCCESS) {
    state.SkipWithError("loop did not start");
    return;
  }
  const uint64_t batch = static_cast<uint64_t>(state.range(0));
  g_ran = 0;
  uint64_t want = 0;
  const LoopWaits before = loop_waits();
  for (auto _ : state) {
    for (uint64_t i = 0; i < batch; ++i) {
      post_message_from_other_thread([](void *) { g_ran.fetch_add(1, std::memory_order_release); }, nullptr);
    }
    want += batch;
    wait_until_ran(want);
  }
  const LoopWaits after = loop_waits();
  const uint64 wakes = after.wakes - before.wakes;
  const uint64 waits = after.waits - before.waits;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
  state.counters["posts_per_wake"] = wakes > 0 ? static_cast<double>(want) / static_cast<double>(wakes) : 0;
  // Every wait, a notice's or a time-out's, the short naps within a burst among them.
  state.counters["posts_per_wait"] = waits > 0 ? static_cast<double>(want) / static_cast<double>(waits) : 0;
  stop_asyn_frame();
}

// libuv's way to hand work to its loop: a locked queue and uv_async_send, whose wake-ups coalesce.
struct UvPosts {
  uv_loop_t loop;
  uv_async_t wake;
  uv_async_t stop;
  std::mutex lock;
  std::deque<void (*)()> work;
  uint64_t wakes = 0;  // loop thread
};

void uv_posts_start(UvPosts *p, std::thread *runner) {
  uv_loop_init(&p->loop);
  p->wake.data = p;
  p->stop.data = p;
  uv_async_init(&p->loop, &p->wake, [](uv_async_t *a) {
    auto *posts = static_cast<UvPosts *>(a->data);
    ++posts->wakes;
    std::deque<void (*)()> taken;
    {
      std::lock_guard<std::mutex> guard(posts->lock);
      taken.swap(posts->work);
    }
    for (auto fn : taken) fn();
  });
  uv_async_init(&p->loop, &p->stop, [](uv_async_t *a) {
    auto *posts = static_cast<UvPosts *>(a->data);
    uv_close(reinterpret_cast<uv_handle_t *>(&posts->wake), nullptr);
    uv_close(reinterpret_cast<uv_handle_t *>(&posts->stop), nullptr);
  });
  *runner = std::thread([p] { uv_run(&p->loop, UV_RUN_DEFAULT); });
}

void uv_posts_stop(UvPosts *p, std::thread *runner) {
  uv_async_send(&p->stop);
  runner->join();
  uv_loop_close(&p->loop);
}

void uv_post(UvPosts *p) {
  {
    std::lock_guard<std::mutex> guard(p->lock);
    p->work.push_back([] { g_ran.fetch_add(1, std::memory_order_release); });
  }
  uv_async_send(&p->wake);
}

void BM_HandOverLatencyLibuv(benchmark::State &state) {
  auto *p = new UvPosts();
  std::thread runner;
  uv_posts_start(p, &runner);
  g_ran = 0;
  uint64_t want = 0;
  for (auto _ : state) {
    ++want;
    uv_post(p);
    while (g_ran.load(std::memory_order_acquire) != want) {
    }
  }
  uv_posts_stop(p, &runner);
  delete p;
}

void BM_HandOverPostsLibuv(benchmark::State &state) {
  auto *p = new UvPosts();
  std::thread runner;
  uv_posts_start(p, &runner);
  const uint64_t batch = static_cast<uint64_t>(state.range(0));
  g_ran = 0;
  uint64_t want = 0;
  for (auto _ : state) {
    for (uint64_t i = 0; i < batch; ++i) uv_post(p);
    want += batch;
    wait_until_ran(want);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
  uv_posts_stop(p, &runner);
  state.counters["posts_per_wake"] = p->wakes > 0 ? static_cast<double>(want) / static_cast<double>(p->wakes) : 0;
  delete p;
}

BENCHMARK(BM_HandOverLatencyLumeo)->UseRealTime();
BENCHMARK(BM_HandOverLatencyLibuv)->UseRealTime();
BENCHMARK(BM_HandOverPostsLumeo)->Arg(1000)->UseRealTime();
BENCHMARK(BM_HandOverPostsLibuv)->Arg(1000)->UseRealTime();

// ---- 100,000 timers ----------------------------------------------------------------------------

constexpr int kTimers = 100000;
constexpr int32 kLongestTimeout = 60000;

int32 timeout_of(int i) { return 10 + static_cast<int32>((static_cast<uint32>(i) * 7919u) % kLongestTimeout); }

struct WheelItem {
  uint32 id;
  int16 slot;
};

int32 same_item(void *a, void *b) {
  return static_cast<WheelItem *>(a)->id == static_cast<WheelItem *>(b)->id ? 0 : 1;
}

uintptr_t item_key(void *item) { return static_cast<WheelItem *>(item)->id; }

// Advances the virtual clock tick by tick until every timer has come due; gives the count fired.
size_t wheel_fire_all() {
  LIST due;
  list_init(&due);
  size_t fired = 0;
  for (int32 t = 0; t <= kLongestTimeout + 2 * TIMER_TICK_MS; t += TIMER_TICK_MS) {
    sd_clock_advance(TIMER_TICK_MS);
    refresh_timer();
    pop_all_expire_timer(&due);
    fired += list_size(&due);
    list_clear(&due);
  }
  return fired;
}

// mode 0: arm and fire every timer; 1: arm, then cancel each in its known slot; 2: arm, then
// cancel each by id over the whole wheel, as the loop's cancel-by-id does (range(0) timers).
void BM_TimersWheel(benchmark::State &state) {
  platform_up();
  const int mode = static_cast<int>(state.range(1));
  const int count = static_cast<int>(state.range(0));
  std::vector<WheelItem> items(static_cast<size_t>(count));
  sd_clock_set_virtual(1000000);
  for (auto _ : state) {
    init_timer();
    set_timer_key(item_key);
    for (int i = 0; i < count; ++i) {
      items[i].id = static_cast<uint32>(i);
      put_into_timer(timeout_of(i), &items[i], &items[i].slot);
    }
    size_t done = 0;
    if (mode == 0) {
      done = wheel_fire_all();
    } else {
      for (int i = 0; i < count; ++i) {
        // by id: a request carrying the id, as the loop's cancel posts one
        WheelItem request{items[i].id, 0};
        void *found = nullptr;
        erase_from_timer(mode == 1 ? &items[i] : &request, same_item,
                         mode == 1 ? int32{items[i].slot} : int32{TIMER_SLOT_ANY}, &found);
        done += found != nullptr;
      }
    }
    if (done != static_cast<size_t>(count)) state.SkipWithError("timers lost");
    uninit_timer();
  }
  sd_clock_use_real();
  state.SetItemsProcessed(state.iterations() * count);
}

// The usual heap: due times in a priority queue, cancellation by marking (the heap has no erase),
// marked entries dropped when they reach the top.
void BM_TimersHeap(benchmark::State &state) {
  const int mode = static_cast<int>(state.range(1));
  const int count = static_cast<int>(state.range(0));
  using Entry = std::pair<uint64_t, uint32>;  // due, id
  for (auto _ : state) {
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    std::vector<uint8_t> cancelled(static_cast<size_t>(count), 0);
    uint64_t now = 1000000;
    for (int i = 0; i < count; ++i) heap.emplace(now + static_cast<uint64_t>(timeout_of(i)), static_cast<uint32>(i));
    size_t done = 0;
    if (mode == 0) {
      for (int32 t = 0; t <= kLongestTimeout + 2 * TIMER_TICK_MS; t += TIMER_TICK_MS) {
        now += TIMER_TICK_MS;
        while (!heap.empty() && heap.top().first <= now) {
          if (!cancelled[heap.top().second]) ++done;
          heap.pop();
        }
      }
    } else {
      for (int i = 0; i < count; ++i) {
        cancelled[static_cast<size_t>(i)] = 1;
        ++done;
      }
      while (!heap.empty()) heap.pop();  // the marked entries still cost their pops
    }
    if (done != static_cast<size_t>(count)) state.SkipWithError("timers lost");
    benchmark::DoNotOptimize(heap);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_TimersWheel)->ArgNames({"timers", "mode"})->Args({kTimers, 0})->Args({kTimers, 1})->Args({10000, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimersHeap)->ArgNames({"timers", "mode"})->Args({kTimers, 0})->Args({kTimers, 1})->Args({10000, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
