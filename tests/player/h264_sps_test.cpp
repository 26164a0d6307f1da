#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/decode/h264_sps.h"
#include "support/media_maker.h"
#include "support/process.h"

namespace {

using lumeo_test::media_clip;
using lumeo_test::run_tool;
using lumeo_test::shell_quote;

int32 refs_of(const std::string &bytes) {
  int32 refs = -1;
  if (h264_sps_max_num_ref_frames(reinterpret_cast<const uint8 *>(bytes.data()), static_cast<int32>(bytes.size()),
                                  &refs) != 0) {
    return -1;
  }
  return refs;
}

// The head of the clip's stream in Annex B form (the encoder's SEI, then the SPS), cut a little
// after the SPS starts.
std::string annex_b_head(const std::string &clip) {
  std::string raw = run_tool("ffmpeg -v error -nostdin -i " + shell_quote(media_clip(clip)) +
                             " -c:v copy -bsf:v h264_mp4toannexb -frames:v 1 -f h264 -");
  size_t sps = raw.find(std::string("\0\0\1\x67", 4));
  return sps == std::string::npos ? std::string() : raw.substr(0, sps + 48);
}

TEST(H264Sps, AnnexBStreamsGiveTheirReferenceCount) {
  EXPECT_EQ(refs_of(annex_b_head("ref5.mp4")), 5);
  EXPECT_EQ(refs_of(annex_b_head("ref16.mp4")), 16);
}

TEST(H264Sps, EmulationBytesAreRemovedBeforeTheWalk) {
  // Baseline profile, constraints 0, level 0, then the fields id 127, log2_max_frame_num 0,
  // poc type 2, refs 3. The 00 00 01 after the level is sent as 00 00 03 01; read without
  // removing the 03, the walk would give another count.
  const uint8 sps[] = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x00, 0x03, 0x01, 0x01, 0x64, 0x80};
  int32 refs = -1;
  ASSERT_EQ(h264_sps_max_num_ref_frames(sps, sizeof sps, &refs), 0);
  EXPECT_EQ(refs, 3);
}

TEST(H264Sps, TruncatedAndMalformedInputsAreRefused) {
  std::string head = annex_b_head("ref5.mp4");
  ASSERT_EQ(refs_of(head), 5);
  size_t sps = head.find(std::string("\0\0\1\x67", 4));
  for (size_t n = 0; n < sps + 8; n++) EXPECT_EQ(refs_of(head.substr(0, n)), -1) << n;
  for (size_t n = sps + 8; n < head.size(); n++) {
    int32 r = refs_of(head.substr(0, n));
    EXPECT_TRUE(r == -1 || r == 5) << n;
  }
  EXPECT_EQ(refs_of(std::string(64, '\0')), -1);
  EXPECT_EQ(refs_of(std::string("\x01\x64\x00\x1e\xff\xe1\x7f\xff", 8)), -1);  // avcC claiming a long SPS
  EXPECT_EQ(h264_sps_max_num_ref_frames(nullptr, 10, nullptr), -1);
}

}  // namespace
