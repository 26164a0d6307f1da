/*
 * Cuts the packets of real x264 clips into segments with the segment rule and checks where each
 * cut falls. clip_packets encodes a clip and demuxes it, segments_of replays the cutting over the
 * packet numbers, and the first two tests compare the sizes and the packet that neighbouring
 * segments share. One rule object lives through a whole clip, so a segment's length can depend on
 * how many were cut before it. The last test needs no clip: it feeds hand-made samples and times
 * to the keyframe test and the time rule.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <string>
#include <vector>

#include "player/decode/i264_segment_rule.h"
#include "support/media_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::run_tool;
using lumeo_test::shell_quote;

struct Packet {
  std::vector<uint8> data;
  int32 key;
};

// A small x264 clip of `frames` pictures with a keyframe every `keyint`; its video packets.
std::vector<Packet> clip_packets(const lumeo_test::TempDir &dir, int frames, int keyint) {
  std::string path = dir.file("k" + std::to_string(keyint) + ".mp4");
  bool ok = false;
  run_tool("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=160x96:rate=25 -frames:v " + std::to_string(frames) +
               " -c:v libx264 -preset ultrafast -bf 2 -g " + std::to_string(keyint) + " -keyint_min " +
               std::to_string(keyint) + " -sc_threshold 0 -pix_fmt yuv420p " + shell_quote(path),
           &ok);
  std::vector<Packet> packets;
  AVFormatContext *fmt = nullptr;
  // A failed encode or open gives an empty vector, so callers assert the packet count before they
  // use it.
  if (!ok || avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) != 0) return packets;
  AVPacket *pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    // The bytes are copied because av_packet_unref gives up the packet's buffer before the next
    // read.
    packets.push_back({std::vector<uint8>(pkt->data, pkt->data + pkt->size), pkt->flags & AV_PKT_FLAG_KEY});
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return packets;
}

// Packet numbers of each segment, cut as the segment thread cuts them: the saved keyframe (or
// the first packet) begins the next segment.
std::vector<std::vector<int>> segments_of(const std::vector<Packet> &packets, int32 output_width) {
  I264_SEGMENT_RULE rule;
  i264_segment_rule_init(&rule, output_width, 1024);
  std::vector<std::vector<int>> segments(1);
  int saved = -1, pending = -1;
  for (size_t next = 0; next < packets.size();) {
    // A restart packet comes from pending and leaves next alone, so after it reading goes on with
    // the packet behind the cut.
    int n = pending >= 0 ? pending : int(next++);
    pending = -1;
    const Packet &p = packets[size_t(n)];
    int32 key = i264_sample_is_keyframe(p.data.data(), int32(p.data.size()), p.key);
    segments.back().push_back(n);
    if (saved < 0 || key) saved = n;
    if (i264_segment_rule_ends(&rule, int32(segments.back().size()), key)) {
      segments.emplace_back();
      pending = saved;
    }
  }
  return segments;
}

// The last segment is left out: the clip's end stopped it, not the rule.
std::vector<size_t> sizes(const std::vector<std::vector<int>> &segments) {
  std::vector<size_t> out;
  for (size_t i = 0; i + 1 < segments.size(); i++) out.push_back(segments[i].size());
  return out;
}

TEST(I264SegmentRule, SegmentsEndAtTheFirstKeyframePastTheThreshold) {
  lumeo_test::TempDir dir;
  std::vector<Packet> packets = clip_packets(dir, 1000, 10);
  ASSERT_EQ(packets.size(), 1000u);
  struct Case {
    int32 width;
    std::vector<size_t> first_sizes;
  };
  // Keyframes stand at 0, 10, 20 and so on, and the shared one counts in both segments: at width
  // 640 packets 0 to 50 make 51, then 50 to 110 make 61. The growth stops at 101.
  const Case cases[] = {{640, {51, 61, 71, 81, 91, 101, 101, 101}}, {1024, {51, 61, 71}}, {1280, {221, 221, 221, 221}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.width);
    std::vector<std::vector<int>> segments = segments_of(packets, c.width);
    std::vector<size_t> got = sizes(segments);
    got.resize(std::min(got.size(), c.first_sizes.size()));
    EXPECT_EQ(got, c.first_sizes);
    for (size_t i = 1; i < segments.size(); i++) {
      // The keyframe that ends a segment begins the next one too.
      EXPECT_EQ(segments[i].front(), segments[i - 1].back());
      EXPECT_TRUE(packets[size_t(segments[i].front())].key);
    }
  }
}

TEST(I264SegmentRule, LongGroupIsCutAt999AndRestartsFromTheSavedKeyframe) {
  lumeo_test::TempDir dir;
  std::vector<Packet> packets = clip_packets(dir, 1100, 2000);
  ASSERT_EQ(packets.size(), 1100u);
  std::vector<std::vector<int>> segments = segments_of(packets, 640);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].size(), 999u);
  // Packet 0 is the only keyframe, so it is replayed before packets 999 to 1099: 1 + 101.
  ASSERT_EQ(segments[1].size(), 1u + 101u);
  EXPECT_EQ(segments[1][0], 0);
  EXPECT_EQ(segments[1][1], 999);
}

TEST(I264SegmentRule, KeyframeTestAndRisingTimes) {
  // Four length bytes come first, then the unit's header, whose low five bits are its type: 0x65
  // gives 5, 0x41 gives 1.
  const struct {
    std::vector<uint8> data;
    int32 demuxer_key;
    int32 key;
  } cases[] = {
      {{0, 0, 0, 2, 0x65, 0x88}, 0, 1},  // IDR unit
      {{0, 0, 0, 2, 0x41, 0x9a}, 0, 0},  // non-IDR slice
      {{0, 0, 0, 2, 0x06, 0x05}, 1, 1},  // SEI first, flagged by the demuxer
      {{0, 0, 0, 0}, 0, 0},              // no unit at all
  };
  for (const auto &c : cases) {
    EXPECT_EQ(i264_sample_is_keyframe(c.data.data(), int32(c.data.size()), c.demuxer_key), c.key);
  }
  // Starting at -1 lets time 0 pass unchanged. A time not above the last becomes last + 10000: the
  // second 40000 gives 50000, then 20000 gives 60000.
  int64 last = -1;
  std::vector<int64> got;
  for (int64 t : {0, 40000, 40000, 20000, 100000}) got.push_back(i264_sample_time(t, &last));
  EXPECT_EQ(got, (std::vector<int64>{0, 40000, 50000, 60000, 100000}));
}

}  // namespace
