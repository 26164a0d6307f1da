// Sync objects keep two registries under one process-wide lock: which conditions wait on an
// object, and which objects a condition waits on. The lock also covers every signalled flag, so a
// notify between a waiter's check and its condition wait cannot be lost.
#include "ui/event/eui_thread.h"

#include <cerrno>
#include <ctime>

#include "platform/mem/mempool.h"
#include "platform/mem/sd_list.h"

namespace {

// Lets a thread sleep until one or all of a set of flags are raised, and supplies the recursive
// mutexes that the queue and the dispatcher use. A wait builds a temporary condition, registers it
// with its objects, sleeps on the registry lock and unregisters before it frees the condition. A
// notify raises the flag, looks up the conditions registered on that object and marks those now
// satisfied. The two registries mirror each other, so a change to one goes with a change to the
// other under the same hold of the lock. The helpers with a leading underscore take no lock
// themselves.
struct ObjEntry {
  SYNC_OBJECT *object;
  LIST conds;
};

// The reverse of ObjEntry: through it _unmap_cond finds the objects of one condition without
// searching every object's list.
struct CondEntry {
  EUI_COND_OBJECT *cond;
  LIST objects;
};

// Not a recursive mutex, so a function that locks it, such as destroy_from_map_with_obj, must not
// be called with it held. The waits give it up while they sleep.
pthread_mutex_t g_registry_lock = PTHREAD_MUTEX_INITIALIZER;
LIST sync_obj_cond_list;
LIST sync_cond_obj_list;
bool g_registry_ready = false;

// Caller holds the registry lock. The lists are set up on first use, so a notify or a wait also
// works before eui_thread_init; the flag keeps a later call from resetting lists that hold
// entries.
void _registry_ready() {
  if (g_registry_ready) return;
  list_init(&sync_obj_cond_list);
  list_init(&sync_cond_obj_list);
  g_registry_ready = true;
}

// Takes out the first match only. An object listed twice in one wait is registered twice, and each
// removal undoes one registration.
void _list_remove_value(LIST *list, void *value) {
  for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
    if (LIST_VALUE(n) == value) {
      list_erase(list, n);
      return;
    }
  }
}

// Searches by address. With make set, NULL means there was no memory for a new entry; without it,
// NULL means that nothing is registered on the object.
ObjEntry *_obj_entry(SYNC_OBJECT *object, bool make) {
  for (LIST_NODE *n = LIST_BEGIN(sync_obj_cond_list); n != LIST_END(sync_obj_cond_list);
       n = LIST_NEXT(n)) {
    auto *e = static_cast<ObjEntry *>(LIST_VALUE(n));
    if (e->object == object) return e;
  }
  if (!make) return nullptr;
  ObjEntry *e = nullptr;
  if (sd_malloc(sizeof(ObjEntry), reinterpret_cast<void **>(&e)) != 0) return nullptr;
  e->object = object;
  list_init(&e->conds);
  if (list_push(&sync_obj_cond_list, e) != 0) {
    sd_free(e);
    return nullptr;
  }
  return e;
}

CondEntry *_cond_entry(EUI_COND_OBJECT *cond, bool make) {
  for (LIST_NODE *n = LIST_BEGIN(sync_cond_obj_list); n != LIST_END(sync_cond_obj_list);
       n = LIST_NEXT(n)) {
    auto *e = static_cast<CondEntry *>(LIST_VALUE(n));
    if (e->cond == cond) return e;
  }
  if (!make) return nullptr;
  CondEntry *e = nullptr;
  if (sd_malloc(sizeof(CondEntry), reinterpret_cast<void **>(&e)) != 0) return nullptr;
  e->cond = cond;
  list_init(&e->objects);
  if (list_push(&sync_cond_obj_list, e) != 0) {
    sd_free(e);
    return nullptr;
  }
  return e;
}

// The entry leaves the registry before its memory goes. The conditions in its list are not freed:
// they belong to the waiting calls.
void _drop_obj_entry(ObjEntry *e) {
  _list_remove_value(&sync_obj_cond_list, e);
  list_clear(&e->conds);
  sd_free(e);
}

void _drop_cond_entry(CondEntry *e) {
  _list_remove_value(&sync_cond_obj_list, e);
  list_clear(&e->objects);
  sd_free(e);
}

// NULL slots count as signalled: {A, NULL} is complete once A is, and a set of NULLs alone is
// complete at once.
bool _all_signalled(const EUI_COND_OBJECT *cond) {
  for (int32 i = 0; i < cond->count; ++i) {
    if (cond->objects[i] != nullptr && !cond->objects[i]->signalled) return false;
  }
  return true;
}

bool _any_signalled(SYNC_OBJECT **objects, int32 count) {
  for (int32 i = 0; i < count; ++i) {
    if (objects[i] != nullptr && objects[i]->signalled) return true;
  }
  return false;
}

// Caller holds the registry lock.
void _unmap_cond(EUI_COND_OBJECT *cond) {
  CondEntry *ce = _cond_entry(cond, false);
  // No entry means that nothing was registered or that it is already undone, so a repeated call
  // does nothing.
  if (ce == nullptr) return;
  for (LIST_NODE *n = LIST_BEGIN(ce->objects); n != LIST_END(ce->objects); n = LIST_NEXT(n)) {
    ObjEntry *oe = _obj_entry(static_cast<SYNC_OBJECT *>(LIST_VALUE(n)), false);
    if (oe == nullptr) continue;
    _list_remove_value(&oe->conds, cond);
    // The last waiter takes the object's entry with it; while other conditions are listed, the
    // entry stays.
    if (list_size(&oe->conds) == 0) _drop_obj_entry(oe);
  }
  _drop_cond_entry(ce);
}

// Caller holds the registry lock.
int32 _map_cond(SYNC_OBJECT **objects, int32 count, EUI_COND_OBJECT *cond) {
  for (int32 i = 0; i < count; ++i) {
    SYNC_OBJECT *o = objects[i];
    if (o == nullptr || o->signalled) continue;
    ObjEntry *oe = _obj_entry(o, true);
    CondEntry *ce = _cond_entry(cond, true);
    if (oe == nullptr || ce == nullptr || list_push(&oe->conds, cond) != 0) {
      // One failure undoes the condition's earlier registrations. The wait frees the condition
      // next, and a later notify would otherwise follow a pointer to freed memory.
      _unmap_cond(cond);
      return 1;
    }
    if (list_push(&ce->objects, o) != 0) {
      // _unmap_cond finds its objects through ce->objects, and o did not get into that list, so
      // this half of the pair is taken out by hand.
      _list_remove_value(&oe->conds, cond);
      _unmap_cond(cond);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int32 eui_thread_init(void) {
  pthread_mutex_lock(&g_registry_lock);
  _registry_ready();
  pthread_mutex_unlock(&g_registry_lock);
  return 0;
}

int32 eui_thread_uninit(void) {
  pthread_mutex_lock(&g_registry_lock);
  if (g_registry_ready) {
    // _unmap_cond drops the condition's own entry whatever else it finds, so the list shrinks with
    // every pass. Object entries left over after that go in the second loop.
    while (list_size(&sync_cond_obj_list) > 0) {
      _unmap_cond(static_cast<CondEntry *>(LIST_VALUE(LIST_BEGIN(sync_cond_obj_list)))->cond);
    }
    while (list_size(&sync_obj_cond_list) > 0) {
      _drop_obj_entry(static_cast<ObjEntry *>(LIST_VALUE(LIST_BEGIN(sync_obj_cond_list))));
    }
  }
  pthread_mutex_unlock(&g_registry_lock);
  return 0;
}

EUI_THREAD_ID eui_get_thread_id(void) { return pthread_self(); }

int32 eui_thread_equal(EUI_THREAD_ID a, EUI_THREAD_ID b) { return pthread_equal(a, b) ? 1 : 0; }

EUI_MUTEX *eui_create_mutex_object(void) {
  EUI_MUTEX *m = nullptr;
  if (sd_malloc(sizeof(EUI_MUTEX), reinterpret_cast<void **>(&m)) != 0) return nullptr;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // dispatch_event holds its mutex while handlers run, and a handler may connect or disconnect on
  // the same thread, which locks it again. A plain mutex would deadlock there.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    sd_free(m);
    return nullptr;
  }
  return m;
}

int32 eui_destroy_mutex_object(EUI_MUTEX *mutex) {
  if (mutex == nullptr) return 0;
  pthread_mutex_destroy(mutex);
  sd_free(mutex);
  return 0;
}

int32 eui_thread_lock(EUI_MUTEX *mutex) { return mutex ? pthread_mutex_lock(mutex) : EINVAL; }

int32 eui_thread_unlock(EUI_MUTEX *mutex) { return mutex ? pthread_mutex_unlock(mutex) : EINVAL; }

SYNC_OBJECT *eui_create_sync_object(int32 auto_reset) {
  SYNC_OBJECT *o = nullptr;
  if (sd_malloc(sizeof(SYNC_OBJECT), reinterpret_cast<void **>(&o)) != 0) return nullptr;
  o->auto_reset = auto_reset ? 1 : 0;
  o->signalled = 0;
  return o;
}

int32 eui_destroy_sync_object(SYNC_OBJECT *object) {
  if (object == nullptr) return 0;
  // Entries are matched by address, so one left behind could be taken for that of a new object
  // allocated at the same place. This call locks the registry; the free comes after it.
  destroy_from_map_with_obj(object);
  sd_free(object);
  return 0;
}

int32 eui_is_sync_object_signalled(SYNC_OBJECT *object) {
  if (object == nullptr) return 0;
  pthread_mutex_lock(&g_registry_lock);
  const int32 on = object->signalled ? 1 : 0;
  pthread_mutex_unlock(&g_registry_lock);
  return on;
}

// A manual-reset object wakes every waiter whose wait is now complete and stays signalled. An
// auto-reset one wakes a single waiter and drops its flag; if no waiter can be satisfied, the flag
// stays up.
int32 eui_notify_sync_object(SYNC_OBJECT *object) {
  if (object == nullptr) return 0;
  pthread_mutex_lock(&g_registry_lock);
  _registry_ready();
  object->signalled = 1;
  ObjEntry *oe = _obj_entry(object, false);
  if (oe != nullptr) {
    for (LIST_NODE *n = LIST_BEGIN(oe->conds); n != LIST_END(oe->conds); n = LIST_NEXT(n)) {
      auto *cond = static_cast<EUI_COND_OBJECT *>(LIST_VALUE(n));
      // A satisfied waiter stays registered until its thread gets the lock. Without this test it
      // could use up a second auto-reset signal that another waiter needs.
      if (cond->satisfied) continue;
      // With wait_all on A and B, a notify of A while B is down leaves the thread asleep; the
      // notify of B then finds both up.
      if (cond->wait_all && !_all_signalled(cond)) continue;
      // The waiter tests this field and not the objects' flags, so its wake-up holds even though
      // an auto-reset flag is dropped again before it runs.
      cond->satisfied = 1;
      pthread_cond_signal(&cond->cond);
      if (object->auto_reset) {
        object->signalled = 0;
        break;
      }
    }
  }
  pthread_mutex_unlock(&g_registry_lock);
  return 0;
}

int32 eui_unnotify_sync_object(SYNC_OBJECT *object) {
  if (object == nullptr) return 0;
  pthread_mutex_lock(&g_registry_lock);
  object->signalled = 0;
  pthread_mutex_unlock(&g_registry_lock);
  return 0;
}

EUI_COND_OBJECT *eui_create_cond_object(void) {
  EUI_COND_OBJECT *c = nullptr;
  if (sd_malloc(sizeof(EUI_COND_OBJECT), reinterpret_cast<void **>(&c)) != 0) return nullptr;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Must be the clock from which eui_wait_sync_objects takes its deadline. Being monotonic, it
  // keeps a change of the system time from shortening or stretching a wait.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  int rc = pthread_cond_init(&c->cond, &attr);
  pthread_condattr_destroy(&attr);
  if (rc != 0) {
    sd_free(c);
    return nullptr;
  }
  c->wait_all = 0;
  c->satisfied = 0;
  c->objects = nullptr;
  c->count = 0;
  return c;
}

int32 eui_destroy_cond_object(EUI_COND_OBJECT *cond) {
  if (cond == nullptr) return 0;
  pthread_cond_destroy(&cond->cond);
  sd_free(cond);
  return 0;
}

int32 map_cond_sync_obj(SYNC_OBJECT **objects, int32 count, EUI_COND_OBJECT *cond) {
  if (objects == nullptr || cond == nullptr) return 1;
  pthread_mutex_lock(&g_registry_lock);
  _registry_ready();
  int32 rc = _map_cond(objects, count, cond);
  pthread_mutex_unlock(&g_registry_lock);
  return rc;
}

int32 destroy_from_map_with_cond(EUI_COND_OBJECT *cond) {
  pthread_mutex_lock(&g_registry_lock);
  _registry_ready();
  _unmap_cond(cond);
  pthread_mutex_unlock(&g_registry_lock);
  return 0;
}

int32 destroy_from_map_with_obj(SYNC_OBJECT *object) {
  pthread_mutex_lock(&g_registry_lock);
  _registry_ready();
  ObjEntry *oe = _obj_entry(object, false);
  if (oe != nullptr) {
    for (LIST_NODE *n = LIST_BEGIN(oe->conds); n != LIST_END(oe->conds); n = LIST_NEXT(n)) {
      CondEntry *ce = _cond_entry(static_cast<EUI_COND_OBJECT *>(LIST_VALUE(n)), false);
      if (ce != nullptr) _list_remove_value(&ce->objects, object);
    }
    _drop_obj_entry(oe);
  }
  pthread_mutex_unlock(&g_registry_lock);
  return 0;
}

int32 eui_sync_object_waiters(SYNC_OBJECT *object) {
  if (object == nullptr) return 0;
  pthread_mutex_lock(&g_registry_lock);
  _registry_ready();
  ObjEntry *oe = _obj_entry(object, false);
  const int32 n = oe != nullptr ? static_cast<int32>(list_size(&oe->conds)) : 0;
  pthread_mutex_unlock(&g_registry_lock);
  return n;
}

// The objects array must stay in place for the whole call: the condition keeps the caller's
// pointer, and a notify on another thread reads through it. A NULL array or a count of 0 returns
// as satisfied.
int32 eui_wait_sync_objects(SYNC_OBJECT **objects, int32 count, int32 wait_all, int32 timeout_ms) {
  if (objects == nullptr || count <= 0) return 0;
  EUI_COND_OBJECT *cond = eui_create_cond_object();
  if (cond == nullptr) return ENOMEM;
  cond->wait_all = wait_all ? 1 : 0;
  cond->objects = objects;
  cond->count = count;

  timespec deadline{};
  if (timeout_ms > 0) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // 1750 ms adds 1 s and 750000000 ns. With the clock at 400000000 ns the sum is 1150000000,
    // which carries into one more second and 150000000 ns, as tv_nsec must stay below a full
    // second.
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }

  pthread_mutex_lock(&g_registry_lock);
  _registry_ready();
  // A wait for any is satisfied by an object already signalled, without consuming it.
  if ((!wait_all && _any_signalled(objects, count)) || (wait_all && _all_signalled(cond))) {
    pthread_mutex_unlock(&g_registry_lock);
    eui_destroy_cond_object(cond);
    return 0;
  }
  int32 rc = _map_cond(objects, count, cond);
  if (rc != 0) {
    pthread_mutex_unlock(&g_registry_lock);
    eui_destroy_cond_object(cond);
    return ENOMEM;
  }
  int32 result = 0;
  // A condition wait may return without a signal, so only satisfied ends the loop, apart from the
  // time-out.
  while (!cond->satisfied) {
    int err = timeout_ms > 0 ? pthread_cond_timedwait(&cond->cond, &g_registry_lock, &deadline)
                             : pthread_cond_wait(&cond->cond, &g_registry_lock);
    // A notify may satisfy the wait just as the deadline passes. It then counts as satisfied, so a
    // signal already spent on this waiter is not reported as a time-out.
    if (err == ETIMEDOUT && !cond->satisfied) {
      result = ETIMEDOUT;
      break;
    }
  }
  // Done before the lock is dropped: a notify reaches cond only through the registry, so after
  // this no other thread can signal it and it can be freed.
  _unmap_cond(cond);
  pthread_mutex_unlock(&g_registry_lock);
  eui_destroy_cond_object(cond);
  return result;
}
