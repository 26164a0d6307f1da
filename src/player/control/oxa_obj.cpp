// Engine objects keyed by handle: three slots, the commands callers post to an object's control
// thread, the queries they make, the callback tables and the records the engine reports.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "player/decode/dec_proxy.h"
#include "player/decode/ffmpeg_dec.h"
#include "player/decode/i264_dec.h"
#include "player/input/io_proxy.h"
#include "player/control/oxa_player.h"

// A slot whose handle is 0 is free. The position of a slot in this table is also its index in
// g_slot_users.
DEC_OBJ_INFO g_dec_obj_info[OXA_MAX_OBJECTS];
// Goes from 0 to 1 in oxa_obj_creat and stays 1 after a successful create, so further creates are
// refused until it is 0 again.
std::atomic<int32> g_dec_task_is_running{0};
// A control thread that has ended but still has to be joined. It is taken with exchange(nullptr),
// so of several takers just one joins it.
std::atomic<OXA_THREAD *> g_finished_decoder_thread{nullptr};

namespace {

std::atomic<int32> g_dec_obj_handle{0};
std::mutex g_effect_lock;
VRN_PLAY_EFFECT g_play_effect = {0.5f, 0.5f, 0.5f, 1.0f};

// Lowest byte first, whatever the byte order of the host: 260 (0x104) is stored as 04 01 00 00.
// The detour through uint32 keeps the shifts well defined for negative values.
void _put_le32(uint8 *p, int32 v) {
  uint32 u = static_cast<uint32>(v);
  for (int32 i = 0; i < 4; i++) p[i] = static_cast<uint8>(u >> (8 * i));
}

int32 _get_le32(const uint8 *p) {
  uint32 u = 0;
  for (int32 i = 0; i < 4; i++) u |= static_cast<uint32>(p[i]) << (8 * i);
  return static_cast<int32>(u);
}

// Callers post from their own threads while the control thread may be tearing the object down:
// a slot's command queue is made, taken back and its handle retired only under this lock, so a
// caller holding the lock either meets a live object or finds none.
std::mutex g_post_lock;

// Queries read what the tear-down frees (queues, decoder, input): each slot counts the callers
// inside a query, and once the slot retires new callers are refused and the tear-down waits for
// the count to reach zero before freeing. Both are guarded by g_post_lock.
struct SLOT_USERS {
  // Callers now holding an ObjectUse on the slot.
  int32 count;
  // Set by _retire_users_locked and cleared when oxa_obj_creat makes the slot again.
  bool retiring;
};
SLOT_USERS g_slot_users[OXA_MAX_OBJECTS];
std::condition_variable g_users_left;

// Pointer subtraction gives the index, so obj must point into g_dec_obj_info and not at a copy.
SLOT_USERS &_users_of(const DEC_OBJ_INFO *obj) { return g_slot_users[obj - g_dec_obj_info]; }

// Waits until no caller is inside a query of obj; later callers are refused. g_post_lock is held.
void _retire_users_locked(DEC_OBJ_INFO *obj, std::unique_lock<std::mutex> &guard) {
  // The wait gives up g_post_lock while it sleeps, which is what lets the ObjectUse destructors
  // count down. A thread that itself holds an ObjectUse on this object must not come here: it
  // would wait for itself.
  SLOT_USERS &users = _users_of(obj);
  users.retiring = true;
  g_users_left.wait(guard, [&] { return users.count == 0; });
}

// A caller inside a query of the object of handle; obj() is null when there is none to ask.
class ObjectUse {
 public:
  // Finding the object and counting the caller happen under one lock, so a slot cannot retire
  // between the two. The lock is not recursive: never construct an ObjectUse while holding
  // g_post_lock.
  explicit ObjectUse(int32 handle) {
    std::lock_guard<std::mutex> guard(g_post_lock);
    DEC_OBJ_INFO *obj = oxa_obj_find(handle);
    if (!obj || _users_of(obj).retiring) return;
    _users_of(obj).count++;
    obj_ = obj;
  }
  // Takes g_post_lock again, so the object mutex has to be released before an ObjectUse goes out
  // of scope; oxa_obj_close and oxa_obj_seek take the two in the order g_post_lock, then object
  // mutex.
  ~ObjectUse() {
    if (!obj_) return;
    std::lock_guard<std::mutex> guard(g_post_lock);
    if (--_users_of(obj_).count == 0) g_users_left.notify_all();
  }
  // A copy would count down twice for a single count up and let the tear-down free the object too
  // early.
  ObjectUse(const ObjectUse &) = delete;
  ObjectUse &operator=(const ObjectUse &) = delete;
  DEC_OBJ_INFO *obj() const { return obj_; }

 private:
  DEC_OBJ_INFO *obj_ = nullptr;
};

// The object of handle while its control thread still takes commands; g_post_lock is held.
DEC_OBJ_INFO *_find_open(int32 handle) {
  // Between oxa_obj_retire_commands and oxa_obj_release_slot the handle is still found but the
  // queue is gone; such an object counts as closed to commands.
  DEC_OBJ_INFO *obj = oxa_obj_find(handle);
  return obj && obj->command_queue ? obj : nullptr;
}

// Once the command is queued the object may be torn down at once: nothing of it is touched after.
int32 _post_locked(DEC_OBJ_INFO *obj, int32 type, int64 seconds, char *url) {
  // On success the record belongs to the queue's reader. On failure only the record is freed here;
  // url stays with the caller, who must release it.
  OXA_ENGINE_CMD_RECORD *cmd = static_cast<OXA_ENGINE_CMD_RECORD *>(oxa_malloc(sizeof(OXA_ENGINE_CMD_RECORD)));
  if (!cmd) return 1;
  *cmd = {type, seconds, url};
  // Written before the push because the object is off limits after it, and put back when the push
  // fails.
  int32 previous = obj->last_command_queued;
  obj->last_command_queued = type;
  if (queue_push_new(obj->command_queue, cmd) != 0) {
    obj->last_command_queued = previous;
    oxa_free(cmd);
    return 1;
  }
  return 0;
}

// Lookup and push share one hold of g_post_lock, so the queue cannot be taken back in between.
// Callers that already hold the lock must use _post_locked.
int32 _post(int32 handle, int32 type, int64 seconds, char *url) {
  std::lock_guard<std::mutex> guard(g_post_lock);
  DEC_OBJ_INFO *obj = _find_open(handle);
  return obj ? _post_locked(obj, type, seconds, url) : 1;
}

// A closed object keeps its mutexes until its slot is made again or the engine shuts down.
void _drop_slot_mutexes(DEC_OBJ_INFO *obj) {
  oxa_mutex_destroy(obj->object_mutex);
  oxa_mutex_destroy(obj->inner_subtitle_mutex);
  // Cleared so that a later call for the same slot, from create or from shutdown, does not destroy
  // a mutex twice.
  obj->object_mutex = nullptr;
  obj->inner_subtitle_mutex = nullptr;
}

int32 _post_simple(int32 handle, int32 type) { return _post(handle, type, 0, nullptr); }

// Tells the I/O layer whether to give up on a URL: 1 once its object was asked to close, and also
// 1 when no live object has that URL, so a download left behind by its object ends too.
int32 _download_interrupted_query(const char *url) {
  for (DEC_OBJ_INFO &obj : g_dec_obj_info) {
    if (obj.handle.load() != 0 && url && strcmp(obj.url, url) == 0) return obj.close_requested.load();
  }
  return 1;
}

// The object reading from an input of the I/O proxy, or null. Called on the network reader's
// thread, which the tear-down waits for while it holds the object mutex: found by the URL the
// control thread wrote before the input existed, never under that mutex.
DEC_OBJ_INFO *_object_of_input(void *io) {
  if (!io) return nullptr;
  for (DEC_OBJ_INFO &obj : g_dec_obj_info) {
    if (obj.handle.load() != 0 && get_io_handle(obj.url) == io) return &obj;
  }
  return nullptr;
}

// A failed download: the object's current state is told again with code 260.
void _download_interrupted(void *io, int32) {
  DEC_OBJ_INFO *obj = _object_of_input(io);
  if (!obj) return;
  // Stored before the callback runs, so code called from there already finds the new error code in
  // the object.
  obj->error_code.store(OXA_CODE_DOWNLOAD_INTERRUPTED);
  int32 state = obj->state.load();
  // The state is about to index the callback table, so a value outside it ends the call here.
  if (state < 0 || state >= static_cast<int32>(sizeof obj->state_callbacks / sizeof obj->state_callbacks[0])) return;
  OXA_STATE_CALLBACK fn = reinterpret_cast<OXA_STATE_CALLBACK>(obj->state_callbacks[state].function);
  if (fn) fn(state, state, obj->state_callbacks[state].user, OXA_CODE_DOWNLOAD_INTERRUPTED);
}

// The object keeps only the function; user comes back from the I/O layer, where
// oxa_obj_set_transloading_notify_func put it.
void _transloading(void *io, int32 code, void *user) {
  DEC_OBJ_INFO *obj = _object_of_input(io);
  if (!obj) return;
  OXA_TRANSLOADING_CALLBACK fn = reinterpret_cast<OXA_TRANSLOADING_CALLBACK>(obj->transloading_callback);
  if (fn) fn(code, user);
}

// The decoder once it may be asked; the object mutex is held.
void *_ready_decoder(const DEC_OBJ_INFO *obj) { return obj->decoder_ready ? obj->decoder : nullptr; }

// The object's input, looked up by URL while the control thread has not yet published it; only
// the control thread stores it. The object mutex is held.
void *_input_of(const DEC_OBJ_INFO *obj) { return obj->io_handle ? obj->io_handle : get_io_handle(obj->url); }

// Reads a decoder value under the object mutex.
template <typename T, typename Fn>
int32 _decoder_query(int32 handle, T *out, Fn fn) {
  // The ObjectUse keeps the object from being freed, while the object mutex guards the decoder
  // pointer and its ready flag. Both are needed.
  ObjectUse use(handle);
  DEC_OBJ_INFO *obj = use.obj();
  if (!obj) return 1;
  if (!out) return 1;
  oxa_mutex_lock(obj->object_mutex);
  // With no ready decoder *out keeps what the caller had in it and the answer is still 0, so
  // callers should set a default first, as oxa_obj_get_video_shape does.
  if (void *decoder = _ready_decoder(obj)) *out = fn(decoder);
  oxa_mutex_unlock(obj->object_mutex);
  return 0;
}

}  // namespace

// The loops and offsets below are written out for these sizes; a changed constant must fail here
// rather than write past a buffer.
static_assert(OXA_STATISTICS_BYTES == 18 * 4);
static_assert(OXA_USAGE_REPORT_BYTES == 17 * 4);

// Valid words are 0 to 17; the index is not checked.
int32 oxa_stat_get(const DEC_OBJ_INFO *obj, int32 word) { return _get_le32(obj->statistics + 4 * word); }
void oxa_stat_set(DEC_OBJ_INFO *obj, int32 word, int32 value) { _put_le32(obj->statistics + 4 * word, value); }

// Words 0 to 16 are copied as they are, while word 17 goes out as 0 whatever the object holds.
void oxa_serialise_statistics(const DEC_OBJ_INFO *obj, uint8 out[OXA_STATISTICS_BYTES]) {
  for (int32 w = 0; w < 18; w++) _put_le32(out + 4 * w, w == 17 ? 0 : oxa_stat_get(obj, w));
}

// Fixed layout: source type at 0, file extension at 4 to 15, error code at 16, three statistics
// words at 28 to 39 and decoder facts at 40 to 67. Bytes 20 to 27 stay 0 from the memset, and so
// do the decoder facts when decoder is null.
void oxa_build_usage_report(const DEC_OBJ_INFO *obj, void *decoder, uint8 out[OXA_USAGE_REPORT_BYTES]) {
  memset(out, 0, OXA_USAGE_REPORT_BYTES);
  _put_le32(out, obj->source_type);
  memcpy(out + 4, obj->file_extension, 12);
  // Byte 15 is the last of the 12 extension bytes (4 + 11), so the extension ends in a terminator
  // and has at most 11 characters.
  out[15] = 0;
  _put_le32(out + 16, obj->report_error_code);
  _put_le32(out + 28, oxa_stat_get(obj, 2));
  _put_le32(out + 32, oxa_stat_get(obj, 0));
  _put_le32(out + 36, oxa_stat_get(obj, 3));
  if (!decoder) return;
  _put_le32(out + 40, dec_get_video_codec_id(decoder));
  _put_le32(out + 44, dec_get_audio_codec_id(decoder));
  // Only the low 32 bits fit the field: a file of 5368709120 bytes (5 GiB) is reported as
  // 1073741824.
  _put_le32(out + 48, static_cast<int32>(dec_get_file_size(decoder) & 0xFFFFFFFF));
  _put_le32(out + 52, dec_get_bit_rate(decoder));
  _put_le32(out + 56, dec_get_width(decoder));
  _put_le32(out + 60, dec_get_height(decoder));
  _put_le32(out + 64, static_cast<int32>(dec_get_length_by_seconds(decoder) & 0xFFFFFFFF));
}

// Takes no lock. The acquire load pairs with the release store in oxa_obj_creat, so whoever finds
// the handle also sees the queues made before it. The pointer stays good only under g_post_lock or
// inside an ObjectUse. Handle 0 is refused because it would match a free slot.
DEC_OBJ_INFO *oxa_obj_find(int32 handle) {
  if (handle == 0) return nullptr;
  for (DEC_OBJ_INFO &obj : g_dec_obj_info) {
    if (obj.handle.load(std::memory_order_acquire) == handle) return &obj;
  }
  return nullptr;
}

VRN_PLAY_EFFECT oxa_get_default_play_effect() {
  std::lock_guard<std::mutex> guard(g_effect_lock);
  return g_play_effect;
}

int32 oxa_obj_init(const char *temp_path) {
  oxa_get_screen_width();
  idevice_width = 1024;
  if (!decoder_proxy_new_table()) decoder_proxy_register_new_table(i264_dec_table());
  // Handles start over: the first create after this hands out 1, unless a slot still has that
  // handle.
  g_dec_obj_handle.store(0);
  // Static, so the address given to dec_init stays valid after this function returns.
  static const OXA_IO_TABLE kInput = {io_open_source, io_close, nullptr, io_read, io_seek, io_get_length};
  if (!io_init(temp_path)) return 1;
  if (!dec_init(const_cast<OXA_IO_TABLE *>(&kInput))) return 1;
  io_set_download_interrupted_callback(_download_interrupted, 0);
  io_set_interrupt_query(_download_interrupted_query);
  oxa_subtitle_init();
  std::lock_guard<std::mutex> guard(g_effect_lock);
  g_play_effect = {0.5f, 0.5f, 0.5f, 1.0f};
  return 0;
}

void oxa_obj_uninit() {
  // Joined before g_post_lock is taken: a thread ending its tear-down may still need that lock for
  // oxa_obj_release_slot, and waiting for it under the lock would hang.
  if (OXA_THREAD *old = g_finished_decoder_thread.exchange(nullptr)) oxa_thread_join(old, nullptr);
  std::lock_guard<std::mutex> guard(g_post_lock);
  for (DEC_OBJ_INFO &slot : g_dec_obj_info) {
    // Slots with a live handle keep their mutexes, since someone may be holding them.
    if (slot.handle.load() == 0) _drop_slot_mutexes(&slot);
  }
}

// Claims the running flag, joins the previous control thread, rebuilds a free slot, publishes its
// handle and starts the control thread. Each failure after the claim gives the flag back, and
// *out_handle stays 0 unless all of it worked.
int32 oxa_obj_creat(int32 *out_handle) {
  if (out_handle) *out_handle = 0;
  if (!out_handle) return 1;
  int32 expected = 0;
  if (!g_dec_task_is_running.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return 1;
  if (OXA_THREAD *old = g_finished_decoder_thread.exchange(nullptr)) oxa_thread_join(old, nullptr);
  DEC_OBJ_INFO *obj = nullptr;
  for (DEC_OBJ_INFO &slot : g_dec_obj_info) {
    if (slot.handle.load() == 0) {
      obj = &slot;
      break;
    }
  }
  if (!obj) {
    g_dec_task_is_running.store(0);
    return 1;
  }
  std::unique_lock<std::mutex> guard(g_post_lock);
  // Must come before the slot is rebuilt, which would lose the pointers to the previous object's
  // mutexes.
  _drop_slot_mutexes(obj);
  // Destroyed and constructed in place because the atomics in it cannot be assigned; this puts
  // each field back to its initial value.
  obj->~DEC_OBJ_INFO();
  new (obj) DEC_OBJ_INFO{};
  _users_of(obj).retiring = false;
  // Counts on from the last handle, so that a stale handle does not soon name a new object: after
  // 7 comes 8. The loop skips 0, the mark of a free slot, and handles still in use.
  int32 handle = g_dec_obj_handle.load() + 1;
  while (handle == 0 || oxa_obj_find(handle)) handle++;
  g_dec_obj_handle.store(handle);
  obj->object_mutex = oxa_mutex_create();
  obj->thinning.interval = 1;
  // -1 means no such stream; oxa_obj_get_inner_subtitle_exist tests for an index of 0 or more.
  obj->video_index = obj->audio_index = obj->subtitle_index = -1;
  obj->command_queue = queue_create_new(100);
  obj->video_decode_messages = queue_create_new(100);
  obj->video_render_messages = queue_create_new(100);
  obj->audio_decode_messages = queue_create_new(100);
  obj->audio_render_messages = queue_create_new(100);
  obj->inner_subtitle_messages = queue_create_new(100);
  // Made with 200, although oxa_obj_get_buffered_percents already counts 150 packets as 100
  // percent.
  obj->video_packets = queue_create_new(200);
  obj->audio_packets = queue_create_new(2000);
  obj->subtitle_packets = queue_create_new(200);
  obj->video_frames = queue_create_new(10);
  obj->audio_frames = queue_create_new(50);
  obj->subtitle_frames = queue_create_new(100);
  // Stored after the fields above it: from here on other threads can find the slot, and the
  // release order makes those fields visible to them.
  obj->handle.store(handle, std::memory_order_release);
  guard.unlock();
  OXA_QUEUE *queues[] = {obj->command_queue, obj->video_decode_messages, obj->video_render_messages,
                         obj->audio_decode_messages, obj->audio_render_messages, obj->inner_subtitle_messages,
                         obj->video_packets, obj->audio_packets, obj->subtitle_packets, obj->video_frames,
                         obj->audio_frames, obj->subtitle_frames};
  // inner_subtitle_mutex is not made here and is no reason to fail;
  // oxa_obj_get_inner_subtitle_info copes with its absence.
  bool made = obj->object_mutex != nullptr;
  for (OXA_QUEUE *q : queues) made = made && q != nullptr;
  // A decoder thread started on a half-made object could never be closed (its handle is not
  // handed out) and would keep every later create refused.
  obj->decoder_thread = made ? oxa_thread_create(decoder_thread, obj) : nullptr;
  if (!obj->decoder_thread) {
    // Nothing runs yet: undo the slot so a later create can try again.
    guard.lock();
    // The handle was already visible: a query may be inside.
    _retire_users_locked(obj, guard);
    for (OXA_QUEUE *q : queues) queue_destory_new(q);
    if (obj->object_mutex) oxa_mutex_destroy(obj->object_mutex);
    obj->~DEC_OBJ_INFO();
    // The fresh object has handle 0 again, which frees the slot.
    new (obj) DEC_OBJ_INFO{};
    guard.unlock();
    // Given back last, so another create cannot start while this slot is still being undone.
    g_dec_task_is_running.store(0);
    return 1;
  }
  oxa_thread_set_priority(obj->decoder_thread, 3);
  *out_handle = handle;
  return 0;
}

// First step of closing: posts answer 1 from here on, while queries still work until
// oxa_obj_retire_users. The caller receives the queue along with the commands left in it; a second
// call gets null.
OXA_QUEUE *oxa_obj_retire_commands(DEC_OBJ_INFO *obj) {
  std::lock_guard<std::mutex> guard(g_post_lock);
  OXA_QUEUE *queue = obj->command_queue;
  obj->command_queue = nullptr;
  return queue;
}

// Call this before freeing anything a query reads, and not with the object mutex held: a query
// already counted may be waiting for that mutex, and neither side would go on.
void oxa_obj_retire_users(DEC_OBJ_INFO *obj) {
  std::unique_lock<std::mutex> guard(g_post_lock);
  _retire_users_locked(obj, guard);
}

// Last step of closing. Once the handle is 0 a create may rebuild the slot, so the closing thread
// must not touch the object afterwards.
void oxa_obj_release_slot(DEC_OBJ_INFO *obj) {
  std::lock_guard<std::mutex> guard(g_post_lock);
  obj->handle.store(0, std::memory_order_release);
}

int32 oxa_obj_load(int32 handle, const char *url) {
  MEDIA_SOURCE source;
  media_source_classify(url, &source);
  return oxa_obj_load_source(handle, url, &source);
}

int32 oxa_obj_load_source(int32 handle, const char *url, const MEDIA_SOURCE *source) {
  // Only an early check without the lock; _post looks the handle up again under it, and that
  // answer decides.
  if (!oxa_obj_find(handle) || !url || !source) return 1;
  // strnlen looks at no more than OXA_URL_MAX bytes, so a result equal to the limit means no
  // terminator was found. With 1024 bytes, 1023 characters pass and 1024 are refused.
  size_t n = strnlen(url, OXA_URL_MAX);
  // The object keeps the URL in 1024 bytes with its terminator.
  if (n >= OXA_URL_MAX) return 1;
  // Undoes an earlier oxa_enable_video_refresh(0) on all slots, free ones included; clearing the
  // request also ends a wait for it in that function.
  for (DEC_OBJ_INFO &slot : g_dec_obj_info) {
    slot.video_refresh_enabled.store(1);
    slot.refresh_ack_request.store(0);
  }
  // Takes back the interrupt that oxa_obj_close sets to 1.
  io_set_file_size_interrupt(0);
  auto *request = static_cast<OXA_LOAD_REQUEST *>(oxa_malloc(sizeof(OXA_LOAD_REQUEST)));
  if (!request) return 1;
  // The zero fill also supplies the terminator, as memcpy copies just the n characters.
  memset(request, 0, sizeof *request);
  memcpy(request->url, url, n);
  request->source = *source;
  // The command carries the address of url inside the request. Once queued, the whole request
  // belongs to the receiving side; if posting fails it is still ours to free.
  if (_post(handle, OXA_CMD_LOAD, 0, request->url) != 0) {
    oxa_free(request);
    return 1;
  }
  return 0;
}

int32 oxa_obj_load_by_movie_info(int32 handle, const uint8 *descriptor) {
  if (!descriptor) return 1;
  char url[OXA_URL_MAX] = "";
  {
    std::lock_guard<std::mutex> guard(g_post_lock);
    DEC_OBJ_INFO *obj = _find_open(handle);
    if (!obj) return 1;
    oxa_mutex_lock(obj->object_mutex);
    // The old bytes identify what was registered, so this has to run before they are overwritten.
    io_unregister_user_data(obj->download_task);
    // Reads the full size of download_task, so the caller's descriptor must be at least that long.
    memcpy(obj->download_task, descriptor, sizeof obj->download_task);
    int32 packed = io_pack_user_data_to_url(url, sizeof url, obj->download_task, sizeof obj->download_task);
    oxa_mutex_unlock(obj->object_mutex);
    if (!packed) return 1;
  }
  // Runs after the block has released g_post_lock, because _post locks it again and the mutex is
  // not recursive.
  return oxa_obj_load(handle, url);
}

int32 oxa_obj_load_by_cid(int32 handle, const char *cid) {
  if (!cid) return 1;
  char url[OXA_URL_MAX];
  if (oxa_sprintf(url, sizeof url, "http://cid=%s", cid) < 0) return 1;
  return oxa_obj_load(handle, url);
}

int32 oxa_obj_set_source_type(int32 handle, int32 type) {
  ObjectUse use(handle);
  DEC_OBJ_INFO *obj = use.obj();
  if (!obj) return 1;
  obj->source_type = type;
  return 0;
}

// Only asks for the close: it wakes whatever the control thread may be blocked in, queues the
// command and returns before the object is gone. The answer is 1 without an open object and 4 when
// the command could not be queued.
int32 oxa_obj_close(int32 handle) {
  std::lock_guard<std::mutex> guard(g_post_lock);
  DEC_OBJ_INFO *obj = _find_open(handle);
  if (!obj) return 1;
  oxa_obj_subtitle_cancel();
  oxa_mutex_lock(obj->object_mutex);
  if (obj->decoder) dec_call_func(obj->decoder, 2);
  // Copied under the object mutex and used after its release; g_post_lock, held throughout, keeps
  // the command queue from being retired meanwhile.
  void *io = obj->io_handle;
  oxa_mutex_unlock(obj->object_mutex);
  // Set before the interrupts, so that a reader woken by them gets 1 from
  // _download_interrupted_query instead of carrying on.
  obj->close_requested.store(1);
  io_set_file_size_interrupt(1);
  io_interrupt_all(io);
  obj->initial_buffering.store(0);
  return _post_locked(obj, OXA_CMD_CLOSE, 0, nullptr) == 0 ? 0 : 4;
}

int32 oxa_obj_play(int32 handle) { return _post_simple(handle, OXA_CMD_PLAY); }
int32 oxa_obj_pause(int32 handle) { return _post_simple(handle, OXA_CMD_PAUSE); }
int32 oxa_obj_restart_audio_service(int32 handle) { return _post_simple(handle, OXA_CMD_RESTART_AUDIO); }

void oxa_obj_seek(int32 handle, int32 seconds) {
  std::lock_guard<std::mutex> guard(g_post_lock);
  DEC_OBJ_INFO *obj = _find_open(handle);
  if (!obj) return;
  oxa_mutex_lock(obj->object_mutex);
  if (obj->decoder) dec_call_func(obj->decoder, 2);
  void *io = obj->io_handle;
  oxa_mutex_unlock(obj->object_mutex);
  io_interrupt_read(io);
  // From here until both flags below are cleared, oxa_obj_get_play_pos_by_second answers with this
  // target. It is stored before the flags, so whoever sees them set finds the new target.
  obj->seek_requested.store(seconds, std::memory_order_release);
  obj->seeks_requested.fetch_add(1, std::memory_order_acq_rel);
  obj->seek_pending.store(1, std::memory_order_release);
  obj->seek_in_flight.store(1, std::memory_order_release);
  if (_post_locked(obj, OXA_CMD_SEEK, seconds, nullptr) != 0) {
    // A burst that fills the queue must not lose its newest target nor leave the count open.
    obj->seek_overflow.store(1, std::memory_order_release);
    // The refused seek was already counted as requested, so it is counted as taken too: from 7 and
    // 7, requested goes to 8 and taken follows to 8.
    obj->seeks_taken.fetch_add(1, std::memory_order_acq_rel);
  }
}

// The values are stored first and the command carries none of them; readers fetch them with
// oxa_get_default_play_effect. Without a live object the effect is simply kept and the answer is
// still 0.
int32 oxa_set_play_effect(const VRN_PLAY_EFFECT *effect) {
  if (!effect) return 1;
  {
    std::lock_guard<std::mutex> guard(g_effect_lock);
    g_play_effect = *effect;
  }
  for (DEC_OBJ_INFO &obj : g_dec_obj_info) {
    int32 handle = obj.handle.load();
    if (handle == 0) continue;
    _post(handle, OXA_CMD_PLAY_EFFECT, 0, nullptr);
    // Only the first live object is told.
    break;
  }
  return 0;
}

void oxa_enable_audio_refresh(int32 flag) {
  if (!flag) return;
  for (DEC_OBJ_INFO &obj : g_dec_obj_info) {
    int32 handle = obj.handle.load();
    if (handle != 0) _post(handle, OXA_CMD_RESTART_AUDIO, 0, nullptr);
  }
}

// Works in three passes: ask for an acknowledgement on all slots, wait for each, then pause the
// objects (flag 0) or seek and resume them (flag 1). It blocks the caller, so it must not run on a
// thread whose progress it waits for.
int32 oxa_enable_video_refresh(int32 flag) {
  for (DEC_OBJ_INFO &obj : g_dec_obj_info) {
    obj.video_refresh_enabled.store(flag);
    obj.refresh_ack_request.store(1);
  }
  // A wait ends when the request is acknowledged, the object is gone or it has no render thread.
  for (DEC_OBJ_INFO &obj : g_dec_obj_info) {
    while (obj.handle.load() != 0 && obj.video_render_thread && obj.refresh_ack_request.load()) oxa_sleep(10000);
    obj.refresh_ack_request.store(0);
    obj.video_refresh_enabled.store(flag);
  }
  for (DEC_OBJ_INFO &obj : g_dec_obj_info) {
    int32 handle = obj.handle.load();
    if (handle == 0) continue;
    if (!flag) {
      // Saved before the pause below changes it, so that the later call with flag 1 knows whether
      // to play or pause again.
      obj.state_saved_for_refresh = obj.state.load();
      if (obj.state.load() == OXA_STATE_PLAYING) {
        // The pause is only queued, hence the wait for the state to leave PLAYING, or for the
        // object to go.
        oxa_obj_pause(handle);
        while (obj.handle.load() == handle && obj.state.load() == OXA_STATE_PLAYING) oxa_sleep(10000);
      }
      continue;
    }
    int32 state = obj.state.load();
    int64 length = 0;
    // Objects neither playing nor paused, without a known length or shorter than 60 seconds are
    // left alone: a 59 second clip is skipped, a 60 second one is not.
    if ((state != OXA_STATE_PLAYING && state != OXA_STATE_PAUSED) ||
        oxa_obj_get_file_len_by_second(handle, &length) != 0 || length < 60)
      continue;
    int64 pos = 0;
    oxa_obj_get_play_pos_by_second(handle, &pos);
    if (pos <= 0) continue;
    // Seeks to the position it already has. The pause or play that follows is queued behind this
    // seek, so the saved state is applied after it.
    oxa_obj_seek(handle, static_cast<int32>(pos));
    if (obj.state_saved_for_refresh == OXA_STATE_PAUSED) {
      oxa_obj_pause(handle);
    } else if (obj.state_saved_for_refresh == OXA_STATE_PLAYING) {
      oxa_obj_play(handle);
    }
  }
  return 0;
}

int32 oxa_obj_get_play_pos_by_second(int32 handle, int64 *out) {
  // A null out is turned into handle 0, which matches no object, so that case ends in the 517
  // below.
  ObjectUse use(out ? handle : 0);
  DEC_OBJ_INFO *obj = use.obj();
  if (out) *out = 0;
  if (!obj) return 517;
  int64 requested = obj->seek_requested.load(std::memory_order_acquire);
  int32 state = obj->state.load(std::memory_order_acquire);
  // During a seek the clocks still show the old place; answering with the target keeps a progress
  // display from jumping back.
  if (obj->seek_pending.load(std::memory_order_acquire) || obj->seek_in_flight.load(std::memory_order_acquire) ||
      state == OXA_STATE_SEEKING) {
    *out = requested;
    return 0;
  }
  // In other states, such as before playback starts, the answer is 0 with success.
  if (state != OXA_STATE_PLAYING && state != OXA_STATE_PAUSED && state != OXA_STATE_BUFFERING) return 0;
  oxa_mutex_lock(obj->object_mutex);
  bool no_video = obj->no_video;
  oxa_mutex_unlock(obj->object_mutex);
  // Without video the sound clock counts. Times are in microseconds: 75400000 gives 75, while
  // anything under one second gives the last seek target instead.
  int64 t = no_video ? obj->sound_time.load() : obj->picture_time.load();
  *out = t < 1000000 ? requested : t / 1000000;
  return 0;
}

int32 oxa_obj_get_file_len_by_second(int32 handle, int64 *out) {
  ObjectUse use(handle);
  DEC_OBJ_INFO *obj = use.obj();
  if (!obj || !out) return 1;
  // 517 means the decoder is not ready yet and *out is untouched, as opposed to 1 for a missing
  // object or pointer.
  int32 result = 517;
  oxa_mutex_lock(obj->object_mutex);
  if (void *decoder = _ready_decoder(obj)) {
    *out = dec_get_length_by_seconds(decoder);
    result = 0;
  }
  oxa_mutex_unlock(obj->object_mutex);
  return result;
}

int32 oxa_obj_get_file_size(int32 handle, int64 *out) {
  ObjectUse use(handle);
  DEC_OBJ_INFO *obj = use.obj();
  if (!obj || !out) return 1;
  oxa_mutex_lock(obj->object_mutex);
  // Before the control thread has published the input, *out is left alone and the answer is still
  // 0.
  if (obj->io_handle) *out = io_get_length(obj->io_handle);
  oxa_mutex_unlock(obj->object_mutex);
  return 0;
}

int32 oxa_obj_get_video_linesize(int32 handle, int32 *out_planes) {
  ObjectUse use(handle);
  DEC_OBJ_INFO *obj = use.obj();
  if (!obj || !out_planes) return 1;
  int32 result = 0;
  oxa_mutex_lock(obj->object_mutex);
  void *decoder = _ready_decoder(obj);
  // A decoder that is not ready gives 0 with out_planes untouched; only a ready one that refuses
  // the value gives 517.
  if (decoder && dec_get_value(decoder, 0, out_planes) != 0) result = 517;
  oxa_mutex_unlock(obj->object_mutex);
  return result;
}

int32 oxa_obj_get_video_width(int32 handle, int32 *out) { return _decoder_query(handle, out, dec_get_width); }
int32 oxa_obj_get_video_height(int32 handle, int32 *out) { return _decoder_query(handle, out, dec_get_height); }

int32 oxa_obj_get_video_shape(int32 handle, OXA_PICTURE_SHAPE *out) {
  // Set up front because _decoder_query leaves *out alone while no decoder is ready.
  if (out) *out = OXA_PICTURE_SHAPE{1, 1, 0};
  return _decoder_query(handle, out, [](void *decoder) {
    OXA_PICTURE_SHAPE shape{1, 1, 0};
    // Set again on failure, in case the call had already written part of the shape.
    if (dec_get_value(decoder, OXA_DEC_VALUE_PICTURE_SHAPE, &shape) != 0) shape = OXA_PICTURE_SHAPE{1, 1, 0};
    return shape;
  });
}

int32 oxa_obj_get_audio_sample_rate(int32 handle, int32 *out) {
  return _decoder_query(handle, out, dec_get_sample_rate);
}
int32 oxa_obj_get_audio_num_of_channels(int32 handle, int32 *out) {
  return _decoder_query(handle, out, dec_get_num_of_channels);
}

int32 oxa_obj_get_download_rate_by_kbits_per_sec(int32 handle, int32 *out) {
  ObjectUse use(handle);
  DEC_OBJ_INFO *obj = use.obj();
  if (!obj || !out) return 1;
  oxa_mutex_lock(obj->object_mutex);
  // _input_of also finds an input not yet published, so a rate is available while the source is
  // still being opened. The value is an eighth of io_get_rate: 8000 there gives 1000 here.
  void *io = _input_of(obj);
  *out = io ? io_get_rate(io) / 8 : 0;
  oxa_mutex_unlock(obj->object_mutex);
  return 0;
}

// Picks a source for the percentage, limits it to 100 and never answers less than before: the
// inner maximum covers the two input branches, the outer one the final answer across changes of
// branch.
int32 oxa_obj_get_buffered_percents(int32 handle, int32 *out) {
  ObjectUse use(handle);
  DEC_OBJ_INFO *obj = use.obj();
  if (!obj || !out) return 1;
  oxa_mutex_lock(obj->object_mutex);
  void *io = _input_of(obj);
  void *decoder = _ready_decoder(obj);
  int32 value = 0;
  if (io && obj->hardware_path) {
    // The mean of input and decoder: 80 and 40 give 60.
    int32 p = (io_get_buffered_percents(io) + dec_get_buffered_percents(decoder)) / 2;
    if (p > obj->buffered_percent_inner_max) obj->buffered_percent_inner_max = p;
    value = obj->buffered_percent_inner_max;
  } else if (io) {
    // During initial buffering the input's own figure counts; later the packet queue does, with
    // 150 packets as full: 75 packets give 50, and 180 give 120, which is cut to 100.
    int32 p = obj->initial_buffering.load() ? io_get_buffered_percents(io)
                                            : queue_get_len_new(obj->video_packets) * 100 / 150;
    if (p > 100) p = 100;
    value = p > obj->buffered_percent_inner_max ? p : obj->buffered_percent_inner_max;
    obj->buffered_percent_inner_max = value;
  } else if (decoder) {
    value = dec_get_buffered_percents(decoder);
  }
  if (value > 100) value = 100;
  // After an answer of 70, a new value of 40 is still reported as 70. This also covers the case
  // with neither input nor decoder, where value is 0.
  if (value < obj->buffered_percent_outer_max) value = obj->buffered_percent_outer_max;
  obj->buffered_percent_outer_max = value;
  oxa_mutex_unlock(obj->object_mutex);
  *out = value;
  return 0;
}

int32 oxa_obj_get_downloaded_keytimes_by_sec(int32 handle, int64 *out) {
  ObjectUse use(handle);
  DEC_OBJ_INFO *obj = use.obj();
  if (!obj || !out) return 1;
  *out = 0;
  oxa_mutex_lock(obj->object_mutex);
  void *decoder = _ready_decoder(obj);
  if (obj->io_handle) {
    int64 offset = io_get_havedownloaded_file_offset(obj->io_handle);
    // The time is worked out only when the offset has moved, and each time while it is 0;
    // otherwise the cached answer serves.
    if (offset != obj->downloaded_offset_cache || offset == 0) {
      int64 k = decoder ? dec_get_keytimes_by_filepos(decoder, offset & 0xFFFFFFFF) : -1;
      int64 answer;
      // -2 is answered with the whole length. -1, also used without a decoder, falls back to
      // offset divided by rate: 3000000 at 100000 gives 30. Other values are thousandths of a
      // second: 12500 gives 12.
      if (k == -2) {
        answer = decoder ? dec_get_length_by_seconds(decoder) : 0;
      } else if (k == -1) {
        int32 rate = io_get_movie_bitrate(obj->io_handle);
        answer = rate > 0 ? offset / rate : 0;
      } else {
        answer = k / 1000;
      }
      obj->downloaded_offset_cache = offset;
      obj->downloaded_play_time_cache = answer;
    }
    *out = obj->downloaded_play_time_cache;
  }
  oxa_mutex_unlock(obj->object_mutex);
  return 0;
}

int32 oxa_obj_is_download_finished(int32 handle, int32 *out) {
  ObjectUse use(handle);
  DEC_OBJ_INFO *obj = use.obj();
  if (!obj || !out) return 1;
  oxa_mutex_lock(obj->object_mutex);
  *out = obj->io_handle ? io_is_download_finished(obj->io_handle) : 0;
  oxa_mutex_unlock(obj->object_mutex);
  return 0;
}

// Failure is -1 here, not the 1 used by most queries, and the I/O layer's own result is passed
// through.
int32 oxa_obj_set_real_read_size(int32 handle, int32 bytes) {
  ObjectUse use(handle);
  DEC_OBJ_INFO *obj = use.obj();
  if (!obj) return -1;
  oxa_mutex_lock(obj->object_mutex);
  int32 result = obj->io_handle ? io_set_real_read_size(obj->io_handle, bytes) : -1;
  oxa_mutex_unlock(obj->object_mutex);
  return result;
}

int32 oxa_is_hard_dec_broken(int32 *out) {
  if (!out) return 0;
  *out = 0;
  // Asked without a decoder, so it needs no object; the 0 set before stands if the call writes
  // nothing.
  dec_get_value(nullptr, 1, out);
  return 0;
}

int32 oxa_get_cur_os_player_capability(int32 query, int32, int32, int32 *out_value, int32 *out_flag) {
  if (out_flag) *out_flag = 1;
  if (query != 240) {
    if (out_value) *out_value = 0x40000009;
    return 0;
  }
  int32 level = 2;
  // Level 3 needs system version 4.1 or later and a screen wider than 320 or higher than 480: 480
  // x 800 qualifies, 320 x 480 stays at 2.
  if (oxa_version_cmp(oxa_get_os_version(), "4.1") >= 0 &&
      (oxa_get_screen_width() > 320 || oxa_get_screen_height() > 480))
    level = 3;
  if (out_value) *out_value = level;
  return 0;
}

int32 oxa_obj_set_state_change_callback_function(int32 handle, int32 state, OXA_STATE_CALLBACK function,
                                                 void *user) {
  ObjectUse use(handle);
  DEC_OBJ_INFO *obj = use.obj();
  if (!obj || state < 0 || state > 19) return 1;
  // A null function switches the callback off, as _download_interrupted tests for it before
  // calling. The pointer is kept as void * and must be cast back to the same type before the call.
  obj->state_callbacks[state] = {reinterpret_cast<void *>(function), user};
  return 0;
}

int32 oxa_obj_set_render_callback_function(int32 handle, int32 id, OXA_RENDER_CALLBACK function, void *user) {
  ObjectUse use(handle);
  DEC_OBJ_INFO *obj = use.obj();
  if (!obj || id < 0 || id > 29) return 1;
  obj->render_callbacks[id] = {reinterpret_cast<void *>(function), user};
  return 0;
}

int32 oxa_obj_get_render_callback_function(int32 handle, int32 id, OXA_RENDER_CALLBACK *out_function,
                                           void **out_user) {
  ObjectUse use(handle);
  DEC_OBJ_INFO *obj = use.obj();
  if (!obj) return 1;
  // A bad id answers 516 and nulls both outputs, whereas a missing object answers 1 and leaves
  // them untouched.
  if (id < 0 || id > 29) {
    if (out_function) *out_function = nullptr;
    if (out_user) *out_user = nullptr;
    return 516;
  }
  if (out_function) *out_function = reinterpret_cast<OXA_RENDER_CALLBACK>(obj->render_callbacks[id].function);
  if (out_user) *out_user = obj->render_callbacks[id].user;
  return 0;
}

int32 oxa_obj_clear_all_render_callback_function(int32 handle) {
  ObjectUse use(handle);
  DEC_OBJ_INFO *obj = use.obj();
  if (!obj) return 1;
  for (OXA_CALLBACK_ENTRY &e : obj->render_callbacks) e = {nullptr, nullptr};
  return 0;
}

int32 oxa_obj_set_transloading_notify_func(int32 handle, OXA_TRANSLOADING_CALLBACK function, void *user) {
  ObjectUse use(handle);
  DEC_OBJ_INFO *obj = use.obj();
  if (!obj) return 1;
  // Stored before the I/O layer is told, so a notification arriving at once already finds the
  // function.
  obj->transloading_callback = reinterpret_cast<void *>(function);
  io_set_transloading_callback(_transloading, user);
  return 0;
}

namespace {
// Handed to the subtitle code so it can look the object up again by handle, getting null once the
// object is gone, instead of relying on a kept pointer.
OXA_OBJ_SUBTITLES *_subtitles_of(int32 handle) { return oxa_obj_find(handle); }
}  // namespace

// The return value is 1 with or without an object, so it says nothing about the outcome. The same
// holds for the next three functions.
int32 oxa_obj_find_match_file(int32 handle, void *user, OXA_SUBTITLE_MATCH_CALLBACK callback) {
  ObjectUse use(handle);
  if (DEC_OBJ_INFO *obj = use.obj())
    oxa_obj_subtitle_start_matching(obj, obj->handle.load(), _subtitles_of, obj->url, user, callback);
  return 1;
}

int32 oxa_obj_start_subtitle(int32 handle, int32 kind, const char *path, void *user,
                             OXA_SUBTITLE_LOAD_CALLBACK callback) {
  ObjectUse use(handle);
  if (DEC_OBJ_INFO *obj = use.obj())
    oxa_obj_subtitle_start_loading(obj, obj->handle.load(), _subtitles_of, kind, path, user, callback);
  return 1;
}

int32 oxa_obj_set_subtitle_attribute(int32 handle, const VRN_SUBTITLE_ATTRIBUTE *attribute) {
  ObjectUse use(handle);
  if (DEC_OBJ_INFO *obj = use.obj()) oxa_obj_subtitle_set_attribute(obj, obj->object_mutex, attribute);
  return 1;
}

int32 oxa_obj_get_subtitle_info(int32 handle, OXA_SUBTITLE_INFO *out) {
  if (!out) return 1;
  *out = {0, nullptr};
  ObjectUse use(handle);
  if (DEC_OBJ_INFO *obj = use.obj())
    out->answer = oxa_obj_subtitle_text_at(obj, obj->picture_time.load(std::memory_order_acquire), &out->text);
  return 1;
}

// Here 0 stands both for no object and for no inner subtitle stream.
int32 oxa_obj_get_inner_subtitle_exist(int32 handle) {
  ObjectUse use(handle);
  DEC_OBJ_INFO *obj = use.obj();
  if (!obj) return 0;
  oxa_mutex_lock(obj->object_mutex);
  int32 exists = obj->subtitle_index >= 0 ? 1 : 0;
  oxa_mutex_unlock(obj->object_mutex);
  return exists;
}

int32 oxa_obj_get_inner_subtitle_info(int32 handle, OXA_INNER_SUBTITLE_INFO *out) {
  ObjectUse use(handle);
  DEC_OBJ_INFO *obj = use.obj();
  if (!obj || !out) return 1;
  *out = {0, nullptr};
  // The object mutex is held just long enough to read the pointer, so the two mutexes are never
  // nested here. A null pointer means nothing to show yet.
  oxa_mutex_lock(obj->object_mutex);
  void *subtitle_mutex = obj->inner_subtitle_mutex;
  oxa_mutex_unlock(obj->object_mutex);
  if (!subtitle_mutex) return 0;
  oxa_mutex_lock(subtitle_mutex);
  // Holds the one line that was taken from the queue before it was due; it goes first, which keeps
  // the lines in order.
  OXA_MEDIA_FRAME *item = static_cast<OXA_MEDIA_FRAME *>(obj->waiting_subtitle);
  obj->waiting_subtitle = nullptr;
  if (!item) item = static_cast<OXA_MEDIA_FRAME *>(queue_pop_new(obj->subtitle_frames));
  // The playback position in microseconds, counted from clock_base and comparable with item->time.
  int64 position = oxa_get_time_in_microsecond() - obj->clock_base.load(std::memory_order_acquire);
  if (item && item->time <= position) {
    out->shown = 1;
    // Only the frame record is freed below, not its data: the text passes to the caller.
    out->text = reinterpret_cast<char *>(item->data);
    // A line at 10000000 lasting 2000000 ends at 12000000. 0 means no known end, so that line
    // stays until the next one is due.
    obj->inner_subtitle_end = item->duration > 0 ? item->time + item->duration : 0;
    oxa_free(item);
  } else {
    // Not due yet, so it is kept for the next call; null when the queue was empty.
    obj->waiting_subtitle = item;
    // A line with an end leaves at it, though the next is not due yet: shown, without a text.
    if (obj->inner_subtitle_end > 0 && obj->inner_subtitle_end <= position) {
      out->shown = 1;
      // Cleared so that the end of a line is reported just once.
      obj->inner_subtitle_end = 0;
    }
  }
  oxa_mutex_unlock(subtitle_mutex);
  return 0;
}
