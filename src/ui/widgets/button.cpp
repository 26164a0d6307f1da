// Buttons share the window's type code, so they are told from windows only by the core's window
// flag, which a button never sets.
#include "ui/widgets/button.h"

#include <cstring>

#include "platform/mem/mempool.h"
#include "ui/event/event_router.h"
#include "ui/view/widget_view.h"
#include "ui/widgets/widget_text.h"

namespace {

// Builds a button as a zeroed record that starts with its widget, so the WIDGET pointer given to
// the callbacks casts straight back to BUTTON. The face is a copy owned by the record: made at
// creation, read by drawing and button_get_face, and freed by the destroy handler.
constexpr uint32 kFaceColour = 0xFF181818u;

int32 _button_on_destroy(WIDGET *w, int32, void *, int32 *) {
  auto *b = reinterpret_cast<BUTTON *>(w);
  sd_free(b->face);
  b->face = nullptr;
  return 1;
}

}  // namespace

WIDGET *create_button(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes,
                      const char *face) {
  BUTTON *b = nullptr;
  if (sd_calloc(sizeof(BUTTON), reinterpret_cast<void **>(&b)) != 0) return nullptr;
  WIDGET *w = &b->widget;
  construct_widget(w, id, parent, rect, visible, attributes, WIDGET_TYPE_WINDOW);
  w->render = button_render;
  connect_event(w, EVENT_DESTROY, nullptr, _button_on_destroy, 1);
  // Copied before the view is made, so the first draw already finds the text.
  _widget_copy_text(face, &b->face);
  // The button's view is made whatever the attributes say.
  w->view = create_widget_view(w, parent ? parent->view : nullptr, rect, visible, attributes);
  // Without the container attribute the parent lends only its view; the button is not added to its
  // children here.
  if (parent != nullptr && (parent->attributes & WIDGET_ATTR_CONTAINER)) insert_sub_widget_pro(parent, w);
  return w;
}

int32 button_get_face(WIDGET *button, char *buffer, int32 size) {
  if (buffer == nullptr || size <= 0 || button == nullptr || !is_widget_valid(button)) return 1;
  const char *face = reinterpret_cast<BUTTON *>(button)->face;
  const int32 length = face ? static_cast<int32>(std::strlen(face)) : 0;
  const int32 n = _widget_utf8_fit(face, length, size - 1);
  // A missing face has length 0, and this test keeps its null pointer out of memcpy. With size 4,
  // "Save" comes back as "Sav".
  if (n > 0) std::memcpy(buffer, face, static_cast<size_t>(n));
  buffer[n] = '\0';
  return 0;
}

int32 button_render(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  if (w == nullptr || !is_widget_visible(w)) return 1;
  const char *face = reinterpret_cast<BUTTON *>(w)->face;
  if (face == nullptr) return 0;
  // Leaves a 2-pixel margin on each side: an 80 by 24 button draws its face in {2, 2, 78, 22}.
  const SD_RECT r{2, 2, w->width - 2, w->height - 2};
  return widget_draw_content(w->logfont, canvas, &r, face, kFaceColour, 1);
}
