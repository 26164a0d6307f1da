// A page's poster queue: one item per row, at most a few poster requests at a time, from the first
// visible row on around the list. UI thread only.
#pragma once

#include "catalogue/data/movie_data_records.h"
#include "platform/sd_types.h"
#include "ui/view/widget.h"

typedef int32 (*APP_MAIN_POSTER_CALLBACK)(int32 status, void *user_data, MOVIE_POSTER_FILE *document);

enum : int32 {
  APP_MAIN_POSTER_WAITING = 0,
  APP_MAIN_POSTER_LOADING = 1,
  APP_MAIN_POSTER_DONE = 2,
  APP_MAIN_POSTER_FAILED = 3,
};

typedef struct tagAPP_MAIN_POSTER_ITEM {
  void *user_data;
  int32 movie_id;
  int32 episode_index;  // -1 for the movie's own poster
  int32 use_cache;
  int32 variant;                      // 0 poster, 1 big poster
  APP_MAIN_POSTER_CALLBACK callback;  // 0 when the picture was used
  int32 state;
} APP_MAIN_POSTER_ITEM;

struct tagAPP_MAIN_POSTER_CONTEXT;

typedef struct tagAPP_MAIN_POSTER {
  WIDGET *owner;
  uint32 owner_id;
  uint32 capacity;
  uint32 cursor;
  uint32 count;
  uint32 done;
  uint32 max_parallel;
  uint32 in_flight;
  APP_MAIN_POSTER_ITEM *items;
  // The answer each loading item waits for; a destroyed queue detaches them.
  struct tagAPP_MAIN_POSTER_CONTEXT **contexts;
} APP_MAIN_POSTER;

int32 app_main_poster_create(APP_MAIN_POSTER **queue, uint32 capacity, WIDGET *owner);
// Answers still on their way find the queue gone and only free their context.
int32 app_main_poster_destroy(APP_MAIN_POSTER *queue);
// -1 when full.
int32 app_main_poster_add(APP_MAIN_POSTER *queue, const APP_MAIN_POSTER_ITEM *item);
int32 app_main_poster_set_index(APP_MAIN_POSTER *queue, uint32 index);
int32 app_main_poster_set_max_loading_count(APP_MAIN_POSTER *queue, uint32 count);
int32 app_main_poster_start_download(APP_MAIN_POSTER *queue);
