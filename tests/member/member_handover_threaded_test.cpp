// The reply hand-over: posted from the transport's thread, run on the main thread through event
// 2279, and freed once whether or not it was dispatched.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "host/core/host_loop.h"
#include "member/member_client.h"
#include "platform/mem/mempool.h"
#include "support/temp_dir.h"
#include "ui/delegate/delegate_support.h"

namespace {

struct Seen {
  int calls = 0;
  bool on_main = false;
  int32 result = 0;
  std::string bytes;
} g_seen;

void record_reply(MEMBER_PROTOCAL_IMPL *, int32 result, char *buffer, uint32 length) {
  ++g_seen.calls;
  g_seen.on_main = host_is_main_thread();
  g_seen.result = result;
  g_seen.bytes.assign(buffer, length);
  sd_free(buffer);
}

// A reply block and a receive buffer as a request leaves them, handed over from another thread.
void hand_over_from_a_thread(const std::string &bytes) {
  MEMBER_REPLY_BLOCK *block = nullptr;
  char *buffer = nullptr;
  ASSERT_EQ(0, sd_malloc(sizeof *block, reinterpret_cast<void **>(&block)));
  ASSERT_EQ(0, sd_malloc(MEMBER_BUFFER_SIZE, reinterpret_cast<void **>(&buffer)));
  memset(block, 0, sizeof *block);
  block->callback = record_reply;
  block->object = &g_member;
  ASSERT_EQ(0, sd_malloc(8, reinterpret_cast<void **>(&block->body)));
  memcpy(buffer, bytes.data(), bytes.size());
  std::thread t([&] { member_send_cmd_common_callback(block, 7, buffer, uint32(bytes.size()), nullptr, block->body); });
  t.join();
}

class MemberHandover : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = Seen{};
    delegate_ = new lumeo_test::RecordingDelegate();
    ASSERT_TRUE(delegate_->didFinishLaunchingWithOptions(nullptr));
    const std::string folder = dir_.path() + "/faces/";
    ASSERT_EQ(0, init_member_modular(nullptr, folder.c_str(), uint32(folder.size()), 9, "1.2.1.26"));
    ASSERT_NE(nullptr, member_get_wnd());
  }
  void TearDown() override {
    uninit_member_modular();
    if (delegate_ != nullptr) delegate_->dealloc();
  }
  lumeo_test::DelegateScope scope_;
  lumeo_test::TempDir dir_;
  lumeo_test::RecordingDelegate *delegate_ = nullptr;
};

TEST_F(MemberHandover, AReplyReachesItsCallbackOnTheMainThread) {
  hand_over_from_a_thread("reply bytes");
  EXPECT_EQ(0, g_seen.calls);
  host_run_until_idle(nullptr);
  EXPECT_EQ(1, g_seen.calls);
  EXPECT_TRUE(g_seen.on_main);
  EXPECT_EQ(7, g_seen.result);
  EXPECT_EQ("reply bytes", g_seen.bytes);
}

// Nothing dispatched: the event's destructor frees record, reply block and buffer (the leak
// checker watches).
TEST_F(MemberHandover, AFrameworkStoppedWithRepliesPendingFreesThem) {
  hand_over_from_a_thread("first");
  hand_over_from_a_thread("second");
  uninit_member_modular();
  delegate_->dealloc();
  delegate_ = nullptr;
  EXPECT_EQ(0, g_seen.calls);
}

TEST_F(MemberHandover, WithoutTheWindowTheReplyIsFreedAtOnce) {
  uninit_member_modular();
  hand_over_from_a_thread("late");
  host_run_until_idle(nullptr);
  EXPECT_EQ(0, g_seen.calls);
}

}  // namespace
