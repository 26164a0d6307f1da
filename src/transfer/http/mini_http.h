// The small HTTP client: the application's own GET and POST requests, each a job that owns one
// HTTP resource and one HTTP data pipe bound to the client's pipe interface, so the body goes to
// the caller's buffers through its callback. Engine thread only.
#pragma once

#include <cstdint>

#include "engine/data_pipe.h"
#include "engine/ec_interface.h"
#include "platform/sd_types.h"

enum : int32 {
  MINI_HTTP_DEFAULT_TIMEOUT = 180,  // seconds
  MINI_HTTP_SCAN_MS = 100,
};

int32 init_mini_http(void);
int32 uninit_mini_http(void);
int32 sd_http_get(void *request, uint32 *job_id);
int32 sd_http_post(void *request, uint32 *job_id);
int32 sd_http_close(uint32 job_id);
int32 sd_http_clear(void);
int32 sd_http_request_fields(const void *request, BOOL is_post, BOOL *complete, int32 *priority);
// The id the last job took; tests move it near the end of the range.
int32 mini_http_set_last_id(uint32 id);
