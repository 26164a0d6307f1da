// Jobs are found by the id their pipe carries, so a pipe whose job already closed meets an unknown
// id and gets -1 from every slot; the final event goes out exactly once per job.
#include "transfer/http/mini_http.h"

#include "engine/task/task_manager.h"
#include "platform/loop/asyn_frame.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_range.h"
#include "platform/text/sd_string.h"
#include "platform/loop/sd_time.h"
#include "transfer/http/http_data_pipe.h"
#include "transfer/http/http_internal.h"
#include "transfer/http/http_resource.h"

namespace {

// Zero has to mean running, because _start clears the whole job with sd_memset. Any other state
// makes the next scan close the job.
enum : int32 { JOB_RUNNING = 0, JOB_COMPLETE = 1, JOB_STOPPED = 2 };

// One request from _start to _close_job, stored in a slab slip and linked into g_mh.jobs. It owns
// its resource and pipe, while the buffers belong to the caller; the two held flags record which
// of them must still be handed back.
typedef struct tagMINI_HTTP_JOB {
  uint32 _id;
  int32 _state;
  // A plain struct copy: the pointers inside still refer to the caller's memory, so its post and
  // receive buffers must live until an event returns them.
  MINI_HTTP_REQUEST _request;
  HTTP_RESOURCE *_res;
  DATA_PIPE *_pipe;
  uint64 _recv_bytes;
  // Zero means the size is not known, and then _put_data cannot end the job by counting bytes.
  uint64 _file_size;
  // Counts body bytes alone; mini_http_post_sent leaves the request header out.
  uint64 _post_sent;
  BOOL _final_sent;
  void *_post_out;
  void *_recv_out;
  uint32 _start_time;
  BOOL _post_held;
  BOOL _recv_held;
  BOOL _first_recv_used;
  BOOL _first_post_reported;
  struct tagMINI_HTTP_JOB *_next;
} MINI_HTTP_JOB;

struct MiniHttp {
  SLAB *slab = nullptr;
  uint32 last_id = 0;
  MINI_HTTP_JOB *jobs = nullptr;
  uint32 scan_timer = 0;
  // A scan asked for at once (an answer that ends the job came), 0 when none is pending.
  uint32 scan_soon = 0;
  // One interface and one function table serve the pipes of all jobs, which is why each slot has
  // to find its job through the pipe's id.
  PIPE_INTERFACE pi{};
  PIPE_FUNCTION_TABLE table{};
  BOOL ready = FALSE;
};
MiniHttp g_mh;
// Shared by all jobs and overwritten at each header event, so a callback must copy what it wants
// to keep.
MINI_HTTP_HEADER g_header;

uint32 _now(void) {
  uint32 ms = 0;
  sd_time_ms(&ms);
  return ms;
}

MINI_HTTP_JOB *_find(uint32 id) {
  for (MINI_HTTP_JOB *j = g_mh.jobs; j; j = j->_next) {
    if (j->_id == id) return j;
  }
  return nullptr;
}

// Id 0 marks a pipe without a job, and _start does not hand it out.
MINI_HTTP_JOB *_job_of(DATA_PIPE *pipe) { return pipe && pipe->_job_id ? _find(pipe->_job_id) : nullptr; }

// Stamps the job's identity on the parameters and passes the callback's result back, which lets
// the application refuse a request for a buffer or for more data.
int32 _event(MINI_HTTP_JOB *job, MINI_HTTP_CALLBACK_PARAM *param, MINI_HTTP_EVENT type) {
  param->_id = job->_id;
  param->_user_data = job->_request._user_data;
  param->_type = uintptr_t(type);
  return job->_request._callback ? job->_request._callback(param) : SUCCESS;
}

// A length of 0 returns the buffer to the application without any data in it.
void _event_data(MINI_HTTP_JOB *job, void *buffer, uint32 len) {
  MINI_HTTP_CALLBACK_PARAM param{};
  param._recved_data = buffer;
  param._recved_data_len = len;
  _event(job, &param, MINI_HTTP_EVENT_DATA);
}

void _event_sent(MINI_HTTP_JOB *job, void *data, uint32 len) {
  MINI_HTTP_CALLBACK_PARAM param{};
  param._sent_data = data;
  param._sent_data_len = len;
  _event(job, &param, MINI_HTTP_EVENT_POST_SENT);
}

void _event_finished(MINI_HTTP_JOB *job, int32 result) {
  if (job->_final_sent) return;
  // Set before the callback runs, so a nested call cannot send the event a second time.
  job->_final_sent = TRUE;
  MINI_HTTP_CALLBACK_PARAM param{};
  param._result = result;
  _event(job, &param, MINI_HTTP_EVENT_FINISHED);
}

// Reports success at once but leaves the job and its pipe alive, as this runs inside a pipe's
// call; the next scan closes them.
void _body_complete(MINI_HTTP_JOB *job) {
  if (job->_state == JOB_RUNNING) job->_state = JOB_COMPLETE;
  _event_finished(job, SUCCESS);
}

// ---- pipe slots ----

int32 _change_range(DATA_PIPE *pipe, const RANGE *range, BOOL) { return http_pipe_change_ranges(pipe, range); }

int32 _same_range(DATA_PIPE *, const RANGE *in, RANGE *out) {
  *out = *in;
  return SUCCESS;
}

uint64 _get_file_size(DATA_PIPE *pipe) {
  MINI_HTTP_JOB *job = _job_of(pipe);
  return job ? job->_file_size : 0;
}

int32 _set_file_size(DATA_PIPE *pipe, uint64 size) {
  MINI_HTTP_JOB *job = _job_of(pipe);
  if (!job) return -1;
  job->_file_size = size;
  return SUCCESS;
}

int32 _get_data_buffer(DATA_PIPE *pipe, char **buffer, uint32 *length) {
  MINI_HTTP_JOB *job = _job_of(pipe);
  if (!job) return -1;
  // The buffer given with the request is used once, for the first read. After that, or when there
  // was none, the callback is asked for each buffer.
  if (!job->_first_recv_used && job->_request._recv_buffer && job->_request._recv_buffer_len) {
    job->_first_recv_used = TRUE;
    *buffer = static_cast<char *>(job->_request._recv_buffer);
    *length = job->_request._recv_buffer_len;
  } else {
    job->_first_recv_used = TRUE;
    void *b = nullptr;
    uint32 len = 0;
    MINI_HTTP_CALLBACK_PARAM param{};
    param._recv_buffer = &b;
    param._recv_buffer_len = &len;
    int32 ret = _event(job, &param, MINI_HTTP_EVENT_BUFFER_WANTED);
    if (ret != SUCCESS) return ret;
    // A callback that reports success but supplies no buffer is treated as a failure, so the pipe
    // is not given a null or empty one.
    if (!b || !len) return -1;
    *buffer = static_cast<char *>(b);
    *length = len;
  }
  // Remembered so that _close_job can return this buffer if the pipe never does.
  job->_recv_out = *buffer;
  job->_recv_held = TRUE;
  return SUCCESS;
}

int32 _free_data_buffer(DATA_PIPE *pipe, char **buffer, uint32) {
  MINI_HTTP_JOB *job = _job_of(pipe);
  if (!job) return -1;
  if (job->_recv_held) {
    job->_recv_held = FALSE;
    _event_data(job, buffer ? *buffer : job->_recv_out, 0);
  }
  if (buffer) *buffer = nullptr;
  return SUCCESS;
}

int32 _put_data(DATA_PIPE *pipe, const RANGE *, char **buffer, uint32 data_length, uint32 buffer_length,
                RESOURCE *) {
  MINI_HTTP_JOB *job = _job_of(pipe);
  if (!job) return -1;
  // The buffer has already gone back to the application, so these bytes are neither counted nor
  // reported.
  if (!job->_recv_held) return SUCCESS;
  job->_recv_held = FALSE;
  job->_recv_bytes += data_length;
  char *data = *buffer;
  *buffer = nullptr;
  _event_data(job, data, data_length);
  // Two ways to finish: the count reaches the known size, such as 600 then 400 bytes of 1000, or a
  // buffer of exactly one data unit comes back partly filled. The second also works with no known
  // size.
  if ((job->_file_size && job->_file_size == job->_recv_bytes) ||
      (buffer_length == get_data_unit_size() && data_length < buffer_length)) {
    _body_complete(job);
  }
  return SUCCESS;
}

int32 _notify_finish(DATA_PIPE *pipe) {
  MINI_HTTP_JOB *job = _job_of(pipe);
  if (!job) return -1;
  _body_complete(job);
  return SUCCESS;
}

int32 _read_data(DATA_PIPE *, RANGE_DATA_BUFFER *, fm_read_callback, void *) { return SUCCESS; }
int32 _file_type(DATA_PIPE *) { return 0; }

// ---- jobs ----

void _unlink(MINI_HTTP_JOB *job) {
  // Walks the links rather than the jobs, so removing the head needs no special case.
  for (MINI_HTTP_JOB **at = &g_mh.jobs; *at; at = &(*at)->_next) {
    if (*at == job) {
      *at = job->_next;
      return;
    }
  }
}

// The order matters. Unlinking first makes slots called during the close get an unknown id, errors
// are read before their owners go, the pipe closes before the resource it was created on, and
// buffers return before the final event. The slip is freed last because the events still read the
// job.
void _close_job(MINI_HTTP_JOB *job) {
  _unlink(job);
  int32 err = 0;
  if (job->_res && job->_res->_base._err_code) err = int32(job->_res->_base._err_code);
  // The resource's error takes precedence; the pipe's is used when the resource has none.
  if (!err && job->_pipe) err = http_pipe_get_err_code(job->_pipe);
  if (job->_pipe) http_pipe_close(job->_pipe);
  job->_pipe = nullptr;
  if (job->_res) http_resource_destroy(&job->_res);
  if (job->_post_held) {
    job->_post_held = FALSE;
    // If no part was handed to the pipe, _post_out is null and the buffer from the request is
    // returned instead.
    _event_sent(job, job->_post_out ? job->_post_out : job->_request._post_data, 0);
  }
  if (job->_recv_held) {
    job->_recv_held = FALSE;
    _event_data(job, job->_recv_out ? job->_recv_out : job->_request._recv_buffer, 0);
  }
  // A stopped job with no recorded error reports -1, so it cannot look like a success. If
  // _body_complete already reported, this sends nothing.
  _event_finished(job, job->_state == JOB_COMPLETE ? 0 : err ? err : -1);
  if (job->_request._priority >= 0) tm_resume_global_pipes_after_close_mini_http();
  mpool_free_slip(g_mh.slab, job);
}

void _scan_step(void) {
  const uint32 now = _now();
  MINI_HTTP_JOB *job = g_mh.jobs;
  while (job) {
    // Read before the job may be closed, since closing frees the memory that holds the link.
    MINI_HTTP_JOB *next = job->_next;
    const uint32 limit = job->_request._timeout * 1000;
    if (job->_state != JOB_RUNNING) {
      _close_job(job);
    } else if (job->_pipe->_pipe_state == PIPE_FAILURE) {
      job->_state = JOB_STOPPED;
      _close_job(job);
    } else if (http_pipe_get_state(job->_pipe) <= HTTP_PIPE_STATE_CONNECTING && now - job->_start_time >= limit) {
      job->_state = JOB_STOPPED;
      _close_job(job);
    }
    job = next;
  }
  // The timer stops with the last job, and the next _start sets it going again.
  if (!g_mh.jobs && g_mh.scan_timer) {
    cancel_timer(g_mh.scan_timer);
    g_mh.scan_timer = 0;
  }
}

int32 _scan(const MSG_INFO *, int32 errcode, int16, uint32, uint32 msgid) {
  // The id check drops a message from a timer that was cancelled or replaced.
  if (errcode == MSG_CANCELLED || msgid != g_mh.scan_timer) return SUCCESS;
  _scan_step();
  return SUCCESS;
}

int32 _scan_now(const MSG_INFO *, int32 errcode, int16, uint32, uint32 msgid) {
  if (msgid != g_mh.scan_soon) return SUCCESS;
  // Cleared before the scan, so an event sent during it can ask for another one.
  g_mh.scan_soon = 0;
  if (errcode != MSG_CANCELLED) _scan_step();
  return SUCCESS;
}

// The pipe fails right after it hands over an answer it refuses: the scan that closes the job runs
// once the pipe's handler returns, not at the next tick.
void _scan_soon(void) {
  // One pending scan is enough because it looks at all jobs. If the timer cannot start, the id
  // stays 0 and the regular tick does the work.
  if (g_mh.scan_soon != 0) return;
  uint32 id = 0;
  if (start_timer(_scan_now, 1, 0, 0, nullptr, &id) == SUCCESS) g_mh.scan_soon = id;
}

int32 _start(const MINI_HTTP_REQUEST *request, BOOL is_post, uint32 *job_id) {
  if (!g_mh.ready) return -1;
  if (!request || !job_id || !request->_url || !request->_url_len || !request->_callback) return INVALID_ARGUMENT;
  MINI_HTTP_JOB *job = nullptr;
  SD_CHECK(mpool_get_slip(g_mh.slab, reinterpret_cast<void **>(&job)));
  sd_memset(job, 0, sizeof(*job));
  job->_request = *request;
  int32 ret = http_resource_create(request->_url, request->_url_len, request->_ref_url, request->_ref_url_len, TRUE,
                                   &job->_res);
  if (ret == SUCCESS && request->_extra_header && request->_extra_header_len) {
    ret = http_resource_set_cookies(job->_res, request->_extra_header, request->_extra_header_len);
  }
  if (ret == SUCCESS) {
    http_resource_set_gzip(job->_res, request->_accept_gzip ? TRUE : FALSE);
    http_resource_set_send_gzip(job->_res, request->_send_gzip ? TRUE : FALSE);
    if (is_post) ret = http_resource_set_post_content_len(job->_res, request->_content_len);
  }
  if (ret == SUCCESS) ret = http_pipe_create(nullptr, &job->_res->_base, &job->_pipe);
  // No pipe was obtained on this path and the job is not linked yet, so the resource and the slip
  // are all there is to undo.
  if (ret != SUCCESS) {
    if (job->_res) http_resource_destroy(&job->_res);
    mpool_free_slip(g_mh.slab, job);
    return ret;
  }
  dp_set_pipe_interface(job->_pipe, &g_mh.pi);
  // Both flags start from the request, so a job that dies before using its buffers still returns
  // them in _close_job.
  job->_post_held = is_post && request->_content_len ? TRUE : FALSE;
  job->_recv_held = request->_recv_buffer ? TRUE : FALSE;
  const uint32 saved_id = g_mh.last_id;
  // Ids restart at 1 before reaching 0xFFFFFFFF: after 0xFFFFFFFD comes 0xFFFFFFFE, then 1.
  job->_id = g_mh.last_id >= 0xFFFFFFFEu ? 1 : g_mh.last_id + 1;
  g_mh.last_id = job->_id;
  job->_pipe->_job_id = job->_id;
  job->_start_time = _now();
  if (!job->_request._timeout) job->_request._timeout = MINI_HTTP_DEFAULT_TIMEOUT;
  // The job must have its id and be in the list before the pipe opens, because a slot called from
  // within the open looks it up there.
  job->_next = g_mh.jobs;
  g_mh.jobs = job;
  ret = http_pipe_open(job->_pipe);
  if (ret == SUCCESS) {
    RANGE all{0, 0xFFFFFFFFu};
    pi_pipe_change_range(job->_pipe, &all, FALSE);
  }
  if (ret == SUCCESS && !g_mh.scan_timer) ret = start_timer(_scan, -1, MINI_HTTP_SCAN_MS, 0, nullptr, &g_mh.scan_timer);
  // Undoes everything without sending events: the return value is the caller's notice, and its
  // buffers were not taken. *job_id stays unwritten and the id becomes free again.
  if (ret != SUCCESS) {
    _unlink(job);
    http_pipe_close(job->_pipe);
    http_resource_destroy(&job->_res);
    mpool_free_slip(g_mh.slab, job);
    g_mh.last_id = saved_id;
    return ret;
  }
  *job_id = job->_id;
  return SUCCESS;
}

// Needs room of at least 1, as room - 1 is unsigned. With room 8 and len 10 it copies seven
// characters and the terminator; the source needs no terminator of its own.
void _copy_text(char *out, uint32 room, const char *text, uint32 len) {
  if (len > room - 1) len = room - 1;
  if (len) sd_memcpy(out, text, len);
  out[len] = '\0';
}

}  // namespace

int32 init_mini_http(void) {
  if (g_mh.ready) return SUCCESS;
  if (!g_mh.slab) SD_CHECK(mpool_create_slab(sizeof(MINI_HTTP_JOB), 1, 0, &g_mh.slab));
  // The table lives in g_mh because the interface is given its address and uses it after this
  // function returns.
  PIPE_FUNCTION_TABLE *t = &g_mh.table;
  *t = PIPE_FUNCTION_TABLE{};
  t->_change_range = _change_range;
  t->_get_dispatcher_range = _same_range;
  t->_set_dispatcher_range = _same_range;
  t->_get_file_size = _get_file_size;
  t->_set_file_size = _set_file_size;
  t->_get_data_buffer = _get_data_buffer;
  t->_free_data_buffer = _free_data_buffer;
  t->_put_data = _put_data;
  t->_read_data = _read_data;
  t->_notify_dispatch_data_finish = _notify_finish;
  t->_get_file_type = _file_type;
  pi_init_pipe_interface(&g_mh.pi, PIPE_INTERFACE_TASK, 0, 0, t);
  g_mh.last_id = 0;
  g_mh.jobs = nullptr;
  g_mh.ready = TRUE;
  return SUCCESS;
}

int32 uninit_mini_http(void) {
  if (!g_mh.ready) return SUCCESS;
  if (g_mh.scan_timer) cancel_timer(g_mh.scan_timer);
  g_mh.scan_timer = 0;
  if (g_mh.scan_soon) cancel_timer(g_mh.scan_soon);
  g_mh.scan_soon = 0;
  // Closing the jobs sends their last events and frees their slips, so it has to happen while the
  // slab still exists.
  sd_http_clear();
  mpool_destory_slab(g_mh.slab);
  g_mh.slab = nullptr;
  g_mh.ready = FALSE;
  return SUCCESS;
}

int32 sd_http_get(void *request, uint32 *job_id) {
  return _start(static_cast<const MINI_HTTP_REQUEST *>(request), FALSE, job_id);
}

int32 sd_http_post(void *request, uint32 *job_id) {
  return _start(static_cast<const MINI_HTTP_REQUEST *>(request), TRUE, job_id);
}

// The job's remaining events are sent before this returns. An unknown or already closed id gives
// -1, as does a call before init_mini_http.
int32 sd_http_close(uint32 job_id) {
  MINI_HTTP_JOB *job = g_mh.ready ? _find(job_id) : nullptr;
  if (!job) return -1;
  _close_job(job);
  return SUCCESS;
}

int32 sd_http_clear(void) {
  while (g_mh.jobs) _close_job(g_mh.jobs);
  return SUCCESS;
}

// Applies the same test for address and callback as _start, without starting anything. A null
// request is incomplete and has priority -1.
int32 sd_http_request_fields(const void *request, BOOL, BOOL *complete, int32 *priority) {
  const MINI_HTTP_REQUEST *r = static_cast<const MINI_HTTP_REQUEST *>(request);
  if (complete) *complete = r && r->_url && r->_url_len && r->_callback ? TRUE : FALSE;
  if (priority) *priority = r ? r->_priority : -1;
  return SUCCESS;
}

int32 mini_http_set_last_id(uint32 id) {
  g_mh.last_id = id;
  return SUCCESS;
}

int32 mini_http_header_event(HTTP_DATA_PIPE *pipe, uint32 status) {
  MINI_HTTP_JOB *job = _job_of(&pipe->_data_pipe);
  if (!job) return -1;
  const HTTP_RESPN_HEADER *h = &pipe->_header;
  sd_memset(&g_header, 0, sizeof(g_header));
  g_header._status_code = status;
  // Without a buffer the texts stay empty from the memset. A field the answer lacks has length 0
  // and also becomes an empty string.
  if (h->_header_buffer) {
    _copy_text(g_header._last_modified, MINI_HTTP_TEXT_SIZE, h->_header_buffer + h->_last_modified_pos,
               h->_last_modified_len);
    _copy_text(g_header._cookie, MINI_HTTP_TEXT_SIZE, h->_header_buffer + h->_cookie_pos, h->_cookie_len);
    _copy_text(g_header._content_encoding, MINI_HTTP_ENCODING_SIZE, h->_header_buffer + h->_content_encoding_pos,
               h->_content_encoding_len);
  }
  // Content-Length comes first: a partial answer with length 500 and a range total of 1234 reports
  // 500. The total serves when no length was given, and 0 means neither is known.
  g_header._content_length = h->_has_content_length ? h->_content_length
                             : h->_has_entity_length ? h->_entity_length
                                                     : 0;
  MINI_HTTP_CALLBACK_PARAM param{};
  param._header = &g_header;
  if (status != 200 && status != 206) _scan_soon();
  return _event(job, &param, MINI_HTTP_EVENT_HEADER);
}

int32 mini_http_first_post_part(DATA_PIPE *pipe, const char **data, uint32 *len) {
  MINI_HTTP_JOB *job = _job_of(pipe);
  *data = nullptr;
  *len = 0;
  // A missing job is an error, but a POST without a body is a success with no data.
  if (!job || !job->_request._content_len) return job ? SUCCESS : -1;
  if (job->_request._post_data && job->_request._post_data_len) {
    *data = static_cast<const char *>(job->_request._post_data);
    *len = job->_request._post_data_len;
    // Marks the buffer as handed out, so mini_http_post_sent knows which one to report. With no
    // initial data the whole body comes through the POST_WANTED event.
    job->_post_out = job->_request._post_data;
  }
  return SUCCESS;
}

int32 mini_http_post_sent(DATA_PIPE *pipe, uint32 sent, const char **next, uint32 *len) {
  MINI_HTTP_JOB *job = _job_of(pipe);
  *next = nullptr;
  *len = 0;
  if (!job) return -1;
  if (!job->_request._content_len) return SUCCESS;
  uint32 report = sent;
  if (!job->_first_post_reported) {
    // The first send also carried the request header.
    job->_first_post_reported = TRUE;
    // With a 200-byte header and 1000 bytes of data, sent is 1200 and 1000 is reported. If no data
    // went along, the result is 0 and the header bytes are not counted as body.
    report = sent < job->_request._post_data_len ? sent : job->_request._post_data_len;
  }
  job->_post_sent += report;
  if (job->_post_out || report) {
    // Cleared before the event, because that event gives the buffer back and _close_job must not
    // return it again.
    job->_post_held = FALSE;
    _event_sent(job, job->_post_out, report);
  }
  // The declared length decides the end: of 3000 bytes, a first part of 1000 leads to a request
  // for more, and a further 2000 ends the body with *next null.
  if (job->_post_sent >= job->_request._content_len) {
    job->_post_held = FALSE;
    return SUCCESS;
  }
  void *data = nullptr;
  uint32 n = 0;
  MINI_HTTP_CALLBACK_PARAM param{};
  param._send_data = &data;
  param._send_data_len = &n;
  int32 ret = _event(job, &param, MINI_HTTP_EVENT_POST_WANTED);
  if (ret != SUCCESS) return ret;
  // The declared length is not reached yet, so a callback that offers nothing more makes the
  // request fail.
  if (!data || !n) return -1;
  job->_post_out = data;
  job->_post_held = TRUE;
  *next = static_cast<const char *>(data);
  *len = n;
  return SUCCESS;
}
