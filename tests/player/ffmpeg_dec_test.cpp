/*
 * Runs generated clips through the FFmpeg-based decoder and compares the results with what the
 * ffprobe and ffmpeg tools say of the same files. open_clip gives an analysed decoder; decode_all
 * reads its packets into three queues, decodes them and collects pictures, sound and subtitles,
 * which tests set beside the output of reference. Pool and LendingRing supply frame records in the
 * engine's place, found through the decoder field of DEC_OBJ_INFO. Packets, audio and subtitle
 * frames and lent pictures must be given back by whoever took them. Further tests cover late
 * pictures, seeks, broken inputs, network paths and the choice of decoder table.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
}

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "player/base/oxa_base.h"
#include "player/decode/codec_skip.h"
#include "player/decode/dec_proxy.h"
#include "player/decode/ffmpeg_dec.h"
#include "support/media_maker.h"
#include "support/packet_queues.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "yuv_reference.h"

namespace {

using lumeo_test::media_clip;
using lumeo_test::run_tool;
using lumeo_test::shell_quote;

struct Quiet : ::testing::Environment {
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
// Registered during static initialisation because googletest needs its environments before the
// tests start. googletest then owns the object and deletes it.
const auto *g_quiet = ::testing::AddGlobalTestEnvironment(new Quiet);

// Closing comes before destroying, as the second frees what the first still works on. unique_ptr
// does not call this for a null decoder.
struct DecDeleter {
  void operator()(FFMPEG_DEC *d) const {
    ffmpeg_dec_close(d);
    ffmpeg_dec_destroy(d);
  }
};
using Dec = std::unique_ptr<FFMPEG_DEC, DecDeleter>;

// The decoder comes back even when its analysis failed, so callers must look at analysed or at the
// codec contexts before using it. It is null when creation itself refuses the path, and analysed
// is then 0.
Dec open_clip(const std::string &path, int32 *analysed = nullptr) {
  Dec d(static_cast<FFMPEG_DEC *>(ffmpeg_dec_create(0, path.c_str(), nullptr)));
  int32 r = d ? ffmpeg_dec_analyze_info(d.get()) : 0;
  if (analysed) *analysed = r;
  return d;
}

// A frame pool of one buffer, sized as the engine sizes it; ASan sees any overrun.
struct Pool {
  std::vector<uint8> buffer;
  OXA_VIDEO_FRAME frame{};
  // When false, provide hands out no record, as an engine with no free buffer would.
  bool give = true;
  ~Pool() { ffmpeg_dec_release_picture(&frame, 1); }
  // Refusal is told by a null *out, not by the result, which is 0 both ways. The same record is
  // handed out each time, so a picture must be read before the next one is decoded.
  static int32 provide(void *engine, OXA_VIDEO_FRAME **out, int32) {
    Pool *p = static_cast<Pool *>(static_cast<DEC_OBJ_INFO *>(engine)->decoder);
    *out = p->give ? &p->frame : nullptr;
    return 0;
  }
};

// obj.decoder points into this very object, so an Engine must not be copied or moved.
struct Engine {
  DEC_OBJ_INFO obj{};
  Pool pool;
  // factor is the bytes a pixel the buffer allows: 2 for planar, 4 for RGBA. The size is taken
  // from the decoder, so the clip must have been analysed with a picture stream.
  Engine(FFMPEG_DEC *d, int32 factor) {
    obj.decoder = &pool;
    obj.thinning.interval = 1;
    pool.buffer.resize(static_cast<size_t>(d->width) * d->height * factor);
    pool.frame.buffer = pool.buffer.data();
  }
};

using Queues = lumeo_test::PacketQueues;

// Processor count the decoder sees, for one test.
struct Processors {
  // Must be in place before open_clip, since the opened decoder already has its thread count.
  // Setting 0 afterwards ends the override.
  explicit Processors(int32 n) { oxa_set_cpu_count(n); }
  ~Processors() { oxa_set_cpu_count(0); }
};

struct Decoded {
  std::vector<std::string> pictures;
  size_t lent = 0;  // pictures the decoder lent instead of copying
  std::vector<int64> picture_times;
  std::string pcm;
  // These keep length, time and rate for checks; the bytes themselves are appended to pcm.
  std::vector<OXA_MEDIA_FRAME> audio;  // data pointers cleared
  std::vector<std::pair<std::string, int64>> subtitles;
  std::vector<int64> subtitle_durations;
};

// A lent planar picture laid out as the copy into a frame buffer lays it: luma rows of the
// output width, then each chroma plane's rows of half that width, in a buffer of `bytes`.
std::string lent_as_copy(const OXA_VIDEO_FRAME *f, int32 w, int32 h, size_t bytes) {
  std::string out;
  // Rows are taken one by one because the decoder's pitch may be wider than the picture.
  for (int32 y = 0; y < h; y++) out.append(reinterpret_cast<const char *>(f->planes[0]) + static_cast<int64>(y) * f->pitches[0], w);
  for (int p = 1; p <= 2; p++) {
    for (int32 y = 0; y < h / 2; y++)
      out.append(reinterpret_cast<const char *>(f->planes[p]) + static_cast<int64>(y) * f->pitches[p], w / 2);
  }
  // Fills the rest with zeros: a 320x240 picture takes 115200 bytes of a 153600-byte pool buffer.
  // Callers compare only the picture's part.
  out.resize(bytes, '\0');
  return out;
}

// Reads the whole input through separate-packet and decodes every packet in order; with lend
// the frame record takes the decoder's own pictures where it can.
Decoded decode_all(FFMPEG_DEC *d, int32 type, int32 factor, int max_pictures = 1 << 30, Engine *engine = nullptr,
                   bool lend = false) {
  Decoded out;
  Engine own(d, factor);
  // A caller's own engine keeps its clock and thinning state, which the test sets beforehand and
  // reads afterwards.
  Engine &e = engine ? *engine : own;
  e.pool.frame.takes_picture = lend ? 1 : 0;
  ffmpeg_dec_set_dst_video_frame_type(d, type);
  Queues q;
  // The bound ends the loop if the decoder stopped reporting the end of input.
  for (int guard = 0; guard < 200000; guard++) {
    int32 r = ffmpeg_dec_separate_packet(d, q.v, q.a, q.s);
    while (void *p = queue_pop_new(q.v)) {
      OXA_VIDEO_FRAME *f = ffmpeg_dec_decode_next_video_frame(d, p, Pool::provide, &e.obj);
      // A record with picture set holds planes on loan, so its buffer is not the place to read.
      // Past max_pictures both branches fail, and pictures are still decoded and released but not
      // kept.
      if (f && f->picture && static_cast<int>(out.pictures.size()) < max_pictures) {
        out.pictures.push_back(lent_as_copy(f, d->width, d->height, e.pool.buffer.size()));
        out.picture_times.push_back(f->time);
        out.lent++;
      } else if (f && static_cast<int>(out.pictures.size()) < max_pictures) {
        out.pictures.emplace_back(reinterpret_cast<char *>(f->buffer), static_cast<size_t>(f->length));
        out.picture_times.push_back(f->time);
      }
      // Released only after the copy above, and before the single pool record is used for the next
      // picture.
      if (f) ffmpeg_dec_release_picture(f, 0);
      ffmpeg_dec_free_packet(p);
    }
    while (void *p = queue_pop_new(q.a)) {
      if (OXA_MEDIA_FRAME *f = ffmpeg_dec_decode_next_audio_frame(d, p)) {
        out.pcm.append(reinterpret_cast<char *>(f->data), static_cast<size_t>(f->length));
        // Only the description is kept. data is cleared in the copy because the frame is freed
        // just below, which would leave it dangling.
        OXA_MEDIA_FRAME copy = *f;
        copy.data = nullptr;
        out.audio.push_back(copy);
        ffmpeg_dec_free_media_frame(f);
      }
      ffmpeg_dec_free_packet(p);
    }
    while (void *p = queue_pop_new(q.s)) {
      if (OXA_MEDIA_FRAME *f = ffmpeg_dec_decode_next_subtitle_frame(d, p)) {
        out.subtitles.emplace_back(reinterpret_cast<char *>(f->data), f->time);
        out.subtitle_durations.push_back(f->duration);
        // The text ends in a zero byte that length does not count.
        EXPECT_EQ(strlen(reinterpret_cast<char *>(f->data)), static_cast<size_t>(f->length));
        ffmpeg_dec_free_media_frame(f);
      }
      ffmpeg_dec_free_packet(p);
    }
    // Tested last, so that packets queued by the call that reported the end are still decoded.
    if (r == -1) break;
  }
  return out;
}

std::string probe(const std::string &path, const std::string &entries) {
  return run_tool("ffprobe -v error " + entries + " -of csv=p=0 " + shell_quote(path));
}

// The closing dash sends ffmpeg's output to the pipe that run_tool reads. A failed run is reported
// here, but the test goes on with whatever came out.
std::string reference(const std::string &path, const std::string &args) {
  bool ok = false;
  std::string out = run_tool("ffmpeg -v error -nostdin -i " + shell_quote(path) + " " + args + " -", &ok);
  EXPECT_TRUE(ok) << args;
  return out;
}

// The left `width` columns of each plane of a 4:2:0 raw frame `src_width` wide.
std::string crop420(const std::string &frame, int src_width, int height, int width) {
  std::string out;
  // Chroma sizes round up: a 1366-wide picture has chroma rows of 683, of which a width of 1360
  // keeps 680.
  int cw = (src_width + 1) / 2, ch = (height + 1) / 2;
  for (int y = 0; y < height; y++) out += frame.substr(static_cast<size_t>(y) * src_width, width);
  size_t base = static_cast<size_t>(src_width) * height;
  for (int p = 0; p < 2; p++) {
    // The second chroma plane begins ch rows after the first, hence p * ch + y.
    for (int y = 0; y < ch; y++) out += frame.substr(base + static_cast<size_t>(p * ch + y) * cw, width / 2);
  }
  return out;
}

TEST(FfmpegDec, AnalysisAgreesWithFfprobe) {
  const char *clips[] = {"h264_aac.mp4", "surround.mkv",  "keys4.flv", "mpeg4_mp3.avi", "wmv2_wma2.asf",
                         "mpeg2_ac3.ts", "tone.mp3",      "tone.flac", "float.wav",     "video_only.mp4",
                         "w1366.mp4",    "float71.wav"};
  for (const char *name : clips) {
    std::string path = media_clip(name);
    ASSERT_FALSE(path.empty()) << name;
    int32 ok = 0;
    Dec d = open_clip(path, &ok);
    ASSERT_EQ(ok, 1) << name;
    // -1 is the answer for a stream that does not exist, so the start value has to be another one
    // to show that each index was written.
    int32 vi = -9, ai = -9, si = -9;
    ASSERT_EQ(ffmpeg_dec_get_stream_info(d.get(), &vi, &ai, &si), 0);
    int expect_v = -1, expect_a = -1, expect_s = -1;
    std::istringstream streams(probe(path, "-show_entries stream=index,codec_type,codec_name,width,height,sample_rate,channels,duration"));
    int64 longest_us = -1;
    for (std::string line; std::getline(streams, line);) {
      std::vector<std::string> f;
      std::stringstream ls(line);
      for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
      if (f.empty()) continue;
      // ffprobe prints fields in its own order, not the order asked for: index, codec name, type,
      // then width and height or sample rate and channels, with the duration last.
      ASSERT_GE(f.size(), 6u) << name << ": " << line;
      int index = atoi(f[0].c_str());
      const AVCodecDescriptor *desc = avcodec_descriptor_get_by_name(f[1].c_str());
      // The decoder is expected to choose the first stream of each type; later ones do not replace
      // it.
      if (f[2] == "video" && expect_v < 0) {
        expect_v = index;
        EXPECT_EQ(ffmpeg_dec_get_video_codec_id(d.get()), desc->id) << name;
        // The width is cut down to a multiple of 8, so 1366 becomes 1360 and 642 becomes 640. The
        // height is kept.
        EXPECT_EQ(ffmpeg_dec_get_width(d.get()), atoi(f[3].c_str()) / 8 * 8) << name;
        EXPECT_EQ(ffmpeg_dec_get_height(d.get()), atoi(f[4].c_str())) << name;
      } else if (f[2] == "audio" && expect_a < 0) {
        expect_a = index;
        EXPECT_EQ(ffmpeg_dec_get_audio_codec_id(d.get()), desc->id) << name;
        EXPECT_EQ(ffmpeg_dec_get_sample_rate(d.get()), atoi(f[3].c_str())) << name;
        int ch = atoi(f[4].c_str());
        // Sound with more than two channels is reported as the stereo it is mixed down to.
        EXPECT_EQ(ffmpeg_dec_get_num_of_channels(d.get()), ch > 2 ? 2 : ch) << name;
      } else if (f[2] == "subtitle" && expect_s < 0) {
        expect_s = index;
      }
      if ((f[2] == "video" || f[2] == "audio") && f.back() != "N/A") {
        longest_us = std::max<int64>(longest_us, static_cast<int64>(atof(f.back().c_str()) * 1e6));
      }
    }
    EXPECT_EQ(vi, expect_v) << name;
    EXPECT_EQ(ai, expect_a) << name;
    EXPECT_EQ(si, expect_s) << name;
    std::string fmt = probe(path, "-show_entries format=size,bit_rate,duration");
    long long size = 0, rate = 0;
    double duration = 0;
    // Here too ffprobe's order counts: duration, size, then bit rate.
    sscanf(fmt.c_str(), "%lf,%lld,%lld", &duration, &size, &rate);
    EXPECT_EQ(ffmpeg_dec_get_file_size(d.get()), size) << name;
    EXPECT_EQ(ffmpeg_dec_get_bit_rate(d.get()), rate) << name;
    // Some containers give no duration for their streams; the length of the whole file is used
    // then.
    if (longest_us < 0) longest_us = static_cast<int64>(duration * 1e6);
    // The longest stream is rounded to the nearest second, so 2600000 gives 3. A tolerance of 0
    // makes this an equality.
    EXPECT_NEAR(ffmpeg_dec_get_length_by_seconds(d.get()), (longest_us + 500000) / 1000000, 0) << name;
  }
}

TEST(FfmpegDec, AudioOnlyAnswersPlaneQueryWithZeros) {
  Dec d = open_clip(media_clip("tone.mp3"));
  // Start values other than 0 show that all five words are written even without a picture stream.
  int32 words[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(ffmpeg_dec_get_value(d.get(), 0, words), 0);
  for (int32 w : words) EXPECT_EQ(w, 0);
  EXPECT_EQ(ffmpeg_dec_get_width(d.get()), 0);
  EXPECT_EQ(ffmpeg_dec_get_length_by_seconds(d.get()), 2);
}

TEST(FfmpegDec, EndOfInputAfterFortyFailedReads) {
  Dec d = open_clip(media_clip("tone.flac"));
  Queues q;
  int32 r = 0;
  int guard = 0;
  while ((r = ffmpeg_dec_separate_packet(d.get(), q.v, q.a, q.s)) == 0 && guard++ < 100000) {
    // The queue is emptied now and then because a full one makes the call return 0 without
    // reading, and the end would not be reached.
    if (queue_get_len_new(q.a) > 1000) {
      while (void *p = queue_pop_new(q.a)) ffmpeg_dec_free_packet(p);
    }
  }
  ASSERT_EQ(r, -1);
  // The budget is full again: forty more failed reads, then the end once more.
  for (int i = 0; i < 40; i++) ASSERT_EQ(ffmpeg_dec_separate_packet(d.get(), q.v, q.a, q.s), 0) << i;
  // Reporting the end restores the allowance, so the forty calls before this one answer 0 and the
  // forty-first answers -1 again.
  EXPECT_EQ(ffmpeg_dec_separate_packet(d.get(), q.v, q.a, q.s), -1);
}

// Copied into a frame buffer, or lent by the decoder when the record takes its pictures (only
// pictures of the analysed size are lent: a cropped width is copied all the same).
TEST(FfmpegDec, PlanarPicturesEqualTheReference) {
  struct Case {
    const char *clip;
    int src_width;
    bool lendable;
  } cases[] = {{"h264_aac.mp4", 320, true}, {"mpeg4_mp3.avi", 320, true}, {"mpeg2_ac3.ts", 320, true},
               {"wmv2_wma2.asf", 320, true}, {"noindex.flv", 320, true},  {"w1366.mp4", 1366, false},
               {"w642.mp4", 642, false}};
  // Each clip is decoded twice, first copied and then with lending allowed, and both runs must
  // match the same reference bytes.
  for (const Case &c : cases) for (bool lend : {false, true}) {
    std::string path = media_clip(c.clip);
    Dec d = open_clip(path);
    ASSERT_TRUE(d && d->video_ctx) << c.clip;
    int w = d->width, h = d->height;
    Decoded got = decode_all(d.get(), OXA_VFT_YUV420P, 2, 1 << 30, nullptr, lend);
    // All or nothing is expected: with lending on, a clip of uncropped width lends every picture,
    // and a cropped one lends none.
    EXPECT_EQ(got.lent, lend && c.lendable ? got.pictures.size() : 0u) << c.clip << " lend " << lend;
    // Passthrough keeps ffmpeg from repeating or leaving out pictures to hold a steady rate, so
    // pictures can be paired by number.
    std::string ref = reference(path, "-fps_mode passthrough -pix_fmt yuv420p -f rawvideo");
    // A raw frame is the full luma plane and two chroma planes rounded up; for width 1366 the
    // chroma rows are 683 bytes.
    size_t ref_frame = static_cast<size_t>(c.src_width) * h + 2 * static_cast<size_t>((c.src_width + 1) / 2) * ((h + 1) / 2);
    size_t ref_count = ref.size() / ref_frame;
    ASSERT_GT(got.pictures.size(), ref_count / 2) << c.clip;
    ASSERT_LE(got.pictures.size(), ref_count) << c.clip;
    for (size_t i = 0; i < got.pictures.size(); i++) {
      ASSERT_EQ(got.pictures[i].size(), static_cast<size_t>(w) * h * 2) << c.clip;
      std::string want = crop420(ref.substr(i * ref_frame, ref_frame), c.src_width, h, w);
      // Only the 4:2:0 part is compared. The buffer is w * h * 2, so its last quarter lies beyond
      // the picture.
      ASSERT_TRUE(got.pictures[i].compare(0, want.size(), want) == 0) << c.clip << " picture " << i;
    }
  }
}

// Unscaled RGBA goes through our own converters: frame for frame the formula applied to
// ffmpeg's yuv420p pictures; a scaled size still goes through libswscale.
TEST(FfmpegDec, RgbaPicturesAreTheConverterFormula) {
  std::string path = media_clip("h264_640x360.mp4");
  Dec d = open_clip(path);
  ASSERT_TRUE(d && d->video_ctx);
  ASSERT_EQ(d->width, 640);
  ASSERT_EQ(d->height, 360);
  Decoded got = decode_all(d.get(), OXA_VFT_RGBA, 4);
  std::string ref = reference(path, "-fps_mode passthrough -pix_fmt yuv420p -f rawvideo");
  size_t yuv = 640 * 360 * 3 / 2, count = ref.size() / yuv;
  ASSERT_GT(got.pictures.size(), count / 2);
  // The decoder may pass over pictures; those it gives follow ffmpeg's in order.
  size_t j = 0;
  // Both indexes move on after a match, so a reference picture cannot serve twice and the order is
  // checked too. A wrong picture runs j to the end and fails the assertion below.
  for (size_t i = 0; i < got.pictures.size(); i++, j++) {
    while (j < count && got.pictures[i] != yuv_reference::frame420(ref.substr(j * yuv, yuv), 640, 360)) j++;
    ASSERT_LT(j, count) << "picture " << i << " is no reference frame";
  }
}

// Each output sample is three times the average of the input channels, clamped to 16 bits and
// written to both left and right. Six channels at 1000 give 3 * 6000 / 6 = 3000; six at 12000
// would give 36000 and are held at 32767.
std::string mix_reference(const std::string &s16, int channels) {
  std::string out;
  const int16_t *in = reinterpret_cast<const int16_t *>(s16.data());
  size_t frames = s16.size() / 2 / channels;
  for (size_t i = 0; i < frames; i++) {
    // 64 bits wide so that the sum and the multiplication by 3 cannot overflow before the clamp.
    int64_t sum = 0;
    for (int c = 0; c < channels; c++) sum += in[i * channels + c];
    int64_t v = std::clamp<int64_t>(3 * sum / channels, INT16_MIN, INT16_MAX);
    int16_t s = static_cast<int16_t>(v);
    out.append(reinterpret_cast<char *>(&s), 2).append(reinterpret_cast<char *>(&s), 2);
  }
  return out;
}

TEST(FfmpegDec, AudioEqualsTheReference) {
  struct Case {
    const char *clip;
    int mix_from;  // 0: compare directly
  } cases[] = {{"h264_aac.mp4", 0}, {"tone.mp3", 0},     {"tone.flac", 0},   {"float.wav", 0},
               {"wmv2_wma2.asf", 0}, {"mpeg2_ac3.ts", 0}, {"surround.mkv", 6}, {"float71.wav", 8}};
  for (const Case &c : cases) {
    std::string path = media_clip(c.clip);
    Dec d = open_clip(path);
    ASSERT_TRUE(d && d->audio_ctx) << c.clip;
    Decoded got = decode_all(d.get(), OXA_VFT_YUV420P, 2);
    std::string ref = reference(path, "-vn -sn -f s16le");
    if (c.mix_from) ref = mix_reference(ref, c.mix_from);
    ASSERT_FALSE(got.pcm.empty()) << c.clip;
    // A decoder may hold its last frame: nothing drains it at the end of input.
    ASSERT_LE(got.pcm.size(), ref.size()) << c.clip;
    // Up to 8192 bytes, 2048 stereo samples, may be missing at the end. Whatever was decoded must
    // match the reference from its first byte.
    EXPECT_LE(ref.size() - got.pcm.size(), 8192u) << c.clip;
    EXPECT_TRUE(ref.compare(0, got.pcm.size(), got.pcm) == 0) << c.clip;
    // Two bytes a sample: 44100 Hz stereo gives 176400. The channels are those after mixing down,
    // not the file's.
    int32 bps = d->sample_rate * d->channels * 2;
    for (size_t i = 0; i < got.audio.size(); i++) {
      EXPECT_EQ(got.audio[i].bytes_per_second, bps) << c.clip;
      EXPECT_EQ(got.audio[i].duration, static_cast<int64>(got.audio[i].length) * 1000000 / bps) << c.clip;
      // Times must rise strictly; two chunks with one time would be an error.
      if (i > 0) { EXPECT_GT(got.audio[i].time, got.audio[i - 1].time) << c.clip << " chunk " << i; }
    }
  }
}

TEST(FfmpegDec, SubtitlesOfMatroska) {
  // Cue times are the packets' own (the muxer shifts every stream by the audio's start delay).
  std::vector<int64> cue_times;
  std::istringstream pts(probe(media_clip("surround.mkv"), "-select_streams s:0 -show_entries packet=pts_time"));
  for (std::string line; std::getline(pts, line);) {
    if (!line.empty()) cue_times.push_back(static_cast<int64>(atof(line.c_str()) * 1e6 + 0.5));
  }
  ASSERT_EQ(cue_times.size(), 2u);
  // A wide check on the probed time itself, so that a misread ffprobe line is not taken as the
  // expected value.
  EXPECT_NEAR(cue_times[0], 500000, 50000);
  Dec d = open_clip(media_clip("surround.mkv"));
  Decoded srt = decode_all(d.get(), OXA_VFT_YUV420P, 2);
  ASSERT_EQ(srt.subtitles.size(), 2u);
  EXPECT_EQ(srt.subtitles[0].first, "First cue");
  EXPECT_EQ(srt.subtitles[0].second, cue_times[0]);
  EXPECT_EQ(srt.subtitles[1].first, "Second cue");
  EXPECT_EQ(srt.subtitles[1].second, cue_times[1]);

  Dec a = open_clip(media_clip("surround.mkv"));
  // Index and stream are changed together: packets are sorted by the one and decoded with the
  // other.
  a->subtitle_index = a->subtitle_index + 1;  // the ASS track follows the SRT one
  a->subtitle_stream = a->fmt->streams[a->subtitle_index];
  Decoded ass = decode_all(a.get(), OXA_VFT_YUV420P, 2);
  ASSERT_EQ(ass.subtitles.size(), 2u);
  EXPECT_EQ(ass.subtitles[0].first, "Styled cue");
  EXPECT_EQ(ass.subtitles[0].second, cue_times[0]);
  EXPECT_EQ(ass.subtitles[1].first, "Plain, with comma");
  // Every cue of the two tracks lasts one second: it leaves at its end, not at the next cue.
  for (const Decoded *track : {&srt, &ass}) {
    EXPECT_EQ(track->subtitle_durations, std::vector<int64>(2, 1000000));
  }

  Dec m = open_clip(media_clip("mov_text.mp4"));
  // The subtitle stream of this clip is found, yet its packets give no text frames. A picture
  // limit of 0 leaves only the subtitles of interest.
  EXPECT_GE(m->subtitle_index, 0);
  EXPECT_TRUE(decode_all(m.get(), OXA_VFT_YUV420P, 2, 0).subtitles.empty());
}

TEST(FfmpegDec, HandWrittenSsaLines) {
  Dec d = open_clip(media_clip("surround.mkv"));
  // The packets below are made by hand and do not pass through ffmpeg_dec_separate_packet, so the
  // stream alone is changed and the index stays.
  d->subtitle_stream = d->fmt->streams[d->subtitle_index + 1];
  std::string huge = "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,," + std::string(5000, 'x');
  // A line beginning with Dialogue has its text after the ninth comma, the Matroska form after the
  // eighth; with fewer commas there is no frame. Only a style block at the very start is removed,
  // so the later {\b0} stays. Styles whose names begin with image give no frame. \N and \n turn
  // into line feeds, while \h and a single backslash at the end are left as they are.
  struct Case {
    std::string line;
    const char *want;  // null: no frame
  } cases[] = {
      {"Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\b1}Bold{\\b0} tail", "Bold{\\b0} tail"},
      {"Dialogue: 0,0:00:01.00,0:00:02.00,image01,,0,0,0,,pic", nullptr},
      {"Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0", nullptr},
      {"3,0,Default,,0,0,0,,{\\an8}Top", "Top"},
      {"3,0,imagery,,0,0,0,,Top", nullptr},
      {"Dialogue", nullptr},
      {"Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Upper\\NLower\\nLast", "Upper\nLower\nLast"},
      {"3,0,Default,,0,0,0,,{\\an8}Top\\N\\NGap \\h end\\", "Top\n\nGap \\h end\\"},
  };
  for (const Case &c : cases) {
    AVPacket *p = av_packet_alloc();
    ASSERT_EQ(av_new_packet(p, static_cast<int>(c.line.size())), 0);
    memcpy(p->data, c.line.data(), c.line.size());
    p->pts = 1000;
    OXA_MEDIA_FRAME *f = ffmpeg_dec_decode_next_subtitle_frame(d.get(), p);
    if (c.want) {
      ASSERT_NE(f, nullptr) << c.line;
      EXPECT_STREQ(reinterpret_cast<char *>(f->data), c.want) << c.line;
    } else {
      EXPECT_EQ(f, nullptr) << c.line;
    }
    // Reached with null for the refused lines as well, so the free function has to accept it.
    ffmpeg_dec_free_media_frame(f);
    av_packet_free(&p);
  }
  AVPacket *p = av_packet_alloc();
  ASSERT_EQ(av_new_packet(p, static_cast<int>(huge.size())), 0);
  memcpy(p->data, huge.data(), huge.size());
  OXA_MEDIA_FRAME *f = ffmpeg_dec_decode_next_subtitle_frame(d.get(), p);
  ASSERT_NE(f, nullptr);
  // The limit applies to the whole line, not to its text. The fields before the text take 50
  // characters, so FFMPEG_DEC_SSA_LINE - 51 of the 5000 remain.
  EXPECT_EQ(f->length, FFMPEG_DEC_SSA_LINE - 1 - static_cast<int32>(huge.size() - 5000));
  ffmpeg_dec_free_media_frame(f);
  av_packet_free(&p);
}

// Video packets of a clip, in read order.
std::vector<AVPacket *> video_packets(FFMPEG_DEC *d, size_t n) {
  // The caller owns the returned packets and must free each one. There may be more than n, since a
  // read's whole queue is taken, or fewer if the input ends first.
  std::vector<AVPacket *> out;
  Queues q;
  while (out.size() < n && ffmpeg_dec_separate_packet(d, q.v, q.a, q.s) == 0) {
    while (void *p = queue_pop_new(q.v)) out.push_back(static_cast<AVPacket *>(p));
    while (void *p = queue_pop_new(q.a)) ffmpeg_dec_free_packet(p);
  }
  return out;
}

// Frame threads hold pictures back: the end of input still gives every one, a seek flushes the
// held ones, and each picture carries its own time.
TEST(FfmpegDec, ThreadedDecodingGivesEveryPictureWithItsTime) {
  const std::string path = media_clip("h264_aac.mp4");  // B-pictures, 75 pictures of 40 ms
  const std::string ref = reference(path, "-fps_mode passthrough -pix_fmt yuv420p -f rawvideo");
  const size_t frame = 320 * 240 * 3 / 2;
  ASSERT_EQ(ref.size(), 75 * frame);
  for (int32 cpus : {1, 2, 8}) {
    Processors processors(cpus);
    // -1 stands for no seek; 1 jumps to second 1 after some decoding.
    for (int64 seek : {-1, 1}) {
      const std::string what = std::to_string(cpus) + " processors, seek " + std::to_string(seek);
      Dec d = open_clip(path);
      ASSERT_TRUE(d && d->video_ctx) << what;
      if (cpus == 1) { EXPECT_EQ(d->video_ctx->thread_count, 1) << what; }
      // More threads are expected only where the machine itself has more than one processor, so
      // the check is left out elsewhere.
      if (cpus > 1 && av_cpu_count() > 1) { EXPECT_GT(d->video_thread_delay, 0) << what; }
      size_t first = 0;
      if (seek >= 0) {
        // Decode a little first so that the seek has held pictures to flush.
        Engine e(d.get(), 2);
        // Twelve packets are enough to leave pictures waiting in the decoder. Any that survived
        // the seek would come out first and shift the numbering checked below.
        std::vector<AVPacket *> packets = video_packets(d.get(), 12);
        for (AVPacket *p : packets) {
          ffmpeg_dec_decode_next_video_frame(d.get(), p, Pool::provide, &e.obj);
          ffmpeg_dec_free_packet(p);
        }
        ASSERT_EQ(ffmpeg_dec_seek(d.get(), seek), seek * 1000000) << what;
        // At 25 pictures a second, second 1 starts with picture 25, so 50 of the 75 remain.
        first = static_cast<size_t>(seek) * 25;
      }
      Decoded got = decode_all(d.get(), OXA_VFT_YUV420P, 2);
      ASSERT_EQ(got.pictures.size(), 75 - first) << what;
      for (size_t i = 0; i < got.pictures.size(); i++) {
        // Times may differ by up to 1 ms from the even 40 ms steps, as container time units round
        // them.
        EXPECT_NEAR(static_cast<double>(got.picture_times[i]), static_cast<double>((first + i) * 40000), 1000)
            << what << " picture " << i;
        ASSERT_TRUE(got.pictures[i].compare(0, frame, ref, (first + i) * frame, frame) == 0) << what << " picture " << i;
      }
    }
  }
}

// Frame records that take the decoder's pictures, handed out in turn as the engine's pool does:
// a record's picture is looked at only when the record comes round again, after the decoder
// has gone on for two more pictures.
struct LendingRing {
  OXA_VIDEO_FRAME records[3]{};
  size_t handed = 0, checked = 0, wrong = 0;
  // Numbers follow the order of handing out, which equals the reference's order as long as no
  // picture is dropped.
  size_t holds[3] = {};  // picture number each record holds
  const std::string *ref = nullptr;
  size_t frame_bytes = 0;
  LendingRing() {
    for (OXA_VIDEO_FRAME &r : records) r.takes_picture = 1;
  }
  ~LendingRing() {
    for (OXA_VIDEO_FRAME &r : records) ffmpeg_dec_release_picture(&r, 1);
  }
  // Compares the picture this record has held since it was handed out, then releases it. An empty
  // record is passed over, which covers the first three hand-outs. A picture overwritten by later
  // decoding counts as wrong.
  void look(int k) {
    if (!records[k].picture || !records[k].planes[0]) return;
    if (lent_as_copy(&records[k], 320, 240, frame_bytes) != ref->substr(holds[k] * frame_bytes, frame_bytes)) wrong++;
    checked++;
    ffmpeg_dec_release_picture(&records[k], 0);
  }
  static int32 provide(void *engine, OXA_VIDEO_FRAME **out, int32) {
    LendingRing *r = static_cast<LendingRing *>(static_cast<DEC_OBJ_INFO *>(engine)->decoder);
    int k = static_cast<int>(r->handed % 3);
    // Must come before holds is changed, because the old picture is compared under its old number.
    r->look(k);
    r->holds[k] = r->handed++;
    *out = &r->records[k];
    return 0;
  }
};

TEST(FfmpegDec, LentPicturesStayIntactWhileDecodingGoesOn) {
  const std::string path = media_clip("h264_aac.mp4");  // B-pictures, 75 pictures
  const std::string ref = reference(path, "-fps_mode passthrough -pix_fmt yuv420p -f rawvideo");
  for (int32 cpus : {1, 8}) {
    Processors processors(cpus);
    Dec d = open_clip(path);
    ASSERT_TRUE(d && d->video_ctx);
    ffmpeg_dec_set_dst_video_frame_type(d.get(), OXA_VFT_YUV420P);
    LendingRing ring;
    ring.ref = &ref;
    ring.frame_bytes = 320 * 240 * 3 / 2;
    DEC_OBJ_INFO obj{};
    obj.decoder = &ring;
    obj.thinning.interval = 1;
    Queues q;
    for (int guard = 0; guard < 200000; guard++) {
      int32 r = ffmpeg_dec_separate_packet(d.get(), q.v, q.a, q.s);
      while (void *p = queue_pop_new(q.v)) {
        // The returned record is deliberately not released here: the loan has to last until the
        // ring reaches it again.
        ffmpeg_dec_decode_next_video_frame(d.get(), p, LendingRing::provide, &obj);
        ffmpeg_dec_free_packet(p);
      }
      for (OXA_QUEUE *other : {q.a, q.s}) {
        while (void *p = queue_pop_new(other)) ffmpeg_dec_free_packet(p);
      }
      if (r == -1) break;
    }
    // The last three records do not come round again: 72 pictures are checked on reuse and 3 here,
    // which makes 75.
    for (int k = 0; k < 3; k++) ring.look(k);
    EXPECT_EQ(ring.handed, 75u) << cpus << " processors";
    EXPECT_EQ(ring.checked, 75u) << cpus << " processors";
    EXPECT_EQ(ring.wrong, 0u) << cpus << " processors";
  }
}

TEST(FfmpegDec, LatePicturesAreThinnedAndADueKeyIsJumpedTo) {
  // h264_aac.mp4: 75 pictures of 40 ms, key pictures at 0, 1 and 2 s; sync_onekey.mp4: 200
  // pictures, one key picture. The sound stands still, so the decoder catches up: late pictures
  // are thinned (one of each interval + 1 shown, the interval set by the lag of the last one
  // dropped), and from the first picture on time every one is shown.
  struct Case {
    const char *what, *clip;
    int64 sound_ms;
    bool clock_started, first_after_seek;
    int64 first_shown_ms;
    int64 shown;
    bool skipped;  // packets left undecoded on the way to a key picture
  } cases[] = {
      {"on time", "h264_aac.mp4", -100, true, false, 0, 75, false},
      // 0 dropped, 40 shown, 80 dropped, ...: 3 of the 6 late pictures, then 240 to 2960.
      {"late under 0.5 s: every second one shown", "h264_aac.mp4", 200, true, false, 40, 72, false},
      // 0 dropped (1.5 s late: interval 4) and the key at 1 s jumped to; 1000 dropped (0.5 s:
      // interval 2), 1040 shown, then one of two up to 1440; 1520 to 2960 on time.
      {"key at 1 s already due: jumped to", "h264_aac.mp4", 1500, true, false, 1040, 6 + 37, true},
      {"past the last key: jumped to it", "h264_aac.mp4", 2500, true, false, 2040, 6 + 12, true},
      {"clock not started", "h264_aac.mp4", 2500, false, false, 0, 75, false},
      {"sound restarted before the seek's first picture", "h264_aac.mp4", 1500, true, true, 0, 75, false},
      // 0, 40 and 80 dropped (interval 4, then 3), 120 shown.
      {"single key picture: thinned, never jumped", "sync_onekey.mp4", 1500, true, false, 120, 175, false},
  };
  for (int32 cpus : {1, 8}) {
    Processors processors(cpus);
    for (const Case &c : cases) {
      std::string what = std::string(c.what) + ", " + std::to_string(cpus) + " processors";
      Dec d = open_clip(media_clip(c.clip));
      ASSERT_TRUE(d && d->video_ctx) << what;
      // The expected count rests on there being no later key picture to jump to, so the clip is
      // checked first.
      if (std::string(c.clip) == "sync_onekey.mp4") { ASSERT_EQ(d->key_count, 1) << what; }
      Engine e(d.get(), 2);
      // Gives the engine object an audio queue. The test puts nothing in it, since the clip's
      // packets go through the queues of decode_all.
      OXA_QUEUE *audio = queue_create_new(4);
      e.obj.audio_packets = audio;
      e.obj.audio_clock_started = c.clock_started ? 1 : 0;
      e.obj.first_frame_after_seek = c.first_after_seek ? 1 : 0;
      // Nothing moves this time on, so the lag shrinks by 40 ms with each picture until the
      // decoder has caught up.
      e.obj.sound_time = c.sound_ms * 1000;
      Decoded got = decode_all(d.get(), OXA_VFT_YUV420P, 2, 1 << 30, &e);
      ASSERT_FALSE(got.picture_times.empty()) << what;
      EXPECT_NEAR(static_cast<double>(got.picture_times.front()), static_cast<double>(c.first_shown_ms * 1000), 1000)
          << what;
      // For the single-key clip the 175 are 13 of the 38 pictures up to 1480 ms and all 162 from
      // 1520 ms on.
      EXPECT_EQ(static_cast<int64>(got.picture_times.size()), c.shown) << what;
      EXPECT_EQ(e.obj.thinning.to_keyframe, 0) << what;
      // Pictures the codec gave, shown or not: all of them unless packets were left undecoded.
      int64 frames = std::string(c.clip) == "sync_onekey.mp4" ? 200 : 75;
      if (c.skipped) {
        // frame_number counts the pictures that left the codec, so it separates thinning, which
        // still decodes, from a jump, which leaves packets undecoded.
        EXPECT_LT(d->video_ctx->frame_number, frames) << what;
      } else {
        EXPECT_EQ(d->video_ctx->frame_number, frames) << what;
      }
      queue_destory_new(audio);
    }
  }
}

// A decoder that never catches up (the sound always the same lag ahead of the next picture)
// raises its skip interval with the lag and still hands out one picture of each interval + 1,
// evenly spread, with no key picture to jump to.
TEST(FfmpegDec, DecoderRunningLateKeepsHandingOutThinnedPictures) {
  struct Case {
    int64 lag_ms;
    int32 interval;
  } cases[] = {{-10, 1}, {200, 1}, {700, 2}, {1200, 3}, {2000, 4}, {6000, 4}};
  for (int32 cpus : {1, 8}) {
    Processors processors(cpus);
    for (const Case &c : cases) {
      std::string what = std::to_string(c.lag_ms) + " ms late, " + std::to_string(cpus) + " processors";
      Dec d = open_clip(media_clip("sync_onekey.mp4"));  // 200 pictures of 40 ms, one key picture
      ASSERT_TRUE(d && d->video_ctx) << what;
      Engine e(d.get(), 2);
      OXA_QUEUE *audio = queue_create_new(4);
      e.obj.audio_packets = audio;
      e.obj.audio_clock_started = 1;
      ffmpeg_dec_set_dst_video_frame_type(d.get(), OXA_VFT_YUV420P);
      std::vector<int64> shown;
      Queues q;
      for (int32 r = 0; r != -1;) {
        r = ffmpeg_dec_separate_packet(d.get(), q.v, q.a, q.s);
        while (void *p = queue_pop_new(q.v)) {
          // The next picture is due 40 ms after the last one decoded; the sound is lag ahead of it.
          int64 next = d->last_video_ts >= 0 ? d->last_video_ts + 40000 : 0;
          // Moves the sound along with the decoder so that the lag does not shrink. After the
          // picture at 80 ms, a lag of 700 ms gives 120000 + 700000 - 5000 = 815000.
          e.obj.sound_time = next + c.lag_ms * 1000 - 5000;
          if (OXA_VIDEO_FRAME *f = ffmpeg_dec_decode_next_video_frame(d.get(), p, Pool::provide, &e.obj)) {
            shown.push_back(f->time);
            ffmpeg_dec_release_picture(f, 0);
          }
          ffmpeg_dec_free_packet(p);
        }
        while (void *p = queue_pop_new(q.a)) ffmpeg_dec_free_packet(p);
        while (void *p = queue_pop_new(q.s)) ffmpeg_dec_free_packet(p);
      }
      // A lag of 700 ms has interval 2, so one picture in 3 is shown: 200 / 3 = 66, each 120 ms
      // after the last. At 2000 ms the interval is 4 and 40 are shown; 6000 ms gives no more than
      // that.
      int32 every = c.lag_ms <= 0 ? 1 : c.interval + 1;
      EXPECT_EQ(static_cast<int64>(shown.size()), 200 / every) << what;
      if (c.lag_ms > 0) EXPECT_EQ(e.obj.thinning.interval, c.interval) << what;
      for (size_t i = 1; i < shown.size(); i++) {
        EXPECT_EQ(shown[i] - shown[i - 1], every * 40000) << what << ", picture " << i;
      }
      EXPECT_EQ(e.obj.thinning.to_keyframe, 0) << what;
      // All 200 pictures are decoded even at the greatest lag, so only the handing out is thinned.
      EXPECT_EQ(d->video_ctx->frame_number, 200) << what;
      queue_destory_new(audio);
    }
  }
}

TEST(FfmpegDec, KeyframeClearsSkipEqualTimesMoveOnAndNoBufferGivesNoFrame) {
  // One decoding thread and no B-pictures: each packet gives its picture at once.
  Processors processors(1);
  Dec d = open_clip(media_clip("mpeg4_mp3.avi"));
  Engine e(d.get(), 2);
  std::vector<AVPacket *> packets = video_packets(d.get(), 30);
  ASSERT_GE(packets.size(), 27u);
  ASSERT_TRUE(packets[0]->flags & AV_PKT_FLAG_KEY);
  ASSERT_FALSE(packets[1]->flags & AV_PKT_FLAG_KEY);
  ASSERT_TRUE(packets[25]->flags & AV_PKT_FLAG_KEY);

  // While this flag is set, packet 1, which is no key picture, gives no frame and leaves the flag
  // alone. Packet 25 is a key picture and clears it.
  e.obj.thinning.to_keyframe = 1;
  EXPECT_EQ(ffmpeg_dec_decode_next_video_frame(d.get(), packets[1], Pool::provide, &e.obj), nullptr);
  EXPECT_EQ(e.obj.thinning.to_keyframe, 1);
  ffmpeg_dec_decode_next_video_frame(d.get(), packets[25], Pool::provide, &e.obj);
  EXPECT_EQ(e.obj.thinning.to_keyframe, 0);

  int64 first = d->last_video_ts;
  EXPECT_GE(first, 0);
  // A clone has the same timestamp as the packet just decoded. The decoder then moves its time on
  // by 25000 microseconds, so two pictures do not share one time.
  AVPacket *again = av_packet_clone(packets[25]);
  ffmpeg_dec_decode_next_video_frame(d.get(), again, Pool::provide, &e.obj);
  EXPECT_EQ(d->last_video_ts, first + 25000);
  av_packet_free(&again);

  // Without a record to fill, the decoder must return null for each packet and not fall back on an
  // earlier frame.
  e.pool.give = false;
  bool any = false;
  for (size_t i = 26; i < packets.size(); i++) {
    any |= ffmpeg_dec_decode_next_video_frame(d.get(), packets[i], Pool::provide, &e.obj) != nullptr;
  }
  EXPECT_FALSE(any);
  for (AVPacket *p : packets) ffmpeg_dec_free_packet(p);
}

// First picture after a seek: decoded from a keyframe at or before the target, equal to the
// reference picture at its time.
TEST(FfmpegDec, SeekLandsOnAKeyframeAtOrBeforeTheTarget) {
  const char *clips[] = {"h264_aac.mp4", "surround.mkv", "mpeg4_mp3.avi", "mpeg2_ac3.ts", "keys4.flv", "keys3.flv",
                         "noindex.flv"};
  for (const char *name : clips) {
    std::string path = media_clip(name);
    Dec d = open_clip(path);
    ASSERT_TRUE(d && d->video_ctx) << name;
    // Two similar FLV clips end up in different seek modes: the first seeks by its key picture
    // index and lands differently below.
    if (std::string(name) == "keys4.flv") { EXPECT_EQ(d->index.seek_mode, 0); }
    if (std::string(name) == "keys3.flv") { EXPECT_EQ(d->index.seek_mode, 1); }
    // The result is the time asked for, not the time of the key picture the decoder lands on.
    EXPECT_EQ(ffmpeg_dec_seek(d.get(), 1), 1000000) << name;
    Engine e(d.get(), 2);
    Queues q;
    OXA_VIDEO_FRAME *f = nullptr;
    for (int guard = 0; !f && guard < 2000; guard++) {
      if (ffmpeg_dec_separate_packet(d.get(), q.v, q.a, q.s) < 0) break;
      while (void *p = queue_pop_new(q.v)) {
        // Decodes only until the first picture appears; packets after it are just freed, so the
        // pool buffer still holds that picture for the comparison.
        if (!f) f = ffmpeg_dec_decode_next_video_frame(d.get(), p, Pool::provide, &e.obj);
        ffmpeg_dec_free_packet(p);
      }
      while (void *p = queue_pop_new(q.a)) ffmpeg_dec_free_packet(p);
      while (void *p = queue_pop_new(q.s)) ffmpeg_dec_free_packet(p);
    }
    ASSERT_NE(f, nullptr) << name;
    AVStream *st = d->video_stream;
    int64 pts = d->picture->best_effort_timestamp;
    // Timestamps may start above 0, as in transport streams, so the stream's start is taken off
    // before turning them into seconds.
    int64 start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    double seconds = (pts - start) * av_q2d(st->time_base);
    if (std::string(name) == "keys4.flv") {
      // By the index: the first keyframe after the interval that holds the target.
      EXPECT_NEAR(seconds, 2.0, 0.05) << name;
    } else {
      EXPECT_LE(seconds, 1.0 + 1e-6) << name << " pts " << pts << " start " << start;
      EXPECT_GE(seconds, 0.0) << name;
    }
    // Rounds to the nearest picture at 25 a second: 2.0 s is number 50.
    size_t index = static_cast<size_t>(seconds * 25 + 0.5);
    std::string ref = reference(path, "-fps_mode passthrough -pix_fmt yuv420p -f rawvideo");
    size_t frame = static_cast<size_t>(d->width) * d->height * 3 / 2;
    ASSERT_GE(ref.size(), (index + 1) * frame) << name;
    EXPECT_TRUE(ref.compare(index * frame, frame, reinterpret_cast<char *>(f->buffer), frame) == 0)
        << name << " at " << seconds;
  }
}

TEST(FfmpegDec, FailedSeekOnAPipeReturnsTheTimeBeforeIt) {
  // The decoder closes the pipe before everything is written. Left as it is by default, the signal
  // would end the process; ignored, write fails and the writer leaves its loop.
  signal(SIGPIPE, SIG_IGN);
  lumeo_test::TempDir dir;
  std::string fifo = dir.file("in.ts");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string bytes = lumeo_test::read_file(media_clip("mpeg2_ac3.ts"));
  // Opening a FIFO for writing waits for a reader, so writing in the test's own thread would block
  // before the decoder could open it.
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(fd);
  });
  {
    // The inner block closes the decoder before the join. A writer stuck on a full pipe then gets
    // an error, where it would otherwise keep the join waiting.
    Dec d = open_clip(fifo);
    ASSERT_TRUE(d && d->video_ctx);
    Engine e(d.get(), 2);
    Queues q;
    int pictures = 0;
    for (int guard = 0; pictures < 40 && guard < 4000; guard++) {
      if (ffmpeg_dec_separate_packet(d.get(), q.v, q.a, q.s) < 0) break;
      while (void *p = queue_pop_new(q.v)) {
        if (ffmpeg_dec_decode_next_video_frame(d.get(), p, Pool::provide, &e.obj)) pictures++;
        ffmpeg_dec_free_packet(p);
      }
      while (void *p = queue_pop_new(q.a)) ffmpeg_dec_free_packet(p);
    }
    int64 before = d->last_video_ts;
    ASSERT_GT(before, 0);
    // A pipe cannot go back, so the seek answers with the time of the last picture, not the 0
    // asked for, and leaves that time in place.
    EXPECT_EQ(ffmpeg_dec_seek(d.get(), 0), before);
    EXPECT_EQ(d->last_video_ts, before);
  }
  writer.join();
}

TEST(FfmpegDec, FullQueuesSleepWithoutReading) {
  Dec d = open_clip(media_clip("h264_aac.mp4"));
  Queues q;
  OXA_QUEUE *full = queue_create_new(1);
  int dummy;
  // One entry fills a queue of size 1. It stays in place during the call because nothing here
  // takes it out.
  queue_push_new(full, &dummy);
  int64 before = avio_tell(d->fmt->pb);
  EXPECT_EQ(ffmpeg_dec_separate_packet(d.get(), q.v, full, q.s), 0);
  // The unchanged read position shows that no packet was read and then thrown away for lack of
  // room. One full queue is enough, even with the others empty.
  EXPECT_EQ(avio_tell(d->fmt->pb), before);
  EXPECT_EQ(queue_get_len_new(q.v), 0);
  EXPECT_EQ(ffmpeg_dec_separate_packet(d.get(), nullptr, q.a, q.s), -1);
  queue_destory_new(full);
}

TEST(FfmpegDec, BadInputsFailCleanlyOrStayBounded) {
  lumeo_test::TempDir dir;
  std::string mp4 = lumeo_test::read_file(media_clip("h264_aac.mp4"));
  std::string noise;
  // A fixed seed gives the same noise on each run.
  srand(7);
  for (int i = 0; i < 200000; i++) noise.push_back(static_cast<char>(rand()));
  // In an MP4 file a box's four-byte size stands before its name, so cutting at moov - 4 removes
  // the whole box, with the index a player needs.
  size_t moov = mp4.find("moov");
  ASSERT_NE(moov, std::string::npos);
  struct Case {
    std::string path;
    bool opens;
  } cases[] = {
      {dir.write("empty.mp4", ""), false},
      {dir.write("half.mp4", mp4.substr(0, mp4.size() / 2)), false},
      {dir.write("noise.mp4", noise), false},
      {dir.write("nomoov.mp4", mp4.substr(0, moov - 4)), false},
      {dir.file("missing.mp4"), false},
      {"concat:" + media_clip("tone.mp3") + "|" + media_clip("tone.mp3"), false},
      {media_clip("w90.mp4"), true},
      {media_clip("size_change.ts"), true},
      {media_clip("flac8.flac"), true},
  };
  for (const Case &c : cases) {
    int32 ok = 0;
    Dec d = open_clip(c.path, &ok);
    EXPECT_EQ(ok, c.opens ? 1 : 0) << c.path << " " << (d && d->fmt ? d->fmt->iformat->name : "");
    if (!ok) continue;
    int32 w = d->width, h = d->height;
    for (int32 type : {OXA_VFT_YUV420P, OXA_VFT_RGBA}) {
      // Each output type gets a fresh decoder, because decode_all reads its input to the end. The
      // first decoder serves only for its size and contexts.
      Dec again = open_clip(c.path);
      int32 factor = type == OXA_VFT_RGBA ? 4 : 2;
      Decoded got = decode_all(again.get(), type, factor);
      // The limit uses the size found at analysis, so a stream that changes size midway must still
      // fit the buffer made for the first one.
      for (const std::string &pic : got.pictures) EXPECT_LE(pic.size(), static_cast<size_t>(w) * h * factor);
      for (const OXA_MEDIA_FRAME &a : got.audio) EXPECT_LE(a.length, FFMPEG_DEC_AUDIO_BUFFER);
      if (d->video_ctx) { EXPECT_FALSE(got.pictures.empty()) << c.path; }
      if (d->audio_ctx) { EXPECT_FALSE(got.pcm.empty()) << c.path; }
    }
  }
  // One character over the limit is refused at creation, before any file is opened.
  EXPECT_EQ(ffmpeg_dec_create(0, std::string(FFMPEG_DEC_PATH_MAX + 1, 'a').c_str(), nullptr), nullptr);
}

TEST(FfmpegDec, NetworkPathsAreNeverFetched) {
  // Non-blocking, so that the accept at the end returns at once when no connection is waiting.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname then tells which one goes into the
  // URLs.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
  const std::string host = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.flv";
  for (const char *scheme : {"http://", "HTTPS://", "ftp://"}) {
    const std::string url = scheme + host;
    SCOPED_TRACE(url);
    int32 ok = 1;
    Dec d = open_clip(url, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(d->is_network, 1);
    // Seeking must be harmless on a decoder that opened nothing: it answers 0, not the target.
    EXPECT_EQ(ffmpeg_dec_seek(d.get(), 3), 0);
  }
  EXPECT_LT(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), 0);  // nobody connected
  close(listener);
}

// The two stubs serve as recognisable addresses; the test compares pointers and does not call
// them.
int64 _stub_seek(void *, int64) { return 42; }
int32 _stub_free(void *) { return 7; }

TEST(DecoderProxy, OsVersionPicksTheTable) {
  // Starts from a copy of the FFmpeg table, so only the two replaced entries can show which table
  // was chosen.
  MIF_DEC_PROXY newer = *ffmpeg_dec_table();
  newer.seek = _stub_seek;
  newer.free_packet = _stub_free;
  decoder_proxy_register_new_table(&newer);
  struct Case {
    const char *os;
    bool newer;
  } cases[] = {{"4.0.2", false}, {"3.1.3", false}, {"4.1", true}, {"5.1", true}};
  for (const Case &c : cases) {
    oxa_set_os_version(c.os);
    EXPECT_EQ(decoder_proxy_init(), 0);
    EXPECT_EQ(mif_dec_proxy.reserved, nullptr);
    EXPECT_EQ(mif_dec_proxy.seek == _stub_seek, c.newer) << c.os;
    // This entry stays FFmpeg's own whichever table is chosen, although the newer table brings a
    // replacement.
    EXPECT_EQ(mif_dec_proxy.free_packet, ffmpeg_dec_free_packet) << c.os;
  }
  // Taken out again before newer leaves scope. With no table registered, even version 5.1 gets
  // FFmpeg's functions, as the check of seek shows.
  decoder_proxy_register_new_table(nullptr);
  oxa_set_os_version("5.1");
  EXPECT_EQ(dec_init(nullptr), 1);
  EXPECT_EQ(mif_dec_proxy.seek, ffmpeg_dec_seek);
  oxa_set_os_version(nullptr);

  // The dec_ calls go through the table filled by dec_init above, so they depend on that order. Of
  // the two call_func numbers tried, 1 is accepted and 2 answers -2.
  void *dec = dec_create(0, media_clip("tone.flac").c_str(), nullptr);
  ASSERT_EQ(dec_analyze_info(dec), 1);
  EXPECT_EQ(dec_get_decoder_format(dec), 3);
  EXPECT_EQ(dec_get_buffered_percents(dec), 100);
  EXPECT_EQ(dec_call_func(dec, 1), 0);
  EXPECT_EQ(dec_call_func(dec, 2), -2);
  EXPECT_EQ(dec_get_keytimes_by_filepos(dec, 10), -1);
  dec_close(dec);
  dec_destroy(dec);
}

}  // namespace
