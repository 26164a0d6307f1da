// Host facts for the paths module. Folders are held as plain strings so tests can point them at
// temp folders; the system version, OS text and screen live in the platform's one device record.
#include "host/core/host_settings.h"

#include <cstdlib>
#include <string>

#include "platform/device/device_facts.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"

namespace {

struct HostSettings {
  std::string bundle = LUMEO_BUNDLE_DIR;
  std::string documents;
  std::string font_folder = LUMEO_FONT_DIR;
  bool version_available = true;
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

void _set_text(char *field, const char *text, int32 len) {
  int32 n = len < SD_FACT_TEXT_SIZE - 1 ? len : SD_FACT_TEXT_SIZE - 1;
  sd_memcpy(field, text, static_cast<uint32>(n));
  field[n] = '\0';
}

// Writes the record back and drops the facts cached from the old one.
void _store(const SD_HOST_FACTS &facts) {
  sd_set_host_facts(&facts);
  sd_reset_fact_caches();
}

}  // namespace

const char *host_bundle_path(void) { return settings().bundle.c_str(); }

const char *host_documents_path(void) {
  if (settings().documents.empty()) settings().documents = default_documents();
  return settings().documents.c_str();
}

const char *host_font_folder(void) { return settings().font_folder.c_str(); }

const char *host_system_version(void) {
  return settings().version_available ? sd_get_os_version() : nullptr;
}

void host_screen_pixels(int32 *width, int32 *height) { sd_get_screen_size(width, height); }

void host_set_bundle_path(const char *path) { settings().bundle = path != nullptr ? path : LUMEO_BUNDLE_DIR; }
void host_set_documents_path(const char *path) { settings().documents = path != nullptr ? path : ""; }
void host_set_font_folder(const char *path) { settings().font_folder = path != nullptr ? path : LUMEO_FONT_DIR; }

void host_set_system_version(const char *version, BOOL available) {
  if (version == nullptr) version = SD_DEFAULT_OS_VERSION;
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  _set_text(facts._os_version, version, sd_strlen(version));
  _store(facts);
  settings().version_available = available != 0;
}

// Pixels as measured: portrait, no status bar, at the record's scale when it divides both sides.
void host_set_screen_pixels(int32 width, int32 height) {
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  int32 scale = facts._screen_scale > 0 ? facts._screen_scale : 1;
  if (width % scale != 0 || height % scale != 0) scale = 1;
  facts._screen_scale = scale;
  facts._screen_width_pt = width / scale;
  facts._screen_height_pt = height / scale;
  facts._status_bar_pt = 0;
  facts._orientation = SD_ORIENTATION_PORTRAIT;
  _store(facts);
}

const char *host_os_text(void) {
  thread_local char text[SD_FACT_TEXT_SIZE];
  if (sd_get_os(text, sizeof(text)) != SUCCESS) text[0] = '\0';
  return text;
}

// The text is "<model>_<version>": it is split at its last '_' into the record's two fields.
void host_set_os_text(const char *text) {
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  if (text == nullptr) {
    _set_text(facts._model, SD_DEFAULT_MODEL, sd_strlen(SD_DEFAULT_MODEL));
    _set_text(facts._os_version, SD_DEFAULT_OS_VERSION, sd_strlen(SD_DEFAULT_OS_VERSION));
  } else {
    const char *cut = sd_strrchr(const_cast<char *>(text), '_');
    int32 model_len = cut != nullptr ? static_cast<int32>(cut - text) : sd_strlen(text);
    _set_text(facts._model, text, model_len);
    const char *version = cut != nullptr ? cut + 1 : "";
    _set_text(facts._os_version, version, sd_strlen(version));
  }
  _store(facts);
}
