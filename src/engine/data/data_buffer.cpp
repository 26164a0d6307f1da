// The engine-wide receive-buffer pool and the sorted buffer-record lists built on it.
#include "engine/data/data_buffer.h"

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/files/settings.h"

namespace {

// Hands out receive buffers in whole data units, caches returned ones by size class, and keeps
// range-sorted lists of records that point at them. dm_get_buffer_from_data_buffer and
// dm_free_buffer_to_data_buffer work on the shared g_pool, whose byte count covers buffers in use
// as well as cached ones. Records come from a separate slab, and drop_buffer_from_range_buffer
// gives a record's buffer back to the pool. Both dm_data_buffer_init and
// init_range_data_buffer_slab must run first, and the list functions count on the order that
// buffer_list_add and buffer_list_splice keep.
DATA_BUFFER_POOL g_pool = {nullptr, 0, DEFAULT_MAX_ALLOC_BUFFER_SIZE, DEFAULT_MAX_CACHE_BUFFER_SIZE,
                           DEFAULT_DATA_UNIT_SIZE, DEFAULT_MIN_BLOCK_UNITS, DEFAULT_MAX_BLOCK_UNITS};
SLAB *g_range_data_buffer_slab = nullptr;
uint32 g_max_flush_unit_num = DEFAULT_MAX_FLUSH_UNIT_NUM;
void (*g_buffer_freed_call)(void) = nullptr;

uint32 read_setting(const char *key, uint32 fallback) {
  int32 value = int32(fallback);
  settings_get_int_item(key, &value);
  return uint32(value);
}

// 0 when the length falls outside the size classes.
uint32 size_class(uint32 length) {
  if (length == 0 || g_pool._unit_size == 0) return 0;
  // Rounds up in 64 bits so that a length near the uint32 limit cannot wrap. With a 16384-byte
  // unit, 16385 bytes need 2 units.
  uint64 units = (uint64(length) + g_pool._unit_size - 1) / g_pool._unit_size;
  if (units < g_pool._min_block || units > g_pool._max_block) return 0;
  return uint32(units);
}

// units must lie between the smallest and largest class, as size_class guarantees; another value
// would index outside the array.
void **free_head(uint32 units) { return &g_pool._free_lists[units - g_pool._min_block]; }

uint64 range_end(const RANGE &r) { return uint64(r._index) + r._num; }

bool ranges_overlap(const RANGE &a, const RANGE &b) {
  // Ends are exclusive and empty ranges never overlap: units 0 to 3 and a range starting at 4 only
  // touch, as 4 < 4 fails.
  return a._num && b._num && a._index < range_end(b) && b._index < range_end(a);
}

RANGE_DATA_BUFFER *record_of(LIST_NODE *node) {
  return static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(node));
}

// After the last record whose first unit is not above the new one: equal starts keep arrival order.
int32 insert_sorted(LIST *list, RANGE_DATA_BUFFER *record) {
  LIST_NODE *at = LIST_RBEGIN(*list);
  while (at != LIST_END(*list) && record_of(at)->_range._index > record->_range._index)
    at = LIST_PRE(at);
  // When every record starts above the new one, at rests on the end marker, whose next node is the
  // head, so the record goes first.
  return sd_pass_err(list_insert(list, record, LIST_NEXT(at)));
}

}  // namespace

int32 get_data_buffer_cfg_parameter(void) {
  g_pool._min_block = read_setting("data_buffer.min_block", DEFAULT_MIN_BLOCK_UNITS);
  g_pool._max_block = read_setting("data_buffer.max_block", DEFAULT_MAX_BLOCK_UNITS);
  g_pool._max_cache_size =
      read_setting("data_buffer.max_cache_buffer_size", DEFAULT_MAX_CACHE_BUFFER_SIZE);
  g_pool._max_alloc_size =
      read_setting("data_buffer.max_alloc_buffer_size", DEFAULT_MAX_ALLOC_BUFFER_SIZE);
  // A zero-unit class would have no room for the link word, and a maximum below the minimum would
  // upset the class count in dm_data_buffer_init.
  if (g_pool._min_block == 0) g_pool._min_block = 1;
  if (g_pool._max_block < g_pool._min_block) g_pool._max_block = g_pool._min_block;
  return SUCCESS;
}

int32 dm_data_buffer_init(void) {
  // Old free lists go first, because walking them needs the class bounds and unit size they were
  // built with, which the next lines replace.
  if (g_pool._free_lists) dm_data_buffer_unint();
  get_data_buffer_cfg_parameter();
  g_pool._unit_size = get_data_unit_size();
  g_pool._alloc_size = 0;
  uint32 classes = g_pool._max_block - g_pool._min_block + 1;
  void *heads = nullptr;
  int32 ret = sd_malloc(classes * uint32(sizeof(void *)), &heads);
  if (ret != SUCCESS) return sd_pass_err(ret);
  g_pool._free_lists = static_cast<void **>(heads);
  for (uint32 i = 0; i < classes; ++i) g_pool._free_lists[i] = nullptr;
  return SUCCESS;
}

int32 dm_data_buffer_unint(void) {
  if (!g_pool._free_lists) return SUCCESS;
  for (uint32 units = g_pool._min_block; units <= g_pool._max_block; ++units) {
    void *buffer = *free_head(units);
    while (buffer) {
      // The link lies inside the buffer, so it is read before the buffer is freed.
      void *next = *static_cast<void **>(buffer);
      sd_free(buffer);
      uint32 size = units * g_pool._unit_size;
      g_pool._alloc_size = g_pool._alloc_size > size ? g_pool._alloc_size - size : 0;
      buffer = next;
    }
  }
  sd_free(g_pool._free_lists);
  g_pool._free_lists = nullptr;
  return SUCCESS;
}

const DATA_BUFFER_POOL *dm_data_buffer_pool(void) { return &g_pool; }

// length goes in as the bytes wanted and comes back as the full class size, which names the class
// for the later free. Taking a cached buffer leaves _alloc_size alone, since cached bytes are
// still counted.
int32 dm_get_buffer_from_data_buffer(uint32 *length, char **buffer) {
  if (!length || !buffer || !g_pool._free_lists) return INVALID_ARGUMENT;
  uint32 units = size_class(*length);
  if (units == 0) return DATA_BUFFER_BAD_LENGTH;
  void **head = free_head(units);
  if (*head) {
    void *cached = *head;
    *head = *static_cast<void **>(cached);
    *buffer = static_cast<char *>(cached);
  } else {
    // Compares the size before this request, so the total may pass the limit by less than one
    // buffer: with 16384-byte units, 2080768 bytes counted and 5 units wanted give 2162688 against
    // the default limit of 2097152.
    if (g_pool._alloc_size >= g_pool._max_alloc_size) return DATA_BUFFER_LIMIT_REACHED;
    void *mem = nullptr;
    int32 ret = sd_malloc(units * g_pool._unit_size, &mem);
    if (ret != SUCCESS) return sd_pass_err(ret);
    g_pool._alloc_size += units * g_pool._unit_size;
    *buffer = static_cast<char *>(mem);
  }
  *length = units * g_pool._unit_size;
  return SUCCESS;
}

int32 dm_free_buffer_to_data_buffer(uint32 length, char **buffer) {
  if (!buffer || !*buffer || !g_pool._free_lists) return INVALID_ARGUMENT;
  uint32 units = size_class(length);
  if (units == 0) return DATA_BUFFER_BAD_LENGTH;
  // The count includes buffers in use, so a returned buffer is cached only while the whole pool is
  // below the cache size. The length must fall in the class the buffer was taken from, or it could
  // later be handed out as a larger one.
  if (g_pool._alloc_size < g_pool._max_cache_size) {
    void **head = free_head(units);
    *reinterpret_cast<void **>(*buffer) = *head;
    *head = *buffer;
  } else {
    sd_free(*buffer);
    uint32 size = units * g_pool._unit_size;
    g_pool._alloc_size = g_pool._alloc_size > size ? g_pool._alloc_size - size : 0;
  }
  *buffer = nullptr;
  // Runs on the caller's stack, after the pool and the caller's pointer have been settled.
  if (g_buffer_freed_call) g_buffer_freed_call();
  return SUCCESS;
}

void dm_set_buffer_freed_call(void (*call)(void)) { g_buffer_freed_call = call; }

int32 init_range_data_buffer_slab(void) {
  g_max_flush_unit_num = read_setting("data_receiver.max_flush_unit_num", DEFAULT_MAX_FLUSH_UNIT_NUM);
  uint32 count = read_setting("data_receiver.min_alloc_range_data_buffer_num",
                              DEFAULT_MIN_ALLOC_RANGE_DATA_BUFFER_NUM);
  if (g_range_data_buffer_slab) return SUCCESS;
  return sd_pass_err(
      mpool_create_slab(sizeof(RANGE_DATA_BUFFER), count ? count : 1, 0, &g_range_data_buffer_slab));
}

int32 uninit_range_data_buffer_slab(void) {
  if (!g_range_data_buffer_slab) return SUCCESS;
  int32 ret = mpool_destory_slab(g_range_data_buffer_slab);
  g_range_data_buffer_slab = nullptr;
  return sd_pass_err(ret);
}

uint32 get_max_flush_unit_num(void) { return g_max_flush_unit_num; }

// A new record is zeroed, so dropping its buffer before one is set does nothing.
int32 alloc_range_data_buffer_node(RANGE_DATA_BUFFER **node) {
  if (!node) return INVALID_ARGUMENT;
  void *mem = nullptr;
  int32 ret = _container_node_get(g_range_data_buffer_slab, sizeof(RANGE_DATA_BUFFER), &mem);
  if (ret != SUCCESS) return OUT_OF_MEMORY;
  *node = static_cast<RANGE_DATA_BUFFER *>(mem);
  **node = RANGE_DATA_BUFFER{};
  return SUCCESS;
}

int32 free_range_data_buffer_node(RANGE_DATA_BUFFER *node) {
  if (!node) return INVALID_ARGUMENT;
  return _container_node_put(g_range_data_buffer_slab, node);
}

int32 drop_buffer_from_range_buffer(RANGE_DATA_BUFFER *node) {
  if (!node || !node->_data_ptr) return SUCCESS;
  return dm_free_buffer_to_data_buffer(node->_buffer_length, &node->_data_ptr);
}

// On success the list holds the record and with it data; on failure only the record is released
// and data stays the caller's.
int32 buffer_list_add(LIST *list, const RANGE *range, char *data, uint32 data_length,
                      uint32 buffer_length) {
  if (!list || !range) return INVALID_ARGUMENT;
  RANGE_DATA_BUFFER *record = nullptr;
  int32 ret = alloc_range_data_buffer_node(&record);
  if (ret != SUCCESS) return ret;
  record->_range = *range;
  record->_data_ptr = data;
  record->_data_length = data_length;
  record->_buffer_length = buffer_length;
  ret = insert_sorted(list, record);
  if (ret != SUCCESS) {
    free_range_data_buffer_node(record);
    return OUT_OF_MEMORY;
  }
  return SUCCESS;
}

// A single merge walk: both lists are sorted, and records of the other list go after equal starts.
int32 buffer_list_splice(LIST *list, LIST *other) {
  if (!list || !other) return INVALID_ARGUMENT;
  LIST_NODE *at = LIST_BEGIN(*list);
  for (LIST_NODE *n = LIST_BEGIN(*other); n != LIST_END(*other); n = LIST_NEXT(n)) {
    RANGE_DATA_BUFFER *record = record_of(n);
    while (at != LIST_END(*list) && record_of(at)->_range._index <= record->_range._index)
      at = LIST_NEXT(at);
    // at is not moved after an insert, so 4 and 6 merged into 0, 4, 8 give 0, 4, 4, 6, 8. other
    // keeps its nodes, so both lists now point at the same records and one must be emptied without
    // freeing them.
    int32 ret = list_insert(list, record, at);
    if (ret != SUCCESS) return sd_pass_err(ret);
  }
  return SUCCESS;
}

// Drops whole records even when only part overlaps: deleting unit 6 removes a record covering 4 to
// 7 and reports 4 to 7 in removed. An error while reporting is returned at the end, after the
// deletion has run through.
int32 buffer_list_delete(LIST *list, const RANGE *range, RANGE_LIST *removed) {
  if (!list || !range) return INVALID_ARGUMENT;
  int32 result = SUCCESS;
  LIST_NODE *n = LIST_BEGIN(*list);
  while (n != LIST_END(*list)) {
    LIST_NODE *next = LIST_NEXT(n);
    RANGE_DATA_BUFFER *record = record_of(n);
    if (record->_range._index >= range_end(*range)) break;
    if (ranges_overlap(record->_range, *range)) {
      if (removed) {
        int32 ret = range_list_add_range(removed, &record->_range, nullptr, nullptr);
        if (ret != SUCCESS) result = sd_pass_err(ret);
      }
      drop_buffer_from_range_buffer(record);
      free_range_data_buffer_node(record);
      list_erase(list, n);
    }
    n = next;
  }
  return result;
}

static int32 drop_records(LIST *list, bool with_buffer) {
  if (!list) return INVALID_ARGUMENT;
  void *data = nullptr;
  while (list_size(list) && list_pop(list, &data) == SUCCESS) {
    RANGE_DATA_BUFFER *record = static_cast<RANGE_DATA_BUFFER *>(data);
    if (with_buffer) drop_buffer_from_range_buffer(record);
    free_range_data_buffer_node(record);
  }
  return SUCCESS;
}

int32 drop_buffer_list(LIST *list) { return drop_records(list, true); }
// Frees the records but leaves the data buffers, which need another owner by then.
int32 drop_buffer_list_without_buffer(LIST *list) { return drop_records(list, false); }

int32 range_list_add_buffer_range_list(RANGE_LIST *ranges, LIST *buffers) {
  if (!ranges || !buffers) return INVALID_ARGUMENT;
  // Buffers come in ascending order: the run that took one is where the search for the next
  // starts, as no earlier run can reach it. Out of order, the search starts at the head.
  RANGE_LIST_NODE *hint = nullptr;
  uint32 last_index = 0;
  for (LIST_NODE *n = LIST_BEGIN(*buffers); n != LIST_END(*buffers); n = LIST_NEXT(n)) {
    const RANGE &r = record_of(n)->_range;
    if (r._index < last_index) hint = nullptr;
    RANGE_LIST_NODE *node = nullptr;
    int32 ret = range_list_add_range(ranges, &r, hint, &node);
    if (ret != SUCCESS) return sd_pass_err(ret);
    // hint and last_index change together, so the order test compares with the buffer that gave
    // the hint.
    if (node) {
      hint = node;
      last_index = r._index;
    }
  }
  return SUCCESS;
}

int32 range_list_erase_buffer_range_list(RANGE_LIST *ranges, LIST *buffers) {
  if (!ranges || !buffers) return INVALID_ARGUMENT;
  for (LIST_NODE *n = LIST_BEGIN(*buffers); n != LIST_END(*buffers); n = LIST_NEXT(n)) {
    int32 ret = range_list_delete_range(ranges, &record_of(n)->_range, nullptr, nullptr);
    if (ret != SUCCESS) return sd_pass_err(ret);
  }
  return SUCCESS;
}

int32 get_range_list_from_buffer_list(LIST *buffers, RANGE_LIST *ranges) {
  return range_list_add_buffer_range_list(ranges, buffers);
}

// out receives borrowed pointers: the records stay owned by buffers, and partly covered ones are
// included.
int32 get_releate_data_buffer_from_range_data_buffer_by_range(LIST *buffers, const RANGE *range,
                                                               LIST *out) {
  if (!buffers || !range || !out) return -1;
  for (LIST_NODE *n = LIST_BEGIN(*buffers); n != LIST_END(*buffers); n = LIST_NEXT(n)) {
    RANGE_DATA_BUFFER *record = record_of(n);
    if (record->_range._index >= range_end(*range)) break;
    if (ranges_overlap(record->_range, *range)) {
      int32 ret = list_push(out, record);
      if (ret != SUCCESS) return sd_pass_err(ret);
    }
  }
  return SUCCESS;
}
