// Which resource delivered which ranges of a task: a map from resource (by pointer value) to its
// own range list.
#pragma once

#include "platform/mem/sd_list.h"
#include "platform/mem/sd_map.h"
#include "platform/mem/sd_range.h"

struct tagRESOURCE;

typedef struct tagRANGE_MANAGER {
  MAP _range_map;
} RANGE_MANAGER;

int32 init_range_manager(RANGE_MANAGER *rm);
int32 unit_range_manager(RANGE_MANAGER *rm);
int32 put_range_record(RANGE_MANAGER *rm, struct tagRESOURCE *res, const RANGE *range);
int32 get_res_from_range(RANGE_MANAGER *rm, const RANGE *range, LIST *out);
int32 range_is_all_from_res(RANGE_MANAGER *rm, struct tagRESOURCE *res, const RANGE *range);
int32 get_range_from_res(RANGE_MANAGER *rm, struct tagRESOURCE *res, RANGE_LIST *out);
int32 range_manager_erase_resource(RANGE_MANAGER *rm, struct tagRESOURCE *res);
int32 range_manager_erase_range(RANGE_MANAGER *rm, const RANGE *range, struct tagRESOURCE *kept);
