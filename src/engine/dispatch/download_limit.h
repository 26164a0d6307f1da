// The engine's side of the download speed limit: a byte bucket filled at the limit that every
// range handed to a pipe draws from, so that the pipes together ask the network for no more than
// the limit allows, whatever their number.
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  DL_NO_LIMIT = 0xFFFFFFFFu,
  // An idle bucket keeps this long of the limit: one limited round. The socket limiter's measure
  // holds six rounds; after a round that took little (a task's first, of unknown size, or one
  // held) a full bucket goes out with the next five rounds' fill, and that must stay under three
  // seconds of the limit. Kept for 600 ms, it came to the limit itself and the next second was
  // lost. At the fill's share this still takes a round 20 ms late whole.
  DL_BURST_MS = 500,
  // The bucket fills at this share of the limit (per mille). The socket limiter gives nothing for
  // a second once its measure reaches the limit, and that measure runs a little high (its seconds
  // run a little long, request and reply heads count): aimed at the limit itself, the pipes touch
  // it every few seconds and lose a second each time.
  DL_FILL_PER_MILLE = 960,
  DL_HOLD_MS = 500,
};

// Bytes per second, DL_NO_LIMIT for none. The bucket starts with one unit.
void dl_set_limit(uint32 bytes_per_second);
uint32 dl_get_limit(void);
BOOL dl_is_limited(void);
// How many of `want` data units (DEFAULT_DATA_UNIT_SIZE bytes) may be asked for at now_ms; what it
// gives is taken from the bucket. Everything when there is no limit.
uint32 dl_take_units(uint32 now_ms, uint32 want);
// A pipe was found still holding more than a tenth of a second of the limit: the socket limiter
// has stopped reading for a second. Nothing more is given for DL_HOLD_MS: what piled up meanwhile
// would be read at the limiter's tenth above the limit until it stops again, second after second.
// The bucket keeps filling to its cap.
void dl_hold(uint32 now_ms);
