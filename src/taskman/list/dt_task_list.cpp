// The download list in memory. Tasks and records come from slabs; a task's record is either a plain
// 72-byte record or the first member of a full info holding its strings, of which at most
// "download_task.max_cache_num" are kept.
#include "taskman/list/dt_task_list.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/ec_interface.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/codec/sd_crc.h"
#include "platform/files/sd_file.h"
#include "platform/mem/sd_list.h"
#include "platform/mem/sd_map.h"
#include "platform/loop/sd_thread.h"
#include "platform/loop/sd_time.h"
#include "platform/net/sd_url.h"
#include "platform/text/sd_utility.h"
#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_running_table.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_settings.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/runtime/em_utility.h"

namespace {

// Indexes into ListState::eig. Several task types can share one map, see _eig_index; EIG_COUNT is
// the array's size and must stay last.
enum { EIG_URL, EIG_BT, EIG_TCID, EIG_DULMAR, EIG_FILE, EIG_COUNT };

// One text of the path or name cache. The entry owns its heap copy of the text, and both are freed
// together when the entry goes.
struct CacheEntry {
  uint32 task_id;
  char *text;
};

// The whole state of the list. The id map owns the tasks; the order list and the info cache only
// point at tasks and records, so they must lose an entry before the task or record behind it is
// freed.
struct ListState {
  // Task id to DT_TASK. dt_clear_task_map frees the tasks it finds here.
  MAP id_map;
  // Identity to task id, one map per kind. The keys are pointers to the 20 bytes inside the task's
  // current record, so a record must leave its map before it is freed or replaced.
  MAP eig[EIG_COUNT];
  // File-name identity to the id of the task that holds the name. When two stored tasks share a
  // name, the first one in the file is the holder.
  MAP name_map;
  LIST order;
  // Full infos, newest at the tail. Eviction looks from the head, so older infos go first.
  LIST info_cache;
  LIST path_cache;
  LIST name_cache;
  // Set once the maps and lists are initialised. Readers test it and treat an unready list as
  // empty.
  bool ready = false;
  uint32 cache_limit = DT_DEFAULT_CACHE_NUM;
  // The last counter part given out as a task id. It is written to the store at each change made
  // by the id functions, so that ids go on from there after a restart.
  uint32 counter = 0;
  // The number of tasks in the map for which dt_is_vod_task holds. A change of a task's download
  // mode can alter that answer, so the mode functions adjust the count too.
  uint32 vod_count = 0;
  uint32 current_vod_id = 0;
  uint32 vod_cache_size = DT_DEFAULT_VOD_CACHE_SIZE;
  char vod_cache_path[SD_MAX_PATH] = "";
  int32 restart_pending = 0;
  // False from the first marked change until a save pass has written and synced everything; while
  // it is true dt_save_tasks returns at once.
  bool saved = true;
  bool waiting_stop = false;
  bool nothing_waiting = false;
  // Set when the order list differs from the stored one; dt_save_order_list writes nothing without
  // it.
  bool order_changed = false;
  bool running_ids_loaded = false;
  bool notify = false;
  int32 auto_start = 0;
};

ListState g;

// The load's arrays, kept from one load to the next: made and dropped each time, a large store's
// went back to the system and came again page by page. dt_clear lets them go.
// An identity sorts by its first eight bytes as one big-endian word, the rest only when those agree.
struct IdentityEntry {
  uint64 head;
  PAIR pair;
};

struct LoadScratch {
  std::vector<DT_TASK *> loaded;
  std::vector<PAIR> pairs;
  std::vector<IdentityEntry> identities;
  std::vector<uint64> names;  // file-name identity above, place in the file below
  std::vector<void *> order;
  std::vector<IdentityEntry> identities_sorted;
  std::vector<uint64> names_sorted;
  std::vector<uint32> buckets;
};
LoadScratch g_scratch;
// 1 while a load or a compaction has the store. Lowering it from outside also stops a load, since
// the read loop tests it before each record.
std::atomic<int32> g_loading{0};
// Raised at the end of dt_load_tasks_locked, also when the load ended in an error.
std::atomic<int32> g_list_read{0};
// Between the module's init and uninit: start-up hooks meet no list outside that span.
bool g_module_started = false;

// Each kind of object has its own slab and must go back to the one it came from. For records, the
// in-memory bit and the type tell which one that is.
SLAB *g_record_slab = nullptr;
SLAB *g_task_slab = nullptr;
SLAB *g_bt_slab = nullptr;
SLAB *g_p2sp_slab = nullptr;
SLAB *g_bt_running_slab = nullptr;
constexpr uint32 kBtRunningFileBytes = sizeof(DT_BT_RUNNING_FILE);

// Map keys and values are void pointers, so a 32-bit number is carried in the pointer itself.
// Nothing is allocated for it, and _val turns it back.
void *_key(uint32 v) { return reinterpret_cast<void *>(static_cast<uintptr_t>(v)); }
uint32 _val(void *p) { return static_cast<uint32>(reinterpret_cast<uintptr_t>(p)); }

// VOD-cache ids sort by their counter part, so tasks of both kinds keep their creation order. The
// comparison is unsigned: a subtraction read as signed has no order across all of u32.
int32 _id_comparator(void *a, void *b) {
  auto key = [](void *p) {
    uint32 id = _val(p);
    // Ids 0x80000005 and 5 both give 5 and so compare equal. The map cannot hold both, and a
    // lookup must compare the full id afterwards, as dt_get_task_from_map does.
    return id > DT_VOD_TASK_ID_BASE ? id - DT_VOD_TASK_ID_BASE : id;
  };
  uint32 x = key(a), y = key(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Identities are mostly told apart by their first eight bytes, read as one big-endian word (the
// same order as comparing those bytes unsigned); only equal heads go on to the rest.
int32 _identity_comparator(void *a, void *b) {
  // A null key sorts before any other and equals another null, so the order stays total without
  // reading through a null pointer.
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  auto head = [](const void *p) {
    uint64 v;
    memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  };
  const uint64 x = head(a), y = head(b);
  if (x != y) return x < y ? -1 : 1;
  // An identity has 20 bytes: 8 were compared as the head, 12 are left.
  const int c = memcmp(static_cast<uint8 *>(a) + 8, static_cast<uint8 *>(b) + 8, 12);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int32 _u32_comparator(void *a, void *b) {
  uint32 x = _val(a), y = _val(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Initialises the maps and lists on first use. Functions that add call it; those that only look or
// remove test g.ready and answer as for an empty list.
void _ensure_ready() {
  if (g.ready) return;
  map_init(&g.id_map, _id_comparator);
  for (MAP &m : g.eig) map_init(&m, _identity_comparator);
  map_init(&g.name_map, _u32_comparator);
  list_init(&g.order);
  list_init(&g.info_cache);
  list_init(&g.path_cache);
  list_init(&g.name_cache);
  g.ready = true;
}

// Maps a task type to its identity map. Types that share a map also exclude each other: a URL task
// and an ED2K task cannot hold the same identity. A type without a map gives -1, which callers
// must test before indexing.
int32 _eig_index(uint32 type) {
  switch (type) {
    case ECM_TASK_URL:
    case ECM_TASK_ED2K: return EIG_URL;
    case ECM_TASK_BT: return EIG_BT;
    case ECM_TASK_TCID:
    case ECM_TASK_LAN: return EIG_TCID;
    case ECM_TASK_DULMAR: return EIG_DULMAR;
    case ECM_TASK_FILE: return EIG_FILE;
    default: return -1;
  }
}

// Live means neither finished nor deleted. Failed and paused tasks count as live and keep their
// place in the start order.
bool _is_live(const DT_TASK *task) {
  uint32 s = dt_record_state(task->_record);
  return s != ECM_TASK_SUCCESS && s != ECM_TASK_DELETED;
}

bool _in_memory(const DT_TASK *task) { return (task->_record->_type_word & DT_FLAG_IN_MEMORY) != 0; }

// Every setter goes through here, because a flag on the task alone would not be written:
// dt_save_tasks looks at g.saved first and at the tasks' flags after.
void _changed(DT_TASK *task, uint32 flags) {
  task->_change_flags |= flags;
  g.saved = false;
}

// Takes one slip and zeroes it, so new tasks and infos start with null pointers and no flags. A
// missing slab gives INVALID_ARGUMENT, and on any failure out is left untouched.
int32 _slab_get(SLAB *slab, uint32 size, void **out) {
  if (slab == nullptr) return INVALID_ARGUMENT;
  void *p = nullptr;
  int32 ret = mpool_get_slip(slab, &p);
  if (ret != SUCCESS) return sd_pass_err(ret);
  memset(p, 0, size);
  *out = p;
  return SUCCESS;
}

// Finds the task that really uses this info. The pointer is compared as well as the id, because a
// new info may not belong to a task yet and the task with that id may have another record.
DT_TASK *_task_of_info(ECM_TASK_RECORD *info) {
  DT_TASK *task = dt_get_task_from_map(info->_task_id);
  return task != nullptr && task->_record == info ? task : nullptr;
}

LIST_NODE *_find_in_list(LIST *list, const void *data) {
  for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
    if (LIST_VALUE(n) == data) return n;
  }
  return nullptr;
}

// A full info leaves the cache: its record is copied to a plain one, which takes the info's place
// in the task and in the identity map.
int32 _evict(ECM_TASK_RECORD *info) {
  DT_TASK *task = _task_of_info(info);
  // Pending changes are written while the full info is still the task's record. If the save fails,
  // nothing has been moved yet and the info stays cached.
  if (task != nullptr && task->_change_flags != 0) SD_CHECK(dt_save_task_to_file(task));
  ECM_TASK_RECORD *plain = nullptr;
  SD_CHECK(dt_task_info_malloc(&plain));
  *plain = *info;
  // The bit must go from the copy: dt_uninit_task_info would otherwise take the small record for a
  // full info and free strings that are not there.
  plain->_type_word &= static_cast<uint16>(~DT_FLAG_IN_MEMORY);
  if (task != nullptr) {
    uint32 type = dt_record_type(info);
    // The map's key points into the info about to be freed. The old key goes first, since the same
    // identity cannot be inserted twice, and the plain record's bytes become the new key.
    dt_remove_task_eigenvalue(type, info->_eigenvalue);
    int32 ret = dt_add_task_eigenvalue(type, plain->_eigenvalue, info->_task_id);
    if (ret != SUCCESS) {
      // The info stays the task's record, so its own key is put back before the error is returned.
      dt_add_task_eigenvalue(type, info->_eigenvalue, info->_task_id);
      dt_task_info_free(plain);
      return ret;
    }
    task->_record = plain;
  } else {
    // No task points at this info, so no one would own the copy.
    dt_task_info_free(plain);
  }
  // Frees the strings and the info, and takes it out of the info cache, which is what makes room
  // for the caller.
  dt_uninit_task_info(info);
  return SUCCESS;
}

// Walks the cache from its head. The node is handed out only on request, for callers that go on to
// erase it.
CacheEntry *_find_entry(LIST *cache, uint32 task_id, LIST_NODE **node) {
  for (LIST_NODE *n = LIST_BEGIN(*cache); n != LIST_END(*cache); n = LIST_NEXT(n)) {
    auto *e = static_cast<CacheEntry *>(LIST_VALUE(n));
    if (e->task_id == task_id) {
      if (node != nullptr) *node = n;
      return e;
    }
  }
  return nullptr;
}

// A full cache gives up its head entry, which is reused for the new one.
const char *_cache_add(LIST *cache, uint32 task_id, const char *text) {
  if (text == nullptr) return nullptr;
  LIST_NODE *node = nullptr;
  CacheEntry *e = _find_entry(cache, task_id, &node);
  if (e != nullptr) {
    list_erase(cache, node);
  } else if (list_size(cache) >= std::max<uint32>(g.cache_limit, 1)) {
    void *head = nullptr;
    list_pop(cache, &head);
    e = static_cast<CacheEntry *>(head);
  } else {
    if (sd_malloc(sizeof(CacheEntry), reinterpret_cast<void **>(&e)) != SUCCESS) return nullptr;
    // Marks the entry as new for the comparison below; a reused entry still has its old text
    // there.
    e->text = nullptr;
  }
  e->task_id = task_id;
  // The same text keeps its buffer, so pointers handed out earlier for this task stay good.
  if (e->text == nullptr || strcmp(e->text, text) != 0) {
    uint32 len = uint32(strlen(text));
    char *copy = nullptr;
    if (sd_malloc(len + 1, reinterpret_cast<void **>(&copy)) != SUCCESS) {
      // The entry is already out of the list at this point, so it has to be freed here or it would
      // be lost.
      sd_free(e->text);
      sd_free(e);
      return nullptr;
    }
    // The copy is made before the old text is freed, so the new text may even point into the old
    // one.
    memcpy(copy, text, len + 1);
    sd_free(e->text);
    e->text = copy;
  }
  if (list_push(cache, e) != SUCCESS) {
    sd_free(e->text);
    sd_free(e);
    return nullptr;
  }
  return e->text;
}

void _cache_remove(LIST *cache, uint32 task_id) {
  LIST_NODE *node = nullptr;
  CacheEntry *e = _find_entry(cache, task_id, &node);
  if (e == nullptr) return;
  list_erase(cache, node);
  sd_free(e->text);
  sd_free(e);
}

void _cache_clear(LIST *cache) {
  void *p = nullptr;
  while (list_size(cache) > 0 && list_pop(cache, &p) == SUCCESS) {
    auto *e = static_cast<CacheEntry *>(p);
    sd_free(e->text);
    sd_free(e);
  }
}

// Takes the task out of every map and cache; the caller frees it.
void _unlink_task(DT_TASK *task) {
  ECM_TASK_RECORD *r = task->_record;
  dt_remove_task_eigenvalue(dt_record_type(r), r->_eigenvalue);
  if (r->_file_name_eigenvalue != 0) {
    void *holder = nullptr;
    // Another task may be the holder of the same name. Its entry must stay, or the name would look
    // free while that task still uses it.
    if (map_find_node(&g.name_map, _key(r->_file_name_eigenvalue), &holder) == SUCCESS && _val(holder) == r->_task_id) {
      dt_remove_file_name_eigenvalue(r->_file_name_eigenvalue);
    }
  }
  LIST_NODE *n = _find_in_list(&g.order, task);
  if (n != nullptr) list_erase(&g.order, n);
  // Done while the record is still there, since the removal reads the id from it. The info cache
  // is left alone; dt_uninit_task_info clears that entry when the caller frees the task.
  dt_remove_task_from_map(task);
  _cache_remove(&g.path_cache, r->_task_id);
  _cache_remove(&g.name_cache, r->_task_id);
}

}  // namespace

void dt_unlink_task(DT_TASK *task) { _unlink_task(task); }

// The stored running ids name what ran when the engine or the list stopped; the stops themselves
// must not make a later save write an empty table over them.
int32 dt_stop_tasks_keeping_running_ids(void) {
  bool changed = dt_is_running_table_changed() != 0;
  int32 ret = dt_stop_tasks();
  // A change that was waiting before the stop keeps its flag and is still saved; only a change
  // made by the stop itself is forgotten.
  if (!changed) dt_clear_running_table_changed();
  return ret;
}

// ---- Slabs and records ----

int32 dt_init_slabs(void) {
  if (g_task_slab != nullptr) return SUCCESS;
  struct {
    SLAB **slab;
    uint32 size, count;
  } rows[] = {{&g_record_slab, sizeof(ECM_TASK_RECORD), 16},
              {&g_task_slab, sizeof(DT_TASK), 16},
              {&g_bt_slab, sizeof(DT_BT_TASK_INFO), 1},
              {&g_p2sp_slab, sizeof(DT_P2SP_TASK_INFO), 3},
              {&g_bt_running_slab, kBtRunningFileBytes, 1}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    int32 ret = mpool_create_slab(rows[i].size, rows[i].count, 0, rows[i].slab);
    if (ret != SUCCESS) {
      // Undoes the rows made so far, last first: a failure at row 2 destroys rows 1 and 0. With
      // the pointers null again, a later call can start afresh.
      for (size_t j = i; j-- > 0;) {
        mpool_destory_slab(*rows[j].slab);
        *rows[j].slab = nullptr;
      }
      return sd_pass_err(ret);
    }
  }
  return SUCCESS;
}

// Must come after the tasks and infos have been given back. The pointers are cleared so that a
// later allocation is refused instead of using a destroyed slab.
int32 dt_uninit_slabs(void) {
  for (SLAB **s : {&g_bt_running_slab, &g_p2sp_slab, &g_bt_slab, &g_task_slab, &g_record_slab}) {
    if (*s != nullptr) mpool_destory_slab(*s);
    *s = nullptr;
  }
  return SUCCESS;
}

int32 dt_task_malloc(DT_TASK **out) { return _slab_get(g_task_slab, sizeof(DT_TASK), reinterpret_cast<void **>(out)); }
void dt_task_free(DT_TASK *task) {
  if (task != nullptr) mpool_free_slip(g_task_slab, task);
}
int32 dt_task_info_malloc(ECM_TASK_RECORD **out) {
  return _slab_get(g_record_slab, sizeof(ECM_TASK_RECORD), reinterpret_cast<void **>(out));
}
void dt_task_info_free(ECM_TASK_RECORD *record) {
  if (record != nullptr) mpool_free_slip(g_record_slab, record);
}

// Gets a zeroed full info and enters it in the info cache, which may push an older info out. It
// therefore fails when the cache is full of running tasks, and the slip then goes back and out is
// null. The type bits are still 0, so the caller has to set the real type.
int32 dt_p2sp_task_malloc(DT_P2SP_TASK_INFO **out) {
  SD_CHECK(_slab_get(g_p2sp_slab, sizeof(DT_P2SP_TASK_INFO), reinterpret_cast<void **>(out)));
  (*out)->_record._type_word = DT_FLAG_IN_MEMORY;
  int32 ret = dt_add_task_info_to_cache(&(*out)->_record);
  if (ret != SUCCESS) {
    mpool_free_slip(g_p2sp_slab, *out);
    *out = nullptr;
  }
  return ret;
}
// Gives back the slip alone. The strings and the cache entry are dealt with in
// dt_uninit_task_info, which ends by calling this.
void dt_p2sp_task_free(DT_P2SP_TASK_INFO *info) {
  if (info != nullptr) mpool_free_slip(g_p2sp_slab, info);
}

// Works as dt_p2sp_task_malloc does, but sets the BT type at once: the type decides which layout
// and which slab dt_uninit_task_info uses.
int32 dt_bt_task_malloc(DT_BT_TASK_INFO **out) {
  SD_CHECK(_slab_get(g_bt_slab, sizeof(DT_BT_TASK_INFO), reinterpret_cast<void **>(out)));
  (*out)->_record._type_word = static_cast<uint16>(DT_FLAG_IN_MEMORY | ECM_TASK_BT);
  int32 ret = dt_add_task_info_to_cache(&(*out)->_record);
  if (ret != SUCCESS) {
    mpool_free_slip(g_bt_slab, *out);
    *out = nullptr;
  }
  return ret;
}
void dt_bt_task_free(DT_BT_TASK_INFO *info) {
  if (info != nullptr) mpool_free_slip(g_bt_slab, info);
}

int32 dt_bt_running_file_malloc(DT_BT_RUNNING_FILE **out) {
  return _slab_get(g_bt_running_slab, kBtRunningFileBytes, reinterpret_cast<void **>(out));
}
// The index array belongs to the running file and is freed with it. The parameter is untyped
// because the task keeps this pointer as void.
void dt_bt_running_file_free(void *p) {
  if (p == nullptr) return;
  sd_free(static_cast<DT_BT_RUNNING_FILE *>(p)->_need_dl_file_index);
  mpool_free_slip(g_bt_running_slab, p);
}

// Joins a new task to a record the caller already has. From then on dt_uninit_task frees both; if
// it fails the record is still the caller's.
int32 dt_init_task(ECM_TASK_RECORD *record, DT_TASK **out) {
  SD_CHECK(dt_task_malloc(out));
  (*out)->_record = record;
  return SUCCESS;
}

// Frees the record, the BT running files and the task, in that order because the first two are
// reached through the task. The task must already be out of the maps and the order list.
void dt_uninit_task(DT_TASK *task) {
  if (task == nullptr) return;
  dt_uninit_task_info(task->_record);
  dt_bt_running_file_free(task->_bt_running_files);
  dt_task_free(task);
}

// Frees a record of either form. The in-memory bit tells a plain record from a full info, and for
// an info the type picks the struct, so neither may be changed while a record of the other kind is
// in use.
void dt_uninit_task_info(ECM_TASK_RECORD *record) {
  if (record == nullptr) return;
  if (!(record->_type_word & DT_FLAG_IN_MEMORY)) {
    dt_task_info_free(record);
    return;
  }
  if (g.ready) {
    // The cache entry goes first, or a later eviction would reach a freed info.
    LIST_NODE *n = _find_in_list(&g.info_cache, record);
    if (n != nullptr) list_erase(&g.info_cache, n);
  }
  if (dt_record_type(record) == ECM_TASK_BT) {
    auto *info = reinterpret_cast<DT_BT_TASK_INFO *>(record);
    sd_free(info->_file_path);
    sd_free(info->_file_name);
    sd_free(info->_seed_file_path);
    sd_free(info->_user_data);
    sd_free(info->_need_dl_file_index);
    sd_free(info->_sub_files);
    dt_bt_task_free(info);
  } else {
    auto *info = reinterpret_cast<DT_P2SP_TASK_INFO *>(record);
    sd_free(info->_file_path);
    sd_free(info->_file_name);
    sd_free(info->_url);
    sd_free(info->_ref_url);
    sd_free(info->_user_data);
    dt_p2sp_task_free(info);
  }
}

// ---- Module ----

int32 dt_is_task_locked(void) { return g_loading.load(); }
int32 dt_is_list_read(void) { return g_list_read.load(); }
void dt_set_task_locked(int32 on) { g_loading = on ? 1 : 0; }

// Resets the list's settings and counters to their start values, then opens the store and reads
// the id counter from it. The slabs must exist by then. Tasks are not loaded here; that is
// dt_load_tasks_loop's work.
int32 dt_init(void) {
  _ensure_ready();
  g.cache_limit = DT_DEFAULT_CACHE_NUM;
  // A getter stores its in-value when the key is missing: it must be the default, never 0.
  int32 v = int32(DT_DEFAULT_CACHE_NUM);
  // A stored 0 or negative number is ignored, and the default set above stays.
  if (em_settings_get_int_item("download_task.max_cache_num", &v) == SUCCESS && v > 0) g.cache_limit = uint32(v);
  uint32 max_running = DT_DEFAULT_MAX_RUNNING;
  v = int32(DT_DEFAULT_MAX_RUNNING);
  if (em_settings_get_int_item("system.max_running_tasks", &v) == SUCCESS && v > 0) max_running = uint32(v);
  em_settings_set_int_item("system.download_piece_size", 0);
  em_settings_set_str_item("system.vod_cache_path", "");
  em_settings_set_int_item("system.vod_cache_size", 0);
  em_settings_set_int_item("system.vod_buffer_size", 0);
  em_settings_set_int_item("system.vod_buffer_time", 0);
  g.vod_cache_size = DT_DEFAULT_VOD_CACHE_SIZE;
  g.vod_cache_path[0] = '\0';
  g.counter = 0;
  g.vod_count = 0;
  g.current_vod_id = 0;
  g.restart_pending = 0;
  g.saved = true;
  g.waiting_stop = false;
  g.nothing_waiting = false;
  g.order_changed = false;
  g.running_ids_loaded = false;
  g.notify = false;
  dt_init_running_table();
  dt_set_max_running_task_num(max_running);
  int32 ret = dt_create_task_file();
  if (ret == SUCCESS) ret = dt_get_total_task_num_from_file(&g.counter);
  if (ret != SUCCESS) {
    // The store is not left open after a failure at either step, so the caller only has the slabs
    // to undo.
    dt_close_task_file(TRUE);
    return sd_pass_err(ret);
  }
  return SUCCESS;
}

int32 dt_uninit(void) { return dt_close_task_file(TRUE); }

// Slabs first, since the list allocates from them. The started flag goes up last, so the hooks
// that test it meet a finished set-up, and a failed start leaves no slabs behind.
int32 init_download_manager_module(void) {
  SD_CHECK(dt_init_slabs());
  g_loading = 0;
  g_list_read = 0;
  int32 ret = dt_init();
  if (ret != SUCCESS) {
    dt_uninit_slabs();
    return ret;
  }
  g_module_started = true;
  return SUCCESS;
}

int32 dt_is_module_started(void) { return g_module_started ? 1 : 0; }

// Runs the start backwards: hooks are shut out first, then the loader is stopped, so nothing else
// fills the list while it is emptied. The slabs go last because dt_clear still gives tasks back to
// them.
int32 uninit_download_manager_module(void) {
  g_module_started = false;
  dt_stop_loader();
  dt_clear();
  dt_uninit();
  dt_uninit_slabs();
  return SUCCESS;
}

// Saves and empties the whole list, for the shutdown and before a compaction. The state survives
// in the store and can be loaded again. The result is that of dt_save_tasks; the other saves do
// not change it.
int32 dt_clear(void) {
  dt_stop_loader();
  if (!g.ready) return SUCCESS;
  if (dt_get_task_num_in_map() > 0 || g.counter != 0) dt_save_total_task_num();
  // Must come before the stop below, which changes the running table that is being saved here.
  dt_save_running_tasks(TRUE);
  dt_save_order_list();
  dt_stop_tasks_keeping_running_ids();
  // Comes after the stop, so that the changes the stop makes to the tasks are written as well.
  int32 ret = dt_save_tasks();
  dt_close_task_file(TRUE);
  // The order list and the identity maps point at tasks and into records, so they are emptied
  // before dt_clear_task_map frees those.
  dt_clear_order_list();
  dt_clear_eigenvalue();
  dt_clear_task_map();
  dt_clear_cache();
  dt_clear_file_path_cache();
  dt_clear_file_name_cache();
  g_scratch = LoadScratch{};
  g.vod_count = 0;
  g.saved = true;
  return ret;
}

// ---- Id map ----

int32 dt_init_task_map(void) {
  _ensure_ready();
  return SUCCESS;
}

// The tasks are freed while the map's tree is taken down, their slips given back together: erasing
// entry by entry would rebalance the tree once per task, and a walk of its own would go through the
// tree twice.
int32 dt_clear_task_map(void) {
  if (!g.ready) return SUCCESS;
  struct Batches {
    NODE_BATCH tasks, records;
  } b;
  _node_batch_init(&b.tasks, g_task_slab);
  _node_batch_init(&b.records, g_record_slab);
  map_clear_with(
      &g.id_map,
      [](void *, void *value, void *ctx) {
        auto *batches = static_cast<Batches *>(ctx);
        auto *task = static_cast<DT_TASK *>(value);
        // A plain record has no strings and no cache entry, so it can join a batch. A full info
        // takes the longer way, which frees what it owns.
        if (task->_record != nullptr && !(task->_record->_type_word & DT_FLAG_IN_MEMORY)) {
          _node_batch_put(&batches->records, task->_record);
        } else {
          dt_uninit_task_info(task->_record);
        }
        dt_bt_running_file_free(task->_bt_running_files);
        _node_batch_put(&batches->tasks, task);
      },
      &b);
  // Gives back what is still waiting in the two batches; without this the last slips would be
  // lost.
  _node_batch_flush(&b.tasks);
  _node_batch_flush(&b.records);
  g.vod_count = 0;
  return SUCCESS;
}

// Enters the task under its id and keeps the VOD count in step. The key compares by counter part,
// so a task whose number is already there is refused even if its id has the other base.
int32 dt_add_task_to_map(DT_TASK *task) {
  _ensure_ready();
  PAIR pair = {_key(task->_record->_task_id), task};
  SD_CHECK(sd_pass_err(map_insert_node(&g.id_map, &pair)));
  if (dt_is_vod_task(task)) ++g.vod_count;
  return SUCCESS;
}

DT_TASK *dt_get_task_from_map(uint32 task_id) {
  if (!g.ready) return nullptr;
  void *value = nullptr;
  if (map_find_node(&g.id_map, _key(task_id), &value) != SUCCESS) return nullptr;
  auto *task = static_cast<DT_TASK *>(value);
  // A VOD-cache id and a download id share a counter part only if a store was hand-made that way.
  return (task != nullptr && task->_record->_task_id == task_id) ? task : nullptr;
}

// Takes the task out without freeing it. The pointer must match too, so a task that was never
// entered cannot remove another one with the same id.
int32 dt_remove_task_from_map(DT_TASK *task) {
  if (!g.ready || dt_get_task_from_map(task->_record->_task_id) != task) return MAP_KEY_NOT_FOUND;
  SD_CHECK(sd_pass_err(map_erase_node(&g.id_map, _key(task->_record->_task_id))));
  if (dt_is_vod_task(task) && g.vod_count > 0) --g.vod_count;
  return SUCCESS;
}

uint32 dt_get_task_num_in_map(void) { return g.ready ? map_size(&g.id_map) : 0; }

// Visits the tasks in the order of their counter parts and stops at the first result that is not
// SUCCESS, which is returned. A visitor may remove the task it was given, but not the one after
// it, as the next step is already chosen.
int32 dt_walk_task_map(int32 (*visit)(DT_TASK *task, void *user), void *user) {
  if (!g.ready) return SUCCESS;
  for (MAP_NODE *node = MAP_BEGIN(g.id_map); node != MAP_END(g.id_map);) {
    auto *task = static_cast<DT_TASK *>(MAP_VALUE(node));
    // Step before visiting, so a visitor may take its own task out of the map.
    MAP_NODE *next = successor(&g.id_map._inner_set, node);
    int32 ret = visit(task, user);
    if (ret != SUCCESS) return ret;
    node = next;
  }
  return SUCCESS;
}

// ---- Identity maps ----

int32 dt_add_task_eigenvalue(uint32 type, const uint8 *identity, uint32 task_id) {
  int32 i = _eig_index(type);
  if (i < 0) return DT_BAD_TASK_TYPE;
  _ensure_ready();
  PAIR pair = {const_cast<uint8 *>(identity), _key(task_id)};
  return sd_pass_err(map_insert_node(&g.eig[i], &pair));
}

// The key is found by its content, so here any buffer with the same 20 bytes will do.
int32 dt_remove_task_eigenvalue(uint32 type, const uint8 *identity) {
  int32 i = _eig_index(type);
  if (i < 0) return DT_BAD_TASK_TYPE;
  if (!g.ready) return MAP_KEY_NOT_FOUND;
  return sd_pass_err(map_erase_node(&g.eig[i], const_cast<uint8 *>(identity)));
}

// Returns 1 and the holder's id, or 0 for an unknown type, an unready list or an identity not
// found. In those cases task_id is not written.
int32 dt_is_task_exist(uint32 type, const uint8 *identity, uint32 *task_id) {
  int32 i = _eig_index(type);
  if (i < 0 || !g.ready) return 0;
  MAP_NODE *node = nullptr;
  if (map_find_iterator(&g.eig[i], const_cast<uint8 *>(identity), &node) != SUCCESS || node == MAP_END(g.eig[i])) {
    return 0;
  }
  if (task_id != nullptr) *task_id = _val(MAP_VALUE(node));
  return 1;
}

// Fixed-type forms of the three calls above. The URL ones also reach ED2K tasks and the TCID ones
// LAN tasks, because those types share a map.
int32 dt_add_url_task_eigenvalue(const uint8 *id, uint32 t) { return dt_add_task_eigenvalue(ECM_TASK_URL, id, t); }
int32 dt_add_bt_task_eigenvalue(const uint8 *id, uint32 t) { return dt_add_task_eigenvalue(ECM_TASK_BT, id, t); }
int32 dt_add_tcid_task_eigenvalue(const uint8 *id, uint32 t) { return dt_add_task_eigenvalue(ECM_TASK_TCID, id, t); }
int32 dt_add_dulmar_task_eigenvalue(const uint8 *id, uint32 t) { return dt_add_task_eigenvalue(ECM_TASK_DULMAR, id, t); }
int32 dt_add_file_task_eigenvalue(const uint8 *id, uint32 t) { return dt_add_task_eigenvalue(ECM_TASK_FILE, id, t); }
int32 dt_remove_url_task_eigenvalue(const uint8 *id) { return dt_remove_task_eigenvalue(ECM_TASK_URL, id); }
int32 dt_remove_bt_task_eigenvalue(const uint8 *id) { return dt_remove_task_eigenvalue(ECM_TASK_BT, id); }
int32 dt_remove_tcid_task_eigenvalue(const uint8 *id) { return dt_remove_task_eigenvalue(ECM_TASK_TCID, id); }
int32 dt_remove_dulmar_task_eigenvalue(const uint8 *id) { return dt_remove_task_eigenvalue(ECM_TASK_DULMAR, id); }
int32 dt_remove_file_task_eigenvalue(const uint8 *id) { return dt_remove_task_eigenvalue(ECM_TASK_FILE, id); }
int32 dt_is_url_task_exist(const uint8 *id, uint32 *t) { return dt_is_task_exist(ECM_TASK_URL, id, t); }
int32 dt_is_bt_task_exist(const uint8 *id, uint32 *t) { return dt_is_task_exist(ECM_TASK_BT, id, t); }
int32 dt_is_tcid_task_exist(const uint8 *id, uint32 *t) { return dt_is_task_exist(ECM_TASK_TCID, id, t); }
int32 dt_is_dulmar_task_exist(const uint8 *id, uint32 *t) { return dt_is_task_exist(ECM_TASK_DULMAR, id, t); }
int32 dt_is_file_task_exist(const uint8 *id, uint32 *t) { return dt_is_task_exist(ECM_TASK_FILE, id, t); }

// A name that is already held is refused, so the first holder keeps it. Callers leave out identity
// 0, which marks a record without a file name.
int32 dt_add_file_name_eigenvalue(uint32 identity, uint32 task_id) {
  _ensure_ready();
  PAIR pair = {_key(identity), _key(task_id)};
  return sd_pass_err(map_insert_node(&g.name_map, &pair));
}

int32 dt_remove_file_name_eigenvalue(uint32 identity) {
  if (!g.ready) return MAP_KEY_NOT_FOUND;
  return sd_pass_err(map_erase_node(&g.name_map, _key(identity)));
}

int32 dt_is_file_exist(uint32 identity) {
  if (!g.ready) return 0;
  MAP_NODE *node = nullptr;
  return map_find_iterator(&g.name_map, _key(identity), &node) == SUCCESS && node != MAP_END(g.name_map) ? 1 : 0;
}

// Frees the map nodes only. The identity bytes belong to the records, so this has to run before
// the records are freed.
int32 dt_clear_eigenvalue(void) {
  if (!g.ready) return SUCCESS;
  for (MAP &m : g.eig) map_clear(&m);
  map_clear(&g.name_map);
  return SUCCESS;
}

// ---- Identity computation ----

int32 dt_get_url_eigenvalue(const char *url, uint32 length, uint8 out[20]) {
  if (url == nullptr || length < 9) return DT_BAD_URL;
  static const char *const kParsed[] = {"http://", "ftp://", "https://", "HTTP://", "FTP://", "HTTPS://"};
  static const char *const kOther[] = {"ed2k://", "ED2K://", "corvane://", "CORVANE://"};
  auto starts = [&](const char *prefix) {
    size_t n = strlen(prefix);
    // The length is tested first, so the comparison stays inside a text that has no terminator.
    return length >= n && memcmp(url, prefix, n) == 0;
  };
  bool parsed = std::any_of(std::begin(kParsed), std::end(kParsed), starts);
  if (parsed) {
    URL_OBJECT obj;
    if (sd_url_to_object(url, length, &obj) != SUCCESS) return DT_BAD_URL;
  } else if (!std::any_of(std::begin(kOther), std::end(kOther), starts)) {
    return DT_BAD_URL;
  }
  uint32 hash = 0;
  int32 sum = 0;
  if (sd_get_url_hash_value(url, length, &hash) != SUCCESS || sd_get_url_sum(url, length, &sum) != SUCCESS) {
    return DT_BAD_IDENTITY;
  }
  memset(out, 0, 20);
  dt_put_le32(out, length);
  dt_put_le32(out + 4, hash);
  dt_put_le32(out + 8, static_cast<uint32>(sum));
  return SUCCESS;
}

// Turns 40 hex digits into the 20 identity bytes. The bounded length test means a shorter text is
// refused without reading beyond its end, and one longer than 40 need not be terminated.
int32 dt_get_cid_eigenvalue(const char *hex40, uint8 out[20]) {
  if (hex40 == nullptr || strnlen(hex40, 40) < 40) return DT_BAD_IDENTITY;
  return sd_string_to_cid(hex40, out) == SUCCESS ? int32(SUCCESS) : int32(DT_BAD_IDENTITY);
}

// Packs two 16-bit checks into one word: the low half is a CRC over path and name, the high half
// comes from the name's hash. A hash of 0x12345678 and a CRC of 0xABCD give 0x5678ABCD. The same
// name in two folders thus differs only in the low half. An empty path is allowed, an empty name
// is not.
int32 dt_generate_file_name_eigenvalue(const char *path, uint32 path_len, const char *name, uint32 name_len,
                                       uint32 *out) {
  if (name == nullptr || name_len == 0) return DT_NO_FILE_NAME;
  int32 crc = 0xFFFF;
  // The path goes in first and the name continues the same CRC, so the result depends on the
  // folder as well.
  if (path != nullptr && path_len > 0) crc = sd_add_crc16(crc, path, int32(path_len));
  crc = sd_add_crc16(crc, name, int32(name_len));
  uint32 low = static_cast<uint32>(sd_inv_crc16(crc)) & 0xFFFF;
  uint32 hash = 0;
  if (sd_get_url_hash_value(name, name_len, &hash) != SUCCESS) return DT_NO_FILE_NAME;
  *out = ((hash & 0xFFFF) << 16) | low;
  return SUCCESS;
}

namespace {

// Joins folder and name with exactly one slash added where the folder does not end in one. The
// texts need no terminator; the lengths count.
int32 _join_path(const char *path, uint32 path_len, const char *name, uint32 name_len, char out[SD_MAX_PATH]) {
  // The 2 is for a slash and the terminator: a path of 10 and a name of 5 need up to 17 bytes.
  if (path == nullptr || name == nullptr || path_len + name_len + 2 > SD_MAX_PATH) return DT_NO_FILE_NAME;
  memcpy(out, path, path_len);
  uint32 n = path_len;
  if (n == 0 || out[n - 1] != '/') out[n++] = '/';
  memcpy(out + n, name, name_len);
  out[n + name_len] = '\0';
  return SUCCESS;
}

}  // namespace

int32 dt_is_final_file_exist(const char *path, uint32 path_len, const char *name, uint32 name_len) {
  char full[SD_MAX_PATH];
  if (_join_path(path, path_len, name, name_len, full) != SUCCESS) return 0;
  return sd_file_exist(full) ? 1 : 0;
}

// A local-file task is known by its file-name identity alone: 4 bytes of it, then 16 zero bytes.
// The file must exist when the task is made.
int32 dt_get_file_eigenvalue(const char *path, uint32 path_len, const char *name, uint32 name_len, uint8 out[20]) {
  if (!dt_is_final_file_exist(path, path_len, name, name_len)) return DT_LOCAL_FILE_MISSING;
  uint32 id = 0;
  SD_CHECK(dt_generate_file_name_eigenvalue(path, path_len, name, name_len, &id));
  memset(out, 0, 20);
  dt_put_le32(out, id);
  return SUCCESS;
}

// Picks the source of the identity by task type. For URL tasks it may shorten the caller's text
// and it sets _url_len anew, so callers should read both again afterwards.
int32 dt_generate_eigenvalue(ECM_CREATE_TASK_PARAM *param, uint8 out[20]) {
  if (param == nullptr) return INVALID_ARGUMENT;
  switch (param->_type) {
    case ECM_TASK_URL:
    case ECM_TASK_ED2K: {
      if (param->_url == nullptr) return DT_BAD_URL;
      // The caller's own text is changed, so the task is stored with the same URL it is known by.
      char *url = param->_url;
      // Each "%7C" becomes "|" in place and the rest, terminator included, moves two places left:
      // "a%7Cb" of length 5 becomes "a|b" of length 3. The search goes on after the new character.
      // The lower-case form "%7c" is left as it is.
      for (char *p = strstr(url, "%7C"); p != nullptr; p = strstr(p + 1, "%7C")) {
        *p = '|';
        memmove(p + 1, p + 3, strlen(p + 3) + 1);
      }
      param->_url_len = uint32(strlen(url));
      return dt_get_url_eigenvalue(url, param->_url_len, out);
    }
    case ECM_TASK_TCID:
    case ECM_TASK_LAN: return dt_get_cid_eigenvalue(param->_tcid, out);
    case ECM_TASK_DULMAR: return dt_get_cid_eigenvalue(param->_gcid, out);
    case ECM_TASK_FILE:
      return dt_get_file_eigenvalue(param->_file_path, param->_file_path_len, param->_file_name,
                                    param->_file_name_len, out);
    default: return DT_BAD_TASK_TYPE;
  }
}

// ---- Ids ----

int32 dt_save_total_task_num(void) { return dt_save_total_task_num_to_file(g.counter); }

uint32 dt_get_max_task_id(void) { return g.counter; }

// Gives out the next counter value and stores it before returning, so an id is not handed out
// again after a restart. The map is searched first because loaded tasks may have higher numbers
// than the stored counter.
int32 dt_create_task_id(BOOL flag, uint32 *task_id) {
  uint32 largest = 0;
  if (g.ready) {
    for (MAP_NODE *n = MAP_BEGIN(g.id_map); n != MAP_END(g.id_map); n = successor(&g.id_map._inner_set, n)) {
      // The mask takes the counter part out of the key, so VOD-cache ids count as well.
      largest = std::max(largest, _val(MAP_KEY(n)) & DT_MAX_TASK_COUNTER);
    }
  }
  // A task with the very last number does not pull the counter up; otherwise the next id would
  // wrap to 1 at once though lower numbers are still ahead.
  if (largest != DT_MAX_TASK_COUNTER && largest > g.counter) g.counter = largest;
  uint32 next = g.counter + 1;
  // After the last number the count begins again at 1. Id 0 is left out because the running
  // table's saved form uses it for an empty place.
  if (next >= DT_MAX_TASK_COUNTER + 1) next = 1;
  g.counter = next;
  dt_save_total_task_num();
  *task_id = flag ? g.counter + 0x40000000u : g.counter;
  return SUCCESS;
}

// Raises the counter for an id that did not come from dt_create_task_id. With the counter at 10, a
// counter part of 20 sets it to 20 and one of 7 changes nothing.
int32 dt_claim_task_id(uint32 task_id) {
  uint32 n = task_id & DT_MAX_TASK_COUNTER;
  if (n <= g.counter) return SUCCESS;
  g.counter = n;
  return dt_save_total_task_num();
}

// Steps the counter back by one. This suits only the id made last, and only while no task uses it.
int32 dt_decrease_task_id(void) {
  if (g.counter == 0) return DT_TASK_NOT_FOUND;
  --g.counter;
  return dt_save_total_task_num();
}

// Downloads and VOD-cache tasks draw from one counter: if a download got 5, the next VOD-cache id
// is 0x80000006. That keeps the counter parts apart, which the id map's order relies on.
int32 dt_create_vod_task_id(uint32 *task_id) {
  uint32 id = 0;
  SD_CHECK(dt_create_task_id(FALSE, &id));
  *task_id = id + DT_VOD_TASK_ID_BASE;
  return SUCCESS;
}

int32 dt_decrease_vod_task_id(void) { return dt_decrease_task_id(); }

// ---- Start order ----

int32 dt_remove_oldest_task_from_order_list(void) {
  _ensure_ready();
  for (uint32 want : {ECM_TASK_FAILED, ECM_TASK_PAUSED, ECM_TASK_WAITING}) {
    for (LIST_NODE *n = LIST_BEGIN(g.order); n != LIST_END(g.order); n = LIST_NEXT(n)) {
      auto *task = static_cast<DT_TASK *>(LIST_VALUE(n));
      if (task != nullptr && dt_record_state(task->_record) == want) {
        // The task is only marked deleted and leaves the order. It stays in the id map, and the
        // mark reaches the store with the next save.
        dt_set_task_state(task, ECM_TASK_DELETED);
        list_erase(&g.order, n);
        g.order_changed = true;
        return SUCCESS;
      }
    }
  }
  return DT_ORDER_LIST_FULL;
}

// Appends at the tail, the last to be started. It does not look for the task in the list, so a
// caller must not add one that is already there.
int32 dt_add_task_to_order_list(DT_TASK *task) {
  _ensure_ready();
  if (list_size(&g.order) >= DT_STORE_ORDER_MAX) SD_CHECK(dt_remove_oldest_task_from_order_list());
  SD_CHECK(sd_pass_err(list_push(&g.order, task)));
  g.order_changed = true;
  return SUCCESS;
}

int32 dt_remove_task_from_order_list(DT_TASK *task) {
  if (!g.ready) return DT_ORDER_ENTRY_ABSENT;
  LIST_NODE *n = _find_in_list(&g.order, task);
  if (n == nullptr) return DT_ORDER_ENTRY_ABSENT;
  list_erase(&g.order, n);
  g.order_changed = true;
  return SUCCESS;
}

// Only a move to the tail (count -1) is asked for; a positive count moves the task that many places
// towards the tail.
int32 dt_pri_level_down_impl(uint32 task_id, int32 count) {
  if (count == 0) return SUCCESS;
  if (!g.ready || list_size(&g.order) == 0) return DT_TASK_NOT_FOUND;
  LIST_NODE *n = LIST_BEGIN(g.order);
  while (n != LIST_END(g.order) && static_cast<DT_TASK *>(LIST_VALUE(n))->_record->_task_id != task_id) n = LIST_NEXT(n);
  if (n == LIST_END(g.order)) return DT_TASK_NOT_FOUND;
  // Already the last one: nothing moves and the order need not be saved.
  if (LIST_NEXT(n) == LIST_END(g.order)) return SUCCESS;
  void *task = LIST_VALUE(n);
  // The task will be put in front of this node. In A B C D, moving A by 1 steps from B to C and
  // gives B A C D. A count beyond the end stops at the tail.
  LIST_NODE *before = LIST_NEXT(n);
  if (count > 0) {
    for (int32 i = 0; i < count && before != LIST_END(g.order); ++i) before = LIST_NEXT(before);
  } else {
    before = LIST_END(g.order);
  }
  list_erase(&g.order, n);
  SD_CHECK(sd_pass_err(before == LIST_END(g.order) ? list_push(&g.order, task) : list_insert(&g.order, task, before)));
  g.order_changed = true;
  return SUCCESS;
}

// The change flag is dropped too, so that an order emptied from memory is not written over the
// stored one.
int32 dt_clear_order_list(void) {
  if (g.ready) list_clear(&g.order);
  g.order_changed = false;
  return SUCCESS;
}

// On entry count is the room in ids, on return the length of the list. A call with null ids
// therefore asks for the size; it gives EM_BUFFER_TOO_SHORT unless the list is empty.
int32 dt_get_order_list_ids(uint32 *ids, uint32 *count) {
  uint32 size = g.ready ? list_size(&g.order) : 0;
  uint32 cap = *count;
  *count = size;
  if (ids == nullptr || cap < size) return size == 0 ? int32(SUCCESS) : int32(EM_BUFFER_TOO_SHORT);
  uint32 i = 0;
  for (LIST_NODE *n = LIST_BEGIN(g.order); n != LIST_END(g.order); n = LIST_NEXT(n)) {
    ids[i++] = static_cast<DT_TASK *>(LIST_VALUE(n))->_record->_task_id;
  }
  return SUCCESS;
}

int32 dt_save_order_list(void) {
  if (!g.order_changed) return SUCCESS;
  uint32 count = list_size(&g.order);
  uint32 *ids = nullptr;
  if (count > 0) SD_CHECK(sd_malloc(4 * count, reinterpret_cast<void **>(&ids)));
  dt_get_order_list_ids(ids, &count);
  int32 ret = dt_save_order_list_to_file(count, ids);
  sd_free(ids);
  // After a failed write the flag stays up and the next save tries again.
  if (ret == SUCCESS) g.order_changed = false;
  return ret;
}

// Ids without a loaded task are skipped: a kill between a destroy and the next order save must not
// cost the whole order.
int32 dt_load_order_list(void) {
  _ensure_ready();
  uint32 count = dt_get_order_list_size_from_file();
  // The count comes from the file and sizes the allocation below, so a damaged value is refused
  // first.
  if (count > DT_STORE_ORDER_MAX) return DT_ORDER_COUNT_BAD;
  uint32 *ids = nullptr;
  if (count > 0) {
    SD_CHECK(sd_malloc(4 * count, reinterpret_cast<void **>(&ids)));
    int32 ret = dt_get_order_list_from_file(ids, 4 * count);
    if (ret != SUCCESS) {
      sd_free(ids);
      return ret;
    }
  }
  list_clear(&g.order);
  // The list is made whole at the end: its nodes come from the slab in one step.
  std::vector<void *> &order = g_scratch.order;
  order.clear();
  // A set of the placed ones: a walk of the list per id would make a long list's load quadratic.
  std::unordered_set<const DT_TASK *> placed;
  placed.reserve(count);
  for (uint32 i = 0; i < count; ++i) {
    DT_TASK *task = dt_get_task_from_map(ids[i]);
    // Finished and deleted tasks have no place in the start order even if their ids are still
    // stored there.
    if (task == nullptr || !_is_live(task)) continue;
    // An id stored twice keeps its first place.
    if (!placed.insert(task).second) continue;
    order.push_back(task);
  }
  // The live tasks the stored order missed follow in id order. Every placed task is live and
  // stored, so one walk finds exactly the live tasks beyond the list's length: none when the
  // stored order was whole.
  std::sort(ids, ids + count);
  struct Ctx {
    const uint32 *ids;
    uint32 count;
    bool appended;
  } ctx{ids, count, false};
  dt_walk_task_map(
      [](DT_TASK *t, void *u) {
        auto *c = static_cast<Ctx *>(u);
        // A live task whose id is in the stored order was placed by the loop above, so only the
        // others are appended here. The ids had to be sorted for this search.
        if (!_is_live(t) || std::binary_search(c->ids, c->ids + c->count, t->_record->_task_id)) return int32(SUCCESS);
        c->appended = true;
        g_scratch.order.push_back(t);
        return int32(SUCCESS);
      },
      &ctx);
  sd_free(ids);
  int32 ret = sd_pass_err(list_push_many(&g.order, order.data(), uint32(order.size())));
  // Added tasks make the order differ from the file. Ids that were merely skipped do not set the
  // flag; they go with the next save that has another reason.
  if (ret == SUCCESS && ctx.appended) g.order_changed = true;
  return ret;
}

// ---- Running ids ----

int32 dt_save_running_tasks(BOOL flag) {
  if (!iec_check_running()) return SUCCESS;
  if (dt_is_running_table_changed()) {
    DT_RUNNING_SLOT slots[DT_RUNNING_SLOTS];
    SD_CHECK(dt_copy_running_table(slots));
    uint32 ids[DT_STORE_RUNNING_NUM] = {};
    for (uint32 i = 0; i < DT_RUNNING_SLOTS; ++i) {
      // Only downloads are remembered. A VOD-cache task's place is stored as 0, the same as an
      // empty slot.
      ids[i] = slots[i]._task_id < DT_VOD_TASK_ID_BASE ? slots[i]._task_id : 0;
    }
    SD_CHECK(dt_save_running_tasks_to_file(ids));
    dt_clear_running_table_changed();
  }
  // With flag set, the stored ids count as not loaded, so they can be taken up again later.
  if (flag) g.running_ids_loaded = false;
  return SUCCESS;
}

int32 dt_is_running_tasks_loaded(void) { return g.running_ids_loaded ? 1 : 0; }
void dt_set_running_tasks_loaded(int32 on) { g.running_ids_loaded = on != 0; }

// ---- Record fields ----

uint32 dt_get_task_type(const DT_TASK *task) { return dt_record_type(task->_record); }
uint32 dt_get_task_state(const DT_TASK *task) { return dt_record_state(task->_record); }

// Deletion is a flag and not a state value: a paused task has 0x0020, and deleting it gives
// 0x0120, which dt_record_state reads as deleted. The old state bits remain below the flag, and
// setting another state does not clear it.
int32 dt_set_task_state(DT_TASK *task, uint32 state) {
  if (task == nullptr || state > ECM_TASK_DELETED) return INVALID_ARGUMENT;
  if (state == ECM_TASK_DELETED) {
    task->_record->_type_word |= DT_FLAG_DELETED;
    _changed(task, DT_CHANGE_DELETED);
    return SUCCESS;
  }
  dt_record_set_state_bits(task->_record, state);
  // A new waiting task makes the note that nothing waits untrue.
  if (state == ECM_TASK_WAITING) g.nothing_waiting = false;
  _changed(task, DT_CHANGE_STATE);
  return SUCCESS;
}

// Progress can be set often, so the caller decides whether it is worth a save; without it the new
// size stays in memory and marks no change.
int32 dt_set_task_downloaded_size(DT_TASK *task, uint64 size, BOOL save) {
  task->_record->_downloaded_size = size;
  if (save) _changed(task, DT_CHANGE_DOWNLOADED);
  return SUCCESS;
}

// This and the setters below change the record and mark the field, but write nothing;
// dt_save_tasks or an eviction does that later. They expect a valid task.
int32 dt_set_task_file_size(DT_TASK *task, uint64 size) {
  task->_record->_file_size = size;
  _changed(task, DT_CHANGE_FILE_SIZE);
  return SUCCESS;
}

int32 dt_set_task_start_time(DT_TASK *task, uint32 t) {
  task->_record->_start_time = t;
  _changed(task, DT_CHANGE_START_TIME);
  return SUCCESS;
}

int32 dt_set_task_finish_time(DT_TASK *task, uint32 t) {
  task->_record->_finish_time = t;
  _changed(task, DT_CHANGE_FINISH_TIME);
  return SUCCESS;
}

int32 dt_set_task_failed_code(DT_TASK *task, uint32 code) {
  task->_record->_failed_code = code;
  _changed(task, DT_CHANGE_FAILED_CODE);
  return SUCCESS;
}

int32 dt_set_task_change(DT_TASK *task, uint32 flags) {
  _changed(task, flags);
  return SUCCESS;
}

// A full info has the path itself. For a plain record it comes from the path cache, or else from
// the store and then into the cache, so this call may read the file. The caller does not own the
// text and should copy it before making other list calls. Null means no path could be had.
const char *dt_get_task_file_path(DT_TASK *task) {
  if (task == nullptr) return nullptr;
  if (_in_memory(task)) {
    return dt_record_type(task->_record) == ECM_TASK_BT
               ? reinterpret_cast<DT_BT_TASK_INFO *>(task->_record)->_file_path
               : reinterpret_cast<DT_P2SP_TASK_INFO *>(task->_record)->_file_path;
  }
  const char *cached = dt_get_file_path_from_cache(task->_record->_task_id);
  if (cached != nullptr) return cached;
  return dt_add_file_path_to_cache(task->_record->_task_id, dt_get_task_file_path_from_file(task));
}

// Works like the path lookup, with the name cache behind it. That cache can hold an old name,
// which is why dt_set_task_name drops the entry after a change.
const char *dt_get_task_file_name(DT_TASK *task) {
  if (task == nullptr) return nullptr;
  if (_in_memory(task)) {
    return dt_record_type(task->_record) == ECM_TASK_BT
               ? reinterpret_cast<DT_BT_TASK_INFO *>(task->_record)->_file_name
               : reinterpret_cast<DT_P2SP_TASK_INFO *>(task->_record)->_file_name;
  }
  const char *cached = dt_get_file_name_from_cache(task->_record->_task_id);
  if (cached != nullptr) return cached;
  return dt_add_file_name_to_cache(task->_record->_task_id, dt_get_task_file_name_from_file(task));
}

int32 dt_set_p2sp_task_name(DT_TASK *task, const char *name, uint32 length) {
  return dt_save_p2sp_task_name_to_file(task, name, length);
}

int32 dt_set_bt_task_name(DT_TASK *task, const char *name, uint32 length) {
  return dt_save_bt_task_name_to_file(task, name, length);
}

// A record keeps path and name lengths in one byte each, so a longer name is refused before
// anything is written.
int32 dt_set_task_name(DT_TASK *task, const char *name, uint32 length) {
  if (task == nullptr || name == nullptr || length == 0) return INVALID_ARGUMENT;
  if (length > DT_MAX_PATH_LEN) return DT_BAD_NAME_LENGTH;
  const char *current = dt_get_task_file_name(task);
  if (current != nullptr && strlen(current) == length && memcmp(current, name, length) == 0) return SUCCESS;
  const char *path = dt_get_task_file_path(task);
  if (path == nullptr) return DT_NO_FOLDER_PATH;
  // The path points into an info or the cache, and the calls below may free either, so it is
  // copied first.
  char path_copy[DT_MAX_PATH_LEN + 1];
  snprintf(path_copy, sizeof path_copy, "%s", path);
  uint32 fresh = 0;
  SD_CHECK(dt_generate_file_name_eigenvalue(path_copy, uint32(strlen(path_copy)), name, length, &fresh));
  ECM_TASK_RECORD *r = task->_record;
  uint32 old = r->_file_name_eigenvalue;
  // The name belongs to another task in the same folder. Equal identities are let through, as the
  // holder may then be this task itself.
  if (fresh != old && dt_is_file_exist(fresh)) return DT_FILE_NAME_TAKEN;
  if (fresh != old) {
    // The new identity is claimed before the old one is released, so a failure here leaves the
    // task under its old name.
    SD_CHECK(dt_add_file_name_eigenvalue(fresh, r->_task_id));
    if (old != 0) dt_remove_file_name_eigenvalue(old);
  }
  r->_file_name_eigenvalue = fresh;
  int32 ret = dt_record_type(r) == ECM_TASK_BT ? dt_set_bt_task_name(task, name, length)
                                                 : dt_set_p2sp_task_name(task, name, length);
  if (ret != SUCCESS) {
    // The record is read again from the task, since the call may have exchanged it. Then the steps
    // above are undone in the reverse direction.
    r = task->_record;
    r->_file_name_eigenvalue = old;
    if (fresh != old) {
      dt_remove_file_name_eigenvalue(fresh);
      if (old != 0) dt_add_file_name_eigenvalue(old, r->_task_id);
    }
    return ret;
  }
  dt_remove_file_name_from_cache(task->_record->_task_id);
  return SUCCESS;
}

// ---- Caches ----

int32 dt_add_task_info_to_cache(ECM_TASK_RECORD *info) {
  _ensure_ready();
  while (list_size(&g.info_cache) >= std::max<uint32>(g.cache_limit, 1)) {
    ECM_TASK_RECORD *victim = nullptr;
    for (LIST_NODE *n = LIST_BEGIN(g.info_cache); n != LIST_END(g.info_cache); n = LIST_NEXT(n)) {
      auto *r = static_cast<ECM_TASK_RECORD *>(LIST_VALUE(n));
      // Only a task that is running and not deleted keeps its info: its masked word is 0x0010. A
      // running task marked deleted has 0x0110 and may go.
      if ((r->_type_word & (DT_STATE_MASK | DT_FLAG_DELETED)) != (ECM_TASK_RUNNING << 4)) {
        victim = r;
        break;
      }
    }
    // Running tasks are not evicted, so a cache full of them refuses the new info.
    if (victim == nullptr) return DT_CACHE_ALL_RUNNING;
    SD_CHECK(_evict(victim));
  }
  return sd_pass_err(list_push(&g.info_cache, info));
}

// Drops the entry only; the info and its strings stay with the caller.
int32 dt_remove_task_info_from_cache(ECM_TASK_RECORD *info) {
  if (!g.ready) return DT_CACHE_ENTRY_ABSENT;
  LIST_NODE *n = _find_in_list(&g.info_cache, info);
  if (n == nullptr) return DT_CACHE_ENTRY_ABSENT;
  list_erase(&g.info_cache, n);
  return SUCCESS;
}

int32 dt_clear_cache(void) {
  if (g.ready) list_clear(&g.info_cache);
  return SUCCESS;
}

uint32 dt_get_cache_num(void) { return g.ready ? list_size(&g.info_cache) : 0; }
// Takes effect at the next addition; nothing is evicted here. The users of the limit raise 0 to 1.
void dt_set_cache_limit(uint32 limit) { g.cache_limit = limit; }

// Returns the cache's own copy, or null for a null path, so the result of a failed read can be
// passed straight in.
const char *dt_add_file_path_to_cache(uint32 task_id, const char *path) {
  _ensure_ready();
  return _cache_add(&g.path_cache, task_id, path);
}
const char *dt_get_file_path_from_cache(uint32 task_id) {
  if (!g.ready) return nullptr;
  CacheEntry *e = _find_entry(&g.path_cache, task_id, nullptr);
  return e != nullptr ? e->text : nullptr;
}
int32 dt_clear_file_path_cache(void) {
  if (g.ready) _cache_clear(&g.path_cache);
  return SUCCESS;
}
const char *dt_add_file_name_to_cache(uint32 task_id, const char *name) {
  _ensure_ready();
  return _cache_add(&g.name_cache, task_id, name);
}
const char *dt_get_file_name_from_cache(uint32 task_id) {
  if (!g.ready) return nullptr;
  CacheEntry *e = _find_entry(&g.name_cache, task_id, nullptr);
  return e != nullptr ? e->text : nullptr;
}
int32 dt_remove_file_name_from_cache(uint32 task_id) {
  if (g.ready) _cache_remove(&g.name_cache, task_id);
  return SUCCESS;
}
int32 dt_clear_file_name_cache(void) {
  if (g.ready) _cache_clear(&g.name_cache);
  return SUCCESS;
}

// ---- Saving and announcing ----

int32 dt_have_task_changed(void) { return g.saved ? 0 : 1; }
void dt_set_need_notify_state_changed(int32 flag) { g.notify = flag != 0; }

// Writes all tasks with change flags in one pass. g.saved goes up again only when every write and
// the final sync succeeded, so after any failure the next call makes another pass.
int32 dt_save_tasks(void) {
  if (g.saved) return SUCCESS;
  // The store must agree with the number of tasks in memory before anything is written. If not,
  // the critical error is set and the file is left as it is.
  if (dt_check_task_file(dt_get_task_num_in_map()) != SUCCESS) {
    em_set_critical_error(DT_STORE_INCONSISTENT);
    return DT_STORE_INCONSISTENT;
  }
  // The backup is made before the first write, so it holds the store as it was before this pass.
  dt_backup_file();
  struct Ctx {
    int32 first_error;
  } ctx{SUCCESS};
  dt_begin_store_save_pass();
  dt_walk_task_map(
      [](DT_TASK *task, void *u) {
        if (task->_change_flags == 0) return int32(SUCCESS);
        // Taken before the save, so the notice below does not depend on what the save leaves in
        // the flags.
        bool state_changed = (task->_change_flags & DT_CHANGE_STATE) != 0;
        int32 ret = dt_save_task_to_file(task);
        if (ret != SUCCESS) {
          auto *c = static_cast<Ctx *>(u);
          // One task that cannot be written does not hold up the others. The first error is kept
          // for the caller, and that task is not announced.
          if (c->first_error == SUCCESS) c->first_error = ret;
          return int32(SUCCESS);
        }
        // A finished download is announced in any case, other states only when notices were asked
        // for. It happens after the write, so a listener hears of a state that was handed to the
        // store.
        if (state_changed && (g.notify || dt_record_state(task->_record) == ECM_TASK_SUCCESS)) {
          dt_notify_task_state_changed(task);
        }
        return int32(SUCCESS);
      },
      &ctx);
  const int32 synced = dt_end_store_save_pass();
  if (ctx.first_error != SUCCESS) return ctx.first_error;
  if (synced != SUCCESS) return synced;
  g.saved = true;
  return SUCCESS;
}

// Copies the record and the two texts into the caller's struct. The numbers are filled in even
// when a text is missing and an error is returned. A missing name is an error only if the record
// says that the task has one.
int32 dt_fill_task_info(DT_TASK *task, ECM_TASK_INFO *info) {
  const ECM_TASK_RECORD *r = task->_record;
  memset(info, 0, sizeof *info);
  info->_task_id = r->_task_id;
  info->_state = dt_record_state(r);
  info->_type = dt_record_type(r);
  info->_is_deleted = (r->_type_word & DT_FLAG_DELETED) ? 1 : 0;
  info->_file_size = r->_file_size;
  info->_downloaded_size = r->_downloaded_size;
  info->_start_time = r->_start_time;
  info->_finish_time = r->_finish_time;
  info->_failed_code = r->_failed_code;
  info->_file_num = r->_file_num;
  info->_is_no_disk = (r->_type_word & DT_FLAG_NO_DISK) ? 1 : 0;
  const char *path = dt_get_task_file_path(task);
  if (path == nullptr) return DT_NO_FOLDER_PATH;
  // Two bytes are held back, one for a backslash and one for the terminator, which the memset
  // above has put there. A folder "down" comes out as "down\".
  size_t len = strnlen(path, ECM_TASK_INFO_TEXT - 2);
  memcpy(info->_file_path, path, len);
  if (len == 0 || path[len - 1] != '\\') info->_file_path[len] = '\\';
  const char *name = dt_get_task_file_name(task);
  if (name == nullptr) return (r->_type_word & DT_FLAG_NAMED) ? int32(DT_NO_FILE_NAME) : int32(SUCCESS);
  snprintf(info->_file_name, sizeof info->_file_name, "%s", name);
  return SUCCESS;
}

int32 dt_notify_task_state_changed(DT_TASK *task) {
  const ECM_TASK_RECORD *r = task->_record;
  // The task being played is not announced while it is still marked running though all its bytes
  // are there.
  if (r->_task_id == g.current_vod_id && dt_record_state(r) == ECM_TASK_RUNNING &&
      r->_downloaded_size >= r->_file_size) {
    return SUCCESS;
  }
  ECM_TASK_INFO info;
  SD_CHECK(dt_fill_task_info(task, &info));
  return em_notify_task_state_changed(r->_task_id, &info);
}

// ---- Failed tasks ----

int32 dt_can_failed_task_restart(DT_TASK *task) {
  const ECM_TASK_RECORD *r = task->_record;
  if ((r->_type_word & DT_STATE_MASK) != (ECM_TASK_FAILED << 4) || dt_is_vod_task(task)) return 0;
  int32 code = static_cast<int32>(r->_failed_code);
  // The code is stored unsigned; read as signed, 0xFFFFFFFF is -1, so codes with the top bit set
  // can be restarted.
  if (code == 102 || code == 130 || code < 0) return 1;
  // For this one code of a BT task the cause lies with its files, so the sub-files are looked at
  // below. One with a matching code is enough.
  if (dt_record_type(r) != ECM_TASK_BT || r->_failed_code != 15400) return 0;
  for (uint32 i = 0; i < r->_url_len; ++i) {
    const DT_BT_SUB_FILE *sub = _in_memory(task) ? &reinterpret_cast<const DT_BT_TASK_INFO *>(r)->_sub_files[i]
                                                  : dt_get_task_bt_sub_file_from_file(task, i);
    // A sub-file that cannot be read ends the search with no restart.
    if (sub == nullptr) return 0;
    uint32 c = sub->_failed_code;
    if (c == 102 || c == 131 || c == 15383 || c == 15389) return 1;
  }
  return 0;
}

// Raises the pending count from 0 to 1 if the setting allows it. A count already under way is not
// touched, and a missing or disabled setting changes nothing.
int32 dt_have_task_failed(void) {
  BOOL on = FALSE;
  if (g.restart_pending == 0 && em_settings_get_bool_item("ui.failed_auto_restart", &on) == SUCCESS && on) {
    g.restart_pending = 1;
  }
  return SUCCESS;
}

int32 dt_get_restart_pending(void) { return g.restart_pending; }
void dt_set_restart_pending(int32 n) { g.restart_pending = n; }

// ---- Flags ----

int32 dt_have_task_waiting_stop(void) { return g.waiting_stop ? 1 : 0; }
void dt_set_task_waiting_stop(int32 on) { g.waiting_stop = on != 0; }
// Returns SUCCESS and not a yes or no: its work is to drop the note that nothing is waiting.
int32 dt_have_task_waitting(void) {
  g.nothing_waiting = false;
  return SUCCESS;
}
void dt_set_task_auto_start(int32 on) { g.auto_start = on ? 1 : 0; }
int32 dt_is_task_auto_start(void) { return g.auto_start; }
void dt_set_nothing_waiting(int32 on) { g.nothing_waiting = on != 0; }
int32 dt_is_nothing_waiting(void) { return g.nothing_waiting ? 1 : 0; }

// ---- VOD cache ----

int32 dt_is_vod_task_no_disk(const DT_TASK *task) { return (task->_record->_type_word & DT_FLAG_NO_DISK) ? 1 : 0; }
void dt_increase_vod_task_num(void) { ++g.vod_count; }
// The count stops at 0, as an unsigned value below that would wrap to a huge one.
void dt_decrease_vod_task_num(void) {
  if (g.vod_count > 0) --g.vod_count;
}
uint32 dt_get_vod_task_num(void) { return g.vod_count; }
uint32 dt_get_current_vod_task_id(void) { return g.current_vod_id; }
void dt_set_current_vod_task_id(uint32 task_id) { g.current_vod_id = task_id; }

// The setting is stored first; if that fails the size in use does not change.
int32 dt_set_vod_cache_size_impl(uint32 size) {
  SD_CHECK(em_settings_set_int_item("system.vod_cache_size", int32(size)));
  g.vod_cache_size = size;
  return SUCCESS;
}
uint32 dt_get_vod_cache_size(void) { return g.vod_cache_size; }

// Takes a folder only if it is not empty, fits with its terminator and can be written to. The
// setting comes before the state, so a failure leaves the old folder in use.
int32 dt_set_vod_cache_path_impl(const char *path) {
  if (path == nullptr || path[0] == '\0' || strlen(path) >= sizeof g.vod_cache_path) return INVALID_ARGUMENT;
  SD_CHECK(sd_pass_err(sd_test_path_writable(path)));
  SD_CHECK(em_settings_set_str_item("system.vod_cache_path", path));
  snprintf(g.vod_cache_path, sizeof g.vod_cache_path, "%s", path);
  return SUCCESS;
}

const char *dt_get_vod_cache_path_impl(void) { return g.vod_cache_path[0] != '\0' ? g.vod_cache_path : nullptr; }

namespace {

// Only the cache's own tasks follow the cache folder: a download keeps the folder its file is in.
int32 _correct_cache_task_paths(void) {
  return dt_walk_task_map(
      [](DT_TASK *task, void *) {
        if (task->_record->_task_id <= DT_VOD_TASK_ID_BASE) return int32(SUCCESS);
        char stored[SD_MAX_PATH];
        const char *path = dt_get_task_file_path(task);
        // The path may point into the cache or the info, which the correction can change, so it
        // works on a copy.
        snprintf(stored, sizeof stored, "%s", path != nullptr ? path : "");
        dt_correct_task_path(task, stored);
        return int32(SUCCESS);
      },
      nullptr);
}

// The name must be longer than the suffix: "a.zr" matches and a file called just ".zr" does not.
bool _ends_with(const char *s, const char *suffix) {
  size_t n = strlen(s), m = strlen(suffix);
  return n > m && strcmp(s + n - m, suffix) == 0;
}

}  // namespace

// The cache folder is the download folder too: with an empty list only the engine's unfinished
// files directly in it go, never the finished downloads.
int32 dt_correct_all_tasks_path(void) {
  const char *folder = dt_get_vod_cache_path_impl();
  if (folder == nullptr) return SUCCESS;
  if (dt_get_task_num_in_map() != 0) return _correct_cache_task_paths();
  // A missing folder is created and there is nothing in it to remove.
  if (!sd_dir_exist(folder)) return sd_pass_err(sd_mkdir(folder));
  constexpr uint32 kBatch = 64;
  FILE_ATTRIB *items = nullptr;
  SD_CHECK(sd_malloc(sizeof(FILE_ATTRIB) * kBatch, reinterpret_cast<void **>(&items)));
  uint32 count = 0;
  int32 ret = sd_pass_err(sd_get_sub_files(folder, items, kBatch, &count));
  // A listing longer than one batch is read again after the deletions.
  while (ret == SUCCESS && count > 0) {
    uint32 deleted = 0;
    // The count can be larger than the batch, but no more than kBatch entries were filled in.
    for (uint32 i = 0; i < std::min(count, kBatch); ++i) {
      if (items[i]._is_dir || !(_ends_with(items[i]._name, ".zr") || _ends_with(items[i]._name, ".zr.cfg"))) continue;
      char full[SD_MAX_PATH];
      size_t n = strlen(folder);
      // A path cut short by the buffer would name another file, so the length is tested before
      // deleting.
      int w = snprintf(full, sizeof full, "%s%s%s", folder, (n > 0 && folder[n - 1] == '/') ? "" : "/", items[i]._name);
      if (w > 0 && size_t(w) < sizeof full && sd_delete_file(full) == SUCCESS) ++deleted;
    }
    // Nothing deleted means the same entries would come again, and a count within the batch means
    // all were seen. With 100 entries the first 64 are handled and the folder is then listed anew.
    if (deleted == 0 || count <= kBatch) break;
    ret = sd_pass_err(sd_get_sub_files(folder, items, kBatch, &count));
  }
  sd_free(items);
  return ret;
}

// Run after a load to restore what is not in the record: the ad flag of each task, and the
// download mode of VOD-cache tasks, kept in their user data as item 4.
int32 dt_load_task_vod_extra_mode(void) {
  return dt_walk_task_map(
      [](DT_TASK *task, void *) {
        uint32 ad = 0;
        task->_ad_flag = dt_is_ad_task_impl(task, &ad) == SUCCESS ? ad : 0;
        if (task->_record->_task_id <= DT_VOD_TASK_ID_BASE || !(task->_record->_type_word & DT_FLAG_USER_DATA)) {
          return int32(SUCCESS);
        }
        uint8 item[12] = {};
        if (dt_get_task_extra_item(task, 4, item) != SUCCESS) return int32(SUCCESS);
        // The task was counted while its mode was still 0. If the stored mode means it is no
        // longer a VOD task, the count has to follow.
        bool was_vod = dt_is_vod_task(task);
        task->_download_mode = dt_get_le32(item);
        task->_mode_set_time = dt_get_le32(item + 4);
        task->_mode_duration = dt_get_le32(item + 8);
        if (was_vod && !dt_is_vod_task(task)) dt_decrease_vod_task_num();
        return int32(SUCCESS);
      },
      nullptr);
}

// Changes the mode of a VOD-cache task and stores it in the user data. Downloads and tasks without
// a file on disk are refused.
int32 dt_set_task_download_mode(uint32 task_id, uint32 mode, uint32 duration) {
  DT_TASK *task = dt_get_task_from_map(task_id);
  if (task == nullptr || task_id <= DT_VOD_TASK_ID_BASE) return DT_TASK_NOT_FOUND;
  if (dt_is_vod_task_no_disk(task)) return DT_RECORD_MISMATCH;
  // Only a step between zero and non-zero changes what the task counts as; going from mode 1 to 2
  // leaves the count and the order alone.
  if ((mode != 0) != (task->_download_mode != 0)) {
    if (mode != 0) {
      dt_decrease_vod_task_num();
      // A task that becomes a download goes behind those already in the start order.
      if (_find_in_list(&g.order, task) != nullptr) dt_pri_level_down_impl(task_id, -1);
    } else {
      dt_increase_vod_task_num();
    }
  }
  uint32 now = 0;
  sd_time(&now);
  task->_download_mode = mode;
  task->_mode_set_time = now;
  // A duration of 0 with a mode set means no time limit, kept as 0xFFFFFFFF.
  task->_mode_duration = (duration == 0 && mode != 0) ? 0xFFFFFFFFu : duration;
  uint8 item[12];
  // The three words must stay in the order that dt_load_task_vod_extra_mode reads them.
  dt_put_le32(item, task->_download_mode);
  dt_put_le32(item + 4, task->_mode_set_time);
  dt_put_le32(item + 8, task->_mode_duration);
  return dt_set_task_extra_item(task, 4, item);
}

// Gives the mode and the time left. An ordinary download answers mode 1 without a limit, mode 0
// has none left, and a duration of 0xFFFFFFFF is passed on as unlimited.
int32 dt_get_task_download_mode(uint32 task_id, uint32 *mode, uint32 *remaining) {
  DT_TASK *task = dt_get_task_from_map(task_id);
  if (task == nullptr) return DT_TASK_NOT_FOUND;
  if (task_id <= DT_VOD_TASK_ID_BASE) {
    *mode = 1;
    *remaining = 0xFFFFFFFFu;
    return SUCCESS;
  }
  if (dt_is_vod_task_no_disk(task)) return DT_RECORD_MISMATCH;
  *mode = task->_download_mode;
  if (task->_download_mode == 0) {
    *remaining = 0;
  } else if (task->_mode_duration == 0xFFFFFFFFu) {
    *remaining = 0xFFFFFFFFu;
  } else {
    // Set at 1000 for 100, the mode has 40 left at 1060 and 0 at 1200.
    uint32 now = 0;
    sd_time(&now);
    // A time that ran out is none left, not a wrap to almost for ever.
    const uint32 passed = now - task->_mode_set_time;
    *remaining = passed < task->_mode_duration ? task->_mode_duration - passed : 0;
  }
  return SUCCESS;
}

// ---- Loading ----

namespace {

// Tasks and records for a load, taken from their slabs a block at a time: one by one, a large
// store's took a lock each and came from cold lists scattered over the whole pool.
struct LoadSpares {
  // Chains of unused slips: the first word of each links to the next, as give_back shows. The
  // counts must move together with the chains.
  void *tasks = nullptr, *records = nullptr;
  uint32 task_count = 0, record_count = 0;
  uint32 step = 64;

  // Each refill is twice the last, up to a bound.
  int32 take(DT_TASK **task, ECM_TASK_RECORD **record) {
    if (task_count == 0 || record_count == 0) {
      _node_spare_fill(g_task_slab, &tasks, &task_count, step);
      _node_spare_fill(g_record_slab, &records, &record_count, step);
      // The refills go 64, 128, 256 and so on to 4096, so a small store does not take thousands of
      // slips.
      step = std::min<uint32>(step * 2, 4096);
    }
    void *t = _node_spare_pop(&tasks, &task_count);
    // When the refill brought nothing, a single allocation is tried before giving up.
    if (t == nullptr) SD_CHECK(dt_task_malloc(reinterpret_cast<DT_TASK **>(&t)));
    void *r = _node_spare_pop(&records, &record_count);
    if (r == nullptr) {
      int32 ret = dt_task_info_malloc(reinterpret_cast<ECM_TASK_RECORD **>(&r));
      if (ret != SUCCESS) {
        // Without a record the task is of no use, so the pair is handed out whole or not at all.
        dt_task_free(static_cast<DT_TASK *>(t));
        return ret;
      }
    }
    *task = static_cast<DT_TASK *>(t);
    *record = static_cast<ECM_TASK_RECORD *>(r);
    return SUCCESS;
  }
  // The pair taken for a read that found no more records.
  void give_back(DT_TASK *task, ECM_TASK_RECORD *record) {
    *reinterpret_cast<void **>(task) = tasks;
    tasks = task;
    ++task_count;
    *reinterpret_cast<void **>(record) = records;
    records = record;
    ++record_count;
  }
  // Returns the slips that no record needed. This happens when the read loop's block ends, before
  // the maps are built.
  ~LoadSpares() {
    _node_spare_fill(g_task_slab, &tasks, &task_count, 0);
    _node_spare_fill(g_record_slab, &records, &record_count, 0);
  }
};

// For tasks that are in no map and still have the plain record they were loaded with; it looks for
// no strings and no cache entries.
void _free_loaded(DT_TASK *task) {
  dt_task_info_free(task->_record);
  dt_task_free(task);
}

// One record's step, in file order: a task loaded earlier under the same id is dropped, and a task
// whose identity another task holds is kept out and its record marked deleted (left in the file,
// the next check would count it and stop every call). Whether the task was kept.
int32 _index_one(DT_TASK *task, bool *kept) {
  *kept = false;
  ECM_TASK_RECORD *r = task->_record;
  int32 ret = dt_add_task_to_map(task);
  if (ret == MAP_DUPLICATE_KEY) {
    DT_TASK *earlier = dt_get_task_from_map(r->_task_id);
    // Null here means that the two ids share only their counter part. The second attempt below
    // then fails as well, and the load ends with that error.
    if (earlier != nullptr) {
      _unlink_task(earlier);
      // The earlier record is marked in the file too, so the later one wins at the next load as
      // well. The task is freed only after this, since the call still needs its record.
      dt_disable_task_in_file(earlier);
      dt_uninit_task(earlier);
    }
    ret = dt_add_task_to_map(task);
  }
  if (ret != SUCCESS) return ret;
  // Fails for an identity already held and for a type without a map. Either way the load goes on
  // without this task, and the caller frees it.
  if (dt_add_task_eigenvalue(dt_record_type(r), r->_eigenvalue, r->_task_id) != SUCCESS) {
    dt_remove_task_from_map(task);
    dt_disable_task_in_file(task);
    return SUCCESS;
  }
  if (r->_file_name_eigenvalue != 0) dt_add_file_name_eigenvalue(r->_file_name_eigenvalue, r->_task_id);
  *kept = true;
  return SUCCESS;
}

// Takes over all loaded tasks: a kept one belongs to the id map from then on, the others are
// freed. After an error the rest are freed without being looked at.
int32 _index_one_by_one(const std::vector<DT_TASK *> &loaded) {
  int32 ret = SUCCESS;
  for (DT_TASK *task : loaded) {
    bool kept = false;
    if (ret == SUCCESS) ret = _index_one(task, &kept);
    if (!kept) _free_loaded(task);
  }
  return ret;
}


// Sorts v (into `out`) by a 64-bit head whose order `less` refines: spread over buckets by the
// head's top bits in one pass, then each bucket sorted alone. Identities and file-name identities
// are hashes, so the buckets hold one or two entries and the whole costs a few passes over v;
// heads that crowd one bucket still sort right, at std::sort's cost.
template <class T, class Head, class Less>
void _bucket_sort(const std::vector<T> &v, std::vector<T> &out, Head head, Less less) {
  const size_t n = v.size();
  out.resize(n);
  if (n < 64) {
    std::copy(v.begin(), v.end(), out.begin());
    std::sort(out.begin(), out.end(), less);
    return;
  }
  // With 1000 entries bit_width is 10, so 9 bits give 512 buckets and the shift is 55. The cap
  // keeps the table at 65536 buckets or fewer.
  const int bits = std::min(int(std::bit_width(n)) - 1, 16);  // about one entry per bucket
  const int shift = 64 - bits;
  std::vector<uint32> &at = g_scratch.buckets;
  // The extra slot lets each count be stored one place further on, so the running sum turns counts
  // into start positions: counts 2, 0, 3 become 0, 2, 2, 5.
  at.assign((size_t(1) << bits) + 1, 0);
  for (const T &e : v) ++at[(head(e) >> shift) + 1];
  for (size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
  // Each start position moves on by one per entry placed, and so ends up at its bucket's end.
  for (const T &e : v) out[at[head(e) >> shift]++] = e;
  // Each bucket's end is now where the next one begins.
  uint32 begin = 0;
  for (size_t b = 0; b + 1 < at.size(); ++b) {
    const uint32 end = at[b];
    if (end - begin > 1) std::sort(out.begin() + begin, out.begin() + end, less);
    begin = end;
  }
}

// The maps of a whole load, built at once from sorted keys when the result is the same as adding
// the records one by one: the maps start empty and no id and no identity comes twice. A file name
// seen again is refused one by one too, so its first holder keeps it. kNotAtOnce when the load
// must go one by one; the maps are then empty again.
constexpr int32 kNotAtOnce = -1;

int32 _build_at_once(const std::vector<DT_TASK *> &loaded) {
  if (map_size(&g.id_map) != 0 || map_size(&g.name_map) != 0) return kNotAtOnce;
  for (MAP &m : g.eig) {
    if (map_size(&m) != 0) return kNotAtOnce;
  }
  const uint32 n = uint32(loaded.size());
  std::vector<PAIR> &pairs = g_scratch.pairs;
  pairs.resize(n);
  for (uint32 i = 0; i < n; ++i) {
    const ECM_TASK_RECORD *r = loaded[i]->_record;
    // Left to the one-by-one way, which keeps such a task out and marks its record. No map has
    // been filled yet at this point.
    if (_eig_index(dt_record_type(r)) < 0) return kNotAtOnce;
    pairs[i] = PAIR{_key(r->_task_id), loaded[i]};
  }
  // Ids mostly come in order already.
  auto id_less = [](const PAIR &a, const PAIR &b) { return _id_comparator(a._key, b._key) < 0; };
  if (!std::is_sorted(pairs.begin(), pairs.end(), id_less)) std::sort(pairs.begin(), pairs.end(), id_less);
  int32 ret = map_build_sorted(&g.id_map, pairs.data(), n);
  for (int32 kind = 0; kind < EIG_COUNT && ret == SUCCESS; ++kind) {
    std::vector<IdentityEntry> &identities = g_scratch.identities;
    identities.clear();
    for (DT_TASK *task : loaded) {
      ECM_TASK_RECORD *r = task->_record;
      if (_eig_index(dt_record_type(r)) != kind) continue;
      uint64 head;
      memcpy(&head, r->_eigenvalue, 8);
      if constexpr (std::endian::native == std::endian::little) head = __builtin_bswap64(head);
      // The key points at the record's own bytes, not at the scratch entry, since the map outlives
      // this array.
      identities.push_back({head, PAIR{r->_eigenvalue, _key(r->_task_id)}});
    }
    std::vector<IdentityEntry> &sorted = g_scratch.identities_sorted;
    _bucket_sort(
        identities, sorted, [](const IdentityEntry &e) { return e.head; },
        [](const IdentityEntry &a, const IdentityEntry &b) {
          return a.head != b.head ? a.head < b.head : _identity_comparator(a.pair._key, b.pair._key) < 0;
        });
    pairs.clear();
    for (const IdentityEntry &e : sorted) pairs.push_back(e.pair);
    if (ret == SUCCESS) ret = map_build_sorted(&g.eig[kind], pairs.data(), uint32(pairs.size()));
  }
  // An id or an identity twice: one by one decides which task keeps it.
  if (ret == MAP_DUPLICATE_KEY) {
    map_clear(&g.id_map);
    dt_clear_eigenvalue();
    return kNotAtOnce;
  }
  std::vector<uint64> &names = g_scratch.names;
  names.clear();
  for (uint32 i = 0; i < n; ++i) {
    // The name sits in the upper half and the place in the file in the lower, so sorting groups
    // equal names with the earliest record first. Records without a name are left out.
    if (uint32 name = loaded[i]->_record->_file_name_eigenvalue) names.push_back(uint64(name) << 32 | i);
  }
  std::vector<uint64> &sorted_names = g_scratch.names_sorted;
  _bucket_sort(names, sorted_names, [](uint64 e) { return e; }, std::less<uint64>());
  pairs.clear();
  for (size_t i = 0; i < sorted_names.size(); ++i) {
    const uint32 name = uint32(sorted_names[i] >> 32);
    // Only the first of each group is entered: if places 2 and 5 have the same name, the task at
    // place 2 holds it.
    if (i == 0 || uint32(sorted_names[i - 1] >> 32) != name) {
      pairs.push_back(PAIR{_key(name), _key(loaded[uint32(sorted_names[i])]->_record->_task_id)});
    }
  }
  if (ret == SUCCESS) ret = map_build_sorted(&g.name_map, pairs.data(), uint32(pairs.size()));
  if (ret != SUCCESS) {
    // The tasks are still the caller's: the id map lets them go without freeing them.
    map_clear(&g.id_map);
    dt_clear_eigenvalue();
    return ret;
  }
  // This way does not pass through dt_add_task_to_map, so the VOD tasks are counted here, and only
  // once nothing can fail any more.
  for (DT_TASK *task : loaded) {
    if (dt_is_vod_task(task)) ++g.vod_count;
  }
  return SUCCESS;
}

}  // namespace

// The records are read whole first and the maps made from them after; the outcome is that of
// taking the records one by one in file order.
int32 dt_load_tasks_from_file(void) {
  _ensure_ready();
  g.vod_count = 0;
  int32 ret = SUCCESS;
  std::vector<DT_TASK *> &loaded = g_scratch.loaded;
  loaded.clear();
  {
    LoadSpares spares;
    // Ends when no further record can be read or when the flag is lowered from outside. In the
    // second case the caller sees the flag and drops out.
    while (g_loading.load()) {
      DT_TASK *task = nullptr;
      ECM_TASK_RECORD *record = nullptr;
      ret = spares.take(&task, &record);
      if (ret != SUCCESS) break;
      if (dt_read_task_from_file(task, record) == nullptr) {
        spares.give_back(task, record);
        break;
      }
      loaded.push_back(task);
    }
  }
  // Done even if the read ended with an error: the tasks read so far then have an owner, and
  // _drop_loaded can free them through the id map.
  int32 indexed = _build_at_once(loaded);
  if (indexed == kNotAtOnce) {
    indexed = _index_one_by_one(loaded);
  } else if (indexed != SUCCESS) {
    for (DT_TASK *task : loaded) _free_loaded(task);
  }
  if (ret == SUCCESS) ret = indexed;
  // With no tasks at all the numbering starts over, so the next id is 1.
  if (ret == SUCCESS && dt_get_task_num_in_map() == 0) {
    g.counter = 0;
    dt_save_total_task_num();
    g.vod_count = 0;
  }
  return ret;
}

namespace {

// Takes back a partly finished load. The tasks go last, since the order list and the identity maps
// still point at them.
void _drop_loaded() {
  dt_clear_order_list();
  dt_clear_eigenvalue();
  dt_clear_task_map();
}

// A load that failed without a backup must not leave the records it could not use behind: the next
// save's check would count them. The store goes aside as ".old" and a new one takes its place.
int32 _replace_unusable_store() {
  // The file is closed before it is moved aside, and the new one is opened under the same path.
  dt_close_task_file(TRUE);
  char old[DT_STORE_NAME_BUFFER];
  snprintf(old, sizeof old, "%s.old", dt_get_task_store_file_path());
  int32 ret = sd_pass_err(sd_replace_file(dt_get_task_store_file_path(), old));
  if (ret == SUCCESS) ret = dt_create_task_file();
  // The new store gets the counter in use, so new tasks do not begin again at number 1.
  if (ret == SUCCESS) ret = dt_save_total_task_num();
  return ret;
}

}  // namespace

int32 dt_load_tasks_loop(void) {
  int32 expected = 0;
  // The exchange lets one caller in. For any other it puts the flag's value into expected, so the
  // result is then 1 and no load has been made by this call.
  if (!g_loading.compare_exchange_strong(expected, 1)) return expected;
  return dt_load_tasks_locked();
}

// Expects g_loading to be raised already. It loads tasks and order, falls back to the backup, and
// as a last resort starts an empty store; only then are the extra modes read and the store handed
// back.
int32 dt_load_tasks_locked(void) {
  int32 ret = SUCCESS;
  for (;;) {
    ret = dt_load_tasks_from_file();
    // The load was told to stop. It returns at once, without marking the list as read and without
    // dt_after_load.
    if (!g_loading.load()) return ret;
    if (ret == SUCCESS) ret = dt_load_order_list();
    if (ret == SUCCESS) break;
    // What was read from the bad store must be gone before the backup is read, or its tasks would
    // meet their own copies.
    _drop_loaded();
    if (dt_recover_file() == 1) continue;
    ret = _replace_unusable_store();
    break;
  }
  if (ret == SUCCESS) dt_load_task_vod_extra_mode();
  // The store is the task-manager thread's again once the flag is down: close it first.
  dt_close_task_file(TRUE);
  // Set before the lock is lowered, so whoever sees the list unlocked also finds it marked as
  // read.
  g_list_read = 1;
  g_loading = 0;
  dt_after_load();
  return ret;
}

// Compacts the store and loads it again. It does nothing while a task runs, while a load is under
// way, or when the file does not need it, and calls this success.
int32 dt_clear_up_task_file(void) {
  if (dt_get_running_task_num() != 0 || !dt_is_task_file_need_clear_up() || g_loading.load()) return SUCCESS;
  // Saves all changes and empties the list, because the compaction may move records and the tasks
  // keep offsets into the store.
  dt_clear();
  g_loading = 1;
  int32 ret = dt_clear_task_file_impl();
  // Lowered again before the load, which has to claim the flag for itself.
  g_loading = 0;
  // The list was emptied: whatever became of the compaction, the read pass starts again at the
  // first record, or a stopped compaction would leave an empty list beside a full store.
  int32 load = dt_create_task_file();
  if (load == SUCCESS) load = dt_load_tasks_loop();
  // A compaction that was merely stopped is no error; the result of the load counts then.
  return ret != SUCCESS && ret != DT_STORE_COMPACTION_STOPPED ? ret : load;
}

// ---- Lists ----

int32 dt_get_all_task_ids_impl(uint32 *ids, uint32 *count) {
  // The subtraction is capped so that a VOD count above the map's size gives 0 and does not wrap.
  uint32 n = dt_get_task_num_in_map() - std::min(g.vod_count, dt_get_task_num_in_map());
  uint32 cap = *count;
  *count = n;
  if (ids == nullptr || cap < n) return EM_BUFFER_TOO_SHORT;
  struct Ctx {
    uint32 *ids;
    uint32 i, cap;
  } ctx{ids, 0, n};
  dt_walk_task_map(
      [](DT_TASK *t, void *u) {
        auto *c = static_cast<Ctx *>(u);
        // The limit is tested for each id because n came from a separate count; if the two
        // disagree, the array is still not overrun.
        if (!dt_is_vod_task(t) && c->i < c->cap) c->ids[c->i++] = t->_record->_task_id;
        return int32(SUCCESS);
      },
      &ctx);
  return SUCCESS;
}

// Sends nothing and reports success, so callers can go on as after a finished report.
int32 dt_report_to_remote(void) { return SUCCESS; }
