// The transfer-layer device: command buffer room, forwarding to the inner device and of its
// reports to the owner's slots.
#include "transfer/ptl/ptl_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/ptl/ptl_links.h"

namespace {

// Drives one transfer-layer device between two sets of stubs: the owner's callback table above it,
// and the inner device and broker functions below. Nearly all the stubs append a line to this
// shared log, and the tests compare the whole log, so a missing, extra or misordered call fails.
// The fixture empties the log and resets the links before each test, which then registers just the
// lower functions it needs.
std::vector<std::string> g_calls;

int32 on_connect(int32 err, PTL_DEVICE *) {
  g_calls.push_back("connect " + std::to_string(err));
  return 0;
}
int32 on_send(int32 err, PTL_DEVICE *, uint32 n) {
  g_calls.push_back("send " + std::to_string(err) + " " + std::to_string(n));
  return 0;
}
int32 on_cmd(int32 err, PTL_DEVICE *, uint32 n) {
  g_calls.push_back("cmd " + std::to_string(err) + " " + std::to_string(n));
  return 0;
}
int32 on_data(int32 err, PTL_DEVICE *, uint32 n) {
  g_calls.push_back("data " + std::to_string(err) + " " + std::to_string(n));
  return 0;
}
int32 on_discard(int32 err, PTL_DEVICE *, uint32 n) {
  g_calls.push_back("discard " + std::to_string(err) + " " + std::to_string(n));
  return 0;
}
int32 on_close(PTL_DEVICE *) {
  g_calls.push_back("close");
  return 0;
}
// The slots are filled by position, and the send, command, data and discard functions share one
// signature, so a swapped pair would still compile.
const PTL_DEVICE_CALLBACKS kTable = {on_connect, on_send, on_cmd, on_data, on_discard, on_close};

int32 inner_send(void *, char *, uint32 len) {
  g_calls.push_back("inner send " + std::to_string(len));
  return 0;
}
// The kind is logged because one function serves all three receives: 0 for a command, 1 for data,
// 2 for discarded data.
int32 inner_recv(void *, int32 kind, char *, uint32 len, uint32) {
  g_calls.push_back("inner recv " + std::to_string(kind) + " " + std::to_string(len));
  return 0;
}
// Writes nothing to the log; its result is checked through what ptl_close_device returns.
int32 inner_close(void *) { return PTL_CLOSE_PENDING; }
int32 withdraw_tcp(PTL_DEVICE *) {
  g_calls.push_back("withdraw tcp");
  return 0;
}
int32 withdraw_udp(PTL_DEVICE *) {
  g_calls.push_back("withdraw udp");
  return 0;
}

class PtlDevice : public ::testing::Test {
 protected:
  // The links are reset before the device is made, so a function left registered elsewhere cannot
  // answer for it.
  void SetUp() override {
    g_calls.clear();
    ptl_links_reset();
    ASSERT_EQ(0, ptl_create_device(&dev_, nullptr, &kTable));
  }
  void TearDown() override {
    ptl_destroy_device(dev_);
    ptl_links_reset();
  }
  PTL_DEVICE *dev_ = nullptr;
};

TEST_F(PtlDevice, CommandBuffersLeaveRoomForThePacketHeaderExceptOnTcp) {
  struct Case {
    int32 type;
    uint32 offset;
  } cases[] = {{PTL_DEVICE_NONE, 33}, {PTL_DEVICE_UDT, 33}, {PTL_DEVICE_TCP, 0}};
  for (const auto &c : cases) {
    dev_->_type = c.type;
    char *buf = nullptr;
    uint32 len = 13;
    // 99 is a value no case expects, so the TCP case proves that an offset of 0 was really
    // written.
    uint32 offset = 99;
    ASSERT_EQ(0, ptl_malloc_cmd_buffer(&buf, &len, &offset, dev_));
    EXPECT_EQ(c.offset, offset);
    // The length grows by the offset: 13 bytes asked for become 46 with the 33-byte header room,
    // and stay 13 on TCP.
    EXPECT_EQ(13 + c.offset, len);
    EXPECT_EQ(0, ptl_free_cmd_buffer(buf));
  }
  dev_->_type = PTL_DEVICE_NONE;
}

TEST_F(PtlDevice, AKindZeroDeviceRefusesTrafficAndWithdrawsFromItsBroker) {
  char buf[8];
  EXPECT_EQ(-1, ptl_send(dev_, buf, 8));
  EXPECT_EQ(-1, ptl_recv_cmd(dev_, buf, 8, 8));
  EXPECT_EQ(-1, ptl_recv_data(dev_, buf, 8, 8));
  EXPECT_EQ(-1, ptl_recv_discard_data(dev_, buf, 8, 8));
  g_ptl_links._cancel_active_tcp_broker_req = withdraw_tcp;
  g_ptl_links._cancel_active_udp_broker_req = withdraw_udp;
  // Type 5 is no broker way, so its close also returns 0 but withdraws nothing: three closes, two
  // log lines.
  for (int32 type : {int32(PTL_CONNECT_UDP_BROKER), int32(PTL_CONNECT_TCP_BROKER), 5}) {
    dev_->_connect_type = type;
    EXPECT_EQ(0, ptl_close_device(dev_));
  }
  EXPECT_EQ((std::vector<std::string>{"withdraw udp", "withdraw tcp"}), g_calls);
}

TEST_F(PtlDevice, AnInnerDeviceCarriesTrafficAndItsCloseResult) {
  g_ptl_links._tcp = {inner_send, inner_recv, inner_close};
  dev_->_type = PTL_DEVICE_TCP;
  char buf[64];
  EXPECT_EQ(0, ptl_send(dev_, buf, 21));
  EXPECT_EQ(0, ptl_recv_cmd(dev_, buf, 9, 64));
  EXPECT_EQ(0, ptl_recv_data(dev_, buf, 16, 64));
  EXPECT_EQ(0, ptl_recv_discard_data(dev_, buf, 3, 64));
  // The inner result must come back unchanged, since a pending close is not yet a finished one.
  EXPECT_EQ(PTL_CLOSE_PENDING, ptl_close_device(dev_));
  EXPECT_EQ((std::vector<std::string>{"inner send 21", "inner recv 0 9", "inner recv 1 16", "inner recv 2 3"}),
            g_calls);
  // A UDT device with no transport registered answers -1.
  dev_->_type = PTL_DEVICE_UDT;
  EXPECT_EQ(-1, ptl_send(dev_, buf, 21));
  EXPECT_EQ(-1, ptl_close_device(dev_));
}

TEST_F(PtlDevice, ReportsReachTheOwnersSlots) {
  // 0 and 17608 reach the owner as they are, while -1, 17408 and 11276 are all reported as 11279.
  for (int32 err : {0, 17608, -1, 17408, 11276}) ptl_connect_callback(err, dev_);
  ptl_send_callback(0, dev_, 100);
  // The kind picks the owner's slot, and the error passes unchanged: 17408 stays 17408 here,
  // unlike in the connect report. The unknown kind 3 below returns -1 and reaches no slot, so it
  // leaves no line in the log.
  EXPECT_EQ(0, ptl_udt_recv_callback(17408, PTL_RECV_CMD, dev_, 0));
  EXPECT_EQ(0, ptl_udt_recv_callback(0, PTL_RECV_DATA, dev_, 5));
  EXPECT_EQ(0, ptl_udt_recv_callback(0, PTL_RECV_DISCARD_DATA, dev_, 6));
  EXPECT_EQ(-1, ptl_udt_recv_callback(0, 3, dev_, 6));
  ptl_notify_close_device(dev_);
  EXPECT_EQ((std::vector<std::string>{"connect 0", "connect 17608", "connect 11279", "connect 11279", "connect 11279",
                                      "send 0 100", "cmd 17408 0", "data 0 5", "discard 0 6", "close"}),
            g_calls);
}

}  // namespace
