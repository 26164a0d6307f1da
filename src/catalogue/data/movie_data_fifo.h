// The least-recently-used list of cached movie-list files: at most 19 records in a tree file of
// the temporary folder, oldest first. Each call opens the tree, works and closes it again.
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  MOVIE_LIST_FIFO_CAPACITY = 19,
  MOVIE_LIST_FIFO_FIELD = 256,
  MOVIE_LIST_FIFO_RECORD_BYTES = 512,
};

typedef struct tagMOVIE_LIST_FIFO {
  uint32 capacity;
  char tree_path[256];
} MOVIE_LIST_FIFO;

typedef struct tagMOVIE_LIST_FIFO_RECORD {
  char key[MOVIE_LIST_FIFO_FIELD];   // the movie-list file name
  char path[MOVIE_LIST_FIFO_FIELD];  // the cached file's full path
} MOVIE_LIST_FIFO_RECORD;
static_assert(sizeof(MOVIE_LIST_FIFO_RECORD) == MOVIE_LIST_FIFO_RECORD_BYTES);

// 1624 when the temporary folder + name does not fit the tree path; -1 without a temporary folder.
int32 movie_data_fifo_create(MOVIE_LIST_FIFO **handle, const char *name);
int32 movie_data_fifo_destroy(MOVIE_LIST_FIFO *handle);
// Found: the record, moved to the newest place. Not found: 0 and a zeroed record.
int32 movie_data_fifo_get(MOVIE_LIST_FIFO *handle, const char *key, MOVIE_LIST_FIFO_RECORD *record);
// evicted: 1 when the oldest records had to go; the first of them is copied to `evicted_record`.
int32 movie_data_fifo_set(MOVIE_LIST_FIFO *handle, const MOVIE_LIST_FIFO_RECORD *record, int32 *evicted,
                          MOVIE_LIST_FIFO_RECORD *evicted_record);
