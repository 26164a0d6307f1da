// The server's Last-Modified text of each cached file, kept in a small tree file beside it
// (home folder + key + ".modify.dat"), so the next request for the file can be conditional.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  LAST_MODIFY_KEY_SIZE = 256,
  LAST_MODIFY_TEXT_SIZE = 64,
  LAST_MODIFY_RECORD_BYTES = 328,
};

typedef struct tagLAST_MODIFY_RECORD {
  char key[LAST_MODIFY_KEY_SIZE];  // "tmp/" + the path below the temporary folder
  char last_modify[LAST_MODIFY_TEXT_SIZE];
  uint64 store_time;  // seconds
} LAST_MODIFY_RECORD;

// -1 when the cached file or its tree file is missing or the stored record has the wrong size;
// tree errors unchanged; a tree without nodes gives 0 and a record holding only the key.
int32 last_modify_get_modify_time(const char *key, LAST_MODIFY_RECORD *record);
// A store time of 0 takes the current time. 1624 for a key that does not fit its field.
int32 last_modify_set_modify_time(LAST_MODIFY_RECORD *record);
int32 last_modify_delete_modify_time(const char *key);

// The record as stored: 328 bytes, little-endian.
void last_modify_record_pack(const LAST_MODIFY_RECORD *record, char out[LAST_MODIFY_RECORD_BYTES]);
void last_modify_record_unpack(const char in[LAST_MODIFY_RECORD_BYTES], LAST_MODIFY_RECORD *record);
