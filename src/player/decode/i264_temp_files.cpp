// Segment file names of the H.264 segment path, under one process-wide lock.
#include "player/decode/i264_temp_files.h"

#include <cstring>
#include <mutex>

#include "player/base/oxa_base.h"

namespace {
std::mutex g_temp_lock;
char g_temp_folder[I264_PATH_SIZE];
int32 g_temp_counter;
}  // namespace

// Makes each folder along path, the shortest first; existing ones are left as they are.
static void _i264_make_folders(const char *path) {
  char prefix[I264_PATH_SIZE];
  size_t len = strlen(path);
  for (size_t i = 1; i <= len; i++) {
    if (path[i] != '/' && path[i] != '\0') continue;
    memcpy(prefix, path, i);
    prefix[i] = '\0';
    oxa_mkdir(prefix, 0777);
  }
}

// An empty home (one too long to keep) gives no folder rather than one below the working directory.
static const char *_i264_temp_folder_locked() {
  const char *home = oxa_getcwd();
  if (!g_temp_folder[0] && home[0] &&
      oxa_sprintf(g_temp_folder, sizeof g_temp_folder, "%stmp/_inner_data_", home) > 0) {
    _i264_make_folders(g_temp_folder);
  }
  return g_temp_folder;
}

const char *i264_temp_folder() {
  std::lock_guard<std::mutex> lock(g_temp_lock);
  return _i264_temp_folder_locked();
}

int32 i264_temp_file_names(char *first, char *second) {
  std::lock_guard<std::mutex> lock(g_temp_lock);
  const char *folder = _i264_temp_folder_locked();
  int32 n = g_temp_counter;
  g_temp_counter += 2;
  if (!folder[0] || oxa_sprintf(first, I264_PATH_SIZE, "%s/t%d.m4v", folder, n) < 0 ||
      oxa_sprintf(second, I264_PATH_SIZE, "%s/t%d.m4v", folder, n + 1) < 0) {
    first[0] = second[0] = '\0';
    return -1;
  }
  return 0;
}

void i264_temp_folder_forget() {
  std::lock_guard<std::mutex> lock(g_temp_lock);
  g_temp_folder[0] = '\0';
  g_temp_counter = 0;
}
