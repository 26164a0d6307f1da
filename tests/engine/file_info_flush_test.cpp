#include <string>
#include <vector>

#include "engine/data/file_info.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"

namespace {

using FileInfoFlushTest = EngineDataTest;

// Buffers of one unit each straight into the receiver; which of them a flush takes.
TEST_F(FileInfoFlushTest, WholeBlocksFirstElseEverything) {
  // 200 cached units need more than the default 2 MiB of receive buffers.
  settings_set_int_item("data_buffer.max_alloc_buffer_size", 8 << 20);
  dm_data_buffer_init();
  struct Case {
    const char *name;
    std::vector<RANGE> received;  // one-unit buffers over these ranges
    uint64 taken;
  } cases[] = {
      // 8 MiB: 16-unit blocks. 200 units, no block whole: taking none would not halve the cache.
      {"incomplete blocks", {{0, 10}, {16, 10}, {32, 10}, {48, 10}, {64, 10}, {80, 10}, {96, 10}, {112, 10},
                             {128, 10}, {144, 10}, {160, 10}, {176, 10}, {192, 10}, {208, 10}, {224, 10},
                             {240, 10}, {256, 10}, {272, 10}, {288, 10}, {304, 10}}, 200},
      // Four whole blocks and 40 units of others: the whole blocks halve the cache.
      {"whole blocks first", {{0, 64}, {80, 10}, {96, 10}, {112, 10}, {128, 10}}, 64},
      {"under 64 units", {{0, 16}, {32, 47}}, 0},
  };
  for (const Case &c : cases) {
    FILE_INFO fi;
    init_file_info(&fi, nullptr);
    ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi, 8u << 20));
    uint64 total = 0;
    for (RANGE r : c.received) {
      for (uint32 u = r._index; u < r._index + r._num; ++u) {
        uint32 length = 16384;
        char *data = nullptr;
        ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &data));
        RANGE one = {u, 1};
        ASSERT_EQ(SUCCESS, data_receiver_add_buffer(&fi._receiver, &one, data, length, length));
        ++total;
      }
    }
    LIST out;
    list_init(&out);
    ASSERT_EQ(SUCCESS, file_info_get_flush_data(&fi, FALSE, &out));
    EXPECT_EQ(c.taken, list_size(&out)) << c.name;
    EXPECT_EQ(total - c.taken, range_list_get_total_num(&fi._receiver._cur_cache_range)) << c.name;
    uint32 last = 0;
    for (LIST_NODE *n = LIST_BEGIN(out); n != LIST_END(out); n = LIST_NEXT(n)) {
      uint32 index = static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(n))->_range._index;
      EXPECT_LE(last, index) << c.name;  // handed on in range order
      last = index;
    }
    drop_buffer_list(&out);
    unit_file_info(&fi);
  }
}

TEST_F(FileInfoFlushTest, FinalNamesAndSuccessRename) {
  FILE_INFO fi;
  init_file_info(&fi, nullptr);
  for (const char *bad : {"../x.zr", "a/b.zr", ".", "film.mkv"})
    EXPECT_EQ(FI_BAD_TEXT, file_info_set_final_file_name(&fi, bad)) << bad;
  EXPECT_EQ(FI_BAD_TEXT, file_info_set_final_file_name(&fi, (std::string(501, 'a') + ".zr").c_str()));
  EXPECT_EQ(SUCCESS, file_info_set_final_file_name(&fi, (std::string(500, 'a') + ".zr").c_str()));

  lumeo_test::TempDir dir;
  ASSERT_EQ(SUCCESS, file_info_set_user_name(&fi, "film.mkv", (dir.path() + "/").c_str()));
  ASSERT_EQ(SUCCESS, file_info_set_final_file_name(&fi, "film.mkv.zr"));
  file_info_set_zr_flag(&fi);
  dir.write("film.mkv.zr", "downloaded bytes");
  dir.write("film.mkv", "the user's own file");
  EXPECT_EQ(-1, file_info_change_zr_name(&fi));
  EXPECT_EQ("downloaded bytes", lumeo_test::read_file(dir.file("film.mkv.zr")));
  EXPECT_EQ("the user's own file", lumeo_test::read_file(dir.file("film.mkv")));
  ::unlink(dir.file("film.mkv").c_str());
  EXPECT_EQ(SUCCESS, file_info_change_zr_name(&fi));
  EXPECT_EQ("downloaded bytes", lumeo_test::read_file(dir.file("film.mkv")));
  unit_file_info(&fi);
}

}  // namespace
