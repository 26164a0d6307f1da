// Streams both ways at once through a carrier that loses, delays, reorders and duplicates
// datagrams, with initial sequences just below 2^32 so both streams cross the wrap, and the
// millisecond clock crossing its own wrap meanwhile.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/udt_carrier.h"

namespace {

using udt_test::Carrier;
using udt_test::Owner;

uint8 stream_byte(uint32 seed, uint64 i) {
  uint64 x = (i + 1) * 0x9E3779B97F4A7C15ull ^ seed;
  x ^= x >> 29;
  return uint8(x * 0xBF58476D1CE4E5B9ull >> 56);
}

// One direction: random-sized sends of a seeded byte stream, and random-sized receives that
// check every byte.
struct Stream {
  Owner *from;
  Owner *to;
  uint32 seed;
  uint64 total;
  std::mt19937 sizes;
  uint64 sent = 0;
  uint64 received = 0;
  std::vector<char> want;
  uint64 bad_at = UINT64_MAX;

  Stream(Owner *f, Owner *t, uint32 s, uint64 n) : from(f), to(t), seed(s), total(n), sizes(s) {}

  void start() {
    from->on_send = [this](uint32) { send_next(); };
    to->on_recv = [this](const Owner::Recv &r) { on_recv(r); };
    send_next();
    recv_next();
  }
  bool done() const { return received == total; }

  void send_next() {
    if (sent >= total) return;
    const uint64 len = std::min<uint64>(1 + sizes() % 20000, total - sent);
    void *mem = nullptr;
    sd_malloc(uint32(len + UDT_DATA_HEADER_LEN), &mem);
    char *b = static_cast<char *>(mem);
    for (uint64 i = 0; i < len; ++i) b[UDT_DATA_HEADER_LEN + i] = char(stream_byte(seed, sent + i));
    ASSERT_EQ(0, udt_device_send(from->udt(), b, uint32(len + UDT_DATA_HEADER_LEN)));
    sent += len;
  }
  void recv_next() {
    if (received >= total) return;
    want.assign(std::min<uint64>(1 + sizes() % 30000, total - received), 0);
    ASSERT_EQ(0, udt_device_recv(to->udt(), PTL_RECV_DATA, want.data(), uint32(want.size())));
  }
  void on_recv(const Owner::Recv &r) {
    if (r.err != 0 || r.len != want.size()) {
      bad_at = received;
      return;
    }
    for (size_t i = 0; i < want.size(); ++i) {
      if (uint8(want[i]) != stream_byte(seed, received + i) && bad_at == UINT64_MAX) bad_at = received + i;
    }
    received += r.len;
    recv_next();
  }
};

TEST(UdtStream, SeededLossyCarrierMovesTensOfMegabytesBothWaysAcrossTheSequenceWrap) {
  const uint32 seeds[] = {20261213u, 7u};
  for (uint32 seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The millisecond clock wraps a few seconds in as well.
    Carrier c(0xFFFFFFFFu - 3000u, seed);
    // 5 MB before the wrap on both sides.
    c.module(0)->_init_seq = 0xFFFFFFFFu - 5000000u;
    c.module(1)->_init_seq = 0xFFFFFFFFu - 5000321u;
    Owner a, b;
    ASSERT_TRUE(c.open(&a, &b));
    c.logging = false;
    c.faults.loss = 3;
    c.faults.duplicate = 2;
    c.faults.reorder = 5;
    c.faults.jitter = 40;
    const uint64 total = 24ull << 20;
    Stream ab(&a, &b, seed, total);
    Stream ba(&b, &a, seed * 31 + 1, total);
    ab.start();
    ba.start();
    const bool finished = c.run_until([&] {
      return (ab.done() && ba.done()) || ab.bad_at != UINT64_MAX || ba.bad_at != UINT64_MAX;
    }, 24ull * 3600 * 1000);
    ASSERT_TRUE(finished) << "a->b " << ab.received << " b->a " << ba.received << " of " << total;
    EXPECT_EQ(UINT64_MAX, ab.bad_at);
    EXPECT_EQ(UINT64_MAX, ba.bad_at);
    EXPECT_EQ(total, ab.received);
    EXPECT_EQ(total, ba.received);
    // Both sending counters crossed 2^32.
    EXPECT_LT(a.udt()->_next_send_seq, 0x10000000u);
    EXPECT_LT(b.udt()->_next_send_seq, 0x10000000u);
    EXPECT_TRUE(a.recvs.size() > 1 && b.recvs.size() > 1);
  }
}

}  // namespace
