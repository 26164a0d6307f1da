// The data client's downloads as the task manager's get-file jobs: the binding the application
// makes at start-up, and the record fill that the remote configuration and the loading page share.
#pragma once

#include "catalogue/data/movie_data_fetch.h"
#include "platform/sd_types.h"
#include "taskman/ecm_interface.h"

// Zeroes the record and fills it; gzip accepted. 1624 when the record, URL, directory, file name
// or callback is missing, or a directory or name does not fit its field.
int32 _movie_data_ecm_http_get_file_create(ECM_HTTP_GET_FILE_PARAM *param, const char *url, const char *extra_header,
                                           const char *directory, const char *file_name,
                                           ECM_HTTP_GET_FILE_CALLBACK callback, void *user_data, uint32 timeout);

// get_file over ecm_http_get_file (its reports on the task manager's thread), cancel over
// ecm_http_cancel.
const MOVIE_DATA_FETCH_CALLS *movie_data_ecm_fetch_calls(void);
