// The owned text of every catalogue record: empty (NULL, 0) or a heap copy of at most 8192 bytes
// with a NUL after them; and the URL encoder the search page runs over a keyword.
#pragma once

#include "platform/sd_types.h"

enum : uint32 { VSTRING_MAX_LENGTH = 8192 };

typedef struct tagVSTRING {
  char *data;
  uint32 length;
} vstring;

int32 vstring_construct(vstring *s);
// Does not free an earlier value.
int32 vstring_construct_from_cstr(vstring *s, const char *text, uint32 length);
int32 vstring_destruct(vstring *s);
// -1 for a NULL or invalid argument; an invalid dst is never freed.
int32 vstring_copy(vstring *dst, const vstring *src);
int32 vstring_copy_from_cstr(vstring *dst, const char *text, uint32 length);
// NULL when s is NULL, empty or invalid.
const char *vstring_cstr(const vstring *s);
BOOL vstring_is_valid(const vstring *s);

// Percent-encodes text into out (zeroed first). The output always ends with a NUL inside
// out_size and holds whole characters and escapes only. Returns the escapes written, or -1 for a
// NULL argument or an out_size below the text's length.
int32 ui_url_object_encode(const char *text, char *out, int32 out_size);
