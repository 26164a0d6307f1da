// The process entry: the delegate class handed to the framework's application main.
#include "app/shell/app_entry.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/shell/app_delegate.h"
#include "app/shell/app_source.h"
#include "host/core/host_app.h"
#include "platform/sd_errcode.h"

int32 lumeo_launch_url(const char *argument, char *out, int32 size) {
  if (argument == nullptr || out == nullptr || size <= 0) return INVALID_ARGUMENT;
  struct stat st;
  if (stat(argument, &st) == 0 || !app_source_is_network_url(argument)) return host_file_url(argument, out, size);
  // Handed over as it stands: the URL play screen takes it as if typed there.
  if (strlen(argument) >= size_t(size)) return BUFFER_TOO_SHORT;
  memcpy(out, argument, strlen(argument) + 1);
  return SUCCESS;
}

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
  if (argc == 2) {
    // Each byte may take three in a file URL.
    static char url[3 * PATH_MAX + 16];
    if (lumeo_launch_url(argv[1], url, sizeof url) != SUCCESS) {
      fprintf(stderr, "lumeo: cannot make a file URL of %s\n", argv[1]);
      return 2;
    }
    host_app_set_launch_url(url);
  }
  return corvane_application_main(new iDulMarHDAppDelegate());
}
