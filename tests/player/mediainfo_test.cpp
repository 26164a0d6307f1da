/*
 * Runs the media description and thumbnail service on real clips and compares its results with
 * ffprobe, ffmpeg and a reference colour conversion. A test either opens a file directly through
 * MediaFile, or submits a task and waits until Collector::callback, on the worker's thread, has
 * copied the result under a mutex. The application's worker sits in the global m_gmt_ctx between
 * init and uninit, while tests about stopping or memory create a worker of their own. Several
 * worker tests first hold the worker, in its first callback or on a named pipe, so that what
 * follows meets a known state.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

#include <arpa/inet.h>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "player/base/oxa_base.h"
#include "player/control/oxa_get_mediainfo_thumbnail.h"
#include "player/control/oxa_player.h"
#include "player/control/oxa_queue.h"
#include "support/fault_table.h"
#include "support/loop_runner.h"
#include "support/media_maker.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "yuv_reference.h"

namespace {

using lumeo_test::eventually;
using lumeo_test::media_clip;
using lumeo_test::run_tool;
using lumeo_test::shell_quote;
using lumeo_test::TempDir;

// ffprobe's flat output as key -> value, quotes removed.
std::map<std::string, std::string> probe(const std::string &path) {
  // A line such as streams.stream.0.width=320 becomes one entry. Only the first '=' splits, so a
  // value may hold more of them, and a line without one is skipped.
  std::map<std::string, std::string> out;
  std::istringstream in(run_tool("ffprobe -v error -show_format -show_streams -of flat " + shell_quote(path)));
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string v = line.substr(eq + 1);
    if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    out[line.substr(0, eq)] = v;
  }
  return out;
}

// What one finished task gave, copied out of the service's result.
struct Seen {
  // Minus one means that nothing was filled in. A result without media info leaves video_count at
  // -1, while a described file without video gives 0.
  int32 flags = -1;
  std::string path;
  int32 width = 0, height = 0;
  std::string pixels;
  int64 duration = 0;
  int32 video_count = -1, audio_count = -1;
  std::thread::id thread;
};

// Takes results on the worker's thread while the test's thread looks on, with lock guarding the
// list and the flags. With hold_first set, the first callback blocks until release() and so keeps
// the worker busy as long as the test needs; later callbacks pass, since seen is no longer empty.
// Tasks carry its address, so it must outlive the worker's last callback.
struct Collector {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Seen> seen;
  bool hold_first = false;
  bool released = false;
  bool in_callback = false;

  static void callback(void *user, OXA_GMT_RESULT *r) {
    Collector *c = static_cast<Collector *>(user);
    Seen s;
    s.flags = r->flags;
    s.path = r->path ? r->path : "";
    s.thread = std::this_thread::get_id();
    if (r->picture) {
      s.width = r->picture->width;
      s.height = r->picture->height;
      // Four bytes a pixel with no padding between rows: 93x70 gives 26040 bytes.
      s.pixels.assign(reinterpret_cast<char *>(r->picture->pixels), static_cast<size_t>(s.width) * s.height * 4);
    }
    if (r->media_info) {
      s.duration = r->media_info->file_info->duration;
      s.video_count = r->media_info->video_count;
      s.audio_count = r->media_info->audio_count;
    }
    std::unique_lock<std::mutex> hold(c->lock);
    c->in_callback = true;
    c->changed.notify_all();
    // in_callback is already set and the wait gives up the mutex, so a test can see that the
    // worker is held. The result is pushed only afterwards, so count() stays 0 during the hold.
    if (c->hold_first && c->seen.empty()) c->changed.wait(hold, [c] { return c->released; });
    c->seen.push_back(s);
    c->in_callback = false;
    c->changed.notify_all();
  }
  size_t count() {
    std::lock_guard<std::mutex> hold(lock);
    return seen.size();
  }
  void release() {
    std::lock_guard<std::mutex> hold(lock);
    released = true;
    changed.notify_all();
  }
};

// The task points into path's own characters, so the string must outlive the task. Without a
// collector the task has no callback.
OXA_GMT_TASK task_for(const std::string &path, Collector *c, int64 position = 60, int32 w = 100, int32 h = 70) {
  return OXA_GMT_TASK{const_cast<char *>(path.c_str()), position, w, h, c ? Collector::callback : nullptr, c};
}

// Runs one task through the application's worker and gives what the callback saw.
Seen run_one(const std::string &path, int64 position = 60, int32 w = 100, int32 h = 70) {
  Collector c;
  EXPECT_EQ(oxa_obj_gmt_init(), 0);
  OXA_GMT_TASK t = task_for(path, &c, position, w, h);
  EXPECT_EQ(oxa_gmt_add_task(&t), 0);
  // The wait must come before uninit, because a stopped worker does not call back for tasks it has
  // not finished. If no callback came, the answer is a default Seen with flags -1.
  EXPECT_TRUE(eventually([&] { return c.count() == 1; }));
  EXPECT_EQ(oxa_obj_gmt_uninit(), 0);
  return c.seen.empty() ? Seen{} : c.seen[0];
}

// Opens and describes a file on the test's own thread, without a worker. info stays null when the
// open fails, so tests check opened or info before they read it. The destructor hands back info
// first, then the file.
struct MediaFile {
  OXA_MEDIA_FILE *file = static_cast<OXA_MEDIA_FILE *>(calloc(1, sizeof(OXA_MEDIA_FILE)));
  tagExtractInfo *info = nullptr;
  int32 opened = -1;
  explicit MediaFile(const std::string &path) {
    opened = media_file_init(file, path.c_str());
    if (opened == 0) {
      EXPECT_EQ(get_media_info(file, &info), 0);
    }
  }
  ~MediaFile() {
    oxa_get_mediainfo_thumbnail_free_extract_info(info);
    media_file_uninit(file);
  }
};

// ffprobe prints fractions of a second and the service gives whole ones: "3.98" is expected as 3.
int64 truncated(const std::string &seconds) { return static_cast<int64>(std::stod(seconds)); }

TEST(MediaInfo, AgreesWithFfprobe) {
  for (const char *clip : {"h264_aac.mp4", "mpeg4_mp3.avi", "surround.mkv", "wmv2_wma2.asf", "tone.mp3", "tone.flac",
                           "float.wav", "video_only.mp4"}) {
    SCOPED_TRACE(clip);
    std::string path = media_clip(clip);
    MediaFile m(path);
    ASSERT_EQ(m.opened, 0);
    ASSERT_TRUE(m.info);
    auto p = probe(path);
    const tagFileInfo *f = m.info->file_info;
    EXPECT_STREQ(f->file_name, path.c_str());
    EXPECT_EQ(f->format_name, p["format.format_name"]);
    EXPECT_EQ(f->duration, truncated(p["format.duration"]));
    EXPECT_EQ(f->bit_rate, std::stoll(p["format.bit_rate"]));
    EXPECT_EQ(f->file_size, std::stoll(p["format.size"]));
    int videos = 0, audios = 0;
    // Streams are walked by number until ffprobe has no index entry for the next. Only the first
    // video and the first audio stream are compared, since the service is expected to describe at
    // most one of each.
    for (int i = 0; p.count("streams.stream." + std::to_string(i) + ".index"); i++) {
      std::string s = "streams.stream." + std::to_string(i) + ".";
      std::string type = p[s + "codec_type"];
      if (type == "video" && videos++ == 0) {
        ASSERT_EQ(m.info->video_count, 1);
        const tagVideoInfo *v = m.info->video_info[0];
        EXPECT_EQ(v->codec_name, p[s + "codec_name"]);
        EXPECT_EQ(v->codec_long_name, p[s + "codec_long_name"]);
        EXPECT_EQ(v->codec_id, avcodec_descriptor_get_by_name(p[s + "codec_name"].c_str())->id);
        EXPECT_EQ(v->width, std::stoi(p[s + "width"]));
        EXPECT_EQ(v->height, std::stoi(p[s + "height"]));
        int num = 0, den = 0;
        // The rate comes as a fraction: 25/1 gives 25, and 0/0 must give 0 rather than a division
        // by zero.
        sscanf(p[s + "avg_frame_rate"].c_str(), "%d/%d", &num, &den);
        EXPECT_FLOAT_EQ(v->frame_rate, den ? static_cast<float>(num) / den : 0.0f);
        // ffprobe prints N/A where it knows no value; there is nothing to compare then, and
        // std::stod would throw on it.
        if (p[s + "duration"] != "N/A") {
          EXPECT_EQ(v->duration, truncated(p[s + "duration"]));
        }
        if (p[s + "bit_rate"] != "N/A") {
          EXPECT_EQ(v->bit_rate, std::stoll(p[s + "bit_rate"]));
        }
        if (p[s + "max_bit_rate"] != "N/A") {
          EXPECT_EQ(v->max_bit_rate, std::stoll(p[s + "max_bit_rate"]));
        }
      }
      if (type == "audio" && audios++ == 0) {
        ASSERT_EQ(m.info->audio_count, 1);
        const tagAudioInfo *a = m.info->audio_info[0];
        EXPECT_EQ(a->codec_name, p[s + "codec_name"]);
        EXPECT_EQ(a->codec_long_name, p[s + "codec_long_name"]);
        EXPECT_EQ(a->codec_id, avcodec_descriptor_get_by_name(p[s + "codec_name"].c_str())->id);
        EXPECT_EQ(a->channels, std::stoi(p[s + "channels"]));
        EXPECT_EQ(a->sample_rate, std::stoi(p[s + "sample_rate"]));
        EXPECT_EQ(av_get_sample_fmt_name(static_cast<AVSampleFormat>(a->sample_format)), p[s + "sample_fmt"]);
        if (p[s + "duration"] != "N/A") {
          EXPECT_EQ(a->duration, truncated(p[s + "duration"]));
        }
        if (p[s + "bit_rate"] != "N/A") {
          EXPECT_EQ(a->bit_rate, std::stoll(p[s + "bit_rate"]));
        }
      }
    }
    EXPECT_EQ(m.info->video_count, videos ? 1 : 0);
    EXPECT_EQ(m.info->audio_count, audios ? 1 : 0);
  }
}

TEST(MediaInfo, RefFramesComeFromTheSequenceParameterSet) {
  struct Case {
    const char *clip;
    int32 refs;
  } cases[] = {{"ref5.mp4", 5}, {"ref5.mkv", 5}, {"ref16.mp4", 16}, {"ref16.mkv", 16}};
  for (const Case &c : cases) {
    std::string path = media_clip(c.clip);
    // trace_headers logs the fields of the stream's headers on stderr, which the shell joins to
    // stdout so that the search below can find them. The expected count thus comes from the
    // bitstream itself and not from a decoder's setting.
    std::string trace = run_tool("sh -c " + shell_quote("ffmpeg -nostdin -v trace -i " + shell_quote(path) +
                                                        " -c:v copy -bsf:v trace_headers -f null - 2>&1"));
    size_t at = trace.find("max_num_ref_frames");
    ASSERT_NE(at, std::string::npos) << c.clip;
    int traced = std::stoi(trace.substr(trace.find('=', at) + 1));
    EXPECT_EQ(traced, c.refs) << c.clip;
    MediaFile m(path);
    ASSERT_TRUE(m.info && m.info->video_count == 1) << c.clip;
    EXPECT_EQ(m.info->video_info[0]->ref_frames, traced) << c.clip;
  }
}

TEST(MediaInfo, FlagsOfAudioOnlyUnopenableAndUndecodableAudio) {
  TempDir dir;
  // The audio codec id of a Matroska file patched to an unknown one of the same length.
  std::string mkv = lumeo_test::read_file(media_clip("sync.mkv"));
  size_t at = mkv.find("A_AAC");
  ASSERT_NE(at, std::string::npos);
  // The new id must have the same five bytes, or the element sizes stored in the file would no
  // longer match its contents.
  mkv.replace(at, 5, "A_QQQ");
  std::string patched = dir.write("patched.mkv", mkv);
  std::string missing = dir.file("missing.mp4");
  // Flags 2 means media info without a picture, and 0 means neither. The patched file still has
  // its video stream, yet the audio that cannot be decoded costs it the whole result.
  struct Case {
    std::string path;
    int32 flags;
    int32 video_count;
  } cases[] = {{media_clip("tone.mp3"), 2, 0}, {media_clip("tone.flac"), 2, 0}, {missing, 0, -1}, {patched, 0, -1}};
  for (const Case &c : cases) {
    Seen s = run_one(c.path);
    EXPECT_EQ(s.flags, c.flags) << c.path;
    EXPECT_EQ(s.path, c.path);
    EXPECT_EQ(s.video_count, c.video_count) << c.path;
    EXPECT_TRUE(s.pixels.empty());
  }
}

// Time of the first keyframe at or after t seconds, as ffprobe lists the pictures.
double keyframe_at_or_after(const std::string &path, double t) {
  std::istringstream in(run_tool("ffprobe -v error -select_streams v -show_entries frame=pts_time,key_frame -of csv=p=0 " +
                                 shell_quote(path)));
  std::string line;
  while (std::getline(in, line)) {
    int key = 0;
    double pts = 0;
    // Each line reads like "1,2.000000", the key flag and then the time. Lines that do not give
    // both numbers are passed over, and -1 says that no keyframe follows t.
    if (sscanf(line.c_str(), "%d,%lf", &key, &pts) == 2 && key && pts >= t) return pts;
  }
  return -1;
}

// The picture that follows the one shown at time `after`, through the filters.
std::string frame_after(const std::string &path, double after, const std::string &filters) {
  bool ok = false;
  char select[64];
  // The backslash keeps the comma inside gt() from ending the filter. The extra millisecond steps
  // over the picture at `after` in spite of rounding: for 2.0 at 25 pictures a second, t > 2.001
  // first passes the one at 2.04.
  snprintf(select, sizeof select, "select=gt(t\\,%.6f),", after + 0.001);
  std::string out = run_tool("ffmpeg -v error -nostdin -i " + shell_quote(path) + " -vf " +
                                 shell_quote(select + filters) + " -vframes 1 -f rawvideo -",
                             &ok);
  EXPECT_TRUE(ok);
  return out;
}

TEST(Preview, SecondPictureAfterTheKeyframeScaledAsFfmpegScales) {
  std::string path = media_clip("sync.mp4");
  struct Case {
    int64 position;
    double looked_up;  // past the duration: half of it
  } cases[] = {{1, 1}, {2, 2}, {60, 3}};
  for (const Case &c : cases) {
    Seen s = run_one(path, c.position);
    ASSERT_EQ(s.flags, 3) << c.position;
    // 320x240 kept 4:3 inside 100x70.
    ASSERT_EQ(s.width, 93);
    ASSERT_EQ(s.height, 70);
    double key = keyframe_at_or_after(path, c.looked_up);
    ASSERT_GE(key, 0);
    std::string want = frame_after(path, key, "scale=93:70:flags=bicubic,format=rgba");
    // Comparing inside EXPECT_TRUE keeps thousands of raw bytes out of the failure message.
    EXPECT_TRUE(s.pixels == want) << "position " << c.position << " keyframe at " << key;
  }
}

// Builds the value from the highest byte down, so the bytes 0x42, 0x4D read as 0x4D42. The cast to
// uint8 keeps a negative char from setting the upper bits.
uint32 le(const std::string &b, size_t at, int bytes) {
  uint32 v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | static_cast<uint8>(b[at + i]);
  return v;
}

// Every header field, the padding, and the rows bottom-up in B, G, R; then ffmpeg's BMP reader.
void expect_bmp(const std::string &file, const std::string &rgba, int w, int h) {
  std::string b = lumeo_test::read_file(file);
  // BMP rows are padded to a multiple of four bytes: 90 pixels take 270, and (270 + 3) & ~3 is
  // 272.
  uint32 row = (static_cast<uint32>(w) * 3 + 3) & ~3u;
  ASSERT_EQ(b.size(), 54 + row * h);
  struct Field {
    size_t at;
    int bytes;
    uint32 value;
  } fields[] = {{0, 2, 0x4D42}, {2, 4, 54 + row * h}, {6, 2, 0},  {8, 2, 0},  {10, 4, 54}, {14, 4, 40},
                {18, 4, static_cast<uint32>(w)}, {22, 4, static_cast<uint32>(h)}, {26, 2, 1}, {28, 2, 24},
                {30, 4, 0}, {34, 4, row * h}, {38, 4, 0}, {42, 4, 0}, {46, 4, 0}, {50, 4, 0}};
  for (const Field &f : fields) EXPECT_EQ(le(b, f.at, f.bytes), f.value) << "offset " << f.at;
  for (int y = 0; y < h; y++) {
    // Row y of the file is row h - 1 - y of the picture: with h = 60, the first row stored is
    // picture row 59.
    const char *src = rgba.data() + static_cast<size_t>(h - 1 - y) * w * 4;
    const char *dst = b.data() + 54 + static_cast<size_t>(y) * row;
    for (int x = 0; x < w; x++) {
      ASSERT_EQ(dst[3 * x], src[4 * x + 2]);
      ASSERT_EQ(dst[3 * x + 1], src[4 * x + 1]);
      ASSERT_EQ(dst[3 * x + 2], src[4 * x]);
    }
    for (uint32 pad = static_cast<uint32>(w) * 3; pad < row; pad++) ASSERT_EQ(dst[pad], 0);
  }
  // 24-bit rows carry no alpha and ffmpeg fills in 255, so equality also requires the thumbnail's
  // own alpha to be 255 throughout.
  std::string decoded = run_tool("ffmpeg -v error -nostdin -i " + shell_quote(file) + " -f rawvideo -pix_fmt rgba -");
  EXPECT_TRUE(decoded == rgba);
}

// A 90x60 picture already fits the 100x70 box and must not be enlarged. With no scaling involved,
// the pixels can be checked against the reference conversion of the decoded yuv420p picture.
TEST(Preview, NarrowVideoKeepsItsSizeAndItsTailsAreConverted) {
  std::string path = media_clip("bars_90x60.mp4");
  Seen s = run_one(path, 1, 100, 70);
  ASSERT_EQ(s.flags, 3);
  ASSERT_EQ(s.width, 90);
  ASSERT_EQ(s.height, 60);
  double key = keyframe_at_or_after(path, 1);
  std::string yuv = frame_after(path, key, "format=yuv420p");
  EXPECT_TRUE(s.pixels == yuv_reference::frame420(yuv, 90, 60)) << "keyframe at " << key;

  TempDir dir;
  // run_one has already closed its worker, and oxa_gmt_save_picture answers 1 without one.
  ASSERT_EQ(oxa_obj_gmt_init(), 0);
  OXA_GMT_PICTURE picture{reinterpret_cast<uint8 *>(s.pixels.data()), 90, 60};
  std::string bmp = dir.file("mp4_bars_thumbnail.bmp");
  EXPECT_EQ(oxa_gmt_save_picture(&picture, bmp.c_str()), 0);
  EXPECT_EQ(oxa_obj_gmt_uninit(), 0);
  expect_bmp(bmp, s.pixels, 90, 60);
  EXPECT_EQ(lumeo_test::read_file(bmp).size(), 54u + 272u * 60u);
}

TEST(Preview, HundredBySeventyThumbnailFile) {
  Seen s = run_one(media_clip("sync.mp4"));
  ASSERT_EQ(s.flags, 3);
  ASSERT_EQ(s.width, 93);
  ASSERT_EQ(s.height, 70);
  TempDir dir;
  std::string bmp = dir.file("t.bmp");
  OXA_GMT_PICTURE picture{reinterpret_cast<uint8 *>(s.pixels.data()), 93, 70};
  // rgb2bmp is called directly and, unlike oxa_gmt_save_picture, works with no worker running.
  EXPECT_EQ(rgb2bmp(nullptr, bmp.c_str(), picture.pixels, 93, 70, 24), 0);
  EXPECT_EQ(lumeo_test::read_file(bmp).size(), 54u + 280u * 70u);  // rows of 279 bytes padded to 280
  expect_bmp(bmp, s.pixels, 93, 70);
}

// A thumbnail keeps the picture's shape as seen inside its 100x70 box: the samples' aspect ratio
// and the file's turn. The clip's first rows are red and its first columns yellow, over blue; the
// turn FFmpeg's own player gives a rotate tag of 90 is a quarter counter-clockwise.
TEST(Preview, ShapeAsSeenKeptInsideTheBox) {
  // The shape follows from the size as seen. 720x576 with 64/45 samples shows as 1024x576, which
  // at width 100 is 56.25 high, so 100x56. A 640x360 clip turned by 90 shows as 360x640, which at
  // height 70 is 39.4 wide, so 39x70. A quarter turn counter-clockwise brings the top rows to the
  // left and the left columns to the bottom.
  struct Case {
    const char *name, *size, *encode, *tag;
    int32 width, height;
    const char *top_rows_at, *left_columns_at;  // where the picture's first rows and columns show
  } cases[] = {
      {"pal_wide.mpg", "720x576", "-vf setsar=64/45 -c:v mpeg2video -q:v 3 -f mpeg", "", 100, 56, "top", "left"},
      {"phone_90.mp4", "640x360", "-c:v libx264 -pix_fmt yuv420p -f mp4", "rotate=90", 39, 70, "left", "bottom"},
      {"phone_180.mp4", "640x360", "-c:v libx264 -pix_fmt yuv420p -f mp4", "rotate=180", 100, 56, "bottom", "right"},
      {"phone_270.mp4", "640x360", "-c:v libx264 -pix_fmt yuv420p -f mp4", "rotate=270", 39, 70, "right", "top"},
      {"pal_wide_90.mp4", "720x576", "-vf setsar=64/45 -c:v mpeg2video -q:v 3 -f mp4", "rotate=90", 39, 70, "left",
       "bottom"},
  };
  TempDir dir;
  for (const Case &c : cases) {
    const std::string plain = dir.file(std::string("plain_") + c.name), path = dir.file(c.name);
    bool ok = false;
    // Yellow is drawn after red and covers the corner they share. The middle of each edge is
    // therefore one plain colour, and that is where the samples are taken.
    run_tool(std::string("ffmpeg -v error -nostdin -y -f lavfi -i color=c=blue:s=") + c.size +
                 ":r=25:d=2,drawbox=x=0:y=0:w=iw:h=ih/8:color=red:t=fill,drawbox=x=0:y=0:w=iw/8:h=ih:color=yellow:"
                 "t=fill " + c.encode + " " + shell_quote(plain),
             &ok);
    ASSERT_TRUE(ok) << c.name;
    // FFmpeg keeps a rotate tag only when it copies the stream.
    run_tool("ffmpeg -v error -nostdin -y -i " + shell_quote(plain) + " -c copy " +
                 (*c.tag ? std::string("-metadata:s:v:0 ") + c.tag + " " : std::string()) + shell_quote(path),
             &ok);
    ASSERT_TRUE(ok) << c.name;
    Seen s = run_one(path, 1);
    ASSERT_EQ(s.flags, 3) << c.name;
    EXPECT_EQ(s.width, c.width) << c.name;
    EXPECT_EQ(s.height, c.height) << c.name;
    // With a wrong size the edge colours would add only follow-up failures, so the case ends here.
    if (s.width != c.width || s.height != c.height) continue;
    auto colour = [&](double fx, double fy) {
      // Fractions of the size become a byte offset: in a 100x56 picture, left is column 3 of row
      // 28, at (28 * 100 + 3) * 4 = 11212. The points near an edge fall inside the bands, which
      // are an eighth of the picture wide.
      const size_t at = (static_cast<size_t>(fy * s.height) * s.width + static_cast<size_t>(fx * s.width)) * 4;
      const uint8 r = static_cast<uint8>(s.pixels[at]), g = static_cast<uint8>(s.pixels[at + 1]),
                  b = static_cast<uint8>(s.pixels[at + 2]);
      // The wide limits allow for the colour shifts of lossy coding and scaling.
      if (r > 180 && g > 180 && b < 100) return std::string("yellow");
      if (r > 180 && g < 100 && b < 100) return std::string("red");
      if (b > 180 && r < 100 && g < 100) return std::string("blue");
      return std::string("other");
    };
    const std::map<std::string, std::pair<double, double>> sides = {
        {"top", {0.5, 0.03}}, {"bottom", {0.5, 0.97}}, {"left", {0.03, 0.5}}, {"right", {0.97, 0.5}}};
    for (const auto &[side, at] : sides) {
      const std::string want = side == c.top_rows_at ? "red" : side == c.left_columns_at ? "yellow" : "blue";
      EXPECT_EQ(colour(at.first, at.second), want) << c.name << " " << side;
    }
  }
}

// Runs in a child process because the lowered limit stays with the process. SIGXFSZ must be
// ignored, or its default action would kill the child before the write could fail. The file would
// need 54 + 300 * 70 = 21054 bytes, well past the 4096 allowed.
std::string write_past_limit(void *arg) {
  const std::string *path = static_cast<const std::string *>(arg);
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{4096, 4096};
  setrlimit(RLIMIT_FSIZE, &limit);
  std::vector<uint8> pixels(100 * 70 * 4, 7);
  int32 r = rgb2bmp(nullptr, path->c_str(), pixels.data(), 100, 70, 24);
  struct stat st;
  return std::to_string(r) + (stat(path->c_str(), &st) == 0 ? " file left" : " no file");
}

TEST(Bmp, FailedWriteAnswersTwoAndLeavesNoFile) {
  TempDir dir;
  std::string path = dir.file("short.bmp");
  EXPECT_EQ(lumeo_test::run_in_child(write_past_limit, &path), "2 no file");
}

TEST(Bmp, BadArgumentsWriteNothing) {
  TempDir dir;
  std::string path = dir.file("x.bmp");
  ASSERT_EQ(oxa_gmt_save_picture(nullptr, path.c_str()), 1);  // no worker
  ASSERT_EQ(oxa_obj_gmt_init(), 0);
  // The same null picture answered 1 before init, so the worker is checked before the arguments.
  EXPECT_EQ(oxa_gmt_save_picture(nullptr, path.c_str()), 5);
  uint8 px[4] = {1, 2, 3, 255};
  OXA_GMT_PICTURE one{px, 1, 1};
  EXPECT_EQ(oxa_gmt_save_picture(&one, nullptr), 2);
  OXA_GMT_PICTURE empty{px, 0, 1};
  EXPECT_EQ(oxa_gmt_save_picture(&empty, path.c_str()), 5);
  EXPECT_EQ(oxa_obj_gmt_uninit(), 0);
  // One look at the end covers all the calls above, since they were given the same path or none.
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST(Worker, QueueOfFiftyRefusesTheNextInOrderOnTheWorkerThread) {
  Collector c;
  c.hold_first = true;
  std::string path = media_clip("tone.mp3");
  ASSERT_EQ(oxa_obj_gmt_init(), 0);
  OXA_GMT_TASK first = task_for(path, &c);
  ASSERT_EQ(oxa_gmt_add_task(&first), 0);
  // The first task must have left the queue for its callback before the filling starts; otherwise
  // it would still take a place and the last task of the loop would be refused.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> hold(c.lock);
    return c.in_callback;
  }));
  for (int i = 0; i < OXA_GMT_QUEUE_SIZE; i++) {
    OXA_GMT_TASK t = task_for(path, &c, i);
    ASSERT_EQ(oxa_gmt_add_task(&t), 0) << i;
  }
  OXA_GMT_TASK extra = task_for(path, &c);
  EXPECT_EQ(oxa_gmt_add_task(&extra), 1);
  c.release();
  // The held task and the full queue come back; the refused one must not.
  ASSERT_TRUE(eventually([&] { return c.count() == 1 + OXA_GMT_QUEUE_SIZE; }));
  EXPECT_EQ(oxa_obj_gmt_uninit(), 0);
  for (const Seen &s : c.seen) {
    EXPECT_NE(s.thread, std::this_thread::get_id());
    EXPECT_EQ(s.thread, c.seen[0].thread);
    EXPECT_EQ(s.flags, 2);
  }
}

TEST(Worker, InitTwiceKeepsOneWorkerAndBadTasksAreRefused) {
  OXA_GMT_TASK none{};
  EXPECT_EQ(oxa_gmt_add_task(&none), 5);  // no worker
  EXPECT_EQ(oxa_gmt_uninit(), 0);
  ASSERT_EQ(oxa_obj_gmt_init(), 0);
  // The address is kept to show that a second init leaves the running worker in place.
  OXA_GMT_WORKER *first = m_gmt_ctx;
  ASSERT_EQ(oxa_obj_gmt_init(), 0);
  EXPECT_EQ(m_gmt_ctx, first);
  std::string path = media_clip("tone.mp3");
  // Each task has a single bad field: no path, or -1 as position, width or height. Zero is not
  // among them, as it is accepted for all three numbers.
  OXA_GMT_TASK cases[] = {
      {nullptr, 0, 100, 70, nullptr, nullptr},
      {const_cast<char *>(path.c_str()), -1, 100, 70, nullptr, nullptr},
      {const_cast<char *>(path.c_str()), 0, -1, 70, nullptr, nullptr},
      {const_cast<char *>(path.c_str()), 0, 100, -1, nullptr, nullptr},
  };
  EXPECT_EQ(oxa_gmt_add_task(nullptr), 5);
  for (OXA_GMT_TASK &t : cases) EXPECT_EQ(oxa_gmt_add_task(&t), 5);
  // One uninit is enough after two inits, as they are not counted.
  EXPECT_EQ(oxa_obj_gmt_uninit(), 0);
  EXPECT_EQ(m_gmt_ctx, nullptr);
  EXPECT_EQ(oxa_get_mediainfo_thumbnail_create_thread(nullptr), 5);
  EXPECT_EQ(oxa_get_mediainfo_thumbnail_destory_thread(nullptr, 1), 5);
}

// Takes the place of pthread_create and, like it, returns the error code instead of setting errno.
int refuse_thread(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) { return EAGAIN; }

TEST(Worker, ThreadThatCannotStartIsRefused) {
  oxa_set_thread_starter(refuse_thread);
  OXA_GMT_WORKER *w = nullptr;
  EXPECT_EQ(oxa_get_mediainfo_thumbnail_create_thread(&w), 1);
  // A failed start must leave the caller's pointer null, so there is nothing to destroy.
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(oxa_obj_gmt_init(), 1);
  EXPECT_EQ(m_gmt_ctx, nullptr);
  // Clears the refusing starter, which would otherwise stay set for later tests in the same
  // process.
  oxa_set_thread_starter(nullptr);
}

TEST(Worker, ResultsWithoutCallbackWaitAndModeTwoRefuses) {
  OXA_GMT_WORKER *w = nullptr;
  ASSERT_EQ(oxa_get_mediainfo_thumbnail_create_thread(&w), 0);
  std::string path = media_clip("sync.mp4");
  for (int i = 0; i < 3; i++) {
    OXA_GMT_TASK t = task_for(path, nullptr);
    ASSERT_EQ(oxa_get_mediainfo_thumbnail_add_task(w, &t), 0);
  }
  // Without a callback, finished results gather in the worker's output queue, and three must be
  // there before the modes are tried.
  ASSERT_TRUE(eventually([&] { return queue_get_len_new(w->output.items) == 3; }));
  // The order matters: an unknown mode and the refused mode 2 leave the worker alive, and mode 1
  // ends it, after which w must not be used.
  EXPECT_EQ(oxa_get_mediainfo_thumbnail_destory_thread(w, 3), 5);
  EXPECT_EQ(oxa_get_mediainfo_thumbnail_destory_thread(w, 2), 1);
  EXPECT_EQ(oxa_get_mediainfo_thumbnail_destory_thread(w, 1), 0);  // results freed (leak check)
}

TEST(Worker, SubmissionsAfterStopAreRefused) {
  OXA_GMT_WORKER *w = nullptr;
  ASSERT_EQ(oxa_get_mediainfo_thumbnail_create_thread(&w), 0);
  // The flag is set by hand so that the worker object still exists when the task arrives.
  // Destroying it must work even with the flag already set.
  w->stop.store(1);
  std::string path = media_clip("tone.mp3");
  OXA_GMT_TASK t = task_for(path, nullptr);
  EXPECT_EQ(oxa_get_mediainfo_thumbnail_add_task(w, &t), 1);
  EXPECT_EQ(oxa_get_mediainfo_thumbnail_destory_thread(w, 1), 0);
}

// The worker is held inside a task by a named pipe that nobody writes yet; the stop lands
// there, so neither that task nor the queued ones call back.
TEST(Worker, StopDuringATaskCallsNoCallback) {
  TempDir dir;
  std::string fifo = dir.file("held.mp4");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Collector c;
  OXA_GMT_WORKER *w = nullptr;
  ASSERT_EQ(oxa_get_mediainfo_thumbnail_create_thread(&w), 0);
  OXA_GMT_TASK held = task_for(fifo, &c);
  ASSERT_EQ(oxa_get_mediainfo_thumbnail_add_task(w, &held), 0);
  std::string clip = media_clip("sync.mp4");
  for (int i = 0; i < 3; i++) {
    OXA_GMT_TASK t = task_for(clip, &c);
    ASSERT_EQ(oxa_get_mediainfo_thumbnail_add_task(w, &t), 0);
  }
  int writer = open(fifo.c_str(), O_WRONLY);  // returns once the worker opened the pipe
  ASSERT_GE(writer, 0);
  // Destroying waits for the worker, which is itself waiting for bytes from the pipe. It therefore
  // runs on a thread of its own, while this one goes on to feed the pipe.
  std::thread stopper([w] { EXPECT_EQ(oxa_get_mediainfo_thumbnail_destory_thread(w, 1), 0); });
  // The flag must be up before any bytes are written, or the task could finish and call back
  // first.
  ASSERT_TRUE(eventually([w] { return w->stop.load() == 1; }));
  std::string bytes = lumeo_test::read_file(clip);
  (void)!write(writer, bytes.data(), bytes.size() / 4);
  // Closing the only writer ends the worker's read, so it can leave the task and the stopper can
  // return.
  close(writer);
  stopper.join();
  EXPECT_EQ(c.count(), 0u);
}

// One heap block fails at each place in turn: while a task is taken (12 to the caller), or while the
// worker builds its result (that task is dropped or comes back with the flags of what was made).
// The next task always comes back whole, and nothing leaks (leak check).
TEST(Worker, MemoryRunningOutEndsOnlyThatTask) {
  TempDir dir;
  std::string clip = lumeo_test::read_file(media_clip("sync.mp4"));
  const std::string a = dir.write("a.mp4", clip), b = dir.write("b.mp4", clip);
  const int32 whole = OXA_GMT_FLAG_PICTURE | OXA_GMT_FLAG_MEDIA_INFO;
  struct Run {
    int32 taken[2];
    std::vector<Seen> seen;
    int blocks;
  };
  // Tasks a and b after a warm-up that holds the worker, so the count starts with nothing running.
  auto run = [&](int n) {
    // Counting starts only after the warm-up task is held, so blocks asked for by creating the
    // worker or by the warm-up's work are left out. With n at -1 no block fails and the run only
    // counts.
    Run out{};
    Collector c;
    c.hold_first = true;
    OXA_GMT_WORKER *w = nullptr;
    EXPECT_EQ(oxa_get_mediainfo_thumbnail_create_thread(&w), 0);
    OXA_GMT_TASK warm = task_for(b, &c);
    EXPECT_EQ(oxa_get_mediainfo_thumbnail_add_task(w, &warm), 0);
    EXPECT_TRUE(eventually([&] {
      std::lock_guard<std::mutex> hold(c.lock);
      return c.in_callback;
    }));
    lumeo_test::Faults faults;
    faults.fail_heap_block_at(n);
    OXA_GMT_TASK first = task_for(a, &c), second = task_for(b, &c);
    out.taken[0] = oxa_get_mediainfo_thumbnail_add_task(w, &first);
    out.taken[1] = oxa_get_mediainfo_thumbnail_add_task(w, &second);
    c.release();
    // When b's submission is refused, a is the last task to come back. The warm-up uses b's path
    // too, so the wait below also asks for more than one result.
    const std::string last = out.taken[1] == OXA_GMT_OK ? b : a;
    EXPECT_TRUE(eventually([&] {
      std::lock_guard<std::mutex> hold(c.lock);
      return c.seen.size() > 1 && c.seen.back().path == last;
    })) << n;
    EXPECT_EQ(oxa_get_mediainfo_thumbnail_destory_thread(w, 1), 0);
    // Read after the worker is gone, so the count takes in everything its tasks asked for.
    out.blocks = faults.heap_blocks_asked();
    out.seen = c.seen;
    return out;
  };
  Run counted = run(-1);
  ASSERT_EQ(counted.seen.size(), 3u);
  ASSERT_EQ((counted.blocks - 4) % 2, 0);
  // Submitting takes two blocks a task, four in all, and the rest is split evenly between a and b.
  // If 24 were counted, each task would use 10 and the loop would fail blocks 0 to 13 in turn.
  const int per_task = (counted.blocks - 4) / 2;
  ASSERT_GT(per_task, 4);
  int dropped = 0, partial = 0;
  // Blocks 0-3 take the two tasks; then come a's.
  for (int n = 0; n < 4 + per_task; n++) {
    Run r = run(n);
    ASSERT_GE(r.seen.size(), 2u) << n;
    EXPECT_EQ(r.seen.front().flags, whole) << n;
    EXPECT_EQ(r.seen.back().flags, whole) << n << ": the worker goes on";
    if (n < 4) {
      // Blocks 0 and 1 belong to the first submission, 2 and 3 to the second: n = 3 makes taken[1]
      // fail while taken[0] stays good.
      EXPECT_EQ(r.taken[n / 2], OXA_GMT_NO_MEMORY) << n;
      EXPECT_EQ(r.taken[1 - n / 2], OXA_GMT_OK) << n;
      continue;
    }
    ASSERT_EQ(r.taken[0], OXA_GMT_OK);
    ASSERT_EQ(r.taken[1], OXA_GMT_OK);
    // Only the warm-up and b came back, so a was dropped without a callback.
    if (r.seen.size() == 2) {
      dropped++;
      continue;
    }
    ASSERT_EQ(r.seen.size(), 3u) << n;
    EXPECT_EQ(r.seen[1].path, a) << n;
    EXPECT_NE(r.seen[1].flags, whole) << n << ": a block of a's failed";
    // Flags may be missing, but no bit outside the two known ones may appear.
    EXPECT_EQ(r.seen[1].flags & ~whole, 0) << n;
    if (r.seen[1].flags & OXA_GMT_FLAG_PICTURE) {
      EXPECT_EQ(r.seen[1].width, 93) << n;  // 320x240 kept 4:3 inside 100x70
    }
    partial++;
  }
  EXPECT_GT(dropped, 0) << "a task without its result record is dropped";
  EXPECT_GT(partial, 0) << "a task that ran out while describing comes back with what was made";
}

TEST(Worker, BadInputsGiveClearFlags) {
  TempDir dir;
  std::string clip = lumeo_test::read_file(media_clip("sync.mp4"));
  // A fixed seed gives the same bytes on each run.
  std::mt19937 rng(1);
  std::string noise(20000, '\0');
  for (char &ch : noise) ch = static_cast<char>(rng());
  std::string tiny = dir.file("tiny.mp4");
  run_tool("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=16x16:rate=25:duration=1 -c:v libx264 -pix_fmt yuv420p " +
           shell_quote(tiny));
  // Flags of -1 leave the result open: half a file may or may not be described, but it must give
  // no picture. A 0x0 box asks for no picture and still brings media info. A 1x1 box keeps one
  // pixel, although 4:3 would make its height 0.75. The 16x16 clip is not enlarged.
  struct Case {
    std::string path;
    int32 w, h;
    int32 flags;
    int32 pw, ph;
  } cases[] = {
      {dir.write("empty.mp4", ""), 100, 70, 0, 0, 0},
      {dir.write("half.mp4", clip.substr(0, clip.size() / 2)), 100, 70, -1, 0, 0},
      {dir.write("noise.mp4", noise), 100, 70, 0, 0, 0},
      {tiny, 100, 70, 3, 16, 16},
      {media_clip("sync.mp4"), 0, 0, 2, 0, 0},
      {media_clip("sync.mp4"), 1, 1, 3, 1, 1},
  };
  for (const Case &c : cases) {
    Seen s = run_one(c.path, 60, c.w, c.h);
    if (c.flags >= 0) {
      EXPECT_EQ(s.flags, c.flags) << c.path << " " << c.w;
    }
    EXPECT_EQ(s.width, c.pw) << c.path;
    EXPECT_EQ(s.height, c.ph) << c.path;
    EXPECT_EQ(s.pixels.size(), static_cast<size_t>(c.pw) * c.ph * 4);
  }
}

// A listener on loopback that counts the connections it accepts.
struct Listener {
  // Non-blocking, so that connected() returns at once when nobody has called. The members are set
  // before the constructor's body, which needs both the socket and the port to bind.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  uint16_t port = lumeo_test::pick_free_port();
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, 8), 0);
  }
  ~Listener() { close(fd); }
  // The kernel completes connections while the socket only listens, so an attempt made much
  // earlier is still found here.
  bool connected() {
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) close(c);
    return c >= 0;
  }
};

TEST(Worker, OnlyLocalFilesAreRead) {
  Listener listener;
  TempDir dir;
  std::string url = "http://127.0.0.1:" + std::to_string(listener.port) + "/a.ts";
  // The playlist and the concat script carry .mp4 names but refer to the listener's address. If
  // their text were followed, a connection would show there.
  std::string playlist = dir.write("upload.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10,\n" +
                                                     url + "\n#EXT-X-ENDLIST\n");
  std::string concat = dir.write("upload2.mp4", "ffconcat version 1.0\nfile " + url + "\n");
  for (const std::string &path : {playlist, concat, url}) {
    Seen s = run_one(path);
    EXPECT_EQ(s.flags, 0) << path;
    EXPECT_EQ(s.path, path);
  }
  // Looked at after all three tasks have finished; a bare connection is enough to fail, even
  // though nothing is served.
  EXPECT_FALSE(listener.connected());
}

}  // namespace
