// The player module in the launched application: its record, the core commands it sends, a local
// list the play patterns walk, the open message window, and waits for the core's own threads.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/app_main.h"
#include "app/shell/app_msg_wnd.h"
#include "app/player/app_player.h"
#include "app/player/app_playwnd.h"
#include "app/screens/orvel_utility.h"
#include "app/player/player_logic.h"
#include "app/player/player_overlays.h"
#include "app/player/player_paint.h"
#include "support/app_support.h"
#include "host/ui/window/host_display.h"
#include "host/ui/window/host_touch.h"
#include "support/media_maker.h"
#include "host/core/host_loop.h"
#include "host/ui/views/host_view.h"
#include "player/control/oxa_player.h"
#include "support/landscape_frame.h"
#include "ui/view/native_widget_view.h"
#include "ui/window/corvane_delegate.h"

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

inline APP_MODULE_ID current_module() {
  APP_MODULE_SCHEDULER *s = nullptr;
  APP_MODULE_ID id = 0;
  if (app_module_get_module_scheduler(&s) == SUCCESS) app_module_scheduler_get_current_module(s, &id);
  return id;
}

// The colour inside a bundle picture of the player, away from its frame and glyph.
inline uint32 picture_colour(const char *path) {
  CANVAS *c = player_picture(path);
  if (c == nullptr) return 0;
  const SD_BITMAP *b = get_canvas_bitmap(c);
  uint32 p = 0;
  std::memcpy(&p, b->pixels + size_t(b->height / 2) * b->pitch + size_t(b->width - 3) * 4, 4);
  return p | 0xFF000000u;
}

// The turned root view on the landscape content: the player's layout rectangles are its points.
inline HOST_RECTF player_root_frame() {
  HOST_RECTF f{};
  if (HOST_VIEW *root = widget_view_root(corvane_app_delegate()); root != nullptr) host_view_frame_f(root, &f);
  return f;
}

// The content pixel at a point of the player's layout, after a display pass.
inline uint32 player_pixel(int32 x, int32 y) {
  const HOST_RECTF root = player_root_frame();
  return landscape_pixel(x + int32(root.x), y + int32(root.y));
}

// A tap at a point of the player's layout, run through the loop.
inline void tap(int32 x, int32 y) {
  const HOST_RECTF root = player_root_frame();
  host_touch_reset();
  ASSERT_EQ(0, host_touch_tap(float(x) + root.x, float(y) + root.y));
  host_run_until_idle(nullptr);
}

// A long ffmpeg-made clip handed over as a file play in the launched application, playing;
// left and settled at the end.
class PlayingClip : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ALSOFT_DRIVERS", "null", 0);
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    player_reset_run_marks();
    const std::string clip = media_clip("still_600s.mp4");
    ASSERT_FALSE(clip.empty());
    ASSERT_EQ(SUCCESS, OrvelUtility::playFile(clip.c_str(), "still_600s.mp4"));
    p = current_player();
    ASSERT_NE(nullptr, p);
    pump_until([this] {
      return p->play_window != nullptr && p->play_window->vrn_player != nullptr &&
             vrn_get_state(p->play_window->vrn_player) == VRN_STATE_PLAYING;
    });
    host_run_until_idle(nullptr);
    ASSERT_EQ(3, host_display_interface_orientation());
  }
  void TearDown() override {
    if (current_module() == APP_MODULE_PLAYER) player_call_to_leave_final(current_player());
    settle_core();
  }
  AppScope app;
  PLAYER *p = nullptr;
};

}  // namespace lumeo_test
