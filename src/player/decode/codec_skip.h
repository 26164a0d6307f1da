// Skip settings that let the software decoder keep up with large pictures: how much loop
// filtering, inverse transform and whole frames a codec may leave out, by codec and picture size.
#pragma once

#include "platform/sd_types.h"

struct AVCodecContext;

void init_codec_skip_frame_level(int32 codec_id, int32 width, int32 height, AVCodecContext *ctx);

// The RealVideo mark that the stock decoder ignores: 0 and 3 both mean stock frame dropping.
void set_av_rmvb_discard_mark(int32 mark);
int32 get_av_rmvb_discard_mark();

// Returns the process-wide tables to their start (one-processor thresholds, table 1).
void codec_skip_reset();
