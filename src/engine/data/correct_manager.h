// Blocks that failed verification: how often each failed, whom to suspect, and when to give up or
// fetch the block from the task's origin resource.
#pragma once

#include "platform/mem/sd_list.h"
#include "platform/mem/sd_range.h"

struct tagRESOURCE;

enum : int32 {
  CORRECT_SEVERAL_SUSPECTS = -1,
  CORRECT_RETRY = -2,
  CORRECT_FROM_ORIGIN = -3,
  CORRECT_GIVE_UP = -4,
};

enum : uint32 {
  ERROR_BLOCK_SEVERAL_SUSPECTS = 0,
  ERROR_BLOCK_ONE_SUSPECT = 1,
  ERROR_BLOCK_FROM_ORIGIN = 2,
  DEFAULT_ORIGIN_RES_CORRECT_NUM = 5,
  DEFAULT_SERVER_MAX_CORRECT_NUM = 5,
  DEFAULT_PEER_MAX_CORRECT_NUM = 4,
  DEFAULT_MAX_CORRECT_TIMES = 5,
  DEFAULT_MIN_ALLOC_ERROR_BLOCK_NUM = 5,
  PEER_RESOURCE_TYPE = 101,
  RESOURCE_STATE_ABANDONED = 2,
};

typedef struct tagERROR_BLOCK {
  RANGE _range;
  uint32 _error_count;
  uint32 _state;
  LIST _suspects;  // RESOURCE pointers, each at most once, not owned
} ERROR_BLOCK;

typedef struct tagCORRECT_MANAGER {
  LIST _error_block_list;  // ERROR_BLOCK pointers sorted by first unit
  RANGE_LIST _prority_range_list;
  struct tagRESOURCE *_origin_res;
} CORRECT_MANAGER;

// The resource record's accessors, provided with the resource record itself.
int32 get_resource_type(struct tagRESOURCE *res);
int32 get_resource_state(struct tagRESOURCE *res);
int32 set_resource_state(struct tagRESOURCE *res, int32 state);
uint32 inc_resource_error_times(struct tagRESOURCE *res);

// The error-block slab and the "correct_manager.*" settings.
int32 init_correct_manager_module(void);
int32 uninit_correct_manager_module(void);

int32 init_correct_manager(CORRECT_MANAGER *cm);
int32 unit_correct_manager(CORRECT_MANAGER *cm);
int32 correct_manager_set_origin_res(CORRECT_MANAGER *cm, struct tagRESOURCE *res);
int32 correct_manager_add_prority_range_list(CORRECT_MANAGER *cm, const RANGE_LIST *ranges);
int32 correct_manager_del_prority_range_list(CORRECT_MANAGER *cm, const RANGE_LIST *ranges);
int32 correct_manager_clear_prority_range_list(CORRECT_MANAGER *cm);
int32 correct_manager_add_error_block(CORRECT_MANAGER *cm, const RANGE *block, LIST *suspects);
int32 correct_manager_erase_error_block(CORRECT_MANAGER *cm, const RANGE *block);
int32 clear_error_block_list(CORRECT_MANAGER *cm);
int32 correct_manager_erase_abandon_res(CORRECT_MANAGER *cm, struct tagRESOURCE *res);
int32 correct_manager_add_res_list(LIST *suspects, LIST *resources);
int32 correct_manager_clear_res_list(LIST *resources);
int32 correct_manager_inc_res_error_times(struct tagRESOURCE *res);
int32 get_error_block_range_list(LIST *error_blocks, RANGE_LIST *out);
int32 set_cannot_correct_error_block_list(LIST *error_blocks, const RANGE_LIST *ranges);
