// One testsrc2 picture as yuv420p and ffmpeg's own BT.601 conversion of it with the renderer's
// placement (the picture 2 texels in, the first 640x360 texels shown), and PSNR over RGB bytes.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/media_maker.h"
#include "support/temp_dir.h"

namespace lumeo_test {

// false when ffmpeg fails. *yuv holds 640x360 yuv420p, *rgb 640x360 rgb24.
inline bool testsrc2_reference(const TempDir &dir, std::string *yuv, std::string *rgb) {
  const std::string src = dir.file("testsrc2.yuv"), ref = dir.file("testsrc2.rgb");
  bool ok = false;
  run_tool("ffmpeg -v error -f lavfi -i testsrc2=size=640x360 -frames:v 1 -pix_fmt yuv420p -f rawvideo -y " + src, &ok);
  if (!ok) return false;
  // Chroma upsampled bilinearly, as the GL sampler does.
  run_tool("ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s 640x360 -i " + src +
               " -sws_flags bilinear+accurate_rnd -vf format=yuv444p,"
               "scale=out_color_matrix=bt601,pad=642:362:2:2:black,crop=640:360:0:0 "
               "-pix_fmt rgb24 -f rawvideo -y " + ref,
           &ok);
  if (!ok) return false;
  *yuv = read_file(src);
  *rgb = read_file(ref);
  return true;
}

inline double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  double se = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    se += d * d;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / static_cast<double>(a.size())));
}

}  // namespace lumeo_test
