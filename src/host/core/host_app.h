// The application's life on the host: the sandbox folders, launch, the life-cycle messages and
// termination. The delegate is reached through a table the layer above fills.
#pragma once

#include <string>

#include "platform/sd_types.h"

typedef struct tagHOST_APP_DELEGATE {
  void *delegate;
  // TRUE when the launch succeeded; otherwise *failed_step names the step that failed.
  BOOL (*did_finish_launching)(void *delegate, const char **failed_step);
  void (*did_become_active)(void *delegate);
  void (*will_resign_active)(void *delegate);
  void (*did_enter_background)(void *delegate);
  void (*will_enter_foreground)(void *delegate);
  void (*will_terminate)(void *delegate);
  void (*destroy)(void *delegate);
  // A file handed over by another application, as a file URL; may be empty.
  BOOL (*open_url)(void *delegate, const char *url);
} HOST_APP_DELEGATE;

// $LUMEO_HOME, else $HOME/.local/share/lumeo; Documents/, Library/Caches/ and tmp/ beneath.
int32 host_home_path(char *out, int32 size);
// Makes the three folders; on failure message (may be NULL) says which folder and why.
int32 host_sandbox_init(char *message, int32 size);

// The URL the next launch hands the delegate once it has succeeded (before the first
// become-active); NULL for none. The text is copied.
int32 host_app_set_launch_url(const char *url);
// path (relative to the working folder, or absolute) as an absolute, percent-encoded file URL.
int32 host_file_url(const char *path, char *out, int32 size);
// path made absolute against the working folder, nothing else changed. INVALID_ARGUMENT for no
// text, DIR_PATH_INVALID when the working folder is gone.
int32 host_absolute_path(const char *path, std::string *out);

// Sandbox, loop (if not up), did-finish-launching, the launch URL if one is set, then the first
// become-active. A failed launch
// destroys the delegate and answers nonzero with message naming the failed step.
int32 host_app_launch(const HOST_APP_DELEGATE *app, char *message, int32 size);
// The messages the display backend and tests send.
int32 host_app_resign_active(void);
int32 host_app_enter_background(void);
int32 host_app_enter_foreground(void);
int32 host_app_become_active(void);
enum : int32 { HOST_APP_STATE_ACTIVE = 0, HOST_APP_STATE_INACTIVE = 1, HOST_APP_STATE_BACKGROUND = 2 };
// The state the life-cycle messages left: inactive until the first become-active and after the end.
int32 host_app_state(void);
// will-terminate, the loop stops, the delegate is destroyed.
int32 host_app_terminate(void);
BOOL host_app_is_running(void);

// SIGINT and SIGTERM take the terminate road: a close-on-exec self-pipe the main loop watches.
// Main thread. Before the loop is up only the handler and the pipe are put in place (a signal
// waits there); a watch with the loop up adds the pipe to it. Watches nest: each unwatch takes
// the pipe off the loop, and the last one restores the previous handlers.
int32 host_app_watch_signals(void);
int32 host_app_unwatch_signals(void);
// TRUE when a watched signal came and waits in the pipe for the loop (nothing is taken from it).
BOOL host_app_signal_waits(void);

// The process's life: this machine's device facts, launch, loop, terminate, with the signals
// watched while it runs. Gives the exit status (0, or 1 after a failed launch, with one line on
// stderr).
int32 host_app_main(const HOST_APP_DELEGATE *app);
