// The saved-film list's node records and the part tasks' user-data block: the byte layout, and
// damaged records that must come out unusable instead of reading past their data.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/local/local_task_records.h"

namespace {

// Writes the low byte first by shifting, so the expected bytes don't depend on the byte order of
// the machine running the tests.
void put32(std::vector<uint8> *v, uint32 x) {
  for (int i = 0; i < 4; ++i) v->push_back(uint8(x >> (8 * i)));
}

// A download record built by hand: key, N, title, movie, episode, state, P, parts.
std::vector<uint8> download_bytes(uint32 n_field, const std::string &title, uint32 p_field,
                                  const std::vector<uint32> &parts) {
  // n_field and p_field go in exactly as passed and are not checked against title.size() or
  // parts.size(). That lets a test build a record whose counts disagree with its data.
  std::vector<uint8> v;
  put32(&v, 0x01020304);
  put32(&v, n_field);
  v.insert(v.end(), title.begin(), title.end());
  put32(&v, 7);
  put32(&v, 1);
  put32(&v, 2);
  put32(&v, p_field);
  for (uint32 id : parts) put32(&v, id);
  return v;
}

// The first two words are one 64-bit size, low half first: 0x89ABCDEF then 0x3 reads back as
// 0x389ABCDEF. It needs more than 32 bits, so a parser that dropped the high half would fail the
// size check.
std::vector<uint8> wifi_bytes(uint32 n_field, const std::string &name) {
  std::vector<uint8> v;
  put32(&v, 0x89ABCDEF);
  put32(&v, 0x3);
  put32(&v, n_field);
  v.insert(v.end(), name.begin(), name.end());
  return v;
}

TEST(LocalTaskRecords, DownloadRecordLayoutAndRoundTrip) {
  LOCAL_DOWNLOAD_TASK_INFO info{};
  info.key = 0xA1B2C3D4;
  info.title = "影片  第1集";
  info.movie_id = -5;
  info.episode_index = 12;
  info.state = 3;
  info.parts = {0xA1B2C3D4, 9};
  const std::vector<uint8> rec = local_download_record(info);
  const uint32 n = uint32(info.title.size());
  // Six 4-byte fields (key, N, movie, episode, state, P) make 24, the title adds n, and two part
  // ids add 8.
  ASSERT_EQ(rec.size(), 24 + n + 8);
  EXPECT_EQ(0, memcmp(rec.data(), "\xD4\xC3\xB2\xA1", 4));
  // The tail starts after key, N and the title. -5 is stored in two's complement as FB FF FF FF.
  // The length is given because the literal holds zero bytes.
  EXPECT_EQ(0, memcmp(rec.data() + 8 + n, "\xFB\xFF\xFF\xFF\x0C\0\0\0\x03\0\0\0\x02\0\0\0\xD4\xC3\xB2\xA1\x09\0\0\0", 24));
  std::unique_ptr<LOCAL_DOWNLOAD_TASK_INFO> back(local_parse_download_record(rec.data(), uint32(rec.size())));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->key, info.key);
  EXPECT_EQ(back->title, info.title);
  EXPECT_EQ(back->movie_id, -5);
  EXPECT_EQ(back->episode_index, 12);
  EXPECT_EQ(back->state, 3);
  EXPECT_EQ(back->parts, info.parts);
}

TEST(LocalTaskRecords, ARecordCutAtAnyOffsetIsUnusable) {
  const std::vector<uint8> whole = download_bytes(5, "title", 3, {1, 2, 3});
  // The whole record is 24 + 5 + 12 = 41 bytes, so the cuts run from 0 to 40; even the longest one
  // lacks the last byte of the last id.
  for (uint32 len = 0; len < whole.size(); ++len) {
    std::unique_ptr<LOCAL_DOWNLOAD_TASK_INFO> info(local_parse_download_record(whole.data(), len));
    EXPECT_EQ(info, nullptr) << "cut at " << len;
  }
  const std::vector<uint8> wifi = wifi_bytes(5, "a.mp4");
  for (uint32 len = 0; len < wifi.size(); ++len) {
    std::unique_ptr<LOCAL_WIFI_TASK_INFO> info(local_parse_wifi_record(wifi.data(), len));
    EXPECT_EQ(info, nullptr) << "cut at " << len;
  }
}

// Length fields from a flipped bit: none may overflow a sum or make a huge copy.
TEST(LocalTaskRecords, DamagedLengthFieldsAreUnusable) {
  struct Case {
    const char *what;
    std::vector<uint8> bytes;
  };
  // In 32 bits 4 * 0x40000000 is 0, so a size check that multiplies P would let it through. With N
  // 6 the title swallows the movie id's first byte and later fields shift by one: P reads as
  // 0x01000000 with three bytes left.
  const Case cases[] = {
      {"N 0x7FFFFFFF", download_bytes(0x7FFFFFFF, "title", 1, {1})},
      {"N -1", download_bytes(0xFFFFFFFF, "title", 1, {1})},
      {"N past the data", download_bytes(6, "title", 1, {1})},
      {"P 0", download_bytes(5, "title", 0, {})},
      {"P -1", download_bytes(5, "title", 0xFFFFFFFF, {1})},
      {"P 0x40000000 (4P wraps to 0)", download_bytes(5, "title", 0x40000000, {1})},
      {"P one more than the ids", download_bytes(5, "title", 3, {1, 2})},
  };
  for (const Case &c : cases) {
    std::unique_ptr<LOCAL_DOWNLOAD_TASK_INFO> info(local_parse_download_record(c.bytes.data(), uint32(c.bytes.size())));
    EXPECT_EQ(info, nullptr) << c.what;
  }
  // Bytes after the last part are left alone.
  std::vector<uint8> longer = download_bytes(5, "title", 1, {42});
  longer.push_back(0xEE);
  std::unique_ptr<LOCAL_DOWNLOAD_TASK_INFO> info(local_parse_download_record(longer.data(), uint32(longer.size())));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->parts, std::vector<uint32>{42});
}

// A name joined to the staging folder and deleted on removal must stay inside it.
TEST(LocalTaskRecords, WifiNamesThatCouldLeaveTheStagingFolderAreUnusable) {
  const std::pair<std::string, bool> cases[] = {
      {"film.mp4", true}, {"影片.mkv", true},  {"../x", false}, {"a/b", false},  {".", false},
      {"..", false},      {"", false},         {"a\\b", false}, {"a\nb", false}, {std::string("a\0b", 3), false},
      {std::string(300, 'x'), false},
  };
  for (const auto &[name, usable] : cases) {
    // N matches the name here, so a refusal can only come from the name itself.
    const std::vector<uint8> rec = wifi_bytes(uint32(name.size()), name);
    std::unique_ptr<LOCAL_WIFI_TASK_INFO> info(local_parse_wifi_record(rec.data(), uint32(rec.size())));
    EXPECT_EQ(info != nullptr, usable) << name;
    if (info != nullptr) {
      EXPECT_EQ(info->name, name);
      EXPECT_EQ(info->size, 0x389ABCDEFull);
      // Writing the parsed record again must give the same bytes, which ties the writer's layout
      // to the parser's.
      EXPECT_EQ(local_wifi_record(*info), rec);
    }
  }
  // The record is 13 bytes. A 32-bit sum of 12 + 0xFFFFFFFF wraps to 11, which would seem to fit.
  const std::vector<uint8> negative = wifi_bytes(0xFFFFFFFF, "x");
  EXPECT_EQ(local_parse_wifi_record(negative.data(), uint32(negative.size())), nullptr);
}

TEST(LocalTaskRecords, UserDataBlockCarriesTitleFilmAndEpisode) {
  std::vector<uint8> block(LOCAL_TASK_USER_DATA_SIZE, 0);
  local_fill_user_data(block.data(), "影片  第1集", 7, 1);
  EXPECT_STREQ(reinterpret_cast<const char *>(block.data() + 2052), "影片  第1集");
  EXPECT_EQ(0, memcmp(block.data() + 2312, "\x07\0\0\0\x01\0\0\0", 8));
  // The bytes ahead of the title must still be zero after the fill. ASSERT stops at the first bad
  // byte instead of reporting up to 2052 of them.
  for (uint32 i = 0; i < 2052; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
  std::string title;
  int32 movie = 0, episode = 0;
  local_read_user_data(block.data(), &title, &movie, &episode);
  EXPECT_EQ(title, "影片  第1集");
  EXPECT_EQ(movie, 7);
  EXPECT_EQ(episode, 1);
}

TEST(LocalTaskRecords, LongTitleIsCutAtACharacterStart) {
  std::string title;
  while (title.size() < 300) title += "影";  // three bytes each
  std::vector<uint8> block(LOCAL_TASK_USER_DATA_SIZE, 0);
  // The title field runs from 2052 to 2312, 260 bytes, and one is kept for the NUL. 259 is 86 * 3
  // + 1, so the cut falls back to 86 whole characters, 258 bytes.
  local_fill_user_data(block.data(), title.c_str(), 1, 2);
  const std::string stored(reinterpret_cast<const char *>(block.data() + 2052));
  EXPECT_EQ(stored.size(), 258u) << "259 bytes would split a character";
  EXPECT_EQ(stored, title.substr(0, 258));
  EXPECT_EQ(block[2052 + 258], 0);
  EXPECT_EQ(0, memcmp(block.data() + 2312, "\x01\0\0\0\x02\0\0\0", 8));
}

TEST(LocalTaskRecords, ReadBackConvertsGbkAndStopsBeforeTheFilmId) {
  std::vector<uint8> block(LOCAL_TASK_USER_DATA_SIZE, 0);
  const uint8 gbk[] = {0xd3, 0xb0, 0xc6, 0xac, 0x20, 0xb5, 0xda, 0x31, 0xbc, 0xaf};
  // The array has no terminator; the zero-filled block supplies it. The bytes are not valid UTF-8
  // as a whole, since 0xb5 after the space cannot start a character.
  memcpy(block.data() + 2052, gbk, sizeof gbk);
  std::string title;
  int32 movie = -1, episode = -1;
  local_read_user_data(block.data(), &title, &movie, &episode);
  EXPECT_EQ(title, "影片 第1集");
  // No NUL between 2052 and the film id: the title ends where the field does.
  std::vector<uint8> full(LOCAL_TASK_USER_DATA_SIZE, 'a');
  // title still holds the earlier result, so the call must replace it, not append. The reader
  // takes all 260 bytes, one more than the writer would fill.
  local_read_user_data(full.data(), &title, &movie, &episode);
  EXPECT_EQ(title, std::string(260, 'a'));
  EXPECT_EQ(movie, 0x61616161);
}

}  // namespace
