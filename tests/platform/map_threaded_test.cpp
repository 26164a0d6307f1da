// Maps with different key comparators driven from several threads at once: each map must keep
// its own order although all maps share one comparator slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <latch>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/sd_errcode.h"
#include "platform/mem/sd_map.h"

namespace {

intptr_t as_int(const void *d) { return reinterpret_cast<intptr_t>(d); }

int32 ascending(void *a, void *b) {
  intptr_t x = as_int(a), y = as_int(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}
int32 descending(void *a, void *b) { return ascending(b, a); }
// Orders by the last decimal digit first, so it disagrees with plain order on most pairs.
int32 last_digit_first(void *a, void *b) {
  intptr_t x = as_int(a), y = as_int(b);
  if (x % 10 != y % 10) return x % 10 < y % 10 ? -1 : 1;
  return ascending(a, b);
}
int32 text_order(void *a, void *b) {
  int c = strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

struct Flavour {
  const char *name;
  data_comparator comp;
  bool text;
};

const Flavour kFlavours[] = {{"ascending", ascending, false},
                             {"descending", descending, false},
                             {"last digit", last_digit_first, false},
                             {"text", text_order, true}};

// The key pointers of one worker: integers carried in the pointer, or stable C strings.
struct Keys {
  std::vector<std::string> texts;
  bool text = false;
  void *key(int k) { return text ? static_cast<void *>(texts[k].data()) : reinterpret_cast<void *>(intptr_t(k)); }
};

struct Less {
  data_comparator comp;
  bool operator()(void *a, void *b) const { return comp(a, b) < 0; }
};

// Runs random operations on a private map mirrored by a std::map under the same order; returns
// the first disagreement, or an empty text.
std::string work(const Flavour &f, uint32 seed, int ops, std::latch *start) {
  Keys keys;
  keys.text = f.text;
  const int range = 400;
  for (int k = 0; k <= range; ++k) {
    std::string key = "k";
    key += std::to_string(k * 7919 % 1000);
    keys.texts.push_back(key);
  }
  MAP map;
  map_init(&map, f.comp);
  std::map<void *, intptr_t, Less> ref(Less{f.comp});
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(1, range), op(0, 3);
  start->arrive_and_wait();
  std::string fault;
  for (int i = 0; i < ops && fault.empty(); ++i) {
    void *k = keys.key(pick(rng));
    intptr_t v = i + 1;
    switch (op(rng)) {
      case 0:
      case 1: {
        PAIR pair = {k, reinterpret_cast<void *>(v)};
        int32 want = ref.emplace(k, v).second ? SUCCESS : MAP_DUPLICATE_KEY;
        if (map_insert_node(&map, &pair) != want) fault = "insert status";
        break;
      }
      case 2: {
        int32 want = ref.erase(k) ? SUCCESS : MAP_KEY_NOT_FOUND;
        if (map_erase_node(&map, k) != want) fault = "erase status";
        break;
      }
      default: {
        void *value = nullptr;
        auto it = ref.find(k);
        if (map_find_node(&map, k, &value) != SUCCESS ||
            as_int(value) != (it == ref.end() ? 0 : it->second))
          fault = "find result";
      }
    }
    if (fault.empty() && map_size(&map) != ref.size()) fault = "size";
  }
  auto it = ref.begin();
  for (MAP_NODE *n = MAP_BEGIN(map); fault.empty() && n != MAP_END(map); n = successor(&map._inner_set, n), ++it) {
    if (it == ref.end() || MAP_KEY(n) != it->first || as_int(MAP_VALUE(n)) != it->second) fault = "order";
  }
  if (fault.empty() && it != ref.end()) fault = "missing entries";
  map_clear(&map);
  return fault.empty() ? fault : std::string(f.name) + ": " + fault;
}

TEST(MapThreaded, MapsWithOwnComparatorsStayCorrectAcrossThreads) {
  const int per_flavour = 2, ops = 20000;
  const int n = int(std::size(kFlavours)) * per_flavour;
  std::latch start(n);
  std::vector<std::string> faults(n);
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t)
    threads.emplace_back([&, t] { faults[t] = work(kFlavours[t % std::size(kFlavours)], 100 + t, ops, &start); });
  for (std::thread &th : threads) th.join();
  for (const std::string &f : faults) EXPECT_EQ("", f);
}

}  // namespace
