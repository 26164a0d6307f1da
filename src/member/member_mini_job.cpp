// A job lives from the request until the task manager's thread has closed it in the engine, so
// the events the engine sends while closing still find it; the owner hears the end after that.
#include "member/member_mini_job.h"

#include <sched.h>

#include <cstring>
#include <new>

#include "platform/files/sd_file.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "taskman/em_asyn_frame.h"
#include "taskman/em_call.h"
#include "taskman/em_ec_adapter.h"
#include "taskman/em_engine.h"
#include "transfer/mini_http.h"

namespace {

// Runs one HTTP exchange per job across threads: the caller fills a job, _start hands it to the
// task manager's thread, the engine's thread feeds it through _engine_event, and _end_job closes
// it, tells the owner and deletes it. The finished flag parts the two phases: once it is set,
// later events may not change the job. A job that fails to start is freed by _start without a
// callback, so its owner learns of it from the return value.
enum : int32 { PATH_SIZE = 1040 };

// fd is 0 while no file is open and id is 0 until the engine has accepted the job; both rely on
// the zeroed start in _new_job. received is the byte count and, for a file job, also the next
// write offset.
typedef struct tagMEMBER_MINI_JOB {
  MINI_HTTP_REQUEST request;
  BOOL is_post;
  uint32 id;
  BOOL finished;
  int32 result;
  uint32 status;
  char *recv_buffer;
  uint32 recv_size;
  uint64 received;
  char path[PATH_SIZE];
  int32 fd;
  BOOL file_failed;
  MEMBER_MINI_CALLBACK callback;
  void *user_data;
} MEMBER_MINI_JOB;

typedef struct tagMINI_START_BLOCK {
  EM_CALL_BLOCK head;
  MEMBER_MINI_JOB *job;
} MINI_START_BLOCK;

void _free_job(MEMBER_MINI_JOB *job) {
  if (job->fd > 0) sd_close_ex(job->fd);
  delete job;
}

// An engine error wins over the HTTP status, and the status over a file error: a 404 whose body
// could not be written reports 404. Status 0 means that no header was seen and leaves the result
// as it is.
void _tell_owner(MEMBER_MINI_JOB *job) {
  int32 result = job->result;
  if (result == SUCCESS && job->status != 0 && (job->status < 200 || job->status > 299)) result = int32(job->status);
  if (result == SUCCESS && job->file_failed) result = -1;
  job->callback(job->user_data, result, job->recv_buffer, uint32(job->received));
}

// Task manager's thread: the engine's job closes (its last events find this one finished), then
// the owner hears the end.
int32 _end_job(void *arg) {
  MEMBER_MINI_JOB *job = static_cast<MEMBER_MINI_JOB *>(arg);
  if (job->id != 0) iec_http_close(job->id);
  // Closed before the callback, so the owner may rename or read the file there. fd goes to 0 so
  // that _free_job does not close it again.
  if (job->fd > 0) sd_close_ex(job->fd);
  job->fd = 0;
  _tell_owner(job);
  _free_job(job);
  return SUCCESS;
}

// The file is opened with the first bytes, after deleting the old one. A write that takes fewer
// bytes than given returns -1 even when the call itself succeeded.
int32 _write_data(MEMBER_MINI_JOB *job, const char *data, uint32 len) {
  if (job->fd <= 0) {
    sd_delete_file(job->path);
    int32 ret = sd_open_ex(job->path, O_FS_CREATE | O_FS_WRONLY, &job->fd);
    if (ret != SUCCESS) {
      job->fd = 0;
      return ret;
    }
  }
  uint32 written = 0;
  int32 ret = sd_pwrite(job->fd, data, len, job->received, &written);
  job->received += written;
  return ret == SUCCESS && written != len ? -1 : ret;
}

bool _is_own_buffer(const MEMBER_MINI_JOB *job, const void *data) {
  // A file job has no receive buffer, so without the null test an event with null data would look
  // like its own buffer.
  return job->recv_buffer != nullptr && data == job->recv_buffer;
}

// Engine thread.
int32 _engine_event(MINI_HTTP_CALLBACK_PARAM *param) {
  MEMBER_MINI_JOB *job = static_cast<MEMBER_MINI_JOB *>(param->_user_data);
  switch (int32(param->_type)) {
    case MINI_HTTP_EVENT_HEADER:
      if (!job->finished && param->_header != nullptr) job->status = param->_header->_status_code;
      return SUCCESS;
    case MINI_HTTP_EVENT_BUFFER_WANTED: {
      if (job->finished) return -1;
      void *buffer = nullptr;
      if (sd_malloc(MEMBER_MINI_SCRATCH_SIZE, &buffer) != SUCCESS) return OUT_OF_MEMORY;
      *param->_recv_buffer = buffer;
      *param->_recv_buffer_len = MEMBER_MINI_SCRATCH_SIZE;
      return SUCCESS;
    }
    case MINI_HTTP_EVENT_DATA: {
      char *data = static_cast<char *>(param->_recved_data);
      const uint32 len = uint32(param->_recved_data_len);
      int32 ret = SUCCESS;
      if (_is_own_buffer(job, data)) {
        // len is set, not added, and capped: 5000 bytes reported for a 4096-byte buffer count as
        // 4096.
        if (!job->finished) job->received = len < job->recv_size ? len : job->recv_size;
        return job->finished ? -1 : SUCCESS;
      }
      // Scratch buffers: a file job writes them out, a memory job drops what its buffer could not hold.
      if (!job->finished && !job->is_post && len > 0) {
        ret = _write_data(job, data, len);
        if (ret != SUCCESS) job->file_failed = TRUE;
      }
      // Scratch memory came from sd_malloc in the buffer request and is freed even for a finished
      // job, otherwise late data would leak.
      if (data != nullptr) sd_free(data);
      return job->finished ? -1 : ret;
    }
    case MINI_HTTP_EVENT_FINISHED:
      if (job->finished) return -1;
      // Set before the post, because events sent during the later close must already find the job
      // finished. After a successful post nothing here may touch the job, as _end_job may have
      // deleted it.
      job->finished = TRUE;
      job->result = int32(param->_result);
      // The engine cannot be called from its own thread: the close and the owner's callback go to the
      // task manager's thread.
      while (em_post_message_from_other_thread(_end_job, job) != SUCCESS) {
        // With the task manager gone nobody else would run _end_job, so it runs here; id 0 keeps
        // it from calling the engine's close on the engine's own thread.
        if (!em_is_asyn_frame_alive()) {
          job->id = 0;
          _end_job(job);
          break;
        }
        sched_yield();
      }
      return SUCCESS;
    default:
      return SUCCESS;
  }
}

// Task manager's thread.
int32 _start_job(void *arg) {
  MINI_START_BLOCK *block = static_cast<MINI_START_BLOCK *>(arg);
  MEMBER_MINI_JOB *job = block->job;
  int32 ret = -1;
  if (em_is_net_ok(TRUE)) {
    uint32 id = 0;
    ret = job->is_post ? iec_http_post(&job->request, &id) : iec_http_get(&job->request, &id);
    // The end is queued behind this handler, so the id is in place before it is used.
    if (ret == SUCCESS) job->id = id;
  }
  em_call_done(&block->head, ret);
  return SUCCESS;
}

int32 _start(MEMBER_MINI_JOB *job) {
  MINI_START_BLOCK block{};
  block.job = job;
  int32 ret = em_call(_start_job, &block);
  // After success the job must not be touched, since its end may already have deleted it. The
  // block is on this stack, so the handler has to be done with it before em_call returns.
  if (ret != SUCCESS) _free_job(job);
  return ret;
}

MEMBER_MINI_JOB *_new_job(const char *url, uint32 url_len, uint32 timeout_s, MEMBER_MINI_CALLBACK callback,
                          void *user_data) {
  MEMBER_MINI_JOB *job = new (std::nothrow) MEMBER_MINI_JOB();
  if (job == nullptr) return nullptr;
  job->request._url = url;
  job->request._url_len = url_len;
  job->request._callback = _engine_event;
  job->request._user_data = job;
  job->request._timeout = timeout_s;
  job->callback = callback;
  job->user_data = user_data;
  return job;
}

}  // namespace

int32 member_mini_post(const char *url, uint32 url_len, const char *body, uint32 body_len, char *recv_buffer,
                       uint32 recv_size, uint32 timeout_s, MEMBER_MINI_CALLBACK callback, void *user_data) {
  if (url == nullptr || url_len == 0 || callback == nullptr || recv_buffer == nullptr || recv_size == 0 ||
      (body == nullptr && body_len != 0)) {
    return INVALID_ARGUMENT;
  }
  MEMBER_MINI_JOB *job = _new_job(url, url_len, timeout_s, callback, user_data);
  if (job == nullptr) return OUT_OF_MEMORY;
  job->is_post = TRUE;
  job->request._content_len = body_len;
  job->request._post_data = const_cast<char *>(body);
  job->request._post_data_len = body_len;
  job->request._recv_buffer = recv_buffer;
  job->request._recv_buffer_len = recv_size;
  job->recv_buffer = recv_buffer;
  job->recv_size = recv_size;
  return _start(job);
}

int32 member_mini_get_file(const char *url, uint32 url_len, const char *folder, const char *file_name,
                           uint32 timeout_s, MEMBER_MINI_CALLBACK callback, void *user_data) {
  if (url == nullptr || url_len == 0 || callback == nullptr || folder == nullptr || file_name == nullptr ||
      file_name[0] == '\0') {
    return INVALID_ARGUMENT;
  }
  const size_t folder_len = strlen(folder);
  const bool slash = folder_len > 0 && folder[folder_len - 1] == '/';
  // The 2 is for a possible '/' and the zero: a folder of 1000 characters takes a name of up to
  // 38.
  if (folder_len + strlen(file_name) + 2 > PATH_SIZE) return INVALID_ARGUMENT;
  MEMBER_MINI_JOB *job = _new_job(url, url_len, timeout_s, callback, user_data);
  if (job == nullptr) return OUT_OF_MEMORY;
  snprintf(job->path, sizeof job->path, "%s%s%s", folder, slash ? "" : "/", file_name);
  return _start(job);
}
