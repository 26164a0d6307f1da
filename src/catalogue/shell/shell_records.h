// The records the application shell and the catalogue both read: the full-screen module ids, the
// player's activation block, the play-history records and a system event's parameter. Defined
// here, below both, so that each side fills and reads the one record.
#pragma once

#include "platform/net/media_source.h"
#include "platform/sd_types.h"

typedef int32 APP_MODULE_ID;
enum : int32 {
  APP_MODULE_NONE = 0,
  APP_MODULE_LOADING = 1,
  APP_MODULE_MAIN = 2,
  APP_MODULE_PLAYER = 3,
  APP_MODULE_LOCAL = 4,
};

typedef int32 PLAYER_SOURCE;
enum : int32 {
  PLAYER_SOURCE_ONLINE_FILM = 1,
  PLAYER_SOURCE_DOWNLOAD = 2,
  PLAYER_SOURCE_FILE_OR_URL = 3,
  PLAYER_SOURCE_ENGINE_TASK = 4,
  PLAYER_SOURCE_DIRECT_URL = 5,
};

// The player's activation block, filled on the caller's stack; the player copies the texts at once.
typedef struct tagPLAYER_PARAM {
  int32 source;
  int32 flag;  // 1 online play, 0 a file
  union {
    struct {
      int32 movie_id;
      int32 episode_index;
      int32 part_index;
    } film;
    struct {
      int32 task_key;
      const char *name;
    } download;
    struct {
      const char *path;
      const char *name;  // null for a URL
      // The path's record, decided where the request entered and carried unchanged to the
      // engine; kind NONE leaves it to the engine's load.
      MEDIA_SOURCE source;
    } file;
    struct {
      int32 task_id;
      const char *name;
    } engine_task;
    struct {
      char title[1024];
      char url[1024];
    } direct;
  } data;
} PLAYER_PARAM;
static_assert(sizeof(PLAYER_PARAM) == 2056, "the activation block keeps its size");

// The play history's records, stored as they lie here: 32-bit little-endian fields.
enum : int32 { HISTORY_TITLE_SIZE = 64, HISTORY_PATH_SIZE = 1024, HISTORY_RECENT_MAX = 20 };

// A recent online play.
typedef struct tagHISTORY_VOD_RECORD {
  int32 movie_id;  // never 0
  int32 episode_index;
  int32 part_index;
  int32 position_s;
  int32 state;  // 1 watched, 2 finished
  int32 display_level;
  int32 flag;  // the film's resume offer was taken
  char title[HISTORY_TITLE_SIZE];
} HISTORY_VOD_RECORD;

// A downloaded film's play.
typedef struct tagHISTORY_LOCAL_RECORD {
  int32 movie_id;
  int32 episode_index;
  int32 part_index;
  int32 position_s;
  int32 state;
} HISTORY_LOCAL_RECORD;

// A received file's play.
typedef struct tagHISTORY_WIFI_RECORD {
  char path[HISTORY_PATH_SIZE];
  int32 position_s;
  int32 state;
} HISTORY_WIFI_RECORD;

// What a system-event listener receives.
typedef struct tagSYSTEM_EVENT_PARAM {
  int32 reserved;  // always 0
  void *user_data;
  int32 first;   // network: previous status; volume: the float's bits
  int32 second;  // network: new status (0 none, 1 WiFi, 2 cellular)
} SYSTEM_EVENT_PARAM;

typedef int32 (*SYSTEM_EVENT_CALLBACK)(SYSTEM_EVENT_PARAM *param);
