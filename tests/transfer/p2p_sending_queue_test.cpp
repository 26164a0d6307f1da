// The sending queue's rules, one row each: where a command goes, which lists it empties, the
// keepalive dropped on any push, the data limit and the refused ids; pops lowest list first.
#include "transfer/p2p/p2p_sending_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/mem/mempool.h"
#include "transfer/p2p/p2p_cmd.h"

namespace {

using Sizes = std::array<uint32, 8>;

class P2pSendingQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, p2p_sending_queue_pool_init());
    ASSERT_EQ(0, p2p_create_sending_queue(&queue_));
  }
  void TearDown() override {
    p2p_destroy_sending_queue(queue_);
    p2p_sending_queue_pool_uninit();
    p2p_set_upload_data_num(P2P_DEFAULT_UPLOAD_DATA_NUM);
  }
  int32 push(uint8 id) {
    void *buffer = nullptr;
    EXPECT_EQ(0, sd_malloc(16, &buffer));
    P2P_SENDING_CMD *cmd = nullptr;
    EXPECT_EQ(0, p2p_create_sending_cmd(&cmd, id, static_cast<char *>(buffer), 16));
    const int32 ret = p2p_push_sending_cmd(queue_, cmd);
    if (ret != 0) p2p_free_sending_cmd(cmd);
    return ret;
  }
  Sizes sizes() const {
    Sizes s{};
    for (uint32 i = 0; i < 8; ++i) s[i] = p2p_sending_queue_size(queue_, i);
    return s;
  }
  P2P_SENDING_QUEUE *queue_ = nullptr;
};

// Every list holds one command before the push (list 5 two): 108 in 0, 106 in 1, 102 in 2, 109 in
// 3, 114 in 4, 107 107 in 5, 103 in 6, 105 in 7.
void fill(const std::function<int32(uint8)> &push) {
  for (uint8 id : {108, 106, 102, 109, 114, 107, 107, 103, 105}) ASSERT_EQ(0, push(id)) << int(id);
}

TEST_F(P2pSendingQueue, EachRowPlacesAndEmptiesAsItsRuleSays) {
  struct Row {
    uint8 id;
    int32 ret;
    Sizes after;  // keepalive in 7 is always gone unless the row pushes one
  };
  const std::vector<Row> rows = {
      {P2P_CMD_CANCEL, 0, {2, 0, 1, 1, 1, 2, 1, 0}},
      {P2P_CMD_REQUEST, 0, {1, 2, 1, 1, 1, 2, 1, 0}},
      {P2P_CMD_FIN_RESP, 0, {1, 2, 1, 1, 1, 0, 1, 0}},
      {P2P_CMD_INTERESTED, 0, {1, 1, 1, 1, 1, 2, 1, 0}},
      {P2P_CMD_NOT_INTERESTED, 0, {1, 1, 1, 1, 1, 2, 1, 0}},
      {P2P_CMD_CANCEL_RESP, 0, {1, 1, 1, 2, 1, 0, 1, 0}},
      {P2P_CMD_CHOKE, 0, {1, 1, 1, 1, 1, 0, 1, 0}},
      {P2P_CMD_UNCHOKE, 0, {1, 1, 1, 1, 1, 2, 1, 0}},
      {P2P_CMD_REQUEST_RESP, 0, {1, 1, 1, 1, 1, 3, 1, 0}},
      {P2P_CMD_INTERESTED_RESP, 0, {1, 1, 1, 1, 1, 2, 1, 0}},
      {P2P_CMD_KEEPALIVE, 0, {1, 1, 1, 1, 1, 2, 1, 1}},
      {P2P_CMD_HANDSHAKE, -1, {1, 1, 1, 1, 1, 2, 1, 0}},
      {P2P_CMD_HANDSHAKE_RESP, -1, {1, 1, 1, 1, 1, 2, 1, 0}},
      {P2P_CMD_FIN, -1, {1, 1, 1, 1, 1, 2, 1, 0}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(int(row.id));
    p2p_destroy_sending_queue(queue_);
    ASSERT_EQ(0, p2p_create_sending_queue(&queue_));
    fill([this](uint8 id) { return push(id); });
    EXPECT_EQ(row.ret, push(row.id));
    EXPECT_EQ(row.after, sizes());
  }
}

TEST_F(P2pSendingQueue, DataAboveTheLimitIsRefusedWith11280) {
  for (int i = 0; i < 19; ++i) ASSERT_EQ(0, push(P2P_CMD_REQUEST_RESP)) << i;
  EXPECT_EQ(11280, push(P2P_CMD_REQUEST_RESP));
  EXPECT_EQ(19u, p2p_sending_queue_size(queue_, 5));
  p2p_set_upload_data_num(0);
  p2p_destroy_sending_queue(queue_);
  ASSERT_EQ(0, p2p_create_sending_queue(&queue_));
  EXPECT_EQ(0, push(P2P_CMD_REQUEST_RESP));
  EXPECT_EQ(11280, push(P2P_CMD_REQUEST_RESP));
}

TEST_F(P2pSendingQueue, PopsTheLowestListFirstAndEndsEmpty) {
  for (uint8 id : {105, 103, 114, 109, 102, 108, 106}) ASSERT_EQ(0, push(id));
  std::vector<int> order;
  for (;;) {
    P2P_SENDING_CMD *cmd = nullptr;
    ASSERT_EQ(0, p2p_pop_sending_cmd(queue_, &cmd));
    if (cmd == nullptr) break;
    order.push_back(cmd->_cmd_type);
    p2p_free_sending_cmd(cmd);
  }
  // The keepalive went when the next command came.
  EXPECT_EQ((std::vector<int>{108, 106, 102, 109, 114, 103}), order);
}

}  // namespace
