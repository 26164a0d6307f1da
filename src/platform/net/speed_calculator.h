// Bytes per second over a window of six 500 ms slots (three seconds).
#pragma once

#include "platform/sd_types.h"

enum : uint32 { SPEED_SLOT_MS = 500, SPEED_SLOT_COUNT = 6, SPEED_SLOT_MODULO = 8589920 };

typedef struct tagSPEED_CALCULATOR {
  uint32 _first_slot;
  uint32 _end_slot;
  uint32 _bytes[SPEED_SLOT_COUNT];
} SPEED_CALCULATOR;

int32 init_speed_calculator(SPEED_CALCULATOR *calc);
int32 uninit_speed_calculator(SPEED_CALCULATOR *calc);
int32 add_speed_record(SPEED_CALCULATOR *calc, uint32 bytes);
int32 calculate_speed(SPEED_CALCULATOR *calc, uint32 *bytes_per_second);
