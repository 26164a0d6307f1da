// The clock. Milliseconds come from a monotonic source shifted to the epoch at first use, so they
// read like time since 1970 yet never step back when the wall clock is set.
#include "platform/loop/sd_time.h"

#include <sys/time.h>

#include <atomic>
#include <ctime>

#include "platform/sd_errcode.h"

namespace {

std::atomic<bool> g_clock_virtual{false};
std::atomic<uint64> g_clock_virtual_ms{0};

uint64 _monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64(ts.tv_sec) * 1000 + uint64(ts.tv_nsec) / 1000000;
}

uint64 _wall_ms() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return uint64(tv.tv_sec) * 1000 + uint64(tv.tv_usec) / 1000;
}

uint64 _now_ms64() {
  if (g_clock_virtual.load(std::memory_order_acquire)) {
    return g_clock_virtual_ms.load(std::memory_order_acquire);
  }
  static const uint64 epoch_offset = _wall_ms() - _monotonic_ms();
  return _monotonic_ms() + epoch_offset;
}

}  // namespace

int32 sd_time(uint32 *seconds) {
  *seconds = uint32(_now_ms64() / 1000);
  return SUCCESS;
}

int32 sd_time_ms(uint32 *ms) {
  *ms = uint32(_now_ms64());
  return SUCCESS;
}

int32 sd_time_ms64(uint64 *ms) {
  *ms = _now_ms64();
  return SUCCESS;
}

int32 test_cpu_frq(int32 value) { return value; }

int32 time_str_to_int(void) { return 0; }

void sd_clock_set_virtual(uint32 ms) {
  g_clock_virtual_ms.store(ms, std::memory_order_release);
  g_clock_virtual.store(true, std::memory_order_release);
}

void sd_clock_advance(uint32 ms) { g_clock_virtual_ms.fetch_add(ms, std::memory_order_acq_rel); }

void sd_clock_use_real(void) { g_clock_virtual.store(false, std::memory_order_release); }

BOOL sd_clock_is_virtual(void) {
  return g_clock_virtual.load(std::memory_order_acquire) ? TRUE : FALSE;
}
