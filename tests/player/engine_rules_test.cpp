/*
 * Checks the engine's small decision and bookkeeping functions against tables of worked inputs and
 * results, without playing a clip. Most tests loop over a local array of cases, so a new rule is
 * usually one more row. The audio tests build frames with make_frame, hand them to the chunking or
 * gathering function, and free only the pieces that come back out. The handle and capability tests
 * go through calls that take no object pointer, so the OS version and screen size they set must be
 * put back at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "player/control/oxa_player.h"
#include "player/decode/ffmpeg_dec.h"

namespace {

// The rows bracket two limits: a frame 15 ms ahead is shown and one 25 ms ahead is held, while 80
// ms late is still shown and 100 ms late is dropped. With more at 0 the same 100 ms late frame is
// shown after all.
TEST(EngineRules, ShowHoldDrop) {
  struct Case {
    int64 early;  // how far the frame lies ahead of the clock, microseconds
    int32 more;
    int32 want;
  } cases[] = {
      {15000, 1, OXA_RENDER_SHOW},  {25000, 1, OXA_RENDER_HOLD}, {-100000, 1, OXA_RENDER_DROP},
      {-100000, 0, OXA_RENDER_SHOW}, {-80000, 1, OXA_RENDER_SHOW}, {20000, 0, OXA_RENDER_SHOW},
  };
  for (const Case &c : cases) {
    // The clock stands at 1000000, so early = 25000 gives a frame time of 1025000.
    EXPECT_EQ(oxa_render_decide(1000000, 1000000 + c.early, c.more), c.want) << c.early << " " << c.more;
  }
}

// 320x240 planar pictures get two bytes a pixel, 153600, although 4:2:0 fills only 115200 of them.
// Width 1366 is sized from the decoder's line sizes instead: 112 * 2752 = 308224.
TEST(EngineRules, PoolSizing) {
  const int32 lines[3] = {1376, 688, 688};
  struct Case {
    int32 w, h, type;
    int64 want;
  } cases[] = {
      {320, 240, OXA_VFT_YUV420P, 320 * 240 * 2}, {642, 96, OXA_VFT_RGBA, 642 * 96 * 4},
      {320, 240, OXA_VFT_RGB24, 320 * 240 * 3},   {1366, 112, OXA_VFT_YUV420P, 112 * (1376 + 688 + 688)},
      {0, 240, OXA_VFT_YUV420P, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(oxa_frame_pool_size(c.w, c.h, lines, c.type), c.want) << c.w;
  // A width sized from the line sizes gives 0 when they are all 0; it does not fall back to width
  // times height.
  const int32 none[3] = {0, 0, 0};
  EXPECT_EQ(oxa_frame_pool_size(1366, 112, none, OXA_VFT_YUV420P), 0);
}

TEST(EngineRules, FrameLayoutFollowsTheReportedWidth) {
  EXPECT_EQ(oxa_choose_frame_type(OXA_VFT_YUV420P, 320), OXA_VFT_YUV420P);
  EXPECT_EQ(oxa_choose_frame_type(OXA_VFT_YUV420P, 642), OXA_VFT_RGBA);
  EXPECT_EQ(oxa_choose_frame_type(OXA_VFT_YUV420P, 1366), OXA_VFT_YUV420P);
}

// The frame and its data are separate oxa_malloc blocks, so both must be freed. Byte i holds i * 7
// modulo 256, which lets a test tell which offset a byte came from. The duration is cut to whole
// microseconds: 512 bytes at 192000 a second give 2666. bps must not be 0.
OXA_MEDIA_FRAME *make_frame(int32 length, int32 bps, int64 time) {
  OXA_MEDIA_FRAME *f = static_cast<OXA_MEDIA_FRAME *>(oxa_malloc(sizeof(OXA_MEDIA_FRAME)));
  f->data = static_cast<uint8 *>(oxa_malloc(static_cast<size_t>(length)));
  for (int32 i = 0; i < length; i++) f->data[i] = static_cast<uint8>(i * 7);
  f->length = length;
  f->time = time;
  f->bytes_per_second = bps;
  f->duration = static_cast<int64>(length) * 1000000 / bps;
  return f;
}

// A chunk of 7056 bytes is 40 ms at 176400 bytes a second. 106000 bytes make 15 such chunks,
// 105840 bytes, and a last one of 160.
TEST(EngineRules, AudioChunking) {
  struct Case {
    int32 length, bps;
    int32 chunks, last;
  } cases[] = {
      {88200, 176400, 1, 88200},   // exactly 0.5 s: whole
      {105840, 176400, 15, 7056},  // 0.6 s: 14 chunks and a full last one
      {106000, 176400, 16, 160},
  };
  for (const Case &c : cases) {
    OXA_QUEUE *q = queue_create_new(50);
    ASSERT_EQ(oxa_chunk_audio_frame(make_frame(c.length, c.bps, 2000000), q), c.chunks);
    int32 offset = 0;
    int32 index = 0;
    while (OXA_MEDIA_FRAME *f = static_cast<OXA_MEDIA_FRAME *>(queue_pop_new(q))) {
      // The time comes from the byte offset in the whole frame, not from adding rounded durations:
      // the third chunk starts at byte 14112, so at 2080000.
      EXPECT_EQ(f->time, 2000000 + static_cast<int64>(offset) * 1000000 / c.bps);
      // The second chunk starts at byte 7056, whose pattern value is 49392 modulo 256 = 240.
      EXPECT_EQ(f->data[0], static_cast<uint8>(offset * 7));
      if (++index == c.chunks) {
        EXPECT_EQ(f->length, c.last);
      }
      else EXPECT_EQ(f->length, 7056);
      offset += f->length;
      oxa_free(f->data);
      oxa_free(f);
    }
    EXPECT_EQ(offset, c.length);
    queue_destory_new(q);
  }
}

// A 7.1 float WAV comes in packets of under 3 ms: pieces of at least 20 ms keep the queues' counts
// of pieces holding about the time of sound they hold with codec frames.
TEST(EngineRules, AudioGathersIntoTwentyMillisecondPieces) {
  const int32 bps = 192000;  // 48 kHz stereo 16-bit: 512 bytes are 2.67 ms
  struct In {
    int32 length;
    int32 bps;
    int64 time;
  };
  // In the first case 20 ms are 3840 bytes, so eight packets of 512 are needed. Eighteen packets
  // give two pieces of 4096, the second at 8 * 2666 = 21328, and leave two packets gathering.
  struct Case {
    const char *name;
    std::vector<In> frames;
    std::vector<std::pair<int64, int32>> pieces;  // time and length of each finished piece, in order
    int32 left;                                   // length still gathering at the end
  } cases[] = {
      {"tiny packets join", std::vector<In>(18, In{512, bps, 0}), {{0, 8 * 512}, {8 * 2666, 8 * 512}}, 2 * 512},
      {"a codec frame passes whole", {{4416, bps, 0}}, {{0, 4416}}, 0},
      {"a gap in time starts anew", {{512, bps, 0}, {512, bps, 500000}}, {{0, 512}}, 512},
      {"another rate starts anew", {{512, bps, 0}, {512, 96000, 2666}}, {{0, 512}}, 512},
  };
  for (Case &c : cases) {
    // Times follow on from the frame before unless the table sets one.
    int64 next = 0;
    OXA_MEDIA_FRAME *gathered = nullptr;
    std::vector<std::pair<int64, int32>> got;
    for (const In &in : c.frames) {
      int64 t = in.time ? in.time : next;
      OXA_MEDIA_FRAME *f = make_frame(in.length, in.bps, t);
      next = t + f->duration;
      // After a gap or a change of rate, the piece returned holds the earlier sound and the frame
      // just passed in stays in gathered.
      if (OXA_MEDIA_FRAME *piece = oxa_gather_audio_frame(&gathered, f)) {
        EXPECT_EQ(piece->duration, static_cast<int64>(piece->length) * 1000000 / piece->bytes_per_second) << c.name;
        for (int32 i = 0; i < piece->length; i++) {
          // The pattern starts again at each joined frame. The modulo works because the frames of
          // one case share one length.
          if (piece->data[i] != static_cast<uint8>((i % in.length) * 7)) {
            ADD_FAILURE() << c.name << ": byte " << i << " of the piece is not the frames' own";
            break;
          }
        }
        got.emplace_back(piece->time, piece->length);
        ffmpeg_dec_free_media_frame(piece);
      }
    }
    EXPECT_EQ(got, c.pieces) << c.name;
    EXPECT_EQ(gathered ? gathered->length : 0, c.left) << c.name;
    ffmpeg_dec_free_media_frame(gathered);
  }
}

// Calls on an unknown handle answer 1, but the position query answers 517, sets the position to 0
// and accepts a null result pointer.
TEST(EngineRules, BadHandlesAndIds) {
  ASSERT_EQ(oxa_obj_init("/tmp"), 0);
  OXA_RENDER_CALLBACK fn = reinterpret_cast<OXA_RENDER_CALLBACK>(1);
  void *user = &fn;
  EXPECT_EQ(oxa_obj_play(0), 1);
  EXPECT_EQ(oxa_obj_play(77), 1);
  EXPECT_EQ(oxa_obj_load(77, "x.mp4"), 1);
  EXPECT_EQ(oxa_obj_close(77), 1);
  EXPECT_EQ(oxa_obj_get_render_callback_function(77, 4, &fn, &user), 1);
  int64 pos = 5;
  EXPECT_EQ(oxa_obj_get_play_pos_by_second(77, &pos), 517);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(oxa_obj_get_play_pos_by_second(77, nullptr), 517);
  EXPECT_EQ(oxa_set_play_effect(nullptr), 1);
}

TEST(EngineRules, StatisticsSerialiseLittleEndianWithALastZeroWord) {
  std::unique_ptr<DEC_OBJ_INFO> obj(new DEC_OBJ_INFO{});
  for (int32 w = 0; w < 18; w++) oxa_stat_set(obj.get(), w, 0x01020300 + w);
  uint8 out[OXA_STATISTICS_BYTES];
  // Filled with a non-zero byte first, so that a last word left unwritten would not pass for 0.
  // The loop above did set word 17.
  memset(out, 0xAA, sizeof out);
  oxa_serialise_statistics(obj.get(), out);
  for (int32 w = 0; w < 17; w++) {
    EXPECT_EQ(out[4 * w], w) << "word " << w;
    EXPECT_EQ(out[4 * w + 1], 0x03);
    EXPECT_EQ(out[4 * w + 2], 0x02);
    EXPECT_EQ(out[4 * w + 3], 0x01);
  }
  for (int32 i = 68; i < 72; i++) EXPECT_EQ(out[i], 0) << "word 17 is always 0";
}

// Value 3 needs both the newer OS and the larger screen; either one alone gives 2.
TEST(EngineRules, Capability) {
  struct Case {
    const char *os;
    int32 w, h, want;
  } cases[] = {{"4.0", 640, 960, 2}, {"5.0", 320, 480, 2}, {"5.0", 640, 960, 3}};
  for (const Case &c : cases) {
    oxa_set_os_version(c.os);
    oxa_set_screen_pixels(c.w, c.h);
    int32 value = 0, flag = 0;
    EXPECT_EQ(oxa_get_cur_os_player_capability(240, 0, 0, &value, &flag), 0);
    EXPECT_EQ(value, c.want) << c.os << " " << c.w;
    EXPECT_EQ(flag, 1);
  }
  int32 value = 0;
  EXPECT_EQ(oxa_get_cur_os_player_capability(241, 0, 0, &value, nullptr), 0);
  EXPECT_EQ(value, 0x40000009) << "an unknown query answers in the value, not the result";
  // Clears both settings, so that later tests do not inherit the last row's values.
  oxa_set_os_version(nullptr);
  oxa_set_screen_pixels(0, 0);
}

}  // namespace
