// A recording stand-in for the shell's rows of the catalogue's call table: a scheduler whose
// main-window block and current module the test holds, every switch and every URL handed out
// recorded. Installed for the fixture's life; the real rows come back empty afterwards.
#pragma once

#include <string>
#include <vector>

#include "catalogue/app_main_module.h"
#include "catalogue/catalogue_shell.h"

namespace lumeo_test {

struct ShellSwitch {
  int32 to, from, return_to;
  int32 param;  // the int the activation parameter points at, -1 for none
};

class CatalogueShellDouble {
 public:
  CatalogueShellDouble() {
    current_ = this;
    CATALOGUE_SHELL_CALLS c{};
    c.app_module_get_module_scheduler = [](void **out) {
      if (out == nullptr) return 1624;
      *out = current_;
      return 0;
    };
    c.app_module_scheduler_switch = [](void *, int32 to, int32 from, const void *, void *param, int32, int32 back) {
      current_->switches.push_back({to, from, back, param != nullptr ? *static_cast<int32 *>(param) : -1});
      current_->module = to;
      return 0;
    };
    c.app_module_scheduler_get_current_module = [](void *, int32 *out) {
      *out = current_->module;
      return 0;
    };
    c.app_module_scheduler_get_app_main = [](void *, void **out) {
      *out = current_->app_main;
      return current_->app_main != nullptr ? 0 : -1;
    };
    c.app_module_scheduler_get_app_main_param_data = [](void *, void *dst) {
      *static_cast<APP_MAIN_PARAM_DATA *>(dst) = current_->block;
      return 0;
    };
    c.app_module_scheduler_set_app_main_param_data = [](void *, const void *src) {
      current_->block = *static_cast<const APP_MAIN_PARAM_DATA *>(src);
      return 0;
    };
    c.system_call_open_url_in_browser = [](const char *url) {
      current_->browser_opens.push_back(url);
      return 0;
    };
    c.system_call_open_url_on_app_store = [](const char *url) {
      current_->store_calls.push_back(url != nullptr ? url : "");
      return 0;
    };
    catalogue_set_shell_calls(&c);
  }
  ~CatalogueShellDouble() {
    catalogue_set_shell_calls(nullptr);
    current_ = nullptr;
  }
  CatalogueShellDouble(const CatalogueShellDouble &) = delete;
  CatalogueShellDouble &operator=(const CatalogueShellDouble &) = delete;

  APP_MAIN_PARAM_DATA block{};
  int32 module = 2;
  void *app_main = nullptr;
  std::vector<ShellSwitch> switches;
  std::vector<std::string> browser_opens;
  std::vector<std::string> store_calls;

 private:
  static inline CatalogueShellDouble *current_ = nullptr;
};

}  // namespace lumeo_test
