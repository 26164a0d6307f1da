// The framework's application delegate base class: launch, the event pump over the host's
// notification queue, the widget timers, network debounce, volume and the life-cycle hooks.
// Subclasses fill the hooks; everything runs on the main thread except pushEvent.
#pragma once

#include <mutex>

#include "host/core/host_app.h"
#include "host/ui/views/host_view.h"
#include "platform/mem/sd_list.h"
#include "platform/sd_types.h"
#include "ui/event/event_queue.h"

struct tagWIDGET;
class CorvaneView;
class CorvaneNetwork;
class ViewController;

class CorvaneDelegate {
 public:
  CorvaneDelegate();
  // Observers, statuses, timers, queue, unInitApplication, the first-activation flag, then the
  // objects; and the object goes. Hooks still reach the subclass here, unlike in a destructor.
  virtual void dealloc();
  virtual ~CorvaneDelegate();
  CorvaneDelegate(const CorvaneDelegate &) = delete;
  CorvaneDelegate &operator=(const CorvaneDelegate &) = delete;

  // Hooks.
  virtual int32 preparationInit() { return 0; }
  virtual int32 initApplication() { return 0; }
  virtual int32 unInitApplication() { return 0; }
  virtual int32 backgroundApplication() { return 0; }
  virtual int32 foregroundApplication() { return 0; }
  virtual int32 pausedApplication() { return 0; }
  virtual int32 resumeApplication() { return 0; }
  virtual int32 exitApplication() { return 0; }
  virtual int32 volumeHasChanged(float) { return 0; }
  virtual BOOL shouldOrientation(int32) { return TRUE; }
  virtual void notifyNetworkStatusOrTypeHasBeenChanged(int32, int32) {}
  // Push messages never arrive on the host; a subclass may still answer them.
  virtual void regesterPushNotificationSuccess(const char *) {}
  virtual void regesterPushNotificationFailed(int32) {}
  virtual void didReceiveRemoteNotification(const char *) {}
  // A file handed over by another application (a file URL); unanswered, the phone says NO.
  virtual BOOL applicationOpenURL(const char * /*url*/, const char * /*sourceApplication*/, void * /*annotation*/) {
    return FALSE;
  }

  // Platform messages. The launch answers NO when preparationInit or initApplication fails,
  // with *failed_step naming it.
  virtual BOOL didFinishLaunchingWithOptions(const char **failed_step);
  void applicationDidEnterBackground();
  virtual void applicationWillEnterForeground();
  void applicationWillResignActive();
  void applicationDidBecomeActive();
  void applicationWillTerminate();

  // Any thread. The queue takes the event; without a queue the event is destroyed. Answers 0.
  int32 pushEvent(EVENT *event);
  void processEvent();
  int32 setNotifyTransportMode(char mode);
  char getNotifyTransportMode() const { return notifyTransportMode_; }
  int32 getCurNetStatus() const { return curNetStatus_; }
  void setCurNetStatus(int32 s) { curNetStatus_ = s; }
  int32 getPrevNetStatus() const { return prevNetStatus_; }
  void setPrevNetStatus(int32 s) { prevNetStatus_ = s; }

  int32 addTimer(struct tagWIDGET *widget, int32 timer_id, int32 timeout_ms);
  int32 removeTimer(struct tagWIDGET *widget, int32 timer_id);
  int32 removeWidgetTimer(struct tagWIDGET *widget);
  void initTimerQueue();
  void clearTimerQueue();
  int32 timerCount() const { return static_cast<int32>(list_size(&timerQueue_)); }
  bool hasTimer(struct tagWIDGET *widget, int32 timer_id) const;
  void initEventQueue();
  void unInitEventQueue();
  EVENT_QUEUE *eventQueue() const { return eventQueue_; }

  void updateWithCorvaneNetwork(CorvaneNetwork *network);
  void corvaneNetworkChanged(void *object);

  HOST_VIEW *window() const { return window_; }
  CorvaneView *context() const { return context_; }
  ViewController *controller() const { return controller_; }
  CorvaneNetwork *wifiReach() const { return wifiReach_; }
  CorvaneNetwork *gprs3GReach() const { return gprs3GReach_; }

 private:
  HOST_VIEW *window_ = nullptr;
  CorvaneView *context_ = nullptr;
  ViewController *controller_ = nullptr;
  LIST timerQueue_{};
  EVENT_QUEUE *eventQueue_ = nullptr;
  std::mutex queueMutex_;  // guards eventQueue_ against pushes from other threads
  CorvaneNetwork *gprs3GReach_ = nullptr;
  CorvaneNetwork *wifiReach_ = nullptr;
  int32 curNetStatus_ = 0;
  int32 prevNetStatus_ = 0;
  char notifyTransportMode_ = 0;
  bool timerQueueReady_ = false;
  bool deallocated_ = false;
  void _teardown(bool call_hook);
};

// The application's delegate (the one being launched or running), or NULL.
CorvaneDelegate *corvane_app_delegate(void);

// Volume: the host audio session's volume to volumeHasChanged at start and on each change.
int32 initSystemVolume(void);
int32 updateCurrentSystemVolume(void);
void myAudioSessionPropertyListener(float volume, void *arg);

// The host's message table of this delegate (did-finish-launching to open-URL).
int32 corvane_app_table(CorvaneDelegate *delegate, HOST_APP_DELEGATE *out);

// The process: host launch, loop and termination with this delegate; the delegate is deleted.
// Gives the exit status.
int32 corvane_application_main(CorvaneDelegate *delegate);
