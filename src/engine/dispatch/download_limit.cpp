// Filled from elapsed milliseconds with the remainder of every division carried over, so low
// limits lose nothing to rounding however often the bucket is asked.
#include "engine/dispatch/download_limit.h"

#include <algorithm>

#include "platform/mem/sd_range.h"

namespace {

struct Bucket {
  uint32 limit = DL_NO_LIMIT;
  uint64 bytes = 0;
  uint64 parts = 0;  // fill rate x milliseconds, in millionths of a byte, not yet a whole byte
  uint32 last_ms = 0;
  bool started = false;
  uint32 hold_ms = 0;
  bool held = false;
};

Bucket g_bucket;

// What an idle bucket keeps, in whole units since it gives whole units: DL_BURST_MS of the limit,
// or a round's fill when that takes one unit more; and beyond them the part of a unit that every
// fill carries. Cut off, that part was lost whenever a round came a little early (a limit whose
// round is three units lost one every few seconds).
uint64 _cap(void) {
  const uint64 unit = DEFAULT_DATA_UNIT_SIZE;
  const uint64 kept = uint64(g_bucket.limit) * DL_BURST_MS / 1000 / unit;
  const uint64 round = (uint64(g_bucket.limit) * DL_FILL_PER_MILLE * DL_BURST_MS / 1000000 + unit - 1) / unit;
  return std::max<uint64>({kept, round, 1}) * unit + unit - 1;
}

void _fill(uint32 now_ms) {
  if (!g_bucket.started) {
    g_bucket.started = true;
    g_bucket.last_ms = now_ms;
    return;
  }
  // Unsigned: right across the clock's wrap. The cap below bounds what is kept; a round that comes
  // late gets the whole of its fill (bounded at one round, it lost the lateness every time), and a
  // minute, more than fills any bucket, keeps the product in range.
  const uint32 elapsed = std::min<uint32>(now_ms - g_bucket.last_ms, 60000);
  g_bucket.last_ms = now_ms;
  g_bucket.parts += uint64(g_bucket.limit) * DL_FILL_PER_MILLE * elapsed;
  g_bucket.bytes += g_bucket.parts / 1000000;
  g_bucket.parts %= 1000000;
  if (g_bucket.bytes > _cap()) g_bucket.bytes = _cap();
}

}  // namespace

void dl_set_limit(uint32 bytes_per_second) {
  g_bucket = Bucket{};
  // One unit at once: a new task's first request need not wait for the bucket.
  g_bucket.bytes = DEFAULT_DATA_UNIT_SIZE;
  g_bucket.limit = bytes_per_second == 0 ? DL_NO_LIMIT : bytes_per_second;
}

uint32 dl_get_limit(void) { return g_bucket.limit; }

BOOL dl_is_limited(void) { return g_bucket.limit != DL_NO_LIMIT; }

uint32 dl_take_units(uint32 now_ms, uint32 want) {
  if (!dl_is_limited()) return want;
  _fill(now_ms);
  if (g_bucket.held && now_ms - g_bucket.hold_ms < DL_HOLD_MS) return 0;
  g_bucket.held = false;
  const uint32 units = uint32(std::min<uint64>(want, g_bucket.bytes / DEFAULT_DATA_UNIT_SIZE));
  g_bucket.bytes -= uint64(units) * DEFAULT_DATA_UNIT_SIZE;
  return units;
}

void dl_hold(uint32 now_ms) {
  g_bucket.held = true;
  g_bucket.hold_ms = now_ms;
}
