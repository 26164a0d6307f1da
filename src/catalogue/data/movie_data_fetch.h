// The download jobs the data client's requests become. The application binds them to the task
// manager's small HTTP jobs at start-up; without a binding a request cannot start and answers 1.
// A job writes the body to folder + file name, putting the file in place only when it ends with
// result 0, and reports its header and its end on its own thread.
#pragma once

#include "platform/sd_types.h"

// Where a job reports when the fetch is not the data client's own (the version check, the splash
// pictures); the same calls and threads as movie_data_fetch_header and movie_data_fetch_finished.
typedef struct tagMOVIE_DATA_FETCH_REPORTS {
  int32 (*header)(void *user_data, uint32 http_status, const char *content_encoding, const char *last_modified);
  int32 (*finished)(void *user_data, int32 result);
} MOVIE_DATA_FETCH_REPORTS;

typedef struct tagMOVIE_DATA_FETCH {
  const char *url;
  uint32 url_len;
  const char *extra_header;  // NULL, or header lines each ending in CRLF
  uint32 extra_header_len;
  uint32 accept_gzip;
  const char *folder;  // ends in "/"
  const char *file_name;
  void *user_data;
  uint32 timeout;  // seconds
  const MOVIE_DATA_FETCH_REPORTS *reports;  // NULL: the data client's
} MOVIE_DATA_FETCH;

typedef struct tagMOVIE_DATA_FETCH_CALLS {
  // 0 and the job's id, or an error (-1 with the network down); no report follows an error.
  int32 (*get_file)(const MOVIE_DATA_FETCH *fetch, uint32 *job_id);
  // The job ends at once; its end is still reported (result -2).
  int32 (*cancel)(uint32 job_id);
} MOVIE_DATA_FETCH_CALLS;

// NULL unbinds. Set before any request is made.
void movie_data_bind_fetch_calls(const MOVIE_DATA_FETCH_CALLS *calls);

// Starts a job through the binding; 1 when nothing is bound, else the binding's answer.
int32 movie_data_fetch_get_file(const MOVIE_DATA_FETCH *fetch, uint32 *job_id);
// A binding's reports of a job, to the fetch's own reports or else the data client's.
int32 movie_data_fetch_report_header(const MOVIE_DATA_FETCH_REPORTS *reports, void *user_data, uint32 http_status,
                                     const char *content_encoding, const char *last_modified);
int32 movie_data_fetch_report_finished(const MOVIE_DATA_FETCH_REPORTS *reports, void *user_data, int32 result);

// The catalogue's status of an answer's HTTP status: 200 ok (0), 304 not modified (1), 9244 (2),
// 403 and 404 not found (8), anything else 999.
uint32 movie_data_status_of_http(uint32 http_status);

// The job's reports, from its thread: the answer's header once it arrived (status as the HTTP
// client gives it; NULL or "" for headers that are absent), then its end: 0, or an error.
int32 movie_data_fetch_header(void *user_data, uint32 http_status, const char *content_encoding,
                              const char *last_modified);
int32 movie_data_fetch_finished(void *user_data, int32 result);
