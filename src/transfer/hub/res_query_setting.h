// Where the hub clients send their queries: host and port of each hub connection, read once from
// the engine settings store when the resource query module starts.
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  HUB_SHUB = 0,
  HUB_PHUB = 1,
  HUB_PARTNER_CDN = 2,
  HUB_TRACKER = 3,
  HUB_BT = 4,
  HUB_CDN_MANAGER = 9,
  HUB_INDEX_COUNT = 10,
  HUB_HOST_SIZE = 64,  // 63 characters and the terminator
};

typedef struct tagHUB_ADDRESS {
  char _host[HUB_HOST_SIZE];
  uint16 _port;
} HUB_ADDRESS;

typedef struct tagRES_QUERY_SETTING {
  HUB_ADDRESS _hub[HUB_INDEX_COUNT];  // rows 5 to 8 stay empty
  uint32 _cmd_retry_times;
} RES_QUERY_SETTING;

int32 init_res_query_setting(void);
const RES_QUERY_SETTING *get_res_query_setting(void);
// The hub's row, or null for an index that has none.
const HUB_ADDRESS *res_query_hub_address(uint32 hub_index);
