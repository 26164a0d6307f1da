// Filled from elapsed milliseconds with the remainder of every division carried over, so low
// limits lose nothing to rounding however often the bucket is asked.
#include "engine/download_limit.h"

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

void _fill(uint32 now_ms) {
  if (!g_bucket.started) {
    g_bucket.started = true;
    g_bucket.last_ms = now_ms;
    return;
  }
  // Unsigned: right across the clock's wrap. Past the burst the bucket is full whatever the time.
  const uint32 elapsed = std::min<uint32>(now_ms - g_bucket.last_ms, DL_BURST_MS);
  g_bucket.last_ms = now_ms;
  g_bucket.parts += uint64(g_bucket.limit) * DL_FILL_PER_MILLE * elapsed;
  g_bucket.bytes += g_bucket.parts / 1000000;
  g_bucket.parts %= 1000000;
  const uint64 cap = std::max<uint64>(uint64(g_bucket.limit) * DL_BURST_MS / 1000, DEFAULT_DATA_UNIT_SIZE);
  if (g_bucket.bytes > cap) g_bucket.bytes = cap;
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
