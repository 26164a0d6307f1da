// Copies of texts into the catalogue's fixed fields.
#pragma once

#include "platform/sd_types.h"

// Copies at most size - 1 bytes of text, never cutting a UTF-8 character, and a terminator; a
// NULL text gives "". Answers the bytes copied.
int32 catalogue_copy_text(char *dst, int32 size, const char *text);
int32 catalogue_copy_text_n(char *dst, int32 size, const char *text, int32 length);
