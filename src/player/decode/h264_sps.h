// Reads the reference-frame count that an H.264 stream declares in its first sequence parameter
// set, from decoder extradata in avcC or Annex B form.
#pragma once

#include "platform/sd_types.h"

// 0 and *out = max_num_ref_frames; -1 when no whole SPS is found or it is malformed.
int32 h264_sps_max_num_ref_frames(const uint8 *extradata, int32 size, int32 *out);
