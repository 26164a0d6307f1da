// The visible top-level or modal window of an id, as the window manager lists them; NULL when none.
#pragma once

#include "ui/view/widget.h"
#include "ui/window/window_manager.h"

namespace lumeo_test {

inline WIDGET *shown_window(int32 id) {
  WINDOW_MANAGER *m = eui_window_manager();
  for (LIST *list : {&m->zorder_list, &m->modal_stack}) {
    for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
      WIDGET *w = static_cast<WIDGET *>(LIST_VALUE(n));
      if (get_widget_id(w) == id && is_widget_visible(w)) return w;
    }
  }
  return nullptr;
}

}  // namespace lumeo_test
