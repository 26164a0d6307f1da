// The clock: seconds since 1970 and 32-bit milliseconds that wrap; time-outs compare differences.
// Tests can take the millisecond clock over and drive it in virtual time.
#pragma once

#include "platform/sd_types.h"

int32 sd_time(uint32 *seconds);
int32 sd_time_ms(uint32 *ms);
// The same clock before it is cut to 32 bits: what needs slots that run on across the 32-bit wrap
// reads this one.
int32 sd_time_ms64(uint64 *ms);
int32 test_cpu_frq(int32 value);
int32 time_str_to_int(void);

// Test seam: once set, sd_time, sd_time_ms and sd_time_ms64 return the virtual clock until
// sd_clock_use_real(); any thread may read it.
void sd_clock_set_virtual(uint32 ms);
void sd_clock_advance(uint32 ms);
void sd_clock_use_real(void);
BOOL sd_clock_is_virtual(void);
