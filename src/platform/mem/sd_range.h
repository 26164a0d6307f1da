// Runs of data units of a file (16 KB by default) and sorted lists of them: the download engine
// keeps every set of file positions (downloaded, wanted, fetched, verified) as a RANGE_LIST.
#pragma once

#include "platform/sd_types.h"

// Units _index .. _index + _num - 1; a count of 0 is empty. Ends are computed in 64 bits.
typedef struct tagRANGE {
  uint32 _index;
  uint32 _num;
} RANGE;

// A node can be used as its RANGE.
typedef struct tagRANGE_LIST_NODE {
  RANGE _range;
  struct tagRANGE_LIST_NODE *_next_node;
  struct tagRANGE_LIST_NODE *_prev_node;
} RANGE_LIST_NODE;

// Ascending, every count at least 1, a gap of at least one unit between neighbours.
typedef struct tagRANGE_LIST {
  uint32 _node_size;
  RANGE_LIST_NODE *_head_node;
  RANGE_LIST_NODE *_tail_node;
} RANGE_LIST;

enum : uint32 {
  DEFAULT_DATA_UNIT_SIZE = 16384,
  DEFAULT_MIN_RANGE_NODE_NUM = 4096,
  DEFAULT_MIN_RANGE_LIST_NUM = 256,
  // Units stop short of the 32-bit limit: a node from 0 must still hold its count in 32 bits.
  RANGE_UNIT_LIMIT = 0xFFFFFFFFu,
};

int32 init_range_module(void);
int32 uninit_range_module(void);
uint32 get_data_unit_size(void);

uint32 compute_unit_num(uint64 length);
uint64 get_data_pos_from_index(uint32 index);
uint64 range_to_length(const RANGE *range, uint64 file_size);
int32 pos_length_to_range(RANGE *range, uint64 pos, uint64 length, uint64 file_size);
int32 pos_length_to_range2(RANGE *range, uint64 pos, uint64 length, uint64 file_size);

int32 alloc_range_list(RANGE_LIST **list);
int32 free_range_list(RANGE_LIST *list);

int32 range_list_init(RANGE_LIST *list);
int32 range_list_clear(RANGE_LIST *list);
uint32 range_list_size(const RANGE_LIST *list);
uint64 range_list_get_total_num(const RANGE_LIST *list);

// Failures leave the list as it was: 1025 when a node cannot be had.
int32 range_list_add_range(RANGE_LIST *list, const RANGE *range, RANGE_LIST_NODE *hint,
                           RANGE_LIST_NODE **node);
int32 range_list_add_range_list(RANGE_LIST *list, const RANGE_LIST *other);
int32 range_list_delete_range(RANGE_LIST *list, const RANGE *range, RANGE_LIST_NODE *hint,
                              RANGE_LIST_NODE **node);
int32 range_list_delete_range_list(RANGE_LIST *list, const RANGE_LIST *other);
int32 range_list_cp_range_list(const RANGE_LIST *source, RANGE_LIST *target);
int32 range_list_adjust(RANGE_LIST *list, const RANGE_LIST *other);
int32 get_range_list_overlap_list(const RANGE_LIST *a, const RANGE_LIST *b, RANGE_LIST *result);

int32 range_list_is_relevant(const RANGE_LIST *list, const RANGE *range);
int32 range_list_is_include(const RANGE_LIST *list, const RANGE *range);
int32 range_list_is_head_relevant(const RANGE_LIST *list, const RANGE *range);
int32 range_list_is_contained(const RANGE_LIST *list, const RANGE_LIST *other);
int32 range_list_is_contained2(const RANGE_LIST *list, const RANGE_LIST *other);

RANGE_LIST_NODE *range_list_get_first_overlap_range(RANGE *out, const RANGE_LIST *list,
                                                    const RANGE *range);
int32 relevant_range(RANGE *out, const RANGE *a, const RANGE *b);

int32 range_list_get_head_node(const RANGE_LIST *list, RANGE_LIST_NODE **node);
int32 range_list_get_tail_node(const RANGE_LIST *list, RANGE_LIST_NODE **node);
int32 range_list_get_next_node(const RANGE_LIST *list, RANGE_LIST_NODE *node, RANGE_LIST_NODE **next);
int32 range_list_get_max_node(const RANGE_LIST *list, RANGE_LIST_NODE **node);
int32 range_list_get_rand_node(const RANGE_LIST *list, RANGE_LIST_NODE **node);
int32 range_list_get_lasted_node(const RANGE_LIST *list, uint32 index, RANGE_LIST_NODE **node);

int32 out_put_range_list(const RANGE_LIST *list);
int32 force_out_put_range_list(const RANGE_LIST *list);
