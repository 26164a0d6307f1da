// The diagnostic gate: a person's terminal stays quiet unless LUMEO_DEBUG asks for the lines.
#include "platform/console.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

// Sets LUMEO_DEBUG as each table row asks, then checks that sd_console_enabled() and the text
// sd_console() puts on standard error agree: unset, empty and "0" give silence, while "1" and
// "yes" let both lines through.
struct GateCase {
  const char *name;
  const char *value;  // nullptr: not set
  bool written;
};

class ConsoleGate : public ::testing::TestWithParam<GateCase> {
 protected:
  // The environment belongs to the whole process, so a value left behind would reach later tests.
  void TearDown() override { unsetenv("LUMEO_DEBUG"); }
};

TEST_P(ConsoleGate, LinesReachStandardErrorOnlyWhenAskedFor) {
  const GateCase &c = GetParam();
  if (c.value != nullptr) {
    setenv("LUMEO_DEBUG", c.value, 1);
  } else {
    unsetenv("LUMEO_DEBUG");
  }
  EXPECT_EQ(c.written, sd_console_enabled());
  testing::internal::CaptureStderr();
  sd_console("init_audio_service \n");
  sd_console("%s:%d - %s\n", "tarn_util.cpp", 42, "mkstemp");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.written ? "init_audio_service \ntarn_util.cpp:42 - mkstemp\n" : "", err);
}

const GateCase kGates[] = {
    {"Unset", nullptr, false}, {"Empty", "", false}, {"Zero", "0", false},
    {"One", "1", true},        {"Word", "yes", true},
};

// The row name becomes part of the test name, so it has to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Table, ConsoleGate, ::testing::ValuesIn(kGates),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
