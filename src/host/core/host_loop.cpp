// The host's main run loop: timers, cross-thread items, notification posting points, fd sources
// and one wait. Everything but the wake and the cross-thread post belongs to the main thread.
#include "host/core/host_loop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "host/core/host_loop_internal.h"
#include "platform/sd_errcode.h"
#include "platform/loop/sd_time.h"

// Drives the main thread in passes. Each pass fires due timers, runs the input hook, posted
// closures and ASAP notifications, serves urgent descriptors, draws through the display hook,
// flushes idle notifications when about to wait, and ends in one epoll wait. Other threads come in
// through host_post_closure and host_loop_wakeup, which share a locked list, an atomic flag and an
// eventfd with the loop. host_loop_run blocks in that wait, while host_run_until_idle and
// host_advance never do, the latter stepping a virtual clock. host_loop_init must come first, and
// its caller becomes the main thread.
struct tagHOST_TIMER {
  void *target;
  HOST_TIMER_ACTION action;
  void *user;
  double period_s;
  int64_t period_us;
  int64_t next_us;
  int32 valid;
  int32 refs;  // the loop's registration plus each tick in progress
};

namespace {

// Shorter periods are raised to this, which also keeps the division in _fire_due_timers away from
// zero.
constexpr int64_t kMinPeriodUs = 100;
// Ends host_run_until_idle when work keeps producing more work.
constexpr int32 kMaxIdlePasses = 1000000;

struct FdSource {
  int32 fd;
  HOST_FD_CALLBACK callback;
  void *arg;
  uint32 events;
  bool urgent;
};

struct Closure {
  HOST_CLOSURE fn;
  void *arg;
};

struct HostLoop {
  std::atomic<int32> up{0};
  std::thread::id main_thread;
  int32 epoll_fd = -1;
  int32 wake_fd = -1;
  // 1 from the first wake until the next wait returns; further wakes in between need no write.
  std::atomic<int32> wake_pending{0};
  int32 stop = 0;
  std::vector<HOST_TIMER *> timers;
  std::vector<FdSource *> fds;
  // Guards items only; running is touched by the main thread alone.
  std::mutex items_mutex;
  std::vector<Closure> items;
  std::vector<Closure> running;
  HOST_PASS_HOOK input_hook = nullptr;
  void *input_arg = nullptr;
  HOST_PASS_HOOK display_hook = nullptr;
  void *display_arg = nullptr;
};

HostLoop g_loop;

// The clock counts milliseconds, so the result is always a multiple of 1000.
int64_t _now_us() {
  uint64 ms = 0;
  sd_time_ms64(&ms);
  return static_cast<int64_t>(ms) * 1000;
}

// The run loop is the system's: its records outlive the application's memory pool, which the
// application stops before its last run-loop calls.
int32 _system_alloc(size_t size, void **out) {
  *out = calloc(1, size);
  return *out != nullptr ? int32(SUCCESS) : int32(OUT_OF_MEMORY);
}

// Also false when the loop is down, so callers that fail here look at up again to choose the error
// code.
bool _main_ok() { return g_loop.up.load() != 0 && std::this_thread::get_id() == g_loop.main_thread; }

void _timer_release(HOST_TIMER *t) {
  if (--t->refs == 0) free(t);
}

void _forget_timer(HOST_TIMER *t) {
  auto it = std::find(g_loop.timers.begin(), g_loop.timers.end(), t);
  if (it == g_loop.timers.end()) return;
  g_loop.timers.erase(it);
  _timer_release(t);
}

void _fire_due_timers() {
  const int64_t now = _now_us();
  std::vector<HOST_TIMER *> due;
  for (HOST_TIMER *t : g_loop.timers) {
    if (t->valid && t->next_us <= now) due.push_back(t);
  }
  // Earliest deadline first; the stable sort keeps timers with equal deadlines in order of
  // creation.
  std::stable_sort(due.begin(), due.end(),
                   [](const HOST_TIMER *a, const HOST_TIMER *b) { return a->next_us < b->next_us; });
  // All due timers are held before the first action runs, since an action may invalidate any of
  // them and would otherwise free a record still to be visited.
  for (HOST_TIMER *t : due) t->refs++;
  for (HOST_TIMER *t : due) {
    // An earlier action may have invalidated this timer. For the step below: next 10,000, period
    // 16,000 and now 45,000 give 35,000 / 16,000 = 2, plus 1, so next becomes 58,000. It moves
    // before the action, which may itself run a pass.
    if (t->valid) {
      // Missed ticks are not replayed: one tick, then the first boundary after now.
      t->next_us += ((now - t->next_us) / t->period_us + 1) * t->period_us;
      t->action(t, t->target, t->user);
    }
    _timer_release(t);
  }
}

void _run_cross_thread_items() {
  {
    std::lock_guard<std::mutex> lock(g_loop.items_mutex);
    // Swapping lets the closures run without the lock, so they may post again; what they post
    // waits for the next pass.
    g_loop.running.swap(g_loop.items);
  }
  for (const Closure &c : g_loop.running) c.fn(c.arg);
  g_loop.running.clear();
}

bool _timer_due(int64_t now) {
  for (HOST_TIMER *t : g_loop.timers) {
    if (t->valid && t->next_us <= now) return true;
  }
  return false;
}

int64_t _next_deadline() {
  int64_t next = INT64_MAX;
  for (HOST_TIMER *t : g_loop.timers) {
    if (t->valid) next = std::min(next, t->next_us);
  }
  return next;
}

int32 _wait_timeout_ms(BOOL may_block) {
  // Under a virtual clock waiting would not bring a deadline nearer, so the wait only polls.
  if (!may_block || sd_clock_is_virtual() || g_loop.wake_pending.load() != 0 || g_loop.stop) return 0;
  const int64_t next = _next_deadline();
  // No timer at all: block until a descriptor or a wake arrives.
  if (next == INT64_MAX) return -1;
  const int64_t left = next - _now_us();
  if (left <= 0) return 0;
  // Rounds up, so 16,667 microseconds left wait 17 ms. Rounding down would wake the loop before
  // the deadline and make it spin until then.
  return static_cast<int32>(std::min<int64_t>((left + 999) / 1000, INT_MAX));
}

// Calls the urgent sources that are ready now; true when one was.
bool _serve_urgent() {
  bool served = false;
  // Callbacks may change the loop's list, so a copy is walked.
  std::vector<FdSource *> urgent;
  for (FdSource *src : g_loop.fds) {
    if (src->urgent) urgent.push_back(src);
  }
  for (FdSource *src : urgent) {
    // A callback may remove any source.
    if (std::find(g_loop.fds.begin(), g_loop.fds.end(), src) == g_loop.fds.end()) continue;
    // The epoll event bits can be handed to poll because Linux gives the common ones, such as
    // EPOLLIN and POLLIN, the same values.
    pollfd p{src->fd, static_cast<short>(src->events), 0};
    if (poll(&p, 1, 0) != 1 || p.revents == 0) continue;
    src->callback(src->fd, static_cast<uint32>(p.revents), src->arg);
    served = true;
  }
  return served;
}

// Returns the number of ready sources (the eventfd included).
int32 _wait(BOOL may_block) {
  epoll_event events[16];
  int32 n = epoll_wait(g_loop.epoll_fd, events, 16, _wait_timeout_ms(may_block));
  // An interrupted wait counts as activity, so the pass does not report itself idle.
  if (n < 0) return errno == EINTR ? 1 : 0;
  // Cleared before the eventfd is read: a wake after this point writes again.
  g_loop.wake_pending.store(0);
  for (int32 i = 0; i < n; ++i) {
    // The null pointer marks the eventfd, as registered in host_loop_init; reading it resets its
    // counter.
    if (events[i].data.ptr == nullptr) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t r = read(g_loop.wake_fd, &count, sizeof(count));
      continue;
    }
    // A callback may remove any source: look each one up again before calling it.
    auto *src = static_cast<FdSource *>(events[i].data.ptr);
    if (std::find(g_loop.fds.begin(), g_loop.fds.end(), src) == g_loop.fds.end()) continue;
    src->callback(src->fd, events[i].events, src->arg);
  }
  return n;
}

}  // namespace

int32 host_loop_init(void) {
  if (g_loop.up.load() != 0) return ASYN_FRAME_RUNNING;
  int32 ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return -1;
  int32 wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    close(ep);
    return -1;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;
  if (epoll_ctl(ep, EPOLL_CTL_ADD, wake, &ev) != 0) {
    close(wake);
    close(ep);
    return -1;
  }
  g_loop.epoll_fd = ep;
  g_loop.wake_fd = wake;
  g_loop.wake_pending.store(0);
  g_loop.stop = 0;
  g_loop.main_thread = std::this_thread::get_id();
  // Set last, so a thread that sees the loop up also finds a usable wake_fd.
  g_loop.up.store(1);
  return SUCCESS;
}

int32 host_loop_uninit(void) {
  if (g_loop.up.load() == 0) return HOST_LOOP_NOT_UP;
  if (std::this_thread::get_id() != g_loop.main_thread) return HOST_NOT_MAIN_THREAD;
  _host_nq_clear();
  std::vector<HOST_TIMER *> timers;
  timers.swap(g_loop.timers);
  for (HOST_TIMER *t : timers) {
    t->valid = 0;
    // Drops only the loop's reference; a timer whose action is running now lives until that tick
    // ends.
    _timer_release(t);
  }
  for (FdSource *s : g_loop.fds) {
    epoll_ctl(g_loop.epoll_fd, EPOLL_CTL_DEL, s->fd, nullptr);
    // Frees the record alone; the descriptor stays open and belongs to whoever added it.
    free(s);
  }
  g_loop.fds.clear();
  g_loop.up.store(0);
  {
    std::lock_guard<std::mutex> lock(g_loop.items_mutex);
    // Closures still queued are dropped without being called, so anything their arg owns is not
    // released here.
    g_loop.items.clear();
  }
  epoll_ctl(g_loop.epoll_fd, EPOLL_CTL_DEL, g_loop.wake_fd, nullptr);
  close(g_loop.wake_fd);
  close(g_loop.epoll_fd);
  g_loop.wake_fd = -1;
  g_loop.epoll_fd = -1;
  g_loop.input_hook = nullptr;
  g_loop.display_hook = nullptr;
  return SUCCESS;
}

BOOL host_loop_is_up(void) { return g_loop.up.load() != 0 ? TRUE : FALSE; }

BOOL host_is_main_thread(void) { return _main_ok() ? TRUE : FALSE; }

int32 host_run_pass(BOOL may_block, int32 *would_block) {
  if (would_block != nullptr) *would_block = 0;
  if (g_loop.up.load() == 0) return HOST_LOOP_NOT_UP;
  if (!_main_ok()) return HOST_NOT_MAIN_THREAD;
  _fire_due_timers();
  if (g_loop.input_hook != nullptr) g_loop.input_hook(g_loop.input_arg);
  _run_cross_thread_items();
  _host_nq_flush(HOST_POST_ASAP);
  if (_serve_urgent() && g_loop.stop) return SUCCESS;
  // A stopped loop draws no more: the passes a tear-down still runs, waiting for its threads' last
  // posts, would compose frames nobody sees on processors the tear-down needs.
  if (g_loop.display_hook != nullptr && !g_loop.stop) g_loop.display_hook(g_loop.display_arg);
  // Idle notifications go out only when nothing else is pending.
  const bool about_to_wait = g_loop.wake_pending.load() == 0 && !_timer_due(_now_us()) && !g_loop.stop;
  if (about_to_wait) _host_nq_flush(HOST_POST_WHEN_IDLE);
  // Asked again because the idle flush may have posted work or made a timer due.
  const bool nothing_due = g_loop.wake_pending.load() == 0 && !_timer_due(_now_us());
  const int32 ready = _wait(may_block);
  // Both conditions are needed: an overdue timer also makes the wait return 0 at once, yet there
  // is still work.
  if (would_block != nullptr) *would_block = (ready == 0 && nothing_due) ? 1 : 0;
  return SUCCESS;
}

// The pass that finds nothing to do is counted too, so an idle loop gives 1. Reaching the pass
// limit still answers SUCCESS.
int32 host_run_until_idle(int32 *passes) {
  int32 count = 0;
  int32 idle = 0;
  int32 ret = SUCCESS;
  while (!idle && count < kMaxIdlePasses) {
    ret = host_run_pass(FALSE, &idle);
    if (ret != SUCCESS) break;
    ++count;
  }
  if (passes != nullptr) *passes = count;
  return ret;
}

int32 host_advance(uint32 ms) {
  if (!sd_clock_is_virtual()) return INVALID_ARGUMENT;
  if (g_loop.up.load() == 0) return HOST_LOOP_NOT_UP;
  if (!_main_ok()) return HOST_NOT_MAIN_THREAD;
  const int64_t target = _now_us() + static_cast<int64_t>(ms) * 1000;
  for (;;) {
    // Finishes everything due at the present time before the clock moves. With a 20 ms timer just
    // created, advancing by 50 steps 20, 20 and 10, and the timer fires twice.
    SD_CHECK(host_run_until_idle(nullptr));
    const int64_t now = _now_us();
    const int64_t next = std::min(_next_deadline(), target);
    if (next <= now) {
      if (now >= target) return SUCCESS;
      // A timer is already due again, so it is served before any step.
      continue;
    }
    // The virtual clock counts whole milliseconds: step to the first one at or past the deadline.
    sd_clock_advance(static_cast<uint32>((next - now + 999) / 1000));
  }
}

int32 host_loop_run(void) {
  if (g_loop.up.load() == 0) return HOST_LOOP_NOT_UP;
  if (!_main_ok()) return HOST_NOT_MAIN_THREAD;
  // A stop requested before the run starts is forgotten here.
  g_loop.stop = 0;
  while (!g_loop.stop) {
    SD_CHECK(host_run_pass(TRUE, nullptr));
  }
  return SUCCESS;
}

int32 host_loop_stop(void) {
  if (!_main_ok()) return g_loop.up.load() == 0 ? HOST_LOOP_NOT_UP : HOST_NOT_MAIN_THREAD;
  g_loop.stop = 1;
  return SUCCESS;
}

int32 host_loop_wakeup(void) {
  if (g_loop.up.load() == 0) return HOST_LOOP_NOT_UP;
  // Only the wake that turns the flag from 0 to 1 writes: three posts before the next wait cost
  // one write.
  if (g_loop.wake_pending.exchange(1) == 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(g_loop.wake_fd, &one, sizeof(one));
  }
  return SUCCESS;
}

int32 host_post_closure(HOST_CLOSURE fn, void *arg) {
  if (fn == nullptr) return INVALID_ARGUMENT;
  if (g_loop.up.load() == 0) return HOST_LOOP_NOT_UP;
  {
    std::lock_guard<std::mutex> lock(g_loop.items_mutex);
    g_loop.items.push_back({fn, arg});
  }
  // The wake follows the queuing, so the pass it causes finds the closure.
  return host_loop_wakeup();
}

int32 host_timer_create(double period_s, void *target, HOST_TIMER_ACTION action, void *user, HOST_TIMER **out) {
  if (out != nullptr) *out = nullptr;
  if (action == nullptr || out == nullptr) return INVALID_ARGUMENT;
  if (g_loop.up.load() == 0) return HOST_LOOP_NOT_UP;
  if (!_main_ok()) return HOST_NOT_MAIN_THREAD;
  void *mem = nullptr;
  SD_CHECK(_system_alloc(sizeof(HOST_TIMER), &mem));
  auto *t = static_cast<HOST_TIMER *>(mem);
  t->target = target;
  t->action = action;
  t->user = user;
  // False for NaN as well as for zero and negative periods, which all get the minimum.
  const bool positive = period_s > 0.0;
  t->period_s = positive ? period_s : kMinPeriodUs / 1e6;
  const double us = t->period_s * 1e6;
  // Rounds to the nearest microsecond, 1/60 s becoming 16,667. The upper bound is applied before
  // the cast, so a huge or infinite period cannot overflow it.
  t->period_us = us < kMinPeriodUs ? kMinPeriodUs : (us > 1e15 ? static_cast<int64_t>(1e15) : static_cast<int64_t>(us + 0.5));
  t->next_us = _now_us() + t->period_us;
  t->valid = 1;
  // This reference is the loop's; the caller receives a borrowed pointer.
  t->refs = 1;
  g_loop.timers.push_back(t);
  *out = t;
  return SUCCESS;
}

int32 host_timer_invalidate(HOST_TIMER *timer) {
  if (timer == nullptr) return INVALID_ARGUMENT;
  if (!_main_ok()) return g_loop.up.load() == 0 ? HOST_LOOP_NOT_UP : HOST_NOT_MAIN_THREAD;
  if (!timer->valid) return SUCCESS;
  timer->valid = 0;
  // Outside a tick this frees the timer, so the caller's pointer must not be used afterwards.
  _forget_timer(timer);
  return SUCCESS;
}

int32 host_timer_invalidate_target(void *target) {
  if (!_main_ok()) return g_loop.up.load() == 0 ? HOST_LOOP_NOT_UP : HOST_NOT_MAIN_THREAD;
  // Collected first, because each invalidation erases from the list being searched.
  std::vector<HOST_TIMER *> hit;
  for (HOST_TIMER *t : g_loop.timers) {
    if (t->target == target) hit.push_back(t);
  }
  for (HOST_TIMER *t : hit) host_timer_invalidate(t);
  return SUCCESS;
}

BOOL host_timer_is_valid(const HOST_TIMER *timer) { return (timer != nullptr && timer->valid) ? TRUE : FALSE; }

double host_timer_period(const HOST_TIMER *timer) { return timer != nullptr ? timer->period_s : 0.0; }

int32 host_timer_count(void) { return static_cast<int32>(g_loop.timers.size()); }

namespace {

int32 _add_fd(int32 fd, uint32 events, HOST_FD_CALLBACK callback, void *arg, bool urgent) {
  if (fd < 0 || callback == nullptr) return INVALID_ARGUMENT;
  if (!_main_ok()) return g_loop.up.load() == 0 ? HOST_LOOP_NOT_UP : HOST_NOT_MAIN_THREAD;
  void *mem = nullptr;
  SD_CHECK(_system_alloc(sizeof(FdSource), &mem));
  auto *src = static_cast<FdSource *>(mem);
  *src = {fd, callback, arg, events, urgent};
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = src;
  // epoll refuses a descriptor it already watches, so each one has at most one record in the list,
  // and host_loop_remove_fd can stop at its first match.
  if (epoll_ctl(g_loop.epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
    free(src);
    return -1;
  }
  g_loop.fds.push_back(src);
  return SUCCESS;
}

}  // namespace

int32 host_loop_add_fd(int32 fd, uint32 events, HOST_FD_CALLBACK callback, void *arg) {
  return _add_fd(fd, events, callback, arg, false);
}

// The source is in the epoll set like the others, so it also ends a blocking wait; being urgent
// adds a check before the display hook.
int32 host_loop_add_urgent_fd(int32 fd, uint32 events, HOST_FD_CALLBACK callback, void *arg) {
  return _add_fd(fd, events, callback, arg, true);
}

int32 host_loop_remove_fd(int32 fd) {
  if (!_main_ok()) return g_loop.up.load() == 0 ? HOST_LOOP_NOT_UP : HOST_NOT_MAIN_THREAD;
  for (auto it = g_loop.fds.begin(); it != g_loop.fds.end(); ++it) {
    if ((*it)->fd != fd) continue;
    // Taken out of epoll before the record is freed, since epoll holds a pointer to it.
    epoll_ctl(g_loop.epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    free(*it);
    g_loop.fds.erase(it);
    return SUCCESS;
  }
  return INVALID_ARGUMENT;
}

// There is one slot, so a new hook replaces the old and null turns it off; host_loop_uninit clears
// it.
int32 host_loop_set_input_hook(HOST_PASS_HOOK hook, void *arg) {
  g_loop.input_hook = hook;
  g_loop.input_arg = arg;
  return SUCCESS;
}

int32 host_loop_set_display_hook(HOST_PASS_HOOK hook, void *arg) {
  g_loop.display_hook = hook;
  g_loop.display_arg = arg;
  return SUCCESS;
}
