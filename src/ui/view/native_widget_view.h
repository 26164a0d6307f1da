// The native view of a widget over a host view: `WidgetView` answers the widget pointer and the
// attributes, draws by rendering the widget into its canvas and copying the pixels into the
// backing store, and turns touches into the framework's pointer events. `IOSWidgetCommon` holds
// what every native widget view shares. The plain wrappers of ui/widget_view.h take a
// `WidgetView *` as their opaque handle.
#pragma once

#include "graphics/pixels/bitmap.h"
#include "host/ui/window/host_touch.h"
#include "host/ui/views/host_view.h"
#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"
#include "ui/event/touch_rules.h"

struct tagWIDGET;

class WidgetView {
 public:
  // NULL when the host view cannot be made.
  static WidgetView *initWithFrame(HOST_VIEW *parent, const SD_RECT *rect, int32 visible, struct tagWIDGET *widget,
                                   int32 attributes);
  void uninit();
  void setLayered(int32 alpha);
  int32 animationToWidget(WidgetView *target, int32 mode, float seconds);
  int32 animationViewToPostion(int32 mode, float seconds, int32 back);

  struct tagWIDGET *getWidgetPointer() const { return iWidget_; }
  int32 getAttr() const { return iAttr_; }
  void forgetWidget() { iWidget_ = nullptr; }
  int32 layered() const { return layered_; }
  HOST_VIEW *hostView() const { return view_; }
  EUI_TOUCH_POINT firstTouch() const { return touch_.first_touch; }
  EUI_TOUCH_POINT lastTouch() const { return touch_.last_touch; }

 protected:
  WidgetView() = default;
  virtual ~WidgetView() = default;
  // The set-up every widget view shares, with the host view answering to the given callbacks.
  bool _attach(HOST_VIEW *parent, const SD_RECT *rect, int32 visible, struct tagWIDGET *widget, int32 attributes,
               const HOST_VIEW_CALLBACKS *callbacks);
  static void _touches(HOST_VIEW *view, void *owner, int32 phase, const HOST_TOUCH_EVENT *event);
  static void _released(void *owner);

  static void _draw(HOST_VIEW *view, void *owner, const HOST_RECTF *dirty);

 private:
  HOST_VIEW *view_ = nullptr;
  struct tagWIDGET *iWidget_ = nullptr;
  int32 layered_ = 0;
  int32 iAttr_ = 0;
  EUI_TOUCH_STATE touch_{};
};

class IOSWidgetCommon {
 public:
  // Renders R (points) of the widget and copies R x display scale from its canvas into the store:
  // upright, clipped to the canvas bitmap and the store, the overlap from the origin when the two
  // differ in size. 0 when copied.
  // overlay, when given, draws over the rendered widget on its canvas before the copy (a native
  // control's own content, such as a text field's text).
  static int32 drawInContext(SD_BITMAP *store, int32 screen_scale, const HOST_RECTF *clip, struct tagWIDGET *widget,
                             int32 layered, void (*overlay)(struct tagWIDGET *widget, void *arg) = nullptr,
                             void *overlay_arg = nullptr);
  // The copy alone: R (points) x display scale from the canvas bitmap into the store, as above.
  static int32 copyCanvasToStore(SD_BITMAP *store, int32 screen_scale, const SD_BITMAP *canvas, const SD_RECT *rect,
                                 int32 display_x_scale, int32 display_y_scale);
  static int32 touches(HOST_VIEW *view, int32 phase, const HOST_TOUCH_EVENT *event, struct tagWIDGET *widget,
                       EUI_TOUCH_STATE *state);
};

// The root view (the application delegate's context view), or NULL before launch.
HOST_VIEW *widget_view_root(void *delegate);
// Asks the root view controller; when allowed, the interface turns and the root view becomes the
// content size (480x320 in landscape). 0 when turned, 1 when refused.
int32 widget_view_set_device_orientation(int32 orientation);
