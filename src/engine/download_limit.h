// The engine's side of the download speed limit: a byte bucket filled at the limit that every
// range handed to a pipe draws from, so that the pipes together ask the network for no more than
// the limit allows, whatever their number.
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  DL_NO_LIMIT = 0xFFFFFFFFu,
  DL_BURST_MS = 2500,  // an idle bucket keeps this long of the limit: a dispatch interval and a half
};

// Bytes per second, DL_NO_LIMIT for none. The bucket starts with one unit.
void dl_set_limit(uint32 bytes_per_second);
uint32 dl_get_limit(void);
BOOL dl_is_limited(void);
// How many of `want` data units (DEFAULT_DATA_UNIT_SIZE bytes) may be asked for at now_ms; what it
// gives is taken from the bucket. Everything when there is no limit.
uint32 dl_take_units(uint32 now_ms, uint32 want);
