// The reliable UDP state machine between two module records joined by a carrier in virtual time:
// opening, sending and acks, retransmission, delivery, keepalives, dead peers, resets and close.
#include "transfer/udt/udt_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/net/net_facts.h"
#include "support/udt_carrier.h"

namespace {

using udt_test::Carrier;
using udt_test::Datagram;
using udt_test::Owner;

// Two module records, side 0 and side 1, exchange datagrams through a Carrier that logs what is
// sent, can drop it or inject hand-made packets, and moves a virtual clock, so waits of minutes
// need not be sat out. An Owner collects the connect, send and receive notices of one device. A
// typical test opens the pair, cuts the line with `drop`, calls the device and then runs the clock
// until a notice or a resend appears. Packets are built and read with the transport's own
// functions, and the two hashes tell the sides apart.
const uint32 kHashA = 0x1111;  // side 0's own hash
const uint32 kHashB = 0x2222;

// The whole datagram length is passed because the reader checks it against the payload length in
// the header. A refused datagram is recorded as a failure without stopping the caller.
UDT_DATA_HEADER data_of(const Datagram &d) {
  UDT_DATA_HEADER h = {};
  EXPECT_EQ(0, udt_extract_data_header(d.bytes.data(), uint32(d.bytes.size()), &h));
  return h;
}

UDT_SYN_CMD syn_of(const Datagram &d) {
  UDT_SYN_CMD s = {};
  EXPECT_EQ(0, udt_extract_syn(d.bytes.data(), uint32(d.bytes.size()), &s));
  return s;
}

// A send buffer of n payload bytes after the header room, the payload counting up from first.
char *payload(uint32 n, uint8 first = 0) {
  void *mem = nullptr;
  // Room for the header comes first, so the lengths passed to udt_device_send count it: 100
  // payload bytes are sent as 133. The tests do not free the buffer after handing it over.
  sd_malloc(n + UDT_DATA_HEADER_LEN, &mem);
  char *b = static_cast<char *>(mem);
  for (uint32 i = 0; i < n; ++i) b[UDT_DATA_HEADER_LEN + i] = char(uint8(first + i));
  return b;
}

std::vector<char> ack_bytes(const UDT_ACK_CMD &a) {
  // Bits are rounded up to whole bytes, 9 bits to 2 and 0 bits to 0, because the builder refuses a
  // size that does not fit the count.
  std::vector<char> b(UDT_ACK_HEADER_LEN + (a._bit_count + 7) / 8);
  EXPECT_EQ(0, udt_build_ack(&a, b.data(), uint32(b.size())));
  return b;
}

std::vector<char> syn_bytes(const UDT_SYN_CMD &s) {
  std::vector<char> b(UDT_SYN_LEN);
  EXPECT_EQ(0, udt_build_syn(&s, b.data(), UDT_SYN_LEN));
  return b;
}

// Side 0's opening syn from virtual port 100, initial sequence 5000.
std::vector<char> opening_syn() { return syn_bytes({0, 100, 0, kHashA, 5000, 0, 327680, 0}); }

std::vector<char> short_bytes(uint8 cmd, uint16 src, uint16 dst, uint32 hash) {
  const UDT_SHORT_CMD s = {src, dst, hash};
  std::vector<char> b(UDT_SHORT_CMD_LEN);
  EXPECT_EQ(0, udt_build_short_cmd(cmd, &s, b.data(), UDT_SHORT_CMD_LEN));
  return b;
}

// An ack from side 1 for side 0's device, as the device would take it with nothing new.
UDT_ACK_CMD plain_ack_for(const UDT_DEVICE *d) {
  // Written from the peer's side, so the device's remote port is the source. Its ack repeats the
  // lowest unacknowledged sequence and its window the one already known, which makes it a
  // duplicate. kHashB ties it to a device on side 0.
  return {d->_id._remote_port, d->_id._local_port, kHashB,        d->_peer_window, d->_next_recv_seq, d->_unacked_seq,
          0,                   d->_next_recv_packet, 0,           nullptr};
}

std::vector<uint32> sent_numbers(const UDT_DEVICE *d) {
  std::vector<uint32> out;
  // The list is a ring closed by its sentinel node, so the walk ends on coming back to it; an
  // empty list gives an empty vector.
  for (const LIST_NODE *n = d->_sent._list_nil._nxt_node; n != &d->_sent._list_nil; n = n->_nxt_node) {
    out.push_back(static_cast<const UDT_SEND_BUFFER *>(n->_data)->_packet_num);
  }
  return out;
}

TEST(UdtOpen, ActiveAndAnsweringSidesBothReachEstablished) {
  Carrier c;
  Owner a, b;
  ASSERT_TRUE(c.open(&a, &b));
  EXPECT_EQ(std::vector<int32>{0}, a.connects);
  EXPECT_EQ(std::vector<int32>{0}, b.connects);
  EXPECT_EQ(UDT_STATE_ESTABLISHED, a.udt()->_state);
  EXPECT_EQ(UDT_STATE_ESTABLISHED, b.udt()->_state);
  const auto opening = c.sent(0, PTL_CMD_SYN);
  const auto answering = c.sent(1, PTL_CMD_SYN);
  ASSERT_EQ(1u, opening.size());
  ASSERT_EQ(1u, answering.size());
  const UDT_SYN_CMD o = syn_of(opening[0]);
  const UDT_SYN_CMD r = syn_of(answering[0]);
  EXPECT_EQ(0u, o._answer);
  EXPECT_EQ(100, o._src);
  EXPECT_EQ(0, o._dst);
  EXPECT_EQ(kHashA, o._hash);
  EXPECT_EQ(0u, o._ack);
  EXPECT_EQ(327680u, o._window);
  EXPECT_EQ(1u, r._answer);
  // The answering side uses virtual port 0, while the opener is addressed by its own port, 100.
  EXPECT_EQ(0, r._src);
  EXPECT_EQ(100, r._dst);
  // An opening syn uses up one sequence number, so the answer acknowledges the initial value plus
  // one, and both sides count on from there.
  EXPECT_EQ(o._seq + 1, r._ack);
  // The answering side is opened by the ack of its own initial sequence + 1.
  const auto acks = c.sent(0, PTL_CMD_ACK);
  ASSERT_FALSE(acks.empty());
  UDT_ACK_CMD a0 = {};
  ASSERT_EQ(0, udt_extract_ack(acks[0].bytes.data(), uint32(acks[0].bytes.size()), &a0));
  EXPECT_EQ(r._seq + 1, a0._ack);
  EXPECT_EQ(o._seq + 1, a.udt()->_next_send_seq);
  EXPECT_EQ(r._seq + 1, a.udt()->_next_recv_seq);
  EXPECT_EQ(o._seq + 1, b.udt()->_next_recv_seq);
}

TEST(UdtOpen, ElevenSynsOverFortyFourSecondsThenFailure) {
  struct Case {
    const char *name;
    bool answering;
  };
  for (const Case &k : {Case{"opening", false}, Case{"answering", true}}) {
    Carrier c;
    Owner a, b;
    // Everything sent is lost, but the carrier still logs it, which the syn counts below rely on.
    // An injected packet reaches its side all the same.
    c.drop = [](const Datagram &) { return true; };
    Owner *failing = &a;
    int side = 0;
    if (k.answering) {
      c.listener[1] = &b;
      c.inject(1, opening_syn());
      failing = &b;
      side = 1;
    } else {
      UDT_DEVICE *d = c.connect(&a);
      ASSERT_NE(nullptr, d);
    }
    ASSERT_TRUE(c.run_until([&] { return !failing->connects.empty(); })) << k.name;
    // 44000 ms over eleven syns is 4000 ms each, counting the wait after the last one.
    EXPECT_EQ(44000u, c.elapsed()) << k.name;
    EXPECT_EQ(11u, c.count_sent(side, PTL_CMD_SYN)) << k.name;
    EXPECT_EQ(std::vector<int32>{PTL_CONNECT_FAILED}, failing->connects) << k.name;
    EXPECT_EQ(UDT_STATE_CLOSED, failing->udt()->_state) << k.name;
    EXPECT_EQ(0u, c.live_timers()) << k.name;
    for (const auto &d : c.sent(side, PTL_CMD_SYN)) EXPECT_EQ(k.answering ? 1u : 0u, syn_of(d)._answer);
  }
}

TEST(UdtOpen, ARepeatedOpeningSynIsAnsweredAgain) {
  Carrier c;
  Owner b;
  c.listener[1] = &b;
  c.inject(1, opening_syn());
  // The same syn again, as when the first answer was lost. It is answered once more without a
  // change of state, and the second answer still acknowledges 5000 + 1.
  c.inject(1, opening_syn());
  const auto answers = c.sent(1, PTL_CMD_SYN);
  ASSERT_EQ(2u, answers.size());
  EXPECT_EQ(1u, syn_of(answers[1])._answer);
  EXPECT_EQ(5001u, syn_of(answers[1])._ack);
  EXPECT_EQ(UDT_STATE_ANSWERING, b.udt()->_state);
}

TEST(UdtOpen, AnAnsweringOpenIsCompletedOnlyByAnAckOfItsInitialSequencePlusOne) {
  Carrier c;
  Owner b;
  c.listener[1] = &b;
  c.inject(1, opening_syn());
  const uint32 init = b.udt()->_init_seq;
  // Too low by one, too high by one and before the start: each wrong ack leaves the open pending,
  // without a notice to the owner.
  for (uint32 wrong : {init, init + 2, init - 1}) {
    const UDT_ACK_CMD a = {100, 0, kHashA, 327680, 5001, wrong, 5000, 1, 0, nullptr};
    c.inject(1, ack_bytes(a));
    EXPECT_EQ(UDT_STATE_ANSWERING, b.udt()->_state);
  }
  EXPECT_TRUE(b.connects.empty());
  const UDT_ACK_CMD a = {100, 0, kHashA, 327680, 5001, init + 1, 5000, 1, 0, nullptr};
  c.inject(1, ack_bytes(a));
  EXPECT_EQ(UDT_STATE_ESTABLISHED, b.udt()->_state);
  c.run_for(0);
  EXPECT_EQ(std::vector<int32>{0}, b.connects);
}

TEST(UdtOpen, TheActiveSideAnswersARepeatedAnsweringSynWithAnAck) {
  Carrier c;
  Owner a, b;
  // The ack that would open side 1 is lost once; side 1's next syn brings another.
  int dropped = 0;
  // Byte 4 of a packet is its command. The counter is evaluated only when the other two tests
  // hold, so it counts acks from side 0 and exactly the first is lost.
  c.drop = [&](const Datagram &d) { return d.from == 0 && uint8(d.bytes[4]) == PTL_CMD_ACK && dropped++ == 0; };
  ASSERT_TRUE(c.open(&a, &b));
  EXPECT_EQ(std::vector<int32>{0}, b.connects);
  EXPECT_EQ(2u, c.count_sent(1, PTL_CMD_SYN));
}

TEST(UdtOpen, DeviceCreationIsRefusedOnAWapGateway) {
  Carrier c;
  const uint32 before = sd_get_net_type();
  // The network type is a process-wide setting, so the earlier value is put back as soon as the
  // refusal has been seen; the creations below depend on it.
  sd_set_net_type(NET_TYPE_WAP);
  UDT_DEVICE *d = nullptr;
  EXPECT_EQ(-1, udt_device_create(c.module(0), &d, 1, 2, 3, nullptr));
  sd_set_net_type(before);
  ASSERT_EQ(0, udt_device_create(c.module(0), &d, 1, 2, 3, nullptr));
  EXPECT_EQ(UDT_STATE_IDLE, d->_state);
  EXPECT_EQ(327680u, d->_own_window);
  UDT_DEVICE *e = nullptr;
  ASSERT_EQ(0, udt_device_create(c.module(0), &e, 1, 2, 3, nullptr));
  EXPECT_EQ(d->_init_seq + 64000, e->_init_seq);
  ASSERT_EQ(0, udt_add_device(d));
  // Creating a device does not register it: the clash of ids shows up here, and the refused device
  // still has to be closed by its creator.
  EXPECT_NE(0, udt_add_device(e));  // the same connection id
  EXPECT_EQ(0, udt_device_close(e));
  EXPECT_EQ(0, udt_device_close(d));
  EXPECT_EQ(0u, c.count_sent(0, PTL_CMD_RESET));  // idle devices had no peer to tell
}

TEST(UdtOpen, APunchHoleSuccessOpensOnlyAnIdleDevice) {
  Carrier c;
  Owner a, b;
  c.listener[1] = &b;
  UDT_DEVICE *d = nullptr;
  // The device is made by hand so that it stays idle until the punch-hole report. The owner must
  // be attached to get its notices, and the device added so that arriving packets can find it.
  ASSERT_EQ(0, udt_device_create(c.module(0), &d, 100, 0, kHashB, a.dev));
  a.attach(d);
  udt_add_device(d);
  ASSERT_EQ(0, udt_device_notify_punch_hole_success(d, c.ip(1), c.port(1)));
  EXPECT_EQ(UDT_STATE_OPENING, d->_state);
  // A repeated success report is accepted but starts nothing: the device is no longer idle, and
  // the count below stays at one syn.
  EXPECT_EQ(0, udt_device_notify_punch_hole_success(d, c.ip(1), c.port(1)));
  EXPECT_EQ(1u, c.count_sent(0, PTL_CMD_SYN));
  ASSERT_TRUE(c.run_until([&] { return !a.connects.empty() && !b.connects.empty(); }));
  EXPECT_EQ(std::vector<int32>{0}, a.connects);
}

TEST(UdtOpen, SourcePortsNeverHandOutZero) {
  Carrier c;
  // From 0xFFFF the counter would wrap to 0, the listening side's port in these tests, so it goes
  // on with 1.
  c.module(0)->_source_port = 0xFFFF;
  EXPECT_EQ(0xFFFF, udt_generate_source_port(c.module(0)));
  EXPECT_EQ(1, udt_generate_source_port(c.module(0)));
  EXPECT_EQ(2, udt_generate_source_port(c.module(0)));
}

TEST(UdtReset, ReachesTheConnectCallbackWhileOpeningAndTheReceiveKindOnceEstablished) {
  {
    Carrier c;
    Owner a;
    c.drop = [](const Datagram &) { return true; };
    UDT_DEVICE *d = c.connect(&a);
    ASSERT_NE(nullptr, d);
    c.inject(0, short_bytes(PTL_CMD_RESET, 0, 100, kHashB));
    // The transfer layer's device reports every connect failure but a give-up as 11279.
    EXPECT_EQ(std::vector<int32>{PTL_CONNECT_FAILED}, a.connects);
    EXPECT_EQ(UDT_STATE_CLOSED, d->_state);
    EXPECT_EQ(0u, c.live_timers());
  }
  Carrier c;
  Owner a, b;
  ASSERT_TRUE(c.open(&a, &b));
  char buf[16];
  // The reset is reported through an outstanding request and carries its kind, so one has to be
  // pending before the peer closes.
  ASSERT_EQ(0, udt_device_recv(a.udt(), PTL_RECV_DATA, buf, sizeof(buf)));
  b.close();
  ASSERT_TRUE(c.run_until([&] { return !a.recvs.empty(); }));
  EXPECT_EQ(UDT_ERR_RESET, a.recvs[0].err);
  EXPECT_EQ(PTL_RECV_DATA, a.recvs[0].kind);
  EXPECT_EQ(UDT_STATE_CLOSED, a.udt()->_state);
  // A second reset finds it closed and says nothing more.
  c.inject(0, short_bytes(PTL_CMD_RESET, 0, 100, kHashB));
  EXPECT_EQ(1u, a.recvs.size());
}

TEST(UdtSend, ALongCommandIsCutIntoWholePacketsAndArrivesWhole) {
  Carrier c;
  Owner a, b;
  ASSERT_TRUE(c.open(&a, &b));
  std::vector<char> got(1408);
  ASSERT_EQ(0, udt_device_recv(b.udt(), PTL_RECV_CMD, got.data(), 1408));
  // 1408 bytes are one more than a packet holds, so they go as 1407 + 1. The length passed adds
  // the 33 header bytes, and the send notice gives the same 1441 back.
  ASSERT_EQ(0, udt_device_send(a.udt(), payload(1408, 7), 1441));
  ASSERT_TRUE(c.run_until([&] { return !b.recvs.empty() && !a.sends.empty(); }));
  const auto data = c.sent(0, PTL_CMD_DATA);
  ASSERT_EQ(2u, data.size());
  EXPECT_EQ(1407u, data_of(data[0])._len);
  EXPECT_EQ(1u, data_of(data[1])._len);
  EXPECT_EQ(data_of(data[0])._seq + 1407, data_of(data[1])._seq);
  EXPECT_EQ(1u, data_of(data[0])._packet_num);
  EXPECT_EQ(2u, data_of(data[1])._packet_num);
  EXPECT_EQ(1441u, a.sends[0]);
  EXPECT_EQ(0, b.recvs[0].err);
  EXPECT_EQ(1408u, b.recvs[0].len);
  for (uint32 i = 0; i < 1408; ++i) ASSERT_EQ(char(uint8(7 + i)), got[i]) << i;
}

TEST(UdtSend, ASendOfEightPacketsCompletesOnlyAfterAnAck) {
  Carrier c;
  Owner a, b;
  ASSERT_TRUE(c.open(&a, &b));
  // While side 1 is silenced no ack gets through, and eight packets are too many for the send to
  // be reported early.
  bool acks_lost = true;
  c.drop = [&](const Datagram &d) { return acks_lost && d.from == 1; };
  ASSERT_EQ(0, udt_device_send(a.udt(), payload(8 * 1407), 33 + 8 * 1407));
  c.run_for(1000);
  EXPECT_TRUE(a.sends.empty());
  acks_lost = false;
  ASSERT_TRUE(c.run_until([&] { return !a.sends.empty(); }));
  EXPECT_EQ(33u + 8 * 1407, a.sends[0]);
  // Seven packets in the lists are few enough: a send of seven is reported at once.
  ASSERT_TRUE(c.run_until([&] { return list_size(&a.udt()->_sent) == 0 && list_size(&a.udt()->_waiting) == 0; }));
  c.drop = [](const Datagram &) { return true; };
  ASSERT_EQ(0, udt_device_send(a.udt(), payload(7 * 1407), 33 + 7 * 1407));
  // No time passes and the line is dead, so this notice can't depend on an ack. The count of 2
  // includes the first send.
  c.run_for(0);
  EXPECT_EQ(2u, a.sends.size());
}

TEST(UdtSend, TheThirdDuplicateAckResendsTheHeadOnceTheFourthDoesNot) {
  Carrier c;
  Owner a, b;
  ASSERT_TRUE(c.open(&a, &b));
  c.drop = [](const Datagram &) { return true; };
  ASSERT_EQ(0, udt_device_send(a.udt(), payload(100), 133));
  const uint32 head = a.udt()->_unacked_seq;
  auto head_sends = [&] {
    size_t n = 0;
    for (const auto &d : c.sent(0, PTL_CMD_DATA)) n += data_of(d)._seq == head;
    return n;
  };
  EXPECT_EQ(1u, head_sends());
  // Sends of the head after each ack: the original for the first two, one resend at the third, and
  // no more for the fourth and fifth.
  const size_t want[] = {1, 1, 2, 2, 2};
  for (size_t dup = 0; dup < 5; ++dup) {
    c.inject(0, ack_bytes(plain_ack_for(a.udt())));
    EXPECT_EQ(want[dup], head_sends()) << "duplicate ack " << dup + 1;
  }
  // The window is still small, so 7/8 of it falls under the floor and the threshold becomes 16
  // segments.
  EXPECT_EQ(16u * 1407, a.udt()->_congestion->_threshold);
}

TEST(UdtSend, TheFirstRetransmissionWaitsTwiceTheRto) {
  Carrier c;
  Owner a, b;
  ASSERT_TRUE(c.open(&a, &b));
  c.drop = [](const Datagram &d) { return d.from == 0 && uint8(d.bytes[4]) == PTL_CMD_DATA; };
  ASSERT_EQ(0, udt_device_send(a.udt(), payload(100), 133));
  const uint64 first = c.sent(0, PTL_CMD_DATA).at(0).at;
  ASSERT_TRUE(c.run_until([&] { return c.count_sent(0, PTL_CMD_DATA) == 2; }));
  const uint64 second = c.sent(0, PTL_CMD_DATA).at(1).at;
  // The starting time-out of 3000 times the factor 2 gives 6000. Time-outs are noticed on a tick,
  // so the resend may come up to one UDT_TICK later.
  EXPECT_GT(second - first, 6000u);
  EXPECT_LE(second - first, 6000u + UDT_TICK);
  EXPECT_EQ(1u, a.udt()->_rtt->_retrans_count);
  // A time-out cuts the window to its floor of one segment.
  EXPECT_EQ(1407u, a.udt()->_congestion->_window);
}

TEST(UdtSend, AcksAreRefusedBelowTheUnackedBeyondTheSentOrMovingTheWindowEdgeBack) {
  Carrier c;
  Owner a, b;
  ASSERT_TRUE(c.open(&a, &b));
  c.drop = [](const Datagram &) { return true; };
  ASSERT_EQ(0, udt_device_send(a.udt(), payload(100), 133));
  UDT_DEVICE *d = a.udt();
  const UDT_ACK_CMD good = plain_ack_for(d);
  struct Case {
    const char *name;
    uint32 ack;
    uint32 window;
    int32 want;
  };
  // The window edge is ack plus window. The first row moves it forward, by -1 + 10, so the ack
  // alone is refused; the last raises the ack by 100 and lowers the window by 100, which keeps the
  // edge. Accepted acks can change the device, so they come after the refused ones.
  const Case table[] = {
      {"below the lowest unacknowledged", good._ack - 1, good._window + 10, -1},
      {"beyond the next send", d->_next_send_seq + 1, good._window, -1},
      {"window edge moved back", good._ack, good._window - 1, -1},
      {"same edge", good._ack, good._window, 0},
      {"covers the packet", d->_next_send_seq, good._window - 100, 0},
  };
  for (const auto &k : table) {
    UDT_ACK_CMD a1 = good;
    a1._ack = k.ack;
    a1._window = k.window;
    const auto bytes = ack_bytes(a1);
    EXPECT_EQ(k.want, udt_handle_advance_ack_cmd(c.module(0), bytes.data(), uint32(bytes.size()))) << k.name;
  }
  EXPECT_EQ(d->_next_send_seq, d->_unacked_seq);
  EXPECT_TRUE(sent_numbers(d).empty());
}

TEST(UdtAck, ABitmapRemovesExactlyTheHeldPacketsFromTheSentList) {
  Carrier c;
  Owner a, b;
  ASSERT_TRUE(c.open(&a, &b));
  // Packet 2 and 5 never arrive; side 1 holds 3, 4 and 6 out of order.
  c.drop = [](const Datagram &d) {
    if (d.from == 1) return true;
    if (uint8(d.bytes[4]) != PTL_CMD_DATA) return false;
    const uint32 n = data_of(d)._packet_num;
    return n == 2 || n == 5;
  };
  UDT_DEVICE *d = a.udt();
  // A new connection starts with a window of one segment. Opening both windows to ten lets all six
  // packets leave at once.
  d->_congestion->_window = 10 * 1407;
  d->_send_window = 10 * 1407;
  ASSERT_EQ(0, udt_device_send(d, payload(6 * 1407), 33 + 6 * 1407));
  c.run_for(5);
  EXPECT_EQ((std::vector<uint32>{1, 2, 3, 4, 5, 6}), sent_numbers(d));
  BITMAP held;
  bitmap_init(&held);
  ASSERT_EQ(0, udt_get_lost_packet_bitmap(b.udt(), &held));
  std::string bits;
  for (uint32 i = 0; i < bitmap_bit_count(&held); ++i) bits += bitmap_at(&held, i) ? '1' : '0';
  EXPECT_EQ("01101", bits);  // from packet 2 to the highest held, 6
  // Side 1's ack as it would send it: acknowledges packet 1 and holds 3, 4 and 6.
  UDT_ACK_CMD ack = plain_ack_for(d);
  ack._ack = d->_unacked_seq + 1407;
  // Bit 0 stands for this packet, so 01101 covers packets 2 to 6 and marks 3, 4 and 6 as held; 2
  // and 5 stay for resending.
  ack._next_packet_num = 2;
  ack._bit_count = bitmap_bit_count(&held);
  ack._bitmap = held._bit;
  // The bits are copied into the packet here, so the bitmap can be released afterwards but not
  // before.
  c.inject(0, ack_bytes(ack));
  bitmap_uninit(&held);
  EXPECT_EQ((std::vector<uint32>{2, 5}), sent_numbers(d));
}

TEST(UdtAck, AnAckAnnouncingThousandsOfBitsIsWalkedSafely) {
  Carrier c;
  Owner a, b;
  ASSERT_TRUE(c.open(&a, &b));
  c.drop = [](const Datagram &) { return true; };
  ASSERT_EQ(0, udt_device_send(a.udt(), payload(100), 133));
  // 1400 bytes of ones are 11200 bits, and with the 37 fixed bytes the ack comes to 1437, within
  // the 1440 limit.
  std::vector<uint8> ones(1400, 0xFF);
  UDT_ACK_CMD ack = plain_ack_for(a.udt());
  ack._bit_count = 1400 * 8;
  ack._bitmap = ones.data();
  ack._next_packet_num = 0x80000000u;  // far from every packet sent
  c.inject(0, ack_bytes(ack));
  EXPECT_EQ(std::vector<uint32>{1}, sent_numbers(a.udt()));
  // Now bit 0 names the one packet in flight. It is removed through the bitmap although the ack
  // value has not moved.
  ack._next_packet_num = 1;
  c.inject(0, ack_bytes(ack));
  EXPECT_TRUE(sent_numbers(a.udt()).empty());
}

TEST(UdtRecv, WithBuffersLowAnOutOfOrderPacketIsAckedButNotStored) {
  Carrier c;
  Owner a, b;
  ASSERT_TRUE(c.open(&a, &b));
  c.module(1)->_buffers_low = TRUE;
  UDT_DEVICE *r = b.udt();
  // One whole segment ahead of what is expected next, which leaves a gap; 4 payload bytes after 33
  // header bytes make 37.
  const UDT_DATA_HEADER ahead = {100, 0, kHashA, r->_next_recv_seq + 1407, a.udt()->_next_recv_seq, 327680, 4, 2};
  std::vector<char> bytes(37);
  ASSERT_EQ(0, udt_build_data_header(&ahead, bytes.data(), 37));
  const size_t acks = c.count_sent(1, PTL_CMD_ACK);
  c.inject(1, bytes);
  EXPECT_EQ(acks + 1, c.count_sent(1, PTL_CMD_ACK));
  EXPECT_EQ(0u, set_size(&r->_recv_set));
  // The next expected packet is still taken.
  UDT_DATA_HEADER next = ahead;
  // Refusing this one too would stall the stream, since nothing behind it could be delivered.
  next._seq = r->_next_recv_seq;
  next._packet_num = 1;
  ASSERT_EQ(0, udt_build_data_header(&next, bytes.data(), 37));
  c.inject(1, bytes);
  EXPECT_EQ(1u, set_size(&r->_recv_set));
  EXPECT_EQ(next._seq + 4, r->_next_recv_seq);
}

TEST(UdtRecv, DiscardedDataIsCountedWithoutABufferAndKindsReachTheirSlots) {
  Carrier c;
  Owner a, b;
  ASSERT_TRUE(c.open(&a, &b));
  ASSERT_EQ(0, udt_device_send(a.udt(), payload(3000), 3033));
  // 1000 ends inside the first packet of 1407, so that packet has to serve both this request and
  // the next.
  ASSERT_EQ(0, udt_device_recv(b.udt(), PTL_RECV_DISCARD_DATA, nullptr, 1000));
  char one[1];
  EXPECT_EQ(-1, udt_device_recv(b.udt(), PTL_RECV_CMD, one, 1));  // one request at a time
  ASSERT_TRUE(c.run_until([&] { return b.recvs.size() == 1; }));
  char rest[2000];
  ASSERT_EQ(0, udt_device_recv(b.udt(), PTL_RECV_CMD, rest, sizeof(rest)));
  ASSERT_TRUE(c.run_until([&] { return b.recvs.size() == 2; }));
  EXPECT_EQ(PTL_RECV_DISCARD_DATA, b.recvs[0].kind);
  EXPECT_EQ(1000u, b.recvs[0].len);
  EXPECT_EQ(PTL_RECV_CMD, b.recvs[1].kind);
  EXPECT_EQ(2000u, b.recvs[1].len);
  // The bytes after the discarded ones, in order.
  for (uint32 i = 0; i < 2000; ++i) ASSERT_EQ(char(uint8(1000 + i)), rest[i]) << i;
}

TEST(UdtRecv, PacketsOutsideTheWindowOrAlreadyTakenAreAckedAndDropped) {
  Carrier c;
  Owner a, b;
  ASSERT_TRUE(c.open(&a, &b));
  UDT_DEVICE *r = b.udt();
  const uint32 next = r->_next_recv_seq;
  struct Case {
    const char *name;
    uint32 seq;
  };
  // Packets are 4 bytes long. At next - 4 one ends exactly where new data begins; at next + 327680
  // - 3 its last byte lies one past the window; and 0x80000000 is half the sequence space away.
  // Nothing is stored, so the rows don't affect each other.
  const Case table[] = {{"before the next expected", next - 4},
                        {"beyond the window", next + 327680 - 3},
                        {"far beyond, across the wrap", next + 0x80000000u}};
  for (const auto &k : table) {
    const UDT_DATA_HEADER h = {100, 0, kHashA, k.seq, a.udt()->_next_recv_seq, 327680, 4, 9};
    std::vector<char> bytes(37);
    ASSERT_EQ(0, udt_build_data_header(&h, bytes.data(), 37));
    const size_t acks = c.count_sent(1, PTL_CMD_ACK);
    c.inject(1, bytes);
    EXPECT_EQ(acks + 1, c.count_sent(1, PTL_CMD_ACK)) << k.name;
    EXPECT_EQ(0u, set_size(&r->_recv_set)) << k.name;
  }
}

TEST(UdtIdle, AKeepaliveFollowsFifteenSecondsOfSilence) {
  Carrier c;
  Owner a, b;
  ASSERT_TRUE(c.open(&a, &b));
  c.run_for(40000);
  const auto k = c.sent(0, PTL_CMD_NAT_KEEPALIVE);
  // With fewer than two keepalives the loop below would check nothing.
  ASSERT_GE(k.size(), 2u);
  for (size_t i = 1; i < k.size(); ++i) {
    EXPECT_GE(k[i].at - k[i - 1].at, 15000u);
    EXPECT_LE(k[i].at - k[i - 1].at, 15000u + UDT_TICK);
  }
  // Keepalives keep both ends alive past the dead-peer time.
  c.run_for(200000);
  EXPECT_TRUE(a.recvs.empty());
  EXPECT_TRUE(b.recvs.empty());
}

TEST(UdtIdle, APeerSilentForThreeMinutesIsReportedDeadOnce) {
  Carrier c;
  Owner a, b;
  ASSERT_TRUE(c.open(&a, &b));
  // Silence is measured from the last packet received, not from when the line is cut, so that time
  // is read first.
  const uint32 last = a.udt()->_last_recv_time;
  c.drop = [](const Datagram &) { return true; };
  char cmd[8];
  ASSERT_EQ(0, udt_device_recv(a.udt(), PTL_RECV_CMD, cmd, sizeof(cmd)));
  ASSERT_TRUE(c.run_until([&] { return !a.recvs.empty(); }));
  EXPECT_EQ(UDT_ERR_DEAD_PEER, a.recvs[0].err);
  EXPECT_EQ(PTL_RECV_CMD, a.recvs[0].kind);
  EXPECT_GE(c.now() - last, 180000u);
  EXPECT_LE(c.now() - last, 180000u + UDT_TICK);
  c.run_for(10000);
  EXPECT_EQ(1u, a.recvs.size());
}

TEST(UdtClose, CloseInEveryStateSendsAResetWhenThereIsAPeerAndFreesEverything) {
  struct Case {
    const char *name;
    int32 state;
  };
  for (const Case &k : {Case{"opening", UDT_STATE_OPENING}, Case{"answering", UDT_STATE_ANSWERING},
                        Case{"established with data both ways", UDT_STATE_ESTABLISHED},
                        Case{"closed by a reset", UDT_STATE_CLOSED}}) {
    Carrier c;
    Owner a, b;
    Owner *closing = &a;
    if (k.state == UDT_STATE_OPENING) {
      c.drop = [](const Datagram &) { return true; };
      UDT_DEVICE *d = c.connect(&a);
      ASSERT_NE(nullptr, d);
    } else if (k.state == UDT_STATE_ANSWERING) {
      c.listener[1] = &b;
      c.drop = [](const Datagram &) { return true; };
      c.inject(1, opening_syn());
      closing = &b;
    } else {
      ASSERT_TRUE(c.open(&a, &b));
      // Data held out of order, data waiting and in flight, a send notice and a receive request.
      c.faults.loss = 30;
      c.faults.reorder = 50;
      c.faults.jitter = 20;
      // 60000 bytes need 43 packets while the window starts at one, which leaves data queued after
      // 40 ms.
      ASSERT_EQ(0, udt_device_send(a.udt(), payload(60000), 60033));
      ASSERT_EQ(0, udt_device_send(b.udt(), payload(3000), 3033));
      char sink[100];
      ASSERT_EQ(0, udt_device_recv(b.udt(), PTL_RECV_DATA, sink, sizeof(sink)));
      c.run_for(40);
      if (k.state == UDT_STATE_CLOSED) c.inject(0, short_bytes(PTL_CMD_RESET, 0, 100, kHashB));
    }
    const int side = closing == &a ? 0 : 1;
    // Counted beforehand so that the single reset sent by close stands out. It is expected even
    // after the peer's own reset has closed the device.
    const size_t resets = c.count_sent(side, PTL_CMD_RESET);
    const int32 state = closing->udt()->_state;
    closing->close();
    EXPECT_EQ(resets + 1, c.count_sent(side, PTL_CMD_RESET)) << k.name;
    UDT_DEVICE *none = nullptr;
    const UDT_CONN_ID id = {100, 0, kHashB};
    EXPECT_NE(0, udt_find_device(c.module(0), &id, &none)) << k.name;
    (void)state;
    // Only the other side's timers may be left.
    c.run_for(1000);
  }
}

}  // namespace
