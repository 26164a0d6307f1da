// FFmpeg's own lines keep a person's terminal quiet unless LUMEO_DEBUG asks for them.
#include "player/decode/ffmpeg_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace {

struct LogCase {
  const char *name;
  const char *value;  // nullptr: not set
  bool written;
};

class FfmpegLogGate : public ::testing::TestWithParam<LogCase> {
 protected:
  // Other tests of this binary quiet the library; a person's run keeps its default level.
  void SetUp() override {
    level_ = av_log_get_level();
    av_log_set_level(AV_LOG_INFO);
  }
  void TearDown() override {
    av_log_set_level(level_);
    unsetenv("LUMEO_DEBUG");
    av_log_set_callback(av_log_default_callback);
  }
  int level_ = AV_LOG_INFO;
};

TEST_P(FfmpegLogGate, LibraryLinesPassTheConsoleGate) {
  const LogCase &c = GetParam();
  if (c.value != nullptr) {
    setenv("LUMEO_DEBUG", c.value, 1);
  } else {
    unsetenv("LUMEO_DEBUG");
  }
  ffmpeg_log_gate();
  testing::internal::CaptureStderr();
  // As a damaged file makes them; the one below the library's level never shows.
  av_log(nullptr, AV_LOG_ERROR, "moov atom not found\n");
  av_log(nullptr, AV_LOG_DEBUG, "below the library's level\n");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.written ? "moov atom not found\n" : "", err);
}

const LogCase kLogCases[] = {
    {"Unset", nullptr, false}, {"Empty", "", false}, {"Zero", "0", false}, {"One", "1", true},
};

INSTANTIATE_TEST_SUITE_P(Table, FfmpegLogGate, ::testing::ValuesIn(kLogCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
