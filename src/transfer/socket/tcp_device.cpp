// The TCP device and its entries in the transfer layer's link table.
#include "transfer/socket/tcp_device.h"

#include "platform/files/settings.h"
#include "platform/loop/asyn_frame.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_utility.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/socket/socket_proxy.h"

namespace {

// Puts one stream socket under a PTL_DEVICE. Connects, sends and receives go to the socket proxy
// with the device as user data, and each completion passes its result to the owner through the ptl
// callbacks. Cancelled completions take another path, on which the socket is closed once idle and
// the device freed. The devices share one slab, which must exist before the first create and is
// kept while any device lives.
SLAB *g_tcp_slab = nullptr;
// Goes up only at the end of a successful create and down only in _free_device, so it equals the
// number of slips still out of the slab.
uint32 g_live_devices = 0;
// Stopped while devices still waited for their cancellations: the last one takes the slab along.
bool g_stopping = false;

// The null pointer left here makes tcp_device_create refuse and lets the next init_tcp_modular
// build a new slab.
int32 _destroy_slab() {
  const int32 ret = mpool_destory_slab(g_tcp_slab);
  g_tcp_slab = nullptr;
  g_stopping = false;
  return ret;
}

bool _wants_http_encap() {
  int32 state = 0;
  if (settings_get_int_item("p2p.http_encap_state", &state) != SUCCESS) state = 0;
  return state == TCP_HTTP_ENCAP_ON || (sd_get_net_type() & NET_TYPE_WAP) != 0;
}

// The owner's link is cleared only if it still names this device, as the owner may hold another by
// then. The fields are read before the slip goes back, and the slab goes last because the slip
// belongs to it.
void _free_device(TCP_DEVICE *device) {
  if (device->_owner != nullptr && device->_owner->_device == device) device->_owner->_device = nullptr;
  mpool_free_slip(g_tcp_slab, device);
  --g_live_devices;
  if (g_stopping && g_live_devices == 0) _destroy_slab();
}

int32 _on_connect(int32 errcode, uint32 pending, void *user_data) {
  auto *device = static_cast<TCP_DEVICE *>(user_data);
  // The handler may free the device, so nothing may touch it after this call.
  if (errcode == MSG_CANCELLED) return tcp_device_handle_cancel_msg(device, pending);
  // Whatever went wrong, the pipe's answer is the same: try the reliable UDP way instead.
  const int32 err = errcode == SUCCESS ? int32(SUCCESS) : int32(PTL_CONNECT_GIVEN_UP);
  return ptl_connect_callback(err, device->_owner);
}

int32 _on_send(int32 errcode, uint32 pending, const char *buffer, uint32 had_send, void *user_data) {
  auto *device = static_cast<TCP_DEVICE *>(user_data);
  // Done ahead of the cancel check because that branch returns, and a cancelled send would
  // otherwise keep its buffer.
  ptl_free_cmd_buffer(const_cast<char *>(buffer));
  if (errcode == MSG_CANCELLED) return tcp_device_handle_cancel_msg(device, pending);
  return ptl_send_callback(errcode, device->_owner, had_send);
}

// One completion body serves the three receive kinds. Forward is fixed at compile time, so the
// device needs no field that remembers which kind is under way.
template <int32 (*Forward)(int32, PTL_DEVICE *, uint32)>
int32 _on_recv(int32 errcode, uint32 pending, char *, uint32 had_recv, void *user_data) {
  auto *device = static_cast<TCP_DEVICE *>(user_data);
  if (errcode == MSG_CANCELLED) return tcp_device_handle_cancel_msg(device, pending);
  return Forward(errcode, device->_owner, had_recv);
}

int32 _recv(TCP_DEVICE *device, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER handler) {
  if (device == nullptr || device->_socket == INVALID_SOCKET) return INVALID_ARGUMENT;
  return socket_proxy_recv(device->_socket, buffer, len, handler, device);
}

int32 _ops_send(void *inner, char *buffer, uint32 len) {
  return tcp_device_send(static_cast<TCP_DEVICE *>(inner), buffer, len);
}

int32 _ops_recv(void *inner, int32 kind, char *buffer, uint32 len, uint32 capacity) {
  if (len > capacity) return INVALID_ARGUMENT;
  auto *device = static_cast<TCP_DEVICE *>(inner);
  if (kind == PTL_RECV_CMD) return tcp_device_recv_cmd(device, buffer, len);
  if (kind == PTL_RECV_DATA) return tcp_device_recv_data(device, buffer, len);
  if (kind == PTL_RECV_DISCARD_DATA) return tcp_device_recv_discard_data(device, buffer, len);
  return INVALID_ARGUMENT;
}

int32 _ops_close(void *inner) { return tcp_device_close(static_cast<TCP_DEVICE *>(inner)); }

}  // namespace

int32 init_tcp_modular(void) {
  g_stopping = false;
  // A slab that is still there, perhaps because a stop waits for its last devices, is used again;
  // clearing g_stopping above has called that stop off.
  if (g_tcp_slab != nullptr) return SUCCESS;
  return mpool_create_slab(sizeof(TCP_DEVICE), TCP_DEVICE_SLAB, 0, &g_tcp_slab);
}

int32 uninit_tcp_modular(void) {
  if (g_tcp_slab == nullptr) return SUCCESS;
  if (g_live_devices > 0) {
    // Success here means only that the stop is noted. Until the last _free_device destroys the
    // slab, g_stopping makes create refuse new devices.
    g_stopping = true;
    return SUCCESS;
  }
  return _destroy_slab();
}

uint32 tcp_live_device_count(void) { return g_live_devices; }

int32 tcp_device_create(TCP_DEVICE **device, SOCKET sock, PTL_DEVICE *owner) {
  if (device == nullptr) return INVALID_ARGUMENT;
  if (g_tcp_slab == nullptr || g_stopping) return INVALID_ARGUMENT;
  SOCKET s = sock;
  if (s == INVALID_SOCKET) {
    SD_CHECK(_wants_http_encap() ? socket_proxy_create_http_client(&s, SOCKET_KIND_TCP)
                                 : socket_proxy_create(&s, SOCKET_KIND_TCP));
  }
  void *room = nullptr;
  const int32 ret = mpool_get_slip(g_tcp_slab, &room);
  if (ret != SUCCESS) {
    // A socket made here is ours to close; an adopted one stays with the caller.
    if (sock == INVALID_SOCKET) socket_proxy_close(s);
    return ret;
  }
  *device = static_cast<TCP_DEVICE *>(room);
  **device = {owner, s};
  ++g_live_devices;
  return SUCCESS;
}

int32 tcp_device_connect(TCP_DEVICE *device, uint32 ip, uint16 port) {
  if (device == nullptr || device->_socket == INVALID_SOCKET) return INVALID_ARGUMENT;
  const SD_SOCKADDR addr = {SD_AF_INET, sd_htons(port), ip};
  const int32 ret = socket_proxy_connect(device->_socket, &addr, _on_connect, device);
  // A connect refused at once gives the same code as one that fails later in _on_connect, so the
  // caller has one failure to handle.
  return ret == SUCCESS ? int32(SUCCESS) : int32(PTL_CONNECT_GIVEN_UP);
}

int32 tcp_device_send(TCP_DEVICE *device, char *buffer, uint32 len) {
  if (device == nullptr || device->_socket == INVALID_SOCKET) {
    // The buffer is taken over by the call itself, so even a refusal frees it and the caller must
    // not touch it after any result.
    ptl_free_cmd_buffer(buffer);
    return INVALID_ARGUMENT;
  }
  const int32 ret = socket_proxy_send(device->_socket, buffer, len, _on_send, device);
  // This relies on a refused send never reaching _on_send, which would free the buffer a second
  // time.
  if (ret != SUCCESS) ptl_free_cmd_buffer(buffer);
  return ret;
}

int32 tcp_device_recv_cmd(TCP_DEVICE *device, char *buffer, uint32 len) {
  return _recv(device, buffer, len, _on_recv<ptl_recv_cmd_callback>);
}

int32 tcp_device_recv_data(TCP_DEVICE *device, char *buffer, uint32 len) {
  return _recv(device, buffer, len, _on_recv<ptl_recv_data_callback>);
}

int32 tcp_device_recv_discard_data(TCP_DEVICE *device, char *buffer, uint32 len) {
  return _recv(device, buffer, len, _on_recv<ptl_recv_discard_data_callback>);
}

int32 tcp_device_close(TCP_DEVICE *device) {
  if (device == nullptr) return INVALID_ARGUMENT;
  if (device->_socket != INVALID_SOCKET) {
    BOOL closed = FALSE;
    SD_CHECK(socket_proxy_close_when_idle(device->_socket, DEVICE_SOCKET_TCP, &closed));
    // The device has to live on here, since the completions still to come carry its address as
    // user data.
    if (!closed) return PTL_CLOSE_PENDING;
  }
  _free_device(device);
  return SUCCESS;
}

void tcp_device_forget(TCP_DEVICE *device) {
  if (device == nullptr) return;
  if (device->_socket != INVALID_SOCKET) socket_proxy_close(device->_socket);
  device->_socket = INVALID_SOCKET;
  _free_device(device);
}

int32 tcp_device_handle_cancel_msg(TCP_DEVICE *device, uint32 pending) {
  // Only the completion that leaves nothing outstanding goes on to close: a pending of 2 or 1
  // returns here, 0 passes.
  if (device == nullptr || pending != 0) return SUCCESS;
  BOOL closed = FALSE;
  SD_CHECK(socket_proxy_close_when_idle(device->_socket, DEVICE_SOCKET_TCP, &closed));
  if (!closed) return SUCCESS;
  // Read now because _free_device gives the memory back. It also clears the owner's link, so the
  // owner no longer points at the device when the notice arrives.
  PTL_DEVICE *owner = device->_owner;
  _free_device(device);
  return owner != nullptr ? ptl_notify_close_device(owner) : SUCCESS;
}

void tcp_register_ptl_links(void) {
  PTL_LINKS *l = &g_ptl_links;
  l->_steps[PTL_STEP_TCP_DEVICE]._init = init_tcp_modular;
  l->_steps[PTL_STEP_TCP_DEVICE]._uninit = uninit_tcp_modular;
  l->_tcp = {_ops_send, _ops_recv, _ops_close};
}
