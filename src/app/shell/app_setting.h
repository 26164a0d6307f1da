// The remote application configuration: splash timing and pictures, a few player and download
// choices, and the engine's CDN use and speed limit, from "app_config.xml" in the home folder.
// Built-in defaults first, then the saved file; a newer file may be fetched from the catalogue
// host with a conditional request. Main thread only, but for the fetch's callback.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  APP_SETTING_URL_SIZE = 1024,
  APP_SETTING_URL_MAX = 1022,  // longest URL taken
  APP_CONFIG_EVENT = 1513,     // the fetch's end, posted to the owner widget
  APP_CONFIG_TIMEOUT_S = 30,
};

// Results of a fetch as the owner's event carries them.
enum : int32 {
  APP_CONFIG_FETCHED = 0,
  APP_CONFIG_NOT_MODIFIED = 1,
  APP_CONFIG_TIMED_OUT = 2,
  APP_CONFIG_NO_FILE = 3,
  APP_CONFIG_FAILED = 999,
};

#define APP_CONFIG_FILE "app_config.xml"
#define APP_CONFIG_DEFAULT_HOST "catalogue.lumeo.invalid"

typedef struct tagAPP_SETTING {
  int32 enable_p2p_level;
  int32 enable_disk_flag;
  int32 high_quality_flag;
  int32 jump_movie_head_breakpoint;
  int32 show_screen_time;
  int32 default_volume;
  int32 loading_min_timeout;  // seconds
  int32 loading_max_timeout;  // seconds
  char loading_bg_url[APP_SETTING_URL_SIZE];
  int32 loading_gif_visible;
  char loading_gif_url[APP_SETTING_URL_SIZE];
  int32 loading_gif_left;  // points
  int32 loading_gif_top;
} APP_SETTING;

// The engine values the configuration carries, kept for the whole run.
typedef struct tagAPP_ENGINE_SETTING {
  int32 cdn_flag;
  int32 enable_cdn_threshold;
  int32 disable_cdn_threshold;
  int32 download_speed;  // -1: no limit
} APP_ENGINE_SETTING;

int32 app_setting_create(APP_SETTING **out);
int32 app_setting_init(APP_SETTING *setting);
int32 app_setting_destroy(APP_SETTING *setting);

int32 get_conf_high_quality_flag(APP_SETTING *setting);
int32 get_load_min_timeout(APP_SETTING *setting);
int32 get_load_max_timeout(APP_SETTING *setting);
const char *get_loading_bg_url(APP_SETTING *setting);
const char *get_loading_gif_url(APP_SETTING *setting);
int32 get_loading_gif_visible(APP_SETTING *setting);
int32 get_loading_gif_left(APP_SETTING *setting);
int32 get_loading_gif_top(APP_SETTING *setting);
// 1 to 1022 bytes for the background; at most 1022 for the animation (empty clears it). -1 and
// the old URL kept otherwise.
int32 set_loading_bg_url(APP_SETTING *setting, const char *url);
int32 set_loading_gif_url(APP_SETTING *setting, const char *url);

// Fills the record from the file; a document that is not whole changes nothing and tells the
// engine nothing. After a whole one the engine gets the CDN mode and the speed limit.
int32 read_app_config_from_xml(APP_SETTING *setting, const char *path);
int32 app_setting_get_engine_values(APP_ENGINE_SETTING *out);

// The file fetch the configuration asks of the download side: a GET of `url` whose body goes to
// folder + file_name, with an extra header text; its events come back on another thread.
enum : int32 { APP_GET_FILE_HEADER = 0, APP_GET_FILE_FINISHED = 5 };
typedef struct tagAPP_GET_FILE_EVENT {
  void *user_data;
  int32 event;
  uint32 status;               // header event: the HTTP status
  const char *last_modified;   // header event: the Last-Modified value, "" without one
  const char *content_encoding;
  int32 result;  // finished event: 0 when the body arrived whole
} APP_GET_FILE_EVENT;
typedef struct tagAPP_GET_FILE_REQUEST {
  const char *url;
  const char *extra_header;  // NULL or lines ending in "\r\n"
  uint32 accept_gzip;
  const char *folder;
  const char *file_name;
  uint32 timeout_s;
  void (*callback)(const APP_GET_FILE_EVENT *event);
  void *user_data;
} APP_GET_FILE_REQUEST;
typedef int32 (*APP_GET_FILE_CALL)(const APP_GET_FILE_REQUEST *request);

// The download side registers its get-file call; without one a fetch cannot be made (-1).
int32 app_setting_set_get_file(APP_GET_FILE_CALL call);
// The host the file comes from; NULL restores the catalogue host setting the documents use
// (APP_CONFIG_DEFAULT_HOST when unset).
int32 app_setting_set_catalogue_host(const char *host);

// Fetches a newer file, conditional on the stored Last-Modified text. The file arrives under a
// temporary name; only a 200 with the whole file replaces "app_config.xml" and is read, at event
// APP_CONFIG_EVENT on the owner widget. 0, or -1 without a home folder or when the request
// cannot be made.
int32 app_setting_update(struct tagWIDGET *owner);
