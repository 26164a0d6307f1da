// The transfer-layer device and the forwarding of its inner device's reports.
#include "transfer/ptl/ptl_device.h"

#include "platform/sd_errcode.h"
#include "platform/mem/mempool.h"
#include "transfer/ptl/ptl_links.h"

namespace {

// Sits between a pipe and its inner device and passes calls both ways. Downward, the device's kind
// selects the TCP or UDT operations in g_ptl_links, and a device with no inner device answers -1
// to sends and receives. Upward, the inner device's reports go to the matching slot of the owner's
// callback table, or answer -1 when that slot is empty. Closing also covers a device that is still
// waiting for a broker.
const PTL_INNER_DEVICE_OPS *_ops(const PTL_DEVICE *device) {
  if (device == nullptr) return nullptr;
  if (device->_type == PTL_DEVICE_TCP) return &g_ptl_links._tcp;
  if (device->_type == PTL_DEVICE_UDT) return &g_ptl_links._udt;
  return nullptr;
}

// The three public receive calls differ only in the kind they pass here; ptl_udt_recv_callback
// uses the same kinds to route a report back.
int32 _recv(PTL_DEVICE *device, int32 kind, char *buffer, uint32 len, uint32 capacity) {
  const PTL_INNER_DEVICE_OPS *ops = _ops(device);
  if (ops == nullptr || ops->_recv == nullptr) return -1;
  return ops->_recv(device->_device, kind, buffer, len, capacity);
}

using RecvSlot = int32 (*PTL_DEVICE_CALLBACKS::*)(int32, PTL_DEVICE *, uint32);

// The member pointer names the slot, so one null check serves all three receive reports.
int32 _forward_recv(RecvSlot slot, int32 errcode, PTL_DEVICE *device, uint32 had_recv) {
  if (device == nullptr || device->_table == nullptr || device->_table->*slot == nullptr) return -1;
  return (device->_table->*slot)(errcode, device, had_recv);
}

}  // namespace

// The callback table is kept by pointer, not copied, so it must outlive the device.
int32 ptl_create_device(PTL_DEVICE **device, void *user_data, const PTL_DEVICE_CALLBACKS *table) {
  if (device == nullptr) return INVALID_ARGUMENT;
  void *room = nullptr;
  SD_CHECK(sd_malloc(sizeof(PTL_DEVICE), &room));
  *device = static_cast<PTL_DEVICE *>(room);
  **device = {PTL_DEVICE_NONE, nullptr, user_data, table, 0};
  return SUCCESS;
}

// Frees just this struct and leaves the inner device alone, so ptl_close_device has to come first.
int32 ptl_destroy_device(PTL_DEVICE *device) { return device == nullptr ? SUCCESS : sd_free(device); }

int32 ptl_close_device(PTL_DEVICE *device) {
  if (device == nullptr) return INVALID_ARGUMENT;
  const PTL_INNER_DEVICE_OPS *ops = _ops(device);
  // The inner device's own answer goes back unchanged, so the caller must look at it before
  // destroying the device.
  if (ops != nullptr) return ops->_close != nullptr ? ops->_close(device->_device) : -1;
  if (device->_type != PTL_DEVICE_NONE) return SUCCESS;
  // With no inner device, type 9 or 11 means a broker request may still hold this device's
  // pointer. It has to be withdrawn before the device is freed.
  if (device->_connect_type == PTL_CONNECT_UDP_BROKER && g_ptl_links._cancel_active_udp_broker_req != nullptr) {
    return g_ptl_links._cancel_active_udp_broker_req(device);
  }
  if (device->_connect_type == PTL_CONNECT_TCP_BROKER && g_ptl_links._cancel_active_tcp_broker_req != nullptr) {
    return g_ptl_links._cancel_active_tcp_broker_req(device);
  }
  return SUCCESS;
}

int32 ptl_send(PTL_DEVICE *device, char *buffer, uint32 len) {
  const PTL_INNER_DEVICE_OPS *ops = _ops(device);
  if (ops == nullptr || ops->_send == nullptr) return -1;
  return ops->_send(device->_device, buffer, len);
}

int32 ptl_recv_cmd(PTL_DEVICE *device, char *buffer, uint32 len, uint32 capacity) {
  return _recv(device, PTL_RECV_CMD, buffer, len, capacity);
}

int32 ptl_recv_data(PTL_DEVICE *device, char *buffer, uint32 len, uint32 capacity) {
  return _recv(device, PTL_RECV_DATA, buffer, len, capacity);
}

int32 ptl_recv_discard_data(PTL_DEVICE *device, char *buffer, uint32 len, uint32 capacity) {
  return _recv(device, PTL_RECV_DISCARD_DATA, buffer, len, capacity);
}

// On a device that is not TCP, a command of 100 bytes gets a 133-byte buffer and offset 33; the
// caller writes the command at buffer + 33. On TCP the length stays and the offset is 0.
int32 ptl_malloc_cmd_buffer(char **buffer, uint32 *len, uint32 *offset, const PTL_DEVICE *device) {
  if (buffer == nullptr || len == nullptr || offset == nullptr || device == nullptr) return INVALID_ARGUMENT;
  *offset = 0;
  // Anything but a TCP device may end on the reliable UDP transport, which writes its packet
  // header in front of the command.
  if (device->_type != PTL_DEVICE_TCP) {
    // Keeps the sum within 32 bits: the largest length accepted is 4294967262.
    if (*len > 0xFFFFFFFFu - PTL_UDT_HEADER_ROOM) return INVALID_ARGUMENT;
    *len += PTL_UDT_HEADER_ROOM;
    *offset = PTL_UDT_HEADER_ROOM;
  }
  void *room = nullptr;
  // The length and offset are already changed here, so after a failed allocation a retry must
  // start again from the original length.
  SD_CHECK(sd_malloc(*len, &room));
  *buffer = static_cast<char *>(room);
  return SUCCESS;
}

// Takes the start of the allocation, not the place of the command at the offset.
int32 ptl_free_cmd_buffer(char *buffer) { return buffer == nullptr ? SUCCESS : sd_free(buffer); }

// Owners see three outcomes: success, given up, or the general failure. A hole punch that runs out
// of retries reports -1, which arrives as 11279.
int32 ptl_connect_callback(int32 errcode, PTL_DEVICE *device) {
  if (device == nullptr || device->_table == nullptr || device->_table->_connect == nullptr) return -1;
  const int32 err = errcode == SUCCESS || errcode == PTL_CONNECT_GIVEN_UP ? errcode : PTL_CONNECT_FAILED;
  return device->_table->_connect(err, device);
}

// Unlike the connect report, the error code passes through unchanged.
int32 ptl_send_callback(int32 errcode, PTL_DEVICE *device, uint32 had_send) {
  if (device == nullptr || device->_table == nullptr || device->_table->_send == nullptr) return -1;
  return device->_table->_send(errcode, device, had_send);
}

int32 ptl_recv_cmd_callback(int32 errcode, PTL_DEVICE *device, uint32 had_recv) {
  return _forward_recv(&PTL_DEVICE_CALLBACKS::_recv_cmd, errcode, device, had_recv);
}

int32 ptl_recv_data_callback(int32 errcode, PTL_DEVICE *device, uint32 had_recv) {
  return _forward_recv(&PTL_DEVICE_CALLBACKS::_recv_data, errcode, device, had_recv);
}

int32 ptl_recv_discard_data_callback(int32 errcode, PTL_DEVICE *device, uint32 had_recv) {
  return _forward_recv(&PTL_DEVICE_CALLBACKS::_recv_discard_data, errcode, device, had_recv);
}

int32 ptl_notify_close_device(PTL_DEVICE *device) {
  if (device == nullptr || device->_table == nullptr || device->_table->_notify_close == nullptr) return -1;
  return device->_table->_notify_close(device);
}

// An unknown kind answers -1 without reaching the owner.
int32 ptl_udt_recv_callback(int32 errcode, int32 recv_kind, PTL_DEVICE *device, uint32 had_recv) {
  if (recv_kind == PTL_RECV_CMD) return ptl_recv_cmd_callback(errcode, device, had_recv);
  if (recv_kind == PTL_RECV_DATA) return ptl_recv_data_callback(errcode, device, had_recv);
  if (recv_kind == PTL_RECV_DISCARD_DATA) return ptl_recv_discard_data_callback(errcode, device, had_recv);
  return -1;
}
