// The catalogue's message window: title, wrapped text and one button, closed by the button or by
// its own five-second timer, and its painters shared with the pages' other small windows.
#include "catalogue/shell/catalogue_msg_wnd.h"

#include <cstring>

#include "catalogue/shell/catalogue_paint.h"
#include "platform/sd_errcode.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/os_adapter.h"
#include "ui/widgets/button.h"
#include "ui/widgets/static_text.h"
#include "ui/window/window.h"

namespace {

// The window is 260 by 180, and the rects below are relative to it. The button from 80 to 180
// leaves 80 on either side.
const SD_RECT kWindow{30, 150, 290, 330};
const SD_RECT kTitle{10, 8, 250, 34};
const SD_RECT kText{14, 40, 246, 130};
const SD_RECT kButton{80, 138, 180, 172};

int32 _paint_title(WIDGET *widget, CANVAS *canvas, SD_RECT *) {
  return catalogue_paint_widget_text(widget, canvas, "14_white_center", 0);
}

int32 _paint_button(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  return catalogue_msg_wnd_paint_button(button, canvas, "one_btn", "确定");
}

int32 _on_button(WIDGET *button, int32, void *, int32 *) {
  catalogue_end_window(get_owner_window(button));
  return 0;
}

int32 _on_timer(WIDGET *window, int32, void *param, int32 *) {
  // Timer events of other ids are left alone.
  if (eui_param_int(param) != CATALOGUE_MSG_TIMER) return 0;
  remove_timer(window, CATALOGUE_MSG_TIMER);
  catalogue_end_window(window);
  return 0;
}

// Clears the keeper only if it still names this window, so one that has since taken another window
// keeps it. The keeper must outlive the window, as it is written to here.
int32 _on_destroy(WIDGET *window, int32, void *, int32 *) {
  auto **keeper = static_cast<WIDGET **>(get_widget_data(window));
  if (keeper != nullptr && *keeper == window) *keeper = nullptr;
  set_widget_data(window, nullptr);
  return 0;
}

}  // namespace

int32 catalogue_msg_wnd_paint_bg(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  catalogue_paint_widget_picture(window, canvas, get_resource3("common", "msg_wnd", "bg"), 8);
  return 0;
}

int32 catalogue_msg_wnd_paint_text(WIDGET *widget, CANVAS *canvas, SD_RECT *) {
  return catalogue_paint_widget_text(widget, canvas, "12_white_center", 1);
}

// faces picks the picture set and the button's present look picks the picture in it; the label is
// then drawn over the whole client rect.
int32 catalogue_msg_wnd_paint_button(WIDGET *button, CANVAS *canvas, const char *faces, const char *label) {
  catalogue_paint_widget_picture(button, canvas,
                                 get_resource4("common", "msg_wnd", faces, catalogue_button_look(button)), 7);
  SD_RECT r{};
  get_widget_client_rect(button, &r);
  return catalogue_paint_text(canvas, "14_white_center", label, &r);
}

void catalogue_end_window(WIDGET *window) {
  if (window == nullptr || !is_widget_valid(window)) return;
  close_window(window);
  // Closing may already have destroyed the window, so its validity is tested again.
  if (is_widget_valid(window)) destroy_window(window);
}

// Returns 1 for a title or text that is too long, and OUT_OF_MEMORY when a widget can't be made.
// keeper may be NULL; otherwise it holds the open window until that is destroyed.
int32 catalogue_show_msg_wnd(const char *title, const char *text, WIDGET **keeper) {
  if (title == nullptr) title = "";
  if (text == nullptr) text = "";
  if (std::strlen(title) > CATALOGUE_MSG_TEXT_MAX || std::strlen(text) > CATALOGUE_MSG_TEXT_MAX) return 1;
  // Ends the window shown before, so one keeper has at most one window open. This comes after the
  // length test, so a refused text leaves the earlier window up.
  if (keeper != nullptr) catalogue_end_window(*keeper);
  WIDGET *window = create_window(CATALOGUE_MSG_WND_ID, &kWindow, 0, WIDGET_ATTR_TOPLEVEL);
  if (window == nullptr) return OUT_OF_MEMORY;
  set_window_render_handler(window, catalogue_msg_wnd_paint_bg);
  set_widget_data(window, keeper);
  connect_event(window, EVENT_DESTROY, nullptr, _on_destroy, 1);
  WIDGET *t = create_text(CATALOGUE_MSG_TITLE_ID, window, &kTitle, 1, TEXT_ATTR_NO_BACKGROUND, title);
  WIDGET *body = create_text(CATALOGUE_MSG_TEXT_ID, window, &kText, 1, TEXT_ATTR_NO_BACKGROUND, text);
  WIDGET *button = create_button(CATALOGUE_MSG_BUTTON_ID, window, &kButton, 1, 0, nullptr);
  // One test covers all three children; ending the window takes down those that were made. The
  // keeper hasn't been set to this window yet.
  if (t == nullptr || body == nullptr || button == nullptr) {
    catalogue_end_window(window);
    return OUT_OF_MEMORY;
  }
  set_widget_render_handler(t, _paint_title);
  set_widget_render_handler(body, catalogue_msg_wnd_paint_text);
  set_widget_render_handler(button, _paint_button);
  connect_event(button, EVENT_CLICK, nullptr, _on_button, 1);
  connect_event(window, EVENT_TIMER, nullptr, _on_timer, 1);
  add_timer(window, CATALOGUE_MSG_TIMER, CATALOGUE_MSG_TIMEOUT_MS);
  if (keeper != nullptr) *keeper = window;
  show_modal_window(window, 0);
  return SUCCESS;
}
