/*
 * Checks the ring buffer's byte order, its limits when full and empty, and which buffers get the
 * shared static block.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "player/input/loop_buf.h"

namespace {

std::vector<uint8> bytes(int32 n, uint8 first) {
  std::vector<uint8> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(LoopBuf, HoldsOneByteLessThanItsSizeAndWrapsInOrder) {
  LoopBuf buf;
  ASSERT_EQ(InitLoopBuf(&buf, 10), 0);
  std::vector<uint8> in = bytes(20, 0);
  // Size 10 holds 9 bytes, and a put that does not fit whole stores what it can and returns that
  // count.
  EXPECT_EQ(PutLoopBuf(&buf, in.data(), 20), 9);
  EXPECT_EQ(LoopBufLen(&buf), 9);
  EXPECT_EQ(PutLoopBuf(&buf, in.data(), 1), 0) << "full";

  uint8 out[20] = {};
  EXPECT_EQ(GetLoopBuf(&buf, out, 5), 5);
  EXPECT_EQ(std::vector<uint8>(out, out + 5), bytes(5, 0));
  std::vector<uint8> more = bytes(5, 100);
  EXPECT_EQ(PutLoopBuf(&buf, more.data(), 5), 5) << "wraps around the end";
  // Four old bytes and five new ones fill it again.
  EXPECT_EQ(LoopBufLen(&buf), 9);
  EXPECT_EQ(GetLoopBuf(&buf, out, 20), 9);
  std::vector<uint8> want = {5, 6, 7, 8, 100, 101, 102, 103, 104};
  EXPECT_EQ(std::vector<uint8>(out, out + 9), want);
  EXPECT_EQ(GetLoopBuf(&buf, out, 1), 0) << "empty";

  PutLoopBuf(&buf, more.data(), 3);
  // Three bytes are still unread here, so the reset has something to drop.
  LoopBufReset(&buf);
  EXPECT_EQ(LoopBufLen(&buf), 0);
  ReleaseLoopBuf(&buf);
}

TEST(LoopBuf, StaticBlockServesOneNetworkBufferAtATime) {
  LoopBuf first, second, third;
  // Size 0 asks for the default network size.
  ASSERT_EQ(InitLoopBuf(&first, 0), 0);
  EXPECT_EQ(first.size, LOOP_BUF_NET_SIZE);
  EXPECT_EQ(first.is_static, 1);
  ASSERT_EQ(InitLoopBuf(&second, LOOP_BUF_NET_SIZE), 0);
  EXPECT_EQ(second.is_static, 0) << "a second buffer while the block is used is allocated";
  std::vector<uint8> in = bytes(100, 1);
  EXPECT_EQ(PutLoopBuf(&second, in.data(), 100), 100);
  // Releasing the allocated buffer first leaves the block with its owner; only the next release
  // frees it for third.
  ReleaseLoopBuf(&second);
  ReleaseLoopBuf(&first);
  ASSERT_EQ(InitLoopBuf(&third, 0), 0);
  EXPECT_EQ(third.is_static, 1) << "released, the block serves again";
  ReleaseLoopBuf(&third);
}

}  // namespace
