// Widget timers over the host loop's repeating timers.
#include "ui/event/corvane_timer.h"

#include "platform/sd_errcode.h"
#include "ui/event/event_router.h"

namespace {

void _tick(HOST_TIMER *, void *target, void *) { static_cast<CorvaneTimer *>(target)->callBackProcessFun(); }

}  // namespace

CorvaneTimer::~CorvaneTimer() {
  if (mTimer_ != nullptr) deleteTimer();
}

int32 CorvaneTimer::addTimer(WIDGET *widget, int32 timer_id, double seconds) {
  if (mTimer_ != nullptr) deleteTimer();
  mWidget_ = widget;
  mTimerId_ = timer_id;
  return host_timer_create(seconds, this, _tick, nullptr, &mTimer_);
}

// The handler may destroy the widget and with it this object: nothing here is touched after
// the event is processed.
void CorvaneTimer::callBackProcessFun() {
  OS_TIMER_PAYLOAD payload{mWidget_, mTimerId_};
  process_os_event(&payload, static_cast<int32>(sizeof(payload)), EVENT_TIMER);
}

void CorvaneTimer::deleteTimer() {
  mWidget_ = nullptr;
  mTimerId_ = 0;
  if (mTimer_ != nullptr) host_timer_invalidate(mTimer_);
  mTimer_ = nullptr;
}
