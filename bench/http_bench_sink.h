// The task's side of an HTTP pipe for benchmarks: 16 KB buffers recycled from a free list, every
// put counted; with CPU time and the figures each HTTP benchmark reports.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "sparse_nginx.h"
#include "engine/data_pipe.h"
#include "platform/net/net_facts.h"
#include "platform/mem/sd_range.h"
#include "platform/files/settings.h"
#include "support/loop_runner.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/transfer_modules.h"
#include "transfer/http/http_data_pipe.h"
#include "transfer/http/http_resource.h"
#include "transfer/socket/socket_proxy.h"

namespace bench_http {

using Clock = std::chrono::steady_clock;

using bench_figures::cpu_seconds;

// The task's side: 16 KB buffers recycled from a free list, every put counted.
struct Sink {
  PIPE_INTERFACE pi{};
  PIPE_FUNCTION_TABLE table{};
  std::vector<char *> free_list;
  std::atomic<uint64> got{0};
  std::atomic<int> done{0};
  uint64 size = 0;  // loop thread
  static inline Sink *self = nullptr;

  static int32 get_buffer(DATA_PIPE *, char **buffer, uint32 *length) {
    const uint32 units = (*length + 16383) / 16384;
    *length = units * 16384;
    if (*length == 16384 && !self->free_list.empty()) {
      *buffer = self->free_list.back();
      self->free_list.pop_back();
    } else {
      *buffer = new char[*length];
    }
    return 0;
  }
  static void give_back(char *b, uint32 length) {
    if (length == 16384) {
      self->free_list.push_back(b);
    } else {
      delete[] b;
    }
  }
  static int32 free_buffer(DATA_PIPE *, char **buffer, uint32 length) {
    give_back(*buffer, length);
    *buffer = nullptr;
    return 0;
  }
  static int32 put(DATA_PIPE *, const RANGE *, char **buffer, uint32 data_length, uint32 buffer_length, RESOURCE *) {
    self->got += data_length;
    give_back(*buffer, buffer_length);
    *buffer = nullptr;
    return 0;
  }
  static int32 finish(DATA_PIPE *) {
    self->done.fetch_add(1);
    return 0;
  }
  static int32 set_size(DATA_PIPE *, uint64 size) {
    self->size = size;
    return 0;
  }
  static uint64 get_size(DATA_PIPE *) { return self->size; }
  static int32 type(DATA_PIPE *) { return 1; }
  Sink() {
    self = this;
    table._get_data_buffer = get_buffer;
    table._free_data_buffer = free_buffer;
    table._put_data = put;
    table._notify_dispatch_data_finish = finish;
    table._set_file_size = set_size;
    table._get_file_size = get_size;
    table._get_file_type = type;
    pi_init_pipe_interface(&pi, PIPE_INTERFACE_TASK, 0, 0, &table);
  }
  ~Sink() {
    for (char *b : free_list) delete[] b;
  }
};

void report(benchmark::State &state, double secs, double cpu, uint64 bytes, bool ok) {
  state.SetIterationTime(secs);
  state.counters["MBps"] = double(bytes) / double(1 << 20) / secs;
  state.counters["cpu_s_per_GB"] = cpu / (double(bytes) / double(1ull << 30));
  state.counters["ok"] = ok ? 1 : 0;
}

// One fetch of url through a fresh pipe and sink, until the sink has the whole body or the pipe
// fails or reaches stop_state; the figures reported against `size`.
inline void fetch_through_pipe(benchmark::State &state, lumeo_test::LoopRunner *loop, const std::string &url,
                               uint64 size, int32 stop_state) {
  Sink sink;
  HTTP_RESOURCE *res = nullptr;
  DATA_PIPE *pipe = nullptr;
  const double cpu0 = cpu_seconds(RUSAGE_SELF);
  const Clock::time_point t0 = Clock::now();
  loop->run([&] {
    http_resource_create(url.data(), uint32(url.size()), nullptr, 0, TRUE, &res);
    http_pipe_create(nullptr, &res->_base, &pipe);
    dp_set_pipe_interface(pipe, &sink.pi);
    http_pipe_open(pipe);
  });
  while (sink.done.load() == 0) {
    int32 s = 0;
    loop->run([&] { s = http_pipe_get_state(pipe); });
    if (s == HTTP_PIPE_STATE_FAILED || s == stop_state) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  report(state, secs, cpu_seconds(RUSAGE_SELF) - cpu0, sink.got.load(), sink.got.load() == size);
  loop->run([&] { http_pipe_close(pipe); });
  for (int i = 0; i < 20; ++i) loop->run([] {});
  loop->run([&] { http_resource_destroy(&res); });
}

// nginx serving one sparse file of LUMEO_BENCH_BIG_MB (default 1024) and a loop with the HTTP pipe
// module started, shared by the benchmarks of one program.
struct World : SparseNginx {
  std::unique_ptr<lumeo_test::LoopRunner> loop;
  World() : SparseNginx(1024) {
    sd_set_net_type(NET_TYPE_WIFI);
    loop = std::make_unique<lumeo_test::LoopRunner>();
    loop->run([] { lumeo_test::start_transfer_modules("http_pipe"); });
  }
  ~World() {
    loop->run([] { lumeo_test::stop_transfer_modules("http_pipe"); });
  }
};

inline World &world() {
  static World w;
  return w;
}

}  // namespace bench_http
