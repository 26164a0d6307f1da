// The root view: every top-level widget view goes into it, it carries the background picture and
// receives the event pump's notification.
#pragma once

#include "host/ui/views/host_view.h"
#include "platform/sd_types.h"

struct tagWIDGET;

#define CORVANE_NOTIFICATION "CorvaneNotification"

typedef struct tagCORVANE_POINT {
  float x;
  float y;
} CORVANE_POINT;

class CorvaneView {
 public:
  // Not opaque, multiple touch, background from "bg.png" of the bundle; observes the pump.
  static CorvaneView *initWithFrame(const HOST_FRAME &frame);
  ~CorvaneView();  // stops observing, releases the picture
  CorvaneView(const CorvaneView &) = delete;
  CorvaneView &operator=(const CorvaneView &) = delete;

  // One delivery of the pump notification.
  void getCustomEvent(void *sender);
  // A picture of the bundle by name; NULL does nothing.
  int32 set_background_image(const char *image_name);
  int32 set_background_color(uint32 argb);

  HOST_VIEW *hostView() const { return view_; }
  struct tagWIDGET *getWidgetPointer() const { return iWidget_; }
  int32 getAttr() const { return iAttr_; }
  struct tagWIDGET *iWidget() const { return iWidget_; }
  void setIWidget(struct tagWIDGET *w) { iWidget_ = w; }
  int32 layered() const { return layered_; }
  void setLayered(int32 v) { layered_ = v; }
  int32 iAttr() const { return iAttr_; }
  void setIAttr(int32 v) { iAttr_ = v; }
  CORVANE_POINT firstTouch() const { return firstTouch_; }
  void setFirstTouch(CORVANE_POINT p) { firstTouch_ = p; }
  CORVANE_POINT lastTouch() const { return lastTouch_; }
  void setLastTouch(CORVANE_POINT p) { lastTouch_ = p; }

 private:
  explicit CorvaneView(HOST_VIEW *view) : view_(view) {}
  HOST_VIEW *view_;
  struct tagWIDGET *iWidget_ = nullptr;
  int32 layered_ = 0;
  int32 iAttr_ = 0;
  CORVANE_POINT firstTouch_{};
  CORVANE_POINT lastTouch_{};
};
