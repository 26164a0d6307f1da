// The process's reliable UDP transport: its adapter over the engine loop, the clock and the shared
// UDP socket, and the transfer layer's dispatcher rows and device operations that reach it.
#include "transfer/udt/udt_modular.h"

#include "platform/loop/asyn_frame.h"
#include "platform/loop/sd_time.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/ptl/ptl_udp.h"
#include "transfer/ptl/ptl_udp_cmd.h"

namespace {

// Runs the device logic of UDT_MODULE as one process-wide record and connects it to the engine.
// Work going out leaves through kLoopIo; datagrams come in through the two row functions and
// stream calls through the device operations, all installed by udt_register_ptl_links. g_udt_live
// gates the record: rows, timer callbacks and the buffer-low setting have no effect before
// init_udt_modular succeeds or after uninit_udt_modular.
UDT_MODULE g_udt = {};
bool g_udt_live = false;
UDT_UNMATCHED_SYN_HOOK g_unmatched_syn = nullptr;

int32 _io_sendto(void *, const char *data, uint32 len, uint32 ip, uint16 port, UDT_SEND_DONE done, void *arg) {
  return ptl_udp_sendto_kept(data, len, ip, port, done, arg);
}

uint32 _io_now(void *) {
  uint32 now = 0;
  sd_time_ms(&now);
  return now;
}

// A tick's resends and a notice's follow-up sends go out together.
int32 _on_loop_timer(const MSG_INFO *info, int32 errcode, int16, uint32, uint32) {
  // A cancelled timer also reaches this callback, with MSG_CANCELLED; passing it on would make the
  // device act on a tick that never fell due.
  if (errcode == MSG_CANCELLED || !g_udt_live) return SUCCESS;
  ptl_udp_gather_sends();
  udt_on_timer(&g_udt, info->_device_id, static_cast<UDT_DEVICE *>(info->_user_data));
  ptl_udp_send_gathered();
  return SUCCESS;
}

int32 _io_start_timer(void *, uint32 kind, void *device, uint32 interval, int16 count, uint32 *id) {
  // The kind travels as the timer's device id and the device as its user data, and _on_loop_timer
  // reads them back in those roles: UDT_TIMER_TICK goes out and returns as 2.
  return start_timer(_on_loop_timer, count, static_cast<int32>(interval), kind, device, id);
}

int32 _io_cancel_timer(void *, uint32 id) { return cancel_timer(id); }

int32 _io_free_recv_buffer(void *, char *buffer) { return ptl_free_udp_buffer(buffer); }

const UDT_IO kLoopIo = {nullptr, _io_sendto, _io_now, _io_start_timer, _io_cancel_timer, _io_free_recv_buffer};

int32 _syn_row(const void *, char **buffer, uint32 len, uint32 ip, uint16 port) {
  if (!g_udt_live) return SUCCESS;
  UDT_SYN_CMD syn = {};
  SD_CHECK(udt_extract_syn(*buffer, len, &syn));
  const int32 ret = udt_handle_syn_cmd(&g_udt, &syn, ip, port);
  // Any other result, success included, is final; only a syn without a registered connection goes
  // on to the hook.
  if (ret != UDT_ERR_NO_CONNECTION) return ret;
  // A syn that answers (_answer not 0) cannot open a connection, so without a match it is dropped
  // as SUCCESS.
  return syn._answer == 0 && g_unmatched_syn != nullptr ? g_unmatched_syn(&syn, ip, port) : SUCCESS;
}

int32 _packet_row(const void *, char **buffer, uint32 len, uint32 ip, uint16 port) {
  return g_udt_live ? udt_module_handle_datagram(&g_udt, buffer, len, ip, port) : SUCCESS;
}

// A send opens as much of the window as it fills: its packets go out in batches.
int32 _device_send(void *inner, char *buffer, uint32 len) {
  ptl_udp_gather_sends();
  const int32 ret = udt_device_send(static_cast<UDT_DEVICE *>(inner), buffer, len);
  ptl_udp_send_gathered();
  return ret;
}

int32 _device_recv(void *inner, int32 kind, char *buffer, uint32 len, uint32 capacity) {
  // udt_device_recv takes no capacity, so the bound is checked here: len 2000 with capacity 1440
  // is refused before the device records a request.
  if (len > capacity) return INVALID_ARGUMENT;
  return udt_device_recv(static_cast<UDT_DEVICE *>(inner), kind, buffer, len);
}

int32 _device_close(void *inner) { return udt_device_close(static_cast<UDT_DEVICE *>(inner)); }

}  // namespace

uint32 udt_local_peerid_hashcode(void) {
  // While live, this is the hash the record was built with; before that it is computed from the
  // peer id, which is the path init_udt_modular itself takes.
  if (g_udt_live) return g_udt._own_hash;
  char own[PTL_PEERID_SIZE] = {};
  get_peerid(own, PTL_PEERID_SIZE);
  return udt_hash_peerid(own);
}

int32 init_udt_modular(void) {
  if (g_udt_live) return SUCCESS;
  SD_CHECK(udt_module_init(&g_udt, &kLoopIo, udt_local_peerid_hashcode()));
  g_udt_live = true;
  return SUCCESS;
}

int32 uninit_udt_modular(void) {
  if (!g_udt_live) return SUCCESS;
  udt_module_uninit(&g_udt);
  // Cleared after the remaining devices are closed, so a timer callback that arrives later is
  // ignored.
  g_udt_live = false;
  return SUCCESS;
}

UDT_MODULE *udt_process_module(void) { return g_udt_live ? &g_udt : nullptr; }

void udt_set_udp_buffer_low(BOOL low) {
  if (g_udt_live) udt_module_set_udp_buffer_low(&g_udt, low);
}

// The hook is kept apart from the module record, so it can be set before init and survives a stop
// and restart.
void udt_set_unmatched_syn_hook(UDT_UNMATCHED_SYN_HOOK hook) { g_unmatched_syn = hook; }

void udt_register_ptl_links(void) {
  PTL_LINKS *l = &g_ptl_links;
  l->_steps[PTL_STEP_UDT]._init = init_udt_modular;
  l->_steps[PTL_STEP_UDT]._uninit = uninit_udt_modular;
  l->_syn = _syn_row;
  // These four share one row because udt_module_handle_datagram chooses the handler by command
  // byte; the syn has its own row for the hook fallback.
  l->_reset = _packet_row;
  l->_nat_keepalive = _packet_row;
  l->_ack = _packet_row;
  l->_data = _packet_row;
  l->_udt = {_device_send, _device_recv, _device_close};
  l->_set_udp_buffer_low = udt_set_udp_buffer_low;
}
