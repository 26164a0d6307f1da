// The control connection walks USER, PASS, FEAT, CWD, TYPE I, MDTM, SIZE, PASV, REST and RETR;
// the data connection reads the file into the task's buffers. A range that does not follow the
// data is reached by ABOR and a new PASV/REST/RETR. The data connection always goes to the
// control connection's peer: the PASV address is the server's word only.
#include "transfer/ftp/ftp_data_pipe.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include "platform/loop/asyn_frame.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/loop/sd_time.h"
#include "platform/files/settings.h"
#include "engine/task/p2sp_task.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/speed_limit.h"

namespace {

SLAB *g_ftp_pipe_slab = nullptr;
// Most a pipe takes from its data connection ahead of its buffers at once.
constexpr uint32 kAhead = 262144;

enum : int32 {
  PASV_NONE = 0,
  PASV_CONNECTING = 2,
  PASV_RECEIVING = 5,
  PASV_JUMP = 6,
  PASV_DONE = 8,
  PASV_CLOSING = 9,
  PASV_FAILED = -1,
  OP_CANCELLED = -2,
};

FTP_DATA_PIPE *_ftp(DATA_PIPE *pipe) { return reinterpret_cast<FTP_DATA_PIPE *>(pipe); }

// A peer's close, a cancel or a zero-byte read all mean the connection is gone.
int32 _closed_err(int32 errcode) {
  bool gone = errcode == OP_CANCELLED || errcode == SOCKET_CLOSED_BY_PEER || errcode == ECONNRESET || errcode == EPIPE;
  return gone ? int32(FTP_ERR_CONNECTION_CLOSED) : errcode;
}

uint32 _now_ms() {
  uint32 now = 0;
  sd_time_ms(&now);
  return now;
}

bool _unknown_size(uint64 size) { return size == 0 || size == ~0ull; }

int32 _send_command(FTP_DATA_PIPE *p, FTP_COMMAND cmd);
int32 _failure_exit(FTP_DATA_PIPE *p, int32 err);
int32 _try_finish_close(FTP_DATA_PIPE *p);
int32 _open_pasv(FTP_DATA_PIPE *p);
int32 _post_data_recv(FTP_DATA_PIPE *p);
int32 _get_buffer(FTP_DATA_PIPE *p);
void _buffer_freed(DATA_PIPE *pipe);
int32 _close_data(FTP_DATA_PIPE *p);

uint64 _file_size(FTP_DATA_PIPE *p) {
  if (!_unknown_size(p->_res->_file_size)) return p->_res->_file_size;
  uint64 task = pi_get_file_size(&p->_data_pipe);
  return _unknown_size(task) ? ~0ull : task;
}

// The directory or file-name text for the command: the next variant while retrying (advancing
// *step), the fixed variant when the server accepted one, else the URL's own text. False when no
// usable variant is left; a variant that would split a command counts as failed.
bool _name_for(FTP_DATA_PIPE *p, bool dir, char *out, uint32 size, BOOL retry, int32 *step) {
  URL_OBJECT *url = &p->_res->_url;
  const char *text = dir ? url->dir : url->file_name;
  int32 len = dir ? url->dir_len : int32(url->file_name_len);
  int32 fixed = dir ? p->_res->_dir_working_step : p->_res->_file_working_step;
  if (!text || len <= 0) {
    if (retry) return false;
    std::strcpy(out, dir ? "./" : "");
    return dir;
  }
  for (;;) {
    if (retry) {
      if (url_convert_format(text, len, out, int32(size), step) != 0) return false;
    } else if (fixed != 0 && fixed != URL_STEP_NONE) {
      if (url_convert_format_to_step(text, len, out, int32(size), fixed) != 0) return false;
    } else {
      if (uint32(len) >= size) return false;
      std::memcpy(out, text, size_t(len));
      out[len] = '\0';
    }
    if (!ftp_text_breaks_command(out, uint32(strnlen(out, size)))) return true;
    if (!retry) return false;
  }
}

// Whether another variant is left after a refusal, without using it up.
bool _variant_left(FTP_DATA_PIPE *p, bool dir) {
  int32 fixed = dir ? p->_res->_dir_working_step : p->_res->_file_working_step;
  if (fixed != 0) return false;
  int32 step = p->_retry_other_encoding ? p->_url_step : 0;
  char scratch[URL_MAX_LEN + 1];
  return _name_for(p, dir, scratch, sizeof(scratch), TRUE, &step);
}

int32 _on_sent(int32 errcode, uint32, const char *, uint32, void *user);
int32 _on_reply(int32 errcode, uint32, char *, uint32 had_recv, void *user);

int32 _act(FTP_DATA_PIPE *p, const FTP_REPLY &r, const char *buffer);

// Acts on the first complete reply held, if any; 10266 when none is held yet.
int32 _act_on_held(FTP_DATA_PIPE *p) {
  FTP_REPLY r;
  int32 ret = ftp_reply_scan(p->_reply_buffer, p->_reply_len, p->_last_cmd, &r);
  // What was passed over or acted on leaves the buffer; the rest may hold the next reply.
  char acted[FTP_REPLY_BUFFER_SIZE + FTP_REPLY_BUFFER_SPARE];
  uint32 consumed = r._consumed;
  if (ret == SUCCESS) std::memcpy(acted, p->_reply_buffer, consumed);
  std::memmove(p->_reply_buffer, p->_reply_buffer + consumed, p->_reply_len - consumed);
  p->_reply_len -= consumed;
  if (ret != SUCCESS) return ret;
  return _act(p, r, acted);
}

// Waits for the next reply: one already held is acted on at once, else one receive is posted
// (never two: a reply receive may still be out from the transfer's start). Acting on a reply may
// ask for the next one: that turns the loop here instead of nesting, however many replies a
// single read brought.
int32 _recv_reply(FTP_DATA_PIPE *p) {
  if (p->_in_reply_scan) {
    p->_reply_wanted = TRUE;
    return SUCCESS;
  }
  p->_in_reply_scan = TRUE;
  int32 ret = SUCCESS;
  do {
    p->_reply_wanted = FALSE;
    if (p->_is_closing || p->_state == FTP_PIPE_STATE_FAILED) break;
    if (p->_reply_len > 0 && _act_on_held(p) != FTP_ERR_REPLY_INCOMPLETE) continue;
    if (p->_reply_recv_pending) break;
    if (p->_reply_len >= FTP_REPLY_BUFFER_SIZE) {
      ret = _failure_exit(p, FTP_ERR_BUFFER_FULL);
      break;
    }
    int32 posted = socket_proxy_uncomplete_recv(p->_ctrl_sock, p->_reply_buffer + p->_reply_len,
                                                FTP_REPLY_BUFFER_SIZE - p->_reply_len, _on_reply, p);
    if (posted != SUCCESS) {
      ret = _failure_exit(p, sd_pass_err(posted));
      break;
    }
    p->_reply_recv_pending = TRUE;
  } while (p->_reply_wanted);
  p->_in_reply_scan = FALSE;
  return ret;
}

int32 _send_command(FTP_DATA_PIPE *p, FTP_COMMAND cmd) {
  char name[URL_MAX_LEN + 1] = {0};
  const char *arg = nullptr;
  uint64 position = 0;
  char password[128] = {0};
  URL_OBJECT *url = &p->_res->_url;
  switch (cmd) {
    case FTP_CMD_USER: arg = url->user_name[0] ? url->user_name : "anonymous"; break;
    case FTP_CMD_PASS:
      if (url->user_name[0] || url->password[0]) {
        arg = url->password;
      } else {
        if (settings_get_str_item("ftp_data_pipe.anonymous_password", password) != SUCCESS || !password[0] ||
            ftp_text_breaks_command(password, uint32(strnlen(password, sizeof(password))))) {
          std::strcpy(password, FTP_ANONYMOUS_PASSWORD_DEFAULT);
        }
        arg = password;
      }
      break;
    case FTP_CMD_CWD:
      if (!_name_for(p, true, name, sizeof(name), p->_retry_other_encoding, &p->_url_step)) {
        p->_res->_dir_working_step = URL_STEP_NONE;
        return _failure_exit(p, FTP_ERR_DIR_REFUSED);
      }
      arg = name;
      break;
    case FTP_CMD_MDTM:
    case FTP_CMD_SIZE:
    case FTP_CMD_RETR:
      if (!_name_for(p, false, name, sizeof(name), p->_retry_other_encoding, &p->_url_step)) {
        p->_res->_file_working_step = URL_STEP_NONE;
        return _failure_exit(p, FTP_ERR_FILE_REFUSED);
      }
      arg = name;
      break;
    case FTP_CMD_REST: position = p->_position; break;
    default: break;
  }
  uint32 n = 0;
  int32 ret = ftp_command_write(cmd, arg, arg ? uint32(strnlen(arg, URL_MAX_LEN + 1)) : 0, position, p->_cmd_buffer,
                                p->_cmd_buffer_size, &n);
  if (ret != SUCCESS) return _failure_exit(p, ret);
  p->_last_cmd = cmd;
  p->_state = FTP_PIPE_STATE_SENDING;
  ret = socket_proxy_send(p->_ctrl_sock, p->_cmd_buffer, n, _on_sent, p);
  return ret == SUCCESS ? SUCCESS : _failure_exit(p, sd_pass_err(ret));
}

int32 _on_sent(int32 errcode, uint32, const char *, uint32, void *user) {
  FTP_DATA_PIPE *p = static_cast<FTP_DATA_PIPE *>(user);
  if (p->_is_closing) return _try_finish_close(p);
  if (errcode != SUCCESS) return _failure_exit(p, _closed_err(errcode));
  if (p->_last_cmd != FTP_CMD_RETR) p->_state = FTP_PIPE_STATE_WAITING;
  return _recv_reply(p);
}

// The head uncomplete range as the download range, cut to the ranges per receive; the expected
// length stops at the file's end.
int32 _prepare_range(FTP_DATA_PIPE *p) {
  RANGE head;
  if (dp_get_uncomplete_ranges_head_range(&p->_data_pipe, &head) != SUCCESS || head._num == 0) {
    return FTP_ERR_EMPTY_RANGE;
  }
  RANGE down = {head._index, head._num < p->_ranges_per_recv ? head._num : p->_ranges_per_recv};
  uint64 size = _file_size(p);
  uint64 start = get_data_pos_from_index(down._index);
  if (start > size || (start == size && size != 0)) return FTP_ERR_REST_BEYOND_SIZE;
  uint64 len = uint64(down._num) * DEFAULT_DATA_UNIT_SIZE;
  p->_expect_len = start + len > size ? size - start : len;
  p->_recv_len = 0;
  p->_position = start;
  p->_buffer_range = {down._index, 0};
  dp_set_download_range(&p->_data_pipe, &down);
  p->_range_pending = FALSE;
  return start == 0 ? int32(FTP_ERR_START_AT_ZERO) : int32(SUCCESS);
}

int32 _handle_size(FTP_DATA_PIPE *p, uint64 size, bool from_150) {
  FTP_RESOURCE *res = p->_res;
  if (size != res->_file_size) res->_file_size = size;
  res->_is_size_known = TRUE;
  uint64 task = pi_get_file_size(&p->_data_pipe);
  if (task != size) {
    if (!res->_is_origin) return FTP_ERR_WRONG_FILE_SIZE;
    if (from_150 && p->_waiting_size) return FTP_ERR_WRONG_FILE_SIZE;
    int32 ret = pi_set_file_size(&p->_data_pipe, size);
    if (ret == FTP_SIZE_REFUSED_WAIT && !from_150) return FTP_SIZE_REFUSED_WAIT;
    if (ret != SUCCESS) return FTP_ERR_WRONG_FILE_SIZE;
  }
  return SUCCESS;
}

// Ranges handed open-ended (to the all-ones unit) end at the file's last unit once the size is known.
void _clip_to_size(FTP_DATA_PIPE *p) {
  uint64 size = _file_size(p);
  if (_unknown_size(size)) return;
  uint32 units = compute_unit_num(size);
  RANGE beyond = {units, uint32(RANGE_UNIT_LIMIT) - units};
  if (beyond._num) dp_delete_uncomplete_ranges(&p->_data_pipe, &beyond);
}

void _whole_file_can_download(FTP_DATA_PIPE *p) {
  _clip_to_size(p);
  dp_clear_can_download_ranges_list(&p->_data_pipe);
  uint64 size = _file_size(p);
  RANGE all = {0, _unknown_size(size) ? uint32(RANGE_UNIT_LIMIT) : compute_unit_num(size)};
  dp_add_can_download_ranges(&p->_data_pipe, &all);
}

int32 _after_size(FTP_DATA_PIPE *p) {
  _whole_file_can_download(p);
  return _send_command(p, FTP_CMD_PASV);
}

int32 _on_size_timer(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid);

// The task may not take the size yet: it is offered again after a wait.
int32 _wait_size_report(FTP_DATA_PIPE *p) {
  p->_waiting_size = TRUE;
  int32 ret = start_timer(_on_size_timer, 1, FTP_FILE_SIZE_WAIT_MS, 0, p, &p->_size_timer);
  return ret == SUCCESS ? SUCCESS : _failure_exit(p, ret);
}

int32 _on_size_timer(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  FTP_DATA_PIPE *p = static_cast<FTP_DATA_PIPE *>(info->_user_data);
  if (msgid != p->_size_timer) return SUCCESS;
  p->_size_timer = 0;
  p->_waiting_size = FALSE;
  if (p->_is_closing || errcode == OP_CANCELLED) return _try_finish_close(p);
  int32 ret = pi_set_file_size(&p->_data_pipe, p->_res->_file_size);
  if (ret == FTP_SIZE_REFUSED_WAIT) return _wait_size_report(p);
  if (ret != SUCCESS) return _failure_exit(p, FTP_ERR_WRONG_FILE_SIZE);
  return _after_size(p);
}

int32 _start_transfer(FTP_DATA_PIPE *p) {
  p->_state = FTP_PIPE_STATE_TRANSFER;
  return _open_pasv(p);
}

int32 _after_pasv(FTP_DATA_PIPE *p) {
  int32 ret = _prepare_range(p);
  if (ret == FTP_ERR_START_AT_ZERO) return _start_transfer(p);
  if (ret != SUCCESS) return _failure_exit(p, ret);
  return _send_command(p, FTP_CMD_REST);
}

void _set_range_support(FTP_DATA_PIPE *p, BOOL on) {
  p->_data_pipe._is_support_range = on;
  p->_res->_is_support_rest = on;
}

int32 _logged_in(FTP_DATA_PIPE *p, BOOL rest) {
  p->_state = FTP_PIPE_STATE_READY;
  p->_data_pipe._pipe_state = PIPE_DOWNLOADING;
  p->_data_pipe._is_ftp_logined = TRUE;
  // A server that refused REST to an earlier pipe is read from the start by this one too.
  if (p->_res->_is_rest_refused) {
    _set_range_support(p, FALSE);
  } else if (rest) {
    _set_range_support(p, TRUE);
  }
  if (p->_range_pending) return _send_command(p, FTP_CMD_CWD);
  pi_notify_dispatch_data_finish(&p->_data_pipe);
  return SUCCESS;
}

int32 _reopen_control(FTP_DATA_PIPE *p);

int32 _ended(FTP_DATA_PIPE *p) {
  p->_state = FTP_PIPE_STATE_ENDED;
  return SUCCESS;
}

// After the transfer's end (or the owed ABOR answers): go on with a pending range or rest.
int32 _after_abort(FTP_DATA_PIPE *p) {
  if (p->_range_pending) return _send_command(p, FTP_CMD_PASV);
  return _ended(p);
}

// A server that breaks off every transfer of one range would be asked for it again without end.
bool _broken_again(FTP_DATA_PIPE *p) {
  RANGE down;
  dp_get_download_range(&p->_data_pipe, &down);
  if (p->_broken_count && down._index == p->_broken_index) return ++p->_broken_count >= FTP_MAX_BROKEN_TRANSFERS;
  p->_broken_index = down._index;
  p->_broken_count = 1;
  return false;
}

// A reply no step of the sequence waits for; a 502 says the server lacks the command.
int32 _unexpected(FTP_DATA_PIPE *p, int32 code) {
  return _failure_exit(p, code == 502 ? FTP_ERR_UNKNOWN_COMMAND : FTP_ERR_UNEXPECTED_REPLY);
}

// Transfer ends and ABOR answers come whatever was sent last.
bool _ends_transfer(int32 code, FTP_COMMAND last) {
  return code == 226 || code == 426 || (code == 225 && last == FTP_CMD_ABOR);
}

// ABOR is owed the transfer's end and its own answer when the transfer was still open.
int32 _on_abor_answer(FTP_DATA_PIPE *p) {
  if (p->_abor_replies > 1) {
    --p->_abor_replies;
    return _recv_reply(p);
  }
  p->_abor_replies = 0;
  return _after_abort(p);
}

int32 _on_broken_off(FTP_DATA_PIPE *p) {
  if (!p->_range_pending) return _ended(p);
  if (_broken_again(p)) return _failure_exit(p, FTP_ERR_CONNECTION_CLOSED);
  if (p->_data_pipe._is_ftp_logined) return _send_command(p, FTP_CMD_PASV);
  return _reopen_control(p);
}

int32 _on_transfer_end(FTP_DATA_PIPE *p, int32 code, FTP_COMMAND last) {
  p->_retr_open = FALSE;
  const bool asked = last == FTP_CMD_ABOR || last == FTP_CMD_QUIT;
  const bool receiving = p->_pasv_state == PASV_RECEIVING;
  // A transfer the server broke off leaves its range to fetch again from its start.
  if (code == 426 && !asked && receiving) {
    p->_drop_buffer = TRUE;
    p->_range_pending = TRUE;
  }
  // A 226 during the transfer leaves the data connection to finish its reads.
  if (code != 226 || asked || !receiving) _close_data(p);
  if (last == FTP_CMD_ABOR) return _on_abor_answer(p);
  // The reply to the command sent last is still to come.
  if (last == FTP_CMD_QUIT) return _recv_reply(p);
  if (code == 426) return _on_broken_off(p);
  // The data may still be arriving: the data connection goes on alone until the range ends. A
  // late 226 before another command's answer leaves that answer still to come.
  p->_reply_code = 0;
  p->_state = FTP_PIPE_STATE_WAITING;
  return _recv_reply(p);
}

int32 _on_login_reply(FTP_DATA_PIPE *p, int32 code, FTP_COMMAND last) {
  if (code == 331 && last == FTP_CMD_USER) return _send_command(p, FTP_CMD_PASS);
  if (code == 230) return _send_command(p, FTP_CMD_FEAT);
  // A 502 says the server lacks the command, not that it refused the user.
  if (code == 530 || code == 550) return _failure_exit(p, FTP_ERR_LOGIN_REFUSED);
  return _unexpected(p, code);
}

// A server without FEAT is still logged in, only without ranges from its feature list.
int32 _on_feat_reply(FTP_DATA_PIPE *p, const FTP_REPLY &r, const char *buffer) {
  if (r._code == 211) return _logged_in(p, ftp_reply_lists_rest(buffer + r._block_start, r._consumed - r._block_start));
  if (r._code == 502 || r._code == 550) return _logged_in(p, FALSE);
  return _unexpected(p, r._code);
}

// The name variant the server accepted is kept for the resource's later pipes.
void _keep_variant(FTP_DATA_PIPE *p, int32 *working_step) {
  if (p->_retry_other_encoding) *working_step = p->_url_step;
  p->_retry_other_encoding = FALSE;
  p->_url_step = 0;
}

void _try_next_variant(FTP_DATA_PIPE *p) {
  if (!p->_retry_other_encoding) p->_url_step = 0;
  p->_retry_other_encoding = TRUE;
}

// The directory a 550 text names, taken once and only when it is another than the URL's.
bool _dir_rebuilt(FTP_DATA_PIPE *p, const char *text, uint32 len) {
  char dir[URL_MAX_LEN + 1];
  URL_OBJECT *url = &p->_res->_url;
  if (p->_res->_is_path_rebuilt || ftp_reply_parse_550_dir(text, len, dir, sizeof(dir)) != SUCCESS) return false;
  bool same = url->dir && std::strlen(dir) == uint32(url->dir_len) &&
              std::memcmp(dir, url->dir, size_t(url->dir_len)) == 0;
  return !same && ftp_resource_rebuild_path(p->_res, dir) == SUCCESS;
}

int32 _dir_refused(FTP_DATA_PIPE *p, const char *text, uint32 len) {
  if (_variant_left(p, true)) {
    _try_next_variant(p);
    return _send_command(p, FTP_CMD_CWD);
  }
  if (_dir_rebuilt(p, text, len)) {
    p->_retry_other_encoding = FALSE;
    p->_url_step = 0;
    return _send_command(p, FTP_CMD_CWD);
  }
  p->_res->_dir_working_step = URL_STEP_NONE;
  return _failure_exit(p, FTP_ERR_DIR_REFUSED);
}

int32 _on_cwd_reply(FTP_DATA_PIPE *p, int32 code, const char *text, uint32 len) {
  if (code == 250) {
    _keep_variant(p, &p->_res->_dir_working_step);
    return _send_command(p, FTP_CMD_TYPE);
  }
  if (code == 550) return _dir_refused(p, text, len);
  return _unexpected(p, code);
}

int32 _on_mdtm_reply(FTP_DATA_PIPE *p, int32 code) {
  if (code == 213 || code == 502 || code == 550) return _send_command(p, FTP_CMD_SIZE);
  return _unexpected(p, code);
}

int32 _on_size_text(FTP_DATA_PIPE *p, const char *text, uint32 len) {
  uint64 size = 0;
  int32 ret = ftp_reply_parse_size(text, len, &size);
  if (ret != SUCCESS) return _failure_exit(p, ret);
  ret = _handle_size(p, size, false);
  if (ret == FTP_SIZE_REFUSED_WAIT) {
    p->_state = FTP_PIPE_STATE_WAITING;
    return _wait_size_report(p);
  }
  if (ret != SUCCESS) return _failure_exit(p, ret);
  return _after_size(p);
}

// Without SIZE the transfer starts with the size unknown; the 150 text may still give it.
int32 _on_size_reply(FTP_DATA_PIPE *p, int32 code, const char *text, uint32 len) {
  if (code == 213) return _on_size_text(p, text, len);
  if (code == 502 || code == 550) return _send_command(p, FTP_CMD_PASV);
  return _unexpected(p, code);
}

int32 _on_pasv_reply(FTP_DATA_PIPE *p, int32 code, const char *text, uint32 len) {
  if (code != 227) return _unexpected(p, code);
  int32 ret = ftp_reply_parse_pasv(text, len, p->_data_host, sizeof(p->_data_host), &p->_data_port);
  if (ret != SUCCESS) return _failure_exit(p, ret);
  return _after_pasv(p);
}

// Without REST only a range from the file's start can be read, and then to the range's end.
int32 _rest_refused(FTP_DATA_PIPE *p) {
  _set_range_support(p, FALSE);
  p->_res->_is_rest_refused = TRUE;
  RANGE down;
  dp_get_download_range(&p->_data_pipe, &down);
  if (down._index != 0) return _failure_exit(p, FTP_ERR_REST_REFUSED);
  RANGE head;
  dp_get_uncomplete_ranges_head_range(&p->_data_pipe, &head);
  dp_set_download_range(&p->_data_pipe, &head);
  uint64 size = _file_size(p);
  uint64 whole = uint64(head._num) * DEFAULT_DATA_UNIT_SIZE;
  p->_expect_len = whole > size ? size : whole;
  return _start_transfer(p);
}

int32 _on_rest_reply(FTP_DATA_PIPE *p, int32 code) {
  if (code == 350) {
    _set_range_support(p, TRUE);
    p->_res->_is_rest_refused = FALSE;
    return _start_transfer(p);
  }
  if (code == 502) return _rest_refused(p);
  return _unexpected(p, code);
}

// A size the 150 text gives: the ranges and the expected length end at it.
int32 _size_from_150(FTP_DATA_PIPE *p, const char *text, uint32 len) {
  uint64 size = 0;
  int32 ret = ftp_reply_parse_150_size(text, len, &size);
  if (ret == SUCCESS) ret = _handle_size(p, size, true);
  if (ret != SUCCESS) return ret;
  _clip_to_size(p);
  uint64 left = size - (p->_position < size ? p->_position : size);
  if (p->_expect_len > left) p->_expect_len = left;
  return SUCCESS;
}

// The data flows: the first buffer takes it while the control connection waits for the end.
int32 _start_receiving(FTP_DATA_PIPE *p) {
  p->_retr_open = TRUE;
  p->_state = FTP_PIPE_STATE_TRANSFER;
  p->_pasv_state = PASV_RECEIVING;
  p->_data_pipe._transfer_stamp = int32(_now_ms());
  int32 ret = _get_buffer(p);
  if (ret == SUCCESS) ret = _post_data_recv(p);
  if (ret != SUCCESS && ret != FTP_ERR_BUFFER_WAIT_PENDING && !p->_waiting_buffer) return _failure_exit(p, ret);
  return _recv_reply(p);
}

int32 _retr_opened(FTP_DATA_PIPE *p, const char *text, uint32 len) {
  if (!p->_res->_is_size_known && _size_from_150(p, text, len) != SUCCESS) {
    return _failure_exit(p, FTP_ERR_WRONG_FILE_SIZE);
  }
  _keep_variant(p, &p->_res->_file_working_step);
  return _start_receiving(p);
}

// A refused file name is asked for in its next variant over a new data connection.
int32 _file_refused(FTP_DATA_PIPE *p) {
  if (_variant_left(p, false)) {
    _try_next_variant(p);
    _close_data(p);
    return _send_command(p, FTP_CMD_PASV);
  }
  p->_res->_file_working_step = URL_STEP_NONE;
  return _failure_exit(p, FTP_ERR_FILE_REFUSED);
}

int32 _on_retr_reply(FTP_DATA_PIPE *p, int32 code, const char *text, uint32 len) {
  if (code == 125 || code == 150) return _retr_opened(p, text, len);
  if (code == 550) return _file_refused(p);
  return _unexpected(p, code);
}

// A server without ABOR is left by QUIT; a pending range then logs in again.
int32 _on_abor_reply(FTP_DATA_PIPE *p, int32 code) {
  if (code != 502) return _unexpected(p, code);
  p->_data_pipe._is_ftp_logined = FALSE;
  if (p->_range_pending) return _send_command(p, FTP_CMD_QUIT);
  return _ended(p);
}

int32 _on_quit_reply(FTP_DATA_PIPE *p, int32 code) {
  if (code != 221) return _unexpected(p, code);
  _close_data(p);
  if (p->_range_pending) return _reopen_control(p);
  return _ended(p);
}

// A reply ends a transfer whatever was sent last; any other answers the command sent last.
int32 _act(FTP_DATA_PIPE *p, const FTP_REPLY &r, const char *buffer) {
  const char *text = buffer + r._text_start;
  const uint32 len = r._text_len;
  const FTP_COMMAND last = p->_last_cmd;
  const int32 code = r._code;
  p->_reply_code = code;
  if (_ends_transfer(code, last)) return _on_transfer_end(p, code, last);
  switch (last) {
    case FTP_CMD_USER:
    case FTP_CMD_PASS: return _on_login_reply(p, code, last);
    case FTP_CMD_FEAT: return _on_feat_reply(p, r, buffer);
    case FTP_CMD_CWD: return _on_cwd_reply(p, code, text, len);
    case FTP_CMD_TYPE: return code == 200 ? _send_command(p, FTP_CMD_MDTM) : _unexpected(p, code);
    case FTP_CMD_MDTM: return _on_mdtm_reply(p, code);
    case FTP_CMD_SIZE: return _on_size_reply(p, code, text, len);
    case FTP_CMD_PASV: return _on_pasv_reply(p, code, text, len);
    case FTP_CMD_REST: return _on_rest_reply(p, code);
    case FTP_CMD_RETR: return _on_retr_reply(p, code, text, len);
    case FTP_CMD_ABOR: return _on_abor_reply(p, code);
    case FTP_CMD_QUIT: return _on_quit_reply(p, code);
    default: return _unexpected(p, code);
  }
}

int32 _on_reply(int32 errcode, uint32, char *, uint32 had_recv, void *user) {
  FTP_DATA_PIPE *p = static_cast<FTP_DATA_PIPE *>(user);
  p->_reply_recv_pending = FALSE;
  if (p->_is_closing) return _try_finish_close(p);
  if (p->_state == FTP_PIPE_STATE_FAILED) return SUCCESS;
  // The control connection is quiet while the data flows: a receive that timed out then is
  // simply asked again.
  if (errcode == -1 && (p->_pasv_state == PASV_RECEIVING || p->_pasv_state == PASV_CONNECTING)) {
    return _recv_reply(p);
  }
  if (errcode != SUCCESS) return _failure_exit(p, _closed_err(errcode));
  if (had_recv == 0) return _failure_exit(p, FTP_ERR_CONNECTION_CLOSED);
  p->_reply_len += had_recv;
  return _recv_reply(p);
}

int32 _on_ctrl_connect(int32 errcode, uint32, void *user) {
  FTP_DATA_PIPE *p = static_cast<FTP_DATA_PIPE *>(user);
  if (p->_is_closing) return _try_finish_close(p);
  if (errcode != SUCCESS) return _failure_exit(p, _closed_err(errcode));
  p->_is_connected = TRUE;
  p->_data_pipe._connect_time = _now_ms();
  if (dp_get_can_download_ranges_list_size(&p->_data_pipe) == 0) _whole_file_can_download(p);
  p->_reply_len = 0;
  // USER goes at once, without waiting for the greeting.
  return _send_command(p, FTP_CMD_USER);
}

int32 _on_data_connect(int32 errcode, uint32, void *user) {
  FTP_DATA_PIPE *p = static_cast<FTP_DATA_PIPE *>(user);
  if (p->_is_closing) return _try_finish_close(p);
  if (p->_pasv_state != PASV_CONNECTING) return SUCCESS;
  if (errcode != SUCCESS) return _failure_exit(p, _closed_err(errcode));
  p->_is_pasv_connected = TRUE;
  return _send_command(p, FTP_CMD_RETR);
}

int32 _open_pasv(FTP_DATA_PIPE *p) {
  if (p->_data_sock != INVALID_SOCKET) return _failure_exit(p, FTP_ERR_BAD_PASV);
  SD_SOCKADDR peer;
  int32 ret = sd_getpeername(p->_ctrl_sock, &peer);
  if (ret != SUCCESS) return _failure_exit(p, sd_pass_err(ret));
  peer._sin_port = htons(p->_data_port);
  ret = socket_proxy_create(&p->_data_sock, SD_SOCK_STREAM);
  if (ret != SUCCESS) return _failure_exit(p, ret);
  p->_pasv_state = PASV_CONNECTING;
  p->_ahead_pos = p->_ahead_len = p->_ahead_part = 0;
  ret = socket_proxy_connect(p->_data_sock, &peer, _on_data_connect, p);
  return ret == SUCCESS ? SUCCESS : _failure_exit(p, sd_pass_err(ret));
}

int32 _close_data(FTP_DATA_PIPE *p) {
  if (p->_data_sock == INVALID_SOCKET) return SUCCESS;
  BOOL closed = FALSE;
  int32 prior = p->_pasv_state;
  p->_pasv_state = PASV_CLOSING;
  socket_proxy_close_when_idle(p->_data_sock, DEVICE_SOCKET_TCP, &closed);
  if (closed) {
    p->_data_sock = INVALID_SOCKET;
    p->_is_pasv_connected = FALSE;
    // A buffer given up while a read into it was out goes back only now.
    if (p->_drop_buffer && p->_data_buffer) {
      pi_free_data_buffer(&p->_data_pipe, &p->_data_buffer, p->_data_buffer_size);
      p->_data_buffer = nullptr;
      p->_data_len = 0;
    }
    p->_drop_buffer = FALSE;
    p->_pasv_state = prior == PASV_FAILED ? PASV_FAILED : PASV_NONE;
  }
  return SUCCESS;
}

int32 _retry_buffer(FTP_DATA_PIPE *p) {
  if (p->_state == FTP_PIPE_STATE_FAILED || !p->_waiting_buffer) return SUCCESS;
  p->_waiting_buffer = FALSE;
  int32 ret = _get_buffer(p);
  if (ret == SUCCESS) return _post_data_recv(p);
  return ret == FTP_ERR_BUFFER_WAIT_PENDING || p->_waiting_buffer ? SUCCESS : _failure_exit(p, ret);
}

int32 _on_buffer_timer(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  FTP_DATA_PIPE *p = static_cast<FTP_DATA_PIPE *>(info->_user_data);
  if (msgid != p->_buffer_timer) return SUCCESS;
  p->_buffer_timer = 0;
  if (p->_is_closing || errcode == OP_CANCELLED) {
    p->_waiting_buffer = FALSE;
    return _try_finish_close(p);
  }
  return _retry_buffer(p);
}

int32 _on_buffer_free(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  FTP_DATA_PIPE *p = static_cast<FTP_DATA_PIPE *>(info->_user_data);
  if (msgid != p->_free_timer) return SUCCESS;
  p->_free_timer = 0;
  if (p->_is_closing || errcode == OP_CANCELLED) return _try_finish_close(p);
  return _retry_buffer(p);
}

// A buffer went back to the pool: the retry runs from the loop, outside the free. Should its timer
// not start, the wait's own timer still retries.
void _buffer_freed(DATA_PIPE *pipe) {
  FTP_DATA_PIPE *p = _ftp(pipe);
  if (p->_is_closing || !p->_waiting_buffer || p->_free_timer != 0) return;
  start_timer(_on_buffer_free, 1, 0, 0, p, &p->_free_timer);
}

int32 _get_buffer(FTP_DATA_PIPE *p) {
  uint64 left = p->_expect_len - p->_recv_len;
  if (left == 0) return FTP_ERR_NOTHING_EXPECTED;
  uint64 units = (left + DEFAULT_DATA_UNIT_SIZE - 1) / DEFAULT_DATA_UNIT_SIZE;
  if (units > p->_ranges_per_recv) units = p->_ranges_per_recv;
  uint32 length = uint32(units * DEFAULT_DATA_UNIT_SIZE);
  char *buffer = nullptr;
  int32 ret = pi_get_data_buffer(&p->_data_pipe, &buffer, &length);
  if (ret != SUCCESS || !buffer) {
    if (p->_waiting_buffer) return FTP_ERR_BUFFER_WAIT_PENDING;
    p->_waiting_buffer = TRUE;
    dp_wait_for_free_buffer(&p->_data_pipe, _buffer_freed);
    // A wait that began before an early retry keeps its timer.
    if (p->_buffer_timer != 0) return FTP_ERR_BUFFER_WAIT_PENDING;
    ftp_pipe_get_speed(&p->_data_pipe);
    uint32 speed = p->_data_pipe._speed;
    int32 wait = speed > 100000 ? 50 : speed > 50000 ? 100 : speed > 20000 ? 200 : 300;
    ret = start_timer(_on_buffer_timer, 1, wait, 0, p, &p->_buffer_timer);
    if (ret != SUCCESS) {
      p->_waiting_buffer = FALSE;
      dp_forget_buffer_wait(&p->_data_pipe);
      return ret;
    }
    return FTP_ERR_BUFFER_WAIT_PENDING;
  }
  dp_forget_buffer_wait(&p->_data_pipe);
  p->_data_buffer = buffer;
  p->_data_buffer_size = length;
  p->_data_len = 0;
  uint64 want = left < length ? left : length;
  p->_wanted_len = uint32(want);
  p->_buffer_range = {p->_buffer_range._index + p->_buffer_range._num, uint32(units)};
  return SUCCESS;
}

int32 _on_data(int32 errcode, uint32, char *, uint32 had_recv, void *user);

int32 _on_ahead_data(int32 errcode, uint32, char *, uint32 had_recv, void *user);
int32 _ahead_piece_due(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid);

// Moves waiting bytes into the buffer; true once the piece of `len` bytes is whole.
bool _fill_piece(FTP_DATA_PIPE *p, uint32 len) {
  uint32 n = p->_ahead_len - p->_ahead_pos;
  if (n > len - p->_ahead_part) n = len - p->_ahead_part;
  std::memcpy(p->_data_buffer + p->_data_len + p->_ahead_part, p->_ahead + p->_ahead_pos, n);
  p->_ahead_pos += n;
  p->_ahead_part += n;
  return p->_ahead_part == len;
}

// The data connection carries the file from the REST position to its end, so a read may take
// what is ready of that, up to one receive block, ahead of the buffers. Each piece of `n` bytes
// still completes in a callback of its own, so puts, counters and callbacks stay as they were.
int32 _read_ahead(FTP_DATA_PIPE *p, uint32 n) {
  if (_fill_piece(p, n)) return start_timer(_ahead_piece_due, 1, 0, 0, p, &p->_ahead_timer);
  const uint64 at = get_data_pos_from_index(p->_buffer_range._index) + p->_data_len + p->_ahead_part;
  const uint64 size = _file_size(p);
  uint64 want = sl_get_p2s_recv_block_size();
  if (want > kAhead) want = kAhead;
  if (size - at < want) want = size - at;
  p->_ahead_pos = p->_ahead_len = 0;
  return socket_proxy_recv_ready(p->_data_sock, p->_ahead, uint32(want), _on_ahead_data, p);
}

int32 _post_data_recv(FTP_DATA_PIPE *p) {
  uint32 room = p->_wanted_len - p->_data_len;
  uint32 block = sl_get_p2s_recv_block_size();
  uint32 n = room < block ? room : block;
  const uint64 size = _file_size(p);
  int32 ret = SUCCESS;
  // Without room for bytes ahead the read goes straight into the buffer.
  if (!_unknown_size(size) && get_data_pos_from_index(p->_buffer_range._index) + p->_wanted_len <= size &&
      (p->_ahead || sd_malloc(kAhead, reinterpret_cast<void **>(&p->_ahead)) == SUCCESS)) {
    ret = _read_ahead(p, n);
  } else {
    ret = socket_proxy_recv(p->_data_sock, p->_data_buffer + p->_data_len, n, _on_data, p);
  }
  return ret == SUCCESS ? SUCCESS : sd_pass_err(ret);
}

int32 _range_success(FTP_DATA_PIPE *p);

int32 _end_of_read(FTP_DATA_PIPE *p) {
  if (p->_pasv_state != PASV_DONE && p->_pasv_state != PASV_JUMP) return SUCCESS;
  p->_abor_replies = p->_retr_open ? 2 : 1;
  // The rest of this RETR is not wanted: a server that reads commands only between writes (vsftpd)
  // would otherwise wait for us to read the file while we wait for its answer.
  _close_data(p);
  return _send_command(p, p->_data_pipe._is_ftp_logined ? FTP_CMD_ABOR : FTP_CMD_QUIT);
}

int32 _data_arrived(FTP_DATA_PIPE *p, uint32 had_recv);

int32 _on_data(int32 errcode, uint32, char *, uint32 had_recv, void *user) {
  FTP_DATA_PIPE *p = static_cast<FTP_DATA_PIPE *>(user);
  if (p->_is_closing) return _try_finish_close(p);
  if (p->_pasv_state == PASV_CLOSING) {
    _close_data(p);
    return SUCCESS;
  }
  // A read that timed out is no closed connection: the time-out stays the pipe's error.
  if (errcode != SUCCESS) return _failure_exit(p, _closed_err(errcode));
  if (had_recv == 0) return _failure_exit(p, FTP_ERR_CONNECTION_CLOSED);
  return _data_arrived(p, had_recv);
}

int32 _on_ahead_data(int32 errcode, uint32 pending, char *buffer, uint32 had_recv, void *user) {
  FTP_DATA_PIPE *p = static_cast<FTP_DATA_PIPE *>(user);
  if (p->_is_closing || p->_pasv_state == PASV_CLOSING || errcode != SUCCESS || had_recv == 0) {
    // What came short of a whole piece is dropped, as a full receive that fails reports nothing.
    p->_ahead_part = 0;
    return _on_data(errcode, pending, buffer, 0, user);
  }
  p->_ahead_pos = 0;
  p->_ahead_len = had_recv;
  uint32 room = p->_wanted_len - p->_data_len;
  uint32 block = sl_get_p2s_recv_block_size();
  uint32 n = room < block ? room : block;
  if (!_fill_piece(p, n)) {
    int32 ret = _read_ahead(p, n);
    return ret == SUCCESS ? SUCCESS : _failure_exit(p, FTP_ERR_CONNECTION_CLOSED);
  }
  p->_ahead_part = 0;
  return _data_arrived(p, n);
}

int32 _ahead_piece_due(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  FTP_DATA_PIPE *p = static_cast<FTP_DATA_PIPE *>(info->_user_data);
  if (msgid != p->_ahead_timer) return SUCCESS;
  p->_ahead_timer = 0;
  if (p->_is_closing || errcode == OP_CANCELLED) return _try_finish_close(p);
  const uint32 n = p->_ahead_part;
  if (p->_state == FTP_PIPE_STATE_FAILED || p->_pasv_state != PASV_RECEIVING || n == 0) return SUCCESS;
  p->_ahead_part = 0;
  return _data_arrived(p, n);
}

int32 _data_arrived(FTP_DATA_PIPE *p, uint32 had_recv) {
  p->_total_recv += had_recv;
  p->_data_len += had_recv;
  p->_recv_len += had_recv;
  add_speed_record(&p->_speed, had_recv);
  p->_data_pipe._last_data_time = int32(_now_ms());
  if (p->_data_len < p->_wanted_len) return _post_data_recv(p) == SUCCESS ? SUCCESS : _failure_exit(p, FTP_ERR_CONNECTION_CLOSED);
  RANGE put = p->_buffer_range;
  int32 ret = pi_put_data(&p->_data_pipe, &put, &p->_data_buffer, p->_data_len, p->_data_buffer_size, &p->_res->_base);
  p->_data_buffer = nullptr;
  p->_data_len = 0;
  if (ret != SUCCESS) return _failure_exit(p, ret);
  if (p->_recv_len < p->_expect_len) {
    ret = _get_buffer(p);
    if (ret == SUCCESS) return _post_data_recv(p);
    return ret == FTP_ERR_BUFFER_WAIT_PENDING ? SUCCESS : _failure_exit(p, ret);
  }
  ret = _range_success(p);
  if (ret != SUCCESS) return _failure_exit(p, ret);
  return _end_of_read(p);
}

int32 _range_success(FTP_DATA_PIPE *p) {
  RANGE down;
  dp_get_download_range(&p->_data_pipe, &down);
  dp_delete_uncomplete_ranges(&p->_data_pipe, &down);
  p->_broken_count = 0;
  uint64 position = get_data_pos_from_index(down._index) + p->_recv_len;
  p->_position = position;
  if (dp_get_uncomplete_ranges_list_size(&p->_data_pipe) == 0) {
    p->_pasv_state = PASV_DONE;
    dp_clear_download_range(&p->_data_pipe);
    pi_notify_dispatch_data_finish(&p->_data_pipe);
    // A new range handed over meanwhile follows the data only by chance: jump for it.
    if (p->_range_pending) p->_pasv_state = PASV_JUMP;
    return SUCCESS;
  }
  RANGE head;
  dp_get_uncomplete_ranges_head_range(&p->_data_pipe, &head);
  uint64 size = _file_size(p);
  uint64 start = get_data_pos_from_index(head._index);
  if (_unknown_size(size) || start >= size) return FTP_ERR_EMPTY_RANGE;
  RANGE next = {head._index, head._num < p->_ranges_per_recv ? head._num : p->_ranges_per_recv};
  dp_set_download_range(&p->_data_pipe, &next);
  uint64 len = uint64(next._num) * DEFAULT_DATA_UNIT_SIZE;
  p->_expect_len = len < size - start ? len : size - start;
  p->_recv_len = 0;
  if (start != position) {
    p->_state = FTP_PIPE_STATE_JUMP;
    p->_pasv_state = PASV_JUMP;
    p->_range_pending = TRUE;
    return SUCCESS;
  }
  p->_buffer_range = {next._index, 0};
  int32 ret = _get_buffer(p);
  if (ret == SUCCESS) return _post_data_recv(p);
  return ret == FTP_ERR_BUFFER_WAIT_PENDING ? SUCCESS : ret;
}

int32 _failure_exit(FTP_DATA_PIPE *p, int32 err) {
  if (p->_state == FTP_PIPE_STATE_FAILED) return SUCCESS;
  p->_last_err = err;
  set_resource_err_code(&p->_res->_base, uint32(err));
  if (err == FTP_ERR_WRONG_FILE_SIZE) set_resource_state(&p->_res->_base, 2);
  if (p->_res->_is_origin) pt_origin_pipe_failed(dp_get_task_ptr(&p->_data_pipe), &p->_res->_base);
  p->_data_pipe._pipe_state = PIPE_FAILURE;
  p->_state = FTP_PIPE_STATE_FAILED;
  p->_pasv_state = PASV_FAILED;
  return SUCCESS;
}

int32 _open_control(FTP_DATA_PIPE *p) {
  int32 ret = socket_proxy_create(&p->_ctrl_sock, SD_SOCK_STREAM);
  if (ret != SUCCESS) return ret;
  p->_data_pipe._last_data_time = -1;
  p->_data_pipe._pipe_state = PIPE_CONNECTING;
  p->_state = FTP_PIPE_STATE_CONNECTING;
  p->_data_pipe._is_ftp_logined = FALSE;
  p->_last_cmd = FTP_CMD_NONE;
  p->_reply_len = 0;
  URL_OBJECT *url = &p->_res->_url;
  ret = socket_proxy_connect_by_domain(p->_ctrl_sock, url->host, uint16(url->port), _on_ctrl_connect, p);
  return sd_pass_err(ret);
}

int32 _reopen_control(FTP_DATA_PIPE *p) {
  _close_data(p);
  BOOL closed = FALSE;
  socket_proxy_close_when_idle(p->_ctrl_sock, DEVICE_SOCKET_TCP, &closed);
  if (!closed) return _failure_exit(p, FTP_ERR_CONNECTION_CLOSED);
  p->_ctrl_sock = INVALID_SOCKET;
  p->_is_connected = FALSE;
  if (dp_get_uncomplete_ranges_list_size(&p->_data_pipe) == 0) {
    p->_state = FTP_PIPE_STATE_ENDED;
    return SUCCESS;
  }
  int32 ret = _open_control(p);
  return ret == SUCCESS ? SUCCESS : _failure_exit(p, ret);
}

int32 _try_finish_close(FTP_DATA_PIPE *p) {
  if (!p->_is_closing) return SUCCESS;
  if (p->_buffer_timer || p->_free_timer || p->_size_timer || p->_ahead_timer) return SUCCESS;
  // The data connection first, then the control one.
  if (p->_data_sock != INVALID_SOCKET) {
    BOOL closed = FALSE;
    socket_proxy_close_when_idle(p->_data_sock, DEVICE_SOCKET_TCP, &closed);
    if (!closed) return SUCCESS;
    p->_data_sock = INVALID_SOCKET;
  }
  // No read into the buffer is out any more: it goes back, and the task is let go.
  if (p->_data_buffer) pi_free_data_buffer(&p->_data_pipe, &p->_data_buffer, p->_data_buffer_size);
  p->_data_buffer = nullptr;
  dp_set_pipe_interface(&p->_data_pipe, nullptr);
  if (p->_ctrl_sock != INVALID_SOCKET) {
    BOOL closed = FALSE;
    p->_state = FTP_PIPE_STATE_CLOSING;
    socket_proxy_close_when_idle(p->_ctrl_sock, DEVICE_SOCKET_TCP, &closed);
    if (!closed) return SUCCESS;
    p->_ctrl_sock = INVALID_SOCKET;
  }
  uninit_speed_calculator(&p->_speed);
  if (p->_reply_buffer) sd_free(p->_reply_buffer);
  if (p->_cmd_buffer) sd_free(p->_cmd_buffer);
  if (p->_ahead) sd_free(p->_ahead);
  uninit_pipe_info(&p->_data_pipe);
  mpool_free_slip(g_ftp_pipe_slab, p);
  dp_close_done();
  return SUCCESS;
}

}  // namespace

int32 init_ftp_pipe_module(void) {
  SD_CHECK(init_ftp_resource_module());
  if (g_ftp_pipe_slab) return SUCCESS;
  return mpool_create_slab(sizeof(FTP_DATA_PIPE), FTP_PIPE_SLAB, 0, &g_ftp_pipe_slab);
}

int32 uninit_ftp_pipe_module(void) {
  if (g_ftp_pipe_slab) {
    mpool_destory_slab(g_ftp_pipe_slab);
    g_ftp_pipe_slab = nullptr;
  }
  return uninit_ftp_resource_module();
}

int32 ftp_pipe_create(struct tagDATA_MANAGER *owner, FTP_RESOURCE *resource, DATA_PIPE **out) {
  if (!out || *out) return FTP_ERR_OUT_PIPE_SET;
  if (!resource || resource->_base._resource_type != FTP_RESOURCE_TYPE) return FTP_ERR_NOT_FTP_RESOURCE;
  if (!owner) return FTP_ERR_NO_OWNER;
  if (!resource->_url.host[0]) return FTP_ERR_EMPTY_HOST;
  SD_CHECK(init_ftp_pipe_module());
  void *slip = nullptr;
  SD_CHECK(mpool_get_slip(g_ftp_pipe_slab, &slip));
  FTP_DATA_PIPE *p = static_cast<FTP_DATA_PIPE *>(slip);
  std::memset(p, 0, sizeof(*p));
  init_pipe_info(&p->_data_pipe, FTP_PIPE, &resource->_base, owner);
  p->_data_pipe._is_ftp_logined = FALSE;
  p->_res = resource;
  p->_data_sock = INVALID_SOCKET;
  p->_ctrl_sock = INVALID_SOCKET;
  init_speed_calculator(&p->_speed);
  int32 per = 1;
  settings_get_int_item("ftp_data_pipe.receive_ranges_number", &per);
  p->_ranges_per_recv = per > 0 ? uint32(per) : 1;
  p->_reply_buffer_size = FTP_REPLY_BUFFER_SIZE + FTP_REPLY_BUFFER_SPARE;
  p->_cmd_buffer_size = FTP_COMMAND_BUFFER_SIZE;
  int32 ret = sd_malloc(p->_reply_buffer_size, reinterpret_cast<void **>(&p->_reply_buffer));
  if (ret == SUCCESS) ret = sd_malloc(p->_cmd_buffer_size, reinterpret_cast<void **>(&p->_cmd_buffer));
  if (ret != SUCCESS) {
    if (p->_reply_buffer) sd_free(p->_reply_buffer);
    uninit_pipe_info(&p->_data_pipe);
    mpool_free_slip(g_ftp_pipe_slab, p);
    return ret;
  }
  *out = &p->_data_pipe;
  return SUCCESS;
}

int32 ftp_pipe_open(DATA_PIPE *pipe) {
  if (!pipe || pipe->_data_pipe_type != FTP_PIPE) return FTP_ERR_NOT_FTP_PIPE;
  FTP_DATA_PIPE *p = _ftp(pipe);
  if (p->_is_closing) return FTP_ERR_PIPE_CLOSING;
  bool base_ok = pipe->_pipe_state == PIPE_IDLE || pipe->_pipe_state == PIPE_DOWNLOADING;
  bool ctrl_ok = p->_state == FTP_PIPE_STATE_IDLE || p->_state == FTP_PIPE_STATE_JUMP ||
                 p->_state == FTP_PIPE_STATE_ENDED;
  if (!base_ok || !ctrl_ok || p->_is_connected) return FTP_ERR_OPEN_CLOSE_STATE;
  return _open_control(p);
}

int32 ftp_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range) {
  if (!pipe || pipe->_data_pipe_type != FTP_PIPE) return FTP_ERR_NOT_FTP_PIPE;
  FTP_DATA_PIPE *p = _ftp(pipe);
  if (p->_is_closing) return FTP_ERR_PIPE_CLOSING;
  if (!range || range->_num == 0) return FTP_ERR_EMPTY_RANGE;
  if (p->_state == FTP_PIPE_STATE_FAILED) return FTP_ERR_WRONG_STATE;
  if (!pipe->_is_support_range && range->_index != 0) return FTP_ERR_NO_REST;
  dp_clear_uncomplete_ranges_list(pipe);
  SD_CHECK(dp_add_uncomplete_ranges(pipe, range));
  if (p->_res->_is_size_known) _clip_to_size(p);
  p->_range_pending = TRUE;
  if (pipe->_pipe_state == PIPE_DOWNLOADING && p->_state == FTP_PIPE_STATE_READY) {
    return _send_command(p, FTP_CMD_CWD);
  }
  if (p->_state == FTP_PIPE_STATE_IDLE || p->_state == FTP_PIPE_STATE_ENDED) {
    if (p->_is_connected && pipe->_is_ftp_logined) return _send_command(p, FTP_CMD_PASV);
    // After a QUIT the control connection is opened again for the new range.
    if (!p->_is_connected && p->_state == FTP_PIPE_STATE_ENDED) return ftp_pipe_open(pipe);
  }
  return SUCCESS;
}

int32 ftp_pipe_close(DATA_PIPE *pipe) {
  if (!pipe || pipe->_data_pipe_type != FTP_PIPE) return FTP_ERR_NOT_FTP_PIPE;
  FTP_DATA_PIPE *p = _ftp(pipe);
  if (p->_is_closing) return FTP_ERR_OPEN_CLOSE_STATE;
  p->_is_closing = TRUE;
  dp_close_begun();
  p->_range_pending = FALSE;
  if (p->_buffer_timer) cancel_timer(p->_buffer_timer);
  if (p->_free_timer) cancel_timer(p->_free_timer);
  if (p->_size_timer) cancel_timer(p->_size_timer);
  if (p->_ahead_timer) cancel_timer(p->_ahead_timer);
  return _try_finish_close(p);
}

int32 ftp_pipe_get_speed(DATA_PIPE *pipe) {
  if (!pipe || pipe->_data_pipe_type != FTP_PIPE) return FTP_ERR_NOT_FTP_PIPE;
  return calculate_speed(&_ftp(pipe)->_speed, &pipe->_speed);
}
