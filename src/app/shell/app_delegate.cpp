// The application delegate's hooks.
#include "app/shell/app_delegate.h"

#include <bit>
#include <cstring>

#include "app/base/app_trace.h"
#include "app/screens/orvel_utility.h"
#include "app/screens/root_view_controller.h"
#include "app/screens/url_table_view_controller.h"
#include "host/core/host_app.h"
#include "host/core/host_screen.h"
#include "platform/net/media_source.h"
#include "platform/sd_errcode.h"
#include "taskman/ecm_interface.h"
#include "upload/wifi_manager.h"

namespace {

// Passes the framework's launch, life-cycle and open-URL hooks on to the application core, the
// system-event hub and the players. The instance made in preparationInit is used by
// initApplication and given up in unInitApplication, so these must run in that order. Event hooks
// look up the hub on each call and drop the event when there is none. A start request and a URL
// opened later meet in playRequest, which picks the URL screen or the file player.
enum : uint32 { NET_TYPE_CELLULAR = 0x40000, NET_TYPE_WIFI = 0x80000 };

SYSTEM_EVENT *_hub(void) {
  SYSTEM_EVENT *hub = nullptr;
  return app_module_get_system_event(&hub) == SUCCESS ? hub : nullptr;
}

// The URL play screen's own road, as if the address had been typed there, with its record.
BOOL _play_as_typed(const char *url, const MEDIA_SOURCE &source) {
  // Without a root controller or its URL screen nothing is played, and the caller gets FALSE.
  RootViewController *root = root_view_controller();
  if (root == nullptr || root->urlTableViewController() == nullptr) return FALSE;
  root->urlTableViewController()->playByURL(url, &source);
  return TRUE;
}

}  // namespace

uint32 app_net_type_of_status(int32 status) {
  if (status == 2) return NET_TYPE_CELLULAR;
  if (status == 1) return NET_TYPE_WIFI;
  return 0;
}

int32 iDulMarHDAppDelegate::preparationInit() {
  app_trace("preparationInit");
  SD_CHECK(app_create(&instance_));
  return app_pre_init(instance_, this);
}

int32 iDulMarHDAppDelegate::initApplication() {
  app_trace("initApplication");
  host_set_idle_timer_disabled(TRUE);
  return app_init(instance_);
}

int32 iDulMarHDAppDelegate::unInitApplication() {
  app_trace("unInitApplication");
  SD_CHECK(app_uninit(instance_));
  const int32 ret = app_destroy(instance_);
  // Cleared whatever app_destroy returns, so instance() does not hand out a destroyed object.
  instance_ = nullptr;
  return ret;
}

void iDulMarHDAppDelegate::applicationWillEnterForeground() {
  wifi_reset_server();
  CorvaneDelegate::applicationWillEnterForeground();
}

int32 iDulMarHDAppDelegate::pausedApplication() {
  if (SYSTEM_EVENT *hub = _hub(); hub != nullptr) system_event_new_arrival_lock_screen(hub);
  return SUCCESS;
}

int32 iDulMarHDAppDelegate::resumeApplication() {
  if (SYSTEM_EVENT *hub = _hub(); hub != nullptr) system_event_new_arrival_unlock_screen(hub);
  return SUCCESS;
}

int32 iDulMarHDAppDelegate::exitApplication() {
  app_trace("exitApplication");
  if (SYSTEM_EVENT *hub = _hub(); hub != nullptr) system_event_new_arrival_home_button(hub);
  return SUCCESS;
}

int32 iDulMarHDAppDelegate::volumeHasChanged(float volume) {
  SYSTEM_EVENT *hub = _hub();
  // Written as a negated comparison so that NaN is dropped along with negative volumes.
  if (hub == nullptr || !(volume >= 0)) return SUCCESS;
  // The event carries an integer, so the float's bits are passed, not its rounded value: 0.5
  // travels as 0x3F000000. A receiver must turn the bits back into a float.
  system_event_new_arrival_volume(hub, static_cast<int32>(std::bit_cast<uint32_t>(volume)));
  return SUCCESS;
}

void iDulMarHDAppDelegate::notifyNetworkStatusOrTypeHasBeenChanged(int32 status, int32 prev_status) {
  SYSTEM_EVENT *hub = _hub();
  if (hub == nullptr) return;
  // Set before the event goes out, so hub listeners already find the new type. Note the swapped
  // order below: the previous status goes first.
  ecm_set_net_type(app_net_type_of_status(status));
  system_event_new_arrival_network(hub, prev_status, status);
}

BOOL iDulMarHDAppDelegate::shouldOrientation(int32 orientation) { return app_should_orientation(orientation); }

BOOL iDulMarHDAppDelegate::didFinishLaunchingWithOptions(const char **failed_step) {
  if (!CorvaneDelegate::didFinishLaunchingWithOptions(failed_step)) return FALSE;
  // A SIGTERM that came during the launch ends the run at the loop's first pass: the player's
  // start would only be undone again.
  if (hasLaunchRequest_ && !host_app_signal_waits()) {
    // Cleared before playing, so the start request is played at most once.
    hasLaunchRequest_ = false;
    playRequest(launchRequest_);
  }
  return TRUE;
}

BOOL iDulMarHDAppDelegate::applicationOpenURL(const char *url, const char *, void *) {
  APP_PLAY_REQUEST request;
  // A URL that yields no request is answered TRUE with nothing played; FALSE comes only from
  // playRequest.
  if (app_play_request_of_url(url, &request) != SUCCESS) return TRUE;
  return playRequest(request);
}

BOOL iDulMarHDAppDelegate::playRequest(const APP_PLAY_REQUEST &request) {
  if (media_source_is_network(&request.source)) return _play_as_typed(request.text.c_str(), request.source);
  OrvelUtility::playFile(request.text.c_str(), request.title.c_str(), &request.source);
  return TRUE;
}

void iDulMarHDAppDelegate::dealloc() {
  // The root controller goes and its pointer is cleared before the base release, which runs
  // unInitApplication and destroys the instance.
  root_view_controller_destroy(rootViewController_);
  setRootViewController(nullptr);
  CorvaneDelegate::dealloc();
}
