/*
 * Checks the asset reader against ffmpeg, which supplies the reference NV12 frames and makes some
 * of the clips. The parameterised test opens a clip, pulls samples until the end and compares each
 * picture's planes, row sizes and range with the reference frame of the same index. The other
 * tests cover picture times, opens that must fail, injected open failures and cancelling. A reader
 * is opened, read until a non-zero result and then released; the row size setting lies outside the
 * reader and has to be made before the open.
 */
#include "host/media/host_asset_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/media_maker.h"
#include "support/nv12_frames.h"
#include "support/temp_dir.h"

using lumeo_test::media_clip;
using lumeo_test::run_tool;
using lumeo_test::TempDir;

namespace {

// Reads every picture, comparing each with ffmpeg's frame of the same number; counts them.
void read_and_compare(HOST_ASSET_READER *reader, const std::string &reference, int32 width, int32 height,
                      int32 row_bytes, bool luma_only, int32 full_range, int32 *count) {
  *count = 0;
  HOST_NV12_PICTURE picture;
  int32 got;
  // Zero means a picture was delivered and 1 means no more. Any other value also leaves the loop,
  // so the check after it tells a clean end from an error.
  while ((got = host_asset_reader_next_sample(reader, &picture)) == 0) {
    EXPECT_EQ(picture.width, width);
    EXPECT_EQ(picture.height, height);
    EXPECT_EQ(picture.luma_row_bytes, row_bytes);
    EXPECT_EQ(picture.chroma_row_bytes, row_bytes);
    EXPECT_EQ(picture.full_range, full_range);
    // An ASSERT here returns from this helper only. The caller carries on with *count at the index
    // of the picture that failed.
    ASSERT_EQ(lumeo_test::nv12_picture_differs(picture.luma, picture.chroma, picture.luma_row_bytes,
                                               picture.chroma_row_bytes, reference, *count, width, height,
                                               luma_only),
              "")
        << "picture " << *count;
    ++*count;
  }
  EXPECT_EQ(got, 1);
  EXPECT_EQ(host_asset_reader_status(reader), HOST_ASSET_READER_COMPLETED);
  EXPECT_EQ(host_asset_reader_next_sample(reader, &picture), 1);  // stays at the end
}

// The clip is a function rather than a path because the table is built before any test has a
// temporary directory; lambdas without captures convert to this pointer type.
struct ReadCase {
  const char *name;
  std::string (*clip)(const TempDir &dir);
  uint32 pixel_format;
  int32 row_setting;
  int32 width, height, row_bytes;
  bool luma_only;  // 4:2:2 reaches NV12 by a chroma filter ffmpeg's command line does not share
  int32 full_range;
};

// Encodes one second of a 320x240 test pattern, 25 pictures, with the given codec arguments.
// ASSERT cannot be used in a function that returns a value, so a tool failure is recorded and the
// path is returned anyway.
std::string made(const TempDir &dir, const char *name, const char *args) {
  std::string out = dir.file(name);
  bool ok = false;
  run_tool(std::string("ffmpeg -y -v error -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 ") + args + " '" +
               out + "'",
           &ok);
  EXPECT_TRUE(ok) << name;
  return out;
}

// Row bytes follow the setting when it is wide enough, as with 768 for a width of 640. A setting
// of 600 is below that width and gives 640. With no setting the row is rounded up to a multiple of
// 64: 1366 becomes 22 * 64 = 1408, while 640 already fits.
const ReadCase kReadCases[] = {
    {"640_default_rows", [](const TempDir &) { return media_clip("h264_640x360.mp4"); }, HOST_PIXEL_FORMAT_420F, 0,
     640, 360, 640, false, 0},
    {"640_rows_768", [](const TempDir &) { return media_clip("h264_640x360.mp4"); }, HOST_PIXEL_FORMAT_420V, 768,
     640, 360, 768, false, 0},
    {"640_rows_below_width", [](const TempDir &) { return media_clip("h264_640x360.mp4"); }, HOST_PIXEL_FORMAT_420F,
     600, 640, 360, 640, false, 0},
    {"1366_rounded_to_64", [](const TempDir &) { return media_clip("w1366.mp4"); }, HOST_PIXEL_FORMAT_420F, 0, 1366,
     112, 1408, false, 0},
    {"full_range", [](const TempDir &d) { return made(d, "full.mp4", "-c:v libx264 -bf 2 -pix_fmt yuvj420p"); },
     HOST_PIXEL_FORMAT_420F, 0, 320, 240, 320, false, 1},
    {"yuv422_through_scaler", [](const TempDir &d) { return made(d, "h422.mkv", "-c:v libx264 -pix_fmt yuv422p"); },
     HOST_PIXEL_FORMAT_420V, 0, 320, 240, 320, true, 0},
};

// GoogleTest finds this by argument lookup and prints the case name in place of the struct's raw
// bytes.
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class AssetReaderRead : public ::testing::TestWithParam<ReadCase> {};

// Every picture in display order, none missing at the end, equal to ffmpeg's NV12.
TEST_P(AssetReaderRead, GivesFfmpegsPicturesInOrder) {
  const ReadCase &c = GetParam();
  TempDir dir;
  const std::string path = c.clip(dir);
  ASSERT_FALSE(path.empty());
  const std::string reference = lumeo_test::ffmpeg_nv12_frames(path, c.full_range != 0);
  // NV12 has a full luma plane and half as many chroma bytes: 320x240 gives 76800 + 38400 =
  // 115200. Dividing the reference size by this gives the number of pictures the reader must
  // deliver, which catches pictures missing at the end.
  const size_t frame_size = static_cast<size_t>(c.width) * c.height * 3 / 2;
  ASSERT_GT(reference.size(), 0u);
  host_asset_reader_set_row_bytes(c.row_setting);
  HOST_ASSET_READER *reader = nullptr;
  ASSERT_EQ(host_asset_reader_open(path.c_str(), c.pixel_format, &reader), 0);
  // Cleared straight after the open so later tests get the default. The reads below still expect
  // the case's row size, so the reader must keep what was set when it was opened.
  host_asset_reader_set_row_bytes(0);
  EXPECT_EQ(host_asset_reader_status(reader), HOST_ASSET_READER_READING);
  int32 w = 0, h = 0;
  host_asset_reader_natural_size(reader, &w, &h);
  EXPECT_EQ(w, c.width);
  EXPECT_EQ(h, c.height);
  int32 count = 0;
  read_and_compare(reader, reference, c.width, c.height, c.row_bytes, c.luma_only, c.full_range, &count);
  EXPECT_EQ(static_cast<size_t>(count), reference.size() / frame_size);
  host_asset_reader_release(reader);
}

// These names become part of the test names, so they may hold only letters, digits and underscores
// and must be unique.
INSTANTIATE_TEST_SUITE_P(Clips, AssetReaderRead, ::testing::ValuesIn(kReadCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AssetReader, PictureTimesRiseInDisplayOrder) {
  HOST_ASSET_READER *reader = nullptr;
  ASSERT_EQ(host_asset_reader_open(media_clip("h264_640x360.mp4").c_str(), HOST_PIXEL_FORMAT_420F, &reader), 0);
  HOST_NV12_PICTURE picture;
  // Starts below zero because the first picture's time is 0 and must still count as rising.
  int64 last = -1;
  int32 count = 0;
  while (host_asset_reader_next_sample(reader, &picture) == 0) {
    // One picture lasts 1000000 / 25 = 40000 microseconds, so picture 3 is due at 120000. Times in
    // decoding order would break this as soon as a B-frame appears.
    EXPECT_EQ(picture.time_us, count * 40000) << count;  // 25 pictures a second, B-frames reordered
    EXPECT_GT(picture.time_us, last);
    last = picture.time_us;
    ++count;
  }
  EXPECT_EQ(count, 50);
  host_asset_reader_release(reader);
}

TEST(AssetReader, OpensThatFail) {
  TempDir dir;
  const std::string clip = media_clip("h264_640x360.mp4");
  const std::string text = dir.write("notes.mp4", "not a movie at all");
  // The movie box comes last, so a file cut short has none.
  std::string whole = lumeo_test::read_file(clip);
  const std::string cut = dir.write("cut.mp4", whole.substr(0, whole.size() / 2));
  std::string audio = dir.file("tone.m4a");
  bool ok = false;
  // A well-formed file with sound only, so the open has to fail for want of a video track and not
  // because of a broken container.
  run_tool("ffmpeg -y -v error -f lavfi -i sine=duration=1 -c:a aac '" + audio + "'", &ok);
  ASSERT_TRUE(ok);
  struct {
    const char *name;
    std::string path;
    uint32 pixel_format;
  } cases[] = {
      {"missing", dir.file("none.mp4"), HOST_PIXEL_FORMAT_420F},
      {"not_media", text, HOST_PIXEL_FORMAT_420F},
      {"cut_short", cut, HOST_PIXEL_FORMAT_420F},
      {"no_video_track", audio, HOST_PIXEL_FORMAT_420F},
      {"other_pixel_format", clip, 0x32767579},  // '2vuy'
  };
  for (const auto &c : cases) {
    // Starts as an arbitrary non-null address, used only for the comparison below, to prove that a
    // failed open sets the output to null.
    HOST_ASSET_READER *reader = reinterpret_cast<HOST_ASSET_READER *>(&whole);
    EXPECT_NE(host_asset_reader_open(c.path.c_str(), c.pixel_format, &reader), 0) << c.name;
    EXPECT_EQ(reader, nullptr) << c.name;
  }
}

TEST(AssetReader, FaultSeamFailsTheNextOpensOnly) {
  const std::string clip = media_clip("h264_640x360.mp4");
  // Each open uses up one of the two failures. Clip and format are the same in all three calls, so
  // the third one's success shows that the count ran out.
  host_asset_reader_fail_next_opens(2);
  HOST_ASSET_READER *reader = nullptr;
  EXPECT_NE(host_asset_reader_open(clip.c_str(), HOST_PIXEL_FORMAT_420F, &reader), 0);
  EXPECT_NE(host_asset_reader_open(clip.c_str(), HOST_PIXEL_FORMAT_420F, &reader), 0);
  ASSERT_EQ(host_asset_reader_open(clip.c_str(), HOST_PIXEL_FORMAT_420F, &reader), 0);
  host_asset_reader_release(reader);
}

TEST(AssetReader, CancelEndsTheReading) {
  HOST_ASSET_READER *reader = nullptr;
  ASSERT_EQ(host_asset_reader_open(media_clip("h264_640x360.mp4").c_str(), HOST_PIXEL_FORMAT_420F, &reader), 0);
  HOST_NV12_PICTURE picture;
  // One picture is taken first so that the cancel lands in the middle of the clip, with more
  // pictures still to come.
  ASSERT_EQ(host_asset_reader_next_sample(reader, &picture), 0);
  host_asset_reader_cancel(reader);
  EXPECT_EQ(host_asset_reader_status(reader), HOST_ASSET_READER_CANCELLED);
  // A cancelled reader returns the same 1 as one that reached the end; only the status tells the
  // two apart.
  EXPECT_EQ(host_asset_reader_next_sample(reader, &picture), 1);
  host_asset_reader_cancel(reader);  // a second cancel changes nothing
  EXPECT_EQ(host_asset_reader_status(reader), HOST_ASSET_READER_CANCELLED);
  host_asset_reader_release(reader);
  host_asset_reader_release(nullptr);
}

}  // namespace
