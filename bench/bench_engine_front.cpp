// The engine's blocking call beside a bare mutex and condition variable ping-pong and libuv's
// uv_async_send answered through a semaphore; board reads under refresh beside a mutex-guarded
// 84-byte copy; and the soak of engine starts and stops with the product module list.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <semaphore.h>
#include <uv.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "cond_server.h"
#include "engine/ec_interface.h"
#include "engine/engine_links.h"
#include "engine/task/task_manager.h"
#include "platform/loop/asyn_frame.h"
#include "platform/sd_errcode.h"

namespace {

// A task with the head the task manager reads; every refresh writes one counter into it.
struct BenchTask {
  P2SP_TASK head;
  P2SP_TASK_INFO info;
};
BenchTask g_task;
uint32 g_counter = 0;

int32 bench_create(EC_CALL_BLOCK *, P2SP_TASK **task) {
  memset(&g_task, 0, sizeof(g_task));
  *task = &g_task.head;
  return SUCCESS;
}
int32 bench_start(P2SP_TASK *task) {
  task->_task_status = EC_TASK_RUNNING;
  return SUCCESS;
}
int32 bench_stop(P2SP_TASK *task) {
  task->_task_status = EC_TASK_STOPPED;
  return SUCCESS;
}
int32 bench_update(P2SP_TASK *) {
  ++g_counter;
  g_task.info._speed = g_task.info._percent = g_counter;
  return SUCCESS;
}
P2SP_TASK_INFO *bench_info(P2SP_TASK *) { return &g_task.info; }

uint32 g_task_id = 0;

void start_engine() {
  static bool started = [] {
    g_engine_links.pt_create_new_task_by_url = bench_create;
    g_engine_links.pt_start_task = bench_start;
    g_engine_links.pt_stop_task = bench_stop;
    g_engine_links.pt_update_task_info = bench_update;
    g_engine_links.pt_task_info = bench_info;
    if (ec_init(nullptr) != SUCCESS) return false;
    if (ec_create_new_task_by_url("http://127.0.0.1/a", 18, nullptr, 0, nullptr, 0, "/tmp/", 5, "a", 1,
                                  &g_task_id) != SUCCESS) {
      return false;
    }
    return ec_start_task(g_task_id) == SUCCESS;
  }();
  if (!started) abort();
}

void BM_ec_blocking_call(benchmark::State &state) {
  start_engine();
  uint32 ids[4];
  for (auto _ : state) {
    uint32 count = 4;
    if (ec_get_all_task_id(&count, ids) != SUCCESS) abort();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ec_blocking_call)->UseRealTime()->Threads(1)->Threads(8);

void BM_mutex_condvar_round_trip(benchmark::State &state) {
  static bench_peers::CondServer *server = new bench_peers::CondServer();
  for (auto _ : state) server->call();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_mutex_condvar_round_trip)->UseRealTime()->Threads(1)->Threads(8);

// libuv's hand-over: uv_async_send wakes the loop thread, which answers on a semaphore.
struct UvServer {
  uv_loop_t loop;
  uv_async_t async;
  sem_t answer;
  std::mutex callers;
  std::thread thread;
  UvServer() {
    uv_loop_init(&loop);
    sem_init(&answer, 0, 0);
    async.data = this;
    uv_async_init(&loop, &async, [](uv_async_t *a) { sem_post(&static_cast<UvServer *>(a->data)->answer); });
    thread = std::thread([this] { uv_run(&loop, UV_RUN_DEFAULT); });
    thread.detach();
  }
  void call() {
    std::lock_guard<std::mutex> one(callers);
    uv_async_send(&async);
    while (sem_wait(&answer) != 0) {
    }
  }
};

void BM_uv_async_send_round_trip(benchmark::State &state) {
  static UvServer *server = new UvServer();
  for (auto _ : state) server->call();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_uv_async_send_round_trip)->UseRealTime()->Threads(1)->Threads(8);

// Board reads while the engine thread refreshes the board as fast as it can.
void BM_ec_get_task_info_under_refresh(benchmark::State &state) {
  start_engine();
  std::atomic<bool> stop{false};
  std::thread driver([&] {
    while (!stop.load()) {
      post_message_from_other_thread([](void *) { tm_update_task_info(); }, nullptr);
    }
  });
  EC_TASK_INFO info;
  for (auto _ : state) benchmark::DoNotOptimize(ec_get_task_info(g_task_id, &info));
  stop = true;
  driver.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ec_get_task_info_under_refresh)->UseRealTime();

void BM_mutex_guarded_copy_under_refresh(benchmark::State &state) {
  std::mutex lock;
  EC_TASK_INFO board{};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    uint32 c = 0;
    while (!stop.load()) {
      std::lock_guard<std::mutex> guard(lock);
      for (uint32 &w : board._words) w = c;
      ++c;
    }
  });
  EC_TASK_INFO copy;
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(lock);
    copy = board;
    benchmark::DoNotOptimize(copy);
  }
  stop = true;
  writer.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_mutex_guarded_copy_under_refresh)->UseRealTime();

// Start and stop with the product module list (the links' stand-ins behind the later modules);
// runs last, after the engine of the benchmarks above has gone down.
int thread_count() {
  int n = 0;
  if (DIR *dir = opendir("/proc/self/task")) {
    while (dirent *e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// The long soak of start and stop: 200 cycles, and the threads left behind by them (0 expected).
void BM_ec_init_uninit_cycle(benchmark::State &state) {
  ec_uninit();
  engine_links_reset();
  const int before = thread_count();
  for (auto _ : state) {
    if (ec_init(nullptr) != SUCCESS) abort();
    if (ec_uninit() != SUCCESS) abort();
  }
  state.counters["threads_left"] = thread_count() - before;
}
BENCHMARK(BM_ec_init_uninit_cycle)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
