// Launch and life cycle of the one application of the process.
#include "host/core/host_app.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/core/host_facts.h"
#include "host/core/host_gl.h"
#include "host/core/host_loop.h"
#include "platform/sd_errcode.h"

namespace {

HOST_APP_DELEGATE g_app{};
bool g_running = false;
std::string g_launch_url;
bool g_has_launch_url = false;

void _say(char *message, int32 size, const std::string &text) {
  if (message == nullptr || size <= 0) return;
  snprintf(message, static_cast<size_t>(size), "%s", text.c_str());
}

std::string _home() {
  const char *home = getenv("LUMEO_HOME");
  if (home != nullptr && home[0] != '\0') return home;
  const char *user = getenv("HOME");
  return std::string(user != nullptr ? user : "") + "/.local/share/lumeo";
}

// mkdir -p: every missing folder of the path.
int32 _make_folders(const std::string &path, std::string *failed, int32 *err) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) {
      struct stat st;
      if (stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      errno = ENOTDIR;
    }
    *failed = part;
    *err = errno;
    return -1;
  }
  return SUCCESS;
}

int32 g_state = HOST_APP_STATE_INACTIVE;

void _destroy_delegate() {
  HOST_APP_DELEGATE app = g_app;
  g_app = HOST_APP_DELEGATE{};
  g_running = false;
  g_state = HOST_APP_STATE_INACTIVE;
  if (app.destroy != nullptr) app.destroy(app.delegate);
}

// The state changes as the message is delivered, so the delegate's handler already sees it.
int32 _send(void (*message)(void *), int32 state) {
  if (!g_running) return HOST_LOOP_NOT_UP;
  g_state = state;
  if (message != nullptr) message(g_app.delegate);
  return SUCCESS;
}

}  // namespace

int32 host_home_path(char *out, int32 size) {
  if (out == nullptr || size <= 0) return INVALID_ARGUMENT;
  std::string home = _home();
  if (static_cast<int32>(home.size()) >= size) return BUFFER_TOO_SHORT;
  memcpy(out, home.c_str(), home.size() + 1);
  return SUCCESS;
}

int32 host_sandbox_init(char *message, int32 size) {
  const std::string home = _home();
  if (home.empty() || home[0] != '/') {
    _say(message, size, "no usable home folder (set LUMEO_HOME or HOME)");
    return INVALID_ARGUMENT;
  }
  for (const char *sub : {"/Documents", "/Library/Caches", "/tmp"}) {
    std::string failed;
    int32 err = 0;
    if (_make_folders(home + sub, &failed, &err) != SUCCESS) {
      _say(message, size, "cannot make folder " + failed + ": " + strerror(err));
      return DIR_PATH_INVALID;
    }
  }
  return SUCCESS;
}

int32 host_app_launch(const HOST_APP_DELEGATE *app, char *message, int32 size) {
  if (app == nullptr || app->did_finish_launching == nullptr) return INVALID_ARGUMENT;
  if (g_running) return ASYN_FRAME_RUNNING;
  g_app = *app;
  int32 ret = host_sandbox_init(message, size);
  if (ret == SUCCESS && !host_loop_is_up()) {
    ret = host_loop_init();
    if (ret != SUCCESS) _say(message, size, "cannot start the main loop");
  }
  if (ret != SUCCESS) {
    _destroy_delegate();
    return ret;
  }
  g_running = true;
  const char *step = nullptr;
  if (!g_app.did_finish_launching(g_app.delegate, &step)) {
    _say(message, size, std::string("launch failed in ") + (step != nullptr ? step : "the launch handler"));
    _destroy_delegate();
    return -1;
  }
  if (g_has_launch_url) {
    const std::string url = g_launch_url;
    g_has_launch_url = false;
    g_launch_url.clear();
    if (g_app.open_url != nullptr) g_app.open_url(g_app.delegate, url.c_str());
  }
  return _send(g_app.did_become_active, HOST_APP_STATE_ACTIVE);
}

int32 host_app_set_launch_url(const char *url) {
  g_has_launch_url = url != nullptr;
  g_launch_url = url != nullptr ? url : "";
  return SUCCESS;
}

int32 host_absolute_path(const char *path, std::string *out) {
  if (path == nullptr || path[0] == '\0' || out == nullptr) return INVALID_ARGUMENT;
  *out = path;
  if (path[0] == '/') return SUCCESS;
  char *cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return DIR_PATH_INVALID;
  *out = std::string(cwd) + "/" + path;
  free(cwd);
  return SUCCESS;
}

int32 host_file_url(const char *path, char *out, int32 size) {
  if (out == nullptr || size <= 0) return INVALID_ARGUMENT;
  std::string absolute;
  if (const int32 ret = host_absolute_path(path, &absolute); ret != SUCCESS) return ret;
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : absolute) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      url += char(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  if (static_cast<int32>(url.size()) >= size) return BUFFER_TOO_SHORT;
  memcpy(out, url.c_str(), url.size() + 1);
  return SUCCESS;
}

int32 host_app_resign_active(void) { return _send(g_app.will_resign_active, HOST_APP_STATE_INACTIVE); }
int32 host_app_enter_background(void) { return _send(g_app.did_enter_background, HOST_APP_STATE_BACKGROUND); }
int32 host_app_enter_foreground(void) { return _send(g_app.will_enter_foreground, HOST_APP_STATE_INACTIVE); }
int32 host_app_become_active(void) { return _send(g_app.did_become_active, HOST_APP_STATE_ACTIVE); }
int32 host_app_state(void) { return g_state; }

int32 host_app_terminate(void) {
  SD_CHECK(_send(g_app.will_terminate, HOST_APP_STATE_INACTIVE));
  if (host_is_main_thread()) host_loop_stop();
  _destroy_delegate();
  return SUCCESS;
}

BOOL host_app_is_running(void) { return g_running ? TRUE : FALSE; }

int32 host_app_main(const HOST_APP_DELEGATE *app) {
  char message[512] = "";
  const bool loop_was_up = host_loop_is_up();
  if (!loop_was_up && host_loop_init() != SUCCESS) {
    fprintf(stderr, "lumeo: cannot start the main loop\n");
    return 1;
  }
  // Watched from before the launch: a signal during start-up ends the run once the loop runs.
  host_app_watch_signals();
  // One that came before it ends the run here, with the terminate's status: the launch would only
  // be undone again, and it is most of the time to the end.
  if (host_app_signal_waits()) {
    host_app_unwatch_signals();
    if (app != nullptr && !g_running) {
      g_app = *app;
      _destroy_delegate();  // as a launch that failed before its handler does
    }
    if (!loop_was_up) host_loop_uninit();
    return 0;
  }
  // The process runs on this machine: its interfaces and routes, not the record's empty defaults,
  // answer the network questions from the first reachability check on.
  host_fill_device_facts();
  // A file or URL given at start is played at once: the GL driver the video view's renderer needs
  // (Mesa and its LLVM, a large share of the way to the first picture) loads beside the launch.
  if (g_has_launch_url) host_gl_warm_up();
  if (host_app_launch(app, message, sizeof(message)) != SUCCESS) {
    fprintf(stderr, "lumeo: %s\n", message[0] != '\0' ? message : "launch failed");
    host_gl_warm_up_end();
    host_app_unwatch_signals();
    if (!loop_was_up && host_loop_is_up()) host_loop_uninit();
    return 1;
  }
  int32 ret = host_loop_run();
  host_gl_warm_up_end();
  host_app_unwatch_signals();
  if (g_running) _destroy_delegate();
  if (!loop_was_up) host_loop_uninit();
  return ret == SUCCESS ? 0 : 1;
}
