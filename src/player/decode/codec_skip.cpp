// The tables in force are process-wide: the first analysis settles them from the processor count
// and the screen width, and they are never restored. Machines of more than two processors skip
// nothing.
#include "player/decode/codec_skip.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>

#include "player/base/oxa_base.h"

namespace {

// Chooses how much decoding work to leave out for a picture of a given codec and size.
// init_codec_skip_frame_level picks thresholds and a table from the processor count and screen
// width, finds the picture's size class by its pixel count, and writes the codec's entries into
// the FFmpeg context. The choice is kept in globals that every decoder shares, until
// codec_skip_reset puts the start values back.
constexpr int kClasses = 7;
constexpr int kCodecs = 8;

// Ascending order is required: the class search stops at the first threshold the picture does not
// reach.
constexpr int32 kThresholdsOne[kClasses] = {168000, 307200, 374400, 480000, 921600, 1296000, 2073600};
constexpr int32 kThresholdsTwo[kClasses] = {216000, 307200, 403200, 480000, 921600, 1296000, 2073600};

// A codec's position here is also its row in each of the four tables, so their order must stay in
// step.
constexpr AVCodecID kCodecList[kCodecs] = {AV_CODEC_ID_RV30, AV_CODEC_ID_RV40, AV_CODEC_ID_WMV1,
                                           AV_CODEC_ID_WMV2, AV_CODEC_ID_WMV3, AV_CODEC_ID_VC1,
                                           AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264};

// Both arrays are indexed by size class and hold AVDiscard values: 8 drops non-reference pictures,
// 16 bidirectional ones too, 32 all but key pictures, 48 everything.
struct Row {
  uint8 loop[kClasses];
  uint8 frame[kClasses];
};

constexpr Row kRv3a = {{48, 48, 48, 48, 48, 48, 48}, {0, 8, 8, 8, 8, 32, 32}};
constexpr Row kRv4a = {{48, 48, 48, 48, 48, 48, 48}, {8, 8, 8, 16, 16, 32, 32}};
constexpr Row kRv4b = {{48, 48, 48, 48, 48, 48, 48}, {8, 8, 8, 8, 8, 32, 32}};
constexpr Row kWmvA = {{0, 16, 48, 32, 32, 32, 32}, {0, 16, 16, 32, 32, 32, 32}};
constexpr Row kWmvB = {{0, 16, 16, 32, 32, 32, 32}, {0, 16, 16, 32, 32, 32, 32}};
constexpr Row kH264A = {{8, 8, 8, 8, 48, 48, 48}, {8, 8, 8, 8, 8, 32, 32}};
constexpr Row kLate3 = {{0, 0, 0, 48, 48, 48, 48}, {0, 0, 0, 8, 8, 32, 32}};

constexpr Row kTable1[kCodecs] = {kRv3a, kRv4a, kWmvA, kWmvA, kWmvA, kWmvB,
                                  {{0, 0, 48, 48, 48, 48, 48}, {0, 0, 0, 16, 16, 32, 32}}, kH264A};
constexpr Row kTable2[kCodecs] = {kRv3a, kRv4b, kWmvB, kWmvB, kWmvB, kWmvB, kLate3, kH264A};
constexpr Row kTable3[kCodecs] = {kRv3a, kRv4b, kWmvB, kWmvB, kWmvB, kWmvB,
                                  {{0, 0, 48, 48, 48, 48, 48}, {0, 0, 0, 8, 8, 32, 32}}, kLate3};
constexpr Row kRvTwo = {{0, 0, 48, 48, 48, 48, 48}, {0, 0, 0, 8, 8, 32, 32}};
constexpr Row kWmvTwo = {{0, 16, 16, 16, 32, 32, 32}, {0, 16, 16, 16, 32, 32, 32}};
constexpr Row kTable4[kCodecs] = {kRvTwo, kRvTwo, kWmvTwo, kWmvTwo, kWmvTwo, kWmvTwo,
                                  {{0, 0, 0, 0, 0, 48, 48}, {0, 0, 0, 0, 0, 8, 8}}, kLate3};

const int32 *g_thresholds = kThresholdsOne;
const Row *g_table = kTable1;
std::atomic<int32> g_discard_mark{0};

}  // namespace

void set_av_rmvb_discard_mark(int32 mark) { g_discard_mark.store(mark); }

int32 get_av_rmvb_discard_mark() { return g_discard_mark.load(); }

void codec_skip_reset() {
  g_thresholds = kThresholdsOne;
  g_table = kTable1;
  g_discard_mark.store(0);
}

void init_codec_skip_frame_level(int32 codec_id, int32 width, int32 height, AVCodecContext *ctx) {
  int32 cpus = oxa_get_cpu_count();
  // The tables were written for one- and two-processor phones; more processors keep up unskipped.
  if (cpus > 2) {
    set_av_rmvb_discard_mark(0);
    return;
  }
  if (cpus == 2) {
    set_av_rmvb_discard_mark(3);
    g_thresholds = kThresholdsTwo;
    g_table = kTable4;
  } else {
    set_av_rmvb_discard_mark(0);
    // Below 640 the table stays as it was, which is table 1 at the start or after a reset.
    int32 screen = oxa_get_screen_width();
    if (screen >= 1024) {
      g_table = kTable3;
    } else if (screen >= 640) {
      g_table = kTable2;
    }
  }
  // The mark and the tables are settled by now, even when the size or context is unusable.
  if (width < 0 || height < 0 || !ctx) return;
  // Widened before multiplying so that large sizes do not overflow 32 bits.
  int64 pixels = static_cast<int64>(width) * height;
  int k = 0;
  while (k < kClasses && pixels >= g_thresholds[k]) k++;
  // Below the lowest threshold the context keeps the settings it came with.
  if (k == 0) return;
  for (int c = 0; c < kCodecs; c++) {
    if (kCodecList[c] == codec_id) {
      // H.264 at 1280x720 has 921600 pixels and reaches five thresholds, so k is 5 and entry 4
      // applies: in table 1 that is loop 48 and frame 8.
      const Row &row = g_table[c];
      ctx->skip_loop_filter = static_cast<AVDiscard>(row.loop[k - 1]);
      ctx->skip_frame = static_cast<AVDiscard>(row.frame[k - 1]);
      ctx->skip_idct = static_cast<AVDiscard>(row.frame[k - 1]);
      return;
    }
  }
  // A codec outside the list goes back to FFmpeg's default discarding.
  ctx->skip_loop_filter = AVDISCARD_DEFAULT;
  ctx->skip_frame = AVDISCARD_DEFAULT;
  ctx->skip_idct = AVDISCARD_DEFAULT;
}
