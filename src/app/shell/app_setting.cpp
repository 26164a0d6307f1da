// The remote application configuration: defaults, the saved file and the engine's values.
#include "app/shell/app_setting.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/shell/app_objects.h"
#include "app/base/app_record.h"
#include "catalogue/data/last_modify.h"
#include "catalogue/data/movie_data.h"
#include "platform/files/sd_file.h"
#include "platform/text/xml_service.h"
#include "taskman/ecm_interface.h"
#include "ui/base/eui_module.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/resource/resource_path.h"
#include "ui/view/widget.h"

namespace {

// Keeps the configuration in the caller's APP_SETTING record and in the file-wide g_engine.
// app_setting_init sets defaults and then reads the saved file, while app_setting_update requests
// a newer one under a temporary name. _fetch_event notes the outcome on the download thread and
// posts the Fetch to the owner widget, where _fetched moves the file into place and parses it.
// Parsing fills a scratch Reading that replaces the live values only at the end. A get-file call
// must be registered before an update can start.
APP_ENGINE_SETTING _engine_defaults(void) { return {0, 0, 0, -1}; }

APP_ENGINE_SETTING g_engine = _engine_defaults();

// What one parse gathers; taken over only when the document was whole.
struct Reading {
  APP_SETTING setting;
  APP_ENGINE_SETTING engine;
  bool bg_640;  // "loading_bg_640" was taken and outranks "loading_bg"
  bool saw_root;
};

int32 _number(const char *text) { return static_cast<int32>(strtol(text, nullptr, 10)); }

// Takes min to 1022 bytes; anything else returns -1 with the field untouched. strnlen stops at
// 1023, so an overlong URL is detected without walking to its end.
int32 _set_url(char *field, const char *url, size_t min) {
  if (url == nullptr) return -1;
  const size_t n = strnlen(url, APP_SETTING_URL_MAX + 1);
  if (n < min || n > APP_SETTING_URL_MAX) return -1;
  memcpy(field, url, n);
  // Zeroes the whole tail, which terminates the text and wipes what is left of a longer old URL.
  // At the maximum of 1022 bytes two zeros still follow.
  memset(field + n, 0, APP_SETTING_URL_SIZE - n);
  return SUCCESS;
}

// Answers false as long as _module is not set, so a configuration read that early ignores
// "loading_bg_640".
bool _scale_2(void) { return _module != nullptr && get_module_display_x_scale(_module) == 2; }

const char *_attribute(const char **attributes, const char *name) {
  // The array alternates name and value and ends with a null, hence the step of two.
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
    // These attributes are found by name, so their order is free and an absent one keeps its
    // earlier value. The elements further down use their first attribute, whatever it is called.
    if (const char *v = _attribute(attributes, "visible")) s.loading_gif_visible = _number(v);
    if (const char *v = _attribute(attributes, "url")) _set_url(s.loading_gif_url, v, 0);
    if (const char *v = _attribute(attributes, "left")) s.loading_gif_left = _number(v);
    if (const char *v = _attribute(attributes, "top")) s.loading_gif_top = _number(v);
    return;
  }
  if (count < 1 || attributes[0] == nullptr || attributes[1] == nullptr) return;
  const char *value = attributes[1];
  if (strcmp(name, "loading_bg") == 0) {
    // Together with the next branch this makes the order of the two elements irrelevant: an
    // earlier "loading_bg" is overwritten by "loading_bg_640", a later one is skipped.
    if (!r->bg_640) _set_url(s.loading_bg_url, value, 1);
    return;
  }
  if (strcmp(name, "loading_bg_640") == 0) {
    // The flag is set only when the URL was accepted, so an empty or overlong one leaves
    // "loading_bg" in force.
    if (_scale_2() && _set_url(s.loading_bg_url, value, 1) == SUCCESS) r->bg_640 = true;
    return;
  }
  if (strcmp(name, "download_speed") == 0) {
    const int32 speed = _number(value);
    // Zero in the file becomes -1, the value for no limit. Text without leading digits also parses
    // as 0 and ends up as -1, while "200" stays 200.
    r->engine.download_speed = speed == 0 ? -1 : speed;
    return;
  }
  // Each row ties an element name to the int32 member that receives its number, so another plain
  // integer setting needs only a member and a row.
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
  // A name found in neither table falls out of this loop and is ignored without failing the parse.
  for (const auto &f : kEngine) {
    if (strcmp(name, f.name) == 0) {
      r->engine.*f.field = _number(value);
      return;
    }
  }
}

void _defaults(APP_SETTING *s) {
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
  // g_engine is shared by the whole program, so initialising any record also resets the engine
  // values.
  g_engine = _engine_defaults();
  const char *home = get_home_path();
  if (home == nullptr || home[0] == '\0') return SUCCESS;
  char path[APP_SETTING_URL_SIZE];
  const size_t n = strlen(home);
  // home is known to be non-empty here, which makes home[n - 1] valid. Both "/data" and "/data/"
  // give "/data/app_config.xml".
  const int w = snprintf(path, sizeof path, "%s%s%s", home, home[n - 1] == '/' ? "" : "/", APP_CONFIG_FILE);
  if (w < 0 || size_t(w) >= sizeof path) return SUCCESS;
  // The result is dropped on purpose of the contract: a missing or broken file leaves the
  // defaults, and the initialisation still succeeds.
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
  // The scratch copy starts from the current values, so an element absent from the document keeps
  // its present setting and does not fall back to the default.
  r->setting = *setting;
  r->engine = g_engine;
  int32 ret = read_xml_file_ex(svc, path, 0, r, _element, nullptr, nullptr);
  // The service answers 0 for a broken document too: whole means a root that was closed again.
  const bool whole = ret == SUCCESS && r->saw_root && svc->depth < 0;
  // The depth had to be read before this, since the service is gone afterwards.
  destroy_xml_service(svc);
  if (whole) {
    *setting = r->setting;
    g_engine = r->engine;
    ecm_set_cdn_mode(g_engine.cdn_flag ? TRUE : FALSE, uint32(g_engine.enable_cdn_threshold),
                     uint32(g_engine.disable_cdn_threshold));
    ecm_set_download_limit_speed(g_engine.download_speed);
  } else if (ret == SUCCESS) {
    // The reader reported success for an incomplete document, so its 0 is turned into a failure;
    // its own error codes pass through unchanged.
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
// Without a record the timeouts fall back to 2 and 5, the same values _defaults sets; keep the two
// places in step.
int32 get_load_min_timeout(APP_SETTING *s) { return s != nullptr ? s->loading_min_timeout : 2; }
int32 get_load_max_timeout(APP_SETTING *s) { return s != nullptr ? s->loading_max_timeout : 5; }
// The pointer leads into the record itself: it dies with the record, and its text changes when a
// URL is set or a configuration is read.
const char *get_loading_bg_url(APP_SETTING *s) { return s != nullptr ? s->loading_bg_url : nullptr; }
const char *get_loading_gif_url(APP_SETTING *s) { return s != nullptr ? s->loading_gif_url : nullptr; }
int32 get_loading_gif_visible(APP_SETTING *s) { return s != nullptr ? s->loading_gif_visible : 1; }
int32 get_loading_gif_left(APP_SETTING *s) { return s != nullptr ? s->loading_gif_left : 0; }
int32 get_loading_gif_top(APP_SETTING *s) { return s != nullptr ? s->loading_gif_top : 0; }

int32 set_loading_bg_url(APP_SETTING *s, const char *url) {
  return s != nullptr ? _set_url(s->loading_bg_url, url, 1) : -1;
}
int32 set_loading_gif_url(APP_SETTING *s, const char *url) {
  return s != nullptr ? _set_url(s->loading_gif_url, url, 0) : -1;
}

namespace {

const char kFetchName[] = APP_CONFIG_FILE ".part";
// The 32 spare bytes of HEADER_SIZE cover the 19 characters of "If-Modified-Since: ", the two of
// the line end and the terminator.
enum : int32 { FETCH_PATH_SIZE = 512, HEADER_SIZE = LAST_MODIFY_TEXT_SIZE + 32, STATUS_TIMED_OUT = 9244 };

APP_GET_FILE_CALL g_get_file = nullptr;
char g_host[256] = "";  // empty: the catalogue host setting

// One fetch: filled on the download side's thread, read on the main thread after the event.
struct Fetch {
  // One of the APP_CONFIG_ results. As the first member it lies at the very address the event
  // carries as its parameter.
  int32 result;
  int32 gzip;
  APP_SETTING *setting;
  char home[FETCH_PATH_SIZE];
  char target[FETCH_PATH_SIZE];
  char part[FETCH_PATH_SIZE];
  char last_modified[LAST_MODIFY_TEXT_SIZE];
  int32 owner;
  WIDGET *owner_widget;
};

int32 _free_fetch(void *param) { return sd_free(param); }

// The header event records a provisional outcome and the finished event settles and posts it;
// other events are ignored. Once the EVENT exists, it carries the Fetch together with _free_fetch
// to release it.
void _fetch_event(const APP_GET_FILE_EVENT *e) {
  auto *f = static_cast<Fetch *>(e->user_data);
  if (e->event == APP_GET_FILE_HEADER) {
    if (e->content_encoding != nullptr && strcmp(e->content_encoding, "gzip") == 0) f->gzip = 1;
    switch (e->status) {
      case 200:
        f->result = APP_CONFIG_FETCHED;
        snprintf(f->last_modified, sizeof f->last_modified, "%s", e->last_modified ? e->last_modified : "");
        break;
      case 304: f->result = APP_CONFIG_NOT_MODIFIED; break;
      case STATUS_TIMED_OUT: f->result = APP_CONFIG_TIMED_OUT; break;
      default: f->result = APP_CONFIG_FAILED; break;
    }
    return;
  }
  if (e->event != APP_GET_FILE_FINISHED) return;
  // A body that did not arrive whole is no configuration.
  if (e->result != SUCCESS && f->result == APP_CONFIG_FETCHED) f->result = APP_CONFIG_FAILED;
  // The owner may be gone by now: only its id is used here, and checked where the event lands.
  EVENT *event = create_event(nullptr, APP_CONFIG_EVENT, f, _free_fetch);
  if (event == nullptr) {
    // Without an event nothing else would release the Fetch. The owner then gets no
    // APP_CONFIG_EVENT for this request.
    sd_free(f);
    return;
  }
  event->widget = f->owner_widget;
  event->internal_id = f->owner;
  if (post_event(event) != SUCCESS) destroy_event(event);
}

int32 _fetched(WIDGET *, int32, void *param, int32 *) {
  auto *f = static_cast<Fetch *>(param);
  // Even a complete 200 needs the part file on disk before anything is replaced.
  if (f->result == APP_CONFIG_FETCHED && !sd_file_exist(f->part)) f->result = APP_CONFIG_NO_FILE;
  if (f->result != APP_CONFIG_FETCHED) {
    if (sd_file_exist(f->part)) sd_delete_file(f->part);
    return SUCCESS;
  }
  // The old configuration stays in place until this step, so a failed download never costs the
  // saved file.
  if (sd_replace_file(f->part, f->target) != SUCCESS) {
    if (sd_file_exist(f->part)) sd_delete_file(f->part);
    f->result = APP_CONFIG_FAILED;
    return SUCCESS;
  }
  // The date is stored only after the replacement succeeded. Stored earlier, a failed replacement
  // would make the next request conditional on a file that was never installed, and a 304 would
  // keep the old one.
  LAST_MODIFY_RECORD record{};
  snprintf(record.key, sizeof record.key, "%s", APP_CONFIG_FILE);
  snprintf(record.last_modify, sizeof record.last_modify, "%s", f->last_modified);
  last_modify_set_modify_time(&record);
  APP_SETTING *setting = nullptr;
  // The record is looked up at this moment because it may have gone since the request. In that
  // case the new file simply waits for the next app_setting_init.
  if (app_module_get_setting(&setting) == SUCCESS) read_app_config_from_xml(setting, f->target);
  return SUCCESS;
}

}  // namespace

int32 app_setting_set_get_file(APP_GET_FILE_CALL call) {
  g_get_file = call;
  return SUCCESS;
}

namespace {

bool _host_allowed(const char *host) { return host[0] != '\0' && strpbrk(host, "/\r\n ") == nullptr; }

}  // namespace

int32 app_setting_set_catalogue_host(const char *host) {
  if (host == nullptr) {
    g_host[0] = '\0';
    return SUCCESS;
  }
  // At most 255 bytes pass, which leaves room for the terminator, so the copy below is never cut.
  // A refused host leaves the previous one in force.
  if (strlen(host) >= sizeof g_host || !_host_allowed(host)) return -1;
  snprintf(g_host, sizeof g_host, "%s", host);
  return SUCCESS;
}

int32 app_setting_update(WIDGET *owner) {
  const char *home = get_home_path();
  if (home == nullptr || home[0] == '\0') return -1;
  if (owner == nullptr || g_get_file == nullptr) return -1;
  char header[HEADER_SIZE] = "";
  LAST_MODIFY_RECORD stored{};
  if (last_modify_get_modify_time(APP_CONFIG_FILE, &stored) == SUCCESS && stored.last_modify[0] != '\0') {
    // Forces an end inside the buffer before the text is searched and printed.
    stored.last_modify[LAST_MODIFY_TEXT_SIZE - 1] = '\0';
    // The stored text goes on one header line only.
    if (strpbrk(stored.last_modify, "\r\n") == nullptr) {
      snprintf(header, sizeof header, "%s%s\r\n", "If-Modified-Since: ", stored.last_modify);
    }
  }
  // The same catalogue host the documents come from, unless one was set here.
  char host[sizeof g_host];
  if (g_host[0] != '\0') {
    snprintf(host, sizeof host, "%s", g_host);
  } else {
    movie_data_service_host(MOVIE_DATA_CATALOGUE_HOST_KEY, APP_CONFIG_DEFAULT_HOST, host, sizeof host);
  }
  // A host from the catalogue setting has not been through app_setting_set_catalogue_host, so it
  // is checked here as well.
  if (!_host_allowed(host)) return -1;
  Fetch *f = nullptr;
  SD_CHECK(sd_calloc(sizeof(Fetch), reinterpret_cast<void **>(&f)));
  const int a = snprintf(f->home, sizeof f->home, "%s", home);
  const int b = snprintf(f->target, sizeof f->target, "%s%s", home, APP_CONFIG_FILE);
  const int c = snprintf(f->part, sizeof f->part, "%s%s", home, kFetchName);
  char url[FETCH_PATH_SIZE];
  const int d = snprintf(url, sizeof url, "http://%s/%s", host, APP_CONFIG_FILE);
  // snprintf returns the length it wanted to write, so 512 or more means the text was cut. A
  // shortened path or URL would name something else, and the request is dropped.
  if (a >= FETCH_PATH_SIZE || b >= FETCH_PATH_SIZE || c >= FETCH_PATH_SIZE || d >= FETCH_PATH_SIZE) {
    sd_free(f);
    return -1;
  }
  // This stands if the transfer finishes without a header event.
  f->result = APP_CONFIG_FAILED;
  f->owner_widget = owner;
  f->owner = get_widget_internal_id(owner);
  // Removing an earlier connection first keeps one handler per owner. With two, the second run
  // would find the part file already moved and turn the result into APP_CONFIG_NO_FILE.
  disconnect_event(owner, APP_CONFIG_EVENT, _fetched);
  connect_event(owner, APP_CONFIG_EVENT, nullptr, _fetched, 0);
  // A leftover from an earlier run could otherwise pass the existence check in _fetched as the new
  // body.
  if (sd_file_exist(f->part)) sd_delete_file(f->part);
  // The request, url and header live on this stack frame, so the registered call must copy
  // whatever it needs after returning. Only the Fetch outlives this function.
  const APP_GET_FILE_REQUEST request{url,      header[0] != '\0' ? header : nullptr, 0, f->home, kFetchName,
                                     APP_CONFIG_TIMEOUT_S, _fetch_event, f};
  if (g_get_file(&request) != SUCCESS) {
    // A refused request leaves the Fetch with this function, so a get-file call that returns an
    // error must not use the callback afterwards.
    sd_free(f);
    return -1;
  }
  return SUCCESS;
}
