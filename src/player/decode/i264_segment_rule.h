// Where the segment H.264 path cuts its segments: the sample threshold that grows by 10 per
// segment, the keyframe test and the sample times kept strictly rising.
#pragma once

#include "platform/sd_types.h"

constexpr int32 I264_MAX_SEGMENT_SAMPLES = 999;

struct I264_SEGMENT_RULE {
  int32 threshold;
  int32 max_threshold;
  int32 initial_threshold;
};

// Wide outputs (above wide_width) take 220 samples a segment from the start, others 50 up to 100.
void i264_segment_rule_init(I264_SEGMENT_RULE *rule, int32 output_width, int32 wide_width);
// Back to the initial threshold, as after a seek.
void i264_segment_rule_reset(I264_SEGMENT_RULE *rule);
// 1 when a segment holding sample_count samples ends with this sample; the threshold then grows.
int32 i264_segment_rule_ends(I264_SEGMENT_RULE *rule, int32 sample_count, int32 keyframe);

// A sample is a keyframe when the demuxer says so or its first unit (after the 4-byte length) is an IDR.
int32 i264_sample_is_keyframe(const uint8 *data, int32 size, int32 demuxer_key);
// The sample's time in microseconds: 10 ms past the last one unless it is later; becomes the last.
// A negative last is none.
int64 i264_sample_time(int64 time_us, int64 *last_us);
