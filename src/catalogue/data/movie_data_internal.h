// The data client's cache object and request state, shared by its request side and its result
// side. Internal to the catalogue.
#pragma once

#include "catalogue/data/last_modify.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/data/movie_data_fifo.h"
#include "ui/view/widget.h"

enum : int32 {
  MOVIE_DATA_PATH_SIZE = 512,
  MOVIE_DATA_WIDGET_FILES = 0,    // runs the file handler
  MOVIE_DATA_WIDGET_EPISODE = 1,  // episode details found in memory
  MOVIE_DATA_WIDGET_PAY = 2,      // pay information found in memory
  MOVIE_DATA_WIDGETS = 3,
};

typedef struct tagMOVIE_DATA_CACHE {
  LIST *main_frame;  // MAIN_FRAME_TAB *
  HOME_PAGE_FRAME *home_page;
  QUERY_RESULT_PAGE_FRAME *filter_pages[MOVIE_DATA_FILTER_SLOTS];
  MOVIE_LIST *movie_list;
  MOVIE_INFO *detail;
  MOVIE_EPISODE_LIST *episode_list;
  RELATED_MOVIE_LIST *related_list;
  MOVIE_COMMENTS *comments;
  SEARCH_PAGE_INFO *search_page;
  SEARCH_RESULT_MOVIE_LIST *search_result;
  MOVIE_PAY_INFO *pay_info;

  int32 list_tab;
  MOVIE_FILTERS *list_filters;
  int32 previous_list_tab;
  MOVIE_FILTERS *pending_filters;
  vstring keyword;
  vstring previous_keyword;

  void *ranking_identity;
  vstring ranking_url;

  char *peer_id;
  char common_query[MOVIE_DATA_QUERY_SIZE];
  char pay_query[MOVIE_DATA_QUERY_SIZE];

  void *pending_previous;  // the slot's document while a swap waits for its delivery
  WIDGET *widgets[MOVIE_DATA_WIDGETS];
  int32 initialised;
} MOVIE_DATA_CACHE;

typedef struct tagMOVIE_DATA_USER_DATA {
  uint32 status;
  uint32 kind;
  MOVIE_DATA_REQUEST request;  // filters point at filters_copy; the keyword is owned
  MOVIE_DATA_MAIN_FRAME_REQUEST main_request;
  MOVIE_FILTERS *filters_copy;
  MOVIE_DATA_CALLBACK callback;
  MOVIE_DATA_RESULT result;
  char cache_path[MOVIE_DATA_PATH_SIZE];
  LAST_MODIFY_RECORD record;
  int32 has_key;
  uint32 gzip;
  uint32 kept;
  uint32 delivered;
  uint32 swapped;
  MOVIE_LIST_FIFO *fifo;
  MOVIE_LIST_FIFO_RECORD fifo_record;
  uint32 job_id;
} MOVIE_DATA_USER_DATA;

MOVIE_DATA_CACHE *movie_data_cache(void);

// The request state: made with an empty document of its kind (NULL on failure), freed by the
// destructor of the event that carries it.
MOVIE_DATA_USER_DATA *movie_data_state_create(uint32 kind, MOVIE_DATA_CALLBACK callback);
int32 movie_data_state_destroy(void *state);
// Hands the state to the UI thread: event 1730 on hidden widget 1. 0, or 1 when it cannot be
// posted (the state is then freed).
int32 movie_data_post_state(MOVIE_DATA_USER_DATA *state);
// Starts the download of the state's cache file; 0, else the state stays the caller's.
int32 movie_data_start_fetch(MOVIE_DATA_USER_DATA *state, const char *url, const char *extra_header, const char *folder,
                             const char *file_name, uint32 accept_gzip);
// Cancels the jobs in flight: their reports only free their states from then on.
void movie_data_cancel_fetches(void);

// The slot that holds a kind's document (the filter page of tab_index for kind 2); NULL for
// kinds without a slot.
void **movie_data_slot(MOVIE_DATA_CACHE *cache, uint32 kind, int32 tab_index);
// Cleans and frees a document of the kind.
void movie_data_document_free(uint32 kind, void *document);

int32 movie_data_file_handler(WIDGET *target, int32 event_id, void *param, int32 *stop);
// Hidden widget 2: an episode detail found in memory.
int32 movie_data_episode_handler(WIDGET *target, int32 event_id, void *param, int32 *stop);
// Frees the episode-detail chains still waiting; their requests are cancelled before.
void movie_data_free_episode_chains(void);
// Hidden widget 3: pay information found in memory, delivered as it is.
int32 movie_data_deliver_handler(WIDGET *target, int32 event_id, void *param, int32 *stop);
