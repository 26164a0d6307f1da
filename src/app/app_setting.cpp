// The remote application configuration: defaults, the saved file and the engine's values.
#include "app/app_setting.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/app_record.h"
#include "platform/text/xml_service.h"
#include "taskman/ecm_interface.h"
#include "ui/base/eui_module.h"
#include "ui/resource_path.h"

namespace {

// Fills a settings record from fixed defaults, then from a saved XML file, and serves its values
// through null-tolerant getters. During a read the parser hands elements to _element, which writes
// into a private Reading; once the document proves complete, that Reading replaces the caller's
// record and the file-wide engine values, which then go to the task manager. A failed or
// incomplete read changes neither. The engine values are shared by all records, so initialising or
// reading one record replaces them for the others too.
APP_ENGINE_SETTING _engine_defaults(void) { return {0, 0, 0, -1}; }

APP_ENGINE_SETTING g_engine = _engine_defaults();

// What one parse gathers; taken over only when the document was whole.
struct Reading {
  APP_SETTING setting;
  APP_ENGINE_SETTING engine;
  bool bg_640;  // "loading_bg_640" was taken and outranks "loading_bg"
  bool saw_root;
};

// Text without leading digits gives 0 and anything after the number is ignored, so "12px" reads as
// 12.
int32 _number(const char *text) { return static_cast<int32>(strtol(text, nullptr, 10)); }

// The count stops one past the maximum, which is enough to tell a text that is too long without
// scanning all of it. A refused text leaves the field as it was; an accepted one is followed by
// zeros, which also end the string.
int32 _set_url(char *field, const char *url, size_t min) {
  if (url == nullptr) return -1;
  const size_t n = strnlen(url, APP_SETTING_URL_MAX + 1);
  if (n < min || n > APP_SETTING_URL_MAX) return -1;
  memcpy(field, url, n);
  memset(field + n, 0, APP_SETTING_URL_SIZE - n);
  return SUCCESS;
}

bool _scale_2(void) { return _module != nullptr && get_module_display_x_scale(_module) == 2; }

// The array alternates names and values and ends with a null, hence the step of two; an absent
// name gives null.
const char *_attribute(const char **attributes, const char *name) {
  for (int32 i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
    if (strcmp(attributes[i], name) == 0) return attributes[i + 1];
  }
  return nullptr;
}

void _element(void *user, void *, int, int32, const char *name, const char **attributes, int32 count, void **,
              int *) {
  auto *r = static_cast<Reading *>(user);
  r->saw_root = true;
  APP_SETTING &s = r->setting;
  if (strcmp(name, "loading_gif") == 0) {
    if (const char *v = _attribute(attributes, "visible")) s.loading_gif_visible = _number(v);
    if (const char *v = _attribute(attributes, "url")) _set_url(s.loading_gif_url, v, 0);
    if (const char *v = _attribute(attributes, "left")) s.loading_gif_left = _number(v);
    if (const char *v = _attribute(attributes, "top")) s.loading_gif_top = _number(v);
    return;
  }
  // From here on the value is that of the element's first attribute, whatever that attribute is
  // called.
  if (count < 1 || attributes[0] == nullptr || attributes[1] == nullptr) return;
  const char *value = attributes[1];
  if (strcmp(name, "loading_bg") == 0) {
    // The order of the two elements in the document does not matter: a 640 address read earlier
    // blocks this one, and one read later overwrites it.
    if (!r->bg_640) _set_url(s.loading_bg_url, value, 1);
    return;
  }
  if (strcmp(name, "loading_bg_640") == 0) {
    // The mark is set only when the address was accepted, so an empty or overlong one still lets
    // "loading_bg" through.
    if (_scale_2() && _set_url(s.loading_bg_url, value, 1) == SUCCESS) r->bg_640 = true;
    return;
  }
  if (strcmp(name, "download_speed") == 0) {
    const int32 speed = _number(value);
    // A speed of 0, which unreadable text gives as well, becomes -1, the same value as the
    // default.
    r->engine.download_speed = speed == 0 ? -1 : speed;
    return;
  }
  static const struct {
    const char *name;
    int32 APP_SETTING::*field;
  } kFields[] = {
      {"enable_p2p_level", &APP_SETTING::enable_p2p_level},
      {"enable_disk_flag", &APP_SETTING::enable_disk_flag},
      {"high_quality_flag", &APP_SETTING::high_quality_flag},
      {"jump_movie_head_breakpoint", &APP_SETTING::jump_movie_head_breakpoint},
      {"show_screen_time", &APP_SETTING::show_screen_time},
      {"default_volume", &APP_SETTING::default_volume},
      {"loading_min_timeout", &APP_SETTING::loading_min_timeout},
      {"loading_max_timeout", &APP_SETTING::loading_max_timeout},
  };
  for (const auto &f : kFields) {
    if (strcmp(name, f.name) == 0) {
      s.*f.field = _number(value);
      return;
    }
  }
  static const struct {
    const char *name;
    int32 APP_ENGINE_SETTING::*field;
  } kEngine[] = {
      {"download_enable_cdn", &APP_ENGINE_SETTING::cdn_flag},
      {"download_enable_cdn_threshold", &APP_ENGINE_SETTING::enable_cdn_threshold},
      {"download_disable_cdn_threshold", &APP_ENGINE_SETTING::disable_cdn_threshold},
  };
  for (const auto &f : kEngine) {
    if (strcmp(name, f.name) == 0) {
      r->engine.*f.field = _number(value);
      return;
    }
  }
}

void _defaults(APP_SETTING *s) {
  // Clears every field first, so both URLs become empty and the fields not set below are 0.
  memset(s, 0, sizeof *s);
  s->show_screen_time = 1;
  s->default_volume = 100;
  s->loading_min_timeout = 2;
  s->loading_max_timeout = 5;
  s->loading_gif_visible = 1;
  s->loading_gif_left = 93;
  s->loading_gif_top = 429;
}

}  // namespace

int32 app_setting_create(APP_SETTING **out) { return app_record_make(out, "app_setting_create", -1); }
int32 app_setting_destroy(APP_SETTING *setting) { return app_record_drop(setting, "app_setting_destroy", -1); }

int32 app_setting_init(APP_SETTING *setting) {
  if (setting == nullptr) return -1;
  _defaults(setting);
  g_engine = _engine_defaults();
  const char *home = get_home_path();
  // Without a home path the defaults stand and init still succeeds. The test for an empty text
  // also keeps home[n - 1] below within the string.
  if (home == nullptr || home[0] == '\0') return SUCCESS;
  char path[APP_SETTING_URL_SIZE];
  const size_t n = strlen(home);
  const int w = snprintf(path, sizeof path, "%s%s%s", home, home[n - 1] == '/' ? "" : "/", APP_CONFIG_FILE);
  // A cut path could name some other file, so it is not opened.
  if (w < 0 || size_t(w) >= sizeof path) return SUCCESS;
  // The result is dropped on purpose: a missing or broken file leaves the defaults untouched,
  // which is a valid start.
  read_app_config_from_xml(setting, path);
  return SUCCESS;
}

int32 read_app_config_from_xml(APP_SETTING *setting, const char *path) {
  if (setting == nullptr || path == nullptr) return -1;
  XML_SERVICE *svc = create_xml_service();
  if (svc == nullptr) return -1;
  Reading *r = nullptr;
  if (sd_calloc(sizeof(Reading), reinterpret_cast<void **>(&r)) != SUCCESS) {
    destroy_xml_service(svc);
    return -1;
  }
  // Starting from the current values lets elements that the document leaves out keep what they
  // had.
  r->setting = *setting;
  r->engine = g_engine;
  int32 ret = read_xml_file_ex(svc, path, 0, r, _element, nullptr, nullptr);
  // The service answers 0 for a broken document too: whole means a root that was closed again.
  const bool whole = ret == SUCCESS && r->saw_root && svc->depth < 0;
  destroy_xml_service(svc);
  if (whole) {
    *setting = r->setting;
    g_engine = r->engine;
    ecm_set_cdn_mode(g_engine.cdn_flag ? TRUE : FALSE, uint32(g_engine.enable_cdn_threshold),
                     uint32(g_engine.disable_cdn_threshold));
    ecm_set_download_limit_speed(g_engine.download_speed);
  } else if (ret == SUCCESS) {
    // The service reported success for a document that was not whole, so the caller gets -1; the
    // service's own error codes pass through unchanged.
    ret = -1;
  }
  sd_free(r);
  return ret;
}

int32 app_setting_get_engine_values(APP_ENGINE_SETTING *out) {
  if (out == nullptr) return -1;
  *out = g_engine;
  return SUCCESS;
}

int32 get_conf_high_quality_flag(APP_SETTING *s) { return s != nullptr ? s->high_quality_flag : 0; }
// The timeouts given for a null record, here and below, repeat the numbers in _defaults and must
// be changed together with them.
int32 get_load_min_timeout(APP_SETTING *s) { return s != nullptr ? s->loading_min_timeout : 2; }
int32 get_load_max_timeout(APP_SETTING *s) { return s != nullptr ? s->loading_max_timeout : 5; }
const char *get_loading_bg_url(APP_SETTING *s) { return s != nullptr ? s->loading_bg_url : nullptr; }
const char *get_loading_gif_url(APP_SETTING *s) { return s != nullptr ? s->loading_gif_url : nullptr; }
int32 get_loading_gif_visible(APP_SETTING *s) { return s != nullptr ? s->loading_gif_visible : 1; }
int32 get_loading_gif_left(APP_SETTING *s) { return s != nullptr ? s->loading_gif_left : 0; }
int32 get_loading_gif_top(APP_SETTING *s) { return s != nullptr ? s->loading_gif_top : 0; }

int32 set_loading_bg_url(APP_SETTING *s, const char *url) {
  return s != nullptr ? _set_url(s->loading_bg_url, url, 1) : -1;
}
int32 set_loading_gif_url(APP_SETTING *s, const char *url) {
  // A minimum of 0 lets an empty text clear the picture's address, while the background above
  // needs at least one character.
  return s != nullptr ? _set_url(s->loading_gif_url, url, 0) : -1;
}
