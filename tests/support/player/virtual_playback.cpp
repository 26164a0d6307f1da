/*
 * Drives the engine on a virtual clock and logs its state changes. Constructing VirtualPlayback
 * makes the clock virtual and destroying it brings back the real one, so the engine run belongs
 * within its life. run_until lets the engine threads settle, tests the condition, then steps the
 * clock towards the limit. StateLog hands its own address to the callbacks, so it must outlive
 * them.
 */
#include "support/player/virtual_playback.h"

#include <cstdio>
#include <unistd.h>

#include "player/control/oxa_player.h"

namespace lumeo_test {

namespace {

constexpr int64_t kStart = 1000000000;
constexpr int32_t kBusyMs = 10000;

// Waits, without moving the clock, until the threads woken last wait again: the test then reads
// and commands a still engine.
void _settle() {
  if (oxa_clock_step(oxa_get_time_in_microsecond(), kBusyMs) < 0) {
    fprintf(stderr, "virtual playback: engine threads busy for %d ms\n", kBusyMs);
  }
}

}  // namespace

VirtualPlayback::VirtualPlayback() {
  oxa_clock_set_virtual(kStart);
  oxa_clock_schedule(1);
}

VirtualPlayback::~VirtualPlayback() { oxa_clock_use_real(); }

int64_t VirtualPlayback::now() const { return oxa_get_time_in_microsecond(); }

bool VirtualPlayback::run_until(const std::function<bool()> &done, int64_t limit_us) {
  int64_t limit = now() + limit_us;
  for (;;) {
    _settle();
    if (done()) return true;
    // The limit is tested after done(), so a condition that comes true exactly at the limit still
    // counts as success.
    if (now() >= limit) return false;
    int32_t r = oxa_clock_step(limit, kBusyMs);
    if (r < 0) {
      fprintf(stderr, "virtual playback: engine threads busy for %d ms\n", kBusyMs);
      return false;
    }
    if (r == 0) {
      // No engine thread to wait for: only the test moves things on.
      usleep(200);
      oxa_clock_advance(1000);
    } else if (r == 2) {
      usleep(100);
    }
  }
}

// The condition is never true, so the run ends at the limit or when the engine stays busy.
void VirtualPlayback::run_for(int64_t us) { run_until([] { return false; }, us); }

void StateLog::attach(int32_t handle) {
  for (int32_t s = 0; s < 20; s++) oxa_obj_set_state_change_callback_function(handle, s, callback, this);
}

void StateLog::callback(int32_t old_state, int32_t new_state, void *user, int32_t code) {
  StateLog *log = static_cast<StateLog *>(user);
  StateChange change = {old_state, new_state, code, oxa_get_time_in_microsecond()};
  {
    std::lock_guard<std::mutex> guard(log->lock_);
    log->changes_.push_back(change);
  }
  // Runs after the lock is released, so on_change may itself call changes() or count(); the mutex
  // is not recursive.
  if (log->on_change) log->on_change(change);
}

std::vector<StateChange> StateLog::changes() {
  std::lock_guard<std::mutex> guard(lock_);
  return changes_;
}

std::vector<int32_t> StateLog::new_states() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<int32_t> out;
  for (const StateChange &c : changes_) out.push_back(c.new_state);
  return out;
}

// Takes no lock here because count() takes it.
bool StateLog::seen(int32_t state) { return count(state) > 0; }

int32_t StateLog::count(int32_t state) {
  std::lock_guard<std::mutex> guard(lock_);
  int32_t n = 0;
  for (const StateChange &c : changes_) n += c.new_state == state ? 1 : 0;
  return n;
}

}  // namespace lumeo_test
