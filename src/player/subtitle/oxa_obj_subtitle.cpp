// The engine object's external subtitles: the matching and loading threads, the lookup at the
// picture time, and their end at tear-down.
#include <atomic>
#include <cstring>

#include "player/subtitle/oxa_obj_subtitle.h"

#include "player/base/oxa_base.h"
#include "player/decode/dec_subtitle.h"
#include "player/subtitle/oxa_subtitle.h"
#include "player/subtitle/oxa_subtitle_download.h"

namespace {

// Runs at most one matching and one loading thread per object. A start call copies its request
// into a heap job; _start claims the running flag, joins the ended predecessor and creates the
// thread, which checks that the object is still open, works, clears the flag and frees the job. A
// load changes external_subtitle, which lookups read, and links what it made into
// loaded_subtitles. Tear-down ends both threads before it destroys that list.
constexpr int32 kStopStepUs = 5000;

// Owned by _start until the thread exists and by the thread afterwards. The path is copied, but
// user goes through as a bare pointer and must stay valid while the thread runs.
struct SUBTITLE_JOB {
  OXA_OBJ_SUBTITLES *obj;
  int32 handle;
  OXA_OBJ_SUBTITLES_FIND find;
  int32 kind;
  char path[1024];
  void *user;
  OXA_SUBTITLE_MATCH_CALLBACK match;
  OXA_SUBTITLE_LOAD_CALLBACK load;
};

// The field is a plain pointer that a load can change while another thread looks it up, so each
// read must be made atomic here.
OXA_SUBTITLE *_external(OXA_OBJ_SUBTITLES *obj) {
  return std::atomic_ref<OXA_SUBTITLE *>(obj->external_subtitle).load(std::memory_order_acquire);
}

// Comparing the object as well as finding the handle rejects a handle that now leads to a
// different object.
bool _still_open(const SUBTITLE_JOB *job) { return job->find(job->handle) == job->obj; }

void *_matching(void *arg) {
  auto *job = static_cast<SUBTITLE_JOB *>(arg);
  if (_still_open(job)) oxa_subtitle_find_match_file(job->path, job->user, job->match);
  // Cleared even when the work was skipped, since tear-down waits for it. This is the thread's
  // last touch of the object.
  job->obj->subtitle_match_running.store(0, std::memory_order_release);
  oxa_free(job);
  return nullptr;
}

void *_loading(void *arg) {
  auto *job = static_cast<SUBTITLE_JOB *>(arg);
  OXA_OBJ_SUBTITLES *obj = job->obj;
  if (_still_open(job)) {
    OXA_SUBTITLE *previous = _external(obj);
    oxa_subtitle_load_by_path(job->kind, job->path, job->user, job->load, &obj->external_subtitle);
    // Kept whatever the load answered; only this thread and the tear-down after it touch the list.
    OXA_SUBTITLE *made = _external(obj);
    // An unchanged pointer means no new subtitle. Linking it again could make it its own older
    // entry, and tear-down would destroy it twice. A replaced subtitle stays on the list because a
    // lookup may still be using it.
    if (made && made != previous) {
      made->older = obj->loaded_subtitles;
      obj->loaded_subtitles = made;
    }
  }
  obj->subtitle_load_running.store(0, std::memory_order_release);
  oxa_free(job);
  return nullptr;
}

// Starts one of the two threads unless it runs; the previous one has ended and is joined first.
void _start(std::atomic<int32> *running, OXA_THREAD **thread, OXA_THREAD_ENTRY entry,
            SUBTITLE_JOB *job) {
  int32 idle = 0;
  // A request made while the thread runs is dropped, not queued, and its job is freed here.
  if (!running->compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) {
    oxa_free(job);
    return;
  }
  if (*thread) oxa_thread_join(*thread, nullptr);
  *thread = oxa_thread_create(entry, job);
  if (*thread) return;
  // Without this reset, a failed creation would block later starts and leave tear-down waiting
  // forever.
  running->store(0, std::memory_order_release);
  oxa_free(job);
}

SUBTITLE_JOB *_job(OXA_OBJ_SUBTITLES *obj, int32 handle, OXA_OBJ_SUBTITLES_FIND find, const char *path,
                   void *user) {
  // At most 1023 characters fit with the terminator, which keeps the strcpy below in bounds. A
  // null or longer path starts no thread, and the callback is not called.
  if (!path || strlen(path) >= sizeof(SUBTITLE_JOB::path)) return nullptr;
  auto *job = static_cast<SUBTITLE_JOB *>(oxa_malloc(sizeof(SUBTITLE_JOB)));
  if (!job) return nullptr;
  memset(job, 0, sizeof(*job));
  job->obj = obj;
  job->handle = handle;
  job->find = find;
  strcpy(job->path, path);
  job->user = user;
  return job;
}

// A cancel can come before the thread has cleared its flags: it is sent again until the thread ends.
void _stop(std::atomic<int32> *running, OXA_THREAD **thread, void (*cancel)()) {
  while (running->load(std::memory_order_acquire)) {
    cancel();
    oxa_sleep(kStopStepUs);
  }
  // The flag drops before the thread has freed its job and returned, so the join is still needed.
  if (*thread) oxa_thread_join(*thread, nullptr);
  *thread = nullptr;
}

}  // namespace

void oxa_obj_subtitle_start_matching(OXA_OBJ_SUBTITLES *obj, int32 handle, OXA_OBJ_SUBTITLES_FIND find,
                                     const char *url, void *user, OXA_SUBTITLE_MATCH_CALLBACK callback) {
  SUBTITLE_JOB *job = _job(obj, handle, find, url, user);
  if (!job) return;
  // Must be set before _start, since the new thread may read the job at once.
  job->match = callback;
  _start(&obj->subtitle_match_running, &obj->subtitle_match_thread, _matching, job);
}

void oxa_obj_subtitle_start_loading(OXA_OBJ_SUBTITLES *obj, int32 handle, OXA_OBJ_SUBTITLES_FIND find,
                                    int32 kind, const char *path, void *user, OXA_SUBTITLE_LOAD_CALLBACK callback) {
  SUBTITLE_JOB *job = _job(obj, handle, find, path, user);
  if (!job) return;
  job->kind = kind;
  job->load = callback;
  _start(&obj->subtitle_load_running, &obj->subtitle_load_thread, _loading, job);
}

void oxa_obj_subtitle_set_attribute(OXA_OBJ_SUBTITLES *obj, void *object_mutex,
                                    const VRN_SUBTITLE_ATTRIBUTE *attribute) {
  if (!attribute) return;
  // The lock covers the picture decoder only; the text subtitle is reached through the atomic
  // pointer after the unlock.
  oxa_mutex_lock(object_mutex);
  dec_set_attribute_subtitle(attribute->width, attribute->height, attribute->color, attribute->font_name,
                             attribute->font_size, obj->picture_subtitle_decoder);
  oxa_mutex_unlock(object_mutex);
  oxa_subtitle_set_text_attribute(_external(obj), attribute);
}

int32 oxa_obj_subtitle_text_at(OXA_OBJ_SUBTITLES *obj, int64 picture_time, char **text) {
  *text = nullptr;
  return oxa_subtitle_get_text_at_time(_external(obj), picture_time, text);
}

// Neither cancel names an object, so this is not aimed at one object's threads, and it does not
// wait for them to end.
void oxa_obj_subtitle_cancel() {
  oxa_subtitle_cancel_find_match_file();
  oxa_subtitle_cancel_load_by_path();
}

void oxa_obj_subtitle_tear_down(OXA_OBJ_SUBTITLES *obj) {
  // Matching first: its callback may start loading.
  _stop(&obj->subtitle_match_running, &obj->subtitle_match_thread, oxa_subtitle_cancel_find_match_file);
  _stop(&obj->subtitle_load_running, &obj->subtitle_load_thread, oxa_subtitle_cancel_load_by_path);
  // Cleared before the list is destroyed, so a lookup starting later finds null and not a
  // destroyed subtitle.
  std::atomic_ref<OXA_SUBTITLE *>(obj->external_subtitle).store(nullptr, std::memory_order_release);
  while (OXA_SUBTITLE *s = obj->loaded_subtitles) {
    // The link is read before the destroy, which ends the subtitle that holds it.
    obj->loaded_subtitles = s->older;
    oxa_subtitle_destroy(s);
  }
  dec_subtitle_close(obj->picture_subtitle_decoder);
  obj->picture_subtitle_decoder = nullptr;
}
