// The engine's task record: its u64 fields are two words, low word first.
#include "engine/ec_interface.h"

#include <gtest/gtest.h>

TEST(EcTaskInfo, WideFieldsAreLowWordFirst) {
  struct Case {
    uint32 word;
    uint64 value;
  };
  for (Case c : {Case{EC_INFO_FILE_SIZE, 0x123456789ABCDEF0ull}, Case{EC_INFO_DOWNLOADED, 0xFFFFFFFFull},
                 Case{EC_INFO_WRITTEN, 0x100000000ull}}) {
    EC_TASK_INFO info{};
    ec_info_set_u64(&info, c.word, c.value);
    EXPECT_EQ(info._words[c.word], uint32(c.value));
    EXPECT_EQ(info._words[c.word + 1], uint32(c.value >> 32));
    EXPECT_EQ(ec_info_u64(&info, c.word), c.value);
  }
}
