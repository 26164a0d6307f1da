// Receive buffers of the download engine in whole data units, with a bounded cache of freed ones,
// and the range-sorted buffer records the receiver and the file manager keep them in.
#pragma once

#include "platform/mem/sd_list.h"
#include "platform/mem/sd_range.h"
#include "platform/sd_types.h"

enum : int32 {
  DATA_BUFFER_BAD_LENGTH = 6145,
  DATA_BUFFER_LIMIT_REACHED = 6146,
};

enum : uint32 {
  DEFAULT_MIN_BLOCK_UNITS = 1,
  DEFAULT_MAX_BLOCK_UNITS = 5,
  DEFAULT_MAX_CACHE_BUFFER_SIZE = 1048576,
  DEFAULT_MAX_ALLOC_BUFFER_SIZE = 2097152,
  DEFAULT_MAX_FLUSH_UNIT_NUM = 64,
  DEFAULT_MIN_ALLOC_RANGE_DATA_BUFFER_NUM = 128,
};

typedef struct tagDATA_BUFFER_POOL {
  void **_free_lists;  // one head per size class; a free buffer's first word links to the next
  uint32 _alloc_size;
  uint32 _max_alloc_size;
  uint32 _max_cache_size;
  uint32 _unit_size;
  uint32 _min_block;
  uint32 _max_block;
} DATA_BUFFER_POOL;

typedef struct tagRANGE_DATA_BUFFER {
  RANGE _range;
  uint32 _data_length;
  uint32 _buffer_length;
  char *_data_ptr;
} RANGE_DATA_BUFFER;

int32 get_data_buffer_cfg_parameter(void);
int32 dm_data_buffer_init(void);
int32 dm_data_buffer_unint(void);
// Tests and benchmarks read the pool's counters here.
const DATA_BUFFER_POOL *dm_data_buffer_pool(void);

int32 dm_get_buffer_from_data_buffer(uint32 *length, char **buffer);
int32 dm_free_buffer_to_data_buffer(uint32 length, char **buffer);
// Called after every buffer goes back to the pool; the users above the pool set it (nullptr: none).
void dm_set_buffer_freed_call(void (*call)(void));

// The record slab; "data_receiver.*" settings are read when it is created.
int32 init_range_data_buffer_slab(void);
int32 uninit_range_data_buffer_slab(void);
uint32 get_max_flush_unit_num(void);

int32 alloc_range_data_buffer_node(RANGE_DATA_BUFFER **node);
int32 free_range_data_buffer_node(RANGE_DATA_BUFFER *node);
int32 drop_buffer_from_range_buffer(RANGE_DATA_BUFFER *node);

// Buffer lists are LISTs of RANGE_DATA_BUFFER pointers sorted by first unit.
int32 buffer_list_add(LIST *list, const RANGE *range, char *data, uint32 data_length,
                      uint32 buffer_length);
int32 buffer_list_splice(LIST *list, LIST *other);
int32 buffer_list_delete(LIST *list, const RANGE *range, RANGE_LIST *removed);
int32 drop_buffer_list(LIST *list);
int32 drop_buffer_list_without_buffer(LIST *list);
int32 range_list_add_buffer_range_list(RANGE_LIST *ranges, LIST *buffers);
int32 range_list_erase_buffer_range_list(RANGE_LIST *ranges, LIST *buffers);
int32 get_range_list_from_buffer_list(LIST *buffers, RANGE_LIST *ranges);
int32 get_releate_data_buffer_from_range_data_buffer_by_range(LIST *buffers, const RANGE *range,
                                                               LIST *out);
