// Every socket and timer callback carries the pipe and re-checks its state and timer id: a pipe is
// destroyed only after each of its operations and timers came back, so the pointer stays valid,
// but the step it was started for may be over.
#include "transfer/http/http_data_pipe.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>

#include "platform/loop/asyn_frame.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_range.h"
#include "platform/text/sd_string.h"
#include "platform/loop/sd_time.h"
#include "platform/files/settings.h"
#include "engine/task/download_task.h"
#include "engine/task/p2sp_task.h"
#include "transfer/http/http_internal.h"
#include "transfer/http/http_request.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/speed_limit.h"

namespace {

// Downloads ranges of a file over one HTTP connection at a time, as a chain of callbacks. Ranges
// from http_pipe_change_ranges lead through connecting, sending and reading; each callback updates
// _state, and _do_next starts what that state calls for. Body bytes gather in a lent buffer that
// _down_range_success hands to the task, and _update_down_range then decides whether the response
// goes on, another request follows or the connection is replaced. Errors end in _failure_exit. A
// close waits for timers and socket operations before _destroy frees the pipe.
constexpr uint32 kUnit = 16384;
// As a range's count this means "to the end of the file", wherever that is; it must not be
// multiplied into bytes.
constexpr uint32 kAllUnits = 0xFFFFFFFFu;
// An end or length that is not known. Test for it before adding to it, since any sum would wrap to
// a small number.
constexpr uint64 kOpen = ~uint64(0);
constexpr uint32 kHtmlProbe = 254;
// Most a pipe takes from its socket ahead of its data buffers at once.
constexpr uint32 kAhead = 262144;

// State shared by the HTTP pipes. gateway_403 counts 403 answers from the gateway across pipes,
// and _judge_status sets it back to 0 on any other status.
struct HttpPipeModule {
  SLAB *slab = nullptr;
  uint32 ranges_per_request = 1;
  uint32 gateway_403 = 0;
  BOOL ready = FALSE;
};
HttpPipeModule g_hp;

// The cast holds only while _data_pipe is the first member of HTTP_DATA_PIPE.
HTTP_DATA_PIPE *_hp(DATA_PIPE *p) { return reinterpret_cast<HTTP_DATA_PIPE *>(p); }
DATA_PIPE *_dp(HTTP_DATA_PIPE *p) { return &p->_data_pipe; }
// A job id other than 0 marks a small-HTTP job, which uses the browser variants of the socket
// calls and the mini_http_ hooks instead of a download task.
bool _is_job(const HTTP_DATA_PIPE *p) { return p->_data_pipe._job_id != 0; }
bool _on_wap(void) { return (sd_get_net_type() & NET_TYPE_WAP_GATEWAY) != 0; }

// A 32-bit millisecond count that wraps, so times are compared through their signed difference, as
// _head_timeout does.
uint32 _now(void) {
  uint32 ms = 0;
  sd_time_ms(&ms);
  return ms;
}

// Clips the range to the file: units 1 and 2 of a 40000-byte file run from 16384 to 40000, which
// is 23616 bytes. An open-ended range gives kOpen when the size is unknown or does not reach past
// its start; a counted range that lies past the end gives 0.
uint64 _range_bytes(const RANGE &r, uint64 file_size) {
  uint64 start = uint64(r._index) * kUnit;
  if (r._num == kAllUnits) return file_size > start ? file_size - start : kOpen;
  uint64 end = start + uint64(r._num) * kUnit;
  if (file_size && end > file_size) end = file_size;
  return end > start ? end - start : 0;
}

int32 _connect(HTTP_DATA_PIPE *p);
int32 _send_request(HTTP_DATA_PIPE *p);
int32 _close_connection(HTTP_DATA_PIPE *p);
int32 _continue_reading(HTTP_DATA_PIPE *p);
int32 _do_next(HTTP_DATA_PIPE *p);
void _clear_response(HTTP_DATA_PIPE *p, bool keep_header);
int32 _parse_body(HTTP_DATA_PIPE *p);
void _destroy(HTTP_DATA_PIPE *p);

bool _failed(const HTTP_DATA_PIPE *p) { return p->_state == HTTP_PIPE_STATE_FAILED; }

void _reset_respn_data(HTTP_DATA_PIPE *p) {
  HTTP_DATA_BUFFER *d = &p->_respn._data;
  // Lent buffers go back before the record is zeroed, which would lose their pointers.
  if (d->_buffer) pi_free_data_buffer(_dp(p), &d->_buffer, d->_buffer_size);
  d->_buffer = nullptr;
  if (d->_temp_buffer) http_release_1024_buffer(d->_temp_buffer);
  http_pipe_destroy_chunked(&p->_respn._chunk);
  // These two were set while the request was built, and _handle_send calls this function after the
  // request has gone out. Zeroing them would leave the coming response with no length or place.
  const uint64 expected = p->_respn._expected_len;
  const RANGE head = p->_respn._head_range;
  sd_memset(&p->_respn, 0, sizeof(p->_respn));
  p->_respn._expected_len = expected;
  p->_respn._head_range = head;
  p->_buffer_capacity = 0;
  p->_temp_len = 0;
  p->_end_of_stream = FALSE;
  p->_html_checked = FALSE;
  p->_ahead_pos = p->_ahead_len = p->_ahead_part = 0;
}

// A small-HTTP job keeps what arrived before the failure: it goes over as one unit.
void _hand_job_partial(HTTP_DATA_PIPE *p) {
  HTTP_DATA_BUFFER *d = &p->_respn._data;
  if (!_is_job(p) || !d->_buffer) return;
  RANGE r{p->_data_pipe._download_range._index, 1};
  pi_put_data(_dp(p), &r, &d->_buffer, d->_data_len, d->_buffer_size, p->_data_pipe._res);
  // The task has the buffer now; clearing the pointer keeps _reset_respn_data from handing it back
  // as well.
  d->_buffer = nullptr;
  d->_data_len = 0;
}

int32 _failure_exit(HTTP_DATA_PIPE *p, int32 err) {
  // The first error wins: a later failure changes neither the stored code nor what the task was
  // told. The socket is not closed here, so it stays open until a close follows.
  if (_failed(p)) return err;
  p->_err_code = err;
  RESOURCE *res = p->_data_pipe._res;
  if (res) {
    set_resource_err_code(res, uint32(err));
    // Content that is not the file, and redirects the pipe cannot or will not follow, will not
    // mend by asking again.
    if (err == HTTP_ERR_WRONG_CONTENT || err == HTTP_ERR_FTP_REDIRECT || err == HTTP_ERR_REDIRECT_LOOP) {
      set_resource_state(res, 2);
    }
    if (p->_res->_is_origin) pt_origin_pipe_failed(dp_get_task_ptr(_dp(p)), res);
  }
  _hand_job_partial(p);
  p->_data_pipe._pipe_state = PIPE_FAILURE;
  p->_state = HTTP_PIPE_STATE_FAILED;
  return err;
}

// An incomplete header counts as success because the next receive adds to it. Other errors fail
// the pipe and are returned, so a caller can stop on them.
int32 _check(HTTP_DATA_PIPE *p, int32 ret) {
  if (ret != SUCCESS && ret != HTTP_ERR_HEADER_INCOMPLETE) return _failure_exit(p, ret);
  return SUCCESS;
}

// ---- timers ----

int32 _start_one_shot(MSG_CALLBACK cb, uint32 ms, HTTP_DATA_PIPE *p, uint32 *id) {
  return start_timer(cb, 1, int32(ms), 0, p, id);
}

// A closing pipe waits for the timer it cancelled, and the close goes on from that timer's callback;
// until then every other event of the pipe is dropped, as its task may be gone.
bool _closing_meanwhile(const HTTP_DATA_PIPE *p) { return p->_closing && p->_state != HTTP_PIPE_STATE_CLOSING; }

// True when the timer's callback has nothing to do: it was cancelled (the close goes on) or fell due
// while the pipe is closing.
bool _timer_dropped(HTTP_DATA_PIPE *p, int32 errcode, uint32 *id) {
  if (errcode != MSG_CANCELLED && !p->_closing) return false;
  *id = 0;
  // The id is cleared first because http_pipe_close goes over the timers again and would try to
  // cancel this one. That call may free the pipe, so callers must return without touching p.
  if (errcode == MSG_CANCELLED && p->_closing) http_pipe_close(_dp(p));
  return true;
}

int32 _retry_connect_timeout(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  HTTP_DATA_PIPE *p = static_cast<HTTP_DATA_PIPE *>(info->_user_data);
  // An id that does not match belongs to a timer that has been replaced, and its callback is
  // ignored.
  if (msgid != p->_retry_timer) return SUCCESS;
  if (_timer_dropped(p, errcode, &p->_retry_timer)) return SUCCESS;
  p->_retry_timer = 0;
  if (p->_state != HTTP_PIPE_STATE_RETRY_WAIT) return SUCCESS;
  // Counted here and compared in _handle_connect, so the pipe fails once the allowed number of
  // retries has been used.
  ++p->_retry_connect_times;
  _check(p, _connect(p));
  return SUCCESS;
}

// ---- connection ----

int32 _handle_connect(int32 errcode, uint32, void *user) {
  HTTP_DATA_PIPE *p = static_cast<HTTP_DATA_PIPE *>(user);
  if (p->_state != HTTP_PIPE_STATE_CONNECTING && p->_state != HTTP_PIPE_STATE_CLOSING) return SUCCESS;
  // The close is waiting for a timer and will take the socket down itself; this result must start
  // nothing.
  if (_closing_meanwhile(p)) return SUCCESS;
  if (errcode == MSG_CANCELLED) {
    if (p->_state == HTTP_PIPE_STATE_CLOSING) _close_connection(p);
    return SUCCESS;
  }
  // The connection came up, or failed, after its close had begun, so only the close goes on.
  if (p->_state == HTTP_PIPE_STATE_CLOSING) return _close_connection(p), SUCCESS;
  if (errcode != SUCCESS) {
    // The socket is closed and forgotten now, because a retry creates a new one in _connect.
    socket_proxy_close(p->_socket);
    p->_socket = INVALID_SOCKET;
    if (p->_retry_connect_times < p->_max_retry_connect_times) {
      p->_state = HTTP_PIPE_STATE_RETRY_WAIT;
      if (_start_one_shot(_retry_connect_timeout, 1000, p, &p->_retry_timer) != SUCCESS) {
        // Without a timer there would be no retry, so the pipe fails with the connection's error
        // rather than the timer's.
        _failure_exit(p, errcode);
      }
      return SUCCESS;
    }
    _failure_exit(p, errcode);
    return SUCCESS;
  }
  DATA_PIPE *dp = _dp(p);
  // Both states are set before ranges are looked at: http_pipe_change_ranges, called at the end,
  // sends a request only when it finds the pipe downloading and connected.
  dp->_pipe_state = PIPE_DOWNLOADING;
  p->_connected = TRUE;
  dp->_connect_time = _now();
  p->_state = HTTP_PIPE_STATE_CONNECTED;
  p->_reconnect_due = FALSE;
  if (p->_redirected) ++p->_res->_redirect_connect_count;
  if (dp_get_can_download_ranges_list_size(dp) == 0) {
    RANGE all{0, kAllUnits};
    dp_add_can_download_ranges(dp, &all);
  }
  if (dp_get_uncomplete_ranges_list_size(dp) > 0) return _check(p, _send_request(p)), SUCCESS;
  // With nothing left to fetch and the size known, the dispatcher is asked for ranges. With the
  // size unknown the whole file is requested instead, so that the response can tell it.
  if (http_pipe_get_file_size(p) != 0) {
    pi_notify_dispatch_data_finish(dp);
    return SUCCESS;
  }
  RANGE all{0, kAllUnits};
  http_pipe_change_ranges(dp, &all);
  return SUCCESS;
}

int32 _connect(HTTP_DATA_PIPE *p) {
  const URL_OBJECT *url = http_pipe_get_url_object(p);
  SOCKET sock = INVALID_SOCKET;
  int32 ret = _is_job(p) ? socket_proxy_create_browser(&sock, SOCKET_KIND_TCP)
                         : socket_proxy_create(&sock, SOCKET_KIND_TCP);
  if (ret != SUCCESS) return ret;
  // Stored before connecting, so that a connect that fails to start leaves the socket where
  // http_pipe_close finds it. The state is set first too, since the callback ignores any other.
  p->_socket = sock;
  p->_data_pipe._pipe_state = PIPE_CONNECTING;
  p->_state = HTTP_PIPE_STATE_CONNECTING;
  return socket_proxy_connect_by_domain(sock, url->host, uint16(url->port), _handle_connect, p);
}

int32 _reconnect(HTTP_DATA_PIPE *p) {
  // A live connection is closed first, and _close_connection connects again by itself when ranges
  // remain or a reconnect is due. Without a connection, one of those two must hold, or there would
  // be nothing to connect for.
  if (p->_connected) return _close_connection(p);
  if (_failed(p) || (dp_get_uncomplete_ranges_list_size(_dp(p)) == 0 && !p->_reconnect_due)) {
    return HTTP_ERR_PROTOCOL;
  }
  return _connect(p);
}

// Closes the socket, or parks the pipe in CLOSING while operations are still out on it. The
// callback of such an operation calls here again, until the socket reports itself closed. After
// that a closing pipe is destroyed, and a pipe with work left connects anew.
int32 _close_connection(HTTP_DATA_PIPE *p) {
  const bool deferred = p->_state == HTTP_PIPE_STATE_CLOSING;
  if (p->_socket != INVALID_SOCKET) {
    BOOL closed = FALSE;
    int32 ret = socket_proxy_close_when_idle(p->_socket, DEVICE_SOCKET_TCP, &closed);
    if (ret != SUCCESS) {
      // A socket that will not close must not hold up the destroy, which reports the end of the
      // close begun in http_pipe_close.
      if (p->_closing) return _destroy(p), SUCCESS;
      return _failure_exit(p, ret);
    }
    if (!closed) {
      p->_state = HTTP_PIPE_STATE_CLOSING;
      return SUCCESS;
    }
  }
  p->_socket = INVALID_SOCKET;
  p->_connected = FALSE;
  p->_data_pipe._connect_time = 0;
  // The pipe is freed here, so nothing after this may read p.
  if (p->_closing) return _destroy(p), SUCCESS;
  if (_failed(p)) return SUCCESS;
  p->_state = HTTP_PIPE_STATE_IDLE;
  p->_data_pipe._pipe_state = PIPE_IDLE;
  if (dp_get_uncomplete_ranges_list_size(_dp(p)) > 0 || p->_reconnect_due || p->_retry_other_encoding) {
    return _check(p, _connect(p));
  }
  // A close that waited for cancelled operations ends outside the step that began it.
  if (deferred && !p->_wait_buffer && !p->_wait_file_size) pi_notify_dispatch_data_finish(_dp(p));
  return SUCCESS;
}

// ---- request ----

// The path this request goes out with: the next encoding variant when one is due, else the
// working one. A variant that would break the request line counts as a failed conversion.
int32 _request_path(HTTP_DATA_PIPE *p, char *path, uint32 size) {
  const URL_OBJECT *url = http_pipe_get_url_object(p);
  const int32 len = int32(sd_strlen(url->path));
  if (http_path_has_line_break(url->path, uint32(len))) return HTTP_ERR_BAD_URL;
  if (p->_retry_other_encoding) {
    p->_retry_other_encoding = FALSE;
    for (;;) {
      if (url_convert_format(url->path, len, path, int32(size), &p->_url_step) != 0) {
        // With no variant left, a download already past the first unit gives up. One at the start
        // marks the variants as used up and sends the path as it stands.
        if (p->_data_pipe._download_range._index > 0) return HTTP_ERR_BAD_URL;
        p->_url_step = URL_STEP_NONE;
        break;
      }
      if (!http_path_has_line_break(path, uint32(sd_strlen(path)))) return SUCCESS;
    }
  } else if (!p->_redirected && url->working_step != 0 && url->working_step != URL_STEP_NONE) {
    // An earlier response proved this encoding step. It is skipped after a redirect, because the
    // step was learned from the resource's own path and not from the target's.
    if (url_convert_format_to_step(url->path, len, path, int32(size), url->working_step) == 0 &&
        !http_path_has_line_break(path, uint32(sd_strlen(path)))) {
      return SUCCESS;
    }
  }
  if (uint32(len) >= size) return HTTP_ERR_PATH_TOO_LONG;
  sd_memcpy(path, url->path, uint32(len) + 1);
  return SUCCESS;
}

int32 _handle_send(int32 errcode, uint32, const char *, uint32, void *user);

int32 _send_request(HTTP_DATA_PIPE *p) {
  char path[HTTP_MAX_REQUEST_PATH + 1];
  SD_CHECK(_request_path(p, path, sizeof(path)));
  if (sd_strlen(path) >= HTTP_MAX_REQUEST_PATH) return HTTP_ERR_PATH_TOO_LONG;
  uint64 start = 0;
  uint64 end = 0;
  // Also sets the expected length, the requested end and the download range, so it has to run anew
  // for each request.
  SD_CHECK(http_pipe_get_request_range(p, &start, &end));
  // A request for the whole file passes HTTP_NO_RANGE instead of a start of 0, except after the
  // encoding variants have run out.
  if (start == 0 && end == kOpen && p->_url_step != URL_STEP_NONE) start = HTTP_NO_RANGE;
  const URL_OBJECT *url = http_pipe_get_url_object(p);
  HTTP_RESOURCE *res = p->_res;
  const char *post = nullptr;
  uint32 post_len = 0;
  if (_is_job(p) && p->_is_post) SD_CHECK(mini_http_first_post_part(_dp(p), &post, &post_len));
  uint32 len = 0;
  SD_CHECK(http_create_request(&p->_request, &p->_request_size, path, http_resource_get_ref_url(res), url->host,
                               uint32(url->port), url->user_name, url->password,
                               http_resource_get_cookies_for_host(res, url->host), start, end,
                               _is_job(p), p->_is_post, post, post_len, &len, res->_accept_gzip, res->_send_gzip,
                               res->_post_content_len));
  p->_request_len = len;
  // Set before the send, because _handle_send ignores a completion that finds the pipe in any
  // state but REQUESTING or CLOSING.
  p->_state = HTTP_PIPE_STATE_REQUESTING;
  p->_data_pipe._last_data_time = int32(_now());
  return _is_job(p) ? socket_proxy_send_browser(p->_socket, p->_request, len, _handle_send, p)
                    : socket_proxy_send(p->_socket, p->_request, len, _handle_send, p);
}

int32 _handle_uncomplete_recv(int32 errcode, uint32, char *, uint32 got, void *user);
int32 _handle_recv(int32 errcode, uint32, char *, uint32 got, void *user);
int32 _head_timeout(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid);

// Each receive's time-out starts again with every byte, so a head sent a byte at a time would hold
// the pipe for as long as the server likes: the whole head has its own limit from the request's
// end. A timer still running from an earlier head finds the new deadline and waits on.
int32 _watch_head(HTTP_DATA_PIPE *p) {
  p->_head_due = TRUE;
  p->_head_deadline = _now() + HTTP_HEAD_TIME_LIMIT_MS;
  if (p->_head_timer) return SUCCESS;
  return _start_one_shot(_head_timeout, HTTP_HEAD_TIME_LIMIT_MS, p, &p->_head_timer);
}

int32 _head_timeout(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  HTTP_DATA_PIPE *p = static_cast<HTTP_DATA_PIPE *>(info->_user_data);
  if (msgid != p->_head_timer) return SUCCESS;
  if (_timer_dropped(p, errcode, &p->_head_timer)) return SUCCESS;
  p->_head_timer = 0;
  if (!p->_head_due || _failed(p)) return SUCCESS;
  // The signed difference survives the clock's wrap: a deadline of 5 seen at 4294967290 leaves 11
  // ms.
  const int32 left = int32(p->_head_deadline - _now());
  if (left > 0) return _check(p, _start_one_shot(_head_timeout, uint32(left), p, &p->_head_timer)), SUCCESS;
  p->_head_due = FALSE;
  // The state is checked again because the pipe may have moved on, for instance to a new
  // connection, while this timer ran.
  if (p->_state == HTTP_PIPE_STATE_READING && !p->_header_parsed) _failure_exit(p, MSG_TIMEOUT);
  return SUCCESS;
}

// oneshot takes whatever has arrived, up to len, and serves where the amount to come is not known;
// the other form completes with the full len. Each form has its own callback, because _after_read
// judges a closed connection by which of them was used.
int32 _recv(HTTP_DATA_PIPE *p, char *into, uint32 len, bool oneshot) {
  if (oneshot) {
    return _is_job(p) ? socket_proxy_uncomplete_recv_browser(p->_socket, into, len, _handle_uncomplete_recv, p)
                      : socket_proxy_uncomplete_recv(p->_socket, into, len, _handle_uncomplete_recv, p);
  }
  return _is_job(p) ? socket_proxy_recv_browser(p->_socket, into, len, _handle_recv, p)
                    : socket_proxy_recv(p->_socket, into, len, _handle_recv, p);
}

int32 _handle_send(int32 errcode, uint32, const char *, uint32 sent, void *user) {
  HTTP_DATA_PIPE *p = static_cast<HTTP_DATA_PIPE *>(user);
  if (p->_state == HTTP_PIPE_STATE_CLOSING) {
    // A cancelled POST still reports how much went out before the connection is closed.
    if (_is_job(p) && p->_is_post && errcode == MSG_CANCELLED) {
      const char *next = nullptr;
      uint32 len = 0;
      mini_http_post_sent(_dp(p), sent, &next, &len);
    }
    return _close_connection(p), SUCCESS;
  }
  if (p->_state != HTTP_PIPE_STATE_REQUESTING || _closing_meanwhile(p)) return SUCCESS;
  if (errcode != SUCCESS) return _failure_exit(p, errcode), SUCCESS;
  // A POST body goes out in parts. Each completed send asks for the next one, and the state stays
  // REQUESTING until a part of length 0 says that the body is done.
  if (_is_job(p) && p->_is_post) {
    const char *next = nullptr;
    uint32 len = 0;
    int32 ret = mini_http_post_sent(_dp(p), sent, &next, &len);
    if (ret == SUCCESS && len) ret = socket_proxy_send_browser(p->_socket, next, len, _handle_send, p);
    if (ret != SUCCESS) return _failure_exit(p, ret), SUCCESS;
    if (len) return SUCCESS;
  }
  p->_state = HTTP_PIPE_STATE_READING;
  // The previous response is dropped only now, when the whole request is out. The fresh header
  // buffer is zeroed, and the first receive into it stops at HTTP_MAX_HEADER_LINE.
  http_reset_respn_header(&p->_header);
  _reset_respn_data(p);
  p->_header_parsed = FALSE;
  int32 ret = http_get_1024_buffer(&p->_header._header_buffer);
  if (ret != SUCCESS) return _failure_exit(p, ret), SUCCESS;
  sd_memset(p->_header._header_buffer, 0, HTTP_HEADER_BUFFER_SIZE);
  p->_header._header_buffer_size = HTTP_HEADER_BUFFER_SIZE;
  ret = _watch_head(p);
  if (ret == SUCCESS) ret = _recv(p, p->_header._header_buffer, HTTP_MAX_HEADER_LINE, true);
  _check(p, ret);
  return SUCCESS;
}

// ---- ranges ----

uint32 _ranges_per_request(void) { return g_hp.ranges_per_request ? g_hp.ranges_per_request : 1; }

// A server that ignores Range can be read only from the start, so the head range is stretched back
// to it: units 5 to 7 become units 0 to 7. An open range stays open, and one that starts at 0 is
// left alone.
void _correct_head_for_no_range_support(HTTP_DATA_PIPE *p) {
  RANGE head{};
  if (dp_get_uncomplete_ranges_head_range(_dp(p), &head) != SUCCESS) return;
  if (head._index == 0 || head._num == 0) return;
  RANGE whole{0, head._num == kAllUnits ? kAllUnits : head._index + head._num};
  dp_clear_uncomplete_ranges_list(_dp(p));
  dp_add_uncomplete_ranges(_dp(p), &whole);
}

// ---- body ----

int32 _buffer_wait_timeout(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid);
void _buffer_freed(DATA_PIPE *pipe);

// 0 with a buffer, 0 while waiting for one (the wait flag set), else an error.
int32 _get_buffer(HTTP_DATA_PIPE *p) {
  HTTP_DATA_BUFFER *d = &p->_respn._data;
  if (d->_buffer) return SUCCESS;
  uint64 want = _range_bytes(p->_data_pipe._download_range, http_pipe_get_file_size(p));
  // The request to the pool is bounded: an open range asks for one unit, a counted one for its own
  // number of units. What is left of the response then lowers it further.
  if (want == kOpen || want > uint64(kUnit) * _ranges_per_request()) {
    want = uint64(kUnit) * (p->_data_pipe._download_range._num == kAllUnits ? 1 : p->_data_pipe._download_range._num);
  }
  const uint64 left = p->_respn._expected_len - p->_respn._received_len;
  if (p->_respn._expected_len != kOpen && left < want) want = left;
  // A response with nothing left still gets a one-byte request, so the pool is not asked for zero
  // bytes.
  if (want == 0) want = 1;
  uint32 len = uint32(want);
  char *buffer = nullptr;
  if (pi_get_data_buffer(_dp(p), &buffer, &len) != SUCCESS || !buffer) {
    p->_wait_buffer = TRUE;
    pipe_set_err_get_buffer(_dp(p), TRUE);
    dp_wait_for_free_buffer(_dp(p), _buffer_freed);
    // A wait that began before an early retry keeps its timer.
    if (p->_buffer_timer != 0) return SUCCESS;
    uint32 speed = 0;
    calculate_speed(&p->_speed_calculator, &speed);
    // The faster the pipe, the sooner it asks again, as waiting costs it more: at 60000 the wait
    // is 100 ms, below 20000 it is 300 ms.
    const uint32 ms = speed > 100000 ? 50 : speed > 50000 ? 100 : speed > 20000 ? 200 : 300;
    return _start_one_shot(_buffer_wait_timeout, ms, p, &p->_buffer_timer);
  }
  pipe_set_err_get_buffer(_dp(p), FALSE);
  d->_buffer = buffer;
  d->_buffer_size = len;
  d->_data_len = 0;
  // The pool may lend more than was asked. Capacity keeps to the bytes wanted, so the buffer
  // counts as full where the range or the response ends.
  p->_buffer_capacity = uint32(want) < len ? uint32(want) : len;
  // A job's caller fills whole buffers of its own size.
  if (_is_job(p)) {
    p->_buffer_capacity = len;
    if (p->_respn._expected_len != kOpen && left < len) p->_buffer_capacity = uint32(left);
  }
  return SUCCESS;
}

int32 _retry_buffer(HTTP_DATA_PIPE *p) {
  if (p->_state != HTTP_PIPE_STATE_READING || !p->_wait_buffer) return SUCCESS;
  // Cleared before asking, because _get_buffer sets it again when the pool is still empty. With a
  // buffer in hand, bytes that waited are parsed first and only then is the next receive started.
  p->_wait_buffer = FALSE;
  int32 ret = _get_buffer(p);
  if (ret == SUCCESS && !p->_wait_buffer) ret = _parse_body(p);
  if (_check(p, ret) == SUCCESS && !p->_wait_buffer) _check(p, _do_next(p));
  return SUCCESS;
}

// The wait's own timer and the one a freed buffer starts both end in the same retry.
int32 _buffer_retry_due(HTTP_DATA_PIPE *p, int32 errcode, uint32 msgid, uint32 *id) {
  if (msgid != *id) return SUCCESS;
  if (_timer_dropped(p, errcode, id)) return SUCCESS;
  *id = 0;
  return _retry_buffer(p);
}

int32 _buffer_wait_timeout(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  HTTP_DATA_PIPE *p = static_cast<HTTP_DATA_PIPE *>(info->_user_data);
  return _buffer_retry_due(p, errcode, msgid, &p->_buffer_timer);
}

int32 _buffer_free_due(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  HTTP_DATA_PIPE *p = static_cast<HTTP_DATA_PIPE *>(info->_user_data);
  return _buffer_retry_due(p, errcode, msgid, &p->_free_timer);
}

// A buffer went back to the pool: the retry runs from the loop, outside the free.
void _buffer_freed(DATA_PIPE *pipe) {
  HTTP_DATA_PIPE *p = _hp(pipe);
  // One early retry is enough, so a second freed buffer does not start another timer.
  if (p->_closing || !p->_wait_buffer || p->_free_timer != 0) return;
  // Should the timer not start, the wait's own timer still retries.
  _start_one_shot(_buffer_free_due, 0, p, &p->_free_timer);
}

bool _has_html_marker(const char *bytes, uint32 len) {
  std::string_view text(bytes, len < kHtmlProbe ? len : kHtmlProbe);
  return text.find("<!DOCTYPE HTML") != text.npos || text.find("<!DOCTYPE html") != text.npos ||
         text.find("<html>\r\n<head>\r\n") != text.npos;
}

// The task's own file type decides when it is 1 or 2. Otherwise a binary mark from the header, the
// resource's URL or the redirect target is enough.
BOOL _is_binary_expected(HTTP_DATA_PIPE *p) {
  const int32 type = pi_get_file_type(_dp(p));
  if (type == 1) return TRUE;
  if (type == 2) return FALSE;
  if (p->_header._is_binary_file) return TRUE;
  if (p->_res->_url.binary_suffix) return TRUE;
  return p->_redirected && p->_res->_redirect_url && p->_res->_redirect_url->binary_suffix ? TRUE : FALSE;
}

// True when the body itself showed its end: the last chunk, or the end of a stream that came
// without Content-Length. A body cut short of its Content-Length does not count.
bool _body_self_ended(const HTTP_DATA_PIPE *p) {
  if (p->_respn._chunk) return p->_respn._chunk->_state == HTTP_CHUNK_LAST_SEEN;
  return p->_end_of_stream && !p->_header._has_content_length;
}

int32 _set_can_download_ranges(HTTP_DATA_PIPE *p, uint64 size) {
  DATA_PIPE *dp = _dp(p);
  dp_clear_can_download_ranges_list(dp);
  RANGE all{0, compute_unit_num(size)};
  dp_add_can_download_ranges(dp, &all);
  const uint64 start = uint64(p->_respn._head_range._index) * kUnit;
  // The response cannot bring more than the file holds past its start: for a 40000-byte file and a
  // request from unit 1, at most 23616 bytes.
  if (p->_respn._expected_len == kOpen || start + p->_respn._expected_len > size) {
    p->_respn._expected_len = size > start ? size - start : 0;
  }
  return SUCCESS;
}

int32 _size_wait_timeout(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid);

// Tells the task the size a response taught; the task may refuse it until its server hub answered.
int32 _report_size(HTTP_DATA_PIPE *p, uint64 size) {
  int32 ret = pi_set_file_size(_dp(p), size);
  if (ret == HTTP_SIZE_REFUSED) {
    // While this flag is set, _do_next starts no receive, and the size is offered again in a
    // second. Any other refusal means that the content is not the task's file.
    p->_wait_file_size = TRUE;
    return _start_one_shot(_size_wait_timeout, 1000, p, &p->_size_timer);
  }
  if (ret != SUCCESS) return HTTP_ERR_WRONG_CONTENT;
  return SUCCESS;
}

int32 _size_wait_timeout(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  HTTP_DATA_PIPE *p = static_cast<HTTP_DATA_PIPE *>(info->_user_data);
  if (msgid != p->_size_timer) return SUCCESS;
  if (_timer_dropped(p, errcode, &p->_size_timer)) return SUCCESS;
  p->_size_timer = 0;
  if (p->_state != HTTP_PIPE_STATE_READING && p->_state != HTTP_PIPE_STATE_RANGES_DONE) {
    _failure_exit(p, HTTP_ERR_SIZE_WAIT_STATE);
    return SUCCESS;
  }
  // Cleared before the size is offered again, since _report_size sets it anew on another refusal.
  p->_wait_file_size = FALSE;
  const uint64 size = p->_res->_file_size;
  int32 ret = _report_size(p, size);
  if (ret != SUCCESS) return _failure_exit(p, ret), SUCCESS;
  if (p->_wait_file_size) return SUCCESS;
  // http_pipe_set_file_size left this out while the size was waiting. Body bytes that came with
  // the header are parsed after it, against the corrected length.
  _set_can_download_ranges(p, size);
  if (p->_state == HTTP_PIPE_STATE_READING) ret = _parse_body(p);
  if (_check(p, ret) == SUCCESS) _check(p, _do_next(p));
  return SUCCESS;
}

// Books the finished download range and chooses the next step; pos is the file offset the response
// has reached. Either the body ended by itself and pos is the file's size, or the next wanted
// range decides between reading on, a new request, a new connection and being done.
int32 _update_down_range(HTTP_DATA_PIPE *p, uint64 pos) {
  DATA_PIPE *dp = _dp(p);
  RANGE done = dp->_download_range;
  dp_delete_uncomplete_ranges(dp, &done);
  dp_clear_download_range(dp);
  if (_body_self_ended(p) && p->_respn._received_len == p->_respn._expected_len) {
    // Tells http_pipe_set_file_size that the size was learned by counting the data, so that it
    // informs the task of that too.
    p->_size_from_data = TRUE;
    dp_clear_uncomplete_ranges_list(dp);
    p->_state = HTTP_PIPE_STATE_RANGES_DONE;
    SD_CHECK(http_pipe_set_file_size(p, pos));
  } else {
    RANGE head{};
    if (dp_get_uncomplete_ranges_head_range(dp, &head) == SUCCESS && head._num) {
      const uint64 size = http_pipe_get_file_size(p);
      const uint64 head_start = uint64(head._index) * kUnit;
      if (size && head_start >= size) {
        // The rest of an open whole-file range lies past the end.
        dp_clear_uncomplete_ranges_list(dp);
        head._num = 0;
      }
    }
    if (head._num && !p->_res->_is_support_range && p->_requested_end == kOpen && pos % kUnit == 0 &&
        uint64(head._index) * kUnit > pos) {
      // The server ignores Range: reading on is the only way ahead without reading the start again.
      const uint32 at = uint32(pos / kUnit);
      // With pos at 32768 and the next wanted range at unit 5, the head becomes unit 2 to the open
      // end, and the response simply goes on.
      head = RANGE{at, kAllUnits - at};
      dp_clear_uncomplete_ranges_list(dp);
      SD_CHECK(dp_add_uncomplete_ranges(dp, &head));
    }
    if (head._num) {
      const uint64 size = http_pipe_get_file_size(p);
      const uint64 head_start = uint64(head._index) * kUnit;
      RANGE next{head._index, head._num < _ranges_per_request() ? head._num : _ranges_per_request()};
      const uint64 next_bytes = _range_bytes(next, size);
      const uint64 next_end = next_bytes == kOpen ? kOpen : head_start + next_bytes;
      // The response can serve the next range only if that range starts exactly at pos and ends
      // within what was requested.
      if (head_start == pos && (p->_requested_end == kOpen || next_end <= p->_requested_end)) {
        dp_set_download_range(dp, &next);
        const uint64 req_start = uint64(p->_respn._head_range._index) * kUnit;
        // Ranges may have been added since the request. If 16384 bytes from unit 0 were expected
        // and unit 1 comes next, the expected length grows to 32768.
        if (p->_respn._expected_len != kOpen && next_end != kOpen && next_end - req_start > p->_respn._expected_len) {
          p->_respn._expected_len = next_end - req_start;
        }
        return SUCCESS;  // same response goes on
      }
      // Either unread bytes of this response remain, which would be taken for the next answer, or
      // the next range lies behind pos. Both need a new connection.
      if (pos < p->_requested_end || head_start < pos) {
        if (!p->_res->_is_support_range) _correct_head_for_no_range_support(p);
        p->_state = HTTP_PIPE_STATE_RECONNECT;
      } else if (!p->_res->_is_support_range) {
        return HTTP_ERR_NO_RANGE_SUPPORT;
      } else {
        p->_state = HTTP_PIPE_STATE_NEXT_REQUEST;
      }
    } else {
      p->_state = HTTP_PIPE_STATE_RANGES_DONE;
    }
  }
  if (p->_state == HTTP_PIPE_STATE_RANGES_DONE && p->_connected) {
    const uint64 size = http_pipe_get_file_size(p);
    const bool more = p->_requested_end != kOpen ? pos < p->_requested_end
                                                 : (size ? pos < size : !_body_self_ended(p));
    if (more || !p->_res->_is_keep_alive || p->_end_of_stream) {
      // Without this _close_connection would connect again, though no range is left to fetch.
      p->_reconnect_due = FALSE;
      return _close_connection(p);
    }
  }
  return SUCCESS;
}

int32 _down_range_success(HTTP_DATA_PIPE *p) {
  HTTP_DATA_BUFFER *d = &p->_respn._data;
  if (!d->_buffer) return HTTP_ERR_NO_BUFFER;
  DATA_PIPE *dp = _dp(p);
  RANGE range = dp->_download_range;
  // The end has shown the true length. Setting it makes the comparisons here and in
  // _update_down_range treat the response as complete.
  if (_body_self_ended(p)) p->_respn._expected_len = p->_respn._received_len;
  if (_body_self_ended(p) || p->_respn._received_len == p->_respn._expected_len) {
    const uint32 units = compute_unit_num(d->_data_len);
    // The last piece may be shorter than its range, and units that hold no data must not be
    // reported as received.
    if (units < range._num) range._num = units;
    dp->_download_range = range;
  }
  if (_is_job(p) && d->_data_len) {
    range._num = compute_unit_num(d->_data_len);
    dp->_download_range = range;
  }
  if (range._index == 0 && d->_data_len < kUnit && p->_res->_is_origin && !_is_job(p) &&
      !pt_is_shub_ok(dp_get_task_ptr(dp))) {
    // Until the server hub answered, a short first unit may be a page in place of the file.
    _clear_response(p, false);
    p->_state = HTTP_PIPE_STATE_RECONNECT;
    return SUCCESS;
  }
  // An end of stream can arrive before the first byte of a new buffer; the empty buffer goes back
  // to the pool instead of to the task.
  if (d->_data_len == 0) {
    pi_free_data_buffer(dp, &d->_buffer, d->_buffer_size);
    d->_buffer = nullptr;
  } else {
    SD_CHECK(pi_put_data(dp, &range, &d->_buffer, d->_data_len, d->_buffer_size, dp->_res));
  }
  // Computed before _data_len is cleared below: unit 2 with 5000 bytes gives 37768.
  const uint64 pos = uint64(range._index) * kUnit + d->_data_len;
  d->_buffer = nullptr;
  d->_data_len = 0;
  d->_buffer_size = 0;
  p->_buffer_capacity = 0;
  return _update_down_range(p, pos);
}

// The body reached a natural end with no data buffer held (the last chunk after a full buffer).
int32 _body_ended_without_buffer(HTTP_DATA_PIPE *p) {
  if (_body_self_ended(p)) p->_respn._expected_len = p->_respn._received_len;
  RANGE range = p->_data_pipe._download_range;
  // Nothing of the current range arrived, so the position is its start. If unit 0 filled a buffer
  // and only the last chunk followed, that is 16384, the file's size.
  return _update_down_range(p, uint64(range._index) * kUnit);
}

int32 _parse_file_content(HTTP_DATA_PIPE *p) {
  HTTP_DATA_BUFFER *d = &p->_respn._data;
  // Looked at once for each response, on its first bytes: an error page sent with status 200 is
  // caught before any of it reaches the task.
  if (!p->_html_checked && d->_data_len) {
    p->_html_checked = TRUE;
    if (!p->_header._is_binary_file && _is_binary_expected(p) && _has_html_marker(d->_buffer, d->_data_len)) {
      return HTTP_ERR_WRONG_CONTENT;
    }
  }
  const bool full = d->_data_len >= p->_buffer_capacity;
  if (p->_respn._chunk) {
    // A chunked body has no length of its own to compare with, so it is handed on when the buffer
    // is full, the last chunk was seen or the stream ended.
    if (full || p->_respn._chunk->_state == HTTP_CHUNK_LAST_SEEN || p->_end_of_stream) return _down_range_success(p);
    return SUCCESS;
  }
  if (full || p->_respn._received_len == p->_respn._expected_len ||
      (p->_end_of_stream && !p->_header._has_content_length)) {
    return _down_range_success(p);
  }
  return SUCCESS;
}

HTTP_CHUNK_SINK _sink(HTTP_DATA_PIPE *p) {
  HTTP_DATA_BUFFER *d = &p->_respn._data;
  // The last value is what the response may still bring. The sink carries copies of these lengths,
  // so _take_sink has to write the new fill level back.
  HTTP_CHUNK_SINK sink{d->_buffer, p->_buffer_capacity, d->_data_len,
                       p->_respn._expected_len == kOpen ? kOpen : p->_respn._expected_len - p->_respn._received_len};
  return sink;
}

void _take_sink(HTTP_DATA_PIPE *p, const HTTP_CHUNK_SINK &sink) {
  HTTP_DATA_BUFFER *d = &p->_respn._data;
  if (!d->_buffer) return;
  // Only the growth counts as received, since the buffer may have held bytes before the sink was
  // filled.
  p->_respn._received_len += sink._data_len - d->_data_len;
  d->_data_len = sink._data_len;
}

// Bytes that came with the header go into the buffer, then the buffer is judged.
int32 _parse_body(HTTP_DATA_PIPE *p) {
  HTTP_DATA_BUFFER *d = &p->_respn._data;
  HTTP_CHUNKED *chunk = p->_respn._chunk;
  const bool need_buffer = p->_temp_len > 0 || (chunk && chunk->_overflow_len > 0);
  if (need_buffer && !d->_buffer) {
    SD_CHECK(_get_buffer(p));
    // The waiting bytes stay where they are, and _retry_buffer comes back here once there is a
    // buffer.
    if (p->_wait_buffer) return SUCCESS;
  }
  if (chunk) {
    HTTP_CHUNK_SINK sink = _sink(p);
    // Overflow was left by an earlier parse, so it precedes the temp bytes in the file and must be
    // stored first.
    if (chunk->_overflow_len) SD_CHECK(http_pipe_store_chunked_temp_data_buffer(chunk, &sink));
    if (p->_temp_len) {
      SD_CHECK(http_pipe_parse_chunked_header(chunk, d->_temp_buffer, p->_temp_len, &sink));
      p->_temp_len = 0;
    }
    _take_sink(p, sink);
    if (!d->_buffer) {
      if (chunk->_state == HTTP_CHUNK_LAST_SEEN) return _body_ended_without_buffer(p);
      return SUCCESS;
    }
  } else if (p->_temp_len) {
    // Checked before the copy, which would otherwise run past the buffer or take in bytes that do
    // not belong to this response.
    if (p->_temp_len > p->_buffer_capacity - d->_data_len ||
        (p->_respn._expected_len != kOpen && p->_temp_len > p->_respn._expected_len - p->_respn._received_len)) {
      return HTTP_ERR_DATA_BEYOND;
    }
    sd_memcpy(d->_buffer + d->_data_len, d->_temp_buffer, p->_temp_len);
    d->_data_len += p->_temp_len;
    p->_respn._received_len += p->_temp_len;
    p->_temp_len = 0;
  }
  if (!d->_buffer) {
    if (!chunk && p->_end_of_stream && !p->_header._has_content_length) return _body_ended_without_buffer(p);
    return SUCCESS;
  }
  return _parse_file_content(p);
}

// The smallest of the receive block, the buffer's room, the rest of the response and the rest of
// the chunk. With 16384 free, 10000 left and 4000 in the chunk it gives 4000. It returns 0 when
// one of them is used up.
uint32 _receive_len(HTTP_DATA_PIPE *p) {
  uint64 len = sl_get_p2s_recv_block_size();
  const HTTP_DATA_BUFFER *d = &p->_respn._data;
  const uint64 room = p->_buffer_capacity - d->_data_len;
  if (room < len) len = room;
  if (p->_respn._expected_len != kOpen) {
    const uint64 left = p->_respn._expected_len - p->_respn._received_len;
    if (left < len) len = left;
  }
  const HTTP_CHUNKED *chunk = p->_respn._chunk;
  if (chunk) {
    const uint64 rest = chunk->_chunk_size - chunk->_chunk_done;
    if (rest < len) len = rest;
  }
  return uint32(len);
}

// A body of known length is taken from the socket as far as it is ready, up to one receive block,
// and handed on in the very pieces a receive into the data buffer would have given: each piece of
// `len` bytes completes in a callback of its own, so ranges, counters and callbacks stay as they
// were while the thread crossings fall to one pair per batch.
int32 _read_done(HTTP_DATA_PIPE *p, int32 errcode, uint32 got, bool oneshot);
int32 _handle_ahead_recv(int32 errcode, uint32, char *, uint32 got, void *user);
int32 _ahead_piece_due(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid);

// Moves waiting bytes into the buffer; true once the piece of `len` bytes is whole.
bool _fill_piece(HTTP_DATA_PIPE *p, uint32 len) {
  HTTP_DATA_BUFFER *d = &p->_respn._data;
  uint32 n = p->_ahead_len - p->_ahead_pos;
  if (n > len - p->_ahead_part) n = len - p->_ahead_part;
  // The bytes land behind _data_len and are counted in _ahead_part only; _body_bytes adds them to
  // the data length once the piece is whole.
  sd_memcpy(d->_buffer + d->_data_len + p->_ahead_part, p->_ahead + p->_ahead_pos, n);
  p->_ahead_pos += n;
  p->_ahead_part += n;
  return p->_ahead_part == len;
}

int32 _read_ahead(HTTP_DATA_PIPE *p, uint32 len) {
  // A piece that is already whole still completes from the loop, through a timer of 0 ms, instead
  // of calling back from inside the read.
  if (_fill_piece(p, len)) return _start_one_shot(_ahead_piece_due, 0, p, &p->_ahead_timer);
  uint64 want = sl_get_p2s_recv_block_size();
  if (want > kAhead) want = kAhead;
  // Bytes of the unfinished piece are not in _received_len yet. Leaving them out of this sum would
  // ask the socket for more than the response holds.
  const uint64 left = p->_respn._expected_len - p->_respn._received_len - p->_ahead_part;
  if (left < want) want = left;
  // The piece is not whole, so _fill_piece has used up everything that waited and the store can be
  // filled from its start.
  p->_ahead_pos = p->_ahead_len = 0;
  return socket_proxy_recv_ready(p->_socket, p->_ahead, uint32(want), _handle_ahead_recv, p);
}

int32 _handle_ahead_recv(int32 errcode, uint32, char *, uint32 got, void *user) {
  HTTP_DATA_PIPE *p = static_cast<HTTP_DATA_PIPE *>(user);
  if (_closing_meanwhile(p)) return SUCCESS;
  if (p->_state != HTTP_PIPE_STATE_READING || errcode != SUCCESS || got == 0) {
    // What came short of a whole piece is dropped, as a full receive that fails reports nothing.
    p->_ahead_part = 0;
    return _read_done(p, errcode, 0, false);
  }
  p->_ahead_pos = 0;
  p->_ahead_len = got;
  const uint32 len = _receive_len(p);
  // Too little came for a whole piece, so the rest is asked for and the part stays in the buffer.
  if (!_fill_piece(p, len)) return _check(p, _read_ahead(p, len)), SUCCESS;
  p->_ahead_part = 0;
  return _read_done(p, SUCCESS, len, false);
}

int32 _ahead_piece_due(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  HTTP_DATA_PIPE *p = static_cast<HTTP_DATA_PIPE *>(info->_user_data);
  if (msgid != p->_ahead_timer) return SUCCESS;
  if (_timer_dropped(p, errcode, &p->_ahead_timer)) return SUCCESS;
  p->_ahead_timer = 0;
  const uint32 len = p->_ahead_part;
  // A response reset since the timer started has set _ahead_part to 0, and then there is no piece
  // to report.
  if (p->_state != HTTP_PIPE_STATE_READING || len == 0) return SUCCESS;
  p->_ahead_part = 0;
  return _read_done(p, SUCCESS, len, false);
}

int32 _continue_reading(HTTP_DATA_PIPE *p) {
  HTTP_RESPN_HEADER *h = &p->_header;
  if (!p->_header_parsed) {
    http_header_discard_excrescent(h);
    // The buffer is full and the header has not ended, so there is no room left to receive more of
    // it.
    if (h->_header_buffer_end_pos >= HTTP_MAX_HEADER_LINE) return HTTP_ERR_PROTOCOL;
    return _recv(p, h->_header_buffer + h->_header_buffer_end_pos, HTTP_MAX_HEADER_LINE - h->_header_buffer_end_pos,
                 true);
  }
  if (p->_wait_buffer) return SUCCESS;
  HTTP_DATA_BUFFER *d = &p->_respn._data;
  HTTP_CHUNKED *chunk = p->_respn._chunk;
  if (chunk) {
    if (chunk->_state == HTTP_CHUNK_LAST_SEEN) return SUCCESS;
    // Chunk data goes straight into a data buffer, while a size line goes into the temp buffer;
    // only the first needs a buffer here.
    if (!d->_buffer && (chunk->_state == HTTP_CHUNK_IN_DATA || chunk->_overflow_len)) {
      SD_CHECK(_get_buffer(p));
      if (p->_wait_buffer) return SUCCESS;
    }
    if (chunk->_overflow_len) {
      HTTP_CHUNK_SINK sink = _sink(p);
      SD_CHECK(http_pipe_store_chunked_temp_data_buffer(chunk, &sink));
      _take_sink(p, sink);
      if (d->_data_len >= p->_buffer_capacity) return _down_range_success(p);
    }
    if (chunk->_state == HTTP_CHUNK_IN_DATA) return _recv(p, d->_buffer + d->_data_len, _receive_len(p), false);
    if (!d->_temp_buffer) SD_CHECK(http_get_1024_buffer(&d->_temp_buffer));
    // Size lines are read in small bites because what follows them is already body. A fresh line
    // asks for 8 bytes, one with 5 held for 6.
    const uint32 want = chunk->_line_len == 0 ? 8 : 11 - chunk->_line_len;
    return _recv(p, d->_temp_buffer, want, true);
  }
  if (!d->_buffer) {
    SD_CHECK(_get_buffer(p));
    if (p->_wait_buffer) return SUCCESS;
  }
  const uint32 len = _receive_len(p);
  if (len == 0) return _parse_file_content(p);
  // Reading ahead needs a known length, so as not to run past the response. If its store cannot be
  // allocated, the plain receive below does the work.
  if (h->_has_content_length && !_is_job(p) && p->_respn._expected_len != kOpen &&
      (p->_ahead || sd_malloc(kAhead, reinterpret_cast<void **>(&p->_ahead)) == SUCCESS)) {
    return _read_ahead(p, len);
  }
  // Without Content-Length the end shows only when the connection closes, so the receive must
  // accept any amount.
  return _recv(p, d->_buffer + d->_data_len, len, !h->_has_content_length);
}

// ---- status ----

bool _has_encoding_alternatives(const URL_OBJECT *url) {
  // Other encodings are worth trying only while no step has been fixed by an accepted response.
  return (url->dir_encode_mode || url->file_encode_mode) &&
         (url->working_step == 0 || url->working_step == URL_STEP_NONE);
}

void _clear_response(HTTP_DATA_PIPE *p, bool keep_header) {
  if (!keep_header) {
    http_reset_respn_header(&p->_header);
    p->_header_parsed = FALSE;
  }
  _reset_respn_data(p);
}

// Drops a redirect and goes back to the resource's own URL. It returns 1 when another encoding of
// the path is to be tried, with IDLE and _reconnect_due making _do_next open a new connection; 0
// means that none is left.
int32 _retry_own_url(HTTP_DATA_PIPE *p) {
  _clear_response(p, false);
  p->_redirected = FALSE;
  p->_redirect_count = 0;
  if (!_has_encoding_alternatives(&p->_res->_url) || p->_url_step == URL_STEP_NONE) return 0;
  p->_retry_other_encoding = TRUE;
  p->_reconnect_due = TRUE;
  p->_state = HTTP_PIPE_STATE_IDLE;
  return 1;
}

// The pipe cannot follow an FTP target; its task gets it as a server of its own.
int32 _redirect_to_ftp(HTTP_DATA_PIPE *p) {
  P2SP_TASK *task = _is_job(p) ? nullptr : dp_get_task_ptr(_dp(p));
  if (task == nullptr) return HTTP_ERR_FTP_REDIRECT;
  const HTTP_RESPN_HEADER *h = &p->_header;
  const char *ref = http_resource_get_ref_url(p->_res);
  // The target is read from the header buffer, so this must run before the response is cleared.
  const int32 ret = dt_add_server_resource(&task->_res_query_para, h->_header_buffer + h->_location_pos,
                                           h->_location_len, ref, ref ? uint32(sd_strlen(ref)) : 0,
                                           p->_res->_is_origin, 0);
  // Even when the task takes the target, the result is an error, because this pipe has to end.
  return ret != SUCCESS ? ret : int32(HTTP_ERR_FTP_REDIRECT);
}

uint64 _url_key(const URL_OBJECT *url) {
  char text[sizeof(url->host) + sizeof(url->path) + 32];
  const int n = std::snprintf(text, sizeof(text), "%u %s %d %s", url->type, url->host, url->port, url->path);
  return std::hash<std::string_view>{}(std::string_view(text, n > 0 ? size_t(n) : 0));
}

// A target already in the chain is a loop, and a chain past the limit may be one whose URLs
// never repeat: either would be asked again and again.
int32 _chain_redirect(HTTP_DATA_PIPE *p, const URL_OBJECT *target) {
  const uint64 key = _url_key(target);
  // Slot 0 holds the URL first asked, so the comparison includes it: after A led to B, a target of
  // A matches slot 0 and is a loop.
  for (uint32 i = 0; i <= p->_redirect_count; ++i) {
    if (p->_redirect_chain[i] == key) return HTTP_ERR_REDIRECT_LOOP;
  }
  // Checked before the count goes up, so the highest slot written is HTTP_MAX_REDIRECTS.
  if (p->_redirect_count >= HTTP_MAX_REDIRECTS) return HTTP_ERR_REDIRECT_LOOP;
  p->_redirect_chain[++p->_redirect_count] = key;
  return SUCCESS;
}

int32 _redirect(HTTP_DATA_PIPE *p) {
  HTTP_RESPN_HEADER *h = &p->_header;
  if (!h->_location_len) return HTTP_ERR_BAD_REDIRECT;
  const URL_OBJECT *answering = http_pipe_get_url_object(p);
  if (p->_redirect_count == 0) p->_redirect_chain[0] = _url_key(answering);
  char host[sizeof(answering->host)];
  // Copied first, because answering may be the very redirect URL that the next call replaces, and
  // the cookies below belong to the host that sent them.
  sd_memcpy(host, answering->host, sizeof(host));
  SD_CHECK(http_resource_set_redirect_url(p->_res, h->_header_buffer + h->_location_pos, h->_location_len));
  const URL_OBJECT *target = http_resource_get_redirect_url_object(p->_res);
  if (target->type == URL_TYPE_FTP) return _redirect_to_ftp(p);
  SD_CHECK(_chain_redirect(p, target));
  // The cookie text lies in the header buffer, so it is stored before _clear_response.
  if (h->_cookie_len) {
    http_resource_set_response_cookies(p->_res, h->_header_buffer + h->_cookie_pos, h->_cookie_len, host);
  }
  _clear_response(p, false);
  p->_redirected = TRUE;
  p->_reconnect_due = TRUE;
  p->_url_step = 0;
  p->_state = HTTP_PIPE_STATE_IDLE;
  return SUCCESS;
}

// Body bytes that arrived with the header, and what Content-Length and Content-Range say of size.
int32 _take_header_body(HTTP_DATA_PIPE *p) {
  HTTP_RESPN_HEADER *h = &p->_header;
  HTTP_DATA_BUFFER *d = &p->_respn._data;
  uint64 held = h->_body_len;
  if (!p->_respn._chunk) {
    // Bytes beyond the stated length are not part of this body and are left out. A chunked body is
    // cut by its chunk sizes instead.
    if (h->_has_content_length && h->_content_length < held) held = h->_content_length;
    if (h->_has_entity_length && h->_entity_length < held) held = h->_entity_length;
  }
  if (held) {
    SD_CHECK(http_get_1024_buffer(&d->_temp_buffer));
    sd_memcpy(d->_temp_buffer, h->_header_buffer + h->_body_start_pos, uint32(held));
    p->_temp_len = uint32(held);
    add_speed_record(&p->_speed_calculator, uint32(held));
  }
  const RANGE dl = p->_data_pipe._download_range;
  if (h->_has_content_length) {
    const uint64 cl = h->_content_length;
    if (cl == 0) return HTTP_ERR_WRONG_CONTENT;
    const uint64 task_size = pi_get_file_size(_dp(p));
    // Content-Length is the file's size only for a response from the start. A request with a set
    // end is taken that way only when the task has no size yet.
    if (dl._index == 0 && !h->_has_entity_length && (p->_requested_end == kOpen || task_size == 0)) {
      SD_CHECK(http_pipe_set_file_size(p, cl));
    } else if (dl._index > 0) {
      uint64 size = h->_has_entity_length ? h->_entity_length : task_size ? task_size : p->_res->_file_size;
      const uint64 start = uint64(dl._index) * kUnit;
      if (size > start) {
        // More than the rest of the file means that Range was ignored. For a 100000-byte file
        // asked from 16384, 83616 bytes remain, so a length of 100000 is the whole file and would
        // be stored in the wrong place.
        if (cl > size - start) {
          h->_is_support_range = FALSE;
          p->_res->_is_support_range = FALSE;
          p->_data_pipe._is_support_range = 0;
          return HTTP_ERR_NO_RANGE_SUPPORT;
        }
        // The file has the bytes that were asked for, yet the response is shorter than the
        // request.
        if (p->_respn._expected_len != kOpen && size - start >= p->_respn._expected_len &&
            cl < p->_respn._expected_len) {
          return HTTP_ERR_WRONG_CONTENT;
        }
      }
    }
    // The expected length only shrinks here: a longer response is read no further than was
    // planned.
    if (p->_respn._expected_len == kOpen || cl < p->_respn._expected_len) p->_respn._expected_len = cl;
  }
  if (h->_has_entity_length) {
    if (h->_entity_length == 0) return HTTP_ERR_WRONG_CONTENT;
    if (h->_entity_length != pi_get_file_size(_dp(p))) SD_CHECK(http_pipe_set_file_size(p, h->_entity_length));
  }
  return SUCCESS;
}

// A body whose length or place the header cannot give truly is refused before any of it is kept:
// a Content-Length that is no length, or a 206 whose bytes cannot exist or are not the ones asked.
int32 _check_framing(HTTP_DATA_PIPE *p) {
  const HTTP_RESPN_HEADER *h = &p->_header;
  if (h->_bad_content_length) return HTTP_ERR_PROTOCOL;
  if (h->_status_code != 206) return SUCCESS;
  if (h->_bad_content_range) return HTTP_ERR_PROTOCOL;
  // A 206 for a range from unit 2 must begin at 32768. One that begins at 0 is refused, as its
  // bytes would be stored under the wrong offset.
  const uint64 asked = uint64(p->_respn._head_range._index) * kUnit;
  if (h->_has_range_bounds && h->_range_first != asked) return HTTP_ERR_PROTOCOL;
  return SUCCESS;
}

int32 _accept_response(HTTP_DATA_PIPE *p) {
  HTTP_RESPN_HEADER *h = &p->_header;
  HTTP_RESOURCE *res = p->_res;
  SD_CHECK(_check_framing(p));
  // An accepted response ends the redirect chain, so the limit applies to each request's chain and
  // not to the pipe's whole life.
  p->_redirect_count = 0;
  // Remembers the encoding the server accepted, for later requests to this resource. After a
  // redirect the step says nothing about the resource's own path.
  if (p->_url_step != 0 && p->_url_step != URL_STEP_NONE && !p->_redirected) res->_url.working_step = p->_url_step;
  if (h->_content_disposition_len) {
    http_resource_set_server_return_file_name(res, h->_header_buffer + h->_content_disposition_pos,
                                              h->_content_disposition_len);
  }
  if (h->_is_chunked) {
    res->_is_chunked = TRUE;
    SD_CHECK(http_pipe_create_chunked(&p->_respn._chunk));
  }
  if (!h->_is_support_range) {
    // Set on the resource as well as on the pipe, so that pipes created later start out knowing
    // it.
    res->_is_support_range = FALSE;
    p->_data_pipe._is_support_range = 0;
  }
  if (!h->_is_keep_alive) res->_is_keep_alive = FALSE;
  return _take_header_body(p);
}

// A 416 giving the length ("bytes */N") for a range that starts at or past it: the origin's file
// changed size after the range was planned. The task takes the length and the pipe asks again for
// bytes that exist, where failing would ask for the same range again and again.
bool _asked_past_the_end(HTTP_DATA_PIPE *p) {
  const HTTP_RESPN_HEADER *h = &p->_header;
  return !_is_job(p) && p->_res->_is_origin && h->_has_entity_length && h->_entity_length != 0 &&
         uint64(p->_respn._head_range._index) * kUnit >= h->_entity_length && pi_get_file_size(_dp(p)) != 0;
}

int32 _ask_within_the_end(HTTP_DATA_PIPE *p) {
  const uint64 size = p->_header._entity_length;
  DATA_PIPE *dp = _dp(p);
  if (size != pi_get_file_size(dp)) SD_CHECK(http_pipe_set_file_size(p, size));
  // The planned ranges belong to the old size. With the list empty, _handle_connect asks the
  // dispatcher for new ones once the new connection is up.
  dp_clear_uncomplete_ranges_list(dp);
  dp_clear_download_range(dp);
  _clear_response(p, false);
  // The answer's own body is still on the connection: the next request goes on a new one.
  p->_reconnect_due = TRUE;
  p->_state = HTTP_PIPE_STATE_IDLE;
  return SUCCESS;
}

int32 _judge_status(HTTP_DATA_PIPE *p) {
  HTTP_RESPN_HEADER *h = &p->_header;
  const uint32 status = h->_status_code;
  const bool wap = _on_wap() && h->_is_vnd_wap;
  if (status != 403) g_hp.gateway_403 = 0;
  int32 verdict = int32(status);
  switch (status) {
    case 200:
    case 206:
      if (wap) {
        // The gateway answered with a page of its own, so _do_next sends the same request again.
        // The cleared flag makes the next bytes parse as a new header.
        p->_header_parsed = FALSE;
        p->_resend_after_wap = TRUE;
        return SUCCESS;
      }
      // A page came where a binary file is due. After a redirect the pipe returns to its own URL
      // with another encoding; otherwise a location in the header is followed.
      if (!h->_is_binary_file && _is_binary_expected(p)) {
        if (p->_redirected) return _retry_own_url(p) ? int32(SUCCESS) : int32(HTTP_ERR_HTML_NO_ENCODING);
        if (h->_location_len) return _redirect(p);
      }
      return _accept_response(p);
    case 301:
    case 302:
    case 303:
    case 307:
      return _redirect(p);
    case 400:
    case 404:
      // The server may know the file under another encoding of its path, so the variants are tried
      // before the status counts as a failure.
      if (_has_encoding_alternatives(&p->_res->_url) && p->_url_step != URL_STEP_NONE) {
        _retry_own_url(p);
        return SUCCESS;
      }
      p->_redirected = FALSE;
      break;
    case 403:
      if (wap && ++g_hp.gateway_403 >= HTTP_GATEWAY_403_LIMIT) {
        g_hp.gateway_403 = 0;
        set_critical_error(HTTP_CRITICAL_GATEWAY);
      }
      break;
    case 407:
      verdict = HTTP_ERR_STATUS_407;
      break;
    case 416:
      if (_asked_past_the_end(p)) return _ask_within_the_end(p);
      verdict = HTTP_ERR_STATUS_416;
      break;
    case 502:
    case 503:
      verdict = HTTP_ERR_GATEWAY;
      break;
    default:
      break;
  }
  // The job hears of the status before the header is cleared. The flag cleared below keeps
  // _parse_response from reporting it a second time.
  if (_is_job(p)) mini_http_header_event(p, uint32(verdict));
  _clear_response(p, status == 304);
  p->_header_parsed = FALSE;
  return verdict;
}

int32 _parse_response(HTTP_DATA_PIPE *p) {
  if (!p->_header_parsed) {
    int32 ret = http_parse_header(&p->_header);
    if (ret != SUCCESS) return ret;
    p->_header_parsed = TRUE;
    p->_head_due = FALSE;
    const int32 verdict = _judge_status(p);
    // Success alone does not mean there is a body to parse: a redirect, another encoding or a
    // resend also succeed, but leave READING or have the resend flag set.
    const bool accepted = verdict == SUCCESS && p->_header_parsed && p->_state == HTTP_PIPE_STATE_READING &&
                          !p->_resend_after_wap;
    if (_is_job(p) && p->_header_parsed && p->_header._header_buffer && (verdict != SUCCESS || accepted)) {
      mini_http_header_event(p, verdict != SUCCESS ? uint32(verdict) : p->_header._status_code);
    }
    if (verdict != SUCCESS) return verdict;
    if (!accepted) return SUCCESS;
  }
  // The bytes that came with the header stay in the temp buffer until _size_wait_timeout parses
  // them.
  if (p->_wait_file_size) return SUCCESS;
  return _parse_body(p);
}

// ---- reads ----

int32 _end_of_stream(HTTP_DATA_PIPE *p) {
  // Set first, since _body_self_ended reads it to tell a finished body from one that was cut off.
  p->_end_of_stream = TRUE;
  HTTP_DATA_BUFFER *d = &p->_respn._data;
  if (p->_respn._chunk && p->_respn._chunk->_state != HTTP_CHUNK_LAST_SEEN) {
    // A chunked body cut off before its last chunk: the bytes held still go over.
    if (!d->_buffer) return _body_ended_without_buffer(p);
    return _down_range_success(p);
  }
  if (!d->_buffer) return _body_ended_without_buffer(p);
  return _down_range_success(p);
}

int32 _zero_bytes(HTTP_DATA_PIPE *p) {
  // With no length to compare against, zero bytes mean that the body is over. Otherwise the
  // response is dropped and the ranges still listed are asked for on a new connection.
  if (p->_header_parsed && (p->_respn._chunk || !p->_header._has_content_length)) return _end_of_stream(p);
  if (dp_get_uncomplete_ranges_list_size(_dp(p)) == 0) return HTTP_ERR_NOTHING_LEFT;
  _clear_response(p, false);
  p->_state = HTTP_PIPE_STATE_RECONNECT;
  return SUCCESS;
}

int32 _body_bytes(HTTP_DATA_PIPE *p, uint32 got, bool into_line) {
  HTTP_DATA_BUFFER *d = &p->_respn._data;
  HTTP_CHUNKED *chunk = p->_respn._chunk;
  add_speed_record(&p->_speed_calculator, got);
  p->_total_recv += got;
  if (chunk && chunk->_state == HTTP_CHUNK_LAST_SEEN) return HTTP_ERR_PROTOCOL;
  // The receive went into the temp buffer and may hold the size line together with the first data
  // after it, so the parser sorts the two apart.
  if (chunk && into_line) {
    HTTP_CHUNK_SINK sink = _sink(p);
    SD_CHECK(http_pipe_parse_chunked_header(chunk, d->_temp_buffer, got, &sink));
    _take_sink(p, sink);
    if (!d->_buffer) return chunk->_state == HTTP_CHUNK_LAST_SEEN ? _body_ended_without_buffer(p) : SUCCESS;
    return _parse_file_content(p);
  }
  d->_data_len += got;
  p->_respn._received_len += got;
  if (chunk) {
    chunk->_chunk_done += got;
    // The chunk is complete, so the next receive reads a size line instead of data.
    if (chunk->_chunk_done == chunk->_chunk_size) chunk->_state = HTTP_CHUNK_SIZE_DUE;
  }
  return _parse_file_content(p);
}

int32 _after_read(HTTP_DATA_PIPE *p, int32 errcode, uint32 got, bool oneshot) {
  if (errcode == SOCKET_CLOSED_BY_PEER) {
    if (!p->_header_parsed) {
      // A connection that closes without a byte after a resend would not carry the second request,
      // so the request goes out on a new one. The flag is cleared, so the same close does not lead
      // here twice running.
      if (p->_just_resent && p->_header._header_buffer_end_pos == 0) {
        p->_just_resent = FALSE;
        p->_state = HTTP_PIPE_STATE_RECONNECT;
        return SUCCESS;
      }
      return SOCKET_CLOSED_BY_PEER;
    }
    // What was received is handed over before the close is judged. A body that still owed bytes
    // then fails the pipe, and the data it brought is kept.
    int32 ret = _end_of_stream(p);
    if (!oneshot || (!p->_respn._chunk && p->_header._has_content_length)) {
      return ret != SUCCESS ? ret : SOCKET_CLOSED_BY_PEER;
    }
    return ret;
  }
  if (errcode != SUCCESS) return errcode;
  p->_data_pipe._last_data_time = int32(_now());
  p->_just_resent = FALSE;
  if (got == 0) return _zero_bytes(p);
  if (!p->_header_parsed) {
    p->_header._header_buffer_end_pos += got;
    p->_total_recv += got;
    return _parse_response(p);
  }
  if (oneshot && !p->_respn._chunk && p->_header._has_content_length) return HTTP_ERR_PROTOCOL;
  // Read before the bytes are processed, because parsing changes the chunk's state, and that state
  // tells which buffer the receive filled.
  const bool into_line = p->_respn._chunk && p->_respn._chunk->_state == HTTP_CHUNK_SIZE_DUE;
  return _body_bytes(p, got, into_line);
}

int32 _read_done(HTTP_DATA_PIPE *p, int32 errcode, uint32 got, bool oneshot) {
  // This was the operation the connection close was waiting for.
  if (p->_state == HTTP_PIPE_STATE_CLOSING) return _close_connection(p), SUCCESS;
  if (p->_state != HTTP_PIPE_STATE_READING || _closing_meanwhile(p)) return SUCCESS;
  int32 ret = _after_read(p, errcode, got, oneshot);
  if (ret != SUCCESS && ret != HTTP_ERR_HEADER_INCOMPLETE) return _failure_exit(p, ret), SUCCESS;
  _check(p, _do_next(p));
  return SUCCESS;
}

int32 _handle_uncomplete_recv(int32 errcode, uint32, char *, uint32 got, void *user) {
  return _read_done(static_cast<HTTP_DATA_PIPE *>(user), errcode, got, true);
}

int32 _handle_recv(int32 errcode, uint32, char *, uint32 got, void *user) {
  return _read_done(static_cast<HTTP_DATA_PIPE *>(user), errcode, got, false);
}

int32 _do_next(HTTP_DATA_PIPE *p) {
  if (_failed(p) || p->_closing) return SUCCESS;
  if (p->_resend_after_wap) {
    // Cleared before sending, so that the next pass does not send a third time. _just_resent lets
    // _after_read forgive one close without an answer.
    p->_resend_after_wap = FALSE;
    SD_CHECK(_send_request(p));
    p->_just_resent = TRUE;
    return SUCCESS;
  }
  switch (p->_state) {
    case HTTP_PIPE_STATE_IDLE:
      // Another encoding is due but the variants are used up, so the pipe fails instead of asking
      // for the same path again.
      if (p->_retry_other_encoding && p->_url_step == URL_STEP_NONE) {
        _failure_exit(p, HTTP_ERR_HTML_NO_ENCODING);
        return _close_connection(p);
      }
      if (p->_reconnect_due) return _reconnect(p);
      [[fallthrough]];
    case HTTP_PIPE_STATE_RANGES_DONE:
      // Asks the dispatcher for more work, but not while a buffer or size wait is open, since
      // those waits continue by themselves.
      if (!p->_wait_buffer && !p->_wait_file_size) pi_notify_dispatch_data_finish(_dp(p));
      return SUCCESS;
    case HTTP_PIPE_STATE_READING:
      if (!p->_wait_file_size) return _continue_reading(p);
      return SUCCESS;
    case HTTP_PIPE_STATE_NEXT_REQUEST:
      // A request through the gateway said "Connection: close", so its connection takes no other.
      if (p->_res->_is_keep_alive && p->_connected && !_on_wap()) return _send_request(p);
      return _reconnect(p);
    case HTTP_PIPE_STATE_RECONNECT:
      return _reconnect(p);
    default:
      return SUCCESS;
  }
}

// Runs once no socket operation or timer of the pipe is left, so lent buffers can go back.
void _destroy(HTTP_DATA_PIPE *p) {
  // The data buffer goes back through the pipe, so this comes before uninit_pipe_info takes the
  // pipe apart.
  _reset_respn_data(p);
  if (!_is_job(p)) dp_set_pipe_interface(_dp(p), nullptr);
  http_reset_respn_header(&p->_header);
  if (p->_request) sd_free(p->_request);
  p->_request = nullptr;
  if (p->_ahead) sd_free(p->_ahead);
  p->_ahead = nullptr;
  uninit_pipe_info(_dp(p));
  // Read before the slip is freed. The report below pairs with dp_close_begun in http_pipe_close.
  const bool closed = p->_closing;
  mpool_free_slip(g_hp.slab, p);
  if (closed) dp_close_done();
}

}  // namespace

int32 init_http_pipe_module(void) {
  if (g_hp.ready) return SUCCESS;
  SD_CHECK(init_http_resource_module());
  int32 ret = init_http_header_buffer_pool();
  if (ret == SUCCESS) ret = mpool_create_slab(sizeof(HTTP_DATA_PIPE), HTTP_PIPE_SLAB, 0, &g_hp.slab);
  if (ret != SUCCESS) {
    uninit_http_header_buffer_pool();
    uninit_http_resource_module();
    return ret;
  }
  int32 n = 1;
  // A missing, zero or negative setting falls back to one unit for each piece, so the cast below
  // cannot turn a negative into a huge count.
  if (settings_get_int_item("http_data_pipe.receive_ranges_number", &n) != int32(SUCCESS) || n <= 0) n = 1;
  g_hp.ranges_per_request = uint32(n);
  g_hp.gateway_403 = 0;
  g_hp.ready = TRUE;
  return SUCCESS;
}

int32 uninit_http_pipe_module(void) {
  if (!g_hp.ready) return SUCCESS;
  // Pipes live in this slab, so they must all be destroyed before this runs.
  mpool_destory_slab(g_hp.slab);
  g_hp.slab = nullptr;
  uninit_http_header_buffer_pool();
  uninit_http_resource_module();
  g_hp.ready = FALSE;
  return SUCCESS;
}

uint32 http_get_every_time_reveive_range_num(void) { return _ranges_per_request(); }

int32 http_pipe_create(struct tagDATA_MANAGER *owner, RESOURCE *res, DATA_PIPE **pipe) {
  if (!pipe) return INVALID_ARGUMENT;
  // The caller's pointer must be null on entry, so a pipe it still holds is not overwritten and
  // lost.
  if (*pipe) return HTTP_ERR_OUT_PIPE_SET;
  if (!res) return HTTP_ERR_NO_RESOURCE;
  if (get_resource_type(res) != int32(HTTP_RESOURCE_TYPE)) return HTTP_ERR_NOT_HTTP_RESOURCE;
  HTTP_RESOURCE *hres = reinterpret_cast<HTTP_RESOURCE *>(res);
  const URL_OBJECT *url = http_resource_get_url_object(hres);
  if (url->host[0] == '\0' || (url->type != URL_TYPE_HTTP && url->type != URL_TYPE_HTTPS)) return HTTP_ERR_BAD_URL;
  if (http_path_has_line_break(url->path, uint32(sd_strlen(url->path)))) return HTTP_ERR_BAD_URL;
  if (!g_hp.ready) return HTTP_ERR_NOT_HTTP_PIPE;
  HTTP_DATA_PIPE *p = nullptr;
  SD_CHECK(mpool_get_slip(g_hp.slab, reinterpret_cast<void **>(&p)));
  sd_memset(p, 0, sizeof(*p));
  init_pipe_info(&p->_data_pipe, HTTP_PIPE, res, owner);
  init_speed_calculator(&p->_speed_calculator);
  p->_res = hres;
  // Set by hand after the zeroing, because 0 could pass for a real socket.
  p->_socket = INVALID_SOCKET;
  p->_requested_end = kOpen;
  p->_is_post = hres->_is_post;
  // A server known to ignore Range gets pipes that say so, so none is handed a later piece.
  if (!hres->_is_support_range) p->_data_pipe._is_support_range = 0;
  *pipe = &p->_data_pipe;
  return SUCCESS;
}

int32 http_pipe_open(DATA_PIPE *pipe) {
  if (!pipe || pipe->_data_pipe_type != HTTP_PIPE) return HTTP_ERR_NOT_HTTP_PIPE;
  HTTP_DATA_PIPE *p = _hp(pipe);
  if (p->_closing) return HTTP_ERR_PIPE_CLOSING;
  const bool base_ok = pipe->_pipe_state == PIPE_IDLE || pipe->_pipe_state == PIPE_DOWNLOADING;
  const bool state_ok = p->_state == HTTP_PIPE_STATE_IDLE || p->_state == HTTP_PIPE_STATE_NEXT_REQUEST ||
                        p->_state == HTTP_PIPE_STATE_RANGES_DONE;
  // Opening is meant for a pipe without a connection; one that is connected takes new ranges
  // through http_pipe_change_ranges.
  if (!base_ok || !state_ok || p->_connected) return HTTP_ERR_OPEN_CLOSE_STATE;
  if (_is_job(p) && p->_max_retry_connect_times == 0) p->_max_retry_connect_times = HTTP_JOB_MAX_CONNECT_RETRY;
  pipe->_last_data_time = -1;
  int32 ret = _connect(p);
  // A connection that cannot start is not returned as an error. The caller sees it in the pipe's
  // state and error code.
  if (ret != SUCCESS) _failure_exit(p, ret);
  return SUCCESS;
}

int32 http_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range) {
  if (!pipe || pipe->_data_pipe_type != HTTP_PIPE) return HTTP_ERR_NOT_HTTP_PIPE;
  HTTP_DATA_PIPE *p = _hp(pipe);
  if (p->_closing) return HTTP_ERR_PIPE_CLOSING;
  if (!range || range->_num == 0) return HTTP_ERR_BAD_RANGE;
  if (_failed(p)) return HTTP_ERR_WRONG_STATE;
  RANGE kept = *range;
  if (!p->_res->_is_support_range) {
    const RANGE cur = pipe->_download_range;
    // A response read from the file's start goes on to its end: the server sends it all anyway,
    // and any later piece would cost another read from the start.
    const bool from_start = p->_connected && cur._num != 0 && p->_requested_end == kOpen &&
                            p->_respn._head_range._index == 0;
    if (pipe->_is_support_range) {
      // Another pipe learned that the server ignores Range: this one reads on only from the start,
      // else it ends as that pipe did, and the file goes to one pipe that can say so.
      pipe->_is_support_range = 0;
      if (!from_start && range->_index != 0) return _failure_exit(p, HTTP_ERR_NO_RANGE_SUPPORT);
    }
    // Added in 64 bits and then capped, so an end past the last unit becomes the open end instead
    // of wrapping.
    const uint64 end_units = range->_num == kAllUnits ? kAllUnits : uint64(range->_index) + range->_num;
    const uint32 end = end_units > kAllUnits ? kAllUnits : uint32(end_units);
    // With the pipe at unit 3 and units 8 and 9 wanted, the range becomes unit 3 to the open end,
    // and the running response covers it.
    if (from_start && end > cur._index) {
      kept = RANGE{cur._index, kAllUnits - cur._index};
    } else if (range->_index < cur._index) {
      kept = RANGE{0, end};
    } else if (p->_requested_end != kOpen && uint64(range->_index) * kUnit < p->_requested_end) {
      kept = RANGE{cur._index, end - cur._index};
    } else {
      kept = RANGE{0, end};
    }
  }
  // The new range replaces the listed ones. A pipe that is waiting or reading picks it up when its
  // wait or current piece ends; only an idle, connected or finished one is started here.
  dp_clear_uncomplete_ranges_list(pipe);
  SD_CHECK(dp_add_uncomplete_ranges(pipe, &kept));
  if (p->_wait_buffer || p->_wait_file_size) return SUCCESS;
  if (pipe->_pipe_state == PIPE_IDLE && p->_state == HTTP_PIPE_STATE_IDLE) return http_pipe_open(pipe);
  if (pipe->_pipe_state == PIPE_DOWNLOADING &&
      (p->_state == HTTP_PIPE_STATE_CONNECTED || p->_state == HTTP_PIPE_STATE_RANGES_DONE)) {
    _check(p, _send_request(p));
  }
  return SUCCESS;
}

int32 http_pipe_close(DATA_PIPE *pipe) {
  if (!pipe || pipe->_data_pipe_type != HTTP_PIPE) return HTTP_ERR_NOT_HTTP_PIPE;
  HTTP_DATA_PIPE *p = _hp(pipe);
  // This function runs again after each cancelled timer, so the close is reported as begun only on
  // the first pass.
  if (!p->_closing) dp_close_begun();
  p->_closing = TRUE;
  uint32 *timers[] = {&p->_retry_timer, &p->_buffer_timer, &p->_free_timer, &p->_size_timer, &p->_ahead_timer,
                      &p->_head_timer};
  for (uint32 *id : timers) {
    if (*id) {
      // One timer is cancelled at a time: its callback arrives with MSG_CANCELLED and
      // _timer_dropped calls back in here for the next. Going on at once would free the pipe while
      // that callback still points to it.
      if (cancel_timer(*id) == SUCCESS) return SUCCESS;
      *id = 0;
    }
  }
  uninit_speed_calculator(&p->_speed_calculator);
  // A connection close already waits for its cancelled operations; it ends in the destroy.
  if (p->_state == HTTP_PIPE_STATE_CLOSING) return SUCCESS;
  // Anything that may still hold a socket goes through _close_connection, which destroys the pipe
  // when its operations are back.
  if (p->_connected || p->_state == HTTP_PIPE_STATE_CONNECTING || p->_socket != INVALID_SOCKET) {
    return _close_connection(p);
  }
  pipe->_pipe_state = PIPE_IDLE;
  p->_state = HTTP_PIPE_STATE_IDLE;
  _destroy(p);
  return SUCCESS;
}

int32 http_pipe_get_speed(DATA_PIPE *pipe) {
  if (!pipe || pipe->_data_pipe_type != HTTP_PIPE) return HTTP_ERR_NOT_HTTP_PIPE;
  uint32 speed = 0;
  calculate_speed(&_hp(pipe)->_speed_calculator, &speed);
  // The speed is left in the pipe; the return value only tells whether the pipe was an HTTP pipe.
  pipe->_speed = speed;
  return SUCCESS;
}

URL_OBJECT *http_pipe_get_url_object(HTTP_DATA_PIPE *pipe) {
  // While a redirect holds, requests and their host come from the target; dropping the flag is
  // enough to return to the resource's own URL.
  if (pipe->_redirected && pipe->_res->_redirect_url) return pipe->_res->_redirect_url;
  return &pipe->_res->_url;
}

// Turns the first uncompleted range into byte offsets, with end exclusive, and sets what the
// response is measured against. Units 2 to 4 give 32768 to 81920; in a 60000-byte file that end is
// past the last byte, so it becomes open and 27232 bytes are expected.
int32 http_pipe_get_request_range(HTTP_DATA_PIPE *p, uint64 *start, uint64 *end) {
  DATA_PIPE *dp = _dp(p);
  RANGE head{};
  if (dp_get_uncomplete_ranges_head_range(dp, &head) != SUCCESS || head._num == 0) return HTTP_ERR_BAD_RANGE;
  p->_respn._head_range = head;
  const uint64 s = uint64(head._index) * kUnit;
  const uint64 size = http_pipe_get_file_size(p);
  if (size && s >= size) return HTTP_ERR_BAD_RANGE;
  uint64 e = kOpen;
  uint64 expected = kOpen;
  if (head._num != kAllUnits) {
    e = s + uint64(head._num) * kUnit;
    if (size && e >= size) e = kOpen;
    expected = _range_bytes(head, size);
  } else if (size) {
    expected = size - s;
  }
  // Such a server sends through to the end whatever is asked, so no end is requested. The expected
  // length keeps to the planned range.
  if (!p->_res->_is_support_range) e = kOpen;
  if (_on_wap()) {
    int32 units = 18;
    if (settings_get_int_item("system.max_cmwap_range", &units) != SUCCESS || units <= 0) units = 18;
    // The gateway limits a single request: 18 units are 294912 bytes. The rest of the range is
    // fetched by later requests.
    const uint64 cap = uint64(units) * kUnit;
    if (e == kOpen || e - s > cap) {
      e = s + cap;
      if (size && e > size) e = size;
      if (expected == kOpen || e - s < expected) expected = e - s;
    }
  }
  p->_respn._expected_len = expected;
  p->_respn._received_len = 0;
  p->_requested_end = e;
  // The head range may be long; only its first piece becomes the download range, and
  // _update_down_range moves on from there.
  RANGE dl{head._index, head._num < _ranges_per_request() ? head._num : _ranges_per_request()};
  dp_set_download_range(dp, &dl);
  *start = s;
  *end = e;
  return SUCCESS;
}

uint64 http_pipe_get_file_size(HTTP_DATA_PIPE *p) {
  // The size this server gave comes before the task's, as the two may differ while the task has
  // not accepted it.
  if (p->_res->_file_size) return p->_res->_file_size;
  return pi_get_file_size(_dp(p));
}

int32 http_pipe_set_file_size(HTTP_DATA_PIPE *p, uint64 size) {
  if (size == 0) return HTTP_ERR_WRONG_CONTENT;
  HTTP_RESOURCE *res = p->_res;
  if (res->_file_size != size) {
    // Stored before the task is asked, because _size_wait_timeout offers this stored value again
    // after a refusal.
    res->_file_size = size;
    const uint64 task_size = pi_get_file_size(_dp(p));
    if (size != task_size) {
      // A server other than the origin that gives a different size holds a different file.
      if (!res->_is_origin && task_size) return HTTP_ERR_WRONG_CONTENT;
      if (res->_is_origin) {
        const HTTP_DATA_BUFFER *d = &p->_respn._data;
        if (!p->_header._is_binary_file && _is_binary_expected(p)) {
          // The bytes seen so far may still be in the temp buffer or already in the data buffer.
          // They are checked for a page before the origin's size can replace the task's.
          const char *bytes = p->_temp_len ? d->_temp_buffer : d->_buffer;
          const uint32 len = p->_temp_len ? p->_temp_len : d->_data_len;
          if (bytes && len > 14 && _has_html_marker(bytes, len)) return HTTP_ERR_WRONG_CONTENT;
        }
        // An origin that suddenly offers under 1024 bytes for a file the task knows as larger than
        // 10240 is more likely sending an error text than the file.
        if (size < 1024 && task_size > 10240) return HTTP_ERR_WRONG_CONTENT;
        SD_CHECK(_report_size(p, size));
        if (p->_size_from_data) pt_get_file_size_after_data(dp_get_task_ptr(_dp(p)));
      }
    }
  }
  // While the task holds the size back, the ranges stay as they are and _size_wait_timeout sets
  // them later.
  if (!p->_wait_file_size) _set_can_download_ranges(p, size);
  return SUCCESS;
}

// Checks neither for null nor for the pipe's kind, unlike http_pipe_get_speed, so the caller must
// pass an HTTP pipe.
HTTP_PIPE_STATE http_pipe_get_state(DATA_PIPE *pipe) { return _hp(pipe)->_state; }

int32 http_pipe_get_err_code(DATA_PIPE *pipe) { return _hp(pipe)->_err_code; }
