// An application delegate that brings the framework up at display scale 2 and takes it down
// again, for programs that launch the framework themselves (X window runs, benchmarks).
#pragma once

#include "support/phone_facts.h"
#include "ui/window/corvane_delegate.h"
#include "ui/eui.h"
#include "ui/event/eui_thread.h"
#include "ui/view/widget_view.h"

namespace lumeo_test {

class FrameworkDelegate : public CorvaneDelegate {
 public:
  int32 preparationInit() override {
    eui_thread_init();
    init_top_level_win_queue();
    eui_ = init_eui(this, 1);
    set_eui_display_scale(eui_, 2, 2);
    return eui_ != nullptr ? 0 : 1;
  }
  int32 unInitApplication() override {
    tearDown();
    uninit_eui(eui_);
    uninit_top_level_win_queue();
    eui_thread_uninit();
    return 0;
  }

 protected:
  // The subclass's widgets go here, before the framework.
  virtual void tearDown() {}
  EUI *eui_ = nullptr;
};

}  // namespace lumeo_test
