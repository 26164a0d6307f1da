// Base64 with the standard alphabet and "=" padding. Decoding is lenient the way the product's
// links need it: unknown characters count as 0, one trailing "/" is dropped, padding is added.
#pragma once

#include "platform/sd_types.h"

enum : int32 { SD_BASE64_MAX_TEXT = 1023 };

// Writes 4 * ceil(len / 3) characters and a NUL into out; -1 for a null argument.
int32 sd_base64_encode(const uint8 *data, int32 len, char *out);
// out must hold 3/4 of the padded text length and is not terminated; out_len (optional) gets the
// bytes written. -1 for a null argument or a text longer than SD_BASE64_MAX_TEXT characters.
int32 sd_base64_decode(const char *text, uint8 *out, int32 *out_len);
