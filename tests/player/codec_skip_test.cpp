/*
 * Checks which FFmpeg discard levels a decoder context gets for a given processor count, screen
 * width, codec and frame size. The first test goes through the combinations as a table, the second
 * shows that the chosen level table persists between calls, and the third follows a real clip
 * through the decoder's analysis. The choice rests on process-wide state, so each case runs inside
 * a Facts object that sets the state up and clears it again.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "player/base/oxa_base.h"
#include "player/decode/codec_skip.h"
#include "player/decode/ffmpeg_dec.h"
#include "support/media_maker.h"

namespace {

// Holds the processor count and screen size for one scope, so the overrides are removed even when
// an ASSERT leaves the test early.
struct Facts {
  Facts(int32 cpus, int32 screen) {
    // Needed before the new values are set, because a table chosen by an earlier case would
    // otherwise stay in force.
    codec_skip_reset();
    oxa_set_cpu_count(cpus);
    // The height follows from the width at 2:3, so 320 gives 480.
    oxa_set_screen_pixels(screen, screen * 3 / 2);
  }
  ~Facts() {
    codec_skip_reset();
    oxa_set_cpu_count(0);
    oxa_set_screen_pixels(0, 0);
  }
};

TEST(CodecSkip, TablesByProcessorsScreenCodecAndSize) {
  struct Case {
    int32 cpus, screen;
    AVCodecID codec;
    int32 w, h;
    // The frame value is expected in both skip_frame and skip_idct. A level of -1 means that the
    // call must leave the context alone.
    int loop, frame, mark;
  } cases[] = {
      {1, 320, AV_CODEC_ID_H264, 640, 360, 8, 8, 0},       // class 1, table 1
      {2, 320, AV_CODEC_ID_H264, 1280, 720, 48, 8, 3},     // class 5, table 4
      {1, 320, AV_CODEC_ID_H264, 400, 300, -1, -1, 0},     // below threshold 1: untouched
      {1, 320, AV_CODEC_ID_MPEG2VIDEO, 1280, 720, 0, 0, 0},
      {1, 320, AV_CODEC_ID_THEORA, 640, 480, 0, 0, 0},
      {1, 320, AV_CODEC_ID_RV40, 1920, 1080, 48, 32, 0},   // class 7
      {1, 320, AV_CODEC_ID_WMV2, 640, 480, 16, 16, 0},     // 307200: class 2
      {1, 320, AV_CODEC_ID_WMV2, 640, 600, 48, 16, 0},     // 384000: class 3
      {1, 640, AV_CODEC_ID_WMV2, 640, 480, 16, 16, 0},     // table 2
      {1, 640, AV_CODEC_ID_MPEG4, 800, 600, 48, 8, 0},     // 480000: class 4
      {1, 1024, AV_CODEC_ID_H264, 640, 360, 0, 0, 0},      // table 3
      {1, 1024, AV_CODEC_ID_MPEG4, 640, 600, 48, 0, 0},    // 384000: class 3
      {2, 320, AV_CODEC_ID_H264, 640, 360, 0, 0, 3},       // two processors: 230400 is class 1
      {2, 320, AV_CODEC_ID_WMV3, 720, 560, 16, 16, 3},     // 403200: class 3
      {2, 320, AV_CODEC_ID_MPEG4, 1920, 1080, 48, 8, 3},
      {3, 320, AV_CODEC_ID_H264, 640, 360, -1, -1, 0},     // more processors: codec defaults kept
      {8, 320, AV_CODEC_ID_H264, 1280, 720, -1, -1, 0},
      {8, 1024, AV_CODEC_ID_H264, 1920, 1080, -1, -1, 0},
      {8, 320, AV_CODEC_ID_RV40, 1920, 1080, -1, -1, 0},
      {1, 320, AV_CODEC_ID_H264, -1, 360, -1, -1, 0},
  };
  for (const Case &c : cases) {
    Facts facts(c.cpus, c.screen);
    AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
    // -1 is not one of FFmpeg's discard constants, so an untouched field can be told from one that
    // was set to 0, which is also FFmpeg's default.
    ctx->skip_loop_filter = ctx->skip_frame = ctx->skip_idct = static_cast<AVDiscard>(-1);
    init_codec_skip_frame_level(c.codec, c.w, c.h, ctx);
    std::string what = std::to_string(c.cpus) + " cpu " + std::to_string(c.screen) + " " +
                       avcodec_get_name(c.codec) + " " + std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_EQ(ctx->skip_loop_filter, c.loop) << what;
    EXPECT_EQ(ctx->skip_frame, c.frame) << what;
    EXPECT_EQ(ctx->skip_idct, c.frame) << what;
    EXPECT_EQ(get_av_rmvb_discard_mark(), c.mark) << what;
    avcodec_free_context(&ctx);
  }
}

TEST(CodecSkip, TableInForceIsNeverRestored) {
  Facts facts(1, 1024);
  AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
  init_codec_skip_frame_level(AV_CODEC_ID_H264, 640, 360, ctx);
  EXPECT_EQ(ctx->skip_frame, 0);  // table 3
  // Changes the screen without codec_skip_reset. After a reset, this width would give level 8 for
  // the same clip size, as the first row of the table above shows.
  oxa_set_screen_pixels(320, 480);
  init_codec_skip_frame_level(AV_CODEC_ID_H264, 640, 360, ctx);
  EXPECT_EQ(ctx->skip_frame, 0);  // a narrow screen leaves table 3 in force
  avcodec_free_context(&ctx);
}

TEST(CodecSkip, RealClipGetsItsLevelsAtAnalysis) {
  Facts facts(1, 320);
  std::string path = lumeo_test::media_clip("h264_640x360.mp4");
  FFMPEG_DEC *d = static_cast<FFMPEG_DEC *>(ffmpeg_dec_create(0, path.c_str(), nullptr));
  // The context and its levels are examined only after analysis has succeeded, hence the ASSERT.
  ASSERT_EQ(ffmpeg_dec_analyze_info(d), 1);
  // The same levels as the table's row for one processor, width 320 and H.264 at 640x360, this
  // time reached through the decoder itself.
  EXPECT_EQ(d->video_ctx->skip_loop_filter, 8);
  EXPECT_EQ(d->video_ctx->skip_frame, 8);
  EXPECT_EQ(d->video_ctx->skip_idct, 8);
  ffmpeg_dec_close(d);
  ffmpeg_dec_destroy(d);
}

}  // namespace
