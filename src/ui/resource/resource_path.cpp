// Paths and disk space over the host's folders. Disk figures pass through a float, as the
// framework always reported them, so callers see about seven significant digits.
#include "ui/resource/resource_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/core/host_settings.h"
#include "platform/custom_fun.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"

// Builds the process-wide folder strings from host queries, keeps them as heap copies in these
// globals and hands out the raw pointers, while the disk queries ask the file system afresh on
// each call. init_resource_path fills the globals in order and uninit_resource_path frees them and
// sets them to null. A pointer from a getter therefore holds only until the next init or uninit,
// and is null before the first init.
char *g_ui_resource = nullptr;
char *g_home_path = nullptr;
char *g_tmp_path = nullptr;
char *g_font_path = nullptr;
char *g_os_version = nullptr;

namespace {

int32 _copy_string(const std::string &text, char **out) {
  void *block = nullptr;
  if (sd_malloc(uint32(text.size() + 1), &block) != SUCCESS) return -1;
  std::memcpy(block, text.c_str(), text.size() + 1);
  *out = static_cast<char *>(block);
  return SUCCESS;
}

void _free_string(char **s) {
  if (*s != nullptr) sd_free(*s);
  *s = nullptr;
}

std::string _join(const std::string &folder, const char *name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

int32 init_resource_path(void) {
  // Frees the copies of an earlier init first, so a repeated call does not leak, and a failure
  // part way leaves the later globals null rather than stale.
  uninit_resource_path();
  int32 w = 0, h = 0;
  host_screen_pixels(&w, &h);
  std::string resource = host_bundle_path();
  // Either side may be the 640 one, so 640x960 and 960x640 both choose the 640 folder.
  resource += (w == 640 || h == 640) ? "/Resource/640/" : "/Resource/";
  if (_copy_string(resource, &g_ui_resource) != SUCCESS) return -1;

  const std::string documents = host_documents_path();
  if (_copy_string(documents + "/.config/", &g_home_path) != SUCCESS) return -1;
  const std::string tmp = documents + "/.config/tmp/";
  if (_copy_string(tmp, &g_tmp_path) != SUCCESS) return -1;
  sd_ensure_path_exist(tmp.c_str());
  if (_copy_string(host_font_folder(), &g_font_path) != SUCCESS) return -1;
  const char *version = host_system_version();
  // A null version is no error: g_os_version stays null and init still succeeds.
  if (version != nullptr && _copy_string(version, &g_os_version) != SUCCESS) return -1;
  return SUCCESS;
}

int32 uninit_resource_path(void) {
  _free_string(&g_ui_resource);
  _free_string(&g_home_path);
  _free_string(&g_tmp_path);
  _free_string(&g_font_path);
  _free_string(&g_os_version);
  return SUCCESS;
}

const char *get_resource_path(void) { return g_ui_resource; }
const char *get_home_path(void) { return g_home_path; }
const char *get_temporary_path(void) { return g_tmp_path; }
const char *get_os_version(void) { return g_os_version; }

int64 getTotalDiskSpace(void) {
  struct statvfs fs;
  if (custom_statvfs(host_documents_path(), &fs) != 0) return 0;
  float size = float(uint64(fs.f_blocks) * uint64(fs.f_frsize));
  return int64(size);
}

int64 getFreeDiskSpace(void) {
  struct statvfs fs;
  if (custom_statvfs(host_documents_path(), &fs) != 0) return 0;
  // f_bavail leaves out the blocks reserved for privileged processes, so this can be less than all
  // unused space.
  float size = float(uint64(fs.f_bavail) * uint64(fs.f_frsize));
  return int64(size);
}

int64 getUsedSpace(const char *sub) {
  std::string folder = host_documents_path();
  if (sub != nullptr) folder += std::string("/.config/") + sub;
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  float total = 0;
  while (struct dirent *entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // Joined with "/" when the folder lacks one: the Documents folder has no trailing slash.
    struct stat st;
    // Only direct entries are summed: a subfolder adds the size of its own directory entry, not of
    // its contents. An entry that cannot be read adds nothing.
    if (stat(_join(folder, entry->d_name).c_str(), &st) == 0) total += float(st.st_size);
  }
  closedir(dir);
  return int64(total);
}
