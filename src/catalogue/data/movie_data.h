// The catalogue's data client: builds each document's URL, fetches it as a conditional download
// into the temporary folder, parses it on the UI thread, keeps the newest document of each kind
// and calls the asking page back. Requests, results and the cache belong to the UI thread.
#pragma once

#include "catalogue/data/movie_data_records.h"
#include "platform/sd_types.h"

typedef uint32 MOVIE_DATA_STATUS;
enum : uint32 {
  MOVIE_DATA_STATUS_OK = 0,
  MOVIE_DATA_STATUS_NOT_MODIFIED = 1,
  MOVIE_DATA_STATUS_9244 = 2,
  MOVIE_DATA_STATUS_NO_FILE = 3,
  MOVIE_DATA_STATUS_PARSE_FAILED = 4,
  MOVIE_DATA_STATUS_UNPACK_FAILED = 5,
  MOVIE_DATA_STATUS_DOWNLOAD_FAILED = 6,
  MOVIE_DATA_STATUS_DENIED = 7,
  MOVIE_DATA_STATUS_NOT_FOUND = 8,
  MOVIE_DATA_STATUS_HTTP_OTHER = 999,
};

enum : int32 {
  MOVIE_DATA_RESULT_EVENT = 1730,
  MOVIE_DATA_URL_MAX = 1024,
  MOVIE_DATA_TIMEOUT_SECONDS = 20,
  MOVIE_DATA_FRESH_SECONDS = 600,
  MOVIE_DATA_FILTER_SLOTS = 8,
  MOVIE_DATA_QUERY_SIZE = 256,
};

// What a page asks. The client copies the record, the filters and the keyword.
typedef struct tagMOVIE_DATA_REQUEST {
  int32 use_cache;
  uint32 caller_id;  // the page widget's internal id
  void *caller_context;
  int32 param1;
  int32 param2;
  int32 param3;
  const MOVIE_FILTERS *filters;  // movie list
  vstring keyword;               // search result: the page's encoded keyword
} MOVIE_DATA_REQUEST;

typedef struct tagMOVIE_DATA_MAIN_FRAME_REQUEST {
  int32 use_cache;
  int32 offline;  // 1 when the device has no network
  uint32 caller_id;
  void *caller_context;
} MOVIE_DATA_MAIN_FRAME_REQUEST;

typedef int32 (*MOVIE_DATA_CALLBACK)(MOVIE_DATA_RESULT *result);

// An episode's detail: the movie's detail and one episode of its list, both the cache's.
typedef struct tagMOVIE_DATA_EPISODE_RESULT {
  uint32 status;
  uint32 caller_id;
  void *caller_context;
  MOVIE_INFO *detail;
  MOVIE_EPISODE_INFO *episode;
  void *request;
} MOVIE_DATA_EPISODE_RESULT;

typedef int32 (*MOVIE_DATA_EPISODE_CALLBACK)(MOVIE_DATA_EPISODE_RESULT *result);

// Life cycle; 0 on success.
int32 movie_data_create(void);
int32 movie_data_init(void);
int32 movie_data_uninit(void);
int32 movie_data_destroy(void);

// Requests: 0 when on the way (the callback runs later on the UI thread), 1624 for a missing
// request or callback or a bad parameter, 1 when a needed document is not loaded or a step fails,
// -1 without a cache object or a temporary folder.
int32 movie_data_get_main_frame(MOVIE_DATA_MAIN_FRAME_REQUEST *request, MOVIE_DATA_CALLBACK callback);
int32 movie_data_get_home_page_frame(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback);
// param1: channel tab index 1..7.
int32 movie_data_get_query_result_page_frame(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback);
// param1: tab index; filters required; param3: page number.
int32 movie_data_get_movie_list(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback);
// param1: movie id; param2: where the detail URL comes from, 0..5.
int32 movie_data_get_movie_detail(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback);
// param1: movie id; param2: episode index.
int32 movie_data_get_movie_episode_list(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback);
// param1: movie id; param2: episode index, -1 for the first. From the loaded episode list when
// it holds the index, else the detail from the location service and then its episode list.
int32 movie_data_get_episode_detail(MOVIE_DATA_REQUEST *request, MOVIE_DATA_EPISODE_CALLBACK callback);
int32 movie_data_get_movie_comments(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback);
int32 movie_data_get_search_page_info(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback);
// keyword: the text the search page encoded; it goes into the query as one component.
int32 movie_data_get_search_result(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback);
// param1: movie id; param2: episode index, -1 for the movie's own poster; param3: 0 poster,
// 1 big poster. The document is a MOVIE_POSTER_FILE naming the picture.
int32 movie_data_get_movie_poster(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback);
// param1: movie id; param2: user id.
int32 movie_data_get_movie_pay_info(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback);

// Opens the page of a denied request; NULL restores the in-app browser's denial page.
typedef int32 (*MOVIE_DATA_DENIAL_OPENER)(const char *url);
void movie_data_set_denial_opener(MOVIE_DATA_DENIAL_OPENER opener);

// 1 for a NULL text or no cache; 0 unchanged when the identity is the stored one.
int32 movie_data_set_ranking_movie_info(void *identity, const char *detail_url, uint32 length);

// The "ecm.cfg" keys of the three service hosts (host[:port]) and their defaults.
extern const char MOVIE_DATA_CATALOGUE_HOST_KEY[];
extern const char MOVIE_DATA_LOCATION_HOST_KEY[];
extern const char MOVIE_DATA_PAY_HOST_KEY[];
// The version service's host (host[:port]), "version.lumeo.invalid" by default.
extern const char MOVIE_DATA_VERSION_HOST_KEY[];

// A service host from the settings file, its default when the key is missing (at most 255 bytes).
void movie_data_service_host(const char *key, const char *fallback, char *out, uint32 size);
// "?ver=<version>&peerid=<peer id>&ios=<device text>", the query every catalogue service is asked
// with; cut to the buffer.
void movie_data_common_query(char *out, uint32 size);
