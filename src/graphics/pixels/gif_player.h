// Animated GIF playback inside a widget: one frame decoded per timer tick with giflib, composited
// over the previous picture with the file's disposal methods, transparency and loop count, and
// drawn unstretched from the player's rectangle.
#pragma once

#include <gif_lib.h>

#include "graphics/pixels/bitmap.h"
#include "graphics/pixels/canvas.h"
#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"

enum : int32 {
  GIF_STATUS_CREATED = 0,
  GIF_STATUS_PLAYING = 1,
  GIF_STATUS_STOPPED = 2,
  GIF_STATUS_ENDED = 3,
};

enum : int32 {
  GIF_FIRST_ZERO_DELAY_MS = 80,
  GIF_ZERO_DELAY_MS = 50,
  GIF_DEFAULT_DELAY = 10,  // units of 10 ms
};

enum : uint32 { GIF_FILL_COLOR = 0xFFFFFFFFu };

typedef struct tagGIF_FRAME {
  int32 width;
  int32 height;
  int32 delay;  // milliseconds; -1 once the animation has ended
  SD_BITMAP *bitmap;  // a view over the player's current canvas
} GIF_FRAME;

typedef struct tagGIF_PLAYER {
  int32 width;
  int32 height;
  int32 frame_count;
  uint32 loops_wanted;
  uint32 loops_done;
  int32 status;
  uint8 *canvases;  // current canvas, saved canvas, then one line of colour indices
  uint32 fill_color;
  uint32 background_color;
  void *widget;
  SD_RECT rect;
  int32 timer_id;
  GifFileType *decoder;
  char *file_name;
  int32 transparency;
  int32 blend_mode;
  GIF_FRAME *frame;
  int32 handle;      // platform file handle under the decoder
  uint8 *wide_line;  // line buffer for frames wider than the screen
  int32 wide_line_size;
  int32 pass_images;  // images decoded since the file was last (re)opened
} GIF_PLAYER;

// The framework above this library owns timers and redraws; it registers these calls.
typedef struct tagGIF_WIDGET_CALLS {
  int32 (*add_timer)(void *widget, int32 timer_id, int32 period_ms);
  int32 (*remove_timer)(void *widget, int32 timer_id);
  int32 (*invalidate_widget)(void *widget, const SD_RECT *rect);
} GIF_WIDGET_CALLS;

// The table is copied; NULL clears it.
void set_gif_widget_calls(const GIF_WIDGET_CALLS *calls);

// NULL when the file is no GIF, its screen has no area or is too large for a bitmap, or memory
// is short; nothing stays allocated then.
GIF_PLAYER *create_gif(const char *path, void *widget, const SD_RECT *rect, int32 timer_id, int32 start_now);
int32 destroy_gif(GIF_PLAYER *player);
GIF_FRAME *gif_get_next_frame(GIF_PLAYER *player);
int32 start_gif(GIF_PLAYER *player);
int32 stop_gif(GIF_PLAYER *player);
int32 update_gif(GIF_PLAYER *player);
int32 render_gif(GIF_PLAYER *player, CANVAS *canvas);

int32 set_gif_support_transparent(GIF_PLAYER *player, int32 flag);
int32 set_gif_blend_mode(GIF_PLAYER *player, int32 mode);
int32 get_gif_status(const GIF_PLAYER *player);
int32 get_gif_width(const GIF_PLAYER *player);
int32 get_gif_height(const GIF_PLAYER *player);
int32 get_gif_rect(const GIF_PLAYER *player, SD_RECT *rect);
int32 set_gif_rect(GIF_PLAYER *player, const SD_RECT *rect);

GIF_FRAME *gif_construct_frame(void);
int32 gif_destroy_frame(GIF_FRAME *frame);
GIF_FRAME *gif_set_frame_bitmap(GIF_FRAME *frame, SD_BITMAP *bitmap);
GIF_FRAME *gif_set_frame_delay(GIF_FRAME *frame, int32 delay);
GIF_FRAME *gif_set_frame_width(GIF_FRAME *frame, int32 width);
GIF_FRAME *gif_set_frame_height(GIF_FRAME *frame, int32 height);
SD_BITMAP *gif_get_frame_bitmap(const GIF_FRAME *frame);
int32 gif_get_frame_delay(const GIF_FRAME *frame);

void FillGIF(uint32 *buffer, uint32 color, int32 count);
// One decoded line: the transparent index only sets the alpha byte (0, or 255 with transparency
// off); an index the map does not have leaves the pixel as composited so far.
void CopyGIF(uint32 *dst, const uint8 *line, int32 count, int32 transparent, const ColorMapObject *map,
             int32 transparency);
