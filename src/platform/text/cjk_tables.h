// The GBK and BIG5 code tables behind the text encoding module, generated from python's codecs
// by tools/gen_cjk_tables.py. 0xFFFF marks a code without a character (or a value without a code).
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  GBK_PART2_COUNT = 868,
  GBK_INDEX_COUNT = 21796,
  BIG5_INDEX_COUNT = 13712,
  CJK_NO_CHAR = 0xFFFF,
};

// The CP936 codes of 0xA140..0xA9EF in ascending order: GBK indices 6080..6947.
extern const uint16 gbk_charset_part2[GBK_PART2_COUNT];
// Unicode value of each GBK / BIG5 index.
extern const uint16 gbk_unicode_charset[GBK_INDEX_COUNT];
extern const uint16 big5_unicode_charset[BIG5_INDEX_COUNT];
// Index of each Unicode value; neither table repeats a value, so the answer is unique.
extern const uint16 gbk_index_of_unicode[0x10000];
extern const uint16 big5_index_of_unicode[0x10000];
