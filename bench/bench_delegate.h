// The framework up on the host loop for a benchmark, as the application's delegate brings it up.
#pragma once

#include "ui/window/corvane_delegate.h"
#include "ui/eui.h"
#include "ui/event/eui_thread.h"
#include "ui/view/widget_view.h"

namespace bench_ui {

class BenchDelegate : public CorvaneDelegate {
 public:
  int32 preparationInit() override {
    eui_thread_init();
    init_top_level_win_queue();
    eui_ = init_eui(this, 1);
    return 0;
  }

 private:
  EUI *eui_ = nullptr;
};

}  // namespace bench_ui
