// A recording delegate on the real host loop (virtual time) with the framework up.
#pragma once

#include <string>
#include <vector>

#include "host/core/host_loop.h"
#include "host/core/host_settings.h"
#include "platform/device/device_facts.h"
#include "support/phone_facts.h"
#include "support/host_loop_fixture.h"
#include "support/temp_dir.h"
#include "ui/window/corvane_delegate.h"
#include "ui/base/eui_module.h"
#include "ui/eui.h"
#include "ui/event/eui_thread.h"
#include "ui/view/widget_view.h"

namespace lumeo_test {

class RecordingDelegate : public CorvaneDelegate {
 public:
  // The log may live outside the delegate, to be read after dealloc.
  explicit RecordingDelegate(std::vector<std::string> *external = nullptr) : log(external ? *external : own) {}
  std::vector<std::string> own;
  std::vector<std::string> &log;
  int32 prep_result = 0;
  int32 init_result = 0;
  EUI *eui = nullptr;
  std::vector<std::pair<int32, int32>> net;
  std::vector<float> volumes;

  int32 preparationInit() override {
    log.push_back("preparationInit");
    eui_thread_init();
    init_top_level_win_queue();
    eui = init_eui(this, 1);
    return prep_result;
  }
  int32 initApplication() override {
    log.push_back("initApplication");
    return init_result;
  }
  int32 unInitApplication() override {
    log.push_back("unInitApplication");
    if (eui != nullptr) uninit_eui(eui);
    eui = nullptr;
    uninit_top_level_win_queue();
    eui_thread_uninit();
    return 0;
  }
  int32 resumeApplication() override {
    log.push_back("resume");
    return 0;
  }
  int32 exitApplication() override {
    log.push_back("exit");
    return 0;
  }
  int32 volumeHasChanged(float v) override {
    volumes.push_back(v);
    return 0;
  }
  void notifyNetworkStatusOrTypeHasBeenChanged(int32 s, int32 p) override { net.push_back({s, p}); }
};

// The loop (virtual time unless asked otherwise) and a 320x480 screen with the status bar hidden.
class DelegateScope {
 public:
  explicit DelegateScope(bool virtual_time = true) : loop(virtual_time) {
    sd_get_host_facts(&saved_);
    set_phone_facts();
  }
  ~DelegateScope() {
    sd_set_host_facts(&saved_);
    host_set_system_version(nullptr, TRUE);
  }
  HostLoopScope loop;

 private:
  SD_HOST_FACTS saved_{};
};

}  // namespace lumeo_test
