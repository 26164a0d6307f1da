// Small helpers the task manager shares: the file name of a link, percent-decoding, Base64 and
// file-name cleaning. Result buffers are per calling thread, valid until its next call.
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  EM_URL_MAX = 1024,        // longest link taken
  EM_FILE_NAME_BUFFER = 512,
  EM_FILE_NAME_TAKEN = 503,  // characters of a link's name kept before decoding
};

enum : int32 {
  EM_BUFFER_TOO_SHORT = 102411,
  EM_NOT_VOD_LINK = 102441,
  EM_NO_FILE_NAME = 102444,
};

// The file name a link points at, cleaned to a valid name; NULL when none can be made.
char *em_get_file_name_from_url(const char *link, uint32 length);
// Percent-decodes name (a buffer of size bytes) in place and keeps its last path part; appends
// extension (with its '.') when the name lacks it. 1 when done, 0 for an empty name or a failure.
int32 em_decode_file_name(char *name, uint32 size, const char *extension);
// Copies text into out turning "%hh" into bytes; the number of escapes, or -1 when out (size
// bytes) cannot hold the text with its terminator.
int32 em_decode_ex(const char *text, char *out, uint32 size);
int32 em_hex_2_int(char c);
// Every character not allowed in a file name becomes '_'; extension (with its '.') is appended
// when the name has another or none. 102444 for an empty name, "." or "..".
int32 em_get_valid_name(char *name, uint32 size, const char *extension);
// Standard Base64 of the first length characters (at most 1023); out gets the bytes and a NUL.
int32 em_base64_decode(const char *text, uint32 length, char *out, uint32 *out_len);
