// The framework's thread layer: thread ids, recursive mutexes and SYNC_OBJECT, a wait object
// that a thread can wait on together with others (any or all of them, with a time-out).
#pragma once

#include <pthread.h>

#include "platform/sd_types.h"

typedef pthread_t EUI_THREAD_ID;
typedef pthread_mutex_t EUI_MUTEX;

typedef struct tagSYNC_OBJECT {
  int32 auto_reset;
  int32 signalled;
} SYNC_OBJECT;

// One per waiting call: the objects it waits on and whether it was satisfied.
typedef struct tagEUI_COND_OBJECT {
  pthread_cond_t cond;
  int32 wait_all;
  int32 satisfied;
  SYNC_OBJECT **objects;
  int32 count;
} EUI_COND_OBJECT;

int32 eui_thread_init(void);
int32 eui_thread_uninit(void);

EUI_THREAD_ID eui_get_thread_id(void);
int32 eui_thread_equal(EUI_THREAD_ID a, EUI_THREAD_ID b);

EUI_MUTEX *eui_create_mutex_object(void);
int32 eui_destroy_mutex_object(EUI_MUTEX *mutex);
int32 eui_thread_lock(EUI_MUTEX *mutex);
int32 eui_thread_unlock(EUI_MUTEX *mutex);

SYNC_OBJECT *eui_create_sync_object(int32 auto_reset);
int32 eui_destroy_sync_object(SYNC_OBJECT *object);
int32 eui_notify_sync_object(SYNC_OBJECT *object);
int32 eui_unnotify_sync_object(SYNC_OBJECT *object);
// 1 when the object is signalled now; it needs no memory, unlike a wait.
int32 eui_is_sync_object_signalled(SYNC_OBJECT *object);
// 0 when satisfied, ETIMEDOUT when timeout_ms (> 0) passed first; timeout_ms <= 0 waits for ever.
int32 eui_wait_sync_objects(SYNC_OBJECT **objects, int32 count, int32 wait_all, int32 timeout_ms);
// How many waiting calls are registered on the object right now.
int32 eui_sync_object_waiters(SYNC_OBJECT *object);

EUI_COND_OBJECT *eui_create_cond_object(void);
int32 eui_destroy_cond_object(EUI_COND_OBJECT *cond);
int32 map_cond_sync_obj(SYNC_OBJECT **objects, int32 count, EUI_COND_OBJECT *cond);
int32 destroy_from_map_with_cond(EUI_COND_OBJECT *cond);
int32 destroy_from_map_with_obj(SYNC_OBJECT *object);
