// The process entry: the delegate class handed to the framework's application main.
#include "app/shell/app_entry.h"

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>

#include "app/shell/app_delegate.h"
#include "app/shell/app_source.h"
#include "host/core/host_app.h"
#include "platform/sd_errcode.h"

int64 lumeo_raise_descriptor_limit(void) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  if (rl.rlim_cur < rl.rlim_max) {
    struct rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  return rl.rlim_cur == RLIM_INFINITY ? INT64_MAX : int64(rl.rlim_cur);
}

int lumeo_main(int argc, char **argv) {
  // First of all: a SIGTERM while the window and the loop are still being made waits for the loop
  // instead of ending the process with the signal. Kept to the process's end.
  host_app_watch_signals();
  lumeo_raise_descriptor_limit();
  if (argc > 2) {
    fprintf(stderr, "usage: %s [FILE|URL]\n", argc > 0 && argv[0] != nullptr ? argv[0] : "lumeo");
    return 2;
  }
  if (argc < 2) return corvane_application_main(new iDulMarHDAppDelegate());
  APP_PLAY_REQUEST request;
  if (const int32 ret = app_play_request_of_argument(argv[1], &request); ret != SUCCESS) {
    fprintf(stderr, "lumeo: cannot play \"%s\": %s\n", argv[1],
            ret == DIR_PATH_INVALID ? "the working folder is gone"
            : argv[1][0] == '\0'   ? "no name given"
                                    : "not a file of this machine");
    return 2;
  }
  return corvane_application_main(new iDulMarHDAppDelegate(request));
}
