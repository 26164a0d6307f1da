// GIF player: giflib reads through the platform file hooks; frames are composited into two
// screen-sized canvases (the picture shown and the picture the next frame starts from).
#include "graphics/pixels/gif_player.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/codec/lib_file_adapters.h"
#include "platform/mem/mempool.h"

namespace {

// Decodes a GIF one image at a time and plays it on a widget's timer. create_gif opens the file
// and allocates the canvases; gif_get_next_frame then walks the records, gathers control values
// from extensions and lets _read_image draw the next picture. update_gif is the timer tick: it
// decodes, sets the timer for the new delay and invalidates the widget, while render_gif only
// blends the picture decoded last. The hooks held here are shared by all players, and without them
// no timer runs.
GIF_WIDGET_CALLS g_calls{};

constexpr uint8 kLoopBlockId[] = "NETSCAPE2.";

// Without a registered hook this answers 1 and nothing is scheduled; the callers ignore the result
// and still change the play status.
int32 _add_timer(GIF_PLAYER *p, int32 ms) {
  return g_calls.add_timer ? g_calls.add_timer(p->widget, p->timer_id, ms) : 1;
}

int32 _remove_timer(GIF_PLAYER *p) { return g_calls.remove_timer ? g_calls.remove_timer(p->widget, p->timer_id) : 1; }

// The handle itself travels as giflib's user pointer, so there is no separate reader object to
// keep alive. On failure the handle is left negative, which _close_decoder takes as nothing to
// close.
GifFileType *_open_decoder(const char *path, int32 *handle) {
  *handle = gif_custom_open(path);
  if (*handle < 0) return nullptr;
  int err = 0;
  GifFileType *gif = DGifOpen(reinterpret_cast<void *>(intptr_t(*handle)), gif_custom_input, &err);
  if (gif == nullptr) {
    gif_custom_close(*handle);
    *handle = -1;
  }
  return gif;
}

// The decoder goes before the handle it reads from; giflib does not close a source opened through
// a custom read function. Both fields are reset, so a second call does nothing.
void _close_decoder(GIF_PLAYER *p) {
  if (p->decoder != nullptr) {
    int err = 0;
    DGifCloseFile(p->decoder, &err);
    p->decoder = nullptr;
  }
  if (p->handle >= 0) gif_custom_close(p->handle);
  p->handle = -1;
}

uint32 *_current(GIF_PLAYER *p) { return reinterpret_cast<uint32 *>(p->canvases); }
uint32 *_saved(GIF_PLAYER *p) { return _current(p) + size_t(p->width) * size_t(p->height); }
size_t _canvas_bytes(const GIF_PLAYER *p) { return size_t(p->width) * size_t(p->height) * 4; }
// All three areas share one block. For a 100 by 50 screen the shown picture starts at byte 0, the
// saved one at 20000 and the 100-byte index line at 40000.
uint8 *_screen_line(GIF_PLAYER *p) { return p->canvases + 2 * _canvas_bytes(p); }

// Drops the frame record, so a frame pointer obtained earlier is dead once decoding has failed.
GIF_FRAME *_fail(GIF_PLAYER *p) {
  gif_destroy_frame(p->frame);
  p->frame = nullptr;
  return nullptr;
}

// Graphic control and loop blocks; every sub-block is read to the end.
bool _read_extension(GIF_PLAYER *p, int32 *transparent, int32 *disposal, int32 *delay) {
  int code = 0;
  GifByteType *block = nullptr;
  if (DGifGetExtension(p->decoder, &code, &block) == GIF_ERROR) return false;
  bool loop_block = false;
  // block[0] is the sub-block length, so data starts at block[1]. A flag byte of 9 means a
  // transparent index is present (bit 0) and disposal 2 (bits 2 to 4). The delay is little-endian,
  // in hundredths of a second.
  if (block != nullptr && code == GRAPHICS_EXT_FUNC_CODE) {
    *transparent = (block[1] & 1) ? block[4] : -1;
    *disposal = (block[1] >> 2) & 7;
    *delay = block[2] + block[3] * 256;
  } else if (block != nullptr && code == APPLICATION_EXT_FUNC_CODE) {
    loop_block = block[0] == 11 && std::memcmp(block + 1, kLoopBlockId, 10) == 0;
  }
  while (block != nullptr) {
    if (DGifGetExtensionNext(p->decoder, &block) == GIF_ERROR) return false;
    // The count is the number of passes, so one less is the number of rewinds: 3 gives 2, and 1
    // gives 0, no replay. A count of 0 wraps to 4294967295, in practice endless.
    if (loop_block && block != nullptr && block[0] == 3 && (block[1] & 7) == 1) {
      p->loops_wanted = uint32(block[2] | block[3] << 8) - 1u;
    }
  }
  return true;
}

// Images wider than the screen are legal and giflib writes a full image line, so they need a
// buffer of their own. It grows to the widest seen; the new one is allocated before the old is
// freed, so a failure leaves the old one usable.
uint8 *_line_for(GIF_PLAYER *p, int32 width) {
  if (width <= p->width) return _screen_line(p);
  if (width > p->wide_line_size) {
    uint8 *grown = nullptr;
    if (sd_malloc(uint32(width), reinterpret_cast<void **>(&grown)) != 0) return nullptr;
    if (p->wide_line != nullptr) sd_free(p->wide_line);
    p->wide_line = grown;
    p->wide_line_size = width;
  }
  return p->wide_line;
}

// Frames may lie partly or wholly off the screen: only their part on the screen is written.
bool _read_image(GIF_PLAYER *p, int32 transparent, int32 disposal) {
  GifFileType *gif = p->decoder;
  if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
  // Counted in the first pass only, so replays do not inflate the number.
  if (p->loops_done == 0) p->frame_count += 1;
  // Each image is drawn over the saved picture, not over the one last shown; this is how the
  // disposal of the previous image takes effect.
  std::memcpy(_current(p), _saved(p), _canvas_bytes(p));
  const ColorMapObject *map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
  if (map == nullptr) return false;
  const int32 fl = gif->Image.Left, ft = gif->Image.Top, fw = gif->Image.Width, fh = gif->Image.Height;
  // An image of no area still carries compressed data. It is read to the end so that the decoder
  // stands at the next record.
  if (fw <= 0 || fh <= 0) {
    int size = 0;
    GifByteType *code = nullptr;
    if (DGifGetCode(gif, &size, &code) == GIF_ERROR) return false;
    while (code != nullptr) {
      if (DGifGetCodeNext(gif, &code) == GIF_ERROR) return false;
    }
  } else {
    uint8 *line = _line_for(p, fw);
    if (line == nullptr) return false;
    // An image at left 90 and 20 wide on a 100-wide screen shows 10 columns. Lines off the screen
    // are still decoded, because giflib hands them out strictly in order.
    const int32 visible = fl < p->width ? std::min(fw, p->width - fl) : 0;
    auto one_row = [&](int32 row) {
      if (DGifGetLine(gif, line, fw) == GIF_ERROR) return false;
      const int32 y = ft + row;
      if (visible > 0 && y < p->height) {
        CopyGIF(_current(p) + size_t(y) * size_t(p->width) + size_t(fl), line, visible, transparent, map,
                p->transparency);
      }
      return true;
    };
    if (gif->Image.Interlace) {
      // Interlaced rows arrive in four passes; for a height of 10 they are 0, 8, then 4, then 2,
      // 6, then 1, 3, 5, 7, 9.
      static const int32 kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int32 pass = 0; pass < 4; ++pass)
        for (int32 row = kStart[pass]; row < fh; row += kStep[pass])
          if (!one_row(row)) return false;
    } else {
      for (int32 row = 0; row < fh; ++row)
        if (!one_row(row)) return false;
    }
  }
  // Disposal 3 means restore to previous: the saved picture stays as it was, and the next image
  // starts without this one.
  if (disposal == 3) return true;
  // Disposal 2 clears the image's area for the next image only; the shown picture keeps the image.
  // Only the saved canvas is filled, cut to the screen.
  if (disposal == 2) {
    const uint32 color = transparent >= 0 ? p->fill_color : p->background_color;
    const int32 right = std::min<int32>(p->width, fl + fw), bottom = std::min<int32>(p->height, ft + fh);
    for (int32 y = ft; y < bottom; ++y)
      if (right > fl) FillGIF(_saved(p) + size_t(y) * size_t(p->width) + size_t(fl), color, right - fl);
    return true;
  }
  // With any other disposal value the image stays and becomes the base of the next one.
  std::memcpy(_saved(p), _current(p), _canvas_bytes(p));
  return true;
}

// Replays from the screen descriptor by reopening the file, which also lets giflib drop the
// image records it keeps per frame; the canvases stay.
bool _rewind(GIF_PLAYER *p) {
  // If reopening fails the decoder stays null, and later gif_get_next_frame calls return null at
  // once.
  _close_decoder(p);
  p->decoder = _open_decoder(p->file_name, &p->handle);
  return p->decoder != nullptr;
}

// A negative result tells the callers to set no timer. A stored delay of 0 is replaced by the
// caller's own default, which differs between the first start and later ticks.
int32 _next_delay(const GIF_FRAME *f, int32 zero_delay) {
  if (f == nullptr || f->delay < 0) return -1;
  return f->delay == 0 ? zero_delay : f->delay;
}

}  // namespace

// The table is copied, so the caller's struct need not live on; null clears all hooks.
void set_gif_widget_calls(const GIF_WIDGET_CALLS *calls) { g_calls = calls ? *calls : GIF_WIDGET_CALLS{}; }

void FillGIF(uint32 *buffer, uint32 color, int32 count) {
  for (int32 i = 0; i < count; ++i) buffer[i] = color;
}

void CopyGIF(uint32 *dst, const uint8 *line, int32 count, int32 transparent, const ColorMapObject *map,
             int32 transparency) {
  const int32 colors = map ? map->ColorCount : 0;
  for (int32 i = 0; i < count; ++i) {
    const int32 index = line[i];
    // A transparent pixel keeps the color bits already there and changes only alpha: 0xFF102030
    // becomes 0x00102030 with transparency on and stays 0xFF102030 with it off. An index beyond
    // the color map leaves the pixel untouched.
    if (index == transparent) {
      dst[i] = (dst[i] & 0x00FFFFFFu) | (transparency ? 0u : 0xFF000000u);
    } else if (index < colors) {
      const GifColorType &c = map->Colors[index];
      dst[i] = 0xFF000000u | uint32(c.Red) << 16 | uint32(c.Green) << 8 | uint32(c.Blue);
    }
  }
}

GIF_PLAYER *create_gif(const char *path, void *widget, const SD_RECT *rect, int32 timer_id, int32 start_now) {
  if (path == nullptr) return nullptr;
  GIF_PLAYER *p = nullptr;
  if (sd_calloc(sizeof(GIF_PLAYER), reinterpret_cast<void **>(&p)) != 0) return nullptr;
  // Zero would pass for an open handle in _close_decoder, so the zeroed record needs -1 here.
  p->handle = -1;
  p->decoder = _open_decoder(path, &p->handle);
  if (p->decoder == nullptr) {
    sd_free(p);
    return nullptr;
  }
  p->width = p->decoder->SWidth;
  p->height = p->decoder->SHeight;
  p->widget = widget;
  if (rect != nullptr) p->rect = *rect;
  p->timer_id = timer_id;
  p->transparency = 1;
  p->blend_mode = 7;
  p->fill_color = GIF_FILL_COLOR;
  p->background_color = GIF_FILL_COLOR;
  // Two canvases of the screen and one line, checked in 64 bits: a 16-bit screen of 65535 x 65535
  // would wrap 32-bit arithmetic into a small block.
  const int64 canvas = bitmap_buffer_bytes(p->width, p->height);
  const int64 total = canvas < 0 ? -1 : 2 * canvas + p->width;
  const size_t name_len = std::strlen(path);
  if (total < 0 || total > int64(UINT32_MAX) ||
      sd_malloc(uint32(total), reinterpret_cast<void **>(&p->canvases)) != 0) {
    // destroy_gif frees each pointer that is not null, so the field is cleared after a failed
    // allocation. The same holds for the file name below.
    p->canvases = nullptr;
    destroy_gif(p);
    return nullptr;
  }
  if (sd_malloc(uint32(name_len + 1), reinterpret_cast<void **>(&p->file_name)) != 0) {
    p->file_name = nullptr;
    destroy_gif(p);
    return nullptr;
  }
  std::memcpy(p->file_name, path, name_len + 1);
  // The two canvases lie next to each other, so one run of twice the pixel count fills both.
  FillGIF(_current(p), GIF_FILL_COLOR, p->width * p->height * 2);
  const ColorMapObject *global = p->decoder->SColorMap;
  // The background index comes from the file and may lie beyond the color map; the default fill
  // color then stays.
  if (global != nullptr && p->decoder->SBackGroundColor >= 0 && p->decoder->SBackGroundColor < global->ColorCount) {
    const GifColorType &c = global->Colors[p->decoder->SBackGroundColor];
    p->background_color = 0xFF000000u | uint32(c.Red) << 16 | uint32(c.Green) << 8 | uint32(c.Blue);
  }
  if (start_now) {
    // The first image must be decoded before start_gif, which takes the delay from the current
    // frame. With no frame yet it marks the player as playing but sets no timer.
    gif_get_next_frame(p);
    start_gif(p);
  }
  return p;
}

int32 destroy_gif(GIF_PLAYER *p) {
  if (p == nullptr) return 0;
  stop_gif(p);
  _close_decoder(p);
  if (p->file_name != nullptr) sd_free(p->file_name);
  if (p->canvases != nullptr) sd_free(p->canvases);
  if (p->wide_line != nullptr) sd_free(p->wide_line);
  gif_destroy_frame(p->frame);
  sd_free(p);
  return 0;
}

// Returns the player's own frame record, the same one on each call until a failure drops it;
// callers must not destroy it. After the end it keeps returning the last picture with delay -1.
GIF_FRAME *gif_get_next_frame(GIF_PLAYER *p) {
  if (p == nullptr || p->decoder == nullptr) return nullptr;
  if (p->frame == nullptr) {
    GIF_FRAME *f = gif_construct_frame();
    if (f == nullptr) return nullptr;
    gif_set_frame_width(f, p->width);
    gif_set_frame_height(f, p->height);
    // The view is bound to the start of the block, the shown canvas, so each new image appears in
    // this bitmap without rebinding.
    SD_BITMAP *view = create_bitmap_bind(p->width, p->height, p->width * 4, p->canvases);
    if (view == nullptr) {
      gif_destroy_frame(f);
      return nullptr;
    }
    gif_set_frame_bitmap(f, view);
    p->frame = f;
  }
  // Control values gathered from extensions apply to the next image; these defaults serve an image
  // that has no control block.
  int32 transparent = -1, disposal = 0, delay = GIF_DEFAULT_DELAY;
  for (;;) {
    if (p->status == GIF_STATUS_ENDED) return p->frame;
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(p->decoder, &type) == GIF_ERROR) return _fail(p);
    if (type == EXTENSION_RECORD_TYPE) {
      if (!_read_extension(p, &transparent, &disposal, &delay)) return _fail(p);
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (!_read_image(p, transparent, disposal)) return _fail(p);
      p->pass_images += 1;
      // Hundredths of a second become milliseconds: 10 gives 100.
      p->frame->delay = delay * 10;
      return p->frame;
    } else if (type == TERMINATE_RECORD_TYPE) {
      // A pass without a single image would otherwise rewind for ever inside this call.
      if (p->loops_wanted != 0 && p->loops_done < p->loops_wanted && p->pass_images > 0) {
        if (!_rewind(p)) return _fail(p);
        p->loops_done += 1;
        p->pass_images = 0;
        continue;
      }
      p->status = GIF_STATUS_ENDED;
      p->frame->delay = -1;
      return p->frame;
    }
  }
}

int32 start_gif(GIF_PLAYER *p) {
  if (p == nullptr) return -1;
  if (p->status == GIF_STATUS_PLAYING) return 0;
  const int32 ms = _next_delay(p->frame, GIF_FIRST_ZERO_DELAY_MS);
  if (ms > 0) _add_timer(p, ms);
  p->status = GIF_STATUS_PLAYING;
  return 0;
}

// Only a playing GIF becomes stopped; one that has ended keeps that status. A later start_gif
// waits the current frame's full delay again.
int32 stop_gif(GIF_PLAYER *p) {
  if (p == nullptr) return -1;
  if (p->status == GIF_STATUS_PLAYING) {
    _remove_timer(p);
    p->status = GIF_STATUS_STOPPED;
  }
  return 0;
}

// The timer is removed first and set anew, since each frame may have its own delay. At the end of
// the animation the delay is -1, so no further tick is scheduled.
int32 update_gif(GIF_PLAYER *p) {
  if (p == nullptr) return -1;
  _remove_timer(p);
  if (p->status != GIF_STATUS_PLAYING) return 0;
  GIF_FRAME *f = gif_get_next_frame(p);
  if (f == nullptr) return -1;
  const int32 ms = _next_delay(f, GIF_ZERO_DELAY_MS);
  if (ms > 0) _add_timer(p, ms);
  if (g_calls.invalidate_widget) g_calls.invalidate_widget(p->widget, &p->rect);
  return 0;
}

int32 render_gif(GIF_PLAYER *p, CANVAS *canvas) {
  if (p == nullptr || canvas == nullptr || p->frame == nullptr) return -1;
  SD_RECT k, v;
  get_canvas_rect(canvas, &k);
  if (intersect_rect(&v, &p->rect, &k) != 0 || is_rect_empty(&v)) return 0;
  // The widget rectangle may be larger than the picture, so the area is also cut to the frame's
  // size; the rest is left undrawn.
  const SD_RECT f{p->rect.left, p->rect.top, p->rect.left + p->frame->width, p->rect.top + p->frame->height};
  if (intersect_rect(&v, &v, &f) != 0 || is_rect_empty(&v)) return 0;
  // The same visible area is expressed from two origins. For a GIF at (30,40) on a canvas at
  // (50,40) it starts at (50,40), which is (0,0) on the canvas and (20,0) in the picture.
  SD_RECT dst = v, src = v;
  offset_rect(&dst, -canvas->x, -canvas->y);
  offset_rect(&src, -p->rect.left, -p->rect.top);
  blend_bitmap_to_canvas(canvas, p->frame->bitmap, &dst, &src, 255, p->blend_mode);
  return 0;
}

// Read while an image is decoded, so pixels already on the canvases keep their alpha until drawn
// again. The blend mode below is read at each render instead.
int32 set_gif_support_transparent(GIF_PLAYER *p, int32 flag) {
  if (p != nullptr) p->transparency = flag;
  return 0;
}

int32 set_gif_blend_mode(GIF_PLAYER *p, int32 mode) {
  if (p != nullptr) p->blend_mode = mode;
  return 0;
}

int32 get_gif_status(const GIF_PLAYER *p) { return p ? p->status : -1; }
int32 get_gif_width(const GIF_PLAYER *p) { return p ? p->width : 0; }
int32 get_gif_height(const GIF_PLAYER *p) { return p ? p->height : 0; }

int32 get_gif_rect(const GIF_PLAYER *p, SD_RECT *rect) {
  if (p == nullptr || rect == nullptr) return -1;
  *rect = p->rect;
  return 0;
}

// Only stores the rectangle; the widget is not invalidated, so the move shows at the next repaint.
int32 set_gif_rect(GIF_PLAYER *p, const SD_RECT *rect) {
  if (p == nullptr) return -1;
  if (rect != nullptr) p->rect = *rect;
  return 0;
}

GIF_FRAME *gif_construct_frame(void) {
  GIF_FRAME *f = nullptr;
  if (sd_malloc(sizeof(GIF_FRAME), reinterpret_cast<void **>(&f)) != 0) return nullptr;
  *f = GIF_FRAME{0, 0, 0, nullptr};
  return f;
}

// The frame owns its bitmap record and destroys it here. gif_set_frame_bitmap does not release a
// bitmap set earlier.
int32 gif_destroy_frame(GIF_FRAME *f) {
  if (f == nullptr) return 0;
  if (f->bitmap != nullptr) destroy_bitmap(f->bitmap);
  sd_free(f);
  return 0;
}

GIF_FRAME *gif_set_frame_bitmap(GIF_FRAME *f, SD_BITMAP *bitmap) {
  if (f) f->bitmap = bitmap;
  return f;
}
GIF_FRAME *gif_set_frame_delay(GIF_FRAME *f, int32 delay) {
  if (f) f->delay = delay;
  return f;
}
GIF_FRAME *gif_set_frame_width(GIF_FRAME *f, int32 width) {
  if (f) f->width = width;
  return f;
}
GIF_FRAME *gif_set_frame_height(GIF_FRAME *f, int32 height) {
  if (f) f->height = height;
  return f;
}
SD_BITMAP *gif_get_frame_bitmap(const GIF_FRAME *f) { return f ? f->bitmap : nullptr; }
int32 gif_get_frame_delay(const GIF_FRAME *f) { return f ? f->delay : -1; }
