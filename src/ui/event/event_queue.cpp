// A lane mutex is always taken before the state mutex. Teardown closes the queue first, waits for
// pushes already inside, drains the lanes and only then destroys the locks, so a late push never
// meets a destroyed mutex and its event is destroyed rather than lost.
#include "ui/event/event_queue.h"

#include <sched.h>

#include <new>

#include "platform/mem/mempool.h"

namespace {

// Sorts posted events into lanes and hands them back one at a time. push_event counts itself in,
// _push_open files the event by type and sets the lane's state bit, and try_pop_event reads the
// bits and tries the lanes in turn. The sync object follows the bits: it is raised with the first
// one set and lowered with the last one cleared, so a thread can sleep on it until there is work.
// A queue goes through create, init, uninit and destroy in that order.
struct LaneGuard {
  explicit LaneGuard(EUI_MUTEX *m) : m_(m) { eui_thread_lock(m_); }
  ~LaneGuard() { eui_thread_unlock(m_); }
  EUI_MUTEX *m_;
};

// The lane lock covers both the size check and the change of the bit. Otherwise a push could land
// between them and leave its event queued with the bit down, unseen by later pops.
int32 _take_head(EVENT_QUEUE *q, LIST *lane, EUI_MUTEX *mutex, int32 bit, EVENT **out) {
  LaneGuard g(mutex);
  if (list_size(lane) == 0) {
    unset_queue_state(q, bit);
    return 0;
  }
  void *data = nullptr;
  list_pop(lane, &data);
  if (list_size(lane) == 0) unset_queue_state(q, bit);
  *out = static_cast<EVENT *>(data);
  return 1;
}

}  // namespace

EVENT_QUEUE *create_event_queue(void) {
  void *mem = nullptr;
  if (sd_malloc(sizeof(EVENT_QUEUE), &mem) != 0) return nullptr;
  auto *q = new (mem) EVENT_QUEUE{};
  // Closed until init_event_queue has made the locks: an earlier push is refused and an earlier
  // uninit returns at once.
  q->closed.store(1);
  return q;
}

// Call uninit_event_queue first, as the locks and the sync object are not freed here.
int32 destroy_event_queue(EVENT_QUEUE *queue) {
  if (queue == nullptr) return 0;
  queue->~EVENT_QUEUE();
  sd_free(queue);
  return 0;
}

int32 init_event_queue(EVENT_QUEUE *queue) {
  if (queue == nullptr) return 1;
  list_init(&queue->general);
  list_init(&queue->timer);
  list_init(&queue->paint);
  queue->state = 0;
  queue->general_mutex = eui_create_mutex_object();
  queue->timer_mutex = eui_create_mutex_object();
  queue->paint_mutex = eui_create_mutex_object();
  queue->state_mutex = eui_create_mutex_object();
  queue->sync_object = eui_create_sync_object(0);
  queue->pushers.store(0);
  if (!queue->general_mutex || !queue->timer_mutex || !queue->paint_mutex || !queue->state_mutex ||
      !queue->sync_object) {
    // uninit_event_queue does nothing on a closed queue, so the queue is opened to let it free
    // whatever was made. Locks that are still NULL are skipped there.
    queue->closed.store(0);
    uninit_event_queue(queue);
    return 1;
  }
  queue->closed.store(0);
  return 0;
}

int32 clean_event_list(LIST *lane) {
  for (LIST_NODE *n = LIST_BEGIN(*lane); n != LIST_END(*lane); n = LIST_NEXT(n)) {
    release_event(static_cast<EVENT *>(LIST_VALUE(n)));
  }
  list_clear(lane);
  return 0;
}

int32 uninit_event_queue(EVENT_QUEUE *queue) {
  if (queue == nullptr) return 0;
  // The exchange lets one caller through; a repeated or concurrent call finds 1 and leaves.
  if (queue->closed.exchange(1) != 0) return 0;
  while (queue->pushers.load() != 0) sched_yield();

  EUI_MUTEX *locks[] = {queue->general_mutex, queue->timer_mutex, queue->paint_mutex};
  LIST *lanes[] = {&queue->general, &queue->timer, &queue->paint};
  for (int i = 0; i < 3; ++i) {
    if (locks[i] != nullptr) eui_thread_lock(locks[i]);
    clean_event_list(lanes[i]);
    if (locks[i] != nullptr) eui_thread_unlock(locks[i]);
  }
  queue->state = 0;
  for (EUI_MUTEX *m : {queue->general_mutex, queue->timer_mutex, queue->paint_mutex, queue->state_mutex}) {
    eui_destroy_mutex_object(m);
  }
  queue->general_mutex = queue->timer_mutex = queue->paint_mutex = queue->state_mutex = nullptr;
  eui_destroy_sync_object(queue->sync_object);
  queue->sync_object = nullptr;
  return 0;
}

int32 set_queue_state(EVENT_QUEUE *queue, int32 bits) {
  LaneGuard g(queue->state_mutex);
  int32 before = queue->state;
  queue->state |= bits;
  // Only the step from no bits to some bits notifies. Setting PAINT (2) on 0 does; adding GENERAL
  // (8) to give 10 does not, as the object is already up. Clearing PAINT leaves 8 and the object
  // stays up.
  if (before == 0 && queue->state != 0) eui_notify_sync_object(queue->sync_object);
  return 0;
}

int32 unset_queue_state(EVENT_QUEUE *queue, int32 bits) {
  LaneGuard g(queue->state_mutex);
  queue->state &= ~bits;
  if (queue->state == 0) eui_unnotify_sync_object(queue->sync_object);
  return 0;
}

namespace {

int32 _push_open(EVENT_QUEUE *queue, EVENT *event) {
  switch (get_event_type(event)) {
    case EVENT_TYPE_QUIT:
      // No lane holds a quit: the bit alone records it, so the event can be released although the
      // push succeeds.
      set_queue_state(queue, EVENT_QUEUE_QUIT);
      release_event(event);
      return 0;
    case EVENT_TYPE_PAINT: {
      LaneGuard g(queue->paint_mutex);
      for (LIST_NODE *n = LIST_BEGIN(queue->paint); n != LIST_END(queue->paint); n = LIST_NEXT(n)) {
        auto *queued = static_cast<EVENT *>(LIST_VALUE(n));
        // At most one paint event per widget waits. A second one widens the queued rectangle,
        // which is written under the lane lock so that no pop can take that event meanwhile.
        if (queued->widget != event->widget) continue;
        auto *a = static_cast<SD_RECT *>(queued->param);
        auto *b = static_cast<SD_RECT *>(event->param);
        if (a != nullptr && b != nullptr) union_rect(a, a, b);
        release_event(event);
        return 1;
      }
      if (list_push(&queue->paint, event) != 0) {
        release_event(event);
        return 1;
      }
      set_queue_state(queue, EVENT_QUEUE_PAINT);
      return 0;
    }
    case EVENT_TYPE_TIMER: {
      LaneGuard g(queue->timer_mutex);
      for (LIST_NODE *n = LIST_BEGIN(queue->timer); n != LIST_END(queue->timer); n = LIST_NEXT(n)) {
        auto *queued = static_cast<EVENT *>(LIST_VALUE(n));
        // A timer event carries its id in the param pointer, so equal pointers mean the same
        // timer. A slow pump thus finds one tick per timer and not a backlog.
        if (queued->widget == event->widget && queued->param == event->param) {
          release_event(event);
          return 0;
        }
      }
      if (list_push(&queue->timer, event) != 0) {
        release_event(event);
        return 1;
      }
      set_queue_state(queue, EVENT_QUEUE_TIMER);
      return 0;
    }
    default: {
      LaneGuard g(queue->general_mutex);
      if (list_push(&queue->general, event) != 0) {
        release_event(event);
        return 1;
      }
      set_queue_state(queue, EVENT_QUEUE_GENERAL);
      return 0;
    }
  }
}

}  // namespace

int32 push_event(EVENT_QUEUE *queue, EVENT *event) {
  if (event == nullptr) return 1;
  if (queue == nullptr) {
    release_event(event);
    return 1;
  }
  // Counted before closed is read. In the other order, teardown could see no pushers just after
  // this thread found the queue open, and free the locks under it.
  queue->pushers.fetch_add(1);
  int32 rc;
  if (queue->closed.load() != 0) {
    release_event(event);
    rc = 1;
  } else {
    rc = _push_open(queue, event);
  }
  queue->pushers.fetch_sub(1);
  return rc;
}

int32 try_pop_event(EVENT_QUEUE *queue, EVENT **event) {
  if (event == nullptr) return 0;
  *event = nullptr;
  if (queue == nullptr || queue->closed.load() != 0) return 0;
  int32 state;
  {
    LaneGuard g(queue->state_mutex);
    // Copied, and the lock released, before a lane is locked: pushes take the lane first, so
    // holding both the other way round could deadlock. The copy may be out of date, which
    // _take_head allows for.
    state = queue->state;
  }
  if (state == 0) return 0;
  // The bit stays set, so every later pop yields a new quit event ahead of anything in the lanes.
  if (state & EVENT_QUEUE_QUIT) {
    *event = create_event(nullptr, EVENT_QUIT, nullptr, nullptr);
    return *event ? 1 : 0;
  }
  if ((state & EVENT_QUEUE_GENERAL) &&
      _take_head(queue, &queue->general, queue->general_mutex, EVENT_QUEUE_GENERAL, event)) {
    return 1;
  }
  if ((state & EVENT_QUEUE_PAINT) &&
      _take_head(queue, &queue->paint, queue->paint_mutex, EVENT_QUEUE_PAINT, event)) {
    return 1;
  }
  if ((state & EVENT_QUEUE_TIMER) &&
      _take_head(queue, &queue->timer, queue->timer_mutex, EVENT_QUEUE_TIMER, event)) {
    return 1;
  }
  return 0;
}
