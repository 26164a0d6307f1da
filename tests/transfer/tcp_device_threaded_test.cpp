// The TCP device on the real loop against loopback listeners: which sockets get the HTTP dressing,
// the connect failure the pipe falls back on, the buffers it frees, and the close that waits for
// its cancellations.
#include "transfer/socket/tcp_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/settings.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/callback_log.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/tcp_client.h"
#include "support/virtual_clock.h"
#include "transfer/ptl/ptl_device.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/socket/socket_encap_http.h"
#include "transfer/socket/socket_proxy.h"

// Its own namespace: the tests of a folder are compiled together.
namespace tcp_device_threaded_test {

namespace {

using lumeo_test::eventually;
using lumeo_test::read_exactly;

// Drives TCP devices through the transfer-layer calls and judges them by the callbacks they make.
// Device work is posted to the fixture's loop, while the test body waits by polling this shared
// log, into which the callbacks write one report each under a slot name. The usual path is make,
// connect, transfers, then close_device, with a plain listener or a scripted web server at the far
// end. Since reports are read by position, a test must wait for one step's report before it starts
// the next.
lumeo_test::CallbackLog g_log;
using Report = lumeo_test::CallbackReport;

void record(const char *slot, int32 err, uint32 bytes) { g_log.add(slot, err, bytes); }
std::vector<Report> reports() { return g_log.all(); }
size_t count(const std::string &slot) { return g_log.count(slot); }

// The comma operator logs the call and then returns 0 from the callback.
int32 on_connect(int32 err, PTL_DEVICE *) { return record("connect", err, 0), 0; }
int32 on_send(int32 err, PTL_DEVICE *, uint32 n) { return record("send", err, n), 0; }
int32 on_recv_cmd(int32 err, PTL_DEVICE *, uint32 n) { return record("recv_cmd", err, n), 0; }
int32 on_recv_data(int32 err, PTL_DEVICE *, uint32 n) { return record("recv_data", err, n), 0; }
int32 on_recv_discard(int32 err, PTL_DEVICE *, uint32 n) { return record("recv_discard", err, n), 0; }
int32 on_close(PTL_DEVICE *) { return record("close", 0, 0), 0; }

// The initialiser is positional, and the send and three receive callbacks share one signature.
// Swapping two of them would still compile and show up only as reports under the wrong slot name.
const PTL_DEVICE_CALLBACKS kTable = {on_connect, on_send, on_recv_cmd, on_recv_data, on_recv_discard, on_close};

struct Listener {
  uint16 port = 0;
  // Must stay below port: members are initialised in declaration order, so a port declared later
  // would have its = 0 overwrite the number written here.
  int fd = lumeo_test::listen_loopback(8, &port);
  ~Listener() { close(fd); }
  // The accepted descriptor belongs to the caller, which has to close it; the destructor closes
  // only the listening one.
  int take() { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

class TcpDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    ptl_links_reset();
    tcp_register_ptl_links();
    sd_set_net_type(NET_TYPE_WIFI);
    loop_.run([] {
      ASSERT_EQ(0, settings_initialize());
      ASSERT_EQ(0, init_socket_proxy_module());
      ASSERT_EQ(0, init_tcp_modular());
      // The dressed road stays closed here, so a dressed socket shows itself by refusing sends.
      socket_proxy_set_encap_entries(nullptr);
    });
  }
  void TearDown() override {
    // Modules go down in the reverse of their SetUp order, and the setting is put back while the
    // settings are still up.
    loop_.run([] {
      uninit_tcp_modular();
      uninit_socket_proxy_module();
      settings_set_int_item("p2p.http_encap_state", 0);
      settings_uninitialize();
    });
    ptl_links_reset();
    sd_set_net_type(NET_TYPE_WIFI);
  }
  // A kind-1 device with a new (sock INVALID_SOCKET) or adopted socket.
  PTL_DEVICE *make(SOCKET sock = INVALID_SOCKET) {
    // An ASSERT inside the lambda leaves only the lambda, so after a failed step the caller still
    // gets owner back, possibly null or without its _device.
    PTL_DEVICE *owner = nullptr;
    loop_.run([&] {
      ASSERT_EQ(0, ptl_create_device(&owner, nullptr, &kTable));
      TCP_DEVICE *tcp = nullptr;
      ASSERT_EQ(0, tcp_device_create(&tcp, sock, owner));
      // The ptl_ calls are given only owner, so the type and the TCP device have to be attached
      // here before any of them is used.
      owner->_type = PTL_DEVICE_TCP;
      owner->_device = tcp;
    });
    return owner;
  }
  void connect(PTL_DEVICE *owner, uint16 port, size_t connects_before = 0) {
    loop_.run([&] {
      EXPECT_EQ(0, tcp_device_connect(static_cast<TCP_DEVICE *>(owner->_device), htonl(INADDR_LOOPBACK), port));
    });
    // Waits for a report, not for success, so the same helper serves the refused connect. The
    // count must exceed connects_before; the default of 0 suits a log with no connect in it yet.
    ASSERT_TRUE(eventually([&] { return count("connect") > connects_before; }));
  }
  // A device connected to l; its far end is returned.
  int connected(Listener &l, PTL_DEVICE **owner) {
    *owner = make();
    connect(*owner, l.port);
    return l.take();
  }
  int32 send_text(PTL_DEVICE *owner, const std::string &text) {
    int32 ret = -1;
    loop_.run([&] {
      char *buffer = nullptr;
      // Length and offset are both passed by address to the allocation. The text goes in at the
      // returned offset, while ptl_send takes the start of the buffer. If the allocation fails,
      // ret stays -1.
      uint32 len = static_cast<uint32>(text.size());
      uint32 offset = 0;
      ASSERT_EQ(0, ptl_malloc_cmd_buffer(&buffer, &len, &offset, owner));
      memcpy(buffer + offset, text.data(), text.size());
      ret = ptl_send(owner, buffer, len);
    });
    return ret;
  }
  // Closes through the transfer-layer device and, when the close waits, lets the cancellations
  // come back (the limiter's queue moves on its clock).
  int32 close_device(PTL_DEVICE *owner) {
    int32 ret = -1;
    loop_.run([&] { ret = ptl_close_device(owner); });
    // Only a pending close is followed by a notice; an immediate one is told by its return value
    // alone, so waiting for a notice there would time out. Each poll moves the virtual clock by
    // 100, as it does not advance by itself here.
    if (ret == PTL_CLOSE_PENDING) {
      EXPECT_TRUE(eventually([&] {
        loop_.run([&] { clock_.advance(100); });
        return count("close") > 0;
      }));
    }
    // Comes after the wait because the close notice is still delivered for owner.
    loop_.run([&] { ptl_destroy_device(owner); });
    return ret;
  }

  lumeo_test::VirtualClock clock_{5000000};
  // Declared after clock_ so that it is destroyed first, while the clock still exists.
  lumeo_test::LoopRunner loop_;
};

// Dressing is read off the result of a send: with the encapsulation entries null, a dressed socket
// answers -1 even before connecting, while a plain one delivers its bytes. The last row creates
// its socket through the proxy first and adopts it, so state 2 no longer affects it.
TEST_F(TcpDevice, NewSocketsAreDressedByTheSettingOrTheGatewayAdoptedOnesKeepTheirs) {
  struct Case {
    const char *name;
    int32 encap_state;
    uint32 net_type;
    bool adopt_plain;
    bool dressed;
  } cases[] = {
      {"state 0", 0, NET_TYPE_WIFI, false, false},
      {"state 1", 1, NET_TYPE_WIFI, false, false},
      {"state 2", 2, NET_TYPE_WIFI, false, true},
      {"gateway", 0, NET_TYPE_WAP | NET_TYPE_CELLULAR, false, true},
      {"adopted plain, state 2", 2, NET_TYPE_WIFI, true, false},
  };
  Listener l;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, an earlier row's connect report would satisfy the wait in connect and be the
    // one found at position 0.
    g_log.clear();
    sd_set_net_type(c.net_type);
    SOCKET adopted = INVALID_SOCKET;
    loop_.run([&] {
      settings_set_int_item("p2p.http_encap_state", c.encap_state);
      if (c.adopt_plain) {
        ASSERT_EQ(0, socket_proxy_create(&adopted, SOCKET_KIND_TCP));
      }
    });
    PTL_DEVICE *owner = make(adopted);
    if (c.dressed) {
      // Refused before anything goes to the loop (a gateway connect would need the gateway).
      EXPECT_EQ(-1, send_text(owner, "hello"));
    } else {
      connect(owner, l.port);
      ASSERT_EQ(0, reports().at(0).err);
      const int peer = l.take();
      EXPECT_EQ(0, send_text(owner, "hello"));
      EXPECT_EQ("hello", read_exactly(peer, 5));
      // The send has to be reported before the close, or it could still be out and the close would
      // return PTL_CLOSE_PENDING instead of 0.
      ASSERT_TRUE(eventually([&] { return count("send") == 1; }));
      close(peer);
    }
    EXPECT_EQ(0, close_device(owner));
  }
}

TEST_F(TcpDevice, ADressedDeviceSpeaksPostAndGetToAWebServer) {
  lumeo_test::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.script(lumeo_test::HttpTestReply::status(200, "", ""));
  server.script(lumeo_test::HttpTestReply::status(200, "", "abcd"));
  // Undoes the null entries from SetUp, so dressed sends now work. The setting must be in place
  // before make, since the choice is made when the socket is created.
  loop_.run([] {
    settings_set_int_item("p2p.http_encap_state", TCP_HTTP_ENCAP_ON);
    socket_encap_http_register();
  });
  PTL_DEVICE *owner = make();
  connect(owner, server.port());
  ASSERT_EQ(0, reports().at(0).err);
  EXPECT_EQ(0, send_text(owner, "hello"));
  ASSERT_TRUE(eventually([&] { return count("send") == 1; }));
  char cmd[4] = {};
  loop_.run([&] { EXPECT_EQ(0, ptl_recv_cmd(owner, cmd, 4, sizeof(cmd))); });
  ASSERT_TRUE(eventually([&] { return count("recv_cmd") == 1; }));
  const std::vector<Report> r = reports();
  // Reports are connect, send, recv_cmd, in that order. The send counts the 5 bytes of "hello" and
  // none of the HTTP header around them.
  EXPECT_EQ(5u, r[1].bytes);
  EXPECT_EQ(0, r[2].err);
  EXPECT_EQ("abcd", std::string(cmd, 4));
  // The POST's own response is read first, then the GET's.
  const std::vector<lumeo_test::HttpTestRequest> requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("POST", requests[0].method);
  EXPECT_EQ("hello", requests[0].body);
  EXPECT_EQ("GET", requests[1].method);
  EXPECT_EQ("127.0.0.1:" + std::to_string(server.port()), requests[1].header("Host"));
  EXPECT_EQ(0, close_device(owner));
}

// Nothing listens on the chosen port. The connect call itself still returns 0, and the refusal
// arrives later as the single connect report.
TEST_F(TcpDevice, EveryConnectFailureIs17608) {
  const uint16 closed_port = lumeo_test::pick_free_port();
  PTL_DEVICE *owner = make();
  connect(owner, closed_port);
  ASSERT_EQ(1u, reports().size());
  EXPECT_EQ(PTL_CONNECT_GIVEN_UP, reports()[0].err);
  EXPECT_EQ(0, close_device(owner));
}

TEST_F(TcpDevice, ReceivesGoToTheirSlotsWithExactLengths) {
  Listener l;
  PTL_DEVICE *owner = nullptr;
  const int peer = connected(l, &owner);
  const std::string wire = "0123456789abcdefghij";
  // All 20 bytes are written before the first receive, so each receive must stop at its own length
  // (9, 6, then 5) and leave the rest for the next.
  ASSERT_EQ(static_cast<ssize_t>(wire.size()), write(peer, wire.data(), wire.size()));
  char cmd[9] = {};
  char data[6] = {};
  char discard[5] = {};
  loop_.run([&] { EXPECT_EQ(0, ptl_recv_cmd(owner, cmd, 9, sizeof(cmd))); });
  ASSERT_TRUE(eventually([&] { return count("recv_cmd") == 1; }));
  loop_.run([&] { EXPECT_EQ(0, ptl_recv_data(owner, data, 6, sizeof(data))); });
  ASSERT_TRUE(eventually([&] { return count("recv_data") == 1; }));
  loop_.run([&] {
    // Asking for 6 bytes with room for 5 is refused at once. It takes nothing from the stream and
    // logs nothing, which is why the next call still gets the last 5 bytes and the total stays at
    // four reports.
    EXPECT_EQ(INVALID_ARGUMENT, ptl_recv_discard_data(owner, discard, 6, sizeof(discard)));
    EXPECT_EQ(0, ptl_recv_discard_data(owner, discard, 5, sizeof(discard)));
  });
  ASSERT_TRUE(eventually([&] { return count("recv_discard") == 1; }));
  const std::vector<Report> r = reports();
  ASSERT_EQ(4u, r.size());
  EXPECT_EQ(9u, r[1].bytes);
  EXPECT_EQ(6u, r[2].bytes);
  EXPECT_EQ(5u, r[3].bytes);
  EXPECT_EQ(wire, std::string(cmd, 9) + std::string(data, 6) + std::string(discard, 5));
  close(peer);
  EXPECT_EQ(0, close_device(owner));
}

TEST_F(TcpDevice, CloseWithAReceiveOutWaitsForItsCancellationThenNotifiesOnce) {
  Listener l;
  // Taken once the listener is open, so an equal count at the end means that both the device's
  // socket and the accepted one are gone.
  const int before = lumeo_test::open_descriptor_count();
  PTL_DEVICE *owner = nullptr;
  const int peer = connected(l, &owner);
  char buffer[16] = {};
  loop_.run([&] { EXPECT_EQ(0, ptl_recv_cmd(owner, buffer, 16, sizeof(buffer))); });
  // The peer has written nothing, so the receive is certain to be outstanding when the close
  // begins.
  EXPECT_EQ(PTL_CLOSE_PENDING, close_device(owner));
  // The cancelled receive reaches no slot; the close notice comes once.
  const std::vector<Report> r = reports();
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ("connect", r[0].name);
  EXPECT_EQ("close", r[1].name);
  close(peer);
  EXPECT_EQ(before, lumeo_test::open_descriptor_count());
}

TEST_F(TcpDevice, CloseWithNothingOutIsImmediate) {
  Listener l;
  const int before = lumeo_test::open_descriptor_count();
  PTL_DEVICE *owner = nullptr;
  const int peer = connected(l, &owner);
  EXPECT_EQ(0, close_device(owner));
  EXPECT_EQ(0u, count("close"));
  EXPECT_EQ("", read_exactly(peer, 1));  // the far side sees the end
  close(peer);
  EXPECT_EQ(before, lumeo_test::open_descriptor_count());
}

}  // namespace

namespace {

TEST_F(TcpDevice, StopWhileADeviceClosesKeepsItsPoolUntilTheCloseNoticeAndThenStartsAgain) {
  Listener l;
  PTL_DEVICE *owner = nullptr;
  const int peer = connected(l, &owner);
  char buffer[16] = {};
  int32 closed = -1;
  // Receive, close and module stop share one loop task, so the cancellation cannot come back
  // between them. close_device would not do here, as it waits for the notice before returning.
  loop_.run([&] {
    EXPECT_EQ(0, ptl_recv_cmd(owner, buffer, 16, sizeof(buffer)));
    closed = ptl_close_device(owner);
    EXPECT_EQ(0, uninit_tcp_modular());
    EXPECT_EQ(1u, tcp_live_device_count());
    // A stopping module makes no new device.
    TCP_DEVICE *late = nullptr;
    EXPECT_NE(0, tcp_device_create(&late, INVALID_SOCKET, owner));
  });
  ASSERT_EQ(PTL_CLOSE_PENDING, closed);
  ASSERT_TRUE(eventually([&] {
    loop_.run([&] { clock_.advance(100); });
    return count("close") == 1;
  }));
  loop_.run([&] {
    // The device stops counting as live by the time its notice is seen, and only then is the
    // module started again.
    EXPECT_EQ(0u, tcp_live_device_count());
    ptl_destroy_device(owner);
    EXPECT_EQ(0, init_tcp_modular());
  });
  close(peer);
  // Started again, the module makes devices as before.
  PTL_DEVICE *again = make();
  EXPECT_EQ(0, close_device(again));
}

}  // namespace

}  // namespace tcp_device_threaded_test
