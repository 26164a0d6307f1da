// Video windows: a window whose native view is the video view; the player drives its picture,
// picture settings and subtitles through these calls. Main thread, except window_video_render,
// window_video_render_subtitle_pic and refresh_window_video (the player's render thread).
#pragma once

#include "ui/window/window.h"

WIDGET *create_video_window(int32 id, const SD_RECT *rect, const SD_RECT *video_rect, const SD_RECT *source_rect,
                            int32 visible, int32 attributes, int32 own_buffer);
int32 set_window_video_rect(WIDGET *window, const SD_RECT *video_rect, const SD_RECT *source_rect);
// The picture's sample aspect ratio and clockwise turn (0, 90, 180, 270), taken by the next
// set_window_video_rect: the picture is fitted and drawn in that shape.
int32 set_window_video_shape(WIDGET *window, int32 sar_num, int32 sar_den, int32 turn);
int32 window_video_render(WIDGET *window, const char *buffer, int32 length, int32 y_pitch, int32 u_pitch,
                          int32 v_pitch);
// A planar picture whose planes lie apart, each with its line size (render thread).
int32 window_video_render_planes(WIDGET *window, const char *const planes[3], int32 y_pitch, int32 u_pitch,
                                 int32 v_pitch);
int32 window_video_render_subtitle_pic(WIDGET *window, const char *picture);
int32 set_window_video_size_mode(WIDGET *window, int32 mode);
int32 get_window_video_size_mode(WIDGET *window);
int32 refresh_window_video(WIDGET *window);
int32 set_window_video_ps(WIDGET *window, float brightness, float contrast, float saturation);
int32 create_window_video_subtitle(WIDGET *window, int32 kind);
int32 set_window_video_subtitle_attribute(WIDGET *window, const SD_RECT *rect, int32 effect, uint32 size,
                                          uint32 color);
int32 render_window_video_subtitle_text(WIDGET *window, const char *text, const SD_RECT *location);
