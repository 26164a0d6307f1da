// Host facts for the paths module, held as plain strings so tests can point them at temp folders.
#include "host/core/host_settings.h"

#include <cstdlib>
#include <string>

namespace {

struct HostSettings {
  std::string bundle = LUMEO_BUNDLE_DIR;
  std::string documents;
  std::string font_folder = LUMEO_FONT_DIR;
  std::string version = "5.1";
  std::string os_text = "iPhone3,1_5.1";
  bool version_available = true;
  int32 screen_width = 640;
  int32 screen_height = 960;
};

HostSettings &settings() {
  static HostSettings s;
  return s;
}

std::string default_documents() {
  const char *home = std::getenv("LUMEO_HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/Documents";
  const char *user = std::getenv("HOME");
  return std::string(user != nullptr ? user : "") + "/.local/share/lumeo/Documents";
}

}  // namespace

const char *host_bundle_path(void) { return settings().bundle.c_str(); }

const char *host_documents_path(void) {
  if (settings().documents.empty()) settings().documents = default_documents();
  return settings().documents.c_str();
}

const char *host_font_folder(void) { return settings().font_folder.c_str(); }

const char *host_system_version(void) {
  return settings().version_available ? settings().version.c_str() : nullptr;
}

void host_screen_pixels(int32 *width, int32 *height) {
  if (width != nullptr) *width = settings().screen_width;
  if (height != nullptr) *height = settings().screen_height;
}

void host_set_bundle_path(const char *path) { settings().bundle = path != nullptr ? path : LUMEO_BUNDLE_DIR; }
void host_set_documents_path(const char *path) { settings().documents = path != nullptr ? path : ""; }
void host_set_font_folder(const char *path) { settings().font_folder = path != nullptr ? path : LUMEO_FONT_DIR; }

void host_set_system_version(const char *version, BOOL available) {
  settings().version = version != nullptr ? version : "5.1";
  settings().version_available = available != 0;
}

void host_set_screen_pixels(int32 width, int32 height) {
  settings().screen_width = width;
  settings().screen_height = height;
}

const char *host_os_text(void) { return settings().os_text.c_str(); }
void host_set_os_text(const char *text) { settings().os_text = text != nullptr ? text : "iPhone3,1_5.1"; }
