/*
 * Tests the keyframe index of FLV files, which pairs keyframe times in seconds with byte
 * positions. Script bodies built byte by byte with Amf go through parse, which copies the index
 * into a Parsed before freeing it, so the expectations never touch freed arrays. The lookup rules
 * run on a small hand-set table with no parsing involved. The last test reads clips from disk and
 * compares the index with the packets ffprobe lists.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "player/input/flv_index.h"
#include "support/media_maker.h"

namespace {

// AMF0 body builder.
struct Amf {
  // Each call appends here and returns the builder, so a chain reads in the order of the bytes.
  std::string b;
  Amf &u8(uint8_t v) { b.push_back(static_cast<char>(v)); return *this; }
  Amf &u16(uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
  Amf &u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Amf &raw(const std::string &s) { b += s; return *this; }
  // Length and bytes without a type marker, as AMF0 writes property names; a string value needs
  // u8(2) in front, as in on_meta.
  Amf &key(const std::string &k) { return u16(static_cast<uint16_t>(k.size())).raw(k); }
  Amf &num(double d) {
    uint64_t bits;
    memcpy(&bits, &d, 8);
    u8(0);
    // Shifting from the top byte down gives big-endian order on any host: 2.0 goes out as the
    // marker 00, then 40 and seven zero bytes.
    for (int i = 7; i >= 0; i--) u8(static_cast<uint8_t>(bits >> (i * 8)));
    return *this;
  }
  // The count word is separate from the values so that a body can claim more entries than it
  // holds.
  Amf &array(const std::vector<double> &v, uint32_t count_word) {
    u8(10).u32(count_word);
    for (double d : v) num(d);
    return *this;
  }
  Amf &array(const std::vector<double> &v) { return array(v, static_cast<uint32_t>(v.size())); }
  // An empty key, then the object end marker 9.
  Amf &end() { return u8(0).u8(0).u8(9); }
  Amf &on_meta(uint32_t entries) { return u8(2).key("onMetaData").u8(8).u32(entries); }
};

struct Parsed {
  int32 count, positions, times;
  bool arrays;
  std::vector<double> t, p;
};

Parsed parse(const std::string &body) {
  FLV_INDEX idx{};
  flv_index_parse_script_body(&idx, reinterpret_cast<const uint8 *>(body.data()), static_cast<int32>(body.size()));
  Parsed r{idx.count, idx.positions_read, idx.times_read, idx.times != nullptr, {}, {}};
  // Bounded by count, not times_read: with times but no filepositions, times_read is 4 while count
  // is 0 and the arrays are null.
  for (int i = 0; i < idx.count; i++) {
    r.t.push_back(idx.times[i]);
    r.p.push_back(idx.filepositions[i]);
  }
  flv_index_free(&idx);
  return r;
}

TEST(FlvIndex, HandBuiltBodies) {
  std::vector<double> times = {0, 2, 4, 6}, pos = {100, 2000, 4000, 6000};
  // The expected count is the smaller of the two array lengths. In the cut body, each number takes
  // 9 bytes, so losing the last 12 removes the fourth time and part of the third, leaving 2 times
  // against 4 positions.
  struct Case {
    const char *what;
    std::string body;
    int32 count, positions, times;
  } cases[] = {
      {"keyframes object", Amf().on_meta(2).key("duration").num(6).key("keyframes").u8(3)
                               .key("filepositions").array(pos).key("times").array(times).end().end().b,
       4, 4, 4},
      {"direct arrays", Amf().on_meta(3).key("times").array(times).key("width").num(320)
                            .key("filepositions").array(pos).end().b,
       4, 4, 4},
      {"a later, longer array replaces the first", Amf().on_meta(3).key("times").array({0, 2}).key("filepositions")
                                                       .array(pos).key("times").array(times).end().b,
       4, 4, 4},
      {"no filepositions", Amf().on_meta(1).key("keyframes").u8(3).key("times").array(times).end().end().b, 0, 0, 4},
      {"times past the body", Amf().on_meta(2).key("filepositions").array(pos).key("times").array(times, 4).b
                                  .substr(0, Amf().on_meta(2).key("filepositions").array(pos).key("times").array(times).b.size() - 12),
       2, 4, 2},
      {"300-byte key ends the walk", Amf().on_meta(2).key(std::string(300, 'k')).num(1).key("times").array(times).b,
       0, 0, 0},
      {"unknown types skipped alone", Amf().u8(0x55).u8(0x66).on_meta(2).key("times").array(times)
                                          .key("filepositions").array(pos).b,
       4, 4, 4},
      {"object end stops the walk", Amf().end().on_meta(2).key("times").array(times).key("filepositions").array(pos).b,
       0, 0, 0},
      {"empty array ends the object", Amf().on_meta(1).key("keyframes").u8(3).key("other").array({}).key("times")
                                          .array(times).end().end().b,
       0, 0, 0},
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.body);
    EXPECT_EQ(p.count, c.count) << c.what;
    EXPECT_EQ(p.positions, c.positions) << c.what;
    EXPECT_EQ(p.times, c.times) << c.what;
    EXPECT_EQ(p.arrays, c.count != 0) << c.what;  // an empty index keeps no arrays
    if (c.count == 4) {
      EXPECT_EQ(p.t, times) << c.what;
      EXPECT_EQ(p.p, pos) << c.what;
    }
  }
}

TEST(FlvIndex, CountsAboveCapacityAreCapped) {
  std::vector<double> many(40000);
  // Each value equals its own index, so the last kept value shows that the cap drops entries from
  // the tail.
  for (size_t i = 0; i < many.size(); i++) many[i] = static_cast<double>(i);
  Parsed p = parse(Amf().on_meta(2).key("times").array(many).key("filepositions").array(many).end().b);
  EXPECT_EQ(p.count, FLV_INDEX_MAX_ENTRIES);
  EXPECT_EQ(p.t.back(), FLV_INDEX_MAX_ENTRIES - 1);
  // A count word far beyond the body reads only what is there.
  Parsed q = parse(Amf().on_meta(1).key("times").array({1, 2}, 0xFFFFFFFF).b);
  EXPECT_EQ(q.times, 2);
}

TEST(FlvIndex, SeekAndLookupRules) {
  double times[] = {0, 2, 4, 6}, pos[] = {100, 2000, 4000, 6000};
  // The index borrows stack arrays here, so it must not go to flv_index_free.
  FLV_INDEX idx{times, pos, 4, 4, 4, 0};
  struct Case {
    int64 target_ms, want;
  } seeks[] = {{3000, 4000}, {0, 100}, {6000, 6000}, {9000, 6000}, {-1, -1}, {2000, 4000}, {1999, 2000}};
  // The first keyframe strictly after the target wins, so 1999 gives 2000 but 2000 gives 4000.
  // Zero gives the first entry, targets past the end give the last, and negative ones give -1.
  for (const Case &c : seeks) EXPECT_EQ(flv_index_seek_position(&idx, c.target_ms), c.want) << c.target_ms;

  struct Key {
    int64 position, want_ms;
  } keys[] = {{0, 0}, {100, 0}, {101, 2000}, {2000, 2000}, {2001, 4000}, {5999, 6000}, {6000, -2}, {9999, -2}};
  // The first keyframe at or after the position wins, but from the last keyframe's position
  // onwards the answer is -2.
  for (const Key &k : keys) EXPECT_EQ(flv_index_keytime_by_filepos(&idx, k.position), k.want_ms) << k.position;

  struct Pos {
    int64 seconds, want;
  } files[] = {{-3, 100}, {0, 100}, {1, 2000}, {2, 2000}, {3, 4000}, {6, 6000}, {60, 6000}};
  // This lookup takes seconds, not milliseconds; an exact match keeps its own entry, and both ends
  // clamp.
  for (const Pos &p : files) EXPECT_EQ(flv_index_filepos_by_keytime(&idx, p.seconds), p.want) << p.seconds;

  // An empty index answers -1 everywhere, distinct from the -2 above.
  FLV_INDEX empty{};
  EXPECT_EQ(flv_index_seek_position(&empty, 10), -1);
  EXPECT_EQ(flv_index_keytime_by_filepos(&empty, 10), -1);
  EXPECT_EQ(flv_index_filepos_by_keytime(&empty, 1), -1);
}

TEST(FlvIndex, FileIndexEqualsTheKeyframesFfprobeSees) {
  std::string path = lumeo_test::media_clip("keys4.flv");
  ASSERT_FALSE(path.empty());
  FLV_INDEX idx{};
  ASSERT_EQ(flv_index_read_file(&idx, path.c_str()), 0);
  bool ok = false;
  std::string out = lumeo_test::run_tool(
      "ffprobe -v error -select_streams v -show_entries packet=pts_time,pos,flags -of csv=p=0 " + path, &ok);
  ASSERT_TRUE(ok);
  std::vector<std::pair<double, double>> keys;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    double t, p;
    char flags[16] = {0};
    // All three fields must parse before flags is looked at; the width 15 leaves room for the
    // terminator.
    if (sscanf(line.c_str(), "%lf,%lf,%15s", &t, &p, flags) == 3 && flags[0] == 'K') {
      keys.emplace_back(t, p);
    }
  }
  // Both sizes are asserted first because the loop indexes keys by the index's count.
  ASSERT_EQ(idx.count, 4);
  ASSERT_EQ(keys.size(), 4u);
  for (int i = 0; i < idx.count; i++) {
    // The muxer writes its index before the audio's start delay moves the packets (25 ms here).
    EXPECT_NEAR(idx.times[i], keys[i].first, 0.04) << i;
    EXPECT_EQ(static_cast<int64>(idx.filepositions[i]), static_cast<int64>(keys[i].second)) << i;
  }
  flv_index_free(&idx);

  FLV_INDEX none{};
  // A clip without an index still reads successfully; only the zero count and null arrays tell.
  ASSERT_EQ(flv_index_read_file(&none, lumeo_test::media_clip("noindex.flv").c_str()), 0);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.times, nullptr);
}

}  // namespace
