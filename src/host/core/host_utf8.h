// Strict UTF-8 reading for the host's stand-ins of the platform's string class: a text is
// well formed when every character is the shortest form of a scalar value.
#pragma once

#include <cstddef>

#include "platform/sd_types.h"

// The character at text[*pos] (length bytes in all); *pos moves past it. FALSE, *pos unchanged,
// for a broken, overlong, surrogate or out-of-range sequence or one cut off by the end.
BOOL host_utf8_next(const char *text, size_t length, size_t *pos, uint32 *code_point);
BOOL host_utf8_valid(const char *text, size_t length);
