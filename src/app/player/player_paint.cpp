// The player overlays' painting helpers.
#include "app/player/player_paint.h"

#include <cstring>

#include "catalogue/shell/catalogue_paint.h"
#include "app/player/player_table.h"
#include "graphics/pixels/blend.h"
#include "platform/mem/mempool.h"
#include "ui/base/eui_module.h"
#include "ui/resource/resource_manager.h"
#include "ui/window/window.h"

namespace {

// Makes and closes the layered windows that overlays live in, and paints pictures and sliders into
// their canvases. player_overlay_make ties a caller's record to a window as widget data, and
// handlers get it back from there until player_overlay_close detaches it. Painting starts from a
// slash-separated path that player_picture resolves to a canvas, whose size is turned from pixels
// into points before it is placed.
constexpr int32 kMaxDepth = 8;
constexpr int32 kNoticeId = 111;
constexpr int32 kNoticeEntry = 9;

// A notice's record is the path of its picture.
int32 _notice_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  auto *picture = static_cast<const char **>(get_widget_data(window));
  fill_canvas(canvas, 0, nullptr);
  if (picture == nullptr) return -1;
  SD_RECT all{};
  get_widget_client_rect(window, &all);
  return player_paint_picture_fill(canvas, *picture, &all);
}

}  // namespace

// The caller owns the zero-filled record and frees it after closing the window. If the window
// cannot be made, the record is freed here and the result is null. The record is attached before
// the paint handler, so a first paint already finds it.
void *player_overlay_make(uint32 size, int32 id, int32 entry, WIDGET_RENDER_HANDLER paint, WIDGET **window) {
  void *record = nullptr;
  if (window == nullptr || sd_calloc(size, &record) != 0) return nullptr;
  *window = create_window(id, &player_get_table()[entry], 0, WIDGET_ATTR_TOPLEVEL);
  if (*window == nullptr) {
    sd_free(record);
    return nullptr;
  }
  set_window_layered(*window, 0, 255);
  set_widget_data(*window, record);
  set_window_render_handler(*window, paint);
  return record;
}

void player_overlay_close(WIDGET *window) {
  // Detached first, so a handler called during the close gets null and not a record about to be
  // freed. The record itself is not freed here; callers must already hold a pointer to it.
  set_widget_data(window, nullptr);
  close_window(window);
  destroy_window(window);
}

int32 player_notice_window_open(WIDGET **slot, const char *picture) {
  if (slot == nullptr) return -1;
  // An open notice is left alone and keeps its first picture, even if another is passed.
  if (*slot != nullptr) return 0;
  // The slot receives the window directly. The record is just one pointer to the path, which is
  // not copied, so the string must outlive the notice.
  void *record = player_overlay_make(sizeof(const char *), kNoticeId, kNoticeEntry, _notice_paint, slot);
  if (record == nullptr) return -1;
  *static_cast<const char **>(record) = picture;
  return show_window(*slot, 1);
}

int32 player_notice_window_close(WIDGET **slot) {
  if (slot == nullptr) return -1;
  if (*slot == nullptr) return 0;
  // Fetched before the close, which clears the widget data and would lose the record.
  void *record = get_widget_data(*slot);
  player_overlay_close(*slot);
  sd_free(record);
  *slot = nullptr;
  return 0;
}

// Returns the record of the window that holds the widget. It carries no type, so the caller must
// know which overlay the widget belongs to.
void *player_overlay_of(WIDGET *widget) {
  WIDGET *window = widget != nullptr ? get_owner_window(widget) : nullptr;
  return window != nullptr ? get_widget_data(window) : nullptr;
}

CANVAS *player_picture(const char *path) {
  if (path == nullptr) return nullptr;
  char copy[256];
  const size_t n = std::strlen(path);
  // Paths of 256 characters or more are refused, as the copy needs room for its terminator.
  // Splitting writes into the copy, so the caller's string stays whole.
  if (n >= sizeof copy) return nullptr;
  std::memcpy(copy, path, n + 1);
  const char *names[kMaxDepth];
  int32 count = 0;
  // Cuts at each slash: "a/b/c" becomes three names for the lookup. At most kMaxDepth names are
  // taken.
  for (char *part = copy; part != nullptr && count < kMaxDepth;) {
    names[count++] = part;
    char *slash = std::strchr(part, '/');
    if (slash != nullptr) *slash++ = '\0';
    part = slash;
  }
  int32 type = 0;
  UI_RESOURCE *res = find_resource_by_list(names, count);
  void *data = res != nullptr ? get_resouece_data(res, &type) : nullptr;
  return type == UI_RESOURCE_CANVAS ? static_cast<CANVAS *>(data) : nullptr;
}

SD_SIZE player_canvas_points_size(CANVAS *image) {
  SD_SIZE size{0, 0};
  if (image == nullptr) return size;
  get_canvas_size(image, &size);
  // A scale of zero or less counts as 1, which keeps the division valid. At scale 2, a picture of
  // 200 by 100 pixels measures 100 by 50 points.
  const int32 sx = get_display_x_scale() > 0 ? get_display_x_scale() : 1;
  const int32 sy = get_display_y_scale() > 0 ? get_display_y_scale() : 1;
  return SD_SIZE{size.x / sx, size.y / sy};
}

int32 player_canvas_points_width(CANVAS *image) { return player_canvas_points_size(image).x; }

SD_SIZE player_picture_size(const char *path) { return player_canvas_points_size(player_picture(path)); }

int32 player_blend_canvas(CANVAS *canvas, const SD_RECT *rect, CANVAS *image, int32 mode) {
  if (canvas == nullptr || rect == nullptr || image == nullptr) return -1;
  const SD_SIZE size = player_canvas_points_size(image);
  // Only the left and top of rect matter; the picture's own size sets the rest, so it is not
  // stretched.
  const SD_RECT at{rect->left, rect->top, rect->left + size.x, rect->top + size.y};
  return blend_canvas(canvas, image, &at, nullptr, 255, mode);
}

int32 player_paint_picture_at(CANVAS *canvas, const char *path, int32 x, int32 y) {
  CANVAS *picture = player_picture(path);
  // A picture that cannot be found gives 1, distinct from the -1 for null arguments.
  if (picture == nullptr) return 1;
  const SD_RECT at{x, y, x, y};
  return player_blend_canvas(canvas, &at, picture, BLEND_SRC_ALPHA_WRITE);
}

int32 player_paint_picture_fill(CANVAS *canvas, const char *path, const SD_RECT *rect) {
  CANVAS *picture = player_picture(path);
  if (picture == nullptr) return 1;
  return blend_fill_canvas(canvas, picture, rect, nullptr, 255, BLEND_SRC_ALPHA_WRITE);
}

int32 player_paint_text(CANVAS *canvas, const char *font, const char *text, const SD_RECT *rect) {
  return catalogue_paint_text(canvas, font, text, rect);
}

// Draws cap, empty part, filled part, foot and then the knob on top. For a track from 0 to 100
// with cap and foot 4 high and the knob at 40, the empty part is 4 to 40 and the filled part 40 to
// 96.
int32 player_paint_vertical_slider(CANVAS *canvas, const SD_RECT *track, int32 knob_y, int32 hover) {
  if (canvas == nullptr || track == nullptr) return -1;
  const char *above = "player_wnd/effect_wnd/progress/_above";
  const char *below = "player_wnd/effect_wnd/progress/_below";
  const SD_SIZE cap = player_picture_size(above);
  const SD_SIZE foot = player_picture_size(below);
  const int32 centre = track->right / 2;
  const int32 top = track->top, bottom = track->bottom;
  player_paint_picture_at(canvas, above, centre - cap.x / 2, top);
  const SD_RECT empty{centre - cap.x / 2, top + cap.y, centre - cap.x / 2 + cap.x, knob_y};
  if (empty.bottom > empty.top) player_paint_picture_fill(canvas, "player_wnd/effect_wnd/progress/_middle_no", &empty);
  // A knob inside the cap would start the filled part too high, so it begins no higher than the
  // cap's lower edge.
  const SD_RECT filled{empty.left, knob_y > empty.top ? knob_y : empty.top, empty.right, bottom - foot.y};
  if (filled.bottom > filled.top) player_paint_picture_fill(canvas, "player_wnd/effect_wnd/progress/_middle_yes", &filled);
  player_paint_picture_at(canvas, below, centre - foot.x / 2, bottom - foot.y);
  const char *knob = hover ? "player_wnd/effect_wnd/progress/slider/hover" : "player_wnd/effect_wnd/progress/slider/normal";
  const SD_SIZE k = player_picture_size(knob);
  return player_paint_picture_at(canvas, knob, centre - k.x / 2, knob_y - k.y / 2);
}

// The value grows upwards, from 0.0 at the bottom to 1.0 at the top, and y outside the track is
// clamped. For a track from 10 to 110, y 35 gives 75 / 100 = 0.75. A track without height gives
// 0.0, avoiding a division by zero.
double player_slider_value(const SD_RECT *track, int32 y) {
  if (track == nullptr || track->bottom <= track->top) return 0.0;
  const int32 clamped = y < track->top ? track->top : y > track->bottom ? track->bottom : y;
  return double(track->bottom - clamped) / double(track->bottom - track->top);
}
