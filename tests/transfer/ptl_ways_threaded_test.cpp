// The ways of connecting through the super-nodes on the real loop, one UDP socket and the TCP
// listener, with the python test super-node playing the directory, both super-nodes and the far
// peer: the message sequence of ways 7, 9 and 11 and their answering sides, their timers in
// virtual time, their failures, and the sender rule of rows 4, 131, 135 and 252.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/settings.h"
#include "platform/net/net_facts.h"
#include "support/loop_runner.h"
#include "support/ports.h"
#include "support/tcp_client.h"
#include "support/test_supernode.h"
#include "support/virtual_clock.h"
#include "transfer/ptl/ptl_accept.h"
#include "transfer/ptl/ptl_broker.h"
#include "transfer/ptl/ptl_connect.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/ptl/ptl_modular.h"
#include "transfer/ptl/ptl_punch_hole.h"
#include "transfer/ptl/ptl_supernode.h"
#include "transfer/ptl/ptl_udp.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/tcp_device.h"
#include "transfer/udt/udt_modular.h"

namespace {

using lumeo_test::eventually;
using lumeo_test::SuperNodeDatagram;

// Peer ids here are exactly 16 characters long, the size the wire format carries.
const char kSn[] = "SN00000000000001";
const char kCallee[] = "CALLEE0000000001";
const char kCaller[] = "CALLER0000000002";
const uint8 kNated = 0x01;
const uint8 kNewUdt = 0x40;

// Guards the four vectors below. The callbacks append to them while the test body polls and clears
// them, so both sides have to take it, and no helper that locks may be called while holding it.
std::mutex g_lock;
std::vector<int32> g_connects;
std::vector<std::string> g_accepted;
std::vector<PTL_CONNECT_TYPE> g_accepted_types;
std::vector<std::string> g_rows;

int32 on_connect(int32 err, PTL_DEVICE *) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_connects.push_back(err);
  return 0;
}
int32 on_nothing(int32, PTL_DEVICE *, uint32) { return 0; }
int32 on_close(PTL_DEVICE *) { return 0; }
// The slots are told apart by position only: connect is first, receive is third and close is last.
// A connect result is the only event recorded by this table.
const PTL_DEVICE_CALLBACKS kTable = {on_connect, on_nothing, on_nothing, on_nothing, on_nothing, on_close};

// The command is copied with its length because it contains zero bytes. Both vectors grow under
// the same lock, so equal indexes belong to the same accepted command.
int32 recorder(PTL_DEVICE *device, const char *cmd, uint32 len) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_accepted.emplace_back(cmd, len);
  g_accepted_types.push_back(device->_connect_type);
  return 0;
}

// Holds the transport's own data row while marker_row sits in its place. It is set in start,
// before any data packet can be passed on.
PTL_UDP_HANDLER g_udt_data_row = nullptr;

// A bare data head from the test marks that what a socket sent before was handled; real data
// packets go on to the transport.
int32 marker_row(const void *cmd, char **buffer, uint32 len, uint32 ip, uint16 port) {
  // Five bytes are a head with nothing behind it, so a longer packet must be the transport's and
  // goes through unchanged, with its result returned.
  if (len > 5) return g_udt_data_row(cmd, buffer, len, ip, port);
  std::lock_guard<std::mutex> guard(g_lock);
  g_rows.push_back("data");
  return 0;
}

// Hands out a copy made under the lock, so callers can look at it without holding the lock
// themselves.
std::vector<int32> connects() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_connects;
}
size_t accepted_count() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_accepted.size();
}
size_t marker_count() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_rows.size();
}

// Puts a little-endian number together byte by byte, for example 39 30 00 00 becomes 0x3039, or
// 12345. Using at() makes a datagram that is too short throw instead of being read past its end.
uint32_t u32_at(const std::vector<uint8_t> &b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 3)) << 24;
}
uint16_t u16_at(const std::vector<uint8_t> &b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }

// The front part of a UDT syn as it follows the 5-byte head. answer is 0 in an opening syn and 1
// in the syn that replies to one; src and dst are virtual ports, not UDP ports.
struct Syn {
  uint32_t answer;
  uint16_t src;
  uint16_t dst;
  uint32_t hash;
  uint32_t seq;
};
Syn syn_of(const std::vector<uint8_t> &b) {
  return {u32_at(b, 5), u16_at(b, 9), u16_at(b, 11), u32_at(b, 13), u32_at(b, 17)};
}

// Ten hex digits make five bytes, which is exactly the size marker_row counts as a marker.
const std::string kMarker = "raw('3b00000012')";

class PtlWays : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sn_.ready());
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_connects.clear();
      g_accepted.clear();
      g_accepted_types.clear();
      g_rows.clear();
    }
    // The links are cleared first and then filled in by the transports and the connect code, and
    // the recorder is installed last. All of it has to be in place before start brings up the
    // layer.
    ptl_links_reset();
    udt_register_ptl_links();
    tcp_register_ptl_links();
    ptl_register_connect_links();
    ptl_regiest_p2p_accept_func(recorder);
    sd_set_net_type(NET_TYPE_WIFI);
    // An ASSERT inside one of these lambdas leaves only the lambda, not SetUp; the failure is
    // recorded all the same.
    loop_.run([] {
      ASSERT_EQ(0, settings_initialize());
      ASSERT_EQ(0, init_socket_proxy_module());
    });
  }
  void TearDown() override {
    // The layer has to be down before the socket proxy and the settings it runs on are taken away.
    // For a test that stopped it already this call does nothing.
    stop();
    loop_.run([] {
      uninit_socket_proxy_module();
      settings_uninitialize();
      sd_set_local_ip(0);
    });
    ptl_links_reset();
  }
  // Starts the layer with this own address, registered with the test super-node "sn".
  void start(const char *own_ip) {
    const uint16 dir = sn_.port("dir");
    loop_.run([&] {
      // The own address and all settings must be in place before init_ptl_modular. The UDP port is
      // set to 0, so the port really in use has to be asked for afterwards, and send depends on
      // that value.
      sd_set_local_ip(inet_addr(own_ip));
      settings_set_str_item("p2p_setting.net_server_addr", "127.0.0.1");
      settings_set_int_item("p2p_setting.net_server_port", dir);
      settings_set_int_item("ptl_setting.udp_port", 0);
      settings_set_int_item("ptl_setting.tcp_port", lumeo_test::pick_free_port());
      ASSERT_EQ(0, init_ptl_modular());
      // Marker datagrams reach the test after the transport's own rows.
      if (g_ptl_links._data != marker_row) g_udt_data_row = g_ptl_links._data;
      // The comparison just above matters when a test starts the layer twice. If marker_row were
      // saved as the transport's row, it would call itself without end on the first real data
      // packet.
      g_ptl_links._data = marker_row;
      udp_port_ = ptl_get_local_udp_port();
      tcp_port_ = ptl_get_local_tcp_port();
    });
    // Set before the waits, so that a wait that fails still leaves stop with the duty to take the
    // layer down.
    started_ = true;
    // Start-up order on the wire: the layer asks the directory for its super-node with command 1,
    // the answer names the socket "sn", and the layer then pings it with command 2. Once that ping
    // is seen, "sn" is the super-node whose requests the layer accepts.
    ASSERT_TRUE(sn_.wait_for("dir", 1));
    send("dir", "mysn_resp(1, 1, '" + std::string(kSn) + "', '127.0.0.1', " + std::to_string(sn_.port("sn")) + ")");
    ASSERT_TRUE(sn_.wait_for("sn", 2));
  }
  void stop() {
    // Tests may stop the layer themselves, and TearDown calls this again; the flag turns the
    // second call into nothing.
    if (!started_) return;
    started_ = false;
    loop_.run([&] {
      if (device_ != nullptr) {
        // A device whose close is still pending must not be destroyed here. In every other case it
        // belongs to the caller and is destroyed at once.
        if (ptl_close_device(device_) != PTL_CLOSE_PENDING) ptl_destroy_device(device_);
        device_ = nullptr;
      }
      uninit_ptl_modular();
    });
    // Sockets and devices finish closing on timers, so virtual time is moved on by 100 ms per
    // round until all three counts are 0. Without this wait, remains of one run could reach into
    // the next start.
    ASSERT_TRUE(eventually([&] {
      uint32 closing = 0;
      loop_.run([&] {
        closing = ptl_udp_closing_sockets() + ptl_listener_closing() + tcp_live_device_count();
        if (closing != 0) clock_.advance(100);
      });
      return closing == 0;
    }));
  }
  // The socket's name decides which sender the layer sees, and that is what the sender rules in
  // these tests turn on.
  void send(const std::string &socket, const std::string &expr) { sn_.send(socket, udp_port_, expr); }
  // Everything the socket sent before has been handled by the loop.
  void settle(const std::string &socket) {
    // The count is read before the marker goes out, so its arrival cannot be missed. The marker
    // follows the socket's earlier datagrams along the same path; once it is counted they have
    // been dealt with, and a check that nothing happened means something.
    const size_t before = marker_count();
    send(socket, kMarker);
    ASSERT_TRUE(eventually([&] { return marker_count() > before; }));
  }
  void advance(uint32 ms) {
    // Time moves on the loop itself, and the empty run after it waits for the loop to take one
    // more task before the test looks at results.
    loop_.run([&] { clock_.advance(ms); });
    loop_.run([] {});
  }
  // Starts ptl_connect towards the callee with this capability byte.
  int32 connect(uint8 capability, const char *callee = kCallee) {
    // Stays -1 if creating the device fails, because the ASSERT then leaves the lambda before
    // ptl_connect is called.
    int32 ret = -1;
    loop_.run([&] {
      ASSERT_EQ(0, ptl_create_device(&device_, nullptr, &kTable));
      ret = ptl_connect(device_, capability, nullptr, 0, callee, inet_addr("127.0.0.1"), 1, 1);
    });
    return ret;
  }
  // The directory is asked for the callee's super-node and names "far".
  void answer_lookup(int result = 1, const char *callee = kCallee) {
    // Waiting also takes the query, command 0, off the directory's socket. A test that has already
    // waited for it must use answer_lookup_again, or this would wait for a second query.
    ASSERT_TRUE(sn_.wait_for("dir", 0));
    answer_lookup_again(result, callee);
  }
  // The lookup's answer for a query already taken off the directory's socket.
  void answer_lookup_again(int result = 1, const char *callee = kCallee) {
    send("dir", "peersn_resp(" + std::to_string(result) + ", 'SN00000000000007', '127.0.0.2', " +
                    std::to_string(sn_.port("far")) + ", '" + callee + "')");
  }
  // The counts are read on the loop, where the entries change. For the broker counts FALSE means
  // broker2 and TRUE means UDP broker; for punch holes TRUE means the calling side and FALSE the
  // called side.
  uint32 count(uint32 (*fn)(BOOL), BOOL arg) {
    uint32 n = 0;
    loop_.run([&] { n = fn(arg); });
    return n;
  }
  // The one connect report, once it came.
  int32 one_connect() {
    // A missing report ends in -100, which no caller expects, and a second report that has arrived
    // by then fails the count. Tests that connect twice must clear g_connects in between.
    EXPECT_TRUE(eventually([] { return !connects().empty(); }));
    EXPECT_EQ(1u, connects().size());
    return connects().empty() ? -100 : connects()[0];
  }

  lumeo_test::TestSuperNode sn_;
  lumeo_test::VirtualClock clock_{5000000};
  // Declared after the super-node and the clock, so it is destroyed first, while both still exist.
  lumeo_test::LoopRunner loop_;
  uint16 udp_port_ = 0;
  uint16 tcp_port_ = 0;
  bool started_ = false;
  // Owned by the test once connect has created it. Whoever destroys it must set it to null, since
  // stop would otherwise close it again.
  PTL_DEVICE *device_ = nullptr;
};

// Lowest byte first, so 59 becomes 3b 00 00 00. The zero bytes count towards the string's size,
// which is why callers write with size() and not up to a terminator.
std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
  return s;
}

// A control command 132 as the answering peer sends it (the check value is not read).
std::string control_cmd(uint32_t seq) { return le32(59) + le32(13) + char(132) + le32(seq) + std::string(8, 'x'); }

TEST_F(PtlWays, TcpBrokerAsksTheCalleesSuperNodeAndTakesTheConnectionItsControlCommandBrings) {
  start("127.0.0.1");
  ASSERT_EQ(0, connect(kNated));
  answer_lookup();
  SuperNodeDatagram req;
  ASSERT_TRUE(sn_.wait_for("far", 130, &req));
  ASSERT_EQ(35u, req.bytes.size());
  // The broker2 request carries the request number at offset 5, then the address and TCP port to
  // call back at 9 and 13. This number is what ties the incoming connection to the waiting broker.
  const uint32_t seq = u32_at(req.bytes, 5);
  EXPECT_EQ(inet_addr("127.0.0.1"), u32_at(req.bytes, 9));
  EXPECT_EQ(tcp_port_, u16_at(req.bytes, 13));
  // The callee connects back with the request number and gets 133 (1).
  const int fd = lumeo_test::connect_loopback(tcp_port_);
  ASSERT_GE(fd, 0);
  // The command has 21 bytes: version, a length of 13, the id, the request number and 8 check
  // bytes. The length counts what follows it, 1 + 4 + 8.
  const std::string cmd = control_cmd(seq);
  ASSERT_EQ(ssize_t(cmd.size()), write(fd, cmd.data(), cmd.size()));
  EXPECT_EQ(le32(59) + le32(5) + char(133) + le32(1), lumeo_test::read_exactly(fd, 13));
  EXPECT_EQ(0, one_connect());
  EXPECT_EQ(0u, count(ptl_active_broker_count, FALSE));
  // A connection claimed by a waiting broker must end up with that pipe and never be offered to
  // the accept function.
  EXPECT_EQ(0u, accepted_count());
  // The connection is the pipe's device now.
  char got[5] = {};
  loop_.run([&] {
    EXPECT_EQ(PTL_DEVICE_TCP, device_->_type);
    EXPECT_EQ(11, device_->_connect_type);
  });
  ASSERT_EQ(5, write(fd, "hello", 5));
  std::atomic<int> received{0};
  // The callback table holds plain function pointers, so its lambda cannot capture the counter and
  // reaches it through this static pointer.
  static std::atomic<int> *s_received;
  s_received = &received;
  static const PTL_DEVICE_CALLBACKS table = {on_connect, on_nothing,
                                             [](int32 err, PTL_DEVICE *, uint32 n) -> int32 {
                                               if (err == 0) s_received->store(int(n));
                                               return 0;
                                             },
                                             on_nothing, on_nothing, on_close};
  loop_.run([&] {
    // The table is swapped on the loop, ahead of the receive, so the completion arrives at the
    // counting callback.
    device_->_table = &table;
    EXPECT_EQ(0, ptl_recv_cmd(device_, got, 5, sizeof(got)));
  });
  ASSERT_TRUE(eventually([&] { return received.load() == 5; }));
  EXPECT_EQ("hello", std::string(got, 5));
  close(fd);
}

TEST_F(PtlWays, AnUnansweredBrokerFailsAfterThreeSendsAndAFailedLookupAtOnce) {
  start("127.0.0.1");
  ASSERT_EQ(0, connect(kNated));
  answer_lookup();
  ASSERT_TRUE(sn_.wait_for("far", 130));
  // The first request and one per tick make three sends. The third tick sends nothing and reports
  // the failure instead.
  for (int tick = 1; tick <= 2; ++tick) {
    advance(PTL_BROKER_INTERVAL);
    ASSERT_TRUE(sn_.wait_for("far", 130));
  }
  EXPECT_TRUE(connects().empty());
  advance(PTL_BROKER_INTERVAL);
  EXPECT_EQ(PTL_CONNECT_FAILED, one_connect());
  EXPECT_EQ(0u, count(ptl_active_broker_count, FALSE));
  loop_.run([&] {
    ptl_destroy_device(device_);
    device_ = nullptr;
  });
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_connects.clear();
  }
  // A directory that knows no super-node for another callee.
  ASSERT_EQ(0, connect(kNated | kNewUdt, kCaller));
  // Result 0 means no super-node is known for this callee, so the connect fails without a request
  // going out and without any time passing.
  answer_lookup(0, kCaller);
  EXPECT_EQ(PTL_CONNECT_FAILED, one_connect());
  EXPECT_EQ(0u, count(ptl_active_broker_count, TRUE));
}

TEST_F(PtlWays, AWithdrawnBrokerIsDroppedAtItsNextEventWithoutAReport) {
  start("127.0.0.1");
  ASSERT_EQ(0, connect(kNated));
  answer_lookup();
  ASSERT_TRUE(sn_.wait_for("far", 130));
  loop_.run([&] {
    EXPECT_EQ(0, ptl_close_device(device_));
    // Closing the device does not remove the broker's entry. It stays until its next timer, which
    // finds the pipe gone, sends no further request and drops the entry silently.
    EXPECT_EQ(1u, ptl_active_broker_count(FALSE));
  });
  advance(PTL_BROKER_INTERVAL);
  EXPECT_EQ(0u, count(ptl_active_broker_count, FALSE));
  EXPECT_TRUE(connects().empty());
  EXPECT_TRUE(sn_.received("far").empty());
}

TEST_F(PtlWays, UdpBrokerTakesTheSynThatCarriesItsRequestNumber) {
  start("127.0.0.1");
  ASSERT_EQ(0, connect(kNated | kNewUdt));
  answer_lookup();
  SuperNodeDatagram req;
  ASSERT_TRUE(sn_.wait_for("far", 134, &req));
  ASSERT_EQ(55u, req.bytes.size());
  const uint32_t seq = u32_at(req.bytes, 5);
  EXPECT_EQ(udp_port_, u16_at(req.bytes, 13));
  // The callee's UDT opens towards the requester with the request number as remote port.
  const std::string h = std::to_string(4242);
  send("stray", "udt_syn(0, 777, " + std::to_string(seq) + ", " + h + ", 1000, 0, 327680)");
  SuperNodeDatagram answer;
  ASSERT_TRUE(sn_.wait_for("stray", 6, &answer));
  const Syn s = syn_of(answer.bytes);
  EXPECT_EQ(1u, s.answer);
  // The answer comes from the virtual port that equals the request number. Ports have 16 bits, so
  // this holds only when the request number fits into them.
  EXPECT_EQ(seq, s.src);
  EXPECT_EQ(777u, s.dst);
  // Third step of the opening: the peer's sequence moves from 1000 to 1001, and it acknowledges
  // the number after that of the answering syn. Only then is the connect reported.
  send("stray", "udt_ack(777, " + std::to_string(seq) + ", " + h + ", 327680, 1001, " + std::to_string(s.seq + 1) +
                  ", 1000, 1)");
  EXPECT_EQ(0, one_connect());
  EXPECT_EQ(0u, count(ptl_active_broker_count, TRUE));
  loop_.run([&] {
    EXPECT_EQ(PTL_DEVICE_UDT, device_->_type);
    EXPECT_EQ(9, device_->_connect_type);
  });
}

// The caller behind NAT asks for the callee; the answer names the callee's ports.
class PtlPunch : public PtlWays {
 protected:
  // Brings way 7 to the point where the callee's super-node has been asked, and returns the
  // virtual port of the caller, which the later answers must name. It lies at offset 45, behind
  // the head and two peer ids (5 + 20 + 20). A function that returns a value cannot use ASSERT, so
  // a short datagram gives 0.
  uint16_t ask(uint8 capability = kNated | kNewUdt) {
    start("10.1.0.5");
    EXPECT_EQ(0, connect(capability));
    answer_lookup();
    SuperNodeDatagram call;
    EXPECT_TRUE(sn_.wait_for("far", 3, &call));
    EXPECT_EQ(61u, call.bytes.size());
    return call.bytes.size() >= 47 ? u16_at(call.bytes, 45) : 0;
  }
  // The parameters are the caller's virtual port and the callee's three candidate UDP ports. On
  // the wire the virtual port stands between the first and the second candidate.
  std::string online(uint16_t vport, uint16_t p1, uint16_t p2, uint16_t p3) {
    return "icallsomeone_resp('" + std::string(kCallee) + "', '" + kCallee + "', 1, '127.0.0.1', " +
           std::to_string(p1) + ", " + std::to_string(vport) + ", " + std::to_string(p2) + ", " + std::to_string(p3) +
           ")";
  }
  // A syn names its peer by hash only, so the test has the layer compute the hash the callee would
  // send.
  uint32_t callee_hash() {
    uint32 h = 0;
    loop_.run([&] { h = udt_hash_peerid(kCallee); });
    return h;
  }
};

TEST_F(PtlPunch, TheCalleeOnlineGetsSynsAtItsPortsAndItsAnsweringSynOpensTheConnection) {
  const uint16_t vport = ask();
  const uint16_t far = sn_.port("stray");
  // Equal candidate ports: one syn per tick.
  send("far", online(vport, far, far, 0));
  SuperNodeDatagram first;
  ASSERT_TRUE(sn_.wait_for("stray", 6, &first));
  const Syn s = syn_of(first.bytes);
  EXPECT_EQ(0u, s.answer);
  EXPECT_EQ(vport, s.src);
  EXPECT_EQ(0u, s.dst);
  advance(PTL_PUNCH_SYN_INTERVAL);
  ASSERT_TRUE(sn_.wait_for("stray", 6));
  settle("stray");
  EXPECT_TRUE(sn_.received("stray").empty());
  // The callee's accept side answers from local port 0.
  send("stray", "udt_syn(1, 0, " + std::to_string(vport) + ", " + std::to_string(callee_hash()) + ", 5000, " +
                  std::to_string(s.seq + 1) + ", 327680)");
  EXPECT_EQ(0, one_connect());
  EXPECT_EQ(0u, count(ptl_punch_hole_count, TRUE));
  loop_.run([&] { EXPECT_EQ(7, device_->_connect_type); });
}

TEST_F(PtlPunch, APunchHoleFromTheCalleeStartsTheOpenTowardsWhereItCameFrom) {
  const uint16_t vport = ask();
  // Here the super-node never answers. The punch hole alone, aimed at the caller's virtual port,
  // is enough to start the open, and the syn goes to the socket it came from.
  send("stray", "punch_hole('" + std::string(kCallee) + "', 0, " + std::to_string(vport) + ")");
  SuperNodeDatagram syn;
  ASSERT_TRUE(sn_.wait_for("stray", 6, &syn));
  EXPECT_EQ(vport, syn_of(syn.bytes).src);
  EXPECT_EQ(0u, count(ptl_punch_hole_count, TRUE));
}

TEST_F(PtlPunch, AnswersFromAnyoneButTheAskedSuperNodeAreIgnored) {
  const uint16_t vport = ask();
  const uint16_t far = sn_.port("stray");
  // Both kinds of answer are tried from the wrong sender, since each would show in its own way:
  // the online one by syns at "stray", the offline one by a failed connect.
  send("dir", online(vport, far, 0, 0));
  send("dir", "icallsomeone_resp('" + std::string(kCallee) + "', '" + kCallee + "', 0, '0.0.0.0', 0, 0, 0, 0)");
  settle("dir");
  EXPECT_TRUE(connects().empty());
  EXPECT_EQ(1u, count(ptl_punch_hole_count, TRUE));
  EXPECT_TRUE(sn_.received("stray").empty());
  // The asked super-node's offline answer fails it.
  send("far", "icallsomeone_resp('" + std::string(kCallee) + "', '" + kCallee + "', 0, '0.0.0.0', 0, 0, 0, 0)");
  EXPECT_EQ(PTL_CONNECT_FAILED, one_connect());
  EXPECT_EQ(0u, count(ptl_punch_hole_count, TRUE));
}

TEST_F(PtlPunch, UnansweredIcallsomeoneFailsAfterThreeSendsAndUnansweredSynsAfterTen) {
  ask();
  for (int tick = 1; tick <= 2; ++tick) {
    advance(PTL_ICALLSOMEONE_INTERVAL);
    ASSERT_TRUE(sn_.wait_for("far", 3));
  }
  advance(PTL_ICALLSOMEONE_INTERVAL);
  EXPECT_EQ(PTL_CONNECT_FAILED, one_connect());
  // The second half needs a fresh layer and a fresh device, so everything is taken down before ask
  // starts it again.
  stop();
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_connects.clear();
  }
  const uint16_t vport = ask();
  send("far", online(vport, sn_.port("stray"), 0, 0));
  ASSERT_TRUE(sn_.wait_for("stray", 6));
  // One syn at once and nine from the ticks make ten. The tenth tick finds the limit reached and
  // reports the failure, with no report allowed before it.
  for (int tick = 1; tick <= 9; ++tick) {
    advance(PTL_PUNCH_SYN_INTERVAL);
    ASSERT_TRUE(sn_.wait_for("stray", 6));
  }
  EXPECT_TRUE(connects().empty());
  advance(PTL_PUNCH_SYN_INTERVAL);
  EXPECT_EQ(PTL_CONNECT_FAILED, one_connect());
  EXPECT_EQ(0u, count(ptl_punch_hole_count, TRUE));
}

TEST_F(PtlWays, SomeonecallyouFromTheOwnSuperNodeSendsPunchHolesTenTimes) {
  start("10.1.0.5");
  const std::string far = std::to_string(sn_.port("stray"));
  // From another sender nothing happens.
  send("far", "someonecallyou('" + std::string(kCaller) + "', '127.0.0.1', " + far + ", 99, " + far + ", 0)");
  settle("far");
  EXPECT_EQ(0u, count(ptl_punch_hole_count, FALSE));
  send("sn", "someonecallyou('" + std::string(kCaller) + "', '127.0.0.1', " + far + ", 99, " + far + ", 0)");
  SuperNodeDatagram punch;
  ASSERT_TRUE(sn_.wait_for("stray", 5, &punch));
  EXPECT_EQ(29u, punch.bytes.size());
  // The destination port is at offset 27, behind the head, the peer id and the source port (5 + 20
  // + 2). It must be the virtual port from the notice.
  EXPECT_EQ(99u, u16_at(punch.bytes, 27));
  // A repeated notice makes no second entry.
  send("sn", "someonecallyou('" + std::string(kCaller) + "', '127.0.0.1', " + far + ", 99, " + far + ", 0)");
  settle("sn");
  EXPECT_EQ(1u, count(ptl_punch_hole_count, FALSE));
  // The first punch hole went out with the notice, so nine ticks complete the ten. The tenth tick
  // removes the entry, and the settle after it shows that no eleventh was sent.
  for (int tick = 1; tick <= 9; ++tick) {
    advance(PTL_PASSIVE_PUNCH_INTERVAL);
    ASSERT_TRUE(sn_.wait_for("stray", 5));
  }
  advance(PTL_PASSIVE_PUNCH_INTERVAL);
  EXPECT_EQ(0u, count(ptl_punch_hole_count, FALSE));
  settle("stray");
  EXPECT_TRUE(sn_.received("stray").empty());
}

TEST_F(PtlWays, Broker2FromTheOwnSuperNodeConnectsBackOnceAndHandsTheConnectionOn) {
  start("10.1.0.5");
  uint16 port = 0;
  const int listener = lumeo_test::listen_loopback(4, &port);
  ASSERT_GE(listener, 0);
  const std::string fwd = "broker2_forward(4711, '127.0.0.1', " + std::to_string(port) + ")";
  // A host that is not the super-node reaches nothing.
  send("far", fwd);
  settle("far");
  pollfd p = {listener, POLLIN, 0};
  // A timeout of 0 is enough because settle has already made sure that the request was handled; a
  // connection would have to be on its way by now.
  EXPECT_EQ(0, poll(&p, 1, 0));
  // Repeated while the first runs: one entry, one connection.
  send("sn", fwd);
  send("sn", fwd);
  settle("sn");
  // The entry is still waiting for the requester's answer 133, so both requests meet while it
  // exists and the second must not add another.
  EXPECT_EQ(1u, count(ptl_passive_broker_count, FALSE));
  const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(conn, 0);
  // Only the first 13 bytes, up to the request number, are compared. The last 8 are the check
  // value, which control_cmd merely fills with letters.
  EXPECT_EQ(control_cmd(4711).substr(0, 13), lumeo_test::read_exactly(conn, 21).substr(0, 13));
  const std::string yes = le32(59) + le32(5) + char(133) + le32(1);
  ASSERT_EQ(13, write(conn, yes.data(), yes.size()));
  // The requester's first command reaches the accept function.
  const std::string hello = le32(62) + le32(4) + char(100) + "abc";
  ASSERT_EQ(ssize_t(hello.size()), write(conn, hello.data(), hello.size()));
  ASSERT_TRUE(eventually([] { return accepted_count() == 1; }));
  EXPECT_EQ(0u, count(ptl_passive_broker_count, FALSE));
  close(conn);
  close(listener);
}

TEST_F(PtlWays, UdpBrokerFromTheOwnSuperNodeOpensUdtTowardsTheRequester) {
  start("10.1.0.5");
  const std::string fwd = "udp_broker_forward(321, '127.0.0.1', " + std::to_string(sn_.port("stray")) + ", '" +
                          kCaller + "')";
  send("far", fwd);
  settle("far");
  EXPECT_EQ(0u, count(ptl_passive_broker_count, TRUE));
  send("sn", fwd);
  send("sn", fwd);
  SuperNodeDatagram syn;
  ASSERT_TRUE(sn_.wait_for("stray", 6, &syn));
  const Syn s = syn_of(syn.bytes);
  EXPECT_EQ(0u, s.answer);
  // The callee's syn is aimed at the request number as virtual port, which is how the requester
  // recognises it.
  EXPECT_EQ(321u, s.dst);
  // Makes sure that the repeated request has been handled too; only then do the single broker and
  // the single accept entry prove that it was ignored.
  settle("sn");
  EXPECT_EQ(1u, count(ptl_passive_broker_count, TRUE));
  uint32 entries = 0;
  loop_.run([&] { entries = ptl_accept_entry_count(); });
  EXPECT_EQ(1u, entries);
}

}  // namespace

namespace {

// The pipe gives up at each stage of each way: the way's entry goes at its next event (or at the
// stop), no report reaches the closed device, and nothing is left behind.
TEST_F(PtlPunch, ClosesAtEveryStageOfEveryWayLeaveNothing) {
  struct Case {
    const char *name;
    const char *own_ip;
    uint8 capability;
    uint8 request;  // the command the callee's super-node gets
    int stage;      // 0 lookup out, 1 request out, 2 syns out
  } cases[] = {
      {"way 11, lookup out", "127.0.0.1", kNated, 130, 0},
      {"way 11, broker2 out", "127.0.0.1", kNated, 130, 1},
      {"way 9, lookup out", "127.0.0.1", kNated | kNewUdt, 134, 0},
      {"way 9, udp broker out", "127.0.0.1", kNated | kNewUdt, 134, 1},
      {"way 7, lookup out", "10.1.0.5", kNated | kNewUdt, 3, 0},
      {"way 7, icallsomeone out", "10.1.0.5", kNated | kNewUdt, 3, 1},
      {"way 7, syns out", "10.1.0.5", kNated | kNewUdt, 3, 2},
  };
  // Each case runs a whole start and stop on the same super-node sockets, so everything a case
  // leaves behind has to be cleared before the next one.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_connects.clear();
    }
    start(c.own_ip);
    ASSERT_EQ(0, connect(c.capability));
    // The query is taken off the socket but not answered yet, which is the state stage 0 wants.
    // Later stages go on from here with answer_lookup_again, as there is no second query to wait
    // for.
    ASSERT_TRUE(sn_.wait_for("dir", 0));
    SuperNodeDatagram req;
    if (c.stage >= 1) {
      answer_lookup_again();
      ASSERT_TRUE(sn_.wait_for("far", c.request, &req));
    }
    if (c.stage == 2) {
      // The caller's virtual port is read from the request just caught, so the answer matches the
      // open entry and the syns start.
      send("far", online(u16_at(req.bytes, 45), sn_.port("stray"), 0, 0));
      ASSERT_TRUE(sn_.wait_for("stray", 6));
    }
    loop_.run([&] {
      if (ptl_close_device(device_) != PTL_CLOSE_PENDING) ptl_destroy_device(device_);
      // Nulled so that stop leaves the closed device alone, whether it was destroyed here or its
      // close is still pending.
      device_ = nullptr;
    });
    // The next event finds the device gone.
    if (c.stage == 0) answer_lookup_again();
    advance(PTL_ICALLSOMEONE_INTERVAL);
    settle("sn");
    EXPECT_EQ(0u, count(ptl_active_broker_count, FALSE) + count(ptl_active_broker_count, TRUE) +
                      count(ptl_punch_hole_count, TRUE));
    EXPECT_TRUE(connects().empty());
    stop();
    // Datagrams left on these sockets would satisfy a wait in the next case, so they are taken off
    // and thrown away.
    sn_.received("far");
    sn_.received("stray");
    sn_.received("dir");
    sn_.received("sn");
  }
}

}  // namespace

namespace {

std::string hex_of(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes are read as unsigned, since a negative char would give a negative index into digits.
  // The byte 132, for example, becomes "84".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A peer opens UDT towards the phone: on a public address it is accepted as type 4; behind NAT,
// answering the phone's punch holes, as type 6 with the punch-hole entry gone. The first command
// arrives over the new connection and reaches the accept function.
TEST_F(PtlWays, AnOpeningSynBecomesAnAcceptEntryWhoseFirstCommandReachesTheAcceptFunction) {
  struct Case {
    const char *name;
    const char *own_ip;
    bool punched;
    PTL_CONNECT_TYPE type;
  } cases[] = {
      {"public", "127.0.0.1", false, PTL_CONNECT_ACCEPTED_UDT},
      {"private, after someonecallyou", "10.1.0.5", true, PTL_CONNECT_ACCEPTED_PUNCHED_UDT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_accepted.clear();
      g_accepted_types.clear();
    }
    start(c.own_ip);
    uint32 h = 0;
    loop_.run([&] { h = udt_hash_peerid(kCaller); });
    const std::string hs = std::to_string(h);
    const std::string stray = std::to_string(sn_.port("stray"));
    if (c.punched) {
      // The notice announces virtual port 99, the same port the syn below comes from, and gives
      // only one usable UDP port.
      send("sn", "someonecallyou('" + std::string(kCaller) + "', '127.0.0.1', " + stray + ", 99, 0, 0)");
      ASSERT_TRUE(sn_.wait_for("stray", 5));
      EXPECT_EQ(1u, count(ptl_punch_hole_count, FALSE));
    }
    // An opening syn goes to virtual port 0, the accept side's port, and carries the caller's hash
    // in place of its id.
    send("stray", "udt_syn(0, 99, 0, " + hs + ", 1000, 0, 327680)");
    SuperNodeDatagram answer;
    ASSERT_TRUE(sn_.wait_for("stray", 6, &answer));
    const Syn s = syn_of(answer.bytes);
    EXPECT_EQ(1u, s.answer);
    EXPECT_EQ(99u, s.dst);
    // In the private case the entry for the passive punch holes must be gone as soon as the syn is
    // answered, before the ack has even been sent.
    EXPECT_EQ(0u, count(ptl_punch_hole_count, FALSE));
    const std::string ack = std::to_string(s.seq + 1);
    send("stray", "udt_ack(99, 0, " + hs + ", 327680, 1001, " + ack + ", 1000, 1)");
    const std::string cmd = le32(62) + le32(12) + char(100) + "handshake!!";
    // The data starts at sequence 1001, one after the syn, and acknowledges the same number as the
    // ack before it. The command is passed as hex because it contains zero bytes.
    send("stray", "udt_data(99, 0, " + hs + ", 1001, " + ack + ", 327680, 1, '" + hex_of(cmd) + "')");
    ASSERT_TRUE(eventually([] { return accepted_count() == 1; }));
    {
      std::lock_guard<std::mutex> guard(g_lock);
      EXPECT_EQ(cmd, g_accepted[0]);
      EXPECT_EQ(c.type, g_accepted_types[0]);
    }
    // Starts at 1 so that the check can pass only if the loop really wrote the count. Once the
    // first command is handed over, the accept entry must no longer exist.
    uint32 entries = 1;
    loop_.run([&] { entries = ptl_accept_entry_count(); });
    EXPECT_EQ(0u, entries);
    stop();
    for (const char *socket : {"far", "stray", "dir", "sn"}) sn_.received(socket);
  }
}

}  // namespace
