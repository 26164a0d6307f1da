// The application's small HTTP requests over the engine's small HTTP client: get-file and mini
// jobs kept in a map until a poll on the task manager's thread ends them and tells their owners,
// and plain POSTs whose events go straight to the caller. The poll runs every 100 ms and also at
// once when a job finishes, so an answer is handed on when it comes.
#include "taskman/ecm_http.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/files/sd_file.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "engine/ec_interface.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/runtime/em_call.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_engine.h"

namespace {

enum : uint32 { MINI_POLL_MS = 100, MINI_RECV_BUFFER = 16384 };
// A 200 body that stopped short of its announced length.
enum : int32 { MINI_BODY_CUT = -1 };

struct MINI_TASK {
  uint32 _request_id;
  int32 _finished;
  int32 _result;
  uint64 _recv_len;
  int32 _file;  // 0 when not open
  MINI_HTTP_HEADER _header;
  ECM_MINI_FILE_PARAM _param;
  int32 _is_get_file;
  ECM_HTTP_GET_FILE_CALLBACK _get_file_callback;
  void *_get_file_user_data;
  MINI_HTTP_REQUEST _request;
  std::string _target;  // "<folder>/<name>"; the body goes to "<target>.part" first
};

// The job lock covers the map and every job's fields; it is never held across an engine call,
// since the engine calls back while it handles one.
std::mutex g_lock;
std::map<uint32, MINI_TASK *> g_jobs;
// Written on the loop thread only; read by tests from others.
std::atomic<uint32> g_poll_timer{0};
std::atomic<uint32> g_poll_ticks{0};
MINI_HTTP_HEADER g_last_header;

std::string _part_path(const MINI_TASK *job) { return job->_target + ".part"; }

std::string _target_path(const ECM_MINI_FILE_PARAM &p) {
  std::string folder(p._file_path, strnlen(p._file_path, p._file_path_len));
  std::string name(p._file_name, strnlen(p._file_name, p._file_name_len));
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + name;
}

bool _in_caller_buffer(const MINI_TASK *job, const void *data) {
  const char *start = job->_param._recv_buffer;
  const char *p = static_cast<const char *>(data);
  return start != nullptr && p >= start && p < start + job->_param._recv_buffer_size;
}

void _free_engine_buffer(const MINI_TASK *job, void *data) {
  if (data != nullptr && !_in_caller_buffer(job, data)) sd_free(data);
}

int32 _on_data(MINI_TASK *job, void *data, uint32 len) {
  if (!job->_param._write_to_file) {
    // Only bytes inside the caller's buffer count; anything beyond it is dropped.
    if (_in_caller_buffer(job, data)) {
      const char *end = job->_param._recv_buffer + job->_param._recv_buffer_size;
      const uint64 room = uint64(end - static_cast<const char *>(data));
      job->_recv_len += len < room ? len : room;
    } else {
      _free_engine_buffer(job, data);
    }
    return SUCCESS;
  }
  if (len == 0) {
    _free_engine_buffer(job, data);
    return SUCCESS;
  }
  int32 ret = SUCCESS;
  if (job->_file == 0) {
    std::string part = _part_path(job);
    sd_delete_file(part.c_str());
    ret = sd_open_ex(part.c_str(), O_FS_CREATE | O_FS_WRONLY, &job->_file);
    if (ret != SUCCESS) job->_file = 0;
  }
  if (ret == SUCCESS) {
    const char *bytes = static_cast<const char *>(data);
    uint32 done = 0;
    while (ret == SUCCESS && done < len) {
      uint32 count = 0;
      // Left to the page cache: the whole body is synced once when it takes the target's name,
      // and until then a crash leaves only the ".part". A write-back started per piece was a
      // disk request of its own for every 16 KiB.
      const uint64 at = job->_recv_len + done;
      ret = sd_pwrite_unsynced(job->_file, bytes + done, len - done, at, &count);
      if (ret == SUCCESS && count == 0) ret = -1;
      done += count;
    }
    if (ret == SUCCESS) job->_recv_len += len;
  }
  _free_engine_buffer(job, data);
  return ret;
}

void _poll_step(void);
EM_WAKER g_poll_waker{_poll_step, FALSE, nullptr};

int32 _job_event(MINI_TASK *job, MINI_HTTP_CALLBACK_PARAM *param);

int32 mini_http_resp_callback(MINI_HTTP_CALLBACK_PARAM *param) {
  MINI_TASK *job = static_cast<MINI_TASK *>(param->_user_data);
  int32 ret = _job_event(job, param);
  if (param->_type == MINI_HTTP_EVENT_FINISHED && ret == SUCCESS) em_wake(&g_poll_waker);
  return ret;
}

int32 _job_event(MINI_TASK *job, MINI_HTTP_CALLBACK_PARAM *param) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (job->_finished) {
    if (param->_type == MINI_HTTP_EVENT_DATA) _free_engine_buffer(job, param->_recved_data);
    return -1;
  }
  switch (param->_type) {
    case MINI_HTTP_EVENT_HEADER:
      if (param->_header != nullptr) job->_header = *param->_header;
      return SUCCESS;
    case MINI_HTTP_EVENT_BUFFER_WANTED: {
      // The client leaves the size to us when it names none.
      if (*param->_recv_buffer_len == 0) *param->_recv_buffer_len = MINI_RECV_BUFFER;
      void *buffer = nullptr;
      int32 ret = sd_malloc(*param->_recv_buffer_len, &buffer);
      if (ret != SUCCESS) return ret;
      *param->_recv_buffer = buffer;
      return SUCCESS;
    }
    case MINI_HTTP_EVENT_DATA:
      return _on_data(job, param->_recved_data, uint32(param->_recved_data_len));
    case MINI_HTTP_EVENT_FINISHED:
      job->_result = int32(param->_result);
      job->_finished = 1;
      if (job->_file != 0) {
        sd_close_ex(job->_file);
        job->_file = 0;
      }
      return SUCCESS;
    default:
      return SUCCESS;
  }
}

// The body in ".part" replaces the target only when it is a whole successful reply; otherwise it
// goes and the old file stays. The result the owner hears.
int32 _settle_file(MINI_TASK *job, int32 result) {
  if (!job->_param._write_to_file) return result;
  std::string part = _part_path(job);
  if (!sd_file_exist(part.c_str())) return result;
  const MINI_HTTP_HEADER &h = job->_header;
  const bool plain = h._content_encoding[0] == '\0';
  if (result == SUCCESS && plain && h._content_length != 0 && job->_recv_len != h._content_length) {
    result = MINI_BODY_CUT;
  }
  if (result == SUCCESS && h._status_code >= 200 && h._status_code < 300) {
    int32 ret = sd_replace_file(part.c_str(), job->_target.c_str());
    if (ret == SUCCESS) return result;
    result = ret;
  }
  sd_delete_file(part.c_str());
  return result;
}

void _tell_owner(MINI_TASK *job, int32 result) {
  if (job->_is_get_file) {
    if (job->_get_file_callback == nullptr) return;
    MINI_HTTP_CALLBACK_PARAM param;
    memset(&param, 0, sizeof param);
    param._id = job->_request_id;
    param._user_data = job->_get_file_user_data;
    if (g_last_header._status_code != 0) {
      if (result == SUCCESS && g_last_header._status_code == 200 && g_last_header._content_length == 0) {
        g_last_header._content_length = job->_recv_len;
      }
      param._type = MINI_HTTP_EVENT_HEADER;
      param._header = &g_last_header;
      job->_get_file_callback(&param);
    }
    param._type = MINI_HTTP_EVENT_FINISHED;
    param._header = nullptr;
    param._result = result;
    job->_get_file_callback(&param);
    return;
  }
  if (job->_param._callback != nullptr) {
    job->_param._callback(job->_param._user_data, result, job->_param._recv_buffer, uint32(job->_recv_len),
                          &g_last_header, job->_param._send_data);
  }
}

// Ends a job: closes it in the engine (its late events are answered -1), settles its file and
// tells its owner. Loop thread.
void mini_delete_task(MINI_TASK *job) {
  int32 result;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    result = job->_finished ? job->_result : -1;
    job->_finished = 1;
    if (job->_file != 0) {
      sd_close_ex(job->_file);
      job->_file = 0;
    }
    g_last_header = job->_header;
    g_jobs.erase(job->_request_id);
  }
  iec_http_close(job->_request_id);
  result = _settle_file(job, result);
  _tell_owner(job, result);
  delete job;
}

void _stop_poll_when_idle(void) {
  bool empty;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    empty = g_jobs.empty();
  }
  if (empty && g_poll_timer != 0) {
    em_cancel_timer(g_poll_timer);
    g_poll_timer = 0;
  }
}

int32 _poll(const MSG_INFO *, int32 errcode, int16, uint32, uint32 msgid) {
  if (errcode == MSG_CANCELLED || msgid != g_poll_timer) return SUCCESS;
  ++g_poll_ticks;
  _poll_step();
  return SUCCESS;
}

void _poll_step(void) {
  for (;;) {
    MINI_TASK *done = nullptr;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      for (auto &entry : g_jobs) {
        if (entry.second->_finished) {
          done = entry.second;
          break;
        }
      }
    }
    if (done == nullptr) break;
    mini_delete_task(done);
  }
  _stop_poll_when_idle();
}

int32 _add_job(MINI_TASK *job) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_jobs[job->_request_id] = job;
  }
  if (g_poll_timer != 0) return SUCCESS;
  uint32 timer = 0;
  int32 ret = em_start_timer(_poll, -1, MINI_POLL_MS, 0, nullptr, &timer);
  if (ret == SUCCESS) {
    g_poll_timer = timer;
    return SUCCESS;
  }
  g_poll_timer = 0;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_jobs.erase(job->_request_id);
  }
  return ret;
}

void _mini_request(const ECM_MINI_FILE_PARAM &p, MINI_TASK *job, MINI_HTTP_REQUEST *r) {
  memset(r, 0, sizeof *r);
  r->_url = p._url;
  r->_url_len = p._url_len;
  r->_content_len = p._send_data_len;
  r->_post_data = p._send_data;
  r->_post_data_len = p._send_data_len;
  r->_send_gzip = p._gzip;
  r->_accept_gzip = p._gzip;
  r->_recv_buffer = p._recv_buffer;
  r->_recv_buffer_len = p._recv_buffer_size;
  r->_callback = mini_http_resp_callback;
  r->_user_data = job;
  r->_timeout = p._timeout;
}

// Starts a job in the engine and keeps it; the job is the request's user data, so events that
// come before the id is known find it.
int32 _start_job(MINI_TASK *job, BOOL is_post, uint32 *request_id) {
  uint32 id = 0;
  int32 ret = is_post ? iec_http_post(&job->_request, &id) : iec_http_get(&job->_request, &id);
  if (ret != SUCCESS) {
    delete job;
    return ret;
  }
  job->_request_id = id;
  ret = _add_job(job);
  if (ret != SUCCESS) {
    iec_http_close(id);
    std::string part = _part_path(job);
    if (job->_file != 0) sd_close_ex(job->_file);
    if (job->_param._write_to_file) sd_delete_file(part.c_str());
    delete job;
    return ret;
  }
  if (request_id != nullptr) *request_id = id;
  return SUCCESS;
}

struct GetFileBlock {
  EM_CALL_BLOCK head;
  ECM_HTTP_GET_FILE_PARAM *param;
  uint32 *request_id;
};

struct PostBlock {
  EM_CALL_BLOCK head;
  ECM_HTTP_POST_PARAM *param;
  uint32 *request_id;
};

struct MiniBlock {
  EM_CALL_BLOCK head;
  ECM_MINI_FILE_PARAM *param;
};

struct CancelBlock {
  EM_CALL_BLOCK head;
  uint32 request_id;
};

int32 _done(EM_CALL_BLOCK *head, int32 result) {
  em_call_done(head, sd_pass_err(result));
  return SUCCESS;
}

int32 em_http_get_file(void *arg) {
  GetFileBlock *block = static_cast<GetFileBlock *>(arg);
  if (!em_is_net_ok(TRUE)) return _done(&block->head, -1);
  const ECM_HTTP_GET_FILE_PARAM *g = block->param;
  MINI_TASK *job = new MINI_TASK{};
  ECM_MINI_FILE_PARAM &p = job->_param;
  p._url = g->_url;
  p._url_len = g->_url_len;
  p._write_to_file = 1;
  memcpy(p._file_path, g->_file_path, sizeof p._file_path);
  p._file_path_len = g->_file_path_len;
  memcpy(p._file_name, g->_file_name, sizeof p._file_name);
  p._file_name_len = g->_file_name_len;
  p._user_data = g->_user_data;
  p._timeout = g->_timeout;
  p._gzip = g->_accept_gzip;
  job->_is_get_file = 1;
  job->_get_file_callback = g->_callback;
  job->_get_file_user_data = g->_user_data;
  job->_target = _target_path(p);
  MINI_HTTP_REQUEST *r = &job->_request;
  r->_url = g->_url;
  r->_url_len = g->_url_len;
  r->_ref_url = g->_ref_url;
  r->_ref_url_len = g->_ref_url_len;
  r->_extra_header = g->_extra_header;
  r->_extra_header_len = g->_extra_header_len;
  static_assert(sizeof r->_reserved == sizeof g->_reserved, "the unused words pass through");
  memcpy(r->_reserved, g->_reserved, sizeof r->_reserved);
  r->_accept_gzip = g->_accept_gzip;
  r->_callback = mini_http_resp_callback;
  r->_user_data = job;
  r->_timeout = g->_timeout;
  return _done(&block->head, _start_job(job, FALSE, block->request_id));
}

int32 em_http_post(void *arg) {
  PostBlock *block = static_cast<PostBlock *>(arg);
  if (!em_is_net_ok(TRUE)) return _done(&block->head, -1);
  const ECM_HTTP_POST_PARAM *p = block->param;
  MINI_HTTP_REQUEST r;
  memset(&r, 0, sizeof r);
  r._url = p->_url;
  r._url_len = p->_url_len;
  r._ref_url = p->_ref_url;
  r._ref_url_len = p->_ref_url_len;
  r._extra_header = p->_extra_header;
  r._extra_header_len = p->_extra_header_len;
  r._content_len = p->_content_len;
  r._send_gzip = p->_send_gzip;
  r._accept_gzip = p->_accept_gzip;
  r._post_data = p->_send_data;
  r._post_data_len = p->_send_data_len;
  r._recv_buffer = p->_recv_buffer;
  r._recv_buffer_len = p->_recv_buffer_size;
  // The caller's callback answers in the client's own record.
  r._callback = reinterpret_cast<MINI_HTTP_CALLBACK>(p->_callback);
  r._user_data = p->_user_data;
  r._timeout = p->_timeout;
  uint32 id = 0;
  int32 ret = iec_http_post(&r, &id);
  if (ret == SUCCESS) *block->request_id = id;
  return _done(&block->head, ret);
}

int32 _em_mini(MiniBlock *block, BOOL is_post) {
  if (!em_is_net_ok(TRUE)) return _done(&block->head, -1);
  MINI_TASK *job = new MINI_TASK{};
  job->_param = *block->param;
  job->_param._request_id = 0;
  if (job->_param._write_to_file) job->_target = _target_path(job->_param);
  _mini_request(job->_param, job, &job->_request);
  uint32 id = 0;
  int32 ret = _start_job(job, is_post, &id);
  if (ret == SUCCESS) block->param->_request_id = id;
  return _done(&block->head, ret);
}

int32 em_get_mini_file_from_url(void *arg) { return _em_mini(static_cast<MiniBlock *>(arg), FALSE); }
int32 em_post_mini_file_to_url(void *arg) { return _em_mini(static_cast<MiniBlock *>(arg), TRUE); }

int32 em_http_cancel(void *arg) {
  CancelBlock *block = static_cast<CancelBlock *>(arg);
  MINI_TASK *job = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_jobs.find(block->request_id);
    if (it != g_jobs.end()) {
      job = it->second;
      job->_result = -2;
      job->_finished = 1;
    }
  }
  if (job != nullptr) {
    mini_delete_task(job);
    _stop_poll_when_idle();
  } else {
    iec_http_close(block->request_id);
  }
  return _done(&block->head, SUCCESS);
}

bool _valid_mini(const ECM_MINI_FILE_PARAM *p) {
  if (p == nullptr || p->_url == nullptr || p->_url_len == 0) return false;
  if (p->_write_to_file) return p->_file_path_len != 0 && p->_file_name_len != 0;
  return true;
}

int32 _mini_call(em_thread_msg_fn handler, ECM_MINI_FILE_PARAM *param) {
  if (!em_is_started()) return -1;
  if (!_valid_mini(param)) return INVALID_ARGUMENT;
  MiniBlock block{};
  block.param = param;
  return em_call(handler, &block);
}

}  // namespace

int32 init_mini_task_module(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_jobs.clear();
  g_poll_timer = 0;
  return SUCCESS;
}

int32 mini_clear(void) {
  for (;;) {
    MINI_TASK *job = nullptr;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      if (g_jobs.empty()) break;
      job = g_jobs.begin()->second;
    }
    mini_delete_task(job);
  }
  _stop_poll_when_idle();
  return SUCCESS;
}

int32 uninit_mini_task_module(void) {
  if (g_poll_timer != 0) {
    em_cancel_timer(g_poll_timer);
    g_poll_timer = 0;
  }
  return mini_clear();
}

uint32 mini_job_count(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  return uint32(g_jobs.size());
}

BOOL mini_is_polling(void) { return g_poll_timer != 0 ? TRUE : FALSE; }

uint32 mini_finished_job_count(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  uint32 count = 0;
  for (const auto &entry : g_jobs) count += entry.second->_finished != 0 ? 1 : 0;
  return count;
}

uint32 mini_poll_ticks(void) { return g_poll_ticks.load(); }

int32 ecm_http_get_file(ECM_HTTP_GET_FILE_PARAM *param, uint32 *request_id) {
  if (!em_is_started()) return -1;
  if (param == nullptr || request_id == nullptr || param->_url == nullptr || param->_url_len == 0 ||
      param->_file_path_len == 0 || param->_file_name_len == 0 || param->_callback == nullptr) {
    return INVALID_ARGUMENT;
  }
  GetFileBlock block{};
  block.param = param;
  block.request_id = request_id;
  return em_call(em_http_get_file, &block);
}

int32 ecm_http_post(ECM_HTTP_POST_PARAM *param, uint32 *request_id) {
  if (!em_is_started()) return -1;
  if (param == nullptr || request_id == nullptr || param->_url == nullptr || param->_url_len == 0 ||
      param->_callback == nullptr) {
    return INVALID_ARGUMENT;
  }
  PostBlock block{};
  block.param = param;
  block.request_id = request_id;
  return em_call(em_http_post, &block);
}

int32 ecm_get_mini_file_from_url(ECM_MINI_FILE_PARAM *param) { return _mini_call(em_get_mini_file_from_url, param); }
int32 ecm_post_mini_file_to_url(ECM_MINI_FILE_PARAM *param) { return _mini_call(em_post_mini_file_to_url, param); }

int32 ecm_http_cancel(uint32 request_id) {
  CancelBlock block{};
  block.request_id = request_id;
  return em_call(em_http_cancel, &block);
}

char *ecm_get_http_header_value(const MINI_HTTP_HEADER *header, int32 field) {
  thread_local char number[32];
  if (header == nullptr) return nullptr;
  const char *text = nullptr;
  switch (field) {
    case 0:
      snprintf(number, sizeof number, "%" PRIu32, header->_status_code);
      return number;
    case 1:
      text = header->_last_modified;
      break;
    case 2:
      text = header->_cookie;
      break;
    case 3:
      text = header->_content_encoding;
      break;
    case 4:
      snprintf(number, sizeof number, "%" PRIu64, header->_content_length);
      return number;
    default:
      return nullptr;
  }
  return text[0] != '\0' ? const_cast<char *>(text) : nullptr;
}
