// Whole-engine runs in virtual time: engine threads sleep on the engine's virtual clock and the
// clock moves to the next wake-up only once every engine thread waits, so a run is as fast as the
// machine and its timing is the engine's own. Also a log of state changes.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace lumeo_test {

class VirtualPlayback {
 public:
  VirtualPlayback();
  ~VirtualPlayback();
  VirtualPlayback(const VirtualPlayback &) = delete;
  VirtualPlayback &operator=(const VirtualPlayback &) = delete;

  int64_t now() const;
  // Runs until done() holds or `limit_us` of virtual time passed; false on the limit or when the
  // engine threads stay busy for seconds of real time.
  bool run_until(const std::function<bool()> &done, int64_t limit_us);
  void run_for(int64_t us);
};

struct StateChange {
  int32_t old_state, new_state, code;
  int64_t at;
};

class StateLog {
 public:
  // Binds the state callbacks 0-19 of the object.
  void attach(int32_t handle);
  std::vector<StateChange> changes();
  std::vector<int32_t> new_states();
  bool seen(int32_t state);
  int32_t count(int32_t state);
  // Called on the engine thread with each change, after it is logged; set before the load.
  std::function<void(const StateChange &)> on_change;

 private:
  static void callback(int32_t old_state, int32_t new_state, void *user, int32_t code);
  std::mutex lock_;
  std::vector<StateChange> changes_;
};

}  // namespace lumeo_test
