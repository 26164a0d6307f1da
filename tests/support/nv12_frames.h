// ffmpeg's NV12 frames of a clip as the reference for pictures of the segment H.264 path.
#pragma once

#include <cstdint>
#include <string>

namespace lumeo_test {

// The clip's video frames as ffmpeg decodes them to NV12, back to back in rows of width bytes,
// in the clip's own range when full_range is set; empty when ffmpeg fails.
std::string ffmpeg_nv12_frames(const std::string &path, bool full_range);

// Compares a picture with rows of row bytes against frame index of the reference, luma and
// (unless luma_only) chroma in their first width columns; the row bytes beyond the reference's
// width (reference_width, 0 for width) must be zero. Empty when equal, else what differs.
std::string nv12_picture_differs(const uint8_t *luma, const uint8_t *chroma, int32_t luma_row_bytes,
                                 int32_t chroma_row_bytes, const std::string &reference, size_t index,
                                 int32_t width, int32_t height, bool luma_only, int32_t reference_width = 0);

}  // namespace lumeo_test
