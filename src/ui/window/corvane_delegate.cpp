// Application delegate base: launch sequence, event pump, timers, network debounce, volume and
// life cycle, over the host core.
#include "ui/window/corvane_delegate.h"

#include <atomic>

#include "host/core/host_app.h"
#include "host/core/host_audio.h"
#include "host/core/host_loop.h"
#include "host/core/host_notify.h"
#include "host/core/host_screen.h"
#include "host/ui/window/host_backend.h"
#include "platform/sd_errcode.h"
#include "ui/base/eui_module.h"
#include "ui/corvane_network.h"
#include "ui/event/corvane_timer.h"
#include "ui/view/corvane_view.h"
#include "ui/event/event_router.h"
#include "ui/window/delegate_internal.h"
#include "ui/window/view_controller.h"

// Set by the OS adapter's first post, the one that armed the pump; posts come from any thread.
std::atomic<int32> event_flag{0};

namespace {

// Set by the first delegate constructed, replaced by the one that launches, and cleared when that
// one is torn down.
CorvaneDelegate *g_app_delegate = nullptr;
// Zero status reports since the last non-zero one or the last loss announced, counted over both
// reachability objects together.
int32 g_zero_reports = 0;
// Lets applicationDidBecomeActive tell the activation that belongs to the launch from a later
// return.
int32 g_first_activation = 0;

void _on_network(void *observer, const HOST_NOTE *note) {
  static_cast<CorvaneDelegate *>(observer)->corvaneNetworkChanged(note->sender);
}

}  // namespace

CorvaneDelegate *corvane_app_delegate(void) { return g_app_delegate; }

void corvane_delegate_process_event(void) {
  if (g_app_delegate != nullptr) g_app_delegate->processEvent();
}

char corvane_delegate_notify_mode(void *delegate) {
  return static_cast<CorvaneDelegate *>(delegate)->getNotifyTransportMode();
}

BOOL corvane_delegate_should_orientation(int32 orientation) {
  return g_app_delegate != nullptr ? g_app_delegate->shouldOrientation(orientation) : TRUE;
}

CorvaneDelegate::CorvaneDelegate() {
  // Makes the list valid before launch, so timer lookups and a teardown without a launch can walk
  // it.
  list_init(&timerQueue_);
  if (g_app_delegate == nullptr) g_app_delegate = this;
}

// Frees the object itself, so the delegate must come from new and must not be touched after this
// call. The destructor's own teardown then stops at deallocated_.
void CorvaneDelegate::dealloc() {
  _teardown(true);
  delete this;
}

// Passes false because a virtual call made from a base destructor no longer reaches the derived
// class.
CorvaneDelegate::~CorvaneDelegate() { _teardown(false); }

void CorvaneDelegate::_teardown(bool call_hook) {
  if (deallocated_) return;
  deallocated_ = true;
  // Removed before the reachability objects are deleted, so no network note can arrive with a
  // deleted sender.
  host_nc_remove_observer(this, nullptr, nullptr);
  curNetStatus_ = 0;
  prevNetStatus_ = 0;
  clearTimerQueue();
  unInitEventQueue();
  // The application hook runs with timers and event queue already gone, but while the window,
  // controller and view still exist.
  if (call_hook) unInitApplication();
  g_first_activation = 0;
  host_audio_session_remove_listener(myAudioSessionPropertyListener, nullptr);
  delete gprs3GReach_;
  delete wifiReach_;
  gprs3GReach_ = nullptr;
  wifiReach_ = nullptr;
  // The root view belongs to the controller.
  context_ = nullptr;
  // The controller goes before the window that hosts its view.
  delete controller_;
  controller_ = nullptr;
  if (window_ != nullptr) host_view_destroy(window_);
  window_ = nullptr;
  if (g_app_delegate == this) g_app_delegate = nullptr;
  // One delegate per launch: a later launch in this process arms its own pump.
  event_flag = 0;
}

BOOL CorvaneDelegate::didFinishLaunchingWithOptions(const char **failed_step) {
  notifyTransportMode_ = 0;
  g_app_delegate = this;
  // Fails before queues, window or controller are made, so there is nothing to undo.
  if (preparationInit() != 0) {
    if (failed_step != nullptr) *failed_step = "preparationInit";
    return FALSE;
  }
  initTimerQueue();
  // The queue has to exist before the first event is posted below, since pushEvent drops events
  // while there is none.
  initEventQueue();
  HOST_FRAME frame{0, 0, 320, 480};
  host_view_create(&frame, &window_);
  host_view_make_key_and_visible(window_);
  controller_ = new ViewController();
  context_ = controller_->view();
  if (context_ != nullptr) host_view_add_subview(window_, context_->hostView());
  post_event(create_event(nullptr, 1281, nullptr, nullptr));
  const int32 result = initApplication();
  host_set_status_bar_hidden(FALSE);
  if (result != 0) {
    // Undoes only the timers and the queue; the window and controller stay until teardown.
    clearTimerQueue();
    unInitEventQueue();
    if (failed_step != nullptr) *failed_step = "initApplication";
    return FALSE;
  }
  // Cleared before the first reports below, so a connection found at launch counts as a change
  // from 0.
  prevNetStatus_ = 0;
  curNetStatus_ = 0;
  host_nc_add_observer(this, _on_network, kNetworkReachabilityChangedNotification, nullptr);
  wifiReach_ = CorvaneNetwork::corvaneNetworkForLocalWiFi();
  if (wifiReach_ != nullptr) {
    wifiReach_->startNotifier();
    // Reads the status at once instead of waiting for a change. If neither object has a
    // connection, this first zero is only counted and the second object's zero announces it.
    updateWithCorvaneNetwork(wifiReach_);
  }
  gprs3GReach_ = CorvaneNetwork::corvaneNetworkForInternetConnection();
  if (gprs3GReach_ != nullptr) {
    gprs3GReach_->startNotifier();
    updateWithCorvaneNetwork(gprs3GReach_);
  }
  if (host_system_major_version() <= 3) host_set_idle_timer_disabled(TRUE);
  return TRUE;
}

void CorvaneDelegate::applicationDidEnterBackground() { backgroundApplication(); }
void CorvaneDelegate::applicationWillEnterForeground() { foregroundApplication(); }
void CorvaneDelegate::applicationWillResignActive() { pausedApplication(); }

void CorvaneDelegate::applicationDidBecomeActive() {
  if (host_system_major_version() <= 3) host_set_idle_timer_disabled(TRUE);
  // The first activation only sets the flag; resumeApplication runs from the second one on.
  // Teardown clears the flag for the next launch.
  if (g_first_activation == 1) resumeApplication();
  g_first_activation = 1;
}

void CorvaneDelegate::applicationWillTerminate() {
  host_audio_session_set_active(FALSE);
  exitApplication();
  curNetStatus_ = 0;
  prevNetStatus_ = 0;
}

// Can be called from any thread. The lock covers both the test and the push, so unInitEventQueue
// cannot take the queue away between them. The result is 0 even when the event was dropped.
int32 CorvaneDelegate::pushEvent(EVENT *event) {
  if (event == nullptr) return 0;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (eventQueue_ == nullptr) {
      // No queue will ever take it: a waiting sender gets it back, any other is dropped.
      release_event(event);
      return 0;
    }
    push_event(eventQueue_, event);
  }
  // Wakes the loop after the lock is released, so the woken side does not have to wait for it.
  host_loop_wakeup();
  return 0;
}

// Handles one event per pass and does not block on an empty queue, so other loop work can come in
// between events.
void CorvaneDelegate::processEvent() {
  if (eventQueue_ == nullptr) return;
  EVENT *event = nullptr;
  if (!try_pop_event(eventQueue_, &event) || event == nullptr) return;
  process_ready_event(event);
  // More may be queued: make sure another pass comes without waiting for other input.
  host_loop_wakeup();
}

int32 CorvaneDelegate::setNotifyTransportMode(char mode) {
  notifyTransportMode_ = mode;
  return 0;
}

int32 CorvaneDelegate::addTimer(WIDGET *widget, int32 timer_id, int32 timeout_ms) {
  if (!timerQueueReady_) return 0;
  // Keeps one timer per widget and id: adding the same pair again replaces the old timer and
  // starts its time anew.
  removeTimer(widget, timer_id);
  auto *timer = new CorvaneTimer();
  // Milliseconds become seconds in floating point, so 250 gives 0.25 rather than 0. The timer is
  // listed only if it started; if either step fails it is deleted, and the caller still gets 0.
  if (timer->addTimer(widget, timer_id, timeout_ms / 1000.0) != SUCCESS || list_push(&timerQueue_, timer) != SUCCESS) {
    delete timer;
  }
  return 0;
}

int32 CorvaneDelegate::removeTimer(WIDGET *widget, int32 timer_id) {
  for (LIST_NODE *n = LIST_BEGIN(timerQueue_); n != LIST_END(timerQueue_); n = LIST_NEXT(n)) {
    auto *t = static_cast<CorvaneTimer *>(LIST_VALUE(n));
    if (t == nullptr || t->mWidget() != widget || t->mTimerId() != timer_id) continue;
    list_erase(&timerQueue_, n);
    delete t;
    // The node is erased, so the walk must not go on from it. One match is enough, as addTimer
    // keeps the pair unique.
    break;
  }
  return 0;
}

bool CorvaneDelegate::hasTimer(WIDGET *widget, int32 timer_id) const {
  for (LIST_NODE *n = LIST_BEGIN(timerQueue_); n != LIST_END(timerQueue_); n = LIST_NEXT(n)) {
    auto *t = static_cast<CorvaneTimer *>(LIST_VALUE(n));
    if (t != nullptr && t->mWidget() == widget && t->mTimerId() == timer_id) return true;
  }
  return false;
}

int32 CorvaneDelegate::removeWidgetTimer(WIDGET *widget) {
  for (LIST_NODE *n = LIST_BEGIN(timerQueue_); n != LIST_END(timerQueue_);) {
    // Read before the erase, because a widget may have several timers and the walk has to go on
    // past a removed node.
    LIST_NODE *next = LIST_NEXT(n);
    auto *t = static_cast<CorvaneTimer *>(LIST_VALUE(n));
    if (t != nullptr && t->mWidget() == widget) {
      list_erase(&timerQueue_, n);
      delete t;
    }
    n = next;
  }
  return 0;
}

void CorvaneDelegate::initTimerQueue() {
  list_init(&timerQueue_);
  // Until this is set, addTimer does nothing.
  timerQueueReady_ = true;
}

void CorvaneDelegate::clearTimerQueue() {
  void *data = nullptr;
  // Testing the pop as well ends the loop if it fails while the size is not 0.
  while (list_size(&timerQueue_) != 0 && list_pop(&timerQueue_, &data) == SUCCESS) {
    delete static_cast<CorvaneTimer *>(data);
  }
}

void CorvaneDelegate::initEventQueue() {
  EVENT_QUEUE *q = create_event_queue();
  if (q != nullptr && init_event_queue(q) != 0) {
    destroy_event_queue(q);
    q = nullptr;
  }
  // The queue is fully set up before it becomes visible to pushEvent. If setup failed, NULL is
  // stored and events are dropped.
  std::lock_guard<std::mutex> lock(queueMutex_);
  eventQueue_ = q;
}

void CorvaneDelegate::unInitEventQueue() {
  EVENT_QUEUE *q = nullptr;
  {
    // Taken away first: a push from another thread now finds no queue and drops its event.
    std::lock_guard<std::mutex> lock(queueMutex_);
    q = eventQueue_;
    eventQueue_ = nullptr;
  }
  // A second call finds NULL and stops here, as happens when teardown follows a failed launch.
  if (q == nullptr) return;
  uninit_event_queue(q);
  destroy_event_queue(q);
}

// Passes a new connection on at once but a loss only on the second zero in a row. From status 2,
// the first zero changes nothing and the second notifies with 0 and 2; a non-zero report in
// between starts the count again.
void CorvaneDelegate::updateWithCorvaneNetwork(CorvaneNetwork *network) {
  if (network == nullptr) return;
  const int32 s = network->currentCorvaneNetworkStatus();
  if (s != 0) {
    g_zero_reports = 0;
    // Both objects can report the same status; only a change reaches the application.
    if (s == curNetStatus_) return;
    prevNetStatus_ = curNetStatus_;
    curNetStatus_ = s;
    notifyNetworkStatusOrTypeHasBeenChanged(curNetStatus_, prevNetStatus_);
    return;
  }
  if (g_zero_reports++ < 1) return;
  prevNetStatus_ = curNetStatus_;
  curNetStatus_ = 0;
  notifyNetworkStatusOrTypeHasBeenChanged(0, prevNetStatus_);
  g_zero_reports = 0;
}

void CorvaneDelegate::corvaneNetworkChanged(void *object) {
  // The sender is always one of our reachability objects.
  if (object != wifiReach_ && object != gprs3GReach_) return;
  updateWithCorvaneNetwork(static_cast<CorvaneNetwork *>(object));
}

int32 updateCurrentSystemVolume(void) {
  const float volume = host_audio_session_volume();
  // The delegate comes from the module's custom data, not from g_app_delegate, so volume changes
  // reach it only once it is stored there.
  void *delegate = _module != nullptr ? get_module_custom_data(_module) : nullptr;
  if (delegate != nullptr) static_cast<CorvaneDelegate *>(delegate)->volumeHasChanged(volume);
  return 0;
}

void myAudioSessionPropertyListener(float volume, void *) {
  void *delegate = _module != nullptr ? get_module_custom_data(_module) : nullptr;
  if (delegate != nullptr) static_cast<CorvaneDelegate *>(delegate)->volumeHasChanged(volume);
}

int32 initSystemVolume(void) {
  host_audio_session_set_active(TRUE);
  // Removing first keeps a repeated call from registering the listener twice.
  host_audio_session_remove_listener(myAudioSessionPropertyListener, nullptr);
  host_audio_session_add_listener(myAudioSessionPropertyListener, nullptr);
  return updateCurrentSystemVolume();
}

namespace {

CorvaneDelegate *D(void *d) { return static_cast<CorvaneDelegate *>(d); }

}  // namespace

// Fills a table of plain function pointers, which is why the lambdas capture nothing and get the
// delegate as an argument. *out is left untouched on bad arguments.
int32 corvane_app_table(CorvaneDelegate *delegate, HOST_APP_DELEGATE *out) {
  if (delegate == nullptr || out == nullptr) return INVALID_ARGUMENT;
  HOST_APP_DELEGATE app{};
  app.delegate = delegate;
  app.did_finish_launching = [](void *d, const char **step) { return D(d)->didFinishLaunchingWithOptions(step); };
  app.did_become_active = [](void *d) { D(d)->applicationDidBecomeActive(); };
  app.will_resign_active = [](void *d) { D(d)->applicationWillResignActive(); };
  app.did_enter_background = [](void *d) { D(d)->applicationDidEnterBackground(); };
  app.will_enter_foreground = [](void *d) { D(d)->applicationWillEnterForeground(); };
  app.will_terminate = [](void *d) { D(d)->applicationWillTerminate(); };
  // Ends in delete, so the host's destroy call takes over ownership of the delegate.
  app.destroy = [](void *d) { D(d)->dealloc(); };
  app.open_url = [](void *d, const char *url) { return D(d)->applicationOpenURL(url, nullptr, nullptr); };
  *out = app;
  return SUCCESS;
}

int32 corvane_application_main(CorvaneDelegate *delegate) {
  if (delegate == nullptr) return 1;
  HOST_APP_DELEGATE app{};
  corvane_app_table(delegate, &app);
  // The display backend hooks into the loop before the launch draws anything; without a usable
  // window the frame stays headless.
  const bool loop_was_up = host_loop_is_up();
  // The loop is shut down at the end only if it was started here; a caller that had it running
  // keeps it.
  if (!loop_was_up && host_loop_init() != SUCCESS) return 1;
  if (host_backend_start(HOST_BACKEND_AUTO) != SUCCESS) host_backend_start(HOST_BACKEND_HEADLESS);
  const int32 ret = host_app_main(&app);
  // Stopped before the loop it is hooked into.
  host_backend_stop();
  if (!loop_was_up) host_loop_uninit();
  return ret;
}
