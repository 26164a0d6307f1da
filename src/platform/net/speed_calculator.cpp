// Bytes per second over the last six 500 ms slots. The window's first and end slots are kept
// modulo SPEED_SLOT_MODULO and compared by difference; a slot's counter is picked from the
// unwrapped slot number, so neither the 32-bit millisecond wrap nor the slot modulo (which six
// does not divide) lets two slots of one window share a counter.
#include "platform/net/speed_calculator.h"

#include <cstring>

#include "platform/sd_errcode.h"
#include "platform/loop/sd_time.h"

namespace {

constexpr uint32 HALF_RANGE = SPEED_SLOT_MODULO / 2;

// (a - b) modulo the slot range, for a and b already inside it.
uint32 _slot_diff(uint32 a, uint32 b) { return (a + SPEED_SLOT_MODULO - b) % SPEED_SLOT_MODULO; }

uint64 _current_slot64() {
  uint64 ms;
  sd_time_ms64(&ms);
  return ms / SPEED_SLOT_MS;
}

// Counter index of the slot `back` slots before `slot64`.
uint32 _counter_before(uint64 slot64, uint32 back) {
  return uint32((slot64 % SPEED_SLOT_COUNT + SPEED_SLOT_COUNT - back % SPEED_SLOT_COUNT) %
                SPEED_SLOT_COUNT);
}

// Moves the window's end to the slot after now, clearing the counters it passes over; returns
// the unwrapped current slot.
uint64 _advance(SPEED_CALCULATOR *calc) {
  const uint64 slot64 = _current_slot64();
  const uint32 new_end = uint32((slot64 + 1) % SPEED_SLOT_MODULO);
  const uint32 old_end = calc->_end_slot;
  if (_slot_diff(old_end, new_end) >= HALF_RANGE) {
    const uint32 ahead = _slot_diff(new_end, old_end);
    const uint32 clear = ahead < SPEED_SLOT_COUNT ? ahead : SPEED_SLOT_COUNT;
    // The old end slot lies `ahead - 1` slots before the current one.
    uint32 idx = _counter_before(slot64, ahead - 1);
    for (uint32 k = 0; k < clear; ++k, idx = (idx + 1) % SPEED_SLOT_COUNT) calc->_bytes[idx] = 0;
  }
  calc->_end_slot = new_end;
  const uint32 first_plus_window = (calc->_first_slot + SPEED_SLOT_COUNT) % SPEED_SLOT_MODULO;
  if (_slot_diff(first_plus_window, new_end) >= HALF_RANGE + 1) {
    calc->_first_slot = _slot_diff(new_end, SPEED_SLOT_COUNT);
  }
  return slot64;
}

}  // namespace

int32 init_speed_calculator(SPEED_CALCULATOR *calc) {
  std::memset(calc, 0, sizeof(*calc));
  const uint64 slot64 = _current_slot64();
  calc->_first_slot = uint32(slot64 % SPEED_SLOT_MODULO);
  calc->_end_slot = uint32((slot64 + 1) % SPEED_SLOT_MODULO);
  return SUCCESS;
}

int32 uninit_speed_calculator(SPEED_CALCULATOR *) { return SUCCESS; }

int32 add_speed_record(SPEED_CALCULATOR *calc, uint32 bytes) {
  const uint64 slot64 = _advance(calc);
  calc->_bytes[slot64 % SPEED_SLOT_COUNT] += bytes;
  return SUCCESS;
}

// The current slot counts as a whole 500 ms although it has only begun.
int32 calculate_speed(SPEED_CALCULATOR *calc, uint32 *bytes_per_second) {
  const uint64 slot64 = _advance(calc);
  const uint32 n = _slot_diff(calc->_end_slot, calc->_first_slot);
  if (n == 0 || n > SPEED_SLOT_COUNT) return SUCCESS;
  uint64 sum = 0;
  for (uint32 k = 0; k < n; ++k) sum += calc->_bytes[_counter_before(slot64, k)];
  *bytes_per_second = uint32(sum * 1000 / (uint64(n) * SPEED_SLOT_MS));
  return SUCCESS;
}
