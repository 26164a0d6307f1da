// The application's delegate: start-up and shut-down behind the framework's launch and release,
// the life-cycle events to the system-event hub, and the orientation rule.
#pragma once

#include "app/screens/orvel_utility.h"
#include "app/shell/app_main.h"
#include "app/shell/app_source.h"
#include "ui/window/corvane_delegate.h"

class iDulMarHDAppDelegate : public CorvaneDelegate, public RootViewHolder {
 public:
  iDulMarHDAppDelegate() = default;
  // The request the process was started with, played once the launch is done.
  explicit iDulMarHDAppDelegate(const APP_PLAY_REQUEST &launch) : launchRequest_(launch), hasLaunchRequest_(true) {}

  // The framework's launch, then the start request, if any.
  BOOL didFinishLaunchingWithOptions(const char **failed_step) override;
  int32 preparationInit() override;
  int32 initApplication() override;
  int32 unInitApplication() override;
  // Restarts the upload server when it runs, then the base class.
  void applicationWillEnterForeground() override;
  int32 pausedApplication() override;
  int32 resumeApplication() override;
  int32 exitApplication() override;
  int32 volumeHasChanged(float volume) override;
  void notifyNetworkStatusOrTypeHasBeenChanged(int32 status, int32 prev_status) override;
  BOOL shouldOrientation(int32 orientation) override;
  // Plays what the system hands over: the URL's file at once, a network URL on the URL play
  // screen's road.
  BOOL applicationOpenURL(const char *url, const char *sourceApplication, void *annotation) override;
  // A network request goes the URL play screen's road; a file plays at once under its title. The
  // record is the one made where the request entered.
  BOOL playRequest(const APP_PLAY_REQUEST &request);

  // The native root controller that show_root_view makes (retained).
  void *rootViewController() const override { return rootViewController_; }
  void setRootViewController(void *controller) override { rootViewController_ = controller; }
  // Clears rootViewController, then the base class's release (which calls unInitApplication).
  void dealloc() override;

  APP_INSTANCE *instance() const { return instance_; }

 private:
  APP_INSTANCE *instance_ = nullptr;
  void *rootViewController_ = nullptr;
  APP_PLAY_REQUEST launchRequest_;
  bool hasLaunchRequest_ = false;
};

// The network word the task manager gets for a NET_STATUS: cellular 0x40000, WiFi 0x80000, else 0.
uint32 app_net_type_of_status(int32 status);
