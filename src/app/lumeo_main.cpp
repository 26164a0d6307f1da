// lumeo [FILE|URL]
#include "app/shell/app_entry.h"

// Hands the command line to lumeo_main and exits with its result.
int main(int argc, char **argv) { return lumeo_main(argc, argv); }
