#include <gtest/gtest.h>

#include <vector>

#include "support/fault_table.h"
#include "support/ui_fakes/ui_fakes.h"
#include "ui/event/event_router.h"

namespace {

int g_destroyed = 0;
int32 count_destroy(void *param) {
  ++g_destroyed;
  delete static_cast<int *>(param);
  return 0;
}

int32 count_rect(void *param) {
  ++g_destroyed;
  delete static_cast<SD_RECT *>(param);
  return 0;
}

// A timer event's param is its id, owned by nobody: this only counts.
int32 count_only(void *) {
  ++g_destroyed;
  return 0;
}

// A widgetless event of the id's kind whose destruction is counted.
EVENT *counted_event(int32 id) {
  switch (id) {
    case EVENT_PAINT:
      return create_event(nullptr, id, new SD_RECT{0, 0, 10, 10}, count_rect);
    case EVENT_TIMER:
      return create_event(nullptr, id, eui_int_param(5), count_only);
    default:
      return create_event(nullptr, id, new int(id), count_destroy);
  }
}

struct Queue {
  Queue() : q(create_event_queue()) { EXPECT_EQ(init_event_queue(q), 0); }
  ~Queue() {
    uninit_event_queue(q);
    destroy_event_queue(q);
  }
  EVENT_QUEUE *q;
};

std::vector<int32> pop_all(EVENT_QUEUE *q, int max = 10) {
  std::vector<int32> ids;
  EVENT *e = nullptr;
  while (max-- > 0 && try_pop_event(q, &e)) {
    ids.push_back(get_event_id(e));
    destroy_event(e);
  }
  return ids;
}

}  // namespace

TEST(EventQueue, LanesMergeDedupAndPriority) {
  lumeo_test::UiFixture ui;
  WIDGET *w = create_widget(1, nullptr, nullptr, 1, 0, WIDGET_TYPE_PLAIN);
  struct Step {
    const char *name;
    std::vector<EVENT *> (*make)(WIDGET *);
    std::vector<int32> push_results;
    std::vector<int32> popped;
  };
  const Step steps[] = {
      {"paint merge", [](WIDGET *w) {
         SD_RECT a{0, 0, 10, 10}, b{20, 20, 30, 30};
         return std::vector<EVENT *>{create_paint_event(w, &a), create_paint_event(w, &b)};
       }, {0, 1}, {15}},
      {"timer dedup per widget and id", [](WIDGET *w) {
         return std::vector<EVENT *>{create_event(w, 275, eui_int_param(5), nullptr),
                                     create_event(w, 275, eui_int_param(5), nullptr),
                                     create_event(w, 275, eui_int_param(6), nullptr)};
       }, {0, 0, 0}, {275, 275}},
      {"general before paint before timer", [](WIDGET *w) {
         SD_RECT a{0, 0, 1, 1};
         return std::vector<EVENT *>{create_event(w, 275, eui_int_param(1), nullptr),
                                     create_paint_event(w, &a), create_event(w, 1480, nullptr, nullptr)};
       }, {0, 0, 0}, {1480, 15, 275}},
      {"empty", [](WIDGET *) { return std::vector<EVENT *>{}; }, {}, {}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    Queue q;
    std::vector<int32> results;
    for (EVENT *e : s.make(w)) results.push_back(push_event(q.q, e));
    EXPECT_EQ(results, s.push_results);
    if (std::string(s.name) == "paint merge") {
      EVENT *e = nullptr;
      ASSERT_EQ(try_pop_event(q.q, &e), 1);
      auto *r = static_cast<SD_RECT *>(get_event_param(e));
      EXPECT_EQ((std::vector<int32>{r->left, r->top, r->right, r->bottom}), (std::vector<int32>{0, 0, 30, 30}));
      destroy_event(e);
      EXPECT_EQ(try_pop_event(q.q, &e), 0);
      EXPECT_EQ(e, nullptr);
      continue;
    }
    EXPECT_EQ(pop_all(q.q), s.popped);
  }
  destroy_widget(w);
}

TEST(EventQueue, QuitIsStickyAndQueuedEventsFreedAtTeardown) {
  g_destroyed = 0;
  {
    Queue q;
    push_event(q.q, create_event(nullptr, 1480, new int(1), count_destroy));
    push_event(q.q, create_event(nullptr, 18, nullptr, nullptr));
    EXPECT_EQ(pop_all(q.q, 3), (std::vector<int32>{18, 18, 18}));
    uninit_event_queue(q.q);
    EXPECT_EQ(g_destroyed, 1);
    // Closed: a late push destroys its event and answers 1.
    EXPECT_EQ(push_event(q.q, create_event(nullptr, 1481, new int(2), count_destroy)), 1);
    EXPECT_EQ(g_destroyed, 2);
  }
}

TEST(EventQueue, PumpEntryConsumesReadyEventsOfEveryId) {
  lumeo_test::UiFixture ui;
  WIDGET *w = create_widget(1, nullptr, nullptr, 1, 0, WIDGET_TYPE_PLAIN);
  g_destroyed = 0;
  const int32 ids[] = {15, 256, 257, 266, 275, 512, 513, 514, 515, 516, 517, 518, 529, 1480, 18};
  for (int32 id : ids) {
    SCOPED_TRACE(id);
    EVENT *e = create_event(id == 18 ? nullptr : w, id, new int(id), count_destroy);
    push_event(lumeo_test::fake_os().queue, e);
    lumeo_test::fake_pump(1);
  }
  // Every param freed once, a foreign param under a pointer or key id included (the quit's went
  // with its push; its pop made a fresh one).
  EXPECT_EQ(g_destroyed, static_cast<int>(std::size(ids)));
  EXPECT_GE(lumeo_test::fake_os().exits, 1);
  // A payload kind with the wrong size is refused and stays its caller's.
  OS_MOUSE_PAYLOAD p{w, 513, 0, 1, 1};
  EXPECT_EQ(process_os_event(&p, 4, 513), 1);
  EXPECT_EQ(process_os_event(nullptr, 20, 513), 1);
  destroy_widget(w);
}

// An event that never enters a lane: one whose sender waits for it (manual destroy) is only woken
// and stays the sender's to free; any other is freed at once.
TEST(EventQueue, EventsNotQueuedStayTheirWaitingSendersOrAreFreed) {
  const struct {
    const char *name;
    int32 id;
    bool heap_fails;
    bool closed;
    bool same_queued_first;  // a paint to merge into, a timer it duplicates
  } cases[] = {
      {"general, no memory", 1480, true, false, false},
      {"paint, no memory", EVENT_PAINT, true, false, false},
      {"timer, no memory", EVENT_TIMER, true, false, false},
      {"paint merged", EVENT_PAINT, false, false, true},
      {"duplicate timer", EVENT_TIMER, false, false, true},
      {"quit", EVENT_QUIT, false, false, false},
      {"closed queue", 1480, false, true, false},
  };
  for (const auto &c : cases) {
    for (bool sender_waits : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (sender_waits ? ", sender waits" : ", posted"));
      Queue q;
      if (c.same_queued_first) {
        ASSERT_EQ(push_event(q.q, counted_event(c.id)), 0);
      }
      if (c.closed) uninit_event_queue(q.q);
      EVENT *e = counted_event(c.id);
      if (sender_waits) {
        ASSERT_EQ(init_event_sync_object(e), 0);
        set_event_manual_destroy(e);
      }
      SYNC_OBJECT *sync = get_event_sync_object(e);
      g_destroyed = 0;
      {
        lumeo_test::Faults faults;
        if (c.heap_fails) faults.fail_heap_blocks();
        push_event(q.q, e);
      }
      if (!sender_waits) {
        EXPECT_EQ(g_destroyed, 1);
        continue;
      }
      ASSERT_EQ(g_destroyed, 0);  // still the sender's: touching it is safe
      EXPECT_EQ(sync->signalled, 1);
      destroy_event(e);
      EXPECT_EQ(g_destroyed, 1);
    }
  }
}
