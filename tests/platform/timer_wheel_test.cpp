// The timer wheel on the virtual clock: the due-time rules as a table of scripted cases, and a
// long random run against a plain sorted multimap of due ticks across the 32-bit clock wrap, which
// also checks how long a loop may sleep.
#include "platform/loop/timer_wheel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "platform/sd_errcode.h"
#include "support/case_name.h"
#include "support/virtual_clock.h"

namespace {

struct Item {
  uint32 id;
  int16 slot;
};

int32 same_id(void *a, void *b) {
  return static_cast<Item *>(a)->id == static_cast<Item *>(b)->id ? 0 : 1;
}

std::vector<uint32> pass_ids() {
  LIST out;
  list_init(&out);
  EXPECT_EQ(SUCCESS, refresh_timer());
  EXPECT_EQ(SUCCESS, pop_all_expire_timer(&out));
  std::vector<uint32> ids;
  void *data = nullptr;
  while (list_size(&out) > 0 && list_pop(&out, &data) == SUCCESS) ids.push_back(static_cast<Item *>(data)->id);
  return ids;
}

// Put: item `id` with `value` ms. Pass: the clock moves by `value` ms (to `value` for Set), then
// one refresh and expiry pass must give `due`, in order. Erase: item `id` taken out of its slot.
enum class Op { Put, Pass, Set, Erase };

struct Step {
  Op op;
  uint32 id;
  int64 value;
  std::vector<uint32> due;
};

struct WheelCase {
  const char *name;
  uint32 start_ms;
  std::vector<Step> steps;
  int16 first_slot;  // the slot the first put must report, or -3 to skip the check
};

class TimerWheelCases : public ::testing::TestWithParam<WheelCase> {};

TEST_P(TimerWheelCases, DueAtTheRightPass) {
  const WheelCase &c = GetParam();
  lumeo_test::VirtualClock clock(c.start_ms);
  ASSERT_EQ(SUCCESS, init_timer());
  std::map<uint32, std::unique_ptr<Item>> items;
  bool first = true;
  for (const Step &s : c.steps) {
    switch (s.op) {
      case Op::Put: {
        auto item = std::make_unique<Item>(Item{s.id, 0});
        ASSERT_EQ(SUCCESS, put_into_timer(static_cast<int32>(s.value), item.get(), &item->slot));
        if (first && c.first_slot != -3) {
          EXPECT_EQ(c.first_slot, item->slot);
        }
        first = false;
        items[s.id] = std::move(item);
        break;
      }
      case Op::Set:
      case Op::Pass:
        if (s.op == Op::Set) {
          clock.set(static_cast<uint32>(s.value));
        } else {
          clock.advance(static_cast<uint32>(s.value));
        }
        EXPECT_EQ(s.due, pass_ids()) << "at " << get_current_timestamp();
        break;
      case Op::Erase: {
        Item *item = items[s.id].get();
        void *found = nullptr;
        ASSERT_EQ(SUCCESS, erase_from_timer(item, same_id, item->slot, &found));
        EXPECT_EQ(item, found);
        break;
      }
    }
  }
  ASSERT_EQ(SUCCESS, uninit_timer());
}

const WheelCase kWheelCases[] = {
    {"5 ms before the next boundary is due at the very next pass", 1000000,
     {{Op::Put, 1, 5, {}}, {Op::Pass, 0, 0, {1}}}, 0},
    {"10 ms at a clock ending in 9 is due 1 ms later", 1000009,
     {{Op::Put, 1, 10, {}}, {Op::Pass, 0, 0, {}}, {Op::Pass, 0, 1, {1}}}, 1},
    {"1000 ms shares the slot of 0 ms one revolution later", 1000000,
     {{Op::Put, 1, 1000, {}},
      {Op::Put, 2, 0, {}},
      {Op::Pass, 0, 0, {2}},
      {Op::Pass, 0, 990, {}},
      {Op::Pass, 0, 10, {1}}},
     0},
    {"equal due ticks share a node and keep their order", 1000000,
     {{Op::Put, 1, 30, {}},
      {Op::Put, 2, 20, {}},
      {Op::Put, 3, 35, {}},
      {Op::Put, 4, 39, {}},
      {Op::Pass, 0, 20, {2}},
      {Op::Pass, 0, 10, {1, 3, 4}}},
     3},
    {"taking out a node's only message keeps the later due times", 1000000,
     {{Op::Put, 1, 1000, {}},
      {Op::Put, 2, 2000, {}},
      {Op::Put, 3, 3000, {}},
      {Op::Erase, 1, 0, {}},
      {Op::Pass, 0, 990, {}},
      {Op::Pass, 0, 10, {}},
      {Op::Pass, 0, 990, {}},
      {Op::Pass, 0, 10, {2}},
      {Op::Pass, 0, 990, {}},
      {Op::Pass, 0, 10, {3}}},
     0},
    {"a clock that goes back adds no ticks until it passes its old value", 1000000,
     {{Op::Put, 1, 50, {}},
      {Op::Set, 0, 990000, {}},
      {Op::Set, 0, 1000040, {}},
      {Op::Pass, 0, 10, {1}}},
     5},
    {"a 2.5 s stall releases all that is due; later nodes keep their place", 1000000,
     {{Op::Put, 1, 100, {}},
      {Op::Put, 2, 1000, {}},
      {Op::Put, 3, 2490, {}},
      {Op::Put, 4, 2510, {}},
      {Op::Put, 5, 3500, {}},
      {Op::Put, 6, 2500, {}},
      {Op::Pass, 0, 2500, {2, 1, 3}},
      // due exactly at a pass of 100 ticks or more: left at count 0 for the next pass
      {Op::Pass, 0, 0, {6}},
      {Op::Pass, 0, 10, {4}},
      {Op::Pass, 0, 980, {}},
      {Op::Pass, 0, 10, {5}}},
     10},
    {"the clock wraps past 32 bits", 0xFFFFFFF6u,
     {{Op::Put, 1, 25, {}}, {Op::Pass, 0, 10, {}}, {Op::Pass, 0, 10, {}}, {Op::Pass, 0, 10, {1}}},
     3},
};

INSTANTIATE_TEST_SUITE_P(Table, TimerWheelCases, ::testing::ValuesIn(kWheelCases),
                         [](const auto &info) { return case_name(info.param.name); });

TEST(TimerWheel, EraseFindsTimedAndUntimedAndRefusesBadSlots) {
  lumeo_test::VirtualClock clock;
  ASSERT_EQ(SUCCESS, init_timer());
  Item timed{1, 0}, untimed{2, 0}, absent{3, 0};
  ASSERT_EQ(SUCCESS, put_into_timer(70, &timed, &timed.slot));
  ASSERT_EQ(SUCCESS, put_into_timer(-1, &untimed, &untimed.slot));
  EXPECT_EQ(-1, untimed.slot);

  void *found = &absent;
  EXPECT_EQ(TIMER_BAD_SLOT, erase_from_timer(&timed, same_id, 150, &found));
  EXPECT_EQ(TIMER_BAD_SLOT, erase_from_timer(&timed, same_id, -3, &found));
  EXPECT_EQ(SUCCESS, erase_from_timer(&absent, same_id, TIMER_SLOT_ANY, &found));
  EXPECT_EQ(nullptr, found);
  EXPECT_EQ(SUCCESS, erase_from_timer(&untimed, same_id, TIMER_SLOT_ANY, &found));
  EXPECT_EQ(&untimed, found);
  EXPECT_EQ(SUCCESS, erase_from_timer(&timed, same_id, TIMER_SLOT_ANY, &found));
  EXPECT_EQ(&timed, found);
  clock.advance(5000);
  EXPECT_TRUE(pass_ids().empty());
  ASSERT_EQ(SUCCESS, uninit_timer());
}

// The reference keeps absolute due ticks in a multimap; the wheel must give the same messages at
// every pass (in due order while the pass covers less than one revolution).
TEST(TimerWheel, AgreesWithASortedMultimapAcrossTheClockWrap) {
  std::mt19937 rng(20240611);
  const uint32 start = 0xFFFFFFFFu - 40000;
  lumeo_test::VirtualClock clock(start);
  ASSERT_EQ(SUCCESS, init_timer());

  uint32 ref_clock = start, ref_pending = 0;
  uint64 ref_base = 0;
  std::multimap<uint64, Item *> ref;  // due tick -> item, insertion order kept within a tick
  std::vector<Item *> untimed;
  std::vector<std::unique_ptr<Item>> items;
  uint32 now = start;

  auto ref_refresh = [&] {
    uint32 delta = now - ref_clock;
    if (static_cast<int32>(delta) < 0) return;
    ref_pending += (delta + ref_clock % 10) / 10;
    ref_clock = now;
  };

  for (int round = 0; round < 20000; ++round) {
    int op = static_cast<int>(rng() % 100);
    if (op < 45) {
      auto item = std::make_unique<Item>(Item{static_cast<uint32>(items.size() + 1), 0});
      int32 timeout = -1;
      if (rng() % 20 != 0) timeout = static_cast<int32>(rng() % (rng() % 4 == 0 ? 5000 : 300));
      ASSERT_EQ(SUCCESS, put_into_timer(timeout, item.get(), &item->slot));
      if (timeout == -1) {
        untimed.push_back(item.get());
      } else {
        uint64 due = ref_base + ref_pending + (static_cast<uint32>(timeout) + ref_clock % 10) / 10;
        ASSERT_EQ(static_cast<int16>(due % 100), item->slot) << "round " << round;
        ref.emplace(due, item.get());
      }
      items.push_back(std::move(item));
    } else if (op < 55 && (!ref.empty() || !untimed.empty())) {
      Item *victim = nullptr;
      if (!ref.empty() && (untimed.empty() || rng() % 4 != 0)) {
        auto it = ref.begin();
        std::advance(it, rng() % ref.size());
        victim = it->second;
        ref.erase(it);
      } else {
        size_t at = rng() % untimed.size();
        victim = untimed[at];
        untimed.erase(untimed.begin() + static_cast<long>(at));
      }
      void *found = nullptr;
      int32 slot = rng() % 3 == 0 ? static_cast<int32>(TIMER_SLOT_ANY) : victim->slot;
      ASSERT_EQ(SUCCESS, erase_from_timer(victim, same_id, slot, &found));
      ASSERT_EQ(victim, found) << "round " << round;
    } else if (op < 60) {
      // sometimes a stall of seconds, sometimes a step back, mostly a few ms
      uint32 r = rng() % 10;
      if (r == 0) now -= rng() % 50;
      else now += r == 1 ? 1000 + rng() % 2600 : rng() % 12;
      clock.set(now);
      ASSERT_EQ(SUCCESS, refresh_timer());
      ref_refresh();
    } else if (op < 70) {
      // What a loop would sleep: a refresh at its end finds nothing due before it (the loop never
      // sleeps past a time-out) and, but after a clock step back, the first due one at it.
      const uint32 horizon = rng() % 4 == 0 ? 30000 : 1000;
      uint32 ms = 0;
      ASSERT_EQ(SUCCESS, timer_ms_to_due(horizon, &ms));
      ASSERT_LE(ms, horizon);
      auto tick_at = [&](uint32 t) {
        const uint32 gone = t - ref_clock;
        if (static_cast<int32>(gone) < 0) return ref_base + ref_pending;
        return ref_base + ref_pending + (gone + ref_clock % 10) / 10;
      };
      const uint64 first = ref.empty() ? ~0ull : ref.begin()->first;
      if (ms > 0) ASSERT_LT(tick_at(now + ms - 1), first) << "round " << round << " slept past a time-out";
      if (ms < horizon && static_cast<int32>(now - ref_clock) >= 0) {
        ASSERT_GE(tick_at(now + ms), first) << "round " << round << " woke with nothing due";
      }
    } else {
      now += rng() % 40;
      clock.set(now);
      LIST out;
      list_init(&out);
      ASSERT_EQ(SUCCESS, refresh_timer());
      ref_refresh();
      ASSERT_EQ(SUCCESS, pop_all_expire_timer(&out));
      std::vector<uint32> got;
      void *data = nullptr;
      while (list_size(&out) > 0 && list_pop(&out, &data) == SUCCESS) got.push_back(static_cast<Item *>(data)->id);

      uint64 next_base = ref_base + ref_pending;
      std::vector<uint32> want;
      for (auto it = ref.begin(); it != ref.end() && it->first <= next_base;) {
        if (ref_pending >= 100 && it->first == next_base) break;  // left for the next pass
        want.push_back(it->second->id);
        it = ref.erase(it);
      }
      if (ref_pending >= 100) {
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
      }
      ASSERT_EQ(want, got) << "round " << round << " ticks " << ref_pending;
      ref_base = next_base;
      ref_pending = 0;
    }
  }
  EXPECT_LT(now, start);  // the run crossed the wrap
  ASSERT_EQ(SUCCESS, uninit_timer());
}

// The engine loop files messages under their ids and cancels by id with a request of its own:
// the index must find armed ones among thousands, find nothing for fired or unknown ids (and
// take nothing else out), keep put order among messages sharing a due tick, and outlive its
// growing and the shifting of entries when others leave.
uintptr_t id_key(void *item) { return static_cast<Item *>(item)->id; }

TEST(TimerWheel, IdIndexCancelsAmongManyTimersAndKeepsDueOrder) {
  const uint32 start = 1000000;
  lumeo_test::VirtualClock clock(start);
  ASSERT_EQ(SUCCESS, init_timer());
  ASSERT_EQ(SUCCESS, set_timer_key(id_key));
  constexpr uint32 kCount = 20000, kDeadlines = 40, kPhases = 10;
  std::vector<Item> items(kCount);
  std::map<uint32, std::vector<uint32>> due;  // due ms -> ids in put order
  std::vector<uint32> untimed;
  auto cancel = [](uint32 id, int32 slot) {
    Item request{id, 0};
    void *found = nullptr;
    EXPECT_EQ(SUCCESS, erase_from_timer(&request, same_id, slot, &found));
    return static_cast<Item *>(found);
  };

  // Puts spread over phases 10 ms apart aim at the same 40 deadlines.
  uint32 now = start;
  for (uint32 i = 0; i < kCount; ++i) {
    if (i > 0 && i % (kCount / kPhases) == 0) {
      clock.set(now += TIMER_TICK_MS);
      EXPECT_TRUE(pass_ids().empty());
    }
    items[i] = Item{i + 1, 0};
    int32 timeout = -1;
    if (i % 97 != 0) {
      uint32 at = start + 1000 + (i * 7) % kDeadlines * TIMER_TICK_MS;
      timeout = static_cast<int32>(at - now);
      due[at].push_back(items[i].id);
    } else {
      untimed.push_back(items[i].id);
    }
    ASSERT_EQ(SUCCESS, put_into_timer(timeout, &items[i], &items[i].slot));
  }
  ASSERT_EQ(INVALID_ARGUMENT, set_timer_key(nullptr));

  // Every third timed one goes by id; a wrong slot finds nothing; unknown ids find nothing.
  for (auto &[at, ids] : due) {
    std::vector<uint32> kept;
    for (size_t k = 0; k < ids.size(); ++k) {
      Item &item = items[ids[k] - 1];
      if (k % 3 == 0) {
        ASSERT_EQ(&item, cancel(item.id, k % 2 == 0 ? int32{TIMER_SLOT_ANY} : int32{item.slot}));
      } else {
        if (k % 5 == 0) {
          EXPECT_EQ(nullptr, cancel(item.id, (item.slot + 1) % TIMER_SLOT_COUNT));
          EXPECT_EQ(nullptr, cancel(item.id, TIMER_SLOT_NO_TIMEOUT));
        }
        kept.push_back(item.id);
      }
    }
    ids = kept;
  }
  for (uint32 unknown : {0u, kCount + 1, kCount + 1000, 0xFFFFFFFFu}) {
    EXPECT_EQ(nullptr, cancel(unknown, TIMER_SLOT_ANY));
  }

  // Each pass gives the deadline's survivors in put order; cancelling them afterwards finds
  // nothing and takes nothing else out.
  for (auto &[at, ids] : due) {
    clock.set(now = at);
    EXPECT_EQ(ids, pass_ids()) << "at " << at;
    for (uint32 id : ids) EXPECT_EQ(nullptr, cancel(id, TIMER_SLOT_ANY));
  }
  clock.set(now += 60000);
  EXPECT_TRUE(pass_ids().empty());
  for (uint32 id : untimed) {
    EXPECT_EQ(&items[id - 1], cancel(id, id % 2 == 0 ? int32{TIMER_SLOT_NO_TIMEOUT} : int32{TIMER_SLOT_ANY}));
  }
  ASSERT_EQ(SUCCESS, set_timer_key(nullptr));
  ASSERT_EQ(SUCCESS, uninit_timer());
}

}  // namespace
