// The transfer layer's rows that act towards an address a datagram names (4, 5, 131, 135 and 252,
// with the syn, lookup and super-node answers around them), run for real on the loop in virtual
// time: datagrams of arbitrary contents from the registered super-node, the directory, a callee's
// super-node or anyone, between connects of every way, timers and closes. Every input ends with
// its devices closed and every table run out. The process first moves into a network namespace
// of its own, whose loopback is down: whatever the rows send or connect to never leaves it.
#include <fuzzer/FuzzedDataProvider.h>
#include <arpa/inet.h>
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "../../tests/support/known_peer_id.h"
#include "../../tests/support/loop_call.h"
#include "../../tests/support/virtual_clock.h"
#include "../fuzz_input.h"
#include "platform/files/settings.h"
#include "platform/loop/asyn_frame.h"
#include "platform/loop/sd_time.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "transfer/ptl/ptl_accept.h"
#include "transfer/ptl/ptl_broker.h"
#include "transfer/ptl/ptl_connect.h"
#include "transfer/ptl/ptl_internal.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/ptl/ptl_modular.h"
#include "transfer/ptl/ptl_punch_hole.h"
#include "transfer/ptl/ptl_supernode.h"
#include "transfer/ptl/ptl_udp.h"
#include "transfer/ptl/ptl_udp_cmd.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/tcp_device.h"
#include "transfer/udt/udt_modular.h"

namespace {

const char kDirectory[] = "198.18.0.1";
const uint16 kDirectoryPort = 8000;
const char kSupernode[] = "198.18.0.2";
const uint16 kSupernodePort = 8001;
const char kCalleeSupernode[] = "198.18.0.3";
const uint16 kCalleeSupernodePort = 8002;

// The devices this input opened; a close notice takes one out.
std::set<PTL_DEVICE *> g_devices;

int32 on_connect(int32, PTL_DEVICE *) { return 0; }
int32 on_io(int32, PTL_DEVICE *, uint32) { return 0; }
int32 on_close(PTL_DEVICE *device) {
  g_devices.erase(device);
  return ptl_destroy_device(device);
}
const PTL_DEVICE_CALLBACKS kTable = {on_connect, on_io, on_io, on_io, on_io, on_close};

void on_loop(const std::function<void()> &fn) {
  if (!lumeo_test::call_on_loop(fn)) abort();
}

void close_device(PTL_DEVICE *device) {
  if (ptl_close_device(device) == PTL_CLOSE_PENDING) return;
  g_devices.erase(device);
  ptl_destroy_device(device);
}

bool started() {
  if (unshare(CLONE_NEWNET) != 0) {
    fprintf(stderr, "fuzz_ptl_rows: runs nothing without a network namespace of its own (unshare: %s)\n",
            strerror(errno));
    return false;
  }
  static lumeo_test::KnownPeerId peer_id;
  static lumeo_test::VirtualClock clock;
  if (ec_os_init(nullptr) != 0 || start_asyn_frame(nullptr, nullptr, nullptr, nullptr) != 0) abort();
  sd_set_net_type(NET_TYPE_WIFI);
  int32 ret = -1;
  on_loop([&] {
    ret = settings_initialize();
    if (ret == 0) ret = init_socket_proxy_module();
    settings_set_int_item("ptl_setting.udp_port", 0);
    settings_set_int_item("ptl_setting.tcp_port", 0);
    settings_set_str_item("p2p_setting.net_server_addr", kDirectory);
    settings_set_int_item("p2p_setting.net_server_port", kDirectoryPort);
    ptl_links_reset();
    tcp_register_ptl_links();
    udt_register_ptl_links();
    ptl_register_connect_links();
    if (ret == 0) ret = init_ptl_modular();
    // The super-node this side registered with: rows 4, 131 and 135 count only from it.
    PTL_GET_MYSN_RESP_CMD mysn = {};
    mysn._result = 1;
    mysn._sn_count = 1;
    std::memcpy(mysn._sn_peerid, "SUPERNODE0000001", 16);
    mysn._sn_ip = inet_addr(kSupernode);
    mysn._sn_port = kSupernodePort;
    if (ret == 0) ret = ptl_handle_get_mysn_resp(&mysn);
  });
  if (ret != 0) abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool up = started();
  if (!up) return 0;
  FuzzedDataProvider in(data, size);
  const bool own_private = in.ConsumeBool();
  on_loop([&] { sd_set_local_ip(inet_addr(own_private ? "10.1.0.5" : "198.18.0.9")); });
  // The steps run on the loop in one call each up to a step that moves the clock or asks for a
  // round: a round of the loop costs far more than a step.
  while (in.remaining_bytes() > 0) {
    on_loop([&] {
      while (in.remaining_bytes() > 0) {
        const int what = in.ConsumeIntegralInRange<int>(0, 7);
        if (what <= 3) {
          uint32 ip = 0;
          uint16 port = 0;
          switch (in.ConsumeIntegralInRange<int>(0, 3)) {
            case 0: ip = inet_addr(kSupernode), port = kSupernodePort; break;
            case 1: ip = inet_addr(kDirectory), port = kDirectoryPort; break;
            case 2: ip = inet_addr(kCalleeSupernode), port = kCalleeSupernodePort; break;
            default: ip = in.ConsumeIntegral<uint32>(), port = in.ConsumeIntegral<uint16>(); break;
          }
          const std::string bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 1500));
          auto held = lumeo_fuzz::exact_copy(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
          char *buffer = held.get();
          ptl_handle_recv_cmd(&buffer, uint32(bytes.size()), ip, port);
          if (buffer != held.get()) abort();
        } else if (what == 4) {
          const uint8 capability = in.ConsumeIntegral<uint8>();
          std::string peer = in.ConsumeBytesAsString(16);
          peer.resize(16, '0');
          const uint32 ip = in.ConsumeBool() ? inet_addr("198.18.0.7") : in.ConsumeIntegral<uint32>();
          const uint16 tcp_port = in.ConsumeIntegral<uint16>();
          const uint16 udp_port = in.ConsumeIntegral<uint16>();
          PTL_DEVICE *device = nullptr;
          if (ptl_create_device(&device, nullptr, &kTable) != 0) abort();
          g_devices.insert(device);
          const uint8 gcid[20] = {};
          if (ptl_connect(device, capability, gcid, 1000, peer.c_str(), ip, tcp_port, udp_port) != 0) {
            close_device(device);
          }
        } else if (what == 5) {
          // The timers that come due run on the next round.
          sd_clock_advance(in.ConsumeIntegralInRange<uint32>(0, 45000));
          return;
        } else if (what == 6 && !g_devices.empty()) {
          auto it = g_devices.begin();
          std::advance(it, in.ConsumeIntegralInRange<size_t>(0, g_devices.size() - 1));
          close_device(*it);
        } else {
          return;
        }
      }
    });
  }
  // Every device closed, every timer and table run out (the longest lives 600 s).
  on_loop([] {
    const std::set<PTL_DEVICE *> open = g_devices;
    for (PTL_DEVICE *device : open) close_device(device);
  });
  // Time goes on in 10 s steps while a table holds an entry; past 700 s one is left over. A passive
  // TCP entry lives until its socket's connect fails, which the kernel reports in real time: on a
  // busy machine that report may come after the last step, so those are waited for apart.
  int left = 0, passive_tcp = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (int i = 0;; ++i) {
    on_loop([&] {
      passive_tcp = int(ptl_passive_broker_count(FALSE));
      left = int(ptl_punch_hole_count(TRUE) + ptl_punch_hole_count(FALSE) + ptl_active_broker_count(TRUE) +
                 ptl_active_broker_count(FALSE)) + passive_tcp;
      if (left != 0) sd_clock_advance(10000);
    });
    if (left == 0) break;
    if (i >= 70 && (left != passive_tcp || std::chrono::steady_clock::now() > give_up)) break;
    on_loop([] {});
  }
  if (left != 0) abort();
  return 0;
}
