// A film's parts for download tests: clips of a few MB made by ffmpeg into a folder a server
// serves, and the SHA-256 a downloaded copy is compared by.
#pragma once

#include <string>
#include <vector>

#include "support/media_maker.h"
#include "support/python_ref.h"

namespace lumeo_test {

// "part1.mp4" .. "part<count>.mp4" in dir, about 3 MB each and each different; their paths, empty
// when ffmpeg failed.
inline std::vector<std::string> make_download_parts(const std::string &dir, int count) {
  std::vector<std::string> out;
  for (int n = 1; n <= count; ++n) {
    const std::string part = dir + "/part" + std::to_string(n) + ".mp4";
    bool ok = false;
    run_tool("ffmpeg -y -v error -f lavfi -i testsrc=d=20:s=640x360 -f lavfi -i sine=d=20:frequency=" +
                 std::to_string(300 * n) + " -c:v libx264 -b:v 1200k -c:a aac '" + part + "'",
             &ok);
    if (!ok) return {};
    out.push_back(part);
  }
  return out;
}

// Hex digest of the file's bytes; "?" when it cannot be read.
inline std::string sha256_of(const std::string &path) {
  std::string out;
  if (!run_shell("sha256sum < '" + path + "' | cut -d' ' -f1", &out) || out.size() < 64) return "?";
  return out.substr(0, 64);
}

}  // namespace lumeo_test
