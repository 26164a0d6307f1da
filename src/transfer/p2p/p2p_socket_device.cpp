// The peer pipe's socket device: what it sends through its transfer-layer device, and the stream
// reader that cuts commands and data out of what arrives.
#include <algorithm>

#include "platform/files/settings.h"
#include "platform/loop/asyn_frame.h"
#include "platform/loop/sd_time.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"
#include "transfer/p2p/p2p_internal.h"
#include "transfer/ptl/ptl_connect.h"

namespace {

// Drives one peer connection: after the connect it starts a read for a command head, sends the
// handshake, and from then on each receive callback decides what to read next. Commands collect in
// a command buffer until whole; a data answer is read as a short fixed part, then its data goes
// into the buffer of the first requested unit, and a full unit is handed to the task. Sending
// allows one command in flight, with the rest in the sending queue until the send callback. The
// callbacks share the state in P2P_SOCKET_DEVICE and turn errors into a pipe failure.
constexpr uint32 kDeviceSlab = 64;
constexpr uint32 kCmdBufferSlab = 64;
constexpr uint32 kDataFixedOld = P2P_CMD_HEAD_LEN + 1;  // head and result
constexpr uint32 kDataFixed = P2P_CMD_HEAD_LEN + 13;     // and position and length, from version 54
SLAB *g_device_slab = nullptr;
SLAB *g_cmd_buffer_slab = nullptr;

P2P_DATA_PIPE *_pipe(PTL_DEVICE *device) {
  return device != nullptr ? static_cast<P2P_DATA_PIPE *>(device->_user_data) : nullptr;
}

bool _failed(const P2P_DATA_PIPE *p) { return p->_data_pipe._pipe_state == PIPE_FAILURE || p->_is_closing; }

// Reports that come back after a close or on a failed pipe are not for it any more.
bool _ignored(P2P_DATA_PIPE *p, int32 errcode) { return p == nullptr || errcode == MSG_CANCELLED || _failed(p); }

// The error ends at the pipe: callers get SUCCESS, so a callback does not report the same failure
// a second time.
int32 _fail(P2P_DATA_PIPE *p, int32 err) {
  if (err != SUCCESS) p2p_pipe_handle_error(p, err);
  return SUCCESS;
}

void _free_cmd_buffer(P2P_SOCKET_DEVICE *sd) {
  if (sd->_cmd_buffer == nullptr) return;
  // The length tells where the buffer came from. Once start has set the slab buffer,
  // _ensure_cmd_room allocates only for more than P2P_CMD_BUFFER_SIZE, so a heap buffer never has
  // exactly that length.
  if (sd->_cmd_buffer_len == P2P_CMD_BUFFER_SIZE) {
    mpool_free_slip(g_cmd_buffer_slab, sd->_cmd_buffer);
  } else {
    sd_free(sd->_cmd_buffer);
  }
  sd->_cmd_buffer = nullptr;
  sd->_cmd_buffer_len = 0;
}

// Room for `need` bytes, keeping what was received.
int32 _ensure_cmd_room(P2P_SOCKET_DEVICE *sd, uint32 need) {
  if (sd->_cmd_buffer_len >= need) return SUCCESS;
  void *room = nullptr;
  SD_CHECK(sd_malloc(need, &room));
  // The received bytes must be copied before the old buffer is freed, which also resets the
  // length.
  if (sd->_cmd_buffer_offset > 0) sd_memcpy(room, sd->_cmd_buffer, sd->_cmd_buffer_offset);
  _free_cmd_buffer(sd);
  sd->_cmd_buffer = static_cast<char *>(room);
  sd->_cmd_buffer_len = need;
  return SUCCESS;
}

void _stamp(int32 *field) {
  uint32 now = 0;
  sd_time_ms(&now);
  *field = int32(now);
}

// The data goes into the unit buffer after the bytes already there; data out of order is read
// there too and not counted.
int32 _recv_into_unit(P2P_DATA_PIPE *p, uint32 data_len) {
  P2P_SOCKET_DEVICE *sd = p->_socket_device;
  // Data in order may not run past the unit. With 65536 expected and 49152 there, 16384 bytes fit
  // and 20000 give -1.
  if (sd->_is_valid_data != 0 && data_len > sd->_expect_data_len - sd->_data_buffer_offset) return -1;
  // Summed in 64 bits, since a large data_len could wrap a 32-bit sum and pass. This test also
  // covers data out of order, which the one above lets through.
  if (uint64(sd->_data_buffer_offset) + data_len > sd->_data_buffer_len) return -1;
  char *at = sd->_data_buffer + sd->_data_buffer_offset;
  const uint32 room = sd->_data_buffer_len - sd->_data_buffer_offset;
  if (sd->_is_valid_data != 0) return ptl_recv_data(p->_device, at, data_len, room);
  // The offset does not move for these bytes, so the next data in order overwrites them.
  return ptl_recv_discard_data(p->_device, at, data_len, room);
}

// Data that answers no request: read into the command buffer and dropped.
int32 _recv_unasked(P2P_DATA_PIPE *p, uint32 data_len) {
  P2P_SOCKET_DEVICE *sd = p->_socket_device;
  // The command that announced the data is already parsed, so its bytes may be overwritten, and a
  // growing buffer has nothing to carry over.
  sd->_cmd_buffer_offset = 0;
  SD_CHECK(_ensure_cmd_room(sd, data_len));
  return ptl_recv_discard_data(p->_device, sd->_cmd_buffer, data_len, sd->_cmd_buffer_len);
}

// Reads the list head without a size test, so the request list must not be empty.
RANGE _first_request(P2P_DATA_PIPE *p) {
  return *static_cast<RANGE *>(LIST_VALUE(LIST_BEGIN(p->_request_list)));
}

// These two codes count as a passing shortage and lead to a retry; other errors fail the pipe.
bool _no_buffer_now(int32 ret) { return ret == OUT_OF_MEMORY || ret == 6146; }

int32 _get_buffer_retry(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid);

// A buffer given back to the pool cuts the wait short: the retry timer is cancelled, and its
// cancellation comes back at once and retries as the timer would have.
void _buffer_freed(DATA_PIPE *pipe) {
  P2P_DATA_PIPE *p = p2p_pipe_of(pipe);
  P2P_SOCKET_DEVICE *sd = p->_socket_device;
  if (_failed(p) || sd == nullptr || sd->_get_buffer_timer == 0) return;
  p2p_socket_device_cancel_timer(sd, &sd->_get_buffer_timer);
}

int32 _arm_buffer_retry(P2P_DATA_PIPE *p) {
  // The timer is armed before the wait is registered, because _buffer_freed does nothing while the
  // timer id is 0.
  SD_CHECK(start_timer(_get_buffer_retry, 1, int32(P2P_GET_BUFFER_RETRY_MS), 0, p,
                       &p->_socket_device->_get_buffer_timer));
  dp_wait_for_free_buffer(p2p_base_of(p), _buffer_freed);
  return SUCCESS;
}

// Asks the task for the unit's buffer: 0 with it held, 1 when a retry was armed.
int32 _take_unit_buffer(P2P_DATA_PIPE *p, int32 *got) {
  P2P_SOCKET_DEVICE *sd = p->_socket_device;
  const RANGE unit = _first_request(p);
  const uint32 expected = uint32(range_to_length(&unit, p2p_pipe_file_size(p)));
  char *buffer = nullptr;
  uint32 len = expected;
  *got = pi_get_data_buffer(p2p_base_of(p), &buffer, &len);
  // On failure the buffer fields stay as they were and no timer is armed here; the callers look at
  // *got and decide whether to retry.
  if (*got != SUCCESS) return *got;
  sd->_data_buffer = buffer;
  // Two lengths are kept: what the call left in len is the buffer's size, while _expect_data_len
  // is the unit's own length. _recv_into_unit checks against both.
  sd->_data_buffer_len = len;
  sd->_data_buffer_offset = 0;
  sd->_expect_data_len = expected;
  return SUCCESS;
}

int32 _get_buffer_retry(const MSG_INFO *info, int32, int16, uint32, uint32 msgid) {
  auto *p = static_cast<P2P_DATA_PIPE *>(info->_user_data);
  P2P_SOCKET_DEVICE *sd = p->_socket_device;
  // Another id belongs to an earlier wait and must not disturb the current one.
  if (msgid != sd->_get_buffer_timer) return SUCCESS;
  // Comes before any new arming: a cancelling bit left set would make
  // p2p_socket_device_cancel_timer ignore the next timer.
  p2p_socket_device_timer_back(sd, &sd->_get_buffer_timer);
  // Only a close or a freed buffer cancels this timer; after a close the pipe has failed.
  if (_failed(p)) {
    p2p_pipe_try_free(p);
    return SUCCESS;
  }
  // A cancel took the requests away while the data waited for its buffer: it answers nothing now.
  if (list_size(&p->_request_list) == 0) {
    pipe_set_err_get_buffer(p2p_base_of(p), FALSE);
    return _fail(p, _recv_unasked(p, sd->_pending_data_len));
  }
  int32 got = SUCCESS;
  _take_unit_buffer(p, &got);
  if (_no_buffer_now(got)) {
    // The first shortage, in p2p_socket_device_recv_data, arms the timer without this flag; it
    // goes up once a retry fails too.
    pipe_set_err_get_buffer(p2p_base_of(p), TRUE);
    return _fail(p, _arm_buffer_retry(p));
  }
  if (got != SUCCESS) return _fail(p, got);
  pipe_set_err_get_buffer(p2p_base_of(p), FALSE);
  // The data is still unread in the stream, so the length saved when the wait began is the one to
  // read now.
  return _fail(p, _recv_into_unit(p, sd->_pending_data_len));
}

// After a data answer's data: its trailing bytes from version 58 on, then the next command.
int32 _after_data(P2P_DATA_PIPE *p) {
  P2P_SOCKET_DEVICE *sd = p->_socket_device;
  // An older peer sends no trailer; waiting for one would swallow the start of its next command.
  if (p->_remote_protocol_ver < 58) return p2p_socket_device_recv_head(p);
  // Trailer and head arrive through the same callback, and only this stage tells _on_cmd_bytes
  // which it has.
  sd->_recv_stage = P2P_RECV_TRAILER;
  sd->_cmd_buffer_offset = 0;
  return p2p_socket_device_recv_cmd(p, P2P_DATA_TRAILER_LEN);
}

// A whole unit goes to the task; the requested range moves on by one unit.
int32 _unit_done(P2P_DATA_PIPE *p) {
  P2P_SOCKET_DEVICE *sd = p->_socket_device;
  // With a cancel pending the unit is dropped, not delivered, and nothing new is requested here.
  // SUCCESS lets the stream go on to the next command.
  if (p->_is_cancel_pending != 0) {
    p2p_socket_device_free_data_buffer(p);
    return SUCCESS;
  }
  const RANGE unit = _first_request(p);
  char *buffer = sd->_data_buffer;
  const int32 ret = pi_put_data(p2p_base_of(p), &unit, &buffer, sd->_expect_data_len, sd->_data_buffer_len,
                                p->_data_pipe._res);
  // The device lets go of the buffer even when pi_put_data failed, so a later
  // p2p_socket_device_free_data_buffer cannot release it again.
  sd->_data_buffer = nullptr;
  sd->_data_buffer_len = 0;
  sd->_data_buffer_offset = 0;
  sd->_expect_data_len = 0;
  if (ret != SUCCESS) return ret;
  p2p_pipe_drop_first_request(p);
  RANGE requested = {0, 0};
  dp_get_download_range(p2p_base_of(p), &requested);
  // A range of index 5 and count 3 becomes 6 and 2, then 7 and 1; the unit after that clears it,
  // so no range with count 0 is stored.
  if (requested._num <= 1) {
    dp_clear_download_range(p2p_base_of(p));
  } else {
    requested = {requested._index + 1, requested._num - 1};
    dp_set_download_range(p2p_base_of(p), &requested);
  }
  return p2p_pipe_request_data(p);
}

// What the bytes of the command buffer call for next.
int32 _on_cmd_bytes(P2P_DATA_PIPE *p) {
  // Works on the total collected so far, not on the last read. Each pass either asks for the
  // missing bytes and comes back here through the callback, or handles what is complete.
  P2P_SOCKET_DEVICE *sd = p->_socket_device;
  const uint32 got = sd->_cmd_buffer_offset;
  if (sd->_recv_stage == P2P_RECV_TRAILER) {
    return got < P2P_DATA_TRAILER_LEN ? p2p_socket_device_recv_cmd(p, P2P_DATA_TRAILER_LEN - got)
                                      : p2p_socket_device_recv_head(p);
  }
  if (got < P2P_CMD_HEAD_LEN) return -1;
  P2P_CMD_HEAD head = {};
  p2p_extract_cmd_head(sd->_cmd_buffer, got, &head);
  // Kept for _after_data, which decides by it whether a trailer follows.
  p->_remote_protocol_ver = head._version;
  if (head._version <= 50) return -1;
  // The length field leaves out 8 bytes of the command. In 32 bits 0xFFFFFFFF + 8 would wrap to 7
  // and pass the limit below, which bounds how far the command buffer can grow.
  const uint64 total = uint64(head._cmd_len) + 8;
  if (total > P2P_MAX_CMD_TOTAL) return -1;
  if (head._cmd_type == P2P_CMD_REQUEST_RESP) {
    // Only the fixed part of a data answer is read as a command.
    const uint32 fixed = head._version >= 54 ? kDataFixed : kDataFixedOld;
    // Read in two steps: one byte after the head for the result, then, from version 54, 12 more. A
    // nonzero result fails before the rest is asked for.
    if (got < kDataFixedOld) return p2p_socket_device_recv_cmd(p, kDataFixedOld - got);
    if (sd->_cmd_buffer[P2P_CMD_HEAD_LEN] != 0) return P2P_ERR_DATA_RESULT;
    if (got < fixed) return p2p_socket_device_recv_cmd(p, fixed - got);
    return handle_request_resp_cmd(p, sd->_cmd_buffer, got);
  }
  // The head claims a command shorter than the bytes already read. When the two are equal, the
  // command is handled at once.
  if (total < got) return -1;
  if (total > got) return p2p_socket_device_recv_cmd(p, uint32(total - got));
  SD_CHECK(handle_recv_cmd(p, head._cmd_type, sd->_cmd_buffer, got));
  // The handler may have failed or closed the pipe, and then no further read may start.
  return _failed(p) ? int32(SUCCESS) : p2p_socket_device_recv_head(p);
}

int32 _send_now(P2P_DATA_PIPE *p, P2P_SENDING_CMD *cmd) {
  P2P_SOCKET_DEVICE *sd = p->_socket_device;
  char *buffer = cmd->_buffer;
  // A sent buffer is the device's; a TCP device also frees one it could not send.
  const bool device_frees = p->_device != nullptr && p->_device->_type == PTL_DEVICE_TCP;
  const int32 ret = ptl_send(p->_device, buffer, cmd->_len);
  if (ret == SUCCESS || device_frees) cmd->_buffer = nullptr;
  if (ret != SUCCESS) {
    p2p_free_sending_cmd(cmd);
    return ret;
  }
  // Set only after the device took the buffer. Until the send callback clears it, a non-null value
  // makes p2p_socket_device_send queue instead of send.
  sd->_sending_cmd = cmd;
  p->_is_handshake_in_flight = cmd->_cmd_type == P2P_CMD_HANDSHAKE ? 1 : 0;
  return SUCCESS;
}

}  // namespace

// The entries are matched by position, so their order must follow the fields of
// PTL_DEVICE_CALLBACKS.
const PTL_DEVICE_CALLBACKS g_p2p_device_callbacks = {
    p2p_socket_device_connect_callback,        p2p_socket_device_send_callback,
    p2p_socket_device_recv_cmd_callback,       p2p_socket_device_recv_data_callback,
    p2p_socket_device_recv_diacard_data_callback, p2p_notify_close_socket_device,
};

int32 p2p_socket_device_pool_init(void) {
  if (g_device_slab == nullptr) SD_CHECK(mpool_create_slab(sizeof(P2P_SOCKET_DEVICE), kDeviceSlab, 0, &g_device_slab));
  if (g_cmd_buffer_slab == nullptr) {
    const int32 ret = mpool_create_slab(P2P_CMD_BUFFER_SIZE, kCmdBufferSlab, 0, &g_cmd_buffer_slab);
    if (ret != SUCCESS) {
      // Takes down the device slab as well, so a failed start leaves neither slab behind.
      p2p_socket_device_pool_uninit();
      return sd_pass_err(ret);
    }
  }
  return SUCCESS;
}

int32 p2p_socket_device_pool_uninit(void) {
  if (g_cmd_buffer_slab != nullptr) mpool_destory_slab(g_cmd_buffer_slab);
  if (g_device_slab != nullptr) mpool_destory_slab(g_device_slab);
  g_cmd_buffer_slab = nullptr;
  g_device_slab = nullptr;
  return SUCCESS;
}

int32 p2p_socket_device_create(P2P_SOCKET_DEVICE **device) {
  if (device == nullptr || g_device_slab == nullptr) return INVALID_ARGUMENT;
  void *slip = nullptr;
  SD_CHECK(mpool_get_slip(g_device_slab, &slip));
  auto *sd = static_cast<P2P_SOCKET_DEVICE *>(slip);
  sd_memset(sd, 0, sizeof(*sd));
  // The zeroed value would mean data out of order, and nothing would be counted into the unit.
  sd->_is_valid_data = 1;
  init_speed_calculator(&sd->_speed_calculator);
  *device = sd;
  return SUCCESS;
}

void p2p_socket_device_destroy(P2P_DATA_PIPE *pipe) {
  P2P_SOCKET_DEVICE *sd = pipe->_socket_device;
  if (sd == nullptr) return;
  _free_cmd_buffer(sd);
  // Reaches the buffer through pipe->_socket_device, so that pointer is cleared last.
  p2p_socket_device_free_data_buffer(pipe);
  p2p_free_sending_cmd(sd->_sending_cmd);
  p2p_destroy_sending_queue(sd->_sending_queue);
  uninit_speed_calculator(&sd->_speed_calculator);
  mpool_free_slip(g_device_slab, sd);
  pipe->_socket_device = nullptr;
}

void p2p_socket_device_cancel_timer(P2P_SOCKET_DEVICE *sd, uint32 *id) {
  // The timer is told apart by the address of its field, so id must point into sd and not at a
  // copy. Bit 2 stands for the keepalive timer, bit 1 for the buffer retry.
  const uint32 bit = id == &sd->_keepalive_timer ? 2u : 1u;
  // A set bit means the cancellation is still on its way back. The id is kept until then, so that
  // _get_buffer_retry can recognise its own timer.
  if (*id == 0 || (sd->_timers_cancelling & bit) != 0) return;
  // A timer already gone cannot be cancelled; a cancelled one comes back once with -2.
  if (cancel_timer(*id) == SUCCESS) {
    sd->_timers_cancelling |= bit;
  } else {
    *id = 0;
  }
}

void p2p_socket_device_timer_back(P2P_SOCKET_DEVICE *sd, uint32 *id) {
  *id = 0;
  sd->_timers_cancelling &= id == &sd->_keepalive_timer ? ~2u : ~1u;
}

int32 p2p_socket_device_connect(P2P_DATA_PIPE *pipe) {
  const P2P_RESOURCE *res = p2p_res_of(pipe);
  if (res == nullptr) return INVALID_ARGUMENT;
  return ptl_connect(pipe->_device, res->_capability, res->_gcid, res->_file_size, res->_peer_id, res->_ip,
                     uint16(res->_tcp_port), uint16(res->_udp_port));
}

int32 p2p_socket_device_start(P2P_DATA_PIPE *pipe) {
  P2P_SOCKET_DEVICE *sd = pipe->_socket_device;
  if (p2p_create_sending_queue(&sd->_sending_queue) != SUCCESS) return -1;
  void *slip = nullptr;
  // If this fails, the queue made above stays with the device and goes with
  // p2p_socket_device_destroy.
  SD_CHECK(mpool_get_slip(g_cmd_buffer_slab, &slip));
  sd->_cmd_buffer = static_cast<char *>(slip);
  sd->_cmd_buffer_len = P2P_CMD_BUFFER_SIZE;
  sd->_cmd_buffer_offset = 0;
  return SUCCESS;
}

// Takes over the buffer whatever the outcome: a failed creation, a refused push and a failed send
// each see to its release, so the caller must not free it.
int32 p2p_socket_device_send(P2P_DATA_PIPE *pipe, uint8 cmd_type, char *buffer, uint32 len) {
  P2P_SOCKET_DEVICE *sd = pipe->_socket_device;
  P2P_SENDING_CMD *cmd = nullptr;
  const int32 made = sd != nullptr ? p2p_create_sending_cmd(&cmd, cmd_type, buffer, len) : -1;
  if (made != SUCCESS) {
    ptl_free_cmd_buffer(buffer);
    return made;
  }
  if (sd->_sending_cmd == nullptr) return _send_now(pipe, cmd);
  const int32 ret = sd->_sending_queue != nullptr ? p2p_push_sending_cmd(sd->_sending_queue, cmd) : -1;
  if (ret != SUCCESS) p2p_free_sending_cmd(cmd);
  return ret;
}

int32 p2p_socket_device_recv_cmd(P2P_DATA_PIPE *pipe, uint32 len) {
  P2P_SOCKET_DEVICE *sd = pipe->_socket_device;
  // Room is made for the bytes already there plus len, since a command may need several reads.
  SD_CHECK(_ensure_cmd_room(sd, sd->_cmd_buffer_offset + len));
  return ptl_recv_cmd(pipe->_device, sd->_cmd_buffer + sd->_cmd_buffer_offset, len,
                      sd->_cmd_buffer_len - sd->_cmd_buffer_offset);
}

int32 p2p_socket_device_recv_head(P2P_DATA_PIPE *pipe) {
  P2P_SOCKET_DEVICE *sd = pipe->_socket_device;
  sd->_recv_stage = P2P_RECV_HEAD;
  // Drops the previous command's bytes, so its handler must be done with them.
  sd->_cmd_buffer_offset = 0;
  return p2p_socket_device_recv_cmd(pipe, P2P_CMD_HEAD_LEN);
}

int32 p2p_socket_device_recv_data(P2P_DATA_PIPE *pipe, uint32 data_len) {
  P2P_SOCKET_DEVICE *sd = pipe->_socket_device;
  sd->_recv_stage = P2P_RECV_DATA;
  // A choke or cancel dropped the requests this data answers, or it was never asked for.
  if (list_size(&pipe->_request_list) == 0) return _recv_unasked(pipe, data_len);
  // A buffer already held means that an earlier answer filled part of this unit; the new data goes
  // on from there.
  if (sd->_data_buffer == nullptr) {
    int32 got = SUCCESS;
    _take_unit_buffer(pipe, &got);
    if (_no_buffer_now(got)) {
      // The parsed command is not looked at again, so the retry depends on this length.
      sd->_pending_data_len = data_len;
      return _arm_buffer_retry(pipe);
    }
    if (got != SUCCESS) return got;
  }
  return _recv_into_unit(pipe, data_len);
}

void p2p_socket_device_free_data_buffer(P2P_DATA_PIPE *pipe) {
  P2P_SOCKET_DEVICE *sd = pipe->_socket_device;
  if (sd == nullptr || sd->_data_buffer == nullptr) return;
  pi_free_data_buffer(p2p_base_of(pipe), &sd->_data_buffer, sd->_data_buffer_len);
  sd->_data_buffer = nullptr;
  sd->_data_buffer_len = 0;
  sd->_data_buffer_offset = 0;
  sd->_expect_data_len = 0;
}

int32 p2p_socket_device_connect_callback(int32 errcode, PTL_DEVICE *device) {
  P2P_DATA_PIPE *p = _pipe(device);
  if (p == nullptr) return SUCCESS;
  const P2P_RESOURCE *res = p2p_res_of(p);
  if (errcode == PTL_CONNECT_GIVEN_UP && (sd_get_net_type() & NET_TYPE_WAP) == 0 && res != nullptr && !_failed(p)) {
    // TCP did not get through: the same peer over reliable UDP.
    if (ptl_close_device(device) != SUCCESS) return _fail(p, -1);
    // The device object is used again for the second attempt, so its old type and inner device are
    // cleared first.
    device->_type = PTL_DEVICE_NONE;
    device->_device = nullptr;
    return _fail(p, ptl_connect_udt(device, res->_peer_id, res->_ip, uint16(res->_udp_port)));
  }
  if (_failed(p)) return SUCCESS;
  if (errcode != SUCCESS) return _fail(p, errcode);
  // The order matters: start makes the sending queue and the command buffer, the head read needs
  // that buffer, and the handshake goes out with the read already waiting. A failing step skips
  // those after it.
  p2p_set_pipe_state(p, PIPE_CHOKED);
  int32 ret = p2p_socket_device_start(p);
  if (ret == SUCCESS) ret = p2p_socket_device_recv_head(p);
  if (ret == SUCCESS) ret = p2p_send_hanshake_cmd(p);
  return _fail(p, ret);
}

int32 p2p_socket_device_send_callback(int32 errcode, PTL_DEVICE *device, uint32) {
  P2P_DATA_PIPE *p = _pipe(device);
  // An ignored report leaves _sending_cmd in place; p2p_socket_device_destroy frees it.
  if (_ignored(p, errcode)) return SUCCESS;
  if (errcode != SUCCESS) return _fail(p, errcode);
  P2P_SOCKET_DEVICE *sd = p->_socket_device;
  p2p_free_sending_cmd(sd->_sending_cmd);
  // Cleared before the next command is taken, so that after an empty queue a later send goes
  // straight out.
  sd->_sending_cmd = nullptr;
  P2P_SENDING_CMD *next = nullptr;
  p2p_pop_sending_cmd(sd->_sending_queue, &next);
  return next != nullptr ? _fail(p, _send_now(p, next)) : int32(SUCCESS);
}

int32 p2p_socket_device_recv_cmd_callback(int32 errcode, PTL_DEVICE *device, uint32 had_recv) {
  P2P_DATA_PIPE *p = _pipe(device);
  if (_ignored(p, errcode)) return SUCCESS;
  if (errcode != SUCCESS) return _fail(p, errcode);
  p->_socket_device->_cmd_buffer_offset += had_recv;
  return _fail(p, _on_cmd_bytes(p));
}

int32 p2p_socket_device_recv_data_callback(int32 errcode, PTL_DEVICE *device, uint32 had_recv) {
  P2P_DATA_PIPE *p = _pipe(device);
  if (_ignored(p, errcode)) return SUCCESS;
  if (errcode != SUCCESS) return _fail(p, errcode);
  P2P_SOCKET_DEVICE *sd = p->_socket_device;
  add_speed_record(&sd->_speed_calculator, had_recv);
  // The speed above counts all bytes, but only data in order fills the unit and renews the request
  // time.
  if (sd->_is_valid_data != 0) {
    _stamp(&p->_data_pipe._last_request_time);
    sd->_data_buffer_offset += had_recv;
  }
  // A unit may need several answers. With 65536 expected and answers of 32768, the first leaves
  // the buffer in place and goes on to the next command; the second completes the unit.
  if (sd->_data_buffer != nullptr && sd->_data_buffer_offset >= sd->_expect_data_len) {
    const int32 ret = _unit_done(p);
    // Handing over the unit also sends the next request, which can fail the pipe; no read may
    // follow then.
    if (ret != SUCCESS || _failed(p)) return _fail(p, ret);
  }
  return _fail(p, _after_data(p));
}

int32 p2p_socket_device_recv_diacard_data_callback(int32 errcode, PTL_DEVICE *device, uint32 had_recv) {
  P2P_DATA_PIPE *p = _pipe(device);
  if (_ignored(p, errcode)) return SUCCESS;
  if (errcode != SUCCESS) return _fail(p, errcode);
  // Dropped bytes count as speed, but neither the unit's offset nor the request time moves.
  add_speed_record(&p->_socket_device->_speed_calculator, had_recv);
  return _fail(p, _after_data(p));
}

int32 p2p_notify_close_socket_device(PTL_DEVICE *device) {
  P2P_DATA_PIPE *p = _pipe(device);
  // The close made for the switch to UDP comes while the pipe is not closing; it is passed over,
  // because the device is still needed.
  if (p == nullptr || !p->_is_closing) return SUCCESS;
  ptl_destroy_device(p->_device);
  // Cleared before the pipe is tried for freeing, so nothing there meets the destroyed device.
  p->_device = nullptr;
  p2p_pipe_try_free(p);
  return SUCCESS;
}
