// The common message windows. Both kinds share one record: its window frees it on destruction,
// and the process-wide slot of its kind points at it while it is open.
#include "app/shell/app_msg_wnd.h"

#include <cstdint>

#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/app_main_rows.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/text_copy.h"
#include "graphics/pixels/blend.h"
#include "host/ui/window/host_display.h"
#include "host/ui/window/host_input_map.h"
#include "host/ui/views/host_view.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/event/event_router.h"
#include "ui/resource/resource_manager.h"
#include "ui/view/native_widget_view.h"
#include "ui/widgets/button.h"
#include "ui/window/corvane_delegate.h"
#include "ui/window/window.h"

namespace {

// Puts up two kinds of modal message window: a general one with one to three buttons, and a fixed
// one for network problems with three. A show call goes through _make for the record, _open for
// the window, _add_button for the buttons and _show, which goes modal. The window carries the
// record as its widget data, and the paint and click handlers find it there. A click, the Return
// key and app_common_msg_wnd_press all end in _answer, which runs the callback and then closes the
// window. Destroying the window frees the record, so a MsgWnd pointer must not be used after
// _close.
struct MsgWnd {
  int32 button_count;
  char title[APP_MSG_WND_TEXT];
  char text[APP_MSG_WND_TEXT];
  APP_MSG_WND_CALLBACK callback;
  void *user_data;
  WIDGET *window;
  WIDGET *buttons[APP_MSG_WND_MAX_BUTTONS];
  int32 answering;  // the callback runs: no second answer, no close from outside
  MsgWnd **slot;
};

// The two slots are independent: one window of each kind can be open at a time, and a second of
// the same kind is refused.
MsgWnd *g_msg = nullptr;
MsgWnd *g_network = nullptr;

// The position is the number the callback gets: 0 for OK, 1 for retry, 2 for going to the local
// videos.
const char *const kNetworkLabels[] = {"确定", "重试", "访问本地"};
const char kNetworkTitle[] = "无法连接服务器";
const char kNetworkText[] = "获取数据失败，请检查网络并重试，或访问本地影片";
const char kTitleFont[] = "14_white_center";
const char kTextFont[] = "12_white_left";

// Each further button's step to the right, by the dialog's button count.
constexpr int32 kButtonStep[APP_MSG_WND_MAX_BUTTONS + 1] = {0, 0, 138, 90};
// The row of the first button, by button count; entry 0 is a filler so that the count can be the
// index.
constexpr int32 kFirstButtonRow[APP_MSG_WND_MAX_BUTTONS + 1] = {
    0, APP_MAIN_ROW_MSG_WND_ONE_BUTTON, APP_MAIN_ROW_MSG_WND_TWO_BUTTONS, APP_MAIN_ROW_MSG_WND_THREE_BUTTONS};
// Picture names by button count. The null for 0 makes _paint_button refuse to draw.
const char *const kButtonLooks[APP_MSG_WND_MAX_BUTTONS + 1] = {nullptr, "one_btn", "two_btns", "three_btns"};

const SD_RECT &_row(int32 row) { return app_main_get_table()[row]; }

// Goes from a button to its window and from there to the record. The result is null once
// _on_destroy has cleared the window's data, so handlers check it.
MsgWnd *_of(WIDGET *widget) {
  WIDGET *window = widget != nullptr ? get_owner_window(widget) : nullptr;
  return window != nullptr ? static_cast<MsgWnd *>(get_widget_data(window)) : nullptr;
}

// The index is stored in the data pointer itself, not behind it. The first button's data is
// therefore a null pointer, which is a valid 0 here.
int32 _index_of(WIDGET *button) { return int32(reinterpret_cast<intptr_t>(get_widget_data(button))); }

void _close(MsgWnd *wnd) {
  WIDGET *window = wnd->window;
  close_window(window);
  destroy_window(window);  // its destroy handler frees the record
}

// Runs the answer while the window exists, then closes it.
int32 _answer(MsgWnd *wnd, int32 button) {
  // Covers a press with no window open, a second answer while the callback still runs, and a
  // button number outside the dialog.
  if (wnd == nullptr || wnd->answering || button < 0 || button >= wnd->button_count) return -1;
  wnd->answering = 1;
  // The slot is still taken while the callback runs, so a callback that asks for another window of
  // the same kind gets -1.
  if (wnd->callback != nullptr) wnd->callback(button, wnd->user_data);
  // The record is gone after this, which is why nothing below reads it.
  _close(wnd);
  return 0;
}

// Modal, the window keeps every key from the screens below; Return presses its first button.
BOOL _on_key(int32 key, void *user) {
  if (key == HOST_KEY_RETURN) _answer(static_cast<MsgWnd *>(user), 0);
  // The key counts as handled even when _answer refused it.
  return TRUE;
}

int32 _on_destroy(WIDGET *window) {
  auto *wnd = static_cast<MsgWnd *>(get_widget_data(window));
  // The data is cleared further down, so a second destroy event for the window finds nothing and
  // ends here.
  if (wnd == nullptr) return 0;
  // Removed with the same function and record it was added with, before the record is freed;
  // otherwise the next key would reach freed memory.
  host_input_remove_key_handler(_on_key, wnd);
  set_widget_data(window, nullptr);
  // A window given up in _show was not entered in the slot, so the slot is cleared only if it
  // names this record.
  if (*wnd->slot == wnd) *wnd->slot = nullptr;
  sd_free(wnd);
  return 0;
}

int32 _paint(WIDGET *window, CANVAS *canvas) {
  MsgWnd *wnd = static_cast<MsgWnd *>(get_widget_data(window));
  if (wnd == nullptr) return -1;
  SD_RECT all{};
  get_widget_client_rect(window, &all);
  // The canvas is cleared before the background is blended over it. The picture is skipped when
  // the resource is missing or is not a canvas, and the texts are drawn either way.
  fill_canvas(canvas, 0, nullptr);
  int32 type = 0;
  UI_RESOURCE *bg = get_resource2("msg_wnd", "bg");
  void *picture = bg != nullptr ? get_resouece_data(bg, &type) : nullptr;
  if (picture != nullptr && type == UI_RESOURCE_CANVAS) {
    blend_fill_canvas(canvas, static_cast<CANVAS *>(picture), &all, nullptr, 255, BLEND_SRC_ALPHA_WRITE);
  }
  catalogue_paint_text(canvas, kTitleFont, wnd->title, &_row(APP_MAIN_ROW_MSG_WND_TITLE));
  catalogue_paint_wrapped_text(canvas, kTextFont, wnd->text, &_row(APP_MAIN_ROW_MSG_WND_TEXT));
  return 0;
}

int32 _paint_button(WIDGET *button, CANVAS *canvas, const char *look) {
  MsgWnd *wnd = _of(button);
  if (wnd == nullptr || look == nullptr) return -1;
  SD_RECT all{};
  get_widget_client_rect(button, &all);
  // The look names the picture set for the button count, and catalogue_button_look picks the
  // picture within it for this button.
  catalogue_paint_picture(canvas, get_resource3("msg_wnd", look, catalogue_button_look(button)), &all, BLEND_SRC_ALPHA_WRITE);
  char label[APP_MSG_WND_TEXT] = "";
  button_get_face(button, label, sizeof label);
  catalogue_paint_text(canvas, kTitleFont, label, &all);
  return 0;
}

MsgWnd *_make(MsgWnd **slot, int32 button_count, APP_MSG_WND_CALLBACK callback, void *user_data) {
  void *object = nullptr;
  // Zeroed memory matters here: answering starts at 0, and the button pointers start null, which
  // _show relies on to notice a button that could not be made.
  if (sd_calloc(sizeof(MsgWnd), &object) != 0) return nullptr;
  auto *wnd = static_cast<MsgWnd *>(object);
  wnd->button_count = button_count;
  wnd->callback = callback;
  wnd->user_data = user_data;
  // The slot is just remembered. _show fills it once the window is complete, so a failed attempt
  // does not block the next one.
  wnd->slot = slot;
  return wnd;
}

WIDGET *_add_button(MsgWnd *wnd, int32 i, const SD_RECT &rect, const char *label, WIDGET_RENDER_HANDLER paint,
                    EVENT_HANDLER click) {
  WIDGET *button = create_button(0, wnd->window, &rect, 1, 0, label != nullptr ? label : "");
  // The entry in wnd->buttons stays null, and _show gives up the whole window because of it. The
  // show functions therefore need not look at this result.
  if (button == nullptr) return nullptr;
  set_widget_data(button, reinterpret_cast<void *>(intptr_t(i)));
  set_widget_render_handler(button, paint);
  connect_event(button, EVENT_CLICK, nullptr, click, 1);
  wnd->buttons[i] = button;
  return button;
}

// The rows are laid out for the portrait screen; on the player's landscape screen the window keeps
// its size and stands in the middle (its children's rows are its own, so they move with it). The
// turned root view, where the window lies, starts below the status bar's place.
SD_RECT _placed(const SD_RECT &rect) {
  float width = 0, height = 0;
  // On a portrait or square screen, or when the size is not known, the table's rectangle is used
  // unchanged.
  if (host_display_content_size(&width, &height) != SUCCESS || width <= height) return rect;
  HOST_RECTF root{};
  // Without a view, root stays at zero and nothing is taken off below.
  if (HOST_VIEW *view = widget_view_root(corvane_app_delegate()); view != nullptr) host_view_frame_f(view, &root);
  const int32 w = rect.right - rect.left, h = rect.bottom - rect.top;
  // Centred on the screen, then shifted into the root view's coordinates. On a 480 by 320 screen,
  // a window of 280 by 160 with the root at 0, 20 gets left 200 / 2 - 0 = 100 and top 160 / 2 - 20
  // = 60, so the result is 100, 60, 380, 220.
  const int32 left = (int32(width) - w) / 2 - int32(root.x), top = (int32(height) - h) / 2 - int32(root.y);
  return {left, top, left + w, top + h};
}

// The window at the row, its handlers, then modal; the record is freed when it cannot be made.
int32 _open(MsgWnd *wnd, int32 row, WIDGET_RENDER_HANDLER paint, EVENT_HANDLER destroy) {
  const SD_RECT rect = _placed(_row(row));
  wnd->window = create_window(0, &rect, 0, WIDGET_ATTR_TOPLEVEL);
  if (wnd->window == nullptr) {
    // There is no window yet whose destroy handler could free the record, so it is freed here.
    // Callers must not touch wnd after a failure.
    sd_free(wnd);
    return -1;
  }
  set_window_layered(wnd->window, 0, 255);
  set_widget_data(wnd->window, wnd);
  set_window_render_handler(wnd->window, paint);
  // From here on the window owns the record, and later failures have to go through destroy_window
  // instead of freeing it directly.
  connect_event(wnd->window, EVENT_DESTROY, nullptr, destroy, 1);
  return 0;
}

int32 _show(MsgWnd *wnd) {
  for (int32 i = 0; i < wnd->button_count; ++i) {
    if (wnd->buttons[i] == nullptr) {
      // The destroy handler frees the record, so the function returns without reading wnd again.
      destroy_window(wnd->window);
      return -1;
    }
  }
  *wnd->slot = wnd;
  // The slot and the key handler are in place before the window goes modal, so an answer given as
  // soon as it shows finds both.
  host_input_add_key_handler(_on_key, wnd);
  show_modal_window_ex(wnd->window);
  return 0;
}

}  // namespace

int32 app_common_show_msg_wnd(const char *title, const char *text, int32 button_count, APP_MSG_WND_CALLBACK callback,
                              const char *const labels[], void *user_data, int32 variant) {
  // The count is also the index into the layout tables and the bound for the buttons array, so it
  // is checked before anything is made.
  if (g_msg != nullptr || button_count < 1 || button_count > APP_MSG_WND_MAX_BUTTONS) return -1;
  MsgWnd *wnd = _make(&g_msg, button_count, callback, user_data);
  if (wnd == nullptr) return -1;
  catalogue_copy_text(wnd->title, sizeof wnd->title, title);
  catalogue_copy_text(wnd->text, sizeof wnd->text, text);
  const int32 row = variant != 0 ? APP_MAIN_ROW_MSG_WND_FIRST : APP_MAIN_ROW_MSG_WND_SECOND;
  if (_open(wnd, row, _app_common_msg_wnd_paint, _app_common_msg_wnd_destroy) != 0) return -1;
  // The first button's rectangle comes from the table and the others are stepped from it. With
  // three buttons they stand 0, 90 and 180 to its right; with two, 0 and 138.
  SD_RECT rect = _row(kFirstButtonRow[button_count]);
  for (int32 i = 0; i < button_count; ++i) {
    _add_button(wnd, i, rect, labels != nullptr ? labels[i] : nullptr, _app_common_msg_wnd_btn_paint,
                _app_common_msg_wnd_btn_click);
    rect.left += kButtonStep[button_count];
    rect.right += kButtonStep[button_count];
  }
  return _show(wnd);
}

int32 app_common_show_network_problem_wnd(APP_MSG_WND_CALLBACK callback, void *user_data) {
  if (g_network != nullptr) return -1;
  MsgWnd *wnd = _make(&g_network, APP_MSG_WND_MAX_BUTTONS, callback, user_data);
  if (wnd == nullptr) return -1;
  catalogue_copy_text(wnd->title, sizeof wnd->title, kNetworkTitle);
  catalogue_copy_text(wnd->text, sizeof wnd->text, kNetworkText);
  if (_open(wnd, APP_MAIN_ROW_MSG_WND_SECOND, _app_common_network_problem_wnd_paint,
            _app_common_network_problem_wnd_destroy) != 0) {
    return -1;
  }
  const int32 rows[] = {APP_MAIN_ROW_MSG_WND_THREE_BUTTONS, APP_MAIN_ROW_NETWORK_PROBLEM_BUTTON_2,
                        APP_MAIN_ROW_NETWORK_PROBLEM_BUTTON_3};
  for (int32 i = 0; i < APP_MSG_WND_MAX_BUTTONS; ++i) {
    // These buttons have a table row each instead of an even step, so they can be placed one by
    // one.
    _add_button(wnd, i, _row(rows[i]), kNetworkLabels[i], _app_common_msg_wnd_3btn_paint,
                _app_common_network_problem_wnd_btn_click);
  }
  return _show(wnd);
}

WIDGET *app_common_msg_wnd_window(void) { return g_msg != nullptr ? g_msg->window : nullptr; }
WIDGET *app_common_network_problem_wnd_window(void) { return g_network != nullptr ? g_network->window : nullptr; }
// Points into the record, so it is good only while the window is open.
const char *app_common_msg_wnd_title(void) { return g_msg != nullptr ? g_msg->title : nullptr; }
const char *app_common_msg_wnd_text(void) { return g_msg != nullptr ? g_msg->text : nullptr; }

const char *app_common_msg_wnd_label(int32 button) {
  // One buffer shared by the calls: the next call overwrites the label returned before.
  static char label[APP_MSG_WND_TEXT];
  if (g_msg == nullptr || button < 0 || button >= g_msg->button_count) return nullptr;
  button_get_face(g_msg->buttons[button], label, sizeof label);
  return label;
}

// Takes the same way as a click, callback and close included; with no window open it gives -1.
int32 app_common_msg_wnd_press(int32 button) { return _answer(g_msg, button); }

int32 app_common_msg_wnd_close_for(void *user_data) {
  // user_data tells whose window it is, so a caller cannot close one that was opened with other
  // data.
  if (g_msg == nullptr || g_msg->user_data != user_data) return -1;
  // While the callback runs the close is left to _answer, which does it right after. Closing here
  // would free the record that _answer is still using.
  if (!g_msg->answering) _close(g_msg);
  return 0;
}

int32 _app_common_msg_wnd_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) { return _paint(window, canvas); }

int32 _app_common_msg_wnd_destroy(WIDGET *window, int32, void *, int32 *) { return _on_destroy(window); }

int32 _app_common_msg_wnd_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  MsgWnd *wnd = _of(button);
  return _paint_button(button, canvas, wnd != nullptr ? kButtonLooks[wnd->button_count] : nullptr);
}

int32 _app_common_msg_wnd_btn_click(WIDGET *button, int32, void *, int32 *) {
  MsgWnd *wnd = _of(button);
  // Only the window in the slot may answer. When both are null the comparison holds, and _answer
  // turns the null record away.
  return wnd == g_msg ? _answer(wnd, _index_of(button)) : -1;
}

int32 _app_common_network_problem_wnd_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) { return _paint(window, canvas); }

int32 _app_common_network_problem_wnd_destroy(WIDGET *window, int32, void *, int32 *) { return _on_destroy(window); }

int32 _app_common_msg_wnd_3btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  // The network window is made with the full number of buttons, so its look is fixed and needs no
  // count from the record.
  return _paint_button(button, canvas, kButtonLooks[APP_MSG_WND_MAX_BUTTONS]);
}

int32 _app_common_network_problem_wnd_btn_click(WIDGET *button, int32, void *, int32 *) {
  MsgWnd *wnd = _of(button);
  // Compared with the network slot, so a button of the general window would not be answered here.
  return wnd == g_network ? _answer(wnd, _index_of(button)) : -1;
}
