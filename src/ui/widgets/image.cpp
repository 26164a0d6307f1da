// The image widget. The GIF tick handler is connected once, when the widget is made, so a GIF
// loaded again does not add a second handler that would step two frames a tick.
#include "ui/widgets/image.h"

#include <cstring>

#include "graphics/pixels/image_loader.h"
#include "platform/files/sd_file.h"
#include "platform/mem/mempool.h"
#include "ui/event/event_router.h"
#include "ui/widgets/widget_text.h"

namespace {

// Loads a still picture or an animated GIF into a widget and draws it. image_load_from_file
// empties the widget, picks a loader by the file's first two bytes and fills either gif or bitmap,
// not both. _image_render lets the GIF player draw if there is one; otherwise it clips the bitmap
// to the widget and the canvas and blends that part. Timer events step the GIF, and _clear
// releases the picture on reload and on destroy. _live tests validity but not the type, so the
// public calls must be given image widgets.
IMAGE *_live(WIDGET *w) { return w != nullptr && is_widget_valid(w) ? reinterpret_cast<IMAGE *>(w) : nullptr; }

void _clear(IMAGE *img) {
  sd_free(img->file_name);
  img->file_name = nullptr;
  // Only a bitmap the widget owns is destroyed. The pointers and the flag are reset so that this
  // can run again, before the next load or at destroy.
  if (img->own_bitmap && img->bitmap != nullptr) destroy_bitmap(img->bitmap);
  img->bitmap = nullptr;
  img->own_bitmap = 0;
  if (img->gif != nullptr) destroy_gif(img->gif);
  img->gif = nullptr;
}

int32 _gif_timer_handler(WIDGET *w, int32, void *param, int32 *) {
  auto *img = reinterpret_cast<IMAGE *>(w);
  // Other timers on the widget, and ticks that come while no GIF is loaded, return 1 untouched; 0
  // marks a tick used here.
  if (eui_param_int(param) != IMAGE_GIF_TIMER || img->gif == nullptr) return 1;
  update_gif(img->gif);
  return 0;
}

int32 _image_on_destroy(WIDGET *w, int32, void *, int32 *) {
  _clear(reinterpret_cast<IMAGE *>(w));
  return 1;
}

// Succeeds only if both bytes were read, so an empty or one-byte file gives -1. The file is closed
// before the result is judged, whichever way the read went.
int32 _signature(const char *path, unsigned char sig[2]) {
  int32 fd = -1;
  if (sd_open_ex(path, O_FS_RDONLY, &fd) != 0) return -1;
  uint32 got = 0;
  const int32 status = sd_read(fd, sig, 2, &got);
  sd_close_ex(fd);
  return status == 0 && got == 2 ? 0 : -1;
}

int32 _load_gif(IMAGE *img, const char *path) {
  WIDGET *w = &img->widget;
  SD_RECT client{};
  get_widget_client_rect(w, &client);
  img->gif = create_gif(path, w, &client, IMAGE_GIF_TIMER, 1);
  if (img->gif == nullptr) return -1;
  img->picture_width = get_gif_width(img->gif);
  img->picture_height = get_gif_height(img->gif);
  update_widget(w);
  return 0;
}

// Takes over the bitmap. NULL becomes -1 here, so a loader's result can be passed straight in.
int32 _load_still(IMAGE *img, SD_BITMAP *bitmap) {
  if (bitmap == nullptr) return -1;
  img->bitmap = bitmap;
  img->own_bitmap = 1;
  img->picture_width = get_bitmap_width(bitmap);
  img->picture_height = get_bitmap_height(bitmap);
  update_widget(&img->widget);
  return 0;
}

// The overlap of a and b into a; false when it has no area.
bool _intersect(SD_RECT *a, const SD_RECT &b) {
  // The copy keeps the old value of a as input while a itself receives the result.
  const SD_RECT keep = *a;
  intersect_rect(a, &keep, &b);
  return !is_rect_empty(a);
}

// r is a copy, so the caller's rect stays where it is.
SD_RECT _moved(SD_RECT r, int32 dx, int32 dy) { return *offset_rect(&r, dx, dy); }

// Narrows the wider of the widget span a and the bitmap span b by half the difference each side.
void _centre_span(int32 size, int32 picture, int32 *a_lo, int32 *a_hi, int32 *b_lo, int32 *b_hi) {
  // A picture of 60 in a widget of 100 turns the widget span 0 to 100 into 20 to 80 and leaves the
  // bitmap span alone. With the sizes exchanged, it is the bitmap span that becomes 20 to 80.
  if (picture < size) {
    *a_lo += (size - picture) / 2;
    *a_hi -= (size - picture) / 2;
  } else if (size < picture) {
    *b_lo += (picture - size) / 2;
    *b_hi -= (picture - size) / 2;
  }
}

// A widget's canvas starts clear on this host, so the picture must bring its alpha along or it
// never shows: an opaque picture under source alpha is copied whole (the same colours), any
// other blend writes the canvas alpha too.
int32 _draw_picture(CANVAS *canvas, SD_BITMAP *bitmap, const SD_RECT *dst, const SD_RECT *src, int32 mode) {
  CANVAS source{0, 0, bitmap, CANVAS_KIND_MEMORY, CANVAS_FLAG_BLEND_SOURCE};
  if (mode == BLEND_SRC_ALPHA && bitmap->has_alpha == 0) mode = BLEND_COPY;
  return blend_canvas_ex(canvas, &source, dst, src, 255, mode, 1, nullptr);
}

int32 _image_render(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  auto *img = reinterpret_cast<IMAGE *>(w);
  if (img->gif != nullptr) return render_gif(img->gif, canvas);
  if (img->bitmap == nullptr) return 0;
  SD_RECT r{}, k{};
  get_widget_client_rect(w, &r);
  get_canvas_rect(canvas, &k);
  SD_BITMAP *bitmap = img->bitmap;
  SD_RECT b{0, 0, get_bitmap_width(bitmap), get_bitmap_height(bitmap)};
  SD_RECT v = r;
  // From here on v is the part still to be drawn, in the same coordinates as r and k. It only
  // shrinks, and an empty v ends the drawing.
  if (!_intersect(&v, k)) return 0;
  const int32 width = r.right - r.left, height = r.bottom - r.top;
  SD_RECT src{};
  SD_BITMAP *stretched = nullptr;
  if (img->zoom_mode == IMAGE_ZOOM_CENTRE) {
    SD_RECT a = r;
    _centre_span(width, b.right, &a.left, &a.right, &b.left, &b.right);
    _centre_span(height, b.bottom, &a.top, &a.bottom, &b.top, &b.bottom);
    if (!_intersect(&v, a)) return 0;
    // Moves v from the centred widget span to the bitmap span. With the picture of 60 in a widget
    // of 100, a.left is 20 and b.left 0, so a visible 30 to 80 reads bitmap columns 10 to 60.
    src = _moved(v, -a.left + b.left, -a.top + b.top);
  } else if (img->zoom_mode == IMAGE_ZOOM_STRETCH) {
    // A picture already of the widget's size is drawn without a scaled copy. The copy is made for
    // this drawing alone and destroyed at its end.
    if (b.right != width || b.bottom != height) stretched = stretch_bitmap(bitmap, width, height);
    if (stretched != nullptr) bitmap = stretched;
    src = _moved(v, -r.left, -r.top);
  } else {
    // Without zoom the picture sits at the widget's top left corner, and what reaches past the
    // widget is cut off.
    if (!_intersect(&v, _moved(b, r.left, r.top))) return 0;
    src = _moved(v, -r.left, -r.top);
  }
  // The canvas has its own origin: with k.top at 100, a part starting at 120 is drawn at 20.
  const SD_RECT dst = _moved(v, -k.left, -k.top);
  _draw_picture(canvas, bitmap, &dst, &src, img->blend_mode);
  if (stretched != nullptr) destroy_bitmap(stretched);
  return 0;
}

}  // namespace

WIDGET *create_image(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes) {
  IMAGE *img = nullptr;
  if (sd_calloc(sizeof(IMAGE), reinterpret_cast<void **>(&img)) != 0) return nullptr;
  WIDGET *w = &img->widget;
  construct_widget(w, id, parent, rect, visible, attributes, WIDGET_TYPE_IMAGE);
  // The zoom mode is left as the zeroed record has it, which is IMAGE_ZOOM_NONE.
  img->blend_mode = BLEND_SRC_ALPHA;
  w->render = _image_render;
  connect_event(w, EVENT_DESTROY, nullptr, _image_on_destroy, 1);
  connect_event(w, EVENT_TIMER, w, _gif_timer_handler, 1);
  final_init_widget(w, parent, rect, visible, attributes);
  return w;
}

int32 image_load_from_file(WIDGET *w, const char *path) {
  IMAGE *img = _live(w);
  if (img == nullptr || path == nullptr) return -1;
  // The old picture goes before anything can fail. It takes file_name with it, so path must not
  // point at the widget's own file_name.
  _clear(img);
  if (_widget_copy_text(path, &img->file_name) != 0) return -1;
  unsigned char sig[2] = {0, 0};
  if (_signature(path, sig) != 0) return -1;
  // Two bytes choose the loader and the name's extension plays no part; a pair not listed here
  // gives -1.
  if (sig[0] == 'G' && sig[1] == 'I') return _load_gif(img, path);
  if (sig[0] == 'B' && sig[1] == 'M') return _load_still(img, load_bitmap(path));
  if (sig[0] == 0x89 && sig[1] == 0x50) return _load_still(img, load_png(path));
  if (sig[0] == 0xFF && sig[1] == 0xD8) return _load_still(img, load_jpeg(path));
  return -1;
}

int32 image_set_gif_support_transparent(WIDGET *w, int32 flag) {
  IMAGE *img = _live(w);
  // The flag is not kept in the record, so it reaches only a GIF that is loaded at the time of the
  // call.
  if (img != nullptr && img->gif != nullptr) set_gif_support_transparent(img->gif, flag);
  return 0;
}

int32 image_set_blend_mode(WIDGET *w, int32 mode) {
  IMAGE *img = _live(w);
  if (img == nullptr) return 0;
  // A still picture reads the stored mode at its next drawing; a GIF is told directly, if one is
  // loaded now.
  img->blend_mode = mode;
  if (img->gif != nullptr) set_gif_blend_mode(img->gif, mode);
  return 0;
}

int32 image_get_width(WIDGET *w) {
  IMAGE *img = _live(w);
  return img != nullptr ? img->picture_width : 0;
}

int32 image_get_height(WIDGET *w) {
  IMAGE *img = _live(w);
  return img != nullptr ? img->picture_height : 0;
}
