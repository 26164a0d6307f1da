// Segment cuts of the H.264 segment path.
#include "player/decode/i264_segment_rule.h"

void i264_segment_rule_init(I264_SEGMENT_RULE *rule, int32 output_width, int32 wide_width) {
  int32 wide = output_width > wide_width;
  rule->initial_threshold = wide ? 220 : 50;
  rule->max_threshold = wide ? 220 : 100;
  rule->threshold = rule->initial_threshold;
}

void i264_segment_rule_reset(I264_SEGMENT_RULE *rule) { rule->threshold = rule->initial_threshold; }

int32 i264_segment_rule_ends(I264_SEGMENT_RULE *rule, int32 sample_count, int32 keyframe) {
  // The 999 ceiling ends a segment even without a keyframe, one short of the 1000 time slots a
  // segment has. With a threshold of 50, a keyframe at 50 samples is passed over and one at 51
  // cuts, raising the threshold to 60.
  if (sample_count <= rule->threshold || (sample_count < I264_MAX_SEGMENT_SAMPLES && !keyframe)) return 0;
  rule->threshold += 10;
  if (rule->threshold > rule->max_threshold) rule->threshold = rule->max_threshold;
  return 1;
}

int32 i264_sample_is_keyframe(const uint8 *data, int32 size, int32 demuxer_key) {
  return demuxer_key || (size > 4 && (data[4] & 0x1F) == 5);
}

int64 i264_sample_time(int64 time_us, int64 *last_us) {
  // A last time of 40000 and a new one of 40000 or less give 50000; a last time of 0 counts as a
  // real time.
  if (*last_us >= 0 && time_us <= *last_us) time_us = *last_us + 10000;
  *last_us = time_us;
  return time_us;
}
