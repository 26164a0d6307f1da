// map_insert / map_find on int keys against std::map, at 1k and 100k entries. The pool and the
// node slabs are set up as at platform start; past the slabs, nodes come from the pool and heap.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "platform/mem/mempool.h"
#include "platform/mem/sd_map.h"

namespace {

int32 int_compare(void *a, void *b) {
  intptr_t x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void *as_data(intptr_t v) { return reinterpret_cast<void *>(v); }

std::vector<intptr_t> shuffled_keys(int64_t n) {
  std::vector<intptr_t> keys(n);
  std::iota(keys.begin(), keys.end(), 1);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  return keys;
}

struct PlatformStart {
  PlatformStart() {
    default_mpool_init();
    set_alloctor_init();
    map_alloctor_init();
  }
};
const PlatformStart g_start;

// Inserting n shuffled keys into an empty map, then clearing it (clearing is counted for both).
void BM_map_insert(benchmark::State &state) {
  std::vector<intptr_t> keys = shuffled_keys(state.range(0));
  MAP map;
  map_init(&map, int_compare);
  for (auto _ : state) {
    for (intptr_t k : keys) {
      PAIR pair = {as_data(k), as_data(k)};
      map_insert_node(&map, &pair);
    }
    map_clear(&map);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_std_map_insert(benchmark::State &state) {
  std::vector<intptr_t> keys = shuffled_keys(state.range(0));
  std::map<intptr_t, intptr_t> map;
  for (auto _ : state) {
    for (intptr_t k : keys) map.emplace(k, k);
    map.clear();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Looking up every key of a full map, in shuffled order.
void BM_map_find(benchmark::State &state) {
  std::vector<intptr_t> keys = shuffled_keys(state.range(0));
  MAP map;
  map_init(&map, int_compare);
  for (intptr_t k : keys) {
    PAIR pair = {as_data(k), as_data(k)};
    map_insert_node(&map, &pair);
  }
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  for (auto _ : state) {
    for (intptr_t k : keys) {
      void *value = nullptr;
      map_find_node(&map, as_data(k), &value);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  map_clear(&map);
}

void BM_std_map_find(benchmark::State &state) {
  std::vector<intptr_t> keys = shuffled_keys(state.range(0));
  std::map<intptr_t, intptr_t> map;
  for (intptr_t k : keys) map.emplace(k, k);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  for (auto _ : state) {
    for (intptr_t k : keys) {
      auto it = map.find(k);
      benchmark::DoNotOptimize(it);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_map_insert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_std_map_insert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_map_find)->Arg(1000)->Arg(100000);
BENCHMARK(BM_std_map_find)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
