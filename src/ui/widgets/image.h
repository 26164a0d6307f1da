// The image widget: a BMP, PNG or JPEG picture, or an animated GIF played on widget timer 100.
#pragma once

#include "graphics/pixels/gif_player.h"
#include "ui/view/widget.h"

enum : int32 {
  IMAGE_ZOOM_NONE = 0,
  IMAGE_ZOOM_STRETCH = 1,
  IMAGE_ZOOM_CENTRE = 2,
  IMAGE_GIF_TIMER = 100,
};

typedef struct tagIMAGE {
  WIDGET widget;
  char *file_name;
  GIF_PLAYER *gif;
  SD_BITMAP *bitmap;
  int32 own_bitmap;
  int32 zoom_mode;
  int32 blend_mode;
  int32 picture_width;
  int32 picture_height;
} IMAGE;

WIDGET *create_image(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes);
// 0, or -1 for every failure; the widget is empty after a failure.
int32 image_load_from_file(WIDGET *image, const char *path);
int32 image_set_gif_support_transparent(WIDGET *image, int32 flag);
int32 image_set_blend_mode(WIDGET *image, int32 mode);
int32 image_get_width(WIDGET *image);
int32 image_get_height(WIDGET *image);
