// The picture the renderer's plain program draws from a planar YUV 4:2:0 frame, made on the
// processor: on a software GL the program's bilinear scale and BT.601 conversion cost several
// times more than libyuv's. The renderer hands it plain pictures only and presents what it makes.
#pragma once

#include "platform/sd_types.h"

// The bytes the renderer's plane textures are first filled with, black in video range: the
// borders around the picture.
enum : uint8 { PLANE_FILL_Y = 16, PLANE_FILL_CHROMA = 127 };

// A planar picture as the renderer's textures hold it: its three planes and line sizes, its size,
// the picture area the view shows (in source pixels) and the texel the picture starts at.
typedef struct tagCPU_PICTURE {
  const char *const *planes;
  const int32 *lines;
  int32 width;
  int32 height;
  int32 area_width;
  int32 area_height;
  int32 origin_x;
  int32 origin_y;
} CPU_PICTURE;

class CpuPresenter {
 public:
  CpuPresenter() = default;
  ~CpuPresenter();
  CpuPresenter(const CpuPresenter &) = delete;
  CpuPresenter &operator=(const CpuPresenter &) = delete;

  // The area (borders at the textures' first fill) scaled over out_w x out_h and converted into
  // bgra (rows top-down, out_w x 4 bytes each, opaque); false when the pool has no room.
  bool make(const CPU_PICTURE &picture, uint8 *bgra, int32 out_w, int32 out_h);

 private:
  // Texels of the area's Y plane and of each chroma plane.
  struct Area {
    int32 w, h, cw, ch;
  };
  static Area _area_of(const CPU_PICTURE &p);
  bool _hold(const CPU_PICTURE &p, const Area &a, int32 out_w, int32 out_h);
  void _place(const CPU_PICTURE &p, const Area &a);
  bool _scale_and_convert(const CPU_PICTURE &p, const Area &a, uint8 *bgra, int32 out_w, int32 out_h);

  // The area's planes and their scale to the drawable.
  uint8 *m_plain = nullptr;
  uint32 m_plain_size = 0;
  int32 m_plain_shape[6] = {};
};
