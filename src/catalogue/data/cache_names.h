// Every name of the catalogue's temporary folder, built in one place from its values: the path
// below the folder, its folder and file name for a download, the full path and the modify key.
// Server values are escaped, so no value can name a folder or climb out of the temporary folder.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  MOVIE_DATA_CACHE_NAME_SIZE = 512,
  MOVIE_DATA_CACHE_KEY_SIZE = 520,
};

typedef enum tagMOVIE_DATA_CACHE_FILE : int32 {
  CACHE_FILE_MAIN_FRAME,
  CACHE_FILE_HOME_PAGE,
  CACHE_FILE_FILTER_PAGE,  // tab_value
  CACHE_FILE_MOVIE_LIST,   // area, type, time, tab_value, order
  CACHE_FILE_SEARCH_PAGE,
  CACHE_FILE_SEARCH_RESULT,
  CACHE_FILE_PAY_INFO,
  CACHE_FILE_DETAIL,          // movie_id
  CACHE_FILE_EPISODE_LIST,    // movie_id
  CACHE_FILE_COMMENTS,        // movie_id
  CACHE_FILE_POSTER,          // movie_id
  CACHE_FILE_EPISODE_POSTER,  // movie_id, episode_index
  CACHE_FILE_BIG_POSTER,      // movie_id
  CACHE_FILE_MOVIE_LIST_FIFO,
} MOVIE_DATA_CACHE_FILE;

typedef struct tagMOVIE_DATA_CACHE_VALUES {
  const char *tab_value;
  const char *area;
  const char *type;
  const char *time;
  const char *order;
  int32 movie_id;
  int32 episode_index;
} MOVIE_DATA_CACHE_VALUES;

typedef struct tagMOVIE_DATA_CACHE_NAME {
  char below[MOVIE_DATA_CACHE_NAME_SIZE];   // path below the temporary folder
  char folder[MOVIE_DATA_CACHE_NAME_SIZE];  // temporary folder + the folders of `below`, ending in "/"
  char name[MOVIE_DATA_CACHE_NAME_SIZE];    // the file name
  char path[MOVIE_DATA_CACHE_NAME_SIZE];    // folder + name
  char key[MOVIE_DATA_CACHE_KEY_SIZE];      // "tmp/" + below
} MOVIE_DATA_CACHE_NAME;

// Suffixes of the files that sit beside a cached file.
extern const char MOVIE_DATA_MODIFY_SUFFIX[];    // ".modify.dat"
extern const char MOVIE_DATA_UNPACK_SUFFIX[];    // ".temp"
extern const char MOVIE_DATA_DOWNLOAD_SUFFIX[];  // ".tmp"

// suffix: NULL or one of the suffixes above. 1624 for a missing argument, an unknown file or a
// name that does not fit; -1 without a temporary folder.
int32 movie_data_cache_name(int32 file, const MOVIE_DATA_CACHE_VALUES *values, const char *suffix,
                            MOVIE_DATA_CACHE_NAME *out);

// A server value as it may stand in a file name: bytes outside A-Z a-z 0-9 _ - become "%XX".
// 1624 when it does not fit in `size` with its NUL.
int32 movie_data_cache_value_name(const char *value, char *out, uint32 size);
