/*
 * Checks the NV12 plane copy and the in-place row spread against frames decoded by the ffmpeg
 * tool, and which H.264 extradata is accepted. For the picture tests, a tightly packed frame is
 * padded to a reader's row size or laid at the head of a buffer, run through the function, then
 * cut back to its visible columns and compared byte for byte. The extradata test stands apart: it
 * reads parameter sets from two containers of one stream and adds handmade byte strings.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <string>
#include <vector>

#include "player/base/oxa_base.h"
#include "player/decode/i264_picture.h"
#include "support/media_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::media_clip;
using lumeo_test::run_tool;
using lumeo_test::shell_quote;

// The clip's first picture as ffmpeg gives it in NV12, rows of the clip's
// width.
std::string nv12_frame(const std::string &clip) {
  // Raw video has no headers, so offsets in the output are picture offsets: 640x360 gives 640 *
  // 360 * 3 / 2 = 345600 bytes.
  return run_tool("ffmpeg -v error -nostdin -i " + shell_quote(media_clip(clip)) +
                  " -frames:v 1 -pix_fmt nv12 -f rawvideo -");
}

// The picture's planes as a reader hands them: rows of row_bytes with junk
// after the width.
struct Planes {
  std::vector<uint8> luma, chroma;
};

Planes padded(const std::string &frame, int w, int h, int row_bytes) {
  // Chroma has half the rows but the same width in bytes, since U and V alternate. The junk
  // exposes a copy that ignores the row size: with 768-byte rows, 0xab would show up from byte 640
  // of a packed result.
  Planes p{std::vector<uint8>(size_t(h) * row_bytes, 0xab), std::vector<uint8>(size_t(h / 2) * row_bytes, 0xcd)};
  for (int y = 0; y < h; y++) std::copy_n(frame.data() + size_t(y) * w, w, p.luma.data() + size_t(y) * row_bytes);
  for (int y = 0; y < h / 2; y++) {
    // Chroma starts right after the w * h luma bytes.
    std::copy_n(frame.data() + size_t(w) * h + size_t(y) * w, w, p.chroma.data() + size_t(y) * row_bytes);
  }
  return p;
}

// Rows of `rows` lines with row_bytes each, cut to their first `width` columns.
std::string columns(const uint8 *data, int row_bytes, int width, int rows) {
  std::string out;
  for (int y = 0; y < rows; y++)
    out.append(reinterpret_cast<const char *>(data) + size_t(y) * row_bytes, size_t(width));
  return out;
}

TEST(I264Picture, ReaderPlanesCopyToTheFrameBuffer) {
  struct Case {
    const char *clip;
    int src_w, h, out_w, row_bytes, wide;
    int length;
  };
  const Case cases[] = {
      {"h264_640x360.mp4", 640, 360, 640, 640, 0, 2 * 640 * 360},
      {"h264_640x360.mp4", 640, 360, 640, 768, 0, 2 * 640 * 360},
      {"w1366.mp4", 1366, 112, 1360, 1408, 1, 112 * 1408 + 56 * 1408},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.clip) + " row bytes " + std::to_string(c.row_bytes));
    std::string frame = nv12_frame(c.clip);
    ASSERT_EQ(frame.size(), size_t(c.src_w) * c.h * 3 / 2);
    Planes p = padded(frame, c.src_w, c.h, c.row_bytes);
    // Two bytes per pixel, because the narrow copy reports 2 * width * height although NV12 fills
    // only three quarters of that.
    std::vector<uint8> dst(size_t(c.h) * c.row_bytes * 2, 0x11);
    int32 length =
        i264_copy_nv12(dst.data(), p.luma.data(), p.chroma.data(), c.out_w, c.h, c.row_bytes, c.row_bytes, c.wide);
    EXPECT_EQ(length, c.length);
    // A wide copy keeps the reader's rows of 1408 bytes; a narrow one packs them to 640 even when
    // the reader's are 768.
    int dst_rb = c.wide ? c.row_bytes : c.out_w;
    // Counting h * 3 / 2 rows covers both planes in one pass, which holds only while chroma
    // follows luma directly with the same row size.
    std::string want = columns(reinterpret_cast<const uint8 *>(frame.data()), c.src_w, c.out_w, c.h * 3 / 2);
    EXPECT_TRUE(columns(dst.data(), dst_rb, c.out_w, c.h * 3 / 2) == want);
    if (c.wide) {
      // Whole rows are compared here, so the junk after column 1360 must be carried over too.
      EXPECT_TRUE(std::equal(p.luma.begin(), p.luma.end(), dst.begin()));
    }
  }
}

TEST(I264Picture, PreviewSpreadsToTheReaderRows) {
  const int w = 1360, h = 112;
  std::string frame = nv12_frame("w1366.mp4");
  ASSERT_EQ(frame.size(), size_t(1366) * h * 3 / 2);
  for (int row_bytes : {1360, 1408, 2048}) {
    SCOPED_TRACE(row_bytes);
    std::string compact = columns(reinterpret_cast<const uint8 *>(frame.data()), 1366, w, h * 3 / 2);
    std::vector<uint8> buffer(size_t(h) * row_bytes * 3 / 2, 0x77);
    // The packed picture sits at the front of its own destination: with 1408-byte rows, row 1 has
    // to move from offset 1360 to 1408 without overwriting rows still to be moved.
    std::copy(compact.begin(), compact.end(), buffer.begin());
    EXPECT_EQ(i264_spread_nv12(buffer.data(), w, h, row_bytes, row_bytes), h / 2 * (3 * row_bytes));
    EXPECT_TRUE(columns(buffer.data(), row_bytes, w, h * 3 / 2) == compact);
    for (int y = 0; y < h * 3 / 2; y++) {
      const uint8 *tail = buffer.data() + size_t(y) * row_bytes + w;
      // The bytes past the width must be cleared, not left as 0x77 or old pixels; at 1360 the tail
      // is empty and passes trivially.
      ASSERT_TRUE(std::all_of(tail, tail + (row_bytes - w), [](uint8 b) { return b == 0; })) << y;
    }
  }
}

std::string extradata_of(const std::string &path) {
  AVFormatContext *fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) != 0) return {};
  // MPEG-TS has no header field for parameter sets, so they are known only after packets have been
  // probed.
  avformat_find_stream_info(fmt, nullptr);
  const AVCodecParameters *par = fmt->streams[0]->codecpar;
  // Copied out before the close below, which frees the stream's parameters.
  std::string extra(reinterpret_cast<const char *>(par->extradata), size_t(par->extradata_size));
  avformat_close_input(&fmt);
  return extra;
}

TEST(I264Picture, AnnexBExtraDataStaysInSoftware) {
  lumeo_test::TempDir dir;
  const std::string mp4 = media_clip("h264_640x360.mp4");
  const std::string ts = dir.file("h264.ts");
  bool made = false;
  // Stream copy keeps the same encoded video, so only the packaging of the parameter sets differs.
  run_tool("ffmpeg -v error -nostdin -y -i " + shell_quote(mp4) + " -c copy -f mpegts " + shell_quote(ts), &made);
  ASSERT_TRUE(made);
  const std::string avcc = extradata_of(mp4);
  const std::string annexb = extradata_of(ts);
  ASSERT_GT(avcc.size(), 8u);
  ASSERT_EQ(annexb.substr(0, 3), std::string("\0\0\1", 3));  // the three-byte first start code
  struct Case {
    const char *name;
    std::string extra;
    int32 rc;
  };
  // Explicit lengths keep the zero bytes inside the literals. Two start codes are refused, while a
  // lone one is copied like any other data.
  const Case cases[] = {
      {"avcC record", avcc, 0},
      {"MPEG-TS parameter sets", annexb, -1},
      {"two four-byte start codes", std::string("\0\0\0\1\x67\x42\0\0\0\1\x68\xce", 12), -1},
      {"one start code", std::string("\0\0\0\1\x67\x42\x80", 7), 0},
      {"nothing", std::string(), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A non-null start value shows that a refusal really writes null.
    uint8 *copy = reinterpret_cast<uint8 *>(1);
    int32 size = -1;
    EXPECT_EQ(analyze_fix_sps_pps(reinterpret_cast<const uint8 *>(c.extra.data()), int32(c.extra.size()), &copy, &size),
              c.rc);
    if (c.rc == 0) {
      // Even empty input must yield a non-null copy, of size 0.
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(copy), size_t(size)), c.extra);
    } else {
      EXPECT_EQ(copy, nullptr);
    }
    oxa_free(copy);
  }
}

}  // namespace
