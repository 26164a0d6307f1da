// Painting helpers the catalogue pages share: resource groups and their pictures, plain and tiled,
// the named fonts, and text in a rectangle on one line or wrapped.
#include "catalogue/shell/catalogue_paint.h"

#include <climits>
#include <cstring>

#include "graphics/text/qv_text.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/base/eui_module.h"
#include "ui/resource/resource_path.h"
#include "ui/widgets/static_text.h"

// Loads resource groups and draws their pictures and fonts for the pages. The picture painters end
// in catalogue_paint_picture, which checks that the resource holds a canvas before blending it;
// the text painters start from catalogue_font, which looks the font up by name on each call. A
// missing or mistyped resource draws nothing and answers 1. The widget variants only add the
// widget's client rectangle.
int32 catalogue_load_resource_file(const char *file) {
  char *path = get_file_path(get_resource_path(), PATH_MAX, file);
  if (path == nullptr) return INVALID_ARGUMENT;
  const int32 ret = load_resource_from_xmlfile(path);
  sd_free(path);
  return ret;
}

int32 catalogue_release_resource_group(const char *group) {
  // A group that is not loaded counts as released. A loaded one leaves the manager before it is
  // destroyed, so a lookup by name cannot reach a destroyed group.
  UI_RESOURCE *res = get_resource1(group);
  if (res == nullptr) return SUCCESS;
  resourcemanager_remove_resource(res);
  return resourcemanager_destroy_resource(res);
}

int32 catalogue_paint_picture(CANVAS *canvas, UI_RESOURCE *picture, const SD_RECT *rect, int32 mode) {
  int32 type = 0;
  void *data = picture != nullptr ? get_resouece_data(picture, &type) : nullptr;
  // The cast below holds for a canvas entity only, so a resource of another type is treated as
  // missing.
  if (data == nullptr || type != UI_RESOURCE_CANVAS) return 1;
  return blend_canvas(canvas, static_cast<CANVAS *>(data), rect, nullptr, 255, mode);
}

int32 catalogue_paint_tiled_picture(CANVAS *canvas, UI_RESOURCE *picture, const SD_RECT *rect) {
  if (canvas == nullptr || rect == nullptr) return INVALID_ARGUMENT;
  int32 type = 0;
  void *data = picture != nullptr ? get_resouece_data(picture, &type) : nullptr;
  if (data == nullptr || type != UI_RESOURCE_CANVAS) return 1;
  SD_SIZE size{};
  get_canvas_size(static_cast<CANVAS *>(data), &size);
  // Canvas sizes are pixels and rectangles are points: at scale 2 a 64-pixel picture steps by 32
  // points. A picture smaller than the scale divides to 0, and the loops below would never advance
  // without the check that follows.
  const int32 w = size.x / get_display_x_scale(), h = size.y / get_display_y_scale();
  if (w <= 0 || h <= 0) return 1;
  for (int32 y = rect->top; y < rect->bottom; y += h) {
    for (int32 x = rect->left; x < rect->right; x += w) {
      // With 32-point tiles over 0 to 100 the fourth tile starts at 96 and ends at 100, not 128.
      const SD_RECT at{x, y, x + w < rect->right ? x + w : rect->right, y + h < rect->bottom ? y + h : rect->bottom};
      catalogue_paint_picture(canvas, picture, &at, 8);
    }
  }
  return SUCCESS;
}

int32 catalogue_paint_widget_picture(WIDGET *widget, CANVAS *canvas, UI_RESOURCE *picture, int32 mode) {
  SD_RECT r{};
  get_widget_client_rect(widget, &r);
  return catalogue_paint_picture(canvas, picture, &r, mode);
}

QV_TEXTENV *catalogue_font(const char *font) {
  int32 type = 0;
  UI_RESOURCE *res = get_resource3("common", "font", font);
  void *env = res != nullptr ? get_resouece_data(res, &type) : nullptr;
  return env != nullptr && type == UI_RESOURCE_TEXTENV ? static_cast<QV_TEXTENV *>(env) : nullptr;
}

int32 catalogue_paint_text(CANVAS *canvas, const char *font, const char *text, const SD_RECT *rect) {
  QV_TEXTENV *env = catalogue_font(font);
  if (env == nullptr || text == nullptr) return 1;
  return draw_single_line_text(canvas, env, text, int32(std::strlen(text)), rect, 0);
}

int32 catalogue_paint_wrapped_text(CANVAS *canvas, const char *font, const char *text, const SD_RECT *rect) {
  QV_TEXTENV *env = catalogue_font(font);
  if (env == nullptr || text == nullptr) return 1;
  return draw_multi_line_text(canvas, env, text, int32(std::strlen(text)), rect, 0);
}

int32 catalogue_text_width(const char *font, const char *text) {
  QV_TEXTENV *env = catalogue_font(font);
  const int32 length = text != nullptr ? int32(std::strlen(text)) : 0;
  int32 size[2] = {0, 0};
  if (env == nullptr || length == 0 || get_single_line_text_extent(env, text, length, size) != SUCCESS) return 0;
  return size[0];
}

int32 catalogue_paint_widget_text(WIDGET *text, CANVAS *canvas, const char *font, int32 wrapped) {
  char content[256] = {0};
  // One byte is held back from the size, so the zeroed last byte still ends a text that fills the
  // other 255.
  text_get_content(text, content, int32(sizeof content) - 1);
  SD_RECT r{};
  get_widget_client_rect(text, &r);
  return wrapped ? catalogue_paint_wrapped_text(canvas, font, content, &r) : catalogue_paint_text(canvas, font, content, &r);
}

const char *catalogue_button_look(WIDGET *button) {
  return (get_widget_attribute(button) & WIDGET_ATTR_PRESSED) != 0 ? "down" : "normal";
}
