// The GIF player's timer and redraw calls, answered by the framework's own.
#include "ui/view/gif_widget_link.h"

#include "graphics/pixels/gif_player.h"
#include "ui/os_adapter.h"
#include "ui/view/widget.h"

namespace {

// Gives the GIF player a table of three plain calls, each of which casts the opaque widget pointer
// back to WIDGET and passes it on to the framework.
int32 _add(void *widget, int32 timer_id, int32 period_ms) {
  return add_timer(static_cast<WIDGET *>(widget), timer_id, period_ms);
}

int32 _remove(void *widget, int32 timer_id) { return remove_timer(static_cast<WIDGET *>(widget), timer_id); }

int32 _invalidate(void *widget, const SD_RECT *rect) {
  return invalidate_widget(static_cast<WIDGET *>(widget), rect);
}

}  // namespace

void eui_link_gif_player(void) {
  // Static, so the pointer handed over stays good after this returns.
  static const GIF_WIDGET_CALLS calls{_add, _remove, _invalidate};
  set_gif_widget_calls(&calls);
}
