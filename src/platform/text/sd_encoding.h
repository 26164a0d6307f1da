// Text between UTF-8, UCS-2, GBK and BIG5 on the layer's own tables, and the guess of which of
// ASCII, GBK, UTF-8 and BIG5 a byte string is written in. No allocation, no state: any thread.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  SD_CODE_PAGE_ASCII = 0,
  SD_CODE_PAGE_GBK = 1,
  SD_CODE_PAGE_UTF8 = 2,
  SD_CODE_PAGE_BIG5 = 3,
};

// The class of a GBK code: 0 GB2312 hanzi, 1 GBK/3, 2 GBK/4, 3 GB2312 symbols, 4 GBK/5, 255 none.
enum : int32 {
  GBK_TYPE_GB2312_HANZI = 0,
  GBK_TYPE_GBK3 = 1,
  GBK_TYPE_GBK4 = 2,
  GBK_TYPE_GB2312_SYMBOL = 3,
  GBK_TYPE_GBK5 = 4,
  GBK_TYPE_NONE = 255,
};

// Single characters. A double-byte code is lead << 8 | trail.
int32 sd_uft8_to_unicode(const uint8 *s);
int32 sd_unicode_to_uft8(uint32 code, uint8 *out);

int32 sd_get_gbk_char_index(uint32 code);
int32 sd_get_gbk_char_value(int32 index);
int32 is_gbk_char(uint32 code);
int32 sd_get_gbk_unicode_char_index(uint32 unicode);
int32 sd_binary_search_partial(const uint16 *table, uint16 key, int32 first, int32 last);
int32 sd_gbk_2_utf8_char(const uint8 *in, uint8 *out);
int32 sd_gbk_2_unicode_char(const uint8 *in, uint16 *out);
int32 sd_utf8_2_gbk_char(const uint8 *in, uint8 *out);
int32 sd_get_gbk_type(uint32 code);

int32 sd_get_big5_char_index(uint32 code);
int32 sd_get_big5_char_value(int32 index);
int32 is_big5_char(uint32 code);
int32 sd_big5_2_utf8_char(const uint8 *in, uint8 *out);
int32 sd_utf8_2_big5_char(const uint8 *in, uint8 *out);
int32 sd_big5_2_gbk_char(const uint8 *in, uint8 *out);

// Strings: src is NUL-terminated and src_len its length. With out, *out_len is the capacity
// (bytes, or units for UCS-2), cleared first, and a success always leaves a cleared unit behind the
// output; without out the call only measures. Result: characters converted, or -1.
int32 sd_gbk_2_utf8_str(const uint8 *src, uint32 src_len, void *out, uint32 *out_len);
int32 sd_gbk_2_unicode_str(const uint8 *src, uint32 src_len, void *out, uint32 *out_len);
int32 sd_utf8_2_gbk_str(const uint8 *src, uint32 src_len, void *out, uint32 *out_len);
int32 sd_big5_2_utf8_str(const uint8 *src, uint32 src_len, void *out, uint32 *out_len);
int32 sd_utf8_2_big5_str(const uint8 *src, uint32 src_len, void *out, uint32 *out_len);
int32 sd_big5_2_gbk_str(const uint8 *src, uint32 src_len, void *out, uint32 *out_len);

// The same as a status: 0, or -1 with *out_len set to 0.
int32 sd_utf8_2_gbk(const uint8 *src, uint32 src_len, void *out, uint32 *out_len);
int32 sd_gbk_2_utf8(const uint8 *src, uint32 src_len, void *out, uint32 *out_len);
int32 sd_utf8_2_big5(const uint8 *src, uint32 src_len, void *out, uint32 *out_len);
int32 sd_big5_2_utf8(const uint8 *src, uint32 src_len, void *out, uint32 *out_len);
int32 sd_gbk_2_unicode(const uint8 *src, uint32 src_len, void *out, uint32 *out_len);

// UTF-8 and UCS-2 for the text engine: measure with a null out, then convert into count + 1 units.
int32 sd_utf8_2_unicode(const uint8 *src, uint32 src_len, uint16 *out, int32 *count);
int32 sd_unicode_2_utf8(const uint16 *src, uint32 count, uint8 *out, int32 *len);

int32 sd_conjecture_code_page(const uint8 *text);
int32 sd_any_format_to_gbk(const uint8 *text, uint32 len, void *out, uint32 *out_len);
int32 sd_any_format_to_utf8(const uint8 *text, uint32 len, void *out, uint32 *out_len);
