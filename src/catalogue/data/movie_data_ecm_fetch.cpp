// Binds the film data client's downloads to the task manager: each fetch becomes a get-file job,
// and the job's events come back to the data client as the fetch's answer.
#include "catalogue/data/movie_data_ecm_fetch.h"

#include <cstring>

#include "engine/ec_interface.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

namespace {

// Lives from an accepted request to its end, which the task manager always reports.
struct EcmFetchJob {
  const MOVIE_DATA_FETCH_REPORTS *reports;
  void *user_data;
};

const char *_text_or_null(const char *text) { return text != nullptr && text[0] != '\0' ? text : nullptr; }

void _on_event(const MINI_HTTP_CALLBACK_PARAM *param) {
  EcmFetchJob *job = static_cast<EcmFetchJob *>(param->_user_data);
  if (param->_type == MINI_HTTP_EVENT_HEADER && param->_header != nullptr) {
    const MINI_HTTP_HEADER *h = param->_header;
    movie_data_fetch_report_header(job->reports, job->user_data, h->_status_code, _text_or_null(h->_content_encoding),
                                   _text_or_null(h->_last_modified));
  } else if (param->_type == MINI_HTTP_EVENT_FINISHED) {
    movie_data_fetch_report_finished(job->reports, job->user_data, int32(param->_result));
    sd_free(job);
  }
}

int32 _get_file(const MOVIE_DATA_FETCH *fetch, uint32 *job_id) {
  if (fetch == nullptr || job_id == nullptr) return INVALID_ARGUMENT;
  EcmFetchJob *job = nullptr;
  SD_CHECK(sd_malloc(sizeof *job, reinterpret_cast<void **>(&job)));
  job->reports = fetch->reports;
  job->user_data = fetch->user_data;
  ECM_HTTP_GET_FILE_PARAM param;
  int32 ret = _movie_data_ecm_http_get_file_create(&param, fetch->url, fetch->extra_header, fetch->folder,
                                                   fetch->file_name, _on_event, job, fetch->timeout);
  if (ret == SUCCESS) {
    // The URL and header texts are the caller's; their lengths are as given.
    param._url_len = fetch->url_len;
    param._extra_header_len = fetch->extra_header != nullptr ? fetch->extra_header_len : 0;
    param._accept_gzip = fetch->accept_gzip;
    ret = ecm_http_get_file(&param, job_id);
  }
  if (ret != SUCCESS) sd_free(job);
  return ret;
}

int32 _cancel(uint32 job_id) { return ecm_http_cancel(job_id); }

const MOVIE_DATA_FETCH_CALLS kCalls = {_get_file, _cancel};

}  // namespace

int32 _movie_data_ecm_http_get_file_create(ECM_HTTP_GET_FILE_PARAM *param, const char *url, const char *extra_header,
                                           const char *directory, const char *file_name,
                                           ECM_HTTP_GET_FILE_CALLBACK callback, void *user_data, uint32 timeout) {
  if (param == nullptr || url == nullptr || directory == nullptr || file_name == nullptr || callback == nullptr) {
    return INVALID_ARGUMENT;
  }
  memset(param, 0, sizeof *param);
  const size_t directory_len = strlen(directory);
  const size_t name_len = strlen(file_name);
  if (directory_len >= sizeof param->_file_path || name_len >= sizeof param->_file_name) return INVALID_ARGUMENT;
  // The record names its texts without const; the task manager only reads them.
  param->_url = const_cast<char *>(url);
  param->_url_len = uint32(strlen(url));
  if (extra_header != nullptr) {
    param->_extra_header = const_cast<char *>(extra_header);
    param->_extra_header_len = uint32(strlen(extra_header));
  }
  memcpy(param->_file_path, directory, directory_len + 1);
  param->_file_path_len = uint32(directory_len);
  memcpy(param->_file_name, file_name, name_len + 1);
  param->_file_name_len = uint32(name_len);
  param->_callback = callback;
  param->_user_data = user_data;
  param->_timeout = timeout;
  param->_accept_gzip = 1;
  return SUCCESS;
}

const MOVIE_DATA_FETCH_CALLS *movie_data_ecm_fetch_calls(void) { return &kCalls; }
