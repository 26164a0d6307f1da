// The player module in the launched application: its record, the core commands it sends, a local
// list the play patterns walk, the open message window, and waits for the core's own threads.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app_main.h"
#include "app/app_msg_wnd.h"
#include "app/app_player.h"
#include "app/app_playwnd.h"
#include "app/player_overlays.h"
#include "host/core/host_loop.h"
#include "player/oxa_player.h"

namespace lumeo_test {

struct SentCommand {
  int32 cmd;
  int32 seconds;
  bool operator==(const SentCommand &o) const { return cmd == o.cmd && seconds == o.seconds; }
};

inline std::vector<SentCommand> &sent_commands() {
  static std::vector<SentCommand> log;
  return log;
}

inline void watch_commands() {
  sent_commands().clear();
  player_playwnd_set_command_observer(
      [](VRN_PLAYER *, int32 cmd, int32 seconds, void *) { sent_commands().push_back({cmd, seconds}); }, nullptr);
}

// The local videos list as the play patterns see it.
inline std::vector<std::string> &local_list() {
  static std::vector<std::string> list;
  return list;
}

inline void use_local_list(const std::vector<std::string> &paths) {
  local_list() = paths;
  static const PLAYER_FILE_LIST_CALLS calls = {
      [] { return int32(local_list().size()); },
      [](int32 i) { return i >= 0 && size_t(i) < local_list().size() ? local_list()[i].c_str() : nullptr; },
      [](int32 i) {
        if (i < 0 || size_t(i) >= local_list().size()) return static_cast<const char *>(nullptr);
        const std::string &p = local_list()[i];
        return p.c_str() + p.rfind('/') + 1;
      },
      [](const char *path) {
        for (size_t i = 0; i < local_list().size(); ++i)
          if (local_list()[i] == path) return int32(i);
        return int32(PLAYER_NOT_FOUND);
      },
  };
  player_set_file_list_calls(&calls);
}

// The open message window: its title and text, "" when none is open.
inline std::string dialog_title() { return app_common_msg_wnd_title() ? app_common_msg_wnd_title() : ""; }
inline std::string dialog_text() { return app_common_msg_wnd_text() ? app_common_msg_wnd_text() : ""; }
inline int32 press_dialog_button(int32 i) { return app_common_msg_wnd_press(i); }

// Runs the main loop until done() holds. The core's threads run in real time; the loop's own
// clock is virtual and moves one millisecond a pass, so the player's timers keep their order.
// The wait is for the condition itself (a hang is ended by the test runner's guard).
inline bool pump_until(const std::function<bool()> &done) {
  for (;;) {
    host_run_until_idle(nullptr);
    if (done()) return true;
    usleep(1000);
    host_advance(1);
  }
}

// The core's threads of every closed player have ended (a new play or the end of the run needs it).
inline void settle_core() {
  pump_until([] { return g_dec_task_is_running.load() == 0; });
}

inline PLAYER *current_player() {
  APP_MODULE_SCHEDULER *s = nullptr;
  return app_module_get_module_scheduler(&s) == 0 ? static_cast<PLAYER *>(s->player) : nullptr;
}

}  // namespace lumeo_test
