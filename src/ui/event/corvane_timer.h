// A widget timer: one repeating host timer per (widget, timer id) whose ticks reach the widget
// at once as event 275.
#pragma once

#include "host/core/host_loop.h"
#include "platform/sd_types.h"

struct tagWIDGET;

class CorvaneTimer {
 public:
  CorvaneTimer() = default;
  ~CorvaneTimer();  // stops the host timer first
  CorvaneTimer(const CorvaneTimer &) = delete;
  CorvaneTimer &operator=(const CorvaneTimer &) = delete;

  // Starts a repeating timer of seconds on the main loop; 0 or a host status.
  int32 addTimer(struct tagWIDGET *widget, int32 timer_id, double seconds);
  // The tick: {widget, timer id} to the framework as event 275.
  void callBackProcessFun();
  void deleteTimer();

  struct tagWIDGET *mWidget() const { return mWidget_; }
  int32 mTimerId() const { return mTimerId_; }
  HOST_TIMER *mTimer() const { return mTimer_; }
  void setMWidget(struct tagWIDGET *widget) { mWidget_ = widget; }
  void setMTimerId(int32 id) { mTimerId_ = id; }

 private:
  struct tagWIDGET *mWidget_ = nullptr;
  int32 mTimerId_ = 0;
  HOST_TIMER *mTimer_ = nullptr;
};
