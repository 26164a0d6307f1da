// The engine on its doubles with the transfer layer and the peer module, and a peer pipe's run
// into the pipe double, for the peer pipe tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/data_pipe.h"
#include "engine/ec_interface.h"
#include "platform/files/settings.h"
#include "platform/loop/sd_time.h"
#include "platform/mem/sd_range.h"
#include "support/engine_doubles.h"
#include "support/loop_runner.h"
#include "support/on_engine.h"
#include "support/pipe_double.h"
#include "transfer/p2p/p2p_data_pipe.h"
#include "transfer/p2p/p2p_resource.h"
#include "transfer/ptl/ptl_connect.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/ptl/ptl_modular.h"
#include "transfer/ptl/ptl_udp.h"
#include "transfer/socket/socket_encap_http.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/tcp_device.h"
#include "transfer/udt/udt_modular.h"

namespace lumeo_test {

struct PeerModules {
  bool connect_links = false;  // the listener and the ways of connecting
  bool http_dressing = false;  // the dressing's entries, as the engine registers them
  int32 encap_state = 0;       // "p2p.http_encap_state"
  std::string server;          // the super-node's directory, when there is one
};

// On the engine thread: ports picked by the system, then the transfer layer and the peer module.
inline int32 init_peer_modules(const PeerModules &m) {
  settings_set_int_item("ptl_setting.udp_port", 0);
  settings_set_int_item("ptl_setting.tcp_port", 0);
  if (!m.server.empty()) settings_set_str_item("p2p_setting.net_server_addr", m.server.c_str());
  settings_set_int_item("p2p.http_encap_state", m.encap_state);
  settings_set_int_item("p2p.http_encap_test_count", 0);
  int32 ret = init_range_module();
  if (ret == 0) ret = init_socket_proxy_module();
  ptl_links_reset();
  tcp_register_ptl_links();
  udt_register_ptl_links();
  if (m.connect_links) ptl_register_connect_links();
  if (m.http_dressing) socket_encap_http_register();
  if (ret == 0) ret = init_ptl_modular();
  if (ret == 0) ret = init_p2p_module();
  return ret;
}

// Takes the modules down and ends the engine and its doubles.
inline void stop_peer_engine() {
  on_engine([] {
    uninit_p2p_module();
    uninit_ptl_modular();
  });
  // Cancelled receives of the UDP socket come back through the speed limiter's ticks.
  EXPECT_TRUE(eventually([] {
    uint32 closing = 0;
    on_engine([&] { closing = ptl_udp_closing_sockets(); });
    if (closing != 0 && sd_clock_is_virtual()) sd_clock_advance(100);
    return closing == 0;
  }));
  on_engine([] {
    uninit_socket_proxy_module();
    uninit_range_module();
  });
  ec_uninit();
  EngineDoubles::remove();
}

// Until the pipe failed or the double holds `size` bytes of units. A slow machine (or a sanitizer)
// only slows the units down: the hang guard is a minute without a new unit.
inline void wait_for_units(const PipeDouble &d, uint64 size, const std::function<bool()> &failed) {
  auto done = [&] { return failed() || d.puts().size() * 16384 >= size; };
  for (size_t seen = d.puts().size(); !done(); seen = d.puts().size()) {
    if (!eventually([&] { return done() || d.puts().size() != seen; })) {
      ADD_FAILURE() << "no unit for a minute after " << seen;
      return;
    }
  }
}

// Closes the pipe and destroys its resource once the pipe is gone: its device's last notice
// back and, when asked, `also` true.
inline void close_peer_pipe(const PipeDouble &d, DATA_PIPE **pipe, RESOURCE **res,
                            const std::function<bool()> &also = [] { return true; }) {
  if (*pipe == nullptr) return;
  DATA_PIPE *closing = *pipe;
  on_engine([&] { p2p_pipe_close(closing); });
  *pipe = nullptr;
  EXPECT_TRUE(eventually([&] {
    bool gone = false;
    on_engine([&] { gone = d.buffers_out() == 0 && dp_closing_pipe_count() == 0; });
    return gone && also();
  }));
  on_engine([&] { p2p_resource_destroy(res); });
}

}  // namespace lumeo_test
