// The common message window's record and its one-open rule.
#include "app/app_msg_wnd.h"

#include <cstdio>

#include "platform/mem/mempool.h"

namespace {

// The title, text and labels are copied in and cut to APP_MSG_WND_TEXT - 1 bytes, so the caller's
// strings may go away after the call. user_data is kept as a bare pointer and also tells whose
// window this is.
struct MsgWnd {
  int32 button_count;
  char title[APP_MSG_WND_TEXT];
  char text[APP_MSG_WND_TEXT];
  char labels[APP_MSG_WND_MAX_BUTTONS][APP_MSG_WND_TEXT];
  APP_MSG_WND_CALLBACK callback;
  void *user_data;
};

// Owns the open record; null means no window is open.
MsgWnd *g_open = nullptr;

}  // namespace

int32 app_common_show_msg_wnd(const char *title, const char *text, int32 button_count, APP_MSG_WND_CALLBACK callback,
                              const char *const labels[], void *user_data, int32) {
  // A second window is refused, not queued, and the open one stays as it was.
  if (g_open != nullptr || button_count < 1 || button_count > APP_MSG_WND_MAX_BUTTONS) return -1;
  void *object = nullptr;
  if (sd_calloc(sizeof(MsgWnd), &object) != 0) return -1;
  auto *wnd = static_cast<MsgWnd *>(object);
  snprintf(wnd->title, sizeof wnd->title, "%s", title != nullptr ? title : "");
  snprintf(wnd->text, sizeof wnd->text, "%s", text != nullptr ? text : "");
  for (int32 i = 0; i < button_count; ++i) {
    // A missing label becomes an empty text, so a null from app_common_msg_wnd_label means no
    // window or no such button.
    snprintf(wnd->labels[i], sizeof wnd->labels[i], "%s", labels != nullptr && labels[i] != nullptr ? labels[i] : "");
  }
  wnd->button_count = button_count;
  wnd->callback = callback;
  wnd->user_data = user_data;
  g_open = wnd;
  return 0;
}

// The texts returned here and below point into the record, so they are valid only until the window
// is pressed or closed.
const char *app_common_msg_wnd_title(void) { return g_open != nullptr ? g_open->title : nullptr; }
const char *app_common_msg_wnd_text(void) { return g_open != nullptr ? g_open->text : nullptr; }
const char *app_common_msg_wnd_label(int32 button) {
  return g_open != nullptr && button >= 0 && button < g_open->button_count ? g_open->labels[button] : nullptr;
}

int32 app_common_msg_wnd_press(int32 button) {
  MsgWnd *wnd = g_open;
  if (wnd == nullptr || button < 0 || button >= wnd->button_count) return -1;
  // Closed before the answer, so the callback may open the next one.
  g_open = nullptr;
  // Taken out first, because the record is freed before the callback runs.
  const APP_MSG_WND_CALLBACK callback = wnd->callback;
  void *user_data = wnd->user_data;
  sd_free(wnd);
  if (callback != nullptr) callback(button, user_data);
  return 0;
}

// Closes the window without calling its callback, and only if it was opened with the same
// user_data pointer; another owner's window is left alone and gives -1. A null matches a window
// opened with null.
int32 app_common_msg_wnd_close_for(void *user_data) {
  if (g_open == nullptr || g_open->user_data != user_data) return -1;
  sd_free(g_open);
  g_open = nullptr;
  return 0;
}
