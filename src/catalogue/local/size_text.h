// Sizes as the local-videos window and the save dialogs print them: a quotient with two
// truncated decimals and an optional unit.
#pragma once

#include "platform/sd_types.h"

// Writes value / divisor as "q", "q.t" or "q.tu" (trailing zero decimals dropped) followed by the
// unit when one is given; q is printed from its low 32 bits. Nothing is written for a null buffer,
// a size of 0 or a zero divisor.
void _get_div_float_result(char *buffer, int32 size, uint64 value, uint64 divisor, const char *unit);
