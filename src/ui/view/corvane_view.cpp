// The root view and its part of the event pump.
#include "ui/view/corvane_view.h"

#include <string>

#include "host/core/host_notify.h"
#include "host/core/host_settings.h"
#include "platform/sd_errcode.h"
#include "ui/base/eui_module.h"
#include "ui/window/delegate_internal.h"

namespace {

// The observer is the CorvaneView registered in initWithFrame; the sender is passed on because it
// decides whether the pump continues.
void _on_pump(void *observer, const HOST_NOTE *note) {
  static_cast<CorvaneView *>(observer)->getCustomEvent(note->sender);
}

std::string _bundle_file(const char *name) { return std::string(host_bundle_path()) + "/" + name; }

}  // namespace

CorvaneView *CorvaneView::initWithFrame(const HOST_FRAME &frame) {
  HOST_VIEW *view = nullptr;
  if (host_view_create(&frame, &view) != SUCCESS) return nullptr;
  auto *v = new CorvaneView(view);
  host_view_set_opaque(view, FALSE);
  host_view_set_multiple_touch(view, TRUE);
  v->set_background_image("bg.png");
  // Observing starts last, when the view is complete. The result of setting the picture is not
  // checked, so a missing file does not stop the creation.
  host_nc_add_observer(v, _on_pump, CORVANE_NOTIFICATION, nullptr);
  return v;
}

CorvaneView::~CorvaneView() {
  // Observation ends first, so no pump notification can reach a view that is half gone.
  host_nc_remove_observer(this, nullptr, nullptr);
  iWidget_ = nullptr;
  host_view_destroy(view_);
}

void CorvaneView::getCustomEvent(void *sender) {
  // A notification without sender ends the pump.
  if (sender == nullptr) return;
  // Each delivery handles events once and then queues the next one with this view as its sender.
  // Going through the queue instead of looping lets the run loop serve other work in between.
  corvane_delegate_process_event();
  // The module is checked after the events are processed, since one of them may have ended it;
  // without a module or its data nothing is queued and the pump stops.
  if (_module == nullptr || get_module_custom_data(_module) == nullptr) return;
  host_nq_enqueue(CORVANE_NOTIFICATION, this,
                  corvane_delegate_notify_mode(get_module_custom_data(_module)) != 0 ? HOST_POST_ASAP
                                                                                      : HOST_POST_WHEN_IDLE);
}

int32 CorvaneView::set_background_image(const char *image_name) {
  if (image_name == nullptr) return SUCCESS;
  return host_view_set_background_pattern(view_, _bundle_file(image_name).c_str());
}

int32 CorvaneView::set_background_color(uint32 argb) { return host_view_set_background_color(view_, argb); }
