// Rounds of one timed job with the wall and CPU seconds each took, as counters: CPU of this
// process (RUSAGE_SELF) or of the commands it ran (RUSAGE_CHILDREN).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

#include "bench_figures.h"

// ready: false skips the benchmark; round() gives an error text, or null when it went well.
template <class Round>
void timed_rounds(benchmark::State &state, bool ready, int who, Round round) {
  if (!ready) return state.SkipWithError("no nginx or task manager");
  for (auto _ : state) {
    const double cpu0 = bench_figures::cpu_seconds(who);
    const auto t0 = std::chrono::steady_clock::now();
    if (const char *error = round()) return state.SkipWithError(error);
    state.counters["cpu_s"] = bench_figures::cpu_seconds(who) - cpu0;
    state.counters["wall_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
}
