// The browser's record keeps its web view beside the widget: the widget core neither draws nor
// routes touches for it, and the destroy handler takes it down before the record goes.
#include "ui/widgets/browser.h"

#include <cstring>

#include "platform/mem/mempool.h"
#include "ui/view/browser_view.h"
#include "ui/event/event_router.h"
#include "ui/widgets/widget_text.h"

namespace {

// Keeps a web view, a URL copy and a request counter in one record, and reaches them through a
// cast that yields null for dead widgets and other widget types. Loading goes straight to the web
// view, while the remembered URL changes only through browser_set_url. The record owns that copy,
// and the destroy handler releases it along with the web view.
BROWSER *_live(WIDGET *w) {
  return w != nullptr && is_widget_valid(w) && w->type == WIDGET_TYPE_BROWSER ? reinterpret_cast<BROWSER *>(w)
                                                                               : nullptr;
}

int32 _on_destroy(WIDGET *w, int32, void *, int32 *) {
  auto *b = reinterpret_cast<BROWSER *>(w);
  void *view = b->web_view;
  // Cleared before the web view is taken down, so a browser_load_url call arriving meanwhile finds
  // none and does nothing.
  b->web_view = nullptr;
  ios_destroy_browser(view);
  if (b->url != nullptr) sd_free(b->url);
  b->url = nullptr;
  return 1;
}

}  // namespace

WIDGET *create_browser(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes,
                       const char *url) {
  BROWSER *b = nullptr;
  // Zeroed memory matters: the destroy handler may run before web_view or url has been set.
  if (sd_calloc(sizeof(BROWSER), reinterpret_cast<void **>(&b)) != 0) return nullptr;
  WIDGET *w = &b->widget;
  construct_widget(w, id, parent, rect, visible, attributes, WIDGET_TYPE_BROWSER);
  // Connected before the web view is made, so the handler is already in place if that step fails
  // and the widget is destroyed.
  connect_event(w, EVENT_DESTROY, nullptr, _on_destroy, 1);
  b->parent_view = parent != nullptr ? parent->view : nullptr;
  b->web_view = ios_create_browser(b, b->parent_view, rect, visible, attributes);
  if (b->web_view == nullptr) {
    destroy_widget(w);
    return nullptr;
  }
  if (url != nullptr) browser_load_url(w, url);
  return w;
}

int32 browser_load_url(WIDGET *w, const char *url) {
  BROWSER *b = _live(w);
  if (b == nullptr || b->web_view == nullptr || url == nullptr) return 0;
  --b->request_count;
  ios_browser_load_url(b->web_view, url);
  return 0;
}

int32 browser_set_request_count(WIDGET *w, int32 up) {
  // Steps the counter rather than setting it: any nonzero value adds one and zero takes one off.
  if (BROWSER *b = _live(w); b != nullptr) b->request_count += up ? 1 : -1;
  return 0;
}

int32 browser_get_request_count(WIDGET *w) {
  BROWSER *b = _live(w);
  return b != nullptr ? b->request_count : 0;
}

int32 browser_get_url(WIDGET *w, char *buffer, int32 size) {
  BROWSER *b = _live(w);
  if (b == nullptr || buffer == nullptr || size < 1) return 1;
  const char *url = b->url != nullptr ? b->url : "";
  const int32 n = _widget_utf8_fit(url, static_cast<int32>(std::strlen(url)), size - 1);
  std::memcpy(buffer, url, static_cast<size_t>(n));
  buffer[n] = '\0';
  return 0;
}

int32 browser_set_url(WIDGET *w, const char *url) {
  BROWSER *b = _live(w);
  if (b == nullptr) return 1;
  if (b->url != nullptr) sd_free(b->url);
  // Reset before the early return, so a null URL leaves no freed pointer for the next call or the
  // destroy handler.
  b->url = nullptr;
  if (url == nullptr) return 1;
  return _widget_copy_text(url, &b->url) != 0 ? 1 : 0;
}

int32 browser_set_link_handler(WIDGET *w, int32 reserved, BROWSER_LINK_HANDLER handler) {
  if (BROWSER *b = _live(w); b != nullptr) ios_set_browser_url_handler(b->web_view, reserved, handler);
  return 0;
}
