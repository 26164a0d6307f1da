// The play history: where each file, URL, download and catalogue episode stopped, and the recent
// catalogue films. Everything lives in tree-store files of the temporary folder; nothing is kept
// in memory. Records are stored as they lie in memory: 32-bit little-endian fields.
#pragma once

#include "catalogue/shell/shell_records.h"
#include "platform/sd_types.h"

enum : int32 {
  HISTORY_VOD_RECORD_SIZE = 92,
  HISTORY_EPISODE_RECORD_SIZE = 28,
  HISTORY_LOCAL_RECORD_SIZE = 20,
  HISTORY_WIFI_RECORD_SIZE = 1032,
  HISTORY_MAX_EPISODE = 4096,
};

typedef struct tagHISTORY {
  int32 reserved;
} HISTORY;

typedef struct tagHISTORY_EPISODE_RECORD {
  int32 movie_id;
  int32 episode_index;
  int32 part_index;
  int32 position_s;
  int32 state;
  int32 display_level;
  int32 flag;
} HISTORY_EPISODE_RECORD;

typedef struct tagHISTORY_KEY {
  int32 movie_id;
  int32 episode_index;  // -1: the episode played last (film records only)
} HISTORY_KEY;

int32 history_create(HISTORY **out);
int32 history_destroy(HISTORY *history);
int32 history_init(HISTORY *history);
int32 history_uninit(HISTORY *history);

int32 history_update_vod_record(HISTORY *history, const HISTORY_VOD_RECORD *record);
int32 history_get_vod_record(HISTORY *history, HISTORY_KEY key, HISTORY_VOD_RECORD *out);
int32 history_get_recent_vod_records(HISTORY *history, HISTORY_VOD_RECORD *array, int32 capacity, int32 *count);
int32 history_remove_recent_vod_records(HISTORY *history);

int32 history_update_local_record(HISTORY *history, const HISTORY_LOCAL_RECORD *record);
int32 history_get_local_record(HISTORY *history, HISTORY_KEY key, HISTORY_LOCAL_RECORD *out);
int32 history_remove_local_record(HISTORY *history, HISTORY_KEY key);

int32 history_update_wifi_movie_record(HISTORY *history, const HISTORY_WIFI_RECORD *record);
int32 history_get_wifi_movie_record(HISTORY *history, const char *path, HISTORY_WIFI_RECORD *out);
int32 history_remove_wifi_movie_record(HISTORY *history, const char *path);
