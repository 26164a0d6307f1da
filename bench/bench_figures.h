// What every benchmark program reads the same way: CPU seconds of this process or of its children,
// and whole-number settings from the environment.
#pragma once

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

namespace bench_figures {

inline int env_int(const char *name, int fallback) {
  const char *v = getenv(name);
  return v != nullptr && *v != '\0' ? atoi(v) : fallback;
}

// who: RUSAGE_SELF or RUSAGE_CHILDREN.
inline double cpu_seconds(int who) {
  rusage ru = {};
  getrusage(who, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// One transfer timed by hand: its rate and its CPU cost per gigabyte.
inline void report_transfer(benchmark::State &state, double seconds, double cpu, uint64_t bytes) {
  state.SetIterationTime(seconds);
  state.counters["MB/s"] = double(bytes) / 1e6 / seconds;
  state.counters["cpu_s_per_GB"] = cpu / (double(bytes) / 1e9);
}

}  // namespace bench_figures
