// The peer pipe's life: made, opened or accepted, handed ranges, requesting units of them, failed
// and closed; and the peer module's pools.
#include "transfer/p2p/p2p_data_pipe.h"

#include "engine/connect/connect_manager.h"
#include "engine/engine_links.h"
#include "engine/task/task_manager.h"
#include "platform/files/settings.h"
#include "platform/loop/sd_time.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"
#include "platform/text/sd_utility.h"
#include "transfer/p2p/p2p_internal.h"
#include "transfer/ptl/ptl_links.h"

namespace {

constexpr uint32 kPipeSlab = 64;
constexpr uint32 kRequestSlab = 384;
constexpr int32 kEncapTestLimit = 10;
// Both slabs are null outside init and uninit; _new_pipe refuses to work without the first.
SLAB *g_pipe_slab = nullptr;
SLAB *g_request_slab = nullptr;

// Clearing the pointer lets uninit_p2p_module run on a half-built module, or twice.
void _destroy_slab(SLAB **slab) {
  if (*slab != nullptr) mpool_destory_slab(*slab);
  *slab = nullptr;
}

// Marks the pipe failed on an error but still returns the error, unlike p2p_pipe_handle_error,
// which returns SUCCESS.
int32 _fail(P2P_DATA_PIPE *p, int32 err) {
  if (err != SUCCESS) p2p_pipe_handle_error(p, err);
  return err;
}

// After enough plain connections died right after their handshake, peer traffic over TCP goes
// in the HTTP dressing.
void _count_closed_after_handshake(void) {
  int32 state = 0;
  int32 count = 0;
  if (settings_get_int_item("p2p.http_encap_state", &state) != SUCCESS) state = 0;
  if (settings_get_int_item("p2p.http_encap_test_count", &count) != SUCCESS) count = 0;
  // Counts only while undecided. From 0, ten calls bring the count to 10; the eleventh finds it at
  // the limit, sets state 2 and puts the count back to 0.
  if (state == 0) {
    if (count >= kEncapTestLimit) {
      settings_set_int_item("p2p.http_encap_state", 2);
      count = 0;
    } else {
      ++count;
    }
  }
  settings_set_int_item("p2p.http_encap_test_count", count);
}

// Makes a zeroed pipe with its socket device but no connection. Zeroing matters: timer ids of 0
// mean no timer, and _is_closing of 0 tells _free_pipe that no close was begun.
int32 _new_pipe(DATA_MANAGER *dm, RESOURCE *res, P2P_DATA_PIPE **out) {
  if (g_pipe_slab == nullptr) return INVALID_ARGUMENT;
  void *slip = nullptr;
  SD_CHECK(mpool_get_slip(g_pipe_slab, &slip));
  auto *p = static_cast<P2P_DATA_PIPE *>(slip);
  sd_memset(p, 0, sizeof(*p));
  list_init(&p->_request_list);
  const int32 ret = p2p_socket_device_create(&p->_socket_device);
  if (ret != SUCCESS) {
    // The base pipe is not initialised yet, so returning the slip is enough; _free_pipe would undo
    // steps that never ran.
    mpool_free_slip(g_pipe_slab, p);
    return ret;
  }
  init_pipe_info(p2p_base_of(p), P2P_PIPE, res, dm);
  // The top bit is always set, so a random 5 becomes 0x80000005. The peer gets this id in our
  // handshake.
  p->_id = uint32(sd_rand()) | 0x80000000u;
  *out = p;
  return SUCCESS;
}

void _free_pipe(P2P_DATA_PIPE *p) {
  // Read first, as the pipe's memory is gone by the time dp_close_done is called. That call pairs
  // with dp_close_begun in p2p_pipe_close, so a pipe that failed while being made must not make
  // it.
  const bool closed = p->_is_closing != 0;
  p2p_socket_device_destroy(p);
  dp_set_pipe_interface(p2p_base_of(p), nullptr);
  p2p_pipe_drop_requests(p);
  if (p->_device != nullptr) ptl_destroy_device(p->_device);
  uninit_pipe_info(p2p_base_of(p));
  mpool_free_slip(g_pipe_slab, p);
  if (closed) dp_close_done();
}

}  // namespace

// Sets up the pools in order and stops at the first failure, when uninit_p2p_module takes down
// whatever exists.
int32 init_p2p_module(void) {
  int32 ret = p2p_resource_pool_init();
  if (ret == SUCCESS) ret = mpool_create_slab(sizeof(P2P_DATA_PIPE), kPipeSlab, 0, &g_pipe_slab);
  if (ret == SUCCESS) ret = p2p_socket_device_pool_init();
  if (ret == SUCCESS) ret = mpool_create_slab(sizeof(RANGE), kRequestSlab, 0, &g_request_slab);
  if (ret == SUCCESS) ret = p2p_sending_queue_pool_init();
  if (ret != SUCCESS) {
    uninit_p2p_module();
    return sd_pass_err(ret);
  }
  int32 upload = 0;
  // A missing or negative setting gives the default; an explicit 0 is kept.
  if (settings_get_int_item("p2p.p2p_upload_data_num", &upload) != SUCCESS || upload < 0) {
    upload = P2P_DEFAULT_UPLOAD_DATA_NUM;
  }
  p2p_set_upload_data_num(uint32(upload));
  // Registered last, so no incoming connection can ask for a pipe before the pools exist.
  ptl_regiest_p2p_accept_func(p2p_handle_passive_accept);
  return SUCCESS;
}

int32 uninit_p2p_module(void) {
  // Incoming connections are shut off before the pools go, and only if the registered function is
  // still ours.
  if (g_ptl_links._p2p_accept == p2p_handle_passive_accept) ptl_regiest_p2p_accept_func(nullptr);
  p2p_sending_queue_pool_uninit();
  _destroy_slab(&g_request_slab);
  p2p_socket_device_pool_uninit();
  _destroy_slab(&g_pipe_slab);
  p2p_resource_pool_uninit();
  return SUCCESS;
}

// Makes a pipe for a peer resource, with either a new device or the accepted one. An accepted
// device is only touched once the pipe exists, so after a failure its callbacks and user data are
// still the caller's.
int32 p2p_pipe_create(struct tagDATA_MANAGER *dm, RESOURCE *res, DATA_PIPE **pipe, PTL_DEVICE *accepted) {
  if (pipe == nullptr || res == nullptr || res->_resource_type != PEER_RESOURCE) return INVALID_ARGUMENT;
  P2P_DATA_PIPE *p = nullptr;
  SD_CHECK(_new_pipe(dm, res, &p));
  if (accepted != nullptr) {
    accepted->_user_data = p;
    accepted->_table = &g_p2p_device_callbacks;
    p->_device = accepted;
  } else {
    const int32 ret = ptl_create_device(&p->_device, p, &g_p2p_device_callbacks);
    if (ret != SUCCESS) {
      _free_pipe(p);
      return ret;
    }
  }
  *pipe = p2p_base_of(p);
  return SUCCESS;
}

// Only starts the connect. A failure to start is returned to the caller without going through
// p2p_pipe_handle_error.
int32 p2p_pipe_open(DATA_PIPE *pipe) {
  if (pipe == nullptr || pipe->_data_pipe_type != P2P_PIPE) return INVALID_ARGUMENT;
  P2P_DATA_PIPE *p = p2p_pipe_of(pipe);
  p2p_set_pipe_state(p, PIPE_CONNECTING);
  return p2p_socket_device_connect(p);
}

// Gives up the owner's hold on the pipe. The memory may go at once or only after the device and
// the cancelled timers have reported back, so the caller must not use the pipe afterwards. A
// repeated call while the pipe is still waiting does nothing.
int32 p2p_pipe_close(DATA_PIPE *pipe) {
  if (pipe == nullptr || pipe->_data_pipe_type != P2P_PIPE) return INVALID_ARGUMENT;
  P2P_DATA_PIPE *p = p2p_pipe_of(pipe);
  if (p->_is_closing) return SUCCESS;
  p->_is_closing = 1;
  dp_close_begun();
  // The resource and data manager may go away before the last callbacks arrive, so the pipe lets
  // go of them now. PIPE_FAILURE keeps those callbacks from sending keepalives or requests.
  pipe->_res = nullptr;
  pipe->_data_manager = nullptr;
  pipe->_pipe_state = PIPE_FAILURE;
  P2P_SOCKET_DEVICE *sd = p->_socket_device;
  p2p_socket_device_cancel_timer(sd, &sd->_get_buffer_timer);
  p2p_socket_device_cancel_timer(sd, &sd->_keepalive_timer);
  // The device's cancelled operations come back first; its close notice frees the pipe then.
  if (p->_device != nullptr && ptl_close_device(p->_device) == PTL_CLOSE_PENDING) return SUCCESS;
  if (p->_device != nullptr) ptl_destroy_device(p->_device);
  p->_device = nullptr;
  p2p_pipe_try_free(p);
  return SUCCESS;
}

// Tried whenever something the pipe was waiting for has finished; the last one to finish frees it.
// A cancelled timer still counts until its callback has cleared the id, because that message
// carries the pipe pointer.
void p2p_pipe_try_free(P2P_DATA_PIPE *p) {
  const P2P_SOCKET_DEVICE *sd = p->_socket_device;
  if (!p->_is_closing || p->_device != nullptr) return;
  if (sd != nullptr && (sd->_get_buffer_timer != 0 || sd->_keepalive_timer != 0)) return;
  _free_pipe(p);
}

// Gives the pipe new work. Without cancel_flag the new range is queued and requested behind what
// is outstanding; with it the outstanding requests are cancelled first. A pipe that is not
// downloading ignores the call.
int32 p2p_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range, BOOL cancel_flag) {
  if (pipe == nullptr || range == nullptr || pipe->_data_pipe_type != P2P_PIPE) return INVALID_ARGUMENT;
  if (pipe->_pipe_state != PIPE_DOWNLOADING) return SUCCESS;
  P2P_DATA_PIPE *p = p2p_pipe_of(pipe);
  RANGE requested = {0, 0};
  dp_get_download_range(pipe, &requested);
  // The work in hand already is what is asked, give or take two units at its end.
  if (requested._num > 0 && requested._index == range->_index && uint64(requested._num) <= uint64(range->_num) + 2) {
    return SUCCESS;
  }
  dp_clear_uncomplete_ranges_list(pipe);
  if (range->_num > 0) SD_CHECK(dp_add_uncomplete_ranges(pipe, range));
  // A cancel is already on its way: the new range waits in the list until handle_cancel_resp_cmd
  // requests it.
  if (p->_is_cancel_pending != 0) return SUCCESS;
  if (cancel_flag != TRUE) return _fail(p, p2p_pipe_request_data(p));
  SD_CHECK(_fail(p, p2p_send_cancel_cmd(p)));
  p2p_pipe_drop_requests(p);
  // From here until the peer answers, p2p_pipe_request_data sends nothing and arriving data does
  // not count, so late data for the old range cannot be taken for the new one.
  p->_is_cancel_pending = 1;
  dp_clear_download_range(pipe);
  p->_socket_device->_data_buffer_offset = 0;
  p->_socket_device->_is_valid_data = 0;
  return SUCCESS;
}

int32 p2p_pipe_get_speed(DATA_PIPE *pipe) {
  if (pipe == nullptr || pipe->_data_pipe_type != P2P_PIPE) return INVALID_ARGUMENT;
  P2P_SOCKET_DEVICE *sd = p2p_pipe_of(pipe)->_socket_device;
  uint32 speed = 0;
  if (sd != nullptr) calculate_speed(&sd->_speed_calculator, &speed);
  pipe->_speed = speed;
  return int32(speed);
}

uint32 p2p_is_ever_unchoke(DATA_PIPE *pipe) {
  return pipe != nullptr && pipe->_data_pipe_type == P2P_PIPE ? p2p_pipe_of(pipe)->_is_ever_unchoke : 0;
}

// Every call stores the state, but only a real change to connecting, choked or downloading
// restamps the change time. Entering PIPE_DOWNLOADING also resets the last request time, so a long
// choke is not counted as time since a request.
void p2p_set_pipe_state(P2P_DATA_PIPE *p, uint32 state) {
  DATA_PIPE *base = p2p_base_of(p);
  const uint32 old = base->_pipe_state;
  base->_pipe_state = state;
  if (state == old || (state != PIPE_CONNECTING && state != PIPE_CHOKED && state != PIPE_DOWNLOADING)) return;
  uint32 now = 0;
  sd_time_ms(&now);
  base->_state_change_time = now;
  if (state == PIPE_DOWNLOADING) base->_last_request_time = int32(now);
}

// Falls back to the size held by the peer resource when the pipe interface gives 0; the result is
// 0 if neither knows it.
uint64 p2p_pipe_file_size(P2P_DATA_PIPE *p) {
  const uint64 size = pi_get_file_size(p2p_base_of(p));
  const P2P_RESOURCE *res = p2p_res_of(p);
  return size != 0 || res == nullptr ? size : res->_file_size;
}

void p2p_pipe_drop_first_request(P2P_DATA_PIPE *p) {
  void *node = nullptr;
  if (list_pop(&p->_request_list, &node) == SUCCESS && node != nullptr) mpool_free_slip(g_request_slab, node);
}

void p2p_pipe_drop_requests(P2P_DATA_PIPE *p) {
  while (list_size(&p->_request_list) > 0) p2p_pipe_drop_first_request(p);
}

// Keeps up to P2P_MAX_OUTSTANDING_REQUESTS one-unit requests with the peer, taken from the head of
// the uncomplete ranges. The download range always describes the same run of units as the request
// list. It does nothing while a cancel is pending or the pipe is not downloading.
int32 p2p_pipe_request_data(P2P_DATA_PIPE *p) {
  DATA_PIPE *base = p2p_base_of(p);
  if (p->_is_cancel_pending != 0 || base->_pipe_state != PIPE_DOWNLOADING) return SUCCESS;
  RANGE head = {0, 0};
  dp_get_uncomplete_ranges_head_range(base, &head);
  // Nothing left to ask for: the dispatcher is told, so that it can hand over more work.
  if (head._num == 0) {
    pi_notify_dispatch_data_finish(base);
    return SUCCESS;
  }
  RANGE requested = {0, 0};
  dp_get_download_range(base, &requested);
  if (list_size(&p->_request_list) > 0) {
    // Units are asked for in one run: the head must carry on where the requests end.
    if (uint64(requested._index) + requested._num != head._index) return SUCCESS;
  } else {
    requested = {head._index, 0};
  }
  const uint64 file_size = p2p_pipe_file_size(p);
  // For a head of 3 units at 40 and an empty list, three passes request 40, 41 and 42; `requested`
  // grows from {40, 0} to {40, 3} and the loop ends with head._num at 0.
  while (list_size(&p->_request_list) < P2P_MAX_OUTSTANDING_REQUESTS && head._num > 0) {
    void *slip = nullptr;
    SD_CHECK(mpool_get_slip(g_request_slab, &slip));
    auto *unit = static_cast<RANGE *>(slip);
    *unit = {head._index, 1};
    int32 ret = p2p_send_request_cmd(p, get_data_pos_from_index(unit->_index), range_to_length(unit, file_size));
    if (ret == SUCCESS) ret = list_push(&p->_request_list, unit);
    if (ret != SUCCESS) {
      // The list owns a node only after a successful push, so until then it must be given back
      // here.
      mpool_free_slip(g_request_slab, unit);
      return ret;
    }
    ++requested._num;
    dp_set_download_range(base, &requested);
    ++head._index;
    --head._num;
  }
  // Takes the requested units out of the uncomplete ranges, so the next call starts behind them.
  return dp_delete_uncomplete_ranges(base, &requested);
}

// Records a failure and stops the keepalives, but neither closes nor frees the pipe; that stays
// with its owner. It returns SUCCESS because the error now lives in the pipe's state and its
// resource.
int32 p2p_pipe_handle_error(P2P_DATA_PIPE *p, int32 err) {
  DATA_PIPE *base = p2p_base_of(p);
  // Must be tested before the state is overwritten below: only a peer that closes while the pipe
  // is choked and its handshake in flight adds to the count.
  if (base->_pipe_state == PIPE_CHOKED && p->_is_handshake_in_flight != 0 && err == SOCKET_CLOSED_BY_PEER) {
    _count_closed_after_handshake();
  }
  base->_pipe_state = PIPE_FAILURE;
  if (base->_res != nullptr) set_resource_err_code(base->_res, uint32(err));
  P2P_SOCKET_DEVICE *sd = p->_socket_device;
  if (sd != nullptr) p2p_socket_device_cancel_timer(sd, &sd->_keepalive_timer);
  return SUCCESS;
}

// Starts the conversation on an accepted connection. The queue and command buffer come first,
// since receiving and sending both need them; the handshake is answered before interest is shown.
// The first failing step skips the rest and fails the pipe.
int32 p2p_handle_passive_connect(P2P_DATA_PIPE *p, BOOL send_interested) {
  p2p_set_pipe_state(p, PIPE_CHOKED);
  int32 ret = p2p_socket_device_start(p);
  if (ret == SUCCESS) ret = p2p_socket_device_recv_head(p);
  if (ret == SUCCESS) ret = p2p_send_handshake_resp_cmd(p, P2P_HANDSHAKE_ACCEPTED);
  if (ret == SUCCESS && send_interested == TRUE) ret = p2p_send_interested_cmd(p);
  return _fail(p, ret);
}

int32 p2p_handle_passive_accept(PTL_DEVICE *device, const char *cmd, uint32 len) {
  // This length check covers all that p2p_extract_cmd_head asks for, so its result needs no test
  // below.
  if (device == nullptr || cmd == nullptr || len < P2P_CMD_HEAD_LEN) return P2P_ERR_BAD_CMD;
  P2P_CMD_HEAD head = {};
  p2p_extract_cmd_head(cmd, len, &head);
  HANDSHAKE_CMD hs;
  SD_CHECK(extract_handshake_cmd(cmd, len, head._version, &hs));
  // SUCCESS without a pipe means the connection is not taken: the task is unknown here, or its
  // pipes are paused.
  if (!tm_is_task_exist(hs._gcid)) return SUCCESS;
  int32 file_index = 0;
  CONNECT_MANAGER *cm = tm_get_task_connect_manager(hs._gcid, &file_index);
  if (cm == nullptr || g_engine_links.cm_is_pause_pipes(cm)) return SUCCESS;
  RESOURCE *res = nullptr;
  SD_CHECK(p2p_resource_create(&res, hs._peerid, hs._gcid, hs._file_size, uint8(hs._capability),
                               sd_inet_addr(hs._ip), uint16(hs._tcp_port), 0, 0, P2P_FROM_PASSIVE));
  set_resource_max_retry_time(res, 0);
  // Saved because p2p_pipe_create replaces both, and a refusal has to put them back.
  const PTL_DEVICE_CALLBACKS *table = device->_table;
  void *owner = device->_user_data;
  DATA_PIPE *pipe = nullptr;
  int32 ret = p2p_pipe_create(nullptr, res, &pipe, device);
  if (ret != SUCCESS) {
    // The resource is ours until cm_add_passive_peer accepts it, so each failure before that
    // destroys it here.
    p2p_resource_destroy(&res);
    return ret;
  }
  if (cm_add_passive_peer(cm, file_index, res, pipe) == SUCCESS) return p2p_handle_passive_connect(p2p_pipe_of(pipe), TRUE);
  // Refused: the connection goes back untouched to the transfer layer, which drops it; the
  // pipe must not close a device its caller still holds.
  device->_table = table;
  device->_user_data = owner;
  // With no device left, p2p_pipe_close frees the pipe at once, as no timer has been started. It
  // runs before the resource is destroyed because the pipe still points to it.
  p2p_pipe_of(pipe)->_device = nullptr;
  p2p_pipe_close(pipe);
  p2p_resource_destroy(&res);
  return SUCCESS;
}
