// The task's side of an HTTP pipe for benchmarks: 16 KB buffers recycled from a free list, every
// put counted; with CPU time and the figures each HTTP benchmark reports.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "engine/data_pipe.h"

namespace bench_http {

using Clock = std::chrono::steady_clock;

double cpu_seconds(int who) {
  rusage ru = {};
  getrusage(who, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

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

}  // namespace bench_http
