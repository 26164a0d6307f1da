// Notification centre and queue of the host. Registrations removed during a post are only marked;
// the outermost post compacts the list, so nested posts and removals stay safe.
#include "host/core/host_notify.h"

#include <string>
#include <vector>

#include "host/core/host_loop.h"
#include "host/core/host_loop_internal.h"
#include "platform/sd_errcode.h"

namespace {

struct Observer {
  void *observer;
  HOST_OBSERVER_FN fn;
  std::string name;
  // Set when the registration gave a NULL name; name then plays no part in the match.
  bool any_name;
  void *sender;
  bool removed;
};

struct PendingNote {
  std::string name;
  void *sender;
  int32 style;
};

std::vector<Observer> g_observers;
// Posts in progress, nested ones included. Entries may be erased from g_observers only while this
// is 0.
int32 g_post_depth = 0;
std::vector<PendingNote> g_queue;

void _compact() {
  if (g_post_depth != 0) return;
  std::erase_if(g_observers, [](const Observer &o) { return o.removed; });
}

}  // namespace

int32 host_nc_add_observer(void *observer, HOST_OBSERVER_FN fn, const char *name, void *sender) {
  if (observer == nullptr || fn == nullptr) return INVALID_ARGUMENT;
  g_observers.push_back({observer, fn, name != nullptr ? name : "", name == nullptr, sender, false});
  return SUCCESS;
}

int32 host_nc_remove_observer(void *observer, const char *name, void *sender) {
  if (observer == nullptr) return INVALID_ARGUMENT;
  for (Observer &o : g_observers) {
    if (o.observer != observer || o.removed) continue;
    // A given name leaves registrations made for every name alone; only a NULL name here reaches
    // those. The sender test below works alike.
    if (name != nullptr && (o.any_name || o.name != name)) continue;
    if (sender != nullptr && o.sender != sender) continue;
    o.removed = true;
  }
  _compact();
  return SUCCESS;
}

int32 host_nc_post(const char *name, void *sender, void *user_info) {
  if (name == nullptr) return INVALID_ARGUMENT;
  HOST_NOTE note{name, sender, user_info};
  ++g_post_depth;
  // Indexes stay valid while the depth holds compaction off; later additions are not reached.
  const size_t count = g_observers.size();
  for (size_t i = 0; i < count; ++i) {
    // A copy, because fn may add an observer and the vector may then move its elements. The
    // removed mark is read afresh at each turn, so a removal by an earlier observer counts at
    // once.
    const Observer o = g_observers[i];
    if (o.removed) continue;
    if (!o.any_name && o.name != name) continue;
    if (o.sender != nullptr && o.sender != sender) continue;
    o.fn(o.observer, &note);
  }
  // Lowered before the call below, since compaction does nothing while the depth is above 0.
  --g_post_depth;
  _compact();
  return SUCCESS;
}

// Registrations marked removed but not yet compacted are left out.
int32 host_nc_observer_count(void) {
  int32 n = 0;
  for (const Observer &o : g_observers) n += o.removed ? 0 : 1;
  return n;
}

int32 host_nq_enqueue(const char *name, void *sender, int32 style) {
  if (name == nullptr || (style != HOST_POST_ASAP && style != HOST_POST_WHEN_IDLE)) return INVALID_ARGUMENT;
  if (!host_loop_is_up()) return HOST_LOOP_NOT_UP;
  if (!host_is_main_thread()) return HOST_NOT_MAIN_THREAD;
  // Style plays no part in the match: with an ASAP note pending, the same name and sender enqueued
  // for idle is dropped and the first style stays.
  for (const PendingNote &p : g_queue) {
    if (p.sender == sender && p.name == name) return 1;
  }
  g_queue.push_back({name, sender, style});
  return SUCCESS;
}

int32 host_nq_dequeue(const char *name, void *sender, int32 *removed) {
  if (name == nullptr) return INVALID_ARGUMENT;
  const size_t before = g_queue.size();
  std::erase_if(g_queue, [&](const PendingNote &p) { return p.sender == sender && p.name == name; });
  if (removed != nullptr) *removed = static_cast<int32>(before - g_queue.size());
  return SUCCESS;
}

int32 host_nq_pending(void) { return static_cast<int32>(g_queue.size()); }

// Moves the matching notes out in queue order before posting any, so observers may enqueue and
// dequeue while the batch runs. A note they enqueue waits for a later flush; one already in the
// batch can no longer be dequeued.
void _host_nq_flush(int32 style) {
  std::vector<PendingNote> batch;
  for (auto it = g_queue.begin(); it != g_queue.end();) {
    if (it->style == style) {
      batch.push_back(std::move(*it));
      it = g_queue.erase(it);
    } else {
      ++it;
    }
  }
  for (const PendingNote &p : batch) host_nc_post(p.name.c_str(), p.sender, nullptr);
}

void _host_nq_clear(void) { g_queue.clear(); }
