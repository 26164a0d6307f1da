// The peer pipe's side of the conversation: the commands it sends and what it does with each
// command it reads. This side only downloads; peers' questions get the least answer.
#include "engine/task/task_manager.h"
#include "platform/device/device_facts.h"
#include "platform/files/settings.h"
#include "platform/loop/sd_time.h"
#include "platform/mem/sd_range.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"
#include "platform/text/sd_utility.h"
#include "transfer/p2p/p2p_internal.h"
#include "transfer/ptl/ptl_udp.h"

namespace {

// Builds one command and queues it on the pipe's device. `id` must match the command that `build`
// makes, because the queue is told the type separately. A failed build has already freed its
// buffer, so only the error is left to pass on.
template <class Cmd>
int32 _send(P2P_DATA_PIPE *pipe, uint8 id, Cmd *cmd, int32 (*build)(char **, uint32 *, PTL_DEVICE *, Cmd *)) {
  char *buffer = nullptr;
  uint32 len = 0;
  const int32 ret = build(&buffer, &len, pipe->_device, cmd);
  if (ret != SUCCESS) return sd_pass_err(ret);
  return p2p_socket_device_send(pipe, id, buffer, len);
}

// For commands with no fields of their own: the zeroed head is all the builder gets.
int32 _send_bare(P2P_DATA_PIPE *pipe, uint8 id, int32 (*build)(char **, uint32 *, PTL_DEVICE *, P2P_HEAD_CMD *)) {
  P2P_HEAD_CMD cmd = {};
  return _send(pipe, id, &cmd, build);
}

// Only a result of exactly 1 from the NAT test makes this side non-public; any other result is
// reported as public.
uint8 _is_public(void) { return sd_is_in_nat(sd_get_local_ip()) == 1 ? 0 : 1; }

// An unreadable setting counts as 0, which for p2p.http_encap_state means that nothing is decided
// yet.
int32 _setting(const char *name) {
  int32 value = 0;
  if (settings_get_int_item(name, &value) != SUCCESS) value = 0;
  return value;
}

// Takes the peer's answer to our handshake. On acceptance it starts the keepalive timer and, while
// the task still exists, says we are interested; the peer's answer to that brings the ranges. An
// error return here means the pipe cannot go on.
int32 handle_handshake_resp_cmd(P2P_DATA_PIPE *pipe, const char *buffer, uint32 len) {
  HANDSHAKE_RESP_CMD cmd;
  const int32 ret = extract_handshake_resp_cmd(buffer, len, pipe->_remote_protocol_ver, &cmd);
  // A plain connection reached a peer, whatever it answered.
  if (_setting("p2p.http_encap_state") == 0) {
    // State 1 ends the count of connections lost after the handshake, which only grows while the
    // state is 0. This is done before `ret` is looked at, so a refused or malformed answer settles
    // it too.
    settings_set_int_item("p2p.http_encap_state", 1);
    settings_set_int_item("p2p.http_encap_test_count", 0);
  }
  if (ret != SUCCESS) return ret;
  if (cmd._result == P2P_HANDSHAKE_REFUSED_106) return P2P_ERR_HANDSHAKE_REFUSED_106;
  if (cmd._result != P2P_HANDSHAKE_ACCEPTED) return P2P_ERR_HANDSHAKE_REFUSED;
  pipe->_remote_is_public = cmd._is_public;
  P2P_SOCKET_DEVICE *sd = pipe->_socket_device;
  // A second handshake answer must not start a second timer: the first id would be overwritten and
  // could no longer be cancelled.
  if (sd->_keepalive_timer == 0) {
    SD_CHECK(start_timer(handle_keepalive_timeout, -1, int32(P2P_KEEPALIVE_MS), 0, pipe, &sd->_keepalive_timer));
  }
  const P2P_RESOURCE *res = p2p_res_of(pipe);
  if (res == nullptr || !tm_is_task_exist(res->_gcid)) return -1;
  return p2p_send_interested_cmd(pipe);
}

// Also called for older peers once their ranges are known. From a newer peer the unchoke may come
// before any ranges; the pipe then just becomes PIPE_DOWNLOADING, and handle_interested_resp_cmd
// makes the first request.
int32 handle_unchoke_cmd(P2P_DATA_PIPE *pipe) {
  pipe->_is_ever_unchoke = 1;
  p2p_set_pipe_state(pipe, PIPE_DOWNLOADING);
  if (dp_get_can_download_ranges_list_size(p2p_base_of(pipe)) == 0) return SUCCESS;
  return p2p_pipe_request_data(pipe);
}

// A choke ends all work in hand: the download range, the outstanding unit requests and the partly
// filled data buffer go together, so that none of them describes a unit the others no longer know.
// The connection itself stays open for a later unchoke.
int32 handle_choke_cmd(P2P_DATA_PIPE *pipe) {
  p2p_set_pipe_state(pipe, PIPE_CHOKED);
  dp_clear_download_range(p2p_base_of(pipe));
  p2p_pipe_drop_requests(pipe);
  p2p_socket_device_free_data_buffer(pipe);
  return SUCCESS;
}

// Replaces what the peer is known to have with the ranges in its answer, then starts requesting if
// the pipe may download and is idle.
int32 handle_interested_resp_cmd(P2P_DATA_PIPE *pipe, const char *buffer, uint32 len) {
  INTERESTED_RESP_CMD cmd;
  SD_CHECK(extract_interested_resp_cmd(buffer, len, pipe->_remote_protocol_ver, &cmd));
  DATA_PIPE *base = p2p_base_of(pipe);
  dp_clear_can_download_ranges_list(base);
  const uint64 file_size = p2p_pipe_file_size(pipe);
  const char *cur = cmd._entries;
  uint32 remain = cmd._entries_len;
  for (uint32 i = 0; i < cmd._entry_count; ++i) {
    uint64 pos = 0;
    uint64 length = 0;
    SD_CHECK(p2p_next_range_entry(&cur, &remain, &pos, &length));
    RANGE range = {0, 0};
    // An entry that gives no range within the file is skipped and the rest still count; a
    // malformed entry fails the whole command instead, as the start of the next one would be
    // unknown.
    if (pos_length_to_range2(&range, pos, length, file_size) == SUCCESS && range._num > 0) {
      SD_CHECK(dp_add_can_download_ranges(base, &range));
    }
  }
  SD_CHECK(dp_adjust_uncomplete_2_can_download_ranges(base));
  // Peers before version 58 send no unchoke.
  if (pipe->_remote_protocol_ver <= 57) return handle_unchoke_cmd(pipe);
  // With an unchoke already received and nothing requested, no other event would start the
  // download. If units are already requested, a repeated answer must not ask again.
  RANGE requested = {0, 0};
  dp_get_download_range(base, &requested);
  if (base->_pipe_state == PIPE_DOWNLOADING && requested._num == 0) return p2p_pipe_request_data(pipe);
  return SUCCESS;
}

// Ends the pause begun by p2p_pipe_change_ranges. The pending flag must be cleared before
// p2p_pipe_request_data, which does nothing while it is set. The valid flag is raised here because
// peers before version 54 send no position from which handle_request_resp_cmd could set it.
int32 handle_cancel_resp_cmd(P2P_DATA_PIPE *pipe, const char *buffer, uint32 len) {
  P2P_HEAD_CMD cmd;
  SD_CHECK(extract_cancel_resp_cmd(buffer, len, pipe->_remote_protocol_ver, &cmd));
  p2p_socket_device_free_data_buffer(pipe);
  pipe->_is_cancel_pending = 0;
  pipe->_socket_device->_is_valid_data = 1;
  return p2p_pipe_request_data(pipe);
}

}  // namespace

// Opens the conversation on a pipe that connects itself. It needs the peer resource for the gcid
// and file size, so it fails once the pipe has lost its resource.
int32 p2p_send_hanshake_cmd(P2P_DATA_PIPE *pipe) {
  const P2P_RESOURCE *res = p2p_res_of(pipe);
  if (res == nullptr) return INVALID_ARGUMENT;
  HANDSHAKE_CMD cmd = {};
  cmd._pipe_id = pipe->_id;
  sd_memcpy(cmd._gcid, res->_gcid, P2P_GCID_LEN);
  cmd._file_size = res->_file_size;
  SD_CHECK(get_peerid(cmd._peerid, P2P_PEERID_SIZE));
  SD_CHECK(sd_inet_ntoa(sd_get_local_ip(), cmd._ip, int32(sizeof(cmd._ip))));
  cmd._ip_len = uint32(sd_strlen(cmd._ip));
  cmd._tcp_port = ptl_get_local_tcp_port();
  cmd._product_id = get_product_id();
  cmd._is_public = _is_public();
  cmd._capability = get_p2p_capability();
  return _send(pipe, P2P_CMD_HANDSHAKE, &cmd, build_handshake_cmd);
}

// `result` is P2P_HANDSHAKE_ACCEPTED for a newly taken incoming connection and
// P2P_HANDSHAKE_ALREADY_OPEN when a handshake arrives on a pipe already in use.
int32 p2p_send_handshake_resp_cmd(P2P_DATA_PIPE *pipe, uint8 result) {
  HANDSHAKE_RESP_CMD cmd = {};
  cmd._result = result;
  SD_CHECK(get_peerid(cmd._peerid, P2P_PEERID_SIZE));
  cmd._product_id = get_product_id();
  cmd._is_public = _is_public();
  cmd._capability = get_p2p_capability();
  return _send(pipe, P2P_CMD_HANDSHAKE_RESP, &cmd, build_handshake_resp_cmd);
}

int32 p2p_send_interested_cmd(P2P_DATA_PIPE *pipe) {
  return _send_bare(pipe, P2P_CMD_INTERESTED, build_interested_cmd);
}

// No range list is handed to the builder, since this side has nothing to offer.
int32 p2p_send_interested_resp_cmd(P2P_DATA_PIPE *pipe) {
  return _send_bare(pipe, P2P_CMD_INTERESTED_RESP, build_interested_resp_cmd);
}

int32 p2p_send_request_cmd(P2P_DATA_PIPE *pipe, uint64 pos, uint64 length) {
  REQUEST_CMD cmd = {{}, pos, length};
  uint32 now = 0;
  sd_time_ms(&now);
  // Stamped before the send, so the time is set even if the send fails. The millisecond count is
  // stored signed: from 2147483648 on it reads as negative.
  pipe->_data_pipe._last_request_time = int32(now);
  return _send(pipe, P2P_CMD_REQUEST, &cmd, build_request_cmd);
}

int32 p2p_send_keepalive_cmd(P2P_DATA_PIPE *pipe) { return _send_bare(pipe, P2P_CMD_KEEPALIVE, build_keepalive_cmd); }

// Sends only; the caller sets _is_cancel_pending, as p2p_pipe_change_ranges does.
int32 p2p_send_cancel_cmd(P2P_DATA_PIPE *pipe) { return _send_bare(pipe, P2P_CMD_CANCEL, build_cancel_cmd); }

int32 p2p_send_cancel_resp_cmd(P2P_DATA_PIPE *pipe) {
  return _send_bare(pipe, P2P_CMD_CANCEL_RESP, build_cancel_resp_cmd);
}

int32 p2p_send_fin_resp_cmd(P2P_DATA_PIPE *pipe) { return _send_bare(pipe, P2P_CMD_FIN_RESP, build_fin_resp_cmd); }

// Routes one received command by its type. A non-zero return is an error for the caller to act on.
int32 handle_recv_cmd(P2P_DATA_PIPE *pipe, uint8 cmd_type, const char *buffer, uint32 len) {
  switch (cmd_type) {
    case P2P_CMD_HANDSHAKE: return p2p_send_handshake_resp_cmd(pipe, P2P_HANDSHAKE_ALREADY_OPEN);
    case P2P_CMD_HANDSHAKE_RESP: return handle_handshake_resp_cmd(pipe, buffer, len);
    case P2P_CMD_INTERESTED: return p2p_send_interested_resp_cmd(pipe);
    case P2P_CMD_INTERESTED_RESP: return handle_interested_resp_cmd(pipe, buffer, len);
    case P2P_CMD_REQUEST_RESP: return handle_request_resp_cmd(pipe, buffer, len);
    case P2P_CMD_CANCEL: return p2p_send_cancel_resp_cmd(pipe);
    case P2P_CMD_CANCEL_RESP: return handle_cancel_resp_cmd(pipe, buffer, len);
    case P2P_CMD_REFUSE: return P2P_ERR_PEER_REFUSED;
    case P2P_CMD_CHOKE: return handle_choke_cmd(pipe);
    case P2P_CMD_UNCHOKE: return handle_unchoke_cmd(pipe);
    case P2P_CMD_FIN: return p2p_send_fin_resp_cmd(pipe);
    // Keepalives, not-interested, data requests and unknown types are ignored without an answer.
    default: return SUCCESS;
  }
}

int32 handle_request_resp_cmd(P2P_DATA_PIPE *pipe, const char *buffer, uint32 len) {
  const uint32 version = pipe->_remote_protocol_ver;
  REQUEST_RESP_CMD cmd;
  SD_CHECK(extract_request_resp_cmd(buffer, len, version, &cmd));
  // Bounds the length the peer claims before any of it is received: 1 to 65536 bytes pass, 0 and
  // 65537 do not.
  if (cmd._data_len == 0 || cmd._data_len > P2P_MAX_DATA_LEN) return -1;
  P2P_SOCKET_DEVICE *sd = pipe->_socket_device;
  // Data answering a cancelled request is still read, since its bytes stand before the next
  // command in the stream; the cleared flag keeps it from counting.
  if (pipe->_is_cancel_pending != 0) {
    sd->_is_valid_data = 0;
  } else if (version >= 54 && list_size(&pipe->_request_list) > 0) {
    RANGE requested = {0, 0};
    dp_get_download_range(p2p_base_of(pipe), &requested);
    // The next byte wanted is the start of the first requested unit plus what has arrived of it.
    // With 16384 bytes of the unit in the buffer, only an answer positioned at unit start + 16384
    // is valid; a repeated or skipped piece is read but does not count.
    const uint64 expected = get_data_pos_from_index(requested._index) + sd->_data_buffer_offset;
    sd->_is_valid_data = cmd._data_pos == expected ? 1 : 0;
  }
  return p2p_socket_device_recv_data(pipe, cmd._data_len);
}

// Sends a keepalive on each expiry, and also receives the timer's cancellation.
int32 handle_keepalive_timeout(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  auto *pipe = static_cast<P2P_DATA_PIPE *>(info->_user_data);
  P2P_SOCKET_DEVICE *sd = pipe->_socket_device;
  // A message from a timer other than the current one must not act on this pipe.
  if (msgid != sd->_keepalive_timer) return SUCCESS;
  if (errcode == MSG_CANCELLED) {
    p2p_socket_device_timer_back(sd, &sd->_keepalive_timer);
    // This may free the pipe, so neither `pipe` nor `sd` may be used after it.
    p2p_pipe_try_free(pipe);
    return SUCCESS;
  }
  if (pipe->_data_pipe._pipe_state == PIPE_FAILURE) return SUCCESS;
  const int32 ret = p2p_send_keepalive_cmd(pipe);
  if (ret != SUCCESS) p2p_pipe_handle_error(pipe, ret);
  return SUCCESS;
}
