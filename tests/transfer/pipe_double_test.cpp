// The pipe test double itself: what a pipe gets when it asks for buffers, sizes and ranges.
#include "support/pipe_double.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/sd_errcode.h"

namespace {

// Gives each test a fresh DATA_PIPE answered by its own PipeDouble, then checks what the pipe
// calls return against what the double counted. Buffers, puts, ranges and sizes all go in through
// the pi_ functions, and the double is scripted beforehand to refuse or hand out. The destructor
// body runs before the members are destroyed, so the pipe is uninitialised while its double still
// exists.
struct BoundPipe {
  DATA_PIPE pipe = {};
  lumeo_test::PipeDouble d;
  BoundPipe() {
    init_pipe_info(&pipe, HTTP_PIPE, nullptr, nullptr);
    d.attach(&pipe);
  }
  ~BoundPipe() { uninit_pipe_info(&pipe); }
};

TEST(PipeDouble, BuffersInWholeUnitsRefusedOnDemand) {
  BoundPipe b;
  char *buffer = nullptr;
  // The length goes in as a request and comes back as the room given: 20000 bytes need two units
  // of 16384, hence 32768.
  uint32 len = 20000;
  ASSERT_EQ(SUCCESS, pi_get_data_buffer(&b.pipe, &buffer, &len));
  EXPECT_EQ(32768u, len);
  EXPECT_EQ(1, b.d.buffers_out());
  ASSERT_EQ(SUCCESS, pi_free_data_buffer(&b.pipe, &buffer, len));
  EXPECT_EQ(nullptr, buffer);
  EXPECT_EQ(0, b.d.buffers_out());
  b.d.refuse_buffers(2, 6146);
  len = 1;
  EXPECT_EQ(6146, pi_get_data_buffer(&b.pipe, &buffer, &len));
  EXPECT_EQ(6146, pi_get_data_buffer(&b.pipe, &buffer, &len));
  EXPECT_EQ(SUCCESS, pi_get_data_buffer(&b.pipe, &buffer, &len));
  EXPECT_EQ(16384u, len);
  EXPECT_EQ(2, b.d.buffer_refusals());
  pi_free_data_buffer(&b.pipe, &buffer, len);
}

TEST(PipeDouble, PutsReassembleOnlyWhenCompleteAndDisjoint) {
  BoundPipe b;
  const std::string file = std::string(16384, 'a') + std::string(100, 'b');
  // Unit 1 goes in before unit 0, so reassembly has to place data by range index and not by
  // arrival. Unit 1 is also the short tail: substr stops at the end of the file, so 100 bytes are
  // put from a 16384-byte buffer.
  for (uint32 unit : {1u, 0u}) {
    char *buffer = nullptr;
    uint32 len = 16384;
    ASSERT_EQ(SUCCESS, pi_get_data_buffer(&b.pipe, &buffer, &len));
    std::string part = file.substr(unit * 16384, 16384);
    memcpy(buffer, part.data(), part.size());
    RANGE r{unit, 1};
    ASSERT_EQ(SUCCESS, pi_put_data(&b.pipe, &r, &buffer, uint32(part.size()), len, nullptr));
    EXPECT_EQ(nullptr, buffer);
  }
  EXPECT_EQ(0, b.d.buffers_out());
  std::string got;
  ASSERT_TRUE(b.d.reassemble(file.size(), &got));
  EXPECT_EQ(file, got);
  EXPECT_FALSE(b.d.reassemble(file.size() + 1, &got));
}

TEST(PipeDouble, RangesBySizesAndTypes) {
  BoundPipe b;
  std::vector<RANGE> handed;
  b.d.set_change_range([&](DATA_PIPE *, const RANGE *r) {
    handed.push_back(*r);
    return SUCCESS;
  });
  // 5 * 16384 + 1 bytes make six units, handed out in twos from 0, 2 and 4. The fourth notice
  // finds nothing left, yet is still counted as a finish.
  b.d.script_in_order(5 * 16384 + 1, 2);
  for (int i = 0; i < 4; ++i) pi_notify_dispatch_data_finish(&b.pipe);
  ASSERT_EQ(3u, handed.size());
  EXPECT_EQ(0u, handed[0]._index);
  EXPECT_EQ(4u, handed[2]._index);
  EXPECT_EQ(2u, handed[2]._num);
  EXPECT_EQ(4, b.d.dispatch_finishes());

  // A refused size leaves the pipe's size at 0 but is still recorded, so two reports are seen
  // below.
  b.d.refuse_sizes(1, 6160);
  EXPECT_EQ(6160, pi_set_file_size(&b.pipe, 1000));
  EXPECT_EQ(0u, pi_get_file_size(&b.pipe));
  EXPECT_EQ(SUCCESS, pi_set_file_size(&b.pipe, 1000));
  EXPECT_EQ(1000u, pi_get_file_size(&b.pipe));
  EXPECT_EQ(2u, b.d.reported_sizes().size());
  b.d.set_file_type(2);
  EXPECT_EQ(2, pi_get_file_type(&b.pipe));
}

}  // namespace
