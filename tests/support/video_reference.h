// testsrc2 pictures as yuv420p and ffmpeg's own BT.601 conversion of them with the renderer's
// placement, and PSNR over RGB bytes.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "support/media_maker.h"
#include "support/temp_dir.h"

namespace lumeo_test {

// One testsrc2 picture of w x h as yuv420p (*yuv) and ffmpeg's BT.601 conversion of it to rgb24
// after `place`, filters that put it where the renderer shows it (*rgb). false when ffmpeg fails.
inline bool testsrc2_placed(const TempDir &dir, int w, int h, const std::string &place, std::string *yuv,
                            std::string *rgb) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string src = dir.file("testsrc2_" + size + ".yuv"), ref = dir.file("testsrc2_" + size + ".rgb");
  // Made at even size and cut down here: the raw writer gives odd sizes too few chroma rows.
  const int ew = (w + 1) & ~1, eh = (h + 1) & ~1;
  bool ok = false;
  std::string even = run_tool("ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(ew) + "x" +
                                  std::to_string(eh) + " -frames:v 1 -pix_fmt yuv420p -f rawvideo -",
                              &ok);
  if (!ok || even.size() != static_cast<size_t>(ew) * eh * 3 / 2) return false;
  std::string cut;
  for (int y = 0; y < h; y++) cut += even.substr(static_cast<size_t>(y) * ew, static_cast<size_t>(w));
  cut += even.substr(static_cast<size_t>(ew) * eh);
  {
    std::FILE *f = std::fopen(src.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(cut.data(), 1, cut.size(), f) == cut.size();
    if (std::fclose(f) != 0 || !written) return false;
  }
  // Chroma upsampled bilinearly, as the GL sampler does.
  run_tool("ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s " + size + " -i " + src +
               " -sws_flags bilinear+accurate_rnd -vf format=yuv444p,scale=out_color_matrix=bt601," + place +
               " -pix_fmt rgb24 -f rawvideo -y " + ref,
           &ok);
  if (!ok) return false;
  *yuv = read_file(src);
  *rgb = read_file(ref);
  return true;
}

// 640x360: the picture 2 texels in, the first 640x360 texels shown.
inline bool testsrc2_reference(const TempDir &dir, std::string *yuv, std::string *rgb) {
  return testsrc2_placed(dir, 640, 360, "pad=642:362:2:2:black,crop=640:360:0:0", yuv, rgb);
}

// Frame n of a clip as ffmpeg decodes it, passed through `place` (filters that put it where the
// renderer shows it and convert it as the renderer does), as rgb24; "" when ffmpeg fails.
inline std::string clip_frame_placed(const std::string &clip, int n, const std::string &place) {
  bool ok = false;
  const std::string rgb = run_tool("ffmpeg -v error -i " + clip + " -vf \"select=eq(n\\," + std::to_string(n) + ")," +
                                       place + "\" -frames:v 1 -pix_fmt rgb24 -f rawvideo -",
                                   &ok);
  return ok ? rgb : std::string();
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
