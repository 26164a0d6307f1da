// Helpers of the audio output tests. OpenAL-soft picks its backend once per process, so every case
// runs in a child process of its own with the backend it needs.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "graphics/output/audio_service.h"
#include "support/temp_dir.h"

namespace lumeo_test {

// Runs body in a forked child after setting the environment; the child's failures fail the test.
// env: pairs of name and value; a null value unsets the name.
inline void run_audio_case(const std::vector<std::pair<const char *, const char *>> &env,
                           const std::function<void()> &body) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (const auto &[name, value] : env) {
      if (value != nullptr) setenv(name, value, 1);
      else unsetenv(name);
    }
    body();
    bool failed = ::testing::Test::HasFailure();
    fflush(stdout);
    _exit(failed ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child died with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child process reported failures (see above)";
}

inline const std::vector<std::pair<const char *, const char *>> &null_backend() {
  static const std::vector<std::pair<const char *, const char *>> env = {
      {"ALSOFT_DRIVERS", "null"}, {"ALSOFT_CONF", nullptr}};
  return env;
}

// Silent 16-bit PCM of the given number of frames.
inline std::vector<char> silence16(int frames, int channels) {
  return std::vector<char>(static_cast<size_t>(frames) * channels * 2, 0);
}

// Waits (bounded) until fewer than `below` buffers are queued; false when it never happened.
inline bool wait_queue_below(AUDIO_SERVICE *h, int below, int rounds = 4000) {
  for (int i = 0; i < rounds; i++) {
    int n = get_audio_service_frame_count(h);
    if (n >= 0 && n < below) return true;
    usleep(1000);
  }
  return false;
}

struct Wave {
  int rate = 0;
  int channels = 0;
  int bits = 0;
  std::vector<int16_t> left;
};

// Reads the PCM of a WAV file the wave backend wrote (chunk sizes may be unset: data runs to EOF).
inline Wave read_wave(const std::string &path) {
  Wave w;
  std::string bytes = read_file(path);
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return w;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::string id = bytes.substr(at, 4);
    uint32_t size;
    memcpy(&size, bytes.data() + at + 4, 4);
    at += 8;
    if (id == "fmt ") {
      uint16_t channels, bits;
      uint32_t rate;
      memcpy(&channels, bytes.data() + at + 2, 2);
      memcpy(&rate, bytes.data() + at + 4, 4);
      memcpy(&bits, bytes.data() + at + 14, 2);
      w.channels = channels;
      w.rate = static_cast<int>(rate);
      w.bits = bits;
    } else if (id == "data") {
      size_t frame = static_cast<size_t>(w.channels) * 2;
      for (size_t p = at; frame > 0 && p + frame <= bytes.size(); p += frame) {
        int16_t s;
        memcpy(&s, bytes.data() + p, 2);
        w.left.push_back(s);
      }
      break;
    }
    at += size;
  }
  return w;
}

}  // namespace lumeo_test
