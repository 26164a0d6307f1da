// Device and version facts, read from the host's settable record and cached on first use. The
// caches fill under one lock, so any thread may be the first to ask.
#include "platform/device/device_facts.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/utsname.h>

#include <atomic>
#include <mutex>

#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"

namespace {

// One mutex guards the settable record, the version text, the partner id and the cache. Getters
// take it, fill the cache from the record if its ready flag is down, and copy the result out
// before letting go. A change to the record therefore shows in cached answers only after the flags
// are cleared. The iPad check stands apart: it uses an atomic override and asks the system on each
// call.
std::mutex g_facts_lock;

// Fields not set here stay zero or null from the value initialization, which also supplies the
// final terminator of both copied texts. The memory size is thus 0 until the record is replaced.
SD_HOST_FACTS _default_facts() {
  SD_HOST_FACTS facts = {};
  sd_strncpy(facts._model, SD_DEFAULT_MODEL, SD_FACT_TEXT_SIZE - 1);
  sd_strncpy(facts._os_version, SD_DEFAULT_OS_VERSION, SD_FACT_TEXT_SIZE - 1);
  facts._screen_width_pt = 320;
  facts._screen_height_pt = 480;
  facts._screen_scale = 2;
  facts._status_bar_pt = 0;
  facts._orientation = SD_ORIENTATION_PORTRAIT;
  facts._wap_probe_ip = htonl(0x0A0000AC);    // 10.0.0.172
  facts._wap_default_ip = htonl(0x0A0000C8);  // 10.0.0.200
  facts._wap_port = 80;
  return facts;
}

SD_HOST_FACTS g_facts = _default_facts();

char g_version[SD_FACT_TEXT_SIZE] = "1.8.0.0";
int32 g_partner_id = 0;

struct DeviceCache {
  bool texts_ready;
  char os[SD_FACT_TEXT_SIZE];
  char hardware[SD_FACT_TEXT_SIZE];
  char device_name[SD_FACT_TEXT_SIZE];
  char os_version[SD_FACT_TEXT_SIZE];
  bool screen_ready;
  int32 width;
  int32 height;
};

DeviceCache g_cache;

// The caller must hold g_facts_lock; the mutex is not recursive, so this must not take it again.
// With the default record the texts become "iPhone3,1_5.1" and, for the hardware, "iPhone3,11".
void _fill_texts_locked() {
  if (g_cache.texts_ready) return;
  sd_snprintf(g_cache.os, SD_FACT_TEXT_SIZE, "%s_%s", g_facts._model, g_facts._os_version);
  // Exactly 300000000 bytes still counts as class 1.
  int32 hardware_class = g_facts._physical_memory > SD_HARDWARE_CLASS_MEMORY ? 2 : 1;
  sd_snprintf(g_cache.hardware, SD_FACT_TEXT_SIZE, "%s%d", g_facts._model, hardware_class);
  sd_strncpy(g_cache.device_name, g_facts._device_name, SD_FACT_TEXT_SIZE - 1);
  g_cache.device_name[SD_FACT_TEXT_SIZE - 1] = '\0';
  sd_strncpy(g_cache.os_version, g_facts._os_version, SD_FACT_TEXT_SIZE - 1);
  g_cache.os_version[SD_FACT_TEXT_SIZE - 1] = '\0';
  g_cache.texts_ready = true;
}

// Copies at most length - 1 characters and terminates.
int32 _copy_text(const char *text, char *buffer, int32 length) {
  if (buffer == nullptr || length <= 0) return INVALID_ARGUMENT;
  sd_strncpy(buffer, text, length - 1);
  buffer[length - 1] = '\0';
  return SUCCESS;
}

}  // namespace

void sd_get_host_facts(SD_HOST_FACTS *out) {
  std::lock_guard<std::mutex> guard(g_facts_lock);
  *out = g_facts;
}

// To change facts already read, call this first and sd_reset_fact_caches second; in the reverse
// order a getter running in between would cache the old record again.
void sd_set_host_facts(const SD_HOST_FACTS *facts) {
  std::lock_guard<std::mutex> guard(g_facts_lock);
  g_facts = *facts;
}

void sd_reset_fact_caches(void) {
  std::lock_guard<std::mutex> guard(g_facts_lock);
  g_cache = {};
}

int32 set_ec_version(const char *suffix) {
  std::lock_guard<std::mutex> guard(g_facts_lock);
  // Built from the base text each time, so a second call replaces the earlier suffix instead of
  // adding to it.
  sd_snprintf(g_version, SD_FACT_TEXT_SIZE, "%s_%s", "1.8.0.0", suffix);
  return SUCCESS;
}

// A short buffer gets a cut text and still SUCCESS: length 4 yields "1.8".
int32 get_version(char *buffer, int32 length) {
  std::lock_guard<std::mutex> guard(g_facts_lock);
  return _copy_text(g_version, buffer, length);
}

uint32 get_product_flag(void) { return SD_PRODUCT_FLAG; }
uint32 get_product_id(void) { return SD_PRODUCT_ID; }

int32 set_partner_id(int32 id) {
  std::lock_guard<std::mutex> guard(g_facts_lock);
  g_partner_id = id;
  return SUCCESS;
}

int32 get_partner_id(char *buffer, int32 length) {
  if (buffer == nullptr || length <= 0) return INVALID_ARGUMENT;
  std::lock_guard<std::mutex> guard(g_facts_lock);
  sd_snprintf(buffer, length, "%d", g_partner_id);
  return SUCCESS;
}

int32 sd_get_os(char *buffer, int32 length) {
  // Asks for room for the longest cached text, so this answer is not cut to fit the caller's
  // buffer.
  if (buffer == nullptr || length < SD_FACT_TEXT_SIZE) return -1;
  std::lock_guard<std::mutex> guard(g_facts_lock);
  _fill_texts_locked();
  return _copy_text(g_cache.os, buffer, length);
}

int32 sd_get_device_name(char *buffer, int32 length) {
  std::lock_guard<std::mutex> guard(g_facts_lock);
  _fill_texts_locked();
  return _copy_text(g_cache.device_name, buffer, length);
}

int32 sd_get_hardware_version(char *buffer, int32 length) {
  std::lock_guard<std::mutex> guard(g_facts_lock);
  _fill_texts_locked();
  return _copy_text(g_cache.hardware, buffer, length);
}

const char *sd_get_os_version(void) {
  std::lock_guard<std::mutex> guard(g_facts_lock);
  _fill_texts_locked();
  // Points into the static cache, so the caller must not free it.
  return g_cache.os_version;
}

int32 sd_get_screen_size(int32 *width, int32 *height) {
  std::lock_guard<std::mutex> guard(g_facts_lock);
  if (!g_cache.screen_ready) {
    int32 w = g_facts._screen_width_pt * g_facts._screen_scale;
    // The status bar comes off the upright height before any swap. The defaults give 640 by 960 in
    // portrait and 960 by 640 otherwise; an orientation of 0 counts as landscape.
    int32 h = (g_facts._screen_height_pt - g_facts._status_bar_pt) * g_facts._screen_scale;
    bool portrait = g_facts._orientation == SD_ORIENTATION_PORTRAIT ||
                    g_facts._orientation == SD_ORIENTATION_PORTRAIT_UPSIDE_DOWN;
    g_cache.width = portrait ? w : h;
    g_cache.height = portrait ? h : w;
    g_cache.screen_ready = true;
  }
  // Either pointer may be null when the caller wants one dimension only.
  if (width != nullptr) *width = g_cache.width;
  if (height != nullptr) *height = g_cache.height;
  return SUCCESS;
}

namespace {
std::atomic<int32> g_ipad3_override{-1};
}  // namespace

void sd_set_ipad3_override(int32 value) { g_ipad3_override = value; }

int32 sd_is_ipad3(void) {
  const int32 forced = g_ipad3_override.load();
  // Zero and above force the answer, any negative value falls through to the system.
  if (forced >= 0) return forced != 0 ? 1 : 0;
  struct utsname name;
  if (uname(&name) != 0) return 0;
  // Compares four characters only, so "10.3.1" matches as well. A Linux kernel reports another
  // system name and gives 0.
  return strcasecmp(name.sysname, "Darwin") == 0 && sd_strncmp(name.release, "10.3", 4) == 0 ? 1 : 0;
}
