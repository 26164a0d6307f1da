// The segment H.264 decoder driven as the engine drives it (a crafted engine record, the video
// thread's calls), its pictures compared with ffmpeg's own decode of the same clips.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "host/core/host_audio.h"
#include "host/media/host_asset_reader.h"
#include "player/base/oxa_base.h"
#include "player/decode/dec_proxy.h"
#include "player/decode/i264_dec.h"
#include "support/media_maker.h"
#include "support/nv12_frames.h"
#include "support/i264_driver.h"
#include "support/packet_queues.h"
#include "support/player/frame_recorder.h"
#include "support/process.h"
#include "support/temp_dir.h"

// Its own namespace: the tests of a folder are compiled together.
namespace i264_dec_threaded_test {

namespace {

using lumeo_test::media_clip;
using lumeo_test::run_in_child;

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

using lumeo_test::Driven;
using lumeo_test::Engine;
using lumeo_test::Picture;
using lumeo_test::drive;

struct DecDeleter {
  void operator()(I264_DEC *d) const {
    i264_dec_close(d);
    i264_dec_destroy(d);
  }
};
using Dec = std::unique_ptr<I264_DEC, DecDeleter>;

Dec open_path(const std::string &path, Engine &e, int32 *format = nullptr) {
  Dec d(static_cast<I264_DEC *>(i264_dec_create(0, path.c_str(), &e.obj)));
  if (!d) return d;
  EXPECT_EQ(i264_dec_analyze_info(d.get()), 1) << path;
  if (format) *format = i264_dec_get_decoder_format(d.get());
  i264_dec_set_dst_video_frame_type(d.get(), OXA_VFT_NV12);
  return d;
}

class I264Path : public ::testing::Test {
 protected:
  // Test processes run side by side: each keeps its segment files in a home of its own.
  void SetUp() override {
    av_log_set_level(AV_LOG_QUIET);
    oxa_set_home_dir(home.path().c_str());
    i264_temp_folder_forget();
    idevice_width = 1024;
    host_asset_reader_set_row_bytes(0);
    host_asset_reader_fail_next_opens(0);
  }
  void TearDown() override {
    host_asset_reader_set_row_bytes(0);
    host_asset_reader_fail_next_opens(0);
    decoder_proxy_register_new_table(nullptr);
    oxa_set_os_version(nullptr);
    oxa_set_hardware_h264_reader(-1);
    oxa_set_home_dir(nullptr);
    i264_temp_folder_forget();
  }
  lumeo_test::TempDir home;
};

TEST_F(I264Path, TheTableAndTheFormatFollowVersionReaderAndStream) {
  struct Case {
    const char *os;
    int32 reader;
    const char *clip;
    int32 format;
  } cases[] = {
      {"4.0", 1, "h264_640x360.mp4", 3}, {"5.1", 0, "h264_640x360.mp4", 3}, {"5.1", 1, "h264_640x360.mp4", 5},
      {"5.1", 1, "h264.avi", 4},         {"5.1", 1, "h264.ts", 4},          {"5.1", 1, "ref16.mp4", 4},
      {"5.1", 1, "mpeg4.mp4", 4},        {"5.1", 1, "ref5.mkv", 5},
  };
  decoder_proxy_register_new_table(i264_dec_table());
  for (const Case &c : cases) {
    std::string what = std::string(c.os) + " reader " + std::to_string(c.reader) + " " + c.clip;
    oxa_set_os_version(c.os);
    oxa_set_hardware_h264_reader(c.reader);
    ASSERT_EQ(decoder_proxy_init(), 0);
    Engine e;
    std::string path = media_clip(c.clip);
    void *d = dec_create(0, path.c_str(), &e.obj);
    ASSERT_NE(d, nullptr) << what;
    EXPECT_EQ(dec_analyze_info(d), 1) << what;
    EXPECT_EQ(dec_get_decoder_format(d), c.format) << what;
    EXPECT_EQ(dec_get_video_frame_type(d) == OXA_VFT_NV12, c.format == 5) << what;
    dec_close(d);
    dec_destroy(d);
  }
}

int32 number_of(const Picture &p, int32 row_bytes) {
  return lumeo_test::frame_number_from_luma(reinterpret_cast<const uint8 *>(p.bytes.data()), row_bytes, 0);
}

// Every picture equals ffmpeg's frame of the number its bars show, in the first output-width
// columns; the source's frames come in order, none missing, each segment-ending keyframe twice.
TEST_F(I264Path, PicturesEqualFfmpegFramesInTheThreeCopyRules) {
  struct Case {
    const char *clip;
    int32 row_setting;
    int32 out_width, source_width, height, row_bytes;
    bool wide;
  } cases[] = {
      {"bars_640.mp4", 0, 640, 640, 96, 640, false},
      {"bars_640.mp4", 768, 640, 640, 96, 768, false},
      {"bars_1366.mp4", 0, 1360, 1366, 64, 1408, true},
  };
  for (const Case &c : cases) {
    std::string what = std::string(c.clip) + " rows " + std::to_string(c.row_setting);
    std::string path = media_clip(c.clip);
    std::string reference = lumeo_test::ffmpeg_nv12_frames(path, false);
    ASSERT_FALSE(reference.empty()) << what;
    size_t frames = reference.size() / (static_cast<size_t>(c.source_width) * c.height * 3 / 2);
    host_asset_reader_set_row_bytes(c.row_setting);
    Engine e;
    int32 format = 0;
    Dec d = open_path(path, e, &format);
    ASSERT_EQ(format, 5) << what;
    Driven run = drive(d.get(), e);
    ASSERT_FALSE(run.pictures.empty()) << what;
    int32 luma_rows = c.wide ? c.row_bytes : c.out_width;
    int32 expected_length = c.wide ? c.height * c.row_bytes + c.height / 2 * c.row_bytes : 2 * c.out_width * c.height;
    std::vector<int32> numbers;
    for (const Picture &p : run.pictures) {
      ASSERT_EQ(static_cast<int32>(p.bytes.size()), expected_length) << what;
      int32 n = number_of(p, luma_rows);
      numbers.push_back(n);
      const uint8 *luma = reinterpret_cast<const uint8 *>(p.bytes.data());
      EXPECT_EQ(lumeo_test::nv12_picture_differs(luma, luma + static_cast<size_t>(luma_rows) * c.height, luma_rows,
                                                 luma_rows, reference, static_cast<size_t>(n), c.out_width, c.height,
                                                 false, c.wide ? c.source_width : 0),
                "")
          << what << " frame " << n;
    }
    // The first group is there; every frame follows the one before it or repeats a segment's end.
    ASSERT_EQ(numbers.front(), 0) << what;
    EXPECT_EQ(numbers.back(), static_cast<int32>(frames) - 1) << what;
    int32 repeats = 0;
    for (size_t i = 1; i < numbers.size(); i++) {
      ASSERT_TRUE(numbers[i] == numbers[i - 1] + 1 || numbers[i] == numbers[i - 1]) << what << " at " << i;
      if (numbers[i] == numbers[i - 1]) {
        repeats++;
        EXPECT_EQ(numbers[i] % 10, 0) << what << ": a repeat that is no segment-ending keyframe";
        EXPECT_EQ(run.pictures[i].time, run.pictures[i - 1].time + 10000) << what << " at " << i;
      }
    }
    EXPECT_EQ(repeats, static_cast<int32>(run.segment_counts.size()) - 1) << what;
    for (size_t i = 1; i < run.pictures.size(); i++) EXPECT_GT(run.pictures[i].time, run.pictures[i - 1].time) << what;
  }
}

// A layout other than NV12 goes through the software picture conversion from the reader's planes.
TEST_F(I264Path, AnotherFrameTypeIsConvertedFromTheReaderPlanes) {
  Engine e;
  Dec d = open_path(media_clip("bars_640.mp4"), e);
  i264_dec_set_dst_video_frame_type(d.get(), OXA_VFT_RGBA);
  std::vector<int32> numbers;
  Driven run = drive(d.get(), e, nullptr, 12);
  for (const Picture &p : run.pictures) {
    ASSERT_EQ(p.bytes.size(), 640u * 96 * 4);
    int32 n = 0;
    for (int32 bit = 0; bit < 16; bit++) {
      if (static_cast<uint8>(p.bytes[static_cast<size_t>(bit * 20 + 10) * 4]) > 128) n |= 1 << bit;
    }
    numbers.push_back(n);
  }
  EXPECT_EQ(numbers, (std::vector<int32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// Pictures far behind their sound are thinned as the software decoder thins them: one of each five
// is handed out, not none. Sound waits in its queue, so no segment is skipped for being late.
TEST_F(I264Path, LatePicturesAreThinnedNotAllDropped) {
  std::string path = media_clip("sync.mp4");
  size_t all = 0;
  {
    Engine e;
    int32 format = 0;
    Dec d = open_path(path, e, &format);
    ASSERT_EQ(format, 5);
    all = drive(d.get(), e, nullptr, SIZE_MAX, false).pictures.size();
  }
  ASSERT_GT(all, 100u);
  Engine e;
  Dec d = open_path(path, e);
  static int32 waiting_sound;
  ASSERT_EQ(queue_push_new(e.audio_frames, &waiting_sound), 0);
  e.obj.audio_clock_started = 1;
  e.obj.thinning.interval = 1;  // as the engine object starts
  e.obj.sound_time = 1000 * 1000000LL;
  Driven run = drive(d.get(), e, nullptr, SIZE_MAX, false);
  queue_pop_new(e.audio_frames);
  EXPECT_EQ(run.pictures.size(), all / 5);
  EXPECT_EQ(e.obj.thinning.interval, 4);
}

TEST_F(I264Path, SegmentsEndAtTheFirstKeyframePastAGrowingThreshold) {
  struct Case {
    const char *clip;
    std::vector<int32> counts;
  } cases[] = {
      {"keys10_640x360.mp4", {51, 61, 71, 81, 91, 101, 101, 50}},
      {"keys25_720p.mp4", {226, 75}},
      {"keyint2000.mp4", {999, 102}},
  };
  for (const Case &c : cases) {
    std::string path = media_clip(c.clip);
    std::string first_packet = lumeo_test::run_tool(
        "ffprobe -v error -select_streams v -show_entries packet=size,flags -read_intervals %+#1 -of csv=p=0 " + path);
    Engine e;
    Dec d = open_path(path, e);
    std::vector<std::string> heads;
    Driven run = drive(d.get(), e, [&](I264_DEC *dec) {
      std::string seg = dec->segments[dec->current.load()].path;
      heads.push_back(lumeo_test::run_tool(
          "ffprobe -v error -select_streams v -show_entries packet=size,flags -read_intervals %+#1 -of csv=p=0 " + seg));
    });
    EXPECT_EQ(run.segment_counts, c.counts) << c.clip;
    // Every segment begins with a keyframe: the one that ended the segment before, or after a
    // cut at 999 samples the last keyframe saved.
    for (size_t i = 0; i < heads.size(); i++) EXPECT_NE(heads[i].find('K'), std::string::npos) << c.clip << " " << i;
    if (std::string(c.clip) == "keyint2000.mp4") {
      ASSERT_EQ(heads.size(), 2u);
      EXPECT_EQ(heads[1], first_packet) << "the cut restarts from the clip's only keyframe";
    }
    EXPECT_FALSE(run.pictures.empty()) << c.clip;
  }
}

// After a seek the first picture is the preview: the keyframe at or before the target decoded in
// software, spread to the reader's rows when wide; the new segment follows from that keyframe.
TEST_F(I264Path, APreviewComesFirstAfterASeek) {
  struct Case {
    const char *clip;
    int32 target, key, width, height, row_bytes;
    int32 cpus;  // 8: a decoder on several threads holds pictures past the preview's packets
  } cases[] = {{"bars_640.mp4", 2, 50, 640, 96, 640, 2},
               {"bars_1366.mp4", 1, 20, 1360, 64, 1408, 2},
               {"bars_640.mp4", 2, 50, 640, 96, 640, 8}};
  for (const Case &c : cases) {
    oxa_set_cpu_count(c.cpus);
    std::string path = media_clip(c.clip);
    std::string reference = lumeo_test::ffmpeg_nv12_frames(path, false);
    Engine e;
    Dec d = open_path(path, e);
    ASSERT_FALSE(drive(d.get(), e, nullptr, 3).pictures.empty()) << c.clip;
    i264_dec_call_func(d.get(), 2);
    i264_dec_seek(d.get(), c.target);
    Driven after = drive(d.get(), e, nullptr, 5);
    ASSERT_EQ(after.pictures.size(), 5u) << c.clip;
    const Picture &preview = after.pictures[0];
    bool wide = c.width >= 1024;
    int32 rows = wide ? c.row_bytes : c.width;
    EXPECT_EQ(number_of(preview, rows), c.key) << c.clip;
    bool again = false;
    for (size_t i = 1; i < after.pictures.size(); i++) again = again || number_of(after.pictures[i], rows) == c.key;
    EXPECT_TRUE(again) << c.clip << ": the segment starts at the same keyframe";
    if (wide) {
      EXPECT_EQ(static_cast<int32>(preview.bytes.size()), c.height / 2 * (c.row_bytes + 2 * c.row_bytes)) << c.clip;
      const uint8 *p = reinterpret_cast<const uint8 *>(preview.bytes.data());
      for (int32 y = 0; y < c.height * 3 / 2; y++) {
        for (int32 x = c.width; x < c.row_bytes; x++) ASSERT_EQ(p[y * c.row_bytes + x], 0) << c.clip << " row " << y;
      }
    } else {
      const uint8 *luma = reinterpret_cast<const uint8 *>(preview.bytes.data());
      EXPECT_EQ(lumeo_test::nv12_picture_differs(luma, luma + c.width * c.height, c.width, c.width, reference,
                                                 static_cast<size_t>(c.key), c.width, c.height, false),
                "")
          << c.clip;
    }
  }
  oxa_set_cpu_count(0);
}

// A read that fails long before the declared end is retried while the read budget lasts; one at
// the end ends the input at once. Either way every picture read comes out and the play ends.
TEST_F(I264Path, ReadFailuresFarFromTheEndUseTheRetryBudget) {
  std::string whole = media_clip("long_150s_faststart.mp4");
  std::string cut = home.file("cut.mp4");
  struct stat st;
  ASSERT_EQ(stat(whole.c_str(), &st), 0);
  ASSERT_EQ(lumeo_test::run_command("head -c " + std::to_string(st.st_size * 3 / 10) + " " + whole + " > " + cut), 0);
  struct Case {
    std::string path;
    int32 retries_left;
  } cases[] = {{whole, FFMPEG_DEC_READ_RETRIES}, {cut, 0}};
  for (const Case &c : cases) {
    Engine e;
    Dec d = open_path(c.path, e);
    ASSERT_TRUE(d && d->hardware.load()) << c.path;
    Driven run = drive(d.get(), e, nullptr, SIZE_MAX, false);
    EXPECT_FALSE(run.pictures.empty()) << c.path;
    EXPECT_EQ(d->inner->retry, c.retries_left) << c.path;
  }
}

std::string two_decoders(void *home) {
  oxa_set_home_dir(static_cast<const char *>(home));
  i264_temp_folder_forget();
  oxa_set_os_version("5.1");
  Engine e1, e2;
  Dec a = open_path(media_clip("bars_640.mp4"), e1);
  Dec b(static_cast<I264_DEC *>(i264_dec_create(0, media_clip("bars_640.mp4").c_str(), &e2.obj)));
  if (!a || !b) return "no decoder";
  std::string out = std::string(a->segments[0].path) + " " + a->segments[1].path + " " + b->segments[0].path + " " +
                    b->segments[1].path;
  drive(a.get(), e1);
  out += exists(a->segments[0].path) && exists(a->segments[1].path) ? " written" : " not written";
  std::string first = a->segments[0].path, second = a->segments[1].path;
  a.reset();
  out += !exists(first) && !exists(second) ? " removed" : " left";
  out += i264_dec_create(0, "x", nullptr) == nullptr ? " needs-engine" : " made-without-engine";
  return out;
}

TEST_F(I264Path, TwoSegmentFilesPerDecoderRemovedAtDestroy) {
  lumeo_test::TempDir dir;
  std::string home = dir.path();
  std::string f = home + "/tmp/_inner_data_";
  EXPECT_EQ(run_in_child(two_decoders, home.data()),
            f + "/t0.m4v " + f + "/t1.m4v " + f + "/t2.m4v " + f + "/t3.m4v written removed needs-engine");
}

// The reader failing 100 opens: that segment shows nothing but its time goes on, the broken
// query answers 1, and the next good open clears it.
TEST_F(I264Path, AReaderThatNeverOpensFailsOnlyItsSegment) {
  Engine e;
  Dec d = open_path(media_clip("bars_640.mp4"), e);
  host_asset_reader_fail_next_opens(I264_OPEN_ATTEMPTS);
  std::vector<int32> broken;
  Driven run = drive(d.get(), e, [&](I264_DEC *dec) {
    int32 flag = -1;
    i264_dec_get_value(dec, 1, &flag);
    broken.push_back(flag);
  });
  ASSERT_EQ(run.segment_counts, (std::vector<int32>{51, 50}));
  EXPECT_EQ(broken, (std::vector<int32>{1, 0}));
  EXPECT_EQ(run.failed_times.size(), 51u) << "every sample of the failed segment passes its time";
  for (size_t i = 1; i < run.failed_times.size(); i++) EXPECT_GT(run.failed_times[i], run.failed_times[i - 1]);
  ASSERT_EQ(run.pictures.size(), 50u);
  EXPECT_EQ(number_of(run.pictures.front(), 640), 50) << "the second segment starts at the keyframe that ended the first";
  int32 flag = -1;
  EXPECT_EQ(i264_dec_get_value(nullptr, 1, &flag), 0);
  EXPECT_EQ(flag, 0);
}

// Segments that cannot be written whole (a size limit, a folder that cannot be made): each is
// failed, no picture comes, the times pass and the play still ends.
std::string failed_writes(void *arg) {
  const char *mode = static_cast<const char *>(arg);
  std::string path = media_clip("keys10_640x360.mp4");
  lumeo_test::TempDir dir;
  if (std::string(mode) == "fsize") {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {20000, 20000};
    setrlimit(RLIMIT_FSIZE, &limit);
    oxa_set_home_dir(dir.path().c_str());
  } else {
    oxa_set_home_dir((dir.write("plain", "not a folder") + "/home").c_str());
  }
  i264_temp_folder_forget();
  idevice_width = 1024;
  Engine e;
  Dec d = open_path(path, e);
  if (!d || !d->hardware.load()) return "not on the segment path";
  Driven run = drive(d.get(), e);
  int32 broken = -1;
  i264_dec_get_value(d.get(), 1, &broken);
  return "pictures " + std::to_string(run.pictures.size()) + " segments " + std::to_string(run.segment_counts.size()) +
         " times " + std::to_string(run.failed_times.size()) + " broken " + std::to_string(broken);
}

TEST_F(I264Path, SegmentsThatCannotBeWrittenAreFailed) {
  // Cut short, the file has no movie box and the reader gives up; unwritable, no reader is tried.
  EXPECT_EQ(run_in_child(failed_writes, const_cast<char *>("fsize")), "pictures 0 segments 8 times 607 broken 1");
  EXPECT_EQ(run_in_child(failed_writes, const_cast<char *>("folder")), "pictures 0 segments 8 times 607 broken 0");
}

TEST_F(I264Path, TheAudioSessionIsPreparedOnceAndEndedAtUninit) {
  host_audio_session_set_category(0);
  host_audio_session_set_mixing(0);
  i264_dec_uninit();
  EXPECT_EQ(i264_dec_init(nullptr), 1);
  EXPECT_EQ(host_audio_session_category(), 0x6D656469u);  // 'medi'
  EXPECT_EQ(host_audio_session_mixing(), 1);
  EXPECT_TRUE(host_audio_session_is_active());
  host_audio_session_set_category(0);
  EXPECT_EQ(i264_dec_init(nullptr), 1);
  EXPECT_EQ(host_audio_session_category(), 0u) << "set once per process";
  EXPECT_EQ(i264_dec_uninit(), 0);
  EXPECT_FALSE(host_audio_session_is_active());
  EXPECT_EQ(i264_dec_init(nullptr), 1);
  EXPECT_EQ(host_audio_session_category(), 0x6D656469u) << "prepared again after uninit";
}

TEST_F(I264Path, CallsWithoutARecordOrOutput) {
  int32 v = 0;
  EXPECT_EQ(i264_dec_call_func(nullptr, 0), -1);
  EXPECT_EQ(i264_dec_get_value(nullptr, 0, &v), -1);
  EXPECT_EQ(i264_dec_get_value(nullptr, 1, nullptr), -1);
  Engine e;
  Dec d = open_path(media_clip("bars_640.mp4"), e);
  EXPECT_EQ(i264_dec_call_func(d.get(), 7), -2);
  EXPECT_EQ(i264_dec_get_value(d.get(), 9, &v), -2);
  EXPECT_EQ(i264_dec_get_decoded_frame_length(d.get()), 640 * 96 * 2);
  int32 planes[5] = {};
  EXPECT_EQ(i264_dec_get_value(d.get(), 0, planes), 0);
  EXPECT_EQ(std::vector<int32>(planes, planes + 5), (std::vector<int32>{640, 96, 640, 640, 0}));
}

}  // namespace

}  // namespace i264_dec_threaded_test
