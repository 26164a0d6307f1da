// The configuration fetch's get-file request, handed to the task manager as a get-file job whose
// header and finish events are passed back to the requester.
#include "app/shell/app_get_file.h"

#include <cstring>

#include "catalogue/data/movie_data_ecm_fetch.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

namespace {

// The request's owner, from the job's start to its end.
struct Owner {
  void (*callback)(const APP_GET_FILE_EVENT *event);
  void *user_data;
};

// Reports the response header while the job goes on, so the owner is only read here. Missing
// header values reach the requester as empty strings, never null.
int32 _header(void *user_data, uint32 http_status, const char *content_encoding, const char *last_modified) {
  const Owner *owner = static_cast<const Owner *>(user_data);
  APP_GET_FILE_EVENT e{};
  e.user_data = owner->user_data;
  e.event = APP_GET_FILE_HEADER;
  e.status = http_status;
  e.last_modified = last_modified != nullptr ? last_modified : "";
  e.content_encoding = content_encoding != nullptr ? content_encoding : "";
  owner->callback(&e);
  return SUCCESS;
}

int32 _finished(void *user_data, int32 result) {
  Owner *owner = static_cast<Owner *>(user_data);
  APP_GET_FILE_EVENT e{};
  e.user_data = owner->user_data;
  e.event = APP_GET_FILE_FINISHED;
  e.result = result;
  owner->callback(&e);
  // Freed only after the callback has used it; no report may follow this one for the same job.
  sd_free(owner);
  return SUCCESS;
}

// Static because the job keeps reporting after the request function, and its local fetch record,
// are gone.
const MOVIE_DATA_FETCH_REPORTS kReports = {_header, _finished};

}  // namespace

int32 app_get_file_by_task_manager(const APP_GET_FILE_REQUEST *request) {
  if (request == nullptr || request->url == nullptr || request->callback == nullptr) return INVALID_ARGUMENT;
  Owner *owner = nullptr;
  // On the heap because the reports come after this call returns. sd_malloc runs no constructor,
  // so both fields are assigned at once.
  SD_CHECK(sd_malloc(sizeof *owner, reinterpret_cast<void **>(&owner)));
  owner->callback = request->callback;
  owner->user_data = request->user_data;
  MOVIE_DATA_FETCH fetch{};
  fetch.url = request->url;
  fetch.url_len = uint32(strlen(request->url));
  fetch.extra_header = request->extra_header;
  fetch.extra_header_len = request->extra_header != nullptr ? uint32(strlen(request->extra_header)) : 0;
  fetch.accept_gzip = request->accept_gzip;
  fetch.folder = request->folder;
  fetch.file_name = request->file_name;
  fetch.user_data = owner;
  fetch.timeout = request->timeout_s;
  fetch.reports = &kReports;
  uint32 job_id = 0;
  const int32 ret = movie_data_ecm_fetch_calls()->get_file(&fetch, &job_id);
  // A job that did not start sends no finish report, so the owner is released here. After a
  // successful start _finished releases it, and it must not be touched here again.
  if (ret != SUCCESS) sd_free(owner);
  return ret;
}
