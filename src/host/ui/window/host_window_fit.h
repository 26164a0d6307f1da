// Where the phone screen goes in a window the user sized: as large as fits with its shape kept,
// centred, the rest left to bars; and the way back from a window pixel to a content point.
#pragma once

#include "host/core/host_screen.h"
#include "platform/sd_types.h"

// The frame_w x frame_h picture fitted into a window_w x window_h window, in window pixels. The
// picture never vanishes: each side is at least 1 pixel.
int32 host_window_fit(int32 window_w, int32 window_h, int32 frame_w, int32 frame_h, HOST_FRAME *out);
// A window pixel to content points (content_w x content_h points fill the fitted picture). A
// pixel on a bar maps to the nearest edge of the content.
int32 host_window_fit_to_content(const HOST_FRAME *fit, float content_w, float content_h, int32 wx, int32 wy,
                                 float *cx, float *cy);
