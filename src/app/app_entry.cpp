// The process entry: the delegate class handed to the framework's application main.
#include "app/app_entry.h"

#include <climits>
#include <cstdio>

#include "app/app_delegate.h"
#include "host/core/host_app.h"
#include "platform/sd_errcode.h"

int lumeo_main(int argc, char **argv) {
  if (argc > 2) {
    fprintf(stderr, "usage: %s [FILE]\n", argc > 0 && argv[0] != nullptr ? argv[0] : "lumeo");
    return 2;
  }
  if (argc == 2) {
    // Each byte may take three in the URL.
    static char url[3 * PATH_MAX + 16];
    if (host_file_url(argv[1], url, sizeof url) != SUCCESS) {
      fprintf(stderr, "lumeo: cannot make a file URL of %s\n", argv[1]);
      return 2;
    }
    host_app_set_launch_url(url);
  }
  return corvane_application_main(new iDulMarHDAppDelegate());
}
