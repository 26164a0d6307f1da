// The transfer layer's start and stop. Steps built by other modules come from the link table and
// are skipped while empty; a failed step undoes the started ones in reverse.
#include "transfer/ptl/ptl_modular.h"

#include "platform/sd_errcode.h"
#include "platform/net/net_facts.h"
#include "transfer/ptl/ptl_internal.h"
#include "transfer/ptl/ptl_links.h"

// Brings the transfer layer up and down as a list of steps, some built here and some read from the
// link table. init_ptl_modular runs the steps the network type allows and marks them in g_started;
// uninit_ptl_modular walks a separate stop order and undoes the marked ones. Other modules must
// fill the link table before the start and leave it filled until the stop, because the uninit
// entries are read only then.
PTL_LINKS g_ptl_links = {};

namespace {

// Pieces of this module between the link table's steps.
enum : int32 {
  // These ids continue after the link table's, 9 for the pools up to 12 for STEP_MYSN, so one
  // array index covers both sorts of step.
  STEP_POOLS = PTL_STEP_COUNT,
  STEP_UDP_SOCKET,
  STEP_LOOKUP,
  STEP_MYSN,
  STEP_ALL,
};

// Indexed by step id, so the order must follow the PTL_STEP values.
const char *const kStepNames[PTL_STEP_COUNT] = {
    "tcp_device",         "udt",                "active_punch_hole", "passive_punch_hole", "passive_tcp_broker",
    "passive_udp_broker", "active_tcp_broker", "active_udp_broker", "listener",
};

int32 _init_pools() {
  ptl_udp_read_sender_settings();
  return ptl_udp_init_pools();
}
int32 _uninit_pools() {
  ptl_udp_uninit_pools();
  return SUCCESS;
}
int32 _close_socket() {
  ptl_udp_close_socket();
  return SUCCESS;
}
int32 _stop_lookup() {
  ptl_stop_peersn_lookup();
  return SUCCESS;
}
int32 _stop_mysn() {
  ptl_stop_intranet_manager();
  return SUCCESS;
}

struct Step {
  int32 (*init)(void);
  int32 (*uninit)(void);
};

Step _step(int32 id) {
  switch (id) {
    case STEP_POOLS:
      return {_init_pools, _uninit_pools};
    case STEP_UDP_SOCKET:
      return {ptl_udp_open_socket, _close_socket};
    case STEP_LOOKUP:
      return {ptl_start_peersn_lookup, _stop_lookup};
    case STEP_MYSN:
      return {ptl_start_intranet_manager, _stop_mysn};
    default:
      return {g_ptl_links._steps[id]._init, g_ptl_links._steps[id]._uninit};
  }
}

const int32 kFullStart[] = {
    STEP_POOLS,         STEP_UDP_SOCKET,
    STEP_LOOKUP,        PTL_STEP_TCP_DEVICE,
    PTL_STEP_UDT,       STEP_MYSN,
    PTL_STEP_ACTIVE_PUNCH_HOLE, PTL_STEP_PASSIVE_PUNCH_HOLE,
    PTL_STEP_PASSIVE_TCP_BROKER, PTL_STEP_PASSIVE_UDP_BROKER,
    PTL_STEP_ACTIVE_TCP_BROKER, PTL_STEP_ACTIVE_UDP_BROKER,
    PTL_STEP_LISTENER,
};

// Not the exact reverse of the start: the active brokers stop after the passive pieces. A new step
// must go into both lists, or it would start and never be stopped here.
const int32 kStopOrder[] = {
    PTL_STEP_LISTENER,          PTL_STEP_PASSIVE_UDP_BROKER, PTL_STEP_PASSIVE_TCP_BROKER,
    PTL_STEP_PASSIVE_PUNCH_HOLE, PTL_STEP_ACTIVE_PUNCH_HOLE, PTL_STEP_ACTIVE_TCP_BROKER,
    PTL_STEP_ACTIVE_UDP_BROKER, STEP_MYSN,                   PTL_STEP_UDT,
    PTL_STEP_TCP_DEVICE,        STEP_LOOKUP,                 STEP_UDP_SOCKET,
    STEP_POOLS,
};

bool g_started[STEP_ALL] = {};
bool g_running = false;

// The WAP test comes first and leaves just the pools and the TCP device, whatever other bits are
// set.
bool _wanted(int32 id, uint32 net_type) {
  if (net_type & NET_TYPE_WAP) return id == STEP_POOLS || id == PTL_STEP_TCP_DEVICE;
  if (id == STEP_MYSN) return (net_type & NET_TYPE_WIFI) != 0;
  return true;
}

void _stop_started() {
  for (int32 id : kStopOrder) {
    if (!g_started[id]) continue;
    // Cleared before the uninit call, whose result is ignored so that the remaining steps still
    // stop.
    g_started[id] = false;
    const Step s = _step(id);
    if (s.uninit != nullptr) s.uninit();
  }
}

}  // namespace

// Also clears the taker of incoming connections, so that must be named again afterwards.
void ptl_links_reset(void) {
  g_ptl_links = {};
  for (int32 i = 0; i < PTL_STEP_COUNT; ++i) g_ptl_links._steps[i]._name = kStepNames[i];
}

void ptl_regiest_p2p_accept_func(PTL_P2P_ACCEPT accept) { g_ptl_links._p2p_accept = accept; }

int32 init_ptl_modular(void) {
  if (g_running) return SUCCESS;
  for (int32 i = 0; i < PTL_STEP_COUNT; ++i) g_ptl_links._steps[i]._name = kStepNames[i];
  const uint32 net_type = sd_get_net_type();
  int32 done[STEP_ALL];
  int32 count = 0;
  for (int32 id : kFullStart) {
    if (!_wanted(id, net_type)) continue;
    const Step s = _step(id);
    // A skipped step is not marked, so its uninit is not called later either.
    if (s.init == nullptr) continue;
    const int32 ret = s.init();
    if (ret != SUCCESS) {
      // Undo in the reverse of the start order.
      while (--count >= 0) {
        // The failed step is not in the list and must clean up after itself. If the fourth step
        // fails, count is 3 and entries 2, 1 and 0 are undone.
        const Step undo = _step(done[count]);
        g_started[done[count]] = false;
        if (undo.uninit != nullptr) undo.uninit();
      }
      return ret;
    }
    g_started[id] = true;
    done[count++] = id;
  }
  g_running = true;
  return SUCCESS;
}

int32 uninit_ptl_modular(void) {
  if (!g_running) return SUCCESS;
  _stop_started();
  g_running = false;
  return SUCCESS;
}

// Leaves g_running and the step marks as they are, so uninit_ptl_modular can still run afterwards.
int32 force_close_ptl_modular_res(void) {
  ptl_udp_forget_socket();
  if (g_ptl_links._forget_listener != nullptr) g_ptl_links._forget_listener();
  return SUCCESS;
}
