// Range lists beside boost::icl::interval_set: a sorted run of adds that pass the previous node as
// the hint (the engine's sequential updates), and random adds and deletes over a 1M-unit file.
#include <benchmark/benchmark.h>

#include <boost/icl/interval_set.hpp>
#include <random>
#include <vector>

#include "platform/mem/mempool.h"
#include "platform/mem/sd_range.h"
#include "platform/files/settings.h"

namespace {

using IntervalSet = boost::icl::interval_set<uint32>;
using Interval = boost::icl::discrete_interval<uint32>;

// Sets up what the range lists need, in this order: memory pools, settings, then the range module.
struct Module {
  Module() {
    default_mpool_init();
    settings_initialize();
    init_range_module();
  }
};

// The function-local static runs the setup on the first call only; later calls cost a check. The
// benchmarks of our lists call it ahead of their timed loops.
void ensure_module() { static Module m; }

void BM_sorted_adds_ours(benchmark::State &state) {
  ensure_module();
  const uint32 n = uint32(state.range(0));
  for (auto _ : state) {
    RANGE_LIST list;
    range_list_init(&list);
    RANGE_LIST_NODE *hint = nullptr;
    for (uint32 k = 0; k < n; ++k) {
      // Each range covers two units and leaves the third free, so neighbours never touch: k = 0
      // takes units 0 and 1, k = 1 takes 3 and 4.
      RANGE r = {k * 3, 2};
      range_list_add_range(&list, &r, hint, &hint);
    }
    benchmark::DoNotOptimize(list._node_size);
    // Clearing is timed, as is the set's destructor in the icl benchmark.
    range_list_clear(&list);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void BM_sorted_adds_icl(benchmark::State &state) {
  const uint32 n = uint32(state.range(0));
  for (auto _ : state) {
    IntervalSet set;
    auto hint = set.end();
    for (uint32 k = 0; k < n; ++k) hint = set.add(hint, Interval::right_open(k * 3, k * 3 + 2));
    // Counts the intervals held; size() would give the number of units covered.
    benchmark::DoNotOptimize(set.iterative_size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

std::vector<std::pair<uint32, uint32>> random_ops(size_t count) {
  // The fixed seed gives both benchmarks the same operations. Lengths run from 1 to 64, so the
  // furthest possible end is 999999 + 64 = 1000063.
  std::mt19937 rng(1108);
  std::vector<std::pair<uint32, uint32>> ops;
  for (size_t k = 0; k < count; ++k) ops.emplace_back(rng() % 1000000, 1 + rng() % 64);
  return ops;
}

void BM_random_add_delete_ours(benchmark::State &state) {
  ensure_module();
  auto ops = random_ops(size_t(state.range(0)));
  for (auto _ : state) {
    RANGE_LIST list;
    range_list_init(&list);
    for (size_t k = 0; k < ops.size(); ++k) {
      RANGE r = {ops[k].first, ops[k].second};
      // Two adds, then a delete: 1000 operations hold 667 adds and 333 deletes. The icl loop must
      // keep the same pattern to stay comparable.
      if (k % 3 == 2) range_list_delete_range(&list, &r, nullptr, nullptr);
      else range_list_add_range(&list, &r, nullptr, nullptr);
    }
    benchmark::DoNotOptimize(list._node_size);
    range_list_clear(&list);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ops.size()));
}

void BM_random_add_delete_icl(benchmark::State &state) {
  auto ops = random_ops(size_t(state.range(0)));
  for (auto _ : state) {
    IntervalSet set;
    for (size_t k = 0; k < ops.size(); ++k) {
      auto iv = Interval::right_open(ops[k].first, ops[k].first + ops[k].second);
      if (k % 3 == 2) set -= iv;
      else set += iv;
    }
    benchmark::DoNotOptimize(set.iterative_size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ops.size()));
}

BENCHMARK(BM_sorted_adds_ours)->Arg(1000)->Arg(100000);
BENCHMARK(BM_sorted_adds_icl)->Arg(1000)->Arg(100000);
BENCHMARK(BM_random_add_delete_ours)->Arg(1000)->Arg(10000);
BENCHMARK(BM_random_add_delete_icl)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
