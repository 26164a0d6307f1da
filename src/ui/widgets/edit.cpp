// The edit's record holds no text: every text call goes to the native control.
#include "ui/widgets/edit.h"

#include "graphics/pixels/canvas.h"
#include "platform/mem/mempool.h"
#include "ui/base/eui_module.h"
#include "ui/view/edit_view.h"
#include "ui/event/event_router.h"

namespace {

// Makes edit widgets around a native text control and passes the text and keyboard calls on to it.
// Both create functions run _create, which fills the record through construct_edit, makes the
// native view and then sets the first text. The later calls go through _live, which accepts only a
// valid widget of the edit type; for anything else they do nothing and still return 0. Drawing the
// box is done on the widget's own canvas, apart from the native control.
EDIT *_live(WIDGET *w) {
  return w != nullptr && is_widget_valid(w) && w->type == WIDGET_TYPE_EDIT ? reinterpret_cast<EDIT *>(w) : nullptr;
}

// Frees the buffer but not the record itself. Clearing the pointer keeps a second run from freeing
// it twice.
int32 _edit_on_destroy(WIDGET *w, int32, void *, int32 *) {
  auto *e = reinterpret_cast<EDIT *>(w);
  if (e->buffer != nullptr) sd_free(e->buffer);
  e->buffer = nullptr;
  return 1;
}

WIDGET *_create(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes, const char *text,
                int32 multiline) {
  // The delegate is looked up before anything is allocated, so leaving here has nothing to
  // release.
  void *app = _module != nullptr ? get_module_custom_data(_module) : nullptr;
  if (app == nullptr) return nullptr;
  EDIT *e = nullptr;
  if (sd_calloc(sizeof(EDIT), reinterpret_cast<void **>(&e)) != 0) return nullptr;
  // The record is filled first because create_edit_view is handed the widget itself.
  construct_edit(e, id, parent, rect, visible, attributes);
  WIDGET *w = &e->widget;
  // One bit of EDIT_SECURE_ATTRIBUTES is enough to choose the secure kind.
  const int32 kind = (attributes & EDIT_SECURE_ATTRIBUTES) != 0 ? EDIT_KIND_SECURE : EDIT_KIND_PLAIN;
  w->view = create_edit_view(w, parent != nullptr ? parent->view : nullptr, rect, visible, attributes, multiline, kind,
                             app);
  if (text != nullptr) edit_view_set_content(w->view, text);
  return w;
}

}  // namespace

int32 construct_edit(EDIT *e, int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes) {
  if (e == nullptr) return 1;
  WIDGET *w = &e->widget;
  construct_widget(w, id, parent, rect, visible, attributes, WIDGET_TYPE_EDIT);
  // Set after construct_widget, so edit_render stands whatever that call stored.
  w->render = edit_render;
  connect_event(w, EVENT_DESTROY, nullptr, _edit_on_destroy, 1);
  e->buffer = nullptr;
  return 0;
}

WIDGET *create_edit(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes, const char *text) {
  return _create(id, parent, rect, visible, attributes, text, 0);
}

WIDGET *create_multiline_edit(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes,
                              const char *text) {
  return _create(id, parent, rect, visible, attributes, text, 1);
}

int32 edit_render(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  if (w == nullptr || canvas == nullptr) return 1;
  // The canvas is measured in device pixels, so the widget's size is scaled: 100 by 30 at a scale
  // of 2 fills 200 by 60.
  const int32 pw = w->width * get_display_x_scale(), ph = w->height * get_display_y_scale();
  const SD_BRUSH white{static_cast<int32>(0xFFFFFFFFu), 0, 0};
  const SD_PEN outline{EDIT_OUTLINE_COLOUR, PEN_STYLE_SOLID, 1};
  return draw_rectangle(canvas, &white, &outline, 0, 0, pw, ph);
}

int32 edit_set_content(WIDGET *w, const char *text) {
  if (_live(w) != nullptr) edit_view_set_content(w->view, text);
  return 0;
}

// For anything but a live edit the result is still 0 and the buffer stays untouched, so the caller
// should terminate it beforehand.
int32 edit_get_content(WIDGET *w, char *buffer, int32 length) {
  if (_live(w) != nullptr) edit_view_get_content(w->view, buffer, length);
  return 0;
}

int32 edit_set_auto_show_keyborad(WIDGET *w, int32 flag) {
  // Only the low byte counts: 256 becomes 0 and gives the keyboard up, while 257 becomes 1 and
  // takes it.
  if (_live(w) != nullptr) edit_set_show_keyboard(w->view, flag & 0xFF);
  return 0;
}

int32 edit_set_keyborad_return_type(WIDGET *w, int32 type) {
  if (_live(w) != nullptr) ios_edit_set_keyboard_return_type(w->view, type >= 1 && type <= 10 ? type : 0);
  return 0;
}

int32 edit_set_begin_handler(WIDGET *w, EDIT_HANDLER handler) {
  if (_live(w) != nullptr) ios_set_edit_begin_handler(w->view, handler);
  return 0;
}

int32 edit_set_return_handler(WIDGET *w, EDIT_HANDLER handler) {
  if (_live(w) != nullptr) ios_set_edit_return_handler(w->view, handler);
  return 0;
}
