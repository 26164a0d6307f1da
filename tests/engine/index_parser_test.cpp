// Media heads, hand-built and made by ffmpeg, through the engine's index parser; the ffmpeg files
// are checked against the python reference reader.
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/vod/flv_parser.h"
#include "engine/vod/index_parser.h"
#include "support/engine_fixture.h"
#include "support/media_heads.h"
#include "support/media_maker.h"
#include "support/python_ref.h"

namespace {

using lumeo_test::HeadBytes;
using lumeo_test::HeadWriter;

constexpr uint64 kUnit = 16384;

struct Answer {
  int32 code = 0;
  std::vector<RANGE> index;
  uint32 bitrate = 0;
};

Answer parse(const HeadBytes &head, uint64 file_size, int32 type) {
  RANGE_LIST list;
  range_list_init(&list);
  Answer a;
  a.code = ip_get_index_range_list_by_file_head(head.data(), head.size(), file_size, type, &list, &a.bitrate);
  for (RANGE_LIST_NODE *n = list._head_node; n; n = n->_next_node) a.index.push_back(n->_range);
  range_list_clear(&list);
  return a;
}

std::string show(const std::vector<RANGE> &ranges) {
  std::string s;
  for (const RANGE &r : ranges) s += "{" + std::to_string(r._index) + "," + std::to_string(r._num) + "}";
  return s;
}

HeadBytes padded(HeadBytes b, size_t n = 64) {
  b.resize(b.size() + n);
  return b;
}

HeadBytes flv_with(const HeadBytes &entries) { return padded(lumeo_test::flv_head(lumeo_test::flv_meta(entries))); }

HeadBytes rates(const char *video_name, double video, const char *audio_name, double audio) {
  return HeadWriter().name(video_name).number(video).name(audio_name).number(audio).b;
}

HeadBytes nested_objects(int depth) {
  HeadWriter w;
  for (int i = 0; i < depth; i++) w.name("a").u8(3);
  for (int i = 0; i < depth; i++) w.end_marker();
  return w.b;
}

HeadBytes keyframes(uint32 entries, uint32 count_field) {
  HeadWriter w;
  w.name("videodatarate").number(100).name("audiodatarate").number(28);
  w.name("keyframes").u8(3).name("filepositions").u8(10).be32(count_field);
  for (uint32 i = 0; i < entries; i++) w.number(i * 1000.0);
  w.name("times").u8(10).be32(1).number(0.5).end_marker();
  return w.b;
}

HeadBytes asf_with_other_object(uint64 object_size) {
  HeadWriter w;
  lumeo_test::asf_header(w);
  w.hex("11111111111111111111111111111111").le64(object_size);
  return padded(w.b);
}

HeadBytes asf_file(uint64 file_size, uint32 max_bitrate, uint64 data_size, size_t pad = 64) {
  HeadWriter w;
  lumeo_test::asf_file_properties(lumeo_test::asf_header(w), file_size, max_bitrate);
  w.hex("22222222222222222222222222222222").le64(24 + 6).zeros(6);
  lumeo_test::asf_data_object(w, data_size);
  return padded(w.b, pad);
}

HeadBytes rm_file(uint32 avg_bit_rate, uint32 index_offset) {
  HeadWriter w;
  lumeo_test::rm_file_header(w);
  lumeo_test::rm_prop(w, avg_bit_rate, index_offset);
  w.text("MDPR").be32(0).be16(0).be16(1).zeros(28).u8(5).text("video").u8(4).text("rv10").be32(3).text("abc");
  w.text("CONT").be32(0).be16(0).be16(1).text("t").be16(0).be16(2).text("cr").be16(0);
  return padded(lumeo_test::rm_data(w).b);
}

HeadBytes first_bytes(HeadBytes b, size_t n) {
  b.resize(n);
  return b;
}

template <typename Fill>
HeadBytes rm_chunks_after_header(Fill fill) {
  HeadWriter w;
  lumeo_test::rm_file_header(w);
  fill(w);
  return padded(w.b);
}

using IndexParserTest = EngineDataTest;

TEST_F(IndexParserTest, ReaderRefusesAReadThatReachesTheEndWithoutWrapping) {
  const uint8 data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    uint64 length, pos, size;
    bool ok;
  } cases[] = {
      {8, 0, 7, true},    {8, 0, 8, false},          {8, 4, 3, true},          {8, 4, 4, false},
      {8, 7, 0, true},    {8, 8, 0, false},          {8, 9, 0, false},         {8, 1, UINT64_MAX, false},
      {8, UINT64_MAX, 2, false},
  };
  for (const Case &c : cases) {
    IP_BYTE_READER r;
    ip_reader_init(&r, data, c.length);
    r._pos = c.pos;
    uint8 out[8];
    const bool small = c.size <= sizeof out;
    EXPECT_EQ(c.ok ? 0 : -4, skip_bytes(&r, c.size)) << c.pos << "+" << c.size;
    r._pos = c.pos;
    if (small) {
      EXPECT_EQ(c.ok ? 0 : -1, ip_std_buffer_read(&r, out, c.size)) << c.pos << "+" << c.size;
    }
    EXPECT_EQ(c.ok ? c.pos + c.size : c.pos, r._pos);
  }
  IP_BYTE_READER r;
  ip_reader_init(&r, data, 8);
  uint16 v16 = 0;
  uint32 v32 = 0;
  uint64 v64 = 0;
  ASSERT_EQ(0, buffer_read_uint16_be(&r, &v16));
  EXPECT_EQ(0x0102u, v16);
  ASSERT_EQ(0, buffer_read_uint32_le(&r, &v32));
  EXPECT_EQ(0x06050403u, v32);
  EXPECT_EQ(-4, buffer_read_uint16_le(&r, &v16)) << "would end on the last byte";
  r._pos = 0;
  EXPECT_EQ(-4, buffer_read_uint64_le(&r, &v64));
  uint8 put[4];
  rmff_put_uint32_be(put, 0xA1B2C3D4);
  EXPECT_EQ(0xA1B2C3D4u, rmff_get_uint32_be(put));
  EXPECT_EQ(0x0807060504030201ull, rmff_get_uint64_le(data));
}

TEST_F(IndexParserTest, AmfNumbersBecomeIntegersByValue) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    int64 out;
  } cases[] = {{400.9, 400},  {-3.7, -3},       {std::nan(""), 0}, {inf, 0},
               {-inf, 0},     {1e300, 0},       {-1e300, 0},       {9223372036854775808.0, 0},
               {-9223372036854775808.0, INT64_MIN}, {9223372036854774784.0, 9223372036854774784}};
  for (const Case &c : cases) EXPECT_EQ(c.out, flv_number_to_int64(c.in)) << c.in;
}

TEST_F(IndexParserTest, HandBuiltHeads) {
  const uint64 big = 100 * kUnit;
  const uint32 meta_units = 1;
  struct Case {
    const char *what;
    HeadBytes head;
    uint64 file_size;
    int32 type;
    int32 code;
    std::vector<RANGE> index;
    uint32 bitrate;
  } cases[] = {
      {"flv rates 400 + 64", flv_with(rates("videodatarate", 400, "audiodatarate", 64)), big, IP_MEDIA_FLV, 0,
       {{0, meta_units}}, 475136},
      {"flv names in any case", flv_with(rates("VideoDataRate", 400, "AUDIODATARATE", 64)), big, IP_MEDIA_FLV, 0,
       {{0, 1}}, 475136},
      {"flv NaN and 1e300 rates", flv_with(rates("videodatarate", std::nan(""), "audiodatarate", 1e300)), big,
       IP_MEDIA_FLV, 0, {{0, 1}}, 0},
      {"flv fractional rates truncate", flv_with(rates("videodatarate", 400.9, "audiodatarate", 0.99)), big,
       IP_MEDIA_FLV, 0, {{0, 1}}, 409600},
      {"flv null and undefined skip", flv_with(HeadWriter().name("n").u8(5).name("u").u8(6).name("videodatarate")
                                                   .number(1).b), big, IP_MEDIA_FLV, 0, {{0, 1}}, 1024},
      {"flv 64 levels of objects", flv_with(nested_objects(63)), big, IP_MEDIA_FLV, 0, {{0, 1}}, 0},
      {"flv 10000 levels of objects", flv_with(nested_objects(10000)), big, IP_MEDIA_FLV, -1, {{0, 5}}, 0},
      {"flv strict array of 2^32-1", flv_with(HeadWriter().name("x").u8(10).be32(0xFFFFFFFF).b), big, IP_MEDIA_FLV,
       -1, {{0, 1}}, 0},
      {"flv filepositions beyond its bytes", flv_with(keyframes(10, 40)), big, IP_MEDIA_FLV, -1, {{0, 1}}, 0},
      {"flv unknown value type", flv_with(HeadWriter().name("r").u8(7).be16(1).b), big, IP_MEDIA_FLV, -1,
       {{0, 1}}, 0},
      {"flv keyframes past one unit", first_bytes(flv_with(keyframes(2000, 2000)), kUnit),
       big, IP_MEDIA_FLV, IP_ERR_HEAD_SHORT, {{0, 2}}, 0},
      {"flv keyframes in two units", flv_with(keyframes(2000, 2000)), big, IP_MEDIA_FLV, 0, {{0, 2}}, 131072},
      {"flv data size 0xFFFFFF", padded(lumeo_test::flv_head(lumeo_test::flv_meta({}), 0xFFFFFF), kUnit), 100000,
       IP_MEDIA_FLV, IP_ERR_HEAD_SHORT, {{0, 7}}, 0},
      {"flv headers end on the last byte", lumeo_test::flv_head(lumeo_test::flv_meta({})), big, IP_MEDIA_FLV, -4,
       {{0, 1}}, 0},
      {"flv first tag past the head", padded(HeadWriter().text("FLV").u8(1).u8(5).be32(0xFFFFFFF0).b), big,
       IP_MEDIA_FLV, -4, {}, 0},
      {"asf index after the data object", asf_file(50 * kUnit, 777, 10 * kUnit), big, IP_MEDIA_WMV, 0,
       {{10, 40}}, 777},
      {"asf index clamped to the file", asf_file(500 * kUnit, 777, 10 * kUnit), 20 * kUnit, IP_MEDIA_WMV, 0,
       {{10, 10}}, 777},
      {"asf data end past the file", asf_file(50 * kUnit, 777, UINT64_MAX - 5), big, IP_MEDIA_WMV, 0, {}, 777},
      {"asf headers end on the last byte", asf_file(50 * kUnit, 777, 10 * kUnit, 0), big, IP_MEDIA_WMV, -4, {}, 0},
      {"asf object size 0", asf_with_other_object(0), big, IP_MEDIA_WMV, -1, {}, 0},
      {"asf object size 23", asf_with_other_object(23), big, IP_MEDIA_WMV, -1, {}, 0},
      {"asf object size 2^64-1", asf_with_other_object(UINT64_MAX), big, IP_MEDIA_WMV, -4, {}, 0},
      {"asf without its header guid", padded(HeadWriter().hex(lumeo_test::kAsfDataGuid).b), big, IP_MEDIA_WMV, -1,
       {}, 0},
      {"rm index offset 0 is the whole file", rm_file(300000, 0), 100000, IP_MEDIA_RMVB, 0, {{0, 7}}, 300000},
      {"rm index offset inside the file", rm_file(300000, 50000), 100000, IP_MEDIA_RMVB, 0, {{3, 4}}, 300000},
      {"rm index offset past the file", rm_file(300000, 200000), 100000, IP_MEDIA_RMVB, 0, {}, 300000},
      {"rm unknown chunk", rm_chunks_after_header([](HeadWriter &w) { w.text("XXXX").be32(10).be16(0); }), big,
       IP_MEDIA_RMVB, -2, {}, 0},
      {"rm data before any prop", rm_chunks_after_header([](HeadWriter &w) { lumeo_test::rm_data(w); }), big,
       IP_MEDIA_RMVB, -2, {}, 0},
      {"rm head cut after prop", [] {
         HeadWriter w;
         lumeo_test::rm_prop(lumeo_test::rm_file_header(w), 1000, 0);
         return w.text("MDPR").b;
       }(), big, IP_MEDIA_RMVB, 0, {{0, 100}}, 1000},
      {"unknown type", padded({}), big, IP_MEDIA_UNKNOWN, 0, {{0, 1}}, IP_UNKNOWN_BITRATE},
  };
  for (const Case &c : cases) {
    Answer a = parse(c.head, c.file_size, c.type);
    EXPECT_EQ(c.code, a.code) << c.what;
    EXPECT_EQ(show(c.index), show(a.index)) << c.what;
    EXPECT_EQ(c.bitrate, a.bitrate) << c.what;
  }
}

HeadBytes file_head(const std::string &path, uint64 n, uint64 *size) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(0, std::ios::end);
  *size = uint64(f.tellg());
  f.seekg(0);
  HeadBytes b(std::min(n, *size));
  f.read(reinterpret_cast<char *>(b.data()), std::streamsize(b.size()));
  return b;
}

TEST_F(IndexParserTest, FfmpegFilesMatchThePythonReader) {
  struct Case {
    const char *clip, *kind;
    int32 type;
  } cases[] = {{"h264_2m.flv", "flv", IP_MEDIA_FLV}, {"wmv2_wma2.wmv", "wmv", IP_MEDIA_WMV},
               {"rv10_ac3.rm", "rm", IP_MEDIA_RMVB}};
  for (const Case &c : cases) {
    const std::string path = lumeo_test::media_clip(c.clip);
    ASSERT_FALSE(path.empty()) << c.clip;
    std::string heads;
    for (uint64 units = 1; units <= 30; units++) heads += std::to_string(units * kUnit) + (units < 30 ? "," : "");
    std::string out;
    ASSERT_TRUE(lumeo_test::run_shell("python3 " LUMEO_TEST_SUPPORT_DIR "/media_index.py " + std::string(c.kind) +
                                          " " + heads + " '" + path + "'",
                                      &out))
        << out;
    std::istringstream lines(out);
    for (uint64 units = 1; units <= 30; units++) {
      int32 code = 0;
      uint32 first = 0, count = 0, bitrate = 0;
      ASSERT_TRUE(lines >> code >> first >> count >> bitrate) << c.clip << " " << units;
      uint64 size = 0;
      const HeadBytes head = file_head(path, units * kUnit, &size);
      Answer a = parse(head, size, c.type);
      std::vector<RANGE> want;
      if (count) want.push_back({first, count});
      EXPECT_EQ(code, a.code) << c.clip << " head of " << units;
      EXPECT_EQ(show(want), show(a.index)) << c.clip << " head of " << units;
      EXPECT_EQ(bitrate, a.bitrate) << c.clip << " head of " << units;
      EXPECT_EQ(0, a.code) << c.clip << " head of " << units;
      EXPECT_NE(0u, a.bitrate) << c.clip;
    }
  }
}

}  // namespace
