// Upload reception: the POST road of the upload server. A raw body (method 1, resumable, named by
// the request path) or a multipart form (method 2) becomes a staged file in the staging folder,
// reported through the upload event record and the callback. Runs on the server thread.
#pragma once

#include <sys/statvfs.h>

#include "platform/sd_types.h"
#include "upload/tarn.h"

// The reception, every server's POST road by default (for tests that replace it and restore it).
const TARN_POST_HANDLER *tarn_upload_handler(void);

int32 init_post(TARN_REQUEST *req);
int32 read_body(TARN_REQUEST *req);
int32 write_body(TARN_REQUEST *req);

// Fills the one event record and hands it to the callback, when one is set: the callback's
// answer (for a completed upload, nonzero when its file was not kept), or 0 without one.
int32 tarn_file_callback(int32 type, uint32 file_id, const char *name, uint32 file_size,
                         uint32 recved_size, uint32 method);

// The longest prefix of text of at most n bytes that cuts no UTF-8 character.
int32 get_sub_utf8_str_len(const char *text, int32 n);

// 1 and the value for a Content-Length of digits only (surrounding blanks allowed) that fits in
// 64 bits; 0 otherwise.
int32 tarn_read_content_length(const char *text, uint64 *value);

// Free KB from a statvfs record by the staging rule; -1 when a block size under 1 KB leaves fewer
// than 1024 blocks.
int64 tarn_free_kb(const struct statvfs *st);

// The name a staged file gets: "" and 0 for names no file may carry (empty, ".", "..", a path
// separator, a control byte, an extension of 255 bytes or more, over 255 bytes without ".").
// Longer names keep their extension and lose whole characters before it. out holds 256 bytes.
int32 tarn_staged_name(const char *name, uint32 len, char *out);

// The file name in a part's header lines [from, end): the "filename" parameter of its
// Content-Disposition line, quoted or plain. 1 and the name (a span of the header), 0 when the part
// names no file, -1 when the line cannot be read (a quoted name without its closing quote).
int32 tarn_part_file_name(const char *from, const char *end, const char **name, uint32 *name_len);

// A Content-Range value "bytes first-last/total" (total may be "*"); 1 when it reads whole.
typedef struct tagTARN_RANGE {
  uint64 first;
  uint64 last;
  uint64 total;
  int32 has_total;
} TARN_RANGE;
int32 tarn_read_content_range(const char *text, TARN_RANGE *range);

// A multipart part's header at text that begins with the rest of its boundary line (at the body's
// start, the whole line "--" boundary, whose CRLF-led form is the delimiter that ends each part's
// data): the line's length, the header's length through its blank line, and the file name (a span
// of text), or a null name for a part that is not a file.
typedef struct tagTARN_PART {
  const char *name;
  uint32 name_len;
  uint32 header_len;
  uint32 first_line_len;
} TARN_PART;
// 1 parsed, 0 when more bytes may complete it, -1 when it can never parse (a line too long for
// the delimiter, a quoted name without its closing quote).
int32 tarn_parse_part_header(const char *body, uint32 len, TARN_PART *part);
