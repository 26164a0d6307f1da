// Little-endian readers and writers over a cursor and a remaining count; a failed call moves
// neither.
#pragma once

#include "platform/sd_types.h"

int32 bytebuffer_init(void);

int32 sd_get_int64_from_lt(char **cursor, int32 *remain, int64 *value);
int32 sd_get_int32_from_lt(char **cursor, int32 *remain, int32 *value);
int32 sd_get_int16_from_lt(char **cursor, int32 *remain, int16 *value);
int32 sd_get_int8(char **cursor, int32 *remain, int8 *value);
int32 sd_get_bytes(char **cursor, int32 *remain, char *dst, int32 n);

int32 sd_set_int64_to_lt(char **cursor, int32 *remain, int64 value);
int32 sd_set_int32_to_lt(char **cursor, int32 *remain, int32 value);
int32 sd_set_int16_to_lt(char **cursor, int32 *remain, int16 value);
int32 sd_set_int8(char **cursor, int32 *remain, int8 value);
int32 sd_set_bytes(char **cursor, int32 *remain, const char *src, int32 n);
