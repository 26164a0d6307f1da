// The player's control core on the headless host: the framework and video view (VideoHost), the
// engine's threads in virtual time, and a log of what the application's callbacks saw.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <mutex>
#include <vector>

#include "host/core/host_loop.h"
#include "host/core/host_settings.h"
#include "player/base/oxa_base.h"
#include "player/control/vrn_core.h"
#include "support/player/settings_double.h"
#include "support/player/virtual_playback.h"
#include "support/temp_dir.h"
#include "support/video_fixture.h"
#include "ui/resource/resource_path.h"

namespace lumeo_test {

struct VrnEvent {
  int32 event;
  int32 state;  // the player's state when the event came
};

// What the application's callbacks saw, and whether all of it came on the creating thread.
class VrnWatcher {
 public:
  void bind(VRN_PLAYER *player) {
    vrn_set_event_notify_callback(player, on_event, this);
    vrn_set_error_notify_callback(player, on_error, this);
  }
  std::vector<VrnEvent> events;
  std::vector<int32> errors;
  bool destroyed = false;
  bool off_thread = false;
  pthread_t creator = pthread_self();
  // Called with each event before it is logged (the handle is still valid).
  std::function<void(int32 event, VRN_PLAYER *player)> on_each;

 private:
  static int32 on_event(int32 event, VRN_PLAYER *player, void *user) {
    auto *w = static_cast<VrnWatcher *>(user);
    if (!pthread_equal(pthread_self(), w->creator)) w->off_thread = true;
    if (w->on_each) w->on_each(event, player);
    w->events.push_back({event, player->state});
    if (event == VRN_EVENT_DESTROYED) w->destroyed = true;
    return 0;
  }
  static int32 on_error(VRN_PLAYER *, int32 code, void *user) {
    auto *w = static_cast<VrnWatcher *>(user);
    if (!pthread_equal(pthread_self(), w->creator)) w->off_thread = true;
    w->errors.push_back(code);
    return 0;
  }
};

// Plays on "opened" from the event callback, as the application does.
inline void play_on_opened(VrnWatcher *w) {
  w->on_each = [](int32 event, VRN_PLAYER *player) {
    if (event == VRN_EVENT_STATE_CHANGED && player->state == VRN_STATE_OPENED) {
      EXPECT_EQ(0, vrn_send_cmd(player, VRN_CMD_PLAY, nullptr));
    }
  };
}

// Runs the main loop's ready work (the play window's events) as part of a wait.
inline void pump() { host_run_until_idle(nullptr); }

// The framework on the host, the engine's threads in virtual time (or in real time, where the
// real audio output is the engine's clock) and the audio output on OpenAL's null device unless
// the case chose another backend.
class VrnHost {
 public:
  explicit VrnHost(bool virtual_engine = true) : VrnHost(virtual_engine, true, clear_settings) {}
  // Beside the real task manager: its settings are its own (no reset), and the UI's clock stays
  // real, as the download engine's timers read that clock and never fire while it stands still.
  VrnHost(bool virtual_engine, bool virtual_ui, void (*reset_settings)()) : video(virtual_ui) {
    if (virtual_engine) clock = new VirtualPlayback();
    if (getenv("ALSOFT_CONF") == nullptr) setenv("ALSOFT_DRIVERS", "null", 0);
    if (reset_settings) reset_settings();
    host_set_documents_path(documents.path().c_str());
    EXPECT_EQ(0, init_resource_path());
    EXPECT_EQ(0, vrn_init());
  }
  ~VrnHost() {
    settle_engine();
    oxa_obj_uninit();
    uninit_resource_path();
    host_set_documents_path(nullptr);
    delete clock;
  }
  // Runs the engine and the main loop until done() holds (virtual time, at most limit_us).
  // In real time the limit only ends a run that went wrong.
  bool run_until(const std::function<bool()> &done, int64_t limit_us = 30000000) {
    auto step = [&] {
      pump();
      return done();
    };
    if (clock) return clock->run_until(step, limit_us);
    const int64_t end = oxa_get_time_in_microsecond() + limit_us * 4;
    while (!step()) {
      if (oxa_get_time_in_microsecond() > end) return false;
      usleep(1000);
    }
    return true;
  }
  // The engine of a closed player tears down on its own thread; a new player needs it gone.
  bool settle_engine() {
    return run_until([] { return g_dec_task_is_running.load() == 0; });
  }
  VRN_PLAYER *create(VrnWatcher *watcher, const SD_RECT &rect = {0, 0, 320, 240}) {
    VRN_PLAYER *p = vrn_create_player(&rect);
    if (p && watcher) watcher->bind(p);
    return p;
  }
  // Loads the file and waits for "opened" (false on an error).
  bool open(VRN_PLAYER *player, VrnWatcher *watcher, const std::string &path) {
    VRN_LOAD_INFO info{};
    snprintf(info.url, sizeof info.url, "%s", path.c_str());
    snprintf(info.name, sizeof info.name, "clip");
    info.source_type = 3;
    if (vrn_send_cmd(player, VRN_CMD_LOAD, &info) != 0) return false;
    return run_until([&] { return player->state == VRN_STATE_OPENED || !watcher->errors.empty(); }) &&
           player->state == VRN_STATE_OPENED;
  }
  // Closes and waits for event 3.
  bool close(VRN_PLAYER *player, VrnWatcher *watcher) {
    vrn_close_player(player);
    return run_until([&] { return watcher->destroyed; });
  }
  TempDir documents;
  VideoHost video;
  VirtualPlayback *clock = nullptr;
};

}  // namespace lumeo_test
