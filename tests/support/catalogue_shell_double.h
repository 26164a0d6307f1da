// A recording stand-in for the shell's rows of the catalogue's call table: a scheduler whose
// main-window block and current module the test holds, every switch and every URL handed out
// recorded. Installed for the fixture's life; the real rows come back empty afterwards.
#pragma once

#include <string>
#include <vector>

#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/catalogue_shell.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"

namespace lumeo_test {

// The loading page's values of the remote configuration, with its defaults.
struct LoadingSettingDouble {
  // Each getter row reads these fields when called, so a test may change them after the double is
  // built.
  int32 min_timeout = 2;
  int32 max_timeout = 5;
  std::string bg_url;
  std::string gif_url;  // "" stands for none
  int32 gif_visible = 1;
  int32 gif_left = 93;
  int32 gif_top = 429;
};

// A common message window as the catalogue asked for it.
struct ShellMessage {
  std::string title, text;
  std::vector<std::string> labels;
};

// One recorded scheduler switch. It keeps the integer read from the parameter rather than the
// pointer, so it stays readable after the caller's variable is gone.
struct ShellSwitch {
  int32 to, from, return_to;
  int32 param;  // the int the activation parameter points at, -1 for none
};

// The table takes plain function pointers, so the lambdas capture nothing and reach the test's
// state through the static current_. That allows only one live instance at a time.
class CatalogueShellDouble {
 public:
  CatalogueShellDouble() {
    current_ = this;
    // Value-initialised, so a row not assigned below stays null.
    CATALOGUE_SHELL_CALLS c{};
    // The scheduler handle is the double itself, but the rows that receive it ignore it and go
    // through current_.
    c.app_module_get_module_scheduler = [](void **out) {
      if (out == nullptr) return 1624;
      *out = current_;
      return 0;
    };
    // The parameter is read as an int32, so a non-null one must point at that type. Switching to 3
    // from 2 with return 2 and a parameter pointing at 7 records {3, 2, 2, 7} and makes 3 the
    // current module. The from value is recorded as passed, not checked against module.
    c.app_module_scheduler_switch = [](void *, int32 to, int32 from, const void *, void *param, int32, int32 back) {
      current_->switches.push_back({to, from, back, param != nullptr ? *static_cast<int32 *>(param) : -1});
      current_->module = to;
      return 0;
    };
    c.app_module_scheduler_get_current_module = [](void *, int32 *out) {
      *out = current_->module;
      return 0;
    };
    // With no main window set, the caller gets both a null pointer and -1.
    c.app_module_scheduler_get_app_main = [](void *, void **out) {
      *out = current_->app_main;
      return current_->app_main != nullptr ? 0 : -1;
    };
    c.app_module_scheduler_get_local = [](void *, void **out) {
      *out = current_->local;
      return current_->local != nullptr ? 0 : -1;
    };
    // The whole block is copied out, and the setter below replaces it whole, so a caller changing
    // one field must read the block first to keep the others.
    c.app_module_scheduler_get_app_main_param_data = [](void *, void *dst) {
      *static_cast<APP_MAIN_PARAM_DATA *>(dst) = current_->block;
      return 0;
    };
    c.app_module_scheduler_set_app_main_param_data = [](void *, const void *src) {
      current_->block = *static_cast<const APP_MAIN_PARAM_DATA *>(src);
      return 0;
    };
    // The url must not be null, since a std::string is built from it; the store row below records
    // null as an empty string.
    c.system_call_open_url_in_browser = [](const char *url) {
      current_->browser_opens.push_back(url);
      return 0;
    };
    c.system_call_open_url_on_app_store = [](const char *url) {
      current_->store_calls.push_back(url != nullptr ? url : "");
      return 0;
    };
    c.system_call_show_title_bar = [](int32 show) {
      current_->title_bar.push_back(show);
      return 0;
    };
    c.app_module_get_setting = [](void **out) {
      *out = &current_->setting;
      return 0;
    };
    c.get_load_min_timeout = [](void *s) { return static_cast<LoadingSettingDouble *>(s)->min_timeout; };
    c.get_load_max_timeout = [](void *s) { return static_cast<LoadingSettingDouble *>(s)->max_timeout; };
    // Points into the setting's own string, so it is valid only until the test changes bg_url or
    // the double goes. An empty value comes back as "", whereas the gif row gives null.
    c.get_loading_bg_url = [](void *s) -> const char * { return static_cast<LoadingSettingDouble *>(s)->bg_url.c_str(); };
    c.get_loading_gif_url = [](void *s) -> const char * {
      const std::string &url = static_cast<LoadingSettingDouble *>(s)->gif_url;
      return url.empty() ? nullptr : url.c_str();
    };
    c.get_loading_gif_visible = [](void *s) { return static_cast<LoadingSettingDouble *>(s)->gif_visible; };
    c.get_loading_gif_left = [](void *s) { return static_cast<LoadingSettingDouble *>(s)->gif_left; };
    c.get_loading_gif_top = [](void *s) { return static_cast<LoadingSettingDouble *>(s)->gif_top; };
    // Answered at once: the fetch's end event goes to the receiver as the shell's would.
    c.app_setting_update = [](void *receiver) {
      // Recorded before the event is created, so the request shows up even when creation fails and
      // the row returns 1.
      current_->config_receivers.push_back(receiver);
      EVENT *e = create_event(static_cast<WIDGET *>(receiver), 1513, nullptr, nullptr);
      return e != nullptr ? post_event(e) : 1;
    };
    c.app_module_get_system_event = [](void **out) {
      *out = &current_->hub;
      return 0;
    };
    // There is one slot per kind of listener: a second registration replaces the first, while
    // hub_log keeps both entries.
    c.system_event_register_network = [](void *, SYSTEM_EVENT_CALLBACK cb, void *user) {
      current_->hub_log.push_back("+network");
      current_->listener = cb;
      current_->listener_user = user;
      return 0;
    };
    c.system_event_unregister_network = [](void *, SYSTEM_EVENT_CALLBACK cb) {
      current_->hub_log.push_back("-network");
      // The slot is cleared only if it still holds this callback, so a late unregister cannot
      // remove a different listener that has since taken over. The log entry is made either way.
      if (current_->listener == cb) current_->listener = nullptr;
      return 0;
    };
    c.system_call_get_current_network_status = [] { return current_->network; };
    c.system_event_register_lock_screen = [](void *, SYSTEM_EVENT_CALLBACK cb, void *user) {
      current_->hub_log.push_back("+lock");
      current_->lock_listener = cb;
      current_->lock_user = user;
      return 0;
    };
    c.system_event_unregister_lock_screen = [](void *, SYSTEM_EVENT_CALLBACK cb) {
      current_->hub_log.push_back("-lock");
      if (current_->lock_listener == cb) current_->lock_listener = nullptr;
      return 0;
    };
    c.system_event_register_unlock_screen = [](void *, SYSTEM_EVENT_CALLBACK cb, void *user) {
      current_->hub_log.push_back("+unlock");
      current_->unlock_listener = cb;
      current_->unlock_user = user;
      return 0;
    };
    c.system_event_unregister_unlock_screen = [](void *, SYSTEM_EVENT_CALLBACK cb) {
      current_->hub_log.push_back("-unlock");
      if (current_->unlock_listener == cb) current_->unlock_listener = nullptr;
      return 0;
    };
    // The title, text and labels are copied; the callback and its user data are dropped, so these
    // windows cannot be answered from the test.
    c.app_common_show_msg_wnd = [](const char *title, const char *text, int32 buttons, CATALOGUE_CHOICE_CALLBACK,
                                   const char **labels, void *, int32) {
      ShellMessage m{title, text, {}};
      for (int32 i = 0; i < buttons; ++i) m.labels.push_back(labels[i]);
      current_->messages.push_back(m);
      return 0;
    };
    c.app_common_show_network_problem_wnd = [](CATALOGUE_CHOICE_CALLBACK cb, void *user) {
      // Counted before the open check, so refused requests count too. Two requests without an
      // answer give problem_windows 2, with the first caller's callback kept and -1 for the
      // second.
      ++current_->problem_windows;
      if (current_->problem_window_open) return -1;
      current_->problem_callback = cb;
      current_->problem_user = user;
      current_->problem_window_open = true;
      return 0;
    };
    catalogue_set_shell_calls(&c);
  }
  // The cannot-connect window's answer, as a tap on choice i.
  void answer_problem_window(int32 choice) {
    // The state is reset before the callback runs, so the callback may ask for the window again
    // without being refused or having its new registration wiped. With no window pending, nothing
    // is called.
    CATALOGUE_CHOICE_CALLBACK cb = problem_callback;
    problem_callback = nullptr;
    problem_window_open = false;
    if (cb != nullptr) cb(choice, problem_user);
  }
  // The hub telling its listener of a network change.
  void network_change(int32 from, int32 to) {
    // Set before the listener runs, so a listener that queries the current status already sees the
    // new value.
    network = to;
    SYSTEM_EVENT_PARAM p{0, listener_user, from, to};
    if (listener != nullptr) listener(&p);
  }
  // The hub telling its lock or unlock listener.
  void lock_screen(bool locked) {
    SYSTEM_EVENT_CALLBACK cb = locked ? lock_listener : unlock_listener;
    // Lives on the stack, so the listener may use it only during the call.
    SYSTEM_EVENT_PARAM p{0, locked ? lock_user : unlock_user, 0, 0};
    if (cb != nullptr) cb(&p);
  }
  ~CatalogueShellDouble() {
    // Resetting the table comes before clearing current_, because the rows dereference that
    // pointer without a check.
    catalogue_set_shell_calls(nullptr);
    current_ = nullptr;
  }
  CatalogueShellDouble(const CatalogueShellDouble &) = delete;
  CatalogueShellDouble &operator=(const CatalogueShellDouble &) = delete;

  APP_MAIN_PARAM_DATA block{};
  int32 module = 2;
  void *app_main = nullptr;
  void *local = nullptr;  // the local-videos module holder the scheduler gives, none when null
  std::vector<ShellSwitch> switches;
  std::vector<std::string> browser_opens;
  std::vector<std::string> store_calls;
  std::vector<int32> title_bar;
  LoadingSettingDouble setting;
  std::vector<void *> config_receivers;
  // Only its address matters, as the non-null handle for the event hub.
  int hub = 0;
  SYSTEM_EVENT_CALLBACK listener = nullptr;
  void *listener_user = nullptr;
  int32 network = 1;
  // Listener registrations in order: "+network", "-lock", ...
  std::vector<std::string> hub_log;
  SYSTEM_EVENT_CALLBACK lock_listener = nullptr, unlock_listener = nullptr;
  void *lock_user = nullptr, *unlock_user = nullptr;
  std::vector<ShellMessage> messages;
  int problem_windows = 0;
  bool problem_window_open = false;
  CATALOGUE_CHOICE_CALLBACK problem_callback = nullptr;
  void *problem_user = nullptr;

 private:
  // Being inline, it is defined in the header and shared by all translation units that include it.
  static inline CatalogueShellDouble *current_ = nullptr;
};

}  // namespace lumeo_test
