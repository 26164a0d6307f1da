/*
 * Gets reference frames by having ffmpeg decode a clip to raw NV12 on its standard output, and
 * checks a decoded picture against one of them. Frames have no headers, so a frame is found by
 * size alone and the caller's dimensions must match the clip's.
 */
#include "support/nv12_frames.h"

#include <cstring>

#include "support/media_maker.h"

namespace lumeo_test {

std::string ffmpeg_nv12_frames(const std::string &path, bool full_range) {
  bool ok = false;
  // Passthrough neither repeats nor drops frames to even out the rate, so an index counts decoded
  // frames.
  std::string out = run_tool("ffmpeg -v error -nostdin -i '" + path + "' -map 0:v:0 -fps_mode passthrough " +
                                 (full_range ? "-vf scale=in_range=full:out_range=full " : "") +
                                 "-pix_fmt nv12 -f rawvideo -",
                             &ok);
  return ok ? out : std::string();
}

std::string nv12_picture_differs(const uint8_t *luma, const uint8_t *chroma, int32_t luma_row_bytes,
                                 int32_t chroma_row_bytes, const std::string &reference, size_t index,
                                 int32_t width, int32_t height, bool luma_only, int32_t reference_width) {
  const int32_t stride = reference_width > 0 ? reference_width : width;
  const size_t luma_size = static_cast<size_t>(stride) * height;
  // Chroma has half the rows, each as long as a luma row because U and V alternate: 640x360 gives
  // 230400 + 115200 = 345600 bytes.
  const size_t frame_size = luma_size + static_cast<size_t>(stride) * (height / 2);
  const size_t at = frame_size * index;
  if (at + frame_size > reference.size()) return "no reference frame " + std::to_string(index);
  const uint8_t *ref = reinterpret_cast<const uint8_t *>(reference.data()) + at;
  auto tail_zero = [](const uint8_t *row, int32_t from, int32_t to) {
    for (int32_t x = from; x < to; ++x) {
      if (row[x]) return false;
    }
    return true;
  };
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *row = luma + static_cast<size_t>(y) * luma_row_bytes;
    if (memcmp(row, ref + static_cast<size_t>(y) * stride, width) != 0) return "luma row " + std::to_string(y);
    // Starts at the reference's width, so columns between width and stride are not compared.
    if (!tail_zero(row, stride, luma_row_bytes)) return "luma row tail " + std::to_string(y);
  }
  for (int32_t y = 0; !luma_only && y < height / 2; ++y) {
    const uint8_t *row = chroma + static_cast<size_t>(y) * chroma_row_bytes;
    if (memcmp(row, ref + luma_size + static_cast<size_t>(y) * stride, width) != 0) {
      return "chroma row " + std::to_string(y);
    }
    if (!tail_zero(row, stride, chroma_row_bytes)) return "chroma row tail " + std::to_string(y);
  }
  return {};
}

}  // namespace lumeo_test
