// The container's native view is a widget view whose host view is made a scroll view; its
// children's views are added under it and so scroll with the content.
#include "ui/container_view.h"

#include "host/ui/host_scroll_view.h"
#include "ui/native_widget_view.h"
#include "ui/widget_view.h"

namespace {

HOST_VIEW *_host(void *view) { return view != nullptr ? static_cast<WidgetView *>(view)->hostView() : nullptr; }

}  // namespace

void *create_container_view(struct tagWIDGET *widget, void *parent_view, const SD_RECT *rect, int32 visible,
                            int32 attributes) {
  void *view = create_widget_view(widget, parent_view, rect, visible, attributes);
  HOST_VIEW *host = _host(view);
  if (host == nullptr) return view;
  host_scroll_view_enable(host);
  host_scroll_view_set_indicators(host, FALSE);
  // Until the first child joins, the content reaches the rect's right and bottom edges.
  if (rect != nullptr) host_scroll_view_set_content_size(host, float(rect->right), float(rect->bottom));
  return view;
}

int32 set_container_view_size(void *view, const SD_SIZE *size, int32, int32) {
  if (_host(view) == nullptr || size == nullptr) return 0;
  host_scroll_view_set_content_size(_host(view), float(size->x), float(size->y));
  return 0;
}

int32 get_container_view_size(void *view, SD_SIZE *size) {
  float w = 0, h = 0;
  if (size == nullptr || host_scroll_view_content_size(_host(view), &w, &h) != 0) return 0;
  *size = SD_SIZE{int32(w), int32(h)};
  return 0;
}

int32 get_container_view_offset(void *view, SD_POINT *point) {
  float x = 0, y = 0;
  if (point == nullptr || host_scroll_view_content_offset(_host(view), &x, &y) != 0) return 0;
  *point = SD_POINT{int32(x), int32(y)};
  return 0;
}

// No scrolling motion runs on this host yet: an animated offset lands at once.
int32 set_container_view_offset(void *view, const SD_POINT *point, int32) {
  if (point == nullptr) return 0;
  host_scroll_view_set_content_offset(_host(view), float(point->x), float(point->y));
  return 0;
}

int32 set_container_view_bounces(void *view, int32 flag) {
  host_scroll_view_set_bounces(_host(view), flag ? TRUE : FALSE);
  return 0;
}

int32 set_container_view_always_bounce_vertical(void *view, int32 flag) {
  host_scroll_view_set_always_bounce_vertical(_host(view), flag ? TRUE : FALSE);
  return 0;
}

int32 set_container_view_scrollbar_enable(void *view, int32 flag) {
  host_scroll_view_set_indicators(_host(view), flag ? TRUE : FALSE);
  return 0;
}
