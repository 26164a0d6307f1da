/*
 * Loads and releases the catalogue's resource files and paints pictures and text on a canvas. A
 * picture is blended only when its resource really holds a canvas, and a font is looked up by name
 * in the "common" resources at each call, so no state is kept here. Painting answers 1 when the
 * picture, font or text cannot be used and otherwise passes on the drawing call's result.
 */
#include "catalogue/catalogue_paint.h"

#include <climits>
#include <cstring>

#include "graphics/text/qv_text.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/resource_path.h"

int32 catalogue_load_resource_file(const char *file) {
  char *path = get_file_path(get_resource_path(), PATH_MAX, file);
  if (path == nullptr) return INVALID_ARGUMENT;
  const int32 ret = load_resource_from_xmlfile(path);
  // The built path is a pool block owned by this function, freed whether or not the load worked.
  sd_free(path);
  return ret;
}

int32 catalogue_release_resource_group(const char *group) {
  UI_RESOURCE *res = get_resource1(group);
  if (res == nullptr) return SUCCESS;
  // Taken out of the manager before it is destroyed, so no later lookup finds a dead resource.
  resourcemanager_remove_resource(res);
  return resourcemanager_destroy_resource(res);
}

int32 catalogue_paint_picture(CANVAS *canvas, UI_RESOURCE *picture, const SD_RECT *rect, int32 mode) {
  int32 type = 0;
  void *data = picture != nullptr ? get_resouece_data(picture, &type) : nullptr;
  // The type test guards the cast below.
  if (data == nullptr || type != UI_RESOURCE_CANVAS) return 1;
  return blend_canvas(canvas, static_cast<CANVAS *>(data), rect, nullptr, 255, mode);
}

int32 catalogue_paint_widget_picture(WIDGET *widget, CANVAS *canvas, UI_RESOURCE *picture, int32 mode) {
  SD_RECT r{};
  get_widget_client_rect(widget, &r);
  return catalogue_paint_picture(canvas, picture, &r, mode);
}

static QV_TEXTENV *_font(const char *font) {
  int32 type = 0;
  UI_RESOURCE *res = get_resource3("common", "font", font);
  void *env = res != nullptr ? get_resouece_data(res, &type) : nullptr;
  return type == UI_RESOURCE_TEXTENV ? static_cast<QV_TEXTENV *>(env) : nullptr;
}

int32 catalogue_paint_text(CANVAS *canvas, const char *font, const char *text, const SD_RECT *rect) {
  QV_TEXTENV *env = _font(font);
  if (env == nullptr || text == nullptr) return 1;
  return draw_single_line_text(canvas, env, text, int32(std::strlen(text)), rect, 0);
}

int32 catalogue_paint_text_lines(CANVAS *canvas, const char *font, const char *text, const SD_RECT *rect) {
  QV_TEXTENV *env = _font(font);
  if (env == nullptr || text == nullptr) return 1;
  return draw_multi_line_text(canvas, env, text, int32(std::strlen(text)), rect, 0);
}

const char *catalogue_button_look(WIDGET *button) {
  return (get_widget_attribute(button) & WIDGET_ATTR_PRESSED) != 0 ? "down" : "normal";
}
